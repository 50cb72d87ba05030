// Shared text primitives: the Unicode White_Space set and trimming, message
// normalisation, ASCII case folding, choice words, Unicode lower-casing and
// line-break replacement.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::core::text {

// Unicode White_Space (25 code points): U+0009-000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// JSON white space: space, tab, LF, CR.
constexpr bool is_json_ws(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Removes leading and trailing White_Space characters (UTF-8 encoded; bytes
// that are not valid UTF-8 are never removed).
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Whether the text is empty or only White_Space.
bool is_blank(std::string_view text);

// Messages longer than this are cut.
inline constexpr std::size_t kMessageLimit = 16384;

// Message normalisation: split at every CR and every LF (each a separator of
// its own), trim every piece of White_Space, drop empty pieces, join with one
// space; a result longer than 16,384 bytes is cut at the largest character
// boundary at or below byte 16,381 and "…" appended.
std::string normalize_message(std::string_view text);

// ASCII case folding (other bytes unchanged).
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal when equal after folding ASCII letters.
bool ascii_ieq(std::string_view a, std::string_view b);
bool ascii_istarts_with(std::string_view text, std::string_view prefix);
bool ascii_iends_with(std::string_view text, std::string_view suffix);
// Ordering of the ASCII-lower-cased texts, byte by byte (<0, 0, >0).
int ascii_icompare(std::string_view a, std::string_view b);

// A choice word: ASCII lower case with every '-' and '_' removed.
std::string choice_word(std::string_view text);

// Unicode simple lowercase mapping, character by character (invalid UTF-8
// bytes become U+FFFD).
std::string unicode_lower(std::string_view text);
char32_t simple_lowercase(char32_t code_point);

// Replaces CR, LF and each of the `extra` characters (callers pass at most
// five) with `replacement`, one character for one. Gives nothing when the
// text holds none of them, so the caller keeps its text without a copy.
std::optional<std::string> replace_line_breaks(std::string_view text,
                                               std::span<const char32_t> extra,
                                               char32_t replacement);
inline std::optional<std::string> replace_line_breaks(std::string_view text,
                                                      std::initializer_list<char32_t> extra,
                                                      char32_t replacement) {
  return replace_line_breaks(text, std::span<const char32_t>(extra.begin(), extra.size()),
                             replacement);
}

}  // namespace kelvane::core::text
