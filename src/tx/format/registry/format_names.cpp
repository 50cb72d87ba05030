#include "tx/format/registry/format_names.hpp"

#include <array>

#include "core/text/text.hpp"

namespace kelvane::tx::format {
namespace {

struct Alias {
  std::string_view normalized;
  std::uint8_t code;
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

const FormatRow* find_format_row(std::string_view name) {
  const std::string key = normalize_case_format_name(name);
  if (key.empty()) return nullptr;
  for (const FormatRow& row : kFormatRows) {
    for (const Word& alias : row.aliases) {
      if (!alias.empty() && alias.text == key) return &row;
    }
  }
  return nullptr;
}

std::optional<CaseFormatName> parse_format_name(std::string_view name) {
  const FormatRow* row = find_format_row(name);
  if (!row) return std::nullopt;
  return row->code;
}

std::string_view case_format_token(CaseFormatName code) {
  auto i = static_cast<std::size_t>(code);
  return i < kFormatRows.size() ? kFormatRows[i].token : std::string_view{};
}

std::optional<std::uint8_t> classify_distribution_name(std::string_view name) {
  return lookup(kDistAliases, normalize_case_format_name(name));
}

std::string_view distribution_token(std::uint8_t index) {
  return index < kDistTokens.size() ? kDistTokens[index] : std::string_view{};
}

namespace {

// The target of a row, as named by an output: none for a read-only name.
std::optional<EmitTarget> row_target(const FormatRow& row) {
  if (!has_target(row)) return std::nullopt;
  return EmitTarget{target_kind(row), row.psse_revision};
}

}  // namespace

std::optional<EmitTarget> EmitTarget::from_name(std::string_view name) {
  const FormatRow* row = find_format_row(name);
  if (!row) return std::nullopt;
  if (!row->read_only_name.empty() && core::text::ascii_ieq(name, row->read_only_name)) {
    return std::nullopt;
  }
  return row_target(*row);
}

std::string_view EmitTarget::extension() const {
  return row().replay_extension;
}

std::string_view EmitTarget::label() const {
  return row().label;
}

std::string_view EmitTarget::token() const {
  for (const FormatRow& r : kFormatRows) {
    if (r.target == static_cast<std::uint8_t>(kind) && r.psse_revision == psse_revision) {
      return r.token;
    }
  }
  return row().token;
}

WriterOptions EmitTarget::writer_options() const {
  switch (row().options) {
    case WriterOptionsKind::PsseRevision:
      return PsseWriterOptions{psse_revision};
    case WriterOptionsKind::None:
      break;
  }
  return std::monostate{};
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
  const FormatRow* row = find_format_row(name);
  return row ? row_target(*row) : std::nullopt;
}

std::string_view analysis_file_token(AnalysisFileKind kind) {
  switch (kind) {
    case AnalysisFileKind::ContingencyFile:
      return "psse-con";
    case AnalysisFileKind::SubsystemFile:
      return "psse-sub";
    case AnalysisFileKind::MonitoredFile:
      break;
  }
  return "psse-mon";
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
    const std::string_view token = analysis_file_token(*kind);
    return TargetFormatDescriptor{token.substr(token.size() - 3), token, false, true};
  }
  // A case format: its own descriptor, unless the name only reads.
  const FormatRow* row = find_format_row(name);
  if (row && has_target(*row)) {
    if (!EmitTarget::from_name(name)) return std::nullopt;
    return TargetFormatDescriptor{row->output_extension, row->token, row->is_directory,
                                  row->can_emit};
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
  if (row) {
    return TargetFormatDescriptor{row->output_extension, row->token, row->is_directory,
                                  row->can_emit};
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
