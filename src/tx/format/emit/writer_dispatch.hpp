// Writing one balanced network in one transmission target: the format's
// writer, the refusals of the targets without a network writer, and the
// notes every writer shares.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/output/output.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

// One named file of a written folder or profile set.
struct WrittenFile {
  std::string name;
  std::string bytes;
};

// A writer's artifacts with its diagnostics and the fidelity it reports: the
// one text of a single-file target in `bytes` (or, from a writer that keeps
// the blocks it wrote, in `parts`), or the files of a folder or a profile
// set (WriteShape::Folder, WriteShape::ProfileSet) in `files`.
struct WriterOutput {
  std::string bytes{};
  std::vector<core::diagnostic::Diagnostic> diagnostics{};
  core::output::Fidelity fidelity = core::output::Fidelity::Canonical;
  std::vector<WrittenFile> files{};
  core::output::TextParts parts{};
};

using WriterResult = TxResult<WriterOutput>;
// The drivers of a build (registry/format_driver.hpp).
struct FormatDriver;
struct FormatDrivers;
const FormatDrivers& format_drivers();

// The one road from a driver's write to its diagnostics: the writer's own
// notes, then every loss it counted into the report it was handed, as
// warnings of `family`.
WriterResult write_with_losses(const FormatDriver& driver, const network::BalancedNetwork& net,
                               const WriterOptions& options,
                               const core::diagnostic::WriterFamily& family);

// Writes the network: the writer's own diagnostics first, then the shared
// notes of the target. A single text is in `bytes`, or with `keep_parts`
// left in `parts` when the writer made it so.
WriterResult emit_by_format(const network::BalancedNetwork& net, EmitTarget target,
                            const FormatDrivers& drivers = format_drivers(),
                            bool keep_parts = false);

// The refusal of a target whose writer this build does not have.
TxError writer_unavailable_error(EmitTarget target);
// The refusal of a network without buses (an IIDM network of DC equipment
// only, or of empty voltage levels): every reader refuses the empty case a
// writer would make of it, but for a format whose reader takes voltage
// levels for a case, which carries a network of them. None when the network
// has buses.
std::optional<TxError> no_buses_refusal(const network::BalancedNetwork& net,
                                        const FormatRow& row);

}  // namespace kelvane::tx::format
