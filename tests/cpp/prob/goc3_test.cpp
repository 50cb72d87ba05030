// GO Challenge 3 problems and solutions: the network reader, the strict
// decoder's messages, the findings, and the solution round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../tx/matpower_testdata.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/source/source.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "prob/formats/goc3/solution.hpp"
#include "tx/format/goc3/network.hpp"

namespace kelvane {
namespace {

namespace g3 = prob::formats::goc3;
namespace json = core::json;

// Two buses, a producer and a consumer, one line, one transformer, one
// shunt, one DC line, one zone of each kind, one contingency; two intervals.
constexpr std::string_view kProblem = R"({
 "network": {
  "general": {"base_norm_mva": 100},
  "violation_cost": {"p_bus_vio_cost": 1e6, "q_bus_vio_cost": 1e6, "s_vio_cost": 500, "e_vio_cost": 1e5},
  "bus": [
   {"uid": "bus_0", "vm_ub": 1.1, "vm_lb": 0.9, "active_reserve_uids": ["prz"],
    "reactive_reserve_uids": ["qrz"], "base_nom_volt": 138, "initial_status": {"vm": 1.0, "va": 0.0}},
   {"uid": "bus_1", "vm_ub": 1.1, "vm_lb": 0.9, "active_reserve_uids": [],
    "reactive_reserve_uids": ["qrz"], "base_nom_volt": 138, "initial_status": {"vm": 1.0, "va": 0.1}}
  ],
  "shunt": [{"uid": "sh_0", "bus": "bus_1", "gs": 0.0, "bs": 0.1, "step_ub": 2, "step_lb": 0,
             "initial_status": {"step": 1}}],
  "simple_dispatchable_device": [
   {"uid": "g0", "bus": "bus_0", "device_type": "producer", "startup_cost": 10, "shutdown_cost": 0,
    "on_cost": 5, "startup_states": [[0, 8]], "startups_ub": [[0, 8, 2]], "energy_req_ub": [],
    "energy_req_lb": [[0, 4, 1.5]], "in_service_time_lb": 1, "down_time_lb": 1, "p_ramp_up_ub": 1,
    "p_ramp_down_ub": 1, "p_startup_ramp_ub": 1, "p_shutdown_ramp_ub": 1, "p_reg_res_up_ub": 0.1,
    "p_reg_res_down_ub": 0.1, "p_syn_res_ub": 0.1, "p_nsyn_res_ub": 0.1,
    "p_ramp_res_up_online_ub": 0.1, "p_ramp_res_down_online_ub": 0.1,
    "p_ramp_res_up_offline_ub": 0.1, "p_ramp_res_down_offline_ub": 0.1,
    "initial_status": {"on_status": 1, "p": 0.5, "q": 0.1, "accu_down_time": 0, "accu_up_time": 5},
    "q_linear_cap": 0, "q_bound_cap": 1, "q_0_ub": 0.5, "q_0_lb": -0.5, "beta_ub": 0.2, "beta_lb": -0.2},
   {"uid": "c0", "bus": "bus_1", "device_type": "consumer", "startup_cost": 0, "shutdown_cost": 0,
    "on_cost": 0, "startup_states": [], "startups_ub": [], "energy_req_ub": [],
    "energy_req_lb": [], "in_service_time_lb": 0, "down_time_lb": 0, "p_ramp_up_ub": 1,
    "p_ramp_down_ub": 1, "p_startup_ramp_ub": 1, "p_shutdown_ramp_ub": 1, "p_reg_res_up_ub": 0,
    "p_reg_res_down_ub": 0, "p_syn_res_ub": 0, "p_nsyn_res_ub": 0,
    "p_ramp_res_up_online_ub": 0, "p_ramp_res_down_online_ub": 0,
    "p_ramp_res_up_offline_ub": 0, "p_ramp_res_down_offline_ub": 0,
    "initial_status": {"on_status": 1, "p": 0.4, "q": -0.2, "accu_down_time": 0, "accu_up_time": 5},
    "q_linear_cap": 1, "q_bound_cap": 0, "q_0": 0.0, "beta": 0.5}
  ],
  "ac_line": [{"uid": "l0", "fr_bus": "bus_0", "to_bus": "bus_1", "r": 0.01, "x": 0.1, "b": 0.02,
               "mva_ub_nom": 1, "mva_ub_em": 1.2, "connection_cost": 1, "disconnection_cost": 2,
               "initial_status": {"on_status": 1}, "additional_shunt": 0}],
  "two_winding_transformer": [{"uid": "t0", "fr_bus": "bus_1", "to_bus": "bus_0", "r": 0, "x": 0.05,
               "b": 0, "mva_ub_nom": 1, "mva_ub_em": 1, "connection_cost": 0, "disconnection_cost": 0,
               "initial_status": {"on_status": 1, "tm": 1.0, "ta": 0.0}, "additional_shunt": 0,
               "tm_ub": 1.1, "tm_lb": 0.9, "ta_ub": 0, "ta_lb": 0}],
  "dc_line": [{"uid": "d0", "fr_bus": "bus_0", "to_bus": "bus_1", "pdc_ub": 1, "qdc_fr_ub": 0.5,
               "qdc_fr_lb": -0.5, "qdc_to_ub": 0.5, "qdc_to_lb": -0.5,
               "initial_status": {"pdc_fr": 0.1, "qdc_fr": 0, "qdc_to": 0}}],
  "active_zonal_reserve": [{"uid": "prz", "REG_UP": 0.1, "REG_DOWN": 0.1, "SYN": 0.1, "NSYN": 0.1,
               "REG_UP_vio_cost": 1, "REG_DOWN_vio_cost": 1, "SYN_vio_cost": 1, "NSYN_vio_cost": 1,
               "RAMPING_RESERVE_UP_vio_cost": 1, "RAMPING_RESERVE_DOWN_vio_cost": 1}],
  "reactive_zonal_reserve": [{"uid": "qrz", "REACT_UP_vio_cost": 1, "REACT_DOWN_vio_cost": 1}]
 },
 "time_series_input": {
  "general": {"time_periods": 2, "interval_duration": [1, 0.5]},
  "simple_dispatchable_device": [
   {"uid": "g0", "on_status_ub": [1, 1], "on_status_lb": [0, 0], "p_ub": [1, 1], "p_lb": [0, 0],
    "q_ub": [1, 1], "q_lb": [-1, -1], "cost": [[[10, 1]], [[10, 0.5], [20, 0.5]]],
    "p_reg_res_up_cost": [1, 1], "p_reg_res_down_cost": [1, 1], "p_syn_res_cost": [1, 1],
    "p_nsyn_res_cost": [1, 1], "p_ramp_res_up_online_cost": [1, 1],
    "p_ramp_res_down_online_cost": [1, 1], "p_ramp_res_up_offline_cost": [1, 1],
    "p_ramp_res_down_offline_cost": [1, 1], "q_res_up_cost": [1, 1], "q_res_down_cost": [1, 1]},
   {"uid": "c0", "on_status_ub": [1, 1], "on_status_lb": [1, 1], "p_ub": [0.4, 0.4], "p_lb": [0, 0],
    "q_ub": [0.1, 0.1], "q_lb": [-0.1, -0.1], "cost": [[[30, 0.4]], [[30, 0.4]]],
    "p_reg_res_up_cost": [0, 0], "p_reg_res_down_cost": [0, 0], "p_syn_res_cost": [0, 0],
    "p_nsyn_res_cost": [0, 0], "p_ramp_res_up_online_cost": [0, 0],
    "p_ramp_res_down_online_cost": [0, 0], "p_ramp_res_up_offline_cost": [0, 0],
    "p_ramp_res_down_offline_cost": [0, 0], "q_res_up_cost": [0, 0], "q_res_down_cost": [0, 0]}
  ],
  "active_zonal_reserve": [{"uid": "prz", "RAMPING_RESERVE_UP": [0, 0], "RAMPING_RESERVE_DOWN": [0, 0]}],
  "reactive_zonal_reserve": [{"uid": "qrz", "REACT_UP": [0, 0], "REACT_DOWN": [0, 0]}]
 },
 "reliability": {"contingency": [{"uid": "k0", "components": ["l0"]}]}
})";

