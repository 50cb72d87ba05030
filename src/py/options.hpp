// Option parsing: the choice words of the matrix methods (the matrix layer
// owns the words and the defaults; this frame raises the Python refusals)
// and the format argument of the parse members.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "matrix/options.hpp"

namespace kelvane::py::options {

// Each raises (throws PyErrorPending) with the refusal's exact message.
matrix::FdpfScheme fdpf_scheme(std::string_view text);
matrix::BranchSusceptanceFormula branch_susceptance_formula(std::string_view text);
// The sensitivity options of a formula and a solver text (absent: the
// defaults); a bad formula is refused before a bad solver.
matrix::SensitivityOptions formula_and_solver(std::optional<std::string_view> formula,
                                              std::optional<std::string_view> solver);

// Absent stays absent; a text that breaks the format identifier grammar
// raises KelvaneError with code "REQUEST.FORMAT.INVALID_ID".
std::optional<std::string> format_id_argument(std::optional<std::string_view> text);

}  // namespace kelvane::py::options
