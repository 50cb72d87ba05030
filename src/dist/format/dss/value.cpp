/*
 * Turns the texts of OpenDSS properties into numbers, matrices, lists and bus specifications, and
 * compiles and runs name patterns. Number and word lists first take a quick scan over plain words;
 * when that fails they start again on the lexer, where each cell becomes a number by the same
 * evaluator that reads single values. A number error is returned as a value and passes unchanged
 * from cell to matrix to list. A name pattern is parsed once into states linked by index, and each
 * match then only reads those states, with working sets of its own.
 */
#include "dist/format/dss/value.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/text/decimal.hpp"

namespace kelvane::dist::format::dss {

namespace {

// Radians in one degree: multiplied in before sin, cos and tan, divided out after asin, acos, atan
// and atan2.
constexpr double kDeg = 0.017453292519943295;

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Register 0 is the top. A push onto ten held values loses the deepest without an error, and
// registers not yet pushed read as 0.
struct Stack {
  std::array<double, 10> r{};
  void push(double v) {
    for (std::size_t i = 9; i > 0; --i) r[i] = r[i - 1];
    r[0] = v;
  }
  // Register 9 keeps its value as the others move up, so repeated drops copy the deepest value
  // upwards instead of bringing in zeros.
  void drop() {
    for (std::size_t i = 0; i < 9; ++i) r[i] = r[i + 1];
  }
};

}  // namespace

std::optional<double> general_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars would also read `inf` and `nan`; admitting only these characters keeps such words
  // out.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  std::string_view body = s;
  // from_chars takes no leading plus, so `+5` is read as `5`.
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double d = 0;
  auto [p, ec] =
      std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  // The whole text must be used up: `5e` stops after the 5 and is refused. A value out of the
  // range of double, such as `1e999`, is refused too, not clamped.
  if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string number_error_text(const DssNumberError& e) {
  if (auto* n = std::get_if<NotNumber>(&e)) return "`" + n->text + "` is not a number";
  // The variant has just two alternatives, so what is not NotNumber is BadExpression; with a third
  // added, this get could throw.
  const auto& b = std::get<BadExpression>(e);
  return "bad expression `" + b.text + "` at `" + b.word + "`";
}

NumberResult<double> eval_number(std::string_view value, bool quoted, const Variables* variables) {
  // Comes before the quoting test, so an empty value is 0 either way; unquoted text must be one
  // number, and only quoted text is run as an expression.
  if (value.empty()) return 0.0;
  if (!quoted) {
    if (auto d = plain_number(value)) return *d;
    return DssNumberError(NotNumber{std::string(value)});
  }
  Stack st;
  DssLexer lx = make_lexer(value, variables, false);
  while (auto w = next_word(lx)) {
    if (w->text.empty()) continue;
    auto [text, q] = substitute_variable(w->text, w->quoted, variables);
    (void)q;
    // A word that substitution leaves empty is an error with an empty `word`, unlike a word that
    // the lexer gives empty, which is skipped above.
    if (text.empty()) return DssNumberError(BadExpression{std::string(value), {}});
    // Numbers are tried before operators, so `-3` is pushed as a value and not taken for a
    // subtraction.
    if (auto d = plain_number(text)) {
      st.push(*d);
      continue;
    }
    const std::string op = lower(text);
    // `x` is register 0 itself, so one-operand functions write in place, while `y` is a copy of
    // register 1. `8 2 /` has x = 2 and y = 8 and gives 4; `3 -` finds y still 0 and gives -3.
    double& x = st.r[0];
    const double y = st.r[1];
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "^" || op == "atan2") {
      double v = op == "+"   ? y + x
                 : op == "-" ? y - x
                 : op == "*" ? y * x
                 : op == "/" ? y / x
                 : op == "^" ? std::pow(y, x)
                             : std::atan2(y, x) / kDeg;
      // `v` has to be computed first, since the drop overwrites the register `x` refers to. In `2
      // 3 4 + *` the registers go from 4, 3, 2 to 7, 2 and then to 14.
      st.drop();
      st.r[0] = v;
    } else if (op == "sqr") {
      x = x * x;
    } else if (op == "sqrt") {
      x = std::sqrt(x);
    } else if (op == "inv") {
      x = 1.0 / x;
    } else if (op == "exp") {
      x = std::exp(x);
    } else if (op == "ln") {
      x = std::log(x);
    } else if (op == "log10") {
      x = std::log10(x);
    } else if (op == "sin") {
      x = std::sin(x * kDeg);
    } else if (op == "cos") {
      x = std::cos(x * kDeg);
    } else if (op == "tan") {
      x = std::tan(x * kDeg);
    } else if (op == "asin") {
      x = std::asin(x) / kDeg;
    } else if (op == "acos") {
      x = std::acos(x) / kDeg;
    } else if (op == "atan") {
      x = std::atan(x) / kDeg;
    } else if (op == "pi") {
      st.push(std::numbers::pi);
    } else if (op == "swap") {
      std::swap(st.r[0], st.r[1]);
    } else if (op == "rollup") {
      st.push(st.r[0]);
    } else if (op == "rolldn") {
      st.drop();
    } else {
      return DssNumberError(BadExpression{std::string(value), text});
    }
  }
  // What lies below the top is ignored, so `1 2` gives 2, and a quoted value without words gives
  // 0.
  return st.r[0];
}

