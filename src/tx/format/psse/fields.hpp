// The RAW text layer: lines of the case text, the fields of a line, and the
// readers that turn a field into a typed value or keep it in a record's
// extras. Every record reader goes through these.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/decimal.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::psse {

// The format label of every read failure.
inline constexpr std::string_view kRawLabel = "PSS/E .raw";

// A read failure labelled "PSS/E .raw".
TxError raw_error(std::string message);

// A cursor over the case text.
struct LineCursor {
  std::string_view text;
  std::size_t pos = 0;
};

struct RawLine {
  std::size_t offset = 0;  // byte offset of the line's first character
  std::string_view text;   // without its LF and a CR before it
};

// The next line, or nothing at the end of the text. A final LF yields no
// empty last line; a lone CR inside a line stays part of it.
std::optional<RawLine> next_line(LineCursor& cursor);

// One field, trimmed of white space: a view into the line, or the owned text
// of a field that held quotes (the quotes removed).
struct RawField {
  std::string_view text;
  mutable std::string owned;  // holds the text when the field held quotes
  mutable bool is_owned = false;
  // A field given as a number rather than split from a line: `number` is
  // the value its text reads as; with `lazy` the text (the shortest
  // round-trip digits in the JSON writers' generic form) is made on first
  // use.
  bool has_number = false;
  mutable bool lazy = false;
  double number = 0.0;

  [[gnu::always_inline]] std::string_view view() const {
    if (lazy) [[unlikely]]
      make_text();
    return is_owned ? std::string_view(owned) : text;
  }

 private:
  void make_text() const;
};

using Fields = std::vector<RawField>;

// The text without white space (ASCII and Unicode) at either end, as the
// splitter trims a field.
std::string_view trim_field(std::string_view text);

// Splits a line: commas and runs of blanks separate, quotes group (and are
// removed), the first slash outside quotes starts a comment. Never fails.
Fields split_fields(std::string_view line);
// The same into a list the caller reuses (cleared first). With `limit`,
// only the first `limit` fields (as the whole split gives them).
void split_fields_into(std::string_view line, Fields& out,
                       std::size_t limit = static_cast<std::size_t>(-1));
// The same, always byte by byte: `split_fields_into` takes it for lines
// with bytes above ASCII outside quotes or quotes that do not enclose a
// whole field, and reads the others in one quicker pass.
void split_fields_general(std::string_view line, Fields& out,
                          std::size_t limit = static_cast<std::size_t>(-1));

// The fields of a line as views of it, for readers that take a line's
// fields as texts: up to `kCapacity` fields of a line that the quick pass
// of `split_fields_into` takes.
struct FieldViews {
  static constexpr std::size_t kCapacity = 16;
  std::string_view views[kCapacity];
  std::size_t count = 0;
  // The fields `split_fields_into` gives; false, with the views in no
  // particular state, for a line the quick pass leaves or with more fields
  // than fit.
  bool split(std::string_view line);
  std::size_t size() const { return count; }
};

// The text of field `index`, or nothing when the field is absent (beyond the
// end or empty).
inline std::optional<std::string_view> field_text(const Fields& f, std::size_t index) {
  if (index >= f.size()) return std::nullopt;
  std::string_view v = f[index].view();
  if (v.empty()) return std::nullopt;
  return v;
}
inline bool present(const Fields& f, std::size_t index) {
  return index < f.size() && (f[index].has_number || !f[index].view().empty());
}

// A plain decimal literal whose digits and power of ten are exact doubles
// (core::text::parse_exact_decimal).
inline std::optional<double> quick_decimal(std::string_view t) {
  return core::text::parse_exact_decimal(t);
}

// The value of a short plain decimal (an optional minus, digits with at
// most one point, one to fifteen digits) as quick_decimal reads it, into
// `value`; false for any other text, which quick_decimal may still read.
// `text` is not empty. Inline: the field readers take most numbers here.
[[gnu::always_inline]] inline bool short_plain_value(std::string_view t, double& value) {
  // (A plus sign is left to quick_decimal.)
  if (t[0] == '+') return false;
  const std::optional<double> v = core::text::parse_short_plain_decimal(t);
  if (v) value = *v;
  return v.has_value();
}

// The number a field text reads as (standard decimal grammar, words inf,
// infinity and nan allowed, no D exponents), or nothing.
std::optional<double> parse_number(std::string_view text);
// The number a field reads as: its given value, else its text's.
inline std::optional<double> field_number(const RawField& f) {
  if (f.has_number) return f.number;
  return parse_number(f.view());
}

