/*
 * Checks how a distribution case is routed to a reader and what the read leaves behind, from
 * format choice through records to emission. Stub readers take the place of real parsing, so a
 * result shows which reader ran and what reached it. Sources built in memory go through the read
 * entry point, which settles the format, calls the matching stub and returns either a module or an
 * error that still holds the source. Later tests emit from such a module and check that the format
 * tables and the two reader sets agree.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "dist/format/name.hpp"
#include "dist/format/read.hpp"
#include "dist/format/registry/dist_rows.hpp"
#include "fixtures.hpp"
#include "kelvane/read/distribution.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane;
namespace df = kelvane::dist::format;
namespace codes = core::diagnostic::codes;
using core::source::Source;
using kelvane::dist::DistError;
using kelvane::dist::DistResult;

// The network is empty apart from its format tag, which is what outcome() later prints to show
// which reader was chosen.
MulticonductorNetwork read_as(DistSourceFormat f) {
  MulticonductorNetworkTables t;
  t.source_format = f;
  return MulticonductorNetwork(std::move(t));
}

// Readers that accept anything; the OpenDSS one acquires every supplied
// buffer named "inc<k>.dss" that the script lists.
DistResult<MulticonductorNetwork> dss(const Source& s, dist::collect::Findings& f) {
  auto primary = s.primary_buffer();
  std::string_view text = (*primary)->view();
  std::size_t at = 0;
  // With "inc0.dss\ninc1.dss\n" the first pass takes bytes 0 to 8 and the next search starts at
  // the newline, finding the second name at 9. A last name without a newline gives end == npos:
  // substr then takes the rest, and the next find from npos ends the loop.
  while ((at = text.find("inc", at)) != std::string_view::npos) {
    std::size_t end = text.find('\n', at);
    (void)s.referenced_buffer(text.substr(at, end - at));
    at = end;
  }
  // Pushed once per read, however many buffers were acquired, so a successful read carries exactly
  // this one finding.
  f.push(codes::READ_DSS_VALUE_DEFAULTED, "dss finding");
  return read_as(DistSourceFormat::Dss);
}
DistResult<MulticonductorNetwork> bmopf(std::string_view text, dist::collect::Findings&) {
  // Fails if a byte order mark gets this far. The marked case in ResolvesTheFormat therefore
  // passes only when the mark is removed before the reader is called.
  if (text.starts_with("\xEF\xBB\xBF")) return DistError(dist::error::Json{"BMOPF", "mark"});
  return read_as(DistSourceFormat::BmopfJson);
}
// Fails on every input after recording two findings, so a test can check that findings made before
// a failure survive it, in order.
DistResult<MulticonductorNetwork> pmd(std::string_view, dist::collect::Findings& f) {
  f.push(codes::READ_PMD_VALUE_DEFAULTED, "first");
  f.push(codes::READ_PMD_RECORD_DROPPED, "second");
  return DistError(dist::error::Json{"PMD", "expected value at line 1 column 2"});
}

df::DistReaders readers() {
  // Starting from the full set keeps its other members, such as the sniff hook, and only the
  // reader slots are replaced. Dss is read from the whole source because it pulls in further
  // buffers; the two JSON formats get text alone.
  df::DistReaders r = read::distribution_readers();
  r.of(DistSourceFormat::Dss).source = dss;
  r.of(DistSourceFormat::BmopfJson).text = bmopf;
  r.of(DistSourceFormat::PmdJson).text = pmd;
  return r;
}

// A null declared leaves the format to be worked out from the name and content. A non-null one
// must parse as a format id, since the result is dereferenced unchecked. EXPECT is used because
// ASSERT cannot return from a function that yields a value.
Source memory(std::string name, std::string text, const char* declared = nullptr) {
  auto s = Source::from_memory(std::move(name), core::source::Bytes::copy_of(text));
  EXPECT_TRUE(s.ok());
  if (declared) s->set_declared_format(*core::ident::FormatId::parse(declared));
  return std::move(*s);
}

// Folds success and failure into one string, so a single table can hold format names and full
// error messages side by side.
std::string outcome(core::Result<df::DistModule> r) {
  if (!r.ok()) return r.error().fmt_display();
  return std::string(dist::model::text(*r->value.tables().source_format));
}

TEST(DistReadDispatch, ResolvesTheFormat) {
  // A `bus` table beside a `line` table is enough to be recognized as BMOPF; the same document
  // with `bus` alone is refused below.
  const std::string bm = R"({"bus":{},"line":{}})";
  struct Case {
    const char* name;
    std::string text;
    const char* declared;
    std::string expected;
  };
  const std::string unknown = "REQUEST.DIST_FORMAT.UNKNOWN: unknown distribution format ";
  // Extensions match in any letter case and are reported in lower case, while ".dss", "feeder" and
  // "feeder." all count as having none. A declared format beats the extension, even when it is one
  // this road does not know. In the invalid UTF-8 case the prefix {"bus": fills bytes 0 to 6, so
  // the bad byte is at index 7.
  for (const Case& c : std::vector<Case>{
           {"feeder.DSS", "x", nullptr, "dss"},
           {"feeder.Json", bm, nullptr, "bmopf-json"},
           {"dir/feeder.json", "\xEF\xBB\xBF" + bm, nullptr, "bmopf-json"},
           {".dss", "x", nullptr, unknown + "`` (expected dss, bmopf, or pmd)"},
           {"feeder", "x", nullptr, unknown + "`` (expected dss, bmopf, or pmd)"},
           {"feeder.", "x", nullptr, unknown + "`` (expected dss, bmopf, or pmd)"},
           {"feeder.XML", "x", nullptr, unknown + "`xml` (expected dss, bmopf, or pmd)"},
           {"feeder.m", "x", "matpower", unknown + "`matpower` (expected dss, bmopf, or pmd)"},
           {"feeder.json", "x", "dss", "dss"},
           {"feeder.json", R"({"bus":{}})", nullptr,
            "PARSE.DIST.MALFORMED: malformed distribution JSON: (not a recognized distribution "
            "document: its `bus` table has no distribution element table beside it. PMD "
            "ENGINEERING JSON carries `data_model`; BMOPF JSON carries a `bus` table beside one "
            "of [\"capacitor\", \"control_profile\", \"generator\", \"ibr\", \"line\", "
            "\"linecode\", \"load\", \"meta\", \"shunt\", \"switch\", \"terminal_conventions\", "
            "\"transformer\", \"voltage_source\"]). Pass the format explicitly to override."},
           {"feeder.json", "{\"bus\":\xFF}", nullptr,
            "PARSE.DIST.SOURCE_MALFORMED: case text read error: not valid UTF-8: invalid utf-8 "
            "sequence of 1 bytes from index 7"},
       }) {
    EXPECT_EQ(outcome(df::read_distribution_case(memory(c.name, c.text, c.declared), readers())),
              c.expected)
        << c.name;
  }
}

TEST(DistReadDispatch, ADirectoryIsRefusedFirst) {
  // The process id keeps test runs going on at the same time from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("kelvane_dist_dir_case_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto s = Source::from_path(dir.string());
  ASSERT_TRUE(s.ok()) << s.error().fmt_display();
  // With a valid format declared, the refusal can only come from the path being a directory, not
  // from a format left unresolved.
  s->set_declared_format(*core::ident::FormatId::parse("dss"));
  auto r = df::read_distribution_case(std::move(*s), readers());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code(), "REQUEST.DIST_FORMAT.UNKNOWN");
  // Searched for rather than compared whole, because the message contains a path that differs
  // between runs.
  EXPECT_NE(
      r.error().fmt_display().find(
          "`" + dir.string() +
          " is a directory, and no distribution case format is a directory; pass a case file`"),
      std::string::npos)
      << r.error().fmt_display();
  EXPECT_TRUE(r.error().has_retained_source());
  std::filesystem::remove(dir);
}

TEST(DistReadDispatch, AReaderFailureKeepsItsFindingsAndTheSource) {
  auto r = df::read_distribution_case(memory("case.json", "{}", "pmd"), readers());
  ASSERT_FALSE(r.ok());
  const auto& d = r.error().diagnostics();
  // The failure comes first, followed by the stub's two findings: 1 + 2 = 3. The assertion also
  // guards the indexing below.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(r.error().fmt_display(),
            "PARSE.DIST.MALFORMED: malformed PMD JSON: expected value at line 1 column 2");
  EXPECT_EQ(d[1].message(), "first");
  EXPECT_EQ(d[2].message(), "second");
  EXPECT_TRUE(r.error().has_retained_source());
  EXPECT_NE(r.error().cause(), nullptr);

  // A format whose reader is not in this build.
  df::DistReaders without = read::distribution_readers();
  without.of(DistSourceFormat::BmopfJson).text = nullptr;
  auto none = df::read_distribution_case(memory("case.json", "{}", "bmopf"), without);
  ASSERT_FALSE(none.ok());
  // Differs from REQUEST.DIST_FORMAT.UNKNOWN: here the name resolves to a known format, but its
  // reader slot is null.
  EXPECT_EQ(none.error().code(), "REQUEST.FORMAT.UNKNOWN");
  EXPECT_TRUE(none.error().has_retained_source());
}

TEST(DistReadDispatch, RecordsOfARead) {
  // Both spellings must be recorded as "bmopf-json", in the source descriptor and on the retained
  // source alike.
  for (const char* declared : {"bmopf", "bmopf-json"}) {
    auto r = df::read_distribution_case(memory("case.json", R"({"bus":{},"line":{}})", declared),
                                        readers());
    ASSERT_TRUE(r.ok()) << r.error().fmt_display();
    ASSERT_EQ(r->records.sources.size(), 1u);
    EXPECT_EQ(r->records.sources[0].format->view(), "bmopf-json");
    EXPECT_EQ(r->records.retained_source->declared_format()->view(), "bmopf-json");
  }
  // 300 redirected files: 301 descriptors, map entries of 256 and 45 spans.
  std::string script;
  std::vector<std::pair<std::string, core::source::Bytes>> files;
  for (int i = 0; i < 300; ++i) {
    std::string name = "inc" + std::to_string(i) + ".dss";
    // The newline is what the dss stub splits on, and each name must equal its entry in files for
    // the buffer to be found.
    script += name + "\n";
    files.emplace_back(name, core::source::Bytes::copy_of("New Line.x\n"));
  }
  auto s =
      Source::from_memory_with("case.dss", core::source::Bytes::copy_of(script), std::move(files));
  ASSERT_TRUE(s.ok());
  auto r = df::read_distribution_case(std::move(*s), readers());
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(r->records.sources.size(), 301u);
  // The primary script plus 300 includes makes 301 spans. An entry holds up to 256, so the
  // remaining 45 go into a second one.
  ASSERT_EQ(r->records.source_map.size(), 2u);
  EXPECT_EQ(r->records.source_map[0].spans.size(), 256u);
  EXPECT_EQ(r->records.source_map[1].spans.size(), 45u);
  EXPECT_EQ(r->records.source_map[1].target, "");
  ASSERT_EQ(r->diagnostics.size(), 1u);
  EXPECT_EQ(r->diagnostics[0].message(), "dss finding");
}

}  // namespace

#include "kelvane/emit/emit.hpp"

namespace {

TEST(DistEmitRoad, ReplaysAReadCaseAndRefusesOtherTargets) {
  auto read = read::read_distribution_source(memory("feeder.dss", "Clear\n"), readers());
  ASSERT_TRUE(read.ok()) << read.error().fmt_display();
  auto root = [] { return *core::output::check_output_root("out"); };
  auto replay = kelvane::emit::emit_module_request(*read, "OpenDSS", root());
  ASSERT_TRUE(replay.ok()) << replay.error().fmt_display();
  EXPECT_EQ(replay->fidelity, core::output::Fidelity::ExactSameFormat);
  // The stub returned an empty network, so these bytes can only have come from the retained source
  // text.
  EXPECT_EQ(std::get<core::output::MemoryPlace>(replay->place).artifacts[0].bytes, "Clear\n");

  struct Case {
    const char* target;
    const char* code;
  };
  // Writing to another format needs a real conversion instead of a replay; only its success is
  // checked, not the output.
  for (const char* written : {"pmd-json", "bmopf-json@0.1.0", "bmopf-json@0.2.0"}) {
    auto out = kelvane::emit::emit_module_request(*read, written, root());
    ASSERT_TRUE(out.ok()) << written << ": " << out.error().fmt_display();
  }
  // The version suffix is checked too: 0.1.0 and 0.2.0 are accepted above, while 9 is refused with
  // the same code as a name that does not exist.
  for (Case c : {Case{"bmopf-json@9", "REQUEST.EMIT.UNKNOWN_FORMAT"},
                 // A transmission name is no name of the distribution road.
                 Case{"matpower", "REQUEST.EMIT.UNKNOWN_FORMAT"},
                 Case{"no-such-format", "REQUEST.EMIT.UNKNOWN_FORMAT"}}) {
    auto out = kelvane::emit::emit_module_request(*read, c.target, root());
    ASSERT_FALSE(out.ok()) << c.target;
    EXPECT_EQ(out.error().code(), c.code) << c.target << ": " << out.error().fmt_display();
  }
}

// Every distribution format number has its row, its recorded text that
// names it again, and exactly one reader (of the source or of the text), the
// same in the layer's defaults and in the module roads' drivers.
TEST(DistReadDispatch, EveryFormatHasItsRowAndOneReader) {
  const df::DistReaders& own = df::dist_readers();
  const df::DistReaders joined = read::distribution_readers();
  EXPECT_TRUE(joined.sniff);
  // The cast relies on format numbers running from 0 without gaps, in the same order as
  // kDistSourceFormatTexts.
  for (std::size_t i = 0; i < dist::model::kDistSourceFormatCount; ++i) {
    const auto f = static_cast<DistSourceFormat>(i);
    SCOPED_TRACE(std::string(dist::model::text(f)));
    EXPECT_EQ(dist::model::text(f), dist::model::kDistSourceFormatTexts[i]);
    EXPECT_EQ(df::parse_distribution_format_name(dist::model::text(f)), f);
    const df::DistFormatRow& row = df::dist_format_row(f);
    EXPECT_EQ(row.format, f);
    EXPECT_FALSE(row.artifact.empty());
    EXPECT_TRUE(row.replays_under);
    for (const df::DistReaders* readers : {&own, &joined}) {
      // Comparing the two null checks works as an exclusive or: a format with both readers, or
      // with neither, gives equal sides and fails.
      EXPECT_NE(readers->of_source(f) != nullptr, readers->of_text(f) != nullptr);
    }
    // Together with the check above, matching source readers means the text readers match as well.
    EXPECT_EQ(own.of_source(f) != nullptr, joined.of_source(f) != nullptr);
  }
}

}  // namespace
