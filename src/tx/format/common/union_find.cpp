/*
 * Merges sets by finding both roots, shortening each path walked, then linking one root under the
 * other without comparing set sizes.
 */
#include "tx/format/common/union_find.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvane::tx::format::common::union_find {

namespace {

std::size_t root_compress(std::vector<std::size_t>& parent, std::size_t x) {
  if (x >= parent.size()) {
    std::fputs("union-find element outside its parent list\n", stderr);
    std::abort();
  }
  std::size_t root = x;
  while (parent[root] != root) root = parent[root];
  // From x = 3 in {0, 0, 1, 2}, entries 3 and 2 are repointed to 0; entry 1 already holds 0,
  // ending the loop.
  while (parent[x] != root) {
    std::size_t next = parent[x];
    parent[x] = root;
    x = next;
  }
  return root;
}

}  // namespace

void union_(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  const std::size_t ra = root_compress(parent, a);
  const std::size_t rb = root_compress(parent, b);
  if (ra != rb) parent[rb] = ra;
}

}  // namespace kelvane::tx::format::common::union_find
