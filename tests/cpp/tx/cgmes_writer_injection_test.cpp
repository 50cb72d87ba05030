// CGMES output of loads, generators, shunt controls and rating limits: the
// objects and values each row gives, the notes on what CGMES cannot carry,
// and the documents read back.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "cgmes_writer_support.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/ucte/reader.hpp"

namespace kelvane::tx::format::cgmes::write::injection_test {
namespace {

namespace net = network;

// The buses lie on three voltage bases, 230, 110 and 20 kV, so the expected targets show which bus
// a value was scaled on. The ratings differ per branch on purpose of the limits test: three, one
// and none.
constexpr std::string_view kCase = R"(function mpc = small
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.02 0 230 1 1.1 0.9;
  2 1 90 30 0 0 1 0.98 -4.5 230 1 1.1 0.9;
  3 2 0 0 0 0 1 1.0 -2 110 1 1.1 0.9;
  4 1 0 0 0 0 1 1.0 -2 20 1 1.1 0.9;
];
mpc.gen = [
  1 72 27 300 -300 1.02 100 1 250 10;
];
mpc.branch = [
  1 2 0.01 0.085 0.176 250 250 250 0 0 1 -360 360;
  2 3 0.0 0.0625 0 300 0 0 1.05 0 1 -360 360;
  3 4 0.0 0.0625 0 0 0 0 1.05 0 1 -360 360;
];
)";

