// The CGMES injection, switch, limit and DC readers on small object stores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/diagnostic/codes.hpp"
#include "object_set.hpp"
#include "tx/format/cgmes/equipment.hpp"

namespace {

using namespace kelvane::tx::format::cgmes;
using namespace kelvane::testing::cgmes;
namespace net = kelvane::tx::network;

// Adds a one-step helper for equipment that sits on a bus. Terminal ids follow the pattern
// `<id>-<number>`, so the terminal made here for `C` is `C-1`, and other objects in the tests
// refer to it by that name. An empty `node` gives equipment that the readers report as having no
// terminal on a topological node.
struct InjectionSet : ObjectSet {
  // An object with one terminal on `node`.
  void at(const std::string& cls, const std::string& id, const std::string& node,
          std::vector<CgmesProperty> props) {
    add(cls, id, std::move(props));
    terminals(id, {node});
  }
};

// The prefix has to be the class whose attributes hold p and q, not the object's own class: a
// SynchronousMachine takes `RotatingMachine` and a NonConformLoad takes `EnergyConsumer`.
std::vector<CgmesProperty> pq(const std::string& prefix, const char* p, const char* q) {
  return {lit(prefix + ".p", p), lit(prefix + ".q", q)};
}

// Runs one load of p 10 and q 5 through each kind of response characteristic. The model must come
// back in absolute p and q, not as fractions, and a characteristic that cannot be used must still
// leave the load in the result.
TEST(CgmesLoads, VoltageModelsFromResponseCharacteristics) {
  struct Case {
    const char* what;
    std::vector<CgmesProperty> lrc;
    // Empty means the load is kept but carries no voltage model.
    std::optional<net::LoadVoltageModel> model;
    // Null means the characteristic must pass without a message of its own, which also holds for
    // the case with a missing coefficient.
    const char* note;
  };
  // Arguments are shares of the load in p and q, already multiplied out. Coefficients 0.5, 0.3 and
  // 0.2 on p 10 are expected as 5, 3 and 2, and a q impedance coefficient of 1 on q 5 as 5.
  const auto zip = [](double pp, double pi, double pz, double qp, double qi, double qz) {
    net::LoadZip z;
    z.p_constant_power = pp;
    z.p_constant_current = pi;
    z.p_constant_impedance = pz;
    z.q_constant_power = qp;
    z.q_constant_current = qi;
    z.q_constant_impedance = qz;
    return net::LoadVoltageModel{z};
  };
  // A null argument leaves the property out altogether, which differs from passing "0": a missing
  // coefficient drops the model silently, while coefficients that sum to zero drop it with a note.
  const auto coeffs = [](const char* p0, const char* p1, const char* p2, const char* q0,
                         const char* q1, const char* q2) {
    std::vector<CgmesProperty> out;
    const char* names[] = {"pConstantPower", "pConstantCurrent", "pConstantImpedance",
                           "qConstantPower", "qConstantCurrent", "qConstantImpedance"};
    // Must keep the same order as `names`, since the loop pairs the two arrays by index.
    const char* values[] = {p0, p1, p2, q0, q1, q2};
    for (int k = 0; k < 6; ++k)
      if (values[k])
        out.push_back(lit(std::string("LoadResponseCharacteristic.") + names[k], values[k]));
    return out;
  };
  // gamma_q keeps its default because the matching case states no q exponent; the comparison
  // covers the whole struct, so the reader has to leave the same value there.
  net::LoadExponential exp;
  exp.p = 10;
  exp.q = 5;
  exp.gamma_p = 1.5;
  // In the normalised case the p coefficients 1, 1 and 0 sum to 2, so each is halved before it
  // multiplies p 10, giving 5, 5 and 0. In the zero sum case p alone would be usable, but the q
  // sum of zero discards the whole model. An exponent model without exponents equals constant
  // power, since any voltage to the power 0 is 1.
  Case cases[] = {
      {"zip", coeffs("0.5", "0.3", "0.2", "0", "0", "1"), zip(5, 3, 2, 0, 0, 5), nullptr},
      {"normalised", coeffs("1", "1", "0", "0", "0", "1"), zip(5, 5, 0, 0, 0, 5),
       "LoadResponseCharacteristic `lrc` has active power coefficients that sum to 2; they were "
       "normalized to one"},
      {"zero sum", coeffs("1", "0", "0", "0", "0", "0"), std::nullopt,
       "LoadResponseCharacteristic `lrc` has reactive power coefficients that sum to zero and was "
       "not applied"},
      {"constant", coeffs("1", "0", "0", "1", "0", "0"), net::LoadConstantPower{}, nullptr},
      {"missing", coeffs("1", "0", "0", "1", nullptr, "0"), std::nullopt, nullptr},
      {"exponents 0",
       {lit("LoadResponseCharacteristic.exponentModel", "true")},
       net::LoadConstantPower{},
       nullptr},
      {"exponential",
       {lit("LoadResponseCharacteristic.exponentModel", "true"),
        lit("LoadResponseCharacteristic.pVoltageExponent", "1.5")},
       exp,
       nullptr},
  };
  for (auto& c : cases) {
    // A fresh set for each case keeps the messages of one case out of the list compared in the
    // next.
    InjectionSet s;
    s.bus("n", 1, 10);
    auto props = pq("EnergyConsumer", "10", "5");
    props.push_back(ref("EnergyConsumer.LoadResponse", "lrc"));
    s.at("NonConformLoad", "L", "n", std::move(props));
    s.add("LoadResponseCharacteristic", "lrc", c.lrc);
    // This load has no node, so it must be skipped with a message and leave one row. The message
    // uses the object's name `Far`, not its id `lost`.
    s.at("ConformLoad", "lost", "", {lit("IdentifiedObject.name", "Far")});
    auto r = read::read_loads(s.ctx);
    ASSERT_TRUE(r.ok()) << c.what << r.error().display();
    ASSERT_EQ(r.value().size(), 1u) << c.what;
    EXPECT_EQ(r.value()[0].p, 10);
    EXPECT_EQ(r.value()[0].voltage_model, c.model) << c.what;
    // The skipped load's message comes first although that load is added last, so a note about the
    // characteristic has to be appended after it.
    std::vector<std::string> expected{
        "ConformLoad Far: no terminal on a topological node; skipped"};
    if (c.note) expected.push_back(c.note);
    EXPECT_EQ(s.messages(), expected) << c.what;
  }
}

// Follows one well-described machine, G1, through dispatch, curve limits, generating unit and
// voltage control. The other objects add the competing reference priority, a machine without a
// node and an external injection that becomes a generator.
TEST(CgmesMachines, DispatchCurvesUnitsControlsAndReference) {
  InjectionSet s;
  s.bus("n1", 1, 400);
  s.bus("n2", 2, 400);
  s.bus("n3", 3, 110);
  // CGMES counts power flowing into the equipment as positive, so a machine that produces 50 and
  // 20 states -50 and -20. The reader has to flip both signs for pg and qg.
  auto g1 = pq("RotatingMachine", "-50", "-20");
  // maxQ is deliberately far from the curve's values: if the curve did not take precedence, qmax
  // would come out as 999 instead of 50.
  for (auto p :
       {ref("SynchronousMachine.InitialReactiveCapabilityCurve", "curve"),
        lit("SynchronousMachine.maxQ", "999"), ref("RotatingMachine.GeneratingUnit", "unit"),
        lit("RotatingMachine.ratedS", "100"), lit("SynchronousMachine.referencePriority", "2"),
        ref("RegulatingCondEq.RegulatingControl", "rc")})
    g1.push_back(p);
  s.at("SynchronousMachine", "G1", "n1", g1);
  s.add("ReactiveCapabilityCurve", "curve",
        {ref("Curve.curveStyle", "x#CurveStyle.straightLineYValues"),
         ref("Curve.xUnit", "x#UnitSymbol.W"), ref("Curve.y1Unit", "x#UnitSymbol.VAr"),
         ref("Curve.y2Unit", "x#UnitSymbol.VAr")});
  // The points are stored with the higher x first, so interpolation must not depend on store
  // order.
  for (auto [id, x, lo, hi] : {std::tuple{"d2", "100", "-30", "40"}, {"d1", "0", "-50", "60"}})
    s.add("CurveData", id,
          {ref("CurveData.Curve", "curve"), lit("CurveData.xvalue", x),
           lit("CurveData.y1value", lo), lit("CurveData.y2value", hi)});
  // The spaces around 0.25 must be trimmed before the number is parsed. The subclass of the unit
  // is what yields the hydro energy source.
  s.add("HydroGeneratingUnit", "unit",
        {lit("GeneratingUnit.maxOperatingP", "80"), lit("GeneratingUnit.normalPF", " 0.25 ")});
  // The controlled terminal belongs to G2, so G1 must regulate bus 2 and not its own bus 1. With
  // multiplier `none` the target is in volts: 410000 V is 410 kV, and 410 / 400 gives vg 1.025.
  s.add("RegulatingControl", "rc",
        {ref("RegulatingControl.mode", "x#RegulatingControlModeKind.voltage"),
         ref("RegulatingControl.Terminal", "G2-1"), lit("RegulatingControl.targetValue", "410000"),
         ref("RegulatingControl.targetValueUnitMultiplier", "x#UnitMultiplier.none")});
  auto g2 = pq("RotatingMachine", "0", "0");
  // Competes with priority 2 on G1. The lower number wins, which moves the reference to G2's bus 2
  // even though G1 comes first.
  g2.push_back(lit("SynchronousMachine.referencePriority", "1"));
  s.at("SynchronousMachine", "G2", "n2", g2);
  // Without a node this machine yields a message and no row, so the generators below are G1, G2
  // and X.
  s.at("SynchronousMachine", "G3", "", {});
  // An external injection joins the same generator table, after the synchronous machines. Its
  // control mode is not voltage, which must be reported without refusing the machine.
  auto x = pq("ExternalNetworkInjection", "0", "0");
  x.push_back(lit("ExternalNetworkInjection.maxP", "5"));
  x.push_back(ref("RegulatingCondEq.RegulatingControl", "rq"));
  s.at("ExternalNetworkInjection", "X", "n3", x);
  s.add("RegulatingControl", "rq",
        {ref("RegulatingControl.mode", "x#RegulatingControlModeKind.reactivePower")});

  auto r = read::read_machines(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& g = r.value().generators;
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].pg, 50);
  EXPECT_EQ(g[0].qg, 20);
  // pg 50 lies halfway between the points at 0 and 100, so the lower limit is halfway between -50
  // and -30 and the upper one halfway between 60 and 40.
  EXPECT_EQ(g[0].qmin, -40);  // the curve at pg 50
  EXPECT_EQ(g[0].qmax, 50);
  EXPECT_EQ(g[0].pmax, 80);
  EXPECT_EQ(g[0].energy_source, net::EnergySource::hydro);
  ASSERT_TRUE(g[0].active_power_control);
  EXPECT_EQ(g[0].active_power_control->participation_factor, 0.25);
  EXPECT_FALSE(g[0].voltage_regulation_on);  // RegulatingControl.enabled absent
  EXPECT_DOUBLE_EQ(g[0].vg, 1.025);          // 410000 V on a 400 kV bus
  EXPECT_EQ(g[0].regulated_bus, 2u);
  ASSERT_TRUE(g[0].regulating_terminal);
  EXPECT_EQ(g[0].regulating_terminal->equipment.local_id(), "G2");
  EXPECT_EQ(g[2].uid, "X");
  EXPECT_EQ(g[2].pmax, 5);
  EXPECT_EQ(r.value().reference_bus, 2u);  // the smallest positive priority
  // The curve itself is kept as well as the limits taken from it, as one row tied to the
  // generator.
  ASSERT_EQ(r.value().reactive_limits.size(), 1u);
  EXPECT_EQ(r.value().reactive_limits[0].equipment.component_type(), "generator");
  // The second finding is counted here, but its text is not compared.
  ASSERT_EQ(s.sink.findings.size(), 3u);
  EXPECT_EQ(s.sink.findings[0].message,
            "SynchronousMachine G3: no terminal on a topological node; skipped");
  EXPECT_EQ(
      s.sink.findings[2].message,
      "SynchronousMachine X uses RegulatingControl.mode `reactivePower`; the exact control is "
      "retained for CGMES emission but Generator voltage regulation fields do not model it");

