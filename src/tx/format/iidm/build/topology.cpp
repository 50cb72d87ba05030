// Calculation buses from voltage-level topology, bus references and the
// placement of equipment terminals.
#include "tx/format/iidm/build/topology.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>

#include "core/diagnostic/codes.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;

// The local id of connectivity node `node` of voltage level `vl`.
std::string node_local_id(std::string_view vl, std::int32_t node) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, node).ptr;
  const auto count = static_cast<std::size_t>(end - digits);
  // Made at its size at once, then written in place.
  std::string local(vl.size() + 1 + count, '/');
  if (!vl.empty()) std::memcpy(local.data(), vl.data(), vl.size());
  std::memcpy(local.data() + vl.size() + 1, digits, count);
  return local;
}

void unite(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  std::size_t ra = find_root(parent, a);
  std::size_t rb = find_root(parent, b);
  if (ra != rb) parent[rb] = ra;
}

// Working lists of one voltage level, kept from level to level so that a
// network of many small levels does not allocate them again for each.
struct LevelScratch {
  std::vector<std::int32_t> nodes;
  // Node to its place in `nodes`, from `nodes.front()`, where the nodes are
  // compact (`dense`), else found by a binary search.
  std::vector<std::uint32_t> place;
  bool dense = false;
  std::vector<std::size_t> parent;
  std::vector<std::optional<std::size_t>> claimed;
  std::vector<BusNumber> numbers;
  std::vector<std::uint32_t> entries;
  std::vector<const IidmBus*> configured;
  std::vector<std::string_view> ids;
  std::unordered_map<std::string_view, std::size_t, IdTextHasher> by_id;
  // Each index's root, and each root's component (SIZE_MAX: not a root);
  // component c is members[start[c]] to members[start[c + 1] - 1].
  std::vector<std::size_t> root_of, slot, start, members;
  // Per component of a node breaker level: its first member, and the
  // first busbar section on it and the first with a state (null: none).
  std::vector<std::size_t> first;
  std::vector<const IidmBusbarSection*> named, stated;
  // Per component: its place in the topology's busbar states (SIZE_MAX:
  // none).
  std::vector<std::size_t> state_of;
  // Per component of a node breaker level: its busbar sections, its
  // terminal sides and its branch sides, three apart.
  std::vector<std::uint32_t> feeders;

  std::size_t component_count() const { return start.size() - 1; }
  std::span<const std::size_t> component(std::size_t c) const {
    return {members.data() + start[c], members.data() + start[c + 1]};
  }
  // The place of `node` in `nodes`, which holds it.
  std::size_t index(std::int32_t node) const {
    if (dense)
      return place[static_cast<std::size_t>(static_cast<std::int64_t>(node) - nodes.front())];
    return static_cast<std::size_t>(std::lower_bound(nodes.begin(), nodes.end(), node) -
                                    nodes.begin());
  }
};

// Each index's root into `s.root_of`, and each root's component into
// `s.slot`, numbered in ascending order of the root index; the count.
std::size_t roots(std::vector<std::size_t>& parent, LevelScratch& s) {
  const std::size_t n = parent.size();
  s.root_of.resize(n);
  s.slot.resize(n);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = find_root(parent, i);
    s.root_of[i] = r;
    // A root is its own root (it may come after some of its members).
    s.slot[i] = r == i ? count++ : SIZE_MAX;
  }
  return count;
}

// The components of `parent` into `s`, in ascending order of their root
// index, each ascending.
void components(std::vector<std::size_t>& parent, LevelScratch& s) {
  const std::size_t n = parent.size();
  const std::size_t count = roots(parent, s);
  s.start.assign(count + 1, 0);
  for (std::size_t i = 0; i < n; ++i) ++s.start[s.slot[s.root_of[i]] + 1];
  for (std::size_t c = 0; c < count; ++c) s.start[c + 1] += s.start[c];
  s.members.resize(n);
  // `slot` turns into each component's next free place.
  for (std::size_t r = 0; r < n; ++r)
    if (s.slot[r] != SIZE_MAX) s.slot[r] = s.start[s.slot[r]];
  for (std::size_t i = 0; i < n; ++i) s.members[s.slot[s.root_of[i]]++] = i;
}

// The places of one voltage level's records in the document lists, each in
// document order.
struct LevelGroup {
  std::span<const std::uint32_t> buses, switches, busbar_sections, internal_connections;
  std::span<const std::int32_t> terminal_nodes;
  // The nodes of the sides of branches (lines, transformers, boundary
  // lines, converter stations), each also among `terminal_nodes`.
  std::span<const std::int32_t> branch_nodes;
};

BusNumber push_calculation_bus(std::vector<network::Bus>& buses, const IidmVoltageLevel& vl,
                               std::optional<double> v, std::optional<double> angle,
                               std::string name) {
  network::Bus& b = buses.emplace_back();
  b.id = buses.size();
  b.kind = network::BusType::pq;
  b.base_kv = vl.nominal_v;
  b.vm = v ? *v / vl.nominal_v : 1.0;
  b.va = angle ? *angle : 0.0;
  b.vmax = vl.high_voltage_limit ? *vl.high_voltage_limit / vl.nominal_v : 1.1;
  b.vmin = vl.low_voltage_limit ? *vl.low_voltage_limit / vl.nominal_v : 0.9;
  b.area = 1;
  b.zone = 1;
  b.uid = name;
  b.name = std::move(name);
  return buses.size();
}

