// The lookups of the formats of values other than a balanced transmission
// case (the distribution cases, the geographic layer and its display file,
// and the PSS/E analysis files), over their rows in core/ident/format_rows.hpp.
// The transmission registry (names, descriptors, the parse road) and the
// distribution layer (its read road and its versioned output names) take
// their names from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/ident/format_rows.hpp"

namespace kelvane::core::ident {

using ValueFormatRow = FormatRow;

// The row a normalised name selects, or null.
constexpr const ValueFormatRow* find_value_format(std::string_view normalized) {
  if (normalized.empty()) return nullptr;
  for (const ValueFormatRow& row : kValueFormatRows) {
    for (const Word& alias : row.aliases) {
      if (!alias.empty() && alias.text == normalized) return &row;
    }
  }
  return nullptr;
}

// The row of a family's format by its number, or null.
constexpr const ValueFormatRow* value_format(ValueFamily family, std::uint8_t index) {
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.kind == family && row.index == index && !row.token.empty()) return &row;
  }
  return nullptr;
}

// The first row of a family, or null.
constexpr const ValueFormatRow* first_of(ValueFamily family) {
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.kind == family) return &row;
  }
  return nullptr;
}

// The row whose extension a lower-cased file-name extension is, or null.
constexpr const ValueFormatRow* value_format_by_extension(std::string_view extension) {
  if (extension.empty()) return nullptr;
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.extensions[0].extension == extension) return &row;
  }
  return nullptr;
}

// The row of a versioned output name ("bmopf-json@0.2.0"): the row whose
// prefix the name begins with, or null; `version` is then the name's place
// among the row's versioned names, or -1 for another version text.
struct VersionedValueName {
  const ValueFormatRow* row = nullptr;
  int version = -1;
};
constexpr VersionedValueName versioned_value_name(std::string_view name) {
  for (const ValueFormatRow& row : kValueFormatRows) {
    const VersionedNames& v = row.versioned;
    if (v.prefix.empty() || !name.starts_with(v.prefix)) continue;
    for (std::size_t i = 0; i < v.names.size(); ++i) {
      if (!v.names[i].empty() && v.names[i] == name)
        return {&row, static_cast<int>(i)};
    }
    return {&row, -1};
  }
  return {};
}

namespace value_formats_detail {
constexpr bool rows_are_consistent() {
  for (std::size_t i = 0; i < kValueFormatRows.size(); ++i) {
    const ValueFormatRow& r = kValueFormatRows[i];
    if (r.token.empty() || r.aliases[0].empty()) return false;
    if (value_format(r.kind, r.index) != &r) return false;  // numbers unique per family
    for (const Word& a : r.aliases) {
      if (!a.empty() && find_value_format(a.text) != &r) return false;  // aliases unique
    }
    const std::string_view extension = r.extensions[0].extension;
    if (!extension.empty() && value_format_by_extension(extension) != &r) return false;
    // One extension, taken at its word.
    if (!r.extensions[1].extension.empty() || r.extensions[0].sniffer != Sniffer::None) {
      return false;
    }
    for (const std::string_view& v : r.versioned.names) {
      if (!v.empty() && (r.versioned.prefix.empty() || !v.starts_with(r.versioned.prefix)))
        return false;
    }
  }
  return true;
}
static_assert(rows_are_consistent(), "value format rows disagree with each other");
}  // namespace value_formats_detail

}  // namespace kelvane::core::ident
