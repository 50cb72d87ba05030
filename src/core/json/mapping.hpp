// Typed mapping of JSON values onto records, enumerations, lists, maps and
// primitive values, with the library's failure texts:
//   "invalid type: <found>, expected <expected>"
//   "invalid value: <found>, expected <expected>"
//   "invalid length <n>, expected <expected>"
//   "unknown variant `<token>`, expected <list>"
//   "unknown field `<key>`, expected <list>"
//   "missing field `<key>`"      "duplicate field `<key>`"
// Each format declares its records as data (a table of fields); the readers
// here do the rest.
//
// Found values: "null" (or "unit value" where a reader says so), "boolean
// `true`", "integer `-5`", "floating point `1.5`" (positional in [1e-5,
// 1e16), ".0" when whole, else exponent without "+"), "string " + the quoted
// text form, "sequence", "map".
//
// Positions (text road): a composed failure is placed where the reader stands
// when the innermost reader of a whole value hands it on: just behind a wrong
// value (before the bracket of an array or object that was not entered),
// behind the record's closing brace for "missing field", behind the repeated
// key and the whitespace after it for "duplicate field" and "unknown field",
// behind the closing bracket for "invalid length". Failures on value trees and
// buffered values carry no position.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kelvane::core::json {

// How a null is described.
enum class NullWord : std::uint8_t { Null, UnitValue };

// A found value, as far as the failure texts need it.
struct Found {
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Unsigned,
    Negative,
    Float,
    String,
    Sequence,
    Map,
    Other
  };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string text;  // String: the decoded text; Other: the whole description

  static Found null() { return {}; }
  static Found boolean(bool v);
  static Found number(const Number& n);
  static Found string(std::string_view s);
  static Found sequence();
  static Found map();
  static Found of(const Value& v);
  static Found of(const OrderedValue& v);
  // "character `c`", "Option value", "unit variant", ...
  static Found other(std::string_view description);

  std::string describe(NullWord null_word = NullWord::Null) const;
};

namespace msg {
std::string invalid_type(const Found& found, std::string_view expected,
                         NullWord null_word = NullWord::Null);
std::string invalid_value(const Found& found, std::string_view expected,
                          NullWord null_word = NullWord::Null);
std::string invalid_length(std::uint64_t n, std::string_view expected);
std::string unknown_variant(std::string_view token, std::span<const std::string_view> tokens);
std::string unknown_field(std::string_view key, std::span<const std::string_view> keys);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string alternatives(std::span<const std::string_view> items);

// Expectation texts.
std::string struct_named(std::string_view name);                       // struct X
std::string with_elements(std::string_view expecting, std::size_t n);  // ... with N elements
std::string struct_variant(std::string_view e, std::string_view v);    // struct variant E::V
std::string unit_variant(std::string_view e, std::string_view v);      // unit variant E::V
std::string internally_tagged(std::string_view e);                     // internally tagged enum E
std::string adjacently_tagged(std::string_view e);                     // adjacently tagged enum E
std::string elements_in_sequence(std::size_t n);                       // N elements in sequence
std::string elements_in_map(std::size_t n);                            // N elements in map
std::string sequence_at_most(std::uint64_t max, std::string_view label);
std::string text_at_most(std::string_view label,
                         std::uint64_t max);  // a <label> of at most N bytes
std::string object_at_most(std::uint64_t max, std::string_view label);
std::string array_of_length(std::size_t n);  // an array of length N
std::string variant_index(std::size_t n);    // variant index 0 <= i < N
// `"type" or "data"` and `"kind", "limits", or other ignored fields`.
std::string tag_or_content(std::string_view tag, std::string_view content);
std::string tag_content_or_ignored(std::string_view tag, std::string_view content);
// Refusals of bounded containers and texts.
std::string carries_more_than(std::uint64_t max, std::string_view label);
std::string label_exceeds(std::string_view label, std::uint64_t max);
std::string invalid_label_key(std::string_view label);

inline constexpr std::string_view kNullFloat =
    "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or \"NaN\"";
inline constexpr std::string_view kStoredFloatNetwork =
    "a number or one of \"Infinity\", \"-Infinity\", \"NaN\"";
inline constexpr std::string_view kStoredFloatCalculation =
    "a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\"";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kStringKey = "a string key";
inline constexpr std::string_view kAnyValue = "any valid JSON value";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kTuple2 = "a tuple of size 2";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
inline constexpr std::string_view kStringRetained = "a string retained up to 65536 bytes";
inline constexpr std::string_view kUntaggedVersion =
    "data did not match any variant of untagged enum StoredVersion";
}  // namespace msg

