/*
 * Gives each machine, branch, fixed shunt, load and three-winding transformer its PSS/E name, then
 * uses those names to turn the actions of a contingency set into row numbers. build_lookup_maps
 * runs first and fills a ResolutionContext; resolve_actions then hands every action to a Resolver,
 * which reads that context and does not change it. Keys are stored trimmed, so lookups must trim
 * the circuit or id they search for as well. The row numbers index the tables of the network held
 * in the context, and mean nothing for another network. An action that cannot be bound is recorded
 * with a status and does not stop the run.
 */
#include "tx/contingency/resolve.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/table/text_hasher.hpp"
#include "tx/contingency/lexer.hpp"
#include "tx/format/psse/identities.hpp"
#include "tx/network/detailed.hpp"

namespace kelvane::tx::contingency::resolve {
namespace {

namespace net = network;
namespace psse = format::psse;

// The first retained record of each (table, key), so that every element is
// looked up once instead of scanning all records per element.
class RetainedIndex {
 public:
  // Stays empty when the network has no detailed connectivity, so field then finds nothing.
  // try_emplace ignores a repeated key, which is what keeps the first record.
  RetainedIndex(const net::BalancedNetwork& network, std::string_view table) {
    if (!network->detailed_connectivity) return;
    for (const auto& entry : (*network->detailed_connectivity)->component_metadata) {
      if (entry.component.component_type() != table) continue;
      first_.try_emplace(entry.component.local_id(), &entry.properties);
    }
  }
  // The field of the element's first record; nothing without a uid or record.
  std::optional<std::string_view> field(const std::optional<std::string>& uid,
                                        std::string_view name) const {
    // The view returned at the end points into the network's property map, so the network must
    // outlive its use.
    if (!uid) return std::nullopt;
    auto it = first_.find(*uid);
    if (it == first_.end()) return std::nullopt;
    auto f = it->second->find(name);
    if (f == it->second->end()) return std::nullopt;
    return std::string_view(f->second);
  }

