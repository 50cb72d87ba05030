#include "tx/format/egret/rows.hpp"

#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "core/json/mapping.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/dispatch/readers.hpp"

namespace kelvane::tx::format::egret {

using json::FieldKind;
using json::FieldSpec;
using json::Peek;
using json::Syntax;

namespace {

constexpr FieldKind A = FieldKind::Any;

constexpr FieldSpec kBus[] = {{"matpower_bustype", A},
                              {"vm", A},
                              {"va", A},
                              {"base_kv", A},
                              {"v_max", A},
                              {"v_min", A},
                              {"area", A},
                              {"zone", A},
                              {"name", A}};
constexpr FieldSpec kLoad[] = {{"bus", A}, {"p_load", A}, {"q_load", A}, {"in_service", A}};
constexpr FieldSpec kShunt[] = {
    {"bus", A}, {"gs", A}, {"bs", A}, {"in_service", A}, {"shunt_type", FieldKind::Presence}};
constexpr FieldSpec kBranch[] = {{"from_bus", A},
                                 {"to_bus", A},
                                 {"resistance", A},
                                 {"reactance", A},
                                 {"charging_susceptance", A},
                                 {"rating_long_term", A},
                                 {"rating_short_term", A},
                                 {"rating_emergency", A},
                                 {"branch_type", A},
                                 {"transformer_tap_ratio", A},
                                 {"transformer_phase_shift", A},
                                 {"in_service", A},
                                 {"angle_diff_min", A},
                                 {"angle_diff_max", A}};
constexpr FieldSpec kGen[] = {{"bus", A},        {"pg", A},           {"qg", A},
                              {"p_max", A},      {"p_min", A},        {"q_max", A},
                              {"q_min", A},      {"vg", A},           {"mbase", A},
                              {"in_service", A}, {"startup_cost", A}, {"shutdown_cost", A},
                              {"p_cost", A}};
constexpr FieldSpec kDcBranch[] = {
    {"from_bus", A}, {"to_bus", A},     {"in_service", A}, {"pf", A},    {"pt", A},
    {"qf", A},       {"qt", A},         {"vf", A},         {"vt", A},    {"pmin", A},
    {"pmax", A},     {"qminf", A},      {"qmaxf", A},      {"qmint", A}, {"qmaxt", A},
    {"loss0", A},    {"loss_factor", A}};

constexpr std::string_view kSystemKeys[] = {"baseMVA", "time_keys"};
constexpr std::string_view kDocumentKeys[] = {"model_name", "system", "elements"};

std::optional<json::Value> any_of(json::FieldValue&& f) {
  if (auto* v = std::get_if<json::Value>(&f)) return std::move(*v);
  return std::nullopt;
}

json::Result<std::optional<json::Value>> read_any_field(json::Reader& r) {
  auto f = json::read_field(r, FieldKind::Any);
  if (!f) return std::move(f).error();
  return any_of(std::move(*f));
}

std::optional<json::Value> optional_of(json::Value&& v) {
  if (v.is_null()) return std::nullopt;
  return std::move(v);
}

// A record of named parts read from the text: null (when `null_absent`)
// sets `absent`; an object matches its keys exactly, fails on a repeat before
// the value is read and skips other members; an array gives the parts by
// position, a surplus element being "trailing characters". With `check`,
// each key of an object is told to it first, and a key it refuses fails.
template <class Slot>
json::Status read_parts(json::Reader& r, std::span<const std::string_view> keys,
                        std::string_view expected, bool null_absent, bool& absent, Slot&& slot,
                        TopKeyCheck* check = nullptr) {
  switch (r.peek_kind()) {
    case Peek::Null:
      if (!null_absent) break;
      KELVANE_JSON_TRY(r.read_null());
      absent = true;
      return {};
    case Peek::Object: {
      KELVANE_JSON_TRY(r.begin_object());
      std::array<bool, kTableCount> seen{};
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = r.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        if (check && !check->admit(key)) return r.placed("top-level key refused");
        std::size_t idx = keys.size();
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (keys[i] == key) {
            idx = i;
            break;
          }
        }
        if (idx == keys.size()) {
          KELVANE_JSON_TRY(r.expect_colon());
          KELVANE_JSON_TRY(r.skip_value());
          continue;
        }
        if (seen[idx]) return r.placed(json::msg::duplicate_field(keys[idx]));
        seen[idx] = true;
        KELVANE_JSON_TRY(r.expect_colon());
        KELVANE_JSON_TRY(slot(r, idx));
      }
      return r.end_object();
    }
    case Peek::Array: {
      KELVANE_JSON_TRY(r.begin_array());
      bool first = true;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        KELVANE_JSON_TRY(slot(r, i));
      }
      return r.end_array();
    }
    case Peek::End:
      return r.fail_here(Syntax::EofValue);
    case Peek::Other:
      return r.fail_here(Syntax::ExpectedValue);
    default:
      break;
  }
  return json::refuse_next(r, expected);
}

json::Error invalid_type(const json::Value& v, std::string_view expected) {
  return json::Error(json::msg::invalid_type(json::Found::of(v), expected));
}

json::Error too_long(std::size_t n) {
  return json::Error(json::msg::invalid_length(n, json::msg::kFewerElements));
}

}  // namespace

