#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "matpower_testdata.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/egret/natural_order.hpp"
#include "tx/format/egret/convert.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/remade.hpp"

namespace eg = kelvane::tx::format::egret;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;
using kelvane::tx::TxError;

namespace {

std::string message(const TxError& e) {
  if (auto* f = e.get_if<kelvane::tx::tx_error::FormatRead>()) {
    EXPECT_EQ(f->format, "egret JSON");
    return f->message;
  }
  return e.display();
}

// The failure of the scalar road, or "" when the read succeeds.
std::string snapshot_failure(const std::string& text) {
  auto r = eg::read_snapshot(text, std::nullopt);
  return r ? std::string() : message(r.error());
}

net::BalancedNetwork snapshot(const std::string& text) {
  auto r = eg::read_snapshot(text, std::nullopt);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : message(r.error()));
  return r ? std::move(r).value() : net::BalancedNetwork();
}

// A document with one bus "1" and the given elements members appended.
std::string doc(const std::string& more) {
  return R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {}})" +
         (more.empty() ? std::string() : ", " + more) + "}}";
}

// Numbers whose reading straight from the bytes must give what the JSON
// reader gives: every kind, the limits of each, too many digits, and broken
// texts.
const std::vector<std::string> kTrickyNumbers = {
    "0", "-0", "1", "-1", "0.1", "-0.5", "1.5", "4.35", "2.675", "1.1", "0.000001",
    "0.30000000000000004", "1234567890123456789", "12345678901234567890",
    "18446744073709551615", "18446744073709551616", "-9223372036854775808",
    "-9223372036854775809", "9007199254740992.5", "9007199254740993", "900719925474099.35",
    "123456789.123456789", "1.0000000000000000001", "1000000000000000000000", "00", "01",
    "1.", ".5", "1e5", "1E5", "1.5e-3", "-", "--1", "1.5.5", "-01", "1x", "0.1234567890123456789",
    // Either side of 2^53 and of the 19 digits the quick road reads.
    "123456789012345", "1234567890123456", "-999999999999999", "12345678901234.5",
    "1234567890123.456", "0.12345678901234", "0.123456789012345", "-0.0", "0.0", "-0.1e1",
    "99999999999999.9", "9.99999999999999e2", "1.e5", "1.0130000000000001",
    "-1.1099999999999999", "0.007000000000000001", "9007199254740993.5", "1234567890123456.789",
    "12345678901234567.891", "-9999999999999999999", "9999999999999999999.5",
    "0.5000000000000000277", "0.00000000000000000001"};

std::string strip_position(std::string m) {
  auto at = m.find(" at line ");
  return at == std::string::npos ? m : m.substr(0, at);
}

}  // namespace

TEST(EgretRows, OnePassStructureFailures) {
  struct Case {
    std::string text;
    std::string expected;  // without the position suffix
  };
  const std::string deep_open(124, '[');
  const std::string deep_close(124, ']');
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value"},
      {"{} x", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct Document"},
      {R"({"system": {"baseMVA": 1, "baseMVA": 2}})", "duplicate field `baseMVA`"},
      {R"({"system": {"baseMVA": null, "baseMVA": 2}})", "duplicate field `baseMVA`"},
      {R"({"system": "x"})", R"(invalid type: string "x", expected struct SystemSection)"},
      {R"({"system": [100, null, 1]})", "trailing characters"},
      {R"({"elements": 5})", "invalid type: integer `5`, expected struct Elements"},
      {R"({"elements": {"bus": {}, "bus": {}}})", "duplicate field `bus`"},
      {R"({"elements": [{}, {}, {}, {}, {}, {}, {}]})", "trailing characters"},
      {R"({"elements": {"bus": {"1": null}}})", "invalid type: null, expected struct BusRow"},
      {R"({"elements": {"bus": {"1": 7}}})", "invalid type: integer `7`, expected struct BusRow"},
      {R"({"elements": {"load": {"a": [1]}}})", "invalid type: sequence, expected struct LoadRow"},
      {R"({"elements": {"load": {"a": "x"}}})",
       R"(invalid type: string "x", expected struct LoadRow)"},
      {R"({"elements": {"branch": {"a": 5}}})",
       "invalid type: integer `5`, expected struct BranchRow"},
      {R"({"elements": {"dc_branch": {"a": []}}})",
       "invalid type: sequence, expected struct DcBranchRow"},
      {R"({"elements": {"generator": {"g": null}}})", "invalid type: null, expected struct GenRow"},
      {R"({"elements": {"bus": {"1": {"vm": null, "vm": 1.02}}}})", "duplicate field `vm`"},
      {R"({"elements": {"bus": {"1": {"v_max": 1, "v\u005fmax": 1}}}})", "duplicate field `v_max`"},
      {R"({"elements": {"shunt": {"s": {"shunt_type": null, "shunt_type": 1}}}})",
       "duplicate field `shunt_type`"},
      {R"({"elements": {"branch": {"b": {"rating_short_term": null, "rating_short_term": 1}}}})",
       "duplicate field `rating_short_term`"},
      {R"({"elements": {"generator": {"g": {"pg": null, "pg": 1}}}})", "duplicate field `pg`"},
      {R"({"elements": {"generator": {"g": [1,2,3,4,5,6,7,8,9,10,11,12,13,14]}}})",
       "trailing characters"},
      {R"({"elements": {"dc_branch": "unterminated}})", "EOF while parsing a string"},
      {R"({"elements": {"generator": nul}})", "expected ident"},
      // 128 containers open at once: the document, elements, the table, the
      // record and 124 arrays.
      {R"({"elements": {"bus": {"1": {"vm": )" + deep_open + "1" + deep_close + "}}}}",
       "recursion limit exceeded"},
      {R"({"elements": {"bus": {"1": {"other": )" + deep_open + "1" + deep_close + "}}}}",
       "recursion limit exceeded"},
      {R"({"system": {"baseMVA": 1, "time_keys": [1]}, "elements": {}})",
       "egret unit commitment cases (system.time_keys) are not supported here; "
       "`parse_egret_time_series` reads the scalar network profile sequence"},
      {R"([null, [100, ["t"]], {}])",
       "egret unit commitment cases (system.time_keys) are not supported here; "
       "`parse_egret_time_series` reads the scalar network profile sequence"},
  };
  for (const auto& c : cases) {
    const std::string m = snapshot_failure(c.text);
    EXPECT_EQ(strip_position(m), c.expected) << c.text;
    if (c.expected.starts_with("egret unit")) continue;
    EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << m;
  }
  // The repeated key is placed just behind it.
  EXPECT_EQ(snapshot_failure(R"({"system": {"baseMVA": 1, "baseMVA": 2}})"),
            "duplicate field `baseMVA` at line 1 column 35");
  // Skipped values take no nesting: the same depth under shunt_type passes.
  const std::string deep = R"({"system": {"baseMVA": 1}, "elements": {"bus": {"1": {}}, "shunt": )"
                           R"({"s": {"bus": 1, "shunt_type": )" +
                           std::string(5000, '[') + std::string(5000, ']') + "}}}}";
  EXPECT_EQ(snapshot_failure(deep), "");
}

TEST(EgretRows, RecordsKeepValuesAsGiven) {
  json::Reader r(R"({"1": {"vm": "1.02", "Vm": 3, "b": 1, "a": null, "b": 2, "name": null}})");
  auto t = eg::read_table_onepass(r, eg::TableKind::Bus);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 1u);
  const eg::Row& row = (*t)[0].row;
  ASSERT_TRUE(eg::field(row, eg::bus_key::vm));
  EXPECT_EQ(std::get<std::string>(*eg::field(row, eg::bus_key::vm)), "1.02");
  EXPECT_FALSE(eg::field(row, eg::bus_key::name));
  ASSERT_EQ(row.kept.size(), 4u);  // Vm, b, a (null kept), b again: the last wins later
  EXPECT_EQ(row.kept[0].first, "Vm");
  EXPECT_TRUE(row.kept[2].second.is_null());

  // Tables that are not objects are empty; repeated names give two entries.
  for (const char* text : {"[]", "[1, {\"a\": 2}]", "null", "\"none\"", "0", "true"}) {
    json::Reader rr(text);
    auto e = eg::read_table_onepass(rr, eg::TableKind::Load);
    ASSERT_TRUE(e) << text;
    EXPECT_TRUE(e->empty()) << text;
  }
  json::Reader dup(R"({"2": {}, "1": {}, "2": {"vm": 1.0}})");
  auto d = eg::read_table_onepass(dup, eg::TableKind::Bus);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 3u);
  EXPECT_EQ((*d)[2].name, "2");

  // Generator dictionaries drop other keys; the array form fills by position.
  json::Reader gen(R"({"g": {"PG": 1, "fuel": 1, "fuel": 2}, "h": ["7", 10.5]})");
  auto g = eg::read_table_onepass(gen, eg::TableKind::Generator);
  ASSERT_TRUE(g);
  EXPECT_TRUE((*g)[0].row.kept.empty());
  EXPECT_FALSE(eg::field((*g)[0].row, eg::gen_key::pg));
  EXPECT_EQ(std::get<std::string>(*eg::field((*g)[1].row, eg::gen_key::bus)), "7");
  EXPECT_EQ(std::get<double>(*eg::field((*g)[1].row, eg::gen_key::pg)), 10.5);
  EXPECT_FALSE(eg::field((*g)[1].row, eg::gen_key::qg));
}

// The one-pass tables read as the JSON layer's open records do: the same
// entries, the same values and the same failures at the same places, also
// where a record's keys differ from the previous record's (the reader tries
// those first, straight in the bytes).
TEST(EgretRows, OnePassTablesMatchOpenRecords) {
  std::vector<std::pair<eg::TableKind, std::string>> cases = {
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": -2.5}, "2": {"vm": 1e2, "va": "x"}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"v\u006d": 3, "va": 4}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vmx": 3, "v": 4, "va": [5]}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, "vm": 4}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm" 3}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3,}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, 7: 1}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3,)"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, "va)"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3 "va": 4}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": -0, "va": 18446744073709551616}})"},
      {eg::TableKind::Bus, "{\"1\": {\"vm\": 1,\n  \"va\": 2},\n \"2\": {\"vm\": 3 ,\r\n\t\"va\"\n : true}}"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "area": "7"}, "2": {"vm": null, "area": {"a": [1]}}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1}, "2": {"vm": tru}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1}, "2": {"vm": 01}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1}, "2": 5})"},
      {eg::TableKind::Shunt, R"({"s": {"bus": 1, "shunt_type": "fixed"}, "t": {"bus": 2}})"},
      {eg::TableKind::Shunt, R"({"s": {"bus": 1, "shunt_type": 1}, "t": {"bus": 2, "shunt_type": 1, "shunt_type": 2}})"},
      {eg::TableKind::Branch, R"({"1": {"from_bus": "1", "to_bus": "2"}, "2": {"from_bus": "3", "to_bus": -4, "x": 1, "x": 2}})"},
      // The bytes before a value repeat the previous record's at that place
      // while the key is already taken, escaped, or the value is broken.
      {eg::TableKind::Bus, R"({"1": {"va": 1, "vm": 2}, "2": {"vm": 1, "vm": 2}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, "va": 4}, "3": {"va": 5, "va": 6}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, "va": ]}})"},
      {eg::TableKind::Bus, R"({"1": {"vm": 1, "va": 2}, "2": {"vm": 3, "va": )"},
      {eg::TableKind::Bus, "{\"1\": {\n  \"vm\": 1,\n  \"va\": 2\n},\n\"2\": {\n  \"vm\": 3,\n  \"va\": 4\n},\n\"3\": {\n  \"vm\": 5,\n  \"va\":\n  6}}"},
      {eg::TableKind::Shunt, R"({"s": {"bus": 1, "shunt_type": 1}, "t": {"bus": 2, "shunt_type": 1}, "u": {"bus": 3, "bus": 4}})"},
  };
  // Numbers of every shape, each followed by enough text for the reading
  // of common shapes straight from the bytes to apply.
  for (const std::string& number : kTrickyNumbers)
    cases.emplace_back(eg::TableKind::Bus,
                       R"({"1": {"vm": )" + number + std::string(48, ' ') + R"(, "va": 1}})");
  // Every byte of a table dropped or doubled in turn.
  for (const std::string base :
       {R"({"1": {"vm": 1, "va": 2, "x": 0}, "2": {"vm": 3, "va": 4, "x": [0]}, "3": {"vm": 5}})",
        R"({"s": {"bus": 1, "shunt_type": 1}, "t": {"bus": 2, "shunt_type": 3, "gs": 4}})",
        R"({"g": {"bus": "1", "pg": 2, "fuel": 3}, "h": {"bus": "4", "pg": true, "fuel": 6}})"}) {
    const auto kind = base[2] == '1'   ? eg::TableKind::Bus
                      : base[2] == 's' ? eg::TableKind::Shunt
                                       : eg::TableKind::Generator;
    for (std::size_t i = 0; i < base.size(); ++i) {
      cases.emplace_back(kind, base.substr(0, i) + base.substr(i + 1));
      cases.emplace_back(kind, base.substr(0, i + 1) + base.substr(i));
    }
  }
  auto text_of = [](const json::FieldValue& f) {
    return json::to_compact(std::holds_alternative<json::Value>(f) ? std::get<json::Value>(f)
                                                                     : eg::field_value(f));
  };
  for (const auto& [kind, text] : cases) {
    json::Reader fast(text);
    auto got = eg::read_table_onepass(fast, kind);
    json::Reader slow(text);
    std::vector<std::pair<std::string, json::OpenRecord>> want;
    auto status = json::read_open_table(slow, eg::row_spec(kind), [&](std::string n, json::OpenRecord r) {
      want.emplace_back(std::move(n), std::move(r));
      return json::Status{};
    });
    ASSERT_EQ(bool(got), bool(status)) << text;
    if (!got) {
      EXPECT_EQ(got.error().display(), status.error().display()) << text;
      continue;
    }
    EXPECT_EQ(fast.offset(), slow.offset()) << text;
    ASSERT_EQ(got->size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const eg::Row& row = (*got)[i].row;
      EXPECT_EQ((*got)[i].name, want[i].first) << text;
      ASSERT_EQ(row.fields.size(), want[i].second.fields.size());
      for (std::size_t k = 0; k < row.fields.size(); ++k)
        EXPECT_EQ(text_of(row.fields[k]), text_of(want[i].second.fields[k])) << text << " " << k;
      EXPECT_EQ(row.kept, want[i].second.kept) << text;
    }
  }
}

TEST(EgretRows, ValueTreeRoad) {
  auto tree = [](const char* text) { return std::move(json::parse_document(text)).value(); };
  // Sorted names, the last of a repeated name.
  auto t = eg::read_table_from_value(tree(R"({"2": {}, "10": {}, "2": {"vm": 1.0}})"),
                                     eg::TableKind::Bus);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->size(), 2u);
  EXPECT_EQ((*t)[0].name, "10");
  EXPECT_TRUE(eg::field((*t)[1].row, eg::bus_key::vm));

  auto s = eg::read_system_from_value(tree("[100, null, 1]"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "invalid length 3, expected fewer elements in array");
  EXPECT_FALSE(s.error().has_position());
  auto e = eg::read_elements_from_value(tree("5"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "invalid type: integer `5`, expected struct Elements");
  EXPECT_FALSE(eg::read_elements_from_value(tree("[{},{},{},{},{},{},{}]")));
  auto g = eg::read_table_from_value(tree(R"({"g": [1,2,3,4,5,6,7,8,9,10,11,12,13,14]})"),
                                     eg::TableKind::Generator);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "invalid length 14, expected fewer elements in array");
  auto d = eg::read_document_from_value(tree(R"({"elements": {"Bus": {"1": {}}}, "x": 1})"));
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d->elements)[eg::TableKind::Bus].empty());
  EXPECT_FALSE(d->system);
}