NumberResult<std::vector<std::vector<double>>> parse_matrix(std::string_view value,
                                                            const Variables* variables) {
  std::vector<std::vector<double>> rows;
  std::vector<double> row;
  bool closed_any = false;
  DssLexer lx = make_lexer(value, variables, true);
  while (auto w = next_word(lx)) {
    if (!w->text.empty()) {
      auto [text, q] = substitute_variable(w->text, w->quoted, variables);
      // A quoted cell is evaluated as an expression and a bare one must be a number. A cell that
      // substitution leaves empty counts as 0 here.
      auto n = eval_number(text, q, variables);
      if (auto* e = std::get_if<DssNumberError>(&n)) return std::move(*e);
      row.push_back(std::get<double>(n));
    }
    // Tested even when the word is empty, because the bar that ends a row may follow an empty
    // word.
    if (lx.separator == 1 && lx.separator_char == '|') {
      rows.push_back(std::move(row));
      // A moved-from vector has no specified content; clearing it makes the next row start empty.
      row.clear();
      closed_any = true;
    }
  }
  // `1 2 | 3 4` ends with 3 and 4 still open, added here. A closing bar adds no extra row, and a
  // value with no cells gives one empty row.
  if (!row.empty() || !closed_any) rows.push_back(std::move(row));
  return rows;
}

namespace {

// Byte classes of plain lists, from those of plain text: 0 a byte no word
// of a plain list holds (one only the lexer reads, or a comment), 1 a
// blank, 2 a byte of a plain word, 3 the same that may also be part of a
// plain number.
constexpr auto kListClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) t[c] = kPlainClass[c] == 1 ? 1 : kPlainClass[c] == 0 ? 2 : 0;
  for (unsigned char c : {'+', '-', '.', 'e', 'E'}) t[c] = 3;
  for (unsigned char c = '0'; c <= '9'; ++c) t[c] = 3;
  return t;
}();

// Calls f(word) for each word of a text of plain words between blanks,
// which the lexer reads as those words, unquoted and unsubstituted; false
// when the text holds a byte below `least` (then it takes the lexer, and f
// may have seen some words already).
template <class F>
bool plain_list_words(std::string_view text, std::uint8_t least, F&& f) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    while (p < end && kListClass[static_cast<unsigned char>(*p)] == 1) ++p;
    const char* b = p;
    while (p < end && kListClass[static_cast<unsigned char>(*p)] >= least) ++p;
    // The word ended at a byte below `least`. With `least` 3, `12k` stops at the k and is handed
    // to the lexer; a blank there just ends the word.
    if (p < end && kListClass[static_cast<unsigned char>(*p)] != 1) return false;
    // Trailing blanks leave `p` equal to `b`, so no empty word is passed on. A false from `f` also
    // ends the scan.
    if (p > b && !f(std::string_view(b, static_cast<std::size_t>(p - b)))) return false;
  }
  return true;
}

}  // namespace

NumberResult<std::vector<double>> parse_number_list_lexed(std::string_view value,
                                                          const Variables* variables) {
  // Row limits are lost: `1 2 | 3 4` gives the four numbers in one list.
  auto m = parse_matrix(value, variables);
  if (auto* e = std::get_if<DssNumberError>(&m)) return std::move(*e);
  std::vector<double> out;
  for (auto& r : std::get<0>(m)) out.insert(out.end(), r.begin(), r.end());
  return out;
}

NumberResult<std::vector<double>> parse_number_list(std::string_view value, bool quoted,
                                                    const Variables* variables) {
  (void)quoted;
  // Plain numbers between blanks (most lists) are read from their words;
  // a word that is no plain number leaves its message to the lexer road.
  std::vector<double> out;
  // On failure `out` may already hold some numbers; it is discarded and the lexer reads the value
  // from its start, so nothing is counted twice.
  if (plain_list_words(value, 3, [&](std::string_view w) {
        const auto d = plain_number(w);
        if (d) out.push_back(*d);
        return d.has_value();
      }))
    return out;
  return parse_number_list_lexed(value, variables);
}

