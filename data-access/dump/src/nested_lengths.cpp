/*
 * Checks the structure of serialized protobuf bytes without building any message. A cursor moves
 * over the fields while the descriptor tells which length-delimited fields are messages and must
 * be walked in turn. Messages get a cursor of their own limited to their declared length, whereas
 * groups share their holder's cursor because only an end tag closes them.
 */
#include "nested_lengths.h"

#include <cstdint>

namespace ozk {
namespace dump {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

// Protobuf's own default nesting limit.
constexpr int kMaxDepth = 100;
constexpr int kMaxVarintBytes = 10;
// Protobuf reads a tag from at most 5 bytes and keeps its low 32 bits.
constexpr int kMaxTagBytes = 5;

// The low three bits of a tag; the values 6 and 7 are undefined and rejected.
enum WireType : std::uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kDelimited = 2,
    kGroupStart = 3,
    kGroupEnd = 4,
    kFixed32 = 5
};

struct Cursor {
    const unsigned char* p;
    const unsigned char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }

    // Collects 7 bits per byte, lowest first, until a byte without the top bit: 0xAC 0x02 gives 44
    // + (2 << 7) = 300. False when the bytes or maxBytes run out first.
    bool readVarint(std::uint64_t& value, int maxBytes = kMaxVarintBytes)
    {
        value = 0;
        for (int k = 0; k < maxBytes && p < end; ++k) {
            const unsigned byte = *p++;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * k);
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool skip(std::size_t count)
    {
        // Compared as a count, so no pointer is ever formed beyond the end.
        if (count > left())
            return false;
        p += count;
        return true;
    }
};

// The message type to descend into, or nullptr when the holder or the field is unknown or the
// field is of another kind.
const Descriptor* nestedType(const Descriptor* holder, std::uint32_t number, FieldDescriptor::Type kind)
{
    if (holder == nullptr)
        return nullptr;
    const FieldDescriptor* field = holder->FindFieldByNumber(static_cast<int>(number));
    return field != nullptr && field->type() == kind ? field->message_type() : nullptr;
}

// The fields of one message of `type` (nullptr: unknown fields), up to the end
// of the cursor or, inside a group, up to the group's end tag. False at the
// first field that is malformed or does not end within its holder.
bool walkFields(Cursor& in, const Descriptor* type, int depth, std::uint32_t groupNumber)
{
    while (in.p < in.end) {
        std::uint64_t wideTag = 0;
        if (!in.readVarint(wideTag, kMaxTagBytes))
            return false;
        // The tag 0x0A, for example, is field 1 with wire type 2.
        const auto tag = static_cast<std::uint32_t>(wideTag);
        const std::uint32_t number = tag >> 3;
        if (number == 0)
            return false;
        switch (tag & 7) {
        case kVarint: {
            std::uint64_t ignored = 0;
            if (!in.readVarint(ignored))
                return false;
            break;
        }
        case kFixed64:
            if (!in.skip(8))
                return false;
            break;
        case kFixed32:
            if (!in.skip(4))
                return false;
            break;
        case kDelimited: {
            std::uint64_t length = 0;
            if (!in.readVarint(length) || length > in.left())
                return false;
            Cursor content{in.p, in.p + length};
            // The outer cursor moves past the content first, so it is in place for the next field
            // whether or not the content is walked.
            in.p = content.end;
            const Descriptor* inner = nestedType(type, number, FieldDescriptor::TYPE_MESSAGE);
            // Strings, bytes, packed values and unknown fields have no structure to check beyond
            // their length.
            if (inner == nullptr)
                break;
            if (depth >= kMaxDepth)
                return false;
            if (!walkFields(content, inner, depth + 1, 0))
                return false;
            break;
        }
        case kGroupStart: {
            if (depth >= kMaxDepth)
                return false;
            // An unknown group is walked too, with a null type, since its end can only be found by
            // reading its fields.
            if (!walkFields(in, nestedType(type, number, FieldDescriptor::TYPE_GROUP), depth + 1, number))
                return false;
            break;
        }
        // Outside a group groupNumber is 0, which no tag can match because field number 0 was
        // refused above.
        case kGroupEnd: return number == groupNumber ? true : false;
        default: return false;
        }
    }
    // Running out of bytes is a proper end for a message but not for an open group.
    return groupNumber == 0;
}

} // namespace

bool nestedLengthsFit(const char* bytes, std::size_t size, const Descriptor& type)
{
    const auto* first = reinterpret_cast<const unsigned char*>(bytes);
    Cursor in{first, first + size};
    return walkFields(in, &type, 0, 0);
}

} // namespace dump
} // namespace ozk
