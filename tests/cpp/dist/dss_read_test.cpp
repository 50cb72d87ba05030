/*
 * Exercises the DSS reader from the lexer up: words and assignments, numbers and matrices, raw
 * scripts, includes, and last the typed network. Helpers turn results into plain strings, so one
 * comparison covers order, content and quoting. Many tests read the same text by two roads, the
 * plain one and the lexer's, and require equal results; the last argument of parse_script picks
 * the road. Findings are often compared word for word and in order, so rewording a message or
 * moving a script line changes what these tests expect.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <numbers>

#include "core/source/source.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/raw.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/value.hpp"
#include "dist/format/read.hpp"
#include "dss_cases.hpp"

namespace kelvane {
namespace {

namespace dss = dist::format::dss;
using core::source::Bytes;
using core::source::Source;

// Drains the lexer and renders each assignment as text: `key=value`, or the bare value when it is
// positional, with a trailing `'` when the value was quoted or bracketed. `buses=[a b c]` thus
// becomes `buses=a b c'`, and an empty positional value becomes an empty string.
std::vector<std::string> assignments(std::string_view line, const dss::Variables* vars = nullptr) {
  std::vector<std::string> out;
  auto lx = dss::make_lexer(line, vars);
  while (auto a = dss::next_assignment(lx))
    out.push_back((a->key ? std::string(*a->key) + "=" : std::string()) + std::string(a->value) +
                  (a->quoted ? "'" : ""));
  return out;
}

TEST(DssLexer, AssignmentsBracketsCommentsAndVariables) {
  // The braces belong to the stored value. On substitution they act as quotes, which is why
  // `kv=@KV` is expected as `kv=12.47'` with the quote mark, and the lookup ignores case.
  dss::Variables vars{{"@kv", "{12.47}"}};
  struct Case {
    std::string_view line;
    std::vector<std::string> want;
  };
  // Each row fixes one rule. Brackets do not nest, so `[1 [2] 3]` ends at the first `]` and leaves
  // `3]` as a word of its own. A lone comment still yields one empty value. `//` starts a comment
  // but a single `/` does not. Text after a variable's dot is kept (`@kv.2` gives `12.47.2`), and
  // an unknown variable stays as written.
  for (const Case& c : std::vector<Case>{
           {"bus1=a bus2=b", {"bus1=a", "bus2=b"}},
           {"kv = 12.47", {"kv=12.47"}},
           {"a,,b", {"a", "", "b"}},
           {"conn=delta ! comment", {"conn=delta"}},
           {"kv=1// note", {"kv=1"}},
           {"path=a/b", {"path=a/b"}},
           {"! comment", {""}},
           {"buses=[a b c]", {"buses=a b c'"}},
           {"x=(1 2", {"x=1 2'"}},
           {"[1 [2] 3]", {"1 [2'", "3]"}},
           {"name='a!b'", {"name=a!b'"}},
           {"kv=@KV", {"kv=12.47'"}},
           {"kv=@kv.2", {"kv=12.47.2'"}},
           {"kv=@other kv=@", {"kv=@other", "kv=@"}},
       }) {
    EXPECT_EQ(assignments(c.line, &vars), c.want) << c.line;
  }
  // The third argument makes `|` count as a separator. After a word is read, `lx.separator` tells
  // what ended it, so the bar is attached to the word before it: `2|`, not `|3`.
  auto lx = dss::make_lexer("1 2 | 3 4", nullptr, true);
  std::vector<std::string> words;
  while (auto w = dss::next_word(lx))
    words.push_back(std::string(w->text) + (lx.separator == 1 ? "|" : ""));
  EXPECT_EQ(words, (std::vector<std::string>{"1", "2|", "3", "4"}));
}

TEST(DssLexer, KeywordsMatchExactlyElseFirstPrefixInTableOrder) {
  const auto* line = dss::find_class_table("LINE");
  ASSERT_NE(line, nullptr);
  // Gives the property a word resolves to, or `-` for none. `l` begins both linecode and length
  // and takes the one that stands first in the table, so reordering the table changes what
  // abbreviations mean.
  auto name = [&](std::string_view w) -> std::string {
    auto i = dss::matches_keyword(w, line->properties);
    return i ? std::string(line->properties[*i]) : "-";
  };
  EXPECT_EQ(name("LEN"), "length");
  EXPECT_EQ(name("l"), "linecode");
  EXPECT_EQ(name("x"), "x1");
  EXPECT_EQ(name("r0"), "r0");
  EXPECT_EQ(name("q"), "-");
  // The match is dereferenced unchecked, so this helper may be asked only for words that match
  // some command.
  auto cmd = [](std::string_view w) {
    return std::string(dss::command_table()[*dss::match_command(w)]);
  };
  EXPECT_EQ(cmd("se"), "select");
  EXPECT_EQ(cmd("cl"), "close");
  EXPECT_EQ(cmd("red"), "redirect");
  EXPECT_EQ(cmd("/"), "//");
  // The table sizes are pinned because an added or removed entry can silently redirect
  // abbreviations to another command.
  EXPECT_EQ(dss::command_table().size(), 130u);
  // The element classes and the conductor, spacing, geometry and
  // transformer-code classes whose properties the reader resolves.
  EXPECT_EQ(dss::class_tables().size(), 19u);
}

TEST(DssValues, NumbersExpressionsMatricesAndBusSpecs) {
  // Maps every failed evaluation to NaN, so a refusal can be tested with isnan and can never equal
  // an expected number. The flag `q` says the value was quoted, which is what lets it hold an
  // expression.
  auto num = [](std::string_view v, bool q, const dss::Variables* vars = nullptr) {
    auto r = dss::eval_number(v, q, vars);
    return r.index() == 0 ? std::get<double>(r) : std::nan("");
  };
  EXPECT_EQ(num("12.47", false), 12.47);
  EXPECT_EQ(num("-1.5e3", false), -1500);
  // Empty text is a valid zero, unlike the malformed, out-of-range and non-finite spellings below,
  // which are errors.
  EXPECT_EQ(num("", false), 0);
  for (const char* bad : {"1e999", "1.2.3", "1e", ".", "inf", "1 2", "++1", "-", "1-"})
    EXPECT_TRUE(std::isnan(num(bad, false))) << bad;
  // Short decimals take a one-division road, longer texts the full
  // conversion: both give the correctly rounded double ("+" dropped first).
  for (const char* t : {"0.1", "1.", ".5", "+3", "-0", "-0.0", "00012", "7.2", "0.30000000000000004",
                        "123456789012345", "1234567890123456", "12345678901234.5", "9007199254740993",
                        "0.000000000000001", "999999999999999.9", "-+1.5", "+-1", "1e5", "4.35E-3",
                        "-.5", "1..2", "1.2.", "123456789012345.", "-1234567890123456.",
                        ".123456789012345", "12345678901234567", "1a", "1 "}) {
    // The reference value comes from from_chars, which takes no leading `+`, so one is removed
    // first: `+-1` becomes `-1` and reads as -1, while `-+1.5` is refused. The whole text must be
    // consumed, so `1a` counts as a failure although its first character converts.
    std::string_view v(t);
    if (v.front() == '+') v.remove_prefix(1);
    double want = std::nan("");
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), want);
    if (ec != std::errc() || end != v.data() + v.size()) want = std::nan("");
    const double got = num(t, false);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << t;
    } else {
      // Bits are compared instead of values, because `-0` and `0` compare equal as doubles and a
      // last-place rounding difference must not slip through.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << t;
    }
  }
  // Quoted values are evaluated in postfix order, with angles in degrees. `2 3 swap -` turns the
  // stack into 3 2 and gives 3 - 2 = 1. Operators without operands work on zeros, so `+` alone
  // gives 0 and is no error.
  EXPECT_EQ(num("12.47 1.732 /", true), 7.199769053117783);
  EXPECT_EQ(num("2 3 ^", true), 8);
  EXPECT_EQ(num("30 sin", true), 0.49999999999999994);
  EXPECT_EQ(num("1 atan", true), 45);
  EXPECT_EQ(num("pi", true), std::numbers::pi);
  EXPECT_EQ(num("2 3 swap -", true), 1);
  EXPECT_EQ(num("5 rollup +", true), 10);
  EXPECT_EQ(num("1 2 rolldn", true), 1);
  EXPECT_EQ(num("+", true), 0);
  dss::Variables vars{{"@v", "{7}"}};
  EXPECT_EQ(num("@v 1 +", true, &vars), 8);
  // An unknown word fails the whole expression, and the error carries that word for the message.
  auto bad = dss::eval_number("1 2 plus", true, nullptr);
  ASSERT_EQ(bad.index(), 1u);
  EXPECT_EQ(std::get<dss::BadExpression>(std::get<1>(bad)).word, "plus");

  using M = std::vector<std::vector<double>>;
  // std::get throws when the parse failed, so this helper is for well-formed matrices only; the
  // failing case below looks at the variant's index instead.
  auto mat = [](std::string_view v) { return std::get<0>(dss::parse_matrix(v, nullptr)); };
  // A bar opens a new row, but one at the very end adds none: `1 2 |` has one row, `| 1` has an
  // empty first row, and `1 || 2` has an empty middle one. Empty text is one empty row, not zero
  // rows.
  EXPECT_EQ(mat("1 2 | 3 4"), (M{{1, 2}, {3, 4}}));
  EXPECT_EQ(mat("1 2 |"), (M{{1, 2}}));
  EXPECT_EQ(mat("| 1"), (M{{}, {1}}));
  EXPECT_EQ(mat("1 || 2"), (M{{1}, {}, {2}}));
  EXPECT_EQ(mat(""), (M{{}}));
  EXPECT_EQ(dss::parse_matrix("1 x", nullptr).index(), 1u);

  // Blanks around the name and nodes are dropped. A node that is no number, or is missing after
  // the dot, becomes -1, while a written negative such as -2 keeps its value.
  auto spec = dss::parse_bus_spec(" b1 . 1 . x ");
  EXPECT_EQ(spec.bus, "b1");
  EXPECT_EQ(spec.nodes, (std::vector<std::int32_t>{1, -1}));
  EXPECT_EQ(dss::parse_bus_spec("b2.").nodes, (std::vector<std::int32_t>{-1}));
  EXPECT_EQ(dss::parse_bus_spec("b3.-2").nodes, (std::vector<std::int32_t>{-2}));
  // The two digits become zero-based indices with the smaller first, so `x31` gives 0 and 2. Equal
  // digits name no pair and are refused.
  EXPECT_EQ(dss::parse_reactance_key("x31"), (std::pair{0, 2}));
  EXPECT_FALSE(dss::parse_reactance_key("x22"));
}

TEST(DssValues, PlainListsReadAsTheLexerReadsThem) {
  // Lists of plain words are read straight from their words; each of these
  // must read as the lexer alone reads it (numbers, messages and words).
  auto numbers = [](const dss::NumberResult<std::vector<double>>& r) {
    // Errors are rendered by their message and numbers by their bits, so the two readings must
    // agree on the wording of a failure as well as on the exact doubles.
    if (r.index() == 1) return "error " + dss::number_error_text(std::get<1>(r));
    std::string out;
    for (double d : std::get<0>(r)) out += std::to_string(std::bit_cast<std::uint64_t>(d)) + " ";
    return out;
  };
  // One variable holds an expression and the other a plain word, so substitution is tried both
  // where a number results and where none can.
  dss::Variables vars{{"@a", "{1 2 +}"}, {"@w", "wye"}};
  // `"\x7f" "1"` is written as two literals because a hex escape takes every hex digit that
  // follows; joined, the `1` would become part of the escape.
  for (const char* v :
       {"", " ", "\t", "1", "7.2 .12 .12", "  1\t2  ", "1,2", "1 ,2", "1|2", "1 | 2", "[1 2]",
        "1 (2)", "1 2)", "1 ]", "@a 1", "1 @a", "1 x", "x", "inf", "nan", "-inf", "1e400",
        "1e-400", "+1", "++1", "+-1", "-", ".", "1e", "1 2!c", "1 2 !c", "1//c", "1 // c", "1/2",
        "1=2", "1 \"2\"", "1 '2'", "1 {2}", "1\r", "1\n2", "1\v2", "\x7f" "1", "1 \xc2\xa0 2",
        "0x10", "1_0", "1e+5 -3E-2 .5e1", "a.1 b.2.0 c", "wye delta", "@w d", "a)b c]d",
        "b1.1 x1.1.0 x1.0.2", "\xc3\xa9 1", "a\x01b"}) {
    const std::string_view t(v);
    // Each text is read without and with variables, since `@a 1` is an unresolved word in the
    // first case and a substitution in the second.
    const dss::Variables* const scopes[] = {nullptr, &vars};
    for (const dss::Variables* in : scopes) {
      EXPECT_EQ(numbers(dss::parse_number_list(t, false, in)),
                numbers(dss::parse_number_list_lexed(t, in)))
          << t;
      EXPECT_EQ(dss::split_words(t, in), dss::split_words_lexed(t, in)) << t;
    }
  }
  EXPECT_EQ(numbers(dss::parse_number_list("7.2 .12", true, nullptr)),
            numbers(std::vector<double>{7.2, 0.12}));
  EXPECT_EQ(dss::split_words("a.1  b.2.0", nullptr), (std::vector<std::string>{"a.1", "b.2.0"}));
}

// Parses a script under a fixed path, which is why the expected findings below start with
// `/data/feeder/case.dss:` and the line number.
dss::RawScript parse(std::string_view text) {
  return dss::parse_script(text, "/data/feeder/case.dss", "/data/feeder", false, {});
}

// Lists an object's properties as `name=value` in stored order, with `?` for a property without a
// name. Slots and quote marks are left out; raw_text includes them.
std::vector<std::string> props(const dss::RawObject& o) {
  std::vector<std::string> out;
  for (auto& p : o.properties)
    out.push_back(std::string(p.name.value_or("?")) + "=" + std::string(p.value));
  return out;
}

TEST(DssScript, ObjectsPositionalValuesLikeAndCommands) {
  // Positional values go on from the last key: after `Len`, the 2 and 3 fall to phases and r1. The
  // unknown key foo has no place, so the 7 after it goes to bus1. `L2.x1=4` names no class and
  // still reaches the line L2.
  auto s = parse(
      "new LINE.L1 Len=5 2 3\n"
      "New Line.L2 foo=1 7\n"
      "New Line.L3 like=L1 r1=5\n"
      "New Line.L4 like=L9\n"
      "~ r0=1\n"
      "Line.L1.r1=3\n"
      "L2.x1=4\n"
      "New Line.l1 c1=1\n"
      "Frobnicate now\n"
      "Solve ! comment\n"
      "Show voltages ! x\n"
      "/* start\n"
      "end */ New Line.X\n"
      "Set a=1 , , b=2\n"
      "Line.L9.r1=3\n");
  ASSERT_EQ(s.objects.size(), 4u);
  EXPECT_EQ(s.objects[0].class_name, "line");
  EXPECT_EQ(props(s.objects[0]),
            (std::vector<std::string>{"length=5", "phases=2", "r1=3", "r1=3"}));
  EXPECT_EQ(props(s.objects[1]), (std::vector<std::string>{"foo=1", "bus1=7", "x1=4"}));
  // `like=` copies what L1 holds at that moment: the three properties of its first statement, not
  // the `r1=3` that a later line adds to L1.
  EXPECT_EQ(props(s.objects[2]),
            (std::vector<std::string>{"length=5", "phases=2", "r1=3", "r1=5"}));
  // Each end is a count of properties up to the close of a statement: the three copied ones close
  // at 3, and L3's own `r1=5` closes at 4.
  const auto& ends = s.objects[2].statement_ends;
  EXPECT_EQ(std::vector<std::uint64_t>(ends.begin(), ends.end()),
            (std::vector<std::uint64_t>{3, 4}));
  // The unknown `like=L9` leaves no property behind, yet L4 exists and stays active, so the `~`
  // line edits it.
  EXPECT_EQ(props(s.objects[3]), (std::vector<std::string>{"r0=1"}));
  // An object made like itself takes its own statements' ends once more.
  auto self = parse("New Line.a r1=1\nEdit Line.a x1=2\nEdit Line.a like=a c1=3\n");
  ASSERT_EQ(self.objects.size(), 1u);
  EXPECT_EQ(props(self.objects[0]),
            (std::vector<std::string>{"r1=1", "x1=2", "r1=1", "x1=2", "c1=3"}));
  // When `like=a` is met the object holds two properties with ends 1 and 2. Their copies are
  // shifted by two to 3 and 4, and the statement's own c1 closes at 5.
  const auto& self_ends = self.objects[0].statement_ends;
  EXPECT_EQ(std::vector<std::uint64_t>(self_ends.begin(), self_ends.end()),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  ASSERT_EQ(s.commands.size(), 3u);
  // A known command is stored in lower case, an unknown one as it was written. `Solve` loses its
  // trailing comment, while `Show` keeps the rest of the line, comment mark included.
  EXPECT_EQ(s.commands[0].name, "Frobnicate");
  EXPECT_EQ(s.commands[0].text, "now");
  EXPECT_EQ(s.commands[1].name, "solve");
  EXPECT_EQ(s.commands[1].text, "");
  EXPECT_EQ(s.commands[2].text, "voltages ! x");
  // The empty item between the two commas ends the Set statement, so `b=2` does not become an
  // option.
  ASSERT_EQ(s.options.size(), 1u);
  EXPECT_EQ(s.options[0].key, "a");
  std::vector<std::string> want{
      "READ.DSS.PROPERTY_UNKNOWN: /data/feeder/case.dss:2: unknown property `foo` on line; kept as "
      "written",
      "READ.DSS.REFERENCE_DROPPED: /data/feeder/case.dss:4: like=L9 names an unknown line",
      "PARSE.DSS.SOURCE_MALFORMED: /data/feeder/case.dss:8: duplicate `New Line.l1`; OpenDSS "
      "keeps the existing element and ignores the rest of the statement",
      "PARSE.DSS.SOURCE_MALFORMED: /data/feeder/case.dss:9: unknown command `Frobnicate`; line "
      "preserved verbatim",
      "READ.DSS.REFERENCE_DROPPED: /data/feeder/case.dss:15: property reference to unknown object "
      "`line.L9`",
  };
  EXPECT_EQ(s.finding_texts, want);
}

