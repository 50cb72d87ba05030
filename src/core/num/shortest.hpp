// Shortest round-trip decimal digits of a double, and the exponent/positional
// layouts that the number texts of the library are assembled from.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/num/digits.hpp"

namespace kelvane::core::num {

// The shortest significand d1...dn (n <= 17, no trailing zeros) that reads back
// to exactly the given finite double, the candidate nearest to the exact binary
// value when several qualify, and the decimal exponent of d1. Zero (of either
// sign) is the single digit "0" with exponent 0.
struct Shortest {
  char digits[17];
  int n = 0;
  int exp10 = 0;
  bool negative = false;
};

// Decomposes a finite value. Non-finite input gives a zero decomposition with
// the sign of the input; callers test finiteness first.
Shortest shortest(double finite);

// Room write_plain may take: a sign, "0.", 323 zeros and a digit, or a sign
// and 309 integer digits.
inline constexpr std::size_t kPlainBufferSize = 352;

namespace detail {
std::size_t write_plain_rest(char* out, double value);
}  // namespace detail

// Writes the plain text of `value` (format.hpp's plain() with its default
// options: positional, integral values without a point, "NaN", "inf",
// "-inf", "-0" for negative zero) into `out`, which has kPlainBufferSize
// bytes, and returns the number of bytes written. Whole values and short
// fractions are written here; the rest out of line.
[[gnu::always_inline]] inline std::size_t write_plain(char* out, double value) {
  const double mag = std::fabs(value);
  if (mag < digits::kWholeLimit) {  // finite
    char* p = out;
    if (std::signbit(value)) *p++ = '-';
    std::uint64_t whole;
    if (digits::whole_value(mag, whole))
      return static_cast<std::size_t>(digits::put_u64(p, whole) - out);
    if (char* end = digits::put_short_fraction(p, mag, 0))
      return static_cast<std::size_t>(end - out);
  }
  return detail::write_plain_rest(out, value);
}

// Writes the decimal digits of `value` into `out`, which has 20 bytes, and
// returns the number of bytes written.
[[gnu::always_inline]] inline std::size_t write_u64(char* out, std::uint64_t value) {
  return static_cast<std::size_t>(digits::put_u64(out, value) - out);
}

// A layout with positional notation when the decimal exponent lies in
// [min_exp, max_exp] (integral values then end in ".0"), and exponent form
// d1[.d2...dn] "e" [sign] |E| otherwise. Zero is "0.0" or "-0.0".
struct FloatLayout {
  int min_exp;
  int max_exp;
  bool plus_in_exponent;  // "1e+16" rather than "1e16"
};

// Layouts used across the library.
inline constexpr FloatLayout kIrLayout{-5, 15, true};     // stored document
inline constexpr FloatLayout kJsonLayout{-6, 20, false};  // shared JSON writers
inline constexpr FloatLayout kFoundLayout{-5, 15, false};  // GO C3 solution, found values
inline constexpr FloatLayout kReprLayout{-4, 15, false};  // Python repr of floats

// Enough room for any layout whose exponent window lies within [-32, 32].
inline constexpr std::size_t kLayoutBufferSize = 64;

// Writes the layout of `value` into `out` (at least kLayoutBufferSize bytes
// for windows within [-32, 32]) and returns the number of bytes written.
// Non-finite values are written "NaN", "inf" and "-inf".
std::size_t write_layout(char* out, double value, FloatLayout layout);
// Writes, in `layout` and without a sign, the n decimal digits of `sig`
// (no trailing zero), the first at decimal exponent `e`, and returns the
// end: for a caller that holds a value's shortest digits already.
char* put_decimal_layout(char* out, std::uint64_t sig, int n, int e, FloatLayout layout);
void append_layout(std::string& out, double value, FloatLayout layout);
std::string layout(double value, FloatLayout layout);

}  // namespace kelvane::core::num
