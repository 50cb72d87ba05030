#include "tx/format/powermodels/reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/network/assemble.hpp"
#include "tx/network/build_record.hpp"
#include "tx/network/validate.hpp"
#include "tx/normalize/cost.hpp"

namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;
namespace net = kelvane::tx::network;
namespace codes = kelvane::core::diagnostic::codes;
using core::diagnostic::Diagnostic;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRadToDeg = 57.29577951308232;

// The document's top-level members, in the order of its array form.
constexpr std::string_view kDocKeys[] = {"baseMVA", "per_unit", "multinetwork", "name",
                                         "bus",     "load",     "shunt",        "branch",
                                         "switch",  "gen",      "storage",      "dcline"};
constexpr RowType kTableTypes[] = {RowType::Bus,     RowType::Load,   RowType::Shunt,
                                   RowType::Branch,  RowType::Switch, RowType::Gen,
                                   RowType::Storage, RowType::Dcline};
constexpr std::size_t kFirstTable = 4;

struct Document {
  std::optional<double> base_mva;
  bool per_unit = false;
  bool multinetwork = false;
  std::optional<std::string> name;
  Table tables[8];
};

// Reads the member at `slot` of the document.
json::Status read_member(json::Reader& r, std::size_t slot, Document& d) {
  if (slot >= kFirstTable) {
    auto t = read_flat_table(r, kTableTypes[slot - kFirstTable]);
    if (!t) return std::move(t).error();
    d.tables[slot - kFirstTable] = std::move(*t);
    return {};
  }
  FieldKind kind = slot == 0 ? FieldKind::Number : slot == 3 ? FieldKind::Text : FieldKind::Flag;
  auto f = read_field(r, kind);
  if (!f) return std::move(f).error();
  switch (slot) {
    case 0:
      if (auto* v = std::get_if<double>(&*f)) d.base_mva = *v;
      break;
    case 1:
      if (auto* v = std::get_if<bool>(&*f)) d.per_unit = *v;
      break;
    case 2:
      if (auto* v = std::get_if<bool>(&*f)) d.multinetwork = *v;
      break;
    case 3:
      if (auto* v = std::get_if<std::string>(&*f)) d.name = std::move(*v);
      break;
    default:
      break;
  }
  return {};
}

json::Status read_doc(json::Reader& r, Document& d, TopKeyCheck* check) {
  const json::Peek peek = r.peek_kind();
  if (check && peek != json::Peek::Object) return r.placed("not a keyed document");
  switch (peek) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(r.begin_object());
      bool seen[12] = {};
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = r.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        if (check && !check->admit(key)) return r.placed("top-level key refused");
        std::size_t slot = 12;
        for (std::size_t i = 0; i < 12; ++i)
          if (kDocKeys[i] == key) slot = i;
        if (slot == 12) {
          KELVANE_JSON_TRY(r.expect_colon());
          KELVANE_JSON_TRY(r.skip_value());
          continue;
        }
        if (seen[slot]) return r.placed("duplicate field `" + std::string(kDocKeys[slot]) + "`");
        seen[slot] = true;
        KELVANE_JSON_TRY(r.expect_colon());
        KELVANE_JSON_TRY(read_member(r, slot, d));
      }
      return r.end_object();
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(r.begin_array());
      bool first = true;
      for (std::size_t slot = 0; slot < 12; ++slot) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        KELVANE_JSON_TRY(read_member(r, slot, d));
      }
      return r.end_array();
    }
    case json::Peek::End:
      return r.fail_here(json::Syntax::EofValue);
    case json::Peek::Other:
      return r.fail_here(json::Syntax::ExpectedValue);
    default: {
      auto found = json::take_found(r);
      if (!found) return std::move(found).error();
      return r.placed(
          json::msg::invalid_type(*found, "struct Document", json::NullWord::UnitValue));
    }
  }
}

// One row of a flat table, and its slots.
struct RowView {
  RowView(const Table& table, std::size_t row) : t(table), i(row), s(table.row_slots(row)) {}
  const Table& t;
  std::size_t i;
  const FieldSlot* s;
};

