// The change register, value and terminal checks, target resolution on a
// balanced network, bus groupings and quantity column access.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "prob/update/apply.hpp"

namespace kelvane::prob::update {

namespace codes = core::diagnostic::codes;

namespace {

Error fail(const core::diagnostic::DiagnosticInfo& info, std::string message) {
  return Error::from_registry(info, message);
}

// Indexed directly by the numeric value of UpdateField in field_message_name, so the entries must
// stay in the order of the enumerators, and a new field needs its name at the matching place.
constexpr std::string_view kMessageNames[] = {
    "LoadActivePower",
    "LoadReactivePower",
    "GeneratorActivePower",
    "GeneratorReactivePower",
    "GeneratorVoltageMagnitude",
    "GeneratorInService",
    "BranchThermalRating",
    "BranchInService",
    "TransformerTapRatio",
    "TransformerPhaseShift",
    "SwitchClosed",
};

// True for the table name, a colon and one or more decimal digits. With table "loads", "loads:12"
// matches, while "loads:" fails the length test and "loads:1a" fails the digit test, so both of
// those can still serve as persistent identities.
bool is_row_spelling(std::string_view local_id, std::string_view table) {
  if (local_id.size() <= table.size() + 1) return false;
  if (local_id.substr(0, table.size()) != table || local_id[table.size()] != ':') return false;
  for (char c : local_id.substr(table.size() + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// Maps each uid to the first row that carries it and marks it when a later row carries it too.
// Rows without a uid only raise a flag for the whole table, which lets the lookup tell "not there"
// from "perhaps there, but unnamed".
template <class Row>
UidIndex build_uid_index(const std::vector<Row>& rows) {
  UidIndex idx;
  idx.by_uid.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].uid) {
      idx.unidentified = true;
      continue;
    }
    auto [it, fresh] = idx.by_uid.try_emplace(*rows[i].uid, UidIndex::Hits{i, false});
    if (!fresh) it->second.repeated = true;
  }
  return idx;
}

// Finds the one row whose uid equals the local id and returns its position in the table. Type and
// spelling are checked before any row is read, so a wrong reference gets the same error whatever
// the table holds. The scan and the index must give the same answers: a repeated uid is an error,
// a single match wins even if other rows have no uid, and unnamed rows matter only when nothing
// matched.
template <class Row>
Result<std::size_t> resolve_rows(const std::vector<Row>& rows, std::string_view table,
                                 std::string_view required, const ComponentId& c,
                                 ChangeRegister* cache) {
  if (c.component_type() != required)
    return fail(codes::VALIDATE_UPDATE_COMPONENT_TYPE,
                c.text() + " has component type `" + c.component_type() +
                    "`; this field requires `" + std::string(required) + "`");
  if (is_row_spelling(c.local_id(), table))
    return fail(codes::VALIDATE_UPDATE_STABLE_ID_REQUIRED,
                "`" + c.local_id() +
                    "` is a table row spelling; assign a persistent component identity first");
  if (rows.empty())
    return fail(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
                "the target contains no component `" + c.text() + "`");
  std::optional<std::size_t> match;
  bool unidentified = false;
  constexpr std::size_t kScanLookups = 8;
  // Lookups are counted per table name. The first eight scan the rows, because building an index
  // for a few updates costs more than it saves; the ninth builds the index and later ones reuse
  // it. Clearing the local pointer is what selects the scan.
  if (cache != nullptr && ++cache->lookups[std::string(table)] <= kScanLookups) cache = nullptr;
  if (cache != nullptr) {
    auto it = cache->uid_indexes.find(std::string(table));
    // The index is built once per table name and not refreshed here, so rows must keep their order
    // and uids for as long as the register is used with them.
    if (it == cache->uid_indexes.end())
      it = cache->uid_indexes.emplace(std::string(table), build_uid_index(rows)).first;
    const UidIndex& idx = it->second;
    unidentified = idx.unidentified;
    if (auto h = idx.by_uid.find(c.local_id()); h != idx.by_uid.end()) {
      if (h->second.repeated)
        return fail(codes::VALIDATE_UPDATE_COMPONENT_AMBIGUOUS,
                    "the target contains more than one component `" + c.text() + "`");
      match = h->second.first;
    }
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].uid) {
        unidentified = true;
        continue;
      }
      if (*rows[i].uid != c.local_id()) continue;
      // The scan goes on after a first match so that a second one is noticed; stopping early would
      // make the result depend on row order.
      if (match)
        return fail(codes::VALIDATE_UPDATE_COMPONENT_AMBIGUOUS,
                    "the target contains more than one component `" + c.text() + "`");
      match = i;
    }
  }
  if (match) return *match;
  // With an unnamed row present, the wanted component may be that row, so the caller is told to
  // assign identities instead of being told that the component is unknown.
  if (unidentified)
    return fail(codes::VALIDATE_UPDATE_STABLE_ID_REQUIRED,
                "the target contains an unidentified " + std::string(required) +
                    "; assign persistent identities before applying updates");
  return fail(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
              "the target contains no component `" + c.text() + "`");
}

}  // namespace

