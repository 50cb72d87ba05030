#include "tx/format/powermodels/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <set>
#include <span>

#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/network/load_model.hpp"

namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;
namespace net = kelvane::tx::network;
using core::diagnostic::Diagnostic;

namespace {

constexpr double kDegToRad = 0.017453292519943295;

// What the writing of the numbers found: members written null (not
// finite), and values not zero written as 0 (too small in per unit).
struct NumberNotes {
  std::set<std::string_view> null_keys;
  // "table.field" of the values written as 0, how many, and the first few
  // as "table key".
  std::set<std::string> zeroed_fields;
  std::size_t zeroed = 0;
  std::vector<std::string> zeroed_samples;
  std::string_view table, row;

  void note_zeroed(std::string_view field) {
    zeroed_fields.insert(std::string(table) + "." + std::string(field));
    if (++zeroed <= 5) zeroed_samples.push_back(std::string(table) + " " + std::string(row));
  }
};

// One member of a row: a number, a whole number, a boolean, a text, a
// source id [word, number] or the cost array.
struct Cell {
  enum class Kind : std::uint8_t { Num, Uint, Bool, Text, SourceId, Cost };
  std::string_view key;
  Kind kind = Kind::Num;
  double f = 0;
  std::uint64_t u = 0;
  std::string_view text;
};

// A row under construction: members in any order, put in key order once
// (the last of repeated keys kept, as a JSON object of this library keeps
// them). The same cells become a value tree or go straight to the text.
class RowBuilder {
 public:
  void num(std::string_view key, double v) { add(key, Cell::Kind::Num, v, 0, {}); }
  // `v` in per unit (times `inv`); a value that is not zero but whose per
  // unit value is (below the smallest double) is marked for a note.
  void per_unit(std::string_view key, double v, double inv) {
    const double f = v * inv;
    add(key, Cell::Kind::Num, f, v != 0.0 && f == 0.0 && std::isfinite(v) ? 1 : 0, {});
  }
  void uint(std::string_view key, std::uint64_t v) { add(key, Cell::Kind::Uint, 0, v, {}); }
  void status(std::string_view key, bool on) { uint(key, on ? 1u : 0u); }
  void flag(std::string_view key, bool on) { add(key, Cell::Kind::Bool, 0, on ? 1u : 0u, {}); }
  // The text must outlive the row.
  void text(std::string_view key, std::string_view t) { add(key, Cell::Kind::Text, 0, 0, t); }
  void source_id(std::string_view word, std::uint64_t number) {
    add("source_id", Cell::Kind::SourceId, 0, number, word);
  }
  void cost(std::vector<double> values) {
    cost_ = std::move(values);
    add("cost", Cell::Kind::Cost, 0, 0, {});
  }
  void clear() { cells_.clear(); }

  // The members in ascending byte order of their keys.
  std::span<const Cell> sorted() {
    sorted_.clear();
    for (std::uint32_t i : order()) sorted_.push_back(cells_[i]);
    return sorted_;
  }

  json::Value to_value() {
    json::Object o;
    o.reserve(cells_.size());
    for (const Cell& c : sorted()) o.insert_or_assign(std::string(c.key), cell_value(c));
    return json::Value(std::move(o));
  }

  // Writes the row as an object; non-finite numbers are written null and
  // their keys noted.
  void write(json::Writer& w, NumberNotes& notes) {
    w.begin_object();
    for (std::uint32_t i : order()) {
      const Cell& c = cells_[i];
      w.key(c.key);
      switch (c.kind) {
        case Cell::Kind::Num:
          if (!std::isfinite(c.f)) notes.null_keys.insert(c.key);
          if (c.u != 0) notes.note_zeroed(c.key);
          w.f64(c.f);
          break;
        case Cell::Kind::Uint:
          w.u64(c.u);
          break;
        case Cell::Kind::Bool:
          w.boolean(c.u != 0);
          break;
        case Cell::Kind::Text:
          w.string(c.text);
          break;
        case Cell::Kind::SourceId:
          w.begin_array();
          w.string(c.text);
          w.u64(c.u);
          w.end_array();
          break;
        case Cell::Kind::Cost:
          w.begin_array();
          for (double v : cost_) w.f64(v);
          w.end_array();
          break;
      }
    }
    w.end_object();
  }

