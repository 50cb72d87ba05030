// Calculation instance edits: a batch on a private handle of the instance's
// network, then the rebuild of the instance over the edited network.
#include "prob/update/apply.hpp"

namespace kelvane::prob::update {

namespace {

// Supplies the three static names edit() calls for a balanced network: groups, point and rating.
// The choice is made at compile time, so any type passed as Road must offer all three with
// compatible signatures.
struct BalancedRoad {
  static BusGroups groups(const BalancedNetwork& n) { return regroup_balanced_buses(n); }
  static Status point(BalancedNetwork& n, const OperatingPointUpdate& u, ChangeRegister& r) {
    return apply_balanced_network_update(n, u, r);
  }
  static Status rating(BalancedNetwork& n, const NetworkUpdate& u, ChangeRegister& r) {
    return apply_branch_thermal_rating(n, u, r);
  }
};

// Gives the multiconductor network the same three names, so edit() needs no branch on the network
// family.
struct MulticonductorRoad {
  static BusGroups groups(const MulticonductorNetwork& n) { return multiconductor_bus_groups(n); }
  static Status point(MulticonductorNetwork& n, const OperatingPointUpdate& u, ChangeRegister& r) {
    return apply_multiconductor_point_update(n, u, r);
  }
  static Status rating(MulticonductorNetwork& n, const NetworkUpdate& u, ChangeRegister& r) {
    return apply_multiconductor_network_update(n, u, r);
  }
};

// Road is named by the caller, while Instance and Rebuild are deduced. The instance is assigned
// only after the updates and the rebuild have succeeded; each error path returns before that
// assignment.
template <class Road, class Instance, class Rebuild>
Result<UpdateReport> edit(Instance& inst, std::span<const CalculationUpdate> batch,
                          Rebuild rebuild) {
  // An empty batch returns an empty report without calling rebuild, so the instance keeps its
  // current value.
  if (batch.empty()) return UpdateReport{};
  Instance fields = inst;
  auto before = Road::groups(inst.network);
  auto network = inst.network;
  ChangeRegister reg;
  for (const CalculationUpdate& cu : batch) {
    // Index 0 is OperatingPointUpdate, the same test CalculationUpdate::role() uses. Reordering
    // the variant would make std::get throw here.
    Status r = cu.update.index() == 0
                   ? Road::point(network, std::get<OperatingPointUpdate>(cu.update), reg)
                   : Road::rating(network, std::get<NetworkUpdate>(cu.update), reg);
    // The first failing update ends the batch, and the edits made so far go away with the local
    // network.
    if (!r) return std::move(r).error();
  }
  // Must run before the next statement moves network away. Only start and end are compared, so a
  // switch opened and closed again in one batch leaves this false.
  bool connectivity = before != Road::groups(network);
  auto rebuilt = rebuild(std::move(fields), std::move(network));
  if (!rebuilt) return std::move(rebuilt).error();
  inst = std::move(rebuilt).value();
  return UpdateReport{std::move(reg.changes), connectivity};
}

}  // namespace

// The public functions differ only in the road and the rebuild function, which has to match the
// instance type.
Result<UpdateReport> edit_ac_pf_instance(instance::AcPfInstance& inst,
                                         std::span<const CalculationUpdate> batch) {
  return edit<BalancedRoad>(inst, batch, instance::rebuild_ac_pf_instance);
}
Result<UpdateReport> edit_dc_pf_instance(instance::DcPfInstance& inst,
                                         std::span<const CalculationUpdate> batch) {
  return edit<BalancedRoad>(inst, batch, instance::rebuild_dc_pf_instance);
}
Result<UpdateReport> edit_ac_opf_instance(instance::AcOpfInstance& inst,
                                          std::span<const CalculationUpdate> batch) {
  return edit<BalancedRoad>(inst, batch, instance::rebuild_ac_opf_instance);
}
Result<UpdateReport> edit_dc_opf_instance(instance::DcOpfInstance& inst,
                                          std::span<const CalculationUpdate> batch) {
  return edit<BalancedRoad>(inst, batch, instance::rebuild_dc_opf_instance);
}
Result<UpdateReport> edit_mc_ac_pf_instance(instance::McAcPfInstance& inst,
                                            std::span<const CalculationUpdate> batch) {
  return edit<MulticonductorRoad>(inst, batch, instance::rebuild_mc_ac_pf_instance);
}
Result<UpdateReport> edit_mc_ac_opf_instance(instance::McAcOpfInstance& inst,
                                             std::span<const CalculationUpdate> batch) {
  return edit<MulticonductorRoad>(inst, batch, instance::rebuild_mc_ac_opf_instance);
}

}  // namespace kelvane::prob::update
