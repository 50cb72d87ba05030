// The distribution write dispatch: each target's lowering (what its writer
// needs from the network, the writer call, and the notes on what the target
// cannot hold) comes from the format's folder through `dist_writers()`; a
// target whose writer is not in this build is refused with
// REQUEST.FORMAT.WRITE_UNSUPPORTED.
#pragma once

#include <algorithm>
#include <array>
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
#include "dist/format/registry/write_options.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::emit {

using DistWriteOptions = format::DistWriteOptions;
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


struct LoweredOutput {
  std::string payload;
  std::vector<std::pair<std::string, std::string>> extra_artifacts;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  core::output::Fidelity fidelity = core::output::Fidelity::Canonical;
};

// A format's lowering: renders the network into `out` with the format's
// writer, which counts what it loses into `losses`.
using DistLowering = void (*)(const model::MulticonductorNetwork& network,
                              const format::DistWriteOptions& options, LoweredOutput& out,
                              collect::LossReport& losses);
// The lowerings of this build, one per format by its number; a null entry
// has no writer yet.
struct DistWriters {
  std::array<DistLowering, model::kDistSourceFormatCount> lowerings{};
  DistLowering& of(model::DistSourceFormat f) { return lowerings[static_cast<std::size_t>(f)]; }
  DistLowering of(model::DistSourceFormat f) const {
    return lowerings[static_cast<std::size_t>(f)];
  }
};
const DistWriters& dist_writers();

// Renders the network in the target format: the writer's notes, then the
// losses it counted. Refused only when the target's writer is not in this
// build.
core::Result<LoweredOutput> lower_for_target(const model::MulticonductorNetwork& network,
                                             model::DistSourceFormat target,
                                             const DistWriteOptions& options,
                                             const DistWriters& writers = dist_writers());

// Whether a winding of a transformer of fewer than two phases names a
// grounded terminal of its bus.
bool winding_grounded_to_bus(std::uint64_t phases, const model::DistWinding& winding,
                             const BusLabels& grounded);


// Whether a wye winding lies across two conductors of its bus neither of
// which is grounded there (`g`, none when null) nor a neutral by its label
// (4, n or N): a winding between two phases, which has no neutral end.
bool winding_across_two_phases(const model::DistWinding& winding, const model::TerminalMap* g);

// The finite number an extras key holds (a number, or a text that reads as
// one).
std::optional<double> extras_number(const model::Extras& extras, std::string_view key);
// The non-negative whole number an extras key holds (saturating).
std::optional<std::uint64_t> extra_unsigned(const model::Extras& extras, std::string_view key);
// The phase count written for a voltage source.
std::uint64_t source_phase_count(const model::MulticonductorNetworkTables& t,
                                 const model::VoltageSource& source);

// Whether a winding of a transformer of fewer than two phases names one of
// the grounded labels `g` of its bus (none when null).
bool winding_grounded_to(std::uint64_t phases, const model::DistWinding& winding,
                         const model::TerminalMap* g);

// A JSON document as written: two-space indentation and a final line feed.
std::string render_pretty(const core::json::Value& tree);

// Most element identifiers a field-dropped note lists.
inline constexpr std::size_t kDroppedFieldSample = 100;

}  // namespace kelvane::dist::emit
