// The failure value of every fallible operation.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace kelvane::core::source {
class Source;
}  // namespace kelvane::core::source

namespace kelvane::core::error {

using diagnostic::Diagnostic;
using diagnostic::DiagnosticInfo;
using diagnostic::ErrorCategory;
using diagnostic::Severity;
using diagnostic::SourceSpan;

// An underlying error of another kind that led to a failure (an operating
// system error, a JSON writer's error, a transmission error, a failure to
// reserve memory). It offers a text form and a debug form, and may name its
// own underlying error, so causes form a chain.
class Cause {
 public:
  virtual ~Cause() = default;
  virtual std::string text() const = 0;
  virtual std::string debug() const { return text(); }
  // The next cause of the chain, or nullptr.
  virtual const Cause* next() const { return nullptr; }
};

// An operating-system error with the operation it interrupted.
class IoCause final : public Cause {
 public:
  IoCause(std::error_code code, std::string context) : code_(code), context_(std::move(context)) {}
  std::string text() const override;
  std::string debug() const override;
  const std::error_code& code() const { return code_; }
  const std::string& context() const { return context_; }

 private:
  std::error_code code_;
  std::string context_;
};

// A failure to reserve memory for a stated number of bytes or elements.
class AllocationCause final : public Cause {
 public:
  explicit AllocationCause(std::string what) : what_(std::move(what)) {}
  std::string text() const override { return what_; }

 private:
  std::string what_;
};

// A cause of any type that offers a text form: a member `fmt_display()` or
// `text()` returning text, or an output-stream operator.
template <class T>
concept CauseLike = std::derived_from<std::decay_t<T>, Cause> || requires(const T& t) {
  { t.fmt_display() } -> std::convertible_to<std::string>;
} || requires(const T& t) {
  { t.text() } -> std::convertible_to<std::string>;
} || requires(std::ostream& os, const T& t) {
  os << t;
};

class Error;

// The failure of an operation: its diagnostics, an optional cause and an
// optional retained source. The category and the text form are taken from the
// first diagnostic of severity Error (the principal diagnostic).
class Error {
 public:
  // One diagnostic of severity Error made from the entry with the normalised
  // message; when the entry declares no category a second diagnostic,
  // REQUEST.DIAGNOSTIC.MISSING_CATEGORY of severity Note, follows.
  static Error from_registry(const DiagnosticInfo& entry, std::string_view message);
  static Error from_registry_str(const DiagnosticInfo& entry, std::string_view message) {
    return from_registry(entry, message);
  }
  // A failure made of diagnostics already built (severities kept as given).
  static Error from_diagnostics(std::vector<Diagnostic> diagnostics);

  Error(Error&&) noexcept = default;
  Error& operator=(Error&&) noexcept = default;
  ~Error();

  const std::vector<Diagnostic>& diagnostics() const { return diagnostics_; }
  std::vector<Diagnostic>& diagnostics_mut() { return diagnostics_; }
  void push(Diagnostic d) { diagnostics_.push_back(std::move(d)); }

  // The principal diagnostic: the first of severity Error, or nullptr.
  const Diagnostic* principal() const;
  // Its code, or an empty text when there is none.
  std::string_view code() const;
  // Io, Request, Parse, Data or Output; Data when there is no principal
  // diagnostic, when it has an external identity or its entry no category.
  ErrorCategory category() const;

  // "{code}: {message}" of the principal diagnostic, or
  // "Kelvane operation failed without a diagnostic".
  std::string fmt_display() const;
  void fmt_display(std::string& out) const;
  // Error { category, diagnostics, cause, retained_source }.
  std::string fmt_debug() const;

