// The Python `Diagnostic` and `SourceSpan` objects made from the core's
// diagnostics.
#pragma once

#include "core/diagnostic/diagnostic.hpp"
#include "py/frame.hpp"

#include <span>
#include <string_view>

namespace kelvane::py::diagnostics {

struct DiagnosticPayload final : Payload {
  explicit DiagnosticPayload(core::diagnostic::Diagnostic d) : diagnostic(std::move(d)) {}
  core::diagnostic::Diagnostic diagnostic;
};

struct SourceSpanPayload final : Payload {
  explicit SourceSpanPayload(core::diagnostic::SourceSpan s) : span(std::move(s)) {}
  core::diagnostic::SourceSpan span;
};

// A new `Diagnostic` holding a copy of `d`.
Ref new_diagnostic(const core::diagnostic::Diagnostic& d);
Ref new_source_span(const core::diagnostic::SourceSpan& s);

}  // namespace kelvane::py::diagnostics

namespace kelvane::py::convert {

// One new `Diagnostic` per diagnostic, in order.
Ref diagnostics_to_list(std::span<const core::diagnostic::Diagnostic> diagnostics);
// Sets "diagnostics" to that list.
void dict_set_diagnostics(PyObject* dict,
                          std::span<const core::diagnostic::Diagnostic> diagnostics);

}  // namespace kelvane::py::convert
