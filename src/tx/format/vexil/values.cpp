/*
 * Converts members of a parsed JSON object into flags, numbers, ids and borrowed views, each
 * reader with its own rule for a missing or null member. Readers that return a TxResult turn a bad
 * value into a failure built by fail(), which the caller has to pass on. The content tests,
 * optional_str and inventory_number never fail: to them an unusable value is merely absent or
 * empty. Object-level readers look the member up and settle absence, then leave conversion to
 * number_value or id_value, so numbers and ids follow the same rules wherever they occur.
 */
#include "tx/format/vexil/values.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "core/text/decimal.hpp"

namespace kelvane::tx::format::vexil {

namespace {

// Ids stay below 2^63. The bound is kept both as an integer and as a double; a power of two is
// exact in a double, so both forms cut at the same value.
constexpr std::uint64_t kIdLimit = 0x8000'0000'0000'0000ULL;  // 2^63
constexpr double kIdLimitF = 9223372036854775808.0;

std::string ticked(std::string_view label, std::string_view rest) {
  std::string out;
  out.reserve(label.size() + rest.size() + 2);
  out += '`';
  out += label;
  out += '`';
  out += rest;
  return out;
}

// One shared instance, so read_array can return a non-null pointer that stays valid after the
// call.
const json::Array& empty_array() {
  static const json::Array kEmpty;
  return kEmpty;
}

// A text of one optional "+" and ASCII digits: its value, or none when the
// form is wrong or the value reaches 2^64.
enum class DigitText : std::uint8_t { Ok, TooLarge, Malformed };
DigitText digit_text(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return DigitText::Malformed;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return DigitText::Malformed;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161, digit 5 gives 2^64
    // - 1 and passes, while digit 6 lowers the quotient to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return DigitText::Malformed;  // 2^64 or more
    v = v * 10 + d;
  }
  out = v;
  return v < kIdLimit ? DigitText::Ok : DigitText::TooLarge;
}

}  // namespace

TxError fail(std::string message) {
  return TxError::format_read(std::string(kFormatLabel), std::move(message));
}

// A member of another type counts as absent. The view borrows the string held by the object and
// must not outlive it.
std::optional<std::string_view> optional_str(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (v && v->is_string()) return std::string_view(v->as_string());
  return std::nullopt;
}

TxResult<const json::Object*> read_object(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return fail("missing object `" + std::string(key) + "`");
  if (!v->is_object()) return fail(std::string(key) + " is not a JSON object");
  return &v->as_object();
}

// Null stands for an absent array only when the array is optional; a required one that is null
// fails as not being an array.
TxResult<const json::Array*> read_array(const json::Object& object, std::string_view key,
                                        bool required) {
  const json::Value* v = object.find(key);
  if (!v) {
    if (required) return fail("missing array `" + std::string(key) + "`");
    return &empty_array();
  }
  if (v->is_array()) return &v->as_array();
  if (v->is_null() && !required) return &empty_array();
  return fail(ticked(key, " must be an array"));
}

// Absent and null both mean true. Numbers are true unless zero, so 0.5 is true; strings must match
// one of the listed spellings exactly, so "TRUE" fails.
TxResult<bool> read_flag(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return true;
  switch (v->kind()) {
    case json::Kind::Null:
      return true;
    case json::Kind::Bool:
      return v->as_bool();
    case json::Kind::U64:
      return v->as_u64() != 0;
    case json::Kind::I64:
      return true;  // always below zero
    case json::Kind::F64:
      return v->as_f64() != 0.0;
    case json::Kind::String: {
      const std::string& s = v->as_string();
      if (s == "1" || s == "true" || s == "True") return true;
      if (s == "0" || s == "false" || s == "False") return false;
      break;
    }
    default:
      break;
  }
  return fail(ticked(key, " is not a bool"));
}

// Looks only at the outermost value: false, 0 and "" state nothing, but the array [0] and the
// string "0" count as content.
bool has_value_content(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return false;
    case json::Kind::Bool:
      return v.as_bool();
    case json::Kind::U64:
      return v.as_u64() != 0;
    case json::Kind::I64:
      return true;
    case json::Kind::F64:
      return v.as_f64() != 0.0;
    case json::Kind::String:
      return !v.as_string().empty();
    case json::Kind::Array:
      return !v.as_array().empty();
    case json::Kind::Object:
      return !v.as_object().empty();
  }
  return false;
}

bool has_content(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  return v && has_value_content(*v);
}

// False for a missing or non-string member too, so true means that a different text is really
// stated.
bool str_differs(const json::Object& object, std::string_view key, std::string_view text) {
  const json::Value* v = object.find(key);
  return v && v->is_string() && v->as_string() != text;
}

