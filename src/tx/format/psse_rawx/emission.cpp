// Writing the detailed connectivity as the node-breaker substation tables
// `sub`, `subnode`, `subswd` and `subterm`, with every loss reported.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/memory/prefetch.hpp"
#include "core/table/flat_table.hpp"
#include "tx/format/psse/facts.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse/vsc.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/network/component_order.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/local_text_index.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;

namespace {

using Meta = const net::ComponentMetadata*;

// Lookups keyed by the identities the network holds (which outlives the
// write), so that no text is copied.
template <class T>
using IdMap = net::validate_tables::IdMap<T>;
using BusSet = net::validate_tables::BusSet;
template <class T>
using BusMap = net::validate_tables::BusMap<T>;
using IdKey = const net::ComponentId*;

// Sets the value of `key`, the later call winning.
template <class Map, class K, class T>
void put(Map& map, K key, T value) {
  *map.try_emplace(key).first = std::move(value);
}

using core::table::RecordIndex;

// A table's value for each of the identities id_of(0) .. id_of(n - 1),
// given to `each(i, value)` in order (null where absent): the records that
// name one identity in a run (the nodes of a voltage level) mostly hold
// copies of it, which their shared parts tell without a hash, so a run is
// looked up once. The lookups are made a few runs apart ahead of their
// records: a run's local text is fetched, then its slot, then the identity
// the slot holds (which the probe compares).
template <class Table, class IdOf, class Each>
void find_runs(const Table& table, std::size_t n, IdOf&& id_of, Each&& each) {
  constexpr std::size_t kAhead = 8, kRing = 4 * kAhead;
  std::array<std::uint64_t, kRing> hash{};
  const auto starts = [&](std::size_t i) {
    return i == 0 || !(id_of(i).shared_mark() == id_of(i - 1).shared_mark());
  };
  decltype(table.find_hashed(0, std::declval<const net::ComponentId*>())) value = nullptr;
  for (std::size_t i = 0; i < n + 3 * kAhead; ++i) {
    if (i < n && starts(i)) id_of(i).prefetch_local();
    if (i >= kAhead && i - kAhead < n && starts(i - kAhead)) {
      const std::size_t j = i - kAhead;
      hash[j % kRing] = Table::hash_of(&id_of(j));
      table.prefetch(hash[j % kRing]);
    }
    if (i >= 2 * kAhead && i - 2 * kAhead < n && starts(i - 2 * kAhead))
      table.prefetch_key(hash[(i - 2 * kAhead) % kRing]);
    if (i >= 3 * kAhead) {
      const std::size_t j = i - 3 * kAhead;
      if (starts(j)) value = table.find_hashed(hash[j % kRing], &id_of(j));
      each(j, value);
    }
  }
}

// Terminals grouped by equipment in the order each equipment first comes,
// each group in terminal-number order: group g holds
// members[first[g]] to members[first[g + 1]] (grouped by counting).
struct TerminalGroups {
  std::vector<const net::ComponentId*> equipment;
  std::vector<std::uint32_t> first;
  std::vector<const net::Terminal*> members;
  // The terminals whose number is not their place in their group (1, 2, ...).
  std::size_t noncanonical = 0;
  std::size_t size() const { return equipment.size(); }
  std::span<const net::Terminal* const> of(std::size_t g) const {
    return {members.data() + first[g], members.data() + first[g + 1]};
  }
};

TerminalGroups group_terminals(const std::vector<net::Terminal>& terminals) {
  TerminalGroups groups;
  RecordIndex group_of;
  group_of.size_for(terminals.size());
  std::vector<std::uint32_t> group(terminals.size());
  std::vector<std::uint32_t> count;
  // Where every equipment identity's text was made in one InternScope,
  // equal identities hold one text: each is hashed by its text's place and
  // its type, without reading the text.
  bool scoped = !terminals.empty();
  {
    net::ComponentId::SharedMark mark;
    std::uint64_t scope = 0;
    for (const auto& t : terminals) {
      const auto m = t.equipment.shared_mark();
      if (m == mark) continue;
      mark = m;
      const std::uint64_t s = t.equipment.intern_scope();
      if (s == 0 || (scope != 0 && s != scope)) {
        scoped = false;
        break;
      }
      scope = s;
    }
  }
  const auto hash_of = [scoped](const net::ComponentId& id) {
    if (!scoped) return net::validate_tables::id_hash(id);
    const auto place = reinterpret_cast<std::uintptr_t>(&id.local_id());
    return core::table::mix(static_cast<std::uint64_t>(place) ^ id.component_type_hash());
  };
  // An equipment's terminals mostly come in a run, holding copies of one
  // identity: the group of the one before is taken without a hash. Each
  // group keeps the shared parts of its first identity beside it, which
  // tell a copy of it without fetching the terminal that holds it; the
  // slot of a terminal a few ahead is fetched (its hash reads no text
  // where the identities share a scope).
  std::vector<net::ComponentId::SharedMark> marks;
  marks.reserve(terminals.size());
  // The terminal numbers, read beside the identities.
  std::vector<std::uint8_t> read_numbers(terminals.size());
  constexpr std::size_t kAhead = 16;
  net::ComponentId::SharedMark last_mark;
  std::uint32_t last = RecordIndex::kNone;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    if (scoped && i + kAhead < terminals.size())
      group_of.prefetch(hash_of(terminals[i + kAhead].equipment));
    const auto& t = terminals[i];
    const auto mark = t.equipment.shared_mark();
    std::uint32_t at = last;
    if (!(mark == last_mark)) {
      const std::uint64_t h = hash_of(t.equipment);
      at = group_of.enter(h, static_cast<std::uint32_t>(groups.equipment.size()),
                          [&](std::uint32_t g) {
                            return marks[g] == mark || *groups.equipment[g] == t.equipment;
                          });
      if (at == RecordIndex::kNone) {
        at = static_cast<std::uint32_t>(groups.equipment.size());
        groups.equipment.push_back(&t.equipment);
        marks.push_back(mark);
        count.push_back(0);
      }
      last_mark = mark;
      last = at;
    }
    group[i] = at;
    read_numbers[i] = t.terminal;
    ++count[at];
  }
  groups.first.assign(count.size() + 1, 0);
  for (std::size_t g = 0; g < count.size(); ++g) groups.first[g + 1] = groups.first[g] + count[g];
  groups.members.resize(terminals.size());
  // The terminal numbers beside the members.
  std::vector<std::uint8_t> numbers(terminals.size());
  {
    std::vector<std::uint32_t> next(groups.first.begin(), groups.first.end() - 1);
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      const std::uint32_t to = next[group[i]]++;
      groups.members[to] = &terminals[i];
      numbers[to] = read_numbers[i];
    }
  }
  // Stable insertion sort of each (small) group by terminal number.
  for (std::size_t g = 0; g < count.size(); ++g) {
    const net::Terminal** list = groups.members.data() + groups.first[g];
    std::uint8_t* number = numbers.data() + groups.first[g];
    const std::size_t n = count[g];
    for (std::size_t i = 1; i < n; ++i) {
      const net::Terminal* t = list[i];
      const std::uint8_t k = number[i];
      std::size_t j = i;
      for (; j > 0 && k < number[j - 1]; --j) {
        list[j] = list[j - 1];
        number[j] = number[j - 1];
      }
      list[j] = t;
      number[j] = k;
    }
    for (std::size_t i = 0; i < n; ++i) groups.noncanonical += number[i] != i + 1 ? 1 : 0;
  }
  return groups;
}

bool same_id(const net::ComponentId* a, const net::ComponentId* b) { return a == b || *a == *b; }

// Record positions by identity, the later record of an identity winning.
// An identity holding the very local text of a record (a copy of its
// identity, or an equal text made in the same InternScope) is found by the
// text's place, without reading the text, where that tells the answer:
// - every record's text made in one InternScope and the identity's too:
//   an equal record holds that text, so a text no record holds is none's;
// - else, when no two records are equal: the record holding the text is
//   the one equal record.
// Any other identity, or one whose text the record found holds under
// another type, is found by the texts' hashes (indexed on first need where
// the records share a scope).
class PositionIndex {
 public:
  static constexpr std::uint32_t kNone = RecordIndex::kNone;
  // `ids`: the records' identities by position (null for none), which
  // outlive the index.
  explicit PositionIndex(std::vector<const net::ComponentId*> ids)
      : ids_(std::move(ids)), type_at_(ids_.size(), 0) {
    bool scoped = true;
    std::size_t type = 0;
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      const net::ComponentId* id = ids_[i];
      if (id == nullptr) continue;
      if (types_.empty() || !types_[type]->shares_type_entry(*id)) type = type_of(*id);
      type_at_[i] = static_cast<std::uint8_t>(type);
      const std::uint64_t s = id->intern_scope();
      scoped = scoped && s != 0 && (scope_ == 0 || s == scope_);
      scope_ = s;
    }
    if (!scoped) {
      scope_ = 0;
      make_slots();
      if (repeated_) return;
    }
    by_place_ = true;
    // Last first, each text once: a text's number is its last record's.
    places_.size_for(ids_.size());
    for (std::size_t i = ids_.size(); i-- > 0;)
      if (ids_[i] != nullptr && places_.find(*ids_[i]) == net::LocalTextIndex::kNone)
        places_.insert(*ids_[i], static_cast<std::uint32_t>(i));
  }
  // Whether the position of `id` (or kNone) is told without its text,
  // into `at`.
  bool find_by_place(const net::ComponentId& id, std::uint32_t& at) const {
    at = kNone;
    if (!of_record_type(id)) return true;
    if (!by_place_) return false;
    const std::uint32_t held = places_.find(id);
    // No record holds the text, so none is equal.
    if (held == net::LocalTextIndex::kNone) return scope_ != 0 && id.intern_scope() == scope_;
    // The record's type is told by one of its kind, read where the records
    // of a few types are told by their number (not the record, which lies
    // in no order).
    const net::ComponentId& record = types_.size() <= kTypesNumbered ? *types_[type_at_[held]]
                                                                      : *ids_[held];
    if (!record.shares_type_entry(id) && record.component_type() != id.component_type())
      return false;
    at = held;
    return true;
  }
  // The position of `id`, of hash `hash`, or kNone, by its text.
  std::uint32_t find_by_text(const net::ComponentId& id, std::uint64_t hash) const {
    if (!slots_made_) make_slots();
    return slots_.find(hash, [&](std::uint32_t o) { return same_id(ids_[o], &id); });
  }
  // The position of `id`, or kNone.
  std::uint32_t find(const net::ComponentId& id) const {
    std::uint32_t at = kNone;
    return find_by_place(id, at) ? at : find_by_text(id, net::validate_tables::id_hash(id));
  }
  // Fetches what finding an identity of hash `hash` by its text reads first.
  void prefetch(std::uint64_t hash) const {
    if (!slots_made_) make_slots();
    slots_.prefetch(hash);
  }

 private:
  // The number in types_ of the type of `id`, added when new.
  std::size_t type_of(const net::ComponentId& id) {
    for (std::size_t k = 0; k < types_.size(); ++k)
      if (types_[k]->shares_type_entry(id)) return k;
    for (std::size_t k = 0; k < types_.size(); ++k)
      if (types_[k]->component_type() == id.component_type()) return k;
    types_.push_back(&id);
    return types_.size() - 1;
  }
  // Whether some record is of the type of `id` (the records hold a few).
  bool of_record_type(const net::ComponentId& id) const {
    for (const net::ComponentId* t : types_)
      if (t->shares_type_entry(id)) return true;
    for (const net::ComponentId* t : types_)
      if (t->component_type() == id.component_type()) return true;
    return false;
  }
  // The records by the hashes of their identities, entered last first, an
  // identity entered before keeping its position (and telling that two
  // records are equal). Each local text is fetched a few records ahead of
  // its hash.
  void make_slots() const {
    slots_made_ = true;
    constexpr std::size_t kAhead = 8;
    const std::size_t n = ids_.size();
    std::vector<std::uint64_t> hashes(n, 0);
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i)
      if (ids_[i] != nullptr) ids_[i]->prefetch_local();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && ids_[i + kAhead] != nullptr) ids_[i + kAhead]->prefetch_local();
      if (ids_[i] != nullptr) hashes[i] = net::validate_tables::id_hash(*ids_[i]);
    }
    slots_.size_for(n);
    for (std::size_t i = n; i-- > 0;) {
      if (i >= kAhead && ids_[i - kAhead] != nullptr) slots_.prefetch(hashes[i - kAhead]);
      if (ids_[i] == nullptr) continue;
      if (slots_.enter(hashes[i], static_cast<std::uint32_t>(i), [&](std::uint32_t o) {
            return same_id(ids_[o], ids_[i]);
          }) != RecordIndex::kNone)
        repeated_ = true;
    }
  }

  // The records of more types than this are read for their types.
  static constexpr std::size_t kTypesNumbered = 256;
  std::vector<const net::ComponentId*> ids_;
  std::vector<const net::ComponentId*> types_;  // a record of each type
  std::vector<std::uint8_t> type_at_;           // by position, in types_
  std::uint64_t scope_ = 0;  // of every record's text, or 0
  net::LocalTextIndex places_;
  bool by_place_ = false;  // whether the places tell positions
  mutable bool slots_made_ = false;
  // Two records are equal (read where the records share no scope).
  mutable bool repeated_ = false;
  mutable RecordIndex slots_;
};

