#pragma once
// Reading a UCTE-DEF case into a balanced network.

#include <optional>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::ucte {

// Reads a UCTE-DEF case (revision 2003.09.01 or 2007.05.01). `source_name`
// names the network and, when it begins YYYYMMDD_HHMM, gives the case date.
// Findings go to `collector`, each with the span of its record when the
// collector tracks a location (its start and end are set for each finding
// and restored afterwards). The network is not validated here.
TxResult<network::BalancedNetwork> read_uct(std::string_view text,
                                            std::optional<std::string_view> source_name,
                                            collect::FindingCollector& collector);

// "YYYY-MM-DDTHH:MM" from a name that begins YYYYMMDD_HHMM with a valid
// month, day (1-31), hour and minute; nothing otherwise.
std::optional<std::string> case_date_text(std::string_view source_name);

}  // namespace kelvane::tx::format::ucte
