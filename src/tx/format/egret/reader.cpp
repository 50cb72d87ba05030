#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/egret/natural_order.hpp"
#include "tx/network/remade.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::egret {

namespace net = kelvane::tx::network;

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

TxError fail(std::string message) {
  return TxError::format_read(std::string(kFormatLabel), std::move(message));
}

std::string compact(const json::Value& v) {
  return json::to_compact(v);
}

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// The whole value a field holds, or nullptr when it holds a number, a text
// or a flag read straight from the text.
const json::Value* whole(const json::FieldValue& f) {
  return std::get_if<json::Value>(&f);
}

// The text of a field, or nullptr when it holds no string.
const std::string* text_of(const json::FieldValue* f) {
  if (!f) return nullptr;
  if (const auto* s = std::get_if<std::string>(f)) return s;
  const json::Value* v = whole(*f);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string compact(const json::FieldValue& f) {
  if (const json::Value* v = whole(f)) return compact(*v);
  return compact(field_value(f));
}

// A required bus reference: a numeric id, or the element name of a bus whose
// name is not numeric; else "element missing `<key>`", "`<key>` is not a
// numeric bus id: <value>".
TxResult<net::BusNumber> bus_ref(const Row& row, std::size_t key, std::string_view name,
                                 const BusNames& names) {
  const json::FieldValue* v = field(row, key);
  if (!v) return fail("element missing `" + std::string(name) + "`");
  auto id = value_to_id(*v);
  if (id) return static_cast<net::BusNumber>(*id);
  if (const std::string* t = text_of(v); t && !names.empty()) {
    if (auto it = names.find(*t); it != names.end()) return it->second;
  }
  return fail("`" + std::string(name) + "` is not a numeric bus id: " + compact(*v));
}

TxResult<std::uint64_t> area_id(const Row& row, std::size_t key, std::string_view name) {
  const json::FieldValue* v = field(row, key);
  if (!v) return std::uint64_t{0};
  auto id = value_to_id(*v);
  if (!id) {
    return fail("`" + std::string(name) + "` is not a non-negative integer: " + compact(*v));
  }
  return static_cast<std::uint64_t>(*id);
}

net::Extras extras_of(json::KeptMembers&& kept) {
  net::Extras out;
  for (auto& [k, v] : kept) out.insert_or_assign(std::move(k), std::move(v));
  return out;
}

// Reads numbered fields into record members in order, stopping at the first
// failure.
#define EGRET_TRY(lhs, expr)                           \
  do {                                                 \
    auto egret_r_ = (expr);                            \
    if (!egret_r_) return std::move(egret_r_).error(); \
    lhs = std::move(egret_r_).value();                 \
  } while (0)

// The usual fields take no result object: an absent number its default, a
// plain fraction itself, an absent or plain flag and a bus id of the common
// forms their values; any other value goes through the rule's own call,
// which also words the failure.
#define EGRET_NUM(lhs, row, key, name, def)                          \
  do {                                                               \
    const json::FieldValue* egret_f_ = field(row, key);              \
    if (!egret_f_) {                                                 \
      lhs = def;                                                     \
    } else if (const double* egret_d_ = std::get_if<double>(egret_f_)) { \
      lhs = *egret_d_;                                               \
    } else {                                                         \
      EGRET_TRY(lhs, number_or_default(egret_f_, name, def));        \
    }                                                                \
  } while (0)

// A generator limit: null is no bound (open_generator_limit), anything else
// as EGRET_NUM reads it.
#define EGRET_LIMIT(lhs, row, key, name, def)    \
  do {                                           \
    if (null_field(row, key))                    \
      lhs = *open_generator_limit(key);          \
    else                                         \
      EGRET_NUM(lhs, row, key, name, def);       \
  } while (0)

#define EGRET_FLAG(lhs, row, key)                                    \
  do {                                                               \
    const json::FieldValue* egret_f_ = field(row, key);              \
    if (!egret_f_) {                                                 \
      lhs = true;                                                    \
    } else if (const bool* egret_b_ = std::get_if<bool>(egret_f_)) { \
      lhs = *egret_b_;                                               \
    } else {                                                         \
      EGRET_TRY(lhs, in_service_or_default(egret_f_));               \
    }                                                                \
  } while (0)

#define EGRET_BUS(lhs, row, key, name, names)                              \
  do {                                                                     \
    const json::FieldValue* egret_f_ = field(row, key);                    \
    std::optional<std::int64_t> egret_id_;                                 \
    if (egret_f_ && (egret_id_ = value_to_id(*egret_f_))) {                \
      lhs = static_cast<net::BusNumber>(*egret_id_);                       \
    } else {                                                               \
      EGRET_TRY(lhs, bus_ref(row, key, name, names));                      \
    }                                                                      \
  } while (0)

}  // namespace

TxResult<net::BusNumber> bus_id_of_name(std::string_view name) {
  // Plain digits (up to 19, within 64 bits) are the usual form.
  if (auto v = plain_digits(name, 19)) return *v;
  std::string_view rest = core::text::trim(name);
  std::string_view digits = rest.starts_with('+') ? rest.substr(1) : rest;
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  std::optional<std::uint64_t> id;
  if (ok) id = core::text::parse_u64(digits);
  if (!id) return fail("bus key is not a numeric id: " + quoted(name));
  return *id;
}

bool numeric_name(std::string_view name) {
  std::string_view t = core::text::trim(name);
  if (t.empty()) return true;
  const char c0 = t.front();
  if (!(c0 == '+' || c0 == '-' || c0 == '.' || (c0 >= '0' && c0 <= '9'))) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return false;
  }
  return true;
}

TxResult<BusNames> number_named_buses(std::span<const std::string_view> names) {
  BusNames out;
  std::uint64_t largest = 0;
  for (std::string_view name : names) {
    if (!numeric_name(name)) continue;
    // A malformed numeric name fails in the row conversion, in table order.
    if (auto id = bus_id_of_name(name)) largest = std::max<std::uint64_t>(largest, id.value());
  }
  std::uint64_t next = largest;
  for (std::string_view name : names) {
    if (numeric_name(name)) continue;
    if (out.contains(name)) return fail("bus key repeated: " + quoted(name));
    if (next == UINT64_MAX) return fail("no bus number left for bus key " + quoted(name));
    out.emplace(name, ++next);
  }
  return out;
}

