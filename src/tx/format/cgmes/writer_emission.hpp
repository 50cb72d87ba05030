// The state of one CGMES emission, shared by the writer's stages: the
// connectivity view of a network's detailed connectivity, the projection of
// that detail onto the written topology, and the documents being filled.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/diagnostic/codes.hpp"
#include "core/memory/prefetch.hpp"
#include "core/parallel/tasks.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/detailed.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace net = network;
using CompId = net::ComponentId;
// Both parts folded and mixed once by the library's mixer, from the texts
// alone (a lookup by parts makes no identity).
struct CompHash {
  std::size_t operator()(const CompId& c) const noexcept {
    return of(c.component_type(), c.local_id());
  }
  static std::size_t of(std::string_view type, std::string_view id) noexcept {
    return core::table::mix(core::table::fold_text(id) ^
                            core::table::fold_text(type) * core::table::kGolden);
  }
};

// Whether two short texts are equal, compared inline a word at a time: the
// lookups below compare ids of a few dozen bytes, where a library call
// costs more than the compare.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto half = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word(x + i) != word(y + i)) return false;
    return word(x + n - 8) == word(y + n - 8);
  }
  if (n >= 4) return half(x) == half(y) && half(x + n - 4) == half(y + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// A map from the components of the detailed connectivity to values: entries
// in insertion order, found by the library's record index of their
// numbers, so a lookup costs about one cache miss besides the key compare.
// Keys are held by address and must outlive the map (the records of the
// detail do). Entries are never removed; find gives a pointer, null when
// absent.
template <class V>
class CompMap {
 public:
  struct Entry {
    const CompId* key;
    V second;
  };
  using iterator = Entry*;
  using const_iterator = const Entry*;

  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (!index_.holds(n)) grow(n);
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Entry* end() { return nullptr; }
  const Entry* end() const { return nullptr; }

  Entry* find(const CompId& key) {
    return locate(key.component_type(), key.local_id(), CompHash{}(key));
  }
  const Entry* find(const CompId& key) const { return const_cast<CompMap*>(this)->find(key); }
  // The entry of the component with these parts, without building its id.
  const Entry* find(std::string_view type, std::string_view id) const {
    return const_cast<CompMap*>(this)->locate(type, id, CompHash::of(type, id));
  }
  std::size_t count(const CompId& key) const { return find(key) ? 1 : 0; }
  V& at(const CompId& key) {
    if (Entry* e = find(key)) return e->second;
    throw std::out_of_range("CompMap::at");
  }
  const V& at(const CompId& key) const { return const_cast<CompMap*>(this)->at(key); }

  // The entries in insertion order.
  std::span<Entry> entries() { return entries_; }

  // Calls f on every entry in insertion order.
  template <class F>
  void each(F f) {
    for (Entry& e : entries_) f(e);
  }

  std::pair<Entry*, bool> try_emplace(const CompId& key, V value) {
    const std::size_t h = CompHash{}(key);
    if (Entry* e = locate(key.component_type(), key.local_id(), h)) return {e, false};
    if (!index_.holds(entries_.size() + 1)) grow(2 * entries_.size());
    entries_.push_back(Entry{&key, std::move(value)});
    index_.enter_distinct(h, static_cast<std::uint32_t>(entries_.size() - 1));
    return {&entries_.back(), true};
  }
  V& operator[](const CompId& key) { return try_emplace(key, V{}).first->second; }

 private:
  Entry* locate(std::string_view type, std::string_view id, std::size_t h) {
    const std::uint32_t at = index_.find(h, [&](std::uint32_t k) {
      const CompId& c = *entries_[k].key;
      return same_text(c.local_id(), id) && same_text(c.component_type(), type);
    });
    return at == core::table::RecordIndex::kNone ? nullptr : &entries_[at];
  }
  // Room for `n` entries (twice those held doubles the room), those held
  // entered again.
  void grow(std::size_t n) {
    index_.resize_for(n, static_cast<std::uint32_t>(entries_.size()),
                      [&](std::uint32_t k) { return CompHash{}(*entries_[k].key); });
  }
  std::vector<Entry> entries_;
  core::table::RecordIndex index_;
};

// A set of components of the detailed connectivity, held by address like
// the keys of CompMap: no copy of an id is made, and a lookup costs what a
// CompMap lookup does.
class CompSet {
 public:
  void reserve(std::size_t n) { map_.reserve(n); }
  // Whether c was new; c must outlive the set.
  bool insert(const CompId& c) { return map_.try_emplace(c, true).second; }
  std::size_t count(const CompId& c) const { return map_.count(c); }
  bool empty() const { return map_.empty(); }

 private:
  CompMap<bool> map_;
};

// A UUID in the canonical text form the writer generates: 36 characters,
// lower-case hexadecimal digits and dashes after the 8th, 12th, 16th and
// 20th digit. Only that form is read, so two texts give the same bits only
// when they are the same text.
struct UuidKey {
  std::uint64_t hi = 0, lo = 0;
  bool operator==(const UuidKey&) const = default;
};

inline constexpr std::array<std::uint8_t, 256> kHexDigit = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

// The canonical form read one digit at a time; the reference for the word
// reader below, and its path on big-endian machines.
inline bool canonical_uuid_bytewise(std::string_view s, UuidKey& out) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::uint8_t bad = 0;
  auto digits = [&](std::size_t from, std::size_t count, std::uint64_t& acc) {
    for (std::size_t i = from; i < from + count; ++i) {
      const std::uint8_t d = kHexDigit[p[i]];
      bad |= d;
      acc = (acc << 4) | (d & 0xf);
    }
  };
  std::uint64_t hi = 0, lo = 0;
  digits(0, 8, hi);
  digits(9, 4, hi);
  digits(14, 4, hi);
  digits(19, 4, lo);
  digits(24, 12, lo);
  if (bad & 0xf0) return false;
  out = UuidKey{hi, lo};
  return true;
}

