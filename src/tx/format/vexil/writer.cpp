/*
 * Turns a balanced network into one pretty-printed JSON text. The builders for buses, loads,
 * shunts, branches, generators, storage and DC links each make one JSON value, and write_json
 * emits it through the document's writer before making the next. Generators and storage share one
 * array and one per-bus counter, so the order in which they are written decides their ids. Losses
 * travel apart from the text: some go straight to the caller's report as notes, others wait in two
 * side reports that are appended once the text is finished.
 */
#include "tx/format/vexil/writer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/common/bus_type_words.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/vexil/values.hpp"

namespace kelvane::tx::format::vexil {

namespace net = kelvane::tx::network;
using core::diagnostic::WriterKind;

namespace {

// Decimal text of an unsigned integer, used to build ids and note messages.
std::string count(std::uint64_t n) {
  return core::num::u64_text(n);
}

// A float under the writer's rule: non-finite values become null.
json::Value num(double v) {
  // JSON has no spelling for NaN or infinity, so a value that passes through here cannot make the
  // document unparsable. The null hides the original number, which is why write_json also calls
  // report_non_finite for generators, storage and DC lines.
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

// An object built from members given in ascending key order (any order is
// still sorted once).
class ObjectBuilder {
 public:
  // The count is a reservation hint; adding more members than that still works.
  explicit ObjectBuilder(std::size_t n = 0) { m_.reserve(n); }
  ObjectBuilder& put(std::string_view key, json::Value v) {
    m_.push_back(json::Member{std::string(key), std::move(v)});
    return *this;
  }
  // Floats go through num, so a NaN given here ends as null. A json::Value handed to put directly
  // skips that step.
  ObjectBuilder& f(std::string_view key, double v) { return put(key, num(v)); }
  ObjectBuilder& id(std::string_view key, std::uint64_t v) { return put(key, json::Value(v)); }
  ObjectBuilder& flag(std::string_view key, bool v) { return put(key, json::Value(v)); }
  ObjectBuilder& text(std::string_view key, std::string_view v) {
    return put(key, json::Value(std::string(v)));
  }
  // Moves the collected members into a sorted object. The clear afterwards puts the moved-from
  // vector into a known empty state, so the builder holds nothing once done returns.
  json::Value done() {
    json::Object o;
    o.assign_unsorted(std::move(m_));
    m_.clear();
    return json::Value(std::move(o));
  }

 private:
  std::vector<json::Member> m_;
};

json::Value empty_object() {
  return json::Value(json::Object());
}

// The angle is kept in degrees and written in radians, so 30 becomes about 0.5236. The two shunt
// members are zero because shunts are written as elements of their own in `fixed_shunts`; filling
// them here as well would count the same shunt twice. A bus without a name gets an empty text, not
// a missing member.
json::Value bus_value(const net::Bus& b) {
  return ObjectBuilder(13)
      .id("area", b.area)
      .f("base_kv", b.base_kv)
      .text("bus_type", common::bus_type_word(b.kind, kVexilBusTypes))
      .id("island_id", 0)
      .text("name", b.name ? std::string_view(*b.name) : std::string_view())
      .id("number", b.id)
      .f("shunt_conductance_mw", 0.0)
      .f("shunt_susceptance_mvar", 0.0)
      .f("voltage_angle_rad", b.va * kDegToRad)
      .f("voltage_magnitude_pu", b.vm)
      .f("voltage_max_pu", b.vmax)
      .f("voltage_min_pu", b.vmin)
      .id("zone", b.zone)
      .done();
}

json::Value load_value(const net::Load& l, std::size_t position) {
  // The starting fractions describe a pure constant-power load. They stay in force when there is
  // no voltage model, when the model is not LoadZip, or, for P and Q separately, when the total is
  // too small to divide by.
  double pz = 0.0, pi = 0.0, pp = 1.0, qz = 0.0, qi = 0.0, qp = 1.0;
  if (l.voltage_model) {
    if (const auto* zip = std::get_if<net::LoadZip>(&*l.voltage_model)) {
      // The model stores the components as amounts while the format wants shares of the total.
      // With p = 50 and components 10, 15 and 25 for impedance, current and power, the shares are
      // 0.2, 0.3 and 0.5. A total within 1e-12 of zero would give meaningless or infinite
      // quotients, so the defaults are kept instead.
      if (std::fabs(l.p) > 1e-12) {
        pz = zip->p_constant_impedance / l.p;
        pi = zip->p_constant_current / l.p;
        pp = zip->p_constant_power / l.p;
      }
      if (std::fabs(l.q) > 1e-12) {
        qz = zip->q_constant_impedance / l.q;
        qi = zip->q_constant_current / l.q;
        qp = zip->q_constant_power / l.q;
      }
    }
  }
  return ObjectBuilder(13)
      .f("active_power_demand_mw", l.p)
      .id("bus", l.bus)
      .flag("conforming", true)
      .text("connection", "WyeGrounded")
      .text("id", "load_" + count(position))
      .flag("in_service", l.in_service)
      .f("reactive_power_demand_mvar", l.q)
      .f("zip_p_current_frac", pi)
      .f("zip_p_impedance_frac", pz)
      .f("zip_p_power_frac", pp)
      .f("zip_q_current_frac", qi)
      .f("zip_q_impedance_frac", qz)
      .f("zip_q_power_frac", qp)
      .done();
}

// The type follows the sign of b: -20 gives "Reactor", while 20 and exactly 0 both give
// "Capacitor".
json::Value shunt_value(const net::Shunt& s, std::size_t position) {
  return ObjectBuilder(6)
      .f("b_mvar", s.b)
      .id("bus", s.bus)
      .f("g_mw", s.g)
      .text("id", "shunt_" + count(position))
      .flag("in_service", s.in_service)
      .text("shunt_type", s.b < 0.0 ? "Reactor" : "Capacitor")
      .done();
}

json::Value branch_value(const net::Branch& b) {
  const auto [g_fr, b_fr, g_to, b_to] = net::end_charging(b);
  // A tap of 0 together with a shift of 0 marks a plain line. A tap of exactly 1 with no shift
  // still counts as a transformer, so the test must look at the stored tap and not at the 1.0 that
  // is written for a tap of 0.
  const bool transformer = b.tap != 0.0 || b.shift != 0.0;
  ObjectBuilder o(32);
  // `b` is the total charging: the sum of both ends when they are given separately, otherwise the
  // branch's single value. The split between the ends is carried by `b_shunt_from` and
  // `b_shunt_to`, taken from end_charging.
  o.f("angle_diff_max_rad", b.angmax * kDegToRad)
      .f("angle_diff_min_rad", b.angmin * kDegToRad)
      .f("b", b.charging ? b.charging->b_fr + b.charging->b_to : b.b)
      .f("b_mag", 0.0)
      .f("b_shunt_from", b_fr)
      .f("b_shunt_to", b_to)
      .text("branch_type", transformer ? "Transformer" : "Line")
      .text("circuit", "1");
  // Current ratings are left out altogether when the branch has none, so absence is not confused
  // with a rating of zero.
  if (b.current_ratings) {
    o.f("current_rating_a", b.current_ratings->c_rating_a)
        .f("current_rating_b", b.current_ratings->c_rating_b)
        .f("current_rating_c", b.current_ratings->c_rating_c);
  }
  o.id("from_bus", b.from)
      .f("g_mag", 0.0)
      .f("g_pi", 0.0)
      .f("g_shunt_from", g_fr)
      .f("g_shunt_to", g_to)
      .flag("in_service", b.in_service);
  // The solved flows are written in two steps because `phase_shift_rad` sorts between `pf_mw` and
  // `pt_mw`; this keeps the members in ascending order as they are added.
  if (b.solution) o.f("pf_mw", b.solution->pf);
  o.f("phase_shift_rad", b.shift * kDegToRad);
  if (b.solution)
    o.f("pt_mw", b.solution->pt).f("qf_mvar", b.solution->qf).f("qt_mvar", b.solution->qt);
  // A stored tap of 0 is written as the ratio 1.0. The text then no longer shows that the tap was
  // 0, so write_json calls report_zero_tap for the branch.
  return o.f("r", b.r)
      .f("rating_a_mva", b.rate_a)
      .f("rating_b_mva", b.rate_b)
      .f("rating_c_mva", b.rate_c)
      .f("tap", b.tap == 0.0 ? 1.0 : b.tap)
      .id("to_bus", b.to)
      .f("x", b.x)
      .done();
}

// Checks the first n entries and needs n to be at most v.size(), since the end iterator is formed
// without a check. Both callers get n from a minimum with the size. With n = 0 the result is true.
bool all_finite(const std::vector<double>& v, std::size_t n) {
  return std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n),
                     [](double x) { return std::isfinite(x); });
}

// The `cost` member of a generator, or the note saying why it is dropped.
struct CostOut {
  std::optional<json::Value> cost;
  std::optional<std::string> note;
};

// On return exactly one of cost and note is set: each path either builds a curve or states why the
// cost is dropped. The bus serves the message text alone.
CostOut cost_value(const net::GenCost& c, net::BusNumber bus) {
  const std::size_t size = c.coeffs.size();
  CostOut out;
  // Wraps the data under a member named after the curve kind, for example {"Polynomial":
  // {"coeffs": [...], "shutdown": 0, "startup": 0}}. Startup and shutdown go through num, so a
  // non-finite one becomes null and does not drop the cost.
  auto curve = [&](std::string_view kind, json::Value data) {
    out.cost = ObjectBuilder(1)
                   .put(kind, ObjectBuilder(3)
                                  .put(kind == "Polynomial" ? "coeffs" : "points", std::move(data))
                                  .f("shutdown", c.shutdown)
                                  .f("startup", c.startup)
                                  .done())
                   .done();
  };
  // A non-finite coefficient or point would be null inside its array, which
  // no reader takes back: the cost is dropped instead.
  auto non_finite = [&] {
    out.note = "generator at bus " + count(bus) +
               " cost has a non-finite coefficient or point; cost dropped";
  };
  if (c.model == 1) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // A piecewise cost holds two numbers per point. The doubling saturates, because a huge ncost
    // would otherwise wrap round to a small count and silently cut the curve short.
    const std::uint64_t twice = c.ncost > kMax / 2 ? kMax : c.ncost * 2;
    // The declared count and the stored numbers are both upper limits. With 8 numbers and ncost 3,
    // n is 6 and the last two are ignored; with 5 numbers and ncost 3, n is 5 and the odd-count
    // note follows.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, twice));
    if (n % 2 != 0) {
      out.note = "piecewise generator cost has an odd coefficient count; cost dropped";
      return out;
    }
    if (!all_finite(c.coeffs, n)) {
      non_finite();
      return out;
    }
    json::Array points;
    points.reserve(n / 2);
    // Pairs neighbours into points, so 0, 0, 50, 1000 becomes [[0, 0], [50, 1000]]. The even count
    // established above keeps i + 1 in range.
    for (std::size_t i = 0; i < n; i += 2) {
      json::Array p;
      p.reserve(2);
      p.emplace_back(c.coeffs[i]);
      p.emplace_back(c.coeffs[i + 1]);
      points.emplace_back(std::move(p));
    }
    curve("PiecewiseLinear", json::Value(std::move(points)));
  } else if (c.model == 2) {
    // Here ncost counts single coefficients, so there is no doubling. They are copied in their
    // stored order.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, c.ncost));
    if (!all_finite(c.coeffs, n)) {
      non_finite();
      return out;
    }
    json::Array coeffs;
    coeffs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) coeffs.emplace_back(c.coeffs[i]);
    curve("Polynomial", json::Value(std::move(coeffs)));
  } else {
    out.note = "unsupported generator cost model " + count(c.model) + " dropped in Vexil JSON";
  }
  return out;
}