TEST(EgretRows, Probe) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {R"({"system": {"time_keys": ["t1"]}})", true},
      {R"(  {"x": [1, {"y": 2}], "system": {"baseMVA": 1, "time_keys": "no"}})", true},
      {R"([{"time_keys": [1]}])", true},
      {R"({"system": {"time_keys": null}})", false},
      {R"({"system": {"baseMVA": 1}})", false},
      {R"({"system": null})", false},
      {R"({"system": 5})", false},
      {R"({"system": {"time_keys": [1]}, "system": {}})", false},
      {R"({"system": {"time_keys": [1], "time_keys": [1]}})", false},
      {R"({"system": {"time_keys": [1]}} x)", false},
      {R"([null, {"time_keys": [1]}])", false},
      {R"({"system": {"time_keys": [1])", false},
      {"", false},
      {"5", false},
      {std::string(100000, '['), false},
      {R"({"system" : [["t1"]], "elements": {}})", true},
      {"{\"system\"\n:\t[1]}", true},
      {R"({"sys\u0074em": {"\u0074ime_keys": [1]}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eg::read_system(c.text), c.expected) << c.text;
    // The byte search in front of the probe never hides a true result.
    EXPECT_EQ(eg::has_time_keys(c.text), c.expected) << c.text;
  }
  EXPECT_FALSE(eg::may_hold_time_keys(
      R"({"elements": {"bus": {"1": {"name": "system"}}}, "system": {"baseMVA": 100}})"));
  EXPECT_FALSE(eg::may_hold_time_keys(R"({"system": {"time": [1]}})"));

  // The walk through the elements, whose lists of plain values are taken
  // from the bytes, answers as skipping them whole: over texts the two
  // skips may judge differently and every byte of a document dropped or
  // doubled.
  const std::string pad(48, ' ');
  const std::string listed = R"({"elements": {"load": {"l": {"p_load": {"data_type": "time_series",
      "values": [1, 2.5, -3, 0, true, false, 1e2, 18446744073709551616, "x", [1, [2]], {"a": 1}]}},
      "m": [1 , 2 ,3], "n": []}, "bus": {}}, "system": {"time_keys": ["a"]}})" + pad;
  std::vector<std::string> texts;
  for (const std::string v :
       {"1, 01", "1, -", "1, 1.", "1, .5", "1, 1.5.3", "1, -0", "1, 1e", "1, tru", "1, truex",
        "1, falsey", "1, 2,", "1, 2 3", "1,, 2", "1, \"\\u00zz\"", "1, \"\xff\"",
        "1, 2]]", "1, nul", "1, 123456789012345678901234", "1, 0.12345678901234567890",
        "1, 9007199254740993.5", "1, -9223372036854775809"}) {
    std::string t = listed;
    t.replace(t.find("1, 2.5"), 6, v);
    texts.push_back(t);
  }
  texts.push_back(R"({"elements": )" + std::string(200, '[') + std::string(200, ']') +
                  R"(, "system": {"time_keys": [1]}})");
  const std::string keys = R"(, "system": {"time_keys": [1]}})";
  texts.push_back(R"({"elements": {"a": {"b": {"c": {"d": {"e": {"f": 1,}}}}}})" + keys);
  texts.push_back(R"({"elements": {"a": {"\ud800": [1, 2, 3]}})" + keys + pad);
  // Keys and scalars of the walked dictionaries.
  for (const std::string member :
       {"\"b\xff\": 1", "\"b\tc\": 1", "\"b\": tru", "\"b\": nul", "\"b\": -", "\"b\": \"x\\\"y\"",
        "\"b\\u0041\": 1.5e3", "\"b\": \"\x7f\"", "\"b\": falsex", "\"b\": 01", "\"b\": 1 2"})
    texts.push_back(R"({"elements": {"a": {"e": {)" + member + "}}}" + keys + pad);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    texts.push_back(listed.substr(0, i) + listed.substr(i + 1));
    texts.push_back(listed.substr(0, i + 1) + listed.substr(i));
  }
  std::size_t accepted = 0;
  for (const auto& t : texts) {
    EXPECT_EQ(eg::read_system(t), eg::read_system_by_skipping(t)) << t;
    accepted += eg::read_system(t);
  }
  EXPECT_GT(accepted, listed.size());
}

TEST(EgretNaturalOrder, SortsByTrailingNumberThenBytes) {
  std::vector<std::string> names = {"bus10",
                                    "gen",
                                    "x7",
                                    "b2",
                                    "bus1",
                                    "x007",
                                    "a2",
                                    "bus2",
                                    "1",
                                    "01",
                                    "",
                                    "a5b",
                                    std::string(20, '9')};
  eg::sort_by_natural_order(names, [](const std::string& s) -> std::string_view { return s; });
  const std::vector<std::string> expected = {
      "01",  "1",  "bus1", "a2", "b2", "bus2", "x007", "x7", "bus10", "", std::string(20, '9'),
      "a5b", "gen"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(eg::egret_natural_key("1.5"), 5);
  EXPECT_EQ(eg::egret_natural_key("a-5"), 5);
  EXPECT_EQ(eg::egret_natural_key("9223372036854775808"), INT64_MAX);
}

// Name sets of every shape the order takes a different road for (already in
// order, few, keys close together, keys far apart, equal keys, capped keys,
// no digits), each against a plain stable sort by key and then bytes; the
// entries carry their places, so that a repeated name shows the sort
// stable.
TEST(EgretNaturalOrder, AgreesWithAStableSortByKeyThenBytes) {
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto shuffled = [&](std::vector<std::string> v) {
    for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[next() % i]);
    return v;
  };
  auto numbered = [](std::string_view prefix, std::uint64_t from, std::uint64_t step, int n) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::string(prefix) + std::to_string(from + i * step));
    return v;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> reversed = numbered("", 1, 1, 300);
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::string> bytewise = numbered("", 1, 1, 3000);
  std::sort(bytewise.begin(), bytewise.end());
  std::vector<std::string> ties;
  for (int i = 0; i < 40; ++i)
    for (const char* z : {"", "0", "00"}) ties.push_back(z + std::to_string(i % 13));
  std::vector<std::string> capped = {"9223372036854775806", "9223372036854775807",
                                     "9223372036854775808", std::string(25, '9'), "x",
                                     "a18446744073709551616", "b9223372036854775807"};
  for (int i = 0; i < 4; ++i) capped = join(capped, capped);
  std::vector<std::string> wide;
  for (int i = 0; i < 500; ++i) wide.push_back("g" + std::to_string(next() >> 1));
  // Keys whose middle 11-bit digits are all alike.
  std::vector<std::string> sparse;
  for (int i = 0; i < 200; ++i)
    sparse.push_back("s" + std::to_string((std::uint64_t(i % 5) << 40) + i % 7));
  const std::vector<std::vector<std::string>> sets = {
      {},
      {"b", "a"},
      numbered("", 1, 1, 300),
      reversed,
      bytewise,
      shuffled(numbered("bus", 1, 1, 1000)),
      ties,
      shuffled(ties),
      capped,
      shuffled(join({"gen", "gen", "alpha", "", "zeta", "Beta", "gen"}, numbered("", 1, 1, 100))),
      shuffled(join(join(numbered("load_", 1, 1, 200), numbered("1.", 5, 1, 50)),
                    numbered("x", 1000003, 1000003, 300))),
      shuffled(wide),
      shuffled(sparse),
  };
  using Entry = std::pair<std::string, std::size_t>;
  for (const auto& names : sets) {
    std::vector<Entry> entries;
    for (const auto& n : names) entries.emplace_back(n, entries.size());
    std::vector<Entry> expected = entries;
    std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) {
      const auto ka = eg::egret_natural_key(a.first);
      const auto kb = eg::egret_natural_key(b.first);
      return ka != kb ? ka < kb : a.first < b.first;
    });
    eg::sort_by_natural_order(entries, [](const Entry& e) -> std::string_view { return e.first; });
    EXPECT_EQ(entries, expected) << (names.empty() ? std::string() : names.front()) << " ... "
                                 << names.size();
  }
}

// The key is read a word at a time: every length up to 20 bytes, every
// count of trailing digits, after bytes that look like digits in one
// nibble ('/', ':', 0xB5, 0x35 + 0x80...) or are zero, against the value of
// the trailing digits read one at a time.
TEST(EgretConversion, NaturalKeyOfEveryLengthAndDigitCount) {
  auto by_digits = [](std::string_view s) -> std::int64_t {
    std::size_t start = s.size();
    while (start > 0 && s[start - 1] >= '0' && s[start - 1] <= '9') --start;
    if (start == s.size()) return INT64_MAX;
    std::int64_t v = 0;
    for (std::size_t i = start; i < s.size(); ++i) {
      const int d = s[i] - '0';
      if (v > (INT64_MAX - d) / 10) return INT64_MAX;
      v = v * 10 + d;
    }
    return v;
  };
  const std::string others = std::string("/:\0", 3) + "\xb5\xff? a_-.\x80\xb9";
  for (std::size_t len = 0; len <= 20; ++len)
    for (std::size_t digits = 0; digits <= len; ++digits)
      for (char other : others) {
        std::string name(len, other);
        for (std::size_t i = 0; i < digits; ++i)
          name[len - digits + i] = static_cast<char>('0' + (i * 7 + len) % 10);
        if (len > digits + 1) name[0] = '7';  // a digit before the name's last other byte
        EXPECT_EQ(eg::egret_natural_key(name), by_digits(name))
            << len << " " << digits << " " << int(static_cast<unsigned char>(other));
      }
}

TEST(EgretConversion, Failures) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"elements": {}})", "missing `system` object"},
      {R"({"system": null, "elements": {}})", "missing `system` object"},
      {R"({"system": {}, "elements": {}})", "missing numeric system.baseMVA"},
      {R"({"system": {"baseMVA": "100"}, "elements": {}})", "missing numeric system.baseMVA"},
      {R"({"system": {"baseMVA": 100}})", "missing `elements` object"},
      {R"({"system": {"baseMVA": 100}, "elements": {"bus": {"12.0": {}}}})",
       R"(bus key is not a numeric id: "12.0")"},
      {R"({"system": {"baseMVA": 100}, "elements": {"bus": {"-1": {}}}})",
       R"(bus key is not a numeric id: "-1")"},
      {R"({"system": {"baseMVA": 100}, "elements": {"bus": {"": {}}}})",
       R"(bus key is not a numeric id: "")"},
      {R"({"system": {"baseMVA": 100}, "elements": {"bus": {"a": {}, "a": {}}}})",
       R"(bus key repeated: "a")"},
      {R"({"system": {"baseMVA": 100}, "elements": {"bus": {"18446744073709551615": {}, "a": {}}}})",
       R"(no bus number left for bus key "a")"},
      {doc(R"("load": {"a": {"p_load": 1}})"), "element missing `bus`"},
      {doc(R"("load": {"a": {"bus": 3.5}})"), "`bus` is not a numeric bus id: 3.5"},
      {doc(R"("load": {"a": {"bus": -1}})"), "`bus` is not a numeric bus id: -1"},
      {doc(R"("load": {"a": {"bus": "abc"}})"), R"(`bus` is not a numeric bus id: "abc")"},
      {doc(R"("load": {"a": {"bus": 1, "in_service": 1}})"), "`in_service` is not a boolean: 1"},
      {R"({"system": {"baseMVA": 1}, "elements": {"bus": {"1": {"area": -1}}}})",
       "`area` is not a non-negative integer: -1"},
      {R"({"system": {"baseMVA": 1}, "elements": {"bus": {"1": {"vm": "1.0"}}}})",
       R"(`vm` is not a number: "1.0")"},
      {doc(R"("branch": {"a": {"from_bus": 1, "to_bus": 1, "resistance": "x"}})"),
       R"(`resistance` is not a number: "x")"},
      {doc(R"("branch": {"a": {"from_bus": null, "to_bus": 1}})"), "element missing `from_bus`"},
      {doc(R"("branch": {"a": {"from_bus": 7.5, "to_bus": 1}})"),
       "`from_bus` is not a numeric bus id: 7.5"},
      {doc(R"("generator": {"g": {"startup_cost": [[8, 450]]}})"), "element missing `bus`"},
      {doc(R"("generator": {"g": {"startup_cost": [[8]]}})"),
       "`startup_cost` is not a number: [[8]]"},
      {doc(R"("generator": {"g": {"startup_cost": [[8, "x"]]}})"),
       R"(`startup_cost` is not a number: [[8,"x"]])"},
      {doc(R"("generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type": "polynomial",
          "values": {"x": 1}}}})"),
       "`p_cost` is present but has an unrecognized or malformed cost_curve"},
      {doc(R"("generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type": "piecewise",
          "values": [[0, 0], [1]]}}})"),
       "`p_cost` is present but has an unrecognized or malformed cost_curve"},
      {doc(R"("generator": {"g": {"bus": 1, "p_cost": {"values": {"0": 1}}}})"),
       "`p_cost` is present but has an unrecognized or malformed cost_curve"},
      // The first failing element in natural order is reported.
      {doc(R"("load": {"b10": {"bus": "x"}, "b2": {}})"), "element missing `bus`"},
      // Validation runs on the finished network.
      {R"({"system": {"baseMVA": 1}, "elements": {"bus": {"7": {}, "007": {}}}})",
       "duplicate bus id 7"},
      {R"({"system": {"baseMVA": 1}, "elements": {"bus": {"18446744073709551615": {}}}})",
       "bus id 18446744073709551615 is outside the int64 id space"},
  };
  for (const auto& c : cases) {
    const std::string m = snapshot_failure(c.text);
    EXPECT_NE(m.find(c.expected), std::string::npos) << c.text << "\n got: " << m;
  }
}

TEST(EgretConversion, ValuesDefaultsAndOrder) {
  const auto n = snapshot(R"({"model_name": 5, "system": {"baseMVA": 100},
    "elements": {
      "bus": {"10": {"matpower_bustype": "PV"}, " 2 ": {"matpower_bustype": "pv", "area": "2"},
              "+1": {"matpower_bustype": "ref", "vm": null, "name": "one", "owner": [1]}},
      "load": {"l": {"bus": "2"}, "m": {"bus": 2.0e0, "p_load": 5, "in_service": false}},
      "shunt": {"s": {"bus": 1, "shunt_type": {"x": [1]}, "bs": 0.5}},
      "branch": {
        "t": {"from_bus": 1, "to_bus": " 2 ", "branch_type": "transformer", "owner": "me"},
        "u": {"from_bus": 1, "to_bus": 2, "branch_type": "Transformer",
              "transformer_tap_ratio": "x", "transformer_phase_shift": 30}},
      "generator": {"gen10": {"bus": 10, "pg": 2}, "gen2": {"bus": 1, "pg": 1, "startup_cost": 500},
        "gen3": {"bus": 1, "startup_cost": 5, "p_cost": {"cost_curve_type": "polynomial",
          "values": {"+2": 1, "02": 2, "2": 3, "x": 9}}},
        "gen4": {"bus": 1, "p_cost": {"cost_curve_type": "piecewise",
          "values": [[0, 0, 9], [50, 1000]]}}},
      "dc_branch": {"d": {"from_bus": 1, "to_bus": 2, "loss_factor": 0.02, "loss1": 3}},
      "bus_extra": 1}})");
  const auto& b = n.body();
  EXPECT_EQ(b.name, "case");
  EXPECT_EQ(b.source_format, net::SourceFormat::egret_json);
  ASSERT_EQ(b.buses->size(), 3u);
  EXPECT_EQ((*b.buses)[0].id, 1u);
  EXPECT_EQ((*b.buses)[0].kind, net::BusType::ref);
  EXPECT_EQ((*b.buses)[0].vm, 1.0);
  EXPECT_EQ((*b.buses)[0].name, "one");
  EXPECT_EQ((*b.buses)[0].extras.count("owner"), 1u);
  // Ordered by element name: "10" before " 2 " (no trailing digit).
  EXPECT_EQ((*b.buses)[1].id, 10u);
  EXPECT_EQ((*b.buses)[1].kind, net::BusType::pv);
  EXPECT_EQ((*b.buses)[2].id, 2u);
  EXPECT_EQ((*b.buses)[2].kind, net::BusType::pq);
  EXPECT_EQ((*b.buses)[2].area, 2u);
  EXPECT_EQ((*b.loads)[1].bus, 2u);
  EXPECT_FALSE((*b.loads)[1].in_service);
  EXPECT_TRUE((*b.shunts)[0].extras.empty());
  EXPECT_EQ((*b.branches)[0].tap, 1.0);
  EXPECT_EQ((*b.branches)[0].angmin, -360.0);
  EXPECT_EQ((*b.branches)[0].extras.count("owner"), 1u);
  EXPECT_EQ((*b.branches)[1].tap, 0.0);
  EXPECT_EQ((*b.branches)[1].shift, 30.0);
  ASSERT_EQ(b.generators->size(), 4u);
  EXPECT_EQ((*b.generators)[0].pg, 1.0);  // gen2 before gen10
  EXPECT_FALSE((*b.generators)[0].cost);  // startup without p_cost
  EXPECT_EQ((*b.generators)[0].mbase, 100.0);
  const auto& poly = *(*b.generators)[1].cost;
  EXPECT_EQ(poly.model, 2);
  EXPECT_EQ(poly.coeffs, (std::vector<double>{3, 0, 0}));
  EXPECT_EQ(poly.startup, 5.0);
  const auto& pw = *(*b.generators)[2].cost;
  EXPECT_EQ(pw.model, 1);
  EXPECT_EQ(pw.ncost, 2u);
  EXPECT_EQ(pw.coeffs, (std::vector<double>{0, 0, 50, 1000}));
  EXPECT_EQ((*b.generators)[3].pg, 2.0);
  const auto& dc = (*b.hvdc)[0];
  EXPECT_EQ(dc.loss1, 0.02);
  EXPECT_EQ(dc.loss0, 0.0);
  EXPECT_EQ(dc.vf, 1.0);
  EXPECT_EQ(dc.extras.count("loss1"), 1u);

  auto named = eg::read_snapshot(R"({"system": {"baseMVA": 1}, "elements": {}})", "stem");
  ASSERT_TRUE(named);
  EXPECT_EQ(named.value()->name, "stem");
}

