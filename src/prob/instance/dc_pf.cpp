/*
 * Builds a DC power flow instance by giving each bus one specification: a reference bus its
 * voltage angle, an isolated bus just its kind, any other bus its net active injection.
 * Specifications follow the network's bus order, so position links the two. The network is moved
 * into the instance last, after the loops have read it.
 */
#include "prob/instance/dc_pf.hpp"

#include <map>

#include "tx/network/identity.hpp"

namespace kelvane::prob::instance {

core::error::Result<DcPfInstance> new_dc_pf_instance(tx::network::BalancedNetwork network) {
  using tx::network::BusType;
  tx::network::fill_component_ids(network);
  bool has_ref = false;
  for (const auto& bus : *network->buses)
    if (bus.kind == BusType::ref) {
      has_ref = true;
      break;
    }
  if (!has_ref)
    return core::error::Error::from_registry(
        core::diagnostic::codes::BUILD_INSTANCE_NO_REFERENCE_BUS,
        "the network states no reference (slack) bus");
  // Net active injection per bus id: in-service generation, then load.
  struct Sums {
    double gen = 0.0, load = 0.0;
  };
  std::map<tx::network::BusNumber, Sums> sums;
  for (const auto& g : *network->generators)
    if (g.in_service) sums[g.bus].gen += g.pg;
  for (const auto& l : *network->loads)
    if (l.in_service) sums[l.bus].load += l.p;
  DcPfInstance inst;
  inst.bus_specifications.reserve(network->buses->size());
  for (const auto& bus : *network->buses) {
    DcBusSpecification spec;
    if (bus.kind == BusType::ref) {
      spec.kind = DcBusSpecification::Kind::Reference;
      spec.value = bus.va;
    } else if (bus.kind == BusType::isolated) {
      spec.kind = DcBusSpecification::Kind::Isolated;
    } else {
      auto it = sums.find(bus.id);
      // In-service generation of 80 and load of 30 give 50; a bus with neither gives 0.
      spec.value = it == sums.end() ? 0.0 : it->second.gen - it->second.load;
    }
    inst.bus_specifications.push_back(spec);
  }
  inst.network = std::move(network);
  return inst;
}

}  // namespace kelvane::prob::instance