const json::OpenRecordSpec& row_spec(TableKind kind) {
  using S = json::OpenRecordSpec;
  constexpr auto N = json::NullWord::Null;
  static const std::array<S, kTableCount> specs{S("struct BusRow", kBus, N),
                                                S("struct LoadRow", kLoad, N),
                                                S("struct ShuntRow", kShunt, N),
                                                S("struct BranchRow", kBranch, N),
                                                S("struct GenRow", kGen, N, S::Unlisted::Skip),
                                                S("struct DcBranchRow", kDcBranch, N)};
  return specs[static_cast<std::size_t>(kind)];
}

const json::FieldValue* field(const Row& row, std::size_t key) {
  if (key >= row.fields.size()) return nullptr;
  const json::FieldValue& f = row.fields[key];
  if (std::holds_alternative<std::monostate>(f)) return nullptr;
  if (const json::Value* v = std::get_if<json::Value>(&f); v && v->is_null()) return nullptr;
  return &f;
}

bool null_field(const Row& row, std::size_t key) {
  if (key >= row.fields.size()) return false;
  const json::Value* v = std::get_if<json::Value>(&row.fields[key]);
  return v && v->is_null();
}

std::optional<double> open_generator_limit(std::size_t gen_key) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (gen_key) {
    case gen_key::p_max:
    case gen_key::q_max:
      return kInf;
    case gen_key::p_min:
    case gen_key::q_min:
      return -kInf;
    default:
      return std::nullopt;
  }
}

json::Value field_value(const json::FieldValue& f) {
  return std::visit(
      [](const auto& v) -> json::Value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>)
          return json::Value(nullptr);
        else
          return json::Value(v);
      },
      f);
}

std::optional<TableKind> table_of_key(std::string_view key) {
  for (std::size_t i = 0; i < kTableCount; ++i) {
    if (kTableKeys[i] == key) return static_cast<TableKind>(i);
  }
  return std::nullopt;
}

// ---- One pass ----

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// A string at its opening quote `q` of printable ASCII without escapes: the
// byte behind its closing quote; nullptr for any other string.
const char* plain_string(const char* q, const char* end) {
  for (const char* p = q + 1; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < 0x20 || c == '\\' || c >= 0x7F) return nullptr;
  }
  return nullptr;
}

}  // namespace

json::Status read_slot(json::Reader& r, json::FieldValue& out) {
  const int c = r.peek();
  switch (c < 0 ? Peek::End
          : c == '-' || (c >= '0' && c <= '9') ? Peek::Number
          : c == '"'                           ? Peek::String
          : c == 't'                           ? Peek::True
          : c == 'f'                           ? Peek::False
          : c == 'n'                           ? Peek::Null
                                               : Peek::Other) {
    case Peek::Number: {
      // The common shapes straight from the bytes, the rest (and every
      // failure) by the reader.
      json::Number n;
      if (!r.quick_number(n)) {
        auto read = r.read_number();
        if (!read) return std::move(read).error();
        n = *read;
      }
      switch (n.kind) {
        case json::Number::Kind::U64:
          out.emplace<std::uint64_t>(n.u);
          break;
        case json::Number::Kind::NegI64:
          out.emplace<std::int64_t>(n.i);
          break;
        case json::Number::Kind::F64:
          out.emplace<double>(n.f);
          break;
      }
      return {};
    }
    case Peek::String: {
      // Printable ASCII without escapes is its own text.
      const std::string_view text = r.text();
      const char* const at = text.data() + r.offset();
      if (const char* e = plain_string(at, text.data() + text.size())) {
        out.emplace<std::string>(at + 1, e - 1);
        for (auto k = e - at; k > 0; --k) r.bump();
        return {};
      }
      auto t = r.read_str();
      if (!t) return std::move(t).error();
      out.emplace<std::string>(*t);
      return {};
    }
    case Peek::True:
    case Peek::False: {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      out.emplace<bool>(*b);
      return {};
    }
    case Peek::Null:
      KELVANE_JSON_TRY(r.read_null());
      out.emplace<json::Value>(nullptr);
      return {};
    default:
      return json::read_field_into(r, FieldKind::Any, out);
  }
}

namespace {

// One dictionary at its '{': listed keys into their fields, repeats refused
// before their value, other members kept or skipped by the record; `shape`
// carries the member starts of the table's previous dictionary.
json::Status read_row(json::Reader& r, const json::OpenRecordSpec& spec, Row& out,
                      RowShape& shape) {
  const auto fields = spec.fields();
  out.fields.clear();
  out.fields.resize(fields.size());
  std::array<bool, json::kMaxOpenFields> seen{};
  KELVANE_JSON_TRY(read_members(
      r, spec, shape, seen, [&](std::size_t idx) { return read_slot(r, out.fields[idx]); },
      [&](std::size_t idx, std::string_view key) {
        return json::read_open_member_at(r, spec, idx, key, out, seen);
      },
      [](std::size_t, const char*) -> const char* { return nullptr; }));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == FieldKind::Presence && !seen[i]) out.fields[i] = false;
  }
  return r.end_object();
}

