/*
 * Turns arbitrary bytes into printable text by walking them one UTF-8 sequence at a time.
 * Well-formed sequences are copied unchanged, while control characters, backslashes and bytes that
 * fit no sequence become \xNN. The limit counts input bytes, so the result can be up to four times
 * as long, plus the dots.
 */
#include <ozk/escaped_text.h>

#include <algorithm>

namespace ozk {

namespace {

bool continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, 0
// when there is none. The second byte's range rules out overlong forms,
// surrogates and code points beyond U+10FFFF.
std::size_t sequenceAt(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end is refused before its second
    // byte is read. ED A0 80, a surrogate, fails here because A0 is above 9F.
    if (bytes.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) {
            return 0;
        }
    }
    return length;
}

// A C0 or C1 control, DEL or the backslash, in a well-formed sequence.
bool escaped(std::string_view sequence)
{
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) {
        return lead < 0x20 || lead == 0x7F || lead == '\\';
    }
    // C2 85 is escaped as \xC2\x85, while C2 A0 passes.
    return lead == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

void appendEscaped(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

} // namespace

std::string escapeText(std::string_view bytes, std::size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(bytes.size(), maxBytes) + 3);
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::size_t length = sequenceAt(bytes.substr(taken));
        const std::size_t span = length == 0 ? 1 : length;
        // No sequence is split, and `taken` never passes `maxBytes`, so the subtraction cannot
        // wrap. With a limit of 4, "abc" followed by C3 A9 stops at 3 and gives "abc...".
        if (span > maxBytes - taken) {
            break;
        }
        const std::string_view sequence = bytes.substr(taken, span);
        if (length == 0 || escaped(sequence)) {
            for (const char byte : sequence) {
                appendEscaped(out, static_cast<unsigned char>(byte));
            }
        } else {
            out += sequence;
        }
        taken += span;
    }
    if (bytes.size() > maxBytes) {
        out += "...";
    }
    return out;
}

} // namespace ozk