std::vector<std::string> split_words_lexed(std::string_view value, const Variables* variables) {
  std::vector<std::string> out;
  DssLexer lx = make_lexer(value, variables, false);
  while (auto w = next_word(lx)) {
    // Only words empty before substitution are skipped; one that becomes empty through it still
    // takes a place in the list.
    if (w->text.empty()) continue;
    out.push_back(substitute_variable(w->text, w->quoted, variables).first);
  }
  return out;
}

std::vector<std::string> split_words(std::string_view value, const Variables* variables) {
  std::vector<std::string> out;
  if (plain_list_words(value, 2, [&](std::string_view w) {
        out.emplace_back(w);
        return true;
      }))
    return out;
  return split_words_lexed(value, variables);
}

BusSpec parse_bus_spec(std::string_view text) {
  BusSpecView v = parse_bus_spec_view(text);
  return BusSpec{std::string(v.bus), std::move(v.nodes)};
}

// `b1.1.2` gives bus `b1` with nodes 1 and 2; without a dot the node list stays empty. A node that
// is empty or no integer becomes -1 and keeps its position: `b1.1..3` gives 1, -1, 3.
BusSpecView parse_bus_spec_view(std::string_view text) {
  text = trim(text);
  BusSpecView spec;
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) {
    spec.bus = text;
    return spec;
  }
  spec.bus = trim(text.substr(0, dot));
  std::string_view rest = text.substr(dot + 1);
  while (true) {
    const std::size_t d = rest.find('.');
    std::string_view piece = trim(rest.substr(0, d));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int32_t v = -1;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // from_chars stores 2 for `2x` before stopping at the x, so a partial read must be set back to
    // -1.
    if (piece.empty() || ec != std::errc() || p != piece.data() + piece.size() ||
        (piece.size() > 1 && piece[0] == '-' && piece[1] == '-'))
      v = -1;
    spec.nodes.push_back(v);
    if (d == std::string_view::npos) break;
    rest = rest.substr(d + 1);
  }
  return spec;
}

namespace {

// Case is folded in the pattern's sets alone; the matcher then tests the name's bytes as they are.
void add_folded(std::bitset<256>& set, unsigned char c) {
  set.set(c);
  if (c >= 'a' && c <= 'z') set.set(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') set.set(c - 'A' + 'a');
}

// The bytes of an escape's letter: a class, or the character itself.
std::bitset<256> escaped(unsigned char c) {
  std::bitset<256> set;
  auto range = [&](int a, int b) {
    for (int k = a; k <= b; ++k) set.set(static_cast<std::size_t>(k));
  };
  switch (c) {
    case 'd': range('0', '9'); break;
    case 'w': range('0', '9'), range('a', 'z'), range('A', 'Z'), set.set('_'); break;
    case 's': for (char s : {' ', '\t', '\n', '\r', '\f', '\v'}) set.set(static_cast<unsigned char>(s)); break;
    // The complement runs over all 256 byte values, so `\D` also takes bytes outside ASCII.
    case 'D': case 'W': case 'S': return ~escaped(static_cast<unsigned char>(c - 'A' + 'a'));
    default: add_folded(set, c);
  }
  return set;
}

// A bracket set from just after its '[' to its ']', which `at` is left
// past; none when it does not close.
std::optional<std::bitset<256>> bracket_set(std::string_view p, std::size_t& at) {
  std::bitset<256> set;
  const bool negated = at < p.size() && p[at] == '^';
  if (negated) ++at;
  bool first = true;
  // A `]` in first place is a member, not the end: `[]a]` holds `]` and `a`.
  while (at < p.size() && (p[at] != ']' || first)) {
    first = false;
    auto c = static_cast<unsigned char>(p[at++]);
    if (c == '\\' && at < p.size()) {
      set |= escaped(static_cast<unsigned char>(p[at++]));
      continue;
    }
    // A `-` just before the closing `]` is no range, so `[a-]` holds `a` and `-`.
    if (at + 1 < p.size() && p[at] == '-' && p[at + 1] != ']') {
      const auto last = static_cast<unsigned char>(p[at + 1]);
      at += 2;
      if (last < c) return std::nullopt;
      // The counter is wider than a byte, since a byte counter would wrap and never pass a `last`
      // of 255.
      for (unsigned k = c; k <= last; ++k) add_folded(set, static_cast<unsigned char>(k));
      continue;
    }
    add_folded(set, c);
  }
  if (at == p.size()) return std::nullopt;
  ++at;
  // Complemented after folding, so `[^a]` excludes both `a` and `A`.
  if (negated) set = ~set;
  return set;
}

}  // namespace

// A recursive descent over the pattern that builds its states: each piece
// is a fragment, its first state and the exits still to be joined to what
// follows it.
class NamePattern::Parser {
 public:
  Parser(std::string_view p, std::vector<State>& states) : p_(p), states_(states) {}

