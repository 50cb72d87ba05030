/*
 * Pins down how JSON text is read, through tables of literal inputs, generated numbers and
 * comparisons between two ways of reading the same bytes. Syntax cases go through both
 * parse_document, which builds a value, and Reader::skip_value, which passes over it, and outcomes
 * are reduced to strings so that messages and positions compare in one step. Float results are
 * held against std::from_chars, and bracket_end against a plain walk written here. Several tests
 * read a text twice, with little or much room behind it, because the reader may take a different
 * path in each case. The pull tests drive a Reader by hand, where each begin call must be matched
 * by its end call.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/json/brackets.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace {

using namespace kelvane::core::json;

// Folds success into "ok" and failure into the displayed message, so a table row checks wording,
// line and column together.
std::string parse_outcome(std::string_view text) {
  auto v = parse_document(text);
  return v ? "ok" : v.error().display();
}

// skip_value stops after one value, so expect_end has to follow it. Without that second step "1 2"
// would come out "ok" here, while parse_document reports trailing characters at column 3.
std::string skip_outcome(std::string_view text) {
  Reader r(text);
  auto s = r.skip_value();
  if (s) s = r.expect_end();
  return s ? "ok" : s.error().display();
}

// One row of the syntax table. With skip_same false the skipper must answer "ok" to the text,
// which is stricter than leaving its answer unchecked.
struct SyntaxCase {
  std::string text;
  std::string expected;
  bool skip_same = true;  // the skipper checks grammar only
};

TEST(JsonReader, SyntaxFailuresAndPositions) {
  const std::vector<SyntaxCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1, 2,]", "trailing comma at line 1 column 7"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"NaN", "expected value at line 1 column 1"},
      {"Infinity", "expected value at line 1 column 1"},
      {"-Infinity", "invalid number at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals e", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"ab\\", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8", false},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9", false},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", false},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", false},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3", false},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 4", false},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5", false},
      {"1e400", "number out of range at line 1 column 5", false},
      {"[1.7976931348623159e308]", "number out of range at line 1 column 23", false},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"{\n\"a\":\r\n[1,,]}", "expected value at line 3 column 4"},
      {"/* c */ 1", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_outcome(c.text), c.expected) << c.text;
    // Rows marked false are well formed by grammar but fail on meaning: surrogate pairing, UTF-8
    // validity or number range. Making the skipper check these as well would break the else
    // branch.
    if (c.skip_same)
      EXPECT_EQ(skip_outcome(c.text), c.expected) << "skip " << c.text;
    else
      EXPECT_EQ(skip_outcome(c.text), "ok") << "skip " << c.text;
  }
}

// Accept / reject table written from RFC 8259's grammar.
TEST(JsonReader, Rfc8259Conformance) {
  // Includes the edges of what must be let through: a raw 0x7f byte in a string, since only bytes
  // below 0x20 count as control characters, an empty key, an escaped NUL, and an integer of 30
  // digits, too long for 64 bits.
  const std::vector<std::string> accept = {"0",
                                           "-0",
                                           "1",
                                           "-1",
                                           "1.5",
                                           "-1.5e-3",
                                           "1E10",
                                           "1e+10",
                                           "0.0e0",
                                           "true",
                                           "false",
                                           "null",
                                           "\"\"",
                                           "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\"",
                                           "\"\xe2\x82\xac\"",
                                           "[]",
                                           "{}",
                                           " [ 1 , 2 ] ",
                                           "{\"a\":{\"b\":[{}]}}",
                                           "\t\r\n 5 \t\r\n",
                                           "\"\\ud83d\\ude00\"",
                                           "[[[]]]",
                                           "{\"\":0}",
                                           "\"\x7f\"",
                                           "123456789012345678901234567890",
                                           "\"\\u0000\""};
  // Only the fact of refusal is checked for these, not the message. A byte order mark before the
  // value is among them, so a caller whose input may carry one has to strip it first.
  const std::vector<std::string> reject = {
      "[1,]",      "{\"a\":1,}",    "01",       "1.",   ".1",
      "+1",        "0x10",          "Infinity", "NaN",  "'a'",
      "[1;2]",     "{a:1}",         "\"\t\"",   "[",    "]",
      "{\"a\"}",   "1 1",           "tRue",     "nul",  "\"\\a\"",
      "\"\\u00\"", "--1",           "1e1.5",    "[,1]", "{,}",
      "\x00",      "\xef\xbb\xbf{}"};
  for (auto& t : accept) {
    EXPECT_EQ(parse_outcome(t), "ok") << t;
    EXPECT_EQ(skip_outcome(t), "ok") << t;
  }
  for (auto& t : reject) {
    EXPECT_NE(parse_outcome(t), "ok") << t;
    EXPECT_NE(skip_outcome(t), "ok") << t;
  }
}