 private:
  using Properties = net::Properties;
  // The values are borrowed pointers into component_metadata; the index must not outlive the
  // network it was built from.
  core::table::TextViewMap<const Properties*> first_;
};

// An "id" that is not a string counts as absent and is not converted. The view points into
// `extras`.
std::optional<std::string_view> extras_id(const net::Extras& extras) {
  auto it = extras.find("id");
  if (it == extras.end() || !it->second.is_string()) return std::nullopt;
  return std::string_view(it->second.as_string());
}

// Only a tap and a shift that are both exactly 0 make a plain line: tap 1.0 with shift 0 is
// already a transformer.
bool is_transformer_branch(const net::Branch& b) {
  return b.tap != 0.0 || b.shift != 0.0;  // NaN compares unequal: a transformer
}

// A missing or empty uid leaves `id` unset, so the row is then the only handle on the element.
// ResolvedComponent keeps `family` as a view, so pass a string literal or other text that outlives
// the result.
template <class Record>
ResolvedComponent component(std::string_view family, const Record& r, std::size_t row,
                            bool in_service) {
  ResolvedComponent c{family, std::nullopt, row, in_service};
  if (r.uid && !r.uid->empty()) c.id = net::ComponentId::checked(family, *r.uid);
  return c;
}

}  // namespace

// Each block below handles one family with its own registry or counters, so the names of one
// family do not affect those of another. Rows are visited in table order because the naming calls
// share that state from row to row.
ResolutionContext build_lookup_maps(const net::BalancedNetwork& network) {
  ResolutionContext ctx;
  ctx.network = network;
  const auto& body = network.body();
  std::size_t altered = 0;

  {
    const RetainedIndex retained(network, "generator");
    format::BusIdRegistry used;
    const auto& gens = *body.generators;
    ctx.machine_ids.reserve(gens.size());
    for (std::size_t r = 0; r < gens.size(); ++r) {
      const net::Generator& g = gens[r];
      auto preferred = retained.field(g.uid, "psse_eqid");
      // An empty stored name is treated like a missing one, so the naming call gets no preference.
      if (preferred && preferred->empty()) preferred.reset();
      std::string id = psse::sanitize_name(preferred, g.bus, used, altered);
      // The key is trimmed but machine_ids keeps the id as it was produced. Should two rows end up
      // with the same bus and trimmed id, the later row wins.
      ctx.machine_rows.insert_or_assign(std::pair{g.bus, std::string(trim(id))}, r);
      ctx.machine_ids.push_back(std::move(id));
    }
  }
  {
    const RetainedIndex retained(network, "transformer");
    const auto& branches = *body.branches;
    // Sized up front because the two passes below fill the rows out of order, by index.
    ctx.branch_circuits.assign(branches.size(), std::string());
    // Lines are named first, then transformers, each pass with a fresh registry. A line and a
    // transformer between the same buses can therefore both be circuit 1; the flag in the key
    // keeps them apart.
    for (const bool transformers : {false, true}) {
      format::PairIdRegistry used;
      for (std::size_t r = 0; r < branches.size(); ++r) {
        const net::Branch& b = branches[r];
        if (is_transformer_branch(b) != transformers) continue;
        auto preferred = extras_id(b.extras);
        // The retained record is consulted only for transformers whose extras hold no string id.
        if (!preferred && transformers) preferred = retained.field(b.uid, "psse_eqid");
        std::string id = psse::sanitize_name_owned(preferred, b.from, b.to, used, altered);
        // Rows sharing a key are collected and not overwritten, so that an ambiguous circuit can
        // be noticed later. The buses stay in stored order; find_branch_rows deals with the
        // direction.
        ctx.branch_rows[{b.from, b.to, transformers, std::string(trim(id))}].push_back(r);
        ctx.branch_circuits[r] = std::move(id);
      }
    }
  }
  {
    format::BusIdRegistry used;
    const auto& shunts = *body.shunts;
    for (std::size_t r = 0; r < shunts.size(); ++r) {
      const net::Shunt& s = shunts[r];
      // A shunt with control is found by its bus alone. It is skipped before naming, so it takes
      // no id from the registry of the fixed shunts.
      if (s.control) {
        ctx.switched_shunt_rows[s.bus].push_back(r);
        continue;
      }
      std::string id = psse::sanitize_name(extras_id(s.extras), s.bus, used, altered);
      ctx.fixed_shunt_rows[s.bus].emplace_back(std::string(trim(id)), r);
    }
  }
  {
    psse::ThreeWindingIds counters;
    const auto& xfs = *body.transformers_3w;
    ctx.transformer_3w_circuits.reserve(xfs.size());
    for (std::size_t r = 0; r < xfs.size(); ++r) {
      const net::Transformer3W& t = xfs[r];
      std::string id = psse::equipment_ids(network, t, counters, altered);
      std::array<BusNumber, 3> key{t.windings[0].bus, t.windings[1].bus, t.windings[2].bus};
      // Sorting makes the key independent of winding order: windings at 30, 10, 20 are filed under
      // 10, 20, 30. The id was made from the unsorted record beforehand.
      std::sort(key.begin(), key.end());
      ctx.transformer_3w_rows[key].emplace_back(std::string(trim(id)), r);
      ctx.transformer_3w_circuits.push_back(std::move(id));
    }
  }
  {
    const auto& buses = *body.buses;
    std::vector<std::pair<BusNumber, std::size_t>> pairs;
    pairs.reserve(buses.size());
    for (std::size_t r = 0; r < buses.size(); ++r) pairs.emplace_back(buses[r].id, r);
    // Ascending order makes the end hint below right for each new bus, so building the map takes
    // linear time after the sort. Stability keeps equal numbers in row order, so the last one
    // wins: bus 5 in rows 2 and 7 maps to row 7.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [bus, row] : pairs)
      ctx.bus_rows.insert_or_assign(ctx.bus_rows.end(), bus, row);
  }
  {
    format::BusIdRegistry used;
    const auto& loads = *body.loads;
    for (std::size_t r = 0; r < loads.size(); ++r) {
      const net::Load& l = loads[r];
      std::string id = psse::sanitize_name(extras_id(l.extras), l.bus, used, altered);
      ctx.load_rows[l.bus].emplace_back(std::string(trim(id)), r);
    }
  }
  return ctx;
}

// Accepts the buses in either order: a branch stored as 2 to 1 is found for 1 to 2. Matches in the
// given direction come first, and no match gives an empty list.
std::vector<std::size_t> find_branch_rows(const ResolutionContext& ctx, BusNumber from,
                                          BusNumber to, std::string_view circuit,
                                          bool transformer) {
  std::vector<std::size_t> rows;
  const std::string c(trim(circuit));
  auto take = [&](BusNumber a, BusNumber b) {
    auto it = ctx.branch_rows.find(std::tuple{a, b, transformer, c});
    if (it != ctx.branch_rows.end()) rows.insert(rows.end(), it->second.begin(), it->second.end());
  };
  take(from, to);
  // With equal buses the second lookup would return the same rows again and make one branch look
  // ambiguous.
  if (from != to) take(to, from);
  return rows;
}

// `buses` is a copy, so it can be sorted here to match the stored key without touching the
// caller's array.
std::vector<std::size_t> find_transformer_3w_rows(const ResolutionContext& ctx,
                                                  std::array<BusNumber, 3> buses,
                                                  std::string_view circuit) {
  std::sort(buses.begin(), buses.end());
  const std::string_view c = trim(circuit);
  std::vector<std::size_t> rows;
  auto it = ctx.transformer_3w_rows.find(buses);
  if (it == ctx.transformer_3w_rows.end()) return rows;
  for (const auto& [id, row] : it->second) {
    if (id == c) rows.push_back(row);
  }
  return rows;
}

// An absent id selects every row in the list, while a present one must equal the stored id after
// trimming. A null list, as lookup returns for a bus without entries, gives no rows.
std::vector<std::size_t> rows_with_id(const ResolutionContext::IdRows* list,
                                      const std::optional<std::string>& id) {
  std::vector<std::size_t> rows;
  if (!list) return rows;
  const std::optional<std::string_view> c =
      id ? std::optional<std::string_view>(trim(*id)) : std::nullopt;
  for (const auto& [have, row] : *list) {
    if (!c || have == *c) rows.push_back(row);
  }
  return rows;
}

namespace {

// Returns null for an unknown bus instead of inserting an entry. The pointer is into the map and
// lives as long as that entry.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, BusNumber bus) {
  auto it = map.find(bus);
  return it == map.end() ? nullptr : &it->second;
}

// Holds references only; the context must outlive it.
class Resolver {
 public:
  explicit Resolver(const ResolutionContext& ctx) : ctx_(ctx), body_(ctx.network.body()) {}

