#include "tx/format/powermodels/writer.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/network/load_model.hpp"

namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;
namespace net = kelvane::tx::network;
using core::diagnostic::Diagnostic;

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// A row under construction: members in any order, sorted once at the end.
class RowBuilder {
 public:
  void put(std::string_view key, json::Value v) { m_.push_back({std::string(key), std::move(v)}); }
  // A float; a non-finite one becomes null.
  void num(std::string_view key, double v) {
    put(key, std::isfinite(v) ? json::Value(v) : json::Value(nullptr));
  }
  void uint(std::string_view key, std::uint64_t v) { put(key, json::Value(v)); }
  void status(std::string_view key, bool on) { put(key, json::Value(std::uint64_t{on ? 1u : 0u})); }
  json::Value done() {
    json::Object o;
    o.assign_unsorted(std::move(m_));
    return json::Value(std::move(o));
  }

 private:
  std::vector<json::Member> m_;
};

class TableBuilder {
 public:
  void add(std::uint64_t number, json::Value row) {
    m_.push_back({core::num::u64_text(number), std::move(row)});
  }
  json::Value done() {
    json::Object o;
    o.assign_unsorted(std::move(m_));
    return json::Value(std::move(o));
  }

 private:
  std::vector<json::Member> m_;
};

std::string count(std::size_t n) {
  return core::num::u64_text(n);
}

// Writes the cost group; true when a coefficient was not finite.
bool put_cost(RowBuilder& row, const net::GenCost& c, double base) {
  std::vector<double> values = cost_degree_to_ncost(c, base);
  json::Array arr;
  arr.reserve(values.size());
  bool nonfinite = false;
  for (double v : values) {
    if (std::isfinite(v)) {
      arr.emplace_back(v);
    } else {
      arr.emplace_back(nullptr);
      nonfinite = true;
    }
  }
  row.uint("model", c.model);
  row.put("cost", json::Value(std::move(arr)));
  row.uint("ncost", c.model == 1 ? values.size() / 2 : values.size());
  row.num("startup", c.startup);
  row.num("shutdown", c.shutdown);
  return nonfinite;
}

struct Built {
  json::Value doc;
  bool cost_nonfinite = false;
};

