// The CGMES equipment readers on small object stores: each test builds the
// objects, the terminals and the buses an assembly would lend the readers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>

#include "object_set.hpp"
#include "tx/format/cgmes/equipment.hpp"

namespace {

using namespace kelvane::tx::format::cgmes;
using namespace kelvane::testing::cgmes;
namespace net = kelvane::tx::network;

// Adds operational limits to the shared object set. A test fills the store, the terminal maps and
// the buses first and then hands ctx, or store and sink, to a reader; the notes the reader leaves
// come back through messages().
struct Set : ObjectSet {
  // A limit set on `target` holding one limit of `cls` with the kind and duration given.
  void limit(const std::string& id, const std::string& target, const std::string& cls,
             const std::string& value, const std::string& kind,
             std::optional<std::string> duration = std::nullopt) {
    // Each call makes three linked objects, the limit, its set and its type, with mRIDs derived
    // from id. The id must therefore be unique within a test, even for two limits on the same
    // line.
    add("OperationalLimitSet", id + "-set", {ref("OperationalLimitSet.Equipment", target)});
    // The kind is an enumeration reference, so it is the end of the address, such as patl or tatl,
    // that tells the limits apart.
    std::vector<CgmesProperty> type{
        ref("eu:OperationalLimitType.kind", "http://x#LimitKind." + kind)};
    // A permanent limit has no duration; the property is then left out instead of being written
    // empty.
    if (duration) type.push_back(lit("OperationalLimitType.acceptableDuration", *duration));
    add("OperationalLimitType", id + "-type", std::move(type));
    // The value property is named after the class, for example CurrentLimit.normalValue, so one
    // helper serves limits in amperes and in MVA.
    add(cls, id,
        {ref("OperationalLimit.OperationalLimitSet", id + "-set"),
         ref("OperationalLimit.OperationalLimitType", id + "-type"),
         lit(cls + ".normalValue", value)});
  }
};

constexpr std::uint8_t kCim100 = 1;
constexpr std::uint8_t kCim16 = 0;

TEST(CgmesLines, PerUnitOnTheFromBusChargingAndRatings) {
  Set s;
  s.bus("n1", 1, 400);
  s.bus("n2", 2, 220);
  s.add("ACLineSegment", "L1",
        {lit("ACLineSegment.r", "16"), lit("ACLineSegment.x", "160"),
         lit("ACLineSegment.bch", "0.0001"), lit("ACLineSegment.gch", "2e-6")});
  s.terminals("L1", {"n1", "n2"});
  s.add("ACLineSegment", "L2", {lit("IdentifiedObject.name", "Tie"), lit("ACLineSegment.x", "1")});
  // The second terminal has no node and C2 below has one terminal in all. Both records are skipped
  // with a note and the reading goes on.
  s.terminals("L2", {"n1", ""});
  s.add("SeriesCompensator", "C1",
        {lit("SeriesCompensator.x", "-16"), lit("SeriesCompensator.r0", "1")});
  // C1 starts at n2, so its base is 220^2/100 = 484 ohm and not the 1600 of the lines. Its
  // negative reactance is kept as it is.
  s.terminals("C1", {"n2", "n1"});
  s.add("SeriesCompensator", "C2");
  s.terminals("C2", {"n2"});
  s.add("ACLineSegment", "L3", {lit("ACLineSegment.x", "1")});
  s.terminals("L3", {"n1", "n2"});
  s.limit("patl", "L3", "CurrentLimit", "1000", "patl");
  // 60 and 61 seconds straddle the boundary between the two temporary ratings: a duration of 60
  // goes to rate_c, 61 to rate_b. Of the two limits at 61 the smaller, 940, is kept.
  s.limit("t60", "L3", "ApparentPowerLimit", "900", "tatl", "60");
  s.limit("t61", "L3", "ApparentPowerLimit", "950", "tatl", "61");
  s.limit("t61b", "L3", "ApparentPowerLimit", "940", "tatl", "61");

  auto r = read::read_lines(s.ctx, kCim100);
  // The value may be read after a successful result only, hence ASSERT here and on the size before
  // indexing.
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& b = r.value().branches;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].uid, "L1");  // lines first, then compensators, each in store order
  EXPECT_EQ(b[1].uid, "L3");
  EXPECT_EQ(b[2].uid, "C1");
  // Zbase = 400^2/100 = 1600 ohm, for both ends.
  EXPECT_DOUBLE_EQ(b[0].r, 0.01);
  EXPECT_DOUBLE_EQ(b[0].x, 0.1);
  // 0.0001 S times 1600 ohm. This is the total of the line; each end holds half, 0.08.
  EXPECT_DOUBLE_EQ(b[0].b, 0.16);
  ASSERT_TRUE(b[0].charging);
  // 2e-6 S times 1600 ohm is 0.0032, split evenly between the ends.
  EXPECT_DOUBLE_EQ(b[0].charging->g_fr, 0.0016);
  EXPECT_DOUBLE_EQ(b[0].charging->b_to, 0.08);
  // Lines carry tap 0, whereas a transformer at its nominal ratio carries 1, as transformer A does
  // further down.
  EXPECT_EQ(b[0].tap, 0.0);
  // L3 states neither bch nor gch, so no charging record is made at all.
  EXPECT_FALSE(b[1].charging);
  EXPECT_NEAR(b[1].rate_a, 692.82032, 1e-4);  // 1000 A at 400 kV
  EXPECT_EQ(b[1].rate_b, 940);                // most restrictive of the long TATLs
  EXPECT_EQ(b[1].rate_c, 900);
  EXPECT_DOUBLE_EQ(b[2].x, -16.0 / 484.0);  // from bus 220 kV
  EXPECT_EQ(b[2].b, 0.0);
  // A note names the record by its IdentifiedObject.name if it has one (Tie) and by its mRID
  // otherwise (C2).
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "ACLineSegment Tie: terminals do not land on two topological nodes (boundary line "
                "without its boundary set?); skipped",
                "SeriesCompensator C2: terminals do not land on two topological nodes; skipped"}));
  // What the readers did not read stays unconsumed for the unmapped report.
  const auto i = *read::object_index(s.store, "C1");
  // Property 1 of C1 is r0, the second one in the list given to add.
  EXPECT_FALSE(s.store.consumed(i, 1));
}