namespace {

std::optional<TxError> bus_from_row(Entry& e, const BusNames& names, net::Bus& b) {
  if (auto it = names.find(e.name); it != names.end()) {
    // The element name is the bus's identity in the file: kept as its uid,
    // and as its name when the dictionary states none.
    b.id = it->second;
    b.uid = e.name;
    b.name = e.name;
  } else {
    EGRET_TRY(b.id, bus_id_of_name(e.name));
  }
  if (const std::string* t = text_of(field(e.row, bus_key::matpower_bustype))) {
    b.kind = common::bus_type_of_word<kBusTypes>(*t).value_or(net::BusType::pq);
  }
  EGRET_NUM(b.vm, e.row, bus_key::vm, "vm", 1.0);
  EGRET_NUM(b.va, e.row, bus_key::va, "va", 0.0);
  EGRET_NUM(b.base_kv, e.row, bus_key::base_kv, "base_kv", 0.0);
  EGRET_NUM(b.vmax, e.row, bus_key::v_max, "v_max", 1.1);
  EGRET_NUM(b.vmin, e.row, bus_key::v_min, "v_min", 0.9);
  EGRET_TRY(b.area, area_id(e.row, bus_key::area, "area"));
  EGRET_TRY(b.zone, area_id(e.row, bus_key::zone, "zone"));
  if (const std::string* n = text_of(field(e.row, bus_key::name))) b.name = *n;
  b.extras = extras_of(std::move(e.row.kept));
  return std::nullopt;
}

std::optional<TxError> load_from_row(Entry& e, const BusNames& names, net::Load& l) {
  EGRET_BUS(l.bus, e.row, load_key::bus, "bus", names);
  EGRET_NUM(l.p, e.row, load_key::p_load, "p_load", 0.0);
  EGRET_NUM(l.q, e.row, load_key::q_load, "q_load", 0.0);
  EGRET_FLAG(l.in_service, e.row, load_key::in_service);
  l.extras = extras_of(std::move(e.row.kept));
  return std::nullopt;
}

std::optional<TxError> shunt_from_row(Entry& e, const BusNames& names, net::Shunt& s) {
  EGRET_BUS(s.bus, e.row, shunt_key::bus, "bus", names);
  EGRET_NUM(s.g, e.row, shunt_key::gs, "gs", 0.0);
  EGRET_NUM(s.b, e.row, shunt_key::bs, "bs", 0.0);
  EGRET_FLAG(s.in_service, e.row, shunt_key::in_service);
  s.extras = extras_of(std::move(e.row.kept));
  return std::nullopt;
}

std::optional<TxError> branch_from_row(Entry& e, const BusNames& names, net::Branch& br) {
  using namespace branch_key;
  const std::string* type = text_of(field(e.row, branch_type));
  const bool transformer = type && *type == "transformer";
  EGRET_BUS(br.from, e.row, from_bus, "from_bus", names);
  EGRET_BUS(br.to, e.row, to_bus, "to_bus", names);
  EGRET_NUM(br.r, e.row, resistance, "resistance", 0.0);
  EGRET_NUM(br.x, e.row, reactance, "reactance", 0.0);
  EGRET_NUM(br.b, e.row, charging_susceptance, "charging_susceptance", 0.0);
  EGRET_NUM(br.rate_a, e.row, rating_long_term, "rating_long_term", 0.0);
  EGRET_NUM(br.rate_b, e.row, rating_short_term, "rating_short_term", 0.0);
  EGRET_NUM(br.rate_c, e.row, rating_emergency, "rating_emergency", 0.0);
  if (transformer) {
    EGRET_NUM(br.tap, e.row, transformer_tap_ratio, "transformer_tap_ratio", 1.0);
  }
  EGRET_NUM(br.shift, e.row, transformer_phase_shift, "transformer_phase_shift", 0.0);
  EGRET_FLAG(br.in_service, e.row, in_service);
  EGRET_NUM(br.angmin, e.row, angle_diff_min, "angle_diff_min", -360.0);
  EGRET_NUM(br.angmax, e.row, angle_diff_max, "angle_diff_max", 360.0);
  br.extras = extras_of(std::move(e.row.kept));
  return std::nullopt;
}

constexpr std::string_view kBadCost =
    "`p_cost` is present but has an unrecognized or malformed cost_curve";

}  // namespace

std::optional<net::GenCost> cost_of(const json::Value& p) {
  const json::Value* type = p.get("cost_curve_type");
  if (!type || !type->is_string()) return std::nullopt;
  const json::Value* values = p.get("values");
  if (!values) return std::nullopt;
  net::GenCost c;
  if (type->as_string() == "polynomial") {
    if (!values->is_object() || values->as_object().empty()) return std::nullopt;
    std::vector<std::pair<std::uint64_t, double>> terms;
    std::uint64_t highest = 0;
    for (const auto& m : values->as_object()) {
      if (!m.value.is_number()) continue;
      std::string_view k = m.key;
      if (k.starts_with('+')) k.remove_prefix(1);
      if (k.empty() || k.size() > 20) continue;
      bool digits = true;
      for (char ch : k) digits = digits && ch >= '0' && ch <= '9';
      if (!digits) continue;
      auto e = core::text::parse_u64(k);
      if (!e || *e > 64) continue;
      terms.emplace_back(*e, m.value.number_f64());
      highest = std::max(highest, *e);
    }
    if (terms.empty()) return std::nullopt;
    c.model = 2;
    c.coeffs.assign(highest + 1, 0.0);
    for (const auto& [e, coef] : terms) c.coeffs[highest - e] = coef;
    c.ncost = highest + 1;
    return c;
  }
  if (type->as_string() == "piecewise") {
    if (!values->is_array()) return std::nullopt;
    c.model = 1;
    for (const auto& point : values->as_array()) {
      if (!point.is_array() || point.as_array().size() < 2) return std::nullopt;
      const auto& a = point.as_array();
      if (!a[0].is_number() || !a[1].is_number()) return std::nullopt;
      c.coeffs.push_back(a[0].number_f64());
      c.coeffs.push_back(a[1].number_f64());
    }
    c.ncost = values->as_array().size();
    return c;
  }
  return std::nullopt;
}

bool is_startup_steps(const json::Value& v) {
  if (!v.is_array()) return false;
  for (const auto& step : v.as_array()) {
    if (!step.is_array() || step.as_array().size() != 2) return false;
    if (!step.as_array()[0].is_number() || !step.as_array()[1].is_number()) return false;
  }
  return true;
}

