// The pull reader: one forward pass over a whole in-memory JSON text, one
// byte of look-ahead, moving back only to a checkpoint taken before a
// quick reading that gave up.
//
// Decisions recorded here, for every caller:
// - Whitespace is exactly space, tab, line feed and carriage return.
// - Numbers: an integer without fraction or exponent is unsigned when it lies
//   in 0..18446744073709551615 and a negative integer when it lies in
//   -9223372036854775808..-1; everything else is a float (also "-0" and
//   integers beyond 64 bits), converted with correct rounding. A magnitude
//   beyond the largest finite double is "number out of range"; an underflow
//   gives zero.
// - Nesting: one allowance per document (128 by default). Every array or
//   object that is read into a value takes one unit before its bracket is
//   consumed; at most 127 brackets are open at once, the 128th fails with
//   "recursion limit exceeded". Skipped values take no unit, nest to any depth
//   and are skipped without recursion on the machine stack.
// - Skipping checks the grammar only: no number range, and raw bytes inside
//   skipped strings are not checked as UTF-8 (\u escapes only need four hex
//   digits there).
// - Positions: a failure at a byte is placed just behind that byte, a failure
//   at the end of the text at its length; line = 1 + line feeds before that
//   offset, column = bytes since the last line feed (only LF breaks a line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/error.hpp"
#include "core/text/bits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

namespace detail {
using core::text::same_bytes;

// A short plain string at the opening quote `q`: when its text is at most 15
// printable ASCII bytes without quote or backslash, followed by the closing
// quote, gives the bytes between the quotes and the position behind the
// closing quote; otherwise nullptr and `out` untouched. Needs 17 bytes from
// `q` before `end`.
[[gnu::always_inline]] inline const char* short_plain_string(const char* q, const char* end,
                                                             std::string_view& out) noexcept {
#if defined(__SSE2__)
  if (end - q < 17) return nullptr;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
  // Bytes below 0x20 or from 0x80 (signed compare), quotes and backslashes.
  const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(odd));
  if (m == 0) return nullptr;
  const unsigned n = static_cast<unsigned>(__builtin_ctz(m));
  if (q[1 + n] != '"') return nullptr;
  out = std::string_view(q + 1, n);
  return q + n + 2;
#else
  (void)q;
  (void)end;
  (void)out;
  return nullptr;
#endif
}
}  // namespace detail

// A classified JSON number.
struct Number {
  enum class Kind : std::uint8_t { U64, NegI64, F64 };
  Kind kind = Kind::U64;
  std::uint64_t u = 0;  // Kind::U64
  std::int64_t i = 0;   // Kind::NegI64 (always below zero)
  double f = 0;         // Kind::F64 (always finite)

  // The nearest double (integers round to nearest, ties to even).
  double as_f64() const noexcept {
    switch (kind) {
      case Kind::U64:
        return static_cast<double>(u);
      case Kind::NegI64:
        return static_cast<double>(i);
      case Kind::F64:
        break;
    }
    return f;
  }
};

// What the next value is, judged by its first byte.
enum class Peek : std::uint8_t { Null, True, False, String, Number, Array, Object, End, Other };

struct ReaderOptions {
  std::uint32_t allowance = 128;
  // Text used instead of "number out of range" (JIIDM's own wording); empty
  // keeps the standard one.
  std::string_view out_of_range_text = {};
};

// A number of the common shapes at `q` (an integer or a decimal fraction of
// at most 19 digits in all, a lone leading zero not counted, without
// exponent), with the kind and value
// read_number() gives it; the byte behind it, or nullptr for any other text.
// At least 48 bytes must follow `q`.
const char* quick_number_at(const char* q, Number& out) noexcept;

class Reader {
 public:
  explicit Reader(std::string_view text, ReaderOptions options = {})
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        allowance_(options.allowance),
        out_of_range_text_(options.out_of_range_text) {}