// A line between two voltage levels of different nominal voltage (14 and
// 20 kV) is read through its ohms: the series admittance on 14 * 20 kV, each
// end's half of the charging on its own voltage plus the current the
// voltage difference drives (what the format's reference tool solves).
TEST(CgmesLines, BetweenLevelsOfDifferentVoltageThroughTheirOhms) {
  Set s;
  s.bus("n1", 1, 14);
  s.bus("n2", 2, 20);
  // Here each node belongs to a voltage level through its container, which the nodes of the test
  // above are not given.
  for (const char* v : {"vl1", "vl2"}) s.add("VoltageLevel", v);
  s.add("TopologicalNode", "n1", {ref("TopologicalNode.ConnectivityNodeContainer", "vl1")});
  s.add("TopologicalNode", "n2", {ref("TopologicalNode.ConnectivityNodeContainer", "vl2")});
  s.add("ACLineSegment", "L",
        {lit("ACLineSegment.r", "0.1"), lit("ACLineSegment.x", "0.5"),
         lit("ACLineSegment.bch", "-0.26")});
  // The terminals are entered twice, in the maps lent to the readers and as Terminal objects in
  // the store, and the two must agree on node and order.
  s.ctx.terminals.equipment_terminals["L"] = {"L-1", "L-2"};
  for (int k = 1; k <= 2; ++k) {
    const std::string t = "L-" + std::to_string(k), n = "n" + std::to_string(k);
    // t and n end with each turn of the loop while the maps are read after it, so the names go
    // through texts.keep first.
    s.ctx.terminals.terminal_node[s.texts.keep(t)] = s.texts.keep(n);
    s.add("Terminal", t,
          {ref("Terminal.ConductingEquipment", "L"), ref("Terminal.TopologicalNode", n),
           lit("ACDCTerminal.sequenceNumber", std::to_string(k))});
  }
  auto r = read::read_lines(s.ctx, kCim16);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r.value().branches.size(), 1u);
  const auto& b = r.value().branches[0];
  // The base is the product of both voltages, 14 * 20 = 280, in place of the square of one: r is
  // about 0.0357 and x about 0.1786.
  EXPECT_DOUBLE_EQ(b.r, 0.1 * 100 / 280);
  EXPECT_DOUBLE_EQ(b.x, 0.5 * 100 / 280);
  ASSERT_TRUE(b.charging);
  // The conductance is r / (r^2 + x^2) and the susceptance -x / (r^2 + x^2), with 0.01 + 0.25 =
  // 0.26 below the line.
  const double gs = 0.1 / 0.26, bs = -0.5 / 0.26;  // 1 / (0.1 + j0.5) siemens
  // About -0.3231. The line has no gch, so this is purely the term of the voltage difference,
  // which would vanish between equal voltages.
  EXPECT_NEAR(b.charging->g_fr, (14 - 20) * 14 * gs / 100, 1e-12);
  // Half of bch is -0.13 S, on 14^2 = 196. The two terms are 161.54 and -25.48, which gives about
  // 1.3606.
  EXPECT_NEAR(b.charging->b_fr, ((14 - 20) * 14 * bs - 0.13 * 196) / 100, 1e-12);
  // Seen from the 20 kV end the difference changes sign: -230.77 and -52 give about -2.8277.
  EXPECT_NEAR(b.charging->b_to, ((20 - 14) * 20 * bs - 0.13 * 400) / 100, 1e-12);
  // The ends are unequal here, so b is their sum, about -1.4671, and not twice one of them.
  EXPECT_DOUBLE_EQ(b.b, b.charging->b_fr + b.charging->b_to);
  // The voltage difference is held in the end charging; a ratio as well would count it twice.
  EXPECT_EQ(b.tap, 0.0);
}