namespace {

std::optional<TxError> generator_from_row(Entry& e, const BusNames& names, net::Generator& g) {
  using namespace gen_key;
  double startup = 0.0;
  double shutdown = 0.0;
  const json::FieldValue* startup_value = field(e.row, startup_cost);
  if (startup_value && whole(*startup_value) && is_startup_steps(*whole(*startup_value))) {
    // Stepped start-up costs ([lag, cost] pairs, by hours offline) have no
    // home in the generator record: the one-figure start-up cost stays 0.
  } else {
    EGRET_NUM(startup, e.row, startup_cost, "startup_cost", 0.0);
  }
  EGRET_NUM(shutdown, e.row, shutdown_cost, "shutdown_cost", 0.0);
  if (const json::FieldValue* p = field(e.row, p_cost)) {
    auto cost = whole(*p) ? cost_of(*whole(*p)) : std::nullopt;
    if (!cost) return fail(std::string(kBadCost));
    cost->startup = startup;
    cost->shutdown = shutdown;
    g.cost = std::move(*cost);
  }
  EGRET_BUS(g.bus, e.row, bus, "bus", names);
  EGRET_NUM(g.pg, e.row, pg, "pg", 0.0);
  EGRET_NUM(g.qg, e.row, qg, "qg", 0.0);
  EGRET_LIMIT(g.pmax, e.row, p_max, "p_max", 0.0);
  EGRET_LIMIT(g.pmin, e.row, p_min, "p_min", 0.0);
  EGRET_LIMIT(g.qmax, e.row, q_max, "q_max", 0.0);
  EGRET_LIMIT(g.qmin, e.row, q_min, "q_min", 0.0);
  EGRET_NUM(g.vg, e.row, vg, "vg", 1.0);
  EGRET_NUM(g.mbase, e.row, mbase, "mbase", 100.0);
  EGRET_FLAG(g.in_service, e.row, in_service);
  g.voltage_regulation_on = true;
  g.energy_source = net::EnergySource::other;
  return std::nullopt;
}

std::optional<TxError> hvdc_from_row(Entry& e, const BusNames& names, net::Hvdc& h) {
  using namespace dc_key;
  EGRET_BUS(h.from, e.row, from_bus, "from_bus", names);
  EGRET_BUS(h.to, e.row, to_bus, "to_bus", names);
  EGRET_FLAG(h.in_service, e.row, in_service);
  EGRET_NUM(h.pf, e.row, pf, "pf", 0.0);
  EGRET_NUM(h.pt, e.row, pt, "pt", 0.0);
  EGRET_NUM(h.qf, e.row, qf, "qf", 0.0);
  EGRET_NUM(h.qt, e.row, qt, "qt", 0.0);
  EGRET_NUM(h.vf, e.row, vf, "vf", 1.0);
  EGRET_NUM(h.vt, e.row, vt, "vt", 1.0);
  EGRET_NUM(h.pmin, e.row, pmin, "pmin", 0.0);
  EGRET_NUM(h.pmax, e.row, pmax, "pmax", 0.0);
  EGRET_NUM(h.qminf, e.row, qminf, "qminf", 0.0);
  EGRET_NUM(h.qmaxf, e.row, qmaxf, "qmaxf", 0.0);
  EGRET_NUM(h.qmint, e.row, qmint, "qmint", 0.0);
  EGRET_NUM(h.qmaxt, e.row, qmaxt, "qmaxt", 0.0);
  EGRET_NUM(h.loss0, e.row, loss0, "loss0", 0.0);
  EGRET_NUM(h.loss1, e.row, loss_factor, "loss_factor", 0.0);
  h.extras = extras_of(std::move(e.row.kept));
  return std::nullopt;
}

// Sorts a table into natural order (unless the caller has sorted it) and
// converts every entry in its place in the output, stopping at the first
// failure.
template <class T, class Convert>
TxResult<std::vector<T>> convert_table(Table& table, Convert convert, bool sorted = false) {
  if (!sorted)
    sort_by_natural_order(table, [](const Entry& e) -> std::string_view { return e.name; });
  std::vector<T> out;
  out.reserve(table.size());
  for (Entry& e : table) {
    if (auto failure = convert(e, out.emplace_back())) return std::move(*failure);
  }
  return out;
}

}  // namespace

TxError json_read_error(const json::Error& e) {
  return fail(e.display());
}

TxError core_read_error(const core::Error& e) {
  return fail(e.fmt_display());
}

TxResult<double> number_or_default(const json::FieldValue* v, std::string_view key, double def) {
  if (!v) return def;
  if (const double* d = std::get_if<double>(v)) return *d;
  if (const std::uint64_t* u = std::get_if<std::uint64_t>(v)) return static_cast<double>(*u);
  if (const std::int64_t* i = std::get_if<std::int64_t>(v)) return static_cast<double>(*i);
  if (const json::Value* w = whole(*v); w && w->is_number()) return w->number_f64();
  return fail("`" + std::string(key) + "` is not a number: " + compact(*v));
}

TxResult<bool> in_service_or_default(const json::FieldValue* v) {
  if (!v) return true;
  if (const bool* b = std::get_if<bool>(v)) return *b;
  if (const json::Value* w = whole(*v); w && w->is_bool()) return w->as_bool();
  return fail("`in_service` is not a boolean: " + compact(*v));
}

std::optional<std::int64_t> value_to_id(const json::FieldValue& f) {
  if (const json::Value* w = whole(f)) return value_to_id(*w);
  if (const std::uint64_t* u = std::get_if<std::uint64_t>(&f)) {
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
    return std::nullopt;
  }
  if (const double* d = std::get_if<double>(&f)) return value_to_id(json::Value(*d));
  if (const std::string* t = std::get_if<std::string>(&f)) return text_to_id(*t);
  return std::nullopt;
}

std::optional<std::uint64_t> plain_digits(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  std::uint64_t v = 0;
  bool digits = true;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    v = v * 10 + static_cast<unsigned char>(c - '0');
  }
  if (!digits) return std::nullopt;
  return v;
}

std::optional<std::int64_t> text_to_id(std::string_view text) {
  // Plain digits (up to 18, below 2^63) are the usual form.
  if (auto v = plain_digits(text, 18)) return static_cast<std::int64_t>(*v);
  auto id = core::text::parse_id_text(text);
  if (!id) return std::nullopt;
  return static_cast<std::int64_t>(*id);
}

std::optional<std::int64_t> value_to_id(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::U64:
      if (v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v.as_u64());
      return std::nullopt;
    case json::Kind::F64: {
      const double f = v.as_f64();
      if (std::isfinite(f) && f == std::trunc(f) && f >= 0.0 && f < kTwo63)
        return static_cast<std::int64_t>(f);
      return std::nullopt;
    }
    case json::Kind::String:
      return text_to_id(v.as_string());
    default:
      return std::nullopt;
  }
}

TxResult<net::BalancedNetwork> read_network(Document d, std::optional<std::string_view> name) {
  if (!d.system) return fail("missing `system` object");
  if (!d.system->base_mva || !d.system->base_mva->is_number())
    return fail("missing numeric system.baseMVA");
  const double base = d.system->base_mva->number_f64();
  if (!d.elements) return fail("missing `elements` object");
  Elements& el = *d.elements;

  sort_by_natural_order(el[TableKind::Bus],
                        [](const Entry& e) -> std::string_view { return e.name; });
  std::vector<std::string_view> bus_keys;
  bus_keys.reserve(el[TableKind::Bus].size());
  for (const Entry& e : el[TableKind::Bus]) bus_keys.push_back(e.name);
  auto names = number_named_buses(bus_keys);
  if (!names) return std::move(names).error();
  const BusNames& bus_names = names.value();
  auto with_names = [&](auto convert) {
    return [&bus_names, convert](Entry& e, auto& out) { return convert(e, bus_names, out); };
  };
  auto buses = convert_table<net::Bus>(el[TableKind::Bus], with_names(bus_from_row), true);
  if (!buses) return std::move(buses).error();
  auto loads = convert_table<net::Load>(el[TableKind::Load], with_names(load_from_row));
  if (!loads) return std::move(loads).error();
  auto shunts = convert_table<net::Shunt>(el[TableKind::Shunt], with_names(shunt_from_row));
  if (!shunts) return std::move(shunts).error();
  auto branches = convert_table<net::Branch>(el[TableKind::Branch], with_names(branch_from_row));
  if (!branches) return std::move(branches).error();
  auto gens =
      convert_table<net::Generator>(el[TableKind::Generator], with_names(generator_from_row));
  if (!gens) return std::move(gens).error();
  auto hvdc = convert_table<net::Hvdc>(el[TableKind::DcBranch], with_names(hvdc_from_row));
  if (!hvdc) return std::move(hvdc).error();

  return network_of(d.model_name, name, base, std::move(buses).value(),
                    std::move(loads).value(), std::move(shunts).value(),
                    std::move(branches).value(), std::move(gens).value(),
                    std::move(hvdc).value());
}

