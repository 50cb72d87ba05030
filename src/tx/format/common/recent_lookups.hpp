#pragma once
// Answers to the last few name lookups of a table. Readers ask for the same
// few column names once per row, mostly through the same string constants,
// so an answer is found again by the name's address and checked by its text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table/hash.hpp"

namespace kelvane::tx::format {

class RecentLookups {
 public:
  // The kept answer for `name`, else `find(name)` (kept for next time).
  // Answers sit in a small direct-mapped table keyed by the name's address
  // and length.
  template <class Find>
  std::size_t get(std::string_view name, Find&& find) {
    if (slots_.empty()) slots_.resize(kSlots);
    const auto key = reinterpret_cast<std::uintptr_t>(name.data()) ^ (name.size() << 56);
    Entry& e = slots_[core::table::golden_slot(key, kBits)];
    if (e.used && e.data == name.data() && e.size == name.size() && e.text == name)
      return e.answer;
    const std::size_t answer = std::forward<Find>(find)(name);
    e.data = name.data();
    e.size = name.size();
    e.answer = answer;
    e.text.assign(name);
    e.used = true;
    return answer;
  }

 private:
  static constexpr unsigned kBits = 6;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  struct Entry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t answer = 0;
    std::string text;
    bool used = false;
  };
  std::vector<Entry> slots_;
};

}  // namespace kelvane::tx::format
