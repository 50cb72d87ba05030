/*
 * Turns raw text into checked identifiers or plain strings: a predicate is run, and the answer is
 * either the unchanged text or an error built from a registry entry. The label and source-name
 * checks both go through check_bounded and differ only in the entry and message they pass. The
 * component check hands no text back, so its caller goes on with its own views.
 */
#include "core/ident/ident.hpp"

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/ident/format_id.hpp"

namespace kelvane::core::ident {

namespace codes = diagnostic::codes;

error::Result<std::string> check_bounded(std::string text, const diagnostic::DiagnosticInfo& entry,
                                         std::string_view message) {
  if (!is_bounded_text(text)) return error::Error::from_registry(entry, message);
  return text;
}

error::Result<DiagnosticCode> check_diagnostic_code(std::string code) {
  // Length is tested first, so the grammar runs on at most 255 bytes; a 256-byte code is refused
  // whatever its grammar.
  if (code.size() > kMaxStoredCodeBytes || !diagnostic::is_valid_code(code)) {
    return error::Error::from_registry(
        codes::REQUEST_DIAGNOSTIC_INVALID_CODE,
        fmt::format("invalid diagnostic code `{}`", diagnostic::clip_for_message(code)));
  }
  return detail::make_checked_text<DiagnosticCodeTag>(std::move(code));
}

error::Result<void> check_component_parts(std::string_view component_type,
                                          std::string_view local_id) {
  if (!is_bounded_text(component_type) || !is_bounded_text(local_id)) {
    return error::Error::from_registry(
        codes::VALIDATE_COMPONENT_INVALID_ID,
        "a component type and local identity must both be nonempty and bounded");
  }
  return {};
}

error::Result<std::string> check_time_point_label(std::string label) {
  return check_bounded(std::move(label), codes::VALIDATE_TIME_POINT_INVALID_LABEL,
                       "a time point label must be nonempty and bounded");
}

error::Result<std::string> check_memory_source_name(std::string name) {
  return check_bounded(std::move(name), codes::REQUEST_SOURCE_INVALID_NAME,
                       "an in-memory source requires a nonempty bounded name");
}

}  // namespace kelvane::core::ident

namespace kelvane::core::ident {

error::Result<FormatId> FormatId::parse(std::string_view text) {
  // The result owns this copy, so it does not depend on the caller's buffer after the call.
  std::string copy(text);
  // The first byte must be a letter: `a-1` passes, while `1-a`, `a--b` and `a-` are refused.
  if (!ident::is_format_id(copy)) {
    return error::Error::from_registry(
        diagnostic::codes::REQUEST_FORMAT_INVALID_ID,
        "a format ID must be bounded lower case ASCII segments separated by single hyphens");
  }
  return FormatId(std::move(copy));
}

}  // namespace kelvane::core::ident