  // normalPF texts, and a curve of one point.
  struct Case {
    // "-0" has to pass because negative zero compares equal to zero and so is not below it. "-1"
    // must fail the whole read, not just drop the factor.
    const char* pf;
    const char* error;
  } cases[] = {
      {"-0", nullptr},
      {"-1",
       "GeneratingUnit U has invalid normalPF `-1`; expected a finite nonnegative distributed "
       "slack "
       "participation factor"},
  };
  for (const auto& c : cases) {
    InjectionSet t;
    t.bus("n", 1, 10);
    t.at("SynchronousMachine", "G", "n", {ref("RotatingMachine.GeneratingUnit", "u")});
    t.add("GeneratingUnit", "u",
          {lit("IdentifiedObject.name", "U"), lit("GeneratingUnit.normalPF", c.pf)});
    auto m = read::read_machines(t.ctx);
    if (c.error)
      EXPECT_EQ(message(m.error()), c.error);
    else
      EXPECT_TRUE(m.ok()) << c.pf;
  }
  // This curve differs from the usable one above in its style and in its y2 unit, VA instead of
  // VAr, and it has no CurveData. The message must name the unit as the reason the limits were
  // left alone.
  InjectionSet one;
  one.bus("n", 1, 10);
  one.at("SynchronousMachine", "G", "n",
         {lit("IdentifiedObject.name", "Gen"),
          ref("SynchronousMachine.InitialReactiveCapabilityCurve", "c")});
  one.add(
      "ReactiveCapabilityCurve", "c",
      {ref("Curve.curveStyle", "x#CurveStyle.constantYValue"), ref("Curve.xUnit", "x#UnitSymbol.W"),
       ref("Curve.y1Unit", "x#UnitSymbol.VAr"), ref("Curve.y2Unit", "x#UnitSymbol.VA")});
  auto m = read::read_machines(one.ctx);
  ASSERT_TRUE(m.ok());  // a curve that cannot be read leaves the limits, with a note
  // Just the last finding is compared, so this check does not depend on what was reported before
  // it.
  EXPECT_EQ(one.sink.findings.back().message,
            "ReactiveCapabilityCurve c: Curve.y2Unit `UnitSymbol.VA` is unsupported; expected "
            "`UnitSymbol.VAr`, so reactive limits were not assigned");
}

