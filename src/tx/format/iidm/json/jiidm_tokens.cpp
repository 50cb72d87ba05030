#include "tx/format/iidm/json/jiidm_tokens.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "core/json/reader.hpp"
#include "core/json/blanks.hpp"
#include "core/memory/large_table.hpp"
#include "core/num/shortest.hpp"
#include "core/text/bits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::tx::format::iidm {

namespace {

namespace json = core::json;

static_assert(sizeof(JiidmToken) == 16);

// The value tree's allowance: at most 127 containers open at once.
constexpr std::size_t kOpenLimit = 127;

// The first byte at or after `p` that ends a plain string: a quote, a
// backslash, a control byte or a byte outside ASCII.
#if defined(__SSE2__)
// The bytes of `v` that end a plain string.
[[gnu::always_inline]] inline __m128i stop_bytes(__m128i v) {
  // Bytes from 0x80 are below 0x20 as signed bytes.
  return _mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}
#endif

const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop_bytes(v)));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
  }
  return p;
}

// The end of a number at `p` whose text is already the one the converter
// writes for its value, with its kind; nullptr for any other number (and
// for texts that are not numbers). Such texts: an integer of at most 16
// digits other than "-0"; a decimal fraction without exponent, of at most
// 15 digits leaving out those before the first that is not zero, whose
// last digit is not a zero unless it is the lone digit behind the point,
// and with at most three zeros behind "0." (the repr writes smaller values
// with an exponent). At most 15 digits make the shortest digits that give
// the double back, so its repr is the text. At least 48 bytes must follow
// `p`.
const char* own_text_number_end_bytewise(const char* p, JiidmToken::Kind& kind) {
  auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  const char* q = p + (*p == '-');
  const char* const whole = q;
  if (*q == '0') {
    ++q;
  } else if (digit(*q)) {
    do ++q;
    while (digit(*q) && q - whole < 16);
  } else {
    return nullptr;
  }
  const auto whole_digits = q - whole;
  if (digit(*q) || *q == 'e' || *q == 'E') return nullptr;
  if (*q != '.') {
    if (p != whole && *whole == '0') return nullptr;  // "-0" reads as a double
    kind = p != whole ? JiidmToken::Kind::I64 : JiidmToken::Kind::U64;
    return q;
  }
  const char* const fraction = ++q;
  while (digit(*q) && q - fraction < 16) ++q;
  const auto fraction_digits = q - fraction;
  if (fraction_digits == 0 || digit(*q) || *q == 'e' || *q == 'E') return nullptr;
  if (fraction_digits > 1 && q[-1] == '0') return nullptr;
  std::ptrdiff_t significant = whole_digits + fraction_digits;
  if (*whole == '0') {
    const char* first = fraction;
    while (first != q && *first == '0') ++first;
    if (first - fraction > 3 && first != q) return nullptr;
    significant = q - first;
  }
  if (significant > 15) return nullptr;
  kind = JiidmToken::Kind::F64;
  return q;
}

// As `own_text_number_end_bytewise`, the digits found sixteen bytes at a
// time: numbers that end within the first sixteen bytes (nearly all) are
// told by the masks of their digits and zeros, the others byte by byte.
const char* own_text_number_end(const char* p, JiidmToken::Kind& kind) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  // Bits from 16 up are set in no mask: a run never reaches them
  // unseen, as a run that reaches bit 16 is left to the bytewise walk.
  const unsigned digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
  auto exponent = [](char c) { return (c | 0x20) == 'e'; };
  const unsigned whole = *p == '-';
  unsigned q;
  if (p[whole] == '0') {
    q = whole + 1;
    if ((digits >> q) & 1u) return nullptr;
  } else {
    const unsigned run = static_cast<unsigned>(__builtin_ctz(~(digits >> whole)));
    if (run == 0) return nullptr;
    q = whole + run;
    if (q >= 16) return own_text_number_end_bytewise(p, kind);
  }
  if (exponent(p[q])) return nullptr;
  if (p[q] != '.') {
    if (whole != 0 && p[whole] == '0') return nullptr;  // "-0" reads as a double
    kind = whole != 0 ? JiidmToken::Kind::I64 : JiidmToken::Kind::U64;
    return p + q;
  }
  const unsigned fraction = q + 1;
  if (fraction >= 16) return own_text_number_end_bytewise(p, kind);
  const unsigned fraction_digits = static_cast<unsigned>(__builtin_ctz(~(digits >> fraction)));
  const unsigned stop = fraction + fraction_digits;
  if (stop >= 16) return own_text_number_end_bytewise(p, kind);
  if (fraction_digits == 0 || exponent(p[stop])) return nullptr;
  if (fraction_digits > 1 && p[stop - 1] == '0') return nullptr;
  unsigned significant = q - whole + fraction_digits;
  if (p[whole] == '0') {
    const unsigned zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('0'))));
    const unsigned leading =
        std::min(static_cast<unsigned>(__builtin_ctz(~(zeros >> fraction))), fraction_digits);
    if (leading > 3 && leading != fraction_digits) return nullptr;
    significant = fraction_digits - leading;
  }
  if (significant > 15) return nullptr;
  kind = JiidmToken::Kind::F64;
  return p + stop;