// The identities id_of(0) .. id_of(n - 1) (null for none).
template <class IdOf>
std::vector<const net::ComponentId*> identities(std::size_t n, IdOf&& id_of) {
  std::vector<const net::ComponentId*> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = id_of(i);
  return out;
}

// The record (`base` at its position) of each identity id_of(i), null
// where the index lacks it or the identity is none. Those the places do not
// tell are hashed first, each local text fetched a few identities ahead,
// and then found, each slot fetched ahead.
template <class T, class IdOf>
std::vector<const T*> resolve(const PositionIndex& index, const T* base, std::size_t n,
                              IdOf&& id_of) {
  std::vector<const T*> out(n, nullptr);
  struct Rest {
    const net::ComponentId* id;
    std::uint32_t i;
    std::uint64_t hash;
  };
  std::vector<Rest> rest;
  for (std::size_t i = 0; i < n; ++i)
    if (const net::ComponentId* id = id_of(i)) {
      std::uint32_t at = PositionIndex::kNone;
      if (!index.find_by_place(*id, at))
        rest.push_back(Rest{id, static_cast<std::uint32_t>(i), 0});
      else if (at != PositionIndex::kNone)
        out[i] = base + at;
    }
  constexpr std::size_t kTextsAhead = 8, kSlotsAhead = 16;
  const std::size_t m = rest.size();
  for (std::size_t k = 0; k < std::min(m, kTextsAhead); ++k) rest[k].id->prefetch_local();
  for (std::size_t k = 0; k < m; ++k) {
    if (k + kTextsAhead < m) rest[k + kTextsAhead].id->prefetch_local();
    rest[k].hash = net::validate_tables::id_hash(*rest[k].id);
  }
  for (std::size_t k = 0; k < std::min(m, kSlotsAhead); ++k) index.prefetch(rest[k].hash);
  for (std::size_t k = 0; k < m; ++k) {
    if (k + kSlotsAhead < m) index.prefetch(rest[k + kSlotsAhead].hash);
    if (const std::uint32_t at = index.find_by_text(*rest[k].id, rest[k].hash);
        at != PositionIndex::kNone)
      out[rest[k].i] = base + at;
  }
  return out;
}

// The metadata property keys the substation tables write back.
constexpr std::string_view kRecognisedKeys[] = {
    "psse_vm",    "psse_va",    "psse_zr",    "psse_zx",    "psse_rt",    "psse_xt",
    "psse_o1",    "psse_f1",    "psse_o2",    "psse_f2",    "psse_o3",    "psse_f3",
    "psse_o4",    "psse_f4",    "psse_srg",   "psse_xpu",   "psse_wpf",   "psse_isub",
    "psse_lati",  "psse_long",  "psse_stat",  "psse_type",  "psse_eqid",  "psse_gtap",
    "psse_wmod",  "psse_swdid", "psse_nstat", "psse_rate1", "psse_rate2", "psse_rate3",
    "psse_rmpct", "psse_bus_1", "psse_bus_2", "psse_bus_3", "psse_baslod"};

// True for one of `kRecognisedKeys`. The part after "psse_" of each is at
// most seven bytes: it is compared as one word of its bytes and length.
constexpr std::string_view kKeyPrefix = "psse_";
constexpr std::size_t kKeyRest = 7;
static_assert(std::all_of(std::begin(kRecognisedKeys), std::end(kRecognisedKeys),
                          [](std::string_view k) {
                            return k.starts_with(kKeyPrefix) && k.size() > kKeyPrefix.size() &&
                                   k.size() <= kKeyPrefix.size() + kKeyRest;
                          }));
constexpr std::uint64_t packed_rest(std::string_view rest) {
  std::uint64_t w = 0;
  for (std::size_t i = 0; i < rest.size(); ++i)
    w |= std::uint64_t{static_cast<unsigned char>(rest[i])} << (8 * i);
  return w | std::uint64_t{rest.size()} << 56;
}
// The packed word of a key of at most kKeyRest bytes after "psse_", or 0.
inline std::uint64_t packed_key(std::string_view key) {
  if (key.size() <= kKeyPrefix.size() || key.size() > kKeyPrefix.size() + kKeyRest ||
      std::memcmp(key.data(), kKeyPrefix.data(), kKeyPrefix.size()) != 0)
    return 0;
  if constexpr (std::endian::native != std::endian::little) {
    return packed_rest(key.substr(kKeyPrefix.size()));
  } else {
    // The rest read as two overlapping loads (bytes in place on a
    // little-endian machine) rather than byte by byte.
    const std::size_t n = key.size() - kKeyPrefix.size();
    const char* p = key.data() + kKeyPrefix.size();
    std::uint64_t w;
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      w = lo | std::uint64_t{hi} << (8 * (n - 4));
    } else {
      const auto byte = [&](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
      };
      w = byte(0) | byte(n / 2) | byte(n - 1);
    }
    return w | std::uint64_t{n} << 56;
  }
}
// The packed words of the keys in open-addressed slots (0: free).
//
// Its own shape, not core::table::FlatSet: a set of 35 words fixed at
// start, probed from a multiply-shift of the word, for every metadata
// property a write looks at. On the FlatSet (the full mixer, a slot of
// key and tag) a 10,000-bus node-breaker case took 6.0 M more instructions
// under callgrind (RAW write +0.65 %, RAWX write +0.46 %).
struct PackedKeys {
  static constexpr std::size_t kSlots = 128;
  std::uint64_t slots[kSlots] = {};
  static std::size_t start(std::uint64_t w) { return (w * core::table::kGolden) >> 57; }
  PackedKeys() {
    for (auto k : kRecognisedKeys) {
      const std::uint64_t w = packed_rest(k.substr(kKeyPrefix.size()));
      std::size_t i = start(w);
      while (slots[i] != 0 && slots[i] != w) i = (i + 1) % kSlots;
      slots[i] = w;
    }
  }
  bool contains(std::uint64_t w) const {
    for (std::size_t i = start(w); slots[i] != 0; i = (i + 1) % kSlots)
      if (slots[i] == w) return true;
    return false;
  }
};
const PackedKeys kPackedKeys;

bool recognised_key(std::string_view key) {
  const std::uint64_t w = packed_key(key);
  return w != 0 && kPackedKeys.contains(w);
}

std::optional<std::string_view> property(Meta m, std::string_view key) {
  if (m == nullptr) return std::nullopt;
  auto it = m->properties.find(key);
  if (it == m->properties.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::int64_t> parse_i64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || (t.front() == '-' && t.size() == 1)) return std::nullopt;
  const std::string_view digits = t.front() == '-' ? t.substr(1) : t;
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double v = 0.0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

using Found = std::optional<std::string_view>;

// Property keys of the substation tables (each one of kRecognisedKeys:
// "psse_" and at most kKeyRest bytes), with their packed words.
template <std::size_t N>
struct PropertyKeys {
  std::array<std::uint64_t, N> words{};
  explicit constexpr PropertyKeys(const std::array<std::string_view, N>& keys) {
    for (std::size_t k = 0; k < N; ++k) {
      if (!keys[k].starts_with(kKeyPrefix) || keys[k].size() <= kKeyPrefix.size() ||
          keys[k].size() > kKeyPrefix.size() + kKeyRest ||
          std::find(std::begin(kRecognisedKeys), std::end(kRecognisedKeys), keys[k]) ==
              std::end(kRecognisedKeys))
        throw std::logic_error("not a substation property key");
      words[k] = packed_rest(keys[k].substr(kKeyPrefix.size()));
    }
  }
};

// The values of several properties: one walk of the record's properties,
// each key compared as its packed word.
template <std::size_t N>
std::array<Found, N> properties(Meta m, const PropertyKeys<N>& keys) {
  std::array<Found, N> out{};
  if (m == nullptr) return out;
  for (const auto& [key, value] : m->properties) {
    const std::uint64_t w = packed_key(std::string_view(key));
    if (w == 0) continue;
    for (std::size_t k = 0; k < N; ++k)
      if (keys.words[k] == w) {
        out[k] = std::string_view(value);
        break;
      }
  }
  return out;
}

SinkCell int_cell(std::int64_t v) {
  SinkCell c;
  c.kind = SinkCell::Kind::Int;
  c.i = v;
  return c;
}

SinkCell bus_cell(net::BusNumber v) {
  SinkCell c;
  c.kind = SinkCell::Kind::UInt;
  c.u = v;
  return c;
}

SinkCell real_cell(double v) {
  SinkCell c;
  if (!std::isfinite(v)) return c;
  c.kind = SinkCell::Kind::Float;
  c.f = v;
  return c;
}

SinkCell text_cell(std::string_view t) {
  SinkCell c;
  c.kind = SinkCell::Kind::Text;
  c.text = t;
  return c;
}

SinkCell plain_cell(SinkCell::Kind kind, std::string_view t) {
  SinkCell c;
  c.kind = kind;
  c.text = t;
  return c;
}

// The cells of a property's value (`t`), or of the fallback. A value that
// the document writes back as its own text is passed as that text.
SinkCell float_cell(Found t, double fallback) {
  if (t) {
    if (t->find('.') != std::string_view::npos && plain_number(*t))
      return plain_cell(SinkCell::Kind::PlainFloat, *t);
    if (auto v = parse_f64(*t); v && std::isfinite(*v)) return real_cell(*v);
  }
  return real_cell(fallback);
}

SinkCell nullable_float_cell(Found t, double fallback) {
  if (t && *t == "null") return SinkCell{};
  return float_cell(t, fallback);
}

SinkCell integer_cell(Found t, std::int64_t fallback) {
  if (t) {
    if (t->find('.') == std::string_view::npos && plain_number(*t))
      return plain_cell(SinkCell::Kind::PlainInt, *t);
    if (auto v = parse_i64(*t)) return int_cell(*v);
    if (auto d = parse_f64(*t)) {
      constexpr double kTwo63 = 9223372036854775808.0;
      if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) <= kTwo63) {
        if (*d >= kTwo63) return int_cell(std::numeric_limits<std::int64_t>::max());
        return int_cell(static_cast<std::int64_t>(*d));
      }
    }
  }
  return int_cell(fallback);
}

std::optional<net::BusNumber> metadata_bus_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v == 0) return std::nullopt;
  return v;
}

void push(collect::FindingCollector& c, const core::diagnostic::DiagnosticInfo& entry,
          std::string message) {
  collect::push_finding(c, entry, std::move(message));
}

