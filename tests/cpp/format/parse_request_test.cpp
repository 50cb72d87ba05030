/*
 * Checks how a read request picks a reader, which format it records and how it limits where a file
 * may lie. The folder tests swap fake drivers into a reader table, so the choice of driver is
 * observed without real parsing. The JSON tests run each text twice, once with the default drivers
 * and once with a table whose keyed readers are removed, and compare the two outcomes as strings.
 * Those strings hold the errors, diagnostics, recorded format and rewritten networks, so a
 * difference in any of them shows up.
 */
#include "kelvane/read/parse_request.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "prob/collect/dynamic.hpp"
#include "tx/format/dispatch/transmission_read.hpp"
#include "tx/format/powermodels/writer.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
namespace txf = tx::format;
using core::source::Bytes;
using core::source::Source;

// The smallest network the fakes can return: one default bus, stamped with the format of the
// reader that claims to have read it.
txf::NetworkResult one_bus(tx::network::SourceFormat format) {
  tx::network::BalancedNetwork net("n", 100);
  net.make_mut().buses.mut().push_back(tx::network::Bus{});
  net.make_mut().source_format = format;
  return net;
}

// Ignores the folder's content and checks only that the caller supplied the folder entries.
txf::NetworkResult fake_pypsa(const txf::ReadInput& in, tx::collect::FindingCollector&) {
  EXPECT_TRUE(in.entries);
  return one_bus(tx::network::SourceFormat::pypsa_csv);
}
// Checks that a child file can be opened through the folder source, then returns a fixed network.
txf::NetworkResult fake_cgmes(const txf::ReadInput& in, tx::collect::FindingCollector&) {
  EXPECT_TRUE(in.source->child_buffer("EQ.xml").ok());
  return one_bus(tx::network::SourceFormat::cgmes);
}
// Never looks at its input, which is why the case file written by SetUp can hold just the text
// mpc.
txf::NetworkResult fake_matpower(const txf::ReadInput&, tx::collect::FindingCollector&) {
  return one_bus(tx::network::SourceFormat::matpower);
}
// Answers that the folder has no time series, so a read with this check goes on to the static
// reader.
tx::TxResult<bool> static_folder(const txf::ReadInput&) {
  return false;
}
// Says Yes to any folder, including one that holds a PyPSA network. The tests can therefore tell
// whether PyPSA was considered before this answer was taken.
txf::Identify sniffs_folders(const txf::SourceView& view) {
  return view.source.is_directory() ? txf::Identify::Yes : txf::Identify::No;
}
constexpr txf::FormatDriver kFakePypsa{.read = fake_pypsa};
// Differs from the driver above in has_series alone, so a change of outcome between the two comes
// from that check.
constexpr txf::FormatDriver kFakePypsaWithSeries{.read = fake_pypsa, .has_series = static_folder};
constexpr txf::FormatDriver kFakeCgmes{.identify = sniffs_folders, .read = fake_cgmes};
constexpr txf::FormatDriver kFakeMatpower{.read = fake_matpower};

class ParseRequestDir : public ::testing::Test {
 protected:
  // The folder is named after the running test, so tests of this fixture do not share files, and
  // leftovers of an aborted run are removed first. The grid folder deliberately carries the marks
  // of two formats, network.csv and EQ.xml.
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("kvn_req_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "grid" / "sub");
    std::ofstream(dir_ / "grid" / "network.csv") << "name\n";
    std::ofstream(dir_ / "grid" / "EQ.xml") << "<rdf:RDF/>\n";
    std::ofstream(dir_ / "grid" / "sub" / "case.m") << "mpc\n";
    readers_.set(txf::CaseFormatName::PypsaCsv, &kFakePypsa);
    readers_.set(txf::CaseFormatName::Cgmes, &kFakeCgmes);
    readers_.set(txf::CaseFormatName::Matpower, &kFakeMatpower);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Uses readers_ as it stands at the call, so a test can replace a driver between two reads.
  core::Result<Module> parse(const fs::path& path, read::ParseRequest request = {}) {
    auto s = Source::from_path(path.string());
    EXPECT_TRUE(s.ok());
    return read::parse_request(std::move(*s), request, readers_);
  }

  fs::path dir_;
  // Holds pointers to drivers, which must outlive the table; the fakes are constants at namespace
  // scope.
  txf::FormatDrivers readers_;
};

TEST_F(ParseRequestDir, PyPsaFolderHoldingCgmesProfilesIsNotRecordedAsCgmes) {
  read::ParseRequest request;
  request.declared_format = *core::ident::FormatId::parse("pypsa-csv");
  // The driver set by SetUp has no has_series, so the declared PyPSA folder is refused instead of
  // being read or handed to the CGMES driver. The error still carries the source.
  auto m = parse(dir_ / "grid", request);
  // A PyPSA folder needs the series check of the PyPSA reader first.
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error().code(), "REQUEST.FORMAT.UNKNOWN");
  EXPECT_TRUE(m.error().retained_source());
  readers_.set(txf::CaseFormatName::PypsaCsv, &kFakePypsaWithSeries);
  // No format is declared here, so the folder's own files decide.
  auto folder = parse(dir_ / "grid");
  ASSERT_TRUE(folder.ok()) << folder.error().fmt_display();
  EXPECT_EQ(folder->records.retained_source->declared_format()->view(), "pypsa-csv");

