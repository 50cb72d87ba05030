// Injections and switches: loads with their response characteristics,
// synchronous machines and external network injections with capability curves
// and regulating controls, equivalent injections, shunt compensators, static
// var compensators and switches between buses.
#include <algorithm>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/lists.hpp"
#include "core/text/text.hpp"
#include "tx/format/cgmes/classes.hpp"
#include "tx/format/cgmes/equipment.hpp"
#include "tx/network/domain.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;
using core::num::plain;

// Evaluates expr once, returns its error from the enclosing function, or else declares var with
// the value moved out. It expands to several statements and declares two names, so it needs a
// braced block, never the bare body of an if, and var must be unique in its scope. The enclosing
// function's return type must be constructible from the error.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

namespace {

// The gap between 1.0 and the next larger double. Below it serves as the tolerance for a sum that
// counts as zero and for two section counts that count as equal.
constexpr double kEpsilon = 2.220446049250313e-16;

// A count of x: rounded half away from zero, negative to 0, saturated.
std::uint64_t count_of(double x) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // up as 0.
  if (!(x > 0)) return 0;
  // The addend is the largest double below 0.5. Adding 0.5 itself would lift 0.49999999999999994
  // to 1.0 and count it as 1, while this sum truncates to 0. A true half still rounds up: 2.5
  // gives 3.
  const double r = std::trunc(x + 0.49999999999999994);
  // The bound is 2 to the power 64. Casting a double at or above it to a 64-bit integer is
  // undefined, so such values, infinity included, saturate before the cast.
  if (r >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(r);
}

// Saturates instead of letting the cast wrap: 4294967296 becomes 4294967295, not 0. The shunt
// readers use it for section counts and block sizes.
std::uint32_t capped(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 4294967295ULL));
}


// Goes from the terminal to its node and from the node to its bus. The result is empty when the
// terminal has no node, so callers must treat the regulated bus as optional.
std::optional<std::uint64_t> node_key_bus(const CgmesAssemblyContext& ctx,
                                          std::string_view terminal) {
  const auto* node = ctx.terminals.node_of(terminal);
  if (!node) return std::nullopt;
  return ctx.node_bus.find(*node);
}

// The three coefficients of one power, divided by their sum, or none.
std::optional<std::array<double, 3>> check_lrc_coefficients(std::array<double, 3> c,
                                                            std::string_view label,
                                                            std::string_view lrc,
                                                            CgmesFindingSink& sink) {
  const std::string head = "LoadResponseCharacteristic `" + std::string(lrc) + "` has ";
  // This test has to come first. A NaN sum would fail both comparisons below and come out as three
  // NaN shares without any finding.
  if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
    sink.add(head + "a nonfinite " + std::string(label) + " coefficient and was not applied");
    return std::nullopt;
  }
  const double s = c[0] + c[1] + c[2];
  // Guards the division at the end. Coefficients such as 1, -1 and 0 have no meaningful shares, so
  // the characteristic is dropped.
  if (std::fabs(s) <= kEpsilon) {
    sink.add(head + std::string(label) + " coefficients that sum to zero and was not applied");
    return std::nullopt;
  }
  // Only a deviation above 1e-9 is worth a finding, but the division happens in every case. For
  // 0.5, 0.3 and 0.4 the sum is 1.2 and the shares become about 0.417, 0.25 and 0.333.
  if (std::fabs(s - 1) > 1e-9)
    sink.add(head + std::string(label) + " coefficients that sum to " + plain(s) +
                 "; they were normalized to one",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
  return std::array<double, 3>{c[0] / s, c[1] / s, c[2] / s};
}

// Reads the three coefficients of one power and hands them on for checking and normalizing. An
// empty result means that a coefficient is absent, which is not reported here, or that the check
// rejected them, which is.
TxResult<std::optional<std::array<double, 3>>> lrc_triple(const CgmesObjectStore& store,
                                                          std::string_view lrc, char power,
                                                          std::string_view label,
                                                          CgmesFindingSink& sink) {
  using R = std::optional<std::array<double, 3>>;
  std::array<double, 3> c{};
  bool missing = false;
  // The power letter goes in front of these names, so 'p' yields
  // LoadResponseCharacteristic.pConstantPower. The order fixes the meaning of the indices 0, 1 and
  // 2 that voltage_model relies on.
  const char* names[] = {"ConstantPower", "ConstantCurrent", "ConstantImpedance"};
  for (int k = 0; k < 3; ++k) {
    KV_TRY(v, property_f64(store, lrc,
                           "LoadResponseCharacteristic." + std::string(1, power) + names[k]));
    // A missing coefficient doesn't end the loop, so a read error in a later one is still
    // returned.
    if (v)
      c[k] = *v;
    else
      missing = true;
  }
  if (missing) return R{};
  return R{check_lrc_coefficients(c, label, lrc, sink)};
}

// Turns a consumer's load response into a voltage model scaled to the given p and q. The result is
// empty when no characteristic is referenced or its coefficients can't be used. The caller then
// still has a load with its plain powers.
TxResult<std::optional<net::LoadVoltageModel>> voltage_model(const CgmesObjectStore& store,
                                                             std::string_view consumer, double p,
                                                             double q, CgmesFindingSink& sink) {
  using R = std::optional<net::LoadVoltageModel>;
  const auto lrc = property_reference(store, consumer, "EnergyConsumer.LoadResponse");
  if (!lrc) return R{};
  KV_TRY(exponent, property_bool(store, *lrc, "LoadResponseCharacteristic.exponentModel"));
  // The flag selects between two exclusive forms. When it is true the coefficients are not looked
  // at, and when it is false or absent the exponents are not.
  if (exponent.value_or(false)) {
    KV_TRY(gp, property_f64(store, *lrc, "LoadResponseCharacteristic.pVoltageExponent"));
    KV_TRY(gq, property_f64(store, *lrc, "LoadResponseCharacteristic.qVoltageExponent"));
    const double gamma_p = gp.value_or(0.0), gamma_q = gq.value_or(0.0);
    // With both exponents zero the power doesn't depend on voltage, so the simpler constant power
    // model is stored. One nonzero exponent is enough to keep the exponential form.
    if (gamma_p == 0 && gamma_q == 0) return R{net::LoadConstantPower{}};
    net::LoadExponential e;
    e.p = p;
    e.q = q;
    e.gamma_p = gamma_p;
    e.gamma_q = gamma_q;
    return R{e};
  }
  // Both powers need a usable triple, since the model below has no form for only one of them. If
  // the active part fails, the reactive part isn't read and adds no finding of its own.
  KV_TRY(pc, lrc_triple(store, *lrc, 'p', "active power", sink));
  if (!pc) return R{};
  KV_TRY(qc, lrc_triple(store, *lrc, 'q', "reactive power", sink));
  if (!qc) return R{};
  const auto& a = *pc;
  const auto& r = *qc;
  // The shares come from a division, so they are compared with 1 and 0 within a small tolerance
  // instead of exactly.
  const double tol = 1e-12;
  if (std::fabs(a[0] - 1) <= tol && std::fabs(a[1]) <= tol && std::fabs(a[2]) <= tol &&
      std::fabs(r[0] - 1) <= tol && std::fabs(r[1]) <= tol && std::fabs(r[2]) <= tol)
    return R{net::LoadConstantPower{}};
  // Each share becomes an absolute part of the load. With p = 10 and shares 0.5, 0.3 and 0.2 the
  // active parts are 5, 3 and 2, which add up to p again because the shares were normalized.
  net::LoadZip z;
  z.p_constant_power = a[0] * p;
  z.p_constant_current = a[1] * p;
  z.p_constant_impedance = a[2] * p;
  z.q_constant_power = r[0] * q;
  z.q_constant_current = r[1] * q;
  z.q_constant_impedance = r[2] * q;
  return R{z};
}