// An equivalent branch states its ohms on its own base voltage and joins the
// per-unit values of its ends (what the format's reference tool reads): a
// per-unit branch of no ratio and no charging, between 14 and 20 kV here.
// Without a base voltage its ohms are on the from bus's.
TEST(CgmesLines, EquivalentBranchPerUnitOnItsBaseVoltage) {
  Set s;
  s.bus("n1", 1, 14);
  s.bus("n2", 2, 20);
  s.add("BaseVoltage", "bv20", {lit("BaseVoltage.nominalVoltage", "20")});
  // E names the 20 kV base voltage and F names none; otherwise the two records are alike.
  const std::pair<const char*, bool> rows[] = {{"E", true}, {"F", false}};
  for (const auto& [id, stated] : rows) {
    std::vector<CgmesProperty> props{lit("EquivalentBranch.r", "0.4"),
                                     lit("EquivalentBranch.x", "2")};
    if (stated) props.push_back(ref("ConductingEquipment.BaseVoltage", "bv20"));
    s.add("EquivalentBranch", id, std::move(props));
    const std::string e = id;
    // The order of this list and the sequence numbers below agree, so n1 is the from bus in both
    // records.
    s.ctx.terminals.equipment_terminals[s.texts.keep(e)] = {s.texts.keep(e + "-1"),
                                                            s.texts.keep(e + "-2")};
    for (int k = 1; k <= 2; ++k) {
      const std::string t = e + "-" + std::to_string(k), n = "n" + std::to_string(k);
      s.ctx.terminals.terminal_node[s.texts.keep(t)] = s.texts.keep(n);
      s.add("Terminal", t,
            {ref("Terminal.ConductingEquipment", e), ref("Terminal.TopologicalNode", n),
             lit("ACDCTerminal.sequenceNumber", std::to_string(k))});
    }
  }
  auto r = read::read_lines(s.ctx, kCim100);
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(r.value().branches.size(), 2u);
  for (const auto& b : r.value().branches) {
    // E is on 20^2/100 = 4 ohm, giving r 0.1 and x 0.5. F falls back to the from bus, 14^2/100 =
    // 1.96 ohm, giving about 0.204 and 1.02. Choosing by uid keeps the check free of the order of
    // the branches.
    const double zbase = *b.uid == "E" ? 400.0 / 100 : 196.0 / 100;
    EXPECT_DOUBLE_EQ(b.r, 0.4 / zbase) << *b.uid;
    EXPECT_DOUBLE_EQ(b.x, 2 / zbase) << *b.uid;
    EXPECT_EQ(b.b, 0.0);
    EXPECT_FALSE(b.charging);
    EXPECT_EQ(b.tap, 0.0);
    EXPECT_EQ(std::make_pair(b.from, b.to), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  }
}

// The EquivalentShunts of an equivalent branch's EquivalentNetwork at its ends
// are its end charging (per unit on each end's base); another EquivalentShunt
// (elsewhere, or out of service) is a fixed shunt of its own.
TEST(CgmesLines, EquivalentBranchChargingFromItsNetworksShunts) {
  Set s;
  s.bus("n1", 1, 14);
  s.bus("n2", 2, 20);
  s.add("BaseVoltage", "bv14", {lit("BaseVoltage.nominalVoltage", "14")});
  s.add("EquivalentNetwork", "N");
  s.add("EquivalentBranch", "E",
        {lit("EquivalentBranch.r", "0"), lit("EquivalentBranch.x", "1.96"),
         ref("ConductingEquipment.BaseVoltage", "bv14"), ref("Equipment.EquipmentContainer", "N")});
  s.terminals("E", {"n1", "n2"});
  // Shunt, container, node and service state. S1 and S2 meet all the conditions for end charging;
  // S3 fails on the service state and S4 on the container, so these two stay shunts.
  const std::tuple<const char*, const char*, const char*, const char*> rows[] = {
      {"S1", "N", "n1", "true"}, {"S2", "N", "n2", "true"}, {"S3", "N", "n2", "false"},
      {"S4", "", "n2", "true"}};
  for (const auto& [id, container, node, service] : rows) {
    std::vector<CgmesProperty> props{lit("EquivalentShunt.b", "0.001"),
                                     lit("EquivalentShunt.g", "0.0001"),
                                     lit("Equipment.inService", service)};
    // An empty container name stands for no reference at all.
    if (*container) props.push_back(ref("Equipment.EquipmentContainer", container));
    s.add("EquivalentShunt", id, std::move(props));
    s.terminals(id, {node});
  }
  auto lines = read::read_lines(s.ctx, kCim100);
  ASSERT_TRUE(lines.ok()) << lines.error().display();
  ASSERT_EQ(lines.value().branches.size(), 1u);
  const auto& b = lines.value().branches[0];
  // 1.96 ohm on 14^2/100 = 1.96.
  EXPECT_DOUBLE_EQ(b.x, 1.0);
  ASSERT_TRUE(b.charging);
  EXPECT_DOUBLE_EQ(b.charging->b_fr, 0.001 * 196 / 100);
  EXPECT_DOUBLE_EQ(b.charging->g_fr, 0.0001 * 196 / 100);
  // Each end uses its own voltage: the same 0.001 S is 0.00196 at 14 kV and 0.004 at 20 kV.
  EXPECT_DOUBLE_EQ(b.charging->b_to, 0.001 * 400 / 100);
  // Both ends together: 196 + 400 = 596.
  EXPECT_DOUBLE_EQ(b.b, 0.001 * 596 / 100);
  // Both readers work on the same context, so a shunt already taken as charging must not come back
  // here, or its admittance would count twice.
  auto shunts = read::read_shunts(s.ctx);
  ASSERT_TRUE(shunts.ok()) << shunts.error().display();
  std::vector<std::pair<std::string, bool>> read;
  for (const auto& x : shunts.value()) {
    read.emplace_back(*x.uid, x.in_service);
    // A fixed shunt is stated as power at nominal voltage and not per unit: 0.001 S * 20^2 = 0.4,
    // without the division by 100.
    EXPECT_DOUBLE_EQ(x.b, 0.001 * 400);
    EXPECT_EQ(x.bus, 2u);
  }
  // S3 is kept and marked out of service, not dropped.
  EXPECT_EQ(read, (std::vector<std::pair<std::string, bool>>{{"S3", false}, {"S4", true}}));
}

// A two-end transformer "T" between n1 (end number 1) and n2, ends listed in
// the order given.
void transformer(Set& s, const std::string& t,
                 std::vector<std::pair<std::string, std::vector<CgmesProperty>>> ends) {
  s.add("PowerTransformer", t, {lit("IdentifiedObject.name", t + "-name")});
  for (auto& [end, props] : ends) {
    props.push_back(ref("PowerTransformerEnd.PowerTransformer", t));
    // Names the terminal without placing it: the caller maps end + "-t" to a node in
    // terminal_node, as for e1-t below.
    props.push_back(ref("TransformerEnd.Terminal", end + "-t"));
    s.add("PowerTransformerEnd", end, std::move(props));
  }
}

TEST(CgmesTransformers, TwoWindingRatioShiftAndOrder) {
  Set s;
  s.bus("n1", 1, 100);
  s.bus("n2", 2, 20);
  s.ctx.terminals.terminal_node["e1-t"] = "n1";
  s.ctx.terminals.terminal_node["e2-t"] = "n2";
  // End numbered 2 listed first; end 1 carries a ratio changer, end 2 a phase changer.
  transformer(s, "T",
              {{"e2",
                {lit("TransformerEnd.endNumber", "2"), lit("PowerTransformerEnd.ratedU", "20"),
                 lit("PowerTransformerEnd.x", "0.4")}},
               {"e1",
                {lit("TransformerEnd.endNumber", "1"), lit("PowerTransformerEnd.ratedU", "110"),
                 lit("PowerTransformerEnd.r", "1.21"), lit("PowerTransformerEnd.x", "12.1")}}});
  // Position 4 from neutral 0 at 1.25 % a step gives the factor 1.05.
  s.add("RatioTapChanger", "rtc",
        {ref("RatioTapChanger.TransformerEnd", "e1"), lit("TapChanger.neutralStep", "0"),
         lit("TapChanger.step", "4"), lit("RatioTapChanger.stepVoltageIncrement", "1.25")});
  // This changer states no step of its own; its position 2 comes from the SvTapStep below, and 2 *
  // 1.5 is 3 degrees.
  s.add("PhaseTapChangerLinear", "ptc",
        {ref("PhaseTapChanger.TransformerEnd", "e2"), lit("TapChanger.neutralStep", "0"),
         lit("TapChanger.lowStep", "-5"), lit("TapChanger.highStep", "5"),
         lit("PhaseTapChangerLinear.stepPhaseShiftIncrement", "1.5")});
  s.add("SvTapStep", "sv", {ref("SvTapStep.TapChanger", "ptc"), lit("SvTapStep.position", "2")});
  s.ctx.terminals.terminal_connected["e1-t"] = false;
  // No ratedU: the bus base voltage with a note. Three ends and one end.
  s.ctx.terminals.terminal_node["f1-t"] = "n1";
  s.ctx.terminals.terminal_node["f2-t"] = "n2";
  // A rated voltage of zero is treated like an absent one. Each end then takes its bus voltage, so
  // the ratio is 1.
  transformer(s, "A", {{"f1", {lit("PowerTransformerEnd.ratedU", "0.0")}}, {"f2", {}}});
  s.bus("n3", 3, 10);
  for (const char* e : {"g1", "g2", "g3"})
    s.ctx.terminals.terminal_node[s.texts.keep(std::string(e) + "-t")] = "n3";
  // The end numbered 3 is listed first, so that its values appear at index 2 just because the ends
  // are sorted by number. Its 10.5 kV on a 10 kV bus is the one ratio that differs from 1.
  transformer(
      s, "U",
      {{"g3",
        {lit("TransformerEnd.endNumber", "3"), lit("PowerTransformerEnd.ratedU", "10.5"),
         lit("PowerTransformerEnd.r", "1"), lit("PowerTransformerEnd.g", "0.01")}},
       {"g1", {lit("TransformerEnd.endNumber", "1"), lit("PowerTransformerEnd.ratedU", "10")}},
       {"g2", {lit("TransformerEnd.endNumber", "2"), lit("PowerTransformerEnd.ratedU", "10")}}});
  // With four ends and one end, V and W fit neither shape. They share one counted note, and their
  // terminals need no node.
  transformer(s, "V", {{"h1", {}}, {"h2", {}}, {"h3", {}}, {"h4", {}}});
  transformer(s, "W", {{"i1", {}}});

  auto r = read::read_lines(s.ctx, kCim16);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& b = r.value().branches;
  ASSERT_EQ(b.size(), 2u);  // in mRID byte order: A before T
  EXPECT_EQ(b[0].uid, "A");
  EXPECT_EQ(b[0].tap, 1.0);
  EXPECT_EQ(b[1].uid, "T");
  EXPECT_EQ(b[1].from, 1u);
  EXPECT_EQ(b[1].to, 2u);
  // 110 kV on a 100 kV bus is 1.1, the second end is at 20/20, and the ratio changer adds 1.05:
  // 1.155 in all.
  EXPECT_DOUBLE_EQ(b[1].tap, 1.1 * 1.05);
  EXPECT_DOUBLE_EQ(b[1].shift, -3.0);  // the second end's angle, negated
  EXPECT_DOUBLE_EQ(b[1].r, 0.01);      // 1.21 ohm on 110^2/100
  // Each end is converted on its own rated voltage before adding: 12.1 / 121 and 0.4 / 4.
  EXPECT_DOUBLE_EQ(b[1].x, 0.1 + 0.1);
  EXPECT_FALSE(b[1].charging);
  EXPECT_FALSE(b[1].in_service);  // end 1 terminal disconnected
  ASSERT_EQ(r.value().transformers_3w.size(), 1u);
  const auto& u = r.value().transformers_3w[0];
  EXPECT_EQ(u.name, "U-name");
  EXPECT_DOUBLE_EQ(u.windings[2].tap, 1.05);
  EXPECT_EQ(u.windings[2].nominal_kv, 10.5);
  // The one resistance belongs to end 3, 1 ohm on 10.5^2/100 = 1.1025, and this pair includes that
  // end.
  EXPECT_DOUBLE_EQ(u.z[1].r, 1 / 1.1025);
  // A conductance is multiplied by the same base: 0.01 S * 1.1025 ohm.
  EXPECT_DOUBLE_EQ(u.mag_g, 0.01 * 1.1025);
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "PowerTransformer `A` end `f1` PowerTransformerEnd.ratedU is `0.0`; used the "
                "connected topological node base voltage 100 kV for impedance conversion",
                "PowerTransformer `A` end `f2` PowerTransformerEnd.ratedU is absent; used the "
                "connected topological node base voltage 20 kV for impedance conversion",
                "2 PowerTransformer record(s) have neither two nor three windings and were "
                "skipped"}));
}

