#pragma once
// marovel's program, for the executable and for a marovel whose readers run
// another body.
//
// Reads the rasters of the input files (oldest first), runs TREC as the INI
// file configures it and writes U and V to a NetCDF file (classic format).
// Every failure: one line on standard error, exit status 1, no output file.
// Each input file is read in a limited process of its own that marovel
// forks from itself, or from a reader host it forks (ozk/reader_host.h): a
// damaged file ends only that process.

#include <ozk/reader_host.h>

namespace ozk {
namespace marovel {

// Runs marovel on its command line, its reader children running `body`.
// Returns the exit status.
int runMarovel(int argc, char** argv, ReaderHost::Body body);

} // namespace marovel
} // namespace ozk