 private:
  json::Value cell_value(const Cell& c) const {
    switch (c.kind) {
      case Cell::Kind::Num:
        return std::isfinite(c.f) ? json::Value(c.f) : json::Value(nullptr);
      case Cell::Kind::Uint:
        return json::Value(c.u);
      case Cell::Kind::Bool:
        return json::Value(c.u != 0);
      case Cell::Kind::Text:
        return json::Value(std::string(c.text));
      case Cell::Kind::SourceId:
        return source_id_value(c.text, c.u);
      case Cell::Kind::Cost: {
        json::Array arr;
        arr.reserve(cost_.size());
        for (double v : cost_) {
          if (std::isfinite(v))
            arr.emplace_back(v);
          else
            arr.emplace_back(nullptr);
        }
        return json::Value(std::move(arr));
      }
    }
    return json::Value();
  }

  void add(std::string_view key, Cell::Kind kind, double f, std::uint64_t u, std::string_view t) {
    cells_.push_back(Cell{key, kind, f, u, t});
  }

  // Positions of the cells in key order, the last of repeated keys kept.
  // Rows of a table mostly repeat the keys of the row before in the same
  // order, through the same texts: their order is then taken again.
  const std::vector<std::uint32_t>& order() {
    const bool same = cells_.size() == last_keys_.size() &&
                      std::equal(cells_.begin(), cells_.end(), last_keys_.begin(),
                                 [](const Cell& c, const std::string_view& k) {
                                   return c.key.data() == k.data() && c.key.size() == k.size();
                                 });
    if (same) return order_;
    last_keys_.clear();
    for (const Cell& c : cells_) last_keys_.push_back(c.key);
    order_.resize(cells_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
      return cells_[a].key < cells_[b].key;
    });
    std::size_t w = 0;
    for (std::size_t r = 0; r < order_.size(); ++r) {
      if (r + 1 < order_.size() && cells_[order_[r + 1]].key == cells_[order_[r]].key) continue;
      order_[w++] = order_[r];
    }
    order_.resize(w);
    return order_;
  }

  std::vector<Cell> cells_;
  std::vector<double> cost_;
  std::vector<Cell> sorted_;
  std::vector<std::string_view> last_keys_;
  std::vector<std::uint32_t> order_;
};

// Writes the cost group; true when a coefficient was not finite.
bool put_cost(RowBuilder& row, const net::GenCost& c, double base) {
  std::vector<double> values = cost_degree_to_ncost(c, base);
  const bool nonfinite =
      std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
  const std::size_t n = values.size();
  row.uint("model", c.model);
  row.cost(std::move(values));
  row.uint("ncost", c.model == 1 ? n / 2 : n);
  row.num("startup", c.startup);
  row.num("shutdown", c.shutdown);
  return nonfinite;
}

// A component table: one row per record, keyed by a number written in
// decimal; fills a record's row on demand.
struct Table {
  std::string_view name;
  std::size_t size = 0;
  std::function<std::uint64_t(std::size_t)> number;
  std::function<void(RowBuilder&, std::size_t)> fill;
};

// The records of a table in the byte order of their keys, the last record of
// a repeated key kept (as an object of this library keeps it).
struct KeyedRecord {
  char text[20];
  std::uint8_t size;
  std::size_t record;
  std::string_view key() const { return {text, size}; }
};
std::vector<KeyedRecord> keyed_records(const Table& t) {
  std::vector<KeyedRecord> keys(t.size);
  for (std::size_t i = 0; i < t.size; ++i) {
    auto r = std::to_chars(keys[i].text, keys[i].text + sizeof keys[i].text, t.number(i));
    keys[i].size = static_cast<std::uint8_t>(r.ptr - keys[i].text);
    keys[i].record = i;
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const KeyedRecord& a, const KeyedRecord& b) { return a.key() < b.key(); });
  std::size_t w = 0;
  for (std::size_t r = 0; r < keys.size(); ++r) {
    if (r + 1 < keys.size() && keys[r + 1].key() == keys[r].key()) continue;
    keys[w++] = keys[r];
  }
  keys.resize(w);
  return keys;
}

