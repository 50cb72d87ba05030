#include "tx/format/pandapower/writer.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::tx::format::pandapower {

namespace json = core::json;
namespace net = tx::network;
namespace codes = core::diagnostic::codes;
using V = json::Value;

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52
constexpr std::string_view kLabel = "pandapower JSON";

V num(double v) {
  return std::isfinite(v) ? V(v) : V(nullptr);
}
V integer(std::uint64_t v) {
  return V(v);
}

std::string n(std::size_t v) {
  return std::to_string(v);
}
std::string fl(double v) {
  return core::num::plain(v);
}

void note(collect::FindingCollector& f, const core::diagnostic::DiagnosticInfo& e,
          std::string message) {
  collect::push_finding(f, e, std::move(message));
}

bool agrees(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  return std::fabs(a - b) <= std::max({std::fabs(a), std::fabs(b), 1.0}) * 1e-9;
}

}  // namespace

std::string_view column_dtype(std::string_view c) {
  static constexpr std::string_view kUint[] = {"bus",    "from_bus", "to_bus",  "hv_bus",
                                               "lv_bus", "element",  "parallel"};
  static constexpr std::string_view kObject[] = {
      "name", "type", "std_type", "tap_side", "tap_changer_type", "geo", "et"};
  static constexpr std::string_view kBool[] = {"in_service", "slack", "controllable"};
  if (std::find(std::begin(kUint), std::end(kUint), c) != std::end(kUint)) return "uint32";
  if (std::find(std::begin(kObject), std::end(kObject), c) != std::end(kObject)) return "object";
  if (std::find(std::begin(kBool), std::end(kBool), c) != std::end(kBool)) return "bool";
  return "float64";
}

V write_table(std::string_view table, const std::vector<std::string_view>& columns,
              std::vector<std::uint64_t> index, std::vector<std::vector<V>> rows,
              collect::FindingCollector& findings) {
  std::string items;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (column_dtype(columns[k]) != "float64") continue;
    if (table == "load" && columns[k] == "sn_mva") continue;
    std::size_t nulls = 0;
    for (const auto& r : rows)
      if (k < r.size() && r[k].is_null()) ++nulls;
    if (!nulls) continue;
    if (!items.empty()) items += ", ";
    items += '`';
    items += columns[k];
    items += "` (";
    items += n(nulls);
    items += ')';
  }
  if (!items.empty()) {
    std::string message = "`";
    message += table;
    message += "`: non-finite value(s) written as null in column(s) ";
    message += items;
    message += "; pandapower reads them as NaN";
    note(findings, codes::EMIT_PANDAPOWER_NOT_A_NUMBER, std::move(message));
  }

  // The payload is streamed: members "columns", "data", "index" in order.
  std::string payload;
  {
    json::Writer w(payload, json::WriteStyle{.pretty = false, .floats = json::FloatForm::Goc3});
    w.begin_object();
    w.key("columns");
    w.begin_array();
    for (auto c : columns) w.string(c);
    w.end_array();
    w.key("data");
    w.begin_array();
    for (const auto& r : rows) {
      w.begin_array();
      for (const auto& c : r) w.value(c);
      w.end_array();
    }
    w.end_array();
    w.key("index");
    w.begin_array();
    for (auto i : index) w.u64(i);
    w.end_array();
    w.end_object();
  }
  V::Object dtype;
  for (auto c : columns) dtype.insert_or_assign(std::string(c), V(column_dtype(c)));
  V::Object member;
  member.insert_or_assign("_class", V("DataFrame"));
  member.insert_or_assign("_module", V("pandas.core.frame"));
  member.insert_or_assign("_object", V(std::move(payload)));
  member.insert_or_assign("dtype", V(std::move(dtype)));
  member.insert_or_assign("is_multicolumn", V(false));
  member.insert_or_assign("is_multiindex", V(false));
  member.insert_or_assign("orient", V("split"));
  return V(std::move(member));
}