// One field that tests true is enough; generator_value then adds a single note for the generator,
// however many fields are set.
bool states_caps(const net::GeneratorCaps& c) {
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
         c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf;
}

// Returns a copy, so the caller can edit it while the network's extras stay as they are. A missing
// key and a value that is not an object both give an empty object.
json::Object retained_object(const net::Extras& extras, std::string_view key) {
  auto it = extras.find(key);
  if (it != extras.end() && it->second.is_object()) return it->second.as_object();
  return json::Object();
}

// For defaults: a member already retained in the object wins over v. Its counterpart `set`
// replaces whatever is there.
void add_if_absent(json::Object& o, std::string_view key, json::Value v) {
  if (!o.find(key)) o.insert_or_assign(std::string(key), std::move(v));
}

void set(json::Object& o, std::string_view key, json::Value v) {
  o.insert_or_assign(std::string(key), std::move(v));
}

// Builds the unit on top of the objects retained in the extras. Values the network itself holds
// overwrite retained members through `set`, so edits to the network reach the text; members with
// no source in the network are filled through add_if_absent. Discharge is positive output, so a
// charge rating of 20 gives a pmin of -20. The machine base is at least 1.
json::Value storage_value(const net::Storage& s, UnitCounter& units) {
  json::Object entry = retained_object(s.extras, "vexil_generator");
  // A retained id is kept as it is, and the bus counter does not advance for that unit.
  if (!entry.find("id")) set(entry, "id", json::Value(next_unit_id("storage", units, s.bus)));
  set(entry, "bus", json::Value(s.bus));
  set(entry, "p", num(s.ps));
  set(entry, "q", num(s.qs));
  set(entry, "pmax", num(s.discharge_rating));
  set(entry, "pmin", num(-s.charge_rating));
  set(entry, "qmax", num(s.qmax));
  set(entry, "qmin", num(s.qmin));
  set(entry, "voltage_setpoint_pu", json::Value(1.0));
  set(entry, "machine_base_mva", num(s.thermal_rating > 1.0 ? s.thermal_rating : 1.0));
  set(entry, "in_service", json::Value(s.in_service));
  add_if_absent(entry, "gen_type", json::Value("Synchronous"));
  add_if_absent(entry, "pfr_eligible", json::Value(true));
  add_if_absent(entry, "quick_start", json::Value(false));
  add_if_absent(entry, "voltage_regulated", json::Value(false));

  // The nested storage object follows the same scheme with its own retained object. The energy
  // rating serves both as capacity and as the upper limit of the state of charge, and the lower
  // limit is 0.
  json::Object storage = retained_object(s.extras, "vexil_storage");
  set(storage, "energy_capacity_mwh", num(s.energy_rating));
  set(storage, "soc_initial_mwh", num(s.energy));
  set(storage, "soc_min_mwh", json::Value(0.0));
  set(storage, "soc_max_mwh", num(s.energy_rating));
  set(storage, "charge_efficiency", num(s.charge_efficiency));
  set(storage, "discharge_efficiency", num(s.discharge_efficiency));
  add_if_absent(storage, "variable_cost_per_mwh", json::Value(0.0));
  add_if_absent(storage, "degradation_cost_per_mwh", json::Value(0.0));
  add_if_absent(storage, "dispatch_mode", json::Value("CostMinimization"));
  set(entry, "storage", json::Value(std::move(storage)));
  return json::Value(std::move(entry));
}

}  // namespace

