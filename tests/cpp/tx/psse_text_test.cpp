// The RAW text layer: lines, fields, field readers and number texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/structure.hpp"

namespace ps = kelvane::tx::format::psse;

namespace {

std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& f : ps::split_fields(line)) out.emplace_back(f.view());
  return out;
}

std::string error_text(const kelvane::tx::TxError& e) {
  const auto* fr = e.get_if<kelvane::tx::tx_error::FormatRead>();
  EXPECT_NE(fr, nullptr);
  EXPECT_EQ(fr->format, "PSS/E .raw");
  return fr->message;
}

}  // namespace

TEST(PsseText, SplitFields) {
  using V = std::vector<std::string>;
  const struct {
    std::string_view line;
    V fields;
  } cases[] = {
      {"1 'ALPHA BUS' 345.0 / comment", {"1", "ALPHA BUS", "345.0"}},
      {"/ only a comment", {}},
      {"", {}},
      {"   \t ", {}},
      {"0 / END OF BUS DATA, BEGIN LOAD DATA", {"0"}},
      {"1,, 2", {"1", "", "2"}},
      {"a , b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"a, ,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",a", {"a"}},
      {",,a", {"", "a"}},
      {"'A,B', 3", {"A,B", "3"}},
      {"'BUS 1   '", {"BUS 1"}},
      {"ab\"c d\"e", {"abc de"}},
      {"''", {""}},
      {"7, O'Brien, 5 / note", {"7", "OBrien, 5 / note"}},
      {"'abc / def", {"abc / def"}},
      {"\"it's\" x", {"it's", "x"}},
      {"1\xC2\xA0"
       "2",
       {"1", "2"}},  // no-break space separates
      // A quoted text alone, and quoted texts joined to others.
      {"'a''b'", {"ab"}},
      {"'a'b, c", {"ab", "c"}},
      {"x'a' 'b'", {"xa", "b"}},
      {"'a',", {"a", ""}},
      {"'  a  ' , 'b'", {"a", "b"}},
      {"1, '', 2", {"1", "", "2"}},
      {"'unclosed, 1", {"unclosed, 1"}},
      // Bytes above ASCII inside fields and as separators.
      {"\xC3\xA9'a'", {"\xC3\xA9"
                         "a"}},
      {"'a'\xC2\xA0"
       "b",
       {"a", "b"}},
      {"\xC2\xA0"
       "a\xC2\xA0",
       {"a"}},
      {"\xC3\xA9 \xC3\xA9,x", {"\xC3\xA9", "\xC3\xA9", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fields_of(c.line), c.fields) << c.line;
    // A limited split gives the leading fields of the whole one.
    ps::Fields part;
    for (std::size_t limit = 1; limit <= c.fields.size() + 1; ++limit) {
      ps::split_fields_into(c.line, part, limit);
      V got;
      for (const auto& f : part) got.emplace_back(f.view());
      const V want(c.fields.begin(),
                   c.fields.begin() + static_cast<std::ptrdiff_t>(std::min(limit, c.fields.size())));
      EXPECT_EQ(got, want) << c.line << " limit " << limit;
    }
  }
}

// What the quick decimal reading takes (the fields read inline) reads to
// the bit as the full reader reads it, over a table of edge texts and many
// random texts of number bytes.
TEST(PsseText, QuickDecimalMatchesTheFullReader) {
  std::vector<std::string> texts = {
      "", "0", "-0", "+0", "0.0", "-0.0", "00.00", ".", "-", "+", ".5", "5.", "-.5", "1e", "1e+",
      "1e-", "1e5", "1E-5", "1.5e22", "1e23", "1e-22", "1e-23", "0.0e99", "0e1000", "1e1001",
      "123456789012345", "1234567890123456", "0.123456789012345", "0.1234567890123456",
      "000000000000000000001", "100000000000000", "1000000000000000", "1.00000000000000",
      "1.000000000000000", "0.000000000000000000000000001", "12345678901234567890123",
      "99999999999999999999.5", "0.013000000000000001", "400.0", "-1.0037", "1.0D0", "1,5",
      "1 ", " 1", "nan", "inf", "0x1", "1.2.3", "--1", "+-1", "1e+5", "1e-0", "9007199254740993",
      "9007199254740992", "-9007199254740992e-22", "900719925474099.3", "1234567890123456789",
      "12345678901234567890", "0.000000000000000001", "0000000000000000001.5", "4.9406564584124654e-324",
      "1.7976931348623157e308", "0.1000000000000000055511151231257827", "12345678", "-12345678",
      "1234567.8", ".1234567", "1234567.", "00000000", "-0000000", "99999999", "9999999.9",
      "0.000001", "1.0037", "-1.0037", "345.0", "1..2", "1.-2", "-", "-.", "+.", "1.e5", "\x80",
      "1\xff", "1 2", "12:", "/5", "5/", "1.5\x80"};
  std::mt19937 rng(18);
  // Short texts and long ones, now and then with a byte that is no
  // number's.
  const std::string_view bytes = "0000123456789+-.eE";
  const std::string_view odd[] = {" ", "x", "/", "\x80", "\xff", "\xc2\xa0", ":"};
  for (int k = 0; k < 200000; ++k) {
    std::string t;
    const int n = static_cast<int>(k % 2 == 0 ? rng() % 10 : rng() % 26);
    for (int i = 0; i < n; ++i) t += bytes[rng() % bytes.size()];
    if (k % 16 == 1) t.insert(rng() % (t.size() + 1), odd[rng() % std::size(odd)]);
    texts.push_back(std::move(t));
  }
  // The short plain reading takes some of them, as the quick one does.
  std::size_t taken = 0, plain_taken = 0;
  for (const std::string& t : texts) {
    const std::optional<double> quick = ps::quick_decimal(t);
    if (double plain; !t.empty() && ps::short_plain_value(t, plain)) {
      ++plain_taken;
      ASSERT_TRUE(quick.has_value()) << t;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(*quick)) << t;
    }
    if (!quick) continue;
    ++taken;
    const auto full = kelvane::core::text::parse_decimal(t, kelvane::core::text::DecimalGrammar::Std);
    ASSERT_TRUE(full.has_value()) << t;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(*quick), std::bit_cast<std::uint64_t>(*full)) << t;
  }
  EXPECT_GT(taken, 10000u);
  EXPECT_GT(plain_taken, 5000u);
  for (const char* t : {"0", "-0.0", "5.", ".5", "-1.0037", "123456789012345", "-.123456789012345"}) {
    double plain;
    EXPECT_TRUE(ps::short_plain_value(t, plain)) << t;
  }
  for (const char* t : {"-", ".", "-.", "+1", "1e5", "1.2.3", "1234567890123456", "1 "}) {
    double plain;
    EXPECT_FALSE(ps::short_plain_value(t, plain)) << t;
  }
  // Plain decimals are all taken, short or long.
  for (const char* t : {"0", "-0.0", "5.", ".5", "1.0037", "-1.0037", "345.0", "12345678",
                        "-12345678", "1234567.", "+.1234567", "123456789", "0.013", "1e5"})
    EXPECT_TRUE(ps::quick_decimal(t).has_value()) << t;
}

