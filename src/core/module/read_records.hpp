// The records of a read result: one source descriptor per buffer that the
// reader acquired, a source map tying the whole value to those buffers, the
// reader's findings as diagnostics, and the source kept for replay.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/module/module.hpp"
#include "core/source/source.hpp"

namespace kelvane::core::module {

// The descriptor name of a buffer name: its last component read as a "/"
// path (empty components, and "." components other than a leading one,
// ignored) when that is an ordinary file name, otherwise the whole text.
std::string_view source_descriptor_name(std::string_view buffer_name);

// Fills an empty record part and diagnostics list with the records of a read
// result, in order: one descriptor per acquired buffer (its declared format,
// no digest), "aggregated" whole-value source map entries of at most 256
// whole-buffer spans, the retained source, then the findings in order.
Status fill_read_records(ModuleRecords& records, std::vector<Diagnostic>& diagnostics,
                         source::Source source, std::vector<Diagnostic> findings);

// The module of a read result around the reader's value. On failure the
// value, the source and the findings are released; the error does not carry
// the source.
template <class V>
Result<Module<V>> record_read_sources(V value, source::Source source,
                                      std::vector<Diagnostic> findings) {
  Module<V> out = Module<V>::new_module(std::move(value));
  if (auto r =
          fill_read_records(out.records, out.diagnostics, std::move(source), std::move(findings));
      !r) {
    return std::move(r).error();
  }
  return out;
}

}  // namespace kelvane::core::module
