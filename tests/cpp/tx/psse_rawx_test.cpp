// RAWX: cell conversions, the document checks, rendering into RAW records,
// the writer's document form, and read, write, read again on public cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/json.hpp"
#include "kelvane/stored/network.hpp"
#include "matpower_testdata.hpp"
#include "psse_written.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace rx = kelvane::tx::format::psse_rawx;
namespace ps = kelvane::tx::format::psse;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;
using kelvane::tx::collect::FindingCollector;

namespace {

json::Value rawx_parse(std::string_view text) {
  auto v = json::parse_document(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : json::Value();
}

std::string error_of(const kelvane::tx::TxError& e) {
  return e.display();
}

struct RawxRead {
  std::optional<net::BalancedNetwork> network;
  std::string error;
  std::vector<std::string> findings;
};

RawxRead rawx_read(std::string_view text) {
  FindingCollector c;
  auto r = rx::read_document(text, std::nullopt, c);
  RawxRead out;
  if (r)
    out.network = std::move(r).value();
  else
    out.error = error_of(r.error());
  for (const auto& d : c.findings)
    out.findings.push_back(std::string(d.code()) + " " + std::string(d.message()));
  return out;
}

const std::string kCaseid =
    R"("caseid": {"fields": ["ic", "sbase", "title1"], "data": [0, 100, "Test"]})";

std::string rawx_doc(std::string_view tables) {
  std::string s = R"({"network": {)" + kCaseid;
  if (!tables.empty()) s += ", " + std::string(tables);
  return s + "}}";
}

constexpr std::string_view kTwoBuses =
    R"("bus": {"fields": ["IBUS", "name", "baskv", "ide"], "data": [[1, "A", 138.0, 3], [2, "B", 138.0, 1]]})";

// The RAW text without its two-terminal and VSC DC records: their retained
// tails (and the retained fields of FACTS records) come back from RAWX as
// numbers, no longer in the source's own spelling.
std::string without_dc(const std::string& text) {
  std::string out = text;
  for (auto [from, to] : {std::pair{"BEGIN TWO-TERMINAL DC DATA\n", "0 / END OF VSC DC LINE DATA"},
                          std::pair{"BEGIN FACTS DEVICE DATA\n", "0 / END OF FACTS DEVICE DATA"}}) {
    const auto begin = out.find(from);
    const auto end = out.find(to);
    if (begin != std::string::npos && end != std::string::npos && begin < end)
      out = out.substr(0, begin) + out.substr(end);
  }
  return out;
}

}  // namespace

TEST(RawxCells, Conversions) {
  const auto row = rawx_parse(R"([5, "  1.5 ", "abc", true, "O'Ne'il", 12.7, -1, "35", 35.5])");
  const json::Value fields = rawx_parse(
      R"({"network": {"t": {"fields": ["s", "n", "bad", "flag", "name", "id", "neg", "i", "f"], "data": []}}})");
  auto table = rx::read_table_rows(*fields.get("network"), "t");
  ASSERT_TRUE(table.ok() && table.value().has_value());
  const auto& t = *table.value();
  const auto& r = row.as_array();
  std::size_t subs = 0;
  EXPECT_EQ(rx::cell_value(rx::row_cell(t, r, "s"), true, "t", "s", subs).value(), "'5'");
  EXPECT_EQ(rx::cell_value(rx::row_cell(t, r, "n"), false, "t", "n", subs).value(), "1.5");
  EXPECT_EQ(error_of(rx::cell_value(rx::row_cell(t, r, "bad"), false, "t", "bad", subs).error()),
            "PSS/E RAWX 35 read error: RAWX `t.bad` is not a finite number");
  EXPECT_EQ(error_of(rx::cell_value(rx::row_cell(t, r, "flag"), false, "t", "flag", subs).error()),
            "PSS/E RAWX 35 read error: RAWX `t.flag` must be numeric or null");
  EXPECT_EQ(rx::cell_value(rx::row_cell(t, r, "name"), true, "t", "name", subs).value(),
            "'O Ne il'");
  EXPECT_EQ(subs, 1u);
  EXPECT_EQ(rx::id_field(t, r, "id").value(), 12u);
  EXPECT_EQ(error_of(rx::id_field(t, r, "neg").error()),
            "PSS/E RAWX 35 read error: `t.neg` value -1 is outside the id range 0..2^63");
  EXPECT_EQ(rx::integer_field(rx::row_cell(t, r, "i"), "t.i", false, 0).value(), 35);
  EXPECT_EQ(error_of(rx::integer_field(rx::row_cell(t, r, "f"), "t.f", false, 0).error()),
            "PSS/E RAWX 35 read error: `t.f` is not an integer");
  // Numeric strings are not trimmed here, unlike inside record lines.
  EXPECT_FALSE(rx::numeric_field(rx::row_cell(t, r, "n"), "t.n", false, 0));
  EXPECT_EQ(rx::cell_text(t, r, "absent", "1").value(), "1");
}

TEST(RawxTables, StructuralErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("bus": 3)", "RAWX table `bus` must be an object"},
      {R"("bus": {"data": []})", "RAWX table `bus` has no fields array"},
      {R"("bus": {"fields": ["ibus", "name", 3], "data": 1})",
       "RAWX table `bus` field name 2 is not a string"},
      {R"("bus": {"fields": ["ibus"]})", "RAWX table `bus` has no data array"},
      {R"("bus": {"fields": ["IBUS", "ibus"], "data": []})",
       "RAWX table `bus` repeats field `ibus`"},
      {R"("bus": {"fields": ["", ""], "data": []})",
       "RAWX table `bus` contains an empty field name"},
      {R"("bus": {"fields": ["ibus"], "data": [[1], 2]})",
       "RAWX table `bus` row 1 is not an array"},
      {R"("bus": {"fields": ["ibus"], "data": [[1, 2]]})",
       "RAWX table `bus` row 0 has 2 values for 1 fields"},
      {R"("transformer": {"fields": ["ibus", "jbus", "kbus"], "data": [[1, 2, 2.5]]})",
       "`transformer.kbus` is not an integer"},
  };
  for (const auto& [tables, message] : cases) {
    RawxRead r = rawx_read(rawx_doc(tables));
    EXPECT_NE(r.error.find(message), std::string::npos) << tables << ": " << r.error;
  }
  // subswd's older ten-field list with three ratings in twelve values.
  const auto compat = rawx_parse(
      R"({"subswd": {"fields": ["isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu", "rsetnam"],
          "data": [[1, 1, 2, "1", "S", 2, 1, 1, 0.0001, 10, 20, 30]]}})");
  auto t = rx::read_table_rows(compat, "subswd");
  ASSERT_TRUE(t.ok() && t.value().has_value());
  EXPECT_TRUE(t.value()->subswd_ratings_compat);
  EXPECT_EQ(t.value()->fields.back(), "rate3");
}

