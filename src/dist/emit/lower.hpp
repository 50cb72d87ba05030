// The distribution write dispatch: per target, what the writer needs from
// the network, the writer call, and the notes on what the target cannot
// hold. The writers register themselves in `dist_writers()`; a target whose
// writer is not in this build is refused with REQUEST.FORMAT.WRITE_UNSUPPORTED.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/output.hpp"
#include "dist/collect/findings.hpp"
#include "dist/collect/loss_report.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::emit {

// The write options of the three targets. The defaults are those of a plain
// emission by target name; replay of an unchanged source is considered only
// with them.
struct DistWriteOptions {
  // OpenDSS load voltage band: in force (1), minimum and maximum per unit.
  std::int32_t load_band_in_force = 1;
  double load_vmin_pu = 0.0;
  double load_vmax_pu = 2.0;
  // OpenDSS bus-coordinates file name; none writes no coordinates file.
  std::optional<std::string> buscoords_file = std::string("buscoords.csv");
  // BMOPF schema: 1 writes "0.2.0", 0 writes "0.1.0".
  std::uint8_t bmopf_version = 1;
  // When nonzero, an unchanged BMOPF source is never replayed.
  std::uint8_t never_replay_bmopf = 0;

  bool operator==(const DistWriteOptions&) const = default;
};
using DistEmitOptions = DistWriteOptions;

// Label lists keyed by the ASCII-lower-cased bus id, one entry per key in
// byte order of the keys. An entry views a list held elsewhere (the bus
// table's, which must outlive the map) or holds its own.
class BusLabels {
 public:
  using List = model::TerminalMap;
  struct Entry {
    std::string key;
    const List* view = nullptr;
    List own;
    const List& list() const { return view ? *view : own; }
  };

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  // The list of a key, or null.
  const List* find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &it->list() : nullptr;
  }
  // Adds a key greater than every key held, viewing `list`.
  void append_view(std::string key, const List& list) {
    Entry& e = entries_.emplace_back();
    e.key = std::move(key);
    e.view = &list;
  }
  // Sets the list of a key, held by the map.
  void assign(std::string key, List list) {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, std::string_view k) { return e.key < k; });
    if (it != entries_.end() && it->key == key) {
      it->view = nullptr;
      it->own = std::move(list);
    } else {
      entries_.insert(it, Entry{std::move(key), nullptr, std::move(list)});
    }
  }
  // Keys and lists equal, wherever the lists are held.
  friend bool operator==(const BusLabels& a, const BusLabels& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Entry& x, const Entry& y) {
      return x.key == y.key && x.list() == y.list();
    });
  }

 private:
  std::vector<Entry> entries_;
};
// Voltage estimates keyed by the ASCII-lower-cased bus id, one entry per
// key in byte order of the keys, held in one array.
class BusVoltages {
 public:
  using value_type = std::pair<std::string, double>;

  BusVoltages() = default;
  // As a map's list: of keys given twice, the first wins.
  BusVoltages(std::initializer_list<value_type> init) {
    for (const auto& [k, v] : init)
      if (!contains(k)) (*this)[k] = v;
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void clear() { entries_.clear(); }

  // The estimate of a key, or null.
  const double* find(std::string_view key) const {
    auto it = lower(key);
    return it != entries_.end() && it->first == key ? &it->second : nullptr;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const double& at(std::string_view key) const {
    if (const double* v = find(key)) return *v;
    throw std::out_of_range("no voltage estimate for the bus");
  }
  // The estimate of a key, added as 0 when absent.
  double& operator[](std::string_view key) {
    auto it = lower(key);
    if (it == entries_.end() || it->first != key)
      it = entries_.insert(it, value_type(std::string(key), 0.0));
    return it->second;
  }
  void insert_or_assign(std::string_view key, double v) { (*this)[key] = v; }
  // Adds a key greater than every key held.
  void append(std::string key, double v) { entries_.emplace_back(std::move(key), v); }
  void append(std::string_view key, double v) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key),
                          std::forward_as_tuple(v));
  }

  friend bool operator==(const BusVoltages&, const BusVoltages&) = default;

 private:
  std::vector<value_type>::iterator lower(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  std::vector<value_type>::const_iterator lower(std::string_view key) const {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return e.first < k; });
  }
  std::vector<value_type> entries_;
};

// The OpenDSS bus index: the distinct ASCII-lower-cased ids of the buses
// (those of the bus table first, in the order they first appear there), of
// the sources and of the elements' ends, each with the last bus of the
// table that has it and the phase-to-neutral voltage estimate reachable
// from the voltage sources. A key views the id of the tables it was made
// from (which must outlive the index) or a text the index holds.
struct DssBusIndex {
  static constexpr std::uint32_t kNoBus = ~std::uint32_t{0};
  static constexpr std::uint32_t kNoKey = ~std::uint32_t{0};
  std::vector<std::string_view> keys;
  // Per key: its size and, for a key of at most eight bytes, its folded
  // word (else 0), so that a lookup compares a short key without its text.
  struct Word {
    std::uint64_t word;
    std::size_t size;
  };
  std::vector<Word> words;
  // An open-addressed table over the keys: a slot holds the high half of
  // the key's hash and the key's number plus one, 0 when free.
  std::vector<std::uint64_t> slots;
  // Per key: its place in the bus table, or kNoBus.
  std::vector<std::uint32_t> bus;
  // Per key: whether its text holds nothing an OpenDSS bus id cannot
  // carry.
  std::vector<char> bare;
  // Per row of the bus table: the number of its key.
  std::vector<std::uint32_t> key_of_bus;
  // Per key: the estimate, when `has_estimate` is set.
  std::vector<double> estimate;
  std::vector<char> has_estimate;
  // The texts of keys no id holds as they are.
  std::deque<std::string> made;
  // Per line, then per switch: the numbers of the keys of its two ends.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> branch_keys;

