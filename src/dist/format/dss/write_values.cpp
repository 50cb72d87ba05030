// Value operations of the OpenDSS writer: numbers, tokens, extras readers,
// permutations and the delta-branch test.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "dist/emit/text_words.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

// "00" to "99": digits written two at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> a{};
  for (int i = 0; i < 100; ++i) {
    a[2 * i] = static_cast<char>('0' + i / 10);
    a[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return a;
}();

// Writes the `k` last digits of `u` (with leading zeros) to end before
// `p`, two at a time; the new start. `u` keeps the digits above them.
[[gnu::always_inline]] inline char* put_digits_back(char* p, std::uint64_t& u, std::size_t k) {
  for (; k >= 2; k -= 2, u /= 100) {
    p -= 2;
    std::memcpy(p, &kDigitPairs[2 * (u % 100)], 2);
  }
  if (k) {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  }
  return p;
}

// The shortest fixed text of a value of at most fifteen significant digits
// and nine decimals, the usual case, without the general conversion: the
// fewest decimals k for which some whole r gives r / 10^k == |v|. The
// division is correctly rounded as reading the text is, so that is the
// text reading back to v; below 10^15 no two texts of k decimals read back
// to the same float, so it is the one the general conversion gives. Written
// at `out`; null, and nothing written, otherwise.
char* put_short_decimal(char* out, double v) {
  const double a = std::fabs(v);
  if (!(a < 1e15)) return nullptr;
  for (std::size_t k = 0; k < std::size(kPow10); ++k) {
    const double scaled = a * kPow10[k];
    if (!(scaled < 1e15)) return nullptr;
    const auto r = static_cast<std::int64_t>(scaled + 0.5);
    // A text of k decimals reading back to v lies within a few units in the
    // last place of the product, so only the nearest whole number can be
    // its digits; most values are ruled out here, without a division.
    if (std::fabs(scaled - static_cast<double>(r)) > scaled * 1e-15) continue;
    if (r <= 0 || static_cast<double>(r) / kPow10[k] != a) continue;
    // Written backwards to buf + 40, at most 18 bytes; copied out as a
    // fixed 24 (the caller's room holds them), kept up to the text's end.
    char buf[64];
    char* e = buf + 40;
    char* p = e;
    auto u = static_cast<std::uint64_t>(r);
    if (k) {
      p = put_digits_back(p, u, k);
      *--p = '.';
    }
    // The whole part, at least one digit.
    while (u >= 100) p = put_digits_back(p, u, 2);
    p = put_digits_back(p, u, u >= 10 ? 2 : 1);
    if (v < 0) *--p = '-';
    std::memcpy(out, p, 24);
    return out + (e - p);
  }
  return nullptr;
}

// The texts of recent values by bit pattern, four ways a set: a network
// repeats values many times (a load's kV and power, a line code's entries,
// ratings, a hundred line lengths), and four ways keep the few values that
// meet in one set from evicting each other in turn. A new text takes the
// set's ways in turn. Zero, written without a lookup, marks a free way;
// texts longer than a way are not kept. Zero-initialised as it is, the
// table needs no construction on a thread's first use.
struct NumberTexts {
  static constexpr std::size_t kSets = 128, kWays = 4;
  static constexpr std::size_t kText = 24;
  struct Set {
    std::uint64_t bits[kWays];
    std::uint8_t size[kWays];
    std::uint8_t next;
    char text[kWays][kText];
  };
  Set sets[kSets];
  static std::size_t set_of(std::uint64_t b) { return (b * core::table::kGolden) >> 57; }
};
thread_local NumberTexts number_texts;

// The text of a nonzero number the table does not hold (`bits` in
// `set`), kept there when it is short: written at `out` (room for
// kNumberRoom bytes); its end.
[[gnu::noinline]] char* put_uncached(char* out, double v, NumberTexts::Set& set,
                                     std::uint64_t bits) {
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return out + 3;
  }
  if (std::isinf(v)) {
    if (v > 0) {
      std::memcpy(out, "inf", 3);
      return out + 3;
    }
    std::memcpy(out, "-inf", 4);
    return out + 4;
  }
  char* p = put_short_decimal(out, v);
  // Fixed notation without a precision is the shortest fixed text that
  // reads back to the same float.
  if (!p) p = std::to_chars(out, out + kNumberRoom, v, std::chars_format::fixed).ptr;
  if (const auto n = static_cast<std::size_t>(p - out); n <= NumberTexts::kText) {
    const std::size_t way = set.next++ % NumberTexts::kWays;
    set.bits[way] = bits;
    // The whole way, of fixed size: the room given holds it.
    std::memcpy(set.text[way], out, NumberTexts::kText);
    set.size[way] = static_cast<std::uint8_t>(n);
  }
  return p;
}

