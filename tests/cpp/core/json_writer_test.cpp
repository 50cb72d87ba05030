/*
 * Pins how JSON values become text, byte for byte. Floats come first in their three spellings,
 * then the streaming Writer, which lays out the calls it is given, then the functions that write a
 * whole tree. Where the exact text matters it is compared with a literal; elsewhere the output
 * goes back through the reader and must give the same value. The Writer appends to a string owned
 * by the caller, so each one here starts with a fresh string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/writer.hpp"

namespace {

using namespace kelvane::core::json;

// The forms differ in where they leave positional notation and in the exponent's sign. Ir and
// Found stay positional from 1e-5 to below 1e16, Generic from 1e-6 to below 1e21, and Ir alone
// writes a plus. So 1e16 gives 1e+16, 10000000000000000.0 and 1e16.
TEST(JsonFloatText, ThreeForms) {
  struct Case {
    double x;
    const char* ir;
    const char* generic;
    // Expected from FloatForm::Found, despite the different name.
    const char* goc3;
  };
  const double inf = std::numeric_limits<double>::infinity();
  (void)inf;
  const std::vector<Case> cases = {
      {100, "100.0", "100.0", "100.0"},
      {123456789, "123456789.0", "123456789.0", "123456789.0"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e+16", "10000000000000000.0", "1e16"},
      {1.5e16, "1.5e+16", "15000000000000000.0", "1.5e16"},
      {1e20, "1e+20", "100000000000000000000.0", "1e20"},
      {2e20, "2e+20", "200000000000000000000.0", "2e20"},
      {1e21, "1e+21", "1e21", "1e21"},
      {18446744073709551616.0, "1.8446744073709552e+19", "18446744073709552000.0",
       "1.8446744073709552e19"},
      {0.5, "0.5", "0.5", "0.5"},
      {0.25, "0.25", "0.25", "0.25"},
      {12.34, "12.34", "12.34", "12.34"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "0.00001", "0.00001"},
      {0.000001, "1e-6", "0.000001", "1e-6"},
      {1e-7, "1e-7", "1e-7", "1e-7"},
      {1.5e-7, "1.5e-7", "1.5e-7", "1.5e-7"},
      {0.000001234, "1.234e-6", "0.000001234", "1.234e-6"},
      {1.5e300, "1.5e+300", "1.5e300", "1.5e300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308", "1.7976931348623157e308",
       "1.7976931348623157e308"},
      {5e-324, "5e-324", "5e-324", "5e-324"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.0, "0.0", "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0", "-0.0"},
      {1.0, "1.0", "1.0", "1.0"},
      {-1e-300, "-1e-300", "-1e-300", "-1e-300"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(float_text(c.x, FloatForm::Ir), c.ir) << c.ir;
    EXPECT_EQ(float_text(c.x, FloatForm::Generic), c.generic) << c.generic;
    EXPECT_EQ(float_text(c.x, FloatForm::Found), c.goc3) << c.goc3;
  }
}

TEST(JsonFloatText, RoundTripsThroughTheReader) {
  // The last literal is 2^53 + 1, which no double holds, so it is already 9007199254740992 before
  // it is written; the .0 in its text makes the reader keep a float rather than an integer.
  std::vector<double> xs = {0.1,
                            1.0 / 3,
                            2.0 / 3 * 1e-300,
                            123456.789e200,
                            5e-324,
                            2.2250738585072014e-308,
                            9007199254740993.0};
  for (double x : xs) {
    for (auto f : {FloatForm::Ir, FloatForm::Generic, FloatForm::Found}) {
      auto v = parse_document(float_text(x, f));
      ASSERT_TRUE(v.ok());
      EXPECT_EQ(v->as_f64(), x);
    }
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  std::string out;
  Writer w(out, WriteStyle{true});
  // Takes the writer as a parameter so that one sequence of calls feeds both layouts. Inside an
  // object a key call precedes each value.
  auto record = [](Writer& w) {
    w.begin_object();
    w.key("name");
    w.string("x");
    w.key("buses");
    // Closed with no entry between, so even the pretty layout keeps [] on one line.
    w.begin_array();
    w.end_array();
    w.key("extras");
    w.begin_object();
    w.end_object();
    w.key("geographical_tags");
    w.begin_array();
    w.string("x");
    w.end_array();
    w.key("regulating_terminal");
    w.begin_object();
    w.key("equipment");
    w.begin_object();
    w.key("component_type");
    w.string("x");
    w.key("local_id");
    w.string("x");
    w.end_object();
    w.key("terminal");
    w.u64(1);
    w.end_object();
    w.end_object();
  };
  record(w);
  EXPECT_EQ(out, R"({
  "name": "x",
  "buses": [],
  "extras": {},
  "geographical_tags": [
    "x"
  ],
  "regulating_terminal": {
    "equipment": {
      "component_type": "x",
      "local_id": "x"
    },
    "terminal": 1
  }
})");
  std::string compact;
  Writer c(compact);
  record(c);
  EXPECT_EQ(
      compact,
      R"({"name":"x","buses":[],"extras":{},"geographical_tags":["x"],"regulating_terminal":{"equipment":{"component_type":"x","local_id":"x"},"terminal":1}})");
  // Pretty and compact differ only in whitespace outside strings.
  EXPECT_TRUE(*parse_document(out) == *parse_document(compact));
}

// Keys sort by their bytes, not as numbers and not ignoring case: 10 and 11 come before 2, and B
// (0x42) before a (0x61).
TEST(JsonWriter, TreesAreWrittenInKeyOrder) {
  Object o;
  o.insert_or_assign("2", Value(1));
  o.insert_or_assign("10", Value(1));
  o.insert_or_assign("1", Value(1));
  o.insert_or_assign("11", Value(1));
  o.insert_or_assign("B", Value(Array{}));
  o.insert_or_assign("a", Value(Object{}));
  EXPECT_EQ(to_compact(Value(o)), R"({"1":1,"10":1,"11":1,"2":1,"B":[],"a":{}})");
  // Parsed input is sorted at both levels: schema also moves ahead of version inside the nested
  // object.
  auto versions = parse_document(
      R"({"kelvane_version":"0.11.5","kelvane_ir":{"version":2,"schema":"kvn-ir"},"bmopf_schema":"0.2.0"})");
  EXPECT_EQ(
      to_compact(*versions),
      R"({"bmopf_schema":"0.2.0","kelvane_ir":{"schema":"kvn-ir","version":2},"kelvane_version":"0.11.5"})");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty(*parse_document("[[], {}, [1]]")), "[\n  [],\n  {},\n  [\n    1\n  ]\n]");
}

TEST(JsonWriter, ScalarsAndEscapes) {
  std::string out;
  Writer w(out);
  w.begin_array();
  w.string("\t\n\"\\\x01/\x7f\xc3\xa9\b\f\r\x1f");
  w.i64(INT64_MIN);
  w.u64(18446744073709551615ull);
  w.boolean(true);
  w.null();
  w.f64(2.0);
  w.end_array();
  EXPECT_EQ(out,
            "[\"\\t\\n\\\"\\\\\\u0001/\x7f\xc3\xa9\\b\\f\\r\\u001f\",-9223372036854775808,"
            "18446744073709551615,true,null,2.0]");
  std::string j;
  append_quoted(j, "\b\f\t\n\r\"\\/\x7f", Escape::Controls);
  EXPECT_EQ(j, "\"\\u0008\\u000c\\t\\n\\r\\\"\\\\/\x7f\"");
}

TEST(JsonWriter, LongTextsAcrossPieces) {
  std::string text;
  for (int k = 0; k < 10000; ++k) text += static_cast<char>(k % 3 == 0 ? 1 : 'a' + k % 26);
  Object o;
  o.insert_or_assign(text, Value(text));
  for (bool pretty : {false, true}) {
    auto back = parse_document(to_text(Value(o), WriteStyle{pretty}));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get(text)->as_string(), text);
  }
}

TEST(JsonWriter, NonFinitePolicies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Object o;
  o.insert_or_assign("b", Value(nan));
  o.insert_or_assign("a", Value(Array{Value(inf), Value(2.5)}));
  o.insert_or_assign("c", Value(-inf));
  o.insert_or_assign("d", Value());
  Value v(o);
  // The default turns a non-finite number into null, also inside an array, and leaves its finite
  // neighbours alone.
  EXPECT_EQ(to_compact(v), R"({"a":[null,2.5],"b":null,"c":null,"d":null})");
  EXPECT_EQ(to_compact(v, FloatForm::Ir, NonFinite::Strings),
            R"({"a":["Infinity",2.5],"b":"NaN","c":"-Infinity","d":null})");
  // The note names the object's own fields that are written as null. That includes d, which was
  // null to begin with, but not a, whose infinity sits inside an array.
  EXPECT_EQ(non_finite_note(v),
            "non-finite numeric values written as JSON null in field(s): b, c, d");
  EXPECT_EQ(non_finite_note(Value(Array{Value()})), "");
  // What the IR writes, its reader's stored floats read back (the strings).
  EXPECT_EQ(to_compact(Value(1e16), FloatForm::Ir), "1e+16");
}

TEST(JsonWriter, JiidmLayout) {
  Reader r(
      R"({"version": "1.12", "a": [], "b": {}, "c": [1, 2.5e-7, "x"], "d": [{"k": 1}, {"k": 2}]})");
  // The ordered tree keeps document order, so version stays first; a sorted tree would start with
  // a.
  auto v = parse_ordered_finite(r);
  ASSERT_TRUE(v.ok());
  std::string out;
  // Arrays of scalars stay on one line, an object in an array opens on the line of the bracket or
  // comma before it, and the text ends with a line break.
  write_spaced(out, *v);
  EXPECT_EQ(out, R"({
  "version" : "1.12",
  "a" : [ ],
  "b" : { },
  "c" : [ 1, 2.5e-7, "x" ],
  "d" : [ {
    "k" : 1
  }, {
    "k" : 2
  } ]
}
)");
}

}  // namespace
