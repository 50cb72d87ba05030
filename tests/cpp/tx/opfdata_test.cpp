// OPFData samples: the strict document syntax and its error texts, the
// reader's table checks, the conversion to a network with the solved state,
// and the findings in order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "opfdata_fixture.hpp"
#include "tx/format/opfdata/reader.hpp"

namespace kelvane {
namespace {

namespace od = tx::format::opfdata;
namespace net = tx::network;
using opfdata_fixture::Doc;
using opfdata_fixture::empty_doc;

// Joins code and message with one space and keeps the order in which the findings were made.
// Comparing the whole vector checks count, order and wording at once: one extra finding fails a
// test just as a changed word does.
std::vector<std::string> finding_texts(const tx::collect::FindingCollector& c) {
  std::vector<std::string> out;
  for (const auto& f : c.findings) out.push_back(std::string(f.code()) + " " + f.message());
  return out;
}

// Runs the full reader without a name and drops the findings, since callers compare the refusal
// alone. A text that reads is turned into `<ok>`, which matches no expected message, so error() is
// not asked of a success.
std::string read_error(const std::string& text) {
  tx::collect::FindingCollector findings;
  auto r = od::opfdata_read(text, std::nullopt, findings);
  if (r) return "<ok>";
  return r.error().display();
}

// Stops after the syntax and schema stage, so its texts lack the prefix the reader puts in front
// of them. The result is a variant, and get_if yields null when it holds a document.
std::string parse_error(std::string_view text) {
  auto r = od::parse_document(text);
  if (auto* f = std::get_if<od::ParseFailure>(&r)) return f->text;
  return "<ok>";
}

// Degrees in one radian, 180 / pi. Expected angles are products with this constant compared by
// EXPECT_EQ, so the reader has to arrive at the same double, not merely a close one.
constexpr double kDeg = 57.29577951308232;
// Expected once for a whole sample, however many generators it has. The objective cases without a
// generator row do not expect it.
const std::string kRetained =
    "READ.OPFDATA.RETAINED_SOURCE_ONLY OPFData generator pg/qg/vg grid features are solver "
    "initial values; the canonical snapshot uses solved pg/qg and terminal-bus voltage, so the "
    "initial values are carried in the parsed solution's initial generator columns instead of "
    "the network snapshot";

// n is the bus count, as IDs are row numbers plus one. With no buses the text still names a range,
// `1..0`.
std::string inferred(int n) {
  return "READ.OPFDATA.VALUE_INFERRED OPFData does not carry original bus IDs/names, "
         "areas/zones, or base frequency; synthesized IDs 1.." +
         std::to_string(n) + ", area/zone 1, and 60 Hz";
}

TEST(OpfData, ReadsTheSampleIntoANetworkAndASolution) {
  tx::collect::FindingCollector findings;
  auto r = od::opfdata_read(Doc{}.text(), "case3", findings);
  ASSERT_TRUE(r) << r.error().display();
  // The checks below read values that were scaled by the base of 100 MVA: powers are multiplied by
  // it, angles go from radians to degrees, and voltages stay in per unit.
  const net::BalancedNetwork& n = r.value().network;
  EXPECT_EQ(n->name, "case3");
  EXPECT_EQ(n->base_mva, 100.0);
  EXPECT_EQ(n->base_frequency, 60.0);
  EXPECT_EQ(n->source_format, net::SourceFormat::opfdata_json);

  ASSERT_EQ(n->buses->size(), 3u);
  // Row 1 has ID 2: links and edges in the JSON count buses from 0, the network counts them from
  // 1.
  const net::Bus& b1 = (*n->buses)[1];
  EXPECT_EQ(b1.id, 2u);
  EXPECT_EQ(b1.kind, net::BusType::pq);
  EXPECT_EQ((*n->buses)[0].kind, net::BusType::ref);
  EXPECT_EQ((*n->buses)[2].kind, net::BusType::pv);
  EXPECT_EQ(b1.base_kv, 138.0);
  EXPECT_EQ(b1.vmin, 0.94);
  EXPECT_EQ(b1.vmax, 1.06);
  // Magnitude and angle come from the solution's bus table, while the base voltage and the limits
  // come from the grid's.
  EXPECT_EQ(b1.vm, 1.01);
  EXPECT_EQ(b1.va, -0.1 * kDeg);
  EXPECT_EQ(b1.area, 1u);
  EXPECT_EQ(b1.zone, 1u);
  EXPECT_FALSE(b1.name || b1.uid || b1.evhi || b1.evlo);

  ASSERT_EQ(n->generators->size(), 1u);
  const net::Generator& g = (*n->generators)[0];
  EXPECT_EQ(g.bus, 3u);
  // The solved dispatch. The initial 120 MW and 5 Mvar of the same generator appear only in the
  // solution's initial columns checked further down.
  EXPECT_EQ(g.pg, 150.0);
  EXPECT_EQ(g.qg, 20.0);
  EXPECT_EQ(g.pmin, 10.0);
  EXPECT_EQ(g.pmax, 250.0);
  EXPECT_EQ(g.qmin, -100.0);
  EXPECT_EQ(g.qmax, 150.0);
  EXPECT_EQ(g.vg, 1.02);  // the solved vm of its bus, not the initial 1.05
  EXPECT_EQ(g.mbase, 120.0);
  ASSERT_TRUE(g.cost);
  EXPECT_EQ(g.cost->model, 2);
  EXPECT_EQ(g.cost->ncost, 3u);
  // Highest power first, restated per MW: the quadratic coefficient is divided by the base
  // squared, 100 * 100 = 10000, while the constant is not scaled.
  EXPECT_EQ(g.cost->coeffs, (std::vector<double>{0.5 / 10000.0, 0.2, 3.0}));

  ASSERT_EQ(n->loads->size(), 1u);
  EXPECT_EQ((*n->loads)[0].bus, 2u);
  // The sample's load row is [0.9,0.3] in per unit, active power first, so at 100 MVA it becomes
  // 90 MW and 30 Mvar.
  EXPECT_EQ((*n->loads)[0].p, 90.0);
  EXPECT_EQ((*n->loads)[0].q, 30.0);
  ASSERT_EQ(n->shunts->size(), 1u);
  EXPECT_EQ((*n->shunts)[0].b, 19.0);  // the susceptance comes first
  EXPECT_EQ((*n->shunts)[0].g, 1.0);

  ASSERT_EQ(n->branches->size(), 3u);
  const net::Branch& l0 = (*n->branches)[0];
  EXPECT_EQ(l0.from, 1u);
  EXPECT_EQ(l0.to, 2u);
  EXPECT_EQ(l0.angmin, -0.5 * kDeg);
  EXPECT_EQ(l0.r, 0.001);
  EXPECT_EQ(l0.x, 0.01);
  // b holds the sum of both ends, and charging keeps them apart, so an unequal split such as 0.01
  // and 0.02 is not lost. The sum is written out because the comparison is exact.
  EXPECT_EQ(l0.b, 0.01 + 0.02);
  EXPECT_EQ(l0.charging, (net::BranchCharging{0.0, 0.01, 0.0, 0.02}));
  EXPECT_EQ(l0.rate_a, 200.0);
  EXPECT_EQ(l0.rate_c, 300.0);
  // Zero marks a line, which has no ratio of its own. A transformer carries its ratio, as the 1.02
  // of the third branch shows.
  EXPECT_EQ(l0.tap, 0.0);
  // The order is active and reactive power at the from end, then the same at the to end. The
  // products stay unevaluated in the source so that their rounding matches the reader's.
  EXPECT_EQ(l0.solution, (net::BranchSolution{0.51 * 100, 0.12 * 100, -0.5 * 100, -0.1 * 100}));
  const net::Branch& t = (*n->branches)[2];  // lines first, then transformers
  EXPECT_EQ(t.from, 1u);
  EXPECT_EQ(t.to, 3u);
  EXPECT_EQ(t.r, 0.003);
  EXPECT_EQ(t.rate_b, 500.0);
  EXPECT_EQ(t.tap, 1.02);
  EXPECT_EQ(t.shift, 0.1 * kDeg);
  EXPECT_EQ(t.charging, (net::BranchCharging{0.0, 0.001, 0.0, 0.002}));
  EXPECT_EQ(t.solution, (net::BranchSolution{0.71 * 100, 0.22 * 100, -0.7 * 100, -0.2 * 100}));

  const od::OpfDataSolution& s = r.value().solution;
  EXPECT_EQ(s.bus_voltage_magnitude, (std::vector<double>{1.04, 1.01, 1.02}));
  EXPECT_EQ(s.bus_voltage_angle, (std::vector<double>{0.0, -0.1 * kDeg, 0.05 * kDeg}));
  // The per-branch vectors follow the order of the network's branches: two lines, then the
  // transformer. An index is therefore valid in both.
  EXPECT_EQ(s.branch_from_active_flow, (std::vector<double>{0.51 * 100, -0.29 * 100, 0.71 * 100}));
  EXPECT_EQ(s.branch_to_reactive_flow, (std::vector<double>{-0.1 * 100, 0.02 * 100, -0.2 * 100}));
  EXPECT_EQ(s.generator_active_power, (std::vector<double>{150.0}));
  EXPECT_EQ(s.initial_generator_active_power, (std::vector<double>{120.0}));
  EXPECT_EQ(s.initial_generator_reactive_power, (std::vector<double>{5.0}));
  EXPECT_EQ(s.initial_generator_voltage_setpoint, (std::vector<double>{1.05}));
  // This agrees with the solved dispatch of 150 MW: 0.00005 * 22500 + 0.2 * 150 + 3 = 1.125 + 30 +
  // 3 = 34.125. A change to the sample's costs or dispatch has to change the objective too, or one
  // more finding appears.
  EXPECT_EQ(s.objective, 34.125);

  // The objective agrees; the findings carry no span without a location.
  EXPECT_EQ(finding_texts(findings), (std::vector<std::string>{kRetained, inferred(3)}));
}

// The stated objective is compared with the cost of the solved dispatch under a tolerance. At
// 1000000 a difference of 0.005 passes and one of 0.02 is reported, so the limit at that size lies
// between them. A mismatch is a finding, not a refusal.
TEST(OpfData, EmptySampleAndTheObjectiveCheck) {
  struct Case {
    std::string objective;
    std::string c0;  // the generator's constant cost, at pg 0
    std::string finding;
  };
  const std::vector<Case> cases = {
      {"0", "", ""},
      {"5", "",
       "`metadata.objective` is 5, but the solved generator dispatch and costs evaluate "
       "to -0"},
      {"1000000", "1000000.005", ""},
      {"1000000", "1000000.02",
       "`metadata.objective` is 1000000, but the solved generator dispatch and costs evaluate to "
       "1000000.02"},
  };
  for (const Case& c : cases) {
    Doc d = empty_doc();
    d.objective = c.objective;
    std::vector<std::string> want;
    // A constant cost needs a generator, and a generator needs a bus, so these cases fill both
    // tables, both solution tables and the link together. Filling fewer would leave row counts
    // that disagree.
    if (!c.c0.empty()) {
      d.bus = "[[1,3,0.9,1.1]]";
      d.solution_bus = "[[0,1]]";
      d.generator = "[[100,0,0,1,0,0,0,1,0,0," + c.c0 + "]]";
      // With a solved output of 0 the quadratic and linear terms vanish, and the evaluated cost is
      // exactly the constant in the last generator column.
      d.solution_generator = "[[0,0]]";
      d.generator_link = R"({"senders":[0],"receivers":[0]})";
      want.push_back(kRetained);
    }
    want.push_back(inferred(c.c0.empty() ? 0 : 1));
    // The objective is judged last, so its finding follows those about retained and inferred
    // values.
    if (!c.finding.empty()) want.push_back("READ.OPFDATA.FIELD_DROPPED " + c.finding);
    tx::collect::FindingCollector findings;
    auto r = od::opfdata_read(d.text(), std::nullopt, findings);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r.value().network->name, "opfdata");
    EXPECT_EQ(finding_texts(findings), want) << c.objective << " " << c.c0;
  }
}

TEST(OpfData, RefusesInconsistentTables) {
  const std::string P = "DeepMind OPFData JSON read error: ";
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing. Each one edits a
    // fresh default document, so cases do not affect one another.
    void (*edit)(Doc&);
    std::string message;
  };
  // The reported context lengths are those of the outer list, its first element and that element's
  // first element, with 0 where a level is empty: [[], []] gives [2, 0, 0] and [[[100], [1]]]
  // gives [1, 2, 1].
  const std::vector<Case> cases = {
      {[](Doc& d) { d.context = "[]"; },
       "`grid.context` must have shape [1, 1, 1], got outer lengths [0, 0, 0]"},
      {[](Doc& d) { d.context = "[[], []]"; },
       "`grid.context` must have shape [1, 1, 1], got outer lengths [2, 0, 0]"},
      {[](Doc& d) { d.context = "[[[100, 1]]]"; },
       "`grid.context` must have shape [1, 1, 1], got outer lengths [1, 1, 2]"},
      {[](Doc& d) { d.context = "[[[100], [1]]]"; },
       "`grid.context` must have shape [1, 1, 1], got outer lengths [1, 2, 1]"},
      {[](Doc& d) { d.context = "[[[0]]]"; },
       "`grid.context` baseMVA must be positive and finite, got 0"},
      {[](Doc& d) { d.context = "[[[-100]]]"; },
       "`grid.context` baseMVA must be positive and finite, got -100"},
      {[](Doc& d) { d.solution_bus = "[[0,1],[0,1]]"; },
       "`nodes.bus` length mismatch: `grid rows` has 3 rows but `solution rows` has 2"},
      {[](Doc& d) { d.solution_generator = "[]"; },
       "`nodes.generator` length mismatch: `grid rows` has 1 rows but `solution rows` has 0"},
      {[](Doc& d) { d.ac_line = R"({"senders":[0,1],"receivers":[1],"features":[]})"; },
       "`grid.edges.ac_line` length mismatch: `senders` has 2 rows but `receivers` has 1"},
      {[](Doc& d) { d.ac_line = R"({"senders":[0],"receivers":[1],"features":[]})"; },
       "`grid.edges.ac_line` length mismatch: `senders` has 1 rows but `features` has 0"},
      {[](Doc& d) {
         // Index 3 is the first one out of range for three buses, since edges count from 0.
         d.ac_line = R"({"senders":[3],"receivers":[1],"features":[[0,0,0,0,0,0,0,0,0]]})";
       },
       "`grid.edges.ac_line` row 0 references bus indices (3, 1) but there are 3 buses"},
      {[](Doc& d) {
         d.solution_transformer = R"({"senders":[0],"receivers":[3],"features":[[0,0,0,0]]})";
       },
       "`solution.edges.transformer` row 0 references bus indices (0, 3) but there are 3 buses"},
      {[](Doc& d) {
         d.solution_ac_line = R"({"senders":[0],"receivers":[1],"features":[[0,0,0,0]]})";
       },
       "`solution.edges.ac_line` length mismatch: `grid edges` has 2 rows but `solution edges` "
       "has 1"},
      {[](Doc& d) {
         // Same row count and indices in range, but the second line runs from 2 to 1 where the
         // grid has 1 to 2. Direction matters because flows are stored per end.
         d.solution_ac_line =
             R"({"senders":[0,2],"receivers":[1,1],"features":[[0,0,0,0],[0,0,0,0]]})";
       },
       "`solution.edges.ac_line` row 1 topology differs between grid (1, 2) and solution (2, 1)"},
      {[](Doc& d) { d.load_link = R"({"senders":[],"receivers":[]})"; },
       "`grid.edges.load_link` length mismatch: `links` has 0 rows but `node rows` has 1"},
      {[](Doc& d) { d.shunt_link = R"({"senders":[0],"receivers":[]})"; },
       "`grid.edges.shunt_link` length mismatch: `senders` has 1 rows but `receivers` has 0"},
      {[](Doc& d) { d.generator_link = R"({"senders":[1],"receivers":[0]})"; },
       "`grid.edges.generator_link` row 0 references node index 1 but there are 1 node rows"},
      {[](Doc& d) { d.generator_link = R"({"senders":[0],"receivers":[7]})"; },
       "`grid.edges.generator_link` row 0 references bus index 7 but there are 3 buses"},
      {[](Doc& d) {
         d.generator = "[[1,0,0,0,0,0,0,1,0,0,0],[1,0,0,0,0,0,0,1,0,0,0]]";
         // The solved rows are doubled as well, so all counts agree and the repeated link to node
         // 0 is what gets refused.
         d.solution_generator = "[[0,0],[0,0]]";
         d.generator_link = R"({"senders":[0,0],"receivers":[0,1]})";
       },
       "`grid.edges.generator_link` contains more than one link for node index 0"},
      {[](Doc& d) { d.bus = "[[138,2.5,0.9,1.1],[138,1,0.9,1.1],[138,0,0.9,1.1]]"; },
       "`grid.nodes.bus` row 0 has invalid bus type 2.5; expected 1, 2, 3, or 4"},
      {[](Doc& d) { d.bus = "[[138,3,0.9,1.1],[138,1,0.9,1.1],[138,0,0.9,1.1]]"; },
       "`grid.nodes.bus` row 2 has invalid bus type 0; expected 1, 2, 3, or 4"},
      {[](Doc& d) { d.objective = "null"; },
       "invalid OPFData schema: invalid type: null, expected f64 at line 1 column "},
  };
  for (const Case& c : cases) {
    Doc d;
    c.edit(d);
    const std::string got = read_error(d.text());
    // Only the beginning is compared, because the last case ends where a column number follows
    // that depends on the length of the sample text.
    EXPECT_EQ(got.substr(0, (P + c.message).size()), P + c.message);
  }
}

