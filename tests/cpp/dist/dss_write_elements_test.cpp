// The OpenDSS writer's statements, class by class: exact text and findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <compare>
#include <functional>
#include <limits>
#include <random>
#include <set>

#include "core/text/text.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/write.hpp"
#include "fixtures.hpp"

namespace kelvane {
namespace {

namespace dss = dist::format::dss;
namespace de = dist::emit;
using namespace dist_fixtures;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A JSON matrix of one row. Written as `Array{Array{...}}` it would be one
// row to some compilers and the row's copy to others.
core::json::Value one_row_matrix(std::initializer_list<double> row) {
  core::json::Value::Array rows;
  // Building the inner Array from the iterator pair makes the whole row one element of rows, so
  // {0.1, 0.02} becomes [[0.1, 0.02]], one row of two columns, and {0.3} becomes [[0.3]].
  rows.emplace_back(core::json::Value::Array(row.begin(), row.end()));
  return core::json::Value(std::move(rows));
}

// What one write leaves behind, held by value so that it outlives the writer's context. Findings
// keep the order in which they were reported, which several tests compare; the second half of an
// artifact pair is the text of that file.
struct Out {
  std::string script;
  std::vector<core::diagnostic::Diagnostic> findings;
  std::vector<std::pair<std::string, std::string>> artifacts;

  // The first line that begins with the prefix, or "".
  std::string line(std::string_view prefix) const {
    // Walks the script from line start to line start, so the prefix can't match in the middle of a
    // statement. It is a plain prefix: "New Load.x" would also match "New Load.x_1", so a test
    // that must tell such names apart ends its prefix with a blank. As "" means no such line,
    // tests use it both to prove absence and, with EXPECT_NE, presence.
    std::size_t p = 0;
    while (p < script.size()) {
      std::size_t e = script.find('\n', p);
      // A last line without a line break ends at the end of the script; p then becomes size + 1
      // below and the loop stops.
      if (e == std::string::npos) e = script.size();
      std::string_view l(script.data() + p, e - p);
      if (l.starts_with(prefix)) return std::string(l);
      p = e + 1;
    }
    return "";
  }
  // An empty code matches any code, and the default part "" is found at position 0 of any message,
  // so count("", "") is the number of findings. The code must match in full while the part may
  // stand anywhere and is case sensitive: "bus src" doesn't count a message about "bus SRC2".
  std::size_t count(std::string_view code, std::string_view part = "") const {
    std::size_t n = 0;
    for (const auto& d : findings)
      if ((code.empty() || d.code() == code) && d.message().find(part) != std::string::npos) ++n;
    return n;
  }
  // One "code: message" line per finding, printed when an expectation fails so that the reported
  // findings can be compared with the expected one.
  std::string all() const {
    std::string s;
    for (const auto& d : findings) s += std::string(d.code()) + ": " + d.message() + "\n";
    return s;
  }
};

// Writes the tables with the bus maps of the dispatcher and the given
// voltage estimates (the dispatcher's own when none are given).
Out write(MulticonductorNetworkTables t, std::optional<de::BusVoltages> estimates = std::nullopt,
          std::optional<std::string> coords = std::string("buscoords.csv")) {
  dss::DssWriteContext c;
  c.buscoords_file = std::move(coords);
  // The maps have to be taken before the tables are moved into the network at the end of this
  // function, because the move leaves t without its contents.
  auto maps = dss::dss_bus_maps(t);
  c.grounded_by_bus = maps.grounded;
  c.terminals_by_bus = maps.terminals;
  // An engaged but empty map counts as given: write(t, BusVoltages{}) leaves the writer with no
  // estimate for any bus, while nullopt falls back to those worked out from the tables. Tests of
  // default voltages depend on this difference.
  c.voltage_estimate_by_bus = estimates ? *estimates : maps.voltage_estimates;
  dss::write_script(c, MulticonductorNetwork(std::move(t)));
  return {c.script, c.findings.findings, c.artifacts};
}

TEST(DssWriteValues, SmallOperations) {
  EXPECT_EQ(dss::format_number(60), "60");
  EXPECT_EQ(dss::format_number(0.48), "0.48");
  // Large values are spelled out digit by digit; the text never switches to an exponent, which the
  // comparison with chars_format::fixed below checks over a wide range of magnitudes.
  EXPECT_EQ(dss::format_number(1e20), "100000000000000000000");
  EXPECT_EQ(dss::format_number(-kInf), "-inf");
  EXPECT_EQ(dss::format_number(kNaN), "NaN");
  // Short decimals take a quicker path than the general conversion: both
  // must give the same shortest fixed text, near the path's limits too.
  auto general = [](double v) {
    // Room for the longest shortest-fixed text of a double: 309 digits for the largest values,
    // fewer than 350 characters for the smallest. The error code of to_chars can therefore be left
    // unread.
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
  };
  // A constant seed, so that a failing value comes up again on the next run.
  std::mt19937_64 rng(29);
  std::vector<double> values = {0.1,     0.2 + 0.1,        1e-9,     1.5e-9,   999999999999999.0,
                                1e15,    1e15 - 0.5,       7199.558, -30.48,   0.000306,
                                4.1e-10, 123456.789012345, 2.675,    1.0 / 3.0};
  for (int i = 0; i < 20000; ++i) {
    // Up to eight digits divided by 10^0 to 10^11 give short decimals, such as 12345678 with 3
    // decimals = 12345.678. These are the values the quicker path is meant for.
    const double whole = double(rng() % 100000000);
    const int decimals = int(rng() % 12);
    const double v = (whole / std::pow(10.0, decimals)) * ((rng() & 1) ? -1 : 1);
    values.push_back(v);
    // The neighbouring double of a short decimal usually needs 16 or 17 digits, so it checks that
    // a value close to a short decimal isn't rounded to it.
    values.push_back(std::nextafter(v, 1e300));
    // The shift clears the sign and the top exponent bit, which leaves a finite value from 0 to
    // just below 2. Scaled by 1e-290 it is tiny or subnormal, and in most draws it underflows to
    // zero, which the loops below skip.
    values.push_back(std::bit_cast<double>(rng() >> 2) * 1e-290);
  }
  // Texts are kept by bit pattern for values met again: a
  // second pass, in reverse and with repeats, reads them back.
  for (double v : values) {
    // Zero and non-finite values are left out because the two conversions differ there on purpose:
    // to_chars writes "-0" and "nan" where the writer's texts are "0" and "NaN".
    if (v == 0 || !std::isfinite(v)) continue;
    ASSERT_EQ(dss::format_number(v), general(v)) << v;
  }
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    const double v = *it;
    if (v == 0 || !std::isfinite(v)) continue;
    ASSERT_EQ(dss::format_number(v), general(v)) << v;
    // The negated value has another bit pattern, so a text kept for v must not be given back for
    // -v; asking for v again right after it checks that -v didn't spoil the kept text either.
    ASSERT_EQ(dss::format_number(-v), general(-v)) << -v;
    ASSERT_EQ(dss::format_number(v), general(v)) << v;
  }
  // One text, whether it is checked as a bus id, and whether it must be called unrepresentable.
  struct U {
    std::string_view text;
    bool bus;
    bool bad;
  };
  // A '.' parts a bus id from its nodes, as in src.1.2.3.0, so it is refused in a bus id and
  // accepted in other names. A single '/' passes and "//" doesn't. Bytes of multi-byte letters
  // pass, so "é=" fails for its '=' alone.
  for (const U& u : {U{"a/b", false, false}, U{"a//b", false, true}, U{"a.b", false, false},
                     U{"a.b", true, true}, U{"", false, false}, U{"x y", false, true},
                     U{"é=", false, true}, U{"ü", true, false}})
    EXPECT_EQ(dss::is_unrepresentable(u.text, u.bus), u.bad) << u.text;
  // Every byte between two letters and at the end: only blanks, line
  // breaks, comment marks, quotes, brackets, ',' and '=' (and '.' in a bus
  // id) make a text unrepresentable; '/' only when doubled.
  const std::string_view never = "\t\n\r !\"'(),=[]{}";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // The view is built from a literal and stops before its terminating zero, so the zero byte
    // isn't found in it and is expected to be accepted, as are the bytes from 128 up.
    const bool bad = never.find(ch) != std::string_view::npos;
    for (const bool bus : {false, true}) {
      const bool want = bad || (bus && ch == '.');
      EXPECT_EQ(dss::is_unrepresentable(std::string("a") + ch + "a", bus), want) << c;
      EXPECT_EQ(dss::is_unrepresentable(std::string("a") + ch, bus), want) << c;
      // Doubling the byte changes the answer for '/' and for no other: "a//" holds a comment mark,
      // while "a/" checked just above doesn't.
      EXPECT_EQ(dss::is_unrepresentable(std::string("a") + ch + ch, bus), want || ch == '/') << c;
      // Texts are read a word at a time: the byte at every place of texts
      // either side of four, eight and sixteen bytes.
      for (const std::size_t n : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17})
        for (std::size_t at = 0; at < n; ++at) {
          std::string text(n, '_');
          text[at] = ch;
          EXPECT_EQ(dss::is_unrepresentable(text, bus), want) << c << " at " << at << " of " << n;
        }
    }
  }
  EXPECT_EQ(dss::read_float_text("4.16"), 4.16);
  EXPECT_EQ(dss::read_float_text("-1e3"), -1000);
  EXPECT_TRUE(std::isinf(*dss::read_float_text("-Infinity")));
  // The whole text must be a decimal number: leading blanks, hexadecimal, a lone dot, a missing
  // mantissa and a missing exponent are all refused rather than read up to the first bad
  // character.
  for (std::string_view bad : {"", " 1", "1.2.3", "e5", "1e", "0x10", "abc", "."})
    EXPECT_FALSE(dss::read_float_text(bad)) << bad;
  // A text must hold a whole number as digits, with a leading '+' allowed, so "+3" is 3 but "3.0"
  // is refused; a JSON number is accepted when its value is whole, so 3.0 is 3. Negative,
  // fractional and absent entries give no value.
  Extras e;
  e.insert_or_assign("a", core::json::Value("+3"));
  e.insert_or_assign("b", core::json::Value(3.0));
  e.insert_or_assign("c", core::json::Value("3.0"));
  e.insert_or_assign("d", core::json::Value(-1));
  e.insert_or_assign("f", core::json::Value(2.5));
  EXPECT_EQ(de::extra_unsigned(e, "a"), 3u);
  EXPECT_EQ(de::extra_unsigned(e, "b"), 3u);
  for (std::string_view k : {"c", "d", "f", "zz"}) EXPECT_FALSE(de::extra_unsigned(e, k)) << k;
  // The conductor at index 1 goes to the end and the others keep their order: 0, 2, then 1.
  EXPECT_EQ(dss::return_last_permutation(1, 3), (std::vector<std::size_t>{0, 2, 1}));
  // The input holds the lower triangle alone. With order {1, 0}, entry [0][0] is the old [1][1] =
  // 3, and [0][1] is the old [1][0] = 2. Entry [1][0] would be the old [0][1], which the short
  // first row lacks, so it is read from its mirror, also 2.
  EXPECT_EQ(dss::permute_matrix({{1}, {2, 3}}, {1, 0}), (Matrix{{3, 2}, {2, 1}}));
  // With 3 and 3 the ring closes, so the last pair leads from the third conductor back to the
  // first. With 3 and 2 it stays open, as in an open delta, and a single conductor has no pair at
  // all.
  EXPECT_EQ(dss::winding_pairs(3, 3),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {2, 0}}));
  EXPECT_EQ(dss::winding_pairs(3, 2),
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
  EXPECT_TRUE(dss::winding_pairs(1, 3).empty());
  const double y = 1e-4;
  // Three equal branches of y: each diagonal entry is the sum of the two branches that meet there,
  // 2y, and each off-diagonal entry is -y. The last diagonal is off by one part in 10^10, which
  // the comparison must tolerate.
  Matrix ring{{2 * y, -y, -y}, {-y, 2 * y, -y}, {-y, -y, 2 * y * (1 + 1e-10)}};
  EXPECT_TRUE(dss::is_delta_branch_form(ring, dss::winding_pairs(3, 3), 3));
  EXPECT_FALSE(dss::is_delta_branch_form(square(3, 0), dss::winding_pairs(3, 3), 3));
  // Clears one of two mirrored entries, so the matrix is no longer symmetric and no set of
  // branches between pairs can give it.
  ring[0][2] = 0;
  EXPECT_FALSE(dss::is_delta_branch_form(ring, dss::winding_pairs(3, 3), 3));

  std::string main = "T";
  std::vector<std::string> w(2);
  // One missing value rules out the array form: the statement stays "T", the known 12.47 goes to
  // the text of its own winding, and the winding without a value gets nothing.
  dss::write_winding_values(main, w, "kvs", "kv", {12.47, std::nullopt});
  EXPECT_EQ(main, "T");
  EXPECT_EQ(w, (std::vector<std::string>{" kv=12.47", ""}));
  dss::write_winding_values(main, w, "kvs", "kv", {12.47, 4.16});
  // With no value missing the array goes on the main statement. An empty list counts as complete
  // and is written as "()".
  dss::write_winding_values(main, w, "kvas", "kva", {});
  EXPECT_EQ(main, "T kvs=(12.47, 4.16) kvas=()");
}