#if defined(__SSE2__)
// Sixteen lower-case hexadecimal digits as eight bytes (the first digit the
// high half of the first byte); false when a byte is no such digit.
[[gnu::always_inline]] inline bool hex_block(const char* p, std::uint64_t& value) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  auto in = [&x](char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i digit = in('0', '9'), alpha = in('a', 'f');
  if (_mm_movemask_epi8(_mm_or_si128(digit, alpha)) != 0xffff) return false;
  const __m128i v = _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0f)),
                                 _mm_and_si128(alpha, _mm_set1_epi8(9)));
  // Each pair of digits (low byte first) to one byte, then the bytes packed.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00ff)), 4),
                                     _mm_srli_epi16(v, 8));
  std::uint64_t bytes;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&bytes), _mm_packus_epi16(pairs, pairs));
  value = __builtin_bswap64(bytes);
  return true;
}
#endif

inline bool canonical_uuid(std::string_view s, UuidKey& out) {
#if defined(__SSE2__)
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  // The 32 digits without their dashes, read sixteen at a time.
  const char* p = s.data();
  char digits[32];
  std::memcpy(digits, p, 8);
  std::memcpy(digits + 8, p + 9, 4);
  std::memcpy(digits + 12, p + 14, 4);
  std::memcpy(digits + 16, p + 19, 4);
  std::memcpy(digits + 20, p + 24, 12);
  std::uint64_t hi, lo;
  if (!hex_block(digits, hi) || !hex_block(digits + 16, lo)) return false;
  out = UuidKey{hi, lo};
  return true;
#else
  return canonical_uuid_bytewise(s, out);
#endif
}

// Values by UUID bits in an open-addressed array of 16-byte keys: a lookup
// reads one slot and never a key text, so it costs about one cache miss;
// prefetch starts that miss early. Values sit beside the keys and are read
// only once a key is found. Its own shape rather than a core::table::FlatTable,
// whose slot holds key, tag and value in 32 bytes (the key is its own tag
// here): on a CGMES write of a 2,869-bus case with its check, a FlatTable
// saved 0.35 % of the instructions and raised the peak by 0.8 MB.
template <class V>
class UuidMap {
 public:
  explicit UuidMap(std::size_t expected = 0) { rehash(expected); }
  // The value of k, inserted as v when absent; whether it was inserted.
  std::pair<V*, bool> try_emplace(UuidKey k, V v) {
    if (k == UuidKey{}) {  // the nil UUID is the free-slot mark: kept aside
      if (nil_) return {&*nil_, false};
      nil_ = v;
      return {&*nil_, true};
    }
    if (2 * (count_ + 1) > keys_.size()) rehash(count_ + 1);
    const std::size_t i = probe(k);
    if (keys_[i] == k) return {&values_[i], false};
    keys_[i] = k;
    values_[i] = std::move(v);
    ++count_;
    return {&values_[i], true};
  }
  const V* find(UuidKey k) const {
    if (k == UuidKey{}) return nil_ ? &*nil_ : nullptr;
    const std::size_t i = probe(k);
    return keys_[i] == k ? &values_[i] : nullptr;
  }
  void prefetch(UuidKey k) const { core::memory::prefetch_read(&keys_[first_slot(k)]); }

 private:
  std::size_t first_slot(UuidKey k) const {
    return core::table::golden_slot(k.hi ^ k.lo * core::table::kGolden, bits_);
  }
  // The slot holding k, else the free slot where it would go.
  std::size_t probe(UuidKey k) const {
    const std::size_t mask = keys_.size() - 1;
    for (std::size_t i = first_slot(k);; i = (i + 1) & mask)
      if (keys_[i] == k || keys_[i] == UuidKey{}) return i;
  }
  void rehash(std::size_t n) {
    std::size_t capacity = 16;
    int bits = 4;
    while (capacity < 2 * n) capacity *= 2, ++bits;
    if (capacity <= keys_.size()) return;
    std::vector<UuidKey> old_keys(capacity);
    std::vector<V> old_values(capacity);
    old_keys.swap(keys_);
    old_values.swap(values_);
    bits_ = static_cast<unsigned>(bits);
    for (std::size_t j = 0; j < old_keys.size(); ++j) {
      if (old_keys[j] == UuidKey{}) continue;
      const std::size_t i = probe(old_keys[j]);
      keys_[i] = old_keys[j];
      values_[i] = std::move(old_values[j]);
    }
  }
  std::vector<UuidKey> keys_;
  std::vector<V> values_;
  std::size_t count_ = 0;
  unsigned bits_ = 4;
  std::optional<V> nil_;
};

// A set of identity texts: canonical UUIDs by their bits, any other text
// as it is.
class IdentitySet {
 public:
  // Whether id was new.
  bool insert(std::string_view id) {
    UuidKey k;
    if (canonical_uuid(id, k)) return uuids_.try_emplace(k, 1).second;
    return others_.emplace(id).second;
  }
  bool contains(std::string_view id) const {
    UuidKey k;
    if (canonical_uuid(id, k)) return uuids_.find(k) != nullptr;
    return others_.find(id) != others_.end();
  }

 private:
  UuidMap<std::uint8_t> uuids_;
  std::unordered_set<std::string, IdentityHash, std::equal_to<>> others_;
};

// The "type\0id" key of a component in the writer's maps.
inline std::string pair_key(std::string_view type, std::string_view id) {
  std::string k;
  k.reserve(type.size() + id.size() + 1);
  k.append(type).push_back('\0');
  k.append(id);
  return k;
}

