/*
 * Checks the JSON that the BMOPF writer produces from a multiconductor network, for schema
 * versions 0.1.0 and 0.2.0. Most cases take the tables of the four-wire feeder fixture, edit them,
 * build a network and pass it to write(), which lowers it, parses the payload and keeps the
 * findings. Assertions then look up values by key path and compare finding messages word for word,
 * so a change in wording or in emission order shows up here. Some cases send the text on through
 * read_back() to compare the tables that the reader rebuilds. The last ones bypass the dispatch
 * and require the streamed text to equal the rendered document tree byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/format/bmopf/writer.hpp"
#include "dist/format/read.hpp"
#include "fixtures.hpp"

namespace {

using namespace kelvane;
using namespace kelvane::dist::model;
using namespace dist_fixtures;
namespace bm = kelvane::dist::format::bmopf;
namespace bw = kelvane::dist::format::bmopf::write;
namespace de = kelvane::dist::emit;
namespace codes = core::diagnostic::codes;
using core::json::Value;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The raw text is kept beside the parsed document because table order, indentation and the final
// line feed cannot be checked on the parsed form.
struct Written {
  Value doc;
  std::string text;
  std::vector<core::diagnostic::Diagnostic> findings;
  // Messages come out in the order in which they were emitted, so comparing the result with a
  // whole vector checks wording, count and order at once.
  std::vector<std::string> of(const core::diagnostic::DiagnosticInfo& e) const {
    std::vector<std::string> out;
    for (const auto& f : findings)
      if (f.is(e)) out.push_back(f.message());
    return out;
  }
  // Walks the keys from the document root. The reference points into `doc`, so it must not be used
  // after this object is gone; a call on a temporary works only within the same full expression.
  const Value& at(std::initializer_list<std::string_view> path) const {
    const Value* v = &doc;
    for (auto k : path) {
      v = v->get(k);
      if (!v) {
        // A missing key is a non-fatal failure, so the function still has to return a reference.
        // The static null outlives the call, which a local value would not.
        static const Value null;
        ADD_FAILURE() << "missing " << k;
        return null;
      }
    }
    return *v;
  }
  // Same walk as at(), but a missing key is an answer here and not a failure, which lets tests
  // assert that something is absent.
  bool has(std::initializer_list<std::string_view> path) const {
    const Value* v = &doc;
    for (auto k : path)
      if (!(v = v->get(k))) return false;
    return true;
  }
};

// Version 1 selects schema 0.2.0 and version 0 selects 0.1.0. Parsing every payload means that
// malformed JSON fails whichever test produced it.
Written write(const MulticonductorNetwork& net, std::uint8_t version = 1) {
  de::DistWriteOptions o;
  o.bmopf_version = version;
  auto r = de::lower_for_target(net, DistSourceFormat::BmopfJson, o);
  EXPECT_TRUE(r.ok());
  Written w;
  w.text = r->payload;
  w.findings = r->diagnostics;
  auto parsed = core::json::parse_document(w.text);
  EXPECT_TRUE(parsed.ok());
  // When parsing fails, `doc` stays a default value and the raw text is still there to look at.
  if (parsed.ok()) w.doc = std::move(*parsed);
  return w;
}

struct ReadBack {
  MulticonductorNetwork net;
  std::vector<core::diagnostic::Diagnostic> findings;
};
// Runs the BMOPF reader on written text. A failed read is recorded as a failure and gives an empty
// network, so the caller's later size assertions stop it before it indexes into the tables.
ReadBack read_back(const std::string& text) {
  dist::collect::Findings f;
  auto r = bm::read_document(text, f);
  EXPECT_TRUE(r.ok());
  return {r.ok() ? std::move(*r) : MulticonductorNetwork(), std::move(f.findings)};
}

// Anything that is not an array gives an empty vector, so comparing with a non-empty expected list
// also catches a field written as a scalar.
std::vector<double> floats(const Value& v) {
  std::vector<double> out;
  if (v.is_array())
    for (const auto& e : v.as_array()) out.push_back(e.number_f64());
  return out;
}

// Builds a transformer with one winding per entry of `ends`. `conns` is indexed in parallel and
// must be at least as long.
DistTransformer transformer(std::string name, std::uint64_t phases,
                            std::vector<std::pair<std::string, TerminalMap>> ends,
                            std::vector<WindingConnection> conns) {
  DistTransformer t;
  t.name = std::move(name);
  t.phases = phases;
  // One short-circuit value covers the single pair of a two-winding unit. Tests with three
  // windings replace it with one entry per pair.
  t.xsc_pct = {2.0};
  for (std::size_t i = 0; i < ends.size(); ++i) {
    DistWinding w;
    w.bus = ends[i].first;
    w.terminal_map = ends[i].second;
    w.conn = conns[i];
    // The first winding is the high side. With a rating of 50 its base impedance is 7.2 * 7.2 / 50
    // = 1.0368, so 0.5 percent resistance is 0.005184 and 2 percent reactance is 0.020736.
    w.v_ref = i == 0 ? 7.2 : 0.24;
    w.s_rating = 50;
    w.r_pct = 0.5;
    t.windings.push_back(std::move(w));
  }
  return t;
}

// ---------------------------------------------------------------------------
// Frame.

TEST(BmopfWrite, FrameOfBothVersions) {
  // The tables are a separate copy, so each test can edit them freely and build a network from the
  // result; later edits to `t` need a new network.
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.buses[1].v_min = 0.95;
  t.extras.insert_or_assign(
      "bmopf_meta", *core::json::parse_document(R"({"title":"t","$schema":"x","owner":"y"})"));
  auto v2 = write(MulticonductorNetwork(t));
  // The bus table has to come before the metadata in the text. The parsed document is not used for
  // this, since the check is about position.
  EXPECT_LT(v2.text.find("\"bus\""), v2.text.find("\"meta\""));
  EXPECT_EQ(v2.text.back(), '\n');
  EXPECT_NE(v2.text.find("\n  \"bus\": {"), std::string::npos);
  EXPECT_EQ(v2.at({"meta", "schema_version"}).as_string(), "0.2.0");
  EXPECT_EQ(v2.at({"meta", "title"}).as_string(), "t");
  // The `$schema` given in the metadata is "x", so finding the version path here shows that the
  // writer puts its own schema reference in place of the stated one.
  EXPECT_NE(v2.at({"meta", "$schema"}).as_string().find("/0.2.0/"), std::string::npos);
  EXPECT_EQ(v2.at({"meta", "case_study_generator", "tool"}).as_string(), "kelvane");
  EXPECT_EQ(v2.at({"meta", "provenance", "kelvane_bmopf", "producer_version"}).as_string(),
            "0.11.5");
  EXPECT_EQ(v2.of(codes::EMIT_BMOPF_FIELD_DROPPED),
            std::vector<std::string>{"meta `owner` has no slot in the BMOPF schema; dropped"});
  // Derived conventions: 4 is a neutral, so the scalar limit repeats three times.
  EXPECT_EQ(v2.at({"terminal_conventions", "neutral"}).as_array().size(), 1u);
  EXPECT_EQ(floats(v2.at({"bus", "b2", "v_min"})), (std::vector<double>{0.95, 0.95, 0.95}));

  // The same tables under the older schema: its version appears in the `$schema` string alone,
  // with neither a `schema_version` member nor provenance.
  auto v1 = write(MulticonductorNetwork(t), 0);
  EXPECT_FALSE(v1.has({"meta", "schema_version"}));
  EXPECT_FALSE(v1.has({"meta", "provenance"}));
  EXPECT_NE(v1.at({"meta", "$schema"}).as_string().find("/0.1.0/"), std::string::npos);
}

TEST(BmopfWrite, ProvenanceIsFoundAgainAndNotRepeated) {
  auto first = write(four_wire_feeder());
  // Write, read and write again. If the second pass did not recognise the entry left by the first,
  // the provenance object would hold two entries and not one.
  auto again = write(read_back(first.text).net);
  const auto& prov = again.at({"meta", "provenance"}).as_object();
  EXPECT_EQ(prov.size(), 1u);
  EXPECT_TRUE(prov.find("kelvane_bmopf"));

  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.extras.insert_or_assign(
      "bmopf_meta", *core::json::parse_document(R"({"provenance":{"kelvane_bmopf":{"x":1}}})"));
  // An entry that already uses the writer's key but has other content is kept, and the writer's
  // own goes under the next free name with a numeric suffix.
  EXPECT_TRUE(write(MulticonductorNetwork(t)).has({"meta", "provenance", "kelvane_bmopf_1"}));
  t.extras.insert_or_assign("bmopf_meta",
                            *core::json::parse_document(R"({"provenance":"by hand"})"));
  auto s = write(MulticonductorNetwork(t));
  // Provenance that is not an object has no room for an entry, so the text is passed through
  // unchanged.
  EXPECT_EQ(s.at({"meta", "provenance"}).as_string(), "by hand");
}

// ---------------------------------------------------------------------------
// Encoders and topology tables.

TEST(BmopfWrite, NonFiniteValuesAreDefaultedOrDropped) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.base_frequency = kNaN;
  t.buses[1].v_max = kNaN;
  // The only terminal is a neutral, so a scalar limit has no phase to repeat over and comes out as
  // an empty list.
  t.buses.push_back(bus("n_only", {"n"}));
  t.buses.back().v_min = 0.9;
  t.buses[0].location = DistLocation{kNaN, 2.0, std::nullopt};
  // Infinity in a current limit means an unbounded phase. Writing 0 would turn that into a limit
  // of nothing, so the whole field is dropped, including the finite 400.
  t.lines[0].i_max = Floats{400, kInf};
  t.linecodes.push_back(DistLineCode{});
  t.linecodes.back().name = "empty";
  // The reactance stays empty while the resistance is 3 by 3. The writer fills the missing matrix
  // with zeros of the same size, which is why key `X_series_3_3` exists below.
  t.linecodes.back().r_series = square(3, 1.0);
  // Matrix indices are zero-based in the tables and one-based in the keys, so this entry is
  // written as `R_series_1_2`.
  t.linecodes[0].r_series[0][1] = kInf;
  // JSON text cannot spell NaN, so this metadata is built as an object instead of being parsed
  // from a string as in the other tests.
  core::json::Object meta;
  meta.insert_or_assign("version", Value(kNaN));
  t.extras.insert_or_assign("bmopf_meta", Value(std::move(meta)));
  auto w = write(MulticonductorNetwork(t));
  EXPECT_EQ(w.at({"meta", "frequency"}).number_f64(), 0.0);
  // The scalar NaN becomes 0 and is then repeated for the three phases, yet it is reported once
  // and not three times.
  EXPECT_EQ(floats(w.at({"bus", "b2", "v_max"})), (std::vector<double>{0, 0, 0}));
  EXPECT_TRUE(w.at({"bus", "n_only", "v_min"}).as_array().empty());
  EXPECT_FALSE(w.has({"line", "l1", "i_max"}));
  EXPECT_EQ(w.at({"linecode", "empty", "X_series_3_3"}).number_f64(), 0.0);
  EXPECT_EQ(w.at({"linecode", "lc4", "R_series_1_2"}).number_f64(), 0.0);
  EXPECT_EQ(
      w.of(codes::EMIT_BMOPF_VALUE_DEFAULTED),
      (std::vector<std::string>{
          "meta frequency: nonfinite value emitted as 0", "v_max: nonfinite value emitted as 0",
          "lc4 R_series: nonfinite value emitted as 0",
          "linecode empty: R_series and X_series sizes disagree; the empty one emitted as zeros",
          "meta.version: nonfinite value emitted as 0"}));
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_BUS_LOCATION_DROPPED).size(), 1u);
  EXPECT_EQ(
      w.of(codes::EMIT_BMOPF_FIELD_DROPPED),
      std::vector<std::string>{"line l1 i_max: nonfinite entries (an unbounded phase) have no "
                               "BMOPF spelling; field dropped"});
  // The parse in write() would not tell a quoted "NaN" from other strings, so the text itself is
  // searched.
  EXPECT_EQ(w.text.find("NaN"), std::string::npos);
}

TEST(BmopfWrite, ZeroMatrixIsCappedAt64) {
  // Calls the matrix helper directly, since a network with a 65-conductor element would be needed
  // to reach the cap from outside. An empty matrix of dimension 65 gives 64 * 64 = 4096 zero
  // entries and one finding.
  bm::BmopfWriteContext c;
  bw::JsonObject o;
  bw::write_matrix_or_zero(c, o, "G", {}, 65, "sh");
  EXPECT_EQ(o.size(), 64u * 64u);
  ASSERT_EQ(c.findings.findings.size(), 1u);
  EXPECT_EQ(c.findings.findings[0].message(),
            "sh: G dimension 65 exceeds the supported maximum of 64; zero matrix clamped");
}

TEST(BmopfWrite, RepeatedNamesKeepTheLaterAndAreReported) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.buses.push_back(t.buses[1]);
  // The limit is set on the second copy of b2 alone, so the later record is the one this value
  // comes from. The pair gives a single finding.
  t.buses.back().v_min = 0.9;
  auto w = write(MulticonductorNetwork(t));
  EXPECT_EQ(floats(w.at({"bus", "b2", "v_min"})).size(), 3u);
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_RECORD_DROPPED).size(), 1u);
}

// References are written as the keys they name, case aside, and only when
// they differ: references in table order (found next to the one named
// before) and out of it (looked up among all the keys).
TEST(BmopfWrite, ReferencesAreSpelledAsTheirKeys) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.linecodes.push_back(linecode("LC1", 1));
  // Forty spur buses in a chain: line ln5 runs from n4 to n5, so successive references follow the
  // order of the bus table. The first line starts at b2 to join the chain to the feeder.
  for (int i = 0; i < 40; ++i) {
    const std::string k = std::to_string(i);
    t.buses.push_back(bus("n" + k, {"1", "4"}));
    t.lines.push_back(line("ln" + k, i ? "n" + std::to_string(i - 1) : "b2", "n" + k, {"1", "4"},
                           "LC1"));
  }
  t.buses.push_back(bus("Tail", {"1", "4"}));
  // Both the bus and the linecode are named in a different case from their records, and the output
  // must use the spelling of the records.
  t.lines.push_back(line("lt", "n39", "tail", {"1", "4"}, "lc1"));
  // Out of table order: the first spur bus, the last, a middle one.
  for (const char* at : {"n0", "TAIL", "n20", "N7"})
    t.loads.push_back(load(std::string("d_") + at, at, {"1", "4"}, {100}));
  const auto w = write(MulticonductorNetwork(t));
  EXPECT_EQ(w.at({"line", "lt", "bus_to"}).as_string(), "Tail");
  EXPECT_EQ(w.at({"line", "lt", "linecode"}).as_string(), "LC1");
  EXPECT_EQ(w.at({"line", "ln5", "bus_from"}).as_string(), "n4");
  // Only the reference is respelled: the load keeps its own name `d_TAIL` as key while its bus
  // becomes `Tail`.
  EXPECT_EQ(w.at({"load", "d_TAIL", "bus"}).as_string(), "Tail");
  EXPECT_EQ(w.at({"load", "d_N7", "bus"}).as_string(), "n7");
  EXPECT_EQ(w.at({"load", "d_n20", "bus"}).as_string(), "n20");
  // Nothing is respelled when every reference is a key.
  const auto plain = write(four_wire_feeder());
  EXPECT_EQ(plain.at({"load", "ld", "bus"}).as_string(), "b2");
}

// ---------------------------------------------------------------------------
// Injections and sources.

TEST(BmopfWrite, GeneratorBoundsAndCost) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  DistGenerator g;
  g.name = "g1";
  g.bus = "b2";
  g.terminal_map = {"1", "2", "3", "4"};
  // No bounds are given for g1, so its dispatch is fixed: the nominal power serves as the lower
  // bound, and `p_nom` itself is not written.
  g.p_nom = {0.3, 0.3, 0.3};
  // One cost entry stands for all phases and is repeated to three.
  g.cost = Floats{2.5};
  DistGenerator h = g;
  h.name = "g2";
  h.p_min = Floats{0, 0, 0};
  // One unbounded phase drops the whole upper bound, as with line limits, while the finite lower
  // bound stays.
  h.p_max = Floats{1, kInf, 1};
  // Two entries for three phases can be neither repeated nor matched to phases, so they are
  // written as they are and reported.
  h.cost = Floats{1, 2};
  t.generators = {g, h};
  auto w = write(MulticonductorNetwork(t));
  EXPECT_EQ(floats(w.at({"generator", "g1", "p_min"})), (std::vector<double>{0.3, 0.3, 0.3}));
  EXPECT_EQ(floats(w.at({"generator", "g1", "energy_cost_rate"})),
            (std::vector<double>{2.5, 2.5, 2.5}));
  EXPECT_FALSE(w.has({"generator", "g1", "p_nom"}));
  EXPECT_FALSE(w.has({"generator", "g2", "p_max"}));
  EXPECT_EQ(floats(w.at({"generator", "g2", "p_min"})), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_VALUE_SUBSTITUTED),
            std::vector<std::string>{
                "generator g2: cost states 2 entries for 3 phases; emitted as stated"});
  // The older schema uses the key `cost` for the same value, still repeated per phase.
  EXPECT_EQ(write(MulticonductorNetwork(t), 0).at({"generator", "g1", "cost"}).as_array().size(),
            3u);
}

TEST(BmopfWrite, SinglePhaseSourcesMergeByAngleClass) {
  // Makes one single-phase source per angle, on terminals 1, 2 and 3 in turn, each with its own
  // return terminal. `returns` must be as long as `angles`, and there are names for at most three.
  auto make = [](std::vector<double> angles, std::vector<std::string> returns) {
    MulticonductorNetworkTables t;
    t.buses = {bus("SRC", {"1", "2", "3", "4", "n"})};
    const char* names[] = {"source", "vs_b", "vs_c"};
    for (std::size_t i = 0; i < angles.size(); ++i) {
      VoltageSource s;
      s.name = names[i];
      // The second source spells the bus in another case, so merging has to match bus names
      // without regard to case.
      s.bus = i == 1 ? "src" : "SRC";
      s.terminal_map = {std::to_string(i + 1), returns[i]};
      s.v_magnitude = {1.0, 0.0};
      s.v_angle = {angles[i], 0.0};
      t.sources.push_back(s);
    }
    return t;
  };
  const double r = 2 * std::numbers::pi / 3;
  // Angles of 0, -120 and +120 degrees with a common return form one three-phase source. The phase
  // terminals come first and the shared return last, so the magnitudes are 1, 1, 1, 0.
  auto merged = bw::merge_phase_sources(make({0, -r, r}, {"4", "4", "4"}));
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].source.name, "source");
  EXPECT_EQ(merged[0].source.bus, "SRC");
  EXPECT_EQ(merged[0].source.terminal_map, (TerminalMap{"1", "2", "3", "4"}));
  EXPECT_EQ(merged[0].source.v_magnitude, (Floats{1, 1, 1, 0}));
  // The first source gives the merged one its name and bus, and the two absorbed into it are
  // listed as members.
  EXPECT_EQ(merged[0].merged_members.size(), 2u);
  // One differing return keeps all three apart, even though the first two would fit together.
  EXPECT_EQ(bw::merge_phase_sources(make({0, -r, r}, {"4", "4", "n"})).size(), 3u);
  // A quarter turn is not a multiple of 120 degrees, so the two stay separate.
  EXPECT_EQ(bw::merge_phase_sources(make({0, std::numbers::pi / 2}, {"4", "4"})).size(), 2u);
  // Equal angles merge as well: the class of angles matters, not that they differ.
  EXPECT_EQ(bw::merge_phase_sources(make({0, 0}, {"4", "4"})).size(), 1u);
}

TEST(BmopfWrite, ResourcesAndProfilesFollowTheSchemaVersion) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  DistControlProfile p;
  p.name = "vv";
  p.volt_var = VoltVarControl{};
  p.volt_var->breakpoints = {0.9, 1.1};
  p.volt_var->q_limits = {0.4, -0.4};
  // Profile extras must be objects to be written, so this string is expected to be dropped with a
  // finding.
  p.extras.insert_or_assign("note", Value("x"));
  t.control_profiles = {p};
  DistIbr r;
  r.name = "pv";
  r.bus = "b2";
  r.terminal_map = {"1", "2", "3", "4"};
  r.s_max = {10, 10, 10};
  r.control_profile = "vv";
  // Cost has no field of its own on the resource and travels as an extra. Version 0.2.0 writes it
  // as `energy_cost_rate`; 0.1.0 keeps the name `cost`.
  r.extras.insert_or_assign("cost", Value(3.0));
  t.ibrs = {r};
  auto v2 = write(MulticonductorNetwork(t));
  EXPECT_EQ(v2.at({"ibr", "pv", "energy_cost_rate"}).number_f64(), 3.0);
  EXPECT_FALSE(v2.has({"ibr", "pv", "cost"}));
  EXPECT_EQ(floats(v2.at({"control_profile", "vv", "volt_var", "q_limits"})),
            (std::vector<double>{0.4, -0.4}));
  EXPECT_EQ(v2.of(codes::EMIT_BMOPF_FIELD_DROPPED),
            std::vector<std::string>{
                "control_profile vv: extra `note` is not an object; dropped from the output"});
  auto v1 = write(MulticonductorNetwork(t), 0);
  // The older schema has no table for these resources, so they move under the document's `extras`
  // with the same class and name keys.
  EXPECT_FALSE(v1.has({"ibr"}));
  EXPECT_EQ(v1.at({"extras", "ibr", "pv", "cost"}).number_f64(), 3.0);
  EXPECT_TRUE(v1.has({"extras", "control_profile", "vv"}));
  // Wherever the version put them, the reader must restore both records to the ordinary tables.
  for (const auto* w : {&v1, &v2}) {
    auto back = read_back(w->text).net.tables();
    ASSERT_EQ(back.ibrs.size(), 1u);
    EXPECT_EQ(back.ibrs[0].s_max, r.s_max);
    ASSERT_EQ(back.control_profiles.size(), 1u);
    EXPECT_EQ(back.control_profiles[0].volt_var->q_limits, p.volt_var->q_limits);
  }
}

TEST(BmopfWrite, UntypedObjectsAndSourceCostsByVersion) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  // Untyped values are held as text, and "[1.5]" must come out as a JSON array of one number and
  // not as a string. The stray value has no key, so it cannot become an object member.
  t.untyped = {UntypedObject{"dc_bus", "d1", {{"v_nom", "[1.5]"}, {std::nullopt, "stray"}}},
               UntypedObject{"regcontrol", "rc", {{"winding", "2"}}},
               UntypedObject{"dc_load", "empty", {}}};
  t.sources[0].extras.insert_or_assign("cost", Value(4.0));
  auto v2 = write(MulticonductorNetwork(t));
  EXPECT_EQ(floats(v2.at({"dc_bus", "d1", "v_nom"})), std::vector<double>{1.5});
  EXPECT_EQ(v2.at({"voltage_source", "vs", "energy_cost_rate"}).number_f64(), 4.0);
  EXPECT_EQ(v2.of(codes::EMIT_BMOPF_REGCONTROL_DROPPED),
            std::vector<std::string>{
                "regcontrol rc: class is not represented in BMOPF; dropped from the output"});
  EXPECT_EQ(v2.of(codes::EMIT_BMOPF_RECORD_DROPPED),
            std::vector<std::string>{"dc_load empty: the untyped BMOPF object carries no field "
                                     "this writer can place; dropped from the output"});
  EXPECT_EQ(v2.of(codes::EMIT_BMOPF_FIELD_DROPPED).size(), 1u);
  auto v1 = write(MulticonductorNetwork(t), 0);
  EXPECT_TRUE(v1.has({"extras", "dc_bus", "d1"}));
  // Under the older schema the source itself must not carry the cost; it goes to `extras` under
  // the same path.
  EXPECT_FALSE(v1.has({"voltage_source", "vs", "cost"}));
  EXPECT_EQ(v1.at({"extras", "voltage_source", "vs", "cost"}).number_f64(), 4.0);
}

// ---------------------------------------------------------------------------
// Transformers.

TEST(BmopfWrite, TransformerSubtypesAndImpedances) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.buses.push_back(bus("lv", {"1", "2", "3", "4"}));
  auto sp = transformer("sp", 1, {{"src", {"1", "4"}}, {"lv", {"1", "4"}}},
                        {WindingConnection::Delta, WindingConnection::Wye});
  // The tap is on the from side, so it becomes the ratio 1.05 without changing the impedances
  // below, unlike the to-side tap further down.
  sp.windings[0].tap = 1.05;
  auto wd = transformer("wd", 3, {{"src", {"1", "2", "3"}}, {"lv", {"1", "2", "3"}}},
                        {WindingConnection::Wye, WindingConnection::Delta});
  auto dd = transformer("dd", 3, {{"src", {"1", "2", "3"}}, {"lv", {"1", "2", "3"}}},
                        {WindingConnection::Delta, WindingConnection::Delta});
  auto yy = transformer("T1", 3, {{"src", {"1", "2", "3", "4"}}, {"lv", {"1", "2", "3", "4"}}},
                        {WindingConnection::Wye, WindingConnection::Wye});
  // The three-phase wye-wye unit is split into T1_1, T1_2 and T1_3. The neutral resistance belongs
  // to the shared neutral and is given to the first of them alone, while the no-load conductance
  // is divided: 0.3 / 3 = 0.1 each.
  yy.windings[0].r_neutral = 0.1;
  yy.extras.insert_or_assign("g_no_load", Value(0.3));
  // With a fourth terminal on each delta winding the split into phase pairs does not apply, and
  // the unit is dropped.
  auto dd4 = transformer("dd4", 3, {{"src", {"1", "2", "3", "4"}}, {"lv", {"1", "2", "3", "4"}}},
                         {WindingConnection::Delta, WindingConnection::Delta});
  auto clash = sp;
  // Takes the name that the first unit split from T1 will get. It stands before T1 in the list, so
  // the split unit is the later record and wins.
  clash.name = "T1_1";
  clash.windings[0].conn = WindingConnection::Wye;
  // A to-side tap moves to the from side, and the series impedance OpenDSS
  // refers to the tapped windings scales by its square.
  auto to = sp;
  to.name = "to";
  to.windings[0].conn = WindingConnection::Wye;
  to.windings[0].tap = 1.02;
  to.windings[1].tap = 0.97;
  // A wye unit between two phases reads back as one across the pair.
  auto pp = transformer("pp", 1, {{"src", {"1", "2"}}, {"lv", {"2", "3"}}},
                        {WindingConnection::Wye, WindingConnection::Wye});
  // One whose bus grounds one of the pair is not (its bus named in another
  // case, as OpenDSS allows).
  t.buses.push_back(bus("LvG", {"1", "2", "3"}, {"3"}));
  auto pg = transformer("pg", 1, {{"src", {"1", "4"}}, {"lvg", {"2", "3"}}},
                        {WindingConnection::Wye, WindingConnection::Wye});
  t.transformers = {sp, wd, dd, dd4, clash, yy, to, pp, pg};
  auto w = write(MulticonductorNetwork(t));
  const double base = 7.2 * 7.2 / 50;
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "sp", "r_series_from"}).number_f64(),
                   0.005 * base);
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "sp", "r_series_to"}).number_f64(),
                   0.005 * 0.24 * 0.24 / 50);
  // All the leakage reactance of a two-winding unit is placed on the from side, whereas the
  // resistance is kept per winding on its own voltage base.
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "sp", "x_series_from"}).number_f64(),
                   0.02 * base);
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "sp", "tap_ratio"}).number_f64(), 1.05);
  // The ratio is 1.02 / 0.97, about 1.0515. The factor 0.97 * 0.97 = 0.9409 then takes the
  // reactance from 0.020736 to about 0.01951, and the to-side resistance scales by the same
  // factor.
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "to", "tap_ratio"}).number_f64(),
                   1.02 / 0.97);
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "to", "x_series_from"}).number_f64(),
                   0.02 * 7.2 * 7.2 / 50 * 0.97 * 0.97);
  EXPECT_DOUBLE_EQ(w.at({"transformer", "single_phase", "to", "r_series_to"}).number_f64(),
                   0.005 * 0.24 * 0.24 / 50 * 0.97 * 0.97);
  EXPECT_TRUE(w.has({"transformer", "wye_delta", "wd", "r_series"}));
  // A delta-delta bank: a unit across each phase pair, on the line voltage.
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_VALUE_SUBSTITUTED),
            std::vector<std::string>{"transformer dd: three phase delta-delta written as 3 "
                                     "single_phase units across the phase pairs"});
  // The units sit across pairs 1-2, 2-3 and 3-1, so the third starts at terminal 3 and returns to
  // terminal 1. Each keeps the line voltage of 7.2 and takes a third of the rating.
  const auto& d3 = w.at({"transformer", "single_phase", "dd_3"});
  EXPECT_EQ(d3.get("terminal_map_from")->as_array()[0].as_string(), "3");
  EXPECT_EQ(d3.get("terminal_map_to")->as_array()[1].as_string(), "1");
  EXPECT_DOUBLE_EQ(d3.get("v_nom_from")->number_f64(), 7.2);
  EXPECT_DOUBLE_EQ(d3.get("s_rating")->number_f64(), 50.0 / 3);
  EXPECT_EQ(
      w.of(codes::EMIT_BMOPF_TRANSFORMER_UNSUPPORTED),
      std::vector<std::string>{"transformer dd4: 3 phase with 2 windings ([Delta, Delta]); not "
                               "representable in the BMOPF transformer subtypes, dropped from "
                               "the output"});
  const auto lossy = w.of(codes::EMIT_BMOPF_TRANSFORMER_CONNECTION_LOSSY);
  ASSERT_EQ(lossy.size(), 2u);
  EXPECT_EQ(lossy[1],
            "transformer pp: single phase wye winding between two phases emitted as single_phase; "
            "the connection is not encoded in the subtype, and a winding across the pair reads "
            "back as OpenDSS's delta");
  // The later wye-wye unit replaces the single-phase T1_1, with a finding.
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_RECORD_DROPPED).size(), 1u);
  const auto& u1 = w.at({"transformer", "single_phase", "T1_1"});
  EXPECT_EQ(u1.get("terminal_map_to")->as_array()[0].as_string(), "1");
  EXPECT_EQ(u1.get("terminal_map_from")->as_array()[1].as_string(), "4");
  // A wye unit sees the phase voltage, so 7.2 becomes about 4.157. This differs from the
  // delta-delta units, which keep 7.2.
  EXPECT_DOUBLE_EQ(u1.get("v_nom_from")->number_f64(), 7.2 / std::sqrt(3.0));
  EXPECT_DOUBLE_EQ(u1.get("s_rating")->number_f64(), 50.0 / 3);
  EXPECT_DOUBLE_EQ(u1.get("g_no_load")->number_f64(), 0.1);
  EXPECT_TRUE(u1.get("r_neutral_from"));
  EXPECT_FALSE(w.at({"transformer", "single_phase", "T1_2"}).get("r_neutral_from"));

  // Schema 0.1.0 moves the tap to the document extras.
  auto v1 = write(MulticonductorNetwork(t), 0);
  EXPECT_FALSE(v1.has({"transformer", "single_phase", "sp", "tap"}));
  EXPECT_DOUBLE_EQ(v1.at({"extras", "transformer", "single_phase", "sp", "tap"}).number_f64(),
                   1.05);
}

TEST(BmopfWrite, OpenDeltaLegsMergeAndOnlyMergedLegsAreSkipped) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  // Makes one regulator leg across a phase pair. The subtype extra is what marks it as part of an
  // open-delta bank and not as a plain single-phase transformer.
  auto leg = [](std::string name, std::string from, std::string to, TerminalMap map) {
    auto x = transformer(std::move(name), 1, {{from, map}, {to, map}},
                         {WindingConnection::Wye, WindingConnection::Wye});
    x.extras.insert_or_assign("bmopf_subtype", Value("open_delta_regulator"));
    return x;
  };
  // The legs are listed in reverse order and spell their buses differently, so the merge must not
  // depend on table order or on case.
  auto a = leg("reg_bc", "Bus1", "bus2", {"2", "3"});
  auto b = leg("reg_ab", "BUS1", "Bus2", {"1", "2"});
  b.windings[1].tap = 1.1;
  // An unrelated transformer that shares a leg's name is still written.
  auto other = transformer("reg_bc", 1, {{"src", {"1", "4"}}, {"b2", {"1", "4"}}},
                           {WindingConnection::Wye, WindingConnection::Wye});
  t.transformers = {a, b, other};
  auto w = write(MulticonductorNetwork(t));
  const auto& r = w.at({"transformer", "open_delta_regulator", "reg_ab"});
  EXPECT_EQ(r.get("connection")->as_string(), "ABBC");
  // Taps follow the connection ABBC and not the table: 1.1 belongs to the 1-2 leg, listed second,
  // and 1.0 to the 2-3 leg.
  EXPECT_EQ(floats(*r.get("tap_ratio")), (std::vector<double>{1.1, 1.0}));
  EXPECT_TRUE(w.has({"transformer", "single_phase", "reg_bc"}));
  EXPECT_EQ(w.of(codes::EMIT_BMOPF_TRANSFORMER_OPEN_DELTA_MERGED).size(), 1u);

  // The smallest possible step above 50 already keeps the legs apart, since ratings are compared
  // exactly. Each leg is then written as its own single-phase autotransformer, with one finding
  // apiece.
  t.transformers[1].windings[0].s_rating = std::nextafter(50.0, 100.0);
  auto apart = write(MulticonductorNetwork(t));
  EXPECT_EQ(apart.at({"transformer", "single_phase_autotransformer"}).as_object().size(), 2u);
  EXPECT_EQ(apart.of(codes::EMIT_BMOPF_VALUE_SUBSTITUTED).size(), 2u);
}

TEST(BmopfWrite, CentreTapAndNWindingRecords) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.buses.push_back(bus("sec", {"1", "2", "n", "x"}));
  auto ct =
      transformer("ct", 1, {{"src", {"1", "4"}}, {"sec", {"1", "n", "x"}}, {"sec", {"n", "2"}}},
                  {WindingConnection::Wye, WindingConnection::Wye, WindingConnection::Wye});
  // The pairs are ordered 1-2, 1-3, 2-3, and a star equivalent needs all three.
  ct.xsc_pct = {2.0, 2.0, 1.0};
  auto nw = transformer(
      "nw", 3, {{"src", {"1", "2", "3", "4"}}, {"b2", {"1", "2", "3"}}, {"sec", {"1", "2", "n"}}},
      {WindingConnection::Wye, WindingConnection::Delta, WindingConnection::Wye});
  // The value for pair 2-3 is left out. It is written as 0 and reported, so the output still has
  // three pair entries.
  nw.xsc_pct = {1.0, 2.0};
  t.transformers = {ct, nw};
  auto w = write(MulticonductorNetwork(t));
  const auto& c = w.at({"transformer", "center_tap", "ct"});
  std::vector<std::string> to;
  for (const auto& v : c.get("terminal_map_to")->as_array()) to.push_back(v.as_string());
  EXPECT_EQ(to, (std::vector<std::string>{"1", "n", "x"}));
  // Star arms: from (2 + 2 - 1) / 2, to (2 + 1 - 2) / 2, in percent on the from base.
  EXPECT_DOUBLE_EQ(c.get("x_series_from")->number_f64(), 0.015 * 7.2 * 7.2 / 50);
  EXPECT_EQ(
      w.of(codes::EMIT_BMOPF_FIELD_DROPPED),
      std::vector<std::string>{"transformer ct: center tap secondary terminals 2 have no place "
                               "in the three-entry to-side terminal map; dropped"});
  const auto& n = w.at({"transformer", "n_winding", "nw"});
  EXPECT_EQ(n.get("windings")->as_array().size(), 3u);
  // The delta winding is the second one, and its roll of -1 records the phase order in which its
  // terminals close the delta.
  EXPECT_EQ(n.get("windings")->as_array()[1].get("delta_roll")->as_i64(), -1);
  EXPECT_EQ(n.get("x_sc")->as_object().size(), 3u);
  EXPECT_EQ(
      w.of(codes::EMIT_BMOPF_TRANSFORMER_MISSING_XSC),
      std::vector<std::string>{"transformer nw: missing x_sc for winding pair 2_3; emitted 0"});
  auto v1 = write(MulticonductorNetwork(t), 0);
  EXPECT_FALSE(v1.has({"transformer", "n_winding"}));
  // The older schema has no n-winding subtype, so the record moves to `extras` under the same
  // path.
  EXPECT_TRUE(v1.has({"extras", "transformer", "n_winding", "nw"}));
  EXPECT_EQ(read_back(w.text).net.tables().transformers.size(), 2u);
}

// ---------------------------------------------------------------------------
// Round trip.

TEST(BmopfWrite, RoundTripThroughTheReader) {
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.loads[0].voltage_model = ConstantPowerModel{Floats{230, 230, 230}};
  t.buses[1].v_min = 0.9;
  t.buses[1].v_max = 1.1;
  // Four finite limits, one per conductor, survive the trip; an infinite one would have the field
  // dropped before the reader saw it.
  t.lines[0].i_max = Floats{400, 400, 400, 400};
  DistSwitch s;
  s.name = "sw";
  s.bus_from = "src";
  s.bus_to = "b2";
  s.terminal_map_from = s.terminal_map_to = {"1", "2", "3", "4"};
  t.switches = {s};
  DistShunt sh;
  sh.name = "sh";
  sh.bus = "b2";
  sh.terminal_map = {"1", "2", "3"};
  sh.g = square(3, 0.0);
  sh.b = square(3, 0.01);
  t.shunts = {sh};
  for (std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}}) {
    auto w = write(MulticonductorNetwork(t), version);
    auto back = read_back(w.text);
    // Other findings are tolerated. What may not appear is a sign that the writer produced text
    // the reader holds to be outside the schema, not numeric or inconsistent.
    for (const auto& f : back.findings) {
      std::string code(f.code());
      EXPECT_EQ(code.find("SCHEMA_"), std::string::npos) << f.message();
      EXPECT_FALSE(f.is(codes::READ_BMOPF_FIELD_NOT_A_NUMBER)) << f.message();
      EXPECT_FALSE(f.is(codes::READ_BMOPF_SEMANTIC_INVALID)) << f.message();
    }
    const auto& r = back.net.tables();
    EXPECT_EQ(r.name, t.name);
    ASSERT_EQ(r.buses.size(), 2u);
    EXPECT_EQ(r.buses[1].terminals, t.buses[1].terminals);
    EXPECT_EQ(r.buses[1].grounded, t.buses[1].grounded);
    ASSERT_EQ(r.linecodes.size(), 1u);
    // Matrices are compared exactly and not within a tolerance, so numbers must be written with
    // enough digits to parse back to the same double.
    EXPECT_EQ(r.linecodes[0].r_series, t.linecodes[0].r_series);
    EXPECT_EQ(r.linecodes[0].x_series, t.linecodes[0].x_series);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].length, t.lines[0].length);
    EXPECT_EQ(r.lines[0].i_max, t.lines[0].i_max);
    ASSERT_EQ(r.loads.size(), 1u);
    EXPECT_EQ(r.loads[0].p_nom, t.loads[0].p_nom);
    ASSERT_EQ(r.switches.size(), 1u);
    EXPECT_EQ(r.switches[0].open, false);
    ASSERT_EQ(r.shunts.size(), 1u);
    EXPECT_EQ(r.shunts[0].b, sh.b);
    ASSERT_EQ(r.sources.size(), 1u);
    EXPECT_EQ(r.sources[0].v_magnitude, t.sources[0].v_magnitude);
  }
}

// ---------------------------------------------------------------------------
// The streamed text against the tree's rendering.

// Writes `net` both ways: the document tree rendered with two-space
// indentation, and the text streamed while the document is written. Text,
// findings and the dropped-extras report must agree exactly.
void expect_streamed_equals_tree(const MulticonductorNetwork& net, const std::string& what) {
  for (std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}}) {
    // Each rendering gets a fresh context, because findings and dropped extras accumulate in it
    // and must be compared run against run.
    bm::BmopfWriteContext tree_context;
    tree_context.schema_version = version;
    const std::string reference = core::json::to_pretty(bw::write_document(tree_context, net));
    bm::BmopfWriteContext text_context;
    text_context.schema_version = version;
    std::string text;
    // Setting this pointer switches write_document to streaming. The text is appended to the
    // string and the returned value is null, whereas without it the whole tree is returned.
    text_context.text = &text;
    EXPECT_TRUE(bw::write_document(text_context, net).is_null()) << what;
    EXPECT_EQ(text, reference) << what << " version " << int(version);
    EXPECT_EQ(text_context.findings.findings, tree_context.findings.findings) << what;
    EXPECT_EQ(text_context.dropped_extras, tree_context.dropped_extras) << what;
  }
}

TEST(BmopfWrite, StreamedTextEqualsTheTreeRendering) {
  // One network that reaches every streamed table and the edge cases of
  // rendering: names to escape, repeated names, non-finite values, empty
  // lists, matrices with keys out of byte order, elements beside the tree
  // tables (sources, resources, untyped objects, extras with non-finite
  // numbers).
  MulticonductorNetworkTables t = four_wire_feeder().tables();
  t.name = "n\"1\\";
  // The name holds a quote, a control byte, a line feed and a two-byte UTF-8 character, so it
  // mixes bytes that need escaping with bytes that pass through.
  t.buses.push_back(bus("q\"uote\x01\n\xc3\xa9", {"1", "2", "3"}));
  t.buses.back().v_min = kNaN;
  // Negative zero is included because its sign is easily lost when numbers are turned into text.
  t.buses.back().bounds.mut().vpn_max = Floats{kInf, 240.0, -0.0};
  t.buses.back().bounds.mut().vn_max = 1e-7;
  t.buses.back().extras.insert_or_assign("zone", Value("z"));
  t.buses.push_back(bus("empty", {}));
  t.buses.push_back(t.buses[1]);  // replaces b2
  // Names ordered past their first eight bytes, by a byte above 0x7f, or
  // by a shorter name or a zero byte; one repeated among them.
  for (const std::string& name :
       {std::string("bus_long_name_10"), std::string("bus_long_name_9"), std::string("b\0", 2),
        std::string("\xc3\xa9"), std::string("b"), std::string("bus_long_name_10")}) {
    t.buses.push_back(bus(name, {"1", "4"}));
    t.buses.back().grounded = {"4"};
  }
  // Eleven conductors put the keys out of byte order: `1_10` sorts before `1_2`, although row and
  // column order has it later.
  t.linecodes.push_back(linecode("lc11", 11, 0.1 / 3, 1e21));
  t.linecodes.back().i_max = Floats{1.0, kNaN};
  t.linecodes.back().source = "lib";
  t.lines.push_back(t.lines[0]);
  t.lines.back().name = "l0";
  t.lines.back().length = kInf;
  t.lines.back().s_max = Floats{5e20, 1e-300};
  DistSwitch sw;
  sw.name = "sw";
  sw.bus_from = "src";
  sw.bus_to = "b2";
  sw.open = true;
  // A limit that is present but empty is a different case from one that is not set, and both
  // renderings must treat it alike.
  sw.i_max = Floats{};
  t.switches = {sw, sw};
  DistShunt sh;
  sh.name = "sh";
  sh.bus = "b2";
  sh.terminal_map = {"1"};
  // The matrix is 2 by 2 for a shunt with one terminal, so its size does not come from the
  // terminal map.
  sh.b = square(2, kNaN);
  t.shunts = {sh};
  DistGenerator g;
  g.name = "g";
  g.bus = "b2";
  g.terminal_map = {"1", "4"};
  g.p_nom = {1.0};
  g.q_max = Floats{kInf};
  g.configuration = DistConfiguration::Delta;
  g.cost = Floats{2.0, 3.0};
  t.generators = {g};
  t.loads.push_back(load("zip", "b2", {"2", "4"}, {kNaN}));
  t.loads.back().voltage_model = ZipModel{};
  DistCapacitor cap;
  cap.name = "c";
  cap.bus = "b2";
  cap.terminal_map = {"1", "2"};
  cap.q_rated = kNaN;
  t.capacitors = {cap};
  t.sources[0].extras.insert_or_assign("cost", Value(4.0));
  DistIbr r;
  r.name = "pv";
  r.bus = "b2";
  r.terminal_map = {"1", "4"};
  r.s_max = {kNaN};
  r.extras.insert_or_assign("cost", Value(kInf));
  t.ibrs = {r};
  // Has the same class and name as the typed resource above, so an untyped object meets a record
  // that is already there.
  t.untyped = {UntypedObject{"ibr", "pv", {{"cost", "[1]"}}},
               UntypedObject{"dc_bus", "d1", {{"v_nom", "[1.5]"}}}};
  core::json::Object extras;
  extras.insert_or_assign("x", Value(core::json::Array{Value(kNaN), Value("s")}));
  t.extras.insert_or_assign("bmopf_extras", Value(std::move(extras)));
  expect_streamed_equals_tree(MulticonductorNetwork(t), "kitchen sink");
  expect_streamed_equals_tree(MulticonductorNetwork(), "empty network");

  // Many elements of one table: numbers that repeat and numbers that share
  // a kept text's place, names sharing their first eight bytes in bulk (in
  // scrambled order, some repeated), and names too long to quote in place.
  MulticonductorNetworkTables many = four_wire_feeder().tables();
  // The products index * 7919 modulo 2900 visit every residue once before repeating, since the two
  // numbers share no factor. The first 2900 names are therefore distinct and scrambled, and the
  // last 100 repeat earlier ones: index 2900 gives `load_shared_0` again.
  for (int i = 0; i < 3000; ++i) {
    // Every third load takes one of seven values from 1000 to 1006, so the same number recurs
    // often. The others are nearly all different and have long decimal forms.
    const double p = i % 3 == 0 ? 1000.0 + i % 7 : i * 0.37 + 1e-9 * i;
    many.loads.push_back(
        load("load_shared_" + std::to_string(i * 7919 % 2900), "b2", {"1", "4"}, {p, -p}));
    many.loads.back().q_nom = {i % 2 == 0 ? 300.0 : 1.0 / (i + 1)};
  }
  many.buses.push_back(bus(std::string(100, 'x') + "\"\x02", {"1", "2"}));
  many.buses.push_back(bus(std::string(65, 'y'), {"1"}));
  expect_streamed_equals_tree(MulticonductorNetwork(many), "many elements");
  expect_streamed_equals_tree(four_wire_feeder(), "four-wire feeder");

  // Through the dispatch: the payload is the streamed text and a final line
  // feed.
  bm::BmopfWriteContext c;
  // The context is left at its default schema version, which has to be the one write() uses for
  // the two texts to match. The tree rendering has no final line feed, so it is added here.
  const std::string reference =
      core::json::to_pretty(bw::write_document(c, MulticonductorNetwork(t))) + "\n";
  EXPECT_EQ(write(MulticonductorNetwork(t)).text, reference);
}

TEST(BmopfWrite, StreamedTextEqualsTheTreeRenderingForCaseFiles) {
  const std::filesystem::path dir = kelvane::testing::testdata_dir() / "opendss";
  // The empty check matters because joining an empty path with a folder name gives a relative
  // path, which might exist by chance in the working directory.
  if (kelvane::testing::testdata_dir().empty() || !std::filesystem::exists(dir))
    GTEST_SKIP() << "no test data";
  int read = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".dss") continue;
    auto src = core::source::Source::from_path(e.path().string());
    ASSERT_TRUE(src.ok());
    auto net = dist::format::read_distribution_case(*src);
    // A case that the reader rejects says nothing about the writer, so it is passed over and not
    // counted.
    if (!net.ok()) continue;
    ++read;
    expect_streamed_equals_tree(net->value, e.path().filename().string());
  }
  // Guards against passing without having compared anything, for example when most cases are
  // rejected or the folder holds few of them.
  EXPECT_GT(read, 20);
}

}  // namespace
