// Every number text of the RAW reader and writer, from one formatter with
// flags: record values, the header base, identity range messages, note
// values, retained generator texts and rating values.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "core/num/shortest.hpp"

namespace kelvane::tx::format::psse {

struct NumberStyle {
  // Shortest round-trip digits, positional; with `point`, ".0" after a text
  // of only digits and minus signs.
  bool point = false;
  // Non-finite values become 1e10, -1e10 and 0 (the caller learns of it).
  bool sentinel = false;
  // Python-style: at least one fractional digit, exponent form at 1e16 and
  // above and below 1e-4 (messages about identifiers).
  bool repr = false;
};

// Record values: "100.0", "-0.0", "0.5", sentinels for Inf and NaN.
inline constexpr NumberStyle kRecordNumber{true, true, false};
// The header SBASE, note values, retained texts and rating values: "100",
// "0.0000001", "12.5"; "NaN", "inf" as words.
inline constexpr NumberStyle kPlainNumber{false, false, false};
// The value in an identifier range message: "-1.0", "1e19".
inline constexpr NumberStyle kIdRangeNumber{false, false, true};

// Appends the text of `value`; sets `*non_finite` when a sentinel was used.
void append_number(std::string& out, double value, NumberStyle style, bool* non_finite = nullptr);
std::string number_text(double value, NumberStyle style, bool* non_finite = nullptr);

// Room `write_record_number` may take.
inline constexpr std::size_t kRecordNumberRoom = core::num::kPlainBufferSize + 2;
// Writes the text of a record value (kRecordNumber) into `out`, which has
// kRecordNumberRoom bytes, and returns its length; sets `non_finite` when a
// sentinel was used.
[[gnu::always_inline]] inline std::size_t write_record_number(char* out, double value,
                                                              bool& non_finite) {
  if (!std::isfinite(value)) [[unlikely]] {
    non_finite = true;
    value = std::isnan(value) ? 0.0 : (value > 0 ? 1e10 : -1e10);
  }
  std::size_t n = core::num::write_plain(out, value);
  // Only a whole value is written without a point.
  if (const double mag = std::fabs(value); mag == std::floor(mag)) {
    out[n++] = '.';
    out[n++] = '0';
  }
  return n;
}

// The writer number format: a record value, setting `non_finite` on a
// sentinel.
inline std::string format_real(double value, bool& non_finite) {
  return number_text(value, kRecordNumber, &non_finite);
}

}  // namespace kelvane::tx::format::psse