std::string next_unit_id(std::string_view prefix, UnitCounter& counter, net::BusNumber bus) {
  // Indexing creates a zero count for a bus not yet seen, so the increment yields 1 first. The
  // prefix plays no part in the count: two generators and then a storage unit at bus 7 become
  // gen_7_1, gen_7_2 and storage_7_3.
  const std::uint64_t k = ++counter[bus];
  std::string out(prefix);
  out += '_';
  out += count(bus);
  out += '_';
  out += count(k);
  return out;
}

json::Value write_lcc_converter(net::BusNumber bus, bool in_service, double ac_setpoint,
                                double q_min, double q_max, double loss_constant,
                                double loss_linear) {
  // The caller supplies the bus, status, setpoint, reactive limits and losses. The remaining
  // members are the same constants for each converter, whatever the network holds.
  return ObjectBuilder(18)
      .f("ac_setpoint", ac_setpoint)
      .f("alpha_max", 90.0)
      .f("alpha_min", 5.0)
      .f("base_voltage_kv", 0.0)
      .id("bus", bus)
      .f("commutation_reactance_ohm", 0.0)
      .f("commutation_resistance_ohm", 0.0)
      .flag("in_service", in_service)
      .f("loss_constant_mw", loss_constant)
      .f("loss_linear", loss_linear)
      .f("n_bridges", 1.0)
      .f("q_max_mvar", q_max)
      .f("q_min_mvar", q_min)
      .f("tap", 1.0)
      .f("tap_max", 1.1)
      .f("tap_min", 0.9)
      .f("tap_step", 0.00625)
      .f("turns_ratio", 1.0)
      .done();
}

