/*
 * Rebuilds the records of a stored document one by one, so that each passes the module's checks
 * before it joins the result. validate_stored_records walks the document and hands each source,
 * map entry, diagnostic and history entry to a helper, which takes it by value, moves its texts
 * through the checks and pushes the outcome into the shared ModuleRecords. The first failure ends
 * the walk, so the order of the steps decides which of several faults is reported. Each failure is
 * wrapped as READ.MODULE.INVALID at the place where the inner check reports it, and passed on
 * unchanged from there.
 */
#include "core/validation/validate_module.hpp"

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"

namespace kelvane::core::validation::stored {

namespace codes = core::diagnostic::codes;

// The inner code survives only as text in the new message. Wrapping twice would put one
// READ.MODULE.INVALID text inside another, so callers wrap an error once.
core::Error module_invalid_from_error(core::Error error) {
  return core::Error::from_registry(codes::READ_MODULE_INVALID, error.fmt_display());
}

core::Error module_invalid_at(core::json::Error failure) {
  return core::Error::from_registry(codes::READ_MODULE_INVALID, failure.display());
}

core::Result<core::diagnostic::SourceSpan> check_diagnostic_spans(SourceSpan span) {
  auto source = core::module::check_source_id(std::move(span.source));
  if (!source) return module_invalid_from_error(std::move(source).error());
  // Equal ends pass: 5..5 is an accepted empty span, while 6..5 is rejected. The ends are compared
  // only with each other, not with the length of the source.
  if (span.byte_start > span.byte_end) {
    return module_invalid_from_error(core::Error::from_registry(
        codes::REQUEST_RECORD_INVALID_SPAN,
        fmt::format("source span {}..{} is reversed", span.byte_start, span.byte_end)));
  }
  return core::diagnostic::SourceSpan{std::move(*source), span.byte_start, span.byte_end};
}

}  // namespace kelvane::core::validation::stored

