// Canonical distribution conversion: writing a module's network in one of the
// three distribution formats, replaying its own unchanged source text when
// that is what the request asks for.
#pragma once

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/output/output.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::convert {

// What the emit road hands over of a module: its network, and its retained
// source (whose declared format is the one recorded when it was read).
struct ModuleView {
  const model::MulticonductorNetwork& network;
  const core::source::Source* retained_source = nullptr;
};

// The conversion's artifacts through core::output::write_output, or an
// Error: BUILD.DIST.ELECTRICAL_INCOMPLETE for deferred OpenDSS line geometry,
// REQUEST.OUTPUT.INVALID_ARTIFACT_PATH for a non-portable extra artifact
// name, REQUEST.FORMAT.WRITE_UNSUPPORTED for a target without a writer, and
// the failures of artifact output.
core::Result<core::output::ArtifactOutput> emit_canonical(
    const ModuleView& module, model::DistSourceFormat target, const emit::DistWriteOptions& options,
    core::output::OutputTarget destination,
    const emit::DistWriters& writers = emit::dist_writers());

// Whether the module's source would be replayed unchanged for the target.
bool replays_source(const ModuleView& module, model::DistSourceFormat target,
                    const emit::DistWriteOptions& options);

// The refusal of a JSON document that carries a `bus` table but neither
// distribution marker beside it.
DistError not_a_distribution_document();

}  // namespace kelvane::dist::convert
