#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/ident/dist_json_keys.hpp"
#include "core/source/source.hpp"
#include "core/text/text.hpp"
#include "dist/convert/canonical.hpp"
#include "dist/convert/readiness.hpp"
#include "dist/format/bmopf/writer_context.hpp"
#include "dist/format/dss/write_context.hpp"
#include "dist/format/name.hpp"
#include "dist/format/pmd/write_context.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane;
namespace dc = kelvane::dist::convert;
namespace de = kelvane::dist::emit;
namespace dss = kelvane::dist::format::dss;
namespace pmd = kelvane::dist::format::pmd;
namespace bmopf = kelvane::dist::format::bmopf;

// Flattens each finding to "code target: message", so a single vector comparison checks order,
// target and text together.
std::vector<std::string> codes_of(const dc::ReadinessReport& r) {
  std::vector<std::string> out;
  for (auto& f : r) out.push_back(std::string(f.code) + " " + f.target + ": " + f.message);
  return out;
}

// Puts many faults into one network and expects the whole list in order: network, untyped objects,
// source defaults, buses, linecodes, then lines. Inserting a new check between existing ones
// changes this list.
TEST(DistReadiness, ChecksInOrderWithTheirTexts) {
  MulticonductorNetworkTables t;
  t.base_frequency = 0;
  t.source_format = DistSourceFormat::Dss;
  t.source_defaults.assign("vsource.src", {"kv", "phases"});
  // Each property is a pair of optional name and value. Only geo1 is reported: its class and its
  // "Spacing" key match regardless of case. In geo2 the word "spacing" is a value without a name,
  // and geo3 is a linecode, not a line.
  UntypedObject u{"Line", "geo1", {{std::nullopt, "wires"}, {"Spacing", "s1"}}};
  UntypedObject positional{"line", "geo2", {{std::nullopt, "spacing"}}};
  UntypedObject code{"linecode", "geo3", {{"spacing", "s"}}};
  t.untyped = {u, positional, code};
  // B1 and b1 collide because OpenDSS identifiers ignore case, and the finding names the later
  // one. b7 has no terminals at all.
  t.buses = {bus("B1", {"1", "2", "3"}), bus("b1", {"1", "2", "3"}), bus("b7", {})};
  auto lc3 = linecode("lc3", 3);
  // Shortens one row, so r_series is no longer 3x3. The NaN goes into a different matrix, so that
  // both findings appear for the same linecode.
  lc3.r_series[1].pop_back();
  lc3.b_to[2][2] = std::nan("");
  auto lc0 = linecode("lc0", 0);
  t.linecodes = {lc3, lc0};
  // One line carries several faults: an absent from-bus, terminal 9 that B1 lacks, and a negative
  // length. "LC3" still resolves to lc3 while the source format is OpenDSS, so no linecode finding
  // is expected for it here.
  auto l1 = line("l1", "nobus", "B1", {"1", "2", "9"}, "LC3", -2);
  // Inserted as wires then geometry, but the expected message lists them as geometry, wires.
  l1.extras.insert_or_assign("wires", core::json::Value("w"));
  l1.extras.insert_or_assign("geometry", core::json::Value("g"));
  // Differs from l1 only in case, which makes it a duplicate line under the OpenDSS convention.
  auto l2 = line("L1", "b1", "b1", {}, "lc0");
  auto l3 = line("l3", "b1", "b1", {"1"}, "missing");
  t.lines = {l1, l2, l3};
  EXPECT_EQ(codes_of(dc::readiness(MulticonductorNetwork(t))),
            (std::vector<std::string>{
                "READINESS.FREQUENCY.INVALID network: base frequency must be finite and greater "
                "than zero; got 0",
                "READINESS.DSS.GEOMETRY_DEFERRED geo1: source line geometry has no calculated "
                "conductor impedances or resolved terminal map",
                "READINESS.SOURCE.DEFAULTED vsource.src: source defaults supplied kv, phases",
                "READINESS.BUS.DUPLICATE b1: bus identifier is duplicated under the source "
                "identifier convention",
                "READINESS.BUS.TERMINALS_EMPTY b7: bus has no terminals",
                "READINESS.MATRIX.SHAPE_MISMATCH lc3: r_series must be a 3x3 matrix",
                "READINESS.MATRIX.NONFINITE lc3: b_to contains a non-finite value",
                "READINESS.LINECODE.CONDUCTOR_COUNT_ZERO lc0: linecode has zero conductors",
                "READINESS.LINE.TERMINAL_UNRESOLVED l1: bus B1 does not declare terminal 9",
                "READINESS.LINE.LENGTH_INVALID l1: line length must be finite and greater than "
                "zero; got -2",
                "READINESS.LINE.BUS_FROM_UNRESOLVED l1: from-bus nobus does not exist",
                "READINESS.DSS.GEOMETRY_DEFERRED l1: OpenDSS geometry-family properties "
                "[\"geometry\", \"wires\"] are deferred; no geometry-derived impedance may be "
                "assumed",
                "READINESS.LINE.DUPLICATE L1: line identifier is duplicated",
                "READINESS.LINE.LINECODE_UNRESOLVED l3: linecode missing does not exist",
            }));
  // Byte-for-byte identifiers outside OpenDSS: no duplicate bus, and "LC3"
  // no longer names lc3.
  t.source_format = DistSourceFormat::BmopfJson;
  // The tables are unchanged apart from the source format, so differences from the list above come
  // from the identifier convention alone.
  auto r = codes_of(dc::readiness(MulticonductorNetwork(t)));
  EXPECT_EQ(std::count_if(r.begin(), r.end(),
                          [](auto& s) { return s.starts_with("READINESS.BUS.DUPLICATE"); }),
            0);
  EXPECT_NE(std::find(r.begin(), r.end(),
                      "READINESS.LINE.LINECODE_UNRESOLVED l1: linecode LC3 does not exist"),
            r.end());
  t.base_frequency = std::nan("");
  // Index 0 relies on the frequency check running before all the others. NaN needs its own case
  // because it is neither finite nor comparable with zero.
  EXPECT_EQ(dc::readiness(MulticonductorNetwork(t))[0].message,
            "base frequency must be finite and greater than zero; got NaN");
}