Status node_breaker_level(XiidmTopology& t, std::uint32_t at, const LevelGroup& g,
                          LevelScratch& scratch) {
  const IidmDocument& doc = *t.document;
  const IidmVoltageLevel& vl = doc.voltage_levels[at];
  std::vector<std::int32_t>& nodes = scratch.nodes;
  nodes.clear();
  for (std::size_t b : g.buses)
    nodes.insert(nodes.end(), doc.buses[b].nodes.begin(), doc.buses[b].nodes.end());
  for (std::size_t s : g.busbar_sections) nodes.push_back(doc.busbar_sections[s].node);
  for (std::size_t c : g.internal_connections) {
    nodes.push_back(doc.internal_connections[c].node1);
    nodes.push_back(doc.internal_connections[c].node2);
  }
  for (std::size_t s : g.switches) {
    const IidmSwitch& sw = doc.switches[s];
    if (auto* n = std::get_if<std::int32_t>(&sw.end1)) nodes.push_back(*n);
    if (auto* n = std::get_if<std::int32_t>(&sw.end2)) nodes.push_back(*n);
  }
  nodes.insert(nodes.end(), g.terminal_nodes.begin(), g.terminal_nodes.end());
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  if (nodes.empty()) {
    t.empty_node_breaker_levels.push_back(t.level_text(at));
    return std::nullopt;
  }
  const std::size_t n = nodes.size();
  // A node's place looked up directly where the nodes are compact.
  const std::int64_t span = static_cast<std::int64_t>(nodes.back()) - nodes.front() + 1;
  scratch.dense = span <= static_cast<std::int64_t>(n) * 4 + 64;
  if (scratch.dense) {
    scratch.place.resize(static_cast<std::size_t>(span));
    for (std::size_t i = 0; i < n; ++i)
      scratch.place[static_cast<std::size_t>(static_cast<std::int64_t>(nodes[i]) - nodes.front())] =
          static_cast<std::uint32_t>(i);
  }
  std::vector<std::size_t>& parent = scratch.parent;
  parent.resize(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  for (std::size_t c : g.internal_connections) {
    const auto& ic = doc.internal_connections[c];
    unite(parent, scratch.index(ic.node1), scratch.index(ic.node2));
  }
  for (std::size_t s : g.switches) {
    const IidmSwitch& sw = doc.switches[s];
    if (sw.open) continue;
    auto* n1 = std::get_if<std::int32_t>(&sw.end1);
    auto* n2 = std::get_if<std::int32_t>(&sw.end2);
    if (!n1 || !n2) {
      return read_error("node breaker switch " + bq(sw.id()) + " does not name node endpoints");
    }
    unite(parent, scratch.index(*n1), scratch.index(*n2));
  }
  std::vector<std::optional<std::size_t>>& claimed = scratch.claimed;
  claimed.assign(n, std::nullopt);
  for (std::size_t b : g.buses) {
    const IidmBus& bus = doc.buses[b];
    if (bus.nodes.empty()) {
      return read_error("calculated bus in voltage level " + bq(vl.id()) + " has no nodes");
    }
    std::size_t root = find_root(parent, scratch.index(bus.nodes.front()));
    for (std::int32_t node : bus.nodes) {
      if (find_root(parent, scratch.index(node)) != root) {
        return read_error("calculated bus in voltage level " + bq(vl.id()) +
                          " lists nodes from distinct connected components");
      }
    }
    if (claimed[root]) {
      return read_error("voltage level " + bq(vl.id()) +
                        " has more than one calculated bus for the same connected component");
    }
    claimed[root] = b;
  }
  // The components in ascending order of their root, each with its first
  // member (the lowest node) and the busbar sections that name it and give
  // its state.
  const std::size_t count = roots(parent, scratch);
  scratch.first.resize(count);
  for (std::size_t i = n; i-- > 0;) scratch.first[scratch.slot[scratch.root_of[i]]] = i;
  scratch.named.assign(count, nullptr);
  scratch.stated.assign(count, nullptr);
  for (std::size_t s : g.busbar_sections) {
    const IidmBusbarSection& bbs = doc.busbar_sections[s];
    const std::size_t c = scratch.slot[scratch.root_of[scratch.index(bbs.node)]];
    if (!scratch.named[c]) scratch.named[c] = &bbs;
    if (!scratch.stated[c] && bbs.state) scratch.stated[c] = &bbs;
  }
  const BusNumber first_number = t.buses.size() + 1;
  const std::size_t first_state = t.busbar_states.size();
  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t root = scratch.root_of[scratch.first[c]];
    std::optional<double> v, angle;
    if (claimed[root]) {
      v = doc.buses[*claimed[root]].v;
      angle = doc.buses[*claimed[root]].angle;
    } else if (const IidmBusbarSection* bbs = scratch.stated[c]) {
      v = bbs->state->first;
      angle = bbs->state->second;
      t.busbar_states.push_back({at, first_number + c, {}, *v, *angle});
    }
    push_calculation_bus(t.buses, vl, v, angle,
                         scratch.named[c] ? scratch.named[c]->id()
                                          : node_local_id(t.level_id(at), nodes[scratch.first[c]]));
  }
  // A bus with no busbar section and a feeder, nor a branch end and
  // another feeder, is no bus of the network: what stands on it alone (as
  // behind an open breaker) is disconnected.
  std::vector<std::uint32_t>& feeders = scratch.feeders;
  feeders.assign(3 * count, 0);
  auto component_of = [&](std::int32_t node) {
    return scratch.slot[scratch.root_of[scratch.index(node)]];
  };
  for (std::size_t s : g.busbar_sections) ++feeders[3 * component_of(doc.busbar_sections[s].node)];
  for (std::int32_t node : g.terminal_nodes) ++feeders[3 * component_of(node) + 1];
  for (std::int32_t node : g.branch_nodes) ++feeders[3 * component_of(node) + 2];
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t sections = feeders[3 * c], ends = feeders[3 * c + 1],
                        branches = feeders[3 * c + 2];
    if (ends >= 1 && sections == 0 && !(branches >= 1 && ends >= 2))
      t.unenergized_buses.push_back(first_number + c);
  }
  // The nodes of each bus a busbar section states, ascending as `nodes`.
  if (t.busbar_states.size() > first_state) {
    std::vector<std::size_t>& state_of = scratch.state_of;
    state_of.assign(count, SIZE_MAX);
    for (std::size_t k = first_state; k < t.busbar_states.size(); ++k)
      state_of[t.busbar_states[k].number - first_number] = k;
    for (std::size_t i = 0; i < n; ++i)
      if (const std::size_t k = state_of[scratch.slot[scratch.root_of[i]]]; k != SIZE_MAX)
        t.busbar_states[k].nodes.push_back(nodes[i]);
  }
  // The level's node entries in node order.
  std::vector<BusNumber>& numbers = scratch.numbers;
  numbers.resize(n);
  std::vector<std::uint32_t>& entries = scratch.entries;
  entries.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    numbers[i] = first_number + scratch.slot[scratch.root_of[i]];
    entries[i] = static_cast<std::uint32_t>(t.node_entries.size());
    t.node_entries.emplace_back(t.level_text(at), nodes[i]);
    t.node_entry_levels.push_back(at);
    t.node_ids.emplace_back(node_identity(t.level_id(at), nodes[i]));
  }
  t.set_node_numbers_at(at, nodes, numbers, entries);
  if (g.buses.empty()) t.derived_node_breaker_levels.push_back(t.level_text(at));
  return std::nullopt;
}