// `∞` as a rating means that none is stated. It must not reach mbase as an infinite number, nor
// make the read fail.
TEST(CgmesMachines, RatingOfInfinityIsNoRating) {
  InjectionSet s;
  s.bus("n", 1, 10);
  // The third value has a leading space, so the text must be trimmed before it is compared with
  // the symbol. B shows that an ordinary rating between two such values is still read.
  for (auto [id, rated] : {std::pair{"A", "∞"}, {"B", "250"}, {"C", " ∞"}})
    s.at("SynchronousMachine", id, "n", {lit("RotatingMachine.ratedS", rated)});
  auto r = read::read_machines(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& g = r.value().generators;
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].mbase, 0);
  EXPECT_EQ(g[1].mbase, 250);
  EXPECT_EQ(g[2].mbase, 0);
  // No machine here states a reference priority, yet a reference bus is still chosen: the single
  // bus of the set.
  EXPECT_EQ(r.value().reference_bus, 1u);
  // The affected machines share one message with a count and their ids, not one message each, so B
  // must not appear in it.
  const auto& note = s.sink.findings.back();
  EXPECT_EQ(note.message,
            "2 RotatingMachine ratedS values are `∞`, which states no rating; read as absent "
            "(generator mbase 0): `A`, `C`");
  // Compares addresses: the finding has to point at the catalogue entry itself, not at an entry
  // with the same text.
  EXPECT_EQ(note.entry, &kelvane::core::diagnostic::codes::READ_CGMES_VALUE_DEFAULTED);
}

// Covers how a section count is chosen, how sections become blocks and how a control becomes a
// voltage band. Susceptance is expected as power at nominal voltage, b times kV squared, so on
// this 110 kV bus 1 siemens stands for 12100.
TEST(CgmesShunts, SectionsBlocksAndControls) {
  InjectionSet s;
  s.bus("n", 1, 110);
  // One section is 0.001 * 12100 = 12.1, and the three in service give 36.3. The block still lists
  // all four possible sections, and without an enabled control the mode is locked.
  s.at("LinearShuntCompensator", "A", "n",
       {lit("LinearShuntCompensator.bPerSection", "0.001"), lit("ShuntCompensator.sections", "3"),
        lit("ShuntCompensator.maximumSections", "4")});
  s.at("LinearShuntCompensator", "B", "n", {lit("ShuntCompensator.sections", "2")});
  // Disagrees with the count of 2 on B itself, to show which source wins and that the loser is
  // reported.
  s.add("SvShuntCompensatorSections", "svB",
        {ref("SvShuntCompensatorSections.ShuntCompensator", "B"),
         lit("SvShuntCompensatorSections.sections", "3")});
  // 4294967295 is the largest unsigned 32-bit value. Expanding it into one entry per section would
  // exhaust memory, so it has to stay a single block with that many steps.
  s.at("LinearShuntCompensator", "C", "n",
       {lit("ShuntCompensator.maximumSections", "4294967295"),
        lit("RegulatingCondEq.controlEnabled", "true"),
        ref("RegulatingCondEq.RegulatingControl", "rc")});
  // The deadband is the full width of the band, half on each side of the target: 110 plus and
  // minus 2 gives 112 and 108 kV, divided by the 110 kV base. No mode is stated, and the control
  // is still read as a voltage control.
  s.add("RegulatingControl", "rc",
        {ref("RegulatingControl.Terminal", "C-1"), lit("RegulatingControl.targetValue", "110"),
         lit("RegulatingControl.targetDeadband", "4")});
  // D states no count of its own, so the state variable is used, and without a message because
  // nothing conflicts.
  s.at("LinearShuntCompensator", "D", "n", {});
  s.add("SvShuntCompensatorSections", "svD",
        {ref("SvShuntCompensatorSections.ShuntCompensator", "D"),
         lit("SvShuntCompensatorSections.sections", "2.5")});
  // With two sections in service, the susceptances of points 1 and 2 add up: 0.003 * 12100 = 36.3.
  // The points are stored as 2, 1, 3, so they must be sorted by section number before they are
  // summed or turned into blocks.
  s.at("NonlinearShuntCompensator", "N", "n", {lit("ShuntCompensator.sections", "2")});
  for (auto [id, k, b] :
       {std::tuple{"p2", "2", "0.002"}, {"p1", "1", "0.001"}, {"p3", "3", "0.004"}})
    s.add("NonlinearShuntCompensatorPoint", id,
          {ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "N"),
           lit("NonlinearShuntCompensatorPoint.sectionNumber", k),
           lit("NonlinearShuntCompensatorPoint.b", b)});
  // M allows two sections but has points 1 and 3. The gap at 2 must be reported, while the shunt
  // itself stays in the result.
  s.at("NonlinearShuntCompensator", "M", "n", {lit("ShuntCompensator.maximumSections", "2")});
  s.add("NonlinearShuntCompensatorPoint", "m1",
        {ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "M"),
         lit("NonlinearShuntCompensatorPoint.sectionNumber", "1")});
  s.add("NonlinearShuntCompensatorPoint", "m3",
        {ref("NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", "M"),
         lit("NonlinearShuntCompensatorPoint.sectionNumber", "3")});

  auto r = read::read_shunts(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& sh = r.value();
  // Linear shunts come first and nonlinear ones after them, each group in the order added: A, B,
  // C, D, N, M.
  ASSERT_EQ(sh.size(), 6u);
  EXPECT_NEAR(sh[0].b, 36.3, 1e-12);
  EXPECT_EQ(sh[0].section_count, 3u);
  ASSERT_TRUE(sh[0].control);
  EXPECT_EQ(sh[0].control->mode, net::SwitchedShuntMode::locked);
  ASSERT_EQ(sh[0].control->blocks.size(), 1u);
  EXPECT_EQ(sh[0].control->blocks[0].steps, 4u);
  EXPECT_NEAR(sh[0].control->blocks[0].b, 12.1, 1e-12);
  EXPECT_EQ(sh[1].section_count, 2u);  // SSH over SV, with a note
  // A huge section count stays one capped block.
  ASSERT_TRUE(sh[2].control);
  ASSERT_EQ(sh[2].control->blocks.size(), 1u);
  EXPECT_EQ(sh[2].control->blocks[0].steps, 4294967295u);
  EXPECT_EQ(sh[2].control->mode, net::SwitchedShuntMode::discrete);
  EXPECT_DOUBLE_EQ(sh[2].control->vhigh, 112.0 / 110);
  EXPECT_DOUBLE_EQ(sh[2].control->vlow, 108.0 / 110);
  EXPECT_EQ(sh[2].control->control_bus, 1u);
  EXPECT_EQ(sh[3].section_count, 3u);  // SV 2.5, half away from zero
  EXPECT_EQ(sh[4].section_count, 2u);
  ASSERT_EQ(sh[4].control->blocks.size(), 3u);
  EXPECT_NEAR(sh[4].b, (0.001 + 0.002) * 12100, 1e-9);
  EXPECT_NEAR(sh[4].control->blocks[2].b, 0.004 * 12100, 1e-9);
  EXPECT_EQ(sh[5].section_count, 0u);
  // Checks the sign bit because an equality test against 0 cannot tell -0.0 from 0.0.
  EXPECT_TRUE(std::signbit(sh[5].b));
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "`SvShuntCompensatorSections.sections` for `B` is 3 while the SSH "
                "`ShuntCompensator.sections` assignment is 2; the shunt keeps the SSH assignment "
                "and the state variable count is not retained",
                "NonlinearShuntCompensator M: section point numbers do not cover 1 through 2"}));
}

