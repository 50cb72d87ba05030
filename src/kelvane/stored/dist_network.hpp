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
#include "kelvane/stored/engine.hpp"

namespace kelvane::stored {

void write_multiconductor(engine::Writer& w, const dist::model::MulticonductorNetwork& net);
// A generous guess of the pretty text's size, for reserving the output.
std::size_t multiconductor_size_guess(const dist::model::MulticonductorNetwork& net);
// The compact text alone: the identity of a network.
std::string multiconductor_compact(const dist::model::MulticonductorNetwork& net);
core::json::Value multiconductor_to_json_value(const dist::model::MulticonductorNetwork& net);

core::json::Result<dist::model::MulticonductorNetwork> read_multiconductor(engine::Reader& r);
core::json::Result<dist::model::MulticonductorNetwork> read_multiconductor_buffered(
    engine::Buf& v);

bool multiconductor_resolves(const dist::model::MulticonductorNetwork& net, engine::Ptr p);

}  // namespace kelvane::stored
