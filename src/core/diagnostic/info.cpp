#include "core/diagnostic/info.hpp"

#include <fmt/format.h>

namespace kelvane::core::diagnostic {

std::string DiagnosticInfo::debug() const {
  std::string cat = category ? fmt::format("Some({})", category_name(*category)) : "None";
  std::string st =
      status.active() ? "Active" : fmt::format("Retired {{ since: \"{}\" }}", status.retired_since);
  return fmt::format(
      "DiagnosticInfo {{ code: \"{}\", severity: {}, category: {}, summary: \"{}\", status: {} }}",
      code, severity_name(severity), cat, summary, st);
}

}  // namespace kelvane::core::diagnostic
