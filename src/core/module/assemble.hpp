// Moving records between modules: assembly of a new module around another
// value, the record merge of an emitted module, and the checked rebuild that
// commits a batch of updates atomically.
#pragma once

#include <utility>

#include "core/module/module.hpp"

namespace kelvane::core::module {

// A new module around `value` holding a copy of every record of `from`
// (producer, sources, source map, diagnostics, history, extensions, each
// through its bounded push), sharing its retained source. `from` is only
// read. On failure the partial module and the value are released.
template <class V, class W>
Result<Module<V>> assemble_module(const Module<W>& from, V value) {
  Module<V> out = Module<V>::new_module(std::move(value));
  if (auto r =
          copy_records_through_pushes(from.records, from.diagnostics, out.records, out.diagnostics);
      !r) {
    return std::move(r).error();
  }
  return out;
}

// The record merge of the emit road: a typed module of the network (a shared
// reference) carrying a copy of every record of the emitted module, with the
// emitted module's producer and retained source. Runs the steps of assembly.
template <class N, class W>
Result<Module<N>> merge_records_for_write(N network, const Module<W>& emitted) {
  return assemble_module<N>(emitted, std::move(network));
}

// A working copy of a module that a batch of updates changes, and the module
// that it replaces once the batch is committed.
template <class V>
struct WorkingCopy {
  Module<V> module;
  Module<V>* target = nullptr;
};

// The working copy of `target`: its records and diagnostics copied, its value
// shared.
template <class V>
WorkingCopy<V> make_working_copy(Module<V>& target) {
  return WorkingCopy<V>{target, &target};
}

// Steps 1 to 9 of the checked rebuild on a working copy's records: stamps the
// producer, drops the retained source and the source map, appends the entry
// with the bounded history push, then checks source IDs, diagnostic IDs,
// diagnostic spans and related IDs, history IDs and extension keys, in that
// order. Only the working copy changes.
Status rebuild_records(ModuleRecords& records, const std::vector<Diagnostic>& diagnostics,
                       Producer producer, HistoryEntry entry);

// Steps 5 to 9 alone: the consistency of the record lists as a whole.
Status check_record_consistency(const ModuleRecords& records,
                                const std::vector<Diagnostic>& diagnostics);

// The checked rebuild: on success the target holds the rebuilt module (the
// one it held before is released); on failure the target is exactly as it
// was and the working copy, producer and entry are released.
template <class V>
Status assemble_checked(WorkingCopy<V> work, Producer producer, HistoryEntry entry) {
  if (auto r = rebuild_records(work.module.records, work.module.diagnostics, std::move(producer),
                               std::move(entry));
      !r) {
    return r;
  }
  *work.target = std::move(work.module);
  return {};
}

}  // namespace kelvane::core::module
