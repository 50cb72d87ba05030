/*
 * Runs write_output against memory roots and real temporary directories, checking the returned
 * place, the error code and text, and what remains on disk. For a path, the output is first built
 * under a hidden sibling staging name and then committed without replacing anything, so several
 * tests list the directory to catch leftovers. Tests that occupy staging names predict them from
 * the process id and the shared counter, so nothing else may draw from that counter in between.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/output/fs.hpp"
#include "core/output/output.hpp"
#include "source_fs_fixture.hpp"

namespace kelvane::core::output {
namespace {

using testing::code_of;
using testing::message_of;
using testing::read_file;
using testing::TempDir;

// Keeps the given order and any duplicates, which the cases below depend on. The result of make is
// dereferenced unchecked, so each path must be one that make accepts.
std::vector<Artifact> inventory(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::vector<Artifact> out;
  for (auto& [path, bytes] : items) out.push_back(*Artifact::make(path, bytes));
  return out;
}

// Takes the artifacts by value and moves them on, so a caller needing the same list twice has to
// build it twice.
Result<ArtifactOutput> write_path(const std::string& target, OutputLayout layout,
                                  std::vector<Artifact> artifacts) {
  return write_output(OutputTarget::path(target), layout, Fidelity::Canonical, std::move(artifacts),
                      {});
}

TEST(OutputWrite, InventoryIsCheckedBeforeTheDisk) {
  TempDir dir;
  struct Case {
    OutputLayout layout;
    std::vector<Artifact> artifacts;
    const char* code;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({OutputLayout::File, inventory({{"a", "1"}, {"b", "2"}}),
                   "REQUEST.OUTPUT.INVALID_LAYOUT",
                   "a one file output must contain exactly one artifact"});
  cases.push_back({OutputLayout::File,
                   {},
                   "REQUEST.OUTPUT.INVALID_LAYOUT",
                   "a one file output must contain exactly one artifact"});
  cases.push_back({OutputLayout::Directory,
                   {},
                   "REQUEST.OUTPUT.INVALID_LAYOUT",
                   "a directory output must contain at least one artifact"});
  // On disk, a would have to be a file and the directory holding b at once.
  cases.push_back({OutputLayout::Directory, inventory({{"a/b", "1"}, {"a", "2"}}),
                   "REQUEST.OUTPUT.INVALID_LAYOUT",
                   "output artifact 'a' is also a directory prefix"});
  cases.push_back({OutputLayout::Directory, inventory({{"x.csv", "1"}, {"x.csv", "2"}}),
                   "REQUEST.OUTPUT.DUPLICATE_ARTIFACT", "duplicate output artifact 'x.csv'"});
  // Here make accepts the path, since inventory dereferences its result; the device name is
  // refused only when the output is written.
  cases.push_back({OutputLayout::Directory, inventory({{"ok", "1"}, {"dir/Nul.json", "2"}}),
                   "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
                   "output artifact 'dir/Nul.json' is not portable across platforms"});
  // Built as a plain aggregate because make would refuse the path; the write has to check paths
  // again and not rely on make having run.
  cases.push_back({OutputLayout::Directory,
                   {Artifact{"x", "../x"}},
                   "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH",
                   "artifact paths must be bounded portable relative paths with slash separators"});
  // Not a const loop: each case gives up its artifacts to the call and is spent afterwards.
  for (auto& c : cases) {
    auto r = write_path(dir / "out", c.layout, std::move(c.artifacts));
    EXPECT_EQ(code_of(r), c.code);
    EXPECT_EQ(message_of(r), c.message);
  }
  EXPECT_EQ(message_of(write_path("", OutputLayout::File, inventory({{"a", "1"}}))),
            "output path cannot be empty");
  // A NUL inside the target passes the inventory checks and fails later, at staging, hence the
  // different code. The explicit length 3 keeps the NUL in the string.
  EXPECT_EQ(code_of(write_path(dir / std::string("x\0y", 3), OutputLayout::File,
                               inventory({{"a", "1"}}))),
            "EMIT.IO.STAGING");
  EXPECT_TRUE(dir.entries().empty()) << "nothing was created";
  EXPECT_EQ(code_of(Artifact::make("a//b", "")), "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH");
}

TEST(OutputWrite, MemoryTargets) {
  auto file = write_output(*check_output_root("case.m"), OutputLayout::File,
                           Fidelity::ExactSameFormat, inventory({{"ignored.m", "data"}}), {});
  ASSERT_TRUE(file.ok());
  // With the file layout the root itself becomes the artifact's path, and the name ignored.m is
  // dropped.
  auto& arts = std::get<MemoryPlace>(file->place).artifacts;
  ASSERT_EQ(arts.size(), 1u);
  EXPECT_EQ(arts[0].path, "case.m");
  EXPECT_EQ(layout_text(file->layout), "file");
  EXPECT_EQ(fidelity_text(file->fidelity), "exact_same_format");

  auto dir =
      write_output(*check_output_root("out"), OutputLayout::Directory, Fidelity::Canonical,
                   inventory({{"b.csv", "B"}, {"a/x.csv", "X"}, {"a.csv", "A"}, {"a-b", ""}}), {});
  ASSERT_TRUE(dir.ok());
  std::vector<std::string> paths;
  for (auto& a : std::get<MemoryPlace>(dir->place).artifacts) paths.push_back(a.path);
  // The root is put before each path and the list is sorted by bytes: '-' (0x2D) comes before '.'
  // (0x2E), which comes before '/' (0x2F), so a-b, a.csv, a/x.csv. The input order has no effect.
  EXPECT_EQ(paths, (std::vector<std::string>{"out/a-b", "out/a.csv", "out/a/x.csv", "out/b.csv"}));

  for (const char* bad : {"../x", "x.", "con", ""}) {
    EXPECT_EQ(code_of(check_output_root(bad)), "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH") << bad;
  }
  EXPECT_EQ(message_of(check_output_root("x.")),
            "output root 'x.' is not portable across platforms");
  // Five-byte pieces reach 3990 bytes, and the final f makes 3991. That is a valid path alone, as
  // is the 255-byte root, but joined with a slash they make 4247 bytes, so the limit must be
  // checked again after joining.
  std::string long_path;
  while (long_path.size() < 3990) long_path += "aaaa/";
  long_path += "f";
  auto too_long = write_output(*check_output_root(std::string(255, 'r')), OutputLayout::Directory,
                               Fidelity::Canonical, {*Artifact::make(long_path, "")}, {});
  EXPECT_EQ(code_of(too_long), "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH");
}

TEST(OutputWrite, FileAndDirectoryLayouts) {
  TempDir dir;
  // Neither deep nor deep/er exists yet; the write creates the missing parents.
  std::string target = dir / "deep/er/case.m";
  auto r = write_path(target, OutputLayout::File, inventory({{"case.m", "mpc = 1;"}}));
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(read_file(target), "mpc = 1;");
  EXPECT_EQ(std::get<PathPlace>(r->place).written, (std::vector<std::string>{target}));
  EXPECT_EQ(dir.entries("deep/er"), (std::vector<std::string>{"case.m"})) << "no staging left";

  std::string out = dir / "set";
  auto d = write_path(out, OutputLayout::Directory,
                      inventory({{"b.csv", "B"}, {"a/x.csv", "X"}, {"a.csv", "A"}, {"e", ""}}));
  ASSERT_TRUE(d.ok()) << d.error().fmt_display();
  // The list holds final paths under the target, not staging paths, in the same byte order as for
  // memory.
  EXPECT_EQ(
      std::get<PathPlace>(d->place).written,
      (std::vector<std::string>{out + "/a.csv", out + "/a/x.csv", out + "/b.csv", out + "/e"}));
  EXPECT_EQ(read_file(out + "/a/x.csv"), "X");
  EXPECT_EQ(read_file(out + "/e"), "");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"deep", "set"}));
}

// A text in parts reaches a memory target that takes parts as they are, is
// joined for one that does not, and is written whole to a path.
TEST(OutputWrite, TextPartsAreJoinedUnlessTaken) {
  // Cuts the text into "mpc ", "= " and "1;". The pieces are views into the shared string, so the
  // owner travels with them; without it they would dangle once the lambda returns.
  auto parts = [] {
    auto owner = std::make_shared<const std::string>("mpc = 1;");
    std::string_view t = *owner;
    return TextParts{{t.substr(0, 4), t.substr(4, 2), t.substr(6)}, owner};
  };
  // Builds a fresh list for each call, since write_output consumes the one it gets.
  auto one = [&] {
    std::vector<Artifact> a;
    a.push_back(*Artifact::make("case.m", parts()));
    return a;
  };
  auto joined =
      write_output(*check_output_root("case"), OutputLayout::File, Fidelity::Canonical, one(), {});
  ASSERT_TRUE(joined.ok());
  const Artifact& j = std::get<MemoryPlace>(joined->place).artifacts[0];
  EXPECT_EQ(j.bytes, "mpc = 1;");
  EXPECT_TRUE(j.parts.empty());

  OutputTarget root = *check_output_root("case");
  auto taken = write_output(std::move(root).taking_parts(), OutputLayout::File,
                            Fidelity::Canonical, one(), {});
  ASSERT_TRUE(taken.ok());
  const Artifact& t = std::get<MemoryPlace>(taken->place).artifacts[0];
  EXPECT_EQ(t.bytes, "");
  // The size of the parts is the total of their bytes, 8, not the number of pieces, 3.
  EXPECT_EQ(t.parts.size(), 8u);
  EXPECT_EQ(t.parts.joined(), "mpc = 1;");

  TempDir dir;
  auto r = write_path(dir / "case.m", OutputLayout::File, one());
  ASSERT_TRUE(r.ok()) << r.error().fmt_display();
  EXPECT_EQ(read_file(dir / "case.m"), "mpc = 1;");
}

TEST(OutputWrite, ExistingTargetsAreNeverReplaced) {
  TempDir dir;
  dir.write("file", "old");
  dir.mkdir("dir");
  // The link leads nowhere, so a check that follows links would find no file; the name is taken
  // all the same and must count as a collision.
  dir.symlink(dir / "nowhere", "dangling");
  for (const char* name : {"file", "dir", "dangling"}) {
    for (OutputLayout layout : {OutputLayout::File, OutputLayout::Directory}) {
      auto r = write_path(dir / name, layout, inventory({{"x", "new"}}));
      EXPECT_EQ(code_of(r), "REQUEST.OUTPUT.COLLISION") << name;
      EXPECT_EQ(message_of(r), "output target '" + (dir / name) + "' already exists");
    }
  }
  EXPECT_EQ(read_file(dir / "file"), "old");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"dangling", "dir", "file"}));

  // The commit itself refuses a target that appeared while staging.
  std::string staged = dir.write("staged", "s");
  // Calls the commit directly, past the earlier existence check, as if the target had appeared in
  // between.
  EXPECT_TRUE(is_target_exists(commit_exclusive(staged, dir / "file")));
  std::string staged_dir = dir.mkdir("staged_dir/inner");
  // The existing dir is empty, and a plain POSIX rename would silently replace an empty directory;
  // the exclusive commit must not.
  EXPECT_TRUE(is_target_exists(commit_exclusive(staged_dir, dir / "dir")));
  EXPECT_TRUE(is_target_exists(link_exclusive(staged, dir / "file")));
  EXPECT_EQ(read_file(dir / "file"), "old");
}

TEST(OutputWrite, StagingNamesAndBaseNameFallback) {
  TempDir dir;
  // The byte E9 followed by a dot is not valid UTF-8, so the staging name is built on
  // kelvane-output instead of the target's own name.
  std::string target = dir / "caf\xE9.m";
  // Occupy the next 32 staging names, as a crash would leave them.
  std::uint64_t n = next_staging_counter();
  // The counter last gave n, so the write's tries use n + 1 to n + 32. All are occupied, and it
  // gives up after them.
  for (std::uint64_t i = 1; i <= 32; ++i) {
    dir.write(staging_name("kelvane-output", ::getpid(), n + i), "");
  }
  auto r = write_path(target, OutputLayout::File, inventory({{"x", "1"}}));
  EXPECT_EQ(code_of(r), "EMIT.IO.STAGING");
  EXPECT_EQ(message_of(r), "could not choose an unused sibling output staging path");
  // Only the planted files remain: names the write did not create itself are not removed.
  EXPECT_EQ(dir.entries().size(), 32u);

  // The failed write moved the counter on, so it is read again. Only n + 1 is blocked this time,
  // and the write gets through with a later value.
  n = next_staging_counter();
  dir.write(staging_name("case.m", ::getpid(), n + 1), "");
  auto ok = write_path(dir / "case.m", OutputLayout::File, inventory({{"x", "1"}}));
  ASSERT_TRUE(ok.ok()) << "the next counter value is used";
  EXPECT_EQ(read_file(dir / "case.m"), "1");
  // The 32 files from before, the new blocking file and case.m make 34.
  EXPECT_EQ(dir.entries().size(), 34u);
}

TEST(OutputWrite, FailedWriteLeavesNothing) {
  TempDir dir;
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process when a file outgrows the limit. Ignored, it lets the write
  // fail with an error that the code under test can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The control case: an empty artifact stays under the limit and must succeed.
  auto file = write_path(dir / "big.m", OutputLayout::File, inventory({{"x", ""}}));
  std::string big(4096, 'b');
  auto f = write_path(dir / "big2.m", OutputLayout::File, {*Artifact::make("x", big)});
  // The small artifact a fits and b/c does not, so the failure comes with part of the tree
  // possibly staged, and all of it must go.
  auto d = write_path(dir / "set", OutputLayout::Directory,
                      {*Artifact::make("a", "small"), *Artifact::make("b/c", big)});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler are restored before this check, because a failed ASSERT returns at
  // once and would leave them in force for later tests.
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(code_of(f), "EMIT.IO.WRITE");
  EXPECT_EQ(message_of(f), "cannot write output artifact 'x'");
  EXPECT_EQ(code_of(d), "EMIT.IO.WRITE");
  EXPECT_EQ(message_of(d), "cannot write output artifact 'b/c'");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"big.m"})) << "no staging, no target";
}

TEST(OutputWrite, CleanupFailureLeadsTheError) {
  TempDir dir;
  // This path was never created, so removing it is bound to fail.
  StagingPath gone(dir / ".x.kelvane-tmp-1-1", -1, false);
  Error failure =
      Error::from_registry(diagnostic::codes::EMIT_IO_WRITE, "cannot write output artifact 'x'");
  Error e = cleanup_staging(gone, std::move(failure));
  // The cleanup failure comes first and decides the code, while the write error follows as the
  // second diagnostic and is also quoted in the first one's text, so the cause is not lost.
  ASSERT_EQ(e.diagnostics().size(), 2u);
  EXPECT_EQ(e.code(), "EMIT.IO.CLEANUP");
  EXPECT_EQ(e.principal()->message(),
            "output failed and staging path '" + (dir / ".x.kelvane-tmp-1-1") +
                "' could not be removed: EMIT.IO.WRITE: cannot write output artifact 'x'");
  EXPECT_EQ(e.diagnostics()[1].code(), "EMIT.IO.WRITE");
}

}  // namespace
}  // namespace kelvane::core::output
