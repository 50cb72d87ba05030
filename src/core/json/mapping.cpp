/*
 * Reads JSON into typed C++ values and words the failure when the input does not fit. The readers
 * come in two sets: those over a Reader peek at the next character, consume the value and place
 * their errors in the text, while those over an already parsed value only inspect it and return
 * errors without a position. Both sets describe the offending value through Found and build their
 * messages with the msg functions, so the wording stays aligned between them. A change to a rule
 * in one set usually needs the same change in its counterpart.
 */
#include "core/json/mapping.hpp"

#include <cmath>
#include <limits>

#include "core/num/format.hpp"
#include "core/text/lists.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::json {

// ---------------------------------------------------------------------------
// Found values and message templates.

Found Found::boolean(bool v) {
  Found f;
  f.kind = Kind::Bool;
  f.b = v;
  return f;
}

// The number's kind decides which one of u, i and f is filled; the other two keep their defaults,
// so a reader of Found must look at kind first.
Found Found::number(const Number& n) {
  Found f;
  switch (n.kind) {
    case Number::Kind::U64:
      f.kind = Kind::Unsigned;
      f.u = n.u;
      break;
    case Number::Kind::NegI64:
      f.kind = Kind::Negative;
      f.i = n.i;
      break;
    case Number::Kind::F64:
      f.kind = Kind::Float;
      f.f = n.f;
      break;
  }
  return f;
}

// Copies the text, so the Found stays valid after the reader moves on from the view it was given.
Found Found::string(std::string_view s) {
  Found f;
  f.kind = Kind::String;
  f.text = std::string(s);
  return f;
}

Found Found::sequence() {
  Found f;
  f.kind = Kind::Sequence;
  return f;
}

Found Found::map() {
  Found f;
  f.kind = Kind::Map;
  return f;
}

// describe returns this text unchanged, without a kind word or quotes, so the caller supplies the
// complete phrase.
Found Found::other(std::string_view description) {
  Found f;
  f.kind = Kind::Other;
  f.text = std::string(description);
  return f;
}

namespace {
// One body for both tree types, which only need to share the kind() and as_...() accessors. Arrays
// and objects are reduced to their kind; their contents never reach a message.
template <class V>
Found found_of(const V& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return Found::null();
    case json::Kind::Bool:
      return Found::boolean(v.as_bool());
    case json::Kind::U64: {
      Number n;
      n.kind = Number::Kind::U64;
      n.u = v.as_u64();
      return Found::number(n);
    }
    // Signed integers and floats fill Found directly instead of passing through Number; the result
    // has the same shape as the one number() builds.
    case json::Kind::I64: {
      Found f;
      f.kind = Found::Kind::Negative;
      f.i = v.as_i64();
      return f;
    }
    case json::Kind::F64: {
      Found f;
      f.kind = Found::Kind::Float;
      f.f = v.as_f64();
      return f;
    }
    case json::Kind::String:
      return Found::string(v.as_string());
    case json::Kind::Array:
      return Found::sequence();
    case json::Kind::Object:
      return Found::map();
  }
  return Found::null();
}
}  // namespace

Found Found::of(const Value& v) {
  return found_of(v);
}
Found Found::of(const OrderedValue& v) {
  return found_of(v);
}

// null_word matters for Null alone. Unsigned and Negative print the same way from different
// fields, since one 64-bit type cannot hold both ranges.
std::string Found::describe(NullWord null_word) const {
  switch (kind) {
    case Kind::Null:
      return null_word == NullWord::UnitValue ? "unit value" : "null";
    case Kind::Bool:
      return b ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return "integer `" + std::to_string(u) + "`";
    case Kind::Negative:
      return "integer `" + std::to_string(i) + "`";
    case Kind::Float:
      return num::describe_float(f);
    case Kind::String:
      return "string " + text::quoted(text);
    case Kind::Sequence:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::Other:
      return text;
  }
  return "null";
}

