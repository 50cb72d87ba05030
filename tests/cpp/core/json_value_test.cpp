#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json/tree_roads.hpp"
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
  auto v = parse_ordered_finite(r);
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
  auto bad = parse_ordered_finite(big);
  EXPECT_EQ(bad.error().display(), "JSON number is not finite at line 1 column 6");
  std::string deep_text = std::string(128, '[') + std::string(128, ']');
  Reader deep(deep_text);
  EXPECT_EQ(parse_ordered_finite(deep).error().text(), "recursion limit exceeded");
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
  // The largest take room from the text promise (more than they need while
  // more text follows them) and are cut to size when they close.
  const int sizes[] = {100, 1, 0, 3, 3, 300, 2, 1000, 1, 20000, 5000, 2};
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

// Every kind, strings on both sides of the in-place size, through copies,
// moves over values of every other kind and a vector's reallocations.
TEST(JsonValue, EveryKindSurvivesCopiesMovesAndRelocation) {
  Object obj;
  obj.insert_or_assign("k", Value("v"));
  const std::vector<Value> kinds = {Value(),
                                    Value(false),
                                    Value(std::numeric_limits<std::uint64_t>::max()),
                                    Value(std::numeric_limits<std::int64_t>::min()),
                                    Value(-0.0),
                                    Value(""),
                                    Value(std::string(15, 's')),
                                    Value(std::string(16, 'l')),
                                    Value(Array{Value(1), Value("x")}),
                                    Value(obj)};
  const Kind expected[] = {Kind::Null, Kind::Bool,   Kind::U64,    Kind::I64,   Kind::F64,
                           Kind::String, Kind::String, Kind::String, Kind::Array, Kind::Object};
  for (std::size_t a = 0; a < kinds.size(); ++a) {
    SCOPED_TRACE(a);
    const Value& v = kinds[a];
    EXPECT_EQ(v.kind(), expected[a]);
    EXPECT_EQ(v.is_number(), a >= 2 && a <= 4);
    EXPECT_EQ(v.is_string(), expected[a] == Kind::String);
    Value copy(v);
    EXPECT_TRUE(copy == v);
    Value moved(std::move(copy));
    EXPECT_EQ(moved.kind(), v.kind());
    EXPECT_TRUE(copy.is_null());
    for (std::size_t b = 0; b < kinds.size(); ++b) {
      Value copied(kinds[b]);
      copied = v;
      EXPECT_TRUE(copied == v);
      Value target(kinds[b]);
      target = std::move(copied);
      EXPECT_EQ(target.kind(), v.kind());
      EXPECT_TRUE(target == v);
    }
  }
  EXPECT_EQ(kinds[6].as_string(), std::string(15, 's'));
  EXPECT_EQ(kinds[7].as_string(), std::string(16, 'l'));
  EXPECT_TRUE(std::signbit(kinds[4].as_f64()));
  std::vector<Value> grown;
  for (int round = 0; round < 20; ++round)
    for (const Value& v : kinds) grown.push_back(v);
  for (std::size_t k = 0; k < grown.size(); ++k) EXPECT_TRUE(grown[k] == kinds[k % kinds.size()]);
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
// Kinds, float bits, string and key bytes, or the failure with its position,
// and where the reader stopped.
template <class V>
void describe(const V& v, std::string& out) {
  switch (v.kind()) {
    case Kind::Null:
      out += 'n';
      return;
    case Kind::Bool:
      out += v.as_bool() ? 't' : 'f';
      return;
    case Kind::U64:
      out += 'u' + std::to_string(v.as_u64());
      return;
    case Kind::I64:
      out += 'i' + std::to_string(v.as_i64());
      return;
    case Kind::F64: {
      std::uint64_t bits;
      const double d = v.as_f64();
      std::memcpy(&bits, &d, sizeof bits);
      out += 'd' + std::to_string(bits);
      return;
    }
    case Kind::String:
      out += 's' + std::to_string(v.as_string().size()) + ':' + v.as_string();
      return;
    case Kind::Array:
      out += '[';
      for (const auto& e : v.as_array()) describe(e, out), out += ',';
      out += ']';
      return;
    case Kind::Object:
      out += '{';
      for (const auto& m : v.as_object()) {
        out += 'k' + std::to_string(m.key.size()) + ':' + m.key + '=';
        describe(m.value, out);
        out += ',';
      }
      out += '}';
      return;
  }
}

template <class R>
std::string outcome(R&& result, const Reader& r) {
  std::string out;
  if (!result) return "error " + result.error().display();
  describe(*result, out);
  return out + " @" + std::to_string(r.offset()) + " allowance " + std::to_string(r.allowance());
}

// Through the parse functions: the flat road with its fall back.
std::string parse_outcome(std::string_view text, bool ordered, std::uint32_t allowance) {
  Reader r(text, ReaderOptions{allowance});
  return ordered ? outcome(parse_ordered(r), r) : outcome(parse_value(r), r);
}

// The flat road alone; "gave up" when it did, after checking that it left
// the value null and the reader as it found it.
template <class V>
std::string flat_only_outcome(std::string_view text, std::uint32_t allowance) {
  Reader r(text, ReaderOptions{allowance});
  V v;
  bool done;
  if constexpr (std::is_same_v<V, Value>)
    done = parse_value_flat(r, v);
  else
    done = parse_ordered_flat(r, v);
  if (!done) {
    EXPECT_EQ(v.kind(), Kind::Null);
    EXPECT_EQ(r.offset(), 0u);
    EXPECT_EQ(r.allowance(), allowance);
    return "gave up";
  }
  std::string out;
  describe(v, out);
  return out + " @" + std::to_string(r.offset()) + " allowance " + std::to_string(r.allowance());
}

std::string flat_outcome(std::string_view text, bool ordered, std::uint32_t allowance) {
  return ordered ? flat_only_outcome<OrderedValue>(text, allowance)
                 : flat_only_outcome<Value>(text, allowance);
}

std::string recursive_outcome(std::string_view text, bool ordered, std::uint32_t allowance) {
  Reader r(text, ReaderOptions{allowance});
  return ordered ? outcome(parse_ordered_recursive(r), r) : outcome(parse_value_recursive(r), r);
}

// The flat road against the recursive one: it reads every text the recursive
// road reads, to the same tree and the same stop, and gives up only on texts
// the recursive road refuses. Through the parse functions, every failure is
// worded as the recursive road words it (the flat road hands failures on,
// and the recursive road must then see the reader as it was).
TEST(JsonValue, FlatRoadMatchesRecursiveRoad) {
  const std::string pad(50, ' ');
  std::vector<std::string> texts = {
      "", " ", "{}", "[]", "{ }", "[ ]", "[[]]", "[{}]", "{\"a\":{}}", "{\"a\":[]}", "null",
      "true", "false", "nul", "tru", "fals", "nulL", "[null,true,false]", "\"\"", "\"abc\"",
      "\"0123456789abcde\"", "\"0123456789abcdef\"", "\"0123456789abcdefg\"", "\"a\\nb\"",
      "\"\\u00e9\"", "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\xc3\xa9\"", "\"\xff\"", "\"a\x01\"",
      "\"\x7f\"", "\"abc", "0", "-0", "-0.0", "1.5", "-1.5e3", "1e400", "-1e400", "1e-400",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "0.12345678901234567890", "0.1234567890123456789", "01", "1.",
      "-", "1e", "[1,]", "[,1]", "[1 2]", "{\"a\" 1}", "{\"a\":}", "{\"a\":1,}", "{,}",
      "{\"a\":1 \"b\":2}", "{1:2}", "{\"a\":1}}", "[1]]", "[1", "{\"a\":1", "{\"a\"", "{\"a\":",
      "[\"x\",", "{\"b\":1,\"a\":2,\"b\":3}", "{\"\":0,\"\":1}", "[1,2,3] 4", "{} x", "\t[\r\n1\n]",
      "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": {\n    \"c\": \"d\"\n  }\n}",
      "{\"k\\\"q\":1,\"k\\\\\":2}", "[1.0,2,-3,4.25e-2,\"s\",null,[],{}]", "\x01", "[\x0b]", "x",
      // Keys out of order around nested and empty objects: each object's
      // own order, whatever its members hold.
      "{\"b\":{\"x\":1},\"a\":{}}", "{\"b\":{\"y\":1,\"x\":2},\"c\":{}}",
      "{\"b\":[{\"x\":1}],\"a\":[{}],\"c\":{\"e\":{},\"d\":1}}",
      "{\"a\":{\"z\":{},\"y\":0},\"b\":{}}",
      // Pretty-printed separators, taken at once when usual: a comma and
      // line break before a closing bracket, the end or other whitespace;
      // colons with other spacing.
      "[1,\n]", "[1,\n  ]", "[1,\n", "[1,\n  ", "[1,\n  2,\n\t3,\n  \r\n 4]", "[[1],\n  []]",
      "{\"a\": 1,\n  }", "{\"a\": 1,\n", "{\"a\": 1,\n  \"b\": 2}", "{\"a\": 1,\n  x}",
      "{\"a\": 1,\n\t\"b\": 2}", "{\"a\" : 1}", "{\"a\":  1}", "{\"a\":\n  1}", "{\"a\": }",
      "{\"a\": ", "{\"a\":"};
  // Numbers, strings and keys far from the end of the text (the quick roads).
  const std::size_t base = texts.size();
  for (std::size_t k = 0; k < base; ++k) texts.push_back(texts[k] + pad);
  for (std::size_t k = 0; k < base; ++k) texts.push_back("[" + texts[k] + "," + pad + "]");
  for (std::size_t k = 0; k < base; ++k) texts.push_back("{\"x\": " + texts[k] + pad + "}");
  // Nesting around the allowance.
  for (int depth : {1, 2, 126, 127, 128, 129}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']'));
    std::string o;
    for (int k = 0; k < depth; ++k) o += "{\"a\":";
    texts.push_back(o + "1" + std::string(depth, '}'));
  }
  // Containers large enough to take room for the entries the text promises,
  // whole and broken near their end; and ones whose entries grow denser
  // after their first 4,096 (whitespace behind each of those), so that the
  // promise falls short and they go on in chunks.
  for (int n : {4095, 4096, 4097, 12289, 30000}) {
    // Keys sharing their first eight bytes, in order but for a repeat
    // near the end.
    std::string a = "[", o = "{", nested = "[", shared = "{", dense_a = "[", dense_o = "{";
    for (int k = 0; k < n; ++k) {
      const std::string tail = k < 4096 ? std::string(100, ' ') : "";
      dense_a += (k ? "," : "") + std::to_string(k) + tail;
      dense_o += (k ? ",\"" : "\"") + std::to_string((k * 7919) % (n / 2 + 1)) + "\":" +
                 std::to_string(k) + tail;
      a += (k ? "," : "") + std::to_string(k * 7) + ".5";
      o += (k ? ",\"" : "\"") + std::to_string((k * 7919) % (n / 2 + 1)) + "\":" + std::to_string(k);
      nested += (k ? ",[" : "[") + std::to_string(k) + ",\"s\"]";
      shared += (k ? ",\"component_" : "\"component_") +
                std::to_string(k == n - 2 ? 1000000 + n - 1 : 1000000 + k) + "\":" +
                std::to_string(k);
    }
    texts.push_back(a + "]");
    texts.push_back(o + "}");
    texts.push_back(shared + "}");
    texts.push_back(nested + "]");
    texts.push_back(a + ",]");
    texts.push_back(o + ",\"x\"}");
    texts.push_back("[" + nested + "," + o + "}," + a + "]]");
    texts.push_back(dense_a + "]");
    texts.push_back(dense_o + "}");
  }
  // Every prefix of a document, and each byte replaced by bytes that matter.
  const std::string doc =
      "{\n  \"bus\": {\n    \"1\": {\"bus_i\": 1, \"va\": -0.16657685964796476, \"vm\": 1.05,\n"
      "      \"name\": \"North \\\"A\\\"\", \"source_id\": [\"bus\", 1], \"on\": true},\n"
      "    \"2\": {\"bus_i\": 2, \"va\": 0.0032137400172228196, \"x\": null, \"e\": 1e-5}\n  },\n"
      "  \"list\": [[], {}, [1, [2, [3]]], -12, 3.5E+2, \"\\u00e9t\\u00e9\"]\n}\n";
  for (std::size_t k = 0; k <= doc.size(); ++k) texts.push_back(doc.substr(0, k));
  for (std::size_t k = 0; k < doc.size(); ++k)
    for (char c : {'{', '}', '[', ']', '"', ',', ':', '\\', ' ', '1', '-', '.', 'e', 'n', '\x01'}) {
      std::string t = doc;
      t[k] = c;
      texts.push_back(t);
    }
  for (const std::string& t : texts)
    for (bool ordered : {false, true})
      for (std::uint32_t allowance : {128u, 3u, 1u}) {
        SCOPED_TRACE(t);
        const std::string recursive = recursive_outcome(t, ordered, allowance);
        const std::string flat = flat_outcome(t, ordered, allowance);
        if (recursive.starts_with("error "))
          ASSERT_EQ(flat, "gave up") << "allowance " << allowance;
        else
          ASSERT_EQ(flat, recursive) << "allowance " << allowance;
        ASSERT_EQ(parse_outcome(t, ordered, allowance), recursive) << "allowance " << allowance;
      }
}

