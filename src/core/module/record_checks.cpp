/*
 * Turns caller-supplied text into record identities, names and keys, or refuses it with an error
 * that carries a registry code and a message for that particular field. The ID checks go through
 * make_bounded with a tag for their ID type, while the plain texts go through check_bounded or a
 * direct predicate test. Nothing is stored and no check relies on another having run, so the order
 * of calls is free. Uniqueness is not tested here.
 */
#include "core/module/record_checks.hpp"

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"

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
  // The message is formatted only on refusal, so an accepted note costs no formatting. With `what`
  // as "loss" it reads "a history loss note must be nonempty and bounded".
  if (ident::is_bounded_text(text)) return text;
  return error::Error::from_registry(
      codes::REQUEST_RECORD_INVALID_IDENTIFIER,
      fmt::format("a history {} note must be nonempty and bounded", what));
}

error::Result<void> check_producer(std::string_view name, std::string_view version) {
  // One refusal covers both texts, so the error does not tell which of them failed.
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
  // Bounded text alone is not enough: "notes" has a single segment and is refused, while
  // "grid.notes" passes.
  if (ident::is_namespaced_key(key)) return key;
  return error::Error::from_registry(codes::REQUEST_RECORD_INVALID_EXTENSION,
                                     "extension keys must be bounded namespaced strings");
}

error::Result<ScenarioId> check_scenario_id(std::string text) {
  // Scenario IDs refuse with a validation code of their own, unlike the other IDs here, so code
  // that matches on the record code does not see them.
  return make_bounded<ident::ScenarioIdTag>(std::move(text), codes::VALIDATE_SCENARIO_INVALID_ID,
                                            "a scenario ID must be nonempty and bounded");
}

}  // namespace kelvane::core::module