// Matches the class name exactly. Any other text falls through to other, including the empty name
// that read_machines passes when the unit's class isn't found.
net::EnergySource energy_source_of(std::string_view cls) {
  if (cls == "HydroGeneratingUnit") return net::EnergySource::hydro;
  if (cls == "NuclearGeneratingUnit") return net::EnergySource::nuclear;
  if (cls == "WindGeneratingUnit") return net::EnergySource::wind;
  if (cls == "ThermalGeneratingUnit") return net::EnergySource::thermal;
  if (cls == "SolarGeneratingUnit") return net::EnergySource::solar;
  return net::EnergySource::other;
}

// Fills the regulation fields of a generator from its control, for synchronous machines and
// external network injections alike. The caller must have set g.bus already, because it is
// compared with the regulated bus at the end. An empty result means success, also when there is
// nothing to regulate.
std::optional<TxError> machine_regulating_control(CgmesAssemblyContext& ctx,
                                                  std::string_view machine, net::Generator& g) {
  const auto& store = ctx.store;
  // Set before the first early return, so a machine without a control, without a mode or with
  // another mode than voltage leaves here as not regulating.
  g.voltage_regulation_on = false;
  const auto control = property_reference(store, machine, "RegulatingCondEq.RegulatingControl");
  if (!control) return std::nullopt;
  const auto mode = property_reference(store, *control, "RegulatingControl.mode");
  if (!mode) return std::nullopt;
  const auto text = after_last_dot(*mode);
  if (text != "voltage") {
    ctx.sink.add("SynchronousMachine " + object_name(store, machine) +
                 " uses RegulatingControl.mode `" + std::string(text) +
                 "`; the exact control is retained for CGMES emission but Generator voltage "
                 "regulation fields do not model it");
    return std::nullopt;
  }
  auto enabled = property_bool(store, *control, "RegulatingControl.enabled");
  if (!enabled) return std::move(enabled).error();
  // The control must be stated as enabled, and an absent flag counts as off. The machine's own
  // controlEnabled can then only switch regulation off, and its absence counts as on.
  bool on = enabled.value().value_or(false);
  if (on) {
    auto ce = property_bool(store, machine, "RegulatingCondEq.controlEnabled");
    if (!ce) return std::move(ce).error();
    on = ce.value().value_or(true);
  }
  g.voltage_regulation_on = on;
  const auto terminal = property_reference(store, *control, "RegulatingControl.Terminal");
  // Without a terminal the on or off state is kept, but there is no bus to relate a target to, so
  // vg and the regulated bus stay as they were.
  if (!terminal) return std::nullopt;
  auto ref = terminal_reference(store, *terminal);
  if (!ref) return std::move(ref).error();
  g.regulating_terminal = std::move(ref).value();
  // The set point is stored per unit of the regulated bus's base voltage, not of the machine's own
  // bus. A target of 115.5 kV at a 110 kV bus gives vg = 1.05. Without a positive base voltage the
  // target is left unused.
  if (const auto bus = node_key_bus(ctx, *terminal)) {
    auto target = regulating_target_kv(store, *control, ctx.sink);
    if (!target) return std::move(target).error();
    const double kv = bus_base_kv(ctx, *bus);
    if (target.value() && kv > 0) {
      const double t = *target.value();
      if (t > 0) {
        g.vg = t / kv;
      } else if (t == 0 && !on) {
        g.vg = 0.0;  // a unit that does not regulate states no set point, as written
      } else {
        // Reached by a negative target, or by zero on a regulating machine. Nothing is assigned to
        // vg here, so it keeps the value the generator was created with.
        ctx.sink.add("SynchronousMachine " + object_name(store, machine) + " RegulatingControl " +
                         object_name(store, *control) + " has targetValue " +
                         core::num::plain(t) +
                         " kV, which is no voltage set point; vg was defaulted to 1 pu",
                     &codes::READ_CGMES_VALUE_DEFAULTED);
      }
    }
    // Stated only for remote regulation. A machine that regulates its own bus leaves the field
    // untouched.
    if (*bus != g.bus) g.regulated_bus = *bus;
  }
  return std::nullopt;
}

}  // namespace

// Returns the factor that turns a target value into kV. An absent multiplier counts as k, and an
// unknown one is reported and also taken as 1. The shunt and static var compensator readers use it
// too.
double target_value_multiplier(const CgmesObjectStore& store, std::string_view control,
                               CgmesFindingSink& sink) {
  const auto ref =
      property_reference(store, control, "RegulatingControl.targetValueUnitMultiplier");
  const std::string_view word = ref ? after_last_dot(*ref) : std::string_view("k");
  // The comparison is case-sensitive on purpose of meaning: M and m lie a factor of 1e9 apart. A
  // value without a multiplier is in volts, so 400000 with none gives 400 kV.
  if (word == "G") return 1000000.0;
  if (word == "M") return 1000.0;
  if (word == "k") return 1.0;
  if (word == "m") return 0.000001;
  if (word == "none") return 0.001;
  sink.add("RegulatingControl " + object_name(store, control) +
               " has unsupported targetValueUnitMultiplier `" + std::string(word) +
               "`; targetValue is interpreted as kV",
           &codes::READ_CGMES_VALUE_DEFAULTED);
  return 1.0;
}