// The losses of the substation tables, before anything is written; the
// metadata records (by position) that hold a property the tables write back
// are marked in `keyed`, left empty where none does.
void report_losses(const net::DetailedConnectivity& dc, const TerminalGroups& groups,
                   collect::FindingCollector& c, std::vector<char>& keyed) {
  struct Kind {
    std::size_t n;
    std::string_view text;
  };
  const Kind kinds[] = {
      {dc.subnetworks.size(), "subnetwork"},
      {dc.bus_breaker_buses.size(), "bus breaker bus"},
      {dc.calculated_buses.size(), "calculated bus"},
      {dc.junctions.size(), "junction"},
      {dc.operational_limit_groups.size(), "operational limit group"},
      {dc.tap_changers.size(), "tap changer"},
      {dc.equipment_reactive_limits.size(), "equipment reactive limit"},
      {dc.boundary_lines.size(), "boundary line"},
      {dc.tie_lines.size(), "tie line"},
      {dc.dc_converter_units.size(), "DC converter unit"},
      {dc.dc_topological_nodes.size(), "DC topological node"},
      {dc.dc_nodes.size(), "DC node"},
      {dc.dc_grounds.size(), "DC ground"},
      {dc.dc_busbars.size(), "DC busbar"},
      {dc.dc_lines.size(), "DC line detail"},
      {dc.dc_series_devices.size(), "DC series device"},
      {dc.dc_switches.size(), "DC topology switch"},
      {dc.voltage_source_converters.size(), "voltage source converter detail"},
      {dc.line_commutated_converters.size(), "line commutated converter detail"},
  };
  for (const auto& k : kinds)
    if (k.n != 0)
      push(c, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(k.n) + " detailed " + std::string(k.text) +
               " record(s) dropped: PSS/E RAWX substation tables cannot represent them");
  if (!dc.omitted_fields.empty())
    push(c, codes::EMIT_PSSE_FIELD_DROPPED,
         std::to_string(dc.omitted_fields.size()) +
             " detailed source omission marker(s) dropped: PSS/E RAWX cannot retain source "
             "absence markers");
  std::size_t n = 0;
  for (const auto& s : dc.substations)
    n += s.geographical_tags.size() + (s.country ? 1 : 0) + (s.operator_ ? 1 : 0);
  if (n != 0)
    push(c, codes::EMIT_PSSE_FIELD_DROPPED,
         std::to_string(n) +
             " substation country, operator, or geographical tag value(s) dropped: PSS/E RAWX "
             "`sub` has no corresponding fields");
  n = 0;
  std::size_t held = 0;
  for (const auto& m : dc.component_metadata) {
    n += m.aliases.size() + m.external_identifiers.size() + (m.equipment_container ? 1 : 0) +
         (m.fictitious ? 1 : 0);
    for (const auto& [k, v] : m.properties)
      if (!recognised_key(k)) ++n;
      else ++held;
  }
  // The records are marked in a second walk, where any holds one (a network
  // read from PSS/E substation data).
  keyed.clear();
  if (held != 0) {
    keyed.assign(dc.component_metadata.size(), 0);
    for (std::size_t i = 0; i < keyed.size(); ++i)
      for (const auto& [k, v] : dc.component_metadata[i].properties)
        if (recognised_key(k)) keyed[i] = 1;
  }
  if (n != 0)
    push(c, codes::EMIT_PSSE_EXTRAS_DROPPED,
         std::to_string(n) +
             " detailed component metadata value(s) dropped: PSS/E RAWX emits only its named "
             "substation, node, switch, and terminal fields");
  if (!dc.switches.empty()) {
    std::size_t retained = 0, lbs = 0;
    for (const auto& s : dc.switches) {
      retained += s.retained ? 1 : 0;
      lbs += s.kind == net::TopologySwitchKind::load_break_switch ? 1 : 0;
    }
    if (retained != 0)
      push(c, codes::EMIT_PSSE_FIELD_DROPPED,
           std::to_string(retained) +
               " topology switch retained flag(s) dropped: PSS/E RAWX switching device records "
               "have no retained field");
    if (lbs != 0)
      push(c, codes::EMIT_PSSE_VALUE_COLLAPSED,
           std::to_string(lbs) +
               " load break switch kind(s) emitted as disconnectors: PSS/E RAWX has no distinct "
               "load break switch code");
  }
  if (!dc.terminals.empty()) {
    std::size_t ids = 0, buses = 0, open = 0, flows = 0;
    const std::size_t odd = groups.noncanonical;
    for (const auto& t : dc.terminals) {
      ids += t.component ? 1 : 0;
      buses += (t.bus ? 1 : 0) + (t.connectable_bus ? 1 : 0);
      open += t.connected ? 0 : 1;
      flows += (t.active_power_mw ? 1 : 0) + (t.reactive_power_mvar ? 1 : 0);
    }
    const std::pair<std::size_t, std::string_view> reports[] = {
        {ids, "terminal component identities"},
        {buses, "terminal bus and connectable bus references"},
        {open, "disconnected terminal flags"},
        {flows, "terminal active and reactive power values"},
        {odd, "noncanonical terminal sequence numbers"}};
    for (const auto& [count, what] : reports)
      if (count != 0)
        push(c, codes::EMIT_PSSE_FIELD_DROPPED,
             std::to_string(count) + " " + std::string(what) +
                 " dropped: PSS/E RAWX `subterm` has no corresponding field");
  }
}

std::optional<std::string_view> type_code(std::string_view type, std::size_t terminals) {
  if (terminals == 1) {
    if (type == "load") return "L";
    if (type == "shunt") return "F";
    if (type == "generator") return "M";
  } else if (terminals == 2) {
    if (type == "branch") return "B";
    if (type == "hvdc") return "D";
    if (type == "transformer") return "2";
  } else if (terminals == 3 && type == "transformer") {
    return "3";
  }
  return std::nullopt;
}

}  // namespace

Value sink_value(const SinkCell& c) {
  switch (c.kind) {
    case SinkCell::Kind::Int:
      return Value(c.i);
    case SinkCell::Kind::UInt:
      return Value(c.u);
    case SinkCell::Kind::Float:
      return Value(c.f);
    case SinkCell::Kind::Text:
      return Value(std::string(c.text));
    case SinkCell::Kind::PlainInt:
      return Value(parse_i64(c.text).value_or(0));
    case SinkCell::Kind::PlainFloat:
      return Value(parse_f64(c.text).value_or(0.0));
    default:
      return Value(nullptr);
  }
}

void TableSink::cell(const SinkCell& c) { cells_.push_back(sink_value(c)); }

void TreeSink::begin_table(std::string_view name, const std::vector<std::string_view>& fields) {
  name_ = std::string(name);
  fields_ = fields;
  rows_.clear();
}

void TreeSink::row(Value::Array& cells) { rows_.emplace_back(std::move(cells)); }

void TreeSink::end_table(bool keep_empty) {
  if (rows_.empty() && !keep_empty) return;
  tables_.insert_or_assign(std::move(name_), table_value(fields_, std::move(rows_)));
  rows_ = Value::Array();
}

Value table_value(const std::vector<std::string_view>& fields, Value::Array rows) {
  Value::Array names;
  names.reserve(fields.size());
  for (auto f : fields) names.emplace_back(std::string(f));
  Value::Object table;
  table.insert_or_assign("data", Value(std::move(rows)));
  table.insert_or_assign("fields", Value(std::move(names)));
  return Value(std::move(table));
}

const std::vector<EquipmentKeyFields>& equipment_key_fields() {
  static const std::vector<EquipmentKeyFields> k{{"load", {"ibus"}, "loadid"},
                                                 {"fixshunt", {"ibus"}, "shntid"},
                                                 {"generator", {"ibus"}, "machid"},
                                                 {"acline", {"ibus", "jbus"}, "ckt"},
                                                 {"transformer", {"ibus", "jbus", "kbus"}, "ckt"},
                                                 {"swshunt", {"ibus"}, "shntid"},
                                                 {"twotermdc", {"ipr", "ipi"}, "name"},
                                                 {"vscdc", {"ibus1", "ibus2"}, "name"}};
  return k;
}

namespace {

// Component identity to the key of the element table row written for it
// (by position in `keys`); the views point into the network and the type
// names of the identities.
class EquipmentKeyRows {
 public:
  // Room for `identities` distinct identities.
  explicit EquipmentKeyRows(std::size_t identities) {
    slots_.size_for(identities);
    keys.reserve(identities);
    pending_.reserve(identities);
  }
  // Moved only: `keys` may view `owned`.
  EquipmentKeyRows(EquipmentKeyRows&&) = default;
  EquipmentKeyRows& operator=(EquipmentKeyRows&&) = default;
  EquipmentKeyRows(const EquipmentKeyRows&) = delete;
  EquipmentKeyRows& operator=(const EquipmentKeyRows&) = delete;
  // The keys, as views of the element rows read (which outlive the map) or
  // of the keys made from table cells, kept in `owned`.
  std::vector<EquipmentKeyView> keys;
  std::deque<EquipmentKey> owned;
  // Names key `at` by an identity (of a component type hashed `type_hash`),
  // the later call for an identity winning; entered by `enter_all`.
  void put(ComponentIdView id, std::size_t type_hash, std::uint32_t at) {
    pending_.push_back(Entry{id, hash(type_hash, id.local), Short(id.local), at});
  }
  // Enters the identities put, in the order put, each slot fetched a few
  // identities ahead. The entries take the list put in place: an identity
  // met before leaves its entry there, the others move down over it.
  void enter_all() {
    constexpr std::size_t kAhead = 16;
    entries_ = std::move(pending_);
    pending_ = {};
    const std::size_t n = entries_.size();
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i) slots_.prefetch(entries_[i].hash);
    std::uint32_t pos = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) slots_.prefetch(entries_[i + kAhead].hash);
      const Entry e = entries_[i];
      const std::uint32_t held = slots_.enter(
          e.hash, pos, [&](std::uint32_t o) { return same(entries_[o], e.hash, e.id, e.head); });
      if (held == RecordIndex::kNone)
        entries_[pos++] = e;
      else
        entries_[held].key = e.key;
    }
    entries_.resize(pos);
  }
  const EquipmentKeyView* find(const net::ComponentId& id) const {
    const std::string_view local = id.local_id();
    return find_hashed({id.component_type(), local}, hash(id.component_type_hash(), local),
                       Short(local));
  }
  // find(id_of(i)) for each i below n: the identities hashed first, each
  // local text fetched a few ahead and its short form kept, then found, each
  // slot fetched ahead; an entry of a short local text is matched from its
  // own bytes, without reading either text again.
  template <class IdOf>
  std::vector<const EquipmentKeyView*> find_all(std::size_t n, IdOf&& id_of) const {
    constexpr std::size_t kIdsAhead = 8, kTextsAhead = 8, kSlotsAhead = 16;
    struct Probe {
      ComponentIdView id;
      std::uint64_t hash;
      Short head;
    };
    // The probes of the identities up to kSlotsAhead ahead, in a ring.
    constexpr std::size_t kRing = 32;
    static_assert(kSlotsAhead < kRing);
    std::array<Probe, kRing> probes;
    const auto probe = [&](std::size_t i) {
      const net::ComponentId& id = id_of(i);
      const std::string_view local = id.local_id();
      Probe& p = probes[i % kRing];
      p = Probe{{id.component_type(), local}, hash(id.component_type_hash(), local), Short(local)};
      slots_.prefetch(p.hash);
    };
    // Each identity is fetched, then its local text, then its slot.
    constexpr std::size_t kTexts = kSlotsAhead + kTextsAhead, kIds = kTexts + kIdsAhead;
    for (std::size_t i = 0; i < std::min(n, kIds); ++i) core::memory::prefetch_read(&id_of(i));
    for (std::size_t i = 0; i < std::min(n, kTexts); ++i) id_of(i).prefetch_local();
    for (std::size_t i = 0; i < std::min(n, kSlotsAhead); ++i) probe(i);
    std::vector<const EquipmentKeyView*> out(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kIds < n) core::memory::prefetch_read(&id_of(i + kIds));
      if (i + kTexts < n) id_of(i + kTexts).prefetch_local();
      if (i + kSlotsAhead < n) probe(i + kSlotsAhead);
      const Probe& p = probes[i % kRing];
      out[i] = find_hashed(p.id, p.hash, p.head);
    }
    return out;
  }

 private:
  // The first sixteen bytes of a local text, zero-padded: two texts of one
  // size of at most sixteen bytes are equal where these are.
  struct Short {
    std::uint64_t a = 0, b = 0;
    Short() = default;
    explicit Short(std::string_view t) {
      char bytes[16] = {};
      std::memcpy(bytes, t.data(), std::min<std::size_t>(16, t.size()));
      std::memcpy(&a, bytes, 8);
      std::memcpy(&b, bytes + 8, 8);
    }
    bool operator==(const Short&) const = default;
  };
  struct Entry {
    ComponentIdView id;
    std::uint64_t hash;
    Short head;
    std::uint32_t key;
  };
  static bool same(const Entry& e, std::uint64_t h, ComponentIdView v, const Short& head) {
    if (e.hash != h || e.id.local.size() != v.local.size() || !(e.head == head)) return false;
    if (v.local.size() > 16 &&
        std::memcmp(e.id.local.data() + 16, v.local.data() + 16, v.local.size() - 16) != 0)
      return false;
    return e.id.type.size() == v.type.size() &&
           std::memcmp(e.id.type.data(), v.type.data(), v.type.size()) == 0;
  }
  const EquipmentKeyView* find_hashed(ComponentIdView v, std::uint64_t h, const Short& head) const {
    const std::uint32_t at =
        slots_.find(h, [&](std::uint32_t o) { return same(entries_[o], h, v, head); });
    return at == RecordIndex::kNone ? nullptr : &keys[entries_[at].key];
  }
  // An identity's hash as `id_hash` makes it.
  static std::uint64_t hash(std::size_t type_hash, std::string_view local) {
    return core::table::mix(core::table::fold_text(local) ^ type_hash);
  }
  std::vector<Entry> entries_, pending_;
  RecordIndex slots_;
};

