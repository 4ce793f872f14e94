/*
 * Works out how many bytes the header of a classic NetCDF file lays claim to and throws a NetCDF
 * status as int when the data is shorter or the header is malformed. checkClassicExtent runs a
 * HeaderWalker over a HeaderReader, which moves forward only, so the fields must be read in file
 * order: version, record count, dimensions, global attributes, variables. The version fixes the
 * width of the later fields, and the dimensions must be known before a variable's size can be
 * computed. Sizes are added and multiplied with saturation, so an absurd header yields a huge
 * extent rather than a small wrapped one.
 */
#include "classic_extent.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace ozk {
namespace detail {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// The test subtracts instead of adding, so it cannot wrap itself.
std::uint64_t add(std::uint64_t a, std::uint64_t b)
{
    return a > kSaturated - b ? kSaturated : a + b;
}

std::uint64_t mul(std::uint64_t a, std::uint64_t b)
{
    return (a != 0 && b > kSaturated / a) ? kSaturated : a * b;
}

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8. A saturated value loses only its
// two lowest bits and stays far beyond any file size.
std::uint64_t padded(std::uint64_t n)
{
    return add(n, 3) & ~std::uint64_t(3);
}

[[noreturn]] void truncated()
{
    throw static_cast<int>(NC_ETRUNC);
}
[[noreturn]] void notNetcdf()
{
    throw static_cast<int>(NC_ENOTNC);
}

constexpr std::uint64_t kMagic = 0x434446; // "CDF"

// Big-endian fields of the header, never read beyond the file's end.
class HeaderReader {
public:
    HeaderReader(const char* data, std::size_t size) : m_data(data), m_size(size) { }
    std::uint64_t fileSize() const { return m_size; }

    std::uint64_t uint(int bytes)
    {
        need(static_cast<std::uint64_t>(bytes));
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits. The
            // bytes 00 00 01 02 give 258.
            value = (value << 8) | static_cast<unsigned char>(m_data[m_pos + static_cast<std::uint64_t>(i)]);
        }
        m_pos += static_cast<std::uint64_t>(bytes);
        return value;
    }
    void skip(std::uint64_t bytes)
    {
        need(bytes);
        m_pos += bytes;
    }

private:
    void need(std::uint64_t bytes)
    {
        // m_pos never passes m_size, so the difference cannot wrap, whereas m_pos + bytes could
        // for a saturated count.
        if (bytes > m_size - m_pos) {
            truncated();
        }
    }

    const char* m_data;
    std::uint64_t m_size;
    std::uint64_t m_pos = 0;
};

// Bytes per element of an external type; an unknown type code ends the walk with NC_ENOTNC.
std::uint64_t typeSize(std::uint64_t type)
{
    switch (type) {
    case NC_BYTE:
    case NC_CHAR:
    case NC_UBYTE: return 1;
    case NC_SHORT:
    case NC_USHORT: return 2;
    case NC_INT:
    case NC_FLOAT:
    case NC_UINT: return 4;
    case NC_DOUBLE:
    case NC_INT64:
    case NC_UINT64: return 8;
    default: notNetcdf();
    }
}

struct Variable {
    bool record = false;
    std::uint64_t begin = 0;
    std::uint64_t size = 0; // whole variable, or one record of it
};

class HeaderWalker {
public:
    explicit HeaderWalker(HeaderReader& in) : m_in(in) { }

