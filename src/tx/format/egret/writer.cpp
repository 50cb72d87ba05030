#include "tx/format/egret/writer.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/load_model.hpp"

namespace kelvane::tx::format::egret {

namespace net = kelvane::tx::network;
using core::diagnostic::WriterKind;

namespace {

const core::diagnostic::WriterFamily& family() {
  return core::diagnostic::codes::EMIT_EGRET_FAMILY;
}

constexpr double kEps = 2.220446049250313e-16;

std::string count(std::size_t n) {
  return core::num::u64_text(n);
}

// An object under construction: members in any order, sorted once.
class ObjectBuilder {
 public:
  void put(std::string key, json::Value v) {
    m_.push_back(json::Member{std::move(key), std::move(v)});
  }
  // A float; a non-finite one is written as null.
  void num(std::string_view key, double v) {
    put(std::string(key), std::isfinite(v) ? json::Value(v) : json::Value(nullptr));
  }
  void id(std::string_view key, std::uint64_t v) {
    put(std::string(key), json::Value(core::num::u64_text(v)));
  }
  void flag(std::string_view key, bool v) { put(std::string(key), json::Value(v)); }
  void text(std::string_view key, std::string_view v) {
    put(std::string(key), json::Value(std::string(v)));
  }
  void reserve(std::size_t n) { m_.reserve(n); }
  json::Value done() {
    json::Object o;
    o.assign_unsorted(std::move(m_));
    m_.clear();
    return json::Value(std::move(o));
  }

