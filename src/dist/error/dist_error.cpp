/*
 * Builds the two texts of a DistError and makes core errors from a registry entry. Both texts come
 * from std::visit over the error's variant: the display form is a sentence for a reader, the debug
 * form names the kind and shows its fields quoted. Neither changes the error, and the diagnostic
 * entry is supplied by the caller.
 */
#include "dist/error/dist_error.hpp"

#include "core/text/utf8.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::error {

namespace {
// Merges the call operators of several lambdas into one visitor, so std::visit picks the lambda by
// the held type. There is no catch-all lambda, so a kind added to the variant does not compile
// until both texts handle it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string DistError::fmt_display() const {
  return std::visit(
      Overload{
          [](const Io& e) { return "io error reading " + e.path + ": " + e.source.message(); },
          [](const Json& e) {
            // The format is a string_view, which `+` does not join to a literal, hence the copy
            // into a string.
            return "malformed " + std::string(e.format) + " JSON: " + e.message;
          },
          [](const FormatRead& e) { return std::string(e.format) + " read error: " + e.message; },
          [](const UnknownFormat& e) {
            return "unknown distribution format `" + e.name + "` (expected " +
                   std::string(model::kDistFormatChoices) + ")";
          },
          [](const KronReduction& e) { return "neutral Kron reduction failed: " + e.message; },
          [](const LinDist3FlowPreparation& e) {
            return "LinDist3Flow preparation failed: " + e.message;
          },
      },
      v_);
}

std::string DistError::fmt_debug() const {
  using core::text::quoted;
  return std::visit(
      Overload{
          [](const Io& e) {
            // Only the message of the error code is shown, not its number or category.
            return "Io { path: " + quoted(e.path) + ", source: " + quoted(e.source.message()) +
                   " }";
          },
          [](const Json& e) {
            return "Json { format: " + quoted(e.format) + ", message: " + quoted(e.message) + " }";
          },
          [](const FormatRead& e) {
            return "FormatRead { format: " + quoted(e.format) + ", message: " + quoted(e.message) +
                   " }";
          },
          [](const UnknownFormat& e) { return "UnknownFormat(" + quoted(e.name) + ")"; },
          [](const KronReduction& e) { return "KronReduction(" + quoted(e.message) + ")"; },
          [](const LinDist3FlowPreparation& e) {
            return "LinDist3FlowPreparation(" + quoted(e.message) + ")";
          },
      },
      v_);
}

core::Error from_registry(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
  return core::Error::from_registry(entry, message);
}

core::Error from_registry_str(const core::diagnostic::DiagnosticInfo& entry,
                              std::string_view message) {
  return core::Error::from_registry(entry, message);
}

}  // namespace kelvane::dist::error