TEST(OpfData, ReportsMembersOutsideTheSchemaInOrder) {
  Doc d;
  // The extra members start with a comma, as they are spliced in behind existing ones.
  d.top_extra = R"(,"version":"2")";
  // Written as b, then a, but reported in sorted order. The object nested inside a is not listed
  // separately.
  d.nodes_extra = R"(,"b":1,"a":[1,{"x":null}])";
  d.load_link = R"({"senders":[0],"receivers":[1],"features":[[1]]})";
  tx::collect::FindingCollector findings;
  auto r = od::opfdata_read(d.text(), std::nullopt, findings);
  ASSERT_TRUE(r) << r.error().display();
  const std::string tail =
      " are not part of the published schema; they remain in the retained source but are not "
      "represented in the canonical snapshot";
  // One finding for each object that holds unknown members, from the outermost inwards, all ahead
  // of the findings of the conversion.
  EXPECT_EQ(finding_texts(findings),
            (std::vector<std::string>{
                "READ.OPFDATA.FIELD_DROPPED OPFData fields `version`" + tail,
                "READ.OPFDATA.FIELD_DROPPED OPFData fields `grid.nodes.a`, `grid.nodes.b`" + tail,
                "READ.OPFDATA.FIELD_DROPPED OPFData fields `grid.edges.load_link.features`" + tail,
                kRetained, inferred(3)}));

  // A later failure leaves the findings already made in the collector.
  d.bus = "[[138,9,0.9,1.1],[138,1,0.9,1.1],[138,2,0.9,1.1]]";
  tx::collect::FindingCollector kept;
  EXPECT_FALSE(od::opfdata_read(d.text(), std::nullopt, kept));
  // The three findings on unknown members were made before bus type 9 was refused. The other two
  // belong to a successful conversion and are not reached.
  EXPECT_EQ(kept.findings.size(), 3u);
}