Status bus_breaker_level(XiidmTopology& t, std::uint32_t at, const LevelGroup& g,
                         LevelScratch& scratch) {
  const IidmDocument& doc = *t.document;
  const IidmVoltageLevel& vl = doc.voltage_levels[at];
  if (g.buses.empty()) {
    return read_error("bus breaker voltage level " + bq(vl.id()) + " has no buses");
  }
  // Without switches every configured bus is a calculation bus of its own,
  // in document order.
  if (g.switches.empty()) {
    for (std::size_t b : g.buses) {
      const IidmBus& bus = doc.buses[b];
      const std::string& id = *bus.id;
      const BusNumber number = push_calculation_bus(t.buses, vl, bus.v, bus.angle, id);
      t.set_bus_number_at(at, id, number, &bus);
      t.bus_entries.emplace_back(t.level_text(at), id);
      t.bus_entry_levels.push_back(at);
    }
    return std::nullopt;
  }
  // Bus ids to their place: scanned for a level of a few buses (the first
  // of a repeated id wins either way), hashed for more.
  auto& index = scratch.by_id;
  std::vector<const IidmBus*>& configured = scratch.configured;
  configured.clear();
  std::vector<std::string_view>& ids = scratch.ids;
  ids.clear();
  constexpr std::size_t kScanned = 8;
  const bool hashed = g.buses.size() > kScanned;
  if (hashed) index.clear();
  for (std::size_t b : g.buses) {
    const IidmBus& bus = doc.buses[b];
    std::string_view id = bus.id ? std::string_view(*bus.id) : std::string_view();
    if (hashed)
      index.emplace(id, configured.size());
    else
      ids.push_back(id);
    configured.push_back(&bus);
  }
  auto find_bus = [&](std::string_view id) -> std::optional<std::size_t> {
    if (hashed) {
      auto it = index.find(id);
      if (it == index.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (same_text(ids[i], id)) return i;
    return std::nullopt;
  };
  std::vector<std::size_t>& parent = scratch.parent;
  parent.resize(configured.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (std::size_t s : g.switches) {
    const IidmSwitch& sw = doc.switches[s];
    if (sw.open) continue;
    auto* b1 = std::get_if<std::string>(&sw.end1);
    auto* b2 = std::get_if<std::string>(&sw.end2);
    if (!b1 || !b2) {
      return read_error("bus breaker switch " + bq(sw.id()) + " does not name bus endpoints");
    }
    const auto i1 = find_bus(*b1);
    if (!i1) return read_error("switch " + bq(sw.id()) + " references missing bus " + bq(*b1));
    const auto i2 = find_bus(*b2);
    if (!i2) return read_error("switch " + bq(sw.id()) + " references missing bus " + bq(*b2));
    unite(parent, *i1, *i2);
  }
  components(parent, scratch);
  for (std::size_t c = 0; c < scratch.component_count(); ++c) {
    const std::span<const std::size_t> comp = scratch.component(c);
    const IidmBus& first = *configured[comp.front()];
    BusNumber number =
        push_calculation_bus(t.buses, vl, first.v, first.angle, first.id.value_or(std::string()));
    for (std::size_t i : comp) {
      const IidmBus& bus = *configured[i];
      const std::string& id = *bus.id;
      t.set_bus_number_at(at, id, number, &bus);
      t.bus_entries.emplace_back(t.level_text(at), id);
      t.bus_entry_levels.push_back(at);
    }
    if (comp.size() >= 2) t.joined_bus_breaker_levels.emplace_back(t.level_text(at), comp.size());
  }
  return std::nullopt;
}

}  // namespace

std::size_t XiidmTopology::level_slot(std::string_view vl, std::uint64_t h) const {
  const std::size_t mask = level_table_.size() - 1;
  std::size_t i = h & mask;
  while (level_table_[i].level != UINT32_MAX) {
    if (level_table_[i].hash == h && same_text(level_ids_[level_table_[i].level], vl)) return i;
    i = (i + 1) & mask;
  }
  return i;
}

std::size_t XiidmTopology::find_bus(const Level& level, std::string_view bus) const {
  if (level.bus_map != UINT32_MAX) {
    const TextMap& map = bus_maps_[level.bus_map];
    auto it = map.find(bus);
    return it == map.end() ? SIZE_MAX : level.bus_from + it->second;
  }
  // The ids are told apart by their size and head first; only the bytes
  // past the head of a longer id are read in its text.
  const std::uint64_t head = text_head(bus);
  const std::size_t n = bus.size();
  for (std::size_t i = level.bus_from, end = i + level.bus_count; i < end; ++i) {
    const LevelBus& b = level_buses_[i];
    if (b.head == head && b.id.size() == n &&
        (n <= 8 || core::text::same_bytes(b.id.data() + 8, bus.data() + 8, n - 8)))
      return i;
  }
  return SIZE_MAX;
}

void XiidmTopology::add_levels(const std::vector<IidmVoltageLevel>& levels) {
  const std::size_t n = levels.size();
  levels_.reserve(levels_.size() + n);
  level_ids_.reserve(level_ids_.size() + n);
  level_texts_.reserve(level_texts_.size() + n);
  level_components_.reserve(level_components_.size() + n);
  if (level_table_.empty()) {
    std::size_t size = 64;
    while (size < 2 * (n + 1)) size *= 2;
    level_table_.assign(size, LevelSlot{});
  }
  // Every voltage level is found by its IIDM id (unique in the document)
  // from the elements it holds and the branches that name it. The id lies
  // two records away from the level (its identity, then the id's own
  // block): each is fetched in turn some levels ahead, and the id hashed
  // once, its hash kept until the level is added.
  constexpr std::size_t kAhead = 8;
  std::array<std::uint64_t, kAhead> ahead{};
  auto fetch = [&](std::size_t i) {
    if (i + 2 * kAhead < n) core::memory::prefetch_read(levels[i + 2 * kAhead].identity);
    if (i + kAhead < n) core::memory::prefetch_read(&levels[i + kAhead].id());
    if (i >= n) return;
    const std::uint64_t h = id_text_hash(levels[i].id());
    ahead[i % kAhead] = h;
    core::memory::prefetch_read(&level_table_[h & (level_table_.size() - 1)]);
  };
  for (std::size_t i = 0; i < kAhead; ++i) fetch(i);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = ahead[i % kAhead];
    fetch(i + kAhead);
    const std::size_t before = levels_.size();
    insert_level(levels[i].id(), h);
    if (levels_.size() != before)
      level_components_.push_back(registered_component(levels[i].identity));
  }
}

void XiidmTopology::insert_level(std::string_view vl, std::uint64_t h) {
  if (!level_table_.empty() && level_table_[level_slot(vl, h)].level != UINT32_MAX) return;
  if ((levels_.size() + 1) * 2 > level_table_.size()) {
    std::vector<LevelSlot> old = std::move(level_table_);
    level_table_.assign(old.empty() ? 64 : old.size() * 2, LevelSlot{});
    const std::size_t mask = level_table_.size() - 1;
    for (const LevelSlot& s : old) {
      if (s.level == UINT32_MAX) continue;
      std::size_t i = s.hash & mask;
      while (level_table_[i].level != UINT32_MAX) i = (i + 1) & mask;
      level_table_[i] = s;
    }
  }
  const auto at = static_cast<std::uint32_t>(levels_.size());
  level_table_[level_slot(vl, h)] = LevelSlot{h, at};
  level_ids_.emplace_back(vl);
  level_texts_.push_back(vl.data());
  levels_.emplace_back();
}

std::uint32_t XiidmTopology::level_index(std::string_view vl) const {
  if (recent_[0] != UINT32_MAX && same_text(level_ids_[recent_[0]], vl)) return recent_[0];
  if (recent_[1] != UINT32_MAX && same_text(level_ids_[recent_[1]], vl)) {
    std::swap(recent_[0], recent_[1]);
    return recent_[0];
  }
  if (level_table_.empty()) return UINT32_MAX;
  const LevelSlot& found = level_table_[level_slot(vl, id_text_hash(vl))];
  if (found.level == UINT32_MAX) return UINT32_MAX;
  recent_[1] = recent_[0];
  recent_[0] = found.level;
  return found.level;
}

ByLevel<BusNumber> XiidmTopology::level_bus_numbers() const {
  std::vector<std::pair<std::uint32_t, BusNumber>> numbered;
  numbered.reserve(buses.size());
  for (std::size_t l = 0; l + 1 < level_bus_starts.size(); ++l)
    for (std::size_t b = level_bus_starts[l]; b < level_bus_starts[l + 1]; ++b)
      numbered.emplace_back(static_cast<std::uint32_t>(l), static_cast<BusNumber>(b + 1));
  return ByLevel<BusNumber>(levels_.size(), numbered);
}

const XiidmTopology::Level* XiidmTopology::level(std::string_view vl) const {
  const std::uint32_t at = level_index(vl);
  return at == UINT32_MAX ? nullptr : &levels_[at];
}

void XiidmTopology::set_bus_number_at(std::uint32_t at, std::string_view bus, BusNumber number,
                                      const IidmBus* record) {
  Level& level = levels_[at];
  network::OptionalComponentId component;
  if (record && record->identity) component = record->identity->component;
  if (const std::size_t i = find_bus(level, bus); i != SIZE_MAX) {
    level_buses_[i].number = number;
    level_buses_[i].record = record;
    level_buses_[i].component = std::move(component);
    return;
  }
  if (level.bus_count == 0) level.bus_from = static_cast<std::uint32_t>(level_buses_.size());
  level_buses_.push_back(LevelBus{bus, number, record, text_head(bus), std::move(component)});
  const std::size_t count = ++level.bus_count;
  if (count <= kScannedBuses) return;
  if (level.bus_map == UINT32_MAX) {
    level.bus_map = static_cast<std::uint32_t>(bus_maps_.size());
    TextMap& map = bus_maps_.emplace_back();
    for (std::size_t i = 0; i < count; ++i) map.emplace(level_buses_[level.bus_from + i].id, i);
  } else {
    bus_maps_[level.bus_map].emplace(bus, count - 1);
  }
}

void XiidmTopology::set_node_numbers_at(std::uint32_t at, std::span<const std::int32_t> nodes,
                                        std::span<const BusNumber> numbers,
                                        std::span<const std::uint32_t> entries) {
  Level& level = levels_[at];
  if (nodes.empty()) return;
  const std::int64_t low = nodes.front();
  const std::int64_t span = static_cast<std::int64_t>(nodes.back()) - low + 1;
  // Dense when the nodes fill at least a quarter of their range (nodes are
  // usually numbered from 0 without large gaps).
  if (span <= static_cast<std::int64_t>(nodes.size()) * 4 + 64) {
    level.node_base = low;
    level.dense_from = static_cast<std::uint32_t>(dense_nodes_.size());
    level.dense_count = static_cast<std::uint32_t>(span);
    dense_nodes_.resize(dense_nodes_.size() + level.dense_count);
    NumberedNode* slots = dense_nodes_.data() + level.dense_from;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      slots[static_cast<std::size_t>(nodes[i] - low)] = NumberedNode{numbers[i], entries[i]};
    return;
  }
  level.node_map = static_cast<std::uint32_t>(node_maps_.size());
  NodeMap& map = node_maps_.emplace_back();
  map.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    map[nodes[i]] = NumberedNode{numbers[i], entries[i]};
}

std::optional<BusNumber> XiidmTopology::bus_number_in(const Level& level,
                                                      std::string_view bus) const {
  const std::size_t at = find_bus(level, bus);
  if (at == SIZE_MAX) return std::nullopt;
  return level_buses_[at].number;
}

const XiidmTopology::LevelBus* XiidmTopology::level_bus(std::string_view vl, std::uint32_t at,
                                                        std::string_view bus) const {
  const Level* l = at == UINT32_MAX ? level(vl) : &levels_[at];
  if (!l) return nullptr;
  const std::size_t i = find_bus(*l, bus);
  return i == SIZE_MAX ? nullptr : &level_buses_[i];
}

const XiidmTopology::NumberedNode* XiidmTopology::numbered_node(const Level& level,
                                                                std::int32_t node) const {
  if (level.dense_count != 0) {
    const std::int64_t at = static_cast<std::int64_t>(node) - level.node_base;
    if (at < 0 || at >= static_cast<std::int64_t>(level.dense_count)) return nullptr;
    const NumberedNode& n = dense_nodes_[level.dense_from + static_cast<std::size_t>(at)];
    return n.number == 0 ? nullptr : &n;
  }
  if (level.node_map == UINT32_MAX) return nullptr;
  const NodeMap& map = node_maps_[level.node_map];
  auto it = map.find(node);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<BusNumber> XiidmTopology::bus_number(std::string_view vl,
                                                   std::string_view bus) const {
  const Level* l = level(vl);
  if (!l) return std::nullopt;
  return bus_number_in(*l, bus);
}

std::optional<BusNumber> XiidmTopology::node_number(std::string_view vl, std::int32_t node) const {
  const Level* l = level(vl);
  if (!l) return std::nullopt;
  const NumberedNode* n = numbered_node(*l, node);
  if (!n) return std::nullopt;
  return n->number;
}

std::string sample_list(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
    if (i) out += ", ";
    out += bq(ids[i]);
  }
  return out;
}

void note_node_breaker_levels(collect::FindingCollector& findings,
                              std::span<const std::string_view> ids, std::string_view singular,
                              std::string_view plural) {
  if (ids.empty()) return;
  if (ids.size() <= 8) {
    for (const auto& id : ids) {
      collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                            "node breaker voltage level " + bq(id) + " " + std::string(singular));
    }
    return;
  }
  const std::vector<std::string> samples(ids.begin(), ids.begin() + 5);
  collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                        std::to_string(ids.size()) + " node breaker voltage levels " +
                            std::string(plural) + " (sample IDs: " + sample_list(samples) + ")");
}

