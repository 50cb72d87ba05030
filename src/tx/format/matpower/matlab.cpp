#include "tx/format/matpower/matlab.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::format::matpower {

namespace {

// One line of a text: [start, content_end) is its content without the line
// feed and a carriage return just before it; `next` is where the next line
// begins (text size when none).
struct Line {
  std::size_t start;
  std::size_t content_end;
  std::size_t next;
};

// Bytes of a plain matrix line: digits, '+' ',' '-' '.', 'e' 'E', ';',
// space and tab. A line made only of these holds no comment, quote, bracket
// or anything else that needs the general per-line rules, and its ends carry
// no White_Space other than space and tab.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (unsigned char c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : {'+', ',', '-', '.', 'e', 'E', ';', ' ', '\t'}) t[c] = true;
  return t;
}();

// The first byte at or after `p` (before `end`) that is neither plain nor a
// line feed; `end` when there is none.
inline const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lo_digit = _mm_set1_epi8('+' - 1);
  const __m128i hi_digit = _mm_set1_epi8('9' + 1);
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i e_lower = _mm_set1_epi8('e');
  const __m128i e_upper = _mm_set1_epi8('E');
  const __m128i semi = _mm_set1_epi8(';');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i tab = _mm_set1_epi8('\t');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '+' through '9' except '/', as signed compares (bytes >= 0x80 are
    // negative and so outside the range).
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, lo_digit), _mm_cmplt_epi8(v, hi_digit));
    ok = _mm_andnot_si128(_mm_cmpeq_epi8(v, slash), ok);
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, e_lower));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, e_upper));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, semi));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, space));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, tab));
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ok)) ^ 0xFFFFu;
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && (kPlainByte[static_cast<unsigned char>(*p)] || *p == '\n'))
    ++p;
  return p;
}

// How many bytes of [p, p + n) equal `c`.
inline std::size_t count_byte(const char* p, std::size_t n, char c) {
  std::size_t count = 0;
  const char* const end = p + n;
#if defined(__SSE2__)
  // Per-byte counters (a match compares as -1), summed before they can wrap.
  const __m128i want = _mm_set1_epi8(c);
  const __m128i zero = _mm_setzero_si128();
  auto matches = [&](const char* at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), want);
  };
  while (end - p >= 16) {
    __m128i acc = zero;
    // Four blocks a step: at most 252 matches a counter, and 3 more from
    // the blocks after them, before the sums.
    for (int k = 0; k < 63 && end - p >= 64; ++k, p += 64) {
      const __m128i four =
          _mm_add_epi8(_mm_add_epi8(matches(p), matches(p + 16)),
                       _mm_add_epi8(matches(p + 32), matches(p + 48)));
      acc = _mm_sub_epi8(acc, four);
    }
    for (; end - p >= 16 && end - p < 64; p += 16) acc = _mm_sub_epi8(acc, matches(p));
    const __m128i sums = _mm_sad_epu8(acc, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; p != end; ++p) count += *p == c;
  return count;
}

// The first `stop` byte of [p, end), or `end` when there is none, adding to
// `count` how many `counted` bytes come before it: the search and the count
// in one pass over the bytes.
#if defined(__x86_64__)
[[gnu::target("avx2")]] const char* find_counting_avx2(const char* p, const char* end, char stop,
                                                       char counted, std::size_t& count) {
  const __m256i want = _mm256_set1_epi8(stop);
  const __m256i tally = _mm256_set1_epi8(counted);
  const __m256i zero = _mm256_setzero_si256();
  bool found = false;
  while (!found && end - p >= 64) {
    // Per-byte counters (a match compares as -1), two matches a step at
    // most, summed before they can wrap.
    __m256i acc = zero;
    for (int k = 0; k < 127 && end - p >= 64; ++k, p += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi8(a, want), _mm256_cmpeq_epi8(b, want));
      if (!_mm256_testz_si256(hit, hit)) {
        found = true;
        break;
      }
      acc = _mm256_sub_epi8(
          acc, _mm256_add_epi8(_mm256_cmpeq_epi8(a, tally), _mm256_cmpeq_epi8(b, tally)));
    }
    const __m256i sums = _mm256_sad_epu8(acc, zero);
    count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  }
  for (; p != end && *p != stop; ++p) count += *p == counted;
  return p;
}
#endif

const char* find_counting(const char* p, const char* end, char stop, char counted,
                          std::size_t& count) {
#if defined(__x86_64__)
  if (core::text::cpu_has_avx2()) return find_counting_avx2(p, end, stop, counted, count);
#endif
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(stop);
  const __m128i tally = _mm_set1_epi8(counted);
  const __m128i zero = _mm_setzero_si128();
  auto load = [](const char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  bool found = false;
  while (!found && end - p >= 64) {
    // Four matches a step at most: 63 steps before the sums.
    __m128i acc = zero;
    for (int k = 0; k < 63 && end - p >= 64; ++k, p += 64) {
      const __m128i a = load(p), b = load(p + 16), c = load(p + 32), d = load(p + 48);
      const __m128i hit =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, want), _mm_cmpeq_epi8(b, want)),
                       _mm_or_si128(_mm_cmpeq_epi8(c, want), _mm_cmpeq_epi8(d, want)));
      if (_mm_movemask_epi8(hit) != 0) {
        found = true;
        break;
      }
      acc = _mm_sub_epi8(acc, _mm_add_epi8(_mm_add_epi8(_mm_cmpeq_epi8(a, tally),
                                                        _mm_cmpeq_epi8(b, tally)),
                                           _mm_add_epi8(_mm_cmpeq_epi8(c, tally),
                                                        _mm_cmpeq_epi8(d, tally))));
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; p != end && *p != stop; ++p) count += *p == counted;
  return p;
}

