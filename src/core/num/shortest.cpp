#include "core/num/shortest.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelvane::core::num {

Shortest shortest(double finite) {
  Shortest s;
  s.negative = std::signbit(finite);
  if (finite == 0.0 || !std::isfinite(finite)) {
    s.digits[0] = '0';
    s.n = 1;
    return s;
  }
  const double mag = std::fabs(finite);
  if (mag < 9007199254740992.0 && mag == static_cast<double>(static_cast<std::uint64_t>(mag))) {
    // Integral values below 2^53: every other integer lies at least 1 away
    // while the values that read back to this one lie within 1/2, so the
    // integer's own digits (trailing zeros dropped) are the shortest.
    char ibuf[24];
    auto ir = std::to_chars(ibuf, ibuf + sizeof ibuf, static_cast<std::uint64_t>(mag));
    const int len = static_cast<int>(ir.ptr - ibuf);
    int n = len;
    while (n > 1 && ibuf[n - 1] == '0') --n;
    std::memcpy(s.digits, ibuf, static_cast<std::size_t>(n));
    s.n = n;
    s.exp10 = len - 1;
    return s;
  }
  // "d[.ddd]e[+-]XX": shortest round-trip digits, nearest candidate.
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  while (p < end && *p != 'e') {
    if (*p != '.') s.digits[s.n++] = *p;
    ++p;
  }
  // Exponent.
  ++p;  // 'e'
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  int e = 0;
  while (p < end) e = e * 10 + (*p++ - '0');
  s.exp10 = neg ? -e : e;
  // to_chars never writes trailing zeros in the shortest form, but be safe.
  while (s.n > 1 && s.digits[s.n - 1] == '0') --s.n;
  return s;
}

namespace {

std::size_t write_non_finite(char* out, double v) {
  const char* t = std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  std::size_t n = std::strlen(t);
  std::memcpy(out, t, n);
  return n;
}

}  // namespace

std::size_t write_layout(char* out, double value, FloatLayout lay) {
  if (!std::isfinite(value)) return write_non_finite(out, value);
  Shortest s = shortest(value);
  char* p = out;
  if (s.negative) *p++ = '-';
  const int e = s.exp10;
  if (e >= lay.min_exp && e <= lay.max_exp) {
    if (e < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      std::memcpy(p, s.digits, s.n);
      p += s.n;
    } else if (e + 1 >= s.n) {
      std::memcpy(p, s.digits, s.n);
      p += s.n;
      for (int i = s.n; i < e + 1; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    } else {
      std::memcpy(p, s.digits, e + 1);
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, s.digits + e + 1, s.n - e - 1);
      p += s.n - e - 1;
    }
  } else {
    *p++ = s.digits[0];
    if (s.n > 1) {
      *p++ = '.';
      std::memcpy(p, s.digits + 1, s.n - 1);
      p += s.n - 1;
    }
    *p++ = 'e';
    if (e < 0) {
      *p++ = '-';
    } else if (lay.plus_in_exponent) {
      *p++ = '+';
    }
    p = std::to_chars(p, p + 8, e < 0 ? -e : e).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

void append_layout(std::string& out, double value, FloatLayout lay) {
  char buf[kLayoutBufferSize];
  // Windows wider than [-32, 32] go through a larger buffer.
  if (lay.min_exp < -32 || lay.max_exp > 32) {
    std::string big(400, '\0');
    big.resize(write_layout(big.data(), value, lay));
    out += big;
    return;
  }
  out.append(buf, write_layout(buf, value, lay));
}

std::string layout(double value, FloatLayout lay) {
  std::string out;
  append_layout(out, value, lay);
  return out;
}

}  // namespace kelvane::core::num