  std::string_view text() const noexcept {
    return {begin_, static_cast<std::size_t>(end_ - begin_)};
  }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  bool at_end() const noexcept { return p_ == end_; }
  // Line and column of the offset p (see the position rule above).
  TextPos pos_at(std::size_t p) const noexcept;
  TextPos pos() const noexcept { return pos_at(offset()); }
  // Gives a composed failure (no position yet) the current position.
  void place(Error& e) const noexcept { e.set_position_once(pos()); }
  Error placed(std::string text) const { return Error(std::move(text), pos()); }
  // A syntax failure at the byte at the current offset (or at the end).
  Error fail_here(Syntax s) const noexcept {
    return Error::syntax(s, pos_at(p_ == end_ ? offset() : offset() + 1));
  }
  Error fail_at(Syntax s, std::size_t p) const noexcept { return Error::syntax(s, pos_at(p)); }

  // Skips whitespace; the next byte (0..255), or -1 at the end of the text.
  [[gnu::always_inline]] int peek() noexcept {
    while (p_ != end_) {
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c > ' ') return c;
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
      ++p_;
      if (c == '\n') skip_indent();
    }
    return -1;
  }
  Peek peek_kind() noexcept;
  // Consumes the byte that peek() returned.
  void bump() noexcept { ++p_; }

  // Each read skips whitespace first. Literals: a broken word is "expected
  // ident".
  Status read_null();
  Result<bool> read_bool();
  // A string, escapes resolved, checked as UTF-8 ("expected `\"`" when the
  // next value is not a string). The view lives until the next read.
  Result<std::string_view> read_str();
  Result<std::string> read_string();
  Result<Number> read_number();

  // Nesting allowance: take one unit for the bracket at the current offset.
  Status enter() noexcept {
    if (allowance_ <= 1) return fail_here(Syntax::RecursionLimit);
    --allowance_;
    return {};
  }
  void leave() noexcept { ++allowance_; }
  std::uint32_t allowance() const noexcept { return allowance_; }
  // Replaces the out-of-range wording; returns the previous one.
  std::string_view exchange_out_of_range_text(std::string_view t) noexcept {
    std::swap(t, out_of_range_text_);
    return t;
  }

  // Arrays. begin_array() takes a unit and consumes "[" (peek() saw it).
  // next_element() looks for an element: false at "]" (not consumed).
  // end_array() gives the unit back and looks for the closing bracket (the
  // record rule: surplus elements are "trailing characters").
  Status begin_array();
  Result<bool> next_element(bool& first);
  Status end_array();

  // Objects. next_key() looks for a key: false at "}" (not consumed); the
  // key view lives until the next read. expect_colon() consumes the colon.
  Status begin_object();
  Result<bool> next_key(bool& first, std::string_view& key);
  // The same with a likely key: when the key's text between its quotes is
  // exactly `likely`, whose bytes must read as themselves (printable ASCII
  // without quote or backslash), it is taken without decoding and `hit` is
  // set; any other key is read as next_key() reads it.
  Result<bool> next_key_likely(bool& first, std::string_view likely, std::string_view& key,
                               bool& hit);
  Status expect_colon();
  Status end_object();

  // The quick member road of records: when the next key (behind its comma
  // unless it is the first) is exactly the text `likely` between quotes,
  // takes it and returns true; `likely` must read as itself (printable ASCII
  // without quote or backslash). Otherwise only whitespace is taken and the
  // reader is where next_key() expects it.
  [[gnu::always_inline]] bool take_key(bool& first, std::string_view likely) noexcept {
    const int c = peek();
    const char* p = p_;
    if (!first) {
      if (c != ',') return false;
      ++p;
      while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    }
    const std::size_t n = likely.size();
    if (static_cast<std::size_t>(end_ - p) < n + 2 || *p != '"' || p[n + 1] != '"' ||
        !detail::same_bytes(p + 1, likely.data(), n))
      return false;
    p_ = p + n + 2;
    first = false;
    return true;
  }
  // The quick element road of arrays written one element a line: behind an
  // element, when a comma, a line feed and spaces lead to a byte that can
  // start a value, takes them and returns true, as next_element() would
  // (with `first` false). Otherwise takes nothing.
  [[gnu::always_inline]] bool take_line_element() noexcept {
    const char* p = p_;
    if (end_ - p < 2 || p[0] != ',' || p[1] != '\n') return false;
    p += 2;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    for (;;) {
      if (end_ - p < 17) return false;
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), space)));
      if (m != 0xFFFFu) {
        p += __builtin_ctz(~m);
        break;
      }
      p += 16;
    }
