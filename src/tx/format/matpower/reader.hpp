// Reading a MATPOWER case text into a balanced network.
#pragma once

#include <optional>
#include <string_view>

#include "tx/format/matpower/matlab.hpp"
#include "tx/format/matpower/rows.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::matpower {

// The outcome of reading the tables of a case: the network, or the failure
// with the byte range of the case text that it concerns (none for a missing
// block). The network is not validated here.
struct CaseTables {
  std::optional<network::BalancedNetwork> network;
  std::optional<MatpowerFailure> failure;
  std::optional<ByteRange> range;
};

CaseTables read_case_tables(std::string_view text, std::optional<std::string_view> stem);

}  // namespace kelvane::tx::format::matpower
