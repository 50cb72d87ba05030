#include "tx/format/classify/json_class.hpp"

#include <cstddef>
#include <vector>

#include "core/json/brackets.hpp"
#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/classify/json_probe.hpp"
#include "tx/format/registry/json_rows.hpp"

namespace kelvane::tx::format::classify {
namespace {

namespace json = kelvane::core::json;

// Reads one value whole, checking it as a value tree would (strings decoded
// and checked, numbers in range), with every array and object taking one
// unit of the reader's nesting allowance. Iterative: the machine stack does
// not grow with the depth of the value.
json::Status consume_value(json::Reader& rd) {
  struct Open {
    bool is_object;
    bool first;
  };
  std::vector<Open> stack;
  for (;;) {
    switch (rd.peek_kind()) {
      case json::Peek::Null:
        KELVANE_JSON_TRY(rd.read_null());
        break;
      case json::Peek::True:
      case json::Peek::False:
        KELVANE_JSON_TRY(rd.read_bool());
        break;
      case json::Peek::String:
        KELVANE_JSON_TRY(rd.read_str());
        break;
      case json::Peek::Number:
        KELVANE_JSON_TRY(rd.read_number());
        break;
      case json::Peek::Array:
        KELVANE_JSON_TRY(rd.begin_array());
        stack.push_back({false, true});
        break;
      case json::Peek::Object:
        KELVANE_JSON_TRY(rd.begin_object());
        stack.push_back({true, true});
        break;
      case json::Peek::End:
        return rd.fail_here(json::Syntax::EofValue);
      case json::Peek::Other:
        return rd.fail_here(json::Syntax::ExpectedValue);
    }
    // Find the next value to read, closing finished containers.
    bool more = false;
    while (!stack.empty() && !more) {
      Open& top = stack.back();
      if (top.is_object) {
        std::string_view key;
        auto r = rd.next_key(top.first, key);
        if (!r) return std::move(r).error();
        if (*r) {
          KELVANE_JSON_TRY(rd.expect_colon());
          more = true;
        } else {
          KELVANE_JSON_TRY(rd.end_object());
          stack.pop_back();
        }
      } else {
        auto r = rd.next_element(top.first);
        if (!r) return std::move(r).error();
        if (*r) {
          more = true;
        } else {
          KELVANE_JSON_TRY(rd.end_array());
          stack.pop_back();
        }
      }
    }
    if (!more) return {};
  }
}

json::Status skip_member(json::Reader& rd, bool quick);

// Reads a nested field whole and notes which of the wanted members its
// object holds; any other kind of value sets nothing. The quick pass passes
// over the member values as over presence-only values and notes that it did.
template <std::size_t N>
json::Status read_markers(json::Reader& rd, const std::array<std::string_view, N>& wanted,
                          Nested& out, bool quick, bool& unchecked) {
  const auto value = [&] {
    if (!quick) return consume_value(rd);
    unchecked = true;
    return skip_member(rd, true);
  };
  if (rd.peek_kind() != json::Peek::Object) return value();
  out.is_object = true;
  KELVANE_JSON_TRY(rd.begin_object());
  bool first = true;
  for (;;) {
    std::string_view key;
    auto r = rd.next_key(first, key);
    if (!r) return std::move(r).error();
    if (!*r) break;
    for (std::size_t i = 0; i < N; ++i) {
      if (key == wanted[i]) out.members[i] = true;
    }
    KELVANE_JSON_TRY(rd.expect_colon());
    KELVANE_JSON_TRY(value());
  }
  return rd.end_object();
}

// Skips a member value. The quick pass goes over arrays and objects by their
// brackets alone (see classify_json_quick).
json::Status skip_member(json::Reader& rd, bool quick) {
  if (quick) {
    const int c = rd.peek();
    if (c == '[' || c == '{') {
      // The pass goes on behind the value with a reader of the rest, which
      // keeps the nesting allowance (positions no longer matter here).
      const std::string_view text = rd.text();
      const std::size_t end = json::bracket_end(text, rd.offset());
      if (end == std::string_view::npos) return rd.fail_at(json::Syntax::EofValue, text.size());
      rd = json::Reader(text.substr(end), json::ReaderOptions{rd.allowance()});
      return {};
    }
  }
  return rd.skip_value();
}

json::Status read_field(json::Reader& rd, std::size_t index, JsonFormatProbe& p, bool quick) {
  p.present[index] = true;
  switch (kFields[index].kind) {
    case FieldKind::Presence:
      return skip_member(rd, quick);
    case FieldKind::Text:
      if (rd.peek_kind() == json::Peek::String) {
        auto s = rd.read_string();
        if (!s) return std::move(s).error();
        p.text[index] = std::move(*s);
        p.has_text[index] = true;
        return {};
      }
      return consume_value(rd);
    case FieldKind::Nested:
      switch (index) {
        case kNetwork:
          return read_markers(rd, kNetworkMembers, p.nested[index], quick, p.nested_unchecked);
        case kGrid:
          return read_markers(rd, kGridMembers, p.nested[index], quick, p.nested_unchecked);
        case kSolution:
          return read_markers(rd, kSolutionMembers, p.nested[index], quick, p.nested_unchecked);
        default:
          return read_markers(rd, kMetadataMembers, p.nested[index], quick, p.nested_unchecked);
      }
  }
  return {};
}

json::Result<JsonFormatProbe> json_probe_visitor(std::string_view text, bool quick) {
  json::Reader rd(text);
  JsonFormatProbe p;
  switch (rd.peek_kind()) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(rd.begin_object());
      bool first = true;
      for (;;) {
        std::string_view key;
        auto r = rd.next_key(first, key);
        if (!r) return std::move(r).error();
        if (!*r) break;
        std::size_t index = find_field(key);
        KELVANE_JSON_TRY(rd.expect_colon());
        if (index == kFields.size()) {
          KELVANE_JSON_TRY(skip_member(rd, quick));
          continue;
        }
        if (p.present[index])
          return rd.placed("duplicate field `" + std::string(kFields[index].key) + "`");
        KELVANE_JSON_TRY(read_field(rd, index, p, quick));
      }
      KELVANE_JSON_TRY(rd.end_object());
      break;
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(rd.begin_array());
      bool first = true;
      for (std::size_t index = 0;; ++index) {
        auto r = rd.next_element(first);
        if (!r) return std::move(r).error();
        if (!*r) break;
        if (index == kFields.size()) return rd.fail_here(json::Syntax::TrailingCharacters);
        KELVANE_JSON_TRY(read_field(rd, index, p, false));
      }
      KELVANE_JSON_TRY(rd.end_array());
      break;
    }
    case json::Peek::End:
      return rd.fail_here(json::Syntax::EofValue);
    default:
      return rd.placed("invalid type: expected a JSON object or array");
  }
  KELVANE_JSON_TRY(rd.expect_end());
  return p;
}