// Fixes which Number kind a literal gets. Integers without a sign are U64 up to 2^64 - 1, negative
// ones are NegI64 down to -2^63, and anything beyond those bounds, or written with a fraction or
// exponent, is F64.
TEST(JsonReader, NumberClassification) {
  auto num = [](std::string_view t) {
    Reader r(t);
    r.peek();
    auto n = r.read_number();
    EXPECT_TRUE(n.ok()) << t;
    // EXPECT_TRUE does not stop the test, so a failed read returns a default Number rather than
    // dereferencing a result that holds an error.
    return n.ok() ? *n : Number{};
  };
  EXPECT_EQ(num("0").kind, Number::Kind::U64);
  EXPECT_EQ(num("18446744073709551615").u, 18446744073709551615ull);
  EXPECT_EQ(num("18446744073709551615").kind, Number::Kind::U64);
  // One past the largest U64 value switches to F64 instead of wrapping or failing. The value is
  // 2^64, which a double holds exactly, so the next check can ask for equality.
  EXPECT_EQ(num("18446744073709551616").kind, Number::Kind::F64);
  EXPECT_EQ(num("18446744073709551616").f, 18446744073709551616.0);
  EXPECT_EQ(num("-9223372036854775808").kind, Number::Kind::NegI64);
  EXPECT_EQ(num("-9223372036854775808").i, INT64_MIN);
  EXPECT_EQ(num("-9223372036854775809").kind, Number::Kind::F64);
  EXPECT_EQ(num("-5").i, -5);
  // An integer kind has no negative zero, so "-0" must become F64 to keep its sign. signbit is
  // needed to see it, because -0.0 == 0.0 is true.
  Number z = num("-0");
  EXPECT_EQ(z.kind, Number::Kind::F64);
  EXPECT_TRUE(std::signbit(z.f));
  EXPECT_EQ(num("1.0").kind, Number::Kind::F64);
  EXPECT_EQ(num("3e0").kind, Number::Kind::F64);
  EXPECT_EQ(num("1e2").f, 100.0);
  // Too small a magnitude is not an error: it becomes zero with the sign of the text. Too large a
  // magnitude is an error, as the end of this test shows.
  EXPECT_EQ(num("1e-400").f, 0.0);
  EXPECT_TRUE(std::signbit(num("-1e-400").f));
  // A zero significand stays zero whatever the exponent, so range must not be judged from the
  // exponent alone.
  EXPECT_EQ(num("0.0000e99999").f, 0.0);
  // Correct rounding, ties to even.
  EXPECT_EQ(num("9007199254740993.0").f, 9007199254740992.0);
  // Doubles from 2^53 = 9007199254740992 upward are 2 apart, so odd integers there lie exactly
  // halfway. The one ending in 993 goes down to 992 and the one ending in 995 goes up to 996, each
  // time to the neighbour with the even significand.
  EXPECT_EQ(num("9007199254740995e0").f, 9007199254740996.0);
  // This value is subnormal, just under the smallest normal double. The next two lines take the
  // smallest subnormal and the largest finite double.
  EXPECT_EQ(num("2.2250738585072011e-308").f, 2.2250738585072011e-308);
  EXPECT_EQ(num("5e-324").f, 5e-324);
  EXPECT_EQ(num("1.7976931348623157e308").f, 1.7976931348623157e308);
  EXPECT_EQ(num("0.1").f, 0.1);
  // Integers of any length are floats.
  std::string big(309, '0');
  // A 1 followed by 308 zeros is 1e308 and still fits. The zero pushed on below makes it 1e309,
  // above the largest double of about 1.8e308, so the plain integer form must report the range
  // error too.
  big[0] = '1';
  EXPECT_EQ(num(big).f, 1e308);
  big.push_back('0');
  Reader over(big);
  over.peek();
  EXPECT_EQ(over.read_number().error().text(), "number out of range");
}

