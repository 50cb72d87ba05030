// The XIIDM writer's derived hierarchy: substations, voltage levels and
// buses made from the buses of a network without one, and the joining of
// the substations that transformers connect.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/network/dc_links.hpp"
#include "tx/network/dc_nodes.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
using network::BusNumber;

}  // namespace

TxResult<network::DetailedConnectivity> derive_hierarchy(const network::BalancedNetwork& net,
                                                         std::vector<Diagnostic>& notes) {
  network::DetailedConnectivity d;
  const ComponentId substation = fixed_id("substation", "kelvane-substation");
  d.substations.push_back(network::Substation{substation, std::nullopt, std::nullopt, {}});
  const auto& b = net.body();
  const auto& buses = *b.buses;
  std::unordered_map<BusNumber, std::size_t> pos;
  pos.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) pos.emplace(buses[i].id, i);
  std::vector<std::size_t> parent(buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const auto& s : *b.switches) {
    const std::size_t i = pos.at(s.from), j = pos.at(s.to);
    const double a = buses[i].base_kv, c = buses[j].base_kv;
    if (std::memcmp(&a, &c, sizeof a) != 0) {
      return emit_error("switch " + bq(s.uid.value_or("")) + " joins buses " +
                        std::to_string(s.from) + " (" + message_number(a) + " kV) and " +
                        std::to_string(s.to) + " (" + message_number(c) +
                        " kV); one XIIDM switch cannot join different voltage levels");
    }
    std::size_t ri = find_root(parent, i), rj = find_root(parent, j);
    if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t p = 0; p < buses.size(); ++p) groups[find_root(parent, p)].push_back(p);
  std::vector<std::size_t> vl_of(buses.size());
  d.voltage_levels.reserve(groups.size());
  d.bus_breaker_buses.reserve(buses.size());
  for (const auto& [root, members] : groups) {
    const auto& first = buses[root];
    const std::string vl_local = "kelvane-vl-" + std::to_string(first.id);
    double low = std::numeric_limits<double>::quiet_NaN(), high = low;
    for (std::size_t p : members) {
      const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
      if (!std::isnan(lo) && (std::isnan(low) || lo > low)) low = lo;
      if (!std::isnan(hi) && (std::isnan(high) || hi < high)) high = hi;
    }
    std::string ids;
    for (std::size_t p : members) comma_append(ids, std::to_string(buses[p].id));
    if (low > high) {
      return emit_error("switch-connected buses " + ids +
                        " have no common voltage limit range for XIIDM voltage level " +
                        bq(vl_local));
    }
    if (members.size() > 1) {
      bool differ = false;
      for (std::size_t p : members) {
        const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
        if (std::memcmp(&lo, &low, sizeof lo) || std::memcmp(&hi, &high, sizeof hi)) differ = true;
      }
      if (differ) {
        push_xiidm_note(notes, WriterKind::ValueCollapsed,
             "switch-connected buses " + ids +
                 " have distinct voltage limits; XIIDM voltage level " + bq(vl_local) +
                 " uses their common range [" + message_number(low) + ", " + message_number(high) +
                 "] kV");
      }
    }
    network::VoltageLevel vl{
        fixed_id("voltage_level", vl_local), substation, first.base_kv, low, high,
        network::TopologyKind::bus_breaker,  {}};
    for (std::size_t p : members) {
      vl.buses.push_back(buses[p].id);
      vl_of[p] = d.voltage_levels.size();
    }
    for (std::size_t p : members) {
      network::BusBreakerBus bb{fixed_id("bus", "kelvane-bus-" + std::to_string(buses[p].id)),
                                vl.component, buses[p].id, buses[p].vm * buses[p].base_kv,
                                buses[p].va};
      d.bus_breaker_buses.push_back(std::move(bb));
    }
    d.voltage_levels.push_back(std::move(vl));
  }
  if (!b.switches->empty()) {
    push_xiidm_note(notes, WriterKind::ValueDefaulted,
         std::to_string(b.switches->size()) +
             " balanced switch record(s) carry no physical switch kind; fresh XIIDM emits them "
             "as breakers");
  }
  for (const auto& s : *b.switches) {
    const std::size_t i = pos.at(s.from);
    auto bus_ep = [](BusNumber id) {
      return network::TopologyEndpoint{network::TopologyEndpointKind::bus,
                                       fixed_id("bus", "kelvane-bus-" + std::to_string(id))};
    };
    auto sid = ComponentId::checked("switch", s.uid.value_or(""));
    if (sid) {
      d.switches.push_back(network::TopologySwitch{*sid, d.voltage_levels[vl_of[i]].component,
                                                   network::TopologySwitchKind::breaker,
                                                   bus_ep(s.from), bus_ep(s.to), !s.closed, true});
    }
    Unrepresented u;
    u.add(s.thermal_rating.has_value(), "thermal rating");
    u.add(s.current_rating.has_value(), "current rating");
    u.add(s.pf.has_value(), "from-side active power");
    u.add(s.qf.has_value(), "from-side reactive power");
    u.add(s.pt.has_value(), "to-side active power");
    u.add(s.qt.has_value(), "to-side reactive power");
    u.note(notes, "`switch/" + s.uid.value_or("") + "`");
  }
  return d;
}

