/*
 * Turns a double into JSON number text in two steps: shortest_digits splits it into a sign,
 * significant digits and a decimal exponent, and append_float lays those out positionally or with
 * an exponent. float_text wraps append_float for a fresh string.
 */
#include "core/json/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kelvane::core::json {

// Expects a finite x. 1500 prints as 1.5e+03 and gives digits 15, n 2 and exp10 3.
ShortestDigits shortest_digits(double x) noexcept {
  ShortestDigits s;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  // d[.ddd]e[+-]XX
  for (; p != r.ptr && *p != 'e'; ++p)
    if (*p != '.') s.digits[s.n++] = *p;
  while (s.n > 1 && s.digits[s.n - 1] == '0') --s.n;
  int e = 0;
  bool eneg = false;
  if (p != r.ptr) {
    ++p;
    if (*p == '+' || *p == '-') eneg = (*p++ == '-');
    for (; p != r.ptr; ++p) e = e * 10 + (*p - '0');
  }
  s.exp10 = eneg ? -e : e;
  return s;
}

void append_float(std::string& out, double x, FloatForm form) {
  // Zero leaves early because -0.0 == 0 holds and only signbit tells the two apart.
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  ShortestDigits s = shortest_digits(x);
  const int n = s.n;
  const int e = s.exp10;
  // Both bounds are inclusive decimal exponents.
  int lo, hi;
  switch (form) {
    case FloatForm::Generic:
      lo = -6, hi = 20;
      break;
    default:
      lo = -5, hi = 15;
      break;
  }
  char buf[400];
  char* w = buf;
  if (s.negative) *w++ = '-';
  if (e >= lo && e <= hi) {
    if (e >= n - 1) {
      std::memcpy(w, s.digits, static_cast<std::size_t>(n));
      w += n;
      // 1500 has e 3 and n 2, so two zeros follow the digits: 1500.0.
      for (int k = 0; k < e - n + 1; ++k) *w++ = '0';
      *w++ = '.';
      *w++ = '0';
    } else if (e >= 0) {
      // 12.5 has e 1 and n 3: two digits, the point, then one digit.
      std::memcpy(w, s.digits, static_cast<std::size_t>(e + 1));
      w += e + 1;
      *w++ = '.';
      std::memcpy(w, s.digits + e + 1, static_cast<std::size_t>(n - e - 1));
      w += n - e - 1;
    } else {
      *w++ = '0';
      *w++ = '.';
      // 0.0015 has e -3, so two zeros follow the point.
      for (int k = 0; k < -e - 1; ++k) *w++ = '0';
      std::memcpy(w, s.digits, static_cast<std::size_t>(n));
      w += n;
    }
  } else {
    *w++ = s.digits[0];
    if (n > 1) {
      *w++ = '.';
      std::memcpy(w, s.digits + 1, static_cast<std::size_t>(n - 1));
      w += n - 1;
    }
    *w++ = 'e';
    if (e < 0)
      *w++ = '-';
    else if (form == FloatForm::Ir)
      *w++ = '+';
    // The sign is already written, so only the magnitude goes out here.
    auto r = std::to_chars(w, buf + sizeof buf, e < 0 ? -e : e);
    w = r.ptr;
  }
  out.append(buf, static_cast<std::size_t>(w - buf));
}

std::string float_text(double x, FloatForm form) {
  std::string out;
  append_float(out, x, form);
  return out;
}

}  // namespace kelvane::core::json
