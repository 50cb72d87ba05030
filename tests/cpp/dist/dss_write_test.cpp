#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "../tx/matpower_testdata.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/write.hpp"
#include "dist/format/read.hpp"

namespace kelvane {
namespace {

namespace dss = dist::format::dss;
namespace de = dist::emit;
using core::source::Bytes;
using core::source::Source;
using dist::model::DistSourceFormat;
using dist::model::MulticonductorNetwork;

TEST(DssWrite, NumbersAndTokens) {
  EXPECT_EQ(dss::format_number(-0.0), "0");
  EXPECT_EQ(dss::format_number(1e21), "1000000000000000000000");
  EXPECT_EQ(dss::format_number(1.5e-7), "0.00000015");
  EXPECT_EQ(dss::format_number(0.1), "0.1");
  EXPECT_EQ(dss::quote_token("abc"), (std::pair<std::string, bool>{"abc", true}));
  EXPECT_EQ(dss::quote_token("a b"), (std::pair<std::string, bool>{"(a b)", true}));
  EXPECT_EQ(dss::quote_token("a=b"), (std::pair<std::string, bool>{"(a=b)", true}));
  EXPECT_EQ(dss::quote_token("f(x)"), (std::pair<std::string, bool>{"f(x)", true}));
  EXPECT_EQ(dss::quote_token("(x)"), (std::pair<std::string, bool>{"[(x)]", true}));
  EXPECT_EQ(dss::quote_token("a!b"), (std::pair<std::string, bool>{"(a!b)", true}));
  EXPECT_EQ(dss::quote_token(""), (std::pair<std::string, bool>{"()", true}));
  EXPECT_FALSE(dss::quote_token("(a)]}\"'").second);
}

MulticonductorNetwork read_text(std::string_view text, std::string name = "case.dss") {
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

// Tables compared after a write and a reread: what the script carries.
// Buses that only records the writer reported dropped stand on: they are
// lost with those records.
std::size_t buses_lost_with_dropped_records(const MulticonductorNetwork& n,
                                            const de::LoweredOutput& out) {
  std::set<std::string> dropped;  // "<kind> <name>"
  for (const auto& d : out.diagnostics)
    if (d.code() == "EMIT.DSS.RECORD_DROPPED") {
      const std::string& m = d.message();
      dropped.insert(m.substr(0, m.find(':')));
    }
  std::set<std::string> kept;
  auto keep = [&](std::string_view kind, const std::string& name,
                  std::initializer_list<const std::string*> buses) {
    if (dropped.count(std::string(kind) + " " + name)) return;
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
  for (auto& b : t.buses) lost += kept.count(dss::lower(b.id)) ? 0 : 1;
  return lost;
}

void expect_same_tables(const MulticonductorNetwork& a, const MulticonductorNetwork& b,
                        const std::string& what, std::size_t buses_lost = 0) {
  const auto &x = a.tables(), &y = b.tables();
  EXPECT_EQ(x.base_frequency, y.base_frequency) << what;
  ASSERT_EQ(x.lines.size(), y.lines.size()) << what;
  for (std::size_t i = 0; i < x.lines.size(); ++i) {
    EXPECT_EQ(x.lines[i].name, y.lines[i].name) << what;
    EXPECT_EQ(x.lines[i].terminal_map_from, y.lines[i].terminal_map_from) << what;
    EXPECT_NEAR(x.lines[i].length, y.lines[i].length, 1e-9 * std::fabs(x.lines[i].length)) << what;
  }
  ASSERT_EQ(x.linecodes.size(), y.linecodes.size()) << what;
  for (std::size_t i = 0; i < x.linecodes.size(); ++i) {
    EXPECT_EQ(x.linecodes[i].r_series, y.linecodes[i].r_series) << what;
    EXPECT_EQ(x.linecodes[i].x_series, y.linecodes[i].x_series) << what;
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
  for (std::size_t i = 0; i < x.transformers.size(); ++i) {
    EXPECT_EQ(x.transformers[i].windings, y.transformers[i].windings) << what;
    EXPECT_EQ(x.transformers[i].xsc_pct, y.transformers[i].xsc_pct) << what;
  }
  ASSERT_EQ(x.sources.size(), y.sources.size()) << what;
  for (std::size_t i = 0; i < x.sources.size(); ++i)
    for (std::size_t k = 0; k < x.sources[i].v_magnitude.size(); ++k)
      EXPECT_NEAR(x.sources[i].v_magnitude[k], y.sources[i].v_magnitude[k], 1e-6) << what;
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
    if (!first.ok()) continue;
    ++read;
    auto out = write(first->value);
    for (std::size_t p = 0; (p = out.payload.find('\r', p)) != std::string::npos; ++p)
      ADD_FAILURE() << "carriage return in " << e.path();
    auto again = reread(out);
    expect_same_tables(first->value, again, e.path().filename().string(),
                       buses_lost_with_dropped_records(first->value, out));
    // The canonical script is a fixed point.
    EXPECT_EQ(write(again).payload, out.payload) << e.path();
  }
  EXPECT_GT(read, 20);
}

TEST(DssWrite, LineBreaksNeverStartANewStatement) {
  auto net = read_text(
      "New Circuit.c bus1=s\nNew Load.a bus1=s.1 phases=1 kw=1\nNew Line.l bus1=s bus2=t\n");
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
  EXPECT_NE(out.payload.find("New Load.x_Doscmd evil"), std::string::npos) << out.payload;
  EXPECT_NE(out.payload.find("bus1=s__Clear.1"), std::string::npos) << out.payload;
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

TEST(DssWrite, CoordinatesGoToTheirOwnFile) {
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

}  // namespace
}  // namespace kelvane
