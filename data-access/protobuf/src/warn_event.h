// The 300-byte warning event record of a WARN product's section-0 data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ozk {
namespace ovda {

// Host byte order; binary angles are read as signed (2^31 is pi).
struct WarnEvent {
    std::int32_t latitude;  // binary angle
    std::int32_t longitude; // binary angle
    std::int32_t altitude;  // / 100
    std::int32_t reserved1;
    std::int32_t area;            // x 10000
    std::int32_t ellipse_major;   // / 100
    std::int32_t ellipse_minor;   // / 100
    std::int32_t ellipse_azimuth; // binary angle
    std::int32_t reserved2;
    std::int32_t input_max[3];     // / 100, per input product
    std::int32_t input_average[3]; // / 100, per input product
    std::int32_t input_scale;      // / 10^5, kilometres per pixel
    std::int32_t reserved3;
    char text_label[232]; // zero-terminated
};

static_assert(sizeof(WarnEvent) == 300, "a WARN event record is 300 bytes");
static_assert(offsetof(WarnEvent, input_scale) == 60, "input_scale at byte 60");
static_assert(offsetof(WarnEvent, text_label) == 68, "text_label at byte 68");

// The label up to its terminating zero, never beyond its 232 bytes.
std::string warnEventLabel(const WarnEvent& event);

// The records of section-0 data. Throws PipeError unless the data hold exactly
// `count` records (count x 300 bytes, count not negative).
std::vector<WarnEvent> readWarnEvents(const char* data, std::size_t size, long long count);

} // namespace ovda
} // namespace ozk