TEST(EgretConversion, PolynomialKeys) {
  auto coeffs = [](const std::string& values) {
    auto n = snapshot(doc(R"("generator": {"g": {"bus": 1, "p_cost": {"cost_curve_type":
      "polynomial", "values": )" +
                          values + "}}}"));
    const auto& gens = *n->generators;
    return gens.empty() || !gens[0].cost ? std::vector<double>{-1} : gens[0].cost->coeffs;
  };
  EXPECT_EQ(coeffs(R"({"2": 0.1, "1": 20, "0": 100})"), (std::vector<double>{0.1, 20, 100}));
  EXPECT_EQ(coeffs(R"({"1": 5})"), (std::vector<double>{5, 0}));
  EXPECT_EQ(coeffs(R"({"x": 1, "0": 7})"), (std::vector<double>{7}));
  EXPECT_EQ(coeffs(R"({"65": 1, "0": 7})"), (std::vector<double>{7}));
}

TEST(EgretTimeSeries, PointsShareUnchangedTables) {
  auto r = eg::read_json(R"({"system": {"baseMVA": 100, "time_keys": [1, "t2", "t3"]},
    "elements": {"bus": {"1": {"vm": {"data_type": "time_series", "values": [null, 1.01, 1.02]}}},
      "load": {"l": {"bus": 1, "p_load": 4}},
      "generator": {
        "gen10": {"bus": 1, "pg": {"data_type": "time_series", "values": [10, 20, 30]}},
        "gen2": {"bus": 1, "pg": {"data_type": "time_series", "values": [1, 2, 3]},
                 "in_service": {"data_type": "time_series", "values": [true, false, true]}}}}})",
                         "stem");
  ASSERT_TRUE(r) << message(r.error());
  const auto& s = r.value();
  ASSERT_EQ(s.time_points->size(), 3u);
  EXPECT_EQ((*s.time_points)[0].label, "1");
  EXPECT_EQ((*s.time_points)[1].label, "t2");
  const auto& nets = *s.values;
  EXPECT_EQ(nets[0]->name, "stem");
  EXPECT_EQ((*nets[0]->buses)[0].vm, 1.0);
  EXPECT_EQ((*nets[2]->buses)[0].vm, 1.02);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*nets[i]->generators)[0].pg, double(i + 1));
    EXPECT_EQ((*nets[i]->generators)[1].pg, 10.0 * double(i + 1));
    EXPECT_TRUE(nets[i]->loads.same_storage(nets[0]->loads));
  }
  EXPECT_FALSE((*nets[1]->generators)[0].in_service);
  EXPECT_FALSE(nets[1]->generators.same_storage(nets[0]->generators));

  // One time key: every dictionary becomes its only value, whatever the field.
  auto one = eg::read_json(R"({"system": {"baseMVA": 1, "time_keys": ["a"]}, "elements": {
    "bus": {"1": {}}, "dc_branch": {"d": {"from_bus": 1, "to_bus": 1,
    "pf": {"data_type": "time_series", "values": [5]}}}}})",
                           std::nullopt);
  ASSERT_TRUE(one);
  EXPECT_EQ((*(*one.value().values)[0]->hvdc)[0].pf, 5.0);
}

// Points writing the same values (bit for bit) into a table share one table;
// a point writing the first point's values shares the first point's; a
// change through one point never reaches another.
TEST(EgretTimeSeries, PointsWritingTheSameValuesShareATable) {
  const std::string doc = R"({"system": {"baseMVA": 100, "time_keys": ["a", "b", "c", "d", "e", "f"]},
    "elements": {"bus": {"1": {"matpower_bustype": "ref"}},
      "load": {"l1": {"bus": 1,
                      "p_load": {"data_type": "time_series", "values": [1, 2, 1, 2, -0.0, 0]},
                      "in_service": {"data_type": "time_series",
                                     "values": [true, true, true, true, true, false]}},
               "l2": {"bus": 1, "p_load": 3}}}})";
  for (const bool tree : {false, true}) {
    auto r = tree ? eg::read_json_by_tree(doc, std::nullopt) : eg::read_json(doc, std::nullopt);
    ASSERT_TRUE(r) << message(r.error());
    std::vector<net::BalancedNetwork> nets = *r.value().values;
    ASSERT_EQ(nets.size(), 6u);
    auto p = [&](std::size_t i) { return (*nets[i]->loads)[0].p; };
    EXPECT_EQ(p(3), 2.0);
    EXPECT_EQ(p(1), 2.0);
    EXPECT_TRUE(nets[3]->loads.same_storage(nets[1]->loads)) << tree;
    EXPECT_TRUE(nets[2]->loads.same_storage(nets[0]->loads)) << tree;
    EXPECT_FALSE(nets[1]->loads.same_storage(nets[0]->loads)) << tree;
    EXPECT_TRUE(std::signbit(p(4)) && !std::signbit(p(5))) << tree;
    EXPECT_FALSE(nets[4]->loads.same_storage(nets[5]->loads)) << tree;
    EXPECT_FALSE((*nets[5]->loads)[0].in_service);
    EXPECT_TRUE((*nets[4]->loads)[0].in_service);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ((*nets[i]->loads)[1].p, 3.0);
    nets[1].loads_mut()[0].p = 9;
    EXPECT_EQ(p(1), 9.0);
    EXPECT_EQ(p(3), 2.0);
    EXPECT_EQ(p(0), 1.0);
  }

  // Two varying loads over many points: two points share the table exactly
  // when they write the same pair.
  constexpr std::size_t kPoints = 150;
  std::mt19937 rng(7);
  std::vector<std::array<int, 2>> pairs(kPoints);
  std::string keys, values[2];
  for (std::size_t t = 0; t < kPoints; ++t) {
    pairs[t] = {int(rng() % 3), int(rng() % 3)};
    keys += (t ? ", \"" : "\"") + std::to_string(t) + "\"";
    for (int k = 0; k < 2; ++k) values[k] += (t ? ", " : "") + std::to_string(pairs[t][k]);
  }
  auto r = eg::read_json(R"({"system": {"baseMVA": 100, "time_keys": [)" + keys +
                             R"(]}, "elements": {"bus": {"1": {}}, "load": {
      "a": {"bus": 1, "p_load": {"data_type": "time_series", "values": [)" + values[0] + R"(]}},
      "b": {"bus": 1, "p_load": {"data_type": "time_series", "values": [)" + values[1] +
                             "]}}}}}",
                         std::nullopt);
  ASSERT_TRUE(r) << message(r.error());
  const auto& many = *r.value().values;
  for (std::size_t i = 0; i < kPoints; ++i) {
    ASSERT_EQ((*many[i]->loads)[0].p, pairs[i][0]) << i;
    ASSERT_EQ((*many[i]->loads)[1].p, pairs[i][1]) << i;
    for (std::size_t j = 0; j < i; ++j)
      ASSERT_EQ(many[i]->loads.same_storage(many[j]->loads), pairs[i] == pairs[j]) << i << " " << j;
  }
}

// A later point's changed tables are made when first read: from the first
// point's records as read, whatever became of the series and of the first
// point since (changed, dropped), on either road.
TEST(EgretTimeSeries, LaterPointsReadAfterTheSeriesIsGone) {
  const std::string doc = R"({"system": {"baseMVA": 100, "time_keys": ["a", "b", "c"]},
    "elements": {"bus": {"1": {"matpower_bustype": "ref"}},
      "load": {"l": {"bus": 1, "p_load": {"data_type": "time_series", "values": [1, 2, 3]},
                     "q_load": {"data_type": "time_series", "values": [4, 5, 6]}}},
      "generator": {"g": {"bus": 1, "pg": 7,
                          "in_service": {"data_type": "time_series",
                                         "values": [true, false, true]}}}}})";
  for (const bool tree : {false, true}) {
    std::vector<net::BalancedNetwork> later;
    {
      auto r = tree ? eg::read_json_by_tree(doc, std::nullopt) : eg::read_json(doc, std::nullopt);
      ASSERT_TRUE(r) << message(r.error());
      std::vector<net::BalancedNetwork> nets = *r.value().values;
      ASSERT_EQ(nets.size(), 3u);
      // The first point changed (its own copy) before any later one is read.
      net::NetworkBody& first = nets[0].make_mut();
      first.loads.mut()[0].p = 100;
      first.generators.mut()[0].pg = 200;
      later.assign(nets.begin() + 1, nets.end());
    }
    for (std::size_t i = 0; i < 2; ++i) {
      const net::Load& load = (*later[i]->loads)[0];
      EXPECT_EQ(load.p, double(i + 2)) << tree;
      EXPECT_EQ(load.q, double(i + 5)) << tree;
      const net::Generator& gen = (*later[i]->generators)[0];
      EXPECT_EQ(gen.pg, 7.0) << tree;
      EXPECT_EQ(gen.in_service, i == 1) << tree;
    }
    EXPECT_TRUE(later[0]->buses.same_storage(later[1]->buses));
  }
}

// A later point's body given back is made again on its next use, the same
// as before; what was taken from it (a table, a changed copy) stays as it
// was, and a series gone takes its points off the list of made bodies.
TEST(EgretTimeSeries, MadePointsGivenBackAreMadeAgain) {
  const std::string doc = R"({"system": {"baseMVA": 100, "time_keys": ["a", "b", "c", "d", "e"]},
    "elements": {"bus": {"1": {"matpower_bustype": "ref",
      "vm": {"data_type": "time_series", "values": [1, 1.1, 1.2, 1.3, 1.4]}}},
      "load": {"l": {"bus": 1, "p_load": {"data_type": "time_series", "values": [1, 2, 3, 4, 5]}}},
      "generator": {"g": {"bus": 1, "pg": 7,
                          "in_service": {"data_type": "time_series",
                                         "values": [true, false, true, false, true]}}}}})";
  for (const bool tree : {false, true}) {
    const std::size_t listed_before = net::made_body_bytes();
    std::vector<net::BalancedNetwork> nets;
    {
      auto r = tree ? eg::read_json_by_tree(doc, std::nullopt) : eg::read_json(doc, std::nullopt);
      ASSERT_TRUE(r) << message(r.error());
      nets = *r.value().values;
    }
    auto check = [&](std::size_t i) {
      EXPECT_EQ((*nets[i]->loads)[0].p, double(i + 1)) << tree << i;
      EXPECT_EQ((*nets[i]->buses)[0].vm, 1.0 + 0.1 * double(i)) << tree << i;
      EXPECT_EQ((*nets[i]->generators)[0].in_service, i % 2 == 0) << tree << i;
      EXPECT_EQ((*nets[i]->generators)[0].pg, 7.0) << tree << i;
    };
    for (std::size_t i = 1; i < 5; ++i) check(i);
    const net::Table<net::Load> kept = nets[1]->loads;
    net::BalancedNetwork changed = nets[2];
    changed.loads_mut()[0].p = 99;
    const std::size_t made = net::made_body_bytes();
    EXPECT_GT(made, listed_before);

    // Points 1 to 3 go back; point 4, made last, stays.
    EXPECT_EQ(net::release_made_bodies(0), 3u) << tree;
    EXPECT_LT(net::made_body_bytes(), made);
    for (std::size_t i = 0; i < 5; ++i) check(i);
    EXPECT_EQ((*kept)[0].p, 2.0);
    EXPECT_TRUE(kept.same_storage(nets[1]->loads)) << tree;
    EXPECT_EQ((*changed->loads)[0].p, 99.0);
    EXPECT_EQ(net::release_made_bodies(made), 0u);

    nets.clear();
    EXPECT_EQ(net::made_body_bytes(), listed_before) << tree;
  }
}