// A valid network of one bus and one source, which most tests extend: three phases of 7200 V to
// neutral, 120 degrees apart in radians, with conductor 4 grounded at 0 V. The writer turns the
// magnitude into basekv = 7200 * 1.7320508 / 1000 = 12.4707658.
MulticonductorNetworkTables one_source(std::string bus = "src") {
  MulticonductorNetworkTables t;
  // The namespace is needed here because the parameter named bus hides the fixture function of the
  // same name.
  t.buses = {dist_fixtures::bus(bus, {"1", "2", "3", "4"}, {"4"})};
  VoltageSource s;
  s.name = "vs";
  s.bus = bus;
  s.terminal_map = {"1", "2", "3", "4"};
  s.v_magnitude = {7200, 7200, 7200, 0};
  s.v_angle = {0, -2.0943951023931953, 2.0943951023931953, 0};
  t.sources = {s};
  return t;
}

TEST(DssWriteDriver, BusNoElementNamesIsReported) {
  MulticonductorNetworkTables t = one_source();
  t.buses.push_back(dist_fixtures::bus("Island", {"1", "2"}, {}));
  t.buses.push_back(dist_fixtures::bus("SRC2", {"1"}, {}));
  // The source now spells its bus in another case than the table does. The table's src still has
  // to count as connected, and SRC2, which merely begins with the same letters, must not.
  t.sources.front().bus = "SRC";
  Out o = write(std::move(t));
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "bus Island: no element connects it"), 1u)
      << o.all();
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "bus SRC2"), 1u) << o.all();
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "bus src"), 0u) << o.all();
}

// Lines and loads mark their buses through the entries found while they
// are written, and a bus through the entry its own lists were entered
// with: the buses reported must be those no element names (ASCII case
// ignored), over ids repeated in other cases, longer than a word, named
// only by loads or lines, and maps whose keys were rewritten for line
// breaks.
TEST(DssWriteDriver, UnconnectedBusesMatchAPlainCheck) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    MulticonductorNetworkTables t = one_source();
    // Spells bus i anew at each call, so the table and the elements that name the bus often differ
    // in the case of the first letter. In trials divisible by five some spellings also end in a
    // line break, which makes them another bus: "b3\n" is written b3_ and doesn't connect b3.
    auto id = [&](int i) {
      std::string s = (trial % 3 == 0 ? "a_rather_long_bus_" : "b") + std::to_string(i);
      if (rng() % 3 == 0) s[0] = static_cast<char>(s[0] - 'a' + 'A');
      if (trial % 5 == 0 && rng() % 7 == 0) s += "\n";
      return s;
    };
    const int n = 3 + static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) t.buses.push_back(dist_fixtures::bus(id(i), {"1", "2"}, {}));
    // About half as many elements as buses, so that buses are likely to remain unnamed. Indices up
    // to n + 2 also name buses the table doesn't hold, which must neither connect a listed bus nor
    // be reported as one.
    for (int i = 0; i < n / 2; ++i) {
      if (rng() % 2)
        t.lines.push_back(dist_fixtures::line("l" + std::to_string(i), id(rng() % n),
                                              id(rng() % (n + 3)), {"1", "2"}, "lc"));
      else
        t.loads.push_back(dist_fixtures::load("d" + std::to_string(i), id(rng() % (n + 3)),
                                              {"1", "2"}, {1000}));
    }
    std::set<std::string> named;
    // The plain form of the writer's matching: a line break becomes '_' first, then ASCII letters
    // are lowered, so "B3\n" and "b3_" are the same bus.
    auto key = [](std::string s) {
      for (char& ch : s)
        if (ch == '\n') ch = '_';
      return core::text::ascii_lower(s);
    };
    for (const auto& l : t.lines) named.insert(key(l.bus_from)), named.insert(key(l.bus_to));
    for (const auto& d : t.loads) named.insert(key(d.bus));
    for (const auto& s : t.sources) named.insert(key(s.bus));
    std::vector<std::string> expected, reported;
    for (const auto& b : t.buses)
      if (!named.contains(key(b.id))) {
        // The finding shows the id in the letter case of the table; its line breaks are replaced
        // but it isn't lowered, unlike the key used for matching.
        std::string shown = b.id;
        for (char& ch : shown)
          if (ch == '\n') ch = '_';
        expected.push_back("bus " + shown);
      }
    // Expected names have to be collected before this call, which moves the tables away. Both
    // lists are in order, so the comparison below also checks that buses are reported in table
    // order and once each.
    Out o = write(std::move(t));
    for (const auto& d : o.findings)
      if (const auto at = d.message().find(": no element connects it"); at != std::string::npos)
        reported.push_back(d.message().substr(0, at));
    EXPECT_EQ(reported, expected) << trial << "\n" << o.all();
  }
}

// The buses', lines' and loads' texts are searched for line breaks while
// their rows are walked: a break found there must give what the rewritten
// texts give, with the rewrite reported first and nothing left of the
// first pass; with the three maps and with the dispatcher's bus index.
TEST(DssWriteDriver, LineBreaksInBusesLinesAndLoadsFoundWhileWriting) {
  // The same network sent through the dispatcher's own entry point, which prepares its bus index
  // itself, in place of the context that write() fills by hand.
  auto indexed = [](MulticonductorNetworkTables t) {
    auto r = de::lower_for_target(MulticonductorNetwork(std::move(t)),
                                  dist::model::DistSourceFormat::Dss, {});
    return Out{r->payload, r->diagnostics, r->extra_artifacts};
  };
  using Edit = std::function<void(MulticonductorNetworkTables&, char)>;
  // Each edit puts one given character into one text of a bus, line or load, so a failure names
  // the place whose line break was missed.
  const std::vector<std::pair<std::string, Edit>> cases = {
      {"bus id", [](auto& t, char c) { t.buses[1].id.insert(1, 1, c); }},
      {"bus terminal", [](auto& t, char c) { t.buses[1].terminals.set(2, t.buses[1].terminals[2] + c); }},
      {"bus grounded", [](auto& t, char c) { t.buses[0].grounded.set(0, t.buses[0].grounded[0] + c); }},
      {"line name", [](auto& t, char c) { t.lines[0].name += c; }},
      {"line bus", [](auto& t, char c) { t.lines[0].bus_to.insert(1, 1, c); }},
      {"line bus1", [](auto& t, char c) { t.lines[0].bus_from += c; }},
      {"line node", [](auto& t, char c) { t.lines[0].terminal_map_to.set(0, t.lines[0].terminal_map_to[0] + c); }},
      {"line code", [](auto& t, char c) { t.lines[0].linecode += c; }},
      {"load name", [](auto& t, char c) { t.loads[0].name.insert(0, 1, c); }},
      {"load bus", [](auto& t, char c) { t.loads[0].bus += c; }},
      {"load node", [](auto& t, char c) { t.loads[0].terminal_map.set(3, t.loads[0].terminal_map[3] + c); }},
      // The load is written one phase at a time: the first phase's node.
      {"load phase node", [](auto& t, char c) { t.loads[0].terminal_map.set(0, t.loads[0].terminal_map[0] + c); }},
  };
  for (const auto& [name, edit] : cases)
    for (const bool by_index : {false, true})
      for (char brk : {'\n', '\r'}) {
        const std::string what = name + (by_index ? " (bus index)" : "");
        MulticonductorNetworkTables dirty = dist_fixtures::four_wire_feeder().tables();
        MulticonductorNetworkTables clean = dirty;
        edit(dirty, brk);
        // The clean twin gets '_' at the very place where the dirty one gets the break, so its
        // script is what a correct rewrite has to produce.
        edit(clean, '_');
        const Out d = by_index ? indexed(std::move(dirty)) : write(std::move(dirty));
        const Out c = by_index ? indexed(std::move(clean)) : write(std::move(clean));
        EXPECT_EQ(d.script, c.script) << what;
        EXPECT_EQ(d.artifacts, c.artifacts) << what;
        // Exactly one finding more than the clean twin: a finding of the abandoned first pass that
        // was left in, or a rewrite reported twice, would break this count.
        ASSERT_EQ(d.findings.size(), c.findings.size() + 1) << what << "\n" << d.all();
        EXPECT_EQ(d.findings[0].code(), "EMIT.DSS.VALUE_SUBSTITUTED") << what;
        EXPECT_NE(d.findings[0].message().find("line breaks written as `_`"), std::string::npos)
            << what;
        // The rewrite holds place 0 of the dirty list, so finding i of the clean one is compared
        // with finding i + 1.
        for (std::size_t i = 0; i < c.findings.size(); ++i)
          EXPECT_EQ(d.findings[i + 1].message(), c.findings[i].message()) << what;
      }
}

TEST(DssWriteDriver, MinimalNetworkByteForByte) {
  // Terminal 4 is grounded and so appears as node 0 at the end of bus1. The run of line breaks in
  // the middle comes from the sections that have nothing to write; they keep their blank lines, so
  // a new section changes this text.
  Out o = write(one_source());
  EXPECT_EQ(o.script,
            "Clear\nSet DefaultBaseFrequency=60\n\n"
            "New Circuit.converted basekv=12.470765814495914 pu=1 angle=0 phases=3 "
            "bus1=src.1.2.3.0\n"
            "\n\n\n\n\n\n\n\n"
            "Set VoltageBases=[12.470765814495914]\nCalcvoltagebases\nSolve\n");
  EXPECT_TRUE(o.findings.empty()) << o.all();
  // Without any estimate the script leaves the voltage bases out altogether instead of writing an
  // empty list.
  EXPECT_EQ(write(one_source(), de::BusVoltages{}).script.find("VoltageBases"), std::string::npos);
}

