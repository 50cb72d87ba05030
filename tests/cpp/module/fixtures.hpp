// Small builders shared by the module tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/module/module.hpp"

namespace kelvane::core::module::testing {

namespace codes = diagnostic::codes;

// "{prefix}{i}".
inline std::string numbered(std::string_view prefix, std::size_t i) {
  return fmt::format("{}{}", prefix, i);
}

// This helper and the two after it dereference the check's result without testing it, so pass only
// text that the check accepts. To test refused text, call the check itself.
inline ident::SourceId sid(std::string text) {
  return *check_source_id(std::move(text));
}
inline ident::DiagnosticId did(std::string text) {
  return *check_diagnostic_id(std::move(text));
}
inline ident::HistoryId hid(std::string text) {
  return *check_history_id(std::move(text));
}

// Only the ID and the length vary between tests. The length is what span ends are later compared
// with.
inline SourceDescriptor source(std::string id, std::uint64_t length) {
  return SourceDescriptor{sid(std::move(id)), "case.m", length, std::nullopt, std::nullopt};
}

// Without an ID the diagnostic is anonymous, and a module may hold several of those.
inline diagnostic::Diagnostic diag(std::optional<std::string> id = std::nullopt) {
  auto d = diagnostic::Diagnostic::from_entry(codes::READ_MODULE_INVALID, "finding");
  if (id) d.set_id(did(*id));
  return d;
}

// The span is attached with no module at hand. An unknown source or an end past its length
// therefore passes here and is refused only when the module's sources are consulted.
inline diagnostic::Diagnostic diag_with_span(std::optional<std::string> id, std::string source,
                                             std::uint64_t start, std::uint64_t end) {
  auto d = diag(std::move(id));
  EXPECT_TRUE(d.with_span(diagnostic::SourceSpan{sid(std::move(source)), start, end}).ok());
  return d;
}

inline HistoryEntry entry(std::string id, std::string name = "apply-updates") {
  return *check_history_operation_name(hid(std::move(id)), HistoryKind::Edit, name);
}

// The code and message of a failure, "{code}: {message}".
template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return r.error().fmt_display();
}

}  // namespace kelvane::core::module::testing
