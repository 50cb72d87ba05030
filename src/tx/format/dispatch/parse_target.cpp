#include "tx/format/dispatch/parse_target.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/ident/value_formats.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {
namespace {

namespace codes = core::diagnostic::codes;
using core::Error;
using Kind = ParseTarget::Kind;
using classify::JsonClassStatus;

ParseTarget target(Kind kind) {
  return ParseTarget{kind, std::nullopt, std::nullopt, {}};
}

// The parse road of a format's request road.
Kind road_kind(RequestRoad road) {
  switch (road) {
    case RequestRoad::Network:
      break;
    case RequestRoad::CaseText:
      return Kind::CaseText;
    case RequestRoad::Dataset:
      return Kind::Dataset;
    case RequestRoad::Challenge:
      return Kind::Challenge;
    case RequestRoad::Folder:
      return Kind::Folder;
    case RequestRoad::Archive:
      return Kind::Archive;
  }
  return Kind::Transmission;
}

// Whether a directory is the folder of the row's format, by the row's
// directory rule: its marker file, an entry ending with its entry suffix
// within its depth, or else its driver's identify of the whole source.
bool directory_is_of(const core::source::Source& source, const FormatRow& row) {
  if (!row.directory.marker.empty()) return static_cast<bool>(source.child_buffer(row.directory.marker));
  if (!row.directory.entry_suffix.empty()) {
    auto entries = source.list_entries();
    if (!entries) return false;
    for (const std::string& entry : *entries) {
      if (std::string_view(entry).ends_with(row.directory.entry_suffix) &&
          std::count(entry.begin(), entry.end(), '/') < row.directory.entry_depth) {
        return true;
      }
    }
    return false;
  }
  const FormatDriver* driver = format_drivers().of(row);
  return driver && driver->identify &&
         driver->identify(SourceView{source, std::nullopt}) != Identify::No;
}

// The road of a directory: the request road of the first format, by
// directory rank, whose folder it is.
ParseTarget resolve_directory(const core::source::Source& source) {
  for (std::uint8_t rank = 1; rank <= kCaseFormatCount; ++rank) {
    for (const FormatRow& row : case_rows()) {
      if (row.directory.rank == rank && directory_is_of(source, row)) {
        return target(road_kind(row.request_road));
      }
    }
  }
  return target(Kind::Transmission);
}

// The parse road of another value's format; by its file-name extension, a
// distribution case also names its format.
ParseTarget value_target(const core::ident::ValueFormatRow& row, bool by_extension) {
  using core::ident::ValueFamily;
  switch (row.kind) {
    case ValueFamily::Case:
      break;
    case ValueFamily::Distribution: {
      ParseTarget t = target(Kind::Distribution);
      if (by_extension) t.dist_index = row.index;
      return t;
    }
    case ValueFamily::Geographic:
    case ValueFamily::Display:
      return target(Kind::Geographic);
    case ValueFamily::AnalysisFile: {
      ParseTarget t = target(Kind::AnalysisFile);
      t.analysis = static_cast<AnalysisFileKind>(row.index);
      return t;
    }
  }
  return target(Kind::Transmission);
}

ParseTarget resolve_declared(std::string_view name) {
  if (const auto* row = core::ident::find_value_format(normalize_case_format_name(name))) {
    return value_target(*row, false);
  }
  if (const FormatRow* row = find_format_row(name)) {
    if (!row->request_road_by_token || core::text::ascii_ieq(name, row->token)) {
      return target(road_kind(row->request_road));
    }
  }
  return target(Kind::Transmission);
}

// Whether the text, one byte-order mark skipped, opens a JSON document with
// its first character after further U+FEFF and white space. Whether it is
// UTF-8 at all is left to the content classification that follows.
bool starts_like_json(std::string_view bytes) {
  std::string_view text = core::text::strip_one_bom(bytes);
  text = core::text::skip_all_feff(text);
  text = core::text::trim_start(text);
  return !text.empty() && (text.front() == '{' || text.front() == '[');
}

}  // namespace

core::Result<ParseTarget> classify_json_content(const core::source::Source& source,
                                                std::optional<bool> valid_utf8) {
  auto buffer = source.primary_buffer();
  if (!buffer) return std::move(buffer).error();
  std::string_view text = core::text::strip_one_bom((*buffer)->view());
  if (!valid_utf8) valid_utf8 = core::text::is_valid_utf8(text);
  if (!*valid_utf8) return target(Kind::Transmission);
  // The quick answer differs from the full one only as PowerModels JSON or
  // PSS/E RAWX for a text the full pass refuses; both are read on the
  // transmission road, whose failed read asks the full pass again.
  classify::JsonClassification c = classify::classify_json_quick(text);
  switch (c.status) {
    case JsonClassStatus::ModuleDocument:
      return Error::from_registry(
          codes::REQUEST_PARSE_KELVANE_IR,
          "Kelvane IR is not a grid exchange format; call deserialize(source)");
    case JsonClassStatus::KnownDistribution: {
      ParseTarget t = target(Kind::Distribution);
      t.dist_index = c.code;
      return t;
    }
    case JsonClassStatus::KnownTransmission:
      if (c.code < kCaseFormatCount) {
        const RequestRoad road = kFormatRows[c.code].request_road;
        if (road != RequestRoad::Network) {
          // The road's own reader may read the text as one network: it takes
          // the classification along instead of scanning the text again.
          ParseTarget t = target(road_kind(road));
          t.hint = c;
          return t;
        }
      }
      [[fallthrough]];
    case JsonClassStatus::Unrecognized:
    case JsonClassStatus::Ambiguous: {
      ParseTarget t = target(Kind::Transmission);
      t.hint = c;
      return t;
    }
  }
  return target(Kind::Transmission);
}

core::Result<ParseTarget> resolve_parse_target(const core::source::Source& source,
                                               bool defer_json_content) {
  if (const auto& declared = source.declared_format()) return resolve_declared(declared->view());
  if (source.is_directory()) return resolve_directory(source);

  auto ext = name_extension_lower(source.name());
  if (is_geo_sidecar_name(source.name())) return target(Kind::Geographic);
  if (ext) {
    const std::string& e = *ext;
    for (const FormatRow& row : case_rows()) {
      if (!row.extension_settles_road) continue;
      for (const ExtensionRule& rule : row.extensions) {
        if (!rule.extension.empty() && rule.extension == e) return target(Kind::Transmission);
      }
    }
    if (e == "json") {
      if (!defer_json_content) return classify_json_content(source);
      ParseTarget t = target(Kind::Transmission);
      t.content_pending = true;
      return t;
    }
    if (const auto* row = core::ident::value_format_by_extension(e))
      return value_target(*row, true);
  }
  auto buffer = source.primary_buffer();
  if (!buffer || !starts_like_json((*buffer)->view())) return target(Kind::Transmission);
  return classify_json_content(source);
}

}  // namespace kelvane::tx::format