namespace {

constexpr std::string_view kTerminalNames[TerminalTexts::kFields][4] = {
    {"voltageLevelId", "voltageLevelId1", "voltageLevelId2", "voltageLevelId3"},
    {"bus", "bus1", "bus2", "bus3"},
    {"connectableBus", "connectableBus1", "connectableBus2", "connectableBus3"},
    {"node", "node1", "node2", "node3"},
    {"p", "p1", "p2", "p3"},
    {"q", "q1", "q2", "q3"},
};

// The voltage level of terminal `side` of `e`: its own for single-terminal
// equipment, else the side's `voltageLevelId`.
TxResult<std::string_view> terminal_voltage_level(const IidmEquipment& e,
                                                  const TerminalTexts& texts) {
  if (terminal_count(e.kind) == 1) {
    if (!e.voltage_level) return read_error("single terminal equipment has no voltage level");
    return std::string_view(*e.voltage_level);
  }
  const std::string_view* v = texts[TerminalTexts::level];
  if (!v) return read_error("missing required attribute " + bq(texts.name(TerminalTexts::level)));
  return *v;
}


}  // namespace

std::optional<ComponentId> bus_identity(const IidmDocument& doc, const ComponentId* known,
                                        std::string_view id) {
  if (known) return *known;
  return known_identity(doc, "bus", id);
}

