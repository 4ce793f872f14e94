// A bound on what protobuf may reserve while parsing untrusted bytes.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstddef>

namespace ozk {
namespace dump {

// Walks the wire format of a message of `type` before protobuf parses it and
// answers false unless every field ends within the message that holds it and
// every tag, varint and group is well formed, with nested messages no deeper
// than protobuf's limit of 100. Protobuf refuses all such bytes too, but it
// checks where a field ends only after reading it, and it reserves string space
// by a nested message's declared length (up to 50 MB per string): a file of a
// few dozen bytes could make it allocate that much before failing.
bool nestedLengthsFit(const char* bytes, std::size_t size, const google::protobuf::Descriptor& type);

} // namespace dump
} // namespace ozk
