// Decimal text to numbers: the decimal float grammars of the readers and the
// strict integer forms. Conversions are correctly rounded (std::from_chars).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::core::text {

enum class DecimalGrammar : std::uint8_t {
  // '-'? ('0' | [1-9][0-9]*) ('.' [0-9]+)? ([eE] [+-]? [0-9]+)?; never words.
  Json,
  // [+-]? digits with at most one point, at least one digit in all ("1." and
  // ".5" are numbers), then an optional [eE] [+-]? [0-9]+; with `words`, also
  // inf, infinity and nan in any letter case with an optional sign.
  Std,
  // Exactly "Inf" or "inf" with an optional sign, exactly "NaN" or "nan"
  // without a sign, or a Std literal without words.
  Matlab,
};

struct DecimalOpts {
  bool trim = false;         // remove Unicode White_Space at both ends first
  bool words = true;         // Std: accept inf / infinity / nan
  bool finite_only = false;  // refuse infinite and NaN results (words and overflow)
};

// Parses the whole text. A magnitude beyond the double range gives an
// infinity (refused under finite_only); one below the smallest subnormal gives
// a zero of the literal's sign. Nothing when the text does not match.
std::optional<double> parse_decimal(std::string_view text, DecimalGrammar grammar,
                                    DecimalOpts opts = {});

// The value of a short plain decimal: [+-]? digits with at most one point,
// at least one and at most 15 digits, at most 16 bytes after the sign, as
// every grammar's conversion gives it (one correctly rounded division).
// Nothing for any other text, which may still be a number of a grammar.
// Inline: the readers of several formats take most of their numbers here.
[[gnu::always_inline]] inline std::optional<double> parse_short_plain_decimal(
    std::string_view text) {
  // At most 15 digits: the digits as an integer are exact in a double, and
  // so is the power of ten, so one division rounds correctly.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (end - p > 16) return std::nullopt;
  const char* const first = p;
  std::uint64_t m = 0;
  unsigned d;
  while (p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10) {
    m = m * 10 + d;
    ++p;
  }
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::size_t fraction = 0;
  if (p < end && *p == '.') {
    const char* const point = ++p;
    while (p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10) {
      m = m * 10 + d;
      ++p;
    }
    fraction = static_cast<std::size_t>(p - point);
    digits += fraction;
  }
  if (p != end || digits == 0 || digits > 15) return std::nullopt;
  const double v = static_cast<double>(m) / kPow10[fraction];
  return negative ? -v : v;
}

// The value of a Std decimal literal of at most 19 digits whose digits, read
// as one integer, are at most 2^53 and whose power of ten is exact: one
// correctly rounded multiplication or division, as every grammar's
// conversion gives it. Nothing for any other text, which may still be a
// number of a grammar.
inline std::optional<double> parse_exact_decimal(std::string_view t) {
  // The powers of ten that are exact doubles.
  static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char* p = t.data();
  const char* const end = p + t.size();
  bool negative = false;
  if (p != end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Up to 19 digits always fit the mantissa; longer texts go to the parser.
  std::uint64_t mantissa = 0;
  const char* const first = p;
  for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p)
    mantissa = mantissa * 10 + d;
  std::ptrdiff_t digits = p - first;
  int scale = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p)
      mantissa = mantissa * 10 + d;
    scale = -static_cast<int>(p - fraction);
    digits += p - fraction;
  }
  if (digits == 0 || digits > 19) return std::nullopt;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p != end && (*p == '-' || *p == '+')) eneg = *p++ == '-';
    if (p == end) return std::nullopt;
    int e = 0;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) {
      if (e > 1000) return std::nullopt;
      e = e * 10 + static_cast<int>(d);
    }
    scale += eneg ? -e : e;
  }
  if (p != end || mantissa > (std::uint64_t{1} << 53)) return std::nullopt;
  double v = static_cast<double>(mantissa);
  if (mantissa != 0) {
    if (scale < -22 || scale > 22) return std::nullopt;
    v = scale < 0 ? v / kExactPowers[-scale] : v * kExactPowers[scale];
  }
  return negative ? -v : v;
}

// Std grammar with the default options.
inline std::optional<double> parse_std_decimal(std::string_view text) {
  return parse_decimal(text, DecimalGrammar::Std);
}

// Strict integers: an optional sign and one or more ASCII digits, nothing
// else, within range. Unsigned forms accept "+" but no "-" at all ("-0" is
// refused).
std::optional<std::int64_t> parse_i64(std::string_view text);
// The general road of `parse_i32`.
std::optional<std::int32_t> parse_i32_checked(std::string_view text);
// Inline: a sign and at most nine digits (which no range refuses), as
// nearly every integer field is, read by one short loop; any other text
// takes the general road, which gives these texts the same values.
inline std::optional<std::int32_t> parse_i32(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (p == end || end - p > 9) return parse_i32_checked(text);
  std::int32_t v = 0;
  for (; p < end; ++p) {
    const unsigned d = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (d >= 10) return parse_i32_checked(text);
    v = v * 10 + static_cast<std::int32_t>(d);
  }
  return negative ? -v : v;
}
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// A nonnegative identifier below 2^63 written as text: trimmed of White_Space;
// an optional "+" and ASCII digits (leading zeros allowed) whose value is below
// 2^63; otherwise a Std decimal (words included) that is finite, integral and
// in [0, 2^63) ("12.0", "1.2e1" and "-0" qualify; "12.5", "-3", "nan" do not).
std::optional<std::uint64_t> parse_id_text(std::string_view text);

}  // namespace kelvane::core::text
