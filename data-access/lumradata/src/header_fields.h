#pragma once

// Typed access to raw product header bytes at the fields' byte offsets
// (hdr_offset; host byte order, unaligned). Every offset lies within the 640
// bytes that every header holds.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace ozk {
namespace ovda {
namespace fields {

// Fields not named in hdr_offset: the product configuration heading that the
// configuration pointer addresses, and the width of the version text.
constexpr std::size_t CONFIGURATION = 12;
constexpr std::size_t VERSION_TEXT_SIZE = 8;

template <class T>
T get(const void* header, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(header) + offset, sizeof value);
    return value;
}

template <class T>
void put(void* header, std::size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char*>(header) + offset, &value, sizeof value);
}

// value as a 64-bit integer, false when it is not finite or out of range.
inline bool toInt64(double value, std::int64_t* out)
{
    // 2^63 is exactly representable; every double below it converts.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return false;
    *out = static_cast<std::int64_t>(value);
    return true;
}

// Stores an integral double clamped to the field's range; a value that is
// not a number is not stored.
template <class T>
void putClamped(void* header, std::size_t offset, double value)
{
    if (std::isnan(value))
        return;
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max());
    const double clamped = value < low ? low : (value > high ? high : value);
    put<T>(header, offset, static_cast<T>(clamped));
}

// Stores the low bits of an integral double computed in 64 bits; a value
// that is not finite or beyond 64 bits is not stored.
template <class T>
void putLowBits(void* header, std::size_t offset, double value)
{
    std::int64_t wide;
    if (toInt64(value, &wide))
        put<T>(header, offset, static_cast<T>(static_cast<std::uint64_t>(wide)));
}

} // namespace fields
} // namespace ovda
} // namespace ozk
