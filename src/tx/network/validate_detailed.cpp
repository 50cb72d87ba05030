#include <array>
#include <string>

#include "core/text/bits.hpp"
#include "tx/network/local_text_index.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::network {

namespace {

using validate_tables::BusMap;
using validate_tables::BusSet;
using validate_tables::FlatTable;
using validate_tables::IdMap;
using validate_tables::IdSet;
using validate_tables::TerminalRef;
using validate_tables::TerminalSet;

using validate_detail::fail;
using validate_detail::num;

// "`{text}`" of an identity in its full text form.
std::string q(const ComponentId& id) {
  return "`" + id.text() + "`";
}

// Identity equality as `==` gives it, made inline for the many lookups that
// find what they ask for: local ids compared first (they are short), and a
// type held in one entry told equal by that. Copies of one identity share
// its local text, and so do equal ones a reader made in one interning
// scope: their texts are then not read.
[[gnu::always_inline]] inline bool same_id(const ComponentId& a, const ComponentId& b) noexcept {
  if (&a == &b) return true;
  if (!a.shares_local_text(b)) {
    if (a.interned_apart(b)) return false;
    const std::string& x = a.local_id();
    const std::string& y = b.local_id();
    if (x.size() != y.size() || !core::text::same_bytes(x.data(), y.data(), x.size()))
      return false;
  }
  return a.shares_type_entry(b) || a == b;
}

// Whether `a` and `b` are copies of one identity (or both moved from with
// one type): `same_id` without reading a text.
inline bool same_copy(const ComponentId& a, const ComponentId& b) noexcept {
  return a.shares_local_text(b) && a.shares_type_entry(b);
}

// The AC check's keys: hashed as the shared tables hash them, compared by
// `same_id`.
struct AcIdTraits {
  using Key = const ComponentId*;
  static std::uint64_t hash(Key k) noexcept { return validate_tables::id_hash(*k); }
  static bool equal(Key a, Key b) noexcept { return same_id(*a, *b); }
};
struct AcTerminalTraits {
  using Key = TerminalRef;
  static std::uint64_t hash(Key k) noexcept { return validate_tables::TerminalTraits::hash(k); }
  static bool equal(Key a, Key b) noexcept {
    return a.terminal == b.terminal && same_id(*a.equipment, *b.equipment);
  }
};
using AcIdSet = FlatTable<AcIdTraits>;
template <class V>
using AcIdMap = FlatTable<AcIdTraits, V>;

using RecordWords = core::table::RecordIndex;

// The declared identities of one list with a value each, found by place
// for the many references that copy a declaration, else by text. Sized
// once for the list.
template <class V = validate_tables::NoValue>
class AcIndex {
 public:
  void reserve(std::size_t expected) {
    words_.size_for(expected);
    ids_.reserve(expected);
    values_.reserve(expected);
    places_.size_for(expected);
  }
  // False when an identity entered before equals `key`, whose hash is `h`.
  bool try_emplace(const ComponentId* key, std::uint64_t h, V value = V{}) {
    const auto at = static_cast<std::uint32_t>(ids_.size());
    if (words_.enter(h, at, [&](std::uint32_t j) { return same_id(*ids_[j], *key); }) !=
        RecordWords::kNone)
      return false;
    ids_.push_back(key);
    values_.push_back(value);
    places_.insert(*key, at);
    return true;
  }
  bool insert(const ComponentId* key, std::uint64_t h) { return try_emplace(key, h); }
  // The hash of `key`, fetching what entering it probes.
  std::uint64_t prefetch(const ComponentId& key) const {
    const std::uint64_t h = validate_tables::id_hash(key);
    words_.prefetch(h);
    return h;
  }
  const V* find(const ComponentId* key) const {
    // A handle found for another type (identities of two types with one
    // local text) leaves the search to the texts.
    if (const std::uint32_t j = places_.find(*key);
        j != LocalTextIndex::kNone && (ids_[j]->shares_type_entry(*key) ||
                                       ids_[j]->component_type() == key->component_type()))
      return &values_[j];
    const std::uint32_t j = words_.find(validate_tables::id_hash(*key), [&](std::uint32_t k) {
      return same_id(*ids_[k], *key);
    });
    return j == RecordWords::kNone ? nullptr : &values_[j];
  }
  bool contains(const ComponentId* key) const { return find(key) != nullptr; }

 private:
  RecordWords words_;
  std::vector<const ComponentId*> ids_;
  std::vector<V> values_;
  LocalTextIndex places_;
};

// The first record of a list whose identity an earlier record has: the
// records are entered by their place in the list.
template <class Rec>
class RepeatCheck {
 public:
  explicit RepeatCheck(const std::vector<Rec>& records) : records_(records) {
    words_.size_for(records.size());
  }
  // The hash of `id`, fetching what entering a record of it probes.
  std::uint64_t prefetch(const ComponentId& id) const {
    const std::uint64_t h = validate_tables::id_hash(id);
    words_.prefetch(h);
    return h;
  }
  // Enters record `k`, whose identity's hash is `h`; false when an earlier
  // record has its identity.
  bool enter(std::size_t k, std::uint64_t h) {
    const ComponentId& id = records_[k].component;
    return words_.enter(h, static_cast<std::uint32_t>(k), [&](std::uint32_t j) {
      return same_id(records_[j].component, id);
    }) == RecordWords::kNone;
  }