// Lookups over the detailed connectivity, built once per emission.
struct CgmesConnectivityView {
  struct MetadataEntry {
    const net::ComponentMetadata* record = nullptr;
    std::optional<std::string> mrid;  // computed on first request
  };
  struct NodeEntry {
    const net::ConnectivityNode* record = nullptr;
    std::optional<net::BusNumber> calculated_bus;
    // Its identity once asked for, and whether the documents define it yet.
    std::optional<std::string> mrid;
    bool emitted = false;
    // The first node of its group when internal connections join it to
    // nodes listed before it: the group is written as that node's one
    // ConnectivityNode, as pypowsybl joins nodes only by switches.
    const CompId* joined_to = nullptr;
  };
  const net::DetailedConnectivity* detail = nullptr;
  bool joined_nodes = false;  // some node has joined_to
  CompMap<MetadataEntry> metadata_by_component;
  // "type\0id" to mRID.
  std::unordered_map<std::string, std::string, IdentityHash, std::equal_to<>> source_identities;
  // The mRIDs of source_identities: a record whose source identity another
  // record already holds gets one derived from its kind and identity.
  core::table::TextHashSet row_identities;
  // The source identity of a table record, or none.
  const std::string* source_identity(std::string_view type, std::string_view id) const {
    auto it = source_identities.find(std::string_view(pair_key(type, id)));
    return it == source_identities.end() ? nullptr : &it->second;
  }
  // "type\0id" to the name-based identity of a component without a record.
  std::unordered_map<std::string, std::string, IdentityHash, std::equal_to<>> derived_mrids;
  // The same for the detail's containers and nodes, computed up front when
  // tasks write (keyed by the records' own ids).
  CompMap<std::string> derived_by_component;
  core::table::TextHashMap<const net::ComponentMetadata*> metadata_by_cgmes_identifier;
  core::table::TextHashMap<std::vector<const net::ComponentMetadata*>>
      transformer_ends_by_transformer;
  // "type\0id\0n" to the terminal record, for equipment with many terminals.
  core::table::TextHashMap<const net::Terminal*> terminals_by_equipment;
  // Every terminal record of an equipment, in list order; the first of a
  // number is the record of that terminal. The lists of all equipment sit
  // one after another in terminal_list.
  struct TerminalRange {
    std::uint32_t begin = 0, size = 0, filled = 0;
  };
  CompMap<TerminalRange> terminals_of;
  std::vector<const net::Terminal*> terminal_list;
  std::span<const net::Terminal* const> terminals(const TerminalRange& r) const {
    return {terminal_list.data() + r.begin, r.size};
  }
  std::span<const net::Terminal* const> terminals(const CompId& equipment) const {
    const auto* r = terminals_of.find(equipment);
    if (!r) return {};
    return terminals(r->second);
  }
  // Each voltage level with its identity, kept once asked for: the
  // container of every node and equipment in it.
  struct LevelEntry {
    const net::VoltageLevel* record = nullptr;
    std::optional<std::string> mrid;
  };
  CompMap<LevelEntry> voltage_levels_by_component;
  CompSet substation_set;
  // Each bus-breaker bus with the identities terminals at it ask for, kept
  // once asked for: its TopologicalNode's and that of the ConnectivityNode
  // named after it, and whether the projection writes it.
  struct BusBreakerEntry {
    const net::BusBreakerBus* record = nullptr;
    bool projected = false;
    std::optional<std::string> mrid;
    std::optional<std::string> node_mrid;
    bool node_emitted = false;
  };
  CompMap<BusBreakerEntry> bus_breaker_buses_by_component;
  std::unordered_map<net::BusNumber, const net::BusBreakerBus*> bus_breaker_bus_by_calculated_bus;
  CompMap<NodeEntry> connectivity_nodes_by_component;
  // "id\0winding\0kind" of two-winding branches and three-winding
  // transformers (both of type "branch").
  core::table::TextHashMap<const net::TapChanger*> tap_changers_by_winding;
  core::table::TextHashSet tap_changer_transformer_set;
  CompSet limit_group_equipment_set;
  // The first reactive limits record of an equipment, and whether another
  // names it too.
  struct ReactiveLimitsEntry {
    const net::EquipmentReactiveLimits* first = nullptr;
    bool repeated = false;
  };
  CompMap<ReactiveLimitsEntry> reactive_limits_by_equipment;
  // "type\0id\0field".
  core::table::TextHashSet omitted_field_set;
};

// Which source topology objects are written, and where nodes are generated.
struct CgmesTopologyProjection {
  struct CalculatedEntry {
    net::BusNumber bus = 0;
    CompId container;
    std::optional<double> voltage_kv;
    std::optional<double> angle_degrees;
  };
  bool mixed_topology = false;
  bool detailed_topology = false;
  // Every level bus-breaker: no ConnectivityNode is written, source or
  // generated, and terminals state their TopologicalNode only (pypowsybl
  // reads a set with any ConnectivityNode as node-breaker and drops the
  // equipment whose terminals have none).
  bool bus_branch = false;
  std::vector<CompId> line_containers;
  std::vector<const net::ConnectivityNode*> projected_connectivity_nodes;
  std::vector<const net::BusBreakerBus*> projected_bus_breaker_buses;
  CompSet promoted_buses;
  std::vector<CalculatedEntry> projected_calculated_buses;
  std::vector<net::BusNumber> fallback_buses;
  std::vector<net::BusNumber> generated_node_buses;
  // Lookups over the lists above.
  CompSet line_container_set;
  std::unordered_set<net::BusNumber> fallback_set;
  // The container of a bus's generated node, by the first record naming it.
  std::unordered_map<net::BusNumber, CompId> bus_containers;
  // The projected nodes a boundary set defined, written in a boundary
  // document of their own, and the buses they are on.
  std::vector<const net::ConnectivityNode*> boundary_nodes;
  std::unordered_set<net::BusNumber> boundary_buses;
  std::unordered_map<net::BusNumber, std::string> boundary_node_ids;
  // The open ends of the detail's unpaired boundary lines (buses the detail
  // has no node for) and the local ids of their injections.
  std::vector<net::BusNumber> boundary_line_buses;
  core::table::TextHashSet boundary_injections;
  // By place in the bus table: the buses that get a busbar section.
  std::vector<bool> lone_buses;
  // The first written node-breaker node of each bus the detail holds: a
  // terminal there without a record of its own stands on it.
  std::unordered_map<net::BusNumber, const net::ConnectivityNode*> bus_nodes;
  // The node given a busbar section, by bus: the first written node of each
  // node-breaker bus in service that pypowsybl counts as no bus (see
  // lone_buses) and that holds no busbar section.
  std::unordered_map<net::BusNumber, const net::ConnectivityNode*> bare_bus_nodes;
};