TEST(OpfData, ReadForOperatingPointNamesTheNetworkAndKeepsFindings) {
  auto r = od::read_for_operating_point(Doc{}.text());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r.value().network->name, "opfdata");
  // This entry point takes no collector, so the findings travel in the result: the retained
  // initial values and the inferred IDs.
  ASSERT_EQ(r.value().findings.size(), 2u);
  for (const auto& f : r.value().findings) EXPECT_TRUE(f.spans().empty());
}

TEST(OpfDataDocument, StrictSyntaxTexts) {
  const Doc full;
  const std::string ok = full.text();
  struct Case {
    std::string text;
    std::string error;  // without position when it ends in "|"
  };
  // Cuts the first occurrence out of the sample. The expectation does not stop the test, but erase
  // throws for a position of npos, so a pattern the sample no longer contains cannot pass
  // unnoticed.
  auto without = [&](std::string_view member_and_value) {
    std::string t = ok;
    auto at = t.find(member_and_value);
    EXPECT_NE(at, std::string::npos) << member_and_value;
    t.erase(at, member_and_value.size());
    return t;
  };
  // Replaces the first occurrence only, so a bus row pattern changes the first bus.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = ok;
    auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    return t;
  };
  // The cut at 17 skips `{"grid":{"nodes":`, which is 17 characters long, so these cases depend on
  // the exact layout of the sample. The integer 18446744073709551616 is 2^64, one above the
  // largest index, and is therefore reported as a floating point number. An array row that is too
  // short and one that is too long get different messages.
  const std::vector<Case> cases = {
      {"{}", "missing field `grid` at line 1 column 2"},
      {R"({"grid":{"nodes":)" + std::string(ok.substr(17, ok.find(R"(,"edges")") - 17)) + "}}",
       "missing field `edges`|"},
      {ok.substr(0, ok.find(R"(,"solution")")) + R"(,"grid":)", "duplicate field `grid`|"},
      {R"({"solution":5})", "invalid type: integer `5`, expected struct Solution|"},
      {replaced("[138,3,0.9,1.1]", "[138,3,0.9]"),
       "invalid length 3, expected an array of length 4|"},
      {replaced("[138,3,0.9,1.1]", "[138,3,0.9,1.1,7]"), "trailing characters|"},
      {replaced("[138,3,0.9,1.1]", "[138,null,0.9,1.1]"), "invalid type: null, expected f64|"},
      {replaced(R"("senders":[0,1])", R"("senders":[1.0,1])"),
       "invalid type: floating point `1.0`, expected usize|"},
      {replaced(R"("senders":[0,1])", R"("senders":[-1,1])"),
       "invalid value: integer `-1`, expected usize|"},
      {replaced(R"("senders":[0,1])", R"("senders":[18446744073709551616,1])"),
       "invalid type: floating point `|"},
      {replaced("34.125", "1e400"), "number out of range|"},
      {replaced("34.125", "\"1\""), "invalid type: string \"1\", expected f64|"},
      {"[1]", "invalid type: sequence, expected struct Document|"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {ok + " {}", "trailing characters|"},
      {without(R"("load":[[0.9,0.3]],)"), "missing field `load`|"},
      {ok.substr(0, ok.size() - 2), "EOF while parsing an object|"},
      {R"({"grid":[],)", "invalid type: sequence, expected struct Grid|"},
      {replaced(R"("load_link":{"senders":[0],"receivers":[1]})",
                R"("load_link":{"senders":[0],"receivers":{}})"),
       "invalid type: map, expected a sequence|"},
      {replaced(R"("objective":34.125})",
                R"("objective":34.125,"x":)" + std::string(130, '[') + std::string(130, ']') + "}"),
       "recursion limit exceeded|"},
  };
  for (const Case& c : cases) {
    std::string got = parse_error(c.text);
    if (!c.error.empty() && c.error.back() == '|') {
      // The bar is cut off and the rest compared as a prefix. A position must still follow, though
      // its value is left open.
      const std::string head = c.error.substr(0, c.error.size() - 1);
      EXPECT_EQ(got.substr(0, head.size()), head) << c.text.substr(0, 80);
      EXPECT_NE(got.find(" at line "), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.error) << c.text.substr(0, 80);
    }
  }
}