// The document: its scalar members and its component tables. The rows are
// filled when written (or turned into a tree), from the network it views.
struct Built {
  RowBuilder scalars;
  std::vector<Table> tables;
  bool cost_nonfinite = false;
};

// `out` must stay where it is while its tables are used (they note
// non-finite cost coefficients in it).
// A bus row: its number is also its index; the angle in radians.
void pm_bus_row(RowBuilder& r, const net::Bus& b) {
  r.uint("bus_i", b.id);
  r.uint("index", b.id);
  r.source_id("bus", b.id);
  r.uint("bus_type", static_cast<std::uint64_t>(b.kind));
  r.num("vm", b.vm);
  r.num("vmax", b.vmax);
  r.num("vmin", b.vmin);
  r.num("va", b.va * kDegToRad);
  r.num("base_kv", b.base_kv);
  r.uint("area", b.area);
  r.uint("zone", b.zone);
  if (b.name) r.text("name", *b.name);
}

// A branch row: charging by terminal (half the total at each end without
// them), a tap of 0 as ratio 1 of a line, angles in radians, ratings and
// flows in per unit.
void pm_branch_row(RowBuilder& r, const net::Branch& br, std::size_t i, double inv) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("branch", pos);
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
  r.flag("transformer", !(br.tap == 0.0));
  r.num("shift", br.shift * kDegToRad);
  r.num("angmin", br.angmin * kDegToRad);
  r.num("angmax", br.angmax * kDegToRad);
  r.status("br_status", br.in_service);
  if (!(br.rate_a == 0.0)) r.per_unit("rate_a", br.rate_a, inv);
  if (!(br.rate_b == 0.0)) r.per_unit("rate_b", br.rate_b, inv);
  if (!(br.rate_c == 0.0)) r.per_unit("rate_c", br.rate_c, inv);
  if (br.current_ratings) {
    const auto& c = *br.current_ratings;
    if (!(c.c_rating_a == 0.0)) r.num("c_rating_a", c.c_rating_a);
    if (!(c.c_rating_b == 0.0)) r.num("c_rating_b", c.c_rating_b);
    if (!(c.c_rating_c == 0.0)) r.num("c_rating_c", c.c_rating_c);
  }
  if (br.solution) {
    r.per_unit("pf", br.solution->pf, inv);
    r.per_unit("qf", br.solution->qf, inv);
    r.per_unit("pt", br.solution->pt, inv);
    r.per_unit("qt", br.solution->qt, inv);
  }
}

// A generator row in per unit, with its capability and ramp data when
// stated and its cost (a non-finite coefficient sets `cost_nonfinite`).
void pm_gen_row(RowBuilder& r, const net::Generator& g, std::size_t i, double inv, double base,
                bool& cost_nonfinite) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("gen", pos);
  r.uint("gen_bus", g.bus);
  r.per_unit("pg", g.pg, inv);
  r.per_unit("qg", g.qg, inv);
  r.per_unit("pmax", g.pmax, inv);
  r.per_unit("pmin", g.pmin, inv);
  r.per_unit("qmax", g.qmax, inv);
  r.per_unit("qmin", g.qmin, inv);
  r.num("vg", g.vg);
  r.num("mbase", g.mbase);
  r.status("gen_status", g.in_service);
  const auto& c = g.caps;
  auto cap = [&](std::string_view k, const std::optional<double>& v, double scale) {
    if (v) r.per_unit(k, *v, scale);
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
  if (g.cost && put_cost(r, *g.cost, base)) cost_nonfinite = true;
}

// A load row in per unit.
void pm_load_row(RowBuilder& r, const net::Load& l, std::size_t i, double inv) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("bus", l.bus);
  r.uint("load_bus", l.bus);
  r.per_unit("pd", l.p, inv);
  r.per_unit("qd", l.q, inv);
  r.status("status", l.in_service);
}

