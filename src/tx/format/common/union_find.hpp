#pragma once
// Union of disjoint sets over a parent list (entry k = k marks a root).

#include <cstddef>
#include <vector>

namespace kelvane::tx::format::common::union_find {

// Merges the sets of `a` and `b` in place, pointing every element on both
// paths at its root; the root of `a` becomes the parent of the root of `b`.
// Indices outside the list are a programming error.
void union_(std::vector<std::size_t>& parent, std::size_t a, std::size_t b);

}  // namespace kelvane::tx::format::common::union_find
