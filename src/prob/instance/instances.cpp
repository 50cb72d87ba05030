/*
 * Turns a network into a checked power flow or optimal power flow instance, and does so again
 * after the network is edited. A balanced constructor works in a fixed order: it fills component
 * identities, runs its checks, derives specifications or defaults by reading the network, and
 * moves the network into the instance last. Errors come back as a Status or Result, and the first
 * one ends the work. The power flow rebuilds construct afresh and carry settings over, while the
 * optimal power flow rebuilds keep the instance and swap its network. In both cases a stored
 * initial point is rebound to the edited network.
 */
#include "prob/instance/instances.hpp"

#include <bit>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "dist/convert/readiness.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::prob::instance {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using tx::network::BusNumber;
using tx::network::BusType;

std::string_view kind_text(AcBusSpecification::Kind kind) {
  switch (kind) {
    case AcBusSpecification::Kind::pq:
      return "pq";
    case AcBusSpecification::Kind::pv:
      return "pv";
    case AcBusSpecification::Kind::reference:
      return "reference";
    case AcBusSpecification::Kind::isolated:
      return "isolated";
  }
  // Reached only by a value outside the enumerators, since the switch returns for each of them.
  return "pq";
}

std::string_view term_text(ObjectiveTerm term) {
  // A term added to the enumeration would read as "active_power_dispatch_cost" until it gets its
  // own branch here.
  return term == ObjectiveTerm::network_generator_cost ? "network_generator_cost"
                                                       : "active_power_dispatch_cost";
}

std::string_view select_text(ConstraintSelection::Select select) {
  switch (select) {
    case ConstraintSelection::Select::all:
      return "all";
    case ConstraintSelection::Select::none:
      return "none";
    case ConstraintSelection::Select::only:
      return "only";
  }
  return "all";
}