 private:
  const std::vector<Rec>& records_;
  RecordWords words_;
};

// The connectivity container that claimed each calculated bus first: an
// array over the span of the bus numbers where they lie close together,
// else a table.
class BusOwners {
 public:
  void reset(const KnownBuses& known) {
    if (known.span() != 0 && known.span() <= 4 * static_cast<BusNumber>(known.size()) + 64) {
      base_ = known.base();
      span_ = known.span();
      dense_.assign(static_cast<std::size_t>(span_), nullptr);
    } else {
      others_.reserve(known.size());
    }
  }
  // The owner of `bus`, which becomes `owner` when it had none.
  const ComponentId* claim(BusNumber bus, const ComponentId* owner) {
    const BusNumber o = bus - base_;
    if (o < span_) {
      const ComponentId*& held = dense_[static_cast<std::size_t>(o)];
      if (held == nullptr) held = owner;
      return held;
    }
    return *others_.try_emplace(bus, owner).first;
  }

 private:
  BusNumber base_ = 0;
  BusNumber span_ = 0;
  std::vector<const ComponentId*> dense_;
  BusMap<const ComponentId*> others_;
};

// The terminals by (equipment, number).
class TerminalKeys {
 public:
  void reset(const std::vector<Terminal>& terminals) {
    terminals_ = &terminals;
    words_.size_for(terminals.size());
  }
  // The hash of the key of `t`, fetching what entering it probes.
  std::uint64_t prefetch(const Terminal& t) const {
    const std::uint64_t h = hash(t.equipment, t.terminal);
    words_.prefetch(h);
    return h;
  }
  // Enters terminal `k`, whose key's hash is `h`; false when one entered
  // before has its key.
  bool enter(std::size_t k, std::uint64_t h) {
    const Terminal& t = (*terminals_)[k];
    return words_.enter(h, static_cast<std::uint32_t>(k), [&](std::uint32_t j) {
      return same(j, t.equipment, t.terminal);
    }) == RecordWords::kNone;
  }
  bool contains(const ComponentId& equipment, std::uint16_t terminal) const {
    return words_.find(hash(equipment, terminal), [&](std::uint32_t j) {
      return same(j, equipment, terminal);
    }) != RecordWords::kNone;
  }

 private:
  static std::uint64_t hash(const ComponentId& equipment, std::uint16_t terminal) {
    return validate_tables::TerminalTraits::hash(TerminalRef{&equipment, terminal});
  }
  bool same(std::uint32_t j, const ComponentId& equipment, std::uint16_t terminal) const {
    const Terminal& t = (*terminals_)[j];
    return t.terminal == terminal && same_id(t.equipment, equipment);
  }

  const std::vector<Terminal>* terminals_ = nullptr;
  RecordWords words_;
};
using AcTerminalSet = FlatTable<AcTerminalTraits>;

// Whether `v` appears in `items` before position `end`; the lists this
// asks about are short.
template <class T>
bool seen_before(const std::vector<T>& items, std::size_t end, const T& v) {
  for (std::size_t k = 0; k < end; ++k)
    if (items[k] == v) return true;
  return false;
}

// A declared record of a level (a bus breaker bus or a connectivity node)
// with the places of its level's texts: the references to it come mostly
// from records holding copies of that level, which are told to be in it
// without reading the declared record.
template <class Rec>
struct InLevel {
  const Rec* record = nullptr;
  ComponentId::SharedMark level_mark;

  static InLevel of(const Rec& r) { return {&r, r.voltage_level.shared_mark()}; }
  const ComponentId& level() const { return record->voltage_level; }
  // `same_id(level(), id)`.
  bool in(const ComponentId& id) const {
    return id.shared_mark() == level_mark || same_id(level(), id);
  }
};

// The hashes by which the records of a list are entered into a table keyed
// by text, each made a few records before its record is entered. The table
// probes at random places, for each record independently of the records
// before: the words a record will probe are fetched when its hash is made
// (`fetch` makes it), and the text it hashes (`key` gives it) as many
// records before that, so that the misses of several records overlap.
template <class Rec, class Key, class Fetch>
class Lookahead {
 public:
  static constexpr std::size_t kAhead = 8;

