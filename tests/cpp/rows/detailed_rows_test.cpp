/*
 * Checks the JSON form of detailed connectivity, a record made of many lists whose entries nest
 * terminals, limits and curves. Each test fills a few lists, converts the whole record once with
 * to_row_value and then reads entries back out by list name. Unset optional fields lose their key,
 * while a set but non-finite number keeps its key and follows the float policy. Object keys are
 * sorted, but list entries stay in the order they were pushed.
 */
#include "py/rows/detailed.hpp"

// Records are built with their leading fields only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"

namespace kelvane::py::rows {
namespace {

namespace net = tx::network;

std::string detailed_compact(const Value& v) {
  return core::json::to_compact(v);
}

// Reports keys in stored order without sorting them, so a change in the writer's order fails the
// comparisons.
std::vector<std::string> detailed_keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

net::ComponentId detailed_id(const char* t, const char* l) {
  return *net::ComponentId::checked(t, l);
}

// Returns a reference into whole, which must outlive its use. The list name must exist, since the
// pointer from get is dereferenced unchecked; at throws if the list is empty.
const Value& first(const Value& whole, const char* list) {
  return whole.get(list)->as_array().at(0);
}

TEST(DetailedRows, EmptyRecordGivesAll28ListsSorted) {
  // An empty record still writes every list as [], so readers can look up any list name without
  // testing for it first. Checking the count and both ends catches an added, lost or misplaced
  // list.
  Value v = to_row_value(net::DetailedConnectivity{}, FloatPolicy::null);
  std::vector<std::string> k = detailed_keys(v);
  ASSERT_EQ(k.size(), 28u);
  EXPECT_EQ(k.front(), "boundary_lines");
  EXPECT_EQ(k.back(), "voltage_source_converters");
  for (const auto& m : v.as_object()) EXPECT_EQ(detailed_compact(m.value), "[]") << m.key;
}

TEST(DetailedRows, OptionalFieldsAreLeftOutAndNonFiniteIsNull) {
  net::DetailedConnectivity d;
  // Only the component and kind are set. Both terminals still appear, as empty objects, while the
  // other unset fields have no key.
  d.dc_switches.push_back(net::DcSwitch{detailed_id("dc_switch", "s"), std::nullopt, std::nullopt,
                                        std::nullopt, net::DcSwitchKind::disconnector, std::nullopt,
                                        std::nullopt, std::nullopt});
  net::DcLine line{detailed_id("dc_line", "l")};
  // The resistance is set but NaN, so it must print as null and not disappear like an unset field.
  line.resistance_ohm = std::nan("");
  // Every member of this terminal is filled, so all eight keys must appear. The infinite current
  // becomes null under the null policy.
  line.dc_terminal1 = net::DcTerminal{detailed_id("dc_terminal", "t"),
                                      2u,
                                      detailed_id("dc_node", "n"),
                                      detailed_id("dc_tn", "tn"),
                                      net::DcPolarity::negative,
                                      true,
                                      1.0,
                                      std::numeric_limits<double>::infinity()};
  d.dc_lines.push_back(line);
  net::Subnetwork sub{detailed_id("subnetwork", "a"), detailed_id("network", "root"), std::nullopt, {}};
  // push_back copies, so changing sub afterwards affects only the second entry. The list ends up
  // with one subnetwork without metadata and one with it.
  d.subnetworks.push_back(sub);
  sub.case_metadata = net::CaseMetadata{std::nullopt, -30, std::nullopt, std::nullopt};
  d.subnetworks.push_back(sub);
  net::ComponentMetadata meta{detailed_id("load", "1")};
  // The second part of the alias is unset, so the entry prints its value alone.
  meta.aliases.push_back({"L1", std::nullopt});
  d.component_metadata.push_back(meta);
  // Five names are enough to check the enum's text, and the push order is what the joined string
  // below expects.
  for (auto f :
       {net::OmittedFieldName::active_power, net::OmittedFieldName::reactive_power,
        net::OmittedFieldName::voltage_setpoint, net::OmittedFieldName::rated_apparent_power,
        net::OmittedFieldName::shunt_conductance_per_section})
    d.omitted_fields.push_back({detailed_id("gen", "g"), f});

  Value v = to_row_value(d, FloatPolicy::null);
  EXPECT_EQ(detailed_keys(first(v, "dc_switches")),
            (std::vector<std::string>{"component", "dc_terminal1", "dc_terminal2", "kind"}));
  EXPECT_EQ(detailed_compact(*first(v, "dc_switches").get("kind")), R"("disconnector")");
  EXPECT_EQ(detailed_compact(*first(v, "dc_switches").get("dc_terminal1")), "{}");
  const Value& l = first(v, "dc_lines");
  EXPECT_EQ(detailed_compact(*l.get("resistance_ohm")), "null");
  EXPECT_EQ(
      detailed_keys(*l.get("dc_terminal1")),
      (std::vector<std::string>{"active_power_mw", "component", "connected", "current_a", "dc_node",
                                "dc_topological_node", "polarity", "sequence_number"}));
  EXPECT_EQ(detailed_compact(*l.get("dc_terminal1")->get("current_a")), "null");
  EXPECT_EQ(detailed_compact(*l.get("dc_terminal1")->get("polarity")), R"("negative")");
  const auto& subs = v.get("subnetworks")->as_array();
  // Unset case metadata gives an empty object, not a missing key. The second entry shows only the
  // one field that was set, with its sign kept.
  EXPECT_EQ(detailed_compact(*subs[0].get("case_metadata")), "{}");
  EXPECT_EQ(detailed_compact(*subs[1].get("case_metadata")), R"({"forecast_distance":-30})");
  EXPECT_EQ(detailed_compact(*subs[1].get("components")), "[]");
  EXPECT_EQ(detailed_compact(first(v, "component_metadata")),
            R"({"aliases":[{"value":"L1"}],"component":{"component_type":"load","local_id":"1"},)"
            R"("external_identifiers":[],"fictitious":false,"properties":{}})");
  // Joins the names with a trailing comma each, so one comparison covers the text, the count and
  // the order.
  std::string fields;
  for (const Value& r : v.get("omitted_fields")->as_array())
    fields += r.get("field")->as_string() + ",";
  EXPECT_EQ(fields,
            "active_power,reactive_power,voltage_setpoint,rated_apparent_power,"
            "shunt_conductance_per_section,");
}

TEST(DetailedRows, NestedRecordsAndPolicies) {
  net::DetailedConnectivity d;
  net::VoltageSourceConverter vsc{detailed_id("vsc", "1")};
  // A false value counts as set and must be printed; dropping it would make it look unset.
  vsc.voltage_regulator_on = false;
  vsc.control_mode = net::ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot;
  // The three numbers are k, the minimum and the maximum voltage. The infinite k later tells the
  // two float policies apart.
  vsc.droop_curve = net::DroopCurve{{{std::numeric_limits<double>::infinity(), 1.0, 2.0}}};
  // The limits hold one of two alternatives. The writer puts a kind tag beside the nested limits,
  // here min_max, so that a reader knows which shape follows.
  vsc.reactive_limits = net::ReactiveLimits{net::MinMaxReactiveLimits{-50.0, 50.0, {}}};
  d.voltage_source_converters.push_back(vsc);
  // A default curve takes the other alternative: it prints capability_curve, its default style and
  // an empty point list.
  net::EquipmentReactiveLimits erl{detailed_id("gen", "g"), net::ReactiveCapabilityCurve{}};
  d.equipment_reactive_limits.push_back(erl);
  net::OperationalLimitGroup g{detailed_id("line", "l"), 1, "g1", {}};
  // The temporary limit's values are name, value, duration and fictitious flag, so 60 comes out as
  // acceptable_duration_seconds. The group's other limit kinds stay unset.
  g.current_limits = net::LoadingLimits{500.0, std::nullopt, {{"TATL", 600.0, 60, false}}};
  d.operational_limit_groups.push_back(g);

  Value v = to_row_value(d, FloatPolicy::null);
  const Value& c = first(v, "voltage_source_converters");
  EXPECT_EQ(detailed_compact(*c.get("voltage_regulator_on")), "false");
  EXPECT_EQ(detailed_compact(*c.get("control_mode")), R"("active_power_at_pcc_and_dc_voltage_droop_pilot")");
  EXPECT_EQ(detailed_compact(*c.get("droop_curve")),
            R"({"segments":[{"k":null,"maximum_voltage_kv":2.0,"minimum_voltage_kv":1.0}]})");
  EXPECT_EQ(detailed_compact(*c.get("reactive_limits")),
            R"({"kind":"min_max","limits":{"maximum_reactive_power_mvar":50.0,)"
            R"("minimum_reactive_power_mvar":-50.0,"properties":{}}})");
  // Setting droop_curve must not bring in droop, which is a separate field and still unset.
  EXPECT_EQ(c.get("droop"), nullptr);
  EXPECT_EQ(detailed_compact(*first(v, "equipment_reactive_limits").get("limits")),
            R"({"kind":"capability_curve","limits":{"curve_style":"straight_line_y_values",)"
            R"("points":[],"properties":{}}})");
  const Value& grp = first(v, "operational_limit_groups");
  // Of the limit kinds only current_limits has a key. The selected flag and properties are written
  // although the record never sets them explicitly.
  EXPECT_EQ(detailed_keys(grp), (std::vector<std::string>{"current_limits", "equipment", "id", "properties",
                                                 "selected", "terminal"}));
  EXPECT_EQ(detailed_compact(*grp.get("current_limits")),
            R"({"permanent_limit":500.0,"temporary_limits":[{"acceptable_duration_seconds":60,)"
            R"("fictitious":false,"name":"TATL","value":600.0}]})");

  // The same record under the text policy keeps the infinity as a string.
  EXPECT_EQ(detailed_compact(*first(to_row_value(d, FloatPolicy::text), "voltage_source_converters")
                         .get("droop_curve")),
            R"({"segments":[{"k":"Infinity","maximum_voltage_kv":2.0,"minimum_voltage_kv":1.0}]})");
}

}  // namespace
}  // namespace kelvane::py::rows

#pragma GCC diagnostic pop
