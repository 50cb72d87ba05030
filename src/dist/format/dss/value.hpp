// Values of OpenDSS properties: plain numbers, reverse-Polish expressions
// (ten registers, angles in degrees), '|' matrices, word lists and bus
// specifications.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dist/format/dss/lex.hpp"

namespace kelvane::dist::format::dss {

struct NotNumber {
  std::string text;
};
struct BadExpression {
  std::string text;
  std::string word;
};
using DssNumberError = std::variant<NotNumber, BadExpression>;

template <class T>
using NumberResult = std::variant<T, DssNumberError>;

// "`<value>` is not a number" or "bad expression `<value>` at `<word>`".
std::string number_error_text(const DssNumberError& e);

NumberResult<double> eval_number(std::string_view value, bool quoted, const Variables* variables);

// A short plain decimal read in place: a sign, digits with at most one
// point, one to 15 digits in at most 16 bytes after the sign, which most
// values are. The double the full conversion gives (one correctly rounded
// division), none for any other text, which may still be a number.
[[gnu::always_inline]] inline std::optional<double> short_decimal(std::string_view s) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = s.data();
  std::size_t n = s.size();
  bool negative = false;
  if (n != 0 && (*p == '-' || *p == '+')) negative = *p == '-', ++p, --n;
  if (n == 0 || n > 16) return std::nullopt;
  // Sixteen digits at most: the integer stays exact in 64 bits.
  std::uint64_t m = 0;
  std::size_t point = n;  // the point's place, n for none
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(p[i]) - unsigned{'0'};
    if (d < 10) {
      m = m * 10 + d;
    } else if (p[i] == '.' && point == n) {
      point = i;
    } else {
      return std::nullopt;
    }
  }
  const std::size_t digits = point == n ? n : n - 1;
  if (digits == 0 || digits > 15) return std::nullopt;
  const double v = static_cast<double>(m) / kPow10[point == n ? 0 : n - 1 - point];
  return negative ? -v : v;
}

// The number of a text that is no short decimal, by the full conversion.
std::optional<double> general_number(std::string_view s);
// The number of a nonempty plain word, none when it is no number.
[[gnu::always_inline]] inline std::optional<double> plain_number(std::string_view s) {
  if (auto d = short_decimal(s)) return d;
  return general_number(s);
}
// The number an unquoted value gives `eval_number` (empty is 0), none when
// it gives an error.
[[gnu::always_inline]] inline std::optional<double> eval_unquoted(std::string_view value) {
  if (value.empty()) return 0.0;
  return plain_number(value);
}
NumberResult<std::vector<double>> parse_number_list(std::string_view value, bool quoted,
                                                    const Variables* variables);
NumberResult<std::vector<std::vector<double>>> parse_matrix(std::string_view value,
                                                            const Variables* variables);
std::vector<std::string> split_words(std::string_view value, const Variables* variables);
// The same two read by the lexer alone: the reference that lists of plain
// words, read straight from their words, match.
NumberResult<std::vector<double>> parse_number_list_lexed(std::string_view value,
                                                          const Variables* variables);
std::vector<std::string> split_words_lexed(std::string_view value, const Variables* variables);

struct BusSpec {
  std::string bus;
  std::vector<std::int32_t> nodes;
};
BusSpec parse_bus_spec(std::string_view text);
// The same with the bus name a view of `text`, for a caller that reads it
// while the text stays.
struct BusSpecView {
  std::string_view bus;
  std::vector<std::int32_t> nodes;
};
BusSpecView parse_bus_spec_view(std::string_view text);

// "x12" gives (0, 1); anything but 'x' and two different digits 1-9, none.
std::optional<std::pair<int, int>> parse_reactance_key(std::string_view key);

}  // namespace kelvane::dist::format::dss
