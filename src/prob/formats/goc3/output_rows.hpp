// The per-component rows a GO Challenge 3 solution document carries, taken
// from an AC unit commitment solution, and the per-interval device records
// a problem projection builds from a device's time series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prob/instance/instances.hpp"
#include "prob/scuc/records.hpp"

namespace kelvane::prob::formats::goc3 {

// One row per component: its uid and one value per interval.
struct BusOutput {
  std::string uid;
  std::vector<double> vm, va;
  friend bool operator==(const BusOutput&, const BusOutput&) = default;
};
struct ShuntOutput {
  std::string uid;
  std::vector<std::int64_t> step;
  friend bool operator==(const ShuntOutput&, const ShuntOutput&) = default;
};
struct AcLineOutput {
  std::string uid;
  std::vector<bool> on_status;
  friend bool operator==(const AcLineOutput&, const AcLineOutput&) = default;
};
struct TransformerOutput {
  std::string uid;
  std::vector<double> tm, ta;
  std::vector<bool> on_status;
  friend bool operator==(const TransformerOutput&, const TransformerOutput&) = default;
};
struct DcLineOutput {
  std::string uid;
  std::vector<double> pdc_fr, qdc_fr, qdc_to;
  friend bool operator==(const DcLineOutput&, const DcLineOutput&) = default;
};
// The ramping reserves in the document's order: up-online, down-online,
// up-offline, down-offline. Startup and shutdown states are not carried.
struct DeviceOutput {
  std::string uid;
  std::vector<bool> on_status;
  std::vector<double> p_on, q, p_reg_res_up, p_reg_res_down, p_syn_res, p_nsyn_res,
      p_ramp_res_up_online, p_ramp_res_down_online, p_ramp_res_up_offline, p_ramp_res_down_offline,
      q_res_up, q_res_down;
  friend bool operator==(const DeviceOutput&, const DeviceOutput&) = default;
};

struct TimeSeriesOutput {
  std::vector<BusOutput> bus;
  std::vector<ShuntOutput> shunt;
  std::vector<DeviceOutput> simple_dispatchable_device;
  std::vector<AcLineOutput> ac_line;
  std::vector<TransformerOutput> two_winding_transformer;
  std::vector<DcLineOutput> dc_line;
  friend bool operator==(const TimeSeriesOutput&, const TimeSeriesOutput&) = default;
};
struct SolutionDocument {
  TimeSeriesOutput time_series_output;
  friend bool operator==(const SolutionDocument&, const SolutionDocument&) = default;
};

using UidList = std::span<const std::string_view>;

// The k-th uid takes the values at component position first + k of every
// time row. A table without time rows gives empty lists; a position past a
// row (which a solution that passed its constructor never has) gives no
// value for that row.
std::vector<BusOutput> bus_output_rows(UidList uids, std::size_t first,
                                       const scuc::ScucNetworkOutputs& outputs);
std::vector<ShuntOutput> shunt_output_rows(UidList uids, std::size_t first,
                                           const scuc::ScucNetworkOutputs& outputs);
std::vector<DeviceOutput> device_output_rows(UidList uids, std::size_t first,
                                             const scuc::ScucDeviceOutputs& outputs);
std::vector<AcLineOutput> ac_line_output_rows(UidList uids, std::size_t first,
                                              const scuc::ScucNetworkOutputs& outputs);
std::vector<TransformerOutput> transformer_output_rows(UidList uids, std::size_t first,
                                                       const scuc::ScucNetworkOutputs& outputs);
std::vector<DcLineOutput> dc_line_output_rows(UidList uids, std::size_t first,
                                              const scuc::ScucNetworkOutputs& outputs);

// The local identifiers of the instance's devices and shunts, in order;
// they borrow the instance's texts.
std::vector<std::string_view> device_uids(const instance::AcScucInstance& instance);
std::vector<std::string_view> shunt_uids(const instance::AcScucInstance& instance);


// A device's per-interval arrays, in the order the records take them.
struct DevicePeriodArrays {
  std::span<const bool> on_status_lb, on_status_ub;
  std::span<const double> p_lb, p_ub, q_lb, q_ub;
  std::span<const std::vector<scuc::ScucEnergyCostBlock>> cost;
  std::span<const double> p_reg_res_up_cost, p_reg_res_down_cost, p_syn_res_cost, p_nsyn_res_cost,
      p_ramp_res_up_online_cost, p_ramp_res_down_online_cost, p_ramp_res_up_offline_cost,
      p_ramp_res_down_offline_cost, q_res_up_cost, q_res_down_cost;
};

// One record per interval t with first <= t < last; none when last <= first.
// The caller gives every array one entry per interval; intervals past the
// shortest array are not built.
std::vector<scuc::ScucDevicePeriod> device_periods(std::size_t first, std::size_t last,
                                                   const DevicePeriodArrays& arrays);

}  // namespace kelvane::prob::formats::goc3
