// Values of OpenDSS properties: plain numbers, reverse-Polish expressions
// (ten registers, angles in degrees), '|' matrices, word lists and bus
// specifications.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/text/decimal.hpp"
#include "dist/format/dss/lex.hpp"

namespace kelvane::dist::format::dss {

struct NotNumber {
  std::string text;
};
struct BadExpression {
  std::string text;
  std::string word;
};
using DssNumberError = std::variant<NotNumber, BadExpression>;

template <class T>
using NumberResult = std::variant<T, DssNumberError>;

// "`<value>` is not a number" or "bad expression `<value>` at `<word>`".
std::string number_error_text(const DssNumberError& e);

NumberResult<double> eval_number(std::string_view value, bool quoted, const Variables* variables);

// A short plain decimal (core::text::parse_short_plain_decimal, read in
// place), which most values are; none for any other text, which may still
// be a number.
[[gnu::always_inline]] inline std::optional<double> short_decimal(std::string_view s) {
  return core::text::parse_short_plain_decimal(s);
}

// The number of a text that is no short decimal, by the full conversion.
std::optional<double> general_number(std::string_view s);
// The number of a nonempty plain word, none when it is no number.
[[gnu::always_inline]] inline std::optional<double> plain_number(std::string_view s) {
  if (auto d = short_decimal(s)) return d;
  return general_number(s);
}
// The number an unquoted value gives `eval_number` (empty is 0), none when
// it gives an error.
[[gnu::always_inline]] inline std::optional<double> eval_unquoted(std::string_view value) {
  if (value.empty()) return 0.0;
  return plain_number(value);
}
NumberResult<std::vector<double>> parse_number_list(std::string_view value, bool quoted,
                                                    const Variables* variables);
NumberResult<std::vector<std::vector<double>>> parse_matrix(std::string_view value,
                                                            const Variables* variables);
std::vector<std::string> split_words(std::string_view value, const Variables* variables);
// The same two read by the lexer alone: the reference that lists of plain
// words, read straight from their words, match.
NumberResult<std::vector<double>> parse_number_list_lexed(std::string_view value,
                                                          const Variables* variables);
std::vector<std::string> split_words_lexed(std::string_view value, const Variables* variables);

struct BusSpec {
  std::string bus;
  std::vector<std::int32_t> nodes;
};
BusSpec parse_bus_spec(std::string_view text);
// The same with the bus name a view of `text`, for a caller that reads it
// while the text stays.
struct BusSpecView {
  std::string_view bus;
  std::vector<std::int32_t> nodes;
};
BusSpecView parse_bus_spec_view(std::string_view text);

// A BatchEdit name pattern: a regular expression of literal characters,
// `.`, escapes (`\d`, `\w`, `\s` and escaped characters), bracket sets,
// groups, alternatives, the quantifiers `*`, `+` and `?` and the anchors `^`
// and `$` of the whole pattern, found anywhere in a name, ASCII case
// ignored, as OpenDSS finds it. Matching is one pass over the name, in time
// the name's length times the pattern's, whatever the pattern.
class NamePattern {
 public:
  // None for a pattern of anything else (counted repeats, back references,
  // anchors inside it) or that does not read.
  static std::optional<NamePattern> compile(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  class Parser;
  // A state: one byte of `bytes` to `out`; or, with `split`, `out` and
  // `alt` without a byte; or the match, when `out` is kNone and not split.
  struct State {
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::bitset<256> bytes;
    bool split = false;
    std::uint32_t out = kNone;
    std::uint32_t alt = kNone;
  };
  void add_closure(std::uint32_t s, std::vector<char>& in, std::vector<std::uint32_t>& list) const;
  std::vector<State> states_;
  std::uint32_t start_ = 0;
  bool head_ = false;
  bool tail_ = false;
};

// "x12" gives (0, 1); anything but 'x' and two different digits 1-9, none.
std::optional<std::pair<int, int>> parse_reactance_key(std::string_view key);

}  // namespace kelvane::dist::format::dss
