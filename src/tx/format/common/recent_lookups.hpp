#pragma once
// Answers to the last few name lookups of a table. Readers ask for the same
// few column names once per row, mostly through the same string constants,
// so an answer is found again by the name's address and checked by its text.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::tx::format {

class RecentLookups {
 public:
  // The kept answer for `name`, else `find(name)` (kept for next time).
  template <class Find>
  std::size_t get(std::string_view name, Find&& find) {
    for (const Entry& e : entries_)
      if (e.data == name.data() && e.size == name.size() && e.text == name) return e.answer;
    const std::size_t answer = std::forward<Find>(find)(name);
    Entry entry{name.data(), name.size(), answer, std::string(name)};
    if (entries_.size() < kKept) {
      entries_.push_back(std::move(entry));
    } else {
      entries_[next_] = std::move(entry);
      next_ = (next_ + 1) % kKept;
    }
    return answer;
  }

 private:
  static constexpr std::size_t kKept = 24;
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t answer = 0;
    std::string text;
  };
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

}  // namespace kelvane::tx::format