TxResult<net::BalancedNetwork> network_of(const std::optional<json::Value>& model_name,
                                          std::optional<std::string_view> name, double base_mva,
                                          std::vector<net::Bus>&& buses,
                                          std::vector<net::Load>&& loads,
                                          std::vector<net::Shunt>&& shunts,
                                          std::vector<net::Branch>&& branches,
                                          std::vector<net::Generator>&& generators,
                                          std::vector<net::Hvdc>&& hvdc,
                                          const net::ReadFacts* facts) {
  net::NetworkBody body;
  if (model_name && model_name->is_string())
    body.name = model_name->as_string();
  else if (name)
    body.name = std::string(*name);
  else
    body.name = "case";
  body.base_mva = base_mva;
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::egret_json;
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>(std::move(generators));
  body.hvdc = net::Table<net::Hvdc>(std::move(hvdc));
  net::BalancedNetwork network(std::move(body));
  if (auto bad = facts ? net::validate_network(network, kFormatLabel, *facts)
                       : net::validate_network(network, kFormatLabel))
    return std::move(*bad);
  network.mark_validated();
  return network;
}

namespace {

// Whether a document read before it is classified can be EGRET JSON at all:
// one whose text does not name `elements` is left to the classifying road.
// The search is led by its 'm', far rarer in these documents than '"'.
bool may_be_keyed_egret(std::string_view text) {
  constexpr std::string_view kElements = "\"elements\"";
  constexpr std::size_t kAt = 4;  // the 'm'
  if (text.size() < kElements.size()) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* m = begin; (m = static_cast<const char*>(std::memchr(m, 'm', end - m))); ++m) {
    const std::size_t at = static_cast<std::size_t>(m - begin);
    if (at >= kAt && text.substr(at - kAt, kElements.size()) == kElements) return true;
  }
  return false;
}

}  // namespace

namespace {

// A key check that remembers its answers, so that a second reading of the
// same top-level keys gets the answers of the first without asking again.
class AnsweredKeys final : public TopKeyCheck {
 public:
  explicit AnsweredKeys(TopKeyCheck& check) : check_(check) {}
  bool admit(std::string_view key) override {
    if (next_ == answers_.size()) answers_.push_back(check_.admit(key));
    return answers_[next_++];
  }
  void again() { next_ = 0; }

 private:
  TopKeyCheck& check_;
  std::vector<bool> answers_;
  std::size_t next_ = 0;
};

}  // namespace

TxResult<net::BalancedNetwork> read_snapshot(std::string_view text,
                                             std::optional<std::string_view> name) {
  if (auto direct = read_snapshot_direct(text, name, nullptr)) return std::move(*direct);
  return read_snapshot_by_rows(text, name);
}

bool snapshot_read_directly(std::string_view text) {
  return read_snapshot_direct(text, std::nullopt, nullptr).has_value();
}

TxResult<net::BalancedNetwork> read_snapshot_by_rows(std::string_view text,
                                                     std::optional<std::string_view> name) {
  auto doc = read_document_onepass(text);
  if (!doc) return json_read_error(doc.error());
  if (doc->system && doc->system->time_keys) {
    return fail(
        "egret unit commitment cases (system.time_keys) are not supported here; "
        "`parse_egret_time_series` reads the scalar network profile sequence");
  }
  return read_network(std::move(doc).value(), name);
}

TxResult<net::BalancedNetwork> read_case(std::string_view text,
                                         std::optional<std::string_view> name,
                                         collect::FindingCollector&) {
  return read_snapshot(text, name);
}

TxResult<net::BalancedNetwork> read_case_keyed(std::string_view text,
                                               std::optional<std::string_view> name,
                                               collect::FindingCollector&, TopKeyCheck& check) {
  // A document that cannot be EGRET JSON is left to the classifying road,
  // one that may hold time keys to the probe. The direct reading takes only
  // a document whose one `system` is an object without time keys, for
  // which the probe answers false: the byte search is spared it.
  if (!may_be_keyed_egret(text)) return fail("not read before the probe");
  AnsweredKeys keys(check);
  bool valid = false;
  if (auto direct = read_snapshot_direct(text, name, &keys, &valid)) {
    if (valid) check.mark_text_valid_utf8();
    return std::move(*direct);
  }
  if (may_hold_time_keys(text)) return fail("not read before the probe");
  keys.again();
  auto doc = read_document_onepass(text, &keys);
  if (!doc) return json_read_error(doc.error());
  return read_network(std::move(doc).value(), name);
}

// ---- Time series ----

