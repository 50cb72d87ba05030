#include "kelvane/gridfm/scenarios.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "tx/network/remade.hpp"

namespace kelvane::gridfm {

namespace net = tx::network;

namespace {

// A number of a record a scenario may change: read and written as a double
// (a flag as 0 or 1, a bus kind as its code). Writing into a record that
// lacks the part holding it (a generator without a cost, a branch without
// a solution) does nothing.
template <class T>
struct Field {
  double (*get)(const T&);
  void (*set)(T&, double);
};

#define KELVANE_NUMBER(T, member)                                \
  Field<T> {                                                     \
    [](const T& r) -> double { return r.member; },               \
        [](T& r, double v) { r.member = v; }                     \
  }
#define KELVANE_FLAG(T, member)                                  \
  Field<T> {                                                     \
    [](const T& r) -> double { return r.member ? 1.0 : 0.0; },   \
        [](T& r, double v) { r.member = v != 0.0; }              \
  }

template <std::size_t K>
constexpr Field<net::Generator> cost_coefficient() {
  return {[](const net::Generator& g) -> double {
            return g.cost && g.cost->coeffs.size() > K ? g.cost->coeffs[K] : 0.0;
          },
          [](net::Generator& g, double v) {
            if (g.cost && g.cost->coeffs.size() > K) g.cost->coeffs[K] = v;
          }};
}

template <double net::BranchSolution::*M>
constexpr Field<net::Branch> flow() {
  return {[](const net::Branch& b) -> double { return b.solution ? (*b.solution).*M : 0.0; },
          [](net::Branch& b, double v) {
            if (b.solution) (*b.solution).*M = v;
          }};
}

// The numbers of each record kind that the dataset's columns give.
template <class T>
struct Fields;
template <>
struct Fields<net::Bus> {
  static constexpr std::array<Field<net::Bus>, 6> list{
      Field<net::Bus>{[](const net::Bus& b) -> double { return static_cast<double>(static_cast<std::uint8_t>(b.kind)); },
                      [](net::Bus& b, double v) {
                        b.kind = static_cast<net::BusType>(static_cast<std::uint8_t>(v));
                      }},
      KELVANE_NUMBER(net::Bus, vm),
      KELVANE_NUMBER(net::Bus, va),
      KELVANE_NUMBER(net::Bus, base_kv),
      KELVANE_NUMBER(net::Bus, vmax),
      KELVANE_NUMBER(net::Bus, vmin)};
};
template <>
struct Fields<net::Load> {
  static constexpr std::array<Field<net::Load>, 3> list{
      KELVANE_NUMBER(net::Load, p), KELVANE_NUMBER(net::Load, q),
      KELVANE_FLAG(net::Load, in_service)};
};
template <>
struct Fields<net::Shunt> {
  static constexpr std::array<Field<net::Shunt>, 3> list{
      KELVANE_NUMBER(net::Shunt, g), KELVANE_NUMBER(net::Shunt, b),
      KELVANE_FLAG(net::Shunt, in_service)};
};
template <>
struct Fields<net::Generator> {
  static constexpr std::array<Field<net::Generator>, 12> list{
      KELVANE_NUMBER(net::Generator, pg),   KELVANE_NUMBER(net::Generator, qg),
      KELVANE_NUMBER(net::Generator, pmax), KELVANE_NUMBER(net::Generator, pmin),
      KELVANE_NUMBER(net::Generator, qmax), KELVANE_NUMBER(net::Generator, qmin),
      KELVANE_NUMBER(net::Generator, vg),   KELVANE_NUMBER(net::Generator, mbase),
      KELVANE_FLAG(net::Generator, in_service),
      cost_coefficient<0>(),
      cost_coefficient<1>(),
      cost_coefficient<2>()};
};
template <>
struct Fields<net::Branch> {
  static constexpr std::array<Field<net::Branch>, 13> list{
      KELVANE_NUMBER(net::Branch, r),
      KELVANE_NUMBER(net::Branch, x),
      KELVANE_NUMBER(net::Branch, b),
      KELVANE_NUMBER(net::Branch, rate_a),
      KELVANE_NUMBER(net::Branch, tap),
      KELVANE_NUMBER(net::Branch, shift),
      KELVANE_FLAG(net::Branch, in_service),
      KELVANE_NUMBER(net::Branch, angmin),
      KELVANE_NUMBER(net::Branch, angmax),
      flow<&net::BranchSolution::pf>(),
      flow<&net::BranchSolution::qf>(),
      flow<&net::BranchSolution::pt>(),
      flow<&net::BranchSolution::qt>()};
};

#undef KELVANE_NUMBER
#undef KELVANE_FLAG

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The values of one field a scenario changes: at the rows listed, or (no
// rows listed) at every row.
struct ChangedValues {
  std::uint8_t field = 0;
  std::vector<std::uint32_t> rows;
  std::vector<double> values;
};

// What a scenario changes in one table, from the first scenario's records.
template <class T>
struct TableChanges {
  std::vector<ChangedValues> columns;

  void apply(std::vector<T>& records) const {
    for (const ChangedValues& c : columns) {
      const auto set = Fields<T>::list[c.field].set;
      if (c.rows.empty()) {
        for (std::size_t i = 0; i < c.values.size(); ++i) set(records[i], c.values[i]);
      } else {
        for (std::size_t k = 0; k < c.rows.size(); ++k) set(records[c.rows[k]], c.values[k]);
      }
    }
  }
};

// Notes field F of `rec` (row `row`) when its bits differ from `was`, and
// writes the bits of `was` there.
template <class T, std::size_t F>
inline void note_change(T& rec, const T& was, std::uint32_t row, ChangedValues& found) {
  constexpr Field<T> field = Fields<T>::list[F];
  const double v = field.get(rec);
  const double w = field.get(was);
  if (bits_of(v) == bits_of(w)) return;
  found.rows.push_back(row);
  found.values.push_back(v);
  field.set(rec, w);
}

// The changes that turn `base` into `mine`, found by turning `mine` into
// `base` field by field (so no record is copied); nothing when something
// other than those fields differs, `mine` then left as it was.
template <class T>
std::optional<TableChanges<T>> changes_of(std::vector<T>& mine, const std::vector<T>& base) {
  constexpr auto& fields = Fields<T>::list;
  const std::size_t n = mine.size();
  if (n != base.size() || n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::array<ChangedValues, Fields<T>::list.size()> found;
  auto undo = [&] {
    for (const ChangedValues& c : found)
      for (std::size_t k = 0; k < c.rows.size(); ++k)
        fields[c.field].set(mine[c.rows[k]], c.values[k]);
  };
  for (std::size_t f = 0; f < fields.size(); ++f) found[f].field = static_cast<std::uint8_t>(f);
  for (std::size_t i = 0; i < n; ++i) {
    T& rec = mine[i];
    const T& was = base[i];
    [&]<std::size_t... F>(std::index_sequence<F...>) {
      (note_change<T, F>(rec, was, static_cast<std::uint32_t>(i), found[F]), ...);
    }(std::make_index_sequence<Fields<T>::list.size()>());
    if (!(rec == was)) {
      undo();
      return std::nullopt;
    }
  }
  TableChanges<T> out;
  for (ChangedValues& c : found) {
    if (c.rows.empty()) continue;
    ChangedValues kept;
    kept.field = c.field;
    if (c.rows.size() * 3 >= n * 2) {
      // Most rows change: every row's value, without the rows.
      kept.values.resize(n);
      for (std::size_t i = 0; i < n; ++i) kept.values[i] = fields[c.field].get(base[i]);
      for (std::size_t k = 0; k < c.rows.size(); ++k) kept.values[c.rows[k]] = c.values[k];
    } else {
      kept.rows.assign(c.rows.begin(), c.rows.end());
      kept.values.assign(c.values.begin(), c.values.end());
    }
    out.columns.push_back(std::move(kept));
  }
  out.columns.shrink_to_fit();
  return out;
}

// A table of a later scenario: the first scenario's (nothing kept), the
// scenario's own (kept whole) or the first's with changes.
template <class T>
using Part = std::variant<std::monostate, net::Table<T>, TableChanges<T>>;

template <class T>
net::Table<T> net::NetworkBody::*table_of() {
  if constexpr (std::is_same_v<T, net::Bus>)
    return &net::NetworkBody::buses;
  else if constexpr (std::is_same_v<T, net::Load>)
    return &net::NetworkBody::loads;
  else if constexpr (std::is_same_v<T, net::Shunt>)
    return &net::NetworkBody::shunts;
  else if constexpr (std::is_same_v<T, net::Branch>)
    return &net::NetworkBody::branches;
  else
    return &net::NetworkBody::generators;
}

// What a record holds beyond its own size.
template <class T>
std::size_t heap_of(const T& rec) {
  if constexpr (std::is_same_v<T, net::Generator>)
    return rec.cost ? rec.cost->coeffs.capacity() * sizeof(double) : 0;
  else if constexpr (std::is_same_v<T, net::Branch>)
    return rec.solution ? sizeof(net::BranchSolution) : 0;
  else
    return 0;
}

// A later scenario's body, made from the first scenario and its parts.
struct ScenarioBody final : net::RemadeBody {
  net::BalancedNetwork first;
  std::tuple<Part<net::Bus>, Part<net::Load>, Part<net::Shunt>, Part<net::Branch>,
             Part<net::Generator>>
      parts;

  void fill() override {
    value = std::make_unique<net::NetworkBody>(first.body());
    std::size_t own = sizeof(net::NetworkBody) + value->name.capacity();
    std::apply([&](const auto&... p) { ((own += install(*value, p)), ...); }, parts);
    note_made(own);
  }

  template <class T>
  std::size_t install(net::NetworkBody& body, const Part<T>& part) const {
    if (const auto* whole = std::get_if<net::Table<T>>(&part)) {
      body.*table_of<T>() = *whole;
    } else if (const auto* changes = std::get_if<TableChanges<T>>(&part)) {
      std::vector<T> records = *(first.body().*table_of<T>());
      changes->apply(records);
      std::size_t bytes = records.capacity() * sizeof(T);
      for (const T& r : records) bytes += heap_of(r);
      body.*table_of<T>() = net::Table<T>(std::move(records));
      return bytes;
    }
    return 0;
  }
};

// Takes a later scenario's table into its part, unless it shares the
// first's: its changes from the first's, else the table whole. Returns
// whether the part holds changes (the scenario's table then no longer
// holds its own values).
template <class T>
bool take_part(net::BalancedNetwork& scenario, const net::BalancedNetwork& first, Part<T>& part) {
  const net::Table<T>& theirs = first.body().*table_of<T>();
  if ((scenario.body().*table_of<T>()).same_storage(theirs)) return false;
  net::Table<T>& mine = scenario.make_mut().*table_of<T>();
  if (auto found = changes_of(mine.mut(), *theirs)) {
    part = std::move(*found);
    return true;
  }
  part = mine;
  return false;
}

// Whether a body holds nothing but its tables and what every scenario of
// the dataset shares with the first.
bool only_tables_differ(const net::NetworkBody& a, const net::NetworkBody& b) {
  return a.name == b.name && bits_of(a.base_mva) == bits_of(b.base_mva) &&
         bits_of(a.base_frequency) == bits_of(b.base_frequency) &&
         a.source_format == b.source_format && !a.geo && !b.geo && !a.case_metadata &&
         !b.case_metadata && !a.detailed_connectivity && !b.detailed_connectivity && !a.solver &&
         !b.solver && a.generated_uids->empty() && b.generated_uids->empty() &&
         a.static_var_compensators.same_storage(b.static_var_compensators) &&
         a.switches.same_storage(b.switches) && a.storage.same_storage(b.storage) &&
         a.hvdc.same_storage(b.hvdc) && a.transformers_3w.same_storage(b.transformers_3w) &&
         a.areas.same_storage(b.areas);
}

}  // namespace

net::BalancedNetwork keep_changes_only(net::BalancedNetwork scenario,
                                       const net::BalancedNetwork& first) {
  if (scenario.validated() || scenario.ids_given() ||
      !only_tables_differ(scenario.body(), first.body()))
    return scenario;
  auto node = std::make_shared<ScenarioBody>();
  bool changes = false;
  std::apply([&](auto&... p) { ((changes = take_part(scenario, first, p) || changes), ...); },
             node->parts);
  if (!changes) return scenario;
  node->first = first;
  return net::BalancedNetwork::deferred(std::move(node));
}

}  // namespace kelvane::gridfm
