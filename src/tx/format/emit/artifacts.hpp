// Turning one transmission target into artifacts: the replay of an unchanged
// source of the target's own format, the CGMES profile set, or the writer's
// one file; and the test whether a retained source is already in a target's
// format.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/module/records.hpp"
#include "core/output/output.hpp"
#include "tx/format/emit/cost_policy.hpp"
#include "tx/format/emit/writer_dispatch.hpp"

namespace kelvane::tx::format {

// What the transmission road writes: the output records (with the retained
// source when it may still be replayed) and the network.
struct PreparedOutput {
  core::module::ModuleRecords records;
  network::BalancedNetwork network;
};

// Writes the target's artifacts. `source_revision` is the revision the
// module's source states (read before the source was dropped), which
// decides the downgrade note.
core::Result<core::output::ArtifactOutput> emit_artifacts(
    PreparedOutput prepared, EmitTarget target, const GenCostPolicy& policy,
    core::output::OutputTarget destination, std::optional<std::uint16_t> source_revision,
    const FormatDrivers& drivers = format_drivers());

// Whether the retained source (one buffer only) is in the target's format:
// by its declared format, or, when it declares none, by the classification
// of its content.
bool same_source_format(const core::module::ModuleRecords& records, std::string_view target);

// The revision stated by a retained single-buffer UTF-8 source of a network
// read from a format with revisions (its driver's `stated_revision`), if it
// can be read.
std::optional<std::uint16_t> source_stated_revision(
    const core::module::ModuleRecords& records, const network::BalancedNetwork& net,
    const FormatDrivers& drivers = format_drivers());

// "<target> is not a recognized target format name" (REQUEST.EMIT.UNKNOWN_FORMAT).
core::Error unknown_target_error(std::string_view target);
// "a <type> module cannot be emitted as <target>; serialize writes Kelvane IR"
// (REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE).
core::Error unsupported_value_error(std::string_view type_name, std::string_view target);

// Every file of a directory source under its relative path, written with
// fidelity exact_same_format.
core::Result<core::output::ArtifactOutput> replay_directory(const core::source::Source& source,
                                                            core::output::OutputTarget destination);

}  // namespace kelvane::tx::format