// Splits at line feeds; a trailing piece after the last line feed is a line
// when it is not empty.
class LineCursor {
 public:
  LineCursor(std::string_view text, std::size_t pos = 0) : text_(text), pos_(pos) {}
  bool next(Line& out) {
    if (pos_ >= text_.size()) return false;
    const char* base = text_.data();
    const void* nl = std::memchr(base + pos_, '\n', text_.size() - pos_);
    if (nl == nullptr) {
      out = {pos_, text_.size(), text_.size()};
      pos_ = text_.size();
      return true;
    }
    std::size_t at = static_cast<const char*>(nl) - base;
    std::size_t end = at;
    if (end > pos_ && base[end - 1] == '\r') --end;
    out = {pos_, end, at + 1};
    pos_ = at + 1;
    return true;
  }
  // Every plain line from the cursor on, ended by a line feed or a carriage
  // return and line feed, and a plain last line without either, passed over
  // at once (a line is plain when its bytes before that end are all plain
  // bytes). `last` is the last of them, as next() gives it; false when
  // there is none.
  bool skip_plain_lines(Line& last) {
    const std::size_t size = text_.size();
    if (pos_ >= size) return false;
    const char* base = text_.data();
    std::size_t at = pos_;
    for (;;) {
      at = static_cast<std::size_t>(skip_plain(base + at, base + size) - base);
      if (at + 1 < size && base[at] == '\r' && base[at + 1] == '\n') {
        at += 2;
        continue;
      }
      break;
    }
    // Where the line holding `at` starts: after the last line feed before it.
    const std::size_t start = after_last_line_feed(base, pos_, at);
    if (at == size && start < size) {
      // Plain to the end: the piece after the last line feed is a line.
      last = {start, size, size};
      pos_ = size;
      return true;
    }
    if (start == pos_) return false;
    pass_to(start, last);
    return true;
  }

  // Every line from the cursor on that holds no `c` passed over at once;
  // the cursor stops at the start of the line holding the next `c`. `last`
  // is the last line passed over, as next() gives it; false when there is
  // none. The `counted` bytes of the lines passed over are added to `count`.
  bool skip_lines_without(char c, Line& last, char counted, std::size_t& count) {
    const std::size_t size = text_.size();
    if (pos_ >= size) return false;
    const char* base = text_.data();
    std::size_t seen = 0;
    const char* hit = find_counting(base + pos_, base + size, c, counted, seen);
    if (hit == base + size) {
      // No line holds it: every line to the end is passed over.
      count += seen;
      if (base[size - 1] == '\n') {
        pass_to(size, last);
      } else {
        last = {after_last_line_feed(base, pos_, size), size, size};
        pos_ = size;
      }
      return true;
    }
    const std::size_t at = static_cast<std::size_t>(hit - base);
    const std::size_t start = after_last_line_feed(base, pos_, at);
    if (start == pos_) return false;
    // Those of the line holding `c` are its own.
    count += seen - count_byte(base + start, at - start, counted);
    pass_to(start, last);
    return true;
  }

 private:
  // Moves the cursor on to `start`, just past a line feed after it; `last`
  // is the line that feed ends (a carriage return before the feed can only
  // be its pair's).
  void pass_to(std::size_t start, Line& last) {
    const char* base = text_.data();
    const std::size_t prev = after_last_line_feed(base, pos_, start - 1);
    const std::size_t content_end =
        start - 1 > prev && base[start - 2] == '\r' ? start - 2 : start - 1;
    last = {prev, content_end, start};
    pos_ = start;
  }

  // Just past the last line feed in [from, to), or `from` when there is none.
  static std::size_t after_last_line_feed(const char* base, std::size_t from, std::size_t to) {
    std::size_t i = to;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (i - from >= 16) {
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i - 16)), lf)));
      if (mask != 0) return i - 16 + (32 - static_cast<std::size_t>(__builtin_clz(mask)));
      i -= 16;
    }
#endif
    for (; i > from; --i)
      if (base[i - 1] == '\n') return i;
    return from;
  }

  std::string_view text_;
  std::size_t pos_;
};

bool is_ident_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_ascii_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