TEST(DssWriteDriver, SourcesOptionsCommandsAndBases) {
  auto t = one_source();
  t.name = "feeder";
  VoltageSource a = t.sources[0], b = a, s = a;
  a.name = "a", b.name = "b", s.name = "SOURCE";
  s.v_magnitude = {7200, 7200, 0, 0};  // two positive entries for three phases
  // A basekv that isn't a number is reported and ignored: the expected 12.4707658 is still worked
  // out from the 7200 V magnitude.
  s.extras.insert_or_assign("basekv", core::json::Value("abc"));
  b.extras.insert_or_assign("pu", core::json::Value(1.05));
  b.extras.insert_or_assign("angle", core::json::Value("30"));
  // A self value and a mutual value give the sequence values: z1 takes self minus mutual, 0.1 -
  // 0.02 = 0.08, and z0 takes self plus twice the mutual, 0.1 + 0.04 = 0.14. The reactance row
  // below has no mutual value, so both of its sequence values are 0.3.
  b.extras.insert_or_assign(
      "rs", one_row_matrix({0.1, 0.02}));
  b.extras.insert_or_assign(
      "xs", one_row_matrix({0.3}));
  // Source a gets the resistance without the reactance. Half an impedance is not written; it is
  // reported as unusable.
  a.extras.insert_or_assign(
      "rs", one_row_matrix({0.1}));
  t.sources = {a, b, s};
  // Prefixes such as volt, v, DefaultBaseFreq and defaultb get no Set line of their own, as the
  // script writes the base frequency and the voltage bases itself. The entry default is also a
  // prefix of DefaultBaseFrequency, yet it is kept. A value with a blank is put in parentheses,
  // and an option without a name is reported.
  t.options = {
      {"VoltageBases", "[1]"}, {"volt", "x"},     {"v", "y"},     {"DefaultBaseFreq", "50"},
      {"default", "1"},        {"defaultb", "2"}, {"", "orphan"}, {"mode", "snap shot"}};
  // Solve and CalcVoltageBases are already written at the end of each script, so they are absorbed
  // without a finding; export monitors has no place there and is reported as dropped.
  t.commands = {{"Solve", ""}, {"CalcVoltageBases", ""}, {"export", "monitors"}};
  Out o = write(t, de::BusVoltages{{"a", 7200.0000000001}, {"b", 7200}, {"c", 277.13}});
  // The SOURCE trades places with the first source.
  EXPECT_LT(o.script.find("New Circuit.feeder"), o.script.find("New Vsource.b"));
  EXPECT_LT(o.script.find("New Vsource.b"), o.script.find("New Vsource.a"));
  EXPECT_EQ(o.line("New Circuit."),
            "New Circuit.feeder basekv=12.470765814495914 pu=1 angle=0 phases=3 bus1=src.1.2.3.0");
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED",
                    "vsource SOURCE: emitted phases=3 but 2 v_magnitude entries are positive; a "
                    "reparse energizes all 3"),
            1u)
      << o.all();
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "basekv extra `\"abc\"` does not parse"), 1u);
  EXPECT_EQ(o.line("New Vsource.b"),
            "New Vsource.b basekv=12.470765814495914 pu=1.05 angle=30 phases=3 bus1=src.1.2.3.0 "
            "z0=(0.14, 0.3) z1=(0.08, 0.3)");
  EXPECT_EQ(o.count("EMIT.DSS.EXTRAS_DROPPED",
                    "vsource a: series impedance extras unusable (`rs` is usable, `xs` is "
                    "missing); left in extras"),
            1u);
  EXPECT_EQ(o.line("Set default="), "Set default=1");
  EXPECT_EQ(o.line("Set mode="), "Set mode=(snap shot)");
  for (std::string_view gone : {"Set volt", "Set v=", "Set DefaultBaseFreq=", "Set defaultb"})
    EXPECT_EQ(o.line(gone), "") << gone;
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "option `orphan` has no name"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "command `export monitors`"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "command"), 1u);
  // The source's own bases are kept; without them the estimates give them.
  EXPECT_EQ(o.line("Set VoltageBases"), "Set VoltageBases=[1]");
  // Removes the full VoltageBases option, and the shorter volt and v that remain are not read as
  // bases. The estimates take over: 7200 and 7200.0000000001 differ by about 2e-13 kV once scaled
  // and give one base, and 277.13 gives 0.48.
  t.options.erase(t.options.begin());
  Out estimated = write(t, de::BusVoltages{{"a", 7200.0000000001}, {"b", 7200}, {"c", 277.13}});
  EXPECT_EQ(estimated.line("Set VoltageBases"),
            "Set VoltageBases=[0.48000324030156294, 12.470765814495914]");
}

// The voltage bases skip values equal to one already taken; they must be
// those of sorting every estimate and collapsing near-duplicates.
TEST(DssWriteDriver, VoltageBasesMatchThePlainCollapse) {
  // The slow but obvious form of the rule: scale each estimate to line-to-line kV, sort them all,
  // and keep a value unless it lies within 1e-9 of the last one kept.
  auto plain = [](const de::BusVoltages& est) {
    std::vector<double> v;
    for (const auto& [k, e] : est) v.push_back(e * 1.7320508075688772 / 1000);
    // Sorting with plain '<' would have undefined results once a NaN is present. The total order
    // puts negative NaNs first, positive NaNs last and -0.0 before 0.0, so the result doesn't
    // depend on the order of the map.
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    std::vector<double> kept;
    // The test below is a negated '<' rather than '>=' because a difference with NaN compares
    // false either way: negated, each NaN is kept, and so is each repeated infinity, as infinity
    // minus infinity is NaN.
    for (double x : v)
      if (kept.empty() || !(std::fabs(x - kept.back()) < 1e-9)) kept.push_back(x);
    std::string s = "Set VoltageBases=[";
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (i) s += ", ";
      s += dss::format_number(kept[i]);
    }
    return s + "]";
  };
  std::mt19937 rng(11);
  // Values chosen to collide or to compare oddly: near-duplicates, both zeros, differences far
  // below the tolerance, both signs of NaN, and infinity.
  const std::vector<double> levels = {7200, 7200.0000000001, 277.13, 0.0, -0.0, kNaN, -kNaN,
                                      120, 1e-12, 2e-12, kInf};
  for (int trial = 0; trial < 12; ++trial) {
    de::BusVoltages est;
    // Past 256 distinct values the table of values taken overwrites itself.
    const int n = trial < 6 ? 40 : 2000;
    for (int i = 0; i < n; ++i) {
      // Two draws in three take a special level and the rest a whole number below n / 4. With n =
      // 2000 that allows 500 different whole numbers, enough to go past the 256 entries.
      const double x = rng() % 3 ? levels[rng() % levels.size()] : double(rng() % (n / 4));
      est["b" + std::to_string(i)] = x;
    }
    Out o = write(one_source(), est);
    EXPECT_EQ(o.line("Set VoltageBases="), plain(est)) << trial;
  }
}

TEST(DssWriteDriver, CoordinatesAndBusChecks) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("far", {"1"}));
  // One bad coordinate spoils the pair: x is finite, however large, but y is NaN, so the bus gets
  // no row and one finding.
  t.buses[0].location = DistLocation{1e300, kNaN, std::nullopt};
  // The lower-case extras x and y supply the coordinates of a bus without a location and count as
  // used. The capital X is another key, so it is reported as dropped.
  t.buses[1].extras.insert_or_assign("x", core::json::Value(3));
  t.buses[1].extras.insert_or_assign("y", core::json::Value(4.5));
  t.buses[1].extras.insert_or_assign("X", core::json::Value(1));
  t.buses[1].bounds.mut().vpn_max = Floats{1};
  // A per-phase bound is reported under the name of the plain one, `v_min`, so the finding below
  // looks for that name.
  t.buses[1].bounds.mut().v_min_phase = Floats{1};
  Out o = write(t);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "bus src: nonfinite location"), 1u);
  ASSERT_EQ(o.artifacts.size(), 1u);
  EXPECT_EQ(o.artifacts[0].second, "far,3,4.5\n");
  // Coordinates follow the elements that make the buses they name.
  EXPECT_GT(o.script.find("Buscoords buscoords.csv\n"), o.script.find("New Circuit"));
  // This check also proves that the command is there at all: a missing one gives npos, which would
  // pass the check above but not this one.
  EXPECT_LT(o.script.find("Buscoords buscoords.csv\n"), o.script.find("Solve\n"));
  EXPECT_EQ(o.count("EMIT.DSS.EXTRAS_DROPPED", "extra `X`"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.EXTRAS_DROPPED", "extra `x`"), 0u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "bus far: `v_min` voltage bounds"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "bus far: `vpn_max` voltage bounds"), 1u);

  // Without a file name the coordinates have nowhere to go, which is reported once, and no
  // artifact is made.
  Out none = write(t, std::nullopt, std::nullopt);
  EXPECT_EQ(none.count("EMIT.DSS.FIELD_DROPPED", "no OpenDSS buscoords filename"), 1u);
  EXPECT_TRUE(none.artifacts.empty());
  // What remains is the bus with the NaN coordinate. With no row to write, neither the file nor
  // the Buscoords command may appear, even though a file name was given.
  t.buses.pop_back();
  Out only_nan = write(t);
  EXPECT_TRUE(only_nan.artifacts.empty());
  EXPECT_EQ(only_nan.script.find("Buscoords"), std::string::npos);
}

// Each bound alone on a bus of its own, with neither extras nor a location,
// among buses with nothing to report: every one is reported, in bus order.
TEST(DssWriteDriver, EachBoundAloneIsReportedInBusOrder) {
  using Set = void (*)(DistBus&);
  // The name the finding must show, with the edit that sets one bound. A plain bound and its
  // per-phase form share a name, so v_min and v_max stand here twice, each on a bus of its own.
  const std::vector<std::pair<std::string, Set>> bounds = {
      {"v_min", [](DistBus& b) { b.v_min = 0.9; }},
      {"v_min", [](DistBus& b) { b.bounds.mut().v_min_phase = Floats{0.9}; }},
      {"v_max", [](DistBus& b) { b.v_max = 1.1; }},
      {"v_max", [](DistBus& b) { b.bounds.mut().v_max_phase = Floats{1.1}; }},
      {"vpn_min", [](DistBus& b) { b.bounds.mut().vpn_min = Floats{1}; }},
      {"vpn_max", [](DistBus& b) { b.bounds.mut().vpn_max = Floats{1}; }},
      {"vpp_min", [](DistBus& b) { b.bounds.mut().vpp_min = Floats{1}; }},
      {"vpp_max", [](DistBus& b) { b.bounds.mut().vpp_max = Floats{1}; }},
      {"vpos_min", [](DistBus& b) { b.bounds.mut().vpos_min = 1; }},
      {"vpos_max", [](DistBus& b) { b.bounds.mut().vpos_max = 1; }},
      {"vneg_max", [](DistBus& b) { b.bounds.mut().vneg_max = 1; }},
      {"vzero_max", [](DistBus& b) { b.bounds.mut().vzero_max = 1; }},
      {"vn_max", [](DistBus& b) { b.bounds.mut().vn_max = 1; }},
  };
  auto t = one_source();
  std::string expected;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    // A bus with nothing to report goes before each bounded one, so a scan that stops at a quiet
    // bus or skips past one changes the order seen below.
    t.buses.push_back(dist_fixtures::bus("q" + std::to_string(i), {"1"}));
    t.buses.push_back(dist_fixtures::bus("b" + std::to_string(i), {"1"}));
    bounds[i].second(t.buses.back());
    expected += "bus b" + std::to_string(i) + ": `" + bounds[i].first + "` ";
  }
  Out o = write(t);
  std::string seen;
  // Cuts each message after its second backtick, which leaves "bus b0: `v_min`" and drops the
  // wording that follows. Joining the pieces makes one comparison cover order, count and names.
  for (const auto& d : o.findings)
    if (d.code() == "EMIT.DSS.FIELD_DROPPED" &&
        d.message().find("voltage bounds") != std::string::npos)
      seen += d.message().substr(0, d.message().find('`', d.message().find('`') + 1) + 1) + " ";
  EXPECT_EQ(seen, expected);
}

TEST(DssWriteNames, NodeListsAndChecks) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b1", {"a", "b", "c", "n"}));
  // Labels that aren't numbers are written by their place on the bus, so here a, b, c are nodes 2,
  // 3, 4, while on b1 above they are 1, 2, 3. The n of this bus is grounded and becomes 0 wherever
  // it stands in the list.
  t.buses.push_back(dist_fixtures::bus("b.2", {"n", "a", "b", "c"}, {"n"}));
  // "+3" and "007" already read as node numbers and are written as they stand. The first load's
  // name holds a blank: it is reported, but still written unchanged.
  t.loads = {load("my load", "b1", {"a", "n"}, {1000}), load("l2", "b.2", {"+3", "007"}, {1000})};
  t.capacitors.push_back({});
  auto& c = t.capacitors[0];
  c.name = "c1", c.bus = "b.2", c.terminal_map = {"n", "a", "b", "c"}, c.q_rated = 3e5;
  c.v_nom = 7200;
  Out o = write(t);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "load `my load`: name contains characters"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "bus `b.2`: id contains characters"), 2u)
      << o.all();
  EXPECT_NE(o.line("New Load.my load bus1=b1.1.4 "), "");
  // Five labels are replaced by numbers: a and n of the first load, and a, b, c of the capacitor.
  // The capacitor's n isn't among them because it is grounded and becomes 0.
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "is not a dss node number"), 5u);
  EXPECT_NE(o.line("New Load.l2 bus1=b.2.+3.007 "), "");
  // Labels spelled by their place on the bus; the stated voltage is the kv.
  EXPECT_NE(o.line("New Capacitor.c1 bus1=b.2.2.3.4.0 phases=3 conn=wye kv=7.2 kvar=300"), "")
      << o.script;
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED",
                    "capacitor c1 on bus b.2: grounded return `n` moved last"),
            1u);
}

