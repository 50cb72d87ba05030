// Failures of the JSON layer: one message and at most one position.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvane::core::json {

// A place in a text. Line 0 means "no position" (failures raised on value
// trees and writer failures carry none).
struct TextPos {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  friend bool operator==(const TextPos&, const TextPos&) = default;
};

// The reader's syntax vocabulary; syntax_text() gives the exact wording.
enum class Syntax : std::uint8_t {
  EofValue,
  EofList,
  EofObject,
  EofString,
  ExpectedValue,
  ExpectedIdent,
  ExpectedColon,
  ExpectedCommaOrBracket,
  ExpectedCommaOrBrace,
  ExpectedQuote,
  KeyMustBeString,
  TrailingComma,
  TrailingCharacters,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  ControlCharInString,
  InvalidCodePoint,
  LoneLeadingSurrogate,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

std::string_view syntax_text(Syntax s) noexcept;

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  Error(std::string text, TextPos pos) : text_(std::move(text)), pos_(pos) {}
  static Error syntax(Syntax s, TextPos pos) { return Error(std::string(syntax_text(s)), pos); }

  // The description, without position.
  const std::string& text() const noexcept { return text_; }
  bool has_position() const noexcept { return pos_.line != 0; }
  // Line 0 when the failure carries no position.
  TextPos position() const noexcept { return pos_; }
  // A failure keeps the first position it was given.
  void set_position_once(TextPos pos) noexcept {
    if (pos_.line == 0) pos_ = pos;
  }
  // "<text> at line L column C", or the text alone when there is no position.
  std::string display() const;

 private:
  std::string text_;
  TextPos pos_;
};

// A failure held apart: success carries one null pointer, so results of the
// reader's many small steps stay cheap to make, pass and drop.
class ErrorBox {
 public:
  ErrorBox() = default;  // no failure
  explicit ErrorBox(Error e) : p_(std::make_unique<Error>(std::move(e))) {}
  ErrorBox(const ErrorBox& o) : p_(o.p_ ? std::make_unique<Error>(*o.p_) : nullptr) {}
  ErrorBox& operator=(const ErrorBox& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<Error>(*o.p_) : nullptr;
    return *this;
  }
  ErrorBox(ErrorBox&&) noexcept = default;
  ErrorBox& operator=(ErrorBox&&) noexcept = default;
  bool empty() const noexcept { return !p_; }
  Error& get() noexcept { return *p_; }
  const Error& get() const noexcept { return *p_; }

 private:
  std::unique_ptr<Error> p_;
};

// A value of T or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error>) Result(U&& u)
      : v_(std::in_place_index<0>, std::forward<U>(u)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }
  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*std::get_if<0>(&v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  Error& error() & { return std::get_if<1>(&v_)->get(); }
  const Error& error() const& { return std::get_if<1>(&v_)->get(); }
  Error&& error() && { return std::move(std::get_if<1>(&v_)->get()); }

 private:
  std::variant<T, ErrorBox> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}
  bool ok() const noexcept { return err_.empty(); }
  explicit operator bool() const noexcept { return ok(); }
  // A success answers an empty failure.
  Error& error() & { return ok() ? empty() : err_.get(); }
  const Error& error() const& { return ok() ? empty() : err_.get(); }
  Error&& error() && { return std::move(ok() ? empty() : err_.get()); }

 private:
  static Error& empty() {
    static thread_local Error e;
    e = Error();
    return e;
  }
  ErrorBox err_;
};

using Status = Result<void>;

}  // namespace kelvane::core::json

// Propagates the failure of a Result-returning expression.
#define KELVANE_JSON_TRY(expr)                                                    \
  do {                                                                            \
    auto&& kelvane_json_try_r_ = (expr);                                          \
    if (!kelvane_json_try_r_.ok()) return std::move(kelvane_json_try_r_).error(); \
  } while (0)