// Wraps JSON text as the primary buffer of an in-memory source. The name matters to the checks,
// because some errors quote it, as in `problem.json: base MVA must be`. EXPECT is used since
// gtest's ASSERT macros return without a value and so do not compile in a function that returns
// one.
core::source::BufferRef buffer(std::string name, std::string_view text) {
  auto source =
      core::source::Source::from_memory(std::move(name), core::source::Bytes::copy_of(text));
  EXPECT_TRUE(source.ok());
  auto b = source->primary_buffer();
  EXPECT_TRUE(b.ok());
  return *b;
}

// The fixture with one member replaced ("a/b/0/c" = JSON text) or removed
// (no value).
std::string patched(std::string_view path, std::optional<std::string_view> value) {
  json::Value root = *json::parse_document(kProblem);
  json::Value* at = &root;
  std::string_view rest = path;
  // Each turn consumes one path segment and moves `at` one level down. For network/bus/0/vm_lb it
  // enters the network object, then the bus array, then element 0, and the last segment edits
  // vm_lb in that object.
  while (true) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    const bool last = slash == std::string_view::npos;
    // The container decides how a segment is read: as an index in an array, as a key in an object.
    // The index must name an existing element, and a segment that is not a number makes std::stoul
    // throw.
    if (at->is_array()) {
      auto& a = at->as_array();
      const std::size_t i = std::stoul(part);
      if (last) {
        if (value)
          a[i] = *json::parse_document(*value);
        else
          a.erase(a.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      at = &a[i];
    } else {
      auto& o = at->as_object();
      // In an object the last segment may be new, and several cases rely on this to add fields
      // such as zz, q_0 or g_fr.
      if (last) {
        if (value)
          o.insert_or_assign(part, *json::parse_document(*value));
        else
          o.erase(part);
        break;
      }
      // Each member on the way must exist, because the next turn dereferences this pointer.
      at = o.find(part);
    }
    rest = rest.substr(slash + 1);
  }
  // The text must keep 2.0 apart from 2, since the cases for time_periods and step_ub count on a
  // float spelling being refused where an integer is required.
  return json::to_compact(root);
}

TEST(Goc3Problem, ReadsTheFixtureIntoAnInstance) {
  auto read = g3::read_goc3_problem(*buffer("problem.json", kProblem));
  ASSERT_TRUE(read.ok()) << read.error().fmt_display();
  const auto& net = read->instance.network;
  const auto& in = read->instance.inputs;
  ASSERT_EQ(net->buses->size(), 2u);
  EXPECT_EQ((*net->buses)[0].id, 1u);  // bus_0 -> 1
  EXPECT_EQ((*net->buses)[0].kind, tx::network::BusType::ref);
  // The file gives angles in radians and power per unit of base_norm_mva = 100, while the network
  // holds degrees and scaled power. Here 0.1 rad becomes about 5.73 degrees, and below a p_ub of 1
  // becomes a pmax of 100.
  EXPECT_NEAR((*net->buses)[1].va, 0.1 * 57.29577951308232, 1e-12);
  ASSERT_EQ(net->loads->size(), 1u);
  EXPECT_DOUBLE_EQ((*net->loads)[0].q, 20.0);  // magnitude of -0.2 pu
  ASSERT_EQ(net->generators->size(), 1u);
  const auto& gen = (*net->generators)[0];
  EXPECT_DOUBLE_EQ(gen.pmax, 100.0);
  ASSERT_TRUE(gen.cost);
  // The cost is a list of power and cost points built from the first interval's blocks: [10, 1]
  // gives (0, 0) and (100, 10 * 1 = 10). The second interval has two blocks and would have needed
  // three points.
  EXPECT_EQ(gen.cost->coeffs, (std::vector<double>{0, 0, 100, 10}));
  ASSERT_EQ(net->branches->size(), 2u);
  // AC lines come before transformers in this table. The line has tap 0, and the transformer has
  // 1, equal to its initial tm.
  EXPECT_EQ((*net->branches)[0].tap, 0.0);
  EXPECT_EQ((*net->branches)[1].tap, 1.0);
  EXPECT_DOUBLE_EQ((*net->hvdc)[0].pf, 10.0);

  EXPECT_EQ(in.interval_durations, (std::vector<double>{1, 0.5}));
  ASSERT_EQ(in.devices.size(), 2u);
  const auto& g0 = in.devices[0];
  EXPECT_EQ(g0.id.component_type(), "generator");
  EXPECT_TRUE(g0.initial_on_status);
  EXPECT_TRUE(
      std::holds_alternative<prob::scuc::ReactiveCapabilityBounded>(g0.reactive_capability));
  ASSERT_EQ(g0.periods.size(), 2u);
  EXPECT_EQ(g0.periods[1].energy_cost_blocks.size(), 2u);
  // The third number of each row is the limit: [0, 8, 2] gives two startups, and [0, 4, 1.5] an
  // energy floor of 1.5.
  EXPECT_EQ(g0.startup_limits[0].maximum_startups, 2u);
  EXPECT_EQ(g0.energy_lower_bounds[0].energy, 1.5);
  EXPECT_TRUE(in.devices[1].consumer);
  ASSERT_EQ(in.branch_switching_costs.size(), 2u);
  EXPECT_EQ(in.branch_switching_costs[1].id.component_type(), "transformer");
  ASSERT_EQ(in.active_reserve_zones.size(), 1u);
  // Zone membership is collected from the buses' uid lists: prz is named by bus_0 alone, qrz by
  // both buses.
  EXPECT_EQ(in.active_reserve_zones[0].buses.size(), 1u);
  EXPECT_EQ(in.reactive_reserve_zones[0].buses.size(), 2u);
  EXPECT_EQ(in.contingencies[0].components[0].component_type(), "branch");
  EXPECT_EQ(in.violation_costs.branch_thermal_limit, 500.0);

  // The format names no reference bus, so the choice of one is reported as a finding on a read
  // that still succeeds. g0 on bus_0 is the single producer, which is why bus ID 1 wins.
  ASSERT_EQ(read->findings.size(), 1u);
  EXPECT_EQ(read->findings[0].message(),
            "GO Challenge 3 has no explicit reference bus; selected bus 1 from the largest "
            "producer pmax");
}

TEST(Goc3Problem, ByteOrderMarkIsSkipped) {
  auto read = g3::read_goc3_problem(*buffer("p.json", "\xEF\xBB\xBF" + std::string(kProblem)));
  EXPECT_TRUE(read.ok());
}

// Each row makes one edit to a valid problem and compares the whole message, code included. Most
// faults are reported as READ.GOC3.INVALID_DOCUMENT with the path of the field. The few that come
// out as PARSE.SOURCE.MALFORMED or CANONICALIZE.NORMALIZE.INVALID_BASE_MVA name the source as
// well, so the code and the prefix change together.
TEST(Goc3Problem, BrokenDocumentsGiveOneCodedMessage) {
  struct Case {
    // The path has the form that patched walks. The value is JSON text, so a string carries its
    // own quotes inside the C++ literal, and leaving the value out removes the member.
    std::string_view path;
    std::optional<std::string_view> value;
    std::string_view expected;  // code: message
  };
  // Some rows hide a finer rule. Timestamps compare as text, so `9` is not before `10`. The cost
  // block [10, 0.5] covers 0.5 of a p_ub of 1 and is refused for falling short. Renaming the
  // contingency to l0 collides with the line, since the two kinds share one set of uids. Replacing
  // `reliability` with an array is reported the same way as leaving it out.
  const Case cases[] = {
      {"zz", "1", "READ.GOC3.INVALID_DOCUMENT: `root` contains unknown field `zz`"},
      {"reliability", std::nullopt,
       "READ.GOC3.INVALID_DOCUMENT: missing required object `reliability`"},
      {"reliability", "[]", "READ.GOC3.INVALID_DOCUMENT: missing required object `reliability`"},
      {"time_series_input", std::nullopt,
       "READ.GOC3.INVALID_DOCUMENT: GO Challenge 3 JSON read error: missing object "
       "`time_series_input`"},
      {"time_series_input/general/time_periods", "2.0",
       "READ.GOC3.INVALID_DOCUMENT: required `time_series_input.general.time_periods` has the "
       "wrong JSON type or value"},
      {"time_series_input/general/time_periods", "-3",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.general.time_periods` is negative"},
      {"time_series_input/general/time_periods", "3",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.general.interval_duration` has 2 "
       "periods; expected 3"},
      {"time_series_input/general/interval_duration", "[1, 0]",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.general.interval_duration` values must "
       "be greater than zero"},
      {"network/violation_cost/e_vio_cost", std::nullopt,
       "READ.GOC3.INVALID_DOCUMENT: missing required `network.violation_cost.e_vio_cost`"},
      {"network/general",
       R"({"base_norm_mva": 100, "timestamp_start": "9", "timestamp_stop": "10"})",
       "READ.GOC3.INVALID_DOCUMENT: `network.general` requires timestamp_start < "
       "timestamp_stop; found `9`, `10`"},
      {"network/bus/0/vm_lb", "0",
       "READ.GOC3.INVALID_DOCUMENT: `network.bus[bus_0].vm_lb` must be greater than zero"},
      {"network/bus/0/initial_status/vm", "1.2",
       "READ.GOC3.INVALID_DOCUMENT: `network.bus[bus_0]` requires vm_lb <= initial_status.vm <= "
       "vm_ub; found 0.9, 1.2, 1.1"},
      {"network/shunt/0/step_ub", "3.0",
       "READ.GOC3.INVALID_DOCUMENT: required `network.shunt[sh_0].step_ub` has the wrong JSON "
       "type or value"},
      {"network/simple_dispatchable_device/0/q_0", "1",
       "READ.GOC3.INVALID_DOCUMENT: `network.simple_dispatchable_device[g0].q_0` is present "
       "while `network.simple_dispatchable_device[g0].q_linear_cap` is 0"},
      {"network/simple_dispatchable_device/0/initial_status/on_status", "true",
       "READ.GOC3.INVALID_DOCUMENT: required "
       "`network.simple_dispatchable_device[g0].initial_status.on_status` has the wrong JSON "
       "type or value"},
      {"network/simple_dispatchable_device/0/device_type", "\"generator\"",
       "PARSE.SOURCE.MALFORMED: problem.json: GO Challenge 3 JSON read error: "
       "simple_dispatchable_device `g0` has unsupported `device_type` `generator`"},
      {"time_series_input/simple_dispatchable_device/0/q_lb", "[-1]",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.simple_dispatchable_device[g0].q_lb` has "
       "1 periods; expected 2"},
      {"time_series_input/simple_dispatchable_device/0/cost/0/0", "[10]",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.simple_dispatchable_device[g0].cost[0][0]` "
       "must contain exactly two finite numbers"},
      {"time_series_input/simple_dispatchable_device/0/cost/1", "[[10, 0.5]]",
       "READ.GOC3.INVALID_DOCUMENT: `time_series_input.simple_dispatchable_device[g0].cost[1]` "
       "covers 0.5 per unit active power but p_ub is 1"},
      {"network/ac_line/0/additional_shunt", "1.0",
       "READ.GOC3.INVALID_DOCUMENT: required `network.ac_line[l0].additional_shunt` has the "
       "wrong JSON type or value"},
      {"network/ac_line/0/g_fr", "0",
       "READ.GOC3.INVALID_DOCUMENT: `network.ac_line[l0].g_fr` is present while "
       "`network.ac_line[l0].additional_shunt` is 0"},
      {"network/two_winding_transformer/0/initial_status/tm", "1.2",
       "READ.GOC3.INVALID_DOCUMENT: `network.two_winding_transformer[t0]` requires tm_lb <= "
       "initial_status.tm <= tm_ub; found 0.9, 1.2, 1.1"},
      {"network/dc_line/0/qdc_fr_lb", "0.1",
       "READ.GOC3.INVALID_DOCUMENT: `network.dc_line[d0]` requires qdc_fr_lb <= 0 <= qdc_fr_ub; "
       "found 0.1, 0.5"},
      {"reliability/contingency/0/uid", "\"l0\"",
       "READ.GOC3.INVALID_DOCUMENT: component uid `l0` is repeated at `network.ac_line[l0]` and "
       "`reliability.contingency[0]`"},
      {"reliability/contingency/0/components", "[\"bus_0\"]",
       "READ.GOC3.INVALID_DOCUMENT: `reliability.contingency[0].components` names `bus_0`, which "
       "is not an AC line, transformer, or DC line"},
      {"network/bus/0/active_reserve_uids", "[\"qrz\"]",
       "READ.GOC3.INVALID_DOCUMENT: `network.bus[bus_0].active_reserve_uids` names unknown "
       "reserve zone `qrz`"},
      {"time_series_input/simple_dispatchable_device/0/uid", "\"g\\\"9\"",
       "READ.GOC3.INVALID_DOCUMENT: `network.simple_dispatchable_device` and "
       "`time_series_input.simple_dispatchable_device` uid sets differ; missing time series "
       "[\"g0\"], extra time series [\"g\\\"9\"]"},
      {"network/general/base_norm_mva", "0",
       "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA: problem.json: base MVA must be a positive, "
       "finite number, got 0"},
      {"network/general/base_norm_mva", "\"100\"",
       "PARSE.SOURCE.MALFORMED: problem.json: GO Challenge 3 JSON read error: missing required "
       "number `network.general.base_norm_mva`"},
  };
  // The buffer is named problem.json because several expected texts contain that name. An accepted
  // document ends the test through ASSERT, while a wrong text lets the other rows run.
  for (const Case& c : cases) {
    auto read = g3::read_goc3_problem(*buffer("problem.json", patched(c.path, c.value)));
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().fmt_display(), c.expected) << c.path;
  }
}

TEST(Goc3Problem, MalformedTextFailsInTheNetworkReader) {
  // Forty bytes end inside the first nested object, so this is a syntax error and its message
  // carries a position. The well-formed array further down fails as well, on the type of the top
  // level.
  auto cut = g3::read_goc3_problem(*buffer("p.json", kProblem.substr(0, 40)));
  ASSERT_FALSE(cut.ok());
  const std::string text = cut.error().fmt_display();
  EXPECT_EQ(text.rfind("PARSE.SOURCE.MALFORMED: p.json: GO Challenge 3 JSON read error: ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" at line "), std::string::npos);
  auto array = g3::read_goc3_problem(*buffer("p.json", "[1]"));
  ASSERT_FALSE(array.ok());
  EXPECT_TRUE(array.error().fmt_display().ends_with("top level is not a JSON object"));
  auto bad = g3::read_goc3_problem(*buffer("p.json", "{\"a\": \"\xff\"}"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().diagnostics()[0].code(), "PARSE.SOURCE.MALFORMED");
}

TEST(Goc3Problem, FindingsOnOptionalFieldsAreCountedWithSamples) {
  // optional_field_findings takes the parsed JSON, so this tree need not be a complete problem.
  // The buses act as probes: one has a uid that is not a string, b4 has a longitude without a
  // latitude, and b5 has both and yields no finding.
  json::Value root = *json::parse_document(R"({"network": {
    "general": {"season": "x", "timestamp_start": "a"},
    "bus": [{"uid": "b1", "area": "1"}, {"uid": 7, "area": "2"}, {"uid": "b2", "area": "3"},
            {"uid": "b3", "area": "4"}, {"uid": "b4", "area": "5", "longitude": null},
            {"uid": "b5", "latitude": 1, "longitude": 2}],
    "simple_dispatchable_device": [{"uid": "d1", "device_type": "Consumer", "description": "x"},
                                   {"uid": "d2", "device_type": "producer", "description": "x"}],
    "development": {}}, "time_series_input": {}})");
  auto f = g3::optional_field_findings(root);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].message(),
            "optional network.general fields retained in source only: timestamp_start, season");
  // Five buses have an area, but the one whose uid is the number 7 is not counted, which leaves 4.
  // The sample stops at three uids.
  EXPECT_EQ(f[1].message(),
            "`network.bus.area` has no typed Kelvane field; retained in `Bus.extras` for 4 buses "
            "(sample uids: b1, b2, b3)");
  // A null longitude still counts as present, and the noun is singular for a count of one.
  EXPECT_EQ(f[2].message(),
            "`network.bus.longitude` without `latitude` cannot form a typed bus location; "
            "retained in `Bus.extras` for 1 bus (sample uids: b4)");
  EXPECT_EQ(f[3].message(), "optional network.development retained in source only");
  // A description on a producer is a warning; "Consumer" is not a consumer.
  EXPECT_EQ(f[4].code(), "READ.GOC3.RETAINED_SOURCE_ONLY");
  EXPECT_EQ(f[4].message(),
            "`network.simple_dispatchable_device.description` on a producer has no typed Kelvane "
            "field; retained in the original source only for 1 device (sample uids: d2)");
}

// The search resumes after the inserted text, so a replacement that contains `from` is not matched
// again. `from` must not be empty, because an empty string matches at every position and the loop
// would not end. Callers pass a uid together with its quotes, which keeps bus_0 from matching
// inside a longer name.
std::string replaced_all(std::string s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

std::vector<std::uint64_t> bus_ids(const std::string& doc) {
  auto read = tx::format::goc3::read_network(doc);
  // The streamed message is evaluated on failure alone, so error() is not called on a successful
  // result. The loop below has its own guard because EXPECT does not leave the function; a failed
  // read returns an empty list.
  EXPECT_TRUE(read.ok()) << read.error().display();
  std::vector<std::uint64_t> ids;
  if (read.ok()) {
    for (const auto& b : *read.value().network->buses) ids.push_back(b.id);
  }
  return ids;
}

TEST(Goc3Network, KeyedSectionsAndBusNumbering) {
  // Keys order by value when both are integers, with a leading plus allowed. Numbers go before
  // other text, and equal values such as 07 and 7 fall back to comparing the text.
  EXPECT_TRUE(tx::format::goc3::natural_key_less("+2", "9"));
  EXPECT_TRUE(tx::format::goc3::natural_key_less("9", "10"));
  EXPECT_TRUE(tx::format::goc3::natural_key_less("10", "a"));
  EXPECT_TRUE(tx::format::goc3::natural_key_less("07", "7"));
  const std::string doc(kProblem);
  // The ID is the number in the uid plus one: bus_07 gives 8 and bus_1 gives 2. Replacing each
  // occurrence renames the references along with the definition.
  EXPECT_EQ(bus_ids(replaced_all(doc, "\"bus_0\"", "\"bus_07\"")),
            (std::vector<std::uint64_t>{8, 2}));
  // bus_07 and bus_7 share a value: every bus is numbered by position.
  EXPECT_EQ(
      bus_ids(replaced_all(replaced_all(doc, "\"bus_0\"", "\"bus_07\""), "\"bus_1\"", "\"bus_7\"")),
      (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(bus_ids(replaced_all(doc, "\"bus_0\"", "\"b7\"")), (std::vector<std::uint64_t>{1, 2}));
  // Just the definition is renamed, so references to bus_1 elsewhere in the network are left
  // dangling.
  auto bad = tx::format::goc3::read_network(patched("network/bus/1/uid", "\"bus_7\""));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "GO Challenge 3 JSON read error: unknown bus uid `bus_1`");
  auto string_section = tx::format::goc3::read_network(patched("network/shunt", "\"x\""));
  ASSERT_FALSE(string_section.ok());
  EXPECT_EQ(
      string_section.error().display(),
      "GO Challenge 3 JSON read error: `network.shunt` is not an array or object, got string");
}

// A solution of the fixture with distinct values everywhere.
prob::solution::AcScucSolution fixture_solution() {
  auto read = g3::read_goc3_problem(*buffer("problem.json", kProblem));
  EXPECT_TRUE(read.ok());
  // The instance goes into shared ownership because the solution keeps it, and the tests later
  // take it back from solution.instance.
  auto inst = std::make_shared<const prob::instance::AcScucInstance>(std::move(read->instance));
  // Output tables are indexed by interval first and component second, so each push_back adds one
  // time row with one value per component.
  prob::scuc::ScucNetworkOutputs n;
  prob::scuc::ScucDeviceOutputs d;
  for (int t = 0; t < 2; ++t) {
    // The numbers probe the writer's formatting: 0.00001 against 1e-6 for where exponents begin,
    // 2e20 and 1e16 for large values, and -0.0 for the sign of zero.
    n.bus_vm.push_back({1.0 + t, 0.00001});
    n.bus_va.push_back({-0.0, 2e20});
    n.shunt_step.push_back({-t});
    n.ac_line_on_status.push_back({static_cast<std::uint8_t>(t)});
    n.transformer_tm.push_back({1e-6});
    n.transformer_ta.push_back({0.1});
    n.transformer_on_status.push_back({1});
    n.dc_line_pdc_fr.push_back({0.25});
    n.dc_line_qdc_fr.push_back({0.0});
    n.dc_line_qdc_to.push_back({1e16});
    // g0 is off and c0 is on in both intervals. g0 was on initially, so it shuts down at t = 0 and
    // has no startup. These rows have to agree with what the reader derives, or the round trip
    // would not compare equal.
    d.on_status.push_back({0, 1});
    d.startup_status.push_back({0, 0});
    // Both arms are std::uint8_t because a plain int chosen at run time would be a narrowing
    // conversion inside the braces.
    d.shutdown_status.push_back({t == 0 ? std::uint8_t{1} : std::uint8_t{0}, 0});
    // The twelve device columns share one pattern: g0 gets 0 and then 0.5, c0 gets 1.5 in both
    // intervals.
    for (auto* c : {&d.p_on, &d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                    &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline, &d.p_ramp_res_down_online,
                    &d.p_ramp_res_down_offline, &d.q_res_up, &d.q_res_down}) {
      c->push_back({0.5 * t, 1.5});
    }
  }
  auto s = prob::solution::new_ac_scuc_solution(inst, prob::solution::Termination::not_reported,
                                                std::move(n), std::move(d), std::nullopt);
  EXPECT_TRUE(s.ok()) << s.error().fmt_display();
  return std::move(*s);
}

TEST(Goc3Solution, WritesThePrettyLayoutAndReadsItBack) {
  const auto solution = fixture_solution();
  auto text = g3::write_goc3_output(solution);
  ASSERT_TRUE(text.ok()) << text.error().fmt_display();
  // The writer turns the time rows into one record per component: bus_0's 1.0 and 2.0 come from
  // two different rows. Doubles with whole values keep their `.0`.
  EXPECT_TRUE(
      text->starts_with("{\n  \"time_series_output\": {\n    \"bus\": [\n      {\n"
                        "        \"uid\": \"bus_0\",\n        \"vm\": [\n"
                        "          1.0,\n          2.0\n        ],\n"))
      << *text;
  EXPECT_NE(text->find("\"uid\": \"bus_1\",\n        \"vm\": [\n          0.00001,"),
            std::string::npos);
  EXPECT_NE(text->find("          -0.0,\n"), std::string::npos);
  EXPECT_NE(text->find("          2e20\n"), std::string::npos);
  EXPECT_NE(text->find("          1e-6\n"), std::string::npos);
  EXPECT_NE(text->find("          1e16\n"), std::string::npos);
  EXPECT_NE(text->find("\"step\": [\n          0,\n          -1\n        ]\n"), std::string::npos);
  EXPECT_TRUE(text->ends_with("    ]\n  }\n}\n"));

  auto back = g3::read_goc3_solution(solution.instance, *buffer("solution.json", *text));
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  EXPECT_EQ(back->network_outputs, solution.network_outputs);
  EXPECT_EQ(back->device_outputs, solution.device_outputs);  // statuses derived alike
  EXPECT_EQ(back->termination, prob::solution::Termination::not_reported);
  // Writing again and comparing the text catches what == cannot: -0.0 equals 0.0 as a double, but
  // the two are spelled differently.
  auto again = g3::write_goc3_output(*back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *text);
}

TEST(Goc3Solution, EmptyTablesAreWrittenAsBrackets) {
  // A default document still writes all six tables, which matters because decoding refuses a
  // document that lacks one, as the missing dc_line case shows.
  g3::SolutionDocument doc;
  EXPECT_EQ(g3::encode_solution_document(doc),
            "{\n  \"time_series_output\": {\n    \"bus\": [],\n    \"shunt\": [],\n"
            "    \"simple_dispatchable_device\": [],\n    \"ac_line\": [],\n"
            "    \"two_winding_transformer\": [],\n    \"dc_line\": []\n  }\n}\n");
}

TEST(Goc3Solution, DecodingErrorsNameTheFault) {
  // Holds five of the six tables and leaves out dc_line, which makes that the one field the
  // missing-field case can report.
  constexpr std::string_view kEmpty =
      R"("bus": [], "shunt": [], "simple_dispatchable_device": [], "ac_line": [], )"
      R"("two_winding_transformer": [])";
  // Structs may also arrive as arrays of their fields, which is why `[]` and the two-element bus
  // row fail on length and not on type. Decoding stops at the first fault, so most rows need not
  // supply the remaining tables.
  const std::pair<std::string, std::string_view> cases[] = {
      {"[]", "invalid length 0, expected struct SolutionDocument with 1 element"},
      {R"({"x": 1})", "unknown field `x`, expected `time_series_output`"},
      {R"({"time_series_output": {)" + std::string(kEmpty) + "}}", "missing field `dc_line`"},
      {R"({"time_series_output": {"bus": [{"uid": "a", "name": 1}]}})",
       "unknown field `name`, expected one of `uid`, `vm`, `va`"},
      {R"({"time_series_output": {"shunt": [{"uid": "a", "uid": "b"}]}})", "duplicate field `uid`"},
      {R"({"time_series_output": {"shunt": [{"uid": "a", "x": 1}]}})",
       "unknown field `x`, expected `uid` or `step`"},
      {R"({"time_series_output": {"bus": [["a", [1]]]}})",
       "invalid length 2, expected struct BusOutput with 3 elements"},
      {R"({"time_series_output": {"ac_line": [{"uid": "a", "on_status": [1, 0, 2]}]}})",
       "status must be the integer 0 or 1, found 2"},
      {R"({"time_series_output": {"ac_line": [{"uid": "a", "on_status": [-1]}]}})",
       "status must be the integer 0 or 1, found -1"},
  };
  for (const auto& [text, message] : cases) {
    auto doc = g3::decode_solution_document(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error().text(), message) << text;
    EXPECT_TRUE(doc.error().has_position()) << text;
  }
  // Here the JSON type is wrong, not the value: 1.0, true and 2.0 are not integers and give an
  // invalid type, while the integers 2 and -1 above get as far as the 0-or-1 check.
  for (std::string_view text :
       {R"({"time_series_output": {"ac_line": [{"uid": "a", "on_status": [1.0]}]}})",
        R"({"time_series_output": {"ac_line": [{"uid": "a", "on_status": [true]}]}})",
        R"({"time_series_output": {"shunt": [{"uid": "a", "step": [2.0]}]}})"}) {
    auto doc = g3::decode_solution_document(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_TRUE(doc.error().text().starts_with("invalid type")) << doc.error().text();
  }
}

TEST(Goc3Solution, TablesMustMatchTheInstance) {
  const auto solution = fixture_solution();
  const std::string good = *g3::write_goc3_output(solution);
  // Edits the first match in a copy of the good text. The bus table is written first, so the
  // pattern for bus_1 lands there. A pattern that is absent makes find return npos and
  // std::string::replace throw, so a change of layout cannot turn a row into a test of the
  // unedited text.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The expected texts are prefixes, and the last row, a text that breaks off early, is matched by
  // its code alone. The dc_line row drops one of two pdc_fr values, which shows that the length is
  // held to the instance's interval count.
  const std::pair<std::string, std::string_view> cases[] = {
      {replace("\"uid\": \"bus_1\"", "\"uid\": \"bus_0\""),
       "READ.GOC3.INVALID_DOCUMENT: bus contains duplicate uid `bus_0`"},
      {replace("\"uid\": \"bus_1\"", "\"uid\": \"bus_9\""),
       "READ.GOC3.INVALID_DOCUMENT: bus names unknown uid `bus_9`"},
      {replace("\"pdc_fr\": [\n          0.25,\n          0.25\n        ]",
               "\"pdc_fr\": [\n          0.25\n        ]"),
       "READ.GOC3.INVALID_DOCUMENT: dc_line uid `d0` field `pdc_fr` carries 1 values; the "
       "instance states 2 intervals"},
      {"{\"time_series_output\": 1", "PARSE.GOC3.MALFORMED"},
  };
  for (const auto& [text, expected] : cases) {
    auto back = g3::read_goc3_solution(solution.instance, *buffer("s.json", text));
    ASSERT_FALSE(back.ok()) << expected;
    EXPECT_TRUE(back.error().fmt_display().starts_with(expected)) << back.error().fmt_display();
  }
  // Of two unknown uids, the first row's is named, whatever the table's hash.
  std::string two = replace("\"uid\": \"bus_1\"", "\"uid\": \"bus_9\"");
  // The good text starts with bus_0, so after both edits the rows are bus_8 and bus_9, in that
  // order, and bus_8 has to be the one reported.
  const std::string_view first = "\"uid\": \"bus_0\"";
  two.replace(two.find(first), first.size(), "\"uid\": \"bus_8\"");
  auto back = g3::read_goc3_solution(solution.instance, *buffer("s.json", two));
  ASSERT_FALSE(back.ok());
  EXPECT_TRUE(back.error().fmt_display().starts_with(
      "READ.GOC3.INVALID_DOCUMENT: bus names unknown uid `bus_8`"))
      << back.error().fmt_display();
}

TEST(Goc3Solution, WriterRefusesColumnsOffTheInstance) {
  auto solution = fixture_solution();
  // Row 0, column 0 is g0 in the first interval. JSON has no spelling for NaN, so the writer has
  // to refuse it.
  solution.device_outputs.p_on[0][0] = std::nan("");
  auto nan = g3::write_goc3_output(solution);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().fmt_display(),
            "BUILD.SOLUTION.SHAPE_MISMATCH: simple_dispatchable_device.p_on[0][0] is not finite: "
            "NaN");
  // The NaN is still in place, so this also shows that the short bus table is reported ahead of
  // it. One of two rows is left, hence `carries 1`.
  solution.network_outputs.bus_vm.pop_back();
  auto rows = g3::write_goc3_output(solution);
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().fmt_display(),
            "BUILD.SOLUTION.SHAPE_MISMATCH: bus.vm carries 1 time rows; GOC3 output requires 2");
}

TEST(Goc3Solution, StartupAndShutdownFollowTheInitialStatus) {
  auto read = g3::read_goc3_problem(*buffer("problem.json", kProblem));
  ASSERT_TRUE(read.ok());
  auto devices = read->instance.inputs.devices;  // g0 starts on, c0 starts on
  devices.erase(devices.begin() + 1);
  devices[0].initial_on_status = false;
  // A startup is a step from off to on and a shutdown the reverse, with the initial status
  // standing before row 0. From off, the rows 0, 1, 1, 0 start up in row 1 and shut down in row 3.
  // Had g0 begun on, row 0 would have been a shutdown, as in fixture_solution. The returned pair
  // holds startups first.
  auto out = g3::derive_startup_shutdown_status(devices, {{0}, {1}, {1}, {0}}, 4);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->first, (prob::scuc::StatusRows{{0}, {1}, {0}, {0}}));
  EXPECT_EQ(out->second, (prob::scuc::StatusRows{{0}, {0}, {0}, {1}}));
}

TEST(Goc3Problem, PublicCaseReads) {
  const auto dir = testing::testdata_dir() / "goc3-json";
  // The public cases are optional data, so where the directory is absent the test is skipped and
  // does not fail.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no public GO Challenge 3 cases";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    auto read = g3::read_goc3_problem(
        *buffer(entry.path().filename().string(), testing::slurp(entry.path())));
    ASSERT_TRUE(read.ok()) << entry.path() << ": " << read.error().fmt_display();
    EXPECT_FALSE(read->instance.inputs.devices.empty());
    EXPECT_EQ(read->instance.network->buses->size() > 0, true);
  }
}

}  // namespace
}  // namespace kelvane