// Separates findings that block from those that only inform: the error wraps the first blocking
// finding's code, target and message.
TEST(DistReadiness, ElectricalIncompleteTakesTheFirstBlockingFinding) {
  MulticonductorNetworkTables t;
  t.buses = {bus("b1", {"1"})};
  EXPECT_TRUE(dc::readiness(MulticonductorNetwork(t)).empty());
  EXPECT_TRUE(dc::electrical_incomplete(MulticonductorNetwork(t)).ok());
  // A supplied default is a finding but does not block, so the result stays ok. It also precedes
  // bus findings in the readiness order, so the error expected below shows that it is skipped and
  // not just taken as the first entry.
  t.source_defaults.assign("load.l1", {"kv"});
  EXPECT_TRUE(dc::electrical_incomplete(MulticonductorNetwork(t)).ok());
  t.buses.push_back(bus("b7", {}));
  auto s = dc::electrical_incomplete(MulticonductorNetwork(t));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().fmt_display(),
            "BUILD.DIST.ELECTRICAL_INCOMPLETE: READINESS.BUS.TERMINALS_EMPTY b7: bus has no "
            "terminals");
}

// Covers accepted aliases in differing case and separators. A version suffix, an empty name and a
// bare "json" give no format instead of a nearest guess.
TEST(DistFormatName, Spellings) {
  using F = DistSourceFormat;
  struct Case {
    const char* name;
    std::optional<F> f;
  };
  for (Case c : {Case{"OpenDSS", F::Dss}, Case{"open_dss", F::Dss}, Case{"dss", F::Dss},
                 Case{"PMD_JSON", F::PmdJson}, Case{"Engineering", F::PmdJson},
                 Case{"bmopf-json", F::BmopfJson}, Case{"bmopf-json@0.1.0", std::nullopt},
                 Case{"", std::nullopt}, Case{"json", std::nullopt}}) {
    // Streams the name because all cases share this line, and a failure would otherwise not say
    // which spelling broke.
    EXPECT_EQ(dist::format::parse_distribution_format_name(c.name), c.f) << c.name;
  }
}

