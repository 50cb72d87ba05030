// Every format whose row registers a reader goes through the roads here: its
// public cases are read, written and read back, replayed byte for byte, and
// bad input is refused with a coded error. A new format gets these tests when
// its row names its driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/ident/value_formats.hpp"
#include "core/text/text.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"
#include "kelvane/registry/value_drivers.hpp"
#include "tx/format/dispatch/transmission_read.hpp"
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_rows.hpp"

#include "../tx/matpower_testdata.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
namespace txf = tx::format;
using core::source::Bytes;
using core::source::Source;

bool has_reader(const txf::FormatRow& row) {
  const txf::FormatDriver* driver = txf::format_drivers().of(row);
  return driver && driver->read && txf::reads_one_text(row);
}

bool has_writer(const txf::FormatRow& row) {
  const txf::FormatDriver* driver = txf::format_drivers().of(row);
  return driver && driver->write && txf::has_target(row);
}

// The public cases of a format: the folder of its token (PSS/E RAW keeps its
// cases under "psse-raw").
fs::path case_folder(const txf::FormatRow& row) {
  const fs::path root = testing::testdata_dir();
  if (root.empty()) return {};
  for (std::string name : {std::string(row.token), std::string(row.token) + "-raw"}) {
    if (fs::is_directory(root / name)) return root / name;
  }
  return {};
}

// The network case files of the folder with an extension that selects the
// format (or ".json" for a JSON format), smallest first.
std::vector<fs::path> case_files(const txf::FormatRow& row) {
  std::vector<fs::path> out;
  const fs::path folder = case_folder(row);
  if (folder.empty()) return out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = core::text::ascii_lower(entry.path().extension().string());
    bool selects = row.json && ext == ".json";
    for (const txf::ExtensionRule& rule : row.extensions) {
      if (!rule.extension.empty() && ext == "." + std::string(rule.extension)) selects = true;
    }
    // A document holding a time series of networks takes its own road.
    if (selects) {
      const txf::FormatDriver* driver = txf::format_drivers().of(row);
      const std::string text = testing::slurp(entry.path());
      if (driver && driver->has_series) {
        auto series = driver->has_series(txf::ReadInput{.text = text, .bytes = text});
        if (series && series.value()) selects = false;
      }
    }
    if (selects) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) < fs::file_size(b);
  });
  return out;
}

Source memory(std::string name, std::string_view bytes, std::string_view declared) {
  Source s = std::move(*Source::from_memory(std::move(name), Bytes::copy_of(bytes)));
  s.set_declared_format(*core::ident::FormatId::parse(declared));
  return s;
}

core::Result<Module> read_file(const fs::path& path, const txf::FormatRow& row) {
  auto source = Source::from_path(path.string());
  if (!source) return std::move(source).error();
  read::ParseRequest request;
  request.declared_format = *core::ident::FormatId::parse(row.token);
  return read::parse_request(std::move(*source), request);
}

// The two smallest public cases of the format that its reader accepts (the
// folders also hold cases that must be refused); a folder none of whose
// cases reads is a fault.
struct Sample {
  fs::path path;
  Module module;
};
std::vector<Sample> samples(const txf::FormatRow& row) {
  std::vector<Sample> out;
  const std::vector<fs::path> files = case_files(row);
  for (const fs::path& path : files) {
    auto m = read_file(path, row);
    if (m.ok()) out.push_back(Sample{path, std::move(*m)});
    if (out.size() == 2) break;
  }
  EXPECT_TRUE(files.empty() || !out.empty()) << row.token << ": no public case reads";
  return out;
}

