// The checks of a module's records on their identities and texts: each
// refuses with the code its comment names, over the identifier forms of
// core/ident.
#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/ident/ident.hpp"
#include "core/ident/text.hpp"

namespace kelvane::core::module {

using ident::DiagnosticId;
using ident::HistoryId;
using ident::ScenarioId;
using ident::SourceId;

// True for a bounded text of two or more nonempty segments joined by single
// full stops.
inline bool is_namespaced_key(std::string_view key) {
  return ident::is_namespaced_key(key);
}

// Each of these refuses with REQUEST.RECORD.INVALID_IDENTIFIER.
error::Result<SourceId> check_source_id(std::string text);
error::Result<DiagnosticId> check_diagnostic_id(std::string text);
error::Result<HistoryId> check_history_id(std::string text);
error::Result<std::string> check_history_operation_name(std::string text);
error::Result<std::string> check_history_value_type(std::string text);
error::Result<std::string> check_history_parameter_key(std::string text);
// `what` names the list the note is meant for ("assumption" or "loss").
error::Result<std::string> check_history_note(std::string text, std::string_view what);
error::Result<void> check_producer(std::string_view name, std::string_view version);
error::Result<std::string> check_source_name(std::string text);

// An extension key: a namespaced key. REQUEST.RECORD.INVALID_EXTENSION.
error::Result<std::string> check_extension_key(std::string key);

// A scenario ID, bounded text. VALIDATE.SCENARIO.INVALID_ID.
error::Result<ScenarioId> check_scenario_id(std::string text);

}  // namespace kelvane::core::module
