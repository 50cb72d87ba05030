#include "core/xml/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>

#include "core/table/text_hasher.hpp"
#include "core/text/bits.hpp"
#include "core/text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::xml {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that end a name.
constexpr bool ends_name(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '/':
    case '>':
    case '<':
    case '=':
    case '"':
    case '\'':
    case '&':
    case ';':
    case '?':
    case '!':
      return true;
    default:
      return false;
  }
}

// Per byte: 1 ends a name, 2 is white space, 4 cannot start a name.
constexpr auto kByteClass = [] {
  std::array<std::uint8_t, 256> cls{};
  for (unsigned c = 0; c < 256; ++c) cls[c] = ends_name(static_cast<char>(c)) ? 1 | 4 : 0;
  for (unsigned char c : {' ', '\t', '\n', '\r'}) cls[c] |= 2;
  for (unsigned char c : {'-', '.', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}) cls[c] |= 4;
  return cls;
}();

std::uint8_t byte_class(char c) {
  return kByteClass[static_cast<unsigned char>(c)];
}

bool valid_name_start(char c) {
  return !(byte_class(c) & 4);
}

// Inline at the tags' own calls (element and attribute names, read once
// per tag or attribute); out of line elsewhere. Where `colon` is given, it
// gets the offset of the name's first ':' (npos where it has none): a ':'
// lies below 0x40, where the bytes are looked up anyway.
[[gnu::always_inline]] inline std::size_t name_end_inline(std::string_view s, std::size_t pos,
                                                          std::size_t* colon = nullptr) {
  if (colon) *colon = std::string_view::npos;
  const auto note = [&](std::size_t at) {
    if (colon && s[at] == ':' && *colon == std::string_view::npos) *colon = at;
  };
#if defined(__SSE2__)
  // Every byte that ends a name lies in 0x09-0x3F: sixteen bytes at a time,
  // the bytes of that range are looked up, the others passed over.
  while (pos <= s.size() && s.size() - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + pos));
    const __m128i low = _mm_andnot_si128(_mm_cmplt_epi8(v, _mm_setzero_si128()),
                                         _mm_cmplt_epi8(v, _mm_set1_epi8(0x40)));
    for (unsigned m = static_cast<unsigned>(_mm_movemask_epi8(low)); m != 0; m &= m - 1) {
      const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(m));
      if (byte_class(s[at]) & 1) return at;
      note(at);
    }
    pos += 16;
  }
#endif
  for (; pos < s.size() && !(byte_class(s[pos]) & 1); ++pos) note(pos);
  return pos;
}

std::size_t name_end(std::string_view s, std::size_t pos) {
  return name_end_inline(s, pos);
}

std::size_t space_end(std::string_view s, std::size_t pos) {
  while (pos < s.size() && (byte_class(s[pos]) & 2)) ++pos;
  return pos;
}

std::string shown(std::string_view raw) {
  return text::lossy_utf8(raw.substr(0, 200));
}

std::string_view trim_ascii(std::string_view s, bool front, bool back) {
  if (front)
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  if (back)
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The bytes that stop the scan of a tag for its closing '>'.
constexpr auto kTagStops = [] {
  std::array<bool, 256> stops{};
  for (unsigned char c : {'>', '<', '"', '\''}) stops[c] = true;
  return stops;
}();

// The first byte at or after `p` that stops the tag scan, or the size.
std::size_t tag_stop(std::string_view s, std::size_t p) {
#if defined(__SSE2__)
  while (p <= s.size() && s.size() - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
    const auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(eq('>'), eq('<')), _mm_or_si128(eq('"'), eq('\'')));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (m != 0) return p + static_cast<std::size_t>(__builtin_ctz(m));
    p += 16;
  }
#endif
  while (p < s.size() && !kTagStops[static_cast<unsigned char>(s[p])]) ++p;
  return p;
}

// The first `c` at or after `p`, or the size.
std::size_t byte_at_or_after(std::string_view s, std::size_t p, char c) {
#if defined(__SSE2__)
  while (p <= s.size() && s.size() - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
    const unsigned m =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    if (m != 0) return p + static_cast<std::size_t>(__builtin_ctz(m));
    p += 16;
  }
#endif
  while (p < s.size() && s[p] != c) ++p;
  return p;
}