namespace kelvane::core::validation {

namespace codes = diagnostic::codes;
using diagnostic::Diagnostic;
using error::Status;
using module::ModuleRecords;
using stored::module_invalid_from_error;

namespace {

// Evaluates `expr` once and, on failure, returns the wrapped error from the enclosing function. A
// success value is dropped, so calls whose value is needed are written out by hand. The argument
// must not be an already wrapped error.
#define KV_WRAP(expr)                                                       \
  do {                                                                      \
    auto&& kv_r_ = (expr);                                                  \
    if (!kv_r_) return module_invalid_from_error(std::move(kv_r_).error()); \
  } while (0)

Status add_source(ModuleRecords& records, stored::SourceDescriptor s) {
  auto id = module::check_source_id(std::move(s.id));
  if (!id) return module_invalid_from_error(std::move(id).error());
  auto name = module::check_source_name(std::move(s.name));
  if (!name) return module_invalid_from_error(std::move(name).error());
  std::optional<ident::FormatId> format;
  // An absent format or digest stays absent in the descriptor; only a present one is checked.
  if (s.format) {
    auto f = ident::FormatId::parse(*s.format);
    if (!f) return module_invalid_from_error(std::move(f).error());
    format = std::move(*f);
  }
  std::optional<module::Digest> digest;
  if (s.digest) {
    auto d = module::check_sha256_digest(std::move(s.digest->value));
    if (!d) return module_invalid_from_error(std::move(d).error());
    digest = std::move(*d);
  }
  module::SourceDescriptor descriptor{std::move(*id), std::move(*name), s.byte_length,
                                      std::move(format), std::move(digest)};
  KV_WRAP(module::push_source_into(records, std::move(descriptor)));
  return {};
}

Status add_source_map_entry(ModuleRecords& records, stored::SourceMapEntry e) {
  std::vector<diagnostic::SourceSpan> spans;
  // The cap limits only the early allocation. A longer list is still converted in full and then
  // handed to make_source_map_entry.
  spans.reserve(std::min(e.spans.size(), module::kMaxSpansPerEntry + 1));
  for (stored::SourceSpan& span : e.spans) {
    auto converted = stored::check_diagnostic_spans(std::move(span));
    // check_diagnostic_spans has already wrapped this error, so it is returned as it is.
    if (!converted) return std::move(converted).error();
    spans.push_back(std::move(*converted));
  }
  // Tested before `e.target` is moved from below. Since the spans come first, an entry with a bad
  // span and a bad target reports the span.
  if (!module::is_json_pointer(e.target)) {
    return module_invalid_from_error(Error::from_registry(
        codes::REQUEST_RECORD_INVALID_POINTER, "a source map target must be an RFC 6901 pointer"));
  }
  auto entry = module::make_source_map_entry(std::move(e.target), e.relation, std::move(spans));
  if (!entry) return module_invalid_from_error(std::move(entry).error());
  KV_WRAP(module::push_source_map_entry_into(records, std::move(*entry)));
  return {};
}

// Builds the diagnostic in steps: code, id, target, spans, related ids, details, suggested action,
// and last the push. A diagnostic that fails at any step never reaches `diagnostics`.
Status add_diagnostic(ModuleRecords& records, std::vector<Diagnostic>& diagnostics,
                      stored::Diagnostic d) {
  auto code = ident::check_diagnostic_code(std::move(d.code));
  if (!code) return module_invalid_from_error(std::move(code).error());
  Diagnostic out = Diagnostic::with_identity(diagnostic::DiagnosticIdentity(std::move(*code)),
                                             d.severity, d.message);
  auto id = module::check_diagnostic_id(std::move(d.id));
  if (!id) return module_invalid_from_error(std::move(id).error());
  out.set_id(std::move(*id));
  if (d.target) {
    // `out` is moved into the call and refilled from its result, so nothing may read it in
    // between. The steps below follow the same pattern, and on failure the function returns
    // without using `out` again.
    auto targeted = diagnostic::check_target(std::move(out), std::move(*d.target));
    if (!targeted) return module_invalid_from_error(std::move(targeted).error());
    out = std::move(*targeted);
  }
  for (stored::SourceSpan& span : d.spans) {
    auto converted = stored::check_diagnostic_spans(std::move(span));
    if (!converted) return std::move(converted).error();
    // Here `out` is not moved away: the call works on it in place and only its failure is looked
    // at.
    KV_WRAP(out.with_span(std::move(*converted)));
  }
  for (std::string& related : d.related) {
    // A related id must pass the same check as the diagnostic's own id.
    auto rid = module::check_diagnostic_id(std::move(related));
    if (!rid) return module_invalid_from_error(std::move(rid).error());
    auto with = std::move(out).with_related(std::move(*rid));
    if (!with) return module_invalid_from_error(std::move(with).error());
    out = std::move(*with);
  }
  if (!d.details.empty()) {
    auto with = std::move(out).with_details(std::move(d.details));
    if (!with) return module_invalid_from_error(std::move(with).error());
    out = std::move(*with);
  }
  // This call gives back the diagnostic itself, not a result, so there is no failure to wrap.
  if (d.suggested_action) out = std::move(out).with_suggested_action(*d.suggested_action);
  KV_WRAP(module::push_diagnostic_into(records, diagnostics, std::move(out)));
  return {};
}

Status add_history_entry(ModuleRecords& records, stored::HistoryEntry h) {
  auto id = module::check_history_id(std::move(h.id));
  if (!id) return module_invalid_from_error(std::move(id).error());
  // The checked id, the kind and the name together yield the entry that the optional parts below
  // are added to.
  auto entry = module::check_history_operation_name(std::move(*id), h.kind, h.name);
  if (!entry) return module_invalid_from_error(std::move(entry).error());
  module::HistoryEntry e = std::move(*entry);
  if (h.input_type) {
    auto with = module::HistoryEntry::set_input_type(std::move(e), *h.input_type);
    if (!with) return module_invalid_from_error(std::move(with).error());
    e = std::move(*with);
  }
  if (h.output_type) {
    auto with = module::HistoryEntry::set_output_type(std::move(e), *h.output_type);
    if (!with) return module_invalid_from_error(std::move(with).error());
    e = std::move(*with);
  }
  if (!h.parameters.empty()) {
    auto with = module::HistoryEntry::with_parameters(std::move(e), std::move(h.parameters));
    if (!with) return module_invalid_from_error(std::move(with).error());
    e = std::move(*with);
  }
  // Notes are added one at a time in document order, so the first rejected note ends the entry.
  // Losses follow only once all assumptions are in.
  for (std::string& note : h.assumptions) {
    auto with = module::HistoryEntry::add_assumption(std::move(e), std::move(note));
    if (!with) return module_invalid_from_error(std::move(with).error());
    e = std::move(*with);
  }
  for (std::string& note : h.losses) {
    auto with = module::HistoryEntry::add_loss(std::move(e), std::move(note));
    if (!with) return module_invalid_from_error(std::move(with).error());
    e = std::move(*with);
  }
  KV_WRAP(module::push_history_entry_into(records, std::move(e)));
  return {};
}

#undef KV_WRAP

}  // namespace

Result<ValidatedRecords> validate_stored_records(stored::StoredRecords doc) {
  ValidatedRecords out{module::new_empty_records(), {}};
  // The check reads the two texts in place; they are moved into the records only after it passes.
  if (auto r = module::check_producer(doc.producer.name, doc.producer.version); !r) {
    return module_invalid_from_error(std::move(r).error());
  }
  out.records.producer =
      module::Producer{std::move(doc.producer.name), std::move(doc.producer.version)};
  for (stored::SourceDescriptor& s : doc.sources) {
    // The helpers return wrapped errors, which pass through unchanged. Only the producer and
    // extension checks, called directly here, are wrapped in this function.
    if (auto r = add_source(out.records, std::move(s)); !r) return std::move(r).error();
  }
  for (stored::SourceMapEntry& e : doc.source_map) {
    if (auto r = add_source_map_entry(out.records, std::move(e)); !r) return std::move(r).error();
  }
  // Reserves for the document's count or kMaxDiagnostics, whichever is smaller, so an oversized
  // list does not enlarge the allocation.
  out.diagnostics.reserve(std::min(doc.diagnostics.size(), module::kMaxDiagnostics));
  for (stored::Diagnostic& d : doc.diagnostics) {
    if (auto r = add_diagnostic(out.records, out.diagnostics, std::move(d)); !r) {
      return std::move(r).error();
    }
  }
  for (stored::HistoryEntry& h : doc.history) {
    if (auto r = add_history_entry(out.records, std::move(h)); !r) return std::move(r).error();
  }
  for (auto& [key, value] : doc.extensions) {
    if (auto r = module::insert_extension_into(out.records, key, std::move(value)); !r) {
      return module_invalid_from_error(std::move(r).error());
    }
  }
  return out;
}

}  // namespace kelvane::core::validation
