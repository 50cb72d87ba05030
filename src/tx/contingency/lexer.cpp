/*
 * Cuts text into numbered, classified lines of tokens for the readers, and formats names and
 * numbers for the writers. On the reading side next_line takes one line, settles its kind and
 * calls tokenize; upper_tokens_into then makes capital copies for keyword tests, while the
 * original tokens keep the case of names. Token and line texts are views into the caller's text,
 * which must outlive them. On the writing side needs_quotes picks out values that tokenize would
 * split, drop or misread when bare, and the append functions do the work for the variants that
 * return a string.
 */
#include "tx/contingency/lexer.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"

namespace kelvane::tx::contingency {
namespace {

// Only these five bytes split tokens; a vertical tab or non-ASCII white space stays inside a bare
// token.
constexpr bool is_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The length of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (c < 0x80) return core::text::is_white_space(c) ? 1 : 0;
  const auto step = core::text::decode_utf8(s, pos);
  if (step.status != core::text::Utf8Step::Status::Valid) return 0;
  return core::text::is_white_space(step.code_point) ? step.length : 0;
}

// The end of a quoted token opened at `open` (the index of the closing
// quote), or npos when the quote does not occur again.
std::size_t closing_quote(std::string_view line, std::size_t open) {
  const char q = line[open];
  std::size_t last = std::string_view::npos;
  // A quote closes the token only at the end of the line or before white space, so 'A'B' 5 gives
  // the token A'B and then 5. When no quote qualifies, the last one found is used: 'AB'C gives AB,
  // then the bare token C.
  for (std::size_t i = line.find(q, open + 1); i != std::string_view::npos;
       i = line.find(q, i + 1)) {
    if (i + 1 == line.size() || white_space_at(line, i + 1) != 0) return i;
    last = i;
  }
  return last;
}

void tokenize(std::string_view line, std::vector<LexToken>& tokens) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    if (is_separator(line[i])) {
      ++i;
      continue;
    }
    const char c = line[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = closing_quote(line, i);
      if (close == std::string_view::npos) {
        // An unclosed quote takes the rest of the line as one quoted token, less its trailing
        // white space.
        tokens.push_back({core::text::trim_end(line.substr(i + 1)), true});
        return;
      }
      tokens.push_back({line.substr(i + 1, close - i - 1), true});
      i = close + 1;
      continue;
    }
    std::size_t j = i;
    while (j < n && !is_separator(line[j])) ++j;
    // A slash starts a comment only as the first character of a later token; in 230/115 it is
    // ordinary text.
    if (c == '/' && !tokens.empty()) return;  // trailing comment
    tokens.push_back({line.substr(i, j - i), false});
    i = j;
  }
}

}  // namespace

std::string_view trim(std::string_view text) {
  // Most texts start and end with a printable ASCII character.
  if (!text.empty()) {
    const auto a = static_cast<unsigned char>(text.front());
    const auto z = static_cast<unsigned char>(text.back());
    // Any other first or last byte, including part of a multi-byte character, needs the full
    // Unicode trim below.
    if (a > 0x20 && a < 0x7F && z > 0x20 && z < 0x7F) return text;
  }
  return core::text::trim(text);
}

namespace lexer {

bool next_line(std::string_view text, std::size_t& pos, std::uint64_t& line_no, LexLine& out) {
  // Text ending in a line feed yields no extra empty line: after "END\n" the position equals the
  // size and reading stops.
  if (pos >= text.size()) return false;
  const std::size_t lf = text.find('\n', pos);
  std::string_view line;
  if (lf == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
  } else {
    line = text.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
  }
  out.text = line;
  out.line = ++line_no;
  // Clearing here keeps the rule that blank and comment lines carry no tokens, although the caller
  // passes the same LexLine again and again.
  out.tokens.clear();
  const auto lead = line.empty() ? 0 : static_cast<unsigned char>(line.front());
  const std::string_view body = lead > 0x20 && lead < 0x7F ? line : core::text::trim_start(line);
  if (body.empty()) {
    out.kind = LineKind::blank;
    return true;
  }
  if (body[0] == '/' || body[0] == '!' || body[0] == '#') {
    out.kind = LineKind::comment;
    return true;
  }
  tokenize(line, out.tokens);
  if (out.tokens.empty()) {
    // Only possible for text that is not valid UTF-8 after all.
    out.kind = LineKind::blank;
    return true;
  }
  const LexToken& first = out.tokens.front();
  // COM must be the whole first token and bare, so COMX or a quoted 'COM' still makes a statement.
  if (!first.quoted && core::text::ascii_ieq(first.text, "COM")) {
    out.tokens.clear();
    out.kind = LineKind::comment;
    return true;
  }
  out.kind = LineKind::statement;
  return true;
}

std::vector<LexLine> lex_lines(std::string_view text) {
  std::vector<LexLine> lines;
  std::size_t pos = 0;
  std::uint64_t line_no = 0;
  // This one object is refilled on each pass, so push_back has to store a copy, token list
  // included.
  LexLine line;
  while (next_line(text, pos, line_no, line)) lines.push_back(line);
  return lines;
}

}  // namespace lexer

