// The section syntax of PowerWorld auxiliary files: lines, comments, SCRIPT
// and DATA sections, legacy and concise headers, value rows and SUBDATA
// blocks.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "core/num/format.hpp"
#include "core/text/bits.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/powerworld/aux_errors.hpp"
#include "tx/format/powerworld/auxiliary.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::tx::format::powerworld::aux {
namespace {

using core::num::u64_text;
using core::text::trim;

// Letters and digits beyond ASCII: everything except white space, controls,
// the punctuation and symbol blocks, private use and the replacement mark.
bool non_ascii_word_char(char32_t c) {
  if (core::text::is_white_space(c) || c < 0xA0) return false;
  if (c <= 0xBF) {
    return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
           (c >= 0xBC && c <= 0xBE);
  }
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;
  if (c >= 0x2190 && c <= 0x2BFF) return false;
  if (c >= 0x3000 && c <= 0x3003) return false;
  if (c >= 0x3008 && c <= 0x301F) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if ((c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
      (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65))
    return false;
  if (c >= 0xFFF0) return false;
  return true;
}

// ASCII White_Space: tab, LF, VT, FF, CR and space.
constexpr bool ascii_white(unsigned char b) {
  return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// What a byte means inside an unquoted part of a row value.
constexpr std::uint8_t kPlain = 0, kWhite = 1, kQuote = 2, kSlash = 3, kHigh = 4;
constexpr auto kRowByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    if (ascii_white(static_cast<unsigned char>(b))) t[b] = kWhite;
    if (b >= 0x80) t[b] = kHigh;
  }
  t['"'] = kQuote;
  t['/'] = kSlash;
  return t;
}();

#if defined(__SSE2__)
// The bytes of p[0..16) that can end a plain run of a row value: controls,
// space, '"', '/' and bytes beyond ASCII, one bit each.
inline unsigned row_stops16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x21));  // beyond ASCII is negative
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('/')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
// The bytes of p[0..16) equal to `c`, one bit each.
template <char c>
inline unsigned bytes16(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The byte length of the white-space character at `pos`, or 0.
std::size_t white_at(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return core::text::is_white_space(b) ? 1 : 0;
  const auto step = core::text::decode_utf8(s, pos);
  if (step.status != core::text::Utf8Step::Status::Valid) return 0;
  return core::text::is_white_space(step.code_point) ? step.length : 0;
}

class Parser {
 public:
  Parser(const std::vector<std::string_view>& lines, std::size_t cursor, std::string_view text)
      : lines_(lines), n_(lines.size()), cursor_(cursor), text_(text) {}

  TxResult<AuxDocument> run();

 private:
  TxError fail(std::string message, std::uint64_t line) const {
    return line_error(std::move(message), line, n_);
  }
  std::optional<TxError> script();
  std::optional<TxError> data();
  // The steps of data(): the header's lines, its two forms, a SUBDATA
  // block and the rows.
  std::optional<TxError> gather_header(std::string& header);
  std::optional<TxError> legacy_header(std::string_view prefix, std::string_view inner,
                                       std::size_t last, DataSection& section, bool& comma_mode);
  std::optional<TxError> concise_header(std::string_view prefix, std::string_view inner,
                                        std::size_t last, DataSection& section);
  std::optional<TxError> subdata(std::string_view t, DataSection& section, std::size_t complete,
                                 std::size_t declared);
  std::optional<TxError> section_rows(DataSection& section, bool comma_mode);
  // Consumes lines up to the first non-empty one after comment stripping,
  // which must be exactly "{".
  std::optional<TxError> seek_brace(bool data_section);
  // The values of a whitespace-separated row line, up to a comment.
  void split_row(std::string_view line, std::vector<Value>& out);
  // The same for a line of at most kMaskBytes bytes without '/' or bytes
  // beyond ASCII, from bit masks of its white space and quotes; false,
  // with nothing added, for any other line.
  bool split_row_masks(std::string_view line, std::vector<Value>& out);
  void push_token(std::string_view raw, std::size_t quotes, std::vector<Value>& out);
  void split_commas(std::string_view s, std::vector<Value>& out);
  // Room for the values of the section starting at the cursor: a row per
  // line up to the first closing brace, at most one value per byte.
  void reserve_values(std::vector<Value>& values, std::size_t declared) const;

  // Whether the `count` bytes from `p` lie in the text the lines view.
  bool readable(const char* p, std::size_t count) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto low = reinterpret_cast<std::uintptr_t>(text_.data());
    // (Without the text, or for a line elsewhere, nothing is.)
    return at >= low && at - low <= text_.size() && text_.size() - (at - low) >= count;
  }
  bool readable16(const char* p) const { return readable(p, 16); }

  // While a section is read, the values in the document's store are
  // flagged in their size.
  static constexpr std::uint32_t kKept = std::uint32_t{1} << 31;
  // The value at `p`, which lies in the text.
  Value in_text(const char* p, std::size_t size) const {
    return Value{static_cast<std::uint32_t>(p - text_.data()), static_cast<std::uint32_t>(size)};
  }
  // The value, placed in the text when the line being split lies there,
  // else copied to the document's store.
  void put(std::string_view v, std::vector<Value>& out) {
    out.push_back(line_in_text_ ? in_text(v.data(), v.size()) : keep(v));
  }
  // A copy of the text in the document's store.
  Value keep(std::string_view v);

  const std::vector<std::string_view>& lines_;
  std::size_t n_;
  std::size_t cursor_;
  // The text the lines view, or empty: then no read goes past a line.
  std::string_view text_;
  // Whether the line being split lies in the text.
  bool line_in_text_ = false;
  // Whether the store outgrew the 32-bit places of its values.
  bool store_full_ = false;
  // Whether a value of the section being read is in the store.
  bool section_kept_ = false;
  // Places the values of a section with values in the store all there.
  void settle(DataSection& section);
  AuxDocument doc_;
};