PandapowerText write_json(const net::BalancedNetwork& network) {
  const net::NetworkBody& nb = network.body();
  collect::FindingCollector f;
  const auto& buses = *nb.buses;
  const auto& branches = *nb.branches;
  const auto& gens = *nb.generators;
  const double base = nb.base_mva;

  // Network-wide notes.
  if (!nb.transformers_3w->empty())
    note(
        f, codes::EMIT_PANDAPOWER_RECORD_DROPPED,
        n(nb.transformers_3w->size()) +
            " 3-winding transformer(s) dropped: the pandapower JSON writer emits no trafo3w table");
  if (std::any_of(buses.begin(), buses.end(), [](const net::Bus& b) { return b.evhi || b.evlo; }))
    note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
         "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  if (!nb.storage->empty())
    note(f, codes::EMIT_PANDAPOWER_RECORD_DROPPED,
         n(nb.storage->size()) +
             " storage unit(s) dropped: the pandapower JSON writer does not model storage");
  {
    std::size_t caps = 0;
    for (const auto& g : gens) {
      const auto& c = g.caps;
      if (c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
          c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf)
        ++caps;
    }
    if (caps)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           "generator capability/ramp columns dropped for " + n(caps) +
               " generator(s): pandapower gen tables have no MATPOWER capability columns");
  }
  {
    std::size_t angles = 0, rates = 0, currents = 0;
    for (const auto& b : branches) {
      if (b.angmin > -360.0 || b.angmax < 360.0) ++angles;
      auto extra = [&](double r) { return std::fabs(r) > kEps && std::fabs(r - b.rate_a) > kEps; };
      if (extra(b.rate_b) || extra(b.rate_c)) ++rates;
      if (b.current_ratings) ++currents;
    }
    if (angles)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(angles) +
               " branch angle limit(s) dropped: pandapower line/trafo tables do not carry "
               "MATPOWER angle limits");
    if (rates)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(rates) +
               " branch rate_b/rate_c value set(s) dropped: pandapower carries one "
               "loading limit");
    if (currents)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(currents) +
               " branch current rating record(s) dropped: pandapower line/trafo tables carry MVA "
               "loading limits, not current ratings");
  }
  for (auto& m : note_rating_sets_dropped(branches, kLabel))
    note(f, codes::EMIT_PANDAPOWER_RATING_SET_DROPPED, std::move(m));
  if (auto m = note_area_records_dropped(network, kLabel, false))
    note(f, codes::EMIT_PANDAPOWER_AREAS_DROPPED, std::move(*m));
  {
    auto solved = std::count_if(branches.begin(), branches.end(),
                                [](const net::Branch& b) { return b.solution.has_value(); });
    if (solved)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(static_cast<std::size_t>(solved)) +
               " branch solution value set(s) dropped: pandapower branch result tables are not "
               "written");
  }

  // Bus index: id - 1, unless a bus holds id 0, when the id itself keeps
  // every index distinct.
  const bool zero_id =
      std::any_of(buses.begin(), buses.end(), [](const net::Bus& b) { return b.id == 0; });
  if (zero_id)
    note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
         "a bus has id 0, which has no pandapower index of id - 1: every bus index was written as "
         "the bus id itself, so the buses read back with ids one higher");
  auto bus_index = [&](net::BusNumber id) -> std::uint64_t {
    if (zero_id) return id;
    return id == 0 ? 0 : id - 1;
  };

  std::unordered_map<net::BusNumber, double> kv;
  std::unordered_map<net::BusNumber, net::BusType> kind;
  kv.reserve(buses.size());
  std::size_t no_kv = 0;
  for (const auto& b : buses) {
    kv[b.id] = b.base_kv > 0.0 ? b.base_kv : 1.0;
    kind[b.id] = b.kind;
    if (b.base_kv <= 0.0) ++no_kv;
  }
  auto kv_of = [&](net::BusNumber id) {
    auto it = kv.find(id);
    return it == kv.end() ? 1.0 : it->second;
  };
  if (no_kv)
    note(f, codes::EMIT_PANDAPOWER_VALUE_DEFAULTED,
         n(no_kv) +
             " bus(es) carry no base_kv; written with vn_kv = 1 so pandapower's ohm-based model "
             "stays defined (per-unit impedances are preserved exactly)");

  V::Object map;

  // Branches.
  struct ChargingShunt {
    net::BusNumber bus;
    double g, b;
    bool in_service;
  };
  std::vector<ChargingShunt> queued;
  std::vector<std::vector<V>> line_rows, trafo_rows;
  std::size_t capacitive = 0, unrated = 0;
  for (const auto& br : branches) {
    const double kf = kv_of(br.from), kt = kv_of(br.to);
    const bool is_line = br.tap == 0.0 && kf == kt && br.shift == 0.0;
    double g_fr = 0, b_fr = br.b / 2, g_to = 0, b_to = br.b / 2;
    if (br.charging) {
      g_fr = br.charging->g_fr;
      b_fr = br.charging->b_fr;
      g_to = br.charging->g_to;
      b_to = br.charging->b_to;
    }
    if (is_line) {
      if (br.charging && (std::fabs(g_fr - g_to) > kEps || std::fabs(b_fr - b_to) > kEps))
        note(f, codes::EMIT_PANDAPOWER_VALUE_COLLAPSED,
             "branch " + std::to_string(br.from) + " -> " + std::to_string(br.to) +
                 " terminal admittance collapsed to symmetric line charging: pandapower line "
                 "tables cannot carry asymmetric terminal charging");
      const double zb = (kf > 0.0 && base > 0.0) ? kf * kf / base : 1.0;
      line_rows.push_back(
          {V(nullptr), V(nullptr), integer(bus_index(br.from)), integer(bus_index(br.to)), num(1.0),
           num(br.r * zb), num(br.x * zb),
           num((b_fr + b_to) / zb / (2 * std::numbers::pi * nb.base_frequency) * 1e9),
           num((g_fr + g_to) / zb * 1e6),
           num(br.rate_a == 0.0 ? 0.0 : br.rate_a / (kf * std::sqrt(3.0))), num(1.0), integer(1),
           V(nullptr), V(br.in_service), V(nullptr)});
      continue;
    }
    const double ratio = br.tap == 0.0 ? 1.0 : br.tap;
    const double s = br.rate_a > 0.0 ? br.rate_a : base;
    if (!(br.rate_a > 0.0)) ++unrated;
    double z = std::sqrt(br.r * br.r + br.x * br.x);
    if (br.x < 0.0) {
      z = -z;
      ++capacitive;
    }
    const double dr = ratio - 1.0;
    V tap_pos = std::isnan(dr) ? V(nullptr) : V(std::signbit(dr) ? -1.0 : 1.0);
    trafo_rows.push_back({V(nullptr),
                          V(nullptr),
                          integer(bus_index(br.from)),
                          integer(bus_index(br.to)),
                          num(s),
                          num(kf),
                          num(kt),
                          num(z * s * 100.0 / base),
                          num(s * br.r * 100.0 / base),
                          num(0.0),
                          num(0.0),
                          num(br.shift),
                          V("hv"),
                          integer(0),
                          num(std::fabs(ratio - 1.0) * 100.0),
                          num(0.0),
                          std::move(tap_pos),
                          V("Ratio"),
                          integer(1),
                          num(1.0),
                          V(br.in_service)});
    if (!(g_fr == 0.0) || !(b_fr == 0.0))
      queued.push_back({br.from, g_fr / (ratio * ratio), b_fr / (ratio * ratio), br.in_service});
    if (!(g_to == 0.0) || !(b_to == 0.0)) queued.push_back({br.to, g_to, b_to, br.in_service});
  }
  if (capacitive)
    note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
         n(capacitive) +
             " series capacitive transformer branch(es) (x < 0) written with a negative "
             "vk_percent: kelvane reads the sign back exactly, but pandapower itself treats "
             "vk_percent as a magnitude and will read the reactance positive");
  if (unrated)
    note(f, codes::EMIT_PANDAPOWER_VALUE_DEFAULTED,
         n(unrated) +
             " unrated transformer(s) written with sn_mva = the base MVA, which pandapower "
             "requires; they read back rated at the base MVA");
  auto seq = [](std::size_t count) {
    std::vector<std::uint64_t> idx(count);
    for (std::size_t i = 0; i < count; ++i) idx[i] = i;
    return idx;
  };
  {
    const std::size_t lines = line_rows.size();
    map.insert_or_assign(
        "line", write_table("line",
                            {"name", "std_type", "from_bus", "to_bus", "length_km", "r_ohm_per_km",
                             "x_ohm_per_km", "c_nf_per_km", "g_us_per_km", "max_i_ka", "df",
                             "parallel", "type", "in_service", "geo"},
                            seq(lines), std::move(line_rows), f));
    const std::size_t trafos = trafo_rows.size();
    map.insert_or_assign(
        "trafo",
        write_table("trafo",
                    {"name",        "std_type",         "hv_bus",           "lv_bus",
                     "sn_mva",      "vn_hv_kv",         "vn_lv_kv",         "vk_percent",
                     "vkr_percent", "pfe_kw",           "i0_percent",       "shift_degree",
                     "tap_side",    "tap_neutral",      "tap_step_percent", "tap_step_degree",
                     "tap_pos",     "tap_changer_type", "parallel",         "df",
                     "in_service"},
                    seq(trafos), std::move(trafo_rows), f));
  }
  if (!queued.empty())
    note(f, codes::EMIT_PANDAPOWER_VALUE_COLLAPSED,
         n(queued.size()) +
             " transformer terminal charging shunt(s) written into `shunt`: pandapower's trafo "
             "magnetizing model is inductive only, so MATPOWER transformer line charging b rides "
             "as bus shunts (Y_bus exact)");

  // Buses.
  {
    std::vector<std::vector<V>> rows;
    std::vector<std::uint64_t> idx;
    rows.reserve(buses.size());
    for (const auto& b : buses) {
      V geo(nullptr);
      if (b.location && std::isfinite(b.location->x) && std::isfinite(b.location->y))
        geo = V("{\"type\": \"Point\", \"coordinates\": [" + fl(b.location->x) + ", " +
                fl(b.location->y) + "]}");
      const double vn = kv_of(b.id);
      rows.push_back({b.name ? V(*b.name) : V(nullptr), num(std::isinf(vn) ? NAN : vn), V("b"),
                      integer(b.zone), V(b.kind != net::BusType::isolated), std::move(geo),
                      num(b.vmin), num(b.vmax)});
      idx.push_back(bus_index(b.id));
    }
    map.insert_or_assign("bus", write_table("bus",
                                            {"name", "vn_kv", "type", "zone", "in_service", "geo",
                                             "min_vm_pu", "max_vm_pu"},
                                            std::move(idx), std::move(rows), f));
  }

  // Loads.
  {
    std::vector<std::vector<V>> rows;
    for (const auto& l : *nb.loads) {
      const double p = l.p, q = l.q;
      double p_mw = p, q_mvar = q, scaling = 1.0;
      double zp = 0, ip = 0, zq = 0, iq = 0, zc = 0, ic = 0;
      const std::string at = "pandapower load at bus " + std::to_string(l.bus) + ": ";
      if (l.voltage_model) {
        if (std::holds_alternative<net::LoadExponential>(*l.voltage_model)) {
          note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
               at + "exponential voltage model has no load table fields; wrote typed p/q as "
                    "constant power");
        } else if (const auto* z = std::get_if<net::LoadZip>(&*l.voltage_model)) {
          if (!agrees(z->p_constant_power + z->p_constant_current + z->p_constant_impedance, p) ||
              !agrees(z->q_constant_power + z->q_constant_current + z->q_constant_impedance, q)) {
            note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
                 at + "stale voltage model components did not match typed p/q; wrote typed p/q "
                      "as constant power");
          } else {
            if (z->v_nom)
              note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
                   at + "nominal voltage " + fl(*z->v_nom) + " has no load table field; dropped");
            if (z->load_type)
              note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
                   at + "source load type " + std::to_string(*z->load_type) +
                       " has no load table field; dropped");
            if (z->scaling) {
              const double s = *z->scaling;
              if (std::isfinite(s) && std::fabs(s) > kEps) {
                scaling = s;
                p_mw = p / s;
                q_mvar = q / s;
              } else if (std::isfinite(s) && std::fabs(p) <= kEps && std::fabs(q) <= kEps) {
                scaling = s;
              } else {
                note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
                     at + "non-finite or unusable scaling " + fl(s) + "; wrote scaling 1");
              }
            }
            auto split = [&](double total, double zpart, double ipart, double& zo, double& io,
                             const char* word, const char* sym) {
              if (std::fabs(total) > kEps || std::isnan(total)) {
                zo = 100.0 * zpart / total;
                io = 100.0 * ipart / total;
                return true;
              }
              if (std::fabs(zpart) <= kEps && std::fabs(ipart) <= kEps) {
                zo = io = 0.0;
                return true;
              }
              note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
                   at + word + " ZIP components need a nonzero total " + sym +
                       "; wrote typed p/q as constant power");
              zp = ip = zq = iq = zc = ic = 0.0;
              return false;
            };
            if (split(p, z->p_constant_impedance, z->p_constant_current, zp, ip, "active", "p") &&
                split(q, z->q_constant_impedance, z->q_constant_current, zq, iq, "reactive", "q")) {
              zc = agrees(zp, zq) ? zp : 0.0;
              ic = agrees(ip, iq) ? ip : 0.0;
            }
          }
        }
      }
      rows.push_back({V(nullptr), integer(bus_index(l.bus)), num(p_mw), num(q_mvar), num(zc),
                      num(ic), num(zp), num(ip), num(zq), num(iq), V(nullptr), num(scaling),
                      V(l.in_service), V("wye")});
    }
    const std::size_t count = rows.size();
    map.insert_or_assign(
        "load", write_table("load",
                            {"name", "bus", "p_mw", "q_mvar", "const_z_percent", "const_i_percent",
                             "const_z_p_percent", "const_i_p_percent", "const_z_q_percent",
                             "const_i_q_percent", "sn_mva", "scaling", "in_service", "type"},
                            seq(count), std::move(rows), f));
  }

  // Shunts: the model's, then the transformer charging ones.
  {
    std::vector<std::vector<V>> rows;
    for (const auto& s : *nb.shunts)
      rows.push_back({integer(bus_index(s.bus)), V(nullptr), num(-s.b), num(s.g), num(kv_of(s.bus)),
                      integer(1), integer(1), V(s.in_service)});
    for (const auto& s : queued)
      rows.push_back({integer(bus_index(s.bus)), V("trafo charging"), num(-s.b * base),
                      num(s.g * base), num(kv_of(s.bus)), integer(1), integer(1), V(s.in_service)});
    const std::size_t count = rows.size();
    map.insert_or_assign("shunt", write_table("shunt",
                                              {"bus", "name", "q_mvar", "p_mw", "vn_kv", "step",
                                               "max_step", "in_service"},
                                              seq(count), std::move(rows), f));
  }

  // Generators.
  {
    std::vector<std::vector<V>> rows;
    bool any_q = false;
    for (const auto& g : gens) {
      auto k = kind.find(g.bus);
      const bool slack = k != kind.end() && k->second == net::BusType::ref;
      rows.push_back({V(nullptr), integer(bus_index(g.bus)), num(g.pg), num(g.vg), num(g.mbase),
                      num(g.qmin), num(g.qmax), num(1.0), V(slack), V(true), V(g.in_service),
                      num(1.0), V(nullptr), num(g.pmin), num(g.pmax)});
      if (!(g.qg == 0.0)) any_q = true;
    }
    map.insert_or_assign(
        "gen", write_table("gen",
                           {"name", "bus", "p_mw", "vm_pu", "sn_mva", "min_q_mvar", "max_q_mvar",
                            "scaling", "slack", "controllable", "in_service", "slack_weight",
                            "type", "min_p_mw", "max_p_mw"},
                           seq(gens.size()), std::move(rows), f));
    if (any_q) {
      std::vector<std::vector<V>> res;
      for (const auto& g : gens) res.push_back({num(g.pg), num(g.qg)});
      map.insert_or_assign("res_gen", write_table("res_gen", {"p_mw", "q_mvar"}, seq(gens.size()),
                                                  std::move(res), f));
    }
  }

  // External grids for reference buses without a generator.
  {
    std::unordered_set<net::BusNumber> gen_buses;
    for (const auto& g : gens) gen_buses.insert(g.bus);
    std::vector<std::vector<V>> rows;
    for (const auto& b : buses) {
      if (b.kind != net::BusType::ref || gen_buses.contains(b.id)) continue;
      rows.push_back({b.name ? V(*b.name) : V(nullptr), integer(bus_index(b.id)), num(b.vm),
                      num(b.va), num(1.0), V(true), V(true)});
    }
    if (!rows.empty())
      note(f, codes::EMIT_PANDAPOWER_VALUE_DEFAULTED,
           n(rows.size()) +
               " reference bus(es) have no generator; emitted zero-output ext_grid rows because "
               "pandapower requires a slack element, and those rows read back as generators");
    const std::size_t count = rows.size();
    map.insert_or_assign("ext_grid", write_table("ext_grid",
                                                 {"name", "bus", "vm_pu", "va_degree",
                                                  "slack_weight", "in_service", "controllable"},
                                                 seq(count), std::move(rows), f));
  }

  // HVDC links.
  if (!nb.hvdc->empty()) {
    std::unordered_map<net::BusNumber, double> setpoint;
    for (const auto& g : gens)
      if (g.in_service) setpoint.emplace(g.bus, g.vg);
    std::size_t coerced = 0, floors = 0, flows = 0, received = 0;
    bool costs = false;
    auto voltage = [&](net::BusNumber bus, double own) {
      auto it = setpoint.find(bus);
      if (it == setpoint.end()) {
        setpoint.emplace(bus, own);
        return own;
      }
      if (std::fabs(it->second - own) > 1e-9) ++coerced;
      return it->second;
    };
    std::vector<std::vector<V>> rows;
    for (const auto& h : *nb.hvdc) {
      const double vf = voltage(h.from, h.vf);
      const double vt = voltage(h.to, h.vt);
      if (!(h.pmin == 0.0)) ++floors;
      if (!(h.qf == 0.0) || !(h.qt == 0.0)) ++flows;
      if (!(std::fabs(h.pt - (h.pf - h.loss0 - h.pf * h.loss1)) <= 1e-9)) ++received;
      if (h.cost) costs = true;
      rows.push_back({V(nullptr), integer(bus_index(h.from)), integer(bus_index(h.to)), num(h.pf),
                      num(h.loss1 * 100.0), num(h.loss0), num(vf), num(vt), num(h.pmax),
                      num(h.qminf), num(h.qmaxf), num(h.qmint), num(h.qmaxt), V(h.in_service)});
    }
    if (coerced)
      note(f, codes::EMIT_PANDAPOWER_VALUE_SUBSTITUTED,
           n(coerced) +
               " dcline terminal voltage setpoint(s) coerced to the bus's controlling setpoint: "
               "pandapower enforces one voltage setpoint per bus");
    if (floors)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(floors) +
               " dcline sending power floor(s) (pmin) dropped: pandapower dcline caps max_p_mw "
               "only");
    if (flows)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(flows) +
               " dcline reactive flow value pair(s) (qf/qt) dropped: pandapower dcline states "
               "limits, not flows");
    if (received)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(received) +
               " dcline received power value(s) dropped: pandapower dcline derives the receiving "
               "end from loss_mw/loss_percent, which disagree with the stated pt");
    if (costs)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           "DC line cost curves dropped: pandapower dcline carries no cost data");
    const std::size_t count = rows.size();
    map.insert_or_assign(
        "dcline", write_table("dcline",
                              {"name", "from_bus", "to_bus", "p_mw", "loss_percent", "loss_mw",
                               "vm_from_pu", "vm_to_pu", "max_p_mw", "min_q_from_mvar",
                               "max_q_from_mvar", "min_q_to_mvar", "max_q_to_mvar", "in_service"},
                              seq(count), std::move(rows), f));
  }

  // Costs.
  {
    std::vector<std::vector<V>> poly, pwl;
    std::size_t dropped = 0, truncated = 0, empty = 0, nonzero_start = 0, bad_curves = 0;
    for (std::size_t k = 0; k < gens.size(); ++k) {
      const auto& cost = gens[k].cost;
      if (!cost) continue;
      const auto& c = cost->coeffs;
      if (cost->model == 2) {
        double c2 = 0, c1 = 0, c0 = 0;
        if (c.empty()) {
          ++empty;
        } else if (c.size() == 1) {
          c0 = c[0];
        } else if (c.size() == 2) {
          c1 = c[0];
          c0 = c[1];
        } else {
          c2 = c[c.size() - 3];
          c1 = c[c.size() - 2];
          c0 = c[c.size() - 1];
          if (c.size() > 3) ++truncated;
        }
        poly.push_back(
            {integer(k), V("gen"), num(c0), num(c1), num(c2), num(0.0), num(0.0), num(0.0)});
      } else if (cost->model == 1) {
        const std::size_t points = c.size() / 2;
        bool ok = points >= 2;
        for (std::size_t i = 1; ok && i < points; ++i)
          if (!(c[2 * i] > c[2 * i - 2])) ok = false;
        if (!ok) {
          ++bad_curves;
          continue;
        }
        if (!(c[1] == 0.0)) ++nonzero_start;
        V::Array segs;
        for (std::size_t i = 0; i + 1 < points; ++i) {
          const double p0 = c[2 * i], c0 = c[2 * i + 1], p1 = c[2 * i + 2], c1 = c[2 * i + 3];
          segs.push_back(V(V::Array{num(p0), num(p1), num((c1 - c0) / (p1 - p0))}));
        }
        pwl.push_back({V("p"), integer(k), V("gen"), V(std::move(segs))});
      } else {
        ++dropped;
      }
    }
    if (dropped)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(dropped) +
               " generator costs dropped: pandapower carries polynomial (poly_cost) and "
               "piecewise (pwl_cost) costs only");
    if (truncated)
      note(f, codes::EMIT_PANDAPOWER_VALUE_TRUNCATED,
           n(truncated) +
               " generator costs truncated to quadratic: poly_cost carries cp0/cp1/cp2 only");
    if (empty)
      note(f, codes::EMIT_PANDAPOWER_VALUE_DEFAULTED,
           n(empty) + " generator costs had no coefficients and were written as zero");
    const std::size_t polys = poly.size();
    map.insert_or_assign(
        "poly_cost", write_table("poly_cost",
                                 {"element", "et", "cp0_eur", "cp1_eur_per_mw", "cp2_eur_per_mw2",
                                  "cq0_eur", "cq1_eur_per_mvar", "cq2_eur_per_mvar2"},
                                 seq(polys), std::move(poly), f));
    if (nonzero_start)
      note(f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
           n(nonzero_start) +
               " piecewise cost curves start at a nonzero cost; pandapower pwl_cost stores "
               "marginal cost per range only, so the absolute objective shifts by that constant");
    if (bad_curves)
      note(
          f, codes::EMIT_PANDAPOWER_FIELD_DROPPED,
          n(bad_curves) +
              " piecewise cost curves dropped: fewer than two breakpoints or nonincreasing powers");
    if (!pwl.empty()) {
      const std::size_t count = pwl.size();
      map.insert_or_assign(
          "pwl_cost", write_table("pwl_cost", {"power_type", "element", "et", "points"}, seq(count),
                                  std::move(pwl), f));
    }
  }

  map.insert_or_assign("name", V(nb.name));
  map.insert_or_assign("f_hz", num(nb.base_frequency));
  map.insert_or_assign("sn_mva", num(base));
  map.insert_or_assign("version", V("3.0.0"));
  map.insert_or_assign("format_version", V("3.0.0"));
  V::Object doc;
  doc.insert_or_assign("_class", V("pandapowerNet"));
  doc.insert_or_assign("_module", V("pandapower.auxiliary"));
  doc.insert_or_assign("_object", V(std::move(map)));
  JsonBytes bytes =
      write_json_nonfinite_as_null(codes::EMIT_PANDAPOWER_FAMILY, V(std::move(doc)), std::move(f));
  return PandapowerText{std::move(bytes.bytes), std::move(bytes.diagnostics)};
}

}  // namespace kelvane::tx::format::pandapower
