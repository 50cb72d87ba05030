/*
 * Checks the record lists as a whole, and runs that check after rebuild_records has replaced the
 * producer, dropped the retained source and added a history entry. The records are edited in place
 * and not restored on failure, so callers pass a working copy, as assemble_checked does.
 * Uniqueness is worked out afresh from the lists, while spans are resolved through source_index.
 */
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/module/assemble.hpp"

namespace kelvane::core::module {

namespace codes = diagnostic::codes;

Status check_record_consistency(const ModuleRecords& records,
                                const std::vector<Diagnostic>& diagnostics) {
  {
    // The views borrow the IDs from records, and a set smaller than the list means a repeat: IDs
    // a, b, a give 2 against 3.
    std::set<std::string_view> ids;
    for (const SourceDescriptor& s : records.sources) ids.insert(s.id.view());
    if (ids.size() != records.sources.size()) {
      return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                  "module contains duplicate source IDs");
    }
  }
  std::set<std::string_view> diagnostic_ids;
  // Diagnostics without an ID are left out of the count; otherwise a single one would make the
  // sizes differ.
  std::size_t with_id = 0;
  for (const Diagnostic& d : diagnostics) {
    if (!d.id()) continue;
    ++with_id;
    diagnostic_ids.insert(d.id()->view());
  }
  if (diagnostic_ids.size() != with_id) {
    return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                "module contains duplicate diagnostic IDs");
  }
  for (const Diagnostic& d : diagnostics) {
    for (const diagnostic::SourceSpan& span : d.spans()) {
      if (auto r = check_span_against_sources(span, records.sources, records.source_index); !r) {
        return r;
      }
    }
    for (const ident::DiagnosticId& related : d.related()) {
      // The set already holds the IDs of the full list, so a diagnostic may relate to one that
      // comes later.
      if (!diagnostic_ids.contains(related.view())) {
        return Error::from_registry(
            codes::REQUEST_RECORD_INVALID_IDENTIFIER,
            fmt::format("diagnostic refers to unknown diagnostic `{}`", related.view()));
      }
    }
  }
  {
    std::set<std::string_view> ids;
    for (const HistoryEntry& h : records.history) ids.insert(h.id.view());
    if (ids.size() != records.history.size()) {
      return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                  "module contains duplicate history IDs");
    }
  }
  for (const auto& [key, value] : records.extensions) {
    if (!ident::is_namespaced_key(key)) {
      return Error::from_registry(codes::REQUEST_RECORD_INVALID_EXTENSION,
                                  "module contains an extension key that is not namespaced");
    }
  }
  return {};
}

Status rebuild_records(ModuleRecords& records, const std::vector<Diagnostic>& diagnostics,
                       Producer producer, HistoryEntry entry) {
  records.producer = std::move(producer);
  records.retained_source.reset();
  records.value_read_from_source = false;
  // The source descriptors stay in place, so diagnostic spans can still be resolved by the check
  // below.
  records.source_map.clear();
  if (auto r = push_history_entry_into(records, std::move(entry)); !r) return r;
  return check_record_consistency(records, diagnostics);
}

}  // namespace kelvane::core::module