TEST(DssScript, NewOfAnExistingObject) {
  // OpenDSS passes over a New of a circuit element that exists (a `~` after
  // it edits the element), and edits a code, shape or wire that exists.
  auto s = parse(
      "New Load.d phases=2 bus1=b kw=4\n"
      "New load.D phases=3 bus1=b.1.2 kw=9\n"
      "~ kvar=1\n"
      "New RegControl.r transformer=t vreg=120\n"
      "New RegControl.r vreg=125\n"
      "New Linecode.c r1=1\n"
      "New linecode.C x1=2\n");
  // The three names are Load.d, RegControl.r and Linecode.c; the second spellings differ in case
  // and find the same objects. `kvar=1` lands on Load.d, so a passed-over New still makes the
  // existing element the active one.
  ASSERT_EQ(s.objects.size(), 3u);
  EXPECT_EQ(props(s.objects[0]),
            (std::vector<std::string>{"phases=2", "bus1=b", "kw=4", "kvar=1"}));
  EXPECT_EQ(props(s.objects[1]), (std::vector<std::string>{"transformer=t", "vreg=120"}));
  EXPECT_EQ(props(s.objects[2]), (std::vector<std::string>{"r1=1", "x1=2"}));
  // Both kinds of duplicate leave a finding, the edited one included, and each quotes the name as
  // the later statement spells it.
  std::vector<std::string> want{
      "PARSE.DSS.SOURCE_MALFORMED: /data/feeder/case.dss:2: duplicate `New load.D`; OpenDSS keeps "
      "the existing element and ignores the rest of the statement",
      "PARSE.DSS.SOURCE_MALFORMED: /data/feeder/case.dss:5: duplicate `New RegControl.r`; OpenDSS "
      "keeps the existing element and ignores the rest of the statement",
      "PARSE.DSS.SOURCE_MALFORMED: /data/feeder/case.dss:7: duplicate `New linecode.C`; editing the "
      "existing object",
  };
  EXPECT_EQ(s.finding_texts, want);
}

