// Distribution format names.
#pragma once

#include <optional>
#include <string_view>

#include "dist/model/network.hpp"

namespace kelvane::dist::format {

// ASCII lower-cased, "-" and "_" removed, then: "dss", "opendss" -> dss;
// "bmopf", "bmopfjson" -> bmopf-json; "pmd", "pmdjson", "engineering" ->
// pmd-json; anything else none.
std::optional<model::DistSourceFormat> parse_distribution_format_name(std::string_view name);

}  // namespace kelvane::dist::format