// ---------------------------------------------------------------------------
// Text road: value readers over the pull reader.

// Describes the next value for a failure text: scalars are read (a string
// decoded, a literal checked); an array or object takes a nesting unit (so it
// may fail with "recursion limit exceeded") and is not entered.
Result<Found> describe_next(Reader& r);
// A failure "invalid type: <found>, expected <expected>" for the next value,
// placed by the rule above.
Error refuse_next(Reader& r, std::string_view expected, NullWord null_word = NullWord::Null);

// Integers: only the two integer kinds within the width; floats (also 1.0,
// 1e3, -0) are "invalid type", integers outside the width "invalid value".
Result<std::uint64_t> read_uint(Reader& r, std::uint64_t max, std::string_view name);
Result<std::int64_t> read_sint(Reader& r, std::int64_t min, std::int64_t max,
                               std::string_view name);
Result<std::uint8_t> read_u8(Reader& r);
Result<std::uint32_t> read_u32(Reader& r);
Result<std::uint64_t> read_u64(Reader& r);
Result<std::uint64_t> read_usize(Reader& r);
Result<std::int32_t> read_i32(Reader& r);
Result<std::int64_t> read_i64(Reader& r);

// Stored floats: any number, or exactly the strings "NaN", "Infinity",
// "-Infinity". The two sets differ only in their failure texts.
enum class FloatSet : std::uint8_t { Network, Calculation };
Result<double> read_stored_f64(Reader& r, FloatSet set);
// Plain floats: any number; everything else is "invalid type ... f64".
Result<double> read_plain_f64(Reader& r);
Result<bool> read_bool_strict(Reader& r);
Result<std::string> read_text(Reader& r);
// A JSON value of any kind (a sorted tree) under the nesting allowance.
Result<Value> read_any(Reader& r);

// Optional: a leading "n" must be the literal null and gives none.
template <class F>
auto read_optional(Reader& r, F&& read)
    -> Result<std::optional<typename decltype(read(r))::value_type>>;

// Lists: arrays only ("a sequence"), in document order, no bound.
template <class F>
auto read_list(Reader& r, F&& element)
    -> Result<std::vector<typename decltype(element(r))::value_type>>;
// Bounded lists: "a sequence of at most N <label>"; the element after the
// N-th is read and then refused with "a stored record carries more than N
// <label>".
template <class F>
auto read_bounded_list(Reader& r, F&& element, std::uint64_t max, std::string_view label)
    -> Result<std::vector<typename decltype(element(r))::value_type>>;
// Bounded texts: "a <label> of at most N bytes"; "a stored <label> exceeds N
// bytes" past the bound (resolved UTF-8 bytes).
Result<std::string> read_bounded_text(Reader& r, std::uint64_t max, std::string_view label);

using StringMap = std::map<std::string, std::string, std::less<>>;
// A map of text to text ("a map"); a repeated key keeps its last value.
Result<StringMap> read_string_map(Reader& r);
// A map of text to any JSON value ("a map"); values keep their JSON shape.
Result<Object> read_extras(Reader& r);
// Bounded value maps (details, parameters, extensions).
Result<Object> read_value_map(Reader& r, std::uint64_t max, std::string_view label);
// Fixed arrays of floats: short -> "invalid length k, expected an array of
// length N", long -> "trailing characters".
Result<std::vector<double>> read_fixed_f64(Reader& r, std::size_t n, FloatSet set);
// Fixed arrays of any element: not an array -> "invalid type ... <expecting>"
// ("an array of length N", "a tuple of size 2"); short -> "invalid length k,
// expected <expecting>"; long -> "trailing characters".
template <class F>
auto read_fixed(Reader& r, std::size_t n, std::string_view expecting, F&& element)
    -> Result<std::vector<typename decltype(element(r))::value_type>>;
// The same from buffered content; long -> "invalid length M, expected N
// elements in sequence".
template <class F>
auto fixed_of(BufferedValue& v, std::size_t n, std::string_view expecting, F&& element)
    -> Result<std::vector<typename decltype(element(v))::value_type>>;

