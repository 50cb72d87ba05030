// Result dicts shared by several members: emission outcomes, terminal
// references and component identity tuples.
#pragma once

#include "core/output/output.hpp"
#include "py/frame.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/records.hpp"

#include <optional>
#include <span>

namespace kelvane::py::kvn_module {

// {"artifacts": [...], "layout": ..., "fidelity": ..., "diagnostics": [...]}.
// Each artifact is {"name", "data", "path"}: bytes in memory, or the written
// path. A written path that is not valid UTF-8 raises KelvaneError.
Ref emit_result_to_dict(const core::output::ArtifactOutput& outcome);

}  // namespace kelvane::py::kvn_module

namespace kelvane::py::convert {

// None, or {"equipment": {"component_type", "local_id"}, "terminal": n}.
Ref terminal_reference_to_dict(const std::optional<tx::network::TerminalReference>& reference);

// A tuple of new ComponentId objects.
Ref component_ids_to_tuple(std::span<const tx::network::ComponentId> ids);

}  // namespace kelvane::py::convert
