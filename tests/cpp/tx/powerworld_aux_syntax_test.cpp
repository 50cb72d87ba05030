/*
 * Checks how auxiliary text is split into sections, headers, rows and values, before any meaning
 * is given to them. Texts go through `parse`, which reads each one twice, from its lines alone and
 * with the whole text at hand, and requires equal values or equal errors. The tests then look into
 * the line-by-line document through `data` and `values`. Keyword matching and field lists are
 * tested directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/powerworld/auxiliary.hpp"

namespace {

using namespace kelvane;
namespace aux = tx::format::powerworld::aux;

// The values of every DATA section, or the error.
std::vector<std::vector<std::string>> all_values(const tx::TxResult<aux::AuxDocument>& r) {
  if (!r.ok()) return {{r.error().display()}};
  std::vector<std::vector<std::string>> out;
  for (const auto& s : r.value().sections)
    if (const auto* d = std::get_if<aux::DataSection>(&s)) {
      auto& flat = out.emplace_back();
      for (aux::Value v : d->values) flat.emplace_back(d->view(v));
    }
  return out;
}

// The sections of the text, read line by line and, alike, in blocks
// reaching past the ends of lines.
tx::TxResult<aux::AuxDocument> parse(const std::string& text) {
  static std::vector<std::string> keep;  // the document views the text
  keep.push_back(text);
  static std::vector<std::vector<std::string_view>> lines;
  lines.push_back(aux::split_lines(keep.back()));
  auto by_lines = aux::parse_sections(lines.back());
  // The third argument gives the parser the text that the lines were cut from; without it only the
  // lines are available. The check is an EXPECT, so a mismatch is reported and the test still goes
  // on with the line-by-line result.
  EXPECT_EQ(all_values(by_lines), all_values(aux::parse_sections(lines.back(), 0, keep.back())))
      << text;
  return by_lines;
}

// The index counts every section, scripts included. Asking for a script here throws, as does an
// index past the end.
const aux::DataSection& data(const aux::AuxDocument& d, std::size_t i) {
  return std::get<aux::DataSection>(d.sections.at(i));
}

// A missing row yields a marker that matches no expected list, so the check fails instead of
// reading past the last row.
std::vector<std::string> values(const aux::DataSection& section, std::size_t i) {
  if (i >= section.row_count()) return {"<no row>"};
  const auto row = section.row(i);
  return {row.begin(), row.end()};
}

TEST(PowerWorldAuxSyntax, SyntaxErrorsCarryTheirLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The line named is where the trouble shows, not where the section starts. An incomplete row is
  // reported at the closing brace, an unterminated section at the last line, and SUBDATA with no
  // row before it at its closing tag. Blank and comment lines count as well.
  const std::vector<Case> cases = {
      {"SCRIPT\n", "line 1: SCRIPT section with no `{`"},
      {"SCRIPT x\n\nfoo\n{\n}", "line 3: expected `{` after SCRIPT header"},
      {"SCRIPT {\nOpenCase;\n", "line 2: unterminated SCRIPT section"},
      {"Bus (BusNum,\n BusName\n", "line 2: unterminated section header (unbalanced parentheses)"},
      {"Bus (BusNum) 5\n{\n}", "line 1: unexpected text after section header: \"5\""},
      {"Bus (BusNum) { 1\n}", "line 1: unexpected text after section header: \"{ 1\""},
      {")(\n", "line 1: unexpected text after section header: \"(\""},
      {"DATA (Bus, BusNum)\n{\n}", "line 1: legacy DATA header has no `[fields]` list"},
      {"DATA (Bus, [BusNum)\n{\n}", "line 1: legacy DATA header has no closing `]`"},
      {"DATA (Bus, ][BusNum)\n{\n}", "line 1: legacy DATA header `]` precedes `[`"},
      {"DATA ( , [BusNum])\n{\n}", "line 1: legacy DATA header has no object type"},
      {"DATA (Bus, [ , ])\n{\n}", "line 1: empty field list"},
      {"DATA (Bus, [BusNum], foo)\n{\n}", "line 1: unknown DATA header argument \"FOO\""},
      {"(BusNum)\n{\n}", "line 1: concise header has no object type"},
      {"Bus a b (BusNum)\n{\n}", "line 1: concise header has more than two words before `(`"},
      {"Bus ()\n{\n}", "line 1: empty field list"},
      {"Bus (BusNum)\n\nx\n", "line 3: expected `{` after DATA header, found \"x\""},
      {"Bus (BusNum)\n// only\n", "line 2: DATA section with no `{`"},
      {"Bus (BusNum, BusName)\n{\n1\n}\n",
       "line 4: row ended with 1 of 2 values at the closing brace"},
      {"Bus (BusNum, BusName)\n{\n1\n<SUBDATA X>\n</SUBDATA>\n}",
       "line 4: SUBDATA after an incomplete row (1 of 2 values)"},
      {"Bus (BusNum)\n{\n1\n<SUBDATA X>\nq\n", "line 5: unterminated SUBDATA \"X\""},
      {"Bus (BusNum)\n{\n<SUBDATA X>\nq\n</SUBDATA>\n}", "line 5: SUBDATA before any value row"},
      {"Bus (BusNum, BusName)\n{\n1 2 3\n}", "line 3: row has 3 values for 2 declared fields"},
      {"Bus (BusNum)\n{\n1\n", "line 3: unterminated DATA section (no closing `}`)"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), "PowerWorld .aux read error: " + c.message) << c.text;
  }
  // A header that never balances stops after 201 lines.
  std::string open = "Bus (BusNum,\n";
  for (int i = 0; i < 300; ++i) open += "x,\n";
  // The text has 301 lines, so an error at 201 shows that the limit stopped the search and not the
  // end of the text.
  EXPECT_EQ(parse(open).error().display(),
            "PowerWorld .aux read error: line 201: unterminated section header (unbalanced "
            "parentheses)");
}

TEST(PowerWorldAuxSyntax, HeadersAndModes) {
  // The third section splits its header over two lines, opens its brace on the header line and
  // spreads one row over two lines. `DATAX` must be read as an object type of its own and not as
  // the keyword `DATA` with something after it.
  auto r = parse(
      "// comment only\n"
      "DATA (Bus, [BusNum, BusName], AUXDEF, YES)\n{\n1 \"One // kept\" // dropped\n}\n"
      "data Named (Load, [BusNum, LoadID, LoadMW], csv)\n{\n  1, \"a,b\", 5\n}\n"
      "Bus MyName (BusNum,   // split\n  BusName) {\n2\n\"Two words\"\n}\n"
      "DATAX (BusNum)\n{\n}\n"
      "SCRIPT Do it {\nOpenCase;\n} // not a close\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& doc = r.value();
  ASSERT_EQ(doc.sections.size(), 5u);
  const auto& a = data(doc, 0);
  EXPECT_EQ(a.object_type, "Bus");
  EXPECT_EQ(a.fields, (std::vector<std::string>{"BusNum", "BusName"}));
  EXPECT_EQ(a.create_if_not_found, "YES");
  // Slashes inside quotes belong to the value; those after the closing quote start a comment.
  EXPECT_EQ(values(a, 0), (std::vector<std::string>{"1", "One // kept"}));
  const auto& b = data(doc, 1);
  EXPECT_EQ(b.data_name, "Named");
  // The comma inside "a,b" must not split the value, or the row would have four values for three
  // fields.
  ASSERT_EQ(b.row_count(), 1u);
  EXPECT_EQ(values(b, 0), (std::vector<std::string>{"1", "a,b", "5"}));
  const auto& c = data(doc, 2);
  EXPECT_EQ(c.data_name, "MyName");
  EXPECT_EQ(c.fields, (std::vector<std::string>{"BusNum", "BusName"}));
  EXPECT_EQ(values(c, 0), (std::vector<std::string>{"2", "Two words"}));
  EXPECT_EQ(data(doc, 3).object_type, "DATAX");
  const auto& s = std::get<aux::ScriptSection>(doc.sections.at(4));
  EXPECT_EQ(s.name, "Do it");
  // Within a script only a brace standing alone closes the section, so the brace followed by a
  // comment is kept as a script line.
  EXPECT_EQ(s.lines, (std::vector<std::string_view>{"OpenCase;", "} // not a close"}));
}

TEST(PowerWorldAuxSyntax, CommaModeValues) {
  auto r = parse("DATA (Load, [BusNum, LoadID, LoadMW, X], CSV)\n{\n 1, \"a,b\" ,\"\",\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The trailing comma opens a fourth, empty value, which is what completes the row of four
  // fields.
  EXPECT_EQ(values(data(r.value(), 0), 0), (std::vector<std::string>{"1", "a,b", "", ""}));
}

TEST(PowerWorldAuxSyntax, WhitespaceValuesAndSubdata) {
  auto r = parse(
      "Bus (A, B, C, D)\r\n{\r\nab\"c d\"e \"\" \"x\"\"y\"\n\"open quote\r\n"
      "}\n");
  ASSERT_TRUE(r.ok()) << r.error().display();  // an open quote runs to the end of its line
  // A quoted part joins the text touching it, so `ab"c d"e` is one value. A doubled quote closes
  // and reopens the quoting and leaves no quote character: "x""y" gives xy. The carriage return is
  // not part of the last value.
  EXPECT_EQ(values(data(r.value(), 0), 0),
            (std::vector<std::string>{"abc de", "", "xy", "open quote"}));
  r = parse(
      "Bus (A, B, C)\n{\nab\"c d\"e \"\"\n\"x\"\"y\"\n<SUBDATA Lim>\n  1 2\n</subdata>\n"
      "<subdata y>\n}\n");
  ASSERT_FALSE(r.ok());  // a lower-case tag is a row line: 1 value of 3, then the brace
  r = parse("Bus (A, B, C)\n{\nab\"c d\"e \"\"\n\"x\"\"y\"\n<SUBDATA Lim>\n  1 2\n</subdata>\n}\n");
  // The closing tag, unlike the opening one, is accepted in lower case.
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& section = data(r.value(), 0);
  ASSERT_EQ(section.row_count(), 1u);
  EXPECT_EQ(values(section, 0), (std::vector<std::string>{"abc de", "", "xy"}));
  ASSERT_EQ(section.subdata.size(), 1u);
  // `first` is the index of the row the block follows, here row 0.
  EXPECT_EQ(section.subdata[0].first, 0u);
  EXPECT_EQ(section.subdata[0].second.name, "Lim");
  // Lines of a block are kept as written, leading spaces included, and are not split into values.
  EXPECT_EQ(section.subdata[0].second.lines, (std::vector<std::string_view>{"  1 2"}));
}

// Rows of every length and kind read alike line by line and in blocks
// (parse compares the two): values across the 64-byte steps, quoted parts
// spanning them, white space of every kind, slashes, bytes beyond ASCII
// and a last line that ends the text.
TEST(PowerWorldAuxSyntax, RowsReadInBlocks) {
  // The quoted value takes 83 bytes with its quotes, so it cannot fit in one 64-byte step, and the
  // space inside it must not end it.
  const std::string quoted = "\"" + std::string(70, 'q') + " " + std::string(10, 'r') + "\"";
  std::string wide;
  for (int i = 0; i < 90; ++i) wide += std::to_string(i) + (i % 3 == 0 ? "\t" : " ");
  // In the first row the space is byte 64, and in the second the quote opens at byte 61 and closes
  // at byte 143, so both meet the edges of the steps.
  const std::vector<std::string> rows = {
      std::string(63, 'a') + " " + std::string(70, 'b'),
      std::string(60, ' ') + quoted,
      wide,
      "1\v2\f3\r4",
      "a/b c//d",
      "x\xc2\xa0y \xc3\xa9",
      "\"a\"\"b\" \"c",
      "ab\"c d\"e f",
  };
  for (const std::string& row : rows) {
    auto r = parse("Bus (A)\n{\n" + row + "\n}\n");
    // Only one field is declared, so a row with several values on its line may be refused. That is
    // acceptable here, as `parse` has already compared the two errors.
    if (r.ok()) { EXPECT_GE(data(r.value(), 0).values.size(), 1u) << row; }
    (void)parse("Bus (A)\n{\n}\nBus (A)\n{\n" + row);  // the last line ends the text
  }
  auto r = parse("Bus (A, B)\n{\n" + std::string(60, ' ') + quoted + " z\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(values(data(r.value(), 0), 0),
            (std::vector<std::string>{quoted.substr(1, quoted.size() - 2), "z"}));
  // Ninety fields match the ninety numbers in `wide`, so they must form exactly one row ending in
  // 89.
  std::string fields = "F0";
  for (int i = 1; i < 90; ++i) fields += ", F" + std::to_string(i);
  r = parse("Bus (" + fields + ")\n{\n" + wide + "\n}\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  ASSERT_EQ(data(r.value(), 0).row_count(), 1u);
  EXPECT_EQ(values(data(r.value(), 0), 0).back(), "89");
}

TEST(PowerWorldAuxSyntax, EmptyTextsAndKeywords) {
  // Text without sections is valid at this level; it is `read_aux` that refuses it for having no
  // DATA blocks.
  EXPECT_TRUE(parse("").value().sections.empty());
  EXPECT_TRUE(parse("\n  // x\n\n").value().sections.empty());
  EXPECT_TRUE(aux::starts_with_keyword("data(", "DATA"));
  EXPECT_TRUE(aux::starts_with_keyword("DATA", "DATA"));
  // The keyword must end where the word ends: an underscore, a digit or a letter after it makes a
  // different word.
  EXPECT_FALSE(aux::starts_with_keyword("DATA_X", "DATA"));
  EXPECT_FALSE(aux::starts_with_keyword("DATA1", "DATA"));
  // Beyond ASCII the character itself decides: é is a letter and continues the word, while the
  // dash in the next check does not.
  EXPECT_FALSE(aux::starts_with_keyword("DATA\u00e9", "DATA"));
  EXPECT_TRUE(aux::starts_with_keyword("DATA\u2014", "DATA"));
  EXPECT_FALSE(aux::starts_with_keyword("DAT", "DATA"));
  // Empty names are dropped from a field list, unlike empty values in a comma-separated row, which
  // hold their place.
  EXPECT_EQ(aux::split_field_list(" a, ,b ,"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