// The closing `quote` of a value starting at `p`, or the size, noting any
// '<' and '&' before it: sixteen bytes at a time, the rest by byte (values
// are short: library scans cost more than they save).
[[gnu::always_inline]] inline std::size_t value_end(std::string_view s, std::size_t p,
                                                   char quote, bool& has_lt, bool& has_amp) {
#if defined(__SSE2__)
  while (s.size() - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p));
    const auto mask = [&](char c) {
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    const unsigned quotes = mask(quote);
    // The bytes before the first quote (all sixteen when there is none).
    const unsigned before = quotes ? (1u << __builtin_ctz(quotes)) - 1 : 0xffffu;
    has_lt |= (mask('<') & before) != 0;
    has_amp |= (mask('&') & before) != 0;
    if (quotes) return p + static_cast<std::size_t>(__builtin_ctz(quotes));
    p += 16;
  }
#endif
  while (p < s.size() && s[p] != quote) {
    has_lt |= s[p] == '<';
    has_amp |= s[p] == '&';
    ++p;
  }
  return p;
}

// The bit masks of 64 bytes of a tag, bit i for the byte at `base` + i:
// the '=', the bytes below 0x40 (where every byte that ends a name lies)
// and the bytes that end a double-quoted value or make it special ('"',
// '<', '&'). One load serves the attributes that lie in its bytes.
struct TagWindow {
  std::size_t base = 0;
  bool loaded = false;
  std::uint64_t eq = 0;
  std::uint64_t low = 0;
  std::uint64_t stops = 0;

  // Loads the 64 bytes at p; false where fewer are left or there is no
  // SSE2.
  bool load(std::string_view s, std::size_t p) {
#if defined(__SSE2__)
    if (s.size() - p < 64) return false;
    eq = low = stops = 0;
    const __m128i equals = _mm_set1_epi8('='), top = _mm_set1_epi8(0x3F);
    const __m128i quote = _mm_set1_epi8('"'), lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&');
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + p + 16 * i));
      const auto bits = [&](__m128i m) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * i);
      };
      eq |= bits(_mm_cmpeq_epi8(v, equals));
      low |= bits(_mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
      stops |= bits(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, lt)),
                                 _mm_cmpeq_epi8(v, amp)));
    }
    base = p;
    loaded = true;
    return true;
#else
    static_cast<void>(s), static_cast<void>(p);
    return false;
#endif
  }
};

// The common attribute shape at `p` (the name's first byte), name="value"
// with the name ended by its '=' and no '<' or '&' in the value, read from
// the masks of `w` (loaded at p where the attribute does not lie in its
// bytes): `eq` gets the '=' and `quote` the closing quote, as the byte-wise
// road finds them. False for any other shape (white space around '=', a
// single quote, a reference, a value not closed) or fewer than 64 bytes
// left, which that road reads.
[[gnu::always_inline]] inline bool window_attribute(std::string_view s, TagWindow& w,
                                                    std::size_t p, std::size_t& eq,
                                                    std::size_t& quote) {
  while (true) {
    if (!(w.loaded && p - w.base < 64) && !w.load(s, p)) return false;
    const unsigned rel = static_cast<unsigned>(p - w.base);
    // The window was loaded at p: nothing past its end to look at.
    const bool fresh = rel == 0;
    const std::uint64_t eqs = w.eq >> rel;
    const unsigned k = eqs ? static_cast<unsigned>(__builtin_ctzll(eqs)) : 64;
    // The '=' and the byte after it must lie in the window.
    if (rel + k >= 63) {
      if (fresh || !w.load(s, p)) return false;
      continue;
    }
    const char* at = s.data() + p;
    // The bytes before the '=' that may end the name are looked up.
    for (std::uint64_t m = (w.low >> rel) & ((std::uint64_t{1} << k) - 1); m != 0; m &= m - 1)
      if (byte_class(at[__builtin_ctzll(m)]) & 1) return false;
    if (at[k + 1] != '"') return false;
    // The value's bytes lie above bit k + 1.
    const std::uint64_t stops = (w.stops >> rel) & ~((std::uint64_t{2} << (k + 1)) - 1);
    if (stops == 0) {
      // The value goes on past the window.
      if (!fresh) {
        if (!w.load(s, p)) return false;
        continue;
      }
      bool has_lt = false;
      bool has_amp = false;
      quote = value_end(s, p + 64, '"', has_lt, has_amp);
      if (quote >= s.size() || has_lt || has_amp) return false;
    } else {
      quote = p + static_cast<std::size_t>(__builtin_ctzll(stops));
      if (s[quote] != '"') return false;
    }
    eq = p + k;
    return true;
  }
}

