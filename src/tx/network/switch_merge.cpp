/*
 * Joins the buses that closed switches connect and rewrites the network onto the buses that
 * remain. Bus numbers are first turned into table positions, a union-find over those positions
 * forms the groups, and the group's first bus stands for the others. The merge then drops the
 * other bus rows and renames references to them table by table. Groups, ranks and positions all
 * refer to the bus table as it was before the merge, so they stay usable while the copy changes.
 */
#include "tx/network/switch_merge.hpp"

#include <algorithm>
#include <numeric>

namespace kelvane::tx::network {

namespace {

int merged_type_rank(BusType t) {
  switch (t) {
    case BusType::ref: return 3;
    case BusType::pv: return 2;
    case BusType::pq: return 1;
    case BusType::isolated: return 0;
  }
  return 0;
}

}  // namespace

BusPositions::BusPositions(const std::vector<Bus>& buses, Repeats repeats) {
  build(buses.size(), [&](std::size_t k) { return buses[k].id; }, repeats);
}

BusPositions::BusPositions(const std::vector<BusNumber>& ids, Repeats repeats) {
  build(ids.size(), [&](std::size_t k) { return ids[k]; }, repeats);
}

template <class IdAt>
void BusPositions::build(std::size_t n, IdAt id_at, Repeats repeats) {
  BusNumber top = 0;
  for (std::size_t k = 0; k < n; ++k) top = std::max(top, id_at(k));
  // Positions set from the last row to the first leave the first of a
  // repeated number, from the first to the last the last.
  const auto each_row = [&](auto&& put) {
    if (repeats == Repeats::first) {
      for (std::size_t k = n; k-- > 0;) put(id_at(k), k);
    } else {
      for (std::size_t k = 0; k < n; ++k) put(id_at(k), k);
    }
  };
  // With 100 buses, numbers up to 263 take this path. An empty input does too, leaving one
  // unlisted slot, so `dense_` is not empty and find() answers null from it.
  if (top < 2 * n + 64) {
    dense_.assign(static_cast<std::size_t>(top) + 1, kUnlisted);
    each_row([&](BusNumber id, std::size_t k) { dense_[id] = k; });
    return;
  }
  // Pages, when their directory and the pages used take at most a few
  // times the room of a hash table.
  const BusNumber top_page = top >> kPageBits;
  // Number 100005 is in page 195, slot 165. With 100 buses the directory may reach page 463, and
  // at most two pages may be in use, since 2 * 512 fits in 8 * 100 + 512 and a third page does
  // not.
  if (top_page < 4 * n + 64) {
    page_of_.assign(static_cast<std::size_t>(top_page) + 1, kNoPage);
    std::size_t used = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::uint32_t& at = page_of_[id_at(k) >> kPageBits];
      if (at == kNoPage) at = static_cast<std::uint32_t>(used++);
    }
    if (used * kPage <= 8 * n + kPage) {
      pages_.assign(used * kPage, kUnlisted);
      each_row([&](BusNumber id, std::size_t k) {
        pages_[std::size_t{page_of_[id >> kPageBits]} * kPage + (id & (kPage - 1))] = k;
      });
      return;
    }
    // `pages_` is still empty here, and find() picks the layout by which vector is filled, so
    // lookups go on to `sparse_`.
    page_of_.clear();
  }
  sparse_.reserve(n);
  if (repeats == Repeats::first) {
    for (std::size_t k = 0; k < n; ++k) sparse_.try_emplace(id_at(k), k);
  } else {
    // try_emplace leaves an existing entry alone, so the assignment through its result is what
    // makes the last position win.
    for (std::size_t k = 0; k < n; ++k) *sparse_.try_emplace(id_at(k)).first = k;
  }
}

BusPositions bus_positions(const std::vector<Bus>& buses) {
  return BusPositions(buses);
}

std::vector<BranchEnds> branch_end_positions(const std::vector<Branch>& branches,
                                             const BusPositions& pos) {
  constexpr std::size_t kAhead = 8;
  auto at = [&](BusNumber b) {
    const std::size_t* k = pos.find(b);
    return k ? *k : kUnlisted;
  };
  std::vector<BranchEnds> ends(branches.size());
  for (std::size_t i = 0; i < branches.size(); ++i) {
    // Only a hint for the branch eight rows on; the bound keeps it within the table for the last
    // rows.
    if (i + kAhead < branches.size()) {
      pos.prefetch(branches[i + kAhead].from);
      pos.prefetch(branches[i + kAhead].to);
    }
    ends[i] = {at(branches[i].from), at(branches[i].to)};
  }
  return ends;
}

