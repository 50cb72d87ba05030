// Severities of diagnostics and the categories of failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::core::diagnostic {

// How serious a diagnostic is. Only the test for Error has a meaning of its
// own inside the core: the first Error diagnostic of a failure is its
// principal diagnostic.
enum class Severity : std::uint8_t {
  Note = 0,
  Remark = 1,
  Warning = 2,
  Error = 3,
};

// The kind of failure a registry entry stands for. The category of a failure
// decides its Python exception class.
enum class ErrorCategory : std::uint8_t {
  Io = 0,
  Request = 1,
  Parse = 2,
  Data = 3,
  Output = 4,
};

// The byte that stands for "no category" where an optional category is packed
// into one byte.
inline constexpr std::uint8_t kNoCategoryByte = 255;

// "note", "remark", "warning" or "error".
constexpr std::string_view severity_text(Severity s) {
  switch (s) {
    case Severity::Note:
      return "note";
    case Severity::Remark:
      return "remark";
    case Severity::Warning:
      return "warning";
    case Severity::Error:
      return "error";
  }
  return "error";
}

// The variant name: "Note", "Remark", "Warning" or "Error".
constexpr std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::Note:
      return "Note";
    case Severity::Remark:
      return "Remark";
    case Severity::Warning:
      return "Warning";
    case Severity::Error:
      return "Error";
  }
  return "Error";
}

// The severity of one of the four words, or nothing.
constexpr std::optional<Severity> severity_from_text(std::string_view text) {
  if (text == "note") return Severity::Note;
  if (text == "remark") return Severity::Remark;
  if (text == "warning") return Severity::Warning;
  if (text == "error") return Severity::Error;
  return std::nullopt;
}

// The variant name: "Io", "Request", "Parse", "Data" or "Output".
constexpr std::string_view category_name(ErrorCategory c) {
  switch (c) {
    case ErrorCategory::Io:
      return "Io";
    case ErrorCategory::Request:
      return "Request";
    case ErrorCategory::Parse:
      return "Parse";
    case ErrorCategory::Data:
      return "Data";
    case ErrorCategory::Output:
      return "Output";
  }
  return "Data";
}

constexpr std::uint8_t category_byte(std::optional<ErrorCategory> c) {
  return c ? static_cast<std::uint8_t>(*c) : kNoCategoryByte;
}

constexpr std::optional<ErrorCategory> category_from_byte(std::uint8_t b) {
  if (b <= static_cast<std::uint8_t>(ErrorCategory::Output)) return static_cast<ErrorCategory>(b);
  return std::nullopt;
}

}  // namespace kelvane::core::diagnostic