std::optional<double> number_at(const RowView& row, FieldAt at) {
  return Table::value_of<double>(row.s[at.i]);
}
std::optional<std::uint64_t> unsigned_int_at(const RowView& row, FieldAt at) {
  return Table::value_of<std::uint64_t>(row.s[at.i]);
}
std::optional<std::int64_t> integer_at(const RowView& row, FieldAt at) {
  return Table::value_of<std::int64_t>(row.s[at.i]);
}
std::optional<bool> status_at(const RowView& row, FieldAt at) {
  return Table::value_of<bool>(row.s[at.i]);
}
std::optional<std::string> text_at(const RowView& row, FieldAt at) {
  return row.t.text(row.i, at);
}

// The rows in stable order by "index" (absent counts as 0).
std::vector<std::size_t> ordered(const Table& table, FieldAt index) {
  // Each key is looked up once, not at every comparison.
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(table.size());
  std::int64_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::int64_t key = Table::value_of<std::int64_t>(table.row_slots(i)[index.i]).value_or(0);
    lo = i == 0 ? key : std::min(lo, key);
    hi = i == 0 ? key : std::max(hi, key);
    keyed.emplace_back(key, i);
  }
  // Distinct keys that fill their range (the usual 1..n) are placed
  // directly; any repeat leaves the sort to do it.
  const std::size_t n = table.size();
  if (n > 0 && static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) == n - 1) {
    constexpr std::size_t kFree = ~std::size_t{0};
    std::vector<std::size_t> out(n, kFree);
    bool distinct = true;
    for (const auto& [key, i] : keyed) {
      std::size_t& at = out[static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(lo)];
      if (at != kFree) {
        distinct = false;
        break;
      }
      at = i;
    }
    if (distinct) return out;
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::size_t> out;
  out.reserve(table.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

// A row's unlisted keys, moved over to its record.
net::Extras take_extras(net::Extras& extras) {
  return std::exchange(extras, {});
}

}  // namespace

std::vector<double> cost_degree_from_ncost(std::span<const double> values, std::uint8_t model,
                                           double base) {
  return normalize::cost_from_per_unit(values, model, base);
}

std::vector<double> cost_degree_to_ncost(const net::GenCost& cost, double base) {
  return normalize::cost_to_per_unit(cost, base);
}

std::optional<net::GenCost> row_cost_to_gen_cost(const CostFields& cost, bool per_unit,
                                                 double base_mva, std::size_t* dropped) {
  const CostView view{cost.model ? &*cost.model : nullptr, cost.ncost, cost.startup,
                      cost.shutdown, cost.cost ? &*cost.cost : nullptr};
  return row_cost_to_gen_cost(view, per_unit, base_mva, dropped);
}

std::optional<net::GenCost> row_cost_to_gen_cost(const CostView& cost, bool per_unit,
                                                 double base_mva, std::size_t* dropped) {
  if (!cost.model || cost.model->is_null()) return std::nullopt;
  net::GenCost g;
  const json::Value& m = *cost.model;
  if (m.kind() == json::Kind::U64)
    g.model = static_cast<std::uint8_t>(std::min<std::uint64_t>(m.as_u64(), 255));
  else
    g.model = 2;
  std::vector<double> values;
  if (cost.cost && cost.cost->is_array()) {
    const auto& arr = cost.cost->as_array();
    values.reserve(arr.size());
    for (const auto& e : arr)
      values.push_back(e.is_number() ? e.number_f64() : std::numeric_limits<double>::quiet_NaN());
  }
  std::size_t used = values.size();
  if (cost.ncost) {
    std::uint64_t want = g.model == 1 ? (*cost.ncost > std::numeric_limits<std::uint64_t>::max() / 2
                                             ? std::numeric_limits<std::uint64_t>::max()
                                             : *cost.ncost * 2)
                                      : *cost.ncost;
    used = static_cast<std::size_t>(std::min<std::uint64_t>(want, values.size()));
  }
  if (g.model == 1) used -= used % 2;
  if (dropped) *dropped += values.size() - used;
  std::span<const double> first(values.data(), used);
  if (per_unit)
    g.coeffs = cost_degree_from_ncost(first, g.model, base_mva);
  else
    g.coeffs.assign(first.begin(), first.end());
  std::uint64_t n = g.model == 1 ? used / 2 : used;
  if (cost.ncost && *cost.ncost < n) n = *cost.ncost;
  g.ncost = n;
  g.startup = cost.startup.value_or(0.0);
  g.shutdown = cost.shutdown.value_or(0.0);
  return g;
}

namespace {

// Buses in index order: the id is `bus_i`, else the record's `index`; a
// per-unit document states angles in radians.
std::optional<std::string> read_pm_buses(Table& t0, double as, net::NetworkBody& body) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Bus, k);
  };
  std::vector<net::Bus> buses;
  core::memory::reserve_table(buses, t0.size());
  for (std::size_t i : ordered(t0, ix("index"))) {
    const RowView row{t0, i};
    net::Bus b;
    if (auto id = unsigned_int_at(row, ix("bus_i"))) {
      b.id = *id;
    } else if (auto idx = integer_at(row, ix("index")); idx && *idx >= 0) {
      b.id = static_cast<std::uint64_t>(*idx);
    } else {
      return std::string("bus record missing integer `bus_i`");
    }
    std::int64_t type = integer_at(row, ix("bus_type")).value_or(1);
    b.kind = net::bus_type_of_code(type);
    b.vm = number_at(row, ix("vm")).value_or(1.0);
    b.va = number_at(row, ix("va")).value_or(0.0) * as;
    b.base_kv = number_at(row, ix("base_kv")).value_or(0.0);
    b.vmax = number_at(row, ix("vmax")).value_or(0.0);
    b.vmin = number_at(row, ix("vmin")).value_or(0.0);
    b.area = unsigned_int_at(row, ix("area")).value_or(0);
    b.zone = unsigned_int_at(row, ix("zone")).value_or(0);
    b.name = text_at(row, ix("name"));
    b.extras = take_extras(t0.extras[row.i]);
    buses.push_back(std::move(b));
  }
  body.buses = net::Table<net::Bus>(std::move(buses));
  return std::nullopt;
}