  // An unjoined link, `alt` or else `out`, of a state. It is held by index because adding states
  // may reallocate the vector.
  struct Exit {
    std::uint32_t state;
    bool alt;
  };
  struct Fragment {
    std::uint32_t start;
    std::vector<Exit> exits;
  };

  // Alternatives, up to the end or a ')'.
  std::optional<Fragment> alternatives() {
    auto f = sequence();
    while (f && at_ < p_.size() && p_[at_] == '|') {
      ++at_;
      auto g = sequence();
      if (!g) return std::nullopt;
      // For `ab|c` the states are a = 0, b = 1, c = 2 and this split = 3, leading to 0 and 2; the
      // exits of b and c both stay open for what follows.
      const std::uint32_t s = add_split(f->start, g->start);
      f->start = s;
      f->exits.insert(f->exits.end(), g->exits.begin(), g->exits.end());
    }
    return f;
  }
  bool done() const { return at_ == p_.size(); }

  void join(const std::vector<Exit>& exits, std::uint32_t to) {
    for (const Exit& e : exits) (e.alt ? states_[e.state].alt : states_[e.state].out) = to;
  }
  std::uint32_t add_state(State s) {
    states_.push_back(s);
    return static_cast<std::uint32_t>(states_.size() - 1);
  }

 private:
  std::uint32_t add_split(std::uint32_t a, std::uint32_t b) {
    State s;
    s.split = true;
    s.out = a;
    s.alt = b;
    return add_state(s);
  }

  // Pieces in a row; an empty one (as in "a|") is a split of no choice.
  std::optional<Fragment> sequence() {
    std::optional<Fragment> f;
    while (at_ < p_.size() && p_[at_] != '|' && p_[at_] != ')') {
      auto g = piece();
      if (!g) return std::nullopt;
      if (!f) {
        f = std::move(g);
        continue;
      }
      join(f->exits, g->start);
      f->exits = std::move(g->exits);
    }
    if (f) return f;
    // Gives an empty alternative a start state to link to; both its arms are later joined to the
    // same place.
    const std::uint32_t s = add_split(State::kNone, State::kNone);
    return Fragment{s, {{s, false}, {s, true}}};
  }

  // An atom and its quantifier (a '?' after a repeat only makes it lazy,
  // which finds the same names).
  std::optional<Fragment> piece() {
    auto f = atom();
    if (!f || at_ == p_.size()) return f;
    const char q = p_[at_];
    if (q != '*' && q != '+' && q != '?') return q == '{' ? std::nullopt : f;
    ++at_;
    if (at_ < p_.size() && p_[at_] == '?') ++at_;
    if (at_ < p_.size() && (p_[at_] == '*' || p_[at_] == '+' || p_[at_] == '?' || p_[at_] == '{'))
      return std::nullopt;
    // All three quantifiers use one split, entering the atom by `out` and leaving by `alt`. For
    // `*` and `+` the atom's exits return to it; `*` starts at the split and may skip the atom,
    // while `+` starts at the atom and needs it once.
    const std::uint32_t s = add_split(f->start, State::kNone);
    if (q == '?') {
      f->exits.push_back({s, true});
      return Fragment{s, std::move(f->exits)};
    }
    join(f->exits, s);
    return Fragment{q == '*' ? s : f->start, {{s, true}}};
  }