  // Through the transmission road the folder reads as PyPSA (network.csv
  // comes first) and is recorded under its own format.
  auto s = Source::from_path((dir_ / "grid").string());
  auto read = txf::read_transmission_source(std::move(*s), std::nullopt, readers_);
  ASSERT_TRUE(read.ok()) << read.error().fmt_display();
  EXPECT_EQ(read->records.retained_source->declared_format()->view(), "pypsa-csv");

  // A declared format overrides the order of detection: the same folder is now read and recorded
  // as CGMES.
  auto declared_cgmes = Source::from_path((dir_ / "grid").string());
  declared_cgmes->set_declared_format(*core::ident::FormatId::parse("cgmes"));
  auto cg = txf::read_transmission_source(std::move(*declared_cgmes), std::nullopt, readers_);
  ASSERT_TRUE(cg.ok()) << cg.error().fmt_display();
  EXPECT_EQ(cg->records.retained_source->declared_format()->view(), "cgmes");
}

TEST_F(ParseRequestDir, AcquisitionRoot) {
  read::ParseRequest request;
  // The file lies one folder below the root, in sub, so a root need not be the direct parent.
  request.acquisition_root = (dir_ / "grid").string();
  auto ok = parse(dir_ / "grid" / "sub" / "case.m", request);
  ASSERT_TRUE(ok.ok()) << ok.error().fmt_display();

  request.acquisition_root = (dir_ / "grid" / "sub" / "deeper").string();
  // The root must exist, otherwise the request would fail as a missing path, as below, and not as
  // a file outside the root. The file is in sub and the root is sub/deeper, so the root lies
  // beneath the file's folder and does not contain it.
  fs::create_directories(dir_ / "grid" / "sub" / "deeper");
  auto outside = parse(dir_ / "grid" / "sub" / "case.m", request);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().code(), "REQUEST.SOURCE.INVALID_PATH");
  EXPECT_TRUE(outside.error().principal()->message().find("is outside the requested acquisition "
                                                          "root") != std::string::npos);

  request.acquisition_root = (dir_ / "missing").string();
  auto missing = parse(dir_ / "grid" / "sub" / "case.m", request);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), "READ.IO.METADATA");
  EXPECT_EQ(missing.error().principal()->message(),
            "cannot open source `" + (dir_ / "missing").string() + "`");

  // The explicit length of 3 keeps the NUL inside the string; without it the constructor would
  // stop after a.
  request.acquisition_root = std::string("a\0b", 3);
  auto nul = parse(dir_ / "grid" / "sub" / "case.m", request);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().code(), "READ.IO.METADATA");

  // This root exists, so the refusal comes from the source being in memory.
  request.acquisition_root = dir_.string();
  auto memory = read::parse_request(
      std::move(*Source::from_memory("case.m", Bytes::copy_of("mpc"))), request, readers_);
  ASSERT_FALSE(memory.ok());
  EXPECT_EQ(memory.error().principal()->message(), "an acquisition root applies to a file source");
}

