/*
 * Copies every character other than '-' and '_' in one pass, reserving the input's length up
 * front.
 */
#include "core/module/format_name.hpp"

namespace kelvane::core::module {

std::string normalize_format_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c != '-' && c != '_') out.push_back(c);
  }
  return out;
}

}  // namespace kelvane::core::module
