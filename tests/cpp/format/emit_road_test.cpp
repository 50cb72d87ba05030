#include "kelvane/emit/emit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "kelvane/read/parse_request.hpp"
#include "tx/format/emit/artifacts.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
namespace txf = tx::format;
namespace codes = core::diagnostic::codes;
using core::output::ArtifactOutput;
using core::output::Fidelity;
using core::output::MemoryPlace;
using core::source::Bytes;
using core::source::Source;

// Stand-in readers and writers: a case text "<rev> ..." becomes a network
// with one reference bus whose source format follows the reader.
template <tx::network::SourceFormat F>
txf::NetworkResult fake_reader(std::string_view text, txf::Stem, tx::collect::FindingCollector&) {
  // Words in the text steer the network: a leading "zero" gives a base MVA of 0, and "hz50"
  // anywhere gives a 50 Hz system.
  tx::network::BalancedNetwork net("n", text.starts_with("zero") ? 0.0 : 100.0);
  tx::network::Bus bus;
  bus.id = 1;
  bus.kind = tx::network::BusType::ref;
  net.make_mut().buses.mut().push_back(bus);
  net.make_mut().source_format = F;
  if (text.find("hz50") != std::string_view::npos) net.make_mut().base_frequency = 50;
  return net;
}

// The bytes show what the writer was handed: "written 0 1" means revision 0 and one bus. Its one
// diagnostic lets tests check that shared notes come after the writer's own.
txf::WriterResult fake_writer(const tx::network::BalancedNetwork& net,
                              const txf::WriterOptions& options, txf::LossReport&) {
  txf::WriterOutput out;
  out.bytes = "written " + std::to_string(txf::writer_revision(options)) + " " +
              std::to_string(net->buses->size());
  out.diagnostics.push_back(
      tx::diag::diagnostic_from_entry(codes::EMIT_PSSE_FIELD_DROPPED, "writer's own"));
  return out;
}

// Fails on every call, so a test can see how a writer's error is wrapped.
txf::WriterResult failing_writer(const tx::network::BalancedNetwork&, const txf::WriterOptions&,
                                 txf::LossReport&) {
  return tx::TxError::emit("MATPOWER .m", "cannot");
}

// Reads the revision from the first two characters, so "35 header" gives 35. std::stoi throws when
// they do not start with a number, so a longer text that gets here has to begin with digits.
tx::TxResult<std::uint16_t> header_revision(std::string_view text) {
  if (text.size() < 2) return tx::TxError::format_read("PSS/E .raw", "empty file");
  return static_cast<std::uint16_t>(std::stoi(std::string(text.substr(0, 2))));
}

template <tx::network::SourceFormat F>
txf::NetworkResult fake_read(const txf::ReadInput& in, tx::collect::FindingCollector& findings) {
  return fake_reader<F>(in.text, in.stem, findings);
}

// The drivers are static because the table is given their addresses and outlives this call. Only
// the two formats set here have a reader.
txf::FormatDrivers readers() {
  static constexpr txf::FormatDriver kMatpower{
      .read = fake_read<tx::network::SourceFormat::matpower>};
  static constexpr txf::FormatDriver kPsse{.read = fake_read<tx::network::SourceFormat::psse>};
  txf::FormatDrivers r;
  r.set(txf::CaseFormatName::Matpower, &kMatpower);
  r.set(txf::CaseFormatName::Psse, &kPsse);
  return r;
}

// Only the PSS/E driver can state a source's revision, which the downgrade note needs. The flag
// swaps the writer for MATPOWER alone; the other formats keep the working one.
txf::FormatDrivers writers(bool failing = false) {
  static constexpr txf::FormatDriver kWriter{.write = fake_writer};
  static constexpr txf::FormatDriver kFailing{.write = failing_writer};
  static constexpr txf::FormatDriver kPsse{.write = fake_writer, .stated_revision = header_revision};
  txf::FormatDrivers w;
  w.set(txf::CaseFormatName::PowerModelsJson, &kWriter);
  w.set(txf::CaseFormatName::Psse, &kPsse);
  w.set(txf::CaseFormatName::Matpower, failing ? &kFailing : &kWriter);
  return w;
}

