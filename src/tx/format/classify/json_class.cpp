#include "tx/format/classify/json_class.hpp"

#include <array>
#include <initializer_list>
#include <cstddef>
#include <vector>

#include "core/json/brackets.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::tx::format::probe {
namespace {

namespace json = kelvane::core::json;

// ---------------------------------------------------------------------------
// Text scanning helpers

std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    core::text::Utf8Step step = core::text::decode_utf8(s, i);
    if (step.status != core::text::Utf8Step::Status::Valid ||
        !core::text::is_white_space(step.code_point)) {
      break;
    }
    i += step.length;
  }
  return i;
}

bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An IIDM document written as JSON begins with its "version" member:
// {"version" : "<digits>.<digits>...". Decided on the raw text, so a
// document is recognised from its first member alone.
bool looks_like_jiidm(std::string_view s) {
  std::size_t i = skip_white_space(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = skip_white_space(s, i + 1);
  constexpr std::string_view kKey = "\"version\"";
  if (s.substr(i, kKey.size()) != kKey) return false;
  i = skip_white_space(s, i + kKey.size());
  if (i >= s.size() || s[i] != ':') return false;
  i = skip_white_space(s, i + 1);
  if (i >= s.size() || s[i] != '"') return false;
  std::size_t start = i + 1;
  std::size_t close = s.find('"', start);
  if (close == std::string_view::npos) return false;
  std::string_view version = s.substr(start, close - start);
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return false;
  return all_ascii_digits(version.substr(0, dot)) && all_ascii_digits(version.substr(dot + 1));
}

// ---------------------------------------------------------------------------
// The probe

enum class FieldKind : std::uint8_t { Text, Presence, Nested };

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
};

// The recognised top-level keys in declaration order (the order of the array
// form).
constexpr std::array<FieldSpec, 27> kFields{{
    {"schema", FieldKind::Text},
    {"_class", FieldKind::Text},
    {"elements", FieldKind::Presence},
    {"system", FieldKind::Presence},
    {"network", FieldKind::Nested},
    {"time_series_input", FieldKind::Presence},
    {"time_series_output", FieldKind::Presence},
    {"reliability", FieldKind::Presence},
    {"format", FieldKind::Text},
    {"schema_version", FieldKind::Presence},
    {"grid", FieldKind::Nested},
    {"solution", FieldKind::Nested},
    {"metadata", FieldKind::Nested},
    {"baseMVA", FieldKind::Presence},
    {"branch", FieldKind::Presence},
    {"gen", FieldKind::Presence},
    {"gencost", FieldKind::Presence},
    {"data_model", FieldKind::Presence},
    {"line", FieldKind::Presence},
    {"linecode", FieldKind::Presence},
    {"transformer", FieldKind::Presence},
    {"voltage_source", FieldKind::Presence},
    {"bus", FieldKind::Presence},
    {"load", FieldKind::Presence},
    {"generator", FieldKind::Presence},
    {"shunt", FieldKind::Presence},
    {"switch", FieldKind::Presence},
}};

enum Field : std::size_t {
  kSchema,
  kClass,
  kElements,
  kSystem,
  kNetwork,
  kTsInput,
  kTsOutput,
  kReliability,
  kFormat,
  kSchemaVersion,
  kGrid,
  kSolution,
  kMetadata,
  kBaseMva,
  kBranch,
  kGen,
  kGencost,
  kDataModel,
  kLine,
  kLinecode,
  kTransformer,
  kVoltageSource,
  kBus,
  kLoad,
  kGenerator,
  kShunt,
  kSwitch,
};

// The members looked for inside each nested field's object value.
constexpr std::array<std::string_view, 4> kNetworkMembers{"caseid", "simple_dispatchable_device",
                                                          "ac_line", "two_winding_transformer"};
constexpr std::array<std::string_view, 3> kGridMembers{"nodes", "edges", "context"};
constexpr std::array<std::string_view, 2> kSolutionMembers{"nodes", "edges"};
constexpr std::array<std::string_view, 1> kMetadataMembers{"objective"};

struct Nested {
  bool is_object = false;
  std::array<bool, 4> members{};
};

struct JsonFormatProbe {
  std::array<bool, 27> present{};
  std::array<std::string, 27> text{};
  std::array<bool, 27> has_text{};
  std::array<Nested, 27> nested{};
  // Set when the quick pass passed over a member value of a nested field by
  // its brackets alone: the text may then hold there what the full pass
  // refuses (a number out of range, a lone surrogate, too deep a nesting).
  bool nested_unchecked = false;

  bool text_is(Field f, std::string_view v) const { return has_text[f] && text[f] == v; }
  bool all_members(Field f, std::size_t n) const {
    if (!nested[f].is_object) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!nested[f].members[i]) return false;
    }
    return true;
  }
};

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

std::size_t find_field(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].key == key) return i;
  }
  return kFields.size();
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