// Loads, powers scaled by `ps` (the base of a per-unit document).
void read_pm_loads(Table& t1, double ps, net::NetworkBody& body) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Load, k);
  };
  std::vector<net::Load> loads;
  core::memory::reserve_table(loads, t1.size());
  for (std::size_t i : ordered(t1, ix("index"))) {
    const RowView row{t1, i};
    net::Load& l = net::append_record(loads);
    l.bus = unsigned_int_at(row, ix("load_bus")).value_or(0);
    l.p = number_at(row, ix("pd")).value_or(0.0) * ps;
    l.q = number_at(row, ix("qd")).value_or(0.0) * ps;
    l.in_service = status_at(row, ix("status")).value_or(true);
    l.extras = take_extras(t1.extras[row.i]);
  }
  body.loads = net::Table<net::Load>(std::move(loads));
}

// Shunts, admittances scaled by `ps`.
void read_pm_shunts(Table& t2, double ps, net::NetworkBody& body) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Shunt, k);
  };
  std::vector<net::Shunt> shunts;
  core::memory::reserve_table(shunts, t2.size());
  for (std::size_t i : ordered(t2, ix("index"))) {
    const RowView row{t2, i};
    net::Shunt& s = net::append_record(shunts);
    s.bus = unsigned_int_at(row, ix("shunt_bus")).value_or(0);
    s.g = number_at(row, ix("gs")).value_or(0.0) * ps;
    s.b = number_at(row, ix("bs")).value_or(0.0) * ps;
    s.in_service = status_at(row, ix("status")).value_or(true);
    s.extras = take_extras(t2.extras[row.i]);
  }
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
}