// Each field a later point may write lands in its own member of the right
// record, at every point; the tables no value lands in stay shared.
TEST(EgretTimeSeries, EveryProfileFieldWritesItsMember) {
  using B = const net::NetworkBody&;
  struct Case {
    std::string table;
    std::string field;
    std::string first;  // the value of point 0
    double (*member)(B);
  };
  const std::vector<Case> cases = {
      {"bus", "vm", "1", [](B b) { return (*b.buses)[0].vm; }},
      {"bus", "va", "0", [](B b) { return (*b.buses)[0].va; }},
      {"load", "p_load", "1", [](B b) { return (*b.loads)[0].p; }},
      {"load", "q_load", "0", [](B b) { return (*b.loads)[0].q; }},
      {"load", "in_service", "", [](B b) { return double((*b.loads)[0].in_service); }},
      {"shunt", "gs", "0", [](B b) { return (*b.shunts)[0].g; }},
      {"shunt", "bs", "0", [](B b) { return (*b.shunts)[0].b; }},
      {"shunt", "in_service", "", [](B b) { return double((*b.shunts)[0].in_service); }},
      {"branch", "rating_long_term", "100", [](B b) { return (*b.branches)[0].rate_a; }},
      {"branch", "rating_short_term", "100", [](B b) { return (*b.branches)[0].rate_b; }},
      {"branch", "rating_emergency", "100", [](B b) { return (*b.branches)[0].rate_c; }},
      {"branch", "transformer_tap_ratio", "1", [](B b) { return (*b.branches)[0].tap; }},
      {"branch", "transformer_phase_shift", "0", [](B b) { return (*b.branches)[0].shift; }},
      {"branch", "in_service", "", [](B b) { return double((*b.branches)[0].in_service); }},
      {"generator", "pg", "1", [](B b) { return (*b.generators)[0].pg; }},
      {"generator", "qg", "0", [](B b) { return (*b.generators)[0].qg; }},
      {"generator", "p_max", "10", [](B b) { return (*b.generators)[0].pmax; }},
      {"generator", "p_min", "0", [](B b) { return (*b.generators)[0].pmin; }},
      {"generator", "q_max", "10", [](B b) { return (*b.generators)[0].qmax; }},
      {"generator", "q_min", "-10", [](B b) { return (*b.generators)[0].qmin; }},
      {"generator", "vg", "1", [](B b) { return (*b.generators)[0].vg; }},
      {"generator", "in_service", "", [](B b) { return double((*b.generators)[0].in_service); }},
  };
  for (const Case& c : cases) {
    const bool flag = c.first.empty();
    // One record per table, the series in the first one (a second bus for
    // the branch's far end); `values` null makes a snapshot with the field
    // null.
    auto document = [&](const std::string& values) {
      const bool scalar = values == "null";
      const std::string series =
          scalar ? values : R"({"data_type": "time_series", "values": )" + values + "}";
      std::string doc = scalar ? R"({"system": {"baseMVA": 100}, "elements": {)"
                               : R"({"system": {"baseMVA": 100, "time_keys": ["a", "b", "c"]},
      "elements": {)";
      for (const auto& [table, record] : std::vector<std::pair<std::string, std::string>>{
               {"bus", R"("1": {"matpower_bustype": "ref")"},
               {"load", R"("l": {"bus": 1)"},
               {"shunt", R"("s": {"bus": 1)"},
               {"branch",
                R"("b": {"from_bus": 1, "to_bus": 2, "reactance": 0.1, "branch_type": "transformer")"},
               {"generator", R"("g": {"bus": 1)"}}) {
        doc += "\"" + table + "\": {" + record;
        if (table == c.table) doc += ", \"" + c.field + "\": " + series;
        doc += table == "bus" ? R"(}, "2": {}}, )" : "}}, ";
      }
      doc.replace(doc.size() - 2, 2, "}}");
      return doc;
    };
    // A null at any point reads as the field absent from a snapshot does (a
    // limit as no bound), on both roads.
    const std::string nulls = document(flag ? "[null, false, null]" : "[null, 0.5, null]");
    EXPECT_TRUE(eg::series_in_one_pass(nulls)) << c.field;
    for (const bool tree : {false, true}) {
      auto r = tree ? eg::read_json_by_tree(nulls, std::nullopt) : eg::read_json(nulls, std::nullopt);
      ASSERT_TRUE(r) << nulls << ": " << message(r.error());
      const auto& nets = *r.value().values;
      ASSERT_EQ(nets.size(), 3u);
      const double absent = c.member(snapshot(document("null")).body());
      EXPECT_EQ(c.member(nets[0].body()), absent) << c.field << tree;
      EXPECT_EQ(c.member(nets[1].body()), flag ? 0.0 : 0.5) << c.field << tree;
      EXPECT_EQ(c.member(nets[2].body()), absent) << c.field << tree;
    }
    const std::string doc =
        document(flag ? "[true, false, true]" : "[" + c.first + ", 0.5, 0.25]");
    auto r = eg::read_json(doc, std::nullopt);
    ASSERT_TRUE(r) << doc << ": " << message(r.error());
    const auto& nets = *r.value().values;
    ASSERT_EQ(nets.size(), 3u);
    EXPECT_EQ(c.member(nets[1].body()), flag ? 0.0 : 0.5) << c.table << " " << c.field;
    EXPECT_EQ(c.member(nets[2].body()), flag ? 1.0 : 0.25) << c.table << " " << c.field;
    const B first = nets[0].body();
    const B later = nets[1].body();
    EXPECT_EQ(later.buses.same_storage(first.buses), c.table != "bus") << c.field;
    EXPECT_EQ(later.loads.same_storage(first.loads), c.table != "load") << c.field;
    EXPECT_EQ(later.shunts.same_storage(first.shunts), c.table != "shunt") << c.field;
    EXPECT_EQ(later.branches.same_storage(first.branches), c.table != "branch") << c.field;
    EXPECT_EQ(later.generators.same_storage(first.generators), c.table != "generator")
        << c.field;
  }
}

TEST(EgretTimeSeries, Failures) {
  auto failure = [](const std::string& system, const std::string& elements) {
    auto r = eg::read_json(R"({"system": )" + system + R"(, "elements": )" + elements + "}",
                           std::nullopt);
    return r ? std::string() : message(r.error());
  };
  const std::string two = R"({"baseMVA": 1, "time_keys": ["a", "b"]})";
  auto series = [](const std::string& field, const std::string& values) {
    return R"({"bus": {"1": {}}, "generator": {"g": {"bus": 1, ")" + field +
           R"(": {"data_type": "time_series", "values": )" + values + "}}}}";
  };
  EXPECT_EQ(failure("{}", "{}"),
            "`system.time_keys` is absent; parse the document as one scalar snapshot");
  EXPECT_EQ(failure(R"({"time_keys": "x"})", "{}"), R"(`system.time_keys` is not an array: "x")");
  EXPECT_EQ(failure(R"({"time_keys": null})", "{}"), "`system.time_keys` is not an array: null");
  EXPECT_EQ(failure(R"({"time_keys": []})", "{}"), "`system.time_keys` is empty");
  EXPECT_EQ(failure("5", "{}"), "missing `system` object");
  EXPECT_EQ(failure(two, "[]"), "missing `elements` object");
  EXPECT_EQ(failure(two, series("pg", "[1, 2, 3]")),
            "generator g: time series `pg` states 3 values for 2 time keys");
  EXPECT_EQ(failure(two, R"({"generator": {"g": {"pg": {"data_type": "time_series"}}}})"),
            "generator g: time series `pg` has no `values` list");
  EXPECT_EQ(failure(two, series("pg", "[1, \"x\"]")),
            "generator g: time series `pg` value at point 1 is not a number: \"x\"");
  EXPECT_EQ(failure(two, series("in_service", "[true, 1]")),
            "generator g: time series `in_service` value at point 1 is not a boolean: 1");
  // Points are applied in order: an earlier point's bad value fails first,
  // whichever series holds it.
  EXPECT_EQ(failure(R"({"baseMVA": 1, "time_keys": ["a", "b", "c"]})",
                    R"({"bus": {"1": {}}, "generator": {"g": {"bus": 1,
                      "in_service": {"data_type": "time_series", "values": [true, true, 5]},
                      "pg": {"data_type": "time_series", "values": [1, [], 3]}}}})"),
            "generator g: time series `pg` value at point 1 is not a number: []");
  // A field outside the profile fails at the second point, before a later
  // point's bad value of a series met earlier.
  EXPECT_EQ(failure(R"({"baseMVA": 1, "time_keys": ["a", "b", "c"]})",
                    R"({"bus": {"1": {}}, "generator": {"g": {"bus": 1,
                      "pg": {"data_type": "time_series", "values": [1, 2, null]},
                      "fuel": {"data_type": "time_series", "values": [1, 2, 3]}}}})"),
            "generator g: time varying `fuel` is outside the supported scalar network profile");
  EXPECT_EQ(failure(two, series("p_cost", "[null, null]")),
            "generator g: time varying `p_cost` is outside the supported scalar network profile");
  EXPECT_EQ(failure(two, R"({"bus": {"1": {"vm": {"data_type": "other", "values": [1, 2]}}}})"),
            R"(`vm` is not a number: {"data_type":"other","values":[1,2]})");
  EXPECT_EQ(failure(two, R"({"generator": {"g": [1,2,3,4,5,6,7,8,9,10,11,12,13,14]}})"),
            "invalid length 14, expected fewer elements in array");
  // Labels are checked only after every network is built.
  EXPECT_EQ(failure(R"({"baseMVA": 1, "time_keys": ["", "b"]})", series("pg", "[1, 2]")),
            "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded");
  EXPECT_EQ(failure(R"({"baseMVA": 1, "time_keys": ["", "b"]})", series("pg", "[1, true]")),
            "generator g: time series `pg` value at point 1 is not a number: true");
  auto text = eg::read_json("[1", std::nullopt);
  ASSERT_FALSE(text);
  EXPECT_EQ(message(text.error()), "EOF while parsing a list at line 1 column 2");
  auto top = eg::read_json("[]", std::nullopt);
  EXPECT_EQ(message(top.error()), "top level is not a JSON object");
}

// The one-pass series road against the value tree over tricky documents and
// every byte of a series document dropped or doubled: the same failure, or
// the same labels, networks and per-point sharing of tables.
TEST(EgretTimeSeries, OnePassMatchesValueTree) {
  const std::string base = R"({"model_name": "m", "system": {"baseMVA": 100,
    "time_keys": ["a", "b", "c"]}, "elements": {
    "bus": {"1": {"matpower_bustype": "ref", "vm": {"data_type": "time_series",
      "values": [1.0, 1.01, -0.5]}}, "2": {"va": {"data_type": "time_series",
      "values": [0, 2e1, 18446744073709551615]}, "x": {"a": [1]}}},
    "load": {"l": {"bus": "2", "p_load": {"values": [1, 2.5, 3], "data_type": "time_series"},
      "in_service": {"data_type": "time_series", "values": [true, false, true]}}},
    "generator": {"g": {"bus": 1, "fuel": "gas", "pg": {"data_type": "time_series",
      "values": [10, -3, 0.1]}, "p_cost": {"cost_curve_type": "piecewise",
      "values": [[0, 0], [10, 100]]}}},
    "zone": {"z": {"x": {"data_type": "time_series", "values": [1]}}}}})";
  auto swap = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::vector<std::string> cases = {
      base,
      swap("[10, -3, 0.1]", "[10, null, 0.1]"),
      swap("[10, -3, 0.1]", "[10, true, 0.1]"),
      swap("[10, -3, 0.1]", "[10, -3]"),
      swap("[10, -3, 0.1]", "[[1], -3, 0.1]"),
      swap("[10, -3, 0.1]", "[10, 1e999, 0.1]"),
      swap("[10, -3, 0.1]", "[10, -0, 1.5e3, 0.30000000000000004, 12345678901234567890]"),
      swap("[10, -3, 0.1]", "[10, 00, 0.1]"),
      swap("[10, -3, 0.1]", "[10, -3, 0.1,]"),
      swap("[10, -3, 0.1]", "[10 , -3 ,\n 0.1 ]"),
      swap("[true, false, true]", "[true, 1, true]"),
      swap("[true, false, true]", "[true, fals, true]"),
      swap("\"fuel\": \"gas\"",
           "\"fuel\": {\"data_type\": \"time_series\", \"values\": [1, 2, 3]}"),
      swap("\"fuel\": \"gas\"", "\"fuel\": \"g\xff\""),
      swap("\"fuel\": \"gas\"", "\"fuel\": 1e999"),
      swap("\"fuel\": \"gas\"", "\"fuel\": " + std::string(124, '[') + std::string(124, ']')),
      swap("\"fuel\": \"gas\"", "\"fuel\": " + std::string(125, '[') + std::string(125, ']')),
      swap("\"fuel\": \"gas\"", "\"pg\": 5"),
      swap("\"fuel\": \"gas\"", "\"pg\": {\"data_type\": \"time_series\", \"values\": [7, 8, 9]}"),
      swap("\"data_type\": \"time_series\",\n      \"values\": [10",
           "\"data_type\": \"time_series\", \"data_type\": 1,\n      \"values\": [10"),
      swap("\"data_type\": \"time_series\",\n      \"values\": [10",
           "\"data_type\": \"time_\\u0073eries\",\n      \"values\": [10"),
      swap("\"data_type\": \"time_series\",\n      \"values\": [10",
           "\"data_type\": \"other\",\n      \"values\": [10"),
      swap("\"generator\": {\"g\"", "\"generator\": {\"h\": [1, 2], \"g\""),
      swap("\"generator\": {\"g\"", "\"generator\": {\"g\": {\"bus\": 1}, \"g\""),
      swap("\"load\": {\"l\"", "\"load\": {}, \"load\": {\"l\""),
      swap("\"elements\"", "\"system\": {\"baseMVA\": 1, \"time_keys\": [1]}, \"elements\""),
      swap("\"time_keys\": [\"a\", \"b\", \"c\"]", "\"time_keys\": [1, null, {}]"),
      swap("\"time_keys\": [\"a\", \"b\", \"c\"]", "\"time_keys\": [\"a\", \"\", \"c\"]"),
      swap("\"time_keys\": [\"a\", \"b\", \"c\"]", "\"time_keys\": [\"a\"]"),
      swap("\"x\": {\"a\": [1]}", "\"x\": {\"data_type\": \"time_series\", \"values\": [1, 2, 3]}"),
      swap("\"bus\": 1, \"fuel\"", "\"bus\": 1, \"fuel\": 1, \"fuel\""),
      swap("\"l\": {\"bus\": \"2\"", "\"l\": {\"bus\": \"9\""),
      "[" + base + "]",
      base + " x",
  };
  // The usual documents take the one pass (the document itself, a null
  // point, blanks around the numbers, an escaped data type, a generator as a
  // list, labels of other values); the others go to the tree.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool usual = i == 0 || i == 1 || i == 9 || i == 20 || i == 22 || i == 26;
    EXPECT_EQ(eg::series_in_one_pass(cases[i]), usual) << cases[i];
  }
  // Labels read straight from the list: escaped texts, nested values.
  cases.push_back(swap("\"time_keys\": [\"a\", \"b\", \"c\"]",
                       "\"time_keys\": [\"\\u0041\\n\", [1, {\"k\": [2.50]}], \"c\"]"));
  EXPECT_TRUE(eg::series_in_one_pass(cases.back())) << cases.back();
  // Later points of every number shape (the broken ones fail in the tree),
  // and more blanks behind the usual ", ".
  for (const std::string& number : kTrickyNumbers) {
    cases.push_back(swap("[10, -3, 0.1]", "[10, " + number + ", 0.1]"));
  }
  cases.push_back(swap("[10, -3, 0.1]", "[10,  -3, \t\n0.1]"));
  for (std::size_t i = 0; i < base.size(); ++i) {
    cases.push_back(base.substr(0, i) + base.substr(i + 1));
    cases.push_back(base.substr(0, i + 1) + base.substr(i));
  }
  for (const auto& text : cases) {
    auto fast = eg::read_json(text, "stem");
    auto tree = eg::read_json_by_tree(text, "stem");
    ASSERT_EQ(bool(fast), bool(tree)) << text;
    if (!fast) {
      EXPECT_EQ(fast.error().display(), tree.error().display()) << text;
      continue;
    }
    const auto& a = fast.value();
    const auto& b = tree.value();
    ASSERT_EQ(a.values->size(), b.values->size()) << text;
    for (std::size_t p = 0; p < a.values->size(); ++p) {
      EXPECT_EQ((*a.time_points)[p].label, (*b.time_points)[p].label) << text;
      const net::NetworkBody& x = (*a.values)[p].body();
      const net::NetworkBody& y = (*b.values)[p].body();
      EXPECT_EQ(x.name, y.name);
      EXPECT_EQ(x.base_mva, y.base_mva);
      EXPECT_TRUE(x.buses == y.buses && x.loads == y.loads && x.shunts == y.shunts &&
                  x.branches == y.branches && x.generators == y.generators && x.hvdc == y.hvdc)
          << text << " point " << p;
      const net::NetworkBody& x0 = (*a.values)[0].body();
      const net::NetworkBody& y0 = (*b.values)[0].body();
      EXPECT_EQ(x.loads.same_storage(x0.loads), y.loads.same_storage(y0.loads)) << text;
      EXPECT_EQ(x.buses.same_storage(x0.buses), y.buses.same_storage(y0.buses)) << text;
      EXPECT_EQ(x.generators.same_storage(x0.generators),
                y.generators.same_storage(y0.generators))
          << text;
      EXPECT_EQ(x.branches.same_storage(x0.branches), y.branches.same_storage(y0.branches));
    }
  }
}

