#pragma once
// The work of a reader child: one file, read for the caller at the other
// end of its standard input and output (ozk/reader_request.h,
// ozk/raster_frames.h).
//
//   #include <ozk/reader_child.h>        (target ozk_reader)

#include <ozk/input_bytes.h>
#include <ozk/reader_request.h>

#include <optional>

namespace ozk {

// Waits for the request and the input's descriptor passed with it, takes
// the input into memory and enters the reader's sandbox (ozk/reader_sandbox.h)
// before anything of it is parsed. Then opens the file and sends the
// reports (if asked) and the plan of the rasters; after the caller's step,
// reads the rasters and hands them over, in place or in the stream. The
// sequence bounds start from the rasters and cells the caller already
// holds. A NetCDF status or an exception (the input unreadable, the sandbox
// not entered) ends the stream with its frame. Returns the exit status: 0
// when the stream went out whole.
int serveReadRequest();
// The first part of that start: waits for the request and its input's
// descriptor, and takes the input into memory (the descriptor closed, the
// sandbox not entered yet). None when the reader goes on; otherwise its exit
// status: the caller gone or the request malformed (2), or the input
// unreadable, its status sent as the stream's last frame.
std::optional<int> receiveRequest(ReadRequest& request, InputBytes& input);
// The rest, for a request received, its input in memory, in the sandbox
// already.
int serveReadRequest(const ReadRequest& request, InputBytes input);

// Starts the NetCDF and HDF5 libraries, and leaves one small file of this
// process's own open for good: the library's table of open files (512 KiB,
// cleared when made) is then made once, not in every reader forked after.
void startReadingLibraries();
// The same, then reads small files of each format, made in memory, the way
// a reader reads: the binding of every function on that way, and the
// libraries' first uses, are then done once in a host that forks many
// readers.
void warmUpReading();

} // namespace ozk
