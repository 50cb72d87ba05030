// Finding the end of a JSON array or object by its brackets alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvane::core::json {

// `at` is the offset of a "[" or "{" in `text`. Returns the offset just
// behind the matching bracket, looking only at brackets and at string quotes
// and escapes, or npos when the text ends first. No grammar is checked: on a
// valid text the answer is where a full read of the value ends, so it serves
// passes over a text that another pass reads in full.
std::size_t bracket_end(std::string_view text, std::size_t at) noexcept;

}  // namespace kelvane::core::json
