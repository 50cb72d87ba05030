/*
 * Text becomes a double or an integer only when the whole of it fits the grammar asked for;
 * anything else gives an empty optional. For doubles, a scan checks the spelling first and leaves
 * a body without its plus sign, which a second step converts, settling out-of-range values as a
 * signed infinity or zero. Integers take a separate road through one template that rejects
 * overflow. Ids try that integer road first and fall back to the double one for spellings such as
 * 12.0 or 1.2e1.
 */
#include "core/text/decimal.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text/text.hpp"

namespace kelvane::core::text {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A decimal literal that matched the grammar.
struct Literal {
  bool negative = false;
  std::string_view body;  // without a leading '+'
};

// Scans [+-]? digits [. digits] [eE [+-]? digits] over the whole text.
// `json` applies the JSON restrictions (no '+', no leading zeros, digits on
// both sides of the point).
bool scan_literal(std::string_view s, bool json, Literal& lit) {
  const char* p = s.data();
  const char* const end = p + s.size();
  if (p < end && (*p == '-' || (!json && *p == '+'))) {
    lit.negative = *p == '-';
    ++p;
  }
  // The plus is dropped because std::from_chars rejects it; a minus stays, so the converted value
  // already carries its sign.
  lit.body = s.substr(!s.empty() && s[0] == '+' ? 1 : 0);
  const char* int_start = p;
  while (p < end && is_digit(*p)) ++p;
  const std::size_t int_count = static_cast<std::size_t>(p - int_start);
  // Under JSON "01" fails here while "0" and "0.5" pass; a leading '+' was not skipped above, so
  // it fails too, with a digit count of 0.
  if (json && (int_count == 0 || (int_count > 1 && *int_start == '0'))) return false;
  std::size_t frac_count = 0;
  if (p < end && *p == '.') {
    const char* frac_start = ++p;
    while (p < end && is_digit(*p)) ++p;
    frac_count = static_cast<std::size_t>(p - frac_start);
    if (json && frac_count == 0) return false;
  }
  // Outside JSON one side of the point may be empty, so "5." and ".5" pass but "." does not.
  if (int_count + frac_count == 0) return false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* exp_start = p;
    while (p < end && is_digit(*p)) ++p;
    if (p == exp_start) return false;
  }
  return p == end;
}

// Whether a literal whose conversion is out of range is too large (rather
// than too small): the decimal order of its first nonzero digit plus its
// exponent is not negative.
bool literal_overflows(std::string_view body) {
  std::size_t i = 0;
  if (i < body.size() && body[i] == '-') ++i;
  long long order = 0;
  bool nonzero = false;
  long long int_digits = 0;
  for (; i < body.size() && is_digit(body[i]); ++i) {
    if (body[i] != '0') nonzero = true;
    // Leading zeros don't count: "00120" has three digits here, hence order 2.
    if (nonzero) ++int_digits;
  }
  if (nonzero) {
    order = int_digits - 1;
  } else if (i < body.size() && body[i] == '.') {
    long long zeros = 0;
    for (++i; i < body.size() && body[i] == '0'; ++i) ++zeros;
    if (i >= body.size() || !is_digit(body[i])) return false;  // all zeros
    order = -(zeros + 1);
  } else {
    return false;
  }
  while (i < body.size() && body[i] != 'e' && body[i] != 'E') ++i;
  long long e = 0;
  if (i < body.size()) {
    ++i;
    bool neg = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) neg = body[i++] == '-';
    // Digits stop being taken in once e reaches 1000000000, so it stays below 10^10 and an
    // exponent of any length cannot overflow it.
    for (; i < body.size(); ++i)
      if (e < 1000000000LL) e = e * 10 + (body[i] - '0');
    if (neg) e = -e;
  }
  return order + e >= 0;
}

}  // namespace

namespace {

std::optional<double> convert(const Literal& lit) {
  if (auto v = parse_short_plain_decimal(lit.body)) return v;
  double v = 0.0;
  const char* first = lit.body.data();
  const char* last = first + lit.body.size();
  auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == last) return v;
  if (res.ec == std::errc::result_out_of_range && res.ptr == last) {
    // Too large gives an infinity, too small a zero, both with the sign.
    const double mag = literal_overflows(lit.body) ? kInf : 0.0;
    // The sign is put back by hand, so "-1e-400" gives -0.0.
    return lit.negative ? -mag : mag;
  }
  return std::nullopt;
}

