#include "core/json/reader.hpp"

#include "core/json/number_text.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

namespace {

// Bytes that end the fast run of a string: '"', '\\', controls; bytes from
// 0x80 mark a possibly non-ASCII run (1 = stop, 2 = non-ASCII).
struct StringTable {
  unsigned char t[256] = {};
  constexpr StringTable() {
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t[static_cast<unsigned char>('"')] = 1;
    t[static_cast<unsigned char>('\\')] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  }
};
constexpr StringTable kString;

using detail::eight_digit_value;
using detail::eight_digits;
using detail::four_digit_value;
using detail::four_digits;
using detail::is_digit;
using detail::kPow10;

// Up to 19 significant digits times a power of ten within 10^27, through the
// x87 extended format (64-bit significand): the significand and the power are
// exact there, so the one product or quotient is within half an extended ulp
// of the true value. Rounding that to a double is correct unless it lies next
// to a midpoint between two doubles (its 11 low bits near 0x400); those, and
// other exponents, return false for the full conversion.
inline bool extended_quotient(std::uint64_t sig, long long e10, double& out) {
#if (defined(__x86_64__) || defined(__i386__)) && __LDBL_MANT_DIG__ == 64
  static constexpr long double kPow10L[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,
                                            1e7L,  1e8L,  1e9L,  1e10L, 1e11L, 1e12L, 1e13L,
                                            1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L,
                                            1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
  if (e10 < -27 || e10 > 27 || sig == 0) return false;
  const long double s = static_cast<long double>(sig);
  const long double x = e10 < 0 ? s / kPow10L[-e10] : s * kPow10L[e10];
  std::uint64_t mant;
  std::memcpy(&mant, &x, sizeof mant);
  const unsigned low = static_cast<unsigned>(mant & 0x7FF);
  if (low - 0x3FFu <= 2u) return false;
  out = static_cast<double>(x);
  return true;
#else
  (void)sig, (void)e10, (void)out;
  return false;
#endif
}

inline int hex_value(unsigned char c) {
  if (static_cast<unsigned>(c - '0') < 10u) return c - '0';
  unsigned char l = c | 0x20;
  if (static_cast<unsigned>(l - 'a') < 6u) return l - 'a' + 10;
  return -1;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

TextPos Reader::pos_at(std::size_t p) const noexcept {
  const char* stop = begin_ + std::min<std::size_t>(p, static_cast<std::size_t>(end_ - begin_));
  std::uint64_t line = 1;
  const char* last = nullptr;
  for (const char* s = begin_; s < stop;) {
    const void* hit = std::memchr(s, '\n', static_cast<std::size_t>(stop - s));
    if (!hit) break;
    last = static_cast<const char*>(hit);
    ++line;
    s = last + 1;
  }
  std::uint64_t col = last ? static_cast<std::uint64_t>(stop - (last + 1))
                           : static_cast<std::uint64_t>(stop - begin_);
  return {line, col};
}

void Reader::skip_indent() noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  while (end_ - p_ >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    if (m != 0xFFFFu) {
      p_ += __builtin_ctz(~m);
      return;
    }
    p_ += 16;
  }
#endif
  while (p_ != end_ && *p_ == ' ') ++p_;
}

Peek Reader::peek_kind() noexcept {
  int c = peek();
  switch (c) {
    case -1:
      return Peek::End;
    case 'n':
      return Peek::Null;
    case 't':
      return Peek::True;
    case 'f':
      return Peek::False;
    case '"':
      return Peek::String;
    case '[':
      return Peek::Array;
    case '{':
      return Peek::Object;
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) return Peek::Number;
      return Peek::Other;
  }
}

Status Reader::literal(const char* rest) {
  if (p_ == end_) return fail_at(Syntax::EofValue, offset());
  ++p_;  // the first letter, already seen
  for (; *rest; ++rest) {
    if (p_ == end_) return fail_at(Syntax::EofValue, offset());
    if (*p_ != *rest) return fail_at(Syntax::ExpectedIdent, offset() + 1);
    ++p_;
  }
  return {};
}

Status Reader::read_null() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != 'n') return fail_here(Syntax::ExpectedIdent);
  return literal("ull");
}

