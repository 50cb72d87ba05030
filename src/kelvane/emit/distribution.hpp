// The emit road of a multiconductor network: the distribution targets
// through canonical distribution conversion, with the value drivers'
// writers.
#pragma once

#include <string_view>

#include "core/output/output.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/read/module.hpp"

namespace kelvane::emit {

// The distribution road: the network in the distribution format `target`
// names, or the refusal of a name that is none (a transmission format's
// included). Only with `may_keep_source` may the module's retained source
// be replayed; the notes follow the writer's own diagnostics.
core::Result<core::output::ArtifactOutput> emit_multiconductor_network(
    const Module& module, const dist::model::MulticonductorNetwork& network,
    std::string_view target, core::output::OutputTarget destination, bool may_keep_source,
    EmitNotes notes);

}  // namespace kelvane::emit