TxResult<std::optional<double>> regulating_target_kv(const CgmesObjectStore& store,
                                                     std::string_view control,
                                                     CgmesFindingSink& sink) {
  KV_TRY(target, property_f64(store, control, "RegulatingControl.targetValue"));
  // Leaves before the multiplier is looked up, so a control without a target adds no finding about
  // its unit.
  if (!target) return std::optional<double>{};
  return std::optional<double>(*target * target_value_multiplier(store, control, sink));
}

// Builds a curve from its style, its units and its data points. A problem with the style or a unit
// adds one finding and yields no curve, while a number that can't be read is an error that ends
// the whole read.
TxResult<std::optional<net::ReactiveCapabilityCurve>> read_capability_curve(
    const CgmesObjectStore& store, std::string_view curve, std::string_view label,
    CgmesFindingSink& sink) {
  using R = std::optional<net::ReactiveCapabilityCurve>;
  const std::string head = std::string(label) + " " + object_name(store, curve) + ": ";
  net::ReactiveCapabilityCurve out;
  const auto style = property_reference(store, curve, "Curve.curveStyle");
  // The style decides how limits are found between two points, so no default is assumed when it is
  // absent or unknown.
  if (!style) {
    sink.add(head + "required Curve.curveStyle is absent and reactive limits were not assigned");
    return R{};
  }
  const auto style_text = after_last_dot(*style);
  if (style_text == "constantYValue") {
    out.curve_style = net::CurveStyle::constant_y_value;
  } else if (style_text == "straightLineYValues") {
    out.curve_style = net::CurveStyle::straight_line_y_values;
  } else {
    sink.add(head + "Curve.curveStyle `" + std::string(style_text) +
             "` is unknown and reactive limits were not assigned");
    return R{};
  }
  // Property and expected unit symbol in pairs. The first one that is absent or differs ends the
  // reading, so at most one unit finding is added for a curve.
  const std::pair<const char*, const char*> units[] = {
      {"Curve.xUnit", "W"}, {"Curve.y1Unit", "VAr"}, {"Curve.y2Unit", "VAr"}};
  for (const auto& [property, expected] : units) {
    const auto unit = property_reference(store, curve, property);
    if (!unit) {
      sink.add(head + property + " is absent; expected `UnitSymbol." + expected +
               "`, so reactive limits were not assigned");
      return R{};
    }
    if (after_last_dot(*unit) != expected) {
      sink.add(head + property + " `UnitSymbol." + std::string(after_last_dot(*unit)) +
               "` is unsupported; expected `UnitSymbol." + expected +
               "`, so reactive limits were not assigned");
      return R{};
    }
  }
  for (const auto& point : reverse_references(store, "CurveData.Curve", curve)) {
    KV_TRY(x, property_f64(store, point, "CurveData.xvalue"));
    KV_TRY(y1, property_f64(store, point, "CurveData.y1value"));
    KV_TRY(y2, property_f64(store, point, "CurveData.y2value"));
    // A point needs all three values, and an incomplete one is left out without a finding. This
    // can leave the list short or even empty, and the curve is returned all the same, so the
    // caller has to check it.
    if (!x || !y1 || !y2) continue;
    net::ReactiveCapabilityCurvePoint p;
    p.active_power_mw = *x;
    p.minimum_reactive_power_mvar = *y1;
    p.maximum_reactive_power_mvar = *y2;
    out.points.push_back(std::move(p));
  }
  // Points arrive in the order of the references, not by active power. The strong order also ranks
  // NaN and puts -0.0 before 0.0, which keeps the comparison valid for sorting where a plain
  // less-than would not. Points with equal power keep their order.
  std::stable_sort(out.points.begin(), out.points.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.active_power_mw, b.active_power_mw) < 0;
  });
  return R{std::move(out)};
}

// Makes one load for each object of the listed classes that has a bus. Loads come out class by
// class in the order of the list. The first read error discards the loads gathered so far.
TxResult<std::vector<net::Load>> read_loads(CgmesAssemblyContext& ctx) {
  const auto& store = ctx.store;
  std::vector<net::Load> out;
  // An asynchronous machine and an energy source are loads at their SSH
  // power (load sign convention), as the IIDM tools read them.
  for (std::string_view cls : {"EnergyConsumer", "ConformLoad", "NonConformLoad", "StationSupply",
                               "AsynchronousMachine", "EnergySource"}) {
    const bool machine = cls == "AsynchronousMachine";
    const bool source = cls == "EnergySource";
    for (std::size_t i : objects_of_class(store, cls)) {
      const std::string_view id = object_id_at(store, i);
      const auto bus = terminal_bus(ctx, id, 0);
      // An object without a bus can't be placed in the network, so it is reported and passed over
      // rather than failing the read.
      if (!bus) {
        ctx.sink.add(std::string(cls) + " " + object_name(store, id) +
                     ": no terminal on a topological node; skipped");
        continue;
      }
      // The power lives under different names: an EnergySource has activePower and reactivePower,
      // while the other two groups use the default names under their own class prefix.
      KV_TRY(pq, source ? ssh_pq(ctx, id, "EnergySource", "activePower", "reactivePower")
                        : ssh_pq(ctx, id, machine ? "RotatingMachine" : "EnergyConsumer"));
      net::Load load;
      load.bus = *bus;
      load.p = pq.first;
      load.q = pq.second;
      // Takes the same p and q as the load itself, so the parts of a ZIP model agree with the
      // load's total.
      KV_TRY(model, voltage_model(store, id, pq.first, pq.second, ctx.sink));
      load.voltage_model = std::move(model);
      KV_TRY(in_service, equipment_in_service(ctx, id));
      load.in_service = in_service;
      load.uid = id;
      out.push_back(std::move(load));
    }
  }
  return out;
}

