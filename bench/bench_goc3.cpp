// GO Challenge 3 problem and solution throughput: the whole problem read
// (parse, network, checks, projection, instance) and the solution read and
// write, on the public cases at hand and on a synthetic problem of about
// 300 MB. goc3_bench.py times json.loads and orjson.loads of the same texts.
//
// Usage: bench_goc3 [megabytes] [--write DIR]   (DIR receives the synthetic
//        problem.json and solution.json for goc3_bench.py)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/source/source.hpp"
#include "prob/formats/goc3/problem.hpp"

namespace g3 = kelvane::prob::formats::goc3;
namespace src = kelvane::core::source;

namespace {

using Clock = std::chrono::steady_clock;

// Smallest wall time of the runs, in seconds: the minimum drops runs that other work on the
// machine slowed. With reps below 1, f is not run and the 1e300 start value comes back.
template <class F>
double best_seconds(F&& f, int reps) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

// Wraps a copy of the text as an in-memory source, since the readers take a buffer and not a
// string. run() calls it outside the timed lambdas, so this copy is in no figure.
src::BufferRef buffer(std::string name, const std::string& text) {
  auto s = src::Source::from_memory(std::move(name), src::Bytes::copy_of(text));
  if (!s) std::abort();
  auto b = s->primary_buffer();
  if (!b) std::abort();
  return *b;
}

// JSON array with v repeated t times as raw text: t = 3 and "0.25" give [0.25, 0.25, 0.25], t = 0
// gives []. As v is neither quoted nor checked, it may itself be an array, as for the cost blocks.
std::string series(std::size_t t, const char* v) {
  std::string out = "[";
  for (std::size_t i = 0; i < t; ++i) {
    if (i) out += ", ";
    out += v;
  }
  return out + "]";
}

// A ring of buses, one producer and one consumer per bus, a line per bus, a
// transformer per ten buses; T intervals.
std::string synthetic(std::size_t buses, std::size_t t) {
  std::string s;
  s.reserve(buses * t * 1200);
  auto bus = [](std::size_t i) { return "\"bus_" + std::to_string(i) + "\""; };
  s += R"({"network": {"general": {"base_norm_mva": 100},
 "violation_cost": {"p_bus_vio_cost": 1e6, "q_bus_vio_cost": 1e6, "s_vio_cost": 500, "e_vio_cost": 1e5},
 "bus": [)";
  for (std::size_t i = 0; i < buses; ++i) {
    if (i) s += ",\n";
    s +=
        "{\"uid\": " + bus(i) +
        R"(, "vm_ub": 1.1, "vm_lb": 0.9, "active_reserve_uids": ["prz"], "reactive_reserve_uids": ["qrz"], "base_nom_volt": 138.0, "initial_status": {"vm": 1.01, "va": -0.0123}})";
  }
  s += "],\n \"shunt\": [],\n \"simple_dispatchable_device\": [";
  const std::string dev_tail =
      R"(, "startup_cost": 100.5, "shutdown_cost": 0.0, "on_cost": 12.25, "startup_states": [[0.0, 8.0]], "startups_ub": [[0.0, 8.0, 2]], "energy_req_ub": [], "energy_req_lb": [], "in_service_time_lb": 2.0, "down_time_lb": 2.0, "p_ramp_up_ub": 0.5, "p_ramp_down_ub": 0.5, "p_startup_ramp_ub": 0.5, "p_shutdown_ramp_ub": 0.5, "p_reg_res_up_ub": 0.1, "p_reg_res_down_ub": 0.1, "p_syn_res_ub": 0.1, "p_nsyn_res_ub": 0.1, "p_ramp_res_up_online_ub": 0.1, "p_ramp_res_down_online_ub": 0.1, "p_ramp_res_up_offline_ub": 0.1, "p_ramp_res_down_offline_ub": 0.1, "initial_status": {"on_status": 1, "p": 0.3, "q": 0.05, "accu_down_time": 0.0, "accu_up_time": 10.0}, "q_linear_cap": 0, "q_bound_cap": 0})";
  for (std::size_t i = 0; i < buses; ++i) {
    if (i) s += ",\n";
    s += "{\"uid\": \"g" + std::to_string(i) + "\", \"bus\": " + bus(i) +
         ", \"device_type\": \"producer\"" + dev_tail + ",\n";
    s += "{\"uid\": \"c" + std::to_string(i) + "\", \"bus\": " + bus(i) +
         ", \"device_type\": \"consumer\"" + dev_tail;
  }
  s += "],\n \"ac_line\": [";
  for (std::size_t i = 0; i < buses; ++i) {
    if (i) s += ",\n";
    // The modulo closes the ring: with 10 buses, line l9 runs from bus_9 back to bus_0.
    s +=
        "{\"uid\": \"l" + std::to_string(i) + "\", \"fr_bus\": " + bus(i) +
        ", \"to_bus\": " + bus((i + 1) % buses) +
        R"(, "r": 0.001, "x": 0.01, "b": 0.002, "mva_ub_nom": 5.0, "mva_ub_em": 6.0, "connection_cost": 1.0, "disconnection_cost": 1.0, "initial_status": {"on_status": 1}, "additional_shunt": 0})";
  }
  s += "],\n \"two_winding_transformer\": [";
  // The bound keeps to_bus inside the bus list: 21 buses give t0 and t10 but no t20, which would
  // need bus_21. Each transformer lies beside the line of the same number.
  for (std::size_t i = 0; i + 1 < buses; i += 10) {
    if (i) s += ",\n";
    s +=
        "{\"uid\": \"t" + std::to_string(i) + "\", \"fr_bus\": " + bus(i) +
        ", \"to_bus\": " + bus(i + 1) +
        R"(, "r": 0.0, "x": 0.02, "b": 0.0, "mva_ub_nom": 5.0, "mva_ub_em": 6.0, "connection_cost": 0.0, "disconnection_cost": 0.0, "initial_status": {"on_status": 1, "tm": 1.0, "ta": 0.0}, "additional_shunt": 0, "tm_ub": 1.1, "tm_lb": 0.9, "ta_ub": 0.0, "ta_lb": 0.0})";
  }
  s += R"(],
 "dc_line": [],
 "active_zonal_reserve": [{"uid": "prz", "REG_UP": 0.05, "REG_DOWN": 0.05, "SYN": 0.05, "NSYN": 0.05, "REG_UP_vio_cost": 1e3, "REG_DOWN_vio_cost": 1e3, "SYN_vio_cost": 1e3, "NSYN_vio_cost": 1e3, "RAMPING_RESERVE_UP_vio_cost": 1e3, "RAMPING_RESERVE_DOWN_vio_cost": 1e3}],
 "reactive_zonal_reserve": [{"uid": "qrz", "REACT_UP_vio_cost": 1e3, "REACT_DOWN_vio_cost": 1e3}]},
 "time_series_input": {"general": {"time_periods": )";
  // Every series below is made with the same t as time_periods, so each holds one entry per
  // interval.
  s += std::to_string(t) + ", \"interval_duration\": " + series(t, "0.25") +
       "},\n \"simple_dispatchable_device\": [";
  const std::string ones = series(t, "1"), zeros = series(t, "0"), pub = series(t, "0.85"),
                    plb = series(t, "0.0"), qub = series(t, "0.3"), qlb = series(t, "-0.3"),
                    costs = series(t, "1.5"), blocks = series(t, "[[10.5, 0.5], [20.25, 0.5]]");
  // The uids must match the device records above: even i is a producer, odd i a consumer and i / 2
  // the bus, so i = 5 gives c2.
  for (std::size_t i = 0; i < 2 * buses; ++i) {
    if (i) s += ",\n";
    s += "{\"uid\": \"" + std::string(i % 2 ? "c" : "g") + std::to_string(i / 2) +
         "\", \"on_status_ub\": " + ones + ", \"on_status_lb\": " + zeros + ", \"p_ub\": " + pub +
         ", \"p_lb\": " + plb + ", \"q_ub\": " + qub + ", \"q_lb\": " + qlb +
         ", \"cost\": " + blocks;
    for (const char* k :
         {"p_reg_res_up_cost", "p_reg_res_down_cost", "p_syn_res_cost", "p_nsyn_res_cost",
          "p_ramp_res_up_online_cost", "p_ramp_res_down_online_cost", "p_ramp_res_up_offline_cost",
          "p_ramp_res_down_offline_cost", "q_res_up_cost", "q_res_down_cost"}) {
      s += ", \"" + std::string(k) + "\": " + costs;
    }
    s += "}";
  }
  s += "],\n \"active_zonal_reserve\": [{\"uid\": \"prz\", \"RAMPING_RESERVE_UP\": " +
       series(t, "0.1") + ", \"RAMPING_RESERVE_DOWN\": " + series(t, "0.1") +
       "}],\n \"reactive_zonal_reserve\": [{\"uid\": \"qrz\", \"REACT_UP\": " + series(t, "0.1") +
       ", \"REACT_DOWN\": " + series(t, "0.1") + "}]},\n \"reliability\": {\"contingency\": []}}\n";
  return s;
}

// An all-ones solution of the instance, written by the writer.
kelvane::prob::solution::AcScucSolution ones_solution(
    std::shared_ptr<const kelvane::prob::instance::AcScucInstance> inst) {
  namespace sc = kelvane::prob::scuc;
  const std::size_t t = inst->inputs.interval_durations.size();
  std::size_t lines = 0, xfmrs = 0;
  // The component type of the switching-cost id tells the two apart: "branch" counts as a line,
  // anything else as a transformer. The counts become table widths, so a branch without an entry
  // here would get no column.
  for (const auto& c : inst->inputs.branch_switching_costs) {
    (c.id.component_type() == "branch" ? lines : xfmrs) += 1;
  }
  // f and b make t equal rows of width w, 0.5 for quantities and 1 for statuses; w = 0, as for the
  // DC lines of the synthetic problem, gives rows without columns.
  auto f = [&](std::size_t w) { return sc::TimeRows<double>(t, std::vector<double>(w, 0.5)); };
  auto b = [&](std::size_t w) { return sc::StatusRows(t, std::vector<std::uint8_t>(w, 1)); };
  sc::ScucNetworkOutputs n;
  const std::size_t buses = inst->network->buses->size(), dc = inst->network->hvdc->size(),
                    dev = inst->inputs.devices.size();
  n.bus_vm = f(buses);
  n.bus_va = f(buses);
  n.shunt_step =
      sc::TimeRows<std::int64_t>(t, std::vector<std::int64_t>(inst->inputs.shunts.size(), 1));
  n.ac_line_on_status = b(lines);
  n.transformer_tm = f(xfmrs);
  n.transformer_ta = f(xfmrs);
  n.transformer_on_status = b(xfmrs);
  n.dc_line_pdc_fr = f(dc);
  n.dc_line_qdc_fr = f(dc);
  n.dc_line_qdc_to = f(dc);
  sc::ScucDeviceOutputs d;
  d.on_status = b(dev);
  // Devices are on in every interval, so nothing starts or stops and both transition tables hold
  // zeros.
  d.startup_status = sc::StatusRows(t, std::vector<std::uint8_t>(dev, 0));
  d.shutdown_status = d.startup_status;
  // These device tables share one shape, t by dev; a member left out of the list would stay
  // default-constructed, without its rows.
  for (auto* c : {&d.p_on, &d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                  &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline, &d.p_ramp_res_down_online,
                  &d.p_ramp_res_down_offline, &d.q_res_up, &d.q_res_down}) {
    *c = f(dev);
  }
  // inst is moved only here, after the last size was read from it; the caller's own pointer still
  // holds the instance.
  auto s = kelvane::prob::solution::new_ac_scuc_solution(
      std::move(inst), kelvane::prob::solution::Termination::not_reported, std::move(n),
      std::move(d), std::nullopt);
  if (!s) std::abort();
  return std::move(*s);
}

// Each stage feeds the next: the problem read yields the instance, the instance shapes a made-up
// solution, the writer turns that into text, and the text is read back against the same instance.
// reps must be at least 1, or inst stays null when ones_solution() reads its sizes.
void run(const std::string& label, const std::string& text, int reps, const char* write_dir) {
  const double mb = static_cast<double>(text.size()) / 1e6;
  auto problem = buffer("problem.json", text);
  std::shared_ptr<const kelvane::prob::instance::AcScucInstance> inst;
  const double read_s = best_seconds(
      [&] {
        auto r = g3::read_goc3_problem(*problem);
        if (!r) {
          std::fprintf(stderr, "%s\n", r.error().fmt_display().c_str());
          std::abort();
        }
        // From the second repetition on, this assignment also releases the instance of the one
        // before, and that counts in the read time.
        inst =
            std::make_shared<const kelvane::prob::instance::AcScucInstance>(std::move(r->instance));
      },
      reps);
  const auto solution = ones_solution(inst);
  std::string written;
  const double write_s = best_seconds([&] { written = *g3::write_goc3_output(solution); }, reps);
  auto sol_buffer = buffer("solution.json", written);
  const double sol_read_s = best_seconds(
      [&] {
        if (!g3::read_goc3_solution(inst, *sol_buffer)) std::abort();
      },
      reps);
  const double smb = static_cast<double>(written.size()) / 1e6;
  std::printf(
      "%-28s problem %8.1f MB read %8.3f s %7.1f MB/s | solution %8.1f MB write %7.1f MB/s read "
      "%7.1f MB/s\n",
      label.c_str(), mb, read_s, mb / read_s, smb, smb / write_s, smb / sol_read_s);
  // The label keeps the cases apart, as in synthetic.problem.json. The directory must exist
  // already: ofstream creates files, not directories.
  if (write_dir != nullptr) {
    std::ofstream(std::filesystem::path(write_dir) / (label + ".problem.json")) << text;
    std::ofstream(std::filesystem::path(write_dir) / (label + ".solution.json")) << written;
  }
}

}  // namespace

