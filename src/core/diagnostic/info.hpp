// Registry entries: the static record behind every diagnostic code.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/severity.hpp"

namespace kelvane::core::diagnostic {

// The lifecycle of an entry. A retired code is never reused; `since` names
// when it was retired.
struct DiagnosticStatus {
  const char* retired_since = nullptr;

  constexpr bool active() const { return retired_since == nullptr; }
};

// One registry entry: immutable, of static lifetime and shared by reference.
// Entries are compared by address; they cannot be copied.
struct DiagnosticInfo {
  std::string_view code;
  Severity severity;
  std::optional<ErrorCategory> category;
  std::string_view summary;
  DiagnosticStatus status;

  constexpr DiagnosticInfo(std::string_view code_, Severity severity_,
                           std::optional<ErrorCategory> category_, std::string_view summary_,
                           DiagnosticStatus status_ = {})
      : code(code_), severity(severity_), category(category_), summary(summary_), status(status_) {}
  DiagnosticInfo(const DiagnosticInfo&) = delete;
  DiagnosticInfo& operator=(const DiagnosticInfo&) = delete;

  // The three segments of the code: stage, subject and kind.
  constexpr std::string_view stage() const { return code.substr(0, code.find('.')); }
  constexpr std::string_view subject() const {
    auto a = code.find('.');
    auto b = code.find('.', a + 1);
    return code.substr(a + 1, b - a - 1);
  }
  constexpr std::string_view kind() const { return code.substr(code.rfind('.') + 1); }

  // The debug form: every field, the summary included.
  std::string debug() const;
};

// The twelve kinds of the format writers' common findings, in the order a
// writer family stores its entries.
enum class WriterKind : std::size_t {
  FieldDropped = 0,
  RecordDropped,
  ValueDefaulted,
  ValueCollapsed,
  ValueSubstituted,
  ValueTruncated,
  RatingSetDropped,
  ExtrasDropped,
  AreasDropped,
  NotANumber,
  ReferenceMissing,
  ElementRelabeled,
};
inline constexpr std::size_t kWriterKindCount = 12;

// The twelve entries "EMIT.<SUBJECT>.<KIND>" of one writer.
struct WriterFamily {
  std::array<const DiagnosticInfo*, kWriterKindCount> entries;

  constexpr const DiagnosticInfo& operator[](WriterKind k) const {
    return *entries[static_cast<std::size_t>(k)];
  }
};

}  // namespace kelvane::core::diagnostic