// One generator dictionary; `shape` carries the member starts of the table's
// previous dictionary.
json::Status read_generator_at(json::Reader& r, Row& out, RowShape& shape) {
  const auto& spec = row_spec(TableKind::Generator);
  switch (r.peek_kind()) {
    case Peek::Object:
      return read_row(r, spec, out, shape);
    case Peek::Array: {
      out.fields.assign(spec.fields().size(), json::FieldValue());
      KELVANE_JSON_TRY(r.begin_array());
      bool first = true;
      for (std::size_t i = 0; i < out.fields.size(); ++i) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        KELVANE_JSON_TRY(read_slot(r, out.fields[i]));
      }
      return r.end_array();
    }
    case Peek::End:
      return r.fail_here(Syntax::EofValue);
    case Peek::Other:
      return r.fail_here(Syntax::ExpectedValue);
    default:
      return json::refuse_next(r, spec.name());
  }
}

}  // namespace

namespace {

// The members of a table object at its '{', in document order: one entry
// per member, its dictionary read by `row` behind the colon.
template <class ReadRow>
json::Status read_entries(json::Reader& r, Table& out, ReadRow&& row) {
  KELVANE_JSON_TRY(r.begin_object());
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    Entry e{std::string(key), {}};
    KELVANE_JSON_TRY(r.expect_colon());
    KELVANE_JSON_TRY(row(e.row));
    out.push_back(std::move(e));
  }
  return r.end_object();
}

}  // namespace

json::Result<Table> read_table_onepass(json::Reader& r, TableKind kind) {
  Table out;
  RowShape shape;
  if (kind == TableKind::Generator) {
    if (r.peek_kind() != Peek::Object) {
      if (r.peek_kind() == Peek::End) return r.fail_here(Syntax::EofValue);
      KELVANE_JSON_TRY(r.skip_value());
      return out;
    }
    KELVANE_JSON_TRY(
        read_entries(r, out, [&](Row& row) { return read_generator_at(r, row, shape); }));
    return out;
  }
  // An object gives one entry per member, each an object (else "invalid
  // type: <found>, expected struct <Row>"); an array or a scalar is read
  // completely and gives none.
  const json::OpenRecordSpec& spec = row_spec(kind);
  switch (r.peek_kind()) {
    case Peek::Object:
      KELVANE_JSON_TRY(read_entries(r, out, [&](Row& row) -> json::Status {
        if (r.peek() != '{') {
          if (r.peek() < 0) return r.fail_here(Syntax::EofValue);
          auto found = json::take_found(r);
          if (!found) return std::move(found).error();
          return r.placed(json::msg::invalid_type(*found, spec.name(), spec.null_word()));
        }
        return read_row(r, spec, row, shape);
      }));
      return out;
    default:
      KELVANE_JSON_TRY(json::skip_open_table(r));
      return out;
  }
}

json::Result<std::optional<SystemSection>> read_system_onepass(json::Reader& r,
                                                               bool refuse_time_keys) {
  SystemSection s;
  bool absent = false;
  KELVANE_JSON_TRY(read_parts(r, kSystemKeys, "struct SystemSection", true, absent,
                              [&](json::Reader& rr, std::size_t i) -> json::Status {
                                if (i == 1 && refuse_time_keys && rr.peek() != 'n')
                                  return json::Error(std::string());
                                auto v = read_any_field(rr);
                                if (!v) return std::move(v).error();
                                (i == 0 ? s.base_mva : s.time_keys) = std::move(*v);
                                return {};
                              }));
  if (absent) return std::optional<SystemSection>();
  return std::optional<SystemSection>(std::move(s));
}

json::Result<std::optional<Elements>> read_elements_onepass(json::Reader& r) {
  Elements e;
  bool absent = false;
  KELVANE_JSON_TRY(read_parts(r, kTableKeys, "struct Elements", true, absent,
                              [&](json::Reader& rr, std::size_t i) -> json::Status {
                                auto t = read_table_onepass(rr, static_cast<TableKind>(i));
                                if (!t) return std::move(t).error();
                                e.tables[i] = std::move(*t);
                                return {};
                              }));
  if (absent) return std::optional<Elements>();
  return std::optional<Elements>(std::move(e));
}

json::Result<Document> read_document_onepass(std::string_view text, TopKeyCheck* check) {
  json::Reader r(text);
  if (check && r.peek_kind() != Peek::Object) return r.placed("not a keyed document");
  Document d;
  bool absent = false;
  KELVANE_JSON_TRY(read_parts(r, kDocumentKeys, "struct Document", false, absent,
                              [&](json::Reader& rr, std::size_t i) -> json::Status {
                                if (i == 0) {
                                  auto v = read_any_field(rr);
                                  if (!v) return std::move(v).error();
                                  d.model_name = std::move(*v);
                                } else if (i == 1) {
                                  auto s = read_system_onepass(rr);
                                  if (!s) return std::move(s).error();
                                  d.system = std::move(*s);
                                } else {
                                  auto e = read_elements_onepass(rr);
                                  if (!e) return std::move(e).error();
                                  d.elements = std::move(*e);
                                }
                                return {};
                              },
                              check));
  KELVANE_JSON_TRY(r.expect_end());
  return d;
}