// With no declared format, the name and the text are all there is to choose a reader by, so
// callers pass names such as case9.m or case.raw. A declared name must be one that FormatId::parse
// accepts, because its result is dereferenced at once.
Module read(std::string name, std::string text, std::optional<std::string> declared = {}) {
  static const txf::FormatDrivers r = readers();
  auto s = Source::from_memory(std::move(name), Bytes::copy_of(text));
  read::ParseRequest request;
  if (declared) request.declared_format = *core::ident::FormatId::parse(*declared);
  auto m = read::parse_request(std::move(*s), request, r);
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().fmt_display());
  return std::move(*m);
}

// Builds a new writer table for each call, so a failing writer in one emission does not carry over
// to the next.
core::Result<ArtifactOutput> emit(const Module& m, std::string_view target, bool failing = false) {
  const txf::FormatDrivers w = writers(failing);
  return kelvane::emit::emit_module_request(m, target, *core::output::check_output_root("out"), w);
}

// Works only on output held in memory, as std::get throws for another place. The reference points
// into `out`, which must outlive its use.
const core::output::Artifact& only_artifact(const ArtifactOutput& out) {
  const auto& place = std::get<MemoryPlace>(out.place);
  EXPECT_EQ(place.artifacts.size(), 1u);
  return place.artifacts.front();
}

TEST(EmitRoad, MatpowerReplaysUnderEveryAlias) {
  // The text starts with a UTF-8 byte order mark, which a replay has to give back too. The literal
  // is split because the "f" of "function" is a hex digit and would otherwise be read as part of
  // the last escape. The "hz50" sets up the frequency note checked further down.
  const std::string text =
      "\xEF\xBB\xBF"
      "function mpc = case9 % hz50";
  Module m = read("case9.m", text);
  for (const char* target : {"matpower", "m", "MatPower"}) {
    auto out = emit(m, target);
    ASSERT_TRUE(out.ok()) << out.error().fmt_display();
    EXPECT_EQ(out->fidelity, Fidelity::ExactSameFormat) << target;
    EXPECT_TRUE(out->diagnostics.empty());
    EXPECT_EQ(only_artifact(*out).bytes, text);
  }
  // Another target goes through its writer, with the shared notes after the
  // writer's own.
  auto pm = emit(m, "powermodels-json");
  ASSERT_TRUE(pm.ok()) << pm.error().fmt_display();
  EXPECT_EQ(pm->fidelity, Fidelity::Canonical);
  EXPECT_EQ(only_artifact(*pm).bytes, "written 0 1");
  ASSERT_EQ(pm->diagnostics.size(), 2u);
  EXPECT_EQ(pm->diagnostics[0].message(), "writer's own");
  EXPECT_EQ(pm->diagnostics[1].code(), "EMIT.POWERMODELS.FIELD_DROPPED");
  EXPECT_EQ(pm->diagnostics[1].message(),
            "system base frequency 50 Hz dropped: PowerModels JSON has no frequency field (reads "
            "back as 60 Hz)");
  // The emissions above took the module by const reference and left its source in place, which the
  // copies below depend on.
  EXPECT_TRUE(m.records.retained_source.has_value());  // the module is unchanged

  // A value derived from the module (one entry of a collection) keeps the
  // source but is written anew, never replayed from it.
  Module derived = m;
  derived.records.value_read_from_source = false;
  auto rewritten = emit(derived, "matpower");
  ASSERT_TRUE(rewritten.ok()) << rewritten.error().fmt_display();
  EXPECT_EQ(rewritten->fidelity, Fidelity::Canonical);
  EXPECT_EQ(only_artifact(*rewritten).bytes, "written 0 1");

  // Without its retained source the module is written canonically; a failing
  // writer's error carries its cause.
  Module severed = m;
  severed.records.retained_source.reset();
  // The last argument selects the failing writer. With the source gone there is nothing to replay,
  // so the emission has to reach it.
  auto failed = emit(severed, "m", true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().fmt_display(),
            "EMIT.FORMAT.REQUIRED_VALUE_MISSING: MATPOWER .m emission failed: cannot");
  EXPECT_NE(failed.error().cause(), nullptr);
}

