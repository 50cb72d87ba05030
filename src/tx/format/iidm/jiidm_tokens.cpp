#include "tx/format/iidm/jiidm_tokens.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/blanks.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::tx::format::xiidm {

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

class Scanner {
 public:
  Scanner(std::string_view text, TextArena& texts, JiidmTokens& out)
      : p_(text.data()), end_(text.data() + text.size()), texts_(texts), out_(out) {
    // About one token for every seven bytes of a compact document.
    grow(text.size() / 7 + 64);
  }

  [[gnu::flatten]] bool run() {
    int c;
  value:
    c = next();
    switch (c) {
      case '{':
      case '[': {
        if (open_.size() >= kOpenLimit) return false;
        ++p_;
        open_.push_back(static_cast<std::uint32_t>(n_));
        push(c == '{' ? JiidmToken::Kind::Object : JiidmToken::Kind::Array);
        const int d = next();
        if (d == (c == '{' ? '}' : ']')) {
          ++p_;
          goto close;
        }
        if (c == '[') goto value;
        if (d != '"') return false;
        goto key;
      }
      case '"':
        if (!string()) return false;
        goto after;
      case 't':
        if (!literal("rue", 3)) return false;
        push(JiidmToken::Kind::Bool).flag = true;
        goto after;
      case 'f':
        if (!literal("alse", 4)) return false;
        push(JiidmToken::Kind::Bool);
        goto after;
      case 'n':
        if (!literal("ull", 3)) return false;
        push(JiidmToken::Kind::Null);
        goto after;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!number()) return false;
          goto after;
        }
        return false;
    }
  key:  // at the opening quote of a key
    if (!string() || next() != ':') return false;
    ++p_;
    goto value;
  after:  // behind a value
    if (open_.empty()) {
      out_.count = n_;
      return next() == -1;
    }
    {
      JiidmToken& top = out_.items[open_.back()];
      ++top.count;
      c = next();
      if (c == ',') {
        ++p_;
        if (top.kind == JiidmToken::Kind::Array) goto value;
        if (next() != '"') return false;
        goto key;
      }
      if (c != (top.kind == JiidmToken::Kind::Object ? '}' : ']')) return false;
      ++p_;
    }
  close:  // behind the bracket that closes the innermost container
    out_.items[open_.back()].end = static_cast<std::uint32_t>(n_);
    open_.pop_back();
    goto after;
  }

 private:
  // A new token of the kind, its other fields zero.
  [[gnu::always_inline]] JiidmToken& push(JiidmToken::Kind kind) {
    if (n_ == capacity_) [[unlikely]]
      grow(capacity_ + capacity_ / 2);
    JiidmToken& t = out_.items[n_++];
    t.kind = kind;
    t.flag = false;
    t.count = 0;
    t.u = 0;
    return t;
  }

  // Room for `n` tokens, those written kept.
  void grow(std::size_t n) {
    std::unique_ptr<JiidmToken[]> fresh(new JiidmToken[n]);
    if (n_ != 0) std::memcpy(fresh.get(), out_.items.get(), n_ * sizeof(JiidmToken));
    out_.items = std::move(fresh);
    capacity_ = n;
  }

  // The next byte that is not whitespace, or -1 at the end.
  [[gnu::always_inline]] int next() { return json::next_significant(p_, end_); }

  bool literal(const char* rest, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) <= n || std::memcmp(p_ + 1, rest, n) != 0) return false;
    p_ += n + 1;
    return true;
  }

  // A string at its opening quote: a plain one viewed in the input, any
  // other read by the JSON reader (escapes, UTF-8 checked) and kept.
  [[gnu::always_inline]] bool string() {
    const char* q = nullptr;
#if defined(__SSE2__)
    if (end_ - p_ >= 17) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 1));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stop_bytes(v)));
      if (m != 0) q = p_ + 1 + __builtin_ctz(m);
    }
#endif
    if (!q) q = plain_run_end(p_ + 1, end_);
    std::string_view s;
    if (q != end_ && *q == '"') {
      s = std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1));
      p_ = q + 1;
    } else {
      json::Reader r(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      auto read = r.read_str();
      if (!read) return false;
      s = *read;
      const bool in_input = s.data() >= p_ && s.data() + s.size() <= end_;
      if (!in_input) s = texts_.keep(s);
      p_ += r.offset();
    }
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    JiidmToken& t = push(JiidmToken::Kind::String);
    t.text = s.data();
    t.count = static_cast<std::uint32_t>(s.size());
    return true;
  }

  // A number at its first byte, classified as the JSON reader does.
  bool number() {
    json::Number n;
    const char* q = end_ - p_ >= 48 ? json::quick_number_at(p_, n) : nullptr;
    if (q) {
      p_ = q;
    } else {
      json::Reader r(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
      auto read = r.read_number();
      if (!read) return false;
      n = *read;
      p_ += r.offset();
    }
    switch (n.kind) {
      case json::Number::Kind::U64:
        push(JiidmToken::Kind::U64).u = n.u;
        break;
      case json::Number::Kind::NegI64:
        push(JiidmToken::Kind::I64).i = n.i;
        break;
      case json::Number::Kind::F64:
        push(JiidmToken::Kind::F64).f = n.f;
        break;
    }
    return true;
  }

  const char* p_;
  const char* const end_;
  // The tokens written to `out_` and its room.
  std::size_t n_ = 0;
  std::size_t capacity_ = 0;
  TextArena& texts_;
  JiidmTokens& out_;
  // The indices of the open containers, innermost last.
  std::vector<std::uint32_t> open_;
};

}  // namespace

bool scan_jiidm_tokens(std::string_view text, TextArena& texts, JiidmTokens& out) {
  out = JiidmTokens();
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  return Scanner(text, texts, out).run();
}

}  // namespace kelvane::tx::format::xiidm