// The read road of a module: its failure with every diagnostic, or its
// diagnostics, recorded format and network (written as PowerModels JSON),
// or each point of its series by label with its network.
std::string outcome(const core::Result<Module>& m) {
  std::string out;
  // Diagnostics are taken from the module or from the error, so both roads are compared on them
  // even when the read fails.
  const auto& diagnostics = m ? m->diagnostics : m.error().diagnostics();
  if (!m) out = "failed: " + m.error().fmt_display() + "\n";
  for (const auto& d : diagnostics) out += std::string(d.code()) + " " + d.message() + "\n";
  if (!m) return out;
  // A source recorded without a format shows as a dash, which keeps it distinct from any named
  // format.
  out += m->records.sources.at(0).format ? std::string(m->records.sources.at(0).format->view()) : "-";
  if (const auto* net = m->value.get_if<tx::network::BalancedNetwork>()) {
    out += "\n" + txf::powermodels::write_json(*net).text;
  }
  if (const auto* series = m->value.get_if<prob::collect::DynamicTimeSeries>()) {
    // Values and time points are parallel: index p gives the network and its label. A point that
    // holds something other than a balanced network contributes its label alone.
    for (std::size_t p = 0; p < series->values.size(); ++p) {
      out += "\npoint " + (*series->time_points)[p].label + "\n";
      const auto entry = series->values.at(p);
      if (const auto* net = entry.get_if<tx::network::BalancedNetwork>()) {
        out += txf::powermodels::write_json(*net).text;
      }
    }
  }
  return out;
}

// A `.json` document is read as PowerModels JSON before it is classified;
// every answer is the classified road's: documents of other formats, ones the
// passes refuse, texts that are not UTF-8 and PowerModels reads that fail.
TEST(ParseRequest, JsonReadBeforeClassifyingAnswersAsTheClassifiedRoad) {
  // The closing brace of the document is left off so that entries can append members; pm by itself
  // is therefore a truncated document.
  const std::string pm =
      R"({"baseMVA": 100, "bus": {"1": {"bus_i": 1, "index": 1, "bus_type": 3, "vm": 1.0}})";
  const std::string texts[] = {
      pm + "}",
      pm + R"(, "name": "x", "per_unit": false, "other": [1, {"a": "\u00e9"}]})",
      pm + R"(, "gencost": 1})",
      pm + R"(, "gencost": 1, "gencost": 2})",
      pm + R"(, "generator": {}, "switch": {}})",
      pm + R"(, "line": {}})",
      pm + R"(, "data_model": 1})",
      pm + R"(, "schema": "kvn-ir"})",
      pm + R"(, "_class": "pandapowerNet"})",
      pm + R"(, "elements": {}, "system": {}})",
      pm + R"(, "network": {"caseid": 1}})",
      pm + R"(, "grid": {"nodes": 1e400}})",
      pm + R"(, "x": "\ud800"})",
      pm + ", \"x\": \"\xff\"}",
      pm + ", \"x\": \"\xc3\xa9\"}",
      pm + ", \"x\": [\"\xe2\x82\"]}",
      pm + ", \"bus\": {}}",
      pm + "} x",
      pm,
      R"({"version": "1.2", "baseMVA": 100, "bus": {"1": {"bus_i": 1}}})",
      "\xEF\xBB\xBF" + pm + "}",
      "\xEF\xBB\xBF\xEF\xBB\xBF" + pm + "}",
      R"({"baseMVA": 100})",
      R"({"bus": {}, "load": {}})",
      R"([100, false, false, "n", {"1": {"bus_i": 1}}])",
      "{}",
      "",
  };
  txf::FormatDrivers classified = txf::format_drivers();
  // A copy of the default driver, changed below. It is static because the table keeps a pointer to
  // it.
  static txf::FormatDriver unkeyed = *classified.of(txf::format_row(txf::CaseFormatName::PowerModelsJson));
  // Without the keyed reader the request has to classify the document first, which makes this
  // table the reference for the comparison.
  unkeyed.read_keyed = nullptr;
  classified.set(txf::CaseFormatName::PowerModelsJson, &unkeyed);
  for (const std::string& text : texts) {
    // The upper-case name checks that the extension is matched the same way on both roads whatever
    // its case.
    for (const char* name : {"a.json", "A.JSON"}) {
      // Builds a new source per call, as parse_request takes its source by move.
      auto memory = [&] { return *Source::from_memory(name, Bytes::copy_of(text)); };
      const std::string first = outcome(read::parse_request(memory(), {}));
      EXPECT_EQ(first, outcome(read::parse_request(memory(), {}, classified))) << text;
    }
  }
}