TEST(DistFormatName, NotADistributionDocumentIsTheReadRoadsText) {
  auto e = dc::not_a_distribution_document();
  // get_if yields a null pointer when the error holds another alternative, so the assertion below
  // must come before the fields are read.
  auto* j = e.get_if<dist::error::Json>();
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->format, "distribution");
  // The expected text comes from the shared function in core::ident, so the two wordings cannot
  // drift apart unnoticed.
  EXPECT_EQ(j->message, core::ident::not_a_distribution_document(
                            "its `bus` table has no distribution element table beside it"));
  EXPECT_TRUE(e.fmt_display().starts_with("malformed distribution JSON: (not a recognized"));
}

// A stand-in OpenDSS writer: one line per bus and a coordinates file.
std::string g_artifact_name = "buscoords.csv";
// Fills the three outputs a writer has: script text, findings and side artifacts. The one finding
// pushed here accounts for the first of the two diagnostics expected in the canonical test.
void fake_dss(dss::DssWriteContext& ctx, const MulticonductorNetwork& n) {
  for (auto& b : n.tables().buses) ctx.script += "New Bus." + b.id + "\n";
  ctx.findings.push(core::diagnostic::codes::EMIT_DSS_FIELD_DROPPED, "writer note");
  // The name is read at each call, so a test can change the path through the global without
  // supplying another writer.
  ctx.artifacts.emplace_back(g_artifact_name, "src,1,2\n");
}
// Ignores the network and returns a fixed document, so the bytes a test sees depend only on how
// the lowering step prints JSON.
core::json::Value fake_json(pmd::PmdWriteContext&, const MulticonductorNetwork&) {
  return *core::json::parse_document(R"({"data_model":"ENGINEERING"})");
}
// Records one field dropped from 150 elements and another from a single element, to reach both the
// summarised and the per-element form of the note.
core::json::Value fake_bmopf(bmopf::BmopfWriteContext& o, const MulticonductorNetwork&) {
  for (int i = 0; i < 150; ++i) o.dropped_extras["route_style"].push_back("l" + std::to_string(i));
  o.dropped_extras["color"] = {"l7"};
  return *core::json::parse_document(R"({"bus":{}})");
}
const de::DistWriters kFakes = [] {
  de::DistWriters w;
  w.of(DistSourceFormat::Dss) = [](const MulticonductorNetwork& n, const de::DistWriteOptions& o,
                                   de::LoweredOutput& out, dist::collect::LossReport& losses) {
    dist::format::dss::lower_with(fake_dss, n, o, out, losses);
  };
  w.of(DistSourceFormat::PmdJson) = [](const MulticonductorNetwork& n,
                                       const de::DistWriteOptions& o, de::LoweredOutput& out,
                                       dist::collect::LossReport& losses) {
    dist::format::pmd::lower_with(fake_json, n, o, out, losses);
  };
  w.of(DistSourceFormat::BmopfJson) = [](const MulticonductorNetwork& n,
                                         const de::DistWriteOptions& o, de::LoweredOutput& out,
                                         dist::collect::LossReport& losses) {
    dist::format::bmopf::lower_with(fake_bmopf, n, o, out, losses);
  };
  return w;
}();

// Builds an in-memory source with a declared format. The check is an EXPECT because gtest's ASSERT
// macros return without a value and cannot be used in a function that returns one.
core::source::Source memory_source(std::string name, std::string text, const char* declared) {
  auto s = core::source::Source::from_memory(std::move(name), core::source::Bytes::copy_of(text));
  EXPECT_TRUE(s.ok());
  s->set_declared_format(*core::ident::FormatId::parse(declared));
  return std::move(*s);
}

// Artifact paths in the results are prefixed with this root, as in "out/case.dss".
core::output::OutputTarget memory() {
  return *core::output::check_output_root("out");
}