// Branches: a tap counts only with `transformer: true` (else the branch is
// a line and an off-nominal tap is named); charging by terminal; current
// ratings and solved flows when stated.
void read_pm_branches(Table& t3, double ps, double as, net::NetworkBody& body,
                      std::vector<Diagnostic>& findings) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Branch, k);
  };
  std::vector<net::Branch> branches;
  core::memory::reserve_table(branches, t3.size());
  std::vector<std::string> off_nominal;
  std::size_t off_count = 0;
  for (std::size_t i : ordered(t3, ix("index"))) {
    const RowView row{t3, i};
    net::Branch& br = net::append_record(branches);
    br.from = unsigned_int_at(row, ix("f_bus")).value_or(0);
    br.to = unsigned_int_at(row, ix("t_bus")).value_or(0);
    br.r = number_at(row, ix("br_r")).value_or(0.0);
    br.x = number_at(row, ix("br_x")).value_or(0.0);
    net::BranchCharging c;
    c.g_fr = number_at(row, ix("g_fr")).value_or(0.0);
    c.b_fr = number_at(row, ix("b_fr")).value_or(0.0);
    c.g_to = number_at(row, ix("g_to")).value_or(0.0);
    c.b_to = number_at(row, ix("b_to")).value_or(0.0);
    br.charging = c;
    br.b = c.b_fr + c.b_to;
    br.rate_a = number_at(row, ix("rate_a")).value_or(0.0) * ps;
    br.rate_b = number_at(row, ix("rate_b")).value_or(0.0) * ps;
    br.rate_c = number_at(row, ix("rate_c")).value_or(0.0) * ps;
    auto ca = number_at(row, ix("c_rating_a")), cb = number_at(row, ix("c_rating_b")),
         cc = number_at(row, ix("c_rating_c"));
    if (ca || cb || cc)
      br.current_ratings =
          net::BranchCurrentRatings{ca.value_or(0.0), cb.value_or(0.0), cc.value_or(0.0)};
    auto tap = number_at(row, ix("tap"));
    if (status_at(row, ix("transformer")) == std::optional<bool>(true)) {
      br.tap = tap.value_or(1.0);
    } else {
      br.tap = 0.0;
      if (tap && !(*tap == 0.0) && !(*tap == 1.0)) {
        ++off_count;
        if (off_nominal.size() < 3)
          off_nominal.push_back("`" + row.t.keys[row.i] + "` (" + core::num::u64_text(br.from) + " -> " + core::num::u64_text(br.to) +
                                ") tap " + core::num::plain(*tap));
      }
    }
    br.shift = number_at(row, ix("shift")).value_or(0.0) * as;
    br.angmin = number_at(row, ix("angmin")).value_or(0.0) * as;
    br.angmax = number_at(row, ix("angmax")).value_or(0.0) * as;
    auto pf = number_at(row, ix("pf")), qf = number_at(row, ix("qf")), pt = number_at(row, ix("pt")),
         qt = number_at(row, ix("qt"));
    if (pf || qf || pt || qt)
      br.solution = net::BranchSolution{pf.value_or(0.0) * ps, qf.value_or(0.0) * ps,
                                        pt.value_or(0.0) * ps, qt.value_or(0.0) * ps};
    br.in_service = status_at(row, ix("br_status")).value_or(true);
    br.extras = take_extras(t3.extras[row.i]);
  }
  body.branches = net::Table<net::Branch>(std::move(branches));
  if (off_count > 0) {
    std::string msg = core::num::u64_text(off_count) +
                      " branch(es) carry an off-nominal `tap` without `transformer: true`, so "
                      "the tap is discarded and the branch reads as a line: ";
    for (std::size_t i = 0; i < off_nominal.size(); ++i) {
      if (i) msg += ", ";
      msg += off_nominal[i];
    }
    if (off_count > 3) msg += " and " + core::num::u64_text(off_count - 3) + " more";
    findings.push_back(
        diag::diagnostic_from_entry_str(codes::READ_POWERMODELS_FIELD_DROPPED, msg));
  }
}

