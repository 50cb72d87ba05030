// Reading a RAWX document: the tables are rendered as a revision 35 RAW case
// text, which the RAW reader interprets.
#pragma once

#include <optional>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::psse_rawx {

TxResult<network::BalancedNetwork> read_document(std::string_view text,
                                                 std::optional<std::string_view> case_name,
                                                 collect::FindingCollector& collector);

// The RAW case text the document's tables render to (findings about the
// document go to the collector).
TxResult<std::string> render_raw_text(const core::json::Value& network,
                                      collect::FindingCollector& collector);

}  // namespace kelvane::tx::format::psse_rawx