// Reads synchronous machines first and external network injections after them, and picks one
// reference bus along the way. The generator list keeps that order, and reactive_limits holds an
// entry only for machines with a usable curve.
TxResult<MachineRecords> read_machines(CgmesAssemblyContext& ctx) {
  const auto& store = ctx.store;
  MachineRecords out;
  // Candidates for the reference bus, gathered over the loop and decided after it. The smallest
  // positive priority wins, and so does the largest rating. Strict comparisons let the first
  // machine win a tie.
  std::optional<std::pair<double, std::uint64_t>> by_priority;  // (priority, bus)
  std::optional<std::pair<double, std::uint64_t>> by_rating;    // (mbase, bus)
  std::vector<std::string> unrated;  // machines whose ratedS is "∞"
  for (std::size_t i : objects_of_class(store, "SynchronousMachine")) {
    const std::string_view id = object_id_at(store, i);
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) {
      ctx.sink.add("SynchronousMachine " + object_name(store, id) +
                   ": no terminal on a topological node; skipped");
      continue;
    }
    net::Generator g;
    g.bus = *bus;
    g.voltage_regulation_on = false;
    KV_TRY(pq, ssh_pq(ctx, id, "RotatingMachine"));
    // The power is read in load convention, where generation is negative, and a generator counts
    // what it delivers. A p of -100 becomes pg = 100. The curve check below needs pg, so this must
    // stay ahead of it.
    g.pg = -pq.first;
    g.qg = -pq.second;
    KV_TRY(maxq, property_f64(store, id, "SynchronousMachine.maxQ"));
    KV_TRY(minq, property_f64(store, id, "SynchronousMachine.minQ"));
    // These fixed limits stand unless a usable curve replaces them below. An absent limit is read
    // as 0, not as unlimited.
    g.qmax = maxq.value_or(0.0);
    g.qmin = minq.value_or(0.0);
    if (auto curve_id =
            property_reference(store, id, "SynchronousMachine.InitialReactiveCapabilityCurve")) {
      KV_TRY(curve, read_capability_curve(store, *curve_id, "ReactiveCapabilityCurve", ctx.sink));
      if (curve) {
        net::ReactiveLimits limits = *curve;
        // Evaluates the curve at the machine's present output pg and gives the reactive range
        // there, which overrides maxQ and minQ. A curve that fails the check ends the whole read
        // with its message.
        auto range = net::check_reactive_capability_curve(
            "SynchronousMachine " + object_name(store, id), limits, g.pg);
        if (auto* message = std::get_if<std::string>(&range)) return read_error(*message);
        const auto [lo, hi] = std::get<net::ReactiveRange>(range);
        g.qmin = lo;
        g.qmax = hi;
        // The full curve is kept under the generator's component id, because qmin and qmax hold
        // just its range at one operating point.
        KV_TRY(equipment, component_id("generator", id));
        out.reactive_limits.push_back(net::EquipmentReactiveLimits{std::move(equipment), limits});
      }
    }
    // The text is inspected before any numeric read, because an infinity sign stands for no rating
    // and would not serve as a mbase. Such machines are collected for one joint finding after the
    // loop.
    if (auto text = property_text(store, id, "RotatingMachine.ratedS");
        text && is_no_rating(*text)) {
      unrated.push_back(std::string(id));
    } else {
      KV_TRY(rated, property_f64(store, id, "RotatingMachine.ratedS"));
      g.mbase = rated.value_or(0.0);
    }
    KV_TRY(in_service, equipment_in_service(ctx, id));
    g.in_service = in_service;
    g.uid = id;
    if (auto unit = property_reference(store, id, "RotatingMachine.GeneratingUnit")) {
      // Everything in this block hangs on the generating unit. A machine without one keeps its
      // initial energy source, pmin and pmax and gets no active power control.
      g.energy_source = energy_source_of(object_class(store, *unit).value_or(""));
      KV_TRY(pmin, property_f64(store, *unit, "GeneratingUnit.minOperatingP"));
      KV_TRY(pmax, property_f64(store, *unit, "GeneratingUnit.maxOperatingP"));
      g.pmin = pmin.value_or(0.0);
      g.pmax = pmax.value_or(0.0);
      // Read as text so that the error messages can quote what was written. A value that is not a
      // number, not finite or negative ends the read, while 0 is accepted and still marks the unit
      // as participating.
      if (auto pf = property_text(store, *unit, "GeneratingUnit.normalPF")) {
        const auto value =
            core::text::parse_decimal(core::text::trim(*pf), core::text::DecimalGrammar::Std, {});
        if (!value)
          return read_error("GeneratingUnit " + object_name(store, *unit) +
                            " has a nonnumeric normalPF `" + *pf + "`");
        if (!std::isfinite(*value) || *value < 0)
          return read_error("GeneratingUnit " + object_name(store, *unit) +
                            " has invalid normalPF `" + *pf +
                            "`; expected a finite nonnegative distributed slack participation "
                            "factor");
        net::ActivePowerControl apc;
        apc.participate = true;
        apc.participation_factor = *value;
        g.active_power_control = apc;
      }
    }
    if (auto e = machine_regulating_control(ctx, id, g)) return std::move(*e);
    KV_TRY(priority, property_f64(store, id, "SynchronousMachine.referencePriority"));
    // Zero and negative priorities don't make a machine a candidate. With priorities 0, 2 and 1
    // the third machine's bus is kept.
    if (priority && *priority > 0 && (!by_priority || *priority < by_priority->first))
      by_priority = std::pair{*priority, g.bus};
    // Collected for every placed machine, even one without a rating, so a fallback exists as soon
    // as there is one synchronous machine.
    if (!by_rating || g.mbase > by_rating->first) by_rating = std::pair{g.mbase, g.bus};
    out.generators.push_back(std::move(g));
  }
  if (!unrated.empty())
    ctx.sink.add(std::to_string(unrated.size()) +
                     " RotatingMachine ratedS values are `∞`, which states no rating; read as "
                     "absent (generator mbase 0): " +
                     core::text::backticked_with_more(unrated, 5),
                 &codes::READ_CGMES_VALUE_DEFAULTED);
  std::optional<std::uint64_t> first_injection;
  for (std::size_t i : objects_of_class(store, "ExternalNetworkInjection")) {
    const std::string id(object_id_at(store, i));
    const auto bus = terminal_bus(ctx, id, 0);
    // Passed over without a finding, unlike a synchronous machine in the same position.
    if (!bus) continue;
    KV_TRY(pq, ssh_pq(ctx, id, "ExternalNetworkInjection"));
    ctx.sink.add("ExternalNetworkInjection `" + id +
                     "` is represented as a balanced generator; fresh CGMES output emits a "
                     "SynchronousMachine because the generator table does not retain the "
                     "external-network voltage characteristic fields",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
    net::Generator g;
    g.bus = *bus;
    g.voltage_regulation_on = false;
    g.pg = -pq.first;
    g.qg = -pq.second;
    // The two arrays run in parallel, so entry k of one must belong to entry k of the other.
    // Reordering only one of them would swap limits without any error.
    double* fields[] = {&g.pmax, &g.pmin, &g.qmax, &g.qmin};
    const char* names[] = {"ExternalNetworkInjection.maxP", "ExternalNetworkInjection.minP",
                           "ExternalNetworkInjection.maxQ", "ExternalNetworkInjection.minQ"};
    for (int k = 0; k < 4; ++k) {
      KV_TRY(v, property_f64(store, id, names[k]));
      *fields[k] = v.value_or(0.0);
    }
    KV_TRY(in_service, equipment_in_service(ctx, id));
    g.in_service = in_service;
    g.uid = id;
    if (auto e = machine_regulating_control(ctx, id, g)) return std::move(*e);
    if (!first_injection) first_injection = g.bus;
    out.generators.push_back(std::move(g));
  }
  // A stated priority comes first, then the first external network injection, then the synchronous
  // machine with the largest rating. If none of them was placed, reference_bus stays unset.
  if (by_priority)
    out.reference_bus = by_priority->second;
  else if (first_injection)
    out.reference_bus = first_injection;
  else if (by_rating)
    out.reference_bus = by_rating->second;
  return out;
}