std::optional<ComponentId> node_identity(std::string_view vl, std::int32_t node) {
  static const ComponentId::ModelType kNode = ComponentId::model_type("connectivity_node");
  if (!kNode) return ComponentId::checked_owned("connectivity_node", node_local_id(vl, node));
  return ComponentId::checked_owned(kNode, node_local_id(vl, node));
}

TxResult<ComponentId> node_id(std::string_view vl, std::int32_t node) {
  if (auto id = node_identity(vl, node)) return std::move(*id);
  return component_id_error("connectivity_node", node_local_id(vl, node));
}

std::string_view TerminalTexts::name(Field f) const {
  return kTerminalNames[f][digit[f]];
}

namespace {

// Whether `name` starts with the bytes of `word` (a literal no longer than
// the name), compared as one fixed-size block.
template <std::size_t N>
bool starts_as(std::string_view name, const char (&word)[N]) {
  return std::memcmp(name.data(), word, N - 1) == 0;
}

}  // namespace

void terminal_texts(const XiidmAttributes& a, unsigned sides, TerminalTexts* out) {
  using F = TerminalTexts::Field;
  // Each field's value under the bare name (0) and each side digit; the first
  // entry of a name wins, as a lookup finds it.
  const std::string_view* found[TerminalTexts::kFields][4] = {};
  for (const auto& [name, value] : a.entries()) {
    std::size_t n = name.size();
    if (n == 0) continue;
    unsigned digit = 0;
    const char last = name[n - 1];
    if (last >= '1' && last <= '3') {
      digit = static_cast<unsigned>(last - '0');
      --n;
    }
    int field = -1;
    switch (n) {
      case 1:
        if (name[0] == 'p') field = F::p;
        else if (name[0] == 'q') field = F::q;
        break;
      case 3:
        if (starts_as(name, "bus")) field = F::bus;
        break;
      case 4:
        if (starts_as(name, "node")) field = F::node;
        break;
      case 14:
        if (starts_as(name, "connectableBus")) field = F::connectable;
        else if (digit != 0 && starts_as(name, "voltageLevelId")) field = F::level;
        break;
      default:
        break;
    }
    if (field < 0 || found[field][digit]) continue;
    found[field][digit] = &value;
  }
  for (unsigned side = 1; side <= sides; ++side) {
    TerminalTexts& t = out[side - 1];
    for (std::size_t f = 0; f < TerminalTexts::kFields; ++f) {
      const std::string_view* v = found[f][side];
      std::uint8_t digit = static_cast<std::uint8_t>(side);
      if (!v && side == 1 && f != F::level && found[f][0]) {
        v = found[f][0];
        digit = 0;
      }
      t.value[f] = v;
      t.digit[f] = digit;
    }
  }
}