std::string_view field_message_name(UpdateField f) {
  return kMessageNames[static_cast<std::size_t>(f)];
}

// Registers one field assignment and rejects a second one for the same component, field and
// terminal. The key is inserted even when the value does not change, so assigning the same value
// twice is still a duplicate. Only real changes reach the change list, and the connectivity flag,
// once set, stays set.
Status record_assignment(ChangeRegister& reg, ComponentId component, UpdateField field,
                         std::optional<std::string> terminal, bool changed, bool connectivity) {
  std::string key;
  // The 4 covers the two separators, the field byte and the terminal marker.
  key.reserve(component.component_type().size() + component.local_id().size() + 4 +
              (terminal ? terminal->size() : 0));
  key += component.component_type();
  // The zero byte keeps neighbouring parts apart: without it, type "ab" with id "c" and type "a"
  // with id "bc" would give the same key.
  key += '\0';
  key += component.local_id();
  key += '\0';
  key += static_cast<char>(field);
  if (terminal) {
    // The marker separates an absent terminal from an empty one, which would otherwise yield equal
    // keys.
    key += '\1';
    key += *terminal;
  } else {
    key += '\0';
  }
  if (!reg.assigned.insert(std::move(key)).second)
    return fail(codes::VALIDATE_UPDATE_DUPLICATE_FIELD,
                "the batch assigns " + component.text() + " " +
                    std::string(field_message_name(field)) + " more than once");
  if (changed) {
    reg.connectivity_changed = reg.connectivity_changed || connectivity;
    // The component and terminal are moved from here, so this must come after the key and the
    // duplicate message, which both read them.
    reg.changes.push_back(UpdateChange{std::move(component), field, std::move(terminal)});
  }
  return {};
}

// Tests the product as well as the input, since a finite value can overflow when scaled: 1e308
// times 100 is infinite and is rejected.
Result<double> finite_scaled_value(std::string_view label, double value, double scale) {
  double scaled = value * scale;
  if (!std::isfinite(value) || !std::isfinite(scaled))
    return fail(codes::VALIDATE_UPDATE_VALUE_INVALID, std::string(label) + " must be finite");
  return scaled;
}

Result<double> positive_value(std::string_view label, double value) {
  if (!std::isfinite(value))
    return fail(codes::VALIDATE_UPDATE_VALUE_INVALID, std::string(label) + " must be finite");
  // Zero of either sign is refused here, whereas nonnegative_value accepts both and returns
  // negative zero with its sign intact.
  if (!(value > 0.0))
    return fail(codes::VALIDATE_UPDATE_VALUE_INVALID,
                std::string(label) + " must be greater than zero");
  return value;
}

Result<double> nonnegative_value(std::string_view label, double value) {
  if (!std::isfinite(value))
    return fail(codes::VALIDATE_UPDATE_VALUE_INVALID, std::string(label) + " must be finite");
  if (value < 0.0)
    return fail(codes::VALIDATE_UPDATE_VALUE_INVALID, std::string(label) + " must be nonnegative");
  return value;
}

