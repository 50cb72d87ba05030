// Value tests shared by the solution kinds.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob::solution::detail {

// A constraint multiplier must be finite and not below zero (-0 passes).
// The first failing value is reported as "<column> <word> <i> is <v>; ...".
inline Status check_multiplier_values(std::string_view column_name, const Column& column,
                                      std::string_view word) {
  for (std::size_t i = 0; i < column.size(); ++i) {
    const double v = column[i];
    if (std::isfinite(v) && !(v < 0.0)) continue;
    return core::error::Error::from_registry(
        core::diagnostic::codes::BUILD_SOLUTION_MULTIPLIER_INVALID,
        std::string(column_name) + " " + std::string(word) + " " + std::to_string(i) + " is " +
            core::num::plain(v) + "; multipliers must be finite and nonnegative");
  }
  return {};
}

inline core::error::Error duplicate_identity(std::string message) {
  return core::error::Error::from_registry(
      core::diagnostic::codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN, message);
}

}  // namespace kelvane::prob::solution::detail
