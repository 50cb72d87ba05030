#include "core/diagnostic/info.hpp"

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/diagnostic/predicted_loss.hpp"

namespace kelvane::core::diagnostic {

std::string DiagnosticInfo::debug() const {
  std::string cat = category ? fmt::format("Some({})", category_name(*category)) : "None";
  std::string st =
      status.active() ? "Active" : fmt::format("Retired {{ since: \"{}\" }}", status.retired_since);
  return fmt::format(
      "DiagnosticInfo {{ code: \"{}\", severity: {}, category: {}, summary: \"{}\", status: {} }}",
      code, severity_name(severity), cat, summary, st);
}

// Predicted losses (predicted_loss.hpp).

namespace {

// A code that predicts a loss, for the findings whose message starts with
// `prefix` (holds `prefix`, when `anywhere`; the first entry of a code that
// fits holds).
struct PredictingCode {
  std::string_view code;
  std::string_view prefix;
  PredictionCarrier carrier;
  bool anywhere = false;
};

constexpr std::array<PredictingCode, 12> kPredictingCodes{{
    // What an IIDM read does not model and says a fresh output omits: a
    // fictitious bus injection, an attribute the tables do not hold, an
    // extension or element it does not map.
    {"READ.XIIDM.FIELD_UNMAPPED", "output omits", PredictionCarrier::Echo, true},
    {"READ.XIIDM.FIELD_UNMAPPED", "is not yet mapped", PredictionCarrier::Echo, true},
    {"READ.XIIDM.FIELD_UNMAPPED", "is not mapped", PredictionCarrier::Echo, true},
    {"READ.XIIDM.ELEMENT_UNMAPPED", "output omits", PredictionCarrier::Echo, true},
    {"READ.XIIDM.ELEMENT_UNMAPPED", "retained only by exact same format emission",
     PredictionCarrier::Echo, true},
    {"READ.XIIDM.ELEMENT_UNMAPPED", "is not mapped", PredictionCarrier::Echo, true},
    {"READ.PSSE.SECTION_UNSUPPORTED", "", PredictionCarrier::Echo},
    {"READ.IEEE_CDF.RETAINED_SOURCE_ONLY", "", PredictionCarrier::Echo},
    {"READ.POWERWORLD.RETAINED_SOURCE_ONLY", "", PredictionCarrier::Echo},
    {"READ.VEXIL.RETAINED_SOURCE_ONLY", "", PredictionCarrier::Echo},
    // The special transformer descriptions sit in the transformers' extras,
    // which the UCTE writer replays; the other UCTE records in the source only.
    {"READ.UCTE.RETAINED_SOURCE_ONLY", "##TT block:", PredictionCarrier::SameFormat},
    {"READ.UCTE.RETAINED_SOURCE_ONLY", "", PredictionCarrier::Echo},
}};

// The subject of a code "<STAGE>.<SUBJECT>.<KIND>".
std::string_view predicted_code_subject(std::string_view code) {
  const std::size_t first = code.find('.');
  if (first == std::string_view::npos) return {};
  const std::size_t second = code.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  return code.substr(first + 1, second - first - 1);
}

}  // namespace

std::optional<PredictionCarrier> predicted_loss_carrier(const Diagnostic& finding) {
  for (const PredictingCode& p : kPredictingCodes) {
    if (p.code != finding.code()) continue;
    const std::string_view m = finding.message();
    if (p.anywhere ? m.find(p.prefix) != std::string_view::npos : m.starts_with(p.prefix))
      return p.carrier;
  }
  return std::nullopt;
}

void confirm_predicted_losses(std::span<const Diagnostic> read, const WriterFamily& family,
                              bool echo, std::vector<Diagnostic>& out) {
  if (echo) return;  // an echo carries every finding's content
  const DiagnosticInfo& dropped = family[WriterKind::RecordDropped];
  const std::string_view writer_subject = dropped.subject();
  for (const Diagnostic& finding : read) {
    const auto carrier = predicted_loss_carrier(finding);
    if (!carrier) continue;
    if (*carrier == PredictionCarrier::SameFormat &&
        predicted_code_subject(finding.code()) == writer_subject) {
      continue;
    }
    std::string m = "dropped by this write (predicted on reading as ";
    m += finding.code();
    m += "): ";
    m += finding.message();
    out.push_back(Diagnostic::from_entry(dropped, m));
  }
}

}  // namespace kelvane::core::diagnostic