// Splits equivalent injections by their regulation status: a regulating one becomes a generator,
// another one a load. Both lists are extended in place, and an empty result means success.
std::optional<TxError> read_equivalent_injections(CgmesAssemblyContext& ctx,
                                                  std::vector<net::Load>& loads,
                                                  std::vector<net::Generator>& generators) {
  const auto& store = ctx.store;
  // New records are gathered apart and appended only after the loop. An error halfway through
  // therefore leaves the caller's lists as they were.
  std::vector<net::Load> new_loads;
  std::vector<net::Generator> new_generators;
  std::uint64_t count = 0;
  for (std::size_t i : objects_of_class(store, "EquivalentInjection")) {
    const std::string_view id = object_id_at(store, i);
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) continue;
    auto pq = ssh_pq(ctx, id, "EquivalentInjection");
    if (!pq) return std::move(pq).error();
    auto regulating = property_bool(store, id, "EquivalentInjection.regulationStatus");
    if (!regulating) return std::move(regulating).error();
    auto in_service = equipment_in_service(ctx, id);
    if (!in_service) return std::move(in_service).error();
    // A generator takes the power with its sign turned, a load takes it as read. For p = -20 the
    // generator gets pg = 20 and the load gets p = -20. An absent status counts as not regulating.
    if (regulating.value().value_or(false)) {
      net::Generator g;
      g.bus = *bus;
      g.pg = -pq.value().first;
      g.qg = -pq.value().second;
      // The target voltage is fixed at 1 per unit here, and none is read from the injection.
      g.vg = 1.0;
      g.voltage_regulation_on = true;
      g.in_service = in_service.value();
      g.uid = id;
      new_generators.push_back(std::move(g));
    } else {
      net::Load l;
      l.bus = *bus;
      l.p = pq.value().first;
      l.q = pq.value().second;
      l.in_service = in_service.value();
      l.uid = id;
      new_loads.push_back(std::move(l));
    }
    ++count;
  }
  for (auto& l : new_loads) loads.push_back(std::move(l));
  for (auto& g : new_generators) generators.push_back(std::move(g));
  if (count > 0)
    ctx.sink.add(std::to_string(count) +
                     " EquivalentInjection(s) at boundary nodes mapped to loads/generators (p/q at "
                     "the tie point)",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  return std::nullopt;
}

