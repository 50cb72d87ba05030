// CGMES class names that the reader and the writer both act on.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace kelvane::tx::format::cgmes {

// The switch classes, in the order the reader takes them up.
inline constexpr std::string_view kSwitchClasses[] = {
    "Breaker", "Disconnector", "LoadBreakSwitch",    "Switch",
    "Fuse",    "Jumper",       "GroundDisconnector", "DisconnectingCircuitBreaker"};

inline bool is_switch_class(std::string_view cls) {
  return std::find(std::begin(kSwitchClasses), std::end(kSwitchClasses), cls) !=
         std::end(kSwitchClasses);
}

}  // namespace kelvane::tx::format::cgmes