void Parser::settle(DataSection& section) {
  if (!section_kept_) return;
  for (Value& v : section.values) {
    if (!(v.size & kKept)) v = keep(std::string_view(text_.data() + v.at, v.size));
    v.size &= ~kKept;
  }
  section.in_store = true;
  section_kept_ = false;
}

Value Parser::keep(std::string_view v) {
  section_kept_ = true;
  auto& kept = doc_.assembled;
  if (kept.size() + v.size() > std::numeric_limits<std::uint32_t>::max()) {
    store_full_ = true;
    return Value{0, kKept};
  }
  const Value out{static_cast<std::uint32_t>(kept.size()),
                  static_cast<std::uint32_t>(v.size()) | kKept};
  kept.insert(kept.end(), v.begin(), v.end());
  return out;
}

std::optional<TxError> Parser::seek_brace(bool data_section) {
  while (cursor_ < n_) {
    std::string_view l = trim(strip_comment(lines_[cursor_]));
    ++cursor_;
    if (l.empty()) continue;
    if (l == "{") return std::nullopt;
    if (data_section)
      return fail("expected `{` after DATA header, found " + core::text::quoted(l), cursor_);
    return fail("expected `{` after SCRIPT header", cursor_);
  }
  return fail(data_section ? "DATA section with no `{`" : "SCRIPT section with no `{`", n_);
}

std::optional<TxError> Parser::script() {
  std::string_view head = trim(strip_comment(lines_[cursor_]));
  ++cursor_;
  std::string_view rest = trim(head.substr(6));
  ScriptSection section;
  bool brace = false;
  if (!rest.empty() && rest.back() == '{') {
    std::string_view name = trim(rest.substr(0, rest.size() - 1));
    if (!name.empty()) section.name = std::string(name);
    brace = true;
  } else if (!rest.empty()) {
    section.name = std::string(rest);
  }
  if (!brace) {
    if (auto e = seek_brace(false)) return e;
  }
  while (cursor_ < n_) {
    std::string_view line = lines_[cursor_];
    ++cursor_;
    if (trim(line) == "}") {
      doc_.sections.emplace_back(std::move(section));
      return std::nullopt;
    }
    section.lines.push_back(line);
  }
  return fail("unterminated SCRIPT section", n_);
}