std::size_t ident_prefix(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_ident_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Whether `line` (already comment-stripped) holds ']' anywhere.
bool holds_close_bracket(std::string_view s) {
  return s.find(']') != std::string_view::npos;
}

// Bracket depth change of a comment-stripped line, counting '[' '{' and ']'
// '}' outside quoted runs.
long bracket_delta(std::string_view s) {
  long depth = 0;
  char quote = 0;
  for (char c : s) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return depth;
}

// An unsigned decimal literal: digits with an optional point and fraction (at
// least one digit) and an optional exponent, correctly rounded.
std::optional<double> parse_unsigned_decimal(std::string_view s) {
  if (s.empty() || !(is_digit(static_cast<unsigned char>(s[0])) || s[0] == '.'))
    return std::nullopt;
  return core::text::parse_decimal(s, core::text::DecimalGrammar::Std, {.words = false});
}

// Constant arithmetic as published cases write it in matrix cells and the
// baseMVA scalar ("135/sqrt(3)", "50/3"): numbers, + - * / ^, parentheses,
// sqrt(...) and pi, with MATLAB precedence (^ binds tighter than a sign).
class ConstExpr {
 public:
  explicit ConstExpr(std::string_view s) : s_(s) {}
  std::optional<double> eval() {
    auto v = sum();
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 32;
  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;

  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<double> sum() {
    auto v = product();
    while (v) {
      if (eat('+')) {
        auto r = product();
        if (!r) return std::nullopt;
        *v += *r;
      } else if (eat('-')) {
        auto r = product();
        if (!r) return std::nullopt;
        *v -= *r;
      } else {
        break;
      }
    }
    return v;
  }
  std::optional<double> product() {
    auto v = unary();
    while (v) {
      if (eat('*')) {
        auto r = unary();
        if (!r) return std::nullopt;
        *v *= *r;
      } else if (eat('/')) {
        auto r = unary();
        if (!r) return std::nullopt;
        *v /= *r;
      } else {
        break;
      }
    }
    return v;
  }
  std::optional<double> unary() {
    if (++depth_ > kMaxDepth) return std::nullopt;
    std::optional<double> v;
    if (eat('-')) {
      v = unary();
      if (v) v = -*v;
    } else if (eat('+')) {
      v = unary();
    } else {
      v = power();
    }
    --depth_;
    return v;
  }
  std::optional<double> power() {
    auto v = primary();
    if (v && eat('^')) {
      auto r = unary();
      if (!r) return std::nullopt;
      v = std::pow(*v, *r);
    }
    return v;
  }
  std::optional<double> primary() {
    if (eat('(')) {
      if (++depth_ > kMaxDepth) return std::nullopt;
      auto v = sum();
      --depth_;
      if (!v || !eat(')')) return std::nullopt;
      return v;
    }
    std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 5) == "sqrt(") {
      pos_ += 4;
      auto v = primary();
      if (!v) return std::nullopt;
      return std::sqrt(*v);
    }
    if (rest.substr(0, 2) == "pi" &&
        (rest.size() == 2 || !is_ident_byte(static_cast<unsigned char>(rest[2])))) {
      pos_ += 2;
      return 3.141592653589793;
    }
    std::size_t i = 0;
    while (i < rest.size()) {
      char c = rest[i];
      if (is_digit(static_cast<unsigned char>(c)) || c == '.') {
        ++i;
      } else if ((c == 'e' || c == 'E') && i > 0) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
      } else {
        break;
      }
    }
    auto v = parse_unsigned_decimal(rest.substr(0, i));
    if (!v) return std::nullopt;
    pos_ += i;
    return v;
  }
};

}  // namespace