// The inline field readers against the checked ones, over fields split from
// tricky texts, fields given as numbers (finite or not, with their text made
// on use) and owned texts, and positions past the end: the same values, or
// failures with the same texts.
TEST(PsseText, InlineFieldReadersMatchTheCheckedReaders) {
  ps::Fields fields;
  for (const char* t : {"", "0", "-0", "1", "2.5", "-3.7", "1e3", "1E400", "-1e400", "nan", "inf",
                        "abc", "0.013000000000000001", "9223372036854775807", "9.3e18", "-1",
                        "1.0D0", "''", "' 4 '", "'x'y", "\xC2\xA0" "5", "7", "9.9", "0.0", "5.",
                        ".5", "1.x", "x.5", "1:5", "-0.0"}) {
    ps::Fields split;
    ps::split_fields_into(t, split);
    if (split.empty()) split.emplace_back();
    fields.push_back(split.front());
  }
  for (const double v : {0.0, -0.0, 7.9, -1e300, 1e19, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    ps::RawField f;
    f.has_number = f.lazy = true;
    f.number = v;
    fields.push_back(f);
  }
  ps::RawField owned;
  owned.owned = "12";
  owned.is_owned = true;
  fields.push_back(owned);
  owned.owned.clear();
  fields.push_back(owned);
  const auto same = [](const auto& a, const auto& b) {
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok())
      EXPECT_EQ(a.value(), b.value());
    else
      EXPECT_EQ(error_text(a.error()), error_text(b.error()));
  };
  for (std::size_t i = 0; i <= fields.size(); ++i) {
    SCOPED_TRACE(i < fields.size() ? std::string(fields[i].view()) : std::string("(past end)"));
    same(ps::read_float_field(fields, i, 9.5), ps::read_float_field_checked(fields, i, 9.5));
    same(ps::read_int_field(fields, i, -4), ps::read_int_field_checked(fields, i, -4));
    same(ps::read_id_field(fields, i), ps::read_id_field_checked(fields, i));
    same(ps::read_status_field(fields, i), ps::read_status_field_checked(fields, i));
  }
}

