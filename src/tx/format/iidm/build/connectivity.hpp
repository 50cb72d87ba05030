// The detailed connectivity of a network read from IIDM: the source
// hierarchy kept beside the calculation tables.
#pragma once

#include <vector>

#include "tx/format/iidm/build/topology.hpp"

namespace kelvane::tx::format::iidm {

// The records of the document's substations, voltage levels, nodes, buses,
// switches, equipment parts and DC grid, on the calculation buses `topo`
// made of it. The terminals, boundary lines and tie lines of the
// calculation view move into it.
TxResult<network::DetailedConnectivity> build_detailed_connectivity(
    IidmDocument& doc, XiidmTopology& topo, std::vector<network::Terminal> terminals,
    std::vector<network::BoundaryLine> boundary_lines, std::vector<network::TieLine> tie_lines);

}  // namespace kelvane::tx::format::iidm