TEST(EmitRoad, Refusals) {
  Module m = read("case9.m", "mpc");
  struct Case {
    const char* target;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"kvn", "REQUEST.EMIT.UNKNOWN_FORMAT", "kvn is not a recognized target format name"},
      {"pwb", "REQUEST.EMIT.UNKNOWN_FORMAT", "pwb is not a recognized target format name"},
      {"rawx", "REQUEST.EMIT.UNKNOWN_FORMAT", "rawx is not a recognized target format name"},
      {"bmopf-json@0.3.0", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "bmopf-json@0.3.0 is not a recognized target format name"},
      {"bmopf-json@", "REQUEST.EMIT.UNKNOWN_FORMAT",
       "bmopf-json@ is not a recognized target format name"},
      {"bmopf-json@0.2.0", "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE",
       "a kelvane.BalancedNetwork module cannot be emitted as bmopf-json@0.2.0; serialize writes "
       "Kelvane IR"},
      {"goc3", "REQUEST.FORMAT.WRITE_UNSUPPORTED",
       "goc3-json is a read only format with no writer"},
      {"ucte", "REQUEST.FORMAT.WRITE_UNSUPPORTED", "ucte is a read only format with no writer"},
  };
  for (const Case& c : cases) {
    auto out = emit(m, c.target);
    ASSERT_FALSE(out.ok()) << c.target;
    EXPECT_EQ(out.error().code(), c.code) << c.target;
    // The principal diagnostic's message comes without the code, which is compared on its own
    // above.
    EXPECT_EQ(out.error().principal()->message(), c.message) << c.target;
  }
}

TEST(EmitRoad, PsseRevisionsReplayAndDowngrade) {
  // Read without a declared format: recorded as "psse"; a revision 33 header
  // replays as "psse", a revision 35 header does not replay as "psse35".
  Module r33 = read("case.raw", "33 header");
  auto same = emit(r33, "psse");
  ASSERT_TRUE(same.ok()) << same.error().fmt_display();
  EXPECT_EQ(same->fidelity, Fidelity::ExactSameFormat);
  // Going from 33 up to 34 rules out a replay but loses nothing to an older layout, so no
  // downgrade note may appear.
  auto up = emit(r33, "psse34");
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(up->fidelity, Fidelity::Canonical);
  for (const auto& d : up->diagnostics) EXPECT_NE(d.code(), "EMIT.PSSE.DOWNGRADED");

  Module r35 = read("case.raw", "35 header");
  auto as35 = emit(r35, "psse35");
  ASSERT_TRUE(as35.ok());
  EXPECT_EQ(as35->fidelity, Fidelity::Canonical);
  // Written older than its source: the downgrade note, also when the source
  // was declared under another name than the target's.
  for (Module* m : {&r35}) {
    // "psse" means revision 33, so a source at 35 is being written older. The note is looked for
    // at the back because the writer's own diagnostic comes first.
    auto down = emit(*m, "psse");
    ASSERT_TRUE(down.ok());
    ASSERT_FALSE(down->diagnostics.empty());
    EXPECT_EQ(down->diagnostics.back().code(), "EMIT.PSSE.DOWNGRADED");
    EXPECT_EQ(down->diagnostics.back().message(),
              "PSS/E source is revision 35 but the emission target is revision 33; the older "
              "layout drops fields the source carried (emit as psse35 to keep them)");
  }
  // The declared name and the target differ, so this is no replay, and 35 is above 34, so the note
  // is due here as well.
  Module declared35 = read("case.raw", "35 header", "psse35");
  auto down = emit(declared35, "psse34");
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(down->diagnostics.back().code(), "EMIT.PSSE.DOWNGRADED");

  Module zero = read("case.raw", "zero base");
  zero.records.retained_source.reset();
  auto refused = emit(zero, "psse");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code(), "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA");
}

