// The shared lexer of the PSS/E analysis languages and the .con reader and
// writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/contingency/con.hpp"
#include "tx/contingency/lexer.hpp"

namespace kelvane::tx::contingency {
namespace {

std::vector<std::string> token_texts(std::string_view line) {
  auto lines = lexer::lex_lines(line);
  std::vector<std::string> out;
  if (lines.empty()) return out;
  for (const auto& t : lines[0].tokens) out.push_back((t.quoted ? "q:" : "") + std::string(t.text));
  return out;
}

TEST(ContingencyLexer, LinesKindsAndTokens) {
  auto lines = lexer::lex_lines("A\r\n\t \n! c\n#x\ncom more\n'COM' x\nCOMMENT\nB\r");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].text, "A");
  EXPECT_EQ(lines[1].kind, LineKind::blank);
  EXPECT_EQ(lines[2].kind, LineKind::comment);
  EXPECT_EQ(lines[3].kind, LineKind::comment);
  EXPECT_EQ(lines[4].kind, LineKind::comment);
  EXPECT_EQ(lines[5].kind, LineKind::statement);
  EXPECT_EQ(lines[6].kind, LineKind::statement);
  EXPECT_EQ(lines[7].text, "B\r");  // a lone CR at the end stays in the text
  EXPECT_EQ(lines[7].tokens.size(), 1u);
  EXPECT_EQ(lines[7].line, 8u);
  EXPECT_TRUE(lexer::lex_lines("").empty());
  EXPECT_EQ(lexer::lex_lines("A\n").size(), 1u);

  struct Case {
    std::string line;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"'A'B", {"q:A", "B"}},
      {"'O'NEIL 1' x", {"q:O'NEIL 1", "x"}},
      {"'it's here' 2", {"q:it's here", "2"}},
      {"'a' b' c'", {"q:a", "b'", "c'"}},
      {"ABC'D", {"ABC'D"}},
      {"'open  end  ", {"q:open  end"}},
      {"X /trail", {"X"}},
      {"X '/kept'", {"X", "q:/kept"}},
      {"X !y", {"X", "!y"}},
      {"A\vB\tC", {"A\vB", "C"}},
      {"\"it's\"", {"q:it's"}},
  };
  for (const Case& c : cases) EXPECT_EQ(token_texts(c.line), c.tokens) << c.line;
}

TEST(ContingencyLexer, BusCircuitAndQuoting) {
  auto bus = [](std::vector<std::string_view> u) {
    std::size_t p = 0;
    return parse_bus(u, p);
  };
  EXPECT_EQ(bus({"BUS", "+17"}), 17u);
  EXPECT_EQ(bus({"18446744073709551615"}), UINT64_MAX);
  for (std::string_view bad : {"-1", "1.0", "+", "18446744073709551616", "1E3"}) {
    EXPECT_FALSE(bus({bad})) << bad;
  }
  EXPECT_FALSE(bus({"BUS"}));

  auto circuit = [](std::vector<std::string> own) {
    std::vector<LexToken> tokens;
    for (const auto& s : own) tokens.push_back({s, false});
    UpperBuffer upper;
    upper_tokens_into(tokens, upper);
    EXPECT_EQ(upper_tokens(tokens),
              std::vector<std::string>(upper.views.begin(), upper.views.end()));
    std::size_t p = 0;
    return parse_circuit(upper.views, tokens, p);
  };
  EXPECT_EQ(circuit({}), "1");
  EXPECT_EQ(circuit({"ckt", "a"}), "a");
  EXPECT_EQ(circuit({"CIRCUIT", " "}), "1");
  EXPECT_EQ(circuit({"CIRCUT", "B"}), "B");
  EXPECT_EQ(circuit({"CIRCUITS", "B"}), "B");
  EXPECT_FALSE(circuit({"CKT"}));
  EXPECT_FALSE(circuit({"CKT", "1", "X"}));
  EXPECT_FALSE(circuit({"X"}));

  EXPECT_EQ(quote_if_needed("A1"), "A1");
  EXPECT_EQ(quote_if_needed("A 1"), "'A 1'");
  EXPECT_EQ(quote_if_needed("/x"), "'/x'");
  EXPECT_EQ(quote_if_needed(""), "''");
  EXPECT_EQ(quote_if_needed("O'N"), "\"O'N\"");
  EXPECT_EQ(quote_if_needed("a\"b"), "'a\"b'");
  EXPECT_EQ(quote_if_needed("a\u00a0b"), "'a\u00a0b'");
  EXPECT_EQ(float_text(230), "230.0");
  EXPECT_EQ(float_text(-0.0), "-0.0");
  EXPECT_EQ(float_text(1e-7), "0.0000001");
  EXPECT_EQ(float_text(1.0 / 0.0), "inf");
}

