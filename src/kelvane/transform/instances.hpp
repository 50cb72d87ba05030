// Calculation instances built from a module's network: one new module whose
// value is the instance (the network shared, not copied) with one
// "transform" history entry, and the network a balanced operating point
// states.
#pragma once

#include "core/error/error.hpp"
#include "kelvane/read/module.hpp"
#include "prob/instance/lindist3flow.hpp"
#include "prob/operating/operating_point.hpp"
#include "tx/network/network.hpp"

namespace kelvane::transform {

using core::error::Result;
using prob::instance::lindist3flow::LinDist3FlowBuildOptions;

// Each takes the module by reference and never changes it. A module that
// already holds the instance kind comes back as an exact copy.
Result<Module> to_dc_pf_instance(const Module& module);
Result<Module> to_ac_pf_instance(const Module& module);
Result<Module> to_dc_opf_instance(const Module& module);
Result<Module> to_ac_opf_instance(const Module& module);
Result<Module> to_mc_ac_pf_instance(const Module& module);
Result<Module> to_mc_ac_opf_instance(const Module& module);
Result<Module> to_lindist3flow_pf_instance(const Module& module,
                                           const LinDist3FlowBuildOptions& options = {});
Result<Module> to_lindist3flow_opf_instance(const Module& module,
                                            const LinDist3FlowBuildOptions& options = {});

// The options as the JSON object a history entry records.
core::json::Value build_options_json(const LinDist3FlowBuildOptions& options);

// A copy of the point's network with the point's quantities applied; the
// findings of the application (net bus injections have no network field)
// are dropped.
tx::network::BalancedNetwork operating_point_network(
    const prob::operating::BalancedOperatingPoint& point);

}  // namespace kelvane::transform
