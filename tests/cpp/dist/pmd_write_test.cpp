/*
 * Builds network tables by hand, writes them as a PMD ENGINEERING document and checks single
 * values by JSON pointer together with the complete list of findings. `write` sets up the writer
 * the way a caller must, with the terminal numbers computed first, and copies the findings once
 * the document is built. The last two tests send the output back through the reader with
 * `read_text` and compare the tables, which ties the unit scaling, winding rotation and kept
 * extras of both sides together. Object keys are lower case in the output while findings name the
 * element as the tables do, so pointers and messages differ in case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/format/pmd/write.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane::dist;
namespace pw = kelvane::dist::format::pmd::write;
namespace pr = kelvane::dist::format::pmd::read;
using Json = kelvane::core::json::Value;
using kelvane::core::json::parse_document;
using kelvane::core::json::to_compact;

// Stands for an open limit in the tables. It has no JSON number and must come out as null.
const double kWriteInf = std::numeric_limits<double>::infinity();

// Holds the written document and a flat copy of the writer's findings, so both can be checked
// after the writer is gone.
struct Written {
  Json doc;
  std::vector<std::string> findings{};  // "<code> <message>"
  // Gives compact text, so a test also sees the number format: `1.0` and `1` are different
  // results. A path that leads nowhere gives `<absent>`, while a member written as null gives
  // `null`.
  std::string at(std::string_view pointer) const {
    const Json* v = kelvane::core::json::resolve_pointer(doc, pointer);
    return v ? to_compact(*v) : "<absent>";
  }
  bool has(std::string_view text) const {
    for (const auto& f : findings)
      if (f.find(text) != std::string::npos) return true;
    return false;
  }
};

// Calls the document builder directly, without the lowering step, so the result is a JSON value
// rather than text. The tables are taken by const reference, which lets a test change them and
// write again.
Written write(const MulticonductorNetworkTables& t) {
  MulticonductorNetwork net(t);
  format::pmd::PmdWriter w;
  // Must come before the write: the builder looks up names that are not numeric in this table, and
  // a name without an entry is emitted as 0.
  w.terminal_numbers = format::pmd::pmd_terminal_numbers(t);
  Written out{pw::write_engineering(w, net)};
  for (const auto& d : w.findings.findings)
    out.findings.push_back(std::string(d.code()) + " " + d.message());
  return out;
}

// A refused text fails the test but yields an empty network, so the size checks that follow stop
// the test before it indexes a table.
MulticonductorNetwork read_text(std::string_view text) {
  collect::Findings f;
  auto r = pr::read_document(text, f);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(*r) : MulticonductorNetwork();
}

TEST(PmdWrite, EmptyNetworkDocumentText) {
  MulticonductorNetworkTables t;
  // Goes through the full lowering, so the final text is checked too: two space indent, sorted
  // keys and a newline at the end.
  auto lowered = emit::lower_for_target(MulticonductorNetwork(t), DistSourceFormat::PmdJson, {});
  ASSERT_TRUE(lowered.ok());
  // `bus` and `voltage_source` are present even when empty, while the other component tables are
  // left out. Conductors 1 to 4 are listed although no bus has a terminal.
  EXPECT_EQ(lowered->payload, R"({
  "bus": {},
  "conductor_ids": [
    1,
    2,
    3,
    4
  ],
  "data_model": "ENGINEERING",
  "files": [],
  "name": "",
  "settings": {
    "base_frequency": 60.0,
    "power_scale_factor": 1000.0,
    "sbase_default": 100000.0,
    "vbases_default": {},
    "voltage_scale_factor": 1000.0
  },
  "voltage_source": {}
}
)");
}

TEST(PmdWrite, TerminalNumbersAndConductorIds) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> want;
  };
  // The whole name must be an integer that fits a signed 64 bit value. A sign and leading zeros
  // are accepted, while a lone sign, a leading space, trailing letters, an empty name and
  // 9223372036854775808, one past the maximum, give no number.
  for (Case c :
       {Case{"1", 1}, Case{"+2", 2}, Case{"-3", -3}, Case{"007", 7}, Case{"N", {}}, Case{"1a", {}},
        Case{" 1", {}}, Case{"+", {}}, Case{"", {}}, Case{"9223372036854775808", {}}})
    EXPECT_EQ(pw::numeric_terminal(c.name), c.want) << c.name;

  format::pmd::PmdWriter w;
  w.terminal_numbers = {{"N", 4}};
  EXPECT_EQ(pw::terminal_numbers(w, std::vector<std::string>{"1", "N", "X", "N"}, "bus b"),
            (std::vector<std::int64_t>{1, 4, 0, 4}));
  // Each use of a name that is not numeric is reported, so the two uses of `N` and the one of `X`
  // give three findings, with `X` in the middle.
  ASSERT_EQ(w.findings.findings.size(), 3u);
  EXPECT_EQ(w.findings.findings[1].message(), "bus b: terminal `X` is not numeric; emitted as 0");

  MulticonductorNetworkTables t;
  // `N` takes 4 next to the terminals 1 to 3. The key is written as `b1`, but the finding keeps
  // the name `B1`.
  t.buses = {bus("B1", {"1", "2", "3", "N"})};
  Written small = write(t);
  EXPECT_EQ(small.at("/bus/b1/terminals"), "[1,2,3,4]");
  EXPECT_EQ(small.at("/conductor_ids"), "[1,2,3,4]");
  EXPECT_EQ(small.findings, std::vector<std::string>{"EMIT.PMD.VALUE_SUBSTITUTED bus B1: terminal "
                                                     "`N` is not numeric; emitted as 4"});
  t.buses = {bus("b", {"1", "70"})};
  Written wide = write(t);
  // Conductor ids are listed up to the highest terminal but at most 64, so a large terminal number
  // cannot blow up the list. Terminal 70 is over that limit and gets a finding.
  EXPECT_EQ(wide.doc.get("conductor_ids")->as_array().size(), 64u);
  EXPECT_EQ(wide.findings, std::vector<std::string>{
                               "EMIT.PMD.VALUE_CLAMPED terminal 70 exceeds the supported maximum "
                               "conductor id of 64; conductor_ids enumerated to 64"});
}

TEST(PmdWrite, ExtrasNumbersAndStatus) {
  Extras e;
  // Text in extras counts as a number only if all of it is one. strtod alone would also take " 5"
  // with its leading space and "nan(1)", and both must be refused here. A boolean is not read as
  // 1.
  for (auto [k, v] : {std::pair<const char*, Json>{"a", Json("1e3")},
                      {"b", Json(" 5")},
                      {"c", Json(true)},
                      {"d", Json("-Infinity")},
                      {"e", Json(".5")},
                      {"f", Json(7)},
                      {"g", Json("nan(1)")},
                      {"h", Json("+2.5E-1")}})
    e.insert_or_assign(k, v);
  EXPECT_EQ(pw::extra_number(e, "a"), 1000.0);
  EXPECT_FALSE(pw::extra_number(e, "b"));
  EXPECT_FALSE(pw::extra_number(e, "c"));
  EXPECT_EQ(pw::extra_number(e, "d"), -kWriteInf);
  EXPECT_EQ(pw::extra_number(e, "e"), 0.5);
  EXPECT_EQ(pw::extra_number(e, "f"), 7.0);
  EXPECT_FALSE(pw::extra_number(e, "g"));
  EXPECT_EQ(pw::extra_number(e, "h"), 0.25);
  EXPECT_FALSE(pw::extra_number(e, "zz"));
  EXPECT_EQ(to_compact(pw::status_value(e)), "\"ENABLED\"");
  // A kept status is written back as it is, even the number 0. Without one the element is
  // `ENABLED`.
  e.insert_or_assign("pmd_status", Json(0));
  EXPECT_EQ(to_compact(pw::status_value(e)), "0");
}

TEST(PmdWrite, BusesBoundsGroundingAndLocation) {
  MulticonductorNetworkTables t;
  // Bus `A` has per phase upper limits, one common lower limit and a kept list, so it shows which
  // of them wins at each position. Two terminals are grounded.
  DistBus a = bus("A", {"1", "2", "3", "4"}, {"4", "3"});
  a.bounds.mut().v_max_phase = Floats{253.0, 253.0, 253.0};
  a.v_min = 207.0;
  a.extras.insert_or_assign("pmd_vm_lb", *parse_document("[1, 2, 3, 4]"));
  // Only `x` is given, as text. It must appear as the number 12.5 for `lon`, and `lat` must stay
  // out instead of being made up.
  a.extras.insert_or_assign("x", Json("12.5"));
  a.bounds.mut().vpn_min = Floats{1.0};
  DistBus b = bus("b2", {"1", "2", "3", "4"});
  b.v_min = 207.0;
  b.location = DistLocation{1.0, 2.0, std::nullopt};
  t.buses = {a, b};
  // Coordinates in a projected space are not longitude and latitude, so the typed location of `b2`
  // must not be written as such.
  t.geo = DistGeoMeta{kelvane::core::geo::ProjectedSpace{}, std::nullopt};
  Written w = write(t);
  // Three limits cover four terminals. The fourth is the neutral, whose open upper limit is null.
  EXPECT_EQ(w.at("/bus/a/vm_ub"), "[0.253,0.253,0.253,null]");
  // The typed 207 V fills the three phases and overrides the kept 1, 2 and 3. The tables hold
  // nothing for the neutral, so the kept 4 is used there; bus `b2` has no kept list and gets 0.0.
  EXPECT_EQ(w.at("/bus/a/vm_lb"), "[0.207,0.207,0.207,4]");
  // One zero for each grounded terminal, here two, and not one for each terminal of the bus.
  EXPECT_EQ(w.at("/bus/a/rg"), "[0.0,0.0]");
  EXPECT_EQ(w.at("/bus/a/lon"), "12.5");
  EXPECT_EQ(w.at("/bus/a/lat"), "<absent>");
  EXPECT_EQ(w.at("/bus/b2/vm_lb"), "[0.207,0.207,0.207,0.0]");
  EXPECT_EQ(w.at("/bus/b2/vm_ub"), "<absent>");
  EXPECT_EQ(w.at("/bus/b2/lon"), "<absent>");
  EXPECT_EQ(w.findings,
            (std::vector<std::string>{
                "EMIT.PMD.FIELD_DROPPED bus A: `vpn_min` volt bounds have no ENGINEERING field; "
                "dropped",
                "EMIT.PMD.FIELD_DROPPED bus b2: non-geographic or undeclared location is not "
                "emitted to PMD lon/lat"}));
}

TEST(PmdWrite, ElementsWhoseKeysFoldTogetherAreReported) {
  MulticonductorNetworkTables t;
  // The two names differ only in case and fold to the same key. The later one wins, and the
  // earlier one is reported as dropped rather than vanishing silently.
  t.buses = {bus("Bus1", {"1"}), bus("bus1", {"1", "2"})};
  t.loads = {load("Load1", "bus1", {"1"}, {1.0}), load("load1", "bus1", {"1"}, {2.0})};
  DistCapacitor c;
  c.name = "C1";
  c.bus = "bus1";
  c.terminal_map = {"1", "2"};
  c.configuration = DistConfiguration::SinglePhase;
  // The capacitor needs a usable rating and voltage, otherwise it would be left out for that
  // reason and there would be no key to clash with.
  c.q_rated = 1000.0;
  c.v_nom = 100.0;
  t.capacitors = {c};
  DistShunt s;
  s.name = "c1";
  s.bus = "bus1";
  t.shunts = {s};
  Written w = write(t);
  EXPECT_EQ(w.at("/bus/bus1/terminals"), "[1,2]");
  // 2 W from the later load, in kW, shows that its whole record replaced the first.
  EXPECT_EQ(w.at("/load/load1/pd_nom"), "[0.002]");
  EXPECT_EQ(w.at("/load/load1/source_id"), "\"load.load1\"");
  // Capacitors and shunts share the `shunt` table, so `C1` and `c1` clash across two kinds of
  // element and the shunt wins. Its unset conductance is written as an empty matrix.
  EXPECT_EQ(w.at("/shunt/c1/gs"), "[]");
  for (auto text : {"EMIT.PMD.RECORD_DROPPED bus Bus1: its key `bus1` is also the key of bus "
                    "bus1, which replaces it; dropped from the output",
                    "EMIT.PMD.RECORD_DROPPED load Load1: its key `load1` is also the key of load "
                    "load1, which replaces it; dropped from the output",
                    "EMIT.PMD.RECORD_DROPPED capacitor C1: its key `c1` is also the key of shunt "
                    "c1, which replaces it; dropped from the output"})
    EXPECT_TRUE(w.has(text)) << text;
}

TEST(PmdWrite, LineCodesLinesAndSwitches) {
  MulticonductorNetworkTables t;
  t.base_frequency = 50.0;
  t.buses = {bus("Src", {"1"}), bus("B2", {"1"})};
  DistLineCode a = linecode("LC_A", 1);
  // This is 1 nanosiemens per hertz at 50 Hz, the inverse of the reader's conversion, so the
  // document must show exactly 1.0 and not the kept 9.0.
  a.b_from = {{50 * 6.283185307179586 * 1e-9}};
  a.extras.insert_or_assign("pmd_b_fr", Json(9.0));  // without pmd_b_to: both computed
  a.source = "geometry";
  DistLineCode in = linecode("l2_z", 1);
  in.i_max = Floats{100.0};
  t.linecodes = {a, in};
  DistLine l1 = line("L1", "Src", "B2", {"1"}, "lc_a");
  l1.extras.insert_or_assign("units", Json("km"));
  l1.extras.insert_or_assign("foo", Json(1));
  // The line names its code as `L2_Z` while the code is `l2_z`, so inlining also depends on a
  // lookup that ignores case.
  DistLine l2 = line("l2", "Src", "B2", {"1"}, "L2_Z");
  l2.extras.insert_or_assign("pmd_inline", Json(true));
  // Differs from the 100 A of the line code, so the output tells which one is used: a rating on
  // the line itself goes before that of the code.
  l2.i_max = Floats{400.0};
  l2.length = std::nan("");
  // The line is marked for inlining but its code does not exist, so there are no matrices to
  // inline and the reference is written with a finding.
  DistLine l3 = line("l3", "Src", "B2", {"1"}, "gone");
  l3.extras.insert_or_assign("pmd_inline", Json(true));
  DistLine l4 = line("l4", "Src", "B2", {"1"}, "lc_a");
  // Only the JSON boolean marks a line for inlining. The string "true" does not, so this line
  // keeps its reference.
  l4.extras.insert_or_assign("pmd_inline", Json("true"));
  t.lines = {l1, l2, l3, l4};
  DistSwitch s;
  s.name = "S";
  // Three terminals on one side and one on the other: the filled matrices must be 3 x 3.
  s.terminal_map_from = {"1", "2", "3"};
  s.terminal_map_to = {"1"};
  DistSwitch kept = s;
  kept.name = "k";
  kept.open = true;
  // Only `rs` is kept, so it goes out as stated, at 1 x 1, while `xs` is filled with zeros at the
  // switch's own size.
  kept.extras.insert_or_assign("pmd_rs", *parse_document("[[0.5]]"));
  t.switches = {s, kept};
  Written w = write(t);
  EXPECT_EQ(w.at("/linecode/lc_a/b_fr"), "[[1.0]]");
  EXPECT_EQ(w.at("/linecode/lc_a/rs"), "[[0.5]]");
  // A line code written into its line is left out of the `linecode` table. The reader will make it
  // again from the inline values.
  EXPECT_EQ(w.at("/linecode/l2_z"), "<absent>");
  EXPECT_EQ(w.at("/line/l1/f_bus"), "\"src\"");
  EXPECT_EQ(w.at("/line/l1/linecode"), "\"lc_a\"");
  EXPECT_EQ(w.at("/line/l1/rs"), "<absent>");
  EXPECT_EQ(w.at("/line/l1/source_id"), "\"line.l1\"");
  EXPECT_EQ(w.at("/line/l2/rs"), "[[0.5]]");
  EXPECT_EQ(w.at("/line/l2/cm_ub"), "[400.0]");
  // NaN stands for an unknown length and has no JSON number, so it goes out as null, which the
  // reader turns back into NaN.
  EXPECT_EQ(w.at("/line/l2/length"), "null");
  EXPECT_EQ(w.at("/line/l2/linecode"), "<absent>");
  EXPECT_EQ(w.at("/line/l3/linecode"), "\"gone\"");
  EXPECT_EQ(w.at("/line/l4/linecode"), "\"lc_a\"");
  // Without kept values the diagonal gets a tiny resistance. The other default matrices are zero.
  EXPECT_EQ(w.at("/switch/s/rs"),
            "[[1.0000000000000001e-7,0.0,0.0],[0.0,1.0000000000000001e-7,0.0],[0.0,0.0,"
            "1.0000000000000001e-7]]");
  EXPECT_EQ(w.at("/switch/s/b_to"), "[[0.0,0.0,0.0],[0.0,0.0,0.0],[0.0,0.0,0.0]]");
  EXPECT_EQ(w.at("/switch/s/state"), "\"CLOSED\"");
  // A switch is named as a line in its `source_id`, unlike loads and transformers, which use their
  // own kind.
  EXPECT_EQ(w.at("/switch/s/source_id"), "\"line.s\"");
  EXPECT_EQ(w.at("/switch/k/rs"), "[[0.5]]");
  EXPECT_EQ(w.at("/switch/k/xs"), "[[0.0,0.0,0.0],[0.0,0.0,0.0],[0.0,0.0,0.0]]");
  EXPECT_EQ(w.at("/switch/k/state"), "\"OPEN\"");
  // The list is complete, so what it lacks counts as well: `units` on `L1` is left out without a
  // finding, while the unknown `foo` is reported.
  EXPECT_EQ(w.findings,
            (std::vector<std::string>{
                "EMIT.PMD.FIELD_DROPPED linecode LC_A: matrix provenance `source` has no "
                "ENGINEERING field; dropped",
                "EMIT.PMD.FIELD_DROPPED line L1: `foo` has no ENGINEERING field; dropped from "
                "the output",
                "EMIT.PMD.VALUE_SUBSTITUTED line l3: linecode `gone` is missing; emitted the "
                "reference instead of inline impedance"}));
}

TEST(PmdWrite, LoadsAndGenerators) {
  struct Case {
    Floats v_nom;
    // Read as JSON text, so `7.2` and `"7.2"` are a number and a string, and a null pointer means
    // the load has no such extra.
    const char* kv;  // JSON, or null for none
    const char* want;
  };
  // One voltage gives a scalar and several a list. A kept `kv` decides the form only while it
  // agrees with the typed voltage: 7.2 replaces three equal entries, but 7.3 loses to them. The
  // agreement has a tolerance: 240.0000001 V against 0.24 counts as equal, 240.001 V does not and
  // is written as 0.240001. A kept value that is not a plain number, such as "abc", goes out as it
  // is.
  for (const Case& c :
       {Case{{7200.0}, nullptr, "7.2"}, Case{{7200.0, 7210.0}, nullptr, "[7.2,7.21]"},
        Case{{}, nullptr, "<absent>"}, Case{{7200, 7200, 7200}, "7.2", "7.2"},
        Case{{7200, 7200, 7200}, "\"7.2\"", "7.2"},
        Case{{7200, 7200, 7200}, "[7.2,7.2,7.2]", "[7.2,7.2,7.2]"},
        Case{{7200, 7200, 7200}, "7.3", "[7.2,7.2,7.2]"}, Case{{240.0000001}, "0.24", "0.24"},
        Case{{240.001}, "0.24", "0.240001"}, Case{{}, "\"abc\"", "\"abc\""},
        Case{{230.0, 230.0}, "[0.23, \"x\"]", "[0.23,\"x\"]"}}) {
    MulticonductorNetworkTables t;
    DistLoad l = load("L", "b", {"1"}, {1000.0, 2000.0});
    l.voltage_model = ConstantPowerModel{c.v_nom};
    if (c.kv) l.extras.insert_or_assign("kv", *parse_document(c.kv));
    t.loads = {l};
    EXPECT_EQ(write(t).at("/load/l/vm_nom"), c.want) << (c.kv ? c.kv : "-");
  }

  MulticonductorNetworkTables t;
  // Terminal 4 is grounded here, which makes the load on 1 and 4 a connection to neutral.
  t.buses = {bus("b1", {"1", "4"}, {"4"})};
  DistLoad one = load("one", "B1", {"1", "4"}, {1000.0, 2000.0});
  one.configuration = DistConfiguration::SinglePhase;
  DistLoad nobus = one;
  // The same load on a bus that is not in the tables. Nothing tells that terminal 4 is a neutral,
  // so it is written as DELTA instead of WYE.
  nobus.name = "nobus";
  nobus.bus = "elsewhere";
  // PMD's EXPONENTIAL holds one exponent of P and one of Q; exponents that
  // differ by phase have no place.
  DistLoad exp = load("exp", "b1", {"1"}, {});
  exp.voltage_model = ExponentialModel{{}, {1.0}, {2.0}};
  DistLoad mixed = load("mixed", "b1", {"1", "2"}, {});
  mixed.voltage_model = ExponentialModel{{}, {1.0, 0.8}, {2.0, 2.0}};
  DistLoad zip = load("zip", "b1", {"1"}, {});
  zip.voltage_model = ZipModel{{}, {0.5}, {0.5}, {0.0}, {0.5}, {0.5}, {0.0}};
  // `kv`, `pf` and the `pmd_` member are passed over without a finding. The kept `zipv` is
  // reported, because the typed shares supply that field instead.
  zip.extras.insert_or_assign("kv", Json(1));
  zip.extras.insert_or_assign("pf", Json(1));
  zip.extras.insert_or_assign("pmd_x", Json(1));
  zip.extras.insert_or_assign("zipv", Json(1));
  t.loads = {one, nobus, exp, mixed, zip};
  DistGenerator g;
  g.name = "G";
  g.bus = "b1";
  g.configuration = DistConfiguration::SinglePhase;
  // The infinite limit must be written as null, while limits that are not set, such as `p_min`,
  // leave their field out.
  g.q_max = Floats{kWriteInf};
  g.cost = Floats{1.0};
  g.s_max = Floats{1.0};
  g.i_max = Floats{1.0};
  t.generators = {g};
  Written w = write(t);
  EXPECT_EQ(w.at("/load/one/configuration"), "\"WYE\"");
  EXPECT_EQ(w.at("/load/one/pd_nom"), "[1.0,2.0]");
  EXPECT_EQ(w.at("/load/nobus/configuration"), "\"DELTA\"");
  EXPECT_EQ(w.at("/load/exp/model"), "\"EXPONENTIAL\"");
  EXPECT_EQ(w.at("/load/exp/pd_exp"), "1.0");
  EXPECT_EQ(w.at("/load/exp/qd_exp"), "2.0");
  EXPECT_EQ(w.at("/load/exp/pd_nom"), "[]");
  // The exponents of P are 1.0 and 0.8, so no single `pd_exp` fits both phases. The load is
  // written as constant power with a finding and without exponent fields.
  EXPECT_EQ(w.at("/load/mixed/model"), "\"POWER\"");
  EXPECT_EQ(w.at("/load/mixed/pd_exp"), "<absent>");
  EXPECT_EQ(w.at("/load/zip/model"), "\"ZIPV\"");
  // The shares as PMD's zipv, with no cutoff stated.
  EXPECT_EQ(w.at("/load/zip/zipv"), "[0.5,0.5,0.0,0.5,0.5,0.0,0.0]");
  // The generator has no terminals at all and its single phase configuration is still written, as
  // WYE.
  EXPECT_EQ(w.at("/generator/g/configuration"), "\"WYE\"");
  EXPECT_EQ(w.at("/generator/g/qg_ub"), "[null]");
  EXPECT_EQ(w.at("/generator/g/pg_lb"), "<absent>");
  EXPECT_EQ(w.at("/generator/g/control_mode"), "\"FREQUENCYDROOP\"");
  // Findings come in the order loads, then generators, and for `G` one for each of the three typed
  // fields that the document cannot hold.
  EXPECT_EQ(w.findings,
            (std::vector<std::string>{
                "EMIT.PMD.VALUE_SUBSTITUTED load mixed: exponential load model has no "
                "ENGINEERING field; emitted POWER",
                "EMIT.PMD.FIELD_DROPPED load zip: `zipv` has no ENGINEERING field; dropped from "
                "the output",
                "EMIT.PMD.FIELD_DROPPED generator G: generation cost has no ENGINEERING field; "
                "dropped",
                "EMIT.PMD.FIELD_DROPPED generator G: `s_max` has no ENGINEERING generator mapping "
                "yet; dropped",
                "EMIT.PMD.FIELD_DROPPED generator G: `i_max` has no ENGINEERING generator mapping "
                "yet; dropped"}));
}

TEST(PmdWrite, PhotovoltaicsAsSolar) {
  // A photovoltaic resource is PMD's solar at its available power, shared by
  // its phases; a power factor profile and other kinds of resource have no
  // place.
  MulticonductorNetworkTables t;
  DistIbr pv;
  pv.name = "PV1";
  pv.bus = "B1";
  pv.terminal_map = {"1", "2", "3", "4"};
  pv.topology = IbrTopology::FourLeg;
  pv.s_max = {100000.0, 100000.0, 100000.0};
  pv.p_avail = 240000.0;
  pv.p_min = Floats{0.0, 0.0, 0.0};
  pv.p_max = Floats{90000.0, 90000.0, 90000.0};
  pv.q_max = Floats{50000.0, 50000.0, 50000.0};
  pv.control_profile = "pf";
  pv.extras.insert_or_assign("kv", Json(0.4));
  // Copied from the photovoltaic resource, then stripped of its profile and extras, so the kind of
  // prime mover is the one thing left to report.
  DistIbr battery = pv;
  battery.name = "b";
  battery.prime_mover = IbrPrimeMover::Battery;
  battery.control_profile.reset();
  battery.extras = {};
  t.ibrs = {pv, battery};
  Written w = write(t);
  // The total of 240000 W is shared by three phases, giving 80 kW each. The neutral in fourth
  // place gets no share.
  EXPECT_EQ(w.at("/solar/pv1/pg"), "[80.0,80.0,80.0]");
  // The power factor profile cannot be carried over, so reactive power is written as zero, which
  // is what its finding states.
  EXPECT_EQ(w.at("/solar/pv1/qg"), "[0.0,0.0,0.0]");
  EXPECT_EQ(w.at("/solar/pv1/pg_ub"), "[90.0,90.0,90.0]");
  EXPECT_EQ(w.at("/solar/pv1/qg_ub"), "[50.0,50.0,50.0]");
  EXPECT_EQ(w.at("/solar/pv1/qg_lb"), "<absent>");
  // The three ratings of 100000 are summed into one limit of 300, the reverse of the reader's
  // split.
  EXPECT_EQ(w.at("/solar/pv1/sm_ub"), "300.0");
  EXPECT_EQ(w.at("/solar/pv1/connections"), "[1,2,3,4]");
  EXPECT_EQ(w.at("/solar/pv1/source_id"), "\"pvsystem.pv1\"");
  EXPECT_EQ(w.at("/solar/b"), "<absent>");
  EXPECT_EQ(w.findings,
            (std::vector<std::string>{
                "EMIT.PMD.FIELD_DROPPED ibr PV1: `control_profile` (pf) has no ENGINEERING field; "
                "written at unity power factor",
                "EMIT.PMD.FIELD_DROPPED ibr PV1: `kv` has no ENGINEERING field; dropped from the "
                "output",
                "EMIT.PMD.RECORD_DROPPED ibr b: inverter-based resource (BATTERY) is not converted "
                "to ENGINEERING; dropped from the output"}));
}

TEST(PmdWrite, CapacitorBanks) {
  // Wraps the susceptance helper so that a case needs four arguments. The result carries either a
  // matrix or the reason why there is none.
  auto bank = [](DistConfiguration conf, std::vector<std::string> terms, double q, double v) {
    DistCapacitor c;
    c.configuration = conf;
    c.terminal_map = std::move(terms);
    c.q_rated = q;
    c.v_nom = v;
    return pw::capacitor_susceptance(c);
  };
  auto wye = bank(DistConfiguration::Wye, {"1", "2", "3", "4"}, 300000, 12470);
  ASSERT_TRUE(wye.reason.empty());
  // The bank's 300000 var are split over three phases, and the line voltage is divided by the
  // square root of 3: 100000 / 7199.6^2 is about 0.00193 S for each branch to neutral.
  const double b = 100000 / std::pow(12470 / 1.7320508075688772, 2);
  EXPECT_DOUBLE_EQ(wye.matrix[0][0], b);
  // All three branches end at the neutral, so its diagonal holds their sum. Each phase is coupled
  // to the neutral by minus one branch and not to the other phases.
  EXPECT_DOUBLE_EQ(wye.matrix[3][3], 3 * b);
  EXPECT_DOUBLE_EQ(wye.matrix[0][3], -b);
  EXPECT_EQ(wye.matrix[0][1], 0.0);
  auto delta = bank(DistConfiguration::Delta, {"1", "2", "3"}, 300000, 12470);
  // Delta branches see the full line voltage, so one branch is a third of the wye value. Each
  // terminal belongs to two branches, hence twice `bd` on the diagonal.
  const double bd = 100000 / (12470.0 * 12470.0);
  EXPECT_DOUBLE_EQ(delta.matrix[0][0], 2 * bd);
  EXPECT_DOUBLE_EQ(delta.matrix[0][2], -bd);
  // A bank with two terminals is one branch between them, so both configurations must give the
  // same matrix.
  EXPECT_EQ(bank(DistConfiguration::SinglePhase, {"1", "2"}, 1, 1).matrix,
            bank(DistConfiguration::Delta, {"1", "2"}, 1, 1).matrix);
  struct Case {
    DistConfiguration conf;
    std::size_t n;
    double q, v;
    const char* reason;
  };
  // An empty reason means that a matrix was built. The case with 100000 terminals shows why the
  // limit has to be checked before the matrix is sized: it would hold 10^10 cells.
  for (const Case& c :
       {Case{DistConfiguration::SinglePhase, 3, 1, 1, "single phase bank maps 3 terminals"},
        Case{DistConfiguration::Wye, 1, 1, 1, "wye bank maps no phase terminal"},
        Case{DistConfiguration::Delta, 1, 1, 1, "delta bank maps 1 terminals"},
        Case{DistConfiguration::Wye, 2, 1, 0,
             "nameplate q_rated or v_nom is missing or nonpositive"},
        Case{DistConfiguration::Wye, 2, kWriteInf, 1,
             "nameplate q_rated or v_nom is missing or nonpositive"},
        Case{DistConfiguration::Wye, 2, -1, 1, ""},
        Case{DistConfiguration::Delta, 100000, 1, 1,
             "bank maps 100000 terminals, more than the supported maximum of 64"}})
    EXPECT_EQ(bank(c.conf, std::vector<std::string>(c.n, "1"), c.q, c.v).reason, c.reason);
}

TEST(PmdWrite, VoltageSourcesAndSettings) {
  MulticonductorNetworkTables t;
  VoltageSource s;
  s.name = "Src";
  s.bus = "HV";
  s.terminal_map = {"1", "2", "3"};
  // 66395.28 V is 115 kV divided by the square root of 3, so the magnitudes and `basekv` describe
  // the same voltage.
  s.v_magnitude = {66395.28, 66395.28, 66395.28};
  s.v_angle = {0.0, -2.0943951023931953, 2.0943951023931953};
  s.extras.insert_or_assign("basekv", Json(115));
  s.extras.insert_or_assign("basemva", Json(10));
  // Has neither magnitudes nor base values, so no impedance can be derived for it and it must come
  // out as an ideal source.
  VoltageSource ideal;
  ideal.name = "ideal";
  ideal.bus = "lv";
  ideal.terminal_map = {"1"};
  ideal.extras.insert_or_assign("foo", Json(1));
  t.sources = {s, ideal};
  Written w = write(t);
  const Json& rs = *kelvane::core::json::resolve_pointer(w.doc, "/voltage_source/src/rs");
  const Json& xs = *kelvane::core::json::resolve_pointer(w.doc, "/voltage_source/src/xs");
  // The source states no short circuit data, so defaults are used and the full phase matrix is
  // written. Self minus mutual gives the positive sequence part: 1.66786 - 0.06409 = 1.60377 for
  // `rs` and 6.07275 + 0.34232 = 6.41507 for `xs`, a ratio of 4.
  EXPECT_NEAR(rs.as_array()[0].as_array()[0].as_f64(), 1.66786, 1e-5);
  EXPECT_NEAR(rs.as_array()[0].as_array()[1].as_f64(), 0.06409, 1e-5);
  EXPECT_NEAR(xs.as_array()[1].as_array()[1].as_f64(), 6.07275, 1e-5);
  EXPECT_NEAR(xs.as_array()[2].as_array()[1].as_f64(), -0.34232, 1e-5);
  EXPECT_EQ(w.at("/voltage_source/src/va"), "[0.0,-119.99999999999999,119.99999999999999]");
  EXPECT_EQ(w.at("/voltage_source/src/source_id"), "\"vsource.src\"");
  EXPECT_EQ(w.at("/voltage_source/ideal/rs"), "[[0.0]]");
  // Taken from `basemva`, 10 MVA written as 10000 kVA, in place of the 100000 that an empty
  // network gets.
  EXPECT_EQ(w.at("/settings/sbase_default"), "10000.0");
  // Base voltages are listed by the lower case bus name and hold the phase value, 115 / sqrt(3),
  // or about 66.395 kV.
  EXPECT_NEAR(w.doc.get("settings")->get("vbases_default")->get("hv")->as_f64(),
              115 / std::sqrt(3.0), 1e-12);
  EXPECT_EQ(w.findings,
            (std::vector<std::string>{
                "EMIT.PMD.VALUE_DEFAULTED voltage source ideal: no short circuit data; emitted an "
                "ideal source (zero rs/xs)",
                "EMIT.PMD.FIELD_DROPPED voltage source ideal: `foo` has no ENGINEERING field; "
                "dropped from the output"}));
  // Without basekv the base voltage comes from the magnitudes.
  t.sources[0].extras.erase("basekv");
  // Leaves only the source on `hv`, so the base voltage checked next can come from no other
  // record.
  t.sources.resize(1);
  Written derived = write(t);
  EXPECT_NEAR(derived.doc.get("settings")->get("vbases_default")->get("hv")->as_f64(), 66.39528,
              1e-9);
  // Kept settings replace the computed ones as a whole. Even the frequency and scale factors,
  // which are otherwise written, do not appear beside the kept member.
  t.extras.insert_or_assign("pmd_settings", *parse_document(R"({"sbase_default": 1})"));
  EXPECT_EQ(write(t).at("/settings"), R"({"sbase_default":1})");
}

TEST(PmdWrite, TransformersRotateLagWindingsAndFillDefaults) {
  MulticonductorNetworkTables t;
  DistTransformer x;
  x.name = "T1";
  // Delta on the first winding and wye on the second is the pair for which the lag convention asks
  // for a rotation.
  DistWinding p{"HV", {"1", "2", "3"}, WindingConnection::Delta, 11000.0, 500000.0, 0.5, 1.025};
  DistWinding s{"LV", {"1", "2", "3", "4"}, WindingConnection::Wye, 400.0, 500000.0, 0.5, 1.0};
  x.windings = {p, s};
  x.xsc_pct = {2.0};
  x.phases = 3;
  // Given as text and in percent. It must still be read as a number and divided by 100, giving
  // 0.002.
  x.extras.insert_or_assign("%noloadloss", Json("0.2"));
  x.extras.insert_or_assign("%loadloss", Json(1));
  // `kvas` is the one extra here that is reported. `%loadloss` and the `pmd_` member are left out
  // without a finding.
  x.extras.insert_or_assign("kvas", *parse_document("[1, 2]"));
  x.extras.insert_or_assign("pmd_x", Json(3));
  t.transformers = {x};
  Written w = write(t);
  EXPECT_EQ(w.at("/transformer/t1/bus"), R"(["hv","lv"])");
  // The wye winding's phases 1, 2, 3 are rotated left to 2, 3, 1 and the neutral stays last. The
  // polarity of -1 goes with that order, and one without the other would describe a different
  // phase shift.
  EXPECT_EQ(w.at("/transformer/t1/connections"), "[[1,2,3],[2,3,1,4]]");
  EXPECT_EQ(w.at("/transformer/t1/polarity"), "[1,-1]");
  EXPECT_EQ(w.at("/transformer/t1/configuration"), R"(["DELTA","WYE"])");
  EXPECT_EQ(w.at("/transformer/t1/rw"), "[0.005,0.005]");
  EXPECT_EQ(w.at("/transformer/t1/xsc"), "[0.02]");
  EXPECT_EQ(w.at("/transformer/t1/sm_nom"), "[500.0,500.0]");
  // Without an emergency rating the limit is 1.5 times the nominal 500.
  EXPECT_EQ(w.at("/transformer/t1/sm_ub"), "750.0");
  // The tables hold one tap per winding, which is repeated for each of the three phases.
  EXPECT_EQ(w.at("/transformer/t1/tm_set"), "[[1.025,1.025,1.025],[1.0,1.0,1.0]]");
  EXPECT_EQ(w.at("/transformer/t1/tm_fix"), "[[true,true,true],[true,true,true]]");
  EXPECT_EQ(w.at("/transformer/t1/tm_step/1"), "[0.03125,0.03125,0.03125]");
  EXPECT_EQ(w.at("/transformer/t1/noloadloss"), "0.002");
  EXPECT_EQ(w.at("/transformer/t1/cmag"), "0.0");
  EXPECT_EQ(w.at("/transformer/t1/source_id"), "\"transformer.t1\"");
  EXPECT_EQ(w.findings, std::vector<std::string>{"EMIT.PMD.FIELD_DROPPED transformer T1: `kvas` "
                                                 "has no ENGINEERING field; dropped from the "
                                                 "output"});
  // A kept polarity replaces the default, and with [1, 1] the connections are no longer rotated.
  // The two must change together.
  t.transformers[0].extras.insert_or_assign("pmd_polarity", *parse_document("[1, 1]"));
  t.transformers[0].extras.insert_or_assign("emerghkva", Json(600));
  Written kept = write(t);
  EXPECT_EQ(kept.at("/transformer/t1/connections"), "[[1,2,3],[1,2,3,4]]");
  EXPECT_EQ(kept.at("/transformer/t1/polarity"), "[1,1]");
  EXPECT_EQ(kept.at("/transformer/t1/sm_ub"), "600.0");

  // Checks the default alone. In the first case the third winding starts on terminal 2, where the
  // second one ends, and gets -1. With a delta first winding the second gets -1 instead, and the
  // third, now with a single terminal, stays at 1.
  std::vector<DistWinding> three(3);
  three[1].terminal_map = {"1", "2"};
  three[2].terminal_map = {"2", "3"};
  EXPECT_EQ(pw::default_polarity(three), (std::vector<std::int64_t>{1, 1, -1}));
  three[0].conn = WindingConnection::Delta;
  three[2].terminal_map = {"3"};
  EXPECT_EQ(pw::default_polarity(three), (std::vector<std::int64_t>{1, -1, 1}));
}

// A network in the lag convention written and read again keeps its terminal
// order: the writer's left rotation and the reader's reorder undo each other.
TEST(PmdRoundTrip, LagWindingsComeBackInTheirOrder) {
  MulticonductorNetworkTables t;
  t.buses = {bus("hv", {"1", "2", "3"}), bus("lv", {"1", "2", "3", "4"}, {"4"})};
  DistTransformer x;
  x.name = "t";
  // The third winding has two terminals. It gets polarity -1 as well, but its terminals are not
  // rotated and go out as [3, 1].
  x.windings = {{"hv", {"1", "2", "3"}, WindingConnection::Delta, 11000.0, 5e5, 1.0, 1.0},
                {"lv", {"1", "2", "3", "4"}, WindingConnection::Wye, 400.0, 5e5, 1.0, 1.0},
                {"lv", {"3", "1"}, WindingConnection::Wye, 400.0, 5e5, 1.0, 1.0}};
  x.xsc_pct = {4.0, 4.0, 4.0};
  x.phases = 3;
  DistTransformer y = x;
  y.name = "u";
  // With a wye first winding the second one is neither reversed nor rotated. The third starts on
  // 4, where the second ends, so it alone gets -1.
  y.windings[0].conn = WindingConnection::Wye;
  y.windings[0].terminal_map = {"1", "2", "3", "4"};
  y.windings[2].terminal_map = {"4", "2"};
  t.transformers = {x, y};
  Written w = write(t);
  EXPECT_EQ(w.at("/transformer/t/connections"), "[[1,2,3],[2,3,1,4],[3,1]]");
  EXPECT_EQ(w.at("/transformer/t/polarity"), "[1,-1,-1]");
  EXPECT_EQ(w.at("/transformer/u/polarity"), "[1,1,-1]");
  MulticonductorNetwork back = read_text(kelvane::core::json::to_compact(w.doc));
  // Both transformers are indexed below, so a lost one must stop the test here.
  ASSERT_EQ(back.tables().transformers.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& got = back.tables().transformers[i];
    const auto& want = t.transformers[i];
    EXPECT_EQ(got.windings, want.windings) << want.name;
    // The reader must recognize the written polarity as the default. If it were kept in extras,
    // the network would differ from the one written.
    EXPECT_EQ(got.extras.find("pmd_polarity"), nullptr) << want.name;
  }
}

// A document read, written and read again keeps its tables and extras.
TEST(PmdRoundTrip, DocumentComesBackThroughTheNetwork) {
  // The document leaves out most optional members and includes cases the tables cannot fully hold:
  // per phase taps, a lead polarity, a grounding resistance and an inline line impedance.
  // Transformer `neg` has the lag polarity with its phases in plain order. Most numbers are floats
  // because kept extras and the text checks tell 1.0 from 1.
  const char* doc = R"({
    "data_model": "ENGINEERING", "name": "ft", "settings": {"base_frequency": 50.0},
    "bus": {"sb": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0], "xg": [0.0],
                   "vm_lb": [0.9, 0.9, 0.9, 0.0], "vm_ub": [1.1, 1.2, 1.1, null]},
            "b2": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.2], "xg": [0.0],
                   "lon": 5.0, "lat": 6.0, "status": "DISABLED"}},
    "linecode": {"lc": {"rs": [[0.1, 0.0], [0.0, 0.1]], "xs": [[0.2, 0.1], [0.1, 0.2]],
                        "g_fr": [[0.0, 0.0], [0.0, 0.0]], "g_to": [[0.0, 0.0], [0.0, 0.0]],
                        "b_fr": [[3.5, 0.0], [0.0, 3.5]], "b_to": [[3.5, 0.0], [0.0, 3.5]],
                        "cm_ub": [400.0, 400.0]}},
    "line": {"l1": {"f_bus": "sb", "t_bus": "b2", "f_connections": [1, 2],
                    "t_connections": [1, 2], "linecode": "lc", "length": 120.0},
             "l2": {"f_bus": "sb", "t_bus": "b2", "f_connections": [3], "t_connections": [3],
                    "rs": [[0.4]], "xs": [[0.3]], "b_fr": [[0.0]], "b_to": [[0.0]], "length": 10.0, "sm_ub": [null]}},
    "switch": {"s": {"f_bus": "sb", "t_bus": "b2", "f_connections": [1], "t_connections": [1],
                     "state": "OPEN", "rs": [[0.001]], "xs": [[0.0]]}},
    "load": {"ld": {"bus": "b2", "connections": [1, 4], "configuration": "WYE",
                    "pd_nom": [2.5], "qd_nom": [0.5], "vm_nom": 0.23, "model": "IMPEDANCE"}},
    "generator": {"g": {"bus": "b2", "connections": [1, 2, 3, 4], "configuration": "WYE",
                        "pg": [1.0, 1.0, 1.0], "qg": [0.0, 0.0, 0.0], "pg_ub": [2.0, 2.0, null],
                        "control_mode": "FREQUENCYDROOP"}},
    "shunt": {"c": {"bus": "b2", "connections": [1, 2, 3], "gs": [[0.0]], "bs": [[0.01]],
                    "configuration": "WYE", "model": "CAPACITOR", "dispatchable": "NO"}},
    "voltage_source": {"v": {"bus": "sb", "connections": [1, 2, 3, 4],
                             "vm": [0.23, 0.23, 0.23, 0.0], "va": [0.0, -120.0, 120.0, 0.0],
                             "rs": [[0.1]], "xs": [[0.2]], "configuration": "WYE"}},
    "transformer": {
      "lead": {"bus": ["sb", "b2"], "connections": [[1, 2, 3], [1, 2, 3, 4]],
               "configuration": ["DELTA", "WYE"], "polarity": [1, 1], "vm_nom": [11.0, 0.4],
               "sm_nom": [500.0, 500.0], "rw": [0.01, 0.01], "xsc": [0.04],
               "tm_set": [[1.0, 1.0, 1.0], [1.025, 1.0, 1.0]], "noloadloss": 0.002,
               "cmag": 0.01, "sm_ub": 600.0},
      "lag": {"bus": ["sb", "b2"], "connections": [[1, 2, 3], [2, 3, 1, 4]],
              "configuration": ["DELTA", "WYE"], "polarity": [1, -1], "vm_nom": [11.0, 0.4],
              "sm_nom": [500.0, 500.0], "rw": [0.01, 0.01], "xsc": [0.04]},
      "neg": {"bus": ["sb", "b2"], "connections": [[1, 2, 3], [1, 2, 3, 4]],
              "configuration": ["DELTA", "WYE"], "polarity": [1, -1], "vm_nom": [11.0, 0.4],
              "sm_nom": [500.0, 500.0], "rw": [0.01, 0.01], "xsc": [0.04]}}})";
  MulticonductorNetwork first = read_text(doc);
  Written once = write(first.tables());
  // The lag-connected secondary comes back in the lead order it was stated in.
  EXPECT_EQ(once.at("/transformer/lag/connections"), "[[1,2,3],[2,3,1,4]]");
  EXPECT_EQ(once.at("/transformer/lag/polarity"), "[1,-1]");
  EXPECT_EQ(once.at("/transformer/lead/connections"), "[[1,2,3],[1,2,3,4]]");
  EXPECT_EQ(once.at("/transformer/lead/polarity"), "[1,1]");
  // The lag polarity was stated with unrotated connections, so this must not come back as 2, 3, 1,
  // 4.
  EXPECT_EQ(once.at("/transformer/neg/connections"), "[[1,2,3],[1,2,3,4]]");
  EXPECT_EQ(once.at("/transformer/lead/tm_set"), "[[1.0,1.0,1.0],[1.025,1.0,1.0]]");
  EXPECT_EQ(once.at("/transformer/lead/noloadloss"), "0.002");
  EXPECT_EQ(once.at("/transformer/lead/sm_ub"), "600.0");
  EXPECT_EQ(once.at("/linecode/lc/b_fr"), "[[3.5,0.0],[0.0,3.5]]");
  // The impedance went through a line code made by the reader and has to be back on the line
  // itself.
  EXPECT_EQ(once.at("/line/l2/rs"), "[[0.4]]");
  // A member the line tables do not type, holding a null, must survive the trip unchanged.
  EXPECT_EQ(once.at("/line/l2/sm_ub"), "[null]");
  EXPECT_EQ(once.at("/bus/sb/vm_ub"), "[1.1,1.2,1.1,null]");
  EXPECT_EQ(once.at("/bus/b2/rg"), "[0.2]");
  EXPECT_EQ(once.at("/bus/b2/status"), "\"DISABLED\"");
  EXPECT_EQ(once.at("/load/ld/vm_nom"), "0.23");
  EXPECT_EQ(once.at("/load/ld/configuration"), "\"WYE\"");
  EXPECT_EQ(once.at("/switch/s/rs"), "[[0.001]]");

  // Reads the indented text here, where the test before uses the compact one, so both forms are
  // shown to be readable.
  MulticonductorNetwork second = read_text(kelvane::core::json::to_pretty(once.doc));
  auto a = first.tables(), b = second.tables();
  EXPECT_EQ(a.buses, b.buses);
  EXPECT_EQ(a.linecodes, b.linecodes);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.switches, b.switches);
  EXPECT_EQ(a.loads, b.loads);
  EXPECT_EQ(a.generators, b.generators);
  EXPECT_EQ(a.shunts, b.shunts);
  EXPECT_EQ(a.sources, b.sources);
  // Members the writer synthesizes (default taps, no-load values, the
  // emergency rating) come back as extras of their own; everything the first
  // read kept comes back unchanged.
  ASSERT_EQ(a.transformers.size(), b.transformers.size());
  for (std::size_t i = 0; i < a.transformers.size(); ++i) {
    const auto& x = a.transformers[i];
    const auto& y = b.transformers[i];
    EXPECT_EQ(x.windings, y.windings) << x.name;
    EXPECT_EQ(x.xsc_pct, y.xsc_pct);
    EXPECT_EQ(x.phases, y.phases);
    // Checks one direction only: what the first read kept must be in the second, while the second
    // may hold more.
    for (const auto& m : x.extras) {
      ASSERT_TRUE(y.extras.find(m.key)) << x.name << " " << m.key;
      EXPECT_TRUE(json_equal(m.value, *y.extras.find(m.key))) << x.name << " " << m.key;
    }
  }
  // Records are in key order `lag`, `lead`, `neg`, so index 1 is `lead`. The document never stated
  // `tm_fix`; the writer filled it in and the second read kept it.
  EXPECT_EQ(to_compact(*b.transformers[1].extras.find("pmd_tm_fix")),
            "[[true,true,true],[true,true,true]]");
  // The kept settings hold the frequency alone, and the writer must not add its defaults to them,
  // or the second read would find more than one member.
  EXPECT_EQ(a.extras.find("pmd_settings")->as_object().size(), 1u);
  EXPECT_TRUE(json_equal(*a.extras.find("pmd_settings"), *b.extras.find("pmd_settings")));
}

}  // namespace
