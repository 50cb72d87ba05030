/*
 * Builds the identity layouts that tie a quantity's values to network elements, reads values out
 * of columns, and moves points onto edited networks. The layout functions choose element texts by
 * quantity name and feed them to a builder, which numbers them in table order and refuses repeats.
 * Values are stored by position alone, so a column is meaningful only beside the layout it was
 * made with. That is why rebinding recomputes each layout from the edited network and compares it
 * with the stored one. The balanced and multiconductor halves share the templates at the top and
 * differ in how they name elements.
 */
#include "prob/operating/operating_point.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::prob::operating {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using core::error::Result;

namespace {

// Positions are stored as 32-bit integers, so the last usable one is 2^32 - 1 and a layout holds
// at most 2^32 entries.
constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 32;

// Ends the process instead of returning an error. The layout functions come here for a name that
// is not registered, so names taken from input must pass is_quantity first.
[[noreturn]] void unregistered() {
  std::fputs(
      "internal error: entered unreachable code: builder methods name registered quantities\n",
      stderr);
  std::abort();
}

// Accumulates a layout entry by entry, stopping at the first failure.
class LayoutBuilder {
 public:
  explicit LayoutBuilder(std::string_view name) : name_(name) {}

  bool add(std::string text) {
    if (failure_) return false;
    std::uint64_t pos = layout_.identities.size();
    if (pos >= kMaxEntries) {
      failure_.emplace(Error::from_registry(codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
                                            std::string(name_) + ": more than u32::MAX elements"));
      return false;
    }
    // The text is passed as an lvalue, so the map makes its own copy of the key. It is therefore
    // still intact for the message below or for the move into the identity list. The cast cannot
    // truncate because of the limit check above.
    auto [it, inserted] = layout_.positions.try_emplace(text, static_cast<std::uint32_t>(pos));
    if (!inserted) {
      failure_.emplace(
          Error::from_registry(codes::BUILD_OPERATING_POINT_IDENTITY_UNKNOWN,
                               std::string(name_) + ": duplicate element identity `" + text + "`"));
      return false;
    }
    layout_.identities.push_back(std::move(text));
    return true;
  }

  void reserve(std::size_t n) {
    layout_.identities.reserve(n);
    layout_.positions.reserve(n);
  }

  // Callable only on an rvalue, since it moves the contents out and leaves the builder spent.
  Result<IdentityLayout> finish() && {
    if (failure_) return std::move(*failure_);
    return std::move(layout_);
  }

 private:
  std::string_view name_;
  IdentityLayout layout_;
  std::optional<Error> failure_;
};

template <class Record>
void add_table(LayoutBuilder& b, const std::vector<Record>& rows, std::string_view table) {
  b.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& uid = rows[i].uid;
    // A row without a uid is named by table and index: the third row of "loads" becomes "loads:2".
    // If another row has exactly that text as its uid, the add fails as a duplicate.
    if (!b.add(uid ? *uid : std::string(table) + ":" + std::to_string(i))) return;
  }
}

// Gives one entry per terminal, grouped by record: a record "a" with terminals "1" and "2" yields
// "a/1", then "a/2". The return leaves both loops at the first failure, which the builder
// remembers for the caller.
template <class Record>
void add_terminals(LayoutBuilder& b, const std::vector<Record>& rows) {
  for (const auto& r : rows)
    for (const auto& t : r.terminal_map)
      if (!b.add(r.name + "/" + t)) return;
}

template <class Record>
void add_names(LayoutBuilder& b, const std::vector<Record>& rows) {
  b.reserve(rows.size());
  for (const auto& r : rows)
    if (!b.add(r.name)) return;
}

// Succeeds only if the edited network gives every column of the point the same texts in the same
// order; equal sets in another order would attach values to the wrong elements. Adding a generator
// thus fails a point that has a generator column, but not one that has only bus columns. A point
// without columns passes. The shared column table and the row stay as they were.
template <class Point, class Layout>
Result<Point> rebind(Point point, decltype(Point::network) edited, Layout layout_of,
                     std::string_view what) {
  if (point.quantities) {
    for (const auto& [name, column] : *point.quantities) {
      auto layout = layout_of(edited, name);
      if (!layout) return std::move(layout).error();
      if (layout->identities != column.layout.identities)
        return Error::from_registry(codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
                                    name + ": edited network changes the initial point's " +
                                        std::string(what) + " identity order");
    }
  }
  // Done last, because the loop above still reads the edited network to compute layouts.
  point.network = std::move(edited);
  return point;
}

template <class Point, std::size_t N>
const QuantityColumn* column_of_kind(const Point& point, std::size_t kind,
                                     const std::string_view (&names)[N], std::size_t kinds) {
  // The bound is the number of kinds, not the length of the name list, so the names listed after
  // the kinds cannot be reached by index. Null also results when the point has no column of that
  // name.
  if (kind >= kinds) return nullptr;
  return point.column(names[kind]);
}

}  // namespace

