// libFuzzer target: dravik's handling of the bytes of a payload-list file.
// The output directory does not exist, so no file is ever written.
#include "dump_error.h"
#include "payload_list_dump.h"

#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <iostream>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Messages are dropped, not kept: every unwritable file has one.
    std::cerr.rdbuf(nullptr);
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        ozk::dump::dumpPayloadList(reinterpret_cast<const char*>(data), size, "/nonexistent/dravik-fuzz");
    } catch (const ozk::dump::DumpError&) { }
    return 0;
}