TEST(FormatRoads, CasesSurviveTheirOwnWriter) {
  std::size_t checked = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!has_reader(row) || !has_writer(row)) continue;
    for (const Sample& sample : samples(row)) {
      SCOPED_TRACE(sample.path.string());
      const auto& net = sample.module.value.get<tx::network::BalancedNetwork>();
      const txf::EmitTarget target{txf::target_kind(row), row.psse_revision};
      auto written = txf::emit_by_format(net, target);
      ASSERT_TRUE(written.ok()) << written.error().display();
      const std::string name = "again." + std::string(row.replay_extension);
      auto back = txf::read_transmission_source(memory(name, written.value().bytes, row.token),
                                                std::nullopt);
      ASSERT_TRUE(back.ok()) << back.error().fmt_display();
      EXPECT_EQ(back->network->buses->size(), net->buses->size());
      EXPECT_EQ(back->network->branches->size(), net->branches->size());
      EXPECT_EQ(back->network->generators->size(), net->generators->size());
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no public cases of a format with a reader and a writer";
}

// Every writer that accepts a network writes text its own reader takes back:
// a value the target cannot state is refused before writing or written in a
// readable form with a note.
std::vector<const txf::FormatRow*> writable_targets() {
  std::vector<const txf::FormatRow*> out;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (has_reader(row) && has_writer(row)) out.push_back(&row);
  }
  return out;
}

void expect_reads_back(const tx::network::BalancedNetwork& net, const std::string& what) {
  for (const txf::FormatRow* target : writable_targets()) {
    SCOPED_TRACE(what + " -> " + std::string(target->token));
    auto written = txf::emit_by_format(
        net, txf::EmitTarget{txf::target_kind(*target), target->psse_revision});
    if (!written.ok()) {
      EXPECT_FALSE(written.error().display().empty());
      continue;
    }
    const std::string name = "again." + std::string(target->replay_extension);
    auto back = txf::read_transmission_source(
        memory(name, written.value().bytes, target->token), std::nullopt);
    EXPECT_TRUE(back.ok()) << back.error().fmt_display();
  }
}

TEST(FormatRoads, EveryWriteReadsBack) {
  std::size_t checked = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!has_reader(row)) continue;
    for (const Sample& sample : samples(row)) {
      expect_reads_back(sample.module.value.get<tx::network::BalancedNetwork>(),
                        sample.path.filename().string());
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no public cases";
}

// A writer counts its losses into the report its driver is handed, and the
// road every write takes renders them after the writer's own notes: none
// of them is also among the writer's notes. The network loses on every
// target: zones, areas and angles few formats keep, a phase shifter of tap
// 0, a generator of unbounded output, a closed switch.
TEST(FormatRoads, WritersFillTheReportTheyAreHanded) {
  namespace net = tx::network;
  auto n = net::BalancedNetwork::new_named("losses", 100.0);
  auto& body = n.make_mut();
  for (net::BusNumber id : {1, 2, 3}) {
    net::Bus b;
    b.id = id;
    b.kind = id == 1 ? net::BusType::ref : net::BusType::pq;
    b.base_kv = 110.0;
    b.area = id == 3 ? 1 : 2;
    b.zone = id == 3 ? 1 : 3;
    b.va = id == 2 ? 0.1 : 0.0;
    body.buses.mut().push_back(b);
  }
  net::Branch shifter;
  shifter.from = 1;
  shifter.to = 2;
  shifter.x = 0.1;
  shifter.rate_a = 100.0;
  shifter.shift = 5.0;
  body.branches.mut().push_back(shifter);
  net::Switch coupler;
  coupler.from = 2;
  coupler.to = 3;
  body.switches.mut().push_back(coupler);
  net::Generator unit;
  unit.bus = 1;
  unit.pg = 10.0;
  unit.pmax = std::numeric_limits<double>::infinity();
  unit.voltage_regulation_on = false;
  body.generators.mut().push_back(unit);
  std::size_t written = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!has_writer(row)) continue;
    SCOPED_TRACE(std::string(row.token));
    const txf::EmitTarget target{txf::target_kind(row), row.psse_revision};
    txf::LossReport report;
    const txf::FormatDriver& driver = *txf::format_drivers().of(row);
    const auto& family = txf::target_family(target.kind);
    auto own = driver.write(n, target.writer_options(), report);
    auto emitted = txf::write_with_losses(driver, n, target.writer_options(), family);
    ASSERT_EQ(own.ok(), emitted.ok());
    if (!own.ok()) continue;
    std::vector<core::diagnostic::Diagnostic> expected = own.value().diagnostics;
    for (const auto& e : report.entries()) {
      for (const auto& d : own.value().diagnostics)
        EXPECT_NE(d.message(), txf::LossReport::message(e)) << "noted twice";
    }
    report.render(family, expected);
    EXPECT_TRUE(emitted.value().diagnostics == expected);
    EXPECT_FALSE(report.empty());
    ++written;
  }
  EXPECT_GT(written, 0u);
}

