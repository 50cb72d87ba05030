/*
 * Checks the UCTE-DEF writer from single fields up to whole files. The field tests write into a
 * bare record line and look at its text and at the counters in the emit notes. The network tests
 * build a small network with make_bus, make_branch and network, pass it through ucte_written, and
 * compare records by column and notes by their exact wording. The later tests also hand the text
 * to read_uct, because a value can look right in its column and still read back as another
 * per-unit value. Expected texts hold physical units, so most numbers follow from the 100 MVA base
 * and the nominal voltage of the node's level.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "matpower_testdata.hpp"
#include "tx/format/common/fixed_columns.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/writer.hpp"
#include "ucte_test_util.hpp"
#include "written_notes.hpp"

namespace {

using namespace kelvane;
namespace ucte = tx::format::ucte;
namespace net = tx::network;

// The text and the notes of the report the writer filled.
tx::TxResult<kelvane::testing::WrittenText> ucte_written(const net::BalancedNetwork& n) {
  // The lambda takes the report as auto&, so this helper need not name its type. Tests that look
  // at losses call this function directly, as write_ok passes on the text alone.
  return kelvane::testing::written_text_or_error(
      core::diagnostic::codes::EMIT_UCTE_FAMILY,
      [&](auto& report) { return ucte::write_uct(n, report); });
}

TEST(UcteFields, Numbers) {
  const struct {
    double value;
    int width;
    std::string text;
  } cases[] = {
      {12.5, 7, "12.5000"},   {-3, 7, "-3.0000"},      {0.000001, 7, "0.00000"},
      {123456, 7, "123456."}, {1234567, 7, "1234567"}, {-0.0, 7, "-0.0000"},
      {1.5e7, 7, "9999999"},  {400, 5, "400.0"},       {408, 6, "408.00"},
      {150.3, 8, "150.3000"}, {0.125, 4, "0.12"},      {-1e9, 6, "-99999"},
  };
  // Fresh notes and a fresh line for each case, so that neither text nor counts carry over from
  // the case before.
  for (const auto& c : cases) {
    ucte::UcteEmitNotes notes;
    ucte::RecordLine line;
    ucte::write_number_field(line, notes, 1, static_cast<std::size_t>(c.width), "x", c.value);
    EXPECT_EQ(line.text, c.text) << c.value;
  }
  ucte::UcteEmitNotes notes;
  ucte::RecordLine line;
  // Columns 3 to 9 are inclusive, which gives 7 characters and leaves two blanks in front.
  ucte::write_number_field(line, notes, 3, 9, "active load", 1.5e7);
  // A NaN places no text at all: the line still ends at column 9. It is counted apart from the
  // clamped values, whose list must keep its single entry.
  ucte::write_number_field(line, notes, 11, 12, "nan", std::nan(""));
  EXPECT_EQ(line.text, "  9999999");
  EXPECT_EQ(notes.clamped_values,
            std::vector<std::string>{"active load 15000000 clamped to 9999999"});
  EXPECT_EQ(notes.non_finite_values, 1u);
}

TEST(UcteFields, IntegersAndNames) {
  ucte::UcteEmitNotes notes;
  ucte::RecordLine line;
  // Integers are right aligned: 5 in columns 1 to 3 gets two leading blanks.
  ucte::write_integer_field(line, notes, 1, 3, 5, "n");
  EXPECT_EQ(line.text, "  5");
  line.clear();
  // The number needs 8 characters and has 6, so it is clamped to the sign and five nines. The
  // notes are kept across line.clear(), which is why the entry is looked up with back().
  ucte::write_integer_field(line, notes, 1, 6, -1234567, "current limit");
  EXPECT_EQ(line.text, "-99999");
  EXPECT_EQ(notes.clamped_values.back(), "current limit -1234567 clamped to -99999");

  // A name has room for 12 characters. The 14 umlauts are cut to 12 although these take 24 bytes,
  // so the limit is not in bytes. A line break inside a name becomes a blank and is counted, while
  // one at the end is trimmed without a count.
  const struct {
    std::string name, written;
    std::uint64_t shortened, breaks;
  } names[] = {
      {"ABCDEFGHIJKLM", "ABCDEFGHIJKL", 1, 0},
      {"two\nwords", "two words", 0, 1},
      {"trailing\n", "trailing", 0, 0},
      {"ÄÖÜäöüßÄÖÜäöüß", "ÄÖÜäöüßÄÖÜäö", 1, 0},
  };
  for (const auto& n : names) {
    ucte::UcteEmitNotes t;
    // The line starts with one character and the name goes to column 3, so the expected blank is
    // the padding of column 2.
    ucte::RecordLine l{"x"};
    ucte::write_name_field(l, t, 3, n.name);
    EXPECT_EQ(l.text, "x " + n.written);
    EXPECT_EQ(t.shortened_names, n.shortened);
    EXPECT_EQ(t.line_breaks, n.breaks);
  }
  // Placing text counts characters, not bytes, and a line that took a
  // character beyond ASCII places later fields by character too.
  std::string l = "Ä";
  // The first call pads columns 2 and 3 with blanks, and the second replaces the blank in column
  // 2. The two bytes of the new character must push the rest along, not overwrite column 3.
  ucte::place_text(l, 4, "x");
  ucte::place_text(l, 2, "ö");
  EXPECT_EQ(l, "Äö x");
  ucte::RecordLine r;
  // Columns 1 and 2 hold the name, 12 is right aligned in 4 to 6, and 1.50 fills 8 to 11. Counting
  // bytes would put both numbers one place too far left.
  ucte::write_name_field(r, notes, 1, "Äb");
  ucte::write_integer_field(r, notes, 4, 6, 12, "n");
  ucte::write_number_field(r, notes, 8, 11, "x", 1.5);
  EXPECT_EQ(r.text, "Äb  12 1.50");
  EXPECT_EQ(ucte::finish_record_line("ab \t "), "ab");
}

// Without a name the writer has to derive the node code from the id, the area and the voltage.
// With area 1 and no named area the code begins with A, as in A0000111 for bus 1 at 380 kV.
net::Bus make_bus(net::BusNumber id, double kv, std::optional<std::string> name = std::nullopt,
                  std::uint64_t area = 1) {
  net::Bus b;
  b.id = id;
  b.base_kv = kv;
  b.name = std::move(name);
  b.area = area;
  return b;
}

// The tap is left at its default of 0, which marks a line. The per-unit values give round physical
// ones at 380 kV, where the impedance base is 380 * 380 / 100 = 1444 ohm.
net::Branch make_branch(net::BusNumber from, net::BusNumber to) {
  net::Branch b;
  b.from = from;
  b.to = to;
  b.r = 0.001;
  b.x = 0.01;
  b.b = 0.02;
  return b;
}

// The base of 100 MVA is the one a reread assumes, so per-unit values can be compared directly.
// The name "test" ends up in the comment line of the written file.
net::BalancedNetwork network(std::vector<net::Bus> buses, std::vector<net::Branch> branches = {},
                             std::vector<net::Area> areas = {}) {
  auto n = net::BalancedNetwork::new_named("test", 100.0);
  n.make_mut().buses.mut() = std::move(buses);
  n.make_mut().branches.mut() = std::move(branches);
  n.make_mut().areas.mut() = std::move(areas);
  return n;
}

// Splits at the line breaks and leaves them out. A break at the very end gives no empty last
// entry, because the loop stops once pos reaches the size of the text.
std::vector<std::string> ucte_lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// A failed write is reported with its error text and yields an empty string, so value() is not
// called on an error and the caller's own comparison still runs.
std::string write_ok(const net::BalancedNetwork& n) {
  auto out = ucte_written(n);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().display());
  return out.ok() ? out.value().text : std::string();
}

// The error must be of the Emit kind, not just any error. If the write succeeds, the result is
// empty and matches none of the expected messages.
std::string emit_failure(const net::BalancedNetwork& n) {
  auto out = ucte_written(n);
  EXPECT_FALSE(out.ok());
  if (out.ok()) return {};
  const auto* e = out.error().get_if<tx::tx_error::Emit>();
  EXPECT_NE(e, nullptr);
  return out.error().display();
}

// The section headers are written even when they hold no records, and the date in the first line
// is a fixed one, so the whole text can be compared.
TEST(UcteWriter, EmptyNetwork) {
  EXPECT_EQ(write_ok(network({})), "##C 2007.05.01\nkelvane export: test\n##N\n##L\n##T\n##R\n");
}

TEST(UcteWriter, NodeCodes) {
  net::Area de;
  de.number = 7;
  de.name = "de";
  // Ids 35 to 40 cross the base 36 carry: 35 is 0000Z and 36 is 00010. Bus 2 repeats the code of
  // bus 1, bus 36 has no voltage, and just bus 40 matches the 27 kV level exactly. Bus 35 takes
  // its D from the lower case area name "de".
  auto n = network({make_bus(1, 380, "FPARIS11"), make_bus(2, 380, "FPARIS11"),
                    make_bus(0, 380, std::nullopt, 3), make_bus(35, 400, std::nullopt, 7),
                    make_bus(36, 0, std::nullopt, 0), make_bus(37, 26.9), make_bus(38, 800),
                    make_bus(39, 440), make_bus(40, 27)},
                   {}, {de});
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  const auto lines = ucte_lines_of(out.value().text);
  // ##Z lines in order of first use: FR, then the fallback letters.
  std::vector<std::string> codes;
  // Node records are what remains once the section marks and the comment line are left out. Their
  // first eight characters are the code.
  for (const auto& l : lines) {
    if (l.size() > 8 && l[0] != '#' && l != "kelvane export: test") codes.push_back(l.substr(0, 8));
  }
  EXPECT_EQ(codes,
            (std::vector<std::string>{"FPARIS11", "A0000211", "A0001011", "A0001171", "A0001201",
                                      "A0001311", "A0001471", "W0000011", "D0000Z11"}));
  EXPECT_EQ(lines[3], "##ZFR");
  EXPECT_EQ(lines[5], "##ZAL");
  // The first bus keeps its name as code and writes no geographical name;
  // the second writes it.
  EXPECT_EQ(lines[4].substr(0, 22), "FPARIS11              ");
  // The geographical name starts in column 10, which is index 9.
  EXPECT_EQ(lines[6].substr(9, 8), "FPARIS11");
  const auto& d = out.value().notes;
  ASSERT_GE(d.size(), 3u);
  // The count covers the eight buses other than bus 1, but just five are listed before the dots.
  // They stand in network order, unlike the records, which are grouped by country.
  EXPECT_EQ(d[0].message(),
            "8 bus name(s) are not UCTE node codes; each was given <country letter of the area's "
            "ISO name, else the area number's UCTE country in ISO order><bus id in base 36, five "
            "characters><voltage level digit><busbar 1, bumped on collision>: bus 2 -> A0000211, "
            "bus 0 -> W0000011, bus 35 -> D0000Z11, bus 36 -> A0001011, bus 37 -> A0001171, ...");
  // Bus 36 is not among these four: a base of 0 kV has no nearest level and gets the note that
  // follows. 440 kV is 60 kV away from both 380 and 500 and goes to level 1.
  EXPECT_EQ(d[1].message(),
            "4 bus(es) have a base kV that is not one of the ten UCTE voltage levels and were "
            "written under the nearest level; their per-unit values are kept, so their ohm and kV "
            "values are those of the level's nominal voltage: bus 35 (400 kV under level 1 "
            "= 380 kV), bus 37 (26.9 kV under level 7 = 27 kV), bus 38 (800 kV under level 0 = "
            "750 kV), bus 39 (440 kV under level 1 = 380 kV)");
  EXPECT_EQ(d[2].message(),
            "1 bus(es) state no positive base kV; each was written at its voltage level's nominal "
            "voltage, which the physical ohm and kV values are computed on: bus 36 (level 1 = 380 "
            "kV)");
  EXPECT_EQ(d[0].code(), "EMIT.UCTE.VALUE_SUBSTITUTED");
}

TEST(UcteWriter, BusesSharingANumberTakeTheNextBusbar) {
  // No bus keeps a code: a number stated twice names one spot, and the
  // later bus takes the next busbar there.
  const auto lines =
      ucte_lines_of(write_ok(network({make_bus(5, 380), make_bus(6, 380), make_bus(5, 380)})));
  std::vector<std::string> codes;
  for (const auto& l : lines)
    if (l.size() > 8 && l[0] != '#' && l != "kelvane export: test") codes.push_back(l.substr(0, 8));
  // The last character is the busbar. The second bus 5 finds A0000511 taken and becomes A0000512,
  // while bus 6 has another spot and keeps busbar 1.
  EXPECT_EQ(codes, (std::vector<std::string>{"A0000511", "A0000611", "A0000512"}));
}

// The cases include both ends of the list: 36 is its last entry, U, and 37 starts over at A. Area
// 0 takes A as well.
TEST(UcteWriter, FallbackCountriesFollowTheirCodes) {
  // Areas without a country name take the letters in the order of their
  // country codes, AL first and UA last; a name with a line break is no code.
  const struct {
    std::uint64_t area;
    char letter;
  } cases[] = {{1, 'A'}, {2, 'O'}, {19, '6'}, {24, 'Y'}, {36, 'U'}, {37, 'A'}, {0, 'A'}};
  for (const auto& c : cases) {
    // Apart from the break the name would pass for a code: it has eight characters and the level
    // digit 1 for 380 kV. So the derived code shows that the break alone rules it out.
    auto n = network({make_bus(5, 380, "D\nAAAA11", c.area)});
    const auto lines = ucte_lines_of(write_ok(n));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[4].substr(0, 8), std::string(1, c.letter) + "0000511") << c.area;
  }
}

TEST(UcteWriter, Failures) {
  // 36^5 is 60466176, so 60466175 is the largest id that fits, as ZZZZZ. The message names the
  // second bus, which shows that the first was accepted.
  EXPECT_EQ(emit_failure(network({make_bus(60466175, 380), make_bus(60466176, 380)})),
            "UCTE-DEF .uct emission failed: bus id 60466176 exceeds the 36^5 ids a five character "
            "geographical spot can name");
  std::vector<net::Bus> full;
  // These names occupy the busbars 1 to Z of spot A00001 at level 1. That is where the unnamed bus
  // 1 belongs, so every code it could take is gone. Ids from 100 on keep the named buses apart
  // from it.
  for (char c : std::string_view("123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) {
    full.push_back(make_bus(full.size() + 100, 380, std::string("A000011") + c));
  }
  full.push_back(make_bus(1, 380));
  EXPECT_EQ(emit_failure(network(full)),
            "UCTE-DEF .uct emission failed: bus 1 has no free UCTE node code");
  // The order code is a single character, and 40 lines between the same two nodes are more than it
  // can tell apart.
  std::vector<net::Branch> parallel(40, make_branch(1, 2));
  EXPECT_EQ(emit_failure(network({make_bus(1, 380), make_bus(2, 380)}, parallel)),
            "UCTE-DEF .uct emission failed: no free order code for a line from bus 1 to bus 2");
}

// The byte strings are split before "1A" because a hex escape takes in every hex digit that
// follows it, and the 1 and the A would become part of the last byte.
TEST(UcteWriter, ParallelLinesTakeDistinctOrderCodes) {
  // Node codes of ASCII and of two-byte characters (whose element keys are
  // longer than the others): each parallel line takes the next free order
  // code, a preferred one first, until none is left.
  for (const auto& [a, b] : {std::pair<std::string, std::string>{"DAAAAA1A", "DBBBBB1A"},
                             {"D\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96" "1A",
                              "D\xc3\x9c\xc3\x96\xc3\x84\xc3\x9c\xc3\x96" "1A"}}) {
    const std::vector<net::Bus> buses{make_bus(1, 380, a), make_bus(2, 380, b)};
    std::vector<net::Branch> parallel(3, make_branch(1, 2));
    // The second line asks for 1, which the first one holds, and so ends up with 2. The third
    // finds its Z free. This gives the expected 12Z.
    parallel[1].extras.emplace("ucte_order_code", net::ExtraValue("1"));
    parallel[2].extras.emplace("ucte_order_code", net::ExtraValue("Z"));
    std::string orders;
    // The order code follows two node codes and two blanks. The offset is computed from the sizes
    // in bytes, since a code with five two-byte characters is 13 bytes long and not 8.
    for (const auto& l : ucte_lines_of(write_ok(network(buses, parallel))))
      if (l.starts_with(a + " " + b + " ")) orders += l[a.size() + b.size() + 2];
    EXPECT_EQ(orders, "12Z") << a;
    EXPECT_EQ(emit_failure(network(buses, std::vector<net::Branch>(40, make_branch(1, 2)))),
              "UCTE-DEF .uct emission failed: no free order code for a line from bus 1 to bus 2")
        << a;
  }
}

// Eight branches cover the ways a branch can be written: plain parallel lines, a line across two
// levels, a fixed tap, a regulated tap, and phase shifts of both signs.
TEST(UcteWriter, LinesAndTransformers) {
  auto b1 = make_branch(1, 2);
  auto b2 = make_branch(1, 2);
  auto b3 = make_branch(1, 2);
  b3.extras.emplace("ucte_order_code", net::ExtraValue("B"));
  auto t1 = make_branch(1, 3);  // 380 kV to 220 kV, tap 0: relabelled
  auto t2 = make_branch(1, 2);
  t2.tap = 1.05;
  auto t3 = make_branch(1, 2);
  t3.tap = 1.0125;
  t3.control = net::TransformerControl{};
  t3.control->mode = net::TransformerControlMode::voltage;
  t3.control->enabled = true;
  // The range 0.9 to 1.1 with 21 positions has 20 steps of 0.01, with 10 on either side of the
  // neutral position.
  t3.control->tap_min = 0.9;
  t3.control->tap_max = 1.1;
  t3.control->band_min = t3.control->band_max = 1.0;
  t3.control->ntp = 21;
  auto t4 = make_branch(1, 2);
  t4.shift = 10;
  auto t5 = make_branch(1, 2);
  t5.shift = -10;
  auto n = network({make_bus(1, 380), make_bus(2, 380), make_bus(3, 220)},
                   {b1, b2, b3, t1, t2, t3, t4, t5});
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  const auto lines = ucte_lines_of(out.value().text);
  // Gathers matching lines from the whole file in file order. Transformers and their regulation
  // records begin with the same two codes, so both kinds turn up in one result, the transformers
  // first.
  auto find = [&](std::string_view prefix) {
    std::vector<std::string> found;
    for (const auto& l : lines) {
      if (l.starts_with(prefix)) found.push_back(l);
    }
    return found;
  };
  const auto l = find("A0000111 A0000211");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].substr(18, 1), "1");
  EXPECT_EQ(l[1].substr(18, 1), "2");
  EXPECT_EQ(l[2].substr(18, 1), "B");
  const double zb = 380.0 * 380.0 / 100;
  // On the base of 1444 ohm, r 0.001 is 1.4440 ohm, x 0.01 is 14.440 ohm, and b 0.02 / 1444 S is
  // 13.85042 microsiemens. The leading 0 is the status.
  EXPECT_EQ(l[0].substr(20), "0 1.4440 14.440 13.85042");

  const auto t = find("A0000211 A0000111");       // transformers: node 1 is the `to` bus
  ASSERT_EQ(t.size(), 7u);                        // four transformer and three regulation records
  EXPECT_EQ(t[0].substr(22, 11), "380.0 399.0");  // tap 1.05, no regulation
  // Bus 3 is at 220 kV, level 2, so its code is A0000321. The `to` node comes first here too, and
  // so does its rated voltage.
  const auto rel = find("A0000321 A0000111");
  ASSERT_EQ(rel.size(), 1u);
  EXPECT_EQ(rel[0].substr(22, 11), "220.0 380.0");
  (void)zb;
  std::vector<std::string> r;
  // ##R opens the last section, so everything after it is a regulation record.
  bool in_r = false;
  for (const auto& x : lines) {
    if (x == "##R")
      in_r = true;
    else if (in_r)
      r.push_back(x);
  }
  ASSERT_EQ(r.size(), 3u);
  // Voltage control 0.9..1.1 in 21 positions at 1.0125: step 1 %, 10 taps,
  // position 1 and the rest of the ratio in rated voltage 2.
  EXPECT_EQ(r[0], "A0000211 A0000111 2 1.000 10   1 380.0");
  // 380 * 1.0125 is 384.75, and divided by the 1.01 of position 1 it gives 380.94, which five
  // characters show as 380.9.
  EXPECT_EQ(t[1].substr(22, 11), "380.0 380.9");  // 380 * 1.0125 / 1.01
  // One symmetrical step of 17.50 % at 90 degrees turns the voltage by 2 * atan(0.175 / 2), which
  // is 10.00 degrees. The opposite shift uses the same step at position -1.
  EXPECT_EQ(r[1], "A0000211 A0000111 3                    17.50 90.00  1   1       SYMM");
  EXPECT_EQ(r[2], "A0000211 A0000111 4                    17.50 90.00  1  -1       SYMM");
  const auto& d = out.value().notes;
  auto has = [&](const std::string& m) {
    for (const auto& x : d) {
      if (x.message() == m) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      has("1 transformer tap ratio(s) sit between the positions of their tap range and "
          "were written at the nearest position"));
  EXPECT_TRUE(
      has("1 line(s) join two voltage levels or bases and were written as transformers "
          "with nominal rated voltages"));
}

// Three buses show three cases: a dispatch beyond its limit, a generator at zero output, and no
// generator at all.
TEST(UcteWriter, NodeRecords) {
  auto n = network({make_bus(1, 380), make_bus(2, 380), make_bus(3, 380)});
  auto& body = n.make_mut();
  (*body.buses.mut().begin()).kind = net::BusType::pv;
  net::Generator g;
  g.bus = 1;
  g.pg = 120;
  // The limit lies below the dispatch of 120. The writer widens the limit and leaves the dispatch
  // as it is, so both fields show -120.00.
  g.pmax = 100;
  g.vg = std::nan("");
  net::Generator idle;
  idle.bus = 2;
  idle.pg = 0;
  idle.pmax = 50;
  n.generators_mut() = {g, idle};
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  const auto lines = ucte_lines_of(out.value().text);
  // A PV bus whose voltage set point is not finite: blank reference.
  EXPECT_EQ(lines[4].substr(22, 3), "0 2");
  // Columns 27 to 32 hold the voltage reference. It stays blank while the node keeps type 2.
  EXPECT_EQ(lines[4].substr(26, 6), "      ");
  EXPECT_EQ(lines[4].substr(49, 7), "-120.00");
  EXPECT_EQ(lines[4].substr(73, 7), "-120.00");
  // Generation is written with its sign reversed, which turns 0 into -0. Bus 3 has no generator to
  // reverse and shows a plain 0.00000.
  EXPECT_EQ(lines[5].substr(49, 7), "-0.0000");
  EXPECT_EQ(lines[6].substr(49, 7), "0.00000");
  // The last field written is the reactive generation, in columns 58 to 64.
  EXPECT_EQ(lines[6].size(), 64u);  // no limits without generators
  const auto& d = out.value().notes;
  ASSERT_GE(d.size(), 2u);
  EXPECT_EQ(d[0].message(),
            "1 bus generation limit set(s) did not contain the dispatch and were widened before "
            "UCTE emission, matching UCTE consistency rules: bus 1 limits P [-0, -100] and Q [-0, "
            "-0] became P [-0, -120] and Q [-0, -0] in the UCTE generation sign convention");
  bool nan_note = false;
  for (const auto& x : d) {
    nan_note = nan_note || x.message() ==
                               "1 non-finite value(s) left blank: UCTE-DEF has no Inf "
                               "or NaN";
  }
  EXPECT_TRUE(nan_note);
}

// A value that its fixed-width field cannot hold exactly is named with its
// element kind and field; one that fits is not.
TEST(UcteWriter, RoundedValuesAreNamed) {
  auto line = make_branch(1, 2);  // 0.001 pu on 380 kV is 1.444 ohm: it fits
  line.x = 0.0123456789;          // 17.82716 ohm does not
  // Zero fits its field exactly. The default 0.02 would be 13.8504155 microsiemens, which has more
  // digits than the field shows and could add an entry of its own.
  line.b = 0.0;
  auto n = network({make_bus(1, 380), make_bus(2, 380)}, {line});
  // A node states no zone and reads back with zone 1, so this value loses nothing.
  n.make_mut().buses.mut()[0].zone = 1;
  n.make_mut().buses.mut()[1].zone = 1;
  // 12.3456789 becomes 12.3457 in 7 characters and is named, while 4.0 fits and must not appear.
  n.loads_mut() = {net::Load{.bus = 2, .p = 12.3456789, .q = 4.0}};
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> rounded;
  for (const auto& d : out.value().notes)
    if (d.code() == "EMIT.UCTE.VALUE_TRUNCATED") rounded.emplace_back(d.message());
  EXPECT_EQ(rounded, (std::vector<std::string>{
                         "1 load(s): `p` rounded to the 7 characters of the UCTE active load "
                         "field (first: bus 2)",
                         "1 branch(es): `x` rounded to the 6 characters of the UCTE reactance "
                         "field (first: 1-2)"}));
}

// The list is compared as a whole, so an added note, a missing one or a changed order fails the
// test. The one branch is a self loop: it is dropped, and its rating sets are still reported.
TEST(UcteWriter, LossNotesInOrder) {
  auto n = network({make_bus(1, 132), make_bus(2, 380)}, {make_branch(1, 1)});
  auto& body = n.make_mut();
  body.base_mva = 100.1;
  auto& bus = body.buses.mut()[0];
  // Eight keys are more than the note spells out: it names a to f and sums up the rest as 2 more.
  for (std::string key : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
    bus.extras.emplace(key, net::ExtraValue(1));
  }
  bus.va = 5;
  auto& br = body.branches.mut()[0];
  br.rating_sets = {{"s1", 10}, {"s2", 20}};
  net::Shunt s;
  s.bus = 1;
  n.shunts_mut() = {s};
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> got;
  for (const auto& d : out.value().notes)
    got.push_back(std::string(d.code()) + " " + std::string(d.message()));
  const std::vector<std::string> expected = {
      "EMIT.UCTE.VALUE_SUBSTITUTED 2 bus name(s) are not UCTE node codes; each was given "
      "<country letter of the area's ISO name, else the area number's UCTE country in ISO "
      "order><bus id in base 36, five characters><voltage level digit><busbar 1, bumped on "
      "collision>: bus 1 -> A0000141, bus 2 -> A0000211",
      "EMIT.UCTE.VALUE_SUBSTITUTED 1 bus(es) have a base kV that is not one of the ten UCTE "
      "voltage levels and were written under the nearest level; their per-unit values are kept, "
      "so their ohm and kV values are those of the level's nominal voltage: bus 1 (132 "
      "kV under level 4 = 120 kV)",
      "EMIT.UCTE.RECORD_DROPPED 1 branch(es) join a bus to itself; dropped",
      "EMIT.UCTE.RATING_SET_DROPPED branch 1 (1 to 1) rating set s1=10 MVA dropped: UCTE-DEF has "
      "no field for branch rating sets beyond rate_a, rate_b, and rate_c",
      "EMIT.UCTE.RATING_SET_DROPPED branch 1 (1 to 1) rating set s2=20 MVA dropped: UCTE-DEF has "
      "no field for branch rating sets beyond rate_a, rate_b, and rate_c",
      "EMIT.UCTE.RECORD_DROPPED 1 shunt(s) dropped: UCTE-DEF has no shunt record (first: bus 1)",
      "EMIT.UCTE.FIELD_DROPPED 1 bus voltage angle(s) dropped: a UCTE node states a voltage "
      "reference magnitude only",
      "EMIT.UCTE.VALUE_SUBSTITUTED system base 100.1 MVA not written: UCTE-DEF states physical "
      "units, so a re-read uses 100 MVA",
      "EMIT.UCTE.EXTRAS_DROPPED 1 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, `f` and 2 "
      "more that no UCTE-DEF record holds; dropped",
      // Then the losses per element, in the order the records are written.
      "EMIT.UCTE.VALUE_SUBSTITUTED 1 bus(es): `base_kv` written as its UCTE level's nominal "
      "voltage, on which its values read back (first: bus 1)",
      "EMIT.UCTE.FIELD_DROPPED 2 bus(es): `zone` dropped: a UCTE node states no zone, and it "
      "reads back as 1 (first: bus 1, bus 2)",
      "EMIT.UCTE.VALUE_COLLAPSED 1 area(s): `record` added: a UCTE-DEF file states countries, "
      "which read back as one area each (first: AL)",
  };
  EXPECT_EQ(got, expected);
  // Five samples are still joined in full, without the dots that a longer list ends with.
  EXPECT_EQ(ucte::join_note_samples({"a"}), "a");
  EXPECT_EQ(ucte::join_note_samples({"a", "b", "c", "d", "e"}), "a, b, c, d, e");
}

// Each value a UCTE record does not carry as the network states it is named
// by its element kind and field, and does read back otherwise.
TEST(UcteWriter, ValuesTheRecordsDoNotCarryAreNamed) {
  // Each element is given a value that its record cannot state. The first half looks for the
  // notes, and the second reads the text again to show that the values do come back changed.
  auto n = network({make_bus(1, 380), make_bus(2, 230), make_bus(3, 380)});
  auto& body = n.make_mut();
  net::Generator g;
  g.bus = 1;  // a PQ bus
  g.uid = "G";
  // The type of a node tells whether its voltage is regulated, so a PQ bus cannot carry this flag,
  // and it reads back as false.
  g.voltage_regulation_on = true;
  g.pmax = std::numeric_limits<double>::infinity();
  g.qg = g.qmin = g.qmax = 5.0;
  g.active_power_control = net::ActivePowerControl{.participate = true};
  body.generators.mut() = {g};
  // The first load is far below the last decimal of its field and is written as zero, which reads
  // back as no load at all. The second is too large for 7 characters.
  body.loads.mut() = {net::Load{.bus = 3, .p = 1e-9}, net::Load{.bus = 2, .p = 1.5e7}};
  auto rated = make_branch(1, 3);
  rated.current_ratings = net::BranchCurrentRatings{.c_rating_a = 1000.0};
  auto off_level = make_branch(1, 2);  // 230 kV written under the 220 kV level
  off_level.tap = 1.0;
  auto fixed = make_branch(3, 1);
  fixed.tap = 1.0;
  fixed.control = net::TransformerControl{.tap_min = 0.9, .tap_max = 1.1};
  auto shifter = make_branch(1, 3);
  shifter.shift = 5.0;
  body.branches.mut() = {rated, off_level, fixed, shifter};

  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> entries;
  for (const auto& d : out.value().notes) {
    const std::string m(d.message());
    const auto tick = m.find('`');
    // Shortens a note to its first two words and the part between the first pair of backquotes, as
    // in "1 load(s): `p`". Notes without a backquote are left out.
    if (tick != std::string::npos)
      entries.push_back(m.substr(0, m.find(' ', m.find(' ') + 1)) + " " +
                        m.substr(tick, m.find('`', tick + 1) - tick + 1));
  }
  // Looks for each entry anywhere in the list, so the order does not matter and further entries
  // are allowed.
  for (const std::string expected :
       {"1 generator(s): `voltage_regulation_on`", "1 generator(s): `pmax`",
        "1 load(s): `record`", "1 generator(s): `qmin, qmax`",
        "1 branch(es): `c_rating_a, c_rating_b, c_rating_c`", "1 branch(es): `tap`",
        "1 branch(es): `control`", "1 load(s): `p`", "1 generator(s): `active_power_control`"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), expected), entries.end())
        << expected << "\n" << ::testing::PrintToString(entries);

  tx::collect::FindingCollector c;
  auto back = ucte::read_uct(out.value().text, "again", c);
  ASSERT_TRUE(back.ok());
  const auto& b = back.value();
  ASSERT_EQ(b->generators->size(), 1u);
  const net::Generator& gb = b->generators->at(0);
  EXPECT_FALSE(gb.voltage_regulation_on);
  // An infinite limit cannot be written, and the generator comes back with a limit of 9999.
  EXPECT_EQ(gb.pmax, 9999.0);
  EXPECT_EQ(gb.qmax, 9999.0);
  EXPECT_FALSE(gb.active_power_control);
  EXPECT_EQ(b->loads->size(), 1u);                  // the tiny load is gone
  EXPECT_EQ(b->loads->at(0).p, 9999999.0);          // the large one clamped
  std::vector<double> taps;
  for (const auto& br : *b->branches) {
    EXPECT_FALSE(br.current_ratings);
    // A regulation may come back for the phase shifter. On a branch without a shift it would mean
    // that the fixed tap range had been written after all.
    EXPECT_FALSE(br.control && br.shift == 0.0);
    taps.push_back(br.tap);
  }
  // The line, then the transformers: the one of the 230 kV bus written under
  // the 220 kV level keeps its per-unit ratio on the level voltages.
  EXPECT_EQ(taps, (std::vector<double>{0.0, 1.0, 1.0, 1.0})) << ::testing::PrintToString(taps);
}

// Buses off the ten levels (132 and 33 kV under 120 and 27 kV) are written
// on their level's voltage: the reading, which takes the level's kV, finds
// the per-unit network written (it found the line's r 21 % high, the ratio
// 1.14 for 0.975, and the regulated voltage at 1.1 pu for 1.0).
TEST(UcteWriter, OffLevelBusesKeepTheirPerUnitValues) {
  // Bus 3 lies on another level than the other two, so the second branch has a different scale at
  // each end and its ratio is put to the test as well.
  auto n = network({make_bus(1, 132), make_bus(2, 132), make_bus(3, 33)});
  auto& body = n.make_mut();
  body.buses.mut()[0].kind = net::BusType::ref;
  net::Generator g;
  g.bus = 1;
  g.pg = 10;
  g.vg = 1.0;
  g.voltage_regulation_on = true;
  body.generators.mut() = {g};
  auto line = make_branch(1, 2);
  // The limit is stored as a current in whole amperes. 100 MVA at 120 kV is 481.1 A, and 481 A
  // reads back as 99.97 MVA, which explains the wide tolerance of 0.5 below.
  line.rate_a = 100;
  auto transformer = make_branch(2, 3);
  transformer.r = 0.01;
  transformer.b = 0;
  transformer.tap = 0.975;
  body.branches.mut() = {line, transformer};
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  tx::collect::FindingCollector c;
  auto back = ucte::read_uct(out.value().text, "again", c);
  ASSERT_TRUE(back.ok());
  const auto& b = back.value();
  ASSERT_EQ(b->branches->size(), 2u);
  for (const auto& [was, got] : {std::pair{line, b->branches->at(0)},
                                 std::pair{transformer, b->branches->at(1)}}) {
    EXPECT_NEAR(got.r, was.r, 1e-4 * was.r);
    EXPECT_NEAR(got.x, was.x, 1e-4 * was.x);
    // The small constant leaves a tolerance for the transformer, whose b is 0.
    EXPECT_NEAR(got.b, was.b, 1e-4 * was.b + 1e-12);
    // A line has tap 0 and a transformer at nominal ratio has tap 1. Both mean the same ratio, so
    // 0 is compared as 1.
    EXPECT_NEAR(got.tap == 0 ? 1.0 : got.tap, was.tap == 0 ? 1.0 : was.tap, 1e-4);
  }
  EXPECT_NEAR(b->branches->at(0).rate_a, 100.0, 0.5);
  EXPECT_NEAR(b->buses->at(0).vm, 1.0, 1e-4);
}

// What the writer writes, the reader reads back with the same buses,
// branches and generators.
// A node code whose level digit names another voltage than its bus (a
// CGMES boundary node named XMO_TE31 at 132 kV) takes its bus's level, so
// its line stays a line; a code taken by another bus stays as it was.
TEST(UcteWriter, NodeCodesTakeTheLevelOfTheirBus) {
  // 132 kV belongs to level 4. Bus 2 can change its 3 to a 4, but for bus 4 this would give
  // XMO_TE42, the code of bus 5, so it keeps XMO_TE32.
  auto n = network({make_bus(1, 132, "A0001A41"), make_bus(2, 132, "XMO_TE31", 2),
                    make_bus(3, 132, "A0002A41"), make_bus(4, 132, "XMO_TE32", 2),
                    make_bus(5, 132, "XMO_TE42", 2)},
                   {make_branch(1, 2), make_branch(3, 4)});
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  const std::string& text = out.value().text;
  EXPECT_NE(text.find("\nA0001A41 XMO_TE41 1 0 "), std::string::npos) << text;
  // Here the level digits 3 and 4 differ, so the branch is written as a transformer, which states
  // its `to` node first. In the record above the `from` node leads.
  EXPECT_NE(text.find("\nXMO_TE32 A0002A41 1 0 "), std::string::npos) << text;
  bool noted = false;
  for (const auto& d : out.value().notes)
    noted = noted || d.message().find("bus 2 XMO_TE31 -> XMO_TE41") != std::string::npos;
  EXPECT_TRUE(noted);
  tx::collect::FindingCollector c;
  auto back = ucte::read_uct(text, "again", c);
  ASSERT_TRUE(back.ok());
  const auto& line = back.value()->branches->at(0);
  // A tap of 0 shows that the branch came back as a line and not as a transformer of ratio 1.
  EXPECT_EQ(line.tap, 0.0);
  EXPECT_NEAR(line.x, 0.01, 1e-6);
}

// A bus that no voltage level of a CGMES or IIDM hierarchy holds (a CGMES
// boundary node) is an X-node: its line reads back as a line to the XX
// area. A PSS/E hierarchy holds its node-breaker substations only: a bus
// outside it is a plain node.
TEST(UcteWriter, BusesOutsideEveryVoltageLevelAreXNodes) {
  // The voltage level added below lists bus 1 alone, which leaves bus 2 outside the hierarchy. Its
  // 400 kV falls under level 1, so both codes have the same level digit.
  auto n = network({make_bus(1, 380), make_bus(2, 400)}, {make_branch(1, 2)});
  n.make_mut().source_format = net::SourceFormat::cgmes;
  net::DetailedConnectivity d;
  d.voltage_levels.push_back(
      net::VoltageLevel{.component = net::ComponentId::create("voltage_level", "V").value(),
                        .substation = {},
                        .nominal_kv = 380.0,
                        .low_voltage_limit_kv = {},
                        .high_voltage_limit_kv = {},
                        .topology_kind = net::TopologyKind::bus_breaker,
                        .buses = {1}});
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(d);
  const std::string text = write_ok(n);
  EXPECT_NE(text.find("\n##ZXX\nX0000211 "), std::string::npos) << text;
  EXPECT_NE(text.find("\nA0000111 X0000211 1 0 "), std::string::npos) << text;
  // Nothing but the source format changes between the two writes, so the different code of bus 2
  // is due to it alone.
  n.make_mut().source_format = net::SourceFormat::psse;
  const std::string plain = write_ok(n);
  EXPECT_EQ(plain.find("X0000211"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\nA0000111 A0000211 1 0 "), std::string::npos) << plain;
}

// A three winding transformer is a star node and three transformers, the
// first holding the magnetizing admittance; one out of service is dropped.
TEST(UcteWriter, ThreeWindingTransformersAreStars) {
  auto n = network({make_bus(1, 380), make_bus(2, 220), make_bus(3, 27)});
  net::Transformer3W t;
  t.windings = {net::Winding{.bus = 1, .nominal_kv = 380}, net::Winding{.bus = 2, .tap = 1.02},
                net::Winding{.bus = 3}};
  // The impedances stand in the order 1-2, 2-3, 3-1. For r this gives the first leg (0.003 + 0.004
  // - 0.005) / 2 = 0.001, and for x (0.1 + 0.15 - 0.2) / 2 = 0.025.
  t.z = {net::Impedance{0.003, 0.1, 100}, net::Impedance{0.005, 0.2, 100},
         net::Impedance{0.004, 0.15, 100}};
  t.mag_b = -0.002;
  // The copy differs in its status alone. It must add neither a star node nor legs to the counts
  // checked below.
  auto idle = t;
  idle.in_service = false;
  n.make_mut().transformers_3w.mut() = {t, idle};
  auto out = ucte_written(n);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> notes;
  for (const auto& d : out.value().notes) notes.emplace_back(d.message());
  for (const std::string expected :
       {"1 three winding transformer(s) written as a star node and three two winding "
        "transformers each, the first holding the magnetizing admittance: UCTE-DEF has two "
        "winding transformers only",
        "1 three winding transformer(s) dropped: UCTE-DEF has two winding transformers only "
        "(out of service: a node record has no status)"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), expected), notes.end())
        << ::testing::PrintToString(notes);
  tx::collect::FindingCollector c;
  auto back = ucte::read_uct(out.value().text, "again", c);
  ASSERT_TRUE(back.ok());
  const auto& b = back.value();
  // Three buses and one star node.
  ASSERT_EQ(b->buses->size(), 4u);
  ASSERT_EQ(b->branches->size(), 3u);
  // Star legs: r1 = (r12 + r31 - r23) / 2 and so on, each to the star node.
  const double r[3] = {0.001, 0.002, 0.003}, x[3] = {0.025, 0.075, 0.125};
  for (int k = 0; k < 3; ++k) {
    const auto& leg = b->branches->at(static_cast<std::size_t>(k));
    EXPECT_NEAR(leg.r, r[k], 1e-5) << k;
    EXPECT_NEAR(leg.x, x[k], 1e-5) << k;
    EXPECT_NEAR(leg.b, k == 0 ? -0.002 : 0.0, 1e-7) << k;
  }
  // The tap of the second winding stays on its own leg, the second branch.
  EXPECT_NEAR(b->branches->at(1).tap, 1.02, 1e-4);

  // No id is left for a star node after the largest: the star takes a
  // free one, and the transformer is still written.
  auto full = network({make_bus(1, 380), make_bus(2, 220),
                       make_bus(std::numeric_limits<net::BusNumber>::max(), 27, "D0000171")});
  // An id this large has no five character form in base 36, so the bus is given a valid code as
  // its name. The next id after it would overflow, so the star cannot simply take the largest id
  // plus one.
  t.windings[2].bus = std::numeric_limits<net::BusNumber>::max();
  full.make_mut().transformers_3w.mut() = {t};
  auto starred = ucte_written(full);
  ASSERT_TRUE(starred.ok());
  for (const auto& d : starred.value().notes)
    EXPECT_EQ(std::string(d.message()).find("dropped: UCTE-DEF has two winding"), std::string::npos)
        << d.message();
  tx::collect::FindingCollector again_findings;
  auto again = ucte::read_uct(starred.value().text, "again", again_findings);
  ASSERT_TRUE(again.ok());
  // Three branches show that the star was written out in full.
  EXPECT_EQ(again.value()->branches->size(), 3u) << starred.value().text;
}

// A rated voltage too small for its five characters is written as the
// smallest positive one, never as 0 (a ratio a reader divides by).
TEST(UcteWriter, RatedVoltagesStayPositive) {
  auto t = make_branch(1, 2);
  // 380 kV * 1e-6 is 0.00038 kV, which five characters would show as 0.000.
  t.tap = 1e-6;
  auto out = ucte_written(network({make_bus(1, 380), make_bus(2, 220)}, {t}));
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out.value().text.find(" 220.0 0.001 "), std::string::npos) << out.value().text;
  bool noted = false;
  for (const auto& d : out.value().notes)
    noted = noted || d.message().find("clamped to 0.001") !=
                         std::string::npos;
  EXPECT_TRUE(noted);
}

// Compares what should survive a write and a read: the numbers of buses, branches and generators,
// and the total active generation. The ASSERT macros leave just this function, so a caller goes on
// with its next file.
void expect_round_trip(const net::BalancedNetwork& a, const std::string& what) {
  auto out = ucte_written(a);
  ASSERT_TRUE(out.ok()) << what << ": " << out.error().display();
  tx::collect::FindingCollector collector;
  auto back = ucte::read_uct(out.value().text, "again", collector);
  ASSERT_TRUE(back.ok()) << what << ": " << back.error().display();
  const auto& b = back.value();
  ASSERT_EQ(a->buses->size(), b->buses->size()) << what;
  std::size_t written_branches = 0;
  // A branch that joins a bus to itself is not written, so it is left out of the expected count.
  for (const auto& br : *a->branches) written_branches += br.from != br.to;
  ASSERT_EQ(written_branches, b->branches->size()) << what;
  std::size_t gens = 0;
  for (const auto& bus : *a->buses) {
    bool any = false;
    // A node record has one set of generation values, so the generators in service at a bus come
    // back as one. The expected count is therefore of buses with at least one of them.
    for (const auto& g : *a->generators) any = any || (g.bus == bus.id && g.in_service);
    gens += any;
  }
  EXPECT_EQ(gens, b->generators->size()) << what;
  double pa = 0, pb = 0;
  for (const auto& g : *a->generators) pa += g.in_service ? g.pg : 0.0;
  for (const auto& g : *b->generators) pb += g.pg;
  // The tolerance grows with the total, as each bus adds its own rounding, and the 1 keeps it
  // above zero when there is no generation.
  EXPECT_NEAR(pa, pb, 1e-3 * (1 + std::fabs(pa))) << what;
}

TEST(UcteWriter, RoundTripsThroughTheReader) {
  const auto dir = kelvane::testing::testdata_dir();
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no test data";
  for (const auto& entry : std::filesystem::directory_iterator(dir / "ucte")) {
    if (entry.path().extension() != ".uct") continue;
    tx::collect::FindingCollector c;
    auto n = ucte::read_uct(kelvane::testing::slurp(entry.path()), "x", c);
    ASSERT_TRUE(n.ok());
    expect_round_trip(n.value(), entry.path().filename().string());
    // Written twice, the text is the same: every UCTE field survives.
    auto once = ucte_written(n.value());
    // The name "x" has to be the same in both readings, because the writer puts it into the
    // comment line and the two texts are compared in full.
    auto again = ucte::read_uct(once.value().text, "x", c);
    ASSERT_TRUE(again.ok());
    auto twice = ucte_written(again.value());
    EXPECT_EQ(once.value().text, twice.value().text) << entry.path();
  }
  for (std::string_view name : {"case14.m", "case118.m", "case300.m"}) {
    // A missing case file is passed over without a failure, unlike a missing data directory, which
    // skips the whole test.
    if (!std::filesystem::exists(dir / "matpower" / name)) continue;
    tx::collect::FindingCollector c;
    auto n =
        tx::format::matpower::read_case(kelvane::testing::slurp(dir / "matpower" / name), "m", c);
    ASSERT_TRUE(n.ok());
    // For these cases just the counts and the total are compared, because bus data from this
    // format need not fit the UCTE fields exactly.
    expect_round_trip(n.value(), std::string(name));
  }
}

}  // namespace