// Replay returns the source bytes untouched and needs a matching format, default options, and a
// source that is one valid UTF-8 buffer.
TEST(DistEmitCanonical, ReplaysAnUnchangedSingleBufferSource) {
  auto net = four_wire_feeder();
  net.tables_mut().source_format = DistSourceFormat::Dss;
  auto src = memory_source("case.dss", "Clear\nNew Circuit.x\n", "dss");
  // The view takes the source by address, so src has to outlive it. A null pointer stands for a
  // network without a source.
  dc::ModuleView view{net, &src};
  auto out = dc::emit_canonical(view, DistSourceFormat::Dss, {}, memory(), kFakes);
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->fidelity, core::output::Fidelity::ExactSameFormat);
  EXPECT_EQ(out->layout, core::output::OutputLayout::Directory);
  auto& arts = std::get<core::output::MemoryPlace>(out->place).artifacts;
  ASSERT_EQ(arts.size(), 1u);
  EXPECT_EQ(arts[0].bytes, "Clear\nNew Circuit.x\n");
  EXPECT_TRUE(out->diagnostics.empty());

  // Other options, no source, another target or bytes that are not UTF-8
  // convert canonically.
  de::DistWriteOptions band;
  // Setting a single option is enough to rule out replay, because the stored bytes cannot reflect
  // it.
  band.load_vmax_pu = 1.1;
  EXPECT_FALSE(dc::replays_source(view, DistSourceFormat::Dss, band));
  EXPECT_FALSE(dc::replays_source({net, nullptr}, DistSourceFormat::Dss, {}));
  EXPECT_FALSE(dc::replays_source(view, DistSourceFormat::PmdJson, {}));
  // The byte 0xFF never occurs in valid UTF-8.
  auto bad = memory_source("case.dss", "New \xFF", "dss");
  EXPECT_FALSE(dc::replays_source({net, &bad}, DistSourceFormat::Dss, {}));
  // A BMOPF source under the 0.1.0 schema or with replay disabled.
  auto bnet = four_wire_feeder();
  bnet.tables_mut().source_format = DistSourceFormat::BmopfJson;
  auto bsrc = memory_source("case.json", "{}", "bmopf-json");
  // Establishes that this pair does replay with default options, so the two refusals below are due
  // to the option each one sets.
  EXPECT_TRUE(dc::replays_source({bnet, &bsrc}, DistSourceFormat::BmopfJson, {}));
  de::DistWriteOptions v01;
  v01.bmopf_version = 0;
  EXPECT_FALSE(dc::replays_source({bnet, &bsrc}, DistSourceFormat::BmopfJson, v01));
  de::DistWriteOptions never;
  never.never_replay_bmopf = 1;
  EXPECT_FALSE(dc::replays_source({bnet, &bsrc}, DistSourceFormat::BmopfJson, never));
}

TEST(DistEmitCanonical, ACaseOverSeveralFilesIsConvertedNotReplayed) {
  auto net = four_wire_feeder();
  net.tables_mut().source_format = DistSourceFormat::Dss;
  // The second argument is the main buffer and the list holds the buffers it refers to by name.
  auto s = core::source::Source::from_memory_with(
      "case.dss", core::source::Bytes::copy_of("Redirect lines.dss\n"),
      {{"lines.dss", core::source::Bytes::copy_of("New Line.l1\n")}});
  ASSERT_TRUE(s.ok()) << s.error().fmt_display();
  s->set_declared_format(*core::ident::FormatId::parse("dss"));
  // Confirms the extra buffer is registered. Without this, the refusal below could have some other
  // cause.
  ASSERT_TRUE(s->referenced_buffer("lines.dss").ok());
  EXPECT_FALSE(dc::replays_source({net, &*s}, DistSourceFormat::Dss, {}));
}