Result<bool> Reader::read_bool() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != 't' && c != 'f') return fail_here(Syntax::ExpectedIdent);
  if (c == 't') {
    KELVANE_JSON_TRY(literal("rue"));
    return true;
  }
  KELVANE_JSON_TRY(literal("alse"));
  return false;
}

Result<std::uint32_t> Reader::hex4() {
  if (end_ - p_ < 4) {
    p_ = end_;
    return fail_at(Syntax::EofString, offset());
  }
  std::uint32_t v = 0;
  bool bad = false;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(p_[k]));
    if (h < 0) bad = true;
    v = (v << 4) | static_cast<std::uint32_t>(h & 0xF);
  }
  p_ += 4;
  if (bad) return fail_at(Syntax::InvalidEscape, offset());
  return v;
}

// After the backslash.
Status Reader::parse_escape(bool decode) {
  if (p_ == end_) return fail_at(Syntax::EofString, offset());
  char c = *p_++;
  char out;
  switch (c) {
    case '"':
      out = '"';
      break;
    case '\\':
      out = '\\';
      break;
    case '/':
      out = '/';
      break;
    case 'b':
      out = '\b';
      break;
    case 'f':
      out = '\f';
      break;
    case 'n':
      out = '\n';
      break;
    case 'r':
      out = '\r';
      break;
    case 't':
      out = '\t';
      break;
    case 'u': {
      auto n = hex4();
      if (!n) return std::move(n).error();
      std::uint32_t cp = *n;
      if (!decode) return {};
      if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(Syntax::LoneLeadingSurrogate, offset());
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (p_ == end_) return fail_at(Syntax::EofString, offset());
        if (*p_++ != '\\') return fail_at(Syntax::UnexpectedEndOfHexEscape, offset());
        if (p_ == end_) return fail_at(Syntax::EofString, offset());
        if (*p_++ != 'u') return fail_at(Syntax::UnexpectedEndOfHexEscape, offset());
        auto n2 = hex4();
        if (!n2) return std::move(n2).error();
        if (*n2 < 0xDC00 || *n2 > 0xDFFF) return fail_at(Syntax::LoneLeadingSurrogate, offset());
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
      }
      put_utf8(scratch_, cp);
      return {};
    }
    default:
      return fail_at(Syntax::InvalidEscape, offset());
  }
  if (decode) scratch_.push_back(out);
  return {};
}

// At the opening quote. With decode, *out receives the resolved text.
Status Reader::scan_string(bool decode, std::string_view* out) {
  ++p_;
  const char* start = p_;
  bool escaped = false;
  bool high = false;
  for (;;) {
    // Eight plain ASCII bytes at a time: the lowest flagged byte of each
    // test below is exact, so the lowest of their union is the first byte
    // that ends the run or is not ASCII.
    if constexpr (std::endian::native == std::endian::little) {
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      while (end_ - p_ >= 8) {
        std::uint64_t v;
        std::memcpy(&v, p_, 8);
        const std::uint64_t q = v ^ (kOnes * '"');
        const std::uint64_t b = v ^ (kOnes * '\\');
        const std::uint64_t stop = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) |
                                   ((v - kOnes * 0x20) & ~v) | v;
        const std::uint64_t m = stop & kHigh;
        if (m == 0) {
          p_ += 8;
          continue;
        }
        p_ += static_cast<unsigned>(std::countr_zero(m)) / 8;
        break;
      }
    }
    while (p_ != end_) {
      unsigned char k = kString.t[static_cast<unsigned char>(*p_)];
      if (k == 1) break;
      high |= (k == 2);
      ++p_;
    }
    if (p_ == end_) return fail_at(Syntax::EofString, offset());
    char c = *p_;
    if (c == '"') {
      if (decode) {
        std::string_view s;
        if (escaped) {
          scratch_.append(start, p_);
          s = scratch_;
        } else {
          s = std::string_view(start, static_cast<std::size_t>(p_ - start));
        }
        ++p_;
        if (high || escaped) {
          // Failed as "invalid unicode code point".
          if (!core::text::is_valid_utf8(s)) return fail_at(Syntax::InvalidCodePoint, offset());
        }
        *out = s;
      } else {
        ++p_;
      }
      return {};
    }
    if (c == '\\') {
      if (decode) {
        if (!escaped) scratch_.clear();
        scratch_.append(start, p_);
      }
      escaped = true;
      ++p_;
      KELVANE_JSON_TRY(parse_escape(decode));
      start = p_;
      continue;
    }
    // A raw control byte.
    return fail_at(Syntax::ControlCharInString, offset() + 1);
  }
}