#else
  return own_text_number_end_bytewise(p, kind);
#endif
}

// The text the converter writes for a number at `p` in exponent form
// ("1.57E-5", "2.0e+3") whose significand has at most 15 digits leaving
// out leading and trailing zeros, and whose first digit stands at a
// decimal exponent within [-300, 300]: the repr of its value, written into
// `out` (at least 24 bytes) from those digits, which are the shortest that
// give the double back (as for `own_text_number_end`). The end of the
// number, or nullptr for any other text (left to the JSON reader). At
// least 48 bytes must follow `p`.
const char* exponent_number_text(const char* p, char* out, std::size_t& size) {
  auto digit = [](char c) { return static_cast<unsigned char>(c - '0') < 10; };
  constexpr std::ptrdiff_t kRun = 20;  // digits taken before and behind the point
  const bool negative = *p == '-';
  const char* q = p + negative;
  const char* const whole = q;
  if (*q == '0') {
    ++q;
  } else if (digit(*q)) {
    do ++q;
    while (digit(*q) && q - whole < kRun);
  } else {
    return nullptr;
  }
  const char* const whole_end = q;
  const char* fraction = q;
  if (*q == '.') {
    fraction = ++q;
    while (digit(*q) && q - fraction < kRun) ++q;
    if (q == fraction) return nullptr;
  }
  const char* const fraction_end = q;
  if (digit(*q) || (*q != 'e' && *q != 'E')) return nullptr;
  ++q;
  const bool below = *q == '-';
  if (*q == '+' || *q == '-') ++q;
  const char* const power = q;
  int exponent = 0;
  while (digit(*q) && q - power < 3) exponent = exponent * 10 + (*q++ - '0');
  if (q == power || digit(*q)) return nullptr;
  if (below) exponent = -exponent;
  // The significant digits, and the exponent of the first of them.
  char all[2 * kRun];
  const std::size_t whole_n = static_cast<std::size_t>(whole_end - whole);
  const std::size_t fraction_n = static_cast<std::size_t>(fraction_end - fraction);
  std::memcpy(all, whole, whole_n);
  std::memcpy(all + whole_n, fraction, fraction_n);
  const std::size_t count = whole_n + fraction_n;
  std::size_t first = 0;
  while (first < count && all[first] == '0') ++first;
  char* o = out;
  if (negative) *o++ = '-';
  if (first == count) {  // zero, of either sign
    std::memcpy(o, "0.0", 3);
    size = static_cast<std::size_t>(o + 3 - out);
    return q;
  }
  std::size_t last = count - 1;
  while (all[last] == '0') --last;
  const int n = static_cast<int>(last - first + 1);
  if (n > 15) return nullptr;
  const int e = static_cast<int>(whole_n) - 1 - static_cast<int>(first) + exponent;
  if (e < -300 || e > 300) return nullptr;
  std::uint64_t sig = 0;
  for (int k = 0; k < n; ++k) sig = sig * 10 + static_cast<std::uint64_t>(all[first + k] - '0');
  o = core::num::put_decimal_layout(o, sig, n, e, core::num::kReprLayout);
  size = static_cast<std::size_t>(o - out);
  return q;
}

}  // namespace

class JiidmScanner {
 public:
  // Room for `room` tokens to begin with.
  JiidmScanner(std::string_view text, TextArena& texts, JiidmTokens& out, std::size_t room)
      : p_(text.data()), end_(text.data() + text.size()), texts_(texts), out_(out) {
    grow(room);
  }

