/*
 * Follows read_transmission_source from choosing a format, by declared name, extension or content,
 * through the reader to the records, diagnostics and errors it assembles. Most tests swap the real
 * readers for small fakes, so that the text itself decides whether a read succeeds, fails or gives
 * an empty network. Helpers build a source in memory and run it with the fake set, while the tests
 * of the check mark use the real readers. The later tests cover JSON, where a quick classification
 * may have to be confirmed by a full one, and single profile documents.
 */
#include "tx/format/dispatch/transmission_read.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "../tx/matpower_testdata.hpp"

namespace kelvane::tx::format {
namespace {

using core::source::Bytes;
using core::source::Source;
namespace codes = core::diagnostic::codes;

// A stand-in reader: "fail" at byte 4..7 of the text fails with a finding
// before the failure; "empty" gives a network without buses; anything else
// gives one bus. The stem becomes the network's name.
NetworkResult fake_reader(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  // Pushed on every call, whatever the outcome, so that tests can tell whether findings survive a
  // success or a failure.
  collect::push_finding_str(findings, codes::READ_PSSE_FIELD_DROPPED, "noted first");
  if (text.starts_with("fail")) {
    findings.location->start = 4;
    findings.location->end = 7;
    return TxError::format_read("MATPOWER", "bad row");
  }
  // The fallback name makes a missing stem visible in the network.
  network::BalancedNetwork net(std::string(stem.value_or("<none>")), 100.0);
  // The source format is always matpower, whichever row the fake stands in for. Tests can thus
  // tell a format recorded from the network from one recorded from the source.
  net.make_mut().source_format = network::SourceFormat::matpower;
  if (text != "empty") net.make_mut().buses.mut().push_back(network::Bus{});
  return net;
}

NetworkResult fake_read(const ReadInput& in, collect::FindingCollector& findings) {
  return fake_reader(in.text, in.stem, findings);
}
constexpr FormatDriver kFakeDriver{.read = fake_read};

// One fake serves three rows. The other rows get no driver here, which the refusal of a.uct below
// depends on.
FormatDrivers fakes() {
  FormatDrivers d;
  d.set(CaseFormatName::Matpower, &kFakeDriver);
  d.set(CaseFormatName::PsseRawx, &kFakeDriver);
  d.set(CaseFormatName::PowerModelsJson, &kFakeDriver);
  return d;
}

Source memory_source(std::string name, std::string bytes, std::optional<std::string> declared = {}) {
  Source s = std::move(*Source::from_memory(std::move(name), Bytes::copy_of(bytes)));
  if (declared) s.set_declared_format(*core::ident::FormatId::parse(*declared));
  return s;
}

// The driver set is built on the first call and shared by later ones. Passing nullopt leaves the
// choice to the declared format, the name and the content.
core::Result<TransmissionRead> read(Source s) {
  static const FormatDrivers readers = fakes();
  return read_transmission_source(std::move(s), std::nullopt, readers);
}

// The message alone, without the code that fmt_display puts in front.
std::string message(const core::Error& e) {
  return e.principal()->message();
}

TEST(TransmissionRead, SuccessRecordsAndRecordedFormat) {
  auto r = read(memory_source("cases/ieee14.m", "mpc"));
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(r->network->name, "ieee14");
  EXPECT_TRUE((*r->network->buses)[0].uid.has_value());  // identities filled
  EXPECT_EQ(r->records.sources.at(0).format->view(), "matpower");
  EXPECT_EQ(r->records.retained_source->declared_format()->view(), "matpower");
  // The one diagnostic is the finding of the fake reader, kept although the read succeeded.
  EXPECT_EQ(r->diagnostics.size(), 1u);

  auto declared = read(memory_source("case.m", "mpc", "pm"));
  ASSERT_TRUE(declared.ok()) << declared.error().fmt_display();
  // The declared name is kept as given and is not replaced by the token of the network, which is
  // matpower.
  EXPECT_EQ(declared->records.retained_source->declared_format()->view(), "pm");

  auto rawx = read(memory_source("case.RAWX", "x"));
  ASSERT_TRUE(rawx.ok());
  // The extension settles the format, so its token is recorded and not the matpower mark that the
  // fake leaves on the network.
  EXPECT_EQ(rawx->records.sources.at(0).format->view(), "psse-rawx");
  auto bare = read(memory_source("case.m", "x", "rawx"));
  ASSERT_TRUE(bare.ok());  // the bare reader name selects RAWX and is kept as declared
  EXPECT_EQ(bare->records.sources.at(0).format->view(), "rawx");
}

// A reader's mark of a passed network check survives the filling of ids;
// a network read without the mark stays unmarked, and a change clears it.
// Invalid UTF-8 is refused whichever road checked it first.
TEST(TransmissionRead, CheckMarkAndTextCheckedOnce) {
  const std::string mpc =
      "function mpc = t\nmpc.baseMVA = 100;\nmpc.bus = [\n1 3 0 0 0 0 1 1 0 230 1 1.1 0.9;\n"
      "2 1 10 5 0 0 1 1 0 230 1 1.1 0.9;\n];\nmpc.gen = [\n1 10 0 100 -100 1 100 1 200 0;\n];\n"
      "mpc.branch = [\n1 2 0.01 0.1 0 100 100 100 0 0 1 -360 360;\n];\n";
  // Both names declare matpower, but only "t.m" also has an extension to go by. No driver set is
  // passed, so the readers in use are the build's own.
  for (const char* name : {"t.m", "t"}) {
    auto real = read_transmission_source(memory_source(name, mpc, "matpower"), std::nullopt);
    ASSERT_TRUE(real.ok()) << real.error().fmt_display();
    EXPECT_TRUE(real->network.validated());
    EXPECT_TRUE((*real->network->generators)[0].uid.has_value());
    // The copy shares its contents until make_mut detaches it. The change clears the mark on the
    // copy, while the network that was read keeps its own.
    network::BalancedNetwork changed = real->network;
    changed.make_mut().name = "other";
    EXPECT_FALSE(changed.validated());
    EXPECT_TRUE(real->network.validated());
  }
  // fake_reader never marks its network, so a mark seen here would have been added after the read.
  auto unmarked = read(memory_source("cases/ieee14.m", "mpc"));
  ASSERT_TRUE(unmarked.ok());
  EXPECT_FALSE(unmarked->network.validated());
  // The text holds 0xC3 followed by 0x28, which is no valid UTF-8 sequence. One name leads by its
  // extension and the other is JSON, which is told apart by content.
  for (const char* name : {"bad.m", "bad.json"}) {
    auto bad = read(memory_source(name, "{\"bus\": \"\xc3\x28\"}"));
    ASSERT_FALSE(bad.ok()) << name;
    EXPECT_NE(message(bad.error()).find("not valid UTF-8"), std::string::npos)
        << name << ": " << message(bad.error());
  }
}

TEST(TransmissionRead, ReadersMarkTheirCheckedNetworks) {
  // Writers skip their own check of a network a reader has checked.
  const auto dir = kelvane::testing::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no test data";
  for (const char* file :
       {"psse-raw/case14.raw", "psse-rawx/ieee_25_bus.rawx", "powermodels-json/issue_938.json",
        "pandapower-json/case9.json", "ieee-cdf/ieee14cdf.txt",
        "matpower/case9.m"}) {
    const auto path = dir / file;
    // A missing file is passed over on its own, so a partial set of test data still checks the
    // readers it has files for.
    if (!std::filesystem::exists(path)) continue;
    auto r = read_transmission_source(
        memory_source(path.filename().string(), kelvane::testing::slurp(path)), std::nullopt);
    ASSERT_TRUE(r.ok()) << file << ": " << r.error().fmt_display();
    EXPECT_TRUE(r->network.validated()) << file;
  }
}

TEST(TransmissionRead, FailureAssembly) {
  // The literal is split because a hex escape takes as many hex digits as follow: the f and a of
  // "fail" would otherwise be read as part of \xBF.
  auto r = read(memory_source("case.m",
                       "\xEF\xBB\xBF"
                       "fail row"));
  ASSERT_FALSE(r.ok());
  const core::Error& e = r.error();
  EXPECT_EQ(e.fmt_display(), "PARSE.SOURCE.MALFORMED: MATPOWER read error: bad row");
  ASSERT_EQ(e.principal()->spans().size(), 1u);
  // The reader saw the text without the three-byte mark and reported 4 to 7; adding 3 gives 7 to
  // 10 in the bytes of the source.
  EXPECT_EQ(e.principal()->spans()[0].byte_start, 7u);  // shifted past the byte-order mark
  EXPECT_EQ(e.principal()->spans()[0].byte_end, 10u);
  ASSERT_EQ(e.diagnostics().size(), 2u);
  // The finding was pushed before the failure but is listed second, after the failure itself.
  EXPECT_EQ(e.diagnostics()[1].message(), "noted first");
  ASSERT_NE(e.cause(), nullptr);
  // The cause keeps the reader's own text, without the code.
  EXPECT_EQ(e.cause()->text(), "MATPOWER read error: bad row");
  ASSERT_TRUE(e.retained_source());
  EXPECT_EQ(e.retained_source()->name(), "case.m");
}

TEST(TransmissionRead, Refusals) {
  // The code must match in full, while message is only the beginning of the expected text, so long
  // lists such as the accepted names need not be repeated.
  struct Case {
    Source source;
    std::string code;
    std::string message;
  };
  std::vector<Case> cases;
  // The fake reader succeeds on this text but returns no buses, so the refusal comes from the
  // check made after the read.
  cases.push_back({memory_source("case.m", "empty"), "PARSE.SOURCE.MALFORMED",
                   "MATPOWER .m read error: case has no buses or DC equipment"});
  cases.push_back({memory_source("notes.txt", "% x"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: cannot infer from source name with "
                   "extension `txt`; declare a source format"});
  cases.push_back({memory_source("notes", "x"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: cannot infer from source name with no "
                   "extension; declare a source format"});
  // From here on JSON files are told apart by their root keys, and each recognised kind gets its
  // own advice on what to call instead.
  cases.push_back({memory_source("a.json", R"({"schema":"kvn-ir"})"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: JSON is Kelvane IR; decode it with "
                   "`deserialize` rather than the grid exchange format parser"});
  cases.push_back({memory_source("a.json", R"({"bus":{},"line":{}})"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: JSON looks like distribution "
                   "`bmopf-json`; use the distribution parser or pass an explicit transmission "
                   "format"});
  cases.push_back({memory_source("a.json", R"({"time_series_output":{}})"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: goc3-json defines a GO Challenge 3 "
                   "calculation; use kelvane::parse to obtain AcScucInstance or "
                   "AcScucSolution"});
  cases.push_back({memory_source("a.json", "{}"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: cannot infer JSON format; pass an "
                   "explicit source format"});
  cases.push_back({memory_source("a.dss", ""), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: `dss` is a distribution format"});
  cases.push_back({memory_source("a.pwd", ""), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: a PowerWorld .pwd is display data"});
  // The declared name outweighs the extension: a.m would otherwise be read as MATPOWER.
  cases.push_back({memory_source("a.m", "", "pypsa"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: a PyPSA CSV case is a directory"});
  cases.push_back({memory_source("a.m", "", "bogus"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: bogus; accepted names: matpower/m"});
  cases.push_back({memory_source("a.pt", "", "opfdata"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: OPFData .pt tensor caches"});
  // The format is recognised, but fakes() gives it no driver, so the refusal names the missing
  // reader and not an unknown format.
  cases.push_back({memory_source("a.uct", "x"), "REQUEST.FORMAT.UNKNOWN",
                   "unknown or unsupported case format: UCTE-DEF .uct cannot be read: this build "
                   "has no reader for it"});
  // The fake reader would accept these bytes, so the refusal must come from the text check in
  // front of it. This is also why the label is "case text" and not that of a format.
  cases.push_back({memory_source("a.m", "\xFF\xFE"), "PARSE.SOURCE.MALFORMED",
                   "case text read error: not valid UTF-8: invalid utf-8 sequence of 1 bytes "
                   "from index 0"});
  for (Case& c : cases) {
    // Only the source is moved out of the case; its code and message are still needed below.
    auto r = read(std::move(c.source));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().code(), c.code) << c.message;
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_TRUE(message(r.error()).starts_with(c.message)) << message(r.error());
    EXPECT_TRUE(r.error().retained_source());
  }
}

TEST(TransmissionRead, JsonByContentUsesTheClassifier) {
  auto r = read(memory_source("sys.json", R"({"gen": [], "bus": []})"));
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(r->records.sources.at(0).format->view(), "matpower");  // the network's own token
}

// A read on a quick classification that fails is answered as the full
// classification says: a text that is no JSON cannot be inferred, and the
// failed reader's findings are gone; a valid text keeps the reader's failure.
TEST(TransmissionRead, FailedReadOnAQuickClassificationAsksTheFullOne) {
  // Static, because the driver set is given its address. The lambda captures nothing and so
  // converts to the plain function pointer that the driver holds.
  static constexpr FormatDriver kFailing{
      .read = [](const ReadInput&, collect::FindingCollector& findings) -> NetworkResult {
        collect::push_finding_str(findings, codes::READ_PSSE_FIELD_DROPPED, "noted first");
        return TxError::format_read("PowerModels JSON", "bad document");
      }};
  FormatDrivers readers;
  readers.set(CaseFormatName::PowerModelsJson, &kFailing);
  // The doubled comma makes this invalid JSON, though the key is enough for the quick
  // classification to try a reader. That reader fails, the full classification finds no JSON, and
  // its answer replaces the reader's.
  auto invalid = read_transmission_source(memory_source("a.json", R"({"gen": [1,,2]})"), std::nullopt,
                                          readers);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(message(invalid.error()),
            "unknown or unsupported case format: cannot infer JSON format; pass an explicit "
            "source format");
  // Only the failure is left; the finding "noted first" went with the discarded read.
  EXPECT_EQ(invalid.error().diagnostics().size(), 1u);

  auto valid =
      read_transmission_source(memory_source("a.json", R"({"gen": [1, 2]})"), std::nullopt, readers);
  ASSERT_FALSE(valid.ok());
  EXPECT_EQ(message(valid.error()), "PowerModels JSON read error: bad document");
  // The failure and the reader's finding: the full classification agreed with the quick one, so
  // both are kept.
  EXPECT_EQ(valid.error().diagnostics().size(), 2u);
}

}  // namespace
}  // namespace kelvane::tx::format

namespace kelvane::tx::format {
namespace {

// Set on each call of fake_profile and looked at by the test after the read, so it tells about the
// latest call only.
std::optional<std::string> g_profile_stem;

// One profile document: its stem is recorded, a DTD refused.
NetworkResult fake_profile(const ReadInput& in, collect::FindingCollector&) {
  // Copied into a string that owns its text, because the test looks at it after the read has
  // ended.
  g_profile_stem = in.stem ? std::optional<std::string>(*in.stem) : std::nullopt;
  EXPECT_EQ(in.of, ReadOf::Text);
  EXPECT_TRUE(in.source);
  if (in.text.find("<!DOCTYPE") != std::string_view::npos) {
    return TxError::format_read("CGMES 3.0 profile set", "DTD declarations are refused");
  }
  network::BalancedNetwork net("n", 100);
  net.make_mut().buses.mut().push_back(network::Bus{});
  return net;
}

// A quick RAWX answer marks the source's identity only once a read by
// content bore it out; a declared read asks the full classification.
TEST(TransmissionRead, DeclaredReadRecordsTheFullClassification) {
  // 1e400 is beyond the range of a double, whose largest value is about 1.8e308. The two texts
  // otherwise have the same keys, so this number alone separates them.
  const std::string refused = R"({"baseMVA": 100, "bus": {}, "network": {"caseid": 1e400}})";
  const std::string valid = R"({"baseMVA": 100, "bus": {}, "network": {"caseid": 1}})";
  struct Case {
    // A reference, so the strings must outlive the table; both are locals declared before it.
    const std::string& text;
    std::optional<std::string> declared;
    const char* recorded;
  };
  // Declared as powermodels-json, the refused text keeps the declared name because the full
  // classification does not confirm RAWX. The valid text is recorded as psse-rawx with or without
  // the declaration.
  const Case cases[] = {
      {refused, "powermodels-json", "powermodels-json"},
      {valid, "powermodels-json", "psse-rawx"},
      {valid, std::nullopt, "psse-rawx"},
  };
  for (const Case& c : cases) {
    // The name "case" has no extension, so nothing in it can hint at the format.
    auto r = read(memory_source("case", c.text, c.declared));
    ASSERT_TRUE(r.ok()) << c.text << r.error().fmt_display();
    EXPECT_EQ(r->records.sources.at(0).format->view(), c.recorded) << c.text;
  }
}

TEST(TransmissionRead, SingleProfileDocument) {
  static constexpr FormatDriver kProfiles{.read = fake_profile};
  FormatDrivers r;
  r.set(CaseFormatName::Cgmes, &kProfiles);
  auto named = read_transmission_source(
      *Source::from_memory("grid/EQ.xml", Bytes::copy_of("<rdf/>")), std::nullopt, r);
  ASSERT_TRUE(named.ok()) << named.error().fmt_display();
  EXPECT_EQ(g_profile_stem, "EQ");
  // Nothing was declared; the format found by the read is written onto the retained source.
  EXPECT_EQ(named->records.retained_source->declared_format()->view(), "cgmes");
  // A name in angle brackets gives no stem. The content is XML despite the zip extension, and it
  // still reaches the profile reader.
  auto anonymous = read_transmission_source(
      *Source::from_memory("<memory>.zip", Bytes::copy_of("<rdf/>")), std::nullopt, r);
  ASSERT_TRUE(anonymous.ok());
  // The earlier read left "EQ" here, so an empty value also proves that the reader was called
  // again.
  EXPECT_EQ(g_profile_stem, std::nullopt);
  // The refusal comes from the reader itself, and its label and wording must reach the caller
  // unchanged.
  auto dtd = read_transmission_source(*Source::from_memory("x.xml", Bytes::copy_of("<!DOCTYPE x>")),
                                      std::nullopt, r);
  ASSERT_FALSE(dtd.ok());
  EXPECT_EQ(dtd.error().principal()->message(),
            "CGMES 3.0 profile set read error: DTD declarations are refused");
}

}  // namespace
}  // namespace kelvane::tx::format