TEST(EgretConversion, NamedBusesGetNumbersAfterNumericOnes) {
  // Free-text names are numbered in natural order after the largest numeric
  // id, and every reference resolves through the same names.
  const auto n = snapshot(R"({"system": {"baseMVA": 100}, "elements": {
      "bus": {"North2": {}, "7": {"matpower_bustype": "ref"}, "North10": {"name": "far"},
              "South": {}},
      "load": {"l": {"bus": "North10", "p_load": 5}},
      "shunt": {"s": {"bus": "South", "bs": 0.1}},
      "branch": {"b": {"from_bus": "North2", "to_bus": 7, "reactance": 0.1}},
      "generator": {"g": {"bus": "South", "startup_cost": [[1, 3], [2, 6.5]],
        "p_cost": {"cost_curve_type": "polynomial", "values": {"1": 2}}}},
      "dc_branch": {"d": {"from_bus": "North10", "to_bus": "7"}}}})");
  const auto& buses = *n->buses;
  ASSERT_EQ(buses.size(), 4u);
  struct Want {
    std::uint64_t id;
    std::optional<std::string> uid, name;
  };
  const Want want[] = {{8, "North2", "North2"},
                       {7, std::nullopt, std::nullopt},
                       {9, "North10", "far"},
                       {10, "South", "South"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(buses[i].id, want[i].id) << i;
    EXPECT_EQ(buses[i].uid, want[i].uid) << i;
    EXPECT_EQ(buses[i].name, want[i].name) << i;
  }
  EXPECT_EQ((*n->loads)[0].bus, 9u);
  EXPECT_EQ((*n->shunts)[0].bus, 10u);
  EXPECT_EQ((*n->branches)[0].from, 8u);
  EXPECT_EQ((*n->hvdc)[0].from, 9u);
  const auto& g = (*n->generators)[0];
  EXPECT_EQ(g.bus, 10u);
  ASSERT_TRUE(g.cost);
  EXPECT_EQ(g.cost->startup, 0.0);

  // With no numeric name the numbers start at 1; an unknown name still fails.
  const auto only =
      snapshot(R"({"system": {"baseMVA": 1}, "elements": {"bus": {"B": {}, "A": {}}}})");
  EXPECT_EQ((*only->buses)[0].id, 1u);
  EXPECT_EQ((*only->buses)[0].uid, "A");
  EXPECT_EQ((*only->buses)[1].id, 2u);
  EXPECT_EQ(snapshot_failure(R"({"system": {"baseMVA": 1}, "elements": {"bus": {"A": {}},
      "load": {"l": {"bus": "B"}}}})"),
            R"(`bus` is not a numeric bus id: "B")");
}

TEST(EgretPublicInstances, UnitCommitmentInstancesRead) {
  namespace fs = std::filesystem;
  const fs::path dir = kelvane::testing::testdata_dir() / "egret-json";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "public EGRET instances not present";
  struct Want {
    const char* file;
    std::size_t generators;
    double first_load, last_load;
  };
  const Want want[] = {{"test_case_2.json", 35, 9729.13, 10140.22},
                       {"tiny_uc_3.json", 3, 220.0, 220.0}};
  for (const auto& w : want) {
    const fs::path path = dir / w.file;
    if (!fs::exists(path)) continue;
    const std::string text = kelvane::testing::slurp(path);
    ASSERT_TRUE(eg::read_system(text)) << path;
    auto r = eg::read_json(text, std::nullopt);
    ASSERT_TRUE(r) << path << ": " << message(r.error());
    const auto& series = r.value();
    ASSERT_EQ(series.values->size(), 24u) << path;
    const auto& first = (*series.values)[0];
    const auto& last = (*series.values)[23];
    ASSERT_EQ(first->buses->size(), 1u);
    EXPECT_EQ((*first->buses)[0].id, 1u);
    EXPECT_EQ((*first->buses)[0].uid, "Bus1");
    EXPECT_EQ(first->generators->size(), w.generators) << path;
    EXPECT_EQ((*first->loads)[0].p, w.first_load) << path;
    EXPECT_EQ((*last->loads)[0].p, w.last_load) << path;
  }
}

namespace {

// The snapshot read straight from the text gives what the rows give: the
// same failure text, or the same network, with the component ids the filler
// gives the rows' (the direct road may give them itself).
void expect_direct_read_as_rows(const std::string& text) {
  auto direct = eg::read_snapshot(text, "stem");
  auto rows = eg::read_snapshot_by_rows(text, "stem");
  ASSERT_EQ(bool(direct), bool(rows)) << text;
  if (!direct) {
    EXPECT_EQ(direct.error().display(), rows.error().display()) << text;
    return;
  }
  net::fill_component_ids(direct.value());
  net::fill_component_ids(rows.value());
  const net::NetworkBody& x = direct.value().body();
  const net::NetworkBody& y = rows.value().body();
  EXPECT_EQ(x.name, y.name) << text;
  EXPECT_EQ(x.base_mva, y.base_mva);
  EXPECT_TRUE(x.buses == y.buses && x.loads == y.loads && x.shunts == y.shunts &&
              x.branches == y.branches && x.generators == y.generators && x.hvdc == y.hvdc)
      << text;
  EXPECT_EQ(std::vector<std::string>(x.generated_uids->begin(), x.generated_uids->end()),
            std::vector<std::string>(y.generated_uids->begin(), y.generated_uids->end()))
      << text;
}

// Each document read as the rows read it; how many of them the direct road
// read itself.
std::size_t count_read_as_rows(const std::vector<std::string>& cases) {
  std::size_t direct_reads = 0;
  for (const auto& text : cases) {
    direct_reads += eg::snapshot_read_directly(text);
    expect_direct_read_as_rows(text);
  }
  return direct_reads;
}

// The end of a document after its last table: at the end of the text, or
// with a padding table behind it (far from the end).
std::string document_end(bool at_end) {
  return at_end ? "}}" : ", \"zzz\": {\"padding\": \"" + std::string(48, '.') + "\"}}}";
}

}  // namespace

TEST(EgretConversion, DirectReadMatchesRows) {
  const std::string base = R"({"model_name": "m", "system": {"baseMVA": 100}, "elements": {
    "load": {"l2": {"bus": "b1", "p_load": 1.5, "q_load": -2, "in_service": false, "zone": "z"},
      "l10": {"bus": 2, "p_load": 0.30000000000000004, "x": [1, {"y": null}]},
      "l1": {"bus": "2", "p_load": 12345678901234567890}},
    "bus": {"b1": {"matpower_bustype": "ref", "vm": 1.02, "area": "3", "name": "one"},
      "2": {"matpower_bustype": "PV", "va": -0.5, "zone": 4.0, "owner": "o"},
      "x\u0041": {"vm": null, "name": 7}},
    "shunt": {"s": {"bus": 2, "gs": 1, "bs": 2, "shunt_type": "fixed", "in_service": false}},
    "branch": {"1": {"from_bus": "b1", "to_bus": 2, "resistance": 0.01, "reactance": 0.1,
      "transformer_tap_ratio": 0.95, "branch_type": "transformer", "angle_diff_min": -30},
      "2": {"from_bus": 2, "to_bus": "xA", "transformer_tap_ratio": 1.1, "branch_type": "line"},
      "3": {"branch_type": "transformer", "from_bus": 2, "to_bus": 2.0}},
    "generator": {"g": {"bus": "b1", "pg": 10, "mbase": null, "fuel": {"a": 1},
      "startup_cost": [[8, 450], [14, 900]], "shutdown_cost": 3,
      "p_cost": {"cost_curve_type": "polynomial", "values": {"0": 1, "+2": 3, "2": 4}}},
      "h": {"bus": 2, "startup_cost": 5, "p_cost": {"cost_curve_type": "piecewise",
      "values": [[0, 0], [10, 100]]}}},
    "dc_branch": {"d": {"from_bus": 2, "to_bus": "b1", "vf": 1.05, "loss_factor": 0.1}},
    "zone": {"z": {"x": 1}}}})";
  auto swap = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::vector<std::string> cases = {
      base,
      swap("\"in_service\": false, \"zone\"", "\"in_service\": 0, \"zone\""),
      swap("\"bus\": \"b1\", \"p_load\"", "\"p_load\""),
      swap("\"bus\": \"b1\", \"p_load\"", "\"bus\": \"nobus\", \"p_load\""),
      swap("\"bus\": \"b1\", \"p_load\"", "\"bus\": null, \"p_load\""),
      swap("\"bus\": \"b1\", \"p_load\"", "\"bus\": \"b1\", \"bus\": 2, \"p_load\""),
      swap("\"transformer_tap_ratio\": 1.1, \"branch_type\": \"line\"",
           "\"transformer_tap_ratio\": \"any\", \"branch_type\": \"transformer\""),
      swap("\"transformer_tap_ratio\": 1.1", "\"transformer_tap_ratio\": \"any\""),
      swap("\"startup_cost\": 5", "\"startup_cost\": [[5]]"),
      swap("\"shutdown_cost\": 3", "\"shutdown_cost\": \"3\""),
      swap("{\"0\": 1, \"+2\": 3, \"2\": 4}", "{\"x\": 1}"),
      swap("\"mbase\": null", "\"mbase\": 50"),
      swap("\"shunt_type\": \"fixed\"", "\"shunt_type\": 1, \"shunt_type\": 2"),
      swap("\"b1\": {\"matpower_bustype\"", "\"2\": {}, \"b1\": {\"matpower_bustype\""),
      swap("\"x\\u0041\": {", "\"b1\": {"),
      swap("\"x\\u0041\": {", "\"-1\": {"),
      swap("\"area\": \"3\"", "\"area\": -3"),
      swap("\"area\": \"3\"", "\"area\": [3]"),
      swap("\"owner\": \"o\"", "\"owner\": " + std::string(130, '[') + std::string(130, ']')),
      swap("\"fuel\": {\"a\": 1}", "\"fuel\": " + std::string(130, '[') + std::string(130, ']')),
      swap("\"load\": {\"l2\"", "\"load\": [], \"x\": {\"l2\""),
      swap("\"load\": {\"l2\"", "\"load\": {}, \"load\": {\"l2\""),
      swap("\"generator\": {\"g\"", "\"generator\": {\"k\": [1, 2], \"g\""),
      swap("\"system\": {\"baseMVA\": 100}", "\"system\": {\"baseMVA\": 100, \"time_keys\": [1]}"),
      swap("\"system\": {\"baseMVA\": 100}", "\"system\": {\"baseMVA\": \"100\"}"),
      swap("\"model_name\": \"m\"", "\"model_name\": 5"),
      "[" + base + "]",
      base + " x",
  };
  // The usual documents are read straight into the records (also one that
  // fails validation, and one skipping a deep value); the others (failures,
  // a text tap, a generator as a list, ...) by the rows.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const bool usual = i == 0 || i == 11 || i == 13 || i == 19 || i == 25;
    EXPECT_EQ(eg::snapshot_read_directly(cases[i]), usual) << i << ": " << cases[i];
  }
  for (const std::string& number : kTrickyNumbers) {
    cases.push_back(swap("\"vm\": 1.02", "\"vm\": " + number));
    cases.push_back(swap("\"bus\": 2, \"gs\"", "\"bus\": " + number + ", \"gs\""));
  }
  // Ids given as texts: the usual digits read straight from the bytes, and
  // every other text (too long, signed, blank, decimal, escaped) by its rule;
  // also near the end of the text.
  for (const std::string id :
       {"2", "02", "000000000000000002", "123456789012345678", "1234567890123456789",
        "12345678901234567890", "", " 2", "2 ", "+2", "2.0", "-2", "2a", "\\u0032", "b1"}) {
    cases.push_back(swap("\"bus\": 2, \"gs\"", "\"bus\": \"" + id + "\", \"gs\""));
    cases.push_back(swap("\"area\": \"3\"", "\"area\": \"" + id + "\""));
    cases.push_back(R"({"system": {"baseMVA": 1}, "elements": {"bus": {"2": {}, "b1": {}},
      "load": {"l": {"bus": ")" + id + "\"}}}}");
  }
  // Element names after the first: plain names either side of the 16 bytes
  // taken at once, and names with escapes, quotes, high or control bytes,
  // blanks or line breaks around them.
  for (const std::string name :
       {"l", "", "123456789012345", "1234567890123456", "l\\u0041", "l\\\"q", "\xc3\xa9",
        "l\x7f", " l", "l\\n", "l2"}) {
    cases.push_back(swap("\"l10\": {", "\"" + name + "\": {"));
    cases.push_back(swap("\"l10\": {", "\"" + name + "\" : {"));
    cases.push_back(swap(",\n      \"l10\": {", ",\n\t\"" + name + "\":{"));
  }
  // Costs: the usual shapes are read straight from the text, any other
  // through the value tree.
  const std::string_view piecewise =
      "{\"cost_curve_type\": \"piecewise\",\n      \"values\": [[0, 0], [10, 100]]}";
  for (const std::string cost : {
           R"({"data_type": "c", "cost_curve_type": "polynomial", "values": {"0": 100.0, "2": 0.01}})",
           R"({"values": {"2": 0.30000000000000004, "0": -1}, "cost_curve_type": "polynomial"})",
           R"({"cost_curve_type": "polynomial", "values": {"64": 1, "0": 2}})",
           R"({"cost_curve_type": "polynomial", "values": {"65": 1, "0": 2}})",
           R"({"cost_curve_type": "polynomial", "values": {"1": 1, "1": 2}})",
           R"({"cost_curve_type": "polynomial", "values": {"02": 1, "2": 2}})",
           R"({"cost_curve_type": "polynomial", "values": {"0": null, "1": 2}})",
           R"({"cost_curve_type": "polynomial", "values": {}})",
           R"({"cost_curve_type": "polynomial", "values": [[0, 1]]})",
           R"({"cost_curve_type": "polynomial", "cost_curve_type": "polynomial", "values": {"0": 1}})",
           R"({"data_type": 5, "cost_curve_type": "polynomial", "values": {"0": 1}})",
           R"({"cost_curve_type": "polynomial", "values": {"0": 1}, "other": 1})",
           R"({"cost_curve_type": "poly\u006eomial", "values": {"\u0030": 1e2, "1": -0}})",
           R"({"cost_curve_type": "linear", "values": {"0": 1}})",
           R"({"cost_curve_type": "polynomial"})",
           R"({"cost_curve_type": "piecewise", "values": []})",
           R"({"cost_curve_type": "piecewise", "values": [[1, 2], [3, 4.5]], "data_type": "x"})",
           R"({"cost_curve_type": "piecewise", "values": [[1, 2, 3]]})",
           R"({"cost_curve_type": "piecewise", "values": [[1]]})",
           R"({"cost_curve_type": "piecewise", "values": [[1, [2]]]})",
           R"({"cost_curve_type": "piecewise", "values": {"0": 1}})",
           R"({"cost_curve_type": "piecewise", "values": [[1, 2]], "values": [[3, 4]]})",
           R"({"cost_curve_type": "piecewise", "values": [[1, 2]])", "null", "5"})
    cases.push_back(swap(piecewise, cost));
  for (std::size_t i = 0; i < base.size(); ++i) {
    cases.push_back(base.substr(0, i) + base.substr(i + 1));
    cases.push_back(base.substr(0, i + 1) + base.substr(i));
  }
  for (const auto& text : cases) expect_direct_read_as_rows(text);
}

// The direct reading says the text is valid UTF-8 only when it is: its
// strings are decoded and checked, while skipped values (of the document, of
// `system` or `elements`, an unlisted generator member, a presence key) are
// checked on their own. A character of several bytes in any of them passes.
TEST(EgretConversion, DirectReadKnowsWhenTheTextIsUtf8) {
  const std::string base =
      R"({"model_name": "m", "system": {"baseMVA": 100, "x": "S"}, "x": "D", "elements": {)"
      R"("bus": {"1": {"matpower_bustype": "ref", "name": "N", "note": "K"}, "2": {}},)"
      R"( "area": {"a": "A"}, "shunt": {"1": {"bus": "1", "shunt_type": "P"}},)"
      R"( "generator": {"1": {"bus": "1", "fuel": "F", "p_cost": {"data_type": "C",)"
      R"( "cost_curve_type": "polynomial", "values": {"0": 1}}}},)"
      R"( "branch": {"b2": {"from_bus": "1", "to_bus": "2", "branch_type": "T"}}}})";
  // Each marker with a character of two bytes, a byte no UTF-8 text holds
  // and a character cut short (only the skipped places then read).
  for (const char* marker : {"\"m\"", "\"S\"", "\"D\"", "\"N\"", "\"K\"", "\"A\"",
                             "\"P\"", "\"F\"", "\"C\"", "\"T\"", "\"b2\""}) {
    for (const char* with : {"\xc3\xa9", "\xff", "\xe2\x82"}) {
      std::string text = base;
      const std::string m(marker);
      text.replace(text.find(m), m.size(), m.substr(0, m.size() - 1) + with + "\"");
      const bool valid = kelvane::core::text::is_valid_utf8(text);
      bool said = false;
      auto read = eg::read_snapshot_direct(text, std::nullopt, nullptr, &said);
      if (valid) {
        ASSERT_TRUE(read && read->ok()) << text;
      }
      if (read) {
        EXPECT_EQ(said, valid) << text;
      }
    }
  }
  bool said = false;
  ASSERT_TRUE(eg::read_snapshot_direct(base, std::nullopt, nullptr, &said));
  EXPECT_TRUE(said);
}

// The direct road gives the filler's ids itself when the loads and shunts
// follow their buses' order: loads, shunts and generators sharing a bus,
// parallel and reversed branches and links, bus numbers far apart, tables
// in any order and out of natural order (given as read when they allow it,
// else once in order). Other documents are left to the filler, failures
// fail as before.
TEST(EgretConversion, DirectReadGivesTheFillersIds) {
  const std::string loads = R"("load": {"l1": {"bus": "1", "p_load": 1}, "l2": {"bus": "1"},
      "l3": {"bus": "30"}})";
  const std::string shunts =
      R"("shunt": {"s1": {"bus": "1", "gs": 1}, "s2": {"bus": "30"}, "s3": {"bus": "30"}})";
  const std::string gens =
      R"("generator": {"g1": {"bus": "30"}, "g2": {"bus": "1"}, "g3": {"bus": "30"}})";
  const std::string branches =
      R"("branch": {"1": {"from_bus": "1", "to_bus": "2"}, "2": {"from_bus": "2", "to_bus": "1"},
      "3": {"from_bus": "1", "to_bus": "2"}, "4": {"from_bus": "2", "to_bus": "30"}})";
  const std::string links =
      R"("dc_branch": {"d1": {"from_bus": "30", "to_bus": "1"}, "d2": {"from_bus": "30", "to_bus": "1"}})";
  auto join = [](std::initializer_list<std::string> parts) {
    std::string t;
    for (const std::string& p : parts) t += (t.empty() ? "" : ",\n    ") + p;
    return t + "}";
  };
  const std::string tables = join({loads, shunts, gens, branches, links});
  auto doc = [&](std::string_view buses, std::string_view rest) {
    return R"({"system": {"baseMVA": 100}, "elements": {"bus": {)" + std::string(buses) +
           "}, " + std::string(rest) + "}";
  };
  auto swap = [](std::string t, std::string_view from, std::string_view to) {
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const std::string buses = R"("1": {}, "2": {}, "30": {})";
  std::string far = doc(buses, tables);
  for (auto at = far.find("\"30\""); at != std::string::npos; at = far.find("\"30\"", at))
    far.replace(at, 4, "\"9000000\"");
  struct Case {
    std::string text;
    bool given;
  };
  const std::vector<Case> cases = {
      {doc(buses, tables), true},
      {doc(R"("1": {}, "2": {}, "30": {}, "40": {})", tables), true},
      {doc(buses, swap(tables, R"("l1": {"bus": "1")", R"("l1": {"bus": "30")")), false},
      {doc(buses, swap(tables, R"("s3": {"bus": "30"})", R"("s3": {"bus": "2"})")), false},
      {doc(buses, swap(tables, R"("l3": {"bus": "30"})", R"("l3": {"bus": "2"})")), true},
      {doc(R"("1": {}, "2": {}, "30": {}, "x": {})", tables), false},
      {far, true},
      {doc(buses, swap(tables, R"("g2": {"bus": "1"})", R"("g2": {"bus": "7"})")), false},
      {doc(buses, swap(tables, R"("to_bus": "30"})", R"("to_bus": "7"})")), false},
      {doc(R"("1": {}, "2": {}, "30": {}, "01": {})", tables), false},
      {doc(buses, R"("load": {"l": {"bus": "2"}}})"), true},
      // What the network check refuses, found by the numbering or by the
      // check itself: a link to no bus, a number repeated among numbers far
      // apart, a number above 2^63-1.
      {doc(buses, swap(tables, R"("d2": {"from_bus": "30", "to_bus": "1"})",
                       R"("d2": {"from_bus": "30", "to_bus": "8"})")),
       false},
      {doc(R"("1": {}, "2": {}, "9000000": {}, "09000000": {})", tables), false},
      {doc(R"("1": {}, "2": {}, "30": {}, "9223372036854775808": {})", tables), false},
      // Tables in other orders, and buses and loads out of natural order
      // (one read after the other tables were given their ids).
      {doc(buses, join({shunts, loads, gens, branches, links})), true},
      {doc(buses, join({branches, gens, links, shunts, loads})), true},
      {R"({"system": {"baseMVA": 100}, "elements": {)" +
           join({loads, shunts, gens, branches, links, "\"bus\": {" + buses + "}"}) + "}",
       true},
      {doc(R"("30": {}, "1": {}, "2": {})", tables), true},
      {doc(buses, join({shunts, gens, branches, links,
                        swap(loads, R"("l1": {"bus": "1", "p_load": 1}, "l2")",
                             R"("l2": {"bus": "1", "p_load": 1}, "l1")")})),
       true},
  };
  for (const Case& c : cases) {
    auto direct = eg::read_snapshot(c.text, "stem");
    EXPECT_EQ(direct && direct.value().ids_given(), c.given) << c.text;
    expect_direct_read_as_rows(c.text);
  }
}