namespace {

// The position of the terminal among the first n names.
Result<std::size_t> terminal_position(dist::model::TextList names, std::size_t n,
                                      std::string_view terminal, const ComponentId& component) {
  const auto first = names.begin(), last = first + static_cast<std::ptrdiff_t>(n);
  auto it = std::find(first, last, terminal);
  if (it == last)
    return fail(codes::VALIDATE_UPDATE_TERMINAL_UNKNOWN,
                component.text() + " has no terminal `" + std::string(terminal) + "`");
  if (std::find(it + 1, last, terminal) != last)
    return fail(codes::VALIDATE_UPDATE_TERMINAL_UNKNOWN,
                component.text() + " repeats terminal `" + std::string(terminal) + "`");
  return static_cast<std::size_t>(it - first);
}

}  // namespace

Result<std::size_t> terminal_position(dist::model::TextList names, std::string_view terminal,
                                      const ComponentId& component) {
  return terminal_position(names, names.size(), terminal, component);
}

// For value lists that may be shorter than the terminal list. The length check must come first, as
// it guarantees the range used by the search. The returned position is then below value_count and
// can index the values directly; a terminal that is declared but has no value is reported as
// unknown.
Result<std::size_t> terminal_value_position(dist::model::TextList names,
                                            std::size_t value_count, std::string_view terminal,
                                            const ComponentId& component, std::string_view label) {
  if (value_count > names.size())
    return fail(codes::BUILD_OPERATING_POINT_SHAPE_MISMATCH,
                component.text() + " has " + std::to_string(value_count) + " " +
                    std::string(label) + " values for " + std::to_string(names.size()) +
                    " declared terminals");
  return terminal_position(names, value_count, terminal, component);
}

// A branch is a plain line only when tap and shift are both exactly zero. A tap of 1.0 therefore
// makes it a transformer, and so does a NaN in either field, because the comparisons are negated.
bool is_transformer_branch(const tx::network::Branch& b) {
  return !(b.tap == 0.0) || !(b.shift == 0.0);
}

// The table name passed here is also the key of the lookup counter and the index in the register,
// and the prefix refused as a row spelling, so each of these wrappers needs its own.
Result<std::size_t> resolve_load(const BalancedNetwork& net, const ComponentId& c,
                                 ChangeRegister* cache) {
  return resolve_rows(*net->loads, "loads", "load", c, cache);
}
Result<std::size_t> resolve_generator(const BalancedNetwork& net, const ComponentId& c,
                                      ChangeRegister* cache) {
  return resolve_rows(*net->generators, "generators", "generator", c, cache);
}
Result<std::size_t> resolve_branch(const BalancedNetwork& net, const ComponentId& c,
                                   ChangeRegister* cache) {
  return resolve_rows(*net->branches, "branches", "branch", c, cache);
}
Result<std::size_t> resolve_switch(const BalancedNetwork& net, const ComponentId& c,
                                   ChangeRegister* cache) {
  return resolve_rows(*net->switches, "switches", "switch", c, cache);
}

// Searches the branch table but looks only at branches that pass is_transformer_branch. A line
// sharing the uid does not make it ambiguous, and a line without a uid does not ask for
// identities. The result is a position among all branches: with lines at 0 and 1 and a transformer
// at 2, it is 2. Every call scans the table.
Result<std::size_t> resolve_transformer(const BalancedNetwork& net, const ComponentId& c) {
  const auto& rows = *net->branches;
  if (c.component_type() != "transformer")
    return fail(codes::VALIDATE_UPDATE_COMPONENT_TYPE, c.text() + " has component type `" +
                                                           c.component_type() +
                                                           "`; this field requires `transformer`");
  if (is_row_spelling(c.local_id(), "branches"))
    return fail(codes::VALIDATE_UPDATE_STABLE_ID_REQUIRED,
                "`" + c.local_id() +
                    "` is a table row spelling; assign a persistent component identity first");
  if (rows.empty())
    return fail(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
                "the target contains no transformer `" + c.text() + "`");
  std::optional<std::size_t> match;
  bool unidentified = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!is_transformer_branch(rows[i])) continue;
    if (!rows[i].uid) {
      unidentified = true;
      continue;
    }
    if (*rows[i].uid != c.local_id()) continue;
    if (match)
      return fail(codes::VALIDATE_UPDATE_COMPONENT_AMBIGUOUS,
                  "the target contains more than one transformer `" + c.text() + "`");
    match = i;
  }
  if (match) return *match;
  if (unidentified)
    return fail(codes::VALIDATE_UPDATE_STABLE_ID_REQUIRED,
                "the target contains an unidentified transformer; assign persistent identities "
                "before applying updates");
  return fail(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
              "the target contains no transformer `" + c.text() + "`");
}