namespace {

struct ProfileField;

// One time-series dictionary found in the document. The values of the later
// points are held as doubles (booleans as 0 and 1) by the field's kind; the
// first one of the wrong kind is kept whole for its failure text, and the
// points from it on are never applied.
struct TimeVaryingValue {
  std::string table{};
  std::string element{};
  std::string field{};
  std::vector<double> values{};  // by point; the first point's value stays in the document
  std::size_t index = 0;         // the element's position in the natural order of its table
  const ProfileField* profile = nullptr;  // none: outside the profile
  std::size_t first_bad = SIZE_MAX;       // the first point whose value has the wrong kind
  json::Value bad{};                      // that value
};

// The member of a record a later time point may write: a number, or a flag
// set when the value is not 0.
using ProfileTarget =
    std::variant<double net::Bus::*, double net::Load::*, bool net::Load::*, double net::Shunt::*,
                 bool net::Shunt::*, double net::Branch::*, bool net::Branch::*,
                 double net::Generator::*, bool net::Generator::*>;

// The fields a later time point may write. A null at any point reads as it
// does in a snapshot (egret takes each point's value as that time's scalar):
// as the field absent, its default, and a generator limit as its open bound.
struct ProfileField {
  std::string_view table;
  std::string_view field;
  bool boolean;
  ProfileTarget target;
  double null_value;
};

constexpr double kOpenAbove = std::numeric_limits<double>::infinity();

const ProfileField kProfile[] = {
    {"bus", "vm", false, &net::Bus::vm, 1.0},
    {"bus", "va", false, &net::Bus::va, 0.0},
    {"load", "p_load", false, &net::Load::p, 0.0},
    {"load", "q_load", false, &net::Load::q, 0.0},
    {"load", "in_service", true, &net::Load::in_service, 1.0},
    {"shunt", "gs", false, &net::Shunt::g, 0.0},
    {"shunt", "bs", false, &net::Shunt::b, 0.0},
    {"shunt", "in_service", true, &net::Shunt::in_service, 1.0},
    {"branch", "rating_long_term", false, &net::Branch::rate_a, 0.0},
    {"branch", "rating_short_term", false, &net::Branch::rate_b, 0.0},
    {"branch", "rating_emergency", false, &net::Branch::rate_c, 0.0},
    {"branch", "transformer_tap_ratio", false, &net::Branch::tap, 1.0},
    {"branch", "transformer_phase_shift", false, &net::Branch::shift, 0.0},
    {"branch", "in_service", true, &net::Branch::in_service, 1.0},
    {"generator", "pg", false, &net::Generator::pg, 0.0},
    {"generator", "qg", false, &net::Generator::qg, 0.0},
    {"generator", "p_max", false, &net::Generator::pmax, kOpenAbove},
    {"generator", "p_min", false, &net::Generator::pmin, -kOpenAbove},
    {"generator", "q_max", false, &net::Generator::qmax, kOpenAbove},
    {"generator", "q_min", false, &net::Generator::qmin, -kOpenAbove},
    {"generator", "vg", false, &net::Generator::vg, 1.0},
    {"generator", "in_service", true, &net::Generator::in_service, 1.0},
};

const ProfileField* profile_field(std::string_view table, std::string_view field) {
  for (const auto& p : kProfile) {
    if (p.table == table && p.field == field) return &p;
  }
  return nullptr;
}

std::string subject(const TimeVaryingValue& tv) {
  return tv.table + " " + tv.element;
}

bool is_time_series(const json::Value& v) {
  if (!v.is_object()) return false;
  const json::Value* t = v.get("data_type");
  return t && t->is_string() && t->as_string() == "time_series";
}

// Takes the time-series dictionaries out of `elements`, putting each one's
// first value in its place.
TxResult<std::vector<TimeVaryingValue>> collect_series(json::Value& elements, std::size_t n) {
  std::vector<TimeVaryingValue> out;
  for (auto& table : elements.as_object()) {
    // Tables the network does not read (fuel supplies, zones, ...) keep
    // their series as they are.
    if (!table.value.is_object() || !table_of_key(table.key)) continue;
    std::vector<std::pair<std::string_view, json::Value*>> entries;
    entries.reserve(table.value.as_object().size());
    for (auto& m : table.value.as_object()) entries.emplace_back(m.key, &m.value);
    sort_by_natural_order(entries, [](const auto& e) { return e.first; });
    for (std::size_t index = 0; index < entries.size(); ++index) {
      json::Value& element = *entries[index].second;
      if (!element.is_object()) continue;
      for (auto& m : element.as_object()) {
        if (!is_time_series(m.value)) continue;
        const std::string where = table.key + " " + std::string(entries[index].first);
        json::Value* values = m.value.as_object().find("values");
        if (!values || !values->is_array())
          return fail(where + ": time series `" + m.key + "` has no `values` list");
        if (values->as_array().size() != n) {
          return fail(where + ": time series `" + m.key + "` states " +
                      core::num::u64_text(values->as_array().size()) + " values for " +
                      core::num::u64_text(n) + " time keys");
        }
        TimeVaryingValue tv{table.key, std::string(entries[index].first), m.key, {}, index};
        tv.profile = profile_field(tv.table, tv.field);
        json::Array& given = values->as_array();
        if (tv.profile) {
          const bool boolean = tv.profile->boolean;
          tv.values.resize(n);
          for (std::size_t i = 1; i < n; ++i) {
            const json::Value& v = given[i];
            if (boolean ? v.is_bool() : v.is_number()) {
              tv.values[i] = boolean ? (v.as_bool() ? 1.0 : 0.0) : v.number_f64();
              continue;
            }
            if (v.is_null()) {
              tv.values[i] = tv.profile->null_value;
              continue;
            }
            tv.first_bad = i;
            tv.bad = std::move(given[i]);
            break;
          }
        }
        json::Value first = std::move(given[0]);  // `given` lives inside m.value
        m.value = std::move(first);
        out.push_back(std::move(tv));
      }
    }
  }
  return out;
}

// The first point a time-varying value cannot give: the second one for a
// field outside the profile, else its first value of the wrong kind (none:
// SIZE_MAX).
std::size_t first_failure(const TimeVaryingValue& tv) {
  return tv.profile ? tv.first_bad : 1;
}

// The failure of a time-varying value at its first failing point.
TxError failure_of(const TimeVaryingValue& tv) {
  const ProfileField* p = tv.profile;
  if (!p) {
    return fail(subject(tv) + ": time varying `" + tv.field +
                "` is outside the supported scalar network profile");
  }
  return fail(subject(tv) + ": time series `" + tv.field + "` value at point " +
              core::num::u64_text(tv.first_bad) +
              (p->boolean ? " is not a boolean: " : " is not a number: ") + compact(tv.bad));
}

// The writes of the time-varying values at the later points, by table.
// Writes outside a table are dropped (they would write nothing), so a table
// no value lands in stays shared with the first point. A table a value
// lands in is made for its point when first used: a copy of the first
// point's with all of the point's values written there. Points whose
// values for a table are the same (bit for bit) share the table made for
// the first of them to be used, while any holds it; a point whose values
// are the first point's own shares the first point's table.
class PointWrites : public std::enable_shared_from_this<PointWrites> {
 public:
  // Takes the values of `varying` (of the profile) over.
  PointWrites(std::vector<TimeVaryingValue>& varying, const net::BalancedNetwork& first)
      : first_(first) {
    // (A value outside the profile fails at the second point, before any.)
    for (auto& tv : varying) {
      if (tv.profile)
        std::visit([&](auto member) { add(first.body(), tv, member); }, tv.profile->target);
    }
  }

  // Appends the networks of the later points 1 .. n - 1, each body made
  // on first use: a copy of the first point's with deferred tables (see
  // defer()). The bodies sit in one block that the points' handles share.
  void add_points(std::size_t n, std::vector<net::BalancedNetwork>& out) const {
    if (n < 2) return;
    auto pool = std::make_shared<PointPool>();
    pool->writes = shared_from_this();
    pool->bodies = std::make_unique<PointBody[]>(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
      PointBody& body = pool->bodies[i];
      body.pool = pool.get();
      out.push_back(
          net::BalancedNetwork::deferred(std::shared_ptr<net::DeferredBody>(pool, &body)));
    }
  }

  // Gives each table of `b`, a copy of the first point's body, that a value
  // lands in the table of `point`, made on first use. Returns the bytes of
  // the records of those tables.
  std::size_t defer(net::NetworkBody& b, std::size_t point) const {
    return std::apply(
        [&](const auto&... writes) { return (defer_table(b, writes, point) + ... + 0); },
        writes_);
  }

 private:
  template <class T>
  struct Write {
    std::size_t index;
    double T::*number;  // else `flag`
    bool T::*flag;
    std::vector<double> values;  // by point
  };
  template <class T>
  using Writes = std::vector<Write<T>>;

  struct PointPool;
  // The body of a later point, in its pool. A made body may be given back
  // (net::release_made_bodies) and made again: what it is made from stays.
  struct PointBody final : net::RemadeBody {
    const PointPool* pool = nullptr;

    void fill() override {
      const PointWrites& writes = *pool->writes;
      value = std::make_unique<net::NetworkBody>(writes.first_.body());
      const std::size_t own =
          writes.defer(*value, static_cast<std::size_t>(this - pool->bodies.get()) + 1);
      note_made(sizeof(net::NetworkBody) + value->name.capacity() + own);
    }
  };
  // The bodies of the later points (point i at i - 1) and what they are
  // made from.
  struct PointPool {
    std::shared_ptr<const PointWrites> writes;  // and the first point
    std::unique_ptr<PointBody[]> bodies;
  };

  // The table of a point: the first point's records and the point's values.
  template <class T>
  struct PointTable final : net::Deferred<std::vector<T>> {
    std::shared_ptr<const PointWrites> writes;  // and the first point
    std::size_t point = 0;

