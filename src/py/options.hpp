// Option parsing: the choice words of the matrix methods and the format
// argument of the parse members.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::py::options {

enum class FdpfScheme { BX, XB };
enum class BranchSusceptanceFormula { ReactanceOnly, TapAdjustedReactance, SeriesSusceptance };
enum class SensitivitySolver { Auto, Dense, Sparse };

struct SensitivityOptions {
  double drop_tolerance = 1e-12;
  std::size_t auto_dense_limit = 512;
  BranchSusceptanceFormula formula = BranchSusceptanceFormula::SeriesSusceptance;
  SensitivitySolver solver = SensitivitySolver::Auto;
};

// A copy without any '-' or '_' (the display-format argument and the choice
// parsers apply it before comparing words).
std::string strip_dashes_underscores(std::string_view s);

// Each raises (throws PyErrorPending) with the refusal's exact message.
FdpfScheme fdpf_scheme(std::string_view text);
BranchSusceptanceFormula branch_susceptance_formula(std::string_view text);
SensitivityOptions formula_and_solver(std::optional<std::string_view> formula,
                                      std::optional<std::string_view> solver);

// Absent stays absent; a text that breaks the format identifier grammar
// raises KelvaneError with code "REQUEST.FORMAT.INVALID_ID".
std::optional<std::string> format_id_argument(std::optional<std::string_view> text);

}  // namespace kelvane::py::options