void Parser::reserve_values(std::vector<Value>& values, std::size_t declared) const {
  std::size_t end = cursor_;
  std::size_t bytes = 0;
  while (end < n_) {
    const std::string_view l = lines_[end];
    std::size_t lead = 0;
    while (lead < l.size() && ascii_white(static_cast<unsigned char>(l[lead]))) ++lead;
    if (lead < l.size() && (l[lead] == '}' || static_cast<unsigned char>(l[lead]) >= 0x80) &&
        trim(l) == "}")
      break;
    bytes += l.size();
    ++end;
  }
  const std::size_t rows = end - cursor_;
  if (rows == 0) return;
  const std::size_t by_rows =
      declared != 0 && rows > std::numeric_limits<std::size_t>::max() / declared
          ? std::numeric_limits<std::size_t>::max()
          : rows * declared;
  values.reserve(std::min(by_rows, bytes + rows));
}

void Parser::push_token(std::string_view raw, std::size_t quotes,
                        std::vector<Value>& out) {
  if (quotes == 0) {
    put(raw, out);
    return;
  }
  // One pair of quotes around the value: the text between them.
  if (quotes == 2 && raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    put(raw.substr(1, raw.size() - 2), out);
    return;
  }
  section_kept_ = true;
  auto& kept = doc_.assembled;
  const std::size_t at = kept.size();
  for (char c : raw)
    if (c != '"') kept.push_back(c);
  if (kept.size() > std::numeric_limits<std::uint32_t>::max()) {
    store_full_ = true;
    kept.resize(at);
    out.push_back(Value{0, kKept});
    return;
  }
  out.push_back(Value{static_cast<std::uint32_t>(at),
                      static_cast<std::uint32_t>(kept.size() - at) | kKept});
}

#if defined(__SSE2__)
constexpr std::size_t kMaskWords = 4, kMaskBytes = 64 * kMaskWords;

// Whether a bit of `w` is set in [a, b).
inline bool any_bit(const std::uint64_t* w, std::size_t a, std::size_t b) {
  if (a >= b) return false;
  const std::size_t ka = a >> 6, kb = (b - 1) >> 6;
  const std::uint64_t low = ~std::uint64_t{0} << (a & 63);
  const std::uint64_t high = ~std::uint64_t{0} >> (63 - ((b - 1) & 63));
  if (ka == kb) return (w[ka] & low & high) != 0;
  if ((w[ka] & low) != 0) return true;
  for (std::size_t k = ka + 1; k < kb; ++k)
    if (w[k] != 0) return true;
  return (w[kb] & high) != 0;
}

[[gnu::noinline]] bool Parser::split_row_masks(std::string_view s,
                                               std::vector<Value>& out) {
  const std::size_t n = s.size();
  if (n == 0 || n > kMaskBytes || !readable(s.data(), (n + 15) & ~std::size_t{15})) return false;
  line_in_text_ = true;
  std::uint64_t white[kMaskWords] = {}, quote[kMaskWords] = {};
  std::uint64_t odd = 0;
  const __m128i tab = _mm_set1_epi8(0x09), four = _mm_set1_epi8(4);
  for (std::size_t at = 0; at < n; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const __m128i t = _mm_sub_epi8(v, tab);  // tab to CR: 0..4
    const __m128i w = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(t, four), t),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const auto bits = [](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    const std::size_t shift = at & 63;
    std::uint64_t slash = bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('/'))) | bits(v);
    if (n - at < 16) slash &= (std::uint64_t{1} << (n - at)) - 1;
    odd |= slash;
    white[at >> 6] |= bits(w) << shift;
    quote[at >> 6] |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))) << shift;
  }
  if (odd != 0) return false;
  // Separators: white space outside quoted parts, and every byte past the
  // end (below). A quote that opens a part without closing it runs to the
  // end.
  std::uint64_t carry = 0;
  const std::size_t words = (n + 63) >> 6;
  for (std::size_t k = 0; k < words; ++k) {
    const std::uint64_t inside = core::text::prefix_xor(quote[k]) ^ carry;
    carry = std::uint64_t{0} - (inside >> 63);
    white[k] &= ~inside;
  }
  // Where the values start and end: a value byte after a separator, a
  // separator after a value byte.
  std::uint16_t starts[kMaskBytes / 2 + 1], ends[kMaskBytes / 2 + 1];
  std::size_t count = 0, ended = 0;
  std::uint64_t before = 1;  // the line begins after a separator
  for (std::size_t k = 0; k < words; ++k) {
    const std::size_t left = n - k * 64;
    const std::uint64_t sep = white[k] | (left >= 64 ? 0 : ~std::uint64_t{0} << left);
    const std::uint64_t shifted = (sep << 1) | before;
    before = sep >> 63;
    for (std::uint64_t m = ~sep & shifted; m != 0; m &= m - 1)
      starts[count++] = static_cast<std::uint16_t>(k * 64 + __builtin_ctzll(m));
    for (std::uint64_t m = sep & ~shifted; m != 0; m &= m - 1)
      ends[ended++] = static_cast<std::uint16_t>(k * 64 + __builtin_ctzll(m));
  }
  if (ended < count) ends[ended++] = static_cast<std::uint16_t>(n);
  // A closing brace or a SUBDATA tag is for the caller to find.
  if (count != 0 && (s[starts[0]] == '}' || s[starts[0]] == '<')) return false;
  // The values' places: the line's in the text and theirs in the line.
  const auto line_at = static_cast<std::uint32_t>(s.data() - text_.data());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t start = starts[i], end = ends[i];
    if (!any_bit(quote, start, end)) {
      out.push_back(Value{line_at + start, end - start});
      continue;
    }
    const std::string_view raw(s.data() + start, end - start);
    if (end - start >= 2 && raw.front() == '"' && raw.back() == '"' &&
        !any_bit(quote, start + 1, end - 1)) {
      // One pair of quotes around the value: the text between them.
      out.push_back(Value{line_at + start + 1, end - start - 2});
    } else {
      push_token(raw, static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '"')), out);
    }
  }
  return true;
}
#endif