// Returns nothing because a bad record never stops the read: it ends up in the unplaced list and
// is reported. Every placed one is appended as an additional load beside those already at its bus.
void read_sv_injections(CgmesAssemblyContext& ctx, std::vector<net::Load>& loads) {
  const auto& store = ctx.store;
  std::vector<std::string> placed, unplaced;
  for (std::size_t i : objects_of_class(store, "SvInjection")) {
    const std::string id(object_id_at(store, i));
    const auto node = property_reference(store, id, "SvInjection.TopologicalNode");
    const auto bus = node ? bus_index_of_topological_node(ctx, *node) : std::nullopt;
    auto p = property_f64(store, id, "SvInjection.pInjection");
    auto q = property_f64(store, id, "SvInjection.qInjection");
    // A failed read of p or q makes the record unplaced, whereas an absent value passes this test
    // and counts as 0 below.
    if (!bus || !p || !q) {
      unplaced.push_back(id);
      continue;
    }
    net::Load l;
    l.bus = *bus;
    l.p = p.value().value_or(0.0);
    l.q = q.value().value_or(0.0);
    l.uid = id;
    loads.push_back(std::move(l));
    placed.push_back(id);
  }
  if (!placed.empty())
    ctx.sink.add(std::to_string(placed.size()) + " SvInjection(s) " + sample_list(placed) +
                     " read as loads of their `pInjection` and `qInjection` at their "
                     "TopologicalNode's bus: the injection the solved state leaves there beyond "
                     "its equipment's, which the IIDM tools read as a fictitious load",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  if (!unplaced.empty())
    ctx.sink.add(std::to_string(unplaced.size()) + " SvInjection(s) " + sample_list(unplaced) +
                     " not read: no bus of the set's TopologicalNode, or a `pInjection` or "
                     "`qInjection` that is no finite number",
                 &codes::READ_CGMES_RECORD_UNMAPPED);
}

// Takes the section count from the first source that states one: the SSH assignment, the solved
// state, the normal count, then the caller's default. The result is rounded and never negative, so
// 2.5 gives 3 and -1 gives 0.
TxResult<std::uint64_t> shunt_sections(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                       std::string_view compensator, double default_sections) {
  KV_TRY(ssh, property_f64(store, compensator, "ShuntCompensator.sections"));
  std::optional<double> sv;
  // Several state records may refer to one compensator. The first that carries a value is used and
  // the rest are not read.
  for (const auto& s :
       reverse_references(store, "SvShuntCompensatorSections.ShuntCompensator", compensator)) {
    KV_TRY(v, property_f64(store, s, "SvShuntCompensatorSections.sections"));
    if (v) {
      sv = v;
      break;
    }
  }
  double value;
  if (ssh) {
    value = *ssh;
    // The state variable is read even when the SSH value wins, so that a difference between the
    // two can be reported.
    if (sv && std::fabs(*sv - *ssh) > kEpsilon)
      sink.add("`SvShuntCompensatorSections.sections` for `" + std::string(compensator) + "` is " +
                   plain(*sv) + " while the SSH `ShuntCompensator.sections` assignment is " +
                   plain(*ssh) +
                   "; the shunt keeps the SSH assignment and the state variable count is not "
                   "retained",
               &codes::READ_CGMES_FIELD_UNMAPPED);
  } else if (sv) {
    value = *sv;
  } else {
    KV_TRY(normal, property_f64(store, compensator, "ShuntCompensator.normalSections"));
    value = normal.value_or(default_sections);
  }
  // Rounding and saturation are left to count_of. The result is not limited to the number of
  // sections that exist, which is up to the callers.
  return count_of(std::max(value, 0.0));
}

// Describes how a shunt is switched: its blocks, its mode and the voltage band it holds. The
// blocks are taken over by the result.
TxResult<std::optional<net::SwitchedShuntControl>> shunt_control(
    CgmesAssemblyContext& ctx, std::string_view compensator, std::vector<net::ShuntBlock> blocks,
    bool switched) {
  using R = std::optional<net::SwitchedShuntControl>;
  const auto& store = ctx.store;
  const auto control = property_reference(store, compensator, "RegulatingCondEq.RegulatingControl");
  // A shunt that has no regulating control and can't be switched needs no control record. With
  // switched set, one is made even without a regulating control, so that the blocks are kept.
  if (!control && !switched) return R{};
  KV_TRY(ce, property_bool(store, compensator, "RegulatingCondEq.controlEnabled"));
  net::SwitchedShuntControl c;
  c.rmpct = 100.0;
  if (!control) {
    // With no regulating control there is no target or band to fill in, and the compensator's own
    // flag alone decides the mode.
    c.mode = ce.value_or(false) ? net::SwitchedShuntMode::discrete : net::SwitchedShuntMode::locked;
  } else {
    KV_TRY(enabled, property_bool(store, *control, "RegulatingControl.enabled"));
    // Stays 1 when the control has no terminal or the terminal has no bus. The band is then left
    // in kV instead of per unit.
    double base = 1.0;
    if (auto terminal = property_reference(store, *control, "RegulatingControl.Terminal")) {
      KV_TRY(ref, terminal_reference(store, *terminal));
      c.regulating_terminal = std::move(ref);
      if (auto bus = node_key_bus(ctx, *terminal)) {
        c.control_bus = *bus;
        base = bus_base_kv(ctx, *bus);
      }
    }
    // Protects the two divisions below from a zero, negative or NaN base voltage.
    if (!(base > 0)) base = 1.0;
    const double f = target_value_multiplier(store, *control, ctx.sink);
    KV_TRY(t, property_f64(store, *control, "RegulatingControl.targetValue"));
    KV_TRY(d, property_f64(store, *control, "RegulatingControl.targetDeadband"));
    // The deadband is the full width, so half of it lies on either side of the target. A target of
    // 110 kV with a deadband of 2.2 kV at a 110 kV bus gives m = 1.1, vhigh = 1.01 and vlow =
    // 0.99.
    const double h = t.value_or(0.0) * f;
    const double m = d.value_or(0.0) * f * 0.5;
    c.vhigh = (h + m) / base;
    c.vlow = (h - m) / base;
    // A control that is not discrete adjusts the admittance continuously.
    KV_TRY(discrete, property_bool(store, *control, "RegulatingControl.discrete"));
    // Regulation needs controlEnabled stated as true, while an absent enabled flag counts as true.
    // This is the reverse of the defaults for machines above. An absent discrete flag means
    // switching in steps.
    c.mode = !(ce.value_or(false) && enabled.value_or(true)) ? net::SwitchedShuntMode::locked
             : discrete.value_or(true)                      ? net::SwitchedShuntMode::discrete
                                                            : net::SwitchedShuntMode::continuous;
  }
  c.blocks = std::move(blocks);
  return R{std::move(c)};
}

// Reads linear compensators, equivalent shunts and nonlinear compensators, in that order. Objects
// without a bus are passed over without a finding.
TxResult<std::vector<net::Shunt>> read_shunts(CgmesAssemblyContext& ctx) {
  const auto& store = ctx.store;
  std::vector<net::Shunt> out;
  for (std::size_t i : objects_of_class(store, "LinearShuntCompensator")) {
    const std::string id(object_id_at(store, i));
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) continue;
    const double v = bus_base_kv(ctx, *bus);
    // Siemens times the square of the voltage in kV gives MW or Mvar at base voltage. At 110 kV a
    // section of 0.001 S comes to 12.1 Mvar.
    const double v2 = v * v;
    KV_TRY(n, shunt_sections(store, ctx.sink, id, 1.0));
    KV_TRY(max_v, property_f64(store, id, "ShuntCompensator.maximumSections"));
    const double nd = static_cast<double>(n);
    // With no maximum stated, the bank is taken to have as many sections as are in use, but at
    // least one.
    const double max_sections = max_v ? *max_v : std::max(nd, 1.0);
    // The block must be able to hold the sections in use. With 3 in use and a stated maximum of 2,
    // the count becomes 3.
    const std::uint64_t big_n = count_of(std::max(max_sections, nd));
    KV_TRY(gs, property_f64(store, id, "LinearShuntCompensator.gPerSection"));
    KV_TRY(bs, property_f64(store, id, "LinearShuntCompensator.bPerSection"));
    const double g = gs.value_or(0.0) * v2, b = bs.value_or(0.0) * v2;
    net::Shunt s;
    s.bus = *bus;
    // The shunt carries the admittance of the sections in use, while the block passed to
    // shunt_control below carries that of a single section.
    s.g = g * nd;
    s.b = b * nd;
    s.section_count = capped(n);
    s.uid = id;
    KV_TRY(in_service, equipment_in_service(ctx, id));
    s.in_service = in_service;
    // One block of equal steps describes the whole bank. A single section counts as switchable
    // only through a regulating control, so without one the shunt gets no control record.
    KV_TRY(control, shunt_control(ctx, id, {net::ShuntBlock{capped(big_n), g, b}}, big_n >= 2));
    s.control = std::move(control);
    out.push_back(std::move(s));
  }
  // An EquivalentShunt is a fixed admittance, unless it is an equivalent
  // branch's end charging (read with the branch).
  for (std::size_t i : objects_of_class(store, "EquivalentShunt")) {
    const std::string id(object_id_at(store, i));
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) continue;
    // An end shunt that belongs to an equivalent branch must not be added here as well, or its
    // admittance would count twice.
    KV_TRY(folded, equivalent_branch_end(ctx, id));
    if (folded) continue;
    const double v = bus_base_kv(ctx, *bus);
    KV_TRY(g, property_f64(store, id, "EquivalentShunt.g"));
    KV_TRY(b, property_f64(store, id, "EquivalentShunt.b"));
    net::Shunt s;
    s.bus = *bus;
    s.g = g.value_or(0.0) * v * v;
    s.b = b.value_or(0.0) * v * v;
    s.uid = id;
    KV_TRY(in_service, equipment_in_service(ctx, id));
    s.in_service = in_service;
    out.push_back(std::move(s));
  }
  for (std::size_t i : objects_of_class(store, "NonlinearShuntCompensator")) {
    const std::string id(object_id_at(store, i));
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) continue;
    const double v = bus_base_kv(ctx, *bus);
    const double v2 = v * v;
    // The default is 0 sections here, against 1 for a linear compensator. If no count is stated
    // anywhere, a nonlinear compensator contributes no admittance.
    KV_TRY(n, shunt_sections(store, ctx.sink, id, 0.0));
    struct Point {
      std::uint64_t number;
      double g, b;
    };
    std::vector<Point> points;
    for (const auto& p : reverse_references(
             store, "NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", id)) {
      KV_TRY(number, property_f64(store, p, "NonlinearShuntCompensatorPoint.sectionNumber"));
      if (!number) continue;
      const std::uint64_t k = count_of(*number);
      // Sections are numbered from 1, so a point whose number rounds to 0 or lies below it has no
      // place in the sequence.
      if (k == 0) continue;
      KV_TRY(pg, property_f64(store, p, "NonlinearShuntCompensatorPoint.g"));
      KV_TRY(pb, property_f64(store, p, "NonlinearShuntCompensatorPoint.b"));
      points.push_back(Point{k, pg.value_or(0.0) * v2, pb.value_or(0.0) * v2});
    }
    // Sections are switched in by number, so the sum below needs the points in this order. Points
    // that share a number keep the order in which they were read.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point& a, const Point& b) { return a.number < b.number; });
    KV_TRY(max_v, property_f64(store, id, "ShuntCompensator.maximumSections"));
    const double declared = max_v ? *max_v : static_cast<double>(points.size());
    const std::uint64_t big_n = count_of(std::max(declared, static_cast<double>(n)));
    // The points cover the range when their count matches and the sorted numbers run 1, 2, 3 and
    // so on. Numbers 1, 2, 2 with three sections fail at the third. A gap is only reported, and
    // the points found are still used.
    bool covers = points.size() == big_n;
    for (std::size_t k = 0; covers && k < points.size(); ++k) covers = points[k].number == k + 1;
    if (!covers)
      ctx.sink.add("NonlinearShuntCompensator " + id +
                   ": section point numbers do not cover 1 through " + std::to_string(big_n));
    std::vector<net::ShuntBlock> blocks;
    blocks.reserve(points.size());
    // Each point becomes a block of a single step, because unlike in a linear bank the steps may
    // differ.
    for (const auto& p : points) blocks.push_back(net::ShuntBlock{1, p.g, p.b});
    // There may be fewer points than sections in use. The limit keeps the loop below inside
    // blocks, and it is also the count that is stored.
    const std::uint64_t k = std::min<std::uint64_t>(n, points.size());
    net::Shunt s;
    s.bus = *bus;
    // Negative zero leaves every addend unchanged, even another -0.0, whereas starting from 0.0
    // would turn a sum of negative zeros positive. With no section in use the fields stay -0.0.
    s.g = -0.0;
    s.b = -0.0;
    for (std::uint64_t j = 0; j < k; ++j) {
      s.g += blocks[j].g;
      s.b += blocks[j].b;
    }
    s.section_count = capped(k);
    s.uid = id;
    KV_TRY(in_service, equipment_in_service(ctx, id));
    s.in_service = in_service;
    // The blocks are moved away here, so the sum over them has to be finished first.
    KV_TRY(control, shunt_control(ctx, id, std::move(blocks), true));
    s.control = std::move(control);
    out.push_back(std::move(s));
  }
  return out;
}

