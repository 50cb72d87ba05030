#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace {

using namespace kelvane::core::json;

std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (auto& m : v.as_object()) out.push_back(m.key);
  return out;
}

TEST(JsonValue, SortedObjectsKeepTheLastDuplicate) {
  auto v = parse_document(
      R"({"b": 1, "B": 2, "a_b": 3, "a.b": 4, "b": 5, "\u00e9": 6, "ab": 7, "a": 8})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(keys(*v), (std::vector<std::string>{"B", "a", "a.b", "a_b", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(v->get("b")->as_u64(), 5u);
  Object o;
  o.insert_or_assign("z", Value(1));
  o.insert_or_assign("a", Value(2));
  o.insert_or_assign("z", Value(3));
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(o.begin()->key, "a");
  EXPECT_EQ(o.find("z")->as_u64(), 3u);
}

TEST(JsonValue, OrderedTreeKeepsDuplicatesInDocumentOrder) {
  Reader r(R"({"a": 1, "a": 2, "0": [-0, 1e2, -5, 18446744073709551615, 18446744073709551616]})");
  auto v = parse_jiidm(r);
  ASSERT_TRUE(v.ok());
  auto& m = v->as_object().members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "a");
  EXPECT_EQ(m[1].value.as_u64(), 2u);
  auto& a = m[2].value.as_array();
  EXPECT_EQ(a[0].kind(), Kind::F64);
  EXPECT_EQ(a[1].kind(), Kind::F64);
  EXPECT_EQ(a[2].kind(), Kind::I64);
  EXPECT_EQ(a[3].kind(), Kind::U64);
  EXPECT_EQ(a[4].kind(), Kind::F64);
  Value s = to_value(std::move(*v));
  EXPECT_EQ(keys(s), (std::vector<std::string>{"0", "a"}));
  EXPECT_EQ(s.get("a")->as_u64(), 2u);

  Reader big("[1e400]");
  auto bad = parse_jiidm(big);
  EXPECT_EQ(bad.error().display(), "JSON number is not finite at line 1 column 6");
  std::string deep_text = std::string(128, '[') + std::string(128, ']');
  Reader deep(deep_text);
  EXPECT_EQ(parse_jiidm(deep).error().text(), "recursion limit exceeded");
  Reader bt("[1e400]");
  EXPECT_EQ(capture(bt).error().text(), "number out of range");
}

// Containers of very different sizes side by side at one depth: every value
// lands where it belongs, and no container keeps much more room than it uses.
TEST(JsonValue, SiblingsOfDifferentSizesBuildExactly) {
  auto object_of = [](int n) {
    std::string s = "{";
    for (int k = 0; k < n; ++k)
      s += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
    return s + "}";
  };
  auto array_of = [](int n) {
    std::string s = "[";
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(k);
    return s + "]";
  };
  const int sizes[] = {100, 1, 0, 3, 3, 300, 2, 1000, 1};
  std::string text = "[";
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    if (i) text += ",";
    text += "[" + object_of(sizes[i]) + "," + array_of(sizes[i]) + "]";
  }
  text += "]";
  for (int ordered = 0; ordered < 2; ++ordered) {
    SCOPED_TRACE(ordered);
    // Both trees hold the same values; the sorted one is checked through it.
    Value v;
    if (ordered) {
      Reader r(text);
      auto o = parse_ordered(r);
      ASSERT_TRUE(o.ok());
      for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const auto& members = o->as_array()[i].as_array()[0].as_object().members();
        ASSERT_EQ(members.size(), static_cast<std::size_t>(sizes[i]));
        EXPECT_LE(members.capacity(), members.size() + members.size() / 8 + 1);
        for (int k = 0; k < sizes[i]; ++k) EXPECT_EQ(members[k].key, "k" + std::to_string(k));
      }
      v = to_value(std::move(*o));
    } else {
      auto p = parse_document(text);
      ASSERT_TRUE(p.ok());
      v = std::move(*p);
    }
    const auto& rows = v.as_array();
    ASSERT_EQ(rows.size(), std::size(sizes));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const int n = sizes[i];
      const auto& obj = rows[i].as_array()[0].as_object();
      const auto& arr = rows[i].as_array()[1].as_array();
      ASSERT_EQ(obj.size(), static_cast<std::size_t>(n));
      ASSERT_EQ(arr.size(), static_cast<std::size_t>(n));
      EXPECT_LE(obj.members().capacity(), obj.size() + obj.size() / 8 + 1);
      EXPECT_LE(arr.capacity(), arr.size() + arr.size() / 8 + 1);
      for (int k = 0; k < n; ++k) {
        ASSERT_NE(obj.find("k" + std::to_string(k)), nullptr);
        EXPECT_EQ(obj.find("k" + std::to_string(k))->as_u64(), static_cast<std::uint64_t>(k));
        EXPECT_EQ(arr[k].as_u64(), static_cast<std::uint64_t>(k));
      }
    }
  }
}