// A shunt row in per unit.
void pm_shunt_row(RowBuilder& r, const net::Shunt& s, std::size_t i, double inv) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("bus", s.bus);
  r.uint("shunt_bus", s.bus);
  r.per_unit("gs", s.g, inv);
  r.per_unit("bs", s.b, inv);
  r.status("status", s.in_service);
}

// A DC line row: the far-end and reactive flows change sign; the from-end
// and to-end active limits are derived from MATPOWER's pmin/pmax and the
// loss model, which are also kept as mp_pmin/mp_pmax.
void pm_dcline_row(RowBuilder& r, const net::Hvdc& h, std::size_t i, double inv, double base,
                   bool& cost_nonfinite) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("dcline", pos);
  r.uint("f_bus", h.from);
  r.uint("t_bus", h.to);
  r.status("br_status", h.in_service);
  r.per_unit("pf", h.pf, inv);
  r.per_unit("pt", -h.pt, inv);
  r.per_unit("qf", -h.qf, inv);
  r.per_unit("qt", -h.qt, inv);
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
  r.per_unit("pminf", pminf, inv);
  r.per_unit("pmaxf", pmaxf, inv);
  r.per_unit("pmint", pmint, inv);
  r.per_unit("pmaxt", pmaxt, inv);
  r.num("mp_pmin", h.pmin);
  r.num("mp_pmax", h.pmax);
  r.per_unit("qminf", h.qminf, inv);
  r.per_unit("qmaxf", h.qmaxf, inv);
  r.per_unit("qmint", h.qmint, inv);
  r.per_unit("qmaxt", h.qmaxt, inv);
  r.per_unit("loss0", h.loss0, inv);
  r.num("loss1", h.loss1);
  if (h.cost && put_cost(r, *h.cost, base)) cost_nonfinite = true;
}

// A storage row: energies and ratings in per unit.
void pm_storage_row(RowBuilder& r, const net::Storage& s, std::size_t i, double inv) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("storage", pos);
  r.uint("storage_bus", s.bus);
  r.num("ps", s.ps);
  r.num("qs", s.qs);
  r.per_unit("energy", s.energy, inv);
  r.per_unit("energy_rating", s.energy_rating, inv);
  r.per_unit("charge_rating", s.charge_rating, inv);
  r.per_unit("discharge_rating", s.discharge_rating, inv);
  r.per_unit("thermal_rating", s.thermal_rating, inv);
  r.num("charge_efficiency", s.charge_efficiency);
  r.num("discharge_efficiency", s.discharge_efficiency);
  if (s.current_rating) r.num("current_rating", *s.current_rating);
  r.per_unit("qmin", s.qmin, inv);
  r.per_unit("qmax", s.qmax, inv);
  r.per_unit("p_loss", s.p_loss, inv);
  r.per_unit("q_loss", s.q_loss, inv);
  r.num("r", s.r);
  r.num("x", s.x);
  r.status("status", s.in_service);
}

// A switch row: its state, and ratings and flows when stated.
void pm_switch_row(RowBuilder& r, const net::Switch& s, std::size_t i, double inv) {
  const std::uint64_t pos = i + 1;
  r.uint("index", pos);
  r.source_id("switch", pos);
  r.uint("f_bus", s.from);
  r.uint("t_bus", s.to);
  r.status("state", s.closed);
  if (s.thermal_rating) r.per_unit("thermal_rating", *s.thermal_rating, inv);
  if (s.current_rating) r.num("current_rating", *s.current_rating);
  if (s.pf) r.per_unit("pf", *s.pf, inv);
  if (s.qf) r.per_unit("qf", *s.qf, inv);
  if (s.pt) r.per_unit("pt", *s.pt, inv);
  if (s.qt) r.per_unit("qt", *s.qt, inv);
}