// The ratings are reactances in ohms, so each bound is a reciprocal: 1 / -100 = -0.01 S and 1 / 50
// = 0.02 S. The three compensators then vary where the mode, the set point and the regulating flag
// come from.
TEST(CgmesStaticVarCompensators, BoundsModesAndSetPoints) {
  InjectionSet s;
  s.bus("n", 1, 400);
  // The control is enabled, but the compensator's own controlEnabled is false, and that is enough
  // to stop regulation.
  s.at("StaticVarCompensator", "A", "n",
       {lit("StaticVarCompensator.inductiveRating", "-100"),
        lit("StaticVarCompensator.capacitiveRating", "50"),
        ref("RegulatingCondEq.RegulatingControl", "rq"),
        lit("RegulatingCondEq.controlEnabled", "false")});
  // The multiplier `M` on a reactive power target leaves 30 as 30 Mvar and causes no message,
  // unlike `mega` on the voltage control below.
  s.add("RegulatingControl", "rq",
        {ref("RegulatingControl.mode", "x#RegulatingControlModeKind.reactivePower"),
         lit("RegulatingControl.targetValue", "30"), lit("RegulatingControl.enabled", "true"),
         ref("RegulatingControl.targetValueUnitMultiplier", "x#UnitMultiplier.M")});
  // With no RegulatingControl, the mode comes from sVCControlMode, accepted here with a capital R,
  // and the set point from the compensator's own q. The capacitive rating is left out on purpose:
  // its reciprocal would be infinite, so that bound becomes 0 with a note.
  s.at("StaticVarCompensator", "B", "n",
       {lit("StaticVarCompensator.inductiveRating", "-100"),
        ref("StaticVarCompensator.sVCControlMode", "x#SVCControlMode.ReactivePower"),
        lit("StaticVarCompensator.q", "7"), lit("RegulatingCondEq.controlEnabled", "true")});
  // Uses `add` and `terminals` instead of `at` because this compensator needs two terminals. Its
  // own mode contradicts the one of its control, and it states no controlEnabled, so regulation
  // follows the control's enabled flag.
  s.add("StaticVarCompensator", "C",
        {ref("RegulatingCondEq.RegulatingControl", "rv"),
         ref("StaticVarCompensator.sVCControlMode", "x#SVCControlMode.reactivePower"),
         lit("StaticVarCompensator.inductiveRating", "1"),
         lit("StaticVarCompensator.capacitiveRating", "1")});
  s.terminals("C", {"n", "n"});
  // `mega` is not an accepted multiplier. The target is then taken as kV and stays 400, instead of
  // being scaled or refused.
  s.add("RegulatingControl", "rv",
        {ref("RegulatingControl.mode", "x#RegulatingControlModeKind.voltage"),
         lit("RegulatingControl.targetValue", "400"), lit("RegulatingControl.enabled", "true"),
         ref("RegulatingControl.targetValueUnitMultiplier", "x#UnitMultiplier.mega")});
  // The flow is recorded on the second terminal and none on the first, so the reader has to look
  // past `C-1` to find p and q.
  s.ctx.power_flows["C-2"] = {3, 4};
  auto r = read::read_static_var_compensators(s.ctx);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& v = r.value();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].b_min_siemens, -0.01);
  EXPECT_EQ(v[0].b_max_siemens, 0.02);
  EXPECT_EQ(v[0].regulation_mode, net::SvcRegulationMode::reactive_power);
  EXPECT_EQ(v[0].reactive_power_setpoint_mvar, 30);  // no multiplier
  EXPECT_FALSE(v[0].regulating);
  EXPECT_EQ(v[1].regulation_mode, net::SvcRegulationMode::reactive_power);
  EXPECT_EQ(v[1].reactive_power_setpoint_mvar, 7);
  EXPECT_TRUE(v[1].regulating);
  EXPECT_EQ(v[1].b_max_siemens, 0);
  EXPECT_EQ(v[2].regulation_mode, net::SvcRegulationMode::voltage);  // the control's mode wins
  EXPECT_EQ(v[2].voltage_setpoint_kv, 400);
  EXPECT_TRUE(v[2].regulating);
  EXPECT_EQ(v[2].p, 3);  // from the second terminal's flow
  EXPECT_EQ(v[2].q, 4);
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "StaticVarCompensator B: zero or missing inductive/capacitive rating has no finite "
                "susceptance; using 0 S for that bound",
                "RegulatingControl rv has unsupported targetValueUnitMultiplier `mega`; "
                "targetValue is interpreted as kV"}));
}