TEST(CgmesTapChangers, StepsFactorsAndAngles) {
  using read::round_step;
  // Halves go away from zero, values beyond 32 bits stop at the limits and NaN gives 0. The third
  // input is the largest double below 0.5; adding 0.5 and taking the floor would wrongly make it
  // 1.
  for (auto [in, out] : std::vector<std::pair<double, std::int32_t>>{{2.5, 3},
                                                                     {-2.5, -3},
                                                                     {0.49999999999999994, 0},
                                                                     {2.6, 3},
                                                                     {1e12, INT32_MAX},
                                                                     {-1e12, INT32_MIN},
                                                                     {NAN, 0}})
    EXPECT_EQ(round_step(in), out) << in;

  Set s;
  s.add("RatioTapChanger", "r-sv",
        {lit("RatioTapChanger.stepVoltageIncrement", "1.25"), lit("TapChanger.neutralStep", "0")});
  s.add("SvTapStep", "sv1",
        {ref("SvTapStep.TapChanger", "r-sv"), lit("SvTapStep.position", "2.6")});
  // -2.5 rounds to -3 and so picks p1 with 0.9. Rounding toward zero would pick p2 with 0.95.
  s.add("RatioTapChanger", "r-table",
        {ref("RatioTapChanger.RatioTapChangerTable", "tab"), lit("TapChanger.step", "-2.5")});
  s.add("RatioTapChangerTable", "tab");
  for (auto [id, step, ratio] :
       {std::tuple{"p1", "-3", "0.9"}, {"p2", "-2", "0.95"}, {"p3", "3", ""}}) {
    std::vector<CgmesProperty> props{ref("RatioTapChangerTablePoint.RatioTapChangerTable", "tab"),
                                     lit("TapChangerTablePoint.step", step)};
    // p3 gets no ratio property, to test the default.
    if (*ratio) props.push_back(lit("TapChangerTablePoint.ratio", ratio));
    s.add("RatioTapChangerTablePoint", id, std::move(props));
  }
  s.add(
      "PhaseTapChangerSymmetrical", "sym",
      {lit("TapChanger.step", "5"), lit("TapChanger.neutralStep", "0"),
       lit("TapChanger.highStep", "5"), lit("PhaseTapChangerNonLinear.voltageStepIncrement", "2")});
  s.add("PhaseTapChangerAsymmetrical", "asym",
        {lit("TapChanger.step", "2"), lit("TapChanger.highStep", "4"),
         lit("PhaseTapChangerNonLinear.voltageStepIncrement", "10")});
  s.add("PhaseTapChangerNonLinear", "odd");
  s.add("RatioTapChanger", "wide",
        {lit("TapChanger.lowStep", "1"), lit("TapChanger.highStep", "10002")});

  // The linear factor uses the position unrounded: 2.6 steps give 1.0325, where a rounded 3 would
  // give 1.0375.
  EXPECT_DOUBLE_EQ(read::ratio_tap_factor(s.store, "r-sv").value(), 1 + 2.6 * 1.25 / 100);
  EXPECT_DOUBLE_EQ(read::ratio_tap_factor(s.store, "r-table").value(), 0.9);  // position -3
  auto table = read::tap_changer_table(s.store, "r-table", false).value();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->back().rho, 1.0);  // a point without a ratio
  // Five steps of 2 % make 0.1, and the symmetrical angle is 2 * atan(0.1 / 2).
  EXPECT_NEAR(read::phase_tap_angle(s.store, s.sink, "sym", false).value(), 5.72481, 1e-5);
  const double u = 0.2;  // two steps of 10 % at 90 degrees
  // atan(0.2) is about 11.31 degrees, expected with a negative sign here.
  EXPECT_NEAR(read::phase_tap_angle(s.store, s.sink, "asym", true).value(),
              -std::atan(u) * 180 / std::numbers::pi, 1e-12);
  auto asym = read::tap_changer_steps(s.store, "asym", true).value();
  // Index 2 is position 2, since without a lowStep the list starts at 0. The ratio is the length
  // of the sum of 1 and a perpendicular 0.2, about 1.0198.
  EXPECT_DOUBLE_EQ(asym[2].rho, std::hypot(1, u));
  EXPECT_EQ(read::phase_tap_angle(s.store, s.sink, "odd", false).value(), 0.0);
  // An mRID that is not in the store is handled like an unsupported class: zero shift and a note,
  // not an error.
  EXPECT_EQ(read::phase_tap_angle(s.store, s.sink, "nobody", false).value(), 0.0);
  EXPECT_EQ(s.messages(),
            (std::vector<std::string>{
                "PhaseTapChangerNonLinear odd: phase tap changer type is not supported in the "
                "calculation projection; using zero shift",
                "PhaseTapChanger nobody: phase tap changer type is not supported in the "
                "calculation projection; using zero shift"}));
  // Steps 1 to 10002 are refused as a range, with an error in place of a list of 10002 entries.
  EXPECT_EQ(message(read::tap_changer_steps(s.store, "wide", false).error()),
            "tap changer `wide` has an invalid low/high step range");
  EXPECT_EQ(read::tap_changer_steps(s.store, "r-sv", false).value().size(), 1u);  // high = low
}

