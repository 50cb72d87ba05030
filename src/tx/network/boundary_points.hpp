#pragma once
// The boundary points of a network: the buses at which boundary lines end,
// each with the lines that end there and the tie lines they form. A reader
// finds them among the tables it builds (the CGMES reader pairs the halves
// of merged models there); a writer lists them in a network with detail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

// One boundary line at its point: its record, the branch (or, for a line of
// no impedance read from a busbar coupler, the switch) standing for it,
// which end of that element is the point, and whether it is connected.
struct BoundaryPointLine {
  std::size_t record = 0;        // in the detail's boundary lines, once read
  std::size_t element = 0;       // in the branches, or the switches
  bool is_switch = false;
  std::uint8_t point_end = 2;    // 1: the element's from end, 2: its to end
  bool connected = false;
};

// A boundary point (an X-node, a boundary ConnectivityNode or
// TopologicalNode): its bus, the lines that end there with the end of each
// that is the point, and the pairs of those lines (positions in `lines`)
// that are the two halves of one tie line.
// Once read, the point is the calculation load's bus of its boundary lines
// (`load`): their set points are that load's. While a reader finds the
// points, `injections` are the loads there that may be the set points of a
// half (its model's equivalent injection), and `other` says that something
// else than lines and such loads meets there, so the point is a bus.
struct BoundaryPoint {
  BusNumber bus = 0;
  std::size_t load = 0;  // in the loads
  std::vector<BoundaryPointLine> lines;
  std::vector<std::array<std::size_t, 2>> ties;
  std::vector<std::size_t> injections;  // in the loads
  bool other = false;
};

// Each end of a branch of `branches` that lies at one of `points` is a line
// of that point, in branch order; a branch with both ends at one point is
// no line of it but something else meeting there.
void place_branch_ends(std::unordered_map<BusNumber, BoundaryPoint>& points,
                       const std::vector<Branch>& branches);

// The boundary points, in the order of their loads. A boundary line counts
// where its calculation load and the element of its id exist and that
// element joins the load's bus to another bus.
std::vector<BoundaryPoint> boundary_points(const BalancedNetwork& network);

}  // namespace kelvane::tx::network
