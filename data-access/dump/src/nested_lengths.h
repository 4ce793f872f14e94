// A bound on what protobuf may reserve while parsing untrusted bytes.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstddef>

namespace ozk {
namespace dump {

// Walks the wire format of a message of `type` before protobuf parses it and
// answers false when a nested message declares more bytes than the message
// holding it has left. Protobuf refuses such bytes too, but only after it has
// reserved string space by the declared length (up to 50 MB per string), so a
// file of a few hundred bytes could make it allocate that much. Bytes the walk
// cannot follow (a bad tag or varint, too deep a nesting) are left to protobuf,
// which stops at the same place; the walk never refuses what protobuf accepts.
bool nestedLengthsFit(const char* bytes, std::size_t size, const google::protobuf::Descriptor& type);

} // namespace dump
} // namespace ozk