// Parses the text anew on each call, so edits made by one test stay in that test.
net::BalancedNetwork base_case() {
  collect::FindingCollector findings;
  auto r = matpower::read_case(kCase, std::string_view("injections"), findings);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The lines of one object, from its opening line to its closing line.
std::string object(std::string_view doc, std::string_view id) {
  // An object is opened either by an rdf:ID, where the id follows an underscore, or by an
  // rdf:about, where a hash comes first. The closing bracket right after the quote tells an
  // opening line from a reference, which ends in a slash and bracket. An id that is not found
  // gives an empty string, which the tests use to show that an object is absent.
  auto start = doc.find("\"_" + std::string(id) + "\">");
  if (start == std::string_view::npos) start = doc.find("\"#_" + std::string(id) + "\">");
  if (start == std::string_view::npos) return {};
  // Properties are indented deeper, so the first closing tag at two spaces is the object's own.
  auto end = doc.find("\n  </cim:", start);
  return std::string(doc.substr(start, end - start));
}

// The closing tag is part of the search, so the whole value must match: 0 is not found in 0.5.
bool has(std::string_view block, std::string_view property, std::string_view value) {
  return block.find("<cim:" + std::string(property) + ">" + std::string(value) + "</cim:") !=
         std::string_view::npos;
}

// Counts notes and not occurrences, so a note that holds the text twice still counts once.
std::size_t notes_with(const CgmesWritten& out, std::string_view text) {
  std::size_t n = 0;
  for (const auto& note : out.notes) n += note.message.find(text) != std::string::npos;
  return n;
}

TEST(CgmesWriterLoads, VoltageDependenceAndStatus) {
  auto net = base_case();
  auto& loads = net.make_mut().loads.mut();
  // The constant power, current and impedance parts of p are 5, 3 and 2 MW, which add up to the 10
  // MW of the load below. The parts of q are all zero.
  net::LoadZip zip{5, 0, 3, 0, 2, 0, 400.0, std::nullopt, 1.0};
  loads.push_back({3, 10, 0, net::LoadVoltageModel{zip}, true, std::nullopt, {}});
  net::LoadExponential ex;
  ex.gamma_p = 1.5;
  ex.gamma_q = 2;
  loads.push_back({3, 4, 1, net::LoadVoltageModel{ex}, true, std::nullopt, {}});
  // This row has the same parts but a p of 0, so no fraction can be taken of it.
  loads.push_back({4, 0, 0, net::LoadVoltageModel{zip}, false, std::nullopt, {}});
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  const std::string& ssh = out.value().artifacts[2].content;
  const std::string& sv = out.value().artifacts[3].content;
  auto id_of = [](std::string_view local) { return name_based_mrid("load", local); };
  // The id of a response is derived from the id of its load, so the lookup hashes twice. A load is
  // named by its bus and its position among all loads: 3-1 is the second load, at bus 3.
  auto response = [&](std::string_view local) {
    return object(eq, name_based_mrid("load_response", id_of(local)));
  };
  // The MATPOWER load has no voltage model and no response.
  EXPECT_EQ(object(eq, id_of("2-0")).find("EnergyConsumer.LoadResponse"), std::string::npos);
  EXPECT_NE(object(eq, id_of("2-0")).find("<cim:IdentifiedObject.name>load2-0<"),
            std::string::npos);
  EXPECT_TRUE(response("2-0").empty());
  struct Expect {
    const char* local;
    const char* name;
    const char* exponent;
    const char* values[8];
  };
  // Parts are written as fractions of the load's own power: 5, 3 and 2 of 10 give 0.5, 0.3 and
  // 0.2. Where that power is zero, as for both q values and the p of the last row, the load is
  // stated as all constant power, 1, 0 and 0. An exponential load leaves all six fractions at 0.
  const Expect cases[] = {
      {"3-1", "load3-1-response", "false", {"0", "0", "0.5", "0.3", "0.2", "1", "0", "0"}},
      {"3-2", "load3-2-response", "true", {"1.5", "2", "0", "0", "0", "0", "0", "0"}},
      {"4-3", "load4-3-response", "false", {"0", "0", "1", "0", "0", "1", "0", "0"}},
  };
  // The order must match the values arrays of the cases above, since the two are paired by index.
  const char* properties[] = {"pVoltageExponent", "qVoltageExponent",   "pConstantPower",
                              "pConstantCurrent", "pConstantImpedance", "qConstantPower",
                              "qConstantCurrent", "qConstantImpedance"};
  for (const auto& c : cases) {
    const std::string r = response(c.local);
    // An empty block would make every property below fail without saying that the object is
    // missing.
    ASSERT_FALSE(r.empty()) << c.local;
    EXPECT_TRUE(has(r, "IdentifiedObject.name", c.name)) << r;
    EXPECT_TRUE(has(r, "LoadResponseCharacteristic.exponentModel", c.exponent)) << r;
    for (int k = 0; k < 8; ++k) {
      EXPECT_TRUE(has(r, std::string("LoadResponseCharacteristic.") + properties[k], c.values[k]))
          << c.local << " " << properties[k] << "\n"
          << r;
    }
  }
  // One note per zip row for its three metadata fields; the exponential row
  // has none of them.
  EXPECT_EQ(notes_with(out.value(),
                       "load at bus 3: nominal voltage, source load type, and "
                       "scaling metadata have no LoadResponseCharacteristic"),
            1u);
  EXPECT_EQ(notes_with(out.value(), "load at bus 4: nominal voltage, source load type"), 1u);
  // Out of service: still written, with both status flags false.
  EXPECT_NE(object(ssh, id_of("4-3")).find("<cim:Equipment.inService>false<"), std::string::npos);
  // The search text runs over the line break and indentation, which ties the false flag to this
  // load's status and not to another's.
  EXPECT_NE(sv.find("<cim:SvStatus.ConductingEquipment rdf:resource=\"#_" + id_of("4-3") +
                    "\"/>\n    <cim:SvStatus.inService>false<"),
            std::string::npos);
  const auto back = read_back(out.value());
  // The load of the case text and the three added ones, the one out of service included. The
  // checks below index them in the order they were written.
  ASSERT_EQ(back->loads->size(), 4u);
  ASSERT_TRUE((*back->loads)[1].voltage_model);
  const auto* z = std::get_if<net::LoadZip>(&*(*back->loads)[1].voltage_model);
  ASSERT_NE(z, nullptr);
  // The fraction 0.3 of 10 MW comes back as 3 MW.
  EXPECT_TRUE(near(z->p_constant_current, 3));
  const auto* x = std::get_if<net::LoadExponential>(&*(*back->loads)[2].voltage_model);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(near(x->gamma_p, 1.5));
}

TEST(CgmesWriterGenerators, UnitsControlsAndNotes) {
  auto net = base_case();
  auto& gens = net.make_mut().generators.mut();
  gens[0].energy_source = net::EnergySource::hydro;
  // The first field is participation, the second the droop, the third the participation factor and
  // the fourth the minimum target. This unit states only what has a slot, so it causes no note.
  gens[0].active_power_control = net::ActivePowerControl{true, std::nullopt, 0.4, {}, {}};
  net::Generator g;
  g.bus = 3;
  g.pg = 0;
  g.qg = -20;
  g.pmax = 50;
  g.vg = 1.02;
  // The unit sits on bus 3 at 110 kV and regulates bus 4 at 20 kV, so a target on the wrong base
  // would show.
  g.regulated_bus = 4;
  // A unit that does not take part but still states a factor and a droop gives two separate notes,
  // and its factor is not written as normalPF.
  g.active_power_control = net::ActivePowerControl{false, 2.0, 0.3, {}, {}};
  // An empty cost is enough for the note, which depends on a cost being present and not on what it
  // holds.
  g.cost.emplace();
  gens.push_back(g);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  const std::string& ssh = out.value().artifacts[2].content;
  const std::string g0 = name_based_mrid("generator", "1-0");
  const std::string g1 = name_based_mrid("generator", "3-1");
  // The generating unit's id is derived from the machine's id, so the two can be found from one
  // key.
  const std::string unit0 = object(eq, name_based_mrid("genunit", g0));
  EXPECT_NE(unit0.find("<cim:IdentifiedObject.name>gen1-0-unit<"), std::string::npos) << unit0;
  // The energy source picks the class of the unit; the second generator states none and gets the
  // plain one.
  EXPECT_EQ(count(eq, "<cim:HydroGeneratingUnit rdf:ID="), 1u);
  EXPECT_EQ(count(eq, "<cim:GeneratingUnit rdf:ID="), 1u);
  EXPECT_EQ(unit0.find("Equipment.EquipmentContainer"), std::string::npos);
  // The rated power comes from the machine base of 100 in the case text. The added generator sets
  // no base, so the property is left out and not filled with a default.
  EXPECT_NE(object(eq, g0).find("<cim:RotatingMachine.ratedS>100<"), std::string::npos);
  EXPECT_EQ(object(eq, g1).find("RotatingMachine.ratedS"), std::string::npos);
  // Set points by a sign flip, the reference priority, the participation.
  const std::string m1 = object(ssh, g1);
  // Negating a pg of 0.0 gives a negative zero in floating point, and it is printed with its sign.
  EXPECT_TRUE(has(m1, "RotatingMachine.p", "-0")) << m1;
  EXPECT_TRUE(has(m1, "RotatingMachine.q", "20")) << m1;
  // Bus 1 is the reference bus of the case, so its machine has priority 1 and the one on bus 3 has
  // 0.
  EXPECT_TRUE(has(m1, "SynchronousMachine.referencePriority", "0"));
  EXPECT_TRUE(has(object(ssh, g0), "SynchronousMachine.referencePriority", "1"));
  EXPECT_TRUE(has(object(ssh, name_based_mrid("genunit", g0)), "GeneratingUnit.normalPF", "0.4"));
  EXPECT_EQ(object(ssh, name_based_mrid("genunit", g1)).find("normalPF"), std::string::npos);
  // Controls: named after the machine, target on the base of the terminal
  // they name: the unit's own (110 kV) where its remote regulated bus (20
  // kV) has no terminal, as a reader takes it (20.4 kV read back 0.19 pu).
  const std::string c0 = name_based_mrid("regcontrol", g0);
  const std::string c1 = name_based_mrid("regcontrol", g1);
  EXPECT_NE(object(eq, c0).find("<cim:IdentifiedObject.name>gen1-0-avr<"), std::string::npos);
  // 1.02 times 230 kV gives 234.6 and 1.02 times 110 kV gives 112.2.
  EXPECT_TRUE(has(object(ssh, c0), "RegulatingControl.targetValue", "234.6"));
  EXPECT_TRUE(has(object(ssh, c1), "RegulatingControl.targetValue", "112.2"));
  EXPECT_TRUE(has(object(ssh, c1), "RegulatingControl.discrete", "false"));
  EXPECT_EQ(object(ssh, c1).find("targetDeadband"), std::string::npos);
  EXPECT_EQ(notes_with(out.value(),
                       "generator `3-1` names remote regulated bus 4 without an "
                       "exact regulating terminal"),
            1u);
  EXPECT_EQ(notes_with(out.value(), "participate=false with a participation factor cannot"), 1u);
  EXPECT_EQ(notes_with(out.value(), "generator `3-1`: active power control droop"), 1u);
  EXPECT_EQ(notes_with(out.value(), "generator at bus 3: cost curves have no CGMES slot"), 1u);
  // Participation with a factor is carried in full, so the first unit must not be mentioned.
  EXPECT_EQ(notes_with(out.value(), "participate=true"), 0u);
  const auto back = read_back(out.value());
  ASSERT_EQ(back->generators->size(), 2u);
  EXPECT_EQ((*back->generators)[0].energy_source, net::EnergySource::hydro);
  EXPECT_TRUE(near((*back->generators)[0].vg, 1.02));
  // The sign flipped on writing is flipped back on reading.
  EXPECT_TRUE(near((*back->generators)[1].qg, -20));

  // A minimum target below pmin ends the emission.
  gens[1].active_power_control = net::ActivePowerControl{true, std::nullopt, 0.3, -5.0, {}};
  // The reference gens still points into net, so the change above is seen by this second write.
  // The added unit has limits of 0 and 50 MW, and a minimum target of -5 MW lies below them; it is
  // refused and not clamped.
  auto bad = cgmes_written(net);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().display().find(
                "active power control `minimum_target_active_power_mw` on `3-1` is outside "
                "equipment active power limits [0, 50] MW"),
            std::string::npos)
      << bad.error().display();
}

