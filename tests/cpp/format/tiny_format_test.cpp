// A format added the way docs/adding-a-format.md says, known only to the
// tests: its row stood in beside the build's (`CaseRowsInUse`) and its
// driver attached to the row, then read and written through the ordinary
// roads.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"
#include "tiny/row.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane {
namespace {

namespace txf = tx::format;
using core::output::Fidelity;
using core::output::MemoryPlace;
using core::source::Bytes;
using core::source::Source;

// The text is spelled exactly as write_tiny prints it, so it serves both as input and as the
// expected output.
constexpr std::string_view kCase = "tiny 100\nbus 1 REF 345\nbus 2 PQ 138\n";

// Puts the tiny row among the rows in use for the length of one test and keeps a driver set that
// knows its driver. Tests call parse to get a module and emit to turn it back into text, and both
// hand over the same drivers_.
class TinyFormat : public ::testing::Test {
 protected:
  // Taken from the rows in use, where kRows puts the tiny row last, so that its address can be
  // compared with what the lookups return.
  const txf::FormatRow& row() const { return txf::case_rows().back(); }

  // Without a declared name the request stays at its defaults, and the source name and content
  // have to settle the format. A declared name must parse as a format id, because the result is
  // dereferenced at once.
  core::Result<Module> parse(std::string name, std::string_view text,
                             std::optional<std::string> declared = {}) const {
    auto source = Source::from_memory(std::move(name), Bytes::copy_of(text));
    read::ParseRequest request;
    if (declared) request.declared_format = *core::ident::FormatId::parse(*declared);
    return read::parse_request(std::move(*source), request, drivers_);
  }

  // The one file an emission writes.
  std::pair<std::string, Fidelity> emit(const Module& module, std::string_view target) const {
    auto out = emit::emit_module_request(module, target,
                                         *core::output::check_output_root("out"), drivers_);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().fmt_display());
    // An empty pair lets the caller's own comparison fail, without touching the output of a failed
    // emission.
    if (!out.ok()) return {};
    const auto& artifacts = std::get<MemoryPlace>(out->place).artifacts;
    EXPECT_EQ(artifacts.size(), 1u);
    return {artifacts.front().bytes, out->fidelity};
  }

  // Gives 0 when the module holds something other than a balanced network, so a wrong kind of
  // module shows up as a wrong count.
  static std::size_t buses(const Module& module) {
    const auto* net = module.value.get_if<tx::network::BalancedNetwork>();
    return net ? (*net)->buses->size() : 0;
  }

  txf::CaseRowsInUse rows_{txf::tiny::kRows};
  txf::FormatDrivers drivers_ = [] {
    // Works on a copy, so the build's own driver set is not changed by adding the tiny driver.
    txf::FormatDrivers drivers = txf::format_drivers();
    drivers.set(txf::tiny::kRow, &txf::tiny::kDriver);
    return drivers;
  }();
};

TEST_F(TinyFormat, ItsNamesResolveToItsRow) {
  // Upper case and an inner hyphen make no difference to the lookup: "Ti-ny" finds the same row as
  // "tiny". The addresses are compared, so an equal copy of the row would not do.
  for (const char* name : {"tiny", "TNY", "Ti-ny"}) {
    EXPECT_EQ(txf::find_format_row(name), &row()) << name;
    const auto target = txf::EmitTarget::from_name(name);
    ASSERT_TRUE(target) << name;
    EXPECT_EQ(&target->row(), &row());
    EXPECT_EQ(target->token(), "tiny");
    EXPECT_EQ(target->extension(), "tny");
    EXPECT_EQ(target->label(), "Tiny .tny");
  }
  EXPECT_EQ(txf::case_format_token(row().code), "tiny");
  EXPECT_EQ(txf::target_format_descriptor("tny"),
            (txf::TargetFormatDescriptor{.extension = "tny", .token = "tiny",
                                         .is_directory = false, .can_emit = true}));
  // The build's formats keep their rows and drivers.
  EXPECT_EQ(txf::find_format_row("m"), &txf::format_row(txf::CaseFormatName::Matpower));
  // Adding the tiny driver must leave the entry of another row as it was in the build's set.
  EXPECT_EQ(drivers_.of(txf::format_row(txf::CaseFormatName::Ucte)),
            txf::format_drivers().of(txf::format_row(txf::CaseFormatName::Ucte)));
}

