#include "dist/format/name.hpp"

#include <string>

#include "core/text/text.hpp"

namespace kelvane::dist::format {

std::optional<model::DistSourceFormat> parse_distribution_format_name(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name)
    if (c != '-' && c != '_') s += core::text::ascii_lower(c);
  using F = model::DistSourceFormat;
  if (s == "dss" || s == "opendss") return F::Dss;
  if (s == "bmopf" || s == "bmopfjson") return F::BmopfJson;
  if (s == "pmd" || s == "pmdjson" || s == "engineering") return F::PmdJson;
  return std::nullopt;
}

std::optional<VersionedBmopfName> parse_versioned_bmopf_name(std::string_view name) {
  constexpr std::string_view kPrefix = "bmopf-json@";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const std::string_view version = name.substr(kPrefix.size());
  if (version == "0.1.0") return VersionedBmopfName{0};
  if (version == "0.2.0") return VersionedBmopfName{1};
  return VersionedBmopfName{};
}

}  // namespace kelvane::dist::format
