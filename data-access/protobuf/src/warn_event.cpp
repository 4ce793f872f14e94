/*
 * Turns raw section-0 bytes into event records after checking their size, and extracts a record's
 * label.
 */
#include "warn_event.h"

#include "pipe_error.h"

#include <cstring>

namespace ozk {
namespace ovda {

std::string warnEventLabel(const WarnEvent& event)
{
    // memchr gives null when no zero is found, and the whole array is then the label.
    const void* end = std::memchr(event.text_label, '\0', sizeof event.text_label);
    const std::size_t length = end
        ? static_cast<std::size_t>(static_cast<const char*>(end) - event.text_label)
        : sizeof event.text_label;
    return std::string(event.text_label, length);
}

std::vector<WarnEvent> readWarnEvents(const char* data, std::size_t size, long long count)
{
    // The division comes first so the multiplication can't overflow; 600 bytes fit a count of 2
    // only.
    const bool fits = count >= 0 && static_cast<unsigned long long>(count) <= size / sizeof(WarnEvent) &&
        static_cast<std::size_t>(count) * sizeof(WarnEvent) == size && (data != nullptr || size == 0);
    if (!fits) {
        throw PipeError("WARN product data of " + std::to_string(size) + " bytes do not hold " +
                        std::to_string(count) + " events!");
    }
    std::vector<WarnEvent> events(static_cast<std::size_t>(count));
    // Empty data may come with a null pointer, which memcpy must not receive.
    if (size > 0)
        std::memcpy(events.data(), data, size);
    return events;
}

} // namespace ovda
} // namespace ozk
