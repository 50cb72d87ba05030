// Reading a RAWX document: the tables are read as the revision 35 RAW case
// text they render to, which the RAW reader interprets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::psse_rawx {

TxResult<network::BalancedNetwork> read_document(std::string_view text,
                                                 std::optional<std::string_view> case_name,
                                                 collect::FindingCollector& collector);

// The network the RAW reader reads from the case text the `network` object's
// tables render to, before the node-breaker and switching tables are read.
// `Rows` reads the records straight from the rows (and renders the text only
// when a row would read otherwise); `Text` always renders and reads the text.
// `rendered`, when given, learns whether the text was rendered.
enum class TableRoad : std::uint8_t { Rows, Text };
TxResult<network::BalancedNetwork> read_tables(const core::json::Value& network,
                                               std::optional<std::string_view> case_name,
                                               collect::FindingCollector& collector,
                                               TableRoad road = TableRoad::Rows,
                                               bool* rendered = nullptr);

// The RAW case text the document's tables render to (findings about the
// document go to the collector).
TxResult<std::string> render_raw_text(const core::json::Value& network,
                                      collect::FindingCollector& collector);

}  // namespace kelvane::tx::format::psse_rawx
