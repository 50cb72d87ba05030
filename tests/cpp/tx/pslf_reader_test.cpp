/*
 * Feeds small .epc texts to the PSLF reader and checks the network, findings and error that come
 * back. The tokenizer, id parser and section header parser are tested directly; the other tests go
 * through read(), which runs the reader with a fresh collector and copies the outcome into a Read,
 * where has() can look up a single message. Many expected messages carry line numbers counted from
 * the start of the whole text, so adding or removing a line in kHead or in an input shifts them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tx/format/pslf/epc.hpp"

namespace {

using namespace kelvane;
namespace pslf = tx::format::pslf;
namespace net = tx::network;

// Its own namespace: the helpers below share names with other reader tests
// that a unity build may put in the same unit.
namespace pslf_reader_test {

// The messages and codes are filled side by side, so one index refers to the same finding in both.
// The error stays empty unless the read failed with a FormatRead.
struct Read {
  tx::TxResult<net::BalancedNetwork> result;
  std::vector<std::string> messages;
  std::vector<std::string> codes;
  std::string error;
};

Read read(const std::string& text, std::optional<std::string_view> name = std::nullopt) {
  tx::collect::FindingCollector collector;
  auto result = pslf::read_epc(text, name, collector);
  Read r{std::move(result), {}, {}, {}};
  for (const auto& d : collector.findings) {
    // Copied into owned strings because the collector, and the findings in it, end with this
    // function.
    r.messages.emplace_back(d.message());
    r.codes.emplace_back(d.code());
  }
  if (!r.result.ok()) {
    // A failed read made through here must be a FormatRead naming this format, so even a test that
    // only expects ok() to be false checks the kind of error too.
    const auto* e = r.result.error().get_if<tx::tx_error::FormatRead>();
    EXPECT_NE(e, nullptr);
    if (e) {
      EXPECT_EQ(e->format, "PSLF .epc");
      r.error = e->message;
    }
  }
  return r;
}

// The whole message has to match, including any line number or count in it.
bool has(const Read& r, const std::string& message) {
  for (const auto& m : r.messages)
    if (m == message) return true;
  return false;
}

const std::string kHead = "solution parameters\nsbase 100\n!\n";

// A quote inside a bare token continues that token and the closing quote ends it, so ab"c d"e
// gives "abc d" and "e". A doubled quote within quotes stands for one quote character, and
// non-ASCII spaces separate tokens like a blank does.
TEST(PslfText, TokenizerCases) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"a:b", {"a", ":", "b"}},
      {"1 \"x y\" 2", {"1", "x y", "2"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"1 \"\" 2", {"1", "", "2"}},
      {"ab\"c d\"e", {"abc d", "e"}},
      {"\":\" 5", {":", "5"}},
      {"\"open  ", {"open  "}},
      {"\xC2\xA0x\xE3\x80\x80y", {"x", "y"}},
      // Tokens assembled from pieces of the text: after a doubled quote, a
      // quote inside a token, an empty quote after a token.
      {"\"a\"\"bc\"d", {"a\"bc", "d"}},
      {"x\"\"\"y\" z", {"x\"y", "z"}},
      {"a\"\" b", {"a", "b"}},
      // An unclosed empty quote at the end is no token; invalid UTF-8 is not
      // white space.
      {"1 \"", {"1"}},
      {"\xC2 x\xE2\x80", {"\xC2", "x\xE2\x80"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pslf::tokenize_record(c.text), c.tokens) << c.text;
}

TEST(PslfText, IdentifiersAndHeaders) {
  // An id may be written as a floating-point number if its value is whole and not negative, as 1e3
  // is. The long number refused below is 2^63, one past the largest signed 64-bit integer.
  for (const char* ok : {"12", "+7", "12.0", "1e3", "0"}) EXPECT_TRUE(pslf::parse_id(ok)) << ok;
  for (const char* bad : {"-1", "1.5", "9223372036854775808", "", "nan", " 1", "x"})
    EXPECT_FALSE(pslf::parse_id(bad)) << bad;
  auto h = pslf::parse_section_header("Bus Data  [ 3 ]  ty vsched  ");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "bus data");
  EXPECT_EQ(h->declared, 3u);
  // Trailing blanks are cut from the column text but leading ones stay, which is why
  // ScannerFindings expects a space after an opening parenthesis.
  EXPECT_EQ(h->columns, "  ty vsched");
  for (const char* bad : {"bus data [x]", "bus data [-1]", "bus data []", "bus data [+]",
                          "bus data 3", "bus data [18446744073709551616]", "busdata [1]"})
    EXPECT_FALSE(pslf::parse_section_header(bad)) << bad;
  // This count is 2^64 - 1, the largest an unsigned 64-bit integer holds; one more is refused
  // above. The section name need not be a known one at this stage.
  EXPECT_EQ(pslf::parse_section_header("x data [18446744073709551615]")->declared,
            18446744073709551615ull);
}

TEST(PslfRead, MinimalBusDefaultsAndName) {
  // With no solution block and a record of nothing but an id, the values checked here other than
  // the id come from defaults.
  Read r = read("bus data [1]\n 7\nend\n");
  ASSERT_TRUE(r.result.ok()) << r.error;
  const auto& net = r.result.value();
  EXPECT_EQ(net->name, "case");
  EXPECT_EQ(net->base_mva, 100.0);
  EXPECT_EQ(net->source_format, net::SourceFormat::pslf);
  ASSERT_EQ(net->buses->size(), 1u);
  const net::Bus& b = (*net->buses)[0];
  EXPECT_FALSE(b.name);
  EXPECT_EQ(b.kind, net::BusType::pq);
  EXPECT_EQ(b.vm, 1.0);
  EXPECT_EQ(b.vmax, 1.1);
  EXPECT_EQ(b.vmin, 0.9);
  EXPECT_EQ(b.area, 1u);
  EXPECT_EQ(b.zone, 1u);
  EXPECT_EQ(r.messages, std::vector<std::string>{
                            "no PSLF sbase solution parameter found; defaulting baseMVA to 100"});
  // The title text wins over the name argument, which wins over the fallback "case" seen above.
  EXPECT_EQ(read("title\n\n  My case \n!\nend\n", "src").result.value()->name, "My case");
  EXPECT_EQ(read("end\n", "src").result.value()->name, "src");
}

TEST(PslfRead, ScannerFindings) {
  const std::string text = kHead +
                           "junk line\n"
                           "bus data [2] ty\n1 : 1\n2 : 1\n3 : 1\n"
                           "load data [3]\n1 \"a\" 0 \"1\" : 1 5\n"
                           "area data [4] arnum arname\n"
                           "end\n";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.error;
  EXPECT_EQ(r.messages, (std::vector<std::string>{
                            "line 4 ignored outside a PSLF data section",
                            "line 8 ignored outside a PSLF data section",
                            "load data: declared 3, parsed 1",
                            "area data: declared 4, parsed 0",
                            "area data: 4 record(s) retained in source text only ( arnum arname)",
                        }));
  // Text after the end line is never looked at; a file without it is reported.
  EXPECT_EQ(read(kHead + "END \n ]]] junk").messages, std::vector<std::string>{});
  EXPECT_TRUE(has(read(kHead + "bus data [1]\n1\n"), "PSLF file has no end marker"));
  // A title block without "!" swallows the end line.
  EXPECT_TRUE(has(read(kHead + "title\nx\nend\n"), "PSLF file has no end marker"));
  // A later solution block replaces the earlier one.
  EXPECT_TRUE(has(read(kHead + "solution parameters\njump 1\n!\nend\n"),
                  "no PSLF sbase solution parameter found; defaulting baseMVA to 100"));
  Read dup = read(kHead + "bus data [1]\n1\nbus data [1]\n2\nend\n");
  EXPECT_EQ(dup.messages,
            std::vector<std::string>{"bus data: duplicate section replaced earlier records"});
  EXPECT_EQ((*dup.result.value()->buses)[0].id, 2u);
}

TEST(PslfRead, ContinuationAndQuotes) {
  // The slashes inside the quotes are part of the name; only the one ending the line joins the
  // next line to the record. Bus 1 thus has type 2, vsched 1.0, vm 1.02 and angle 5 after the
  // colon.
  const std::string text = kHead +
                           "bus data [2]\n"
                           "1 \"a/b /\" 230 : 2 /\n"
                           "   1.0 1.02 5\n"
                           "2 \"x\" 10 : 1 1 1 0 9 /";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.error;
  const auto& buses = *r.result.value()->buses;
  ASSERT_EQ(buses.size(), 2u);
  EXPECT_EQ(*buses[0].name, "a/b /");
  EXPECT_EQ(buses[0].kind, net::BusType::pv);
  EXPECT_EQ(buses[0].vm, 1.02);
  EXPECT_EQ(buses[0].va, 5.0);
  // A mark on the last line ends the record there.
  EXPECT_EQ(buses[1].area, 9u);
  EXPECT_TRUE(has(r, "PSLF file has no end marker"));
  // A continuation line is never tested for "end".
  EXPECT_EQ(read(kHead + "bus data [1]\n1 : 1 1 1 0 /\nend\nend\n").error,
            "bus area field 4 value \"end\" is invalid at line 5");
}

TEST(PslfRead, FieldErrors) {
  struct Case {
    std::string records;
    std::string message;
  };
  // Fields after the colon count from 0, while ids before it are reported without a number. Quotes
  // and backslashes in a bad value are escaped in the message. Two cases hold a second bad token:
  // the load reports its mvar although field 0 is "q", and the transformer reports its tertiary
  // bus before the "q" in its from bus, so the order of the reader's checks matters here.
  const std::vector<Case> cases = {
      {"bus data [1]\n1 : x\n", "bus type field 0 value \"x\" is invalid at line 5"},
      {"bus data [1]\n1 \"n\" 1 : 1 1 1 0 -1\n",
       "bus area field 4 value \"-1\" is invalid at line 5"},
      {"bus data [1]\n: 1\n", "bus id missing at line 5"},
      {"bus data [1]\n1 : 1 1 1 \"a\"\"b\\\"\n",
       "bus angle field 3 value \"a\\\"b\\\\\" is invalid at line 5"},
      {"load data [1]\n1 \"a\" 1 \"1\" : q 1 zz\n",
       "load mvar field 2 value \"zz\" is invalid at line 5"},
      {"branch data [1]\n1 \"a\" 1 : 1 x\n", "branch to bus missing at line 5"},
      {"transformer data [1]\nq \"a\" 1 2 : 1 0 0 0 0 0 0 0 0 z\n",
       "transformer tertiary bus field 9 value \"z\" is invalid at line 5"},
      {"generator data [1]\n1 \"a\" \"1\" : 1 0 0 kv\n",
       "generator reg_kv field 3 value \"kv\" is invalid at line 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(kHead + c.records + "end\n").error, c.message) << c.records;
  // Referential faults come from validation.
  EXPECT_FALSE(read(kHead + "load data [1]\n5 : 1 1\nend\n").result.ok());
}

TEST(PslfRead, Mapping) {
  // The base is 50 rather than 100, so a value scaled by the wrong base shows up below. SBASE is
  // in capitals to check that parameter names ignore case. Several ids carry stray blanks that
  // must be trimmed.
  const std::string text =
      "title\n\n  Tiny  \n!\n"
      "solution parameters\nSBASE 50\njump 0.0001\n!\n"
      "bus data [3]\n"
      "1 \"one\" 230 : 0 1.01 1.0 0 2 3 1.05 0.95\n"
      "2 \"two\" 0 : 7 1.03 1.0\n"
      "3 \"three\" 0 : 4 0 0.98\n"
      "load data [2]\n"
      "1 \"one\" 230 \"1\" \"load\" : 1 10 5\n"
      "2 \"two\" 0 \"2 \" \"load\" : 1 10 5 1 0 2 0\n"
      "shunt data [1]\n"
      "1 \"one\" 230 \"s\" : 1 0 0 0.1 -0.3\n"
      "svd data [1]\n"
      "2 \"two\" 0 \"v\" : 0 0 0 0 0 0 0 0.01 0.2\n"
      "branch data [3]\n"
      "1 \"one\" 230 2 \"two\" 0 \" 1 \" A : 1 0.01 0.0001 0.02 100 0 0\n"
      "1 \"one\" 230 2 \"two\" 0 \"2\" 2 : 1 0.01 0.0002\n"
      "2 \"two\" 0 3 \"three\" 0 \"1\" 1 : 0 0 -0.00005\n"
      "transformer data [2]\n"
      "1 \"one\" 230 2 \"two\" 0 \"T\" 1 \"xfmr\" : 1 0 0 0 0 0 0 0 0 0 0 0 0 0 100 0.001 0.05 /\n"
      "  0 0 0 0 0 0 90 0 0 0 5 0 0 0 0 0 0\n"
      "1 \"one\" 230 2 \"two\" 0 \"1\" 1 \"big\" : 1 0 0 0 0 0 0 0 0 3 0 0 0 0 50 0.001 0.05 0.002 "
      "0.03 0.003 0.04\n"
      "generator data [3]\n"
      "1 \"one\" \"1\" \"gen\" : 1 1 0 234.6 1 1 0 0 50 100 0 10 60 -60\n"
      "2 \"two\" \"1\" \"gen\" : 1 1 0 230 1 1 0 0 50 100 0 10 60 -60 200\n"
      "3 \"three\" \"1\" \"gen\" : 0\n"
      "end\n";
  Read r = read(text, "ignored");
  ASSERT_TRUE(r.result.ok()) << r.error;
  const auto& net = r.result.value();
  EXPECT_EQ(net->name, "Tiny");
  EXPECT_EQ(net->base_mva, 50.0);
  const auto& buses = *net->buses;
  EXPECT_EQ(buses[0].kind, net::BusType::ref);
  EXPECT_EQ(buses[0].area, 2u);
  // Type 7 is not a known bus type and is read as pq without failing.
  EXPECT_EQ(buses[1].kind, net::BusType::pq);
  EXPECT_EQ(buses[2].kind, net::BusType::isolated);

  const auto& loads = *net->loads;
  EXPECT_FALSE(loads[0].voltage_model);
  EXPECT_EQ(loads[0].extras.count("id"), 0u);
  EXPECT_EQ(loads[0].extras.count("pslf_mw"), 0u);
  EXPECT_TRUE(loads[1].voltage_model);
  // The constant power, current and impedance parts are summed: 10 + 1 + 2 = 13. The separate
  // parts are kept as extras, even the zero mvar one, while the plain first load gets none.
  EXPECT_EQ(loads[1].p, 13.0);
  EXPECT_EQ(loads[1].extras.at("id").as_string(), "2");
  EXPECT_EQ(loads[1].extras.count("pslf_mvar_z"), 1u);

  const auto& shunts = *net->shunts;
  ASSERT_EQ(shunts.size(), 2u);
  // Shunt values are per unit in the text and multiplied by the base: 0.1 * 50 = 5 and -0.3 * 50 =
  // -15.
  EXPECT_DOUBLE_EQ(shunts[0].g, 5.0);
  EXPECT_DOUBLE_EQ(shunts[0].b, -15.0);
  EXPECT_EQ(shunts[0].extras.at("id").as_string(), "s");
  EXPECT_EQ(shunts[1].extras.at("pslf_device").as_string(), "svd");
  // Static var devices are appended after the fixed shunts in the same table, and the last field
  // gives 0.2 * 50 = 10.
  EXPECT_DOUBLE_EQ(shunts[1].b, 10.0);

  const auto& branches = *net->branches;
  ASSERT_EQ(branches.size(), 4u);
  // The circuit " 1 " trims to "1", which is not recorded, whereas "2" and "T" are.
  EXPECT_EQ(branches[0].extras.count("pslf_circuit"), 0u);
  EXPECT_EQ(branches[0].extras.at("pslf_section_id").as_string(), "A");
  // A section id that reads as a number is stored as one; "A" above stays a string.
  EXPECT_EQ(branches[1].extras.at("pslf_section_id").number_f64(), 2.0);
  EXPECT_EQ(branches[1].extras.at("pslf_circuit").as_string(), "2");
  EXPECT_FALSE(branches[2].in_service);
  // Two-winding transformers follow the three lines in the branch table. This record spans two
  // text lines, and its 90 and 5 sit on the second, so they also test the joining.
  const net::Branch& t2 = branches[3];
  EXPECT_EQ(t2.tap, 1.0);
  EXPECT_EQ(t2.shift, 5.0);
  EXPECT_EQ(t2.rate_a, 90.0);
  EXPECT_EQ(t2.x, 0.05);
  EXPECT_EQ(t2.extras.at("pslf_tbase").number_f64(), 100.0);
  EXPECT_EQ(t2.extras.at("pslf_circuit").as_string(), "T");

  const auto& t3 = *net->transformers_3w;
  ASSERT_EQ(t3.size(), 1u);
  // A nonzero tertiary bus in field 9 sends the record to this table instead of the branches.
  EXPECT_EQ(t3[0].windings[2].bus, 3u);
  EXPECT_EQ(*t3[0].name, "big");
  // The impedance pairs are reordered: the third pair in the text, 0.003 and 0.04, becomes z[1],
  // and the second, 0.002 and 0.03, becomes z[2].
  EXPECT_EQ(t3[0].z[1].r, 0.003);
  EXPECT_EQ(t3[0].z[2].x, 0.03);
  EXPECT_EQ(t3[0].z[0].base_mva, 50.0);

  const auto& gens = *net->generators;
  // The regulated voltage in kV is divided by the bus base: 234.6 / 230 = 1.02.
  EXPECT_DOUBLE_EQ(gens[0].vg, 1.02);
  EXPECT_EQ(gens[0].mbase, 100.0);
  EXPECT_EQ(gens[1].vg, 1.03);  // base kV 0: vsched
  EXPECT_EQ(gens[1].mbase, 200.0);
  EXPECT_EQ(gens[2].vg, 0.98);  // vsched 0: vm
  EXPECT_FALSE(gens[2].in_service);

  // The threshold is the jump parameter, 0.0001. The first line equals it and the third has |x| =
  // 0.00005, so both count, while 0.0002 does not.
  EXPECT_TRUE(has(r, "2 branch(es) have |x| at or below the PSLF jump threshold"));
  EXPECT_TRUE(has(r,
                  "PSLF generator at bus 2: reg_kv present but bus base kV is missing; used "
                  "the bus vsched setpoint"));
  EXPECT_TRUE(has(r,
                  "PSLF 3-winding transformer(s) mapped with the primary winding "
                  "ratio/ratings; secondary/tertiary winding ratios default to nominal"));
}

TEST(PslfRead, DcLinks) {
  // A DC line names DC buses, and each end is resolved through the converter on that bus to an AC
  // bus: 10 leads to bus 1 and 12 to bus 2. The converter on DC bus 11 has a bad value, so it is
  // dropped with a finding, and the line that needs it is dropped in turn without failing the
  // read.
  const std::string text = kHead +
                           "bus data [2]\n1\n2\n"
                           "dc converter data [3]\n"
                           "1 \"a\" 0 10 : 1 /\n 0 0 100 5\n"
                           "2 \"b\" 0 11 : 0 /\n 0 0 -95 x\n"
                           "2 \"b\" 0 12 : 1 /\n 0 0 -95 -3\n"
                           "dc line data [2]\n"
                           "10 \"dc\" 0 12 : 1 0 0 0 0 0 0\n"
                           "10 \"dc\" 0 11 : 1\n"
                           "end\n";
  Read r = read(text);
  ASSERT_TRUE(r.result.ok()) << r.error;
  const auto& hvdc = *r.result.value()->hvdc;
  ASSERT_EQ(hvdc.size(), 1u);
  EXPECT_EQ(hvdc[0].from, 1u);
  EXPECT_EQ(hvdc[0].to, 2u);
  // The limits follow the 100 at the from converter, not the 95 at the other end.
  EXPECT_EQ(hvdc[0].pmax, 100.0);
  EXPECT_EQ(hvdc[0].pmin, -100.0);
  EXPECT_EQ(hvdc[0].qmint, -3.0);
  EXPECT_TRUE(has(r,
                  "dc converter at line 10 not mapped: PSLF .epc read error: dc converter q "
                  "field 3 value \"x\" is invalid at line 10"));
  EXPECT_TRUE(has(r,
                  "dc line at line 16 not mapped: PSLF .epc read error: dc line references "
                  "DC bus 11 with no converter"));
}

TEST(PslfRead, HostileInputStaysBounded) {
  // The declared count is the largest 64-bit value, so it cannot be used to reserve storage. The
  // 2000 continued lines then join into one record that ends in an unclosed quote.
  std::string text = "bus data [18446744073709551615]\n";
  for (int i = 0; i < 2000; ++i) text += "1 /\n";
  text += "\"unclosed ";
  text += std::string(10000, 'x');
  Read r = read(text);
  // Success is not required here, only that the read returns with at least one finding.
  EXPECT_FALSE(r.codes.empty());
  // NaN is accepted as a number, whereas the exponents below overflow a double and make the read
  // fail.
  Read nan = read(kHead + "bus data [1]\n1 nan nan : 1 nan nan nan 1 1 nan nan\nend\n");
  EXPECT_TRUE(nan.result.ok()) << nan.error;
  EXPECT_FALSE(read(kHead + "bus data [1]\n1 : 1 1 1e999999 0 1e400\nend\n").result.ok());
}

}  // namespace

}  // namespace pslf_reader_test
