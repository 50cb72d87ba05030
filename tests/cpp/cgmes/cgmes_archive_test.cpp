/*
 * Builds small ZIP archives in memory and checks what the profile archive reader makes of them: a
 * refusal with its exact text, or the documents it admits. ZipBuilder turns entry specs, with
 * header fields overridden where a case needs it, into bytes; read passes them to
 * read_profile_archive under the fixed name a.zip and folds the outcome into one string. A
 * CgmesAdmission carries the byte limit, the documents and the running total, so passing the same
 * one to several reads makes them one profile set. The last test drives the overlap search
 * directly, on hand-written ranges.
 */
#include "tx/format/cgmes/archive.hpp"

#include <gtest/gtest.h>

#include "../core/zip_builder.hpp"

namespace {

using namespace kelvane::tx::format::cgmes;
using kelvane::testing::ZipBuilder;
using kelvane::testing::ZipEntrySpec;

// Ten bytes long; the totals expected below (13 and 205) and the compressed sizes in the refusal
// texts count on that.
const std::string kDoc = "<rdf:RDF/>";

// The refusal text of reading the archive "a.zip", or "ok <n>" with the
// number of documents admitted.
std::string read(const std::string& bytes, std::uint64_t limit = 1 << 20,
                 CgmesAdmission* shared = nullptr) {
  // Takes effect when no shared admission is passed. With a shared one, limit is ignored and the
  // caller sets byte_limit on it beforehand, which is why such calls pass 0.
  CgmesAdmission local;
  local.byte_limit = limit;
  CgmesAdmission& adm = shared ? *shared : local;
  // Each refusal has to be the FormatRead alternative of the error, as its message is what the
  // tests compare.
  if (auto e = read_profile_archive("a.zip", bytes, adm))
    return e->get_if<kelvane::tx::tx_error::FormatRead>()->message;
  // Counts the documents of the whole admission, so with a shared one those of earlier archives
  // are included.
  return "ok " + std::to_string(adm.documents.size());
}

std::string one(ZipEntrySpec e) {
  ZipBuilder b;
  b.entries = {std::move(e)};
  return b.build();
}

// About 10 kB of varied but repeatable text: 10007 is prime, so the 2000 residues are all
// different. It has to compress poorly enough that a deflate stream cut at 200 bytes still misses
// its end.
std::string counting() {
  std::string s;
  for (int i = 0; i < 2000; ++i) s += std::to_string(i * 7919 % 10007) + ",";
  return s;
}

std::string empty_zip() {
  return ZipBuilder{}.build();
}

TEST(CgmesArchive, HostileArchivesInCheckOrder) {
  // 8 inner end records and the outer one make 9, one above the 8 the reader accepts.
  ZipBuilder nine;  // eight stored archives plus its own end record
  for (int i = 0; i < 8; ++i)
    nine.entries.push_back({.name = "z" + std::to_string(i) + ".zip", .data = empty_zip()});
  ZipBuilder repeated;
  repeated.entries = {{.name = "EQ.xml", .data = kDoc}, {.name = "EQ.xml", .data = kDoc}};
  ZipBuilder overlap;
  // The second entry's directory record points at offset 0, the local header of the first, so both
  // claim the same bytes.
  overlap.entries = {{.name = "EQ.xml", .data = kDoc},
                     {.name = "TP.xml", .data = kDoc, .local_offset = 0}};
  ZipBuilder outside;
  outside.entries = {{.name = "EQ.xml", .data = kDoc, .compressed_size = 400}};
  // A ZIP64 end record marker whose locator points nowhere plausible.
  std::string fake64 = empty_zip();
  // Offset 10 of the 22-byte end record: the total entry count becomes 0xFFFF, the value that
  // sends a reader to the ZIP64 records. The other two bytes spill into the directory size.
  fake64.replace(fake64.size() - 12, 4, "\xFF\xFF\xFF\xFF");
  // A ZIP64 locator belongs directly before the end record: signature, disk number, 8-byte offset
  // (0 here) and disk count 1. The length 20 is spelled out because the literal holds NUL bytes
  // and would otherwise stop at the first.
  fake64.insert(fake64.size() - 22,
                std::string("PK\x06\x07\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20));
  // Unix mode in the upper half of the external attributes: 0xA000 is the symbolic link type,
  // 0x1FF the permissions 0777.
  const std::uint32_t link = 0xA1FFu << 16;

  // Some rows carry two defects to pin which check answers first: the encrypted entry also has a
  // ../ name, and the symbolic link also declares 9999 bytes from 10. Others sit on a boundary to
  // isolate one check: 2000 bytes from 10 is exactly 200:1, so the byte limit answers and not the
  // ratio.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"nine end records", nine.build(),
       "archive a.zip is refused as malformed: it holds more than 8 end of central directory "
       "records"},
      {"fake ZIP64", fake64, "cannot read archive a.zip: no end of central directory record"},
      {"repeated names", repeated.build(),
       "archive a.zip is refused as malformed: its end record declares 2 entries but its central "
       "directory "
       "holds 1 distinct names"},
      {"entry data past the directory", outside.build(),
       "archive a.zip is refused as malformed: entry EQ.xml lies outside the archive's entry data"},
      {"shared local header", overlap.build(),
       "archive a.zip is refused as unsafe: entries EQ.xml and TP.xml overlap"},
      {"encrypted before the name checks", one({.name = "../EQ.xml", .data = kDoc, .flags = 1}),
       "cannot read entry 0 from a.zip: unsupported Zip archive: Password required to decrypt "
       "file"},
      {"method", one({.name = "EQ.xml", .data = kDoc, .method_override = 12}),
       "cannot read entry 0 from a.zip: compression method not supported: 12"},
      {"traversal", one({.name = "../EQ.xml", .data = kDoc}),
       "unsafe archive entry name ../EQ.xml"},
      {"dot first", one({.name = "./EQ.xml", .data = kDoc}), "unsafe archive entry name ./EQ.xml"},
      {"drive", one({.name = "C:EQ.xml", .data = kDoc}), "unsafe archive entry name C:EQ.xml"},
      {"empty component", one({.name = "a//EQ.xml", .data = kDoc}),
       "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH: artifact paths must be bounded portable relative "
       "paths with slash "
       "separators"},
      {"symlink before the ratio",
       one({.name = "EQ.xml",
            .data = kDoc,
            .uncompressed_size = 9999,
            .external_attributes = link}),
       "archive a.zip contains symbolic link EQ.xml"},
      {"entry above the budget", one({.name = "EQ.xml", .data = kDoc, .uncompressed_size = 2000}),
       "archive entry a.zip/EQ.xml declares 2000 bytes, above the 1000 byte input limit set by "
       "KELVANE_MAX_REFERENCED_BYTES"},
      {"201:1", one({.name = "EQ.xml", .data = "x", .uncompressed_size = 201}),
       "archive a.zip is refused as unsafe: entry EQ.xml declares 201 bytes from 1 compressed "
       "bytes, above the "
       "fixed 200:1 expansion ratio"},
      {"nothing compressed", one({.name = "EQ.xml", .data = "", .uncompressed_size = 1}),
       "archive a.zip is refused as unsafe: entry EQ.xml declares 1 bytes from 0 compressed bytes, "
       "above the fixed "
       "200:1 expansion ratio"},
      {"200:1 passes the ratio, then inflates short",
       one({.name = "EQ.xml", .data = "abcd", .uncompressed_size = 800}),
       "archive a.zip is refused as malformed: entry EQ.xml inflates to 4 bytes, fewer than the "
       "800 its header "
       "declares"},
      {"probe cannot fill", one({.name = "EQ.bin", .data = "x", .uncompressed_size = 3}),
       "cannot decompress EQ.bin: failed to fill whole buffer"},
      {"nested archive named EQ.xml", one({.name = "EQ.xml", .data = empty_zip()}),
       "archive a.zip is refused as unsafe: it contains nested archive EQ.xml"},
      {"CRC", one({.name = "EQ.xml", .data = kDoc, .crc = 7}),
       "cannot decompress EQ.xml: Invalid checksum"},
      {"long inflation",
       one({.name = "EQ.xml", .data = kDoc + kDoc, .deflate = true, .uncompressed_size = 10}),
       "archive a.zip is refused as malformed: entry EQ.xml inflates past the 10 bytes its header "
       "declares"},
      {"zero declared bytes that inflate",
       one({.name = "EQ.xml", .data = kDoc, .uncompressed_size = 0}),
       "archive a.zip is refused as malformed: entry EQ.xml inflates past the 0 bytes its header "
       "declares"},
      {"not UTF-8", one({.name = "EQ.xml", .data = "<a>\xFF</a>"}),
       "a.zip/EQ.xml is not UTF-8 XML: invalid utf-8 sequence of 1 bytes from index 3"},
      {"DTD", one({.name = "EQ.xml", .data = "<!-- <!DOCTYPE x> -->"}),
       "CGMES XML must not contain a DTD or entity declaration"},
  };
  // The limit of 1000 applies to the archive's own size too, so the archives of the rows have to
  // stay below it to reach the check they are meant for.
  for (const auto& c : cases) EXPECT_EQ(read(c.bytes, 1000), c.message) << c.what;
}

TEST(CgmesArchive, AdmittedEntries) {
  ZipBuilder b;
  // Two of the five entries are documents. The extension matches in any case and an empty document
  // counts, while the directory, the text file and x.bin are passed over. The stream of x.bin is
  // cut short, so the archive is admitted just because such an entry is not inflated to its end.
  b.entries = {{.name = "profiles/", .data = ""},
               {.name = "readme.txt", .data = "PK\x05\x06 hidden in a skipped entry? no: probed"},
               {.name = "EQ.xml", .data = "\xEF\xBB\xBF" + kDoc, .deflate = true},
               {.name = "sub/TP.XML", .data = ""},
               {.name = "x.bin",
                .data = counting(),
                .deflate = true,
                .stored = ZipBuilder::raw_deflate(counting()).substr(0, 200)}};
  // readme.txt starts with an end-record signature: refused as nested.
  EXPECT_EQ(read(b.build()),
            "archive a.zip is refused as unsafe: it contains nested archive readme.txt");
  // Entry 1 is readme.txt; with harmless text in it the rest of the archive can be admitted.
  b.entries[1].data = "notes";
  CgmesAdmission adm;
  adm.byte_limit = 1 << 20;
  ASSERT_EQ(read(b.build(), 0, &adm), "ok 2");
  EXPECT_EQ(adm.documents[0].name, "a.zip/EQ.xml");
  EXPECT_EQ(adm.documents[0].view(), "\xEF\xBB\xBF" + kDoc);  // the mark stays
  EXPECT_EQ(adm.documents[1].name, "a.zip/sub/TP.XML");
  // 10 bytes of kDoc and 3 of the byte order mark; TP.XML adds 0 and the entries passed over are
  // not counted.
  EXPECT_EQ(adm.total_bytes, kDoc.size() + 3);
  // The same entry name from a second archive collides with the first.
  EXPECT_EQ(read(one({.name = "eq.xml", .data = kDoc}), 0, &adm),
            "CGMES profile set contains duplicate normalized name eq.xml");
  // The running total: the archive alone fits, the set does not.
  CgmesAdmission tight;
  // 195 bytes already counted and the 10 of kDoc reach 205, above 200.
  tight.byte_limit = 200;
  tight.total_bytes = 195;
  EXPECT_EQ(read(one({.name = "EQ.xml", .data = kDoc}), 0, &tight),
            "CGMES profile data would reach 205 bytes with a.zip/EQ.xml, above the 200 byte input "
            "limit set by "
            "KELVANE_MAX_REFERENCED_BYTES");
  // No entries is no error: the archive is admitted and adds no document.
  EXPECT_EQ(read(empty_zip()), "ok 0");
  // These bytes are no ZIP at all, yet the size is what gets reported, so it is checked before any
  // parsing.
  EXPECT_EQ(read(std::string(1001, 'x'), 1000),
            "archive a.zip is 1001 bytes, above the 1000 byte input limit set by "
            "KELVANE_MAX_REFERENCED_BYTES");
}

TEST(CgmesArchive, OverlapCursorWalksAdjacentPairs) {
  // Ranges are half open and sorted by start. 0-10 and 10-20 merely touch; 10-20 and 15-30
  // overlap, which gives 1, the first of the pair. The cursor then moves on past 15-30 and 40-50
  // to the pair 40-50 and 45-46, which gives 3, and after that nothing is left.
  std::vector<EntryRange> r = {{0, 10, 0}, {10, 20, 1}, {15, 30, 2}, {40, 50, 3}, {45, 46, 4}};
  std::size_t cursor = 0;
  EXPECT_EQ(next_overlapping_entry(r, cursor), 1u);
  EXPECT_EQ(next_overlapping_entry(r, cursor), 3u);
  EXPECT_EQ(next_overlapping_entry(r, cursor), std::nullopt);
}

}  // namespace