#else
    while (p != end_ && *p == ' ') ++p;
    if (p == end_) return false;
#endif
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c == ']') return false;
    p_ = p;
    return true;
  }

  // A short plain string at the opening quote the reader is at: when its
  // text is at most 15 printable ASCII bytes without quote or backslash,
  // followed by the closing quote, takes it and gives the bytes between the
  // quotes (read_str() gives the same view); otherwise takes nothing.
  [[gnu::always_inline]] bool quick_str(std::string_view& out) noexcept {
    const char* const e = detail::short_plain_string(p_, end_, out);
    if (e == nullptr) return false;
    p_ = e;
    return true;
  }
  // A number of the common shapes (an integer or a decimal fraction of at
  // most 19 digits in all, a lone leading zero not counted, without exponent,
  // far enough from the end of the text), read as read_number() reads it. False for any other text, which
  // is then left untouched for read_number(). Inline (number_text.hpp, which
  // this header brings in), for the loops that read many numbers.
  [[gnu::always_inline]] inline bool quick_number(Number& out) noexcept;

  // An empty array or object ("[]", "{}", blanks allowed inside) next,
  // taken whole when the nesting allowance would admit its bracket;
  // otherwise takes nothing and the general reading decides.
  [[gnu::always_inline]] bool take_empty(char open) noexcept {
    if (peek() != static_cast<unsigned char>(open) || allowance_ <= 1) return false;
    const char close = open == '[' ? ']' : '}';
    const char* p = p_ + 1;
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    if (p == end_ || *p != close) return false;
    p_ = p + 1;
    return true;
  }

  // A place to come back to: quick readings of the written forms of a
  // value try ahead and, on anything else, return here for the general
  // reading, which then words any failure itself.
  struct Checkpoint {
    const char* p;
    std::uint32_t allowance;
  };
  Checkpoint checkpoint() const noexcept { return {p_, allowance_}; }
  void rewind(Checkpoint c) noexcept {
    p_ = c.p;
    allowance_ = c.allowance;
  }

  // Reads one complete value, checks its grammar and drops it. Takes no
  // allowance; any depth; no recursion.
  Status skip_value();
  // The same within the nesting allowance left: a bracket that would nest
  // deeper than enter() allows fails there with the recursion limit.
  Status skip_value_within_allowance();
  // Only whitespace may follow the document's value.
  Status expect_end();

 private:
  template <class V>
  friend class TreeParser;
  friend class SlotRecordRoad;

  // Spaces after a line feed, many at a time.
  void skip_indent() noexcept;
  Status scan_string(bool decode, std::string_view* out);
  Status key_after_comma(bool& first, int& c);
  Status parse_escape(bool decode);
  Result<std::uint32_t> hex4();
  Status scan_number(Number* out);
  Status scan_number_fully(Number* out);
  Status skip_number();
  template <bool Limited>
  Status skip_any();
  Status literal(const char* rest);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::uint32_t allowance_;
  std::string_view out_of_range_text_;
  std::string scratch_;
  std::string stack_;
};

}  // namespace kelvane::core::json

// The quick number road, which Reader::quick_number() is inlined from.
#include "core/json/number_text.hpp"
