/*
 * Decodes, checks, repairs, encodes and quotes UTF-8. decode_utf8 is the base: it reads one
 * character at a position and reports code point, length and status, and the scanning loops
 * advance by that length. validate_utf8 skips ASCII in blocks before decoding, lossy_utf8 uses the
 * first fault to copy the valid prefix in one go, and append_quoted asks quoted_escapes which
 * characters to write in hex. The byte order mark functions only measure or drop a prefix of the
 * caller's view.
 */
#include "core/text/utf8.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/unicode_tables.hpp"

namespace kelvane::core::text {

namespace {

using detail::byte_at;

}  // namespace

// The caller passes `pos` below s.size(), since the first byte is read without a test. For E2 82
// AC the lead gives 0x2, the second byte makes it 0x82 and the third 0x20AC, with length 3.
Utf8Step decode_utf8(std::string_view s, std::size_t pos) {
  Utf8Step r;
  const unsigned char b0 = byte_at(s, pos);
  if (b0 < 0x80) {
    // Only the code point is set, so length and status are Utf8Step's defaults; loops that add
    // st.length to move on need that length to be nonzero.
    r.code_point = b0;
    return r;
  }
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // The narrowed second-byte ranges refuse overlong forms after E0 and F0, surrogates after ED,
    // and values above U+10FFFF after F4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    r.code_point = 0xFFFD;
    r.status = Utf8Step::Status::Invalid;
    return r;
  }
  for (int i = 1; i <= need; ++i) {
    // Incomplete means the text ended while every byte so far fitted: E2 82 at the end is
    // Incomplete, but E2 82 41 is Invalid.
    if (pos + i >= s.size()) {
      r.code_point = 0xFFFD;
      r.length = static_cast<std::uint8_t>(i);
      r.status = Utf8Step::Status::Incomplete;
      return r;
    }
    const unsigned char b = byte_at(s, pos + i);
    const unsigned char l = i == 1 ? lo : 0x80;
    const unsigned char h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      r.code_point = 0xFFFD;
      // The length leaves out the byte that failed, so it is decoded again as a possible start: in
      // E2 41 only E2 is lost and the 'A' survives.
      r.length = static_cast<std::uint8_t>(i);
      r.status = Utf8Step::Status::Invalid;
      return r;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  r.code_point = cp;
  r.length = static_cast<std::uint8_t>(need + 1);
  return r;
}

std::optional<Utf8Fault> validate_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, 64, 32 and then eight bytes at a time.
#if defined(__SSE2__)
    while (i + 64 <= n) {
      const char* p = s.data() + i;
      const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
      const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) != 0) break;
      i += 64;
    }
#endif
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (byte_at(s, i) < 0x80) {
      ++i;
      continue;
    }
    Utf8Step st = decode_utf8(s, i);
    switch (st.status) {
      case Utf8Step::Status::Valid:
        i += st.length;
        break;
      case Utf8Step::Status::Invalid:
        return Utf8Fault{i, st.length};
      case Utf8Step::Status::Incomplete:
        // Length 0 marks a sequence cut off by the end of the text: 61 E2 82 gives index 1, length
        // 0.
        return Utf8Fault{i, 0};
    }
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) {
  return !validate_utf8(s).has_value();
}

std::string Utf8Fault::describe() const {
  if (incomplete()) return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " +
         std::to_string(index);
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string lossy_utf8(std::string_view s) {
  auto fault = validate_utf8(s);
  if (!fault) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  out.append(s.data(), fault->index);
  std::size_t i = fault->index;
  while (i < s.size()) {
    Utf8Step st = decode_utf8(s, i);
    if (st.status == Utf8Step::Status::Valid) {
      out.append(s.data() + i, st.length);
    } else {
      // One mark stands for the whole faulty step, so a cut-off tail such as E2 82 becomes a
      // single U+FFFD.
      out += "\xEF\xBF\xBD";
    }
    i += st.length;
  }
  return out;
}

std::size_t one_bom_length(std::string_view s) {
  return s.starts_with(kUtf8Bom) ? 3 : 0;
}

std::size_t all_feff_length(std::string_view s) {
  std::size_t i = 0;
  while (s.substr(i).starts_with(kUtf8Bom)) i += 3;
  return i;
}

std::string_view strip_boms(std::string_view s, std::size_t max_marks) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < max_marks && s.substr(i).starts_with(kUtf8Bom); ++k) i += 3;
  return s.substr(i);
}

std::string_view strip_one_bom(std::string_view s) {
  return s.substr(one_bom_length(s));
}
std::string_view skip_all_feff(std::string_view s) {
  return s.substr(all_feff_length(s));
}

// A continuation byte at `limit` means a cut there would split a character. With 61 E2 82 AC and
// limit 3, it steps back to 1, where the E2 starts.
std::size_t char_boundary_at_or_below(std::string_view s, std::size_t limit) {
  if (limit >= s.size()) return s.size();
  while (limit > 0 && (byte_at(s, limit) & 0xC0) == 0x80) --limit;
  return limit;
}

// `limit` decides whether to cut and `cut` decides where; the ellipsis adds three bytes, so a
// `cut` of at most limit - 3 keeps the result within `limit`.
std::string shorten(std::string_view s, std::size_t limit, std::size_t cut) {
  if (s.size() <= limit) return std::string(s);
  std::string out(s.substr(0, char_boundary_at_or_below(s, cut)));
  out += "\xE2\x80\xA6";
  return out;
}

bool quoted_escapes(char32_t cp) {
  using detail::kQuotedEscapeRangeCount;
  using detail::kQuotedEscapeRanges;
  if (cp >= 0x20 && cp < 0x7F) return false;
  const auto* end = kQuotedEscapeRanges + kQuotedEscapeRangeCount;
  // Needs the ranges sorted and apart. The search finds the first range starting after `cp`, so
  // only the one before it can hold `cp`; when there is none, stepping back would leave the table.
  const auto* it =
      std::upper_bound(kQuotedEscapeRanges, end, cp,
                       [](char32_t c, const detail::CodePointRange& r) { return c < r.first; });
  if (it == kQuotedEscapeRanges) return false;
  --it;
  return cp <= it->last;
}

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = byte_at(s, i);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    Utf8Step st = decode_utf8(s, i);
    const char32_t cp = st.code_point;
    switch (cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // A broken sequence also decodes as U+FFFD, so only the status tells it from a real one.
        if (st.status != Utf8Step::Status::Valid) {
          out += "\xEF\xBF\xBD";
        } else if (quoted_escapes(cp)) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u{";
          char buf[8];
          int n = 0;
          char32_t v = cp;
          do {
            buf[n++] = hex[v & 0xF];
            v >>= 4;
          } while (v != 0);
          while (n > 0) out += buf[--n];
          out += '}';
        } else {
          out.append(s.data() + i, st.length);
        }
    }
    i += st.length;
  }
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

}  // namespace kelvane::core::text