// What completing a DC detail for CGMES made, each by owner, and the DC
// terminals written with their side as sequence number.
struct DcCompletion {
  struct Counted {
    std::size_t count = 0;
    std::string sample;
    void add(std::string_view id) {
      if (count++ < 5) sample.append(sample.empty() ? "" : ", ").append(id);
    }
  };
  Counted nodes, units, ratings, modes, powers, numbered_terminals;
};

// The tie lines written as their two halves, each half a line from its
// network end (terminal 1) to a bus standing for the boundary node the
// pairing key names (terminal 2). Identities are local ids: a half's is its
// boundary line's.
struct TieHalves {
  struct Tie {
    std::string tie, branch, half1, half2, key;  // branch: the calculation branch
    net::BusNumber point = 0;
    bool set_points = false;  // whether its halves' set points are written (`injections`)
  };
  std::vector<Tie> ties;
  // A half's tie line: its calculation branch and the side it stands for,
  // and its boundary line.
  struct Half {
    std::string branch;
    int side = 1;
    const net::BoundaryLine* record = nullptr;
  };
  core::table::TextHashMap<Half> halves;
  // A calculation branch's place in `ties`.
  core::table::TextHashMap<std::size_t> by_branch;
  // The loads added at the boundary nodes for the halves' set points, by
  // local id, each written as an EquivalentInjection of its half's model:
  // the half, and the flow the injection draws there (the half's flow at
  // the node, reversed), where the tie line states flows.
  struct Injection {
    std::string half;
    std::optional<std::pair<double, double>> flow;
  };
  core::table::TextHashMap<Injection> injections;
  // The buses added for the boundary lines of no impedance (see
  // place_boundary_injections).
  std::unordered_set<net::BusNumber> injection_points;
  // The tie lines whose halves meet at a bus of the network, and each half
  // with the load added there for its set points (place_node_set_points).
  struct NodeTie {
    std::string tie, half1, half2;
  };
  std::vector<NodeTie> node_ties;
  core::table::TextHashMap<std::string> node_set_points;

  // The calculation branch side a half's terminal stands for, if any.
  std::optional<std::pair<std::string_view, int>> side_of(std::string_view half,
                                                          int terminal) const {
    if (halves.empty() || terminal != 1) return std::nullopt;
    const auto it = halves.find(std::string(half));
    if (it == halves.end()) return std::nullopt;
    return std::pair<std::string_view, int>{it->second.branch, it->second.side};
  }
  // A half's boundary line, if `local` names a half.
  const net::BoundaryLine* record_of(std::string_view local) const {
    if (halves.empty()) return nullptr;
    const auto it = halves.find(std::string(local));
    return it == halves.end() ? nullptr : it->second.record;
  }
};

// Gives each unpaired boundary line of no impedance, whose injection the
// network holds on the bus of its network end, a line of no impedance to a
// bus of its own holding that injection (the writer's copy), so that it is
// written as any boundary line is: its line to a boundary node with the
// injection there. The buses added are the writer's own: they have no area
// or zone, and no note names them. Returns them.
std::unordered_set<net::BusNumber> place_boundary_injections(net::BalancedNetwork& network);

// Writes in `network` (the writer's copy) each busbar coupler standing for
// a boundary line as that line, of no impedance, and moves each line of a
// boundary point with other lines than its tie line's other half to a bus of
// its own, named after the line, with its set points there; `losses` names
// both.
void separate_boundary_points(net::BalancedNetwork& network, LossReport& losses);

// Replaces in `network` (the writer's copy) each tie line's calculation
// branch by its two halves and adds the buses of their boundary nodes,
// leaving those named in `whole` as they are.
TieHalves split_tie_lines(net::BalancedNetwork& network,
                          const core::table::TextHashSet& whole);

// Where the two halves of a tie line are lines meeting at a bus of the
// network holding a load of none for them both, and they state set points,
// replaces that load (the writer's copy) by one for each half's set points,
// written as an EquivalentInjection of its half's model, as split halves'
// are; leaves those named in `whole` (whose halves the write found in one
// model) as they are.
void place_node_set_points(net::BalancedNetwork& network, TieHalves& out,
                           const core::table::TextHashSet& whole);

// What the stages share: filled before the documents are written and only
// read while a task writes; the calling thread's emission owns it.
struct EmissionState {
  CgmesIdentityMetadata identity_metadata;
  // The detail completed with what a CGMES DC model needs, when the
  // network's leaves some of it out; the view then reads it.
  std::optional<net::DetailedConnectivity> contained_detail;
  DcCompletion dc_completion;
  std::optional<CgmesConnectivityView> connectivity;
  CgmesTopologyProjection projection;
  TieHalves ties;
  std::unordered_map<net::BusNumber, const net::Bus*> buses_by_number;
  std::unordered_map<net::BusNumber, std::string> bus_topological_nodes;
  std::unordered_map<std::uint64_t, std::string> base_voltages;  // by bit pattern
  std::vector<std::pair<CompId, double>> retained_container_bases;
  // Each container's place in the list above.
  std::unordered_map<CompId, std::size_t, CompHash> retained_container_index;
  IdentitySet emitted_connectivity_nodes;
  // Regulating controls already defined; equipment sharing one refer to it.
  core::table::TextHashSet written_controls;
  std::string sub_region, default_substation;
  std::unordered_map<int, std::string> limit_types;  // by duration, 0 for permanent
  double base_mva = 100.0;
  // Branch rows by local text, built on first use.
  std::optional<core::table::TextHashMap<std::size_t>> branch_rows;
  // The threads the writing stages use, and the rows of one task (0: as
  // many as share the rows out evenly).
  std::size_t threads = 1;
  std::size_t rows_per_task = 0;
};