TEST(DssWriteNames, GroundedLabelsPastTheSixtyFourth) {
  // Grounded labels are marked by position for the first 64 of a map and
  // found by name past them: both give the same node lists, single
  // grounded positions and reports.
  TerminalMap labels;
  for (int i = 1; i <= 66; ++i) labels.push_back(std::to_string(i));
  // The grounded positions count from 0, so 64 is the 65th label, the first one past the marked
  // range, and 65 is the last label of the map.
  struct Case {
    std::vector<std::size_t> grounded;
    std::size_t reports;   // line ends whose grounded terminal is not last
    std::size_t collapse;  // the load's misplaced neutral
  };
  // A grounded label in last place satisfies the order rule even when another is grounded earlier,
  // as in {3, 65}, so nothing is reported. With {64} or {2} the grounded return isn't last: both
  // ends of the line report it, and the load sees a misplaced neutral.
  const Case cases[] = {{{64}, 2, 1}, {{65}, 0, 0}, {{3, 65}, 0, 0}, {{64, 65}, 0, 0}, {{2}, 2, 1}};
  for (const Case& k : cases) {
    std::vector<std::string> grounded;
    for (std::size_t i : k.grounded) grounded.push_back(labels[i]);
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("a", labels, grounded));
    t.buses.push_back(dist_fixtures::bus("b", labels, grounded));
    // The tables hold no line code named none, so there is no matrix to re-order with the
    // conductors, and the node lists have to keep the order of the map.
    t.lines = {line("l1", "a", "b", labels, "none")};
    t.loads = {load("x", "b", labels, {1000})};
    Out o = write(t);
    std::string nodes;
    for (std::size_t i = 0; i < labels.size(); ++i)
      nodes += "." + (std::count(k.grounded.begin(), k.grounded.end(), i) ? "0" : labels[i]);
    EXPECT_NE(o.line("New Line.l1 bus1=a" + nodes + " bus2=b" + nodes + " "), "")
        << o.line("New Line.l1");
    EXPECT_NE(o.line("New Load.x bus1=b" + nodes + " "), "") << o.line("New Load.x");
    EXPECT_EQ(o.count("EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE"), k.reports) << o.all();
    if (k.reports) {
      // The message counts from 1: index 64 is terminal `65` at position 65 of 66. The two
      // findings belong to the two ends of the line.
      EXPECT_EQ(o.count("EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE",
                        "grounded terminal `" + labels[k.grounded[0]] + "` is at 1-based position " +
                            std::to_string(k.grounded[0] + 1) + " of 66"),
                2u); }
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "one power value over a terminal map with 65"),
              k.collapse)
        << o.all();
  }
}

TEST(DssWriteNames, EstimatesFoundByLowerCasedIds) {
  // Buses are found by their lower-cased ids: an estimate keyed otherwise
  // (as a caller may give one) is no bus's, however the ids are spelled,
  // even when it is looked up right after the last bus of the table.
  struct Case {
    const char* key;
    const char* kv;
  };
  // An entry keyed b1 serves the bus spelled B1 and gives kv = 7.2. An entry keyed B1 is found by
  // no bus, so both loads fall back to the default of 12.47.
  for (const Case& k : {Case{"b1", "kv=7.2 "}, Case{"B1", "kv=12.47 "}}) {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("B1", {"1", "4"}, {"4"}));
    t.buses.push_back(dist_fixtures::bus("z", {"1", "4"}, {"4"}));
    DistLoad l = load("x", "B1", {"1", "4"}, {1000});
    // An empty voltage list takes away the rating the fixture load carries, so kv has to come from
    // the estimate or from the default.
    l.voltage_model = ConstantPowerModel{Floats{}};
    DistLoad y = l, z = l;
    y.name = "y", z.name = "z", z.bus = "z";
    // The load on z comes first, so the last bus of the table has just been looked up when x is
    // written; y then asks for the same bus as x again.
    t.loads = {z, l, y};
    Out o = write(t, de::BusVoltages{{k.key, 7200}, {"z", 7200}});
    for (const char* name : {"New Load.x ", "New Load.y "})
      EXPECT_NE(o.line(name).find(k.kv), std::string::npos) << o.line(name);
  }
}

TEST(DssWriteNames, PhaseCountsAndConnections) {
  // A terminal map with optional overrides, and the phase count and connection expected from them.
  // A null extra is not set at all, which differs from an extra holding "0".
  struct Case {
    DistConfiguration conf;
    TerminalMap labels;
    std::vector<std::string> grounded;
    const char* phases_extra;  // text or null
    const char* conn_extra;
    std::string want;  // "phases=<p> conn=<c>"
    std::size_t defaulted;
  };
  using C = DistConfiguration;
  // A wye of several conductors counts all but one as phases, so four give 3, while a lone
  // conductor is one phase. A delta counts its conductors and reports that guess unless a phases
  // extra settles it; "2" makes an open delta and "0" is raised to 1. A single phase is wye when
  // it reaches a grounded terminal and delta otherwise, unless conn says LL.
  const Case cases[] = {
      {C::Wye, {"1", "2", "3", "4"}, {}, nullptr, nullptr, "phases=3 conn=wye", 0},
      {C::Wye, {"1"}, {}, nullptr, nullptr, "phases=1 conn=wye", 0},
      {C::Delta, {"1", "2", "3"}, {}, nullptr, nullptr, "phases=3 conn=delta", 1},
      {C::Delta, {"1", "2", "3", "4", "5", "6"}, {}, nullptr, nullptr, "phases=6 conn=delta", 1},
      {C::Delta, {"1", "2", "3"}, {}, "2", nullptr, "phases=2 conn=delta", 0},
      {C::Delta, {"1", "2", "3"}, {}, "0", nullptr, "phases=1 conn=delta", 0},
      {C::SinglePhase, {"1", "2"}, {}, nullptr, nullptr, "phases=1 conn=delta", 0},
      {C::SinglePhase, {"1", "n"}, {"n"}, nullptr, nullptr, "phases=1 conn=wye", 0},
      {C::SinglePhase, {"1", "n"}, {"n"}, nullptr, "LL", "phases=1 conn=delta", 0},
  };
  for (const Case& k : cases) {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4", "5", "6", "n"}, k.grounded));
    DistLoad l = load("x", "b", k.labels, {1000});
    l.configuration = k.conf;
    if (k.phases_extra) l.extras.insert_or_assign("phases", core::json::Value(k.phases_extra));
    if (k.conn_extra) l.extras.insert_or_assign("conn", core::json::Value(k.conn_extra));
    t.loads = {l};
    Out o = write(t);
    EXPECT_NE(o.line("New Load.x").find(k.want), std::string::npos) << k.want << "\n"
                                                                    << o.line("New Load.x");
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "delta terminal map"), k.defaulted) << k.want;
  }
}

TEST(DssWriteNames, ConductorCountMessages) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4", "5"}));
  DistGenerator g;
  // Three phases in wye address four conductors, three phases and the neutral. A map of three
  // falls one short and the engine adds the missing one; a map of five has one too many, which is
  // lost.
  g.name = "g3", g.bus = "b", g.terminal_map = {"1", "2", "3"}, g.p_nom = {1, 1, 1};
  g.q_nom = {0, 0, 0};
  DistGenerator h = g;
  h.name = "g5", h.terminal_map = {"1", "2", "3", "4", "5"};
  t.generators = {g, h};
  Out o = write(t);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED",
                    "generator g3: terminal map lists 3 of 4 conductors; dss materializes"),
            1u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED",
                    "generator g5: terminal map lists 5 conductors but the record addresses 4; "
                    "dss discards the last 1 and the model loses them"),
            1u);
}

// Two buses and three lines whose grounded terminal 4 isn't last: at index 1 in l1 and l2, at
// index 0 in l3. l1 spells the code in lower case, so names must match without regard to case.
// Another conductor count than 3 makes the code too wide for the lines.
MulticonductorNetworkTables lines_case(std::uint64_t code_conductors = 3) {
  auto t = one_source();
  t.buses = {dist_fixtures::bus("src", {"1", "2", "4"}, {"4"}),
             dist_fixtures::bus("b2", {"1", "2", "4"}, {"4"})};
  t.sources[0].terminal_map = {"1", "2", "4"};
  t.sources[0].v_magnitude = {7200, 7200, 0};
  DistLineCode lc = linecode("LC", code_conductors, 0.3, 0.6);
  // The off-diagonal values name their pair, 12 between conductors 1 and 2, 23 between 2 and 3, so
  // a wrong permutation shows up in the written matrix.
  lc.r_series = {{1, 12, 13}, {12, 2, 23}, {13, 23, 3}};
  lc.i_max = Floats{100, 200};
  t.linecodes = {lc};
  t.lines = {line("l1", "src", "b2", {"1", "4", "2"}, "lc"),
             line("l2", "src", "b2", {"1", "4", "2"}, "LC"),
             line("l3", "src", "b2", {"4", "1", "2"}, "LC")};
  return t;
}

TEST(DssWriteLines, GroundedReturnMovesWithItsLineCode) {
  // The conductors of l1 are 1, 4, 2, so index 1 moves to the end and the order is {0, 2, 1}. The
  // lower triangle then reads 1, then 13 3, then 12 23 2. Matrix and node lists have to move
  // together, or the impedances would belong to the wrong wires.
  Out o = write(lines_case());
  // One copy per (code, position), after the ordinary line codes.
  EXPECT_EQ(o.line("New Linecode.LC_ret1"),
            "New Linecode.LC_ret1 nphases=3 units=m rmatrix=(1 | 13 3 | 12 23 2) "
            "xmatrix=(0.6 | 0.12 0.6 | 0.12 0.12 0.6) cmatrix=(0 | 0 0 | 0 0 0) emergamps=100");
  EXPECT_NE(o.line("New Linecode.LC_ret0"), "");
  EXPECT_LT(o.script.find("New Linecode.LC "), o.script.find("New Linecode.LC_ret1"));
  // A second search from just past the first hit finds nothing: l1 and l2 share one copy although
  // they spell the code differently, and each keeps its own spelling in its linecode property.
  EXPECT_EQ(o.script.find("LC_ret1 nphases", o.script.find("LC_ret1 nphases") + 1),
            std::string::npos);
  EXPECT_EQ(
      o.line("New Line.l1"),
      "New Line.l1 bus1=src.1.2.0 bus2=b2.1.2.0 phases=3 linecode=lc_ret1 length=100 units=m");
  EXPECT_NE(o.line("New Line.l2").find("linecode=LC_ret1"), std::string::npos);
  EXPECT_NE(o.line("New Line.l3").find("linecode=LC_ret0"), std::string::npos);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED",
                    "line l1: grounded return moved last in both node lists; linecode `lc_ret1`"),
            1u);
  EXPECT_EQ(o.count("EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE"), 0u);

  // The re-ordered codes' findings come before the lines' too.
  auto rated = lines_case();
  // An empty rating makes the code and each of its copies report something, which makes the order
  // of their findings visible.
  rated.linecodes[0].i_max = Floats{};
  Out r = write(rated);
  auto first = [&](std::string_view part) {
    for (std::size_t i = 0; i < r.findings.size(); ++i)
      if (r.findings[i].message().starts_with(part)) return i;
    return r.findings.size();
  };
  EXPECT_LT(first("linecode LC: "), first("linecode LC_ret1: "));
  EXPECT_LT(first("linecode LC_ret1: "), first("linecode LC_ret0: "));
  EXPECT_LT(first("linecode LC_ret0: "), first("line l1: "));
  // The helper returns the size of the list when nothing matches, so this last check proves that
  // the line's finding exists; the chain of comparisons above then proves the others.
  EXPECT_LT(first("line l1: "), r.findings.size());
  EXPECT_LT(r.script.find("New Linecode.LC_ret0"), r.script.find("\n\nNew Line.l1 "));

  // A line code of another width: nothing moves, each end reports itself.
  Out w = write(lines_case(4));
  EXPECT_EQ(w.line("New Linecode.LC_ret"), "");
  EXPECT_NE(w.line("New Line.l1 bus1=src.1.0.2 bus2=b2.1.0.2 "), "");
  // Three lines with two ends each give six findings, since no end is repaired when the code can't
  // be re-ordered.
  EXPECT_EQ(w.count("EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE"), 6u);
  const core::diagnostic::Diagnostic* d = nullptr;
  for (const auto& f : w.findings)
    if (f.code() == "EMIT.DSS.TERMINAL_ORDER_UNREPRESENTABLE") {
      d = &f;
      break;
    }
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->message(),
            "line l1 bus1 on bus src: grounded terminal `4` is at 1-based position 2 of 3; dss "
            "requires the grounded return last");
  EXPECT_EQ(d->severity(), core::diagnostic::Severity::Error);
  EXPECT_EQ(d->target(), "line l1");
  EXPECT_EQ(d->details().at("endpoint").as_string(), "bus1");
  EXPECT_EQ(d->details().at("position").as_u64(), 2u);
  EXPECT_EQ(d->details().at("terminal_count").as_u64(), 3u);
  EXPECT_EQ(d->details().at("grounded_terminal").as_string(), "4");
}

