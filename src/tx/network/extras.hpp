#pragma once
// Source fields that no record field carries: an ordered map from key to a
// JSON value. Values compare by kind (an integer never equals a float,
// floats by IEEE equality).

#include <functional>
#include <map>
#include <string>

#include "core/json/value.hpp"

namespace kelvane::tx::network {

using ExtraValue = core::json::Value;
using Extras = std::map<std::string, ExtraValue, std::less<>>;

}  // namespace kelvane::tx::network
