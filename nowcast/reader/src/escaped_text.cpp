#include <ozk/escaped_text.h>

#include <cstdio>

namespace ozk {

std::string escapeText(std::string_view bytes, std::size_t maxBytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c >= 0x7f || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    if (bytes.size() > maxBytes) {
        out += "...";
    }
    return out;
}

} // namespace ozk
