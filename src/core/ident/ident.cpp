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

namespace kelvane::core::module {

namespace codes = diagnostic::codes;
using ident::check_bounded;
using ident::make_bounded;

error::Result<SourceId> check_source_id(std::string text) {
  return make_bounded<ident::SourceIdTag>(std::move(text), codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                          "source ID must be nonempty and bounded");
}

error::Result<DiagnosticId> check_diagnostic_id(std::string text) {
  return make_bounded<ident::DiagnosticIdTag>(std::move(text),
                                              codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                              "diagnostic ID must be nonempty and bounded");
}

error::Result<HistoryId> check_history_id(std::string text) {
  return make_bounded<ident::HistoryIdTag>(std::move(text),
                                           codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                           "history ID must be nonempty and bounded");
}

error::Result<std::string> check_history_operation_name(std::string text) {
  return check_bounded(std::move(text), codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                       "history operation name must be nonempty and bounded");
}

error::Result<std::string> check_history_value_type(std::string text) {
  return check_bounded(std::move(text), codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                       "a history value type must be nonempty and bounded");
}

error::Result<std::string> check_history_parameter_key(std::string text) {
  return check_bounded(std::move(text), codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                       "a history parameter key must be nonempty and bounded");
}

error::Result<std::string> check_history_note(std::string text, std::string_view what) {
  if (ident::is_bounded_text(text)) return text;
  return error::Error::from_registry(
      codes::REQUEST_RECORD_INVALID_IDENTIFIER,
      fmt::format("a history {} note must be nonempty and bounded", what));
}

error::Result<void> check_producer(std::string_view name, std::string_view version) {
  if (!ident::is_bounded_text(name) || !ident::is_bounded_text(version)) {
    return error::Error::from_registry(codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                       "producer name and version must be nonempty and bounded");
  }
  return {};
}

error::Result<std::string> check_source_name(std::string text) {
  return check_bounded(std::move(text), codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                       "source name must be nonempty and bounded");
}

error::Result<std::string> check_extension_key(std::string key) {
  if (ident::is_namespaced_key(key)) return key;
  return error::Error::from_registry(codes::REQUEST_RECORD_INVALID_EXTENSION,
                                     "extension keys must be bounded namespaced strings");
}

error::Result<ScenarioId> check_scenario_id(std::string text) {
  return make_bounded<ident::ScenarioIdTag>(std::move(text), codes::VALIDATE_SCENARIO_INVALID_ID,
                                            "a scenario ID must be nonempty and bounded");
}

}  // namespace kelvane::core::module

namespace kelvane::core::ident {

error::Result<FormatId> FormatId::parse(std::string_view text) {
  std::string copy(text);
  if (!ident::is_format_id(copy)) {
    return error::Error::from_registry(
        diagnostic::codes::REQUEST_FORMAT_INVALID_ID,
        "a format ID must be bounded lower case ASCII segments separated by single hyphens");
  }
  return FormatId(std::move(copy));
}

}  // namespace kelvane::core::ident
