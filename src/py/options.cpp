/*
 * Turns the option texts of Python calls into typed values for the matrix and parse members. Each
 * text goes to a lookup or parser owned by another layer, and a text it does not know becomes a
 * Python exception here, so callers receive only accepted values.
 */
#include "py/options.hpp"

#include "core/ident/format_id.hpp"

#include "py/errors.hpp"
#include "py/text.hpp"

namespace kelvane::py::options {

matrix::FdpfScheme fdpf_scheme(std::string_view text) {
  if (auto scheme = matrix::scheme_from_name(text)) return *scheme;
  raise_text(PyExc_ValueError, "unknown scheme " + text::quoted(text::normalise_choice(text)) +
                                   "; expected 'bx' or 'xb'");
}

matrix::BranchSusceptanceFormula branch_susceptance_formula(std::string_view text) {
  if (auto formula = matrix::formula_from_name(text)) return *formula;
  // Quotes the text as the caller wrote it, whereas the scheme and solver messages quote it after
  // `normalise_choice`.
  raise_text(PyExc_ValueError,
             "unknown branch susceptance formula " + text::quoted(text) +
                 "; expected 'series_susceptance', 'tap_adjusted_reactance', or 'reactance_only'");
}

matrix::SensitivityOptions formula_and_solver(std::optional<std::string_view> formula,
                                              std::optional<std::string_view> solver) {
  matrix::SensitivityOptions o;
  if (formula) o.formula = branch_susceptance_formula(*formula);
  if (solver) {
    auto s = matrix::solver_from_name(*solver);
    if (!s) {
      raise_text(PyExc_ValueError, "unknown solver " +
                                       text::quoted(text::normalise_choice(*solver)) +
                                       "; expected 'auto', 'dense', or 'sparse'");
    }
    o.solver = *s;
  }
  return o;
}

std::optional<std::string> format_id_argument(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = core::ident::FormatId::parse(*text);
  if (!parsed.ok()) raise_instance(errors::diagnostic_failure_to_pyerr(parsed.error()));
  // Copies the characters into a string of its own, so the result does not depend on `parsed`,
  // which ends with this function.
  return std::string(parsed.value().view());
}

}  // namespace kelvane::py::options
