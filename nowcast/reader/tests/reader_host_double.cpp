// A stand-in for the reader host brisca_reader whose readers misbehave on
// request (reader_misbehaviour.h).

#include "reader_misbehaviour.h"

#include <ozk/reader_child.h>
#include <ozk/reader_host.h>

#include <cstdlib>
#include <unistd.h>

int main()
{
    ozk::testing::setCaller(::getppid());
    std::_Exit(ozk::runReaderHost(STDIN_FILENO, ozk::testing::misbehaveOrServe, ozk::warmUpReading));
}
