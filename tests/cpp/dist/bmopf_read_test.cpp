/*
 * Feeds small JSON documents to the BMOPF reader and compares the resulting network tables and
 * findings with expected values. Most tests go through `doc` or `read`, which pair the network
 * with its findings in a `Read`; `fail` covers texts that must be refused outright. Wrong values
 * inside a well formed object do not fail a read: they come back as findings, while the field
 * reads as NaN, a default or an extra. Many expectations list messages in full, so changes in
 * wording or in the order of reading show up here. Order generally follows sorted keys, not the
 * order written in the document.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/source/source.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "kelvane/read/distribution.hpp"

namespace {

using namespace kelvane;
using namespace kelvane::dist::model;
namespace bm = kelvane::dist::format::bmopf;
namespace codes = core::diagnostic::codes;
using core::json::Value;

// The outcome of one read. The findings keep the order in which the reader gave them, and the
// helpers below turn them into plain strings so that a whole list can be compared at once, order
// and count included.
struct Read {
  MulticonductorNetwork net;
  std::vector<core::diagnostic::Diagnostic> findings;
  const MulticonductorNetworkTables& t() const { return net.tables(); }
  // "<code> <message>" of every finding, in order.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(std::string(f.code()) + " " + f.message());
    return out;
  }
  // The same without the validation and reference findings.
  std::vector<std::string> reader_lines() const {
    std::vector<std::string> out;
    // Number type errors are skipped as well, so a test can put a string where a number belongs,
    // or leave out references, and still compare the complete remaining list.
    for (const auto& f : findings)
      if (!f.is(codes::READ_BMOPF_SEMANTIC_INVALID) &&
          !f.is(codes::VALIDATE_MULTICONDUCTOR_REFERENCE_UNDEFINED) &&
          !f.is(codes::READ_BMOPF_FIELD_NOT_A_NUMBER))
        out.push_back(std::string(f.code()) + " " + f.message());
    return out;
  }
  // Messages of the findings with the code.
  std::vector<std::string> of(const core::diagnostic::DiagnosticInfo& e) const {
    std::vector<std::string> out;
    for (const auto& f : findings)
      if (f.is(e)) out.push_back(f.message());
    return out;
  }
};

// The schema line that keeps SCHEMA_ABSENT out of the findings.
constexpr std::string_view kMeta = R"("meta":{"$schema":"https://x/0.2.0/bmopf.json"})";

// Reads a text that must succeed. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value; after a failed read the caller gets an empty network together
// with the findings, and no failed result is dereferenced.
Read read(std::string_view text) {
  dist::collect::Findings f;
  auto r = bm::read_document(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().fmt_display());
  if (!r.ok()) return {MulticonductorNetwork(), std::move(f.findings)};
  return {std::move(*r), std::move(f.findings)};
}

// A document with the schema stated and the given members.
Read doc(std::string_view members) {
  // The comma goes in only when there are members, since a trailing one would be a syntax error.
  // `kMeta` already supplies a `meta` member, so a test that needs its own `meta` has to call
  // `read` instead.
  return read("{" + std::string(kMeta) + (members.empty() ? "" : ",") + std::string(members) + "}");
}

// Reads a text that must be refused and returns the error text. A refusal must leave no findings
// behind. If the read succeeds by mistake the result is an empty string, so the caller's
// comparison fails as well.
std::string fail(std::string_view text) {
  dist::collect::Findings f;
  auto r = bm::read_document(text, f);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(f.findings.empty());
  return r.ok() ? std::string() : r.error().fmt_display();
}

// ---------------------------------------------------------------------------
// Entry and schema.

TEST(BmopfRead, OnlySyntaxAndNonObjectTopLevelFail) {
  EXPECT_EQ(fail("[1]"), "malformed BMOPF JSON: top level is not an object");
  EXPECT_EQ(fail("null"), "malformed BMOPF JSON: top level is not an object");
  const std::string truncated = fail("{\"bus\": {\n\"b1\": ");
  EXPECT_TRUE(truncated.starts_with("malformed BMOPF JSON: ")) << truncated;
  EXPECT_NE(truncated.find(" at line 2 column "), std::string::npos) << truncated;
  // The brackets balance, so depth is what fails here. The top level is an array too, and getting
  // the recursion message shows that the depth limit acts before the check for an object.
  EXPECT_NE(fail(std::string(200, '[') + std::string(200, ']')).find("recursion limit"),
            std::string::npos);

  // An empty object is a valid document: it reads with 60 Hz, no name and a single finding about
  // the schema. There is no notice about the frequency, because nothing in the document depends on
  // it.
  Read empty = read("{}");
  EXPECT_EQ(empty.t().base_frequency, 60.0);
  EXPECT_EQ(empty.t().source_format, DistSourceFormat::BmopfJson);
  EXPECT_FALSE(empty.t().name);
  ASSERT_EQ(empty.findings.size(), 1u);
  EXPECT_EQ(empty.lines()[0],
            "READ.BMOPF.SCHEMA_ABSENT the document states no `meta.$schema`, so the BMOPF schema "
            "version it was written against is unknown; both 0.1.0 and 0.2.0 are accepted");
}

TEST(BmopfRead, SchemaVersionResolutionAndComparison) {
  using V = bm::BmopfSchemaVersion;
  // With two version segments in the path, the later one decides, here 0.1.0.
  EXPECT_EQ(bm::schema_version_from_uri("https://a/0.2.0/x/0.1.0/s.json"), V::V010);
  EXPECT_EQ(bm::schema_version_from_uri("https://a/schemas/0.2.0/s.json"), V::V020);
  // This path has no version segment, and neither has the bare file name below; both resolve to
  // 0.1.0.
  EXPECT_EQ(bm::schema_version_from_uri("https://a/bmopf-report/s.json"), V::V010);
  EXPECT_EQ(bm::schema_version_from_uri("draft_bmopf_schema.json"), V::V010);
  // The version must be a whole path segment. Here it is part of the file name `0.2.0.json`, so it
  // does not count.
  EXPECT_EQ(bm::schema_version_from_uri("https://a/0.2.0.json"), V::Unknown);

  struct Case {
    std::string meta;
    std::string expected;  // the one schema finding, "" for none
  };
  const std::string uri2 = R"("$schema":"https://x/schemas/0.2.0/bmopf.json")";
  // A mismatch needs a URI whose version is known. In the last two rows `schema_version` is set as
  // well, but the URI is not a string or names no version, so just that is reported. A numeric
  // `schema_version` appears in the message without quotes, as 2.
  const Case cases[] = {
      {uri2 + R"(,"schema_version":"0.1.0")",
       "READ.BMOPF.SCHEMA_MISMATCH meta.schema_version \"0.1.0\" disagrees with the 0.2.0 "
       "schema URI"},
      {uri2 + R"(,"schema_version":2)",
       "READ.BMOPF.SCHEMA_MISMATCH meta.schema_version 2 disagrees with the 0.2.0 schema URI"},
      {uri2 + R"(,"schema_version":"0.2.0")", ""},
      {uri2, ""},
      {R"("$schema":5,"schema_version":"9")",
       "READ.BMOPF.SCHEMA_ABSENT the document states no `meta.$schema`, so the BMOPF schema "
       "version it was written against is unknown; both 0.1.0 and 0.2.0 are accepted"},
      {R"("$schema":"urn:other","schema_version":"0.1.0")",
       "READ.BMOPF.SCHEMA_UNKNOWN `meta.$schema` is `urn:other`, which names no known BMOPF "
       "schema version; both 0.1.0 and 0.2.0 are accepted"},
  };
  for (const auto& c : cases) {
    Read r = read("{\"meta\":{" + c.meta + "}}");
    std::vector<std::string> want;
    if (!c.expected.empty()) want.push_back(c.expected);
    // The full list is compared, so a second finding on the same document would fail the case too.
    EXPECT_EQ(r.lines(), want) << c.meta;
  }
  Read mismatch = read("{\"meta\":{" + uri2 + R"(,"schema_version":"0.1.0"}})");
  // The mismatch counts as an error although the read itself succeeds and returns a network.
  EXPECT_TRUE(mismatch.findings[0].is_error());
}

TEST(BmopfRead, ConventionsAndBusChecks) {
  // Each bus breaks one rule or a small group of them. In the conventions, `a` is listed twice
  // under phase, and `b` is both phase and neutral, so both lists are reported. Bus b6 shows that
  // just the lowercase `g` is the implicit ground: `G` is accepted as an ordinary terminal name,
  // and the finding there comes from `4`, which is grounded but not listed.
  Read r = doc(R"(
    "terminal_conventions": {"phase": ["a", "b", "a"], "neutral": ["b"]},
    "bus": {
      "b1": {"terminal_names": ["1", "2", "g"]},
      "b2": {"terminal_names": []},
      "b3": {"terminal_names": ["1", "1"]},
      "b4": {"terminal_names": [1, 2]},
      "b5": {},
      "b6": {"terminal_names": ["G"], "perfectly_grounded_terminals": ["4", "G"]},
      "b7": {"terminal_names": ["1", "2", "3", "4"], "v_min": [0.95, 1.2, 1], "v_max": [1.05, 1.1, 1.1],
             "vpp_min": [1], "vpn_min": [1, "x"], "vpn_max": [1, 0.5]}
    })");
  // Conventions come first, then the buses in key order. For b7 four phases give 4 * 3 / 2 = 6
  // pairs, the length asked of `vpp_min`. Its last finding comes from position 1, where the
  // minimum 1.2 is above the maximum 1.1; the wrong array lengths do not stop that comparison, and
  // it is reported once for the bus.
  const std::vector<std::string> want = {
      "terminal_conventions.phase: role lists must be unique and disjoint",
      "terminal_conventions.neutral: role lists must be unique and disjoint",
      "bus.b1: terminal_names must be nonempty, unique and exclude implicit ground g",
      "bus.b2: terminal_names must be nonempty, unique and exclude implicit ground g",
      "bus.b3: terminal_names must be nonempty, unique and exclude implicit ground g",
      "bus.b4: terminal_names must be nonempty, unique and exclude implicit ground g",
      "bus.b5: terminal_names must be nonempty, unique and exclude implicit ground g",
      "bus.b6: a perfectly grounded terminal is absent from terminal_names",
      // With conventions stated, "4" is a phase: four phases and six pairs.
      "bus.b7.v_min: expected array length [4], found 3",
      "bus.b7.v_max: expected array length [4], found 3",
      "bus.b7.vpn_min: expected array length [4], found 2",
      "bus.b7.vpn_max: expected array length [4], found 2",
      "bus.b7.vpp_min: expected array length [6], found 1",
      "bus.b7: a minimum voltage exceeds its maximum",
  };
  EXPECT_EQ(r.of(codes::READ_BMOPF_SEMANTIC_INVALID), want);
}

// ---------------------------------------------------------------------------
// Number types.

TEST(BmopfRead, NumberTypeCheckReportsPathsAndSkipsExtras) {
  // The values next to the bad ones mark the limits of the check. An empty array and an array of
  // numbers pass, as does the string under `R_series_1_65`, whose index is above 64. Nothing
  // inside `extras` is checked, on an element or at the top level, and an object nested in a
  // second array under `windings` is not visited.
  Read r = doc(R"(
    "bus": {"b1": {"v_min": [0.95, null], "v_max": [], "extras": {"v_min": "high"}}},
    "line": {"l1": {"length": "2", "R_series_1_1": "x", "R_series_1_65": "x", "p_nom": 1.5,
                    "q_nom": [1, 2], "s_max": true, "i_max": null, "B_2_1": {"v": 1}}},
    "extras": {"length": "x"},
    "transformer": {"n_winding": {"t1": {"windings": [{"s_rating": "big"}, [{"s_rating": "x"}]]}}})");
  std::vector<std::string> got;
  for (const auto& f : r.findings)
    if (f.is(codes::READ_BMOPF_FIELD_NOT_A_NUMBER)) {
      got.push_back(f.message());
      EXPECT_TRUE(f.is_error());
      EXPECT_FALSE(f.target());  // a document path, which names no field of the network
      EXPECT_EQ(f.suggested_action(), "state a number, or omit the field");
    }
  // Builds the expected message from the document path and the description of the wrong value; the
  // rest of the wording is the same for every field.
  auto msg = [](std::string path, std::string what) {
    return path + ": the schema types this field as a number and it holds " + what +
           "; it reads as NaN and anything derived from it is undefined";
  };
  // Sorted by key, with capitals before lowercase, so `B_2_1` precedes `R_series_1_1` and `i_max`.
  // Array positions in a path count from 0, as in `windings/0`. One bad entry condemns the whole
  // array: `v_min` is reported once, without saying which entry is null.
  const std::vector<std::string> want = {
      msg("/bus/b1/v_min", "an array holding a value that is not a number"),
      msg("/line/l1/B_2_1", "an object"),
      msg("/line/l1/R_series_1_1", "a string"),
      msg("/line/l1/i_max", "null"),
      msg("/line/l1/length", "a string"),
      msg("/line/l1/s_max", "a boolean"),
      msg("/transformer/n_winding/t1/windings/0/s_rating", "a string"),
  };
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Semantic validation.

TEST(BmopfRead, SemanticValidationCases) {
  // Each case is a fragment that is joined to the shared buses, with the complete list of semantic
  // findings it must give. Valid records stand among the invalid ones on purpose: a finding for
  // them would make the list longer and fail the case.
  struct Case {
    const char* members;
    std::vector<std::string> want;
  };
  // b1 has four terminals and b2 three. The cases depend on these counts, for example terminal 5
  // is not on b1, and a three terminal load can be placed on b2.
  const std::string buses =
      R"("bus": {"b1": {"terminal_names": ["1", "2", "3", "4"]}, "b2": {"terminal_names": ["1", "2", "3"]}})";
  // For a line, the length of `terminal_map_from` sets the conductor count: three terminals make
  // `R_series_4_1` too large and ask three entries of `i_max`. The terminal `g` of l2 is accepted
  // without being on the bus. For loads the connection matters: three terminals are three phases
  // in delta, but two phases and a neutral in wye, so two `p_nom` values are wrong for d1 and
  // right for d2. Generator `i_max` may have one entry for each phase or for each terminal, hence
  // [3, 4].
  const Case cases[] = {
      {R"("line": {"l1": {"bus_from": "b1", "bus_to": "b9", "terminal_map_from": ["1", "2", "3"],
          "terminal_map_to": ["1", "2"], "linecode": "nope", "R_series_4_1": 1, "i_max": [1]},
          "l2": {"bus_from": "b1", "terminal_map_from": ["1", "5", "g"]}},
         "transformer": {"single_phase": {"t1": {"terminal_map_from": ["1", "2", "3"],
          "terminal_map_to": ["1"]}}})",
       {"line.l1.bus_to: referenced bus does not exist",
        "line.l1.terminal_map_to: expected array length [3], found 2",
        "line.l1.R_series_4_1: matrix index exceeds conductor dimension 3",
        "line.l1.i_max: expected array length [3], found 1",
        "line.l1: referenced linecode does not exist",
        "line.l2.terminal_map_from: terminal 5 does not exist on bus b1"}},
      {R"("load": {"d1": {"bus": "b2", "terminal_map": ["1", "2", "3"], "configuration": "DELTA", "p_nom": [1, 2]},
                   "d2": {"bus": "b2", "terminal_map": ["1", "2", "3"], "configuration": "WYE", "p_nom": [1, 2]},
                   "d3": {"bus": "b2", "terminal_map": ["1", "2", "3"], "configuration": "delta", "q_nom": [1]}},
         "generator": {"g1": {"bus": "b1", "terminal_map": ["1", "2", "3", "4"], "i_max": [1, 2],
                              "cost": [1, null], "energy_cost_rate": [1, 2]}})",
       {"generator.g1.cost: expected array length [3], found 2",
        "generator.g1.energy_cost_rate: expected array length [3], found 2",
        "generator.g1.i_max: expected array length [3, 4], found 2",
        "generator.g1: cost and energy_cost_rate must agree in phase order",
        "load.d1.p_nom: expected array length [3], found 2",
        "load.d3.q_nom: expected array length [3], found 1"}},
      {R"("transformer": {"n_winding": {"t1": {"windings": [{}, {}, {}], "x_sc": {"1_2": 1, "2_1": 1, "1_3": 1}},
                                         "t2": {"windings": [{}, {}, {}], "x_sc": {"1_2": 1, "+1_3": 1}},
                                         "t3": {"no_load_shunt": {"winding": 1, "g": 0, "b": -1}},
                                         "t4": {"no_load_shunt": {"winding": 1.0, "g": -1, "b": 1}, "g_no_load": 0}},
                          "center_tap": {"t5": {"no_load_shunt": {"winding": 3, "g": 0, "b": 0}}},
                          "single_phase": {"t6": {"no_load_shunt": {"winding": 3, "g": 0, "b": 0}, "tap": 0},
                                           "t7": {"tap": [1.1, 1.2], "tap_max": 1.05}},
                          "open_delta_regulator": {"t8": {"tap": [1.0, 1.2], "tap_max": 1.1}}})",
       {"transformer.n_winding.t1.x_sc.2_1: expected winding pair i_j with 1 <= i < j <= winding "
        "count",
        "transformer.n_winding.t2.x_sc: short-circuit table must state every winding pair",
        "transformer.n_winding.t4.no_load_shunt.winding: no-load shunt winding does not exist",
        "transformer.n_winding.t4.no_load_shunt: requires nonnegative g, finite b and no competing "
        "g_no_load/b_no_load representation",
        "transformer.open_delta_regulator.t8: tap must be positive and consistent with its bounds",
        "transformer.single_phase.t6.no_load_shunt.winding: no-load shunt winding does not exist",
        "transformer.single_phase.t6: tap must be positive and consistent with its bounds",
        "transformer.single_phase.t7.tap: expected array length [1], found 2",
        "transformer.single_phase.t7: tap must be positive and consistent with its bounds"}},
      {R"("ibr": {"i1": {"control_profile": "cp9", "extras": {"bus": "nowhere"}}},
         "time_series": {"p1": {"time": [0, 1, 1], "values": [1, 2, 3]}, "p2": {"time": [0]}},
         "generator": {"g2": {"p_max": [1], "time_series": {"p_max": "p1", "q_max": "p9"}}})",
       {"generator.g2.time_series.q_max: profile requires a stated numeric field on the element",
        "generator.g2.time_series.q_max: referenced time profile does not exist",
        "ibr.i1.control_profile: referenced record does not exist",
        "time_series.p1: profile time must be strictly increasing",
        "time_series.p2.time: expected array length [0], found 1"}},
  };
  // Further rules in the table: three windings need the pairs 1_2, 1_3 and 2_3, and `+1_3` counts
  // as 1_3, so t2 lacks one pair. A no-load shunt may name winding 3 on a center tap but not on a
  // single phase unit, and 1.0 is not accepted as a winding number. A profile without `values` has
  // length 0, so one time entry is already too many. A time series on a field the generator does
  // not state is reported in addition to the unknown profile.
  for (const auto& c : cases) {
    Read r = doc(buses + "," + c.members);
    EXPECT_EQ(r.of(codes::READ_BMOPF_SEMANTIC_INVALID), c.want) << c.members;
  }
}

// ---------------------------------------------------------------------------
// Value readers.

TEST(BmopfRead, IndexedKeysAndMatrices) {
  using P = std::optional<std::pair<unsigned, unsigned>>;
  // An index may carry leading zeros or a plus sign, but must lie between 1 and 64. There must be
  // exactly two indices, and the prefix must match up to the underscore, so `R_seriesX` is no
  // match for `R_series`.
  const std::pair<const char*, P> keys[] = {{"R_series_2_3", P{{2, 3}}},
                                            {"R_series_01_+1", P{{1, 1}}},
                                            {"R_series_0_1", P{}},
                                            {"R_series_65_1", P{}},
                                            {"R_series_1", P{}},
                                            {"R_series_1_2_3", P{}},
                                            {"R_series_a_1", P{}},
                                            {"R_series_-1_1", P{}},
                                            {"R_series_+_1", P{}},
                                            {"R_seriesX_1_1", P{}},
                                            {"R_series_64_64", P{{64, 64}}}};
  for (const auto& [k, want] : keys) EXPECT_EQ(bm::parse_indexed_key(k, "R_series"), want) << k;

  // Dereferences the parse result at once, so the literals passed in must be valid JSON.
  auto obj = [](std::string_view t) { return *core::json::parse_document(t); };
  // One-sided entries mirror; entries stated on both sides keep their values;
  // the alias later in key order wins.
  auto m = bm::indexed_matrix(
      obj(R"({"R_series_1_1": 1, "R_series_2_1": 5, "R_series_2_2": 2, "X_series_1_2": 1,
             "R_series_01_1": 7})"),
      "R_series");
  // `R_series_01_1` sorts before `R_series_1_1`, so 7 is written first and then replaced by 1. The
  // 5 at row 2, column 1 is mirrored to row 1, column 2. The `X_series` entry belongs to another
  // prefix and has no effect.
  EXPECT_EQ(m, (Matrix{{1, 5}, {5, 2}}));
  // The largest index sets the size, 2 by 2. Diagonal entries that are not stated become 0, and 1
  // and 2 stay on their own sides without being averaged or mirrored.
  EXPECT_EQ(bm::indexed_matrix(obj(R"({"X_1_2": 1, "X_2_1": 2})"), "X"), (Matrix{{0, 1}, {2, 0}}));
  // `G_from_1_1` is not an entry of `G`, and without entries there is no matrix at all, as opposed
  // to an empty one.
  EXPECT_FALSE(bm::indexed_matrix(obj(R"({"G_from_1_1": 1})"), "G"));

  const Value u = obj(R"({"a": [1, 1.0], "b": [0.0, -0.0], "c": ["x", "y"], "d": [], "e": 3})");
  // An integer and a decimal spelling of the same value count as equal.
  EXPECT_EQ(bm::uniform_number(u.get("a")), 1.0);
  // 0.0 and -0.0 would pass a plain == comparison, but they are told apart here, so the array is
  // kept as two values and the sign is not lost.
  EXPECT_FALSE(bm::uniform_number(u.get("b")));
  EXPECT_EQ(bm::per_phase_numbers(u.get("b"))->size(), 2u);
  // Strings read as NaN. Two NaN entries count as uniform, although NaN does not equal itself, so
  // the array collapses to a single NaN.
  EXPECT_TRUE(std::isnan(*bm::uniform_number(u.get("c"))));
  EXPECT_FALSE(bm::per_phase_numbers(u.get("c")));
  // An empty array is a stated list without entries, which differs from having no list.
  EXPECT_EQ(bm::per_phase_numbers(u.get("d")), Floats{});
  // A bare number is not an array, so neither reader takes it.
  EXPECT_FALSE(bm::uniform_number(u.get("e")));
  EXPECT_FALSE(bm::per_phase_numbers(u.get("e")));
}

// ---------------------------------------------------------------------------
// Element tables.

TEST(BmopfRead, BaseFrequencySources) {
  struct Case {
    const char* members;
    double f;
    bool notice;
  };
  // The order of the sources is `meta.frequency`, `base_frequency`, `frequency`. An empty array
  // counts as not stated and the search moves on, while a longer array gives its first entry. A
  // stated but unusable value ends the search: with "50" as a string, or 0, the later 50 is not
  // used and the result is 60 Hz with a notice.
  const Case cases[] = {
      {R"("meta": {"frequency": 50})", 50, false},
      {R"("meta": {"frequency": "50"}, "base_frequency": 50)", 60, true},
      {R"("meta": {"frequency": []}, "base_frequency": [50, 60])", 50, false},
      {R"("meta": {"frequency": 0}, "frequency": 50)", 60, true},
      {R"("meta": {"frequency": -50})", 60, true},
      {R"("frequency": 50)", 50, false},
      {R"("base_frequency": [], "frequency": [40])", 40, false},
  };
  for (const auto& c : cases) {
    // The line code with a shunt susceptance is needed for the notice to appear, since without
    // susceptance the 60 Hz default is taken silently. `read` is used because several cases bring
    // their own `meta`.
    Read r = read(std::string("{") + c.members +
                  R"(, "linecode": {"lc": {"R_series_1_1": 1, "B_from_1_1": 0.0001}}})");
    EXPECT_EQ(r.t().base_frequency, c.f) << c.members;
    const auto notices = r.of(codes::READ_MULTICONDUCTOR_VALUE_DEFAULTED);
    if (c.notice)
      EXPECT_EQ(notices,
                std::vector<std::string>{
                    "document states no frequency and carries line susceptance; read "
                    "at 60 Hz"})
          << c.members;
    else
      EXPECT_TRUE(notices.empty()) << c.members;
  }
}

TEST(BmopfRead, KeptMembersUntypedTablesAndCompletion) {
  // Mixes members the reader has no table for with `extras` that complete the typed tables. The
  // member `Bus` checks that names at the top level are matched by case.
  Read r = doc(R"(
    "name": "feeder",
    "fuse": {"f1": {"rating": 10.0}, "f2": 3},
    "Bus": {},
    "terminal_conventions": {"neutral": ["n"]},
    "extras": {"note": "x", "geojson": null, "ibr": {"i1": {}},
               "voltage_source": {"s1": {"bus": "b9", "v_angle": [0, -120, 120], "tag": 1}, "s2": {"bus": "b2"}}},
    "voltage_source": {"s1": {"bus": "b1", "v_magnitude": [1, 1, 1], "energy_cost_rate": 0.1},
                       "s3": {"bus": "b1", "cost": [5]}})");
  const auto& t = r.t();
  EXPECT_EQ(t.name, "feeder");
  // The two entries are the records of `fuse`. `Bus` is empty and adds no entry, though it is
  // still reported below.
  ASSERT_EQ(t.untyped.size(), 2u);
  EXPECT_EQ(t.untyped[0].class_name, "fuse");
  EXPECT_EQ(t.untyped[0].name, "f1");
  // The whole record is held as JSON text in one property without a name. The spelling 10.0
  // survives, which it would not if the value went through a double and back to the shortest form.
  EXPECT_EQ(t.untyped[0].props,
            (std::vector<UntypedProperty>{{std::nullopt, "{\"rating\":10.0}"}}));
  EXPECT_EQ(t.untyped[1].props[0].value, "3");
  EXPECT_EQ(r.of(codes::READ_BMOPF_RETAINED_SOURCE_ONLY),
            (std::vector<std::string>{
                "top level `Bus` has no typed Kelvane representation; kept as named JSON data",
                "top level `fuse` has no typed Kelvane representation; kept as named JSON data",
                "voltage source s1: `tag` is outside the schema; kept in extras"}));
  ASSERT_TRUE(t.extras.find("bmopf_meta"));
  EXPECT_EQ(*t.extras.find("bmopf_terminal_conventions"),
            *core::json::parse_document(R"({"neutral": ["n"]})"));
  const Value* kept = t.extras.find("bmopf_extras");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->get("note") && kept->get("geojson") && kept->get("voltage_source"));
  // The `ibr` table under `extras` is read into the typed table, so it is taken out of the copy
  // that is kept; otherwise the same unit would exist twice. The other members stay, including the
  // null `geojson`.
  EXPECT_FALSE(kept->get("ibr"));
  ASSERT_EQ(t.ibrs.size(), 1u);
  // For voltage sources `extras` can complete a declared record but not create one: s2 exists only
  // there and does not appear.
  ASSERT_EQ(t.sources.size(), 2u);
  // A field stated at the top level wins over the same field under `extras`, b1 over b9. `v_angle`
  // is not stated at the top level, so it comes from `extras`.
  EXPECT_EQ(t.sources[0].bus, "b1");
  EXPECT_EQ(t.sources[0].v_angle, (Floats{0, -120, 120}));
  // The rate is a bare number here, not an array, and is left unset.
  EXPECT_FALSE(t.sources[0].energy_cost_rate);
  EXPECT_EQ(t.sources[1].name, "s3");
  // `cost` supplies the rate when `energy_cost_rate` is not stated.
  EXPECT_EQ(t.sources[1].energy_cost_rate, (Floats{5}));
}

TEST(BmopfRead, TransformerCompletionFromExtras) {
  const std::string sp = R"({"s_rating": 1, "v_nom_from": 1, "v_nom_to": 1})";
  Read r = doc(R"("transformer": {"single_phase": {"t1": )" + sp + R"(}},
    "extras": {"transformer": {"single_phase": {"t1": {"note": 1}, "t2": )" +
               sp + R"(},
                               "n_winding": {"t3": {}}}})");
  // t1 is declared at the top level and t3 comes from `n_winding` under `extras`, a table that may
  // add transformers. The single phase table there only completes declared ones, so t2 is not
  // created.
  ASSERT_EQ(r.t().transformers.size(), 2u);
  // Subtypes are read in key order, `n_winding` before `single_phase`, which puts the record from
  // `extras` first.
  EXPECT_EQ(r.t().transformers[0].name, "t3");
  EXPECT_EQ(r.t().transformers[1].name, "t1");
  EXPECT_TRUE(r.t().transformers[1].extras.find("note"));
  // t2 is declared only under extras: dropped, and said so although other
  // transformers were read.
  const std::string dropped =
      "`extras.transformer` carries fields for transformers the document does not declare; the "
      "fields are dropped";
  EXPECT_EQ(r.of(codes::READ_BMOPF_FIELD_DROPPED), std::vector<std::string>{dropped});

  Read none = doc(R"("extras": {"transformer": {"single_phase": {"t1": {}}}})");
  EXPECT_TRUE(none.t().transformers.empty());
  EXPECT_EQ(none.of(codes::READ_BMOPF_FIELD_DROPPED), std::vector<std::string>{dropped});
  // The transformer table was the sole member of `extras` and has been dealt with, so no empty
  // leftover object is kept.
  EXPECT_FALSE(none.t().extras.find("bmopf_extras"));
  // An empty table carries no fields, so nothing is lost and nothing is reported.
  EXPECT_TRUE(doc(R"("extras": {"transformer": {}})").of(codes::READ_BMOPF_FIELD_DROPPED).empty());
}

TEST(BmopfRead, BusesAndLineCodes) {
  Read r = doc(R"(
    "bus": {
      "a": {"terminal_names": ["1"], "longitude": 10.75, "latitude": [59.91], "geo": {}},
      "b": {"terminal_names": ["1"], "longitude": "10", "latitude": 59},
      "c": {"terminal_names": ["1", "2", "3"], "vsym_min": [0.01, 0.95], "vsym_max": [0.02, 1.05, 0.03],
            "vpos_max": [], "vneg_max": "x", "v_min": [0.9, 0.9, 0.9], "v_max": [1.1, 1.0, 1.1]}},
    "linecode": {"lc": {"R_series_1_1": 1, "R_series_3_3": 1, "G_from_2_2": 1, "i_max": 400,
                        "s_max": [1, 2, 3], "source": 5, "R_series_1_65": 0}})");
  const auto& t = r.t();
  ASSERT_EQ(t.buses.size(), 3u);
  // Longitude becomes x and latitude y. A one-element array is accepted for a coordinate. The
  // empty `geo` object of this bus is reported as invalid but does not remove the location found
  // this way.
  EXPECT_EQ(t.buses[0].location, (DistLocation{10.75, 59.91, std::nullopt}));
  ASSERT_TRUE(t.geo);
  EXPECT_EQ(t.geo->kind, DistLocationKind::Source);
  EXPECT_TRUE(std::holds_alternative<core::geo::GeographicSpace>(t.geo->space));
  // The longitude is a string, so the pair is unusable. Both numbers go to `extras` together, and
  // no location with one good coordinate is set.
  EXPECT_FALSE(t.buses[1].location);
  EXPECT_TRUE(t.buses[1].extras.find("longitude") && t.buses[1].extras.find("latitude"));
  const DistBus& c = t.buses[2];
  // The legacy arrays are ordered zero, positive, negative, so `vsym_min` [0.01, 0.95] gives a
  // positive sequence minimum of 0.95. The zero sequence minimum 0.01 has no field to go to and is
  // reported as dropped.
  EXPECT_EQ(c.bounds->vpos_min, 0.95);
  EXPECT_EQ(c.bounds->vzero_max, 0.02);
  // The empty `vpos_max` does not count as a value, so 1.05 from the legacy array is used.
  // `vneg_max` is stated, if badly, and its NaN is kept in place of the legacy 0.03.
  EXPECT_EQ(c.bounds->vpos_max, 1.05);
  EXPECT_TRUE(c.bounds->vneg_max && std::isnan(*c.bounds->vneg_max));
  // Equal entries collapse to the one scalar and leave the per phase list unset. `v_max` differs
  // in the middle phase and is therefore kept phase by phase.
  EXPECT_EQ(c.v_min, 0.9);
  EXPECT_FALSE(c.bounds->v_min_phase);
  EXPECT_EQ(c.bounds->v_max_phase, (Floats{1.1, 1.0, 1.1}));
  ASSERT_EQ(t.linecodes.size(), 1u);
  const DistLineCode& lc = t.linecodes[0];
  // The size is the largest index found in the matrices: `R_series_3_3` makes it 3, and the 2 by 2
  // `G_from` is padded with zeros to fit. Matrices that are not stated become zero matrices of the
  // same size.
  EXPECT_EQ(lc.n_conductors, 3u);
  EXPECT_EQ(lc.g_from, (Matrix{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  EXPECT_EQ(lc.b_to, (Matrix(3, Floats(3, 0.0))));
  // A bare number is not accepted where a list by conductor is expected, and a number is not
  // accepted as the `source` text; both fields stay unset.
  EXPECT_FALSE(lc.i_max);
  EXPECT_FALSE(lc.source);
  // The index 65 is over the limit, so the key is no matrix entry and is treated like an unknown
  // field. It does not enlarge the matrix.
  EXPECT_TRUE(lc.extras.find("R_series_1_65"));
  // Line codes are reported before buses, and findings about geometry come last. The invalid
  // number in `vneg_max` is filtered out by `reader_lines`.
  EXPECT_EQ(
      r.reader_lines(),
      (std::vector<std::string>{
          "READ.BMOPF.VALUE_DEFAULTED linecode lc: matrix sizes disagree; smaller ones "
          "padded with zeros to 3x3",
          "READ.BMOPF.RETAINED_SOURCE_ONLY linecode lc: `R_series_1_65` is outside the "
          "schema; kept in extras",
          "READ.BMOPF.RETAINED_SOURCE_ONLY bus a: `geo` is outside the schema; kept in extras",
          "READ.BMOPF.RETAINED_SOURCE_ONLY bus b: longitude/latitude sideload is incomplete "
          "or nonfinite; kept in extras",
          "READ.BMOPF.VALUE_INFERRED bus c: legacy vsym_min/vsym_max arrays mapped to the "
          "per-sequence scalars assuming zero/positive/negative order",
          "READ.BMOPF.FIELD_DROPPED bus c: legacy vsym_min zero/negative sequence lower "
          "bounds have no slot in schema 0.1.0 (fixed at 0); dropped",
          "READ.BMOPF.RETAINED_SOURCE_ONLY bus a: geometry is invalid or names no matching "
          "element; retained without assigning coordinates"}));
}

TEST(BmopfRead, LinesInlineImpedanceAndSwitches) {
  Read r = doc(R"(
    "linecode": {"A": {"R_series_1_1": 1}},
    "line": {
      "a": {"R_series_1_1": 1, "R_series_2_2": 1, "B_from_1_1": 1, "length": 2},
      "a_": {"linecode": 5, "R_series_1_1": 1, "length": 1},
      "b": {"linecode": "A", "length": "0.25", "R_series_1_1": 1},
      "c": {"X_series_1_1": 1, "terminal_map_from": ["1", 2]}},
    "switch": {"s1": {"open_switch": true, "s_max": [100]}, "s2": {"open_switch": "true"}})");
  const auto& t = r.t();
  // One declared line code and two made for the lines `a` and `a_`, whose impedances are stated
  // inline. The line names are chosen so that the first generated name equals the name of the
  // other line.
  ASSERT_EQ(t.linecodes.size(), 3u);
  EXPECT_EQ(t.linecodes[1].name, "a_");
  EXPECT_EQ(t.linecodes[1].n_conductors, 2u);
  EXPECT_EQ(t.linecodes[2].name, "a__");
  ASSERT_EQ(t.lines.size(), 4u);
  EXPECT_EQ(t.lines[0].linecode, "a_");
  // Inline matrices hold the total impedance of the line, not a value per length. Keeping the
  // stated length of 2 would double it, so the length is set to 1 and the matrices are left as
  // they are.
  EXPECT_EQ(t.lines[0].length, 1.0);
  EXPECT_TRUE(t.lines[0].extras.empty());
  // The `linecode` of this line is the number 5, which is no reference, so the inline matrices are
  // used as if none were stated.
  EXPECT_EQ(t.lines[1].linecode, "a__");
  // A named line code wins over inline matrices. The matrix entry is kept in `extras` and does not
  // change `A`.
  EXPECT_EQ(t.lines[2].linecode, "A");
  // The string "0.25" is not converted. NaN is used so that results derived from the length are
  // visibly undefined, where 0 or 1 would look valid.
  EXPECT_TRUE(std::isnan(t.lines[2].length));
  EXPECT_TRUE(t.lines[2].extras.find("R_series_1_1"));
  // A reactance alone does not produce a line code here. The reference stays empty and the entry
  // goes to `extras`.
  EXPECT_EQ(t.lines[3].linecode, "");
  // A terminal that is not a string becomes an empty name and keeps its position, so the later
  // terminals stay aligned with their conductors.
  EXPECT_EQ(t.lines[3].terminal_map_from, (TerminalMap{"1", ""}));
  EXPECT_TRUE(t.switches[0].open);
  // A string is not a boolean, so the switch is read as closed.
  EXPECT_FALSE(t.switches[1].open);
  EXPECT_TRUE(t.switches[0].extras.find("s_max"));
  const std::vector<std::string> want = {
      "line a: inline impedance matrices read into synthesized linecode `a_`",
      "line a: inline matrix sizes disagree; smaller ones padded with zeros to 2x2",
      "line a: inline impedance matrices are absolute, so the descriptive `length` 2 does not "
      "scale them; the model keeps the line at unit length",
      "line a_: inline impedance matrices read into synthesized linecode `a__`",
      "line b: `length` missing or non-finite; impedances derived from this line are undefined",
      "line b: `R_series_1_1` is outside the schema; kept in extras",
      "line c: `length` missing or non-finite; impedances derived from this line are undefined",
      "line c: `X_series_1_1` is outside the schema; kept in extras",
      "switch s1: `s_max` is outside the schema; kept in extras",
      "document states no frequency and carries line susceptance; read at 60 Hz",
  };
  std::vector<std::string> got;
  // Cuts off the code up to the first space, leaving the message to compare.
  for (const auto& l : r.reader_lines()) got.push_back(l.substr(l.find(' ') + 1));
  EXPECT_EQ(got, want);
  // The empty reference of line c is left to reference resolution.
  const auto refs = r.of(codes::VALIDATE_MULTICONDUCTOR_REFERENCE_UNDEFINED);
  EXPECT_NE(std::find(refs.begin(), refs.end(), "line c: `linecode` reference is empty or missing"),
            refs.end());
}

TEST(BmopfRead, LoadModelsGeneratorsShuntsCapacitors) {
  Read r = doc(R"(
    "load": {
      "d1": {"model": "ZIP", "v_nom": [230, 230, 230]},
      "d2": {"alpha_z": [0.3]},
      "d3": {"gamma_p": [1.0], "alpha_z": [0.5]},
      "d4": {"alpha_z": null},
      "d5": {"model": "Constant Current"},
      "d6": {"model": "current_impedance", "p_nom": 100},
      "d7": {"model": 5, "configuration": "Wye "}},
    "generator": {
      "g1": {"p_min": [1, 2, 3], "p_max": [1, 2, 3], "cost": 12.5, "p_nom": [5]},
      "g2": {"p_min": [1, 2], "p_max": [1, 3], "energy_cost_rate": null, "cost": 99, "configuration": "delta"}},
    "shunt": {"h1": {"G_1_1": 0.1, "B_1_1": 1, "B_3_3": 1, "G_from_1_1": 2}},
    "capacitor": {"c1": {"q_rated": "50", "configuration": "Delta"}})");
  const auto& t = r.t();
  ASSERT_EQ(t.loads.size(), 7u);
  // `ZIP` without coefficients reads as constant power, and the nominal voltages are carried over.
  EXPECT_EQ(t.loads[0].voltage_model, DistLoadVoltageModel(ConstantPowerModel{{230, 230, 230}}));
  // No model is named; stating `alpha_z` is enough to choose ZIP.
  EXPECT_EQ(t.loads[1].voltage_model,
            DistLoadVoltageModel(ZipModel{{}, {0.3}, {}, {}, {}, {}, {}}));
  // Exponents take precedence over ZIP coefficients when both are present. The unused `alpha_z` is
  // not kept in `extras` either, as the next check shows.
  EXPECT_EQ(t.loads[2].voltage_model, DistLoadVoltageModel(ExponentialModel{{}, {1.0}, {}}));
  EXPECT_TRUE(t.loads[2].extras.empty());
  // A null coefficient still counts as stated for choosing the model, but supplies no values.
  EXPECT_EQ(t.loads[3].voltage_model, DistLoadVoltageModel(ZipModel{}));
  // Capitals and a space in the model name are tolerated.
  EXPECT_EQ(voltage_model_text(t.loads[4].voltage_model), "constant_current");
  EXPECT_EQ(voltage_model_text(t.loads[5].voltage_model), "constant_impedance");
  // A bare number is not read as a list of phase powers.
  EXPECT_TRUE(t.loads[5].p_nom.empty());
  EXPECT_EQ(voltage_model_text(t.loads[6].voltage_model), "constant_power");
  ASSERT_EQ(t.generators.size(), 2u);
  // Equal lower and upper limits fix the output, so `p_nom` is taken from them. The differing
  // `p_nom` of 5 is not used and goes to `extras`.
  EXPECT_EQ(t.generators[0].p_nom, (Floats{1, 2, 3}));
  EXPECT_EQ(t.generators[0].cost, (Floats{12.5}));
  EXPECT_TRUE(t.generators[0].extras.find("p_nom"));
  // The limits of the second phase differ, 2 and 3, so there is no fixed output to derive.
  EXPECT_TRUE(t.generators[1].p_nom.empty());
  // `energy_cost_rate` is stated as null and takes precedence over `cost`. The result is a NaN
  // entry and not the 99, so the bad field is not hidden by the other one.
  ASSERT_TRUE(t.generators[1].cost);
  EXPECT_TRUE(std::isnan(t.generators[1].cost->at(0)));
  EXPECT_EQ(t.generators[1].configuration, DistConfiguration::Delta);
  // The two matrices of a shunt must have the same size. `B_3_3` makes B 3 by 3, so G is padded to
  // match. `G_from_1_1` belongs to another prefix and leaves the 0.1 alone.
  EXPECT_EQ(t.shunts[0].g, (Matrix{{0.1, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(t.shunts[0].b, (Matrix{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}}));
  EXPECT_TRUE(std::isnan(t.capacitors[0].q_rated));
  EXPECT_EQ(t.capacitors[0].configuration, DistConfiguration::Delta);
  std::vector<std::string> want = {
      "capacitor c1: `v_nom` missing; read as NaN",
      "shunt h1: G is 1x1 but B is 3x3; the smaller padded with zeros to 3x3",
  };
  EXPECT_EQ(r.of(codes::READ_BMOPF_VALUE_DEFAULTED), want);
  // Case does not matter for a configuration, as the deltas above show, but a trailing space does:
  // `Wye ` is reported and read as wye.
  EXPECT_EQ(r.of(codes::READ_BMOPF_VALUE_UNSUPPORTED),
            std::vector<std::string>{
                "load d7: configuration `Wye ` is not WYE, DELTA, or SINGLE_PHASE; read as WYE"});
}

// ---------------------------------------------------------------------------
// Transformers.

TEST(BmopfRead, NWindingTransformers) {
  Read r = doc(R"("transformer": {"n_winding": {
    "t1": {"s_rating": 1000, "x_sc": {"1_2": 0.5, "1_3": "x"}, "note": 1,
           "windings": [{"terminal_map": ["1", "2", "3", "4"], "v_nom": 10, "r_winding": 0.3,
                         "configuration": "Yy", "i_max": [5]},
                        5,
                        {"terminal_map": ["1", "2"], "v_ref": 4, "configuration": "delta", "delta_roll": -1},
                        {"terminal_map": ["1", "2", "3"], "v_nom": 1, "delta_roll": 1.0, "r_neutral": "x"}]},
    "t2": {}}})");
  const auto& t = r.t().transformers;
  ASSERT_EQ(t.size(), 2u);
  const DistTransformer& a = t[0];
  // The entry 5 is no object and is skipped, so the windings after it move up by one in the table.
  ASSERT_EQ(a.windings.size(), 3u);
  // Four terminals in wye make three phases, and `v_nom` is then the voltage to neutral. `v_ref`
  // holds the voltage between phases, 10 * sqrt(3).
  EXPECT_DOUBLE_EQ(a.windings[0].v_ref, 10 * 1.7320508075688772);
  // 100 * 0.3 / (3 * 10^2 / 1000)
  EXPECT_DOUBLE_EQ(a.windings[0].r_pct, 100.0);
  EXPECT_EQ(a.windings[1].conn, WindingConnection::Delta);
  // A stated `v_ref` is taken as it is, without a factor.
  EXPECT_EQ(a.windings[1].v_ref, 4.0);
  EXPECT_TRUE(a.windings[2].r_neutral && std::isnan(*a.windings[2].r_neutral));
  // Three windings have 3 * 2 / 2 = 3 pairs, in the order 1_2, 1_3, 2_3. With the base impedance
  // of 0.3 from above, 0.5 becomes about 166.7 percent. The string reads as NaN and the pair that
  // is not stated reads as 0, so the two can be told apart.
  ASSERT_EQ(a.xsc_pct.size(), 3u);
  EXPECT_DOUBLE_EQ(a.xsc_pct[0], 100 * 0.5 / 0.3);
  EXPECT_TRUE(std::isnan(a.xsc_pct[1]));
  EXPECT_EQ(a.xsc_pct[2], 0.0);
  EXPECT_EQ(a.phases, 3u);
  // The winding ratings have no typed field and are kept by winding position, counted from 0.
  EXPECT_EQ(*a.extras.find("bmopf_winding_metadata"),
            *core::json::parse_document(R"({"0": {"i_max": [5]}})"));
  // This key counts from 1 and follows the document: the delta winding is the third entry there,
  // although it is second in the table after the skip. The roll of 1.0 on the last winding is not
  // recorded.
  EXPECT_EQ(*a.extras.find("bmopf_delta_rolls"), *core::json::parse_document(R"({"3": -1})"));
  EXPECT_EQ(*a.extras.find("bmopf_power_base"), Value(1000.0));
  EXPECT_TRUE(a.extras.find("note"));
  const DistTransformer& b = t[1];
  EXPECT_TRUE(b.windings.empty() && b.xsc_pct.empty());
  EXPECT_EQ(b.phases, 1u);
  // A rating that is not stated is recorded as null, which keeps it distinct from a rating of some
  // number.
  EXPECT_TRUE(b.extras.find("bmopf_power_base")->is_null());
  EXPECT_EQ(r.reader_lines(),
            (std::vector<std::string>{
                "READ.BMOPF.VALUE_UNSUPPORTED transformer t1: winding 1 connection `YY` is not WYE "
                "or DELTA; read as WYE",
                "READ.BMOPF.SOURCE_MALFORMED transformer t1: winding 2 is not an object; skipped",
                "READ.BMOPF.RETAINED_SOURCE_ONLY transformer t1: `note` is outside the schema; "
                "kept in extras"}));

  std::string many = R"("transformer": {"n_winding": {"big": {"windings": [)";
  // Builds 65 empty windings, one above the limit of 64.
  for (int k = 0; k < 65; ++k) many += k ? ",{}" : "{}";
  Read r65 = doc(many + "]}}}");
  EXPECT_EQ(r65.t().transformers[0].windings.size(), 64u);
  EXPECT_EQ(r65.of(codes::READ_BMOPF_RECORD_DROPPED),
            std::vector<std::string>{
                "transformer big: 65 windings exceed the supported maximum of 64; the rest are "
                "ignored"});
}

TEST(BmopfRead, TwoWindingKindsAndCenterTap) {
  Read r = doc(R"(
    "bus": {"s": {"terminal_names": ["1", "2", "N"], "vpn_min": [115], "vpn_max": [125]}},
    "transformer": {
      "wye_delta": {"wd": {"s_rating": 100000, "v_nom_from": 1000, "v_nom_to": 400, "r_series": 1, "x_series": 2,
                           "tap_ratio": [1.05, 1.1], "tap_min": 0.9, "tap_ratio_min": 0.95}},
      "delta_wye": {"dw": {"s_rating": 100000, "v_nom_from": 1000, "v_nom_to": 400, "r_series": 1, "x_series": 2}},
      "center_tap": {
        "c1": {"s_rating": 100, "v_nom_from": 10, "v_nom_to": 240, "bus_to": "s", "terminal_map_to": ["1", "2", "N"],
               "x_series_from": 1, "x_series_to": 288, "r_series_to": 576},
        "c2": {"s_rating": 100, "v_nom_from": 10, "v_nom_to": 240, "bus_to": "s", "terminal_map_to": ["1", "N", "2"]},
        "c3": {"s_rating": 100, "v_nom_from": 10, "v_nom_to": 120, "terminal_map_to": ["1", "N"],
               "x_series_from": 1}},
      "Single_Phase": {"x": {}}})");
  const auto& t = r.t().transformers;
  // Six transformers from five subtypes. An unknown subtype is not discarded: it is read as a
  // single phase pair, and its original name is kept in `extras`.
  ASSERT_EQ(t.size(), 6u);
  // Kinds in key order: Single_Phase, center_tap, delta_wye, wye_delta.
  EXPECT_EQ(t[0].name, "x");
  EXPECT_EQ(t[0].extras.find("bmopf_subtype")->as_string(), "Single_Phase");
  const DistTransformer& c1 = t[1];
  ASSERT_EQ(c1.windings.size(), 3u);
  // The secondary is split into two halves that share the neutral, one from 1 to N and one from N
  // to 2. In c2 the neutral stands in the middle of the map and the halves come out the same way.
  EXPECT_EQ(c1.windings[1].terminal_map, (TerminalMap{"1", "N"}));
  EXPECT_EQ(c1.windings[2].terminal_map, (TerminalMap{"N", "2"}));
  // c1 and c2 both state 240 V for the secondary, but c1 halves it to 120 and c2 below keeps 240
  // for a half. The bus band of 115 to 125 V has its middle at 120, which is why c2 gets a finding
  // about twice the expected voltage.
  EXPECT_EQ(c1.windings[1].v_ref, 120.0);
  // Z2 = 240^2 / 100 = 576: r_pct 100, doubled for each half.
  EXPECT_DOUBLE_EQ(c1.windings[1].r_pct, 200.0);
  ASSERT_EQ(c1.xsc_pct.size(), 3u);
  // The primary base is 10^2 / 100 = 1 ohm, so 1 ohm is 100 percent. The secondary 288 ohm on the
  // base of 576 is 50 percent, which gives 150 for the primary and one half. Between the two
  // halves it counts twice, which gives 100.
  EXPECT_DOUBLE_EQ(c1.xsc_pct[0], 100 * 1 / 1.0 + 50.0);
  EXPECT_DOUBLE_EQ(c1.xsc_pct[2], 100.0);
  const DistTransformer& c2 = t[2];
  EXPECT_EQ(c2.windings[1].v_ref, 240.0);
  EXPECT_EQ(c2.windings[2].terminal_map, (TerminalMap{"N", "2"}));
  // An unsplit center tap keeps one entry for its one winding pair.
  const DistTransformer& c3 = t[3];
  EXPECT_EQ(c3.windings.size(), 2u);
  EXPECT_EQ(c3.xsc_pct, (Floats{100.0}));
  const DistTransformer& dw = t[4];
  EXPECT_EQ(dw.windings[0].conn, WindingConnection::Delta);
  // The ohms are referred to the wye side, here the secondary: 400^2 / 100000 = 1.6 ohm. The
  // resistance of 1 ohm is 62.5 percent, shared equally by the two windings at 31.25.
  EXPECT_DOUBLE_EQ(dw.windings[0].r_pct, 50.0 / 1.6);
  const DistTransformer& wd = t[5];
  EXPECT_EQ(wd.phases, 3u);
  // Here the wye side is the primary, with 1000^2 / 100000 = 10 ohm. The resistance of 1 ohm is 10
  // percent, 5 for each winding, and the reactance of 2 ohm is 20 percent for the pair.
  EXPECT_DOUBLE_EQ(wd.windings[0].r_pct, 5.0);
  EXPECT_DOUBLE_EQ(wd.windings[1].r_pct, 5.0);
  EXPECT_EQ(wd.windings[1].conn, WindingConnection::Delta);
  EXPECT_DOUBLE_EQ(wd.xsc_pct[0], 20.0);
  // The first entry of the `tap_ratio` array is used and is applied to the primary winding.
  EXPECT_EQ(wd.windings[0].tap, 1.05);
  // `tap_ratio_min` wins over `tap_min` and is stored under the shorter name, so one bound remains
  // and not two that disagree.
  EXPECT_EQ(*wd.extras.find("tap_min"), Value(0.95));
  EXPECT_FALSE(wd.extras.find("tap_ratio_min"));
  EXPECT_EQ(r.of(codes::READ_BMOPF_VALUE_UNSUPPORTED),
            std::vector<std::string>{
                "transformer x: subtype `Single_Phase` is outside the schema; read as a single "
                "phase pair"});
  EXPECT_EQ(r.of(codes::READ_BMOPF_VALUE_DEFAULTED),
            (std::vector<std::string>{
                "transformer x: s_rating or v_nom missing or nonpositive; impedances read as zero",
                "transformer c2: v_nom_to 240 is about twice the 120 V the secondary bus states "
                "phase to neutral, the value a full span reading gives; the convention is the "
                "per leg voltage"}));
}

TEST(BmopfRead, RegulatorLegsAndOpenDeltaSplit) {
  Read r = doc(R"(
    "bus": {"hv": {"terminal_names": ["1", "2", "3"], "vpp_min": [12000], "vpp_max": [13000]}},
    "transformer": {
      "open_delta_regulator": {
        "R1": {"connection": "ABBC", "bus_from": "hv", "bus_to": "lv", "s_rating": 100000,
               "tap_ratio": [1.0125], "r_series_from": 1562.5, "v_nom_from": 1},
        "R2": {"connection": "abbc", "terminal_map_from": ["1"], "tap_ratio": 1.02}},
      "single_phase_autotransformer": {"A1": {"tap_ratio": []}}})");
  const auto& t = r.t().transformers;
  // R1 becomes two legs, and R2 and A1 give one transformer each.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].name, "R1");
  EXPECT_EQ(t[1].name, "R1:leg2");
  // ABBC means one leg from A to B and one from B to C. R1 states no terminal map, so the
  // connection supplies the terminals 1, 2 and 2, 3.
  EXPECT_EQ(t[0].windings[0].terminal_map, (TerminalMap{"1", "2"}));
  EXPECT_EQ(t[1].windings[1].terminal_map, (TerminalMap{"2", "3"}));
  // The base is the middle of the stated band, (12000 + 13000) / 2. Bus `lv` states no voltage, so
  // the secondary takes the same base. The `v_nom_from` of 1 is outside the schema for this
  // subtype and has no influence.
  EXPECT_EQ(t[0].windings[0].v_ref, 12500.0);
  EXPECT_EQ(t[0].windings[1].v_ref, 12500.0);
  // A regulator carries its tap on the secondary winding. The array has one entry, which goes to
  // the first leg; the second leg stays at 1.0.
  EXPECT_EQ(t[0].windings[1].tap, 1.0125);
  EXPECT_EQ(t[1].windings[1].tap, 1.0);
  EXPECT_EQ(t[0].windings[0].tap, 1.0);
  // The base is 12500^2 / 100000 = 1562.5 ohm, equal to the stated resistance, so the result is
  // 100 percent.
  EXPECT_DOUBLE_EQ(t[0].windings[0].r_pct, 100.0 * 1562.5 / (12500.0 * 12500.0 / 100000));
  EXPECT_TRUE(t[1].extras.find("r_series_from") && t[1].extras.find("v_nom_from"));
  EXPECT_EQ(t[2].name, "R2");
  // The connection name is matched by case, so `abbc` is unknown. The unit is then read as one leg
  // on the terminals it states, without a split.
  EXPECT_EQ(t[2].windings[0].terminal_map, (TerminalMap{"1"}));
  EXPECT_EQ(t[2].windings[1].tap, 1.02);
  EXPECT_EQ(t[3].windings[1].tap, 1.0);
  EXPECT_EQ(r.reader_lines(),
            (std::vector<std::string>{
                "READ.BMOPF.TRANSFORMER_OPEN_DELTA_SPLIT transformer R1: open_delta_regulator "
                "(connection ABBC) reads as legs `R1` and `R1:leg2`",
                "READ.BMOPF.RETAINED_SOURCE_ONLY transformer R1: `v_nom_from` is outside the "
                "schema; kept in extras",
                "READ.BMOPF.RETAINED_SOURCE_ONLY transformer R1:leg2: `v_nom_from` is outside the "
                "schema; kept in extras",
                "READ.BMOPF.VALUE_UNSUPPORTED transformer R2: open delta connection `abbc` is "
                "outside the schema; read as one leg on the stated terminals",
                "READ.BMOPF.VALUE_DEFAULTED transformer R2: s_rating missing or nonpositive; "
                "impedances read as zero",
                "READ.BMOPF.VALUE_DEFAULTED transformer R2: neither bus states a voltage band or "
                "source; winding voltage bases read as 1",
                "READ.BMOPF.VALUE_DEFAULTED transformer A1: s_rating missing or nonpositive; "
                "impedances read as zero",
                "READ.BMOPF.VALUE_DEFAULTED transformer A1: neither bus states a voltage band or "
                "source; winding voltage bases read as 1"}));
}

TEST(BmopfRead, RegulatorLegsTakeTheRatedVoltageThroughTheNetwork) {
  // No bus states a band: the 208 V rating of the bank before the
  // regulator reaches it (not the 1.05 pu the source holds), and its ohms
  // keep their value on that base. An island no voltage reaches keeps 1 V.
  Read r = doc(R"(
    "bus": {"s": {"terminal_names": ["1", "2", "3"]}, "m": {"terminal_names": ["1", "2", "3"]},
            "lv": {"terminal_names": ["1", "2", "3", "4"]}, "r": {"terminal_names": ["1"]},
            "i1": {"terminal_names": ["1"]}, "i2": {"terminal_names": ["1"]}},
    "voltage_source": {"v": {"bus": "s", "terminal_map": ["1", "2", "3"],
                             "v_magnitude": [7560, 7560, 7560], "v_angle": [0, -120, 120]}},
    "switch": {"sw": {"bus_from": "s", "bus_to": "m", "terminal_map_from": ["1", "2", "3"],
                      "terminal_map_to": ["1", "2", "3"]}},
    "transformer": {
      "delta_wye": {"bank": {"bus_from": "m", "bus_to": "lv", "s_rating": 100000,
                             "terminal_map_from": ["1", "2", "3"],
                             "terminal_map_to": ["1", "2", "3", "4"],
                             "v_nom_from": 12470.77, "v_nom_to": 208}},
      "single_phase_autotransformer": {
        "reg": {"bus_from": "lv", "bus_to": "r", "terminal_map_from": ["1", "2"],
                "terminal_map_to": ["1"], "s_rating": 50000, "x_series_from": 0.1},
        "far": {"bus_from": "i1", "bus_to": "i2", "terminal_map_from": ["1"],
                "terminal_map_to": ["1"], "s_rating": 50000}}})");
  // `delta_wye` is read before `single_phase_autotransformer`, and `far` sorts before `reg`, which
  // fixes the indices used below.
  const auto& t = r.t().transformers;
  ASSERT_EQ(t.size(), 3u);
  const DistTransformer& reg = t[2];
  ASSERT_EQ(reg.name, "reg");
  EXPECT_EQ(t[0].windings[1].v_ref, 208.0);
  const double pn = 208.0 / std::sqrt(3.0);
  EXPECT_NEAR(reg.windings[0].v_ref, pn * std::sqrt(3.0), 1e-6);  // across two phases
  EXPECT_NEAR(reg.windings[1].v_ref, pn, 1e-9);
  // Written in phase voltages, 3 * pn^2 is 208^2, so the base is 43264 / 50000 = 0.865 ohm and 0.1
  // ohm is about 11.6 percent. On a base of 1 V the same ohms would give an absurdly large
  // percentage.
  EXPECT_NEAR(reg.xsc_pct[0], 100.0 * 0.1 / (3 * pn * pn / 50000), 1e-9);
  EXPECT_EQ(t[1].windings[0].v_ref, 1.0);
  // An estimated base is reported just like the fallback to 1 V, with the voltages that were used,
  // because neither value is stated in the document.
  const auto notes = r.of(codes::READ_BMOPF_VALUE_DEFAULTED);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "transformer far: neither bus states a voltage band or source; winding voltage "
            "bases read as 1");
  EXPECT_EQ(notes[1],
            "transformer reg: neither bus states a voltage band or source; winding voltage "
            "bases estimated from the transformer ratings through the network (208 V, 120.1 V)");
}

// ---------------------------------------------------------------------------
// Control profiles and inverter-based resources.

TEST(BmopfRead, EnumerationMembersAndRepeatedNames) {
  // An enumeration may be written as a string or as an object with a single key and a null value.
  // The records mix accepted and rejected spellings, and repeat names in another case and under
  // `extras`.
  Read r = doc(R"(
    "ibr": {
      "A1": {"topology": {"THREE_LEG": null}, "prime_mover": 3, "voltage_aggregation": {},
             "bus": 7, "control_profile": 3, "s_max": [10, "x"], "i_max": [], "p_avail": [5, 6], "owner": "x"},
      "a1": {},
      "inv1": {"topology": "three_leg", "prime_mover": null, "voltage_aggregation": {"AVERAGE": 1}}},
    "control_profile": {
      "cp": {"power_factor": {"pf": 1, "mode": "fixed"}, "note": 1,
             "volt_var": {"q_unit": "KVAR", "breakpoints": [0.9, "x"], "p_min_for_q": [], "curve": 1},
             "volt_watt": {"p_ref": {"P_MAX": 1}, "p_unit": "W"}},
      "cp2": {"volt_var": "text", "power_factor": {"pf": []}}},
    "extras": {"control_profile": {"CP": {"power_factor": 5}, "cp3": {}}, "ibr": {"inv1": {}}})");
  const auto& t = r.t();
  // Names are compared without regard to case, so `a1` repeats `A1` and the first record stays.
  // The second `inv1`, under `extras`, is dropped in the same way.
  ASSERT_EQ(t.ibrs.size(), 2u);
  const DistIbr& a = t.ibrs[0];
  EXPECT_EQ(a.topology, IbrTopology::ThreeLeg);
  // A rejected value falls back to the default where the field must have one, and leaves an
  // optional field such as `voltage_aggregation` unset.
  EXPECT_EQ(a.prime_mover, IbrPrimeMover::Generic);
  EXPECT_FALSE(a.voltage_aggregation);
  // The number 7 is not turned into the bus name "7"; the reference stays empty.
  EXPECT_EQ(a.bus, "");
  EXPECT_FALSE(a.control_profile);
  // An entry that is not a number keeps its place in the list, so the others stay with their
  // phases.
  EXPECT_EQ(a.s_max.size(), 2u);
  EXPECT_EQ(a.i_max, Floats{});
  EXPECT_EQ(a.p_avail, 5.0);
  EXPECT_TRUE(a.extras.find("owner"));
  // Enumeration values are matched by case, so `three_leg` is unknown and the topology falls back
  // to single phase.
  EXPECT_EQ(t.ibrs[1].topology, IbrTopology::SinglePhase);
  ASSERT_EQ(t.control_profiles.size(), 3u);
  const DistControlProfile& cp = t.control_profiles[0];
  EXPECT_EQ(cp.power_factor, PowerFactorControl{1.0});
  ASSERT_TRUE(cp.volt_var);
  // One bad field does not discard the control around it: the unit is left unset, while the
  // breakpoints next to it are read.
  EXPECT_FALSE(cp.volt_var->q_unit);
  EXPECT_EQ(cp.volt_var->breakpoints.size(), 2u);
  EXPECT_FALSE(cp.volt_var->p_min_for_q);
  EXPECT_EQ(cp.volt_watt->p_unit, VoltWattPowerUnit::W);
  // The key is valid, but it carries the value 1 where null is expected, so the field is ignored.
  EXPECT_FALSE(cp.volt_watt->p_ref);
  EXPECT_TRUE(cp.extras.find("note"));
  EXPECT_FALSE(t.control_profiles[1].volt_var);
  // `pf` is an empty array and supplies no number, so no power factor control is made, not even
  // one with a default.
  EXPECT_FALSE(t.control_profiles[1].power_factor);
  EXPECT_EQ(t.control_profiles[2].name, "cp3");
  std::vector<std::string> got;
  for (const auto& f : r.findings)
    if (f.is(codes::READ_BMOPF_SOURCE_MALFORMED) || f.is(codes::READ_BMOPF_RECORD_DROPPED) ||
        f.is(codes::READ_BMOPF_FIELD_DROPPED))
      got.push_back(f.message());
  // Findings follow the order of reading: the top level tables first, then the records under
  // `extras`, which is why the repeated `inv1` comes last.
  const std::vector<std::string> want = {
      "ibr A1 prime_mover: invalid type: integer `3`, expected string or map; field ignored",
      "ibr A1 voltage_aggregation: invalid value: map, expected map with a single key; field "
      "ignored",
      "ibr a1: the document declares this name at the top level and under `extras`; the second "
      "copy is dropped",
      "ibr inv1 topology: unknown variant `three_leg`, expected one of `SINGLE_PHASE`, "
      "`THREE_LEG`, `FOUR_LEG`; field ignored",
      "ibr inv1 prime_mover: invalid type: null, expected string or map; field ignored",
      "ibr inv1 voltage_aggregation: invalid type: integer `1`, expected unit; field ignored",
      "control_profile cp power_factor: `mode` is not read; dropped",
      "control_profile cp volt_var q_unit: unknown variant `KVAR`, expected `VA_FRACTION` or "
      "`VAR`; field ignored",
      "control_profile cp volt_var: `curve` is not read; dropped",
      "control_profile cp volt_watt p_ref: invalid type: integer `1`, expected unit; field ignored",
      "control_profile cp2: `volt_var` is not an object; dropped",
      "control_profile CP: the document declares this name at the top level and under `extras`; "
      "the second copy is dropped",
      "ibr inv1: the document declares this name at the top level and under `extras`; the second "
      "copy is dropped",
  };
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// Geographic side data.

TEST(BmopfRead, GeoMetadataAndReferenceSystems) {
  using core::geo::CoordinateSpace;
  using core::geo::GeographicSpace;
  using core::geo::ProjectedSpace;
  struct Case {
    std::string members;
    std::vector<std::string> want;
    std::optional<CoordinateSpace> space;  // the network's, once a geometry lands
  };
  // The same bus is used in each case. It has its own geometry, so whether its coordinates are
  // assigned shows if the metadata of the case was accepted.
  const std::string bus =
      R"("bus": {"b1": {"terminal_names": ["1"], "geo": {"type": "Point", "coordinates": [100, 2]}}})";
  const std::string invalid_crs =
      "invalid geometry coordinate reference system; geometry retained without assigning "
      "coordinates";
  // Bad metadata or a bad reference system blocks the coordinates of the bus as well, since its
  // numbers would have no known meaning. A bad feature collection or feature is merely reported,
  // and the bus keeps its location. The identifier is compared without regard to case but is not
  // trimmed: `epsg:4326` is geographic, while the one with a leading space is taken as a projected
  // system. With no system stated, EPSG:4326 applies.
  const Case cases[] = {
      {R"("extras": {"geojson": {"type": "FeatureCollection", "features": [], "kelvane_geo": {"space": "paper"}}})",
       {"invalid kelvane_geo metadata: field `space`: unknown variant `paper`, expected one of "
        "`geographic`, `projected`, `diagram`, `unknown`; geometry retained without assigning "
        "coordinates"},
       std::nullopt},
      {R"("extras": {"geojson": {"type": "FeatureCollection", "features": [], "kelvane_geo": {"kind": "drawn", "space": "unknown"}}})",
       {"invalid kelvane_geo metadata: field `kind`: unknown variant `drawn`, expected one of "
        "`source`, `synthetic`, `manual`, `derived`; geometry retained without assigning "
        "coordinates"},
       std::nullopt},
      {R"("meta": {"crs": "   "})", {invalid_crs}, std::nullopt},
      {R"("meta": {"crs": null}, "extras": {"geojson": {"type": "FeatureCollection", "features": [], "crs": "EPSG:3857"}})",
       {invalid_crs},
       std::nullopt},
      {R"("meta": {"crs": " EPSG:4326"})", {}, ProjectedSpace{" EPSG:4326"}},
      {R"("meta": {"crs": {"properties": {"name": "epsg:4326"}}}, "extras": {"geojson": {"type": "FeatureCollection"}})",
       {"invalid GeoJSON feature collection; retained without assigning its coordinates"},
       GeographicSpace{"epsg:4326"}},
      {R"("extras": {"geojson": {"type": "FeatureCollection", "features": [{"properties": {"kind": "bus", "id": 5}}]}})",
       {"feature (missing kind or id): geometry is invalid or names no matching element; retained "
        "without assigning coordinates"},
       GeographicSpace{"EPSG:4326"}},
  };
  for (const auto& c : cases) {
    const std::string& members = c.members;
    // The schema goes into the case's own meta when it has one.
    Read r = members.starts_with("\"meta\"") ? read("{" + bus + "," + members + "}")
                                             : doc(bus + "," + members);
    std::vector<std::string> got;
    // Messages that end in "kept in extras" concern unknown fields and are left out, so what
    // remains is about geometry. The finding about the absent schema, which cases with their own
    // `meta` produce, has another code and does not get in.
    for (const auto& f : r.findings)
      if (f.is(codes::READ_BMOPF_RETAINED_SOURCE_ONLY) && !f.message().ends_with("kept in extras"))
        got.push_back(f.message());
    EXPECT_EQ(got, c.want) << c.members;
    // ASSERT is needed here, because the lines below dereference the optional. A network space is
    // present exactly when a geometry was assigned.
    ASSERT_EQ(r.t().geo.has_value(), c.space.has_value()) << c.members;
    if (c.space) {
      EXPECT_EQ(r.t().geo->space, *c.space) << c.members;
      EXPECT_EQ(r.t().geo->kind, DistLocationKind::Source);
      // The coordinates are stored as written in the projected case as well; the reader does not
      // convert them.
      EXPECT_EQ(r.t().buses[0].location->x, 100.0);
    } else {
      EXPECT_FALSE(r.t().buses[0].location) << c.members;
    }
  }
}

// ---------------------------------------------------------------------------
// Bounded memory and the read road.

TEST(BmopfRead, MatrixBudgetBoundsAmplification) {
  // Each 30-byte line code asks for six 64 by 64 matrices; the read keeps to
  // a budget proportional to the document's size and drops the rest.
  std::string text = "{\"linecode\":{";
  // Large enough for the budget to run out before the last line code, which a check below
  // confirms.
  const int n = 2000;
  for (int k = 0; k < n; ++k)
    text += (k ? ",\"" : "\"") + std::to_string(k) + "\":{\"R_series_64_64\":1}";
  text += "}}";
  Read r = read(text);
  // The budget is computed from the size of the text that was read, so this value follows the
  // generated document and no constant has to be kept in step.
  const std::uint64_t cells = bm::matrix_cell_budget(text.size());
  // One entry at 64, 64 sizes the whole set of six matrices: 6 * 64 * 64 = 24576 cells for a
  // single number in the document.
  const std::uint64_t per_code = 6 * 64 * 64;
  // The line codes cost the same, so the rounded down quotient is the number that fits. A code
  // that does not fit completely is dropped as a whole and not cut down.
  EXPECT_EQ(r.t().linecodes.size(), cells / per_code);
  EXPECT_LT(r.t().linecodes.size(), static_cast<std::size_t>(n));
  const auto dropped = r.of(codes::READ_BMOPF_RECORD_DROPPED);
  // Each line code is either read or reported, so none disappears silently.
  EXPECT_EQ(dropped.size(), n - r.t().linecodes.size());
  // Keys are visited in text order, where "999" comes after "1999", so it is the last one dropped.
  EXPECT_EQ(dropped.back(),
            "linecode 999: its 64x64 matrices exceed what this document's size allows to "
            "allocate; dropped");
}

TEST(BmopfRead, ReadRoadSniffsAndRegisters) {
  // The text states neither a schema nor a format, and the file name is a plain `.json`. The
  // reader therefore has to be chosen from the registered ones by content.
  const std::string text =
      R"({"bus": {"b1": {"terminal_names": ["1", "2", "3"]}}, "voltage_source": {"s": {"bus": "b1", "terminal_map": ["1", "2", "3"]}}})";
  auto src = core::source::Source::from_memory(
      "case.json", core::source::Bytes::copy_of(std::string_view(text)));
  ASSERT_TRUE(src.ok());
  auto m = read::read_distribution_source(std::move(*src), read::distribution_readers());
  ASSERT_TRUE(m.ok()) << m.error().fmt_display();
}

}  // namespace
