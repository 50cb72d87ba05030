/*
 * Accepts a unit commitment result only when its time tables fit the instance. The constructor
 * first counts intervals and components, then runs the network tables and the device tables
 * through one shared shape test, with a finiteness test added for floating-point tables. Only
 * after both groups pass are the outputs moved into the solution. The row checks can also be
 * called on a single table.
 */
#include <cmath>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution {

namespace {

namespace codes = core::diagnostic::codes;
using core::error::Error;

// Fixes the error code, so a non-finite value is reported under the same code as a wrong table
// size.
Error shape(std::string message) {
  return Error::from_registry(codes::BUILD_SOLUTION_SHAPE_MISMATCH, message);
}

// Steps shared by every table: an empty table passes; otherwise one time
// row per interval, then every row as wide as the component list.
template <class T>
Status check_shape(std::string_view name, const scuc::TimeRows<T>& table, std::size_t intervals,
                   std::size_t components) {
  if (table.empty()) return {};
  // Applies even when there are no components: with 3 intervals, a table that is not empty still
  // needs three rows, each of them empty.
  if (table.size() != intervals)
    return shape(std::string(name) + " carries " + std::to_string(table.size()) +
                 " time rows; the instance states " + std::to_string(intervals) + " intervals");
  // Each row is measured, so a ragged table is caught at its first wrong row. The row number in
  // the message counts from zero.
  for (std::size_t t = 0; t < table.size(); ++t)
    if (table[t].size() != components)
      return shape(std::string(name) + " time row " + std::to_string(t) + " carries " +
                   std::to_string(table[t].size()) + " values; the instance states " +
                   std::to_string(components) + " components");
  return {};
}

}  // namespace

Status check_scuc_float_rows(std::string_view column_name, const scuc::TimeRows<double>& table,
                             std::size_t intervals, std::size_t components) {
  // Shape goes first, so a table that is both ragged and non-finite is reported for its shape.
  if (auto s = check_shape(column_name, table, intervals, components); !s) return s;
  // Stops at the first NaN or infinity in time order; one in interval 2 for component 0 is
  // reported as [2][0] after the column name.
  for (std::size_t t = 0; t < table.size(); ++t)
    for (std::size_t j = 0; j < table[t].size(); ++j)
      if (!std::isfinite(table[t][j]))
        return shape(std::string(column_name) + "[" + std::to_string(t) + "][" + std::to_string(j) +
                     "] is not finite: " + core::num::plain(table[t][j]));
  return {};
}

// Integers cannot be NaN or infinite, so shape is the whole test. The range of the values is not
// looked at.
Status check_scuc_interval_rows(std::string_view column_name,
                                const scuc::TimeRows<std::int64_t>& table, std::size_t intervals,
                                std::size_t components) {
  return check_shape(column_name, table, intervals, components);
}

// StatusRows has to be a TimeRows of some element type, or check_shape could not deduce T.
Status check_scuc_interval_rows(std::string_view column_name, const scuc::StatusRows& table,
                                std::size_t intervals, std::size_t components) {
  return check_shape(column_name, table, intervals, components);
}

