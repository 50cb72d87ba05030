// Every number text of the RAW reader and writer, from one formatter with
// flags: record values, the header base, identity range messages, note
// values, retained generator texts and rating values.
#pragma once

#include <string>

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

// The writer number format: a record value, setting `non_finite` on a
// sentinel.
inline std::string format_real(double value, bool& non_finite) {
  return number_text(value, kRecordNumber, &non_finite);
}

}  // namespace kelvane::tx::format::psse