// Everything a raw case holds, as text, so that two reads can be compared.
std::string raw_text(const dss::RawScript& s) {
  // Absent values are written as `-` or `?`, so a missing field differs from an empty one. The
  // slot and the quote mark of each property are included, since two roads could agree on the text
  // and still resolve a key to a different place.
  std::string out = "circuit " + s.circuit.value_or("-") + " active " +
                    (s.active ? std::to_string(*s.active) : "-") + "\n";
  for (const auto& o : s.objects) {
    out += std::string(o.class_name) + "." + std::string(o.name) + ":";
    for (const auto& p : o.properties)
      out += " " + std::string(p.name.value_or("?")) + "@" + std::to_string(p.slot) + "=" +
             std::string(p.value) + (p.quoted ? "'" : "");
    out += " ends";
    for (auto e : o.statement_ends) out += " " + std::to_string(e);
    out += "\n";
  }
  for (const auto& o : s.options) out += "set " + o.key + "=" + o.value + "\n";
  for (const auto& c : s.commands) out += "command " + c.name + " " + c.text + "\n";
  for (const auto& b : s.buscoords) out += "xy " + b.bus + "\n";
  for (const auto& f : s.findings) out += std::string(f.code()) + " " + f.message() + "\n";
  return out;
}

TEST(DssScript, StatementEndsKeepEveryEndInOrder) {
  // The first end is held in place, the rest move out with it.
  dss::StatementEnds ends;
  std::vector<std::uint64_t> want;
  EXPECT_TRUE(ends.empty());
  // The repeated 3 stands for a statement that added no property; equal ends must not be merged.
  for (std::uint64_t e : {3u, 3u, 7u, 9u, 12u}) {
    ends.push_back(e);
    want.push_back(e);
    EXPECT_EQ(std::vector<std::uint64_t>(ends.begin(), ends.end()), want);
    EXPECT_EQ(ends.size(), want.size());
    EXPECT_EQ(ends.back(), e);
    const dss::StatementEnds copy = ends;
    EXPECT_TRUE(copy == ends);
    EXPECT_EQ(std::vector<std::uint64_t>(copy.begin(), copy.end()), want);
  }
  // `other` holds just the first of the five ends, so a shared beginning alone must not count as
  // equality.
  dss::StatementEnds other;
  other.push_back(3);
  EXPECT_FALSE(other == ends);
}

