/*
 * Builds small networks in memory, writes them as PSLF .epc text and checks both the text and the
 * notes the writer left. pslf_written is the shared way into the writer; pslf_read_back turns text
 * into a network again, so a test can compare tables or write a second time and compare texts.
 * Expected records and notes are spelled out to the character, so a change of column order, number
 * format or wording in the writer shows here. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"
#include "written_notes.hpp"

namespace {

using namespace kelvane;
namespace pslf = tx::format::pslf;
namespace net = tx::network;

// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText pslf_written(const net::BalancedNetwork& n) {
  return kelvane::testing::written_text(core::diagnostic::codes::EMIT_PSLF_FAMILY,
                                        [&](auto& report) { return pslf::write_epc(n, report); });
}

std::vector<std::string> messages(const kelvane::testing::WrittenText& out) {
  std::vector<std::string> m;
  for (const auto& d : out.notes) m.emplace_back(d.message());
  return m;
}

bool has(const kelvane::testing::WrittenText& out, const std::string& message) {
  for (const auto& d : out.notes)
    if (d.message() == message) return true;
  return false;
}

net::BalancedNetwork pslf_read_back(const std::string& text) {
  tx::collect::FindingCollector c;
  auto r = pslf::read_epc(text, std::nullopt, c);
  // EXPECT is used because ASSERT expands to a bare return, which does not compile in a function
  // that returns a value. After a failed read the caller gets an empty network, so callers check
  // table sizes with ASSERT before they index.
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display()) << "\n" << text;
  return r.ok() ? std::move(r).value() : net::BalancedNetwork();
}

TEST(PslfWrite, EmptyNetworkAndSentinels) {
  auto net = net::BalancedNetwork::new_named("a\"b", 100.0);
  auto out = pslf_written(net);
  // The quote in the title turns into a blank and leaves no note, unlike quotes in record fields,
  // which pslf_sample's bus name shows are counted. An empty network still gets its bus table
  // header with a count of 0.
  EXPECT_EQ(out.text,
            "title\na b\n!\ncomments\nkelvane export\n!\nsolution parameters\nsbase 100\n!\n"
            "bus data [0] ty vsched volt angle ar zone vmax vmin\nend\n");
  EXPECT_TRUE(out.notes.empty());
  net.make_mut().base_mva = std::numeric_limits<double>::infinity();
  out = pslf_written(net);
  EXPECT_NE(out.text.find("sbase 10000000000\n"), std::string::npos);
  EXPECT_EQ(messages(out), std::vector<std::string>{
                               "non-finite values written as \u00b11e10 sentinels (PSLF has no "
                               "Inf/NaN)"});
}

TEST(PslfWrite, BusNameOrIdColonStaysAText) {
  // A record token that is exactly ":" splits the record, quoted or not.
  auto n = net::BalancedNetwork::new_named("c", 100.0);
  n.make_mut().buses.mut().push_back({.id = 4, .base_kv = 10, .name = std::string(":")});
  net::Load load{.bus = 4, .p = 1.0};
  load.extras.insert_or_assign("id", core::json::Value(std::string(":")));
  n.make_mut().loads.mut().push_back(load);
  const auto out = pslf_written(n);
  // Both the bus name and the load id ":" are written as " :" with a leading blank, so neither
  // token equals ":" and the lone colon stays the record's separator. The reader drops the blank,
  // so the original texts come back.
  EXPECT_NE(out.text.find("4 \" :\" 10 :"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("4 \" :\" 10 \" :\" \"load\" :"), std::string::npos) << out.text;
  const auto back = pslf_read_back(out.text);
  ASSERT_EQ(back->buses->size(), 1u);
  EXPECT_EQ((*back->buses)[0].name, std::optional<std::string>(":"));
  ASSERT_EQ(back->loads->size(), 1u);
  EXPECT_EQ((*back->loads)[0].extras, load.extras);
  EXPECT_EQ(pslf_written(back).text, out.text);
}

// A network with one awkward case per table: bus 2 lacks a base kV and has a quote in its name,
// bus 3 is isolated and unnamed, and parallel equipment needs identifiers made up for it. Tests
// count on the order and number of the rows here, so an added row means new expected counts.
net::BalancedNetwork pslf_sample() {
  auto n = net::BalancedNetwork::new_named("sample", 100.0);
  auto& body = n.make_mut();
  auto& buses = body.buses.mut();
  buses.push_back({.id = 1,
                   .kind = net::BusType::ref,
                   .vm = 1.01,
                   .base_kv = 138,
                   .area = 2,
                   .zone = 3,
                   .name = std::string("One")});
  buses.push_back({.id = 2,
                   .kind = net::BusType::pv,
                   .vm = 1.0,
                   .base_kv = 0,
                   .area = 1,
                   .zone = 1,
                   .name = std::string("T\"wo")});
  buses.push_back({.id = 3, .kind = net::BusType::isolated, .base_kv = 13.8, .area = 1, .zone = 1});
  auto& branches = body.branches.mut();
  branches.push_back({.from = 1, .to = 2, .r = 0.01, .x = 0.1, .b = 0.02, .rate_a = 100});
  branches.push_back({.from = 1, .to = 2, .r = 0.01, .x = 0.1});
  // This line joins the same two buses as the two before it but runs from 2 to 1. Identifiers are
  // counted per direction, so it is written as "1" again, where the second 1 to 2 line gets "2".
  branches.push_back({.from = 2, .to = 1, .r = 0.01, .x = 0.1});
  branches.push_back({.from = 1, .to = 3, .x = 0.05, .tap = 1.05, .shift = 0});
  branches.push_back({.from = 1, .to = 3, .x = 0.06, .tap = 0, .shift = 5});
  net::Transformer3W t3;
  t3.windings[0].bus = 1;
  t3.windings[1].bus = 2;
  t3.windings[2].bus = 3;
  t3.z = {net::Impedance{0.001, 0.05, 100}, net::Impedance{0.002, 0.06, 100},
          net::Impedance{0.003, 0.07, 100}};
  t3.name = "Big one";
  body.transformers_3w.mut().push_back(t3);
  body.transformers_3w.mut().push_back(t3);
  net::Hvdc h;
  h.from = 1;
  h.to = 3;
  h.pf = 100;
  h.pt = -95;
  h.pmin = -100;
  h.pmax = 100;
  body.hvdc.mut().push_back(h);
  auto& loads = n.loads_mut();
  loads.push_back({.bus = 2, .p = 10, .q = 5});
  loads.push_back({.bus = 2, .p = 10, .q = 5});
  net::Load zip{.bus = 1, .p = 13, .q = 5};
  // The parts add up to the typed values, 10 + 1 + 2 = 13 for p and 5 + 0 + 0 = 5 for q, so the
  // writer keeps the model instead of writing constant power.
  zip.voltage_model = net::LoadZip{10, 5, 1, 0, 2, 0};
  loads.push_back(zip);
  auto& shunts = n.shunts_mut();
  shunts.push_back({.bus = 1, .g = 50, .b = -30});
  auto& gens = n.generators_mut();
  gens.push_back({.bus = 2, .pg = 50, .vg = 1.02, .mbase = 100});
  gens.push_back({.bus = 2, .pg = 60, .vg = 1.05, .mbase = 100});
  gens.push_back({.bus = 1, .pg = 70, .vg = 1.03, .mbase = 100});
  return n;
}

TEST(PslfWrite, RecordsAndIdentifiers) {
  auto out = pslf_written(pslf_sample());
  const std::string& t = out.text;
  // The scheduled voltage 1.02 comes from the first generator at the bus, while the volt column
  // keeps the bus's own 1.0. The second generator wants 1.05, which has no place left and ends in
  // the note checked below.
  EXPECT_NE(t.find("2 \"T wo\" 0 : 2 1.02 1 0 1 1 1.1 0.9\n"), std::string::npos) << t;
  EXPECT_NE(t.find("branch data [3] ck se"), std::string::npos);
  EXPECT_NE(t.find("\"T wo\" 0 \"1\" 1 \"line\""), std::string::npos);
  EXPECT_NE(t.find("\"T wo\" 0 \"2\" 1 \"line\""), std::string::npos);
  EXPECT_NE(t.find("2 \"T wo\" 0 1 \"One\" 138 \"1\" 1 \"line\""), std::string::npos);
  // Four records come from two sources: the branch with tap 1.05, the branch with tap 0 but a
  // shift of 5, and the two three-winding units. Either a tap or a shift takes a branch out of the
  // line table.
  EXPECT_NE(t.find("transformer data [4]\n"), std::string::npos);
  // Parallel transformers and generators at one bus get their own identifiers.
  EXPECT_NE(t.find("\"2\" 1 \"xfmr\""), std::string::npos);
  EXPECT_NE(t.find("2 \"T wo\" \"2\" \"gen\""), std::string::npos);
  EXPECT_NE(t.find("\"Big one\""), std::string::npos);
  EXPECT_NE(t.find("shunt data [1] id ck se long_id st ar zone pu_mw pu_mvar\n"
                   "1 \"One\" 138 \"1\" : 1 2 3 0.5 -0.3\n"),
            std::string::npos);
  EXPECT_NE(t.find("dc converter data [2] id name kv dc_bus\n1 \"One\" 138 1 : 1 /\n0 0 100 0\n"),
            std::string::npos);
  EXPECT_NE(t.find("dc line data [1] from name kv to st rate1\n1 \"dc\" 0 2 : 1 0 0 0 0 0 100\n"),
            std::string::npos);
  // Bus 2 has no base kV: its first setpoint is scheduled, the second is reported.
  EXPECT_TRUE(has(out,
                  "PSLF generator at bus 2: voltage setpoint 1.05 p.u. could not be written "
                  "because bus base kV is missing and the bus schedules a different "
                  "setpoint"));
  // Bus name "T\"wo": the bus, three branch records, two loads, two generators and the
  // three-winding records.
  bool quoted = false;
  for (const auto& m : messages(out))
    quoted = quoted || m.find("quoted field(s)") != std::string::npos;
  EXPECT_TRUE(quoted);
}

TEST(PslfWrite, ReadsBackTheSameTables) {
  const auto net = pslf_sample();
  auto out = pslf_written(net);
  auto back = pslf_read_back(out.text);
  ASSERT_EQ(back->buses->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*back->buses)[i].kind, (*net->buses)[i].kind);
    EXPECT_EQ((*back->buses)[i].area, (*net->buses)[i].area);
  }
  ASSERT_EQ(back->branches->size(), 5u);
  EXPECT_EQ((*back->branches)[0].b, 0.02);
  EXPECT_EQ((*back->branches)[3].tap, 1.05);
  EXPECT_EQ((*back->branches)[4].shift, 5.0);
  ASSERT_EQ(back->transformers_3w->size(), 2u);
  EXPECT_EQ(*(*back->transformers_3w)[0].name, "Big one");
  EXPECT_EQ((*back->transformers_3w)[0].z, (*net->transformers_3w)[0].z);
  ASSERT_EQ(back->loads->size(), 3u);
  EXPECT_EQ((*back->loads)[2].voltage_model, (*net->loads)[2].voltage_model);
  EXPECT_EQ((*back->shunts)[0].g, 50.0);
  ASSERT_EQ(back->generators->size(), 3u);
  EXPECT_EQ((*back->generators)[2].vg, 1.03);
  ASSERT_EQ(back->hvdc->size(), 1u);
  EXPECT_EQ((*back->hvdc)[0].pmax, 100.0);
  EXPECT_EQ((*back->hvdc)[0].pt, -95.0);
  // A second write of the read-back network gives the same text.
  auto again = pslf_written(back);
  // The comparison starts at the bus table and leaves the title and parameter blocks out, so it is
  // the tables that must repeat themselves.
  EXPECT_EQ(again.text.substr(again.text.find("bus data")),
            out.text.substr(out.text.find("bus data")));
}

TEST(PslfWrite, LoadAgreementAndNotes) {
  auto n = net::BalancedNetwork::new_named("n", 100.0);
  n.make_mut().buses.mut().push_back({.id = 5});
  auto& loads = n.loads_mut();
  net::Load near{.bus = 5, .p = 100, .q = 0};
  // The model misses the typed p of 100 by 5e-8 and is accepted; the next one misses by 2e-7 and
  // is refused. The two values fence in the writer's tolerance from both sides, so widening or
  // narrowing it past them fails the test.
  near.voltage_model = net::LoadZip{100 - 5e-8, 0, 0, 0, 0, 0};
  net::Load far{.bus = 5, .p = 100, .q = 0};
  far.voltage_model = net::LoadZip{100 - 2e-7, 0, 0, 0, 0, 0};
  net::Load stale{.bus = 5, .p = 10, .q = 0};
  stale.extras.insert_or_assign("pslf_mw_i", core::json::Value(3.0));
  stale.extras.insert_or_assign("uid", core::json::Value("x"));
  stale.extras.insert_or_assign("id", core::json::Value("1"));
  loads.push_back(near);
  loads.push_back(far);
  loads.push_back(stale);
  n.make_mut().storage.mut().resize(3);
  auto out = pslf_written(n);
  // The notes are compared as one list, so their order counts as well. The first load adds no
  // note, and the extras keys `pslf_mw_i` and `id` are missing from the dropped fields because the
  // writer knows them; `uid` is the one left.
  EXPECT_EQ(messages(out),
            (std::vector<std::string>{
                "PSLF load at bus 5: stale voltage model components did not match typed p/q; "
                "wrote typed p/q as constant power",
                "PSLF load at bus 5: stale PSLF load extras did not match typed p/q; wrote typed "
                "p/q as constant power",
                "3 storage unit(s) dropped: PSLF .epc has no storage record",
                "1 element(s) state field(s) `uid` that no PSLF .epc record holds; dropped",
            }));
  // The third load asks for "1", which the first load took.
  EXPECT_NE(out.text.find("5 \"\" 0 \"3\" \"load\" : 1 10 0 0 0 0 0 0 0\n"), std::string::npos)
      << out.text;
}

// Transformer charging is named once, by the writer, a NaN included; a
// line's charging and a transformer's that sums to 0 are not counted.
TEST(PslfWrite, TransformerChargingNamedOnce) {
  auto n = net::BalancedNetwork::new_named("n", 100.0);
  auto& body = n.make_mut();
  body.buses.mut().push_back({.id = 1, .kind = net::BusType::ref});
  body.buses.mut().push_back({.id = 2});
  net::Branch line{.from = 1, .to = 2, .x = 0.1, .b = 0.2};
  net::Branch nan_xf{.from = 1, .to = 2, .x = 0.1, .b = std::nan(""), .tap = 0.95};
  net::Branch zero_xf{.from = 1, .to = 2, .x = 0.1, .tap = 1.05};
  zero_xf.charging = net::BranchCharging{0, 0.1, 0, -0.1};
  net::Branch xf{.from = 1, .to = 2, .x = 0.1, .b = 0.3, .tap = 1.0};
  // Of the four branches two are counted: the NaN one, and the last, whose tap of 1.0 still makes
  // it a transformer with b of 0.3. The third has end values 0.1 and -0.1 that cancel, and the
  // first has no tap.
  body.branches.mut() = {line, nan_xf, zero_xf, xf};
  std::size_t named = 0;
  for (const std::string& m : messages(pslf_written(n))) {
    if (m.find("charging") == std::string::npos) continue;
    ++named;
    EXPECT_EQ(m, "2 transformer charging admittance record(s) dropped: PSLF transformer records "
                 "written here carry series impedance, tap, shift, and ratings only");
  }
  EXPECT_EQ(named, 1u);
}

TEST(PslfWrite, ExtrasSampleNamesSixKeys) {
  auto n = net::BalancedNetwork::new_named("n", 100.0);
  auto& buses = n.make_mut().buses.mut();
  for (int i = 0; i < 3; ++i) buses.push_back({.id = static_cast<net::BusNumber>(i + 1)});
  const char* keys[] = {"g", "f", "e", "d", "c", "b", "a"};
  // Seven keys are dealt over three buses in reverse letter order: g, d, a to the first, f, c to
  // the second, e, b to the third. The note must therefore gather, sort and cut them: six names
  // and "1 more". The key `pslf_mw` added next is not counted.
  for (int k = 0; k < 7; ++k) buses[k % 3].extras.insert_or_assign(keys[k], core::json::Value(1));
  buses[0].extras.insert_or_assign("pslf_mw", core::json::Value(1));
  auto out = pslf_written(n);
  EXPECT_EQ(messages(out), std::vector<std::string>{
                               "3 element(s) state field(s) `a`, `b`, `c`, `d`, `e`, `f` and 1 "
                               "more that no PSLF .epc record holds; dropped"});
}

TEST(PslfWrite, TitleThatWouldEndItsBlock) {
  auto net = net::BalancedNetwork::new_named(" ! ", 100.0);
  net.make_mut().buses.mut().push_back({.id = 1});
  auto out = pslf_written(net);
  // The name is trimmed to "!" before it is judged, since a line holding just that sign closes the
  // block. The nine characters compared are "title", an empty line and the closing sign with their
  // line ends.
  EXPECT_EQ(out.text.substr(0, 9), "title\n\n!\n");
  EXPECT_EQ(messages(out), std::vector<std::string>{
                               "network name \"!\" would end the PSLF .epc title block; the "
                               "title line was left empty, so the name reads back as the source "
                               "name"});
  tx::collect::FindingCollector c;
  auto back = pslf::read_epc(out.text, "src", c);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value()->name, "src");
  EXPECT_EQ(back.value()->buses->size(), 1u);
  EXPECT_EQ(c.findings.size(), 0u);
}

// Past the first 64 ordinals at one key, identifiers stay unique and a
// preferred text is honoured when free.
TEST(PslfWrite, ManyIdentifiersAtOneBus) {
  auto n = net::BalancedNetwork::new_named("n", 100.0);
  n.make_mut().buses.mut().push_back({.id = 1});
  n.make_mut().buses.mut().push_back({.id = 2});
  auto& loads = n.loads_mut();
  for (int i = 0; i < 130; ++i) {
    net::Load l{.bus = 1, .p = 1};
    // Load 3 takes "66" and load 4 takes "7" ahead of the loads whose running numbers those are,
    // so loads 65 and 6 have to find something else. Load 100 asks for "66" too late and falls
    // back to its own number, 101.
    if (i == 3) l.extras.insert_or_assign("id", core::json::Value("66"));
    if (i == 4) l.extras.insert_or_assign("id", core::json::Value("7"));
    if (i == 100) l.extras.insert_or_assign("id", core::json::Value("66"));
    loads.push_back(l);
  }
  for (int i = 0; i < 70; ++i) n.make_mut().branches.mut().push_back({.from = 1, .to = 2, .x = 1});
  auto out = pslf_written(n);
  auto back = pslf_read_back(out.text);
  ASSERT_EQ(back->loads->size(), 130u);
  std::set<std::string> ids;
  for (const auto& l : *back->loads) {
    auto it = l.extras.find("id");
    // A load read back without an id counts as "1". Two such loads would fall together in the set
    // and make it smaller than 130.
    ids.insert(it == l.extras.end() ? "1" : it->second.as_string());
  }
  EXPECT_EQ(ids.size(), 130u);
  EXPECT_EQ((*back->loads)[3].extras.find("id")->second.as_string(), "66");
  EXPECT_EQ((*back->loads)[4].extras.find("id")->second.as_string(), "7");
  EXPECT_EQ((*back->loads)[66].extras.find("id")->second.as_string(), "67");
  EXPECT_EQ((*back->loads)[100].extras.find("id")->second.as_string(), "101");
  std::set<std::string> circuits;
  for (const auto& b : *back->branches) {
    auto it = b.extras.find("pslf_circuit");
    circuits.insert(it == b.extras.end() ? "1" : it->second.as_string());
  }
  EXPECT_EQ(circuits.size(), 70u);
}

}  // namespace

#pragma GCC diagnostic pop