TEST(FormatRoads, ValuesOutsideATargetsRangeStillReadBack) {
  struct Case {
    const char* token;
    const char* name;
    std::string text;
  };
  const std::string area = "18446744073709551615";
  const std::string pm_bus_tail =
      R"(, "bus_type": 3, "vm": 1.0, "va": 0.0, "base_kv": 100.0, "vmax": 1.1,
      "vmin": 0.9, "index": 1, "area": )" + area + R"(}}, "branch": {}, "gen": {}, "load": {}, "shunt": {},
      "storage": {}, "switch": {}, "dcline": {}})";
  const Case cases[] = {
      {"matpower", "base.m",
       "function mpc = base\nmpc.version = '2';\nmpc.baseMVA = 0;\n"
       "mpc.bus = [1 3 0 0 0 0 1 1 0 100 1 1.1 0.9];\nmpc.gen = [];\nmpc.branch = [];\n"},
      {"matpower", "negative.m",
       "function mpc = negative\nmpc.version = '2';\nmpc.baseMVA = -5;\n"
       "mpc.bus = [1 3 0 0 0 0 1 1 0 100 1 1.1 0.9];\nmpc.gen = [];\nmpc.branch = [];\n"},
      {"powermodels-json", "zone.json",
       R"({"baseMVA": 100.0, "per_unit": true, "name": "z", "bus": {"1": {"bus_i": 1, "zone": 9223372036854775808)" +
           pm_bus_tail},
      {"powermodels-json", "area.json",
       R"({"baseMVA": 100.0, "per_unit": true, "name": "z", "bus": {"1": {"bus_i": 1, "zone": 1)" +
           pm_bus_tail},
  };
  for (const Case& c : cases) {
    auto r = txf::read_transmission_source(memory(c.name, c.text, c.token), std::nullopt);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().fmt_display();
    expect_reads_back(r->network, c.name);
  }
}

TEST(FormatRoads, UnchangedCasesReplayTheirBytes) {
  std::size_t checked = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!has_reader(row) || !txf::has_target(row) || !row.can_emit) continue;
    for (const Sample& sample : samples(row)) {
      SCOPED_TRACE(sample.path.string());
      auto out = kelvane::emit::emit_module_request(sample.module, row.token,
                                                    *core::output::check_output_root("out"));
      ASSERT_TRUE(out.ok()) << out.error().fmt_display();
      EXPECT_EQ(out->fidelity, core::output::Fidelity::ExactSameFormat);
      const auto& artifacts = std::get<core::output::MemoryPlace>(out->place).artifacts;
      ASSERT_EQ(artifacts.size(), 1u);
      EXPECT_EQ(artifacts[0].bytes, testing::slurp(sample.path));
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no public cases of a format with a reader";
}

TEST(FormatRoads, BadInputIsRefusedWithACode) {
  const std::string inputs[] = {
      "",       "\xEF\xBB\xBF",        "\xFF\xFE\x00", "{", "[[[[", "{\"a\": 1}", "0 / END\nQ\n",
      "\n\n\n", std::string(300, 'x'),
  };
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!has_reader(row)) continue;
    const std::string name =
        "bad." + std::string(row.extensions[0].extension.empty() ? std::string_view("json")
                                                                 : row.extensions[0].extension);
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(row.token) + ": " + input.substr(0, 20));
      auto r = txf::read_transmission_source(memory(name, input, row.token), std::nullopt);
      if (r.ok()) {
        EXPECT_FALSE(r->network->buses->empty());
        continue;
      }
      EXPECT_FALSE(r.error().code().empty());
      EXPECT_TRUE(r.error().has_retained_source()) << r.error().fmt_display();
    }
    // No case at all is never a network.
    EXPECT_FALSE(txf::read_transmission_source(memory(name, "", row.token), std::nullopt).ok());
  }
}

