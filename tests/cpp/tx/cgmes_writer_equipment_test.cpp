// CGMES output of equipment beyond lines and machines: phase shifters,
// switched shunts block by block, three-winding transformers and static var
// compensators, each read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "cgmes_writer_support.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/matpower/reader.hpp"

namespace kelvane::tx::format::cgmes::write {
namespace {

namespace net = network;

// Branch 2 is a pure phase shift of -30 degrees beside the line from 1 to 2, and branch 3 is a
// 230/110 kV transformer with tap 1.05. Bus 4 has no branch here; the three-winding test connects
// it.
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
  1 2 0.0 0.05 0 0 0 0 0 -30 1 -360 360;
  2 3 0.0 0.0625 0 300 300 300 1.05 0 1 -360 360;
];
)";

// Each call parses the text again, so a test can edit its network without touching another's.
net::BalancedNetwork base_case() {
  collect::FindingCollector findings;
  auto r = matpower::read_case(kCase, std::string_view("equipment"), findings);
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// The shift is carried by one step of -30 degrees: EQ holds the increment and SV the position 1,
// and their product is the branch's shift.
TEST(CgmesWriterEquipment, PhaseShiftIsAFixedPhaseTapChanger) {
  const auto net = base_case();
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  // The tests address the artifacts by position: 0 is EQ, 2 is SSH and 3 is SV.
  const std::string& eq = out.value().artifacts[0].content;
  EXPECT_EQ(count(eq, "<cim:PhaseTapChangerLinear rdf:ID="), 1u);
  EXPECT_NE(eq.find("<cim:PhaseTapChangerLinear.stepPhaseShiftIncrement>-30<"), std::string::npos);
  EXPECT_NE(out.value().artifacts[3].content.find("<cim:SvTapStep.position>1<"), std::string::npos);
  const auto back = read_back(out.value());
  ASSERT_EQ(back->branches->size(), 3u);
  bool found = false;
  // The order of the branches read back is left open; one with the shift is enough.
  for (const auto& b : *back->branches) found |= near(b.shift, -30);
  EXPECT_TRUE(found);
  // A note about the phase shift would mean that something of it was lost.
  for (const auto& n : out.value().notes)
    EXPECT_EQ(n.message.find("phase shift"), std::string::npos) << n.message;
}

// A per-unit line between buses of two base voltages (14 and 20 kV), whose
// ends differ in siemens, is an EquivalentBranch, its ohms on its first end's
// base: the per-unit branch it is, where one ACLineSegment charging cannot
// state its ends. Its charging is an EquivalentShunt at each end, the three
// in one EquivalentNetwork, which a reading folds back into the branch. A
// line of one base voltage stays an ACLineSegment; each reads back as written.
TEST(CgmesWriterEquipment, LineBetweenTwoBaseVoltagesIsAnEquivalentBranch) {
  constexpr std::string_view text = R"(function mpc = levels
mpc.version = '2';
mpc.baseMVA = 100;
mpc.bus = [
  1 3 0 0 0 0 1 1.0 0 14 1 1.1 0.9;
  2 1 20 5 0 0 1 1.0 0 20 1 1.1 0.9;
  3 1 10 2 0 0 1 1.0 0 20 1 1.1 0.9;
];
mpc.gen = [
  1 30 0 100 -100 1.0 100 1 100 0;
];
mpc.branch = [
  1 2 0.01 0.2 0 0 0 0 0 0 1 -360 360;
  1 3 0.02 0.3 0.1 0 0 0 0 0 1 -360 360;
  2 3 0.03 0.1 0.02 0 0 0 0 0 1 -360 360;
  3 1 0.04 0.4 0.06 0 0 0 0 0 0 -360 360;
];
)";
  collect::FindingCollector findings;
  auto net = matpower::read_case(text, std::string_view("levels"), findings);
  ASSERT_TRUE(net.ok());
  auto out = cgmes_written(net.value());
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  // These are 1-2, 1-3 and 3-1, which join 14 kV to 20 kV. Branch 2-3 has 20 kV at both ends and
  // is the one ACLineSegment counted below.
  EXPECT_EQ(count(eq, "<cim:EquivalentBranch rdf:ID="), 3u);
  EXPECT_NE(eq.find("<cim:EquivalentBranch.x>0.392<"), std::string::npos);  // 0.2 * 14^2 / 100
  // Only the crossing branches with charging, 0.1 and 0.06, need a network to tie their shunts to
  // them, with two shunts each. Branch 1-2 has no charging and stands alone.
  EXPECT_EQ(count(eq, "<cim:EquivalentNetwork rdf:ID="), 2u);
  EXPECT_EQ(count(eq, "<cim:EquivalentShunt rdf:ID="), 4u);
  // Half of the 0.1 charging of branch 1-3, seen at its 20 kV end.
  EXPECT_NE(eq.find("<cim:EquivalentShunt.b>0.0125<"), std::string::npos);  // 0.05 * 100 / 20^2
  EXPECT_EQ(count(eq, "<cim:PowerTransformer rdf:ID="), 0u);
  EXPECT_EQ(count(eq, "<cim:ACLineSegment rdf:ID="), 1u);
  const auto back = read_back(out.value());
  // The four equivalent shunts must fold back into their branches; one left here would count the
  // charging twice or misplace it.
  EXPECT_TRUE(back->shunts->empty());
  ASSERT_EQ(back->branches->size(), 4u);
  // The out-of-service one keeps its charging too.
  for (const auto& [x, r, charging] :
       {std::tuple{0.2, 0.01, 0.0}, std::tuple{0.3, 0.02, 0.1}, std::tuple{0.4, 0.04, 0.06}}) {
    // The reactance serves as the key because it differs on all four rows. The capture copies x by
    // name since a structured binding cannot be captured directly before C++20.
    const auto it = std::find_if(back->branches->begin(), back->branches->end(),
                                 [x = x](const net::Branch& b) { return near(b.x, x); });
    ASSERT_NE(it, back->branches->end()) << x;
    EXPECT_TRUE(near(it->r, r)) << it->r;
    // A tap of 0 marks a line in MATPOWER data, so the branch does not come back as a transformer
    // of ratio 1.
    EXPECT_EQ(it->tap, 0.0);
    EXPECT_NEAR(it->b, charging, 1e-12);
    // Equal halves come back as the single total b, with no separate charging value on the branch.
    EXPECT_FALSE(it->charging) << x;
    EXPECT_EQ(it->in_service, x != 0.4);
  }
  for (const auto& n : out.value().notes) {
    EXPECT_EQ(n.message.find("branch 1 (1-2)"), std::string::npos) << n.message;
    EXPECT_EQ(n.message.find("branch 2 (1-3)"), std::string::npos) << n.message;
  }
}

