#include "matrix/options.hpp"

namespace kelvane::matrix {

std::optional<BranchSusceptanceFormula> formula_from_name(std::string_view text) {
  if (text == "reactance_only") return BranchSusceptanceFormula::ReactanceOnly;
  if (text == "tap_adjusted_reactance") return BranchSusceptanceFormula::TapAdjustedReactance;
  if (text == "series_susceptance") return BranchSusceptanceFormula::SeriesSusceptance;
  return std::nullopt;
}

std::string_view formula_name(BranchSusceptanceFormula f) {
  switch (f) {
    case BranchSusceptanceFormula::ReactanceOnly:
      return "reactance_only";
    case BranchSusceptanceFormula::TapAdjustedReactance:
      return "tap_adjusted_reactance";
    case BranchSusceptanceFormula::SeriesSusceptance:
      break;
  }
  return "series_susceptance";
}

}  // namespace kelvane::matrix
