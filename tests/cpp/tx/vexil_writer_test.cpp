/*
 * Builds small balanced networks in memory, writes them as Vexil JSON and checks both the text and
 * the notes reported about what could not be carried over. The usual path is a network from
 * `with`, through `vexil_written`, then `tree` to parse the text and `at` or `nth` to pick out
 * records, with `notes` flattening the report into comparable strings. Records are often compared
 * as whole compact text, so key order and number formatting are part of what is checked. The last
 * two tests also read the text back, to show that a second write or read settles on the same data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/vexil/reader.hpp"
#include "tx/format/vexil/writer.hpp"
#include "written_notes.hpp"

namespace vx = kelvane::tx::format::vexil;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;

namespace {

// JSON has no literal for NaN or infinity. These two values probe where the writer puts null in a
// field and where it drops a whole cost instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText vexil_written(const net::BalancedNetwork& n) {
  return kelvane::testing::written_text(kelvane::core::diagnostic::codes::EMIT_VEXIL_FAMILY,
                                        [&](auto& report) { return vx::write_json(n, report); });
}

// The notes as "KIND: message".
std::vector<std::string> notes(const kelvane::testing::WrittenText& w) {
  std::vector<std::string> out;
  for (const auto& d : w.notes) {
    std::string code(d.code());
    // Searching backwards from position 0 can match only at the start, so this is a prefix check:
    // a note from another family would fail here.
    EXPECT_EQ(code.rfind("EMIT.VEXIL.", 0), 0u);
    EXPECT_TRUE(d.spans().empty());
    // Keeps what follows the last dot, so "EMIT.VEXIL.AREAS_DROPPED" becomes "AREAS_DROPPED". With
    // no dot, `npos + 1` wraps to 0 and the whole code is kept.
    out.push_back(code.substr(code.rfind('.') + 1) + ": " + d.message());
  }
  return out;
}

// Parses the written text for lookups. It uses EXPECT because gtest's ASSERT macros need a
// function returning void; on a parse failure the test goes on with a default value.
json::Value tree(const kelvane::testing::WrittenText& w) {
  auto d = json::parse_document(w.text);
  EXPECT_TRUE(d.ok()) << w.text;
  return d.ok() ? std::move(d).value() : json::Value();
}

// Follows the keys one level at a time and returns a reference into `v`, so the parsed document
// must outlive the result. A missing key yields the shared null, which makes an absent member and
// an explicit null look the same; use `get` directly where that difference matters.
const json::Value& at(const json::Value& v, std::initializer_list<const char*> path) {
  // Static, so that the reference returned for a missing key stays valid after the call.
  static const json::Value kNull;
  const json::Value* cur = &v;
  for (const char* k : path) {
    cur = cur->get(k);
    if (!cur) return kNull;
  }
  return *cur;
}

// `network` is the whole parsed document, not its "network" member, which is looked up here. `i`
// counts from 0, while the row numbers in ids and notes count from 1.
const json::Value& nth(const json::Value& network, const char* table, std::size_t i) {
  return at(network, {"network", table}).as_array().at(i);
}

std::string compact(const json::Value& v) {
  return json::to_compact(v);
}

// Fields other than the id and kind keep their defaults, and these show up in the expected
// records.
net::Bus bus(std::uint64_t id, net::BusType kind = net::BusType::pq) {
  net::Bus b;
  b.id = id;
  b.kind = kind;
  return b;
}

// Gives `fill` a body that already holds buses 1 (the reference), 2, 7 and 8, so it can edit them
// through `mut()` or add other tables. Ids 7 and 8 sit in rows 2 and 3, so a bus number cannot be
// confused with a row index.
net::BalancedNetwork with(std::function<void(net::NetworkBody&)> fill) {
  net::NetworkBody body;
  body.name = "t";
  std::vector<net::Bus> buses{bus(1, net::BusType::ref), bus(2), bus(7), bus(8)};
  body.buses = net::Table<net::Bus>(std::move(buses));
  fill(body);
  return net::BalancedNetwork(std::move(body));
}

// The collector is local, so findings made while reading are discarded; callers see just the
// result or its error.
kelvane::tx::TxResult<net::BalancedNetwork> read_back(const std::string& text) {
  kelvane::tx::collect::FindingCollector findings;
  return vx::read_json(text, std::nullopt, findings);
}

}  // namespace

// The comparison is byte for byte, covering indentation, alphabetical keys and the absence of a
// final newline. Empty bus, branch, load, shunt and generator tables still appear as [], whereas
// there is no "hvdc" member without links.
TEST(VexilWriter, EmptyNetworkFrame) {
  auto w = vexil_written(net::BalancedNetwork());
  EXPECT_EQ(w.text, R"({
  "format": "vexil-json",
  "meta": {
    "producer": "vexil",
    "profile": "network"
  },
  "network": {
    "base_mva": 100.0,
    "branches": [],
    "buses": [],
    "cim": {},
    "controls": {},
    "fixed_shunts": [],
    "freq_hz": 60.0,
    "generators": [],
    "loads": [],
    "market_data": {},
    "metadata": {},
    "name": ""
  },
  "schema_version": "0.1.0"
})");
  EXPECT_TRUE(w.notes.empty());
}

TEST(VexilWriter, BusLoadShuntRecords) {
  auto w = vexil_written(with([](net::NetworkBody& b) {
    auto& buses = b.buses.mut();
    // Angles are held in degrees and written in radians, so 180 must come out as pi.
    buses[0].va = 180.0;
    buses[0].name = "one";
    buses[0].area = 3;
    buses[0].zone = 4;
    buses[1].va = kNaN;
    buses[2].kind = net::BusType::pv;
    buses[3].kind = net::BusType::isolated;
    net::Load plain;
    plain.bus = 2;
    plain.p = 5;
    plain.in_service = false;
    net::Load zip_load = plain;
    zip_load.p = 10;
    zip_load.q = 0;
    // The powers are written as shares of the load's total: with p = 10, the parts 2, 3 and 5
    // become 0.2, 0.3 and 0.5. Since q is 0, the 7 has no total to be divided by.
    net::LoadZip zip;
    zip.p_constant_impedance = 2;
    zip.p_constant_current = 3;
    zip.p_constant_power = 5;
    zip.q_constant_power = 7;
    zip_load.voltage_model = net::LoadVoltageModel(zip);
    net::Load exponential = plain;
    exponential.q = 4;
    exponential.voltage_model = net::LoadVoltageModel(net::LoadExponential{1, 2, 3.0, 1.5, 2.5});
    b.loads = net::Table<net::Load>({plain, zip_load, exponential});
    // The sign of `b` picks the shunt type: -5 gives "Reactor", and 0 gives "Capacitor". NaN also
    // gives "Capacitor", as it compares false with zero.
    net::Shunt reactor;
    reactor.bus = 7;
    reactor.b = -5;
    net::Shunt zero = reactor;
    zero.b = 0;
    net::Shunt nan = reactor;
    nan.b = kNaN;
    b.shunts = net::Table<net::Shunt>({reactor, zero, nan});
  }));
  const json::Value d = tree(w);
  const json::Value& b0 = nth(d, "buses", 0);
  // Keys are in alphabetical order, so the first and last members of a bus are known.
  EXPECT_EQ(b0.as_object().begin()->key, "area");
  EXPECT_EQ(std::prev(b0.as_object().end())->key, "zone");
  EXPECT_EQ(compact(b0),
            R"({"area":3,"base_kv":0.0,"bus_type":"Slack","island_id":0,"name":"one","number":1,)"
            R"("shunt_conductance_mw":0.0,"shunt_susceptance_mvar":0.0,)"
            R"("voltage_angle_rad":3.141592653589793,"voltage_magnitude_pu":1.0,)"
            R"("voltage_max_pu":1.1,"voltage_min_pu":0.9,"zone":4})");
  EXPECT_TRUE(at(nth(d, "buses", 1), {"voltage_angle_rad"}).is_null());
  EXPECT_EQ(at(nth(d, "buses", 1), {"name"}).as_string(), "");
  EXPECT_EQ(at(nth(d, "buses", 1), {"bus_type"}).as_string(), "PQ");
  EXPECT_EQ(at(nth(d, "buses", 2), {"bus_type"}).as_string(), "PV");
  EXPECT_EQ(at(nth(d, "buses", 3), {"bus_type"}).as_string(), "Isolated");

  // A load with no voltage model is written as constant power: the power fractions are 1.0 and the
  // impedance and current fractions 0.0. The id comes from the row, counted from 1.
  EXPECT_EQ(compact(nth(d, "loads", 0)),
            R"({"active_power_demand_mw":5.0,"bus":2,"conforming":true,)"
            R"("connection":"WyeGrounded","id":"load_1","in_service":false,)"
            R"("reactive_power_demand_mvar":0.0,"zip_p_current_frac":0.0,)"
            R"("zip_p_impedance_frac":0.0,"zip_p_power_frac":1.0,"zip_q_current_frac":0.0,)"
            R"("zip_q_impedance_frac":0.0,"zip_q_power_frac":1.0})");
  const json::Value& z = nth(d, "loads", 1);
  EXPECT_EQ(at(z, {"id"}).as_string(), "load_2");
  EXPECT_EQ(at(z, {"zip_p_impedance_frac"}).as_f64(), 0.2);
  EXPECT_EQ(at(z, {"zip_p_current_frac"}).as_f64(), 0.3);
  EXPECT_EQ(at(z, {"zip_p_power_frac"}).as_f64(), 0.5);
  EXPECT_EQ(at(z, {"zip_q_power_frac"}).as_f64(), 1.0);  // q is 0: the defaults
  EXPECT_EQ(at(nth(d, "loads", 2), {"zip_q_power_frac"}).as_f64(), 1.0);

  EXPECT_EQ(compact(nth(d, "fixed_shunts", 0)),
            R"({"b_mvar":-5.0,"bus":7,"g_mw":0.0,"id":"shunt_1","in_service":true,)"
            R"("shunt_type":"Reactor"})");
  EXPECT_EQ(at(nth(d, "fixed_shunts", 1), {"shunt_type"}).as_string(), "Capacitor");
  EXPECT_EQ(at(nth(d, "fixed_shunts", 2), {"shunt_type"}).as_string(), "Capacitor");
  // There is one note for the whole document, naming the fields in alphabetical order rather than
  // the records, so the shunt's `b_mvar` precedes the bus angle.
  EXPECT_EQ(notes(w), (std::vector<std::string>{
                          "NOT_A_NUMBER: non-finite numeric values written as JSON null in "
                          "field(s): b_mvar, voltage_angle_rad"}));
}

TEST(VexilWriter, BranchForms) {
  struct Case {
    double tap;
    double shift;
    const char* type;
    double tap_out;
  };
  // A branch is a "Line" when tap and shift are both 0. An explicit tap of 1 makes it a
  // "Transformer" although the ratio written is the same, and a NaN shift counts as nonzero.
  const std::vector<Case> cases = {
      {0.0, 0.0, "Line", 1.0},         {1.0, 0.0, "Transformer", 1.0},
      {0.0, 30.0, "Transformer", 1.0}, {0.98, 0.0, "Transformer", 0.98},
      {0.0, kNaN, "Transformer", 1.0},
  };
  auto w = vexil_written(with([&](net::NetworkBody& b) {
    std::vector<net::Branch> branches;
    for (const Case& c : cases) {
      net::Branch br;
      br.from = 1;
      br.to = 2;
      br.tap = c.tap;
      br.shift = c.shift;
      br.b = 0.2;
      branches.push_back(br);
    }
    net::Branch split;
    split.from = 2;
    split.to = 7;
    split.b = 9;
    // Explicit terminal charging overrides the branch's own `b`: the written total is 0.25 + 0.5 =
    // 0.75, not 9. Without it, as in the rows above, `b` is halved, so 0.2 gives 0.1 at each end.
    split.charging = net::BranchCharging{0.01, 0.25, 0.02, 0.5};
    split.current_ratings = net::BranchCurrentRatings{1, 2, 3};
    split.solution = net::BranchSolution{4, 5, 6, 7};
    split.rating_sets = {{"summer", 120.0}, {"winter", 12.5}};
    branches.push_back(split);
    b.branches = net::Table<net::Branch>(std::move(branches));
  }));
  const json::Value d = tree(w);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const json::Value& br = nth(d, "branches", i);
    EXPECT_EQ(at(br, {"branch_type"}).as_string(), cases[i].type) << i;
    EXPECT_EQ(at(br, {"tap"}).as_f64(), cases[i].tap_out) << i;
    // Current ratings and solved flows are optional: these rows do not set them, so the keys must
    // be absent. `get` is used because `at` would not tell absent from null.
    EXPECT_FALSE(br.get("current_rating_a"));
    EXPECT_FALSE(br.get("pf_mw"));
  }
  // 30 degrees times pi / 180.
  EXPECT_EQ(at(nth(d, "branches", 2), {"phase_shift_rad"}).as_f64(), 0.5235987755982988);
  // The angle limits of plus and minus 6.283 are 360 degrees in radians.
  EXPECT_EQ(compact(nth(d, "branches", 0)),
            R"({"angle_diff_max_rad":6.283185307179586,"angle_diff_min_rad":-6.283185307179586,)"
            R"("b":0.2,"b_mag":0.0,"b_shunt_from":0.1,"b_shunt_to":0.1,"branch_type":"Line",)"
            R"("circuit":"1","from_bus":1,"g_mag":0.0,"g_pi":0.0,"g_shunt_from":0.0,)"
            R"("g_shunt_to":0.0,"in_service":true,"phase_shift_rad":0.0,"r":0.0,)"
            R"("rating_a_mva":0.0,"rating_b_mva":0.0,"rating_c_mva":0.0,"tap":1.0,"to_bus":2,)"
            R"("x":0.0})");
  // The branch with explicit charging was added after the table cases, so its index is their
  // count, 5, and the notes call it branch 6.
  const json::Value& s = nth(d, "branches", cases.size());
  EXPECT_EQ(at(s, {"b"}).as_f64(), 0.75);
  EXPECT_EQ(at(s, {"g_shunt_from"}).as_f64(), 0.01);
  EXPECT_EQ(at(s, {"g_shunt_to"}).as_f64(), 0.02);
  EXPECT_EQ(at(s, {"b_shunt_to"}).as_f64(), 0.5);
  EXPECT_EQ(at(s, {"current_rating_c"}).as_f64(), 3.0);
  EXPECT_EQ(at(s, {"qt_mvar"}).as_f64(), 7.0);
  // Each dropped rating set gets its own note, while tap substitutions are summed up in one. That
  // one counts 2 branches, the rows with tap 0 and a shift of 30 or NaN; the plain line also has
  // its tap written as 1 but is not counted.
  EXPECT_EQ(notes(w), (std::vector<std::string>{
                          "RATING_SET_DROPPED: branch 6 (2 to 7) rating set summer=120 MVA "
                          "dropped: Vexil JSON has no field for branch rating sets beyond "
                          "rate_a, rate_b, and rate_c",
                          "RATING_SET_DROPPED: branch 6 (2 to 7) rating set winter=12.5 MVA "
                          "dropped: Vexil JSON has no field for branch rating sets beyond "
                          "rate_a, rate_b, and rate_c",
                          "NOT_A_NUMBER: non-finite numeric values written as JSON null in "
                          "field(s): phase_shift_rad",
                          "VALUE_SUBSTITUTED: 2 branch(es): `tap` 0 written as 1: Vexil JSON "
                          "states a phase shifter's ratio, and a tap of 0 means a ratio of 1 "
                          "(first: 1-2, 1-2)"}));
}

TEST(VexilWriter, CostsAndGeneratorNotes) {
  struct Case {
    net::GenCost cost;
    std::string json;  // the `cost` member, or "" when there is none
    std::string note;  // the FIELD_DROPPED note, or ""
  };
  // A cost lists model, startup, shutdown, ncost and coefficients. In model 1, ncost counts points
  // of two coefficients; in model 2 it counts coefficients. It is capped by what is present: the
  // largest 64-bit count with {1, 2} yields one point, and 5 with three coefficients yields three.
  // The cap matters because doubling that largest count would wrap.
  const std::vector<Case> cases = {
      {{1, 0, 0, 3, {0, 0, 50, 500, 100, 1100}},
       R"({"PiecewiseLinear":{"points":[[0.0,0.0],[50.0,500.0],[100.0,1100.0]],"shutdown":0.0,"startup":0.0}})",
       ""},
      {{1, 0, 0, 3, {0, 0, 50, 500, 100}},
       "",
       "piecewise generator cost has an odd coefficient count; cost dropped"},
      {{1, 0, 0, 0, {1, 2}},
       R"({"PiecewiseLinear":{"points":[],"shutdown":0.0,"startup":0.0}})",
       ""},
      {{1, 0, 0, std::numeric_limits<std::uint64_t>::max(), {1, 2}},
       R"({"PiecewiseLinear":{"points":[[1.0,2.0]],"shutdown":0.0,"startup":0.0}})",
       ""},
      {{2, 5, 1, 2, {0.01, 20, 100}},
       R"({"Polynomial":{"coeffs":[0.01,20.0],"shutdown":1.0,"startup":5.0}})",
       ""},
      {{2, 0, 0, 5, {0.01, 20, 100}},
       R"({"Polynomial":{"coeffs":[0.01,20.0,100.0],"shutdown":0.0,"startup":0.0}})",
       ""},
      // Coefficients beyond ncost are never written, so a NaN there is no loss.
      {{2, 0, 0, 1, {3, kNaN}},
       R"({"Polynomial":{"coeffs":[3.0],"shutdown":0.0,"startup":0.0}})",
       ""},
      {{2, 0, 0, 3, {0.01, kInf, 100}},
       "",
       "generator at bus 1 cost has a non-finite coefficient or point; cost dropped"},
      {{1, 0, 0, 2, {0, 0, kNaN, 10}},
       "",
       "generator at bus 1 cost has a non-finite coefficient or point; cost dropped"},
      {{3, 0, 0, 1, {1}}, "", "unsupported generator cost model 3 dropped in Vexil JSON"},
  };
  // Each cost gets a network of its own, so the expected notes are either none or exactly one.
  for (const Case& c : cases) {
    auto w = vexil_written(with([&](net::NetworkBody& b) {
      net::Generator g;
      g.bus = 1;
      g.cost = c.cost;
      b.generators = net::Table<net::Generator>({g});
    }));
    const json::Value d = tree(w);
    const json::Value& cost = at(nth(d, "generators", 0), {"cost"});
    EXPECT_EQ(cost.is_null() ? "" : compact(cost), c.json) << c.json << c.note;
    EXPECT_EQ(notes(w), c.note.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{"FIELD_DROPPED: " + c.note});
    // Whatever was written reads back.
    EXPECT_TRUE(read_back(w.text)) << w.text;
  }

  // Note order: per generator its cost note then its capability note, then
  // the link notes, the shared notes and last the NOT_A_NUMBER note.
  auto w = vexil_written(with([](net::NetworkBody& b) {
    net::Generator g;
    g.bus = 7;
    // The model is unsupported, so the cost is dropped whole. Its infinite startup is therefore
    // not written, and the closing NOT_A_NUMBER note names just `base_mva`.
    g.cost = net::GenCost{4, kInf, 0, 0, {}};
    g.caps.ramp_10 = 1.0;
    g.regulated_bus = 2;
    net::Generator h;
    h.bus = 8;
    h.caps.apf = 0.5;
    h.cost = net::GenCost{1, 0, 0, 1, {1}};
    b.generators = net::Table<net::Generator>({g, h});
    // The received power follows from the loss model: 100 - (1 + 0.01 * 100) = 98. As `pt` equals
    // that, nothing is lost and this link gets no note.
    net::Hvdc ok;
    ok.from = 1;
    ok.to = 2;
    ok.pf = 100;
    ok.loss0 = 1;
    ok.loss1 = 0.01;
    ok.pt = 98;
    // The copies each add one thing the link record cannot state: a received power that differs
    // from 98, a reactive flow, and a cost, for which even a default one counts. They are links 2,
    // 3 and 4 in the notes.
    net::Hvdc received = ok;
    received.pt = 100;
    net::Hvdc reactive = ok;
    reactive.qf = 5;
    net::Hvdc costed = ok;
    costed.cost = net::GenCost{};
    b.hvdc = net::Table<net::Hvdc>({ok, received, reactive, costed});
    net::Area area;
    area.number = 1;
    area.name = "north";
    b.areas = net::Table<net::Area>({area});
    b.base_mva = kNaN;
  }));
  EXPECT_EQ(notes(w),
            (std::vector<std::string>{
                "FIELD_DROPPED: unsupported generator cost model 4 dropped in Vexil JSON",
                "FIELD_DROPPED: generator at bus 7 has MATPOWER capability or ramp columns not "
                "represented in Vexil JSON",
                "FIELD_DROPPED: piecewise generator cost has an odd coefficient count; cost "
                "dropped",
                "FIELD_DROPPED: generator at bus 8 has MATPOWER capability or ramp columns not "
                "represented in Vexil JSON",
                "FIELD_DROPPED: dcline 2 terminal reactive flow, received power, or cost dropped: "
                "a Vexil link states the scheduled setpoint and the loss model only",
                "FIELD_DROPPED: dcline 3 terminal reactive flow, received power, or cost dropped: "
                "a Vexil link states the scheduled setpoint and the loss model only",
                "FIELD_DROPPED: dcline 4 terminal reactive flow, received power, or cost dropped: "
                "a Vexil link states the scheduled setpoint and the loss model only",
                "AREAS_DROPPED: the area record states name: Vexil JSON bus rows carry the area "
                "number, but Vexil JSON has no record for the area's attributes",
                "NOT_A_NUMBER: non-finite numeric values written as JSON null in field(s): "
                "base_mva"}));
  const json::Value d = tree(w);
  EXPECT_EQ(compact(nth(d, "generators", 0)),
            R"({"bus":7,"gen_type":"Synchronous","id":"gen_7_1","in_service":true,)"
            R"("machine_base_mva":0.0,"p":0.0,"pfr_eligible":true,"pmax":0.0,"pmin":0.0,"q":0.0,)"
            R"("qmax":0.0,"qmin":0.0,"quick_start":false,"reg_bus":2,"voltage_regulated":true,)"
            R"("voltage_setpoint_pu":1.0})");
  const json::Value& link = at(d, {"network", "hvdc", "links"}).as_array().at(0);
  // The from bus becomes the rectifier and the to bus the inverter. Both loss terms go on the
  // rectifier, leaving zeros on the inverter, and `pf` becomes the scheduled setpoint.
  EXPECT_EQ(compact(link),
            R"({"inverter":{"ac_setpoint":1.0,"alpha_max":90.0,"alpha_min":5.0,)"
            R"("base_voltage_kv":0.0,"bus":2,"commutation_reactance_ohm":0.0,)"
            R"("commutation_resistance_ohm":0.0,"in_service":true,"loss_constant_mw":0.0,)"
            R"("loss_linear":0.0,"n_bridges":1.0,"q_max_mvar":0.0,"q_min_mvar":0.0,"tap":1.0,)"
            R"("tap_max":1.1,"tap_min":0.9,"tap_step":0.00625,"turns_ratio":1.0},)"
            R"("mode":"PowerControl","name":"dcl_1","p_dc_max_mw":0.0,"p_dc_min_mw":0.0,)"
            R"("rectifier":{"ac_setpoint":1.0,"alpha_max":90.0,"alpha_min":5.0,)"
            R"("base_voltage_kv":0.0,"bus":1,"commutation_reactance_ohm":0.0,)"
            R"("commutation_resistance_ohm":0.0,"in_service":true,"loss_constant_mw":1.0,)"
            R"("loss_linear":0.01,"n_bridges":1.0,"q_max_mvar":0.0,"q_min_mvar":0.0,"tap":1.0,)"
            R"("tap_max":1.1,"tap_min":0.9,"tap_step":0.00625,"turns_ratio":1.0},)"
            R"("resistance_ohm":0.0,"scheduled_setpoint":100.0,"scheduled_voltage_kv":0.0,)"
            R"("technology":"lcc"})");
}

TEST(VexilWriter, UnitIdentitiesAndStorageEntries) {
  // A document whose storage unit keeps its source entry.
  const std::string source = R"({"format": "vexil-json", "schema_version": "0.1.0", "meta": {},
    "network": {"buses": [{"number": 7}, {"number": 8}], "generators": [
      {"bus": 7, "id": "bat", "fuel_type": "none", "voltage_regulated": true, "pmin": -5,
       "pmax": 5, "storage": {"dispatch_mode": "SelfSchedule", "variable_cost_per_mwh": 3,
                              "chemistry": "LFP", "soc_initial_mwh": 1}}]}})";
  auto read = read_back(source);
  ASSERT_TRUE(read);
  net::Storage retained = read.value()->storage->front();

  auto w = vexil_written(with([&](net::NetworkBody& b) {
    net::Generator g7;
    g7.bus = 7;
    net::Generator g8;
    g8.bus = 8;
    // Two units share bus 7, so the number in an id has to count per bus: gen_7_1, gen_8_1,
    // gen_7_2.
    b.generators = net::Table<net::Generator>({g7, g8, g7});
    net::Storage fresh;
    fresh.bus = 7;
    fresh.thermal_rating = 0.5;
    net::Storage big = fresh;
    big.thermal_rating = kInf;
    big.charge_rating = 4;
    b.storage = net::Table<net::Storage>({fresh, retained, big});
  }));
  const json::Value d = tree(w);
  std::vector<std::string> ids;
  for (const json::Value& g : at(d, {"network", "generators"}).as_array())
    ids.push_back(at(g, {"id"}).as_string());
  // Storage units follow the generators and continue the count for their bus, so the first new one
  // at bus 7 is storage_7_3. The unit read from the source keeps its id "bat" and uses up no
  // number, which makes the next one storage_7_4.
  EXPECT_EQ(ids, (std::vector<std::string>{"gen_7_1", "gen_8_1", "gen_7_2", "storage_7_3", "bat",
                                           "storage_7_4"}));
  // `pmin` is the negated charge rating, so a rating of 0 appears as -0.0, which a text comparison
  // tells apart from 0.0. The thermal rating of 0.5 comes out as a machine base of 1.0.
  EXPECT_EQ(compact(nth(d, "generators", 3)),
            R"({"bus":7,"gen_type":"Synchronous","id":"storage_7_3","in_service":true,)"
            R"("machine_base_mva":1.0,"p":0.0,"pfr_eligible":true,"pmax":0.0,"pmin":-0.0,)"
            R"("q":0.0,"qmax":0.0,"qmin":0.0,"quick_start":false,"storage":{)"
            R"("charge_efficiency":1.0,"degradation_cost_per_mwh":0.0,)"
            R"("discharge_efficiency":1.0,"dispatch_mode":"CostMinimization",)"
            R"("energy_capacity_mwh":0.0,"soc_initial_mwh":0.0,"soc_max_mwh":0.0,)"
            R"("soc_min_mwh":0.0,"variable_cost_per_mwh":0.0},"voltage_regulated":false,)"
            R"("voltage_setpoint_pu":1.0})");
  // The retained entry supplies what a new unit lacks: the fuel type, the chemistry, the dispatch
  // mode and the regulated flag. Its variable cost stays the integer 3 as in the source, while the
  // initial charge, given as 1, is written as 1.0.
  EXPECT_EQ(
      compact(nth(d, "generators", 4)),
      R"({"bus":7,"fuel_type":"none","gen_type":"Synchronous","id":"bat","in_service":true,)"
      R"("machine_base_mva":5.0,"p":0.0,"pfr_eligible":true,"pmax":5.0,"pmin":-5.0,)"
      R"("q":0.0,"qmax":0.0,"qmin":0.0,"quick_start":false,"storage":{"charge_efficiency":1.0,)"
      R"("chemistry":"LFP","degradation_cost_per_mwh":0.0,"discharge_efficiency":1.0,)"
      R"("dispatch_mode":"SelfSchedule","energy_capacity_mwh":0.0,"soc_initial_mwh":1.0,)"
      R"("soc_max_mwh":0.0,"soc_min_mwh":0.0,"variable_cost_per_mwh":3},)"
      R"("voltage_regulated":true,"voltage_setpoint_pu":1.0})");
  // The infinite thermal rating turns into null, and the charge rating of 4 into a `pmin` of -4.
  EXPECT_TRUE(at(nth(d, "generators", 5), {"machine_base_mva"}).is_null());
  EXPECT_EQ(at(nth(d, "generators", 5), {"pmin"}).as_f64(), -4.0);

  // The unit read again keeps its entry, and writing it again changes nothing.
  auto again = read_back(w.text);
  ASSERT_TRUE(again);
  // Row 1 of the storage table is the retained unit, since reading keeps the order in which the
  // units were written.
  const net::Storage& back = (*again.value()->storage)[1];
  EXPECT_EQ(back.energy, 1.0);
  EXPECT_EQ(at(back.extras.at("vexil_generator"), {"fuel_type"}).as_string(), "none");
  const json::Value rewritten = tree(vexil_written(again.value()));
  // Rows 3 and 4 are the new unit and the retained one. Row 5, whose rating was written as null,
  // is not compared.
  for (std::size_t i : {3u, 4u})
    EXPECT_EQ(nth(rewritten, "generators", i), nth(d, "generators", i));
}

TEST(VexilWriter, PublishedCasesRoundTrip) {
  namespace fs = std::filesystem;
  const fs::path dir = kelvane::testing::testdata_dir() / "matpower";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "public MATPOWER cases not present";
  std::size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".m") continue;
    kelvane::tx::collect::FindingCollector findings;
    auto original = kelvane::tx::format::matpower::read_case(
        kelvane::testing::slurp(entry.path()), entry.path().stem().string(), findings);
    // A case that the MATPOWER reader rejects is passed over rather than failed; `seen` counts the
    // ones that were actually compared.
    if (!original) continue;
    ++seen;
    const auto& o = original.value().body();
    // Two trips are made: the case is written and read as `first`, which is written and read as
    // `second`. The first trip may lose what the format cannot hold, but the second must change
    // nothing in the tables compared exactly below.
    auto first = read_back(vexil_written(original.value()).text);
    ASSERT_TRUE(first) << entry.path() << ": " << first.error().display();
    const auto& a = first.value().body();
    auto second = read_back(vexil_written(first.value()).text);
    ASSERT_TRUE(second) << entry.path();
    const auto& b = second.value().body();

    // Read, write and read again gives the same tables.
    EXPECT_EQ(*a.buses, *b.buses) << entry.path();
    EXPECT_EQ(*a.branches, *b.branches) << entry.path();
    EXPECT_EQ(*a.generators, *b.generators) << entry.path();
    EXPECT_EQ(*a.shunts, *b.shunts) << entry.path();
    EXPECT_EQ(*a.hvdc, *b.hvdc) << entry.path();
    EXPECT_EQ(*a.storage, *b.storage) << entry.path();
    EXPECT_EQ(a.loads->size(), b.loads->size());
    EXPECT_EQ(a.base_mva, b.base_mva);
    EXPECT_EQ(a.base_frequency, b.base_frequency);

    // And against the MATPOWER case: what the format carries.
    ASSERT_EQ(o.buses->size(), a.buses->size()) << entry.path();
    for (std::size_t i = 0; i < o.buses->size(); ++i) {
      const net::Bus& x = (*o.buses)[i];
      const net::Bus& y = (*a.buses)[i];
      EXPECT_EQ(x.id, y.id);
      EXPECT_EQ(x.kind, y.kind);
      EXPECT_EQ(x.vm, y.vm);
      // Converting degrees to radians and back can round, so the tolerance grows with the angle:
      // about 3.1e-11 at 30 degrees.
      EXPECT_NEAR(x.va, y.va, 1e-12 * (1 + std::fabs(x.va)));
      EXPECT_EQ(x.area, y.area);
    }
    ASSERT_EQ(o.branches->size(), a.branches->size());
    for (std::size_t i = 0; i < o.branches->size(); ++i) {
      const net::Branch& x = (*o.branches)[i];
      const net::Branch& y = (*a.branches)[i];
      EXPECT_EQ(x.x, y.x);
      EXPECT_EQ(x.b, y.b);
      // The writer turns a tap of 0 into 1, so both sides are normalized before they are compared.
      EXPECT_EQ(x.tap == 0.0 ? 1.0 : x.tap, y.tap == 0.0 ? 1.0 : y.tap);
      EXPECT_EQ(x.in_service, y.in_service);
      EXPECT_EQ(x.rate_a, y.rate_a);
    }
    ASSERT_EQ(o.generators->size(), a.generators->size());
    for (std::size_t i = 0; i < o.generators->size(); ++i) {
      const net::Generator& x = (*o.generators)[i];
      const net::Generator& y = (*a.generators)[i];
      // Non-finite limits are written as null (a reported loss).
      EXPECT_EQ(x.pg, y.pg);
      if (std::isfinite(x.qmax)) { EXPECT_EQ(x.qmax, y.qmax); }
      EXPECT_EQ(x.in_service, y.in_service);
      // Polynomial costs are written with their first ncost coefficients.
      if (x.cost && x.cost->model == 2 && x.cost->coeffs.size() > x.cost->ncost) continue;
      EXPECT_EQ(x.cost, y.cost) << entry.path() << " gen " << i;
    }
    EXPECT_EQ(o.shunts->size(), a.shunts->size());
    EXPECT_EQ(o.loads->size(), a.loads->size());
  }
  // Guards against a pass in which the directory exists but no case could be read.
  EXPECT_GT(seen, 0u);
}
