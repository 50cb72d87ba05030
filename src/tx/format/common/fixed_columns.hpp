#pragma once
// Fixed-column text records (UCTE-DEF, IEEE CDF): columns are characters
// (Unicode scalar values), numbered from 1, a range includes both ends, and
// a field is the text of its columns clipped to the line and trimmed of
// Unicode White_Space; an all-blank field is absent. A byte that is not part
// of valid UTF-8 counts as one character per maximal invalid sequence, as
// one U+FFFD would stand for it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelvane::tx::format {

// A column range of a record layout: 1-based, both ends included.
struct Columns {
  std::uint16_t first = 1;
  std::uint16_t last = 1;
};

// A named column range: the field name that messages use and its columns.
struct NamedColumns {
  std::string_view name;
  std::uint16_t first = 1;
  std::uint16_t last = 1;
  constexpr Columns columns() const { return {first, last}; }
};

// One line indexed by character. Lines of ASCII text need no index; others
// keep the byte offset of every character.
class FixedLine {
 public:
  FixedLine() = default;
  explicit FixedLine(std::string_view text) { assign(text); }
  void assign(std::string_view text);

  std::string_view text() const { return text_; }
  std::size_t chars() const { return ascii_ ? text_.size() : offsets_.size() - 1; }

  // Bytes of columns first..last (1-based), clipped to the line; empty when
  // the line has fewer than `first` characters.
  std::string_view raw(std::size_t first, std::size_t last) const;
  std::string_view raw(Columns c) const { return raw(c.first, c.last); }
  // The trimmed field, or nothing when it is blank or beyond the line.
  std::optional<std::string_view> field(std::size_t first, std::size_t last) const;
  std::optional<std::string_view> field(Columns c) const { return field(c.first, c.last); }
  // The bytes of the character in column `col`, or empty beyond the line.
  std::string_view at(std::size_t col) const { return raw(col, col); }
  // Byte offset where column `col` starts (the text size beyond the line).
  std::size_t offset(std::size_t col) const;

 private:
  std::string_view text_;
  bool ascii_ = true;
  std::vector<std::size_t> offsets_;  // character starts and the end, when not ASCII
};

// The field of columns first..last of `line` (see FixedLine::field), found by
// walking the characters only up to the last column.
std::optional<std::string_view> column_field(std::string_view line, std::size_t first,
                                             std::size_t last);

// A number field: an optional sign, digits with an optional decimal point
// (at least one digit in all) and an optional exponent; correctly rounded
// and finite, no words. Nothing for any other text.
std::optional<double> parse_field_number(std::string_view text);

// The number of bytes of the character that starts at `pos` (< text size):
// a valid UTF-8 sequence, or the maximal invalid sequence there.
std::size_t char_length_at(std::string_view text, std::size_t pos);

}  // namespace kelvane::tx::format