JsonClassification decide(const JsonFormatProbe& p) {
  using S = JsonClassStatus;
  if (p.text_is(kSchema, "kvn-ir")) return {S::ModuleDocument, 0};

  const bool pandapower = p.text_is(kClass, "pandapowerNet");
  const bool egret = p.present[kElements] && p.present[kSystem];
  const Nested& net = p.nested[kNetwork];
  const bool rawx = net.is_object && net.members[0];
  const bool goc3 =
      p.present[kTsOutput] || ((p.present[kTsInput] || p.present[kReliability]) && net.is_object &&
                               (net.members[1] || net.members[2] || net.members[3]));
  const bool vexil =
      p.text_is(kFormat, "vexil-json") && p.present[kSchemaVersion] && p.present[kNetwork];
  const bool opfdata =
      p.all_members(kGrid, 3) && p.all_members(kSolution, 2) && p.all_members(kMetadata, 1);
  const bool transmission = pandapower || egret || rawx || goc3 || vexil || opfdata ||
                            p.present[kBaseMva] || p.present[kBranch] || p.present[kGen] ||
                            p.present[kGencost];
  const bool pmd = p.present[kDataModel];
  const bool bmopf_elements = p.present[kLine] || p.present[kLinecode] || p.present[kTransformer] ||
                              p.present[kVoltageSource];
  const bool bmopf_base = p.present[kBus] || p.present[kLoad] || p.present[kGenerator] ||
                          p.present[kShunt] || p.present[kSwitch];

  if (pmd) return {transmission ? S::Ambiguous : S::KnownDistribution, kDistPmdJson};
  if (bmopf_elements) return {transmission ? S::Ambiguous : S::KnownDistribution, kDistBmopfJson};
  if (transmission) {
    CaseFormatName code = pandapower ? CaseFormatName::PandapowerJson
                          : egret    ? CaseFormatName::EgretJson
                          : rawx     ? CaseFormatName::PsseRawx
                          : goc3     ? CaseFormatName::Goc3Json
                          : vexil    ? CaseFormatName::VexilJson
                          : opfdata  ? CaseFormatName::OpfdataJson
                                     : CaseFormatName::PowerModelsJson;
    return {S::KnownTransmission, static_cast<std::uint8_t>(code)};
  }
  if (bmopf_base) return {S::KnownDistribution, kDistBmopfJson};
  return {S::Unrecognized, 0};
}

}  // namespace

JsonClassification classify_json_document(std::string_view text) {
  std::string_view rest = core::text::skip_all_feff(text);
  if (looks_like_jiidm(rest)) {
    return {JsonClassStatus::KnownTransmission, static_cast<std::uint8_t>(CaseFormatName::Jiidm)};
  }
  auto probe = json_probe_visitor(rest, false);
  if (!probe) return {JsonClassStatus::Unrecognized, 0};
  return decide(*probe);
}

JsonClassification classify_json_quick(std::string_view text) {
  std::string_view rest = core::text::skip_all_feff(text);
  if (looks_like_jiidm(rest)) {
    return {JsonClassStatus::KnownTransmission, static_cast<std::uint8_t>(CaseFormatName::Jiidm)};
  }
  if (auto probe = json_probe_visitor(rest, true)) {
    const JsonClassification c = decide(*probe);
    if (c.status == JsonClassStatus::KnownTransmission) {
      // The PowerModels reader passes over the nested fields too, so its
      // answer stands only where the pass checked them; the RAWX reader
      // parses the whole text as a value tree.
      if (c.code == static_cast<std::uint8_t>(CaseFormatName::PowerModelsJson) &&
          !probe->nested_unchecked)
        return c;
      if (c.code == static_cast<std::uint8_t>(CaseFormatName::PsseRawx)) return c;
    }
  }
  return classify_json_document(text);
}

static_assert(kFields.size() <= 32, "one bit per recognised key");

namespace {

constexpr std::uint32_t key_bits(std::initializer_list<Field> fields) {
  std::uint32_t out = 0;
  for (Field f : fields) out |= std::uint32_t{1} << f;
  return out;
}

}  // namespace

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

PowerModelsKeys::PowerModelsKeys()
    : TopKeys(
          key_bits({kBaseMva, kBranch, kGen, kGencost, kBus, kLoad, kGenerator, kShunt, kSwitch}),
          key_bits({kBaseMva, kBranch, kGen, kGencost}), false) {}

EgretKeys::EgretKeys()
    : TopKeys(key_bits({kElements, kSystem, kTsInput, kTsOutput, kReliability, kSchemaVersion,
                        kBaseMva, kBranch, kGen, kGencost, kBus, kLoad, kGenerator, kShunt,
                        kSwitch}),
              key_bits({kElements, kSystem}), true) {}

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
      if (c.code == kDistPmdJson || c.code == kDistBmopfJson) {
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

}  // namespace kelvane::tx::format::probe