  // Appends to `out` either the bound components or one unresolved entry with a copy of the
  // action. `return fail(...)` leaves only the visitor, and the caller goes on with the next
  // action.
  void action(const ContingencyAction& a, CaseResolution& out, ContingencyResolution& total) {
    auto fail = [&](ResolutionStatus s) { out.unresolved.push_back({s, a}); };
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, action::OpenBranch>) {
            auto rows = find_branch_rows(ctx_, v.from, v.to, v.circuit, false);
            // Transformers are tried only if no line matches, so a line and a transformer with the
            // same buses and circuit resolve to the line and are not ambiguous.
            if (rows.empty()) rows = find_branch_rows(ctx_, v.from, v.to, v.circuit, true);
            if (rows.empty()) return fail(ResolutionStatus::no_such_branch);
            if (rows.size() > 1) return fail(ResolutionStatus::ambiguous_branch);
            const auto& b = (*body_.branches)[rows[0]];
            out.components.push_back(component("branch", b, rows[0], b.in_service));
          } else if constexpr (std::is_same_v<T, action::OpenThreeWinding>) {
            auto rows = find_transformer_3w_rows(ctx_, v.buses, v.circuit);
            if (rows.empty()) return fail(ResolutionStatus::no_such_transformer_3w);
            if (rows.size() > 1) return fail(ResolutionStatus::ambiguous_transformer_3w);
            const auto& t = (*body_.transformers_3w)[rows[0]];
            // in_service reports the state stored in the network, not the state after the action.
            out.components.push_back(component("transformer_3w", t, rows[0], t.in_service));
          } else if constexpr (std::is_same_v<T, action::RemoveMachine> ||
                               std::is_same_v<T, action::AddMachine>) {
            // Adding and removing a machine bind alike; whoever applies the result must look at
            // the action to tell them apart.
            auto it = ctx_.machine_rows.find(std::pair{v.bus, std::string(trim(v.id))});
            if (it == ctx_.machine_rows.end()) return fail(ResolutionStatus::no_such_machine);
            const auto& g = (*body_.generators)[it->second];
            out.components.push_back(component("generator", g, it->second, g.in_service));
          } else if constexpr (std::is_same_v<T, action::RemoveShunt>) {
            auto rows = rows_with_id(lookup(ctx_.fixed_shunt_rows, v.bus), v.id);
            if (rows.empty()) return fail(ResolutionStatus::no_such_shunt);
            shunts(rows, out);
          } else if constexpr (std::is_same_v<T, action::RemoveSwitchedShunt>) {
            const auto* rows = lookup(ctx_.switched_shunt_rows, v.bus);
            if (!rows || rows->empty()) return fail(ResolutionStatus::no_such_shunt);
            shunts(*rows, out);
          } else if constexpr (std::is_same_v<T, action::RemoveLoad>) {
            // One action can bind several components: without an id, every load at the bus is
            // added.
            auto rows = rows_with_id(lookup(ctx_.load_rows, v.bus), v.id);
            if (rows.empty()) return fail(ResolutionStatus::no_such_load);
            for (std::size_t r : rows) {
              const auto& l = (*body_.loads)[r];
              out.components.push_back(component("load", l, r, l.in_service));
            }
          } else if constexpr (std::is_same_v<T, action::Unrecognized>) {
            // Counted across the whole set and also listed in its case, which therefore counts as
            // unresolved.
            ++total.unrecognized_actions;
            fail(ResolutionStatus::unrecognized);
          } else {
            // Takes DisconnectBus, ChangeLoad and ChangeGeneration, which all bind to the bus
            // itself. A new action type with a `bus` member would land here without a compile
            // error.
            auto it = ctx_.bus_rows.find(v.bus);
            if (it == ctx_.bus_rows.end()) return fail(ResolutionStatus::no_such_bus);
            const auto& b = (*body_.buses)[it->second];
            out.components.push_back(
                component("bus", b, it->second, b.kind != net::BusType::isolated));
          }
        },
        a);
  }

 private:
  void shunts(const std::vector<std::size_t>& rows, CaseResolution& out) {
    for (std::size_t r : rows) {
      const auto& s = (*body_.shunts)[r];
      out.components.push_back(component("shunt", s, r, s.in_service));
    }
  }

  const ResolutionContext& ctx_;
  const net::NetworkBody& body_;
};

}  // namespace

// Keeps the cases in set order. Only `cases` is read; automatic specifications and skip rules are
// not expanded here.
ContingencyResolution resolve_actions(const ContingencySet& set, const ResolutionContext& ctx) {
  ContingencyResolution out;
  out.cases.reserve(set.cases.size());
  Resolver resolver(ctx);
  for (const ContingencyCase& c : set.cases) {
    CaseResolution cr{c.name, {}, {}};
    for (const ContingencyAction& a : c.actions) resolver.action(a, cr, out);
    // One failed action makes the whole case unresolved, though the components already bound stay
    // in it: three machine removals with one unknown machine give two components and one
    // unresolved entry. A case without actions counts as resolved.
    if (cr.unresolved.empty()) {
      ++out.resolved_cases;
    } else {
      ++out.unresolved_cases;
    }
    out.cases.push_back(std::move(cr));
  }
  return out;
}

}  // namespace kelvane::tx::contingency::resolve
