// dravik: writes the moment-sweep data buffers of a payload-list file into a
// directory, as stored, expanded and as text.
#include "input_file.h"
#include "payload_list_dump.h"

#include <exception>
#include <iostream>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "Dump all found data buffers from a file extracting them into a directory. "
                  << "Values are in ASCII format, delimited by newlines.\n\n"
                  << "Expected input file name as first argument, output directory as the second!\n";
        return 1;
    }
    try {
        const std::vector<char> bytes = ozk::dump::readInputFile(argv[1]);
        if (!ozk::dump::dumpPayloadList(bytes.data(), bytes.size(), argv[2]))
            return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
