// The transmission registry's view of the format rows (core/ident/format_rows.hpp):
// the case formats' rows by code, the alias help text, the mappings between
// the three numberings (case format, emission target, recorded source
// format) and the compile-time checks of the numberings and texts that
// stored files and callers rely on. The name tables, the reader and writer
// registrations and the note families are derived from the rows; the
// drivers are attached as the rows name them in registry/registrations.cpp.
// The roads walk `case_rows()`, the build's rows unless a test stands its
// own in (`CaseRowsInUse`).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/ident/format_rows.hpp"
#include "tx/format/registry/format_codes.hpp"
#include "tx/network/enums.hpp"

namespace kelvane::tx::format {

using core::ident::DirectoryReplay;
using core::ident::DirectoryRule;
using core::ident::ExtensionRule;
using core::ident::FormatKind;
using core::ident::FormatRow;
using core::ident::IdentityRule;
using core::ident::InputChecks;
using core::ident::kCaseFormatCount;
using core::ident::kEmitTargetCount;
using core::ident::kFormatRows;
using core::ident::kNoTarget;
using core::ident::ReadShape;
using core::ident::RequestRoad;
using core::ident::SharedNotePolicy;
using core::ident::Sniffer;
using core::ident::TextRead;
using core::ident::Word;
using core::ident::WriterOptionsKind;
using core::ident::WriteShape;

// A format's driver (registry/format_driver.hpp), defined in the format's
// own folder.
struct FormatDriver;

namespace rows_detail {

inline constexpr const std::array<FormatRow, kCaseFormatCount>& kRows = kFormatRows;

// The recorded source format of a row.
constexpr network::SourceFormat source_format_of(const FormatRow& row) {
  return static_cast<network::SourceFormat>(row.source);
}

// ---- Derived tables and the checks of the fixed numberings and texts ----

constexpr std::size_t help_text_size() {
  std::size_t n = 0;
  std::size_t listed = 0;
  for (const FormatRow& r : kRows) {
    if (r.help_position == 255) continue;
    if (listed++) n += 2;
    n += r.token.size();
    for (const Word& a : r.listed) {
      if (!a.empty()) n += 1 + a.text.size();
    }
  }
  return n;
}

inline constexpr std::size_t kHelpSize = help_text_size();

constexpr std::array<char, kHelpSize> help_text() {
  std::array<char, kHelpSize> out{};
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out[at++] = c;
  };
  for (std::uint8_t position = 0; position < kCaseFormatCount; ++position) {
    for (const FormatRow& r : kRows) {
      if (r.help_position != position) continue;
      if (at) put(", ");
      put(r.token);
      for (const Word& a : r.listed) {
        if (a.empty()) continue;
        put("/");
        put(a.text);
      }
    }
  }
  return out;
}

inline constexpr std::array<char, kHelpSize> kHelpChars = help_text();

// The first row of each target owns the target's facts (label, extension,
// family, notes); later rows of the same target differ only in revision.
constexpr std::array<std::uint8_t, kEmitTargetCount> target_rows() {
  std::array<std::uint8_t, kEmitTargetCount> out{};
  for (auto& o : out) o = kNoCaseFormat;
  for (std::uint8_t i = 0; i < kCaseFormatCount; ++i) {
    const std::uint8_t t = kRows[i].target;
    if (t != kNoTarget && t < kEmitTargetCount && out[t] == kNoCaseFormat) out[t] = i;
  }
  return out;
}

inline constexpr std::array<std::uint8_t, kEmitTargetCount> kTargetRows = target_rows();

constexpr bool rows_are_consistent() {
  for (std::uint8_t i = 0; i < kCaseFormatCount; ++i) {
    const FormatRow& r = kRows[i];
    if (static_cast<std::uint8_t>(r.code) != i) return false;
    if (r.token.empty() || r.aliases[0].empty()) return false;
    if (network::enum_text(source_format_of(r)) != r.source_token) return false;
    if (r.target != kNoTarget) {
      if (r.target >= kEmitTargetCount) return false;
      const FormatRow& owner = kRows[kTargetRows[r.target]];
      // Rows sharing a target agree on everything a target carries.
      if (owner.label != r.label || owner.output_extension != r.output_extension ||
          owner.family != r.family || owner.write != r.write || owner.options != r.options ||
          owner.source_token != r.source_token)
        return false;
    }
    // A target and a recorded source belong to one format (its revisions aside).
    for (std::uint8_t j = 0; j < i; ++j) {
      const FormatRow& o = kRows[j];
      if (r.revision_of != kNoCaseFormat || o.revision_of != kNoCaseFormat) continue;
      if (r.source == o.source || (r.target != kNoTarget && r.target == o.target)) return false;
    }
    // Aliases are unique across rows.
    for (std::size_t a = 0; a < r.aliases.size(); ++a) {
      if (r.aliases[a].empty()) continue;
      for (std::uint8_t j = 0; j < kCaseFormatCount; ++j) {
        for (std::size_t b = 0; b < kRows[j].aliases.size(); ++b) {
          if ((i != j || a != b) && r.aliases[a].text == kRows[j].aliases[b].text) return false;
        }
      }
    }
  }
  for (std::uint8_t owner : kTargetRows) {
    if (owner == kNoCaseFormat) return false;  // every target has a format
  }
  return true;
}

static_assert(rows_are_consistent(), "format rows disagree with each other");

// The numberings that travel in bytes and in stored records: a format added
// takes the next numbers, and these formats keep theirs.
constexpr bool numberings_are_fixed() {
  constexpr std::array<std::uint8_t, 21> kCaseToTarget{
      6, 0, 1, 2, 2, 2, 3, 4, 5, 255, 7, 255, 255, 8, 9, 10, 11, 12, 13, 14, 255,
  };
  constexpr std::array<std::uint8_t, 21> kCaseToSource{
      0, 1, 2, 3, 3, 3, 4, 5, 6, 12, 7, 8, 11, 13, 14, 15, 16, 17, 18, 19, 20,
  };
  constexpr std::array<std::string_view, 21> kTokens{
      "matpower",   "powermodels-json", "egret-json", "psse",  "psse34", "psse35", "psse-rawx",
      "powerworld", "pandapower-json",  "pypsa-csv",  "pslf",  "pwb",    "gridfm", "goc3-json",
      "vexil-json", "opfdata-json",     "xiidm",      "jiidm", "cgmes",  "ucte",   "ieee-cdf",
  };
  for (std::size_t i = 0; i < kTokens.size(); ++i) {
    if (kRows[i].target != kCaseToTarget[i]) return false;
    if (static_cast<std::uint8_t>(source_format_of(kRows[i])) != kCaseToSource[i]) return false;
    if (kRows[i].token != kTokens[i]) return false;
  }
  return true;
}

static_assert(numberings_are_fixed(), "a format row changed a fixed numbering");

}  // namespace rows_detail

