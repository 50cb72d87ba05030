/*
 * Builds a per-unit, radian copy of a balanced network, dropping isolated buses and the equipment
 * that depends on them. to_normalized_with_options checks its inputs, collects the surviving bus
 * numbers into one set, and wraps set and base in a Converter that the normalized_ helpers share
 * for filtering and scaling. Each of these helpers copies the rows it keeps and records their
 * input positions, so row k of an output table came from row origins[slot][k]. Bus kinds are
 * settled after the generators, on which they depend. Diagnostics gather along the way and end up
 * as the text summary.
 */
#include "tx/normalize/normalize.hpp"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/normalize/cost.hpp"

namespace kelvane::tx::normalize {
namespace {

namespace net = network;
namespace codes = core::diagnostic::codes;
using net::BusNumber;
using net::TransformerControlMode;

// Pi over 180, the factor from degrees to radians.
constexpr double kDeg = 0.017453292519943295;
// A quarter turn in radians, so bounds compared with it must already be converted.
constexpr double kHalfPi = 1.5707963267948966;

// Scales fields in place and answers whether a bus survived. It keeps a reference to the caller's
// set, which must outlive it and be complete before the first lookup. Nothing marks a value as
// converted, so a field must pass through div or rad once.
class Converter {
 public:
  Converter(double base, const std::unordered_set<BusNumber>& alive) : base_(base), alive_(alive) {}

  void div(double& v) const { v = v / base_; }
  // An absent value stays absent rather than turning into zero.
  void div(std::optional<double>& v) const {
    if (v) *v = *v / base_;
  }
  static void rad(double& v) { v = v * kDeg; }
  static void rad(std::optional<double>& v) {
    if (v) *v = *v * kDeg;
  }
  bool resolves(BusNumber b) const { return alive_.count(b) != 0; }
  // For references a row can live without: a dropped bus clears the reference and the row stays,
  // whereas a lost terminal bus removes the row in the helpers below.
  void optional_ref(std::optional<BusNumber>& b) const {
    if (b && !resolves(*b)) b.reset();
  }
  // Band and tap limits of a transformer control, by its mode (`c` is an
  // optional holder of one).
  template <class C>
  void control(C& c) const {
    if (!c) return;
    optional_ref(c->controlled_bus);
    // The mode decides what the limits measure. Active flow modes have a power band and angle
    // taps, so both are converted; reactive flow has a power band but its taps stay as they are;
    // in other modes band and tap limits are left alone.
    const auto mode = c->mode;
    const bool flow = mode == TransformerControlMode::active_flow ||
                      mode == TransformerControlMode::asymmetric_active_flow;
    if (flow || mode == TransformerControlMode::reactive_flow) {
      div(c->band_min);
      div(c->band_max);
    }
    // Converted whatever the mode, unlike the tap limits below.
    rad(c->winding_connection_angle);
    if (flow) {
      rad(c->tap_min);
      rad(c->tap_max);
    }
  }