// The values of trim(strip_comment(line)) split at white space, quotes
// removed, in one pass: between values the quotes are balanced, so a "//"
// outside a quoted part of a value, or at the start of one, begins the
// comment.
void Parser::split_row(std::string_view s, std::vector<Value>& out) {
  const char* p = s.data();
  const char* const e = p + s.size();
  const auto comment_at = [&](const char* at) { return at + 1 < e && at[1] == '/'; };
  const auto white_here = [&](const char* at) {
    return white_at(s, static_cast<std::size_t>(at - s.data()));
  };
  while (p < e) {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) {
      if (ascii_white(b)) {
        ++p;
        continue;
      }
    } else if (std::size_t w = white_here(p)) {
      p += w;
      continue;
    }
    if (b == '/' && comment_at(p)) return;
    const char* const start = p;
    bool comment = false;
    std::size_t quotes = 0;
    while (p < e) {
#if defined(__SSE2__)
      // The plain bytes skipped a block at a time.
      if (readable16(p)) {
        const unsigned stops = row_stops16(p);
        if (stops == 0) {
          p = e - p > 16 ? p + 16 : e;
          continue;
        }
        const char* const stop = p + __builtin_ctz(stops);
        if (stop >= e) {
          p = e;
          break;
        }
        p = stop;
      }
#endif
      const std::uint8_t k = kRowByte[static_cast<unsigned char>(*p)];
      if (k == kPlain) {
        ++p;
        continue;
      }
      if (k == kQuote) {
        // Everything up to the closing quote belongs to the value.
        ++quotes;
        const char* q = p + 1;
#if defined(__SSE2__)
        while (q < e && readable16(q)) {
          if (const unsigned m = bytes16<'"'>(q)) {
            q += __builtin_ctz(m);
            break;
          }
          q += 16;
        }
        if (q > e) q = e;
#endif
        if (q < e && *q != '"') q = static_cast<const char*>(std::memchr(q, '"', e - q));
        if (!q || q >= e) {
          p = e;
          break;
        }
        p = q + 1;
        ++quotes;
        continue;
      }
      if (k == kWhite) break;
      if (k == kSlash) {
        if (comment_at(p)) {
          comment = true;
          break;
        }
        ++p;
        continue;
      }
      // Beyond ASCII: white space ends the value.
      if (white_here(p)) break;
      ++p;
    }
    const std::size_t len = static_cast<std::size_t>(p - start);
    if (quotes == 0) {
      put(std::string_view(start, len), out);
    } else if (quotes == 2 && len >= 2 && *start == '"' && start[len - 1] == '"') {
      // One pair of quotes around the value: the text between them.
      put(std::string_view(start + 1, len - 2), out);
    } else {
      push_token(std::string_view(start, len), quotes, out);
    }
    if (comment) return;
  }
}

