#pragma once
// Reading an IEEE Common Data Format case into a balanced network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/ieee_cdf/lines.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::ieee_cdf {

// The network name when neither the caller nor the title card gives one.
inline constexpr std::string_view default_case_name = "case";

// Reads a CDF case (`text` without byte-order mark) into a validated
// network. `name` names the network (else the title card's case
// identification, else "case"). Line spans name `source` and are shifted by
// `base`. Findings and the diagnostic of a failure go to `collector`.
TxResult<network::BalancedNetwork> read_cdf(std::string_view text,
                                            std::optional<std::string_view> name,
                                            std::optional<std::string> source, std::uint64_t base,
                                            collect::FindingCollector& collector);

// A CDF integer field's text: a strict signed 64-bit integer, or a finite
// number without fraction below 9e15 in magnitude ("12.0", "1e3").
std::optional<std::int64_t> parse_cdf_integer(std::string_view text);
// A finite decimal number (no words).
std::optional<double> parse_cdf_number(std::string_view text);

}  // namespace kelvane::tx::format::ieee_cdf
