// The RAW text layer: lines of the case text, the fields of a line, and the
// readers that turn a field into a typed value or keep it in a record's
// extras. Every record reader goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
std::int64_t saturating_i64(double v);

TxResult<std::uint64_t> read_id_field(const Fields& f, std::size_t index);
TxResult<bool> read_status_field(const Fields& f, std::size_t index);
TxResult<std::int64_t> read_int_field(const Fields& f, std::size_t index, std::int64_t fallback);
TxResult<double> read_float_field(const Fields& f, std::size_t index, double fallback);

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