  Lookahead(const std::vector<Rec>& list, Key key, Fetch fetch)
      : list_(list), key_(key), fetch_(fetch) {
    for (std::size_t k = 0; k < list.size() && k < 2 * kAhead; ++k) key_(list[k]).prefetch_local();
    for (std::size_t k = 0; k < list.size() && k < kAhead; ++k) hashes_[k] = fetch_(list[k]);
  }
  // The hash of record `k`, asked for k = 0, 1, ... in turn.
  std::uint64_t hash(std::size_t k) {
    const std::uint64_t h = hashes_[k % kAhead];
    if (k + 2 * kAhead < list_.size()) key_(list_[k + 2 * kAhead]).prefetch_local();
    if (k + kAhead < list_.size()) hashes_[k % kAhead] = fetch_(list_[k + kAhead]);
    return h;
  }

 private:
  const std::vector<Rec>& list_;
  Key key_;
  Fetch fetch_;
  std::array<std::uint64_t, kAhead> hashes_{};
};

// The walk of `list` into `table` by each record's own identity.
template <class Rec, class Table>
auto by_component(const std::vector<Rec>& list, const Table& table) {
  return Lookahead(
      list, [](const Rec& r) -> const ComponentId& { return r.component; },
      [&table](const Rec& r) { return table.prefetch(r.component); });
}

// Whether `b` comes after `a` by (type text, local id), an order in which
// equal identities are never apart.
bool follows(const ComponentId& a, const ComponentId& b) {
  if (!a.shares_type_entry(b))
    if (const int c = a.component_type().compare(b.component_type()); c != 0) return c < 0;
  return a.local_id().compare(b.local_id()) < 0;
}

// The lookup tables of one AC topology check.
class AcCheck {
 public:
  AcCheck(const DetailedConnectivity& dc, std::string_view label, const KnownBuses& known,
          const MetadataSummary& metadata)
      : dc_(dc), label_(label), known_(known), metadata_rising_(metadata.strictly_rising) {}

  TxCheck run() {
    kinds_.reserve(dc_.voltage_levels.size());
    owners_.reset(known_);
    bb_.reserve(dc_.bus_breaker_buses.size());
    nodes_.reserve(dc_.connectivity_nodes.size());
    substations_.reserve(dc_.substations.size());
    // Metadata listed in strictly rising order (as readers that sort it give
    // it) repeats no identity, and its set is made only when a lookup needs
    // it; else the set finds the first repeat.
    if (!metadata_rising_)
      if (auto e = index_metadata()) return e;
    const auto& subs = dc_.substations;
    auto ahead = by_component(subs, substations_);
    for (std::size_t k = 0; k < subs.size(); ++k)
      if (!substations_.insert(&subs[k].component, ahead.hash(k)))
        return fail(label_, "duplicate substation " + q(subs[k].component));
    if (auto e = voltage_levels()) return e;
    if (auto e = bus_breaker_buses()) return e;
    if (auto e = connectivity_nodes()) return e;
    if (auto e = calculated_buses()) return e;
    if (auto e = busbar_sections()) return e;
    if (auto e = terminals()) return e;
    if (auto e = topology_switches()) return e;
    if (auto e = internal_connections()) return e;
    return tap_changers();
  }

 private:
  bool is_level(const ComponentId& id) { return level_kind(id) != nullptr; }
  // The kind of level `id`, or null for another container. The records of
  // one level mostly come together, holding copies of one identity: the
  // last level looked up is kept for them. Asked only once every level is
  // entered.
  const TopologyKind* level_kind(const ComponentId& id) {
    if (last_level_ == nullptr || !same_copy(*last_level_, id)) {
      last_level_ = &id;
      last_kind_ = kinds_.find(&id);
    }
    return last_kind_;
  }
  bool declared(const ComponentId& id) { return is_level(id) || in_metadata(id); }
  bool in_metadata(const ComponentId& id) {
    // Indexing metadata known free of repeats cannot fail.
    if (!metadata_indexed_) index_metadata();
    return metadata_.contains(&id);
  }

  // The set of the metadata identities; the first repeat fails.
  TxCheck index_metadata() {
    metadata_indexed_ = true;
    metadata_.reserve(dc_.component_metadata.size());
    for (const auto& m : dc_.component_metadata)
      if (!metadata_.insert(&m.component))
        return fail(label_, "duplicate component metadata " + q(m.component));
    return std::nullopt;
  }

  // "`container` has no calculated bus and" suffix rule.
  static std::string suffix(const std::optional<BusNumber>& bus) {
    return bus ? std::string() : std::string(" has no calculated bus and");
  }

  // Claims `bus` for `owner` when the owner is a voltage level (`level`
  // tells whether it is); the same owner again is accepted.
  TxCheck claim(BusNumber bus, const ComponentId& owner, bool level) {
    if (!level) return std::nullopt;
    const ComponentId* held = owners_.claim(bus, &owner);
    if (held != &owner && !same_id(*held, owner))
      return fail(label_, "calculated bus " + num(bus) +
                              " belongs to both connectivity containers " + q(*held) + " and " +
                              q(owner));
    return std::nullopt;
  }