TEST(OpfDataDocument, UnknownMembersAndEscapedNames) {
  Doc d;
  // Names match exactly: a capital letter or a trailing space makes a member unknown. An unknown
  // name may repeat, unlike a known one, where a second `grid` is an error.
  d.top_extra = R"(,"version":1,"Grid":2,"grid ":3,"version":[4])";
  d.nodes_extra = R"(,"name":"x")";
  d.generator_link = R"({"senders":[0],"receivers":[2],"features":[[1,2,3]]})";
  std::string text = d.text();
  // A member name written with escapes that unescape to a known one.
  text.replace(text.find(R"("metadata")"), 10, R"("meta\u0064ata")");
  auto r = od::parse_document(text);
  ASSERT_TRUE(std::holds_alternative<od::OpfDataDocument>(r)) << std::get<od::ParseFailure>(r).text;
  const auto& doc = std::get<od::OpfDataDocument>(r);
  std::vector<std::string> keys;
  for (const auto& m : doc.extra) keys.push_back(m.key);
  // Sorted, with one entry for the repeated `version`.
  EXPECT_EQ(keys, (std::vector<std::string>{"Grid", "grid ", "version"}));
  EXPECT_TRUE(doc.extra.find("version")->is_array());  // the last occurrence
  EXPECT_NE(doc.grid.nodes.extra.find("name"), nullptr);
  EXPECT_NE(doc.grid.edges.generator_link.extra.find("features"), nullptr);
  EXPECT_EQ(doc.grid.nodes.bus.size(), 3u);
  EXPECT_EQ(doc.grid.nodes.bus.row(2)[3], 1.05);
  EXPECT_EQ(doc.metadata.objective, 34.125);

  // Empty tables and an empty or hollow context parse; the reader judges them.
  Doc e = empty_doc();
  // Both contexts pass here although the reader refuses their shape: the parser checks types, the
  // reader checks lengths.
  e.context = "[[]]";
  EXPECT_TRUE(std::holds_alternative<od::OpfDataDocument>(od::parse_document(e.text())));
  e.context = "[]";
  EXPECT_TRUE(std::holds_alternative<od::OpfDataDocument>(od::parse_document(e.text())));
  // The largest index is accepted.
  e.generator_link = R"({"senders":[18446744073709551615],"receivers":[0]})";
  // 2^64 - 1 fits the index type. Whether such a node exists is not a question for the parser.
  EXPECT_TRUE(std::holds_alternative<od::OpfDataDocument>(od::parse_document(e.text())));
}

}  // namespace
}  // namespace kelvane
