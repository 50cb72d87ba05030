// The Kelvane IR document: fault order of decoding, golden bytes of the
// writer, the two reading roads, and round trips over the public cases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/module/record_checks.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/parse_request.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::stored {
namespace {

namespace net = tx::network;
namespace fs = std::filesystem;

// Folds a decoding result into one string, so a table row can expect success and failure with the
// same EXPECT_EQ. Success gives "ok", which cannot be confused with a fault because the expected
// messages start with a code such as READ.MODULE.INVALID. An unexpected fault shows its full text
// in the test output.
std::string failure(const core::Result<Module>& r) {
  if (r.ok()) return "ok";
  return r.error().fmt_display();
}

// Takes the network by value and moves it on, so a caller can hand over a temporary such as
// golden_network() and keeps nothing to share with the module.
Module module_of(net::BalancedNetwork n) {
  return Module::new_module(ModuleValue(std::move(n)));
}

// A bare member without outer braces or commas, so it can be spliced between other members. Its
// length counts in the expected columns: another version text of a different length would move the
// ones measured behind it.
const std::string kProducer = R"("producer":{"name":"kelvane","version":"0.11.5"})";

// A document around the given value member text.
std::string doc_with_value(const std::string& value) {
  // The result is one line, so a fault's column is simply its one-based offset. The text before
  // the value takes 88 characters (31 for schema and version, 48 for the producer, 9 for the value
  // key), so the value starts at column 89. The last character is the document's closing brace,
  // and tests add members by inserting at size() - 1.
  return R"({"schema":"kvn-ir","version":2,)" + kProducer + R"(,"value":)" + value + "}";
}

// The smallest data these tests decode with success. Tables such as switches and areas are left
// out and take their defaults. Tests find the exact text "buses":[] and replace it, so a space or
// another spelling there would break them. The text is 143 characters long, which also counts in
// the expected columns.
constexpr const char* kEmptyData =
    R"({"name":"x","base_mva":100.0,"buses":[],"loads":[],"shunts":[],"branches":[],)"
    R"("generators":[],"storage":[],"hvdc":[],"source_format":"matpower"})";

// ---------------------------------------------------------------------------
// Fault order and words.

TEST(IrDecode, FaultOrderAndWords) {
  // Pins the order in which faults win: first JSON syntax and the header's types, then schema and
  // version, and only then the strict reading of the members. A document of another version must
  // get the version message even if the rest of it is not readable as version 2.
  struct Case {
    std::string text;
    std::string expected;
  };
  // With its envelope this value is 185 characters: 41 before the data, 143 of data and the
  // closing brace. The document is then 88 + 185 + 1 = 274 characters, which is why the trailing
  // "x" below is reported at column 275.
  const std::string ok_value =
      std::string(R"({"type":"kelvane.BalancedNetwork","data":)") + kEmptyData + "}";
  // One leading byte order mark is dropped and not counted, so a second one is the unexpected text
  // at column 1. The version is echoed as written: "2" keeps its quotes and 2.0 its fraction, and
  // neither counts as the integer 2. An integer above 2, up to 18446744073709551615, asks for an
  // upgrade, while 1, a wrong type or no version at all asks for regeneration. Without a producer
  // the "written by" part is dropped.
  const std::vector<Case> cases = {
      {"", "READ.MODULE.INVALID: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF", "READ.MODULE.INVALID: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{", "READ.MODULE.INVALID: expected value at line 1 column 1"},
      {"5",
       "READ.MODULE.INVALID: invalid type: integer `5`, expected struct StoredHeader at line "
       "1 column 1"},
      {"{}", "READ.MODULE.UNSUPPORTED: the document is not Kelvane IR"},
      {R"({"schema":null})", "READ.MODULE.UNSUPPORTED: the document is not Kelvane IR"},
      {R"({"schema":7})",
       "READ.MODULE.INVALID: invalid type: integer `7`, expected a string at line 1 column 11"},
      {R"({"schema":"kvn-ir","version":1,"producer":{"name":"kelvane","version":"0.1.0"}})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 1 written by kelvane "
       "0.1.0: this build reads `kvn-ir` version 2; regenerate this document from its source "
       "data"},
      {R"({"schema":"kvn-ir","version":3,"producer":{"name":"kelvane","version":"0.12.0"},"value":[]})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 3 written by kelvane "
       "0.12.0: upgrade Kelvane to a release that supports this later IR version"},
      {R"({"schema":"kvn-ir","version":18446744073709551615})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 18446744073709551615: "
       "upgrade Kelvane to a release that supports this later IR version"},
      {R"({"schema":"KVN-IR","version":2})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `KVN-IR` version 2: this build reads "
       "`kvn-ir` version 2; regenerate this document from its source data"},
      {R"({"schema":"kvn-ir","version":"2","producer":{"version":"9"}})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version \"2\" written by "
       "version 9: this build reads `kvn-ir` version 2; regenerate this document from its source "
       "data"},
      {R"({"schema":"kvn-ir","version":2.0})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 2.0: this build reads "
       "`kvn-ir` version 2; regenerate this document from its source data"},
      {R"({"schema":"kvn-ir"})",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version <none>: this build "
       "reads `kvn-ir` version 2; regenerate this document from its source data"},
      // Right schema and version: the strict reading's first fault.
      {doc_with_value(ok_value).insert(1, R"("records":1,)"),
       "READ.MODULE.INVALID: unknown field `records`, expected one of `schema`, `version`, "
       "`producer`, `value`, `sources`, `source_map`, `diagnostics`, `history`, `extensions` at "
       "line 1 column 10"},
      {doc_with_value(ok_value).insert(1, R"("history":[],"history":[],)"),
       "READ.MODULE.INVALID: duplicate field `history` at line 1 column 23"},
      {doc_with_value(ok_value) + "x",
       "READ.MODULE.INVALID: trailing characters at line 1 column 275"},
      {R"({"schema":"kvn-ir","version":2})",
       "READ.MODULE.INVALID: missing field `producer` at line 1 column 31"},
      // Array form: the lenient view stops at its fourth element.
      {R"(["kvn-ir",2,{"name":"a","version":"b"},5])",
       "READ.MODULE.INVALID: trailing characters at line 1 column 40"},
      {R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},"value":{"type":"kelvane.AcScucInstance","data":{}}})",
       "READ.MODULE.INVALID: missing field `network` at line 1 column 130"},
  };
  // The whole message is compared, column included, so rewording a fault or reporting it at a
  // later token fails here. The document is streamed because the rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(failure(decode_module(c.text)), c.expected) << c.text;
  }
}

