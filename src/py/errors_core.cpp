// Failure mapping of the core's own failure values.
#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/json/error.hpp"
#include "matrix/error.hpp"
#include "py/errors.hpp"
#include "tx/network/tx_error.hpp"

#include <vector>

namespace kelvane::py::errors {
namespace {

std::optional<Category> category_of(std::optional<core::diagnostic::ErrorCategory> c) {
  if (!c) return std::nullopt;
  return static_cast<Category>(static_cast<std::uint8_t>(*c));
}

bool is_os_error(const std::error_code& code) {
  return code &&
         (code.category() == std::system_category() || code.category() == std::generic_category());
}

}  // namespace

Ref diagnostic_failure_to_pyerr(const core::error::Error& error) {
  std::vector<DiagnosticView> views;
  views.reserve(error.diagnostics().size());
  for (const core::diagnostic::Diagnostic& d : error.diagnostics()) {
    DiagnosticView v{};
    v.severity = static_cast<DiagnosticView::Severity>(static_cast<std::uint8_t>(d.severity()));
    v.code = d.code();
    // A registry entry without a category reads as category none (data); an
    // external code has no entry at all.
    if (d.entry() != nullptr) v.category = category_of(d.category()).value_or(Category::None);
    v.message = d.message();
    views.push_back(v);
  }
  // A refused reservation (a source buffer, the record tables) is the host
  // out of memory, not a fault of the input or the request: MemoryError,
  // with the failure's code and message as any other failure has them.
  const bool refused = error.find_cause<core::error::AllocationCause>() != nullptr;
  return diagnostic_failure(views, refused ? PyExc_MemoryError : nullptr);
}

Ref acquisition_failure_to_pyerr(std::string_view path, const core::error::Error& error) {
  for (const core::error::Cause* c = error.cause(); c != nullptr; c = c->next()) {
    const auto* io = dynamic_cast<const core::error::IoCause*>(c);
    if (io == nullptr || !is_os_error(io->code())) continue;
    const int n = io->code().value();
    Ref exc = os_error_with_path(n, io_failure_from_errno(n).text, path);
    // The OS error keeps its class, number and path; `code` names the
    // failure as the request road coded it (READ.IO.OPEN, READ.IO.METADATA).
    if (!error.diagnostics().empty()) {
      Ref code_text = make_str(error.diagnostics().front().code());
      if (PyObject_SetAttrString(exc.get(), "code", code_text.get()) < 0) PyErr_Clear();
    }
    return exc;
  }
  return diagnostic_failure_to_pyerr(error);
}

IoKind io_kind_from_code(const std::error_code& code) {
  if (is_os_error(code)) return io_kind_from_errno(code.value());
  const std::error_condition cond = code.default_error_condition();
  if (cond.category() == std::generic_category()) return io_kind_from_errno(cond.value());
  return IoKind::Other;
}

Ref tx_error_to_pyerr(const tx::TxError& error) {
  if (const auto* io = error.get_if<tx::tx_error::Io>()) {
    IoFailure f;
    f.kind = io_kind_from_code(io->code);
    f.text = error.display();
    return io_error(f);
  }
  const core::diagnostic::DiagnosticInfo& entry = tx::tx_error_entry(error);
  return raise_with_code(category_of(entry.category).value_or(Category::None), entry.code,
                         error.display());
}

Ref matrix_error_to_pyerr(const matrix::error::MatrixError& error) {
  namespace mv = matrix::error::variant;
  if (const auto* t = error.get_if<mv::Transmission>()) return tx_error_to_pyerr(t->error);
  if (const auto* io = error.get_if<mv::Io>()) {
    IoFailure f;
    f.kind = io_kind_from_code(io->code);
    f.text = error.display();
    return io_error(f);
  }
  // The registry entry and category of a Commit failure follow its wrapped
  // error (an entry-less or empty list reads as "EMIT.MTX.FAILED", data).
  return raise_with_code(static_cast<Category>(static_cast<std::uint8_t>(error.category())),
                         error.code(), error.display());
}

Ref json_error_to_pyerr(const core::json::Error& error) {
  return json_error(error.text(), error.position().line, error.position().column);
}

}  // namespace kelvane::py::errors