// Every float the reader converts equals std::from_chars on the same text,
// whichever path it takes.
TEST(JsonReader, FloatConversionMatchesFromChars) {
  // A fixed seed makes each run draw the same texts, so a failure can be repeated. It must not be
  // zero, since xorshift would then return zero forever.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int k = 0; k < 20000; ++k) {
    std::string t;
    if (next() % 2) t += '-';
    // Draws 0 to 5 integer digits, where 0 stands for a lone '0'. Longer runs start with 1 to 9,
    // because a leading zero would be refused by the grammar.
    int int_digits = static_cast<int>(next() % 6);
    if (int_digits == 0) {
      t += '0';
    } else {
      t += static_cast<char>('1' + next() % 9);
      for (int d = 1; d < int_digits; ++d) t += static_cast<char>('0' + next() % 10);
    }
    // Up to 21 fraction digits behind 5 integer digits gives 26, more than a 64-bit significand
    // can hold, so the reader's handling of long digit runs is drawn as well as the short case.
    int frac = static_cast<int>(next() % 22);
    if (frac) {
      t += '.';
      for (int d = 0; d < frac; ++d) t += static_cast<char>('0' + next() % 10);
    }
    if (next() % 3 == 0) {
      t += 'e';
      // Exponents run from -30 to 30. The cast to int comes before the subtraction, which would
      // otherwise wrap around in unsigned arithmetic.
      t += std::to_string(static_cast<int>(next() % 61) - 30);
    }
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    // Alone, and far from the end of the text (the quick road of short numbers).
    for (const std::string& text : {t, t + ",                                                 "}) {
      Reader r(text);
      r.peek();
      auto n = r.read_number();
      ASSERT_TRUE(n.ok()) << t;
      // as_f64 is used because a draw with neither fraction nor exponent, such as "123", has an
      // integer kind.
      EXPECT_EQ(n->as_f64(), want) << t;
      // The equality above cannot tell -0.0 from 0.0, so the sign of a zero is compared with the
      // text. The kind test leaves out a plain "0", which is U64 and has no sign to keep.
      if (n->kind == Number::Kind::F64 && want == 0) {
        EXPECT_EQ(std::signbit(n->f), t[0] == '-') << t;
      }
    }
  }
  // Significands at or next to a midpoint between two doubles (2^53 + odd
  // and its neighbours), placed at every power of ten the quick paths take.
  for (std::uint64_t base : {std::uint64_t{1} << 53, std::uint64_t{1} << 54, std::uint64_t{1} << 60,
                             std::uint64_t{1} << 63}) {
    for (std::uint64_t odd = 0; odd < 64; ++odd) {
      const std::string digits = std::to_string(base + odd);
      for (int e = -30; e <= 30; e += 3) {
        // The exponent is written even when it is 0, so "9007199254740993e0" goes through float
        // conversion instead of being read as an exact integer.
        const std::string t = digits + "e" + std::to_string(e);
        Reader r(t);
        r.peek();
        auto n = r.read_number();
        ASSERT_TRUE(n.ok()) << t;
        double want = 0;
        std::from_chars(t.data(), t.data() + t.size(), want);
        EXPECT_EQ(n->as_f64(), want) << t;
      }
    }
  }
  // Decimal fractions whose significand passes 2^53 at or beside a midpoint
  // (ties to even), up to 19 fraction digits behind a lone zero; far from
  // the end of the text, where the quick road reads them.
  const std::string far(60, ' ');
  for (std::uint64_t odd = 1; odd < 400; odd += 2) {
    // w lies between 2^52 and 2^53, where doubles are 1 apart, so w + 0.5 is an exact midpoint
    // while .4999 and .5001 fall just beside it. w is also odd, so the tie goes up: for odd = 1,
    // 4503599627378415.5 becomes 4503599627378416. 2 * w + 1 lies above 2^53, where odd integers
    // are themselves midpoints.
    const std::uint64_t w = (std::uint64_t{1} << 52) + odd * 7919;
    for (const std::string& t :
         {std::to_string(w) + ".5", std::to_string(w) + ".25", std::to_string(w) + ".75",
          std::to_string(w / 2) + ".125", std::to_string(w / 4) + ".0625",
          std::to_string(2 * w + 1) + ".0", std::to_string(2 * w + 1) + ".00",
          std::to_string(w) + ".4999", std::to_string(w) + ".5001",
          "0." + std::to_string(w * 1000 + odd), "-0.00" + std::to_string(w * 100 + odd)}) {
      double want = 0;
      std::from_chars(t.data(), t.data() + t.size(), want);
      const std::string text = t + "," + far;
      Reader r(text);
      r.peek();
      auto n = r.read_number();
      ASSERT_TRUE(n.ok()) << t;
      // Texts such as those ending in ".0" have whole values but must still be F64: the spelling
      // decides the kind, not the value.
      EXPECT_EQ(n->kind, Number::Kind::F64) << t;
      EXPECT_EQ(n->as_f64(), want) << t;
      // The reader must stop exactly on the comma. A path that loads several bytes at once could
      // get the value right and still leave the offset wrong.
      EXPECT_EQ(r.offset(), t.size()) << t;
    }
  }
}