void Parser::split_commas(std::string_view s, std::vector<Value>& out) {
  auto push = [&](std::string_view v) {
    v = trim(v);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    put(v, out);
  };
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == ',' && !quoted) {
      push(s.substr(start, i - start));
      start = i + 1;
    }
  }
  push(s.substr(start));
}

// A section header runs over lines until its parentheses balance after an
// opening one (quoted parentheses do not count), over at most 201 lines.
std::optional<TxError> Parser::gather_header(std::string& header) {
  long depth = 0;
  bool seen = false;
  std::size_t count = 0;
  while (true) {
    std::string_view piece = trim(strip_comment(lines_[cursor_]));
    ++cursor_;
    ++count;
    if (!piece.empty()) {
      if (!header.empty()) header.push_back(' ');
      header += piece;
      bool quoted = false;
      for (char c : piece) {
        if (c == '"') {
          quoted = !quoted;
        } else if (!quoted && c == '(') {
          ++depth;
          seen = true;
        } else if (!quoted && c == ')') {
          --depth;
        }
      }
    }
    if (seen && depth == 0) return std::nullopt;
    if (count >= 201 || cursor_ >= n_)
      return fail("unterminated section header (unbalanced parentheses)", cursor_);
  }
}

// A legacy header: `DATA [name] (type, [fields], arguments...)`, whose
// arguments choose comma-separated rows (CSV, AUXCSV, CSVAUX), the default
// layout (DEF, AUXDEF) or what to do with objects not found (YES, NO,
// PROMPT).
std::optional<TxError> Parser::legacy_header(std::string_view prefix, std::string_view inner,
                                             std::size_t last, DataSection& section,
                                             bool& comma_mode) {
  std::string_view name = trim(prefix.substr(4));
  if (!name.empty()) section.data_name = std::string(name);
  const std::size_t lb = inner.find('[');
  if (lb == std::string_view::npos) return fail("legacy DATA header has no `[fields]` list", last);
  const std::size_t rb = inner.rfind(']');
  if (rb == std::string_view::npos) return fail("legacy DATA header has no closing `]`", last);
  if (rb <= lb) return fail("legacy DATA header `]` precedes `[`", last);
  std::string_view type = trim(inner.substr(0, lb));
  while (!type.empty() && type.back() == ',') type.remove_suffix(1);
  type = trim(type);
  if (type.empty()) return fail("legacy DATA header has no object type", last);
  section.object_type = std::string(type);
  section.fields = split_field_list(inner.substr(lb + 1, rb - lb - 1));
  if (section.fields.empty()) return fail("empty field list", last);
  std::string_view args = inner.substr(rb + 1);
  std::size_t start = 0;
  while (start <= args.size()) {
    std::size_t comma = args.find(',', start);
    if (comma == std::string_view::npos) comma = args.size();
    std::string_view arg = trim(args.substr(start, comma - start));
    start = comma + 1;
    if (arg.empty()) continue;
    const std::string upper = core::text::ascii_upper(arg);
    if (upper == "CSV" || upper == "AUXCSV" || upper == "CSVAUX") {
      comma_mode = true;
    } else if (upper == "DEF" || upper == "AUXDEF") {
    } else if (upper == "YES" || upper == "NO" || upper == "PROMPT") {
      section.create_if_not_found = std::string(arg);
    } else {
      return fail("unknown DATA header argument " + core::text::quoted(upper), last);
    }
  }
  return std::nullopt;
}

// A concise header: `type [name] (fields)`, the words split at white space.
std::optional<TxError> Parser::concise_header(std::string_view prefix, std::string_view inner,
                                              std::size_t last, DataSection& section) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < prefix.size()) {
    if (std::size_t w = white_at(prefix, i)) {
      i += w;
      continue;
    }
    const std::size_t start = i;
    while (i < prefix.size() && !white_at(prefix, i)) ++i;
    words.push_back(prefix.substr(start, i - start));
  }
  if (words.empty()) return fail("concise header has no object type", last);
  if (words.size() > 2) return fail("concise header has more than two words before `(`", last);
  section.object_type = std::string(words[0]);
  if (words.size() == 2) section.data_name = std::string(words[1]);
  section.fields = split_field_list(inner);
  if (section.fields.empty()) return fail("empty field list", last);
  return std::nullopt;
}

