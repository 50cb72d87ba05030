// Format names: the case-format codes and their aliases, the emission
// targets, the distribution, geographic, display and analysis-file names,
// and the descriptor of every name that can be requested as an output.
//
// Every classifier here is a pure function of the name's bytes; the tables
// are closed and nothing is registered at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tx/format/registry/format_codes.hpp"
#include "tx/format/registry/format_rows.hpp"

namespace kelvane::tx::format {

// Lower-cases ASCII letters (other bytes unchanged), then removes every '-'
// and '_'. Blanks, dots and digits stay.
std::string normalize_case_format_name(std::string_view name);

// The case format selected by a name, after normalisation.
std::optional<CaseFormatName> parse_format_name(std::string_view name);
// The row of the case format a name selects, or none.
const FormatRow* find_format_row(std::string_view name);

// The canonical token of a case format ("matpower", "powermodels-json", ...).
std::string_view case_format_token(CaseFormatName code);

// Distribution formats as the transmission side numbers them:
// 0 "dss", 1 "pmd-json", 2 "bmopf-json".
inline constexpr std::uint8_t kDistDss = 0;
inline constexpr std::uint8_t kDistPmdJson = 1;
inline constexpr std::uint8_t kDistBmopfJson = 2;
std::optional<std::uint8_t> classify_distribution_name(std::string_view name);
// The token of a distribution index; an index above 2 gives an empty text.
std::string_view distribution_token(std::uint8_t index);

// The options of a PSS/E RAW writer: the revision written.
struct PsseWriterOptions {
  std::uint16_t revision = 33;
  friend bool operator==(const PsseWriterOptions&, const PsseWriterOptions&) = default;
};

// What a writer is told beyond the network, by format.
using WriterOptions = std::variant<std::monostate, PsseWriterOptions>;

// The revision the options name (0 when the format has none).
inline std::uint16_t writer_revision(const WriterOptions& options) {
  const auto* revised = std::get_if<PsseWriterOptions>(&options);
  return revised ? revised->revision : std::uint16_t{0};
}

// The refusal text of options the writer cannot honour ("unsupported
// revision <n>; ..."), or none.
std::optional<std::string> writer_options_refusal(const WriterOptions& options);

struct EmitTarget {
  EmitTargetKind kind = EmitTargetKind::PowerModelsJson;
  // The PSS/E RAW revision written (33, 34 or 35); 0 for every other target.
  std::uint16_t psse_revision = 0;

  // The target a name selects. The exact four-byte names "rawx" and "iidm"
  // (any letter case) select a reader but never a target.
  static std::optional<EmitTarget> from_name(std::string_view name);

  // The default file extension ("json", "raw", "m", ...).
  std::string_view extension() const;
  // The text that names the target in messages ("MATPOWER .m", ...).
  std::string_view label() const;
  // The target's canonical token ("psse34" for revision 34).
  std::string_view token() const;
  // The row that owns the target's facts.
  const FormatRow& row() const { return target_row(kind); }
  // The options the target's writer takes.
  WriterOptions writer_options() const;
  // Whether the target's format has revisions, and the revision written.
  bool has_revisions() const { return row().options == WriterOptionsKind::PsseRevision; }
  std::uint16_t revision() const { return psse_revision; }
  // Whether the target writes a revision its writer supports.
  bool writes_supported_revision() const {
    return has_revisions() && !writer_options_refusal(writer_options());
  }

  friend bool operator==(const EmitTarget&, const EmitTarget&) = default;
};

// The note of a write in an older revision of the target's format than the
// source's: its code and its text; none when the target is not older.
struct RevisionDowngrade {
  const core::diagnostic::DiagnosticInfo* code = nullptr;
  std::string text;
};
std::optional<RevisionDowngrade> revision_downgrade(EmitTarget target,
                                                   std::uint16_t source_revision);

// The three PSS/E analysis files.
enum class AnalysisFileKind : std::uint8_t {
  ContingencyFile = 0,
  SubsystemFile = 1,
  MonitoredFile = 2,
};

// "geo", "geojson", "geolayer" after normalisation.
bool is_geo_format_name(std::string_view name);
// "pwd", "powerworldpwd", "powerworlddisplay" after normalisation.
bool is_display_format_name(std::string_view name);
std::optional<AnalysisFileKind> classify_analysis_file_name(std::string_view name);
// The canonical token of an analysis file: "psse-con", "psse-sub", "psse-mon".
std::string_view analysis_file_token(AnalysisFileKind kind);
// "pypsa" or "pypsacsv" after normalisation.
bool is_pypsa_format_name(std::string_view name);

// The reading target of a declared name: like EmitTarget::from_name, except
// that every alias of psse-rawx and xiidm (the bare "rawx" and "iidm" too)
// selects its reader.
std::optional<EmitTarget> target_from_format_name(std::string_view name);

// What a requested output name resolves to. All texts are static.
struct TargetFormatDescriptor {
  std::optional<std::string_view> extension;
  std::string_view token;
  bool is_directory = false;
  bool can_emit = false;

  friend bool operator==(const TargetFormatDescriptor&, const TargetFormatDescriptor&) = default;
};

std::optional<TargetFormatDescriptor> target_format_descriptor(std::string_view name);

// The message of the refusal of a name that matches no case format (the
// text after "unknown or unsupported case format: ").
std::string unknown_format_message(std::string_view name);

}  // namespace kelvane::tx::format
