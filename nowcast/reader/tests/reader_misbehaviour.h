#pragma once
// The work of a stand-in reader that misbehaves on request: the first word
// of the file it is asked to read picks how. Any other file is read by the
// real reader's work, once the limits that its caller sets are in place.
//
//   crash      ends with SIGSEGV
//   hog        allocates and fills memory without end, aborts when refused
//   hang       sleeps for ever
//   spin       lowers its own CPU-time limit to one second and spins
//   garbage    sends bytes that are no frame, then exits 0
//   huge-plan  plans one raster of 2^32 x 2^32 cells, then waits
//   silent     exits 0 without a word
//   linger     sends a whole stream of no rasters, closes it and sleeps for ever
//
// Each misbehaviour starts after the caller's request, so that the limits
// are in place.

namespace ozk {
namespace testing {

// A reader child's body (ozk::ReaderHost::Body).
int misbehaveOrServe();

} // namespace testing
} // namespace ozk