std::optional<double> eval_constant(std::string_view text) {
  if (text.find_first_of("*/^(") == std::string_view::npos) return std::nullopt;
  for (char c : text)
    if (!(is_ident_byte(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-' ||
          c == '*' || c == '/' || c == '^' || c == '(' || c == ')'))
      return std::nullopt;
  return ConstExpr(text).eval();
}

std::string_view strip_comment(std::string_view line) {
  const char* p = line.data();
  const std::size_t n = line.size();
  if (n == 0) return line;
  {
    // Most lines hold no quote before their comment, if any.
    const void* pct = std::memchr(p, '%', n);
    const std::size_t lim = pct ? static_cast<std::size_t>(static_cast<const char*>(pct) - p) : n;
    if (std::memchr(p, '\'', lim) == nullptr && std::memchr(p, '"', lim) == nullptr)
      return line.substr(0, lim);
  }
  std::size_t i = 0;
  for (;;) {
    // Outside a quoted run: stop at '%' or at an opening quote.
    while (i < n && p[i] != '%' && p[i] != '\'' && p[i] != '"') ++i;
    if (i == n) return line;
    if (p[i] == '%') return line.substr(0, i);
    const char quote = p[i++];
    const void* close = i < n ? std::memchr(p + i, quote, n - i) : nullptr;
    if (close == nullptr) return line;
    i = static_cast<std::size_t>(static_cast<const char*>(close) - p) + 1;
  }
}

std::string case_name(std::string_view text, std::optional<std::string_view> stem) {
  if (stem) return std::string(*stem);
  LineCursor lines(text);
  Line ln;
  while (lines.next(ln)) {
    std::string_view s = core::text::trim_start(text.substr(ln.start, ln.content_end - ln.start));
    if (s.substr(0, 8) != "function") continue;
    std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view rest = core::text::trim_start(s.substr(eq + 1));
    std::size_t n = ident_prefix(rest);
    if (n == 0) continue;
    unsigned char c0 = static_cast<unsigned char>(rest[0]);
    if (!is_ascii_alpha(c0) && c0 != '_') continue;
    return std::string(rest.substr(0, n));
  }
  return "case";
}

namespace {

// Plain lines are passed over in runs, or (kByLines) one at a time by the
// general rules.
template <bool kByLines>
std::vector<MatpowerBlock> scan_blocks_in(std::string_view text) {
  std::vector<MatpowerBlock> blocks;
  LineCursor lines(text);
  Line ln;
  auto stripped = [&](const Line& l) {
    return strip_comment(text.substr(l.start, l.content_end - l.start));
  };
  auto semicolons_in = [&](const Line& l) {
    return count_byte(text.data() + l.start, l.content_end - l.start, ';');
  };
  // A plain line (see skip_plain_lines) never starts an assignment, holds no
  // bracket and no comment, so it is passed over without the general rules.
  for (;;) {
    if (!kByLines && lines.skip_plain_lines(ln)) continue;
    if (!lines.next(ln)) break;
    std::string_view s = core::text::trim_start(stripped(ln));
    if (s.size() < 4 || s.substr(0, 4) != "mpc.") continue;
    s.remove_prefix(4);
    std::size_t n = ident_prefix(s);
    if (n == 0) continue;
    std::string_view name = s.substr(0, n);
    s = core::text::trim_start(s.substr(n));
    if (s.empty() || s[0] != '=') continue;
    s = core::text::trim_start(s.substr(1));
    Line last = ln;
    std::size_t semicolons = MatpowerBlock::kUncounted;
    if (!s.empty() && s[0] == '{') {
      long depth = bracket_delta(stripped(ln));
      if (depth >= 1) {
        Line more;
        for (;;) {
          if (!kByLines && lines.skip_plain_lines(more)) {
            last = more;
            continue;
          }
          if (!lines.next(more)) break;
          last = more;
          depth += bracket_delta(stripped(more));
          if (depth < 1) break;
        }
      }
    } else if (!s.empty() && s[0] == '[') {
      // The rows' ';' are counted on the way (for the matrix read's
      // reservation): the lines passed over by the search for the ']' as
      // it goes, the others one at a time.
      std::size_t counted = semicolons_in(ln);
      if (!holds_close_bracket(stripped(ln))) {
        // A line holding no ']' at all holds none once stripped either.
        Line more;
        for (;;) {
          if (!kByLines && lines.skip_lines_without(']', more, ';', counted)) last = more;
          if (!lines.next(more)) break;
          last = more;
          counted += semicolons_in(more);
          if (holds_close_bracket(stripped(more))) break;
        }
      }
      if (!kByLines) semicolons = counted;
    }
    blocks.push_back(MatpowerBlock{name, text.substr(ln.start, last.content_end - ln.start),
                                   ln.start, semicolons});
  }
  return blocks;
}

}  // namespace

std::vector<MatpowerBlock> scan_blocks(std::string_view text) {
  return scan_blocks_in<false>(text);
}

std::vector<MatpowerBlock> scan_blocks_by_lines(std::string_view text) {
  return scan_blocks_in<true>(text);
}

const MatpowerBlock* find_block(const std::vector<MatpowerBlock>& blocks, std::string_view name) {
  for (const auto& b : blocks)
    if (b.name == name) return &b;
  return nullptr;
}

const MatpowerBlock* find_bus_name_block(const std::vector<MatpowerBlock>& blocks) {
  return find_block(blocks, "bus_name");
}

namespace {

// Exact powers of ten of the fast path.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common short literal: an optional '-', digits, an optional '.' and
// digits, no exponent, at most 15 significant digits in all. Its value is an
// integer below 2^53 divided by an exact power of ten, which one division
// rounds correctly. Returns the end of the literal at the start of [p, end),
// or null when the text there does not start with one (the full parser then
// decides).
[[gnu::always_inline]] inline const char* parse_short_prefix(const char* p, const char* end, double& out) {
  bool neg = false;
  if (p != end && *p == '-') {
    neg = true;
    ++p;
  }
  std::uint64_t m = 0;
  const char* first_digit = p;
  while (p != end && static_cast<unsigned>(*p - '0') < 10u)
    m = m * 10 + static_cast<unsigned>(*p++ - '0');
  std::size_t int_len = static_cast<std::size_t>(p - first_digit);
  std::size_t frac = 0;
  if (p != end && *p == '.') {
    ++p;
    const char* f = p;
    while (p != end && static_cast<unsigned>(*p - '0') < 10u)
      m = m * 10 + static_cast<unsigned>(*p++ - '0');
    frac = static_cast<std::size_t>(p - f);
  }
  if (int_len + frac == 0) return nullptr;
  // Up to 15 digits in all keeps m below 2^53 whatever the leading zeros.
  if (int_len + frac > 15) return nullptr;
  double v = static_cast<double>(m);
  if (frac) v /= kPow10[frac];
  out = neg ? -v : v;
  return p;
}

// The digit values of the eight bytes at `p` (in memory order), and how
// many of them are ASCII digits before the first byte that is not. A byte
// that is no digit sets its top bit in the mask; the addition may carry
// into the byte after such a byte, which only ever follows the first one.
struct DigitWord {
  std::uint64_t values;
  unsigned run;
};
[[gnu::always_inline]] inline DigitWord digit_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  const std::uint64_t x = w ^ 0x3030303030303030ULL;
  const std::uint64_t other = ((x + 0x7676767676767676ULL) | x) & 0x8080808080808080ULL;
  return {x, other == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(other)) >> 3};
}

// The value of the first `run` (1 to 8) digits of a digit word: the digits
// moved to the top bytes, zeros before them, read as eight digits.
[[gnu::always_inline]] inline std::uint64_t digit_run_value(std::uint64_t values, unsigned run) {
  return core::text::eight_digit_word(values << (64 - 8 * run));
}

