/*
 * Writes small in-memory networks as PowerWorld auxiliary text and checks the text itself, the
 * notes about what the format could not carry, and the network that comes back when the text is
 * read again. The writing tests pass a network to aux_written and compare rows or notes with
 * literals; two of them then hand the same text to read_back. Notes are picked out by position, so
 * their order is part of what is tested. The last test calls the registered format driver instead,
 * because it needs the error that a refused write returns.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_rows.hpp"
#include "written_notes.hpp"

namespace {

using namespace kelvane;
namespace aux = tx::format::powerworld::aux;
namespace net = tx::network;
using core::json::Value;

// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText aux_written(const net::BalancedNetwork& n) {
  // The lambda lets written_text own the report: it passes the report in, the writer fills it, and
  // text and notes come back together as one value.
  return kelvane::testing::written_text(core::diagnostic::codes::EMIT_POWERWORLD_FAMILY,
                                        [&](auto& report) { return aux::write_aux(n, report); });
}

// Keeps the notes in the order they were reported and copies each message into an owned string, so
// a result can be indexed like messages(out)[4] without depending on the notes.
std::vector<std::string> messages(const kelvane::testing::WrittenText& out) {
  std::vector<std::string> m;
  for (const auto& d : out.notes) m.emplace_back(d.message());
  return m;
}

std::vector<std::string> codes(const kelvane::testing::WrittenText& out) {
  std::vector<std::string> m;
  for (const auto& d : out.notes) m.emplace_back(d.code());
  return m;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from a void
// function. After a failed read the caller gets an empty network, so its own size assertions stop
// the test before any element is indexed.
net::BalancedNetwork read_back(const std::string& text) {
  tx::collect::FindingCollector c;
  auto r = aux::read_aux(text, std::nullopt, c);
  // The ternary keeps error() from being called on a successful result; the whole text is appended
  // so that a parse failure can be located.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n" << text;
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

TEST(PowerWorldAuxWrite, EmptyNetwork) {
  // The line feed in the name must become a space. Left as it is, it would end the header comment
  // early and leave "b" as a stray line before the first table.
  auto n = net::BalancedNetwork::new_named("a\nb", 100.0);
  auto out = aux_written(n);
  // All five tables appear even with no rows. The column lists are the short ones: coordinate and
  // cost columns show up only when some element needs them, as sample() demonstrates.
  EXPECT_EQ(out.text,
            "// PowerWorld auxiliary file \u2014 kelvane export: a b\n// baseMVA 100\n\n"
            "DATA (Bus, [BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, "
            "BusVMax, BusVMin, BusCat])\n{\n}\n\n"
            "DATA (Load, [BusNum, LoadID, LoadMW, LoadMVR, LoadStatus])\n{\n}\n\n"
            "DATA (Shunt, [BusNum, ShuntID, ShuntMW, ShuntMVR, ShuntStatus])\n{\n}\n\n"
            "DATA (Gen, [BusNum, GenID, GenMW, GenMVR, GenMWMax, GenMWMin, GenMVRMax, GenMVRMin, "
            "GenVoltSet, GenMVABase, GenStatus])\n{\n}\n\n"
            "DATA (Branch, [BusNum, BusNum:1, LineCircuit, LineR, LineX, LineC, LineAMVA, "
            "LineBMVA, LineCMVA, LineXFRatio, LinePhase, LineStatus, BranchDeviceType])\n{\n}\n\n");
  EXPECT_TRUE(out.notes.empty());
  // In the header comment a NaN base is printed as NaN and raises no note, unlike a NaN in a table
  // field, which is replaced by 0 and reported.
  n.make_mut().base_mva = std::nan("");
  out = aux_written(n);
  EXPECT_NE(out.text.find("// baseMVA NaN\n"), std::string::npos);
  EXPECT_TRUE(out.notes.empty());
}

// Each element below stands for one writer variant, and the row literals in the next test depend
// on the order in which they are added.
net::BalancedNetwork sample() {
  auto n = net::BalancedNetwork::new_named("sample", 100.0);
  auto& body = n.make_mut();
  auto& buses = body.buses.mut();
  // The one bus with a location, which is enough to add Latitude:1 and Longitude:1 to the whole
  // table; the other buses fill them with empty strings. Location takes x, the longitude, first,
  // while the row states latitude first: 40.25 and then -100.5.
  buses.push_back({.id = 1,
                   .kind = net::BusType::ref,
                   .vm = 1.01,
                   .base_kv = 138,
                   .area = 2,
                   .zone = 3,
                   .name = std::string("One \"x\""),
                   .location = net::Location{-100.5, 40.25, std::nullopt}});
  buses.push_back({.id = 2, .kind = net::BusType::pv, .base_kv = 138, .area = 1, .zone = 1});
  buses.push_back({.id = 3, .kind = net::BusType::isolated, .base_kv = 13.8});
  auto& branches = body.branches.mut();
  // Three parallel branches run from 1 to 2. This one leaves tap at 0 and is written as a Line
  // with ratio 1; the next sets tap 1.0 and is written as a Transformer, also with ratio 1, so
  // only the device type tells the two apart on reading.
  branches.push_back({.from = 1, .to = 2, .r = 0.01, .x = 0.1, .b = 0.02, .rate_a = 100});
  branches.push_back({.from = 1, .to = 2, .x = 0.1, .tap = 1.0});
  // A phase shift with tap left at 0 makes a transformer whose ratio has to be spelled out as 1,
  // which raises the last note of the next test.
  net::Branch c{.from = 1, .to = 2, .x = 0.1, .shift = 30};
  c.extras.insert_or_assign("LineCircuit", Value(std::string("A")));
  branches.push_back(c);
  net::Branch d{.from = 2, .to = 1, .x = 0.1};
  // The format has a single LineC value per branch, so the two terminal susceptances are added:
  // 0.25 + 0.5 = 0.75. The branch runs from 2 to 1 and is numbered "1", because ordinals are
  // counted for each ordered bus pair.
  d.charging = net::BranchCharging{0, 0.25, 0, 0.5};
  branches.push_back(d);
  auto& loads = n.loads_mut();
  loads.push_back({.bus = 2, .p = 10, .q = 5});
  // Neither value has a plain decimal form: infinity is written as 10000000000 and NaN as 0.
  net::Load l{.bus = 2, .p = std::numeric_limits<double>::infinity(), .q = std::nan("")};
  l.extras.insert_or_assign("LoadID", Value(std::string("A1")));
  loads.push_back(l);
  net::Load num{.bus = 3, .p = 1, .in_service = false};
  // A numeric LoadID is not used as an identifier. The load falls back to its ordinal, which
  // counts through the whole load table, so the third load is written as "3" and not as "7".
  num.extras.insert_or_assign("LoadID", Value(7.0));
  loads.push_back(num);
  auto& gens = n.generators_mut();
  gens.push_back({.bus = 2, .pg = 50, .vg = 1.02, .mbase = 100});
  net::Generator g{.bus = 1, .pg = 70, .vg = 1.03, .mbase = 100};
  // Coefficients run from the highest power down: 0.01 quadratic, 20 linear, 100 constant. The row
  // states them the other way round, as fixed cost 100, then 20, 0.01, and 0 for the missing cubic
  // term.
  g.cost = net::GenCost{.model = 2, .ncost = 3, .coeffs = {0.01, 20, 100}};
  gens.push_back(g);
  net::Generator p{.bus = 1};
  // Two points of a piecewise curve, which the cubic columns cannot hold. The row gets zero
  // coefficients and reads back with no cost at all.
  p.cost = net::GenCost{.model = 1, .ncost = 2, .coeffs = {0, 0, 10, 100}};
  gens.push_back(p);
  return n;
}

TEST(PowerWorldAuxWrite, RowsVariantsAndReadBack) {
  auto out = aux_written(sample());
  const std::string& t = out.text;
  auto has = [&](const std::string& s) { return t.find(s) != std::string::npos; };
  // Both quotes in the first name turn into spaces, which gives the double space and the trailing
  // one. Bus 3 keeps the defaults of 0 for area and zone.
  EXPECT_TRUE(
      has("BusCat, Latitude:1, Longitude:1])\n{\n"
          "  1 \"One  x \" 138 1.01 0 2 3 1.1 0.9 \"Slack\" 40.25 -100.5\n"
          "  2 \"\" 138 1 0 1 1 1.1 0.9 \"PV\" \"\" \"\"\n"
          "  3 \"\" 13.8 1 0 0 0 1.1 0.9 \"Disconnected\" \"\" \"\"\n}\n"))
      << t;
  EXPECT_TRUE(
      has("  2 \"1\" 10 5 \"Closed\"\n  2 \"A1\" 10000000000 0 \"Closed\"\n"
          "  3 \"3\" 1 0 \"Open\"\n"));
  EXPECT_TRUE(has("GenStatus, GenCostModel, GenFuelCost, GenFixedCost, GenIOB, GenIOC, GenIOD])"));
  EXPECT_TRUE(has("  1 \"2\" 70 0 0 0 0 0 1.03 100 \"Closed\" \"Cubic\" 1 100 20 0.01 0\n"));
  EXPECT_TRUE(has("  1 \"3\" 0 0 0 0 0 0 1 0 \"Closed\" \"Cubic\" 1 0 0 0 0\n"));
  EXPECT_TRUE(
      has("  1 2 \"1\" 0.01 0.1 0.02 100 0 0 1 0 \"Closed\" \"Line\"\n"
          "  1 2 \"2\" 0 0.1 0 0 0 0 1 0 \"Closed\" \"Transformer\"\n"
          "  1 2 \"A\" 0 0.1 0 0 0 0 1 30 \"Closed\" \"Transformer\"\n"
          "  2 1 \"1\" 0 0.1 0.75 0 0 0 1 0 \"Closed\" \"Line\"\n"));
  // Pins the order as well as the set of codes; the two lookups by index below rely on it.
  EXPECT_EQ(codes(out), (std::vector<std::string>{
                            "EMIT.POWERWORLD.FIELD_DROPPED", "EMIT.POWERWORLD.VALUE_DEFAULTED",
                            "EMIT.POWERWORLD.VALUE_COLLAPSED", "EMIT.POWERWORLD.NOT_A_NUMBER",
                            "EMIT.POWERWORLD.VALUE_SUBSTITUTED",
                            "EMIT.POWERWORLD.VALUE_SUBSTITUTED"}));
  // The count is of names, not of characters: one name held two quotes.
  EXPECT_EQ(messages(out)[4],
            "1 bus name(s) contained a double quote that would corrupt a PowerWorld value; "
            "replaced with spaces");
  // The shifter of tap 0, after the fixed notes.
  EXPECT_EQ(messages(out)[5],
            "1 branch(es): `tap` 0 written as 1: PowerWorld .aux states a phase shifter's ratio, "
            "and a tap of 0 means a ratio of 1 (first: 1-2)");

  // The tables have no column for the network name and read_back passes none, so "sample" has to
  // be recovered from the export line at the top of the text.
  auto back = read_back(t);
  EXPECT_EQ(back->name, "sample");
  const auto& b = *back->buses;
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0].location, (net::Location{-100.5, 40.25, std::nullopt}));
  EXPECT_EQ(b[0].kind, net::BusType::ref);
  EXPECT_EQ(b[2].kind, net::BusType::isolated);
  ASSERT_EQ(back->loads->size(), 3u);
  EXPECT_EQ((*back->loads)[1].extras.at("LoadID").as_string(), "A1");
  // This load was written with the identifier "3", which equals its ordinal, so the reader stores
  // nothing. "A1" above differs from its ordinal and is kept.
  EXPECT_TRUE((*back->loads)[2].extras.empty());
  ASSERT_EQ(back->generators->size(), 3u);
  // A cubic record always reads back with four coefficients, so the three-term curve gains a
  // leading 0.
  EXPECT_EQ((*back->generators)[1].cost->coeffs, (std::vector<double>{0, 0.01, 20, 100}));
  EXPECT_FALSE((*back->generators)[2].cost);
  const auto& br = *back->branches;
  ASSERT_EQ(br.size(), 4u);
  EXPECT_EQ(br[0].tap, 0.0);
  EXPECT_EQ(br[1].tap, 1.0);
  EXPECT_TRUE(br[1].extras.empty());
  EXPECT_EQ(br[2].extras.at("LineCircuit").as_string(), "A");
  EXPECT_EQ(br[2].shift, 30.0);
  EXPECT_EQ(br[3].b, 0.75);
}

// Cleaning identifiers and keeping them unique interact: each of the loads, shunts and branches
// holds one clash between a stated identifier and another element's ordinal, which gives the count
// of 3 below.
TEST(PowerWorldAuxWrite, IdentifiersAreCleanedAndKeptApart) {
  auto n = net::BalancedNetwork::new_named("ids", 100.0);
  auto& body = n.make_mut();
  body.buses.mut() = {net::Bus{.id = 1}, net::Bus{.id = 2}};
  auto& loads = n.loads_mut();
  loads.push_back({.bus = 1, .p = 1});
  net::Load a{.bus = 1, .p = 2};
  a.extras.insert_or_assign("LoadID", Value(std::string("1")));  // the first load's ordinal
  loads.push_back(a);
  net::Load q{.bus = 1, .p = 3};
  q.extras.insert_or_assign("LoadID", Value(std::string("a\"b\nc")));
  loads.push_back(q);
  auto& shunts = n.shunts_mut();
  net::Shunt s1{.bus = 2, .b = 1};
  s1.extras.insert_or_assign("ShuntID", Value(std::string("2")));
  shunts.push_back(s1);
  shunts.push_back({.bus = 2, .b = 2});  // ordinal 2 is taken
  auto& branches = body.branches.mut();
  net::Branch x{.from = 1, .to = 2, .x = 0.1};
  // Takes "2" ahead of the following branch, which has no identifier and would get ordinal 2 on
  // the same bus pair.
  x.extras.insert_or_assign("LineCircuit", Value(std::string("2")));
  x.extras.insert_or_assign("BranchDeviceType", Value(std::string("Series\"Cap")));
  branches.push_back(x);
  branches.push_back({.from = 1, .to = 2, .x = 0.2});
  // Default elements are enough here, as the writer reports only how many switches and
  // compensators it leaves out.
  body.switches.mut().resize(2);
  body.static_var_compensators.mut().resize(1);
  auto out = aux_written(n);
  EXPECT_EQ(messages(out),
            (std::vector<std::string>{
                "2 load, shunt, circuit or device type identifier(s) contained a double quote or "
                "line break that would corrupt a PowerWorld value; replaced with spaces",
                "3 load, shunt or circuit identifier(s) repeated the identifier of another "
                "element at the same bus or bus pair, which the reader would merge; renumbered "
                "with the first free ordinal",
                "2 switch(es) dropped: the PowerWorld .aux writer writes no switch record",
                "1 static var compensator(s) dropped: the PowerWorld .aux writer writes no static "
                "var compensator record"}));
  EXPECT_NE(out.text.find("\"a b c\""), std::string::npos);
  EXPECT_NE(out.text.find("\"Series Cap\""), std::string::npos);
  auto back = read_back(out.text);
  ASSERT_EQ(back->loads->size(), 3u);
  // The rows keep their input order after renumbering. Had two loads been written with the same
  // identifier, the reader would have merged them and the size check above would fail.
  EXPECT_EQ((*back->loads)[1].p, 2.0);
  ASSERT_EQ(back->shunts->size(), 2u);
  ASSERT_EQ(back->branches->size(), 2u);
  EXPECT_EQ((*back->branches)[1].x, 0.2);
}

// One network that triggers 17 notes, most of them once. Counts greater than one in the checked
// text show that equal losses are gathered into a single note.
TEST(PowerWorldAuxWrite, LossReport) {
  auto n = net::BalancedNetwork::new_named("loss", 100.0);
  auto& body = n.make_mut();
  // The emergency upper limit differs from the normal one, written as 1.1 by default, so the
  // emergency band cannot be expressed by BusVMax alone.
  body.buses.mut() = {net::Bus{.id = 1, .evhi = 1.2}};
  auto& gens = n.generators_mut();
  for (int i = 0; i < 2; ++i) {
    net::Generator g{.bus = 1};
    g.cost = net::GenCost{.model = 1, .ncost = 1, .coeffs = {0, 0}};
    gens.push_back(g);
  }
  net::Generator five{.bus = 1};
  // Five coefficients exceed the four of a cubic, so the curve is truncated. A NaN startup cost
  // also counts as a cost that gets dropped, although it compares unequal to everything.
  five.cost =
      net::GenCost{.model = 2, .startup = std::nan(""), .ncost = 5, .coeffs = {1, 2, 3, 4, 5}};
  five.caps.apf = 1.0;
  gens.push_back(five);
  net::Generator none{.bus = 1};
  none.cost = net::GenCost{.model = 2};
  gens.push_back(none);
  auto& branches = body.branches.mut();
  net::Branch b{.from = 1, .to = 1, .x = 0.1, .angmin = -359.9};
  // Unequal ends, 0.05 and 0.04, lose their split when summed into LineC and are reported. The
  // second branch has 0.05 at both ends and is not, hence the count of 1 in m[8].
  b.charging = net::BranchCharging{0, 0.05, 0, 0.04};
  // Rating sets are not gathered into a count: the winter set has a note of its own, with its name
  // and value.
  b.rating_sets = {{"winter", 120}, {"summer", 90}};
  b.current_ratings = net::BranchCurrentRatings{};
  b.solution = net::BranchSolution{};
  // Eight unknown fields, a to h, overrun the note's list: it names the first six and sums up the
  // rest as "2 more".
  for (char k = 'a'; k <= 'h'; ++k)
    b.extras.insert_or_assign(std::string(1, k), Value(std::string("v")));
  branches.push_back(b);
  net::Branch same{.from = 1, .to = 1, .x = 0.1};
  same.charging = net::BranchCharging{0, 0.05, 0, 0.05};
  branches.push_back(same);
  body.storage.mut().resize(1);
  body.hvdc.mut().resize(1);
  net::Load exp{.bus = 1};
  exp.voltage_model = net::LoadExponential{};
  n.loads_mut().push_back(exp);
  net::Load zip{.bus = 1};
  // A load with its whole share at constant power draws the same at any voltage, so it matches a
  // plain load. Only one of the two models in this test is reported.
  zip.voltage_model = net::LoadZip{.p_constant_power = 1};
  n.loads_mut().push_back(zip);
  auto out = aux_written(n);
  const auto m = messages(out);
  // Must be an ASSERT, since the checks below index up to m[16].
  ASSERT_EQ(m.size(), 17u) << ::testing::PrintToString(m);
  // The PQ bus hosting the generators reads back as PV.
  EXPECT_EQ(m[16],
            "1 bus(es): `kind` PQ reads back as PV: a PowerWorld .aux case makes every bus with an "
            "in-service generator a PV bus (first: 1)");
  // Comparing a prefix pins the count and the kind of loss while leaving the rest of the wording
  // free. A message shorter than the prefix simply fails the comparison, because substr from 0
  // cannot throw.
  EXPECT_EQ(m[0].substr(0, 43), "2 piecewise generator cost curve(s) dropped");
  EXPECT_EQ(m[1].substr(0, 38), "1 generator cost curve(s) truncated to");
  EXPECT_EQ(m[2].substr(0, 44), "1 generator startup and shutdown cost(s) dro");
  EXPECT_EQ(m[3].substr(0, 42), "1 generator cost curve(s) read back as fou");
  EXPECT_EQ(m[4].substr(0, 19), "1 dcline(s) dropped");
  EXPECT_EQ(m[5].substr(0, 26), "emergency voltage band(s) ");
  EXPECT_EQ(m[6].substr(0, 25), "1 storage unit(s) dropped");
  EXPECT_EQ(m[7].substr(0, 36), "1 voltage dependent load model(s) dr");
  EXPECT_EQ(m[8].substr(0, 44), "1 branch terminal admittance record(s) colla");
  EXPECT_EQ(m[9].substr(0, 40), "1 branch current rating record(s) droppe");
  EXPECT_EQ(m[10],
            "branch 1 (1 to 1) rating set winter=120 MVA dropped: PowerWorld .aux has no field "
            "for branch rating sets beyond rate_a, rate_b, and rate_c");
  EXPECT_EQ(m[12],
            "1 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, `f` and 2 more that no "
            "PowerWorld .aux record holds; dropped");
  EXPECT_EQ(m[13].substr(0, 33), "1 branch solution value set(s) dr");
  EXPECT_EQ(m[14].substr(0, 30), "branch angle limits (angmin/an");
  EXPECT_EQ(m[15].substr(0, 30), "generator ramp/capability colu");
}

// A bus number the reader refuses is refused before anything is written,
// wherever a written record states it.
// Common values are laid out by a short path of their own; every value must
// take the shared plain form, digit for digit.
TEST(PowerWorldAuxWrite, NumbersTakeThePlainForm) {
  // Chosen for the edges of number formatting: 0.30000000000000004 needs 17 significant digits,
  // 2147483647.5 and 2147483648.25 lie on either side of 2^31, and 9007199254740993 is 2^53 + 1,
  // which a double stores as 9007199254740992. The smallest and largest positive doubles close the
  // range.
  const std::vector<double> values = {0.1,
                                      0.3,
                                      1.005,
                                      -2.5e-7,
                                      1e-6,
                                      0.000001234,
                                      123456.789012,
                                      12345.6789015,
                                      0.30000000000000004,
                                      1.0000001,
                                      4.35,
                                      -0.0,
                                      2147483647.5,
                                      2147483648.25,
                                      1e15 + 0.5,
                                      9007199254740993.0,
                                      1e22,
                                      5e-324,
                                      1.7976931348623157e308,
                                      std::numeric_limits<double>::infinity()};
  for (double v : values) {
    auto n = net::BalancedNetwork::new_named("n", 100.0);
    net::Bus b;
    b.id = 1;
    b.vm = v;
    n.make_mut().buses.mut().push_back(b);
    const std::string text = aux_written(n).text;
    // The value is framed by the start of the bus row and by the angle after it. Without the
    // trailing " 0 " a result with extra digits, such as 0.10 for 0.1, would still match as a
    // prefix.
    const std::string expected =
        "\n  1 \"\" 0 " +
        core::num::plain(v, {.non_finite = core::num::PlainOpts::NonFinite::Sentinel}) + " 0 ";
    EXPECT_NE(text.find(expected), std::string::npos) << v << "\n" << text;
  }
}

TEST(PowerWorldAuxWrite, RefusesBusNumbersAboveU32) {
  // Unlike aux_written, the driver returns a result that can hold an error.
  const auto write = [](const net::BalancedNetwork& n) {
    tx::format::LossReport report;
    const auto* driver = tx::format::format_drivers().of(tx::format::EmitTargetKind::PowerWorld);
    return driver->write(n, tx::format::WriterOptions{}, report);
  };
  auto n = net::BalancedNetwork::new_named("n", 100.0);
  // 4294967295 is 2^32 - 1, the largest number accepted.
  n.make_mut().buses.mut().push_back({.id = 4294967295u});
  EXPECT_TRUE(write(n).ok());
  // Every case edits its own copy of n. The edits must not reach n itself, or the later copies
  // would carry a second oversized number besides the one their message names.
  auto big_bus = n;
  big_bus.make_mut().buses.mut().push_back({.id = 4294967296u});
  auto big_load = n;
  big_load.loads_mut().push_back({.bus = 18446744073709551615u});
  auto big_branch = n;
  // The first end sits exactly on the limit, so the refusal has to come from the second. Cut to 32
  // bits, 4294967297 would turn into 1, a different and plausible bus.
  big_branch.make_mut().branches.mut().push_back({.from = 4294967295u, .to = 4294967297u});
  for (const auto& [net, bus] :
       {std::pair{big_bus, "4294967296"}, std::pair{big_load, "18446744073709551615"},
        std::pair{big_branch, "4294967297"}}) {
    auto r = write(net);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), std::string("PowerWorld .aux emission failed: bus number ") +
                                       bus +
                                       " is above 4294967295, the largest a PowerWorld .aux "
                                       "BusNum holds");
  }
}

}  // namespace

#pragma GCC diagnostic pop
