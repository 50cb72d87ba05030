#pragma once
// The later scenarios of a dataset, kept as what they change.
//
// The scenarios of one dataset are one grid at many operating states: the
// records of a later scenario are mostly those of the first with other
// numbers (loads, voltages, dispatch, flows). A later scenario's network is
// kept as a node that holds, for each table that differs from the first
// scenario's, only the values that differ (by row and field, bit for bit),
// and makes its body on use: a copy of the first scenario's body whose
// changed tables are the first's records with those values written back.
// The body is listed as a made body (tx::network::RemadeBody), so it may be
// given back and made again while the scenario's handle stays valid. A
// table that differs in anything else (its rows, a bus, a missing record
// part, a value that is not equal to itself) is kept whole, as read.

#include "tx/network/network.hpp"

namespace kelvane::gridfm {

// `scenario` as read (validated, its tables equal to the first's already
// sharing them) kept as its changes from `first`: the network returned
// holds the same value. A scenario whose body holds more than its tables
// and the first's name, base and format is returned as it is.
tx::network::BalancedNetwork keep_changes_only(tx::network::BalancedNetwork scenario,
                                               const tx::network::BalancedNetwork& first);

}  // namespace kelvane::gridfm