// The one-pass road puts its records in the same order, the buses' free-text
// names numbered in it: tables read out of order, large enough to be
// counted rather than compared.
TEST(EgretNaturalOrder, DirectReadPutsTablesInOrder) {
  std::string buses, loads, branches;
  constexpr int kBuses = 150;
  for (int k = 0; k < kBuses; ++k) {
    const int i = (k * 37) % kBuses + 1;  // every bus once, out of order
    const std::string bus = i % 10 == 3 ? "b" + std::to_string(i) : std::to_string(i);
    const std::string sep = k ? ", " : "";
    buses += sep + "\"" + bus + "\": {\"vm\": " + std::to_string(1 + i * 0.001) + "}";
    loads += sep + "\"load_" + std::to_string(i) + "\": {\"bus\": \"" + bus + "\", \"p_load\": " +
             std::to_string(i) + "}";
    const std::string next = (i % kBuses + 1) % 10 == 3 ? "b" + std::to_string(i % kBuses + 1)
                                                          : std::to_string(i % kBuses + 1);
    branches += sep + "\"" + std::to_string(i * 1000) + "\": {\"from_bus\": \"" + bus +
                "\", \"to_bus\": \"" + next + "\"}";
  }
  const std::string text = R"({"system": {"baseMVA": 100}, "elements": {"bus": {)" + buses +
                           R"(}, "load": {)" + loads + R"(}, "branch": {)" + branches + "}}}";
  ASSERT_TRUE(eg::snapshot_read_directly(text));
  auto read = eg::read_snapshot(text, "stem");
  ASSERT_TRUE(read) << read.error().display();
  const net::NetworkBody& b = read.value().body();
  ASSERT_EQ(b.buses->size(), std::size_t{kBuses});
  ASSERT_EQ(b.loads->size(), std::size_t{kBuses});
  // Bus i at place i - 1, "b3", "b13", ... numbered from 151 up.
  std::uint64_t named = kBuses;
  for (std::size_t k = 0; k < b.buses->size(); ++k) {
    const net::Bus& bus = (*b.buses)[k];
    const bool free_text = (k + 1) % 10 == 3;
    EXPECT_EQ(bus.id, free_text ? ++named : k + 1) << k;
    EXPECT_DOUBLE_EQ(bus.vm, 1 + (k + 1) * 0.001) << k;
    if (free_text) { EXPECT_EQ(bus.name, "b" + std::to_string(k + 1)); }
  }
  for (std::size_t k = 1; k < b.loads->size(); ++k) EXPECT_LT((*b.loads)[k - 1].p, (*b.loads)[k].p);
  for (std::size_t k = 0; k < b.branches->size(); ++k)
    EXPECT_EQ((*b.branches)[k].from, (*b.buses)[k].id) << k;
  expect_direct_read_as_rows(text);
}

// A read's tables whose records hold no memory of their own are freed
// without a pass over them: not a table with an unlisted member kept, nor
// the buses when one has a name or is named by free text, nor any table
// when an id outgrows a string's own room. The generators' cost lists are
// freed with their storage; a changed copy, or a change in place, frees
// them by the records (the sanitizers see a list freed twice or not at all).
TEST(EgretConversion, DirectReadTablesFreedWithoutAPassOnlyWhenTheirRecordsHoldNothing) {
  const std::string base = R"({"system": {"baseMVA": 100}, "elements": {
    "bus": {"1": {"matpower_bustype": "ref"}, "2": {}},
    "load": {"1": {"bus": "1", "p_load": 1}},
    "shunt": {"1": {"bus": "2", "bs": 1}},
    "branch": {"1": {"from_bus": "1", "to_bus": "2"}},
    "generator": {"1": {"bus": "1", "p_cost": {"cost_curve_type": "polynomial",
        "values": {"0": 1, "2": 3}}},
      "2": {"bus": "1", "p_cost": {"cost_curve_type": "polynomial", "values": {"0": 2, "2": 4}}},
      "3": {"bus": "2"},
      "4": {"bus": "2", "p_cost": {"values": [[0, 0], [10, 100]], "cost_curve_type": "piecewise"}}},
    "dc_branch": {"1": {"from_bus": "1", "to_bus": "2"}}}})";
  auto swap = [&](std::string_view from, std::string_view to) {
    std::string t = base;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // A bus number of 16 digits gives ids longer than a string's own room.
  std::string long_number = base;
  for (const auto& [from, to] : {std::pair{"\"2\": {}", "\"1234567890123456\": {}"},
                                 std::pair{"\"bus\": \"2\"", "\"bus\": \"1234567890123456\""},
                                 std::pair{"\"to_bus\": \"2\"", "\"to_bus\": \"1234567890123456\""}}) {
    const std::string_view f(from);
    for (auto at = long_number.find(f); at != std::string::npos; at = long_number.find(f, at))
      long_number.replace(at, f.size(), to);
  }
  struct Case {
    const char* what;
    std::string text;
    // Freed without a pass: buses, loads, shunts, branches, generators, links.
    std::array<bool, 6> unwalked;
  };
  const Case cases[] = {
      {"plain", base, {true, true, true, true, true, true}},
      {"bus name", swap("\"2\": {}", "\"2\": {\"name\": \"n\"}"),
       {false, true, true, true, true, true}},
      {"named bus", swap("\"2\": {}", "\"2\": {}, \"a\": {}"),
       {false, true, true, true, true, true}},
      {"kept members", swap("\"p_load\": 1", "\"p_load\": 1, \"x\": [1]"),
       {true, false, true, true, true, true}},
      {"kept members", swap("\"bs\": 1", "\"bs\": 1, \"x\": \"y\""),
       {true, true, false, true, true, true}},
      {"kept members", swap("\"to_bus\": \"2\"}},", "\"to_bus\": \"2\", \"x\": {}}},"),
       {true, true, true, false, true, true}},
      {"long ids", long_number, {false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(eg::snapshot_read_directly(c.text)) << c.what;
    auto r = eg::read_snapshot(c.text, "stem");
    ASSERT_TRUE(r.ok()) << c.what;
    const net::NetworkBody& b = r.value().body();
    EXPECT_TRUE(r.value().validated()) << c.what;
    EXPECT_EQ(r.value().ids_given(), std::string_view(c.what) != "named bus") << c.what;
    const std::array<bool, 6> unwalked = {
        b.buses.unwalked_release(),    b.loads.unwalked_release(),
        b.shunts.unwalked_release(),   b.branches.unwalked_release(),
        b.generators.unwalked_release(), b.hvdc.unwalked_release()};
    EXPECT_EQ(unwalked, c.unwalked) << c.what;
    expect_direct_read_as_rows(c.text);
  }
  for (bool in_place : {false, true}) {
    auto r = eg::read_snapshot(base, "stem");
    ASSERT_TRUE(r.ok());
    net::BalancedNetwork n = std::move(r).value();
    ASSERT_EQ(n->generators->size(), 4u);
    EXPECT_EQ((*n->generators)[0].cost->coeffs, (std::vector<double>{3, 0, 1}));
    EXPECT_EQ((*n->generators)[1].cost->coeffs, (std::vector<double>{4, 0, 2}));
    EXPECT_FALSE((*n->generators)[2].cost);
    EXPECT_EQ((*n->generators)[3].cost->coeffs, (std::vector<double>{0, 0, 10, 100}));
    net::BalancedNetwork copy = n;
    net::BalancedNetwork& changed = in_place ? n : copy;
    changed.make_mut().generators.mut()[0].cost->coeffs.push_back(5);
    EXPECT_FALSE(changed->generators.unwalked_release());
    EXPECT_EQ(n->generators.unwalked_release(), !in_place);
    EXPECT_EQ((*changed->generators)[0].cost->coeffs.size(), 4u);
    EXPECT_EQ((*changed->generators)[3].cost->coeffs, (std::vector<double>{0, 0, 10, 100}));
  }
}

// Records after the first that repeat its member starts have their usual
// values taken straight from the bytes, and a number repeating the one
// before it (with the byte behind it) is not read again: the same records
// as the rows whatever stands there instead, far from the end of the text
// and close to it.
TEST(EgretConversion, DirectReadOfRepeatedStartsMatchesRows) {
  struct Table {
    std::string name;
    std::string record;  // "@" marks the value that changes
  };
  const std::vector<Table> tables = {
      {"bus", R"({"matpower_bustype": "PQ", "vm": 1.5, "base_kv": @, "area": "1", "zone": "2"})"},
      {"bus", R"({"matpower_bustype": @, "vm": 1.5, "area": "1"})"},
      {"bus", R"({"vm": 1.5, "area": @, "zone": "2"})"},
      {"load", R"({"bus": "1", "p_load": @, "q_load": 0.5, "in_service": true})"},
      {"load", R"({"bus": @, "p_load": 1, "in_service": true})"},
      {"load", R"({"bus": "1", "p_load": 1, "in_service": @})"},
      {"shunt", R"({"bus": "1", "gs": @, "bs": 2, "in_service": false})"},
      {"branch", R"({"from_bus": "1", "to_bus": @, "reactance": 0.1, "branch_type": "line"})"},
      {"branch", R"({"from_bus": "1", "to_bus": "1", "rating_long_term": @, "in_service": true})"},
      {"branch",
       R"({"from_bus": "1", "to_bus": "1", "transformer_tap_ratio": 0.9, "branch_type": @})"},
      {"generator", R"({"bus": "1", "pg": @, "in_service": true, "mbase": 100.0})"},
      {"generator", R"({"bus": @, "pg": 1.5, "in_service": @})"},
      {"dc_branch", R"({"from_bus": "1", "to_bus": @, "pf": 1.5, "in_service": true})"},
      // Costs written alike but for their numbers are read as the first.
      {"generator", R"({"bus": "1", "p_cost": {"data_type": "cost_curve", )"
                    R"("cost_curve_type": "polynomial", "values": {"0": 1.5, "1": @, "2": 0.01}}})"},
      {"generator", R"({"bus": "1", "p_cost": {"cost_curve_type": "piecewise", )"
                    R"("values": [[0, @], [@, 2.5]]}, "pg": 1})"},
      {"generator", R"({"bus": "1", "p_cost": {"values": {"2": @, "0": 7}, )"
                    R"("cost_curve_type": "polynomial"}, "startup_cost": @})"},
      // A cost in any value, or with another count of points, in the middle
      // of a record beside a skipped member.
      {"generator", R"({"bus": "1", "generator_type": "thermal", "p_cost": @, "pg": 1.5})"},
      {"generator", R"({"bus": "1", "p_cost": {"cost_curve_type": "piecewise", )"
                    R"("values": [[0, 1], [@]]}, "generator_type": "thermal", "pg": 1.5})"},
      // The tap ratio of a transformer in any value, before and behind the
      // type that makes it count.
      {"branch", R"({"from_bus": "1", "to_bus": "1", "branch_type": "transformer", )"
                 R"("transformer_tap_ratio": @, "reactance": 0.1})"},
      {"branch", R"({"transformer_tap_ratio": @, "from_bus": "1", "to_bus": "1", )"
                 R"("branch_type": "transformer"})"},
  };
  // The first value stands in the first two records; the others replace it
  // in the third or the fourth (the last).
  const std::vector<std::string> values = {
      "1.5",  "1.5e3", "1.55", "1.5.5", "1.5 ", "-1.5", "15",    "1.50",  "1",     "1.",
      "-0",   "-0.0",  "0.0",  "null",  "true", "false", "truex", "\"1\"", "\"12\"", "\"1 \"",
      "\"ref\"", "\"PV\"", "\"transformer\"", "\"line\"", "\"PQ\\u0041\"", "\"0123456789abcdef\"",
      "[1.5]", "{\"a\": 1}", "\"b1\"", "1.0130000000000001", "12345678901234567890", "",
      "\"1\" ", "1.5,"};
  std::vector<std::string> cases;
  for (const Table& t : tables) {
    auto record = [&](std::string_view v) {
      std::string r = t.record;
      for (auto at = r.find('@'); at != std::string::npos; at = r.find('@', at + v.size()))
        r.replace(at, 1, v);
      return r;
    };
    for (const std::string& v : values) {
      for (int last = 0; last < 2; ++last) {
        std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {})";
        if (t.name == "bus") doc += ", \"2\": " + record(values[0]);
        else doc += "}, \"" + t.name + "\": {\"a\": " + record(values[0]);
        doc += ", \"b\": " + record(values[0]);
        doc += ", \"c\": " + record(last ? values[0] : v);
        doc += ", \"d\": " + record(last ? v : values[0]) + "}";
        cases.push_back(doc + document_end(last));
      }
    }
  }
  // Many of them are usual documents, which the direct road reads.
  EXPECT_GT(count_read_as_rows(cases), cases.size() / 4);
}

// A number whose member start and text (with the byte behind it) both
// repeat over records, then change in one byte, by a byte more or fewer, or
// to null: the start and value on either side of 16 and 32 bytes in all
// read as the rows read them, and so do the records after the change.
TEST(EgretConversion, DirectReadOfRepeatedNumbersWithTheirStartsMatchesRows) {
  // The member starts are 12 (q_load) and 26 (charging_susceptance) bytes.
  const std::vector<std::string> records = {
      R"({"bus": "1", "p_load": 2, "q_load": @, "in_service": true})",
      R"({"from_bus": "1", "to_bus": "1", "charging_susceptance": @, "in_service": true})",
      R"({"from_bus": "1", "to_bus": "1", "charging_susceptance": @})"};
  const std::vector<std::string> values = {"1",     "0.1",     "0.17",     "0.176",
                                           "0.1765", "0.17655", "-0.176543", "1.0490000000000002"};
  // Changes of a value: its last byte, a byte more or fewer, a blank behind.
  const auto changes = [](const std::string& v) {
    std::string last = v;
    last.back() = last.back() == '9' ? '0' : static_cast<char>(last.back() + 1);
    return std::vector<std::string>{last, v + "1", v.substr(0, v.size() - 1), v + " ", "null"};
  };
  // Where the changed value stands among five records.
  const std::vector<std::vector<int>> orders = {{0, 0, 0, 1, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 0, 1}};
  std::vector<std::string> cases;
  for (const std::string& record : records) {
    const std::string table = record.find("q_load") != std::string::npos ? "load" : "branch";
    for (const std::string& v : values) {
      for (const std::string& w : changes(v)) {
        for (const auto& order : orders) {
          for (int last = 0; last < 2; ++last) {
            std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {}}, ")" +
                              table + "\": {";
            for (std::size_t k = 0; k < order.size(); ++k) {
              std::string r = record;
              r.replace(r.find('@'), 1, order[k] ? w : v);
              doc += (k ? ", \"" : "\"") + std::to_string(k) + "\": " + r;
            }
            cases.push_back(doc + "}" + document_end(last));
          }
        }
      }
    }
  }
  EXPECT_GT(count_read_as_rows(cases), cases.size() / 2);
}