std::vector<std::size_t> closed_switch_groups(const std::vector<Bus>& buses,
                                              const std::vector<Switch>& switches,
                                              const BusPositions& pos) {
  std::vector<std::size_t> group(buses.size());
  std::iota(group.begin(), group.end(), std::size_t{0});
  // Follows links to the group's root, pointing visited entries at their grandparent on the way,
  // which shortens later walks.
  auto root = [&](std::size_t x) {
    while (group[x] != x) x = group[x] = group[group[x]];
    return x;
  };
  for (const Switch& w : switches) {
    if (!w.closed) continue;
    const std::size_t *i = pos.find(w.from), *j = pos.find(w.to);
    if (!i || !j) continue;
    const std::size_t a = root(*i), b = root(*j);
    // The smaller root wins, so a root is the earliest row of its group and `group[k] <= k` holds.
    // Joining 4-2, 2-7 and then 1-7 links 4 and 7 to 2, and then 2 to 1.
    group[std::max(a, b)] = std::min(a, b);
  }
  // Links may still pass through former roots (4 to 2 to 1 above); callers compare `group[k]` with
  // k and index by it, so entries must name the final root.
  for (std::size_t k = 0; k < group.size(); ++k) group[k] = root(k);
  return group;
}

SwitchMerge merge_closed_switches(const BalancedNetwork& net) {
  SwitchMerge out{net, 0, {}};
  const auto& buses = *net->buses;
  const auto& switches = *net->switches;
  if (switches.empty()) return out;
  const BusPositions pos = bus_positions(buses);
  const std::vector<std::size_t> group = closed_switch_groups(buses, switches, pos);
  for (const Switch& w : switches)
    out.closed += w.closed && w.from != w.to && pos.contains(w.from) && pos.contains(w.to);
  // Leaves before make_mut() and the mut() calls, so the result still shares its storage with
  // `net`.
  if (out.closed == 0) return out;
  core::table::FlatMap<BusNumber, BusNumber> as;  // merged bus -> the bus it is written as
  std::vector<int> rank(buses.size(), -1);
  for (std::size_t k = 0; k < buses.size(); ++k) {
    // Gathers the strongest type at the root's position; entries of rows merged into another stay
    // at -1 and are not read.
    rank[group[k]] = std::max(rank[group[k]], merged_type_rank(buses[k].kind));
    if (group[k] != k) {
      as.try_emplace(buses[k].id, buses[group[k]].id);
      out.merged.push_back(buses[k].id);
    }
  }
  // One lookup is enough: the replacement is the number of a group's root, which is not itself a
  // key of `as`.
  auto map = [&](BusNumber& b) {
    if (const BusNumber* to = as.find(b)) b = *to;
  };
  auto map_opt = [&](std::optional<BusNumber>& b) {
    if (b) map(*b);
  };

  NetworkBody& body = out.network.make_mut();
  {
    auto& mb = body.buses.mut();
    std::vector<Bus> kept;
    kept.reserve(mb.size() - out.merged.size());
    for (std::size_t k = 0; k < mb.size(); ++k) {
      if (group[k] != k) continue;
      Bus b = std::move(mb[k]);
      // Raises the type only when another member is stronger: a PQ root joined with a reference
      // bus becomes the reference. An isolated result cannot get here, as no rank is below 0.
      if (merged_type_rank(b.kind) < rank[k]) {
        b.kind = rank[k] == 3 ? BusType::ref : rank[k] == 2 ? BusType::pv : BusType::pq;
      }
      kept.push_back(std::move(b));
    }
    mb = std::move(kept);
  }
  for (auto& l : body.loads.mut()) map(l.bus);
  for (auto& s : body.shunts.mut()) {
    map(s.bus);
    if (s.control) map_opt(s.control->control_bus);
  }
  for (auto& s : body.static_var_compensators.mut()) map(s.bus);
  for (auto& br : body.branches.mut()) {
    map(br.from);
    map(br.to);
    if (br.control) map_opt(br.control->controlled_bus);
  }
  {
    auto& ms = body.switches.mut();
    // Must come before the ends are mapped: afterwards a merged switch would have equal ends, fail
    // this test and stay. Closed switches with equal ends or an unlisted end are kept, matching
    // the count above.
    std::erase_if(ms, [&](const Switch& w) {
      return w.closed && w.from != w.to && pos.contains(w.from) && pos.contains(w.to);
    });
    // An open switch beside a closed one stays, now with both ends on the same bus.
    for (auto& w : ms) {
      map(w.from);
      map(w.to);
    }
  }
  for (auto& g : body.generators.mut()) {
    map(g.bus);
    map_opt(g.regulated_bus);
  }
  for (auto& s : body.storage.mut()) map(s.bus);
  for (auto& h : body.hvdc.mut()) {
    map(h.from);
    map(h.to);
  }
  for (auto& t : body.transformers_3w.mut())
    for (auto& w : t.windings) map(w.bus);
  for (auto& a : body.areas.mut()) map_opt(a.slack_bus);
  return out;
}

}  // namespace kelvane::tx::network