TEST(CgmesWriterEquipment, SwitchedShuntsAreWrittenBlockByBlock) {
  struct Case {
    // Each block is a number of steps, then the conductance and susceptance of one step.
    std::vector<net::ShuntBlock> blocks;
    double b;
    const char* cls;
    int points, maximum, count;
  };
  // Steps of 10, 10 and 5 add up to 10, 20 and 25, which takes a nonlinear compensator with three
  // points; equal steps need one linear section size and no points. A b of 17 lies 7, 3 and 8 from
  // those sums, so two sections are the closest.
  const Case cases[] = {
      {{{2, 0, 10}, {1, 0, 5}}, 20, "NonlinearShuntCompensator", 3, 3, 2},
      {{{3, 0, 10}}, 20, "LinearShuntCompensator", 0, 3, 2},
      {{{2, 0, 10}, {1, 0, 5}}, 17, "NonlinearShuntCompensator", 3, 3, 2},
  };
  for (const auto& c : cases) {
    auto net = base_case();
    net::Shunt s;
    s.bus = 2;
    s.b = c.b;
    s.uid = "SH";
    s.control.emplace();
    s.control->blocks = c.blocks;
    net.make_mut().shunts.mut().push_back(s);
    auto out = cgmes_written(net);
    ASSERT_TRUE(out.ok()) << out.error().display();
    const std::string& eq = out.value().artifacts[0].content;
    EXPECT_EQ(count(eq, std::string("<cim:") + c.cls + " rdf:ID="), 1u) << c.b;
    EXPECT_EQ(count(eq, "<cim:NonlinearShuntCompensatorPoint rdf:ID="),
              static_cast<std::size_t>(c.points));
    EXPECT_NE(eq.find("<cim:ShuntCompensator.maximumSections>" + std::to_string(c.maximum) + "<"),
              std::string::npos);
    EXPECT_NE(out.value().artifacts[2].content.find("<cim:ShuntCompensator.sections>" +
                                                    std::to_string(c.count) + "<"),
              std::string::npos);
    bool prefix_note = false;
    for (const auto& n : out.value().notes)
      prefix_note |= n.message.find("closest section count 2") != std::string::npos;
    // A b of 20 is met exactly by two sections, so only 17 is moved and must be noted.
    EXPECT_EQ(prefix_note, c.b == 17);
    const auto back = read_back(out.value());
    ASSERT_EQ(back->shunts->size(), 1u);
    // All three cases read back as two sections of 10, so the 17 returns as 20.
    EXPECT_TRUE(near((*back->shunts)[0].b, 20)) << (*back->shunts)[0].b;
  }
}

