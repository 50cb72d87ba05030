// AC line segments, series compensators and power transformers as branches
// and three-winding transformers.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/cgmes/equipment.hpp"
#include "tx/format/common/ohm_line.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;

// Evaluates `expr` once, returns its error from the enclosing function, and otherwise leaves the
// moved value in `var`. It expands to several statements and also declares `var_r`, so it needs a
// braced scope of its own in loops and conditions, and `var` must be new in that scope.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

namespace {

// An absent property counts as 0, while an error from the read is still passed on, so a failed
// read is not mistaken for a missing value.
TxResult<double> number_or_zero(const CgmesObjectStore& store, std::string_view id,
                                std::string_view property) {
  KV_TRY(v, property_f64(store, id, property));
  return v.value_or(0.0);
}

// The solved flows of a branch: the SvPowerFlow of the terminals at its
// `from` and `to` ends, into the element (the sign the branch states them
// with). A branch states both ends or none, so one observed end leaves the
// solution out; the terminal's own record keeps that end.
void read_terminal_flows(const CgmesAssemblyContext& ctx, std::optional<std::string_view> from,
                         std::optional<std::string_view> to, net::Branch& b) {
  if (!from || !to || ctx.power_flows.empty()) return;
  const auto f = ctx.power_flows.find(*from);
  const auto t = ctx.power_flows.find(*to);
  if (f == ctx.power_flows.end() || t == ctx.power_flows.end()) return;
  b.solution = net::BranchSolution{f->second.first, f->second.second, t->second.first,
                                   t->second.second};
}

// The EquivalentShunts of an equivalent branch's EquivalentNetwork at its two
// ends, in service as it is, are its end charging, per unit on each end's
// base voltage.
std::optional<TxError> fold_end_shunts(
    CgmesAssemblyContext& ctx, const std::string& id,
    const std::map<std::string, std::vector<std::string_view>>& network_shunts,
    net::Branch& b) {
  // Needs `b.from` and `b.to` already set, since shunts are matched to the ends by bus. The tests
  // here (network, bus, service state) are the ones equivalent_branch_end makes for a single
  // shunt; change the two together, or a shunt's admittance could be counted twice or lost.
  const auto& store = ctx.store;
  const auto network = property_reference(store, id, "Equipment.EquipmentContainer");
  if (!network || object_class(store, *network) != "EquivalentNetwork") return std::nullopt;
  const auto found = network_shunts.find(*network);
  if (found == network_shunts.end()) return std::nullopt;
  KV_TRY(branch_in_service, equipment_in_service(ctx, id));
  // Laid out as g and b of the `from` end, then g and b of the `to` end, the order BranchCharging
  // takes.
  double ends[4] = {0, 0, 0, 0};
  bool any = false;
  for (std::string_view shunt : found->second) {
    const auto bus = terminal_bus(ctx, shunt, 0);
    if (!bus || (*bus != b.from && *bus != b.to)) continue;
    KV_TRY(in_service, equipment_in_service(ctx, shunt));
    // A shunt whose service state differs from the branch's is no part of its charging, since
    // folding it in would switch it together with the branch.
    if (in_service != branch_in_service) continue;
    KV_TRY(g, property_f64(store, shunt, "EquivalentShunt.g"));
    KV_TRY(s, property_f64(store, shunt, "EquivalentShunt.b"));
    const double kv = bus_base_kv(ctx, *bus);
    // Siemens times kV squared over 100 gives per unit: at 110 kV the scale is 121, so 0.001 S
    // becomes 0.121. Without a positive base voltage the values stay in siemens.
    const double scale = kv > 0 ? kv * kv / 100.0 : 1.0;
    // Where both ends share one bus, the shunt goes to the `from` end and is counted once.
    const int end = *bus == b.from ? 0 : 2;
    // Several shunts at one end add up.
    ends[end] += g.value_or(0.0) * scale;
    ends[end + 1] += s.value_or(0.0) * scale;
    any = true;
  }
  // Without a matching shunt the branch keeps the charging it came with.
  if (!any) return std::nullopt;
  // The total susceptance is set in either case; the split is kept only if it says more. Ends of
  // 0.05 and 0.05 give 0.1 and no split, while 0.05 and 0.03 give 0.08 and a split. The negated
  // comparison also sends NaN to the split.
  b.b = ends[1] + ends[3];
  // Even ends of no conductance are the line's charging alone, as a line
  // segment's.
  if (ends[0] != 0 || ends[2] != 0 ||
      !(std::abs(ends[1] - ends[3]) <= 1e-12 * std::abs(ends[1] + ends[3])))
    b.charging = net::BranchCharging{ends[0], ends[1], ends[2], ends[3]};
  return std::nullopt;
}

// One series element between the buses of its first two terminals.
std::optional<TxError> read_series(CgmesAssemblyContext& ctx, std::string_view cls,
                                   std::string_view skip_text, bool cgmes3,
                                   std::vector<net::Branch>& out) {
  // Serves three classes with one loop: `cls` forms the property prefix and selects the steps
  // particular to lines and equivalent branches. An element without two buses is reported and
  // passed over; a failed read ends the whole run with its error.
  const auto& store = ctx.store;
  const bool line = cls == "ACLineSegment";
  const bool equivalent = cls == "EquivalentBranch";
  const std::string prefix = std::string(cls) + ".";
  // An equivalent branch's charging: the EquivalentShunts of its
  // EquivalentNetwork, by network.
  std::map<std::string, std::vector<std::string_view>> network_shunts;
  // Grouped once before the loop, so that each branch looks up its network's shunts instead of
  // scanning all of them again.
  if (equivalent)
    for (std::size_t i : objects_of_class(store, "EquivalentShunt")) {
      const std::string_view id = object_id_at(store, i);
      if (auto c = property_reference(store, id, "Equipment.EquipmentContainer"))
        network_shunts[*c].push_back(id);
    }
  for (std::size_t i : objects_of_class(store, cls)) {
    const std::string id(object_id_at(store, i));
    // Terminal positions 0 and 1 decide which end is `from` and which is `to`; the flows below are
    // taken by the same positions and so match these buses.
    const auto from = terminal_bus(ctx, id, 0);
    const auto to = terminal_bus(ctx, id, 1);
    if (!from || !to) {
      ctx.sink.add(std::string(cls) + " " + object_name(store, id) + std::string(skip_text));
      continue;
    }
    // A line from a boundary node (contained by no voltage level) is per
    // unit on the base of its end in the network, as its ohms are stated.
    double v = bus_base_kv(ctx, *from);
    // A line between two levels of different nominal voltage joins them
    // through its ohms, as the format's reference tool reads it.
    double v_to = 0.0;
    if (line) {
      // Whether the terminal at position `k` lies in a VoltageLevel. A missing terminal or
      // container answers no.
      const auto in_level = [&](std::size_t k) {
        const auto* ts = ctx.terminals.terminals_of(id);
        const auto c = ts && k < ts->size() ? terminal_container(store, (*ts)[k]) : std::nullopt;
        return c && object_class(store, *c) == "VoltageLevel";
      };
      const bool level0 = in_level(0), level1 = in_level(1);
      // Only the case of the `from` end outside a level needs a change, since `v` already holds
      // the `from` base. If neither end is in a level, that base stays too.
      if (!level0 && level1) v = bus_base_kv(ctx, *to);
      // `v_to` stays 0 unless both ends are in levels with positive and unequal bases, so a
      // positive `v_to` later marks a line between two voltages.
      if (level0 && level1 && bus_base_kv(ctx, *to) != v && v > 0 && bus_base_kv(ctx, *to) > 0)
        v_to = bus_base_kv(ctx, *to);
    }
    // An equivalent branch states its ohms on its own base voltage and joins
    // the per-unit values of its two ends, as the format's reference tool
    // reads it: a per-unit branch of no ratio between two base voltages.
    if (cls == "EquivalentBranch") {
      if (auto bv = property_reference(store, id, "ConductingEquipment.BaseVoltage")) {
        KV_TRY(kv, property_f64(store, *bv, "BaseVoltage.nominalVoltage"));
        // A missing, non-positive or infinite nominal voltage leaves the `from` bus's base in
        // place.
        if (kv && *kv > 0 && std::isfinite(*kv)) v = *kv;
      }
    }
    // Ohms per unit at `v` kV: 220 kV gives 484 ohm, so a resistance of 4.84 ohm becomes 0.01.
    const double zbase = v * v / 100.0;
    net::Branch b;
    b.from = *from;
    b.to = *to;
    auto r = number_or_zero(store, id, prefix + "r");
    if (!r) return std::move(r).error();
    auto x = number_or_zero(store, id, prefix + "x");
    if (!x) return std::move(x).error();
    // A zero base leaves the values in ohm and siemens rather than dividing by zero.
    const double z = zbase > 0 ? zbase : 1.0;
    b.r = r.value() / z;
    b.x = x.value() / z;
    if (line) {
      auto bch = number_or_zero(store, id, "ACLineSegment.bch");
      if (!bch) return std::move(bch).error();
      auto gch = number_or_zero(store, id, "ACLineSegment.gch");
      if (!gch) return std::move(gch).error();
      // Admittance is multiplied by the base impedance where r and x are divided by it.
      b.b = bch.value() * z;
      const double g = gch.value() * z;
      // With two different bases no single `z` converts the line, so the original ohms, half the
      // shunt siemens at each end and both voltages are handed over instead of the values computed
      // above.
      if (v_to > 0) {
        const double g2 = gch.value() / 2, b2 = bch.value() / 2;
        ohm_line_per_unit(r.value(), x.value(), g2, b2, g2, b2, v, v_to, b);
      } else if (g != 0) {
        // `b.b` has no room for conductance, so a line with some states its charging per end, half
        // at each. A line without conductance needs `b.b` alone.
        b.charging = net::BranchCharging{g / 2, b.b / 2, g / 2, b.b / 2};
      }
    }
    if (equivalent) {
      // Has to follow the assignment of `b.from` and `b.to`, which the shunts are matched against.
      if (auto e = fold_end_shunts(ctx, id, network_shunts, b)) return e;
    }
    b.tap = 0;
    b.shift = 0;
    auto in_service = equipment_in_service(ctx, id);
    if (!in_service) return std::move(in_service).error();
    b.in_service = in_service.value();
    b.uid = id;
    // An element with fewer than two known terminals is left without a solution.
    if (const auto* ts = ctx.terminals.terminals_of(id); ts && ts->size() >= 2)
      read_terminal_flows(ctx, (*ts)[0], (*ts)[1], b);
    if (auto e = equipment_branch_ratings(ctx, b, id, cgmes3, v)) return e;
    out.push_back(std::move(b));
  }
  return std::nullopt;
}

// Follows the end to its terminal, the terminal to its node and the node to its bus; a break
// anywhere yields no bus. The end's own terminal is used rather than a terminal position, because
// the order of the ends comes from their end numbers.
std::optional<std::uint64_t> end_bus(const CgmesAssemblyContext& ctx, std::string_view end) {
  const auto terminal = property_reference(ctx.store, end, "TransformerEnd.Terminal");
  if (!terminal) return std::nullopt;
  const auto* node = ctx.terminals.node_of(*terminal);
  if (!node) return std::nullopt;
  return ctx.node_bus.find(*node);
}

// Only a stated `false` disconnects an end. No terminal reference, or a terminal that states no
// flag, counts as connected.
bool end_terminal_connected(const CgmesAssemblyContext& ctx, std::string_view end) {
  const auto terminal = property_reference(ctx.store, end, "TransformerEnd.Terminal");
  if (!terminal) return true;
  return ctx.terminals.connected_of(*terminal).value_or(true);
}

// Returns a positive ratedU as it stands. For an absent, zero or negative one it reports a finding
// and falls back on the bus's base voltage, which makes the end's ratio to its bus 1. That base
// may itself be unusable, which base_impedance and end_tap allow for.
TxResult<double> end_rated_voltage(CgmesAssemblyContext& ctx, std::string_view transformer,
                                   std::string_view end, std::uint64_t bus) {
  KV_TRY(rated, property_f64(ctx.store, end, "PowerTransformerEnd.ratedU"));
  if (rated && *rated > 0) return *rated;
  const double kv = bus_base_kv(ctx, bus);
  // The text as stated goes into the finding, so that a bad value can be told from an absent one.
  const auto literal = property_text(ctx.store, end, "PowerTransformerEnd.ratedU");
  ctx.sink.add("PowerTransformer `" + std::string(transformer) + "` end `" + std::string(end) +
                   "` PowerTransformerEnd.ratedU " +
                   (literal ? "is `" + *literal + "`" : std::string("is absent")) +
                   "; used the connected topological node base voltage " + core::num::plain(kv) +
                   " kV for impedance conversion",
               &codes::READ_CGMES_VALUE_DEFAULTED);
  return kv;
}

// Ohms per unit at `v` kV, for example 121 at 110 kV. A voltage of zero or below is taken as 1 kV,
// so callers can divide by the result.
double base_impedance(double v) {
  const double w = v > 0 ? v : 1.0;
  return w * w / 100.0;
}

// The rated voltage as a ratio to the bus's base: 115.5 kV on a 110 kV bus gives 1.05. If either
// is not positive the ratio is neutral.
double end_tap(double v, double kv) {
  return v > 0 && kv > 0 ? v / kv : 1.0;
}

// The joint effect of the ratio and phase tap changers of one end. The defaults are neutral, so an
// end without a changer alters nothing; an empty `angle` means the end has no phase tap changer.
struct EndTaps {
  double ratio = 1.0;
  std::optional<double> angle;
  // The factors the steps in force apply to the transformer's r, x, g and b.
  double r = 1.0, x = 1.0, g = 1.0, b = 1.0;

