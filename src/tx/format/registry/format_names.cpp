#include "tx/format/registry/format_names.hpp"

#include <array>

#include "core/text/text.hpp"

namespace kelvane::tx::format {
namespace {

struct Alias {
  std::string_view normalized;
  std::uint8_t code;
};

// Normalised aliases of the case formats.
constexpr auto kCaseAliases = std::to_array<Alias>({
    {"m", 0},
    {"matpower", 0},
    {"pm", 1},
    {"powermodels", 1},
    {"powermodelsjson", 1},
    {"egret", 2},
    {"egretjson", 2},
    {"raw", 3},
    {"psse", 3},
    {"raw33", 3},
    {"psse33", 3},
    {"raw34", 4},
    {"psse34", 4},
    {"raw35", 5},
    {"psse35", 5},
    {"rawx", 6},
    {"psserawx", 6},
    {"aux", 7},
    {"powerworld", 7},
    {"pp", 8},
    {"pandapower", 8},
    {"pandapowerjson", 8},
    {"pypsa", 9},
    {"pypsacsv", 9},
    {"epc", 10},
    {"pslf", 10},
    {"pslfepc", 10},
    {"pwb", 11},
    {"gridfm", 12},
    {"c3", 13},
    {"go3", 13},
    {"goc3", 13},
    {"goc3json", 13},
    {"gochallenge3", 13},
    {"vexil", 14},
    {"vexiljson", 14},
    {"opfdata", 15},
    {"opfdatajson", 15},
    {"deepmindopfdata", 15},
    {"deepmindopfdatajson", 15},
    {"gridopt", 15},
    {"gridoptjson", 15},
    {"iidm", 16},
    {"xiidm", 16},
    {"jiidm", 17},
    {"cgmes", 18},
    {"uct", 19},
    {"ucte", 19},
    {"uctedef", 19},
    {"cdf", 20},
    {"ieeecdf", 20},
});

constexpr std::array<std::string_view, kCaseFormatCount> kCaseTokens{
    "matpower",   "powermodels-json", "egret-json", "psse",  "psse34", "psse35", "psse-rawx",
    "powerworld", "pandapower-json",  "pypsa-csv",  "pslf",  "pwb",    "gridfm", "goc3-json",
    "vexil-json", "opfdata-json",     "xiidm",      "jiidm", "cgmes",  "ucte",   "ieee-cdf",
};

constexpr auto kDistAliases = std::to_array<Alias>({
    {"dss", kDistDss},
    {"opendss", kDistDss},
    {"pmd", kDistPmdJson},
    {"pmdjson", kDistPmdJson},
    {"engineering", kDistPmdJson},
    {"bmopf", kDistBmopfJson},
    {"bmopfjson", kDistBmopfJson},
});

constexpr std::array<std::string_view, 3> kDistTokens{"dss", "pmd-json", "bmopf-json"};

constexpr auto kAnalysisAliases = std::to_array<Alias>({
    {"con", 0},
    {"pssecon", 0},
    {"contingency", 0},
    {"sub", 1},
    {"pssesub", 1},
    {"subsystem", 1},
    {"mon", 2},
    {"pssemon", 2},
    {"monitored", 2},
});

// Per emission target: token, default output extension (none for cgmes, a
// directory), label used in messages, and the extension of a replayed file.
struct TargetRow {
  std::string_view token;
  std::optional<std::string_view> output_extension;
  bool is_directory;
  bool can_emit;
  std::string_view label;
  std::string_view extension;
};

constexpr std::array<TargetRow, kEmitTargetCount> kTargets{{
    {"powermodels-json", "json", false, true, "PowerModels JSON", "json"},
    {"egret-json", "json", false, true, "egret JSON", "json"},
    {"psse", "raw", false, true, "PSS/E .raw", "raw"},
    {"psse-rawx", "rawx", false, true, "PSS/E RAWX 35", "rawx"},
    {"powerworld", "aux", false, true, "PowerWorld .aux", "aux"},
    {"pandapower-json", "json", false, true, "pandapower JSON", "json"},
    {"matpower", "m", false, true, "MATPOWER .m", "m"},
    {"pslf", "epc", false, true, "PSLF .epc", "epc"},
    {"goc3-json", "json", false, true, "GO Challenge 3 JSON", "json"},
    {"vexil-json", "json", false, true, "Vexil JSON", "json"},
    {"opfdata-json", "json", false, false, "DeepMind OPFData JSON", "json"},
    {"xiidm", "xiidm", false, true, "XIIDM 1.17 XML", "xiidm"},
    {"jiidm", "jiidm", false, true, "JIIDM 1.17 JSON", "jiidm"},
    {"cgmes", std::nullopt, true, true, "CGMES 3.0 profile set", "xml"},
    {"ucte", "uct", false, true, "UCTE-DEF .uct", "uct"},
}};

// Case-format code to emission target; 255 where the format has no target.
constexpr std::array<std::uint8_t, kCaseFormatCount> kCaseToTarget{
    6, 0, 1, 2, 2, 2, 3, 4, 5, 255, 7, 255, 255, 8, 9, 10, 11, 12, 13, 14, 255,
};

template <std::size_t N>
std::optional<std::uint8_t> lookup(const std::array<Alias, N>& table, std::string_view key) {
  if (key.empty()) return std::nullopt;
  for (const Alias& a : table) {
    if (a.normalized == key) return a.code;
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_case_format_name(std::string_view name) {
  return core::text::choice_word(name);
}

std::optional<CaseFormatName> parse_format_name(std::string_view name) {
  auto code = lookup(kCaseAliases, normalize_case_format_name(name));
  if (!code || *code >= kCaseFormatCount) return std::nullopt;
  return static_cast<CaseFormatName>(*code);
}

std::string_view case_format_token(CaseFormatName code) {
  auto i = static_cast<std::size_t>(code);
  return i < kCaseTokens.size() ? kCaseTokens[i] : std::string_view{};
}

std::optional<std::uint8_t> classify_distribution_name(std::string_view name) {
  return lookup(kDistAliases, normalize_case_format_name(name));
}

std::string_view distribution_token(std::uint8_t index) {
  return index < kDistTokens.size() ? kDistTokens[index] : std::string_view{};
}

std::optional<EmitTarget> EmitTarget::from_name(std::string_view name) {
  if (core::text::ascii_ieq(name, "rawx") || core::text::ascii_ieq(name, "iidm"))
    return std::nullopt;
  auto code = parse_format_name(name);
  if (!code) return std::nullopt;
  std::uint8_t t = kCaseToTarget[static_cast<std::size_t>(*code)];
  if (t == 255) return std::nullopt;
  EmitTarget target{static_cast<EmitTargetKind>(t), 0};
  if (target.kind == EmitTargetKind::Psse) {
    target.psse_revision = *code == CaseFormatName::Psse34   ? 34
                           : *code == CaseFormatName::Psse35 ? 35
                                                             : 33;
  }
  return target;
}

std::string_view EmitTarget::extension() const {
  return kTargets[static_cast<std::size_t>(kind)].extension;
}

std::string_view EmitTarget::label() const {
  return kTargets[static_cast<std::size_t>(kind)].label;
}

std::string_view EmitTarget::token() const {
  if (kind == EmitTargetKind::Psse) {
    if (psse_revision == 34) return "psse34";
    if (psse_revision == 35) return "psse35";
  }
  return kTargets[static_cast<std::size_t>(kind)].token;
}

bool is_geo_format_name(std::string_view name) {
  std::string n = normalize_case_format_name(name);
  return n == "geo" || n == "geojson" || n == "geolayer";
}

bool is_pwd_format_name(std::string_view name) {
  std::string n = normalize_case_format_name(name);
  return n == "pwd" || n == "powerworldpwd" || n == "powerworlddisplay";
}

std::optional<AnalysisFileKind> classify_analysis_file_name(std::string_view name) {
  auto code = lookup(kAnalysisAliases, normalize_case_format_name(name));
  if (!code) return std::nullopt;
  return static_cast<AnalysisFileKind>(*code);
}

bool is_pypsa_format_name(std::string_view name) {
  std::string n = normalize_case_format_name(name);
  return n == "pypsa" || n == "pypsacsv";
}

std::optional<EmitTarget> target_from_format_name(std::string_view name) {
  auto code = parse_format_name(name);
  if (code == CaseFormatName::PsseRawx) return EmitTarget{EmitTargetKind::PsseRawx, 0};
  if (code == CaseFormatName::Xiidm) return EmitTarget{EmitTargetKind::Xiidm, 0};
  return EmitTarget::from_name(name);
}

std::optional<TargetFormatDescriptor> target_format_descriptor(std::string_view name) {
  // Versioned BMOPF names are matched byte for byte.
  if (name == "bmopf-json@0.1.0") {
    return TargetFormatDescriptor{"json", "bmopf-json@0.1.0", false, true};
  }
  if (name == "bmopf-json@0.2.0") {
    return TargetFormatDescriptor{"json", "bmopf-json@0.2.0", false, true};
  }
  if (is_geo_format_name(name)) return TargetFormatDescriptor{"geo.json", "geo-json", false, true};
  if (is_pwd_format_name(name)) {
    return TargetFormatDescriptor{"pwd", "powerworld-pwd", false, false};
  }
  if (auto kind = classify_analysis_file_name(name)) {
    switch (*kind) {
      case AnalysisFileKind::ContingencyFile:
        return TargetFormatDescriptor{"con", "psse-con", false, true};
      case AnalysisFileKind::SubsystemFile:
        return TargetFormatDescriptor{"sub", "psse-sub", false, true};
      case AnalysisFileKind::MonitoredFile:
        return TargetFormatDescriptor{"mon", "psse-mon", false, true};
    }
  }
  if (auto target = EmitTarget::from_name(name)) {
    const TargetRow& row = kTargets[static_cast<std::size_t>(target->kind)];
    return TargetFormatDescriptor{row.output_extension, target->token(), row.is_directory,
                                  row.can_emit};
  }
  if (auto dist = classify_distribution_name(name)) {
    switch (*dist) {
      case kDistDss:
        return TargetFormatDescriptor{"dss", "dss", true, true};
      case kDistPmdJson:
        return TargetFormatDescriptor{"json", "pmd-json", false, true};
      default:
        return TargetFormatDescriptor{"json", "bmopf-json", false, true};
    }
  }
  if (auto code = parse_format_name(name)) {
    switch (*code) {
      case CaseFormatName::PypsaCsv:
        return TargetFormatDescriptor{std::nullopt, "pypsa-csv", true, true};
      case CaseFormatName::Pwb:
        return TargetFormatDescriptor{"pwb", "pwb", false, false};
      case CaseFormatName::Gridfm:
        return TargetFormatDescriptor{std::nullopt, "gridfm", true, true};
      case CaseFormatName::IeeeCdf:
        return TargetFormatDescriptor{"txt", "ieee-cdf", false, false};
      default:
        break;  // "rawx" and "iidm": a reader name, never an output
    }
  }
  return std::nullopt;
}

std::string unknown_format_message(std::string_view name) {
  std::string out;
  if (auto dist = classify_distribution_name(name)) {
    out += '`';
    out += distribution_token(*dist);
    out +=
        "` is a distribution format, and this parser reads only balanced transmission formats; "
        "parse it through the one module family (`kelvane::parse`, or `kelvane.parse` in the "
        "Python bindings), which routes distribution formats";
    return out;
  }
  out.append(name);
  out += "; accepted names: ";
  out += kAliasHelpText;
  return out;
}

}  // namespace kelvane::tx::format