// Numbers read the same, failures included, whether they lie far from the
// end of the text (where short numbers take a quick road) or near it.
TEST(JsonReader, NumbersReadAlikeAtAndFarFromTheEnd) {
  // No expected results are listed, because the test only asks that two readings agree. Malformed
  // texts are therefore mixed in freely, and they have to fail with the same message at the same
  // column.
  const std::vector<std::string> texts = {
      "0", "-0", "-0.0", "0.0", "7", "-7", "01", "-01", "1.", "1.e5", "1e", "1e5", "1E-2", "-",
      "-a", "2.5x", "3.25]", "0.5,", "00.5", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "9999999999999999999", "99999999999999999999", "-1234567890123456789",
      "0.1234567890123456789", "0.12345678901234567890", "123456789.0123456789",
      "1234567890123456789.0", "12345678901234567890.0", "9007199254740993.0",
      "0.9007199254740993", "6.283185307179586", "-6.283185307179586", "0.0009999999999999",
      "1.0000000000000000000001", "12345678.87654321", "1.23456789012345678e3",
      "0.12345678901234567", "1.0000000000000002", "-0.0000000000000000", "12.34567890123456789",
      "0.000000000000000001", "98765432.123456789", "0.1234567890123456x",
      // Digit runs at and beside the eight- and sixteen-byte steps, and the
      // bytes around the digits ('/', ':', from 0x80, 0xFA and up) behind them.
      "1234567", "12345678", "123456789", "123456789012345", "1234567890123456",
      "12345678901234567", "0.1234567", "0.12345678", "0.123456789", "0.123456789012345",
      "0.1234567890123456", "0.12345678901234567", "1234567.12345678", "12345678.1234567",
      "123.4567890123456789", "1234.567890123456789", "12/", "12:", "0.5/", "0.5:",
      "12\x80", "12\xfa", "1.5\xff", "1234567890123456\xfb", "0.1234567890123456\xfc",
      // Integers of one to eight digits, read from one word, with each kind
      // of byte behind them.
      "5", "-5", "9\xfa", "-1234567", "1234567\xff", "7654321/", "-7654321:", "12345670",
      "-12345678", "1234567e1", "123456.5", "-1234567.25",
      // Fractions of one to seven digits, read from one word, beside the
      // nineteen-digit bound and with each kind of byte behind them.
      "230.0", "1.1", "-0.9", "959.0", "0.25", "-1.1234567", "1.12345678", "5.0e3", "5.5.5",
      "1.5-", "2.75\xfa", "0.0000001", "123456789012.1234567", "1234567890123.1234567",
      "123456789012345678.1", "1234567890123456789.1", "0.1234567\xff", "7.1234567/",
      // Fractions taken eight digits a word: whole words up to the
      // nineteen-digit bound, one past it, and a last word of 0-7 digits.
      "12345678901.12345678", "123456789012.12345678", "123.1234567812345678",
      "1234.1234567812345678", "12345.12345678123456", "0.1234567812345678123",
      "0.12345678123456781234", "-0.000000000000000001", "0.00000000000000000001",
      "1.12345678e5", "1.1234567812345678E5", "9.99999999999999999", "0.1234567812345678\xfd"};
  // Renders a reading as kind, u, i, the bits of f and the end offset. The fields the kind does
  // not use are included, so both paths must leave those alike too.
  auto read = [](const std::string& t) {
    Reader r(t);
    r.peek();
    auto n = r.read_number();
    if (!n) return n.error().display();
    std::uint64_t bits;
    // Comparing raw bits catches a lost sign on zero or an error in the last place, which printing
    // the double could hide.
    std::memcpy(&bits, &n->f, sizeof bits);
    return std::to_string(static_cast<int>(n->kind)) + " " + std::to_string(n->u) + " " +
           std::to_string(n->i) + " " + std::to_string(bits) + " @" + std::to_string(r.offset());
  };
  const std::string far(60, ' ');
  // The near reading still gets one space, so that both see the same byte after the number. With
  // nothing behind it, "1." fails at column 2 for end of text, while a following byte moves the
  // error to column 3.
  for (const std::string& t : texts) EXPECT_EQ(read(t + far), read(t + " ")) << t;
}