TEST(DistEmitCanonical, CanonicalArtifactsNotesAndRefusals) {
  auto net = four_wire_feeder();
  // A two-point route on one line, which OpenDSS output cannot hold. It stays on the network for
  // the later conversions in this test.
  net.tables_mut().lines[0].route = std::vector<DistLocation>{{0, 0, {}}, {1, 1, {}}};
  auto out = dc::emit_canonical({net, nullptr}, DistSourceFormat::Dss, {}, memory(), kFakes);
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->fidelity, core::output::Fidelity::Canonical);
  auto& arts = std::get<core::output::MemoryPlace>(out->place).artifacts;
  // The coordinates file from the writer's artifacts and the script itself.
  ASSERT_EQ(arts.size(), 2u);
  EXPECT_EQ(arts[0].path, "out/buscoords.csv");
  EXPECT_EQ(arts[1].path, "out/case.dss");
  EXPECT_EQ(arts[1].bytes, "New Bus.src\nNew Bus.b2\n");
  // The writer's own note comes first, then the route loss, which is counted per line and not per
  // point.
  ASSERT_EQ(out->diagnostics.size(), 2u);
  EXPECT_EQ(out->diagnostics.back().code(), "EMIT.MULTICONDUCTOR.ROUTE_DROPPED");
  EXPECT_EQ(out->diagnostics.back().message(),
            "1 line route(s) dropped: dss has no polyline field");

  auto pmd = dc::emit_canonical({net, nullptr}, DistSourceFormat::PmdJson, {}, memory(), kFakes);
  ASSERT_TRUE(pmd.ok());
  EXPECT_EQ(pmd->layout, core::output::OutputLayout::File);
  auto& one = std::get<core::output::MemoryPlace>(pmd->place).artifacts;
  ASSERT_EQ(one.size(), 1u);
  // The writer returned compact JSON; the output is indented by two spaces and ends with a
  // newline.
  EXPECT_EQ(one[0].bytes, "{\n  \"data_model\": \"ENGINEERING\"\n}\n");

  // The name is put back before the assertions, because a failing ASSERT returns at once and would
  // leave the altered path for tests that run later.
  g_artifact_name = "../escape.csv";
  auto esc = dc::emit_canonical({net, nullptr}, DistSourceFormat::Dss, {}, memory(), kFakes);
  g_artifact_name = "buscoords.csv";
  ASSERT_FALSE(esc.ok());
  EXPECT_EQ(esc.error().fmt_display(),
            "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH: artifact paths must be bounded portable "
            "relative paths with slash separators");

  // A default-constructed table has no writer in its slots, which gives an error code instead of a
  // call through an empty function.
  auto none = dc::emit_canonical({net, nullptr}, DistSourceFormat::Dss, {}, memory(),
                                 de::DistWriters{});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code(), "REQUEST.FORMAT.WRITE_UNSUPPORTED");

  // Deferred geometry refuses every target; other findings are dropped.
  net.tables_mut().buses.push_back(bus("empty", {}));
  // A bus without terminals makes electrical_incomplete fail, yet conversion still succeeds:
  // emission refuses on fewer findings than that function does.
  EXPECT_TRUE(
      dc::emit_canonical({net, nullptr}, DistSourceFormat::PmdJson, {}, memory(), kFakes).ok());
  // A single geometry-family property on a line is enough to refuse. The error text joins the
  // line's name, the readiness message and advice on how to proceed.
  net.tables_mut().lines[0].extras.insert_or_assign("spacing", core::json::Value("s"));
  auto geo = dc::emit_canonical({net, nullptr}, DistSourceFormat::BmopfJson, {}, memory(), kFakes);
  ASSERT_FALSE(geo.ok());
  EXPECT_EQ(geo.error().fmt_display(),
            "BUILD.DIST.ELECTRICAL_INCOMPLETE: l1: OpenDSS geometry-family properties "
            "[\"spacing\"] are deferred; no geometry-derived impedance may be assumed; retain the "
            "source module or provide explicit conductor impedances before canonical conversion");
}

TEST(DistLower, BmopfDroppedFieldNotes) {
  auto net = four_wire_feeder();
  // Stops at the lowered output, so the notes can be checked without an output target.
  auto out = de::lower_for_target(net, DistSourceFormat::BmopfJson, {}, kFakes);
  ASSERT_TRUE(out.ok());
  ASSERT_EQ(out->diagnostics.size(), 2u);
  // The `color` note comes first although the writer recorded `route_style` before it. With one
  // element affected, the message and the target both name it.
  auto& one = out->diagnostics[0];
  EXPECT_EQ(one.message(), "l7: `color` has no place in the BMOPF schema; dropped from the output");
  EXPECT_EQ(one.target(), "l7");
  auto& many = out->diagnostics[1];
  EXPECT_EQ(many.message(),
            "`route_style` has no place in the BMOPF schema; dropped from 150 elements");
  // With many elements there is no single target. The count keeps the full 150 while the listed
  // elements stop at 100, and the truncation flag marks the difference; the flag is absent when
  // nothing was cut.
  EXPECT_FALSE(many.target());
  EXPECT_EQ(many.details().at("count").as_u64(), 150u);
  EXPECT_EQ(many.details().at("elements").as_array().size(), 100u);
  EXPECT_TRUE(many.details().at("elements_truncated").as_bool());
  EXPECT_FALSE(one.details().contains("elements_truncated"));
}

