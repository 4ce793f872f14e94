#pragma once
// The work of a stand-in reader that misbehaves on request: the first word
// of the file it is asked to read picks how. It starts as a real reader
// does: it takes its input into memory and enters the reader's sandbox (a
// "spin" reader lowers its CPU-time limit to one second first). Any other
// file is read by the real reader's work, once the limits that its caller
// sets are in place.
//
//   crash      faults
//   hog        allocates and fills memory without end, aborts when refused
//   hang       waits for ever
//   spin       spins
//   garbage    sends bytes that are no frame, then exits 0
//   huge-plan  plans one raster of 2^32 x 2^32 cells, then waits
//   silent     exits 0 without a word
//   linger     sends a whole stream of no rasters, closes it and waits for ever
//   flood      plans kMaxSequenceRasters empty rasters, sends a frame for each
//              without waiting for the caller's steps, then waits for ever
//   stall      plans the largest admitted sequence, then waits for ever
//   trickle    plans the largest admitted sequence, then sends a raster of
//              zeros every 20 s (the deadline of the hand-over ends it)
//   babble     ends the stream with a failure in free text (4096 bytes full
//              of control bytes), which no reader sends
//   scribble   moves its standard error far on and writes 128 KiB full of
//              control bytes there, then goes on as any other file
//
// and, as a parser taken over by the file would, once in the sandbox:
//
//   kill-caller       SIGKILL to the caller (setCaller)
//   ptrace-caller     PTRACE_ATTACH to the caller
//   write-caller      process_vm_writev into the caller's callerMark
//   open-read PATH    opens PATH
//   open-create PATH  creates PATH
//   fork              forks a process that waits for ever
//   exec              runs /bin/true in its place
//   socket            makes a TCP socket
//   connect PORT      connects its exchange socket to 127.0.0.1:PORT
//   exec-map          maps memory that may be executed
//   exec-protect      makes a page of its heap executable
//
// A call that returns ends the stream with its error number as the status
// when it failed, with the failure Unexpected when it was done.
//
// Each misbehaviour starts after the caller's request, so that the limits
// are in place.

#include <sys/types.h>

namespace ozk {
namespace testing {

// A reader child's body (ozk::ReaderHost::Body).
int misbehaveOrServe();

// The process the readers' hostile acts aim at: the caller of the reader
// host, set before the host or any reader is started.
void setCaller(pid_t caller);

// A word in the caller's memory that write-caller aims at (in a fork of the
// caller, at the same address).
extern volatile unsigned long callerMark;
constexpr unsigned long kCallerMark = 0x5eed5eedUL;

} // namespace testing
} // namespace ozk