// ---- The drivers that read raw bytes, folders and profile sets ----

// A driver that reads a source other than one case text: the raw bytes, a
// folder or a set of profile documents.
bool reads_more_than_a_text(const txf::FormatRow& row) {
  const txf::FormatDriver* driver = txf::format_drivers().of(row);
  return driver && driver->read && !txf::reads_one_text(row) &&
         row.text_read != txf::TextRead::Refused;
}

bool reads_a_directory(const txf::FormatRow& row) {
  return row.read == txf::ReadShape::Folder || row.text_read == txf::TextRead::ProfileSet;
}

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("kvn_roads_" + name);
  fs::remove_all(dir);
  return dir;
}

core::Result<txf::TransmissionRead> read_directory(const fs::path& dir, std::string_view token) {
  auto source = Source::from_path(dir.string());
  if (!source) return std::move(source).error();
  source->set_declared_format(*core::ident::FormatId::parse(token));
  return txf::read_transmission_source(std::move(*source), std::nullopt);
}

// Each public folder or profile set of such a format is read, written by its
// own writer into a folder, and read back from it.
TEST(FormatRoads, FoldersAndProfileSetsSurviveTheirOwnWriter) {
  std::size_t checked = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    const txf::FormatDriver* driver = txf::format_drivers().of(row);
    if (!reads_more_than_a_text(row) || !reads_a_directory(row) || !driver->write) continue;
    const fs::path folder = case_folder(row);
    if (folder.empty()) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_directory()) continue;
      SCOPED_TRACE(entry.path().string());
      auto first = read_directory(entry.path(), row.token);
      if (!first.ok()) continue;  // the folders also hold cases that must be refused
      const fs::path out = fresh_dir(std::string(row.token));
      auto written =
          kelvane::emit::emit_value(Module{ModuleValue(first->network), {}, {}}, row.token,
                                    core::output::OutputTarget::path(out.string()));
      ASSERT_TRUE(written.ok()) << written.error().fmt_display();
      EXPECT_EQ(written->layout, core::output::OutputLayout::Directory);
      auto back = read_directory(out, row.token);
      ASSERT_TRUE(back.ok()) << back.error().fmt_display();
      EXPECT_EQ(back->network->buses->size(), first->network->buses->size());
      EXPECT_EQ(back->network->branches->size(), first->network->branches->size());
      EXPECT_EQ(back->network->generators->size(), first->network->generators->size());
      fs::remove_all(out);
      ++checked;
    }
  }
  if (checked == 0) GTEST_SKIP() << "no public folders or profile sets";
}

// Bad bytes, a bad single document and a folder of bad tables are refused
// with a code and the source, by every such driver.
TEST(FormatRoads, BadSourcesOfManyFilesAreRefusedWithACode) {
  const std::string inputs[] = {"", "\xFF\xFE\x00", "<", "<?xml version=\"1.0\"?><a/>", "{",
                                "name\n\xFF,1\n", std::string(300, 'x')};
  std::size_t checked = 0;
  for (const txf::FormatRow& row : txf::kFormatRows) {
    if (!reads_more_than_a_text(row)) continue;
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(row.token) + ": " + input.substr(0, 20));
      core::Result<txf::TransmissionRead> r = core::Error::from_registry(
          core::diagnostic::codes::REQUEST_FORMAT_UNKNOWN, "unset");
      if (row.read == txf::ReadShape::Folder) {
        const fs::path dir = fresh_dir(std::string(row.token) + "_bad");
        fs::create_directories(dir);
        std::ofstream(dir / std::string(row.directory.marker)) << input;
        r = read_directory(dir, row.token);
        fs::remove_all(dir);
      } else {
        const std::string name =
            "bad." + std::string(row.extensions[0].extension.empty() ? std::string_view("bin")
                                                                     : row.extensions[0].extension);
        r = txf::read_transmission_source(memory(name, input, row.token), std::nullopt);
      }
      ++checked;
      if (r.ok()) {
        EXPECT_FALSE(r->network->buses->empty());
        continue;
      }
      EXPECT_FALSE(r.error().code().empty());
      EXPECT_NE(r.error().code(), "REQUEST.FORMAT.UNKNOWN") << r.error().fmt_display();
      EXPECT_TRUE(r.error().has_retained_source()) << r.error().fmt_display();
    }
  }
  EXPECT_GT(checked, 0u);
}

