#pragma once
// The identities of the RAWX node-breaker tables, and their read errors.

#include <string>
#include <string_view>

#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::psse_rawx::ids {

inline TxError substation_error(std::string_view message) {
  return TxError::format_read("PSS/E RAWX 35", std::string(message));
}

// A component identity, or a read error labelled "PSS/E RAWX 35" whose
// message is the identity error's text form.
inline TxResult<network::ComponentId> component_id(std::string_view component_type,
                                                   std::string_view local_id) {
  return labelled_id("PSS/E RAWX 35", network::ComponentId::create(component_type, local_id));
}
inline TxResult<network::ComponentId> component_id_from_strings(std::string_view component_type,
                                                                std::string local_id) {
  return labelled_id("PSS/E RAWX 35",
                     network::ComponentId::from_strings(component_type, std::move(local_id)));
}

}  // namespace kelvane::tx::format::psse_rawx::ids
