#pragma once
// Runs the real marovel binary in a directory and collects what it did.

#include <string>
#include <vector>

namespace ozk {
namespace testing {

struct RunResult {
    int status = -1;   // exit status; 128 + signal when killed
    std::string out;
    std::string err;
};

// `fileSizeLimit` > 0 caps the size of every file the program writes (its
// writes beyond fail with EFBIG instead of raising a signal).
RunResult runMarovel(const std::vector<std::string>& args, const std::string& workdir,
                     long fileSizeLimit = 0);

// Runs another program the same way.
RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                     const std::string& workdir, long fileSizeLimit = 0);

} // namespace testing
} // namespace ozk