TEST_F(TinyFormat, IsReadByItsExtensionOrItsDeclaredName) {
  auto by_extension = parse("grid.tny", kCase);
  ASSERT_TRUE(by_extension.ok()) << by_extension.error().fmt_display();
  EXPECT_EQ(buses(*by_extension), 2u);
  // The extension txt does not belong to the row, so this read rests on the declared name.
  auto declared = parse("grid.txt", kCase, "tiny");
  ASSERT_TRUE(declared.ok()) << declared.error().fmt_display();
  EXPECT_EQ(buses(*declared), 2u);

  // The extension's content test refuses other bytes, and the reader's
  // refusals carry the row's label.
  struct Bad {
    const char* name;
    std::string_view text;
    const char* declared;
    const char* says;
  };
  // The first text lacks the "tiny " prefix and fails before the reader runs, so the format is
  // unknown. The second has the prefix but "x" is no number, so the reader refuses the header. The
  // third is declared, and SLACK is no bus type.
  for (const Bad& bad : {Bad{"grid.tny", "a b c", nullptr, "unknown"},
                         Bad{"grid.tny", "tiny x\n", nullptr, "Tiny .tny read error"},
                         Bad{"grid.txt", "tiny 100\nbus 1 SLACK 1\n", "tiny",
                             "Tiny .tny read error: line 2 is not a bus"}}) {
    auto read = parse(bad.name, bad.text, bad.declared ? std::optional<std::string>(bad.declared)
                                                       : std::nullopt);
    ASSERT_FALSE(read.ok()) << bad.text;
    EXPECT_NE(read.error().fmt_display().find(bad.says), std::string::npos)
        << read.error().fmt_display();
  }
}

TEST_F(TinyFormat, IsWrittenThroughItsTarget) {
  // The bus rows match kCase: type 3 is REF and type 1 is PQ, and the tenth column holds the base
  // voltages 345 and 138.
  constexpr std::string_view kMatpower =
      "function mpc = two\nmpc.version = '2';\nmpc.baseMVA = 100;\n"
      "mpc.bus = [\n1 3 0 0 0 0 1 1 0 345 1 1.1 0.9;\n2 1 10 5 0 0 1 1 0 138 1 1.1 0.9;\n];\n"
      "mpc.gen = [1 0 0 10 -10 1 100 1 50 0];\n"
      "mpc.branch = [1 2 0.01 0.1 0 100 100 100 0 0 1 -360 360];\n";
  auto matpower = parse("two.m", kMatpower);
  ASSERT_TRUE(matpower.ok()) << matpower.error().fmt_display();
  const auto [written, fidelity] = emit(*matpower, "tiny");
  // The loads, the generator and the branch have no place in the tiny text, so the output equals
  // kCase although the source held more.
  EXPECT_EQ(written, kCase);
  EXPECT_EQ(fidelity, Fidelity::Canonical);

  // What it wrote reads back, and an unchanged tiny source is replayed.
  auto back = parse("two.tny", written);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  EXPECT_EQ(buses(*back), 2u);
  // The target is asked for by its alias here, which must lead to the same text as "tiny".
  EXPECT_EQ(emit(*back, "tny").first, written);
  EXPECT_FALSE(emit(*back, "matpower").first.empty());
}

// Without the stand-in rows, the build knows no such format.
TEST(TinyFormatOutsideItsRows, IsUnknown) {
  EXPECT_EQ(txf::find_format_row("tiny"), nullptr);
  EXPECT_FALSE(txf::target_format_descriptor("tiny"));
  EXPECT_EQ(txf::case_rows().size(), txf::kCaseFormatCount);
}

}  // namespace
}  // namespace kelvane