// ---------------------------------------------------------------------------
// Substation grouping

namespace {

// No substation, or no transformer slot.
constexpr std::size_t kNoneMerged = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);

// How a terminal names its transformer: as a branch, a transformer or a
// three-winding transformer.
enum Named : std::size_t { kBranch, kTransformer, kTransformer3w };

// The substations at the ends of every transformer, per transformer uid
// (a slot) and per type a terminal names it under (each keeps its own).
struct TransformerEnds {
  using Sides = std::array<std::size_t, 3>;
  std::vector<std::uint32_t> branch_slot, t3w_slot;
  std::array<std::vector<Sides>, 3> sides;
};

// Each voltage level's substation, by position (kNoneMerged: none); the last
// record of an identity decides.
std::vector<std::size_t> level_substation_positions(const network::DetailedConnectivity& h) {
  // Lookups over identities the hierarchy holds; the last record of an
  // identity decides, and a voltage level without substation maps to null.
  HeldIdMap<std::size_t> positions(h.substations.size());
  for (std::size_t i = 0; i < h.substations.size(); ++i) {
    *positions.try_emplace(&h.substations[i].component).first = i;
  }
  std::vector<std::size_t> level_substation(h.voltage_levels.size(), kNoneMerged);
  for (std::size_t i = 0; i < h.voltage_levels.size(); ++i) {
    const auto& sub = h.voltage_levels[i].substation;
    if (!sub) continue;
    if (const auto* at = positions.find(&*sub)) level_substation[i] = *at;
  }
  return level_substation;
}

// The substations of the transformers' ends, found from their terminals.
// Only transformers join substations: terminals of other equipment are not
// looked at.
TransformerEnds transformer_end_substations(const network::BalancedNetwork& net,
                                            const network::DetailedConnectivity& h,
                                            const HierarchySurvey& survey,
                                            const std::vector<std::size_t>& level_substation) {
  TransformerEnds e;
  // Each transformer uid has a slot; a terminal names it
  // under one of three types, and each type keeps its own substations.
  core::table::FlatTable<TextTraits, std::uint32_t> slot_of(
      net->branches->size() + net->transformers_3w->size());
  std::uint32_t n_slots = 0;
  auto slot = [&](const std::string& uid) {
    const auto [at, fresh] = slot_of.try_emplace(uid, n_slots);
    if (fresh) ++n_slots;
    return *at;
  };
  auto& branch_slot = e.branch_slot;
  branch_slot.assign(net->branches->size(), kNoSlot);
  for (std::size_t i = 0; i < net->branches->size(); ++i) {
    const auto& br = (*net->branches)[i];
    if (is_transformer(br) && br.uid) branch_slot[i] = slot(*br.uid);
  }
  auto& t3w_slot = e.t3w_slot;
  t3w_slot.assign(net->transformers_3w->size(), kNoSlot);
  for (std::size_t i = 0; i < net->transformers_3w->size(); ++i) {
    const auto& t = (*net->transformers_3w)[i];
    if (t.uid) t3w_slot[i] = slot(*t.uid);
  }
  auto& sides = e.sides;
  for (auto& s : sides)
    s.assign(n_slots, TransformerEnds::Sides{kNoneMerged, kNoneMerged, kNoneMerged});
  // A terminal finds its transformer's slot through the record the survey
  // joined it to. Where a uid may stand for records of both tables, or for
  // more than one branch, the slot is found by the uid's text.
  const bool by_text =
      !net->transformers_3w->empty() || survey.tables[static_cast<std::size_t>(Table::branch)].repeated;
  auto slot_by_text = [&](std::size_t i) {
    const auto* at = slot_of.find(h.terminals[i].equipment.local_id());
    return at ? *at : kNoSlot;
  };
  for (std::size_t i = 0; i < survey.terminals.size(); ++i) {
    const auto& row = survey.terminals[i];
    if (row.side < 1 || row.side > 3) continue;
    Named named;
    std::uint32_t at = kNoSlot;
    const bool found = row.record != HierarchySurvey::kNone;
    if (row.kind == static_cast<std::uint8_t>(Table::branch)) {
      named = kBranch;
      if (found) at = branch_slot[row.record];
      if (at == kNoSlot && by_text) at = slot_by_text(i);
    } else if (row.kind == static_cast<std::uint8_t>(Table::transformer_3w)) {
      // A uid no three-winding record holds names a slot no one of them
      // reads. A terminal that names its three-winding transformer as a
      // branch keeps that name here.
      named = same_text(h.terminals[i].equipment.component_type(), "branch") ? kBranch
                                                                               : kTransformer3w;
      if (found) at = t3w_slot[row.record];
    } else if (row.kind == HierarchySurvey::kTransformer) {
      named = kTransformer;
      at = slot_by_text(i);
    } else {
      continue;
    }
    if (at == kNoSlot || row.level == HierarchySurvey::kNone) continue;
    if (!h.voltage_levels[row.level].substation) continue;
    sides[named][at][row.side - 1u] = level_substation[row.level];
  }
  return e;
}

