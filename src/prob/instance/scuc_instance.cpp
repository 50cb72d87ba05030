/*
 * Checks the inputs of an AC SCUC instance against a balanced network and, when they agree, moves
 * both into one instance. The horizon length is settled first, from the interval durations,
 * because later steps compare their interval counts with it. The network's uids are then indexed
 * once, and devices, shunts, switching costs, transformer controls, reserve zones and
 * contingencies are matched against that index in turn. The first mismatch ends the walk and is
 * returned, so a caller sees one error at a time.
 */
#include <cmath>
#include <string>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "prob/instance/instances.hpp"

namespace kelvane::prob::instance {

namespace {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using core::error::Status;
using tx::network::ComponentId;

Error shape(std::string message) {
  return Error::from_registry(codes::BUILD_INSTANCE_SHAPE_MISMATCH, message);
}

// The uids of one network table, hashed once so that matching stays
// constant time per item on large cases.
class UidIndex {
 public:
  template <class Table>
  explicit UidIndex(const Table& table) {
    uids_.reserve(table.size());
    // Rows without a uid are left out, so no input can be matched to them.
    for (const auto& row : table)
      if (row.uid) uids_.insert(*row.uid);
  }
  bool contains(const std::string& uid) const { return uids_.contains(uid); }

 private:
  core::table::TextViewSet uids_;
};

struct NetworkIndex {
  explicit NetworkIndex(const BalancedNetwork& net)
      : buses(*net->buses),
        loads(*net->loads),
        generators(*net->generators),
        shunts(*net->shunts),
        branches(*net->branches),
        hvdc(*net->hvdc) {}
  UidIndex buses, loads, generators, shunts, branches, hvdc;
};

// Ids of type "branch" and "transformer" are looked up in the same table, while "hvdc" has its
// own. With any other type the answer is false, even if the local id equals the uid of some
// branch.
bool branch_match(const NetworkIndex& net, const ComponentId& id) {
  const auto& type = id.component_type();
  if (type == "hvdc") return net.hvdc.contains(id.local_id());
  if (type == "branch" || type == "transformer") return net.branches.contains(id.local_id());
  return false;
}

Status require_branch(const NetworkIndex& net, const ComponentId& id) {
  if (branch_match(net, id)) return {};
  return shape(id.text() + " has no matching branch in the balanced network");
}

Status require_bus(const NetworkIndex& net, const ComponentId& id) {
  if (id.component_type() == "bus" && net.buses.contains(id.local_id())) return {};
  return shape("reserve zone bus " + id.text() + " has no matching bus in the balanced network");
}

// Since the horizon has at least one interval by the time this runs, an empty requirement list
// fails too. With a horizon of 3, a list of 2 values is reported as "has 2 intervals; expected 3".
Status require_intervals(const ComponentId& id, std::string_view requirement, std::size_t count,
                         std::size_t horizon) {
  if (count == horizon) return {};
  return shape(id.text() + " " + std::string(requirement) + " has " + std::to_string(count) +
               " intervals; expected " + std::to_string(horizon));
}

// Remembers the ids seen so far. One set serves devices, shunts, both sorts of reserve zone and
// contingencies, so an id must be unique across all of these lists and not just within its own.
class IdentitySet {
 public:
  Status add(const ComponentId& id) {
    if (seen_.insert(id).second) return {};
    return shape("component identity " + id.text() + " is repeated");
  }