// Union-find over n buses, returning for each bus the smallest index in its connected group. For n
// = 5 and pairs (3,4) and (1,3), bus 4 goes under 3 and then 3 under 1, giving 0, 1, 2, 1, 1. Both
// ends of every pair must be below n.
BusGroups component_representatives(std::size_t n,
                                    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  BusGroups parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
  auto find = [&](std::uint32_t x) {
    while (parent[x] != x) {
      // Halves the path while walking it, which keeps later searches short without changing any
      // root.
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  };
  for (auto [a, b] : pairs) {
    std::uint32_t ra = find(a), rb = find(b);
    // The smaller root always becomes the parent, so the representatives do not depend on the
    // order of the pairs and two groupings can be compared entry by entry.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  BusGroups out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = find(static_cast<std::uint32_t>(i));
  return out;
}

namespace {

// Bus number to position, sorted by number; the later position wins for a
// repeated number.
class BusMap {
 public:
  explicit BusMap(const BalancedNetwork& net) {
    const auto& buses = *net->buses;
    entries_.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i)
      entries_.emplace_back(buses[i].id, static_cast<std::uint32_t>(i));
    // The sort must be stable so that equal numbers stay in position order, which the loop below
    // relies on to keep the last one. Numbers 7, 3, 7 sort to (3,0→1), (7,0), (7,2) and reduce to
    // 3 at position 1 and 7 at position 2.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint64_t, std::uint32_t>> kept;
    kept.reserve(entries_.size());
    for (const auto& e : entries_) {
      if (!kept.empty() && kept.back().first == e.first)
        kept.back() = e;
      else
        kept.push_back(e);
    }
    entries_ = std::move(kept);
  }
  std::optional<std::uint32_t> find(std::uint64_t id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const auto& e, std::uint64_t v) { return e.first < v; });
    if (it == entries_.end() || it->first != id) return std::nullopt;
    return it->second;
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_;
};

// Groups buses through the branches and switches that the two predicates accept, plus
// three-winding transformers. The predicates receive the row position because a row without a uid
// is identified by it. The result has one entry per bus row, and isolated buses represent
// themselves.
template <class InService, class Closed>
BusGroups balanced_groups(const BalancedNetwork& net, InService branch_in, Closed switch_closed) {
  BusMap map(net);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  auto join = [&](std::uint64_t a, std::uint64_t b) {
    auto ia = map.find(a), ib = map.find(b);
    // A connection that names an unknown bus is dropped, so every pair passed on holds valid bus
    // positions.
    if (ia && ib) pairs.emplace_back(*ia, *ib);
  };
  const auto& branches = *net->branches;
  for (std::size_t i = 0; i < branches.size(); ++i)
    if (branch_in(i, branches[i])) join(branches[i].from, branches[i].to);
  const auto& switches = *net->switches;
  for (std::size_t i = 0; i < switches.size(); ++i)
    if (switch_closed(i, switches[i])) join(switches[i].from, switches[i].to);
  for (const auto& t : *net->transformers_3w) {
    join(t.windings[0].bus, t.windings[1].bus);
    join(t.windings[0].bus, t.windings[2].bus);
    // Looks redundant after the two joins above, but it still connects windings 1 and 2 when the
    // bus of winding 0 is not found and those joins were dropped.
    join(t.windings[1].bus, t.windings[2].bus);
  }
  return component_representatives(net->buses->size(), std::move(pairs));
}

// Gives the uid, or the table name and position, such as "branches:4", when there is none. This
// text is looked up in a column's layout, so the layout must use the same spelling for unnamed
// rows.
template <class Row>
std::string element_identity(const Row& row, std::string_view table, std::size_t i) {
  return row.uid ? *row.uid : std::string(table) + ":" + std::to_string(i);
}

}  // namespace