TEST(CgmesWriterShunts, RegulatingControls) {
  struct Case {
    net::SwitchedShuntMode mode;
    std::optional<net::BusNumber> control_bus;
    const char* enabled;
    const char* discrete;
    const char* target;
    const char* band;  // nullptr for none
  };
  // The target is the middle of the voltage band and the deadband its width, on the base of the
  // controlled bus. With limits 0.9375 and 1.0625 that is 1.0 and 0.125: 20 and 2.5 kV at bus 4,
  // or 110 and 13.75 kV when bus 3 is controlled. A locked shunt keeps its control and target but
  // is disabled and has no deadband.
  const Case cases[] = {
      {net::SwitchedShuntMode::continuous, std::nullopt, "true", "false", "20", "2.5"},
      {net::SwitchedShuntMode::discrete, std::nullopt, "true", "true", "20", "2.5"},
      {net::SwitchedShuntMode::locked, std::nullopt, "false", "false", "20", nullptr},
      {net::SwitchedShuntMode::continuous, 3, "true", "false", "110", "13.75"},
  };
  for (const auto& c : cases) {
    auto net = base_case();
    net::Shunt s;
    s.bus = 4;
    s.b = 10;
    s.control.emplace();
    s.control->mode = c.mode;
    // Both limits are exact binary fractions, so the products print as short exact texts.
    s.control->vhigh = 1.0625;
    s.control->vlow = 0.9375;
    s.control->control_bus = c.control_bus;
    net.make_mut().shunts.mut().push_back(s);
    auto out = cgmes_written(net);
    ASSERT_TRUE(out.ok()) << out.error().display();
    const std::string& eq = out.value().artifacts[0].content;
    const std::string& ssh = out.value().artifacts[2].content;
    const std::string id = name_based_mrid("shunt", "4-0");
    // The control's id is derived from the shunt's, so one control belongs to one shunt.
    const std::string control = name_based_mrid("regcontrol", id);
    EXPECT_NE(object(eq, id).find("RegulatingCondEq.RegulatingControl rdf:resource=\"#_" + control),
              std::string::npos);
    EXPECT_NE(object(eq, control).find("<cim:IdentifiedObject.name>shunt4-0-control<"),
              std::string::npos);
    // The flag on the shunt and the one on its control must say the same.
    EXPECT_TRUE(has(object(ssh, id), "RegulatingCondEq.controlEnabled", c.enabled));
    const std::string rc = object(ssh, control);
    EXPECT_TRUE(has(rc, "RegulatingControl.enabled", c.enabled)) << rc;
    EXPECT_TRUE(has(rc, "RegulatingControl.discrete", c.discrete)) << rc;
    EXPECT_TRUE(has(rc, "RegulatingControl.targetValue", c.target)) << rc;
    if (c.band) {
      EXPECT_TRUE(has(rc, "RegulatingControl.targetDeadband", c.band)) << rc;
    } else {
      EXPECT_EQ(rc.find("targetDeadband"), std::string::npos) << rc;
    }
    // Only the case with a control bus gives the note, and it gives it once. The target of that
    // case is still on the 110 kV base of bus 3.
    EXPECT_EQ(notes_with(out.value(),
                         "shunt at bus 4: remote regulated bus 3 is written as local "
                         "regulation"),
              c.control_bus ? 1u : 0u);
    const auto back = read_back(out.value());
    ASSERT_EQ(back->shunts->size(), 1u);
    ASSERT_TRUE((*back->shunts)[0].control);
    // Only locked against not locked is compared; whether continuous and discrete stay apart is
    // left open here.
    EXPECT_EQ((*back->shunts)[0].control->mode != net::SwitchedShuntMode::locked,
              c.mode != net::SwitchedShuntMode::locked);
  }
}