    void fill() override {
      std::vector<T>& rows = this->value;
      rows = *table_of<T>(writes->first_.body());
      for (const Write<T>& w : std::get<Writes<T>>(writes->writes_)) {
        T& rec = rows[w.index];
        const double v = w.values[point];
        if (w.number)
          rec.*w.number = v;
        else
          rec.*w.flag = v != 0.0;
      }
      writes.reset();
    }
  };

  // The table of records T in a body (const or not).
  template <class T, class Body>
  static auto& table_of(Body& b) {
    if constexpr (std::is_same_v<T, net::Bus>)
      return b.buses;
    else if constexpr (std::is_same_v<T, net::Load>)
      return b.loads;
    else if constexpr (std::is_same_v<T, net::Shunt>)
      return b.shunts;
    else if constexpr (std::is_same_v<T, net::Branch>)
      return b.branches;
    else
      return b.generators;
  }

  template <class T, class M>
  void add(const net::NetworkBody& first, TimeVaryingValue& tv, M T::*member) {
    if (tv.index >= table_of<T>(first)->size()) return;
    Write<T> w{tv.index, nullptr, nullptr, std::move(tv.values)};
    if constexpr (std::is_same_v<M, bool>)
      w.flag = member;
    else
      w.number = member;
    std::get<Writes<T>>(writes_).push_back(std::move(w));
  }

  // The points of one table grouped by the values they write there.
  template <class T>
  struct Classes {
    std::vector<std::uint32_t> of;  // by point: 0 the first point's table, else class + 1
    std::vector<std::weak_ptr<PointTable<T>>> made;  // by class, while held
  };

  // The bits a write leaves in its member: a flag's as 0 or 1.
  template <class T>
  static std::uint64_t written_bits(const Write<T>& w, double v) {
    if (!w.number) return v != 0.0 ? 1 : 0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
  }

  // Groups the later points by the bits their writes leave in the table.
  template <class T>
  void group(const Writes<T>& writes, Classes<T>& out) const {
    const std::size_t n = writes.front().values.size();
    const std::vector<T>& first = *table_of<T>(first_.body());
    std::vector<std::uint64_t> hash(n, 0x9e3779b97f4a7c15ull);
    std::vector<bool> as_first(n, true);
    for (const Write<T>& w : writes) {
      const T& rec = first[w.index];
      const std::uint64_t own = w.number ? written_bits(w, rec.*w.number)
                                         : written_bits(w, rec.*w.flag ? 1.0 : 0.0);
      for (std::size_t p = 1; p < n; ++p) {
        const std::uint64_t bits = written_bits(w, w.values[p]);
        hash[p] = (hash[p] ^ bits) * 0x100000001b3ull;
        hash[p] ^= hash[p] >> 29;
        if (bits != own) as_first[p] = false;
      }
    }
    // The points in order of their hash; a run of one hash whose bits
    // differ (a collision) is put in order of its bits, so equal points are
    // neighbours and no input costs more than a sort.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;
    for (std::size_t p = 1; p < n; ++p)
      if (!as_first[p]) order.emplace_back(hash[p], static_cast<std::uint32_t>(p));
    std::sort(order.begin(), order.end());
    auto same = [&](std::uint32_t p, std::uint32_t q) {
      for (const Write<T>& w : writes)
        if (written_bits(w, w.values[p]) != written_bits(w, w.values[q])) return false;
      return true;
    };
    auto bits_before = [&](const auto& a, const auto& b) {
      for (const Write<T>& w : writes) {
        const std::uint64_t x = written_bits(w, w.values[a.second]);
        const std::uint64_t y = written_bits(w, w.values[b.second]);
        if (x != y) return x < y;
      }
      return a.second < b.second;
    };
    out.of.assign(n, 0);
    std::uint32_t classes = 0;
    for (std::size_t k = 0, end = 0; k < order.size(); k = end) {
      end = k + 1;
      bool mixed = false;
      for (; end < order.size() && order[end].first == order[k].first; ++end)
        mixed = mixed || !same(order[k].second, order[end].second);
      if (mixed) std::sort(order.begin() + k, order.begin() + end, bits_before);
      for (std::size_t m = k; m < end; ++m) {
        if (m == k || (mixed && !same(order[m - 1].second, order[m].second))) ++classes;
        out.of[order[m].second] = classes;
      }
    }
    out.made.resize(classes);
  }

  template <class T>
  void group_writes(const Writes<T>& writes) const {
    if (!writes.empty()) group(writes, std::get<Classes<T>>(classes_));
  }

  // Gives the body the table of the point's class, made on first use (none
  // for a point writing the first point's values: its table stays shared).
  template <class T>
  std::size_t defer_table(net::NetworkBody& b, const Writes<T>& writes, std::size_t point) const {
    if (writes.empty()) return 0;
    std::call_once(grouped_, [this] {
      std::apply([this](const auto&... w) { (group_writes(w), ...); }, writes_);
    });
    Classes<T>& classes = std::get<Classes<T>>(classes_);
    const std::uint32_t c = classes.of[point];
    if (c == 0) return 0;
    std::shared_ptr<PointTable<T>> node;
    {
      const std::lock_guard<std::mutex> lock(made_mutex_);
      std::weak_ptr<PointTable<T>>& slot = classes.made[c - 1];
      node = slot.lock();
      if (!node) {
        // (Apart from its count, so a table no point holds is freed whole.)
        node = std::shared_ptr<PointTable<T>>(new PointTable<T>());
        node->writes = shared_from_this();
        node->point = point;
        slot = node;
      }
    }
    table_of<T>(b) = net::Table<T>::deferred(std::move(node));
    return table_of<T>(first_.body())->size() * sizeof(T);
  }

  // The first point, which every point starts from.
  net::BalancedNetwork first_;
  std::tuple<Writes<net::Bus>, Writes<net::Load>, Writes<net::Shunt>, Writes<net::Branch>,
             Writes<net::Generator>>
      writes_;
  // The classes, worked out when the first later point is made.
  mutable std::once_flag grouped_;
  mutable std::tuple<Classes<net::Bus>, Classes<net::Load>, Classes<net::Shunt>,
                     Classes<net::Branch>, Classes<net::Generator>>
      classes_;
  mutable std::mutex made_mutex_;
};

}  // namespace

