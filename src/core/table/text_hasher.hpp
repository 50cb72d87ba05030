// The library's keyed text hash for the standard unordered containers: a
// container keyed by texts from a file hashes them under the process's key
// (core/table/hash.hpp), so the file cannot choose texts that collide.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/table/hash.hpp"

namespace kelvane::core::table {

struct TextHasher {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return hash_text(s); }
};

template <class V>
using TextHashMap = std::unordered_map<std::string, V, TextHasher, std::equal_to<>>;
using TextHashSet = std::unordered_set<std::string, TextHasher, std::equal_to<>>;
// The same keyed by views of texts that outlive the container.
template <class V>
using TextViewMap = std::unordered_map<std::string_view, V, TextHasher>;
using TextViewSet = std::unordered_set<std::string_view, TextHasher>;

}  // namespace kelvane::core::table
