// The failure type of the distribution code. It carries no diagnostic code of
// its own: whoever turns it into an Error chooses one.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>

#include "core/error/error.hpp"

namespace kelvane::dist::error {

struct Io {
  std::string path;
  std::error_code source;
  bool operator==(const Io&) const = default;
};
struct Json {
  std::string_view format;
  std::string message;
  bool operator==(const Json&) const = default;
};
struct FormatRead {
  std::string_view format;
  std::string message;
  bool operator==(const FormatRead&) const = default;
};
struct UnknownFormat {
  std::string name;
  bool operator==(const UnknownFormat&) const = default;
};
struct KronReduction {
  std::string message;
  bool operator==(const KronReduction&) const = default;
};
struct LinDist3FlowPreparation {
  std::string message;
  bool operator==(const LinDist3FlowPreparation&) const = default;
};

class DistError {
 public:
  using Variant =
      std::variant<Io, Json, FormatRead, UnknownFormat, KronReduction, LinDist3FlowPreparation>;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::decay_t<T>, DistError>)DistError(T&& v)  // NOLINT: implicit
      : v_(std::forward<T>(v)) {}

  static DistError kron(std::string message) { return KronReduction{std::move(message)}; }
  static DistError lindist3flow(std::string message) {
    return LinDist3FlowPreparation{std::move(message)};
  }

  const Variant& variant() const { return v_; }
  std::size_t index() const { return v_.index(); }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // The display text of the kind.
  std::string fmt_display() const;
  // The kind with its fields.
  std::string fmt_debug() const;
  // The inner error: the operating-system error of Io, none otherwise.
  const std::error_code* inner() const {
    auto io = std::get_if<Io>(&v_);
    return io ? &io->source : nullptr;
  }

  bool operator==(const DistError&) const = default;

 private:
  Variant v_;
};

// A value or a DistError.
template <class T>
class [[nodiscard]] DistResult {
 public:
  DistResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}          // NOLINT
  DistResult(DistError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const DistError& error() const& { return std::get<1>(v_); }
  DistError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, DistError> v_;
};

// An Error of one diagnostic of severity error made from the entry with the
// normalised message; a note REQUEST.DIAGNOSTIC.MISSING_CATEGORY follows when
// the entry declares no category.
core::Error from_registry(const core::diagnostic::DiagnosticInfo& entry, std::string message);
core::Error from_registry_str(const core::diagnostic::DiagnosticInfo& entry,
                              std::string_view message);

}  // namespace kelvane::dist::error

namespace kelvane::dist {
using error::DistError;
using error::DistResult;
}  // namespace kelvane::dist
