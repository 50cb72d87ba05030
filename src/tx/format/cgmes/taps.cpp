// Tap changers: which changers an end has, the step it stands at, its table or
// computed steps, the ratio factor and phase angle folded into branches, and
// the tap changer records kept for writers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/diagnostic/codes.hpp"
#include "tx/format/cgmes/equipment.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;

// Evaluates the expression once, returns its error from the enclosing function, or declares `var`
// with the value moved out. It expands to several statements, so it needs a braced block around
// it, and `var_r` stays in scope, so a name can be used once per scope.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

// Rounds to the nearest whole step, halves away from zero: 2.5 gives 3 and -2.5 gives -3. NaN
// gives 0, and values outside the 32-bit range, infinities included, give the nearest limit.
std::int32_t round_step(double value) {
  if (std::isnan(value)) return 0;
  // The constant is the largest double below 0.5. Adding 0.5 itself would carry an input of
  // 0.49999999999999994 up to 1.0 in the addition, and so to step 1 instead of 0.
  const double r = std::copysign(std::trunc(std::fabs(value) + 0.49999999999999994), value);
  // Converting a double beyond the integer's range is undefined behaviour, so both ends are cut
  // off before the cast.
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Gives the part after the last dot as a view of the caller's text. Text without a dot comes back
// whole, and text ending in a dot gives an empty view.
std::string_view after_last_dot(std::string_view text) {
  const auto dot = text.rfind('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

namespace {

// The order is a priority: phase_tap_changer_of_end returns a changer of an earlier class before
// one of a later class.
constexpr std::string_view kPhaseClasses[] = {"PhaseTapChangerLinear", "PhaseTapChangerSymmetrical",
                                              "PhaseTapChangerAsymmetrical",
                                              "PhaseTapChangerTabular"};

// The fallback stands for an absent value alone; an error from reading the property is passed on
// to the caller.
TxResult<double> value_or(const CgmesObjectStore& store, std::string_view id,
                          std::string_view property, double fallback) {
  KV_TRY(v, property_f64(store, id, property));
  return v.value_or(fallback);
}

// The step a changer stands at: its SSH step, the solved position, else the
// neutral step (0 when absent).
TxResult<double> current_step(const CgmesObjectStore& store, std::string_view changer) {
  KV_TRY(step, property_f64(store, changer, "TapChanger.step"));
  if (step) return *step;
  KV_TRY(sv, sv_tap_position(store, changer));
  // Returned unrounded, like the other sources. Step lists round it in step_at_position, while the
  // linear formulas use a fraction as it is.
  if (sv) return *sv;
  return value_or(store, changer, "TapChanger.neutralStep", 0.0);
}

// The first present value of several properties, in order.
TxResult<std::optional<double>> first_of(const CgmesObjectStore& store, std::string_view id,
                                         std::initializer_list<std::string_view> properties) {
  // Stops at the first value found, so the properties after it are not read here and this call
  // does not count them as consumed.
  for (auto p : properties) {
    KV_TRY(v, property_f64(store, id, p));
    if (v) return v;
  }
  return std::optional<double>{};
}

// Fills the reactance deviations of computed phase steps.
std::optional<TxError> phase_step_reactances(const CgmesObjectStore& store,
                                             std::string_view changer, bool asymmetrical,
                                             double theta,
                                             std::vector<net::TapChangerStep>& steps) {
  // An empty result means no error, not that anything was filled in. Each early exit below leaves
  // the deviations of the steps as they were.
  const auto end = property_reference(store, changer, "PhaseTapChanger.TransformerEnd");
  if (!end) return std::nullopt;
  auto x0r = value_or(store, *end, "PowerTransformerEnd.x", 0.0);
  if (!x0r) return std::move(x0r).error();
  const double x0 = x0r.value();
  // The end's reactance is the divisor of the percentage below.
  if (x0 == 0) return std::nullopt;
  auto xmin_r = first_of(
      store, changer,
      {"PhaseTapChanger.xStepMin", "PhaseTapChangerLinear.xMin", "PhaseTapChangerNonLinear.xMin"});
  if (!xmin_r) return std::move(xmin_r).error();
  // An absent or negative minimum is replaced by the end's own reactance, which makes the
  // deviation 0 where the curve is at its lowest.
  double xmin = xmin_r.value() && *xmin_r.value() >= 0 ? *xmin_r.value() : x0;
  auto xmax_r = first_of(
      store, changer,
      {"PhaseTapChanger.xStepMax", "PhaseTapChangerLinear.xMax", "PhaseTapChangerNonLinear.xMax"});
  if (!xmax_r) return std::move(xmax_r).error();
  if (!xmax_r.value()) return std::nullopt;
  const double xmax = *xmax_r.value();
  // The minimum can still be negative here when it was taken from a negative end reactance. The
  // check for an empty list must come before `steps.front()`.
  if (xmax < xmin || xmin < 0 || xmax <= 0 || steps.empty()) return std::nullopt;
  // The largest signed angle, not the largest magnitude, is the point where the curve reaches the
  // maximum reactance.
  double a_deg = steps.front().alpha_degrees;
  for (const auto& s : steps) a_deg = std::max(a_deg, s.alpha_degrees);
  const double a = a_deg * std::numbers::pi / 180.0;
  // Both formulas divide by the tangent or sine of this angle.
  if (a == 0) return std::nullopt;
  for (auto& s : steps) {
    const double alpha = s.alpha_degrees * std::numbers::pi / 180.0;
    // The factor is 0 at zero shift and 1 at the largest angle, so the reactance runs from minimum
    // to maximum. Symmetrical example: minimum and end reactance 10, maximum 14, largest angle 30
    // degrees. At 15 degrees the factor is about 0.504, the reactance about 11.02 and the
    // deviation about 10.2 percent.
    double f;
    if (asymmetrical) {
      f = (std::tan(alpha) / std::tan(a)) * (std::sin(theta) - std::tan(a) * std::cos(theta)) /
          (std::sin(theta) - std::tan(alpha) * std::cos(theta));
    } else {
      f = std::sin(alpha / 2) / std::sin(a / 2);
    }
    const double x = xmin + (xmax - xmin) * f * f;
    const double dev = (x - x0) * 100.0 / x0;
    // The asymmetrical divisor can vanish at some angles; a result that is not finite is stored as
    // no deviation.
    s.reactance_deviation_percent = std::isfinite(dev) ? dev : 0.0;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ratio_tap_changer_of_end(const CgmesObjectStore& store,
                                                    std::string_view end) {
  // The end's own reference wins and its target's class is not checked. Changers that point at the
  // end are looked at when it states none, and there the class must match.
  if (auto direct = property_reference(store, end, "TransformerEnd.RatioTapChanger")) return direct;
  for (auto& c : reverse_references(store, "RatioTapChanger.TransformerEnd", end))
    if (object_class(store, c) == "RatioTapChanger") return std::move(c);
  return std::nullopt;
}

std::optional<std::string> phase_tap_changer_of_end(const CgmesObjectStore& store,
                                                    std::string_view end) {
  // As for ratio changers, a reference stated by the end itself is taken without looking at the
  // class.
  if (auto direct = property_reference(store, end, "TransformerEnd.PhaseTapChanger")) return direct;
  const auto candidates = reverse_references(store, "PhaseTapChanger.TransformerEnd", end);
  // Classes form the outer loop so that their order decides, not the order of the candidates: with
  // a tabular changer listed before a linear one, the linear one is returned.
  for (auto cls : kPhaseClasses)
    for (const auto& c : candidates)
      if (object_class(store, c) == cls) return c;
  return std::nullopt;
}

TxResult<std::optional<double>> sv_tap_position(const CgmesObjectStore& store,
                                                std::string_view changer) {
  // An SvTapStep without a position is passed over, and the first one that has a position decides.
  for (const auto& s : reverse_references(store, "SvTapStep.TapChanger", changer)) {
    KV_TRY(v, property_f64(store, s, "SvTapStep.position"));
    if (v) return v;
  }
  return std::optional<double>{};
}

// Reads the steps of the table a changer refers to, sorted by position. No table reference and a
// table without usable points both give an empty optional, which callers take as the sign to
// compute the steps or do without; an error means a value could not be read.
TxResult<std::optional<std::vector<net::TapChangerStep>>> tap_changer_table(
    const CgmesObjectStore& store, std::string_view changer, bool phase) {
  using R = std::optional<std::vector<net::TapChangerStep>>;
  const auto table = property_reference(store, changer,
                                        phase ? "PhaseTapChangerTabular.PhaseTapChangerTable"
                                              : "RatioTapChanger.RatioTapChangerTable");
  if (!table) return R{};
  const std::string_view point_class =
      phase ? "PhaseTapChangerTablePoint" : "RatioTapChangerTablePoint";
  std::vector<net::TapChangerStep> steps;
  for (const auto& p : reverse_references(store,
                                          phase ? "PhaseTapChangerTablePoint.PhaseTapChangerTable"
                                                : "RatioTapChangerTablePoint.RatioTapChangerTable",
                                          *table)) {
    // Objects of another class that name the table are not points of it for this kind of changer.
    if (object_class(store, p) != point_class) continue;
    net::TapChangerStep s;
    KV_TRY(step, value_or(store, p, "TapChangerTablePoint.step", 0.0));
    s.position = round_step(step);
    // Absent values default to a neutral step: ratio 1, angle 0 and no deviation.
    KV_TRY(ratio, value_or(store, p, "TapChangerTablePoint.ratio", 1.0));
    s.rho = ratio;
    if (phase) {
      KV_TRY(angle, value_or(store, p, "PhaseTapChangerTablePoint.angle", 0.0));
      s.alpha_degrees = angle;
    }
    KV_TRY(r, value_or(store, p, "TapChangerTablePoint.r", 0.0));
    KV_TRY(x, value_or(store, p, "TapChangerTablePoint.x", 0.0));
    KV_TRY(g, value_or(store, p, "TapChangerTablePoint.g", 0.0));
    KV_TRY(b, value_or(store, p, "TapChangerTablePoint.b", 0.0));
    s.resistance_deviation_percent = r;
    s.reactance_deviation_percent = x;
    s.conductance_deviation_percent = g;
    s.susceptance_deviation_percent = b;
    steps.push_back(s);
  }
  if (steps.empty()) return R{};
  // The sort is stable, so points stating the same step keep their order, and step_at_position
  // then picks the first of them.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  return R{std::move(steps)};
}

// Computes one step for each position from low to high, by the formula of the changer's class. An
// absent low step counts as 0, an absent high step as the low one, giving a single step.
TxResult<std::vector<net::TapChangerStep>> tap_changer_steps(const CgmesObjectStore& store,
                                                             std::string_view changer, bool phase) {
  KV_TRY(low_v, property_f64(store, changer, "TapChanger.lowStep"));
  const std::int32_t low = round_step(low_v.value_or(0.0));
  KV_TRY(high_v, property_f64(store, changer, "TapChanger.highStep"));
  const std::int32_t high = high_v ? round_step(*high_v) : low;
  // The difference is taken in 64 bits because two 32-bit limits can lie further apart than 32
  // bits hold. The bound also caps the allocation below at 10001 steps.
  if (high < low || static_cast<std::int64_t>(high) - low > 10000)
    return read_error("tap changer `" + std::string(changer) +
                      "` has an invalid low/high step range");
  KV_TRY(neutral_v, property_f64(store, changer, "TapChanger.neutralStep"));
  // Without a neutral step the low step is the origin, so the first computed step has no
  // deviation.
  const std::int32_t m = neutral_v ? round_step(*neutral_v) : low;
  KV_TRY(du_v, first_of(store, changer,
                        {"RatioTapChanger.stepVoltageIncrement",
                         "PhaseTapChangerNonLinear.voltageStepIncrement"}));
  const double du = du_v.value_or(0.0);
  KV_TRY(da, first_of(store, changer,
                      {"PhaseTapChangerLinear.stepPhaseShiftIncrement",
                       "PhaseTapChangerSymmetrical.stepPhaseShiftIncrement"}));
  KV_TRY(wca, property_f64(store, changer, "PhaseTapChangerAsymmetrical.windingConnectionAngle"));
  // Without a connection angle the added voltage is taken at right angles, 90 degrees.
  const double theta = wca ? *wca * std::numbers::pi / 180.0 : std::numbers::pi / 2;
  const std::string cls(phase ? object_class(store, changer).value_or("") : "");
  const double deg = 180.0 / std::numbers::pi;
  std::vector<net::TapChangerStep> steps;
  steps.reserve(static_cast<std::size_t>(high - low) + 1);
  // The counter is 64 bits wide so that it can pass a high step equal to the largest 32-bit value
  // and end the loop.
  for (std::int64_t p = low; p <= high; ++p) {
    const double k = static_cast<double>(p - m);
    net::TapChangerStep s;
    s.position = static_cast<std::int32_t>(p);
    if (!phase) {
      // Four steps below neutral at 1.25 percent each give 1 - 4 * 1.25 / 100 = 0.95.
      s.rho = 1 + k * du / 100;
    } else if (cls == "PhaseTapChangerSymmetrical") {
      // A stated angle per step is preferred to one derived from the voltage increment. Derived,
      // ten steps of 1 percent give 2 * atan(0.05), about 5.72 degrees.
      s.alpha_degrees = da ? k * *da : 2 * std::atan(k * du / 200) * deg;
    } else if (cls == "PhaseTapChangerAsymmetrical") {
      // Adds a voltage of size `u` at angle `theta` to a unit voltage; the sum's length is the
      // ratio and its direction the shift. With ten steps of 1 percent at 90 degrees, `u` is 0.1,
      // the ratio about 1.005 and the angle about 5.71 degrees.
      const double u = k * du / 100;
      s.rho = std::hypot(1 + u * std::cos(theta), u * std::sin(theta));
      s.alpha_degrees = std::atan2(u * std::sin(theta), 1 + u * std::cos(theta)) * deg;
    } else {
      // Every other phase class is treated as linear; without an increment its angles are all 0.
      s.alpha_degrees = k * da.value_or(0.0);
    }
    steps.push_back(s);
  }
  // Runs after the loop because the curve is scaled by the largest angle of the whole list.
  if (phase)
    if (auto e = phase_step_reactances(store, changer, cls == "PhaseTapChangerAsymmetrical", theta,
                                       steps))
      return std::move(*e);
  return steps;
}

// Rounds the position and returns the first step that has it, so 7.6 finds step 8. A position
// outside the list gives none; it is not moved to the nearest end.
std::optional<net::TapChangerStep> step_at_position(std::vector<net::TapChangerStep> steps,
                                                    double position) {
  const std::int32_t p = round_step(position);
  for (auto& s : steps)
    if (s.position == p) return s;
  return std::nullopt;
}

// A table takes precedence over computed steps. A ratio changer without a table gives none here,
// as ratio_tap_factor has the formula for that case, and so does a phase class without a formula.
TxResult<std::optional<net::TapChangerStep>> step_in_force(const CgmesObjectStore& store,
                                                            std::string_view changer, bool phase) {
  using R = std::optional<net::TapChangerStep>;
  KV_TRY(table, tap_changer_table(store, changer, phase));
  std::vector<net::TapChangerStep> steps;
  if (table) {
    steps = std::move(*table);
  } else if (phase) {
    const std::string cls(object_class(store, changer).value_or(""));
    if (cls != "PhaseTapChangerSymmetrical" && cls != "PhaseTapChangerAsymmetrical" &&
        cls != "PhaseTapChangerLinear")
      return R{};
    KV_TRY(computed, tap_changer_steps(store, changer, true));
    steps = std::move(computed);
  } else {
    return R{};
  }
  KV_TRY(n, current_step(store, changer));
  return step_at_position(std::move(steps), n);
}

TxResult<double> ratio_tap_factor(const CgmesObjectStore& store, std::string_view changer) {
  KV_TRY(n, current_step(store, changer));
  KV_TRY(m, value_or(store, changer, "TapChanger.neutralStep", 0.0));
  KV_TRY(table, tap_changer_table(store, changer, false));
  // A table that lacks the current position does not end the search: the formula below then
  // serves.
  if (table)
    if (auto s = step_at_position(std::move(*table), n)) return s->rho;
  KV_TRY(du, value_or(store, changer, "RatioTapChanger.stepVoltageIncrement", 0.0));
  // The step is not rounded here: step 10.5 with neutral 8 and 1.25 percent per step gives 1 + 2.5
  // * 1.25 / 100 = 1.03125.
  return 1 + (n - m) * du / 100;
}

// Gives the ratio a phase changer adds to its shift. Tabular and asymmetrical changers can have
// one; the other classes give 1.
TxResult<double> phase_tap_ratio(const CgmesObjectStore& store, std::string_view changer) {
  const std::string cls(object_class(store, changer).value_or("PhaseTapChanger"));
  std::optional<std::vector<net::TapChangerStep>> steps;
  if (cls == "PhaseTapChangerTabular") {
    KV_TRY(table, tap_changer_table(store, changer, true));
    steps = std::move(table);
  } else if (cls == "PhaseTapChangerAsymmetrical") {
    KV_TRY(computed, tap_changer_steps(store, changer, true));
    steps = std::move(computed);
  }
  if (!steps) return 1.0;
  KV_TRY(n, current_step(store, changer));
  // A stated ratio that is zero, negative or not finite is replaced by 1, as is a position missing
  // from the list.
  if (auto s = step_at_position(std::move(*steps), n); s && std::isfinite(s->rho) && s->rho > 0)
    return s->rho;
  return 1.0;
}

// Gives the shift in degrees at the current step, with the sign turned for the second end. A
// position missing from the steps gives 0, and an unknown class gives 0 with a finding instead of
// an error.
TxResult<double> phase_tap_angle(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                 std::string_view changer, bool second_end) {
  const std::string cls(object_class(store, changer).value_or("PhaseTapChanger"));
  double angle = 0;
  if (cls == "PhaseTapChangerLinear") {
    KV_TRY(n, current_step(store, changer));
    KV_TRY(m, value_or(store, changer, "TapChanger.neutralStep", 0.0));
    KV_TRY(inc, value_or(store, changer, "PhaseTapChangerLinear.stepPhaseShiftIncrement", 0.0));
    // Computed directly, without a step list, so a fractional step counts and the low and high
    // steps are not needed.
    angle = (n - m) * inc;
  } else if (cls == "PhaseTapChangerTabular") {
    KV_TRY(n, current_step(store, changer));
    KV_TRY(table, tap_changer_table(store, changer, true));
    if (table)
      if (auto s = step_at_position(std::move(*table), n)) angle = s->alpha_degrees;
  } else if (cls == "PhaseTapChangerSymmetrical" || cls == "PhaseTapChangerAsymmetrical") {
    KV_TRY(n, current_step(store, changer));
    KV_TRY(steps, tap_changer_steps(store, changer, true));
    if (auto s = step_at_position(std::move(steps), n)) angle = s->alpha_degrees;
  } else {
    sink.add(cls + " " + object_name(store, changer) +
             ": phase tap changer type is not supported in the calculation projection; using "
             "zero shift");
  }
  return second_end ? -angle : angle;
}

// Builds one record per changer of each transformer end, so an end with both kinds gives two, the
// ratio changer first. A value that cannot be read ends the whole read with its error.
TxResult<std::vector<net::TapChanger>> read_transformer_tap_data(const CgmesObjectStore& store,
                                                                 CgmesFindingSink& sink) {
  std::vector<net::TapChanger> out;
  for (std::size_t i : objects_of_class(store, "PowerTransformerEnd")) {
    const std::string end(object_id_at(store, i));
    const auto transformer = property_reference(store, end, "PowerTransformerEnd.PowerTransformer");
    if (!transformer) continue;
    KV_TRY(number, property_f64(store, end, "TransformerEnd.endNumber"));
    std::uint8_t winding = 1;
    // Clamped before narrowing, since a cast alone would wrap an end number of 256 to 0. An end
    // without a number counts as winding 1.
    if (number) winding = static_cast<std::uint8_t>(std::clamp(round_step(*number), 0, 255));
    std::vector<std::pair<std::string, bool>> changers;
    if (auto r = ratio_tap_changer_of_end(store, end)) changers.emplace_back(std::move(*r), false);
    if (auto p = phase_tap_changer_of_end(store, end)) changers.emplace_back(std::move(*p), true);
    for (const auto& [changer, phase] : changers) {
      std::vector<net::TapChangerStep> steps;
      KV_TRY(low, property_f64(store, changer, "TapChanger.lowStep"));
      KV_TRY(neutral, property_f64(store, changer, "TapChanger.neutralStep"));
      KV_TRY(normal, property_f64(store, changer, "TapChanger.normalStep"));
      const auto control = property_reference(store, changer, "TapChanger.TapChangerControl");
      KV_TRY(table, tap_changer_table(store, changer, phase));
      // For phase changers from either source the angle is then turned by subtracting it from 0.0,
      // which keeps a zero angle at 0.0 where a unary minus would make it -0.0.
      if (table) {
        steps = std::move(*table);
      } else {
        KV_TRY(computed, tap_changer_steps(store, changer, phase));
        steps = std::move(computed);
      }
      // A kept step states its angle as IIDM does, the opposite of the CGMES
      // angle of the end it sits at.
      if (phase)
        for (auto& s : steps) s.alpha_degrees = 0.0 - s.alpha_degrees;
      KV_TRY(step, property_f64(store, changer, "TapChanger.step"));
      KV_TRY(solved, sv_tap_position(store, changer));
      KV_TRY(component, component_id("tap_changer", changer));
      KV_TRY(owner, component_id("branch", *transformer));
      // Optional fields start empty and are filled below from what the set states. `steps` is
      // moved from here and must not be used afterwards.
      net::TapChanger t{.component = std::move(component),
                        .transformer = std::move(owner),
                        .winding = winding,
                        .kind = phase ? net::TapChangerKind::phase : net::TapChangerKind::ratio,
                        .tap_position = std::nullopt,
                        .solved_tap_position = std::nullopt,
                        .low_tap_position = 0,
                        .neutral_tap_position = std::nullopt,
                        .normal_tap_position = std::nullopt,
                        .voltage_step_increment_percent = std::nullopt,
                        .load_tap_changing_capabilities = false,
                        .regulating = false,
                        .regulation_mode = std::nullopt,
                        .regulation_value = std::nullopt,
                        .target_deadband = std::nullopt,
                        .regulation_terminal = std::nullopt,
                        .steps = std::move(steps)};
      t.low_tap_position = low ? round_step(*low) : 0;
      if (neutral) t.neutral_tap_position = round_step(*neutral);
      if (normal) t.normal_tap_position = round_step(*normal);
      // Falls back from the stated step to normal, neutral and low, in that order. The solved
      // position does not stand in here, unlike in current_step, because the record carries it in
      // a field of its own.
      t.tap_position = step      ? round_step(*step)
                       : normal  ? round_step(*normal)
                       : neutral ? round_step(*neutral)
                                 : t.low_tap_position;
      if (solved) t.solved_tap_position = round_step(*solved);
      KV_TRY(inc, first_of(store, changer,
                           {"RatioTapChanger.stepVoltageIncrement",
                            "PhaseTapChangerNonLinear.voltageStepIncrement"}));
      // Left empty when absent, so that a missing increment stays distinct from one of 0.
      t.voltage_step_increment_percent = inc;
      KV_TRY(ltc, property_bool(store, changer, "TapChanger.ltcFlag"));
      t.load_tap_changing_capabilities = ltc.value_or(false);
      KV_TRY(enabled, property_bool(store, changer, "TapChanger.controlEnabled"));
      // The changer's own flag wins even when it is false; the control's flag is read when the
      // changer states none.
      if (enabled) {
        t.regulating = *enabled;
      } else if (control) {
        KV_TRY(rc_enabled, property_bool(store, *control, "RegulatingControl.enabled"));
        t.regulating = rc_enabled.value_or(false);
      }
      if (control) {
        if (auto mode = property_reference(store, *control, "RegulatingControl.mode")) {
          const auto text = after_last_dot(*mode);
          if (text == "voltage") {
            t.regulation_mode = net::TapChangerRegulationMode::voltage;
          } else if (text == "reactivePower") {
            t.regulation_mode = net::TapChangerRegulationMode::reactive_power;
          } else if (text == "activePower") {
            t.regulation_mode = net::TapChangerRegulationMode::active_power;
          } else if (text == "currentFlow") {
            t.regulation_mode = net::TapChangerRegulationMode::current;
          } else {
            // The record is kept with its mode empty, and the finding carries a code of its own
            // for the approximated value.
            sink.add("tap changer `" + changer + "` RegulatingControl.mode `" + std::string(text) +
                         "` has no Kelvane tap regulation mode; the typed control has no mode and "
                         "fresh CGMES output selects the default for the tap changer kind",
                     &codes::READ_CGMES_VALUE_APPROXIMATED);
          }
        }
        KV_TRY(target, property_f64(store, *control, "RegulatingControl.targetValue"));
        KV_TRY(deadband, property_f64(store, *control, "RegulatingControl.targetDeadband"));
        t.regulation_value = target;
        t.target_deadband = deadband;
        if (auto terminal = property_reference(store, *control, "RegulatingControl.Terminal")) {
          // A terminal that leads to no equipment leaves the reference empty without dropping the
          // record.
          KV_TRY(ref, terminal_reference(store, *terminal));
          t.regulation_terminal = std::move(ref);
        }
      }
      out.push_back(std::move(t));
    }
  }
  return out;
}

TxResult<std::optional<net::TerminalReference>> terminal_reference(const CgmesObjectStore& store,
                                                                   std::string_view terminal) {
  using R = std::optional<net::TerminalReference>;
  // An error is passed on, while a terminal without equipment gives an empty result.
  KV_TRY(id, terminal_equipment_id(store, terminal));
  if (!id) return R{};
  return R{net::TerminalReference{std::move(id->first), id->second}};
}

}  // namespace kelvane::tx::format::cgmes::read