// A `<SUBDATA name>` block (its opening line `t`) up to `</SUBDATA>`: it
// belongs to the last complete row, so it may not follow a partial one nor
// come before any row.
std::optional<TxError> Parser::subdata(std::string_view t, DataSection& section,
                                       std::size_t complete, std::size_t declared) {
  const std::size_t pending = section.values.size() - complete;
  if (pending != 0)
    return fail("SUBDATA after an incomplete row (" + u64_text(pending) + " of " +
                    u64_text(declared) + " values)",
                cursor_);
  SubdataBlock block;
  block.name = std::string(trim(t.substr(8, t.size() - 9)));
  bool closed = false;
  while (cursor_ < n_) {
    std::string_view l = lines_[cursor_];
    ++cursor_;
    if (core::text::ascii_ieq(trim(l), "</SUBDATA>")) {
      closed = true;
      break;
    }
    block.lines.push_back(l);
  }
  if (!closed) return fail("unterminated SUBDATA " + core::text::quoted(block.name), n_);
  if (complete == 0) return fail("SUBDATA before any value row", cursor_);
  section.subdata.emplace_back(complete / declared - 1, std::move(block));
  return std::nullopt;
}

// The rows of a section up to its closing brace: values gather over lines
// (white-space or comma separated) into rows of the declared field count.
std::optional<TxError> Parser::section_rows(DataSection& section, bool comma_mode) {
  const std::size_t declared = section.fields.size();
  reserve_values(section.values, declared);
  section_kept_ = false;
  // Values are gathered in place; those past the last complete row are the
  // pending row.
  std::size_t complete = 0;
  auto pending = [&] { return section.values.size() - complete; };
  while (cursor_ < n_) {
    std::string_view line = lines_[cursor_];
    ++cursor_;
    // (A value's length has 31 bits.)
    if (line.size() >= kKept) return fail("line of 2 GiB or more in a DATA section", cursor_);
    // Most lines are rows of plain ASCII, read at once; a line that starts
    // with '}' or '<' is not taken there.
    bool row = false;
#if defined(__SSE2__)
    row = !comma_mode && split_row_masks(line, section.values);
#endif
    if (!row) {
      // Only a line whose first character after blanks is '}', '<' or beyond
      // ASCII can close the section or open a SUBDATA block.
      std::size_t lead = 0;
      while (lead < line.size() && ascii_white(static_cast<unsigned char>(line[lead]))) ++lead;
      const auto first = lead < line.size() ? static_cast<unsigned char>(line[lead]) : 0;
      std::string_view t =
          first == '}' || first == '<' || first >= 0x80 ? trim(line) : line.substr(lead);
      if (t == "}") {
        if (pending() != 0)
          return fail("row ended with " + u64_text(pending()) + " of " + u64_text(declared) +
                          " values at the closing brace",
                      cursor_);
        settle(section);
        doc_.sections.emplace_back(std::move(section));
        return std::nullopt;
      }
      if (t.size() > 8 && t[0] == '<' && t.starts_with("<SUBDATA") && t.back() == '>' &&
          !trim(t.substr(8, t.size() - 9)).empty()) {
        if (auto e = subdata(t, section, complete, declared)) return e;
        continue;
      }
      line_in_text_ = readable(line.data(), line.size());
      if (comma_mode) {
        std::string_view s = trim(strip_comment(line));
        if (s.empty()) continue;
        split_commas(s, section.values);
      } else {
        // A line of blanks or a comment adds no value.
        split_row(line, section.values);
      }
    }
    if (pending() > declared)
      return fail("row has " + u64_text(pending()) + " values for " + u64_text(declared) +
                      " declared fields",
                  cursor_);
    if (pending() == declared) complete = section.values.size();
  }
  return fail("unterminated DATA section (no closing `}`)", n_);
}

