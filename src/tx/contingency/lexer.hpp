// The lexical layer shared by the .con, .sub and .mon languages: lines,
// their kind and tokens; keyword copies; bus numbers and trailing circuits;
// the reader-note budget; quoting and number texts for the writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/num/format.hpp"

namespace kelvane::tx::contingency {

struct LexToken {
  std::string_view text;  // between the quotes for a quoted token, untrimmed
  bool quoted = false;
};

enum class LineKind : std::uint8_t { blank, comment, statement };

struct LexLine {
  std::vector<LexToken> tokens;  // only for statements, then never empty
  std::string_view text;         // the whole line without its terminator
  std::uint64_t line = 0;        // 1-based
  LineKind kind = LineKind::blank;
};

namespace lexer {

// Reads the line starting at `pos` (advanced past its terminator) into
// `out`, numbering it `++line_no`; false at the end of the text. The token
// list of `out` is reused.
bool next_line(std::string_view text, std::size_t& pos, std::uint64_t& line_no, LexLine& out);

// Every line of the text, in order.
std::vector<LexLine> lex_lines(std::string_view text);

}  // namespace lexer

// The tokens' texts with ASCII a-z made A-Z.
std::vector<std::string> upper_tokens(const std::vector<LexToken>& tokens);

// The same as views into one reused buffer, for keyword matching.
using UpperTokens = std::vector<std::string_view>;
struct UpperBuffer {
  std::string chars;
  UpperTokens views;
};
void upper_tokens_into(const std::vector<LexToken>& tokens, UpperBuffer& out);

// An unsigned decimal: optional "+", digits only, below 2^64.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// A finite decimal float (sign, point, exponent; no words).
std::optional<double> parse_finite(std::string_view text);

// An optional "BUS", then an unsigned number; `p` advances past what was
// read (the BUS advance stands when the number fails).
std::optional<std::uint64_t> parse_bus(const UpperTokens& upper, std::size_t& p);

// The trailing circuit: "1" when no token is left; else CKT, CIRCUIT,
// CIRCUT or CIRCUITS with the identifier (trimmed, "1" when blank) as the
// last token.
std::optional<std::string> parse_circuit(const UpperTokens& upper,
                                         const std::vector<LexToken>& tokens, std::size_t& p);

inline constexpr std::size_t READER_NOTE_BUDGET = 16;

// Appends a note within the budget: the 17th note is the truncation note,
// later ones are dropped.
void push_note(std::vector<core::diagnostic::Diagnostic>& notes,
               const core::diagnostic::DiagnosticInfo& entry,
               const core::diagnostic::DiagnosticInfo& truncated, std::string message);

// The written form of a value: bare when it needs no quotes, else quote().
std::string quote_if_needed(std::string_view value);
// The value between double quotes when it holds an apostrophe and no double
// quote, else between apostrophes.
std::string quote(std::string_view value);
void append_quote_if_needed(std::string& out, std::string_view value);
void append_quote(std::string& out, std::string_view value);

// A written file that would begin with a byte-order mark (a retained
// statement whose text starts with one) begins with a blank line instead:
// the readers drop a mark only at the start of a file and ignore blank
// lines there, so the statement reads back as it was retained.
void keep_mark_off_file_start(std::string& out);

// True when the value holds both an apostrophe and a double quote.
bool holds_both_quotes(std::string_view value);

// Shortest round-trip positional text, ".0" added to a whole number
// (230.0, -0.0, inf, NaN).
std::string float_text(double value);
void append_float_text(std::string& out, double value);
// Shortest round-trip positional text without a point for whole numbers.
void append_amount(std::string& out, double value);

// A bus number right-aligned in six columns (wider numbers whole).
void append_bus6(std::string& out, std::uint64_t bus);

// The trimmed text (Unicode white space at both ends).
std::string_view trim(std::string_view text);

inline std::string line_prefix(std::uint64_t line) {
  std::string s = "line ";
  core::num::append_u64(s, line);
  s += ": ";
  return s;
}

}  // namespace kelvane::tx::contingency
