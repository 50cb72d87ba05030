// Items grouped by voltage level place, laid out in one array by a counting
// sort: the reader's per-level records and the writer's per-level content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kelvane::tx::format::iidm {

// Level l's items are items[start[l]] to items[start[l + 1] - 1], each group
// in the order its items were given. An item of a place at or past the
// level count (a level the document lacks) is left out.
template <class T>
class ByLevel {
 public:
  ByLevel() = default;
  // Grouped at once from (level place, item) pairs.
  template <class Level>
  ByLevel(std::size_t levels, const std::vector<std::pair<Level, T>>& tagged) {
    lay_out(
        levels, tagged.size(), [&](std::size_t i) { return tagged[i].first; },
        [&](std::size_t i) { return tagged[i].second; });
  }
  // Grouped at once from the level place of each item, the items being
  // their places in `level_of`.
  ByLevel(std::size_t levels, const std::vector<std::uint32_t>& level_of) {
    lay_out(
        levels, level_of.size(), [&](std::size_t i) { return level_of[i]; },
        [](std::size_t i) { return static_cast<T>(i); });
  }

  // Gathered one by one, then grouped by `group`.
  void add(std::size_t level, T item) { pending_.push_back({level, std::move(item)}); }
  void group(std::size_t levels) {
    lay_out(
        levels, pending_.size(), [&](std::size_t i) { return pending_[i].first; },
        [&](std::size_t i) { return std::move(pending_[i].second); });
    pending_ = {};
  }

  // Level `level`'s items; none before grouping or for a place past the
  // last level.
  std::span<const T> at(std::size_t level) const {
    if (level + 1 >= start_.size()) return {};
    return {items_.data() + start_[level], start_[level + 1] - start_[level]};
  }

 private:
  // Items 0 to n - 1, item i at level place level_at(i), taken by take(i).
  template <class LevelAt, class Take>
  void lay_out(std::size_t levels, std::size_t n, LevelAt level_at, Take take) {
    start_.assign(levels + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
      if (const auto l = static_cast<std::size_t>(level_at(i)); l < levels) ++start_[l + 1];
    for (std::size_t l = 0; l < levels; ++l) start_[l + 1] += start_[l];
    items_.resize(start_[levels]);
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < n; ++i)
      if (const auto l = static_cast<std::size_t>(level_at(i)); l < levels)
        items_[next[l]++] = take(i);
  }

  std::vector<std::pair<std::size_t, T>> pending_;
  std::vector<std::size_t> start_;
  std::vector<T> items_;
};

}  // namespace kelvane::tx::format::iidm
