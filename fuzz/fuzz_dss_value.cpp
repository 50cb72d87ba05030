// Feeds arbitrary bytes to the OpenDSS value evaluator and the lexer: the
// first byte picks the variables in scope, the rest is one property value
// read as a number (plain and as an expression), a number list, a matrix,
// a word list, a bus specification and a line of assignments. Lists read
// straight from their plain words must read as the lexer reads them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/value.hpp"

namespace dss = kelvane::dist::format::dss;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const dss::Variables kNone;
  static const dss::Variables kSome{
      {"@a", "{1 2 +}"}, {"@b", "@a"}, {"@m", "(1 2 | 3 4)"}, {"@s", "sw"}, {"@", "x"}};
  const dss::Variables* vars = (data[0] & 1) ? &kSome : &kNone;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)dss::eval_number(text, false, vars);
  (void)dss::eval_number(text, true, vars);
  // Lists of plain words read straight from their words read as the lexer
  // alone reads them.
  const auto list = dss::parse_number_list(text, (data[0] & 2) != 0, vars);
  const auto lexed = dss::parse_number_list_lexed(text, vars);
  if (list.index() != lexed.index()) __builtin_trap();
  if (list.index() == 0) {
    const auto &x = std::get<0>(list), &y = std::get<0>(lexed);
    if (x.size() != y.size()) __builtin_trap();
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) __builtin_trap();
  } else if (dss::number_error_text(std::get<1>(list)) !=
             dss::number_error_text(std::get<1>(lexed))) {
    __builtin_trap();
  }
  (void)dss::parse_matrix(text, vars);
  if (dss::split_words(text, vars) != dss::split_words_lexed(text, vars)) __builtin_trap();
  (void)dss::parse_bus_spec(text);
  (void)dss::parse_reactance_key(text);
  (void)dss::substitute_variable(text, (data[0] & 2) != 0, vars);
  auto lx = dss::make_lexer(text, vars, (data[0] & 4) != 0);
  std::size_t guard = 0;
  while (auto a = dss::next_assignment(lx))
    if (++guard > text.size() + 2) __builtin_trap();  // the lexer must always advance
  return 0;
}