// Null is refused here; callers that allow a default must catch it first.
TxResult<double> number_value(const json::Value& v, std::string_view label) {
  switch (v.kind()) {
    case json::Kind::U64:
    case json::Kind::I64:
    case json::Kind::F64:
      return v.number_f64();
    case json::Kind::String: {
      auto parsed = core::text::parse_decimal(v.as_string(), core::text::DecimalGrammar::Std);
      if (!parsed) return fail(ticked(label, " string is not a f64"));
      // Parsing alone is not enough, since the result may still be infinite or NaN.
      if (!std::isfinite(*parsed)) return fail(ticked(label, " string is not a finite f64"));
      return *parsed;
    }
    case json::Kind::Object:
      if (v.as_object().find("$vexil_float")) {
        return fail(ticked(label,
                           " uses Vexil tagged non-finite float values, which kelvane does not "
                           "support"));
      }
      break;
    default:
      break;
  }
  return fail(ticked(label, " is not a number"));
}

TxResult<double> read_number_or(const json::Object& object, std::string_view key, double def) {
  const json::Value* v = object.find(key);
  if (!v || v->is_null()) return def;
  if (v->kind() == json::Kind::F64) return v->as_f64();
  return number_value(*v, key);
}

// The alias is consulted only when key is missing altogether. A null under key still wins and
// gives def, even if the alias holds a number.
TxResult<double> read_number_or_alias(const json::Object& object, std::string_view key,
                                      std::string_view alias, double def) {
  if (object.find(key)) return read_number_or(object, key, def);
  return read_number_or(object, alias, def);
}

// The position must lie inside the list. Unlike in read_number_or, a null element is a failure.
TxResult<double> number_list_next(const json::Array& list, std::string_view key,
                                  std::size_t position) {
  const json::Value& v = list[position];
  if (v.is_number()) return v.number_f64();
  // The label is built only off the fast path; element 2 of a list `c` is reported as `c[2]`.
  std::string label(key);
  label += '[';
  label += core::num::u64_text(position);
  label += ']';
  return number_value(v, label);
}

TxError piecewise_point_error() {
  return fail("piecewise cost point must be a two element array");
}

// Accepts 7, 7.0, "7" and "+7" as the same id. Strings take digits only, so "7.0" and "-7" fail as
// not an integer.
TxResult<std::uint64_t> id_value(const json::Value& v, std::string_view label) {
  switch (v.kind()) {
    case json::Kind::U64:
      if (v.as_u64() < kIdLimit) return v.as_u64();
      return fail(ticked(label, " integer is too large"));
    case json::Kind::I64:
      return fail(ticked(label, " must be nonnegative"));
    case json::Kind::F64: {
      const double x = v.as_f64();
      // NaN also stops here, as it differs from itself; infinities pass and meet the range test.
      if (std::trunc(x) != x) return fail(ticked(label, " must be an integer"));
      // The range must be tested before the cast, because converting a double that does not fit is
      // undefined behaviour.
      if (x >= 0.0 && x < kIdLimitF) return static_cast<std::uint64_t>(x);
      return fail(
          ticked(label, " value " + core::num::plain(x) + " is outside the id range 0..2^63"));
    }
    case json::Kind::String: {
      std::uint64_t out = 0;
      switch (digit_text(v.as_string(), out)) {
        case DigitText::Ok:
          return out;
        case DigitText::TooLarge:
          return fail(ticked(label, " integer is too large"));
        case DigitText::Malformed:
          break;
      }
      return fail(ticked(label, " string is not an integer"));
    }
    default:
      break;
  }
  return fail(ticked(label, " is not an integer"));
}

TxResult<std::uint64_t> read_id(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return fail("missing integer `" + std::string(key) + "`");
  return id_value(*v, key);
}

// Null counts as absent here, whereas read_id hands it to id_value, which refuses it.
TxResult<std::uint64_t> read_id_or_one(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || v->is_null()) return std::uint64_t{1};
  return id_value(*v, key);
}

// An empty optional means no bus was stated; a stated 0 comes back as 0, not as empty.
TxResult<std::optional<std::uint64_t>> read_reg_bus(const json::Object& object) {
  const json::Value* v = object.find("reg_bus");
  if (!v || v->is_null()) return std::optional<std::uint64_t>();
  auto id = id_value(*v, "reg_bus");
  if (!id) return std::move(id).error();
  return std::optional<std::uint64_t>(id.value());
}

// Takes the same numbers and numeric strings as number_value, but gives none where that would
// fail, so an inventory test cannot end the read.
std::optional<double> inventory_number(const json::Object& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (!v->is_string()) return std::nullopt;
  auto parsed = core::text::parse_decimal(v->as_string(), core::text::DecimalGrammar::Std);
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return *parsed;
}

}  // namespace kelvane::tx::format::vexil