Result<std::string_view> Reader::read_str() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '"') return fail_here(Syntax::ExpectedQuote);
  std::string_view s;
  if (quick_str(s)) return s;
  KELVANE_JSON_TRY(scan_string(true, &s));
  return s;
}

Result<std::string> Reader::read_string() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '"') return fail_here(Syntax::ExpectedQuote);
  std::string_view s;
  KELVANE_JSON_TRY(scan_string(true, &s));
  return std::string(s);
}

// At '-' or a digit: the grammar of scan_number without any conversion.
Status Reader::skip_number() {
  if (*p_ == '-') ++p_;
  if (p_ == end_) return fail_at(Syntax::InvalidNumber, offset());
  unsigned char c = static_cast<unsigned char>(*p_);
  if (c == '0') {
    ++p_;
    if (p_ != end_ && is_digit(static_cast<unsigned char>(*p_)))
      return fail_at(Syntax::InvalidNumber, offset() + 1);
  } else if (is_digit(c)) {
    ++p_;
    while (p_ != end_ && is_digit(static_cast<unsigned char>(*p_))) ++p_;
  } else {
    ++p_;
    return fail_at(Syntax::InvalidNumber, offset());
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_) return fail_at(Syntax::InvalidNumber, offset());
    if (!is_digit(static_cast<unsigned char>(*p_)))
      return fail_at(Syntax::InvalidNumber, offset() + 1);
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8 && eight_digits(p_)) p_ += 8;
    }
    while (p_ != end_ && is_digit(static_cast<unsigned char>(*p_))) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_at(Syntax::InvalidNumber, offset());
    if (!is_digit(static_cast<unsigned char>(*p_)))
      return fail_at(Syntax::InvalidNumber, offset() + 1);
    while (p_ != end_ && is_digit(static_cast<unsigned char>(*p_))) ++p_;
  }
  return {};
}

const char* quick_number_at(const char* q, Number& out) noexcept {
  return detail::quick_number(q, out);
}

