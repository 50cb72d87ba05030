// UTF-8: validation with the library's fault texts, decoding, lossy decoding,
// byte-order marks, character boundaries and the quoted text form of messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core::text {

// The first fault of a byte text that is not UTF-8. `length` is the length of
// the invalid sequence (1 to 3: the longest prefix that could begin a
// well-formed character, at least 1), or 0 when the text ends inside a
// character that began at `index`.
struct Utf8Fault {
  std::size_t index = 0;
  std::uint8_t length = 0;

  bool incomplete() const { return length == 0; }
  // "invalid utf-8 sequence of <n> bytes from index <i>" or
  // "incomplete utf-8 byte sequence from index <i>".
  std::string describe() const;
  friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

std::optional<Utf8Fault> validate_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// One step of decoding at `pos` (< bytes.size()).
struct Utf8Step {
  char32_t code_point = 0;  // U+FFFD when not valid
  std::uint8_t length = 1;  // bytes consumed (the maximal invalid subpart when not valid)
  enum class Status : std::uint8_t { Valid, Invalid, Incomplete } status = Status::Valid;
};
Utf8Step decode_utf8(std::string_view bytes, std::size_t pos);

// Replaces each maximal invalid subpart with U+FFFD.
std::string lossy_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t code_point);

// Byte-order marks. strip_one_bom removes exactly one leading EF BB BF (a
// second one stays); skip_all_feff removes every leading U+FEFF.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
std::string_view strip_one_bom(std::string_view bytes);
std::string_view skip_all_feff(std::string_view bytes);
// Removes up to `max_marks` leading marks.
std::string_view strip_boms(std::string_view bytes, std::size_t max_marks);
// Number of leading bytes strip_one_bom / skip_all_feff would remove.
std::size_t one_bom_length(std::string_view bytes);
std::size_t all_feff_length(std::string_view bytes);

// The largest character boundary at or below `limit` (an offset at which no
// continuation byte starts; 0 and the text length count as boundaries).
std::size_t char_boundary_at_or_below(std::string_view text, std::size_t limit);

// The text whole when it has at most `limit` bytes; otherwise cut at the
// largest character boundary at or below `cut` with "…" appended.
std::string shorten(std::string_view text, std::size_t limit, std::size_t cut);

// The quoted text form: double quotes around the text; `"` and `\` escaped
// with a backslash, NUL as \0, tab, CR and LF as \t, \r, \n; every other
// control, format, surrogate, private-use, unassigned, line/paragraph
// separator or space character (the ASCII space excepted) and every
// grapheme-extending character as \u{<lower-case hex>}. A single quote stays.
// Invalid UTF-8 is shown with U+FFFD in place of each bad sequence.
std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// Whether a code point is written as \u{...} by the quoted form.
bool quoted_escapes(char32_t code_point);

namespace detail {
// The byte at `i` as an unsigned value.
inline unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}
}  // namespace detail

}  // namespace kelvane::core::text
