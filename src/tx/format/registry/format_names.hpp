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

namespace kelvane::tx::format {

// The 21 case formats, numbered as they travel in one byte. The numbering is
// shared with the JSON classification and the read dispatch.
enum class CaseFormatName : std::uint8_t {
  Matpower = 0,
  PowerModelsJson = 1,
  EgretJson = 2,
  Psse = 3,
  Psse34 = 4,
  Psse35 = 5,
  PsseRawx = 6,
  PowerWorld = 7,
  PandapowerJson = 8,
  PypsaCsv = 9,
  Pslf = 10,
  Pwb = 11,
  Gridfm = 12,
  Goc3Json = 13,
  VexilJson = 14,
  OpfdataJson = 15,
  Xiidm = 16,
  Jiidm = 17,
  Cgmes = 18,
  Ucte = 19,
  IeeeCdf = 20,
};

inline constexpr std::uint8_t kCaseFormatCount = 21;
// The one-byte value that stands for "no case format matched".
inline constexpr std::uint8_t kNoCaseFormat = 255;

// The list of accepted names quoted by the refusal of an unknown case format.
inline constexpr std::string_view kAliasHelpText =
    "matpower/m, powermodels-json/powermodels/pm, egret-json/egret, psse/raw, psse34, psse35, "
    "psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, pslf/epc, pypsa-csv/pypsa, "
    "pwb, goc3-json/goc3, vexil-json/vexil, opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, "
    "cgmes, ucte/uct, ieee-cdf/cdf";

// Lower-cases ASCII letters (other bytes unchanged), then removes every '-'
// and '_'. Blanks, dots and digits stay.
std::string normalize_case_format_name(std::string_view name);

// The case format selected by a name, after normalisation.
std::optional<CaseFormatName> parse_format_name(std::string_view name);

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

// The transmission emission targets, in their fixed order. The same values
// select the readers of the transmission read road.
enum class EmitTargetKind : std::uint8_t {
  PowerModelsJson = 0,
  EgretJson = 1,
  Psse = 2,
  PsseRawx = 3,
  PowerWorld = 4,
  PandapowerJson = 5,
  Matpower = 6,
  Pslf = 7,
  Goc3Json = 8,
  VexilJson = 9,
  OpfdataJson = 10,
  Xiidm = 11,
  Jiidm = 12,
  Cgmes = 13,
  Ucte = 14,
};

inline constexpr std::uint8_t kEmitTargetCount = 15;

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

  friend bool operator==(const EmitTarget&, const EmitTarget&) = default;
};

// The three PSS/E analysis files.
enum class AnalysisFileKind : std::uint8_t {
  ContingencyFile = 0,
  SubsystemFile = 1,
  MonitoredFile = 2,
};

// "geo", "geojson", "geolayer" after normalisation.
bool is_geo_format_name(std::string_view name);
// "pwd", "powerworldpwd", "powerworlddisplay" after normalisation.
bool is_pwd_format_name(std::string_view name);
std::optional<AnalysisFileKind> classify_analysis_file_name(std::string_view name);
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