  // Factors multiply, so the steps of two changers on one end compound: 1.1 and 1.2 give 1.32.
  void deviate(const std::optional<net::TapChangerStep>& step) {
    if (!step) return;
    const auto factor = net::step_deviation_factor;
    r *= factor(step->resistance_deviation_percent);
    x *= factor(step->reactance_deviation_percent);
    g *= factor(step->conductance_deviation_percent);
    b *= factor(step->susceptance_deviation_percent);
  }
};

// `second` affects the phase angle alone; two_winding sets it for end 2 and then adds both ends'
// angles.
TxResult<EndTaps> end_taps(CgmesAssemblyContext& ctx, std::string_view end, bool second) {
  EndTaps t;
  if (auto rtc = ratio_tap_changer_of_end(ctx.store, end)) {
    KV_TRY(f, ratio_tap_factor(ctx.store, *rtc));
    t.ratio = f;
    KV_TRY(step, step_in_force(ctx.store, *rtc, false));
    t.deviate(step);
  }
  if (auto ptc = phase_tap_changer_of_end(ctx.store, end)) {
    KV_TRY(a, phase_tap_angle(ctx.store, ctx.sink, *ptc, second));
    t.angle = a;
    KV_TRY(ratio, phase_tap_ratio(ctx.store, *ptc));
    // A phase tap changer can alter the magnitude as well, on top of what a ratio tap changer on
    // the same end does.
    t.ratio *= ratio;
    KV_TRY(step, step_in_force(ctx.store, *ptc, true));
    t.deviate(step);
  }
  return t;
}

// Builds one branch in this order: impedance and admittance from the rated voltages, then the
// off-nominal ratio, then the corrections of the tap changers. `end1` becomes the `from` side.
// Ends without a bus cause a finding and no branch, which is not an error.
std::optional<TxError> two_winding(CgmesAssemblyContext& ctx, const std::string& transformer,
                                   const std::string& end1, const std::string& end2, bool cgmes3,
                                   std::vector<net::Branch>& out) {
  const auto& store = ctx.store;
  const auto bus1 = end_bus(ctx, end1);
  const auto bus2 = end_bus(ctx, end2);
  if (!bus1 || !bus2) {
    ctx.sink.add("PowerTransformer " + object_name(store, transformer) +
                 ": ends do not land on topological nodes; skipped");
    return std::nullopt;
  }
  auto v1r = end_rated_voltage(ctx, transformer, end1, *bus1);
  if (!v1r) return std::move(v1r).error();
  auto v2r = end_rated_voltage(ctx, transformer, end2, *bus2);
  if (!v2r) return std::move(v2r).error();
  const double v1 = v1r.value(), v2 = v2r.value();
  const double z1 = base_impedance(v1), z2 = base_impedance(v2);
  double values[8];
  // Even positions in `values` belong to end 1 and odd ones to end 2; the formulas below rely on
  // this order.
  const std::pair<const std::string*, const char*> reads[] = {
      {&end1, "PowerTransformerEnd.r"}, {&end2, "PowerTransformerEnd.r"},
      {&end1, "PowerTransformerEnd.x"}, {&end2, "PowerTransformerEnd.x"},
      {&end1, "PowerTransformerEnd.g"}, {&end2, "PowerTransformerEnd.g"},
      {&end1, "PowerTransformerEnd.b"}, {&end2, "PowerTransformerEnd.b"}};
  for (int k = 0; k < 8; ++k) {
    auto v = number_or_zero(store, *reads[k].first, reads[k].second);
    if (!v) return std::move(v).error();
    values[k] = v.value();
  }
  net::Branch b;
  b.from = *bus1;
  b.to = *bus2;
  // Each end states its values at its own rated voltage. The branch's
  // series impedance lies on the `to` side of its off-nominal ratio, so the
  // sum referred to end 2's rated voltage is per-unitised on the `to` bus's
  // base; end 2's shunt admittance sits at its bus, on that bus's base.
  const double kv1 = bus_base_kv(ctx, *bus1), kv2 = bus_base_kv(ctx, *bus2);
  // Without a base voltage at bus 2, end 2's rated voltage serves as the base and `refer` becomes
  // 1.
  const double zb2 = kv2 > 0 ? base_impedance(kv2) : z2;
  // With end 2 rated 115.5 kV on a 110 kV bus this is 133.4025 / 121 = 1.1025: an end 2 resistance
  // of 1.334025 ohm is 0.01 on its rating and 0.011025 on the bus's base.
  const double refer = z2 / zb2;
  b.r = (values[0] / z1 + values[1] / z2) * refer;
  b.x = (values[2] / z1 + values[3] / z2) * refer;
  // End 1's admittance sits with the series impedance behind the ratio: on
  // its rated voltage, referred to end 2's as the impedance is.
  const double at1 = z1 * (zb2 / z2);
  const double g1 = values[4] * at1, g2 = values[5] * zb2, b1 = values[6] * at1,
               b2 = values[7] * zb2;
  if (g1 != 0 || b1 != 0 || g2 != 0 || b2 != 0) {
    b.charging = net::BranchCharging{g1, b1, g2, b2};
    b.b = b1 + b2;
  }
  // Ratings of 231 and 110 kV on buses of 220 and 110 kV give 1.05. End 1's tap ratio then
  // multiplies this and end 2's divides it, so 1.1 at end 2 makes it about 0.955.
  b.tap = end_tap(v1, kv1) / end_tap(v2, kv2);
  auto t1 = end_taps(ctx, end1, false);
  if (!t1) return std::move(t1).error();
  b.tap *= t1.value().ratio;
  if (t1.value().angle) b.shift = *t1.value().angle;
  auto t2 = end_taps(ctx, end2, true);
  if (!t2) return std::move(t2).error();
  b.tap /= t2.value().ratio;
  if (t2.value().angle) b.shift += *t2.value().angle;
  // End 2's tap changer sits between the series impedance and bus 2, while
  // the branch's ratio stands on the `from` side: referred across it, the
  // impedance scales with the square of end 2's ratio.
  double across = t2.value().ratio * t2.value().ratio;
  // An unusable ratio at end 2 must not wipe out the impedance or make it infinite.
  if (!std::isfinite(across) || !(across > 0)) across = 1.0;
  // The steps in force deviate the transformer's impedance and admittance
  // by their percentages.
  b.r *= across * t1.value().r * t2.value().r;
  b.x *= across * t1.value().x * t2.value().x;
  if (b.charging) {
    const double gf = t1.value().g * t2.value().g, bf = t1.value().b * t2.value().b;
    auto& c = *b.charging;
    if (gf != 1.0) {
      c.g_fr *= gf;
      c.g_to *= gf;
    }
    // `b.b` is the sum of both ends' susceptance and has to be formed again once they change.
    if (bf != 1.0) {
      c.b_fr *= bf;
      c.b_to *= bf;
      b.b = c.b_fr + c.b_to;
    }
  }
  // A tap ratio of zero at end 2 would leave an infinite or undefined tap here.
  if (!std::isfinite(b.tap)) b.tap = 1.0;
  auto in_service = equipment_in_service(ctx, transformer);
  if (!in_service) return std::move(in_service).error();
  // One end stated as disconnected takes the branch out, even if the transformer itself counts as
  // in service.
  b.in_service =
      in_service.value() && end_terminal_connected(ctx, end1) && end_terminal_connected(ctx, end2);
  b.uid = transformer;
  {
    // Inside these braces `t1` and `t2` are the ends' terminals and hide the tap data of the same
    // names.
    const auto t1 = reference_view(store, end1, "TransformerEnd.Terminal");
    const auto t2 = reference_view(store, end2, "TransformerEnd.Terminal");
    read_terminal_flows(ctx, t1, t2, b);
  }
  for (const std::string* id : {&transformer, &end1, &end2})
    if (auto e = equipment_branch_ratings(ctx, b, *id, cgmes3, kv1)) return e;
  out.push_back(std::move(b));
  return std::nullopt;
}

// Treats the ends as the arms of a star and turns them into impedances between pairs of windings.
// An empty result means the transformer was skipped and the reason reported; an error is a failed
// read.
TxResult<std::optional<net::Transformer3W>> three_winding(CgmesAssemblyContext& ctx,
                                                          const std::string& transformer,
                                                          const std::vector<std::string>& ends,
                                                          bool cgmes3) {
  using R = std::optional<net::Transformer3W>;
  const auto& store = ctx.store;
  std::string terminals[3];
  std::uint64_t buses[3];
  // Resolves all three windings before any value is read, so a skipped transformer leaves no
  // findings about defaulted rated voltages.
  for (int k = 0; k < 3; ++k) {
    auto t = property_reference(store, ends[k], "TransformerEnd.Terminal");
    if (!t) {
      ctx.sink.add("PowerTransformer " + object_name(store, transformer) + ": winding " +
                   std::to_string(k + 1) + " has no terminal; skipped");
      return R{};
    }
    const auto* node = ctx.terminals.node_of(*t);
    const auto it = node ? ctx.node_bus.find(*node) : std::nullopt;
    if (!it) {
      ctx.sink.add("PowerTransformer " + object_name(store, transformer) + ": winding " +
                   std::to_string(k + 1) + " does not land on a topological node; skipped");
      return R{};
    }
    terminals[k] = std::move(*t);
    buses[k] = *it;
  }
  net::Transformer3W t;
  double r[3], x[3];
  for (int k = 0; k < 3; ++k) {
    KV_TRY(v, end_rated_voltage(ctx, transformer, ends[k], buses[k]));
    const double z = base_impedance(v);
    KV_TRY(rk, number_or_zero(store, ends[k], "PowerTransformerEnd.r"));
    KV_TRY(xk, number_or_zero(store, ends[k], "PowerTransformerEnd.x"));
    KV_TRY(gk, number_or_zero(store, ends[k], "PowerTransformerEnd.g"));
    KV_TRY(bk, number_or_zero(store, ends[k], "PowerTransformerEnd.b"));
    // The steps in force deviate the end's impedance and admittance by
    // their percentages.
    KV_TRY(taps, end_taps(ctx, ends[k], false));
    // Each arm is per unit on its own end's rated voltage; the step to the bus's base voltage is
    // left to the winding's tap.
    r[k] = rk / z * taps.r;
    x[k] = xk / z * taps.x;
    // The admittances of the three ends are summed into a single magnetizing one.
    t.mag_g += gk * z * taps.g;
    t.mag_b += bk * z * taps.b;
    const double kv = bus_base_kv(ctx, buses[k]);
    auto& w = t.windings[k];
    w.bus = buses[k];
    w.tap = end_tap(v, kv) * taps.ratio;
    if (!std::isfinite(w.tap)) w.tap = 1.0;
    w.shift = taps.angle.value_or(0.0);
    w.nominal_kv = v;
    // apply_branch_limits writes to a branch, so a throwaway one collects the ratings of this
    // winding's terminal and end, and only its three rates are kept.
    net::Branch scratch;
    scratch.from = scratch.to = buses[k];
    scratch.x = 1.0;
    if (auto e = apply_branch_limits(store, {terminals[k], ends[k]}, scratch, cgmes3, kv))
      return std::move(*e);
    w.rate_a = scratch.rate_a;
    w.rate_b = scratch.rate_b;
    w.rate_c = scratch.rate_c;
  }
  // Windings 1-2, 2-3 and 3-1, in that order. Arms with x of 0.10, 0.05 and 0.20 give 0.15, 0.25
  // and 0.30.
  t.z = {net::Impedance{r[0] + r[1], x[0] + x[1], 100.0},
         net::Impedance{r[1] + r[2], x[1] + x[2], 100.0},
         net::Impedance{r[2] + r[0], x[2] + x[0], 100.0}};
  t.star_vm = 1.0;
  t.star_va = 0.0;
  KV_TRY(in_service, equipment_in_service(ctx, transformer));
  bool connected = true;
  // A single terminal stated as disconnected takes the whole transformer out of service; an
  // unstated flag does not compare equal to false.
  for (const auto& term : terminals)
    if (ctx.terminals.connected_of(term) == false) connected = false;
  t.in_service = in_service && connected;
  t.name = object_name(store, transformer);
  t.uid = transformer;
  return R{std::move(t)};
}

}  // namespace

