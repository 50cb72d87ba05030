#include "tx/format/psse/numbers.hpp"

#include <cmath>

#include "core/num/format.hpp"

namespace kelvane::tx::format::psse {

void append_number(std::string& out, double value, NumberStyle style, bool* non_finite) {
  if (style.repr) {
    out += core::num::repr(value);
    return;
  }
  core::num::PlainOpts opts;
  opts.point = style.point;
  if (style.sentinel) {
    opts.non_finite = core::num::PlainOpts::NonFinite::Sentinel;
    if (!std::isfinite(value) && non_finite != nullptr) *non_finite = true;
  }
  core::num::append_plain(out, value, opts);
}

std::string number_text(double value, NumberStyle style, bool* non_finite) {
  std::string out;
  append_number(out, value, style, non_finite);
  return out;
}

}  // namespace kelvane::tx::format::psse
