/*
 * Checks how transform history entries get their IDs and how their notes are cleaned and capped.
 * history_of builds a history from bare IDs for the allocation table, while the note test calls
 * the text helpers directly. Both note limits are tried at the limit and beyond it.
 */
#include <gtest/gtest.h>

#include "kelvane/transform/frame.hpp"

namespace {

using kelvane::core::module::HistoryEntry;
namespace tr = kelvane::transform;

std::vector<HistoryEntry> history_of(std::initializer_list<const char*> ids) {
  std::vector<HistoryEntry> out;
  for (const char* id : ids) {
    out.push_back(HistoryEntry{kelvane::core::ident::HistoryId::trusted(id)});
  }
  return out;
}

TEST(TransformFrame, HistoryIdTakesTheFirstFreeNumber) {
  const std::string op = "multiconductor-to-balanced";
  struct Case {
    std::initializer_list<const char*> ids;
    const char* want;
  };
  // The bare name counts as number one and gaps are filled: with the bare name and -3 taken, the
  // result is -2.
  const Case cases[] = {
      {{}, "multiconductor-to-balanced"},
      {{"parse"}, "multiconductor-to-balanced"},
      {{"multiconductor-to-balanced"}, "multiconductor-to-balanced-2"},
      {{"multiconductor-to-balanced-2", "multiconductor-to-balanced"},
       "multiconductor-to-balanced-3"},
      {{"multiconductor-to-balanced-2"}, "multiconductor-to-balanced"},
      {{"multiconductor-to-balanced", "multiconductor-to-balanced-3"},
       "multiconductor-to-balanced-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(tr::allocate_history_id(history_of(c.ids), op), c.want);
}

TEST(TransformFrame, NotesAreCleanedAndCapped) {
  EXPECT_EQ(tr::sanitize_history_note(""), "(an empty note was elided)");
  // The explicit length keeps the NUL, which becomes U+FFFD. The expected literal is split so that
  // b is not read as another hex digit.
  EXPECT_EQ(tr::sanitize_history_note(std::string("a\0b", 3)),
            "a\xEF\xBF\xBD"
            "b");
  // A three-byte character straddling the cut point is not split.
  std::string long_note(65523, 'x');
  // The 12-byte suffix leaves 65536 - 12 = 65524 bytes, one byte into the first euro sign, so the
  // cut backs up to 65523.
  for (int i = 0; i < 2000; ++i) long_note += "\xE2\x82\xAC";
  const std::string cut = tr::sanitize_history_note(long_note);
  EXPECT_LE(cut.size(), 65536u);
  EXPECT_EQ(cut.substr(0, 65523), std::string(65523, 'x'));
  EXPECT_EQ(cut.substr(65523), " [truncated]");
  EXPECT_EQ(tr::sanitize_history_note(std::string(65536, 'y')).size(), 65536u);

  std::vector<std::string> notes(256, "n");
  EXPECT_EQ(tr::cap_history_notes(notes, "losses").size(), 256u);
  EXPECT_EQ(tr::cap_history_notes(notes, "losses").back(), "n");
  notes.resize(300, "n");
  // The last slot holds the summary, so 255 notes stay and 300 - 255 = 45 are elided.
  const auto capped = tr::cap_history_notes(notes, "assumptions");
  ASSERT_EQ(capped.size(), 256u);
  EXPECT_EQ(capped[254], "n");
  EXPECT_EQ(capped.back(), "45 more assumptions elided");
}

}  // namespace