namespace msg {

// By the convention of the readers below, this is for a value of the wrong kind, such as a string
// where an integer is expected. A value of the right kind but outside the accepted set goes to
// invalid_value.
std::string invalid_type(const Found& found, std::string_view expected, NullWord null_word) {
  std::string out = "invalid type: ";
  out += found.describe(null_word);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(const Found& found, std::string_view expected, NullWord null_word) {
  std::string out = "invalid value: ";
  out += found.describe(null_word);
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::uint64_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string alternatives(std::span<const std::string_view> items) {
  return text::backticked_alternatives(items);
}

// An empty list gets its own sentence because there would be nothing to name after "expected".
std::string unknown_variant(std::string_view token, std::span<const std::string_view> tokens) {
  if (tokens.empty()) return "unknown variant `" + std::string(token) + "`, there are no variants";
  return "unknown variant `" + std::string(token) + "`, expected " + alternatives(tokens);
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  if (keys.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + alternatives(keys);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string struct_named(std::string_view name) {
  return "struct " + std::string(name);
}

// Only a count of 1 takes the singular: "struct X with 1 element", but "struct X with 0 elements".
std::string with_elements(std::string_view expecting, std::size_t n) {
  return std::string(expecting) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

std::string struct_variant(std::string_view e, std::string_view v) {
  return "struct variant " + std::string(e) + "::" + std::string(v);
}
std::string unit_variant(std::string_view e, std::string_view v) {
  return "unit variant " + std::string(e) + "::" + std::string(v);
}
std::string internally_tagged(std::string_view e) {
  return "internally tagged enum " + std::string(e);
}
std::string adjacently_tagged(std::string_view e) {
  return "adjacently tagged enum " + std::string(e);
}
std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}
std::string elements_in_map(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in map" : " elements in map");
}
std::string sequence_at_most(std::uint64_t max, std::string_view label) {
  return "a sequence of at most " + std::to_string(max) + " " + std::string(label);
}
// The label comes first here and in label_exceeds, whereas the sequence, object and
// carries_more_than texts take the bound first. The parameter types differ, so swapped arguments
// do not compile.
std::string text_at_most(std::string_view label, std::uint64_t max) {
  return "a " + std::string(label) + " of at most " + std::to_string(max) + " bytes";
}
std::string object_at_most(std::uint64_t max, std::string_view label) {
  return "an object of at most " + std::to_string(max) + " " + std::string(label);
}
std::string array_of_length(std::size_t n) {
  return "an array of length " + std::to_string(n);
}
std::string variant_index(std::size_t n) {
  return "variant index 0 <= i < " + std::to_string(n);
}

namespace {
// Puts plain quotes around the text without escaping anything, so it suits fixed key names rather
// than arbitrary input.
std::string literal(std::string_view s) {
  std::string out;
  out += '"';
  out += s;
  out += '"';
  return out;
}
}  // namespace

std::string tag_or_content(std::string_view tag, std::string_view content) {
  return literal(tag) + " or " + literal(content);
}
std::string tag_content_or_ignored(std::string_view tag, std::string_view content) {
  return literal(tag) + ", " + literal(content) + ", or other ignored fields";
}
std::string carries_more_than(std::uint64_t max, std::string_view label) {
  return "a stored record carries more than " + std::to_string(max) + " " + std::string(label);
}
std::string label_exceeds(std::string_view label, std::uint64_t max) {
  return "a stored " + std::string(label) + " exceeds " + std::to_string(max) + " bytes";
}
std::string invalid_label_key(std::string_view label) {
  return "a stored record carries an invalid " + std::string(label) + " key";
}

}  // namespace msg

// ---------------------------------------------------------------------------
// Text road.

Result<Found> describe_next(Reader& r) {
  // The first character alone settles the kind of value. A malformed value makes its own reader
  // fail, and that syntax error is returned instead of a description.
  int c = r.peek();
  switch (c) {
    case -1:
      return r.fail_at(Syntax::EofValue, r.offset());
    case 'n':
      KELVANE_JSON_TRY(r.read_null());
      return Found::null();
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b.ok()) return std::move(b).error();
      return Found::boolean(*b);
    }
    case '"': {
      auto s = r.read_str();
      if (!s.ok()) return std::move(s).error();
      return Found::string(*s);
    }
    case '[':
    case '{':
      // Taking a nesting unit and giving it straight back only tests whether one more level is
      // allowed. The depth is unchanged afterwards.
      KELVANE_JSON_TRY(r.enter());
      r.leave();
      return c == '[' ? Found::sequence() : Found::map();
    default:
      // A minus sign or a digit is enough to choose the number reader, which then judges the rest
      // of the token.
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.read_number();
        if (!n.ok()) return std::move(n).error();
        return Found::number(*n);
      }
      return r.fail_here(Syntax::ExpectedValue);
  }
}

// Yields an error on both paths: the syntax or nesting failure if the value cannot be described,
// otherwise the type mismatch. Call it while the wrong value is still unread, because it consumes
// the next value to describe it.
Error refuse_next(Reader& r, std::string_view expected, NullWord null_word) {
  auto f = describe_next(r);
  if (!f.ok()) return std::move(f).error();
  return r.placed(msg::invalid_type(*f, expected, null_word));
}

// With max 255 and name u8, 255 is accepted, 300 and -5 are invalid values, and 1.5 is an invalid
// type.
Result<std::uint64_t> read_uint(Reader& r, std::uint64_t max, std::string_view name) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  // Anything that cannot start a number is refused before it is consumed. Once read_number has
  // run, the messages below must be built from n, as refuse_next would describe whatever follows
  // the number.
  if (c != '-' && (c < '0' || c > '9')) return refuse_next(r, name);
  auto n = r.read_number();
  if (!n.ok()) return std::move(n).error();
  switch (n->kind) {
    case Number::Kind::U64:
      if (n->u <= max) return n->u;
      // An integer above max shares the error of a negative one: right kind, wrong range.
      [[fallthrough]];
    case Number::Kind::NegI64:
      return r.placed(msg::invalid_value(Found::number(*n), name));
    case Number::Kind::F64:
      break;
  }
  return r.placed(msg::invalid_type(Found::number(*n), name));
}