namespace {

// The labels of `time_keys`: a text as itself, any other value as its
// compact JSON.
std::vector<std::string> labels_of(const json::Array& keys) {
  std::vector<std::string> labels;
  labels.reserve(keys.size());
  for (const auto& k : keys) labels.push_back(k.is_string() ? k.as_string() : compact(k));
  return labels;
}

// The networks of every point from the document and its time-varying
// values, then the labels.
TxResult<Series> build_series(std::vector<std::string>&& labels, Document&& doc,
                              std::vector<TimeVaryingValue>& varying,
                              std::optional<std::string_view> name) {
  const std::size_t n = labels.size();
  auto first = read_network(std::move(doc), name);
  if (!first) return std::move(first).error();

  // Points are applied in order and, within a point, the values in document
  // order: the failure is that of the first value failing at the earliest
  // failing point, found before any point is built.
  std::size_t stop = n;
  for (const auto& tv : varying) stop = std::min(stop, first_failure(tv));
  if (stop < n) {
    for (const auto& tv : varying) {
      if (first_failure(tv) <= stop) return failure_of(tv);
    }
  }
  // The labels become the points (and give their room back) before the
  // networks are made.
  std::vector<kelvane::core::collect::TimePoint> points;
  points.reserve(n);
  for (auto& label : labels) {
    auto p = kelvane::core::collect::TimePoint::from_label(std::move(label));
    if (!p) return core_read_error(p.error());
    points.push_back(std::move(p).value());
  }
  std::vector<std::string>().swap(labels);
  std::vector<net::BalancedNetwork> networks;
  networks.reserve(n);
  networks.push_back(std::move(first).value());
  // A point with values of its own is made when first used; the others
  // share the first point's body.
  if (varying.empty()) {
    for (std::size_t i = 1; i < n; ++i) networks.push_back(networks.front());
  } else {
    std::make_shared<const PointWrites>(varying, networks.front())->add_points(n, networks);
  }
  auto out = kelvane::core::collect::make_time_series(std::move(points), std::move(networks));
  if (!out) return core_read_error(out.error());
  return std::move(out).value();
}

// ---- The series in one pass ----
//
// The usual document is read straight from the text: every value the value
// tree would hold is read as the tree reads it (same grammar, same nesting
// allowance), except the `values` list of a time-series dictionary of a
// profile field, whose later points go straight into their array. Anything
// the tree would read differently (a repeated key or element name, a series
// outside the profile or with a value of the wrong kind, a list of the wrong
// length, an array form) or refuse gives up, and the value tree reads the
// text again: failures keep its texts and positions.

using json::Reader;

// Reads one value as the tree reads it and drops it.
bool drop_value(Reader& r) {
  return static_cast<bool>(json::parse_value(r));
}

bool is_key(std::string_view key, std::string_view want) {
  return key == want;
}

// A time-series dictionary of a profile field read with its later points
// typed: `rest[i]` holds point i (from 1); `first` the value of point 0.
struct TypedSeries {
  json::Value first;
  std::vector<double> rest;
};

// The `values` list at its '[': the first element as a value, each later
// one a number (or a flag, for a boolean field; a null as the field's
// null_value) straight into `out.rest`, room for `size_hint`
// points taken at once (lists mostly have one length). False when an
// element is of another kind or the text is broken.
bool read_typed_values(Reader& r, const ProfileField& field, std::size_t size_hint,
                       TypedSeries& out) {
  const bool boolean = field.boolean;
  if (!r.begin_array()) return false;
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return false;
  if (*more) {
    auto v = json::parse_value(r);
    if (!v) return false;
    out.first = std::move(*v);
    out.rest.reserve(size_hint);
    out.rest.push_back(0.0);  // point 0 stays in the document
    for (;;) {
      take_plain_values(r, boolean ? PlainKind::Flag : PlainKind::Number, &out.rest);
      more = r.next_element(first);
      if (!more) return false;
      if (!*more) break;
      const int c = r.peek();
      if (c == 'n') {
        if (!r.read_null()) return false;
        out.rest.push_back(field.null_value);
      } else if (boolean) {
        if (c != 't' && c != 'f') return false;
        auto b = r.read_bool();
        if (!b) return false;
        out.rest.push_back(*b ? 1.0 : 0.0);
      } else {
        if (c != '-' && (c < '0' || c > '9')) return false;
        auto num = r.read_number();
        if (!num) return false;
        out.rest.push_back(num->as_f64());
      }
    }
  }
  return static_cast<bool>(r.end_array());
}

// A dictionary at its '{' read as a time series of a profile field: true
// only when its `data_type` is "time_series", its `values` a list read typed
// and neither key repeats; its other members are read and dropped.
bool read_typed_series(Reader& r, const ProfileField& field, std::size_t& size_hint,
                       TypedSeries& out) {
  bool typed = false;
  bool values = false;
  bool series = false;
  const bool read = each_member(r, [&](std::string_view key) {
    if (is_key(key, "data_type")) {
      if (typed) return false;
      typed = true;
      auto v = json::parse_value(r);
      if (!v) return false;
      series = v->is_string() && v->as_string() == "time_series";
      return true;
    }
    if (!is_key(key, "values")) return drop_value(r);
    if (values || r.peek() != '[') return false;
    values = true;
    if (!read_typed_values(r, field, size_hint, out)) return false;
    size_hint = out.rest.size();
    // A short list after a long one gives its spare room back.
    if (out.rest.capacity() - size_hint > size_hint / 8 + 1) out.rest.shrink_to_fit();
    return true;
  });
  return read && series && values;
}

// One element dictionary at its '{': its members as the tree holds them,
// each time series of a profile field replaced by its first value and
// recorded in `found` with the field's key. False on anything the tree
// reads otherwise.
bool read_series_element(Reader& r, TableKind kind, json::Value& out,
                         std::vector<std::pair<std::string, TypedSeries>>& found,
                         std::size_t& size_hint) {
  const std::string_view table = kTableKeys[static_cast<std::size_t>(kind)];
  std::vector<json::Member> members;
  const bool read = each_member(r, [&](std::string_view key) {
    json::Member& m = members.emplace_back();
    m.key.assign(key.data(), key.size());
    const ProfileField* profile = r.peek() == '{' ? profile_field(table, m.key) : nullptr;
    if (profile) {
      // A new reader on the rest of the text marks the place to come back
      // to (a copy would also copy the last decoded string).
      const Reader from(r.text().substr(r.offset()),
                        json::ReaderOptions{.allowance = r.allowance()});
      TypedSeries ts;
      if (read_typed_series(r, *profile, size_hint, ts)) {
        m.value = std::move(ts.first);
        found.emplace_back(m.key, std::move(ts));
        return true;
      }
      r = from;
    }
    auto v = json::parse_value(r);
    // A series not read above fails or reads otherwise: the tree decides.
    if (!v || is_time_series(*v)) return false;
    m.value = std::move(*v);
    return true;
  });
  if (!read) return false;
  const std::size_t given = members.size();
  json::Object object;
  object.assign_unsorted(std::move(members));
  if (object.size() != given) return false;
  out = json::Value(std::move(object));
  return true;
}

// One element table at the reader's position, its time-varying values
// appended to `varying` with their positions in the natural order.
bool read_series_table(Reader& r, TableKind kind, Table& out,
                       std::vector<TimeVaryingValue>& varying, std::size_t& size_hint) {
  if (r.peek() != '{') return drop_value(r);  // not a table: no element
  const json::OpenRecordSpec& spec = row_spec(kind);
  // The series of each element, by the element's place in the document.
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::string, TypedSeries>>>> series;
  const bool read = each_member(r, [&](std::string_view key) {
    Entry& e = out.emplace_back();
    e.name.assign(key.data(), key.size());
    json::Value element;
    if (r.peek() == '{') {
      std::vector<std::pair<std::string, TypedSeries>> found;
      if (!read_series_element(r, kind, element, found, size_hint)) return false;
      if (!found.empty()) series.emplace_back(out.size() - 1, std::move(found));
    } else {
      auto v = json::parse_value(r);
      if (!v) return false;
      element = std::move(*v);
    }
    return static_cast<bool>(kind == TableKind::Generator
                                 ? read_generator_from_value(std::move(element), e.row)
                                 : json::open_record_from_value(std::move(element), spec, e.row));
  });
  if (!read) return false;
  // Places in the natural order of the names, which must all differ.
  std::vector<std::pair<std::string_view, std::size_t>> order;
  order.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) order.emplace_back(out[i].name, i);
  sort_by_natural_order(order, [](const auto& o) { return o.first; });
  std::vector<std::size_t> place(out.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && order[k].first == order[k - 1].first) return false;
    place[order[k].second] = k;
  }
  const std::string_view table = kTableKeys[static_cast<std::size_t>(kind)];
  for (auto& [at, found] : series) {
    for (auto& [field, ts] : found) {
      TimeVaryingValue& tv = varying.emplace_back();
      tv.table = table;
      tv.element = out[at].name;
      tv.field = std::move(field);
      tv.values = std::move(ts.rest);
      tv.index = place[at];
      tv.profile = profile_field(table, tv.field);
    }
  }
  return true;
}

