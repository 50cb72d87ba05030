// Resolution of a name that one file of a case uses for another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::source {

enum class NameStatus {
  Ok,
  NotRelative,   // empty, too long, NUL, or starting with "/" or "\"
  EscapesRoot,   // ".." above the base
  NotPortable,   // a component that is not portable
  NamesNothing,  // resolves to no component at all
  TooDeep,       // more than kMaxNameComponents components
};

// Splits the name at "/" and "\", skips empty pieces and ".", pops on "..",
// and pushes the other (portable) pieces onto a copy of the base.
NameStatus resolve_name_components(const std::vector<std::string>& base, std::string_view name,
                                   std::vector<std::string>& out);

// The text form of a normalised name: its components joined with "/".
std::string join_components(const std::vector<std::string>& components, std::size_t count);
inline std::string join_components(const std::vector<std::string>& components) {
  return join_components(components, components.size());
}

}  // namespace kelvane::core::source
