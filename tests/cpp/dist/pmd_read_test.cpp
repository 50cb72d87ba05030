/*
 * Runs small PMD JSON texts through the reader and checks the tables, extras and findings that
 * come out. Most tests go through `read`, which expects the document to be accepted and flattens
 * its findings to strings, or `failure`, which expects a refusal without findings; a few call the
 * reader's number, terminal and matrix helpers directly. Records are stored in byte order of their
 * keys, so the indexes used in the checks follow from the key names, not from their place in the
 * text. Input that has no typed field is looked up in `extras`, often under a `pmd_` or otherwise
 * renamed key.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "dist/format/pmd/read.hpp"

namespace {

using namespace kelvane::dist;
using namespace kelvane::dist::model;
namespace pr = kelvane::dist::format::pmd::read;
using kelvane::core::json::parse_document;
using Json = kelvane::core::json::Value;

// JSON has no infinity, so an open limit is written as null. This is what such a null must become
// as an upper bound, and its negative as a lower one.
const double kReadInf = std::numeric_limits<double>::infinity();

// Owns the network and a flat copy of the findings, so a test can compare whole strings or search
// them after the collector is gone.
struct Read {
  MulticonductorNetwork network;
  std::vector<std::string> findings{};  // "<code> <message>"
  // The reference points into this object's network. Chained calls such as
  // `read(...).t().extras.find(...)` are valid only until the end of the full expression, because
  // the temporary dies there.
  const MulticonductorNetworkTables& t() const { return network.tables(); }
  bool has(std::string_view text) const {
    for (const auto& f : findings)
      if (f.find(text) != std::string::npos) return true;
    return false;
  }
};

// A refused document is recorded as a test failure but does not stop the test: an empty network is
// returned instead. Tests that index into the tables therefore check the size with ASSERT first
// where a missing record would mean an out of range access.
Read read(std::string_view text) {
  collect::Findings f;
  auto r = pr::read_document(text, f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().fmt_display());
  Read out{r.ok() ? std::move(*r) : MulticonductorNetwork()};
  // Code and message are joined by one space, and the exact comparisons in the tests depend on
  // that form.
  for (const auto& d : f.findings)
    out.findings.push_back(std::string(d.code()) + " " + d.message());
  return out;
}

// Also requires that the collector stayed empty, so a refusal is reported through the error alone
// and not half as findings.
std::string failure(std::string_view text) {
  collect::Findings f;
  auto r = pr::read_document(text, f);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(f.findings.empty());
  return r.ok() ? std::string() : r.error().fmt_display();
}

// A null pointer gives `<absent>` while a stored JSON null gives `null`. Tests use this to tell a
// member that was left out from one that was kept with a null value.
std::string compact(const Json* v) {
  return v ? kelvane::core::json::to_compact(*v) : "<absent>";
}

TEST(PmdRead, DocumentEntryRefusesOnlyWhatIsNotAnEngineeringObject) {
  // An empty object is a complete document. It takes 60 Hz without a finding, because the default
  // is reported only when line susceptance depends on it, as the later settings test shows.
  Read empty = read("{}");
  EXPECT_FALSE(empty.t().name);
  EXPECT_EQ(empty.t().base_frequency, 60.0);
  EXPECT_TRUE(empty.t().extras.empty());
  EXPECT_EQ(empty.t().source_format, DistSourceFormat::PmdJson);
  EXPECT_TRUE(empty.findings.empty());

  EXPECT_EQ(failure(R"({"data_model": "MATHEMATICAL"})"),
            "malformed PMD JSON: `data_model` is `MATHEMATICAL`; this reader supports the "
            "ENGINEERING model (convert MATHEMATICAL output back with "
            "PowerModelsDistribution.transform_solution or export the ENGINEERING model)");
  EXPECT_EQ(failure("[1]"), "malformed PMD JSON: top level is not an object");
  // The position is that of the last character read: the second line is two spaces, five
  // characters of `"bus"`, a colon, a space and the brace, which makes column 10.
  EXPECT_EQ(failure("{\n  \"bus\": {"),
            "malformed PMD JSON: EOF while parsing an object at line 2 column 10");

  // Only the mathematical model is refused. Another spelling or even a number for `data_model` is
  // accepted, and the value as stated is kept in extras.
  EXPECT_EQ(compact(read(R"({"data_model": "engineering"})").t().extras.find("pmd_data_model")),
            "\"engineering\"");
  EXPECT_EQ(compact(read(R"({"data_model": 2})").t().extras.find("pmd_data_model")), "2");
}

TEST(PmdRead, DocumentMembersSettingsAndUntypedTables) {
  // The text mixes input that must be kept with input that must be passed over: a frequency given
  // as a string, an empty component table, a `bus` that is an array, and a storage record that is
  // a bare number.
  Read r = read(R"({"name": "Feeder", "settings": {"base_frequency": "50", "x": 1},
      "files": ["a.dss"], "per_unit": false, "conductor_ids": [1, 2],
      "storage": {"s1": {"bus": "b"}, "s0": 3}, "empty": {}, "bus": [1],
      "linecode": {"lc": {"b_fr": [[1.0]]}}})");
  // The string "50" is not taken as a number, so the default of 60 applies, while the settings
  // object is kept whole with the string in it.
  EXPECT_EQ(r.t().name, "Feeder");
  EXPECT_EQ(r.t().base_frequency, 60.0);
  EXPECT_EQ(compact(r.t().extras.find("pmd_settings")), R"({"base_frequency":"50","x":1})");
  EXPECT_EQ(compact(r.t().extras.find("pmd_files")), R"(["a.dss"])");
  EXPECT_EQ(compact(r.t().extras.find("pmd_per_unit")), "false");
  EXPECT_EQ(compact(r.t().extras.find("pmd_conductor_ids")), "[1,2]");
  // A component table that is not an object yields no records and does not fail the read.
  EXPECT_TRUE(r.t().buses.empty());
  // Both storage records are kept, also the one that is just 3. The `empty` table adds no record
  // but still gets its finding.
  ASSERT_EQ(r.t().untyped.size(), 2u);
  EXPECT_EQ(r.t().untyped[0].class_name, "storage");
  EXPECT_EQ(r.t().untyped[0].name, "s0");
  // An untyped record becomes one property without a name whose value is the compact JSON text of
  // the record.
  EXPECT_EQ(r.t().untyped[1].props[0].value, R"({"bus":"b"})");
  EXPECT_FALSE(r.t().untyped[1].props[0].name);
  // Table findings come in key order, `empty` before `storage`, although the text has them the
  // other way round. The frequency finding is last and is raised because `b_fr` needs a frequency
  // to become siemens.
  const std::vector<std::string> want = {
      "READ.PMD.RETAINED_SOURCE_ONLY ENGINEERING `empty` components are not typed; kept untyped",
      "READ.PMD.RETAINED_SOURCE_ONLY ENGINEERING `storage` components are not typed; kept untyped",
      "READ.MULTICONDUCTOR.VALUE_DEFAULTED document states no settings.base_frequency and "
      "carries line susceptance; read at 60 Hz"};
  ASSERT_EQ(r.findings.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.findings[i], want[i]);
}

TEST(PmdRead, RecordsInKeyByteOrderLastRepeatWins) {
  // Bytes are compared, not numbers, so `b10` sorts before `b2` ('1' is below '2'). The repeated
  // `b2` keeps its later terminals, and `x`, which is not an object, makes no bus.
  Read r = read(R"({"bus": {"b2": {"terminals": [1]}, "b10": {}, "b2": {"terminals": [7]},
      "x": 5}})");
  ASSERT_EQ(r.t().buses.size(), 2u);
  EXPECT_EQ(r.t().buses[0].id, "b10");
  EXPECT_EQ(r.t().buses[1].id, "b2");
  EXPECT_EQ(r.t().buses[1].terminals, (std::vector<std::string>{"7"}));
}

// The reader infers neutral names from wye connected elements and stores them in one extra. Each
// case pairs a document with that extra, or with `<absent>` when nothing may be inferred.
TEST(PmdRead, WyeNeutralPrepass) {
  struct Case {
    const char* doc;
    const char* conventions;
  };
  for (Case c : {
           // In the wye cases that yield a name, it is the last connection. Four load connections
           // give `4`, three give nothing, and lower case `wye` does not count. A source needs a
           // last magnitude of zero: vm [1, 1, 0] yields `n`, [1, 0.5] nothing. The shunt on [3,
           // 9] yields `9`, and of the transformer windings only the wye one yields `0`. Names
           // come out sorted, `9` before `n`, although the source stands first.
           Case{R"({"load": {"l": {"configuration": "WYE", "connections": [1, 2, 3, 4]}}})",
                R"({"neutral":["4"]})"},
           Case{R"({"load": {"l": {"configuration": "WYE", "connections": [1, 2, 3]}}})",
                "<absent>"},
           Case{R"({"load": {"l": {"configuration": "wye", "connections": [1, 4]}}})", "<absent>"},
           Case{R"({"voltage_source": {"v": {"configuration": "WYE", "connections": [1, 2, "n"],
                  "vm": [1, 1, 0]}}, "shunt": {"s": {"configuration": "WYE",
                  "connections": [3, 9]}}})",
                R"({"neutral":["9","n"]})"},
           Case{R"({"voltage_source": {"v": {"configuration": "WYE", "connections": [1, 2],
                  "vm": [1, 0.5]}}})",
                "<absent>"},
           Case{R"({"transformer": {"t": {"configuration": ["DELTA", "WYE"],
                  "connections": [[1, 2, 3], [1, 2, 3, 0]]}}})",
                R"({"neutral":["0"]})"},
       }) {
    Read r = read(c.doc);
    EXPECT_EQ(compact(r.t().extras.find("bmopf_terminal_conventions")), c.conventions) << c.doc;
  }
}

TEST(PmdRead, NumbersBoundsAndTerminalNames) {
  struct Case {
    const char* key;
    const char* value;
    double want;
  };
  // What a null means depends on the key: infinity for `vm_ub`, `cm_ub`, `pmax` and `max`, minus
  // infinity for `qg_lb` and `vmin`, and not a number for `pg` and a bare `ub`. A quoted "5" is
  // not a number either. The largest unsigned 64 bit integer must still convert to a double rather
  // than be rejected.
  for (Case c :
       {Case{"vm_ub", "null", kReadInf}, Case{"cm_ub", "null", kReadInf}, Case{"pmax", "null", kReadInf},
        Case{"qg_lb", "null", -kReadInf}, Case{"vmin", "null", -kReadInf}, Case{"pg", "null", NAN},
        Case{"max", "null", kReadInf}, Case{"ub", "null", NAN}, Case{"rs", "\"5\"", NAN},
        Case{"rs", "7", 7.0}, Case{"rs", "18446744073709551615", 18446744073709551615.0}}) {
    const double got = pr::number_or_bound(c.key, *parse_document(c.value));
    // NaN is unequal to itself, so EXPECT_EQ could not pass for these cases.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.key << " " << c.value;
    } else {
      EXPECT_EQ(got, c.want) << c.key << " " << c.value;
    }
  }
  // Only strings and integers that fit a signed 64 bit value give a name. The float 2.0, the
  // boolean, the null and 9223372036854775808, one past the maximum, each give an empty name, so
  // the positions still line up with the other per terminal arrays.
  Json names = *parse_document(R"([1, "N", 2.0, -4, true, 9223372036854775808, null])");
  EXPECT_EQ(pr::terminal_names(&names), (std::vector<std::string>{"1", "N", "", "-4", "", "", ""}));
  Json obj = *parse_document(R"({"pg_ub": [1, null], "o": {}, "v": [0.23, 0.24, 0.23]})");
  // Entries are scaled by 1000, so 1 becomes 1000, and the null becomes infinity because the key
  // ends in `_ub`. A member that is not an array gives no list at all.
  EXPECT_EQ(pr::kilo_list(obj.as_object(), "pg_ub"), (Floats{1000.0, kReadInf}));
  EXPECT_FALSE(pr::kilo_list(obj.as_object(), "o"));
  // The index list picks which entries to use. Entries 0, 1 and 2 differ, so a list comes back;
  // entries 0 and 2 are both 0.23 and collapse to the single value 230. Index 3 lies past the end,
  // which voids the whole result even though index 0 is valid.
  EXPECT_EQ(std::get<Floats>(pr::kilo_by_terminal(obj.as_object(), {0, 1, 2}, "v")),
            (Floats{230.0, 240.0, 230.0}));
  EXPECT_EQ(std::get<double>(pr::kilo_by_terminal(obj.as_object(), {0, 2}, "v")), 230.0);
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(pr::kilo_by_terminal(obj.as_object(), {0, 3}, "v")));
}

TEST(PmdRead, MatricesAreArraysOfColumns) {
  // Each call uses its own reader, so neither findings nor the matrix allowance carry over from
  // one case to the next.
  auto one = [](const char* text, std::vector<std::string>* findings = nullptr) {
    format::pmd::PmdReader reader;
    // 1048576 cells is far above the 4096 of a 64 x 64 matrix, so a matrix dropped here is dropped
    // by the dimension limit or its shape, not by the allowance.
    reader.cell_allowance = 1 << 20;
    Json v = *parse_document(text);
    auto m = pr::read_matrix(reader, "shunt s", "gs", &v);
    if (findings)
      for (const auto& d : reader.findings.findings) findings->push_back(d.message());
    return m;
  };
  // The outer array lists columns while Matrix lists rows, so the columns (1, 2) and (3, 4) become
  // the rows (1, 3) and (2, 4).
  EXPECT_EQ(one("[[1, 2], [3, 4]]"), (Matrix{{1, 3}, {2, 4}}));
  std::vector<std::string> f;
  // Two columns make a 2 x 2 matrix, so the third entry of the first column is cut off. The 5 is
  // column 1 counting from zero and is filled with zeros.
  EXPECT_EQ(one("[[1, 9, 9], 5]", &f), (Matrix{{1, 0}, {9, 0}}));
  EXPECT_EQ(f, std::vector<std::string>{"shunt s: `gs` column 1 is not an array; kept as zeros"});
  f.clear();
  std::string wide = "[";
  // The dimension comes from the number of columns, so 65 empty ones are enough to pass the limit
  // of 64.
  for (int i = 0; i < 65; ++i) wide += i ? ",[]" : "[]";
  EXPECT_FALSE(one((wide + "]").c_str(), &f));
  EXPECT_EQ(f, std::vector<std::string>{
                   "shunt s: matrix dimension 65 exceeds the supported maximum of 64; dropped"});
  f.clear();
  EXPECT_FALSE(one("3", &f));
  EXPECT_EQ(f, std::vector<std::string>{"shunt s: `gs` is not an array of columns; dropped"});
  // A null cell stays visible as NaN instead of turning into zero.
  Matrix nulls = *one("[[null]]");
  EXPECT_TRUE(std::isnan(nulls[0][0]));
}

TEST(PmdRead, LineCodesPadConvertAndKeepCapacitance) {
  Read r = read(R"({"settings": {"base_frequency": 50}, "linecode": {
      "lc": {"rs": [[1, 2, 3], [4, 5, 6], [7, 8, 9]], "xs": [[1]], "b_fr": [[1.0]],
             "cm_ub": [400, null], "notes": "x", "pmd_b_fr": 5},
      "none": {}}})");
  ASSERT_EQ(r.t().linecodes.size(), 2u);
  const DistLineCode& lc = r.t().linecodes[0];
  EXPECT_EQ(lc.n_conductors, 3u);
  EXPECT_EQ(lc.r_series[0], (Floats{1, 4, 7}));
  // The largest matrix, `rs` with 3 columns, sets the size. The single `xs` cell keeps its place
  // at the top left and the rest is zero; matrices that are not stated, such as `g_to`, also get
  // three rows.
  EXPECT_EQ(lc.x_series, (Matrix{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
  EXPECT_EQ(lc.g_to.size(), 3u);
  // Susceptance is stated per hertz in nanosiemens, so it is scaled by 2 pi times the stated 50 Hz
  // and 1e-9. The comparison is exact, so the reader's order of multiplication matters.
  EXPECT_EQ(lc.b_from[0][0], 50 * 6.283185307179586 * 1e-9);
  EXPECT_EQ(lc.i_max, (Floats{400.0, kReadInf}));
  // The array as stated wins over the document's own member named `pmd_b_fr`, whose 5 must not
  // survive. Nothing is kept for `b_to`, which the document does not state.
  EXPECT_EQ(compact(lc.extras.find("pmd_b_fr")), "[[1.0]]");
  EXPECT_FALSE(lc.extras.find("pmd_b_to"));
  EXPECT_EQ(compact(lc.extras.find("notes")), "\"x\"");
  // A record without matrices still becomes a line code, with zero conductors and empty matrices.
  EXPECT_EQ(r.t().linecodes[1].n_conductors, 0u);
  EXPECT_TRUE(r.t().linecodes[1].b_to.empty());
  ASSERT_EQ(r.findings.size(), 1u);  // frequency stated: no default finding
  EXPECT_EQ(r.findings[0],
            "READ.PMD.VALUE_DEFAULTED linecode lc: matrix sizes disagree; smaller ones padded "
            "with zeros to 3x3");
}

TEST(PmdRead, ShortColumnListsCannotMultiplyMemory) {
  // 64 empty columns stand for a 64 x 64 matrix; many such line codes in a
  // small text run out of the read's matrix allowance instead of memory.
  std::string cols = "[";
  for (int i = 0; i < 64; ++i) cols += i ? ",[]" : "[]";
  cols += "]";
  std::string doc = R"({"linecode": {)";
  const int count = 400;
  for (int i = 0; i < count; ++i)
    doc += (i ? "," : "") + std::string("\"c") + std::to_string(i) + "\": {\"rs\": " + cols + "}";
  doc += "}}";
  // Each code asks for six 64 x 64 matrices, 24576 cells, from about 210 characters. All 400 would
  // need 9830400 cells from a text of roughly 84000 characters.
  Read r = read(doc);
  std::uint64_t cells = 0;
  for (const auto& lc : r.t().linecodes) cells += 6 * lc.n_conductors * lc.n_conductors;
  EXPECT_LE(cells, format::pmd::cell_allowance_for(doc.size()));
  // The last code in key order is `c99`, not `c399`. It must be smaller than asked for, which
  // shows that the allowance had run out by then.
  EXPECT_LT(r.t().linecodes.back().n_conductors, 64u);
  EXPECT_TRUE(r.has("exceeds the memory this document may use for matrices; dropped"));
}

TEST(PmdRead, Buses) {
  // Bus `a` states only what the tables and the writer's defaults can reproduce, `b` departs from
  // that in each respect, and `c` has fewer bounds than terminals.
  Read r = read(R"({"bus": {
      "a": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.0], "xg": [0.0],
            "vm_lb": [0.23, 0.23, 0.23, 0.0], "vm_ub": [0.25, 0.25, 0.25, null],
            "lon": 5.1, "lat": 52.3, "zone": 7},
      "b": {"terminals": [1, 2, 3, 4], "grounded": [4], "rg": [0.5],
            "vm_lb": [0.23, 0.22, 0.23, 0], "vm_ub": [0.25, 0.25, 0.25, 0.1], "status": "DISABLED"},
      "c": {"terminals": [1, 2, 3, 4], "vm_lb": [0.23, 0.23, 0.23]}}})");
  const auto& a = r.t().buses[0];
  EXPECT_EQ(a.terminals, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(a.grounded, std::vector<std::string>{"4"});
  // The three phase entries agree and collapse to one limit. The neutral's 0.0 below and null
  // above are what the writer fills in by itself, so no `pmd_vm_lb` or `pmd_vm_ub` needs to be
  // kept.
  EXPECT_EQ(a.v_min, 230.0);
  EXPECT_EQ(a.v_max, 250.0);
  // Coordinates go to extras as `x` and `y`, renamed from `lon` and `lat`, and not to the typed
  // location.
  EXPECT_FALSE(a.location);
  EXPECT_EQ(compact(a.extras.find("x")), "5.1");
  EXPECT_EQ(compact(a.extras.find("y")), "52.3");
  EXPECT_EQ(compact(a.extras.find("zone")), "7");
  for (auto key : {"rg", "xg", "pmd_vm_lb", "pmd_vm_ub", "lon"})
    EXPECT_FALSE(a.extras.find(key)) << key;
  const auto& b = r.t().buses[1];
  // One phase at 0.22 prevents the collapse, so the limits stay per phase and the common limit
  // stays unset.
  EXPECT_FALSE(b.v_min);
  EXPECT_EQ(b.bounds->v_min_phase, (Floats{230.0, 220.0, 230.0}));
  EXPECT_EQ(compact(b.extras.find("rg")), "[0.5]");
  // The missing `xg` is stored as an explicit null next to the kept `rg`, so this is not
  // `<absent>`.
  EXPECT_EQ(compact(b.extras.find("xg")), "null");
  // An integer 0 at the neutral is not the float the writer fills in.
  EXPECT_EQ(compact(b.extras.find("pmd_vm_lb")), "[0.23,0.22,0.23,0]");
  EXPECT_EQ(compact(b.extras.find("pmd_vm_ub")), "[0.25,0.25,0.25,0.1]");
  EXPECT_EQ(compact(b.extras.find("pmd_status")), "\"DISABLED\"");
  // Three bounds for four terminals cannot be matched to the terminals, so the list is kept as
  // stated.
  EXPECT_EQ(compact(r.t().buses[2].extras.find("pmd_vm_lb")), "[0.23,0.23,0.23]");
  EXPECT_EQ(r.findings, (std::vector<std::string>{
                            "READ.PMD.RETAINED_SOURCE_ONLY bus b: nonzero grounding impedance is "
                            "not typed; kept in extras",
                            "READ.PMD.RETAINED_SOURCE_ONLY bus b: status DISABLED kept in extras; "
                            "other formats emit the element enabled"}));
}

TEST(PmdRead, LinesInlineImpedanceAndSwitches) {
  Read r = read(R"({"bus": {"x": {}},
      "linecode": {"lc1": {"rs": [[1]]}, "L1_Z": {"rs": [[1]]}},
      "line": {"l1": {"rs": [[0.1]], "xs": [[0.2]], "cm_ub": [5], "f_bus": "x", "t_bus": "x"},
               "A": {"rs": [[1]], "f_bus": "x", "t_bus": "x"},
               "a": {"rs": [[1]], "f_bus": "x", "t_bus": "x"},
               "n": {"linecode": "lc1", "rs": [[9]], "cm_ub": [400, null], "length": null,
                     "f_bus": "x", "t_bus": "x", "f_connections": [1], "status": "ENABLED"}},
      "switch": {"s1": {"state": "OPEN", "rs": [[0.1]], "g_fr": [[1]], "f_bus": "x", "t_bus": "x"},
                 "s2": {"state": "open", "f_bus": "x", "t_bus": "x"}}})");
  const auto& t = r.t();
  ASSERT_EQ(t.linecodes.size(), 5u);
  // Names made for inline impedances must be unique without regard to case. `A` gets `A_z`, `a`
  // then has to take `a_z2`, and `l1` takes `l1_z2` because the document already has `L1_Z`. They
  // follow the two stated codes.
  EXPECT_EQ(t.linecodes[2].name, "A_z");
  EXPECT_EQ(t.linecodes[3].name, "a_z2");
  EXPECT_EQ(t.linecodes[4].name, "l1_z2");
  EXPECT_EQ(t.linecodes[4].i_max, Floats{5.0});
  const DistLine& l1 = t.lines[2];
  EXPECT_EQ(l1.name, "l1");
  EXPECT_EQ(l1.linecode, "l1_z2");
  // The rating of an inline line moves to its line code. A line that names a line code, like `n`
  // below, keeps the rating on itself.
  EXPECT_FALSE(l1.i_max);
  // A missing length and a null one both read as NaN, so an unknown length cannot be mistaken for
  // zero.
  EXPECT_TRUE(std::isnan(l1.length));
  // This mark tells the writer to put the impedance back on the line instead of emitting the made
  // line code.
  EXPECT_EQ(compact(l1.extras.find("pmd_inline")), "true");
  EXPECT_TRUE(
      r.has("READ.PMD.VALUE_INLINED line l1: inline impedance materialized as linecode "
            "l1_z2; the PMD writer re-inlines it"));
  const DistLine& n = t.lines[3];
  EXPECT_EQ(n.linecode, "lc1");
  EXPECT_EQ(n.i_max, (Floats{400.0, kReadInf}));
  // When a line names a line code, that reference wins and its own `rs` is only carried along in
  // extras.
  EXPECT_EQ(compact(n.extras.find("rs")), "[[9]]");
  EXPECT_TRUE(std::isnan(n.length));
  EXPECT_EQ(n.terminal_map_from, std::vector<std::string>{"1"});
  EXPECT_TRUE(t.switches[0].open);
  // The state is compared with its case, so `open` does not open the switch.
  EXPECT_FALSE(t.switches[1].open);
  EXPECT_EQ(compact(t.switches[0].extras.find("pmd_rs")), "[[0.1]]");
  EXPECT_TRUE(t.switches[0].extras.size() == 1);
  EXPECT_FALSE(r.has("REFERENCE_UNDEFINED"));
}

TEST(PmdRead, SolarAsPhotovoltaics) {
  Read r = read(R"({
    "solar": {"pv": {"bus": "b", "connections": [1, 2, 3, 4], "configuration": "WYE",
                     "pg": [80, 80, 80], "pg_lb": [0, 0, 0], "pg_ub": [90, 90, 90],
                     "qg_ub": [50, 50, 50], "sm_ub": 300, "vg": [1]},
              "one": {"bus": "b", "connections": [2, 4], "pg": [5]}}})");
  const auto& t = r.t();
  ASSERT_EQ(t.ibrs.size(), 2u);
  const DistIbr& one = t.ibrs[0];
  EXPECT_EQ(one.topology, IbrTopology::SinglePhase);
  // Without `sm_ub` the rating falls back to the stated power, 5 kW giving 5000.
  EXPECT_EQ(one.s_max, Floats{5000.0});
  const DistIbr& pv = t.ibrs[1];
  EXPECT_EQ(pv.prime_mover, IbrPrimeMover::Pv);
  EXPECT_EQ(pv.topology, IbrTopology::FourLeg);
  // The available power is one total, 3 x 80 kW, while the rating goes the other way: `sm_ub` of
  // 300 is a total and is split into 100000 for each of the three phases.
  EXPECT_EQ(pv.p_avail, 240000.0);
  EXPECT_EQ(pv.s_max, (Floats{100000.0, 100000.0, 100000.0}));
  EXPECT_EQ(pv.p_max, (Floats{90000.0, 90000.0, 90000.0}));
  EXPECT_FALSE(pv.q_min);
  EXPECT_EQ(compact(pv.extras.find("vg")), "[1]");
  EXPECT_TRUE(t.untyped.empty());
}

TEST(PmdRead, LoadsGeneratorsShuntsAndSources) {
  Read r = read(R"({
    "load": {
      "p": {"connections": [1, 2, 3, 4], "pd_nom": [10, 10, 10], "qd_nom": [2, 2, 2],
            "vm_nom": 0.23, "model": "POWER", "dispatchable": "NO", "time_series": {"pd": "ts"}},
      "z": {"connections": [1, 2, 3], "configuration": "DELTA", "model": "IMPEDANCE",
            "vm_nom": [0.23, 0.23]},
      "y": {"connections": [1, 2], "configuration": "DELTA", "model": "ZIPV", "zipv": [1]},
      "e": {"connections": [1, 4], "configuration": "WYE", "model": "EXPONENTIAL"},
      "zz": {"connections": [1, 2], "pd_nom": [1, 1], "model": "ZIPV",
             "zipv": [0.5, 0.3, 0.2, 0.4, 0.4, 0.2, 0.8]},
      "zzz": {"connections": [1, 2, 4], "pd_nom": [1, 1], "model": "EXPONENTIAL",
              "pd_exp": 0.8, "qd_exp": 2.5}},
    "generator": {"g": {"pg_ub": [100, null], "configuration": "DELTA", "connections": [1, 2]}},
    "shunt": {"s": {"gs": [[0.0]], "bs": [[0.01]]}, "t": {"bs": [[1]]}},
    "voltage_source": {"v": {"vm": [0.23, 0.23, 0.23, 0], "va": [0, -120, 120, 0],
                             "configuration": "WYE", "rs": [[1]], "xs": [[2]]}}})");
  const auto& t = r.t();
  const DistLoad& e = t.loads[0];
  // Two connections make a load single phase whether it says WYE, as here, or DELTA, as load `y`
  // does. Load `p` states no configuration and is read as wye from its four connections.
  EXPECT_EQ(e.configuration, DistConfiguration::SinglePhase);
  EXPECT_TRUE(std::holds_alternative<ConstantPowerModel>(e.voltage_model));
  EXPECT_FALSE(e.extras.find("model"));
  const DistLoad& p = t.loads[1];
  EXPECT_EQ(p.configuration, DistConfiguration::Wye);
  EXPECT_EQ(p.p_nom, (Floats{10000.0, 10000.0, 10000.0}));
  EXPECT_EQ(p.q_nom, (Floats{2000.0, 2000.0, 2000.0}));
  EXPECT_EQ(std::get<ConstantPowerModel>(p.voltage_model).v_nom, Floats{230.0});
  // A scalar `vm_nom` is also kept as `kv`, so the writer can give back a scalar. Load `z` states
  // a list and keeps no `kv`.
  EXPECT_EQ(compact(p.extras.find("kv")), "0.23");
  EXPECT_EQ(compact(p.extras.find("time_series")), R"({"pd":"ts"})");
  EXPECT_FALSE(p.extras.find("dispatchable"));
  const DistLoad& y = t.loads[2];
  EXPECT_EQ(y.configuration, DistConfiguration::SinglePhase);
  // One entry is too few for a set of shares, so the model is still ZIP but its shares are empty
  // and the stated array stays in extras.
  EXPECT_TRUE(std::get<ZipModel>(y.voltage_model).shares->alpha_z.empty());
  EXPECT_EQ(compact(y.extras.find("model")), "8");
  EXPECT_EQ(compact(y.extras.find("zipv")), "[1]");
  const DistLoad& z = t.loads[3];
  EXPECT_EQ(z.configuration, DistConfiguration::Delta);
  EXPECT_EQ(std::get<ConstantImpedanceModel>(z.voltage_model).v_nom, (Floats{230.0, 230.0}));
  EXPECT_EQ(compact(z.extras.find("model")), "2");
  EXPECT_FALSE(z.extras.find("kv"));
  // A zipv of numbers gives the shares per phase; its cutoff stays as text.
  const DistLoad& zz = t.loads[4];
  const ZipShares& zs = *std::get<ZipModel>(zz.voltage_model).shares;
  // The seven numbers are three shares for P, three for Q and the cutoff, each triple in the order
  // impedance, current, power. Thus `alpha_p` is the third number, 0.2, and `beta_i` the fifth,
  // 0.4, repeated for both phases.
  EXPECT_EQ(zs.alpha_z, (Floats{0.5, 0.5}));
  EXPECT_EQ(zs.alpha_p, (Floats{0.2, 0.2}));
  EXPECT_EQ(zs.beta_i, (Floats{0.4, 0.4}));
  // The raw string needs its own delimiter `x`, because the text holds a closing parenthesis
  // followed by a quote, which would end a plain one.
  EXPECT_EQ(compact(zz.extras.find("zipv")), R"x("(0.5, 0.3, 0.2, 0.4, 0.4, 0.2, 0.8)")x");
  // An exponential load's exponents hold for every phase; without them
  // (load e) it is read as constant power.
  const auto& x = std::get<ExponentialModel>(t.loads[5].voltage_model);
  EXPECT_EQ(x.exponents->gamma_p, (Floats{0.8, 0.8}));
  EXPECT_EQ(x.exponents->gamma_q, (Floats{2.5, 2.5}));
  EXPECT_FALSE(t.loads[5].extras.find("pd_exp"));

  const DistGenerator& g = t.generators[0];
  EXPECT_EQ(g.p_max, (Floats{100000.0, kReadInf}));
  EXPECT_FALSE(g.p_min);
  EXPECT_TRUE(g.p_nom.empty());
  // Two connections do not turn a delta generator into a single phase one, unlike the loads above.
  EXPECT_EQ(g.configuration, DistConfiguration::Delta);

  EXPECT_EQ(t.shunts[0].g, (Matrix{{0.0}}));
  EXPECT_EQ(t.shunts[0].b, (Matrix{{0.01}}));
  // Unlike for line codes, a shunt matrix that is not stated stays empty and is not padded to the
  // size of the other.
  EXPECT_TRUE(t.shunts[1].g.empty());

  const VoltageSource& v = t.sources[0];
  EXPECT_EQ(v.v_magnitude, (Floats{230.0, 230.0, 230.0, 0.0}));
  // Angles are stated in degrees and stored in radians, so -120 becomes -2.0943951.
  EXPECT_EQ(v.v_angle, (Floats{0.0, -2.0943951023931953, 2.0943951023931953, 0.0}));
  for (auto key : {"configuration", "rs", "xs"}) EXPECT_TRUE(v.extras.find(key)) << key;
}

TEST(PmdRead, TransformersPolarityTapsAndNoLoadValues) {
  // Shared by `lag` and `lead`, so that the stated polarity is the only difference between the
  // two.
  const std::string base = R"("bus": ["b1", "b2"], "connections": [[1, 2, 3], [2, 3, 1, 4]],
      "configuration": ["DELTA", "WYE"], "vm_nom": [11.0, 0.4], "sm_nom": [500, 500],
      "rw": [0.01, 0.01], "xsc": [0.04])";
  Read r = read(R"({"transformer": {
      "lag": {)" +
                base + R"(, "polarity": [1, -1]},
      "lead": {)" +
                base + R"(, "polarity": [1, 1]},
      "wyewye": {"bus": ["b1", "b2"], "connections": [[1, 2, 3, 4], [1, 2, 3, 4]],
                 "configuration": ["WYE", "WYE"], "polarity": [1, -1], "vm_nom": [11.0],
                 "tm_set": [[1.0, 1.0, 1.0], [1.025, 1.0, 1.0]], "noloadloss": 0.002,
                 "cmag": -0.01, "sm_ub": 750, "controls": {"vreg": [1]}, "source_id": "x"}}})");
  const auto& t = r.t();
  const DistTransformer& lag = t.transformers[0];
  // The stated order 2, 3, 1, 4 is the rotated form of a lag winding. The reader turns the three
  // phases back and leaves the neutral last; since the polarity follows from the convention,
  // nothing has to be kept in extras.
  EXPECT_EQ(lag.windings[1].terminal_map, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(lag.windings[0].conn, WindingConnection::Delta);
  EXPECT_EQ(lag.windings[0].v_ref, 11000.0);
  EXPECT_EQ(lag.windings[1].v_ref, 400.0);
  EXPECT_EQ(lag.windings[1].s_rating, 500000.0);
  EXPECT_EQ(lag.windings[1].r_pct, 1.0);
  EXPECT_EQ(lag.xsc_pct, Floats{4.0});
  EXPECT_EQ(lag.phases, 3u);
  EXPECT_TRUE(lag.extras.empty());

  const DistTransformer& lead = t.transformers[1];
  EXPECT_EQ(lead.windings[1].terminal_map, (std::vector<std::string>{"2", "3", "1", "4"}));
  // Polarity [1, 1] on a delta wye pair is not what the convention gives, so the connections stay
  // as stated and the polarity is kept for the writer.
  EXPECT_EQ(compact(lead.extras.find("pmd_polarity")), "[1,1]");
  EXPECT_FALSE(lead.extras.find("pmd_connections"));

  const DistTransformer& ww = t.transformers[2];
  EXPECT_EQ(ww.windings[0].tap, 1.0);
  // The winding holds one tap, so the first phase's 1.025 is used and the full arrays are kept
  // because the phases differ.
  EXPECT_EQ(ww.windings[1].tap, 1.025);
  // `vm_nom` has one entry for two windings. The missing voltage is NaN, whereas the missing
  // resistance on the next line is zero.
  EXPECT_TRUE(std::isnan(ww.windings[1].v_ref));
  EXPECT_EQ(ww.windings[1].r_pct, 0.0);
  EXPECT_EQ(compact(ww.extras.find("pmd_polarity")), "[1,-1]");
  EXPECT_EQ(compact(ww.extras.find("pmd_tm_set")), "[[1.0,1.0,1.0],[1.025,1.0,1.0]]");
  // Fractions become percent, 0.002 giving 0.2. The negative `cmag` fails its check and is kept
  // unconverted.
  EXPECT_EQ(compact(ww.extras.find("%noloadloss")), "0.2");
  EXPECT_EQ(compact(ww.extras.find("cmag")), "-0.01");
  EXPECT_EQ(compact(ww.extras.find("emerghkva")), "750.0");
  EXPECT_EQ(compact(ww.extras.find("controls")), R"({"vreg":[1]})");
  EXPECT_FALSE(ww.extras.find("source_id"));
  const std::vector<std::string> want = {
      "READ.PMD.RETAINED_SOURCE_ONLY transformer lead: polarity [1, 1] is not the lag "
      "convention; kept in extras (other formats assume lag)",
      "READ.PMD.VALUE_COLLAPSED transformer wyewye: per phase taps differ; the winding tap keeps "
      "the first phase (full arrays in extras)",
      "READ.PMD.RETAINED_SOURCE_ONLY transformer wyewye: regulator controls are not typed; kept "
      "in extras",
      "READ.PMD.SOURCE_MALFORMED transformer wyewye: cmag requires a finite nonnegative number; "
      "retained in extras",
      "READ.PMD.RETAINED_SOURCE_ONLY transformer wyewye: polarity [1, -1] is not the lag "
      "convention; kept in extras (other formats assume lag)"};
  // Only the first five findings are compared, in order; later ones are allowed. `at` throws if
  // there are fewer.
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(r.findings.at(i), want[i]);
}

TEST(PmdRead, WindingCountIsClamped) {
  for (int n : {64, 65}) {
    std::string buses = "[";
    for (int i = 0; i < n; ++i) buses += i ? ",\"b\"" : "\"b\"";
    Read r = read(R"({"bus": {"b": {}}, "transformer": {"t": {"bus": )" + buses + "]}}}");
    EXPECT_EQ(r.t().transformers[0].windings.size(), 64u);
    EXPECT_EQ(r.t().transformers[0].phases, 1u);
    // The text names 65, so the same check demands the finding for 65 windings and its absence for
    // 64, which is still within the limit.
    EXPECT_EQ(r.has("transformer t: winding count 65 exceeds the supported maximum of 64; extra "
                    "windings dropped"),
              n == 65);
  }
}

}  // namespace