// The substations joined, as a union-find forest over their positions: the
// ends of each transformer named in its first type that finds two
// substations or more; returns how many transformers join any.
std::size_t join_transformer_ends(const network::BalancedNetwork& net, const TransformerEnds& e,
                                  std::vector<std::size_t>& parent) {
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::size_t joining = 0;
  auto group = [&](Named named, std::uint32_t at, int k) {
    const TransformerEnds::Sides& subs = e.sides[named][at];
    std::size_t found[3];
    std::size_t count = 0;
    for (int n = 0; n < k; ++n) {
      const std::size_t s = subs[static_cast<std::size_t>(n)];
      if (s != kNoneMerged) found[count++] = s;
    }
    // Three at most: sorted in place by insertion.
    for (std::size_t j = 1; j < count; ++j)
      for (std::size_t k = j; k > 0 && found[k - 1] > found[k]; --k)
        std::swap(found[k - 1], found[k]);
    count = static_cast<std::size_t>(std::unique(found, found + count) - found);
    if (count < 2) return false;
    ++joining;
    for (std::size_t j = 1; j < count; ++j) {
      std::size_t ra = find_root(parent, found[0]), rb = find_root(parent, found[j]);
      if (ra != rb) parent[rb] = ra;
    }
    return true;
  };
  for (std::size_t i = 0; i < net->branches->size(); ++i) {
    const auto& br = (*net->branches)[i];
    if (!is_transformer(br) || !br.uid) continue;
    // Both identities are valid or neither: they share the local id.
    if (!ComponentId::valid_part(*br.uid)) continue;
    if (!group(kBranch, e.branch_slot[i], 2)) group(kTransformer, e.branch_slot[i], 2);
  }
  for (std::size_t i = 0; i < net->transformers_3w->size(); ++i) {
    const auto& t = (*net->transformers_3w)[i];
    if (!t.uid || !ComponentId::valid_part(*t.uid)) continue;
    for (Named named : {kTransformer3w, kBranch, kTransformer}) {
      if (group(named, e.t3w_slot[i], 3)) break;
    }
  }
  return joining;
}

}  // namespace

std::optional<network::DetailedConnectivity> merge_transformer_substations(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& h,
    const HierarchySurvey& survey, std::vector<Diagnostic>& notes) {
  if (h.substations.size() < 2) return std::nullopt;
  const std::vector<std::size_t> level_substation = level_substation_positions(h);
  const TransformerEnds ends = transformer_end_substations(net, h, survey, level_substation);
  std::vector<std::size_t> parent(h.substations.size());
  const std::size_t joining = join_transformer_ends(net, ends, parent);
  if (joining == 0) return std::nullopt;
  // Each group keeps its least substation identity, which the levels and
  // subnetworks of the others then name.
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < parent.size(); ++i) members[find_root(parent, i)].push_back(i);
  IdMap<ComponentId> representative;
  std::unordered_set<std::size_t> removed;
  std::size_t m = 0, g = 0;
  for (const auto& [root, list] : members) {
    if (list.size() < 2) continue;
    ++g;
    m += list.size();
    std::size_t best = list.front();
    for (std::size_t i : list) {
      if (h.substations[i].component < h.substations[best].component) best = i;
    }
    for (std::size_t i : list) {
      representative.insert_or_assign(h.substations[i].component, h.substations[best].component);
      if (i != best) removed.insert(i);
    }
  }
  network::DetailedConnectivity out = h;
  out.substations.clear();
  for (std::size_t i = 0; i < h.substations.size(); ++i) {
    if (!removed.count(i)) out.substations.push_back(h.substations[i]);
  }
  for (auto& vl : out.voltage_levels) {
    if (!vl.substation) continue;
    auto it = representative.find(*vl.substation);
    if (it != representative.end()) vl.substation = it->second;
  }
  for (auto& s : out.subnetworks) {
    for (auto& c : s.components) {
      auto it = representative.find(c);
      if (it != representative.end()) c = it->second;
    }
    if (s.components.size() >= 2) {
      std::sort(s.components.begin(), s.components.end());
      s.components.erase(std::unique(s.components.begin(), s.components.end()), s.components.end());
    }
  }
  push_xiidm_note(notes, WriterKind::ValueCollapsed,
       std::to_string(joining) +
           " transformer(s) connect voltage levels in different substations; IIDM requires one "
           "containing substation per transformer, so " +
           std::to_string(m) + " source substation records were joined into " + std::to_string(g) +
           " output group(s), and each group retains one substation's fields and metadata");
  return out;
}

}  // namespace kelvane::tx::format::iidm
