// Items grouped by voltage level place, laid out in one array by a counting
// sort: the reader's per-level records and the writer's per-level content.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace kelvane::tx::format::xiidm {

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
    lay_out(levels, tagged, [](const T& item) { return item; });
  }

  // Gathered one by one, then grouped by `group`.
  void add(std::size_t level, T item) { pending_.push_back({level, std::move(item)}); }
  void group(std::size_t levels) {
    lay_out(levels, pending_, [](T& item) { return std::move(item); });
    pending_ = {};
  }

  // Level `level`'s items; none before grouping or for a place past the
  // last level.
  std::span<const T> at(std::size_t level) const {
    if (level + 1 >= start_.size()) return {};
    return {items_.data() + start_[level], start_[level + 1] - start_[level]};
  }

 private:
  template <class Pairs, class Take>
  void lay_out(std::size_t levels, Pairs& pairs, Take take) {
    start_.assign(levels + 1, 0);
    for (const auto& e : pairs)
      if (static_cast<std::size_t>(e.first) < levels) ++start_[e.first + 1];
    for (std::size_t l = 0; l < levels; ++l) start_[l + 1] += start_[l];
    items_.resize(start_[levels]);
    std::vector<std::size_t> next(start_.begin(), start_.end() - 1);
    for (auto& e : pairs)
      if (static_cast<std::size_t>(e.first) < levels) items_[next[e.first]++] = take(e.second);
  }

  std::vector<std::pair<std::size_t, T>> pending_;
  std::vector<std::size_t> start_;
  std::vector<T> items_;
};

}  // namespace kelvane::tx::format::xiidm