TEST(RawxReader, DocumentErrors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{", "invalid JSON: "},
      {R"({"net": {}})", "RAWX root must contain a `network` object"},
      {R"({"network": {}})", "RAWX network has no `caseid` parameter set"},
      {R"({"network": {"caseid": []}})", "RAWX `caseid` parameter set must be an object"},
      {R"({"network": {"caseid": {}}})", "RAWX caseid has no fields array"},
      {R"({"network": {"caseid": {"fields": 1}}})", "RAWX caseid fields must be an array"},
      {R"({"network": {"caseid": {"fields": []}}})", "RAWX caseid has no data array"},
      {R"({"network": {"caseid": {"fields": ["ic", "sbase"], "data": [[0, 100]]}}})",
       "RAWX caseid has 1 values for 2 fields"},
      {R"({"network": {"caseid": {"fields": ["ic", 2], "data": [0, 1]}}})",
       "RAWX caseid field 1 is not a string"},
      {R"({"network": {"caseid": {"fields": ["IC", "ic"], "data": [0, 1]}}})",
       "RAWX caseid repeats field `ic`"},
      {R"({"network": {"caseid": {"fields": ["rev"], "data": [34]}}})",
       "RAWX revision 34 is unsupported; expected revision 35"},
      {R"({"network": {"caseid": {"fields": ["sbase"], "data": [true]}}})",
       "RAWX `caseid.sbase` must be numeric or null"},
  };
  for (const auto& [text, message] : cases) {
    RawxRead r = rawx_read(text);
    EXPECT_FALSE(r.network) << text;
    EXPECT_NE(r.error.find(message), std::string::npos) << text << ": " << r.error;
    EXPECT_TRUE(r.error.starts_with("PSS/E RAWX 35 read error: ")) << r.error;
  }
  // The RAW reader's own failures keep its label.
  RawxRead bad = rawx_read(rawx_doc(std::string(kTwoBuses) +
                      R"(, "load": {"fields": ["ibus", "loadid", "pl"], "data": [[9, "1", 5]]})"));
  EXPECT_TRUE(bad.error.starts_with("PSS/E .raw read error: ")) << bad.error;
}