// The element table rows of table k (in the order of
// `equipment_key_fields`) paired with their records: `rows(k, n, code_of,
// take)` gives `take(r, key)` the key of each row r below n that it has,
// its type code `code_of(r)`, or the failure of a row.
template <class Rows>
TxResult<EquipmentKeyRows> paired_identity_rows(Rows&& rows,
                                                   const net::BalancedNetwork& network) {
  const auto& n = network.body();
  const std::size_t count = n.loads->size() + n.shunts->size() + n.generators->size() +
                            n.branches->size() + n.transformers_3w->size() + n.hvdc->size();
  // A record names one identity, a transformer two or three.
  EquipmentKeyRows map(count + n.branches->size() + 2 * n.transformers_3w->size());
  map.keys.reserve(count);
  // The component types a record names, with their hashes.
  struct Types {
    std::vector<std::string_view> names;
    std::vector<std::size_t> hashes;
    explicit Types(std::vector<std::string_view> t) : names(std::move(t)) {
      for (auto name : names) hashes.push_back(std::hash<std::string_view>{}(name));
    }
  };
  struct Record {
    const std::optional<std::string>* uid;
    std::string_view code;
    const Types* types;
  };
  const auto walk = [&](std::size_t k, const std::vector<Record>& records) -> std::optional<TxError> {
    return rows(k, records.size(), [&](std::size_t r) { return records[r].code; },
                [&](std::size_t r, auto&& key) -> std::optional<TxError> {
      if (!*records[r].uid) return std::nullopt;
      const std::string& uid = **records[r].uid;
      const auto at = static_cast<std::uint32_t>(map.keys.size());
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(key)>, EquipmentKey>) {
        const EquipmentKey& kept = map.owned.emplace_back(std::move(key));
        map.keys.push_back(EquipmentKeyView{kept.buses, kept.type, kept.id});
      } else {
        map.keys.push_back(key);
      }
      const Types& types = *records[r].types;
      for (std::size_t k = 0; k < types.names.size(); ++k) {
        const std::string_view type = types.names[k];
        if (!net::ComponentId::valid_part(type) || !net::ComponentId::valid_part(uid)) {
          KV_TRY(id, component_id(type, uid));
          (void)id;
        }
        map.put(ComponentIdView{type, uid}, types.hashes[k], at);
      }
      return std::nullopt;
    });
  };
  std::vector<Record> list;
  const auto collect = [&](const auto& table, auto&& keep, std::string_view code,
                           const Types& types) {
    list.clear();
    for (const auto& r : table)
      if (keep(r)) list.push_back({&r.uid, code, &types});
  };
  const auto all = [](const auto&) { return true; };
  const auto is_line = [](const net::Branch& b) { return b.tap == 0.0 && b.shift == 0.0; };

  static const Types kLoad({net::kLoadType}), kShunt({net::kShuntType}),
      kGenerator({net::kGeneratorType}), kBranch({net::kBranchType}),
      kTwoWinding({net::kBranchType, "transformer"}),
      kThreeWinding({net::kBranchType, "transformer", net::kTransformer3WType}),
      kHvdc({net::kHvdcType});
  collect(*n.loads, all, "L", kLoad);
  KV_CHECK(walk(0, list));
  collect(*n.shunts, [](const net::Shunt& s) { return !s.control; }, "F", kShunt);
  KV_CHECK(walk(1, list));
  collect(*n.generators, all, "M", kGenerator);
  KV_CHECK(walk(2, list));
  collect(*n.branches, is_line, "B", kBranch);
  KV_CHECK(walk(3, list));
  {
    std::vector<Record> tx;
    for (const auto& b : *n.branches)
      if (!is_line(b)) tx.push_back({&b.uid, "2", &kTwoWinding});
    for (const auto& t : *n.transformers_3w) tx.push_back({&t.uid, "3", &kThreeWinding});
    KV_CHECK(walk(4, tx));
  }
  collect(*n.shunts, [](const net::Shunt& s) { return s.control.has_value(); }, "S", kShunt);
  KV_CHECK(walk(5, list));
  // The two-terminal records come first, then the VSC DC lines, each in
  // table order.
  collect(*n.hvdc, [](const net::Hvdc& h) { return !psse::is_vsc_link(h); }, "D", kHvdc);
  KV_CHECK(walk(6, list));
  collect(*n.hvdc, [](const net::Hvdc& h) { return psse::is_vsc_link(h); }, "V", kHvdc);
  KV_CHECK(walk(7, list));
  map.enter_all();
  return map;
}

// The keys of element table rows read from RAWX tables.
TxResult<EquipmentKeyRows> equipment_identity_rows(const TableObject& tables,
                                                   const net::BalancedNetwork& network) {
  const auto& fields = equipment_key_fields();
  return paired_identity_rows(
      [&](std::size_t k, std::size_t n, auto&& code_of, auto&& take) -> std::optional<TxError> {
        KV_TRY(t, read_table_rows(tables, fields[k].table));
        if (!t) return std::nullopt;
        const std::size_t pairs = std::min(t->size(), n);
        const KeyColumns columns = key_columns(*t, fields[k].buses, fields[k].id);
        for (std::size_t r = 0; r < pairs; ++r) {
          KV_TRY(key, key_at(*t, t->row(r), code_of(r), columns));
          KV_CHECK(take(r, std::move(key)));
        }
        return std::nullopt;
      },
      network);
}

// The keys of element records already read as identity rows.
TxResult<EquipmentKeyRows> equipment_identity_rows(const IdentityRows& rows,
                                                   const net::BalancedNetwork& network) {
  return paired_identity_rows(
      [&](std::size_t k, std::size_t n, auto&& code_of, auto&& take) -> std::optional<TxError> {
        const auto& table = rows[k];
        const std::size_t pairs = std::min(table.size(), n);
        for (std::size_t r = 0; r < pairs; ++r) {
          // The rows outlive the keys, which view them; a type code is kept
          // in capitals (the codes given are).
          const std::string_view code = code_of(r);
          if (std::none_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
            KV_CHECK(take(r, EquipmentKeyView{table[r].buses, code, table[r].id}));
            continue;
          }
          EquipmentKey key;
          key.buses = table[r].buses;
          key.id = table[r].id;
          key.type = std::string(code);
          for (char& c : key.type)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
          KV_CHECK(take(r, std::move(key)));
        }
        return std::nullopt;
      },
      network);
}

}  // namespace

std::optional<TxError> write_substations(TableObject& tables, const net::BalancedNetwork& network,
                                         collect::FindingCollector& collector) {
  TreeSink sink(tables);
  return write_substations(sink, tables, network, collector);
}

namespace {

// Equipment terminals left out of a table: their count, by the kind of
// their equipment, and the first equipment named.
struct UnplacedTerminals {
  std::size_t count = 0;
  std::map<std::string, std::size_t, std::less<>> kinds;
  std::size_t equipment = 0;
  const net::ComponentId* last = nullptr;
  std::vector<std::string> first;
  // Where the equipment comes in another order than the note names it in
  // (`later`): the equipment as it comes (`pending`), and afterwards
  // (`name_first`) the first five in identity order (equal identities by
  // their position `at`), named in that order.
  bool later = false;
  struct Met {
    const net::ComponentId* id;
    std::size_t at;
  };
  std::vector<Met> pending, met;
  // The count of the kind added last, and an identity of that kind: the
  // next of the same type entry counts there without a search.
  std::size_t* last_kind = nullptr;
  const net::ComponentId* last_kind_of = nullptr;
  void add(const net::ComponentId& of, std::size_t at) {
    ++count;
    if (last_kind_of == nullptr || !of.shares_type_entry(*last_kind_of)) {
      const std::string_view kind = of.component_type();
      auto it = kinds.find(kind);
      if (it == kinds.end()) it = kinds.emplace(std::string(kind), 0).first;
      last_kind = &it->second;
      last_kind_of = &of;
    }
    ++*last_kind;
    if (last == &of) return;
    last = &of;
    ++equipment;
    if (!later) {
      if (equipment <= 5) first.push_back(of.text());
      return;
    }
    pending.push_back(Met{&of, at});
  }
  void name_first() {
    // The first five of those met, in one pass over them: each identity's
    // text is fetched a few ahead of its comparison (the equipment lies
    // apart in the network).
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (i + kAhead < pending.size()) pending[i + kAhead].id->prefetch_local();
      if (i + kAhead / 2 < pending.size())
        core::memory::prefetch_read(pending[i + kAhead / 2].id->local_id().data());
      const Met& m = pending[i];
      if (met.size() == 5 && !before(m, met.back())) continue;
      if (met.size() == 5) met.pop_back();
      met.insert(std::upper_bound(met.begin(), met.end(), m,
                                  [](const Met& a, const Met& b) { return before(a, b); }),
                 m);
    }
    pending = {};
    for (const Met& m : met) first.push_back(m.id->text());
    met.clear();
  }
  // The order of `net::positions_in_component_order`.
  static bool before(const Met& a, const Met& b) {
    if (!a.id->shares_type_entry(*b.id))
      if (const int c = a.id->component_type().compare(b.id->component_type()); c != 0)
        return c < 0;
    if (!a.id->shares_local_text(*b.id))
      if (const int c = a.id->local_id().compare(b.id->local_id()); c != 0) return c < 0;
    return a.at < b.at;
  }
  std::string describe() const {
    std::string out;
    for (const auto& [kind, n] : kinds)
      out += (out.empty() ? "" : ", ") + kind + "=" + std::to_string(n);
    out += "; first: ";
    for (std::size_t i = 0; i < first.size(); ++i) out += (i ? ", " : "") + first[i];
    if (equipment > first.size()) out += ", ...";
    return out;
  }
};

// A connectivity node as written: its substation and voltage level (by
// position), its node number within the substation and its bus.
struct SubstationNode {
  std::uint32_t sub = 0, level = 0;
  std::int32_t inode = 0;
  bool numbered = false;
  net::BusNumber bus = 0;
};

// The four substation tables of one network's detailed connectivity. Every
// record is numbered by its position; identities are looked up once, while
// the indexes are built, and the rows are written from the numbers.
class SubstationTables {
 public:
  // A node's number is the one `numbers` gives it, where given.
  // `keyed` marks the metadata records that hold a property written back
  // (empty: none does).
  SubstationTables(TableSink& sink, const net::BalancedNetwork& network,
                   collect::FindingCollector& collector, const TerminalGroups& groups,
                   const psse::NodeNumbers* numbers, const std::vector<char>& keyed)
      : sink_(sink),
        network_(network),
        collector_(collector),
        dc_(**network->detailed_connectivity),
        groups_(groups),
        records_(dc_.component_metadata),
        numbers_(numbers),
        keyed_(keyed) {
    // A record of no name and no property reads as no record in every
    // table: where every record is so, none is looked up.
    if (std::any_of(records_.begin(), records_.end(), [](const net::ComponentMetadata& m) {
          return m.name.has_value() || !m.properties.empty();
        }))
      meta_.emplace(
          identities(records_.size(), [&](std::size_t i) { return &records_[i].component; }));
  }

  std::optional<TxError> write_sub();
  std::optional<TxError> locate_nodes();
  std::optional<TxError> number_free_nodes();
  std::optional<TxError> write_subnode();
  std::optional<TxError> write_subswd();
  void write_connectors(const std::vector<Meta>& switch_meta,
                        const std::vector<const SubstationNode*>& switch_ends);
  // `identities` gives the element rows that name the terminals' equipment.
  using IdentityRowsOf = std::function<TxResult<EquipmentKeyRows>()>;
  std::optional<TxError> write_subterm(const IdentityRowsOf& identities);

 private:
  // The record `m` where it holds a property the tables write back, else
  // null: the properties of the others are not searched.
  Meta keyed(Meta m) const {
    return m != nullptr && !keyed_.empty() &&
                   keyed_[static_cast<std::size_t>(m - records_.data())] != 0
               ? m
               : nullptr;
  }
  // The metadata of each of n identities.
  template <class IdOf>
  std::vector<Meta> metadata(std::size_t n, IdOf&& id_of) const {
    if (!meta_) return std::vector<Meta>(n, nullptr);
    return resolve(*meta_, records_.data(), n, id_of);
  }
  // The nodes of n identities (`id_of(i)`, null for none), null where unknown.
  template <class IdOf>
  std::vector<const SubstationNode*> nodes_of(std::size_t n, IdOf&& id_of) const {
    return resolve(*node_index_, nodes_.data(), n, id_of);
  }
  const net::ComponentId& level_id(const SubstationNode& node) const {
    return dc_.voltage_levels[node.level].component;
  }
  // Whether `node` lies in the voltage level `level` names. The shared
  // parts of an identity found to name each level are kept: its copies (the
  // levels of a level's terminals mostly are) are told without reading
  // either text or the level's record.
  bool in_level(const SubstationNode& node, const net::ComponentId& level) {
    net::ComponentId::SharedMark& known = level_marks_[node.level];
    const net::ComponentId::SharedMark mark = level.shared_mark();
    if (known == mark) return true;
    if (!(level_id(node) == level)) return false;
    known = mark;
    return true;
  }
  static std::uint64_t node_key(std::size_t sub, std::int32_t number) {
    return (static_cast<std::uint64_t>(sub) << 32) | static_cast<std::uint32_t>(number);
  }
  std::int64_t level_substation(std::uint32_t level);
  bool terminal_code(std::size_t g, std::string_view& code, std::string_view& eqid,
                     const std::vector<Meta>& group_meta,
                     const std::vector<const EquipmentKeyView*>& group_key);
  void terminal_rows(std::string_view code, std::string_view eqid,
                     const std::vector<const SubstationNode*>& at, Meta m,
                     const EquipmentKeyView* record);
  void name_converter_terminals(const EquipmentKeyRows& identity_rows,
                                std::vector<const EquipmentKeyView*>& group_key) const;
  std::map<net::ComponentId, std::string> facts_device_rows() const;
  bool on_own_busbar(const net::ComponentId& equipment,
                     std::span<const net::Terminal* const> list);
  void note_subterm_losses(std::size_t dropped, UnplacedTerminals& unplaced,
                           UnplacedTerminals& disconnected);

