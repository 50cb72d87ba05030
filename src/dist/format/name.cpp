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

}  // namespace kelvane::dist::format
