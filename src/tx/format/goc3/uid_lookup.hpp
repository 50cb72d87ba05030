#pragma once
// The uid of a GO Challenge 3 object.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"


namespace kelvane::tx::format {

namespace goc3 {
// `given` when present, else the string `general.uid` of the object.
std::optional<std::string> general_uid_lookup(std::optional<std::string_view> given,
                                              const core::json::Value& object);
}  // namespace goc3

}  // namespace kelvane::tx::format