// Unit enumerations: a token string, or {"token": null}. Returns the index of
// the token, or none for null when `optional`.
Result<std::optional<std::size_t>> read_unit_enum(Reader& r,
                                                  std::span<const std::string_view> tokens,
                                                  bool optional = false);

// ---------------------------------------------------------------------------
// Records (text road).

enum class Presence : std::uint8_t {
  Required,   // must be present (in the positional form too)
  Optional,   // absent key -> none; the positional form still needs the element
  Defaulted,  // absent key or element -> the default
};

template <class R>
struct Field {
  std::string_view key;
  Presence presence = Presence::Required;
  Status (*read)(Reader&, R&) = nullptr;
  void (*set_default)(R&) = nullptr;  // optional; else the record keeps its initial value
  // The same field from buffered content (records read on the data-first road).
  Status (*read_buffered)(BufferedValue&, R&) = nullptr;
};

template <class R>
struct RecordSpec {
  // The expectation text: "struct X" or "struct variant E::V".
  std::string_view expecting;
  std::span<const Field<R>> fields;
  bool positional = true;       // an array of the fields in declaration order
  bool refuse_unknown = false;  // unknown keys fail with "unknown field"
};

template <class R>
Status read_record(Reader& r, const RecordSpec<R>& spec, R& out);

// Binds a member and a value reader into a field reader:
//   Field<Bus>{"vm", Presence::Required, &into<&Bus::vm, &read_plain_f64>}
template <class M>
struct member_of;
template <class R, class T>
struct member_of<T R::*> {
  using record = R;
};
template <auto Member, auto Read>
Status into(Reader& r, typename member_of<decltype(Member)>::record& rec) {
  auto v = Read(r);
  if (!v.ok()) return std::move(v).error();
  rec.*Member = std::move(*v);
  return {};
}

// ---------------------------------------------------------------------------
// Buffered road and value trees (no positions).

// Unit enumeration from buffered content: a token, a position (unsigned
// integer), or a map with one entry whose value is null or an empty map.
Result<std::size_t> unit_enum_of(const BufferedValue& v, std::span<const std::string_view> tokens);
// Unit enumeration on a value tree: a token or a map with one entry whose
// value is null.
Result<std::size_t> unit_enum_of_tree(const Value& v, std::span<const std::string_view> tokens);
// Variant identifier (tag) from buffered content: a text or a position.
Result<std::size_t> variant_identifier_of(const BufferedValue& v,
                                          std::span<const std::string_view> tokens);
// Stored and plain floats from buffered content.
Result<double> stored_f64_of(const BufferedValue& v, FloatSet set);
Result<double> plain_f64_of(const BufferedValue& v);
// Integers, booleans and texts from buffered content (the texts of the text
// road, without positions).
Result<std::uint64_t> uint_of(const BufferedValue& v, std::uint64_t max, std::string_view name);
Result<std::int64_t> sint_of(const BufferedValue& v, std::int64_t min, std::int64_t max,
                             std::string_view name);
Result<bool> bool_of(const BufferedValue& v);
Result<std::string> text_of(BufferedValue& v);
// Lists from buffered content ("a sequence"); at most 1 MiB worth of elements
// is reserved up front.
template <class F>
auto list_of(BufferedValue& v, F&& element)
    -> Result<std::vector<typename decltype(element(v))::value_type>>;
// Optional values from buffered content: null gives none.
template <class F>
auto optional_of(BufferedValue& v, F&& read)
    -> Result<std::optional<typename decltype(read(v))::value_type>>;

// Records from buffered content: an object (members in order, the same
// duplicate, unknown and missing rules) or an array of the fields; surplus
// elements fail with "invalid length M, expected N elements in sequence".
// Every field needs its `read_buffered` reader.
template <class R>
Status read_record(BufferedValue& v, const RecordSpec<R>& spec, R& out);

template <auto Member, auto Read>
Status into_buffered(BufferedValue& v, typename member_of<decltype(Member)>::record& rec) {
  auto r = Read(v);
  if (!r.ok()) return std::move(r).error();
  rec.*Member = std::move(*r);
  return {};
}

// ---------------------------------------------------------------------------
// Template definitions.