 private:
  std::vector<json::Member> m_;
};

std::string_view bus_type_text(net::BusType t) {
  switch (t) {
    case net::BusType::pv:
      return "PV";
    case net::BusType::ref:
      return "ref";
    case net::BusType::isolated:
      return "isolated";
    case net::BusType::pq:
      break;
  }
  return "PQ";
}

bool nonzero(double v) {
  return !(v == 0.0);
}

// The "p_cost" dictionary of a cost of model 1 or 2 whose values are all
// finite; none otherwise.
std::optional<json::Value> cost_value(const net::GenCost& c) {
  if (c.model != 1 && c.model != 2) return std::nullopt;
  for (double v : c.coeffs) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  ObjectBuilder cost;
  cost.text("data_type", "cost_curve");
  const std::size_t k = c.coeffs.size();
  if (c.model == 1) {
    cost.text("cost_curve_type", "piecewise");
    json::Array points;
    points.reserve(k / 2);
    for (std::size_t i = 0; i + 1 < k; i += 2) {
      json::Array p;
      p.emplace_back(c.coeffs[i]);
      p.emplace_back(c.coeffs[i + 1]);
      points.emplace_back(std::move(p));
    }
    cost.put("values", json::Value(std::move(points)));
  } else {
    cost.text("cost_curve_type", "polynomial");
    ObjectBuilder values;
    values.reserve(k);
    for (std::size_t i = 0; i < k; ++i) values.num(count(k - 1 - i), c.coeffs[i]);
    cost.put("values", values.done());
  }
  return cost.done();
}

bool states_caps(const net::GeneratorCaps& c) {
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
         c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf;
}

bool charging_collapses(const net::Branch& b) {
  if (!b.charging) return false;
  const auto& c = *b.charging;
  return !(std::fabs(c.g_fr) <= kEps) || !(std::fabs(c.g_to) <= kEps) ||
         !(std::fabs(c.b_fr - c.b_to) <= kEps);
}

}  // namespace

EgretDocument document_value(const net::BalancedNetwork& network) {
  const net::NetworkBody& nb = network.body();
  EgretDocument out;
  auto note = [&](WriterKind kind, std::string message) {
    out.findings.push_back(WriterNote{&family(), kind, std::move(message)}.to_diagnostic());
  };

  ObjectBuilder buses;
  buses.reserve(nb.buses->size());
  for (const net::Bus& b : *nb.buses) {
    ObjectBuilder d;
    d.num("base_kv", b.base_kv);
    d.text("matpower_bustype", bus_type_text(b.kind));
    d.num("vm", b.vm);
    d.num("va", b.va);
    d.num("v_min", b.vmin);
    d.num("v_max", b.vmax);
    d.id("area", b.area);
    d.id("zone", b.zone);
    if (b.name) d.text("name", *b.name);
    buses.put(count(b.id), d.done());
  }

  ObjectBuilder loads;
  loads.reserve(nb.loads->size());
  for (std::size_t i = 0; i < nb.loads->size(); ++i) {
    const net::Load& l = (*nb.loads)[i];
    ObjectBuilder d;
    d.id("bus", l.bus);
    d.num("p_load", l.p);
    d.num("q_load", l.q);
    d.flag("in_service", l.in_service);
    loads.put("load_" + count(i + 1), d.done());
  }

  ObjectBuilder shunts;
  shunts.reserve(nb.shunts->size());
  for (std::size_t i = 0; i < nb.shunts->size(); ++i) {
    const net::Shunt& s = (*nb.shunts)[i];
    ObjectBuilder d;
    d.id("bus", s.bus);
    d.text("shunt_type", "fixed");
    d.num("gs", s.g);
    d.num("bs", s.b);
    // The reader takes a missing flag as in service, so an out-of-service
    // shunt must say so.
    d.flag("in_service", s.in_service);
    shunts.put("shunt_" + count(i + 1), d.done());
  }

  ObjectBuilder branches;
  branches.reserve(nb.branches->size());
  for (std::size_t i = 0; i < nb.branches->size(); ++i) {
    const net::Branch& b = (*nb.branches)[i];
    ObjectBuilder d;
    d.id("from_bus", b.from);
    d.id("to_bus", b.to);
    d.num("resistance", b.r);
    d.num("reactance", b.x);
    d.num("charging_susceptance", b.charging ? b.charging->b_fr + b.charging->b_to : b.b);
    d.flag("in_service", b.in_service);
    d.num("angle_diff_min", b.angmin);
    d.num("angle_diff_max", b.angmax);
    const bool transformer = nonzero(b.tap) || nonzero(b.shift);
    d.text("branch_type", transformer ? "transformer" : "line");
    if (transformer) {
      d.num("transformer_tap_ratio", b.tap == 0.0 ? 1.0 : b.tap);
      d.num("transformer_phase_shift", b.shift);
    }
    if (nonzero(b.rate_a)) d.num("rating_long_term", b.rate_a);
    if (nonzero(b.rate_b)) d.num("rating_short_term", b.rate_b);
    if (nonzero(b.rate_c)) d.num("rating_emergency", b.rate_c);
    branches.put(count(i + 1), d.done());
  }

  ObjectBuilder gens;
  gens.reserve(nb.generators->size());
  std::size_t with_caps = 0;
  for (std::size_t i = 0; i < nb.generators->size(); ++i) {
    const net::Generator& g = (*nb.generators)[i];
    ObjectBuilder d;
    d.id("bus", g.bus);
    d.text("generator_type", "thermal");
    d.flag("in_service", g.in_service);
    d.num("pg", g.pg);
    d.num("qg", g.qg);
    d.num("vg", g.vg);
    d.num("mbase", g.mbase);
    d.num("p_min", g.pmin);
    d.num("p_max", g.pmax);
    d.num("q_min", g.qmin);
    d.num("q_max", g.qmax);
    if (g.cost) {
      if (auto cost = cost_value(*g.cost)) {
        d.put("p_cost", std::move(*cost));
        if (g.cost->model == 1 && g.cost->coeffs.size() % 2 != 0)
          note(WriterKind::FieldDropped,
               "generator at bus " + count(g.bus) +
                   " has a piecewise-linear cost with an unpaired last value; value dropped");
        if (nonzero(g.cost->startup)) d.num("startup_cost", g.cost->startup);
        if (nonzero(g.cost->shutdown)) d.num("shutdown_cost", g.cost->shutdown);
      } else {
        // Other models, and costs with a non-finite coefficient or point (a
        // null there would make the document unreadable).
        note(WriterKind::FieldDropped, "generator at bus " + count(g.bus) +
                                           " has a cost model egret's writer can't express; "
                                           "cost dropped");
      }
    }
    if (states_caps(g.caps)) ++with_caps;
    gens.put(count(i + 1), d.done());
  }
  if (with_caps) {
    note(WriterKind::FieldDropped,
         "generator capability/ramp columns dropped for " + count(with_caps) +
             " generator(s): an egret generator dictionary states no reactive capability curve "
             "point and no MATPOWER ramp column");
  }

  ObjectBuilder dc;
  dc.reserve(nb.hvdc->size());
  for (std::size_t i = 0; i < nb.hvdc->size(); ++i) {
    const net::Hvdc& h = (*nb.hvdc)[i];
    if (h.cost) {
      note(WriterKind::FieldDropped, "dcline " + count(h.from) + " -> " + count(h.to) +
                                         " cost curve dropped: egret dc_branch records carry no "
                                         "cost");
    }
    ObjectBuilder d;
    d.id("from_bus", h.from);
    d.id("to_bus", h.to);
    d.flag("in_service", h.in_service);
    d.num("pf", h.pf);
    d.num("pt", h.pt);
    d.num("qf", h.qf);
    d.num("qt", h.qt);
    d.num("vf", h.vf);
    d.num("vt", h.vt);
    d.num("pmin", h.pmin);
    d.num("pmax", h.pmax);
    d.num("qminf", h.qminf);
    d.num("qmaxf", h.qmaxf);
    d.num("qmint", h.qmint);
    d.num("qmaxt", h.qmaxt);
    d.num("loss0", h.loss0);
    d.num("loss_factor", h.loss1);
    dc.put(count(i + 1), d.done());
  }

  if (auto m = note_area_records_dropped(network, kFormatLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  if (std::size_t n = nb.transformers_3w->size()) {
    note(WriterKind::RecordDropped,
         count(n) +
             " 3-winding transformer(s) dropped: an egret branch dictionary states two buses, so "
             "a three winding record needs the star bus and three branches a projection would "
             "synthesize");
  }
  if (std::any_of(nb.buses->begin(), nb.buses->end(),
                  [](const net::Bus& b) { return b.evhi || b.evlo; })) {
    note(WriterKind::FieldDropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: an egret bus dictionary states one "
         "v_min/v_max pair");
  }
  if (std::size_t n = nb.storage->size()) {
    note(WriterKind::RecordDropped,
         count(n) +
             " storage unit(s) dropped: an egret storage dictionary states an energy capacity and "
             "charge and discharge efficiencies, which the balanced storage record does not "
             "state");
  }
  if (std::size_t n =
          std::count_if(nb.loads->begin(), nb.loads->end(), net::is_voltage_dependent)) {
    note(WriterKind::FieldDropped,
         count(n) +
             " voltage dependent load model(s) dropped: egret load records carry static "
             "p_load/q_load only");
  }
  if (std::size_t n = std::count_if(nb.branches->begin(), nb.branches->end(), charging_collapses)) {
    note(WriterKind::ValueCollapsed,
         count(n) +
             " branch terminal admittance record(s) collapsed to total susceptance: egret "
             "branches cannot carry conductance or asymmetric terminal charging");
  }
  if (std::size_t n = std::count_if(nb.branches->begin(), nb.branches->end(),
                                    [](const net::Branch& b) { return b.current_ratings; })) {
    note(WriterKind::FieldDropped,
         count(n) +
             " branch current rating record(s) dropped: an egret branch dictionary states its "
             "rating in MVA");
  }
  for (auto& m : note_rating_sets_dropped(nb.branches.get(), kFormatLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
  if (std::size_t n = std::count_if(nb.branches->begin(), nb.branches->end(),
                                    [](const net::Branch& b) { return b.solution; })) {
    note(WriterKind::FieldDropped,
         count(n) +
             " branch solution value set(s) dropped: an egret branch dictionary states case "
             "data, and its flow fields belong to a solution the ModelData holds separately");
  }

  ObjectBuilder system;
  system.num("baseMVA", nb.base_mva);
  const net::Bus* reference = nullptr;
  std::size_t references = 0;
  for (const net::Bus& b : *nb.buses) {
    if (b.kind == net::BusType::ref) {
      ++references;
      reference = &b;
    }
  }
  if (references == 1) {
    system.id("reference_bus", reference->id);
    system.num("reference_bus_angle", reference->va);
  } else {
    note(WriterKind::ReferenceMissing,
         "no single reference bus (BusType::Ref); system.reference_bus omitted");
  }

  ObjectBuilder elements;
  elements.put("bus", buses.done());
  elements.put("load", loads.done());
  elements.put("shunt", shunts.done());
  elements.put("branch", branches.done());
  elements.put("generator", gens.done());
  elements.put("dc_branch", dc.done());
  ObjectBuilder doc;
  doc.put("elements", elements.done());
  doc.put("system", system.done());
  out.document = doc.done();
  return out;
}

EgretText write_json(const net::BalancedNetwork& network) {
  EgretDocument built = document_value(network);
  collect::FindingCollector collector;
  collector.findings = std::move(built.findings);
  JsonBytes bytes = write_json_nonfinite_as_null(family(), built.document, std::move(collector));
  return EgretText{std::move(bytes.bytes), std::move(bytes.diagnostics)};
}

}  // namespace kelvane::tx::format::egret