std::vector<std::string> codes_of(const std::vector<core::diagnostic::Diagnostic>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(std::string(n.code()) + " " + n.message());
  return out;
}

ContingencySet read_ok(std::string_view text) {
  auto r = read_psse_con(text);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return r.ok() ? r.value().set : ContingencySet{};
}

TEST(ContingencyReader, ActionTable) {
  using namespace action;
  struct Case {
    std::string line;
    std::optional<ContingencyAction> action;
  };
  const std::vector<Case> cases = {
      {"OPEN LINE FROM BUS 1 TO BUS 2", OpenBranch{1, 2, "1"}},
      {"open line from bus 1 to bus 2 ckt a", OpenBranch{1, 2, "a"}},
      {"TRIP BRANCH FROM 1 TO 2 TO 3 CKT T1", OpenThreeWinding{{1, 2, 3}, "T1"}},
      {"DISCONNECT THREEWINDING AT 3 TO BUS 1 TO 2", OpenThreeWinding{{3, 1, 2}, "1"}},
      {"OPEN LINE FROM 1 TO 2 CKT", std::nullopt},
      {"REMOVE UNIT 1 FROM BUS 10", RemoveMachine{10, "1"}},
      {"TRIP MACHINE '1 ' FROM 10", RemoveMachine{10, "1"}},
      {"ADD UNIT G1 TO BUS 10", AddMachine{10, "G1"}},
      {"REMOVE UNIT FROM BUS 10", std::nullopt},
      {"REMOVE SHUNT FROM BUS 7", RemoveShunt{7, std::nullopt}},
      {"REMOVE SHUNT '' FROM BUS 7", RemoveShunt{7, ""}},
      {"TRIP LOAD L2 FROM 7", RemoveLoad{7, "L2"}},
      {"REMOVE SWSHUNT FROM 7", RemoveSwitchedShunt{7}},
      {"REMOVE SWSHUNT 7", std::nullopt},
      {"DISCONNECT BUS 9", DisconnectBus{9}},
      {"DISCONNECT 9", std::nullopt},
      {"SET BUS 5 LOAD TO 80 MW", ChangeLoad{5, {ChangeOp::set, 80, ChangeUnit::mw}}},
      {"RAISE 5 GENERATION BY 10%",
       ChangeGeneration{5, {ChangeOp::increase, 10, ChangeUnit::percent}}},
      {"INCREASE BUS 5 GENERATION BY 10 %",
       ChangeGeneration{5, {ChangeOp::increase, 10, ChangeUnit::percent}}},
      {"DECREASE BUS 5 LOAD BY -2.5 PERCENT",
       ChangeLoad{5, {ChangeOp::decrease, -2.5, ChangeUnit::percent}}},
      {"DECREASE BUS 5 LOAD BY 10", std::nullopt},
      {"SET BUS 5 LOAD BY 10 MW", std::nullopt},
      {"SET BUS 5 LOAD TO 1E999 MW", std::nullopt},
      {"SET BUS 5 LOAD TO inf MW", std::nullopt},
  };
  for (const Case& c : cases) {
    auto set = read_ok("CONTINGENCY C\n" + c.line + "\nEND\n");
    ASSERT_EQ(set.cases.size(), 1u) << c.line;
    ASSERT_EQ(set.cases[0].actions.size(), 1u) << c.line;
    const ContingencyAction want =
        c.action ? *c.action : ContingencyAction{Unrecognized{std::string(trim(c.line))}};
    EXPECT_EQ(set.cases[0].actions[0], want) << c.line;
  }
}