namespace {

// The end of a number without exponent at `q`, as skip_value() takes it;
// nullptr for any other text (skip_value() then decides).
const char* plain_number_end(const char* q, const char* const end) {
  using json::detail::is_digit;
  if (q == end) return nullptr;
  const char* s = q + (*q == '-');
  if (s == end) return nullptr;
  if (*s == '0') {
    ++s;
  } else if (is_digit(static_cast<unsigned char>(*s))) {
    do ++s;
    while (s != end && is_digit(static_cast<unsigned char>(*s)));
  } else {
    return nullptr;
  }
  if (s != end && *s == '.') {
    if (++s == end || !is_digit(static_cast<unsigned char>(*s))) return nullptr;
    do ++s;
    while (s != end && is_digit(static_cast<unsigned char>(*s)));
  }
  if (s != end && (*s == 'e' || *s == 'E' || is_digit(static_cast<unsigned char>(*s))))
    return nullptr;
  return s;
}

#if defined(__SSE2__)
// A later number of a list with the bytes in front of it, from the end of
// the value before: the separator, the number and the byte behind it, as
// the one before had them but for its digits. Lists mostly repeat one.
struct ListValueShape {
  NumberShape number;
  __m128i bytes{};       // the bytes of the last one, from its separator
  unsigned fixed = 0;    // the places that must hold those bytes again
  unsigned digits = 0;   // the places that must hold digits
  unsigned sep = 0;      // the separator's bytes
};

// The shape of the number of shape `n` read from `q` to `e` behind the
// separator at `p` (at least 16 bytes from `p` on); none when the number has
// no shape or the whole is longer than 16 bytes.
ListValueShape list_value_shape(const char* p, const char* q, const char* e,
                                const NumberShape& n) {
  ListValueShape t;
  const auto size = static_cast<unsigned>(e + 1 - p);  // with the byte behind
  if (n.whole == 0 || size > 16) return t;
  t.number = n;
  t.sep = static_cast<unsigned>(q - p);
  const unsigned from = t.sep + n.neg;  // the first digit
  t.digits = ((1u << n.end) - 1) << from;
  if (n.point) t.digits &= ~(1u << (from + n.whole));
  t.fixed = ((1u << size) - 1) & ~t.digits;
  t.bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return t;
}

// The number behind the separator at `p` when the separator, the number and
// the byte behind it have the shape `t`: where it ends, its value in `out`,
// as the separator's reading and short_number() give them. nullptr for any
// other text (and for no shape). At least 64 bytes must follow `p`.
// `kPoint` and `kFew` as for value_of_shape().
template <int kPoint = -1, int kFew = -1>
[[gnu::always_inline]] inline const char* list_value_shaped(const ListValueShape& t,
                                                            const char* p, double& out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, t.bytes)));
  const auto digit = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
  const NumberShape& n = t.number;
  const char* const s = p + t.sep + n.neg;
  if (t.digits == 0 || (same & t.fixed) != t.fixed || (digit & t.digits) != t.digits ||
      (n.whole > 1 && *s == '0') || !value_of_shape<kPoint, kFew>(n, digit_word(s), out))
    return nullptr;
  return s + n.end;
}

// Several later numbers of one shape `t` side by side in 32 bytes: as many
// as fit with the byte behind the last, the bytes checked at once. Lists
// whose numbers keep their width (written by one format) take most of their
// values this way.
struct ListGroupShape {
  __m128i lo{};         // the bytes of the group, as `t` repeated
  __m128i hi{};
  unsigned fixed = 0;   // the places that must hold those bytes again
  unsigned digits = 0;  // the places that must hold digits
  unsigned lead = 0;    // the places of a whole part's first digit that may not be '0'
  unsigned stride = 0;  // from a separator to the next
  unsigned count = 0;   // numbers in a group; 0: none
  // Numbers of at most four digits, at most eight to a group: the shuffles
  // that gather the digits of each into a four-byte lane of its own (from
  // the low and the high 16 bytes, for the first four numbers and the next
  // four), the highest first and leading zeros in front.
  bool gathered = false;
  __m128i gather[4]{};
};

// The group of the shape `t`; none when two numbers do not fit or the byte
// behind a number is not the separator's first (the last of a list).
ListGroupShape list_group_shape(const ListValueShape& t) {
  ListGroupShape g;
  const NumberShape& n = t.number;
  const unsigned stride = t.sep + n.neg + n.end;
  if (t.digits == 0 || t.sep == 0 || 2 * stride + 1 > 32) return g;
  alignas(16) unsigned char one[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(one), t.bytes);
  if (one[stride] != one[0]) return g;
  alignas(16) unsigned char bytes[32] = {};
  const unsigned count = (32 - 1) / stride;
  const unsigned own = (1u << stride) - 1;
  for (unsigned j = 0; j < count; ++j) {
    std::memcpy(bytes + j * stride, one, stride);
    g.fixed |= (t.fixed & own) << (j * stride);
    g.digits |= t.digits << (j * stride);
    if (n.whole > 1) g.lead |= 1u << (j * stride + t.sep + n.neg);
  }
  bytes[count * stride] = one[0];
  g.fixed |= 1u << (count * stride);
  g.lo = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  g.hi = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16));
  g.stride = stride;
  g.count = count;
  if (n.few && count <= 8) {
    alignas(16) unsigned char gather[4][16];
    std::memset(gather, 0x80, sizeof gather);  // a zero byte
    const unsigned digits = n.end - (n.point ? 1 : 0);
    for (unsigned j = 0; j < count; ++j) {
      for (unsigned k = 0; k < digits; ++k) {
        const unsigned from = j * stride + t.sep + n.neg + (n.point && k >= n.whole ? k + 1 : k);
        const unsigned to = (j % 4) * 4 + 4 - digits + k;
        gather[2 * (j / 4) + (from >= 16)][to] = static_cast<unsigned char>(from % 16);
      }
    }
    for (int v = 0; v < 4; ++v)
      g.gather[v] = _mm_load_si128(reinterpret_cast<const __m128i*>(gather[v]));
    g.gathered = true;
  }
  return g;
}

