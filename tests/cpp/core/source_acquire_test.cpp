/*
 * Checks how a source is opened from a path or from memory, and which error code and message each
 * refusal gives. Tests that open paths first clear both limit variables and then make their own
 * temporary directory, so settings of the surrounding process do not decide the result. Inside a
 * test, a nested scope sets one variable, opens the source and lets the guard put the variable
 * back. Success is checked through the buffers, names and root that the source reports.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/source/source.hpp"
#include "source_fs_fixture.hpp"

namespace kelvane::core::source {
namespace {

using testing::code_of;
using testing::EnvGuard;
using testing::message_of;
using testing::TempDir;

// Keeps both limit variables unset while it lives. It is declared first in a test so that it is
// destroyed last: guards made later save and restore the unset state, and the values from before
// the test come back at the end.
struct NoBudgets {
  EnvGuard primary{"KELVANE_MAX_PRIMARY_BYTES", std::nullopt};
  EnvGuard referenced{"KELVANE_MAX_REFERENCED_BYTES", std::nullopt};
};

TEST(SourceAcquire, ByteLimitVariables) {
  NoBudgets clean;
  // With no value the limit is 1024 * 1024 * 1024 = 1073741824 bytes.
  EXPECT_EQ(*parse_byte_limit("X", std::nullopt), 1073741824u);
  EXPECT_EQ(*byte_limit_from_env(kPrimaryBytesVar), 1073741824u);
  // Leading zeros are accepted and the text is still read as decimal: "0010" is 10, not octal 8.
  EXPECT_EQ(*parse_byte_limit("X", "0010"), 10u);
  auto bad = parse_byte_limit("KELVANE_MAX_PRIMARY_BYTES", "+10");
  EXPECT_EQ(code_of(bad), "REQUEST.SOURCE.INVALID_LIMIT");
  EXPECT_EQ(message_of(bad),
            "KELVANE_MAX_PRIMARY_BYTES must be a positive decimal byte count within this "
            "platform's allocation limit");
  // The literal is in two pieces because a hex escape takes every hex digit after it, so "\xFF1"
  // would be a single escape.
  EXPECT_EQ(code_of(parse_byte_limit("X",
                                     "\xFF"
                                     "1")),
            "REQUEST.SOURCE.INVALID_LIMIT");

  TempDir dir;
  std::string file = dir.write("case.m", "x");
  // Both variables are read before the path is touched, whatever it names.
  for (const char* var : {"KELVANE_MAX_PRIMARY_BYTES", "KELVANE_MAX_REFERENCED_BYTES"}) {
    // The last value is 2^63, one more than the largest accepted count, which is tried further
    // down.
    for (const char* value : {"0", "", "+10", "-1", "1e6", " 5", "5 ", "9223372036854775808"}) {
      EnvGuard g(var, std::string(value));
      for (const std::string& path : {dir / "missing", dir.path(), file}) {
        auto s = Source::from_path(path);
        EXPECT_EQ(code_of(s), "REQUEST.SOURCE.INVALID_LIMIT") << var << "=" << value << " " << path;
        // The other variable is unset here, so the message has to name the one that holds the bad
        // value.
        EXPECT_NE(message_of(s).find(var), std::string::npos);
      }
    }
  }
  {
    EnvGuard g("KELVANE_MAX_REFERENCED_BYTES", std::string("9223372036854775807"));
    auto s = Source::from_path(file);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*referenced_byte_limit(*s), 9223372036854775807u);
  }
  // Memory never reads the variables, but its referenced limit does.
  EnvGuard g("KELVANE_MAX_REFERENCED_BYTES", std::string("-1"));
  // Opening succeeds although the variable holds "-1". The error appears when the referenced limit
  // is asked for, so code that takes memory sources must be ready for a failure at that later
  // point.
  auto m = Source::from_memory("mem.m", Bytes::copy_of("abc"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(code_of(referenced_byte_limit(*m)), "REQUEST.SOURCE.INVALID_LIMIT");
}

TEST(SourceAcquire, PrimaryBudgetAndFreshFileSource) {
  NoBudgets clean;
  TempDir dir;
  std::string file = dir.write("case.m", std::string(100, 'a'));
  {
    // The limit is inclusive: 100 bytes pass a limit of 100, and the same file is refused below
    // with 99.
    EnvGuard g("KELVANE_MAX_PRIMARY_BYTES", std::string("100"));
    auto s = Source::from_path(file);
    ASSERT_TRUE(s.ok());
    auto buffers = s->acquired_buffers();
    ASSERT_EQ(buffers.size(), 1u);
    // The id is the same fixed text for file and memory sources, so the name is what tells primary
    // buffers apart.
    EXPECT_EQ(buffers[0]->id(), "/input");
    EXPECT_EQ(buffers[0]->name(), file);
    EXPECT_EQ(buffers[0]->size(), 100u);
    EXPECT_TRUE(buffers[0]->directory().empty());
    EXPECT_EQ(s->name(), file);
    EXPECT_TRUE(s->is_file());
    // Given a null buffer, realpath allocates the result, which is why it is freed below. The
    // temporary directory is resolved first because it may itself lie behind a link, while the
    // root holds a resolved path.
    char* real = ::realpath(dir.path().c_str(), nullptr);
    EXPECT_EQ(s->root()->path(), real);
    std::free(real);
    EXPECT_EQ(s->fmt_debug(), "Source { name: \"" + file +
                                  "\", is_directory: false, declared_format: None, "
                                  "acquired_buffer_count: 1, .. }");
  }
  {
    EnvGuard g("KELVANE_MAX_PRIMARY_BYTES", std::string("99"));
    auto s = Source::from_path(file);
    EXPECT_EQ(code_of(s), "READ.IO.PRIMARY_BUDGET");
    EXPECT_EQ(message_of(s), "primary source `" + file + "` exceeds its 99 byte limit");
  }
  // The inner guards are gone by now, so the default limit applies. An empty file is a valid
  // source with a buffer of size 0, not an error.
  auto empty = Source::from_path(dir.write("empty.m", ""));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty->primary_buffer())->size(), 0u);
  EXPECT_EQ(code_of(Source::from_path("")), "REQUEST.SOURCE.INVALID_PATH");
  auto missing = Source::from_path(dir / "missing.m");
  EXPECT_EQ(code_of(missing), "READ.IO.OPEN");
  // The system error must stay attached to the failed open as its cause.
  EXPECT_NE(missing.error().cause(), nullptr);
}

TEST(SourceAcquire, SymlinksFifosAndOddNames) {
  NoBudgets clean;
  TempDir dir;
  std::string real = dir.write("real/case.m", "data");
  std::string link = dir.symlink(real, "link.m");
  auto s = Source::from_path(link);
  EXPECT_EQ(code_of(s), "REQUEST.SOURCE.SYMLINK_REFUSED");
  EXPECT_EQ(message_of(s), "source `" + link + "` is a symbolic link");
  std::string dir_link = dir.symlink(dir / "real", "dir_link");
  EXPECT_EQ(code_of(Source::from_path(dir_link)), "REQUEST.SOURCE.SYMLINK_REFUSED");
  // A trailing slash makes the system follow a final link, so a check on the path exactly as given
  // would see the directory behind it. The refusal must hold for this spelling too, while the real
  // directory with a slash is accepted.
  EXPECT_EQ(code_of(Source::from_path(dir_link + "/")), "REQUEST.SOURCE.SYMLINK_REFUSED");
  EXPECT_TRUE(Source::from_path(dir / "real/").ok());
  // A link among the parents is followed, and the root is the resolved parent.
  dir.symlink(dir / "real", "linked");
  auto through = Source::from_path(dir / "linked/case.m");
  ASSERT_TRUE(through.ok());
  char* resolved = ::realpath((dir / "real").c_str(), nullptr);
  EXPECT_EQ(through->root()->path(), resolved);
  std::free(resolved);

  // A FIFO is refused without blocking (nobody writes to it).
  std::string fifo = dir.fifo("pipe");
  // A plain open for reading waits until a writer appears, so if the refusal came too late this
  // test would hang instead of fail.
  auto f = Source::from_path(fifo);
  EXPECT_EQ(code_of(f), "REQUEST.SOURCE.NOT_A_FILE");
  EXPECT_EQ(message_of(f), "source buffer `" + fifo + "` is not a regular file");
  EXPECT_EQ(code_of(Source::from_path("/dev/null")), "REQUEST.SOURCE.NOT_A_FILE");

  // A path that is not UTF-8 is opened with its own bytes.
  std::string odd = dir / "caf\xE9.m";
  { std::ofstream(odd) << "ok"; }
  auto o = Source::from_path(odd);
  ASSERT_TRUE(o.ok());
  // The lone byte E9 is shown as EF BF BD, the UTF-8 form of the replacement character U+FFFD. The
  // display name therefore cannot be used to open the file again.
  EXPECT_EQ(o->name(), dir / "caf\xEF\xBF\xBD.m");
  EXPECT_EQ((*o->primary_buffer())->view(), "ok");
}

TEST(SourceAcquire, DirectorySource) {
  NoBudgets clean;
  TempDir dir;
  dir.write("a.csv", "1");
  auto s = Source::from_path(dir.path());
  ASSERT_TRUE(s.ok());
  // The directory holds a.csv, yet the acquired count below is 0: opening a directory reads none
  // of its files.
  EXPECT_TRUE(s->is_directory());
  EXPECT_EQ(s->fmt_debug(), "Source { name: \"" + dir.path() +
                                "\", is_directory: true, declared_format: None, "
                                "acquired_buffer_count: 0, .. }");
  auto p = s->primary_buffer();
  EXPECT_EQ(code_of(p), "REQUEST.SOURCE.DIRECTORY_REQUIRED");
  EXPECT_EQ(message_of(p), "a directory source has no implicit primary buffer");
  EXPECT_NE(p.error().retained_source(), nullptr);
}

TEST(SourceAcquire, ChangedLengthIsDetected) {
  // Files of /proc report size 0 but have content: the read sees them grow.
  UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The reported size 0 fits the budget of 100, so the expected code is the changed length and not
  // the budget.
  auto r = read_budgeted(std::move(fd), "status", ReadBudget{BudgetKind::Primary, 100, 100});
  EXPECT_EQ(code_of(r), "READ.IO.SOURCE_CHANGED");
  EXPECT_EQ(message_of(r), "source buffer `status` changed length while it was read");
}

TEST(SourceAcquire, MemorySources) {
  // 65536 bytes is the longest accepted name; the loop starts with one byte more.
  EXPECT_TRUE(Source::from_memory(std::string(65536, 'n'), Bytes()).ok());
  // The length 3 is passed because a string built from the bare literal would end at the zero byte
  // and become the valid name "a".
  for (const std::string& bad : {std::string(65537, 'n'), std::string(), std::string("a\0b", 3)}) {
    auto r = Source::from_memory(bad, Bytes());
    EXPECT_EQ(code_of(r), "REQUEST.SOURCE.INVALID_NAME");
    EXPECT_EQ(message_of(r), "an in-memory source requires a nonempty bounded name");
  }
  std::vector<std::uint8_t> bytes{'a', 'b'};
  // The address is noted before the move, since the vector no longer holds the data afterwards.
  // Finding the same address in the buffer proves that nothing was copied.
  const std::uint8_t* data = bytes.data();
  auto m = Source::from_memory("mem", std::move(bytes));
  ASSERT_TRUE(m.ok());
  auto p = *m->primary_buffer();
  EXPECT_EQ(p->bytes().data(), data) << "the bytes are taken over, not copied";
  EXPECT_EQ(p->id(), "/input");
  EXPECT_EQ(p->name(), "mem");
  EXPECT_EQ(m->acquired_buffers().size(), 1u);
}

TEST(SourceAcquire, ByteOrderMark) {
  // Of two marks in a row just the first is removed, so the second stays as content. The "A"
  // stands apart because it is a hex digit and would extend the escape before it.
  auto m = Source::from_memory("bom", Bytes::copy_of("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                     "A"));
  auto p = *m->primary_buffer();
  EXPECT_EQ(strip_utf8_bom(*p),
            "\xEF\xBB\xBF"
            "A");
  EXPECT_EQ(strip_utf8_bom_bytes(*p).view(),
            "\xEF\xBB\xBF"
            "A");
  // The source is a temporary that ends with this statement, so the buffer handle has to keep its
  // bytes alive without it.
  auto plain = *(*Source::from_memory("plain", Bytes::copy_of("AB"))).primary_buffer();
  EXPECT_EQ(strip_utf8_bom(*plain), "AB");
}

}  // namespace
}  // namespace kelvane::core::source
