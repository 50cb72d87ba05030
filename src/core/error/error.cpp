/*
 * Builds failure values from diagnostics and reads them back as a code, a category and text. That
 * reading is not stored apart from the list: principal() scans it at each call, and code(),
 * category() and fmt_display() go through it, so a change to the list can change all three. The
 * rvalue-qualified methods consume the error and move its contents out to the caller.
 */
#include "core/error/error.hpp"

#include <fmt/format.h>

namespace kelvane::core::error {

namespace {
constexpr std::string_view kNoDiagnostic = "Kelvane operation failed without a diagnostic";
}  // namespace

std::string IoCause::text() const {
  // An empty context drops the colon as well, leaving the bare system message.
  if (context_.empty()) return code_.message();
  return fmt::format("{}: {}", context_, code_.message());
}

std::string IoCause::debug() const {
  return fmt::format("IoCause {{ context: \"{}\", code: {} ({}) }}", context_, code_.value(),
                     code_.message());
}

Error::~Error() = default;

Error Error::from_registry(const DiagnosticInfo& entry, std::string_view message) {
  Error e;
  e.diagnostics_.reserve(entry.category ? 1 : 2);
  // The severity is forced to Error whatever the entry declares, since principal() would skip
  // anything lower.
  e.diagnostics_.push_back(Diagnostic::from_entry_with_severity(entry, Severity::Error, message));
  if (!entry.category) {
    e.diagnostics_.push_back(Diagnostic::from_entry_with_severity(
        diagnostic::codes::REQUEST_DIAGNOSTIC_MISSING_CATEGORY, Severity::Note,
        fmt::format("{} declares no error category", entry.code)));
  }
  return e;
}

Error Error::from_diagnostics(std::vector<Diagnostic> diagnostics) {
  Error e;
  // A list that is empty or holds no Error diagnostic is accepted; principal() is then null and
  // category() gives Data.
  e.diagnostics_ = std::move(diagnostics);
  return e;
}

const Diagnostic* Error::principal() const {
  for (const Diagnostic& d : diagnostics_) {
    if (d.is_error()) return &d;
  }
  return nullptr;
}

std::string_view Error::code() const {
  const Diagnostic* d = principal();
  return d ? d->code() : std::string_view{};
}

ErrorCategory Error::category() const {
  const Diagnostic* d = principal();
  if (d == nullptr) return ErrorCategory::Data;
  return d->category().value_or(ErrorCategory::Data);
}

void Error::fmt_display(std::string& out) const {
  const Diagnostic* d = principal();
  if (d == nullptr) {
    out += kNoDiagnostic;
    return;
  }
  out += d->code();
  out += ": ";
  out += d->message();
}

std::string Error::fmt_display() const {
  std::string out;
  fmt_display(out);
  return out;
}

std::string Error::fmt_debug() const {
  std::string out = "Error { category: ";
  out += diagnostic::category_name(category());
  out += ", diagnostics: [";
  for (std::size_t i = 0; i < diagnostics_.size(); ++i) {
    if (i) out += ", ";
    out += diagnostics_[i].debug();
  }
  out += "], cause: ";
  if (cause_) {
    out += "Some(\"";
    out += cause_->text();
    out += "\")";
  } else {
    out += "None";
  }
  out += ", retained_source: ";
  if (retained_source_) {
    out += "Some(";
    // The source is held as a pointer to void, so only the function stored beside it by
    // retain_source knows its real type.
    out += retained_debug_ ? retained_debug_(retained_source_.get()) : std::string("Source { .. }");
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

Error Error::with_source(std::unique_ptr<Cause> cause) && {
  cause_ = std::move(cause);
  return std::move(*this);
}

std::vector<Diagnostic> Error::into_diagnostics() && {
  cause_.reset();
  retained_source_.reset();
  return std::move(diagnostics_);
}

Error Error::add_span_to_errors(SourceSpan span) && {
  Diagnostic* principal_diag = nullptr;
  for (Diagnostic& d : diagnostics_) {
    if (d.is_error()) {
      principal_diag = &d;
      break;
    }
  }
  // With no principal diagnostic the span is dropped and the error goes back unchanged.
  if (principal_diag == nullptr) return std::move(*this);
  auto added = principal_diag->with_span(std::move(span));
  if (!added) {
    std::vector<Diagnostic> refusal = std::move(added).error().into_diagnostics();
    for (Diagnostic& d : refusal) {
      // A refused span must not count as a further error, hence Note. The push below may
      // reallocate the list, so principal_diag must not be used from here on.
      d.set_severity(Severity::Note);
      diagnostics_.push_back(std::move(d));
    }
  }
  return std::move(*this);
}

}  // namespace kelvane::core::error