namespace {

// The records of each kind, grouped by the place of their voltage level.
struct RecordsByLevel {
  ByLevel<std::uint32_t> buses, switches, busbar_sections, internal_connections;
};

RecordsByLevel records_by_level(const XiidmTopology& t) {
  const IidmDocument& doc = *t.document;
  const std::size_t levels = doc.voltage_levels.size();
  auto tagged = [&](const auto& records) {
    std::vector<std::uint32_t> out;
    out.reserve(records.size());
    for (const auto& r : records) out.push_back(t.record_level(r));
    return out;
  };
  return RecordsByLevel{ByLevel<std::uint32_t>(levels, tagged(doc.buses)),
                        ByLevel<std::uint32_t>(levels, tagged(doc.switches)),
                        ByLevel<std::uint32_t>(levels, tagged(doc.busbar_sections)),
                        ByLevel<std::uint32_t>(levels, tagged(doc.internal_connections))};
}

// Whether equipment of kind `kind` counts as a branch where a node-breaker
// bus is told from a node standing alone.
bool is_branch(EquipmentKind kind) {
  switch (kind) {
    case EquipmentKind::boundary_line:
    case EquipmentKind::line:
    case EquipmentKind::two_winding_transformer:
    case EquipmentKind::three_winding_transformer:
    case EquipmentKind::vsc_converter_station:
    case EquipmentKind::lcc_converter_station:
      return true;
    default:
      return false;
  }
}

// Every equipment side once: its terminal texts and its level's place, kept
// for the placing of the terminals. The nodes of the sides in node-breaker
// levels (`node_breaker`, by place) are numbered with their level's nodes
// (`terminal_nodes`): there a side's missing level or malformed node fails
// here, else where it is placed.
Status equipment_sides(XiidmTopology& t, const std::vector<std::uint8_t>& node_breaker,
                       bool any_node_breaker,
                       std::vector<std::pair<std::uint32_t, std::int32_t>>& terminal_nodes,
                       std::vector<std::pair<std::uint32_t, std::int32_t>>& branch_nodes) {
  const IidmDocument& doc = *t.document;
  const std::size_t count = doc.equipment_sides;
  t.side_texts.resize(count);
  t.side_levels.assign(count, UINT32_MAX);
  t.first_side.clear();
  t.first_side.reserve(doc.equipment.size());
  // A side in a node-breaker level gives a terminal node, a branch's side
  // a branch node too.
  if (any_node_breaker) {
    terminal_nodes.reserve(count);
    branch_nodes.reserve(count);
  }
  // Each side of an IIDM equipment names its voltage level
  // (`voltageLevelId`, `voltageLevelId1`...) and its bus, connectable bus
  // or node: one pass over the equipment finds those texts and the levels
  // they name. The texts of each are found some equipment ahead of their
  // levels, and the levels fetched in between, their slots first and then
  // their ids.
  constexpr std::size_t kAhead = 4;
  // Before its texts are found, each record is fetched (the records lie
  // in blocks apart), then its attribute entries and then the texts of
  // their names (far from the entries), each kAhead records before the
  // next.
  const auto records_end = doc.equipment.end();
  auto record = doc.equipment.begin(), entries = record, names = record;
  auto fetch_record = [&] {
    if (record == records_end) return;
    core::memory::prefetch_read(&record->kind);
    core::memory::prefetch_read(&record->attributes);
    ++record;
  };
  auto fetch_entries = [&] {
    if (entries == records_end) return;
    const std::span<const XiidmAttributes::Entry> list = entries->attributes.entries();
    if (!list.empty()) {
      core::memory::prefetch_read(&list.front());
      core::memory::prefetch_read(&list[list.size() / 2]);
      core::memory::prefetch_read(&list.back());
    }
    ++entries;
  };
  auto fetch_names = [&] {
    if (names == records_end) return;
    const std::span<const XiidmAttributes::Entry> list = names->attributes.entries();
    if (!list.empty()) {
      core::memory::prefetch_read(list.front().first.data());
      core::memory::prefetch_read(list[list.size() / 2].first.data());
      core::memory::prefetch_read(list.back().first.data());
    }
    ++names;
  };
  for (std::size_t k = 0; k < 3 * kAhead; ++k) fetch_record();
  for (std::size_t k = 0; k < 2 * kAhead; ++k) fetch_entries();
  for (std::size_t k = 0; k < kAhead; ++k) fetch_names();
  auto lead = doc.equipment.begin();
  std::uint32_t lead_first = 0;
  auto find_texts = [&] {
    fetch_record();
    fetch_entries();
    fetch_names();
    const unsigned sides = terminal_count(lead->kind);
    t.first_side.push_back(lead_first);
    TerminalTexts* texts = t.side_texts.data() + lead_first;
    terminal_texts(lead->attributes, sides, texts);
    for (unsigned side = 0; side < sides; ++side)
      if (const std::string_view* vl = texts[side][TerminalTexts::level]) t.prefetch_level(*vl);
    lead_first += sides;
    ++lead;
  };
  auto fetch_ids = [&](std::size_t i) {
    if (i >= t.first_side.size()) return;
    const std::uint32_t end = i + 1 < t.first_side.size() ? t.first_side[i + 1] : lead_first;
    for (std::uint32_t side = t.first_side[i]; side < end; ++side)
      if (const std::string_view* vl = t.side_texts[side][TerminalTexts::level])
        t.prefetch_level_id(*vl);
  };
  for (std::size_t k = 0; k < 2 * kAhead && lead != doc.equipment.end(); ++k) find_texts();
  for (std::size_t k = 0; k < kAhead; ++k) fetch_ids(k);
  std::size_t index = 0;
  for (const IidmEquipment& e : doc.equipment) {
    if (lead != doc.equipment.end()) find_texts();
    fetch_ids(index + kAhead);
    const std::uint32_t first = t.first_side[index++];
    const unsigned sides = terminal_count(e.kind);
    TerminalTexts* texts = t.side_texts.data() + first;
    std::uint32_t* places = t.side_levels.data() + first;
    for (unsigned side = 1; side <= sides; ++side) {
      const TerminalTexts& tt = texts[side - 1];
      auto vl = terminal_voltage_level(e, tt);
      if (!vl) {
        if (any_node_breaker) return std::move(vl).error();
        continue;
      }
      const std::uint32_t level = t.level_index(vl.value(), e.level_place);
      places[side - 1] = level;
      if (!any_node_breaker || level == UINT32_MAX || !node_breaker[level]) continue;
      auto node = text_i32(tt.name(TerminalTexts::node), tt[TerminalTexts::node]);
      if (!node) return std::move(node).error();
      if (!node.value()) continue;
      terminal_nodes.emplace_back(level, *node.value());
      if (is_branch(e.kind)) branch_nodes.emplace_back(level, *node.value());
    }
  }
  return std::nullopt;
}

// Room for the buses and entries of the bus-breaker levels, a configured bus
// each at most, for a calculation bus of each node-breaker level (most
// have one, and more only grow the list), and for the nodes of the
// node-breaker levels.
void reserve_level_buses(XiidmTopology& t, const std::vector<std::uint8_t>& node_breaker,
                         const RecordsByLevel& by_level, const ByLevel<std::int32_t>& nodes_of) {
  const std::size_t levels = node_breaker.size();
  std::size_t configured = 0, node_breaker_levels = 0, nodes = 0;
  for (std::size_t l = 0; l < levels; ++l) {
    if (node_breaker[l]) {
      ++node_breaker_levels;
      // At most one node entry for each node its sections, connections,
      // switches and terminals name (a calculated bus names nodes of these
      // too, mostly): the node tables then grow once, not by doubling.
      nodes += by_level.busbar_sections.at(l).size() +
               2 * (by_level.internal_connections.at(l).size() + by_level.switches.at(l).size()) +
               nodes_of.at(l).size();
    } else {
      configured += by_level.buses.at(l).size();
    }
  }
  t.buses.reserve(t.buses.size() + configured + node_breaker_levels);
  t.reserve_buses(configured);
  t.bus_entries.reserve(configured);
  t.bus_entry_levels.reserve(configured);
  t.reserve_nodes(nodes);
}

// The calculation buses of each level in place order: a node-breaker level's
// from its nodes, switches and internal connections, a bus-breaker level's
// from its configured buses and switches.
Status number_level_buses(XiidmTopology& t, const std::vector<std::uint8_t>& node_breaker,
                          const RecordsByLevel& by_level, const ByLevel<std::int32_t>& nodes_of,
                          const ByLevel<std::int32_t>& branch_nodes_of) {
  const IidmDocument& doc = *t.document;
  const std::size_t levels = node_breaker.size();
  const ByLevel<std::uint32_t>& buses = by_level.buses;
  const ByLevel<std::uint32_t>& switches = by_level.switches;
  const ByLevel<std::uint32_t>& busbar_sections = by_level.busbar_sections;
  const ByLevel<std::uint32_t>& internal_connections = by_level.internal_connections;
  LevelScratch scratch;
  t.level_bus_starts.clear();
  t.level_bus_starts.reserve(levels + 1);
  // A node breaker level's buses mostly take the id of its first busbar
  // section, two records away from the section: the identity and then the
  // id of a level's first section are fetched some levels ahead.
  constexpr std::size_t kAhead = 4;
  auto first_section = [&](std::size_t l) -> const IidmBusbarSection* {
    const std::span<const std::uint32_t> at = busbar_sections.at(l);
    return at.empty() ? nullptr : &doc.busbar_sections[at.front()];
  };
  for (std::size_t l = 0; l < levels; ++l) {
    if (l + 2 * kAhead < levels)
      if (const IidmBusbarSection* s = first_section(l + 2 * kAhead))
        core::memory::prefetch_read(s->identity);
    if (l + kAhead < levels)
      if (const IidmBusbarSection* s = first_section(l + kAhead))
        core::memory::prefetch_read(&s->id());
    // A bus-breaker level's buses copy their identities, which lie apart
    // from the bus records, as they are numbered: those of the first two
    // are fetched some levels ahead.
    if (l + kAhead < levels && !node_breaker[l + kAhead]) {
      const std::span<const std::uint32_t> at = buses.at(l + kAhead);
      for (std::size_t k = 0; k < at.size() && k < 2; ++k)
        core::memory::prefetch_read(doc.buses[at[k]].identity);
    }
    t.level_bus_starts.push_back(t.buses.size());
    const auto at = static_cast<std::uint32_t>(l);
    const LevelGroup g{buses.at(l), switches.at(l), busbar_sections.at(l),
                       internal_connections.at(l), nodes_of.at(l), branch_nodes_of.at(l)};
    Status s = node_breaker[l] ? node_breaker_level(t, at, g, scratch)
                               : bus_breaker_level(t, at, g, scratch);
    if (s) return s;
  }
  t.level_bus_starts.push_back(t.buses.size());
  return std::nullopt;
}

// What the calculation buses of the levels became: node-breaker levels
// empty or without calculated buses, and configured buses joined.
void note_level_buses(const XiidmTopology& t, collect::FindingCollector& findings) {
  note_node_breaker_levels(findings, t.empty_node_breaker_levels,
                           "is empty and has no calculated bus",
                           "are empty and have no calculated bus");
  note_node_breaker_levels(
      findings, t.derived_node_breaker_levels,
      "has no calculated bus records; buses were derived from closed switches and internal "
      "connections",
      "have no calculated bus records; buses were derived from closed switches and internal "
      "connections");
  if (const auto& dead = t.unenergized_buses; !dead.empty()) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < dead.size() && i < 5; ++i)
      ids.push_back(t.buses[dead[i] - 1].uid.value_or(std::string()));
    collect::push_finding(findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(dead.size()) +
                              " node breaker buses hold no busbar section with a feeder nor a "
                              "branch end with another feeder (they stand behind open switches); "
                              "the equipment on them reads disconnected (sample IDs: " +
                              sample_list(ids) + ")");
  }
  const auto& joined = t.joined_bus_breaker_levels;
  if (!joined.empty() && joined.size() <= 8) {
    for (const auto& [vl, count] : joined) {
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            std::to_string(count) + " configured buses in voltage level " + bq(vl) +
                                " form one energized calculation bus");
    }
  } else if (joined.size() > 8) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 5; ++i) ids.emplace_back(joined[i].first);
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          std::to_string(joined.size()) +
                              " bus breaker voltage levels join configured buses into energized "
                              "calculation buses (sample IDs: " +
                              sample_list(ids) + ")");
  }
}

}  // namespace