// A record may also be written as an array of its members in declared order: schema, version,
// producer, value, sources and so on. Members missing at the end take their defaults, as those
// after sources do here.
TEST(IrDecode, ArrayFormAndOmittedHeaderMembers) {
  std::string value =
      std::string(R"({"type":"kelvane.BalancedNetwork","data":)") + kEmptyData + "}";
  auto m = decode_module(R"(["kvn-ir",2,["kelvane","0.11.5"],)" + value + ",[]]");
  ASSERT_TRUE(m.ok()) << failure(m);
  EXPECT_TRUE(m->records.sources.empty());
  // Nine members are known, so the final 1 is a surplus tenth. The reported column 34 is not its
  // place but the first character of the value, the fourth element. The message thus comes from
  // the lenient header view, which knows only schema, version and producer.
  EXPECT_EQ(
      failure(decode_module(R"(["kvn-ir",2,["kelvane","0.11.5"],)" + value + ",[],[],[],[],{},1]")),
      "READ.MODULE.INVALID: trailing characters at line 1 column 34");
}

TEST(IrDecode, NestingLimitCountsTheDocument) {
  // Inside an extras map every level counts: the document, the value, the
  // data, the bus list, the bus, the extras map: six levels before the
  // nested arrays.
  auto doc_nested = [](int depth) {
    // Builds depth opening brackets followed by as many closing ones, so the innermost array is
    // empty and the nesting is exactly depth.
    std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string bus = R"({"id":1,"kind":"PQ","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,)"
                      R"("area":1,"zone":1,"name":null,"extras":{"deep":)" +
                      arrays + "}}";
    std::string data = std::string(kEmptyData);
    // The 10 is the length of "buses":[] and must change together with the searched text. The
    // other replacements of the bus list in these tests rely on the same number.
    data.replace(data.find(R"("buses":[])"), 10, R"("buses":[)" + bus + "]");
    return doc_with_value(R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}");
  };
  // Six outer levels plus 121 arrays make 127, the deepest nesting that is accepted. One more
  // array makes 128 and fails. The pair fixes the limit from both sides, so neither a looser nor a
  // tighter reader passes.
  EXPECT_EQ(failure(decode_module(doc_nested(121))), "ok");
  EXPECT_TRUE(failure(decode_module(doc_nested(122)))
                  .starts_with("READ.MODULE.INVALID: recursion limit exceeded at line 1"));
  // The same depth under an unknown key is skipped without a limit.
  std::string data = std::string(kEmptyData);
  // Inserting at 1 puts the unknown member just behind the opening brace of the data. Its 500
  // arrays are far beyond the limit of 127 levels, so success shows that skipped values are not
  // counted against it.
  data.insert(1, R"("unknown":)" + std::string(500, '[') + std::string(500, ']') + ",");
  EXPECT_EQ(failure(decode_module(
                doc_with_value(R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}"))),
            "ok");
}

// Goes through deserialize_module_request, which takes raw bytes from a source, and not through
// decode_module. Bytes that are not UTF-8 are refused with their own message before JSON is looked
// at: neither text here is complete JSON, yet the encoding fault is the one reported.
TEST(IrDecode, RequestChecksUtf8AfterOneMark) {
  auto run = [](std::string bytes) {
    auto source = core::source::Source::from_memory(
        "<memory>.kvn.json", core::source::Bytes::from_string(std::move(bytes)));
    return deserialize_module_request(std::move(*source));
  };
  // The byte 0xFF can never occur in UTF-8. It follows the brace, the eight characters of the
  // quoted key and the colon, which gives the zero-based index 10.
  auto r = run("{\"schema\":\xFF}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fmt_display(),
            "READ.MODULE.INVALID: Kelvane IR is not valid UTF-8: invalid utf-8 sequence of 1 bytes "
            "from index 10");
  // The error must hold on to its source, because the request was moved into the call and the
  // caller has nothing left to show the faulty text from.
  EXPECT_TRUE(r.error().has_retained_source());
  // The text ends after two bytes of a three-byte sequence, hence "incomplete" and not "invalid".
  // Index 6 counts from behind the byte order mark: the brace is 0, the key takes 1 to 3, the
  // colon 4, the quote 5, and 0xE2 is 6.
  r = run("\xEF\xBB\xBF{\"a\":\"\xE2\x82");
  EXPECT_EQ(r.error().fmt_display(),
            "READ.MODULE.INVALID: Kelvane IR is not valid UTF-8: incomplete utf-8 byte sequence "
            "from index 6");
}

// ---------------------------------------------------------------------------
// Records on both roads: the tag-first text gives a position inside the
// data, the data-first capture one behind the envelope.

TEST(IrRecords, TwoRoads) {
  struct Case {
    std::string buses;  // the bus list of the data
    std::string message;
  };
  const std::string bus15 = R"([1,"PQ",1.0,0.0,1.0,1.1,0.9,null,null,1,1,null,null,null,{}])";
  // An array that is too short reports the first position that is missing and has no default, not
  // the number of elements given. The first row has 12 elements, positions 12 and 13 take defaults
  // and 14 fails. The second has 7, positions 7 and 8 take defaults and 9 fails.
  const std::vector<Case> cases = {
      {R"([[1,"PQ",1.0,0.0,1.0,1.1,0.9,null,null,1,1,null]])",
       "invalid length 14, expected struct Bus with 15 elements"},
      {R"([[1,"PQ",1.0,0.0,1.0,1.1,0.9]])",
       "invalid length 9, expected struct Bus with 15 elements"},
      {R"([{"id":1,"id":2}])", "duplicate field `id`"},
      {R"([{"vm":1,"kind":"PQ"}])", "missing field `id`"},
      {R"([{"id":1,"kind":"pq"}])",
       "unknown variant `pq`, expected one of `PQ`, `PV`, `REF`, `ISOLATED`"},
      {R"([{"id":1.0}])", "invalid type: floating point `1.0`, expected usize"},
      {R"([{"id":1,"kind":"PQ","vm":null}])",
       "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or "
       "\"NaN\""},
      {R"([{"id":1,"kind":"PQ","vm":"nan"}])",
       "invalid value: string \"nan\", expected a number or one of \"Infinity\", \"-Infinity\", "
       "\"NaN\""},
      {R"([{"id":1,"kind":"PQ","vm":true}])", "invalid type: boolean `true`, expected f64"},
  };
  for (const auto& c : cases) {
    std::string data = std::string(kEmptyData);
    data.replace(data.find(R"("buses":[])"), 10, R"("buses":)" + c.buses);
    // With the tag first the record type is known when the data arrives, so the data is read
    // straight from the text. With the data first it has to be captured until the tag is seen.
    // Both roads must refuse the same records with the same words.
    auto tag_first =
        decode_module(doc_with_value(R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}"));
    auto data_first = decode_module(
        doc_with_value(R"({"data":)" + data + R"(,"type":"kelvane.BalancedNetwork"})"));
    ASSERT_FALSE(tag_first.ok()) << c.buses;
    ASSERT_FALSE(data_first.ok()) << c.buses;
    std::string prefix = "READ.MODULE.INVALID: " + c.message + " at line 1 column ";
    EXPECT_TRUE(failure(tag_first).starts_with(prefix)) << failure(tag_first);
    // Data-first failures sit behind the envelope's closing brace.
    std::string doc =
        doc_with_value(R"({"data":)" + data + R"(,"type":"kelvane.BalancedNetwork"})");
    // The document ends in two braces, the envelope's and its own, so the envelope's brace is at
    // the one-based column size() - 1. The column is exact here, while the tag-first check stops
    // at the prefix because its column depends on where the fault lies inside the row.
    EXPECT_EQ(failure(data_first), prefix + std::to_string(doc.size() - 1)) << c.buses;
  }
  // The road differences: surplus elements, integer tags, enum forms.
  auto road = [&](const std::string& buses, bool data_first) {
    std::string data = std::string(kEmptyData);
    data.replace(data.find(R"("buses":[])"), 10, R"("buses":)" + buses);
    return failure(decode_module(
        doc_with_value(data_first ? R"({"data":)" + data + R"(,"type":"kelvane.BalancedNetwork"})"
                                  : R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}")));
  };
  // Cuts the closing bracket off the 15-element bus and appends a 5, giving 16 elements. From the
  // text the reader stops at the surplus element as trailing characters, while the captured list
  // knows its full length and reports 16.
  std::string long_bus = "[" + bus15.substr(0, bus15.size() - 1) + ",5]]";
  EXPECT_TRUE(road(long_bus, false).starts_with("READ.MODULE.INVALID: trailing characters"));
  EXPECT_TRUE(
      road(long_bus, true)
          .starts_with("READ.MODULE.INVALID: invalid length 16, expected 15 elements in sequence"));
  // An integer in place of the variant name is accepted only from captured data; the text road
  // wants a string or an object there. A single-key object with a null content, tried next, works
  // on both roads.
  std::string int_kind = R"([[1,2,1.0,0.0,1.0,1.1,0.9,null,null,1,1,null,null,null,{}]])";
  EXPECT_TRUE(road(int_kind, false).starts_with("READ.MODULE.INVALID: expected value"));
  EXPECT_EQ(road(int_kind, true), "ok");
  std::string map_kind =
      R"([[1,{"REF":null},1.0,0.0,1.0,1.1,0.9,null,null,1,1,null,null,null,{}]])";
  EXPECT_EQ(road(map_kind, false), "ok");
  EXPECT_EQ(road(map_kind, true), "ok");
}

TEST(IrRecords, NestedRecordRules) {
  auto read = [](const std::string& member, const std::string& table, const std::string& rows) {
    std::string data = std::string(kEmptyData);
    std::string key = "\"" + table + "\":[]";
    auto at = data.find(key);
    if (at == std::string::npos)
      data.insert(data.size() - 1, ",\"" + table + "\":" + rows);
    else
      data.replace(at, key.size(), "\"" + table + "\":" + rows);
    (void)member;
    auto r =
        decode_module(doc_with_value(R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}"));
    std::string f = failure(r);
    auto cut = f.find(" at line");
    return cut == std::string::npos ? f : f.substr(0, cut);
  };
  const std::string bus =
      R"({"id":1,"kind":"REF","vm":1,"va":0,"base_kv":1,"vmax":1,"vmin":1,"area":1,"zone":1,"name":null,"extras":{}})";
  // Decodes a network with one bus and the given rows in the named table, and cuts the position
  // off the message so that rows may change length freely. The bus is needed because the decoded
  // network is validated and the rows refer to bus 1. The table must be one that kEmptyData lists
  // as empty: otherwise find gives npos and replace throws.
  auto with_bus = [&](const std::string& table, const std::string& rows) {
    std::string data = std::string(kEmptyData);
    data.replace(data.find(R"("buses":[])"), 10, R"("buses":[)" + bus + "]");
    std::string key = "\"" + table + "\":[]";
    data.replace(data.find(key), key.size(), "\"" + table + "\":" + rows);
    std::string f = failure(
        decode_module(doc_with_value(R"({"type":"kelvane.BalancedNetwork","data":)" + data + "}")));
    auto cut = f.find(" at line");
    return cut == std::string::npos ? f : f.substr(0, cut);
  };
  (void)read;
  // Left open behind the voltage_model key, so each case supplies the model and then closes the
  // load itself. The generator text further down is open in the same way, to let a case append
  // members.
  const std::string load = R"({"bus":1,"p":1,"q":1,"in_service":true,"extras":{},"voltage_model":)";
  // Voltage models: captured on both roads; strings read back.
  EXPECT_EQ(with_bus("loads", "[" + load + R"({"kind":"constant_power","p":[1]}}])"), "ok");
  EXPECT_EQ(with_bus("loads", "[" + load + R"(["constant_power",1]}])"),
            "READ.MODULE.INVALID: invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(with_bus("loads", "[" + load + R"(["exponential",1.0,0.5]}])"),
            "READ.MODULE.INVALID: invalid length 3, expected struct variant "
            "LoadVoltageModel::Exponential with 5 elements");
  EXPECT_EQ(with_bus("loads", "[" + load + R"({"p":1}}])"),
            "READ.MODULE.INVALID: missing field `kind`");
  // Both tags name the same variant and the numbers of the model are missing as well. The repeated
  // tag is still what gets reported, so it is found before the content is read.
  EXPECT_EQ(with_bus("loads", "[" + load + R"({"kind":"zip","kind":"zip"}}])"),
            "READ.MODULE.INVALID: duplicate field `kind`");
  EXPECT_EQ(
      with_bus("loads", "[" + load +
                            R"({"kind":"zip","p_constant_power":"NaN","q_constant_power":0,)"
                            R"("p_constant_current":0,"q_constant_current":0,)"
                            R"("p_constant_impedance":0,"q_constant_impedance":"Infinity"}}])"),
      "ok");
  // Defaulted fields refuse null; the capability map takes stored floats.
  const std::string gen =
      R"({"bus":1,"pg":0,"qg":0,"pmax":0,"pmin":0,"qmax":0,"qmin":0,"vg":1,"mbase":100,"in_service":true,"cost":null)";
  // A default stands in only for an absent member. An explicit null is a value of the wrong kind
  // and is refused, so a writer has to leave the member out or write a real one.
  EXPECT_EQ(with_bus("generators", "[" + gen + R"(,"energy_source":null}])"),
            "READ.MODULE.INVALID: expected value");
  // Unlike a record, this map tolerates an unknown key and a repeated one: "ramp_q" occurs twice
  // without a duplicate fault. Its numbers may be the strings used for non-finite floats.
  EXPECT_EQ(
      with_bus("generators", "[" + gen + R"(,"caps":{"ramp_q":"NaN","other":1,"ramp_q":2}}])"),
      "ok");
  EXPECT_EQ(with_bus("generators", "[" + gen + R"(,"caps":[]}])"),
            "READ.MODULE.INVALID: invalid type: sequence, expected a map");
  // Branch: the empty array fails at position 1 (the name has a default).
  EXPECT_EQ(with_bus("branches", "[[]]"),
            "READ.MODULE.INVALID: invalid length 1, expected struct Branch with 22 elements");
  // A decoded network is validated.
  EXPECT_TRUE(with_bus("loads", R"([{"bus":7,"p":1,"q":1,"in_service":true,"extras":{}}])")
                  .starts_with("READ.MODULE.INVALID: decoded network fails validation: "));
}

// ---------------------------------------------------------------------------
// Golden bytes of the writer.

net::BalancedNetwork golden_network() {
  // Values are picked for how they are written, not as a plausible network. The bytes in
  // GoldenCompactNetwork follow from them one by one, and ValueTreeMirrorsText and the target
  // checks use the same network, so an edit here reaches those tests too.
  net::NetworkBody body;
  // Covers the cases of string escaping: a quote, a literal backslash followed by "t", a real tab,
  // the control character 0x01, and a slash and a two-byte character that must pass through
  // unescaped.
  body.name = "q\"b\\t\t\x01/\xC3\xA9";
  body.base_mva = 100.0;
  body.base_frequency = 50.0;
  net::Bus bus;
  bus.id = 1;
  bus.kind = net::BusType::ref;
  bus.vm = std::numeric_limits<double>::quiet_NaN();
  // Negative zero equals zero in a comparison, so only the written text "-0.0" shows that the sign
  // was kept.
  bus.va = -0.0;
  // These four numbers sit on both sides of the switch to exponent form. 1e15 is written out as
  // 1000000000000000.0 and 1e16 becomes 1e+16; 0.00001 is written out and 1e-6 keeps its exponent.
  bus.base_kv = 1e16;
  bus.vmax = 1e15;
  bus.vmin = 1e-6;
  bus.evhi = 0.00001;
  body.buses.mut().push_back(bus);
  net::Branch br;
  br.from = 1;
  br.to = 1;
  br.r = 0.5;
  br.x = std::numeric_limits<double>::infinity();
  br.b = -std::numeric_limits<double>::infinity();
  body.branches.mut().push_back(br);
  net::Generator g;
  g.bus = 1;
  g.uid = "g1";
  body.generators.mut().push_back(g);
  body.source_format = net::SourceFormat::vexil_json;
  return net::BalancedNetwork(std::move(body));
}

TEST(IrWriter, GoldenCompactNetwork) {
  // Unset members follow two rules, and both are fixed here. Some are written as null, such as
  // "evlo", "cost" and "solver"; others are left out, such as the location of a bus or the geo
  // member of the network. Readers and the target checks depend on which rule a member follows.
  EXPECT_EQ(
      network_compact(golden_network()),
      R"({"name":"q\"b\\t\t\u0001/é","base_mva":100.0,"base_frequency":50.0,"case_metadata":{},)"
      R"("buses":[{"id":1,"kind":"REF","vm":"NaN","va":-0.0,"base_kv":1e+16,)"
      R"("vmax":1000000000000000.0,"vmin":1e-6,"evhi":0.00001,"evlo":null,"area":0,"zone":0,)"
      R"("name":null,"extras":{}}],"loads":[],"shunts":[],"static_var_compensators":[],)"
      R"("branches":[{"from":1,"to":1,"r":0.5,"x":"Infinity","b":"-Infinity","charging":null,)"
      R"("rate_a":0.0,"rate_b":0.0,"rate_c":0.0,"rating_sets":[],"current_ratings":null,)"
      R"("tap":0.0,"shift":0.0,"in_service":true,"angmin":-360.0,"angmax":360.0,"control":null,)"
      R"("solution":null,"extras":{}}],"switches":[],"generators":[{"bus":1,)"
      R"("energy_source":"other","pg":0.0,"qg":0.0,"pmax":0.0,"pmin":0.0,"qmax":0.0,"qmin":0.0,)"
      R"("vg":1.0,"mbase":0.0,"in_service":true,"cost":null,"caps":{},)"
      R"("voltage_regulation_on":true,"regulated_bus":null,"uid":"g1"}],"storage":[],"hvdc":[],)"
      R"("transformers_3w":[],"areas":[],"solver":null,"source_format":"vexil-json"})");
}

TEST(IrWriter, GoldenDocumentLayout) {
  net::NetworkBody body;
  body.name = "x";
  auto m = module_of(net::BalancedNetwork(std::move(body)));
  auto bytes = encode_module(m);
  ASSERT_TRUE(bytes.ok());
  // Fixes the indentation of two spaces, the member order and the lack of a final newline.
  // Sources, source map, diagnostics, history and extensions are empty in this module and do not
  // appear at all, whereas the empty tables inside the data are written.
  EXPECT_EQ(*bytes, R"({
  "schema": "kvn-ir",
  "version": 2,
  "producer": {
    "name": "kelvane",
    "version": "0.11.5"
  },
  "value": {
    "type": "kelvane.BalancedNetwork",
    "data": {
      "name": "x",
      "base_mva": 100.0,
      "base_frequency": 60.0,
      "case_metadata": {},
      "buses": [],
      "loads": [],
      "shunts": [],
      "static_var_compensators": [],
      "branches": [],
      "switches": [],
      "generators": [],
      "storage": [],
      "hvdc": [],
      "transformers_3w": [],
      "areas": [],
      "solver": null,
      "source_format": "in-memory"
    }
  }
})");
}

// Ids set by the caller are kept, and unnamed entries get the free ones. The first entry is
// unnamed and d0 is taken only by the second, so the ids in use must be collected over the whole
// list before any is generated. The three unnamed entries become d1, d3 and d4, and the order of
// the list does not change.
TEST(IrWriter, GeneratedDiagnosticIdsSkipUsedOnes) {
  std::vector<core::diagnostic::Diagnostic> ds;
  auto make = [](std::optional<std::string> id) {
    auto d =
        core::diagnostic::Diagnostic::from_entry(core::diagnostic::codes::READ_MODULE_INVALID, "m");
    if (id) d.set_id(*core::module::check_diagnostic_id(*id));
    return d;
  };
  ds.push_back(make(std::nullopt));
  ds.push_back(make("d0"));
  ds.push_back(make(std::nullopt));
  ds.push_back(make("d2"));
  ds.push_back(make(std::nullopt));
  std::vector<std::string> ids;
  for (const auto& s : diagnostics_to_stored(ds)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d0", "d3", "d2", "d4"}));
}

// The value tree holds what the text holds: the same keys, nulls and
// omissions; NaN as its string.
TEST(IrWriter, ValueTreeMirrorsText) {
  auto net = golden_network();
  auto parsed = core::json::parse_document(network_compact(net));
  ASSERT_TRUE(parsed.ok());
  // The tree is built directly from the network and the other side by parsing the written text, so
  // a member that one of them omits and the other writes as null makes them unequal.
  EXPECT_EQ(*parsed, engine::Rec<net::BalancedNetwork>::tree(net));
}

TEST(IrChecks, TargetsResolveAgainstTheTables) {
  auto m = module_of(golden_network());
  // Replaces the source map with a single entry and encodes the shared module again, so no target
  // is left over from an earlier call. Defaulted is used without spans; Exact would need at least
  // one, as HeaderRecordsInOrder shows. The target is resolved by encode_module, and that is whose
  // message is returned.
  auto check = [&](std::string target) {
    m.records.source_map.clear();
    auto e = core::module::make_source_map_entry(std::move(target),
                                                 core::module::SourceRelation::Defaulted, {});
    m.records.source_map.push_back(std::move(*e));
    auto r = encode_module(m);
    return r.ok() ? std::string("ok") : r.error().fmt_display();
  };
  EXPECT_EQ(check(""), "ok");
  EXPECT_EQ(check("/buses/0/vm"), "ok");
  // The solver is unset but written as null, so the pointer finds a member. The geo member below
  // is unset too but left out of the data, and the same kind of pointer fails.
  EXPECT_EQ(check("/solver"), "ok");
  EXPECT_EQ(check("/generators/0/caps"), "ok");
  // The network has one bus, so index 1 is past the end. The next target "01" fails for another
  // reason: a JSON pointer index may not have a leading zero.
  EXPECT_EQ(check("/buses/1/vm"),
            "READ.MODULE.INVALID: `/buses/1/vm` does not identify a field in value.data");
  EXPECT_EQ(check("/buses/01"),
            "READ.MODULE.INVALID: `/buses/01` does not identify a field in value.data");
  EXPECT_EQ(check("/buses/0/location"),
            "READ.MODULE.INVALID: `/buses/0/location` does not identify a field in value.data");
  EXPECT_EQ(check("/geo"), "READ.MODULE.INVALID: `/geo` does not identify a field in value.data");
  // In a JSON pointer "~" may be followed only by 0 or 1. This one is therefore refused for its
  // form, with different words from a well-formed pointer that finds nothing.
  EXPECT_EQ(check("/a~2b"), "READ.MODULE.INVALID: `/a~2b` is not an RFC 6901 pointer");
}

// Every table and nested record, non-finite floats where a writer can put
// them (voltage model numbers and canvas sizes included): the document reads
// back on both roads and writes the same bytes again.
net::BalancedNetwork rich_network() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Dereferences the checked result at once, so the two texts must be valid id parts.
  auto id = [](const char* t, const char* l) { return *net::ComponentId::checked(t, l); };
  net::NetworkBody body;
  body.name = "rich";
  body.geo =
      net::GeoMeta{net::DiagramSpace{net::Canvas{nan, inf, "px"}}, net::LocationKind::manual};
  // The records here are filled by position. Reordering or inserting members in one of those types
  // can move a value to another member and still compile, so this function has to be revisited
  // with them.
  body.case_metadata = net::CaseMetadata{"2026-01-01", -1, std::nullopt, std::nullopt};
  body.generated_uids.mut() = {"b", "a"};
  // Creates buses 1, 2 and 3, with 1 as the reference. The rows below may name only these, because
  // decoding validates the network and would refuse a load at an unknown bus.
  for (std::uint64_t i : {1, 2, 3}) {
    net::Bus b;
    b.id = i;
    b.kind = i == 1 ? net::BusType::ref : net::BusType::pq;
    b.name = "bus" + std::to_string(i);
    b.location = net::Location{1.5, -inf, std::nullopt};
    // Stored as a real NaN inside a JSON value, whereas the text can hold it only as the string
    // "NaN". That is why the round trip compares trees by their written form.
    b.extras["x"] = core::json::Value(nan);
    body.buses.mut().push_back(b);
  }
  net::Load zip;
  zip.bus = 2;
  zip.voltage_model = net::LoadZip{inf, 0, 0, 0, 0, nan, std::nullopt, -1, std::nullopt};
  net::Load exp;
  exp.bus = 3;
  exp.voltage_model = net::LoadExponential{1, 2, -inf, 1.5, 2.5};
  net::Load cp;
  cp.bus = 3;
  cp.voltage_model = net::LoadConstantPower{};
  // One load for each of the three voltage models, so that the tagged forms are written and read
  // back on both roads.
  body.loads.mut() = {zip, exp, cp};
  net::Shunt sh;
  sh.bus = 2;
  sh.section_count = 0;
  sh.control = net::SwitchedShuntControl{net::SwitchedShuntMode::discrete,
                                         1.05,
                                         0.95,
                                         std::nullopt,
                                         net::TerminalReference{id("shunt", "s1"), 1},
                                         100,
                                         {{2, 0.0, 9.5}}};
  body.shunts.mut().push_back(sh);
  net::StaticVarCompensator svc;
  svc.bus = 3;
  svc.regulation_mode = net::SvcRegulationMode::reactive_power;
  body.static_var_compensators.mut().push_back(svc);
  net::Branch br;
  br.name = "line";
  br.from = 1;
  br.to = 2;
  br.x = 0.1;
  br.charging = net::BranchCharging{0, 1, 0, 1};
  br.rating_sets = {{"summer", 100}};
  br.current_ratings = net::BranchCurrentRatings{1, 2, 3};
  br.control = net::TransformerControl{net::TransformerControlMode::dc_line_quantity,
                                       true,
                                       2,
                                       false,
                                       std::nullopt,
                                       0.9,
                                       1.1,
                                       0.95,
                                       1.05,
                                       33,
                                       100,
                                       30.0};
  br.solution = net::BranchSolution{1, 2, 3, 4};
  br.route = {net::Location{0, 0, net::LocationKind::derived}};
  body.branches.mut().push_back(br);
  net::Switch sw;
  sw.from = 2;
  sw.to = 3;
  sw.pf = 1;
  body.switches.mut().push_back(sw);
  net::Generator g;
  g.bus = 1;
  g.energy_source = net::EnergySource::nuclear;
  g.pmax = inf;
  g.cost = net::GenCost{2, 0, 0, 3, {1, nan, 0}};
  g.caps.ramp_30 = 1;
  g.caps.ramp_q = 0;
  g.regulated_bus = 1;
  g.active_power_control =
      net::ActivePowerControl{false, std::nullopt, 0.5, std::nullopt, std::nullopt};
  body.generators.mut().push_back(g);
  net::Storage st;
  st.bus = 2;
  st.active_power_control = net::ActivePowerControl{};
  body.storage.mut().push_back(st);
  net::Hvdc h;
  h.from = 1;
  h.to = 3;
  h.converters_mode = net::ConvertersMode::side1_inverter_side2_rectifier;
  h.converter2 = net::HvdcConverter{
      id("vsc", "c2"), net::HvdcConverterKind::lcc, 1.0, false, std::nullopt, std::nullopt, 0.9,
      std::nullopt};
  body.hvdc.mut().push_back(h);
  net::Transformer3W t3;
  // Winding indexes 0 to 2 become buses 1 to 3, which all exist. The control assigned next is
  // taken from the branch, so the branch must be filled in before this point.
  for (std::size_t w = 0; w < 3; ++w) t3.windings[w].bus = w + 1;
  t3.windings[1].control = br.control;
  t3.z[0].x = inf;
  body.transformers_3w.mut().push_back(t3);
  body.areas.mut().push_back(net::Area{1, std::nullopt, 0, 0, std::nullopt, "a1", "control"});
  body.solver = net::SolverParams{};
  body.source_format = net::SourceFormat::psse_rawx;
  return net::BalancedNetwork(std::move(body));
}

// Compares bytes and not networks, because the data holds NaN, which is not equal to itself: a
// member by member comparison would fail even after a perfect round trip.
TEST(IrRoundTrip, EveryRecordOnBothRoads) {
  auto bytes = encode_module(module_of(rich_network()));
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  auto back = decode_module(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  auto again = encode_module(*back);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *bytes);
  // Data first: the envelope's members swapped.
  std::string doc = *bytes;
  // Matches the writer's layout exactly, with the line break and the four spaces before "data". If
  // the indentation changes, find gives npos and erase throws, so the test cannot pass without
  // having swapped the members.
  const std::string tag = "\"type\": \"kelvane.BalancedNetwork\",\n    ";
  doc.erase(doc.find(tag), tag.size());
  // The searched ending closes the value and then the document, so the tag lands as the last
  // member of the envelope. This works only while value is the last member of the document, which
  // holds because the module has no records behind it.
  doc.insert(doc.rfind("\n  }\n}"), ",\n    \"type\": \"kelvane.BalancedNetwork\"");
  auto data_first = decode_module(doc);
  ASSERT_TRUE(data_first.ok()) << data_first.error().fmt_display();
  auto third = encode_module(*data_first);
  ASSERT_TRUE(third.ok());
  // Encoding puts the type in front again, so the bytes match the first document even though the
  // input had the data first.
  EXPECT_EQ(*third, *bytes);
  // The value tree holds what the text holds.
  auto parsed = core::json::parse_document(network_compact(rich_network()));
  ASSERT_TRUE(parsed.ok());
  // Both trees are written with non-finite numbers as strings. The extras hold a NaN number in the
  // direct tree and the string "NaN" in the parsed one, and they agree only in this form.
  EXPECT_EQ(
      core::json::to_compact(*parsed, core::json::FloatForm::Ir, core::json::NonFinite::Strings),
      core::json::to_compact(engine::Rec<net::BalancedNetwork>::tree(rich_network()),
                             core::json::FloatForm::Ir, core::json::NonFinite::Strings));
}

// Checks on the records behind the value: sources, diagnostics, source map and extensions. The
// documents are well-formed JSON and the faults lie in what the records say, so the expected
// messages carry no line and column.
TEST(IrChecks, HeaderRecordsInOrder) {
  const std::string value =
      std::string(R"({"type":"kelvane.BalancedNetwork","data":)") + kEmptyData + "}";
  // Inserts before the document's closing brace, so the members come after the value. They are
  // given without a leading comma, which is added here.
  auto with = [&](const std::string& members) {
    std::string doc = doc_with_value(value);
    doc.insert(doc.size() - 1, "," + members);
    return failure(decode_module(doc));
  };
  const std::string src = R"({"id":"s","name":"case.m","byte_length":5})";
  struct Case {
    std::string members;
    std::string expected;
  };
  // The source is 5 bytes long, so a span may end at 5 at most and 6 is refused. The target
  // /buses/0 is well formed but finds nothing, as the data has an empty bus list. In the last row
  // both the source name and the extension key are faulty, and the message shows that sources are
  // checked first.
  const std::vector<Case> cases = {
      {R"("sources":[)" + src + "," + src + "]", "duplicate source id `s`"},
      {R"("sources":[{"id":"s","name":"n","byte_length":1,"digest":{"algorithm":"sha256","value":"AB"}}])",
       "invalid SHA-256 `AB`"},
      {R"("sources":[)" + src +
           R"(],"diagnostics":[{"id":"d","severity":"note","code":"X.Y","message":"m","spans":[{"source":"s","byte_start":0,"byte_end":6}]}])",
       "source span end 6 exceeds source length 5"},
      {R"("diagnostics":[{"id":"d","severity":"note","code":"X.Y","message":"m","related":["e"]}])",
       "diagnostic `d` refers to unknown diagnostic `e`"},
      {R"("source_map":[{"target":"","relation":"exact"}])",
       "source map relation `Exact` requires at least one span"},
      {R"("source_map":[{"target":"/buses/0","relation":"defaulted"}])",
       "`/buses/0` does not identify a field in value.data"},
      {R"("extensions":{".x":1})", "extension key `.x` is not namespaced"},
      // Both faulty: the source is reported.
      {R"("sources":[{"id":"s","name":"","byte_length":1}],"extensions":{"x":1})",
       "source name cannot be empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(with(c.members), "READ.MODULE.INVALID: " + c.expected) << c.members;
}

TEST(IrDecode, RetainedTextsAreCut) {
  const std::string value =
      std::string(R"({"type":"kelvane.BalancedNetwork","data":)") + kEmptyData + "}";
  // The two-byte character starts right after 65535 letters. A cut behind its first byte would
  // leave broken UTF-8, so the message must end before it, and the expected text is the letters
  // alone.
  std::string message = std::string(65535, 'a') + "\xC3\xA9" + "tail";
  std::string doc = doc_with_value(value);
  doc.insert(
      doc.size() - 1,
      R"(,"diagnostics":[{"id":"d","severity":"note","code":"READ.MODULE.INVALID","message":")" +
          message + "\"}]");
  // Reads the stored record instead of building a module, so the cut is visible on the
  // diagnostic's message directly.
  auto m = read_stored_module(doc);
  ASSERT_TRUE(m.ok()) << m.error().display();
  EXPECT_EQ(m->diagnostics.at(0).message, std::string(65535, 'a'));
}

// ---------------------------------------------------------------------------
// Round trips over the public cases: equal module, same bytes again, and the
// same module from the document re-dumped with sorted keys (data-first).

bool same_network(const net::BalancedNetwork& a, const net::BalancedNetwork& b) {
  const auto& x = a.body();
  const auto& y = b.body();
  return x.name == y.name && x.base_mva == y.base_mva && x.base_frequency == y.base_frequency &&
         x.geo == y.geo && x.case_metadata == y.case_metadata &&
         x.generated_uids == y.generated_uids && x.buses == y.buses && x.loads == y.loads &&
         x.shunts == y.shunts && x.static_var_compensators == y.static_var_compensators &&
         x.branches == y.branches && x.switches == y.switches && x.generators == y.generators &&
         x.storage == y.storage && x.hvdc == y.hvdc && x.transformers_3w == y.transformers_3w &&
         x.areas == y.areas && x.solver == y.solver && x.source_format == y.source_format;
}

TEST(IrRoundTrip, PublicCases) {
  fs::path root = kelvane::testing::testdata_dir();
  // Without the data directory the test is skipped, not failed. Below, a missing subdirectory and
  // a file that cannot be read or parsed are passed over as well, since parsing is not what is
  // tested here.
  if (root.empty()) GTEST_SKIP() << "public cases not present";
  std::size_t n = 0;
  for (const char* sub : {"matpower", "matpower-edge", "powermodels-json"}) {
    if (!fs::is_directory(root / sub)) continue;
    for (const auto& entry : fs::directory_iterator(root / sub)) {
      auto source = core::source::Source::from_path(entry.path().string());
      if (!source.ok()) continue;
      auto module = read::parse_request(std::move(*source), read::ParseRequest{});
      if (!module.ok()) continue;
      ++n;
      SCOPED_TRACE(entry.path().string());
      auto bytes = encode_module(*module);
      ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
      auto back = decode_module(*bytes);
      ASSERT_TRUE(back.ok()) << back.error().fmt_display();
      // Works on a separate network so that the module stays as parsed. The decoded network
      // carries component ids that the parsed one may lack, so they are filled in here before
      // comparing; without this step the networks could differ by ids alone.
      auto filled = module->value.get<net::BalancedNetwork>();
      tx::network::fill_component_ids(filled);
      EXPECT_TRUE(same_network(back->value.get<net::BalancedNetwork>(), filled));
      EXPECT_EQ(back->diagnostics.size(), module->diagnostics.size());
      EXPECT_TRUE(core::module::records_equal(back->records, module->records) ||
                  back->records.sources == module->records.sources);
      auto again = encode_module(*back);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, *bytes);
      auto sorted = core::json::parse_document(*bytes);
      ASSERT_TRUE(sorted.ok());
      // In sorted order "data" comes before "type", which forces the data-first road, and "value"
      // comes before "version", so the value is met before the version is known. The Ir float form
      // and the strings for non-finite numbers keep the text one that the reader accepts.
      auto data_first = decode_module(core::json::to_compact(*sorted, core::json::FloatForm::Ir,
                                                             core::json::NonFinite::Strings));
      ASSERT_TRUE(data_first.ok()) << data_first.error().fmt_display();
      EXPECT_TRUE(same_network(data_first->value.get<net::BalancedNetwork>(), filled));
    }
  }
  // Since files are passed over silently above, a run in which nothing parses would otherwise pass
  // without having tested anything.
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace kelvane::stored