// A DATA section: its header (legacy or concise), nothing after the closing
// parenthesis but an opening brace, then its rows.
std::optional<TxError> Parser::data() {
  std::string header;
  if (auto e = gather_header(header)) return e;
  const std::size_t last = cursor_;
  std::string_view h = header;
  const std::size_t close = h.rfind(')');
  std::string_view tail = trim(h.substr(close + 1));
  if (!tail.empty() && tail != "{")
    return fail("unexpected text after section header: " + core::text::quoted(tail), last);
  const bool brace_on_header = tail == "{";
  const std::size_t open = h.find('(');
  if (open == std::string_view::npos || open > close)
    return fail("unexpected text after section header: " + core::text::quoted(h.substr(close)),
                last);
  std::string_view prefix = trim(h.substr(0, open));
  std::string_view inner = h.substr(open + 1, close - open - 1);

  DataSection section;
  bool comma_mode = false;
  if (starts_with_keyword(prefix, "DATA")) {
    if (auto e = legacy_header(prefix, inner, last, section, comma_mode)) return e;
  } else if (auto e = concise_header(prefix, inner, last, section)) {
    return e;
  }
  if (!brace_on_header) {
    if (auto e = seek_brace(true)) return e;
  }
  return section_rows(section, comma_mode);
}

TxResult<AuxDocument> Parser::run() {
  // Values keep their place in the text in 32 bits.
  if (text_.size() > std::numeric_limits<std::uint32_t>::max())
    return TxError::format_read(std::string(kLabel), "text of more than 4 GiB (" +
                                                         u64_text(text_.size()) + " bytes)");
  while (cursor_ < n_) {
    std::string_view s = trim(strip_comment(lines_[cursor_]));
    if (s.empty()) {
      ++cursor_;
      continue;
    }
    std::optional<TxError> e = starts_with_keyword(s, "SCRIPT") ? script() : data();
    if (e) return std::move(*e);
  }
  if (store_full_)
    return TxError::format_read(std::string(kLabel),
                                "the values copied from outside the text exceed 4 GiB");
  // A store of one byte at least: no value's place is null.
  doc_.assembled.push_back('\0');
  for (auto& section : doc_.sections)
    if (auto* data = std::get_if<DataSection>(&section))
      data->base = data->in_store ? doc_.assembled.data() : text_.data();
  return std::move(doc_);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  const char* const base = text.data();
  const std::size_t n = text.size();
  std::size_t feeds = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Counted per byte lane, at most 255 blocks before the lanes are summed.
  const __m128i lf = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, lf));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    feeds += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) feeds += base[i] == '\n';
  std::vector<std::string_view> lines;
  lines.reserve(feeds + 1);
  std::size_t start = 0;
  const auto line_to = [&](std::size_t lf) {
    std::size_t end = lf;
    if (end > start && base[end - 1] == '\r') --end;
    lines.emplace_back(base + start, end - start);
    start = lf + 1;
  };
  i = 0;
#if defined(__SSE2__)
  // Most lines are short: the line feeds of a block found at once.
  for (; i + 16 <= n; i += 16) {
    for (unsigned m = bytes16<'\n'>(base + i); m != 0; m &= m - 1)
      line_to(i + static_cast<std::size_t>(__builtin_ctz(m)));
  }
#endif
  for (; i < n; ++i)
    if (base[i] == '\n') line_to(i);
  if (start < n) lines.emplace_back(base + start, n - start);
  return lines;
}

std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/') {
      return line.substr(0, i);
    }
  }
  return line;
}

bool starts_with_keyword(std::string_view text, std::string_view keyword) {
  if (text.size() < keyword.size() || !core::text::ascii_istarts_with(text, keyword)) return false;
  if (text.size() == keyword.size()) return true;
  const auto b = static_cast<unsigned char>(text[keyword.size()]);
  if (b < 0x80) {
    const bool word =
        (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
    return !word;
  }
  const auto step = core::text::decode_utf8(text, keyword.size());
  if (step.status != core::text::Utf8Step::Status::Valid) return true;
  return !non_ascii_word_char(step.code_point);
}

std::vector<std::string> split_field_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = trim(text.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

TxResult<AuxDocument> parse_sections(const std::vector<std::string_view>& lines, std::size_t cursor,
                                     std::string_view text) {
  return Parser(lines, cursor, text).run();
}

}  // namespace kelvane::tx::format::powerworld::aux