// "field {index} {text} is not a finite number".
TxError not_finite_error(std::size_t index, std::string_view text);
// "`{name}` value {v} is outside the id range 0..2^63".
TxError id_range_error(std::string_view name, double value);

// A present field as a finite number, else the finite-number failure.
TxResult<double> finite_field(const Fields& f, std::size_t index);

// Truncation toward zero, saturated to the signed 64-bit range (NaN is
// never passed: callers check finiteness first).
inline std::int64_t saturating_i64(double v) {
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// The field readers below: absent fields give the fallback (true for a
// status, 0 for an id), others their finite number or the finite-number
// failure; ids outside 0..2^63 fail. The `_checked` forms take every field
// the long way; the inline forms settle plain fields at once and leave the
// rest to them.
TxResult<std::uint64_t> read_id_field_checked(const Fields& f, std::size_t index);
TxResult<bool> read_status_field_checked(const Fields& f, std::size_t index);
TxResult<std::int64_t> read_int_field_checked(const Fields& f, std::size_t index,
                                              std::int64_t fallback);
TxResult<double> read_float_field_checked(const Fields& f, std::size_t index, double fallback);

// The state of field `index` on the quick road: absent, a finite number in
// `value`, or left to the checked readers.
enum class QuickField : std::uint8_t { Absent, Number, Other };
[[gnu::always_inline]] inline QuickField quick_field(const Fields& f, std::size_t index,
                                                     double& value) {
  if (index >= f.size()) return QuickField::Absent;
  const RawField& x = f[index];
  if (x.has_number) {
    if (!std::isfinite(x.number)) return QuickField::Other;
    value = x.number;
    return QuickField::Number;
  }
  if (x.is_owned) return QuickField::Other;
  const std::string_view t = x.text;
  if (t.empty()) return QuickField::Absent;
  // The commonest texts, one digit with or without one decimal ("0", "1.0"),
  // as quick_decimal reads them.
  const unsigned d0 = static_cast<unsigned char>(t[0]) - '0';
  if (d0 < 10) {
    if (t.size() == 1) {
      value = d0;
      return QuickField::Number;
    }
    if (const unsigned d2 = static_cast<unsigned char>(t.back()) - '0';
        t.size() == 3 && t[1] == '.' && d2 < 10) {
      value = static_cast<double>(d0 * 10 + d2) / 10.0;
      return QuickField::Number;
    }
  }
  if (short_plain_value(t, value)) return QuickField::Number;
  const std::optional<double> v = quick_decimal(t);
  if (!v) return QuickField::Other;
  value = *v;
  return QuickField::Number;
}

inline TxResult<std::uint64_t> read_id_field(const Fields& f, std::size_t index) {
  double v;
  const QuickField q = quick_field(f, index, v);
  if (q == QuickField::Absent) return std::uint64_t{0};
  if (q == QuickField::Number && v >= 0.0 && v < 9223372036854775808.0)
    return static_cast<std::uint64_t>(v);
  return read_id_field_checked(f, index);
}
inline TxResult<bool> read_status_field(const Fields& f, std::size_t index) {
  double v;
  const QuickField q = quick_field(f, index, v);
  if (q == QuickField::Absent) return true;
  if (q == QuickField::Number) return v != 0.0;
  return read_status_field_checked(f, index);
}
inline TxResult<std::int64_t> read_int_field(const Fields& f, std::size_t index,
                                             std::int64_t fallback) {
  double v;
  const QuickField q = quick_field(f, index, v);
  if (q == QuickField::Absent) return fallback;
  if (q == QuickField::Number) return saturating_i64(v);
  return read_int_field_checked(f, index, fallback);
}
inline TxResult<double> read_float_field(const Fields& f, std::size_t index, double fallback) {
  double v;
  const QuickField q = quick_field(f, index, v);
  if (q == QuickField::Absent) return fallback;
  if (q == QuickField::Number) return v;
  return read_float_field_checked(f, index, fallback);
}

// The starting extras of a record whose identifier is field `index`: "id"
// with the trimmed text when it is not empty and not exactly "1".
network::Extras retain_id(const Fields& f, std::size_t index);
void retain_text(network::Extras& extras, const Fields& f, std::size_t index, std::string_view key);
// Absent: nothing. Present: read as the int/float reader does; stored when it
// differs from the default.
std::optional<TxError> retain_int(network::Extras& extras, const Fields& f, std::size_t index,
                                  std::string_view key, std::int64_t fallback);
std::optional<TxError> retain_float(network::Extras& extras, const Fields& f, std::size_t index,
                                    std::string_view key, double fallback);

}  // namespace kelvane::tx::format::psse