Built build(const net::BalancedNetwork& network) {
  const net::NetworkBody& nb = network.body();
  const double inv = 1.0 / nb.base_mva;
  const double base = nb.base_mva;
  Built out;

  TableBuilder buses;
  for (const auto& b : nb.buses.get()) {
    RowBuilder r;
    r.uint("bus_i", b.id);
    r.uint("index", b.id);
    r.put("source_id", source_id_value("bus", b.id));
    r.uint("bus_type", static_cast<std::uint64_t>(b.kind));
    r.num("vm", b.vm);
    r.num("vmax", b.vmax);
    r.num("vmin", b.vmin);
    r.num("va", b.va * kDegToRad);
    r.num("base_kv", b.base_kv);
    r.uint("area", b.area);
    r.uint("zone", b.zone);
    if (b.name) r.put("name", json::Value(*b.name));
    buses.add(b.id, r.done());
  }

  TableBuilder branches;
  std::uint64_t pos = 0;
  for (const auto& br : nb.branches.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("branch", pos));
    r.uint("f_bus", br.from);
    r.uint("t_bus", br.to);
    r.num("br_r", br.r);
    r.num("br_x", br.x);
    if (br.charging) {
      r.num("g_fr", br.charging->g_fr);
      r.num("b_fr", br.charging->b_fr);
      r.num("g_to", br.charging->g_to);
      r.num("b_to", br.charging->b_to);
    } else {
      r.num("g_fr", 0.0);
      r.num("b_fr", br.b / 2);
      r.num("g_to", 0.0);
      r.num("b_to", br.b / 2);
    }
    r.num("tap", br.tap == 0.0 ? 1.0 : br.tap);
    r.put("transformer", json::Value(!(br.tap == 0.0)));
    r.num("shift", br.shift * kDegToRad);
    r.num("angmin", br.angmin * kDegToRad);
    r.num("angmax", br.angmax * kDegToRad);
    r.status("br_status", br.in_service);
    if (!(br.rate_a == 0.0)) r.num("rate_a", br.rate_a * inv);
    if (!(br.rate_b == 0.0)) r.num("rate_b", br.rate_b * inv);
    if (!(br.rate_c == 0.0)) r.num("rate_c", br.rate_c * inv);
    if (br.current_ratings) {
      const auto& c = *br.current_ratings;
      if (!(c.c_rating_a == 0.0)) r.num("c_rating_a", c.c_rating_a);
      if (!(c.c_rating_b == 0.0)) r.num("c_rating_b", c.c_rating_b);
      if (!(c.c_rating_c == 0.0)) r.num("c_rating_c", c.c_rating_c);
    }
    if (br.solution) {
      r.num("pf", br.solution->pf * inv);
      r.num("qf", br.solution->qf * inv);
      r.num("pt", br.solution->pt * inv);
      r.num("qt", br.solution->qt * inv);
    }
    branches.add(pos, r.done());
  }

  TableBuilder gens;
  pos = 0;
  for (const auto& g : nb.generators.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("gen", pos));
    r.uint("gen_bus", g.bus);
    r.num("pg", g.pg * inv);
    r.num("qg", g.qg * inv);
    r.num("pmax", g.pmax * inv);
    r.num("pmin", g.pmin * inv);
    r.num("qmax", g.qmax * inv);
    r.num("qmin", g.qmin * inv);
    r.num("vg", g.vg);
    r.num("mbase", g.mbase);
    r.status("gen_status", g.in_service);
    const auto& c = g.caps;
    auto cap = [&](std::string_view k, const std::optional<double>& v, double scale) {
      if (v) r.num(k, *v * scale);
    };
    cap("pc1", c.pc1, 1.0);
    cap("pc2", c.pc2, 1.0);
    cap("qc1min", c.qc1min, 1.0);
    cap("qc1max", c.qc1max, 1.0);
    cap("qc2min", c.qc2min, 1.0);
    cap("qc2max", c.qc2max, 1.0);
    cap("ramp_agc", c.ramp_agc, inv);
    cap("ramp_10", c.ramp_10, inv);
    cap("ramp_30", c.ramp_30, inv);
    cap("ramp_q", c.ramp_q, inv);
    cap("apf", c.apf, 1.0);
    if (g.cost && put_cost(r, *g.cost, base)) out.cost_nonfinite = true;
    gens.add(pos, r.done());
  }

  TableBuilder loads;
  pos = 0;
  for (const auto& l : nb.loads.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("bus", l.bus));
    r.uint("load_bus", l.bus);
    r.num("pd", l.p * inv);
    r.num("qd", l.q * inv);
    r.status("status", l.in_service);
    loads.add(pos, r.done());
  }

  TableBuilder shunts;
  pos = 0;
  for (const auto& s : nb.shunts.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("bus", s.bus));
    r.uint("shunt_bus", s.bus);
    r.num("gs", s.g * inv);
    r.num("bs", s.b * inv);
    r.status("status", s.in_service);
    shunts.add(pos, r.done());
  }

  TableBuilder dclines;
  pos = 0;
  for (const auto& h : nb.hvdc.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("dcline", pos));
    r.uint("f_bus", h.from);
    r.uint("t_bus", h.to);
    r.status("br_status", h.in_service);
    r.num("pf", h.pf * inv);
    r.num("pt", -h.pt * inv);
    r.num("qf", -h.qf * inv);
    r.num("qt", -h.qt * inv);
    r.num("vf", h.vf);
    r.num("vt", h.vt);
    const double k = 1.0 - h.loss1;
    double pminf, pmaxt, pmaxf, pmint;
    if (h.pmin >= 0.0) {
      pminf = h.pmin;
      pmaxt = h.loss0 - h.pmin * k;
    } else {
      pminf = (h.pmin + h.loss0) / k;
      pmaxt = -h.pmin;
    }
    if (h.pmax >= 0.0) {
      pmaxf = h.pmax;
      pmint = h.loss0 - h.pmax * k;
    } else {
      pmaxf = (h.loss0 - h.pmax) / k;
      pmint = h.pmax;
    }
    r.num("pminf", pminf * inv);
    r.num("pmaxf", pmaxf * inv);
    r.num("pmint", pmint * inv);
    r.num("pmaxt", pmaxt * inv);
    r.num("mp_pmin", h.pmin);
    r.num("mp_pmax", h.pmax);
    r.num("qminf", h.qminf * inv);
    r.num("qmaxf", h.qmaxf * inv);
    r.num("qmint", h.qmint * inv);
    r.num("qmaxt", h.qmaxt * inv);
    r.num("loss0", h.loss0 * inv);
    r.num("loss1", h.loss1);
    if (h.cost && put_cost(r, *h.cost, base)) out.cost_nonfinite = true;
    dclines.add(pos, r.done());
  }

  TableBuilder storage;
  pos = 0;
  for (const auto& s : nb.storage.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("storage", pos));
    r.uint("storage_bus", s.bus);
    r.num("ps", s.ps);
    r.num("qs", s.qs);
    r.num("energy", s.energy * inv);
    r.num("energy_rating", s.energy_rating * inv);
    r.num("charge_rating", s.charge_rating * inv);
    r.num("discharge_rating", s.discharge_rating * inv);
    r.num("thermal_rating", s.thermal_rating * inv);
    r.num("charge_efficiency", s.charge_efficiency);
    r.num("discharge_efficiency", s.discharge_efficiency);
    if (s.current_rating) r.num("current_rating", *s.current_rating);
    r.num("qmin", s.qmin * inv);
    r.num("qmax", s.qmax * inv);
    r.num("p_loss", s.p_loss * inv);
    r.num("q_loss", s.q_loss * inv);
    r.num("r", s.r);
    r.num("x", s.x);
    r.status("status", s.in_service);
    storage.add(pos, r.done());
  }

  TableBuilder switches;
  pos = 0;
  for (const auto& s : nb.switches.get()) {
    ++pos;
    RowBuilder r;
    r.uint("index", pos);
    r.put("source_id", source_id_value("switch", pos));
    r.uint("f_bus", s.from);
    r.uint("t_bus", s.to);
    r.status("state", s.closed);
    if (s.thermal_rating) r.num("thermal_rating", *s.thermal_rating * inv);
    if (s.current_rating) r.num("current_rating", *s.current_rating);
    if (s.pf) r.num("pf", *s.pf * inv);
    if (s.qf) r.num("qf", *s.qf * inv);
    if (s.pt) r.num("pt", *s.pt * inv);
    if (s.qt) r.num("qt", *s.qt * inv);
    switches.add(pos, r.done());
  }

  RowBuilder doc;
  doc.put("name", json::Value(nb.name));
  doc.num("baseMVA", nb.base_mva);
  doc.put("per_unit", json::Value(true));
  doc.put("source_type", json::Value("matpower"));
  doc.put("source_version", json::Value("2"));
  doc.put("bus", buses.done());
  doc.put("branch", branches.done());
  doc.put("gen", gens.done());
  doc.put("load", loads.done());
  doc.put("shunt", shunts.done());
  doc.put("dcline", dclines.done());
  doc.put("storage", storage.done());
  doc.put("switch", switches.done());
  out.doc = doc.done();
  return out;
}

}  // namespace