BusGroups regroup_balanced_buses(const BalancedNetwork& net) {
  return balanced_groups(
      net, [](std::size_t, const tx::network::Branch& b) { return b.in_service; },
      [](std::size_t, const tx::network::Switch& s) { return s.closed; });
}

// Groups the buses as they stand at one operating point: a state given by the point's columns
// overrides the one stored in the network row.
BusGroups regroup_balanced_point_buses(const BalancedOperatingPoint& point) {
  const QuantityColumn* in_service = point.column("branch_in_service");
  const QuantityColumn* closed = point.column("switch_closed");
  // Falls back to the row's own state when the column is absent or has no value for this element
  // at this row. Otherwise anything but zero counts as in service or closed.
  auto state = [&](const QuantityColumn* col, const auto& row, std::string_view table,
                   std::size_t i, bool own) {
    if (col == nullptr) return own;
    auto v = quantity_value_by_identity(*col, point.row, element_identity(row, table, i));
    if (!v) return own;
    return !(*v == 0.0);
  };
  return balanced_groups(
      point.network,
      [&](std::size_t i, const tx::network::Branch& b) {
        return state(in_service, b, "branches", i, b.in_service);
      },
      [&](std::size_t i, const tx::network::Switch& s) {
        return state(closed, s, "switches", i, s.closed);
      });
}

namespace {

// Changes only A to Z, so the result does not depend on the locale and bytes outside ASCII are
// kept.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The multiconductor counterpart of balanced_groups. Buses are matched by name without regard to
// ASCII case, and if two names differ only in case, the later bus takes the references. Whole
// buses are joined; terminals play no part.
template <class SwitchClosed>
BusGroups dist_groups(const MulticonductorNetwork& net, SwitchClosed closed) {
  const auto& t = net.tables();
  core::table::TextHashMap<std::uint32_t> index;
  index.reserve(t.buses.size());
  for (std::size_t i = 0; i < t.buses.size(); ++i)
    index[ascii_lower(t.buses[i].id)] = static_cast<std::uint32_t>(i);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  auto join = [&](std::string_view a, std::string_view b) {
    auto ia = index.find(ascii_lower(a)), ib = index.find(ascii_lower(b));
    if (ia != index.end() && ib != index.end()) pairs.emplace_back(ia->second, ib->second);
  };
  for (const auto& l : t.lines) join(l.bus_from, l.bus_to);
  for (const auto& s : t.switches)
    if (closed(s)) join(s.bus_from, s.bus_to);
  for (const auto& tr : t.transformers)
    for (std::size_t i = 0; i < tr.windings.size(); ++i)
      for (std::size_t j = i + 1; j < tr.windings.size(); ++j)
        join(tr.windings[i].bus, tr.windings[j].bus);
  return component_representatives(t.buses.size(), std::move(pairs));
}

}  // namespace

BusGroups multiconductor_bus_groups(const MulticonductorNetwork& net) {
  return dist_groups(net, [](const dist::model::DistSwitch& s) { return !s.open; });
}

// The column states closed while the network row states open, so the fallback is negated and the
// column value is not.
BusGroups operating_point_bus_groups(const MulticonductorOperatingPoint& point) {
  const QuantityColumn* closed = point.column("switch_closed");
  return dist_groups(point.network, [&](const dist::model::DistSwitch& s) {
    if (closed != nullptr) {
      if (auto v = quantity_value_by_identity(*closed, point.row, s.name)) return !(*v == 0.0);
    }
    return !s.open;
  });
}

// Reads one value from either storage form. Dense values lie row after row, so row 2, position 1
// with count 3 is element 7. The other form keeps a base shared by all rows and, per row, a list
// of overrides sorted by position; a position without an override reads the base. Row and position
// must be in range, and count matters only for dense storage.
double quantity_value_at(const QuantityStorage& values, std::size_t row, std::size_t position,
                         std::size_t count) {
  if (const auto* dense = std::get_if<operating::DenseStorage>(&values))
    return dense->values[row * count + position];
  const auto& bwc = std::get<operating::BaseWithChangesStorage>(values);
  const auto& list = bwc.overrides[row];
  auto it = std::lower_bound(
      list.begin(), list.end(), position,
      [](const operating::Override& o, std::size_t p) { return std::size_t{o.first} < p; });
  if (it != list.end() && it->first == position) return it->second;
  return bwc.base[position];
}