// inf, infinity, nan in any letter case, after an optional sign.
std::optional<double> parse_word(std::string_view s, bool allow_sign) {
  bool negative = false;
  if (allow_sign && !s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (ascii_ieq(s, "inf") || ascii_ieq(s, "infinity")) return negative ? -kInf : kInf;
  if (ascii_ieq(s, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view s, DecimalGrammar grammar, DecimalOpts opts) {
  if (opts.trim) s = trim(s);
  if (s.empty()) return std::nullopt;
  std::optional<double> v;
  switch (grammar) {
    case DecimalGrammar::Json: {
      Literal lit;
      if (scan_literal(s, true, lit)) v = convert(lit);
      break;
    }
    case DecimalGrammar::Std: {
      Literal lit;
      if (scan_literal(s, false, lit)) {
        v = convert(lit);
      } else if (opts.words) {
        v = parse_word(s, true);
      }
      break;
    }
    case DecimalGrammar::Matlab: {
      std::string_view word = s;
      bool negative = false;
      if (word[0] == '+' || word[0] == '-') {
        negative = word[0] == '-';
        word.remove_prefix(1);
      }
      // Only these two spellings match, unlike the case-blind words of the Std grammar. A lone
      // sign leaves the word empty and matches nothing.
      if (word == "Inf" || word == "inf") {
        v = negative ? -kInf : kInf;
        break;
      }
      // Compares the text with its sign still on, so "-NaN" falls through to the scan and is
      // rejected.
      if (s == "NaN" || s == "nan") {
        v = std::numeric_limits<double>::quiet_NaN();
        break;
      }
      Literal lit;
      if (scan_literal(s, false, lit)) v = convert(lit);
      break;
    }
  }
  // Checked last, so it stops infinities from overflowing literals as well as those spelled as
  // words.
  if (v && opts.finite_only && !std::isfinite(*v)) return std::nullopt;
  return v;
}

namespace {

template <class T>
std::optional<T> parse_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  if (s[0] == '+') {
    i = 1;
  } else if (s[0] == '-') {
    // Rejects even "-0" for unsigned types.
    if constexpr (std::is_unsigned_v<T>) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  // from_chars accepts a '-' for signed types only, and nothing else.
  if (s[i] == '-' && i == 1) return std::nullopt;
  const std::size_t digits_from = s[i] == '-' ? i + 1 : i;
  if (digits_from >= s.size()) return std::nullopt;
  for (std::size_t k = digits_from; k < s.size(); ++k)
    if (!is_digit(s[k])) return std::nullopt;
  T v{};
  auto res = std::from_chars(s.data() + i, s.data() + s.size(), v);
  // An overflowing number is refused, not clamped: "2147483648" gives nothing as a 32-bit signed
  // integer.
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view s) {
  return parse_integer<std::int64_t>(s);
}
std::optional<std::int32_t> parse_i32_checked(std::string_view s) {
  return parse_integer<std::int32_t>(s);
}
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  return parse_integer<std::uint64_t>(s);
}
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  return parse_integer<std::uint32_t>(s);
}

// Accepts whole numbers from 0 up to, but not including, 2^63.
std::optional<std::uint64_t> parse_id_text(std::string_view s) {
  s = trim(s);
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  std::string_view digits = s.starts_with('+') ? s.substr(1) : s;
  // A second sign is barred here because parse_u64 takes a plus of its own, which would let "++5"
  // through.
  if (!digits.empty() && digits[0] != '-' && digits[0] != '+') {
    // The integer road keeps every digit: 9007199254740993 would come back as 9007199254740992
    // through a double.
    if (auto v = parse_u64(digits)) {
      if (*v < kLimit) return v;
    }
  }
  auto d = parse_decimal(s, DecimalGrammar::Std);
  if (!d || !std::isfinite(*d) || *d != std::trunc(*d)) return std::nullopt;
  // Keeps the cast below in range. "9223372036854775807.0" rounds up to 2^63 as a double and is
  // refused, though the same digits without ".0" pass above. Negative zero passes and becomes 0.
  if (!(*d >= 0.0) || *d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<std::uint64_t>(*d);
}

}  // namespace kelvane::core::text