Status build_calculation_buses(XiidmTopology& t, collect::FindingCollector& findings) {
  const IidmDocument& doc = *t.document;
  // Every level takes its place in the document as its place in the
  // topology, so that the records are grouped by that place.
  t.add_levels(doc.voltage_levels);
  const std::size_t levels = doc.voltage_levels.size();
  const RecordsByLevel by_level = records_by_level(t);
  // Whether the level at each place is node breaker, held apart from the
  // level records for the sides, which visit the levels out of order.
  std::vector<std::uint8_t> node_breaker(levels);
  bool any_node_breaker = false;
  for (std::size_t l = 0; l < levels; ++l) {
    node_breaker[l] = doc.voltage_levels[l].topology == network::TopologyKind::node_breaker;
    any_node_breaker |= node_breaker[l] != 0;
  }
  std::vector<std::pair<std::uint32_t, std::int32_t>> terminal_nodes, branch_nodes;
  if (Status s = equipment_sides(t, node_breaker, any_node_breaker, terminal_nodes, branch_nodes))
    return s;
  const ByLevel<std::int32_t> nodes_of(levels, terminal_nodes);
  const ByLevel<std::int32_t> branch_nodes_of(levels, branch_nodes);
  reserve_level_buses(t, node_breaker, by_level, nodes_of);
  if (Status s = number_level_buses(t, node_breaker, by_level, nodes_of, branch_nodes_of))
    return s;
  note_level_buses(t, findings);
  return std::nullopt;
}

TxResult<BusNumber> resolve_bus_reference_at(const XiidmTopology& t, std::string_view vl,
                                             std::uint32_t level, const BusReference& ref) {
  if (auto* node = std::get_if<std::int32_t>(&ref)) {
    if (auto n = level == UINT32_MAX ? t.node_number(vl, *node) : t.node_number_at(level, *node))
      return *n;
    return read_error("voltage level " + bq(vl) + " references missing node " +
                      bq(std::to_string(*node)));
  }
  const std::string_view bus = std::get<std::string_view>(ref);
  if (auto n = level == UINT32_MAX ? t.bus_number(vl, bus) : t.bus_number_at(level, bus))
    return *n;
  return read_error("voltage level " + bq(vl) + " references missing bus " + bq(bus));
}

