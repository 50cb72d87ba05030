#pragma once
// A string value of a PowerModels document.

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

namespace powermodels {
// Reads one whole value: a string gives its text, any other value nothing.
core::json::Result<std::optional<std::string>> deserialize_string(core::json::Reader& reader);
}  // namespace powermodels

}  // namespace kelvane::tx::format