TEST(DssScript, ObjectsKeepTheirPropertiesAcrossInterleavedStatements) {
  // Objects are created, edited, continued and spliced (from others and from
  // themselves) in random interleavings, so that their runs in the shared
  // property store grow in place, move and grow again; each object's list
  // matches one kept per object.
  const std::array<std::string, 5> names{"a", "b", "c", "d", "e"};
  const std::array<std::string, 6> keys{"r1", "x1", "r0", "x0", "c1", "length"};
  // The seed is fixed and draws are reduced with `%`, because the standard defines mt19937's
  // output but leaves the distributions to each library. Every platform therefore builds the same
  // scripts, and adding or moving a draw changes all that follow.
  std::mt19937 rng(29);
  for (int round = 0; round < 60; ++round) {
    std::string script;
    // `want` is the model: the properties each line should hold. `created` keeps the order of
    // creation, since the parsed objects are compared by position.
    std::map<std::string, std::vector<std::string>> want;
    std::vector<std::string> created;
    std::string active;
    int counter = 0;
    for (int k = 0; k < 80; ++k) {
      const std::string& name = names[rng() % names.size()];
      // 0 writes a New, 1 an Edit, 2 a `~` and 3 an Edit with `like=`. The next two lines fall
      // back to New when there is no active line to continue or no such line to edit, so the
      // script raises no case the model does not cover.
      int op = static_cast<int>(rng() % 4);
      if (op == 2 && active.empty()) op = 0;
      if ((op == 1 || op == 3) && !want.contains(name)) op = 0;
      std::string target = op == 2 ? active : name;
      // A New of a line that exists leaves it as it is.
      bool ignored = false;
      if (op == 0) {
        script += "New Line." + name;
        // Must be asked before `want[name]` below, which creates the entry and would make every
        // New look like a duplicate. That entry is needed even without properties, so that later
        // rounds know the line exists.
        ignored = want.contains(name);
        if (!ignored) created.push_back(name);
        want[name];
      } else if (op == 2) {
        script += "~";
      } else {
        script += "Edit Line." + name;
      }
      auto add = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
          // The counter gives every assignment its own value, so a property stored with the wrong
          // object or in the wrong order cannot pass unnoticed.
          const std::string key = keys[rng() % keys.size()], value = std::to_string(++counter);
          script += " " + key + "=" + value;
          // An ignored New still has its keys written to the script; only the model skips them.
          if (!ignored) want[target].push_back(key + "=" + value);
        }
      };
      add(rng() % 4);
      if (op == 3) {
        const std::string& from = created[rng() % created.size()];
        // `like=` can double a line's list each time it copies itself, so only sources below 200
        // properties are spliced. Without the cap the lists could grow exponentially over the 80
        // steps.
        if (want[from].size() < 200) {
          script += " like=" + from;
          // The copy is needed because `from` may be the target itself, and inserting a vector's
          // own range into it is undefined once the insertion moves its elements.
          const std::vector<std::string> copy = want[from];
          want[target].insert(want[target].end(), copy.begin(), copy.end());
        }
        add(rng() % 3);
      }
      script += "\n";
      // Holds for an ignored New as well: the existing line becomes active, and a following `~`
      // edits it.
      active = target;
    }
    for (const bool plain : {true, false}) {
      auto s = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain);
      ASSERT_EQ(s.objects.size(), created.size()) << script;
      for (std::size_t i = 0; i < created.size(); ++i) {
        EXPECT_EQ(s.objects[i].name, created[i]);
        EXPECT_EQ(props(s.objects[i]), want[created[i]]) << created[i] << "\n" << script;
      }
    }
  }
}

TEST(DssScript, PlainStatementsReadAsTheLexerReadsThem) {
  // Statements read straight from their words against the lexer's road:
  // blanks, abbreviations, positional values, duplicates, edits and
  // continuations, and the shapes the plain road leaves to the lexer.
  const std::string script =
      "New Circuit.c bus1=src\n"
      "New Linecode.lc nphases=3 r1=0.1\n"
      "new LINE.l1  bus1=a\tbus2=b   linecode=lc len=0.1 units=km   \n"
      "New Line.l2 a b lc 5 ft 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 "
      "26 27 28 29 30 31 32 33 34 35 36 37 38 39 40\n"
      "New Line.l1 frob=1 x1=2\n"
      "~ r0=1 2\n"
      "more c0=3\n"
      "M c1=4\n"
      "Edit Line.l2 r1=9 like=l1\n"
      "Edit Line.nope r1=1\n"
      "New Line.l3 bus1 = a bus2=b\n"
      "New Line.l4 bus1=a=b r1=1\n"
      "New Line.l5 bus1=a, bus2=b\n"
      "New Line.l6 bus1=(a b) r1=\"1\"\n"
      "New Line.l7 bus1=a ! comment \"q\" (x) bus2=b\n"
      "New Line.l13 bus1=a!b bus2=c\n"
      "New Line.l14 r1=!x\n"
      "New Line.l15 bus1=x! r1=2\n"
      "New!Line.l16\n"
      "~ !x=1\n"
      "New Line.l8 bus1=a // comment\n"
      "New Line.l9 bus1=a/b r1=@x\n"
      "Var @x=3\n"
      "New Line.l10 r1=@x\n"
      "New Line.l11 r1= x1=2\n"
      "New Line. r1=1\n"
      "New .x r1=1\n"
      "New Line r1=1\n"
      "New object=Line.l12 r1=1\n"
      "New Monitor.m1 element=line.l1 terminal=1 mode=0\n"
      "New Load.d1 bus1=b kv=12.47 kw=10 kvar=3\r\n"
      "New Load.d2 bus1=b\xC2\xA0x kv=1\n"
      // New statements of keyed words read in one walk, and those it leaves.
      "NEW load.D3 bus1=b kV=1 \nne Load.d4 kw=1\tkvar=2\nNew Load.d5\n"
      "New Load.d6 like=d1 kw=2\nNew Load.d7 bus1=b frob=2\nNew Load.d8 kw=1!c\n"
      "New Frob.f1 a=1\nNew Load.d9 kw=1 kw=2 kw=3 kw=4 kw=5 kw=6 kw=7 kw=8 kw=9 kw=10 kw=11 kw=12 "
      "kw=13 kw=14 kw=15 kw=16 kw=17\n"
      "Load.d1.kw=5 pf=0.9\n"
      "Select Load.d2\n"
      "~ kw=7\n"
      "Solve\n"
      "New Transformer.t1 phases=1 windings=2 buses=[a b] kvs=(1 2)\n"
      "~ wdg=2 bus=c kv=3\n"
      "edit transformer.t1 wdg=1 %r=0.5\n"
      "New Capacitor.c1 bus1=a 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n" +
      // Long keys (unknown ones among them) spelled again at their places.
      [] {
        std::string k;
        for (int i = 0; i < 3; ++i)
          k += "New Line.k" + std::to_string(i) + " " + std::string(255, 'k') + "=1 bus1=a " +
               std::string(23, 'r') + "=2 normamps" + std::string(12, 's') + "=3 bus2=b\n";
        return k;
      }();
  // Renders the script as read by one road; true asks for the plain one, false sends everything
  // through the lexer.
  auto s = [&](bool plain) {
    return raw_text(
        dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain));
  };
  EXPECT_EQ(s(true), s(false));

  // The shared cases, includes and all.
  const auto cases = kelvane::testing::shared_dss_cases();
  // The skip comes after the inline script has been compared, so that part is checked even where
  // there is no test data.
  if (cases.empty()) GTEST_SKIP() << "no test data";
  int read = 0;
  for (const auto& path : cases) {
    auto src = Source::from_path(path.string());
    ASSERT_TRUE(src.ok());
    auto plain = dss::read_case_text(*src, true);
    auto lexed = dss::read_case_text(*src, false);
    // The roads must also agree on refusing a case. A case both refuse has nothing to compare and
    // is not counted.
    ASSERT_EQ(plain.ok(), lexed.ok()) << path;
    if (!plain.ok()) continue;
    ++read;
    EXPECT_EQ(raw_text(*plain), raw_text(*lexed)) << path;
  }
  // Guards against a hollow pass in which nearly every shared case is refused and the loop
  // compares next to nothing.
  EXPECT_GT(read, 40);
}

