#include "dist/format/dss/value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <numbers>

#include "core/text/decimal.hpp"

namespace kelvane::dist::format::dss {

namespace {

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

struct Stack {
  std::array<double, 10> r{};
  void push(double v) {
    for (std::size_t i = 9; i > 0; --i) r[i] = r[i - 1];
    r[0] = v;
  }
  void drop() {
    for (std::size_t i = 0; i < 9; ++i) r[i] = r[i + 1];
  }
};

}  // namespace

std::optional<double> general_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+') return std::nullopt;
  double d = 0;
  auto [p, ec] =
      std::from_chars(body.data(), body.data() + body.size(), d, std::chars_format::general);
  if (ec != std::errc() || p != body.data() + body.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::string number_error_text(const DssNumberError& e) {
  if (auto* n = std::get_if<NotNumber>(&e)) return "`" + n->text + "` is not a number";
  const auto& b = std::get<BadExpression>(e);
  return "bad expression `" + b.text + "` at `" + b.word + "`";
}

NumberResult<double> eval_number(std::string_view value, bool quoted, const Variables* variables) {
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
    if (text.empty()) return DssNumberError(BadExpression{std::string(value), {}});
    if (auto d = plain_number(text)) {
      st.push(*d);
      continue;
    }
    const std::string op = lower(text);
    double& x = st.r[0];
    const double y = st.r[1];
    if (op == "+" || op == "-" || op == "*" || op == "/" || op == "^" || op == "atan2") {
      double v = op == "+"   ? y + x
                 : op == "-" ? y - x
                 : op == "*" ? y * x
                 : op == "/" ? y / x
                 : op == "^" ? std::pow(y, x)
                             : std::atan2(y, x) / kDeg;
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
      auto n = eval_number(text, q, variables);
      if (auto* e = std::get_if<DssNumberError>(&n)) return std::move(*e);
      row.push_back(std::get<double>(n));
    }
    if (lx.separator == 1 && lx.separator_char == '|') {
      rows.push_back(std::move(row));
      row.clear();
      closed_any = true;
    }
  }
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
    if (p < end && kListClass[static_cast<unsigned char>(*p)] != 1) return false;
    if (p > b && !f(std::string_view(b, static_cast<std::size_t>(p - b)))) return false;
  }
  return true;
}

}  // namespace

NumberResult<std::vector<double>> parse_number_list_lexed(std::string_view value,
                                                          const Variables* variables) {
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
  while (at < p.size() && (p[at] != ']' || first)) {
    first = false;
    auto c = static_cast<unsigned char>(p[at++]);
    if (c == '\\' && at < p.size()) {
      set |= escaped(static_cast<unsigned char>(p[at++]));
      continue;
    }
    if (at + 1 < p.size() && p[at] == '-' && p[at + 1] != ']') {
      const auto last = static_cast<unsigned char>(p[at + 1]);
      at += 2;
      if (last < c) return std::nullopt;
      for (unsigned k = c; k <= last; ++k) add_folded(set, static_cast<unsigned char>(k));
      continue;
    }
    add_folded(set, c);
  }
  if (at == p.size()) return std::nullopt;
  ++at;
  if (negated) set = ~set;
  return set;
}

}  // namespace

std::optional<NamePattern> NamePattern::compile(std::string_view p) {
  NamePattern out;
  std::size_t at = 0;
  // The quantifier given the last atom, if any ('l' for a lazy one).
  char last = 0;
  if (at < p.size() && p[at] == '^') out.head_ = true, ++at;
  while (at < p.size()) {
    const auto c = static_cast<unsigned char>(p[at++]);
    if (c == '$' && at == p.size()) {
      out.tail_ = true;
      break;
    }
    if (c == '*' || c == '+' || c == '?') {
      if (out.atoms_.empty()) return std::nullopt;
      Atom& a = out.atoms_.back();
      // A '?' after a repeat only makes it lazy, which finds the same names.
      if (c == '?' && (last == '*' || last == '+')) {
        last = 'l';
        continue;
      }
      if (last != 0) return std::nullopt;
      a.repeats = c != '?';
      a.optional = c != '+';
      last = static_cast<char>(c);
      continue;
    }
    last = 0;
    Atom a;
    if (c == '.') {
      a.bytes.set();
      a.bytes.reset('\n');
    } else if (c == '\\') {
      if (at == p.size()) return std::nullopt;
      a.bytes = escaped(static_cast<unsigned char>(p[at++]));
    } else if (c == '[') {
      auto set = bracket_set(p, at);
      if (!set) return std::nullopt;
      a.bytes = *set;
    } else if (c == '(' || c == ')' || c == '|' || c == '{' || c == '}' || c == '^' ||
               c == '$') {
      return std::nullopt;
    } else {
      add_folded(a.bytes, c);
    }
    out.atoms_.push_back(a);
  }
  return out;
}

bool NamePattern::matches(std::string_view name) const {
  // The atoms reached after each byte: every place at once, so that the
  // work is the name's length times the pattern's.
  const std::size_t n = atoms_.size();
  std::vector<char> now(n + 1), next(n + 1);
  auto close = [&](std::vector<char>& s) {
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] && atoms_[i].optional) s[i + 1] = 1;
  };
  now[0] = 1;
  close(now);
  for (const char ch : name) {
    if (now[n] && !tail_) return true;
    const auto c = static_cast<unsigned char>(ch);
    std::fill(next.begin(), next.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!now[i] || !atoms_[i].bytes.test(c)) continue;
      next[i + 1] = 1;
      if (atoms_[i].repeats) next[i] = 1;
    }
    if (!head_) next[0] = 1;
    close(next);
    now.swap(next);
  }
  return now[n] != 0;
}

std::optional<std::pair<int, int>> parse_reactance_key(std::string_view key) {
  if (key.size() != 3 || (key[0] != 'x' && key[0] != 'X')) return std::nullopt;
  const int a = key[1] - '0', b = key[2] - '0';
  if (a < 1 || a > 9 || b < 1 || b > 9 || a == b) return std::nullopt;
  return std::pair{std::min(a, b) - 1, std::max(a, b) - 1};
}

}  // namespace kelvane::dist::format::dss