int main(int argc, char** argv) {
  double megabytes = 300;
  const char* write_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--write" && i + 1 < argc) {
      write_dir = argv[++i];
    } else {
      // Any other argument is read as the size, the last one winning. atof gives 0 for text that
      // is no number, which ends as the smallest case of 10 buses.
      megabytes = std::atof(argv[i]);
    }
  }
  const char* data = std::getenv("KELVANE_TESTDATA");
  // Without the variable the path is relative to the working directory, not to the program. If the
  // directory is not there, the synthetic case still runs.
  std::filesystem::path dir = data ? std::filesystem::path(data) / "goc3-json"
                                   : std::filesystem::path("../shared/testdata/goc3-json");
  if (std::filesystem::is_directory(dir)) {
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      // Every .json file here is taken for a problem, and run() aborts on one the reader refuses,
      // so solutions must be kept elsewhere; subdirectories are not entered.
      if (e.path().extension() != ".json") continue;
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      run(e.path().stem().string(), ss.str(), 5, write_dir);
    }
  }
  // About 1.35 MB per 100 buses at 48 intervals.
  const std::size_t buses = static_cast<std::size_t>(megabytes / 1.35 * 100);
  // The default 300 gives 300 / 1.35 * 100, cut to 22,222 buses. The size estimate holds for the
  // 48 intervals passed here, so change the two together.
  run("synthetic", synthetic(std::max<std::size_t>(buses, 10), 48), 2, write_dir);
  return 0;
}
