#pragma once
// Tie lines as UCTE-DEF states them: two lines meeting at an X-node.

#include <string>
#include <vector>

#include "tx/network/network.hpp"

namespace kelvane::tx::format::ucte {

// The network with each tie line's calculation branch split into its two
// halves, each from its own network bus to a new X-node bus, on its own
// boundary line's ohms and siemens; the X-node is named by the pairing key
// where that is an X-node code (else it gets a code of its own). The X-node
// holds no injection: the halves' set points are no part of the tie line,
// and an X-node with one reads back as a bus, not as a tie line. A tie line
// whose branch is no plain line between two buses of one voltage, or whose
// halves hold generation, stays one line; the tie lines split and the
// halves whose set points go unwritten are listed. The network itself where
// nothing is split.
struct TieLineSplit {
  std::vector<std::string> ties, unwritten_set_points;
};
network::BalancedNetwork with_tie_line_halves(const network::BalancedNetwork& given,
                                              TieLineSplit& split);

}  // namespace kelvane::tx::format::ucte
