// The emit road of a multiconductor network: the three distribution targets
// (and the versioned BMOPF names) through canonical distribution conversion.
#pragma once

#include <string_view>

#include "core/output/output.hpp"
#include "kelvane/read/module.hpp"

namespace kelvane::write {

// The artifacts of a module whose value is a multiconductor network, or the
// refusal of a target that cannot hold it.
core::Result<core::output::ArtifactOutput> emit_multiconductor(
    const Module& module, std::string_view target, core::output::OutputTarget destination);

// The versioned BMOPF target "bmopf-json@0.1.0" or "@0.2.0" (`version` is the
// part after "@").
core::Result<core::output::ArtifactOutput> emit_multiconductor_bmopf(
    const Module& module, std::string_view version, core::output::OutputTarget destination);

}  // namespace kelvane::write