// Reads susceptance bounds, mode, set points and operating state of each compensator that has a
// bus. The regulating control takes precedence over the compensator's own properties wherever both
// may state a value.
TxResult<std::vector<net::StaticVarCompensator>> read_static_var_compensators(
    CgmesAssemblyContext& ctx) {
  const auto& store = ctx.store;
  std::vector<net::StaticVarCompensator> out;
  for (std::size_t i : objects_of_class(store, "StaticVarCompensator")) {
    const std::string id(object_id_at(store, i));
    const auto bus = terminal_bus(ctx, id, 0);
    if (!bus) {
      ctx.sink.add("StaticVarCompensator " + object_name(store, id) +
                   ": no terminal on a topological node; skipped");
      continue;
    }
    net::StaticVarCompensator s;
    s.bus = *bus;
    KV_TRY(ind, property_f64(store, id, "StaticVarCompensator.inductiveRating"));
    KV_TRY(cap, property_f64(store, id, "StaticVarCompensator.capacitiveRating"));
    const double li = ind.value_or(0.0), lc = cap.value_or(0.0);
    // A rating so small that its inverse overflows has no finite bound either.
    const auto inverse = [](double x) { return x != 0 && std::isfinite(1.0 / x) ? 1.0 / x : 0.0; };
    // The ratings are reactances, so the bound is the inverse: -50 gives -0.02 S as the lower
    // bound and 40 gives 0.025 S as the upper. A zero or absent rating yields 0 and is reported
    // below.
    s.b_min_siemens = inverse(li);
    s.b_max_siemens = inverse(lc);
    if (s.b_min_siemens == 0 || s.b_max_siemens == 0)
      ctx.sink.add("StaticVarCompensator " + object_name(store, id) +
                   ": zero or missing inductive/capacitive rating has no finite susceptance; "
                   "using 0 S for that bound");
    const auto control = property_reference(store, id, "RegulatingCondEq.RegulatingControl");
    std::optional<std::string> mode;
    // The control's mode is asked first, and the compensator's own mode serves when there is no
    // control or it states none.
    if (control) mode = property_reference(store, *control, "RegulatingControl.mode");
    if (!mode) mode = property_reference(store, id, "StaticVarCompensator.sVCControlMode");
    const bool reactive = mode && core::text::ascii_ieq(after_last_dot(*mode), "reactivePower");
    // Only reactivePower, compared without regard to case, selects reactive regulation. Every
    // other mode, and no mode at all, means voltage.
    s.regulation_mode =
        reactive ? net::SvcRegulationMode::reactive_power : net::SvcRegulationMode::voltage;
    std::optional<double> target;
    if (control) {
      KV_TRY(t, property_f64(store, *control, "RegulatingControl.targetValue"));
      target = t;
    }
    // A target exists only when a control does, so reading *control here is valid. In reactive
    // mode the target is no voltage, and the voltage set point then comes from the compensator's
    // own property.
    if (!reactive && target) {
      s.voltage_setpoint_kv = *target * target_value_multiplier(store, *control, ctx.sink);
    } else {
      KV_TRY(vset, property_f64(store, id, "StaticVarCompensator.voltageSetPoint"));
      s.voltage_setpoint_kv = vset.value_or(0.0);
    }
    KV_TRY(own_q, property_f64(store, id, "StaticVarCompensator.q"));
    // The target is taken as it stands, without the unit multiplier that the voltage branch
    // applies.
    if (reactive) s.reactive_power_setpoint_mvar = target ? *target : own_q.value_or(0.0);
    KV_TRY(ce, property_bool(store, id, "RegulatingCondEq.controlEnabled"));
    if (!control) {
      s.regulating = ce.value_or(false);
    } else {
      KV_TRY(en, property_bool(store, *control, "RegulatingControl.enabled"));
      // A controlEnabled stated as false always wins, and comparing with an optional false tells
      // that apart from an absent flag. Otherwise the control's enabled flag decides, then
      // controlEnabled, and with neither stated the compensator doesn't regulate.
      s.regulating = ce == std::optional<bool>(false) ? false : en ? *en : ce.value_or(false);
      if (auto terminal = property_reference(store, *control, "RegulatingControl.Terminal")) {
        KV_TRY(ref, terminal_reference(store, *terminal));
        s.regulating_terminal = std::move(ref);
      }
    }
    // The first terminal with a solved flow supplies both values, so p and q are never mixed from
    // the flow and the compensator's own properties.
    std::optional<std::pair<double, double>> sv;
    if (const auto* terminals = ctx.terminals.terminals_of(id);
        terminals && !ctx.power_flows.empty())
      for (const auto& t : *terminals)
        if (auto it = ctx.power_flows.find(t); it != ctx.power_flows.end()) {
          sv = it->second;
          break;
        }
    // The solved flow at its terminal is the compensator's state; its own q
    // (SSH) is the reactive set point it holds, the state only without a
    // solved flow.
    KV_TRY(own_p, property_f64(store, id, "StaticVarCompensator.p"));
    s.p = sv ? sv->first : own_p.value_or(0.0);
    s.q = sv ? sv->second : own_q.value_or(0.0);
    KV_TRY(in_service, equipment_in_service(ctx, id));
    s.in_service = in_service;
    s.uid = id;
    out.push_back(std::move(s));
  }
  return out;
}