namespace {

// The in-service injections and voltage setpoints at one bus id.
struct BusInjection {
  // Setpoint of the first in-service generator at the bus, in table order.
  std::optional<double> voltage_setpoint;
  // The first later setpoint that differs from voltage_setpoint; further ones are not recorded.
  // Setpoints 1.0, 1.02 and 1.05 leave 1.0 above and 1.02 here.
  std::optional<double> conflicting_setpoint;
  double generation_p = 0.0;
  double generation_q = 0.0;
  double load_p = 0.0;
  double load_q = 0.0;
};
using BusInjectionSummary = std::unordered_map<BusNumber, BusInjection>;

// One pass over generators and one over loads, so that the per-bus code can look sums up by id
// instead of scanning the tables. A bus with nothing in service gets no entry, and readers must
// take that as zero. Generators of 50 and 30 with a load of 60 at one bus give generation_p 80 and
// load_p 60.
BusInjectionSummary summarise(const BalancedNetwork& network) {
  BusInjectionSummary summary;
  summary.reserve(network->buses->size());
  for (const auto& g : *network->generators) {
    if (!g.in_service) continue;
    auto& e = summary[g.bus];
    e.generation_p += g.pg;
    e.generation_q += g.qg;
    // Setpoints are compared bit by bit, without a tolerance: two neighbouring doubles count as a
    // conflict, and so do 0.0 and -0.0. The conflict is only recorded here, because whether it
    // matters depends on the bus kind, which ac_specifications looks at.
    if (!e.voltage_setpoint) {
      e.voltage_setpoint = g.vg;
    } else if (!e.conflicting_setpoint && std::bit_cast<std::uint64_t>(g.vg) !=
                                              std::bit_cast<std::uint64_t>(*e.voltage_setpoint)) {
      e.conflicting_setpoint = g.vg;
    }
  }
  for (const auto& l : *network->loads) {
    if (!l.in_service) continue;
    auto& e = summary[l.bus];
    e.load_p += l.p;
    e.load_q += l.q;
  }
  return summary;
}

// The pointer leads into the map, so it may be used only while the summary lives; null means
// nothing is in service at that bus.
const BusInjection* entry_of(const BusInjectionSummary& summary, BusNumber id) {
  auto it = summary.find(id);
  return it == summary.end() ? nullptr : &it->second;
}

// One reference bus is enough and several pass as well. An empty bus table is refused here.
core::error::Status require_reference_bus(const BalancedNetwork& network) {
  for (const auto& bus : *network->buses)
    if (bus.kind == BusType::ref) return {};
  return Error::from_registry(codes::BUILD_INSTANCE_NO_REFERENCE_BUS,
                              "the network states no reference (slack) bus");
}

// An in-service generator whose bus number is not in the bus table does not count. Both the
// generator check and the default objective use this test, so they agree on which generators
// matter.
bool serves_a_bus(const tx::network::Generator& g, const std::unordered_set<BusNumber>& ids) {
  return g.in_service && ids.contains(g.bus);
}

std::unordered_set<BusNumber> bus_ids(const BalancedNetwork& network) {
  std::unordered_set<BusNumber> ids;
  ids.reserve(network->buses->size());
  for (const auto& bus : *network->buses) ids.insert(bus.id);
  return ids;
}

core::error::Status require_generator(const BalancedNetwork& network) {
  auto ids = bus_ids(network);
  for (const auto& g : *network->generators)
    if (serves_a_bus(g, ids)) return {};
  return Error::from_registry(
      codes::BUILD_INSTANCE_NO_GENERATORS,
      "the network has no in service generator for the problem to dispatch");
}

// A single usable generator with a cost selects the cost term, even if the others have none.
// Without one the objective has no terms, which is a valid result and not an error.
Objective default_balanced_objective(const BalancedNetwork& network) {
  auto ids = bus_ids(network);
  for (const auto& g : *network->generators)
    if (serves_a_bus(g, ids) && g.cost) return Objective{{ObjectiveTerm::network_generator_cost}};
  return Objective{};
}

// Row i describes bus i, so the loop must push exactly one specification per bus. The reference
// bus gets its angle and its own injection is left out; pq and pv buses are treated alike.
std::vector<DcBusSpecification> dc_specifications(const BalancedNetwork& network) {
  auto summary = summarise(network);
  std::vector<DcBusSpecification> specs;
  specs.reserve(network->buses->size());
  for (const auto& bus : *network->buses) {
    DcBusSpecification spec;
    if (bus.kind == BusType::ref) {
      spec.kind = DcBusSpecification::Kind::Reference;
      spec.value = bus.va;
    } else if (bus.kind == BusType::isolated) {
      // The value stays 0.0 even if generators or loads at this bus are in service.
      spec.kind = DcBusSpecification::Kind::Isolated;
    } else {
      const auto* e = entry_of(summary, bus.id);
      // Generation counts as positive: 80 generated and 60 consumed give 20, and a bus with only
      // the load gives -60.
      spec.value = e ? e->generation_p - e->load_p : 0.0;
    }
    specs.push_back(spec);
  }
  return specs;
}

// Gives one specification per bus in table order, or the first voltage setpoint conflict found in
// that order.
Result<std::vector<AcBusSpecification>> ac_specifications(const BalancedNetwork& network) {
  auto summary = summarise(network);
  std::vector<AcBusSpecification> specs;
  specs.reserve(network->buses->size());
  for (const auto& bus : *network->buses) {
    const auto* e = entry_of(summary, bus.id);
    double p = e ? e->generation_p - e->load_p : 0.0;
    double q = e ? e->generation_q - e->load_q : 0.0;
    // Only pv and reference buses hold a voltage, so differing setpoints at a pq or isolated bus
    // are no error: no setpoint is used there.
    bool controls = bus.kind == BusType::pv || bus.kind == BusType::ref;
    if (controls && e && e->conflicting_setpoint) {
      std::string msg =
          "bus " + std::to_string(bus.id) + " has in service generators stating voltage setpoints ";
      // Both optionals hold a value here, because summarise records a conflict only after a first
      // setpoint is stored.
      core::num::append_plain(msg, *e->voltage_setpoint);
      msg += " and ";
      core::num::append_plain(msg, *e->conflicting_setpoint);
      msg += "; resolve the conflict explicitly before constructing the power flow instance";
      return Error::from_registry(codes::BUILD_INSTANCE_VOLTAGE_CONTROL_CONFLICT, msg);
    }
    // The generator setpoint wins over the bus's own vm: with vg 1.02 and bus vm 1.0 the result is
    // 1.02. The bus value serves only when no generator is in service there.
    double vm = e && e->voltage_setpoint ? *e->voltage_setpoint : bus.vm;
    switch (bus.kind) {
      case BusType::pv:
        specs.push_back(AcBusSpecification::make_pv(p, vm));
        break;
      case BusType::ref:
        specs.push_back(AcBusSpecification::make_reference(vm, bus.va));
        break;
      case BusType::isolated:
        specs.push_back(AcBusSpecification::make_isolated());
        break;
      // Kinds other than the three above are posed as pq, with both net injections given.
      default:
        specs.push_back(AcBusSpecification::make_pq(p, q));
        break;
    }
  }
  return specs;
}

// A default ConstraintSelection selects all, so the empty value switches every constraint family
// on.
ActiveConstraints all_balanced_constraints() {
  return ActiveConstraints{};
}

// An error from the readiness check is passed on with its own code; the source test runs only once
// that check succeeds.
core::error::Status check_multiconductor(const MulticonductorNetwork& network) {
  auto ready = dist::convert::electrical_incomplete(network);
  if (!ready) return std::move(ready).error();
  if (network.tables().sources.empty())
    return Error::from_registry(
        codes::BUILD_INSTANCE_SHAPE_MISMATCH,
        "the multiconductor network states no voltage source to anchor the calculation");
  return {};
}

// The network type picks the rebind function at compile time, and the lambda gives both branches
// one result type. A missing point is a success. After a failure the point has been moved from, so
// the caller must drop the instance that held it, as the rebuild functions do by returning the
// error.
template <class Point, class Network>
core::error::Status rebind_initial(std::optional<Point>& point, const Network& edited) {
  if (!point) return {};
  Result<Point> rebound = [&] {
    if constexpr (std::is_same_v<Network, BalancedNetwork>)
      return operating::balanced::rebind_to_edited_network(std::move(*point), edited);
    else
      return operating::multiconductor::rebind_to_edited_network(std::move(*point), edited);
  }();
  if (!rebound) return std::move(rebound).error();
  point = std::move(*rebound);
  return {};
}

// Objective, constraints and other settings stay as they were; the objective is not chosen again
// from the edited network's costs. The checks and the rebinding read the edited network, so it is
// moved into the instance only after them.
template <class Opf>
Result<Opf> rebuild_balanced_opf(Opf instance, BalancedNetwork edited) {
  tx::network::fill_component_ids(edited);
  if (auto s = require_reference_bus(edited); !s) return std::move(s).error();
  if (auto s = require_generator(edited); !s) return std::move(s).error();
  if (auto s = rebind_initial(instance.initial_point, edited); !s) return std::move(s).error();
  instance.network = std::move(edited);
  return instance;
}

}  // namespace

