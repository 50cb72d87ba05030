/*
 * Reports bus and generator values outside their accepted domain, and works out the reactive
 * limits that hold at one active power. check_value_domains walks both tables in row order, fills
 * a Finding per bad value and has to_diagnostic turn it into a diagnostic aimed at the table cell.
 * check_reactive_capability_curve is independent of that path and returns its failures as text.
 */
#include "tx/network/domain.hpp"

#include <algorithm>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/fatal.hpp"

namespace kelvane::tx::network {

namespace {

using core::diagnostic::Diagnostic;

// Filled by position, so field order matters: swapping `value` and `repaired`, both doubles, would
// still compile. The views refer to string literals, while `element` is built per row and owned.
struct Finding {
  std::string element;
  std::string_view table;
  std::string_view field;
  std::string_view reason;
  std::size_t index;
  double value;
  double repaired;
};

// JSON has no NaN or infinity, so those become a default-constructed Value.
core::json::Value json_number(double v) {
  return std::isfinite(v) ? core::json::Value(v) : core::json::Value();
}

Diagnostic to_diagnostic(const Finding& f) {
  const std::string message = f.element + ": `" + std::string(f.field) + "` is " +
                              core::num::plain(f.value) + " (" + std::string(f.reason) +
                              "); the repair sets " + core::num::plain(f.repaired);
  Diagnostic d =
      diag::diagnostic_from_entry(core::diagnostic::codes::VALIDATE_BALANCED_VALUE_DOMAIN, message);
  // Gives, for instance, /buses/0/vm: the row's position in the table, not the bus number that
  // `element` shows.
  std::string target = "/";
  target += f.table;
  target += '/';
  target += std::to_string(f.index);
  target += '/';
  target += f.field;
  auto targeted = core::diagnostic::check_target(std::move(d), std::move(target));
  // Table and field are literals of this file, so a refusal is a programming error, not bad input.
  if (!targeted.ok()) detail::fatal("value-domain target refused");
  core::diagnostic::DetailMap details;
  details.emplace("element", core::json::Value(f.element));
  details.emplace("field", core::json::Value(f.field));
  details.emplace("value", json_number(f.value));
  details.emplace("repaired_value", json_number(f.repaired));
  details.emplace("reason", core::json::Value(f.reason));
  auto detailed = std::move(targeted).value().with_details(std::move(details));
  if (!detailed.ok()) detail::fatal("value-domain details refused");
  return std::move(detailed).value();
}

}  // namespace

std::vector<Diagnostic> check_value_domains(const BalancedNetwork& net) {
  std::vector<Diagnostic> out;
  const auto& buses = *net->buses;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const Bus& b = buses[i];
    const std::string element = "bus " + std::to_string(b.id);
    if (!std::isfinite(b.vm) || !(b.vm > 0.0) || b.vm > 2.0)
      out.push_back(to_diagnostic(
          {element, "buses", "vm", "voltage magnitude outside [0, 2] p.u.", i, b.vm, 1.0}));
    if (!std::isfinite(b.va) || std::fabs(b.va) > 2000.0)
      out.push_back(
          to_diagnostic({element, "buses", "va", "voltage angle outside ±2000°", i, b.va, 0.0}));
  }
  const auto& gens = *net->generators;
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const Generator& g = gens[i];
    const std::string element = "generator at bus " + std::to_string(g.bus);
    // Repaired to the network's own base, where the other three fields get a constant.
    if (!std::isfinite(g.mbase) || !(g.mbase > 0.0))
      out.push_back(to_diagnostic({element, "generators", "mbase",
                                   "non-positive generator MVA base", i, g.mbase, net->base_mva}));
    if (!std::isfinite(g.vg) || !(g.vg > 0.0))
      out.push_back(to_diagnostic(
          {element, "generators", "vg", "non-positive voltage setpoint", i, g.vg, 1.0}));
  }
  return out;
}

std::variant<ReactiveRange, std::string> check_reactive_capability_curve(
    std::string_view label, const ReactiveLimits& limits, double p) {
  const std::string name(label);
  if (const auto* mm = std::get_if<MinMaxReactiveLimits>(&limits)) {
    // `p` plays no part in this form. Inverted limits fail here, whereas a curve's inverted result
    // is averaged.
    if (mm->minimum_reactive_power_mvar > mm->maximum_reactive_power_mvar)
      return name + " has minQ greater than maxQ";
    return ReactiveRange{mm->minimum_reactive_power_mvar, mm->maximum_reactive_power_mvar};
  }
  const auto& curve = std::get<ReactiveCapabilityCurve>(limits);
  if (curve.points.size() < 2) return name + " reactiveCapabilityCurve has fewer than two points";
  if (!std::isfinite(p))
    return name + " reactiveCapabilityCurve cannot be evaluated at a nonfinite active power";

  std::vector<const ReactiveCapabilityCurvePoint*> pts;
  pts.reserve(curve.points.size());
  for (const auto& pt : curve.points) pts.push_back(&pt);
  // strong_order stays a total order when a NaN is present, which `<` does not, and the sort needs
  // one. Sorting pointers leaves the caller's curve untouched.
  std::stable_sort(pts.begin(), pts.end(), [](const auto* a, const auto* b) {
    return std::strong_order(a->active_power_mw, b->active_power_mw) < 0;
  });
  // Neighbours suffice after sorting. Passing this check also keeps the interpolation's divisor
  // from being zero.
  for (std::size_t k = 1; k < pts.size(); ++k)
    if (pts[k - 1]->active_power_mw == pts[k]->active_power_mw)
      return name + " reactiveCapabilityCurve has duplicate active power points";

  double lo = 0.0;
  double hi = 0.0;
  // The negated tests also hold for a NaN end point, so interpolation is reached only with p
  // strictly between two numeric ends.
  if (!(p > pts.front()->active_power_mw)) {
    lo = pts.front()->minimum_reactive_power_mvar;
    hi = pts.front()->maximum_reactive_power_mvar;
  } else if (!(p < pts.back()->active_power_mw)) {
    lo = pts.back()->minimum_reactive_power_mvar;
    hi = pts.back()->maximum_reactive_power_mvar;
  } else {
    // Finds the first point at or above p; it is never the first point, so `it - 1` is valid.
    auto it = std::lower_bound(pts.begin(), pts.end(), p,
                               [](const auto* pt, double v) { return pt->active_power_mw < v; });
    const auto* p1 = *it;
    const auto* p0 = *(it - 1);
    // With -50 to 50 at 0 MW and -30 to 30 at 100 MW, p = 25 gives t = 0.25 and limits of -45 to
    // 45.
    const double t = (p - p0->active_power_mw) / (p1->active_power_mw - p0->active_power_mw);
    lo = p0->minimum_reactive_power_mvar +
         t * (p1->minimum_reactive_power_mvar - p0->minimum_reactive_power_mvar);
    hi = p0->maximum_reactive_power_mvar +
         t * (p1->maximum_reactive_power_mvar - p0->maximum_reactive_power_mvar);
  }
  // Limits of 30 and 10 both become 20. If either is NaN the mean is NaN as well, and so are both
  // results.
  if (hi < lo || std::isnan(lo) || std::isnan(hi)) lo = hi = 0.5 * (lo + hi);
  return ReactiveRange{lo, hi};
}

}  // namespace kelvane::tx::network
