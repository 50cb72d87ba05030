// The JSON float forms of the writers. Each is a layout of the shortest
// round-trip digits (core/num):
// - Ir:      positional for decimal exponents in [-5, 15] (integral values
//            end ".0"), else exponent form with its sign always written:
//            1e+16, 1.5e-7.
// - Generic: positional for 1e-6 <= |x| < 1e21 with at least one fractional
//            digit, else exponent form without "+": 1e21, 1e-7. The rule of
//            every writer that only asks for "a decimal point or an exponent".
// - Goc3:    positional for 1e-5 <= |x| < 1e16, else exponent form without
//            "+": 2e20, 1e-6.
// Zero is 0.0 and negative zero -0.0 in every form. The functions take finite
// values; what a non-finite value becomes is each writer's policy.
#pragma once

#include <string>

#include "core/num/shortest.hpp"

namespace kelvane::core::json {

enum class FloatForm : unsigned char { Ir, Generic, Found };

constexpr num::FloatLayout layout_of(FloatForm form) noexcept {
  switch (form) {
    case FloatForm::Ir:
      return num::kIrLayout;
    case FloatForm::Found:
      return num::kFoundLayout;
    case FloatForm::Generic:
      break;
  }
  return num::kJsonLayout;
}

inline void append_float(std::string& out, double finite, FloatForm form) {
  char buf[num::kLayoutBufferSize];
  out.append(buf, num::write_layout(buf, finite, layout_of(form)));
}

inline std::string float_text(double finite, FloatForm form) {
  return num::layout(finite, layout_of(form));
}

}  // namespace kelvane::core::json
