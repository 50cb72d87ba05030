// Reading a PowerModels JSON network document into a balanced network.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/powermodels/rows.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {
class TopKeyCheck;
}  // namespace kelvane::tx::format

namespace kelvane::tx::format::powermodels {

// The label of the format in messages.
inline constexpr std::string_view kFormatLabel = "PowerModels JSON";

// The outcome of reading a document: the network (not yet validated) or the
// failure message, and the findings appended before either.
struct DocumentRead {
  std::optional<network::BalancedNetwork> network;
  std::optional<std::string> failure;  // the message, with its position suffix
  std::vector<core::diagnostic::Diagnostic> findings;
};

// With `check`, each key of the document's top-level object is told to it as
// it is met, and the read fails at a key it refuses and at once for the
// array form.
DocumentRead read_document(std::string_view text, std::optional<std::string_view> fallback_name,
                           TopKeyCheck* check = nullptr);

// Reads a PowerModels JSON document into a validated network. Findings are
// appended to the collector with its location, also when the read fails; a
// failure is a `FormatRead` of "PowerModels JSON" or the validation failure.
TxResult<network::BalancedNetwork> read_json(std::string_view text,
                                             std::optional<std::string_view> fallback_name,
                                             collect::FindingCollector& collector);
// read_json, telling `check` the keys of the document's top-level object:
// the read fails at the first key it refuses, and at once for the array form.
TxResult<network::BalancedNetwork> read_json_keyed(std::string_view text,
                                                   std::optional<std::string_view> fallback_name,
                                                   collect::FindingCollector& collector,
                                                   TopKeyCheck& check);

// The generator cost of a row's cost fields, or none when "model" is absent.
// Values beyond the stated count, and the unpaired last value of a
// piecewise-linear cost, are not kept; `dropped` counts them.
std::optional<network::GenCost> row_cost_to_gen_cost(const CostView& cost, bool per_unit,
                                                     double base_mva,
                                                     std::size_t* dropped = nullptr);
// The same for a group held by value.
std::optional<network::GenCost> row_cost_to_gen_cost(const CostFields& cost, bool per_unit,
                                                     double base_mva,
                                                     std::size_t* dropped = nullptr);

// Per-unit cost coefficients to MW-based ones: model 1 multiplies the
// breakpoint powers by the base, model 2 divides the coefficient of degree d
// by base^d; other models keep their values.
std::vector<double> cost_degree_from_ncost(std::span<const double> values, std::uint8_t model,
                                           double base);
// The inverse conversion, keeping the first c values (model 2: c = min(count,
// ncost); model 1: min(count, 2 ncost); other models all values).
std::vector<double> cost_degree_to_ncost(const network::GenCost& cost, double base);

}  // namespace kelvane::tx::format::powermodels