  TxCheck voltage_levels() {
    const auto& levels = dc_.voltage_levels;
    auto ahead = by_component(levels, kinds_);
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const VoltageLevel& vl = levels[i];
      if (!kinds_.try_emplace(&vl.component, ahead.hash(i), vl.topology_kind))
        return fail(label_, "duplicate voltage level " + q(vl.component));
      if (vl.substation && !substations_.contains(&*vl.substation))
        return fail(label_, "voltage level " + q(vl.component) + " references unknown substation " +
                                q(*vl.substation));
      // A level lists few buses: a repeat is found by scanning, unless the
      // list is long.
      const bool long_list = vl.buses.size() > 16;
      BusSet seen;
      if (long_list) seen.reserve(vl.buses.size());
      for (std::size_t k = 0; k < vl.buses.size(); ++k) {
        const BusNumber bus = vl.buses[k];
        if (!known_.contains(bus))
          return fail(label_, "voltage level " + q(vl.component) +
                                  " references unknown calculated bus " + num(bus));
        if (long_list ? !seen.insert(bus) : seen_before(vl.buses, k, bus))
          return fail(label_,
                      "voltage level " + q(vl.component) + " repeats calculated bus " + num(bus));
        // The claims so far are the levels', and this level's buses differ.
        const ComponentId* held = owners_.claim(bus, &vl.component);
        if (held != &vl.component)
          return fail(label_, "calculated bus " + num(bus) + " belongs to both voltage levels " +
                                  q(*held) + " and " + q(vl.component));
      }
    }
    return std::nullopt;
  }

  TxCheck bus_breaker_buses() {
    const auto& buses = dc_.bus_breaker_buses;
    auto ahead = by_component(buses, bb_);
    for (std::size_t k = 0; k < buses.size(); ++k) {
      const BusBreakerBus& b = buses[k];
      // Entered at once: a failure below ends the check.
      if (!bb_.try_emplace(&b.component, ahead.hash(k), InLevel<BusBreakerBus>::of(b)))
        return fail(label_, "duplicate bus breaker bus " + q(b.component));
      const bool level = is_level(b.voltage_level);
      if (!level && !in_metadata(b.voltage_level))
        return fail(label_, "TopologicalNode " + q(b.component) + suffix(b.calculated_bus) +
                                " references unknown voltage level or connectivity container " +
                                q(b.voltage_level));
      if (b.calculated_bus) {
        if (!known_.contains(*b.calculated_bus))
          return fail(label_, "bus breaker bus " + q(b.component) +
                                  " references unknown calculated bus " + num(*b.calculated_bus));
        if (auto e = claim(*b.calculated_bus, b.voltage_level, level)) return e;
      }
    }
    return std::nullopt;
  }

