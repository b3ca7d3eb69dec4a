// Build versions shown in the run log's banner entry at every start.
#pragma once

namespace quorvane {

inline constexpr const char* PUBLIC_BUILD_VERSION = "1.3";
inline constexpr const char* INTERNAL_BUILD_VERSION = "1.4.7";

}  // namespace quorvane
