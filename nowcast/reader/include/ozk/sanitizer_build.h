#pragma once
// Whether this is the sanitizer build (AddressSanitizer), whose runtime
// changes what the readers may be limited to.
//
//   #include <ozk/sanitizer_build.h>     (target ozk_reader)

namespace ozk {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

} // namespace ozk