// Needs min <= 0 <= max. Non-negative input is compared with max only and negative input with min
// only, so a positive min would not be enforced on non-negative numbers.
Result<std::int64_t> read_sint(Reader& r, std::int64_t min, std::int64_t max,
                               std::string_view name) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '-' && (c < '0' || c > '9')) return refuse_next(r, name);
  auto n = r.read_number();
  if (!n.ok()) return std::move(n).error();
  switch (n->kind) {
    case Number::Kind::U64:
      // The comparison is made unsigned so that input above INT64_MAX is not wrapped by a cast
      // first. A negative max would turn into a huge bound here.
      if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
      return r.placed(msg::invalid_value(Found::number(*n), name));
    case Number::Kind::NegI64:
      if (n->i >= min) return n->i;
      return r.placed(msg::invalid_value(Found::number(*n), name));
    case Number::Kind::F64:
      break;
  }
  return r.placed(msg::invalid_type(Found::number(*n), name));
}

Result<std::uint8_t> read_u8(Reader& r) {
  auto v = read_uint(r, 255, "u8");
  if (!v.ok()) return std::move(v).error();
  // The narrowing loses nothing, because read_uint has already refused values above 255; the
  // 32-bit readers below rely on their bounds in the same way.
  return static_cast<std::uint8_t>(*v);
}
Result<std::uint32_t> read_u32(Reader& r) {
  auto v = read_uint(r, 4294967295u, "u32");
  if (!v.ok()) return std::move(v).error();
  return static_cast<std::uint32_t>(*v);
}
Result<std::uint64_t> read_u64(Reader& r) {
  return read_uint(r, UINT64_MAX, "u64");
}
Result<std::uint64_t> read_usize(Reader& r) {
  // The bound follows the platform's size_t: with a 32-bit size_t, 4294967296 is an invalid value
  // here while read_u64 still takes it.
  return read_uint(r, SIZE_MAX, "usize");
}
Result<std::int32_t> read_i32(Reader& r) {
  auto v = read_sint(r, INT32_MIN, INT32_MAX, "i32");
  if (!v.ok()) return std::move(v).error();
  return static_cast<std::int32_t>(*v);
}
Result<std::int64_t> read_i64(Reader& r) {
  return read_sint(r, INT64_MIN, INT64_MAX, "i64");
}

namespace {
// The match is exact and case-sensitive, so "nan" and "+Infinity" give nullopt, and the caller
// chooses the message.
std::optional<double> special_float(std::string_view s) {
  if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (s == "Infinity") return std::numeric_limits<double>::infinity();
  if (s == "-Infinity") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}
}  // namespace

