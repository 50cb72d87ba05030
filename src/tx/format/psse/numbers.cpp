/*
 * Turns a double into text along one of three paths, tried in this order: the repr form, the
 * record form with sentinels, then the plain form.
 */
#include "tx/format/psse/numbers.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"

namespace kelvane::tx::format::psse {

void append_number(std::string& out, double value, NumberStyle style, bool* non_finite) {
  if (style.repr) {
    out += core::num::repr(value);
    return;
  }
  char buf[kRecordNumberRoom];
  if (style.point && style.sentinel) {
    bool sentinel = false;
    out.append(buf, write_record_number(buf, value, sentinel));
    // The flag is set but not cleared here, so one bool can serve a whole record and be tested
    // once after it.
    if (sentinel && non_finite != nullptr) *non_finite = true;
    return;
  }
  if (!std::isfinite(value)) {
    if (!style.sentinel) {
      out += std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
      return;
    }
    if (non_finite != nullptr) *non_finite = true;
    value = core::num::sentinel(value);
  }
  // Shortest round-trip digits, positional; only a whole value has no point.
  std::size_t n = core::num::write_plain(buf, value);
  // 100 is written as "100" and becomes "100.0"; 0.5 has its point already.
  if (const double mag = std::fabs(value); style.point && mag == std::floor(mag)) {
    buf[n++] = '.';
    buf[n++] = '0';
  }
  out.append(buf, n);
}

std::string number_text(double value, NumberStyle style, bool* non_finite) {
  std::string out;
  append_number(out, value, style, non_finite);
  return out;
}

}  // namespace kelvane::tx::format::psse