  TxCheck connectivity_nodes() {
    const auto& nodes = dc_.connectivity_nodes;
    auto ahead = by_component(nodes, nodes_);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const ConnectivityNode& n = nodes[k];
      if (!nodes_.try_emplace(&n.component, ahead.hash(k), InLevel<ConnectivityNode>::of(n)))
        return fail(label_, "duplicate connectivity node " + q(n.component));
      const bool level = is_level(n.voltage_level);
      if (!level && !in_metadata(n.voltage_level))
        return fail(label_, "ConnectivityNode " + q(n.component) + suffix(n.calculated_bus) +
                                " references unknown voltage level or connectivity container " +
                                q(n.voltage_level));
      if (n.calculated_bus) {
        if (!known_.contains(*n.calculated_bus))
          return fail(label_, "connectivity node " + q(n.component) +
                                  " references unknown calculated bus " + num(*n.calculated_bus));
        // A node may map to a bus placed in another container: a bus that
        // joins nodes of two voltage levels through closed switches lies in
        // one of them, and the others' nodes map to it. The node claims the
        // bus only when no container owns it yet.
        if (level) owners_.claim(*n.calculated_bus, &n.voltage_level);
      }
    }
    return std::nullopt;
  }

  TxCheck calculated_buses() {
    BusSet seen(dc_.calculated_buses.size());
    // The calculated bus that listed each connectivity node (by its place
    // in the list; the nodes' identities are unique by now).
    constexpr BusNumber kUnlisted = ~BusNumber{0};
    std::vector<BusNumber> listed;
    if (!dc_.calculated_buses.empty()) listed.assign(dc_.connectivity_nodes.size(), kUnlisted);
    for (const auto& cb : dc_.calculated_buses) {
      const BusNumber bus = cb.calculated_bus;
      if (!seen.insert(bus))
        return fail(label_, "duplicate calculated bus " + num(bus) + " in detailed connectivity");
      if (!known_.contains(bus))
        return fail(label_, "detailed connectivity references unknown calculated bus " + num(bus));
      const bool level = is_level(cb.voltage_level);
      if (!level && !in_metadata(cb.voltage_level))
        return fail(label_, "calculated bus " + num(bus) +
                                " references unknown voltage level or connectivity container " +
                                q(cb.voltage_level));
      if (auto e = claim(bus, cb.voltage_level, level)) return e;
      for (const auto& node : cb.nodes) {
        const auto* found = nodes_.find(&node);
        if (!found)
          return fail(label_, "calculated bus " + num(bus) +
                                  " references unknown connectivity node " + q(node));
        const ConnectivityNode& cn = *found->record;
        if (!found->in(cb.voltage_level))
          return fail(label_, "calculated bus " + num(bus) + " in " + q(cb.voltage_level) +
                                  " contains connectivity node " + q(node) + " from " +
                                  q(cn.voltage_level));
        if (cn.calculated_bus && *cn.calculated_bus != bus)
          return fail(label_, "connectivity node " + q(node) + " names calculated bus " +
                                  num(*cn.calculated_bus) + ", but calculated bus " + num(bus) +
                                  " also claims that node");
        BusNumber& li = listed[static_cast<std::size_t>(&cn - dc_.connectivity_nodes.data())];
        if (li != kUnlisted)
          return fail(label_, "connectivity node " + q(node) + " is listed by calculated buses " +
                                  num(li) + " and " + num(bus));
        li = bus;
      }
    }
    return std::nullopt;
  }

  TxCheck busbar_sections() {
    RepeatCheck seen(dc_.busbar_sections);
    auto ahead = by_component(dc_.busbar_sections, seen);
    for (std::size_t k = 0; k < dc_.busbar_sections.size(); ++k) {
      const BusbarSection& s = dc_.busbar_sections[k];
      if (!seen.enter(k, ahead.hash(k)))
        return fail(label_, "duplicate busbar section " + q(s.component));
      const bool level = is_level(s.voltage_level);
      if (!level && !in_metadata(s.voltage_level))
        return fail(label_, "busbar section " + q(s.component) +
                                " references unknown voltage level or connectivity container " +
                                q(s.voltage_level));
      const auto* found = nodes_.find(&s.node);
      if (!found)
        return fail(label_, "busbar section " + q(s.component) +
                                " references unknown connectivity node " + q(s.node));
      const ComponentId& node_level = found->level();
      if (level && !found->in(s.voltage_level) && is_level(node_level))
        return fail(label_, "busbar section " + q(s.component) + " in " + q(s.voltage_level) +
                                " references connectivity node " + q(s.node) + " from " +
                                q(node_level));
    }
    return std::nullopt;
  }

  TxCheck terminals() {
    AcIdSet identities;
    terminal_keys_.reset(dc_.terminals);
    Lookahead ahead(
        dc_.terminals, [](const Terminal& t) -> const ComponentId& { return t.equipment; },
        [this](const Terminal& t) { return terminal_keys_.prefetch(t); });
    // The level of the terminal before, found declared: terminals of one
    // level mostly come together, as copies of one identity. Another text
    // is looked up rather than compared: it is seldom the same.
    const ComponentId* declared_level = nullptr;
    for (std::size_t k = 0; k < dc_.terminals.size(); ++k) {
      const Terminal& t = dc_.terminals[k];
      // The message heads are built only on failure.
      auto head = [&] { return "equipment " + q(t.equipment); };
      auto at = [&] { return head() + " terminal " + num(t.terminal); };
      if (t.terminal == 0) return fail(label_, head() + " has terminal 0");
      if (!terminal_keys_.enter(k, ahead.hash(k)))
        return fail(label_, head() + " repeats terminal " + num(t.terminal));
      if (t.component && !identities.insert(&*t.component))
        return fail(label_, "duplicate terminal identity " + q(*t.component));
      if (!declared_level || !same_copy(*declared_level, t.voltage_level)) {
        if (!declared(t.voltage_level))
          return fail(label_, at() +
                                  " references unknown voltage level or connectivity container " +
                                  q(t.voltage_level));
        declared_level = &t.voltage_level;
      }
      for (const auto* bus : {&t.bus, &t.connectable_bus}) {
        if (!*bus) continue;
        // A connectable bus that is the terminal's bus passed with it.
        if (bus == &t.connectable_bus && t.bus && same_id(*t.bus, **bus)) continue;
        const auto* found = bb_.find(&**bus);
        if (!found) return fail(label_, at() + " references unknown bus breaker bus " + q(**bus));
        if (!found->in(t.voltage_level))
          return fail(label_, at() + " in " + q(t.voltage_level) + " references bus " + q(**bus) +
                                  " from " + q(found->level()));
      }
      if (t.node) {
        const auto* found = nodes_.find(&*t.node);
        if (!found)
          return fail(label_, at() + " references unknown connectivity node " + q(*t.node));
        if (!found->in(t.voltage_level))
          return fail(label_, at() + " in " + q(t.voltage_level) +
                                  " references connectivity node " + q(*t.node) + " from " +
                                  q(found->level()));
      }
    }
    return std::nullopt;
  }

  TxCheck topology_switches() {
    RepeatCheck seen(dc_.switches);
    auto ahead = by_component(dc_.switches, seen);
    for (std::size_t k = 0; k < dc_.switches.size(); ++k) {
      const TopologySwitch& s = dc_.switches[k];
      auto head = [&] { return "topology switch " + q(s.component); };
      if (!seen.enter(k, ahead.hash(k)))
        return fail(label_, "duplicate topology switch " + q(s.component));
      const auto* kind = level_kind(s.voltage_level);
      if (!kind && !in_metadata(s.voltage_level))
        return fail(label_, head() +
                                " references unknown voltage level or connectivity container " +
                                q(s.voltage_level));
      for (const auto* end : {&s.endpoint1, &s.endpoint2}) {
        if (end->kind == TopologyEndpointKind::bus) {
          if (!bb_.contains(&end->component))
            return fail(label_,
                        head() + " references unknown bus breaker bus " + q(end->component));
          if (kind && *kind == TopologyKind::node_breaker)
            return fail(label_, head() + " uses a bus endpoint in node breaker voltage level " +
                                    q(s.voltage_level));
        } else {
          if (!nodes_.contains(&end->component))
            return fail(label_,
                        head() + " references unknown connectivity node " + q(end->component));
          if (kind && *kind == TopologyKind::bus_breaker)
            return fail(label_, head() + " uses a node endpoint in bus breaker voltage level " +
                                    q(s.voltage_level));
        }
      }
    }
    return std::nullopt;
  }

  TxCheck internal_connections() {
    for (const auto& c : dc_.internal_connections) {
      if (!is_level(c.voltage_level))
        return fail(label_,
                    "internal connection references unknown voltage level " + q(c.voltage_level));
      for (const auto* node : {&c.node1, &c.node2}) {
        const auto* found = nodes_.find(node);
        if (!found)
          return fail(label_,
                      "internal connection references unknown connectivity node " + q(*node));
        if (!found->in(c.voltage_level))
          return fail(label_, "internal connection in " + q(c.voltage_level) +
                                  " references connectivity node " + q(*node) + " from " +
                                  q(found->level()));
      }
    }
    return std::nullopt;
  }

  TxCheck tap_changers() {
    // One tap changer of a kind per winding: the kind joins the winding in
    // the terminal-shaped key.
    AcTerminalSet seen(dc_.tap_changers.size());
    AcIdSet identities;
    for (const auto& tc : dc_.tap_changers) {
      auto head = [&] { return "transformer " + q(tc.transformer); };
      if (tc.winding == 0) return fail(label_, head() + " has a tap changer on winding 0");
      if (!seen.insert(TerminalRef{&tc.transformer, winding_key(tc.winding, tc.kind)}))
        return fail(label_, head() + " repeats its " +
                                (tc.kind == TapChangerKind::ratio ? "Ratio" : "Phase") +
                                " tap changer on winding " + num(tc.winding));
      if (tc.component && !identities.insert(&*tc.component))
        return fail(label_, "duplicate tap changer identity " + q(*tc.component));
      if (auto repeat = repeated_position(tc.steps))
        return fail(label_, head() + " winding " + num(tc.winding) + " repeats tap position " +
                                std::to_string(*repeat));
      if (tc.regulation_terminal &&
          !terminal_keys_.contains(tc.regulation_terminal->equipment,
                                   tc.regulation_terminal->terminal))
        return fail(label_, head() + " winding " + num(tc.winding) +
                                " regulates unknown equipment terminal " +
                                q(tc.regulation_terminal->equipment) + " terminal " +
                                num(tc.regulation_terminal->terminal));
    }
    return std::nullopt;
  }

  // A winding and a tap changer kind as one small number.
  static std::uint16_t winding_key(std::uint8_t winding, TapChangerKind kind) {
    return static_cast<std::uint16_t>(winding * 2 + (kind == TapChangerKind::ratio ? 0 : 1));
  }

  // The first step position that an earlier step already has.
  static std::optional<std::int32_t> repeated_position(const std::vector<TapChangerStep>& steps) {
    if (steps.size() <= 32) {
      for (std::size_t k = 1; k < steps.size(); ++k)
        for (std::size_t j = 0; j < k; ++j)
          if (steps[j].position == steps[k].position) return steps[k].position;
      return std::nullopt;
    }
    BusSet positions(steps.size());
    for (const auto& step : steps)
      if (!positions.insert(static_cast<std::uint32_t>(step.position))) return step.position;
    return std::nullopt;
  }

  const DetailedConnectivity& dc_;
  std::string_view label_;
  const KnownBuses& known_;
  const bool metadata_rising_;
  // Made on first need (see `run`).
  AcIdSet metadata_;
  bool metadata_indexed_ = false;
  AcIndex<> substations_;
  AcIndex<TopologyKind> kinds_;
  // See `level_kind`.
  const ComponentId* last_level_ = nullptr;
  const TopologyKind* last_kind_ = nullptr;
  BusOwners owners_;
  AcIndex<InLevel<BusBreakerBus>> bb_;
  AcIndex<InLevel<ConnectivityNode>> nodes_;
  TerminalKeys terminal_keys_;
};

