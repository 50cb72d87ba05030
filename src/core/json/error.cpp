/*
 * Words the JSON layer's failures: a fixed phrase for each syntax kind, which Error::syntax copies
 * into an Error, and a display form that adds the position when there is one. It also gives a
 * namespace-scope ThreadStorage object a function that touches the thread-local error behind a
 * successful Status.
 */
#include "core/json/error.hpp"

#include <string>

#include "core/parallel/thread_storage.hpp"

namespace kelvane::core::json {
namespace {

// The empty failure a success answers is a thread-local with a destructor.
void reach_empty_failure() {
  Status s;
  // The default Status holds no failure, so error() goes to Result<void>::empty(). The first such
  // call on a thread constructs that thread's Error, which is destroyed when the thread ends.
  parallel::keep_reached(&s.error());
}
const parallel::ThreadStorage empty_failure_storage{reach_empty_failure};

}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view syntax_text(Syntax s) noexcept {
  switch (s) {
    case Syntax::EofValue:
      return "EOF while parsing a value";
    case Syntax::EofList:
      return "EOF while parsing a list";
    case Syntax::EofObject:
      return "EOF while parsing an object";
    case Syntax::EofString:
      return "EOF while parsing a string";
    case Syntax::ExpectedValue:
      return "expected value";
    case Syntax::ExpectedIdent:
      return "expected ident";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedCommaOrBracket:
      return "expected `,` or `]`";
    case Syntax::ExpectedCommaOrBrace:
      return "expected `,` or `}`";
    case Syntax::ExpectedQuote:
      return "expected `\"`";
    case Syntax::KeyMustBeString:
      return "key must be a string";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::ControlCharInString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::InvalidCodePoint:
      return "invalid unicode code point";
    case Syntax::LoneLeadingSurrogate:
      return "lone leading surrogate in hex escape";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::RecursionLimit:
      return "recursion limit exceeded";
  }
  // Every enumerator returns above, so only a value cast from outside the enumeration gets here.
  return "invalid JSON";
}

std::string Error::display() const {
  if (pos_.line == 0) return text_;
  std::string out = text_;
  out += " at line ";
  out += std::to_string(pos_.line);
  out += " column ";
  out += std::to_string(pos_.column);
  return out;
}

}  // namespace kelvane::core::json