double QuantityColumn::value_at(std::size_t row, std::size_t position) const {
  if (const auto* dense = std::get_if<DenseStorage>(&storage))
    return dense->values[row * layout.size() + position];
  const auto& bwc = std::get<BaseWithChangesStorage>(storage);
  const auto& list = bwc.overrides[row];
  // The binary search relies on the row's list being sorted by position. With overrides at
  // positions 1 and 4, asking for 4 finds its override, while asking for 2 also lands on the entry
  // for 4, whose position differs, so the base value is returned.
  auto it = std::lower_bound(list.begin(), list.end(), position,
                             [](const Override& o, std::size_t p) { return o.first < p; });
  if (it != list.end() && it->first == position) return it->second;
  return bwc.base[position];
}

Result<IdentityLayout> identity_positions(std::string_view name,
                                          std::vector<std::string> identities) {
  LayoutBuilder b(name);
  b.reserve(identities.size());
  // Position i in the result belongs to the i-th text given. Stopping at a failure loses nothing,
  // since finish reports it.
  for (auto& text : identities)
    if (!b.add(std::move(text))) break;
  return std::move(b).finish();
}

namespace balanced {

bool is_quantity(std::string_view name) {
  return std::find(std::begin(kQuantityNames), std::end(kQuantityNames), name) !=
         std::end(kQuantityNames);
}

Result<IdentityLayout> identity_layout(const tx::network::BalancedNetwork& network,
                                       std::string_view quantity) {
  LayoutBuilder b(quantity);
  // The prefix picks the table and is_quantity then checks the whole name, so an unregistered
  // "bus_" name aborts. The test for "switch_closed" compares the full name and needs no second
  // check.
  if (quantity.starts_with("bus_")) {
    if (!is_quantity(quantity)) unregistered();
    b.reserve(network->buses->size());
    for (const auto& bus : *network->buses)
      if (!b.add(std::to_string(bus.id))) break;
  } else if (quantity.starts_with("generator_")) {
    if (!is_quantity(quantity)) unregistered();
    add_table(b, *network->generators, "generators");
  } else if (quantity.starts_with("load_")) {
    if (!is_quantity(quantity)) unregistered();
    add_table(b, *network->loads, "loads");
  } else if (quantity.starts_with("branch_")) {
    if (!is_quantity(quantity)) unregistered();
    add_table(b, *network->branches, "branches");
  } else if (quantity == "switch_closed") {
    add_table(b, *network->switches, "switches");
  } else {
    unregistered();
  }
  return std::move(b).finish();
}

const QuantityColumn* quantity_index(const BalancedOperatingPoint& point, std::size_t kind) {
  // Kind 10 is "branch_phase_shift". Kind 11 gives null although "generator_in_service" stands at
  // that index.
  return column_of_kind(point, kind, kQuantityNames, kKindCount);
}

Result<BalancedOperatingPoint> rebind_to_edited_network(BalancedOperatingPoint point,
                                                        tx::network::BalancedNetwork edited) {
  // Comes before the rebind so that the layouts are computed from the same state of the network
  // that the point will keep.
  tx::network::fill_component_ids(edited);
  return rebind(
      std::move(point), std::move(edited),
      [](const tx::network::BalancedNetwork& n, std::string_view q) {
        return identity_layout(n, q);
      },
      "element");
}

}  // namespace balanced

namespace multiconductor {

bool is_quantity(std::string_view name) {
  return std::find(std::begin(kQuantityNames), std::end(kQuantityNames), name) !=
         std::end(kQuantityNames);
}

Result<IdentityLayout> identity_layout(const dist::model::MulticonductorNetwork& network,
                                       std::string_view quantity) {
  const auto& t = network.tables();
  LayoutBuilder b(quantity);
  if (quantity == "terminal_voltage_magnitude" || quantity == "terminal_voltage_angle") {
    for (const auto& bus : t.buses) {
      bool ok = true;
      for (const auto& term : bus.terminals)
        if (!(ok = b.add(bus.id + "/" + term))) break;
      if (!ok) break;
    }
  } else if (quantity == "load_active_power" || quantity == "load_reactive_power") {
    add_terminals(b, t.loads);
  } else if (quantity == "generator_active_power" || quantity == "generator_reactive_power") {
    add_terminals(b, t.generators);
  } else if (quantity == "transformer_tap") {
    add_names(b, t.transformers);
  } else if (quantity == "capacitor_steps") {
    add_names(b, t.capacitors);
  } else if (quantity == "switch_closed") {
    add_names(b, t.switches);
  } else {
    unregistered();
  }
  return std::move(b).finish();
}

const QuantityColumn* quantity_index(const MulticonductorOperatingPoint& point, std::size_t kind) {
  // Kind 7 is "capacitor_steps"; "switch_closed" stands at index 8, beyond the kinds, and has to
  // be looked up by name.
  return column_of_kind(point, kind, kQuantityNames, kKindCount);
}

Result<MulticonductorOperatingPoint> rebind_to_edited_network(
    MulticonductorOperatingPoint point, dist::model::MulticonductorNetwork edited) {
  return rebind(
      std::move(point), std::move(edited),
      [](const dist::model::MulticonductorNetwork& n, std::string_view q) {
        return identity_layout(n, q);
      },
      "component");
}

}  // namespace multiconductor

}  // namespace kelvane::prob::operating