TEST(EmitRoad, SameSourceFormatByContent) {
  // No format is declared, so the keys of the JSON have to settle it.
  auto s = Source::from_memory("x.json", Bytes::copy_of(R"({"gen": [], "bus": []})"));
  core::module::ModuleRecords records;
  records.retained_source = std::move(*s);
  EXPECT_TRUE(txf::same_source_format(records, "powermodels-json"));
  EXPECT_FALSE(txf::same_source_format(records, "egret"));
  EXPECT_FALSE(txf::same_source_format(records, "geo-json"));
  // Once a format is declared it decides, whatever the content looks like: the same JSON now
  // counts as MATPOWER, and the alias matches in upper case.
  records.retained_source->set_declared_format(*core::ident::FormatId::parse("matpower"));
  EXPECT_TRUE(txf::same_source_format(records, "M"));
  EXPECT_FALSE(txf::same_source_format(records, "psse"));
  // Without a source there is nothing to compare, so even the name that matched a moment ago
  // fails.
  records.retained_source.reset();
  EXPECT_FALSE(txf::same_source_format(records, "m"));
}

// Gives each test a folder of its own, named after the test, with one file at the top and one in a
// subfolder.
class EmitDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kvn_emit_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run may have left, since an extra file would change the number of
    // artifacts.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "network.csv") << "name\n";
    std::ofstream(dir_ / "sub" / "buses.csv") << "b\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(EmitDirectory, ReplaysOnlyTheValueReadFromTheFolder) {
  Source s = std::move(*Source::from_path(dir_.string()));
  s.set_declared_format(*core::ident::FormatId::parse("pypsa-csv"));
  // The module is put together by hand, because the reader table here has no entry for this
  // format. Its network has nothing to do with the folder, so a successful emission can only have
  // come from the source.
  Module m{tx::network::BalancedNetwork("n", 100), {}, {}};
  m.records.retained_source = s;
  m.records.value_read_from_source = true;
  auto out = emit(m, "PyPSA");
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->layout, core::output::OutputLayout::Directory);
  EXPECT_EQ(out->fidelity, Fidelity::ExactSameFormat);
  const auto& artifacts = std::get<MemoryPlace>(out->place).artifacts;
  // One artifact for each file, including the one in the subfolder.
  ASSERT_EQ(artifacts.size(), 2u);
  // A value derived from the folder's (one entry of a series) is written anew.
  m.records.value_read_from_source = false;
  auto derived = emit(m, "pypsa");
  // The writer table has no entry for this format either, so once replay is ruled out the request
  // is refused instead of being written anew.
  ASSERT_FALSE(derived.ok());
  EXPECT_EQ(derived.error().code(), "REQUEST.FORMAT.WRITE_UNSUPPORTED");
  // gridfm compares the raw names.
  m.records.value_read_from_source = true;
  m.records.retained_source->set_declared_format(*core::ident::FormatId::parse("gridfm"));
  EXPECT_TRUE(emit(m, "GridFM").ok());
  // A different letter case still matched above, but an added underscore does not.
  EXPECT_FALSE(emit(m, "grid_fm").ok());
}

}  // namespace
}  // namespace kelvane