struct Decision {
  JsonClassification c;
  // The row that named the format of a KnownTransmission answer.
  const JsonRow* row = nullptr;
};

Decision decide(const JsonFormatProbe& p) {
  using S = JsonClassStatus;
  if (p.text_is(kSchema, "kvn-ir")) return {{S::ModuleDocument, 0}};

  const JsonRow* transmission = nullptr;
  for (const JsonRow& row : kJsonRows) {
    if (row.role == JsonRole::Transmission && row.identify(p)) {
      transmission = &row;
      break;
    }
  }
  for (const JsonRow& row : kJsonRows) {
    if (row.role == JsonRole::MarkedDistribution && row.identify(p)) {
      return {{transmission ? S::Ambiguous : S::KnownDistribution, row.code}};
    }
  }
  if (transmission) return {{S::KnownTransmission, transmission->code}, transmission};
  for (const JsonRow& row : kJsonRows) {
    if (row.role == JsonRole::BaseDistribution && row.identify(p)) {
      return {{S::KnownDistribution, row.code}};
    }
  }
  return {{S::Unrecognized, 0}};
}

// The answer of a row known from the start of the text, if any.
const JsonPrefixRow* prefix_row(std::string_view text) {
  for (const JsonPrefixRow& row : kJsonPrefixRows) {
    if (row.identify(text)) return &row;
  }
  return nullptr;
}

}  // namespace

JsonClassification classify_json_document(std::string_view text) {
  std::string_view rest = core::text::skip_all_feff(text);
  if (const JsonPrefixRow* row = prefix_row(rest)) {
    return {JsonClassStatus::KnownTransmission, row->code};
  }
  auto probe = json_probe_visitor(rest, false);
  if (!probe) return {JsonClassStatus::Unrecognized, 0};
  return decide(*probe).c;
}

JsonClassification classify_json_quick(std::string_view text) {
  std::string_view rest = core::text::skip_all_feff(text);
  if (const JsonPrefixRow* row = prefix_row(rest)) {
    return {JsonClassStatus::KnownTransmission, row->code};
  }
  if (auto probe = json_probe_visitor(rest, true)) {
    const Decision d = decide(*probe);
    if (d.row) {
      // A reader that passes over the nested fields too takes the quick
      // answer where the pass checked them; one that parses the whole text
      // as a value tree takes it as it is.
      if (d.row->quick == QuickAnswer::StandsWhereNestedChecked && !probe->nested_unchecked)
        return d.c;
      if (d.row->quick == QuickAnswer::Stands) return d.c;
    }
  }
  return classify_json_document(text);
}

bool TopKeys::admit(std::string_view key) {
  if (refused_) return false;
  const bool first = !any_;
  any_ = true;
  if (first && key == "version") return refuse();
  const std::size_t i = find_field(key);
  if (i == kFields.size()) return true;
  const std::uint32_t bit = std::uint32_t{1} << i;
  if (!(admitted_ & bit) || (present_ & bit)) return refuse();
  present_ |= bit;
  return true;
}

bool TopKeys::classifies() const {
  const std::uint32_t found = present_ & markers_;
  return !refused_ && (all_markers_ ? found == markers_ : found != 0);
}

JsonClassText classification_text(JsonClassification c) {
  switch (c.status) {
    case JsonClassStatus::ModuleDocument:
      return {"module", std::nullopt, std::nullopt};
    case JsonClassStatus::KnownTransmission:
      if (c.code < kCaseFormatCount) {
        return {"known", "transmission", case_format_token(static_cast<CaseFormatName>(c.code))};
      }
      break;
    case JsonClassStatus::KnownDistribution:
      if (is_distribution_json_code(c.code)) {
        return {"known", "distribution", distribution_token(c.code)};
      }
      break;
    case JsonClassStatus::Ambiguous:
      return {"ambiguous", std::nullopt, std::nullopt};
    case JsonClassStatus::Unrecognized:
      break;
  }
  return {"unknown", std::nullopt, std::nullopt};
}

}  // namespace kelvane::tx::format::classify