TEST(CgmesTapChangers, RecordsOfEveryEnd) {
  Set s;
  s.add("PowerTransformer", "T");
  // The end points to its ratio changer here, while ptc below points to its end; both directions
  // of the link must be followed.
  s.add("PowerTransformerEnd", "e1",
        {ref("PowerTransformerEnd.PowerTransformer", "T"), lit("TransformerEnd.endNumber", "3"),
         ref("TransformerEnd.RatioTapChanger", "rtc")});
  s.add("PowerTransformerEnd", "e2",
        {ref("PowerTransformerEnd.PowerTransformer", "T"), lit("TransformerEnd.endNumber", "2"),
         lit("PowerTransformerEnd.x", "10")});
  // This end belongs to no transformer. It refers to rtc as well but must not produce a third
  // record.
  s.add("PowerTransformerEnd", "orphan", {ref("TransformerEnd.RatioTapChanger", "rtc")});
  s.add("RatioTapChanger", "rtc",
        {lit("TapChanger.neutralStep", "5"), lit("TapChanger.lowStep", "1"),
         lit("TapChanger.highStep", "9"), lit("TapChanger.controlEnabled", "false"),
         ref("TapChanger.TapChangerControl", "ctl")});
  // The control is enabled and has a target, but its mode has no counterpart. The mode is left
  // empty while the target of 110 is still kept.
  s.add("TapChangerControl", "ctl",
        {ref("RegulatingControl.mode", "http://x#RegulatingControlModeKind.temperature"),
         lit("RegulatingControl.enabled", "true"), lit("RegulatingControl.targetValue", "110")});
  s.add("PhaseTapChangerTabular", "ptc",
        {ref("PhaseTapChanger.TransformerEnd", "e2"),
         ref("PhaseTapChangerTabular.PhaseTapChangerTable", "pt")});
  s.add("PhaseTapChangerTable", "pt");
  // The points are listed out of order and skip position 1. The reader has to sort them to -1, 0,
  // 2 and must not fill the gap.
  for (auto [id, step, angle] : {std::tuple{"a", "2", "4"}, {"b", "-1", "-2"}, {"c", "0", "0"}})
    s.add("PhaseTapChangerTablePoint", id,
          {ref("PhaseTapChangerTablePoint.PhaseTapChangerTable", "pt"),
           lit("TapChangerTablePoint.step", step), lit("PhaseTapChangerTablePoint.angle", angle)});

  auto r = read::read_transformer_tap_data(s.store, s.sink);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& t = r.value();
  ASSERT_EQ(t.size(), 2u);
  // The winding comes from endNumber, not from the place among the ends: this transformer has two
  // ends, numbered 3 and 2.
  EXPECT_EQ(t[0].winding, 3);
  EXPECT_EQ(t[0].transformer.local_id(), "T");
  EXPECT_EQ(t[0].tap_position, 5);  // the neutral step
  // The changer states neither a normal step nor an SvTapStep, so both stay empty instead of
  // repeating the neutral step.
  EXPECT_FALSE(t[0].normal_tap_position);
  EXPECT_FALSE(t[0].solved_tap_position);
  // Positions 1 to 9, both ends included.
  EXPECT_EQ(t[0].steps.size(), 9u);
  EXPECT_FALSE(t[0].regulating);  // the changer's own flag wins over the control's
  EXPECT_FALSE(t[0].regulation_mode);
  EXPECT_EQ(t[0].regulation_value, 110);
  EXPECT_EQ(t[1].winding, 2);
  EXPECT_EQ(t[1].kind, net::TapChangerKind::phase);
  EXPECT_EQ(t[1].tap_position, 0);  // low step absent
  ASSERT_EQ(t[1].steps.size(), 3u);
  EXPECT_EQ(t[1].steps[0].position, -1);
  // A kept step states the IIDM angle: the table's 4 degrees are -4.
  EXPECT_EQ(t[1].steps[2].alpha_degrees, -4);
  EXPECT_EQ(s.messages(),
            std::vector<std::string>{
                "tap changer `rtc` RegulatingControl.mode `temperature` has no Kelvane tap "
                "regulation mode; the typed control has no mode and fresh CGMES output selects "
                "the default for the tap changer kind"});
}

}  // namespace
