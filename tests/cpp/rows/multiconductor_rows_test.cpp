/*
 * Builds multiconductor model objects in memory, turns them into JSON values through
 * `to_row_value` or `multiconductor_table`, and compares the result with literal text or key
 * lists. The expectations pin three things at once: the order of the keys, how non-finite numbers
 * are spelled, and whether an unset member appears as null, as an empty list or not at all. Single
 * records are converted first, then records holding nested ones, and last a whole network is read
 * table by table. A change in the row layout therefore shows up here as a text difference.
 */
#include "py/rows/multiconductor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"

namespace kelvane::py::rows {
namespace {

namespace dm = dist::model;
// Under this policy finite numbers stay JSON numbers, while the others become the strings "NaN",
// "Infinity" and "-Infinity".
const FloatPolicy kText = FloatPolicy::text;
const double kInf = std::numeric_limits<double>::infinity();

std::string compact(const Value& v) {
  return core::json::to_compact(v);
}

// Keeps the order in which the object holds its members, so comparing with a vector checks the
// order as well as the set of keys.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

// An unset bus bound takes one of two forms: `v_max`, `v_min` and the `vpn` and `vpp` pairs appear
// as null, while members such as `v_min_phase`, `vn_max` and `location` are left out.
TEST(MulticonductorRows, BusOptionalsAreNullOrOmitted) {
  dm::DistBus b;
  b.id = "b";
  b.terminals = {"1", "2"};
  EXPECT_EQ(compact(to_row_value(b, kText)),
            R"({"extras":{},"grounded":[],"id":"b","terminals":["1","2"],"v_max":null,)"
            R"("v_min":null,"vpn_max":null,"vpn_min":null,"vpp_max":null,"vpp_min":null})");

  b.bounds.mut().v_min_phase = dm::Floats{0.9, std::nan("")};
  b.bounds.mut().vpn_max = dm::Floats{-kInf};
  b.bounds.mut().vn_max = kInf;
  b.bounds.mut().vzero_max = 0.02;
  b.location = dm::DistLocation{1.0, 2.0, std::nullopt};
  Value full = to_row_value(b, kText);
  // `get` gives a pointer that is null for a missing key, so dereferencing it relies on the member
  // having been set above.
  EXPECT_EQ(compact(*full.get("v_min_phase")), R"([0.9,"NaN"])");
  EXPECT_EQ(compact(*full.get("vpn_max")), R"(["-Infinity"])");
  EXPECT_EQ(compact(*full.get("vn_max")), R"("Infinity")");
  EXPECT_EQ(compact(*full.get("location")), R"({"x":1.0,"y":2.0})");
  // Setting other bounds does not bring this one in: omission is decided member by member.
  EXPECT_EQ(full.get("vpos_min"), nullptr);
  // An unset `kind` was left out of the location above; once set it is written in lower case.
  b.location->kind = dm::DistLocationKind::Derived;
  EXPECT_EQ(compact(*to_row_value(b, kText).get("location")),
            R"({"kind":"derived","x":1.0,"y":2.0})");
}

// Default-constructed records show which keys a row carries even when nothing has been filled in.
TEST(MulticonductorRows, KeySetsPerTable) {
  dm::DistLine l;
  EXPECT_EQ(keys(to_row_value(l, kText)),
            (std::vector<std::string>{"bus_from", "bus_to", "extras", "length", "linecode", "name",
                                      "terminal_map_from", "terminal_map_to"}));
  dm::DistSwitch s;
  EXPECT_EQ(keys(to_row_value(s, kText)),
            (std::vector<std::string>{"bus_from", "bus_to", "extras", "i_max", "name", "open",
                                      "terminal_map_from", "terminal_map_to"}));
  dm::DistGenerator g;
  EXPECT_EQ(
      keys(to_row_value(g, kText)),
      (std::vector<std::string>{"bus", "configuration", "cost", "extras", "name", "p_max", "p_min",
                                "p_nom", "q_max", "q_min", "q_nom", "terminal_map"}));
  dm::DistIbr r;
  EXPECT_EQ(compact(to_row_value(r, kText)),
            R"({"bus":"","control_profile":null,"extras":{},"i_max":null,"name":"",)"
            R"("p_avail":null,"p_max":null,"p_min":null,"prime_mover":"PV","q_max":null,)"
            R"("q_min":null,"s_max":[],"terminal_map":[],"topology":"THREE_LEG",)"
            R"("voltage_aggregation":null})");
  // Properties become pairs in their given order, with null for a missing name. The raw string
  // needs its own delimiter because `(1 2)"` contains the sequence that would end a plain one.
  dm::UntypedObject u{"LoadShape", "ls", {{std::nullopt, "8760"}, {"mult", "(1 2)"}}};
  EXPECT_EQ(compact(to_row_value(u, kText)),
            R"x({"class":"LoadShape","name":"ls","props":[[null,"8760"],["mult","(1 2)"]]})x");
}

TEST(MulticonductorRows, NestedRecords) {
  dm::DistLineCode c;
  c.n_conductors = 2;
  // The matrix becomes an array of rows, and the float policy reaches the inner numbers.
  c.r_series = {{1.0, std::nan("")}, {-kInf, 2.0}};
  Value lc = to_row_value(c, kText);
  EXPECT_EQ(compact(*lc.get("r_series")), R"([[1.0,"NaN"],["-Infinity",2.0]])");
  // Three kinds of emptiness in one record: an empty matrix is `[]`, an unset `s_max` is null and
  // an unset `source` has no key.
  EXPECT_EQ(compact(*lc.get("g_to")), "[]");
  EXPECT_EQ(compact(*lc.get("s_max")), "null");
  EXPECT_EQ(lc.get("source"), nullptr);

  dm::DistTransformer t;
  dm::DistWinding w;
  w.bus = "b";
  w.conn = dm::WindingConnection::Delta;
  w.x_neutral = 0.5;
  t.windings = {w};
  EXPECT_EQ(compact(*to_row_value(t, kText).get("windings")),
            R"([{"bus":"b","conn":"delta","r_pct":0.0,"s_rating":0.0,"tap":1.0,)"
            R"("terminal_map":[],"v_ref":0.0,"x_neutral":0.5}])");

  // One load per voltage model. The initialisers follow the declaration order of the fields,
  // whereas the expected text has sorted keys, so the zip values 0.1, 0.2, 0.7 come out as z, i, p
  // under their own names.
  struct Case {
    dm::DistLoadVoltageModel model;
    const char* text;
  } cases[] = {
      {dm::ConstantPowerModel{{1.0}}, R"({"model":"constant_power","v_nom":[1.0]})"},
      {dm::ConstantImpedanceModel{{}}, R"({"model":"constant_impedance","v_nom":[]})"},
      {dm::ExponentialModel{{1.0}, {2.0}, {kInf}},
       R"({"gamma_p":[2.0],"gamma_q":["Infinity"],"model":"exponential","v_nom":[1.0]})"},
      {dm::ZipModel{{1.0}, {0.1}, {0.2}, {0.7}, {0.3}, {0.3}, {0.4}},
       R"({"alpha_i":[0.2],"alpha_p":[0.7],"alpha_z":[0.1],"beta_i":[0.3],"beta_p":[0.4],)"
       R"("beta_z":[0.3],"model":"zip","v_nom":[1.0]})"},
  };
  for (const Case& k : cases) {
    dm::DistLoad d;
    d.voltage_model = k.model;
    EXPECT_EQ(compact(*to_row_value(d, kText).get("voltage_model")), k.text);
  }

  dm::DistControlProfile p{"cp"};
  EXPECT_EQ(compact(to_row_value(p, kText)),
            R"({"extras":{},"name":"cp","power_factor":null,"volt_var":null,"volt_watt":null})");
  p.power_factor = dm::PowerFactorControl{0.9};
  // Inside a control, unset optionals such as `q_unit` stay as null, unlike the bus location's
  // `kind`.
  p.volt_var = dm::VoltVarControl{
      dm::VoltageReference::PgPerPhase,           {0.9}, {0.4},       std::nullopt,
      dm::VoltVarReactiveReference::VarAvailable, 0.1,   std::nullopt};
  p.volt_watt = dm::VoltWattControl{
      std::nullopt, {1.1}, {0.0}, dm::VoltWattPowerUnit::VaFraction, std::nullopt};
  Value full = to_row_value(p, kText);
  EXPECT_EQ(compact(*full.get("power_factor")), R"({"pf":0.9})");
  EXPECT_EQ(compact(*full.get("volt_var")),
            R"({"breakpoints":[0.9],"p_min_for_q":0.1,"p_min_for_q_max":null,"q_limits":[0.4],)"
            R"("q_ref":"VAR_AVAILABLE","q_unit":null,"voltage_reference":"PG_PER_PHASE"})");
  EXPECT_EQ(compact(*full.get("volt_watt")),
            R"({"breakpoints":[1.1],"p_limits":[0.0],"p_ref":null,"p_unit":"VA_FRACTION",)"
            R"("voltage_reference":null})");
}

TEST(MulticonductorRows, TablesByName) {
  dm::MulticonductorNetworkTables t;
  t.sources.push_back(dm::VoltageSource{"s", "b", {}, {}, {}, {}, {}});
  // A non-finite number inside the free-form extras must become a string too, here without a
  // policy being passed to the table call.
  t.sources[0].extras.insert_or_assign("x", Value(kInf));
  dm::MulticonductorNetwork n(std::move(t));
  // Walks the published table names, so a name that the lookup does not know fails here. Only
  // "sources" holds a row.
  for (std::string_view name : kMulticonductorRowTables) {
    auto rows = multiconductor_table(n, name);
    ASSERT_TRUE(rows) << name;
    EXPECT_EQ(rows->as_array().size(), name == "sources" ? 1u : 0u) << name;
  }
  EXPECT_EQ(compact(*multiconductor_table(n, "sources")),
            R"([{"bus":"b","extras":{"x":"Infinity"},"name":"s","terminal_map":[],)"
            R"("v_angle":[],"v_magnitude":[]}])");
  // An unknown table name gives an empty result, which differs from the empty array of a known
  // table without rows.
  EXPECT_FALSE(multiconductor_table(n, "storage"));
}

}  // namespace
}  // namespace kelvane::py::rows
