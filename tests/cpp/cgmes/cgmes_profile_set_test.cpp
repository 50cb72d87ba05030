/*
 * Checks how CGMES profile documents are recognised, admitted and gathered into a set. The first
 * two cases call the name checks, the text checks and the admission step directly; the last writes
 * files to a temporary directory, builds sources in memory and runs whole collections on them.
 * Admission keeps its running totals in one object passed from call to call, so the order of calls
 * decides which refusal appears.
 */
#include "tx/format/cgmes/profile_set.hpp"

#include <gtest/gtest.h>

#include "../core/source_fs_fixture.hpp"
#include "../core/zip_builder.hpp"

namespace {

using namespace kelvane::tx::format::cgmes;
using kelvane::core::source::Source;
using kelvane::testing::TempDir;
using kelvane::testing::ZipBuilder;

const std::string kEq =
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:cim=\"http://iec.ch/TC57/CIM100#\"><md:FullModel/></rdf:RDF>";

std::string message(const kelvane::tx::TxError& e) {
  return e.get_if<kelvane::tx::tx_error::FormatRead>()->message;
}

Source memory(std::string name, std::string bytes) {
  return std::move(Source::from_memory(std::move(name),
                                       kelvane::core::source::Bytes::from_string(std::move(bytes))))
      .value();
}

TEST(CgmesProfileSet, ExtensionsMarkersAndDeclarations) {
  EXPECT_EQ(profile_extension("a/EQ.XML"), "xml");
  EXPECT_EQ(profile_extension("set.Zip"), "zip");
  // A name needs a stem and exactly the extension: .xml has no stem, a.xmls runs on, and the dot
  // in a.b/c belongs to the directory.
  for (const char* none : {".xml", "a.xmls", "a.b/c", "xml", "dir.xml/", "a.x"})
    EXPECT_FALSE(profile_extension(none)) << none;
  EXPECT_TRUE(has_profile_markers(kEq));
  // The padding fills the sniffed prefix, so the markers begin just past it and are not seen.
  EXPECT_FALSE(has_profile_markers(std::string(kSniffBytes, ' ') + kEq));
  // The search works on raw text: a DOCTYPE counts even inside a comment, and an ENTITY needs no
  // DOCTYPE before it.
  EXPECT_TRUE(find_dtd_declaration("<!-- <!DOCTYPE x> -->"));
  EXPECT_TRUE(find_dtd_declaration("x<!ENTITY"));
  EXPECT_FALSE(find_dtd_declaration("x<!ENTIT"));
  EXPECT_FALSE(find_dtd_declaration("<![CDATA[x]]><!-- -->"));
  EXPECT_EQ(document_key("Dir\\EQ.Xml"), "dir/eq.xml");
  EXPECT_EQ(case_name_candidate("/data/grid.eq.zip"), "grid.eq");
  EXPECT_EQ(case_name_candidate("MicroGrid"), "MicroGrid");
  EXPECT_EQ(case_name_candidate(".hidden"), ".hidden");
  EXPECT_EQ(case_name_candidate("a.b.c"), "a.b");
  EXPECT_EQ(case_name_candidate("x/.."), std::nullopt);
}

TEST(CgmesProfileSet, AdmissionLimitsInOrder) {
  // Bytes add up in this one object: 5 + 5 = 10 still fits, and one more makes 11.
  CgmesAdmission adm;
  adm.byte_limit = 10;
  EXPECT_FALSE(admit_profile_document("a.xml", "a.xml", "12345", adm));
  EXPECT_FALSE(admit_profile_document("b.xml", "b.xml", "12345", adm));  // exactly at the limit
  EXPECT_EQ(
      message(*admit_profile_document("c.xml", "c.xml", "1", adm)),
      "CGMES profile data would reach 11 bytes with c.xml, above the 10 byte input limit set by "
      "KELVANE_MAX_REFERENCED_BYTES");
  // With room to spare, the lone byte C3, which opens a two-byte sequence, now fails as UTF-8 and
  // not for size.
  adm.byte_limit = 100;
  EXPECT_EQ(message(*admit_profile_document("d.xml", "d.xml", "\xC3", adm)),
            "d.xml is not UTF-8 XML: incomplete utf-8 byte sequence from index 0");
  EXPECT_FALSE(admit_profile_document("EQ.xml", "EQ.xml", "", adm));
  // Duplicates are judged by the second argument without regard to case: the first argument
  // differs here, yet eq.XML meets the EQ.xml admitted before.
  EXPECT_EQ(message(*admit_profile_document("x/eq.XML", "eq.XML", "", adm)),
            "CGMES profile set contains duplicate normalized name eq.XML");
  CgmesAdmission many;
  // Empty documents add no bytes, so this tiny limit stays unmet while the loop brings the count
  // to its maximum.
  many.byte_limit = 1;
  for (std::size_t i = 0; i < kMaxDocuments; ++i)
    ASSERT_FALSE(admit_profile_document(std::to_string(i), std::to_string(i), "", many));
  // The count is refused before the bytes are counted.
  EXPECT_EQ(message(*admit_profile_document("more", "more", "too long", many)),
            "CGMES profile set contains more than 4096 XML documents");
}

TEST(CgmesProfileSet, DirectoryAndSingleSources) {
  TempDir dir;
  ZipBuilder zip;
  zip.entries = {{.name = "TP.xml", .data = kEq}};
  dir.write("set/EQ.xml", "\xEF\xBB\xBF" + kEq);
  dir.write("set/notes.txt", "ignored");
  dir.write("set/sub/a.zip", zip.build());
  dir.write("set/z.XML", "not a profile, admitted all the same");
  auto set = collect_profile_set(Source::from_path(dir / "set").value());
  ASSERT_TRUE(set.ok()) << set.error().display();
  // Four files give three documents: notes.txt is skipped, the nested archive is opened and its
  // entry named by path, archive and entry, and z.XML enters by its extension alone.
  ASSERT_EQ(set.value().documents.size(), 3u);
  EXPECT_EQ(set.value().documents[0].name, "EQ.xml");
  EXPECT_EQ(set.value().documents[0].view(), kEq);  // the mark removed from a loose file
  EXPECT_EQ(set.value().documents[1].name, "sub/a.zip/TP.xml");
  EXPECT_EQ(set.value().documents[2].name, "z.XML");
  EXPECT_EQ(set.value().case_name, "set");
  EXPECT_TRUE(sniff_profile_file(Source::from_path(dir / "set").value()));

  dir.write("dup/EQ.xml", kEq);
  // Needs a file system that tells case apart, or both names would be one file.
  dir.write("dup/eq.XML", kEq);
  EXPECT_EQ(message(collect_profile_set(Source::from_path(dir / "dup").value()).error()),
            "CGMES profile set contains duplicate normalized name eq.XML");
  dir.write("none/a.txt", "x");
  dir.write("none/empty.zip", ZipBuilder{}.build());
  EXPECT_EQ(message(collect_profile_set(Source::from_path(dir / "none").value()).error()),
            "the source contains no CGMES XML profile documents");
  EXPECT_TRUE(
      sniff_profile_file(Source::from_path(dir / "none").value()));  // a .zip is a candidate unread

  // A single source: a ZIP by its extension or its first bytes, else one document.
  auto zipped = collect_profile_set(memory("profiles.bin", zip.build()));
  ASSERT_TRUE(zipped.ok());
  EXPECT_EQ(zipped.value().documents[0].name, "profiles.bin/TP.xml");
  EXPECT_EQ(zipped.value().case_name, "profiles");
  // These are three of the four signature bytes of a ZIP, so the source stays a single document.
  auto single = collect_profile_set(memory("EQ.xml", "PK\x03"));
  ASSERT_TRUE(single.ok());
  EXPECT_EQ(single.value().documents[0].view(), "PK\x03");
  EXPECT_TRUE(sniff_profile_file(memory("EQ.xml", "\xEF\xBB\xBF" + kEq)));
  // A single source needs both the .xml extension and the markers in its text.
  EXPECT_FALSE(sniff_profile_file(memory("EQ.txt", kEq)));
  EXPECT_FALSE(sniff_profile_file(memory("EQ.xml", "<rdf:RDF/>")));
}

}  // namespace