// Limits may hang on the equipment or on its terminals, so both are searched, terminals first.
// Equipment without known terminals is searched by its own identity alone.
std::optional<TxError> equipment_branch_ratings(const CgmesAssemblyContext& ctx,
                                                net::Branch& branch, std::string_view equipment,
                                                bool cgmes3, double base_kv) {
  std::vector<std::string_view> ids;
  if (const auto* terminals = ctx.terminals.terminals_of(equipment)) ids = *terminals;
  ids.emplace_back(equipment);
  return apply_branch_limits(ctx.store, ids, branch, cgmes3, base_kv);
}

// The counterpart of fold_end_shunts, asked from the shunt's side: true means that a branch in the
// same network takes this shunt as its charging.
TxResult<bool> equivalent_branch_end(CgmesAssemblyContext& ctx, std::string_view shunt) {
  const auto& store = ctx.store;
  const auto network = property_reference(store, shunt, "Equipment.EquipmentContainer");
  if (!network || object_class(store, *network) != "EquivalentNetwork") return false;
  const auto bus = terminal_bus(ctx, shunt, 0);
  if (!bus) return false;
  KV_TRY(in_service, equipment_in_service(ctx, shunt));
  // The network also holds equipment of other classes, the shunt itself included, hence the class
  // test.
  for (const auto& held : reverse_references(store, "Equipment.EquipmentContainer", *network)) {
    if (object_class(store, held) != "EquivalentBranch") continue;
    // `bus` is known to be set here, so an end of the branch without a bus cannot match it.
    if (terminal_bus(ctx, held, 0) != bus && terminal_bus(ctx, held, 1) != bus) continue;
    KV_TRY(branch_in_service, equipment_in_service(ctx, held));
    if (branch_in_service == in_service) return true;
  }
  return false;
}