TEST(JsonValue, EqualityByKind) {
  auto p = [](std::string_view t) { return *parse_document(t); };
  EXPECT_FALSE(p("1") == p("1.0"));
  EXPECT_TRUE(p("0.0") == p("-0.0"));
  EXPECT_TRUE(p("[1, {\"a\": null}]") == p("[1,{\"a\":null}]"));
  EXPECT_TRUE(p("{\"a\": 1, \"b\": 2}") == p("{\"b\": 2, \"a\": 1}"));
  EXPECT_FALSE(p("{\"a\": 1}") == p("{\"a\": 1, \"b\": 2}"));
  EXPECT_FALSE(p("[1, 2]") == p("[2, 1]"));
  EXPECT_FALSE(p("\"1\"") == p("1"));
  Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(nan == nan);
  EXPECT_EQ(Value(std::int64_t{7}).kind(), Kind::U64);
  EXPECT_EQ(Value(std::int64_t{-7}).kind(), Kind::I64);
}

TEST(JsonValue, Pointers) {
  auto v = *parse_document(R"({"buses": [10, 20], "a~b": 1, "a/b": 2, "": 3})");
  EXPECT_EQ(resolve_pointer(v, ""), &v);
  EXPECT_EQ(resolve_pointer(v, "/buses/0")->as_u64(), 10u);
  EXPECT_EQ(resolve_pointer(v, "/buses/1")->as_u64(), 20u);
  EXPECT_EQ(resolve_pointer(v, "/"), v.get(""));
  for (auto bad : {"/buses/00", "/buses/+0", "/buses/-1", "/buses/2", "/buses/0/x", "/nope"})
    EXPECT_EQ(resolve_pointer(v, bad), nullptr) << bad;
  EXPECT_EQ(resolve_pointer(v, "/a~0b")->as_u64(), 1u);
  EXPECT_EQ(resolve_pointer(v, "/a~1b")->as_u64(), 2u);
  EXPECT_FALSE(is_json_pointer("buses"));
  EXPECT_FALSE(is_json_pointer("/a~2b"));
  EXPECT_FALSE(is_json_pointer("/a~"));
  EXPECT_TRUE(is_json_pointer(""));
  EXPECT_TRUE(is_json_pointer("/a~0~1"));
}

}  // namespace

namespace {

// Objects of members in shuffled order, with repeated keys, keys sharing
// long prefixes, empty keys, NUL and non-ASCII bytes, against an ordered map
// filled in document order (the last of equal keys winning).
TEST(JsonValue, SortedObjectsMatchAnOrderedMapAtEverySize) {
  const std::vector<std::string> pool = {
      "",         "a",        "b",         "ab",        "a\\u0000",  "a\\u0000b", "abcdefgh",
      "abcdefg",  "abcdefghi", "abcdefgh\\u0000", "abcdefgz", "\\u00e9", "\\u00e9a", "z",
      "Z",        "10",       "2",         "100000",    "1",         "bus_i",     "bus_type",
      "br_r",     "b_fr",     "vmax",      "vm",        "vmin",      "\\u007f",   "~"};
  auto decode = [](const std::string& k) {
    auto v = parse_document("\"" + k + "\"");
    return v->as_string();
  };
  std::uint64_t s = 0x243F6A8885A308D3ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t n = round % 40;
    std::string text = "{";
    std::map<std::string, std::uint64_t> want;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string& key = pool[next() % pool.size()];
      text += (k ? ",\"" : "\"") + key + "\":" + std::to_string(k);
      want[decode(key)] = k;
    }
    text += "}";
    SCOPED_TRACE(text);
    auto v = parse_document(text);
    ASSERT_TRUE(v.ok());
    const auto& obj = v->as_object();
    ASSERT_EQ(obj.size(), want.size());
    auto it = want.begin();
    for (const auto& m : obj) {
      EXPECT_EQ(m.key, it->first);
      EXPECT_EQ(m.value.as_u64(), it->second);
      ++it;
    }
  }
}

}  // namespace
