#include "tx/network/identity.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvane::tx::network {

namespace {

template <class Rec>
void collect(const std::vector<Rec>& rows, UidSet& out) {
  for (const Rec& r : rows)
    if (r.uid) out.insert(*r.uid);
}

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// The state of one filling pass, shared by all tables: per text, whether it
// is used and, for a base text, how many candidates it has produced. One
// lookup serves both the counter of a base and the use of the base itself.
class Filler {
 public:
  explicit Filler(const BalancedNetwork& net) {
    const std::size_t records = net->buses->size() + net->loads->size() + net->shunts->size() +
                                net->static_var_compensators->size() + net->branches->size() +
                                net->switches->size() + net->generators->size() +
                                net->storage->size() + net->hvdc->size() +
                                net->transformers_3w->size();
    slots_.reserve(records + records / 4);
    auto add = [&](const auto& rows) {
      for (const auto& r : rows)
        if (r.uid) slots_[*r.uid].used = true;
    };
    add(*net->buses);
    add(*net->loads);
    add(*net->shunts);
    add(*net->static_var_compensators);
    add(*net->branches);
    add(*net->switches);
    add(*net->generators);
    add(*net->storage);
    add(*net->hvdc);
    add(*net->transformers_3w);
  }

  // The base itself on its first use, else the base, "-" and the next
  // counter value, skipping texts already used.
  std::string next(std::string base) {
    // Node-based map: the slot stays put when later inserts rehash.
    Slot& slot = slots_.try_emplace(base).first->second;
    for (;;) {
      const std::uint64_t n = ++slot.counter;
      if (n == 1) {
        if (!slot.used) {
          slot.used = true;
          return base;
        }
        continue;
      }
      std::string candidate = base;
      candidate += '-';
      candidate += std::to_string(n);
      Slot& other = slots_.try_emplace(candidate).first->second;
      if (!other.used) {
        other.used = true;
        return candidate;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t counter = 0;
    bool used = false;
  };
  std::unordered_map<std::string, Slot, StringHash, std::equal_to<>> slots_;
};

template <class Rec>
bool any_missing(const std::vector<Rec>& rows) {
  for (const Rec& r : rows)
    if (!r.uid) return true;
  return false;
}

std::string dec(std::uint64_t v) {
  return std::to_string(v);
}
std::string at_bus(BusNumber b) {
  return "bus-" + dec(b);
}
std::string pair(BusNumber a, BusNumber b) {
  return dec(a) + "-" + dec(b);
}

template <class Rec, class Base>
void fill_rows(std::vector<Rec>& rows, Filler& filler, std::vector<std::string>& generated,
               Base base) {
  for (Rec& r : rows) {
    if (r.uid) continue;
    std::string uid = filler.next(base(r));
    generated.push_back(uid);
    r.uid = std::move(uid);
  }
}

// Adds the texts to the network's set of generated uids. The ordered set
// takes sorted input at its end in constant time per text.
void record_generated(BalancedNetwork& net, std::vector<std::string>& generated) {
  if (generated.empty()) return;
  std::sort(generated.begin(), generated.end());
  auto& set = net.make_mut().generated_uids.mut();
  if (set.empty() || *set.rbegin() < generated.front()) {
    for (auto& g : generated) set.emplace_hint(set.end(), std::move(g));
  } else {
    set.insert(std::make_move_iterator(generated.begin()),
               std::make_move_iterator(generated.end()));
  }
  generated.clear();
}

// Fills one table through `access` (the table's copy-on-write accessor),
// only when one of its records lacks a uid. The generated texts join the
// network's set once all tables are filled (nothing reads it in between).
template <class Rec, class Access, class Base>
void fill_table(BalancedNetwork& net, const Table<Rec>& view, Filler& filler,
                std::vector<std::string>& generated, Access access, Base base) {
  if (!any_missing(*view)) return;
  fill_rows(access(net), filler, generated, base);
}

}  // namespace

UidSet collect_used_uids(const BalancedNetwork& net) {
  UidSet out;
  collect(*net->buses, out);
  collect(*net->loads, out);
  collect(*net->shunts, out);
  collect(*net->static_var_compensators, out);
  collect(*net->branches, out);
  collect(*net->switches, out);
  collect(*net->generators, out);
  collect(*net->storage, out);
  collect(*net->hvdc, out);
  collect(*net->transformers_3w, out);
  return out;
}

void fill_component_ids(BalancedNetwork& net) {
  Filler filler(net);
  std::vector<std::string> generated;
  auto bus_of = [](const auto& r) { return at_bus(r.bus); };
  auto ends_of = [](const auto& r) { return pair(r.from, r.to); };

  fill_table(
      net, net->buses, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().buses.mut(); },
      [](const Bus& b) { return dec(b.id); });
  fill_table(
      net, net->loads, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.loads_mut(); }, bus_of);
  fill_table(
      net, net->shunts, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.shunts_mut(); }, bus_of);
  fill_table(
      net, net->static_var_compensators, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().static_var_compensators.mut(); },
      bus_of);
  fill_table(
      net, net->branches, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().branches.mut(); }, ends_of);
  fill_table(
      net, net->switches, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().switches.mut(); }, ends_of);
  fill_table(
      net, net->generators, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.generators_mut(); }, bus_of);
  fill_table(
      net, net->storage, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.storage_mut(); }, bus_of);
  fill_table(
      net, net->hvdc, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().hvdc.mut(); }, ends_of);
  fill_table(
      net, net->transformers_3w, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().transformers_3w.mut(); },
      [](const Transformer3W& t) {
        return dec(t.windings[0].bus) + "-" + dec(t.windings[1].bus) + "-" + dec(t.windings[2].bus);
      });
  record_generated(net, generated);
}

}  // namespace kelvane::tx::network