  // The whole text as one value.
  bool run() { return value(0) && next() == -1; }

#if defined(__SSE2__)
  // Where a key read at once leaves the scan: behind the colon (a value
  // follows), behind the closing quote (the colon follows), or where it was
  // (not a plain key: read by `string`).
  struct PlainKey {
    enum Then : std::uint8_t { string, colon, value };
    const char* at;
    Then then;
  };
  // A plain key at `p` (its opening quote, with 64 bytes or more behind it)
  // pushed at once, and the colon behind it as indented or compact text
  // writes it.
  [[gnu::always_inline]] PlainKey plain_key(const char* p) {
    // The first stop byte among the next 32 (a key longer than 16 bytes
    // takes a second look), or the byte behind them.
    auto stops = [](const char* at) {
      return static_cast<std::uint32_t>(
          _mm_movemask_epi8(stop_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)))));
    };
    std::uint64_t m = stops(p + 1);
    if (m == 0) m = std::uint64_t{stops(p + 17)} << 16;
    const char* const q = p + 1 + __builtin_ctzll(m | (std::uint64_t{1} << 32));
    if (*q != '"') [[unlikely]]
      return PlainKey{p, PlainKey::string};
    push_text(JiidmToken::Kind::String,
              std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
    // The three bytes behind the key, compared at once.
    auto word = [](const char* at) {
      std::uint32_t w;
      std::memcpy(&w, at, sizeof w);
      return w;
    };
    static constexpr char kIndented[4] = {' ', ':', ' ', '\0'};
    static constexpr char kThree[4] = {'\xff', '\xff', '\xff', '\0'};
    if ((word(q + 1) & word(kThree)) == word(kIndented)) return PlainKey{q + 4, PlainKey::value};
    if (q[1] == ':') return PlainKey{q + 2, PlainKey::value};
    return PlainKey{q + 1, PlainKey::colon};
  }
