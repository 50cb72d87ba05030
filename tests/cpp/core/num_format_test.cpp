/*
 * Pins the decimal texts of doubles and integers: shortest digits, plain and exponent layouts,
 * fixed decimals, fixed-width fields and number texts for JSON. Tables of literals fix the chosen
 * edges, such as signed zeros, window limits, ties and non-finite values. The wider sweeps compare
 * with std::to_chars, or read the text back with std::from_chars, over pseudo-random values from
 * fixed seeds, so a failure shows up again on the next run. Much rests on num::shortest, whose
 * digits and exponent are checked on their own and also used to predict which layout a value
 * takes.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"

namespace {

namespace num = kelvane::core::num;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One value and the exact text it must give; tests that need more columns declare a struct of
// their own.
struct Case {
  double value;
  const char* text;
};

// Random bit patterns, the same sequence for a seed on every run.
struct XorShift {
  // Must start nonzero: shifts and exclusive ors of zero give zero, so a zero seed would yield
  // nothing but zeros.
  std::uint64_t state;
  // Each step can be undone, so a nonzero state never turns into zero. The new state is also the
  // result.
  std::uint64_t operator()() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// The digits carry no point; exp10 is the decimal exponent of the first one. 123.45 is therefore
// 12345 with exponent 2, read as 1.2345e2. The sign is kept apart, which is how -0.0 stays
// distinct from 0.0. The digits are read by their count n, not up to a terminator.
TEST(NumShortest, DigitsAndExponent) {
  auto s = num::shortest(123.45);
  EXPECT_EQ(std::string(s.digits, s.n), "12345");
  EXPECT_EQ(s.exp10, 2);
  EXPECT_FALSE(s.negative);
  s = num::shortest(-5e-324);
  EXPECT_EQ(std::string(s.digits, s.n), "5");
  EXPECT_EQ(s.exp10, -324);
  EXPECT_TRUE(s.negative);
  s = num::shortest(-0.0);
  EXPECT_EQ(std::string(s.digits, s.n), "0");
  EXPECT_TRUE(s.negative);
  s = num::shortest(std::numeric_limits<double>::max());
  EXPECT_EQ(std::string(s.digits, s.n), "17976931348623157");
  EXPECT_EQ(s.exp10, 308);
}

// The plain form never uses an exponent, whatever the size, and drops the point from whole
// numbers. Negative zero keeps its sign.
TEST(NumPlain, MessageForm) {
  const Case cases[] = {
      {2.0, "2"},
      {0.1, "0.1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {0.25, "0.25"},
      {1.0472, "1.0472"},
      {100.0, "100"},
      {1e20, "100000000000000000000"},
      {1e21, "1000000000000000000000"},
      {0.5 + 0.5000000001, "1.0000000001"},
      {-2.0, "-2"},
      {-1e-5, "-0.00001"},
      {0.000001, "0.000001"},
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {kNan, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(num::plain(c.value), c.text) << c.text;
  // The exponent is -324, so 323 zeros stand between the point and the single digit.
  EXPECT_EQ(num::plain(5e-324), "0." + std::string(323, '0') + "5");
  // Exponent 308 means 309 digits: the 17 shortest ones, then 292 zeros as padding rather than the
  // double's exact digits.
  EXPECT_EQ(num::plain(std::numeric_limits<double>::max()),
            "17976931348623157" + std::string(292, '0'));
}

TEST(NumPlain, Variants) {
  num::PlainOpts dot;
  dot.point = true;
  num::PlainOpts sentinel;
  // With Sentinel the infinities become plus or minus 10000000000 and NaN becomes 0, so the text
  // is a number for every input.
  sentinel.non_finite = num::PlainOpts::NonFinite::Sentinel;
  // Copied after the sentinel choice is set, so that this one has both options.
  num::PlainOpts dot_sentinel = sentinel;
  dot_sentinel.point = true;
  num::PlainOpts unsigned_zero;
  // Affects only the sign of zero; other values come out as in the default form.
  unsigned_zero.zero = num::PlainOpts::Zero::Unsigned;

  // Decimal point appended to digit-only texts (integral values, sentinels).
  EXPECT_EQ(num::plain(-42.0), "-42");
  EXPECT_EQ(num::plain(-0.0), "-0");
  EXPECT_EQ(num::plain(9007199254740991.0), "9007199254740991");
  EXPECT_EQ(num::plain(9007199254740996.0), "9007199254740996");
  EXPECT_EQ(num::plain(100, dot), "100.0");
  EXPECT_EQ(num::plain(-3, dot), "-3.0");
  EXPECT_EQ(num::plain(-0.0, dot), "-0.0");
  EXPECT_EQ(num::plain(0.5, dot), "0.5");
  EXPECT_EQ(num::plain(1e21, dot), "1" + std::string(21, '0') + ".0");
  // The point option adds .0 to digits only, so the words inf and NaN stay as they are. A sentinel
  // is made of digits and does get it, as the next cases show.
  EXPECT_EQ(num::plain(kInf, dot), "inf");
  EXPECT_EQ(num::plain(kNan, dot), "NaN");
  EXPECT_EQ(num::plain(kInf, dot_sentinel), "10000000000.0");
  EXPECT_EQ(num::plain(-kInf, dot_sentinel), "-10000000000.0");
  EXPECT_EQ(num::plain(kNan, dot_sentinel), "0.0");
  EXPECT_EQ(num::plain_point(230), "230.0");
  EXPECT_EQ(num::plain_point(0.95), "0.95");

  EXPECT_EQ(num::plain(kInf, sentinel), "10000000000");
  EXPECT_EQ(num::plain(-kInf, sentinel), "-10000000000");
  EXPECT_EQ(num::plain(kNan, sentinel), "0");
  // Replacing non-finite values does not touch the sign of zero; that is a separate option.
  EXPECT_EQ(num::plain(-0.0, sentinel), "-0");

  EXPECT_EQ(num::plain(-0.0, unsigned_zero), "0");
  EXPECT_EQ(num::plain(1e20, unsigned_zero), "100000000000000000000");

  // Zero loses its sign here, while infinity is still written as a word and small values still
  // avoid an exponent.
  EXPECT_EQ(num::xml_number(-0.0), "0");
  EXPECT_EQ(num::xml_number(1.0), "1");
  EXPECT_EQ(num::xml_number(1e-7), "0.0000001");
  EXPECT_EQ(num::xml_number(-kInf), "-inf");
}

// A layout is positional while the first digit's exponent lies in its window. For kIrLayout that
// is -5 to 15: 0.00001 and 1e15 are written out, 1e-6 and 1e16 are not. For kJsonLayout it is -6
// to 20.
TEST(NumLayout, ExponentWindows) {
  // Stored-document form.
  const Case ir[] = {{100, "100.0"},
                     {123456789, "123456789.0"},
                     {1e15, "1000000000000000.0"},
                     {1e16, "1e+16"},
                     {18446744073709551616.0, "1.8446744073709552e+19"},
                     {0.5, "0.5"},
                     {12.34, "12.34"},
                     {0.0001, "0.0001"},
                     {0.00001, "0.00001"},
                     {0.000001, "1e-6"},
                     {1e-7, "1e-7"},
                     {0.000001234, "1.234e-6"},
                     {1.5e300, "1.5e+300"},
                     {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                     {5e-324, "5e-324"},
                     {-2.5, "-2.5"},
                     {0.0, "0.0"},
                     {-0.0, "-0.0"},
                     {-123.0, "-123.0"},
                     {9007199254740991.0, "9007199254740991.0"},
                     {9007199254740992.0, "9007199254740992.0"},
                     {9007199254740994.0, "9007199254740994.0"}};
  for (const auto& c : ir) EXPECT_EQ(num::layout(c.value, num::kIrLayout), c.text);
  // Shared JSON form.
  const Case js[] = {{1.0, "1.0"},
                     {1e20, "100000000000000000000.0"},
                     {1e21, "1e21"},
                     {0.000001, "0.000001"},
                     {1e-7, "1e-7"},
                     {1.5e-7, "1.5e-7"},
                     {1e16, "10000000000000000.0"},
                     {1.0000000000000001e-7, "1.0000000000000001e-7"}};
  for (const auto& c : js) EXPECT_EQ(num::layout(c.value, num::kJsonLayout), c.text);
  // kFoundLayout switches at the same places as kIrLayout in these cases but writes no plus in the
  // exponent.
  EXPECT_EQ(num::layout(2e20, num::kFoundLayout), "2e20");
  EXPECT_EQ(num::layout(1.5e16, num::kFoundLayout), "1.5e16");
  EXPECT_EQ(num::layout(0.000001, num::kFoundLayout), "1e-6");
}

// Switches where Python's repr does, below 1e-4 and from 1e16 on, but writes the exponent without
// a plus or a padding zero (9e-5, where Python has 9e-05) and spells NaN with capitals.
TEST(NumRepr, PythonForm) {
  const Case cases[] = {{1e16, "1e16"},       {1.5e16, "1.5e16"}, {1e-5, "1e-5"},
                        {-2.5e-7, "-2.5e-7"}, {0.0, "0.0"},       {-0.0, "-0.0"},
                        {1.0, "1.0"},         {100.0, "100.0"},   {0.0001, "0.0001"},
                        {0.1, "0.1"},         {0.00009, "9e-5"},  {2.0, "2.0"},
                        {kNan, "NaN"},        {kInf, "inf"},      {-kInf, "-inf"},
                        {1e19, "1e19"},       {-3e20, "-3e20"},   {1e15, "1000000000000000.0"}};
  for (const auto& c : cases) EXPECT_EQ(num::repr(c.value), c.text) << c.text;
  // The largest double below 1e16 stays positional.
  EXPECT_EQ(num::repr(std::nextafter(1e16, 0.0)), "9999999999999998.0");
}

TEST(NumFound, FloatDescriptions) {
  const Case cases[] = {{1.5, "1.5"},         {1.0, "1.0"},   {3.0, "3.0"},       {-0.0, "-0.0"},
                        {0.00001, "0.00001"}, {1e20, "1e20"}, {1.5e-7, "1.5e-7"}, {5.0, "5.0"}};
  for (const auto& c : cases) EXPECT_EQ(num::found_float(c.value), c.text);
  EXPECT_EQ(num::describe_float(1.0), "floating point `1.0`");
  // The casts select signed or unsigned handling; the largest unsigned value below does not fit a
  // signed 64-bit integer.
  EXPECT_EQ(num::describe_integer(std::int64_t{-1}), "integer `-1`");
  EXPECT_EQ(num::describe_integer(std::uint64_t{18446744073709551615ULL}),
            "integer `18446744073709551615`");
}

// Rounding looks at the double's exact binary value, and only a true tie goes to the even digit.
// 0.125 is exact and gives 0.12, 0.375 is exact and gives 0.38.
TEST(NumFixed, ExactValueTiesToEven) {
  EXPECT_EQ(num::fixed(12.5, 4), "12.5000");
  EXPECT_EQ(num::fixed(0.125, 2), "0.12");  // exact tie, to even
  EXPECT_EQ(num::fixed(0.375, 2), "0.38");
  EXPECT_EQ(num::fixed(2.5, 0), "2");
  EXPECT_EQ(num::fixed(3.5, 0), "4");
  EXPECT_EQ(num::fixed(0.1, 20), "0.10000000000000000555");  // exact binary value
  EXPECT_EQ(num::fixed(1.005, 2), "1.00");                   // 1.005 is below the tie in binary
  EXPECT_EQ(num::fixed(-0.0, 3), "-0.000");
  // A negative value that rounds to zero keeps its minus sign.
  EXPECT_EQ(num::fixed(-0.0001, 2), "-0.00");
  EXPECT_EQ(num::fixed(1e21, 1), "1000000000000000000000.0");
  EXPECT_EQ(num::fixed(kNan, 2), "NaN");
}

// Up to nine decimals below 2^63 the text is rounded from the exact binary
// value in integer arithmetic: the same text as the standard library's on
// exact ties of every kind, carries into a new digit, subnormals, values
// that round to a signed zero, the edge of the road and random bit patterns.
TEST(NumFixed, ShortDecimalsMatchStandardFixedForm) {
  auto standard = [](double x, int p) {
    // Ample even for the largest double, which needs 309 digits, a sign, a point and ten decimals.
    // to_chars writes no terminator, so the string is built from its end pointer.
    char buf[400];
    return std::string(buf,
                       std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, p).ptr);
  };
  // A failed ASSERT leaves only this lambda; the loops that call it go on with the next value.
  auto expect_same = [&](double x) {
    // Random bits include NaN and the infinities, and the standard library spells NaN in
    // lowercase.
    if (!std::isfinite(x)) return;
    // Ten decimals is one past the integer road, so both roads and the step between them are
    // compared.
    for (int p = 0; p <= 10; ++p) ASSERT_EQ(num::fixed(x, p), standard(x, p)) << x << " " << p;
  };
  // 0x1p63 - 1024 is the largest double below 2^63, since doubles there lie 1024 apart. With the
  // neighbours added by the inner loop, both sides of the limit are covered.
  for (double d : {0.5, 1.5, 2.5, 0.125, 0.375, 9.9999999995, 999999.9999995, 0.0049999999,
                   5e-324, 1e-300, 0x1p62, 0x1p63, 0x1p63 - 1024, 1e19, 123456.789})
    for (double s : {d, -d, std::nextafter(d, 0.0), std::nextafter(d, kInf)}) expect_same(s);
  XorShift next{0x9E3779B97F4A7C15ULL};
  for (int i = 0; i < 20000; ++i) {
    expect_same(std::bit_cast<double>(next()));
    // Exact ties at one to nine decimals, both signs.
    const double tie = (static_cast<double>(next() % 2000000) + 0.5) / std::exp2(next() % 30);
    // Dividing by a power of two is exact here. A draw of 0 with exponent 2 gives 0.5 / 4 = 0.125,
    // a true tie at two decimals.
    expect_same(tie);
    expect_same(-tie);
    // The cast to a signed type comes before the subtraction; in unsigned arithmetic the negative
    // half would wrap to huge values.
    expect_same(static_cast<double>(static_cast<std::int64_t>(next() % 2000000000) - 1000000000) /
                std::pow(10.0, static_cast<double>(next() % 12)));
  }
}

// A number field takes as many decimals as its width allows, rounded like num::fixed. At width 7,
// 123456 keeps only its point and 1234567 loses that too. 9999.99999 rounds up to five whole
// digits, so it has room for one decimal: 10000.0. At width 1, 0.5 is a tie and gives 0.
TEST(NumFixedField, Fitting) {
  const struct {
    double v;
    int w;
    const char* text;
  } cases[] = {{12.5, 7, "12.5000"},       {-3, 7, "-3.0000"},      {0.000001, 7, "0.00000"},
               {123456, 7, "123456."},     {1234567, 7, "1234567"}, {-0.0, 7, "-0.0000"},
               {400, 5, "400.0"},          {408, 6, "408.00"},      {150.3, 8, "150.3000"},
               {9999.99999, 7, "10000.0"}, {-12, 3, "-12"},         {0.5, 1, "0"}};
  for (const auto& c : cases) {
    auto f = num::fixed_number_field(c.v, c.w);
    EXPECT_EQ(f.text, c.text) << c.v;
    EXPECT_FALSE(f.clamped);
  }
  // Eight whole digits cannot fit in seven columns, so the field holds the largest value that
  // does, and clamped reports it.
  auto f = num::fixed_number_field(1.5e7, 7);
  EXPECT_EQ(f.text, "9999999");
  ASSERT_TRUE(f.clamped);
  EXPECT_EQ(num::clamp_sample("bus 3 p", 1.5e7, *f.clamped), "bus 3 p 15000000 clamped to 9999999");
  // The minus sign takes one of the six columns, leaving five nines.
  f = num::fixed_number_field(-123456, 6);
  EXPECT_EQ(f.text, "-99999");
  // Rounding up past the width.
  f = num::fixed_number_field(9999999.6, 7);
  // 9999999.6 has seven whole digits, but rounded to none after the point it becomes 10000000,
  // which needs eight.
  EXPECT_EQ(f.text, "9999999");
  EXPECT_TRUE(f.clamped);
  // Zero gives up its sign when there is no column for it, and at width 7 above it keeps it.
  f = num::fixed_number_field(-0.0, 1);
  EXPECT_EQ(f.text, "0");
  // NaN leaves the field blank at full width, and the flag tells the caller why.
  f = num::fixed_number_field(kNan, 4);
  EXPECT_EQ(f.text, "    ");
  EXPECT_TRUE(f.non_finite);

  // Integers are padded on the left to the full width.
  auto i = num::fixed_integer_field(42, 5);
  EXPECT_EQ(i.text, "   42");
  EXPECT_FALSE(i.clamped);
  i = num::fixed_integer_field(-123456, 4);
  EXPECT_EQ(i.text, "-999");
  EXPECT_EQ(i.clamped, -999);
}

TEST(NumIntegers, Texts) {
  EXPECT_EQ(num::i64_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(num::u64_text(18446744073709551615ULL), "18446744073709551615");
  // Compares bit patterns, so NaN equals itself and the two zeros differ, the reverse of == in
  // both cases.
  EXPECT_TRUE(num::bits_equal(kNan, kNan));
  EXPECT_FALSE(num::bits_equal(0.0, -0.0));
  EXPECT_EQ(num::to_bits(std::numeric_limits<double>::quiet_NaN()), num::kCanonicalNanBits);
  // Listed in ascending total order. Negating NaN sets its sign bit, which places it below minus
  // infinity, and -0.0 comes before 0.0. The loops compare every pair in both directions, so a new
  // value must go in at its right place.
  const double ordered[] = {-kNan, -kInf,  -1e300, -1.0, -5e-324, -0.0,
                            0.0,   5e-324, 2.0,    kInf, kNan};
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    EXPECT_EQ(num::total_compare(ordered[i], ordered[i]), 0);
    for (std::size_t j = i + 1; j < std::size(ordered); ++j) {
      EXPECT_LT(num::total_compare(ordered[i], ordered[j]), 0) << i << ' ' << j;
      EXPECT_GT(num::total_compare(ordered[j], ordered[i]), 0);
    }
  }
}

}  // namespace

namespace {

// Text that is already a JSON number is kept as written, even 1E+2 and -0. Other spellings that
// still read as a number are rewritten in plain form: +.25e1 breaks the JSON grammar and becomes
// 2.5.
TEST(NumJsonNumberText, VerbatimOrPlain) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"1.5e3", "1.5e3"}, {"-0", "-0"},     {".5", "0.5"},
               {"+5", "5"},        {"05", "5"},      {"5.", "5"},
               {"-0.0", "-0.0"},   {"1E+2", "1E+2"}, {"+.25e1", "2.5"}};
  for (const auto& c : cases) EXPECT_EQ(num::json_number_from_text(c.in), c.out) << c.in;
  // 1e400 is well-formed JSON but overflows a double, so it is refused along with words,
  // hexadecimal, empty text and a leading space.
  for (const char* bad : {"inf", "NaN", "1e400", "", " 1", "abc", "0x10"})
    EXPECT_EQ(num::json_number_from_text(bad), std::nullopt) << bad;
  // These are the words for use as JSON strings: Infinity, where the plain form has inf.
  EXPECT_EQ(num::non_finite_word(kNan), "NaN");
  EXPECT_EQ(num::non_finite_word(kInf), "Infinity");
  EXPECT_EQ(num::non_finite_word(-kInf), "-Infinity");
}

// The digits and exponent equal the standard library's shortest round-trip
// form: random bit patterns, short decimals (whose candidates end in many
// zeros), whole numbers with up to 15 trailing zeros, powers of two and ten
// and their neighbours.
TEST(NumShortest, MatchesStandardShortest) {
  XorShift next{0xD1B54A32D192ED03ULL};
  // Takes the standard scientific text apart into the fields of num::shortest: 123.45 arrives as
  // 1.2345e+02 and yields digits 12345 and exponent 2.
  auto expect_same = [](double x) {
    char buf[64];
    const char* end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    std::string digits;
    const char* p = buf + (buf[0] == '-');
    // Needs a finite value, whose scientific text always contains an e; with inf this walk would
    // run past the end, so callers filter first.
    for (; *p != 'e'; ++p)
      if (*p != '.') digits.push_back(*p);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int exp10 = std::stoi(std::string(p + 1, end));
    const auto s = num::shortest(x);
    ASSERT_EQ(std::string(s.digits, s.n), digits) << x;
    ASSERT_EQ(s.exp10, exp10) << x;
    ASSERT_EQ(s.negative, std::signbit(x)) << x;
  };
  double ten = 1.0;
  for (int k = 0; k < 16; ++k, ten *= 10.0) {
    for (double m : {1.0, 7.0, 12.0, 999.0, 123456.0}) {
      // Below 2^53 each of these products is an exact whole number, so its trailing zeros are
      // real.
      if (m * ten < 9007199254740992.0) expect_same(m * ten);
    }
  }
  // From the smallest subnormal to the largest power of two. At most powers of two the gap below
  // is half the gap above, so the interval of decimals that read back to the value is lopsided.
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    expect_same(p);
    expect_same(std::nextafter(p, 0.0));
    expect_same(std::nextafter(p, kInf));
  }
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    // At the ends of the range pow may give zero or infinity, depending on the library's rounding.
    if (p == 0.0 || !std::isfinite(p)) continue;
    expect_same(p);
    expect_same(std::nextafter(p, 0.0));
    expect_same(std::nextafter(p, kInf));
  }
  for (int i = 0; i < 50000; ++i) {
    const double x = num::from_bits(next());
    if (std::isfinite(x) && x != 0.0) expect_same(x);
    // Divisors go up to 1e22, the largest power of ten a double holds exactly.
    const double d = static_cast<double>(next() % 100000000000ULL) /
                     std::pow(10.0, static_cast<double>(next() % 23));
    if (d != 0.0) expect_same(-d);
  }
  // Up to eight decimals and fifteen digits in all, the edge of the
  // short-decimal road (1e7) and neighbours one unit away.
  for (int i = 0; i < 20000; ++i) {
    const double d = static_cast<double>(next() % 1000000000000000ULL) /
                     std::pow(10.0, static_cast<double>(next() % 9));
    if (d == 0.0) continue;
    expect_same(d);
    expect_same(std::nextafter(d, 0.0));
    expect_same(std::nextafter(d, kInf));
  }
  for (double d : {1e7, 9999999.99999999, 9999999.5, 0.00000001, 0.000000015, 5e-9, 4.9e-9}) {
    expect_same(d);
    expect_same(std::nextafter(d, 0.0));
    expect_same(std::nextafter(d, kInf));
  }
}

// Below 2^53 the plain text is the standard library's shortest fixed form,
// and the positional texts of the layouts are too: whole numbers, short
// decimals of every length up to fifteen digits (the short road), their
// neighbours one unit away (which take the long one), both signs, and the
// edges of the road. Whole numbers of every length as integer texts too.
TEST(NumPlain, MatchesStandardFixedForm) {
  // Beyond 2^53 the two forms part: the standard one writes a whole number's exact digits, while
  // plain fills up with zeros after the shortest ones.
  XorShift next{0x2545F4914F6CDD1DULL};
  auto fixed_text = [](double x) {
    char buf[400];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed).ptr);
  };
  auto expect_same = [&](double x) {
    const std::string f = fixed_text(x);
    ASSERT_EQ(num::plain(x), f) << f;
    char buf[num::kPlainBufferSize];
    // The same text through the caller's buffer; its extent comes from the return value.
    ASSERT_EQ(std::string(buf, num::write_plain(buf, x)), f) << f;
    // Positional when the first digit's exponent lies in the window.
    const double mag = std::fabs(x);
    // Whole numbers stop here because the layouts append .0, as in 100.0, where the standard fixed
    // form writes 100.
    if (mag == std::trunc(mag)) return;
    for (auto lay : {num::kIrLayout, num::kJsonLayout, num::kReprLayout}) {
      const int e = num::shortest(x).exp10;
      // Both limits are inclusive. Outside them the layout uses an exponent and has no fixed text
      // to match.
      if (e >= lay.min_exp && e <= lay.max_exp) { ASSERT_EQ(num::layout(x, lay), f) << f; }
    }
  };
  for (int i = 0; i < 100000; ++i) {
    const double d = static_cast<double>(next() % 1000000000000000ULL) /
                     std::pow(10.0, static_cast<double>(next() % 16));
    for (double x : {d, -d, std::nextafter(d, 0.0), std::nextafter(d, kInf)}) expect_same(x);
  }
  for (double d : {1e7, 9999999.99999999, 9999999.5, 1e-8, 1.5e-8, 5e-9, 4.9999999e-9, 1e-6,
                   0.1, 0.25, 1e15 + 0.5, 4503599627370495.5, 9007199254740991.0}) {
    for (double x : {d, -d, std::nextafter(d, 0.0), std::nextafter(d, kInf)}) expect_same(x);
  }
  for (int i = 0; i < 100000; ++i) {
    // Shifting by 0 to 63 spreads the values over all lengths; unshifted draws would nearly all
    // have 19 or 20 digits. A shift by 64 would be undefined.
    const std::uint64_t v = next() >> (next() % 64);
    char a[24], b[24];
    const char* e = std::to_chars(a, a + sizeof a, v).ptr;
    ASSERT_EQ(std::string(b, num::write_u64(b, v)), std::string(a, static_cast<std::size_t>(e - a)))
        << v;
  }
}

// Every text form reads back to the same double, over random bit patterns.
TEST(NumRoundTrip, RandomBitPatterns) {
  XorShift next{0x9E3779B97F4A7C15ULL};
  auto read = [](const std::string& t) {
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed; from_chars would otherwise stop quietly at the first
    // character it cannot use.
    EXPECT_EQ(r.ptr, t.data() + t.size()) << t;
    return v;
  };
  for (int i = 0; i < 20000; ++i) {
    double x = num::from_bits(next());
    if (!std::isfinite(x)) continue;
    const std::string p = num::plain(x);
    // Bits rather than ==, so that a lost sign on zero would also fail.
    ASSERT_TRUE(num::bits_equal(read(p), x)) << p;
    ASSERT_EQ(p.find('e'), std::string::npos);
    for (auto lay : {num::kIrLayout, num::kJsonLayout, num::kReprLayout}) {
      const std::string t = num::layout(x, lay);
      // from_chars accepts a plus in the exponent but not at the front, hence the removal of a
      // leading one.
      ASSERT_TRUE(num::bits_equal(read(t[0] == '+' ? t.substr(1) : t), x)) << t;
    }
    // The width holds for every finite double, whether it is padded with decimals, rounded to zero
    // or clamped.
    auto field = num::fixed_number_field(x, 8);
    ASSERT_EQ(field.text.size(), 8u) << x;
  }
}

}  // namespace
