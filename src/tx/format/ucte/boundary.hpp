#pragma once
// The X-nodes of a UCTE-DEF case as the boundary lines they end.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::ucte {

// An X-node (a node whose code starts with "X") at the end of one line and
// nothing else but its injection is the open end of a boundary line: the
// line, with the node's load as its p0/q0 and its generator as its
// generation, paired by the X-node's code; one at the end of two lines and
// nothing else joins them as a tie line, both halves stating the node's
// injection, which the calculation view (as a load flow of the tie line)
// leaves out. One at the end of one transformer
// and nothing else stays a bus, in a voltage level of its own, whose
// injection is a boundary line of no impedance paired by its code. Other
// X-nodes (at a busbar coupler, at a line and a transformer, at three lines
// or more) stay buses. When any X-node is such an end, the network gets
// the hierarchy that places every other bus
// (a substation per geographical spot, joined by transformers and couplers,
// a bus-breaker voltage level per voltage level digit in it) and the
// boundary lines' records; the calculation view keeps each X-node as a bus
// with its line and injection. The first `line_count` branches are the line
// records' (the transformers follow). Gives every record its component id.
// The values of a line record at an X-node as the file states them, by the
// line's position.
struct XLineRecord {
  std::size_t line = 0;
  double r_ohm = 0.0, x_ohm = 0.0, b_us = 0.0;
};

void make_boundary_lines(network::BalancedNetwork& net, std::size_t line_count,
                         const std::vector<XLineRecord>& x_lines,
                         collect::FindingCollector& findings);

}  // namespace kelvane::tx::format::ucte