// Writes the number's text at `out` (room for kNumberRoom bytes); its end.
// Mostly the table holds it: that path is a lookup and a copy. A NaN or an
// infinity is never kept, so the lookup misses it.
[[gnu::always_inline]] inline char* put_number(char* out, double v) {
  if (v == 0) {
    *out = '0';
    return out + 1;
  }
  const auto bits = std::bit_cast<std::uint64_t>(v);
  NumberTexts::Set& set = number_texts.sets[NumberTexts::set_of(bits)];
  for (std::size_t way = 0; way < NumberTexts::kWays; ++way)
    if (set.bits[way] == bits) {
      // The whole way: a copy of fixed size, within the room given.
      std::memcpy(out, set.text[way], NumberTexts::kText);
      return out + set.size[way];
    }
  return put_uncached(out, v, set, bits);
}

}  // namespace

void append_number(std::string& out, double v) {
  char buf[kNumberRoom];
  out.append(buf, put_number(buf, v));
}

void append_number(ScriptText& out, double v) {
  out.commit(put_number(out.room(kNumberRoom), v));
}

char* put_number_text(char* out, double v) {
  return put_number(out, v);
}

std::string format_number(double v) {
  std::string s;
  append_number(s, v);
  return s;
}

namespace {

// Per byte: 1 never representable, 2 '.', 3 '/', 0 otherwise.
constexpr auto kUnrepresentable = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {'\t', '\n', '\r', ' ', '!', '"', '\'', '(', ')', ',', '=', '[', ']', '{', '}'})
    t[c] = 1;
  t['.'] = 2;
  t['/'] = 3;
  return t;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = kOnes * 0x80;
[[gnu::always_inline]] inline std::uint64_t zero_byte(std::uint64_t v) {
  return (v - kOnes) & ~v & kHigh;
}
// Whether a word holds a byte below '0' (exact for the question whether
// it holds none).
[[gnu::always_inline]] inline std::uint64_t below_digits(std::uint64_t w) {
  return (w - kOnes * '0') & ~w & kHigh;
}

// Whether a word may hold a byte of the table's: one below '0' (where all
// but five of them lie), '=', '[', ']', '{' or '}'. Exact for the question
// whether it holds none.
[[gnu::always_inline]] inline bool may_hold_unrepresentable(std::uint64_t w) {
  const std::uint64_t folded = w | kOnes * 0x20;  // '[' and ']' as '{' and '}'
  return (below_digits(w) | zero_byte(w ^ kOnes * '=') | zero_byte(folded ^ kOnes * '{') |
          zero_byte(folded ^ kOnes * '}')) != 0;
}

// Whether a word may hold a byte that ends a bare token: one below '0'
// (blanks, line breaks, '!', ',', '/' and the quotes and '(' that may not
// lead), '=' or '|'. Exact for the question whether it holds none.
[[gnu::always_inline]] inline bool may_end_token(std::uint64_t w) {
  return (below_digits(w) | zero_byte(w ^ kOnes * '=') | zero_byte(w ^ kOnes * '|')) != 0;
}

// Whether some word of a text passes `may`: mostly there is nothing to
// find, so the text is passed over a word at a time (the last one
// overlapping; a short one as its bytes repeated), and only a text with a
// word that passes needs walking.
template <class May>
[[gnu::always_inline]] inline bool some_word(std::string_view text, May may) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      if (may(w)) return true;
    }
    std::memcpy(&w, p + n - 8, 8);
    return may(w);
  }
  if (n == 0) return false;
  const std::uint64_t head = emit::short_text_word(p, n);
  // Below four bytes the word holds three (all of the text's) and zeros:
  // the first byte fills the rest.
  return may(n >= 4 ? head
                    : head | static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) *
                                 0x0101010101000000ull);
}

}  // namespace