// What a task took as new that the shared state does not hold yet: the
// things the documents define on first use, and the identities it asked
// for and found undefined. Joined in task order, a task whose takings an
// earlier one made first is written again on the calling thread, seeing
// the takings joined before it; the tasks after it go on as written.
struct TaskTakings {
  std::unordered_map<std::uint64_t, std::string> base_voltages;  // written in the task's EQ
  IdentitySet nodes;                      // connectivity nodes it defined
  std::vector<std::string> node_list;     // the same, and those it found undefined
  core::table::TextHashSet controls;
  std::unordered_map<int, std::string> limit_types;  // by duration; tasks' only
  std::vector<std::size_t> limit_type_order;          // rating descriptors, in first use
};

// The limit types of source limit groups, in the order of their first use:
// permanent or temporary, with the temporary ones' duration in seconds.
struct SourceLimitTypes {
  struct Entry {
    std::string id;
    bool permanent;
    std::uint64_t duration;
    std::string kind;  // empty: patl for a permanent type, tatl for a temporary one
  };
  std::vector<Entry> entries;
  std::map<std::tuple<bool, std::uint64_t, std::string>, std::size_t> index;

  // The identity of a type, taken as used.
  const std::string& get(bool permanent, std::uint64_t duration,
                         const std::optional<std::string>& kind = std::nullopt);
  // Takes the types another emission used, after those used here.
  void take(const SourceLimitTypes& other) {
    for (const Entry& t : other.entries) {
      auto [it, fresh] = index.try_emplace({t.permanent, t.duration, t.kind}, entries.size());
      if (fresh) entries.push_back(t);
    }
  }
};

struct Emission {
  const net::BalancedNetwork& network;

 private:
  std::unique_ptr<EmissionState> owned_;

 public:
  EmissionState& state;
  CgmesIdentityMetadata& identity_metadata = state.identity_metadata;
  std::optional<CgmesConnectivityView>& connectivity = state.connectivity;
  CgmesTopologyProjection& projection = state.projection;
  std::unordered_map<net::BusNumber, const net::Bus*>& buses_by_number = state.buses_by_number;
  std::unordered_map<net::BusNumber, std::string>& bus_topological_nodes =
      state.bus_topological_nodes;
  std::unordered_map<std::uint64_t, std::string>& base_voltages = state.base_voltages;
  std::vector<std::pair<CompId, double>>& retained_container_bases =
      state.retained_container_bases;
  std::unordered_map<CompId, std::size_t, CompHash>& retained_container_index =
      state.retained_container_index;
  IdentitySet& emitted_connectivity_nodes = state.emitted_connectivity_nodes;
  core::table::TextHashSet& written_controls = state.written_controls;
  std::string& sub_region = state.sub_region;
  std::string& default_substation = state.default_substation;
  std::unordered_map<int, std::string>& limit_types = state.limit_types;
  double& base_mva = state.base_mva;
  std::optional<core::table::TextHashMap<std::size_t>>& branch_rows = state.branch_rows;

  // The notes of this emission in push order, under kinds of the writer's
  // family: a task's are taken by the calling thread's when it is joined,
  // and a kept write puts them in the report it is handed.
  std::vector<WriterNote> notes;
  CgmesDocument eq, tp, ssh, sv;
  // The boundary set's equipment document; the calling thread's only.
  CgmesDocument eq_bd;
  // Limit types and limit sets, appended to the equipment document last.
  CgmesDocument limit_types_eq, limit_sets_eq;
  // Limit sets written before those of limit_sets_eq, in order: the joined
  // tasks' own texts, each appended to the equipment document once.
  std::vector<std::string> limit_set_parts;
  // The limit types the source limit groups written here use; a task's are
  // taken by the calling thread's when it is joined.
  SourceLimitTypes source_limit_types;
  // A task's takings; empty on the calling thread.
  TaskTakings takings;
  // For a task written again on the calling thread: the takings of the
  // tasks joined before it, taken as the shared state's.
  const TaskTakings* joined_before = nullptr;

  explicit Emission(const net::BalancedNetwork& n)
      : network(n), owned_(std::make_unique<EmissionState>()), state(*owned_) {}
  // A task's emission: the shared state of `parent`, its own documents and
  // notes.
  struct TaskOf {
    const Emission& parent;
  };
  explicit Emission(TaskOf task)
      : network(task.parent.network), state(task.parent.state) {
    for (CgmesDocument* d : {&eq, &tp, &ssh, &sv, &limit_types_eq, &limit_sets_eq})
      d->identity_metadata = &identity_metadata;
  }
  Emission(const Emission&) = delete;
  Emission& operator=(const Emission&) = delete;

  // `kind` is an entry of the writer's family.
  void push(const core::diagnostic::DiagnosticInfo& kind, std::string message) {
    const WriterFamily& family = core::diagnostic::codes::EMIT_CGMES_FAMILY;
    std::size_t k = 0;
    while (k + 1 < core::diagnostic::kWriterKindCount && &family[WriterKind(k)] != &kind) ++k;
    notes.push_back(WriterNote{&family, WriterKind(k), std::move(message)});
  }
  void drop(std::string message);