TEST(JsonValue, SortedObjectsMatchAnOrderedMapAtEverySize) {
  const std::vector<std::string> pool = {
      "",         "a",        "b",         "ab",        "a\\u0000",  "a\\u0000b", "abcdefgh",
      "abcdefg",  "abcdefghi", "abcdefgh\\u0000", "abcdefgz", "\\u00e9", "\\u00e9a", "z",
      "Z",        "10",       "2",         "100000",    "1",         "bus_i",     "bus_type",
      "br_r",     "b_fr",     "vmax",      "vm",        "vmin",      "\\u007f",   "~",
      "abcdefghijklmno", "abcdefghijklmnp", "abcdefghijklmn", "abcdefghijklmnop",
      "abcdefgh ", "abcdefghi~"};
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
  // Every other round takes its keys in ascending order of their texts,
  // repeats side by side; trailing space lets every key take the reader's
  // short-string step.
  // The last four build objects large enough to take room from the text
  // promise, keys repeated and many sharing their first eight bytes.
  for (int round = 0; round < 804; ++round) {
    const std::size_t n = round < 800 ? (round / 2) % 40 : 5000 + 8000 * (round % 2);
    std::vector<std::string> picked;
    for (std::size_t k = 0; k < n; ++k) {
      picked.push_back(pool[next() % pool.size()]);
      if (round >= 800) picked.back() += std::to_string(next() % 4000);
    }
    if (round % 2) std::sort(picked.begin(), picked.end());
    std::string text = "{";
    std::map<std::string, std::uint64_t> want;
    for (std::size_t k = 0; k < n; ++k) {
      text += (k ? ",\"" : "\"") + picked[k] + "\":" + std::to_string(k);
      want[decode(picked[k])] = k;
    }
    text += "}";
    if (round % 4 >= 2) text += std::string(20, ' ');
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