// Switches: `state` gives the position, else `status`.
void read_pm_switches(Table& t4, double ps, net::NetworkBody& body) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Switch, k);
  };
  std::vector<net::Switch> switches;
  core::memory::reserve_table(switches, t4.size());
  for (std::size_t i : ordered(t4, ix("index"))) {
    const RowView row{t4, i};
    net::Switch& s = switches.emplace_back();
    s.from = unsigned_int_at(row, ix("f_bus")).value_or(0);
    s.to = unsigned_int_at(row, ix("t_bus")).value_or(0);
    auto state = status_at(row, ix("state"));
    s.closed = state ? *state : status_at(row, ix("status")).value_or(true);
    auto scaled = [&](FieldAt k) -> std::optional<double> {
      auto v = number_at(row, k);
      if (v) *v *= ps;
      return v;
    };
    s.thermal_rating = scaled(ix("thermal_rating"));
    s.current_rating = number_at(row, ix("current_rating"));
    s.pf = scaled(ix("pf"));
    s.qf = scaled(ix("qf"));
    s.pt = scaled(ix("pt"));
    s.qt = scaled(ix("qt"));
    s.extras = take_extras(t4.extras[row.i]);
  }
  body.switches = net::Table<net::Switch>(std::move(switches));
}

// Generators: open limits when absent, MBASE the system base; ramps
// scaled by `ps`, the capability curve not.
void read_pm_generators(Table& t5, bool per_unit, double base, double ps,
                        net::NetworkBody& body, std::size_t& cost_values_dropped) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Gen, k);
  };
  std::vector<net::Generator> gens;
  core::memory::reserve_table(gens, t5.size());
  for (std::size_t i : ordered(t5, ix("index"))) {
    const RowView row{t5, i};
    net::Generator& g = net::append_record(gens);
    g.bus = unsigned_int_at(row, ix("gen_bus")).value_or(0);
    g.pg = number_at(row, ix("pg")).value_or(0.0) * ps;
    g.qg = number_at(row, ix("qg")).value_or(0.0) * ps;
    g.pmax = number_at(row, ix("pmax")).value_or(kInf) * ps;
    g.pmin = number_at(row, ix("pmin")).value_or(-kInf) * ps;
    g.qmax = number_at(row, ix("qmax")).value_or(kInf) * ps;
    g.qmin = number_at(row, ix("qmin")).value_or(-kInf) * ps;
    g.vg = number_at(row, ix("vg")).value_or(1.0);
    g.mbase = number_at(row, ix("mbase")).value_or(base);
    g.in_service = status_at(row, ix("gen_status")).value_or(true);
    g.energy_source = net::EnergySource::other;
    g.voltage_regulation_on = true;
    auto cap = [&](FieldAt k, double scale) -> std::optional<double> {
      auto v = number_at(row, k);
      if (v) *v *= scale;
      return v;
    };
    g.caps.pc1 = cap(ix("pc1"), 1.0);
    g.caps.pc2 = cap(ix("pc2"), 1.0);
    g.caps.qc1min = cap(ix("qc1min"), 1.0);
    g.caps.qc1max = cap(ix("qc1max"), 1.0);
    g.caps.qc2min = cap(ix("qc2min"), 1.0);
    g.caps.qc2max = cap(ix("qc2max"), 1.0);
    g.caps.ramp_agc = cap(ix("ramp_agc"), ps);
    g.caps.ramp_10 = cap(ix("ramp_10"), ps);
    g.caps.ramp_30 = cap(ix("ramp_30"), ps);
    g.caps.ramp_q = cap(ix("ramp_q"), ps);
    g.caps.apf = cap(ix("apf"), 1.0);
    g.cost = row_cost_to_gen_cost(t5.cost(i), per_unit, base, &cost_values_dropped);
  }
  body.generators = net::Table<net::Generator>(std::move(gens));
}

