/*
 * Normalises a relative name purely as text, without touching the file system, and joins
 * components back into one string. Base components count toward the depth limit, and on a status
 * other than Ok the output vector may hold a partial result.
 */
#include "core/source/resolve.hpp"

#include "core/source/limits.hpp"
#include "core/source/os.hpp"

namespace kelvane::core::source {

NameStatus resolve_name_components(const std::vector<std::string>& base, std::string_view name,
                                   std::vector<std::string>& out) {
  out.clear();
  if (name.empty() || name.size() > kMaxReferencedNameBytes ||
      name.find('\0') != std::string_view::npos || name.front() == '/' || name.front() == '\\') {
    return NameStatus::NotRelative;
  }
  out = base;
  std::size_t start = 0;
  // Setting start to end + 1 ends the loop: for "a/b" it takes the values 0, 2 and then 4, which
  // is past the size 3.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view piece = name.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // With base {"a"}, "../b" gives {"b"}, while "../../b" is refused at its second "..".
      if (out.empty()) return NameStatus::EscapesRoot;
      out.pop_back();
      continue;
    }
    if (!is_portable_component(piece)) return NameStatus::NotPortable;
    out.emplace_back(piece);
  }
  if (out.empty()) return NameStatus::NamesNothing;
  if (out.size() > kMaxNameComponents) return NameStatus::TooDeep;
  return NameStatus::Ok;
}

std::string join_components(const std::vector<std::string>& components, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    if (i != 0) s += '/';
    s += components[i];
  }
  return s;
}

}  // namespace kelvane::core::source