json::Value source_id_value(std::string_view word, std::uint64_t number) {
  json::Array a;
  a.emplace_back(std::string(word));
  a.emplace_back(number);
  return json::Value(std::move(a));
}

json::Value document_value(const net::BalancedNetwork& network) {
  return build(network).doc;
}

PowerModelsText write_json_text(const net::BalancedNetwork& network) {
  const net::NetworkBody& nb = network.body();
  Built built = build(network);
  PowerModelsText out;
  const WriterFamily& family = *format_row(CaseFormatName::PowerModelsJson).family;
  auto note = [&](WriterKind kind, std::string message) {
    out.findings.push_back(WriterNote{&family, kind, std::move(message)}.to_diagnostic());
  };
  if (std::size_t n = nb.storage->size())
    note(WriterKind::ValueCollapsed,
         count(n) + " storage unit(s) mapped with warnings to the PowerModels storage schema");
  if (std::size_t n = nb.transformers_3w->size())
    note(WriterKind::RecordDropped,
         count(n) +
             " 3-winding transformer(s) dropped: the PowerModels JSON writer emits no 3-winding "
             "record");
  if (std::size_t n = nb.static_var_compensators->size())
    note(WriterKind::RecordDropped,
         count(n) +
             " static var compensator(s) dropped: the PowerModels JSON writer emits no static "
             "var compensator record");
  if (auto m = note_area_records_dropped(network, kFormatLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  if (std::size_t n = std::count_if(nb.loads->begin(), nb.loads->end(), net::is_voltage_dependent))
    note(WriterKind::FieldDropped,
         count(n) +
             " voltage dependent load model(s) dropped: PowerModels load records carry static "
             "pd/qd only");
  for (auto& m : note_rating_sets_dropped(nb.branches.get(), kFormatLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
  if (std::any_of(nb.buses->begin(), nb.buses->end(),
                  [](const net::Bus& b) { return b.evhi || b.evlo; }))
    note(WriterKind::FieldDropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");

  out.text = json::to_pretty(built.doc);
  // Null members name their fields; a non-finite cost coefficient is an
  // array element, so its field is named here too.
  std::vector<std::string> names = json::null_member_names(built.doc);
  if (built.cost_nonfinite && std::find(names.begin(), names.end(), "cost") == names.end()) {
    names.push_back("cost");
    std::sort(names.begin(), names.end());
  }
  if (!names.empty()) {
    std::string msg = "non-finite numeric values written as JSON null in field(s): ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += names[i];
    }
    note(WriterKind::NotANumber, msg);
  }
  return out;
}

}  // namespace kelvane::tx::format::powermodels