// Element names in any order, whose natural keys are dense or not: records
// of distinct keys from 1 or 0 up are read into their places, and a key
// repeated, below the first's base, far beyond the records read or without
// digits puts the records read so far back in document order. Every table
// comes out as the rows give it, buses named by free text numbered alike.
TEST(EgretConversion, DirectReadOfNamesInAnyOrderMatchesRows) {
  std::vector<std::vector<std::string>> orders = {
      {"1", "2", "3", "4", "5"},
      {"1", "10", "11", "12", "2", "3", "4", "5", "6", "7", "8", "9"},
      {"5", "4", "3", "2", "1"},
      {"0", "2", "1", "4", "3"},
      {"2", "1", "0", "3"},
      {"3", "2", "01", "1", "4"},
      {"1", "3", "7", "9", "12"},
      {"2", "1", "900", "3", "4"},
      {"2", "1", "a", "3"},
      {"x2", "x1", "y3", "x4"},
      {"b1", "2", "c10", "3", "b4"}};
  // Many records (past the room the first table takes), bytewise and
  // shuffled, some left out.
  std::vector<std::string> many;
  for (int i = 1; i <= 300; ++i) many.push_back(std::to_string(i));
  std::sort(many.begin(), many.end());
  orders.push_back(many);
  std::vector<std::string> shuffled = many;
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  shuffled.erase(shuffled.begin() + 100, shuffled.begin() + 130);
  orders.push_back(shuffled);
  shuffled.insert(shuffled.begin() + 200, "7");
  orders.push_back(shuffled);
  std::vector<std::string> cases;
  for (const auto& names : orders) {
    const auto q = [](const std::string& s) { return "\"" + s + "\""; };
    std::string bus, load, branch, gen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string sep = i ? ", " : "";
      const std::string& n = names[i];
      const std::string p = std::to_string(i % 7 * 0.5 + 1);
      bus += sep + q(n) + ": {\"matpower_bustype\": \"PQ\", \"vm\": " + p + "}";
      load += sep + q("load_" + n) + ": {\"bus\": " + q(n) + ", \"p_load\": " + p + "}";
      branch += sep + q(n) + ": {\"from_bus\": " + q(n) + ", \"to_bus\": " +
                q(names[(i + 1) % names.size()]) + ", \"reactance\": " + p + "}";
      gen += sep + q(n) + ": {\"bus\": " + q(n) + ", \"pg\": " + p + "}";
    }
    // Buses first, as a writer sorting the tables would not put them.
    cases.push_back(R"({"system": {"baseMVA": 100}, "elements": {"bus": {)" + bus +
                    "}, \"load\": {" + load + "}, \"branch\": {" + branch +
                    "}, \"generator\": {" + gen + "}}}");
    cases.push_back(R"({"system": {"baseMVA": 100}, "elements": {"branch": {)" + branch +
                    "}, \"bus\": {" + bus + "}, \"generator\": {" + gen + "}, \"load\": {" +
                    load + "}}}");
  }
  EXPECT_GT(count_read_as_rows(cases), cases.size() / 2);
}

// A bus's area or zone whose text, quotes and all, repeats the previous
// record's is that record's id again; any other text stands on its own:
// the same buses as the rows, far from the end of the text and close to it.
TEST(EgretConversion, DirectReadOfRepeatedAreasMatchesRows) {
  const std::vector<std::string> ids = {R"("1")",   R"("12")",      R"("1 ")",       "1",
                                        R"("10")",  R"("1\u0030")", R"("1234567")",
                                        R"("12345678")", "null",    R"("01")",       R"("")"};
  std::vector<std::string> cases;
  for (const std::string& x : ids) {
    for (const std::string& y : ids) {
      for (int last = 0; last < 2; ++last) {
        std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {)";
        const std::string areas[] = {x, x, y, x};
        const std::string zones[] = {x, y, y, x};
        for (int k = 0; k < 4; ++k) {
          if (k != 0) doc += ", ";
          doc += "\"" + std::to_string(k + 1) + "\": {\"vm\": 1.5, \"area\": " + areas[k] +
                 ", \"zone\": " + zones[k] + "}";
        }
        cases.push_back(doc + "}" + document_end(last));
      }
    }
  }
  EXPECT_GT(count_read_as_rows(cases), cases.size() / 4);
}

// Records read on the layout learned from the one before them: a record
// that leaves it anywhere (another key or order, a member more or fewer, a
// repeated or unlisted key, a value not taken from the bytes, blanks before
// its brace, a value nested to the limit) reads on from there as the rows
// read it, repeats still fail, and the record after it is read on its own
// layout again.
TEST(EgretConversion, DirectReadOnALearnedLayoutMatchesRows) {
  struct Table {
    std::string name;
    std::string record;
  };
  const std::vector<Table> tables = {
      {"load", R"({"bus": "1", "p_load": 1.5, "q_load": 0.5, "in_service": true})"},
      {"bus", R"({"matpower_bustype": "PQ", "vm": 1.5, "area": "1", "zone": "2"})"},
      {"shunt", R"({"bus": "1", "gs": 1, "bs": 2})"},
      {"branch", R"({"from_bus": "1", "to_bus": "1", "reactance": 0.1, "branch_type": "line"})"},
      // An unlisted member the generators skip, passed over on the layout.
      {"generator", R"({"bus": "1", "generator_type": "thermal", "in_service": true, "pg": 1.5})"},
  };
  // Each changes the record's text from the first key on, or its end.
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"}", "}"},
      {"}", ", \"in_service\": false}"},
      {"}", ", \"owner\": \"o\"}"},
      {"}", ", \"shunt_type\": 1}"},
      {"}", ", \"bus\": \"1\"}"},
      {"}", ", \"from_bus\": \"1\"}"},
      {"}", ", \"matpower_bustype\": \"PV\"}"},
      {"}", " }"},
      {"}", "\n      }"},
      {"}", "} "},
      {"{\"", "{ \""},
      {"{\"", "{\"owner\": 1, \""},
      {"{\"", "{\"zone\": \"3\", \""},
      {"\"1\"", "null"},
      {"\"1\"", "\"\\u0031\""},
      {"\"1\"", "\"b\""},
      {", \"", ",\""},
      {", \"", ", \"bus\": \"1\", \""},
      // A value kept whole that leaves the layout nested to one level under
      // the nesting limit, and to the limit: the record's brace counts.
      {"}", ", \"owner\": " + std::string(123, '[') + std::string(123, ']') + "}"},
      {"}", ", \"owner\": " + std::string(124, '[') + std::string(124, ']') + "}"},
      // The skipped value in other shapes, broken ones included.
      {"\"thermal\"", "\"th\\u0065rmal\""},
      {"\"thermal\"", "\"a thermal unit of 1970\""},
      {"\"thermal\"", "-12.5"},
      {"\"thermal\"", "false"},
      {"\"thermal\"", "null"},
      {"\"thermal\"", "{\"a\": [1]}"},
      {"\"thermal\"", "tru"},
      {"\"thermal\"", "12.5.1"},
      {"\"thermal\"", "\"\xff\""},
      {"\"generator_type\"", "\"pg\""},
  };
  std::vector<std::string> cases;
  for (const Table& t : tables) {
    for (const auto& [from, to] : changes) {
      std::string changed = t.record;
      const auto at = from == "}" ? changed.rfind(from) : changed.find(from);
      if (at == std::string::npos) continue;
      changed.replace(at, from.size(), to);
      for (const std::string& third : {changed, std::string("{}")}) {
        for (int last = 0; last < 2; ++last) {
          std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {})";
          const std::string sep = t.name == "bus" ? ", " : "}, \"" + t.name + "\": {";
          doc += sep + "\"a\": " + t.record + ", \"b\": " + t.record + ", \"c\": " + third;
          if (!last) doc += ", \"d\": " + t.record + ", \"e\": " + t.record;
          cases.push_back(doc + "}" + document_end(last));
        }
      }
    }
  }
  // (The changes of the skipped value apply to the generators only, and
  // some of them are broken: fewer than half of all read directly.)
  EXPECT_GT(count_read_as_rows(cases), cases.size() * 2 / 5);
}

// Records whose last members repeat the record before them byte for byte
// (their numbers then copied from it) over long runs: a run broken at one
// record or from it on, by a byte of a value, a value of another kind or
// null, a member more or fewer, blanks before the brace, a transformer
// turned into a line, in compact and indented text, far from the end of the
// text and close to it, reads as the rows read it, and so do the records
// after the break.
TEST(EgretConversion, DirectReadOfRepeatedRecordEndsMatchesRows) {
  struct Table {
    std::string name;
    std::string record;  // "@" marks a value that changes from record to record
  };
  const std::vector<Table> tables = {
      {"bus", R"({"matpower_bustype": "PQ", "vm": @, "base_kv": 345.0, "v_min": 0.9, )"
              R"("v_max": 1.1, "area": "1", "zone": "1"})"},
      {"load", R"({"bus": "1", "p_load": @, "q_load": 0.0, "in_service": true})"},
      {"branch", R"({"from_bus": "1", "to_bus": "1", "resistance": @, )"
                 R"("branch_type": "transformer", "transformer_tap_ratio": 0.95, )"
                 R"("in_service": true})"},
      {"branch", R"({"from_bus": "1", "to_bus": "1", "reactance": @, )"
                 R"("transformer_tap_ratio": 1.05, "branch_type": "line", )"
                 R"("rating_long_term": 250.0})"},
      {"dc_branch", R"({"from_bus": "1", "to_bus": "1", "pf": @, "pmin": 0.0, "pmax": 100.0, )"
                    R"("in_service": true})"},
  };
  // Each replaces the last of its first text in a record (blanks and
  // braces included).
  const std::vector<std::pair<std::string, std::string>> changes = {
      {"0.9", "0.8"},         {"345.0", "345.00"},  {"1.1", "null"},
      {"0.0", "-0.0"},        {"0.0", "1e2"},       {"\"1\"}", "\"2\"}"},
      {"\"1\"}", "1}"},       {"true}", "false}"},  {"true}", "true, \"owner\": 1}"},
      {"}", " }"},            {"}", ", \"in_service\": true}"},
      {"\"transformer\"", "\"line\""},              {"0.95", "0.95 "},
      {"250.0}", "250.0, \"rating_short_term\": 250.0}"},
      {", \"in_service\": true", ""},               {"100.0", "\"100\""}};
  const auto replaced = [](std::string r, const std::string& from, const std::string& to) {
    const auto at = r.rfind(from);
    if (at != std::string::npos) r.replace(at, from.size(), to);
    return r;
  };
  const auto indented = [](std::string r) {
    for (auto at = r.find(", \""); at != std::string::npos; at = r.find(", \"", at + 8))
      r.replace(at, 2, ",\n        ");
    return r;
  };
  constexpr int kRecords = 10;
  std::vector<std::string> cases;
  for (const Table& t : tables) {
    for (const auto& [from, to] : changes) {
      if (t.record.rfind(from) == std::string::npos) continue;
      for (const int at : {3, 4, 7}) {
        for (int kept = 0; kept < 2; ++kept) {
          for (int pretty = 0; pretty < 2; ++pretty) {
            for (int last = 0; last < 2; ++last) {
              std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {})";
              doc += t.name == "bus" ? ", " : "}, \"" + t.name + "\": {";
              for (int k = 0; k < kRecords; ++k) {
                std::string r = t.record;
                r.replace(r.find('@'), 1, std::to_string(k % 3 + 1) + ".5");
                if (k == at || (kept && k > at)) r = replaced(r, from, to);
                if (pretty) r = indented(r);
                doc += (k ? ", \"" : "\"") + std::to_string(k + 2) + "\": " + r;
              }
              cases.push_back(doc + "}" + document_end(last));
            }
          }
        }
      }
    }
  }
  // A record on another layout drops the tail learned before it: a record
  // behind it that ends as the tail did repeats a key (or leaves one out).
  for (const char* after :
       {R"({"bus": "1", "q_load": 0.0, "q_load": 0.0, "in_service": true})",
        R"({"bus": "1", "q_load": 0.0, "bus": "1", "in_service": true})",
        R"({"p_load": 1.5, "q_load": 0.0, "in_service": true})"}) {
    std::string doc = R"({"system": {"baseMVA": 100}, "elements": {"bus": {"1": {}}, "load": {)";
    for (int k = 0; k < 6; ++k)
      doc += "\"" + std::to_string(k) + "\": {\"bus\": \"1\", \"p_load\": " + std::to_string(k) +
             ".5, \"q_load\": 0.0, \"in_service\": true}, ";
    doc += R"("6": {"bus": "1", "q_load": 0.0, "p_load": 2.5, "in_service": true}, "7": )";
    cases.push_back(doc + after + "}" + document_end(false));
  }
  EXPECT_GT(count_read_as_rows(cases), cases.size() / 2);
}