// Whether the 32 bytes `lo`, `hi` hold a group of the shape `g`.
[[gnu::always_inline]] inline bool group_matches(const ListGroupShape& g, __m128i lo, __m128i hi) {
  const auto mask = [](__m128i a, __m128i b) {
    return static_cast<unsigned>(_mm_movemask_epi8(a)) |
           static_cast<unsigned>(_mm_movemask_epi8(b)) << 16;
  };
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i dlo = _mm_sub_epi8(lo, zero);
  const __m128i dhi = _mm_sub_epi8(hi, zero);
  const unsigned same = mask(_mm_cmpeq_epi8(lo, g.lo), _mm_cmpeq_epi8(hi, g.hi));
  const unsigned digit = mask(_mm_cmpeq_epi8(_mm_min_epu8(dlo, nine), dlo),
                              _mm_cmpeq_epi8(_mm_min_epu8(dhi, nine), dhi));
  const unsigned zeros = mask(_mm_cmpeq_epi8(lo, zero), _mm_cmpeq_epi8(hi, zero));
  return (same & g.fixed) == g.fixed && (digit & g.digits) == g.digits && (zeros & g.lead) == 0;
}

// The values of the integers `v` (two lanes) of a shape with (`kPoint`)
// or without a point, as value_of_shape() gives them, stored at `out`.
template <int kPoint>
[[gnu::always_inline]] inline void store_pair(__m128i v, __m128d scale, __m128d sign,
                                              double* out) {
  __m128d d = _mm_cvtepi32_pd(v);
  if constexpr (kPoint != 0) d = _mm_div_pd(d, scale);
  _mm_storeu_pd(out, _mm_xor_pd(d, sign));
}

// The integers of the numbers `half` * 4 to 4 of a group of the gathered
// shape `g`, the group's bytes less '0' in `dlo`, `dhi`.
[[gnu::target("ssse3")]] [[gnu::always_inline]] inline __m128i gathered_value(
    const ListGroupShape& g, int half, __m128i dlo, __m128i dhi) {
  const __m128i digits = _mm_or_si128(_mm_shuffle_epi8(dlo, g.gather[2 * half]),
                                      _mm_shuffle_epi8(dhi, g.gather[2 * half + 1]));
  const __m128i tens = _mm_set1_epi16(0x010A);          // bytes 10, 1
  const __m128i hundreds = _mm_set1_epi32(0x00010064);  // words 100, 1
  return _mm_madd_epi16(_mm_maddubs_epi16(digits, tens), hundreds);
}

// Groups of the gathered shape `g` (of `t`) from the separator at `p` taken
// into `block` (of `size` values, `held` of them taken) and `out` when the
// block is full, as list_group_shaped() takes them: the end of the last
// group taken. The digits of a group are gathered and valued at once.
template <int kPoint>
[[gnu::target("ssse3")]] [[gnu::noinline]] const char* gathered_groups(
    const ListGroupShape& g, const ListValueShape& t, const char* p, const char* const end,
    double* block, std::size_t size, std::size_t& held, std::vector<double>* out) {
  const NumberShape& n = t.number;
  const __m128i zero = _mm_set1_epi8('0');
  const __m128d sign = _mm_set1_pd(n.neg ? -0.0 : 0.0);
  const __m128d scale = _mm_set1_pd(json::detail::kPow10[n.frac]);
  // The lanes of an integer "-0" (which short_number() leaves to the
  // reader): the first `count` of the eight.
  const unsigned used = g.count >= 8 ? 0xFFFFu : (1u << (2 * g.count)) - 1;
  while (end - p >= 64) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    if (!group_matches(g, lo, hi)) break;
    const __m128i dlo = _mm_sub_epi8(lo, zero);
    const __m128i dhi = _mm_sub_epi8(hi, zero);
    const __m128i first = gathered_value(g, 0, dlo, dhi);
    const __m128i second = g.count > 4 ? gathered_value(g, 1, dlo, dhi) : _mm_setzero_si128();
    if (kPoint == 0 && n.neg) {
      const auto nil = [](__m128i v) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128())));
      };
      if (((nil(first) & 0xFFu) | (nil(second) & 0xFFu) << 8) & used) break;
    }
    if (held + 16 > size) {
      out->insert(out->end(), block, block + held);
      held = 0;
    }
    double* const to = block + held;
    store_pair<kPoint>(first, scale, sign, to);
    store_pair<kPoint>(_mm_unpackhi_epi64(first, first), scale, sign, to + 2);
    if (g.count > 4) {
      store_pair<kPoint>(second, scale, sign, to + 4);
      if (g.count > 6) store_pair<kPoint>(_mm_unpackhi_epi64(second, second), scale, sign, to + 6);
    }
    held += g.count;
    p += g.count * g.stride;
  }
  return p;
}