// Terminals whose names are not numbers receive the lowest positive numbers still free.
TEST(DistLower, PmdTerminalNumbers) {
  MulticonductorNetworkTables t;
  t.buses = {bus("a", {"1", "2", "4", "a", "b"})};
  auto n = pmd::pmd_terminal_numbers(t);
  // 1, 2 and 4 are taken, so "a" gets the gap at 3 and "b" goes on to 5.
  EXPECT_EQ(n.at("a"), 3);
  EXPECT_EQ(n.at("b"), 5);
  t.buses = {bus("a", {"1", "2", "3", "N"})};
  EXPECT_EQ(pmd::pmd_terminal_numbers(t).at("N"), 4);
  // "+2" marks 2 as used, "-1" changes nothing; names in byte order.
  t.buses = {bus("a", {"1", "+2", "-1", "N", "", "99999999999999999999"})};
  n = pmd::pmd_terminal_numbers(t);
  // Text that parses as an integer gets no entry, even with a sign. The twenty-digit string is too
  // large to parse, so it counts as a name. With 1 and 2 used, the empty name, the long digits and
  // "N" take 3, 4 and 5.
  EXPECT_FALSE(n.contains("+2"));
  EXPECT_FALSE(n.contains("-1"));
  EXPECT_EQ(n.at(""), 3);
  EXPECT_EQ(n.at("99999999999999999999"), 4);
  EXPECT_EQ(n.at("N"), 5);
}