// The low `j` bytes of a word set, for j from 0 to 7.
constexpr std::uint64_t kLowBytes[8] = {
    0,
    0xFFULL,
    0xFFFFULL,
    0xFFFFFFULL,
    0xFFFFFFFFULL,
    0xFFFFFFFFFFULL,
    0xFFFFFFFFFFFFULL,
    0xFFFFFFFFFFFFFFULL,
};

constexpr std::uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// `x`, as the compiler cannot see through: work written under a branch
// stays under it instead of becoming a conditional move, so that a predicted
// branch lets what follows start before the test's operands are known.
template <class T>
[[gnu::always_inline]] inline T opaque(T x) {
#if defined(__GNUC__)
  asm("" : "+r"(x));
#endif
  return x;
}

// parse_short_prefix for a literal whose integer and fractional digits each
// number fewer than eight, read a word at a time with no loop over its
// digits; null when the text there is not such a literal (parse_short_prefix
// then decides). At least 18 bytes must be readable from `p`.
[[gnu::always_inline]] inline const char* parse_literal_words(const char* p, double& out) {
  // Where each cell starts waits on the cell before, so the sign and the
  // commonest digit count (one, before a point) move the place by branches:
  // predicted, they let the point's place, and the next cell's, be known
  // without waiting for the bytes that decide them.
  const bool neg = *p == '-';
  if (neg) p = opaque(p + 1);
  const DigitWord a = digit_word(p);
  if (a.run == 8) return nullptr;
  if (a.run == 1)
    p += 1;
  else
    p += opaque(a.run);
  if (*p != '.') {
    if (a.run == 0) return nullptr;
    // m is below 10^7: exact as a double.
    const double v =
        static_cast<double>(static_cast<std::int64_t>(digit_run_value(a.values, a.run)));
    out = neg ? -v : v;
    return p;
  }
  const DigitWord b = digit_word(p + 1);
  if (b.run == 8) return nullptr;
  const unsigned frac = b.run;
  const unsigned count = a.run + frac;
  if (count == 0) return nullptr;
  std::uint64_t m;
  if (count <= 8) {
    // Both runs in one word: the fraction's digits placed just after the
    // integer digits (the bytes after them are shifted away).
    m = digit_run_value((a.values & kLowBytes[a.run]) | (b.values << (8 * a.run)), count);
  } else {
    m = digit_run_value(a.values, a.run) * kPow10Int[frac] + digit_run_value(b.values, frac);
  }
  // m is below 10^14: exact as a double, and one division by an exact power
  // of ten (by 1 when no digit follows the point) rounds correctly.
  const double v = static_cast<double>(static_cast<std::int64_t>(m)) / kPow10[frac];
  out = neg ? -v : v;
  return p + 1 + frac;
}

// Space and tab, the blanks between the cells of a plain line.
constexpr auto kBlank = [] {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>(' ')] = true;
  t[static_cast<unsigned char>('\t')] = true;
  return t;
}();

// The bytes a literal of the common run ends at: a blank, or the ';' that
// ends its row.
constexpr auto kCellEnd = [] {
  std::array<bool, 256> t = kBlank;
  t[static_cast<unsigned char>(';')] = true;
  return t;
}();

// A lone digit before a blank: about half the cells of a published case
// (statuses, types, zero ratings). Two bytes must be readable from `p`.
[[gnu::always_inline]] inline bool lone_digit(const char* p, double& out) {
  const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
  if (digit >= 10 || !kBlank[static_cast<unsigned char>(p[1])]) return false;
  out = static_cast<double>(digit);
  return true;
}

// parse_literal_words, a lone digit before a blank taken first.
[[gnu::always_inline]] inline const char* parse_short_words(const char* p, double& out) {
  return lone_digit(p, out) ? p + 1 : parse_literal_words(p, out);
}

// The short literal filling all of [p, end).
inline bool parse_short_decimal(const char* p, const char* end, double& out) {
  double v = 0.0;
  const char* q = parse_short_prefix(p, end, v);
  if (q != end) return false;
  out = v;
  return true;
}

}  // namespace

std::optional<double> parse_number(std::string_view t) {
  double v = 0.0;
  if (parse_short_decimal(t.data(), t.data() + t.size(), v)) return v;
  return core::text::parse_decimal(t, core::text::DecimalGrammar::Matlab);
}

std::optional<double> parse_float_lenient(std::string_view t) {
  return core::text::parse_decimal(t, core::text::DecimalGrammar::Std);
}

BaseMvaOutcome read_base_mva(const MatpowerBlock& block) {
  std::string rebuilt;
  rebuilt.reserve(block.text.size() + 1);
  LineCursor lines(block.text);
  Line ln;
  while (lines.next(ln)) {
    rebuilt += strip_comment(block.text.substr(ln.start, ln.content_end - ln.start));
    rebuilt += '\n';
  }
  std::string_view r(rebuilt);
  constexpr std::string_view kKey = "baseMVA";
  std::size_t from = 0;
  while (true) {
    std::size_t at = r.find("mpc.", from);
    if (at == std::string_view::npos) return {};
    from = at + 1;
    std::string_view s = r.substr(at + 4);
    if (s.substr(0, kKey.size()) != kKey) continue;
    s.remove_prefix(kKey.size());
    if (!s.empty() && is_ident_byte(static_cast<unsigned char>(s[0]))) continue;
    s = core::text::trim_start(s);
    if (s.empty() || s[0] != '=') continue;
    s = core::text::trim_start(s.substr(1));
    if (!s.empty() && s[0] == '[') continue;
    std::size_t semi = s.find(';');
    if (semi == std::string_view::npos) return {};
    std::string_view value = core::text::trim_end(s.substr(0, semi));
    while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
    BaseMvaOutcome out;
    auto v = parse_float_lenient(value);
    if (!v) v = eval_constant(value);
    if (v) {
      out.kind = BaseMvaOutcome::Kind::Value;
      out.value = *v;
    } else {
      out.kind = BaseMvaOutcome::Kind::BadFloat;
      out.text = std::string(value);
    }
    return out;
  }
}