#endif

  // A scalar value (a string, a literal, a number) whose first byte `c`
  // stands at `p`, written as one token and `p` moved behind it; false when
  // there is none, `p` left as the failed read leaves it.
  [[gnu::always_inline]] bool scalar(const char*& p, int c) {
    switch (c) {
      case '"':
        return (p = string(p)) != nullptr;
      case 't':
        if (!(p = literal(p, "rue", 3))) return false;
        push(JiidmToken::Kind::Bool).flag = true;
        return true;
      case 'f':
        if (!(p = literal(p, "alse", 4))) return false;
        push(JiidmToken::Kind::Bool);
        return true;
      case 'n':
        if (!(p = literal(p, "ull", 3))) return false;
        push(JiidmToken::Kind::Null);
        return true;
      case 'I':  // the unbounded value IIDM writes bare, held as its text
        if (!(p = literal(p, "nfinity", 7))) return false;
        push_text(JiidmToken::Kind::F64, "Infinity");
        return true;
      default:
        if (c == '-' && end_ - p > 9 && std::memcmp(p + 1, "Infinity", 8) == 0) {
          push_text(JiidmToken::Kind::F64, "-Infinity");
          p += 9;
          return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return (p = number(p)) != nullptr;
        return false;
    }
  }

  // The value at the scan, its tokens written from the first (behind those
  // written before where `append`), within
  // `outside` open containers. The scan position is held in a local for
  // the walk (the tokens written could otherwise alias it) and stored back
  // at the end, as are the innermost open container's place, kind and
  // count of entries (stored in its token when a container opens inside
  // it, and when it closes).
  [[gnu::flatten]] bool value(std::size_t outside, bool append = false) {
    if (!append) n_ = 0;
    std::size_t opened = 0;  // entries of `open_` in use
    const std::size_t limit = kOpenLimit - std::min(outside, kOpenLimit);
    const char* p = p_;
    const char* const end = end_;
    // While the scan stands before it, at least 64 bytes are left: the
    // common forms are read there without checking the length at each step.
    const char* const safe = end - std::min<std::ptrdiff_t>(end - p, 64);
    std::size_t depth = 0;  // the containers open, the innermost included
    std::uint32_t top = 0;
    std::uint32_t count = 0;
    bool object = false;
    int c;
  value:
    c = json::next_significant(p, end);
    switch (c) {
      case '{':
      case '[': {
        if (depth >= limit) goto fail;
        ++p;
        if (depth != 0) {
          items_[top].count = count;
          open_[opened++] = top;
        }
        ++depth;
        top = static_cast<std::uint32_t>(n_);
        count = 0;
        object = c == '{';
        push(object ? JiidmToken::Kind::Object : JiidmToken::Kind::Array);
        const int d = json::next_significant(p, end);
        if (d == (object ? '}' : ']')) {
          ++p;
          goto close;
        }
        if (!object) goto value;
        if (d != '"') goto fail;
        goto key;
      }
      default:
        if (!scalar(p, c)) goto fail;
        goto after;
    }
  key:  // at the opening quote of a key
#if defined(__SSE2__)
    if (p < safe) [[likely]] {
      const PlainKey k = plain_key(p);
      p = k.at;
      if (k.then == PlainKey::value) goto value;
      if (k.then == PlainKey::colon) goto colon;
    }
#endif
    if (!(p = string(p))) goto fail;
  colon:
    // The colon, with the one blank on each side that indented text puts
    // there, or right behind the key as compact text has it, taken at once.
    if (end - p >= 3) {
      if (p[0] == ' ') {
        if (p[1] == ':' && p[2] == ' ') {
          p += 3;
          goto value;
        }
      } else if (p[0] == ':') {
        ++p;
        goto value;
      }
    }
    if (json::next_significant(p, end) != ':') goto fail;
    ++p;
    goto value;
  after:  // behind a value
    if (depth == 0) {
      out_.count = n_;
      p_ = p;
      return true;
    }
    ++count;
    // The forms written text has behind a value, taken at once: a comma
    // ending the line and the indentation of the next entry, a comma with
    // one blank or none before it, or a line break and the indentation of
    // the bracket that closes the container.
    if (p < safe) {
      const char* q = nullptr;
      if (p[0] == ',') {
        if (p[1] == '\n')
          q = core::text::skip_space_blocks(p + 2, end);
        else
          q = p + 1 + (p[1] == ' ');
      } else if (p[0] == '\n') {
        const char* const r = core::text::skip_space_blocks(p + 1, end);
        if (r != end && *r == (object ? '}' : ']')) {
          p = r + 1;
          goto close;
        }
      }
      if (q && q != end && *q > ' ') {
        p = q;
        if (!object) goto value;
        if (*q != '"') goto fail;
        goto key;
      }
    }
    c = json::next_significant(p, end);
    if (c == ',') {
      ++p;
      if (!object) goto value;
      if (json::next_significant(p, end) != '"') goto fail;
      goto key;
    }
    if (c != (object ? '}' : ']')) goto fail;
    ++p;
  close:  // behind the bracket that closes the innermost container
    items_[top].end = static_cast<std::uint32_t>(n_);
    items_[top].count = count;
    if (--depth != 0) {
      top = open_[--opened];
      count = items_[top].count;
      object = items_[top].kind == JiidmToken::Kind::Object;
    }
    goto after;
  fail:
    p_ = p;
    return false;
  }

  // The next byte that is not whitespace, or -1 at the end.
  [[gnu::always_inline]] int next() { return json::next_significant(p_, end_); }
  void step() { ++p_; }
  int next_inside() {
    const char* q = p_ + 1;
    return json::next_significant(q, end_);
  }

  // A key at its opening quote, and the colon behind it.
  bool key(std::string_view& key) {
    n_ = 0;
    if (!(p_ = string(p_)) || next() != ':') return false;
    ++p_;
    key = items_[0].string();
    return true;
  }

 private:
  // A new token of the kind, its other fields zero.
  [[gnu::always_inline]] JiidmToken& push(JiidmToken::Kind kind) {
    if (n_ == capacity_) [[unlikely]]
      grow(capacity_ + capacity_ / 2);
    JiidmToken& t = items_[n_++];
    t.kind = kind;
    t.flag = false;
    t.count = 0;
    t.text = nullptr;
    return t;
  }

  // Room for `n` tokens, those written kept.
  void grow(std::size_t n) {
    std::unique_ptr<JiidmToken[]> fresh(new JiidmToken[n]);
    // A large document's list fills in huge pages where the system grants
    // them, not by one fault every 4 KiB.
    core::memory::advise_huge_pages(fresh.get(), n * sizeof(JiidmToken));
    if (n_ != 0) std::memcpy(fresh.get(), out_.items.get(), n_ * sizeof(JiidmToken));
    out_.items = std::move(fresh);
    items_ = out_.items.get();
    capacity_ = n;
  }

  // The literal at `p` whose first byte was seen and whose other `n` are
  // `rest`; the byte behind it, or null.
  const char* literal(const char* p, const char* rest, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p) <= n || std::memcmp(p + 1, rest, n) != 0) return nullptr;
    return p + n + 1;
  }

  // A string at its opening quote `p`: a plain one viewed in the input, any
  // other read by the JSON reader (escapes, UTF-8 checked) and kept. No
  // string is longer than the text, which is shorter than 4 GiB. The byte
  // behind it, or null.
  [[gnu::always_inline]] const char* string(const char* p) {
    const char* q;
#if defined(__SSE2__)
    if (end_ - p >= 17) [[likely]] {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop_bytes(v)));
      if (m != 0) [[likely]] {
        q = p + 1 + __builtin_ctz(m);
        if (*q != '"') return decoded_string(p);
        push_text(JiidmToken::Kind::String,
                  std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
        return q + 1;
      }
      q = plain_run_end(p + 17, end_);  // the bytes before are plain
    } else {
      q = plain_run_end(p + 1, end_);
    }