// The numbers of the group `g` of shape `t` at the separator `p`, as
// list_value_shaped() would take them one by one, into `out`: the end of the
// last, or nullptr (nothing taken) for any other text. At least 64 bytes
// must follow `p`.
template <int kPoint, int kFew>
[[gnu::always_inline]] inline const char* list_group_shaped(const ListGroupShape& g,
                                                            const ListValueShape& t,
                                                            const char* p, double* out) {
  if (!group_matches(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))))
    return nullptr;
  const NumberShape& n = t.number;
  const char* s = p + t.sep + n.neg;
  // The digits of each as an integer, then the values two at a time (the
  // division is what a number costs most): as value_of_shape() gives them.
  alignas(16) std::int32_t digits[16];
  std::uint32_t any_zero = 0;
  for (unsigned j = 0; j < g.count; ++j, s += g.stride) {
    const auto v = static_cast<std::int32_t>(digits_of_shape<kFew>(n, digit_word(s)));
    digits[j] = v;
    any_zero |= v == 0;
  }
  digits[g.count] = 0;  // the pair of the last when the count is odd
  if (kPoint == 0 && n.neg && any_zero) return nullptr;  // an integer "-0"
  const __m128d sign = _mm_set1_pd(n.neg ? -0.0 : 0.0);
  const __m128d scale = _mm_set1_pd(json::detail::kPow10[n.frac]);
  for (unsigned j = 0; j < g.count; j += 2)
    store_pair<kPoint>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(digits + j)), scale, sign,
                       out + j);
  return s - g.stride + n.end;
}
#endif

// take_plain_values() for one kind of value: numbers read as the reader
// reads them when `out` takes them, only checked when they are skipped.
template <PlainKind kKind, bool kTake>
const char* plain_run(const char* p, const char* const end, std::vector<double>* out) {
  // The values taken go through a block of their own, appended to `out`
  // when full and at the end: a value then costs one store.
  constexpr std::size_t kBlock = kTake ? 256 : 1;
  double block[kBlock];
  std::size_t held = 0;
  const auto put = [&](double d) {
    if constexpr (kTake) {
      if (held == kBlock) [[unlikely]] {
        out->insert(out->end(), block, block + kBlock);
        held = 0;
      }
      block[held++] = d;
    }
  };
  const auto done = [&](const char* at) {
    if constexpr (kTake) out->insert(out->end(), block, block + held);
    return at;
  };
  NumberShape shape;
#if defined(__SSE2__)
  ListValueShape list_shape;
#endif
  for (;;) {
#if defined(__SSE2__)
    if constexpr (kKind == PlainKind::Number && kTake) {
      // A shape is at most 16 bytes: its number then has the 48 bytes
      // behind it that the road below asks for.
      double d;
      if (end - p >= 64) {
        if (const char* e = list_value_shaped(list_shape, p, d)) {
          // Lists mostly keep one shape: the values behind are checked
          // against a copy of it of their own, which stays in registers
          // (the road below may learn the shape again), by a loop made for
          // its kind of number.
          const ListValueShape same = list_shape;
          const auto run = [&]<int kPoint, int kFew>() {
            // A few one by one first: a short run does not pay for the
            // group's shape.
            int alone = 0;
            do {
              put(d);
              p = e;
              if (++alone == 4) break;
            } while (end - p >= 64 && (e = list_value_shaped<kPoint, kFew>(same, p, d)));
            if (alone < 4) return;
            if (const ListGroupShape group = list_group_shape(same); group.count != 0) {
              // Straight into the block, room for a whole group and one
              // more value (a group stores its values two at a time).
              static_assert(kBlock >= 32);
              if (kFew == 1 && group.gathered && core::text::cpu_has_ssse3())
                p = gathered_groups<kPoint>(group, same, p, end, block, kBlock, held, out);
              while (end - p >= 64) {
                if (held + 16 > kBlock) {
                  out->insert(out->end(), block, block + held);
                  held = 0;
                }
                if (!(e = list_group_shaped<kPoint, kFew>(group, same, p, block + held))) break;
                held += group.count;
                p = e;
              }
            }
            while (end - p >= 64 && (e = list_value_shaped<kPoint, kFew>(same, p, d))) {
              put(d);
              p = e;
            }
          };
          if (same.number.point)
            same.number.few ? run.template operator()<1, 1>() : run.template operator()<1, 0>();
          else
            same.number.few ? run.template operator()<0, 1>() : run.template operator()<0, 0>();
          continue;
        }
      }
    }
#endif
    const char* q = p;
    // The usual separator, a comma and a space, in one step.
    if (end - q >= 2 && q[0] == ',' && q[1] == ' ') {
      q += 2;
    } else {
      while (q != end && is_blank(*q)) ++q;
      if (q == end || *q != ',') break;
      ++q;
    }
    while (q != end && is_blank(*q)) ++q;
    double d = 0.0;
    const char* e = nullptr;
    if constexpr (kKind != PlainKind::Flag) {
      if constexpr (!kTake) {
        e = plain_number_end(q, end);
      } else if (end - q >= 48) {
        if (!(e = short_number_learning(shape, q, d))) {
          json::Number n;
          if ((e = json::detail::quick_number(q, n))) d = n.as_f64();
        }
#if defined(__SSE2__)
        else if constexpr (kKind == PlainKind::Number) {
          // `shape` is now the shape of the number read.
          if (end - p >= 64) list_shape = list_value_shape(p, q, e, shape);
        }
#endif
      }
    }
    if constexpr (kKind != PlainKind::Number) {
      if (!e) e = plain_flag(q, end, d);
    }
    if (!e) break;
    put(d);
    p = e;
  }
  return done(p);
}

}  // namespace