TEST(PsseText, SubstationWordIsFoundAtEveryPlace) {
  // The word, a near miss or nothing, at every place of texts of every
  // length around the sixteen-byte steps of the scan, among bytes that
  // fold to S, searched from every start; against a byte-by-byte search.
  const auto naive = [](std::string_view t, std::size_t from) {
    constexpr std::string_view kWord = "SUBSTATION";
    for (std::size_t i = from; i + kWord.size() <= t.size(); ++i) {
      std::size_t k = 0;
      while (k < kWord.size() && (static_cast<unsigned char>(t[i + k]) & 0xDF) == kWord[k]) ++k;
      if (k == kWord.size()) return i;
    }
    return std::string_view::npos;
  };
  const std::string_view words[] = {"SUBSTATION", "substation", "sUbStAtIoN", "SUBSTATIO",
                                    "SUBSTATI0N", "\xD3UBSTATION", "SSUBSTATION"};
  std::size_t found = 0;
  for (std::size_t size = 0; size <= 50; ++size)
    for (std::size_t at = 0; at <= size; ++at)
      for (const std::string_view word : words) {
        std::string text(size, 's');
        for (std::size_t i = 1; i < size; i += 3) text[i] = 'x';
        text.replace(at, std::min(word.size(), size - at), word.substr(0, size - at));
        SCOPED_TRACE(text);
        found += naive(text, 0) != std::string_view::npos;
        for (std::size_t from = 0; from <= size + 1; ++from)
          ASSERT_EQ(ps::find_substation_word(text, from), naive(text, from)) << from;
      }
  EXPECT_GT(found, 500u);
}

TEST(PsseText, QuickSplitMatchesTheGeneralSplit) {
  // Every pairing of tricky pieces, joined with every separator, at every
  // limit: the quick pass gives the fields, texts and ownership of the
  // byte-by-byte road, or leaves the line to it.
  const std::string_view pieces[] = {
      "",      "1",    "-2.5", "'a'",   "' a b '", "''",    "'x,y'",  "'a/b'", "\"q\"",
      "'a'b",  "a'b'", "'",    "'open", "/",       "a/b",   "\xC3\xA9", "'\xC3\xA9 '",
      "\xC2\xA0", "'a''b'", "\t", "0",  "' '",     "\"it's\"", ",",  "  ",
  };
  const std::string_view separators[] = {",", ", ", " ", " , ", ",,", "\t", "", " / ",
                                         ",  \t ", "  "};
  const auto same = [](const std::string& line) -> bool {
    for (std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{3},
                              static_cast<std::size_t>(-1)}) {
      ps::Fields quick, general;
      ps::split_fields_into(line, quick, limit);
      ps::split_fields_general(line, general, limit);
      EXPECT_EQ(quick.size(), general.size()) << line << " limit " << limit;
      for (std::size_t i = 0; i < std::min(quick.size(), general.size()); ++i) {
        EXPECT_EQ(quick[i].view(), general[i].view()) << line << " field " << i;
        EXPECT_EQ(quick[i].is_owned, general[i].is_owned) << line << " field " << i;
      }
    }
    // The views of a line taken whole are the texts of its fields; a line
    // whose fields need a copy is never taken.
    ps::Fields general;
    ps::split_fields_general(line, general);
    ps::FieldViews views;
    if (!views.split(line)) return false;
    EXPECT_TRUE(std::none_of(general.begin(), general.end(),
                             [](const ps::RawField& f) { return f.is_owned; }))
        << line;
    EXPECT_LE(views.size(), ps::FieldViews::kCapacity);
    EXPECT_EQ(views.size(), general.size()) << line;
    for (std::size_t i = 0; i < std::min(views.size(), general.size()); ++i)
      EXPECT_EQ(views.views[i], general[i].view()) << line << " field " << i;
    return true;
  };
  std::size_t lines = 0, viewed = 0;
  for (const auto a : pieces)
    for (const auto sep : separators)
      for (const auto b : pieces) {
        for (const auto tail : {std::string_view(), std::string_view(", 3"),
                                std::string_view(" 'z' / c")}) {
          viewed += same(std::string(a) + std::string(sep) + std::string(b) + std::string(tail));
          viewed += same(" " + std::string(a) + std::string(sep) + std::string(b) +
                         std::string(tail) + " ");
          lines += 2;
        }
      }
  EXPECT_GT(lines, 10000u);
  EXPECT_GT(viewed, lines / 4);
  // Whole lines the pairings do not make: other blanks and control bytes,
  // several quoted fields, blanks and other quotes inside quotes.
  for (const char* line : {"1,\t2\v3", "a\x01b, c", "1, 'A  B ', 'x,y', ''", "'  ', 2", "1, 'A',",
                           "'\xc2\xa0x'", "1, 'x\"y'", "-0.5, 1.5E+02, NaN", "1,  ,", ", ,"})
    same(line);
  // Lines of as many fields as the views hold, taken, and of one more, not.
  std::string line = "'a'";
  for (std::size_t i = 1; i < ps::FieldViews::kCapacity; ++i) line += ", " + std::to_string(i);
  EXPECT_TRUE(same(line));
  EXPECT_FALSE(same(line + ","));
  EXPECT_FALSE(same(line + " 'b'"));
}