// Gathers lines, series compensators, equivalent branches and two-winding transformers into one
// branch table, in that order; three-winding transformers get a table of their own. The first
// error ends the reading.
TxResult<LineRecords> read_lines(CgmesAssemblyContext& ctx, std::uint8_t release) {
  const bool cgmes3 = release == static_cast<std::uint8_t>(CgmesRelease::Cgmes30);
  LineRecords out;
  if (auto e = read_series(
          ctx, "ACLineSegment",
          ": terminals do not land on two topological nodes (boundary line without its boundary "
          "set?); skipped",
          cgmes3, out.branches))
    return std::move(*e);
  if (auto e = read_series(ctx, "SeriesCompensator",
                           ": terminals do not land on two topological nodes; skipped", cgmes3,
                           out.branches))
    return std::move(*e);
  if (auto e = read_series(ctx, "EquivalentBranch",
                           ": terminals do not land on two topological nodes; skipped", cgmes3,
                           out.branches))
    return std::move(*e);
  KV_TRY(three, read_power_transformers(ctx, out.branches, cgmes3));
  out.transformers_3w = std::move(three);
  return out;
}

// Groups the winding ends by transformer and picks the reader by their number. The ordered map
// makes the output follow the transformers' identities rather than the order of ends in the store.
TxResult<std::vector<net::Transformer3W>> read_power_transformers(
    CgmesAssemblyContext& ctx, std::vector<net::Branch>& branches, bool cgmes3) {
  const auto& store = ctx.store;
  std::map<std::string, std::vector<std::pair<double, std::string>>> groups;
  for (std::size_t i : objects_of_class(store, "PowerTransformerEnd")) {
    const std::string_view end = object_id_at(store, i);
    auto transformer = property_reference(store, end, "PowerTransformerEnd.PowerTransformer");
    // An end that names no transformer belongs to no group and is passed over without a finding.
    if (!transformer) continue;
    KV_TRY(number, property_f64(store, end, "TransformerEnd.endNumber"));
    // An end without a number counts as 1. Two such ends tie, and the stable sort below keeps them
    // in the order read.
    groups[std::move(*transformer)].emplace_back(number.value_or(1.0), end);
  }
  std::vector<net::Transformer3W> three;
  std::uint64_t skipped = 0;
  for (auto& [transformer, ends] : groups) {
    std::stable_sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) {
      // A total order over doubles, NaN included, which the sort needs; a plain `<` would not give
      // one.
      return std::strong_order(a.first, b.first) < 0;
    });
    if (ends.size() == 2) {
      if (auto e = two_winding(ctx, transformer, ends[0].second, ends[1].second, cgmes3, branches))
        return std::move(*e);
    } else if (ends.size() == 3) {
      std::vector<std::string> ids{ends[0].second, ends[1].second, ends[2].second};
      KV_TRY(t, three_winding(ctx, transformer, ids, cgmes3));
      // An empty result was already reported by three_winding and is not added to `skipped`.
      if (t) three.push_back(std::move(*t));
    } else {
      // Reported as one total after the loop. A transformer that no end refers to has no group and
      // is not counted.
      ++skipped;
    }
  }
  if (skipped > 0)
    ctx.sink.add(
        std::to_string(skipped) +
        " PowerTransformer record(s) have neither two nor three windings and were skipped");
  return three;
}

}  // namespace kelvane::tx::format::cgmes::read