// An EGRET document is read the same way after PowerModels JSON, and a
// declared one without its classification; every answer is the classified
// road's, series and refusals included.
TEST(ParseRequest, EgretReadBeforeClassifyingAnswersAsTheClassifiedRoad) {
  // Two braces are left open, that of system and that of the document. An entry starting with a
  // comma adds to system, as in eg followed by a time_keys member and two braces; an entry
  // starting with a brace closes system first and adds to the document.
  const std::string eg =
      R"({"elements": {"bus": {"1": {"matpower_bustype": "ref"}, "2": {}},)"
      R"( "branch": {"1": {"from_bus": "1", "to_bus": "2", "reactance": 0.1}}},)"
      R"( "system": {"baseMVA": 100)";
  // Series and snapshots are mixed, since time_keys decides between them: a list of labels, an
  // empty list and null are all present. One entry spells time_keys with an escaped t as the value
  // of x, where it is text and not a member name. The byte runs ed a0 80 and f4 90 80 80 are an
  // encoded surrogate and a code point above the Unicode range, both invalid in UTF-8.
  const std::string texts[] = {
      eg + "}}",
      eg + R"(}, "model_name": "m", "other": [1, {"a": "\u00e9"}]})",
      eg + R"(, "time_keys": null}})",
      eg + R"(, "time_keys": ["t1", "t2"]}})",
      eg + R"(, "time_keys": []}})",
      eg + R"(}, "baseMVA": 1, "bus": {}, "gen": 2})",
      eg + R"(}, "bus": 1, "bus": 2})",
      eg + R"(}, "system": {}})",
      eg + R"(}, "line": {}})",
      eg + R"(}, "data_model": 1})",
      eg + R"(}, "schema": "kvn-ir"})",
      eg + R"(}, "_class": "pandapowerNet"})",
      eg + R"(}, "network": {"caseid": 1}})",
      eg + R"(}, "metadata": 1e400})",
      eg + R"(}, "x": 1e400})",
      eg + R"(}, "x": "\ud800"})",
      eg + R"(}, "x": "\u0074ime_keys"})",
      eg + "}, \"x\": \"\xff\"}",
      // Series whose text is not UTF-8 somewhere (a label, a member of the
      // system or of the document, a key, an element's field, a list of a
      // series), beside one that is.
      eg + ", \"time_keys\": [\"t\xc3\xa9\", \"t2\"]}}",
      eg + ", \"time_keys\": [\"t\xff\", \"t2\"]}}",
      eg + ", \"time_keys\": [\"t1\", \"t2\"], \"x\": \"\xc3\"}}",
      eg + ", \"time_keys\": [\"t1\", \"t2\"]}, \"x\": [\"\xe2\x82\"]}",
      eg + ", \"time_keys\": [\"t1\", \"t2\"]}, \"\xff\": 1}",
      R"({"elements": {"bus": {"1": {"matpower_bustype": "ref", "name": ")" "\xed\xa0\x80"
      R"("}}}, "system": {"time_keys": ["t1", "t2"]}})",
      R"({"elements": {"bus": {"1": {"matpower_bustype": "ref"}}, "load": {"1": {"bus": "1",)"
      R"( "p_load": {"data_type": "time_series", "values": [1, ")" "\xf4\x90\x80\x80"
      R"("]}}}}, "system": {"time_keys": ["t1", "t2"]}})",
      eg + "}} x",
      eg + "}",
      // Snapshots with a byte that is not UTF-8, or a character that is, in
      // each place the direct reading takes one: a skipped value of the
      // document, of `elements` or of `system`, an element name, a kept
      // member, an unlisted generator member, a presence key, a field's
      // text or other value, the model name, a cost and start-up steps.
      eg + "}, \"x\": [\"\xc3\xa9\"]}",
      eg + "}, \"x\": {\"y\": \"\xe2\x82\"}}",
      eg + ", \"x\": \"\xff\"}}",
      eg + ", \"x\": [\"\xc3\xa9\"]}}",
      eg + "}, \"model_name\": \"\xff\"}",
      eg + "}, \"model_name\": [\"\xff\"]}",
      eg + "}, \"model_name\": \"m\xc3\xa9\"}",
  };
  // Fragments of the elements object, each ending in a comma so that a load member can follow. The
  // odd bytes stand in ordinary literals between raw ones, because a raw literal would keep the
  // backslash as text.
  const std::string elements[] = {
      R"("area": {"a": ")" "\xff" R"("}, )",
      R"("area": {"a": ")" "\xc3\xa9" R"("}, )",
      R"("bus": {"1": {"matpower_bustype": "ref"}, ")" "\xff" R"(": {}}, )",
      R"("bus": {"1": {"matpower_bustype": "ref"}, "b)" "\xc3\xa9" R"(": {}}, )",
      R"("bus": {"1": {"matpower_bustype": "ref", "note": [")" "\xff" R"("]}}, )",
      R"("bus": {"1": {"matpower_bustype": "ref", "note": ")" "\xc3\xa9" R"("}}, )",
      R"("bus": {"1": {"matpower_bustype": "ref", "name": ")" "\xed\xa0\x80" R"("}}, )",
      R"("bus": {"1": {"matpower_bustype": [")" "\xff" R"("]}}, )",
      R"("bus": {"1": {"matpower_bustype": "ref", "area": ")" "\xc3\xa9" R"("}}, )",
      R"("generator": {"1": {"bus": "1", "fuel": ")" "\xff" R"("}}, )",
      R"("generator": {"1": {"bus": "1", "fuel": ")" "\xc3\xa9" R"("}}, )",
      R"("generator": {"1": {"bus": "1", "startup_cost": [[1, ")" "\xff" R"("]]}}, )",
      R"("generator": {"1": {"bus": "1", "p_cost": {"data_type": ")" "\xff" R"(",)"
      R"( "cost_curve_type": "polynomial", "values": {"0": 1}}}}, )",
      R"("generator": {"1": {"bus": "1", "p_cost": {"x": ")" "\xff" R"(",)"
      R"( "data_type": "cost_curve", "cost_curve_type": "polynomial", "values": {"0": 1}}}}, )",
      R"("shunt": {"1": {"bus": "1", "shunt_type": ")" "\xff" R"("}}, )",
      R"("branch": {"1": {"from_bus": "1", "to_bus": "2", "branch_type": [")" "\xff" R"("]}}, )",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  for (const std::string& e : elements) {
    // A fragment that brings its own bus member gets no second one, which would repeat the key.
    // The others get two buses, 1 and 2, so that their references to them resolve.
    const std::string buses = e.starts_with(R"("bus")")
                                  ? ""
                                  : R"("bus": {"1": {"matpower_bustype": "ref"}, "2": {}}, )";
    all.push_back(R"({"elements": {)" + buses + e +
                  R"("load": {"1": {"bus": "1"}}}, "system": {"baseMVA": 100}})");
  }
  // Whole documents that do not fit the pattern above: array forms, a null or short system, a bad
  // field value, byte order marks and empty input.
  all.insert(all.end(), {
      R"({"version": "1.2", "elements": {}, "system": {"baseMVA": 1}})",
      R"({"system": [100, ["t"]], "elements": {}})",
      R"({"system": [100], "elements": {}})",
      R"({"system": null, "elements": {}})",
      R"({"elements": {"bus": {"1": {"vm": "x"}}}, "system": {"baseMVA": 1}})",
      R"({"elements": {}, "system": {"baseMVA": 1}})",
      R"(["m", {"baseMVA": 100}, {"bus": {"1": {}}}])",
      "\xEF\xBB\xBF" + eg + "}}",
      "\xEF\xBB\xBF\xEF\xBB\xBF" + eg + "}}",
      "{}",
      "",
  });
  txf::FormatDrivers classified = txf::format_drivers();
  static txf::FormatDriver unkeyed = *classified.of(txf::format_row(txf::CaseFormatName::EgretJson));
  // Both keyed readers are cleared, the one for snapshots and the one for series; leaving either
  // would let some texts skip classification in the reference table too.
  unkeyed.read_keyed = nullptr;
  unkeyed.read_series_keyed = nullptr;
  classified.set(txf::CaseFormatName::EgretJson, &unkeyed);
  for (const std::string& text : all) {
    // The empty string stands for no declared format; the other two are names under which EGRET
    // can be declared.
    for (const char* declared : {"", "egret-json", "egret"}) {
      // The second name carries the extension of another format, so the declared name and the
      // extension can disagree.
      for (const char* name : {"a.json", "A.rawx"}) {
        read::ParseRequest request;
        if (*declared) request.declared_format = *core::ident::FormatId::parse(declared);
        auto memory = [&] { return *Source::from_memory(name, Bytes::copy_of(text)); };
        const std::string first = outcome(read::parse_request(memory(), request));
        EXPECT_EQ(first, outcome(read::parse_request(memory(), request, classified)))
            << text << " " << declared << " " << name;
      }
    }
  }
}

}  // namespace
}  // namespace kelvane