TEST(ContingencyReader, StructureNotesAndRetention) {
  auto r = read_psse_con(
      "/ head 1\n"
      "\n"
      "COM head 2\n"
      "SINGLE BRANCH IN SUBSYSTEM 'AREA 1'\n"
      "DOUBLE TIE FROM SUBSYSTEM X 3WLOWVOLTAGE\n"
      "SINGLE BRANCH IN SUBSYSTEM\n"
      "/ dropped\n"
      "SKIP\n"
      "1 TO 2\n"
      "FROM BUS 3 TO BUS 4 CKT B\n"
      "X\n"
      "END\n"
      "CONTINGENCY 'LINE 1-2' extra words\n"
      "OPEN LINE FROM 1 TO 2\n"
      "GEN DISPATCH\n"
      "\n"
      "  SOMETHING\n"
      "END\n"
      "FOO\n"
      "END\n"
      "CONTINGENCY\n"
      "END\n"
      "END\n"
      "AFTER 1\n"
      "END\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const ContingencySet& s = r.value().set;
  EXPECT_EQ(s.header, (std::vector<std::string>{"/ head 1", "COM head 2"}));
  ASSERT_EQ(s.automatic.size(), 2u);
  EXPECT_EQ(s.automatic[0],
            (AutomaticSpec{SpecOrder::single, SpecTarget::branch, "AREA 1", false}));
  EXPECT_EQ(s.automatic[1], (AutomaticSpec{SpecOrder::double_, SpecTarget::tie, "X", true}));
  EXPECT_EQ(s.skips, (std::vector<SkipRule>{{1, 2, "1"}, {3, 4, "B"}}));
  ASSERT_EQ(s.cases.size(), 2u);
  EXPECT_EQ(s.cases[0].name, "LINE 1-2");
  ASSERT_EQ(s.cases[0].actions.size(), 3u);
  EXPECT_EQ(s.cases[0].actions[1],
            ContingencyAction(action::Unrecognized{"GEN DISPATCH\n\nSOMETHING\nEND"}));
  EXPECT_EQ(s.cases[0].actions[2], ContingencyAction(action::Unrecognized{"FOO"}));
  EXPECT_EQ(s.cases[1].name, "");
  EXPECT_EQ(s.retained, (std::vector<RetainedStatement>{{6, "SINGLE BRANCH IN SUBSYSTEM", false},
                                                        {11, "X", false},
                                                        {24, "AFTER 1", true},
                                                        {25, "END", true}}));
  EXPECT_EQ(codes_of(r.value().notes),
            (std::vector<std::string>{
                "READ.CON.STATEMENT_UNRECOGNIZED line 6: statement kept as text: SINGLE BRANCH IN "
                "SUBSYSTEM",
                "READ.CON.SOURCE_MALFORMED line 11: a SKIP line states no branch and was kept as "
                "text: X",
                "READ.CON.SOURCE_MALFORMED line 13: CONTINGENCY states more than a case name, and "
                "the tokens after it are not kept: extra words",
                "READ.CON.STATEMENT_UNRECOGNIZED line 15: dispatch block kept as text: GEN "
                "DISPATCH",
                "READ.CON.STATEMENT_UNRECOGNIZED line 19: statement kept as text: FOO",
                "READ.CON.TEXT_AFTER_END line 24: text follows the file END",
            }));
}

TEST(ContingencyReader, BothQuotesTurnTheCaseEndIntoTheFileEnd) {
  auto r = read_psse_con("CONTINGENCY \"A'B\"x\"\nOPEN LINE FROM 1 TO 2\nEND\nMORE\n");
  ASSERT_TRUE(r.ok());
  const ContingencySet& s = r.value().set;
  EXPECT_TRUE(s.cases.empty());
  ASSERT_EQ(s.retained.size(), 3u);
  EXPECT_FALSE(s.retained[1].after_end);
  EXPECT_TRUE(s.retained[2].after_end);
  EXPECT_EQ(r.value().notes[0].code(), "READ.CON.SOURCE_MALFORMED");
}

TEST(ContingencyReader, BrokenBlocksFail) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"CONTINGENCY A\nCONTINGENCY B\nEND\n",
       "psse contingency read error: line 2: CONTINGENCY starts before case 'A' reached END"},
      {"CONTINGENCY A\nX DISPATCH\n",
       "psse contingency read error: line 2: a dispatch block has "
       "no END"},
      {"\nCONTINGENCY 'A B'\nOPEN LINE FROM 1 TO 2\n",
       "psse contingency read error: line 2: CONTINGENCY 'A B' has no END"},
      {"SKIP\n1 TO 2\n", "psse contingency read error: line 1: SKIP has no END"},
  };
  for (const Case& c : cases) {
    auto r = read_psse_con(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(r.error().name(), "FormatRead");
  }
}