  // Whether this is a task's emission, which only reads the shared state.
  bool is_task() const { return !owned_; }
  double base_kv(net::BusNumber n) const { return buses_by_number.at(n)->base_kv; }
  const CgmesConnectivityView* view() const { return connectivity ? &*connectivity : nullptr; }
};

// A cached identity: the cache's value, else computed, and kept unless a
// task asks (tasks only read the shared state).
template <class Compute>
std::string cached_identity(const Emission& e, std::optional<std::string>& slot, Compute compute) {
  if (slot) return *slot;
  std::string id = compute();
  if (!e.is_task()) slot = id;
  return id;
}

// Room per row in the EQ, TP, SSH and SV documents: past what a unit (a
// bus, a load, a branch end, ...) usually takes, as growing would copy.
using RowRoom = std::array<std::size_t, 4>;
inline constexpr RowRoom kUnitRoom{1536, 384, 512, 384};

// Part of a stage: `write` writes its rows [begin, end) and gives the first
// failure among them; a task writing rows takes `room` per row up front.
struct Section {
  using Write = std::function<std::optional<TxError>(Emission&, std::size_t, std::size_t)>;
  std::size_t rows = 0;
  Write write;
  RowRoom room = kUnitRoom;
};

// Calls a row's or a step's writing, which gives nothing or a failure.
template <class Call>
std::optional<TxError> void_or_failure(Call call) {
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    return std::nullopt;
  } else {
    return call();
  }
}
// A section writing each element of a list with `row(e, element)`, which
// gives nothing or a failure.
template <class List, class Row>
Section each_of(const List& list, Row row) {
  return {list.size(),
          [&list, row](Emission& e, std::size_t begin, std::size_t end) -> std::optional<TxError> {
            for (std::size_t i = begin; i < end; ++i) {
              if (auto err = void_or_failure([&] { return row(e, list[i]); })) return err;
            }
            return std::nullopt;
          }};
}
// A section of one step.
template <class Step>
Section one_step(Step step) {
  return {1, [step](Emission& e, std::size_t, std::size_t) {
            return void_or_failure([&] { return step(e); });
          }};
}
// A stage writing rows [begin, end) of a table.
template <class Stage>
Section rows_of(std::size_t rows, Stage stage) {
  return {rows, [stage](Emission& e, std::size_t begin, std::size_t end) {
            return void_or_failure([&] { return stage(e, begin, end); });
          }};
}

// Writes the sections in order and gives the first failure. With threads,
// their rows are shared out as tasks, each writing its own documents and
// notes from the shared state, which are joined in order: the documents,
// notes and failure are those of writing the rows in order on this thread.
std::optional<TxError> write_sections(Emission& e, std::vector<Section> sections);

// Whether the documents define a connectivity node: the shared set, then
// a task's own; a task remembers the identities it found undefined.
bool node_defined(Emission& e, const std::string& id);
// Takes a connectivity node as defined here; false when it already was.
bool take_node(Emission& e, const std::string& id);
// Takes a regulating control as defined here; false when it already was.
bool take_control(Emission& e, const std::string& id);

inline std::string text_of(const CompId& c) {
  return c.component_type() + "/" + c.local_id();
}

// The identity of a source record: its first "cgmes" identifier that reads
// as a UUID, kept as written; else the name-based identity of its text.
std::string metadata_mrid(const net::ComponentMetadata* record, const CompId& component);
// The same through the view's cache; without a view, from the text.
std::string mrid_by_metadata(Emission& e, const CompId& component);
// The node whose ConnectivityNode stands for `node`, when internal
// connections join it to one listed before it; else null.
const CompId* joined_node(const CgmesConnectivityView& v, const CompId& node);
// The retained name of a component, or its local id.
std::string detail_name(const Emission& e, const CompId& component);

// A component's metadata entry, looked up once for the several things a
// stage asks of it: its identity, its retained name, its record.
class ComponentFacts {
 public:
  ComponentFacts(Emission& e, const CompId& component);
  // As mrid_by_metadata and detail_name give them.
  std::string mrid();
  std::string name() const;
  const net::ComponentMetadata* record() const { return entry_ ? entry_->second.record : nullptr; }

 private:
  Emission& e_;
  const CompId& component_;
  CompMap<CgmesConnectivityView::MetadataEntry>::Entry* entry_;
};

const net::Terminal* terminal_record(const Emission& e, std::string_view type, std::string_view id,
                                     int number);
bool is_omitted_field(const Emission& e, std::string_view type, std::string_view id,
                      std::string_view field);

// The BaseVoltage of a voltage, written on first use; one per bit pattern.
const std::string& base_voltage_identity(Emission& e, double kv);

// Retained tap changers and transformer ends.
const net::TapChanger* tap_changer_record(const Emission& e, std::string_view transformer,
                                          int winding, net::TapChangerKind kind);
std::optional<net::TapChangerStep> current_tap_step(const net::TapChanger& t);
// A kept tap changer step's ratio as a CGMES ratio: an IIDM step's rho
// divides the winding's voltage ratio where a CGMES ratio multiplies it, so
// the steps an IIDM reading kept are written inverted.
double written_ratio(const Emission& e, double rho);
bool is_power_transformer(const Emission& e, std::string_view branch);
// Whether a branch is written as a line (ACLineSegment, SeriesCompensator or
// EquivalentBranch): no ratio (a stated ratio of 1 is a transformer's where
// the source states 0 for lines), shift or control between buses of one base
// voltage (or a line between two: an ACLineSegment where its ends are equal
// in siemens, else an EquivalentBranch), and no retained PowerTransformer;
// `local` is its local id.
bool written_as_line(const Emission& e, const net::Branch& b, std::string_view local);
// The same without the retained PowerTransformer check.
bool plain_line(const Emission& e, const net::Branch& b);
// Whether a branch joins a bus of the network to a boundary node (a
// boundary line): a line, stated on the base of its end in the network.
bool boundary_branch(const Emission& e, const net::Branch& b);
// Whether a line between buses of two base voltages has ends that differ in
// siemens: written as an EquivalentBranch, the per-unit branch, with its
// charging as an EquivalentShunt at each end.
bool equivalent_branch(const Emission& e, const net::Branch& b);
// The (g, b) per unit of each end's charging such a branch states, where
// not below the rounding of its series admittance.
std::array<std::optional<std::pair<double, double>>, 2> equivalent_end_shunts(
    const net::Branch& b);

