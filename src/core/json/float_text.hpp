// The JSON float forms. All start from the shortest significand that reads
// back to the same double (std::to_chars) and its decimal exponent E; the
// forms differ only in layout:
// - Ir:      positional for E in [-5, 15] (integral values end ".0"), else
//            exponent with its sign always written: 1e+16, 1.5e-7.
// - Generic: positional for 1e-6 <= |x| < 1e21 with at least one fractional
//            digit, else exponent without "+": 1e21, 1e-7. The shared rule
//            of every writer that only asks for "a decimal point or an
//            exponent".
// - Goc3:    positional for 1e-5 <= |x| < 1e16, else exponent without "+":
//            2e20, 1e-6. Also the form of "floating point `x`" in the typed
//            mapping messages.
// Zero is 0.0 and negative zero -0.0 in every form. The functions take
// finite values; what a non-finite value becomes is each writer's policy.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::core::json {

enum class FloatForm : unsigned char { Ir, Generic, Goc3 };

// The shortest round-trip significand of a finite double.
struct ShortestDigits {
  char digits[20];  // d1 .. dn, no trailing zeros
  int n = 0;
  int exp10 = 0;  // decimal exponent of d1
  bool negative = false;
};
ShortestDigits shortest_digits(double finite) noexcept;

void append_float(std::string& out, double finite, FloatForm form);
std::string float_text(double finite, FloatForm form);

// "floating point `x`" payload of the typed mapping messages.
inline std::string found_float_text(double x) {
  return float_text(x, FloatForm::Goc3);
}

}  // namespace kelvane::core::json