namespace {

constexpr std::uint8_t kTokenByte = 0;
constexpr std::uint8_t kSeparator = 1;
constexpr std::uint8_t kRowEnd = 2;

// Space, tab, line feed, form feed and carriage return separate tokens (a
// vertical tab does not); ';' ends a row.
constexpr auto kTokenClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r'}) t[c] = kSeparator;
  t[static_cast<unsigned char>(';')] = kRowEnd;
  return t;
}();

// Bytes a number token of a plain line is made of: the plain bytes but ';',
// space and tab.
constexpr auto kNumberByte = [] {
  std::array<bool, 256> t = kPlainByte;
  for (unsigned char c : {';', ' ', '\t'}) t[c] = false;
  return t;
}();

// Bytes that may end a token read in one pass: space, tab, ';', line feed
// and carriage return (the last two end the line, or hand it over).
constexpr auto kOnePassEnd = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', ';', '\n', '\r'}) t[c] = true;
  return t;
}();

// The value of a token that is no short literal: trailing commas dropped,
// then a strict number or a constant expression. Skip for a token of commas
// only.
enum class TokenValue { Value, Skip, Bad };
TokenValue token_value(std::string_view tok, double& out) {
  std::string_view num = tok;
  while (!num.empty() && num.back() == ',') num.remove_suffix(1);
  if (num.empty()) return TokenValue::Skip;
  std::optional<double> v;
  double fast;
  if (parse_short_decimal(num.data(), num.data() + num.size(), fast)) {
    v = fast;
  } else if (num.find(',') == std::string_view::npos) {
    v = parse_number(num);
    if (!v) v = eval_constant(num);
  }
  if (!v) return TokenValue::Bad;
  out = *v;
  return TokenValue::Value;
}

// One read of a numeric matrix.
//
// Two roads share the row being built. The line road takes a line at a time
// by the general rules (comment, brackets, trailing "...", any token). The
// one-pass road reads plain text straight into the row: spaces and tabs,
// short literals and plain number tokens, ';' and line ends. At anything
// else it stops at the start of the token (or byte) it cannot take and the
// line road reads the rest of that line, so every outcome, text and position
// is the line road's.
class MatrixRead {
 public:
  MatrixRead(const MatpowerBlock& block, RowSink& sink, std::optional<ByteRange>& range)
      : text_(block.text),
        base_(block.start),
        semicolons_(block.semicolons),
        sink_(sink),
        range_(range) {}

  MatrixOutcome run(bool one_pass, std::size_t min_width) {
    // Reserve for the ';'-count of rows, never more rows than the text could
    // hold at the builder's minimum width: room linear in the text, taken
    // once, so a long table is not copied while it grows.
    {
      const std::size_t semis = semicolons_ != MatpowerBlock::kUncounted
                                    ? semicolons_
                                    : count_byte(text_.data(), text_.size(), ';');
      std::size_t by_width = text_.size() / (2 * std::max<std::size_t>(min_width, 1)) + 1;
      sink_.reserve(std::min(semis, by_width));
    }
    std::size_t pos = 0;  // where the next line starts
    while (!closing_) {
      std::size_t from = pos;
      if (opened_ && one_pass) {
        const char* stop = wide_shifts() ? one_pass_road_bmi2(pos) : one_pass_road(pos);
        if (failed_) return out_;
        if (stop == nullptr) break;  // the text ran out
        from = static_cast<std::size_t>(stop - text_.data());
        pos = line_start_;
      }
      LineCursor lines(text_, pos);
      Line ln;
      if (!lines.next(ln)) break;
      if (!line_road(ln, from)) return out_;
      pos = ln.next;
    }
    if (!emit_row()) return out_;
    if (opened_ && !closing_) {
      range_ = ByteRange{base_, base_ + text_.size()};
      out_.kind = MatrixOutcome::Kind::UnbalancedBrackets;
      return out_;
    }
    range_.reset();
    return out_;
  }

 private:
  void push(double v) {
    if (count_ == cap_) [[unlikely]] {
      storage_.resize(cap_ * 2);
      vals_ = storage_.data();
      cap_ = storage_.size();
    }
    vals_[count_++] = v;
  }

  bool emit_row() {
    if (count_ == 0) return true;
    range_ = ByteRange{base_ + row_first_, base_ + row_last_};
    if (!sink_.row(std::span<const double>(vals_, count_), out_.rows)) {
      out_.kind = MatrixOutcome::Kind::Stopped;
      out_.row = out_.rows;
      failed_ = true;
      return false;
    }
    ++out_.rows;
    count_ = 0;
    return true;
  }