    // Returns the offset just past the furthest data byte declared, or 0 when no variable has data
    // to place.
    std::uint64_t extent()
    {
        if (m_in.uint(3) != kMagic) {
            notNetcdf();
        }
        const std::uint64_t version = m_in.uint(1);
        if (version != 1 && version != 2 && version != 5) {
            notNetcdf();
        }
        // Version 5 has counts of eight bytes, the others four; only version 1 has file offsets of
        // four bytes.
        m_count = version == 5 ? 8 : 4;
        m_offset = version == 1 ? 4 : 8;
        const std::uint64_t numrecs = m_in.uint(m_count);
        const bool streaming = m_count == 4 && numrecs == 0xFFFFFFFFu;
        m_streaming = streaming;

        dimensions();
        attributes();
        const std::vector<Variable> vars = variables();

        std::uint64_t extent = 0;
        std::uint64_t recsize = 0;
        std::size_t records = 0;
        for (const Variable& v : vars) {
            if (v.record) {
                recsize = add(recsize, padded(v.size));
                ++records;
            } else {
                extent = std::max(extent, add(v.begin, v.size));
            }
        }
        // A lone record variable is stored without padding between records. Three shorts per
        // record take 6 bytes, not 8, so with 3 records the last one starts at begin + 12 and ends
        // at begin + 18.
        if (records == 1) {
            for (const Variable& v : vars) {
                if (v.record) {
                    recsize = v.size;
                }
            }
        }
        // The check for zero also keeps numrecs - 1 from wrapping. When streaming, only the fixed
        // variables count towards the extent.
        if (!streaming && numrecs > 0) {
            for (const Variable& v : vars) {
                if (v.record) {
                    // The last record's size goes in unpadded, so a file that ends right after its
                    // data still fits.
                    extent = std::max(extent, add(add(v.begin, mul(numrecs - 1, recsize)), v.size));
                }
            }
        }
        return extent;
    }
    // The record count is not in the header: the library takes it from the
    // file's size.
    bool streaming() const { return m_streaming; }

private:
    // Reads a list's tag and element count. An absent list is written as two zeros; any other
    // mismatch of the tag is reported as truncation.
    std::uint64_t listLength(std::uint64_t tag)
    {
        const std::uint64_t found = m_in.uint(4);
        const std::uint64_t length = m_in.uint(m_count);
        if (found == 0 && length == 0) {
            return 0;
        }
        if (found != tag) {
            truncated();
        }
        return length;
    }
    void name() { m_in.skip(padded(m_in.uint(m_count))); }

    void dimensions()
    {
        const std::uint64_t n = listLength(NC_DIMENSION_TAG);
        for (std::uint64_t i = 0; i < n; ++i) {
            name();
            // The list grows only as entries are really read, so a huge declared count runs into
            // the end of the file instead of one huge allocation.
            m_dims.push_back(m_in.uint(m_count));
        }
    }
    void attributes()
    {
        const std::uint64_t n = listLength(NC_ATTRIBUTE_TAG);
        for (std::uint64_t i = 0; i < n; ++i) {
            name();
            const std::uint64_t type = m_in.uint(4);
            m_in.skip(padded(mul(m_in.uint(m_count), typeSize(type))));
        }
    }
    std::vector<Variable> variables()
    {
        std::vector<Variable> vars;
        const std::uint64_t n = listLength(NC_VARIABLE_TAG);
        for (std::uint64_t i = 0; i < n; ++i) {
            name();
            Variable v;
            // Starting from 1 gives a variable without dimensions the size of one element.
            std::uint64_t product = 1;
            const std::uint64_t ndims = m_in.uint(m_count);
            for (std::uint64_t d = 0; d < ndims; ++d) {
                const std::uint64_t dimid = m_in.uint(m_count);
                if (dimid >= m_dims.size()) {
                    truncated();
                }
                // Length 0 marks the record dimension, which counts as such only in first place.
                // It stays out of the product, so size covers a single record.
                if (d == 0 && m_dims[dimid] == 0) {
                    v.record = true;
                } else {
                    product = mul(product, m_dims[dimid]);
                }
            }
            // A variable's own attributes lie between its dimension ids and its type, and must be
            // passed over to reach the latter.
            attributes();
            const std::uint64_t type = m_in.uint(4);
            m_in.uint(m_count); // vsize: recomputed, it saturates for big variables
            v.begin = m_in.uint(m_offset);
            v.size = mul(product, typeSize(type));
            vars.push_back(v);
        }
        return vars;
    }

    static constexpr std::uint64_t NC_DIMENSION_TAG = 0x0A;
    static constexpr std::uint64_t NC_VARIABLE_TAG = 0x0B;
    static constexpr std::uint64_t NC_ATTRIBUTE_TAG = 0x0C;

    HeaderReader& m_in;
    int m_count = 4;
    int m_offset = 4;
    bool m_streaming = false;
    std::vector<std::uint64_t> m_dims;
};

} // namespace

// True for a classic header that fits and states its record count. Data without the "CDF" start
// gives false without a throw, and so does a streaming file; a bad classic header still throws.
// The size test comes first so that memcmp has its three bytes.
bool checkClassicHeader(const char* data, std::size_t size)
{
    return size >= 3 && std::memcmp(data, "CDF", 3) == 0 && !checkClassicExtent(data, size);
}

bool checkClassicExtent(const char* data, std::size_t size)
{
    HeaderReader in(data, size);
    HeaderWalker walker(in);
    // Bytes beyond the declared extent are accepted; only a shortfall throws.
    if (walker.extent() > in.fileSize()) {
        truncated();
    }
    return walker.streaming();
}

} // namespace detail
} // namespace ozk
