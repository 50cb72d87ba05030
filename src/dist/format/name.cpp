#include "dist/format/name.hpp"

#include <string>

#include "core/ident/value_formats.hpp"
#include "core/text/text.hpp"

namespace kelvane::dist::format {

namespace {

namespace vf = core::format;

// The distribution format of a row of the value formats.
std::optional<model::DistSourceFormat> dist_format_of(const vf::ValueFormatRow* row) {
  if (!row || row->family != vf::ValueFamily::Distribution) return std::nullopt;
  for (auto f : {model::DistSourceFormat::Dss, model::DistSourceFormat::BmopfJson,
                 model::DistSourceFormat::PmdJson}) {
    if (model::text(f) == row->token) return f;
  }
  return std::nullopt;
}

}  // namespace

std::optional<model::DistSourceFormat> parse_distribution_format_name(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (char c : name)
    if (c != '-' && c != '_') s += core::text::ascii_lower(c);
  return dist_format_of(vf::find_value_format(s));
}

std::optional<VersionedBmopfName> parse_versioned_bmopf_name(std::string_view name) {
  const vf::VersionedValueName versioned = vf::versioned_value_name(name);
  if (!versioned.row || dist_format_of(versioned.row) != model::DistSourceFormat::BmopfJson)
    return std::nullopt;
  if (versioned.version < 0) return VersionedBmopfName{};
  return VersionedBmopfName{static_cast<std::uint8_t>(versioned.version)};
}

}  // namespace kelvane::dist::format
