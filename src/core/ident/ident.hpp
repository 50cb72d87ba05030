// Checked constructors of the identifier and key forms.
//
// Each takes a text, keeps it exactly as given when its form holds, and
// otherwise releases it and returns an Error holding one diagnostic of
// severity Error. Nothing is cut, repaired or escaped, and no message names
// the offending text.
#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/ident/text.hpp"

namespace kelvane::core::ident {

// A checked text of the bounded form, or the Error of `entry` with `message`.
template <class Tag>
error::Result<CheckedText<Tag>> make_bounded(std::string text,
                                             const diagnostic::DiagnosticInfo& entry,
                                             std::string_view message) {
  if (!is_bounded_text(text)) return error::Error::from_registry(entry, message);
  return detail::make_checked_text<Tag>(std::move(text));
}

// The text itself when it is a bounded text, or the Error of `entry` with
// `message`.
error::Result<std::string> check_bounded(std::string text, const diagnostic::DiagnosticInfo& entry,
                                         std::string_view message);

// A diagnostic code kept as text: the code grammar, at most 255 bytes (the
// bound of a code restored from a stored module). Refused with
// REQUEST.DIAGNOSTIC.INVALID_CODE "invalid diagnostic code `{code}`", the code
// shown up to 160 bytes.
inline constexpr std::size_t kMaxStoredCodeBytes = 255;
error::Result<DiagnosticCode> check_diagnostic_code(std::string code);

// Component type and local identity of a component identity, each a bounded
// text; the type is checked first, but the message does not say which part
// failed. VALIDATE.COMPONENT.INVALID_ID.
error::Result<void> check_component_parts(std::string_view component_type,
                                          std::string_view local_id);

// A time point label, bounded text. VALIDATE.TIME_POINT.INVALID_LABEL.
error::Result<std::string> check_time_point_label(std::string label);

// The name of an in-memory source, bounded text. REQUEST.SOURCE.INVALID_NAME.
error::Result<std::string> check_memory_source_name(std::string name);

}  // namespace kelvane::core::ident
