// Writing a balanced network as a PSS/E RAW case text of revision 33, 34 or
// 35. Never fails: what the format cannot carry is reported as notes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/psse/node_numbers.hpp"
#include "tx/format/psse/structure.hpp"  // raw_revision: the revision of a retained text
#include "tx/network/network.hpp"

namespace kelvane::tx::format::psse {

// `emission` is set when a RAW file is produced and clear when the text is
// an intermediate of another writer (then no switching device records and
// no substation block are written). The writer's notes go to `losses`
// (EMIT.PSSE.*, and a few under entries of the reader's family), then the
// losses counted per element kind and field.
WriterOutput write_raw(const network::BalancedNetwork& net, std::uint32_t revision, bool emission,
                       LossReport& losses);
// The same with the notes put at `notes`, a place in `losses` (a writer
// that adds notes of its own after these); a node's number is the one
// `numbers` gives it, where given.
WriterOutput write_raw(const network::BalancedNetwork& net, std::uint32_t revision, bool emission,
                       LossReport& losses, NotePlace& notes,
                       const NodeNumbers* numbers = nullptr);
// The same, its losses not kept.
WriterOutput write_raw(const network::BalancedNetwork& net, std::uint32_t revision,
                       bool emission = true);

// The findings of a helper as notes at `notes`: under their kind of the
// PSS/E writer family, else under their own entry.
void note_findings(const std::vector<core::diagnostic::Diagnostic>& findings, NotePlace& notes);

}  // namespace kelvane::tx::format::psse
