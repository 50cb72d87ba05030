/*
 * Turns solution tables laid out by time row and component position into rows laid out by
 * component, and parallel device arrays into one record per interval. Each output_rows function
 * passes its uids and a starting position to build, whose callback fills the columns through
 * across. The uid helpers supply names in instance order, and these must match the order of the
 * table positions, since nothing here checks a uid against a column.
 */
#include "prob/formats/goc3/output_rows.hpp"

#include <algorithm>

namespace kelvane::prob::formats::goc3 {

namespace {

// The values of one component position across the time rows.
template <class Out, class T>
std::vector<Out> across(const scuc::TimeRows<T>& table, std::size_t position) {
  // Reads one column of the table: with rows of 4, 4 and 2 entries, position 3 gives two values,
  // because the last row is skipped and not padded.
  std::vector<Out> out;
  out.reserve(table.size());
  for (const auto& row : table)
    if (position < row.size()) out.push_back(static_cast<Out>(row[position]));
  return out;
}

// Pairs uid k with position first + k: three uids with first = 10 read positions 10, 11 and 12.
// The uid text is copied, so the rows don't depend on the storage behind the views.
template <class Row, class Fill>
std::vector<Row> build(UidList uids, std::size_t first, Fill fill) {
  std::vector<Row> rows;
  rows.reserve(uids.size());
  for (std::size_t k = 0; k < uids.size(); ++k) {
    Row row;
    row.uid = std::string(uids[k]);
    fill(row, first + k);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// `first` lets the caller name a slice of the buses; the uids must then be those of the slice,
// beginning with the bus at that position.
std::vector<BusOutput> bus_output_rows(UidList uids, std::size_t first,
                                       const scuc::ScucNetworkOutputs& o) {
  return build<BusOutput>(uids, first, [&](BusOutput& r, std::size_t p) {
    r.vm = across<double>(o.bus_vm, p);
    r.va = across<double>(o.bus_va, p);
  });
}

std::vector<ShuntOutput> shunt_output_rows(UidList uids, std::size_t first,
                                           const scuc::ScucNetworkOutputs& o) {
  return build<ShuntOutput>(uids, first, [&](ShuntOutput& r, std::size_t p) {
    r.step = across<std::int64_t>(o.shunt_step, p);
  });
}

// Most columns share the type double, so a swapped pair of tables would still compile; keep each
// field matched to the table of the same name.
std::vector<DeviceOutput> device_output_rows(UidList uids, std::size_t first,
                                             const scuc::ScucDeviceOutputs& o) {
  return build<DeviceOutput>(uids, first, [&](DeviceOutput& r, std::size_t p) {
    r.on_status = across<bool>(o.on_status, p);
    r.p_on = across<double>(o.p_on, p);
    r.q = across<double>(o.q, p);
    r.p_reg_res_up = across<double>(o.p_reg_res_up, p);
    r.p_reg_res_down = across<double>(o.p_reg_res_down, p);
    r.p_syn_res = across<double>(o.p_syn_res, p);
    r.p_nsyn_res = across<double>(o.p_nsyn_res, p);
    r.p_ramp_res_up_online = across<double>(o.p_ramp_res_up_online, p);
    r.p_ramp_res_down_online = across<double>(o.p_ramp_res_down_online, p);
    r.p_ramp_res_up_offline = across<double>(o.p_ramp_res_up_offline, p);
    r.p_ramp_res_down_offline = across<double>(o.p_ramp_res_down_offline, p);
    r.q_res_up = across<double>(o.q_res_up, p);
    r.q_res_down = across<double>(o.q_res_down, p);
  });
}

// AC lines and transformers have separate status tables, so `first` counts positions among the AC
// lines alone.
std::vector<AcLineOutput> ac_line_output_rows(UidList uids, std::size_t first,
                                              const scuc::ScucNetworkOutputs& o) {
  return build<AcLineOutput>(uids, first, [&](AcLineOutput& r, std::size_t p) {
    r.on_status = across<bool>(o.ac_line_on_status, p);
  });
}

std::vector<TransformerOutput> transformer_output_rows(UidList uids, std::size_t first,
                                                       const scuc::ScucNetworkOutputs& o) {
  return build<TransformerOutput>(uids, first, [&](TransformerOutput& r, std::size_t p) {
    r.tm = across<double>(o.transformer_tm, p);
    r.ta = across<double>(o.transformer_ta, p);
    r.on_status = across<bool>(o.transformer_on_status, p);
  });
}

std::vector<DcLineOutput> dc_line_output_rows(UidList uids, std::size_t first,
                                              const scuc::ScucNetworkOutputs& o) {
  return build<DcLineOutput>(uids, first, [&](DcLineOutput& r, std::size_t p) {
    r.pdc_fr = across<double>(o.dc_line_pdc_fr, p);
    r.qdc_fr = across<double>(o.dc_line_qdc_fr, p);
    r.qdc_to = across<double>(o.dc_line_qdc_to, p);
  });
}

// Iterates by reference because the views point into the instance's identifiers; a copied device
// would leave them dangling after each step. The instance must outlive the result, which can be
// passed on as a UidList.
std::vector<std::string_view> device_uids(const instance::AcScucInstance& instance) {
  std::vector<std::string_view> out;
  out.reserve(instance.inputs.devices.size());
  for (const auto& d : instance.inputs.devices) out.push_back(d.id.local_id());
  return out;
}

std::vector<std::string_view> shunt_uids(const instance::AcScucInstance& instance) {
  std::vector<std::string_view> out;
  out.reserve(instance.inputs.shunts.size());
  for (const auto& s : instance.inputs.shunts) out.push_back(s.id.local_id());
  return out;
}


std::vector<scuc::ScucDevicePeriod> device_periods(std::size_t first, std::size_t last,
                                                   const DevicePeriodArrays& a) {
  // Takes the shortest of all the arrays read below, so no index t runs past any of them. An array
  // added to the record must be added here too.
  std::size_t limit = std::min(
      {a.on_status_lb.size(), a.on_status_ub.size(), a.p_lb.size(), a.p_ub.size(), a.q_lb.size(),
       a.q_ub.size(), a.cost.size(), a.p_reg_res_up_cost.size(), a.p_reg_res_down_cost.size(),
       a.p_syn_res_cost.size(), a.p_nsyn_res_cost.size(), a.p_ramp_res_up_online_cost.size(),
       a.p_ramp_res_down_online_cost.size(), a.p_ramp_res_up_offline_cost.size(),
       a.p_ramp_res_down_offline_cost.size(), a.q_res_up_cost.size(), a.q_res_down_cost.size()});
  // With first = 2, last = 10 and a shortest array of 5 entries, the records cover t = 2, 3 and 4.
  last = std::min(last, limit);
  std::vector<scuc::ScucDevicePeriod> out;
  // Guards the unsigned subtraction in reserve: first = 4 and last = 2 would wrap to a huge size.
  // It also covers a clamp that brought `last` down to `first` or lower.
  if (last <= first) return out;
  out.reserve(last - first);
  for (std::size_t t = first; t < last; ++t) {
    scuc::ScucDevicePeriod p;
    p.on_status_min = a.on_status_lb[t];
    p.on_status_max = a.on_status_ub[t];
    p.active_power_min = a.p_lb[t];
    p.active_power_max = a.p_ub[t];
    p.reactive_power_min = a.q_lb[t];
    p.reactive_power_max = a.q_ub[t];
    p.energy_cost_blocks = a.cost[t];
    // Filled by position, so this order must stay that of the members of reserve_costs; two
    // swapped costs would still compile.
    p.reserve_costs = {a.p_reg_res_up_cost[t],
                       a.p_reg_res_down_cost[t],
                       a.p_syn_res_cost[t],
                       a.p_nsyn_res_cost[t],
                       a.p_ramp_res_up_online_cost[t],
                       a.p_ramp_res_down_online_cost[t],
                       a.p_ramp_res_up_offline_cost[t],
                       a.p_ramp_res_down_offline_cost[t],
                       a.q_res_up_cost[t],
                       a.q_res_down_cost[t]};
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kelvane::prob::formats::goc3