namespace {

// A number's text as the grammar reads it, with what converting it takes.
struct NumberParts {
  const char* start = nullptr;      // the sign or first digit
  const char* int_start = nullptr;  // the integer part
  const char* int_end = nullptr;
  bool neg = false;
  bool overflow = false;  // the integer part's digits overflow 64 bits
  bool is_float = false;  // a fraction or an exponent
  std::uint64_t mag = 0;  // the integer part
  // Significand of the fast conversion: every digit, while at most 19.
  std::uint64_t sig = 0;
  int sig_digits = 0;
  int frac_digits = 0;
  long long exp_value = 0;
};

// Where a number's text breaks the grammar: the failure and how far behind
// the cursor it is placed.
struct NumberFault {
  Syntax syntax = Syntax::InvalidNumber;
  std::size_t behind = 0;
};

// The integer part: a lone "0" (no leading zeros) or a digit 1-9 and the
// digits after it.
inline bool number_integer_part(const char*& p, const char* end, NumberParts& n,
                                NumberFault& fault) {
  if (p == end) return false;
  n.int_start = p;
  const unsigned char c = static_cast<unsigned char>(*p);
  if (c == '0') {
    ++p;
    if (p != end && is_digit(static_cast<unsigned char>(*p))) {
      fault.behind = 1;
      return false;
    }
  } else if (is_digit(c)) {
    // Up to 19 digits cannot overflow.
    const char* stop = end - p > 19 ? p + 19 : end;
    while (p != stop && is_digit(static_cast<unsigned char>(*p))) {
      n.mag = n.mag * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    while (p != end && is_digit(static_cast<unsigned char>(*p))) {
      unsigned d = static_cast<unsigned char>(*p) - '0';
      if (n.mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.overflow = true;
      n.mag = n.mag * 10 + d;
      ++p;
    }
  } else {
    ++p;
    return false;
  }
  n.int_end = p;
  n.sig = n.mag;
  n.sig_digits = static_cast<int>(n.int_end - n.int_start);
  return true;
}

// The fraction: '.' and at least one digit; with `convert`, its digits join
// the significand while it holds at most 19.
inline bool number_fraction(const char*& p, const char* end, bool convert, NumberParts& n,
                            NumberFault& fault) {
  if (p == end || *p != '.') return true;
  n.is_float = true;
  ++p;
  if (p == end) return false;
  if (!is_digit(static_cast<unsigned char>(*p))) {
    fault.behind = 1;
    return false;
  }
  const char* const f = p;
  if (convert && n.sig_digits < 19) {
    const std::ptrdiff_t room = 19 - n.sig_digits;
    const char* const lim = end - p > room ? p + room : end;
    std::uint64_t sig = n.sig;
    if constexpr (std::endian::native == std::endian::little) {
      while (lim - p >= 8 && eight_digits(p)) {
        sig = sig * 100000000u + eight_digit_value(p);
        p += 8;
      }
      if (lim - p >= 4 && four_digits(p)) {
        sig = sig * 10000u + four_digit_value(p);
        p += 4;
      }
    }
    while (p != lim && is_digit(static_cast<unsigned char>(*p))) {
      sig = sig * 10 + static_cast<unsigned>(*p - '0');
      ++p;
    }
    n.sig = sig;
  }
  while (p != end && is_digit(static_cast<unsigned char>(*p))) ++p;
  n.frac_digits = static_cast<int>(p - f);
  n.sig_digits += n.frac_digits;
  return true;
}

// The exponent: 'e' or 'E', an optional sign and at least one digit (its
// value held below 10^9: past that a double is zero or infinite anyway).
inline bool number_exponent(const char*& p, const char* end, NumberParts& n,
                            NumberFault& fault) {
  if (p == end || (*p != 'e' && *p != 'E')) return true;
  n.is_float = true;
  ++p;
  bool eneg = false;
  if (p != end && (*p == '+' || *p == '-')) eneg = (*p++ == '-');
  if (p == end) return false;
  if (!is_digit(static_cast<unsigned char>(*p))) {
    fault.behind = 1;
    return false;
  }
  long long exp_value = 0;
  while (p != end && is_digit(static_cast<unsigned char>(*p))) {
    if (exp_value < 100000000) exp_value = exp_value * 10 + (*p - '0');
    ++p;
  }
  n.exp_value = eneg ? -exp_value : exp_value;
  return true;
}

// An integer kept as one: a non-negative one as U64, a negative one down to
// -2^63 as NegI64, and "-0" as the double -0.0. False for any other number.
inline bool number_as_integer(const NumberParts& n, Number& out) {
  if (n.is_float || n.overflow) return false;
  if (!n.neg) {
    out.kind = Number::Kind::U64;
    out.u = n.mag;
    return true;
  }
  if (n.mag != 0 && n.mag <= (std::uint64_t{1} << 63)) {
    out.kind = Number::Kind::NegI64;
    out.i = static_cast<std::int64_t>(0 - n.mag);
    return true;
  }
  if (n.mag == 0) {
    out.kind = Number::Kind::F64;
    out.f = -0.0;
    return true;
  }
  return false;
}

// A double from an exact significand of at most 19 digits: one correctly
// rounded operation by an exact power of ten, else the extended quotient
// when it is known to round correctly. False when neither applies.
inline bool number_as_double_fast(const NumberParts& n, double& out) {
  if (n.overflow || n.sig_digits > 19) return false;
  const long long e10 = n.exp_value - n.frac_digits;
  if (n.sig <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double d = static_cast<double>(n.sig);
    d = e10 < 0 ? d / kPow10[-e10] : d * kPow10[e10];
    out = n.neg ? -d : d;
    return true;
  }
  double d;
  if (!extended_quotient(n.sig, e10, d)) return false;
  out = n.neg ? -d : d;
  return true;
}

// The decimal exponent of a number's first significant digit, which tells
// an underflow (below zero) from an overflow.
long long number_leading_exponent(const NumberParts& n, const char* stop) {
  long long e10 = 0;
  const char* q = n.int_start;
  while (q != n.int_end && *q == '0') ++q;
  if (q != n.int_end) {
    e10 = (n.int_end - q) - 1;
  } else {
    const char* f = n.int_end + 1;  // behind the point (an all-zero integer part has one)
    long long z = 0;
    while (f < stop && *f == '0') ++f, ++z;
    e10 = -z - 1;
  }
  return e10 + n.exp_value;
}

}  // namespace

// At '-' or a digit. Checks the grammar; with out, classifies and converts.
// The common shapes first; anything else, including every malformed text,
// takes the general road from the start, which then words the failure.
Status Reader::scan_number(Number* out) {
  if (out && quick_number(*out)) return {};
  return scan_number_fully(out);
}

// The general road: any shape, and the failures. Works on a local cursor;
// p_ is brought up to it before any failure.
__attribute__((noinline)) Status Reader::scan_number_fully(Number* out) {
  const char* p = p_;
  NumberParts n;
  NumberFault fault;
  n.start = p;
  if (*p == '-') {
    n.neg = true;
    ++p;
  }
  if (!number_integer_part(p, end_, n, fault) ||
      !number_fraction(p, end_, out != nullptr, n, fault) ||
      !number_exponent(p, end_, n, fault)) {
    p_ = p;
    return fail_at(fault.syntax, offset() + fault.behind);
  }
  p_ = p;
  if (!out) return {};
  if (number_as_integer(n, *out)) return {};
  out->kind = Number::Kind::F64;
  if (number_as_double_fast(n, out->f)) return {};
  // Any other double, read by from_chars: an underflow reads as zero, an
  // overflow is refused.
  double d = 0;
  auto r = std::from_chars(n.start, p_, d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (number_leading_exponent(n, p_) < 0) {
      d = n.neg ? -0.0 : 0.0;
    } else {
      if (!out_of_range_text_.empty()) return Error(std::string(out_of_range_text_), pos());
      return fail_at(Syntax::NumberOutOfRange, offset());
    }
  } else if (r.ec != std::errc() || r.ptr != p_) {
    return fail_at(Syntax::InvalidNumber, offset());
  }
  out->f = d;
  return {};
}

Result<Number> Reader::read_number() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return fail_here(Syntax::InvalidNumber);
  Number n;
  KELVANE_JSON_TRY(scan_number(&n));
  return n;
}

Status Reader::begin_array() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '[') return fail_here(Syntax::ExpectedValue);
  KELVANE_JSON_TRY(enter());
  ++p_;
  return {};
}