// A learned member start is found again exactly where its bytes stand: a
// change in any of them refuses it, bytes behind it do not count, and so
// on either side of the 16 and 32 bytes compared at once, learned or met
// close to the end of the text.
TEST(EgretRows, MemberStartsRepeatTheirBytesOnly) {
  std::string learned_from(80, ' ');
  for (std::size_t i = 0; i < learned_from.size(); ++i)
    learned_from[i] = static_cast<char>('!' + (i * 7) % 90);
  for (const std::size_t size : {1, 2, 7, 8, 15, 16, 17, 31, 32, 33, 40}) {
    for (const std::size_t left : {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{40}}) {
      // The start learned with `left` bytes of the text behind it.
      const std::string_view text(learned_from.data(), 10 + size + left);
      eg::RowShape shape;
      shape.learn(3, text.substr(10, size), text.data() + text.size());
      const std::string start(text.substr(10, size));
      for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{40}}) {
        for (std::size_t changed = 0; changed <= size + 1; ++changed) {
          std::string other = "xy" + start + std::string(after, '~');
          if (changed < other.size() - 2) other[2 + changed] ^= 0x20;
          const char* const p = other.data() + 2;
          const char* const stop = other.data() + other.size();
          EXPECT_EQ(shape.repeats(3, p, stop), changed >= size)
              << size << " " << left << " " << after << " " << changed;
        }
        // Cut short: fewer bytes than the start.
        const std::string cut = start.substr(0, size - 1);
        EXPECT_FALSE(shape.repeats(3, cut.data(), cut.data() + cut.size()));
      }
    }
  }
}

// The word road of short_number() against the digit loop it stands in for:
// numbers of every length either side of the eight-byte word (whole parts
// of 0 to 9 digits, fractions of 0 to 9), signed, with leading zeros, and
// followed by every kind of byte that may end one or break it.
//
// Each shape learned from a number read in one word is then tried on every
// text: short_number_shaped() either refuses it or reads what short_number()
// reads.
TEST(EgretRows, ShortNumberWordsMatchDigits) {
  const std::string padding(48, ' ');
  std::size_t taken = 0;
  std::vector<std::string> texts;
  std::vector<eg::NumberShape> shapes;
  for (int whole = 0; whole <= 9; ++whole) {
    for (int frac = -1; frac <= 9; ++frac) {  // -1: no point
      for (const char* lead : {"", "-", "0", "-0"}) {
        for (const char* after : {",", "]", " ", "e5", "E", ".", "x", "\"", "-", "}", "\n"}) {
          for (int variant = 0; variant < 3; ++variant) {
            std::string t = lead;
            for (int k = 0; k < whole; ++k)
              t += static_cast<char>('0' + (variant == 0 ? 9 : (k * 7 + variant) % 10));
            if (frac >= 0) {
              t += '.';
              for (int k = 0; k < frac; ++k)
                t += static_cast<char>('0' + (variant == 2 ? 0 : (k * 3 + whole) % 10));
            }
            const std::size_t size = t.size();
            t += after;
            t += padding;
            double a = -7.0;
            double b = -7.0;
            const char* x = eg::short_number(t.data(), a);
            const char* y = eg::short_number_by_digits(t.data(), b);
            ASSERT_EQ(x, y) << t;
            if (!x) continue;
            ++taken;
            EXPECT_EQ(static_cast<std::size_t>(x - t.data()), size) << t;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << t;
            if (variant == 1) {
              const eg::NumberShape sh = eg::shape_of_number(t.data(), x);
              const auto same = [&](const eg::NumberShape& o) {
                return o.whole == sh.whole && o.frac == sh.frac && o.neg == sh.neg;
              };
              if (sh.whole != 0 && std::none_of(shapes.begin(), shapes.end(), same))
                shapes.push_back(sh);
            }
            texts.push_back(std::move(t));
          }
        }
      }
    }
  }
  EXPECT_GT(taken, 1000u);
  EXPECT_GT(shapes.size(), 30u);
  std::size_t shaped = 0;
  for (const eg::NumberShape& sh : shapes) {
    for (const std::string& t : texts) {
      double a = -7.0;
      double b = -7.0;
      const char* x = eg::short_number_shaped(sh, t.data(), a);
      if (!x) continue;
      ++shaped;
      ASSERT_EQ(x, eg::short_number(t.data(), b)) << t;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << t;
    }
  }
  EXPECT_GT(shaped, 500u);
}

// Numbers too long for one word against the JSON layer's quick number road
// they must equal, and against a correctly rounded conversion: random digit
// runs of every length up to and past the 19 digits taken (17-digit
// fractions and 64-bit significands above 2^53 among them), signed, with
// leading zeros, ending in each kind of byte.
TEST(EgretRows, LongNumbersMatchTheQuickRoad) {
  const std::string padding(48, ' ');
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::size_t taken = 0;
  for (int whole = 1; whole <= 21; ++whole) {
    for (int frac = -1; frac <= 21; ++frac) {  // -1: no point
      for (int variant = 0; variant < 24; ++variant) {
        std::string t = variant % 3 == 0 ? "-" : "";
        for (int k = 0; k < whole; ++k) {
          const auto d = next() % 10;
          // Leading zeros now and then; nines and zeros push the rounding.
          t += static_cast<char>('0' + (variant == 1 ? 9 : variant == 2 && k > 0 ? 0 : d));
        }
        if (frac >= 0) {
          t += '.';
          for (int k = 0; k < frac; ++k)
            t += static_cast<char>('0' + (variant == 1 ? 9 : variant == 4 ? 0 : next() % 10));
        }
        const std::size_t size = t.size();
        static constexpr const char* kAfter[] = {",", "}", "]", " ", "e5", "E-2", ".", "x"};
        t += kAfter[variant % 8];
        t += padding;
        double a = -7.0;
        const char* x = eg::short_number(t.data(), a);
        json::Number n;
        const char* y = json::detail::quick_number(t.data(), n);
        // Taken: at most 19 digits in all (the quick road does not count a
        // lone leading zero), no leading zero, digits behind a point, no
        // exponent, no integer "-0" (the quick road's refusals).
        const std::size_t first = t[0] == '-';
        const bool zero_led = whole > 1 && t[first] == '0';
        const bool exponent = (t[size] | 0x20) == 'e';
        if (whole + std::max(frac, 0) > 19 || zero_led || frac == 0 || exponent) {
          ASSERT_EQ(x, nullptr) << t;
          continue;
        }
        ASSERT_EQ(x, y) << t;
        if (!x) continue;
        ++taken;
        ASSERT_EQ(static_cast<std::size_t>(x - t.data()), size) << t;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(n.as_f64())) << t;
        double c = 0.0;
        std::from_chars(t.data(), t.data() + size, c);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(c)) << t;
      }
    }
  }
  EXPECT_GT(taken, 2000u);
}

// The later values of a list taken straight from the bytes against the JSON
// reader's values: runs of one shape (which the run reads by the shape of
// the value before) broken by other shapes, separators and numbers it
// leaves to the reader (exponents, long digits, an integer "-0").
TEST(EgretRows, PlainValueRunsMatchTheReader) {
  const std::vector<std::string> numbers = {
      "10.0", "10.5", "21.5", "9.5",  "-3.25", "-13.25", "0.0",   "-0.0",  "0",    "-0",
      "7",    "-7",   "123456", "1234567", "12345678", "0.125", "99.99", "100.0", "1e5",
      "2.5E-3", "-12.75", "3.14159", "1.0000001", "0.30000000000000004", "-1234.5"};
  const std::vector<std::string> separators = {", ", ",", " , ", ",\n    ", ",\t"};
  std::uint64_t state = 12345;
  auto next = [&](std::size_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % n);
  };
  std::size_t values = 0;
  // The first lists change shape often; the later ones keep a shape for
  // long runs (taken several numbers at once) broken now and then by one
  // number of another (anywhere in such a group: another width, "-0" among
  // integers of one digit).
  for (int list = 0; list < 80; ++list) {
    const bool long_runs = list >= 40;
    std::string text = "[" + numbers[next(numbers.size())];
    std::size_t number = next(numbers.size());
    std::size_t sep = list % separators.size();
    for (int k = 0; k < 300; ++k) {
      // Mostly one number shape and separator, sometimes another.
      if (next(long_runs ? 96 : 8) == 0) number = next(numbers.size());
      if (next(long_runs ? 128 : 16) == 0) sep = next(separators.size());
      std::string n = numbers[long_runs && next(24) == 0 ? next(numbers.size()) : number];
      // Other digits in the same shape.
      for (char& c : n)
        if (c >= '1' && c <= '9' && next(2)) c = static_cast<char>('1' + next(9));
      text += separators[sep] + n;
    }
    text += "]" + std::string(list % 2 ? 70 : 0, ' ');
    auto want = json::parse_document(text);
    ASSERT_TRUE(want) << text;
    json::Reader r(text);
    ASSERT_TRUE(r.begin_array());
    bool first = true;
    ASSERT_TRUE(*r.next_element(first));
    auto head = json::parse_value(r);
    ASSERT_TRUE(head);
    std::vector<double> got{head->number_f64()};
    for (;;) {
      eg::take_plain_values(r, eg::PlainKind::Number, &got);
      auto more = r.next_element(first);
      ASSERT_TRUE(more) << text;
      if (!*more) break;
      auto n = r.read_number();
      ASSERT_TRUE(n) << text;
      got.push_back(n->as_f64());
    }
    ASSERT_TRUE(r.end_array());
    const auto& items = want->as_array();
    ASSERT_EQ(got.size(), items.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]),
                std::bit_cast<std::uint64_t>(items[i].number_f64()))
          << "list " << list << " value " << i;
    values += got.size();
  }
  EXPECT_EQ(values, 80u * 301u);
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits (pmax, pmin, qmax, qmin) of each generator of a network.
std::vector<std::array<double, 4>> limits_of(const net::NetworkBody& nb) {
  std::vector<std::array<double, 4>> out;
  for (const net::Generator& g : *nb.generators) out.push_back({g.pmax, g.pmin, g.qmax, g.qmin});
  return out;
}

}  // namespace

// A null generator limit is no bound (egret's models take None so): +inf for
// p_max and q_max, -inf for p_min and q_min, on every road; an absent limit
// keeps its default, and a null elsewhere still reads as absent.
TEST(EgretReader, NullGeneratorLimitsAreUnbounded) {
  // Records on one layout, so the direct road reads the later ones straight
  // from the bytes until the null.
  const std::string gens =
      R"("generator": {
        "g1": {"bus": 1, "pg": 5, "p_max": 10, "p_min": 1, "q_max": 4, "q_min": -4},
        "g2": {"bus": 1, "pg": 5, "p_max": 10, "p_min": 1, "q_max": 4, "q_min": -4},
        "g3": {"bus": 1, "pg": 5, "p_max": null, "p_min": 1, "q_max": 4, "q_min": null},
        "g4": {"bus": 1, "pg": null, "p_max": null, "p_min": null, "q_max": null, "q_min": null,
               "vg": null, "mbase": null, "p_cost": null, "in_service": null},
        "g5": {"bus": 1, "pg": 5},
        "g6": [1, 5, 0, null, null, 7, null]})";
  const std::vector<std::array<double, 4>> want = {
      {10, 1, 4, -4}, {10, 1, 4, -4}, {kInf, 1, 4, -kInf}, {kInf, -kInf, kInf, -kInf},
      {0, 0, 0, 0},   {kInf, -kInf, 7, -kInf}};
  // Without the array form the direct road reads the document itself.
  const std::string object_form = gens.substr(0, gens.find(",\n        \"g6\"")) + "}";
  EXPECT_TRUE(eg::snapshot_read_directly(doc(object_form)));
  expect_direct_read_as_rows(doc(object_form));
  expect_direct_read_as_rows(doc(gens));
  for (const std::string& text : {doc(object_form), doc(gens)}) {
    auto got = limits_of(snapshot(text).body());
    const std::vector<std::array<double, 4>> expected(want.begin(), want.begin() + got.size());
    EXPECT_EQ(got, expected) << text;
    const auto read = snapshot(text);
    const net::Generator& g4 = (*read->generators)[3];
    EXPECT_EQ(g4.pg, 0.0);
    EXPECT_EQ(g4.vg, 1.0);
    EXPECT_EQ(g4.mbase, 100.0);
    EXPECT_TRUE(g4.in_service);
    EXPECT_FALSE(g4.cost);
  }
  // The time-series roads (one pass and value tree) read the first point so.
  const std::string series = R"({"system": {"baseMVA": 100, "time_keys": ["a", "b"]},
    "elements": {"bus": {"1": {}}, )" + gens + "}}";
  for (const bool tree : {false, true}) {
    auto r = tree ? eg::read_json_by_tree(series, std::nullopt)
                  : eg::read_json(series, std::nullopt);
    ASSERT_TRUE(r) << message(r.error());
    for (const net::BalancedNetwork& n : *r.value().values)
      EXPECT_EQ(limits_of(n.body()), want) << tree;
  }
  EXPECT_TRUE(eg::series_in_one_pass(series));
  // A null limit at a later point is that point's open bound, on both roads.
  const std::string later = R"({"system": {"baseMVA": 100, "time_keys": ["a", "b", "c"]},
    "elements": {"bus": {"1": {}}, "generator": {"g": {"bus": 1,
      "p_max": {"data_type": "time_series", "values": [10, null, 12]},
      "p_min": {"data_type": "time_series", "values": [null, 1, null]},
      "q_max": {"data_type": "time_series", "values": [4, 5, null]},
      "q_min": {"data_type": "time_series", "values": [-4, null, -6]}}}}})";
  const std::array<double, 4> by_point[] = {
      {10, -kInf, 4, -4}, {kInf, 1, 5, -kInf}, {12, -kInf, kInf, -6}};
  EXPECT_TRUE(eg::series_in_one_pass(later));
  for (const bool tree : {false, true}) {
    auto r = tree ? eg::read_json_by_tree(later, std::nullopt)
                  : eg::read_json(later, std::nullopt);
    ASSERT_TRUE(r) << message(r.error());
    ASSERT_EQ(r.value().values->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(limits_of((*r.value().values)[i].body()), std::vector{by_point[i]}) << tree << i;
  }
  // Anything but a number or null is still refused with its text.
  EXPECT_EQ(snapshot_failure(doc(R"("generator": {"g": {"bus": 1, "p_max": "x"}})")),
            "`p_max` is not a number: \"x\"");
}
