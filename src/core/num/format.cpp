#include "core/num/format.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/num/shortest.hpp"
#include "core/text/decimal.hpp"

namespace kelvane::core::num {

double sentinel(double non_finite) {
  if (std::isnan(non_finite)) return 0.0;
  return non_finite > 0 ? 1e10 : -1e10;
}

namespace {

bool only_digits_and_minus(std::string_view t) {
  return std::all_of(t.begin(), t.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

}  // namespace

void append_plain(std::string& out, double value, PlainOpts opts) {
  const std::size_t start = out.size();
  if (!std::isfinite(value)) {
    if (opts.non_finite == PlainOpts::NonFinite::Sentinel) {
      value = sentinel(value);
    } else {
      out += std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
      return;
    }
  }
  if (value == 0.0 && opts.zero == PlainOpts::Zero::Unsigned) value = 0.0;
  char buf[kPlainBufferSize];
  out.append(buf, write_plain(buf, value));
  if (opts.point && only_digits_and_minus(std::string_view(out).substr(start))) out += ".0";
}

std::string plain(double value, PlainOpts opts) {
  std::string out;
  append_plain(out, value, opts);
  return out;
}

std::string plain_point(double value) {
  PlainOpts o;
  o.point = true;
  return plain(value, o);
}

std::string xml_number(double value) {
  PlainOpts o;
  o.zero = PlainOpts::Zero::Unsigned;
  return plain(value, o);
}

std::optional<std::string> json_number_from_text(std::string_view t) {
  using text::DecimalGrammar;
  auto v = text::parse_decimal(t, DecimalGrammar::Std,
                               {.trim = false, .words = false, .finite_only = true});
  if (!v) return std::nullopt;
  if (text::parse_decimal(t, DecimalGrammar::Json)) return std::string(t);
  return plain(*v);
}

std::string_view non_finite_word(double v) {
  if (v != v) return "NaN";
  return v > 0 ? "Infinity" : "-Infinity";
}

std::string repr(double value) {
  return layout(value, kReprLayout);
}

std::string found_float(double value) {
  return layout(value, kFoundLayout);
}

std::string describe_float(double value) {
  std::string out = "floating point `";
  append_layout(out, value, kFoundLayout);
  out += '`';
  return out;
}

namespace {

// Room for the fixed-point text of any finite value with at most
// `decimals` digits after the point: up to 309 integer digits, a sign, a
// point and the decimals.
constexpr std::size_t fixed_room(int decimals) {
  return static_cast<std::size_t>(decimals) + 330;
}

constexpr std::uint64_t kScale[] = {1,      10,      100,      1000,      10000,
                                    100000, 1000000, 10000000, 100000000, 1000000000};

// "<whole>.<frac>", the fraction in `decimals` digits (no point when 0).
[[gnu::always_inline]] inline char* put_parts(char* out, std::uint64_t whole, std::uint64_t frac,
                                              int decimals) {
  out = digits::put_u64(out, whole);
  if (decimals > 0) {
    *out++ = '.';
    for (int i = decimals - 1; i >= 0; --i, frac /= 10) out[i] = static_cast<char>('0' + frac % 10);
    out += decimals;
  }
  return out;
}

// The text of q / 10^D with D decimals.
template <int D>
char* put_split(char* out, std::uint64_t q) {
  constexpr std::uint64_t scale = kScale[D];
  return put_parts(out, q / scale, q % scale, D);
}

// The fixed-point text of a finite value below 2^63 in magnitude with at
// most 9 decimals, from its exact binary value m * 2^e: m * 10^decimals
// (below 2^83) shifted by e, rounded half to even; the sign kept when the
// value rounds to zero. The same text as std::to_chars, without its
// general road through digit tables.
char* put_fixed_exact(char* out, double value, int decimals) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  using u128 = unsigned __int128;
  const std::uint64_t scale = kScale[decimals];
  const u128 n = static_cast<u128>(m) * scale;
  u128 q = 0;  // a shift beyond 84 leaves less than half of one: 0
  if (e >= 0) {
    q = n << e;
  } else if (-e <= 84) {
    const int s = -e;
    q = n >> s;
    const u128 rem = n - (q << s), half = u128{1} << (s - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  if (bits >> 63) *out++ = '-';
  // Most values scale below 2^64, where a division by the constant scale
  // (a multiplication) splits them.
  if ((q >> 64) == 0) {
    const auto q64 = static_cast<std::uint64_t>(q);
    switch (decimals) {
      case 0: return put_split<0>(out, q64);
      case 1: return put_split<1>(out, q64);
      case 2: return put_split<2>(out, q64);
      case 3: return put_split<3>(out, q64);
      case 4: return put_split<4>(out, q64);
      case 5: return put_split<5>(out, q64);
      case 6: return put_split<6>(out, q64);
      case 7: return put_split<7>(out, q64);
      case 8: return put_split<8>(out, q64);
      default: return put_split<9>(out, q64);
    }
  }
  return put_parts(out, static_cast<std::uint64_t>(q / scale), static_cast<std::uint64_t>(q % scale),
                   decimals);
}

// Writes the fixed-point text of a finite value with `decimals` (in
// [0, 400]) digits after the point at `out`, which has fixed_room(decimals)
// bytes; returns the end.
char* put_fixed(char* out, double value, int decimals) {
  if (decimals <= 9 && std::fabs(value) < 0x1p63) return put_fixed_exact(out, value, decimals);
  return std::to_chars(out, out + fixed_room(decimals), value, std::chars_format::fixed, decimals)
      .ptr;
}

}  // namespace

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  decimals = std::clamp(decimals, 0, 400);
  char buf[fixed_room(400)];
  return std::string(buf, put_fixed(buf, value, decimals));
}

namespace {

// Digits of the integer part of |v| (1 when |v| < 1), for finite v.
int integer_digits(double v) {
  double a = std::floor(std::fabs(v));
  if (a < 1.0) return 1;
  if (a < 1e19) {  // exactly a 64-bit integer
    std::uint64_t u = static_cast<std::uint64_t>(a);
    int n = 1;
    for (; u >= 10; u /= 10) ++n;
    return n;
  }
  char buf[fixed_room(0)];
  return static_cast<int>(put_fixed(buf, a, 0) - buf);
}

// The most decimals a fixed-width field is written with.
constexpr int kFieldDecimals = 5;

}  // namespace

namespace {

// fit_fixed_number's text at `out`, which has `width` (> 0) bytes; false
// (nothing written) when the integer part does not fit.
bool put_fit_fixed_number(char* out, double v, int width) {
  if (!std::isfinite(v) || width <= 0) return false;
  if (v == 0.0 && !std::signbit(v) && width >= 2) {
    // The most common field: "0." and zeros.
    out[0] = '0';
    out[1] = '.';
    std::memset(out + 2, '0', static_cast<std::size_t>(width - 2));
    return true;
  }
  const int s = v < 0 ? 1 : 0;  // negative zero takes no sign column here
  const int k = integer_digits(v);
  if (k + s > width) return false;
  int p = width - s - k == 0 ? 0 : std::min(width - s - k - 1, kFieldDecimals);
  char buf[fixed_room(kFieldDecimals)];
  char* end = put_fixed(buf, v, p);
  while (end - buf > width) {
    if (p == 0) return false;
    --p;
    end = put_fixed(buf, v, p);
  }
  // The text has a point exactly when it has decimals.
  const auto n = static_cast<std::size_t>(end - buf), w = static_cast<std::size_t>(width);
  std::memcpy(out, buf, n);
  std::size_t at = n;
  if (p == 0 && n < w) out[at++] = '.';
  if (at < w) std::memset(out + at, '0', w - at);
  return true;
}

}  // namespace

std::optional<std::string> fit_fixed_number(double v, int width) {
  if (width <= 0) return std::nullopt;
  std::string t(static_cast<std::size_t>(width), '\0');
  if (!put_fit_fixed_number(t.data(), v, width)) return std::nullopt;
  return t;
}

FieldFlags put_fixed_number_field(char* out, double v, int width) {
  FieldFlags f;
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (!std::isfinite(v)) {
    std::memset(out, ' ', w);
    f.non_finite = true;
    return f;
  }
  if (put_fit_fixed_number(out, v, width)) return f;
  if (v == 0.0) {
    // Only a negative zero in a one-column field gets here: write "0".
    if (!put_fit_fixed_number(out, 0.0, width)) std::memset(out, ' ', w);
    return f;
  }
  const int s = v < 0 ? 1 : 0;
  double c = std::pow(10.0, width - s) - 1.0;
  if (v < 0) c = -c;
  f.clamped = c;
  // A width too small for even one digit and a sign gives blanks.
  if (!put_fit_fixed_number(out, c, width)) std::memset(out, ' ', w);
  return f;
}

FixedField fixed_number_field(double v, int width) {
  FixedField f;
  f.text.assign(width > 0 ? static_cast<std::size_t>(width) : 0, ' ');
  FieldFlags flags = put_fixed_number_field(f.text.data(), v, width);
  f.non_finite = flags.non_finite;
  f.clamped = flags.clamped;
  return f;
}

IntegerField fixed_integer_field(std::int64_t v, int width) {
  IntegerField f;
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string t = i64_text(v);
  if (t.size() > w) {
    const int s = v < 0 ? 1 : 0;
    std::int64_t c = 0;
    for (int i = 0; i < width - s && i < 18; ++i) c = c * 10 + 9;
    if (v < 0) c = -c;
    f.clamped = c;
    t = i64_text(c);
  }
  if (t.size() < w) t.insert(0, w - t.size(), ' ');
  f.text = std::move(t);
  return f;
}

std::string clamp_sample(std::string_view label, double value, double clamped) {
  std::string out(label);
  out += ' ';
  append_plain(out, value);
  out += " clamped to ";
  append_plain(out, clamped);
  return out;
}

void append_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

std::string u64_text(std::uint64_t value) {
  std::string out;
  append_u64(out, value);
  return out;
}

std::string i64_text(std::int64_t value) {
  std::string out;
  append_i64(out, value);
  return out;
}

std::string describe_integer(std::int64_t value) {
  std::string out = "integer `";
  append_i64(out, value);
  out += '`';
  return out;
}

std::string describe_integer(std::uint64_t value) {
  std::string out = "integer `";
  append_u64(out, value);
  out += '`';
  return out;
}

std::uint64_t to_bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}
double from_bits(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}
bool bits_equal(double a, double b) {
  return to_bits(a) == to_bits(b);
}

int total_compare(double a, double b) {
  auto key = [](double x) {
    auto bits = static_cast<std::int64_t>(to_bits(x));
    // Negative values: flip the magnitude bits so that larger magnitudes
    // order lower.
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  const std::int64_t ka = key(a), kb = key(b);
  return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

}  // namespace kelvane::core::num