Result<DcPfInstance> new_dc_pf_instance(BalancedNetwork network) {
  tx::network::fill_component_ids(network);
  if (auto s = require_reference_bus(network); !s) return std::move(s).error();
  DcPfInstance inst;
  // Must run before the move below, which gives the network away.
  inst.bus_specifications = dc_specifications(network);
  inst.network = std::move(network);
  return inst;
}

Result<AcPfInstance> new_ac_pf_instance(BalancedNetwork network) {
  tx::network::fill_component_ids(network);
  if (auto s = require_reference_bus(network); !s) return std::move(s).error();
  auto specs = ac_specifications(network);
  if (!specs) return std::move(specs).error();
  // The second identity fill in the callee finds nothing left to add, and its reference test holds
  // because each reference bus has produced a reference specification.
  return check_ac_pf_specifications(std::move(network), std::move(*specs));
}

// Checks the specifications and not the bus kinds: three rows for four buses are refused, and so
// is a full set without a reference row.
Result<AcPfInstance> check_ac_pf_specifications(BalancedNetwork network,
                                                std::vector<AcBusSpecification> specifications) {
  tx::network::fill_component_ids(network);
  std::size_t buses = network->buses->size();
  if (specifications.size() != buses)
    return Error::from_registry(codes::BUILD_INSTANCE_SHAPE_MISMATCH,
                                "AC power flow specifications carry " +
                                    std::to_string(specifications.size()) +
                                    " rows; the network has " + std::to_string(buses) + " buses");
  bool has_reference = false;
  for (const auto& s : specifications)
    if (s.kind == AcBusSpecification::Kind::reference) {
      has_reference = true;
      break;
    }
  if (!has_reference)
    return Error::from_registry(codes::BUILD_INSTANCE_NO_REFERENCE_BUS,
                                "the AC power flow specifications state no reference (slack) bus");
  AcPfInstance inst;
  inst.network = std::move(network);
  inst.specifications = std::move(specifications);
  return inst;
}