Result<bool> Reader::next_element(bool& first) {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofList, offset());
  if (c == ']') return false;
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail_here(Syntax::ExpectedCommaOrBracket);
  ++p_;
  c = peek();
  if (c == ']') return fail_here(Syntax::TrailingComma);
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  return true;
}

Status Reader::end_array() {
  leave();
  int c = peek();
  if (c == ']') {
    ++p_;
    return {};
  }
  if (c == -1) return fail_at(Syntax::EofList, offset());
  if (c == ',') {
    ++p_;
    int d = peek();
    if (d == ']') return fail_here(Syntax::TrailingComma);
  }
  return fail_here(Syntax::TrailingCharacters);
}

Status Reader::begin_object() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '{') return fail_here(Syntax::ExpectedValue);
  KELVANE_JSON_TRY(enter());
  ++p_;
  return {};
}

// At the byte c (not '}' nor the end): takes the comma before a key that is
// not the first and leaves the reader at the key's opening quote.
Status Reader::key_after_comma(bool& first, int& c) {
  if (first) {
    first = false;
    if (c != '"') return fail_here(Syntax::KeyMustBeString);
    return {};
  }
  if (c != ',') return fail_here(Syntax::ExpectedCommaOrBrace);
  ++p_;
  c = peek();
  if (c == '}') return fail_here(Syntax::TrailingComma);
  if (c == -1) return fail_at(Syntax::EofValue, offset());
  if (c != '"') return fail_here(Syntax::KeyMustBeString);
  return {};
}

Result<bool> Reader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  if (c == '}') return false;
  KELVANE_JSON_TRY(key_after_comma(first, c));
  if (quick_str(key)) return true;
  KELVANE_JSON_TRY(scan_string(true, &key));
  return true;
}