TEST(DssScript, EveryByteStopsPlainWordsAsTheLexerReadsIt) {
  // Each ASCII byte inside a key, inside a value and ending the line, at
  // places that fall on both sides of the 16- and 64-byte steps the plain
  // road scans a text by: the road it takes reads as the lexer does.
  std::string script = "New Circuit.c bus1=src\n";
  for (int c = 1; c < 128; ++c) {
    // A newline would split the statement in two instead of standing inside a word.
    if (c == '\n') continue;
    const char ch = static_cast<char>(c);
    // The lengths cluster just below, at and above multiples of 16 and 64. With byte 33 and length
    // 15, for example, the line is named x33_15 and its bus1 is fifteen `a`, then `!b`.
    for (std::size_t k : {0, 1, 3, 14, 15, 16, 17, 31, 46, 47, 62, 63, 64, 65, 79, 127, 128}) {
      const std::string pad(k, 'a');
      script += "New Line.x" + std::to_string(c) + "_" + std::to_string(k) + " bus1=" + pad + ch +
                "b bus2=c r1=1\n";
      script += "~ r" + pad + ch + "x=2 x1=" + pad + ch + "\n";
    }
  }
  auto s = [&](bool plain) {
    return raw_text(
        dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain));
  };
  EXPECT_EQ(s(true), s(false));
}

TEST(DssScript, PlainLinesReadAsTheLexerReadsThemWhereverTheyLieInTheText) {
  // The stops are found once for a whole text: lines starting at every place
  // of a 64-byte step, ending in LF or CRLF, the last one at the text's end
  // (a multiple of 64 bytes or not), a last word followed by a line that
  // starts with a stop, and blank-led and comment lines between them.
  const std::vector<std::string> lines = {
      "New Load.d1 bus1=b kv=12.47 kw=10", "=x", "  New Load.d2 kw=1", "~ kvar=2",
      "! New Load.d3 kw=1", "New Line.l1 bus1=a bus2=b length=1"};
  for (const char* eol : {"\n", "\r\n"}) {
    for (std::size_t shift = 0; shift <= 64; ++shift) {
      // The comment line of `shift` letters pushes all later lines on by one byte per round, so 65
      // rounds cover each place within 64 bytes.
      std::string script = "New Circuit.c bus1=src\n!" + std::string(shift, 'p') + eol;
      for (const auto& l : lines) script += l + eol;
      // The last line has no line end, and its value grows with the shift too, starting from an
      // empty `kw=`. With LF the text is 158 bytes plus two per shift, so it ends exactly on a
      // 64-byte boundary at shift 17 (192) and at 49 (256).
      script += "New Load.e kw=" + std::string(shift, '7');
      auto s = [&](bool plain) {
        return raw_text(
            dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain));
      };
      EXPECT_EQ(s(true), s(false)) << shift << " " << script.size();
    }
  }
}

TEST(DssScript, PlainStatementsWithBlankRunsAndLongWordsReadAsTheLexerReadsThem) {
  // A statement's stops are read one after another: runs of blanks and tabs
  // (each byte a stop) before, between and after its words, words of more
  // than 64 bytes (whole stop masks without a stop), at every place of a
  // 64-byte step; and `like=` at a place whose key was spelled otherwise
  // before, and twice at the same place.
  std::string script = "New Circuit.c bus1=src\nNew Load.a kw=1\n";
  for (std::size_t shift = 0; shift < 64; ++shift) {
    const std::string id = std::to_string(shift), pad(shift, 'p'), blanks = " \t  \t";
    // The gap before r1 cycles through one, two and three blanks, while the padding in bus1 moves
    // the later words along the 64-byte steps.
    script += "New Line.w" + id + blanks + "bus1=" + pad + std::string(70, 'b') + blanks +
              "bus2=c" + std::string(shift % 3 + 1, ' ') + "r1=1" + blanks + "\n";
    script += "New\t\tLine.v" + pad + std::string(130, 'v') + "  x1=" + pad + "\n";
    // Load.a exists before the loop, so each `like=a` resolves and copies its `kw=1`. These
    // statements put `like` in the first place, where Load.a had kw.
    script += "New Load.l" + id + " like=a kw=2\nNew Load.m" + id + " like=a\n";
  }
  auto s = [&](bool plain) {
    return raw_text(
        dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain));
  };
  EXPECT_EQ(s(true), s(false));
}

TEST(DssScript, StatementEndsKeepTheirValuesThroughCopiesAndMoves) {
  // Counts held in place (0, 1) and on the heap (2 on, past each growth):
  // copies, moves, assignments over either kind and to itself keep them.
  for (std::uint64_t n : {0, 1, 2, 4, 5, 9, 100}) {
    dss::StatementEnds e;
    std::vector<std::uint64_t> want;
    // The values 1, 8, 15 and so on are all different, so a lost, repeated or swapped end shows
    // up.
    for (std::uint64_t i = 0; i < n; ++i) e.push_back(i * 7 + 1), want.push_back(i * 7 + 1);
    auto values = [](const dss::StatementEnds& x) {
      return std::vector<std::uint64_t>(x.begin(), x.end());
    };
    ASSERT_EQ(values(e), want) << n;
    EXPECT_EQ(e.size(), n);
    dss::StatementEnds copy = e;
    EXPECT_EQ(values(copy), want);
    EXPECT_TRUE(copy == e);
    dss::StatementEnds moved = std::move(copy);
    EXPECT_EQ(values(moved), want);
    // The standard promises only a valid state for a moved-from object; StatementEnds goes further
    // and must be empty after giving up its values.
    EXPECT_TRUE(copy.empty());
    dss::StatementEnds other;
    // The target starts with three ends of its own, so assignment must replace heap storage even
    // when the source has zero or one end.
    for (int i = 0; i < 3; ++i) other.push_back(99);
    other = e;
    EXPECT_EQ(values(other), want);
    other = std::move(moved);
    EXPECT_EQ(values(other), want);
    other = other;
    EXPECT_EQ(values(other), want);
    // Appending after the assignments shows that the storage is still usable and is not shared
    // with `e`, whose size is checked below.
    other.push_back(5);
    want.push_back(5);
    EXPECT_EQ(values(other), want);
    EXPECT_EQ(other.back(), 5u);
    EXPECT_EQ(e.size(), n) << "the original stays as it was";
  }
}

