#pragma once
// Texts of a PSLF case as a JSON array.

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

namespace pslf {
// A JSON array of the texts as JSON strings, in order.
core::json::Value texts_to_json_array(std::span<const std::string> texts);
}  // namespace pslf

}  // namespace kelvane::tx::format