template <class F>
auto read_optional(Reader& r, F&& read)
    -> Result<std::optional<typename decltype(read(r))::value_type>> {
  using T = typename decltype(read(r))::value_type;
  int c = r.peek();
  if (c == 'n') {
    KELVANE_JSON_TRY(r.read_null());
    return std::optional<T>();
  }
  auto v = read(r);
  if (!v.ok()) return std::move(v).error();
  return std::optional<T>(std::move(*v));
}

template <class F>
auto read_bounded_list(Reader& r, F&& element, std::uint64_t max, std::string_view label)
    -> Result<std::vector<typename decltype(element(r))::value_type>> {
  using T = typename decltype(element(r))::value_type;
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '[') {
    return refuse_next(
        r, max == UINT64_MAX ? std::string(msg::kSequence) : msg::sequence_at_most(max, label));
  }
  KELVANE_JSON_TRY(r.begin_array());
  std::vector<T> out;
  bool first = true;
  for (;;) {
    if (first || !r.take_line_element()) {
      auto more = r.next_element(first);
      if (!more.ok()) return std::move(more).error();
      if (!*more) break;
    }
    auto v = element(r);
    if (!v.ok()) {
      r.leave();
      return std::move(v).error();
    }
    if (out.size() >= max) {
      r.leave();
      return r.placed(msg::carries_more_than(max, label));
    }
    out.push_back(std::move(*v));
  }
  KELVANE_JSON_TRY(r.end_array());
  return out;
}

template <class F>
auto read_list(Reader& r, F&& element)
    -> Result<std::vector<typename decltype(element(r))::value_type>> {
  return read_bounded_list(r, std::forward<F>(element), UINT64_MAX, {});
}

template <class F>
auto read_fixed(Reader& r, std::size_t n, std::string_view expecting, F&& element)
    -> Result<std::vector<typename decltype(element(r))::value_type>> {
  using T = typename decltype(element(r))::value_type;
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '[') return refuse_next(r, expecting);
  KELVANE_JSON_TRY(r.begin_array());
  std::vector<T> out;
  out.reserve(n);
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    auto more = r.next_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!*more) {
      Error e(msg::invalid_length(i, expecting));
      (void)r.end_array();
      r.place(e);
      return e;
    }
    auto v = element(r);
    if (!v.ok()) return std::move(v).error();
    out.push_back(std::move(*v));
  }
  KELVANE_JSON_TRY(r.end_array());
  return out;
}

template <class F>
auto fixed_of(BufferedValue& v, std::size_t n, std::string_view expecting, F&& element)
    -> Result<std::vector<typename decltype(element(v))::value_type>> {
  using T = typename decltype(element(v))::value_type;
  if (!v.is_array()) return Error(msg::invalid_type(Found::of(v), expecting));
  auto& a = v.as_array();
  if (a.size() < n) return Error(msg::invalid_length(a.size(), expecting));
  if (a.size() > n) return Error(msg::invalid_length(a.size(), msg::elements_in_sequence(n)));
  std::vector<T> out;
  out.reserve(n);
  for (auto& e : a) {
    auto x = element(e);
    if (!x.ok()) return std::move(x).error();
    out.push_back(std::move(*x));
  }
  return out;
}

