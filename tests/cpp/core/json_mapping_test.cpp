/*
 * Checks JSON reading along two main routes: straight from a Reader over the text, and from a
 * value first captured into a buffer. Constexpr field tables tie keys to presence marks and
 * converters, and a record spec built on a table drives read_record on both routes. For the
 * streaming route, outcome reduces a read to "ok" or the displayed error, so the expected strings
 * also pin the line and column where reading stopped. Buffered failures carry no position. A
 * refused scalar is reported at its last byte, while an array or object refused unopened is
 * reported at the byte before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/json/mapping.hpp"

namespace {

using namespace kelvane::core::json;
using kelvane::core::json::Result;

struct ComponentId {
  std::string component_type;
  std::string local_id;
};
// Table order matters twice: it is the element order of the array form, so ["bus", "7"] sets
// component_type first, and it decides which missing field is named when several are absent.
constexpr Field<ComponentId> kComponentIdFields[] = {
    {"component_type", Presence::Required, &into<&ComponentId::component_type, &read_text>},
    {"local_id", Presence::Required, &into<&ComponentId::local_id, &read_text>},
};
// The two trailing flags that kSample sets are left at their defaults here. With them unset,
// unlisted keys are skipped, even when repeated, as the "note" case in RecordForms shows.
constexpr RecordSpec<ComponentId> kComponentId{"struct ComponentId", kComponentIdFields};

// The initial weight of 1.0 differs on purpose from the 2.0 its table entry assigns, so a test can
// tell an applied default from an untouched member.
struct Sample {
  std::uint8_t terminal = 0;
  std::optional<double> rating;
  double weight = 1.0;
  std::vector<ComponentId> ids;
};
// Fills a local record and hands it over only if read_record succeeds; on failure the macro
// returns the error, so a half-filled record never leaves the function.
Result<ComponentId> read_component_id(Reader& r) {
  ComponentId c;
  KELVANE_JSON_TRY(read_record(r, kComponentId, c));
  return c;
}
Result<std::vector<ComponentId>> read_ids(Reader& r) {
  return read_list(r, read_component_id);
}
// The field table needs a function that takes just a Reader, so the float set is bound here. A
// wrong kind inside the optional keeps the inner reader's message, "expected f64".
Result<std::optional<double>> read_rating(Reader& r) {
  return read_optional(r, [](Reader& x) { return read_stored_f64(x, FloatSet::Network); });
}
Result<double> read_weight(Reader& r) {
  return read_plain_f64(r);
}
// The three presence marks differ when a field is absent: terminal fails, rating stays empty, and
// weight runs its own function. ids is Defaulted without a function and keeps its empty vector.
constexpr Field<Sample> kSampleFields[] = {
    {"terminal", Presence::Required, &into<&Sample::terminal, &read_u8>},
    {"rating", Presence::Optional, &into<&Sample::rating, &read_rating>},
    {"weight", Presence::Defaulted, &into<&Sample::weight, &read_weight>,
     [](Sample& s) { s.weight = 2.0; }},
    {"ids", Presence::Defaulted, &into<&Sample::ids, &read_ids>},
};
// With both flags set this record refuses unlisted keys, and its array form may stop early where
// the remaining fields are Defaulted.
constexpr RecordSpec<Sample> kSample{"struct Sample", kSampleFields, true, true};

// Returns the first failure as text: the read's own error, or else whatever expect_end finds after
// the value. T has to be written out by callers, because it cannot be deduced through
// std::function from a lambda.
template <class T>
std::string outcome(std::string_view text, const std::function<Result<T>(Reader&)>& read) {
  Reader r(text);
  auto v = read(r);
  if (!v.ok()) return v.error().display();
  auto end = r.expect_end();
  return end.ok() ? "ok" : end.error().display();
}

std::string record_outcome(std::string_view text) {
  return outcome<ComponentId>(text, read_component_id);
}

TEST(JsonMapping, RecordForms) {
  EXPECT_EQ(record_outcome("{}"), "missing field `component_type` at line 1 column 2");
  EXPECT_EQ(record_outcome("{\"local_id\": \"7\"}"),
            "missing field `component_type` at line 1 column 17");
  EXPECT_EQ(record_outcome(
                R"({"component_type": "bus", "local\u005fid": "7", "note": [[[[]]]], "note": 1})"),
            "ok");
  EXPECT_EQ(record_outcome("[\"bus\"]"),
            "invalid length 1, expected struct ComponentId with 2 elements at line 1 column 7");
  EXPECT_EQ(record_outcome("[]"),
            "invalid length 0, expected struct ComponentId with 2 elements at line 1 column 2");
  // The array form stops after the last listed field. A comma followed by another element is
  // reported at that element's first byte, column 14, while a comma followed by the closing
  // bracket gets the trailing comma text instead.
  EXPECT_EQ(record_outcome("[\"bus\", \"7\", \"x\"]"), "trailing characters at line 1 column 14");
  EXPECT_EQ(record_outcome("[\"bus\", \"7\",]"), "trailing comma at line 1 column 13");
  // The repeat is refused although both values are equal. The key's closing quote is column 40,
  // but the blank before the colon has been passed too, which gives 41.
  EXPECT_EQ(record_outcome("{\"component_type\": \"a\", \"component_type\" : \"a\"}"),
            "duplicate field `component_type` at line 1 column 41");
  EXPECT_EQ(record_outcome("5"),
            "invalid type: integer `5`, expected struct ComponentId at line 1 column 1");
  EXPECT_EQ(record_outcome("{\"component_type\": null}"),
            "invalid type: null, expected a string at line 1 column 23");
  // Columns restart after each newline: the closing brace is the seventh byte of the third line. A
  // missing field is known only once the object has ended.
  EXPECT_EQ(record_outcome("{\n\"local_id\": \"7\",\n\"x\": 1}"),
            "missing field `component_type` at line 3 column 7");
  EXPECT_EQ(record_outcome("{\"component_type\": \"a\", \"local_id\": \"b\" x"),
            "expected `,` or `}` at line 1 column 41");
  // With no byte read, the column is 0.
  EXPECT_EQ(record_outcome(""), "EOF while parsing a value at line 1 column 0");
}

TEST(JsonMapping, TableDrivenRecordWithPresenceMarks) {
  auto read_sample = [](Reader& r) -> Result<Sample> {
    Sample s;
    KELVANE_JSON_TRY(read_record(r, kSample, s));
    return s;
  };
  // The list mixes both record forms, and the second entry gives its keys in reverse table order.
  Reader ok_reader(
      R"({"terminal": 3, "ids": [["bus", "1"], {"local_id": "2", "component_type": "gen"}]})");
  auto s = read_sample(ok_reader);
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(s->terminal, 3);
  EXPECT_FALSE(s->rating.has_value());
  // A result of 2.0 rather than the member initializer's 1.0 proves that the Defaulted function
  // ran.
  EXPECT_EQ(s->weight, 2.0);
  ASSERT_EQ(s->ids.size(), 2u);
  EXPECT_EQ(s->ids[1].component_type, "gen");
  // Two elements fill terminal and rating; weight and ids are both Defaulted, so the array may end
  // here and weight still becomes 2.0.
  Reader pos_reader(R"([1, "NaN"])");
  auto p = read_sample(pos_reader);
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(std::isnan(*p->rating));
  EXPECT_EQ(p->weight, 2.0);

  auto run = [&](std::string_view t) { return outcome<Sample>(t, read_sample); };
  // Optional is not enough in the array form: rating may be absent from an object, but an array
  // that ends before it fails. The length given, 1, is the number of elements found.
  EXPECT_EQ(run("[1]"),
            "invalid length 1, expected struct Sample with 4 elements at line 1 column 3");
  EXPECT_EQ(
      run("{\"terminal\": 1, \"extra\": 1}"),
      "unknown field `extra`, expected one of `terminal`, `rating`, `weight`, `ids` at line 1 "
      "column 23");
  EXPECT_EQ(run("{\"terminal\": 256}"),
            "invalid value: integer `256`, expected u8 at line 1 column 16");
  EXPECT_EQ(run("{\"terminal\": 1, \"rating\": true}"),
            "invalid type: boolean `true`, expected f64 at line 1 column 30");
  EXPECT_EQ(run("{\"terminal\": 1, \"ids\": \"abc\"}"),
            "invalid type: string \"abc\", expected a sequence at line 1 column 28");
  EXPECT_EQ(run("true"), "invalid type: boolean `true`, expected struct Sample at line 1 column 4");
}

TEST(JsonMapping, IntegerKinds) {
  // Erases the integer type so that readers of different widths can share one table.
  struct Case {
    std::function<Result<std::int64_t>(Reader&)> read;
    std::string text;
    std::string expected;
  };
  // Wraps a reader of any integer type. The cast may change a large u64, such as
  // 18446744073709551615, but outcome looks only at success, so the value is not compared.
  auto as64 = [](auto f) {
    return [f](Reader& r) -> Result<std::int64_t> {
      auto v = f(r);
      if (!v.ok()) return std::move(v).error();
      return static_cast<std::int64_t>(*v);
    };
  };
  // Two failures are kept apart: an integer outside the range is an invalid value, and any other
  // kind is an invalid type. Kind follows spelling, not magnitude: 1.0 and 1e20 are floating
  // point, and so is -0, since an integer could not keep its sign.
  std::vector<Case> cases = {
      {as64(read_u8), "255", "ok"},
      {as64(read_u8), "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {as64(read_u8), "-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {as64(read_u8), "1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {as64(read_u8), "\"1\"", "invalid type: string \"1\", expected u8 at line 1 column 3"},
      {as64(read_u8), "-0", "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"},
      {as64(read_u8), "[1]", "invalid type: sequence, expected u8 at line 1 column 0"},
      {as64(read_i32), "-2147483648", "ok"},
      {as64(read_i32), "2147483648",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {as64(read_u64), "18446744073709551615", "ok"},
      {as64(read_u64), "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {as64(read_u32), "5.0",
       "invalid type: floating point `5.0`, expected u32 at line 1 column 3"},
      {as64(read_u32), "4294967296",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {as64(read_u32), "4294967295", "ok"},
      {as64(read_usize), "1e20",
       "invalid type: floating point `1e20`, expected usize at line 1 column 4"},
      {as64(read_i64), "null", "invalid type: null, expected i64 at line 1 column 4"},
  };
  // The input text is streamed so that a failing row can be identified.
  for (auto& c : cases) EXPECT_EQ(outcome<std::int64_t>(c.text, c.read), c.expected) << c.text;
}

TEST(JsonMapping, StoredAndPlainFloats) {
  // The two sets accept the same spelled-out values but word their refusals differently, as the
  // null and "nan" cases below show.
  auto net = [](Reader& r) { return read_stored_f64(r, FloatSet::Network); };
  auto calc = [](Reader& r) { return read_stored_f64(r, FloatSet::Calculation); };
  std::function<Result<double>(Reader&)> n = net, c = calc,
                                         p = [](Reader&r) { return read_plain_f64(r); };
  EXPECT_EQ(outcome<double>("1", n), "ok");
  EXPECT_EQ(outcome<double>("\"Infinity\"", n), "ok");
  EXPECT_EQ(outcome<double>("\"-Infinity\"", n), "ok");
  // The escape is decoded before the word is matched, so this is "NaN". Matching is
  // case-sensitive: "nan" is refused next.
  EXPECT_EQ(outcome<double>("\"\\u004eaN\"", n), "ok");
  EXPECT_EQ(outcome<double>("\"nan\"", n),
            "invalid value: string \"nan\", expected a number or one of \"Infinity\", "
            "\"-Infinity\", \"NaN\" at line 1 column 5");
  EXPECT_EQ(outcome<double>("null", n),
            "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or "
            "\"NaN\" at line 1 column 4");
  EXPECT_EQ(outcome<double>("true", n),
            "invalid type: boolean `true`, expected f64 at line 1 column 4");
  // A number too large for a double is an error here, not infinity; infinity has to be spelled as
  // a string.
  EXPECT_EQ(outcome<double>("1e400", n), "number out of range at line 1 column 5");
  EXPECT_EQ(outcome<double>("null", c),
            "invalid type: null, expected a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\" "
            "at line 1 column 4");
  EXPECT_EQ(outcome<double>("\"nan\"", c), "invalid stored float `nan` at line 1 column 5");
  // The plain reader takes no spelled-out values, not even those the stored readers accept.
  EXPECT_EQ(outcome<double>("\"NaN\"", p),
            "invalid type: string \"NaN\", expected f64 at line 1 column 5");
  EXPECT_EQ(outcome<double>("{}", p), "invalid type: map, expected f64 at line 1 column 0");
  // An array refused as a float first takes a nesting unit.
  std::string deep = std::string(127, '[') + "[]" + std::string(127, ']');
  Reader r(deep);
  // Opens 127 arrays by hand, which still fits the nesting limit. The next value, at column 128,
  // is one array too many, so the float read reports the recursion limit rather than an invalid
  // type.
  for (int k = 0; k < 127; ++k) {
    r.peek();
    ASSERT_TRUE(r.begin_array().ok());
    // Each array needs a fresh flag, because its first element has no comma before it.
    bool first = true;
    ASSERT_TRUE(*r.next_element(first));
  }
  EXPECT_EQ(read_stored_f64(r, FloatSet::Network).error().display(),
            "recursion limit exceeded at line 1 column 128");
  Reader nan_reader("\"NaN\"");
  double x = *read_stored_f64(nan_reader, FloatSet::Network);
  // NaN compares unequal to itself, so the bits are compared instead; they must be the positive
  // quiet NaN with no further payload bits.
  std::uint64_t bits;
  std::memcpy(&bits, &x, 8);
  EXPECT_EQ(bits, 0x7ff8000000000000ull);
}

TEST(JsonMapping, ListsMapsAndBounds) {
  auto strings = [](Reader& r) { return read_list(r, read_text); };
  std::function<Result<std::vector<std::string>>(Reader&)> sl = strings;
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\",]", sl),
            "trailing comma at line 1 column 11");
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\" \"b\"]", sl),
            "expected `,` or `]` at line 1 column 6");
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\",", sl),
            "EOF while parsing a value at line 1 column 5");
  std::function<Result<std::vector<std::string>>(Reader&)> bounded = [](Reader& r) {
    return read_bounded_list(r, read_text, 2, "history notes");
  };
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\"]", bounded), "ok");
  // The count is checked after the surplus element has been read: "c" ends at column 14. An
  // element of the wrong kind in that place therefore fails with its own type error first, as the
  // next case shows.
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\", \"c\"]", bounded),
            "a stored record carries more than 2 history notes at line 1 column 14");
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\", 5]", bounded),
            "invalid type: integer `5`, expected a string at line 1 column 12");
  EXPECT_EQ(
      outcome<std::vector<std::string>>("null", bounded),
      "invalid type: null, expected a sequence of at most 2 history notes at line 1 column 4");
  std::function<Result<std::string>(Reader&)> bt = [](Reader& r) {
    return read_bounded_text(r, 3, "record target");
  };
  EXPECT_EQ(outcome<std::string>("\"\\u00e9a\"", bt), "ok");
  EXPECT_EQ(outcome<std::string>("\"\\u00e9ab\"", bt),
            "a stored record target exceeds 3 bytes at line 1 column 10");
  EXPECT_EQ(
      outcome<std::string>("1", bt),
      "invalid type: integer `1`, expected a record target of at most 3 bytes at line 1 column 1");

  // The last value of a repeated key wins, so two entries remain, and iteration follows key order:
  // "a" comes first although "b" opens the text.
  Reader sm(R"({"b": "1", "a": "2", "b": "3"})");
  auto m = read_string_map(sm);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->begin()->second, "2");
  EXPECT_EQ(m->at("b"), "3");
  std::function<Result<StringMap>(Reader&)> smf = read_string_map;
  EXPECT_EQ(outcome<StringMap>(R"({"a": 1})", smf),
            "invalid type: integer `1`, expected a string at line 1 column 7");

  // Extras also iterate in key order, and nested values keep their number kind: 2.5 stays F64
  // beside the integer 1.
  Reader ex(R"({"z": 1, "a": {"y": [1, 2.5, "x", null, true]}})");
  auto extras = read_extras(ex);
  ASSERT_TRUE(extras.ok());
  EXPECT_EQ(extras->begin()->key, "a");
  EXPECT_EQ(extras->find("a")->get("y")->as_array()[1].kind(), Kind::F64);

  std::function<Result<Object>(Reader&)> vm = [](Reader& r) {
    return read_value_map(r, 2, "parameter keys");
  };
  // A repeated key is allowed here, unlike in a record.
  EXPECT_EQ(outcome<Object>(R"({"a": 1, "a": 2})", vm), "ok");
  EXPECT_EQ(outcome<Object>(R"({"": 1})", vm),
            "a stored record carries an invalid parameter keys key at line 1 column 3");
  // A NUL character makes a key invalid just as emptiness does. The check sees the decoded key,
  // and the error stands at its closing quote, column 11.
  EXPECT_EQ(outcome<Object>(R"({"a\u0000b": 1})", vm),
            "a stored record carries an invalid parameter keys key at line 1 column 11");
  // The bound counts members, not distinct keys: the third member repeats "a" and still exceeds 2.
  // It is refused at the end of its key, column 20, before its value is read.
  EXPECT_EQ(outcome<Object>(R"({"a": 1, "b": 2, "a": 3})", vm),
            "a stored record carries more than 2 parameter keys at line 1 column 20");
  EXPECT_EQ(
      outcome<Object>("[]", vm),
      "invalid type: sequence, expected an object of at most 2 parameter keys at line 1 column 0");

  std::function<Result<std::vector<double>>(Reader&)> fixed = [](Reader& r) {
    return read_fixed_f64(r, 3, FloatSet::Calculation);
  };
  EXPECT_EQ(outcome<std::vector<double>>("[1, 2]", fixed),
            "invalid length 2, expected an array of length 3 at line 1 column 6");
  // Reading stops at the fixed length, so a surplus element is trailing characters at its first
  // byte, not a length of 4.
  EXPECT_EQ(outcome<std::vector<double>>("[1, 2, 3, 4]", fixed),
            "trailing characters at line 1 column 11");
}

TEST(JsonMapping, Pairs) {
  auto pair = [](Reader& r) { return read_fixed(r, 2, msg::kTuple2, read_text); };
  std::function<Result<std::vector<std::string>>(Reader&)> p = pair;
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\", \"b\"]", p), "ok");
  EXPECT_EQ(outcome<std::vector<std::string>>("[\"a\"]", p),
            "invalid length 1, expected a tuple of size 2 at line 1 column 5");
  EXPECT_EQ(outcome<std::vector<std::string>>("{}", p),
            "invalid type: map, expected a tuple of size 2 at line 1 column 0");
  // A captured array knows its full length, so the same kind of surplus that the streaming reader
  // calls trailing characters is reported as an invalid length of 3.
  Reader r("[\"a\", \"b\", \"c\"]");
  auto v = capture(r);
  auto b = fixed_of(*v, 2, msg::kTuple2, text_of);
  EXPECT_EQ(b.error().text(), "invalid length 3, expected 2 elements in sequence");
}

TEST(JsonMapping, UnitEnumerations) {
  static constexpr std::string_view kTokens[] = {"source", "synthetic", "manual", "derived"};
  std::function<Result<std::optional<std::size_t>>(Reader&)> e = [](Reader& r) {
    return read_unit_enum(r, kTokens);
  };
  // The third argument only adds null to what is accepted; without it null fails with "expected
  // value".
  std::function<Result<std::optional<std::size_t>>(Reader&)> opt = [](Reader& r) {
    return read_unit_enum(r, kTokens, true);
  };
  using R = std::optional<std::size_t>;
  EXPECT_EQ(outcome<R>("\"manual\"", e), "ok");
  // A variant may also be written as an object with one key whose value is null. Other values fail
  // as "expected unit", and a second member is refused at the comma before it.
  EXPECT_EQ(outcome<R>("{\"derived\": null}", e), "ok");
  EXPECT_EQ(
      outcome<R>("\"Source\"", e),
      "unknown variant `Source`, expected one of `source`, `synthetic`, `manual`, `derived` at "
      "line 1 column 8");
  EXPECT_EQ(outcome<R>("{\"source\": 1}", e),
            "invalid type: integer `1`, expected unit at line 1 column 12");
  EXPECT_EQ(outcome<R>("{\"source\": {}}", e),
            "invalid type: map, expected unit at line 1 column 11");
  EXPECT_EQ(outcome<R>("{\"source\": null, \"manual\": null}", e),
            "expected value at line 1 column 16");
  EXPECT_EQ(outcome<R>("{}", e), "expected value at line 1 column 2");
  EXPECT_EQ(outcome<R>("{1: null}", e), "key must be a string at line 1 column 2");
  EXPECT_EQ(outcome<R>("5", e), "expected value at line 1 column 1");
  EXPECT_EQ(outcome<R>("null", e), "expected value at line 1 column 1");
  EXPECT_EQ(outcome<R>("null", opt), "ok");
  // With two tokens the message joins them with "or"; the longer lists use "one of".
  static constexpr std::string_view kTwo[] = {"VA_FRACTION", "VAR"};
  Reader kvar("\"KVAR\"");
  EXPECT_EQ(read_unit_enum(kvar, kTwo).error().text(),
            "unknown variant `KVAR`, expected `VA_FRACTION` or `VAR`");

  static constexpr std::string_view kModes[] = {"off", "voltage", "reactive"};
  // The buffered route is more lenient than the streaming one: it takes an empty object as the
  // unit value and a bare integer as a variant index. With three modes, 2 is the last index and 3
  // is out of range, while a negative number is refused by type.
  auto buffered = [](std::string_view t) {
    Reader r(t);
    auto v = capture(r);
    auto i = unit_enum_of(*v, kModes);
    return i.ok() ? std::to_string(*i) : i.error().display();
  };
  EXPECT_EQ(buffered("{\"voltage\": 1}"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(buffered("{\"voltage\": {}}"), "1");
  EXPECT_EQ(buffered("{}"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(buffered("2"), "2");
  EXPECT_EQ(buffered("3"), "invalid value: integer `3`, expected variant index 0 <= i < 3");
  EXPECT_EQ(buffered("-2"), "invalid type: integer `-2`, expected string or map");
  EXPECT_EQ(buffered("\"volt\""),
            "unknown variant `volt`, expected one of `off`, `voltage`, `reactive`");
  // Reading from a parsed document is strict again: an empty object is not a unit value, and an
  // index is refused. The document is dereferenced unchecked, so the texts passed here must be
  // valid JSON.
  auto tree = [](std::string_view t) {
    auto i = unit_enum_of_tree(*parse_document(t), kModes);
    return i.ok() ? std::to_string(*i) : i.error().display();
  };
  EXPECT_EQ(tree("{\"voltage\": {}}"), "invalid type: map, expected unit");
  EXPECT_EQ(tree("{\"voltage\": null}"), "1");
  EXPECT_EQ(tree("2"), "invalid type: integer `2`, expected string or map");
}

struct Branchish {
  double rate = 0;
  std::uint32_t from = 0;
  std::string name;
};
Result<double> rate_of(BufferedValue& v) {
  return stored_f64_of(v, FloatSet::Network);
}
// The bound given to uint_of is the largest 32-bit value, so the cast below keeps the number
// unchanged. Both have to change together if the width does.
Result<std::uint32_t> u32_of(BufferedValue& v) {
  auto x = uint_of(v, 4294967295u, "u32");
  if (!x.ok()) return std::move(x).error();
  return static_cast<std::uint32_t>(*x);
}
// The Reader converter slot is null in these rows, and the last slot holds a converter for
// captured values instead, so this table serves only the buffered route.
constexpr Field<Branchish> kBranchishFields[] = {
    {"rate", Presence::Defaulted, nullptr, [](Branchish& b) { b.rate = 9; },
     &into_buffered<&Branchish::rate, &rate_of>},
    {"from", Presence::Required, nullptr, nullptr, &into_buffered<&Branchish::from, &u32_of>},
    {"name", Presence::Required, nullptr, nullptr, &into_buffered<&Branchish::name, &text_of>},
};
constexpr RecordSpec<Branchish> kBranchish{"struct Branchish", kBranchishFields, true, true};

TEST(JsonMapping, BufferedRecords) {
  auto run = [](std::string_view t) {
    Reader r(t);
    auto v = capture(r);
    // EXPECT is used because gtest's ASSERT macros need a function returning void. Texts given to
    // run must therefore be valid JSON, since the value is dereferenced next.
    EXPECT_TRUE(v.ok());
    Branchish b;
    auto s = read_record(*v, kBranchish, b);
    if (!s.ok()) return s.error().display();
    return std::to_string(b.rate) + "/" + std::to_string(b.from) + "/" + b.name;
  };
  // The first element may be absent because rate is Defaulted; the failure comes at from, whose
  // index is 1, and that index is the length reported for an empty array.
  EXPECT_EQ(run("[]"), "invalid length 1, expected struct Branchish with 3 elements");
  EXPECT_EQ(run("[\"Infinity\", 2, \"x\"]"), "inf/2/x");
  // Surplus elements are counted in full, giving 4 against the 3 listed.
  EXPECT_EQ(run("[1, 2, \"x\", 4]"), "invalid length 4, expected 3 elements in sequence");
  // rate shows its table default of 9 rather than the member initializer's 0, and the keys need
  // not follow table order.
  EXPECT_EQ(run(R"({"name": "y", "from": 7})"), "9.000000/7/y");
  EXPECT_EQ(run(R"({"name": "y", "from": 7, "from": 8})"), "duplicate field `from`");
  EXPECT_EQ(run(R"({"name": "y", "x": 1})"),
            "unknown field `x`, expected one of `rate`, `from`, `name`");
  EXPECT_EQ(run(R"({"name": "y"})"), "missing field `from`");
  EXPECT_EQ(run(R"({"name": "y", "from": -1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(run(R"({"name": "y", "from": 1.0})"),
            "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(run(R"({"name": 1, "from": 1})"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(run(R"({"rate": true, "name": "y", "from": 1})"),
            "invalid type: boolean `true`, expected f64");
  EXPECT_EQ(run("5"), "invalid type: integer `5`, expected struct Branchish");
  Reader lr("[1, 2, \"x\"]");
  auto lv = capture(lr);
  // One element that fails its converter fails the whole list, although 1 and 2 were fine.
  auto list = list_of(*lv, u32_of);
  EXPECT_EQ(list.error().text(), "invalid type: string \"x\", expected u32");
  Reader nr("null");
  auto nv = capture(nr);
  // A captured null is a success without a value, not an error from u32_of.
  auto none = optional_of(*nv, u32_of);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(JsonMapping, FoundDescriptions) {
  // The word used for null is chosen by the caller; here it reads "unit value", where the reader
  // errors above say "null".
  EXPECT_EQ(Found::null().describe(NullWord::UnitValue), "unit value");
  // Found strings are quoted with escapes, so a quote or newline in the input cannot break up the
  // message.
  EXPECT_EQ(Found::string("a\"b\n").describe(), "string \"a\\\"b\\n\"");
  Number f;
  f.kind = Number::Kind::F64;
  f.f = 1.5e-7;
  EXPECT_EQ(Found::number(f).describe(), "floating point `1.5e-7`");
  EXPECT_EQ(msg::invalid_type(Found::other("unit variant"), "u8"),
            "invalid type: unit variant, expected u8");
  // The noun follows the count: "1 element" but "9 elements".
  EXPECT_EQ(msg::with_elements("struct ProbedSystem", 1), "struct ProbedSystem with 1 element");
  EXPECT_EQ(msg::with_elements(msg::struct_variant("LoadVoltageModel", "Zip"), 9),
            "struct variant LoadVoltageModel::Zip with 9 elements");
  EXPECT_EQ(msg::tag_or_content("type", "data"), "\"type\" or \"data\"");
  EXPECT_EQ(msg::tag_content_or_ignored("kind", "limits"),
            "\"kind\", \"limits\", or other ignored fields");
  EXPECT_EQ(msg::elements_in_sequence(1), "1 element in sequence");
  EXPECT_EQ(msg::invalid_length(5, msg::kFewerElements),
            "invalid length 5, expected fewer elements in array");
}

}  // namespace