  TableSink& sink_;
  const net::BalancedNetwork& network_;
  collect::FindingCollector& collector_;
  const net::DetailedConnectivity& dc_;
  const TerminalGroups& groups_;
  const std::vector<net::ComponentMetadata>& records_;
  const psse::NodeNumbers* numbers_;
  const std::vector<char>& keyed_;
  // The records by identity (none where no record names or holds anything).
  std::optional<PositionIndex> meta_;
  std::vector<std::int64_t> sub_number_;
  std::optional<PositionIndex> sub_index_;
  std::vector<std::int64_t> level_sub_;
  // By level position: the shared parts of an identity found to name it.
  std::vector<net::ComponentId::SharedMark> level_marks_;
  std::vector<SubstationNode> nodes_;
  std::optional<BusSet> used_nodes_;
  std::optional<PositionIndex> node_index_;
  // The busbar sections by identity, made when a terminal first asks: the
  // last position of each identity, and from each position the one before
  // of the same identity (kNoBusbar where none).
  static constexpr std::uint32_t kNoBusbar = PositionIndex::kNone;
  std::optional<PositionIndex> busbar_index_;
  std::vector<std::uint32_t> busbar_before_;
};

// `sub`: substation numbers, the stated ones (`psse_isub`, else a numeric
// local id) first, then the smallest free ones; a repeated number fails.
std::optional<TxError> SubstationTables::write_sub() {
  const std::size_t ns = dc_.substations.size();
  sub_number_.assign(ns, 0);
  sub_index_.emplace(identities(ns, [&](std::size_t i) { return &dc_.substations[i].component; }));
  const std::vector<Meta> sub_meta =
      metadata(ns, [&](std::size_t i) { return &dc_.substations[i].component; });
  // The stated numbers read first, each local text fetched a few ahead,
  // then entered, each slot fetched a few ahead.
  constexpr std::size_t kAhead = 16;
  std::vector<std::optional<std::int64_t>> read(ns);
  for (std::size_t i = 0; i < ns; ++i) {
    if (i + kAhead < ns) dc_.substations[i + kAhead].component.prefetch_local();
    std::optional<std::int64_t>& v = read[i];
    if (auto p = property(keyed(sub_meta[i]), "psse_isub")) v = parse_i64(*p);
    if (!v) v = parse_i64(dc_.substations[i].component.local_id());
  }
  BusSet used(ns);
  std::vector<char> stated(ns, 0);
  for (std::size_t i = 0; i < ns; ++i) {
    if (i + kAhead < ns)
      if (const auto& ahead = read[i + kAhead]; ahead && *ahead >= 1)
        used.prefetch(BusSet::hash_of(static_cast<std::uint64_t>(*ahead)));
    const std::optional<std::int64_t>& v = read[i];
    if (v && *v >= 1) {
      if (!used.insert(static_cast<std::uint64_t>(*v)))
        return rawx_error("detailed connectivity repeats PSS/E substation number " +
                          std::to_string(*v));
      sub_number_[i] = *v;
      stated[i] = 1;
    }
  }
  std::int64_t counter = 1;
  for (std::size_t i = 0; i < ns; ++i) {
    if (stated[i]) continue;
    while (used.contains(static_cast<std::uint64_t>(counter))) ++counter;
    sub_number_[i] = counter;
    used.insert(static_cast<std::uint64_t>(counter));
    ++counter;
  }
  sink_.begin_table("sub", {"isub", "name", "lati", "long", "srg"});
  sink_.expect_rows(ns);
  for (std::size_t i = 0; i < ns; ++i) {
    if (i + kAhead < ns) dc_.substations[i + kAhead].component.prefetch_local();
    const auto& s = dc_.substations[i];
    const Meta m = sub_meta[i];
    static constexpr PropertyKeys<3> kKeys({"psse_lati", "psse_long", "psse_srg"});
    const auto p = properties(keyed(m), kKeys);
    const SinkCell row[] = {
        int_cell(sub_number_[i]),
        text_cell(m && m->name ? std::string_view(*m->name)
                               : std::string_view(s.component.local_id())),
        float_cell(p[0], 0.0), float_cell(p[1], 0.0), float_cell(p[2], 0.0)};
    sink_.row_cells(row);
  }
  sink_.end_table(false);
  return std::nullopt;
}

constexpr std::int64_t kLevelUnresolved = -1, kLevelNoSubstation = -2,
                       kLevelUnknownSubstation = -3;

// The substation position of a voltage level, resolved once per level.
std::int64_t SubstationTables::level_substation(std::uint32_t level) {
  std::int64_t& sub = level_sub_[level];
  if (sub == kLevelUnresolved) {
    const auto& vl = dc_.voltage_levels[level];
    if (!vl.substation) {
      sub = kLevelNoSubstation;
    } else {
      const std::uint32_t s = sub_index_->find(*vl.substation);
      sub = s == PositionIndex::kNone ? kLevelUnknownSubstation : std::int64_t{s};
    }
  }
  return sub;
}

// Every node lies in a substation through its voltage level; the node
// numbers it states are unique within that substation.
std::optional<TxError> SubstationTables::locate_nodes() {
  const std::size_t nv = dc_.voltage_levels.size();
  const PositionIndex level_index(
      identities(nv, [&](std::size_t v) { return &dc_.voltage_levels[v].component; }));
  level_sub_.assign(nv, kLevelUnresolved);
  level_marks_.assign(nv, net::ComponentId::SharedMark());
  const std::size_t nn = dc_.connectivity_nodes.size();
  used_nodes_.emplace(nn);
  nodes_.assign(nn, SubstationNode{});
  // The nodes' substations first, then their numbers, each number's slot
  // fetched a few nodes ahead; a node whose level fails stops the first
  // pass, and the numbers of the nodes before it are still checked first.
  // The nodes of a voltage level mostly come in a run holding copies of its
  // identity: the level of the node before is taken without a lookup.
  std::optional<TxError> failed;
  std::size_t placed = nn;
  net::ComponentId::SharedMark last_mark;
  std::uint32_t level = PositionIndex::kNone;
  for (std::size_t i = 0; i < nn; ++i) {
    const auto& n = dc_.connectivity_nodes[i];
    if (const auto mark = n.voltage_level.shared_mark(); !(mark == last_mark)) {
      level = level_index.find(n.voltage_level);
      last_mark = mark;
    }
    if (level == PositionIndex::kNone) {
      failed = rawx_error("connectivity node " + n.component.text() + " lies in " +
                          n.voltage_level.text() +
                          ", which is not a voltage level of the detailed connectivity (a "
                          "substation block places every node in a substation's voltage level)");
      placed = i;
      break;
    }
    const std::int64_t sub = level_substation(level);
    if (sub == kLevelNoSubstation) {
      failed = rawx_error("node breaker voltage level " + n.voltage_level.text() +
                          " has no substation");
      placed = i;
      break;
    }
    if (sub == kLevelUnknownSubstation) {
      failed = rawx_error("voltage level " + n.voltage_level.text() +
                          " refers to unknown substation " +
                          dc_.voltage_levels[level].substation->text());
      placed = i;
      break;
    }
    SubstationNode& node = nodes_[i];
    node.sub = static_cast<std::uint32_t>(sub);
    node.level = level;
  }
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < placed; ++i) {
    if (i + kAhead < placed)
      if (const auto ahead = psse::node_number_of(dc_, numbers_, i + kAhead))
        used_nodes_->prefetch(BusSet::hash_of(node_key(nodes_[i + kAhead].sub, *ahead)));
    SubstationNode& node = nodes_[i];
    if (const auto number = psse::node_number_of(dc_, numbers_, i)) {
      if (!used_nodes_->insert(node_key(node.sub, *number)))
        return rawx_error("RAWX substation " + std::to_string(sub_number_[node.sub]) +
                          " repeats node " + std::to_string(*number));
      node.inode = *number;
      node.numbered = true;
    }
  }
  return failed;
}

// A node that states no number takes the smallest number its substation
// has free from the last one given.
std::optional<TxError> SubstationTables::number_free_nodes() {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> next(dc_.substations.size(), 1);
  for (SubstationNode& node : nodes_) {
    if (node.numbered) continue;
    std::int32_t& from = next[node.sub];
    std::int32_t candidate = from;
    while (used_nodes_->contains(node_key(node.sub, candidate))) {
      if (candidate == kMax)
        return rawx_error("RAWX substation " + std::to_string(sub_number_[node.sub]) +
                          " has no available node number");
      ++candidate;
    }
    used_nodes_->insert(node_key(node.sub, candidate));
    node.inode = candidate;
    from = candidate == kMax ? kMax : candidate + 1;
  }
  return std::nullopt;
}

// `subnode`: each node with its calculated bus, which must exist; the
// solved voltage is the bus's unless the node states its own.
std::optional<TxError> SubstationTables::write_subnode() {
  const std::size_t nn = dc_.connectivity_nodes.size();
  // The slots of the buses and nodes a few ahead are fetched as the buses
  // are entered and the nodes' buses found, and the buses of the rows a few
  // ahead as the rows are written.
  constexpr std::size_t kAhead = 16;
  const auto& bus_list = *network_->buses;
  using Buses = BusMap<const net::Bus*>;
  Buses buses(bus_list.size());
  for (std::size_t k = 0; k < bus_list.size(); ++k) {
    if (k + kAhead < bus_list.size()) buses.prefetch(Buses::hash_of(bus_list[k + kAhead].id));
    put(buses, bus_list[k].id, &bus_list[k]);
  }
  const auto node_id = [&](std::size_t i) { return &dc_.connectivity_nodes[i].component; };
  const std::vector<Meta> node_meta = metadata(nn, node_id);
  // Each node's bus looked up in one pass ahead of the rows.
  std::vector<const net::Bus*> node_bus(nn, nullptr);
  for (std::size_t i = 0; i < nn; ++i) {
    if (i + kAhead < nn)
      if (const auto& ahead = dc_.connectivity_nodes[i + kAhead].calculated_bus)
        buses.prefetch(Buses::hash_of(*ahead));
    if (const auto& bus = dc_.connectivity_nodes[i].calculated_bus)
      if (const net::Bus* const* b = buses.find(*bus)) node_bus[i] = *b;
  }
  sink_.begin_table("subnode", {"isub", "inode", "name", "ibus", "stat", "vm", "va"});
  sink_.expect_rows(nn);
  for (std::size_t i = 0; i < nn; ++i) {
    if (i + kAhead < nn && node_bus[i + kAhead] != nullptr)
      core::memory::prefetch_read(node_bus[i + kAhead]);
    const auto& n = dc_.connectivity_nodes[i];
    SubstationNode& node = nodes_[i];
    if (!n.calculated_bus)
      return rawx_error("connectivity node " + n.component.text() +
                        " has no calculated bus for RAWX output");
    const net::Bus* b = node_bus[i];
    if (b == nullptr)
      return rawx_error("connectivity node " + n.component.text() +
                        " refers to unknown calculated bus " + std::to_string(*n.calculated_bus));
    node.bus = *n.calculated_bus;
    const Meta m = node_meta[i];
    static constexpr PropertyKeys<3> kKeys({"psse_stat", "psse_va", "psse_vm"});
    const auto p = properties(keyed(m), kKeys);
    const SinkCell row[] = {
        int_cell(sub_number_[node.sub]),
        int_cell(node.inode),
        text_cell(m && m->name ? std::string_view(*m->name) : std::string_view()),
        bus_cell(node.bus),
        integer_cell(p[0], 1),
        nullable_float_cell(p[2], b->vm),
        nullable_float_cell(p[1], b->va)};
    sink_.row_cells(row);
  }
  sink_.end_table(true);
  node_index_.emplace(identities(nn, node_id));
  return std::nullopt;
}