  // The one-pass road, built once for the base instruction set and once for
  // processors with BMI2, where a shift by a count held in a register (the
  // digit words take several a literal) is one step instead of three.
  static bool wide_shifts() { return core::text::cpu_has_bmi2(); }
  const char* one_pass_road(std::size_t pos) { return one_pass_body(pos); }
#if defined(__x86_64__)
  [[gnu::target("bmi,bmi2")]] const char* one_pass_road_bmi2(std::size_t pos) {
    return one_pass_body(pos);
  }
#else
  const char* one_pass_road_bmi2(std::size_t pos) { return one_pass_body(pos); }
#endif

  // Reads from the line start `pos` for as long as the text is plain. Returns
  // null at the end of the text, else the byte where the line road takes
  // over (a token start or a byte between tokens) with line_start_ set to
  // its line. failed_ is set when the sink stops the read.
  [[gnu::always_inline]] const char* one_pass_body(std::size_t pos) {
    const char* const b = text_.data();
    const char* const end = b + text_.size();
    const char* p = b + pos;
    line_start_ = pos;
    // The token whose word read failed in the run below, so it is not read
    // that way twice.
    const char* words_failed = nullptr;
    for (;;) {
      while (p != end && (*p == ' ' || *p == '\t')) ++p;
      if (p == end) return nullptr;
      const char c = *p;
      if (c == '\n' || (c == '\r' && p + 1 != end && p[1] == '\n')) {
        if (!emit_row()) return nullptr;
        p += c == '\n' ? 1 : 2;
        line_start_ = static_cast<std::size_t>(p - b);
        continue;
      }
      if (c == ';') {
        if (!emit_row()) return nullptr;
        ++p;
        continue;
      }
      double v;
      const char* q = end - p >= 32 && p != words_failed ? parse_short_words(p, v) : nullptr;
      if (q != nullptr && kCellEnd[static_cast<unsigned char>(*q)]) {
        // The common run: literals each followed by spaces and tabs, or by
        // a ';' that ends the row (and perhaps the line), the row's count
        // and bounds held in locals. Anything else goes back to the loop
        // above at the start of its token, or on below with the literal
        // read.
        std::size_t n = count_;
        if (n == 0) row_first_ = static_cast<std::size_t>(p - b);
        const char* last = q;
        // Literals start at or before `limit`: the word reads stay in the
        // text, and the two bytes after each literal are there.
        const char* const limit = end - 32;
        // The row's storage in locals too: only push() and the sink move it.
        double* vals = vals_;
        std::size_t cap = cap_;
        for (;;) {
          if (n == cap) [[unlikely]] {
            count_ = n;
            push(v);
            n = count_;
            vals = vals_;
            cap = cap_;
          } else {
            vals[n++] = v;
          }
          last = q;
          p = q + 1;
          if (!kBlank[static_cast<unsigned char>(*q)]) {
            // A ';': the row ends, and the line too when a line feed
            // follows.
            count_ = n;
            row_last_ = static_cast<std::size_t>(last - b);
            if (!emit_row()) return nullptr;
            n = 0;
            vals = vals_;
            cap = cap_;
            if (*p == '\n') {
              ++p;
              line_start_ = static_cast<std::size_t>(p - b);
            }
            while (p != end && kBlank[static_cast<unsigned char>(*p)]) ++p;
            // Where the next row starts if a literal is read there; else
            // the loop above sets it again.
            row_first_ = static_cast<std::size_t>(p - b);
          } else if (kBlank[static_cast<unsigned char>(*p)]) {
            do ++p;
            while (p != end && kBlank[static_cast<unsigned char>(*p)]);
          }
        next_cell:
          if (p > limit) {
            q = nullptr;
            break;
          }
          // A lone digit before a blank is taken here, and the blanks after
          // it passed over at once: its blank needs no second look. A row
          // whose storage is full takes it through the loop's start.
          if (lone_digit(p, v)) {
            if (n == cap) [[unlikely]] {
              q = p + 1;
              continue;
            }
            vals[n++] = v;
            last = p + 1;
            p += 2;
            if (kBlank[static_cast<unsigned char>(*p)]) {
              do ++p;
              while (p != end && kBlank[static_cast<unsigned char>(*p)]);
            }
            goto next_cell;
          }
          q = parse_literal_words(p, v);
          if (q == nullptr || !kCellEnd[static_cast<unsigned char>(*q)]) break;
        }
        count_ = n;
        row_last_ = static_cast<std::size_t>(last - b);
        if (q == nullptr) {
          words_failed = p;
          continue;
        }
        // A literal that some other byte follows (';', a line end, a comma):
        // taken below as read.
      }
      if (q == nullptr) q = parse_short_prefix(p, end, v);
      if (q != nullptr) {
        while (q != end && *q == ',') ++q;
        if (q != end && !kOnePassEnd[static_cast<unsigned char>(*q)]) q = nullptr;
      }
      if (q == nullptr) {
        // Any other plain number token: read as the line road reads it.
        q = p;
        while (q != end && kNumberByte[static_cast<unsigned char>(*q)]) ++q;
        if (q == p || (q != end && !kOnePassEnd[static_cast<unsigned char>(*q)])) return p;
        // Read into a value of its own: `v` stays in a register through the
        // common run above.
        double token = 0.0;
        const TokenValue t =
            token_value(std::string_view(p, static_cast<std::size_t>(q - p)), token);
        if (t == TokenValue::Bad) return p;
        if (t == TokenValue::Skip) {
          p = q;
          continue;
        }
        v = token;
      }
      if (count_ == 0) row_first_ = static_cast<std::size_t>(p - b);
      row_last_ = static_cast<std::size_t>(q - b);
      push(v);
      p = q;
    }
  }

