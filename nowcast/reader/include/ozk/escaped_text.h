#pragma once
// Text that came from a file, made safe for a terminal, a log line or a
// reply.
//
//   #include <ozk/escaped_text.h>       (target ozk_reader)

#include <cstddef>
#include <string>
#include <string_view>

namespace ozk {

// `bytes` as printable text: control bytes (0x00-0x1F, 0x7F), the C1 controls
// (U+0080-U+009F, as UTF-8), bytes that are not valid UTF-8 (a stray or
// truncated sequence, an overlong form, a surrogate, beyond U+10FFFF) and
// the backslash become \xNN, one per byte; valid UTF-8 otherwise passes.
// At most `maxBytes` bytes of `bytes` are taken; when more were given,
// "..." follows.
std::string escapeText(std::string_view bytes, std::size_t maxBytes);

// The longest name of a NetCDF variable or dimension that reports carry.
constexpr std::size_t kMaxEscapedName = 256;

} // namespace ozk