Result<DcOpfInstance> new_dc_opf_instance(BalancedNetwork network) {
  tx::network::fill_component_ids(network);
  if (auto s = require_reference_bus(network); !s) return std::move(s).error();
  if (auto s = require_generator(network); !s) return std::move(s).error();
  DcOpfInstance inst;
  // The default objective reads generators and costs, so it is set before the network is moved.
  inst.objective = default_balanced_objective(network);
  inst.constraints = all_balanced_constraints();
  inst.network = std::move(network);
  return inst;
}

Result<AcOpfInstance> new_ac_opf_instance(BalancedNetwork network) {
  tx::network::fill_component_ids(network);
  if (auto s = require_reference_bus(network); !s) return std::move(s).error();
  if (auto s = require_generator(network); !s) return std::move(s).error();
  AcOpfInstance inst;
  inst.objective = default_balanced_objective(network);
  inst.constraints = all_balanced_constraints();
  inst.network = std::move(network);
  return inst;
}

// The point is stored as given; it is not compared with the instance's network here.
AcOpfInstance ac_opf_with_initial_point(AcOpfInstance instance, BalancedOperatingPoint point) {
  instance.initial_point = std::move(point);
  return instance;
}

Result<McAcPfInstance> new_mc_ac_pf_instance(MulticonductorNetwork network) {
  if (auto s = check_multiconductor(network); !s) return std::move(s).error();
  McAcPfInstance inst;
  inst.network = std::move(network);
  return inst;
}

Result<McAcOpfInstance> new_mc_ac_opf_instance(MulticonductorNetwork network) {
  if (auto s = check_multiconductor(network); !s) return std::move(s).error();
  McAcOpfInstance inst;
  inst.network = std::move(network);
  // The term is set without looking at generators or costs, unlike in the balanced constructors.
  inst.objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  return inst;
}

// Bus specifications are derived anew, while the approximation and the initial point come from the
// old instance.
Result<DcPfInstance> rebuild_dc_pf_instance(DcPfInstance instance, BalancedNetwork edited) {
  tx::network::fill_component_ids(edited);
  auto fresh = new_dc_pf_instance(std::move(edited));
  if (!fresh) return std::move(fresh).error();
  fresh->approximation = std::move(instance.approximation);
  fresh->initial_point = std::move(instance.initial_point);
  if (auto s = rebind_initial(fresh->initial_point, fresh->network); !s)
    return std::move(s).error();
  return fresh;
}

// Specifications come from the edited network; those of the old instance, even if passed in
// explicitly, are not carried over.
Result<AcPfInstance> rebuild_ac_pf_instance(AcPfInstance instance, BalancedNetwork edited) {
  tx::network::fill_component_ids(edited);
  auto fresh = new_ac_pf_instance(std::move(edited));
  if (!fresh) return std::move(fresh).error();
  fresh->initial_point = std::move(instance.initial_point);
  if (auto s = rebind_initial(fresh->initial_point, fresh->network); !s)
    return std::move(s).error();
  return fresh;
}

Result<DcOpfInstance> rebuild_dc_opf_instance(DcOpfInstance instance, BalancedNetwork edited) {
  return rebuild_balanced_opf(std::move(instance), std::move(edited));
}

Result<AcOpfInstance> rebuild_ac_opf_instance(AcOpfInstance instance, BalancedNetwork edited) {
  return rebuild_balanced_opf(std::move(instance), std::move(edited));
}

Result<McAcPfInstance> rebuild_mc_ac_pf_instance(McAcPfInstance instance,
                                                 MulticonductorNetwork edited) {
  auto fresh = new_mc_ac_pf_instance(std::move(edited));
  if (!fresh) return std::move(fresh).error();
  fresh->initial_point = std::move(instance.initial_point);
  // Binds to the network as stored in the new instance, so the point has to be moved in first.
  if (auto s = rebind_initial(fresh->initial_point, fresh->network); !s)
    return std::move(s).error();
  return fresh;
}

// Objective and constraints survive the edit. The network is replaced only after both the
// electrical check and the rebinding succeed.
Result<McAcOpfInstance> rebuild_mc_ac_opf_instance(McAcOpfInstance instance,
                                                   MulticonductorNetwork edited) {
  if (auto s = check_multiconductor(edited); !s) return std::move(s).error();
  if (auto s = rebind_initial(instance.initial_point, edited); !s) return std::move(s).error();
  instance.network = std::move(edited);
  return instance;
}

}  // namespace kelvane::prob::instance
