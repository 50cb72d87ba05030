#pragma once
// Source fields that no record field carries: an ordered map from key to a
// JSON value. Values compare by kind (an integer never equals a float,
// floats by IEEE equality).

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace kelvane::tx::network {

using ExtraValue = core::json::Value;
using Extras = std::map<std::string, ExtraValue, std::less<>>;

// The extras key of a bus its source states of the DC carrier (value
// "DC"): the lines between such buses are DC lines, of resistance only.
inline constexpr std::string_view kCarrierKey = "carrier";

inline bool states_dc_carrier(const Extras& extras) {
  const auto it = extras.find(kCarrierKey);
  return it != extras.end() && it->second.is_string() && it->second.as_string() == "DC";
}

}  // namespace kelvane::tx::network
