#pragma once
// The request paths of brisca: the motion field and the health check. Any
// first segment and later segments are accepted; these are the paths the
// client uses.

#include <string>

namespace ozk {
namespace testing {

inline const std::string kMvfPath = "/plenk-nowcast/api/v2/mvf/";
inline const std::string kHealthPath = "/plenk-nowcast/api/v2/health";

} // namespace testing
} // namespace ozk