// Storage units: energies and ratings scaled by `ps`.
void read_pm_storage(Table& t6, double ps, net::NetworkBody& body) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Storage, k);
  };
  std::vector<net::Storage> storage;
  core::memory::reserve_table(storage, t6.size());
  for (std::size_t i : ordered(t6, ix("index"))) {
    const RowView row{t6, i};
    net::Storage& s = storage.emplace_back();
    s.bus = unsigned_int_at(row, ix("storage_bus")).value_or(0);
    s.ps = number_at(row, ix("ps")).value_or(0.0);
    s.qs = number_at(row, ix("qs")).value_or(0.0);
    s.energy = number_at(row, ix("energy")).value_or(0.0) * ps;
    s.energy_rating = number_at(row, ix("energy_rating")).value_or(0.0) * ps;
    s.charge_rating = number_at(row, ix("charge_rating")).value_or(0.0) * ps;
    s.discharge_rating = number_at(row, ix("discharge_rating")).value_or(0.0) * ps;
    s.charge_efficiency = number_at(row, ix("charge_efficiency")).value_or(1.0);
    s.discharge_efficiency = number_at(row, ix("discharge_efficiency")).value_or(1.0);
    s.thermal_rating = number_at(row, ix("thermal_rating")).value_or(0.0) * ps;
    s.current_rating = number_at(row, ix("current_rating"));
    s.qmin = number_at(row, ix("qmin")).value_or(-kInf) * ps;
    s.qmax = number_at(row, ix("qmax")).value_or(kInf) * ps;
    s.r = number_at(row, ix("r")).value_or(0.0);
    s.x = number_at(row, ix("x")).value_or(0.0);
    s.p_loss = number_at(row, ix("p_loss")).value_or(0.0) * ps;
    s.q_loss = number_at(row, ix("q_loss")).value_or(0.0) * ps;
    s.in_service = status_at(row, ix("status")).value_or(true);
    s.extras = take_extras(t6.extras[row.i]);
  }
  body.storage = net::Table<net::Storage>(std::move(storage));
}

// DC lines: the flows at the far end and the reactive flows change sign;
// `mp_pmin`/`mp_pmax` (in MW) win over `pminf`/`pmaxf`.
void read_pm_dclines(Table& t7, bool per_unit, double base, double ps,
                     net::NetworkBody& body, std::size_t& cost_values_dropped) {
  constexpr auto ix = [](std::string_view k) consteval {
    return field_at(RowType::Dcline, k);
  };
  std::vector<net::Hvdc> links;
  core::memory::reserve_table(links, t7.size());
  for (std::size_t i : ordered(t7, ix("index"))) {
    const RowView row{t7, i};
    net::Hvdc& h = links.emplace_back();
    h.from = unsigned_int_at(row, ix("f_bus")).value_or(0);
    h.to = unsigned_int_at(row, ix("t_bus")).value_or(0);
    h.in_service = status_at(row, ix("br_status")).value_or(true);
    h.pf = number_at(row, ix("pf")).value_or(0.0) * ps;
    h.pt = -number_at(row, ix("pt")).value_or(0.0) * ps;
    h.qf = -number_at(row, ix("qf")).value_or(0.0) * ps;
    h.qt = -number_at(row, ix("qt")).value_or(0.0) * ps;
    h.vf = number_at(row, ix("vf")).value_or(1.0);
    h.vt = number_at(row, ix("vt")).value_or(1.0);
    if (auto v = number_at(row, ix("mp_pmin")))
      h.pmin = *v;
    else
      h.pmin = number_at(row, ix("pminf")).value_or(0.0) * ps;
    if (auto v = number_at(row, ix("mp_pmax")))
      h.pmax = *v;
    else
      h.pmax = number_at(row, ix("pmaxf")).value_or(0.0) * ps;
    h.qminf = number_at(row, ix("qminf")).value_or(-kInf) * ps;
    h.qmaxf = number_at(row, ix("qmaxf")).value_or(kInf) * ps;
    h.qmint = number_at(row, ix("qmint")).value_or(-kInf) * ps;
    h.qmaxt = number_at(row, ix("qmaxt")).value_or(kInf) * ps;
    h.loss0 = number_at(row, ix("loss0")).value_or(0.0) * ps;
    h.loss1 = number_at(row, ix("loss1")).value_or(0.0);
    h.cost = row_cost_to_gen_cost(t7.cost(i), per_unit, base, &cost_values_dropped);
    h.extras = take_extras(t7.extras[row.i]);
  }
  body.hvdc = net::Table<net::Hvdc>(std::move(links));
}

}  // namespace

