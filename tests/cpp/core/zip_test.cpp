/*
 * Builds archives in memory with ZipBuilder, opens them, and compares entry names, contents and
 * error texts with expected values. Opening reads the list of entries, while a damaged or
 * unsupported entry fails only when it is opened or read, so read_all() folds both kinds of
 * failure into one string. The byte strings passed to Archive::open are kept alive while the
 * archive is in use.
 */
#include "core/zip/zip.hpp"

#include <gtest/gtest.h>

#include "zip_builder.hpp"

namespace {

using namespace kelvane::core::zip;
using kelvane::testing::ZipBuilder;
using kelvane::testing::ZipEntrySpec;

// The whole entry through a small buffer, or "error:<text>".
std::string read_all(const Archive& a, std::size_t i) {
  std::string error;
  auto s = a.open_entry(i, error);
  if (!s) return "error:" + error;
  std::string out;
  // Seven bytes force many reads for larger entries: the one of 5003 bytes needs at least 715, so
  // state has to carry over between calls.
  char buf[7];
  std::size_t got = 0;
  // A successful read of zero bytes marks the end. If a read fails, the bytes gathered so far are
  // dropped and only the error is returned.
  do {
    if (!s->read(buf, sizeof buf, got)) return "error:" + s->error();
    out.append(buf, got);
  } while (got);
  return out;
}

TEST(Zip, StoredDeflateAndZip64) {
  for (bool zip64 : {false, true}) {
    ZipBuilder b;
    b.zip64 = zip64;
    b.prefix = "junk before the archive";
    b.entries = {{.name = "a.txt", .data = "hello"},
                 {.name = "dir/b.xml", .data = std::string(5000, 'x') + "end", .deflate = true},
                 {.name = "\x82t\xE9.txt", .data = ""}};
    const std::string bytes = b.build();
    Archive a;
    std::string error;
    ASSERT_TRUE(Archive::open(bytes, a, error)) << error;
    ASSERT_EQ(a.entries().size(), 3u);
    EXPECT_EQ(a.entries()[1].name, "dir/b.xml");
    EXPECT_EQ(a.entries()[1].method, 8);
    // Byte 0x82 becomes U+00E9 and byte 0xE9 becomes U+0398, both stored here as UTF-8.
    EXPECT_EQ(a.entries()[2].name, "\xC3\xA9t\xCE\x98.txt");  // CP437 without the UTF-8 flag
    EXPECT_EQ(read_all(a, 0), "hello");
    EXPECT_EQ(read_all(a, 1), std::string(5000, 'x') + "end");
    EXPECT_EQ(read_all(a, 2), "");
    std::uint64_t start = 0;
    // The offset counts the prefix: 23 bytes of it, 30 of local header and 5 of name put the data
    // at 58.
    ASSERT_TRUE(a.data_start(0, start, error));
    EXPECT_EQ(bytes.substr(start, 5), "hello");
  }
}

TEST(Zip, EntryFailures) {
  ZipBuilder b;
  b.entries = {{.name = "crc", .data = "abc", .crc = 1},
               {.name = "crc-deflate", .data = "abcabcabc", .deflate = true, .crc = 1},
               {.name = "broken",
                .data = "abcabcabc",
                .deflate = true,
                .stored = std::string("\xFF\xFF\xFF")},
               {.name = "truncated",
                .data = "abc",
                .deflate = true,
                .stored = ZipBuilder::raw_deflate("abc").substr(0, 2)},
               {.name = "secret", .data = "abc", .flags = 1},
               {.name = "bzip2", .data = "abc", .method_override = 12},
               {.name = "crc", .data = "repeated name"}};
  const std::string bytes = b.build();
  Archive a;
  std::string error;
  ASSERT_TRUE(Archive::open(bytes, a, error)) << error;
  // Seven entries were written, but the name "crc" occurs twice; index 0 keeps the wrong checksum
  // of the first one.
  ASSERT_EQ(a.entries().size(), 6u);  // one entry per distinct name, the first kept
  EXPECT_EQ(read_all(a, 0), "error:Invalid checksum");
  EXPECT_EQ(read_all(a, 1), "error:Invalid checksum");
  // Only the first 28 characters are compared, which leaves out any detail after the fixed part of
  // the message.
  EXPECT_EQ(read_all(a, 2).substr(0, 28), "error:corrupt deflate stream");
  EXPECT_EQ(read_all(a, 3), "error:corrupt deflate stream: unexpected end of the compressed data");
  EXPECT_EQ(read_all(a, 4), "error:unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(read_all(a, 5), "error:compression method not supported: 12");
}

TEST(Zip, MalformedArchives) {
  ZipBuilder good;
  good.entries = {{.name = "a", .data = "1"}};
  const std::string bytes = good.build();
  // The third input is 32 bytes long, 10 from the start and the 22 of the end record. That record
  // still gives a directory of 47 bytes at offset 32, which is past the end.
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"", "invalid Zip archive: Invalid zip header"},
      {std::string(30, 'x'), "invalid Zip archive: Could not find central directory end"},
      {bytes.substr(0, 10) + bytes.substr(bytes.size() - 22),
       "invalid Zip archive: central directory lies outside the archive"},
  };
  for (const auto& c : cases) {
    Archive a;
    std::string error;
    EXPECT_FALSE(Archive::open(c.bytes, a, error));
    EXPECT_EQ(error, c.error);
  }
  ZipBuilder bad_local = good;
  // The builder now writes no local header, so offset 3 falls inside the central directory.
  // Opening still succeeds, and the fault appears once data_start() looks for the local header.
  bad_local.entries[0].local_offset = 3;
  const std::string moved = bad_local.build();
  Archive a;
  std::string error;
  ASSERT_TRUE(Archive::open(moved, a, error));
  std::uint64_t start;
  EXPECT_FALSE(a.data_start(0, start, error));
  EXPECT_EQ(error, "invalid Zip archive: Invalid local file header");
}

}  // namespace
