/*
 * Keeps a zero-filled byte buffer that a test fills by chained calls and then hands over through
 * data(). The named setters only fix offsets and field widths; they all end in put or text, and
 * those taking degrees go through angle first. Multi-byte values land in the byte order of the
 * host. The caller must keep offset plus field size within the buffer.
 */
#pragma once

// Raw product header bytes built field by field at their byte offsets,
// independently of the library, for the geometry and geo-reference tests.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ozk {
namespace ovda {
namespace testing {

class HeaderBytes {
public:
    explicit HeaderBytes(std::size_t size = 640) : m_bytes(size, 0) { }

    template <class T>
    HeaderBytes& put(std::size_t offset, T value)
    {
        // memcpy works at any offset, aligned or not. The type T sets how many bytes are written,
        // so the setters name it: a plain int literal would write four bytes on usual platforms.
        std::memcpy(m_bytes.data() + offset, &value, sizeof value);
        return *this;
    }

    template <class T>
    T get(std::size_t offset) const
    {
        T value;
        std::memcpy(&value, m_bytes.data() + offset, sizeof value);
        return value;
    }

    HeaderBytes& text(std::size_t offset, const std::string& s)
    {
        // No terminator is written; the zero fill supplies it. Shorter text put over longer text
        // leaves the old tail.
        std::memcpy(m_bytes.data() + offset, s.data(), s.size());
        return *this;
    }

    // 32-bit binary angle of degrees: 2^32 units per full circle.
    HeaderBytes& angle(std::size_t offset, double degrees)
    {
        // fmod keeps the sign, so -90 gives -1073741824 units, and adding 2^32 makes it
        // 3221225472.
        double units = std::fmod(degrees, 360.0) / 360.0 * 4294967296.0;
        if (units < 0)
            units += 4294967296.0;
        // An angle just under 360 can round up to 2^32; the mask turns that into 0.
        return put<std::uint32_t>(offset, static_cast<std::uint32_t>(std::llround(units) & 0xFFFFFFFFLL));
    }

    double angleDegrees(std::size_t offset) const
    {
        // Reading the word as signed gives -180 up to just under 180, so an angle stored as 270
        // comes back as -90.
        return static_cast<double>(get<std::int32_t>(offset)) * 360.0 / 4294967296.0;
    }

    HeaderBytes& productType(std::uint16_t type) { return put<std::uint16_t>(24, type); }
    HeaderBytes& grid(std::int32_t xSize, std::int32_t ySize, std::int32_t xScaleCm, std::int32_t yScaleCm)
    {
        put<std::int32_t>(112, xSize);
        put<std::int32_t>(116, ySize);
        put<std::int32_t>(100, xScaleCm);
        return put<std::int32_t>(104, yScaleCm);
    }
    HeaderBytes& radar(double latDeg, double lonDeg)
    {
        angle(440, latDeg);
        return angle(444, lonDeg);
    }
    HeaderBytes& radarPixel(std::int32_t xThousandths, std::int32_t yThousandths)
    {
        put<std::int32_t>(124, xThousandths);
        return put<std::int32_t>(128, yThousandths);
    }
    HeaderBytes& version(const std::string& s) { return text(348, s); }
    HeaderBytes& projection(std::uint8_t code, double latDeg, double lonDeg)
    {
        put<std::uint8_t>(158, code);
        angle(572, latDeg);
        return angle(576, lonDeg);
    }
    HeaderBytes& parallels(double sp1Deg, double sp2Deg)
    {
        angle(544, sp1Deg);
        return angle(548, sp2Deg);
    }
    HeaderBytes& earth(std::uint32_t radiusCm, std::uint32_t invFlatMillionths)
    {
        put<std::uint32_t>(552, radiusCm);
        return put<std::uint32_t>(556, invFlatMillionths);
    }

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

private:
    std::vector<unsigned char> m_bytes;
};

} // namespace testing
} // namespace ovda
} // namespace ozk
