#pragma once
// The boundary points of a network with detail: the buses at which its
// boundary lines end in the tables, each with the lines that end there and
// the tie lines they form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

// One boundary line at its point: its record, the branch (or, for a line of
// no impedance read from a busbar coupler, the switch) standing for it,
// which end of that element is the point, and whether it is connected.
struct BoundaryPointLine {
  std::size_t record = 0;        // in the detail's boundary lines
  std::size_t element = 0;       // in the branches, or the switches
  bool is_switch = false;
  std::uint8_t point_end = 2;    // 1: the element's from end, 2: its to end
  bool connected = false;
};

// A bus that is the calculation load's bus of the boundary lines ending at
// it: their set points are that load's. `ties` pairs the lines (positions in
// `lines`) that are the two halves of one of the detail's tie lines.
struct BoundaryPoint {
  BusNumber bus = 0;
  std::size_t load = 0;  // in the loads
  std::vector<BoundaryPointLine> lines;
  std::vector<std::array<std::size_t, 2>> ties;
};

// The boundary points, in the order of their loads. A boundary line counts
// where its calculation load and the element of its id exist and that
// element joins the load's bus to another bus.
std::vector<BoundaryPoint> boundary_points(const BalancedNetwork& network);

}  // namespace kelvane::tx::network