template <class R>
Status read_record(Reader& r, const RecordSpec<R>& spec, R& out) {
  const std::size_t n = spec.fields.size();
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c == '[' && spec.positional) {
    KELVANE_JSON_TRY(r.begin_array());
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Field<R>& f = spec.fields[i];
      auto more = r.next_element(first);
      if (!more.ok()) {
        r.leave();
        return std::move(more).error();
      }
      if (*more) {
        Status s = f.read(r, out);
        if (!s.ok()) {
          r.leave();
          return s;
        }
        continue;
      }
      if (f.presence == Presence::Defaulted) {
        if (f.set_default) f.set_default(out);
        continue;
      }
      Error e(msg::invalid_length(i, msg::with_elements(spec.expecting, n)));
      (void)r.end_array();
      r.place(e);
      return e;
    }
    return r.end_array();
  }
  if (c != '{') return refuse_next(r, spec.expecting);
  KELVANE_JSON_TRY(r.begin_object());
  std::uint64_t seen_small = 0;
  std::vector<bool> seen_big;
  if (n > 64) seen_big.assign(n, false);
  auto seen = [&](std::size_t i) {
    return n > 64 ? bool(seen_big[i]) : ((seen_small >> i) & 1u) != 0;
  };
  auto mark = [&](std::size_t i) {
    if (n > 64)
      seen_big[i] = true;
    else
      seen_small |= std::uint64_t{1} << i;
  };
  bool first = true;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more.ok()) {
      r.leave();
      return std::move(more).error();
    }
    if (!*more) break;
    std::size_t idx = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (spec.fields[i].key.size() == key.size() && spec.fields[i].key == key) {
        idx = i;
        break;
      }
    }
    if (idx < n && seen(idx)) {
      r.peek();
      r.leave();
      return r.placed(msg::duplicate_field(spec.fields[idx].key));
    }
    if (idx == n && spec.refuse_unknown) {
      std::vector<std::string_view> keys;
      keys.reserve(n);
      for (auto& f : spec.fields) keys.push_back(f.key);
      std::string text = msg::unknown_field(key, keys);
      r.peek();
      r.leave();
      return r.placed(std::move(text));
    }
    Status colon = r.expect_colon();
    if (!colon.ok()) {
      r.leave();
      return colon;
    }
    Status s = idx < n ? spec.fields[idx].read(r, out) : r.skip_value();
    if (!s.ok()) {
      r.leave();
      return s;
    }
    if (idx < n) mark(idx);
  }
  KELVANE_JSON_TRY(r.end_object());
  for (std::size_t i = 0; i < n; ++i) {
    if (seen(i)) continue;
    const Field<R>& f = spec.fields[i];
    if (f.presence == Presence::Required) return r.placed(msg::missing_field(f.key));
    if (f.set_default) f.set_default(out);
  }
  return {};
}

template <class F>
auto list_of(BufferedValue& v, F&& element)
    -> Result<std::vector<typename decltype(element(v))::value_type>> {
  using T = typename decltype(element(v))::value_type;
  if (!v.is_array()) return Error(msg::invalid_type(Found::of(v), msg::kSequence));
  auto& a = v.as_array();
  std::vector<T> out;
  out.reserve(std::min<std::size_t>(a.size(), (std::size_t{1} << 20) / sizeof(T)));
  for (auto& e : a) {
    auto x = element(e);
    if (!x.ok()) return std::move(x).error();
    out.push_back(std::move(*x));
  }
  return out;
}

template <class F>
auto optional_of(BufferedValue& v, F&& read)
    -> Result<std::optional<typename decltype(read(v))::value_type>> {
  using T = typename decltype(read(v))::value_type;
  if (v.is_null()) return std::optional<T>();
  auto x = read(v);
  if (!x.ok()) return std::move(x).error();
  return std::optional<T>(std::move(*x));
}

template <class R>
Status read_record(BufferedValue& v, const RecordSpec<R>& spec, R& out) {
  const std::size_t n = spec.fields.size();
  if (v.is_array() && spec.positional) {
    auto& a = v.as_array();
    for (std::size_t i = 0; i < n; ++i) {
      const Field<R>& f = spec.fields[i];
      if (i < a.size()) {
        KELVANE_JSON_TRY(f.read_buffered(a[i], out));
        continue;
      }
      if (f.presence == Presence::Defaulted) {
        if (f.set_default) f.set_default(out);
        continue;
      }
      return Error(msg::invalid_length(i, msg::with_elements(spec.expecting, n)));
    }
    if (a.size() > n) return Error(msg::invalid_length(a.size(), msg::elements_in_sequence(n)));
    return {};
  }
  if (!v.is_object()) return Error(msg::invalid_type(Found::of(v), spec.expecting));
  std::vector<bool> seen(n, false);
  for (auto& m : v.as_object()) {
    std::size_t idx = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (spec.fields[i].key == m.key) {
        idx = i;
        break;
      }
    }
    if (idx == n) {
      if (!spec.refuse_unknown) continue;
      std::vector<std::string_view> keys;
      keys.reserve(n);
      for (auto& f : spec.fields) keys.push_back(f.key);
      return Error(msg::unknown_field(m.key, keys));
    }
    if (seen[idx]) return Error(msg::duplicate_field(spec.fields[idx].key));
    KELVANE_JSON_TRY(spec.fields[idx].read_buffered(m.value, out));
    seen[idx] = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    const Field<R>& f = spec.fields[i];
    if (f.presence == Presence::Required) return Error(msg::missing_field(f.key));
    if (f.set_default) f.set_default(out);
  }
  return {};
}

}  // namespace kelvane::core::json