DocumentRead read_document(std::string_view text, std::optional<std::string_view> fallback_name,
                           TopKeyCheck* check) {
  DocumentRead out;
  Document d;
  {
    json::Reader r(text);
    json::Status s = read_doc(r, d, check);
    if (s) s = r.expect_end();
    if (!s) {
      out.failure = s.error().display();
      return out;
    }
  }
  if (!d.base_mva || !std::isfinite(*d.base_mva) || !(*d.base_mva > 0.0)) {
    out.failure = "missing, nonpositive, or non-finite numeric `baseMVA`";
    return out;
  }
  const double base = *d.base_mva;
  if (d.multinetwork)
    out.findings.push_back(diag::diagnostic_from_entry_str(
        codes::READ_POWERMODELS_RECORD_DROPPED,
        "multinetwork=true: only the top-level single snapshot was read"));
  const double ps = d.per_unit ? base : 1.0;
  const double as = d.per_unit ? kRadToDeg : 1.0;

  net::NetworkBody body;
  std::size_t cost_values_dropped = 0;
  if (d.name)
    body.name = std::move(*d.name);
  else if (fallback_name)
    body.name = std::string(*fallback_name);
  else
    body.name = "case";
  body.base_mva = base;
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::powermodels_json;

  if (auto failure = read_pm_buses(d.tables[0], as, body)) {
    out.failure = std::move(*failure);
    return out;
  }
  read_pm_loads(d.tables[1], ps, body);
  read_pm_shunts(d.tables[2], ps, body);
  read_pm_branches(d.tables[3], ps, as, body, out.findings);
  read_pm_switches(d.tables[4], ps, body);
  read_pm_generators(d.tables[5], d.per_unit, base, ps, body, cost_values_dropped);
  read_pm_storage(d.tables[6], ps, body);
  read_pm_dclines(d.tables[7], d.per_unit, base, ps, body, cost_values_dropped);
  if (cost_values_dropped > 0) {
    out.findings.push_back(diag::diagnostic_from_entry_str(
        codes::READ_POWERMODELS_FIELD_DROPPED,
        core::num::u64_text(cost_values_dropped) +
            " cost value(s) beyond a cost's `ncost` count or without a piecewise-linear "
            "partner were dropped"));
  }
  out.network.emplace(std::move(body));
  return out;
}

namespace {

TxResult<net::BalancedNetwork> read_validated(std::string_view text,
                                              std::optional<std::string_view> fallback_name,
                                              collect::FindingCollector& collector,
                                              TopKeyCheck* check) {
  DocumentRead d = read_document(text, fallback_name, check);
  for (auto& f : d.findings)
    collector.findings.push_back(collect::attach_span(collector, std::move(f)));
  if (d.failure) return TxError::format_read(std::string(kFormatLabel), std::move(*d.failure));
  return net::checked_network(std::move(*d.network), kFormatLabel);
}

}  // namespace

TxResult<net::BalancedNetwork> read_json(std::string_view text,
                                         std::optional<std::string_view> fallback_name,
                                         collect::FindingCollector& collector) {
  return read_validated(text, fallback_name, collector, nullptr);
}

TxResult<net::BalancedNetwork> read_json_keyed(std::string_view text,
                                               std::optional<std::string_view> fallback_name,
                                               collect::FindingCollector& collector,
                                               TopKeyCheck& check) {
  return read_validated(text, fallback_name, collector, &check);
}

}  // namespace kelvane::tx::format::powermodels
