// Number texts: message numbers, the plain variants of the text writers, the
// Python repr form, found-value descriptions, fixed-point and fixed-width
// fields, and integer texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core::num {

// Options of the plain (never exponent) float text.
struct PlainOpts {
  // KeepSign: negative zero prints "-0". Unsigned: both zeros print "0".
  enum class Zero : std::uint8_t { KeepSign, Unsigned };
  // Words: "NaN", "inf", "-inf". Sentinel: +inf -> 10000000000,
  // -inf -> -10000000000, NaN -> 0 (then formatted like any number).
  enum class NonFinite : std::uint8_t { Words, Sentinel };
  Zero zero = Zero::KeepSign;
  NonFinite non_finite = NonFinite::Words;
  // Append ".0" when the text holds only digits and minus signs (so integral
  // values and sentinels get ".0"; "inf" and "NaN" stay as they are).
  bool point = false;
};

// The value a non-finite float is replaced by under NonFinite::Sentinel.
double sentinel(double non_finite);

// Shortest round-trip digits in positional notation, never an exponent;
// integral values without a point; "NaN", "inf", "-inf"; "-0" for negative
// zero. This is the number form of every diagnostic message.
std::string plain(double value, PlainOpts opts = {});
void append_plain(std::string& out, double value, PlainOpts opts = {});

// Plain text with ".0" for integral values and "-0.0" for negative zero
// (plain(value, {.point = true})).
std::string plain_point(double value);

// XML number text: both zeros "0", otherwise plain().
std::string xml_number(double value);

// A decimal number text (standard grammar, finite) rewritten for a JSON
// document: kept verbatim when it already has JSON number syntax, otherwise
// the plain text of its value (".5" -> "0.5"; "+5", "05", "5." -> "5").
// Nothing when the text is not a finite number.
std::optional<std::string> json_number_from_text(std::string_view text);

// The stored-document words for non-finite floats: "NaN", "Infinity",
// "-Infinity" (by x != x, then x > 0).
std::string_view non_finite_word(double non_finite);

// Python-style repr: "NaN", "inf", "-inf"; exponent form (no "+", a single
// digit has no point) when |x| >= 1e16 or 0 < |x| < 1e-4; otherwise the
// shortest digits with at least one fractional digit.
std::string repr(double value);

// The number inside a "floating point `x`" description: positional with ".0"
// when integral for decimal exponents in [-5, 15], exponent form without "+"
// otherwise ("1.5", "-0.0", "0.00001", "1e20", "1.5e-7"). Readers that show
// found floats never with an exponent use plain_point(); those that show them
// in the stored-document form use layout(x, kIrLayout).
std::string found_float(double value);

// "floating point `<found_float(x)>`".
std::string describe_float(double value);

// Fixed-point text of the exact binary value with `decimals` digits after the
// point (none and no point when 0), correctly rounded, ties to even; negative
// zero and values rounding to zero keep the minus sign. "NaN", "inf", "-inf"
// for non-finite values. `decimals` is clamped to [0, 400].
std::string fixed(double value, int decimals);

// Fixed-width number fields (punched-card formats). fit_fixed_number writes a
// finite value in exactly `width` characters, or gives nothing when the
// integer part does not fit.
std::optional<std::string> fit_fixed_number(double value, int width);

// The result of writing a number into a fixed-width field.
struct FixedField {
  std::string text;               // exactly `width` characters, or blanks
  bool non_finite = false;        // the field was left blank
  std::optional<double> clamped;  // the value written instead of a misfit
};

// A non-finite value gives a blank field; a value that does not fit is clamped
// to +/-(10^(width - s) - 1) (s = 1 for negative values) and written instead.
FixedField fixed_number_field(double value, int width);

// The same text written in place: exactly `width` (> 0) bytes at `out`.
struct FieldFlags {
  bool non_finite = false;
  std::optional<double> clamped;
};
FieldFlags put_fixed_number_field(char* out, double value, int width);

// Decimal integer right-aligned in `width` columns, or the clamped value when
// it has more than `width` characters.
struct IntegerField {
  std::string text;
  std::optional<std::int64_t> clamped;
};
IntegerField fixed_integer_field(std::int64_t value, int width);

// "<label> <value> clamped to <clamped>", numbers in plain form.
std::string clamp_sample(std::string_view label, double value, double clamped);

// Plain decimal integers.
std::string u64_text(std::uint64_t value);
std::string i64_text(std::int64_t value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

// "integer `<n>`".
std::string describe_integer(std::int64_t value);
std::string describe_integer(std::uint64_t value);

// Float comparisons used beside formatting. total_compare orders by IEEE
// totalOrder: -NaN < -inf < ... < -0.0 < 0.0 < ... < inf < NaN (<0, 0, >0).
int total_compare(double a, double b);
bool bits_equal(double a, double b);  // same bit pattern (NaN == NaN, 0.0 != -0.0)
std::uint64_t to_bits(double value);
double from_bits(std::uint64_t bits);
inline constexpr std::uint64_t kCanonicalNanBits = 0x7FF8000000000000ULL;

}  // namespace kelvane::core::num