// Looks at the first two terminals only, the two ends of a switch. Equipment without terminals is
// not called disconnected, and neither is a terminal whose state is anything but false.
bool disconnected_terminal(const CgmesTerminalIndex& terminals, std::string_view equipment) {
  const auto* ts = terminals.terminals_of(equipment);
  if (!ts) return false;
  for (std::size_t k = 0; k < 2 && k < ts->size(); ++k)
    if (terminals.connected_of((*ts)[k]) == false) return true;
  return false;
}

// Makes a switch for each object that joins two different buses. Switches inside one bus and
// closed switches found disconnected are counted, and each group is reported once at the end.
TxResult<std::vector<net::Switch>> read_switches(CgmesAssemblyContext& ctx) {
  const auto& store = ctx.store;
  std::vector<net::Switch> out;
  std::uint64_t internal = 0;
  std::vector<std::string> opened;
  for (std::string_view cls : kSwitchClasses) {
    for (std::size_t i : objects_of_class(store, cls)) {
      const std::string id(object_id_at(store, i));
      const auto from = terminal_bus(ctx, id, 0);
      const auto to = terminal_bus(ctx, id, 1);
      // A switch needs a bus at both ends. One with a missing end is left out without a finding.
      if (!from || !to) continue;
      // Both ends on one bus means the topology has already merged them, so a switch record would
      // join the bus to itself.
      if (*from == *to) {
        ++internal;
        continue;
      }
      KV_TRY(open, property_bool(store, id, "Switch.open"));
      // The present state comes first, then the normal one, and with neither stated the switch is
      // taken as closed.
      std::optional<bool> state = open;
      if (!state) {
        KV_TRY(normal, property_bool(store, id, "Switch.normalOpen"));
        state = normal;
      }
      KV_TRY(rated, property_f64(store, id, "Switch.ratedCurrent"));
      net::Switch s;
      s.from = *from;
      s.to = *to;
      s.closed = !state.value_or(false);
      // A closed switch with a disconnected terminal connects nothing, as
      // pypowsybl reads it: open.
      if (s.closed && disconnected_terminal(ctx.terminals, id)) {
        s.closed = false;
        opened.emplace_back(id);
      }
      s.current_rating = rated;
      // The SvPowerFlow of each terminal is that end's flow into the switch.
      if (const auto* ts = ctx.terminals.terminals_of(id); ts && !ctx.power_flows.empty()) {
        // Row k holds the flow fields of terminal k, matching from and to, which were taken from
        // terminals 0 and 1. An end without a solved flow leaves its two fields empty.
        std::optional<double>* ends[2][2] = {{&s.pf, &s.qf}, {&s.pt, &s.qt}};
        for (std::size_t k = 0; k < 2 && k < ts->size(); ++k)
          if (const auto it = ctx.power_flows.find((*ts)[k]); it != ctx.power_flows.end()) {
            *ends[k][0] = it->second.first;
            *ends[k][1] = it->second.second;
          }
      }
      s.uid = id;
      out.push_back(std::move(s));
    }
  }
  if (!opened.empty())
    ctx.sink.add(std::to_string(opened.size()) + " closed switch(es) " + sample_list(opened) +
                     " with a disconnected terminal (ACDCTerminal.connected false) connect "
                     "nothing and were read open",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  // The wording follows how the buses were formed, since the same switch may lie inside a
  // calculated bus and yet between two topological nodes.
  if (internal > 0)
    ctx.sink.add(std::to_string(internal) + " switch(es) internal to one " +
                     (ctx.calculated ? "calculated bus" : "topological node") +
                     " are represented by the topology itself",
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  return out;
}

}  // namespace kelvane::tx::format::cgmes::read