// `subswd`: a switching device joins two nodes of one voltage level of one
// substation; one with a bus endpoint has no row and is reported.
std::optional<TxError> SubstationTables::write_subswd() {
  sink_.begin_table("subswd", {"isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat",
                               "xpu", "rate1", "rate2", "rate3"});
  // The connectors between nodes come after the switches.
  sink_.expect_rows(dc_.switches.size() + dc_.internal_connections.size());
  std::size_t skipped = 0;
  const std::vector<Meta> switch_meta =
      metadata(dc_.switches.size(), [&](std::size_t i) { return &dc_.switches[i].component; });
  const std::vector<const SubstationNode*> switch_ends =
      nodes_of(2 * dc_.switches.size(), [&](std::size_t k) {
        const auto& s = dc_.switches[k / 2];
        return k % 2 == 0 ? &s.endpoint1.component : &s.endpoint2.component;
      });
  for (std::size_t i = 0; i < dc_.switches.size(); ++i) {
    const auto& s = dc_.switches[i];
    if (s.endpoint1.kind == net::TopologyEndpointKind::bus ||
        s.endpoint2.kind == net::TopologyEndpointKind::bus) {
      ++skipped;
      continue;
    }
    const SubstationNode* ends[2] = {nullptr, nullptr};
    for (int e = 0; e < 2; ++e) {
      const auto& c = e == 0 ? s.endpoint1.component : s.endpoint2.component;
      ends[e] = switch_ends[2 * i + e];
      if (ends[e] == nullptr)
        return rawx_error("RAWX switch endpoint " + c.text() + " is not a known node");
    }
    if (ends[0]->level != ends[1]->level || !in_level(*ends[0], s.voltage_level))
      return rawx_error("RAWX switch " + s.component.text() +
                        " does not stay within its declared voltage level");
    if (ends[0]->sub != ends[1]->sub)
      return rawx_error("RAWX switch " + s.component.text() + " joins two substations");
    const Meta m = switch_meta[i];
    static constexpr PropertyKeys<7> kKeys({"psse_nstat", "psse_rate1", "psse_rate2",
                                            "psse_rate3", "psse_swdid", "psse_type", "psse_xpu"});
    const auto p = properties(keyed(m), kKeys);
    const SinkCell row[] = {
        int_cell(sub_number_[ends[0]->sub]),
        int_cell(ends[0]->inode),
        int_cell(ends[1]->inode),
        text_cell(p[4] ? *p[4] : std::string_view(s.component.local_id())),
        text_cell(m && m->name ? std::string_view(*m->name) : std::string_view()),
        integer_cell(p[5], s.kind == net::TopologySwitchKind::breaker ? 2 : 3),
        int_cell(s.open ? 0 : 1),
        integer_cell(p[0], 1),
        float_cell(p[6], 0.0),
        float_cell(p[1], 0.0),
        float_cell(p[2], 0.0),
        float_cell(p[3], 0.0)};
    sink_.row_cells(row);
  }
  if (skipped != 0)
    push(collector_, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(skipped) +
             " detailed topology switch record(s) dropped: PSS/E RAWX `subswd` requires two "
             "connectivity node endpoints");
  write_connectors(switch_meta, switch_ends);
  sink_.end_table(false);
  return std::nullopt;
}

// Each internal connection as a closed generic connector (type 1) of zero
// impedance, after the switches: its switch id is "IC" and the smallest
// number that no switching device of the substation has taken.
void SubstationTables::write_connectors(const std::vector<Meta>& switch_meta,
                                        const std::vector<const SubstationNode*>& switch_ends) {
  const auto& links = dc_.internal_connections;
  if (links.empty()) return;
  const std::vector<const SubstationNode*> ends = nodes_of(2 * links.size(), [&](std::size_t k) {
    return k % 2 == 0 ? &links[k / 2].node1 : &links[k / 2].node2;
  });
  // The switching device ids of each substation (by position).
  struct TakenTraits {
    using Key = std::pair<std::uint32_t, std::string_view>;
    static std::uint64_t hash(const Key& k) noexcept {
      return core::table::mix(core::table::fold_text(k.second) ^
                              std::uint64_t{k.first} * core::table::kGolden);
    }
    static bool equal(const Key& a, const Key& b) noexcept { return a == b; }
  };
  // A connection is written between two known nodes of its voltage level.
  const auto placed = [&](std::size_t i) {
    const SubstationNode* a = ends[2 * i];
    const SubstationNode* b = ends[2 * i + 1];
    return a != nullptr && b != nullptr && a->level == b->level &&
           level_id(*a) == links[i].voltage_level;
  };
  // A sink that keeps no connector rows reads only the ids of the few the
  // note names: the ids taken in their substations alone are wanted.
  const bool notes_only = sink_.notes_only();
  std::vector<char> wanted;
  if (notes_only) {
    wanted.assign(dc_.substations.size(), 0);
    for (std::size_t i = 0, named = 0; i < links.size() && named < 3; ++i)
      if (placed(i)) {
        wanted[ends[2 * i]->sub] = 1;
        ++named;
      }
  }
  // Only a switch id a connector's could equal is kept ("IC" and a number
  // from 1, as written below): most switches have other ids, and a table
  // of every switch's would fall out of cache on a large network.
  const auto connector_like = [](std::string_view id) {
    if (id.size() < 3 || id[0] != 'I' || id[1] != 'C' || id[2] == '0') return false;
    return std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  core::table::FlatTable<TakenTraits> taken(16);
  for (std::size_t i = 0; i < dc_.switches.size(); ++i)
    if (const SubstationNode* at = switch_ends[2 * i];
        at != nullptr && (!notes_only || wanted[at->sub] != 0)) {
      const auto given = property(keyed(switch_meta[i]), "psse_swdid");
      const std::string_view id =
          given ? *given : std::string_view(dc_.switches[i].component.local_id());
      if (connector_like(id)) taken.insert({at->sub, id});
    }
  std::vector<std::uint32_t> next(dc_.substations.size(), 1);
  std::size_t written = 0, dropped = 0;
  std::string first;
  std::string swdid;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!placed(i)) {
      ++dropped;
      continue;
    }
    const SubstationNode* a = ends[2 * i];
    const SubstationNode* b = ends[2 * i + 1];
    if (notes_only && written >= 3) {
      ++written;
      continue;
    }
    do swdid = "IC" + std::to_string(next[a->sub]++);
    while (taken.contains({a->sub, std::string_view(swdid)}));
    if (!notes_only) {
      const SinkCell row[] = {int_cell(sub_number_[a->sub]),
                              int_cell(a->inode),
                              int_cell(b->inode),
                              text_cell(swdid),
                              text_cell(std::string_view()),
                              int_cell(1),
                              int_cell(1),
                              int_cell(1),
                              real_cell(0.0),
                              real_cell(0.0),
                              real_cell(0.0),
                              real_cell(0.0)};
      sink_.row_cells(row);
    }
    if (++written <= 3)
      first += (written > 1 ? ", " : "") + links[i].voltage_level.text() + " " +
               links[i].node1.local_id() + "-" + links[i].node2.local_id() + " as " +
               std::to_string(sub_number_[a->sub]) + "/" + swdid;
  }
  if (written != 0)
    push(collector_, codes::EMIT_PSSE_VALUE_COLLAPSED,
         std::to_string(written) +
             " internal connection(s) written as closed generic connectors of zero impedance "
             "(`subswd.type` 1), read back as closed switches (first: " +
             first + (written > 3 ? ", ..." : "") + ")");
  if (dropped != 0)
    push(collector_, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(dropped) +
             " detailed internal connection record(s) dropped: PSS/E RAWX `subswd` requires two "
             "connectivity nodes of the connection's voltage level");
}

// The `subterm.type` code and equipment id of a terminal group: its element
// row's, else the stated `psse_type` or the type code of its kind. False
// for a group of no code (its terminals are dropped, except a busbar
// section's own terminal on its node, which the node itself states).
bool SubstationTables::terminal_code(std::size_t g, std::string_view& code,
                                     std::string_view& eqid, const std::vector<Meta>& group_meta,
                                     const std::vector<const EquipmentKeyView*>& group_key) {
  const net::ComponentId& equipment = *groups_.equipment[g];
  if (const EquipmentKeyView* key = group_key[g]) {
    code = key->type;
    eqid = key->id;
    return true;
  }
  const auto list = groups_.of(g);
  const Meta m = group_meta[g];
  std::optional<std::string_view> c = property(keyed(m), "psse_type");
  if (!c) c = type_code(equipment.component_type(), list.size());
  if (!c) return false;
  code = *c;
  const auto id = property(keyed(m), "psse_eqid");
  eqid = id ? *id : std::string_view(equipment.local_id());
  return true;
}

// One `subterm` row per terminal, naming the buses of the equipment's other
// terminals: the stated `psse_bus_*` less one of this terminal's, else
// those of the `record` (where some terminal has no row), else those of its
// other terminals.
// Inline in the one loop that calls it, once per equipment.
[[gnu::always_inline]] inline void SubstationTables::terminal_rows(
    std::string_view code, std::string_view eqid, const std::vector<const SubstationNode*>& at,
    Meta m, const EquipmentKeyView* record) {
  std::array<net::BusNumber, 3> stated{};
  std::size_t stated_n = 0;
  if (m) {
    static constexpr PropertyKeys<3> kKeys({"psse_bus_1", "psse_bus_2", "psse_bus_3"});
    const auto p = properties(keyed(m), kKeys);
    for (const auto& text : p)
      if (text)
        if (auto v = metadata_bus_number(*text)) stated[stated_n++] = *v;
  }
  // A two-terminal DC line whose rows named each converter by the line's
  // name at its bus alone (as PowSybl writes them) is written so again.
  const bool alone = code == "D" && stated_n == 1;
  if (stated_n == 0 && record != nullptr)
    for (const std::uint64_t bus : record->buses)
      if (bus != 0) stated[stated_n++] = bus;
  for (std::size_t k = 0; k < at.size(); ++k) {
    std::array<net::BusNumber, 2> others{};
    std::size_t n_others = 0;
    if (alone) {
      // No other bus.
    } else if (stated_n != 0) {
      bool removed = false;
      for (std::size_t j = 0; j < stated_n && n_others < 2; ++j) {
        if (!removed && stated[j] == at[k]->bus) {
          removed = true;
          continue;
        }
        others[n_others++] = stated[j];
      }
    } else {
      for (std::size_t j = 0; j < at.size() && n_others < 2; ++j)
        if (j != k) others[n_others++] = at[j]->bus;
    }
    const SinkCell row[] = {int_cell(sub_number_[at[k]->sub]),
                            int_cell(at[k]->inode),
                            text_cell(code),
                            text_cell(eqid),
                            bus_cell(at[k]->bus),
                            n_others > 0 ? bus_cell(others[0]) : SinkCell{},
                            n_others > 1 ? bus_cell(others[1]) : SinkCell{}};
    sink_.row_cells(row);
  }
}

// `subterm`: equipment terminals in identity order, each on a known node of
// its declared voltage level.
std::optional<TxError> SubstationTables::write_subterm(const IdentityRowsOf& identities) {
  const auto equipment_of = [&](std::size_t g) -> const net::ComponentId& {
    return *groups_.equipment[g];
  };
  // A sink of the notes alone takes the rows in group order.
  const bool notes_only = sink_.notes_only();
  std::vector<std::size_t> order(groups_.size());
  if (notes_only)
    std::iota(order.begin(), order.end(), std::size_t{0});
  else
    order = net::positions_in_component_order(groups_.size(), equipment_of);
  KV_TRY(identity_rows, identities());
  const std::vector<const SubstationNode*> terminal_nodes =
      nodes_of(dc_.terminals.size(), [&](std::size_t i) -> const net::ComponentId* {
        const auto& node = dc_.terminals[i].node;
        return node ? &*node : nullptr;
      });
  // The equipment's records are read for the properties written back
  // alone: where no record holds one, none is looked up.
  const std::vector<Meta> group_meta =
      keyed_.empty() ? std::vector<Meta>(groups_.size(), nullptr)
          : metadata(groups_.size(), [&](std::size_t g) { return groups_.equipment[g]; });
  std::size_t dropped = 0;
  UnplacedTerminals unplaced, disconnected;
  unplaced.later = disconnected.later = notes_only;
  sink_.begin_table("subterm", {"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"});
  sink_.expect_rows(dc_.terminals.size());
  std::vector<const SubstationNode*> at;
  // Each group's element row looked up in one pass ahead of the rows.
  std::vector<const EquipmentKeyView*> group_key =
      identity_rows.find_all(groups_.size(), equipment_of);
  name_converter_terminals(identity_rows, group_key);
  const std::map<net::ComponentId, std::string> facts_of = facts_device_rows();
  // The terminals of the groups a few ahead are fetched, the nodes of those
  // nearer and the voltage levels of the nodes of the nearest, while the
  // one at hand is written: the groups' terminals lie apart in the table,
  // and so do their nodes' levels.
  constexpr std::size_t kAheadT = 16, kAheadN = 8, kAheadL = 4;
  const auto place_of = [&](const net::Terminal* t) {
    return static_cast<std::size_t>(t - dc_.terminals.data());
  };
  const auto fetch_terminals = [&](std::size_t g) {
    for (const net::Terminal* t : groups_.of(g)) {
      core::memory::prefetch_read(reinterpret_cast<const char*>(t));
      core::memory::prefetch_read(reinterpret_cast<const char*>(t) + 64);
      core::memory::prefetch_read(&terminal_nodes[place_of(t)]);
    }
    core::memory::prefetch_read(&group_key[g]);
  };
  const auto fetch_nodes = [&](std::size_t g) {
    for (const net::Terminal* t : groups_.of(g))
      if (const SubstationNode* n = terminal_nodes[place_of(t)]) core::memory::prefetch_read(n);
    if (const EquipmentKeyView* k = group_key[g]) core::memory::prefetch_read(k);
  };
  const auto fetch_levels = [&](std::size_t g) {
    for (const net::Terminal* t : groups_.of(g))
      if (const SubstationNode* n = terminal_nodes[place_of(t)])
        core::memory::prefetch_read(&level_marks_[n->level]);
  };
  for (std::size_t o = 0; o < order.size(); ++o) {
    const std::size_t g = order[o];
    if (o + kAheadT < order.size()) fetch_terminals(order[o + kAheadT]);
    if (o + kAheadN < order.size()) fetch_nodes(order[o + kAheadN]);
    if (o + kAheadL < order.size()) fetch_levels(order[o + kAheadL]);
    const net::ComponentId& equipment = *groups_.equipment[g];
    const auto list = groups_.of(g);
    std::string_view code, eqid;
    const auto facts = group_key[g] == nullptr && list.size() == 1 ? facts_of.find(equipment)
                                                                   : facts_of.end();
    if (facts != facts_of.end()) {
      code = "A";
      eqid = facts->second;
    } else if (!terminal_code(g, code, eqid, group_meta, group_key)) {
      if (!on_own_busbar(equipment, list)) dropped += list.size();
      continue;
    }
    // Equipment of a bus-breaker level stands on its bus record alone.
    if (std::none_of(list.begin(), list.end(), [](const auto* t) { return bool(t->node); }))
      continue;
    // A terminal with no known node in its declared voltage level (the end
    // of a transformer in a bus-breaker level, say) has no row: that end
    // stands on the bus of the equipment's own record.
    at.clear();
    bool left_out = false;
    for (const auto* t : list) {
      // A disconnected terminal has no row: a reading of the substation
      // data places equipment by its rows alone, whatever its record's
      // status, so a row would put the end back in service.
      if (!t->connected) {
        left_out = true;
        disconnected.add(equipment, g);
        continue;
      }
      const SubstationNode* entry =
          terminal_nodes[static_cast<std::size_t>(t - dc_.terminals.data())];
      if (entry == nullptr || !in_level(*entry, t->voltage_level)) {
        left_out = true;
        unplaced.add(equipment, g);
        continue;
      }
      at.push_back(entry);
    }
    // The other buses of a row are then those of the equipment's record.
    terminal_rows(code, eqid, at, group_meta[g], left_out ? group_key[g] : nullptr);
  }
  note_subterm_losses(dropped, unplaced, disconnected);
  sink_.end_table(false);
  return std::nullopt;
}