bool plainly_bare(std::string_view v) {
  if (v.empty()) return false;
  // Mostly no byte ends the token: then only '[' and '{' (past '0') may
  // not lead.
  if (!some_word(v, may_end_token)) return v[0] != '[' && v[0] != '{';
  switch (v[0]) {
    case '(':
    case '[':
    case '{':
    case '"':
    case '\'':
      return false;
    default:
      break;
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    switch (v[i]) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '!':
      case ',':
      case '=':
      case '|':
        return false;
      case '/':
        if (i + 1 < v.size() && v[i + 1] == '/') return false;
        break;
      default:
        break;
    }
  }
  return true;
}

std::pair<std::string, bool> quote_token(std::string_view value) {
  if (value.empty()) return {"()", true};
  if (plainly_bare(value)) return {std::string(value), true};
  DssLexer lx = make_lexer(value, nullptr, false);
  const bool leading_blank = lx.position != 0;
  auto w = next_word(lx);
  if (!leading_blank && w && !w->quoted && w->text == value && !next_word(lx) && lx.separator == 0)
    return {std::string(value), true};
  static constexpr std::pair<char, char> kPairs[] = {
      {'(', ')'}, {'[', ']'}, {'{', '}'}, {'"', '"'}, {'\'', '\''}};
  for (auto [open, close] : kPairs)
    if (value.find(close) == std::string_view::npos)
      return {std::string(1, open).append(value) + close, true};
  return {std::string(value), false};
}

bool is_unrepresentable(std::string_view text, bool bus_id) {
  if (!some_word(text, may_hold_unrepresentable)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (kUnrepresentable[static_cast<unsigned char>(text[i])]) {
      case 0:
        break;
      case 1:
        return true;
      case 2:
        if (bus_id) return true;
        break;
      default:
        if (i + 1 < text.size() && text[i + 1] == '/') return true;
        break;
    }
  }
  return false;
}

std::optional<double> read_float_text(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::string_view body = s.substr(i);
  const std::string l = lower(body);
  if (l == "inf" || l == "infinity")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (l == "nan") return std::numeric_limits<double>::quiet_NaN();
  std::size_t digits = 0, points = 0, j = 0;
  for (; j < body.size(); ++j) {
    if (body[j] >= '0' && body[j] <= '9')
      ++digits;
    else if (body[j] == '.')
      ++points;
    else
      break;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  if (j < body.size()) {
    if (body[j] != 'e' && body[j] != 'E') return std::nullopt;
    ++j;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    std::size_t exp = 0;
    for (; j < body.size() && body[j] >= '0' && body[j] <= '9'; ++j) ++exp;
    if (exp == 0 || j != body.size()) return std::nullopt;
  }
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ptr != body.data() + body.size() && r.ec != std::errc::result_out_of_range)
    return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range: overflow to infinity, underflow to zero.
    const auto e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -v : v;
}

