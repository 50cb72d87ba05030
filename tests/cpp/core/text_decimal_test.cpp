/*
 * Checks how decimal, integer and identifier texts are parsed: which spellings each grammar takes,
 * what the options change, and which exact double comes out. The grammar tests are tables of Case
 * rows passed to check, which compares presence first, then value, then sign. Integer and
 * identifier parsers are compared directly with the expected value or nothing. The last test holds
 * the shortcut for short plain decimals against std::from_chars, bit by bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/decimal.hpp"

namespace {

namespace text = kelvane::core::text;
using text::DecimalGrammar;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected result: a number, or nothing (NaN is spelled with `nan`).
struct Case {
  const char* in;
  // Empty means the text must be refused. It is not read when nan is set, because check returns
  // before it gets here.
  std::optional<double> out;
  // A separate flag is needed because NaN compares unequal to itself, so a NaN stored in out could
  // never match.
  bool nan = false;
};

// A failed ASSERT here returns from this helper only, so the caller's loop still runs the
// remaining rows. The input text is streamed into each message to tell the rows apart.
void check(const Case& c, DecimalGrammar g, text::DecimalOpts o = {}) {
  auto v = text::parse_decimal(c.in, g, o);
  if (c.nan) {
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_TRUE(std::isnan(*v)) << c.in;
    return;
  }
  // Presence has to match before the values are read: past this line, a parsed v means that c.out
  // holds a number too.
  ASSERT_EQ(v.has_value(), c.out.has_value()) << '"' << c.in << '"';
  if (v) {
    EXPECT_EQ(*v, *c.out) << c.in;
    // Equality can't tell -0.0 from 0.0, so the sign is compared on its own. Without this,
    // "-1e-400" could come back as plain zero unnoticed.
    EXPECT_EQ(std::signbit(*v), std::signbit(*c.out)) << c.in;
  }
}

TEST(TextDecimal, StdGrammar) {
  // Out of range is not an error here: too large gives infinity and too small gives a zero that
  // keeps its sign. The exponent alone doesn't decide: a zero mantissa stays 0 even with
  // e999999999999, and the long literals shift e400 and e-400 by fewer than 30 powers of ten,
  // which leaves them out of range.
  const Case cases[] = {
      {"1", 1.0},
      {"+1.5", 1.5},
      {"-2", -2.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"-.5e1", -5.0},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"007", 7.0},
      {"-0", -0.0},
      {"0.1", 0.1},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0e999999999999", 0.0},
      {"0.000000000000000000000000001e400", kInf},
      {"1000000000000000000000000e-400", 0.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"nan", std::nullopt, true},
      {"-NaN", std::nullopt, true},
      {".", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1d3", std::nullopt},
      {"1,000", std::nullopt},
      {"0x1F", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1 2", std::nullopt},
      {"++1", std::nullopt},
      {"infinit", std::nullopt},
      {"nanx", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const auto& c : cases) check(c, DecimalGrammar::Std);
  // 2^53 + 1 rounds to even; a long literal is still correctly rounded.
  EXPECT_EQ(*text::parse_std_decimal("9007199254740993"), 9007199254740992.0);
  // The midpoint between the neighbouring doubles 0.3 and 0.30000000000000004 is about
  // 0.300000000000000016653. The text ending in 1666 lies just above it and the one ending in 1665
  // just below, so the last digit decides the result.
  EXPECT_EQ(*text::parse_std_decimal("0.30000000000000001666"), 0.30000000000000004);
  EXPECT_EQ(*text::parse_std_decimal("0.30000000000000001665"), 0.3);
}

TEST(TextDecimal, StdOptions) {
  text::DecimalOpts trim_finite{.trim = true, .words = true, .finite_only = true};
  // C2 A0 is U+00A0, so trimming covers more than ASCII blanks.
  check({"\xC2\xA0 12.5\t", 12.5}, DecimalGrammar::Std, trim_finite);
  check({"  ", std::nullopt}, DecimalGrammar::Std, trim_finite);
  check({" inf ", std::nullopt}, DecimalGrammar::Std, trim_finite);
  // Plain digits, yet refused: finite_only applies to the resulting value, not just to the spelled
  // words.
  check({"1e999", std::nullopt}, DecimalGrammar::Std, trim_finite);
  check({"nan", std::nullopt}, DecimalGrammar::Std, trim_finite);
  // Turning words off refuses the spelling "inf" but not the value: 1e999 still overflows to
  // infinity.
  text::DecimalOpts no_words{.trim = false, .words = false, .finite_only = false};
  check({"inf", std::nullopt}, DecimalGrammar::Std, no_words);
  check({"1e999", kInf}, DecimalGrammar::Std, no_words);
}

// JSON numbers allow no leading zero, no plus sign and no point without digits on both sides. The
// words are refused under the same default options with which Std accepts them, while an
// overflowing literal still becomes infinity.
TEST(TextDecimal, JsonGrammar) {
  const Case cases[] = {
      {"0", 0.0},           {"-0", -0.0},           {"12.5e2", 1250.0},    {"1E-2", 0.01},
      {"01", std::nullopt}, {"+1", std::nullopt},   {".5", std::nullopt},  {"1.", std::nullopt},
      {"-", std::nullopt},  {"1.e3", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
      {"-0.0", -0.0},       {"1e400", kInf}};
  for (const auto& c : cases) check(c, DecimalGrammar::Json);
}

TEST(TextDecimal, MatpowerGrammar) {
  // Case matters for the words here: "Inf" and "inf" pass but "INF" doesn't. Infinity may carry a
  // sign, NaN may not.
  const Case cases[] = {{"Inf", kInf},
                        {"-inf", -kInf},
                        {"+Inf", kInf},
                        {"NaN", std::nullopt, true},
                        {"nan", std::nullopt, true},
                        {"INF", std::nullopt},
                        {"Infinity", std::nullopt},
                        {"+NaN", std::nullopt},
                        {"-nan", std::nullopt},
                        {"1.5", 1.5},
                        {"-.5", -0.5},
                        {"2e3", 2000.0},
                        {"0x10", std::nullopt},
                        {"", std::nullopt},
                        {"-", std::nullopt}};
  for (const auto& c : cases) check(c, DecimalGrammar::Matlab);
  text::DecimalOpts finite{.trim = false, .words = true, .finite_only = true};
  // Refused even though words is true, since finite_only rules out the infinity it stands for.
  check({"+Inf", std::nullopt}, DecimalGrammar::Matlab, finite);
}

TEST(TextDecimal, Integers) {
  EXPECT_EQ(text::parse_i64("+007"), 7);
  EXPECT_EQ(text::parse_i64("-0"), 0);
  EXPECT_EQ(text::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // One past the maximum is refused, not wrapped or clamped.
  EXPECT_EQ(text::parse_i64("9223372036854775808"), std::nullopt);
  // Written as a subtraction because 2147483648 doesn't fit a 32-bit int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(text::parse_i32("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(text::parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(text::parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(text::parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(text::parse_u32("+5"), 5u);
  // The unsigned parser takes a plus but no minus, so "-0" is refused here although parse_i64
  // reads it as 0.
  for (const char* bad : {"-0", "-1", "", "+", "-", " 1", "1 ", "1.0", "+-1", "--1", "0x1"})
    EXPECT_EQ(text::parse_u32(bad), std::nullopt) << bad;
  // The last text is a digit one from outside ASCII, which doesn't count as a digit here.
  for (const char* bad : {"", "+", "-", "+-1", "--1", "1e2", "١"})
    EXPECT_EQ(text::parse_i64(bad), std::nullopt) << bad;
  EXPECT_EQ(text::parse_u64("18446744073709551615"), 18446744073709551615ULL);
}

TEST(TextDecimal, IdentifierTexts) {
  // An identifier may be written as a decimal or with an exponent as long as its value is whole:
  // 1.2e1 is 12, while 12.5 is refused below.
  for (const char* twelve : {"12", "+12", "0012", "12.0", "1.2e1", " 12 "})
    EXPECT_EQ(text::parse_id_text(twelve), 12u) << twelve;
  EXPECT_EQ(text::parse_id_text("-0"), 0u);
  // This value is 2^63 - 1, which a double would round to 2^63, so a result that matches must have
  // kept all the digits.
  EXPECT_EQ(text::parse_id_text("9223372036854775807"), 9223372036854775807ULL);
  // The upper limit is the signed 64-bit maximum although the result is unsigned:
  // 9223372036854775808 and 9.3e18 are both just too large.
  for (const char* none :
       {"", "0x1F", "-3", "12.5", "nan", "inf", "9223372036854775808", "+", "-", "9.3e18", "++1"})
    EXPECT_EQ(text::parse_id_text(none), std::nullopt) << none;
}

}  // namespace

// Short plain decimals take a shortcut that must round exactly as the full
// conversion: the same bits, signed zeros included.
TEST(Decimal, ShortPlainTextsMatchFullConversion) {
  // The rows sit on both sides of the shortcut's limits. A whole number of 15 digits is below
  // 2^53, about 9.007e15, so a double holds it exactly; with more digits that no longer holds in
  // general.
  const char* texts[] = {"0",
                         "-0",
                         "-0.0",
                         ".5",
                         "5.",
                         "-.5",
                         "0.1",
                         "0.3",
                         "1.0000001",
                         "345.0",
                         "1e5",
                         "+2.5",
                         "9.99999999999999",
                         "123456789012345",
                         "1234567890123456",
                         "-999999999999999",
                         "0.000000000000001",
                         "00000000000000001.5",
                         "17976931348623157"};
  for (const char* t : texts) {
    auto v = kelvane::core::text::parse_decimal(t, kelvane::core::text::DecimalGrammar::Std);
    ASSERT_TRUE(v) << t;
    // std::from_chars accepts a leading minus but no plus, so the plus is skipped for the
    // reference value.
    std::string_view body = t[0] == '+' ? t + 1 : t;
    double w = 0;
    std::from_chars(body.data(), body.data() + body.size(), w);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*v), std::bit_cast<std::uint64_t>(w)) << t;
    // The shortcut on its own gives the same bits, or nothing.
    if (auto s = kelvane::core::text::parse_short_plain_decimal(t)) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*s), std::bit_cast<std::uint64_t>(w)) << t; }
  }
  // Texts the shortcut leaves to the grammars: words, exponents, more than
  // 15 digits or 16 bytes, a second point or sign, no digit.
  for (const char* t : {"", "+", "-", ".", "-.", "1e5", "inf", "nan", "1.2.3", "+-1", "1 ",
                        "1234567890123456", "00000000000000001.5", "0.0000000000000001"})
    EXPECT_FALSE(kelvane::core::text::parse_short_plain_decimal(t)) << t;
  EXPECT_EQ(kelvane::core::text::parse_short_plain_decimal("+1.5"), 1.5);
  // Fifteen digits and a point make 16 bytes, exactly at both limits.
  EXPECT_EQ(kelvane::core::text::parse_short_plain_decimal("000000000000001."), 1.0);
}
