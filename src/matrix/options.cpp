/*
 * Maps option words to enumerators, and formulas back to their names, by plain string comparison;
 * an unknown or empty word gives nullopt, so the caller decides how to report it.
 */
#include "matrix/options.hpp"

#include <string>

#include "core/text/text.hpp"

namespace kelvane::matrix {

std::optional<BranchSusceptanceFormula> formula_from_name(std::string_view text) {
  // Compared as given: choice_word drops '_', so its result could match none of these names.
  // "Reactance_Only" therefore gives nullopt.
  if (text == "reactance_only") return BranchSusceptanceFormula::ReactanceOnly;
  if (text == "tap_adjusted_reactance") return BranchSusceptanceFormula::TapAdjustedReactance;
  if (text == "series_susceptance") return BranchSusceptanceFormula::SeriesSusceptance;
  return std::nullopt;
}

std::optional<FdpfScheme> scheme_from_name(std::string_view text) {
  // The literals below must be lower case without separators, since "B-X" arrives here as "bx".
  const std::string word = core::text::choice_word(text);
  if (word == "bx") return FdpfScheme::Bx;
  if (word == "xb") return FdpfScheme::Xb;
  return std::nullopt;
}

std::optional<SensitivitySolver> solver_from_name(std::string_view text) {
  const std::string word = core::text::choice_word(text);
  if (word == "auto") return SensitivitySolver::Auto;
  if (word == "dense") return SensitivitySolver::Dense;
  if (word == "sparse") return SensitivitySolver::Sparse;
  return std::nullopt;
}

std::string_view formula_name(BranchSusceptanceFormula f) {
  switch (f) {
    case BranchSusceptanceFormula::ReactanceOnly:
      return "reactance_only";
    case BranchSusceptanceFormula::TapAdjustedReactance:
      return "tap_adjusted_reactance";
    case BranchSusceptanceFormula::SeriesSusceptance:
      // Shares the final return, which also answers for a value outside the enumerators. Each
      // string must match its literal in formula_from_name for names to round-trip.
      break;
  }
  return "series_susceptance";
}

}  // namespace kelvane::matrix
