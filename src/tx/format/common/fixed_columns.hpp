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

// The White_Space characters of ASCII: blank, tab, line feed, vertical tab,
// form feed, carriage return.
constexpr bool is_ascii_blank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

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
  std::string_view raw(std::size_t first, std::size_t last) const {
    if (!ascii_) return raw_by_char(first, last);
    // Bytes are columns.
    if (first == 0 || last < first || first > text_.size()) return {};
    return std::string_view(text_.data() + (first - 1),
                            (last < text_.size() ? last : text_.size()) - (first - 1));
  }
  std::string_view raw(Columns c) const { return raw(c.first, c.last); }
  // The trimmed field, or nothing when it is blank or beyond the line.
  [[gnu::always_inline]] std::optional<std::string_view> field(std::size_t first,
                                                               std::size_t last) const {
    if (!ascii_) return field_by_char(first, last);
    // ASCII blanks are the only White_Space there is.
    if (first == 0 || last < first || first > text_.size()) return std::nullopt;
    const char* b = text_.data() + (first - 1);
    const char* e = text_.data() + (last < text_.size() ? last : text_.size());
    while (b < e && is_ascii_blank(*b)) ++b;
    while (e > b && is_ascii_blank(e[-1])) --e;
    if (b == e) return std::nullopt;
    return std::string_view(b, static_cast<std::size_t>(e - b));
  }
  [[gnu::always_inline]] std::optional<std::string_view> field(Columns c) const {
    return field(c.first, c.last);
  }
  // The bytes of the character in column `col`, or empty beyond the line.
  std::string_view at(std::size_t col) const { return raw(col, col); }
  // Byte offset where column `col` starts (the text size beyond the line).
  std::size_t offset(std::size_t col) const;

 private:
  std::string_view raw_by_char(std::size_t first, std::size_t last) const;
  std::optional<std::string_view> field_by_char(std::size_t first, std::size_t last) const;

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
std::optional<double> parse_field_number_general(std::string_view text);
inline std::optional<double> parse_field_number(std::string_view text) {
  // Plain decimals of at most 15 digits are exact as an integer over a power
  // of ten, and one division rounds them correctly; the others take the
  // general road.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (fraction >= 0) ++fraction;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  if (i == text.size() && digits > 0 && digits <= 15) {
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= kPow10[fraction];
    return negative ? -v : v;
  }
  return parse_field_number_general(text);
}

// The number of bytes of the character that starts at `pos` (< text size):
// a valid UTF-8 sequence, or the maximal invalid sequence there.
std::size_t char_length_at(std::string_view text, std::size_t pos);

}  // namespace kelvane::tx::format