// The list of time keys at its '[' as labels_of() gives them from its value:
// a text as itself, any other value as its compact JSON. False when the text
// is broken.
bool read_labels(Reader& r, std::vector<std::string>& labels) {
  return each_element(r, [&] {
    if (r.peek() == '"') {
      std::string_view s;
      if (!r.quick_str(s)) {
        auto t = r.read_str();
        if (!t) return false;
        s = *t;
      }
      labels.emplace_back(s);
      return true;
    }
    auto v = json::parse_value(r);
    if (!v) return false;
    labels.push_back(compact(*v));
    return true;
  });
}

struct SeriesParts {
  std::vector<std::string> labels;
  Document document;
  std::vector<TimeVaryingValue> varying;
};

// The parts of a series read in one pass, or none when the value tree must
// read the text (see above). With `check`, the keys of the top-level object
// are told to it and the reading gives up at a key it refuses.
std::optional<SeriesParts> read_series_onepass(std::string_view text,
                                               TopKeyCheck* check = nullptr) {
  Reader r(text);
  SeriesParts parts;
  bool seen[3] = {false, false, false};
  std::optional<json::Value> model_name, base_mva, time_keys;
  Elements elements;
  std::array<bool, kTableCount> tables{};
  std::size_t size_hint = 0;  // the length of the last list read
  // `system`: the two keys read, others dropped. A list of time keys is
  // read straight into the labels (the document keeps an empty list).
  auto system_member = [&](std::string_view key) {
    if (is_key(key, "time_keys") && r.peek() == '[') {
      if (time_keys) return false;
      time_keys = json::Value(json::Array{});
      return read_labels(r, parts.labels);
    }
    std::optional<json::Value>* slot = is_key(key, "baseMVA")     ? &base_mva
                                       : is_key(key, "time_keys") ? &time_keys
                                                                  : nullptr;
    if (!slot) return drop_value(r);
    if (slot->has_value()) return false;
    auto v = json::parse_value(r);
    if (!v) return false;
    *slot = std::move(*v);
    return true;
  };
  // `elements`: the tables read, other members dropped.
  auto elements_member = [&](std::string_view key) {
    const auto kind = table_of_key(key);
    if (!kind) return drop_value(r);
    const auto k = static_cast<std::size_t>(*kind);
    if (tables[k]) return false;
    tables[k] = true;
    return read_series_table(r, *kind, elements.tables[k], parts.varying, size_hint);
  };
  const bool read = r.peek() == '{' && each_member(r, [&](std::string_view key) {
    if (check && !check->admit(key)) return false;
    const int which = is_key(key, "model_name") ? 0
                      : is_key(key, "system")   ? 1
                      : is_key(key, "elements") ? 2
                                                : 3;
    if (which == 3) return drop_value(r);
    if (seen[which]) return false;
    seen[which] = true;
    if (which == 0) {
      auto v = json::parse_value(r);
      if (!v) return false;
      model_name = std::move(*v);
      return true;
    }
    if (r.peek() != '{') return false;
    return which == 1 ? each_member(r, system_member) : each_member(r, elements_member);
  });
  if (!read || !r.expect_end()) return std::nullopt;
  // (Time keys that are not a list were read whole and are refused here.)
  if (!seen[1] || !seen[2] || !time_keys || !time_keys->is_array() || parts.labels.empty())
    return std::nullopt;
  for (const auto& tv : parts.varying) {
    if (tv.values.size() != parts.labels.size()) return std::nullopt;
  }
  auto optional_of = [](std::optional<json::Value>&& v) {
    return v && !v->is_null() ? std::move(v) : std::nullopt;
  };
  parts.document.model_name = optional_of(std::move(model_name));
  parts.document.system = SystemSection{optional_of(std::move(base_mva)), std::move(time_keys)};
  parts.document.elements = std::move(elements);
  return parts;
}

// The series through the value tree: the reference road, which words every
// failure.
TxResult<Series> read_json_tree(std::string_view text, std::optional<std::string_view> name) {
  auto parsed = json::parse_document(text);
  if (!parsed) return json_read_error(parsed.error());
  json::Value root = std::move(parsed).value();
  if (!root.is_object()) return fail("top level is not a JSON object");
  const json::Value* system = root.get("system");
  if (!system || !system->is_object()) return fail("missing `system` object");
  const json::Value* keys = system->get("time_keys");
  if (!keys) return fail("`system.time_keys` is absent; parse the document as one scalar snapshot");
  if (!keys->is_array()) return fail("`system.time_keys` is not an array: " + compact(*keys));
  std::vector<std::string> labels = labels_of(keys->as_array());
  if (labels.empty()) return fail("`system.time_keys` is empty");
  const std::size_t n = labels.size();
  json::Value* elements = root.as_object().find("elements");
  if (!elements || !elements->is_object()) return fail("missing `elements` object");

  auto series = collect_series(*elements, n);
  if (!series) return std::move(series).error();
  auto doc = read_document_from_value(std::move(root));
  if (!doc) return fail(doc.error().text());
  return build_series(std::move(labels), std::move(doc).value(), series.value(), name);
}

}  // namespace

TxResult<Series> read_json(std::string_view text, std::optional<std::string_view> name) {
  if (auto parts = read_series_onepass(text)) {
    auto out = build_series(std::move(parts->labels), std::move(parts->document), parts->varying,
                            name);
    if (out) return out;
  }
  return read_json_tree(text, name);
}

std::optional<TxResult<Series>> read_json_keyed(std::string_view text,
                                                std::optional<std::string_view> name,
                                                TopKeyCheck& check) {
  if (!may_hold_time_keys(text) || !may_be_keyed_egret(text)) return std::nullopt;
  auto parts = read_series_onepass(text, &check);
  if (!parts) return std::nullopt;
  auto out =
      build_series(std::move(parts->labels), std::move(parts->document), parts->varying, name);
  if (out) return out;
  return read_json_tree(text, name);
}

TxResult<Series> read_json_by_tree(std::string_view text, std::optional<std::string_view> name) {
  return read_json_tree(text, name);
}

bool series_in_one_pass(std::string_view text) {
  auto parts = read_series_onepass(text);
  return parts && build_series(std::move(parts->labels), std::move(parts->document),
                               parts->varying, std::nullopt);
}

}  // namespace kelvane::tx::format::egret
