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

enum WireType : std::uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kDelimited = 2,
    kGroupStart = 3,
    kGroupEnd = 4,
    kFixed32 = 5
};

enum class Walk {
    Fits,       // every nested message lies within its holder
    Overlong,   // a length runs past the bytes that hold it
    Unfollowed, // bytes protobuf stops at; nothing after them is parsed
};

struct Cursor {
    const unsigned char* p;
    const unsigned char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }

    bool readVarint(std::uint64_t& value)
    {
        value = 0;
        for (int k = 0; k < kMaxVarintBytes && p < end; ++k) {
            const unsigned byte = *p++;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * k);
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool skip(std::size_t count)
    {
        if (count > left())
            return false;
        p += count;
        return true;
    }
};

const Descriptor* nestedType(const Descriptor* holder, std::uint32_t number, FieldDescriptor::Type kind)
{
    if (holder == nullptr)
        return nullptr;
    const FieldDescriptor* field = holder->FindFieldByNumber(static_cast<int>(number));
    return field != nullptr && field->type() == kind ? field->message_type() : nullptr;
}

// The fields of one message of `type` (nullptr: unknown fields), up to the end
// of the cursor or, inside a group, up to the group's end tag.
Walk walkFields(Cursor& in, const Descriptor* type, int depth, std::uint32_t groupNumber)
{
    while (in.p < in.end) {
        std::uint64_t tag = 0;
        if (!in.readVarint(tag) || tag > UINT32_MAX)
            return Walk::Unfollowed;
        const auto number = static_cast<std::uint32_t>(tag >> 3);
        if (number == 0)
            return Walk::Unfollowed;
        switch (static_cast<std::uint32_t>(tag & 7)) {
        case kVarint: {
            std::uint64_t ignored = 0;
            if (!in.readVarint(ignored))
                return Walk::Unfollowed;
            break;
        }
        case kFixed64:
            if (!in.skip(8))
                return Walk::Unfollowed;
            break;
        case kFixed32:
            if (!in.skip(4))
                return Walk::Unfollowed;
            break;
        case kDelimited: {
            std::uint64_t length = 0;
            if (!in.readVarint(length))
                return Walk::Unfollowed;
            if (length > in.left())
                return Walk::Overlong;
            Cursor content{in.p, in.p + length};
            in.p = content.end;
            const Descriptor* inner = nestedType(type, number, FieldDescriptor::TYPE_MESSAGE);
            if (inner == nullptr)
                break;
            if (depth >= kMaxDepth)
                return Walk::Unfollowed;
            const Walk walk = walkFields(content, inner, depth + 1, 0);
            if (walk != Walk::Fits)
                return walk;
            break;
        }
        case kGroupStart: {
            if (depth >= kMaxDepth)
                return Walk::Unfollowed;
            const Walk walk =
                walkFields(in, nestedType(type, number, FieldDescriptor::TYPE_GROUP), depth + 1, number);
            if (walk != Walk::Fits)
                return walk;
            break;
        }
        case kGroupEnd: return number == groupNumber ? Walk::Fits : Walk::Unfollowed;
        default: return Walk::Unfollowed;
        }
    }
    return groupNumber == 0 ? Walk::Fits : Walk::Unfollowed;
}

} // namespace

bool nestedLengthsFit(const char* bytes, std::size_t size, const Descriptor& type)
{
    const auto* first = reinterpret_cast<const unsigned char*>(bytes);
    Cursor in{first, first + size};
    return walkFields(in, &type, 0, 0) != Walk::Overlong;
}

} // namespace dump
} // namespace ozk
