// The module: one owned value with its diagnostics and its record part, and
// the bounded pushes through which every record enters it.
//
// Each push checks the list's cap first, then the record's identity, then
// its spans, and changes nothing when a check fails; the record it was given
// is then released.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/module/records.hpp"

namespace kelvane::core::module {

using diagnostic::Diagnostic;
using error::Error;
using error::Result;
using error::Status;

// The pushes over a record part and its diagnostics list; the module
// templates below forward to them, so every value type shares one routine.
Status push_source_into(ModuleRecords& records, SourceDescriptor source);
Status push_source_map_entry_into(ModuleRecords& records, SourceMapEntry entry);
Status push_diagnostic_into(ModuleRecords& records, std::vector<Diagnostic>& diagnostics,
                            Diagnostic diagnostic);
Status push_history_entry_into(ModuleRecords& records, HistoryEntry entry);
Status insert_extension_into(ModuleRecords& records, std::string key, json::Value value);

template <class V>
struct Module {
  V value;
  std::vector<Diagnostic> diagnostics;
  ModuleRecords records;

  // A new module: the value, no diagnostics and a new record part.
  static Module new_module(V value) { return Module{std::move(value), {}, new_empty_records()}; }
  static ModuleRecords new_empty_records() { return module::new_empty_records(); }

  // Stores the value under a namespaced key. A full map (4096 keys) still
  // accepts a new value for a key it holds.
  Status insert_extension(std::string key, json::Value v) {
    return insert_extension_into(records, std::move(key), std::move(v));
  }

  // A copy without the retained source.
  Module sever_source() const {
    Module copy = *this;
    copy.records.retained_source.reset();
    copy.records.value_read_from_source = false;
    return copy;
  }
};

template <class V>
Status push_source(Module<V>& module, SourceDescriptor source) {
  return push_source_into(module.records, std::move(source));
}
template <class V>
Status push_source_map_entry(Module<V>& module, SourceMapEntry entry) {
  return push_source_map_entry_into(module.records, std::move(entry));
}
template <class V>
Status push_diagnostic(Module<V>& module, Diagnostic diagnostic) {
  return push_diagnostic_into(module.records, module.diagnostics, std::move(diagnostic));
}
template <class V>
Status push_history_entry(Module<V>& module, HistoryEntry entry) {
  return push_history_entry_into(module.records, std::move(entry));
}

// The instances that the read road, the lowering and decoded-module
// validation name; they are the pushes above.
template <class V>
Status push_source_umbrella(Module<V>& m, SourceDescriptor s) {
  return push_source(m, std::move(s));
}
template <class V>
Status push_source_map_entry_umbrella(Module<V>& m, SourceMapEntry e) {
  return push_source_map_entry(m, std::move(e));
}
template <class V>
Status push_diagnostic_umbrella(Module<V>& m, Diagnostic d) {
  return push_diagnostic(m, std::move(d));
}
template <class V>
Status push_history_entry_umbrella(Module<V>& m, HistoryEntry e) {
  return push_history_entry(m, std::move(e));
}

// Copies every record of `from` into the empty record part `to` through the
// bounded pushes and the extension insertion, in the order producer, sources,
// source map, diagnostics, history, extensions; the retained source is
// shared, and whether the value is the one read from it is carried over (a
// caller that puts a derived value into the new module clears that). The
// first failure ends it.
Status copy_records_through_pushes(const ModuleRecords& from,
                                   const std::vector<Diagnostic>& from_diagnostics,
                                   ModuleRecords& to, std::vector<Diagnostic>& to_diagnostics);

// Record equality of two modules (values not compared).
template <class V, class W>
bool same_records(const Module<V>& a, const Module<W>& b) {
  return a.diagnostics == b.diagnostics && records_equal(a.records, b.records);
}

// The span names a source of the module (through the source ID index) and
// ends at most at that source's byte length. REQUEST.RECORD.INVALID_SPAN.
error::Status check_span_against_sources(const diagnostic::SourceSpan& span,
                                         const std::vector<SourceDescriptor>& sources,
                                         const SourceIdIndex& index);

}  // namespace kelvane::core::module
