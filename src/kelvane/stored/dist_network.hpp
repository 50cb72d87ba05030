// The multiconductor network record of the Kelvane IR
// (`MulticonductorNetworkTables`): readers on both roads, the text writer
// (pretty or compact, by the writer's style), the value tree and pointer
// resolution.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dist/model/network.hpp"
#include "kelvane/stored/codecs.hpp"

namespace kelvane::stored {

// A generous guess of the pretty text's size, for reserving the output.
std::size_t multiconductor_size_guess(const dist::model::MulticonductorNetwork& net);
// The compact text alone: the identity of a network.
std::string multiconductor_compact(const dist::model::MulticonductorNetwork& net);

}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// The record's codec on the two reading roads, its text, value tree and
// pointer resolution.
KELVANE_DECLARED_RECORD(dist::model::MulticonductorNetwork);

}  // namespace kelvane::stored::engine
