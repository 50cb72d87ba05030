// The formats of values other than a balanced transmission case: the
// distribution cases, the geographic layer and its display file, and the
// PSS/E analysis files. One row per format, below every layer that names
// them: the transmission registry (names, descriptors, the parse road) and
// the distribution layer (its read road and its versioned output names)
// take their names from these rows, and the drivers that read and write
// them are keyed by the rows' tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::core::ident {

// What kind of value a row's format holds.
enum class ValueFamily : std::uint8_t {
  Distribution,  // a multiconductor network
  Geographic,    // a geographic layer
  Display,       // a display file of a layer (read, never written)
  AnalysisFile,  // a PSS/E contingency, subsystem or monitored-element file
};

struct ValueFormatRow {
  ValueFamily family{};
  // The format's number within its family, as the roads number it: the
  // distribution formats 0 "dss", 1 "pmd-json", 2 "bmopf-json"; the analysis
  // files 0 "psse-con", 1 "psse-sub", 2 "psse-mon".
  std::uint8_t index = 0;
  std::string_view token{};
  // Normalised names that select it (ASCII lower-cased, '-' and '_' removed).
  std::array<std::string_view, 3> aliases{};
  // The extension of a requested output, and whether it is a directory.
  std::string_view output_extension{};
  bool is_directory = false;
  bool can_emit = false;
  // The file-name extension that selects the format when none is declared.
  std::string_view extension{};
  // Output names of a schema version, matched byte for byte: each begins
  // with the prefix, and the writer's schema index is the name's place.
  std::string_view versioned_prefix{};
  std::array<std::string_view, 2> versioned_names{};
  // The one file the format's writer writes.
  std::string_view artifact{};
  // What the balanced-network road says of a source of this format, when it
  // refuses it with a text of its own.
  std::string_view network_refusal{};
};

namespace value_formats_detail {
// clang-format off
constexpr std::array<ValueFormatRow, 8> make_rows() {
  return {{
    {.family = ValueFamily::Distribution, .index = 0, .token = "dss",
     .aliases = {"dss", "opendss"}, .output_extension = "dss", .is_directory = true,
     .can_emit = true, .extension = "dss"},
    {.family = ValueFamily::Distribution, .index = 1, .token = "pmd-json",
     .aliases = {"pmd", "pmdjson", "engineering"}, .output_extension = "json", .can_emit = true},
    {.family = ValueFamily::Distribution, .index = 2, .token = "bmopf-json",
     .aliases = {"bmopf", "bmopfjson"}, .output_extension = "json", .can_emit = true,
     .versioned_prefix = "bmopf-json@",
     .versioned_names = {"bmopf-json@0.1.0", "bmopf-json@0.2.0"}},
    {.family = ValueFamily::Geographic, .token = "geo-json",
     .aliases = {"geo", "geojson", "geolayer"}, .output_extension = "geo.json", .can_emit = true,
     .extension = "geojson", .artifact = "geo.json"},
    {.family = ValueFamily::Display, .token = "powerworld-pwd",
     .aliases = {"pwd", "powerworldpwd", "powerworlddisplay"}, .output_extension = "pwd",
     .extension = "pwd",
     .network_refusal = "a PowerWorld .pwd is display data, not a BalancedNetwork case; "
                        "`kelvane::parse` reads it as kelvane.GeoLayer"},
    {.family = ValueFamily::AnalysisFile, .index = 0, .token = "psse-con",
     .aliases = {"con", "pssecon", "contingency"}, .output_extension = "con", .can_emit = true,
     .extension = "con", .artifact = "contingency.con"},
    {.family = ValueFamily::AnalysisFile, .index = 1, .token = "psse-sub",
     .aliases = {"sub", "pssesub", "subsystem"}, .output_extension = "sub", .can_emit = true,
     .extension = "sub", .artifact = "subsystem.sub"},
    {.family = ValueFamily::AnalysisFile, .index = 2, .token = "psse-mon",
     .aliases = {"mon", "pssemon", "monitored"}, .output_extension = "mon", .can_emit = true,
     .extension = "mon", .artifact = "monitored.mon"},
  }};
}
// clang-format on
}  // namespace value_formats_detail

inline constexpr std::array<ValueFormatRow, 8> kValueFormatRows = value_formats_detail::make_rows();

// The row a normalised name selects, or null.
constexpr const ValueFormatRow* find_value_format(std::string_view normalized) {
  if (normalized.empty()) return nullptr;
  for (const ValueFormatRow& row : kValueFormatRows) {
    for (const std::string_view& alias : row.aliases) {
      if (!alias.empty() && alias == normalized) return &row;
    }
  }
  return nullptr;
}

// The row of a family's format by its number, or null.
constexpr const ValueFormatRow* value_format(ValueFamily family, std::uint8_t index) {
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.family == family && row.index == index && !row.token.empty()) return &row;
  }
  return nullptr;
}

// The first row of a family, or null.
constexpr const ValueFormatRow* first_of(ValueFamily family) {
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.family == family) return &row;
  }
  return nullptr;
}

// The row whose extension a lower-cased file-name extension is, or null.
constexpr const ValueFormatRow* value_format_by_extension(std::string_view extension) {
  if (extension.empty()) return nullptr;
  for (const ValueFormatRow& row : kValueFormatRows) {
    if (row.extension == extension) return &row;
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
    if (row.versioned_prefix.empty() || !name.starts_with(row.versioned_prefix)) continue;
    for (std::size_t i = 0; i < row.versioned_names.size(); ++i) {
      if (!row.versioned_names[i].empty() && row.versioned_names[i] == name)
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
    if (value_format(r.family, r.index) != &r) return false;  // numbers unique per family
    for (const std::string_view& a : r.aliases) {
      if (!a.empty() && find_value_format(a) != &r) return false;  // aliases unique
    }
    if (!r.extension.empty() && value_format_by_extension(r.extension) != &r) return false;
    for (const std::string_view& v : r.versioned_names) {
      if (!v.empty() && (r.versioned_prefix.empty() || !v.starts_with(r.versioned_prefix)))
        return false;
    }
  }
  return true;
}
static_assert(rows_are_consistent(), "value format rows disagree with each other");
}  // namespace value_formats_detail

}  // namespace kelvane::core::ident
