#include "py/options.hpp"

#include "core/ident/format_id.hpp"

#include "py/errors.hpp"
#include "py/text.hpp"

namespace kelvane::py::options {

std::string strip_dashes_underscores(std::string_view s) {
  return text::strip_dashes_underscores(s);
}

FdpfScheme fdpf_scheme(std::string_view text) {
  std::string word = text::normalise_choice(text);
  if (word == "bx") return FdpfScheme::BX;
  if (word == "xb") return FdpfScheme::XB;
  raise_text(PyExc_ValueError, "unknown scheme " + text::quoted(word) + "; expected 'bx' or 'xb'");
}

BranchSusceptanceFormula branch_susceptance_formula(std::string_view text) {
  if (text == "reactance_only") return BranchSusceptanceFormula::ReactanceOnly;
  if (text == "tap_adjusted_reactance") return BranchSusceptanceFormula::TapAdjustedReactance;
  if (text == "series_susceptance") return BranchSusceptanceFormula::SeriesSusceptance;
  raise_text(PyExc_ValueError,
             "unknown branch susceptance formula " + text::quoted(text) +
                 "; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'");
}

SensitivityOptions formula_and_solver(std::optional<std::string_view> formula,
                                      std::optional<std::string_view> solver) {
  SensitivityOptions o;
  o.formula = branch_susceptance_formula(formula.value_or("series_susceptance"));
  std::string word = text::normalise_choice(solver.value_or("auto"));
  if (word == "auto") {
    o.solver = SensitivitySolver::Auto;
  } else if (word == "dense") {
    o.solver = SensitivitySolver::Dense;
  } else if (word == "sparse") {
    o.solver = SensitivitySolver::Sparse;
  } else {
    raise_text(PyExc_ValueError,
               "unknown solver " + text::quoted(word) + "; expected 'auto', 'dense', or 'sparse'");
  }
  return o;
}

std::optional<std::string> format_id_argument(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = core::format::FormatId::parse(*text);
  if (!parsed.ok()) raise_instance(errors::diagnostic_failure_to_pyerr(parsed.error()));
  return std::string(parsed.value().view());
}

}  // namespace kelvane::py::options