void build(const net::BalancedNetwork& network, Built& out) {
  const net::NetworkBody& nb = network.body();
  const double inv = 1.0 / nb.base_mva;
  const double base = nb.base_mva;
  auto& tables = out.tables;

  tables.push_back(Table{"bus", nb.buses->size(),
                         [&nb](std::size_t i) -> std::uint64_t { return nb.buses.get()[i].id; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_bus_row(r, nb.buses.get()[i]);
                         }});

  tables.push_back(Table{"branch", nb.branches->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_branch_row(r, nb.branches.get()[i], i, inv);
                         }});

  tables.push_back(
      Table{"gen", nb.generators->size(), [](std::size_t i) -> std::uint64_t { return i + 1; },
            [=, &nb, &out](RowBuilder& r, std::size_t i) {
              pm_gen_row(r, nb.generators.get()[i], i, inv, base, out.cost_nonfinite);
            }});

  tables.push_back(Table{"load", nb.loads->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_load_row(r, nb.loads.get()[i], i, inv);
                         }});

  tables.push_back(Table{"shunt", nb.shunts->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_shunt_row(r, nb.shunts.get()[i], i, inv);
                         }});

  tables.push_back(Table{"dcline", nb.hvdc->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb, &out](RowBuilder& r, std::size_t i) {
                           pm_dcline_row(r, nb.hvdc.get()[i], i, inv, base, out.cost_nonfinite);
                         }});

  tables.push_back(Table{"storage", nb.storage->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_storage_row(r, nb.storage.get()[i], i, inv);
                         }});

  tables.push_back(Table{"switch", nb.switches->size(),
                         [](std::size_t i) -> std::uint64_t { return i + 1; },
                         [=, &nb](RowBuilder& r, std::size_t i) {
                           pm_switch_row(r, nb.switches.get()[i], i, inv);
                         }});

  out.scalars.text("name", nb.name);
  out.scalars.num("baseMVA", nb.base_mva);
  out.scalars.flag("per_unit", true);
  out.scalars.text("source_type", "matpower");
  out.scalars.text("source_version", "2");
}

// The document's members in key order: scalars by their cell, tables by
// their position in `tables` (kNoTable for a scalar).
constexpr std::size_t kNoTable = ~std::size_t{0};
struct DocMember {
  std::string_view key;
  std::size_t table;
  const Cell* cell;
};
std::vector<DocMember> doc_members(Built& b) {
  std::vector<DocMember> m;
  for (const Cell& c : b.scalars.sorted()) m.push_back({c.key, kNoTable, &c});
  for (std::size_t t = 0; t < b.tables.size(); ++t) m.push_back({b.tables[t].name, t, nullptr});
  std::stable_sort(m.begin(), m.end(),
                   [](const DocMember& x, const DocMember& y) { return x.key < y.key; });
  return m;
}

json::Value table_value(const Table& t) {
  std::vector<json::Member> rows;
  RowBuilder r;
  for (const KeyedRecord& k : keyed_records(t)) {
    r.clear();
    t.fill(r, k.record);
    rows.push_back({std::string(k.key()), r.to_value()});
  }
  json::Object o;
  o.assign_unsorted(std::move(rows));
  return json::Value(std::move(o));
}

json::Value tree_of(Built& b) {
  std::vector<json::Member> members;
  json::Object scalars = b.scalars.to_value().as_object();
  for (auto& m : scalars) members.push_back({m.key, std::move(m.value)});
  for (const Table& t : b.tables) members.push_back({std::string(t.name), table_value(t)});
  json::Object o;
  o.assign_unsorted(std::move(members));
  return json::Value(std::move(o));
}

