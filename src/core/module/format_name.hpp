// Folding of format names for the classifiers that compare names loosely.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::core::module {

// The text without its hyphens and underscores; every other character is kept
// in order and letter case is not changed ("a-b_c" gives "abc").
std::string normalize_format_name(std::string_view name);

}  // namespace kelvane::core::module