TEST(PsseText, Lines) {
  auto lines = [](std::string_view t) {
    std::vector<std::string> out;
    ps::LineCursor cur{t, 0};
    while (auto l = ps::next_line(cur)) out.emplace_back(l->text);
    return out;
  };
  EXPECT_EQ(lines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(lines("a\rb\n"), (std::vector<std::string>{"a\rb"}));
  EXPECT_TRUE(lines("").empty());
}

TEST(PsseText, FieldReaders) {
  auto f = [](std::string_view line) { return ps::split_fields(line); };
  EXPECT_EQ(ps::read_id_field(f("7.9"), 0).value(), 7u);
  EXPECT_EQ(ps::read_id_field(f("-0.0"), 0).value(), 0u);
  EXPECT_EQ(ps::read_id_field(f("5"), 3).value(), 0u);
  EXPECT_EQ(error_text(ps::read_id_field(f("-1"), 0).error()),
            "`field 0` value -1.0 is outside the id range 0..2^63");
  EXPECT_EQ(error_text(ps::read_id_field(f("1, 1e19"), 1).error()),
            "`field 1` value 1e19 is outside the id range 0..2^63");
  EXPECT_FALSE(ps::read_status_field(f("0"), 0).value());
  EXPECT_TRUE(ps::read_status_field(f("0.5"), 0).value());
  EXPECT_TRUE(ps::read_status_field(f("1,,"), 1).value());
  EXPECT_EQ(ps::read_int_field(f("1e300"), 0, 0).value(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ps::read_int_field(f("-1e300"), 0, 0).value(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ps::read_int_field(f("-2.9"), 0, 0).value(), -2);
  EXPECT_EQ(ps::read_float_field(f("x,,"), 1, 4.5).value(), 4.5);
  EXPECT_EQ(ps::read_float_field(f(".5"), 0, 0).value(), 0.5);
  EXPECT_EQ(ps::read_float_field(f("1."), 0, 0).value(), 1.0);
  for (std::string_view bad : {"1.0D0", ".", "inf", "nan", "1e999", "0x10", "1e"})
    EXPECT_EQ(
        error_text(ps::read_float_field(f(bad), 0, 0).error()),
        "field 0 \"" + std::string(ps::split_fields(bad)[0].view()) + "\" is not a finite number")
        << bad;
  EXPECT_EQ(error_text(ps::read_float_field(f("1, 'a\"b'"), 1, 0).error()),
            "field 1 \"a\\\"b\" is not a finite number");
}

TEST(PsseText, RetainOperations) {
  using kelvane::tx::network::Extras;
  EXPECT_TRUE(ps::retain_id(ps::split_fields("5, '1 '"), 1).empty());
  EXPECT_TRUE(ps::retain_id(ps::split_fields("5"), 1).empty());
  Extras e = ps::retain_id(ps::split_fields("5, ' G1 '"), 1);
  EXPECT_EQ(e.at("id").as_string(), "G1");
  const auto f = ps::split_fields("3, 1, 2.5, 1.0, x");
  EXPECT_FALSE(ps::retain_int(e, f, 0, "a", 1));
  EXPECT_FALSE(ps::retain_int(e, f, 1, "b", 1));
  EXPECT_FALSE(ps::retain_float(e, f, 2, "c", 1.0));
  EXPECT_FALSE(ps::retain_float(e, f, 3, "d", 1.0));
  EXPECT_FALSE(ps::retain_float(e, f, 9, "e", 1.0));
  EXPECT_TRUE(ps::retain_float(e, f, 4, "f", 1.0));
  EXPECT_EQ(e.at("a").as_u64(), 3u);
  EXPECT_EQ(e.at("c").as_f64(), 2.5);
  EXPECT_FALSE(e.contains("b") || e.contains("d") || e.contains("e") || e.contains("f"));
}

// Every number text of the format comes from one formatter.
TEST(PsseText, NumberTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double v;
    ps::NumberStyle style;
    std::string_view text;
    bool sentinel;
  } cases[] = {
      {100, ps::kRecordNumber, "100.0", false},
      {-3, ps::kRecordNumber, "-3.0", false},
      {-0.0, ps::kRecordNumber, "-0.0", false},
      {0.5, ps::kRecordNumber, "0.5", false},
      {1e21, ps::kRecordNumber, "1000000000000000000000.0", false},
      {1e-7, ps::kRecordNumber, "0.0000001", false},
      {inf, ps::kRecordNumber, "10000000000.0", true},
      {-inf, ps::kRecordNumber, "-10000000000.0", true},
      {nan, ps::kRecordNumber, "0.0", true},
      {999999999999999.0, ps::kRecordNumber, "999999999999999.0", false},
      {1e15, ps::kRecordNumber, "1000000000000000.0", false},
      {-0.0, ps::kPlainNumber, "-0", false},
      {-42, ps::kPlainNumber, "-42", false},
      {100, ps::kPlainNumber, "100", false},
      {1e-7, ps::kPlainNumber, "0.0000001", false},
      {12.5, ps::kPlainNumber, "12.5", false},
      {nan, ps::kPlainNumber, "NaN", false},
      {inf, ps::kPlainNumber, "inf", false},
      {-1, ps::kIdRangeNumber, "-1.0", false},
      {2.5, ps::kIdRangeNumber, "2.5", false},
      {1e19, ps::kIdRangeNumber, "1e19", false},
      {-3e20, ps::kIdRangeNumber, "-3e20", false},
  };
  for (const auto& c : cases) {
    bool flag = false;
    EXPECT_EQ(ps::number_text(c.v, c.style, &flag), c.text) << c.text;
    EXPECT_EQ(flag, c.sentinel) << c.text;
  }
}

// The fast paths of number reading and writing agree with the library's
// general ones.
TEST(PsseText, NumberFastPathsAgree) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    double v;
    switch (i % 3) {
      case 0:
        v = kelvane::core::num::from_bits(next());
        break;
      case 1:
        v = static_cast<double>(static_cast<std::int64_t>(next() % 2000001) - 1000000) / 1000.0;
        break;
      default:
        v = static_cast<double>(next() % 100000) * 1e-7;
        break;
    }
    if (!std::isfinite(v)) continue;
    const std::string plain = kelvane::core::num::plain(v);
    EXPECT_EQ(ps::number_text(v, ps::kPlainNumber), plain);
    EXPECT_EQ(ps::number_text(v, ps::kRecordNumber), kelvane::core::num::plain(v, {.point = true}));
    for (const std::string& t : {plain, std::to_string(v), kelvane::core::num::repr(v)}) {
      const auto fast = ps::parse_number(t);
      const auto general =
          kelvane::core::text::parse_decimal(t, kelvane::core::text::DecimalGrammar::Std);
      ASSERT_EQ(fast.has_value(), general.has_value()) << t;
      if (fast) {
        EXPECT_TRUE(kelvane::core::num::bits_equal(*fast, *general)) << t;
      }
    }
  }
}