TEST(ContingencyReader, NoteBudget) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "FOO\n";
  auto r = read_psse_con(text);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().set.retained.size(), 20u);
  ASSERT_EQ(r.value().notes.size(), 17u);
  EXPECT_EQ(r.value().notes[15].message(), "line 16: statement kept as text: FOO");
  EXPECT_EQ(r.value().notes[16].code(), "READ.CON.NOTES_TRUNCATED");
  EXPECT_EQ(r.value().notes[16].message(), "further reader notes suppressed");
}

TEST(ContingencyWriter, CanonicalTextReadsBack) {
  EXPECT_EQ(write_psse_con({}), "END\n");
  ContingencySet only_skips;
  only_skips.skips.push_back({7, 1234567, "A 1"});
  EXPECT_EQ(write_psse_con(only_skips), "SKIP\n     7 TO 1234567 CIRCUIT 'A 1'\nEND\nEND\n");

  const std::string source =
      "! header\n"
      "DOUBLE LINE FROM SUBSYSTEM X 3WLOWVOLTAGE\n"
      "SINGLE MACHINE IN SUBSYSTEM \"O'K\"\n"
      "SKIP\nFROM 1 TO 2 CKT Z\nEND\n"
      "CONTINGENCY ''\nEND\n"
      "CONTINGENCY \"O'N\"\n"
      "OPEN LINE FROM 101 TO 102\n"
      "TRIP BRANCH FROM 1 TO 2 TO 3 CKT 'T 1'\n"
      "TRIP UNIT 'G 1' FROM 10\n"
      "ADD MACHINE 2 TO 10\n"
      "REMOVE SHUNT FROM 7\nREMOVE SHUNT S1 FROM 7\nREMOVE SWSHUNT FROM 7\n"
      "TRIP LOAD FROM 7\nREMOVE LOAD L FROM 7\nDISCONNECT BUS 9\n"
      "RAISE 5 GENERATION BY 10%\nDECREASE 5 LOAD BY 0.1 MW\nSET 5 LOAD TO 100 MW\n"
      "X DISPATCH\nA\nEND\n"
      "END\n"
      "TOP\n"
      "END\n"
      "AFTER\n";
  auto first = read_psse_con(source);
  ASSERT_TRUE(first.ok());
  const std::string text = write_psse_con(first.value().set);
  EXPECT_EQ(text,
            "! header\n"
            "DOUBLE BRANCH IN SUBSYSTEM 'X' 3WLOWVOLTAGE\n"
            "SINGLE UNIT IN SUBSYSTEM \"O'K\"\n"
            "SKIP\n     1 TO      2 CIRCUIT Z\nEND\n"
            "CONTINGENCY ''\nEND\n"
            "CONTINGENCY \"O'N\"\n"
            "OPEN LINE FROM BUS    101 TO BUS    102 CIRCUIT 1\n"
            "OPEN THREEWINDING AT BUS      1 TO BUS      2 TO BUS      3 CIRCUIT 'T 1'\n"
            "REMOVE MACHINE 'G 1' FROM BUS     10\n"
            "ADD MACHINE 2 TO BUS     10\n"
            "REMOVE SHUNT FROM BUS      7\nREMOVE SHUNT S1 FROM BUS      7\n"
            "REMOVE SWSHUNT FROM BUS      7\n"
            "REMOVE LOAD FROM BUS      7\nREMOVE LOAD L FROM BUS      7\n"
            "DISCONNECT BUS      9\n"
            "INCREASE BUS 5 GENERATION BY 10 PERCENT\nDECREASE BUS 5 LOAD BY 0.1 MW\n"
            "SET BUS 5 LOAD TO 100 MW\n"
            "X DISPATCH\nA\nEND\n"
            "END\n"
            "TOP\n"
            "END\n"
            "AFTER\n");
  auto second = read_psse_con(text);
  ASSERT_TRUE(second.ok());
  ContingencySet a = first.value().set, b = second.value().set;
  for (auto* s : {&a, &b}) {
    for (auto& r : s->retained) r.line = 0;
  }
  EXPECT_EQ(a, b);
  EXPECT_EQ(write_psse_con(b), text);
}

}  // namespace
}  // namespace kelvane::tx::contingency