// Whether a and b hold the same bytes (either may be empty).
bool same_length_and_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::same_bytes(a.data(), b.data(), a.size());
}

// The offset of the first ':' of a name, or npos: names are short, and
// a prefix shorter still.
std::size_t colon_in(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == ':') return i;
  return std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = b.size();
  return a.size() == n && a[0] == b[0] && a[n - 1] == b[n - 1] &&
         text::same_bytes(a.data(), b.data(), n);
}

bool valid_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string_view Attribute::prefix() const {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

std::string_view Attribute::local_name() const {
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

AttributeReader::AttributeReader(AttributeReader&& other) noexcept
    : text_(other.text_),
      base_(other.base_),
      pos_(other.pos_),
      kept_(other.kept_),
      kept_tag_(other.kept_tag_),
      kept_given_(other.kept_given_),
      seen_count_(other.seen_count_),
      seen_bits_(other.seen_bits_),
      more_(std::move(other.more_)),
      error_(std::move(other.error_)) {
  std::copy_n(other.seen_, std::min(seen_count_, std::size(seen_)), seen_);
}

bool AttributeReader::next(Attribute& out) {
  if (kept_) {
    if (kept_->tag_count_ == kept_tag_) {
      const KeptAttributes& kept = kept_->kept_;
      if (kept_given_ >= kept.size()) return false;
      const AttributeText& a = kept.begin()[kept_given_];
      out = Attribute{a.first, a.second,
                      static_cast<std::size_t>(a.first.data() - kept_->in_.data()),
                      kept.has_reference(kept_given_)};
      ++kept_given_;
      return true;
    }
    // The tokenizer has read another tag since: read this one's text from
    // its start, passing over the attributes already given.
    kept_ = nullptr;
    for (Attribute skipped; kept_given_ > 0 && next_in_text(skipped);) --kept_given_;
  }
  return next_in_text(out);
}

bool AttributeReader::next_in_text(Attribute& out) {
  if (error_) return false;
  auto fail = [&](std::size_t at, std::string msg) {
    error_ = XmlError{std::move(msg) + " at byte " + std::to_string(base_ + at), base_ + at};
    return false;
  };
  const std::string_view s = text_;
  std::size_t p = pos_;
  while (p < s.size() && is_space(s[p])) ++p;
  if (p >= s.size()) {
    pos_ = p;
    return false;
  }
  if (p == pos_ && pos_ != 0) return fail(p, "attributes must be separated by white space");
  const std::size_t name_start = p;
  if (!valid_name_start(s[p])) return fail(p, "invalid attribute name");
  p = name_end(s, p);
  const std::string_view name = s.substr(name_start, p - name_start);
  while (p < s.size() && is_space(s[p])) ++p;
  if (p >= s.size() || s[p] != '=')
    return fail(name_start, "attribute `" + shown(name) + "` has no value");
  ++p;
  while (p < s.size() && is_space(s[p])) ++p;
  if (p >= s.size() || (s[p] != '"' && s[p] != '\''))
    return fail(p, "value of attribute `" + shown(name) + "` is not quoted");
  const char quote = s[p];
  const std::size_t value_start = p + 1;
  bool has_lt = false;
  bool has_amp = false;
  const std::size_t close = value_end(s, value_start, quote, has_lt, has_amp);
  if (close >= s.size()) return fail(p, "value of attribute `" + shown(name) + "` is not closed");
  const std::string_view value = s.substr(value_start, close - value_start);
  if (has_lt) return fail(value_start, "value of attribute `" + shown(name) + "` contains '<'");
  // Names are never empty: their length and end bytes tell most apart
  // before their bytes are compared.
  const std::size_t inline_count = std::min<std::size_t>(seen_count_, std::size(seen_));
  const std::uint64_t bit = attribute_name_bit(name);
  if ((seen_bits_ & bit) != 0) {
    for (std::size_t i = 0; i < inline_count; ++i)
      if (same_name(std::string_view(seen_[i].data, seen_[i].size), name))
        return fail(name_start, "duplicate attribute `" + shown(name) + "`");
  }
  seen_bits_ |= bit;
  if (seen_count_ >= std::size(seen_) && more_ && more_->contains(name))
    return fail(name_start, "duplicate attribute `" + shown(name) + "`");
  if (seen_count_ < std::size(seen_)) {
    seen_[seen_count_] = Seen{name.data(), name.size()};
  } else {
    if (!more_) more_ = std::make_unique<core::table::TextViewSet>();
    more_->insert(name);
  }
  ++seen_count_;
  pos_ = close + 1;
  out = Attribute{name, value, base_ + name_start, has_amp};
  return true;
}

Tokenizer::Tokenizer(std::string_view input, TokenizerOptions options)
    : in_(input), opt_(options) {}

bool Tokenizer::fail(std::size_t offset, std::string message) {
  failed_ = true;
  error_ = XmlError{std::move(message) + " at byte " + std::to_string(offset), offset};
  return false;
}

bool Tokenizer::next(Event& out) {
  if (failed_) return false;
  if (pop_pending_) {
    // The element of the last End or Empty event goes out of scope.
    if (bindings_.size() > last_empty_.bindings) pop_bindings(last_empty_.bindings);
    pop_pending_ = false;
  }
  if (!started_) {
    started_ = true;
    const auto u = [&](std::size_t i) { return static_cast<unsigned char>(in_[i]); };
    if (in_.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
      pos_ = 3;
      encoding_fixed_ = opt_.detect_encoding;
    } else if (opt_.detect_encoding && in_.size() >= 2 &&
               ((u(0) == 0xFF && u(1) == 0xFE) || (u(0) == 0xFE && u(1) == 0xFF))) {
      encoding_ = u(0) == 0xFF ? Encoding::Utf16Le : Encoding::Utf16Be;
      encoding_fixed_ = true;
      out = Event{EventKind::Bom, 0, in_.substr(0, 2), {}};
      fail(2, std::string("cannot read ") + std::string(encoding_name(encoding_)) + " input");
      return true;
    }
  }
  while (true) {
    if (pos_ >= in_.size()) {
      if (opt_.require_closed && !open_.empty())
        return fail(pos_, "unexpected end of input: element <" + shown(open_.back().name) +
                              "> is not closed");
      out = Event{EventKind::Eof, pos_, {}, {}};
      return true;
    }
    if (in_[pos_] == '<') {
      in_text_run_ = false;
      // Start and end tags go straight to their readers (a byte that
      // starts a name is none of '/', '!' and '?').
      if (pos_ + 1 < in_.size()) {
        const char c = in_[pos_ + 1];
        if (valid_name_start(c)) return read_tag(out);
        if (c == '/') return read_end_tag(out);
      }
      return read_markup(out);
    }
    if (opt_.trim_text && (byte_class(in_[pos_]) & 2)) {
      // White space up to the next tag (or the end), as between elements,
      // trims away here; other text is read whole below. Mostly a line
      // break and the next tag.
      if (pos_ + 1 < in_.size() && in_[pos_ + 1] == '<') {
        ++pos_;
        in_text_run_ = false;
        continue;
      }
      // An indentation's spaces sixteen at a time, then the rest by byte.
      const char* const base = in_.data();
      std::size_t p = static_cast<std::size_t>(
          text::skip_space_blocks(base + pos_ + 1, base + in_.size()) - base);
      while (p < in_.size() && (byte_class(in_[p]) & 2)) ++p;
      if (p == in_.size() || in_[p] == '<') {
        pos_ = p;
        in_text_run_ = false;
        continue;
      }
    }
    if (read_text(out)) return true;
    if (failed_) return false;
    // White space only, trimmed away: read on.
  }
}

bool Tokenizer::read_text(Event& out) {
  const std::size_t start = pos_;
  if (opt_.trim_text && in_[start] != '&') {
    // White space up to the next tag (or the end) trims away whatever came
    // before it.
    std::size_t p = start;
    while (p < in_.size() && is_space(in_[p])) ++p;
    if (p == in_.size() || in_[p] == '<') {
      pos_ = p;
      in_text_run_ = false;
      return false;
    }
  }
  const char* base = in_.data();
  const void* lt = std::memchr(base + start, '<', in_.size() - start);
  const std::size_t end = lt ? static_cast<const char*>(lt) - base : in_.size();
  if (in_[start] == '&') {
    const void* semi = std::memchr(base + start, ';', end - start);
    if (!semi) return fail(start, "reference without ';'");
    const std::size_t stop = static_cast<const char*>(semi) - base;
    const std::string_view name = in_.substr(start + 1, stop - start - 1);
    if (name.empty() || name_end(name, name[0] == '#' ? 1 : 0) != name.size() || name == "#")
      return fail(start, "invalid reference `&" + shown(name) + ";`");
    pos_ = stop + 1;
    in_text_run_ = true;
    out = Event{EventKind::Reference, start, name, {}};
    return true;
  }
  const void* amp = std::memchr(base + start, '&', end - start);
  const std::size_t stop = amp ? static_cast<const char*>(amp) - base : end;
  std::string_view piece = in_.substr(start, stop - start);
  const bool leading = !in_text_run_;
  pos_ = stop;
  in_text_run_ = amp != nullptr;
  std::size_t offset = start;
  if (opt_.trim_text) {
    const std::string_view trimmed = trim_ascii(piece, leading, !amp);
    offset = start + static_cast<std::size_t>(trimmed.data() - piece.data());
    piece = trimmed;
    if (piece.empty()) return false;
  }
  out = Event{EventKind::Text, offset, piece, {}};
  return true;
}

bool Tokenizer::read_markup(Event& out) {
  const std::size_t start = pos_;
  const std::string_view rest = in_.substr(start);
  if (rest.size() < 2) return fail(start, "unexpected end of input in markup");
  const char c = rest[1];
  if (c == '/') return read_end_tag(out);
  if (c == '!') {
    if (rest.starts_with("<!--")) {
      const std::size_t close = in_.find("-->", start + 4);
      if (close == std::string_view::npos) return fail(start, "comment is not closed");
      pos_ = close + 3;
      out = Event{EventKind::Comment, start, in_.substr(start + 4, close - start - 4), {}};
      return true;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (open_.empty()) return fail(start, "CDATA section outside the root element");
      const std::size_t close = in_.find("]]>", start + 9);
      if (close == std::string_view::npos) return fail(start, "CDATA section is not closed");
      pos_ = close + 3;
      out = Event{EventKind::CData, start, in_.substr(start + 9, close - start - 9), {}};
      return true;
    }
    if (rest.starts_with("<!DOCTYPE")) {
      // Up to the '>' outside quotes and outside the internal subset.
      std::size_t p = start + 9;
      int subset = 0;
      while (p < in_.size()) {
        const char d = in_[p];
        if (d == '"' || d == '\'') {
          const std::size_t q = in_.find(d, p + 1);
          if (q == std::string_view::npos) break;
          p = q + 1;
          continue;
        }
        if (d == '[') ++subset;
        if (d == ']' && subset > 0) --subset;
        if (d == '>' && subset == 0) break;
        ++p;
      }
      if (p >= in_.size()) return fail(start, "document type declaration is not closed");
      pos_ = p + 1;
      out = Event{EventKind::DocType, start, in_.substr(start + 9, p - start - 9), {}};
      return true;
    }
    return fail(start, "unsupported markup `<!`");
  }
  if (c == '?') {
    const std::size_t close = in_.find("?>", start + 2);
    if (close == std::string_view::npos) return fail(start, "processing instruction is not closed");
    const std::string_view body = in_.substr(start + 2, close - start - 2);
    const std::size_t target_end = name_end(body, 0);
    if (target_end == 0 || !valid_name_start(body[0]))
      return fail(start, "invalid processing instruction target");
    pos_ = close + 2;
    if (body.substr(0, target_end) == "xml") {
      if (start != (in_.starts_with("\xEF\xBB\xBF") ? 3u : 0u))
        return fail(start, "XML declaration not at the start of the document");
      out = Event{EventKind::Declaration, start, body.substr(3), {}};
      if (opt_.detect_encoding && !encoding_fixed_) {
        std::optional<std::string_view> label;
        XmlError ignored;
        if (declaration_encoding(out, label, ignored) && label)
          if (auto e = encoding_for_label(*label)) encoding_ = *e;
      }
      return true;
    }
    out = Event{EventKind::ProcessingInstruction, start, body, {}};
    return true;
  }
  return read_tag(out);
}

bool Tokenizer::read_tag(Event& out) {
  const std::size_t start = pos_;
  if (!valid_name_start(in_[start + 1])) return fail(start, "invalid element name");
  std::size_t colon = 0;
  const std::size_t nend = name_end_inline(in_, start + 1, &colon);
  if (colon != std::string_view::npos) colon -= start + 1;
  const std::string_view name(in_.data() + start + 1, nend - start - 1);
  if (nend >= in_.size()) return fail(start, "tag <" + shown(name) + " is not closed");
  const char after = in_[nend];
  if (!(is_space(after) || after == '/' || after == '>'))
    return fail(nend, "unexpected character after element name <" + shown(name) + ">");
  // Most tags are read in one pass with their attributes; the others are
  // scanned for their closing '>' outside quoted values (bytes that are
  // none of '>', '<' and the quotes passed over sixteen at a time, then by
  // one table test each), their attributes read when asked for.
  ++tag_count_;
  std::size_t p = nend;
  bool binds = false;
  kept_valid_ = read_plain_attributes(nend, p, binds);
  while (!kept_valid_) {
    p = tag_stop(in_, p);
    if (p >= in_.size()) return fail(start, "tag <" + shown(name) + "> is not closed");
    const char d = in_[p];
    if (d == '>') break;
    if (d == '"' || d == '\'') {
      const std::size_t q = byte_at_or_after(in_, p + 1, d);
      if (q >= in_.size())
        return fail(p, "quoted value in tag <" + shown(name) + "> is not closed");
      p = q + 1;
      continue;
    }
    return fail(p, "'<' inside tag <" + shown(name) + ">");
  }
  const bool empty = p > nend && in_[p - 1] == '/';
  const std::string_view attrs = in_.substr(nend, (empty ? p - 1 : p) - nend);
  pos_ = p + 1;
  const auto mark = static_cast<std::uint32_t>(bindings_.size());
  if (kept_valid_) {
    kept_text_ = attrs;
    if (binds && !bind_kept_namespaces()) return false;
  } else if (attrs.find("xmlns") != std::string_view::npos && !bind_namespaces(attrs, nend)) {
    return false;
  }
  out = Event{empty ? EventKind::Empty : EventKind::Start, start, name, attrs, colon};
  // The scope is set field by field: a whole record made first and copied
  // is written in words and read back in wider loads, which stall.
  Open& scope = empty ? last_empty_ : open_.emplace_back();
  scope.name = name;
  scope.colon = colon;
  scope.bindings = mark;
  if (empty) pop_pending_ = true;
  return true;
}

bool Tokenizer::read_end_tag(Event& out) {
  const std::size_t start = pos_;
  // Mostly the name of the open element: a name holds no byte that ends
  // one, so where its bytes follow and then such a byte, the name ends
  // there.
  std::size_t nend = 0;
  std::size_t colon = 0;
  const std::string_view open = open_.empty() ? std::string_view{} : open_.back().name;
  const std::size_t after_open = start + 2 + open.size();
  // The name is the open element's: nothing left to match it with.
  bool matches_open = false;
  if (!open.empty() && after_open < in_.size() &&
      text::same_bytes(in_.data() + start + 2, open.data(), open.size()) &&
      (byte_class(in_[after_open]) & 1)) {
    nend = after_open;
    colon = open_.back().colon;
    matches_open = true;
  } else {
    nend = name_end_inline(in_, start + 2);
    colon = colon_in(in_.substr(start + 2, nend - start - 2));
  }
  const std::string_view name(in_.data() + start + 2, nend - start - 2);
  if (name.empty() || !valid_name_start(name[0])) return fail(start, "invalid end tag name");
  std::size_t p = nend;
  while (p < in_.size() && is_space(in_[p])) ++p;
  if (p >= in_.size() || in_[p] != '>')
    return fail(start, "end tag </" + shown(name) + "> is not closed");
  if (open_.empty()) return fail(start, "end tag </" + shown(name) + "> closes no open element");
  if (opt_.check_end_names && !matches_open && !same_length_and_bytes(open_.back().name, name))
    return fail(start, "end tag </" + shown(name) + "> does not match start tag <" +
                           shown(open_.back().name) + ">");
  pos_ = p + 1;
  last_empty_ = open_.back();
  open_.pop_back();
  pop_pending_ = true;
  out = Event{EventKind::End, start, name, {}, colon};
  return true;
}

// Reads the attributes of a tag from `p`, just after its name, into
// `kept_`, up to the tag's '>' (its offset into `close`), where their syntax
// is plain: white space before each name, '=' and a quoted value without
// '<', no name twice, at most 32 of them. False at anything else: the tag
// is then read the general way, which reports it. `binds`: some name is
// "xmlns" or starts with it.
bool Tokenizer::read_plain_attributes(std::size_t p, std::size_t& close, bool& binds) {
  // The pieces are cut from the input at bounds checked here, without the
  // checks (and calls) of `substr`.
  const std::string_view s = in_;
  const char* const base = s.data();
  const std::size_t size = s.size();
  std::uint64_t names = 0;
  TagWindow window;
  AttributeText* const items = kept_.items_;
  std::size_t count = 0;
  std::uint32_t references = 0;
  bool binding = false;
  while (true) {
    // Mostly one space, then the next name (a byte that starts a name is
    // neither white space nor '/' nor '>').
    if (!(p + 1 < size && base[p] == ' ' && valid_name_start(base[p + 1]))) {
      const std::size_t gap = p;
      while (p < size && (byte_class(base[p]) & 2)) ++p;
      if (p >= size) return false;
      const char c = base[p];
      if (c == '>' || c == '/') {
        if (c == '/' && (p + 1 >= size || base[p + 1] != '>')) return false;
        close = c == '>' ? p : p + 1;
        binds = binding;
        kept_.count_ = static_cast<std::uint32_t>(count);
        kept_.references_ = references;
        kept_.name_bits_ = names;
        return true;
      }
      if (p == gap || !valid_name_start(c)) return false;
      --p;
    }
    if (count == KeptAttributes::kCapacity) return false;
    const std::size_t name_start = ++p;
    std::size_t name_stop = 0;
    std::size_t quote = 0;
    // The window's road takes only closed values without '<' and '&'.
    if (!window_attribute(s, window, name_start, name_stop, quote)) {
      p = name_stop = name_end_inline(s, p);
      if (p < size && base[p] != '=') p = space_end(s, p);
      if (p >= size || base[p] != '=') return false;
      ++p;
      if (p < size && byte_class(base[p]) & 2) p = space_end(s, p);
      if (p >= size || (base[p] != '"' && base[p] != '\'')) return false;
      bool has_lt = false;
      bool has_amp = false;
      quote = value_end(s, p + 1, base[p], has_lt, has_amp);
      if (quote >= size || has_lt) return false;
      references |= static_cast<std::uint32_t>(has_amp) << count;
      p = p + 1;
    } else {
      p = name_stop + 2;
    }
    const std::size_t value_start = p;
    const std::string_view name(base + name_start, name_stop - name_start);
    const unsigned slot = attribute_name_slot(name);
    const std::uint64_t bit = std::uint64_t{1} << slot;
    if ((names & bit) != 0)
      for (std::size_t i = 0; i < count; ++i)
        if (same_name(items[i].first, name)) return false;
    names |= bit;
    if (name[0] == 'x' && name.size() >= 5 && text::same_bytes(name.data(), "xmlns", 5))
      binding = true;
    items[count] = {name, std::string_view(base + value_start, quote - value_start)};
    ++count;
    p = quote + 1;
  }
}

bool Tokenizer::bind_namespace(std::string_view name, std::string_view value,
                               std::size_t offset) {
  if (name == "xmlns") {
    push_binding(Binding{{}, value});
  } else if (name.starts_with("xmlns:")) {
    const std::string_view prefix = name.substr(6);
    if (prefix.empty()) return fail(offset, "empty namespace prefix");
    if (value.empty())
      return fail(offset, "namespace prefix `" + shown(prefix) + "` bound to an empty URI");
    push_binding(Binding{prefix, value});
  }
  return true;
}

bool Tokenizer::bind_kept_namespaces() {
  for (const auto& [name, value] : kept_)
    if (!bind_namespace(name, value, static_cast<std::size_t>(name.data() - in_.data())))
      return false;
  return true;
}

bool Tokenizer::bind_namespaces(std::string_view attrs, std::size_t base) {
  AttributeReader reader(attrs, base);
  Attribute a;
  while (reader.next(a))
    if (!bind_namespace(a.name, a.value, a.offset)) return false;
  if (reader.error()) {
    failed_ = true;
    error_ = *reader.error();
    return false;
  }
  return true;
}

void Tokenizer::push_binding(Binding b) {
  forget_lookups();
  binding_index_[b.prefix].push_back(static_cast<std::uint32_t>(bindings_.size()));
  bindings_.push_back(b);
}

void Tokenizer::pop_bindings(std::size_t keep) {
  while (bindings_.size() > keep) {
    forget_lookups();
    auto it = binding_index_.find(bindings_.back().prefix);
    it->second.pop_back();
    if (it->second.empty()) binding_index_.erase(it);
    bindings_.pop_back();
  }
}

Namespace Tokenizer::search(std::string_view prefix, bool default_applies) const {
  Namespace n;
  if (prefix == "xml") {
    n = Namespace{Namespace::State::Bound, kXmlNamespace, {}};
  } else if (auto it = binding_index_.find(prefix);
             it != binding_index_.end() && !it->second.empty()) {
    const Binding& b = bindings_[it->second.back()];
    // xmlns="" removes the default namespace.
    if (!b.uri.empty()) n = Namespace{Namespace::State::Bound, b.uri, {}};
  } else if (!prefix.empty()) {
    n = Namespace{Namespace::State::Unknown, {}, prefix};
  }
  // Only a prefix viewing the input is remembered: a caller's own text may
  // be gone by the next lookup.
  const std::less<const char*> before;
  const bool viewed = prefix.empty() || (!before(prefix.data(), in_.data()) &&
                                         !before(in_.data() + in_.size(), prefix.data() + prefix.size()));
  if (viewed) {
    cached_[cached_next_] = CachedLookup{true, default_applies, prefix, n};
    cached_next_ ^= 1u;
  }
  return n;
}

Namespace Tokenizer::element_namespace(std::string_view name) const {
  const auto colon = colon_in(name);
  return lookup(colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon), true);
}

Namespace Tokenizer::attribute_namespace(std::string_view attribute_name) const {
  const auto colon = colon_in(attribute_name);
  if (colon == std::string_view::npos) return {};
  return lookup(attribute_name.substr(0, colon), false);
}

AttributeReader Tokenizer::attributes(const Event& e) const {
  AttributeReader reader(e.attributes,
                         static_cast<std::size_t>(e.attributes.data() - in_.data()));
  if (tag_attributes(e)) {
    reader.kept_ = this;
    reader.kept_tag_ = tag_count_;
  }
  return reader;
}

bool Tokenizer::declaration_encoding(const Event& e, std::optional<std::string_view>& label,
                                     XmlError& error) {
  label.reset();
  std::string_view body = e.raw;
  if (body.ends_with('?')) body.remove_suffix(1);
  AttributeReader reader(body, e.offset + 5);
  Attribute a;
  while (reader.next(a)) {
    if (a.name == "encoding") {
      if (a.value.empty()) {
        error = XmlError{"empty encoding name at byte " + std::to_string(a.offset), a.offset};
        return false;
      }
      label = a.value;
    }
  }
  if (reader.error()) {
    error = *reader.error();
    return false;
  }
  return true;
}

std::optional<std::string> decode_char_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "apos") return "'";
  if (name == "quot") return "\"";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::uint32_t value = 0;
  std::string_view digits = name.substr(1);
  const bool hex = digits[0] == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * (hex ? 16 : 10) + d;
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (!valid_xml_char(value)) return std::nullopt;
  std::string out;
  text::append_utf8(out, value);
  return out;
}

bool unescape_append(std::string_view raw, std::string& out, std::size_t& fault_index) {
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      return true;
    }
    out.append(raw.substr(pos, amp - pos));
    const std::size_t semi = raw.find(';', amp);
    if (semi == std::string_view::npos) {
      fault_index = amp;
      return false;
    }
    auto text = decode_char_reference(raw.substr(amp + 1, semi - amp - 1));
    if (!text) {
      fault_index = amp;
      return false;
    }
    out.append(*text);
    pos = semi + 1;
  }
  return true;
}

}  // namespace kelvane::core::xml
