// The distribution write entry of the emit road: the default options, then
// canonical conversion.
#pragma once

#include "dist/convert/canonical.hpp"

namespace kelvane::dist::emit {

inline core::Result<core::output::ArtifactOutput> write_distribution(
    const convert::ModuleView& module, model::DistSourceFormat target,
    core::output::OutputTarget destination) {
  return convert::emit_canonical(module, target, DistWriteOptions{}, std::move(destination));
}

}  // namespace kelvane::dist::emit
