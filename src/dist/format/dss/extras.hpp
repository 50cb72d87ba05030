// OpenDSS's own settings as other writers read them from extras.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dist/model/network.hpp"

namespace kelvane::dist::format::dss {

// OpenDSS's `enabled` held in extras, read as OpenDSS reads a yes/no (true
// when the text starts with y or t); nothing when the key is absent or not a
// text or boolean. A disabled element is out of OpenDSS's circuit.
std::optional<bool> dss_enabled(const model::Extras& extras);
// Whether OpenDSS's `leadlag` held in extras is lead (or euro): the wye
// side 30 degrees ahead of the delta side instead of behind.
bool dss_lead_connection(const model::Extras& extras);
// The OpenDSS BatchEdit commands a read kept without applying them (their
// name pattern beyond its matching), edits of the elements they name that
// only an OpenDSS write replays: a writer's note of each, not carried.
std::vector<std::string> dss_unapplied_edit_notes(const model::MulticonductorNetworkTables& t);

}  // namespace kelvane::dist::format::dss
