// Open records: listed keys converted by kind, unlisted members kept in
// document order, repeats refused, and the texts of a member that is not an
// object.
#include "core/json/open_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      if (quick.rows.size() == 2)
        EXPECT_EQ(text_of(quick.rows[1].second), text_of(general.rows[1].second)) << rec;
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