// "`{local}`" of an identity: the DC checks print local parts only.
std::string l(const ComponentId& id) {
  return "`" + id.local_id() + "`";
}

class DcCheck {
 public:
  DcCheck(const BalancedNetwork& net, const DetailedConnectivity& dc, std::string_view label)
      : net_(net), dc_(dc), label_(label) {}

  TxCheck run() {
    IdSet substations;
    if (!dc_.dc_converter_units.empty()) {
      substations.reserve(dc_.substations.size());
      for (const auto& s : dc_.substations) substations.insert(&s.component);
    }
    for (const auto& u : dc_.dc_converter_units) {
      if (!units_.insert(&u.component))
        return fail(label_, "duplicate DCConverterUnit " + l(u.component));
      if (u.substation && !substations.contains(&*u.substation))
        return fail(label_, "DCConverterUnit " + l(u.component) +
                                " references unknown Substation " + l(*u.substation));
    }
    for (const auto& n : dc_.dc_nodes)
      if (!dc_nodes_.insert(&n.component))
        return fail(label_, "duplicate DCNode " + l(n.component));
    for (const auto& n : dc_.dc_topological_nodes)
      if (!dc_topo_.insert(&n.component))
        return fail(label_, "duplicate DCTopologicalNode " + l(n.component));
    for (const auto& n : dc_.dc_topological_nodes)
      if (auto e = unit_ref("DCTopologicalNode", n.component, n.dc_converter_unit)) return e;
    for (const auto& n : dc_.dc_nodes) {
      if (auto e = unit_ref("DCNode", n.component, n.dc_converter_unit)) return e;
      if (n.dc_topological_node && !dc_topo_.contains(&*n.dc_topological_node))
        return fail(label_, "DCNode " + l(n.component) + " references unknown DCTopologicalNode " +
                                l(*n.dc_topological_node));
    }
    for (const auto& g : dc_.dc_grounds)
      if (auto e = equipment("DCGround", g.component, g.equipment_container, {&g.dc_terminal}))
        return e;
    for (const auto& b : dc_.dc_busbars)
      if (auto e = equipment("DCBusbar", b.component, b.equipment_container, {&b.dc_terminal}))
        return e;
    for (const auto& x : dc_.dc_lines)
      if (auto e = equipment("DCLineSegment", x.component, x.equipment_container,
                             {&x.dc_terminal1, &x.dc_terminal2}))
        return e;
    for (const auto& x : dc_.dc_series_devices)
      if (auto e = equipment("DCSeriesDevice", x.component, x.equipment_container,
                             {&x.dc_terminal1, &x.dc_terminal2}))
        return e;
    for (const auto& x : dc_.dc_switches)
      if (auto e = equipment("DCSwitch", x.component, x.equipment_container,
                             {&x.dc_terminal1, &x.dc_terminal2}))
        return e;
    for (const auto& c : dc_.voltage_source_converters)
      if (auto e = converter("VsConverter", c)) return e;
    for (const auto& c : dc_.line_commutated_converters)
      if (auto e = converter("CsConverter", c)) return e;

    if (auto e = regulating_terminals()) return e;
    for (const auto& c : dc_.voltage_source_converters)
      if (auto e = pcc("VoltageSourceConverter", c.component, c.pcc_terminal)) return e;
    for (const auto& c : dc_.line_commutated_converters)
      if (auto e = pcc("LineCommutatedConverter", c.component, c.pcc_terminal)) return e;
    return std::nullopt;
  }