Result<double> read_stored_f64(Reader& r, FloatSet set) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = r.read_number();
    if (!n.ok()) return std::move(n).error();
    return n->as_f64();
  }
  if (c == '"') {
    auto s = r.read_str();
    if (!s.ok()) return std::move(s).error();
    // This tests whether a spelling matched, not the double itself, so NaN passes like the
    // infinities.
    if (auto v = special_float(*s)) return *v;
    if (set == FloatSet::Network)
      return r.placed(msg::invalid_value(Found::string(*s), msg::kStoredFloatNetwork));
    return r.placed("invalid stored float `" + std::string(*s) + "`");
  }
  // The literal is read in full before null is refused, so a misspelt one reports its syntax error
  // and the refusal is placed behind the whole word. Network has a dedicated sentence for null;
  // Calculation uses the ordinary type mismatch.
  if (c == 'n') {
    KELVANE_JSON_TRY(r.read_null());
    if (set == FloatSet::Network) return r.placed(std::string(msg::kNullFloat));
    return r.placed(msg::invalid_type(Found::null(), msg::kStoredFloatCalculation));
  }
  return refuse_next(r, set == FloatSet::Network ? msg::kF64 : msg::kStoredFloatCalculation);
}

// Unlike read_stored_f64, this refuses the strings for NaN and the infinities like any other
// string.
Result<double> read_plain_f64(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c == '-' || (c >= '0' && c <= '9')) {
    auto n = r.read_number();
    if (!n.ok()) return std::move(n).error();
    return n->as_f64();
  }
  return refuse_next(r, msg::kF64);
}

Result<bool> read_bool_strict(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  // Only the first letter is checked here; read_bool verifies the rest, so "tru" fails as a syntax
  // error and not as a type mismatch.
  if (c == 't' || c == 'f') return r.read_bool();
  return refuse_next(r, msg::kBoolean);
}

Result<std::string> read_text(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c == '"') return r.read_string();
  return refuse_next(r, msg::kString);
}

Result<Value> read_any(Reader& r) {
  return parse_value(r);
}

Result<std::string> read_bounded_text(Reader& r, std::uint64_t max, std::string_view label) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '"') return refuse_next(r, msg::text_at_most(label, max));
  auto s = r.read_str();
  if (!s.ok()) return std::move(s).error();
  // The length is that of the decoded text in bytes, and a text of exactly max bytes passes. The
  // string has been read to its end by now, so the error sits behind it.
  if (s->size() > max) return r.placed(msg::label_exceeds(label, max));
  return std::string(*s);
}

Result<StringMap> read_string_map(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '{') return refuse_next(r, msg::kMap);
  KELVANE_JSON_TRY(r.begin_object());
  StringMap out;
  bool first = true;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    // key is only a view handed out by the reader, so it is copied before the reader goes on to
    // the value.
    std::string k(key);
    KELVANE_JSON_TRY(r.expect_colon());
    auto v = read_text(r);
    if (!v.ok()) return std::move(v).error();
    // Assignment makes the last duplicate win: {"a":"x","a":"y"} yields a = y.
    out.insert_or_assign(std::move(k), std::move(*v));
  }
  KELVANE_JSON_TRY(r.end_object());
  return out;
}

Result<Object> read_extras(Reader& r) {
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '{') return refuse_next(r, msg::kMap);
  auto v = parse_value(r);
  if (!v.ok()) return std::move(v).error();
  // The check for an opening brace above guarantees that a successful parse is an object, which
  // as_object relies on. The members are moved out rather than copied.
  return std::move(v->as_object());
}

// Each key is checked for length, then content, then count, before its colon and value are read.
// The first rule broken picks the message, and a refused entry's value is never parsed.
Result<Object> read_value_map(Reader& r, std::uint64_t max, std::string_view label) {
  // Counted in bytes and inclusive: a key of 65536 bytes passes, one of 65537 fails.
  constexpr std::uint64_t kKeyLimit = 65536;
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c != '{') return refuse_next(r, msg::object_at_most(max, label));
  KELVANE_JSON_TRY(r.begin_object());
  Object out;
  bool first = true;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more.ok()) return std::move(more).error();
    if (!*more) break;
    if (key.size() > kKeyLimit) return r.placed(msg::label_exceeds(label, kKeyLimit));
    if (key.empty() || key.find('\0') != std::string_view::npos)
      return r.placed(msg::invalid_label_key(label));
    // The count is checked before insertion and without looking the key up. With max 2, the third
    // key of {"a":1,"b":2,"a":3} is refused although it would only replace a value; below the
    // bound a repeated key replaces the earlier one. A max of 0 admits only the empty object.
    if (out.size() >= max) return r.placed(msg::carries_more_than(max, label));
    std::string k(key);
    KELVANE_JSON_TRY(r.expect_colon());
    auto v = parse_value(r);
    if (!v.ok()) return std::move(v).error();
    out.insert_or_assign(std::move(k), std::move(*v));
  }
  KELVANE_JSON_TRY(r.end_object());
  return out;
}