void take_plain_values(json::Reader& r, PlainKind kind, std::vector<double>* out) {
  const std::string_view text = r.text();
  const char* const end = text.data() + text.size();
  const char* const from = text.data() + r.offset();
  auto run = [&]<bool kTake>() {
    return kind == PlainKind::Number ? plain_run<PlainKind::Number, kTake>(from, end, out)
           : kind == PlainKind::Flag ? plain_run<PlainKind::Flag, kTake>(from, end, out)
                                     : plain_run<PlainKind::Either, kTake>(from, end, out);
  };
  const char* const p = out ? run.template operator()<true>() : run.template operator()<false>();
  if (p != from)
    r = json::Reader(std::string_view(p, static_cast<std::size_t>(end - p)),
                     json::ReaderOptions{.allowance = r.allowance()});
}

namespace {

// Skips the scalar or key at the reader (its first byte `c`) as skip_value()
// does; a plain string, number or flag is passed straight over.
bool skip_scalar(json::Reader& r, int c) {
  const std::string_view text = r.text();
  const char* const at = text.data() + r.offset();
  const char* const end = text.data() + text.size();
  const char* behind = nullptr;
  if (c == '"') {
    behind = plain_string(at, end);
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    json::Number n;
    if (end - at >= 48) behind = json::quick_number_at(at, n);
  } else {
    double flag;
    behind = plain_flag(at, end, flag);
  }
  if (!behind) return static_cast<bool>(r.skip_value());
  for (auto k = behind - at; k > 0; --k) r.bump();
  return true;
}

// Skips the value at the reader exactly as Reader::skip_value() does (the
// grammar only, no nesting allowance), walking objects and lists itself down
// to `levels` deep so that runs of plain values in lists are taken straight
// from the bytes; deeper values go to skip_value().
bool skip_through(json::Reader& r, int levels) {
  int c = r.peek();
  if (c != '{' && c != '[') return skip_scalar(r, c);
  if (levels == 0) return static_cast<bool>(r.skip_value());
  r.bump();
  if (c == '[') {
    if (r.peek() == ']') {
      r.bump();
      return true;
    }
    for (;;) {
      if (!skip_through(r, levels - 1)) return false;
      take_plain_values(r, PlainKind::Either, nullptr);
      c = r.peek();
      if (c == ']') {
        r.bump();
        return true;
      }
      if (c != ',') return false;
      r.bump();
      if (r.peek() == ']') return false;
    }
  }
  c = r.peek();
  if (c == '}') {
    r.bump();
    return true;
  }
  for (;;) {
    // A key is a string as skip_value() reads one.
    if (c != '"' || !skip_scalar(r, c) || !r.expect_colon() || !skip_through(r, levels - 1))
      return false;
    c = r.peek();
    if (c == '}') {
      r.bump();
      return true;
    }
    if (c != ',') return false;
    r.bump();
    c = r.peek();
  }
}

// The probe, skipping the members other than `system` by `skip`.
template <class Skip>
bool probe_system(std::string_view text, Skip&& skip) {
  json::Reader r(text);
  std::optional<ProbedSystem> system;
  auto read_probed = [&](json::Reader& rr) -> json::Status {
    if (rr.peek_kind() == Peek::Null) return rr.read_null();
    auto p = deserialize_probed_system(rr);
    if (!p) return std::move(p).error();
    system = std::move(*p);
    return {};
  };
  const int c = r.peek();
  if (c == '{') {
    bool seen = false;
    const bool read = each_member(r, [&](std::string_view key) {
      if (key != "system") return static_cast<bool>(skip(r));
      if (std::exchange(seen, true)) return false;
      return static_cast<bool>(read_probed(r));
    });
    if (!read) return false;
  } else if (c == '[') {
    if (!r.begin_array()) return false;
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return false;
    if (*more && !read_probed(r)) return false;
    if (!r.end_array()) return false;
  } else {
    return false;
  }
  if (!r.expect_end()) return false;
  return system && system->time_keys.has_value();
}

}  // namespace

bool read_system(std::string_view text) {
  // Tables, elements, their dictionaries and time-series lists are walked.
  return probe_system(text, [](json::Reader& r) { return skip_through(r, 5); });
}

bool read_system_by_skipping(std::string_view text) {
  return probe_system(text, [](json::Reader& r) { return static_cast<bool>(r.skip_value()); });
}