// Checks row order, which attribute decides whether a switch is closed, and that switches with
// both ends on one node are counted instead of listed.
TEST(CgmesSwitches, RowsClassByClassAndInternalCount) {
  // The flag changes how a bus is named in the message; the rows must be the same in both passes.
  for (bool calculated : {false, true}) {
    InjectionSet s;
    s.ctx.calculated = calculated;
    s.bus("a", 1, 10);
    s.bus("b", 2, 10);
    // Stored before the breakers but expected after them, since rows are grouped by class. It
    // states neither open nor normalOpen and must count as closed.
    s.add("Disconnector", "D");
    s.terminals("D", {"a", "b"});
    for (const char* id : {"B1", "B2", "B3"}) {
      s.add("Breaker", id);
      // Both ends on `a`, so these three give no rows and are summed up in the single message.
      s.terminals(id, {"a", "a"});
    }
    // The two states contradict each other: `open` must win over `normalOpen`, so B4 is closed.
    s.add("Breaker", "B4",
          {lit("Switch.open", "false"), lit("Switch.normalOpen", "true"),
           lit("Switch.ratedCurrent", "630")});
    s.terminals("B4", {"a", "b"});
    // With no `open` stated, `normalOpen` decides and the switch is open.
    s.add("Jumper", "J", {lit("Switch.normalOpen", "true")});
    s.terminals("J", {"b", "a"});
    s.add("Fuse", "F");
    // One terminal cannot connect two buses, so the fuse gives neither a row nor a message, and it
    // is not counted as internal.
    s.terminals("F", {"b"});
    auto r = read::read_switches(s.ctx);
    ASSERT_TRUE(r.ok());
    const auto& w = r.value();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].uid, "B4");
    EXPECT_TRUE(w[0].closed);
    EXPECT_EQ(w[0].current_rating, 630);
    EXPECT_EQ(w[1].uid, "D");
    EXPECT_TRUE(w[1].closed);
    EXPECT_FALSE(w[2].closed);
    EXPECT_EQ(s.messages(),
              std::vector<std::string>{std::string("3 switch(es) internal to one ") +
                                       (calculated ? "calculated bus" : "topological node") +
                                       " are represented by the topology itself"});
  }
}

// The same p of 50 becomes a generator with pg -50 when the injection regulates and a load with p
// 50 when it does not, because the two tables count power in opposite directions.
TEST(CgmesEquivalentInjections, RegulatingBecomeGenerators) {
  InjectionSet s;
  s.bus("n", 1, 10);
  auto reg = pq("EquivalentInjection", "50", "5");
  reg.push_back(lit("EquivalentInjection.regulationStatus", "true"));
  s.at("EquivalentInjection", "G", "n", reg);
  s.at("EquivalentInjection", "L", "n", pq("EquivalentInjection", "50", "5"));
  // Has no node, so it is left out of both tables and of the count of 2 in the message.
  s.at("EquivalentInjection", "far", "", {});
  // Starts with one row already present, to show that the reader appends to the table and does not
  // replace it. The new load is therefore at index 1.
  std::vector<net::Load> loads(1);
  std::vector<net::Generator> gens;
  ASSERT_FALSE(read::read_equivalent_injections(s.ctx, loads, gens));
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_EQ(gens[0].pg, -50);
  EXPECT_TRUE(gens[0].voltage_regulation_on);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].p, 50);
  EXPECT_EQ(s.messages(),
            std::vector<std::string>{"2 EquivalentInjection(s) at boundary nodes mapped to "
                                     "loads/generators (p/q at the tie point)"});
}

// Checks where a limit set applies, whether each limit is permanent or temporary, and how
// durations that are not whole seconds are stored. What the model cannot hold exactly must be
// reported.
TEST(CgmesLimits, GroupsKindsAndDurations) {
  InjectionSet s;
  s.add("ACLineSegment", "L");
  // The terminals have no nodes: limits attach to equipment and terminal number and must not need
  // a bus.
  s.terminals("L", {"", ""});
  s.add("OperationalLimitSet", "S1", {ref("OperationalLimitSet.Terminal", "L-2")});
  // Set on the equipment and not on one terminal, so it must give two equal groups, one for each
  // end of the line.
  s.add("OperationalLimitSet", "S2", {ref("OperationalLimitSet.Equipment", "L")});
  s.add("OperationalLimitSet", "S3");
  // The property list is taken by value so that the kind can be appended to each caller's own
  // attributes.
  const auto type = [&](const char* id, const char* kind, std::vector<CgmesProperty> more) {
    more.push_back(
        ref("entsoe:OperationalLimitType.limitType", std::string("x#LimitTypeKind.") + kind));
    s.add("OperationalLimitType", id, std::move(more));
  };
  // The duration decides, not the kind. `odd` says tatl but has infinite duration, so its limits
  // are permanent; `loud` says PATL but has a finite duration, so its limits are temporary. 59.5
  // seconds rounds to 60, and -1 becomes 0.
  type("patl", "patl", {});
  type("tatl", "tatl", {lit("OperationalLimitType.isInfiniteDuration", "false")});
  type("odd", "tatl", {lit("OperationalLimitType.isInfiniteDuration", "true")});
  type("loud", "PATL", {lit("OperationalLimitType.acceptableDuration", "59.5")});
  type("neg", "tatl", {lit("OperationalLimitType.acceptableDuration", "-1")});
  const auto limit = [&](const char* id, const char* set, const char* t, const char* v) {
    std::vector<CgmesProperty> p{ref("OperationalLimit.OperationalLimitSet", set),
                                 lit("CurrentLimit.value", v),
                                 lit("IdentifiedObject.name", std::string("N") + id)};
    // An empty type name leaves the reference out, which is how `c5` becomes a limit without a
    // type.
    if (*t) p.push_back(ref("OperationalLimit.OperationalLimitType", t));
    s.add("CurrentLimit", id, std::move(p));
  };
  // c1 and c2 are both permanent in S1, so the smaller, 800, is kept along with its name and kind.
  // c3 and c4 become the two temporary limits. c5 has no type and c6 has the value 0, so both are
  // dropped with a note.
  limit("c1", "S1", "patl", "900");
  limit("c2", "S1", "odd", "800");
  limit("c3", "S1", "loud", "1200");
  limit("c4", "S1", "neg", "1300");
  limit("c5", "S1", "", "1");
  limit("c6", "S1", "tatl", "0");
  limit("c7", "S2", "patl", "500");
  auto r = read::read_operational_limit_sets(s.ctx, 0);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& g = r.value();
  // One group comes from S1 and two from S2, for terminals 1 and 2. S3 has no target and yields a
  // message only.
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].terminal, 2);
  EXPECT_EQ(g[0].equipment.local_id(), "L");
  const auto& c = *g[0].current_limits;
  EXPECT_EQ(c.permanent_limit, 800);
  EXPECT_EQ(c.permanent_limit_name, "Nc2");
  ASSERT_EQ(c.temporary_limits.size(), 2u);
  EXPECT_EQ(c.temporary_limits[0].acceptable_duration_seconds, 60u);
  EXPECT_EQ(c.temporary_limits[1].acceptable_duration_seconds, 0u);
  // A kind other than the limit's own is kept for writing back.
  EXPECT_EQ(c.permanent_limit_kind, "tatl");
  EXPECT_EQ(c.temporary_limits[0].kind, "PATL");
  // c4 is temporary and says tatl, so its kind agrees and nothing extra needs to be stored.
  EXPECT_EQ(c.temporary_limits[1].kind, std::nullopt);
  EXPECT_FALSE(g[0].active_power_limits);
  EXPECT_EQ(g[1].terminal, 1);
  EXPECT_EQ(g[2].terminal, 2);
  EXPECT_EQ(g[1].current_limits, g[2].current_limits);
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "CurrentLimit `c2` uses OperationalLimitType kind `tatl`; Kelvane retains it as a "
                "permanent limit and fresh CGMES emits kind `tatl`",
                "OperationalLimitSet `S1` contains several permanent CurrentLimit values; the "
                "smallest is retained",
                "CurrentLimit `c3` uses OperationalLimitType kind `PATL`; Kelvane retains it as a "
                "temporary limit and fresh CGMES emits kind `PATL`",
                "CurrentLimit `c3` uses OperationalLimitType.acceptableDuration=59.5 seconds; "
                "Kelvane rounds it to 60 whole seconds and fresh CGMES emits the rounded value",
                "CurrentLimit `c4` uses OperationalLimitType.acceptableDuration=-1 seconds, which "
                "cannot be represented as a nonnegative whole-second duration; Kelvane retains the "
                "limit with 0 seconds and fresh CGMES emits 0",
                "CurrentLimit `c5` has no OperationalLimitType and was not retained",
                "CurrentLimit `c6` has a missing, nonfinite, or nonpositive value and was not "
                "retained",
                "OperationalLimitSet `S3` has neither a Terminal nor Equipment target"}));
}