void upper_tokens_into(const std::vector<LexToken>& tokens, UpperBuffer& out) {
  std::size_t total = 0;
  for (const LexToken& t : tokens) total += t.text.size();
  // The buffer gets its full size before any view is taken, since growing it later could move the
  // characters and leave earlier views dangling. For the same reason, views from one call must not
  // be used after the next call with the same buffer.
  out.chars.resize(total);
  out.views.resize(tokens.size());
  char* base = out.chars.data();
  std::size_t at = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view t = tokens[i].text;
    for (std::size_t k = 0; k < t.size(); ++k) base[at + k] = core::text::ascii_upper(t[k]);
    out.views[i] = std::string_view(base + at, t.size());
    at += t.size();
  }
}

std::vector<std::string> upper_tokens(const std::vector<LexToken>& tokens) {
  UpperBuffer buffer;
  upper_tokens_into(tokens, buffer);
  // The views die with the local buffer, so the result holds strings of its own.
  return {buffer.views.begin(), buffer.views.end()};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v at 1844674407370955161 a digit 5 still fits
    // and gives 2^64-1, while a digit 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<double> parse_finite(std::string_view text) {
  return core::text::parse_decimal(text, core::text::DecimalGrammar::Std,
                                   {.trim = false, .words = false, .finite_only = true});
}

std::optional<std::uint64_t> parse_bus(const UpperTokens& upper, std::size_t& p) {
  if (p < upper.size() && upper[p] == "BUS") ++p;
  if (p >= upper.size()) return std::nullopt;
  auto v = parse_unsigned(upper[p]);
  if (v) ++p;
  return v;
}

// Both lists must come from the same line, index for index: the keyword is matched in the capital
// copy, the identifier is taken from the original token so that its case survives.
std::optional<std::string> parse_circuit(const UpperTokens& upper,
                                         const std::vector<LexToken>& tokens, std::size_t& p) {
  const std::size_t n = upper.size();
  if (p == n) return std::string("1");
  if (p > n) return std::nullopt;
  const std::string_view k = upper[p];
  if (k != "CKT" && k != "CIRCUIT" && k != "CIRCUT" && k != "CIRCUITS") return std::nullopt;
  if (p + 1 >= n) return std::nullopt;
  std::string_view c = trim(tokens[p + 1].text);
  p += 2;
  // The identifier must end the statement; anything after it rejects the whole clause, with the
  // position already moved.
  if (p != n) return std::nullopt;
  if (c.empty()) return std::string("1");
  return std::string(c);
}

void push_note(std::vector<core::diagnostic::Diagnostic>& notes,
               const core::diagnostic::DiagnosticInfo& entry,
               const core::diagnostic::DiagnosticInfo& truncated, std::string message) {
  if (notes.size() < READER_NOTE_BUDGET) {
    notes.push_back(diag::diagnostic_from_entry(entry, std::move(message)));
  } else if (notes.size() == READER_NOTE_BUDGET) {
    notes.push_back(diag::diagnostic_from_entry(truncated, "further reader notes suppressed"));
  }
}

bool holds_both_quotes(std::string_view value) {
  return value.find('\'') != std::string_view::npos && value.find('"') != std::string_view::npos;
}

void append_quote(std::string& out, std::string_view value) {
  const bool apostrophe = value.find('\'') != std::string_view::npos;
  const bool dquote = value.find('"') != std::string_view::npos;
  // For example, A'B is written "A'B", while A"B and plain AB go between apostrophes.
  const char q = apostrophe && !dquote ? '"' : '\'';
  out += q;
  out += value;
  out += q;
}

void keep_mark_off_file_start(std::string& out) {
  // Looks at the first bytes of the finished text, so it belongs after everything else has been
  // appended.
  if (out.starts_with("\xEF\xBB\xBF")) out.insert(out.begin(), '\n');
}

std::string quote(std::string_view value) {
  std::string out;
  append_quote(out, value);
  return out;
}

namespace {
bool needs_quotes(std::string_view value) {
  // A bare empty value would vanish from the line, and a leading slash would be read as a comment.
  if (value.empty() || value[0] == '/') return true;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\'' || c == '"') return true;
    if (white_space_at(value, i) != 0) return true;
  }
  return false;
}
}  // namespace

void append_quote_if_needed(std::string& out, std::string_view value) {
  if (needs_quotes(value)) {
    append_quote(out, value);
  } else {
    out += value;
  }
}

std::string quote_if_needed(std::string_view value) {
  std::string out;
  append_quote_if_needed(out, value);
  return out;
}

void append_float_text(std::string& out, double value) {
  core::num::append_plain(out, value, {.point = true});
}

std::string float_text(double value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

void append_amount(std::string& out, double value) {
  core::num::append_plain(out, value);
}

void append_bus6(std::string& out, std::uint64_t bus) {
  // The largest 64-bit number has 20 digits, so the buffer holds any bus number. Digits are filled
  // in from the back: 123 gets three leading blanks, 1234567 gets none, and 0 still prints one
  // digit.
  char buf[26];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + bus % 10);
    bus /= 10;
  } while (bus != 0);
  while (end - p < 6) *--p = ' ';
  out.append(p, static_cast<std::size_t>(end - p));
}

}  // namespace kelvane::tx::contingency
