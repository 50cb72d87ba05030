/*
 * Checks how balanced network records turn into JSON row values, from the single field helpers up
 * to whole tables looked up by name. A FloatPolicy passed down through the calls decides whether
 * non-finite numbers become strings or null. The row tests tell two forms of absence apart: get
 * returns a null pointer when a key was left out, and a pointer to a JSON null when the key was
 * written without a value.
 */
#include "py/rows/balanced.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"

namespace kelvane::py::rows {
namespace {

namespace net = tx::network;

std::string compact(const Value& v) {
  return core::json::to_compact(v);
}

// Keys come back in the object's own order, so comparing with a literal list also checks that they
// are sorted.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

net::ComponentId id(const char* t, const char* l) {
  return *net::ComponentId::checked(t, l);
}

TEST(RowValues, FloatPoliciesAndNumberKinds) {
  const double inf = std::numeric_limits<double>::infinity();
  // Only non-finite numbers turn into strings under the text policy. Negative zero is finite and
  // keeps its sign.
  Value text = f64_list(std::vector<double>{1.0, std::nan(""), -inf, -0.0, inf}, FloatPolicy::text);
  EXPECT_EQ(compact(text), R"([1.0,"NaN","-Infinity",-0.0,"Infinity"])");
  // The sign of a NaN is dropped, so there is one spelling for it.
  EXPECT_EQ(compact(f64_value(-std::nan(""), FloatPolicy::text)), R"("NaN")");
  EXPECT_EQ(compact(f64_list(std::vector<double>{inf, 2.0}, FloatPolicy::null)), "[null,2.0]");
  EXPECT_EQ(compact(f64_list({}, FloatPolicy::text)), "[]");

  Object o;
  // The largest 64-bit value must print digit for digit. Passing it through a double would round
  // it up to 18446744073709551616. The fields are added as u, i, f, n, m and printed sorted.
  field_u64(o, "u", std::numeric_limits<std::uint64_t>::max());
  field_i32(o, "i", -1);
  field_f64(o, "f", 100.0, FloatPolicy::text);
  // This helper writes null for an unset value and does not skip the key.
  field_opt_i32(o, "n", std::nullopt);
  std::vector<std::vector<double>> m{{inf}};
  field_f64_matrix(o, "m", m, FloatPolicy::text);
  EXPECT_EQ(compact(Value(std::move(o))),
            R"({"f":100.0,"i":-1,"m":[["Infinity"]],"n":null,"u":18446744073709551615})");
}

TEST(RowValues, ExtrasCopiedWithThePolicy) {
  net::Extras extras;
  Value::Object inner;
  // The NaN sits one level down, so the policy has to be carried into nested objects; the
  // integers, 1.5 and the null pass through unchanged.
  inner.insert_or_assign("z", Value(std::nan("")));
  inner.insert_or_assign("a", Value(std::int64_t(-3)));
  extras["obj"] = Value(std::move(inner));
  extras["list"] = Value(Value::Array{Value(1.5), Value(std::uint64_t(2)), Value(nullptr)});
  // The same extras feed both calls, so the first must leave them intact for the second.
  Object t, n;
  field_extras(t, extras, FloatPolicy::text);
  field_extras(n, extras, FloatPolicy::null);
  EXPECT_EQ(compact(Value(std::move(t))),
            R"({"extras":{"list":[1.5,2,null],"obj":{"a":-3,"z":"NaN"}}})");
  EXPECT_EQ(compact(Value(std::move(n))),
            R"({"extras":{"list":[1.5,2,null],"obj":{"a":-3,"z":null}}})");
}

TEST(BalancedRows, AbsentFieldsAreOmittedOrNullPerTable) {
  const FloatPolicy p = FloatPolicy::text;
  net::StaticVarCompensator svc;
  // With nothing set, regulating_terminal is missing from the row, while regulation_mode is
  // present from the start.
  EXPECT_EQ(keys(to_row_value(svc, p)),
            (std::vector<std::string>{"b_max_siemens", "b_min_siemens", "bus", "extras",
                                      "in_service", "p", "q", "reactive_power_setpoint_mvar",
                                      "regulating", "regulation_mode", "voltage_setpoint_kv"}));
  svc.regulating_terminal = net::TerminalReference{id("svc", "s1"), 1};
  svc.regulation_mode = net::SvcRegulationMode::reactive_power;
  Value sv = to_row_value(svc, p);
  EXPECT_EQ(compact(*sv.get("regulating_terminal")),
            R"({"equipment":{"component_type":"svc","local_id":"s1"},"terminal":1})");
  EXPECT_EQ(compact(*sv.get("regulation_mode")), R"("reactive_power")");

  net::Storage st;
  // One row shows three outcomes: an unset current_rating is null, an infinite energy_rating is
  // text, and an unset uid or active_power_control has no key.
  st.energy_rating = std::numeric_limits<double>::infinity();
  Value sr = to_row_value(st, p);
  EXPECT_EQ(compact(*sr.get("current_rating")), "null");
  EXPECT_EQ(compact(*sr.get("energy_rating")), R"("Infinity")");
  EXPECT_EQ(sr.get("active_power_control"), nullptr);
  EXPECT_EQ(sr.get("uid"), nullptr);
  // Inside the control record the two unset fields are dropped, not written as null.
  st.active_power_control = net::ActivePowerControl{true, std::nullopt, 0.5, std::nullopt, 80.0};
  EXPECT_EQ(
      compact(*to_row_value(st, p).get("active_power_control")),
      R"({"maximum_target_active_power_mw":80.0,"participate":true,"participation_factor":0.5})");

  // An unset name and slack_bus print as null, but area_type and uid appear only once set, so the
  // key list grows from five to seven.
  net::Area a;
  a.number = 4;
  a.tolerance = 5.0;
  EXPECT_EQ(compact(to_row_value(a, p)),
            R"({"name":null,"net_interchange":0.0,"number":4,"slack_bus":null,"tolerance":5.0})");
  a.area_type = "control";
  a.uid = "A4";
  a.slack_bus = 9;
  a.name = "north";
  EXPECT_EQ(keys(to_row_value(a, p)),
            (std::vector<std::string>{"area_type", "name", "net_interchange", "number", "slack_bus",
                                      "tolerance", "uid"}));
}

TEST(BalancedRows, HvdcWithAndWithoutOptionalParts) {
  const FloatPolicy p = FloatPolicy::text;
  net::Hvdc h;
  h.loss1 = std::nan("");
  // Here cost alone is null when unset; the converters, mode, ratings and uid are left out. A
  // consumer that tests for a key must treat the two differently.
  Value bare = to_row_value(h, p);
  EXPECT_EQ(compact(*bare.get("cost")), "null");
  EXPECT_EQ(compact(*bare.get("loss1")), R"("NaN")");
  for (const char* k : {"converter1", "converter2", "converters_mode", "resistance_ohm",
                        "nominal_voltage_kv", "uid"})
    EXPECT_EQ(bare.get(k), nullptr) << k;

  // The NaN coefficient checks that the policy reaches into the cost's list.
  h.cost = net::GenCost{2, 0.0, 0.0, 2, {std::nan(""), 1.0}};
  h.converters_mode = net::ConvertersMode::side1_inverter_side2_rectifier;
  // Only the component, kind and loss factor are given, so the five unset parts must vanish from
  // the converter's object.
  net::HvdcConverter c{id("converter", "c1"),
                       net::HvdcConverterKind::lcc,
                       1.5,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt,
                       std::nullopt};
  h.converter2 = c;
  Value full = to_row_value(h, p);
  EXPECT_EQ(compact(*full.get("cost")),
            R"({"coeffs":["NaN",1.0],"model":2,"ncost":2,"shutdown":0.0,"startup":0.0})");
  EXPECT_EQ(compact(*full.get("converter2")),
            R"({"component":{"component_type":"converter","local_id":"c1"},"kind":"lcc",)"
            R"("loss_factor_percent":1.5})");
  EXPECT_EQ(compact(*full.get("converters_mode")), R"("side1_inverter_side2_rectifier")");
}

TEST(BalancedRows, ThreeWindingTransformer) {
  const FloatPolicy p = FloatPolicy::text;
  net::Transformer3W t;
  // Only the middle winding gets a control, which shows that the key is decided per winding: index
  // 0 has none and index 1 prints every default.
  t.windings[1].control = net::TransformerControl{};
  Value row = to_row_value(t, p);
  EXPECT_EQ(compact(*row.get("name")), "null");
  // These are ASSERTs because the lines below index into both arrays.
  ASSERT_EQ(row.get("windings")->as_array().size(), 3u);
  ASSERT_EQ(row.get("z")->as_array().size(), 3u);
  EXPECT_EQ(row.get("windings")->as_array()[0].get("control"), nullptr);
  EXPECT_EQ(compact(*row.get("windings")->as_array()[1].get("control")),
            R"({"band_max":0.0,"band_min":0.0,"controlled_bus":null,)"
            R"("controlled_bus_on_winding_side":false,"enabled":false,"mode":"fixed",)"
            R"("mva_base":0.0,"ntp":0,"tap_max":0.0,"tap_min":0.0})");
  EXPECT_EQ(compact(row.get("z")->as_array()[2]), R"({"base_mva":0.0,"r":0.0,"x":0.0})");
}

TEST(BalancedRows, NetworkTablesByName) {
  net::BalancedNetwork n;
  // Each listed name must be known, since the result is dereferenced directly; an empty table
  // gives an empty array.
  for (std::string_view t : kBalancedRowTables) EXPECT_EQ(compact(*network_table(n, t)), "[]");
  // An unlisted name yields no value at all, which keeps it distinct from a known table without
  // rows.
  EXPECT_FALSE(network_table(n, "buses").has_value());
  n.make_mut().storage.mut().push_back(net::Storage{});
  EXPECT_EQ(network_table(n, "storage")->as_array().size(), 1u);
}

}  // namespace
}  // namespace kelvane::py::rows
