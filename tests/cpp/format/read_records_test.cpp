/*
 * Checks what build_read_records derives from a source and an optional format: one source entry
 * per buffer, source map entries that group the spans of those buffers, and a retained copy of the
 * source. Both tests get their input from with_buffers, which joins one primary buffer with a
 * chosen number of supplied ones.
 */
#include "tx/format/dispatch/read_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::tx::format {
namespace {

using core::source::Bytes;
using core::source::Source;

Source with_buffers(std::size_t extra) {
  std::vector<std::pair<std::string, Bytes>> supplied;
  for (std::size_t i = 0; i < extra; ++i) {
    std::string name = std::to_string(i);
    name += ".txt";
    supplied.emplace_back(std::move(name), Bytes::copy_of("abc"));
  }
  // The primary text is a three-byte UTF-8 byte-order mark followed by "mpc", six bytes in all, so
  // a recorded length of 6 shows that the mark is counted.
  auto s = Source::from_memory_with("dir/case.m", Bytes::copy_of("\xEF\xBB\xBFmpc"),
                                    std::move(supplied));
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().fmt_display());
  return std::move(*s);
}

TEST(ReadRecords, OneBufferOneAggregatedEntry) {
  Source src = with_buffers(0);
  // The source declares "pm" while the call passes "matpower"; the format passed is the one that
  // must be recorded, both in the entry and on the retained source.
  src.set_declared_format(*core::ident::FormatId::parse("pm"));
  auto r = build_read_records(src, *core::ident::FormatId::parse("matpower"), {});
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->records.sources.size(), 1u);
  EXPECT_EQ(r->records.sources[0].name, "case.m");
  EXPECT_EQ(r->records.sources[0].byte_length, 6u);
  EXPECT_EQ(r->records.sources[0].format->view(), "matpower");
  ASSERT_EQ(r->records.source_map.size(), 1u);
  EXPECT_EQ(r->records.source_map[0].target, "");
  EXPECT_EQ(r->records.source_map[0].relation, core::module::SourceRelation::Aggregated);
  EXPECT_EQ(r->records.source_map[0].spans[0].byte_end, 6u);
  ASSERT_TRUE(r->records.retained_source);
  EXPECT_EQ(r->records.retained_source->declared_format()->view(), "matpower");
  // With no format passed, the retained source declares none, even though src itself still
  // declares "pm".
  auto none = build_read_records(src, std::nullopt, {});
  EXPECT_FALSE(none->records.retained_source->declared_format());
}

TEST(ReadRecords, ManyBuffersAreSplitIntoEntriesOfAtMost256Spans) {
  // 600 supplied buffers and the primary one give 601 spans, which fill two entries of 256 and
  // leave 89 for the third.
  auto r = build_read_records(with_buffers(600), std::nullopt, {});
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(r->records.sources.size(), 601u);
  ASSERT_EQ(r->records.source_map.size(), 3u);
  EXPECT_EQ(r->records.source_map[0].spans.size(), 256u);
  EXPECT_EQ(r->records.source_map[1].spans.size(), 256u);
  EXPECT_EQ(r->records.source_map[2].spans.size(), 89u);
}

}  // namespace
}  // namespace kelvane::tx::format