  // Stores a cause (a previous one is released).
  Error with_source(std::unique_ptr<Cause> cause) &&;
  template <CauseLike C>
  Error with_source(C cause) && {
    return std::move(*this).with_source(box_cause(std::move(cause)));
  }
  // An owned cause of a concrete cause type is the cause itself, not a value
  // to box.
  template <class C>
  requires std::derived_from<C, Cause> Error with_source(std::unique_ptr<C> cause) && {
    return std::move(*this).with_source(std::unique_ptr<Cause>(std::move(cause)));
  }
  const Cause* cause() const { return cause_.get(); }
  // The first cause of type C along the chain, or nullptr.
  template <class C>
  const C* find_cause() const {
    for (const Cause* c = cause_.get(); c != nullptr; c = c->next()) {
      if (auto hit = dynamic_cast<const C*>(c)) return hit;
    }
    return nullptr;
  }
  std::unique_ptr<Cause> take_cause() { return std::move(cause_); }

  // Hands a source back to the caller with the failure (a source retained
  // before is released).
  template <class S = source::Source>
  Error retain_source(S source) && {
    retained_source_ = std::make_shared<S>(std::move(source));
    retained_debug_ = [](const void* p) { return debug_source(*static_cast<const S*>(p)); };
    return std::move(*this);
  }
  bool has_retained_source() const { return retained_source_ != nullptr; }
  template <class S = source::Source>
  std::shared_ptr<S> retained_source() const {
    return std::static_pointer_cast<S>(retained_source_);
  }
  template <class S = source::Source>
  std::shared_ptr<S> take_retained_source() {
    retained_debug_ = nullptr;
    return std::static_pointer_cast<S>(std::move(retained_source_));
  }

  // The diagnostics; the cause and the retained source are released.
  std::vector<Diagnostic> into_diagnostics() &&;

  // Appends the span to the principal diagnostic. When it already holds 256
  // spans, the refusal's diagnostic is appended as a Note instead.
  Error add_span_to_errors(SourceSpan span) &&;

 private:
  Error() = default;

  template <class C>
  static std::unique_ptr<Cause> box_cause(C cause);
  template <class S>
  static std::string debug_source(const S& s) {
    if constexpr (requires { s.fmt_debug(); }) {
      return std::string(s.fmt_debug());
    } else if constexpr (requires { s.debug(); }) {
      return std::string(s.debug());
    } else {
      return "Source { .. }";
    }
  }

  std::vector<Diagnostic> diagnostics_;
  std::unique_ptr<Cause> cause_;
  std::shared_ptr<void> retained_source_;
  std::string (*retained_debug_)(const void*) = nullptr;
};

namespace detail {
template <class C>
class AnyCause final : public Cause {
 public:
  explicit AnyCause(C value) : value_(std::move(value)) {}
  std::string text() const override {
    if constexpr (requires { value_.fmt_display(); }) {
      return std::string(value_.fmt_display());
    } else if constexpr (requires { value_.text(); }) {
      return std::string(value_.text());
    } else {
      std::ostringstream os;
      os << value_;
      return os.str();
    }
  }
  std::string debug() const override {
    if constexpr (requires { value_.fmt_debug(); }) {
      return std::string(value_.fmt_debug());
    } else {
      return text();
    }
  }
  const C& value() const { return value_; }

 private:
  C value_;
};

// An Error standing as the cause of another: its text form, and its own cause
// as the next link of the chain.
class ErrorCause final : public Cause {
 public:
  explicit ErrorCause(Error e) : error_(std::move(e)) {}
  std::string text() const override { return error_.fmt_display(); }
  std::string debug() const override { return error_.fmt_debug(); }
  const Cause* next() const override { return error_.cause(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
};
}  // namespace detail

template <class C>
std::unique_ptr<Cause> Error::box_cause(C cause) {
  using D = std::decay_t<C>;
  if constexpr (std::derived_from<D, Cause>) {
    return std::make_unique<D>(std::move(cause));
  } else if constexpr (std::same_as<D, Error>) {
    return std::make_unique<detail::ErrorCause>(std::move(cause));
  } else {
    return std::make_unique<detail::AnyCause<D>>(std::move(cause));
  }
}

// Either a value or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
           !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, Result>)
      Result(U&& value)
      : value_(std::in_place, std::forward<U>(value)) {}  // NOLINT
  Result(Error error) : error_(std::move(error)) {}       // NOLINT: implicit on purpose

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace kelvane::core::error

namespace kelvane::core {
using error::Error;
template <class T>
using Result = error::Result<T>;
}  // namespace kelvane::core