// n serves both as the required element count and in the expectation text, so the message cannot
// disagree with the check. The lambda adapts read_stored_f64 to the one-argument element reader
// that read_fixed calls.
Result<std::vector<double>> read_fixed_f64(Reader& r, std::size_t n, FloatSet set) {
  return read_fixed(r, n, msg::array_of_length(n),
                    [set](Reader& x) { return read_stored_f64(x, set); });
}

Result<std::optional<std::size_t>> read_unit_enum(Reader& r,
                                                  std::span<const std::string_view> tokens,
                                                  bool optional) {
  // Returns the position in tokens, which callers map to their enumerators, so the order of that
  // list is part of the contract. On a repeated token the first position wins.
  auto match = [&](std::string_view token) -> Result<std::size_t> {
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i] == token) return i;
    return r.placed(msg::unknown_variant(token, tokens));
  };
  int c = r.peek();
  if (c == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (c == '"') {
    auto s = r.read_str();
    if (!s.ok()) return std::move(s).error();
    auto i = match(*s);
    if (!i.ok()) return std::move(i).error();
    return std::optional<std::size_t>(*i);
  }
  // Without optional, a null drops to the check below and fails as a syntax error, not as an
  // invalid type.
  if (c == 'n' && optional) {
    KELVANE_JSON_TRY(r.read_null());
    return std::optional<std::size_t>();
  }
  if (c != '{') return r.fail_here(Syntax::ExpectedValue);
  KELVANE_JSON_TRY(r.begin_object());
  // The single entry is walked by hand instead of through next_key, because exactly one key is
  // allowed and an empty object must fail with ExpectedValue.
  int k = r.peek();
  if (k == '}') return r.fail_here(Syntax::ExpectedValue);
  if (k == -1) return r.fail_at(Syntax::EofValue, r.offset());
  if (k != '"') return r.fail_here(Syntax::KeyMustBeString);
  auto s = r.read_str();
  if (!s.ok()) return std::move(s).error();
  // The token is checked before its value is read, so {"x":1} with an unknown x reports the
  // variant and not the 1.
  auto i = match(*s);
  if (!i.ok()) return std::move(i).error();
  KELVANE_JSON_TRY(r.expect_colon());
  int v = r.peek();
  if (v == 'n') {
    KELVANE_JSON_TRY(r.read_null());
  } else {
    return refuse_next(r, msg::kUnit);
  }
  // Balances begin_object by hand, since the closing brace is taken with bump rather than
  // end_object. That lets a second entry fail at its comma: {"a":null,"b":null} gives
  // ExpectedValue.
  r.leave();
  int e = r.peek();
  if (e == '}') {
    r.bump();
    return std::optional<std::size_t>(*i);
  }
  // Running out of text here is reported as an unfinished object, while the earlier end checks
  // report a missing value.
  if (e == -1) return r.fail_at(Syntax::EofObject, r.offset());
  return r.fail_here(Syntax::ExpectedValue);
}

// ---------------------------------------------------------------------------
// Buffered road and value trees.

namespace {
// The counterpart of the match lambda in read_unit_enum for parsed values; its error carries no
// position.
Result<std::size_t> match_token(std::string_view token, std::span<const std::string_view> tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i] == token) return i;
  return Error(msg::unknown_variant(token, tokens));
}
}  // namespace

Result<std::size_t> variant_identifier_of(const BufferedValue& v,
                                          std::span<const std::string_view> tokens) {
  if (v.is_string()) return match_token(v.as_string(), tokens);
  if (v.kind() == Kind::U64) {
    // The index is compared at 64 bits before the cast to size_t, so a large number cannot wrap
    // into range. With three tokens, 2 is accepted and 3 is an invalid value.
    if (v.as_u64() < tokens.size()) return static_cast<std::size_t>(v.as_u64());
    return Error(msg::invalid_value(Found::of(v), msg::variant_index(tokens.size())));
  }
  // Negative integers end here too: they count as the wrong kind of value, not as an index out of
  // range.
  return Error(msg::invalid_type(Found::of(v), msg::kVariantIdentifier));
}