TEST(DssWriteLines, RatingsLengthsAndSwitches) {
  struct Case {
    std::optional<Floats> i_max;
    std::string has;
    std::string finding;
  };
  // The first entry becomes emergamps and unequal ones are reported: 400, 400, 350 gives 400. A
  // first entry of zero is refused with the same message as an infinite one, even though later
  // entries are usable, and an empty list has a message of its own.
  const Case cases[] = {
      {Floats{400, 400, 350}, " emergamps=400", "i_max is not equal on all phases"},
      {Floats{0, 400, 400}, "", "first i_max entry is nonfinite"},
      {Floats{kInf, 400}, "", "first i_max entry is nonfinite"},
      {Floats{}, "", "i_max is empty"},
  };
  for (const Case& k : cases) {
    auto t = one_source();
    t.linecodes = {linecode("lc", 3)};
    t.lines = {line("l", "src", "b", {"1", "2", "3"}, "lc", kNaN)};
    t.lines[0].i_max = k.i_max;
    // The length is in metres, so a units extra must not reach the statement: 100 m read as 100 ft
    // would change the impedance. The normamps extra has no such conflict and is passed on.
    t.lines[0].extras.insert_or_assign("units", core::json::Value("ft"));
    t.lines[0].extras.insert_or_assign("normamps", core::json::Value(5));
    Out o = write(t);
    const std::string l = o.line("New Line.l ");
    EXPECT_NE(l.find("length=1 units=m"), std::string::npos) << l;
    EXPECT_EQ(l.find("units=ft"), std::string::npos) << l;
    EXPECT_NE(l.find(" normamps=5"), std::string::npos) << l;
    // Both sides are truth values: the property must be absent exactly when the case expects no
    // text for it.
    EXPECT_EQ(l.find(" emergamps") == std::string::npos, k.has.empty()) << l;
    if (!k.has.empty()) {
      EXPECT_NE(l.find(k.has), std::string::npos) << l;
    }
    EXPECT_EQ(o.count("", ""), o.findings.size());
    std::size_t hits = 0;
    for (const auto& f : o.findings) hits += f.message().find(k.finding) != std::string::npos;
    EXPECT_EQ(hits, 1u) << o.all();
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED",
                      "line l: length: NaN has no dss spelling; "
                      "emitted 1"),
              1u);
  }
  auto t = one_source();
  DistSwitch s;
  s.name = "sw", s.bus_from = "src", s.bus_to = "b", s.terminal_map_from = {"1"};
  // A zero rating on a switch is written as emergamps=0, whereas a line drops it.
  s.terminal_map_to = {"1"}, s.i_max = Floats{0};
  DistSwitch open = s;
  open.name = "op", open.open = true, open.i_max.reset();
  // Self and mutual values become sequence values scaled by 1000: r1 = (0.001 - 0.0002) * 1000 =
  // 0.8 and r0 = (0.001 + 2 * 0.0002) * 1000 = 1.4. The reactance has no mutual part, so x0 and x1
  // are both 2.
  open.extras.insert_or_assign(
      "pmd_rs",
      one_row_matrix({0.001, 0.0002}));
  open.extras.insert_or_assign(
      "pmd_xs", one_row_matrix({0.002}));
  t.switches = {s, open};
  Out o = write(t);
  EXPECT_NE(o.script.find("New Line.sw bus1=src.1 bus2=b.1 phases=1 switch=y emergamps=0\n"
                          "New SwtControl.sw_state SwitchedObj=Line.sw Action=close\n"),
            std::string::npos)
      << o.script;
  EXPECT_EQ(o.line("New Line.op"),
            "New Line.op bus1=src.1 bus2=b.1 phases=1 switch=y c0=0 c1=0 r0=1.4 r1=0.8 x0=2 x1=2");
  EXPECT_EQ(o.line("New SwtControl.op"), "New SwtControl.op_state SwitchedObj=Line.op Action=open");
}

TEST(DssWriteLineCodes, MatricesRatingsAndExtras) {
  auto t = one_source();
  DistLineCode lc;
  lc.name = "lc", lc.n_conductors = 2;
  lc.r_series = {{0.1, 0.01}, {0.01, 0.1}};
  lc.x_series = {{0.2, 0.02}, {0.02, 0.2}};
  lc.b_from = {{0, 0}, {0, 0}};
  lc.g_to = {{1}};
  DistLineCode short_rows = lc;
  // The second row lacks its diagonal entry, which is filled with 0 and reported. The reactance
  // has a single row, and its negative zero must be written without the sign.
  short_rows.name = "sr", short_rows.r_series = {{0.1}, {0.01}}, short_rows.x_series = {{-0.0}};
  short_rows.b_from = {{1e-6}};
  // The first entry decides: it is infinite, so no emergamps is written although 400 follows.
  short_rows.i_max = Floats{kInf, 400};
  short_rows.g_from = {{0, 1}};
  short_rows.source = "lib";
  short_rows.extras.insert_or_assign("units", core::json::Value("kft"));
  short_rows.extras.insert_or_assign("normamps", core::json::Value(7));
  short_rows.extras.insert_or_assign("foo", core::json::Value(1));
  // A code without conductors still gets a statement, with nphases=0 and empty matrices, and its
  // empty rating is reported.
  DistLineCode empty;
  empty.name = "e";
  empty.i_max = Floats{};
  t.linecodes = {lc, short_rows, empty};
  Out o = write(t);
  EXPECT_EQ(o.line("New Linecode.lc"),
            "New Linecode.lc nphases=2 units=m rmatrix=(0.1 | 0.01 0.1) xmatrix=(0.2 | 0.02 0.2) "
            "cmatrix=(0 | 0 0)");
  // Turns siemens into nanofarads at 60 Hz: w = 60 * 2 * pi * 1e-9, about 3.77e-7. The from-side
  // susceptance of 1e-6 is counted twice, so the capacitance comes to about 5.305.
  const double w = 60 * 6.283185307179586 * 1e-9;
  EXPECT_EQ(o.line("New Linecode.sr"),
            "New Linecode.sr nphases=2 units=m rmatrix=(0.1 | 0.01 0) "
            "xmatrix=(0) cmatrix=(" +
                dss::format_number(1e-6 * 2 / w) + ") normamps=7");
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "linecode sr: matrix rows are shorter"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "linecode sr: first i_max entry is nonfinite"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "linecode sr: shunt conductance"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.EXTRAS_DROPPED", "linecode sr: matrix provenance"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "linecode sr: extra `foo` is not a dss property"),
            1u);
  EXPECT_EQ(o.line("New Linecode.e"),
            "New Linecode.e nphases=0 units=m rmatrix=() xmatrix=() cmatrix=()");
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "linecode e: i_max is empty"), 1u);
  EXPECT_EQ(o.count("", "linecode lc"), 0u) << o.all();
}

// Winding 1 is on src and the others on lv, with 500 kVA and 0.5 % resistance each. A reference
// voltage of 0 stands for an unknown rating, which the writer then has to derive.
DistTransformer transformer(std::string name, std::vector<double> v_ref, Floats xsc) {
  DistTransformer x;
  x.name = std::move(name);
  x.phases = 3;
  for (std::size_t i = 0; i < v_ref.size(); ++i) {
    DistWinding w;
    w.bus = i == 0 ? "src" : "lv";
    w.terminal_map = {"1", "2", "3", "4"};
    w.v_ref = v_ref[i];
    w.s_rating = 500000;
    w.r_pct = 0.5;
    x.windings.push_back(w);
  }
  x.xsc_pct = std::move(xsc);
  return x;
}

TEST(DssWriteTransformers, BmopfUnitsAcrossTwoConductorsAreDelta) {
  // A one-phase unit of a BMOPF network across two conductors neither of
  // which is grounded is OpenDSS's delta; one reaching the grounded
  // terminal, and any unit of an OpenDSS network, keep their wye.
  for (const auto format : {DistSourceFormat::BmopfJson, DistSourceFormat::Dss}) {
    auto t = one_source();
    // The same tables are written under both source formats, so the format alone decides whether
    // an ungrounded pair becomes delta.
    t.source_format = format;
    t.buses.push_back(dist_fixtures::bus("lv", {"1", "2", "3", "4"}, {"4"}));
    auto unit = [](std::string name, TerminalMap from, TerminalMap to) {
      DistTransformer x = transformer(std::move(name), {12470, 4160}, {5});
      x.phases = 1;
      x.windings[0].terminal_map = std::move(from);
      x.windings[1].terminal_map = std::move(to);
      return x;
    };
    // On pair, both windings lie across ungrounded conductors. On half, the second winding ends on
    // the grounded terminal 4, so for a BMOPF network its windings must get different connections.
    t.transformers = {unit("pair", {"1", "2"}, {"1", "2"}), unit("half", {"2", "3"}, {"3", "4"})};
    const Out o = write(t);
    const bool bmopf = format == DistSourceFormat::BmopfJson;
    EXPECT_NE(o.line("New Transformer.pair").find(bmopf ? "conns=(delta, delta)" : "conns=(wye, wye)"),
              std::string::npos)
        << o.script;
    EXPECT_NE(o.line("New Transformer.half").find(bmopf ? "conns=(delta, wye)" : "conns=(wye, wye)"),
              std::string::npos)
        << o.script;
  }
}

