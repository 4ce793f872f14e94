/*
 * Sends a finished byte string to standard output or a file and turns stream failures into
 * PipeError.
 */
#include "pipe_output.h"

#include "pipe_error.h"

#include <fstream>
#include <iostream>

namespace ozk {

void writePipeOutput(const std::string& output, const std::string& bytes, bool emptyIsStandardOutput)
{
    if (output == "-" || (emptyIsStandardOutput && output.empty())) {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Flushing first pushes buffered bytes out, so a closed pipe shows up in the test below.
        std::cout.flush();
        if (!std::cout)
            throw PipeError("Failed to write to standard output!");
        return;
    }
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        throw PipeError("Failed to open output file " + output + " !");
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test also catches errors that appear only when the buffer is written out.
    file.close();
    if (file.fail())
        throw PipeError("Failed to write output file " + output + " !");
}

} // namespace ozk
