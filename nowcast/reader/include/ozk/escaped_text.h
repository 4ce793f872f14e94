#pragma once
// Placeholder, replaced by the real one.
#include <cstddef>
#include <string>
#include <string_view>

namespace ozk {

std::string escapeText(std::string_view bytes, std::size_t maxBytes);
constexpr std::size_t kMaxEscapedName = 256;

} // namespace ozk
