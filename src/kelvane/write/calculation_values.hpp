// Calculation values placed onto copies of their networks for emission: a
// grid exchange format carries a network, so the emit road writes an
// operating point's or a solution's values into the matching network fields
// first. The module's own value never changes: the copies share every
// table they do not write.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "dist/model/network.hpp"
#include "prob/operating/operating_point.hpp"
#include "prob/solution/solutions.hpp"
#include "tx/network/network.hpp"

namespace kelvane::write {

using Findings = std::vector<core::diagnostic::Diagnostic>;

// Bus angles go from radians to degrees; a service or switch value counts
// as in service / closed unless it is exactly zero. Net bus injections have
// no network field: their presence gives one EMIT.OPERATING_POINT.DATA_OMITTED
// warning naming `target`.
std::pair<tx::network::BalancedNetwork, Findings> emit_operating_point_quantities(
    const prob::operating::BalancedOperatingPoint& point, std::string_view target);

// Load and generator terminal powers and switch states; the quantities the
// multiconductor model has no field for give one note naming `target`.
std::pair<dist::model::MulticonductorNetwork, Findings> apply_multiconductor_operating_point(
    const prob::operating::MulticonductorOperatingPoint& point, std::string_view target);

// Bus voltages, branch flows and generator dispatch of a solution, written
// into its instance's network.
tx::network::BalancedNetwork apply_solution_values(const prob::solution::DcPfSolution& solution);
tx::network::BalancedNetwork apply_solution_values(const prob::solution::AcPfSolution& solution);
tx::network::BalancedNetwork apply_solution_values(const prob::solution::DcOpfSolution& solution);
tx::network::BalancedNetwork apply_solution_values(const prob::solution::AcOpfSolution& solution);

}  // namespace kelvane::write