namespace {

using VexilNote = NotePlace;

// A generator as a Vexil synchronous unit; a cost or capability data it
// cannot state is named.
json::Value generator_value(const net::Generator& g, UnitCounter& units, VexilNote& note) {
  ObjectBuilder o(17);
  o.id("bus", g.bus);
  // A cost that cannot be stated leaves the generator in place without a `cost` member, and the
  // reason goes out as a note.
  if (g.cost) {
    CostOut c = cost_value(*g.cost, g.bus);
    if (c.cost) o.put("cost", std::move(*c.cost));
    if (c.note) note(WriterKind::FieldDropped, std::move(*c.note));
  }
  if (states_caps(g.caps)) {
    note(WriterKind::FieldDropped,
         "generator at bus " + count(g.bus) +
             " has MATPOWER capability or ramp columns not represented in Vexil JSON");
  }
  o.text("gen_type", "Synchronous")
      .text("id", next_unit_id("gen", units, g.bus))
      .flag("in_service", g.in_service)
      .f("machine_base_mva", g.mbase)
      .f("p", g.pg)
      .flag("pfr_eligible", true)
      .f("pmax", g.pmax)
      .f("pmin", g.pmin)
      .f("q", g.qg)
      .f("qmax", g.qmax)
      .f("qmin", g.qmin)
      .flag("quick_start", false);
  // Written only when a regulated bus is set. read_reg_bus takes a missing member as none, so
  // leaving it out preserves that state.
  if (g.regulated_bus) o.id("reg_bus", *g.regulated_bus);
  o.flag("voltage_regulated", g.voltage_regulation_on).f("voltage_setpoint_pu", g.vg);
  return o.done();
}

// The storage fields a Vexil unit cannot state.
void report_storage_fields(const net::Storage& s, LossReport& out) {
  // Names the unit in the loss entries: its uid when it has one, else its bus, as in "bus 7".
  const std::string id = s.uid ? *s.uid : "bus " + count(s.bus);
  // With ratings of 50 for discharge and 40 for charge, a thermal rating of 50 can be recovered
  // and nothing is reported, while 60 would be lost and is. The comparison is exact, with no
  // tolerance.
  if (s.thermal_rating != std::max(std::fabs(s.discharge_rating), std::fabs(s.charge_rating)))
    out.add(WriterKind::FieldDropped, "storage unit", "thermal_rating",
            "dropped: a Vexil storage unit states its charge and discharge "
            "ratings, and its thermal rating reads back as the larger of them",
            id);
  if (s.r != 0.0 || s.x != 0.0 || s.p_loss != 0.0 || s.q_loss != 0.0)
    out.add(WriterKind::FieldDropped, "storage unit", "r, x, p_loss, q_loss",
            "dropped: a Vexil storage unit states no converter impedance or "
            "standing losses",
            id);
}

// The DC lines as LCC links (none: no `hvdc` member); a link keeps its
// scheduled setpoint and loss model only, anything else is named.
std::optional<json::Value> hvdc_value(const net::NetworkBody& nb, LossReport& later,
                                      VexilNote& note) {
  // Stays empty when the network has no DC lines, which tells write_json to leave the `hvdc`
  // member out.
  std::optional<json::Value> hvdc;
  if (!nb.hvdc->empty()) {
    json::Array links;
    links.reserve(nb.hvdc->size());
    for (std::size_t i = 0; i < nb.hvdc->size(); ++i) {
      const net::Hvdc& h = (*nb.hvdc)[i];
      report_non_finite(h, "JSON null", later);
      // The received power can be dropped without loss when it follows from the sent power and the
      // loss model. With pf = 100, loss0 = 1 and loss1 = 0.02 the expected pt is 97, and a
      // difference up to 1e-9 counts as equal. A NaN in the sum fails the comparison, so the note
      // is given.
      const bool states_only_loss_model =
          h.qf == 0.0 && h.qt == 0.0 && !h.cost &&
          std::fabs(h.pt - (h.pf - h.loss0 - h.loss1 * h.pf)) <= 1e-9;
      if (!states_only_loss_model) {
        note(WriterKind::FieldDropped,
             "dcline " + count(i + 1) +
                 " terminal reactive flow, received power, or cost dropped: a Vexil link states "
                 "the scheduled setpoint and the loss model only");
      }
      // The line's losses are placed on the rectifier, at the from end, and the inverter gets
      // zeros, so they are not counted twice. An out-of-service line is stated twice over: as mode
      // "Blocked" and as `in_service` false on both converters.
      links.push_back(ObjectBuilder(10)
                          .put("inverter", write_lcc_converter(h.to, h.in_service, h.vt, h.qmint,
                                                               h.qmaxt, 0.0, 0.0))
                          .text("mode", h.in_service ? "PowerControl" : "Blocked")
                          .text("name", "dcl_" + count(i + 1))
                          .f("p_dc_max_mw", h.pmax)
                          .f("p_dc_min_mw", h.pmin)
                          .put("rectifier", write_lcc_converter(h.from, h.in_service, h.vf, h.qminf,
                                                                h.qmaxf, h.loss0, h.loss1))
                          .f("resistance_ohm", 0.0)
                          .f("scheduled_setpoint", h.pf)
                          .f("scheduled_voltage_kv", 0.0)
                          .text("technology", "lcc")
                          .done());
    }
    hvdc = ObjectBuilder(1).put("links", json::Value(std::move(links))).done();
  }

  return hvdc;
}

}  // namespace