TxResult<BusNumber> resolve_bus_reference(const XiidmTopology& t, std::string_view vl,
                                          const BusReference& ref) {
  return resolve_bus_reference_at(t, vl, UINT32_MAX, ref);
}

Status resolve_terminal_connection(const XiidmTopology& t, std::string_view vl,
                                   std::uint32_t level, const TerminalTexts& texts,
                                   unsigned side, TerminalConnection& c) {
  using F = TerminalTexts::Field;
  const std::string_view* bus = texts[F::bus];
  const std::string_view* connectable = texts[F::connectable];
  // Most terminals name a bus: their node is read only where it is written.
  std::optional<std::int32_t> node;
  if (const std::string_view* text = texts[F::node]) {
    auto read = text_i32(texts.name(F::node), text);
    if (!read) return std::move(read).error();
    node = read.value();
  }
  // A bus identity: a copy of the registered one of `found` (the level's
  // bus named `id`, or null), else made from its text.
  auto known_bus = [&](core::memory::OptionalBox<ComponentId>& out,
                       const XiidmTopology::LevelBus* found, std::string_view id) -> Status {
    if (const ComponentId* known = found ? found->identity() : nullptr) {
      out.emplace(*known);
      return std::nullopt;
    }
    out = known_identity(*t.document, "bus", id);
    if (!out) return known_component(*t.document, "bus", id).error();
    return std::nullopt;
  };
  auto missing_bus = [&](std::string_view id) -> TxError {
    return read_error("voltage level " + bq(vl) + " references missing bus " + bq(id));
  };
  if (bus) {
    const XiidmTopology::LevelBus* found = t.level_bus(vl, level, *bus);
    if (!found) return missing_bus(*bus);
    if (Status s = known_bus(c.bus, found, *bus)) return s;
    c.bus_number = found->number;
    c.connected = true;
    // Most connected terminals name their bus as the connectable one too.
    if (connectable && same_text(*connectable, *bus)) {
      c.connectable_bus = c.bus;
    } else if (connectable) {
      if (Status s = known_bus(c.connectable_bus, t.level_bus(vl, level, *connectable),
                               *connectable))
        return s;
    }
    return std::nullopt;
  }
  if (node) {
    const std::int32_t number = *node;
    auto n = resolve_bus_reference_at(t, vl, level, number);
    if (!n) return std::move(n).error();
    // The node is numbered, so its level is there and its identity kept.
    const network::OptionalComponentId* id =
        t.node_identity_at(level == UINT32_MAX ? t.level_index(vl) : level, number);
    if (!id || !*id) return node_id(vl, number).error();
    c.node = **id;
    c.bus_number = n.value();
    c.connected = !t.unenergized(c.bus_number);
    return std::nullopt;
  }
  if (connectable) {
    const XiidmTopology::LevelBus* found = t.level_bus(vl, level, *connectable);
    if (!found) return missing_bus(*connectable);
    if (Status s = known_bus(c.connectable_bus, found, *connectable)) return s;
    c.bus_number = found->number;
    c.connected = false;
    return std::nullopt;
  }
  return read_error("terminal " + std::to_string(side) + " has no bus, connectableBus, or node");
}

Status place_equipment_terminals(const IidmEquipment& e, const XiidmTopology& t,
                                 KnownSides known, std::array<PlacedSide, 3>& sides,
                                 std::vector<network::Terminal>& records) {
  using F = TerminalTexts::Field;
  const unsigned n = terminal_count(e.kind);
  // Texts not kept are found here, into room made only then.
  if (!known.texts) {
    std::array<TerminalTexts, 3> found;
    terminal_texts(e.attributes, n, found.data());
    return place_equipment_terminals(e, t, KnownSides{found.data(), known.levels}, sides,
                                     records);
  }
  const TerminalTexts* texts = known.texts;
  const auto& levels = t.document->voltage_levels;
  for (unsigned side = 1; side <= n; ++side) {
    const TerminalTexts& tt = texts[side - 1];
    // The place kept for the side was found from these texts, the level's
    // id being the text they name; else the level is found here.
    std::uint32_t at = known.levels ? known.levels[side - 1] : UINT32_MAX;
    std::string_view vl;
    if (at < levels.size()) {
      vl = t.level_text(at);
    } else {
      auto named = terminal_voltage_level(e, tt);
      if (!named) return std::move(named).error();
      vl = named.value();
      at = t.level_index(vl);
    }
    const IidmVoltageLevel* level = at == UINT32_MAX ? nullptr : &levels[at];
    if (!level) {
      return read_error("equipment " + bq(e.id()) + " terminal " + std::to_string(side) +
                        " references missing voltage level " + bq(vl));
    }
    TerminalConnection conn;
    if (Status s = resolve_terminal_connection(t, vl, at, tt, side, conn)) return s;
    std::optional<double> p, q;
    if (Status s = text_f64_into(tt.name(F::p), tt[F::p], p)) return s;
    if (Status s = text_f64_into(tt.name(F::q), tt[F::q], q)) return s;
    emplace_made(records, [&] {
      return network::Terminal{
          std::nullopt, registered_component(e.identity), static_cast<std::uint8_t>(side),
          t.level_component(at), std::move(conn.bus),
          std::move(conn.connectable_bus), std::move(conn.node), conn.connected, p, q};
    });
    sides[side - 1] = PlacedSide{conn.bus_number, conn.connected, level};
  }
  return std::nullopt;
}

TxResult<std::optional<BusNumber>> terminal_reference_bus(const IidmTerminalRef& ref,
                                                          const IidmDocument& doc,
                                                          const XiidmTopology& t) {
  auto resolved = resolve_terminal_ref(doc, ref);
  if (!resolved) return std::move(resolved).error();
  const std::string& type = resolved.value().equipment.component_type();
  if (type == "busbar_section") {
    const IidmBusbarSection& s = *doc.busbar_section(ref.id);
    return t.node_number(s.voltage_level, s.node);
  }
  if (auto at = doc.equipment_index(ref.id)) {
    const IidmEquipment& e = doc.equipment[*at];
    if (component_type(e.kind) != type) return std::optional<BusNumber>();
    std::array<PlacedSide, 3> sides;
    std::vector<network::Terminal> records;
    if (Status s = place_equipment_terminals(e, t, t.sides_of(*at), sides, records))
      return std::move(*s);
    std::size_t i = ref.terminal == 0 ? 0 : ref.terminal - 1;
    if (i < terminal_count(e.kind)) return std::optional<BusNumber>(sides[i].bus);
    return std::optional<BusNumber>();
  }
  return std::optional<BusNumber>();
}

}  // namespace kelvane::tx::format::iidm
