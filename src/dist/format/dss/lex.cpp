/*
 * Splits OpenDSS text into words and key/value assignments, puts variable values in place of `@`
 * names, and resolves keywords to table positions. make_lexer sets up the state; next_word
 * advances it and records the separator it consumed, from which next_assignment tells a key from a
 * positional value. Words are views of the lexer's text, which must outlive them, while a
 * substituted value is owned by its assignment. Keyword lookup needs no lexer and can be used
 * alone.
 */
#include "dist/format/dss/lex.hpp"

#include <array>
#include <vector>

#include "core/table/flat_table.hpp"
#include "dist/emit/text_words.hpp"

namespace kelvane::dist::format::dss {

namespace {

char closer_of(char c) {
  switch (c) {
    case '(':
      return ')';
    case '"':
      return '"';
    case '\'':
      return '\'';
    case '[':
      return ']';
    case '{':
      return '}';
    default:
      return 0;
  }
}

void skip_blanks(DssLexer& lx) {
  while (lx.position < lx.text.size() &&
         (lx.text[lx.position] == ' ' || lx.text[lx.position] == '\t'))
    ++lx.position;
}

// The characters that may end an unquoted word: blanks, comment starts and
// separators.
constexpr auto kMayEndWord = [] {
  // Only a first filter: `/` and `|` are listed but end a word only under the further tests in
  // next_word.
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '!', '/', ',', '=', '|'}) t[c] = true;
  return t;
}();

bool is_sep(const DssLexer& lx, char c) {
  return c == ',' || c == '=' || (c == '|' && lx.pipe_separates);
}

}  // namespace

// Folds ASCII letters alone, so the result does not depend on the locale and other bytes pass
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

DssLexer make_lexer(std::string_view text, const Variables* variables, bool pipe_separates) {
  DssLexer lx;
  lx.text = text;
  lx.variables = variables;
  lx.pipe_separates = pipe_separates;
  // next_word expects to start on a non-blank and skips only the blanks after its word, so leading
  // ones must go here.
  skip_blanks(lx);
  return lx;
}

// Returns nothing only at the end of the text. A word can be empty: in `a=,b` the value of `a` is
// empty and the comma is consumed as its separator.
std::optional<DssWord> next_word(DssLexer& lx) {
  const std::string_view t = lx.text;
  if (lx.position >= t.size()) return std::nullopt;
  // Cleared for each word, while separator_char keeps its old value; it is meaningful only when
  // separator is 1.
  lx.separator = 0;
  DssWord w;
  bool after_blank = false;
  if (char close = closer_of(t[lx.position])) {
    const std::size_t start = lx.position + 1;
    // The first closer ends the word, so brackets do not nest: `(a (b) c)` gives `a (b`. Without a
    // closer the word takes the rest of the text.
    const std::size_t end = t.find(close, start);
    if (end == std::string_view::npos) {
      w.text = std::string_view(t.data() + start, t.size() - start);
      lx.position = t.size();
    } else {
      w.text = std::string_view(t.data() + start, end - start);
      lx.position = end + 1;
    }
    w.quoted = true;
    after_blank = true;
  } else {
    std::size_t p = lx.position;
    while (p < t.size()) {
      const char c = t[p];
      if (!kMayEndWord[static_cast<unsigned char>(c)]) {
        ++p;
        continue;
      }
      if (c == ' ' || c == '\t') {
        after_blank = true;
        break;
      }
      // A single slash stays part of the word, as in `a/b`; `!` or `//` discards everything after
      // it.
      if (c == '!' || (c == '/' && p + 1 < t.size() && t[p + 1] == '/')) {
        w.text = std::string_view(t.data() + lx.position, p - lx.position);
        lx.separator = 2;
        lx.position = t.size();
        return w;
      }
      if (is_sep(lx, c)) break;
      ++p;
    }
    w.text = std::string_view(t.data() + lx.position, p - lx.position);
    lx.position = p;
  }
  // Lets a separator stand apart from its word: `kv = 12.47` still reads as key `kv` with value
  // `12.47`.
  if (after_blank) skip_blanks(lx);
  if (lx.position < t.size()) {
    const char c = t[lx.position];
    if (c == '!' || (c == '/' && lx.position + 1 < t.size() && t[lx.position + 1] == '/')) {
      lx.position = t.size();
    } else if (is_sep(lx, c)) {
      ++lx.position;
      lx.separator = 1;
      lx.separator_char = c;
      skip_blanks(lx);
    }
  }
  return w;
}