namespace {

// The table dimensions of one instance, held as plain numbers so they stay usable after the
// instance pointer is moved.
struct ScucCounts {
  std::size_t intervals = 0, buses = 0, shunts = 0, ac_lines = 0, transformers = 0, dc_lines = 0,
              devices = 0;
};

ScucCounts count(const instance::AcScucInstance* inst) {
  ScucCounts c;
  // A null instance leaves all counts at zero, and then only empty tables pass.
  if (!inst) return c;
  const auto& in = inst->inputs;
  c.intervals = in.interval_durations.size();
  c.buses = inst->network->buses->size();
  c.shunts = in.shunts.size();
  // AC lines and transformers are counted from the switching cost entries, not from a network
  // table. Costs for a branch, a transformer and another branch give ac_lines = 2 and transformers
  // = 1; an entry of any other type counts in neither.
  for (const auto& cost : in.branch_switching_costs)
    if (cost.id.component_type() == "branch") ++c.ac_lines;
  for (const auto& cost : in.branch_switching_costs)
    if (cost.id.component_type() == "transformer") ++c.transformers;
  c.dc_lines = inst->network->hvdc->size();
  c.devices = in.devices.size();
  return c;
}

// The first bad table in this order is the one reported. Shunt steps and on statuses go through
// the interval checks, which test shape alone.
Status check_network(const scuc::ScucNetworkOutputs& o, const ScucCounts& c) {
  const std::size_t h = c.intervals;
  if (auto s = check_scuc_float_rows("bus vm", o.bus_vm, h, c.buses); !s) return s;
  if (auto s = check_scuc_float_rows("bus va", o.bus_va, h, c.buses); !s) return s;
  if (auto s = check_scuc_interval_rows("shunt step", o.shunt_step, h, c.shunts); !s) return s;
  if (auto s = check_scuc_interval_rows("ac line on status", o.ac_line_on_status, h, c.ac_lines);
      !s)
    return s;
  if (auto s = check_scuc_float_rows("transformer tm", o.transformer_tm, h, c.transformers); !s)
    return s;
  if (auto s = check_scuc_float_rows("transformer ta", o.transformer_ta, h, c.transformers); !s)
    return s;
  if (auto s = check_scuc_interval_rows("transformer on status", o.transformer_on_status, h,
                                        c.transformers);
      !s)
    return s;
  if (auto s = check_scuc_float_rows("dc line pdc_fr", o.dc_line_pdc_fr, h, c.dc_lines); !s)
    return s;
  if (auto s = check_scuc_float_rows("dc line qdc_fr", o.dc_line_qdc_fr, h, c.dc_lines); !s)
    return s;
  return check_scuc_float_rows("dc line qdc_to", o.dc_line_qdc_to, h, c.dc_lines);
}

Status check_devices(const scuc::ScucDeviceOutputs& o, const ScucCounts& c) {
  const std::size_t h = c.intervals, d = c.devices;
  // Status tables come before the float tables, so when both groups have a fault the status table
  // is named.
  for (auto [name, table] : {std::pair{"device on status", &o.on_status},
                             std::pair{"device startup status", &o.startup_status},
                             std::pair{"device shutdown status", &o.shutdown_status}})
    if (auto s = check_scuc_interval_rows(name, *table, h, d); !s) return s;
  // The element type is spelled out, so another float table is covered by adding one entry to this
  // list.
  const std::pair<const char*, const scuc::TimeRows<double>*> floats[] = {
      {"device p_on", &o.p_on},
      {"device q", &o.q},
      {"device p_reg_res_up", &o.p_reg_res_up},
      {"device p_reg_res_down", &o.p_reg_res_down},
      {"device p_syn_res", &o.p_syn_res},
      {"device p_nsyn_res", &o.p_nsyn_res},
      {"device p_ramp_res_up_online", &o.p_ramp_res_up_online},
      {"device p_ramp_res_up_offline", &o.p_ramp_res_up_offline},
      {"device p_ramp_res_down_online", &o.p_ramp_res_down_online},
      {"device p_ramp_res_down_offline", &o.p_ramp_res_down_offline},
      {"device q_res_up", &o.q_res_up},
      {"device q_res_down", &o.q_res_down}};
  for (const auto& [name, table] : floats)
    if (auto s = check_scuc_float_rows(name, *table, h, d); !s) return s;
  return {};
}

}  // namespace

Result<AcScucSolution> new_ac_scuc_solution(AcScucInstanceRef instance, Termination termination,
                                            scuc::ScucNetworkOutputs network_outputs,
                                            scuc::ScucDeviceOutputs device_outputs,
                                            std::optional<double> objective) {
  // Has to come before instance is moved from: get() would then return null, and all counts would
  // be zero.
  const ScucCounts c = count(instance.get());
  if (auto s = check_network(network_outputs, c); !s) return std::move(s).error();
  if (auto s = check_devices(device_outputs, c); !s) return std::move(s).error();
  AcScucSolution out;
  out.instance = std::move(instance);
  out.termination = termination;
  out.network_outputs = std::move(network_outputs);
  out.device_outputs = std::move(device_outputs);
  // Taken over without a test, so an absent objective is no error here.
  out.objective = objective;
  return out;
}

}  // namespace kelvane::prob::solution
