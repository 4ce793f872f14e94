#pragma once
// Scratch directories and whole-file reads and writes for tests.

#include <string>

namespace ozk {
namespace testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The bytes of a file; throws when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's contents; throws when it cannot be written.
void writeFile(const std::string& path, const std::string& bytes);
// Whether anything (also a dangling link) has the name.
bool fileExists(const std::string& path);

} // namespace testing
} // namespace ozk
