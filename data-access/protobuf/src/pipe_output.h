// Writing a pipe's output to standard output or to a file, checked.
#pragma once

#include <string>

namespace ozk {

// Writes the bytes to standard output when `output` is "-" (or empty, when
// emptyIsStandardOutput), else creates or truncates the named file. Throws
// PipeError "Failed to open output file NAME !" when the file cannot be opened,
// and a PipeError when writing or closing fails.
void writePipeOutput(const std::string& output, const std::string& bytes, bool emptyIsStandardOutput);

} // namespace ozk