TEST(DssScript, ReleasingAClassEmptiesItsObjectsOnly) {
  // Objects of classes written before a Clear and after it (in another
  // order), edited, made like another, among objects of sixteen further
  // classes, of which the last ones share one store.
  std::string script = "New Capacitor.old kvar=9\nNew Load.old kw=9\nNew Line.old r1=9\nClear\n";
  std::vector<std::string> others = {"load", "linecode", "capacitor"};
  for (int k = 0; k < 13; ++k) others.push_back("extra" + std::to_string(k));
  // Each round writes a line and an object for each of the 16 classes, so classes alternate all
  // the time. That makes 64 objects, and Line.copy is the 65th; the three written before Clear are
  // gone.
  for (int round = 0; round < 2; ++round)
    for (const std::string& c : others)
      script += "New Line.l" + c + std::to_string(round) + " r1=1 x1=2\nNew " + c + ".o" +
                std::to_string(round) + " a=" + c + "\n";
  script += "Edit Line.lcapacitor0 r1=3\nNew Line.copy like=lload1 c1=4\nLoad.o1.kw=5\n";
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain);
    auto s = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain);
    // The snapshot is taken first because releasing destroys what it records.
    std::vector<std::vector<std::string>> before;
    for (const auto& o : s.objects) before.push_back(props(o));
    // Released classes add up over the loop, so each pass also checks that earlier ones stay empty
    // and the rest are untouched. Line.copy was made like another line, and Load.o1 was edited
    // late; neither may escape or lose its own class's release.
    std::set<std::string_view> released;
    // "extra12" shares the last store, which stays whole.
    for (std::string_view cls : {"linecode", "line", "extra12", "load"}) {
      s.release_properties(cls);
      if (cls != "extra12") released.insert(cls);
      ASSERT_EQ(s.objects.size(), before.size());
      for (std::size_t i = 0; i < s.objects.size(); ++i) {
        const auto& o = s.objects[i];
        if (released.contains(o.class_name))
          EXPECT_TRUE(o.properties.empty()) << cls << " " << std::string_view(o.name);
        else
          EXPECT_EQ(props(o), before[i]) << cls << " " << std::string_view(o.name);
      }
    }
  }
}

TEST(DssScript, ObjectNamesMatchWithAsciiCaseIgnoredOnly) {
  // Names of every length around the hash's eight-byte steps, and bytes
  // beside the capitals ('@', '[', '`', '{') or equal to them but for the
  // high bit (0xC1, 0xE1): each name is one object, found again with its
  // ASCII letters' case swapped, and none is taken for another.
  std::vector<std::string> names = {"@a", "`a", "[a", "{a", "\xC1" "a", "\xE1" "a", "Zz", "zZ_"};
  // With `Mx` appended the lengths run from 3 to 19, crossing both 8 and 16 bytes.
  for (std::size_t n = 1; n <= 17; ++n) names.push_back(std::string(n, 'q') + "Mx");
  std::string script;
  for (const std::string& n : names) script += "New Line." + n + " r1=1\n";
  // `n` is a copy, so swapping its case leaves `names` intact for the checks below. The cast to
  // unsigned char is required: isalpha on a negative char is undefined.
  for (std::string n : names) {
    for (char& c : n)
      if (std::isalpha(static_cast<unsigned char>(c))) c = static_cast<char>(c ^ 0x20);
    script += "Edit LINE." + n + " x1=2\n";
  }
  for (const bool plain : {true, false}) {
    auto s = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain);
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(s.finding_texts.empty()) << s.finding_texts.front();
    // Two names taken for one would give fewer objects, and an Edit that misses its object would
    // leave r1 alone in its list.
    ASSERT_EQ(s.objects.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(props(s.objects[i]), (std::vector<std::string>{"r1=1", "x1=2"})) << names[i];
  }
}

TEST(DssScript, ObjectsTakeTheirClassThroughAnyOrderAndSpellingOfClasses) {
  // Statements alternate between two classes, bring in a third (and one of
  // no table), return to the first two in other spellings, and name a class
  // with no objects before: each object holds its own class, its keys are
  // found in that class's table, and every spelling of a class is one class.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"Line", "length=1"},   {"Load", "kv=1"},       {"Line", "length=2"},
      {"Load", "kw=2"},       {"Capacitor", "kvar=3"}, {"LOAD", "kvar=4"},
      {"line", "units=km"},   {"Capacitor", "kv=5"},   {"Widget", "size=6"},
      {"lINe", "bus1=a"},     {"Load", "pf=0.9"},      {"widget", "size=7"},
      {"Line", "bus2=b"}};
  std::string script;
  // Objects are named o0 to o12 by step, so no New is a duplicate and the position in `objects`
  // equals the step.
  for (std::size_t i = 0; i < steps.size(); ++i)
    script += "New " + steps[i].first + ".o" + std::to_string(i) + " " + steps[i].second + "\n";
  script += "Edit Load.o1 kvar=1\nEdit LINE.o0 length=9\n";
  for (const bool plain : {true, false}) {
    auto s = dss::parse_script(script, "/data/feeder/case.dss", "/data/feeder", false, {}, plain);
    ASSERT_EQ(s.objects.size(), steps.size());
    std::map<std::string, std::size_t> first;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      std::string want = steps[i].first;
      for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(std::string_view(s.objects[i].class_name), want) << i;
      // try_emplace leaves an existing entry alone, so `f` is always the first object of that
      // class. Step 5, spelled `LOAD`, is thus compared with object 1.
      const std::size_t f = first.try_emplace(want, i).first->second;
      EXPECT_TRUE(s.objects[i].class_name.is(s.objects[f].class_name)) << i;
    }
    // The unknown class's keys are kept as written, with no finding; every
    // other key is its table's.
    EXPECT_TRUE(s.finding_texts.empty()) << s.finding_texts.front();
    // The late edits, one through yet another spelling, must reach the first objects and not open
    // new ones.
    EXPECT_EQ(props(s.objects[0]), (std::vector<std::string>{"length=1", "length=9"}));
    EXPECT_EQ(props(s.objects[1]), (std::vector<std::string>{"kv=1", "kvar=1"}));
  }
}