// The document is written as it is made, its members in key order: each
// element's object is made, written and let go, so the text is the only
// thing of the size of the network that the write holds. Losses come in the
// order the tables are passed (shifters of tap 0, then non-finite values of
// generators, storage and DC lines, then storage fields), into the report
// after the fixed notes.
VexilText write_json(const net::BalancedNetwork& network, LossReport& report) {
  const net::NetworkBody& nb = network.body();
  // Bound to the caller's report, whereas `later` and `storage_fields` are held back. Sending
  // their entries straight to the report would mix them with the notes and change the order of the
  // losses.
  VexilNote note(report);
  LossReport later;
  LossReport storage_fields;
  UnitCounter units;

  PrettyDocument doc;
  json::Writer& w = doc.writer();
  // Writes a whole table as one array member. The callback gets a position counted from 0; the
  // shunt and load calls add 1, so the first ids are shunt_1 and load_1.
  const auto array = [&](std::string_view key, const auto& rows, const auto& each) {
    w.key(key);
    w.begin_array();
    for (std::size_t i = 0; i < rows.size(); ++i) each(rows[i], i);
    w.end_array();
  };
  // From here each call appends to the text at once, so the calls must stay in key order and each
  // begin needs its matching end. Moving a call moves its member in the output.
  w.begin_object();
  doc.member("format", json::Value("vexil-json"));
  doc.member("meta", ObjectBuilder(2).text("producer", "vexil").text("profile", "network").done());
  w.key("network");
  w.begin_object();
  doc.member("base_mva", num(nb.base_mva));
  array("branches", *nb.branches, [&](const net::Branch& b, std::size_t) {
    doc.element(branch_value(b));
    report_zero_tap(b, kFormatLabel, later);
  });
  array("buses", *nb.buses, [&](const net::Bus& b, std::size_t) { doc.element(bus_value(b)); });
  doc.member("cim", empty_object());
  doc.member("controls", empty_object());
  array("fixed_shunts", *nb.shunts,
        [&](const net::Shunt& sh, std::size_t i) { doc.element(shunt_value(sh, i + 1)); });
  doc.member("freq_hz", num(nb.base_frequency));
  // Opened by hand because two tables feed this one array. Generators come first, and with the
  // shared counter a swap of the loops would renumber the ids of both.
  w.key("generators");
  w.begin_array();
  for (const net::Generator& g : *nb.generators) {
    report_non_finite(g, "JSON null", later);
    doc.element(generator_value(g, units, note));
  }
  for (const net::Storage& s : *nb.storage) {
    doc.element(storage_value(s, units));
    report_non_finite(s, "JSON null", later);
    report_storage_fields(s, storage_fields);
  }
  w.end_array();
  // Made before its key is written, so an absent value leaves no trace in the text.
  if (std::optional<json::Value> hvdc = hvdc_value(nb, later, note)) doc.member("hvdc", *hvdc);
  array("loads", *nb.loads,
        [&](const net::Load& l, std::size_t i) { doc.element(load_value(l, i + 1)); });
  doc.member("market_data", empty_object());
  doc.member("metadata", empty_object());
  doc.member("name", json::Value(nb.name));
  w.end_object();
  doc.member("schema_version", json::Value("0.1.0"));
  w.end_object();

  // These notes concern whole tables, not single elements, so they are gathered after the
  // document's objects are closed.
  for (auto& m : note_rating_sets_dropped(*nb.branches, kFormatLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
  if (auto m = note_area_records_dropped(network, kFormatLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));

  // Consumes the document; neither `doc` nor its writer `w` may be used after this. It takes the
  // note sink too, so it has to run before the held-back losses are appended.
  std::string text = std::move(doc).finish(note);
  report_unkept_values(network, {.voltage_regulation_off = true, .regulated_bus = true},
                       kFormatLabel, report);
  // Per-element losses follow the notes, with the storage field losses last of the two groups,
  // although both were collected in the same loop.
  report.append(later);
  report.append(storage_fields);
  report_emergency_bands(network, kFormatLabel, report);
  return VexilText{std::move(text)};
}

VexilText write_json(const net::BalancedNetwork& network) {
  // The report is filled as usual and discarded on return, so both overloads produce the same
  // text.
  LossReport losses;
  return write_json(network, losses);
}

}  // namespace kelvane::tx::format::vexil
