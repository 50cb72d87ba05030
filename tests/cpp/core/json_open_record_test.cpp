// Open records: listed keys converted by kind, unlisted members kept in
// document order, repeats refused, and the texts of a member that is not an
// object.
#include "core/json/open_record.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/json/writer.hpp"

namespace kelvane::core::json {
namespace {

constexpr FieldSpec kFields[] = {
    {"id", FieldKind::Unsigned}, {"x", FieldKind::Number},     {"on", FieldKind::Status},
    {"name", FieldKind::Text},   {"src", FieldKind::Presence},
};

struct Read {
  std::vector<std::pair<std::string, OpenRecord>> rows;
  std::string failure;
};

Read read(std::string_view text) {
  static const OpenRecordSpec spec("struct ThingRow", kFields);
  Read out;
  Reader r(text);
  Status s = read_open_table(r, spec, [&](std::string key, OpenRecord record) -> Status {
    out.rows.emplace_back(std::move(key), std::move(record));
    return {};
  });
  if (s) s = r.expect_end();
  if (!s) out.failure = s.error().display();
  return out;
}

TEST(JsonOpenRecord, FieldsByKindAndKeptMembers) {
  Read t = read(R"({"a": {"id": 7, "x": 1, "on": "no", "name": 5, "z": [1], "y": null},
                    "b": {"id": -1, "src": null}})");
  ASSERT_EQ(t.failure, "");
  ASSERT_EQ(t.rows.size(), 2u);
  const OpenRecord& a = t.rows[0].second;
  EXPECT_EQ(std::get<std::uint64_t>(a.fields[0]), 7u);
  EXPECT_EQ(std::get<double>(a.fields[1]), 1.0);
  EXPECT_EQ(std::get<bool>(a.fields[2]), true);                      // any string is on
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.fields[3]));  // wrong kind: absent
  EXPECT_EQ(std::get<bool>(a.fields[4]), false);                     // absent presence
  ASSERT_EQ(a.kept.size(), 2u);
  EXPECT_EQ(a.kept[0].first, "z");  // document order
  EXPECT_EQ(a.kept[1].first, "y");
  const OpenRecord& b = t.rows[1].second;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(b.fields[0]));
  EXPECT_EQ(std::get<bool>(b.fields[4]), false);
  EXPECT_TRUE(read("[1, {}]").rows.empty());
  EXPECT_TRUE(read("\"none\"").rows.empty());
}

// Each record's keys are first compared with the previous record's order:
// records that change the order, add unlisted keys, use an escaped key or
// repeat a key in a guessed place still read by their own keys.
TEST(JsonOpenRecord, RecordsInChangingKeyOrder) {
  Read t = read(R"({"a": {"id": 1, "x": 2, "on": 0},
                    "b": {"x": 3, "id": 4, "q": 1, "on": 1},
                    "c": {"id": 5, "\u0078": 6, "q": 2},
                    "d": {"q": 3, "id": 7}})");
  ASSERT_EQ(t.failure, "");
  ASSERT_EQ(t.rows.size(), 4u);
  auto id = [&](std::size_t k) { return std::get<std::uint64_t>(t.rows[k].second.fields[0]); };
  auto x = [&](std::size_t k) { return t.rows[k].second.fields[1]; };
  EXPECT_EQ(id(0), 1u);
  EXPECT_EQ(id(1), 4u);
  EXPECT_EQ(id(2), 5u);
  EXPECT_EQ(id(3), 7u);
  EXPECT_EQ(std::get<double>(x(1)), 3.0);
  EXPECT_EQ(std::get<double>(x(2)), 6.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(x(3)));
  EXPECT_EQ(std::get<bool>(t.rows[1].second.fields[2]), true);
  EXPECT_EQ(t.rows[3].second.kept.size(), 1u);
  // Keys that begin like the guessed one or stop short of it are their own
  // keys; a text that ends inside a guessed key fails as any key would.
  Read u = read(R"({"a": {"id": 1, "x": 2}, "b": {"idx": 3, "x": 4, "id": 5},
                    "c": {"i": 6, "id": 7}})");
  ASSERT_EQ(u.failure, "");
  ASSERT_EQ(u.rows.size(), 3u);
  EXPECT_EQ(std::get<std::uint64_t>(u.rows[1].second.fields[0]), 5u);
  EXPECT_EQ(std::get<std::uint64_t>(u.rows[2].second.fields[0]), 7u);
  EXPECT_EQ(u.rows[1].second.kept.at(0).first, "idx");
  EXPECT_EQ(u.rows[2].second.kept.at(0).first, "i");
  EXPECT_EQ(read(R"({"a": {"id": 1}, "b": {"id)").failure,
            "EOF while parsing a string at line 1 column 26");
  // A repeat where the previous record had another key is still refused.
  EXPECT_EQ(read(R"({"a": {"id": 1, "x": 2}, "b": {"id": 1, "id": 2}})").failure,
            "duplicate field `id` at line 1 column 44");
}