namespace kelvane {
namespace {

// A module holding an empty value of the kind; a time series carries `type`.
Module opaque(core::module::ValueKind kind, std::string type = {}) {
  using core::module::ValueKind;
  // A kind without a case records a failure and still returns a module, so the calling test can
  // run on to its end.
  switch (kind) {
    case ValueKind::GeoLayer:
      return Module::new_module(tx::geo::GeoLayer{});
    case ValueKind::ContingencySet:
      return Module::new_module(tx::contingency::ContingencySet{});
    case ValueKind::TimeSeries:
      // The series states its own type name, and refusals quote it.
      return Module::new_module(prob::collect::DynamicTimeSeries{{}, std::move(type), {}, {}});
    default:
      ADD_FAILURE() << "no test value of this kind";
      return Module::new_module(tx::network::BalancedNetwork());
  }
}

// Passes no driver table, unlike the emit helper above, so the default drivers answer. The text
// returned holds both code and message, or is empty after a recorded failure when the emission
// went through.
std::string refusal(const Module& m, std::string_view target) {
  auto out = kelvane::emit::emit_module_request(m, target, *core::output::check_output_root("out"));
  EXPECT_FALSE(out.ok()) << target;
  return out.ok() ? "" : out.error().fmt_display();
}

TEST(EmitRoad, ValueKindRefusals) {
  using core::module::ValueKind;
  // The answer depends on the value kind: a name that would work for a case is refused here with
  // advice on what to write instead, while an unknown name gets the same refusal for every kind
  // tried.
  Module geo = opaque(ValueKind::GeoLayer);
  EXPECT_EQ(refusal(geo, "pwd"),
            "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: pwd names the PowerWorld display file, which has "
            "no writer; write the layer as `geo-json`");
  EXPECT_EQ(refusal(geo, "kvn"),
            "REQUEST.EMIT.UNKNOWN_FORMAT: kvn is not a recognized target format name");
  EXPECT_EQ(refusal(geo, "matpower"),
            "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: matpower states a grid case, not "
            "kelvane.GeoLayer; write a layer as `geo-json` or place it onto a case with "
            "apply_geo_layer");

  Module con = opaque(ValueKind::ContingencySet);
  EXPECT_EQ(refusal(con, "psse-sub"),
            "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: psse-sub names another PSS/E contingency "
            "analysis file, not kelvane.ContingencySet; write this one as `psse-con`");
  EXPECT_EQ(refusal(con, "matpower"),
            "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: matpower states a grid case, not "
            "kelvane.ContingencySet; write this file as `psse-con`");
  // The set is written by its writer, whatever source the module keeps.
  auto s = Source::from_memory("case.con", Bytes::copy_of("COMMENT\nEND\n"));
  s->set_declared_format(*core::ident::FormatId::parse("psse-con"));
  con.records.retained_source = std::move(*s);
  // The source's COMMENT line is missing from the expected bytes, which tells writing from
  // replaying: the empty set comes out as "END" alone.
  auto out =
      kelvane::emit::emit_module_request(con, "con", *core::output::check_output_root("out"));
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->fidelity, Fidelity::Canonical);
  EXPECT_EQ(only_artifact(*out).bytes, "END\n");

  // The full type name, nested parameters included, has to appear in the refusal.
  const std::string series = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>";
  Module ts = opaque(ValueKind::TimeSeries, series);
  EXPECT_EQ(refusal(ts, "matpower"), "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: a " + series +
                                         " module cannot be emitted as matpower; serialize writes "
                                         "Kelvane IR");
  EXPECT_EQ(refusal(ts, "kvn"),
            "REQUEST.EMIT.UNKNOWN_FORMAT: kvn is not a recognized target format name");
}

// A writer refuses a base MVA its format's reader would refuse: EGRET reads
// any finite base, PowerModels a positive one.
TEST(EmitRoad, BaseMvaThatReadsBack) {
  struct Case {
    const char* target;
    double base;
    bool refused;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"egret-json", nan, true},        {"egret-json", -inf, true},
      {"egret-json", 0.0, false},       {"egret-json", -5.0, false},
      {"powermodels-json", 0.0, true},  {"powermodels-json", 100.0, false},
  };
  for (const Case& c : cases) {
    // The rest of the network is one plain reference bus with a voltage, so the base MVA is the
    // only value that changes from case to case, besides the target.
    tx::network::BalancedNetwork net("b", c.base);
    tx::network::Bus bus;
    bus.id = 1;
    bus.kind = tx::network::BusType::ref;
    bus.base_kv = 10;
    net.make_mut().buses.mut().push_back(bus);
    auto out = kelvane::emit::emit_module_request(Module::new_module(std::move(net)), c.target,
                                                  *core::output::check_output_root("out"));
    EXPECT_EQ(!out.ok(), c.refused) << c.target << " " << c.base;
    if (!out.ok()) {
      // Checking the code makes sure a refused case failed over its base and not for some other
      // reason.
      EXPECT_EQ(out.error().code(), "CANONICALIZE.NORMALIZE.INVALID_BASE_MVA") << c.target;
    }
  }
}

}  // namespace
}  // namespace kelvane
