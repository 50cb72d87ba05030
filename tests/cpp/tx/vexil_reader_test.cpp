/*
 * Runs small JSON texts through the Vexil reader and compares three outcomes: the network that is
 * built, the failure message, and the notes about data that stays only in the source text. Most
 * tests wrap a network body with doc, then read it through vexil_read, either directly or by way
 * of ok for reads that must succeed and vexil_failure for reads that must not. The value and cost
 * tests skip the document and hand a parsed JSON value to a single reader function. Messages are
 * compared as whole strings, so a change of wording in the reader breaks the tests. The tests
 * share constant strings and no mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/num/format.hpp"
#include "tx/format/vexil/reader.hpp"

namespace vx = kelvane::tx::format::vexil;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;

namespace {

// Members without the outer braces, so that a caller can append more of them. The empty `meta` is
// enough because neither `producer` nor `profile` is required.
const std::string kVexilHead = R"("format": "vexil-json", "schema_version": "0.1.0", "meta": {})";

// A whole document around the members of `network`, with more top-level
// members when given.
std::string doc(const std::string& network, const std::string& top = "") {
  // The comma before `top` is added only when there is something to add, since a doubled comma
  // would be a syntax error and hide the failure under test. An empty `network` argument gives
  // `"network": {}`, which parses and then fails for want of `buses`.
  return "{" + kVexilHead + (top.empty() ? "" : ", " + top) + ", \"network\": {" + network + "}}";
}

// Two buses let a branch or link have distinct ends. Records can refer to 1 and 2; another number,
// such as 9, tests the unknown bus failure.
const std::string kBus = R"("buses": [{"number": 1}, {"number": 2}])";

// Keeps the notes beside the result because a failed read can still have produced notes, and some
// tests check both.
struct VexilRead {
  kelvane::tx::TxResult<net::BalancedNetwork> result;
  std::vector<std::string> notes;
};

// The collector is local, so notes from one read cannot leak into the next. `name` is the fallback
// for a document that has no name of its own.
VexilRead vexil_read(const std::string& text, std::optional<std::string_view> name = std::nullopt) {
  kelvane::tx::collect::FindingCollector findings;
  auto r = vx::read_json(text, name, findings);
  std::vector<std::string> notes;
  for (const auto& d : findings.findings) {
    // The code is checked here for each finding, which lets the tests compare message texts alone.
    // EXPECT does not stop the function, so the remaining notes are still gathered after a
    // mismatch.
    EXPECT_EQ(d.code(), "READ.VEXIL.RETAINED_SOURCE_ONLY");
    notes.push_back(d.message());
  }
  return VexilRead{std::move(r), std::move(notes)};
}

// For input that must read. A failure is recorded with the reader's message and the input text,
// and a default network is returned, because EXPECT does not end the test. Notes are dropped here
// after vexil_read has checked their codes.
net::BalancedNetwork ok(const std::string& text) {
  auto r = vexil_read(text);
  EXPECT_TRUE(r.result) << (r.result ? "" : r.result.error().display()) << "\n" << text;
  return r.result ? std::move(r.result).value() : net::BalancedNetwork();
}

// The failure's display text without its label.
std::string vexil_failure(const std::string& text) {
  auto r = vexil_read(text);
  // A text that reads when it should fail yields this marker, which then shows up as an ordinary
  // mismatch against the expected message instead of an access to an error that is not there.
  if (r.result) return "(read)";
  const std::string d = r.result.error().display();
  const std::string prefix = "Vexil JSON read error: ";
  // With a start position of 0, rfind can match only at the very beginning, so this is a "starts
  // with" test. A prefix found later in the text does not count.
  EXPECT_EQ(d.rfind(prefix, 0), 0u) << d;
  return d.substr(prefix.size());
}

// Parses a bare JSON value with no Vexil document around it. Bad test input is reported here with
// its text, so that it is not mistaken for a fault in the function being tested.
json::Value value(const std::string& text) {
  auto v = json::parse_document(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value();
}

// Takes the message from the structured error, so there is no label to cut off as in
// vexil_failure. An error of another kind makes get_if return null; both expectations then fail
// and the empty string is returned.
std::string message(const kelvane::tx::TxError& e) {
  const auto* f = e.get_if<kelvane::tx::tx_error::FormatRead>();
  EXPECT_TRUE(f);
  EXPECT_EQ(f ? f->format : "", "Vexil JSON");
  return f ? f->message : "";
}

}  // namespace

// Up to the `network` rows, the inputs also lack what later checks need, which pins the order.
// `{"format": "vexil"}` has no `schema_version` either, yet the format is what gets reported.
// Swapping two of those checks would change the messages.
TEST(VexilReader, DocumentFailuresInCheckOrder) {
  // These two strings sit on either side of the parser's depth limit. 127 nested arrays parse and
  // are refused just for not being an object, while the 128th opening bracket is itself the error,
  // hence column 128.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string deeper = std::string(128, '[') + std::string(128, ']');
  struct Case {
    std::string text;
    std::string message;
  };
  // Missing and null are told apart: no `buses` gives "missing array", a null one "must be an
  // array". A `producer` that is not a string is passed over, so the row with 7 goes on to fail on
  // its `profile`. References are checked against the bus list, so a load on bus 9 fails even
  // though the record itself is well formed.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "top level is not a JSON object"},
      {"{} x", "trailing characters at line 1 column 4"},
      {deep, "top level is not a JSON object"},
      {deeper, "recursion limit exceeded at line 1 column 128"},
      {R"({"format": 5})", "missing string `format`"},
      {R"({"format": "vexil"})", "unsupported `format` value `vexil`; expected `vexil-json`"},
      {R"({"format": "vexil-json", "schema_version": 0.1})", "missing string `schema_version`"},
      {R"({"format": "vexil-json", "schema_version": "0.1"})",
       "unsupported `schema_version` value `0.1`; expected `0.1.0`"},
      {R"({"format": "vexil-json", "schema_version": "0.1.0"})", "missing object `meta`"},
      {R"({"format": "vexil-json", "schema_version": "0.1.0", "meta": []})",
       "meta is not a JSON object"},
      {R"({"format": "vexil-json", "schema_version": "0.1.0", "meta": {"producer": "other"}})",
       "unsupported `meta.producer` value `other`"},
      {R"({"format": "vexil-json", "schema_version": "0.1.0", "meta": {"producer": 7,
           "profile": "Results"}})",
       "unsupported `meta.profile` value `Results`"},
      {"{" + kVexilHead + "}", "missing object `network`"},
      {"{" + kVexilHead + ", \"network\": 5}", "network is not a JSON object"},
      {doc(""), "missing array `buses`"},
      {doc(R"("buses": null)"), "`buses` must be an array"},
      {doc(R"("buses": [5])"), "bus record is not a JSON object"},
      {doc(R"("buses": [{}])"), "missing integer `number`"},
      {doc(R"("buses": [{"number": null}])"), "`number` is not an integer"},
      {doc(R"("buses": [{"number": 1, "bus_type": "slack"}])"), "unknown bus_type `slack`"},
      {doc(R"("buses": [{"number": 1, "voltage_min_pu": "x"}])"),
       "`voltage_min_pu` string is not a f64"},
      {doc(R"("buses": [{"number": 1, "area": -2}])"), "`area` must be nonnegative"},
      {doc(R"("buses": [{"number": 1}, {"number": 1}])"), "duplicate bus id 1"},
      {doc(kBus + R"(, "base_mva": "abc")"), "`base_mva` string is not a f64"},
      {doc(kBus + R"(, "loads": 3)"), "`loads` must be an array"},
      {doc(kBus + R"(, "branches": {})"), "`branches` must be an array"},
      {doc(kBus + R"(, "loads": [{"bus": 9}])"), "load references unknown bus 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(vexil_failure(c.text), c.message) << c.text;
}

TEST(VexilReader, ValueRules) {
  struct Case {
    std::string json;
    std::string expected;  // the value read, or the failure message
  };
  // Turns success and failure into text so that one table can hold both. The key "k" is there just
  // to appear in the messages.
  auto number = [](const json::Value& v) {
    auto r = vx::number_value(v, "k");
    return r ? kelvane::core::num::plain(r.value()) : message(r.error());
  };
  // Strings follow looser rules than JSON numbers, so ".5" and "+5." are accepted, but surrounding
  // space is not trimmed. Text that parses to something not finite, such as "NaN" or "1e400", gets
  // a different message from text that does not parse. An object with the `$vexil_float` tag has a
  // message of its own; a plain object is simply not a number.
  for (const Case& c : std::vector<Case>{
           {"3", "3"},
           {"-2.5", "-2.5"},
           {R"("1e3")", "1000"},
           {R"(".5")", "0.5"},
           {R"("+5.")", "5"},
           {R"(" 1")", "`k` string is not a f64"},
           {R"("1e")", "`k` string is not a f64"},
           {R"("")", "`k` string is not a f64"},
           {R"("NaN")", "`k` string is not a finite f64"},
           {R"("-Infinity")", "`k` string is not a finite f64"},
           {R"("1e400")", "`k` string is not a finite f64"},
           {R"({"$vexil_float": "nan"})",
            "`k` uses Vexil tagged non-finite float values, which kelvane does not support"},
           {"{}", "`k` is not a number"},
           {"[]", "`k` is not a number"},
           {"true", "`k` is not a number"},
           {"null", "`k` is not a number"},
       })
    EXPECT_EQ(number(value(c.json)), c.expected) << c.json;

  // Same scheme as for numbers, but printed as an unsigned 64-bit integer, because a double could
  // not show the values near 2^63 exactly.
  auto id = [](const json::Value& v) {
    auto r = vx::id_value(v, "k");
    return r ? kelvane::core::num::u64_text(r.value()) : message(r.error());
  };
  // The message depends on how the id was written. The largest id is 2^63 - 1; one more is "too
  // large", as a number or as a string. A bare 2^64 no longer fits an unsigned 64-bit integer and
  // is handled as a double, which is why it prints as 18446744073709552000 with the range message;
  // as a string it is just not an integer. Likewise -7 and -7.0 fail differently, and 7.0 is an id
  // while "7.0" is not.
  for (const Case& c : std::vector<Case>{
           {"7", "7"},
           {"7.0", "7"},
           {"7e0", "7"},
           {"-0.0", "0"},
           {R"("7")", "7"},
           {R"("+7")", "7"},
           {R"("007")", "7"},
           {"9223372036854775807", "9223372036854775807"},
           {"9223372036854775808", "`k` integer is too large"},
           {R"("9223372036854775808")", "`k` integer is too large"},
           {R"("18446744073709551615")", "`k` integer is too large"},
           {R"("18446744073709551616")", "`k` string is not an integer"},
           {R"("99999999999999999999999999")", "`k` string is not an integer"},
           {"18446744073709551616",
            "`k` value 18446744073709552000 is outside the id range 0..2^63"},
           {"1e19", "`k` value 10000000000000000000 is outside the id range 0..2^63"},
           {"-7", "`k` must be nonnegative"},
           {"-7.0", "`k` value -7 is outside the id range 0..2^63"},
           {"7.5", "`k` must be an integer"},
           {R"("-7")", "`k` string is not an integer"},
           {R"("7 ")", "`k` string is not an integer"},
           {R"("")", "`k` string is not an integer"},
           {R"("+")", "`k` string is not an integer"},
           {R"("7.0")", "`k` string is not an integer"},
           {"null", "`k` is not an integer"},
           {"true", "`k` is not an integer"},
           {"[7]", "`k` is not an integer"},
       })
    EXPECT_EQ(id(value(c.json)), c.expected) << c.json;

  // read_flag takes an object and a key, not a value, so the member is wrapped in braces. An empty
  // member gives `{}` and tests the missing key.
  auto flag = [](const std::string& member) {
    const json::Value o = value("{" + member + "}");
    auto r = vx::read_flag(o.as_object(), "k");
    return r ? std::string(r.value() ? "true" : "false") : message(r.error());
  };
  // Missing and null both mean true, so a record is in service unless it says otherwise. A number
  // is false only when it is zero, so -1 is true. Strings must match an accepted spelling exactly:
  // "True" passes and "TRUE" fails.
  for (const Case& c : std::vector<Case>{
           {"", "true"},
           {R"("k": null)", "true"},
           {R"("k": false)", "false"},
           {R"("k": 2)", "true"},
           {R"("k": -1)", "true"},
           {R"("k": 0.0)", "false"},
           {R"("k": "True")", "true"},
           {R"("k": "1")", "true"},
           {R"("k": "0")", "false"},
           {R"("k": "False")", "false"},
           {R"("k": "yes")", "`k` is not a bool"},
           {R"("k": "TRUE")", "`k` is not a bool"},
           {R"("k": [])", "`k` is not a bool"},
       })
    EXPECT_EQ(flag(c.json), c.expected) << c.json;

  // The alias is read only when the key is missing.
  auto alias = [](const std::string& members) {
    const json::Value o = value("{" + members + "}");
    // The default of -1 differs from the other numbers in these cases, so a result of -1 shows
    // that the default was used.
    auto r = vx::read_number_or_alias(o.as_object(), "p", "pg", -1.0);
    return r ? kelvane::core::num::plain(r.value()) : message(r.error());
  };
  EXPECT_EQ(alias(R"("pg": 40)"), "40");
  // A null key is present, so it hides the alias and gives the default: -1 here, not the 5 under
  // `pg`. Treating null like a missing key would change the power read from such records.
  EXPECT_EQ(alias(R"("p": null, "pg": 5)"), "-1");
  EXPECT_EQ(alias(R"("p": 3, "pg": 5)"), "3");
  // The message names the key that was actually read, so a bad alias is reported as `pg`, not `p`.
  EXPECT_EQ(alias(R"("pg": "x")"), "`pg` string is not a f64");
  EXPECT_EQ(alias(""), "-1");
}

TEST(VexilReader, ProfileAndSectionNotes) {
  const std::string kDispatch = "Vexil dispatch profile data retained only in source text";
  const std::string kSolution = "Vexil solution profile data retained only in source text";
  struct Case {
    std::string meta;
    std::string top;
    std::vector<std::string> notes;
  };
  // A note comes from the profile or from a section that holds data, and one section gives one
  // note at most. The `results` profile gives both notes with no section present. Empty objects,
  // null, 0 and the empty string count as no data, while `true` does. A profile that is not a
  // string is ignored, so the row with 5 gets its note from `dispatch` alone.
  const std::vector<Case> cases = {
      {R"({"profile": "results"})", "", {kDispatch, kSolution}},
      {R"({"profile": "dispatch"})", "", {kDispatch}},
      {R"({"profile": "dispatch"})", R"("solution": {"x": 1})", {kDispatch, kSolution}},
      {R"({"profile": "network"})", R"("dispatch": {}, "solution": 0)", {}},
      {R"({})", R"("dispatch": null, "solution": "")", {}},
      {R"({"profile": 5})", R"("dispatch": [1])", {kDispatch}},
      {R"({})", R"("solution": true)", {kSolution}},
  };
  for (const Case& c : cases) {
    // Built by hand because doc fixes `meta` to an empty object, and here it has to vary.
    const std::string text = R"({"format": "vexil-json", "schema_version": "0.1.0", "meta": )" +
                             c.meta + (c.top.empty() ? "" : ", " + c.top) +
                             R"(, "network": {"buses": [{"number": 1}]}})";
    auto r = vexil_read(text);
    EXPECT_TRUE(r.result) << text;
    EXPECT_EQ(r.notes, c.notes) << text;
  }

  // Sections in the fixed order, not in document order; empty ones add
  // nothing. The notes stay when the read then fails.
  auto r = vexil_read(doc(R"("cim": "x", "topology": [], "facts_devices": [1], "metadata": {"a": 1},
                       "market_data": 0, "nomograms": false, "unknown": [1])"));
  // The network has no `buses`, so the read must fail. That makes the next check prove that notes
  // gathered earlier survive.
  EXPECT_FALSE(r.result);
  // `facts_devices` comes before `cim` although the document has them the other way round. The
  // empty array, 0 and false add no name, and neither does `unknown`, even though it holds data.
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "Vexil network sections retained only in source text: facts_devices, "
                         "cim, metadata"}));
}

// Notes are counted on the raw JSON, apart from the conversion of records. The read stops in
// `loads`, yet the notes for branches, generators and links are all there; counting while
// converting would lose those not yet reached. Having a record is not enough to be counted: 8
// loads, 6 branches, 5 generators and 4 links give 5, 4, 3 and 3. The text "abc" under
// `frac_motor_a` in the seventh load raises no failure, since the eighth is the one reported.
TEST(VexilReader, RecordNotesCountFromRawRecords) {
  const std::string text = doc(kBus + R"(,
    "loads": [
      {"bus": 1, "owners": [1], "conforming": true, "connection": "WyeGrounded"},
      {"bus": 1, "owners": {"a": 1}},
      {"bus": 1, "conforming": true, "connection": "WyeGrounded", "frac_static": 1.0000000000001},
      {"bus": 1, "conforming": 0},
      {"bus": 1, "connection": "Delta"},
      {"bus": 1, "frac_motor_c": "0.2"},
      {"bus": 1, "frac_motor_a": "abc", "freq_sensitivity_p_pct_per_hz": null},
      7
    ],
    "branches": [
      {"from_bus": 1, "to_bus": 2, "tap_min": 1.0, "circuit": "1", "phase_mode": "fixed"},
      {"from_bus": 1, "to_bus": 2, "tap_min": 0.9},
      {"from_bus": 1, "to_bus": 2, "circuit": 2, "bypassed": "yes", "phase_min_rad": 0},
      {"from_bus": 1, "to_bus": 2, "circuit": "2"},
      {"from_bus": 1, "to_bus": 2, "delta_connected": 1},
      {"from_bus": 1, "to_bus": 2, "zero_sequence": {"r0": 1}}
    ],
    "generators": [
      {"bus": 1, "gen_type": "Synchronous", "quick_start": false, "storage": {"dispatch_mode": "CostMinimization"}},
      {"bus": 1, "storage": {"chemistry": "LFP"}},
      {"bus": 1, "fuel_type": "gas"},
      {"bus": 1, "gen_type": 3, "grid_forming": 0},
      {"bus": 1, "curtailable": true}
    ],
    "hvdc": {"links": [
      {"rectifier": {"bus": 1, "tap": 1, "alpha_min": 5}, "inverter": {"bus": 2},
       "scheduled_voltage_kv": "abc"},
      {"rectifier": {"bus": 1, "alpha_min": 7}, "inverter": {"bus": 2}},
      {"technology": "vsc", "converter1": {"bus": 1}, "converter2": {"bus": 2, "turns_ratio": 1.5}},
      {"rectifier": {"bus": 1}, "inverter": {"bus": 2}, "resistance_ohm": 2}
    ]})");
  // The notes come from this read. The failure check below reads the text again with a collector
  // of its own, so the counts are not doubled.
  auto r = vexil_read(text);
  // The eighth load is no object: the read fails, the notes stay.
  EXPECT_EQ(vexil_failure(text), "load record is not a JSON object");
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "5 Vexil load composition, frequency, classification, or ownership fields "
                "retained only in source text",
                "4 Vexil branch control, phase shifter bounds, sequence, thermal, cost, or "
                "circuit metadata retained only in source text",
                "3 Vexil generator commitment, ramping, fuel, market, reserve, emission, "
                "classification, or richer storage fields retained only in source text",
                "3 Vexil HVDC link(s) state converter or control detail (firing angles, "
                "converter transformer taps, commutation impedance, DC voltage schedule) the "
                "balanced model does not carry"}));
  // A `loads` that is no array, or an `hvdc` that is no object, gives no note.
  auto quiet = vexil_read(doc(kBus + R"(, "loads": {"owners": [1]}, "hvdc": [{"links": []}])"));
  // Only the notes matter here; whether the read succeeds is left unchecked.
  EXPECT_TRUE(quiet.notes.empty());
}

TEST(VexilReader, BusesAndNetworkValues) {
  // Bus 5 has nothing but its number and shows the defaults. Bus "12" mixes odd input that must
  // still read: a numeric string as id, an empty name, a `bus_type` that is not a string and a
  // null area. Bus 7 has shunt values that are all zero, one of them negative zero.
  auto n = ok(doc(R"("buses": [
      {"number": 5},
      {"number": "12", "name": "", "bus_type": 3, "voltage_angle_rad": 3.141592653589793,
       "shunt_susceptance_mvar": 10, "area": null, "zone": "4"},
      {"number": 7, "name": "seven", "bus_type": "Slack", "shunt_conductance_mw": -0.0,
       "shunt_susceptance_mvar": 0},
      {"number": 8, "bus_type": "Isolated", "shunt_conductance_mw": 2,
       "voltage_magnitude_pu": "1.02", "base_kv": 345, "voltage_max_pu": 1.05,
       "voltage_min_pu": 0.95}],
    "fixed_shunts": [{"bus": 5, "conductance_mw": 2, "b_mvar": "3.5"}, {"bus": 7, "in_service": 0}],
    "name": "", "base_mva": null, "freq_hz": "50")"));
  const auto& buses = *n->buses;
  ASSERT_EQ(buses.size(), 4u);
  // Area and zone are set by hand because the reader fills in 1 for both when they are not given.
  // Comparing the whole struct also catches a field that the reader sets without being asked.
  net::Bus plain;
  plain.id = 5;
  plain.area = 1;
  plain.zone = 1;
  EXPECT_EQ(buses[0], plain);
  EXPECT_EQ(buses[1].id, 12u);
  // A `bus_type` that is not a string falls back to pq, whereas an unknown word is a failure.
  EXPECT_EQ(buses[1].kind, net::BusType::pq);
  // An empty name is stored as no name, not as an empty string.
  EXPECT_FALSE(buses[1].name);
  // Angles are read in radians and kept in degrees, so pi becomes 180.
  EXPECT_EQ(buses[1].va, 180.0);
  EXPECT_EQ(buses[1].area, 1u);
  EXPECT_EQ(buses[1].zone, 4u);
  EXPECT_EQ(buses[2].kind, net::BusType::ref);
  EXPECT_EQ(buses[2].name, "seven");
  EXPECT_EQ(buses[3].kind, net::BusType::isolated);
  EXPECT_EQ(buses[3].vm, 1.02);
  EXPECT_EQ(buses[3].base_kv, 345.0);
  EXPECT_EQ(buses[3].vmax, 1.05);
  EXPECT_EQ(buses[3].vmin, 0.95);
  // Bus shunts in bus order, then the fixed shunts.
  const auto& shunts = *n->shunts;
  // Two shunts come from buses 12 and 8 and two from `fixed_shunts`. Bus 5 gives none, and neither
  // does bus 7, because zero conductance with zero susceptance makes no shunt.
  ASSERT_EQ(shunts.size(), 4u);
  EXPECT_EQ(shunts[0].bus, 12u);
  EXPECT_EQ(shunts[0].g, 0.0);
  EXPECT_EQ(shunts[0].b, 10.0);
  EXPECT_EQ(shunts[1].bus, 8u);
  EXPECT_EQ(shunts[1].g, 2.0);
  EXPECT_EQ(shunts[2].g, 2.0);
  EXPECT_EQ(shunts[2].b, 3.5);
  EXPECT_TRUE(shunts[2].in_service);
  // A fixed shunt is kept even with no values and out of service, unlike the zero values on a bus.
  EXPECT_EQ(shunts[3].g, 0.0);
  EXPECT_FALSE(shunts[3].in_service);
  // The name is empty and no fallback was passed, so the last resort "case" is used. The null
  // `base_mva` likewise gives the default of 100.
  EXPECT_EQ(n->name, "case");
  EXPECT_EQ(n->base_mva, 100.0);
  EXPECT_EQ(n->base_frequency, 50.0);
  EXPECT_EQ(n->source_format, net::SourceFormat::vexil_json);

  // The caller's name fills in when the document has none; the next line shows that a name in the
  // document wins over it.
  EXPECT_EQ(vexil_read(doc(kBus), "stem").result.value()->name, "stem");
  EXPECT_EQ(vexil_read(doc(kBus + R"(, "name": "grid")"), "stem").result.value()->name, "grid");
  // An empty bus list reads; the dispatch refuses it.
  EXPECT_TRUE(ok(doc(R"("buses": [])"))->buses->empty());
}

TEST(VexilReader, BusTypeWords) {
  // The written words and the older reference spellings; case counts.
  auto n = ok(doc(R"("buses": [{"number": 1, "bus_type": "PQ"}, {"number": 2, "bus_type": "PV"},
      {"number": 3, "bus_type": "Slack"}, {"number": 4, "bus_type": "REF"},
      {"number": 5, "bus_type": "Ref"}, {"number": 6, "bus_type": "Isolated"}])"));
  // `Slack`, `REF` and `Ref` all lead to ref, so six words give four kinds.
  const std::vector<net::BusType> expected{net::BusType::pq,  net::BusType::pv,
                                           net::BusType::ref, net::BusType::ref,
                                           net::BusType::ref, net::BusType::isolated};
  ASSERT_EQ(n->buses->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ((*n->buses)[i].kind, expected[i]) << i;
  // Near misses: wrong case and a trailing space. Words are matched exactly, and the message
  // repeats the word as written, space included.
  for (const char* word : {"pq", "isolated", "REf", "PQ "})
    EXPECT_EQ(vexil_failure(doc(std::string(R"("buses": [{"number": 1, "bus_type": ")") + word +
                                R"("}])")),
              std::string("unknown bus_type `") + word + "`");
}

TEST(VexilReader, Branches) {
  auto n = ok(doc(kBus + R"(, "branches": [
      {"from_bus": 1, "to_bus": 2},
      {"from_bus": 1, "to_bus": 2, "branch_type": "Transformer"},
      {"from_bus": 1, "to_bus": 2, "branch_type": 5, "tap": 1.0000000000001},
      {"from_bus": 1, "to_bus": 2, "tap": 1.05, "phase_shift_rad": 0.5, "branch_type": "line"},
      {"from_bus": 1, "to_bus": 2, "b": 0.3, "b_fr": 0.1, "c_rating_b": 900, "pt": 4,
       "in_service": "false", "angle_diff_min_rad": -0.5, "angle_diff_max_rad": "0.5"},
      {"from_bus": 1, "to_bus": 2, "g_shunt_from": null, "g_fr": 0.2, "b_shunt_to": 0.4,
       "current_rating_a": 1, "c_rating_a": 2, "pf_mw": 1, "qf": 2, "qt_mvar": null,
       "rating_a_mva": 10, "rating_b_mva": 20, "rating_c_mva": 30, "r": 0.01, "x": 0.1}
    ])"));
  const auto& br = *n->branches;
  ASSERT_EQ(br.size(), 6u);
  net::Branch plain;
  plain.from = 1;
  plain.to = 2;
  // Without limits the angle range is plus and minus 2 pi radians, stored in degrees, about 360.
  // It is written as a product because the structs are compared exactly, and a rounded literal
  // could differ in the last bit.
  plain.angmin = -6.283185307179586 * 57.29577951308232;
  plain.angmax = 6.283185307179586 * 57.29577951308232;
  EXPECT_EQ(br[0], plain);
  // A branch marked `Transformer` with no tap gets ratio 1, which sets it apart from a line, whose
  // tap is 0.
  EXPECT_EQ(br[1].tap, 1.0);
  // A tap within a small tolerance of 1 on a branch not marked as a transformer counts as nominal
  // and is stored as 0. The numeric `branch_type` is ignored, not refused. The next branch keeps
  // its 1.05 although its type is `line`.
  EXPECT_EQ(br[2].tap, 0.0);
  EXPECT_EQ(br[3].tap, 1.05);
  EXPECT_EQ(br[3].shift, 28.64788975654116);
  EXPECT_EQ(br[4].b, 0.3);
  // A side without its own value gets half of the total: `b` is 0.3 and `b_fr` is 0.1, so the to
  // side becomes 0.15, not the remaining 0.2.
  EXPECT_EQ(br[4].charging, (net::BranchCharging{0.0, 0.1, 0.0, 0.15}));
  EXPECT_EQ(br[4].current_ratings, (net::BranchCurrentRatings{0.0, 900.0, 0.0}));
  // One given flow is enough to create the solution; the other three are filled with 0.
  EXPECT_EQ(br[4].solution, (net::BranchSolution{0.0, 0.0, 4.0, 0.0}));
  EXPECT_FALSE(br[4].in_service);
  EXPECT_EQ(br[4].angmin, -0.5 * 57.29577951308232);
  EXPECT_EQ(br[4].angmax, 0.5 * 57.29577951308232);
  // The null `g_shunt_from` hides the 0.2 under `g_fr`, by the same alias rule as for `p` and
  // `pg`. The from side susceptance is half of a `b` that is not given, so 0.
  EXPECT_EQ(br[5].charging, (net::BranchCharging{0.0, 0.0, 0.0, 0.4}));
  // Both spellings are present, and `current_rating_a` with 1 wins over `c_rating_a` with 2.
  EXPECT_EQ(br[5].current_ratings, (net::BranchCurrentRatings{1.0, 0.0, 0.0}));
  EXPECT_EQ(br[5].solution, (net::BranchSolution{1.0, 2.0, 0.0, 0.0}));
  EXPECT_EQ(br[5].rate_c, 30.0);

  // The first record has no ends at all, yet its bad `b` is what gets reported, so `b` is read
  // before the bus numbers. Reordering the reads would change this message.
  for (const auto& [record, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"b": "abc"})", "`b` string is not a f64"},
           {R"({"from_bus": 1})", "missing integer `to_bus`"},
           {R"({"from_bus": null, "to_bus": 2})", "`from_bus` is not an integer"},
           {R"({"from_bus": 1, "to_bus": 2, "b_fr": []})", "`b_fr` is not a number"},
           {R"({"from_bus": 1, "to_bus": 2, "in_service": "no"})", "`in_service` is not a bool"},
           {"[]", "branch record is not a JSON object"},
       })
    EXPECT_EQ(vexil_failure(doc(kBus + ", \"branches\": [" + record + "]")), expected) << record;
}

TEST(VexilReader, LoadsAndZipModels) {
  auto n = ok(doc(kBus + R"(, "loads": [
      {"bus": 1},
      {"bus": 1, "zip_p_power_frac": 1.0000000000005, "in_service": 0},
      {"bus": 2, "active_power_demand_mw": 100, "reactive_power_demand_mvar": 50,
       "zip_p_impedance_frac": 0.2, "zip_p_power_frac": 0.8}
    ])"));
  const auto& loads = *n->loads;
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].p, 0.0);
  EXPECT_FALSE(loads[0].voltage_model);
  // A constant power share of 1.0000000000005 is close enough to 1 to count as plain constant
  // power, so no voltage model is attached, just as for the load with no shares.
  EXPECT_FALSE(loads[1].voltage_model);
  EXPECT_FALSE(loads[1].in_service);
  // Shares become megawatts: 0.2 and 0.8 of 100 give 20 and 80. No shares are given for the
  // reactive part, so its whole 50 is constant power. The load's own `p` stays at the full 100.
  net::LoadZip zip;
  zip.p_constant_impedance = 20;
  zip.p_constant_power = 80;
  zip.q_constant_power = 50;
  EXPECT_EQ(loads[2].voltage_model, net::LoadVoltageModel(zip));
  EXPECT_EQ(loads[2].p, 100.0);
  EXPECT_EQ(vexil_failure(doc(kBus + R"(, "loads": [{"bus": 1, "in_service": "no"}])")),
            "`in_service` is not a bool");
  EXPECT_EQ(vexil_failure(doc(kBus + R"(, "fixed_shunts": [{"in_service": 1}])")),
            "missing integer `bus`");
}

TEST(VexilReader, GeneratorsAndStorage) {
  auto n = ok(doc(kBus + R"(, "generators": [
      {"bus": 1},
      {"bus": 2, "p": null, "pg": 40, "qg": 3, "agc_participation_factor": 0.25,
       "voltage_regulated": "0", "reg_bus": "1", "machine_base_mva": 90, "in_service": false},
      {"bus": 2, "agc_participation_factor": "0.25", "pmax": "7"},
      {"bus": 2, "p": 20, "pmin": -50, "pmax": 100, "qmin": -30, "qmax": 30, "id": "bat",
       "fuel_type": "none", "cost": {"Polynomial": {"coeffs": [1]}}, "storage": {}},
      {"bus": 1, "pmin": 10, "pmax": -20, "storage": {"efficiency": 0.81, "soc_max_mwh": 200,
       "charge_efficiency": 0.95, "soc_initial_mwh": 50, "current_rating": "12"}},
      {"bus": 1, "storage": {"efficiency": -1}},
      {"bus": 1, "storage": {"efficiency": 0}},
      {"bus": 1, "storage": null}
    ])"));
  const auto& g = *n->generators;
  const auto& s = *n->storage;
  // Eight records split four and four. A record with a `storage` object becomes a storage unit and
  // no generator, even when the object is empty; `"storage": null` leaves it a generator, as the
  // comparison of g[3] with the plain one shows.
  ASSERT_EQ(g.size(), 4u);
  ASSERT_EQ(s.size(), 4u);
  net::Generator plain;
  plain.bus = 1;
  EXPECT_EQ(g[0], plain);
  // `p` is null, so the 40 under `pg` is not used. `qg` is read because `q` is missing altogether.
  EXPECT_EQ(g[1].pg, 0.0);
  EXPECT_EQ(g[1].qg, 3.0);
  EXPECT_EQ(g[1].caps.apf, 0.25);
  EXPECT_FALSE(g[1].voltage_regulation_on);
  EXPECT_EQ(g[1].regulated_bus, 1u);
  EXPECT_EQ(g[1].mbase, 90.0);
  EXPECT_FALSE(g[1].in_service);
  // A participation factor written as a string is left out without a failure, while `pmax` in the
  // same record is accepted as the string "7".
  EXPECT_FALSE(g[2].caps.apf);
  EXPECT_EQ(g[2].pmax, 7.0);
  EXPECT_EQ(g[3], plain);

  EXPECT_EQ(s[0].bus, 2u);
  EXPECT_EQ(s[0].ps, 20.0);
  // The power limits become ratings: a `pmin` of -50 is 50 of charging, and `pmax` gives 100 of
  // discharging. The thermal rating is the larger magnitude, 100.
  EXPECT_EQ(s[0].charge_rating, 50.0);
  EXPECT_EQ(s[0].discharge_rating, 100.0);
  EXPECT_EQ(s[0].thermal_rating, 100.0);
  EXPECT_EQ(s[0].qmin, -30.0);
  EXPECT_EQ(s[0].qmax, 30.0);
  EXPECT_EQ(s[0].charge_efficiency, 1.0);
  EXPECT_EQ(s[0].energy_rating, 0.0);
  // A current rating that is not given stays absent; a 0 would be a real limit.
  EXPECT_FALSE(s[0].current_rating);
  EXPECT_EQ(s[0].extras.at("vexil_storage"), value("{}"));
  // The raw generator record is kept without its `storage` member, which has an entry of its own,
  // so fields with no place in the storage struct, such as `fuel_type` and `cost`, are not lost.
  EXPECT_EQ(s[0].extras.at("vexil_generator"),
            value(R"({"bus": 2, "p": 20, "pmin": -50, "pmax": 100, "qmin": -30, "qmax": 30,
                      "id": "bat", "fuel_type": "none", "cost": {"Polynomial": {"coeffs": [1]}}})"));
  // Limits with the wrong sign for a rating are cut to 0: a `pmin` of 10 allows no charging and a
  // `pmax` of -20 no discharging. The thermal rating still uses magnitudes, so it is 20.
  EXPECT_EQ(s[1].charge_rating, 0.0);
  EXPECT_EQ(s[1].discharge_rating, 0.0);
  EXPECT_EQ(s[1].thermal_rating, 20.0);
  EXPECT_EQ(s[1].charge_efficiency, 0.95);
  // One round trip efficiency is split evenly over both directions by its square root: 0.81 gives
  // 0.9. The charging side has its own value, 0.95, which takes precedence.
  EXPECT_EQ(s[1].discharge_efficiency, 0.9);
  EXPECT_EQ(s[1].energy_rating, 200.0);
  EXPECT_EQ(s[1].energy, 50.0);
  EXPECT_EQ(s[1].current_rating, 12.0);
  // A negative efficiency has no square root and falls back to 1. Zero is a valid value and stays
  // 0, as the next line shows.
  EXPECT_EQ(s[2].charge_efficiency, 1.0);
  EXPECT_EQ(s[3].discharge_efficiency, 0.0);

  // The row with `"cost": 3` shows that the cost of a storage record is still checked, although it
  // ends up only in the raw copy.
  for (const auto& [record, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"("x")", "generator record is not a JSON object"},
           {R"({"bus": 1, "storage": 1})", "storage params is not a JSON object"},
           {R"({"bus": 1, "cost": 3, "storage": {}})", "generator cost is not a JSON object"},
           {R"({"bus": 1, "pmax": {"$vexil_float": "inf"}})",
            "`pmax` uses Vexil tagged non-finite float values, which kelvane does not support"},
           {R"({"bus": 1, "storage": {"current_rating": true}})",
            "`current_rating` is not a number"},
           {R"({"bus": 1, "reg_bus": -1})", "`reg_bus` must be nonnegative"},
           {R"({"bus": 1, "voltage_regulated": "on"})", "`voltage_regulated` is not a bool"},
           {R"({"bus": 1, "storage": {"soc_max_mwh": "x"}})", "`soc_max_mwh` string is not a f64"},
       })
    EXPECT_EQ(vexil_failure(doc(kBus + ", \"generators\": [" + record + "]")), expected) << record;
}

TEST(VexilReader, CostCurves) {
  struct Case {
    std::string cost;
    std::string expected;  // "model ncost startup shutdown: coeffs" or the failure
  };
  // Flattens the curve into one line so that model, count, costs and coefficients are compared
  // together. Plain number formatting drops trailing zeros, so 5.0 prints as 5.
  auto describe = [](const std::string& cost) {
    auto r = vx::read_generator_cost(value(cost));
    if (!r) return message(r.error());
    const net::GenCost& c = r.value();
    std::string out = std::to_string(c.model) + " " + std::to_string(c.ncost) + " " +
                      kelvane::core::num::plain(c.startup) + " " +
                      kelvane::core::num::plain(c.shutdown) + ":";
    for (double x : c.coeffs) out += " " + kelvane::core::num::plain(x);
    return out;
  };
  // Model 2 is polynomial and 1 piecewise. The count is the number of coefficients or of points,
  // so two points give 2 with four numbers after the colon. `startup` is taken from inside the
  // curve: 5, not the 9 beside it. `Piecewise` is accepted as another spelling, though messages
  // say `PiecewiseLinear`. When both curves are present the polynomial is used, and the broken
  // piecewise one is not looked at.
  for (const Case& c : std::vector<Case>{
           {R"({"Polynomial": {"coeffs": [0.01, 20, 100], "startup": 5}, "startup": 9})",
            "2 3 5 0: 0.01 20 100"},
           {R"({"Polynomial": {"coeffs": []}})", "2 0 0 0:"},
           {R"({"Polynomial": {"coeffs": null}})", "`coeffs` must be an array"},
           {R"({"Polynomial": {}})", "missing array `coeffs`"},
           {R"({"Polynomial": {"coeffs": [1, "x"]}})", "`coeffs[1]` string is not a f64"},
           {R"({"Polynomial": 1})", "Polynomial cost is not a JSON object"},
           {R"({"Piecewise": {"points": [[0, 0], [50, "1000"]], "shutdown": 2}})",
            "1 2 0 2: 0 0 50 1000"},
           {R"({"PiecewiseLinear": {"points": []}})", "1 0 0 0:"},
           {R"({"PiecewiseLinear": {"points": [[0, 0, 1]]}})",
            "piecewise cost point must have two elements"},
           {R"({"PiecewiseLinear": {"points": [5]}})",
            "piecewise cost point must be a two element array"},
           {R"({"PiecewiseLinear": {"points": [[null, 1]]}})",
            "`piecewise cost MW` is not a number"},
           {R"({"Piecewise": {"points": [[1, {}]]}})", "`piecewise cost value` is not a number"},
           {R"({"Piecewise": []})", "PiecewiseLinear cost is not a JSON object"},
           {R"({"Polynomial": {"coeffs": [1]}, "PiecewiseLinear": 5})", "2 1 0 0: 1"},
           {"{}", "unsupported generator cost curve"},
           {R"({"Quadratic": {}})", "unsupported generator cost curve"},
       })
    EXPECT_EQ(describe(c.cost), c.expected) << c.cost;
}

// The technology decides which ends are read: `vsc` or `VSC` needs `converter1` and `converter2`,
// otherwise `rectifier` and `inverter` are used. A technology that is missing or not a string
// means the second form. An unknown word is refused, and so is an empty one.
TEST(VexilReader, HvdcLinks) {
  const std::string rect = R"("rectifier": {"bus": 1, "dc_setpoint": 100})";
  const std::string inv = R"("inverter": {"bus": 2})";
  struct Case {
    std::string link;
    std::string expected;  // "from to on pf pt pmin pmax loss0 loss1" or the failure
  };
  auto describe = [](const std::string& links) {
    auto r = vexil_read(doc(kBus + R"(, "hvdc": )" + links));
    if (!r.result) {
      auto d = r.result.error().display();
      // Cuts the label at the first colon and space. The messages expected below are what follows
      // it.
      return d.substr(d.find(": ") + 2);
    }
    std::string out;
    for (const net::Hvdc& h : *r.result.value()->hvdc) {
      namespace num = kelvane::core::num;
      // A link is on unless its mode is exactly `Blocked` or an end is out of service. The checks
      // stop at the first reason to be off, so the "?" flags of a blocked link are not read, nor
      // is the inverter's once the rectifier is off. With the rectifier on, the same "?" is a
      // failure.
      out += std::to_string(h.from) + " " + std::to_string(h.to) + " " +
             (h.in_service ? "on" : "off") + " " + num::plain(h.pf) + " " + num::plain(h.pt) + " " +
             num::plain(h.pmin) + " " + num::plain(h.pmax) + " " + num::plain(h.loss0) + " " +
             num::plain(h.loss1) + ";";
    }
    return out;
  };
  // The constant losses of both ends are added, and the receiving end gets the rest: 100 - (2 +
  // 0.01 * 100) = 97. Without explicit limits the range runs from 0 to the setpoint, so -50 gives
  // -50 to 0. A scheduled setpoint overrides the rectifier's, but a null one hides its `_mw`
  // spelling and falls back to 100. Explicit limits of -5 to 7 do not clamp the flow of 100.
  for (
      const Case& c : std::vector<Case>{
          {"null", ""},
          {"{}", ""},
          {R"({"links": null})", ""},
          {"[]", "hvdc is not a JSON object"},
          {R"({"links": 5})", "`links` must be an array"},
          {R"({"links": [5]})", "hvdc link is not a JSON object"},
          {"{\"links\": [{" + rect + ", " + inv + "}]}", "1 2 on 100 100 0 100 0 0;"},
          {R"({"links": [{"rectifier": {"bus": 1, "dc_setpoint": 100, "loss_constant_mw": 1,
               "loss_linear": 0.01}, "inverter": {"bus": 2, "loss_constant_mw": 1}}]})",
           "1 2 on 100 97 0 100 2 0.01;"},
          {"{\"links\": [{" + rect + ", " + inv + ", \"scheduled_setpoint\": -50}]}",
           "1 2 on -50 -50 -50 0 0 0;"},
          {"{\"links\": [{" + rect + ", " + inv + ", \"scheduled_setpoint_mw\": 80}]}",
           "1 2 on 80 80 0 80 0 0;"},
          {"{\"links\": [{" + rect + ", " + inv +
               ", \"scheduled_setpoint\": null, \"scheduled_setpoint_mw\": 80}]}",
           "1 2 on 100 100 0 100 0 0;"},
          {"{\"links\": [{" + rect + ", " + inv + ", \"p_dc_min_mw\": -5, \"p_dc_max_mw\": 7}]}",
           "1 2 on 100 100 -5 7 0 0;"},
          {R"({"links": [{"technology": "VSC", "converter1": {"bus": 2}, "converter2": {"bus": 1}}]})",
           "2 1 on 0 0 0 0 0 0;"},
          {"{\"links\": [{\"technology\": \"vsc\", " + rect + ", " + inv + "}]}",
           "missing object `converter1`"},
          {"{\"links\": [{\"technology\": 2, " + rect + ", " + inv + "}]}",
           "1 2 on 100 100 0 100 0 0;"},
          {"{\"links\": [{\"technology\": \"lCC\", " + rect + ", " + inv + "}]}",
           "unsupported hvdc technology `lCC`"},
          {"{\"links\": [{\"technology\": \"\", " + rect + ", " + inv + "}]}",
           "unsupported hvdc technology ``"},
          {R"({"links": [{"mode": "Blocked", "rectifier": {"bus": 1, "in_service": "?"},
               "inverter": {"bus": 2, "in_service": "?"}}]})",
           "1 2 off 0 0 0 0 0 0;"},
          {R"({"links": [{"mode": "blocked", "rectifier": {"bus": 1}, "inverter": {"bus": 2}}]})",
           "1 2 on 0 0 0 0 0 0;"},
          {R"({"links": [{"rectifier": {"bus": 1, "in_service": 0},
               "inverter": {"bus": 2, "in_service": "?"}}]})",
           "1 2 off 0 0 0 0 0 0;"},
          {R"({"links": [{"rectifier": {"bus": 1}, "inverter": {"bus": 2, "in_service": "?"}}]})",
           "`in_service` is not a bool"},
          {R"({"links": [{"rectifier": {"bus": 1}, "inverter": {}}]})", "missing integer `bus`"},
          {R"({"links": [{"rectifier": {"bus": 1}}]})", "missing object `inverter`"},
          {R"({"links": [{"rectifier": [], "inverter": {"bus": 2}}]})",
           "rectifier is not a JSON object"},
          {R"({"links": [{"rectifier": {"bus": 1}, "inverter": {"bus": 3}}]})",
           "dcline references unknown bus 3"},
      })
    EXPECT_EQ(describe(c.link), c.expected) << c.link;

  // Different values at the two ends would expose a swap: the rectifier must fill the from side
  // and the inverter the to side.
  auto n = ok(doc(kBus + R"(, "hvdc": {"links": [{"rectifier": {"bus": 1, "ac_setpoint": 1.01,
      "q_min_mvar": -1, "q_max_mvar": 2}, "inverter": {"bus": 2, "ac_setpoint": 0.99,
      "q_min_mvar": -3, "q_max_mvar": 4}}]})"));
  const net::Hvdc& h = n->hvdc->front();
  EXPECT_EQ(h.vf, 1.01);
  EXPECT_EQ(h.vt, 0.99);
  EXPECT_EQ(h.qminf, -1.0);
  EXPECT_EQ(h.qmaxf, 2.0);
  EXPECT_EQ(h.qmint, -3.0);
  EXPECT_EQ(h.qmaxt, 4.0);
  EXPECT_EQ(h.qf, 0.0);
  // No converter detail or nominal voltage is made up for a link that gives none; both stay
  // absent.
  EXPECT_FALSE(h.converter1);
  EXPECT_FALSE(h.nominal_voltage_kv);
}