#else
    q = plain_run_end(p + 1, end_);
#endif
    if (q == end_ || *q != '"') return decoded_string(p);
    push_text(JiidmToken::Kind::String,
              std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
    return q + 1;
  }

  [[gnu::noinline]] const char* decoded_string(const char* p) {
    json::Reader r(std::string_view(p, static_cast<std::size_t>(end_ - p)));
    auto read = r.read_str();
    if (!read) return nullptr;
    std::string_view s = *read;
    const bool in_input = s.data() >= p && s.data() + s.size() <= end_;
    if (!in_input) s = texts_.keep(s);
    push_text(JiidmToken::Kind::String, s);
    return p + r.offset();
  }

  // A number at its first byte `p`, classified as the JSON reader does and
  // held as the text of its value; the byte behind it, or null.
  const char* number(const char* p) {
    const char* const start = p;
    JiidmToken::Kind kind = JiidmToken::Kind::F64;
    if (end_ - p >= 48) {
      if (const char* q = own_text_number_end(p, kind)) {
        push_text(kind, std::string_view(start, static_cast<std::size_t>(q - start)));
        return q;
      }
    }
    char digits[core::num::kLayoutBufferSize];
    std::size_t size = 0;
    if (end_ - p >= 48) {
      if (const char* q = exponent_number_text(p, digits, size)) {
        push_text(JiidmToken::Kind::F64, texts_.keep(std::string_view(digits, size)));
        return q;
      }
    }
    json::Number n;
    const char* q = end_ - p >= 48 ? json::quick_number_at(p, n) : nullptr;
    if (q) {
      p = q;
    } else {
      json::Reader r(std::string_view(p, static_cast<std::size_t>(end_ - p)));
      auto read = r.read_number();
      if (!read) return nullptr;
      n = *read;
      p += r.offset();
    }
    switch (n.kind) {
      case json::Number::Kind::U64:
        kind = JiidmToken::Kind::U64;
        size = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n.u).ptr - digits);
        break;
      case json::Number::Kind::NegI64:
        kind = JiidmToken::Kind::I64;
        size = static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, n.i).ptr - digits);
        break;
      case json::Number::Kind::F64:
        kind = JiidmToken::Kind::F64;
        size = core::num::write_layout(digits, n.f, core::num::kReprLayout);
        break;
    }
    push_text(kind, texts_.keep(std::string_view(digits, size)));
    return p;
  }

  void push_text(JiidmToken::Kind kind, std::string_view s) {
    JiidmToken& t = push(kind);
    t.text = s.data();
    t.count = static_cast<std::uint32_t>(s.size());
  }

  const char* p_;
  const char* const end_;
  // The tokens written to `out_`, where they are, and their room.
  std::size_t n_ = 0;
  JiidmToken* items_ = nullptr;
  std::size_t capacity_ = 0;
  TextArena& texts_;
  JiidmTokens& out_;
  // The indices of the open containers but the innermost, innermost last.
  // At most the limit: a container opens only below it.
  std::uint32_t open_[kOpenLimit];
};

bool scan_jiidm_tokens(std::string_view text, TextArena& texts, JiidmTokens& out) {
  out = JiidmTokens();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  // A compact document has about one token for every seven bytes; room for
  // one in five is rarely outgrown, and pages never written cost nothing.
  return JiidmScanner(text, texts, out, text.size() / 5 + 64).run();
}

// One value's list is small: it grows as a large one needs.
JiidmValueScanner::JiidmValueScanner(std::string_view text, TextArena& texts, JiidmTokens& out)
    : scanner_(std::make_unique<JiidmScanner>(text, texts, out, 1024)) {}
JiidmValueScanner::~JiidmValueScanner() = default;
int JiidmValueScanner::next() { return scanner_->next(); }
void JiidmValueScanner::step() { scanner_->step(); }
bool JiidmValueScanner::key(std::string_view& key) { return scanner_->key(key); }
int JiidmValueScanner::next_inside() { return scanner_->next_inside(); }
bool JiidmValueScanner::value(std::size_t open) { return scanner_->value(open); }
bool JiidmValueScanner::more(std::size_t open) { return scanner_->value(open, true); }

}  // namespace kelvane::tx::format::iidm