  // The number of the key of an id, ASCII case aside, or kNoKey.
  std::uint32_t find(std::string_view id) const;
};
DssBusIndex dss_bus_index(const model::MulticonductorNetworkTables& t);

struct DssWriteSettings {
  std::int32_t load_band_in_force = 1;
  double load_vmin_pu = 0.0;
  double load_vmax_pu = 2.0;
};

// What the OpenDSS writer reads and fills.
struct DssWriteContext {
  DssWriteSettings settings;
  std::optional<std::string> buscoords_file;
  std::optional<std::string> span_source;
  collect::Findings findings;
  std::string script;
  // Extra artifacts: relative file name and bytes.
  std::vector<std::pair<std::string, std::string>> artifacts;
  // The buses by lower-cased id: the index of the tables written, or when
  // there is none, the three maps.
  std::optional<DssBusIndex> bus_index;
  BusLabels grounded_by_bus;
  BusLabels terminals_by_bus;
  BusVoltages voltage_estimate_by_bus;
  // What the script loses beyond the notes above, counted per element kind
  // and field; rendered after them.
  collect::LossReport losses;
};

struct PmdWriteContext {
  collect::Findings findings;
  // Terminal name to a positive whole number.
  std::map<std::string, std::int64_t, std::less<>> terminal_numbers;
  // What the document loses beyond the notes above, counted per element
  // kind and field; rendered after them.
  collect::LossReport losses;
};

// The BMOPF writer's context for one document: the findings in the order
// they are raised, the transformer data schema 0.1.0 has no slot for, and the
// extras keys with no slot (key to the labels of the elements that held it).
struct BmopfWriteContext {
  // 1 writes schema "0.2.0", 0 writes "0.1.0".
  std::uint8_t schema_version = 1;
  collect::Findings findings;
  std::map<std::string, core::json::Value, std::less<>> transformer_extras;
  std::map<std::string, std::vector<std::string>, std::less<>> dropped_extras;
  // What the document loses beyond the notes above, counted per element
  // kind and field; rendered after the dropped extras.
  collect::LossReport losses;
  // When set, a writer may render the document straight into it (two-space
  // indentation, no final line feed) and return null instead of the tree.
  std::string* text = nullptr;
};

// The writers of this build; a null entry has no writer yet.
struct DistWriters {
  void (*dss)(DssWriteContext& ctx, const model::MulticonductorNetwork& network) = nullptr;
  core::json::Value (*pmd)(PmdWriteContext& ctx,
                           const model::MulticonductorNetwork& network) = nullptr;
  core::json::Value (*bmopf)(BmopfWriteContext& context,
                             const model::MulticonductorNetwork& network) = nullptr;
};
const DistWriters& dist_writers();

struct LoweredOutput {
  std::string payload;
  std::vector<std::pair<std::string, std::string>> extra_artifacts;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  core::output::Fidelity fidelity = core::output::Fidelity::Canonical;
};

// Renders the network in the target format. Refused only when the target's
// writer is not in this build.
core::Result<LoweredOutput> lower_for_target(const model::MulticonductorNetwork& network,
                                             model::DistSourceFormat target,
                                             const DistWriteOptions& options,
                                             const DistWriters& writers = dist_writers());

// The OpenDSS bus maps: grounded and terminal lists by bus key, and the
// phase-to-neutral voltage estimates reachable from the voltage sources.
struct DssBusMaps {
  BusLabels grounded;
  BusLabels terminals;
  BusVoltages voltage_estimates;
};
DssBusMaps dss_bus_maps(const model::MulticonductorNetworkTables& t);
// The maps of an index made from `t`.
DssBusMaps dss_bus_maps(const DssBusIndex& index, const model::MulticonductorNetworkTables& t);

// Whether a winding of a transformer of fewer than two phases names a
// grounded terminal of its bus.
bool winding_grounded_to_bus(std::uint64_t phases, const model::DistWinding& winding,
                             const BusLabels& grounded);

// The PMD terminal numbers: names that read as signed 64-bit integers keep
// their value; every other name, in byte order, gets the smallest unused
// positive number.
std::map<std::string, std::int64_t, std::less<>> pmd_terminal_numbers(
    const model::MulticonductorNetworkTables& t);

// The finite number an extras key holds (a number, or a text that reads as
// one).
std::optional<double> extras_number(const model::Extras& extras, std::string_view key);
// OpenDSS's `enabled` held in extras, read as OpenDSS reads a yes/no (true
// when the text starts with y or t); nothing when the key is absent or not a
// text or boolean. A disabled element is out of OpenDSS's circuit.
std::optional<bool> dss_enabled(const model::Extras& extras);
// Whether OpenDSS's `leadlag` held in extras is lead (or euro): the wye
// side 30 degrees ahead of the delta side instead of behind.
bool dss_lead_connection(const model::Extras& extras);
// The non-negative whole number an extras key holds (saturating).
std::optional<std::uint64_t> extra_unsigned(const model::Extras& extras, std::string_view key);
// The phase count written for a voltage source.
std::uint64_t source_phase_count(const model::MulticonductorNetworkTables& t,
                                 const model::VoltageSource& source);

// Most element identifiers a field-dropped note lists.
inline constexpr std::size_t kDroppedFieldSample = 100;

}  // namespace kelvane::dist::emit