TEST(DssWriteTransformers, ArraysContinuationsAndLeakage) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("lv", {"1", "2", "3", "4"}, {"4"}));
  auto a = transformer("a", {12470, 480}, {5});
  // A neutral resistance of exactly 0 is a stated value, not a missing one, and goes on a
  // continuation line of its winding.
  a.windings[1].r_neutral = 0;
  // Winding 2 has neither a rated voltage nor, below, a usable rating, so kvs and kvas can't be
  // written as arrays and the known values move to "~ wdg=" lines. Its kv comes from the bus:
  // 277.13 * 1.7320508 / 1000 = 0.480003. It gets no kva.
  auto b = transformer("b", {12470, 0}, {5, 4});
  b.windings[1].s_rating = kNaN;
  b.windings[0].r_pct = kInf;
  // Three windings have three leakage values, xhl, xht and xlt. With 5, 5, 0 the zero is replaced
  // by 3.33, two thirds of the 5, and reported as a collapse. With 5, 4, 0 that pattern is
  // missing, so the zero is written and reported as no reactance.
  auto c3 = transformer("c", {1, 2, 3}, {5, 5, 0});
  auto d3 = transformer("d", {1, 2, 3}, {5, 4, 0});
  auto e = transformer("e", {1, 2}, {});
  // Four windings form 4 * 3 / 2 = 6 pairs, so six values are complete. The xscarray extra must
  // not override them, and g, with five, is written as it is and reported.
  auto f = transformer("f", {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6});
  f.extras.insert_or_assign("xscarray", core::json::Value("(9)"));
  auto g = transformer("g", {1, 2, 3, 4}, {1, 2, 3, 4, 5});
  t.transformers = {a, b, c3, d3, e, f, g};
  Out o = write(t, de::BusVoltages{{"src", 7200}, {"lv", 277.13}});
  EXPECT_EQ(o.line("New Transformer.a"),
            "New Transformer.a phases=3 windings=2 buses=(src.1.2.3.0, lv.1.2.3.0) "
            "conns=(wye, wye) kvs=(12.47, 0.48) kvas=(500, 500) %Rs=(0.5, 0.5) taps=(1, 1) xhl=5");
  EXPECT_NE(o.script.find("xhl=5\n~ wdg=2 rneut=0\n"), std::string::npos);
  EXPECT_EQ(o.line("New Transformer.b"),
            "New Transformer.b phases=3 windings=2 buses=(src.1.2.3.0, lv.1.2.3.0) "
            "conns=(wye, wye) %Rs=(0, 0.5) taps=(1, 1) xhl=5");
  EXPECT_NE(o.script.find("~ wdg=1 kv=12.47 kva=500\n~ wdg=2 kv=0.48000324030156294\n"),
            std::string::npos)
      << o.script;
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED",
                    "transformer b: winding 2 has no rated voltage; kv=0.48000324030156294 "
                    "derived from the bus `lv` voltage estimate"),
            1u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "transformer b: winding 2 has no usable rating"),
            1u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "transformer b: winding 1 %r: inf has no dss"),
            1u);
  // A second entry below three values has no property: reported, not lost silently.
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "transformer b: xsc_pct has 2 values"), 1u);
  EXPECT_NE(o.line("New Transformer.c").find(" xhl=5 xht=5 xlt=3.333333333333333"),
            std::string::npos);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "transformer c: the source puts the whole leakage"),
            1u);
  EXPECT_NE(o.line("New Transformer.d").find(" xhl=5 xht=4 xlt=0"), std::string::npos);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "transformer d: xlt=0 is not a reactance"), 1u);
  EXPECT_NE(o.line("New Transformer.e").find(" xhl=0"), std::string::npos);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "transformer e: xsc_pct is empty"), 1u);
  EXPECT_NE(o.line("New Transformer.f").find(" xscarray=(1, 2, 3, 4, 5, 6)"), std::string::npos);
  EXPECT_EQ(o.line("New Transformer.f").find("(9)"), std::string::npos);
  EXPECT_NE(o.line("New Transformer.g").find(" xscarray=(1, 2, 3, 4, 5)"), std::string::npos);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "transformer g: xsc_pct has 5 values; expected 6"),
            1u);

  // Single phase: a grounded terminal keeps the phase-to-neutral estimate.
  auto s = one_source();
  s.buses.push_back(dist_fixtures::bus("lv", {"1", "2", "N"}, {"N"}));
  DistTransformer sp = transformer("sp", {7200, 0}, {2});
  sp.phases = 1;
  // Between conductor 1 and the grounded N the 120 V estimate is used as it is, 0.12 kV. Between 1
  // and 2, in pp below, the winding is rated 120 * 1.7320508 = 207.8 V.
  sp.windings[1].terminal_map = {"1", "N"};
  DistTransformer pp = sp;
  pp.name = "pp";
  pp.windings[1].terminal_map = {"1", "2"};
  DistTransformer none = sp;
  none.name = "none";
  // A bus that isn't in the tables has no estimate, so nothing can be derived, and the missing
  // voltage is reported instead.
  none.windings[1].bus = "nowhere";
  s.transformers = {sp, pp, none};
  Out q = write(s, de::BusVoltages{{"lv", 120}});
  EXPECT_NE(q.script.find("~ wdg=2 kv=0.12\n"), std::string::npos) << q.script;
  EXPECT_NE(q.script.find("~ wdg=2 kv=0.20784609690826525\n"), std::string::npos);
  EXPECT_EQ(q.count("EMIT.DSS.VALUE_DEFAULTED",
                    "transformer none: winding 2 has no rated voltage and bus `nowhere` has no "
                    "voltage estimate"),
            1u);
}

TEST(DssWriteTransformers, NoLoadBranchBecomesPercentages) {
  auto t = one_source();
  auto x = transformer("x", {12470, 480}, {5});
  // The shunt belongs to winding 2 and is given as conductance and susceptance. The test asks that
  // both percentages appear and that no finding mentions the extra; it doesn't pin their values.
  core::json::Value::Object nls;
  nls.insert_or_assign("winding", core::json::Value(2));
  nls.insert_or_assign("g", core::json::Value(1e-3));
  nls.insert_or_assign("b", core::json::Value(-2e-3));
  x.extras.insert_or_assign("no_load_shunt", core::json::Value(std::move(nls)));
  t.transformers = {x};
  Out o = write(t);
  const std::string l = o.line("New Transformer.x");
  EXPECT_NE(l.find(" %imag="), std::string::npos) << l;
  EXPECT_NE(l.find(" %noloadloss="), std::string::npos) << l;
  EXPECT_EQ(o.count("", "no_load_shunt"), 0u) << o.all();
}

TEST(DssWriteLoads, SplitsCollapsesAndModels) {
  struct Case {
    std::string name;
    TerminalMap labels;
    Floats p;
    DistConfiguration conf = DistConfiguration::Wye;
    std::vector<std::string> want;  // statement prefixes, in order
    std::string finding;            // one finding holding this text ("" none)
  };
  using C = DistConfiguration;
  // Equal powers with the neutral last stay one load with the sums, 3 kW and 0.9 kvar, rated 12.47
  // kV. Unequal powers, or a neutral that isn't last, are split into one load per phase at 7.2 kV.
  // A single total, more powers than phase conductors, or a delta can't be split, so the total is
  // written once and reported.
  const Case cases[] = {
      {"u",
       {"1", "2", "3", "4"},
       {1000, 1000, 1000},
       C::Wye,
       {"New Load.u bus1=b.1.2.3.0 phases=3 conn=wye kv=12.470765814495914 kw=3 kvar=0.9 "
        "vmaxpu=2 vminpu=0"},
       ""},
      {"s",
       {"1", "2", "3", "4"},
       {1000, 2000, 3000},
       C::Wye,
       {"New Load.s_1 bus1=b.1.0 phases=1 conn=wye kv=7.2 kw=1 kvar=0.3",
        "New Load.s_2 bus1=b.2.0 phases=1 conn=wye kv=7.2 kw=2",
        "New Load.s_3 bus1=b.3.0 phases=1 conn=wye kv=7.2 kw=3"},
       ""},
      {"f", {"4", "1", "2", "3"}, {1000, 1000, 1000}, C::Wye, {"New Load.f_1 bus1=b.1.0 "}, ""},
      {"one",
       {"4", "1", "2", "3"},
       {3000},
       C::Wye,
       {"New Load.one bus1=b.0.1.2.3 "},
       "load one: one power value over a terminal map with 3 phase conductors; emitted one Load "
       "carrying the total"},
      {"four",
       {"1", "2", "3"},
       {1, 2, 3, 4},
       C::Wye,
       {"New Load.four bus1=b.1.2.3 "},
       "per phase power over 4 phases over a terminal map with 3 phase conductors"},
      {"d",
       {"1", "2", "3"},
       {1000, 2000, 3000},
       C::Delta,
       {"New Load.d bus1=b.1.2.3 phases=3 conn=delta kv=7.2 kw=6"},
       "load d: per phase power on a delta load has no dss expression"},
  };
  for (const Case& k : cases) {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4"}, {"4"}));
    DistLoad l = load(k.name, "b", k.labels, k.p);
    l.configuration = k.conf;
    if (k.name == "s" || k.name == "u") l.q_nom = Floats(k.p.size(), 300);
    // A nominal voltage in the model takes the place of the bus estimate. The wye of three phases
    // writes it line to line, and the delta writes 7.2 as given.
    l.voltage_model = ConstantPowerModel{Floats(k.p.size(), 7200)};
    t.loads = {l};
    Out o = write(t);
    std::size_t at = 0;
    for (const std::string& w : k.want) {
      const std::size_t p = o.script.find(w, at);
      // Each search starts at the previous hit, so the statements have to appear in the order
      // listed; after a miss it stays where it was and the remaining ones are still checked.
      EXPECT_NE(p, std::string::npos) << k.name << ": " << w << "\n" << o.script;
      at = p == std::string::npos ? at : p;
    }
    if (!k.finding.empty())
      EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", k.finding), 1u) << k.name << "\n" << o.all();
    else
      EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED"), 0u) << k.name << "\n" << o.all();
  }
  // Per-phase split without a neutral: each part lists 1 of 2 conductors.
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3"}));
  // Unequal powers force a split although the bus has no neutral, so each of the three parts names
  // one conductor of the two that a one-phase wye load has.
  t.loads = {load("x", "b", {"1", "2", "3"}, {1, 2, 3})};
  Out o = write(t);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "terminal map lists 1 of 2 conductors"), 3u);
}

TEST(DssWriteLoads, PowerTermModelsVoltagesAndBand) {
  auto base = [] {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("b", {"1", "2"}, {"2"}));
    t.loads = {load("x", "b", {"1", "2"}, {1000})};
    return t;
  };
  using V = core::json::Value;
  {
    auto t = base();
    // A numeric pf takes the place of kvar. The vminpu extra below replaces the lower limit, while
    // the upper one keeps the default of 2.
    t.loads[0].extras.insert_or_assign("pf", V(0.95));
    t.loads[0].extras.insert_or_assign("vminpu", V(0.9));
    t.loads[0].extras.insert_or_assign("model", V(3));
    Out o = write(t);
    EXPECT_EQ(o.line("New Load.x"),
              "New Load.x bus1=b.1.0 phases=1 conn=wye kv=0.23 kw=1 pf=0.95 model=3 vmaxpu=2 "
              "vminpu=0.9");
  }
  {
    auto t = base();
    // The same power factor given as text isn't used, so kvar is written.
    t.loads[0].extras.insert_or_assign("pf", V("0.95"));
    ZipModel z;
    // The statement has room for one kv: the first value, 7.2, is written, and the differing
    // second one is reported.
    z.v_nom = {7200, 7210};
    ZipShares& s = z.shares.mut();
    s.alpha_z = s.alpha_i = s.alpha_p = s.beta_z = s.beta_i = s.beta_p = {0.2};
    t.loads[0].voltage_model = z;
    // The first six coefficients come from the model's shares, 0.2 each, not from this extra. The
    // seventh, 0.8, has no counterpart in the model and is taken from here.
    t.loads[0].extras.insert_or_assign("zipv", V("0.2 0.3 0.5 0.2 0.3 0.5 0.8"));
    Out o = write(t);
    EXPECT_NE(o.line("New Load.x")
                  .find("kv=7.2 kw=1 kvar=0 model=8 zipv=(0.2, 0.2, 0.2, 0.2, "
                        "0.2, 0.2, 0.8)"),
              std::string::npos)
        << o.line("New Load.x");
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "nonuniform nominal voltage array"), 1u);
  }
  // Constant current and constant impedance have a model number of their own; the exponential
  // model has none, so the number is left out and the change reported. With neither a rating nor
  // an estimate, kv falls back to 12.47 with a finding.
  for (auto [m, word] :
       {std::pair<DistLoadVoltageModel, std::string>{ConstantCurrentModel{}, " model=5"},
        {ConstantImpedanceModel{}, " model=2"},
        {ExponentialModel{}, ""}}) {
    auto t = base();
    t.loads[0].voltage_model = m;
    Out o = write(t, de::BusVoltages{});
    const std::string l = o.line("New Load.x");
    EXPECT_NE(l.find("kv=12.47 "), std::string::npos) << l;
    EXPECT_EQ(l.find(" model=") == std::string::npos, word.empty()) << l;
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED", "no kv in the source and no bus voltage"), 1u);
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "exponential voltage model"),
              word.empty() ? 1u : 0u);
  }
  // A kv extra that reads as a float but is no finite number is no rating.
  for (const char* word : {"nan", "-inf"}) {
    auto t = base();
    t.loads[0].extras.insert_or_assign("kv", V(word));
    Out o = write(t, de::BusVoltages{});
    const std::string l = o.line("New Load.x");
    EXPECT_NE(l.find(" kv=0.23 "), std::string::npos) << l;
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_DEFAULTED",
                      std::string("load x: kv extra `\"") + word + "\"` is not a finite number"),
              1u);
  }
  {
    auto t = base();
    t.loads[0].extras.insert_or_assign("kv", V(true));
    // The context is filled by hand because write() offers no way to change the settings. With the
    // band in force at 0 the statement must end after kvar, which the line break in the expected
    // text checks.
    dss::DssWriteContext c;
    c.settings.load_band_in_force = 0;
    auto maps = dss::dss_bus_maps(t);
    c.grounded_by_bus = maps.grounded;
    dss::write_script(c, MulticonductorNetwork(t));
    EXPECT_NE(c.script.find("New Load.x bus1=b.1.0 phases=1 conn=wye kv=0.23 kw=1 kvar=0\n"),
              std::string::npos)
        << c.script;
    bool found = false;
    for (auto& d : c.findings.findings)
      found = found || d.message() ==
                           "load x: kv extra `true` does not parse as a number; using "
                           "the bus voltage estimate";
    EXPECT_TRUE(found);
  }
  auto empty = one_source();
  EXPECT_NE(write(empty).script.find("\n\n\n\n\n\n\n\n"), std::string::npos);
}