 private:
  // The equipment containers and the declared terminals, gathered on first
  // use: most networks have no DC equipment and few regulating terminals.
  const IdSet& containers() {
    if (!containers_ready_) {
      containers_.reserve(dc_.component_metadata.size() + dc_.dc_converter_units.size());
      for (const auto& m : dc_.component_metadata) containers_.insert(&m.component);
      for (const auto& u : dc_.dc_converter_units) containers_.insert(&u.component);
      containers_ready_ = true;
    }
    return containers_;
  }
  const TerminalSet& declared_terminals() {
    if (!terminals_ready_) {
      declared_terminals_.reserve(dc_.terminals.size());
      for (const auto& t : dc_.terminals)
        declared_terminals_.insert(TerminalRef{&t.equipment, t.terminal});
      terminals_ready_ = true;
    }
    return declared_terminals_;
  }

  TxCheck unit_ref(std::string_view kind, const ComponentId& owner,
                   const OptionalComponentId& unit) {
    if (unit && !units_.contains(&*unit))
      return fail(label_, std::string(kind) + " " + l(owner) +
                              " references unknown DCConverterUnit " + l(*unit));
    return std::nullopt;
  }

  TxCheck terminal(std::string_view kind, const ComponentId& owner, const DcTerminal& t) {
    if (t.component && !terminal_ids_.insert(&*t.component))
      return fail(label_, "duplicate DCTerminal " + l(*t.component));
    auto on = [&] { return "DCTerminal on " + std::string(kind) + " " + l(owner); };
    if (!t.dc_node && !t.dc_topological_node)
      return fail(label_, on() + " references neither a DCNode nor a DCTopologicalNode");
    if (t.dc_node && !dc_nodes_.contains(&*t.dc_node))
      return fail(label_, on() + " references unknown DCNode " + l(*t.dc_node));
    if (t.dc_topological_node && !dc_topo_.contains(&*t.dc_topological_node))
      return fail(label_,
                  on() + " references unknown DCTopologicalNode " + l(*t.dc_topological_node));
    return std::nullopt;
  }