// Voltage limits attach to equipment, so the reader must find the voltage level that contains it.
// It then combines them with the level's own values, highest low and lowest high, and refuses a
// pair whose low is above its high.
TEST(CgmesLimits, VoltageLevelPairs) {
  InjectionSet s;
  std::vector<net::VoltageLevel> rows;
  // Creates the stored object and the network row under the same id, which is what lets limits
  // found through the store reach the right row.
  const auto level = [&](const char* id, std::optional<double> low, std::optional<double> high) {
    s.add("VoltageLevel", id);
    rows.push_back(
        net::VoltageLevel{.component = net::ComponentId::create("voltage_level", id).value(),
                          .substation = std::nullopt,
                          .nominal_kv = 400,
                          .low_voltage_limit_kv = low,
                          .high_voltage_limit_kv = high,
                          .topology_kind = net::TopologyKind::bus_breaker,
                          .buses = {}});
  };
  level("V1", std::nullopt, 430);
  // The level's own pair is already inconsistent, 400 above 380. Both values must be cleared
  // before the separate limits are considered.
  level("V2", 400, 380);
  level("V3", std::nullopt, std::nullopt);
  // Puts a bay between the breaker and V3, so the search for the level has to follow two steps of
  // containment.
  s.add("Bay", "bay", {ref("Bay.VoltageLevel", "V3")});
  s.add("Breaker", "b3", {ref("Equipment.EquipmentContainer", "bay")});
  for (const char* v : {"V1", "V2"})
    s.add("Breaker", std::string("b") + v, {ref("Equipment.EquipmentContainer", v)});
  for (const char* kind : {"highVoltage", "lowVoltage", "alarm"})
    s.add("OperationalLimitType", kind,
          {ref("eu:OperationalLimitType.kind", std::string("x#Kind.") + kind)});
  // The same kind in capitals must be recognised, otherwise h2 would be dropped and V1 would end
  // at 420.
  s.add("OperationalLimitType", "HIGH",
        {ref("eu:OperationalLimitType.kind", "x#Kind.HIGHVOLTAGE")});
  // Each limit gets a set of its own, named after it with an `s` at the end, so every value
  // reaches its level separately.
  const auto limit = [&](const char* id, const char* eq, const char* type, const char* v) {
    s.add("OperationalLimitSet", std::string(id) + "s", {ref("OperationalLimitSet.Equipment", eq)});
    s.add("VoltageLimit", id,
          {ref("OperationalLimit.OperationalLimitSet", std::string(id) + "s"),
           ref("OperationalLimit.OperationalLimitType", type), lit("VoltageLimit.value", v)});
  };
  // For V1 the high limit is the lowest of 430, 420 and 410. For V2 the new pair, 450 and 440, is
  // inconsistent as well, so both fields end up empty. V3 had no values and takes the low limit of
  // 360 alone.
  limit("h1", "bV1", "highVoltage", "420");
  limit("h2", "bV1", "HIGH", "410");
  // An alarm is neither a high nor a low limit. It has to be reported and must not influence V1.
  limit("a", "bV1", "alarm", "300");
  limit("l2", "bV2", "lowVoltage", "450");
  limit("h3", "bV2", "highVoltage", "440");
  limit("l3", "b3", "lowVoltage", "360");
  ASSERT_FALSE(read::read_voltage_limits(s.store, 1, rows, s.sink));
  EXPECT_EQ(rows[0].high_voltage_limit_kv, 410);
  EXPECT_FALSE(rows[1].low_voltage_limit_kv);
  EXPECT_FALSE(rows[1].high_voltage_limit_kv);
  EXPECT_EQ(rows[2].low_voltage_limit_kv, 360);
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "VoltageLimit `a` has OperationalLimitType kind `alarm` instead of lowVoltage or "
                "highVoltage and was not mapped",
                "VoltageLimit records [h1, h2] were combined with VoltageLevel `V1` into its most "
                "restrictive valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES emission "
                "writes the resulting VoltageLevel fields rather than the individual VoltageLimit "
                "records",
                "VoltageLevel `V2` declares lowVoltageLimit 400 kV above highVoltageLimit 380 kV; "
                "both inconsistent VoltageLevel limits were ignored",
                "VoltageLimit records [l2, h3] for VoltageLevel `V2` form an inconsistent pair: "
                "low 450 kV is above high 440 kV; the pair was not mapped",
                "VoltageLimit records [l3] were combined with VoltageLevel `V3` into its most "
                "restrictive valid lowVoltageLimit/highVoltageLimit pair; fresh CGMES emission "
                "writes the resulting VoltageLevel fields rather than the individual VoltageLimit "
                "records"}));
}