// A guessed key of any length is told apart from a key of the same length
// that differs in any one byte.
TEST(JsonOpenRecord, GuessedKeysOfEveryLength) {
  for (std::size_t len = 1; len <= 20; ++len) {
    std::string key;
    for (std::size_t k = 0; k < len; ++k) key += static_cast<char>('a' + k);
    const FieldSpec fields[] = {{key, FieldKind::Number}};
    const OpenRecordSpec spec("struct LongRow", fields);
    for (std::size_t at = 0; at < len; ++at) {
      std::string other = key;
      other[at] = 'Z';
      const std::string text = "{\"r1\": {\"" + key + "\": 1}, \"r2\": {\"" + other + "\": 2, \"" +
                               key + "\": 3}}";
      std::vector<OpenRecord> rows;
      Reader r(text);
      Status st = read_open_table(r, spec, [&](std::string, OpenRecord record) -> Status {
        rows.push_back(std::move(record));
        return {};
      });
      ASSERT_TRUE(st.ok()) << text;
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(std::get<double>(rows[1].fields[0]), 3.0) << text;
      ASSERT_EQ(rows[1].kept.size(), 1u) << text;
      EXPECT_EQ(rows[1].kept[0].first, other);
    }
  }
}

// A record whose keys come in its predecessor's order takes the quick
// member road; it reads exactly as on the general road (a record after one
// with no keys), broken texts included, whatever the whitespace.
TEST(JsonOpenRecord, QuickMemberRoadMatchesGeneralRoad) {
  const std::vector<std::string> spaces = {"", " ", "\n      ", "\t", "\r\n  ", "  \n\n "};
  const std::vector<std::string> records = {
      R"({_"id"_:_7_,_"x"_:_1.25_,_"on"_:_0_,_"name"_:_"n"_,_"src"_:_[1]_})",
      R"({_"id"_:_-7_,_"x"_:_-0_,_"on"_:_"0"_,_"name"_:_5_,_"src"_:_null_})",
      R"({_"id"_:_18446744073709551616_,_"x"_:_1e5_,_"on"_:_true_})",
      R"({_"id"_:_1_,_"x"_:_0.12345678901234567890123_,_"q"_:_{}_})",
      R"({_"id"_:_1_,_"id"_:_2_})",
      R"({_"id"_:_1_"x"_:_2_})",
      R"({_"id"_:_1_,_})",
      R"({_"id"_:_1_,_"x"_2_})",
      R"({_"id"_:_1_,_"x"_:_})",
      R"({_"id"_:_01_})",
      R"({_"id"_:_1.5.5_})",
      R"({_"id"_:_-_})",
      R"({_"id"_:_1e999_})",
      R"({_"\u0069d"_:_1_,_"x"_:_2_})",
      R"({_"id"_:_1_,_"x")",
      R"({_"id"_:_1_,_")",
      R"({_"id"_:_1)"};
  auto text_of = [](const OpenRecord& r) {
    std::string out;
    for (const FieldValue& f : r.fields) {
      out += std::to_string(f.index()) + ":";
      if (auto* d = std::get_if<double>(&f)) out += std::to_string(*d);
      if (auto* u = std::get_if<std::uint64_t>(&f)) out += std::to_string(*u);
      if (auto* b = std::get_if<bool>(&f)) out += *b ? "t" : "f";
      if (auto* t = std::get_if<std::string>(&f)) out += *t;
      out += " ";
    }
    for (const auto& [k, v] : r.kept) out += k + "=" + std::to_string(static_cast<int>(v.kind())) + " ";
    return out;
  };
  for (const std::string& ws : spaces) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      std::string rec = records[k];
      for (std::size_t at; (at = rec.find('_')) != std::string::npos;) rec.replace(at, 1, ws);
      const std::string tail = ",\n\"r\": " + rec + "}";
      Read quick = read(R"({"p": {"id": 1, "x": 2, "on": 0, "name": "n", "src": 1})" + tail);
      Read general = read(R"({"p": {})" + tail);
      EXPECT_EQ(quick.failure, general.failure) << rec;
      EXPECT_EQ(quick.failure.empty(), k < 4 || k == 13) << rec << " " << quick.failure;
      ASSERT_EQ(quick.rows.size(), general.rows.size()) << rec;
      if (quick.rows.size() == 2) {
        EXPECT_EQ(text_of(quick.rows[1].second), text_of(general.rows[1].second)) << rec; }
    }
  }
}

