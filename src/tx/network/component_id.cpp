#include "tx/network/component_id.hpp"

#include "core/ident/ident.hpp"

namespace kelvane::tx::network {

core::Result<ComponentId> ComponentId::create(std::string_view component_type,
                                              std::string_view local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(std::string(component_type), std::string(local_id));
}

core::Result<ComponentId> ComponentId::from_strings(std::string_view component_type,
                                                    std::string local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(std::string(component_type), std::move(local_id));
}

}  // namespace kelvane::tx::network
