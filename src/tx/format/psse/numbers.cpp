#include "tx/format/psse/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/num/format.hpp"

namespace kelvane::tx::format::psse {

void append_number(std::string& out, double value, NumberStyle style, bool* non_finite) {
  if (style.repr) {
    out += core::num::repr(value);
    return;
  }
  const double magnitude = std::fabs(value);
  if (magnitude < 1e15 && magnitude == std::floor(magnitude)) {
    // A whole value is its own shortest digits (as to_chars writes them).
    if (std::signbit(value)) out += '-';
    core::num::append_u64(out, static_cast<std::uint64_t>(magnitude));
    if (style.point) out += ".0";
    return;
  }
  if (magnitude < 1e15) {
    // Shortest round-trip digits in positional form (beyond 1e15 the
    // positional form of to_chars prints exact digits instead of zeros).
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec == std::errc()) {
      out.append(buf, r.ptr);
      if (style.point && std::find(buf, r.ptr, '.') == r.ptr) out += ".0";
      return;
    }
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