// Limits how deeply parsing may nest. The allowance starts at 128 and 127 open containers are
// accepted; the one that would use up the last unit is refused.
TEST(JsonReader, NestingAllowance) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(parse_outcome(nested(127)), "ok");
  // The column is that of the 128th opening bracket, so the parse stops there without reading
  // further.
  EXPECT_EQ(parse_outcome(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Objects and arrays draw on the same allowance. The object takes one unit and 126 arrays fit
  // inside it, so the 127th fails: 5 bytes of `{"a":` plus 127 brackets gives column 132.
  EXPECT_EQ(parse_outcome("{\"a\":" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 132");
  // Skipping takes no allowance and does not recurse.
  EXPECT_EQ(skip_outcome(nested(200000)), "ok");
  // Repeats the depth check with objects, where the skipper also has to get through a key and a
  // colon at each level.
  std::string deep_obj;
  for (int k = 0; k < 100000; ++k) deep_obj += "{\"k\":";
  deep_obj += "1";
  deep_obj += std::string(100000, '}');
  EXPECT_EQ(skip_outcome(deep_obj), "ok");
  EXPECT_EQ(skip_outcome(std::string(100000, '[')),
            "EOF while parsing a list at line 1 column 100000");
  // The allowance is given back after each value.
  std::string many = "[";
  // Each element is 126 deep inside the outer array, 127 in all, which is the most allowed. If one
  // element failed to return a single unit, the next one would hit the limit.
  for (int k = 0; k < 300; ++k) {
    if (k) many += ",";
    many += nested(126);
  }
  many += "]";
  EXPECT_EQ(parse_outcome(many), "ok");
}

// Walks a document by hand and shows the order of calls: begin, then next_key, expect_colon and
// one value for each member, and the end call once next_key gives false.
TEST(JsonReader, PullSteps) {
  Reader r(" {\"v\\u005fmax\": [1, \"x\"], \"b\": {\"c\": [[{}]]}, \"z\": null} ");
  ASSERT_EQ(r.peek_kind(), Peek::Object);
  ASSERT_TRUE(r.begin_object().ok());
  // Each open container needs its own flag, set to true before its first step. efirst serves the
  // inner array, so the state of the object survives until its next key is asked for.
  bool first = true;
  std::string_view key;
  // The result has two layers: an error if the text is malformed, and inside it a bool telling
  // whether another member follows. The dereference reads the bool.
  ASSERT_TRUE(*r.next_key(first, key));
  EXPECT_EQ(key, "v_max");
  ASSERT_TRUE(r.expect_colon().ok());
  ASSERT_EQ(r.peek_kind(), Peek::Array);
  ASSERT_TRUE(r.begin_array().ok());
  bool efirst = true;
  ASSERT_TRUE(*r.next_element(efirst));
  EXPECT_EQ(r.read_number()->u, 1u);
  ASSERT_TRUE(*r.next_element(efirst));
  EXPECT_EQ(*r.read_string(), "x");
  // False means that no element is left; it does not close the array. end_array must still be
  // called to take the bracket.
  ASSERT_FALSE(*r.next_element(efirst));
  ASSERT_TRUE(r.end_array().ok());
  ASSERT_TRUE(*r.next_key(first, key));
  EXPECT_EQ(key, "b");
  ASSERT_TRUE(r.expect_colon().ok());
  // One call passes over the whole nested value, so no begin or end calls are due for it.
  ASSERT_TRUE(r.skip_value().ok());
  ASSERT_TRUE(*r.next_key(first, key));
  ASSERT_TRUE(r.expect_colon().ok());
  EXPECT_EQ(r.peek_kind(), Peek::Null);
  ASSERT_TRUE(r.read_null().ok());
  ASSERT_FALSE(*r.next_key(first, key));
  ASSERT_TRUE(r.end_object().ok());
  EXPECT_TRUE(r.expect_end().ok());
  // Both containers opened by hand have been closed, so the allowance is back at its starting
  // value.
  EXPECT_EQ(r.allowance(), 128u);
}

// Each pull step checks what stands next instead of assuming it.
TEST(JsonReader, PullStepsRefuseOtherValues) {
  // The step is a generic parameter because the reader's methods return different result types, of
  // which only ok() and error() are used here.
  auto first = [](std::string_view t, auto step) {
    Reader r(t);
    auto s = step(r);
    return s.ok() ? std::string("ok") : s.error().display();
  };
  // Leading whitespace is passed before the check, so the error names the 5 at column 2 and not
  // the space.
  EXPECT_EQ(first(" 5", [](Reader& r) { return r.read_string(); }),
            "expected `\"` at line 1 column 2");
  EXPECT_EQ(first("", [](Reader& r) { return r.read_number(); }),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(first("\"x\"", [](Reader& r) { return r.read_number(); }),
            "invalid number at line 1 column 1");
  EXPECT_EQ(first("[", [](Reader& r) { return r.read_bool(); }),
            "expected ident at line 1 column 1");
  EXPECT_EQ(first("", [](Reader& r) { return r.read_null(); }),
            "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(first("{}", [](Reader& r) { return r.begin_array(); }),
            "expected value at line 1 column 1");
}

// Covers closing a container without first asking whether another element or member follows, as
// code that expects a fixed number of fields would do.
TEST(JsonReader, RecordEndRules) {
  auto end_after_fields = [](std::string_view t, bool array) {
    Reader r(t);
    r.peek();
    EXPECT_TRUE((array ? r.begin_array() : r.begin_object()).ok());
    if (array) {
      bool first = true;
      EXPECT_TRUE(*r.next_element(first));
      // Takes the single element so that the end call meets whatever follows it. The result is
      // dropped since the element is 1 in each array text.
      r.skip_value().ok();
    }
    auto s = array ? r.end_array() : r.end_object();
    return s ? std::string("ok") : s.error().display();
  };
  EXPECT_EQ(end_after_fields("[1]", true), "ok");
  // After a comma the array looks one step further: a closing bracket makes it a trailing comma,
  // while another value, as in the next case, is trailing characters. Both name column 4, the byte
  // after the comma.
  EXPECT_EQ(end_after_fields("[1,]", true), "trailing comma at line 1 column 4");
  EXPECT_EQ(end_after_fields("[1,2]", true), "trailing characters at line 1 column 4");
  EXPECT_EQ(end_after_fields("[1,", true), "trailing characters at line 1 column 3");
  EXPECT_EQ(end_after_fields("[1", true), "EOF while parsing a list at line 1 column 2");
  // Objects and arrays differ when the text stops after the comma: here the comma itself is
  // reported as trailing at column 2, whereas "[1," gives trailing characters.
  EXPECT_EQ(end_after_fields("{,", false), "trailing comma at line 1 column 2");
  EXPECT_EQ(end_after_fields("{x", false), "trailing characters at line 1 column 2");
  EXPECT_EQ(end_after_fields("{", false), "EOF while parsing an object at line 1 column 1");
}

TEST(JsonReader, StringsDecode) {
  EXPECT_EQ(parse_document("\"\\ud83d\\ude00\\u00e9\\/\"")->as_string(),
            "\xf0\x9f\x98\x80\xc3\xa9/");
  // The length is given because a std::string built from the bare literal would end at the NUL and
  // hold only "a".
  EXPECT_EQ(parse_document("\"a\\u0000b\"")->as_string(), std::string("a\0b", 3));
  EXPECT_EQ(parse_document("\"\xe2\x82\xac x\"")->as_string(), "\xe2\x82\xac x");
}

// The bracket pass agrees with a byte-by-byte walk wherever brackets, quotes
// and escapes fall against its 64-byte blocks, and ends where they do.
TEST(JsonBrackets, EndMatchesByteWalk) {
  // The reference answer: the index one past the bracket that closes the value opened at `at`, or
  // npos if it never closes. `at` must be on an opening bracket, since the unsigned depth would
  // wrap if a closing one came first. Bracket kinds are not matched against each other, so only
  // depth counts.
  auto walk = [](std::string_view t, std::size_t at) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t k = at; k < t.size(); ++k) {
      const char c = t[k];
      if (in_string) {
        if (c == '\\') {
          // An escape takes the next byte with it, so an escaped quote cannot end the string. A
          // backslash with nothing after it leaves the value unfinished.
          if (++k == t.size()) return std::string_view::npos;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (--depth == 0) return k + 1;
      }
    }
    return std::string_view::npos;
  };
  // Raw literals keep the backslashes as they appear. Some bodies never close, such as the one
  // ending in an escaped quote, so agreement on npos is tested along with agreement on positions.
  const std::vector<std::string> bodies = {
      R"({"a": [1, {"b": "]}"}], "c": "\\"} tail)",
      R"([["x\"]", "y\\", "{"], {}] ])",
      R"({"k": "\")",
      R"({"k": "\\)",
      R"([[[]]])",
      R"({"k": "unterminated)",
      R"({"k": "esc\)",
      // Strings that open in one block and close in a later one, brackets
      // inside them, and closing runs that end the value deep in a block.
      R"({"a": {"b": [[{"c": "]]]}}}}} ]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"}]], "d": [[[[[1]]]]]}, "e": "{{{{"}})",
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]])",
  };
  for (const auto& body : bodies) {
    // Every shift of the body against the blocks, and every cut of its end.
    for (std::size_t pad = 0; pad < 70; ++pad) {
      // Shifts of 0 to 69 put each byte of the body at every offset within a 64-byte block. The
      // spaces in front also make the scan start at a position other than 0.
      const std::string full = std::string(pad, ' ') + body + std::string(pad % 3, ' ');
      for (std::size_t cut = pad; cut <= full.size(); ++cut) {
        const std::string t = full.substr(0, cut);
        // At cut == pad only the padding is left, so there is no opening bracket to start from.
        if (t.size() <= pad) continue;
        EXPECT_EQ(bracket_end(t, pad), walk(t, pad)) << t;
      }
    }
  }
  // A backslash as the last byte of a block takes the first of the next.
  for (std::size_t pad = 0; pad < 66; ++pad) {
    // The backslash sits at index pad + 2, so pad = 61 puts it at 63 and the quote it escapes at
    // 64. If the escape were forgotten between blocks, that quote would close the string and the
    // bracket inside it would end the value at pad + 5, two short of the full size.
    const std::string t = "[\"" + std::string(pad, 'x') + "\\\"]\"]";
    EXPECT_EQ(bracket_end(t, 0), t.size()) << t;
  }
}

}  // namespace

