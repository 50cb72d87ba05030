// The records of a successful read: one source descriptor and one byte span
// per buffer acquired from the source, the whole-value source map, the
// reader's findings as diagnostics, and the source kept for replay.
#pragma once

#include <optional>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/module/records.hpp"
#include "core/source/source.hpp"

namespace kelvane::tx::format {

// The record part of a read result and the reader's findings.
struct ReadRecords {
  core::module::ModuleRecords records;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
};

// Builds the records through the module's bounded pushes. Every buffer gets a
// span covering it; the spans go into whole-value "aggregated" source map
// entries of at most 256 spans each. The source becomes the retained source,
// declaring `recorded_format` (none clears it). A record bound that fails is
// returned as an Error that retains the source.
core::Result<ReadRecords> build_read_records(core::source::Source source,
                                             std::optional<core::ident::FormatId> recorded_format,
                                             std::vector<core::diagnostic::Diagnostic> findings);

}  // namespace kelvane::tx::format