// The document text as the shared pretty writer gives it for the tree, and
// the keys of the members written null.
std::string text_of(Built& b, NumberNotes& notes) {
  std::string text;
  std::size_t rows = 0;
  for (const Table& t : b.tables) rows += t.size;
  text.reserve(64 * 1024 + rows * 512);
  {
    json::Writer w(text, json::WriteStyle{true, json::FloatForm::Generic, json::NonFinite::Null,
                                          json::Escape::Standard});
    RowBuilder r;
    w.begin_object();
    for (const DocMember& m : doc_members(b)) {
      w.key(m.key);
      if (m.table == kNoTable) {
        const Cell& c = *m.cell;
        if (c.kind == Cell::Kind::Text) {
          w.string(c.text);
        } else if (c.kind == Cell::Kind::Bool) {
          w.boolean(c.u != 0);
        } else {
          if (!std::isfinite(c.f)) notes.null_keys.insert(c.key);
          w.f64(c.f);
        }
        continue;
      }
      const Table& t = b.tables[m.table];
      notes.table = m.key;
      w.begin_object();
      for (const KeyedRecord& k : keyed_records(t)) {
        w.key(k.key());
        notes.row = k.key();
        r.clear();
        t.fill(r, k.record);
        r.write(w, notes);
      }
      w.end_object();
    }
    w.end_object();
  }
  return text;
}

}  // namespace

json::Value source_id_value(std::string_view word, std::uint64_t number) {
  json::Array a;
  a.emplace_back(std::string(word));
  a.emplace_back(number);
  return json::Value(std::move(a));
}

json::Value document_value(const net::BalancedNetwork& network) {
  Built built;
  build(network, built);
  return tree_of(built);
}

PowerModelsText write_json_text(const net::BalancedNetwork& network, LossReport& report) {
  const net::NetworkBody& nb = network.body();
  Built built;
  build(network, built);
  PowerModelsText out;
  NotePlace note(report);
  if (std::size_t n = nb.storage->size())
    note(WriterKind::ValueCollapsed,
         core::num::u64_text(n) + " storage unit(s) mapped with warnings to the PowerModels storage schema");
  if (std::size_t n = nb.transformers_3w->size())
    note(WriterKind::RecordDropped,
         core::num::u64_text(n) +
             " 3-winding transformer(s) dropped: the PowerModels JSON writer emits no 3-winding "
             "record");
  if (std::size_t n = nb.static_var_compensators->size())
    note(WriterKind::RecordDropped,
         core::num::u64_text(n) +
             " static var compensator(s) dropped: the PowerModels JSON writer emits no static "
             "var compensator record");
  if (auto m = note_area_records_dropped(network, kFormatLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  if (std::size_t n = std::count_if(nb.loads->begin(), nb.loads->end(), net::is_voltage_dependent))
    note(WriterKind::FieldDropped,
         core::num::u64_text(n) +
             " voltage dependent load model(s) dropped: PowerModels load records carry static "
             "pd/qd only");
  for (auto& m : note_rating_sets_dropped(nb.branches.get(), kFormatLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
  if (std::any_of(nb.buses->begin(), nb.buses->end(),
                  [](const net::Bus& b) { return b.evhi || b.evlo; }))
    note(WriterKind::FieldDropped,
         "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");

  NumberNotes numbers;
  out.text = text_of(built, numbers);
  const std::set<std::string_view>& null_keys = numbers.null_keys;
  if (numbers.zeroed != 0) {
    std::string msg = core::num::u64_text(numbers.zeroed) +
                      " value(s) written as 0: not zero, but below the smallest number in per "
                      "unit, in field(s) ";
    bool first = true;
    for (const std::string& f : numbers.zeroed_fields) {
      if (!first) msg += ", ";
      first = false;
      msg += f;
    }
    msg += " (";
    for (std::size_t i = 0; i < numbers.zeroed_samples.size(); ++i)
      msg += (i ? ", " : "") + numbers.zeroed_samples[i];
    msg += numbers.zeroed > numbers.zeroed_samples.size() ? ", ...)" : ")";
    note(WriterKind::ValueCollapsed, std::move(msg));
  }
  // Null members name their fields; a non-finite cost coefficient is an
  // array element, so its field is named here too.
  std::vector<std::string> names(null_keys.begin(), null_keys.end());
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
  report_unkept_values(network, {.switches = true, .transformers_3w = true,
                                 .static_var_compensators = true},
                       "PowerModels JSON", report);
  return out;
}

PowerModelsText write_json_text(const net::BalancedNetwork& network) {
  LossReport losses;
  return write_json_text(network, losses);
}

}  // namespace kelvane::tx::format::powermodels
