/*
 * Checks how the readers of GO Challenge 3, PSS/E analysis and geographic files refuse bad input,
 * with the exact error code and wording. Some sources go straight to a reader and others through
 * parse_request, which has to pick the reader itself. The results pass through failure, which also
 * requires that the error still carries its source.
 */
#include "kelvane/registry/value_readers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvane/read/parse_request.hpp"

namespace kelvane::registry {
namespace {

namespace fs = std::filesystem;
using core::source::Bytes;
using core::source::Source;
using read::parse_request;

// The three problem roots are present but empty, so the file is recognised as a problem and then
// fails on its first required number. That makes the failure itself the proof of recognition.
const char* kProblem = R"({"network": {}, "time_series_input": {}, "reliability": {}})";
const char* kSolution = R"({"time_series_output": {}})";

// EXPECT_FALSE does not end the function, so a module that was read after all returns an empty
// string here instead of reaching error() on a success.
std::string failure(core::Result<Module> m) {
  EXPECT_FALSE(m.ok());
  if (m.ok()) return "";
  EXPECT_TRUE(m.error().retained_source());
  return m.error().fmt_display();
}

TEST(SideSources, Goc3FromMemory) {
  auto with_solution = Source::from_memory_with("p.json", Bytes::copy_of(kProblem),
                                                {{"s.json", Bytes::copy_of(kSolution)}});
  // Both files are found; the problem is read first and refused.
  EXPECT_EQ(failure(read_goc3_source(std::move(*with_solution))),
            "PARSE.SOURCE.MALFORMED: p.json: GO Challenge 3 JSON read error: missing required "
            "number `network.general.base_norm_mva`");
  auto only_solution = Source::from_memory("s.json", Bytes::copy_of(kSolution));
  EXPECT_EQ(failure(read_goc3_source(std::move(*only_solution))),
            "READ.GOC3.PROBLEM_REQUIRED: a GO Challenge 3 solution file requires the matching "
            "problem file in the same source");
  auto neither = Source::from_memory("x.json", Bytes::copy_of("{}"));
  EXPECT_EQ(failure(read_goc3_source(std::move(*neither))),
            "READ.GOC3.PROBLEM_REQUIRED: the source contains neither a GO Challenge 3 problem file "
            "nor a solution file");
  // The roots hold plain numbers, yet the answer is ambiguity and not malformed data: the presence
  // of the keys decides, before their contents are read.
  auto both = Source::from_memory(
      "b.json", Bytes::copy_of(R"({"network": 1, "time_series_input": 1, "reliability": 1,
                                   "time_series_output": 1})"));
  EXPECT_EQ(failure(read_goc3_source(std::move(*both))),
            "READ.GOC3.AMBIGUOUS_DOCUMENTS: b.json contains both the GO Challenge 3 problem and "
            "solution roots");
}

TEST(SideSources, Goc3FolderOrderAndMalformedFiles) {
  fs::path dir = fs::temp_directory_path() / "kvn_side_goc3";
  // The folder name is fixed, so leftovers of a run that stopped early are removed first; a stray
  // JSON file would change which refusal comes back.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // c.json is created before a.json, while the message must name a.json first, so the order does
  // not follow creation. Each stream is a temporary that closes at the end of its statement, so
  // the file is complete before it is read.
  std::ofstream(dir / "c.json") << kProblem;
  std::ofstream(dir / "a.json") << kProblem;
  // This file has neither set of roots, and it must not appear in the ambiguity message.
  std::ofstream(dir / "z.JSON") << "{\"x\": 1}";
  EXPECT_EQ(failure(parse_request(std::move(*Source::from_path(dir.string())), {})),
            "READ.GOC3.AMBIGUOUS_DOCUMENTS: GO Challenge 3 source contains both `a.json` and "
            "`c.json` as problem data files");
  fs::remove(dir / "c.json");
  // One problem file, a.json, is left, but a broken neighbour still fails the whole source and is
  // named in the error.
  std::ofstream(dir / "m.json") << "{broken";
  auto s = Source::from_path(dir.string());
  std::string malformed = failure(read_goc3_source(std::move(*s)));
  EXPECT_TRUE(malformed.starts_with("PARSE.GOC3.MALFORMED: m.json: ")) << malformed;
  fs::remove_all(dir);
}

TEST(SideSources, TextChecks) {
  // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot continue it, hence one invalid byte at
  // index 0.
  auto con = Source::from_memory("case.con", Bytes::copy_of("\xC3("));
  EXPECT_EQ(failure(parse_request(std::move(*con), {})),
            "READ.CON.NOT_TEXT: a PSS/E contingency description file is not valid UTF-8: invalid "
            "utf-8 sequence of 1 bytes from index 0");
  // The name has no extension to go by; the kind passed to the reader selects the wording about
  // monitored elements.
  auto mon = Source::from_memory("x", Bytes::copy_of("\xFF"));
  EXPECT_TRUE(
      failure(read_psse_analysis_file(std::move(*mon), tx::format::AnalysisFileKind::MonitoredFile))
          .starts_with("READ.MON.NOT_TEXT: a PSS/E monitored element file"));
  auto geo = Source::from_memory("north.geo.json", Bytes::copy_of("\xFF"));
  EXPECT_TRUE(failure(parse_request(std::move(*geo), {})).starts_with("READ.GEO.NOT_TEXT: "));
  // A display file is decided by its extension, whatever it declares.
  auto pwd = Source::from_memory("layout.PWD", Bytes::copy_of("\xFF"));
  // Were the declaration followed, the byte 0xFF would be refused as text, as for north.geo.json
  // above. The PowerWorld error shows that the extension won, in upper case too.
  pwd->set_declared_format(*core::ident::FormatId::parse("geo-json"));
  EXPECT_TRUE(failure(read_geo_source(std::move(*pwd)))
                  .starts_with("PARSE.SOURCE.MALFORMED: PowerWorld .pwd read error: not a "
                               "recognized PowerWorld display file"));
}

}  // namespace
}  // namespace kelvane::registry
