// Writing the moment data buffers of a payload list into files.
#pragma once

#include "dump_error.h"
#include "uuid_hash.h"

#include "moment_descriptor.pb.h"
#include "moment_ray_data.pb.h"
#include "moment_sweep_data.pb.h"

#include <string>
#include <unordered_map>

using MomentDescriptorTable = std::unordered_map<ozk::pb::UUID, ozk::pb::MomentDescriptor>;

// Writes the three files of one sweep buffer: "<out_dir>/SWEEP<index>-<label>"
// with the suffixes ".compressed", ".uncompressed" and ".uncompressed-ascii".
// A buffer whose descriptor is not in the table is skipped with a message on
// standard error. Returns false when a file could not be written (each one named
// on standard error; the others are still written) or when the label would leave
// the output directory (the buffer is skipped with a message). Throws
// ozk::dump::DumpError for a buffer it cannot handle, before writing any file.
bool dump_sweep_data(const std::string& out_dir, MomentDescriptorTable& descriptors,
                     const ozk::pb::MomentSweepData& data, unsigned long sweep_index);

// Ray buffers are not handled: always throws ozk::dump::DumpError("Not implemented!").
void dump_ray_data(const std::string& out_dir, MomentDescriptorTable& descriptors,
                   const ozk::pb::MomentRayData& data, unsigned long ray_index);

namespace ozk {
namespace dump {

// True when a data label can stand in an output file name: no "/", no NUL,
// and neither "." nor "..".
bool isSafeLabel(const std::string& label);

} // namespace dump
} // namespace ozk