// A converter station's terminal is named by its DC line's record ('D' or
// 'V' and the line's name); the detail names the converter a station stands
// for by its own type (a CGMES VsConverter or CsConverter).
void SubstationTables::name_converter_terminals(
    const EquipmentKeyRows& identity_rows, std::vector<const EquipmentKeyView*>& group_key) const {
  std::map<net::ComponentId, net::ComponentId> line_of;
  for (const auto& h : *network_->hvdc) {
    if (!h.uid) continue;
    const auto id = net::ComponentId::checked(net::kHvdcType, *h.uid);
    if (!id) continue;
    for (const auto* c : {&h.converter1, &h.converter2}) {
      if (!*c) continue;
      line_of.insert_or_assign((*c)->component, *id);
      for (std::string_view type : {"voltage_source_converter", "line_commutated_converter"})
        if (auto own = net::ComponentId::checked(type, (*c)->component.local_id()))
          line_of.try_emplace(std::move(*own), *id);
    }
  }
  if (line_of.empty()) return;
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    if (group_key[g] != nullptr || groups_.of(g).size() != 1) continue;
    if (const auto it = line_of.find(*groups_.equipment[g]); it != line_of.end())
      group_key[g] = identity_rows.find(it->second);
  }
}

// A static var compensator's terminal is named by its FACTS record ('A' and
// the device's name), as PSS/E tools place the device by that row.
std::map<net::ComponentId, std::string> SubstationTables::facts_device_rows() const {
  const std::vector<psse::FactsName> facts_names =
      psse::facts_device_names(*network_->static_var_compensators);
  std::map<net::ComponentId, std::string> facts_of;
  for (std::size_t i = 0; i < facts_names.size(); ++i)
    if (const auto& uid = (*network_->static_var_compensators)[i].uid)
      if (auto id = net::ComponentId::checked(net::kStaticVarCompensatorType, *uid))
        facts_of.try_emplace(std::move(*id), std::string(facts_names[i].name));
  return facts_of;
}

// Whether the one terminal of equipment with no `subterm` code stands on the
// node of a busbar section of the equipment's own identity (the busbar
// itself, which its node row carries).
bool SubstationTables::on_own_busbar(const net::ComponentId& equipment,
                                     std::span<const net::Terminal* const> list) {
  if (!(list.size() == 1 && list[0]->terminal == 1 && list[0]->node)) return false;
  const auto& busbars = dc_.busbar_sections;
  if (!busbar_index_) {
    busbar_index_.emplace(psse_rawx::identities(
        busbars.size(), [&](std::size_t i) { return &busbars[i].component; }));
    busbar_before_.assign(busbars.size(), kNoBusbar);
    // The position met last of each identity, by its last position.
    std::vector<std::uint32_t> met(busbars.size(), kNoBusbar);
    for (std::size_t i = 0; i < busbars.size(); ++i) {
      const std::uint32_t last = busbar_index_->find(busbars[i].component);
      busbar_before_[i] = met[last];
      met[last] = static_cast<std::uint32_t>(i);
    }
  }
  bool own_busbar = false;
  for (std::uint32_t i = busbar_index_->find(equipment); i != kNoBusbar && !own_busbar;
       i = busbar_before_[i])
    own_busbar = busbars[i].node == *list[0]->node;
  return own_busbar;
}

// The notes of the terminals the `subterm` table leaves out.
void SubstationTables::note_subterm_losses(std::size_t dropped, UnplacedTerminals& unplaced,
                                           UnplacedTerminals& disconnected) {
  if (dropped != 0)
    push(collector_, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(dropped) +
             " detailed terminal record(s) dropped: their equipment type has no PSS/E RAWX "
             "`subterm.type` code");
  for (UnplacedTerminals* list : {&unplaced, &disconnected}) list->name_first();
  if (unplaced.count != 0)
    push(collector_, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(unplaced.count) +
             " equipment terminal(s) with no known node in their declared voltage level left "
             "out of the PSS/E RAWX `subterm` table, their ends standing on the buses of their "
             "equipment records (" +
             unplaced.describe() + ")");
  if (disconnected.count != 0)
    push(collector_, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(disconnected.count) +
             " disconnected equipment terminal(s) left out of the PSS/E RAWX `subterm` table, "
             "so that a reading places no end on a node; they read back with no node (" +
             disconnected.describe() + ")");
}

// The nodes of bus-breaker voltage levels at the calculated buses where a
// converter station's terminal has no node (a VSC or LCC station of a
// bus-breaker level beside a busbar section's node): the substation tables
// leave them out.
class LeftOutNodes {
 public:
  explicit LeftOutNodes(const net::DetailedConnectivity& dc) {
    const auto converter = [](const net::Terminal& t) {
      const std::string_view type = t.equipment.component_type();
      return !t.node && t.bus &&
             (type == "voltage_source_converter" || type == "line_commutated_converter");
    };
    if (dc.connectivity_nodes.empty() ||
        std::none_of(dc.terminals.begin(), dc.terminals.end(), converter))
      return;
    IdMap<std::optional<net::BusNumber>> calculated(dc.bus_breaker_buses.size());
    for (const auto& b : dc.bus_breaker_buses) put(calculated, &b.component, b.calculated_bus);
    for (const auto& t : dc.terminals)
      if (converter(t))
        if (const auto* bus = calculated.find(&*t.bus); bus != nullptr && *bus)
          buses_.insert(**bus);
    if (buses_.empty()) return;
    for (const auto& vl : dc.voltage_levels)
      if (vl.topology_kind == net::TopologyKind::bus_breaker) bus_breaker_.insert(&vl.component);
  }
  bool contains(const net::ConnectivityNode& n) const {
    return !buses_.empty() && n.calculated_bus && buses_.contains(*n.calculated_bus) &&
           bus_breaker_.contains(&n.voltage_level);
  }

 private:
  std::set<net::BusNumber> buses_;
  net::validate_tables::IdSet bus_breaker_{0};
};

// Connectivity nodes outside every voltage level (the boundary nodes a
// CGMES set keeps in Line containers) have no substation to lie in. Those
// of a bus-breaker voltage level (a busbar section's node in a model of
// topological nodes alone) at the bus of a converter station whose terminal
// has no node are not written either: a reading of PSS/E substation data
// places a converter station at a bus that has nodes by its `subterm` row
// alone, where the level's equipment stands on its bus record. A copy of
// the network without them and the switches and terminals on them, each
// loss noted, its nodes carrying the numbers `numbers` gives them (where
// given); nothing when no node is left out.
std::optional<net::BalancedNetwork> without_unplaced_nodes(const net::BalancedNetwork& network,
                                                           collect::FindingCollector& collector,
                                                           const psse::NodeNumbers* numbers) {
  if (!network->detailed_connectivity) return std::nullopt;
  const auto& dc = **network->detailed_connectivity;
  // Each level's local text is fetched, then its slot, a few ahead.
  constexpr std::size_t kAhead = 8;
  using IdSet = net::validate_tables::IdSet;
  const auto& vls = dc.voltage_levels;
  IdSet levels(vls.size());
  for (std::size_t v = 0; v < vls.size(); ++v) {
    if (v + 2 * kAhead < vls.size()) vls[v + 2 * kAhead].component.prefetch_local();
    if (v + kAhead < vls.size()) levels.prefetch(IdSet::hash_of(&vls[v + kAhead].component));
    levels.insert(&vls[v].component);
  }
  const LeftOutNodes at_converters(dc);
  // The nodes in no voltage level (0) and at converter stations' buses (1).
  struct Left {
    std::set<net::ComponentId> nodes;
    std::string sample;
    std::size_t switches = 0, terminals = 0;
  };
  std::array<Left, 2> left;
  const auto& nodes = dc.connectivity_nodes;
  find_runs(
      levels, nodes.size(), [&](std::size_t i) -> const net::ComponentId& {
        return nodes[i].voltage_level;
      },
      [&](std::size_t i, const auto* level) {
        const auto& n = nodes[i];
        const bool placed = level != nullptr;
        if (placed && !at_converters.contains(n)) return;
        Left& l = left[placed ? 1 : 0];
        if (!l.nodes.insert(n.component).second) return;
        if (l.nodes.size() <= 5) l.sample += (l.nodes.size() > 1 ? ", " : "") + n.component.text();
      });
  if (left[0].nodes.empty() && left[1].nodes.empty()) return std::nullopt;
  const auto side = [&](const net::ComponentId& node) -> Left* {
    for (Left& l : left)
      if (l.nodes.contains(node)) return &l;
    return nullptr;
  };
  net::DetailedConnectivity copy = dc;
  if (numbers != nullptr)
    for (std::size_t i = 0; i < copy.connectivity_nodes.size(); ++i)
      copy.connectivity_nodes[i].node_number = (*numbers)[i];
  std::erase_if(copy.connectivity_nodes,
                [&](const net::ConnectivityNode& n) { return side(n.component) != nullptr; });
  const auto on = [&](const net::TopologyEndpoint& end) -> Left* {
    return end.kind == net::TopologyEndpointKind::node ? side(end.component) : nullptr;
  };
  std::erase_if(copy.switches, [&](const net::TopologySwitch& w) {
    Left* l = on(w.endpoint1);
    if (l == nullptr) l = on(w.endpoint2);
    if (l != nullptr) ++l->switches;
    return l != nullptr;
  });
  std::erase_if(copy.terminals, [&](const net::Terminal& t) {
    Left* l = t.node ? side(*t.node) : nullptr;
    if (l != nullptr) ++l->terminals;
    return l != nullptr;
  });
  static constexpr std::array<std::string_view, 2> kWhy = {
      " connectivity node(s) in no voltage level left out of the substation tables, with ",
      " connectivity node(s) of bus-breaker voltage levels at the buses of converter stations "
      "with no node left out of the substation tables, with "};
  static constexpr std::array<std::string_view, 2> kWhere = {
      " terminal record(s) on them: a PSS/E substation block places every node in a "
      "substation's voltage level, and their buses are written as bus records only (first: ",
      " terminal record(s) on them: a reading of PSS/E substation data places a converter "
      "station at a bus that has nodes by its `subterm` row alone, and a bus-breaker level's "
      "equipment stands on its bus records, as their buses are written (first: "};
  for (std::size_t k = 0; k < left.size(); ++k) {
    const Left& l = left[k];
    if (l.nodes.empty()) continue;
    push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(l.nodes.size()) + std::string(kWhy[k]) + std::to_string(l.switches) +
             " switch(es) and " + std::to_string(l.terminals) + std::string(kWhere[k]) +
             l.sample + (l.nodes.size() > 5 ? ", ..." : "") + ")");
  }
  net::BalancedNetwork result = network;
  result.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(copy));
  return result;
}

}  // namespace