// The list of accepted names quoted by the refusal of an unknown case format.
inline constexpr std::string_view kAliasHelpText{rows_detail::kHelpChars.data(),
                                                 rows_detail::kHelpChars.size()};

// A format added to the help text is listed after these.
static_assert(kAliasHelpText.starts_with(
                  "matpower/m, powermodels-json/powermodels/pm, egret-json/egret, psse/raw, "
                  "psse34, psse35, psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, "
                  "pslf/epc, pypsa-csv/pypsa, pwb, goc3-json/goc3, vexil-json/vexil, "
                  "opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, cgmes, ucte/uct, "
                  "ieee-cdf/cdf"),
              "the alias help text changed");

namespace rows_detail {
// The rows stood in for the build's, or null.
inline std::atomic<const std::span<const FormatRow>*> rows_in_use{nullptr};
}  // namespace rows_detail

// The case rows the roads walk, by code: the build's (`kFormatRows`), or
// the rows a `CaseRowsInUse` stands in for them.
inline std::span<const FormatRow> case_rows() {
  const auto* rows = rows_detail::rows_in_use.load(std::memory_order_acquire);
  return rows ? *rows : std::span<const FormatRow>(kFormatRows);
}

// Stands rows in for the build's case rows while it lives, so that a format
// is added to the roads as its row adds it to the build (a test's format):
// the rows hold the build's rows first, then the rows added, each with the
// next code and, when it is written, the next emission target.
class CaseRowsInUse {
 public:
  explicit CaseRowsInUse(std::span<const FormatRow> rows)
      : rows_(rows), before_(rows_detail::rows_in_use.exchange(&rows_)) {}
  ~CaseRowsInUse() { rows_detail::rows_in_use.store(before_); }
  CaseRowsInUse(const CaseRowsInUse&) = delete;
  CaseRowsInUse& operator=(const CaseRowsInUse&) = delete;

 private:
  std::span<const FormatRow> rows_;
  const std::span<const FormatRow>* before_;
};

// The row of a case format.
constexpr const FormatRow& format_row(CaseFormatName code) {
  const auto i = static_cast<std::size_t>(code);
  if (std::is_constant_evaluated()) return kFormatRows[i];
  return case_rows()[i];
}

// The row that owns an emission target's facts.
constexpr const FormatRow& target_row(EmitTargetKind kind) {
  const auto t = static_cast<std::size_t>(kind);
  if (std::is_constant_evaluated()) return kFormatRows[rows_detail::kTargetRows[t]];
  const std::span<const FormatRow> rows = case_rows();
  if (t < kEmitTargetCount) return rows[rows_detail::kTargetRows[t]];
  for (const FormatRow& row : rows) {
    if (row.target == t) return row;
  }
  return rows.front();
}

constexpr EmitTargetKind target_kind(const FormatRow& row) {
  return static_cast<EmitTargetKind>(row.target);
}

// The source format a network read in the row's format records.
constexpr network::SourceFormat source_format(const FormatRow& row) {
  return rows_detail::source_format_of(row);
}

// Whether a network read from the source format is a case when it holds
// voltage levels and neither buses nor DC equipment.
constexpr bool voltage_levels_hold_a_case(network::SourceFormat format) {
  for (const FormatRow& row : kFormatRows) {
    if (row.voltage_levels_hold_a_case && source_format(row) == format) return true;
  }
  return false;
}

constexpr bool has_target(const FormatRow& row) {
  return row.target != kNoTarget;
}

// Whether the row's source is one case text (or its bytes) that its driver
// reads into a network, rather than raw bytes, a folder or a profile set.
constexpr bool reads_one_text(const FormatRow& row) {
  const bool text_shape = row.read == ReadShape::Target || row.read == ReadShape::CaseText ||
                          row.read == ReadShape::TextWithBytes;
  return text_shape && (row.text_read == TextRead::Text || row.text_read == TextRead::XmlBytes);
}

}  // namespace kelvane::tx::format
