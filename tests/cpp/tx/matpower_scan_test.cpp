/*
 * Checks how MATPOWER text is cut into named blocks and how a block becomes rows of numbers.
 * scan_blocks yields blocks whose text is a view into the case text, so that text must outlive
 * them. read_matrix then passes the rows one by one to a sink, which may stop it, and reports an
 * outcome and, on failure, a byte range in the whole text. The smaller helpers for comments,
 * names, numbers and constants are checked on their own. The last two tests hold the fast matrix
 * reader and block scan to their line-by-line counterparts, so a change to either road must keep
 * both in step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tx/format/matpower/matlab.hpp"

namespace mp = kelvane::tx::format::matpower;

namespace {

// Copies the rows it is handed and checks that their indexes count up from 0 without a gap. The
// row whose index equals stop_at is refused before it is stored, so `rows` then holds just the
// ones before it; the default lets a whole matrix through.
struct Collect : mp::RowSink {
  std::vector<std::vector<double>> rows;
  std::size_t stop_at = SIZE_MAX;
  void reserve(std::size_t) override {}
  bool row(std::span<const double> v, std::size_t index) override {
    EXPECT_EQ(index, rows.size());
    if (index == stop_at) return false;
    rows.emplace_back(v.begin(), v.end());
    return true;
  }
};

struct ScanRead {
  mp::MatrixOutcome out;
  std::vector<std::vector<double>> rows;
  std::optional<mp::ByteRange> range;
};

// Scans, looks up and reads in one go. With repeated names the first block is read; a name that is
// not found fails the test and gives back an empty result instead of dereferencing null.
ScanRead read_named(const std::string& text, std::string_view name) {
  auto blocks = mp::scan_blocks(text);
  const mp::MatpowerBlock* b = mp::find_block(blocks, name);
  EXPECT_NE(b, nullptr);
  ScanRead r;
  if (b == nullptr) return r;
  Collect c;
  r.out = mp::read_matrix(*b, c, r.range);
  r.rows = c.rows;
  return r;
}

using Rows = std::vector<std::vector<double>>;

}  // namespace

TEST(MatpowerScan, StripCommentQuoteState) {
  EXPECT_EQ(mp::strip_comment("1 2 3 % 4 5;"), "1 2 3 ");
  EXPECT_EQ(mp::strip_comment("% all comment"), "");
  // A '%' inside quotes is text, and only the kind of quote that opened a string closes it, so the
  // apostrophe in "it's" changes nothing.
  EXPECT_EQ(mp::strip_comment("'a%b' % c"), "'a%b' ");
  EXPECT_EQ(mp::strip_comment("\"it's % here\" % x"), "\"it's % here\" ");
  // A transpose apostrophe quotes the rest of its line.
  EXPECT_EQ(mp::strip_comment("x = y' % not a comment"), "x = y' % not a comment");
}

TEST(MatpowerScan, CaseName) {
  std::string text = "% header\n  function mpc = case_ieee30\nmpc.baseMVA = 100;\n";
  // A name given by the caller wins over the function line; with neither, the name is `case`.
  EXPECT_EQ(mp::case_name(text, std::string_view("case30")), "case30");
  EXPECT_EQ(mp::case_name(text, std::nullopt), "case_ieee30");
  EXPECT_EQ(mp::case_name("mpc.baseMVA = 100;\n", std::nullopt), "case");
  // `9bad` starts with a digit and so is no identifier; the search goes on to the next function
  // line.
  EXPECT_EQ(mp::case_name("function mpc = 9bad\nfunction x = _ok1\n", std::nullopt), "_ok1");
}

TEST(MatpowerScan, BlocksAndFirstWins) {
  std::string text =
      "function mpc = c\n"
      "mpc.baseMVA = 100;\n"
      "mpc.bus = [\n 1 2;\n];\n"
      "mpc.bus = [ 9 9; ];\n"
      "mpc.bus_name = {\n 'a';\n 'b [x';\n};\n"
      "  mpc.x = 3; % tail\n";
  auto blocks = mp::scan_blocks(text);
  // Both `bus` blocks are kept, in text order. Dropping the second is left to the lookup by name.
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].name, "baseMVA");
  EXPECT_EQ(blocks[1].name, "bus");
  EXPECT_EQ(blocks[1].text, "mpc.bus = [\n 1 2;\n];");
  EXPECT_EQ(blocks[1].start, text.find("mpc.bus"));
  EXPECT_EQ(blocks[3].name, "bus_name");
  // The '[' inside a quoted name does not open a matrix: this block still ends at its '}'.
  EXPECT_EQ(blocks[3].text, "mpc.bus_name = {\n 'a';\n 'b [x';\n};");
  EXPECT_EQ(blocks[4].text, "  mpc.x = 3; % tail");
  auto r = read_named(text, "bus");
  EXPECT_EQ(r.rows, (Rows{{1, 2}}));
}

TEST(MatpowerScan, MatrixRowsTable) {
  // Rows end at ';' or at a line end, and empty ones are dropped, so "\n\n;;5" adds only {5}.
  // `...` joins the next line to the row, and repeated commas count as one separator. What follows
  // the closing ']' is ignored, even on the same line.
  struct Case {
    const char* body;
    Rows rows;
  } cases[] = {
      {"mpc.bus = [1 2 3;];", {{1, 2, 3}}},
      {"mpc.bus = [\n1 2\n3 4;\n\n;;5\n];", {{1, 2}, {3, 4}, {5}}},
      {"mpc.bus = [\n1 2 ...\n 3;\n];", {{1, 2, 3}}},
      {"mpc.bus = [\n1 2 3 % 4 5;\n6;\n];", {{1, 2, 3}, {6}}},
      {"mpc.bus = [\n1, 2,, , 3\n];", {{1, 2, 3}}},
      {"mpc.bus = [\r\n1\t2 Inf -inf +Inf nan NaN 1e3 .5 5. -2E-1\r\n];",
       {{1, 2, INFINITY, -INFINITY, INFINITY, NAN, NAN, 1000, 0.5, 5, -0.2}}},
      {"mpc.bus = [];", {}},
      {"mpc.bus = [\n1 2; 3 4]; 7 8;\n9\n", {{1, 2}, {3, 4}}},
  };
  for (const auto& c : cases) {
    auto r = read_named(c.body, "bus");
    EXPECT_EQ(r.out.kind, mp::MatrixOutcome::Kind::Ok) << c.body;
    ASSERT_EQ(r.rows.size(), c.rows.size()) << c.body;
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      ASSERT_EQ(r.rows[i].size(), c.rows[i].size()) << c.body;
      for (std::size_t j = 0; j < c.rows[i].size(); ++j) {
        // NaN is unequal to itself, so EXPECT_EQ would fail on a correct read.
        if (std::isnan(c.rows[i][j]))
          EXPECT_TRUE(std::isnan(r.rows[i][j])) << c.body;
        else
          EXPECT_EQ(r.rows[i][j], c.rows[i][j]) << c.body;
      }
    }
    EXPECT_FALSE(r.range.has_value());
  }
}

TEST(MatpowerScan, ParseNumberStrict) {
  // The C library's strtod takes several of these, such as INF, 0x10 and nan(1), so it could not
  // stand in for this parser unguarded.
  for (const char* bad : {"INF", "Infinity", "+NaN", "-nan", "0x10", "", "+", "-", "1e", "e5",
                          "1.2.3", ".", "1,2", "+-1", "1d5", "1e+", "nan(1)"})
    EXPECT_FALSE(mp::parse_number(bad).has_value()) << bad;
  EXPECT_EQ(*mp::parse_number("-0"), 0.0);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*mp::parse_number("-0")));
  // Values too large or too small for a double become infinity or zero; they are not refused.
  EXPECT_EQ(*mp::parse_number("1e400"), INFINITY);
  EXPECT_EQ(*mp::parse_number("1e-400"), 0.0);
  EXPECT_EQ(*mp::parse_number("0.1"), 0.1);
  EXPECT_EQ(*mp::parse_number("+7"), 7.0);
}

TEST(MatpowerScan, BadFloatLocated) {
  std::string text = "mpc.gen = [\n 1 2;\n 3 1,2 4;\n];\n";
  auto r = read_named(text, "gen");
  EXPECT_EQ(r.out.kind, mp::MatrixOutcome::Kind::BadFloat);
  // A comma with no blank after it stays inside the token, so "1,2" is one bad number, while "1,
  // 2" is two good ones.
  EXPECT_EQ(r.out.token, "1,2");
  EXPECT_EQ(r.out.row, 1u);
  ASSERT_TRUE(r.range.has_value());
  EXPECT_EQ(r.range->start, text.find(" 3 1,2") + 1);
  EXPECT_EQ(r.range->end, text.find(" 4;") + 3);  // end of the line
  EXPECT_EQ(read_named("mpc.gen = [ INF ];", "gen").out.token, "INF");
}

TEST(MatpowerScan, MissingCloseBracket) {
  // The bus block runs to the next line holding ']' and fails on "mpc.gen".
  std::string text = "mpc.bus = [\n1 2 3;\nmpc.gen = [ 1 ];\n";
  auto r = read_named(text, "bus");
  EXPECT_EQ(r.out.kind, mp::MatrixOutcome::Kind::BadFloat);
  EXPECT_EQ(r.out.token, "mpc.gen");
  EXPECT_EQ(r.out.row, 1u);
  // Text ends before any ']'.
  std::string open = "mpc.bus = [\n1 2 3;\n4 5 6;\n";
  auto u = read_named(open, "bus");
  EXPECT_EQ(u.out.kind, mp::MatrixOutcome::Kind::UnbalancedBrackets);
  ASSERT_TRUE(u.range.has_value());
  EXPECT_EQ(u.range->start, 0u);
  EXPECT_EQ(u.range->end, open.size() - 1);
  // The rows before the failure have already reached the sink, so a caller must look at the
  // outcome before using what it collected.
  EXPECT_EQ(u.rows.size(), 2u);
}

TEST(MatpowerScan, SinkStopKeepsRowRange) {
  std::string text = "mpc.bus = [\n 1 2;\n  3 4 ;\n];";
  auto blocks = mp::scan_blocks(text);
  Collect c;
  c.stop_at = 1;
  std::optional<mp::ByteRange> range;
  auto out = mp::read_matrix(blocks[0], c, range);
  EXPECT_EQ(out.kind, mp::MatrixOutcome::Kind::Stopped);
  EXPECT_EQ(out.row, 1u);
  ASSERT_TRUE(range.has_value());
  // When the sink stops the read, the range covers the row's values alone, without the blanks
  // around them or the ';'. A bad number's range runs to the end of the line instead.
  EXPECT_EQ(text.substr(range->start, range->end - range->start), "3 4");
}

TEST(MatpowerScan, BaseMva) {
  // The value is compared only for Kind::Value; the zeros elsewhere are fillers. A bracketed
  // value, or one without its ';', counts as missing rather than malformed. "Infinity" is accepted
  // here although parse_number refuses that spelling, and "1 00" is an error, not 100.
  struct Case {
    const char* text;
    mp::BaseMvaOutcome::Kind kind;
    double value;
  } cases[] = {
      {"mpc.baseMVA = 100;", mp::BaseMvaOutcome::Kind::Value, 100},
      {"mpc.baseMVA = '250' ;  % x", mp::BaseMvaOutcome::Kind::Value, 250},
      {"mpc.baseMVA = [100];", mp::BaseMvaOutcome::Kind::Missing, 0},
      {"mpc.baseMVA = 100", mp::BaseMvaOutcome::Kind::Missing, 0},
      {"mpc.baseMVA = Infinity;", mp::BaseMvaOutcome::Kind::Value, INFINITY},
      {"mpc.baseMVA = 1 00;", mp::BaseMvaOutcome::Kind::BadFloat, 0},
  };
  for (const auto& c : cases) {
    auto blocks = mp::scan_blocks(c.text);
    ASSERT_EQ(blocks.size(), 1u) << c.text;
    auto out = mp::read_base_mva(blocks[0]);
    EXPECT_EQ(out.kind, c.kind) << c.text;
    if (c.kind == mp::BaseMvaOutcome::Kind::Value) {
      EXPECT_EQ(out.value, c.value) << c.text;
    }
  }
  auto bad = mp::read_base_mva(mp::scan_blocks("mpc.baseMVA = abc;")[0]);
  EXPECT_EQ(bad.text, "abc");
}

TEST(MatpowerScan, LocateAndSectionName) {
  using V = std::vector<std::string>;
  // Only quoted strings are returned. A doubled quote stands for one quote character, the other
  // kind of quote is plain text, and an unclosed string runs to the end. Empty strings are kept,
  // so later entries do not move up a place.
  EXPECT_EQ(mp::locate("{\n\t'Bus 1';\n\t'Bus 2';\n}"), (V{"Bus 1", "Bus 2"}));
  EXPECT_EQ(mp::locate("'O''Hare'"), (V{"O'Hare"}));
  EXPECT_EQ(mp::locate("\"\"\"hi\"\"\""), (V{"\"hi\""}));
  EXPECT_EQ(mp::locate("'';'x'"), (V{"", "x"}));
  EXPECT_EQ(mp::locate("{'open"), (V{"open"}));
  EXPECT_EQ(mp::locate("'a\"b' \"c'd\""), (V{"a\"b", "c'd"}));
  EXPECT_EQ(mp::locate("no quotes"), V{});
  // The match is exact: another case or a trailing blank already gives "(unknown)".
  EXPECT_EQ(mp::section_name("baseMVA"), "baseMVA");
  EXPECT_EQ(mp::section_name("gencost"), "gencost");
  EXPECT_EQ(mp::section_name("BaseMVA"), "(unknown)");
  EXPECT_EQ(mp::section_name("baseMVA "), "(unknown)");
  EXPECT_EQ(mp::section_name("dclinecost"), "(unknown)");
}

TEST(MatpowerScan, ConstantArithmeticCells) {
  // Published cases write some cells as constant arithmetic.
  auto r = read_named("mpc.bus = [ 1 135/sqrt(3) 2^-1 -2^2 (1+2)*3 pi/pi ];", "bus");
  ASSERT_EQ(r.out.kind, mp::MatrixOutcome::Kind::Ok);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(r.rows[0][1], 135 / std::sqrt(3.0));
  EXPECT_EQ(r.rows[0][2], 0.5);
  // The power binds tighter than the sign: -(2^2) is -4, not 4.
  EXPECT_EQ(r.rows[0][3], -4.0);
  EXPECT_EQ(r.rows[0][4], 9.0);
  EXPECT_EQ(r.rows[0][5], 1.0);
  EXPECT_EQ(mp::read_base_mva(mp::scan_blocks("mpc.baseMVA = 50/3;")[0]).value, 50.0 / 3);
  for (const char* bad : {"1-2", "+-1", "foo(3)", "sqrt(", "((((1", "1/", "2*x", "1e/2"})
    EXPECT_FALSE(mp::eval_constant(bad).has_value()) << bad;
  // Very deep nesting has to be refused; an evaluator that recursed without a limit could run out
  // of stack on it.
  EXPECT_FALSE(mp::eval_constant(std::string(10000, '(') + "1").has_value());
}

// The one-pass reading of plain lines against the line-by-line road: the
// same rows (bit for bit), outcome, failing token and row, and byte range,
// over hand-picked texts and every pairing of tricky tokens and separators.
TEST(MatpowerScan, OnePassMatchesLineRoad) {
  std::vector<std::string> bodies = {
      "mpc.bus = [\n1 2 3;\n4 5 6;\n];",
      "mpc.bus = [\r\n1\t2\r\n3 4;\r\n];\r\n",
      "mpc.bus = [\n1 2 ...\n 3;\n4 ... % note\n5\n];",
      "mpc.bus = [\n1 2 3...   \n4;\n];",
      "mpc.bus = [\n1 2 3 % 4 5;\n6;\n];",
      "mpc.bus = [\n1, 2,, , 3\n,,;,\n];",
      "mpc.bus = [\n1 2\r3 4;\n];",
      "mpc.bus = [\n1 2 \f 3 \v\n4\n];",
      "mpc.bus = [\n1e3 -2E-1 .5 5. +7 -0 1e400 1e-400 0.1234567890123456789;\n];",
      "mpc.bus = [\n1 Inf -inf nan 135/sqrt(3) 50/3;\n];",
      "mpc.bus = [\n1 2; 3 4]; 7 8;\n9\n",
      "mpc.bus = [\n1 2;\n3 1,2 4;\n];",
      "mpc.bus = [\n1 2;\n3 4 '5';\n];",
      "mpc.bus = [\n1 2;\n3 4 x\n];",
      "mpc.bus = [\n1 2;\n3 4 1-2\n];",
      "mpc.bus = [\n1 2 ..\n];",
      "mpc.bus = [\n1 2 ...\n",
      "mpc.bus = [\n1 2;\n3 4",
      "mpc.bus = [\n1 2;\n3 4\n",
      "mpc.bus = [\n\t1\t2\t;\n\n\n;;\n\t3 ;4;5\n];",
      "mpc.bus = [\n-\n];",
      "mpc.bus = [\n1 -.5 -. 2\n];",
      "mpc.bus = [\n1234567890123456 12345678901234567890\n];",
      "mpc.bus = [\n1 2 [3] 4\n];",
      "mpc.bus = [\n1 2 {3} 4\n];",
      "mpc.bus = [ 1 2\n 3 4 ]\n",
      "mpc.bus = [ % open\n 1 2\n];",
      "mpc.bus = [\n1 2 \"a;b\" 3\n];",
      "mpc.bus = [\n1 2 \xc3\xa9 3\n];",
      "mpc.bus = [\n1 2\n\xff\n];",
      "mpc.bus = [\n1 2 1e 3\n];",
      "mpc.bus = [\n1 2 e5 3\n];",
      "mpc.bus = [\n1 2 1e5, 3,\n];",
      "mpc.bus = [\n1 2 1e5,x 3\n];",
  };
  const char* tokens[] = {"7", "-7.25", "1e-5", "2,", ",,", "...", "1..", "Inf", "x",
                          "1-2", "5.", "-", "1e", "0.000000000000001", "9,9", "%c", "]", "'q'"};
  const char* seps[] = {" ", "\t", ";", "\n", "\r\n", "\r", " ; ", "\f", "\v", ", "};
  // 18 tokens, 10 separators and 18 tokens again make 3240 bodies. The first token also ends the
  // second line, so it is tried both before a separator and right before a line end.
  for (const char* a : tokens)
    for (const char* sep : seps)
      for (const char* b : tokens)
        bodies.push_back(std::string("mpc.bus = [\n1 2") + sep + a + sep + b + sep + "3\n4 " + a +
                         "\n];\n");
  // Literals read a word at a time (more than 32 bytes before the block's
  // end), lone digits among them: digit runs of 0 to 9 bytes on either side of the point, signs,
  // leading zeros, eight digits in all split anywhere by the point, and bytes after them that
  // end, continue or spoil them (a row's ';' and the line end after it among them).
  const char* words[] = {"0",         "-0",         "7.",       "-7.",        ".5",
                         "-.5",       "0000007",    "1234567",  "12345678",   "123456789",
                         "1.1234567", "1.12345678", "-0.000001", "1234567.1234567",
                         "12345678.1", "9999999.9999999", "1.5e3",  "1.5x",      "2,,",
                         "3.4.5",     "-",          ".",        "-.",         "1..2",
                         "0.0000000000000001", "9", "9x", "9,", "9.", "9e1", "9;",
                         "9\t", "-9", "1234.5678", "-1.2345678", ".12345678",
                         "1234567.8", "12.345678", "0.1", "-360", "-21.797826"};
  const char* word_seps[] = {" ", "\t", ";", "\n", "\r\n", ", ", " ...\n",
                             ";\n", ";\n\t", ";\r\n", ";;", "; \t"};
  // These 50 bytes keep the literals before them more than 32 bytes from the block's end, even the
  // last one in the body.
  const std::string tail = "\n0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0;\n";
  // This row has no ';' and trailing blanks, so the line feed alone must end it.
  const std::string open_tail = "\n1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 \t\n";
  for (const char* a : words)
    for (const char* sep : word_seps)
      for (const char* b : {"1", "-2.75", "12345678.12345678"})
        bodies.push_back(std::string("mpc.bus = [\n") + a + sep + b + sep + a + tail + a +
                         open_tail + a + tail + "];\n");
  // Rows of lone digits that fill the row's first storage and go on, in
  // the run that reads a word at a time.
  for (int k : {31, 32, 33, 65}) {
    std::string row;
    // With the 2.5 added, the first row has 32, 33, 34 or 66 values; the last long row has exactly
    // k. Tabs and spaces are mixed as separators.
    for (int i = 0; i < k; ++i) row += i % 3 == 0 ? "7\t" : "0 ";
    bodies.push_back("mpc.bus = [\n" + row + "2.5;" + tail + row + "1;\n" + row + tail + "];\n");
  }
  // Compares bytes, not values: == would miss 0.0 against -0.0 and would call two identical NaNs
  // different.
  auto same = [](const Rows& x, const Rows& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (x[i].size() != y[i].size()) return false;
      for (std::size_t j = 0; j < x[i].size(); ++j)
        if (std::memcmp(&x[i][j], &y[i][j], sizeof(double)) != 0) return false;
    }
    return true;
  };
  for (const std::string& body : bodies) {
    // Reads each body to its end and also with the first, second or fourth row refused, so both
    // roads must agree on where they stop and on the range they leave.
    for (std::size_t stop : {SIZE_MAX, std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
      auto blocks = mp::scan_blocks(body);
      ASSERT_FALSE(blocks.empty()) << body;
      Collect one, lines;
      one.stop_at = lines.stop_at = stop;
      std::optional<mp::ByteRange> r1, r2;
      auto o1 = mp::read_matrix(blocks[0], one, r1);
      auto o2 = mp::read_matrix_by_lines(blocks[0], lines, r2);
      EXPECT_EQ(o1.kind, o2.kind) << body;
      EXPECT_EQ(o1.row, o2.row) << body;
      EXPECT_EQ(o1.rows, o2.rows) << body;
      EXPECT_EQ(o1.token, o2.token) << body;
      EXPECT_EQ(r1, r2) << body;
      EXPECT_TRUE(same(one.rows, lines.rows)) << body;
    }
  }
}

// Runs of plain lines passed over at once find the blocks, texts and
// offsets that the line-by-line scan finds: line feeds and carriage returns
// of every kind, empty and blank lines, comments, cell arrays, blocks left
// open and texts ending with or without a line feed (every prefix of a
// case mixing them).
TEST(MatpowerScan, PlainRunsMatchLineByLineScan) {
  const std::string mixed =
      "function mpc = t\n"
      "mpc.baseMVA = 100;\n"
      "mpc.bus = [\n"
      "\t1\t3\t0\t0\t0\t0\t1\t1\t0\t230\t1\t1.1\t0.9;\n"
      "\n"
      "\t2 1 10 5 0 0 1 1 0 230 1 1.1 0.9;\r\n"
      "\t3 1 10 5 0 0 1 1 0 230 1 1.1 0.9;\r"
      "\t4 1 10 5 0 0 1 1 0 230 1 1.1 0.9; % comment ]\n"
      "  \t  \n"
      "\t5 1 10 5 0 0 1 1 0 230 1 1.1 0.9;\n"
      "];\n"
      "mpc.bus_name = {\n"
      "\t'a';\n"
      "1 2 3\n"
      "\t'b' };\n"
      "mpc.gen = [\n"
      "1 0 0 10 -10 1 100 1 10 0;\n"
      "1,2,3,4,5,6,7,8,9,10\n"
      "]; mpc.branch = [ 1 2 0 0.1 0 0 0 0 0 0 1 -360 360 ];\n"
      "mpc.gencost = [\n"
      "2 0 0 2 1 0;\n"
      "2 0 0 2 1 0";
  std::vector<std::string> texts = {"", "\n", "1 2 3", "1 2 3\n", "mpc.bus = [\n1 2\n3 4",
                                    "mpc.bus = [\n1 2\n3 4\n", "mpc.bus = [\r\n1 2\r\n];\r\n",
                                    "\n\n\nmpc.x = [\n\n\n]\n", "mpc.a = {\n{\n1\n}\n2\n}\n3\n"};
  for (std::size_t n = 0; n <= mixed.size(); ++n) texts.push_back(mixed.substr(0, n));
  // The same case with carriage returns before its line feeds, so runs of
  // plain lines end in both kinds, empty lines among them.
  std::string crlf;
  for (char c : mixed + "\n\n1 2\n\n") {
    // Lines that already ended in "\r\n" now end in "\r\r\n".
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Some of these prefixes end between a carriage return and its line feed, leaving a bare "\r" at
  // the end of the text.
  for (std::size_t n = 0; n <= crlf.size(); ++n) texts.push_back(crlf.substr(0, n));
  // Blocks long enough for the ';' counts of their lines passed over to be
  // summed several times on the way, a ']' in a comment among them.
  for (int rows : {300, 3000}) {
    std::string text = "mpc.bus = [\n";
    // The middle row hides a ']' and two of its ';' behind a '%'. That ']' must not close the
    // block, yet those ';' still belong to the count, which covers the block's whole text.
    for (int i = 0; i < rows; ++i)
      text += i == rows / 2 ? "1;2 ; % ]; ;\n" : (i % 7 == 0 ? ";;;;;;;;;;;;;;;;;;;;;\n" : "1 2;\n");
    texts.push_back(text + "]; % ;\nmpc.gen = [1;2;3\n4;\n];");
  }
  for (const std::string& text : texts) {
    const auto fast = mp::scan_blocks(text);
    const auto lines = mp::scan_blocks_by_lines(text);
    ASSERT_EQ(fast.size(), lines.size()) << text;
    for (std::size_t i = 0; i < fast.size(); ++i) {
      EXPECT_EQ(fast[i].name, lines[i].name) << text;
      EXPECT_EQ(fast[i].start, lines[i].start) << text;
      // Equal pointers show that both views start at the same byte of the text, not merely that
      // their contents match.
      EXPECT_EQ(fast[i].text.data(), lines[i].text.data()) << text;
      EXPECT_EQ(fast[i].text.size(), lines[i].text.size()) << text;
      // A matrix's ';' are counted while it is found.
      const std::string_view t = fast[i].text;
      // A `bus` block with a '[' must carry a count. Other blocks may be left uncounted, but a
      // count that is present has to be exact. The test for '[' leaves out prefixes cut off before
      // the matrix opens.
      if (fast[i].name == "bus" && t.find('[') != std::string_view::npos) {
        EXPECT_NE(fast[i].semicolons, mp::MatpowerBlock::kUncounted) << text; }
      if (fast[i].semicolons != mp::MatpowerBlock::kUncounted) {
        EXPECT_EQ(fast[i].semicolons, static_cast<std::size_t>(std::count(t.begin(), t.end(), ';')))
            << text; }
    }
  }
}
