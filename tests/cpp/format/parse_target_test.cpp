/*
 * Checks how a source is sorted to a reading road before it is parsed. A declared format settles
 * the question; otherwise the file name, then the content, or for a folder its entries, decide.
 * The result carries the kind of road together with optional findings, such as the JSON
 * classification, that later steps can reuse. Most sources are built in memory, while the folder
 * cases write small files to a temporary directory and resolve it again after adding to it. The
 * last test covers the GOC3 probe directly.
 */
#include "tx/format/dispatch/parse_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tx/format/goc3/probe.hpp"

namespace kelvane::tx::format {
namespace {

namespace fs = std::filesystem;
using Kind = ParseTarget::Kind;
using core::source::Bytes;
using core::source::Source;

// Leaving declared empty lets the name and content decide. A declared text must parse as a format
// id, which does not require a known format: nonsense passes and is sorted to Transmission.
Source memory(std::string name, std::string bytes, std::optional<std::string> declared = {}) {
  auto s = Source::from_memory(std::move(name), Bytes::copy_of(bytes));
  EXPECT_TRUE(s.ok());
  Source src = std::move(*s);
  if (declared) src.set_declared_format(*core::ident::FormatId::parse(*declared));
  return src;
}

// On failure a default target is returned, so the test records the error and carries on without
// dereferencing a failed result.
ParseTarget resolve(const Source& s) {
  auto t = resolve_parse_target(s);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().fmt_display());
  return t.ok() ? *t : ParseTarget{};
}

TEST(ParseTarget, DeclaredFormatWins) {
  struct Case {
    const char* declared;
    Kind kind;
  };
  // The spelling matters: gridfm gives Archive, but grid-fm is sorted like the unknown name
  // nonsense.
  const Case cases[] = {
      {"pm", Kind::Transmission},       {"geo-json", Kind::Geographic},
      {"pwd", Kind::Geographic},        {"psse-con", Kind::AnalysisFile},
      {"opendss", Kind::Distribution},  {"pypsa-csv", Kind::Folder},
      {"gridfm", Kind::Archive},         {"grid-fm", Kind::Transmission},
      {"opfdata", Kind::Dataset},       {"goc3-json", Kind::Challenge},
      {"egret", Kind::CaseText},        {"rawx", Kind::Transmission},
      {"nonsense", Kind::Transmission},
  };
  for (const Case& c : cases) {
    ParseTarget t = resolve(memory("case.m", "x", std::string(c.declared)));
    EXPECT_EQ(t.kind, c.kind) << c.declared;
    // The content is not classified when a format is declared, so there is no hint, and even
    // opendss leaves the distribution index empty.
    EXPECT_FALSE(t.hint) << c.declared;
    EXPECT_FALSE(t.dist_index) << c.declared;
  }
}

TEST(ParseTarget, NameExtensionAndContent) {
  using classify::JsonClassification;
  using classify::JsonClassStatus;
  ParseTarget pm = resolve(memory("sys.JSON", R"({"bus":[],"gen":[],"branch":[]})"));
  EXPECT_EQ(pm.kind, Kind::Transmission);
  EXPECT_EQ(pm.hint, (JsonClassification{JsonClassStatus::KnownTransmission, 1}));
  // The txt extension settles nothing, so the content is examined; the byte order mark and the
  // blanks are skipped before the opening brace is found.
  EXPECT_EQ(resolve(memory("data.txt", "\xEF\xBB\xBF  \n{\"gen\":1}")).hint,
            (JsonClassification{JsonClassStatus::KnownTransmission, 1}));
  ParseTarget pct = resolve(memory("data.txt", "% comment"));
  EXPECT_EQ(pct.kind, Kind::Transmission);
  EXPECT_FALSE(pct.hint);
  // The geo suffix needs a dot or an underscore before it. In northgeo.json it has neither, so the
  // document is classified as plain JSON and stays unrecognized.
  EXPECT_EQ(resolve(memory("north.geo.json", "{}")).kind, Kind::Geographic);
  EXPECT_EQ(resolve(memory("north_geo.json", "{}")).kind, Kind::Geographic);
  EXPECT_EQ(resolve(memory("northgeo.json", "{}")).hint,
            (JsonClassification{JsonClassStatus::Unrecognized, 0}));
  // The content is empty, so the extension alone selects the index.
  EXPECT_EQ(resolve(memory("case.dss", "")).dist_index, kDistDss);
  EXPECT_EQ(resolve(memory("a.json", R"({"bus":{},"linecode":{}})")).dist_index, kDistBmopfJson);
  // The case-text road carries the classification on, so it is not made twice.
  ParseTarget egret = resolve(memory("a.json", R"({"elements":{},"system":{}})"));
  EXPECT_EQ(egret.kind, Kind::CaseText);
  EXPECT_TRUE(egret.hint);
  EXPECT_EQ(resolve(memory("a.json", R"({"network":{},"time_series_output":{}})")).kind,
            Kind::Challenge);
  EXPECT_EQ(resolve(memory("x.mon", "")).analysis, AnalysisFileKind::MonitoredFile);
  EXPECT_EQ(resolve(memory("x.pwd", "")).kind, Kind::Geographic);
  EXPECT_EQ(resolve(memory("case.m", "{\"gen\":1}")).hint, std::nullopt);  // extension first
  // Bytes that are not UTF-8 are left to the transmission reader.
  EXPECT_EQ(resolve(memory("a.json", "{\xFF}")), (ParseTarget{}));
}

TEST(ParseTarget, StoredModuleIsRefusedWithoutDeclaredFormat) {
  auto t = resolve_parse_target(memory("m.json", R"({"schema": "kvn-ir"})"));
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().code(), "REQUEST.PARSE.KELVANE_IR");
  EXPECT_EQ(t.error().principal()->message(),
            "Kelvane IR is not a grid exchange format; call deserialize(source)");
  // The same document passes once a format is declared, because the refusal belongs to the
  // undeclared road.
  EXPECT_TRUE(resolve_parse_target(memory("m.json", R"({"schema": "kvn-ir"})", "pm")).ok());
}

class ParseTargetDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep the folders of different tests apart.
    dir_ = fs::temp_directory_path() /
           ("kvn_pt_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent folders first, so a nested path can be given in one call.
  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel, std::ios::binary) << bytes;
  }
  // Opens the folder anew on each call, so files put between two calls are seen by the second.
  ParseTarget resolve_dir() {
    auto s = Source::from_path(dir_.string());
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().fmt_display());
    return resolve(*s);
  }
  fs::path dir_;
};

TEST_F(ParseTargetDir, Goc3BeforePyPsa) {
  put("network.csv", "name\n");
  // Both marks are present, network.csv for PyPSA and this document for GOC3, and the document
  // wins.
  put("problem.json", R"({"network":{},"time_series_input":{},"reliability":{}})");
  EXPECT_EQ(resolve_dir().kind, Kind::Challenge);
}

TEST_F(ParseTargetDir, SolutionOnlyIsGoc3ButNullOutputIsNot) {
  // A null time_series_output does not count as a solution, and the malformed file after it is
  // passed over without an error.
  put("b.JSON", R"({"time_series_output": null, "network": {}})");
  put("c.json", "{broken");
  EXPECT_EQ(resolve_dir().kind, Kind::Transmission);
  // The array form works by position: the fourth element is the one that is not null, and it is
  // enough to make the folder a challenge.
  put("d.json", R"([null, null, null, {"x": 1}])");
  EXPECT_EQ(resolve_dir().kind, Kind::Challenge);
}

TEST_F(ParseTargetDir, PyPsaAndGridFm) {
  // The file is empty, so its name and place decide. Here it lies two folders down, in case1/raw;
  // three folders down, in the next test, it no longer counts.
  put("case1/raw/bus_data.parquet", "");
  EXPECT_EQ(resolve_dir().kind, Kind::Archive);
}

TEST_F(ParseTargetDir, DeepParquetIsNotGridFm) {
  put("a/b/c/bus_data.parquet", "");
  EXPECT_EQ(resolve_dir().kind, Kind::Transmission);
  put("network.csv", "");
  EXPECT_EQ(resolve_dir().kind, Kind::Folder);
}

TEST(Goc3Probe, ShapesAndErrors) {
  auto probe = [](std::string text) {
    auto s = Source::from_memory("p.json", Bytes::copy_of(text));
    return goc3::probe_goc3_document(**s->primary_buffer());
  };
  // Presence of the three members is what counts: their values here are two numbers and an empty
  // array, and the document is still a problem.
  auto p = probe(R"({"network": 1, "time_series_input": 2, "reliability": [], "x": {}})");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(p->is_problem());
  EXPECT_FALSE(p->is_solution());
  // A repeated member, an array of the wrong shape and a bare string are valid JSON, so they are
  // reported as not_a_document; broken JSON is an error instead, with the source name at the front
  // of its message.
  EXPECT_TRUE(probe(R"({"network": 1, "network": 2})")->not_a_document);
  EXPECT_TRUE(probe(R"([1, 2])")->not_a_document);
  EXPECT_TRUE(probe(R"("text")")->not_a_document);
  auto bad = probe(R"({"network": )");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), "PARSE.GOC3.MALFORMED");
  EXPECT_TRUE(bad.error().principal()->message().starts_with("p.json: "))
      << bad.error().fmt_display();
  EXPECT_FALSE(probe(R"({} x)").ok());
  // Deep values are skipped without recursion.
  std::string deep = R"({"network": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_TRUE(probe(deep)->network);
}

}  // namespace
}  // namespace kelvane::tx::format
