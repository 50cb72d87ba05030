// Making the lowering's findings: a registry entry's severity, the
// normalised message, and an optional pointer into the input network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/num/format.hpp"

namespace kelvane::transform::detail {

namespace codes = core::diagnostic::codes;
using core::diagnostic::Diagnostic;
using core::diagnostic::DiagnosticInfo;

Diagnostic make_finding(const DiagnosticInfo& entry, std::string_view message,
                        std::optional<std::string> target = std::nullopt);

// "/<table>/<position>" and "/<table>/<position>/<field>".
std::string pointer(std::string_view table, std::size_t position);
std::string pointer(std::string_view table, std::size_t position, std::string_view field);

// The number text of messages and notes: plain decimals, no exponent.
inline std::string num(double v) {
  return core::num::plain(v);
}

}  // namespace kelvane::transform::detail