  // Reads the line `ln` by the general rules, its tokens from block offset
  // `from` on (the tokens before it were read already). False when the read
  // ends in failure.
  bool line_road(const Line& ln, std::size_t from) {
    std::string_view s = strip_comment(text_.substr(ln.start, ln.content_end - ln.start));
    std::size_t off = ln.start;  // block offset of s[0]
    if (!opened_) {
      std::size_t at = s.find('[');
      if (at == std::string_view::npos) return true;
      opened_ = true;
      s.remove_prefix(at + 1);
      off += at + 1;
    }
    std::size_t close = s.find(']');
    if (close != std::string_view::npos) {
      s = s.substr(0, close);
      closing_ = true;
    }
    s = core::text::trim_end(s);
    bool continued = false;
    if (s.size() >= 3 && s.substr(s.size() - 3) == "...") {
      s.remove_suffix(3);
      continued = true;
    }
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = from > off ? std::min(from - off, n) : 0;
    while (i < n) {
      const std::uint8_t cls = kTokenClass[static_cast<unsigned char>(p[i])];
      if (cls == kSeparator) {
        ++i;
        continue;
      }
      if (cls == kRowEnd) {
        if (!emit_row()) return false;
        ++i;
        continue;
      }
      std::size_t tok_start = i;
      {
        // The common token: a short literal, perhaps with trailing commas.
        double fast;
        if (const char* q = parse_short_prefix(p + i, p + n, fast)) {
          const char* const line_end = p + n;
          while (q != line_end && *q == ',') ++q;
          if (q == line_end || kTokenClass[static_cast<unsigned char>(*q)] != kTokenByte) {
            if (count_ == 0) row_first_ = off + tok_start;
            i = static_cast<std::size_t>(q - p);
            row_last_ = off + i;
            push(fast);
            continue;
          }
        }
      }
      while (i < n && kTokenClass[static_cast<unsigned char>(p[i])] == kTokenByte) ++i;
      std::string_view tok(p + tok_start, i - tok_start);
      double v;
      const TokenValue t = token_value(tok, v);
      if (t == TokenValue::Skip) continue;  // only commas
      if (t == TokenValue::Bad) {
        std::size_t start = count_ == 0 ? off + tok_start : row_first_;
        range_ = ByteRange{base_ + start, base_ + ln.content_end};
        out_.kind = MatrixOutcome::Kind::BadFloat;
        out_.row = out_.rows;
        out_.token = std::string(tok);
        return false;
      }
      if (count_ == 0) row_first_ = off + tok_start;
      row_last_ = off + tok_start + tok.size();
      push(v);
    }
    if (!continued) return emit_row();
    return true;
  }

  std::string_view text_;
  std::size_t base_;
  std::size_t semicolons_;  // of text_, as the block scan counted them
  RowSink& sink_;
  std::optional<ByteRange>& range_;
  MatrixOutcome out_;
  // The row being read: the first `count_` of `cap_` values at `vals_`.
  std::vector<double> storage_ = std::vector<double>(32);
  double* vals_ = storage_.data();
  std::size_t cap_ = storage_.size();
  std::size_t count_ = 0;
  std::size_t row_first_ = 0;   // offset (in block) of the row's first token
  std::size_t row_last_ = 0;    // end offset of the row's last token
  std::size_t line_start_ = 0;  // the line the one-pass road stopped in
  bool opened_ = false;
  bool closing_ = false;
  bool failed_ = false;
};

}  // namespace

MatrixOutcome read_matrix(const MatpowerBlock& block, RowSink& sink,
                          std::optional<ByteRange>& range, std::size_t min_width) {
  return MatrixRead(block, sink, range).run(true, min_width);
}

MatrixOutcome read_matrix_by_lines(const MatpowerBlock& block, RowSink& sink,
                                   std::optional<ByteRange>& range, std::size_t min_width) {
  return MatrixRead(block, sink, range).run(false, min_width);
}

std::vector<std::string> locate(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char q = text[i];
    if (q != '\'' && q != '"') {
      ++i;
      continue;
    }
    std::size_t start = i + 1;
    std::size_t j = start;
    bool doubled = false;
    std::size_t end = n;
    std::size_t next = n;
    while (j < n) {
      if (text[j] == q) {
        if (j + 1 < n && text[j + 1] == q) {
          doubled = true;
          j += 2;
          continue;
        }
        end = j;
        next = j + 1;
        break;
      }
      ++j;
    }
    std::string_view content = text.substr(start, end - start);
    if (!doubled) {
      out.emplace_back(content);
    } else {
      std::string s;
      s.reserve(content.size());
      for (std::size_t k = 0; k < content.size(); ++k) {
        s += content[k];
        if (content[k] == q && k + 1 < content.size() && content[k + 1] == q) ++k;
      }
      out.push_back(std::move(s));
    }
    i = next;
  }
  return out;
}

std::string_view section_name(std::string_view name) {
  for (std::string_view known : {"baseMVA", "gencost", "storage", "version"})
    if (name == known) return known;
  return "(unknown)";
}

}  // namespace kelvane::tx::format::matpower