TEST(CgmesWriterLimits, RatingsAreOneCurrentLimitSetEach) {
  const auto net = base_case();
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  // Branch 1 states three ratings, branch 2 one, branch 3 none.
  EXPECT_EQ(count(eq, "<cim:OperationalLimitSet rdf:ID="), 4u);
  // One limit per set, so a branch with three ratings gives three sets instead of one set of
  // three.
  EXPECT_EQ(count(eq, "<cim:CurrentLimit rdf:ID="), 4u);
  // The types are shared between branches: the four limits need three, as the single rating of
  // branch 2 has the same type as the first of branch 1.
  EXPECT_EQ(count(eq, "<cim:OperationalLimitType rdf:ID="), 3u);
  const std::string line = name_based_mrid("branch", "1-2-0");
  // The id joins the branch's id and the kind of limit, which keeps the three limits of one branch
  // apart.
  const std::string limit = object(eq, name_based_mrid("limit", line + ":patl"));
  EXPECT_NE(limit.find("<cim:IdentifiedObject.name>rate-1-patl<"), std::string::npos) << limit;
  // 250 MVA at 230 kV.
  EXPECT_TRUE(
      has(limit, "CurrentLimit.normalValue", number_text(250 * 1000 / (230 * std::sqrt(3.0)))))
      << limit;
  // Unlike limits, the types are looked up by kind alone, without a branch in the key. A temporary
  // limit carries its duration in seconds, a permanent one the infinite flag.
  const std::string type = object(eq, name_based_mrid("limittype", "tatl-1200"));
  EXPECT_TRUE(has(type, "OperationalLimitType.acceptableDuration", "1200")) << type;
  EXPECT_TRUE(has(object(eq, name_based_mrid("limittype", "patl")),
                  "OperationalLimitType.isInfiniteDuration", "true"));
  const auto back = read_back(out.value());
  ASSERT_EQ(back->branches->size(), 3u);
  // Limits are written in amperes, about 627.6 A for 250 MVA at 230 kV, and reading turns them
  // back into MVA on the same voltage.
  EXPECT_TRUE(near((*back->branches)[0].rate_a, 250)) << (*back->branches)[0].rate_a;
  EXPECT_TRUE(near((*back->branches)[0].rate_b, 250));
  EXPECT_TRUE(near((*back->branches)[0].rate_c, 250));
  EXPECT_TRUE(near((*back->branches)[1].rate_a, 300));
  // A branch without a limit reads back as 0, which stands for no rating.
  EXPECT_EQ((*back->branches)[2].rate_a, 0);
}

