// Feeds arbitrary bytes to the GO Challenge 3 solution reader against a
// fixed small instance; a solution it accepts must write and read back to
// the same columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/source/source.hpp"
#include "prob/formats/goc3/problem.hpp"

namespace {

namespace g3 = kelvane::prob::formats::goc3;
namespace src = kelvane::core::source;

// Smallest grid with one of each device kind: both buses are named by the devices, so a renamed
// uid has to change everywhere it is used. For example, g0 appears in the network and again under
// time_series_input. time_periods is 2, so interval_duration and each per-period list of g0 hold
// two entries; adding a period means lengthening them all. The reader must accept this text, or
// instance() aborts on the first input.
constexpr std::string_view kProblem = R"({"network": {
 "general": {"base_norm_mva": 100},
 "violation_cost": {"p_bus_vio_cost": 1, "q_bus_vio_cost": 1, "s_vio_cost": 1, "e_vio_cost": 1},
 "bus": [{"uid": "b0", "vm_ub": 1.1, "vm_lb": 0.9, "active_reserve_uids": [], "reactive_reserve_uids": [],
          "base_nom_volt": 1, "initial_status": {"vm": 1, "va": 0}},
         {"uid": "b1", "vm_ub": 1.1, "vm_lb": 0.9, "active_reserve_uids": [], "reactive_reserve_uids": [],
          "base_nom_volt": 1, "initial_status": {"vm": 1, "va": 0}}],
 "shunt": [{"uid": "s0", "bus": "b1", "gs": 0, "bs": 0.1, "step_ub": 1, "step_lb": 0, "initial_status": {"step": 1}}],
 "simple_dispatchable_device": [{"uid": "g0", "bus": "b0", "device_type": "producer", "startup_cost": 0,
   "shutdown_cost": 0, "on_cost": 0, "startup_states": [], "startups_ub": [], "energy_req_ub": [],
   "energy_req_lb": [], "in_service_time_lb": 0, "down_time_lb": 0, "p_ramp_up_ub": 1, "p_ramp_down_ub": 1,
   "p_startup_ramp_ub": 1, "p_shutdown_ramp_ub": 1, "p_reg_res_up_ub": 0, "p_reg_res_down_ub": 0,
   "p_syn_res_ub": 0, "p_nsyn_res_ub": 0, "p_ramp_res_up_online_ub": 0, "p_ramp_res_down_online_ub": 0,
   "p_ramp_res_up_offline_ub": 0, "p_ramp_res_down_offline_ub": 0,
   "initial_status": {"on_status": 1, "p": 0, "q": 0, "accu_down_time": 0, "accu_up_time": 1},
   "q_linear_cap": 0, "q_bound_cap": 0}],
 "ac_line": [{"uid": "l0", "fr_bus": "b0", "to_bus": "b1", "r": 0, "x": 0.1, "b": 0, "mva_ub_nom": 1,
   "mva_ub_em": 1, "connection_cost": 0, "disconnection_cost": 0, "initial_status": {"on_status": 1},
   "additional_shunt": 0}],
 "two_winding_transformer": [{"uid": "t0", "fr_bus": "b1", "to_bus": "b0", "r": 0, "x": 0.1, "b": 0,
   "mva_ub_nom": 1, "mva_ub_em": 1, "connection_cost": 0, "disconnection_cost": 0,
   "initial_status": {"on_status": 1, "tm": 1, "ta": 0}, "additional_shunt": 0, "tm_ub": 1, "tm_lb": 1,
   "ta_ub": 0, "ta_lb": 0}],
 "dc_line": [{"uid": "d0", "fr_bus": "b0", "to_bus": "b1", "pdc_ub": 1, "qdc_fr_ub": 0, "qdc_fr_lb": 0,
   "qdc_to_ub": 0, "qdc_to_lb": 0, "initial_status": {"pdc_fr": 0, "qdc_fr": 0, "qdc_to": 0}}],
 "active_zonal_reserve": [], "reactive_zonal_reserve": []},
 "time_series_input": {"general": {"time_periods": 2, "interval_duration": [1, 1]},
  "simple_dispatchable_device": [{"uid": "g0", "on_status_ub": [1, 1], "on_status_lb": [0, 0],
   "p_ub": [1, 1], "p_lb": [0, 0], "q_ub": [0, 0], "q_lb": [0, 0], "cost": [[[1, 1]], [[1, 1]]],
   "p_reg_res_up_cost": [0, 0], "p_reg_res_down_cost": [0, 0], "p_syn_res_cost": [0, 0],
   "p_nsyn_res_cost": [0, 0], "p_ramp_res_up_online_cost": [0, 0], "p_ramp_res_down_online_cost": [0, 0],
   "p_ramp_res_up_offline_cost": [0, 0], "p_ramp_res_down_offline_cost": [0, 0],
   "q_res_up_cost": [0, 0], "q_res_down_cost": [0, 0]}],
  "active_zonal_reserve": [], "reactive_zonal_reserve": []},
 "reliability": {"contingency": []}})";

// Copies the text into an in-memory source and hands out its primary buffer. The local source is
// gone by the time the caller uses the result, so callers hold only the returned reference.
// Neither step parses the text as JSON, so a failure here aborts instead of counting as a rejected
// input.
src::BufferRef buffer(std::string_view text) {
  auto source = src::Source::from_memory("solution.json", src::Bytes::copy_of(text));
  if (!source) std::abort();
  auto b = source->primary_buffer();
  if (!b) std::abort();
  return *b;
}

// Parses kProblem on the first call only; later calls return the same shared object. Both reads of
// one input therefore work against one instance, and the const element type keeps one input from
// altering it for the next.
std::shared_ptr<const kelvane::prob::instance::AcScucInstance> instance() {
  static const auto inst = [] {
    auto read = g3::read_goc3_problem(*buffer(kProblem));
    // The problem text is fixed, so a refusal can't come from the fuzzed bytes.
    if (!read) std::abort();
    return std::make_shared<const kelvane::prob::instance::AcScucInstance>(
        std::move(read->instance));
  }();
  return inst;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto solution = g3::read_goc3_solution(instance(), *buffer(text));
  // Refusing the bytes is a normal outcome; the checks below apply only to accepted solutions.
  if (!solution) return 0;
  auto written = g3::write_goc3_output(*solution);
  // Once a solution has been accepted, failing to write it is a finding.
  if (!written) std::abort();
  auto back = g3::read_goc3_solution(instance(), *buffer(*written));
  // The failure test comes first because back may be dereferenced only when the second read
  // succeeded. Columns are compared, not text, since the input may differ from the written form in
  // spacing alone.
  if (!back || back->network_outputs != solution->network_outputs ||
      back->device_outputs != solution->device_outputs) {
    std::abort();
  }
  return 0;
}