// A DC set: one converter unit with a VSC and a CSC, a line between two nodes
// and a switch; `extra` is appended.
void dc_set(InjectionSet& s) {
  s.add("DCConverterUnit", "U",
        {ref("DCConverterUnit.operationMode", "x#DCConverterOperatingModeKind.bipolar")});
  s.add("DCNode", "N1", {ref("DCNode.DCEquipmentContainer", "U")});
  s.add("DCNode", "N2", {ref("DCNode.DCEquipmentContainer", "U")});
  // An empty `seq` or `connected` leaves the attribute out. `cls` is also the prefix of the
  // equipment reference, because converter terminals have their own class and attribute name.
  const auto terminal = [&](const char* id, const char* eq, const char* node,
                            std::optional<const char*> seq, std::optional<const char*> connected,
                            const char* cls = "DCTerminal") {
    std::vector<CgmesProperty> p{ref(std::string(cls) + ".DCConductingEquipment", eq),
                                 ref("DCBaseTerminal.DCNode", node)};
    if (seq) p.push_back(lit("ACDCTerminal.sequenceNumber", *seq));
    if (connected) p.push_back(lit("ACDCTerminal.connected", *connected));
    s.add(cls, id, std::move(p));
  };
  // States no rated voltage, so any value the tests find on this line must have been derived.
  s.add("DCLineSegment", "L", {lit("DCLineSegment.resistance", "2.5")});
  // Numbered terminals first in store order, the unnumbered one last.
  s.add("DCSeriesDevice", "D", {lit("DCSeriesDevice.ratedUdc", "300")});
  // Q1 and Q2 both claim number 1, so they keep their store order and become terminals 1 and 2. Q0
  // has no number, goes last and is not used.
  terminal("Q1", "D", "N1", "1", std::nullopt);
  terminal("Q0", "D", "N2", std::nullopt, std::nullopt);
  terminal("Q2", "D", "N2", "1", std::nullopt);
  // Stored before `La` although it has number 2, so the order of the line's ends must come from
  // the sequence numbers.
  terminal("Lb", "L", "N2", "2", std::nullopt);
  terminal("La", "L", "N1", "1", std::nullopt);
  s.add("DCSwitch", "S");
  terminal("S1", "S", "N1", "1", "true");
  // The switch has no open attribute of its own here; one disconnected terminal is enough for it
  // to be read as open.
  terminal("S2", "S", "N2", "2", "false");
  s.add("DCGround", "G", {ref("Equipment.EquipmentContainer", "U")});
  terminal("G1", "G", "N1", "1", std::nullopt);
  // Has no terminal on purpose and must be skipped with a message, without stopping the read.
  s.add("DCBusbar", "B");
  // The reactive control `voltagePcc` is what turns the converter's voltage regulator on.
  s.add("VsConverter", "V",
        {ref("Equipment.EquipmentContainer", "U"), lit("ACDCConverter.ratedUdc", "320"),
         ref("VsConverter.pPccControl", "x#VsPpccControlKind.pPccAndUdcDroopPilot"),
         ref("VsConverter.qPccControl", "x#VsQpccControlKind.voltagePcc")});
  terminal("V1", "V", "N1", "1", std::nullopt, "ACDCConverterDCTerminal");
  terminal("V2", "V", "N2", "2", std::nullopt, "ACDCConverterDCTerminal");
  // Neither text is a known value: `pPcc` is not accepted for this converter class, and
  // `Rectifier` is written with a capital. Both fields must stay empty with a note, while the
  // converter is kept.
  s.add("CsConverter", "C",
        {ref("Equipment.EquipmentContainer", "U"), lit("ACDCConverter.ratedUdc", "320"),
         ref("CsConverter.pPccControl", "x#CsPpccControlKind.pPcc"),
         ref("CsConverter.operatingMode", "x#CsOperatingModeKind.Rectifier")});
  terminal("C1", "C", "N1", "1", std::nullopt, "ACDCConverterDCTerminal");
  terminal("C2", "C", "N2", "2", std::nullopt, "ACDCConverterDCTerminal");
}