TEST(DssScript, RepeatedKeysResolveAsTheirClassTableSays) {
  // The same key bytes against different class tables, in other cases, as
  // abbreviations and repeated: each resolves as a lookup in its own table.
  const std::vector<std::string> classes = {"load", "capacitor", "line", "transformer", "pvsystem"};
  // Short keys such as `k`, `b` or `p` may resolve differently in each class, so an answer
  // remembered for one class must not be reused for another.
  const std::vector<std::string> keys = {"k",    "kv",  "KV",   "b",    "bus1", "Bus1", "p",
                                         "ph",   "pH",  "c",    "conn", "x",    "r",    "k",
                                         "kvar", "kw",  "norm", "e",    "%r",   "ab"};
  std::string script;
  std::vector<std::pair<std::string, std::string>> asked;
  // The fourth round spells the first one's keys again, place by place.
  for (int round = 0; round < 4; ++round)
    for (std::size_t c = 0; c < classes.size(); ++c) {
      script += "New " + classes[c] + ".o" + std::to_string(round);
      // Takes every second key from a start that depends on class and round, so the same key turns
      // up at different places. Round 3 has the same starts as round 0, since (c + 3) % 3 equals c
      // % 3.
      for (std::size_t k = (c + round) % 3; k < keys.size(); k += 2) {
        script += " " + keys[k] + "=1";
        asked.emplace_back(classes[c], keys[k]);
      }
      script += "\n";
    }
  auto s = parse(script);
  std::vector<std::string> got, want;
  for (const auto& o : s.objects)
    for (const auto& p : o.properties) got.push_back(std::string(o.class_name) + ":" + std::string(*p.name));
  for (const auto& [cls, key] : asked) {
    const dss::ClassTable* table = dss::find_class_table(cls);
    ASSERT_NE(table, nullptr) << cls;
    // Looks each key up afresh in its own class's table. A key that matches nothing there is
    // expected under its own lower-case spelling.
    auto i = dss::matches_keyword(key, table->properties);
    want.push_back(cls + ":" + (i ? std::string(table->properties[*i]) : dss::lower(key)));
  }
  // The objects come in the order written, so the names do too.
  EXPECT_EQ(got, want);
}

TEST(DssScript, NoActiveObjectClearAndCircuit) {
  auto s =
      parse("~ r1=2\nr1=2\nNew Circuit.Feeder basekv=12.47\nVar @x=1\nClear\nNew Line.a r1=@x\n");
  // Both findings come from before the Clear, which drops objects, circuit and variables but not
  // what was reported.
  ASSERT_EQ(s.finding_texts.size(), 2u);
  EXPECT_NE(s.finding_texts[0].find("`~` with no active object"), std::string::npos);
  EXPECT_NE(s.finding_texts[1].find("`r1=` with no active object"), std::string::npos);
  EXPECT_FALSE(s.circuit);  // cleared
  ASSERT_EQ(s.objects.size(), 1u);
  // Clear also forgot `@x`, so the reference stays as written instead of becoming 1.
  EXPECT_EQ(s.objects[0].properties[0].value, "@x");
  EXPECT_EQ(s.clear_generation, 1u);

  // The line ends in CRLF, and the carriage return must not become part of a value.
  auto c = parse("New Circuit.Feeder basekv=12.47\r\nNew Circuit.X\n");
  EXPECT_EQ(c.circuit, "X");
  // Each New Circuit adds a vsource named source, so two objects share one name. The index holds a
  // single entry for them and gives the later one, position 1; names match without regard to case
  // but never by prefix.
  ASSERT_EQ(c.objects.size(), 2u);
  EXPECT_EQ(c.objects[0].class_name, "vsource");
  EXPECT_EQ(c.objects[0].name, "source");
  EXPECT_EQ(c.object_index.find(c.objects, "VSource", "SOURCE"), 1u);
  EXPECT_EQ(c.object_index.size(), 1u);
  EXPECT_FALSE(c.object_index.find(c.objects, "vsource", "sourc"));
}

TEST(DssScript, FindingsCeilingStopsTheRead) {
  std::string text;
  // Every line yields one finding, and ten more lines are written than can be reported. 262144
  // findings are kept and the notice about the ceiling is one more, hence 262145 in all.
  for (int i = 0; i < 262145 + 10; ++i) text += "x\n";
  auto s = parse(text);
  EXPECT_TRUE(s.stopped);
  ASSERT_EQ(s.findings.size(), 262145u);
  EXPECT_EQ(s.finding_texts.back(),
            "READ.DSS.INCLUDE_BUDGET: the script's retained findings reached the whole parse "
            "ceiling of 262144; execution stopped");
}

// Builds a case held in memory: `script` is the main text, and redirects are answered from `files`
// by name. The result is dereferenced unchecked, so the arguments must form a valid source.
core::source::Source memory_case(std::string_view script,
                                 std::vector<std::pair<std::string, std::string>> files = {},
                                 std::string name = "case.dss") {
  std::vector<std::pair<std::string, Bytes>> supplied;
  for (auto& [n, t] : files) supplied.emplace_back(n, Bytes::copy_of(t));
  return *Source::from_memory_with(std::move(name), Bytes::copy_of(script), std::move(supplied));
}

TEST(DssIncludes, ResolutionConfinementCompileAndVariables) {
  // A backslash works as a path separator. Inside sub/lines.dss `more.dss` means sub/more.dss, and
  // after that Redirect paths start from the case's directory again. Compile leaves the directory
  // at `sub`, so the last two redirects look there.
  auto src = memory_case(
      "Var @kv=12.47\n"
      "Redirect sub\\lines.dss\n"
      "New Load.a kv=@kv kw=@kw\n"
      "Redirect ../other.dss\n"
      "Redirect /etc/x.dss\n"
      "Compile sub/master.dss\n"
      "Redirect more.dss\n"
      "Redirect extra.dss\n",
      {{"sub/lines.dss", "New Line.l1 bus1=a\nVar @kw=5\nRedirect more.dss\n"},
       {"sub/master.dss", "New Line.m\n"},
       {"sub/more.dss", "New Line.sub_more\n"}});
  auto raw = dss::read_case_text(src);
  ASSERT_TRUE(raw.ok());
  std::vector<std::string> names;
  for (auto& o : raw->objects) names.emplace_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"l1", "sub_more", "a", "m"}));
  // `@kw` was set inside the redirected file and is visible to the caller afterwards: variables
  // belong to the whole read, not to one file.
  EXPECT_EQ(props(raw->objects[2]), (std::vector<std::string>{"kv=12.47", "kw=5"}));
  // A substituted value counts as quoted even though neither the Var line nor the property had
  // quotes.
  EXPECT_TRUE(raw->objects[2].properties[0].quoted);
  std::vector<std::string> want{
      "READ.DSS.INCLUDE_REFUSED: case.dss:4: redirect ../other.dss: refused; include escapes the "
      "case directory",
      "READ.DSS.INCLUDE_REFUSED: case.dss:5: redirect /etc/x.dss: refused; include escapes the "
      "case directory",
      "PARSE.DSS.SOURCE_MALFORMED: sub/more.dss:1: duplicate `New Line.sub_more`; OpenDSS keeps "
      "the existing element and ignores the rest of the statement",
      "READ.DSS.INCLUDE_LOAD_FAILED: case.dss:8: redirect sub/extra.dss: "
      "REQUEST.SOURCE.UNKNOWN_BUFFER: "
      "referenced buffer `sub/extra.dss` was not supplied to this in-memory source",
  };
  // None of these stops the read: after two refused paths and a duplicate, the script goes on to
  // its last line.
  EXPECT_EQ(raw->finding_texts, want);
  EXPECT_EQ(raw->findings[0].suggested_action(),
            "place included files inside the case directory, or merge them into the case");
}