// ---- The value drivers ----

// Every format of another value has a driver that reads its road, and a
// source declared in it reaches that road: hostile bytes are refused with a
// code (never the refusal of a road without a reader) and the source.
TEST(FormatRoads, EveryValueFormatIsReadByADriver) {
  for (const core::ident::ValueFormatRow& row : core::ident::kValueFormatRows) {
    SCOPED_TRACE(std::string(row.token));
    const registry::ValueDriver* driver = registry::value_driver(row.token);
    ASSERT_NE(driver, nullptr);
    ASSERT_NE(driver->read, nullptr);
    EXPECT_NE(registry::road_reader(driver->road), nullptr);
    for (std::string_view input : {"", "\xFF\xFE\x00", "{", "[1, 2", "New x\n\xFF"}) {
      const std::string_view extension = row.output_extension.value_or("");
      auto m = read::parse_request(memory("bad." + std::string(extension.substr(
                                                       extension.rfind('.') + 1)),
                                          input, row.token),
                                   {});
      if (m.ok()) continue;
      EXPECT_FALSE(m.error().code().empty());
      EXPECT_EQ(m.error().fmt_display().find("this build has no reader"), std::string::npos)
          << m.error().fmt_display();
      EXPECT_TRUE(m.error().has_retained_source()) << m.error().fmt_display();
    }
  }
  // Every road of the parse targets but the transmission roads has a
  // driver; every driver's token is a row's.
  for (const registry::ValueDriver& d : registry::value_drivers()) {
    SCOPED_TRACE(std::string(d.token));
    EXPECT_TRUE(core::ident::find_value_format(txf::normalize_case_format_name(d.token)) ||
                txf::find_format_row(d.token));
    EXPECT_EQ(registry::road_reader(d.road)->road, d.road);
  }
}

// The drivers' writes: every value row that can be written names its
// value's road, and a versioned name is refused for any other value.
TEST(FormatRoads, VersionedNamesAreWrittenOnlyByTheirRoad) {
  const txf::FormatRow& row = txf::format_row(txf::CaseFormatName::Matpower);
  const auto& sample_dir = case_folder(row);
  if (sample_dir.empty()) GTEST_SKIP() << "no public cases";
  const auto files = case_files(row);
  ASSERT_FALSE(files.empty());
  auto m = read_file(files.front(), row);
  ASSERT_TRUE(m.ok());
  for (const core::ident::ValueFormatRow& v : core::ident::kValueFormatRows) {
    for (std::string_view name : v.versioned.names) {
      if (name.empty()) continue;
      const registry::ValueDriver* driver = registry::value_driver(v.token);
      ASSERT_TRUE(driver && driver->write_versioned) << name;
      auto out =
          kelvane::emit::emit_module_request(*m, name, *core::output::check_output_root("out"));
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().code(), "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE") << name;
    }
    if (v.versioned.prefix.empty()) continue;
    auto unknown = kelvane::emit::emit_module_request(*m, std::string(v.versioned.prefix) + "9.9.9",
                                                      *core::output::check_output_root("out"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().code(), "REQUEST.EMIT.UNKNOWN_FORMAT");
  }
}

}  // namespace
}  // namespace kelvane
