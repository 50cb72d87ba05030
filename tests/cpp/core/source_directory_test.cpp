/*
 * Checks how a source reaches further files below its root, by referenced name, by child name or
 * by listing. A name is first normalized and checked, then opened beneath the root, and the buffer
 * is entered in a log that copies of the source share. The log makes a repeated name return the
 * same buffer, and its count and byte total are what the budgets are measured against. The tests
 * probe each budget at its exact limit and one step past it. Memory sources answer the same calls
 * from the buffers supplied with them.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/source/source.hpp"
#include "source_fs_fixture.hpp"

namespace kelvane::core::source {
namespace {

using testing::code_of;
using testing::EnvGuard;
using testing::message_of;
using testing::TempDir;

// Clears the primary limit and sets the referenced one to the given text, or clears it when there
// is none. It must be made before the source is opened and stay alive for the whole test.
struct Budgets {
  explicit Budgets(std::optional<std::string> referenced = std::nullopt)
      : referenced_("KELVANE_MAX_REFERENCED_BYTES", std::move(referenced)) {}
  EnvGuard primary_{"KELVANE_MAX_PRIMARY_BYTES", std::nullopt};
  EnvGuard referenced_;
};

TEST(SourceDirectory, ReferencedNamesShareOneLogEntry) {
  Budgets b;
  TempDir dir;
  std::string main = dir.write("main.raw", "main");
  dir.write("a/b/c", "CCC");
  dir.write("z.txt", "Z");
  dir.write("m.txt", "M");
  auto s = *Source::from_path(main);
  auto first = s.referenced_buffer("a/./b//c");
  ASSERT_TRUE(first.ok()) << first.error().fmt_display();
  auto second = s.referenced_buffer("a\\b\\c");
  ASSERT_TRUE(second.ok());
  // The pointers are compared, not the contents: both spellings normalize to a/b/c and must give
  // one shared buffer.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ((*first)->id(), "a/b/c");
  EXPECT_EQ((*first)->name(), "a/b/c");
  EXPECT_EQ((*first)->directory(), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(s.referenced_buffer("z.txt").ok());
  ASSERT_TRUE(s.referenced_buffer("m.txt").ok());
  // A copy of the source shares the log.
  Source copy = s;
  auto buffers = copy.acquired_buffers();
  std::vector<std::string> names;
  for (auto& buf : buffers) names.push_back(buf->name());
  // The primary comes first and the rest follow in name order, not in order of acquisition: z.txt
  // was read before m.txt.
  EXPECT_EQ(names, (std::vector<std::string>{main, "a/b/c", "m.txt", "z.txt"}));
  // The repeated a/b/c is counted once and the primary not at all. The bytes are 3 + 1 + 1 = 5.
  EXPECT_EQ(s.root()->log().count, 3u);
  EXPECT_EQ(s.root()->log().bytes, 5u);
}

TEST(SourceDirectory, NameFailures) {
  Budgets b;
  TempDir dir;
  auto s = *Source::from_path(dir.write("main", "m"));
  struct Case {
    const char* name;
    const char* code;
    const char* message;
  };
  // A null message means that the code alone is checked for that name.
  const Case cases[] = {
      {"../x", "REQUEST.SOURCE.ESCAPES_ROOT",
       "referenced name `../x` resolves outside the acquisition root"},
      {"a/../../x", "REQUEST.SOURCE.ESCAPES_ROOT", nullptr},
      {"..", "REQUEST.SOURCE.ESCAPES_ROOT", nullptr},
      {"a/..", "REQUEST.SOURCE.INVALID_PATH", "referenced name `a/..` does not name a file"},
      {".", "REQUEST.SOURCE.INVALID_PATH", nullptr},
      {"/x", "REQUEST.SOURCE.INVALID_PATH",
       "a referenced name must be a nonempty bounded relative path"},
      {"\\x", "REQUEST.SOURCE.INVALID_PATH", nullptr},
      {"c:x", "REQUEST.SOURCE.INVALID_PATH",
       "referenced name `c:x` is not a portable relative path"},
      {"missing", "READ.IO.OPEN", "cannot open referenced file `missing`"},
  };
  for (const auto& c : cases) {
    auto r = s.referenced_buffer(c.name);
    EXPECT_EQ(code_of(r), c.code) << c.name;
    if (c.message) {
      EXPECT_EQ(message_of(r), c.message) << c.name;
    }
  }
  std::string deep;
  // Builds 65 components, one more than the 64 levels allowed. The failure is reported as a budget
  // code, unlike the malformed names above.
  for (int i = 0; i < 65; ++i) deep += i ? "/d" : "d";
  EXPECT_EQ(code_of(s.referenced_buffer(deep)), "READ.IO.REFERENCE_BUDGET");
  // Resolution failures carry no source; acquisition failures carry a copy.
  EXPECT_EQ(s.referenced_buffer("../x").error().retained_source(), nullptr);
  EXPECT_NE(s.referenced_buffer("missing").error().retained_source(), nullptr);
  // None of the failed names may use up the file or byte budget.
  EXPECT_EQ(s.root()->log().count, 0u);
}

TEST(SourceDirectory, ByteBudgetAndFileCount) {
  Budgets b(std::string("100"));
  TempDir dir;
  // The 500 byte primary is larger than the referenced budget of 100, which shows that it is not
  // charged to it.
  auto s = *Source::from_path(dir.write("main", std::string(500, 'p')));
  dir.write("sixty", std::string(60, 'x'));
  dir.write("forty", std::string(40, 'x'));
  dir.write("one", "1");
  EXPECT_TRUE(s.referenced_buffer("sixty").ok());
  // 60 + 40 = 100 meets the budget exactly and is allowed. The single byte requested next would
  // make 101.
  EXPECT_TRUE(s.referenced_buffer("forty").ok());
  auto over = s.referenced_buffer("one");
  EXPECT_EQ(code_of(over), "READ.IO.REFERENCE_BUDGET");
  EXPECT_EQ(message_of(over),
            "referenced file `one` would take this source past its 100 byte acquisition budget");
  // A name already in the log is answered before the budget is considered, so a full budget does
  // not block it.
  EXPECT_TRUE(s.referenced_buffer("sixty").ok()) << "an acquired name is still returned";
}

TEST(SourceDirectory, FileCountLimit) {
  Budgets b;
  TempDir dir;
  // The bound is inclusive, so this makes 4097 files, 0 to 4096. They are empty to keep the byte
  // budget out of the result.
  for (int i = 0; i <= 4096; ++i) dir.write("f/" + std::to_string(i), "");
  auto s = *Source::from_path(dir.write("main", ""));
  for (int i = 0; i < 4096; ++i) {
    ASSERT_TRUE(s.referenced_buffer("f/" + std::to_string(i)).ok()) << i;
  }
  auto refused = s.referenced_buffer("f/4096");
  EXPECT_EQ(code_of(refused), "READ.IO.REFERENCE_BUDGET");
  EXPECT_EQ(message_of(refused), "this source already acquired 4096 referenced files");
  EXPECT_TRUE(s.referenced_buffer("f/17").ok());
  // 4096 referenced files plus the primary. The refused file left no entry.
  EXPECT_EQ(s.acquired_buffers().size(), 4097u);
}

TEST(SourceDirectory, LinksAndNonFilesBelowTheRoot) {
  Budgets b;
  TempDir dir;
  auto s = *Source::from_path(dir.write("main", ""));
  dir.write("inside/file", "x");
  dir.symlink(dir / "inside/file", "to_file");
  dir.symlink(dir / "inside", "to_dir");
  dir.write("plain", "p");
  dir.fifo("pipe");
  // The link is refused although its target lies inside the root; what counts is that the path
  // crosses a link.
  auto r1 = s.referenced_buffer("to_file");
  EXPECT_EQ(code_of(r1), "REQUEST.SOURCE.SYMLINK_REFUSED");
  EXPECT_EQ(message_of(r1), "referenced file `to_file` crosses a symbolic link");
  // Here the link is a directory in the middle of the path, so every component has to be checked,
  // not just the last.
  EXPECT_EQ(code_of(s.referenced_buffer("to_dir/file")), "REQUEST.SOURCE.SYMLINK_REFUSED");
  // A regular file used as a directory fails as an open error, not as a link or file kind error.
  EXPECT_EQ(code_of(s.referenced_buffer("plain/x")), "READ.IO.OPEN");
  EXPECT_EQ(code_of(s.referenced_buffer("pipe")), "REQUEST.SOURCE.NOT_A_FILE");
  EXPECT_EQ(code_of(s.referenced_buffer("inside")), "REQUEST.SOURCE.NOT_A_FILE");
  EXPECT_TRUE(s.referenced_buffer("inside/file").ok());
}

TEST(SourceDirectory, ListingAndChildBuffers) {
  Budgets b;
  TempDir dir;
  dir.write("b", "B");
  dir.write("a/z", "Z");
  dir.symlink(dir / "b", "l");
  // This name is not valid UTF-8. The listing leaves it out and still succeeds.
  dir.write("caf\xE9", "skipped");
  auto s = *Source::from_path(dir.path());
  auto listing = s.list_entries();
  ASSERT_TRUE(listing.ok()) << listing.error().fmt_display();
  // Files in subdirectories appear under their full relative path and the directory "a" has no
  // entry of its own. The link "l" is listed, but reading it is refused below.
  EXPECT_EQ(*listing, (std::vector<std::string>{"a/z", "b", "l"}));
  auto l = s.child_buffer("l");
  EXPECT_EQ(code_of(l), "REQUEST.SOURCE.SYMLINK_REFUSED");
  EXPECT_NE(l.error().retained_source(), nullptr);
  auto z = s.child_buffer("a/z");
  ASSERT_TRUE(z.ok());
  EXPECT_EQ((*z)->view(), "Z");
  // Only a/z counts: listing reads no file contents and the refused link is not logged.
  EXPECT_EQ(s.acquired_buffers().size(), 1u);
  // The listing is computed once.
  dir.write("later", "");
  // The new file is missing from the second listing, so a caller that needs fresh entries has to
  // open a new source.
  EXPECT_EQ(*s.list_entries(), *listing);
  EXPECT_EQ(code_of(s.child_buffer("../x")), "REQUEST.SOURCE.ESCAPES_ROOT");
  // Child lookups attach the source even when the name itself is bad, whereas a referenced name
  // such as "../x" gives an error without one.
  EXPECT_NE(s.child_buffer("../x").error().retained_source(), nullptr);
}

TEST(SourceDirectory, ListingRefusesNonPortableNames) {
  Budgets b;
  for (const char* name : {"a:b", "tab\tname"}) {
    // Each name gets a fresh directory, or the first bad name would still be there to fail the
    // second round.
    TempDir dir;
    dir.write("ok", "");
    // One bad name in a subdirectory fails the whole listing, although "ok" beside it is fine.
    dir.write(std::string("sub/") + name, "");
    auto s = *Source::from_path(dir.path());
    auto r = s.list_entries();
    EXPECT_EQ(code_of(r), "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH") << name;
    // A failed listing must not be stored, since a stored one would be returned as the result by
    // later calls.
    EXPECT_FALSE(s.root()->log().listing.has_value());
  }
}

TEST(SourceDirectory, ListingAllowanceAndDepth) {
  Budgets b;
  TempDir dir;
  for (int i = 0; i < 4096; ++i) dir.write("d/" + std::to_string(i), "");
  // The source is opened at "d" itself, because directories use the allowance too: from the
  // parent, "d" would be an entry on top of the 4096 files.
  auto full = *Source::from_path(dir / "d");
  auto listing = full.list_entries();
  ASSERT_TRUE(listing.ok());
  EXPECT_EQ(listing->size(), 4096u);

  // One more entry anywhere, a file or a directory, passes the allowance.
  for (const char* extra : {"x/extra", "extra"}) {
    TempDir more;
    for (int i = 0; i < 4096; ++i) more.write(std::to_string(i), "");
    more.write(extra, "");
    auto r = (*Source::from_path(more.path())).list_entries();
    EXPECT_EQ(code_of(r), "READ.IO.REFERENCE_BUDGET") << extra;
    EXPECT_EQ(message_of(r), "the source directory holds more than 4096 entries");
  }

  TempDir deep;
  std::string chain;
  // 63 directories and the file "f" make 64 levels, the deepest tree accepted. The "d/f" added
  // below lies at level 65.
  for (int i = 0; i < 63; ++i) chain += "d/";
  deep.write(chain + "f", "");
  EXPECT_TRUE((*Source::from_path(deep.path())).list_entries().ok());
  deep.write(chain + "d/f", "");
  // A new source is opened because the listing is kept per source and the earlier one would not
  // see the added level.
  auto r = (*Source::from_path(deep.path())).list_entries();
  EXPECT_EQ(code_of(r), "READ.IO.REFERENCE_BUDGET");
  EXPECT_EQ(message_of(r), "the source directory nests more than 64 levels deep");
}

TEST(SourceDirectory, KindsWithoutListingOrChildren) {
  Budgets b;
  TempDir dir;
  auto file = *Source::from_path(dir.write("main", ""));
  auto l = file.list_entries();
  EXPECT_EQ(code_of(l), "REQUEST.SOURCE.DIRECTORY_REQUIRED");
  EXPECT_EQ(message_of(l), "entry listing requires a directory source");
  EXPECT_EQ(message_of(file.child_buffer("x")), "named child buffers require a directory source");

  auto mem = *Source::from_memory("mem", Bytes::copy_of("x"));
  // A memory source without supplied buffers lists nothing and reports no error, while a file
  // source refuses the call.
  EXPECT_TRUE(mem.list_entries()->empty());
  auto u = mem.referenced_buffer("./a/b");
  EXPECT_EQ(code_of(u), "REQUEST.SOURCE.UNKNOWN_BUFFER");
  // The message shows the normalized name a/b, not the "./a/b" that was asked for.
  EXPECT_EQ(message_of(u), "referenced buffer `a/b` was not supplied to this in-memory source");

  auto set =
      Source::from_memory_with("case", Bytes::copy_of("main"),
                               {{"z/b.csv", Bytes::copy_of("B")}, {"a.csv", Bytes::copy_of("A")}});
  ASSERT_TRUE(set.ok());
  // Supplied buffers are listed in name order, not in the order given, and the primary "case" is
  // not among them.
  EXPECT_EQ(*set->list_entries(), (std::vector<std::string>{"a.csv", "z/b.csv"}));
  EXPECT_EQ((*set->referenced_buffer("z\\b.csv"))->view(), "B");
  // The primary and both supplied buffers count, even a.csv, which was never looked up.
  EXPECT_EQ(set->acquired_buffers().size(), 3u);
  // "a" and "./a" normalize to the same name, so duplicates are found after normalization and not
  // by comparing the given texts.
  EXPECT_EQ(code_of(Source::from_memory_with("case", Bytes(), {{"a", Bytes()}, {"./a", Bytes()}})),
            "REQUEST.RECORD.DUPLICATE_ID");
}

}  // namespace
}  // namespace kelvane::core::source

namespace kelvane::core::source {
namespace {

TEST(SourceDirectory, ExplicitRoot) {
  testing::EnvGuard p("KELVANE_MAX_PRIMARY_BYTES", std::nullopt);
  testing::EnvGuard r("KELVANE_MAX_REFERENCED_BYTES", std::string("1000"));
  testing::TempDir dir;
  // The root is the parent of the opened file, here "cases", so its sibling "shared" is out of
  // reach until the root is widened.
  auto s = *Source::from_path(dir.write("cases/main.raw", "m"));
  dir.write("shared/x.sub", "X");
  EXPECT_EQ(testing::code_of(s.referenced_buffer("../shared/x.sub")),
            "REQUEST.SOURCE.ESCAPES_ROOT");
  // Names are now relative to the given directory: the file is "shared/x.sub", without the "..".
  // The primary buffer is carried over to the new source.
  auto wide = s.with_explicit_root(dir.path());
  ASSERT_TRUE(wide.ok());
  EXPECT_TRUE(wide->root()->is_explicit());
  EXPECT_EQ(wide->root()->referenced_limit(), 1000u);
  EXPECT_EQ((*wide->referenced_buffer("shared/x.sub"))->view(), "X");
  EXPECT_EQ((*wide->primary_buffer())->view(), "m");
  EXPECT_EQ(s.acquired_buffers().size(), 1u) << "the original source keeps its own log";
  // A root that does not exist is reported at once, not at the first lookup.
  EXPECT_EQ(testing::code_of(s.with_explicit_root(dir / "missing")), "READ.IO.METADATA");
}

}  // namespace
}  // namespace kelvane::core::source
