#pragma once
// A server program (brisca, a test server of the HTTP layer) running on a
// free port of 127.0.0.1, started and waited for until it accepts.

#include <ozk/testkit/ChildProcess.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ozk {
namespace testing {

// The process is killed and reaped when the object goes.
struct RunningServer {
    unsigned short port = 0;
    std::unique_ptr<ChildProcess> process;
};

// Starts `program` with the arguments that `args` makes for a free port and
// waits until the program itself listens there and accepts; tries again on
// another port when the first one was taken before the server bound it (by
// another test's server, say). Throws when it never accepts.
RunningServer startServer(const std::string& program,
                          const std::function<std::vector<std::string>(unsigned short)>& args,
                          const ChildOptions& options = {});

// A brisca started as `brisca -p <port>`.
RunningServer startBrisca(const std::string& briscaExe, const ChildOptions& options = {});

// The temporary files of the requests in a brisca log at debug level, from
// its "FILENAME" lines (the output file carries the input file's stamp).
std::vector<std::string> temporaryFilesInLog(const std::string& log);

// True when a temporary file named in a log is still there. Requests create
// only regular files; a link at that name was planted by another test after
// the request had removed its file.
bool temporaryFileLeft(const std::string& path);

} // namespace testing
} // namespace ozk