// The elements one note names: how many, and the ids of the first five.
struct CountedIds {
  std::size_t count = 0;
  std::string ids;
  void add(std::string_view id) {
    if (++count > 5) return;
    if (count > 1) ids.append(", ");
    ids.append(id);
  }
  // "<count><what> (first: <ids>)", or nothing when none was counted.
  std::optional<std::string> note(std::string_view what) const {
    if (count == 0) return std::nullopt;
    return std::to_string(count) + std::string(what) + " (first: " + ids + ")";
  }
};
// An object's TP part: the topological node it stands on, by `property`
// (a terminal's, a connectivity node's or a DC node's).
inline void write_tp_node(Emission& e, std::string_view cls, std::string_view id,
                          std::string_view property, std::string_view node) {
  open_object(e.tp, cls, id, true);
  reference_property(e.tp, property, node);
  close_object(e.tp, cls);
}
// A terminal's SSH object: its connection state.
inline void write_terminal_connected(Emission& e, std::string_view cls, std::string_view id,
                                     bool connected) {
  open_object(e.ssh, cls, id, true);
  bool_property(e.ssh, "ACDCTerminal.connected", connected);
  close_object(e.ssh, cls);
}
// Pushes the note of `counted` (see CountedIds::note) as `kind`, where it
// counted any.
inline void push_counted(Emission& e, const core::diagnostic::DiagnosticInfo& kind,
                         const CountedIds& counted, std::string_view what) {
  if (auto text = counted.note(what)) e.push(kind, std::move(*text));
}
// The retained end of a winding, else the name-based one; two retained ends
// for one winding fail.
TxResult<std::string> transformer_end_mrid(Emission& e, std::string_view local,
                                           const std::string& transformer, int winding);
// The identity of a written AC equipment, or none.
std::optional<std::string> equipment_mrid(Emission& e, const CompId& equipment);
// The written line and terminal number of a boundary line, or none for any
// other equipment.
std::optional<std::pair<CompId, int>> boundary_line_side(const Emission& e, const CompId& line);
// A side of a tie line written as its halves: its half, at terminal 1.
std::optional<std::pair<CompId, int>> tie_half_side(const Emission& e, const CompId& branch,
                                                    int terminal);
std::optional<TxError> write_retained_tap_changers(Emission& e);
// The key of a winding's tap changer.
std::string tap_key(std::string_view transformer, int winding, net::TapChangerKind kind);

// Source limit groups; whether an equipment (any terminal when 0) has one.
void write_source_limit_groups(Emission& e);
bool has_source_limits(const Emission& e, std::string_view type, std::string_view local,
                       int terminal);

// The DC model: converter units, DC nodes and equipment, converters.
std::optional<TxError> write_dc_model(Emission& e);
// The two-terminal DC links of the balanced network as CGMES DC equipment.
std::optional<TxError> write_hvdc_links(Emission& e);
// The AC ends the converters of those links are written at, outside the
// detailed DC model: each end's bus and converter identity text.
struct LinkConverterEnd {
  net::BusNumber bus = 0;
  std::string local;
};
std::vector<LinkConverterEnd> link_converter_ends(const Emission& e);
// Notes on DC data CGMES has no place for.
void dc_notes(Emission& e);

// Stages of the detailed connectivity.
void build_connectivity_view(Emission& e);
// Gives each bus a TopologicalNode identity no other bus holds: a bus
// standing for a bus-breaker bus keeps its own, any other whose identity is
// taken takes one derived from it.
void distinct_topological_nodes(Emission& e);
void build_projection(Emission& e);
std::optional<TxError> check_node_containers(Emission& e);
std::string node_container_mrid(Emission& e, const CompId& container);
// The voltage level that holds the equipment of a terminal record or a bus.
std::string default_equipment_container(Emission& e, net::BusNumber bus,
                                        const net::Terminal* record);
// The source container of a component when the written documents hold it.
std::optional<std::string> resolve_equipment_container(Emission& e, std::string_view type,
                                                       std::string_view id,
                                                       const std::optional<std::string>& dflt);
// The containers and nodes of the detail, and its switching equipment, as
// sections; the second's state lives in `twins` (the balanced switch of
// each switch id), which must outlive its sections.
std::vector<Section> detailed_container_sections(Emission& e);
// The nodes of the detail, and after them those generated for buses.
struct NodeSections {
  std::vector<Section> detail, generated;
};
NodeSections detailed_node_sections(Emission& e);
// Whether a bus is one pypowsybl's bus view keeps only with a busbar
// section on its node (one terminal, or no branch's); and that section,
// named by `key`, on node `cn` of level `vl` and TopologicalNode `node`.
bool lone_bus(const Emission& e, net::BusNumber n);
void write_bus_section(Emission& e, const std::string& key, const std::string& vl,
                       const std::string& cn, const std::string& node);
// Whether a node's metadata says a boundary set defined it.
bool is_boundary_node(const net::ComponentMetadata* record);
// The boundary nodes, each with its boundary point, in the boundary set's
// equipment document.
void write_boundary_set(Emission& e);
using SwitchTwins = core::table::TextViewMap<const net::Switch*>;
std::vector<Section> detailed_switching_sections(Emission& e, SwitchTwins& twins);