std::optional<DssAssignment> next_assignment(DssLexer& lx) {
  auto w = next_word(lx);
  if (!w) return std::nullopt;
  DssAssignment a;
  // Tested before the value is read, since that next_word call overwrites the separator. Other
  // separators leave a positional value: `kw=100, 5` gives kw with 100, then 5 without a key.
  if (lx.separator == 1 && lx.separator_char == '=') {
    a.key = w->text;
    if (auto v = next_word(lx)) {
      a.value = v->text;
      a.quoted = v->quoted;
    }
  } else {
    a.value = w->text;
    a.quoted = w->quoted;
  }
  if (lx.variables && a.value.size() >= 2 && a.value[0] == '@') {
    auto [value, quoted] = substitute_variable(a.value, a.quoted, lx.variables);
    if (value != a.value || quoted != a.quoted) {
      // The string lives on the heap so that the view in `value` stays valid when the assignment
      // is moved.
      a.substituted = std::make_unique<std::string>(std::move(value));
      a.value = *a.substituted;
      a.quoted = quoted;
    }
  }
  return a;
}

// The name runs to the first `.` or `^` and the remainder is put back: with `@bus` set to `b7`,
// `@bus.1.2` becomes `b7.1.2`. Keys are looked up in lower case with their `@`; an unknown name
// comes back unchanged.
std::pair<std::string, bool> substitute_variable(std::string_view value, bool quoted,
                                                 const Variables* variables) {
  if (!variables || value.size() < 2 || value[0] != '@') return {std::string(value), quoted};
  const std::size_t cut = value.find_first_of(".^");
  const std::string_view name = value.substr(0, cut);
  const std::string_view rest =
      cut == std::string_view::npos ? std::string_view() : value.substr(cut);
  auto it = variables->find(lower(name));
  if (it == variables->end()) return {std::string(value), quoted};
  const std::string& v = it->second;
  // A braced value loses its braces and counts as quoted, as if the braces had been written in the
  // command.
  if (v.size() >= 2 && v.front() == '{' && v.back() == '}') {
    std::string out = v.substr(1, v.size() - 2);
    out += rest;
    return {std::move(out), true};
  }
  return {v + std::string(rest), quoted};
}

namespace {

// The bytes that end an "@" word inside a quoted value.
bool ends_word(char c) {
  switch (c) {
    case ' ': case '\t': case ',': case '=': case '|': case '(': case ')': case '[': case ']':
    case '{': case '}': case '"': case '\'': return true;
    default: return false;
  }
}

}  // namespace

// Handles several names inside one quoted value, which next_assignment looks up only as a whole:
// with `@a` 1 and `@b` 2, `[@a @b]` becomes `1 2`.
void substitute_words(DssAssignment& a, const Variables* variables) {
  if (!variables || variables->empty() || !a.quoted ||
      a.value.find('@') == std::string_view::npos)
    return;
  // What the words may add is held to the variable budget's size.
  constexpr std::size_t kMaxGrowth = std::size_t{1} << 20;
  const std::string_view v = a.value;
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < v.size();) {
    // An `@` in the middle of a word, as in `x@a`, is plain text.
    if (v[i] != '@' || (i > 0 && !ends_word(v[i - 1]))) {
      out += v[i++];
      continue;
    }
    std::size_t e = i + 1;
    while (e < v.size() && !ends_word(v[e])) ++e;
    const std::string_view word = v.substr(i, e - i);
    auto [text, quoted] = substitute_variable(word, true, variables);
    changed = changed || text != word;
    out += text;
    // Giving up here leaves the assignment as it was, with nothing half replaced.
    if (out.size() > v.size() + kMaxGrowth) return;
    i = e;
  }
  if (!changed) return;
  // `v` may view the string that this assignment frees, so `out` has to be complete first.
  a.substituted = std::make_unique<std::string>(std::move(out));
  a.value = *a.substituted;
}