// The flat table road against the record road: every kind of field, kept and
// skipped unlisted keys, keys in changing orders and with escapes, repeats,
// values of other kinds, a failing `finish`, broken texts. The shaped road
// (which takes a member whose bytes up to its value are its predecessor's
// straight into its slot) and the general road read each text as the record
// road reads it: the same slots, kept members, failure texts and positions.
namespace slots {

constexpr FieldSpec kAll[] = {
    {"id", FieldKind::Unsigned}, {"i", FieldKind::Integer},   {"x", FieldKind::Number},
    {"on", FieldKind::Status},   {"f", FieldKind::Flag},      {"name", FieldKind::Text},
    {"src", FieldKind::Presence}, {"any", FieldKind::Any},    {"xy", FieldKind::Number},
    {"\u00e9", FieldKind::Number}, {"lw", FieldKind::Unsigned, Repeat::LastWins},
    {"ra", FieldKind::Any, Repeat::RefusedAtEnd}, {"rb", FieldKind::Number, Repeat::RefusedAtEnd},
};

std::string field_text(const FieldValue& f) {
  std::string out = std::to_string(f.index()) + ":";
  if (auto* d = std::get_if<double>(&f)) {
    char b[40];
    std::snprintf(b, sizeof b, "%a", *d);
    out += b;
  }
  if (auto* u = std::get_if<std::uint64_t>(&f)) out += std::to_string(*u);
  if (auto* i = std::get_if<std::int64_t>(&f)) out += std::to_string(*i);
  if (auto* b = std::get_if<bool>(&f)) out += *b ? "t" : "f";
  if (auto* t = std::get_if<std::string>(&f)) out += *t;
  if (auto* v = std::get_if<Value>(&f)) out += to_compact(*v);
  return out + " ";
}

std::string kept_text(const KeptMembers& kept) {
  std::string out = "|";
  for (const auto& [k, v] : kept) out += " " + k + "=" + to_compact(v);
  return out;
}

// A finish that refuses a kept member named "boom" and takes the rest.
Status finish_kept(KeptMembers& kept, std::string& out) {
  for (const auto& [k, v] : kept)
    if (k == "boom") return Error("boom refused");
  out += kept_text(kept) + "\n";
  kept.clear();
  return {};
}

std::string by_records(std::string_view text, const OpenRecordSpec& spec) {
  std::string out;
  Reader r(text);
  Status st = read_open_table(
      r, spec, [&](OpenRecord& rec) { return finish_kept(rec.kept, out); },
      [&](std::string key, OpenRecord& rec) -> Status {
        std::string row = key + ":";
        for (const FieldValue& f : rec.fields) row += " " + field_text(f);
        out.insert(out.rfind('|'), row);
        return {};
      });
  if (st) st = r.expect_end();
  if (!st) out += "failed: " + st.error().display();
  return out;
}

std::string by_slots(std::string_view text, const OpenRecordSpec& spec) {
  std::string out;
  std::vector<std::string> texts;
  std::vector<Value> values;
  std::vector<std::string> keys;
  std::vector<std::vector<FieldSlot>> rows;
  Reader r(text);
  Status st = read_open_slot_table(
      r, spec, SlotSides{texts, values},
      [&](std::string&& key) {
        keys.push_back(std::move(key));
        rows.emplace_back(spec.fields().size());
        return rows.back().data();
      },
      [&](KeptMembers& kept) -> Status {
        std::string row = keys.back() + ":";
        for (const FieldSlot& s : rows.back()) row += " " + field_text(from_slot(s, texts, values));
        KELVANE_JSON_TRY(finish_kept(kept, row));
        out += row;
        return Status{};
      });
  if (st) st = r.expect_end();
  if (!st) out += "failed: " + st.error().display();
  return out;
}

}  // namespace slots

