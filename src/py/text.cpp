/*
 * Removes every '-' and '_' from a string and leaves all else, case included.
 */
#include "py/text.hpp"

namespace kelvane::py::text {

std::string strip_dashes_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '-' && c != '_') out += c;
  return out;
}

}  // namespace kelvane::py::text
