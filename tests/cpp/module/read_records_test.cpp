/*
 * Tests the step that turns a finished read into a module: descriptors for the source buffers,
 * source map entries that cover them, the findings and the retained source. Most sources are built
 * in memory by memory_with; one is a directory without buffers. A finding that breaks a rule on
 * identity, spans or count makes the whole call fail, so no partly recorded module comes back. The
 * rules for descriptor names and for a single source map entry are tested apart from a read.
 */
#include "core/module/read_records.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures.hpp"
#include "prob/value/module_ops.hpp"

namespace kelvane::core::module {
namespace {

using namespace testing;
using source::Bytes;
using source::Source;

// Makes a main buffer of 10 bytes and `extra` more buffers of 4 bytes, named b1000, b1001 and so
// on. Starting at 1000 keeps the names equally long for the 256 used here, so text order and
// number order agree.
Source memory_with(std::string name, std::size_t extra) {
  std::vector<std::pair<std::string, Bytes>> supplied;
  for (std::size_t i = 0; i < extra; ++i) {
    supplied.emplace_back(numbered("b", 1000 + i), Bytes::copy_of("abcd"));
  }
  auto s =
      Source::from_memory_with(std::move(name), Bytes::copy_of("0123456789"), std::move(supplied));
  EXPECT_TRUE(s.ok()) << failure(s);
  return std::move(*s);
}

TEST(ReadResultRecords, SingleBufferRead) {
  Source src = memory_with("/cases/grid/case30.m", 0);
  src.set_declared_format(*ident::FormatId::parse("matpower"));
  // The two anonymous findings are equal, yet they are no duplicates, because only IDs have to be
  // unique.
  std::vector<Diagnostic> findings{diag_with_span("f1", "/input", 2, 10), diag(), diag()};
  auto m = prob::value::record_read_sources(tx::network::BalancedNetwork(), src, findings);
  ASSERT_TRUE(m.ok()) << failure(m);
  ASSERT_EQ(m->records.sources.size(), 1u);
  const SourceDescriptor& d = m->records.sources[0];
  // The main buffer gets the ID `/input`, whatever its path, and the path is cut to its last part
  // for the name.
  EXPECT_EQ(d.id.view(), "/input");
  EXPECT_EQ(d.name, "case30.m");
  EXPECT_EQ(d.byte_length, 10u);
  EXPECT_EQ(d.format->view(), "matpower");
  EXPECT_FALSE(d.digest);
  ASSERT_EQ(m->records.source_map.size(), 1u);
  EXPECT_EQ(m->records.source_map[0],
            (SourceMapEntry{"", SourceRelation::Aggregated, {{sid("/input"), 0, 10}}}));
  EXPECT_EQ(m->diagnostics, findings);
  ASSERT_TRUE(m->records.retained_source);
  EXPECT_EQ(m->records.retained_source->shared_name(), src.shared_name());
  EXPECT_TRUE(m->records.history.empty());
  EXPECT_TRUE(m->records.value_read_from_source);
}

// 256 extra buffers and the main one make 257 sources with one span each. The first entry takes
// 256 spans and the second takes the one left over; that span ends at 4, so it belongs to an extra
// buffer and not to the 10-byte main one.
TEST(ReadResultRecords, SpansAreGroupedIntoEntriesOfAtMost256) {
  auto m = record_read_sources(0, memory_with("case.m", 256), {});
  ASSERT_TRUE(m.ok()) << failure(m);
  EXPECT_EQ(m->records.sources.size(), 257u);
  ASSERT_EQ(m->records.source_map.size(), 2u);
  EXPECT_EQ(m->records.source_map[0].spans.size(), 256u);
  EXPECT_EQ(m->records.source_map[1].spans.size(), 1u);
  EXPECT_EQ(m->records.source_map[1].spans[0].byte_end, 4u);
}

TEST(ReadResultRecords, DescriptorNames) {
  // Doubled and trailing slashes are ignored, so `a//b//` gives `b`. When the path ends in `..` or
  // has no real last part, as in `/` and `./`, the input comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/cases/grid/case30.m", "case30.m"},
      {"grid/buses.csv", "buses.csv"},
      {"grid/", "grid"},
      {"case.m", "case.m"},
      {"a/./b", "b"},
      {"a/..", "a/.."},
      {"/", "/"},
      {"./", "./"},
      {"..", ".."},
      {"a//b//", "b"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(source_descriptor_name(in), out) << in;
}

TEST(ReadResultRecords, FailuresEndTheWholeRead) {
  std::vector<Diagnostic> dup{diag("x"), diag("x")};
  EXPECT_EQ(failure(record_read_sources(0, memory_with("case.m", 0), dup)),
            "REQUEST.RECORD.DUPLICATE_ID: duplicate diagnostic ID `x`");
  // A span end is exclusive: 10 still fits the 10-byte buffer, and 11 is one too many.
  std::vector<Diagnostic> past{diag_with_span(std::nullopt, "/input", 0, 11)};
  EXPECT_EQ(failure(record_read_sources(0, memory_with("case.m", 0), past)),
            "REQUEST.RECORD.INVALID_SPAN: source span end 11 exceeds source `/input` length 10");
  // One more than the cap, built from anonymous findings so that no duplicate ID can be reported
  // instead.
  std::vector<Diagnostic> too_many(kMaxDiagnostics + 1, diag());
  EXPECT_EQ(failure(record_read_sources(0, memory_with("case.m", 0), std::move(too_many))),
            "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 262144 diagnostics");
  EXPECT_EQ(failure(check_source_name(std::string(65537, 'n'))),
            "REQUEST.RECORD.INVALID_IDENTIFIER: source name must be nonempty and bounded");
  EXPECT_TRUE(check_source_name(std::string(65536, 'n')).ok());
}

TEST(ReadResultRecords, ASourceWithoutBuffersGivesNoSourceRecords) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/kelvane-module-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  auto dir = Source::from_path(tmpl);
  ASSERT_TRUE(dir.ok()) << failure(dir);
  auto m = record_read_sources(0, *dir, {diag()});
  ASSERT_TRUE(m.ok()) << failure(m);
  EXPECT_TRUE(m->records.sources.empty());
  EXPECT_TRUE(m->records.source_map.empty());
  EXPECT_TRUE(m->records.retained_source);
  // With no descriptor recorded, even the empty span from 0 to 0 refers to an unknown source.
  EXPECT_EQ(failure(record_read_sources(0, *dir, {diag_with_span(std::nullopt, "/input", 0, 0)})),
            "REQUEST.RECORD.INVALID_SPAN: source span refers to unknown source `/input`");
  rmdir(tmpl);
}

TEST(SourceMapEntries, ConstructionRule) {
  EXPECT_TRUE(make_source_map_entry("/a", SourceRelation::Transformed, {}).ok());
  EXPECT_EQ(failure(make_source_map_entry("/a", SourceRelation::Exact, {})),
            "REQUEST.RECORD.INVALID_SPAN: this source relation requires at least one byte span");
  // Only the count matters here: the 257 spans are all the same, and no source `s` has to exist,
  // because no module is involved.
  std::vector<diagnostic::SourceSpan> spans(257, diagnostic::SourceSpan{sid("s"), 0, 1});
  EXPECT_EQ(failure(make_source_map_entry("", SourceRelation::Split, spans)),
            "REQUEST.RECORD.TOO_LARGE: a source map entry carries more than 256 byte spans");
}

}  // namespace
}  // namespace kelvane::core::module