  std::optional<Fragment> atom() {
    const auto c = static_cast<unsigned char>(p_[at_++]);
    if (c == '(') {
      // Groups nest a few deep; deeper is no pattern read here.
      if (++depth_ > 64) return std::nullopt;
      if (at_ + 1 < p_.size() && p_[at_] == '?' && p_[at_ + 1] == ':') at_ += 2;
      auto f = alternatives();
      if (!f || at_ == p_.size() || p_[at_] != ')') return std::nullopt;
      ++at_;
      // The count is of open groups, so groups side by side do not add up to the limit.
      --depth_;
      return f;
    }
    State s;
    if (c == '.') {
      s.bytes.set();
      s.bytes.reset('\n');
    } else if (c == '\\') {
      // A digit after it refers back to a group, which is not matched here.
      if (at_ == p_.size() || (p_[at_] >= '0' && p_[at_] <= '9')) return std::nullopt;
      s.bytes = escaped(static_cast<unsigned char>(p_[at_++]));
    } else if (c == '[') {
      auto set = bracket_set(p_, at_);
      if (!set) return std::nullopt;
      s.bytes = *set;
    } else if (c == '*' || c == '+' || c == '?' || c == '{' || c == '}' || c == '^' || c == '$' ||
               c == ')') {
      return std::nullopt;
    } else {
      add_folded(s.bytes, c);
    }
    const std::uint32_t i = add_state(s);
    return Fragment{i, {{i, false}}};
  }

  std::string_view p_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::vector<State>& states_;
};

std::optional<NamePattern> NamePattern::compile(std::string_view p) {
  // A name pattern is a few bytes; a longer text is no pattern read here.
  if (p.size() > 4096) return std::nullopt;
  NamePattern out;
  if (!p.empty() && p.front() == '^') out.head_ = true, p.remove_prefix(1);
  // A pattern ending in `\$` keeps its dollar as a literal character.
  if (!p.empty() && p.back() == '$' && (p.size() < 2 || p[p.size() - 2] != '\\'))
    out.tail_ = true, p.remove_suffix(1);
  Parser parser(p, out.states_);
  auto f = parser.alternatives();
  // Parsing also stops at a `)` that no group opened; the text left over makes the pattern
  // unreadable.
  if (!f || !parser.done()) return std::nullopt;
  // Added after parsing, when the remaining exits are known, and left at its defaults, which mark
  // the match.
  const std::uint32_t match = parser.add_state(State{});
  parser.join(f->exits, match);
  out.start_ = f->start;
  return out;
}

void NamePattern::add_closure(std::uint32_t s, std::vector<char>& in,
                              std::vector<std::uint32_t>& list) const {
  // The splits reached without a byte, by a stack of their own.
  std::vector<std::uint32_t> todo{s};
  while (!todo.empty()) {
    const std::uint32_t k = todo.back();
    todo.pop_back();
    // The mark keeps a state from being listed twice and ends loops of splits, which a repeated
    // empty alternative such as `(a|)*` creates. The caller must have cleared `in` for this step.
    if (k == State::kNone || in[k]) continue;
    in[k] = 1;
    const State& st = states_[k];
    if (st.split) {
      todo.push_back(st.alt);
      todo.push_back(st.out);
      continue;
    }
    list.push_back(k);
  }
}

bool NamePattern::matches(std::string_view name) const {
  // The states reached after each byte: every place at once.
  const std::size_t n = states_.size();
  std::vector<char> in(n, 0);
  std::vector<std::uint32_t> now, next;
  auto is_match = [&](std::uint32_t k) {
    // The match state has no bytes, so it never survives a further byte: with `tail_` set, only a
    // match at the name's last byte counts.
    return !states_[k].split && states_[k].out == State::kNone && states_[k].bytes.none();
  };
  auto matched = [&](const std::vector<std::uint32_t>& l) {
    return std::any_of(l.begin(), l.end(), is_match);
  };
  add_closure(start_, in, now);
  for (const char ch : name) {
    if (!tail_ && matched(now)) return true;
    const auto c = static_cast<unsigned char>(ch);
    // Marks hold for one byte only; left standing, they would keep states reached earlier out of
    // the next set.
    std::fill(in.begin(), in.end(), 0);
    next.clear();
    for (std::uint32_t k : now)
      if (states_[k].bytes.test(c)) add_closure(states_[k].out, in, next);
    // Without `^` a new attempt starts after each byte: for `b` on `ab`, the start is entered
    // again after the a, and the b then matches.
    if (!head_) add_closure(start_, in, next);
    now.swap(next);
  }
  // Also decides an empty name, for which only the states reached from the start without a byte
  // count, so `a*` matches it.
  return matched(now);
}

std::optional<std::pair<int, int>> parse_reactance_key(std::string_view key) {
  if (key.size() != 3 || (key[0] != 'x' && key[0] != 'X')) return std::nullopt;
  const int a = key[1] - '0', b = key[2] - '0';
  if (a < 1 || a > 9 || b < 1 || b > 9 || a == b) return std::nullopt;
  // Ordered and counted from zero, so `x31` and `x13` both give (0, 2).
  return std::pair{std::min(a, b) - 1, std::max(a, b) - 1};
}

}  // namespace kelvane::dist::format::dss
