/*
 * Strips '-' and '_' from a format name and lower-cases the rest, looks the result up among the
 * value formats, and turns the row found into the enum value whose text equals the row's token.
 */
#include "dist/format/name.hpp"

#include <string>

#include "core/ident/value_formats.hpp"
#include "core/text/text.hpp"

namespace kelvane::dist::format {

namespace {

namespace vf = core::ident;

// The distribution format of a row of the value formats.
std::optional<model::DistSourceFormat> dist_format_of(const vf::ValueFormatRow* row) {
  if (!row || row->kind != vf::ValueFamily::Distribution) return std::nullopt;
  // The position in the text table becomes the enum value, so its order must match the
  // enumerators'.
  for (std::size_t i = 0; i < model::kDistSourceFormatTexts.size(); ++i) {
    if (model::kDistSourceFormatTexts[i] == row->token) {
      return static_cast<model::DistSourceFormat>(i);
    }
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

}  // namespace kelvane::dist::format