namespace {

std::optional<TxError> write_substations_named(TableSink& sink, const net::BalancedNetwork& given,
                                               collect::FindingCollector& collector,
                                               const auto& identities_of,
                                               const psse::NodeNumbers* numbers) {
  if (!given->detailed_connectivity) return std::nullopt;
  const auto placed = without_unplaced_nodes(given, collector, numbers);
  const net::BalancedNetwork& network = placed ? *placed : given;
  // The copy's nodes carry their numbers.
  if (placed) numbers = nullptr;
  const auto& dc = **network->detailed_connectivity;
  const TerminalGroups groups = group_terminals(dc.terminals);
  std::vector<char> keyed;
  report_losses(dc, groups, collector, keyed);
  if (dc.connectivity_nodes.empty()) {
    const std::size_t n = dc.voltage_levels.size() + dc.substations.size() +
                          dc.busbar_sections.size() + dc.switches.size() + dc.terminals.size();
    if (n != 0)
      push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(n) +
               " detailed substation, voltage level, busbar, switch, or terminal record(s) "
               "dropped: PSS/E RAWX substation tables require connectivity nodes");
    if (!dc.internal_connections.empty())
      push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(dc.internal_connections.size()) +
               " detailed internal connection record(s) dropped: PSS/E RAWX substation tables "
               "require connectivity nodes");
    return std::nullopt;
  }
  SubstationTables tables(sink, network, collector, groups, numbers, keyed);
  KV_CHECK(tables.write_sub());
  KV_CHECK(tables.locate_nodes());
  KV_CHECK(tables.number_free_nodes());
  KV_CHECK(tables.write_subnode());
  KV_CHECK(tables.write_subswd());
  return tables.write_subterm([&] { return equipment_identity_rows(identities_of, network); });
}

}  // namespace

std::optional<TxError> write_substations(TableSink& sink, const TableObject& element_tables,
                                         const net::BalancedNetwork& network,
                                         collect::FindingCollector& collector,
                                         const psse::NodeNumbers* numbers) {
  return write_substations_named(sink, network, collector, element_tables, numbers);
}

std::optional<TxError> write_substations(TableSink& sink, const IdentityRows& element_rows,
                                         const net::BalancedNetwork& network,
                                         collect::FindingCollector& collector,
                                         const psse::NodeNumbers* numbers) {
  return write_substations_named(sink, network, collector, element_rows, numbers);
}

void report_node_numbers(LossReport& report, std::size_t allocated, std::size_t renumbered,
                         std::string_view target) {
  const std::string t(target);
  if (allocated != 0)
    report.add_note(WriterKind::ValueDefaulted, "connectivity node", "node number", allocated,
                    std::to_string(allocated) +
                        " connectivity node(s) state no PSS/E node number; " + t +
                        " requires one, so deterministic positive numbers were allocated within "
                        "each substation");
  if (renumbered != 0)
    report.add_note(WriterKind::ValueSubstituted, "connectivity node", "node number", renumbered,
                    std::to_string(renumbered) +
                        " connectivity node(s) repeat the node number of a node in another "
                        "voltage level of their substation; " + t +
                        " numbers nodes per substation, so they were given free numbers in it");
}

namespace {

// A voltage level's substation and that substation's group number (its
// place among the substations as they first come); none for a level of no
// substation.
struct LevelSubstation {
  const net::ComponentId* id = nullptr;
  std::uint32_t group = RecordIndex::kNone;
};

struct LevelSubstations {
  IdMap<LevelSubstation> of_level;
  IdMap<std::uint32_t> group_of;
};

// Each voltage level's substation (the last level of an identity that names
// one wins), the substations numbered as they first come. Each level's
// local text is fetched, then its slots, a few ahead.
LevelSubstations level_substations(const decltype(net::DetailedConnectivity::voltage_levels)& vls) {
  constexpr std::size_t kAhead = 8;
  LevelSubstations out{IdMap<LevelSubstation>(vls.size()), IdMap<std::uint32_t>(vls.size())};
  auto& substation_of = out.of_level;
  auto& group_of = out.group_of;
  std::array<std::uint64_t, kAhead> level_hash{}, sub_hash{};
  const auto fetch = [&](std::size_t v) {
    const auto& vl = vls[v];
    level_hash[v % kAhead] = IdMap<LevelSubstation>::hash_of(&vl.component);
    substation_of.prefetch(level_hash[v % kAhead]);
    if (vl.substation) {
      sub_hash[v % kAhead] = IdMap<std::uint32_t>::hash_of(&*vl.substation);
      group_of.prefetch(sub_hash[v % kAhead]);
    }
  };
  for (std::size_t v = 0; v < std::min(vls.size(), kAhead); ++v) {
    vls[v].component.prefetch_local();
    if (vls[v].substation) vls[v].substation->prefetch_local();
  }
  for (std::size_t v = 0; v < std::min(vls.size(), kAhead); ++v) fetch(v);
  for (std::size_t v = 0; v < vls.size(); ++v) {
    if (v + 2 * kAhead < vls.size()) {
      vls[v + 2 * kAhead].component.prefetch_local();
      if (vls[v + 2 * kAhead].substation) vls[v + 2 * kAhead].substation->prefetch_local();
    }
    const std::uint64_t lh = level_hash[v % kAhead], sh = sub_hash[v % kAhead];
    if (v + kAhead < vls.size()) fetch(v + kAhead);
    const auto& vl = vls[v];
    LevelSubstation* at = substation_of.try_emplace_hashed(lh, &vl.component).first;
    if (!vl.substation) continue;
    const std::uint32_t* g =
        group_of
            .try_emplace_hashed(sh, &*vl.substation, static_cast<std::uint32_t>(group_of.size()))
            .first;
    *at = LevelSubstation{&*vl.substation, *g};
  }
  return out;
}

// A node number stated in a substation, with its node.
struct StatedNumber {
  std::int32_t number;
  std::uint32_t node;
  bool operator<(const StatedNumber& o) const {
    return number != o.number ? number < o.number : node < o.node;
  }
};

// The numbers stated in each substation: group g holds stated[first[g]] to
// stated[first[g + 1]], by number, each number's nodes in node order.
struct StatedNumbers {
  std::vector<std::uint32_t> first;
  std::vector<StatedNumber> stated;
};

template <class Nodes>
StatedNumbers stated_numbers(const Nodes& nodes,
                             const std::vector<const LevelSubstation*>& level_of,
                             std::size_t groups, std::size_t unplaced) {
  // Grouped by counting, then each group sorted.
  StatedNumbers out{std::vector<std::uint32_t>(groups + 1, 0), {}};
  auto& first = out.first;
  for (std::size_t i = 0; i < unplaced; ++i)
    if (const LevelSubstation* s = level_of[i]; s != nullptr && nodes[i].node_number)
      ++first[s->group + 1];
  for (std::size_t g = 0; g < groups; ++g) first[g + 1] += first[g];
  out.stated.resize(first[groups]);
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::size_t i = 0; i < unplaced; ++i)
    if (const LevelSubstation* s = level_of[i]; s != nullptr && nodes[i].node_number)
      out.stated[fill[s->group]++] =
          StatedNumber{*nodes[i].node_number, static_cast<std::uint32_t>(i)};
  for (std::size_t g = 0; g < groups; ++g) {
    const auto begin = out.stated.begin() + first[g], end = out.stated.begin() + first[g + 1];
    if (end - begin > 1) std::sort(begin, end);
  }
  return out;
}

// Each node (its number in `given`, by position) without a number, or
// whose number clashes, takes the lowest number of its substation from the
// last one given there that no node states: the numbers given rise, so only the stated ones are looked at,
// from where the last search in the substation ended. The substation that
// has no number left, if any.
const LevelSubstation* give_free_numbers(psse::NodeNumbers& given,
                                         const std::vector<const LevelSubstation*>& level_of,
                                         const StatedNumbers& numbers,
                                         const std::vector<bool>& clash) {
  const auto& [first, stated] = numbers;
  const std::size_t groups = first.size() - 1;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  std::vector<std::int32_t> next(groups, 1);
  std::vector<std::uint32_t> seen(first.begin(), first.end() - 1);
  std::vector<bool> full(groups, false);  // kMax was given
  for (std::size_t i = 0; i < given.size(); ++i) {
    std::optional<std::int32_t>& number = given[i];
    if (number && !clash[i]) continue;
    const LevelSubstation* s = level_of[i];
    if (s == nullptr) continue;
    const std::uint32_t g = s->group;
    std::int32_t candidate = next[g];
    std::uint32_t& k = seen[g];
    for (;;) {
      while (k < first[g + 1] && stated[k].number < candidate) ++k;
      const bool taken = (candidate == kMax && full[g]) ||
                         (k < first[g + 1] && stated[k].number == candidate);
      if (!taken) break;
      if (candidate == kMax) return s;
      ++candidate;
    }
    number = candidate;
    if (candidate == kMax) full[g] = true;
    next[g] = candidate == kMax ? kMax : candidate + 1;
  }
  return nullptr;
}

}  // namespace

TxResult<std::optional<psse::NodeNumbers>> node_numbers(const net::BalancedNetwork& network,
                                                        std::size_t& allocated,
                                                        std::size_t& renumbered) {
  allocated = 0;
  renumbered = 0;
  if (!network->detailed_connectivity) return std::optional<psse::NodeNumbers>{};
  const auto& dc = **network->detailed_connectivity;
  // Each voltage level's substation; a level of none holds no substation.
  // Nodes in no voltage level, and those the substation tables leave out at
  // converter stations' buses, take none.
  const LevelSubstations levels = level_substations(dc.voltage_levels);
  // The substation of each node's level, looked up once a run of nodes of
  // one level.
  const LeftOutNodes left_out(dc);
  const auto& nodes = dc.connectivity_nodes;
  const std::size_t nn = nodes.size();
  std::vector<const LevelSubstation*> level_of(nn, nullptr);
  find_runs(
      levels.of_level, nn,
      [&](std::size_t i) -> const net::ComponentId& { return nodes[i].voltage_level; },
      [&](std::size_t i, const LevelSubstation* level) {
        level_of[i] = left_out.contains(nodes[i]) ? nullptr : level;
      });
  // The first node of a level with no substation fails the write, and so
  // does a number stated again in the same voltage level of a substation
  // before it (an error of the detail); one stated in another voltage level
  // of the substation (IIDM numbers nodes per voltage level, PSS/E per
  // substation) takes a free one. The failing node is the first in node
  // order of either kind.
  std::size_t unplaced = nn;
  for (std::size_t i = 0; i < nn; ++i) {
    const LevelSubstation* s = level_of[i];
    if (s == nullptr) continue;
    if (s->id == nullptr) {
      unplaced = i;
      break;
    }
    allocated += nodes[i].node_number ? 0 : 1;
  }
  const StatedNumbers numbers = stated_numbers(nodes, level_of, levels.group_of.size(), unplaced);
  std::vector<bool> clash(nn, false);
  std::size_t repeated = nn;  // the first node repeating a number in its level
  for (std::size_t g = 0; g + 1 < numbers.first.size(); ++g) {
    const auto begin = numbers.stated.begin() + numbers.first[g];
    const auto end = numbers.stated.begin() + numbers.first[g + 1];
    for (auto run = begin; run != end;) {
      const net::ComponentId& level = nodes[run->node].voltage_level;
      auto next = run + 1;
      for (; next != end && next->number == run->number; ++next) {
        if (nodes[next->node].voltage_level == level)
          repeated = std::min<std::size_t>(repeated, next->node);
        clash[next->node] = true;
        ++renumbered;
      }
      run = next;
    }
  }
  if (repeated < unplaced) {
    const auto& n = nodes[repeated];
    return rawx_error("detailed connectivity repeats PSS/E node number " +
                      std::to_string(*n.node_number) + " in substation " +
                      level_of[repeated]->id->text());
  }
  if (unplaced < nn) {
    const auto& n = nodes[unplaced];
    return rawx_error("connectivity node " + n.component.text() +
                      " has no substation through voltage level " + n.voltage_level.text());
  }
  if (allocated == 0 && renumbered == 0) return std::optional<psse::NodeNumbers>{};
  psse::NodeNumbers given(nn);
  for (std::size_t i = 0; i < nn; ++i) given[i] = nodes[i].node_number;
  if (const LevelSubstation* full = give_free_numbers(given, level_of, numbers, clash))
    return rawx_error("RAWX substation " + full->id->text() + " has no available node number");
  return std::optional<psse::NodeNumbers>(std::move(given));
}

TxResult<std::optional<net::BalancedNetwork>> allocate_node_numbers(
    const net::BalancedNetwork& network, std::size_t& allocated, std::size_t& renumbered) {
  KV_TRY(given, node_numbers(network, allocated, renumbered));
  if (!given) return std::optional<net::BalancedNetwork>{};
  net::DetailedConnectivity copy = **network->detailed_connectivity;
  for (std::size_t i = 0; i < copy.connectivity_nodes.size(); ++i)
    copy.connectivity_nodes[i].node_number = (*given)[i];
  net::BalancedNetwork result = network;
  result.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(copy));
  return std::optional<net::BalancedNetwork>(std::move(result));
}

}  // namespace kelvane::tx::format::psse_rawx