 private:
  double base_;
  const std::unordered_set<BusNumber>& alive_;
};

std::string num(double v) {
  return core::num::plain(v);
}

// NaN ranks as minus infinity; everything else by IEEE total order.
int rank_compare(double a, double b) {
  // A positive NaN sorts above plus infinity in IEEE total order, so without this substitution a
  // generator with a NaN pmax would win the reference bus choice.
  const double inf = std::numeric_limits<double>::infinity();
  return core::num::total_compare(std::isnan(a) ? -inf : a, std::isnan(b) ? -inf : b);
}

}  // namespace

// Gives one "code: message" string per diagnostic, in the order received.
std::vector<std::string> format_pairs_colon(const std::vector<core::diagnostic::Diagnostic>& ds) {
  std::vector<std::string> out;
  out.reserve(ds.size());
  for (const auto& d : ds) {
    std::string s(d.code());
    s += ": ";
    s += d.message();
    out.push_back(std::move(s));
  }
  return out;
}

namespace {

// In-service loads at kept buses, powers in per unit (a voltage dependent
// model's terms too).
std::vector<net::Load> normalized_loads(const net::NetworkBody& in, const Converter& cv,
                                        std::vector<std::size_t>& origin) {
  std::vector<net::Load> loads;
  for (std::size_t i = 0; i < in.loads->size(); ++i) {
    const auto& e = (*in.loads)[i];
    // Skipping happens before anything is pushed, which keeps the output rows and origin the same
    // length.
    if (!e.in_service || !cv.resolves(e.bus)) continue;
    net::Load c = e;
    cv.div(c.p);
    cv.div(c.q);
    // The model's own terms are powers as well, so they take the same base as p and q and keep
    // their proportions to them. A model of another kind is copied as it stands.
    if (c.voltage_model) {
      if (auto* z = std::get_if<net::LoadZip>(&*c.voltage_model)) {
        cv.div(z->p_constant_power);
        cv.div(z->q_constant_power);
        cv.div(z->p_constant_current);
        cv.div(z->q_constant_current);
        cv.div(z->p_constant_impedance);
        cv.div(z->q_constant_impedance);
      } else if (auto* x = std::get_if<net::LoadExponential>(&*c.voltage_model)) {
        cv.div(x->p);
        cv.div(x->q);
      }
    }
    loads.push_back(std::move(c));
    // Stores the input position, not the output one: if loads 0 and 2 survive, origin becomes {0,
    // 2}.
    origin.push_back(i);
  }
  return loads;
}

// In-service shunts at kept buses, admittances (and switched blocks) in
// per unit.
std::vector<net::Shunt> normalized_shunts(const net::NetworkBody& in, const Converter& cv,
                                          std::vector<std::size_t>& origin) {
  std::vector<net::Shunt> shunts;
  for (std::size_t i = 0; i < in.shunts->size(); ++i) {
    const auto& e = (*in.shunts)[i];
    if (!e.in_service || !cv.resolves(e.bus)) continue;
    net::Shunt c = e;
    cv.div(c.g);
    cv.div(c.b);
    // Switched blocks are divided by the same base as g and b, so block steps can still be added
    // to the fixed part. Losing the controlled bus clears that reference but keeps the blocks.
    if (c.control) {
      cv.optional_ref(c.control->control_bus);
      for (auto& blk : c.control->blocks) {
        cv.div(blk.g);
        cv.div(blk.b);
      }
    }
    shunts.push_back(std::move(c));
    origin.push_back(i);
  }
  return shunts;
}

// In-service static var compensators at kept buses, in per unit.
std::vector<net::StaticVarCompensator> normalized_svcs(const net::NetworkBody& in,
                                                       const Converter& cv,
                                                       std::vector<std::size_t>& origin) {
  std::vector<net::StaticVarCompensator> svcs;
  for (std::size_t i = 0; i < in.static_var_compensators->size(); ++i) {
    const auto& e = (*in.static_var_compensators)[i];
    // Same filter as for loads and shunts: a compensator at a dropped bus goes with it.
    if (!e.in_service || !cv.resolves(e.bus)) continue;
    net::StaticVarCompensator c = e;
    cv.div(c.p);
    cv.div(c.q);
    svcs.push_back(std::move(c));
    origin.push_back(i);
  }
  return svcs;
}

// In-service branches between kept buses: ratings and flows in per unit,
// angles in radians, a tap of 0 as ratio 1.
std::vector<net::Branch> normalized_branches(const net::NetworkBody& in, const Converter& cv,
                                             std::vector<std::size_t>& origin) {
  std::vector<net::Branch> branches;
  for (std::size_t i = 0; i < in.branches->size(); ++i) {
    const auto& e = (*in.branches)[i];
    // Both ends must survive, since a branch with one end left would name a bus absent from the
    // output.
    if (!e.in_service || !cv.resolves(e.from) || !cv.resolves(e.to)) continue;
    net::Branch c = e;
    cv.div(c.rate_a);
    cv.div(c.rate_b);
    cv.div(c.rate_c);
    // Despite its name, rate_mva holds a per-unit value from here on.
    for (auto& rs : c.rating_sets) cv.div(rs.rate_mva);
    if (c.solution) {
      cv.div(c.solution->pf);
      cv.div(c.solution->qf);
      cv.div(c.solution->pt);
      cv.div(c.solution->qt);
    }
    cv.control(c.control);
    Converter::rad(c.shift);
    Converter::rad(c.angmin);
    Converter::rad(c.angmax);
    // Zero stands for a nominal ratio in the input; storing 1 lets later code divide by tap
    // without a special case.
    if (c.tap == 0.0) c.tap = 1.0;
    branches.push_back(std::move(c));
    origin.push_back(i);
  }  return branches;
}

// Angle difference bounds at or beyond a quarter turn (or empty, or both
// zero) clamped to `pad`, each change named.
void clamp_angle_bounds(std::vector<net::Branch>& branches, double pad,
                        std::vector<core::diagnostic::Diagnostic>& diagnostics) {
  // Expects branches that normalized_branches has already put in radians. The index in the message
  // is the position in the output table; origins leads back to the input row.
  for (std::size_t i = 0; i < branches.size(); ++i) {
    auto& br = branches[i];
    // The two sides are tested separately, so one wide bound does not disturb a tight one. With
    // pad 1.0, bounds of -360 and 30 degrees (-6.283 and 0.524) become -1.0 and 0.524.
    double lo = br.angmin <= -kHalfPi ? -pad : br.angmin;
    double hi = br.angmax >= kHalfPi ? pad : br.angmax;
    // Also catches an interval that the step above has just emptied: with pad 1.0, bounds 1.2 and
    // 2.0 first give lo 1.2 and hi 1.0, then widen to -1.0 and 1.0.
    if (lo > hi || (lo == 0.0 && hi == 0.0)) {
      lo = -pad;
      hi = pad;
    }
    std::vector<std::string> notes;
    // The notes quote the old bounds, so they must be built before the assignments below.
    if (!(br.angmin == lo)) notes.push_back("angmin " + num(br.angmin) + " -> " + num(lo));
    if (!(br.angmax == hi)) notes.push_back("angmax " + num(br.angmax) + " -> " + num(hi));
    br.angmin = lo;
    br.angmax = hi;
    // An unchanged branch stays silent, and one with both bounds changed still yields a single
    // diagnostic.
    if (notes.empty()) continue;
    std::string msg = "branch " + core::num::u64_text(i) + " angle difference bounds clamped: ";
    for (std::size_t k = 0; k < notes.size(); ++k) {
      if (k) msg += ", ";
      msg += notes[k];
    }
    diagnostics.push_back(diag::diagnostic_from_entry(
        codes::CANONICALIZE_NORMALIZE_BOUNDS_CLAMPED, std::move(msg)));
  }

}

// Switches between kept buses (whatever their state), in per unit.
std::vector<net::Switch> normalized_switches(const net::NetworkBody& in, const Converter& cv,
                                             std::vector<std::size_t>& origin) {
  std::vector<net::Switch> switches;
  for (std::size_t i = 0; i < in.switches->size(); ++i) {
    const auto& e = (*in.switches)[i];
    // The bus test is the sole filter here, so an open switch keeps its row.
    if (!cv.resolves(e.from) || !cv.resolves(e.to)) continue;
    net::Switch c = e;
    cv.div(c.thermal_rating);
    cv.div(c.pf);
    cv.div(c.qf);
    cv.div(c.pt);
    cv.div(c.qt);
    switches.push_back(std::move(c));
    origin.push_back(i);
  }
  return switches;
}

// In-service generators at kept buses: powers, limits, ramps and cost in
// per unit.
std::vector<net::Generator> normalized_generators(const net::NetworkBody& in, const Converter& cv,
                                                  double base, std::vector<std::size_t>& origin) {
  std::vector<net::Generator> gens;
  for (std::size_t i = 0; i < in.generators->size(); ++i) {
    const auto& e = (*in.generators)[i];
    if (!e.in_service || !cv.resolves(e.bus)) continue;
    net::Generator c = e;
    // A generator regulating a dropped bus stays in the case without that reference.
    cv.optional_ref(c.regulated_bus);
    cv.div(c.pg);
    cv.div(c.qg);
    cv.div(c.pmax);
    cv.div(c.pmin);
    cv.div(c.qmax);
    cv.div(c.qmin);
    cv.div(c.caps.ramp_agc);
    cv.div(c.caps.ramp_10);
    cv.div(c.caps.ramp_30);
    cv.div(c.caps.ramp_q);
    // Scaling the coefficients offsets the scaled power, so the cost itself is unchanged: with
    // base 100, a linear term of 20 becomes 2000, and 50 MW costs 1000 either way. The other cost
    // fields, ncost among them, keep their input values.
    if (c.cost) c.cost->coeffs = cost_to_per_unit(*c.cost, base);
    gens.push_back(std::move(c));
    origin.push_back(i);
  }
  return gens;
}

// In-service storage at kept buses, in per unit.
std::vector<net::Storage> normalized_storage(const net::NetworkBody& in, const Converter& cv,
                                             std::vector<std::size_t>& origin) {
  std::vector<net::Storage> storage;
  for (std::size_t i = 0; i < in.storage->size(); ++i) {
    const auto& e = (*in.storage)[i];
    if (!e.in_service || !cv.resolves(e.bus)) continue;
    net::Storage c = e;
    // The pointers aim into the copy c, so the input row is untouched. Energy is divided by the
    // same base as power, which leaves the ratio of energy to charge or discharge rating, a
    // duration, unchanged.
    for (double* f : {&c.energy, &c.energy_rating, &c.charge_rating, &c.discharge_rating,
                      &c.thermal_rating, &c.qmin, &c.qmax, &c.p_loss, &c.q_loss})
      cv.div(*f);
    storage.push_back(std::move(c));
    origin.push_back(i);
  }
  return storage;
}

// In-service DC lines between kept buses: flows, limits and cost in per unit.
std::vector<net::Hvdc> normalized_hvdc(const net::NetworkBody& in, const Converter& cv,
                                       double base, std::vector<std::size_t>& origin) {
  std::vector<net::Hvdc> hvdc;
  for (std::size_t i = 0; i < in.hvdc->size(); ++i) {
    const auto& e = (*in.hvdc)[i];
    if (!e.in_service || !cv.resolves(e.from) || !cv.resolves(e.to)) continue;
    net::Hvdc c = e;
    // The constant loss is a power like the flows, hence its place in this list.
    for (double* f : {&c.pf, &c.pt, &c.qf, &c.qt, &c.qminf, &c.qmaxf, &c.qmint, &c.qmaxt, &c.loss0})
      cv.div(*f);
    if (c.cost) c.cost->coeffs = cost_to_per_unit(*c.cost, base);
    hvdc.push_back(std::move(c));
    origin.push_back(i);
  }
  return hvdc;
}

// In-service 3-winding transformers whose windings all reach kept buses:
// ratings in per unit, angles in radians.
std::vector<net::Transformer3W> normalized_transformers_3w(const net::NetworkBody& in,
                                                           const Converter& cv,
                                                           std::vector<std::size_t>& origin) {
  std::vector<net::Transformer3W> t3w;
  for (std::size_t i = 0; i < in.transformers_3w->size(); ++i) {
    const auto& e = (*in.transformers_3w)[i];
    if (!e.in_service) continue;
    bool ok = true;
    // One winding at a dropped bus removes the whole transformer; it is not reduced to two
    // windings.
    for (const auto& w : e.windings)
      if (!cv.resolves(w.bus)) {
        ok = false;
        break;
      }
    if (!ok) continue;
    net::Transformer3W c = e;
    for (auto& w : c.windings) {
      cv.div(w.rate_a);
      cv.div(w.rate_b);
      cv.div(w.rate_c);
      // Each winding has its own control, so the mode-dependent conversion runs per winding.
      cv.control(w.control);
      Converter::rad(w.shift);
    }
    Converter::rad(c.star_va);
    t3w.push_back(std::move(c));
    origin.push_back(i);
  }
  return t3w;
}

// Bus kinds from the kept generators: PV where one is, PQ elsewhere, the
// reference kept; without a reference, the bus of the largest pmax is
// designated; a case without any cost is named.
std::optional<TxError> assign_bus_kinds(std::vector<net::Bus>& buses,
                                        const std::vector<net::Generator>& gens,
                                        std::vector<core::diagnostic::Diagnostic>& diagnostics) {
  // Built from the filtered generators, so a bus whose units are all out of service counts as
  // having none.
  std::unordered_set<BusNumber> gen_buses;
  for (const auto& g : gens) gen_buses.insert(g.bus);
  bool has_ref = false;
  for (auto& b : buses) {
    if (gen_buses.count(b.id)) {
      b.kind = b.kind == net::BusType::ref ? net::BusType::ref : net::BusType::pv;
    } else {
      // This also demotes a reference bus without a kept generator, which can leave the case
      // without a reference and lead to the designation below.
      b.kind = net::BusType::pq;
    }
    has_ref = has_ref || b.kind == net::BusType::ref;
  }
  if (!has_ref) {
    // With no generator to host the slack there is nothing to designate, so normalization fails.
    if (gens.empty()) return TxError(tx_error::NoReferenceBus{});
    std::size_t best = 0;
    // The >= lets the later generator win a tie: pmax values 5, 8, 8 select index 2. If all are
    // NaN they tie as well, and the last one is taken.
    for (std::size_t g = 1; g < gens.size(); ++g)
      if (rank_compare(gens[g].pmax, gens[best].pmax) >= 0) best = g;
    const BusNumber slack = gens[best].bus;
    // A match exists because generators were kept only at surviving buses. Stopping at the first
    // one leaves a single bus changed.
    for (auto& b : buses)
      if (b.id == slack) {
        b.kind = net::BusType::ref;
        break;
      }
    diagnostics.push_back(diag::diagnostic_from_entry(
        codes::CANONICALIZE_NORMALIZE_REFERENCE_DESIGNATED,
        "the case states no reference bus that survives normalization; bus " +
            core::num::u64_text(slack) +
            " hosts the largest pmax in-service generator and was designated the slack"));
  }
  // A single generator with cost data is enough to suppress this diagnostic, and a case without
  // generators does not raise it.
  if (!gens.empty()) {
    bool any_cost = false;
    for (const auto& g : gens) any_cost = any_cost || g.cost.has_value();
    if (!any_cost)
      diagnostics.push_back(diag::diagnostic_from_entry(
          codes::CANONICALIZE_NORMALIZE_GEN_COST_ABSENT,
          "the case has " + core::num::u64_text(gens.size()) +
              " in-service generator(s) and no cost data; any cost objective built from it is "
              "identically zero"));
  }

  return std::nullopt;
}

}  // namespace

TxResult<NormalizedNetwork> to_normalized_with_options(const net::BalancedNetwork& in, bool clamp,
                                                       double pad) {
  // The pad is in radians and must lie strictly between zero and a quarter turn; the finite test
  // rejects NaN and infinity. It is ignored when clamping is off.
  if (clamp && !(std::isfinite(pad) && pad > 0.0 && pad < kHalfPi))
    return TxError(tx_error::InvalidNormalizeOption{"angle_bound_pad", pad});
  const double base = in->base_mva;
  // Checked before any conversion because powers are divided by this value; zero or NaN would
  // spread through all the tables.
  if (!(std::isfinite(base) && base > 0.0)) return TxError(tx_error::InvalidBaseMva{base});

  NormalizedNetwork out;
  auto& origins = out.origins;
  net::NetworkBody body;
  body.name = in->name;
  // The base stays in MVA, so per-unit values can be turned back into physical ones.
  body.base_mva = in->base_mva;
  body.base_frequency = in->base_frequency;
  body.geo = in->geo;
  body.case_metadata = in->case_metadata;
  body.detailed_connectivity = in->detailed_connectivity;
  body.generated_uids = in->generated_uids;
  body.solver.reset();
  body.source_format = net::SourceFormat::normalized;

  // Buses.
  std::unordered_set<BusNumber> alive;
  std::vector<net::Bus> buses;
  buses.reserve(in->buses->size());
  origins[0].reserve(in->buses->size());
  for (std::size_t i = 0; i < in->buses->size(); ++i) {
    const auto& b = (*in->buses)[i];
    // Leaving an isolated bus out of alive is what removes its equipment later, through resolves.
    if (b.kind == net::BusType::isolated) continue;
    alive.insert(b.id);
    net::Bus c = b;
    Converter::rad(c.va);
    buses.push_back(std::move(c));
    origins[0].push_back(i);
  }
  // Created after the loop because it refers to alive, which must be complete before the helpers
  // query it.
  const Converter cv(base, alive);

  const net::NetworkBody& nb = in.body();
  // Slot numbers are fixed by table: 0 holds buses, 1 loads, and so on to 9 for three-winding
  // transformers. A helper given the wrong slot would mix up the tables' origins.
  std::vector<net::Load> loads = normalized_loads(nb, cv, origins[1]);
  std::vector<net::Shunt> shunts = normalized_shunts(nb, cv, origins[2]);
  std::vector<net::StaticVarCompensator> svcs = normalized_svcs(nb, cv, origins[3]);
  std::vector<net::Branch> branches = normalized_branches(nb, cv, origins[4]);
  // Has to follow normalized_branches, since the bounds are in degrees before it.
  if (clamp) clamp_angle_bounds(branches, pad, out.diagnostics);
  std::vector<net::Switch> switches = normalized_switches(nb, cv, origins[5]);
  std::vector<net::Generator> gens = normalized_generators(nb, cv, base, origins[6]);
  std::vector<net::Storage> storage = normalized_storage(nb, cv, origins[7]);
  std::vector<net::Hvdc> hvdc = normalized_hvdc(nb, cv, base, origins[8]);
  std::vector<net::Transformer3W> t3w = normalized_transformers_3w(nb, cv, origins[9]);
  // Needs the filtered generators and must run before buses is moved into its table. On failure
  // the partly built output is discarded.
  if (auto failure = assign_bus_kinds(buses, gens, out.diagnostics)) return std::move(*failure);

  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.static_var_compensators = net::Table<net::StaticVarCompensator>(std::move(svcs));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.switches = net::Table<net::Switch>(std::move(switches));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.storage = net::Table<net::Storage>(std::move(storage));
  body.hvdc = net::Table<net::Hvdc>(std::move(hvdc));
  body.transformers_3w = net::Table<net::Transformer3W>(std::move(t3w));
  // Area records are not carried over; the table is left empty.
  body.areas = net::Table<net::Area>();
  out.network = net::BalancedNetwork(std::move(body));
  // Comes last so that it covers the clamping and bus kind diagnostics alike.
  out.summary = format_pairs_colon(out.diagnostics);
  return out;
}

// Runs without clamping, so the pad passed here has no effect. Origins, diagnostics and summary
// are dropped; a caller who needs them should use the function above.
TxResult<net::BalancedNetwork> to_normalized(const net::BalancedNetwork& in) {
  auto r = to_normalized_with_options(in, false, kDefaultAngleBoundPad);
  if (!r) return std::move(r).error();
  return std::move(r.value().network);
}

}  // namespace kelvane::tx::normalize
