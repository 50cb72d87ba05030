// The .sub and .mon readers and writers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/contingency/mon.hpp"
#include "tx/contingency/sub.hpp"

namespace kelvane::tx::contingency {
namespace {

// Joins code and message so that one comparison checks the content, number and order of the notes.
std::vector<std::string> notes_of(const std::vector<core::diagnostic::Diagnostic>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(std::string(n.code()) + " " + n.message());
  return out;
}

// The reader stamps source lines on retained statements, while sets built by hand carry 0, so
// lines must be cleared before comparing. It does not descend: callers clear subsystems, groups
// and branch blocks themselves.
template <class Set>
void forget_lines(Set& s) {
  for (auto& r : s.retained) r.line = 0;
}

TEST(SubsystemReader, GroupsSelectorsAndRetention) {
  auto r = read_psse_sub(
      "/ head\n"
      "subsystem 'North'\n"
      "  JOIN 'J'\n"
      "    BUS 5\n"
      "    JOIN again\n"
      "  END\n"
      "  AREA 1\n"
      "  AREAS 10 5 ZONE +07\n"
      "  KVRANGE 230 115\n"
      "  KV 230\n"
      "  JOIN END\n"
      "  JOIN AREA 2\n"
      "  END\n"
      "  JOIN X OWNERS 1 3 KVRANGE 115 230\n"
      "  END\n"
      "  AREA 1 ZONE\n"
      "  AREA 1 END extra\n"
      "  END AREA 1\n"
      "END\n"
      "SYSTEM S AREA 1 END\n"
      "SUBSYSTEM 'A' XYZ 'b c'\n"
      "END\n"
      "AREA 1\n"
      "END\n"
      "MORE\n"
      "END\n"
      "MORE 2\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const SubsystemSet& s = r.value().set;
  EXPECT_EQ(s.header, (std::vector<std::string>{"/ head"}));
  ASSERT_EQ(s.subsystems.size(), 3u);
  const Subsystem& n = s.subsystems[0];
  EXPECT_EQ(n.name, "North");
  // The selectors outside any JOIN form the first group, even though JOIN 'J' comes before AREA 1
  // in the text. The four JOINs follow in file order.
  ASSERT_EQ(n.groups.size(), 5u);
  EXPECT_FALSE(n.groups[0].join);
  EXPECT_EQ(n.groups[0].selectors,
            (std::vector<SubsystemSelector>{selector::Area{1, 1}, selector::Area{10, 5},
                                            selector::Zone{7, 7}}));
  EXPECT_EQ(n.groups[1].join, JoinName{"J"});
  EXPECT_EQ(n.groups[1].selectors, (std::vector<SubsystemSelector>{selector::Bus{5, 5}}));
  EXPECT_EQ(n.groups[1].retained, (std::vector<RetainedStatement>{{5, "JOIN again", false}}));
  // JOIN END on one line opens and closes a group with neither name nor selectors.
  EXPECT_EQ(n.groups[2], (SelectorGroup{JoinName{}, {}, {}}));
  // AREA after JOIN is read as a selector keyword, not as the group's name, so this group is
  // unnamed.
  EXPECT_EQ(n.groups[3].selectors, (std::vector<SubsystemSelector>{selector::Area{2, 2}}));
  EXPECT_EQ(n.groups[4].join, JoinName{"X"});
  EXPECT_EQ(n.groups[4].selectors,
            (std::vector<SubsystemSelector>{selector::Owner{1, 3}, selector::KvRange{115, 230}}));
  EXPECT_EQ(n.retained, (std::vector<RetainedStatement>{{9, "KVRANGE 230 115", false},
                                                        {10, "KV 230", false},
                                                        {16, "AREA 1 ZONE", false},
                                                        {17, "AREA 1 END extra", false},
                                                        {18, "END AREA 1", false}}));
  EXPECT_EQ(s.subsystems[1].name, "S");
  // The text after the subsystem name is retained with its quotes, so it can be written back
  // unchanged.
  EXPECT_EQ(s.subsystems[2].retained, (std::vector<RetainedStatement>{{21, "XYZ 'b c'", false}}));
  EXPECT_EQ(s.retained, (std::vector<RetainedStatement>{
                            {23, "AREA 1", false}, {25, "MORE", true}, {27, "MORE 2", true}}));
  EXPECT_EQ(notes_of(r.value().notes),
            (std::vector<std::string>{
                "READ.SUB.STATEMENT_UNRECOGNIZED line 5: statement kept as text: JOIN again",
                "READ.SUB.SOURCE_MALFORMED line 9: a selector states no number and was kept as "
                "text: KVRANGE 230 115",
                "READ.SUB.STATEMENT_UNRECOGNIZED line 10: statement kept as text: KV 230",
                "READ.SUB.SOURCE_MALFORMED line 16: a selector states no number and was kept as "
                "text: AREA 1 ZONE",
                "READ.SUB.SOURCE_MALFORMED line 17: a selector states no number and was kept as "
                "text: AREA 1 END extra",
                "READ.SUB.STATEMENT_UNRECOGNIZED line 18: statement kept as text: END AREA 1",
                "READ.SUB.STATEMENT_UNRECOGNIZED line 21: statement kept as text: XYZ 'b c'",
                "READ.SUB.STATEMENT_UNRECOGNIZED line 23: statement kept as text: AREA 1",
                "READ.SUB.TEXT_AFTER_END line 25: text follows the file END",
            }));

  // Malformed numbers.
  for (std::string bad : {"AREA -1", "AREA 1.5", "AREA 18446744073709551616", "AREA"}) {
    // The long number is 2 to the power 64, one more than an unsigned 64-bit integer can hold.
    // Each bad selector is kept as text and the read still succeeds.
    auto m = read_psse_sub("SUBSYSTEM A\n" + bad + "\nEND\n");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m.value().set.subsystems[0].retained.size(), 1u) << bad;
    EXPECT_EQ(m.value().notes[0].code(), "READ.SUB.SOURCE_MALFORMED") << bad;
  }
}

TEST(SubsystemReader, BrokenBlocksFail) {
  struct Case {
    std::string text, message;
  };
  const std::vector<Case> cases = {
      {"SUBSYSTEM A\nSUBSYSTEM B\n",
       "psse subsystem read error: line 2: SUBSYSTEM starts before subsystem 'A' reached END"},
      {"SUBSYSTEM A\nJOIN\n", "psse subsystem read error: line 2: JOIN has no END"},
      {"\nSUBSYSTEM 'A B'\nAREA 1\n",
       "psse subsystem read error: line 2: SUBSYSTEM 'A B' has no "
       "END"},
  };
  for (const Case& c : cases) {
    auto r = read_psse_sub(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(SubsystemWriter, TextAndReadBack) {
  // Even an empty set is written with the closing file END.
  EXPECT_EQ(write_psse_sub({}), "END\n");
  SubsystemSet set;
  set.header = {"! h"};
  // Equal bounds take the singular form, so Area{7, 7} becomes AREA 7, while {9, 7} becomes AREAS
  // 9 7 with its order kept. Retained text goes before the END of the block that holds it, without
  // indentation.
  set.subsystems.push_back(
      {"North",
       {{std::nullopt,
         {selector::Area{7, 7}, selector::Area{9, 7}, selector::KvRange{0.5, 1e3}},
         {}},
        {JoinName{}, {}, {{0, "FOO 1", false}}},
        {JoinName{"J"}, {selector::Bus{5, 6}, selector::Owner{2, 2}}, {}}},
       {{0, "BAR", false}}});
  // A name containing a single quote is written in double quotes, so that it reads back as one
  // name.
  set.subsystems.push_back({"O'K", {}, {}});
  // The flag, not the position in the vector, decides the side of the file END: EARLY is written
  // before it although it is stored second.
  set.retained = {{0, "LATE", true}, {0, "EARLY", false}};
  const std::string text = write_psse_sub(set);
  EXPECT_EQ(text,
            "! h\n"
            "SUBSYSTEM 'North'\n"
            "   AREA 7\n   AREAS 9 7\n   KVRANGE 0.5 1000.0\n"
            "   JOIN\nFOO 1\n   END\n"
            "   JOIN 'J'\n   BUSES 5 6\n   OWNER 2\n   END\n"
            "BAR\n"
            "END\n"
            "SUBSYSTEM \"O'K\"\n"
            "END\n"
            "EARLY\n"
            "END\n"
            "LATE\n");
  auto back = read_psse_sub(text);
  ASSERT_TRUE(back.ok());
  SubsystemSet got = back.value().set;
  // Retained statements sit at three levels, in the set, its subsystems and their groups, and each
  // needs its lines cleared for the comparison to hold.
  for (auto& s : got.subsystems) {
    forget_lines(s);
    for (auto& g : s.groups) forget_lines(g);
  }
  forget_lines(got);
  std::swap(set.retained[0], set.retained[1]);  // written in place order
  EXPECT_EQ(got, set);
}

TEST(MonitoredReader, StatementsBlocksAndRetention) {
  auto r = read_psse_mon(
      "# head\n"
      "MONITOR BRANCHES\n"
      "101 102 1\n"
      "FROM BUS 201 TO BUS 202 CKT 2\n"
      "101 102\n"
      "101 102 'A 1'\n"
      "101 102 1 9\n"
      "MONITOR LINE FROM 1 TO 2\n"
      "MONITOR VOLTAGE RANGE ALL BUSES 0.9 1.1\n"
      "END\n"
      "MONITOR LINE FROM BUS 1 TO BUS 2\n"
      "MONITOR BRANCH 1 2\n"
      "MONITOR LINES IN SUBSYSTEM 'S' 3WLOWVOLTAGE\n"
      "MONITOR BRANCHES FROM SUBSYSTEM 'S'\n"
      "MONITOR TIES IN SUBSYSTEM 'S'\n"
      "MONITOR TIES FROM SUBSYSTEM 'S' 3WLOWVOLTAGE\n"
      "MONITOR INTERFACE 'I1' RATING 500 MW\n"
      "1 2\n"
      "END\n"
      "MONITOR INTERFACE I2 RATING 500\nEND\n"
      "MONITOR INTERFACE I3 RATING 500 KV\n"
      "MONITOR INTERFACE\n"
      "MONITOR VOLTAGE RANGE AREA 5 0.95 1.05\n"
      "MONITOR VOLTAGE RANGE AREA 5 1.05 0.95\n"
      "MONITOR VOLTAGE RANGE ALL 0.9 1.1\n"
      "MONITOR VOLTAGE DEVIATION KV 230 0.03\n"
      "MONITOR VOLTAGE DEVIATION SUBSYSTEM 'S 1' 0.03 0.05\n"
      "MONITOR VOLTAGE DEVIATION KV 230 0.03 0.05 0.07\n"
      "END\n"
      "X\n"
      "END\n");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const MonitoredSet& s = r.value().set;
  EXPECT_EQ(s.header, (std::vector<std::string>{"# head"}));
  using namespace monitor;
  const std::vector<MonitorStatement> want = {
      Branches{{{101, 102, "1"}, {201, 202, "2"}, {101, 102, "1"}, {101, 102, "A 1"}, {1, 2, "1"}},
               {{7, "101 102 1 9", false}, {9, "MONITOR VOLTAGE RANGE ALL BUSES 0.9 1.1", false}}},
      Branches{{{1, 2, "1"}}, {}},
      BranchesInSubsystem{"S", true},
      BranchesInSubsystem{"S", false},
      TiesFromSubsystem{"S"},
      Interface{"I1", 500.0, {{1, 2, "1"}}, {}},
      Interface{"I2", 500.0, {}, {}},
      VoltageRange{scope::Area{5}, 0.95, 1.05},
      VoltageDeviation{scope::Kv{230}, 0.03, std::nullopt},
      VoltageDeviation{scope::Subsystem{"S 1"}, 0.03, 0.05},
  };
  EXPECT_EQ(s.statements, want);
  std::vector<std::uint64_t> retained_lines;
  for (const auto& x : s.retained) retained_lines.push_back(x.line);
  EXPECT_EQ(retained_lines, (std::vector<std::uint64_t>{12, 16, 22, 23, 25, 26, 29, 31}));
  EXPECT_TRUE(s.retained.back().after_end);
  EXPECT_EQ(r.value().notes.back().message(), "line 31: text follows the file END");

  // The message uses the fixed wording MONITOR BRANCHES although the source says LINES, and gives
  // the line where the block opened.
  auto open = read_psse_mon("\nMONITOR LINES\n1 2\n");
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().display(),
            "psse monitored elements read error: line 2: MONITOR BRANCHES has no END");
  auto open_interface = read_psse_mon("MONITOR INTERFACE 'I 1'\n");
  ASSERT_FALSE(open_interface.ok());
  EXPECT_EQ(open_interface.error().display(),
            "psse monitored elements read error: line 1: MONITOR INTERFACE 'I 1' has no END");

  // Each unreadable row would earn a note, but the reader stops at 16 and adds one saying that
  // notes were truncated, 17 in total. The limit covers notes only: all 17 rows are still
  // retained.
  std::string many = "MONITOR BRANCHES\n";
  for (int i = 0; i < 17; ++i) many += "X\n";
  auto budget = read_psse_mon(many + "END\n");
  ASSERT_TRUE(budget.ok());
  EXPECT_EQ(budget.value().notes.size(), 17u);
  EXPECT_EQ(budget.value().notes.back().code(), "READ.MON.NOTES_TRUNCATED");
  EXPECT_EQ(std::get<Branches>(budget.value().set.statements[0]).retained.size(), 17u);
}

TEST(MonitoredWriter, TextAndReadBack) {
  EXPECT_EQ(write_psse_mon({}), "END\n");
  MonitoredSet set;
  using namespace monitor;
  // The cases pair each optional part with its absence: a rating or none, one deviation limit or
  // two, 3WLOWVOLTAGE or not. An interface without branches still needs its END, and circuit "A 1"
  // needs quotes because of its blank.
  set.statements = {
      Branches{{{101, 102, "1"}, {1, 2, "A 1"}}, {{0, "KEPT", false}}},
      BranchesInSubsystem{"S", true},
      TiesFromSubsystem{"O'K"},
      Interface{"I1", 500.0, {}, {}},
      Interface{"I2", std::nullopt, {{3, 4, "1"}}, {}},
      VoltageRange{scope::AllBuses{}, 0.95, 1.05},
      VoltageRange{scope::Kv{230}, 0.9, 1.1},
      VoltageDeviation{scope::Owner{3}, 0.03, std::nullopt},
      VoltageDeviation{scope::Zone{2}, 0.03, 0.05},
  };
  // These are already in the order they are written, so the read-back needs no swap, unlike the
  // subsystem test.
  set.retained = {{0, "TOP", false}, {0, "AFTER", true}};
  const std::string text = write_psse_mon(set);
  EXPECT_EQ(text,
            "MONITOR BRANCHES\n"
            "   101    102 1\n"
            "     1      2 'A 1'\n"
            "KEPT\n"
            "END\n"
            "MONITOR BRANCHES IN SUBSYSTEM 'S' 3WLOWVOLTAGE\n"
            "MONITOR TIES FROM SUBSYSTEM \"O'K\"\n"
            "MONITOR INTERFACE 'I1' RATING 500.0 MW\nEND\n"
            "MONITOR INTERFACE 'I2'\n     3      4 1\nEND\n"
            "MONITOR VOLTAGE RANGE ALL BUSES 0.95 1.05\n"
            "MONITOR VOLTAGE RANGE KV 230.0 0.9 1.1\n"
            "MONITOR VOLTAGE DEVIATION OWNER 3 0.03\n"
            "MONITOR VOLTAGE DEVIATION ZONE 2 0.03 0.05\n"
            "TOP\n"
            "END\n"
            "AFTER\n");
  auto back = read_psse_mon(text);
  ASSERT_TRUE(back.ok());
  MonitoredSet got = back.value().set;
  forget_lines(got);
  // The branch block holds its own retained text, which clearing the set does not reach.
  forget_lines(std::get<Branches>(got.statements[0]));
  EXPECT_EQ(got, set);
}

}  // namespace
}  // namespace kelvane::tx::contingency
