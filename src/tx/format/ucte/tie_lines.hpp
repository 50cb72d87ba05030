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
// holds the halves' set points as its load where the two state the same (a
// reading gives the X-node's injection to both halves whole), else none. A
// tie line whose branch is no plain line between two buses of one voltage,
// or whose halves hold generation, stays one line; the tie lines split and
// the halves whose set points go unwritten are listed. The network itself
// where nothing is split.
struct TieLineSplit {
  std::vector<std::string> ties, unwritten_set_points, unwritten_generation;
  // Halves written at an X-node whose generation holds no output.
  std::vector<std::string> idle_generation;
};
network::BalancedNetwork with_tie_line_halves(const network::BalancedNetwork& given,
                                              TieLineSplit& split);

// A tie line read from UCTE keeps its X-node as a bus whose load, of none,
// both halves name as their calculation load; the halves state the X-node's
// injection. The network with that injection at the X-node (its set points
// added to the load, its generation a generator) where the two halves state
// the same, the halves whose set points or generation go unwritten listed.
// The network itself where no such half states any.
network::BalancedNetwork with_tie_point_injections(const network::BalancedNetwork& given,
                                                   TieLineSplit& split);

}  // namespace kelvane::tx::format::ucte