// Writes one value and returns whether the stored bits changed. It keeps the override list sorted,
// as the binary search needs, and stores no override equal to the base.
bool set_quantity_value(QuantityStorage& values, std::size_t row, std::size_t position,
                        std::size_t count, double x) {
  double old = quantity_value_at(values, row, position, count);
  // Comparing bits makes a switch from 0.0 to -0.0 a change and rewriting the same NaN no change;
  // ordinary comparison would decide both the other way.
  if (std::bit_cast<std::uint64_t>(old) == std::bit_cast<std::uint64_t>(x)) return false;
  if (auto* dense = std::get_if<operating::DenseStorage>(&values)) {
    dense->values[row * count + position] = x;
    return true;
  }
  auto& bwc = std::get<operating::BaseWithChangesStorage>(values);
  auto& list = bwc.overrides[row];
  auto it = std::lower_bound(
      list.begin(), list.end(), position,
      [](const operating::Override& o, std::size_t p) { return std::size_t{o.first} < p; });
  bool equals_base =
      std::bit_cast<std::uint64_t>(bwc.base[position]) == std::bit_cast<std::uint64_t>(x);
  if (it != list.end() && it->first == position) {
    // Returning to the base value removes the override. With base 5 and override 7, writing 5
    // erases the entry, and the next read gives 5 from the base.
    if (equals_base)
      list.erase(it);
    else
      it->second = x;
  } else {
    // No base comparison is needed here: without an override the old value was the base, and an
    // equal x has already returned above. Inserting at the lower bound keeps the order.
    list.insert(it, operating::Override{static_cast<std::uint32_t>(position), x});
  }
  if (list.empty())
    std::vector<operating::Override>().swap(list);
  else
    list.shrink_to_fit();
  return true;
}

// An empty result means the column says nothing about this identity at this row, and the grouping
// functions then use the network's own state. The row check must precede the read, because
// quantity_value_at does not check its indices.
std::optional<double> quantity_value_by_identity(const QuantityColumn& column, std::size_t row,
                                                 std::string_view identity) {
  const auto& positions = column.layout.positions;
  if (positions.empty()) return std::nullopt;
  auto it = positions.find(std::string(identity));
  if (it == positions.end()) return std::nullopt;
  // A column that holds no row for this point states nothing for it.
  if (row >= detail::column_points(column)) return std::nullopt;
  return quantity_value_at(column.storage, row, it->second, column.layout.size());
}

// Returns the largest number of points held by any column, and at least row + 1 so that the given
// row is always covered. With row 1 and a dense column of 12 values over 4 identities, the result
// is 3.
std::size_t table_points(const QuantityTable& table, std::size_t row) {
  std::size_t points = row + 1;
  for (const auto& [name, column] : table) {
    std::size_t n = column.layout.size();
    if (const auto* dense = std::get_if<operating::DenseStorage>(&column.storage)) {
      // A column without identities cannot tell its number of points, and the test also prevents a
      // division by zero.
      if (n != 0) points = std::max(points, dense->values.size() / n);
    } else {
      points = std::max(
          points, std::get<operating::BaseWithChangesStorage>(column.storage).overrides.size());
    }
  }
  return points;
}

// Creates the ratings on first use with n infinite entries, so entries the caller does not set
// stay unlimited. An existing vector is returned as it is, and n is then ignored. The reference
// points into the box, so it lasts only as long as the vector held there.
std::vector<double>& infinite_ratings_default(core::memory::OptionalBox<std::vector<double>>& ratings,
                                              std::size_t n) {
  if (!ratings) ratings.emplace(n, std::numeric_limits<double>::infinity());
  return *ratings;
}

}  // namespace kelvane::prob::update