TEST(DssWriteShunts, ClassFromTheMatrices) {
  struct Case {
    Matrix g, b;
    const char* kvar_extra;
    std::string want;
    std::string finding;
  };
  const double y = 1e-4;
  // In volts, as the division and the multiplication by 1000 cancel but for rounding: 7200 *
  // 1.7320508 is about 12470.77.
  const double kV = 7200 * 1.7320508075688772 / 1000 * 1000;  // the bus estimate, line to line
  // The sign of the diagonal picks the class: positive gives a Capacitor, negative a Reactor, and
  // mixed signs a Capacitor with a finding. In wye, kvar = 1e-4 * 12470.77^2 / 1000 = 15.552; the
  // ring matrix is a delta with three branches, three times that. A kvar extra overrides the
  // computed value, and a shunt without susceptance writes no statement.
  const Case cases[] = {
      {{},
       square(3, y),
       nullptr,
       "New Capacitor.s bus1=b.1.2.3 phases=3 conn=wye kv=12.470765814495914 "
       "kvar=15.552000000000001",
       ""},
      {{}, square(3, -y), nullptr, "New Reactor.s bus1=b.1.2.3 phases=3 conn=wye", ""},
      {{},
       {{y, 0, 0}, {0, -y, 0}, {0, 0, y}},
       nullptr,
       "New Capacitor.s ",
       "diagonal mixes capacitive and inductive phases"},
      {{}, square(3, y), "300", " kvar=300", ""},
      {{},
       {{2 * y, -y, -y}, {-y, 2 * y, -y}, {-y, -y, 2 * y}},
       nullptr,
       "New Capacitor.s bus1=b.1.2.3 phases=3 conn=delta kv=12.470765814495914 kvar=" +
           dss::format_number((y + y + y) / 3 * (kV * kV) * 3 / 1000),
       "a delta terminal map with 3 conductors"},
      {{}, square(3, 0), nullptr, "", "no nonzero susceptance"},
      {{}, {}, nullptr, "", "no nonzero susceptance"},
  };
  for (const Case& k : cases) {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3"}));
    DistShunt s;
    s.name = "s", s.bus = "b", s.terminal_map = {"1", "2", "3"}, s.g = k.g, s.b = k.b;
    if (k.kvar_extra) s.extras.insert_or_assign("kvar", core::json::Value(k.kvar_extra));
    t.shunts = {s};
    Out o = write(t, de::BusVoltages{{"b", 7200}});
    if (k.want.empty())
      EXPECT_EQ(o.line("New Capacitor") + o.line("New Reactor"), "");
    else
      EXPECT_NE(o.script.find(k.want), std::string::npos) << k.want << "\n" << o.script;
    if (!k.finding.empty()) {
      EXPECT_EQ(o.count("", k.finding), 1u) << k.want << o.all();
    }
  }
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1"}));
  DistShunt s;
  // A shunt with conductance is written as a series impedance to node 0: 1 / (0.01 - 0.02j) =
  // (0.01 + 0.02j) / 0.0005 = 20 + 40j, hence r = 20 and x = 40.
  s.name = "r", s.bus = "b", s.terminal_map = {"1"}, s.g = {{0.01}}, s.b = {{-0.02}};
  t.shunts = {s};
  EXPECT_EQ(write(t).line("New Reactor.r"), "New Reactor.r bus1=b.1 bus2=b.0 phases=1 r=20 x=40");
}

TEST(DssWriteShunts, CapacitorsAndGenerators) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4"}, {"4"}));
  DistCapacitor c0;
  c0.name = "zero", c0.bus = "b", c0.terminal_map = {"1", "2", "3", "4"};
  DistCapacitor c1 = c0;
  // A nominal voltage of 0 isn't usable, so it is reported and kv comes from the bus estimate. The
  // kvar extra of 1 loses to the rating, 600000 var = 600 kvar, while numsteps is passed on.
  c1.name = "c", c1.q_rated = 600000, c1.v_nom = 0;
  c1.extras.insert_or_assign("kvar", core::json::Value(1));
  c1.extras.insert_or_assign("numsteps", core::json::Value(2));
  DistGenerator g;
  g.name = "g", g.bus = "b", g.terminal_map = {"1", "2", "3", "4"};
  g.p_nom = {100000, 100000, 100000}, g.q_nom = {0, 0, 0};
  // Limits are given per phase and written as one total for the machine: 3 * 1000 var gives
  // maxkvar = 3, as 3 * 100 kW gives kw = 300.
  g.q_max = Floats{1000, 1000, 1000};
  g.cost = Floats{1};
  g.s_max = Floats{1};
  t.capacitors = {c0, c1};
  t.generators = {g};
  Out o = write(t, de::BusVoltages{{"b", 7200}});
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED",
                    "capacitor zero: rating 0 is not a positive number; dropped from the output"),
            1u);
  EXPECT_EQ(o.line("New Capacitor.zero"), "");
  EXPECT_EQ(o.line("New Capacitor.c"),
            "New Capacitor.c bus1=b.1.2.3.0 phases=3 conn=wye kv=12.470765814495914 kvar=600 "
            "numsteps=2");
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "capacitor c: nominal voltage 0"), 1u);
  EXPECT_EQ(o.line("New Generator.g"),
            "New Generator.g bus1=b.1.2.3.0 phases=3 conn=wye kv=12.470765814495914 kw=300 kvar=0 "
            "maxkvar=3 vminpu=0 vmaxpu=2");
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "generator g: generation cost"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "generator g: `s_max` has no dss Generator"), 1u);
  // Shunts, a blank line, then capacitors and generators together.
  EXPECT_NE(o.script.find("kvar=600 numsteps=2\nNew Generator.g"), std::string::npos);
}

// Declared ahead because the next test builds an inverter before the helper's definition.
DistIbr ibr(std::string name, IbrTopology topo);

// One phase between two conductors neither of which is grounded is rated
// across them: two phases of a three-phase system, or the two halves of a
// centre-tapped winding (on its bus and the buses its lines reach).
TEST(DssWriteShunts, OnePhaseRatedAcrossTwoConductors) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("ct", {"1", "2", "4"}, {"4"}));
  t.buses.push_back(dist_fixtures::bus("m", {"1", "2"}));
  // The two 120 V halves meet at the grounded terminal 4: the first runs from 1 to 4 and the
  // second from 4 to 2. Their voltages add up, so conductors 1 and 2 are 240 V apart, not 120 *
  // 1.732 = 208 V.
  DistTransformer x = transformer("ct", {7200, 120, 120}, {2, 2, 1});
  x.phases = 1;
  x.windings[0].terminal_map = {"1", "4"};
  x.windings[1].bus = x.windings[2].bus = "ct";
  x.windings[1].terminal_map = {"1", "4"};
  x.windings[2].terminal_map = {"4", "2"};
  t.transformers = {x};
  t.linecodes = {dist_fixtures::linecode("lc", 2)};
  t.lines = {dist_fixtures::line("l", "ct", "m", {"1", "2"}, "lc")};
  auto gen = [](std::string name, std::string bus, TerminalMap map) {
    DistGenerator g;
    g.name = std::move(name), g.bus = std::move(bus), g.terminal_map = std::move(map);
    g.p_nom = {1000}, g.q_nom = {0};
    return g;
  };
  // Across two phases of the source the rating is 7200 * 1.732 V, and to the grounded terminal
  // 7200 V. Across the centre-tapped pair it is 0.24 kV, both on the winding's bus and on m, which
  // is known to be centre-tapped through its line alone. From one half to ground it is 0.12 kV.
  t.generators = {gen("ll", "src", {"1", "2"}), gen("ln", "src", {"1", "4"}),
                  gen("ct", "ct", {"1", "2"}), gen("far", "m", {"1", "2"}),
                  gen("half", "ct", {"2", "4"})};
  DistIbr pv = ibr("pv", IbrTopology::SinglePhase);
  pv.bus = "m", pv.terminal_map = {"1", "2"};
  t.ibrs = {pv};
  Out o = write(t, de::BusVoltages{{"src", 7200}, {"ct", 120}, {"m", 120}});
  for (auto [name, kv] : {std::pair{"ll", "kv=12.470765814495914 "}, {"ln", "kv=7.2 "},
                          {"ct", "kv=0.24 "}, {"far", "kv=0.24 "}, {"half", "kv=0.12 "}})
    EXPECT_NE(o.line("New Generator." + std::string(name)).find(kv), std::string::npos)
        << name << "\n" << o.script;
  EXPECT_NE(o.line("New Generator.pv").find(" kv=0.24 "), std::string::npos) << o.script;
}

DistIbr ibr(std::string name, IbrTopology topo) {
  DistIbr r;
  r.name = std::move(name);
  r.bus = "b";
  r.topology = topo;
  r.terminal_map =
      topo == IbrTopology::SinglePhase ? TerminalMap{"1", "4"} : TerminalMap{"1", "2", "3", "4"};
  r.s_max = Floats(topo == IbrTopology::SinglePhase ? 1 : 3, 5000);
  // Equal lower and upper powers describe a plain injection, which is written as a Generator. A
  // test that wants a PVSystem raises p_max above p_min or names a control profile.
  r.p_min = r.p_max = Floats(3, 1000);
  r.q_min = r.q_max = Floats(3, 0);
  return r;
}