// The result of the check is dereferenced without a test, so the arguments must form a valid
// identity.
net::ComponentId cid(std::string_view type, std::string_view id) {
  return *net::ComponentId::checked(type, id);
}

TEST(CgmesWriterNotes, RetainedDetailAndCaseMetadata) {
  auto net = base_case();
  net::DetailedConnectivity d;
  // No load or generator stands in for this line, so the note names both projections as none.
  d.boundary_lines.push_back({cid("boundary_line", "BL1"), cid("voltage_level", "VL9")});
  // BL2 has no boundary line record here; the note still names both ends as the tie line states
  // them.
  d.tie_lines.push_back(
      {cid("tie_line", "TL1"), cid("boundary_line", "BL1"), cid("boundary_line", "BL2"), {}});
  net::ComponentMetadata m{cid("load", "2-0"), std::nullopt, std::nullopt, {}, {}, {}, false};
  // Two keys that differ only in the case of one letter: the lower case one has a place in the
  // output and gives no note, the other is reported.
  m.properties["IdentifiedObject.Description"] = "x";
  m.properties["IdentifiedObject.description"] = "y";
  d.component_metadata.push_back(m);
  // The first two records name set points that the load in the case has, so they take effect
  // without a note. The third names a load that does not exist and the fourth a field that a load
  // does not have, and each of those is reported.
  d.omitted_fields = {{cid("load", "2-0"), net::OmittedFieldName::reactive_power},
                      {cid("load", "2-0"), net::OmittedFieldName::active_power},
                      {cid("load", "9-9"), net::OmittedFieldName::reactive_power},
                      {cid("load", "2-0"), net::OmittedFieldName::voltage_setpoint}};
  net::Subnetwork sub{cid("subnetwork", "S1"), cid("network", "N"), net::CaseMetadata{}, {}};
  sub.case_metadata->source_model_format = "CGMES";
  // The note counts the references as listed, here two.
  sub.components = {cid("load", "2-0"), cid("branch", "x")};
  d.subnetworks.push_back(sub);
  auto& mut = net.make_mut();
  mut.detailed_connectivity = net::Shared<net::DetailedConnectivity>(d);
  // A forecast distance of 0 is a stated value, not an absent one, so it is still reported; the
  // date gives no note.
  mut.case_metadata = net::CaseMetadata{"2024-01-01T00:00:00Z", 0, std::nullopt, std::nullopt};
  // Powers are written in MW and Mvar, so a base other than the usual one can only be mentioned in
  // a note.
  mut.base_mva = 50;
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const auto& o = out.value();
  EXPECT_EQ(notes_with(o,
                       "BoundaryLine `boundary_line/BL1` is retained in Kelvane detailed "
                       "connectivity but fresh CGMES does not emit EQBD or TPBD boundary "
                       "records; its balanced calculation projections are load `none` and "
                       "generator `none`"),
            1u);
  EXPECT_EQ(notes_with(o,
                       "TieLine `tie_line/TL1` joining BoundaryLines `boundary_line/BL1` and "
                       "`boundary_line/BL2` is not written as a record of its own"),
            1u);
  EXPECT_EQ(notes_with(o, "metadata property `IdentifiedObject.Description` has no fresh CGMES"),
            1u);
  EXPECT_EQ(notes_with(o, "metadata property `IdentifiedObject.description`"), 0u);
  EXPECT_EQ(notes_with(o, "omitted field record for component `load/9-9` field `reactive_power`"),
            1u);
  EXPECT_EQ(notes_with(o, "omitted field record for component `load/2-0` field `voltage_setpoint`"),
            1u);
  EXPECT_EQ(notes_with(o, "omitted field record for component `load/2-0` field `reactive_power`"),
            0u);
  EXPECT_EQ(notes_with(o,
                       "subnetwork `subnetwork/S1` with parent `network/N` and 2 component "
                       "reference(s) is flattened into the single fresh CGMES model set; its "
                       "component grouping and subnetwork case metadata "
                       "[source_model_format=`CGMES`] are not emitted separately"),
            1u);
  EXPECT_EQ(notes_with(o,
                       "network case metadata `forecast_distance=0` has no field in the fresh "
                       "CGMES EQ, TP, SSH, or SV FullModel headers"),
            1u);
  EXPECT_EQ(notes_with(o, "case_date"), 0u);
  EXPECT_EQ(notes_with(o, "system base 50 MVA: CGMES carries no MVA base"), 1u);
  // Both set points left out by the source stay out of SSH; one alone would
  // make readers ignore the other, so it is written (see below).
  const std::string load = object(o.artifacts[2].content, name_based_mrid("load", "2-0"));
  EXPECT_EQ(load.find("EnergyConsumer.p"), std::string::npos) << load;
  EXPECT_EQ(load.find("EnergyConsumer.q"), std::string::npos) << load;
  auto& dm = net.make_mut().detailed_connectivity;
  // The record is copied, edited and put back as a new shared value, so the first result and d
  // stay as they were.
  auto d2 = **dm;
  // Index 1 is the active power record, which leaves reactive power as the only set point omitted
  // for this load.
  d2.omitted_fields.erase(d2.omitted_fields.begin() + 1);
  dm = net::Shared<net::DetailedConnectivity>(d2);
  auto one = cgmes_written(net);
  ASSERT_TRUE(one.ok()) << one.error().display();
  const std::string both = object(one.value().artifacts[2].content, name_based_mrid("load", "2-0"));
  // The value marked as omitted is written as well, so p and q are either both present or both
  // absent.
  EXPECT_NE(both.find("EnergyConsumer.p"), std::string::npos) << both;
  EXPECT_NE(both.find("EnergyConsumer.q"), std::string::npos) << both;
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write::injection_test

namespace kelvane::tx::format::cgmes::write::injection_test {
namespace {

// An X-node of three lines, one connected: the other two are written at
// boundary nodes of their own, each with an injection named after its line.
constexpr std::string_view kThreeLineXNode =
    "##C 2007.05.01\n"
    "##N\n"
    "##ZFR\n"
    "FFFFFF11              0 0        3.96708 0.00000 0.00000 0.00000\n"
    "FFFFFF12              0 0        3.96708 0.00000 0.00000 0.00000\n"
    "FFFFFF13              0 0        3.96708 0.00000 0.00000 0.00000\n"
    "##ZXX\n"
    "XXXXXX11              0 0        3.96708 0.00000 0.00000 0.00000\n"
    "##L\n"
    "FFFFFF11 XXXXXX11 1 0 0.0000 0.2000 0.000000   5051\n"
    "FFFFFF12 XXXXXX11 1 8 0.0000 0.2000 0.000000   5051\n"
    "FFFFFF13 XXXXXX11 1 8 0.0000 0.2000 0.000000   5051\n";

// Each boundary line renamed to the longest identity an identity holds,
// with a load already holding that name: the injections of the lines moved
// to nodes of their own take names of the writer's (the line's name with a
// suffix is no identity), and the set writes and reads back.
TEST(CgmesBoundaryPoints, LinesOfTheLongestIdentityTakenByLoads) {
  collect::FindingCollector findings;
  auto read = ucte::read_uct(kThreeLineXNode, std::nullopt, findings);
  ASSERT_TRUE(read.ok()) << read.error().display();
  net::BalancedNetwork n = std::move(read).value();
  auto& body = n.make_mut();
  ASSERT_TRUE(body.detailed_connectivity);
  auto& d = body.detailed_connectivity->mut();
  // The loop below must run over three lines for the count of two moved ones at the end to hold.
  ASSERT_EQ(d.boundary_lines.size(), 3u);
  std::vector<std::string> long_ids;
  for (auto& bl : d.boundary_lines) {
    std::string old(bl.component.local_id());
    // Padding at the end keeps the original name as a prefix, so the three grown names remain
    // distinct at the maximum length. The name must not already exceed that length, since the
    // subtraction is unsigned.
    std::string grown = old + std::string(net::ComponentId::kMaxPartBytes - old.size(), 'x');
    const auto line = *net::ComponentId::checked("boundary_line", grown);
    // Terminals, limit groups and branches refer to the line by its name, so they are renamed with
    // it; one left behind would point at a line that no longer exists.
    for (auto& t : d.terminals)
      if (t.equipment == bl.component) t.equipment = line;
    for (auto& g : d.operational_limit_groups)
      if (g.equipment == bl.component) g.equipment = line;
    // Branches hold the name as a plain string and are matched on the old text, not on the
    // component.
    for (auto& br : body.branches.mut())
      if (br.uid == old) br.uid = grown;
    // This comes last because the loops above compare against the old component.
    bl.component = line;
    long_ids.push_back(grown);
  }
  auto& loads = n.loads_mut();
  for (const auto& id : long_ids) {
    // A copy and not a reference, since push_back may move the vector's storage while the element
    // is in use.
    net::Load l = loads.front();
    l.uid = id;
    // With zero power the load does nothing but occupy the name.
    l.p = l.q = 0.0;
    loads.push_back(std::move(l));
  }
  auto out = cgmes_written(n);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // Every load back, the two moved lines' injections among them, each of
  // its own identity.
  const net::BalancedNetwork back = read_back(out.value());
  // A set drops repeated names, and loads without one all fall together as an empty string, so
  // either would make it smaller than the list.
  std::set<std::string> ids;
  for (const auto& l : *back->loads) ids.insert(l.uid.value_or(""));
  // The sum on the right already includes the three loads added above. The two more are the
  // injections of the disconnected lines; the connected line keeps the shared node and adds none.
  EXPECT_EQ(back->loads->size(), n->loads->size() + 2);
  EXPECT_EQ(ids.size(), back->loads->size());
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write::injection_test
