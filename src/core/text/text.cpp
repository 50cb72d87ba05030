/*
 * Trims, folds, compares and rewrites UTF-8 text. The trimming functions return views into the
 * caller's bytes, valid only as long as those are, while the rewriting ones build new strings.
 * Trimming rests on two private helpers that measure one White_Space character, forwards from an
 * index or backwards from an end, and message normalisation trims each line that way. The Unicode
 * functions walk the text with decode_utf8, moving on by the length each step reports.
 */
#include "core/text/text.hpp"

#include <algorithm>
#include <cstring>

#include "core/text/unicode_tables.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::text {

namespace {

using detail::byte_at;

// Length of a White_Space character starting at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const unsigned char b = byte_at(s, i);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  // These are the lead bytes of the non-ASCII White_Space characters: C2 for U+0085 and U+00A0, E1
  // for U+1680, E2 for those from U+2000 to U+205F, E3 for U+3000. A character with another lead
  // byte is refused here before is_white_space sees it.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  Utf8Step st = decode_utf8(s, i);
  if (st.status != Utf8Step::Status::Valid) return 0;
  return is_white_space(st.code_point) ? st.length : 0;
}

// Length of a White_Space character ending just before `end` (> 0), or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  const unsigned char b = byte_at(s, end - 1);
  if (b < 0x80) return is_white_space(b) ? 1 : 0;
  if ((b & 0xC0) != 0x80) return 0;
  // The non-ASCII White_Space characters are two or three bytes long.
  for (std::size_t len = 2; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    if ((byte_at(s, start) & 0xC0) == 0x80) continue;
    Utf8Step st = decode_utf8(s, start);
    // The length must match so that the character ends exactly at `end`: for the bytes C2 A0 80
    // the step from C2 is two long, not three, so the stray 80 stays and stops the trimming.
    if (st.status == Utf8Step::Status::Valid && st.length == len && is_white_space(st.code_point))
      return len;
    return 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = white_space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t n = white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
  // Most texts begin and end with a printable ASCII character: nothing to do.
  if (!s.empty()) {
    const auto f = static_cast<unsigned char>(s.front());
    const auto b = static_cast<unsigned char>(s.back());
    if (f > 0x20 && f < 0x80 && b > 0x20 && b < 0x80) return s;
  }
  return trim_end(trim_start(s));
}

bool is_blank(std::string_view s) {
  return trim_start(s).empty();
}

std::string normalize_message(std::string_view s) {
  std::string out;
  out.reserve(std::min(s.size(), kMessageLimit + 4));
  // The next '\r' and the next '\n' (the text's size when there is none),
  // each searched for again only once the pieces have passed it.
  auto next = [&](char c, std::size_t from) {
    // The range test keeps memchr from being called at or past the end, or on an empty text.
    const void* at = from < s.size() ? std::memchr(s.data() + from, c, s.size() - from) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : s.size();
  };
  std::size_t cr = next('\r', 0);
  std::size_t lf = next('\n', 0);
  std::size_t start = 0;
  // The bound is inclusive because the last piece ends at s.size(), which then puts `start` one
  // past it and ends the loop. "a\r\n b" gives the trimmed pieces "a", "" and "b", hence "a b".
  while (start <= s.size()) {
    if (cr < start) cr = next('\r', start);
    if (lf < start) lf = next('\n', start);
    const std::size_t stop = std::min(cr, lf);
    std::string_view piece = trim(s.substr(start, stop - start));
    if (!piece.empty()) {
      if (!out.empty()) out += ' ';
      out.append(piece);
    }
    start = stop + 1;
  }
  if (out.size() <= kMessageLimit) return out;
  // The ellipsis takes three bytes, so the result stays within kMessageLimit.
  out.resize(char_boundary_at_or_below(out, kMessageLimit - 3));
  out += "\xE2\x80\xA6";
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_ieq(s.substr(0, prefix.size()), prefix);
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the subtraction would wrap for a suffix longer than the text.
  return s.size() >= suffix.size() && ascii_ieq(s.substr(s.size() - suffix.size()), suffix);
}

int ascii_icompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned, bytes from 0x80 up sort after ASCII even where char is signed. Folding
    // to lower case puts '_' (0x5F) before the letters.
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string choice_word(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '-' && c != '_') out += ascii_lower(c);
  return out;
}

char32_t simple_lowercase(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto* begin = detail::kSimpleLowercase;
  const auto* end = begin + detail::kSimpleLowercaseCount;
  // Needs the table sorted by `from`; a code point with no entry maps to itself.
  const auto* it = std::lower_bound(
      begin, end, cp, [](const detail::CaseMapping& m, char32_t c) { return m.from < c; });
  return (it != end && it->from == cp) ? it->to : cp;
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = byte_at(s, i);
    if (b < 0x80) {
      out += ascii_lower(static_cast<char>(b));
      ++i;
      continue;
    }
    Utf8Step st = decode_utf8(s, i);
    // One step over a broken sequence gives one U+FFFD, however many bytes it spans.
    append_utf8(out, st.status == Utf8Step::Status::Valid ? simple_lowercase(st.code_point)
                                                          : char32_t{0xFFFD});
    i += st.length;
  }
  return out;
}

std::optional<std::string> replace_line_breaks(std::string_view s, std::span<const char32_t> extra,
                                               char32_t replacement) {
  auto matches = [&](char32_t c) {
    return c == '\r' || c == '\n' || std::find(extra.begin(), extra.end(), c) != extra.end();
  };
  // An ASCII code point is only ever its own byte (no step of the decoding
  // takes an ASCII byte into another): with ASCII extras, a text holding
  // none of those bytes has nothing to replace.
  if (std::all_of(extra.begin(), extra.end(), [](char32_t c) { return c < 0x80; }) &&
      std::none_of(s.begin(), s.end(), [&](char ch) {
        return static_cast<unsigned char>(ch) < 0x80 && matches(static_cast<char32_t>(ch));
      }))
    return std::nullopt;
  std::optional<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    Utf8Step st = decode_utf8(s, i);
    // The status test keeps a broken sequence, which decodes as U+FFFD, from matching a U+FFFD in
    // `extra`.
    const bool hit = st.status == Utf8Step::Status::Valid && matches(st.code_point);
    // Nothing is copied until the first hit, which brings over the untouched text before it; from
    // then on every step is appended.
    if (hit && !out) {
      out.emplace();
      out->reserve(s.size());
      out->append(s.substr(0, i));
    }
    if (out) {
      if (hit) {
        append_utf8(*out, replacement);
      } else {
        // Broken bytes are copied as they are, not replaced.
        out->append(s.substr(i, st.length));
      }
    }
    i += st.length;
  }
  return out;
}

}  // namespace kelvane::core::text