// One terminal of an equipment: EQ, TP, SSH and, from a detailed record, SV.
std::string write_terminal(Emission& e, std::string_view equipment, std::string_view type,
                           std::string_view local, const net::Terminal* record, int number,
                           net::BusNumber bus, bool connected);
std::string terminal_identity_by_number(std::string_view equipment, int number);
void write_sv_power_flow(Emission& e, const std::string& terminal, std::optional<double> p,
                         std::optional<double> q);
void write_sv_status(Emission& e, const std::string& equipment, bool in_service);

// Row helpers: the local text of a table record (its uid, or its place),
// its identity, and its equipment container.
std::string local_text(const std::optional<std::string>& uid, std::string key);
std::string one_bus_key(net::BusNumber bus, std::size_t index);
std::string two_bus_key(net::BusNumber from, net::BusNumber to, std::size_t index);
std::string record_name(const std::optional<std::string>& uid, std::string_view type,
                        std::size_t index);
std::string row_mrid(Emission& e, std::string_view type, std::string_view kind,
                     const std::string& local);
std::string equipment_container(Emission& e, std::string_view type, std::string_view local,
                                net::BusNumber bus);
// The same with the record of the equipment's first terminal, found before.
std::string equipment_container(Emission& e, std::string_view type, std::string_view local,
                                net::BusNumber bus, const net::Terminal* first);
const std::string& base_voltage(Emission& e, double kv);
// A finite value, or a NOT_A_NUMBER note naming subject and property.
bool finite_or_note(Emission& e, std::string_view subject, std::string_view property, double value);
void checked_float(Emission& e, CgmesDocument& doc, std::string_view subject,
                   std::string_view property, double value);

// A retained property of a metadata record, or none.
const net::PropertyText* retained_text(const net::ComponentMetadata* record, std::string_view key);
// The metadata record of a table row, when the detail holds one.
const net::ComponentMetadata* row_metadata_record(const Emission& e, std::string_view type,
                                                  const std::string& local);
// A retained "true" or "false"; anything else, or no record, is none.
std::optional<bool> retained_flag(const net::ComponentMetadata* record, std::string_view key);
// The factor of a unit multiplier relative to kilo; none for an unknown one.
std::optional<double> unit_multiplier_scale(std::string_view name);

// Notes on retained detail and case metadata the documents have no place
// for; the case date goes to the model headers.
void retained_detail_notes(Emission& e);
// What becomes of the detail's boundary line records (after the projection).
void boundary_line_notes(Emission& e);
std::vector<std::string> case_metadata_items(const net::CaseMetadata& m, bool include_date);
// The values a reader of the written documents finds otherwise than the
// network states them, one note per element kind and field, after every
// other note.
void round_trip_losses(Emission& e, LossReport& losses);

// The one-terminal equipment of the balanced tables, rows [begin, end).
void write_loads(Emission& e, std::size_t begin, std::size_t end);
std::optional<TxError> write_generators(Emission& e, std::size_t begin, std::size_t end);
std::optional<TxError> write_storage_notes(Emission& e, std::size_t begin, std::size_t end);
std::optional<TxError> write_shunts(Emission& e, std::size_t begin, std::size_t end);
void write_static_var_compensators(Emission& e, std::size_t begin, std::size_t end);

// The written line each boundary injection stands for: the line at its
// boundary node, or of two lines there the one whose flow at the node it
// matches.
core::table::TextHashMap<std::string> boundary_injection_lines(Emission& e);
// What the model headers of a written set share.
struct ModelSetHeaders {
  std::string model_name, description, time, boundary_model;
};
// Rewrites a written set (EQ, TP, SSH, SV, EQ_BD) as one model per part of
// the equipment where boundary nodes join parts nothing else joins, with
// the shared reference data in the boundary set; false, and the set as it
// was, where no two parts meet at a boundary node. `together` lists the
// pairs of `apart` (equipment mRIDs) not written in two models.
bool split_models(std::vector<CgmesArtifact>& artifacts, const ModelSetHeaders& headers,
                  const core::table::TextHashMap<std::string>& companions,
                  const std::vector<std::pair<std::string, std::string>>& apart,
                  std::vector<std::size_t>& together);

// cgmes_write with the writing stages on up to `threads` threads, in tasks
// of `rows_per_task` rows (0: as many as share the rows out evenly; any
// count is written on threads, for tests). The output is the same whatever
// the counts.
TxResult<CgmesOutput> cgmes_write_on_threads(const net::BalancedNetwork& input,
                                             std::size_t threads, std::size_t rows_per_task,
                                             LossReport& losses);
// The same, its losses not kept.
TxResult<CgmesOutput> cgmes_write_on_threads(const net::BalancedNetwork& input,
                                             std::size_t threads, std::size_t rows_per_task);

// The two ways of the self-check: documents as the element writers lay
// them out (true when they pass), and any document by its XML events.
bool check_writer_layout_passes(const std::vector<CgmesArtifact>& artifacts);
// The same with the bodies cut into pieces of about `piece_size` bytes, read
// on up to `threads` threads.
bool check_writer_layout_in_pieces(const std::vector<CgmesArtifact>& artifacts,
                                   std::size_t threads, std::size_t piece_size);
std::optional<TxError> check_documents_by_events(const std::vector<CgmesArtifact>& artifacts);

// The writer's tasks share the library's task runner.
using core::parallel::for_each_on_threads;
using core::parallel::idle_processors;
using core::parallel::worker_threads;

// A writing failure of the CGMES target.
inline TxError failure(std::string message) {
  return TxError::emit("CGMES", std::move(message));
}

// Whether an identity authority is "cgmes", ignoring ASCII case.
inline bool cgmes_authority(const std::optional<std::string>& authority) {
  return authority && core::text::ascii_ieq(*authority, "cgmes");
}

}  // namespace kelvane::tx::format::cgmes::write