TEST(JsonOpenRecord, SlotTableMatchesTheRecordRoad) {
  using slots::by_records;
  using slots::by_slots;
  static const OpenRecordSpec keep("struct AllRow", slots::kAll);
  static const OpenRecordSpec skip("struct AllRow", slots::kAll, NullWord::UnitValue,
                                   OpenRecordSpec::Unlisted::Skip);
  const std::string base =
      "{\"a\": {\"id\": 1, \"i\": -2, \"x\": 0.5, \"on\": 0, \"f\": true, \"name\": \"n\", "
      "\"src\": [\"bus\", 1], \"any\": [1, {\"k\": null}], \"q\": 7, \"cost\": [1.5, 2]},\n"
      " \"b\": {\"id\": 2, \"i\": -3, \"x\": 1.5, \"on\": 1, \"f\": false, \"name\": \"m\", "
      "\"src\": [\"bus\", 2], \"any\": \"s\", \"q\": 8, \"cost\": [2.5], \"lw\": 4, \"ra\": 1},\n";
  const std::vector<std::string> tails = {
      // The same shape, then shapes that leave it at every kind of place.
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "cost": []}})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2}, "d": {"id": 4, "i": -4, "x": 2.5, "on": 2, "f": true}})",
      R"("c": {"i": -4, "id": 3, "x": 2.5}, "d": {"id": 4, "x": 1, "i": 2}})",
      R"("c": {"id": 3, "x": 2.5, "name": "o", "q": 1, "q": 2, "f": false}})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": null, "zz": 1, "q": 9, "cost": [], "any": null}})",
      R"("c": {"id": 3, "i": -4, "\u0078": 2.5, "on": 2}, "d": {"id": 3, "i": -4, "\u0078": 2.5, "on": 2}})",
      R"("c": {"id": 3, "i": -4, "x\u0079": 2.5, "\u0071": 1}, "d": {"id": 3, "i": -4, "xy": 2, "\u0071": 5}})",
      R"("c": {"id": 3, "i": -4, "\u00e9": 2.5, "é": 1}})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "x": 1}})",
      R"("c": {"id": 3, "id": 3}})",
      R"("c": {"id": 3, "i": -4, "i": 1}})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "id": 1}})",
      R"("c": {"i": -4, "x": 2.5, "id": 3, "i": 1}})",
      R"("c": {"id": "3", "i": 9223372036854775808, "x": "2.5", "on": "no", "f": 1, "name": 5, "src": 1e999, "any": 1e5}})",
      R"("c": {"id": 18446744073709551616, "i": -9223372036854775809, "x": -0, "on": [], "f": null, "name": null, "src": {}, "any": {}}})",
      R"("c": {"id": 1.0, "i": 1e2, "x": 1e999}})",
      R"("c": {"id": 3, "i": -4 "x": 2.5}})",
      R"("c": {"id": 3, "i": -4, "x": 2.5,}})",
      R"("c": {"id": 3, "i": -4, "x" 2.5}})",
      R"("c": {"id": 3, "i": -4, "x": }})",
      R"("c": {"id": 3, "i": -4, "x": 01}})",
      R"("c": {"id": 3, "i": -4, "x": -}})",
      R"("c": {"id": 3, "i": -4, "src": ["bus", 1,]}})",
      R"("c": {"id": 3, "i": -4, "src": ["bus" 1]}})",
      R"("c": {"id": 3, "i": -4, "src": ["b\"us", 1e400, [[], {}]]}})",
      R"("c": {"id": 3, "i": -4, "src": ["b)",
      R"("c": {"id": 3, "i": -4, "boom": 1}})",
      R"("c": {"id": 3, "i": -4, "q": 9, "cost": [1,}})",
      R"("c": {"id": 3, "i": -4, "q": nul}})",
      R"("c": {"id": 3, "i": -4, "q": 9, "cost": [1.5, 2]}, "d": {"id": 3, "i": -4, "q": 9, "cost": [1.5, 2], "boom": 1}})",
      R"("c": {"id": 3,  "i": -4, "x" : 2.5,	"on":2}, "d": {"id": 3,  "i": -4, "x" : 2.5,	"on":2}})",
      // Keys whose repeats keep the last value or are refused at the end.
      R"("c": {"lw": 1, "ra": [1], "rb": 2, "lw": 2}, "d": {"lw": 1, "ra": [1], "rb": 2, "lw": -1}})",
      R"("c": {"lw": 1, "lw": "x"}, "d": {"lw": "x", "lw": 5, "lw": 6}})",
      R"("c": {"ra": 1, "rb": 1, "rb": 2, "ra": 2, "id": 1}})",
      R"("c": {"ra": 1, "ra": 2, "id": 1, "id": 2}})",
      R"("c": {"ra": 1, "ra": 2, "boom": 1}})",
      R"("c": {"ra": 1, "ra": 2, "x": 1 "y": 2}})",
      R"("c": {"r\u0061": 1, "ra": null}, "d": {"rb": 1, "rb": [[1]]}})",
      R"("c": 5})",
      R"("c": null})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "cost": []})",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "cost": [])",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "cost": [)",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "cost": )",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3], "any": 1, "q": 9, "co)",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus", 3)",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": true, "name": "o", "src": ["bus")",
      R"("c": {"id": 3, "i": -4, "x": 2.5, "on": 2, "f": tr)",
      R"("c": {"id": 3, "i": -4, "x": 2.)",
      R"("c": {"id": 3, "i)",
  };
  auto check = [&](const std::string& text) {
    for (const OpenRecordSpec* spec : {&keep, &skip}) {
      const std::string want = by_records(text, *spec);
      ASSERT_EQ(by_slots(text, *spec), want) << text;
    }
  };
  std::size_t failures = 0;
  for (const std::string& tail : tails) {
    check(base + tail);
    failures += by_records(base + tail, keep).find("failed: ") != std::string::npos;
  }
  EXPECT_GT(failures, 20u);
  // The same records pretty printed, every prefix of the text and a
  // replacement byte at every place.
  std::string pretty = base + tails[0];
  for (std::size_t at = 0; (at = pretty.find(", ", at)) != std::string::npos;)
    pretty.replace(at, 2, ",\n      ");
  for (std::size_t n = 0; n <= pretty.size(); ++n) check(pretty.substr(0, n));
  for (std::size_t at = 0; at < pretty.size(); ++at) {
    for (char c : std::string_view(",:\"}]{[ 1-x\\\n\x01\xc3", 16)) {
      std::string t = pretty;
      t[at] = c;
      check(t);
    }
  }
}

TEST(JsonOpenRecord, Failures) {
  EXPECT_EQ(read(R"({"a": {"x": 1, "x": 2}})").failure, "duplicate field `x` at line 1 column 18");
  EXPECT_EQ(read(R"({"a": null})").failure,
            "invalid type: unit value, expected struct ThingRow at line 1 column 10");
  EXPECT_EQ(read(R"({"a": [1]})").failure,
            "invalid type: sequence, expected struct ThingRow at line 1 column 7");
  EXPECT_EQ(read("{\"a\": \"t\\u0001\"}").failure,
            "invalid type: string \"t\\u{1}\", expected struct ThingRow at line 1 column 15");
}

}  // namespace
}  // namespace kelvane::core::json