 private:
  std::unordered_set<ComponentId, tx::network::ComponentIdHash> seen_;
};

Status check_inputs(const BalancedNetwork& network, const scuc::ScucInputs& in) {
  bool horizon_ok = !in.interval_durations.empty();
  // The finiteness test also rejects NaN, and zero fails the strict comparison. An empty list has
  // already cleared the flag above.
  for (double d : in.interval_durations)
    if (!(std::isfinite(d) && d > 0.0)) horizon_ok = false;
  if (!horizon_ok)
    return shape("the AC SCUC horizon must contain positive finite interval durations");
  const std::size_t h = in.interval_durations.size();
  // Built after the horizon check, so a bad horizon is reported without walking the network
  // tables.
  const NetworkIndex net(network);
  IdentitySet ids;

  for (const auto& device : in.devices) {
    if (auto s = ids.add(device.id); !s) return s;
    if (device.periods.size() != h)
      return shape("device " + device.id.text() + " has " + std::to_string(device.periods.size()) +
                   " intervals; expected " + std::to_string(h));
    // The consumer flag decides which table is searched, and the id's type has to agree with it. A
    // consumer whose id has type "generator" is refused even if a generator with that uid exists.
    bool found = device.consumer ? device.id.component_type() == "load" &&
                                       net.loads.contains(device.id.local_id())
                                 : device.id.component_type() == "generator" &&
                                       net.generators.contains(device.id.local_id());
    if (!found)
      return shape("device " + device.id.text() +
                   " has no matching component in the balanced network");
  }
  for (const auto& shunt : in.shunts) {
    if (auto s = ids.add(shunt.id); !s) return s;
    if (shunt.id.component_type() != "shunt" || !net.shunts.contains(shunt.id.local_id()))
      return shape("shunt " + shunt.id.text() +
                   " has no matching component in the balanced network");
  }
  // Costs and controls refer to existing branches and do not introduce identities, so their ids
  // stay out of the identity set. The same branch can therefore carry both a cost and a control.
  for (const auto& cost : in.branch_switching_costs)
    if (auto s = require_branch(net, cost.id); !s) return s;
  for (const auto& control : in.transformer_controls)
    if (auto s = require_branch(net, control.id); !s) return s;
  for (const auto& zone : in.active_reserve_zones) {
    if (auto s = ids.add(zone.id); !s) return s;
    if (auto s = require_intervals(zone.id, "ramping up requirement",
                                   zone.ramping_up_requirement.size(), h);
        !s)
      return s;
    if (auto s = require_intervals(zone.id, "ramping down requirement",
                                   zone.ramping_down_requirement.size(), h);
        !s)
      return s;
    // Member buses are references as well and are not added to the identity set, which lets one
    // bus belong to several zones.
    for (const auto& bus : zone.buses)
      if (auto s = require_bus(net, bus); !s) return s;
  }
  // Goes through the same identity set as the active zones, so an id used in both lists is
  // reported as repeated.
  for (const auto& zone : in.reactive_reserve_zones) {
    if (auto s = ids.add(zone.id); !s) return s;
    if (auto s = require_intervals(zone.id, "reactive up requirement",
                                   zone.reactive_up_requirement.size(), h);
        !s)
      return s;
    if (auto s = require_intervals(zone.id, "reactive down requirement",
                                   zone.reactive_down_requirement.size(), h);
        !s)
      return s;
    for (const auto& bus : zone.buses)
      if (auto s = require_bus(net, bus); !s) return s;
  }
  for (const auto& contingency : in.contingencies) {
    if (auto s = ids.add(contingency.id); !s) return s;
    // Without this test an empty contingency would pass, because the loop below would have nothing
    // to check.
    if (contingency.components.empty())
      return shape("contingency " + contingency.id.text() + " contains no component");
    for (const auto& component : contingency.components)
      if (auto s = require_branch(net, component); !s) return s;
  }
  return {};
}

}  // namespace

// The check reads both arguments by const reference, and they are moved into the instance only
// after it succeeds. On failure just the error comes back, and the arguments passed in are
// dropped.
Result<AcScucInstance> new_ac_scuc_instance(BalancedNetwork network, scuc::ScucInputs inputs) {
  if (auto s = check_inputs(network, inputs); !s) return std::move(s).error();
  return AcScucInstance{std::move(network), std::move(inputs)};
}

}  // namespace kelvane::prob::instance