  TxCheck equipment(std::string_view kind, const ComponentId& owner,
                    const OptionalComponentId& container,
                    std::initializer_list<const std::optional<DcTerminal>*> terminals) {
    if (container && !containers().contains(&*container))
      return fail(label_, std::string(kind) + " " + l(owner) +
                              " references unknown equipment container " + l(*container));
    for (const auto* t : terminals)
      if (*t)
        if (auto e = terminal(kind, owner, **t)) return e;
    return std::nullopt;
  }

  template <class Conv>
  TxCheck converter(std::string_view kind, const Conv& c) {
    if (auto e = unit_ref(kind, c.component, c.dc_converter_unit)) return e;
    if (auto e = terminal(kind, c.component, c.dc_terminal1)) return e;
    return terminal(kind, c.component, c.dc_terminal2);
  }

  template <class Target>
  TxCheck regulating(Target&& target, const std::optional<TerminalReference>& ref) {
    if (ref && !declared_terminals().contains(TerminalRef{&ref->equipment, ref->terminal}))
      return fail(label_, target() + " references undeclared regulating Terminal " +
                              l(ref->equipment) + " number " + num(ref->terminal));
    return std::nullopt;
  }

  TxCheck regulating_terminals() {
    const NetworkBody& n = net_.body();
    for (std::size_t i = 0; i < n.generators->size(); ++i)
      if (auto e = regulating([i] { return "generator " + num(i); },
                              (*n.generators)[i].regulating_terminal))
        return e;
    for (std::size_t i = 0; i < n.branches->size(); ++i) {
      const auto& c = (*n.branches)[i].control;
      if (c)
        if (auto e =
                regulating([i] { return "transformer branch " + num(i); }, c->regulating_terminal))
          return e;
    }
    for (std::size_t i = 0; i < n.shunts->size(); ++i) {
      const auto& c = (*n.shunts)[i].control;
      if (c)
        if (auto e = regulating([i] { return "switched shunt " + num(i); }, c->regulating_terminal))
          return e;
    }
    for (std::size_t i = 0; i < n.transformers_3w->size(); ++i) {
      const auto& t = (*n.transformers_3w)[i];
      for (std::size_t k = 0; k < 3; ++k)
        if (t.windings[k].control)
          if (auto e = regulating(
                  [i, k] { return "three winding transformer " + num(i) + " winding " + num(k); },
                  t.windings[k].control->regulating_terminal))
            return e;
    }
    return std::nullopt;
  }

  TxCheck pcc(std::string_view kind, const ComponentId& owner,
              const std::optional<TerminalReference>& ref) {
    if (ref && !declared_terminals().contains(TerminalRef{&ref->equipment, ref->terminal}))
      return fail(label_, std::string(kind) + " " + l(owner) +
                              " references undeclared PCC Terminal " + l(ref->equipment) +
                              " number " + num(ref->terminal));
    return std::nullopt;
  }

  const BalancedNetwork& net_;
  const DetailedConnectivity& dc_;
  std::string_view label_;
  IdSet units_, containers_, dc_nodes_, dc_topo_, terminal_ids_;
  TerminalSet declared_terminals_;
  bool containers_ready_ = false;
  bool terminals_ready_ = false;
};

}  // namespace

MetadataSummary summarize_metadata(const std::vector<ComponentMetadata>& list) {
  MetadataSummary out;
  // The local texts are fetched a few records ahead: at scale the texts of
  // the identities are far larger than the cache.
  constexpr std::size_t kAhead = 8;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k + kAhead < list.size()) list[k + kAhead].component.prefetch_local();
    if (list[k].equipment_container) out.containers_named = true;
    if (k > 0 && out.strictly_rising && !follows(list[k - 1].component, list[k].component))
      out.strictly_rising = false;
    if (out.containers_named && !out.strictly_rising) break;
  }
  return out;
}

TxCheck validate_detailed_connectivity(const BalancedNetwork& net, std::string_view label,
                                       const KnownBuses& known, const MetadataSummary& metadata) {
  if (!net->detailed_connectivity) return std::nullopt;
  return AcCheck(**net->detailed_connectivity, label, known, metadata).run();
}

TxCheck validate_dc_topology(const BalancedNetwork& net, std::string_view label) {
  if (!net->detailed_connectivity) return std::nullopt;
  return DcCheck(net, **net->detailed_connectivity, label).run();
}

}  // namespace kelvane::tx::network
