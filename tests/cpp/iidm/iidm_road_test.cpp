// IIDM documents through the transmission read road: by declared name, by
// extension and by the content of an .xml file.
#include <gtest/gtest.h>

#include <string>

#include "core/source/source.hpp"
#include "iidm_fixture.hpp"
#include "tx/format/dispatch/transmission_read.hpp"

namespace {

using namespace kelvane;
using core::source::Bytes;
using core::source::Source;
namespace txf = tx::format;

// Both results are dereferenced unchecked, so callers must pass a name that from_memory accepts
// and a declared id that FormatId can parse.
Source memory(std::string name, std::string_view bytes, std::string_view declared = {}) {
  Source s = std::move(*Source::from_memory(std::move(name), Bytes::copy_of(bytes)));
  // With no declaration the format stays unset, leaving the reader only the name and the bytes to
  // go by.
  if (!declared.empty()) s.set_declared_format(*core::ident::FormatId::parse(declared));
  return s;
}

TEST(IidmRoad, NamesExtensionsAndContent) {
  const std::string xml = kelvane::testing::kIidmFixtureXml;
  const std::string json = kelvane::testing::kIidmFixtureJson;
  struct Case {
    std::string name, declared;
    // Points at the xml or json string above, which must outlive the table.
    const std::string* text;
    tx::network::SourceFormat format;
  };
  // The case.txt rows have an extension that settles nothing, so the declared id must decide;
  // "iidm" and "xiidm" both have to end up as xiidm.
  const Case cases[] = {
      {"case.xml", "", &xml, tx::network::SourceFormat::xiidm},
      {"case.xiidm", "", &xml, tx::network::SourceFormat::xiidm},
      {"case.txt", "iidm", &xml, tx::network::SourceFormat::xiidm},
      {"case.txt", "xiidm", &xml, tx::network::SourceFormat::xiidm},
      {"case.jiidm", "", &json, tx::network::SourceFormat::jiidm},
      {"case.json", "", &json, tx::network::SourceFormat::jiidm},
      {"case.txt", "jiidm", &json, tx::network::SourceFormat::jiidm},
  };
  for (const auto& c : cases) {
    auto r = txf::read_transmission_source(memory(c.name, *c.text, c.declared), std::nullopt);
    // Must be fatal, because the checks below dereference r. The streamed text is evaluated only
    // on failure, so error() is not touched after a successful read.
    ASSERT_TRUE(r.ok()) << c.name << " " << c.declared << ": " << r.error().principal()->message();
    EXPECT_EQ(r->network->source_format, c.format) << c.name << " " << c.declared;
    EXPECT_EQ(r->network->name, "fx");
  }
}

TEST(IidmRoad, FailuresAreMalformedSources) {
  // The XML is well formed and the root element is right; only the 1_99 in the namespace makes the
  // read fail.
  auto r = txf::read_transmission_source(
      memory("case.xiidm",
             "<iidm:network xmlns:iidm=\"http://www.powsybl.org/schema/iidm/1_99\" id=\"N\"/>"),
      std::nullopt);
  ASSERT_FALSE(r.ok());
  const auto* principal = r.error().principal();
  ASSERT_TRUE(principal);
  EXPECT_EQ(principal->code(), "PARSE.SOURCE.MALFORMED");
  // Matches a substring, so text around this phrase may change freely.
  EXPECT_NE(principal->message().find("XIIDM XML read error: unsupported IIDM namespace"),
            std::string::npos)
      << principal->message();
  // The principal carries the general code, so the specific one is searched for among all
  // diagnostics, in any position.
  bool version = false;
  for (const auto& d : r.error().diagnostics())
    version |= d.code() == "PARSE.XIIDM.VERSION_UNSUPPORTED";
  EXPECT_TRUE(version);
  // "[1]" is valid JSON with an array at its root, so the failure comes from the root's kind and
  // not from syntax.
  auto j = txf::read_transmission_source(memory("case.jiidm", "[1]"), std::nullopt);
  ASSERT_FALSE(j.ok());
  EXPECT_NE(j.error().principal()->message().find("JIIDM document is not a JSON object"),
            std::string::npos);
}

}  // namespace