TEST(DssWriteIbrs, GeneratorsPvSystemsAndControls) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4"}, {"4"}));
  DistIbr gen = ibr("gen", IbrTopology::FourLeg);
  DistIbr pv = ibr("pv", IbrTopology::FourLeg);
  // Three phases of 2000 W give Pmpp = 6, and three ratings of 5000 VA give kVA = 15. The uneven
  // q_min below adds up to -300 var and is written as the positive kvarMaxAbs = 0.3.
  pv.p_max = Floats(3, 2000);
  pv.q_min = Floats{-100, -200};
  pv.prime_mover = IbrPrimeMover::Battery;
  pv.extras.insert_or_assign("foo", core::json::Value(1));
  pv.extras.insert_or_assign("phases", core::json::Value(3));
  DistIbr vv = ibr("vv", IbrTopology::SinglePhase);
  // The profile is stored as VV1, so it must be found without regard to case.
  vv.control_profile = "vv1";
  vv.extras.insert_or_assign("kv", core::json::Value(0.24));
  DistIbr lost = ibr("lost", IbrTopology::ThreeLeg);
  lost.control_profile = "nothing";
  DistIbr two = ibr("two", IbrTopology::FourLeg);  // two phases and the neutral
  two.terminal_map = {"1", "2", "4"};
  t.ibrs = {gen, pv, vv, lost, two};
  DistControlProfile p;
  p.name = "VV1";
  VoltVarControl c;
  // The breakpoints are volts and the curve is per unit of the 0.24 kV rating: 228 / 240 = 0.95,
  // 235.6 / 240 = 0.98167, 252 / 240 = 1.05. Two limits for four breakpoints stand for the full
  // shape: the upper limit, zero at both inner points, then the lower limit.
  c.breakpoints = {228, 235.6, 244.4, 252};
  c.q_limits = {-0.44, 0.44};
  c.p_min_for_q = 5;
  p.volt_var = c;
  t.control_profiles = {p};
  Out o = write(t, de::BusVoltages{{"b", 7200}});
  EXPECT_EQ(o.line("New Generator.gen"),
            "New Generator.gen bus1=b.1.2.3.0 phases=3 conn=wye kv=12.470765814495914 kw=3 kvar=0 "
            "model=1 vminpu=0 vmaxpu=2 maxkvar=0 minkvar=0");
  EXPECT_EQ(o.line("New PVSystem.pv"),
            "New PVSystem.pv bus1=b.1.2.3.0 phases=3 conn=wye kv=12.470765814495914 kVA=15 Pmpp=6 "
            "irradiance=1 %Pmpp=100 WattPriority=No VarFollowInverter=Yes vminpu=0 vmaxpu=2 "
            "kvarMax=0 kvarMaxAbs=0.3");
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "ibr pv: `foo` has no OpenDSS export mapping"), 1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "`phases`"), 0u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "ibr pv: prime_mover Battery"), 1u);
  EXPECT_NE(o.line("New PVSystem.vv bus1=b.1.0 phases=1 conn=wye kv=0.24 ").find(" %PminNoVars=5"),
            std::string::npos);
  EXPECT_EQ(o.line("New XYcurve.vv_vv"),
            "New XYcurve.vv_vv npts=4 Xarray=[0.95 0.9816666666666667 1.0183333333333333 1.05] "
            "Yarray=[0.44 0 0 -0.44]");
  EXPECT_EQ(o.line("New InvControl.ivc_vv"),
            "New InvControl.ivc_vv DERList=[PVSystem.vv] voltage_curvex_ref=rated "
            "monVoltageCalc=AVG mode=VOLTVAR vvc_curve1=vv_vv RefReactivePower=VARMAX");
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED", "ibr vv: PN voltage control is approximated"),
            1u);
  EXPECT_NE(o.line("New PVSystem.lost bus1=b.1.2.3.0 phases=3 conn=delta "), "");
  EXPECT_EQ(o.count("EMIT.DSS.RECORD_DROPPED", "ibr lost: control_profile `nothing` not found"),
            1u);
  // A profile that isn't found leaves no control statement, as an InvControl would name a curve
  // that doesn't exist; the inverter itself is still written.
  EXPECT_EQ(o.line("New InvControl.ivc_lost"), "");
  // Two phases and the neutral, not three with a phase on the neutral.
  EXPECT_NE(o.line("New Generator.two bus1=b.1.2.0 phases=2 conn=wye "), "") << o.script;
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "ibr two:"), 0u);
  EXPECT_EQ(o.count("EMIT.DSS.VALUE_COLLAPSED", "ibr gen:"), 0u);
}

TEST(DssWriteIbrs, CurvesRefusedIncompleteAndPointByPoint) {
  struct Case {
    std::string what;
    std::function<void(DistControlProfile&, DistIbr&)> set;
    std::string curve;  // a line the script holds ("" when no InvControl)
    std::string finding;
  };
  // Each case changes the common volt-var setup in one respect. A reference or unit that OpenDSS
  // can't express is refused as a whole. As many limits as breakpoints are taken point by point.
  // With an unusable kv the curve is scaled by the default 12.47 kV: 228 / 12470 = 0.018284.
  const Case cases[] = {
      {"pp",
       [](DistControlProfile& p, DistIbr&) {
         p.volt_var->voltage_reference = VoltageReference::PpPerPhase;
       },
       "", "PP voltage control is not representable"},
      // A kv of "nan" is no rating: the writer's default kV is the base.
      {"nan kv",
       [](DistControlProfile&, DistIbr& r) {
         r.extras.insert_or_assign("kv", core::json::Value("nan"));
       },
       "New XYcurve.vv_r npts=4 Xarray=[0.018283881315156375 0.018893344025661587 "
       "0.019599037690457097 0.02020850040096231] Yarray=[0.44 0 0 -0.44]",
       ""},
      {"one limit per breakpoint",
       [](DistControlProfile& p, DistIbr&) { p.volt_var->q_limits = {0.44, 0, 0, -0.44}; },
       "New XYcurve.vv_r npts=4 Xarray=[0.95 0.9816666666666667 1.0183333333333333 1.05] "
       "Yarray=[0.44 0 0 -0.44]",
       ""},
      {"five points",
       [](DistControlProfile& p, DistIbr&) {
         p.volt_var->breakpoints = {228, 235.6, 240, 244.4, 252};
         p.volt_var->q_limits = {0.44, 0.2, 0, -0.2, -0.44};
       },
       "New XYcurve.vv_r npts=5 Xarray=[0.95 0.9816666666666667 1 1.0183333333333333 1.05] "
       "Yarray=[0.44 0.2 0 -0.2 -0.44]",
       ""},
      {"var unit",
       [](DistControlProfile& p, DistIbr&) { p.volt_var->q_unit = VoltVarReactiveUnit::Var; }, "",
       "volt_var q_unit is absolute VAR"},
      {"volt-watt too",
       [](DistControlProfile& p, DistIbr& r) {
         // A second control on the same inverter shares its InvControl: CombiMode takes the place
         // of mode, both curves are named, and the reference for each axis follows from q_ref and
         // p_ref.
         VoltWattControl w;
         w.voltage_reference = VoltageReference::PgAveraged;
         w.breakpoints = {252, 264};
         w.p_limits = {0, 1};
         w.p_ref = VoltWattPowerReference::PMax;
         p.volt_watt = w;
         p.volt_var->q_ref = VoltVarReactiveReference::VarAvailable;
         r.topology = IbrTopology::FourLeg;
         r.extras.insert_or_assign("kv", core::json::Value(0.24 * 1.7320508075688772));
       },
       "New InvControl.ivc_r DERList=[PVSystem.r] voltage_curvex_ref=rated monVoltageCalc=AVG "
       "CombiMode=VV_VW vvc_curve1=vv_r voltwatt_curve=vw_r RefReactivePower=VARAVAL_WATTS "
       "VoltwattYAxis=PMPPPU",
       "per phase InvControl needs split PVSystems"},
  };
  for (const Case& k : cases) {
    auto t = one_source();
    t.buses.push_back(dist_fixtures::bus("b", {"1", "2", "3", "4"}, {"4"}));
    DistIbr r = ibr("r", IbrTopology::SinglePhase);
    r.control_profile = "p";
    r.extras.insert_or_assign("kv", core::json::Value(0.24));
    DistControlProfile p;
    p.name = "p";
    VoltVarControl c;
    c.breakpoints = {228, 235.6, 244.4, 252};
    c.q_limits = {-0.44, 0.44};
    p.volt_var = c;
    // The edit has to run before the inverter and the profile are copied into the tables; later
    // changes wouldn't reach them.
    k.set(p, r);
    t.ibrs = {r};
    t.control_profiles = {p};
    Out o = write(t);
    // A refused control must leave neither the InvControl nor a curve that nothing uses.
    if (k.curve.empty())
      EXPECT_EQ(o.line("New InvControl") + o.line("New XYcurve"), "") << k.what;
    else
      EXPECT_NE(o.script.find(k.curve + "\n"), std::string::npos) << k.what << "\n" << o.script;
    if (!k.finding.empty()) {
      EXPECT_EQ(o.count("", k.finding), 1u) << k.what << "\n" << o.all();
    }
    EXPECT_EQ(o.line("New XYcurve").find("NaN"), std::string::npos) << k.what;
  }
}

TEST(DssWriteExtras, PropertiesQuotingAndPassthroughs) {
  auto t = one_source();
  t.buses.push_back(dist_fixtures::bus("b", {"1", "2"}, {"2"}));
  DistLoad l = load("x", "b", {"1", "2"}, {1000});
  using V = core::json::Value;
  // The shape is stored as shape1 in the untyped objects, so this reference matches without regard
  // to case and is kept.
  l.extras.insert_or_assign("daily", V("Shape1"));
  l.extras.insert_or_assign("status", V("a b"));
  // The quoting depends on the text: "a b" above is put in parentheses, but this one holds a ')'
  // that would end them early, so it gets brackets. "f(x)" has no blank and stays bare. The
  // numcust text holds each closing mark, so no pair can enclose it; it is written bare and
  // reported.
  l.extras.insert_or_assign("relweight", V("x y)"));
  l.extras.insert_or_assign("puxharm", V("f(x)"));
  l.extras.insert_or_assign("numcust", V("()]}\"'"));
  // References to objects the script does not write are left out.
  l.extras.insert_or_assign("yearly", V("missing"));
  l.extras.insert_or_assign("growth", V("g"));
  // The spectrum is kept although the tables define none by that name, unlike the yearly and
  // growth references above.
  l.extras.insert_or_assign("spectrum", V("defaultload"));
  l.extras.insert_or_assign("kw", V(3));
  l.extras.insert_or_assign("pmd_x", V(1));
  l.extras.insert_or_assign("bmopf_subtype", V("y"));
  l.extras.insert_or_assign("zz", V(2));
  // Property names are matched in lower case: kw is passed on, while KW is reported as no
  // property. The array given for cvrcurve can't be written as a value and is reported in the same
  // way.
  l.extras.insert_or_assign("KW", V(2));
  l.extras.insert_or_assign("cvrcurve", V(V::Array{V(1)}));
  t.loads = {l};
  t.untyped.push_back({"loadshape", "shape1", {{"npts", "1"}, {"mult", "1"}}});
  Out o = write(t);
  const std::string s = o.line("New Load.x");
  EXPECT_NE(s.find(" daily=Shape1 kw=3 numcust=()]}\"' puxharm=f(x) relweight=[x y)] "
                   "spectrum=defaultload status=(a b) vmaxpu=2 vminpu=0"),
            std::string::npos)
      << s;
  // An object must be defined before a load refers to it, so the passthrough statement has to come
  // first.
  EXPECT_LT(o.script.find("New loadshape.shape1 npts=1 mult=1\n"), o.script.find("New Load.x"));
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED",
                    "load `yearly`: 1 references to objects not written (x); dropped"),
            1u);
  EXPECT_EQ(o.count("EMIT.DSS.FIELD_DROPPED", "load `growth`: 1 references"), 1u);
  for (std::string_view key : {"zz", "KW", "cvrcurve"})
    EXPECT_EQ(o.count("EMIT.DSS.VALUE_SUBSTITUTED",
                      "load x: extra `" + std::string(key) + "` is not a dss property"),
              1u)
        << key;
  EXPECT_EQ(o.count("", "pmd_x") + o.count("", "bmopf_subtype"), 0u);
  EXPECT_EQ(o.count("EMIT.DSS.EXTRAS_DROPPED", "extra `numcust` value"), 1u);
}

}  // namespace
}  // namespace kelvane