namespace {

// Keywords by their text, ASCII case ignored (as OpenDSS reads them).
struct FoldedKeyword {
  using Key = std::string_view;
  // Must fold case just as equal does, or two spellings of one name could land in different slots.
  static std::uint64_t hash(std::string_view word) noexcept {
    return emit::text_hash(word, emit::fold_word);
  }
  static bool equal(std::string_view a, std::string_view b) noexcept { return same_folded(a, b); }
};

// The entries of one keyword table by their whole name, the first of equal
// names kept, so that a word written in full (the usual case) needs no
// scan of the table.
struct ExactKeywords {
  const std::string_view* names = nullptr;
  std::size_t size = 0;
  core::table::FlatMap<std::string_view, std::uint16_t, FoldedKeyword> positions;

  explicit ExactKeywords(std::span<const std::string_view> table)
      : names(table.data()), size(table.size()), positions(table.size()) {
    // Positions are held in 16 bits, which limits a table to 65536 entries.
    for (std::size_t i = 0; i < table.size(); ++i)
      positions.try_emplace(table[i], static_cast<std::uint16_t>(i));
  }

  // The position of the entry equal to the word (ASCII case ignored), or -1.
  std::ptrdiff_t find(std::string_view word) const {
    const std::uint16_t* at = positions.find(word);
    return at ? *at : -1;
  }
};

const ExactKeywords* exact_keywords(std::span<const std::string_view> names) {
  // Built once on the first call and not changed afterwards, so the pointers handed out and kept
  // in `last` stay valid.
  static const std::vector<ExactKeywords> all = [] {
    std::vector<ExactKeywords> v;
    v.emplace_back(command_table());
    for (const ClassTable& t : class_tables()) v.emplace_back(t.properties);
    return v;
  }();
  // Words come in runs against one table: the table found last is tried
  // first.
  thread_local const ExactKeywords* last = nullptr;
  if (last && last->names == names.data() && last->size == names.size()) return last;
  // Tables are compared by address and length, not content; other lists give null and are scanned
  // by matches_keyword.
  for (const ExactKeywords& x : all)
    if (x.names == names.data() && x.size == names.size()) return last = &x;
  return nullptr;
}

}  // namespace

// Both paths follow one rule: a full name wins wherever it stands, else the first entry that
// begins with the word.
std::optional<std::size_t> matches_keyword(std::string_view word,
                                           std::span<const std::string_view> names) {
  if (const ExactKeywords* exact = exact_keywords(names)) {
    if (const std::ptrdiff_t i = exact->find(word); i >= 0) return static_cast<std::size_t>(i);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (begins_with_folded(names[i], word)) return i;
    return std::nullopt;
  }
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!begins_with_folded(names[i], word)) continue;
    if (names[i].size() == word.size()) return i;
    // Only remembered, because a later entry may still equal the word in full.
    if (!first) first = i;
  }
  return first;
}

// Class names cannot be shortened: the equal-length test turns the prefix test into a whole-name
// one, so `line` does not find linecode.
const ClassTable* find_class_table(std::string_view class_name) {
  for (const ClassTable& t : class_tables())
    if (t.name.size() == class_name.size() && begins_with_folded(t.name, class_name)) return &t;
  return nullptr;
}

}  // namespace kelvane::dist::format::dss