Result<bool> Reader::next_key_likely(bool& first, std::string_view likely, std::string_view& key,
                                     bool& hit) {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  if (c == '}') return false;
  KELVANE_JSON_TRY(key_after_comma(first, c));
  // The text "likely" followed by the closing quote: no escape and no byte
  // that the decoding would refuse, so the key is those bytes.
  const std::size_t n = likely.size();
  hit = false;
  if (!likely.empty() && static_cast<std::size_t>(end_ - p_) >= n + 2 && p_[n + 1] == '"') {
    const char* t = p_ + 1;
    if (detail::same_bytes(t, likely.data(), n)) {
      key = std::string_view(t, n);
      p_ += n + 2;
      hit = true;
      return true;
    }
  }
  KELVANE_JSON_TRY(scan_string(true, &key));
  return true;
}

Status Reader::expect_colon() {
  int c = peek();
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  if (c != ':') return fail_here(Syntax::ExpectedColon);
  ++p_;
  return {};
}

Status Reader::end_object() {
  leave();
  int c = peek();
  if (c == '}') {
    ++p_;
    return {};
  }
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  if (c == ',') return fail_here(Syntax::TrailingComma);
  return fail_here(Syntax::TrailingCharacters);
}

Status Reader::expect_end() {
  if (peek() != -1) return fail_here(Syntax::TrailingCharacters);
  return {};
}

Status Reader::skip_value() {
  return skip_any<false>();
}

Status Reader::skip_value_within_allowance() {
  return skip_any<true>();
}

template <bool Limited>
Status Reader::skip_any() {
  const std::size_t base = stack_.size();
  // The allowance each open bracket of the value would have taken.
  const auto deeper_than_allowed = [&] {
    return Limited && allowance_ <= 1 + (stack_.size() - base);
  };
  struct Unwind {
    std::string& s;
    std::size_t n;
    ~Unwind() { s.resize(n); }
  } unwind{stack_, base};
  int c;
value:
  c = peek();
  switch (c) {
    case -1:
      return fail_at(Syntax::EofValue, offset());
    case '[':
      if (deeper_than_allowed()) return fail_here(Syntax::RecursionLimit);
      ++p_;
      c = peek();
      if (c == -1) return fail_at(Syntax::EofList, offset());
      if (c == ']') {
        ++p_;
        goto after;
      }
      stack_.push_back('[');
      goto value;
    case '{':
      if (deeper_than_allowed()) return fail_here(Syntax::RecursionLimit);
      ++p_;
      c = peek();
      if (c == -1) return fail_at(Syntax::EofObject, offset());
      if (c == '}') {
        ++p_;
        goto after;
      }
      if (c != '"') return fail_here(Syntax::KeyMustBeString);
      stack_.push_back('{');
      goto key;
    case '"':
      KELVANE_JSON_TRY(scan_string(false, nullptr));
      goto after;
    case 'n':
      KELVANE_JSON_TRY(literal("ull"));
      goto after;
    case 't':
      KELVANE_JSON_TRY(literal("rue"));
      goto after;
    case 'f':
      KELVANE_JSON_TRY(literal("alse"));
      goto after;
    default:
      if (c == '-' || is_digit(static_cast<unsigned char>(c))) {
        KELVANE_JSON_TRY(skip_number());
        goto after;
      }
      return fail_here(Syntax::ExpectedValue);
  }
key:  // at the opening quote of a key
  KELVANE_JSON_TRY(scan_string(false, nullptr));
  c = peek();
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  if (c != ':') return fail_here(Syntax::ExpectedColon);
  ++p_;
  goto value;
after:
  if (stack_.size() == base) return {};
  c = peek();
  if (stack_.back() == '[') {
    if (c == ',') {
      ++p_;
      c = peek();
      if (c == ']') return fail_here(Syntax::TrailingComma);
      goto value;
    }
    if (c == ']') {
      ++p_;
      stack_.pop_back();
      goto after;
    }
    if (c == -1) return fail_at(Syntax::EofList, offset());
    return fail_here(Syntax::ExpectedCommaOrBracket);
  }
  if (c == ',') {
    ++p_;
    c = peek();
    if (c == '"') goto key;
    if (c == '}') return fail_here(Syntax::TrailingComma);
    if (c == -1) return fail_at(Syntax::EofValue, offset());
    return fail_here(Syntax::KeyMustBeString);
  }
  if (c == '}') {
    ++p_;
    stack_.pop_back();
    goto after;
  }
  if (c == -1) return fail_at(Syntax::EofObject, offset());
  return fail_here(Syntax::ExpectedCommaOrBrace);
}

}  // namespace kelvane::core::json