std::optional<double> extra_finite_number(const Extras& extras, std::string_view key) {
  const core::json::Value* v = extras.find(key);
  if (!v) return std::nullopt;
  std::optional<double> d;
  if (v->is_number())
    d = v->number_f64();
  else if (v->is_string())
    d = read_float_text(v->as_string());
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

std::optional<std::pair<double, double>> extra_matrix_head(const Extras& extras,
                                                           std::string_view key) {
  const core::json::Value* v = extras.find(key);
  if (!v || !v->is_array() || v->as_array().empty()) return std::nullopt;
  const core::json::Value& row = v->as_array()[0];
  if (!row.is_array() || row.as_array().empty() || !row.as_array()[0].is_number())
    return std::nullopt;
  const auto& r = row.as_array();
  const double m01 = r.size() > 1 && r[1].is_number() ? r[1].number_f64() : 0.0;
  return std::pair{r[0].number_f64(), m01};
}

std::vector<std::size_t> return_last_permutation(std::size_t p, std::size_t n) {
  std::vector<std::size_t> out;
  out.reserve(n + 1);
  for (std::size_t i = 0; i < n; ++i)
    if (i != p) out.push_back(i);
  out.push_back(p);
  return out;
}

TerminalMap permute_terminals(const TerminalMap& labels, const std::vector<std::size_t>& perm) {
  TerminalMap out;
  out.reserve(perm.size());
  for (std::size_t k : perm) out.push_back(k < labels.size() ? labels[k] : std::string());
  return out;
}

Matrix permute_matrix(const Matrix& m, const std::vector<std::size_t>& perm) {
  const std::size_t n = perm.size();
  auto at = [&](std::size_t r, std::size_t c) -> const double* {
    return r < m.size() && c < m[r].size() ? &m[r][c] : nullptr;
  };
  Matrix out(n, std::vector<double>(n, 0.0));
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t j = 0; j < n; ++j) {
      if (const double* v = at(perm[k], perm[j]))
        out[k][j] = *v;
      else if (const double* w = at(perm[j], perm[k]))
        out[k][j] = *w;
    }
  return out;
}

void write_winding_values(std::string& main, std::vector<std::string>& windings,
                          std::string_view array_key, std::string_view single_key,
                          const std::vector<std::optional<double>>& values) {
  const bool all = std::all_of(values.begin(), values.end(), [](auto& v) { return v.has_value(); });
  if (all) {
    main += ' ';
    main += array_key;
    main += "=(";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) main += ", ";
      append_number(main, *values[i]);
    }
    main += ')';
    return;
  }
  for (std::size_t k = 0; k < values.size() && k < windings.size(); ++k) {
    if (!values[k]) continue;
    windings[k] += ' ';
    windings[k] += single_key;
    windings[k] += '=';
    append_number(windings[k], *values[k]);
  }
}

void strip_rating_extras(Extras& extras) {
  for (std::string_view k : {"kv", "kvar", "phases", "conn"}) extras.erase(k);
}

std::vector<std::pair<std::size_t, std::size_t>> winding_pairs(std::size_t n, std::uint64_t m) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n < 2) return out;
  if (m >= 3 && n > 2) {
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(i, (i + 1) % n);
    return out;
  }
  const std::size_t k = std::min<std::size_t>(n - 1, std::max<std::uint64_t>(m, 1));
  for (std::size_t i = 0; i < k; ++i) out.emplace_back(i, i + 1);
  return out;
}

std::size_t count_matching_terminals(const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                     std::size_t t) {
  std::size_t n = 0;
  for (auto [a, b] : pairs)
    if (a == t || b == t) ++n;
  return n;
}

bool is_delta_branch_form(const Matrix& b,
                          const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                          std::size_t n) {
  if (n < 2 || pairs.empty() || b.empty()) return false;
  auto at = [&](std::size_t r, std::size_t c) {
    return r < b.size() && c < b[r].size() ? b[r][c] : 0.0;
  };
  double big = 0;
  for (const auto& row : b)
    for (double v : row)
      if (!std::isnan(v)) big = std::max(big, std::fabs(v));
  if (big == 0) return false;
  const auto [p0, q0] = pairs[0];
  if (!(p0 < b.size() && q0 < b[p0].size())) return false;
  const double c = b[p0][q0];
  if (c == 0 || std::isnan(c)) return false;
  const double tol = std::max(std::max(big, std::fabs(c)) * 1e-9, 1e-12);
  auto near = [&](double v, double want) { return std::fabs(v - want) <= tol; };
  for (std::size_t r = 0; r < b.size(); ++r)
    for (std::size_t k = 0; k < b[r].size(); ++k)
      if ((r >= n || k >= n) && !near(b[r][k], 0.0)) return false;
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < n; ++k) {
      double want = 0;
      if (j == k) {
        want = -c * static_cast<double>(count_matching_terminals(pairs, j));
      } else {
        for (auto [a, d] : pairs)
          if ((a == j && d == k) || (a == k && d == j)) want = c;
      }
      if (!near(at(j, k), want)) return false;
    }
  return true;
}

}  // namespace kelvane::dist::format::dss
