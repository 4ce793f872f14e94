// One dump run over the bytes of a serialized payload list.
#pragma once

#include <cstddef>
#include <string>

namespace ozk {
namespace dump {

// Parses the bytes as one PayloadList and handles its payloads in order:
// moment descriptors fill the table, sweep headers and ray headers advance their
// indices (both start at -1), sweep data are written by dump_sweep_data, ray data
// end the run. Throws DumpError on the first failure that ends the run; returns
// false when some buffer's files could not be written (the others were).
bool dumpPayloadList(const char* bytes, std::size_t size, const std::string& outDir);

} // namespace dump
} // namespace ozk