// Strings and unsigned integers are delegated first; what remains must be an object with one
// entry.
Result<std::size_t> unit_enum_of(const BufferedValue& v, std::span<const std::string_view> tokens) {
  if (v.is_string() || v.kind() == Kind::U64) return variant_identifier_of(v, tokens);
  if (!v.is_object()) return Error(msg::invalid_type(Found::of(v), msg::kStringOrMap));
  auto& o = v.as_object();
  if (o.size() != 1) return Error(msg::invalid_value(Found::map(), msg::kSingleKeyMap));
  auto& m = *o.begin();
  auto i = match_token(m.key, tokens);
  if (!i.ok()) return i;
  // Null and an empty object both stand for "no payload". An empty array does not and is refused.
  bool unit = m.value.is_null() || (m.value.is_object() && m.value.as_object().empty());
  if (!unit) return Error(msg::invalid_type(Found::of(m.value), msg::kUnit));
  return i;
}

// Stricter than unit_enum_of: a number is never taken as an index and fails with "string or map",
// and the entry's value must be null, so an empty object is refused.
Result<std::size_t> unit_enum_of_tree(const Value& v, std::span<const std::string_view> tokens) {
  if (v.is_string()) return match_token(v.as_string(), tokens);
  if (!v.is_object()) return Error(msg::invalid_type(Found::of(v), msg::kStringOrMap));
  auto& o = v.as_object();
  if (o.size() != 1) return Error(msg::invalid_value(Found::map(), msg::kSingleKeyMap));
  auto& m = *o.begin();
  auto i = match_token(m.key, tokens);
  if (!i.ok()) return i;
  if (!m.value.is_null()) return Error(msg::invalid_type(Found::of(m.value), msg::kUnit));
  return i;
}

// Mirrors read_stored_f64 message for message; keep the two in step.
Result<double> stored_f64_of(const BufferedValue& v, FloatSet set) {
  if (v.is_number()) return v.number_f64();
  if (v.is_string()) {
    if (auto x = special_float(v.as_string())) return *x;
    if (set == FloatSet::Network)
      return Error(msg::invalid_value(Found::of(v), msg::kStoredFloatNetwork));
    return Error("invalid stored float `" + v.as_string() + "`");
  }
  // Under Calculation a null is not special and falls through to the type mismatch below.
  if (v.is_null() && set == FloatSet::Network) return Error(std::string(msg::kNullFloat));
  return Error(msg::invalid_type(
      Found::of(v), set == FloatSet::Network ? msg::kF64 : msg::kStoredFloatCalculation));
}

Result<std::uint64_t> uint_of(const BufferedValue& v, std::uint64_t max, std::string_view name) {
  if (v.kind() == Kind::U64) {
    if (v.as_u64() <= max) return v.as_u64();
    return Error(msg::invalid_value(Found::of(v), name));
  }
  // A negative integer is the right kind but out of range, hence an invalid value as in read_uint;
  // floats and all other kinds are invalid types.
  if (v.kind() == Kind::I64) return Error(msg::invalid_value(Found::of(v), name));
  return Error(msg::invalid_type(Found::of(v), name));
}

// Carries the same precondition as read_sint, min <= 0 <= max, because each sign is compared with
// one bound only.
Result<std::int64_t> sint_of(const BufferedValue& v, std::int64_t min, std::int64_t max,
                             std::string_view name) {
  if (v.kind() == Kind::U64) {
    if (v.as_u64() <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(v.as_u64());
    return Error(msg::invalid_value(Found::of(v), name));
  }
  if (v.kind() == Kind::I64) {
    if (v.as_i64() >= min) return v.as_i64();
    return Error(msg::invalid_value(Found::of(v), name));
  }
  return Error(msg::invalid_type(Found::of(v), name));
}

Result<bool> bool_of(const BufferedValue& v) {
  if (v.is_bool()) return v.as_bool();
  return Error(msg::invalid_type(Found::of(v), msg::kBoolean));
}

// Moves the text out, which is why v is not const. Take the text once and do not rely on v's
// string afterwards; on failure v is left untouched.
Result<std::string> text_of(BufferedValue& v) {
  if (v.is_string()) return std::move(v.as_string());
  return Error(msg::invalid_type(Found::of(v), msg::kString));
}

// Takes numbers only; the strings that stored_f64_of accepts for NaN and the infinities are type
// mismatches here.
Result<double> plain_f64_of(const BufferedValue& v) {
  if (v.is_number()) return v.number_f64();
  return Error(msg::invalid_type(Found::of(v), msg::kF64));
}

}  // namespace kelvane::core::json
