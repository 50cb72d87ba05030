#include "tx/format/dispatch/parse_target.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/ident/value_formats.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/dispatch/source_names.hpp"

namespace kelvane::tx::format {
namespace {

namespace codes = core::diagnostic::codes;
namespace json = core::json;
using core::Error;
using Kind = ParseTarget::Kind;
using probe::JsonClassStatus;

ParseTarget target(Kind kind) {
  return ParseTarget{kind, std::nullopt, std::nullopt, {}};
}

// A probe outcome: a document, valid JSON of another shape, or a JSON error.
enum class ProbeShape : std::uint8_t { Document, WrongShape };

json::Result<ProbeShape> probe_members(json::Reader& rd, Goc3DocumentProbe& p) {
  std::array<bool*, 4> fields{&p.network, &p.time_series_input, &p.reliability,
                              &p.time_series_output};
  constexpr std::array<std::string_view, 4> kNames{"network", "time_series_input", "reliability",
                                                   "time_series_output"};
  auto read_member = [&](std::size_t i) -> json::Status {
    *fields[i] = rd.peek_kind() != json::Peek::Null;
    return rd.skip_value();
  };
  switch (rd.peek_kind()) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(rd.begin_object());
      std::array<bool, 4> seen{};
      bool repeated = false;
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = rd.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto it = std::find(kNames.begin(), kNames.end(), key);
        KELVANE_JSON_TRY(rd.expect_colon());
        if (it == kNames.end()) {
          KELVANE_JSON_TRY(rd.skip_value());
          continue;
        }
        auto i = static_cast<std::size_t>(it - kNames.begin());
        if (seen[i]) repeated = true;
        seen[i] = true;
        KELVANE_JSON_TRY(read_member(i));
      }
      KELVANE_JSON_TRY(rd.end_object());
      return repeated ? ProbeShape::WrongShape : ProbeShape::Document;
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(rd.begin_array());
      bool first = true;
      std::size_t n = 0;
      for (;;) {
        auto more = rd.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        if (n < 4) {
          KELVANE_JSON_TRY(read_member(n));
        } else {
          KELVANE_JSON_TRY(rd.skip_value());
        }
        ++n;
      }
      KELVANE_JSON_TRY(rd.end_array());
      return n == 4 ? ProbeShape::Document : ProbeShape::WrongShape;
    }
    case json::Peek::End:
      return rd.fail_here(json::Syntax::EofValue);
    case json::Peek::Other:
      return rd.fail_here(json::Syntax::ExpectedValue);
    default:
      KELVANE_JSON_TRY(rd.skip_value());
      return ProbeShape::WrongShape;
  }
}

bool is_json_name(std::string_view path) {
  auto ext = name_extension(path);
  return ext && core::text::ascii_ieq(*ext, "json");
}

bool is_goc3_candidate(const core::source::Source& source, const std::string& entry) {
  if (!is_json_name(entry)) return false;
  auto buffer = source.child_buffer(entry);
  if (!buffer) return false;
  auto p = probe_goc3_document(**buffer);
  return p && (p->is_problem() || p->is_solution());
}

ParseTarget resolve_directory(const core::source::Source& source) {
  if (auto entries = source.list_entries()) {
    for (const std::string& entry : *entries) {
      if (is_goc3_candidate(source, entry)) return target(Kind::Goc3);
    }
  }
  if (source.child_buffer("network.csv")) return target(Kind::PyPsa);
  auto entries = source.list_entries();
  if (!entries) return target(Kind::Transmission);
  for (const std::string& entry : *entries) {
    if (std::string_view(entry).ends_with("bus_data.parquet") &&
        std::count(entry.begin(), entry.end(), '/') < 3) {
      return target(Kind::GridFm);
    }
  }
  return target(Kind::Transmission);
}

// The parse road of a format's request road.
Kind road_kind(RequestRoad road) {
  switch (road) {
    case RequestRoad::Network:
      break;
    case RequestRoad::CaseText:
      return Kind::CaseText;
    case RequestRoad::Dataset:
      return Kind::OpfData;
    case RequestRoad::Challenge:
      return Kind::Goc3;
    case RequestRoad::Folder:
      return Kind::PyPsa;
    case RequestRoad::Archive:
      return Kind::GridFm;
  }
  return Kind::Transmission;
}

// The parse road of another value's format; by its file-name extension, a
// distribution case also names its format.
ParseTarget value_target(const core::format::ValueFormatRow& row, bool by_extension) {
  using core::format::ValueFamily;
  switch (row.family) {
    case ValueFamily::Distribution: {
      ParseTarget t = target(Kind::Distribution);
      if (by_extension) t.dist_index = row.index;
      return t;
    }
    case ValueFamily::Geographic:
    case ValueFamily::Display:
      break;
    case ValueFamily::AnalysisFile: {
      ParseTarget t = target(Kind::AnalysisFile);
      t.analysis = static_cast<AnalysisFileKind>(row.index);
      return t;
    }
  }
  return target(Kind::Geographic);
}

ParseTarget resolve_declared(std::string_view name) {
  if (const auto* row = core::format::find_value_format(normalize_case_format_name(name))) {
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
  probe::JsonClassification c = probe::classify_json_quick(text);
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

core::Result<Goc3DocumentProbe> probe_goc3_document(const core::source::AcquiredBuffer& buffer) {
  std::string_view text = core::text::strip_one_bom(buffer.view());
  json::Reader rd(text);
  Goc3DocumentProbe p;
  auto shape = probe_members(rd, p);
  json::Status end = shape ? rd.expect_end() : json::Status{};
  if (!shape || !end) {
    const json::Error& e = shape ? end.error() : shape.error();
    return Error::from_registry(codes::PARSE_GOC3_MALFORMED, buffer.name() + ": " + e.display());
  }
  if (*shape == ProbeShape::WrongShape) return Goc3DocumentProbe{true, false, false, false, false};
  return p;
}

core::Result<ParseTarget> resolve_parse_target(const core::source::Source& source,
                                               bool defer_json_content) {
  if (const auto& declared = source.declared_format()) return resolve_declared(declared->view());
  if (source.is_directory()) return resolve_directory(source);

  auto ext = name_extension_lower(source.name());
  if (is_geo_sidecar_name(source.name())) return target(Kind::Geographic);
  if (ext) {
    const std::string& e = *ext;
    for (const FormatRow& row : kFormatRows) {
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
    if (const auto* row = core::format::value_format_by_extension(e)) return value_target(*row, true);
  }
  auto buffer = source.primary_buffer();
  if (!buffer || !starts_like_json((*buffer)->view())) return target(Kind::Transmission);
  return classify_json_content(source);
}

}  // namespace kelvane::tx::format