// Short strings are taken whole when they are plain; every other string,
// read with or without room behind it, reads as the general decoding does.
TEST(JsonReader, ShortStringRoadMatchesDecoding) {
  // Contents of 15, 16 and 17 bytes stand beside escapes, multi-byte characters, invalid UTF-8 and
  // a raw tab. Some rows must fail, and one has a stray byte after its closing quote, which is
  // harmless to read_str but breaks the object built from it below.
  const std::string cases[] = {
      "\"\"",
      "\"a\"",
      "\"base_kv\"",
      "\"123456789012345\"",
      "\"1234567890123456\"",
      "\"12345678901234567\"",
      "\"abc\\\"def\"",
      "\"\\n\"",
      "\"a\\u00e9\"",
      "\"\xc3\xa9\"",
      "\"ab\xc3\xa9\"",
      "\"\xff\"",
      "\"a\xc3\"",
      "\"tab\there\"",
      "\"\x7f\"",
      "\"123456789012345\\\"\"",
      "\"x\"y",
      "\"12345678901234\\q\"",
      "\"a\\u12x4\"",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    // Without room behind the string the general road reads it.
    Reader tight(c);
    auto a = tight.read_str();
    const std::string padding(24, ' ');
    const std::string padded = c + padding;
    Reader roomy(padded);
    auto b = roomy.read_str();
    // An ASSERT, because the branches below dereference both results or take both errors and need
    // the two to have gone the same way.
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok()) {
      EXPECT_EQ(*a, *b);
      // Equal contents are not enough: both readers must stop just past the closing quote, with
      // none of the padding consumed.
      EXPECT_EQ(tight.offset(), roomy.offset());
    } else {
      EXPECT_EQ(a.error().display(), b.error().display());
    }
    // The same string as a key and as a value of a tree.
    auto ka = parse_document("{" + c + ":1}");
    // Spaces after the closing brace are legal, so the padding changes only how much room lies
    // behind the key, not whether the document is valid.
    auto kb = parse_document("{" + c + ":1}" + padding);
    ASSERT_EQ(ka.ok(), kb.ok());
    if (ka.ok())
      EXPECT_TRUE(*ka == *kb);
    else
      EXPECT_EQ(ka.error().display(), kb.error().display());
  }
}