TEST(CgmesDc, TablesTerminalsAndRatedVoltages) {
  // Release 0 is the one whose messages speak of CGMES 2.4.15. There the missing rated voltages
  // are derived, while with release 1 they stay empty and no derivation is reported.
  for (std::uint8_t release : {std::uint8_t{1}, std::uint8_t{0}}) {
    InjectionSet s;
    dc_set(s);
    net::DetailedConnectivity dc;
    auto e = read::read_dc_model(s.store, s.sink, release, dc);
    ASSERT_FALSE(e) << e->display();
    ASSERT_EQ(dc.dc_lines.size(), 1u);
    EXPECT_EQ(dc.dc_lines[0].dc_terminal1->component->local_id(), "La");
    EXPECT_EQ(dc.dc_lines[0].dc_terminal2->component->local_id(), "Lb");
    EXPECT_EQ(dc.dc_lines[0].resistance_ohm, 2.5);
    ASSERT_EQ(dc.dc_series_devices.size(), 1u);
    // Terminal 2 is Q2 and not Q0, although Q0 comes earlier in the store.
    EXPECT_EQ(dc.dc_series_devices[0].dc_terminal2->component->local_id(), "Q2");
    EXPECT_EQ(dc.dc_series_devices[0].rated_dc_voltage_kv, 300);
    ASSERT_EQ(dc.dc_switches.size(), 1u);
    EXPECT_EQ(dc.dc_switches[0].open, true);
    ASSERT_EQ(dc.voltage_source_converters.size(), 1u);
    EXPECT_EQ(dc.voltage_source_converters[0].control_mode,
              net::ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot);
    EXPECT_EQ(dc.voltage_source_converters[0].voltage_regulator_on, true);
    ASSERT_EQ(dc.line_commutated_converters.size(), 1u);
    EXPECT_FALSE(dc.line_commutated_converters[0].control_mode);
    EXPECT_FALSE(dc.line_commutated_converters[0].operating_mode);
    ASSERT_EQ(dc.dc_grounds.size(), 1u);
    std::vector<std::string> expected{
        "DCBusbar B: missing DC terminal; skipped",
        "CsConverter C: CsConverter.pPccControl `pPcc` is unknown and was not assigned",
        "CsConverter C: CsConverter.operatingMode `Rectifier` is unknown and was not assigned"};
    if (release == 1) {
      EXPECT_FALSE(dc.dc_grounds[0].rated_dc_voltage_kv);
      EXPECT_FALSE(dc.dc_lines[0].rated_dc_voltage_kv);
    } else {
      EXPECT_EQ(dc.dc_grounds[0].rated_dc_voltage_kv, 320);
      EXPECT_EQ(dc.dc_lines[0].rated_dc_voltage_kv, 320);
      expected.insert(
          expected.begin(),
          "CGMES 2.4.15 DCGround `G` has no DCConductingEquipment.ratedUdc; derived 320 kV "
          "from the unique positive ACDCConverter.ratedUdc in DCConverterUnit `U`");
      // By now the ground's message is at the front and the busbar's is second, so an offset of 2
      // places the line's message before the two about the converter.
      expected.insert(
          expected.begin() + 2,
          "CGMES 2.4.15 DCLineSegment `L` has no DCConductingEquipment.ratedUdc; derived 320 kV "
          "because terminal `La` node `N1` belongs to DCConverterUnit `U` and terminal `Lb` node "
          "`N2` belongs to DCConverterUnit `U`, and both units have the same unique positive "
          "ACDCConverter.ratedUdc");
    }
    // The DC nodes take the converter's rated voltage.
    expected.push_back(
        "2 DCNode(s) state no voltage; each takes the rated DC voltage of its DC equipment as its "
        "nominal voltage");
    // The series device on the same two nodes is rated 300, so this also shows that the
    // converters' 320 is preferred to it.
    for (const auto& n : dc.dc_nodes)
      EXPECT_EQ(n.nominal_voltage_kv, 320) << n.component.local_id() << int(release);
    EXPECT_EQ(s.messages(), expected) << int(release);
  }
  // Failures: conflicting converter voltages and a capitalised mode.
  struct Case {
    const char* what;
    // Applied on top of the complete set, so each case adds one object to a model that reads
    // without error.
    std::function<void(InjectionSet&)> change;
    const char* error;
  } cases[] = {
      {"conflict",
       [](InjectionSet& s) {
         // A second voltage in the same unit leaves no unique value to derive. C9 has no
         // terminals; being contained in the unit is enough for it to count.
         s.add("CsConverter", "C9",
               {ref("Equipment.EquipmentContainer", "U"), lit("ACDCConverter.ratedUdc", "400")});
       },
       "CGMES 2.4.15 DCGround `G` has no DCConductingEquipment.ratedUdc and DCConverterUnit `U` "
       "has "
       "conflicting ACDCConverter.ratedUdc values: 320, 400"},
      {"mode",
       [](InjectionSet& s) {
         // An unknown mode on a unit is an error, whereas unknown modes on a converter are dropped
         // with a note.
         s.add("DCConverterUnit", "U2", {ref("DCConverterUnit.operationMode", "x#K.Bipolar")});
       },
       "DCConverterUnit `U2` has unknown operation mode `Bipolar`"},

  };
  for (const auto& c : cases) {
    InjectionSet s;
    dc_set(s);
    c.change(s);
    net::DetailedConnectivity dc;
    // The conflict needs release 0, since that is the release for which voltages are derived.
    auto e = read::read_dc_model(s.store, s.sink, 0, dc);
    ASSERT_TRUE(e) << c.what;
    EXPECT_EQ(message(*e), c.error) << c.what;
    // The caller's model must not hold converter units after a failure, even though `U` itself is
    // valid.
    EXPECT_TRUE(dc.dc_converter_units.empty()) << c.what;
  }
}

// A 2.4.15 DC model with no converter units (pypowsybl saves its detailed
// DC networks so): a line takes the rated voltage of the converters at its
// ends; ends that disagree, or hold no converter, are refused.
TEST(CgmesDc, LineVoltageFromTheConvertersAtItsEnds) {
  // Builds a line from N1 to N2 with a 250 kV converter at N1 and one of `udc2` at N2. Terminals
  // refer to topological nodes directly, and nothing is placed in a unit. A null `udc2` leaves out
  // the second converter together with its terminal.
  const auto set = [](InjectionSet& s, const char* udc2) {
    s.add("DCTopologicalNode", "N1");
    s.add("DCTopologicalNode", "N2");
    s.add("DCLineSegment", "L", {lit("DCLineSegment.resistance", "5")});
    s.add("DCTerminal", "L1", {ref("DCTerminal.DCConductingEquipment", "L"),
                               ref("DCBaseTerminal.DCTopologicalNode", "N1"),
                               lit("ACDCTerminal.sequenceNumber", "1")});
    s.add("DCTerminal", "L2", {ref("DCTerminal.DCConductingEquipment", "L"),
                               ref("DCBaseTerminal.DCTopologicalNode", "N2"),
                               lit("ACDCTerminal.sequenceNumber", "2")});
    const std::pair<const char*, const char*> ends[] = {{"V1", "250"}, {"V2", udc2}};
    for (int k = 0; k < 2; ++k) {
      if (!ends[k].second) continue;
      s.add("VsConverter", ends[k].first, {lit("ACDCConverter.ratedUdc", ends[k].second)});
      s.add("ACDCConverterDCTerminal", std::string(ends[k].first) + "t",
            {ref("ACDCConverterDCTerminal.DCConductingEquipment", ends[k].first),
             ref("DCBaseTerminal.DCTopologicalNode", k == 0 ? "N1" : "N2"),
             lit("ACDCTerminal.sequenceNumber", "1")});
    }
  };
  {
    InjectionSet s;
    set(s, "250");
    net::DetailedConnectivity dc;
    auto e = read::read_dc_model(s.store, s.sink, 0, dc);
    ASSERT_FALSE(e) << e->display();
    ASSERT_EQ(dc.dc_lines.size(), 1u);
    EXPECT_EQ(dc.dc_lines[0].rated_dc_voltage_kv, 250);
    const auto m = s.messages();
    // Searches the messages instead of comparing the whole list, so other notes about this sparse
    // model do not affect the check.
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "CGMES 2.4.15 DCLineSegment `L` has no DCConductingEquipment.ratedUdc; "
                        "derived 250 kV from the ACDCConverter.ratedUdc of the converters at its "
                        "endpoint nodes `N1` and `N2`"),
              m.end());
  }
  // 250 against 320 must be refused instead of one end being picked. With no converter at N2, the
  // 250 kV known at N1 is not enough either; the error has to name the end that lacks a voltage.
  const std::pair<const char*, const char*> failures[] = {
      {"320",
       "CGMES 2.4.15 DCLineSegment `L` has no DCConductingEquipment.ratedUdc; the converters at "
       "endpoint node `N1` have ACDCConverter.ratedUdc 250 kV but those at endpoint node `N2` "
       "have 320 kV"},
      {nullptr,
       "CGMES 2.4.15 DCLineSegment `L` has no DCConductingEquipment.ratedUdc; endpoint node `N2` "
       "is not contained by a DCConverterUnit and no converter there states a positive "
       "ACDCConverter.ratedUdc"}};
  for (const auto& [udc2, error] : failures) {
    InjectionSet s;
    set(s, udc2);
    net::DetailedConnectivity dc;
    auto e = read::read_dc_model(s.store, s.sink, 0, dc);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(message(*e), error);
  }
}

}  // namespace