// Estimates start from a source and spread over lines and transformers; keys are lower-cased bus
// names, while the tables spell them in mixed case.
TEST(DistLower, VoltageEstimates) {
  MulticonductorNetworkTables t;
  t.buses = {bus("SourceBus", {"1", "2", "3"}), bus("mid", {"1", "2", "3"}),
             bus("lv", {"1", "2", "3"})};
  VoltageSource s;
  s.name = "src";
  s.bus = "SourceBus";
  s.terminal_map = {"1", "2", "3"};
  // 12.47 kV between phases at 1.0 per unit gives 12470 / sqrt(3) = 7199.557 V to ground.
  s.extras.insert_or_assign("basekv", core::json::Value(12.47));
  s.extras.insert_or_assign("pu", core::json::Value(1.0));
  t.sources = {s};
  // The source bus is at the to-end, so the estimate has to travel against the line's direction to
  // reach mid.
  t.lines = {line("l", "mid", "sourcebus", {"1", "2", "3"}, "lc")};
  DistTransformer x;
  x.name = "t";
  x.phases = 3;
  x.windings.resize(2);
  // The unknown side is listed first, so the estimate must also pass from the second winding to
  // the first: 480 / sqrt(3) = 277.13 V.
  x.windings[0].bus = "lv";
  x.windings[0].v_ref = 480;
  x.windings[1].bus = "MID";
  x.windings[1].v_ref = 12470;
  t.transformers = {x};
  auto m = dss::dss_bus_maps(t);
  EXPECT_NEAR(m.voltage_estimates.at("sourcebus"), 12470 / std::sqrt(3.0), 1e-9);
  EXPECT_NEAR(m.voltage_estimates.at("mid"), 7199.557, 1e-3);
  EXPECT_NEAR(m.voltage_estimates.at("lv"), 277.13, 1e-2);

  // 120, 120, 0 on three terminals: two phases, f = 2, seed 120.
  t.sources[0].extras = {};
  t.sources[0].v_magnitude = {120, 120, 0};
  EXPECT_NEAR(dss::dss_bus_maps(t).voltage_estimates.at("sourcebus"), 120.0, 1e-9);
  t.sources[0].v_magnitude = {};
  // Without basekv or magnitudes there is no seed. The transformer ratings alone do not start an
  // estimate, so the map is empty and not filled with zeros.
  EXPECT_TRUE(dss::dss_bus_maps(t).voltage_estimates.empty());

  // A chain listed from the far end fills one bus per pass.
  MulticonductorNetworkTables c;
  // The first line joins b29 to b28 and the last joins b1 to b0, where the source sits. Going
  // through the lines in that order, only l1 can act at first, so 29 rounds are needed and a small
  // fixed limit would leave b29 without a value.
  const int n = 30;
  for (int i = 0; i < n; ++i) c.buses.push_back(bus("b" + std::to_string(i), {"1"}));
  for (int i = n - 1; i > 0; --i)
    c.lines.push_back(line("l" + std::to_string(i), "b" + std::to_string(i),
                           "b" + std::to_string(i - 1), {"1"}, "lc"));
  VoltageSource one;
  one.bus = "b0";
  one.terminal_map = {"1"};
  one.v_magnitude = {240};
  c.sources = {one};
  auto chain = dss::dss_bus_maps(c);
  EXPECT_EQ(chain.voltage_estimates.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(chain.voltage_estimates.at("b29"), 240.0);

  // Single-phase: a winding tied to a grounded terminal keeps its rating.
  MulticonductorNetworkTables sp;
  // Terminal 0 of p is grounded, while s has no grounded terminal.
  sp.buses = {bus("p", {"1", "0"}, {"0"}), bus("s", {"1", "2"})};
  VoltageSource ps;
  ps.bus = "p";
  ps.terminal_map = {"1"};
  ps.v_magnitude = {7200};
  sp.sources = {ps};
  DistTransformer y;
  y.phases = 1;
  y.windings.resize(2);
  y.windings[0] = {"p", {"1", "0"}, WindingConnection::Wye, 7200, 0, 0, 1, {}, {}};
  // Neither end of this winding is grounded, so its 240 V is taken as a voltage between phases and
  // becomes 240 / sqrt(3), about 138.56 V.
  y.windings[1] = {"s", {"1", "2"}, WindingConnection::Wye, 240, 0, 0, 1, {}, {}};
  sp.transformers = {y};
  EXPECT_NEAR(dss::dss_bus_maps(sp).voltage_estimates.at("s"), 240 / std::sqrt(3.0), 1e-9);
}

TEST(DistLower, BusMapsMatchAssignmentInTableOrder) {
  // Ids sharing their first eight bytes, shorter ones, case twins (the last
  // of a key wins), bytes above 0x7f and a NUL: the maps equal a plain
  // assignment of every bus in table order.
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; a plain literal would be cut at the first one, and those
  // ids would collapse into "feeder_b".
  const std::vector<std::string> ids = {"feeder_bus_10", "Feeder_Bus_1",  "feeder_b",
                                        "FEEDER_BUS_10", "feeder_bus_9",  "a",
                                        "\xc3\xa9t\xc3\xa9", "feeder_b\0x"s,  "feeder_b\0"s,
                                        "A",             "feeder_bus_10x", ""};
  MulticonductorNetworkTables t;
  de::BusLabels grounded, terminals;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each bus carries its own index as a label, so the result shows which twin won:
    // "feeder_bus_10" must end with 3 and not 0, and "a" with 9 and not 5.
    t.buses.push_back(bus(ids[i], {std::to_string(i), "n"}, {std::to_string(i)}));
    grounded.assign(core::text::ascii_lower(ids[i]), {std::to_string(i)});
    terminals.assign(core::text::ascii_lower(ids[i]), {std::to_string(i), "n"});
  }
  // Lines name the buses in other cases; the estimate reaches each key.
  for (std::size_t i = 1; i < ids.size(); ++i)
    t.lines.push_back(line("l" + std::to_string(i), core::text::ascii_lower(ids[i - 1]),
                           ids[i], {"1"}, "lc"));
  // The lines link each id to the one before it, so a single source reaches every bus. It names
  // the upper-case twin, which shares its key with the first id.
  VoltageSource s;
  s.bus = "FEEDER_BUS_10";
  s.terminal_map = {"1"};
  s.v_magnitude = {240};
  t.sources = {s};
  const auto m = dss::dss_bus_maps(t);
  EXPECT_EQ(m.grounded, grounded);
  EXPECT_EQ(m.terminals, terminals);
  // Twelve ids with two pairs of twins leave ten keys, and each must have an estimate.
  EXPECT_EQ(m.voltage_estimates.size(), grounded.size());
  for (const auto& [k, v] : m.voltage_estimates) EXPECT_EQ(v, 240.0) << k;
}

}  // namespace
