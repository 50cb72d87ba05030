// Reading a MATPOWER case text into a balanced network.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/matlab.hpp"
#include "tx/format/matpower/rows.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::network {
class NumberedIds;
}

namespace kelvane::tx::format::matpower {

// The outcome of reading the tables of a case: the network, or the failure
// with the byte range of the case text that it concerns (none for a missing
// block). The network is not validated here. With `ids`, every record is
// given to it as it is appended (see NumberedIds).
struct CaseTables {
  std::optional<network::BalancedNetwork> network;
  std::optional<MatpowerFailure> failure;
  std::optional<ByteRange> range;
  bool named_buses = false;  // some bus was given a name
  // The room of every generator's cost list that has any, in table order:
  // the only memory the generator records own (their ids aside).
  std::vector<void*> cost_lists;
};

CaseTables read_case_tables(std::string_view text, std::optional<std::string_view> stem,
                            network::NumberedIds* ids = nullptr);

// Reads a MATPOWER case into a validated network. On failure the context's
// location, when it has one, is narrowed to the bytes the failure concerns
// (offsets into `text`), or dropped when the failure has no place (a missing
// block). The reader appends no findings.
TxResult<network::BalancedNetwork> read_case(std::string_view text,
                                             std::optional<std::string_view> stem,
                                             collect::FindingCollector& context);

// read_case, every record of the network also given the component id
// `fill_component_ids` would give it, with the generated ids recorded.
TxResult<network::BalancedNetwork> read_case_with_ids(std::string_view text,
                                                      std::optional<std::string_view> stem,
                                                      collect::FindingCollector& context);

}  // namespace kelvane::tx::format::matpower
