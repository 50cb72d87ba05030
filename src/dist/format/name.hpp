// Distribution format names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dist/model/network.hpp"

namespace kelvane::dist::format {

// ASCII lower-cased, "-" and "_" removed, then: "dss", "opendss" -> dss;
// "bmopf", "bmopfjson" -> bmopf-json; "pmd", "pmdjson", "engineering" ->
// pmd-json; anything else none.
std::optional<model::DistSourceFormat> parse_distribution_format_name(std::string_view name);

// A versioned BMOPF output name: "bmopf-json@" byte for byte, then the
// schema version. `bmopf_version` is the writer's schema index (0 for
// "0.1.0", 1 for "0.2.0"), none for any other version text.
struct VersionedBmopfName {
  std::optional<std::uint8_t> bmopf_version;
};
// None when the name does not begin with the versioned prefix.
std::optional<VersionedBmopfName> parse_versioned_bmopf_name(std::string_view name);

}  // namespace kelvane::dist::format