TEST(DssIncludes, SelfRedirectStopsAtTheDepthLimit) {
  // loop.dss runs 64 times, each inside the one before. The first run creates Load.x, the other 63
  // report a duplicate, and the innermost Redirect is the one refused.
  auto src = memory_case("Redirect loop.dss\n", {{"loop.dss", "New Load.x\nRedirect loop.dss\n"}});
  auto raw = dss::read_case_text(src);
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw->finding_texts.size(), 64u);  // 63 duplicates, then the depth limit once
  EXPECT_EQ(raw->finding_texts.back(),
            "READ.DSS.INCLUDE_DEPTH_LIMIT: loop.dss:2: redirect depth limit at loop.dss");
  // A `..` cancels the part before it, but a leading one is kept, so a path that climbs out of the
  // case can still be recognized. At the root there is nothing left to climb, and `/` remains.
  EXPECT_EQ(dss::normalize_include_path("a/./b/../c//d"), "a/c/d");
  EXPECT_EQ(dss::normalize_include_path("../x"), "../x");
  EXPECT_EQ(dss::normalize_include_path("/a/.."), "/");
}

TEST(DssIncludes, NotUtf8CaseIsARefusedRead) {
  // Invalid UTF-8 makes the whole read fail with an error instead of adding a finding to a result.
  auto r = dist::format::read_distribution_case(memory_case("New \xFF"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().fmt_display().find("case text read error: not valid UTF-8: "),
            std::string::npos)
      << r.error().fmt_display();
  // A text of nothing but a byte order mark is valid and empty.
  auto bom = dss::read_case_text(memory_case("\xEF\xBB\xBF"));
  ASSERT_TRUE(bom.ok());
  EXPECT_TRUE(bom->objects.empty());
}

TEST(DssTyped, SourcesLoadsLinesGroundsAndDefaults) {
  auto raw = parse(
      "Set DefaultBaseFrequency=50\n"
      "Set default=40\n"
      "New Circuit.c bus1=src\n"
      "New Vsource.one phases=1 basekv=7.2 angle=30 bus1=s1\n"
      "New Vsource.half basekv=1 angle=180 bus1=s2\n"
      "New Linecode.lc nphases=3 r1=0.1 r0=0.4 units=kft\n"
      "New Line.l1 bus1=b1.1.2.3 bus2=b2 linecode=LC length=2 units=mi\n"
      "New Line.l2 bus1=b1 bus2=b3 linecode=nope\n"
      "New Line.sw bus1=b2 bus2=b3 switch=y r1=1\n"
      "New SwtControl.s1 SwitchedObj=Line.sw Normal=open State=closed\n"
      "New Load.ld bus1=b1.1.0 phases=1 kw=10 kvar=5\n"
      "~ kw=20\n"
      "New Load.x bus1=b4.1.5.0 phases=2 kw=1\n"
      "New Loadshape.a\nNew Loadshape.b\nNew Monitor.m\nNew Fault.f\n");
  auto [net, findings] = dss::read_typed(raw);
  const auto& t = net.tables();
  // `Set default=40` is kept as an option, but the shortened name does not override the frequency
  // of 50.
  EXPECT_EQ(t.base_frequency, 50);
  EXPECT_EQ(t.options.size(), 2u);
  ASSERT_EQ(t.sources.size(), 3u);
  // The circuit's own source gives no voltage, so 115 kV line to line applies: 115000 / sqrt(3)
  // per phase, with the second phase at -120 degrees. The names of the defaulted properties are
  // recorded next.
  EXPECT_NEAR(t.sources[0].v_magnitude[0], 115000 / std::sqrt(3.0), 1e-6);
  EXPECT_NEAR(t.sources[0].v_angle[1], -2.0943951, 1e-6);
  EXPECT_EQ(t.source_defaults.at("vsource.source"),
            (std::vector<std::string>{"phases", "basekv", "pu", "angle"}));
  // A single-phase source takes its base voltage undivided, 7.2 kV as 7200 V, and has a zero
  // second entry.
  EXPECT_EQ(t.sources[1].v_magnitude, (std::vector<double>{7200, 0}));
  EXPECT_NEAR(t.sources[1].v_angle[0], std::numbers::pi / 6, 1e-12);
  EXPECT_EQ(t.sources[2].v_angle[0], std::numbers::pi);

  ASSERT_EQ(t.linecodes.size(), 1u);
  // The diagonal comes from the sequence values, (2 * 0.1 + 0.4) / 3 = 0.2 per thousand feet, and
  // is divided by 304.8 to give ohms per metre.
  EXPECT_NEAR(t.linecodes[0].r_series[0][0], 0.2 / 304.8, 1e-15);
  // `sw` is missing here because `switch=y` moves it to the switches; l2 stays although its
  // linecode is unknown.
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_NEAR(t.lines[0].length, 2 * 1609.344, 1e-9);
  ASSERT_EQ(t.switches.size(), 1u);
  EXPECT_FALSE(t.switches[0].open);  // State after Normal wins

  ASSERT_EQ(t.loads.size(), 2u);
  EXPECT_EQ(t.loads[0].p_nom, (std::vector<double>{20000}));
  // The second statement keeps the power factor the first one set.
  EXPECT_NEAR(t.loads[0].q_nom[0], 10000, 1e-6);
  // Node 0 becomes a terminal of its own, numbered one above the highest node used on the bus: 4
  // on b1, whose nodes go up to 3, and 6 on b4, where node 5 is in use.
  EXPECT_EQ(t.loads[0].terminal_map, (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(t.loads[1].terminal_map, (std::vector<std::string>{"1", "5", "6"}));

  const auto bus = [&](std::string_view id) {
    for (auto& b : t.buses)
      if (b.id == id) return b;
    // An unknown id yields an empty bus, so a missing bus fails the comparisons below instead of
    // ending the test.
    return dist::model::DistBus{};
  };
  EXPECT_EQ(bus("b1").terminals, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(bus("b1").grounded, (std::vector<std::string>{"4"}));
  EXPECT_EQ(bus("b4").grounded, (std::vector<std::string>{"6"}));

  std::vector<std::string> texts;
  for (auto& d : findings) texts.push_back(std::string(d.code()) + ": " + d.message());
  // Compares the code and the full message exactly, without regard to order or to other findings.
  auto has = [&](std::string_view s) {
    for (auto& x : texts)
      if (x == s) return true;
    return false;
  };
  EXPECT_TRUE(
      has("READ.DSS.RETAINED_SOURCE_ONLY: line sw: `r1` after switch=yes applies in OpenDSS; kept "
          "in extras (the switch holds no impedance)"));
  EXPECT_TRUE(has("READ.DSS.LINECODE_UNKNOWN: line l2 references unknown linecode `nope`"));
  EXPECT_TRUE(
      has("READ.DSS.RETAINED_SOURCE_ONLY: 2 `loadshape` object(s) are outside the static circuit "
          "profile (schedules, calculation instructions, and output requests are not interpreted); "
          "retained for exact same format writing"));
  // Two load shapes, the monitor and the fault. The SwtControl is not among them, since its state
  // went into the switch.
  EXPECT_EQ(t.untyped.size(), 4u);
}

}  // namespace
}  // namespace kelvane
