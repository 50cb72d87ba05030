// Terminal rows of a multiconductor solution by (bus, terminal) text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "prob/solution/solutions.hpp"

namespace kelvane::stored {

// The row stored under exactly this pair (no case folding), if any.
inline std::optional<std::size_t> btree_get_by_string_pair(
    const prob::solution::TerminalIdentityLayout& layout, std::string_view bus,
    std::string_view terminal) {
  auto it = layout.find({std::string(bus), std::string(terminal)});
  if (it == layout.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelvane::stored