bool may_hold_time_keys(std::string_view text) {
  const auto after_blanks = [&](std::size_t i) {
    while (i < text.size() && core::text::is_json_ws(static_cast<unsigned char>(text[i]))) ++i;
    return i;
  };
  if (std::size_t i = after_blanks(0); i < text.size() && text[i] == '[') return true;
  // Both words hold a 'y', a letter rare in these documents: memchr finds
  // each one far faster than a search led by a byte as common as '"'.
  constexpr std::string_view kTimeKeys = "time_keys";
  constexpr std::string_view kSystem = "\"system\"";
  if (text.empty()) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* y = begin; (y = static_cast<const char*>(std::memchr(y, 'y', end - y))); ++y) {
    // In both words an 's' follows the 'y'; in the usual "_type" keys a 'p'.
    if (end - y < 2 || y[1] != 's') continue;
    const std::size_t at = static_cast<std::size_t>(y - begin);
    if (at >= 7 && text.substr(at - 7, kTimeKeys.size()) == kTimeKeys) return true;
    if (at >= 2 && text.substr(at - 2, kSystem.size()) == kSystem) {
      std::size_t i = after_blanks(at - 2 + kSystem.size());
      if (i >= text.size() || text[i] != ':') continue;
      i = after_blanks(i + 1);
      if (i < text.size() && text[i] == '[') return true;
    }
  }
  // An escape may spell either word: a text with one may hold time keys.
  // (Searched last: a series names its time keys near its start.)
  return text.find('\\') != std::string_view::npos && text.find("\\u") != std::string_view::npos;
}

bool has_time_keys(std::string_view text) {
  return may_hold_time_keys(text) && read_system(text);
}

// ---- Value trees ----

json::Status read_generator_from_value(json::Value&& v, Row& out) {
  const auto& spec = row_spec(TableKind::Generator);
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.size() > spec.fields().size()) return too_long(a.size());
    out.fields.assign(spec.fields().size(), json::FieldValue());
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].is_null())
        out.fields[i].emplace<json::Value>(nullptr);
      else
        out.fields[i] = json::field_from_value(std::move(a[i]), FieldKind::Any);
    }
    return {};
  }
  // Nulls are kept as the one-pass road keeps them (open records drop them).
  std::array<bool, json::kMaxOpenFields> nulls{};
  if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      const std::size_t idx = spec.find(m.key);
      if (idx != json::OpenRecordSpec::kNone) nulls[idx] = m.value.is_null();
    }
  }
  KELVANE_JSON_TRY(json::open_record_from_value(std::move(v), spec, out));
  for (std::size_t i = 0; i < out.fields.size(); ++i) {
    if (nulls[i]) out.fields[i].emplace<json::Value>(nullptr);
  }
  return {};
}

json::Result<Table> read_table_from_value(json::Value&& v, TableKind kind) {
  Table out;
  if (!v.is_object()) return out;
  auto& members = v.as_object();
  out.reserve(members.size());
  for (auto& m : members) {
    Entry e{std::move(m.key), {}};
    if (kind == TableKind::Generator) {
      KELVANE_JSON_TRY(read_generator_from_value(std::move(m.value), e.row));
    } else {
      KELVANE_JSON_TRY(json::open_record_from_value(std::move(m.value), row_spec(kind), e.row));
    }
    out.push_back(std::move(e));
  }
  return out;
}

json::Result<std::optional<SystemSection>> read_system_from_value(json::Value&& v) {
  SystemSection s;
  if (v.is_null()) return std::optional<SystemSection>();
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.size() > 2) return too_long(a.size());
    if (a.size() > 0) s.base_mva = optional_of(std::move(a[0]));
    if (a.size() > 1) s.time_keys = optional_of(std::move(a[1]));
  } else if (v.is_object()) {
    for (auto& m : v.as_object()) {
      if (m.key == kSystemKeys[0]) s.base_mva = optional_of(std::move(m.value));
      if (m.key == kSystemKeys[1]) s.time_keys = optional_of(std::move(m.value));
    }
  } else {
    return invalid_type(v, "struct SystemSection");
  }
  return std::optional<SystemSection>(std::move(s));
}

json::Result<std::optional<Elements>> read_elements_from_value(json::Value&& v) {
  Elements e;
  if (v.is_null()) return std::optional<Elements>();
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.size() > kTableCount) return too_long(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto t = read_table_from_value(std::move(a[i]), static_cast<TableKind>(i));
      if (!t) return std::move(t).error();
      e.tables[i] = std::move(*t);
    }
  } else if (v.is_object()) {
    for (auto& m : v.as_object()) {
      auto kind = table_of_key(m.key);
      if (!kind) continue;
      auto t = read_table_from_value(std::move(m.value), *kind);
      if (!t) return std::move(t).error();
      e[*kind] = std::move(*t);
    }
  } else {
    return invalid_type(v, "struct Elements");
  }
  return std::optional<Elements>(std::move(e));
}

json::Result<Document> read_document_from_value(json::Value&& v) {
  Document d;
  auto part = [&](std::size_t i, json::Value&& value) -> json::Status {
    if (i == 0) {
      d.model_name = optional_of(std::move(value));
    } else if (i == 1) {
      auto s = read_system_from_value(std::move(value));
      if (!s) return std::move(s).error();
      d.system = std::move(*s);
    } else {
      auto e = read_elements_from_value(std::move(value));
      if (!e) return std::move(e).error();
      d.elements = std::move(*e);
    }
    return {};
  };
  if (v.is_array()) {
    auto& a = v.as_array();
    if (a.size() > 3) return too_long(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) KELVANE_JSON_TRY(part(i, std::move(a[i])));
  } else if (v.is_object()) {
    // Members in key order: elements, model_name, system.
    for (auto& m : v.as_object()) {
      for (std::size_t i = 0; i < 3; ++i) {
        if (m.key == kDocumentKeys[i]) KELVANE_JSON_TRY(part(i, std::move(m.value)));
      }
    }
  } else {
    return invalid_type(v, "struct Document");
  }
  return d;
}

}  // namespace kelvane::tx::format::egret
