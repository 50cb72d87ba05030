// The OpenDSS lexer: one script line cut into words and assignments, the
// five bracket pairs, separators, comments and "@" variable substitution;
// keyword matching with abbreviations; the command and class property
// tables whose order decides every abbreviation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/text/text.hpp"
#include "dist/format/dss/class_tables.hpp"

namespace kelvane::dist::format::dss {

// Byte classes of plain text, which the lexer reads as words between blanks:
// 0 a word byte, 1 a blank, 2 a byte only the lexer reads (separators,
// quotes and brackets, variables), 3 the '!' that starts a comment.
inline constexpr auto kPlainClass = [] {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = 1;
  for (unsigned char c : {'=', ',', '|', '"', '\'', '(', '[', '{', '/', '@'}) t[c] = 2;
  t['!'] = 3;
  return t;
}();

// Lower-cased variable name (with its "@") to stored value.
using Variables = std::map<std::string, std::string, std::less<>>;

// Words view the lexer's text.
struct DssWord {
  std::string_view text;
  bool quoted = false;
};

// The key and value view the lexer's text, but for a value a variable
// replaced: that text is held in `substituted` (on the heap, so that the
// view survives moving the assignment).
struct DssAssignment {
  std::string_view value;
  bool quoted = false;
  std::optional<std::string_view> key;
  std::unique_ptr<std::string> substituted;
};

struct DssLexer {
  std::string_view text;
  std::size_t position = 0;
  // 0: white space or nothing, 1: a separator, 2: a comment.
  int separator = 0;
  char separator_char = 0;
  bool pipe_separates = false;
  const Variables* variables = nullptr;
};

// A lexer over `text` from its first character that is neither space nor tab.
DssLexer make_lexer(std::string_view text, const Variables* variables, bool pipe_separates = false);

std::optional<DssWord> next_word(DssLexer& lexer);
std::optional<DssAssignment> next_assignment(DssLexer& lexer);
std::pair<std::string, bool> substitute_variable(std::string_view value, bool quoted,
                                                 const Variables* variables);
// The "@" words inside a quoted value (an expression, a list, a matrix)
// given the variables' values at the line, as OpenDSS reads them there; a
// value with none is left as it is.
void substitute_words(DssAssignment& a, const Variables* variables);

// The index of the entry equal to the word (ASCII case ignored), else of the
// first entry that begins with it, else none.
std::optional<std::size_t> matches_keyword(std::string_view word,
                                           std::span<const std::string_view> names);

std::string lower(std::string_view s);

// The command table, in the format's order.
std::span<const std::string_view> command_table();

// The class property tables, in search order.
std::span<const ClassTable> class_tables();
// The table of a class (ASCII case ignored), or null.
const ClassTable* find_class_table(std::string_view class_name);

// Whether `text` begins with `word`, ASCII case ignored. Names compared
// here are a few bytes: the loop stays in place rather than in a call.
[[gnu::always_inline]] inline bool begins_with_folded(std::string_view text,
                                                      std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (text[i] != word[i] && core::text::ascii_lower(text[i]) != core::text::ascii_lower(word[i]))
      return false;
  return true;
}
// Whether the two texts are equal, ASCII case ignored.
[[gnu::always_inline]] inline bool same_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && begins_with_folded(a, b);
}

}  // namespace kelvane::dist::format::dss