TEST(CgmesWriterEquipment, HugeSwitchedShuntIsRefusedWithoutExpandingIt) {
  auto net = base_case();
  net::Shunt s;
  s.bus = 2;
  s.uid = "HUGE";
  s.control.emplace();
  // Each count fits 32 bits but their sum of 8000000000 does not, so the total in the message also
  // shows that the addition does not wrap. One point per section would exhaust memory long before
  // any output.
  s.control->blocks = {{4000000000u, 0, 1}, {4000000000u, 0, 2}};
  net.make_mut().shunts.mut().push_back(s);
  auto out = cgmes_written(net);
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().display().find("shunt `HUGE` states 8000000000 sections"),
            std::string::npos)
      << out.error().display();
}

// The refusal is an error result, not an empty set of documents.
TEST(CgmesWriterEquipment, NetworkWithoutBusesIsRefused) {
  auto out = cgmes_written(net::BalancedNetwork{});
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().display().find("the network has no buses"), std::string::npos);
}

TEST(CgmesWriterEquipment, ThreeWindingTransformerAndStaticVarCompensator) {
  auto net = base_case();
  net::Transformer3W t;
  t.uid = "T3";
  // The windings sit on the 230, 110 and 20 kV buses, and only the first has a tap off nominal and
  // a rating.
  t.windings[0].bus = 1;
  t.windings[1].bus = 3;
  t.windings[2].bus = 4;
  t.windings[0].tap = 1.05;
  t.windings[0].rate_a = 100;
  t.z[0] = {0, 0.1, 100};
  t.z[1] = {0, 0.2, 100};
  t.z[2] = {0, 0.3, 100};
  net.make_mut().transformers_3w.mut().push_back(t);
  net::StaticVarCompensator c;
  c.bus = 3;
  c.uid = "SVC";
  c.b_min_siemens = -0.02;
  c.b_max_siemens = 0.05;
  c.voltage_setpoint_kv = 110;
  c.regulating = true;
  net.make_mut().static_var_compensators.mut().push_back(c);
  auto out = cgmes_written(net);
  ASSERT_TRUE(out.ok()) << out.error().display();
  const std::string& eq = out.value().artifacts[0].content;
  // Counting by the transformer's own id leaves out the ends of the two-winding transformers in
  // the base case.
  EXPECT_EQ(count(eq, "<cim:PowerTransformerEnd.PowerTransformer rdf:resource=\"#_" +
                          name_based_mrid("transformer_3w", "T3") + "\"/>"),
            3u);
  // The increment is (1.05 - 1) * 100 in floating point, and the writer prints the digits that
  // result instead of rounding to 5.
  EXPECT_NE(eq.find("<cim:RatioTapChanger.stepVoltageIncrement>5.000000000000004<"),
            std::string::npos);
  // The ratings are reactances, the inverse of the limits in siemens: 1 / -0.02 = -50 and 1 / 0.05
  // = 20 ohms. Reading inverts them again, so the limits return within tolerance.
  EXPECT_NE(eq.find("<cim:StaticVarCompensator.inductiveRating>-50<"), std::string::npos);
  EXPECT_NE(eq.find("<cim:StaticVarCompensator.capacitiveRating>20<"), std::string::npos);
  for (const auto& n : out.value().notes) {
    EXPECT_EQ(n.message.find("three-winding transformer 1 was not written"), std::string::npos);
    EXPECT_EQ(n.message.find("static var compensator 1 was not written"), std::string::npos);
  }
  const auto back = read_back(out.value());
  ASSERT_EQ(back->transformers_3w->size(), 1u);
  ASSERT_EQ(back->static_var_compensators->size(), 1u);
  EXPECT_TRUE(near((*back->static_var_compensators)[0].b_min_siemens, -0.02));
  EXPECT_TRUE(near((*back->static_var_compensators)[0].b_max_siemens, 0.05));
}

}  // namespace
}  // namespace kelvane::tx::format::cgmes::write
