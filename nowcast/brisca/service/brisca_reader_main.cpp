// brisca_reader: the reader host of brisca. Started once by its caller,
// with its control socket as standard input and output, it starts one
// fresh reader process per file (ozk/reader_host.h), each of which reads
// the rasters of one NetCDF file and hands them over (ozk/reader_child.h).
// It ends when its caller is gone.

#include <ozk/reader_child.h>
#include <ozk/reader_host.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char**)
{
    if (argc != 1) {
        std::fputs("usage: brisca_reader (started by brisca, its control socket on standard input)\n", stderr);
        return 2;
    }
    // Nothing to flush or tear down: every reply went out through send().
    std::_Exit(ozk::runReaderHost(STDIN_FILENO, [] { return ozk::serveReadRequest(); }, ozk::warmUpReading));
}
