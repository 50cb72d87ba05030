/*
 * Checks the OpenDSS script writer, mostly by closing a loop: a network is read or built, write()
 * lowers it to a script with companion files, reread() parses those back, and expect_same_tables()
 * compares the two networks. Where the writer reports that it dropped or changed a record, its
 * diagnostics are parsed so the comparison can allow for that. Other tests feed line breaks,
 * look-alike bus ids and random feeders straight into the tables and look at the script text or
 * the bus maps. The two round trips over fixture files skip when the test data directory is
 * absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "../tx/matpower_testdata.hpp"
#include "core/source/source.hpp"
#include "core/text/text.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/write.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/format/read.hpp"
#include "fixtures.hpp"

namespace kelvane {
namespace {

// The default name has to stay on this first declaration. The definition further down may not
// repeat it, and calls between the two would not see a default given there.
dist::model::MulticonductorNetwork read_text(std::string_view text, std::string name = "case.dss");

namespace dss = dist::format::dss;
namespace de = dist::emit;
using core::source::Bytes;
using core::source::Source;
using dist::model::DistSourceFormat;
using dist::model::MulticonductorNetwork;

TEST(DssWrite, NumbersAndTokens) {
  // Negative zero loses its sign, and the next two cases show that large and small magnitudes are
  // written out in plain digits with no exponent.
  EXPECT_EQ(dss::format_number(-0.0), "0");
  EXPECT_EQ(dss::format_number(1e21), "1000000000000000000000");
  EXPECT_EQ(dss::format_number(1.5e-7), "0.00000015");
  EXPECT_EQ(dss::format_number(0.1), "0.1");
  // The pair is the text to write and whether the token could be expressed at all. A token is
  // wrapped only when it needs it: a blank, "=" or "!" inside forces parentheses.
  EXPECT_EQ(dss::quote_token("abc"), (std::pair<std::string, bool>{"abc", true}));
  EXPECT_EQ(dss::quote_token("a b"), (std::pair<std::string, bool>{"(a b)", true}));
  EXPECT_EQ(dss::quote_token("a=b"), (std::pair<std::string, bool>{"(a=b)", true}));
  // A parenthesis after the first character is harmless and stays bare. In the next case it opens
  // the token, where it would be taken for a delimiter, so square brackets go round it instead.
  EXPECT_EQ(dss::quote_token("f(x)"), (std::pair<std::string, bool>{"f(x)", true}));
  EXPECT_EQ(dss::quote_token("(x)"), (std::pair<std::string, bool>{"[(x)]", true}));
  EXPECT_EQ(dss::quote_token("a!b"), (std::pair<std::string, bool>{"(a!b)", true}));
  // An empty token still needs something visible on the page, or the next word of the script would
  // be taken as the value.
  EXPECT_EQ(dss::quote_token(""), (std::pair<std::string, bool>{"()", true}));
  // This token contains the closing mark of every pair tried, ")", "]", "}" and both quotes, so no
  // wrapping can hold it and the flag turns false.
  EXPECT_FALSE(dss::quote_token("(a)]}\"'").second);
}

// The findings are collected but not examined: a text that reads with warnings still counts as
// read, and only a failed result marks the test.
MulticonductorNetwork read_text(std::string_view text, std::string name) {
  auto src = *Source::from_memory(std::move(name), Bytes::copy_of(text));
  dist::collect::Findings f;
  auto r = dss::read_dss(src, f);
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

de::LoweredOutput write(const MulticonductorNetwork& n);

// Reads a written script back with the files written beside it.
MulticonductorNetwork reread(const de::LoweredOutput& out) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (auto& [name, text] : out.extra_artifacts) files.emplace_back(name, Bytes::copy_of(text));
  // The extra artifacts are offered under the names the writer gave them, so a command in the
  // script such as "Buscoords buscoords.csv" finds its file in memory.
  auto src = *Source::from_memory_with("case.dss", Bytes::copy_of(out.payload), std::move(files));
  dist::collect::Findings f;
  auto r = dss::read_dss(src, f);
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

de::LoweredOutput write(const MulticonductorNetwork& n) {
  auto r = de::lower_for_target(n, DistSourceFormat::Dss, {});
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

// Whether the reader types the winding resistance array "%Rs" the writer
// uses; until it does, resistances and transformer statements are left out
// of the comparisons below.
bool reads_winding_resistances() {
  // Probes the reader with a known array: the first winding must come back with 1.0, the first
  // entry of "(1, 2)". The emptiness test has to come first, since the second operand indexes
  // transformer 0.
  auto net = read_text("New Circuit.c bus1=s\nNew Transformer.t %Rs=(1, 2)\n");
  return !net.tables().transformers.empty() &&
         net.tables().transformers[0].windings[0].r_pct == 1.0;
}

// The script without the statements of elements whose conductor count the
// writer reported changing (the reparsed element differs by design), and
// without its transformer statements when their resistances do not read
// back yet.
std::string comparable(const std::string& script, const de::LoweredOutput& first) {
  // Holds bare element names without their class, so a load and a line sharing a name would both
  // leave the comparison when either is reported.
  std::set<std::string> changed;
  for (const auto& d : first.diagnostics) {
    const std::string& m = d.message();
    const std::size_t colon = m.find(": terminal map lists ");
    // Takes the name between the first blank and the colon. In "load a: terminal map lists ..."
    // the blank is at 4 and the colon at 6, giving one character from 5, "a". Requiring the blank
    // before the colon rejects a message with no kind in front, where the first blank would be the
    // one after the colon.
    if (colon != std::string::npos && m.find(' ') < colon)
      changed.insert(m.substr(m.find(' ') + 1, colon - m.find(' ') - 1));
  }
  const bool transformers = reads_winding_resistances();
  std::string out;
  std::istringstream in(script);
  for (std::string l; std::getline(in, l);) {
    if (!transformers && l.starts_with("New Transformer.")) continue;
    // Cuts the name out of "New Load.a bus1=s": dot at 8, blank at 10, so one character from 9.
    // With no blank after the dot the length becomes huge and substr stops at the end of the line.
    const std::size_t dot = l.find('.'), blank = l.find(' ', dot);
    if (l.starts_with("New ") && dot != std::string::npos &&
        changed.count(l.substr(dot + 1, blank - dot - 1)))
      continue;
    // Puts a newline after each kept line, so a missing newline at the end of one script makes no
    // difference.
    out += l + "\n";
  }
  return out;
}

// Tables compared after a write and a reread: what the script carries.
// Buses that only records the writer reported dropped stand on: they are
// lost with those records.
std::size_t buses_lost_with_dropped_records(const MulticonductorNetwork& n,
                                            const de::LoweredOutput& out) {
  std::set<std::string> dropped;  // "<kind> <name>"
  for (const auto& d : out.diagnostics)
    if (d.code() == "EMIT.DSS.RECORD_DROPPED") {
      const std::string& m = d.message();
      // Everything before the first colon is the "<kind> <name>" key that keep() rebuilds below;
      // the kind strings passed there must match the writer's wording exactly.
      dropped.insert(m.substr(0, m.find(':')));
    }
  std::set<std::string> kept;
  auto keep = [&](std::string_view kind, const std::string& name,
                  std::initializer_list<const std::string*> buses) {
    if (dropped.count(std::string(kind) + " " + name)) return;
    // Bus names are compared without regard to case, so they are folded here and again when the
    // bus table is counted.
    for (const std::string* b : buses) kept.insert(dss::lower(*b));
  };
  const auto& t = n.tables();
  for (auto& x : t.lines) keep("line", x.name, {&x.bus_from, &x.bus_to});
  for (auto& x : t.switches) keep("switch", x.name, {&x.bus_from, &x.bus_to});
  for (auto& x : t.loads) keep("load", x.name, {&x.bus});
  for (auto& x : t.generators) keep("generator", x.name, {&x.bus});
  for (auto& x : t.shunts) keep("shunt", x.name, {&x.bus});
  for (auto& x : t.capacitors) keep("capacitor", x.name, {&x.bus});
  for (auto& x : t.sources) keep("vsource", x.name, {&x.bus});
  for (auto& x : t.ibrs) keep("ibr", x.name, {&x.bus});
  for (auto& x : t.transformers)
    for (auto& w : x.windings) keep("transformer", x.name, {&w.bus});
  std::size_t lost = 0;
  // Counts each table bus that no surviving element names. A bus that no element named in the
  // first place is counted too, not just those that went with a dropped record.
  for (auto& b : t.buses) lost += kept.count(dss::lower(b.id)) ? 0 : 1;
  return lost;
}

// Takes the written network as a and the reread one as b. Elements are matched by position, so
// this also demands that the writer and reader keep table order. The size checks are ASSERTs
// because the loops index b with a's range; a failed one leaves this function only, and the
// calling test goes on with its next case.
void expect_same_tables(const MulticonductorNetwork& a, const MulticonductorNetwork& b,
                        const std::string& what, std::size_t buses_lost = 0) {
  const auto &x = a.tables(), &y = b.tables();
  EXPECT_EQ(x.base_frequency, y.base_frequency) << what;
  ASSERT_EQ(x.lines.size(), y.lines.size()) << what;
  for (std::size_t i = 0; i < x.lines.size(); ++i) {
    EXPECT_EQ(x.lines[i].name, y.lines[i].name) << what;
    EXPECT_EQ(x.lines[i].terminal_map_from, y.lines[i].terminal_map_from) << what;
    // The tolerance scales with the length itself: 1000 may differ by 1e-6, while a length of 0
    // must come back as exactly 0.
    EXPECT_NEAR(x.lines[i].length, y.lines[i].length, 1e-9 * std::fabs(x.lines[i].length)) << what;
  }
  ASSERT_EQ(x.linecodes.size(), y.linecodes.size()) << what;
  for (std::size_t i = 0; i < x.linecodes.size(); ++i) {
    EXPECT_EQ(x.linecodes[i].r_series, y.linecodes[i].r_series) << what;
    EXPECT_EQ(x.linecodes[i].x_series, y.linecodes[i].x_series) << what;
    // Series values above must compare equal, but these entries get a relative slack of 1e-12. The
    // added 1e-300 keeps the bound above zero for an entry that is 0.
    for (std::size_t r = 0; r < x.linecodes[i].b_from.size(); ++r)
      for (std::size_t c = 0; c < x.linecodes[i].b_from[r].size(); ++c)
        EXPECT_NEAR(x.linecodes[i].b_from[r][c], y.linecodes[i].b_from[r][c],
                    1e-12 * std::fabs(x.linecodes[i].b_from[r][c]) + 1e-300)
            << what;
  }
  ASSERT_EQ(x.switches.size(), y.switches.size()) << what;
  for (std::size_t i = 0; i < x.switches.size(); ++i) {
    EXPECT_EQ(x.switches[i].name, y.switches[i].name) << what;
    EXPECT_EQ(x.switches[i].terminal_map_to, y.switches[i].terminal_map_to) << what;
    EXPECT_EQ(x.switches[i].open, y.switches[i].open) << what;
    EXPECT_EQ(x.switches[i].i_max, y.switches[i].i_max) << what;
  }
  ASSERT_EQ(x.loads.size(), y.loads.size()) << what;
  for (std::size_t i = 0; i < x.loads.size(); ++i) {
    EXPECT_EQ(x.loads[i].terminal_map, y.loads[i].terminal_map) << what;
    EXPECT_EQ(x.loads[i].configuration, y.loads[i].configuration) << what;
    for (std::size_t k = 0; k < x.loads[i].p_nom.size(); ++k) {
      EXPECT_NEAR(x.loads[i].p_nom[k], y.loads[i].p_nom[k], 1e-6) << what;
      EXPECT_NEAR(x.loads[i].q_nom[k], y.loads[i].q_nom[k], 1e-6) << what;
    }
  }
  ASSERT_EQ(x.transformers.size(), y.transformers.size()) << what;
  const bool resistances = reads_winding_resistances();
  for (std::size_t i = 0; i < x.transformers.size(); ++i) {
    // These are copies, so clearing r_pct below when the reader cannot supply it leaves both
    // networks untouched and lets the rest of each winding be compared with a single equality.
    auto wx = x.transformers[i].windings, wy = y.transformers[i].windings;
    if (!resistances)
      for (auto* w : {&wx, &wy})
        for (auto& d : *w) d.r_pct = 0;
    EXPECT_EQ(wx, wy) << what;
    EXPECT_EQ(x.transformers[i].xsc_pct, y.transformers[i].xsc_pct) << what;
  }
  ASSERT_EQ(x.sources.size(), y.sources.size()) << what;
  for (std::size_t i = 0; i < x.sources.size(); ++i)
    for (std::size_t k = 0; k < x.sources[i].v_magnitude.size(); ++k)
      EXPECT_NEAR(x.sources[i].v_magnitude[k], y.sources[i].v_magnitude[k], 1e-6) << what;
  // A shunt is written as a Capacitor or Reactor and reads back as one.
  ASSERT_EQ(x.capacitors.size() + x.shunts.size(), y.capacitors.size() + y.shunts.size()) << what;
  // Compares capacitors one by one only when the written network had no shunts. With, say, two
  // capacitors and one shunt, three capacitors may come back; the sums agree, but positions no
  // longer say which element is which.
  for (std::size_t i = 0; x.shunts.empty() && i < x.capacitors.size(); ++i) {
    EXPECT_EQ(x.capacitors[i].name, y.capacitors[i].name) << what;
    EXPECT_EQ(x.capacitors[i].terminal_map, y.capacitors[i].terminal_map) << what;
    EXPECT_NEAR(x.capacitors[i].q_rated, y.capacitors[i].q_rated, 1e-6) << what;
  }
  ASSERT_EQ(x.generators.size(), y.generators.size()) << what;
  for (std::size_t i = 0; i < x.generators.size(); ++i) {
    EXPECT_EQ(x.generators[i].terminal_map, y.generators[i].terminal_map) << what;
    // Only the total power is compared, so a split over phases may change: {1000, 1000, 1000}
    // matches {3000}.
    double px = 0, py = 0;
    for (double v : x.generators[i].p_nom) px += v;
    for (double v : y.generators[i].p_nom) py += v;
    EXPECT_NEAR(px, py, 1e-6) << what;
  }
  // The sizes are unsigned, so buses_lost must have been counted on network a; it then cannot
  // exceed a's bus count and the subtraction does not wrap.
  EXPECT_EQ(x.buses.size() - buses_lost, y.buses.size()) << what;
}

TEST(DssWrite, FixturesReadWriteAndRereadToTheSameTables) {
  const std::filesystem::path dir = testing::testdata_dir() / "opendss";
  if (testing::testdata_dir().empty() || !std::filesystem::exists(dir))
    GTEST_SKIP() << "no test data";
  int read = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".dss") continue;
    auto src = Source::from_path(e.path().string());
    ASSERT_TRUE(src.ok());
    auto first = dist::format::read_distribution_case(*src);
    // A fixture the reader refuses is passed over here. The count checked after the loop keeps the
    // test from succeeding when most fixtures are refused.
    if (!first.ok()) continue;
    ++read;
    auto out = write(first->value);
    // Steps from one carriage return to the next, recording a failure for each and carrying on, so
    // one bad file does not hide the others.
    for (std::size_t p = 0; (p = out.payload.find('\r', p)) != std::string::npos; ++p)
      ADD_FAILURE() << "carriage return in " << e.path();
    auto again = reread(out);
    expect_same_tables(first->value, again, e.path().filename().string(),
                       buses_lost_with_dropped_records(first->value, out));
    // The canonical script is a fixed point.
    EXPECT_EQ(comparable(write(again).payload, out), comparable(out.payload, out)) << e.path();
  }
  EXPECT_GT(read, 20);
}

TEST(DssWrite, LineBreaksNeverStartANewStatement) {
  auto net = read_text(
      "New Circuit.c bus1=s\nNew Load.a bus1=s.1 phases=1 kw=1\nNew Line.l bus1=s bus2=t\n");
  // Plants breaks in each kind of text that reaches the script: circuit name, element name, bus,
  // an extra property and an option. Each is followed by a word that would act as a command if it
  // landed at the start of a line.
  auto& t = net.tables_mut();
  t.name = "c\nDoscmd rm";
  t.loads[0].name = "x\nDoscmd evil";
  t.loads[0].bus = "s\r\nClear";
  t.lines[0].extras.insert_or_assign("normamps", core::json::Value("1\nSolve"));
  t.options.emplace_back("tolerance", "1\nDoscmd y");
  auto out = write(net);
  std::istringstream lines(out.payload);
  std::string l;
  while (std::getline(lines, l)) {
    EXPECT_FALSE(l.starts_with("Doscmd") || l.starts_with("Clear\r") || l == "Solve\r") << l;
  }
  // A break inside a name becomes an underscore and the rest of the name stays, so the command
  // word remains part of the load's name.
  EXPECT_NE(out.payload.find("New Load.x_Doscmd evil"), std::string::npos) << out.payload;
  // Replacement goes byte by byte: "\r\n" gives two underscores, and the terminal suffix ".1"
  // still follows the cleaned name.
  EXPECT_NE(out.payload.find("bus1=s__Clear.1"), std::string::npos) << out.payload;
  // Two outcomes must both be reported: some value was rewritten, and the extra property normamps
  // was left out rather than altered.
  bool substituted = false, dropped = false;
  for (auto& d : out.diagnostics) {
    substituted = substituted || d.code() == "EMIT.DSS.VALUE_SUBSTITUTED";
    dropped = dropped || (d.code() == "EMIT.DSS.EXTRAS_DROPPED" &&
                          d.message().find("normamps") != std::string::npos);
  }
  EXPECT_TRUE(substituted);
  EXPECT_TRUE(dropped);
  // Reread: no Doscmd command and no extra statement appeared.
  auto again = read_text(out.payload);
  for (auto& [w, rest] : again.tables().commands) EXPECT_NE(w, "doscmd");
  EXPECT_EQ(again.tables().loads.size(), 1u);
}

TEST(DssWrite, LineBreaksFoundAtEveryPlaceOfTextsOfEveryLength) {
  // Texts of 1 to 20 bytes holding a LF or CR at each place, among bytes
  // close to them (tab, 0x0b, 0x0c, 0x0e) and above 0x7f; the same texts
  // with 0x0b in its place keep every byte.
  const std::string fill = "a\t\x0b\x0c\x0e\x7f\x80\xffz";
  auto lines_in = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  auto base = read_text("New Circuit.c bus1=s\nNew Load.a bus1=s.1 phases=1 kw=1\n");
  // Line count of the script with the harmless name "a". Each variant below must reach the same
  // count, which shows that its name neither split a statement nor joined two.
  const auto plain_lines = lines_in(write(base).payload);
  for (std::size_t n = 1; n <= 20; ++n)
    for (std::size_t at = 0; at < n; ++at)
      for (char ch : {'\n', '\r', '\x0b'}) {
        std::string name;
        // A step of 5 through nine fill bytes visits all of them before repeating, and adding n
        // shifts the start. For n = 2 the picks are indices 2 and 7, that is 0x0b and 0xff.
        for (std::size_t i = 0; i < n; ++i) name += fill[(i * 5 + n) % fill.size()];
        name[at] = ch;
        // Starts from a fresh copy each time, so no name carries over from the previous round.
        auto net = base;
        net.tables_mut().loads[0].name = name;
        auto out = write(net);
        std::string want = name;
        // Only LF and CR are replaced. 0x0b lies right after LF in value and must come through
        // unchanged, which catches a scan that tests a range too wide.
        if (ch != '\x0b') want[at] = '_';
        EXPECT_NE(out.payload.find("New Load." + want), std::string::npos) << n << " " << at;
        EXPECT_EQ(lines_in(out.payload), plain_lines) << n << " " << at;
        EXPECT_EQ(out.payload.find('\r'), std::string::npos) << n << " " << at;
      }
}

TEST(DssWrite, EachElementFindsItsOwnBusAmongIdsAlike) {
  // Ids of 0 to 20 bytes sharing their heads and tails, upper-cased or
  // not: a load names terminal "2", grounded on every other bus only.
  std::vector<std::string> ids;
  for (std::size_t n = 0; n <= 20; ++n) {
    ids.push_back(std::string(n, 'b'));
    // Changes one byte in the middle and keeps the length: n = 5 gives "bbcbb" beside "bbbbb". A
    // lookup that compared only length, head and tail would mix them up.
    if (n >= 3) ids.push_back(std::string(n / 2, 'b') + "c" + std::string(n - n / 2 - 1, 'b'));
    if (n >= 9) ids.push_back("B" + std::string(n - 1, 'b') + "X");
  }
  MulticonductorNetwork net;
  auto& t = net.tables_mut();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Even positions ground terminal "2" and odd ones ground nothing, so neighbours in the list
    // differ and a load that picked up the next bus's data would show the wrong suffix.
    t.buses.push_back(dist_fixtures::bus(ids[i], {"1", "2"}, i % 2 ? std::vector<std::string>{}
                                                                   : std::vector<std::string>{"2"}));
    t.loads.push_back(dist_fixtures::load("d" + std::to_string(i), ids[i], {"1", "2"}, {1.0}));
  }
  const auto out = write(net);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Terminal "2" is written as 0 where its own bus grounds it, hence ".1.0" against ".1.2". The
    // closing blank stops a longer terminal list from matching by its beginning.
    const std::string want = "New Load.d" + std::to_string(i) + " bus1=" + ids[i] +
                             (i % 2 ? ".1.2 " : ".1.0 ");
    EXPECT_NE(out.payload.find(want), std::string::npos) << want;
  }
}

TEST(DssWrite, CoordinatesGoToTheirOwnFile) {
  // The two coordinate rows use different separators, commas and blanks, and no final form of
  // either is kept: both must come out as plain comma rows.
  auto src = *Source::from_memory_with(
      "case.dss",
      Bytes::copy_of("New Circuit.c bus1=s\nNew Line.l bus1=s bus2=t\nBuscoords xy.csv\n"),
      {{"xy.csv", Bytes::copy_of("s, 1000, 2000\nt 1500 2500.5\n")}});
  auto first = dist::format::read_distribution_case(src);
  ASSERT_TRUE(first.ok());
  auto out = write(first->value);
  ASSERT_EQ(out.extra_artifacts.size(), 1u);
  EXPECT_EQ(out.extra_artifacts[0].first, "buscoords.csv");
  EXPECT_EQ(out.extra_artifacts[0].second, "s,1000,2000\nt,1500,2500.5\n");
  EXPECT_NE(out.payload.find("Buscoords buscoords.csv\n"), std::string::npos);
}

// Networks read from PMD and BMOPF documents (here the documents those
// writers make of each fixture) write as scripts that read back to the same
// tables.
TEST(DssWrite, JsonDocumentsWriteAsScriptsThatReadBack) {
  const std::filesystem::path dir = testing::testdata_dir() / "opendss";
  if (testing::testdata_dir().empty() || !std::filesystem::exists(dir))
    GTEST_SKIP() << "no test data";
  int checked = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".dss") continue;
    auto src = Source::from_path(e.path().string());
    ASSERT_TRUE(src.ok());
    auto first = dist::format::read_distribution_case(*src);
    if (!first.ok()) continue;
    using Reader =
        dist::DistResult<MulticonductorNetwork> (*)(std::string_view, dist::collect::Findings&);
    for (auto [format, reader] :
         {std::pair<DistSourceFormat, Reader>{DistSourceFormat::PmdJson,
                                              dist::format::pmd::read::read_document},
          std::pair<DistSourceFormat, Reader>{DistSourceFormat::BmopfJson,
                                              dist::format::bmopf::read_document}}) {
      const std::string name(dist::model::text(format));
      // The fixture's network is only the raw material. The baseline for comparison is what the
      // JSON reader makes of this document, so losses between the fixture and the JSON do not
      // count against the script writer.
      auto doc = de::lower_for_target(first->value, format, {});
      ASSERT_TRUE(doc.ok());
      dist::collect::Findings f;
      auto net = reader(doc->payload, f);
      if (!net.ok()) {
        ADD_FAILURE() << e.path() << " " << name;
        continue;
      }
      // Counts documents, not fixtures: a fixture adds up to two, one for each format, which is
      // why the threshold at the end is twice that of the plain round trip.
      ++checked;
      auto out = write(*net);
      auto again = reread(out);
      expect_same_tables(*net, again, e.path().filename().string() + " via " + name,
                         buses_lost_with_dropped_records(*net, out));
    }
  }
  EXPECT_GT(checked, 40);
}

// The estimates of full rounds (lines, then switches, then transformers, in
// table order; repeated while a round stores one), computed the plain way.
de::BusVoltages estimates_by_rounds(const dist::model::MulticonductorNetworkTables& t,
                                    de::BusVoltages est, const de::BusLabels& grounded) {
  auto key = [](const std::string& s) { return core::text::ascii_lower(s); };
  // The bound is sufficient for the test's networks: a round that continues has stored at least
  // one new bus, stored values are not replaced, and each element there names a bus from the
  // table.
  for (std::size_t pass = 0; pass < t.buses.size(); ++pass) {
    bool set = false;
    auto pair = [&](const std::string& a, const std::string& b) {
      // Both states are taken before anything is stored, so a value copied one way is not copied
      // back. When both buses are known, or neither, nothing changes, even if the two estimates
      // disagree.
      const bool ha = est.contains(key(a)), hb = est.contains(key(b));
      if (ha && !hb) est[key(b)] = est[key(a)], set = true;
      if (!ha && hb) est[key(a)] = est[key(b)], set = true;
    };
    for (const auto& l : t.lines) pair(l.bus_from, l.bus_to);
    for (const auto& w : t.switches) pair(w.bus_from, w.bus_to);
    for (const auto& x : t.transformers) {
      // The first winding in order whose bus has an estimate becomes the reference; later windings
      // are not tried even if its rating proves unusable.
      const dist::model::DistWinding* ref = nullptr;
      for (const auto& w : x.windings)
        if (est.contains(key(w.bus))) {
          ref = &w;
          break;
        }
      if (!ref) continue;
      auto rating = [&](const dist::model::DistWinding& w) {
        return de::winding_grounded_to_bus(x.phases, w, grounded) ? w.v_ref
                                                                  : w.v_ref / 1.7320508075688772;
      };
      // Scales by the ratio of ratings. With 7200 known at a grounded winding rated 12000, a
      // grounded winding rated 400 gets 400 * 7200 / 12000 = 240; ungrounded, its rating is first
      // divided by the square root of 3, giving about 138.6.
      const double e = est[key(ref->bus)], rk = rating(*ref);
      // Written as a negated comparison so that zero and NaN both skip the transformer before the
      // division.
      if (!(rk > 0)) continue;
      // The lookup is repeated for each winding, so of two windings on the same unknown bus the
      // first decides. A winding rated 0 stores an estimate of 0, which counts as known from then
      // on.
      for (const auto& w : x.windings)
        if (&w != ref && !est.contains(key(w.bus)))
          est[key(w.bus)] = rating(w) * e / rk, set = true;
    }
    if (!set) break;
  }
  return est;
}

TEST(DssWrite, VoltageEstimatesMatchFullRounds) {
  // A fixed seed makes the generator's draws repeat, so the trial number printed on failure is
  // enough to find the case again.
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    dist::model::MulticonductorNetworkTables t;
    const int n = 2 + static_cast<int>(rng() % 40);
    // Every other trial, ids longer than a word, their letters in mixed case.
    auto id = [&](const char* head, std::uint64_t i) {
      // The prefix's case follows the head letter, so id("B", 3) and id("b", 3) differ in spelling
      // yet fold to the same key. The bus table and the elements can therefore name one bus in
      // different ways.
      const char* pre = trial % 2 ? "" : head[0] == 'B' ? "LONG_feeder_NODE_" : "long_FEEDER_node_";
      return pre + (head + std::to_string(i));
    };
    for (int i = 0; i < n; ++i)
      t.buses.push_back(dist_fixtures::bus(id(rng() % 2 ? "B" : "b", i),
                                           {"1", "2", "3", "4"}, {"4"}));
    dist::model::VoltageSource s;
    s.name = "source";
    s.bus = id("b", 0);
    s.terminal_map = {"1", "2", "3", "4"};
    s.v_magnitude = {7200, 7200, 7200, 0};
    t.sources = {s};
    // Both ends are drawn independently, so an element may join a bus to itself and parts of the
    // network may stay unreachable from the source; such buses must have no estimate on either
    // side.
    for (int i = 0; i < 2 * n; ++i) {
      const std::string a = id("b", rng() % n), b = id("B", rng() % n);
      switch (rng() % 3) {
        case 0:
          t.lines.push_back(dist_fixtures::line("l" + std::to_string(i), a, b, {"1"}, "lc"));
          break;
        case 1: {
          dist::model::DistSwitch w;
          w.bus_from = a, w.bus_to = b;
          t.switches.push_back(w);
          break;
        }
        default: {
          dist::model::DistTransformer x;
          x.phases = rng() % 2 ? 1 : 3;
          for (int k = 0, m = 2 + static_cast<int>(rng() % 2); k < m; ++k) {
            dist::model::DistWinding w;
            w.bus = k == 0 ? a : (k == 1 ? b : id("b", rng() % n));
            // Each bus grounds only terminal "4", so the choice between "4" and "2" brings up
            // windings with and without a grounded end.
            w.terminal_map = {"1", rng() % 2 ? "4" : "2"};
            // About one rating in five is zero, which exercises both the skipped reference winding
            // and the stored estimate of 0.
            w.v_ref = rng() % 5 == 0 ? 0.0 : double(1000 + rng() % 20000);
            x.windings.push_back(w);
          }
          t.transformers.push_back(x);
        }
      }
    }
    // Lines no longer follow their creation order. Order matters to the result, because the first
    // element to reach a bus fixes its estimate.
    std::shuffle(t.lines.begin(), t.lines.end(), rng);
    const auto maps = dss::dss_bus_maps(t);
    de::BusVoltages start;
    // The seed value is taken from the maps under test, so this test judges how estimates spread
    // and not how the source's own voltage is worked out.
    for (const auto& src : t.sources)
      start[core::text::ascii_lower(src.bus)] = maps.voltage_estimates.at(core::text::ascii_lower(id("b", 0)));
    EXPECT_EQ(maps.voltage_estimates, estimates_by_rounds(t, start, maps.grounded)) << trial;
  }
}

TEST(DssWrite, BusMapsHoldEachKeyOnceInByteOrder) {
  // Ids sharing their first eight bytes, differing only in case (the last
  // bus of a key wins), bytes above 0x7f, prefixes of one another and the
  // empty id; enough of them that the maps are sorted by the radix passes.
  std::vector<std::string> ids = {"",         "a",         "A",          "abcdefgh",
                                   "abcdefgh1", "ABCDEFGH1", "abcdefgh\xff", "abcdefg",
                                   "\xc3\xa9t\xc3\xa9", "z",         "sourcebus_1", "SourceBus_1"};
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::string id = rng() % 2 ? "sourcebus_" : "b";
    id += std::to_string(rng() % 150);
    // On an id such as "b12" this makes a twin that differs only in case; on "sourcebus_12" it
    // makes the separate key "bourcebus_12".
    if (rng() % 5 == 0) id[0] = 'B';
    if (rng() % 7 == 0) id += '\x80';
    ids.push_back(id);
  }
  dist::model::MulticonductorNetworkTables t;
  std::map<std::string, std::vector<std::string>> expected;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each bus grounds a terminal named after its own position, so the list that survives under a
    // shared key reveals which bus supplied it.
    const std::string ground = std::to_string(i);
    t.buses.push_back(dist_fixtures::bus(ids[i], {"1", ground}, {ground}));
    // Plain assignment lets a later bus replace an earlier one with the same folded id. The
    // std::map also supplies the expected order, as std::string compares bytes as unsigned and
    // puts 0xff after the letters.
    expected[core::text::ascii_lower(ids[i])] = {ground};
  }
  const auto maps = dss::dss_bus_maps(t);
  using Entries = std::vector<std::pair<std::string, std::vector<std::string>>>;
  Entries got;
  // Collected in iteration order, so the vector comparison below checks order and uniqueness along
  // with the contents.
  for (const auto& e : maps.grounded) got.emplace_back(e.key, e.list().texts());
  EXPECT_EQ(got, Entries(expected.begin(), expected.end()));
  for (const auto& [key, list] : expected) EXPECT_EQ(maps.terminals.find(key)->back(), list[0]);
}

TEST(DssWrite, BusIndexWritesAsTheMaps) {
  // The dispatcher hands the writer the bus index; a context may hold the
  // three maps instead. Both must give the same files and findings: with
  // ids equal but for case (grounded apart, the last bus wins), elements
  // naming buses the table lacks (one of them reached by an estimate), a
  // source named in capitals, and an id whose line break has the maps made
  // from the index before the rewrite; and ids past eight bytes, named in
  // other cases, one by no element.
  namespace fx = dist_fixtures;
  const dist::model::TerminalMap four{"1", "2", "3", "4"};
  auto base = [&] { return fx::four_wire_feeder().tables(); };
  std::vector<std::pair<std::string, dist::model::MulticonductorNetworkTables>> cases;
  cases.emplace_back("plain", base());
  {
    auto t = base();
    t.buses.push_back(fx::bus("B2", four, {"3"}));
    t.buses.push_back(fx::bus("Src", four, {"4"}));
    t.lines.push_back(fx::line("l2", "B2", "Far", four, "lc4"));
    t.loads.push_back(fx::load("ld2", "nowhere", four, {1, 2, 3}));
    t.sources[0].bus = "SRC";
    // The second winding's kv comes from the estimate of a bus the table lacks.
    dist::model::DistTransformer x;
    x.name = "t1";
    x.phases = 3;
    for (const char* at : {"b2", "Far"}) {
      dist::model::DistWinding w;
      w.bus = at;
      w.terminal_map = four;
      w.v_ref = at[0] == 'b' ? 400.0 : 0.0;
      x.windings.push_back(w);
    }
    t.transformers.push_back(x);
    cases.emplace_back("case and absent buses", std::move(t));
  }
  {
    auto t = base();
    t.buses.push_back(fx::bus("Feeder_Head", four, {"3"}));
    t.buses.push_back(fx::bus("Unconnected_Bus", four, {"4"}));
    t.lines.push_back(fx::line("l4", "b2", "FEEDER_HEAD", four, "lc4"));
    t.lines.push_back(fx::line("l5", "feeder_head", "Lateral_Bus_07", four, "lc4"));
    t.loads.push_back(fx::load("ld4", "LATERAL_BUS_07", four, {1, 2, 3}));
    cases.emplace_back("long ids", std::move(t));
  }
  {
    auto t = base();
    t.buses.push_back(fx::bus("b\n3", four, {"4"}));
    t.lines.push_back(fx::line("l3", "b2", "b\n3", four, "lc4"));
    cases.emplace_back("line break", std::move(t));
  }
  for (auto& [what, t] : cases) {
    const MulticonductorNetwork net(t);
    auto by_index = de::lower_for_target(net, DistSourceFormat::Dss, {});
    ASSERT_TRUE(by_index.ok()) << what;
    // Builds the context by hand from the three maps. The coordinates file name must equal the one
    // lower_for_target uses, or the scripts and artifacts could differ for a reason unrelated to
    // the maps.
    dss::DssWriteContext c;
    c.buscoords_file = std::string("buscoords.csv");
    auto maps = dss::dss_bus_maps(net.tables());
    c.grounded_by_bus = maps.grounded;
    c.terminals_by_bus = maps.terminals;
    c.voltage_estimate_by_bus = maps.voltage_estimates;
    dss::write_script(c, net);
    EXPECT_EQ(by_index->payload, c.script) << what;
    EXPECT_EQ(by_index->extra_artifacts, c.artifacts) << what;
    std::vector<std::string> a, b;
    // Code and message are joined and kept in order, so the two routes must report the same
    // findings in the same sequence.
    for (const auto& d : by_index->diagnostics) a.push_back(std::string(d.code()) + d.message());
    for (const auto& d : c.findings.findings) b.push_back(std::string(d.code()) + d.message());
    EXPECT_EQ(a, b) << what;
  }
}

// A caller's maps need not share their keys: grounded and terminal lists of
// many buses the network lacks, no key in both, hold more keys than the
// emitter sizes its table for, and change nothing written.
TEST(DssWrite, CallersMapsOfUnsharedKeysWriteAsTheirOwnBuses) {
  const MulticonductorNetwork net(dist_fixtures::four_wire_feeder().tables());
  const auto maps = dss::dss_bus_maps(net.tables());
  auto write = [&](std::size_t extra) {
    dss::DssWriteContext c;
    c.grounded_by_bus = maps.grounded;
    c.terminals_by_bus = maps.terminals;
    c.voltage_estimate_by_bus = maps.voltage_estimates;
    // Each step adds one key to either map and none to both, so 1300 steps bring 2600 distinct
    // keys that no element of the feeder refers to.
    for (std::size_t k = 0; k < extra; ++k) {
      c.grounded_by_bus.assign("zg" + std::to_string(k), {"4"});
      c.terminals_by_bus.assign("zt" + std::to_string(k), {"1", "2", "3", "4"});
    }
    dss::write_script(c, net);
    return c.script;
  };
  // The baseline is the same context without the added keys, so any influence of foreign buses on
  // the script shows as a difference.
  EXPECT_EQ(write(1300), write(0));
}

}  // namespace
}  // namespace kelvane