TEST(RawxReader, RendersTablesAndReportsWhatItDrops) {
  FindingCollector c;
  const auto root = rawx_parse(R"({"network": {
      "caseid": {"fields": ["ic", "sbase", "title1", "title2"], "data": [1, 100, "'A'", "x"], "note": 1},
      "bus": {"fields": ["ibus", "name", "baskv", "latitude"], "data": [[1, "A", 138.0, 5]]},
      "zone": {"fields": ["izone"], "data": [[1], [2], [3]]},
      "mytable": {"data": [[1], [2]]}, "comment": "hello", "empty": null, "Load": {"data": [1]}}})");
  auto text = rx::render_raw_text(*root.get("network"), c);
  ASSERT_TRUE(text) << error_of(text.error());
  EXPECT_TRUE(text.value().starts_with(
      "1, 100, 35, 0, 1, 60\n A \n\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      "1, 'A', 138.0, , , , , , , , , , \n"))
      << text.value();
  std::vector<std::string> messages;
  for (const auto& d : c.findings) messages.emplace_back(d.message());
  const std::vector<std::string> expected{
      "PSS/E RAWX `caseid` object members note are not modeled; retained only in the same "
      "format source",
      "PSS/E RAWX `caseid.ic` value 1 is not retained in the balanced network; retained only in "
      "the same format source",
      "PSS/E RAWX `caseid.title2` is not retained in the balanced network; retained only in the "
      "same format source",
      "PSS/E RAWX table `bus` fields latitude are not modeled; retained only in the same format "
      "source",
      "1 RAWX string value(s) contained an apostrophe, newline, or carriage return that the "
      "shared PSS/E record reader cannot carry; replaced with spaces",
      "PSS/E RAWX `zone` table contains 3 zones record(s); retained only in a same format source "
      "echo",
      "PSS/E RAWX `Load` table contains 1 unmodeled record(s); retained only in the same format "
      "source",
      "PSS/E RAWX network member `comment` is not modeled; retained only in the same format "
      "source",
      "PSS/E RAWX `mytable` table contains 2 unmodeled record(s); retained only in the same "
      "format source",
  };
  EXPECT_EQ(messages, expected);
}

TEST(RawxReader, ReadsANetworkWithoutSpans) {
  RawxRead r = rawx_read(
      "\xEF\xBB\xBF" +
      rawx_doc(std::string(kTwoBuses) +
          R"(, "acline": {"fields": ["ibus", "jbus", "ckt", "rpu", "xpu"], "data": [[1, 2, "1", 0.01, 0.1]]},
                                         "transformer": {"fields": ["ibus", "jbus", "kbus", "ckt", "x1_2", "windv1", "windv2"], "data": [[1, 2, 0, "T", 0.05, 1.02, 1.0]]})"));
  ASSERT_TRUE(r.network) << r.error;
  const auto& n = *r.network;
  EXPECT_EQ(n->source_format, net::SourceFormat::psse_rawx);
  EXPECT_EQ(n->buses->size(), 2u);
  EXPECT_EQ(n->branches->size(), 2u);
  EXPECT_DOUBLE_EQ(n->base_mva, 100.0);
}

TEST(RawxWriter, SplitsRawText) {
  auto s = rx::split_raw_sections(
      "\n\n0, 100, 35\n title \n2nd\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n1, 'A'\n"
      "@ comment\n\n0 / END OF BUS DATA\nQ\n9, 'Z'\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s.value().header.size(), 3u);
  EXPECT_EQ(s.value().title, "title");
  const std::vector<std::string_view> bus{"1, 'A'", "", "0 / END OF BUS DATA"};
  EXPECT_EQ(s.value().sections.at("BUS"), bus);
  EXPECT_FALSE(rx::split_raw_sections(" \n"));

  const rx::FieldList f{"a", "b", "c", "d", "e", "s"};
  auto row =
      rx::row_from_tokens({"+7", "-0", "1.5E+02", "NaN", "9223372036854775808", ""}, f, {"s"});
  ASSERT_TRUE(row);
  EXPECT_EQ(json::to_compact(row.value()), R"([7,0,150.0,null,9223372036854776000.0,""])");
  EXPECT_FALSE(rx::row_from_tokens({"-"}, f, {}));
  EXPECT_FALSE(rx::row_from_tokens({"abc"}, f, {}));
}

// Number fields the writer copies as text are exactly those whose cell
// would be written with the same bytes.
TEST(RawxWriter, PlainNumbersCopyAsTheirCellWouldWrite) {
  const char* plain[] = {"0",         "7",          "-7",        "123456789012345678",
                         "0.0",       "-0.0",       "1.5",       "-12.25",
                         "138.0",     "100.0",      "0.000001",  "0.0000015",
                         "1.05999994", "123456789012.345", "0.123456789012345", "-0.05"};
  const char* other[] = {"",         "-",         "+7",        "-0",        "007",
                         "1234567890123456789", "1.50", "1.", ".5",  "0.00",
                         "0.0000001", "1e5",      "1.5E+02",   "NaN",       "1234567890123.456",
                         "0.1234567890123456", "00.5", "1.0.0", "1,5", " 1"};
  for (const char* t : plain) {
    EXPECT_TRUE(rx::plain_number(t)) << t;
    auto cell = rx::token_cell(t, "f", false);
    ASSERT_TRUE(cell) << t;
    EXPECT_EQ(json::to_compact(cell.value()), t);
  }
  // Texts written otherwise, and ones the check leaves to the cell road.
  for (const char* t : other) EXPECT_FALSE(rx::plain_number(t)) << t;
}

TEST(RawxWriter, IdentityTableFindsWhatAMapFinds) {
  // Starts small, so that it grows many times; the same local texts under
  // several types, repeats (first insertion kept, or later one winning) and
  // long parts, against a plain ordered map.
  std::mt19937 rng(18);
  const std::string_view types[] = {"load", "generator", "transformer", "branch", "connectivity_node"};
  std::vector<std::string> locals;
  for (int i = 0; i < 3000; ++i)
    locals.push_back(i % 7 == 0 ? std::string(40 + i % 13, static_cast<char>('a' + i % 26)) +
                                      std::to_string(i)
                                : std::to_string(i % 1500));
  rx::IdentityTable<int> table;
  std::map<std::pair<std::string_view, std::string_view>, int> plain;
  for (int i = 0; i < 20000; ++i) {
    const std::string_view type = types[rng() % 5];
    const std::string_view local = locals[rng() % locals.size()];
    if (i % 3 == 0) {
      *table.try_emplace({type, local}).first = i;
      plain.insert_or_assign({type, local}, i);
    } else {
      const auto [at, fresh] = table.try_emplace({type, local}, i);
      const auto [it, added] = plain.try_emplace({type, local}, i);
      EXPECT_EQ(fresh, added);
      EXPECT_EQ(*at, it->second);
    }
  }
  for (const auto type : types)
    for (const auto& local : locals) {
      const int* found = table.find({type, local});
      const auto it = plain.find({type, local});
      ASSERT_EQ(found != nullptr, it != plain.end()) << type << "/" << local;
      if (found) { EXPECT_EQ(*found, it->second); }
    }
  EXPECT_EQ(table.find({"load", "absent"}), nullptr);
  EXPECT_EQ(rx::IdentityTable<int>().size(), 0u);
}

TEST(RawxWriter, TruncatedMultiLineRecords) {
  rx::RawSections s;
  s.sections["TRANSFORMER"] = {"1, 2, 0", "", "", "", "1, 2, 3", "", ""};
  rx::TableObject tables;
  rx::TreeSink sink(tables);
  auto e = rx::emit_transformer_table(sink, s);
  ASSERT_TRUE(e);
  EXPECT_NE(error_of(*e).find("transformer record is truncated"), std::string::npos);
  // A short control line is padded, so the rectifier bus keeps its column.
  s.sections.clear();
  s.sections["TWO-TERMINAL DC"] = {"'DC', 1, 10", "5, 2", "6, 2"};
  ASSERT_FALSE(rx::emit_two_terminal_dc_table(sink, s));
  const auto* dc = tables.find("twotermdc");
  ASSERT_TRUE(dc);
  const auto& row = dc->get("data")->as_array()[0].as_array();
  EXPECT_EQ(row[12].as_u64(), 5u);  // ipr
  EXPECT_EQ(row[30].as_u64(), 6u);  // ipi
  s.sections["TWO-TERMINAL DC"] = {"a", "b", "c", "d"};
  EXPECT_TRUE(rx::emit_two_terminal_dc_table(sink, s));
}

// A bus number field ".5" reads as bus 0. RAW writes a record numbered 0
// as "00" at every revision (the substation block too) and reads it back;
// RAWX, whose reader takes a first field 0 as the end of the section,
// refuses the network rather than return a document that reads otherwise.
TEST(RawxWriter, RecordNumberedZero) {
  std::string nb = kelvane::testing::slurp(std::filesystem::path(KELVANE_SOURCE_DIR) / "fuzz" /
                                           "corpus" / "psse" / "nodebreaker35.raw");
  // Node 1 of substation 1 becomes node 0 (a terminal at bus 0 is refused
  // by the reader).
  const std::pair<std::string_view, std::string_view> renames[] = {
      {"\n1, 'N1'", "\n00, 'N1'"},   {"\n1, 2, 'D', 'DS'", "\n00, 2, 'D', 'DS'"},
      {"\n1, 1, 'B'", "\n1, 0, 'B'"}, {"\n1, 1, 'M'", "\n1, 0, 'M'"},
      {"\n1, 1, 'D', 4", "\n1, 0, 'D', 4"}};
  for (const auto& [from, to] : renames) {
    const auto at = nb.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    nb.replace(at, from.size(), to);
  }
  const std::string plain =
      "0, 100, 35, 0, 1, 60.0\nZ\n\n0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA\n"
      ".5, 'A', 138.0, 3\n2, 'B', 138.0, 1\n0 / END OF BUS DATA, BEGIN LOAD DATA\n"
      ".5, '1', 1, 0, 0, 10.0, 5.0\n0 / END OF LOAD DATA\nQ\n";
  const std::string rawx = rawx_doc(
      R"("bus": {"fields": ["ibus", "name", "ide"], "data": [[0.5, "A", 3], [2, "B", 1]]})");
  const std::string kRefused =
      "PSS/E RAWX 35 emission failed: `bus` row 1 cannot be written: its first field `ibus` is "
      "0, which ends the section when read";
  for (const std::string* text : std::vector<const std::string*>{&nb, &plain, &rawx}) {
    FindingCollector c;
    auto first = text == &rawx ? rx::read_document(*text, std::nullopt, c)
                               : ps::read_raw(*text, std::nullopt, c);
    ASSERT_TRUE(first) << error_of(first.error());
    if (text != &nb) { ASSERT_EQ(first.value()->buses->front().id, 0u); }
    const auto terminals = [](const net::BalancedNetwork& n) {
      return n->detailed_connectivity ? (*n->detailed_connectivity)->terminals.size() : 0;
    };
    for (std::uint32_t rev : {33u, 34u, 35u}) {
      const auto written = kelvane::testing::raw_written(first.value(), rev);
      // Only records written are counted: the substation block built at
      // revision 33 is dropped, its node and switch numbered 0 with it.
      if (text == &nb) {
        std::size_t numbered_zero = 0;
        for (const auto& d : written.notes)
          if (std::string m(d.message()); m.find("record(s) numbered 0") != std::string::npos)
            numbered_zero = std::stoul(m);
        EXPECT_EQ(numbered_zero, rev == 33 ? 0u : 2u) << rev;
      }
      FindingCollector again;
      auto back = ps::read_raw(written.bytes, std::nullopt, again);
      ASSERT_TRUE(back) << rev << ": " << error_of(back.error()) << "\n" << written.bytes;
      EXPECT_EQ(ps::write_raw(back.value(), rev).bytes, written.bytes) << rev;
      EXPECT_EQ(back.value()->buses->size(), first.value()->buses->size()) << rev;
      if (rev > 33) { EXPECT_EQ(terminals(back.value()), terminals(first.value())) << rev; }
    }
    auto doc = rx::write_json(first.value());
    if (text == &nb) {
      // A node 0 is a table cell, not a record's first field, in RAWX.
      ASSERT_TRUE(doc);
      EXPECT_NE(doc.value().bytes.find("\"N1\""), std::string::npos);
      continue;
    }
    ASSERT_FALSE(doc);
    EXPECT_EQ(error_of(doc.error()), kRefused);
  }
}

// The tables are joined in byte order of their names whichever order they
// are made in, those made aside (switched shunts, switching devices,
// transformers, DC lines) after the rest.
TEST(RawxWriter, TablesInNameOrder) {
  FindingCollector c;
  auto n = ps::read_raw(kelvane::testing::slurp(std::filesystem::path(KELVANE_SOURCE_DIR) /
                                                "fuzz" / "corpus" / "psse" / "nodebreaker35.raw"),
                        std::nullopt, c);
  ASSERT_TRUE(n);
  auto doc = rx::write_json(n.value());
  ASSERT_TRUE(doc);
  const std::string& text = doc.value().bytes;
  std::vector<std::string> names;
  for (auto at = text.find("\n    \""); at != std::string::npos; at = text.find("\n    \"", at + 1))
    names.push_back(text.substr(at + 6, text.find('"', at + 6) - at - 6));
  const std::vector<std::string> expected{"acline", "bus",     "caseid",  "fixshunt",
                                          "generator", "load",  "sub",     "subnode",
                                          "subswd",  "subterm", "swshunt", "sysswd",
                                          "transformer", "twotermdc"};
  EXPECT_EQ(names, expected);
  // Laid out as the tree writer lays out the tree it parses to.
  EXPECT_EQ(json::to_pretty(rawx_parse(text)) + "\n", text);
}

// Every public RAW case that reads: written as RAWX and read back gives the
// same network (as its RAW text shows it), and writing again gives the same
// document.
TEST(RawxWriter, PublicCasesRoundTrip) {
  const auto dir = kelvane::testing::testdata_dir() / "psse-raw";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  std::size_t checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".raw") continue;
    const std::string name = entry.path().filename().string();
    FindingCollector c;
    auto first = ps::read_raw(kelvane::testing::slurp(entry.path()), std::nullopt, c);
    if (!first) continue;
    auto doc1 = rx::write_json(first.value());
    ASSERT_TRUE(doc1) << name << ": " << error_of(doc1.error());
    const std::string& text = doc1.value().bytes;
    EXPECT_TRUE(text.starts_with("{\n  \"network\": {")) << name;
    EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n")) << name;
    RawxRead back = rawx_read(text);
    ASSERT_TRUE(back.network) << name << ": " << back.error;
    for (const auto& f : back.findings) EXPECT_EQ(f.find("RAWX"), std::string::npos) << name << f;
    EXPECT_EQ(without_dc(ps::write_raw(*back.network, 35, false).bytes),
              without_dc(ps::write_raw(first.value(), 35, false).bytes))
        << name;
    EXPECT_EQ(back.network->body().hvdc->size(), first.value()->hvdc->size()) << name;
    auto doc2 = rx::write_json(*back.network);
    ASSERT_TRUE(doc2) << name;
    EXPECT_EQ(doc2.value().bytes, text) << name;
    ++checked;
  }
  EXPECT_GT(checked, 20u);
}

namespace {

// What reading a document's tables on one road gives: the failure or the
// network (with its retained generator texts), and the findings with their
// spans.
std::string tables_read(const json::Value& root, rx::TableRoad road, bool* rendered = nullptr) {
  FindingCollector c;
  c.location = kelvane::tx::collect::Location{3, 9, "source", 0};
  auto r = rx::read_tables(*root.get("network"), "name", c, road, rendered);
  std::string out;
  for (const auto& d : c.findings) out += d.debug() + "\n";
  if (!r) return out + "error " + error_of(r.error());
  out += kelvane::stored::network_compact(r.value()) + "\n";
  if (const auto& detail = r.value()->detailed_connectivity)
    for (const auto& m : (*detail)->component_metadata) {
      out += m.component.text();
      for (const auto& [k, v] : m.properties) out += " " + k + "=" + v;
      out += "\n";
    }
  return out;
}

}  // namespace

// The records read straight from the rows are the ones the RAW reader reads
// from the rendered text, with the same findings and failures; a row whose
// record line would read otherwise (a first field "0" ends its section, a
// winding count the rendered lines disagree with), a cell rendering refuses
// or a record that fails sends the read to the text.
TEST(RawxReader, RowRoadMatchesTextRoad) {
  std::vector<std::pair<std::string, std::string>> docs;
  const auto root = kelvane::testing::testdata_dir();
  if (!std::filesystem::is_directory(root / "psse-rawx") ||
      !std::filesystem::is_directory(root / "psse-raw"))
    GTEST_SKIP() << "public RAW and RAWX cases not present";
  for (const auto& entry : std::filesystem::directory_iterator(root / "psse-rawx"))
    if (entry.path().extension() == ".rawx")
      docs.emplace_back(entry.path().filename().string(), kelvane::testing::slurp(entry.path()));
  for (const auto& entry : std::filesystem::directory_iterator(root / "psse-raw")) {
    if (entry.path().extension() != ".raw") continue;
    FindingCollector c;
    auto raw = ps::read_raw(kelvane::testing::slurp(entry.path()), std::nullopt, c);
    if (!raw) continue;
    auto doc = rx::write_json(raw.value());
    ASSERT_TRUE(doc);
    docs.emplace_back(entry.path().filename().string(), doc.value().bytes);
  }
  ASSERT_GT(docs.size(), 20u);
  for (const auto& [name, text] : docs) {
    const json::Value doc = rawx_parse(text);
    bool rendered = true;
    EXPECT_EQ(tables_read(doc, rx::TableRoad::Rows, &rendered),
              tables_read(doc, rx::TableRoad::Text))
        << name;
    EXPECT_FALSE(rendered) << name;
  }

  // Tricky rows: the table text added to two buses, and whether the text
  // must be rendered to read them.
  constexpr std::string_view kLoad = R"("load": {"fields": ["ibus", "loadid", "stat", "pl", "intrpt", "loadtype"], "data": [)";
  constexpr std::string_view kXf =
      R"("transformer": {"fields": ["ibus", "jbus", "kbus", "ckt", "name", "r1_2", "x1_2", "windv1", "nomv1", "windv2", "windv3"], "data": [)";
  constexpr std::string_view kDc =
      R"("twotermdc": {"fields": ["name", "mdc", "rdc", "ipr", "idr", "ipi", "idi"], "data": [)";
  std::vector<std::pair<std::string, bool>> cases = {
      {std::string(kLoad) + R"([1, "1", 1, 5.0, 0, ""], [" 0 ", "1", 1, 2.0, 0, ""], [2, "1", 1, 1.0, 0, ""]]})", true},
      // A null first cell is an empty field in its place: the "0" after it
      // is no terminator.
      {std::string(kLoad) + R"([null, "0", 1, 5.0, 0, ""], [2, "1", 1, 1.0, 0, ""]]})", false},
      {std::string(kLoad) + R"([null, "7", 1, 5.0, 0, ""], [null, null, null, null, null, null]]})", false},
      {std::string(kLoad) + R"([0.0, "1", 1, 5.0, 0, ""], [-0.0, "1", 1, 1.0, 0, ""]]})", false},
      {std::string(kLoad) + R"([1, "a'b", 1, 1e300, 2, "x\ny"], [2, " \u00a0L\u2003 ", 0, 12345678901234567890, -1, "a/b, c"]]})", false},
      {std::string(kLoad) + R"([1, "\"q\"", 1, 1e-320, 1, "'"], [2, 5, "1", "  -0 ", "+5", 0]]})", false},
      {std::string(kLoad) + R"([1, "1", 1, 0.1, 0, "END OF"], [2, "", 1, 2.5e-7, 0, "BEGIN SUBSTATION DATA"]]})", false},
      {std::string(kLoad) + R"([1, "1", 1, "abc", 0, ""]]})", true},
      {std::string(kLoad) + R"([1, "1", 1, 1.5, 0, ""], [1, "1", 1, 1.5, 0, ""]]})", false},
      {std::string(kXf) + R"([1, 2, 0, "1", "T", 0, 0.1, 1.0, 0, 1.0, 1.0], [2, 1, null, "2", "U", 0.0, 0.1, 1.0, 0, 1.0, null]]})", false},
      {std::string(kXf) + R"([1, 2, "0", "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", false},
      {std::string(kXf) + R"([1, 2, "-0", "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", false},
      {std::string(kXf) + R"([1, 2, 1, "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", false},
      {std::string(kXf) + R"([1, 2, 2, "1", "T", 0.01, 0.1, null, null, null, null]]})", false},
      {std::string(kXf) + R"([1, 2, " 1 ", "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", true},
      {std::string(kXf) + R"([null, 1, 2, "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", false},
      {std::string(kXf) + R"([null, 2, 0, "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", false},
      {std::string(kXf) + R"([1, 2, 0, "0", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0], [0, 1, 0, "1", "T", 0.01, 0.1, 1.0, 0, 1.0, 1.0]]})", true},
      {std::string(kDc) + R"(["L1", 1, 5.0, 1, "1", 2, "1"]]})", false},
      {std::string(kDc) + R"(["0", 1, 5.0, 1, "1", 2, "1"]]})", true},
      {std::string(kDc) + R"(["L1", 1, 5.0, 0, "BEGIN SUBSTATION DATA", 2, "1"]]})", true},
      {std::string(kDc) + R"(["L1", 1, 5.0, 0, null, 0, null]]})", false},
      {std::string(kDc) + R"(["L1", 1, 5.0, null, null, null, null]]})", false},
      {std::string(kDc) + R"([null, 1, 5.0, 1, "1", 2, "1"]]})", false},
      {R"("area": {"fields": ["iarea", "isw", "arname"], "data": [[1, 1, "SUBSTATION"], [null, 0, "0"], [0, 2, "A"]]})", true},
      {R"("fixshunt": {"fields": ["ibus", "shntid", "gl"], "data": [[1, "0", 1.0], [null, "'", 2.0]]})", false},
      {R"("swshunt": {"fields": ["ibus", "shntid", "modsw", "nreg", "binit"], "data": [[1, "1", 1, 3, 10.0], [null, null, 0, 0, 1e22]]})", false},
      {R"("generator": {"fields": ["ibus", "machid", "pg", "zr", "o1", "f1"], "data": [[1, "1", 10.0, 0.5, 2, 0.25], [1, "1", 12, "0.30", "3", "1e0"]]})", false},
      {R"("acline": {"fields": ["ibus", "jbus", "ckt", "rpu", "rate4", "met"], "data": [[1, 2, "1", 0.01, 25.0, 2], [2, 1, "A B", 1e16, 1e-5, -3]]})", false},
  };
  // Numbers of every magnitude: the values given beside their texts read as
  // the texts do.
  std::string many(kLoad);
  std::mt19937_64 random(18);
  for (int r = 0; r < 400; ++r) {
    double d;
    do {
      const std::uint64_t bits = random();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    const std::uint64_t u = random() >> (random() % 64);
    many += (r ? ", [" : "[") + std::to_string(1 + r % 2) + ", \"" + std::to_string(r) +
            "\", 1, " + json::float_text(d, json::FloatForm::Generic) + ", " +
            (r % 2 ? "-" : "") + std::to_string(u) + ", " + std::to_string(u) + "]";
  }
  cases.emplace_back(many + "]}", false);
  for (const auto& [tables, renders] : cases) {
    const json::Value doc = rawx_parse(rawx_doc(std::string(kTwoBuses) + ", " + tables));
    bool rendered = !renders;
    EXPECT_EQ(tables_read(doc, rx::TableRoad::Rows, &rendered),
              tables_read(doc, rx::TableRoad::Text))
        << tables;
    EXPECT_EQ(rendered, renders) << tables;
  }
}

// A record whose leading text field (a DC line's name) is null or missing
// reads with its other fields in place, as with an empty name, on both roads.
TEST(RawxReader, NullLeadingNameKeepsFieldsInPlace) {
  constexpr std::string_view kDc =
      R"("twotermdc": {"fields": ["name", "mdc", "rdc", "setvl", "vschd", "ipr", "idr", "ipi", "idi"], "data": [)";
  constexpr std::string_view kNoName =
      R"("twotermdc": {"fields": ["mdc", "rdc", "setvl", "vschd", "ipr", "idr", "ipi", "idi"], "data": [)";
  auto read = [](std::string_view table, std::string_view row, rx::TableRoad road) {
    return tables_read(
        rawx_parse(rawx_doc(std::string(kTwoBuses) + ", " + std::string(table) + std::string(row))),
        road);
  };
  const std::string blank = read(kDc, R"(["", 1, 5.0, 50.0, 400.0, 1, "1", 2, "1"]]})",
                                 rx::TableRoad::Text);
  EXPECT_EQ(blank.find("error"), std::string::npos) << blank;
  EXPECT_NE(blank.find("50"), std::string::npos) << blank;
  for (const auto road : {rx::TableRoad::Rows, rx::TableRoad::Text}) {
    EXPECT_EQ(read(kDc, R"([null, 1, 5.0, 50.0, 400.0, 1, "1", 2, "1"]]})", road), blank);
    EXPECT_EQ(read(kNoName, R"([1, 5.0, 50.0, 400.0, 1, "1", 2, "1"]]})", road), blank);
  }
  // A leading number cell too: a null area number leaves the slack bus and
  // the name in their places.
  constexpr std::string_view kArea = R"("area": {"fields": ["iarea", "isw", "arname"], "data": [)";
  constexpr std::string_view kNoNumber = R"("area": {"fields": ["isw", "arname"], "data": [)";
  for (const auto road : {rx::TableRoad::Rows, rx::TableRoad::Text}) {
    const std::string area = read(kArea, R"([null, 2, "NORTH"]]})", road);
    EXPECT_EQ(area, read(kNoNumber, R"([2, "NORTH"]]})", road));
    EXPECT_NE(area.find("NORTH"), std::string::npos) << area;
    EXPECT_EQ(area.find("error"), std::string::npos) << area;
  }
}

namespace {

// A two-bus case (230 and 87 kV) with one VSC DC line of the given
// converter lines, in revision 33.
std::string vsc_case(std::string_view converter1, std::string_view converter2,
                     std::string_view control = "'V1', 1, 2.0") {
  return "0, 100.0, 33\nVSC\n\n"
         "1001, 'A', 230.0, 3\n1002, 'B', 87.0, 1\n"
         "0 / END OF BUS DATA, BEGIN LOAD DATA\n0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA\n"
         "0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA\n"
         "0 / END OF GENERATOR DATA, BEGIN BRANCH DATA\n"
         "1001, 1002, '1', 0.001, 0.01, 0.0\n"
         "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA\n"
         "0 / END OF TRANSFORMER DATA, BEGIN AREA DATA\n"
         "0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA\n"
         "0 / END OF TWO-TERMINAL DC DATA, BEGIN VOLTAGE SOURCE CONVERTER DATA\n" +
         std::string(control) + "\n" + std::string(converter1) + "\n" + std::string(converter2) +
         "\n0 / END OF VOLTAGE SOURCE CONVERTER DATA, BEGIN IMPEDANCE CORRECTION DATA\nQ\n";
}

net::BalancedNetwork read_raw_ok(const std::string& text, FindingCollector& c) {
  auto r = ps::read_raw(text, std::nullopt, c);
  EXPECT_TRUE(r) << (r ? "" : error_of(r.error()));
  return r ? std::move(r).value() : net::BalancedNetwork();
}

}  // namespace

// The converter in MW control sets the DC power; a positive set point feeds
// the AC network (that converter inverts), a negative one draws from it.
// Each converter's constant loss is a share of its AC power.
TEST(PsseVsc, ConvertersReadIntoTheLink) {
  using Mode = net::ConvertersMode;
  struct Case {
    std::string c1, c2;
    net::BusNumber from, to;
    Mode mode;
    double lf1, lf2;  // percent, converter 1 and 2
  };
  const std::vector<Case> cases{
      // Converter 1 holds the DC voltage, converter 2 draws 20 MW: it rectifies.
      {"1001, 1, 1, 150.0, 1.05, 1000.0", "1002, 2, 1, -20.0, 1.025, 1000.0", 1002, 1001,
       Mode::side1_inverter_side2_rectifier, 100.0 / 20.0, 100.0 / 21.0},
      // Converter 2 feeds 20 MW: converter 1 rectifies.
      {"1001, 1, 1, 150.0, 1.05, 1000.0", "1002, 2, 1, 20.0, 1.025, 2000.0", 1001, 1002,
       Mode::side1_rectifier_side2_inverter, 100.0 / 21.0, 200.0 / 20.0},
      // Converter 1 sets the power (drawing it), whatever converter 2 states.
      {"1001, 2, 1, -40.0, 1.05, 1000.0", "1002, 2, 1, 20.0, 1.025, 1000.0", 1001, 1002,
       Mode::side1_rectifier_side2_inverter, 100.0 / 41.0, 100.0 / 40.0},
      // Converter 1 feeds 40 MW: converter 2 rectifies.
      {"1001, 2, 1, 40.0, 1.05, 1000.0", "1002, 1, 1, 150.0, 1.025, 1000.0", 1002, 1001,
       Mode::side1_inverter_side2_rectifier, 100.0 / 40.0, 100.0 / 41.0},
  };
  for (const auto& k : cases) {
    FindingCollector c;
    const auto n = read_raw_ok(vsc_case(k.c1, k.c2), c);
    ASSERT_EQ(n->hvdc->size(), 1u) << k.c1;
    const net::Hvdc& h = (*n->hvdc)[0];
    EXPECT_EQ(h.from, k.from) << k.c1;
    EXPECT_EQ(h.to, k.to) << k.c1;
    EXPECT_EQ(h.converters_mode, k.mode) << k.c1;
    EXPECT_DOUBLE_EQ(h.converter1->loss_factor_percent, k.lf1) << k.c1;
    EXPECT_DOUBLE_EQ(h.converter2->loss_factor_percent, k.lf2) << k.c1;
    EXPECT_EQ(h.resistance_ohm, 2.0);
    EXPECT_EQ(h.nominal_voltage_kv, 230.0);
    EXPECT_DOUBLE_EQ(*h.converter1->voltage_setpoint_kv, 1.05 * 230.0);
    for (const auto& d : c.findings)
      EXPECT_NE(d.code(), "READ.PSSE.SECTION_UNSUPPORTED") << d.message();
  }
  // Fixed power factor: no voltage regulation, the reactive power of the
  // power factor at the DC power.
  FindingCollector c;
  const auto n = read_raw_ok(
      vsc_case("1001, 1, 1, 150.0, 1.05", "1002, 2, 2, -20.0, 0.8, 0.0, 0.0, 0.0, 300.0"), c);
  const net::Hvdc& h = (*n->hvdc)[0];
  EXPECT_EQ(h.converter2->voltage_regulator_on, false);
  EXPECT_DOUBLE_EQ(*h.converter2->reactive_power_setpoint_mvar, 15.0);
  EXPECT_EQ(h.pmax, 300.0);
  EXPECT_EQ(h.vf, 1.0);  // converter 2 rectifies; it holds no voltage
  // Blocked, and a converter out of service.
  for (const auto& [control, c2] :
       {std::pair<std::string, std::string>{"'V1', 0", "1002, 2, 1, -20.0"},
        {"'V1', 1", "1002, 0, 1, -20.0"}}) {
    FindingCollector c0;
    EXPECT_FALSE((*read_raw_ok(vsc_case("1001, 1, 1, 150.0", c2, control), c0)->hvdc)[0].in_service);
  }
  // A line missing a converter fails the read.
  FindingCollector bad;
  EXPECT_FALSE(ps::read_raw(vsc_case("1001, 1, 1, 150.0", "0 / END OF VOLTAGE SOURCE CONVERTER DATA"),
                            std::nullopt, bad));
}

// A name no identity can hold (a NUL byte, or too long for one with its
// station's suffix) names the stations after the line's place, with a
// finding; the line writes and reads back.
TEST(PsseVsc, UnnameableLinesAreNamedByTheirPlace) {
  for (const std::string& name :
       {std::string("V\0\0\0", 4), std::string(net::ComponentId::kMaxPartBytes - 4, 'V')}) {
    FindingCollector c;
    const auto n = read_raw_ok(vsc_case("1001, 1, 1, 150.0", "1002, 2, 1, -20.0",
                                        "'" + name + "', 1, 2.0"),
                               c);
    ASSERT_EQ(n->hvdc->size(), 1u);
    EXPECT_EQ((*n->hvdc)[0].converter1->component.local_id(), "VSC1-converter1");
    EXPECT_EQ((*n->hvdc)[0].converter2->component.local_id(), "VSC1-converter2");
    bool named = false;
    for (const auto& d : c.findings)
      named = named || d.message().find("a name that no identity can hold") != std::string::npos;
    EXPECT_TRUE(named);
    for (int rev : {33, 35}) {
      FindingCollector again;
      EXPECT_EQ(read_raw_ok(ps::write_raw(n, rev).bytes, again)->hvdc->size(), 1u) << rev;
    }
  }
}

// A VSC DC line written as RAW (33 and 35) and RAWX reads back to the same
// link: as retained, and, without the retained fields, from the link's
// values (converter 1 in MW control).
TEST(PsseVsc, WrittenLinksReadBack) {
  FindingCollector c;
  const auto first = read_raw_ok(
      vsc_case("1001, 1, 1, 150.0, 1.05, 1000.0, 1.5, 0.0, 250.0, 1000.0, 0.5, 100.0, -90.0",
               "1002, 2, 2, -20.0, 0.9, 800.0, 1.5, 0.0, 250.0, 1000.0, 0.5, 80.0, -70.0"),
      c);
  net::BalancedNetwork derived = first;
  for (auto& h : derived.make_mut().hvdc.mut()) {
    for (const char* key : {"psse_vsc_control_tail", "psse_vsc_converter1", "psse_vsc_converter2"})
      h.extras.erase(key);
  }
  auto typed = [](const net::Hvdc& h) {
    net::Hvdc t = h;
    t.extras.clear();
    t.uid.reset();
    t.converter1->component = t.converter2->component = h.converter1->component;
    return t;
  };
  const net::Hvdc want = typed((*first->hvdc)[0]);
  for (const net::BalancedNetwork* source : {&first, static_cast<const net::BalancedNetwork*>(&derived)}) {
    for (std::uint32_t rev : {33u, 35u}) {
      const auto text = kelvane::testing::raw_written(*source, rev, false);
      FindingCollector again;
      const auto back = read_raw_ok(text.bytes, again);
      ASSERT_EQ(back->hvdc->size(), 1u);
      const net::Hvdc got = typed((*back->hvdc)[0]);
      EXPECT_EQ(got.from, want.from);
      EXPECT_EQ(got.converters_mode, want.converters_mode);
      EXPECT_DOUBLE_EQ(got.pf, want.pf);
      EXPECT_NEAR(got.pt, want.pt, 1e-9);
      EXPECT_NEAR(got.converter1->loss_factor_percent, want.converter1->loss_factor_percent, 1e-9);
      EXPECT_NEAR(got.converter2->loss_factor_percent, want.converter2->loss_factor_percent, 1e-9);
      EXPECT_NEAR(*got.converter2->reactive_power_setpoint_mvar,
                  *want.converter2->reactive_power_setpoint_mvar, 1e-9);
      EXPECT_EQ(got.qmaxf, want.qmaxf);
      EXPECT_EQ(got.qmint, want.qmint);
      EXPECT_EQ(got.converter1->voltage_setpoint_kv, want.converter1->voltage_setpoint_kv);
      if (source == &first) { EXPECT_EQ(got, want) << rev; }
      for (const auto& d : text.notes)
        EXPECT_EQ(std::string(d.message()).find("DC line"), std::string::npos) << d.message();
    }
  }
  auto doc = rx::write_json(first);
  ASSERT_TRUE(doc);
  const RawxRead back = rawx_read(doc.value().bytes);
  ASSERT_TRUE(back.network) << back.error;
  EXPECT_EQ(typed((*back.network->body().hvdc)[0]), want);
}
