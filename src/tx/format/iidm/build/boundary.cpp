// Boundary lines and the tie lines that pair them: the boundary buses of
// unpaired lines, the boundary line records and each tie line as one
// calculation branch.
#include "tx/format/iidm/build/builder.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/format/iidm/build/connectivity.hpp"
#include "tx/format/iidm/build/limits.hpp"
#include "tx/format/iidm/build/records.hpp"
#include "tx/format/iidm/try.hpp"
#include "tx/network/domain.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;
using network::Bus;

// The open end of an unpaired boundary line: a bus of the line's nominal
// voltage that starts from its network bus's state, isolated with the line.
BusNumber push_boundary_bus(std::vector<Bus>& buses, BusNumber inner, bool connected,
                            const std::string& id) {
  Bus open = inner >= 1 && inner <= buses.size() ? buses[inner - 1] : Bus{};
  open.id = buses.size() + 1;
  open.kind = connected ? network::BusType::pq : network::BusType::isolated;
  open.name = id;
  open.uid = id;
  open.extras.clear();
  buses.push_back(std::move(open));
  return buses.back().id;
}

// The calculation branch of an unpaired boundary line, from its network bus
// to its open end: IIDM puts the line's whole g and b on the network side.
Status boundary_branch(Builder& b, const IidmEquipment& e, BusNumber inner, BusNumber open,
                       bool connected, LimitScratch& scratch) {
  const XiidmAttributes& a = e.attributes;
  XiidmAttributes view;
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"r", "r"},
                          {"x", "x"}, {"g", "g1"}, {"b", "b1"}, {"p", "p1"}, {"q", "q1"}}) {
    if (const std::string_view* v = a.find(from)) view.set(std::string(to), *v);
  }
  // A solved state gives the boundary end's flow as well: the power the
  // boundary injection draws from the line.
  if (a.contains("p") && a.contains("q")) {
    KV_TRY(p0, required_f64(a, "p0"));
    KV_TRY(q0, required_f64(a, "q0"));
    view.set("p2", core::num::repr(-p0));
    view.set("q2", core::num::repr(-q0));
  }
  const double v = b.nominal_v(*e.voltage_level);
  KV_TRY(br, line_branch(view, inner, open, v, v));
  br.uid = e.id();
  br.in_service = connected;
  IidmEquipment lv;
  lv.kind = EquipmentKind::line;
  lv.identity = e.identity;
  lv.limits_groups = e.limits_groups;
  for (auto& g : lv.limits_groups) g.side = 1;
  KV_TRY(sel, selected_limit_group_ids(e, 1));
  if (!sel.empty()) lv.attributes.set("selectedOperationalLimitsGroupIds1", write_quoted_list(sel));
  KV_CHECK(apply_branch_limits(lv, br, b.findings, scratch));
  b.branches.push_back(std::move(br));
  return std::nullopt;
}

// The boundary lines are the document's, in its order.
// The boundary lines the tie lines pair: each tie line names two different
// boundary lines of the document, and a boundary line belongs to one tie
// line at most.
TxResult<core::table::TextHashSet> paired_boundary_lines(
    const Builder& b, std::span<const IidmEquipment* const> boundary_lines) {
  core::table::TextHashMap<const IidmEquipment*> index;
  if (!b.doc.tie_lines.empty())
    for (const IidmEquipment* e : boundary_lines) index[e->id()] = e;
  core::table::TextHashSet paired;
  for (const auto& t : b.doc.tie_lines) {
    if (t.half_line1 == t.half_line2) {
      return read_error("tie line " + bq(t.id) + " references the same boundary line twice");
    }
    for (const std::string* h : {&t.half_line1, &t.half_line2}) {
      if (!index.contains(*h)) {
        return read_error("tie line " + bq(t.id) + " references missing boundary line " + bq(*h));
      }
      if (!paired.insert(*h).second) {
        return read_error("boundary line " + bq(*h) + " belongs to more than one tie line");
      }
    }
  }
  return paired;
}

// A boundary line's generation: present when it has reactive limits or any
// generation attribute.
TxResult<std::optional<network::BoundaryLineGeneration>> boundary_generation(
    const IidmEquipment& e) {
  const XiidmAttributes& a = e.attributes;
  bool generation = has_limits(e.models().reactive_limits);
  for (std::string_view k : {"generationVoltageRegulationOn", "generationMinP", "generationMaxP",
                             "generationTargetP", "generationTargetQ", "generationTargetV"}) {
    if (a.contains(k)) generation = true;
  }
  if (!generation) return std::optional<network::BoundaryLineGeneration>();
  network::BoundaryLineGeneration g;
  KV_TRY(vr, attr_bool(a, "generationVoltageRegulationOn"));
  KV_TRY(mn, attr_f64(a, "generationMinP"));
  KV_TRY(mx, attr_f64(a, "generationMaxP"));
  KV_TRY(tp, attr_f64(a, "generationTargetP"));
  KV_TRY(tq, attr_f64(a, "generationTargetQ"));
  KV_TRY(tv, attr_f64(a, "generationTargetV"));
  g.voltage_regulation_on = vr.value_or(false);
  g.minimum_active_power_mw = mn;
  g.maximum_active_power_mw = mx;
  g.target_active_power_mw = tp;
  g.target_reactive_power_mvar = tq;
  g.target_voltage_kv = tv;
  if (has_limits(e.models().reactive_limits))
    g.reactive_limits = reactive_limits_record(e.models().reactive_limits);
  return std::optional<network::BoundaryLineGeneration>(std::move(g));
}

// An unpaired boundary line ends at a boundary bus of its own, which holds
// its p0/q0 as a load and its generation as a generator; returns that bus.
TxResult<BusNumber> unpaired_boundary_bus(Builder& b, const IidmEquipment& e, BusNumber bus,
                                          bool connected, network::BoundaryLine& rec,
                                          bool on_own_bus) {
  const std::optional<network::BoundaryLineGeneration>& gen = rec.generation;
  KV_TRY(load_id, component_id("load", e.id()));
  rec.calculation_load = std::move(load_id);
  if (gen) {
    KV_TRY(gen_id, component_id("generator", e.id()));
    rec.calculation_generator = std::move(gen_id);
  }
  const BusNumber open =
      on_own_bus ? bus : push_boundary_bus(b.topo.buses, bus, connected, e.id());
  network::Load l;
  l.bus = open;
  l.p = rec.active_power_setpoint_mw;
  l.q = rec.reactive_power_setpoint_mvar;
  l.in_service = connected;
  l.uid = e.id();
  b.loads.push_back(std::move(l));
  if (!gen) return open;
  network::Generator g;
  g.bus = open;
  g.pg = gen->target_active_power_mw.value_or(0.0);
  g.qg = gen->target_reactive_power_mvar.value_or(0.0);
  g.pmax = gen->maximum_active_power_mw.value_or(g.pg);
  g.pmin = gen->minimum_active_power_mw.value_or(g.pg);
  if (!has_limits(e.models().reactive_limits)) {
    g.qmin = g.qmax = g.qg;
  } else {
    KV_TRY(range, evaluate_limits("boundary line " + bq(e.id()) + " generation",
                                  e.models().reactive_limits, g.pg));
    g.qmin = range.first;
    g.qmax = range.second;
  }
  g.vg = gen->target_voltage_kv ? *gen->target_voltage_kv / b.nominal_v(*e.voltage_level) : 1.0;
  g.mbase = 100.0;
  g.in_service = connected;
  g.voltage_regulation_on = gen->voltage_regulation_on;
  if (g.voltage_regulation_on && connected) b.topo.buses[open - 1].vm = g.vg;
  g.energy_source = network::EnergySource::other;
  g.uid = e.id();
  b.generators.push_back(std::move(g));
  return open;
}

// Where a boundary line's record is, with what its tie line's branch needs.
struct BoundaryInfo {
  std::size_t record;
  const IidmEquipment* e;
  BusNumber bus;
  bool connected;
  double v;
};

// A boundary line's record (its impedance, injection, generation and
// pairing key); an unpaired one also becomes a calculation branch to its
// own boundary bus, or, when it has no impedance (a UCTE X-node at a
// transformer), an injection on its own bus.
Status boundary_line_record(Builder& b, const IidmEquipment& e, bool is_paired,
                            std::size_t& unpaired, LimitScratch& scratch,
                            core::table::TextHashMap<BoundaryInfo>& infos) {
  if (!e.voltage_level) return read_error("boundary line has no voltage level");
  if (!b.topo.voltage_level(*e.voltage_level)) {
    return read_error("boundary line " + bq(e.id()) + " references missing voltage level " +
                      bq(*e.voltage_level));
  }
  auto ti = b.terminal_bus_index.find(e.id());
  if (ti == b.terminal_bus_index.end())
    return read_error("boundary line has no calculated terminal bus");
  const auto [bus, connected] = ti->second;
  KV_TRY(p0, b.equipment_mode_number(e, "p0"));
  KV_TRY(q0, b.equipment_mode_number(e, "q0"));
  const XiidmAttributes& a = e.attributes;
  KV_TRY(gen, boundary_generation(e));
  KV_TRY(component, component_id("boundary_line", e.id()));
  KV_TRY(vl_id, component_id("voltage_level", *e.voltage_level));
  network::BoundaryLine rec{component, vl_id,        p0,  q0,           0,           0, 0,
                            0,         std::nullopt, gen, std::nullopt, std::nullopt};
  KV_TRY(r, required_f64(a, "r"));
  KV_TRY(x, required_f64(a, "x"));
  KV_TRY(g, attr_f64(a, "g"));
  KV_TRY(bb, attr_f64(a, "b"));
  const bool no_impedance =
      r == 0.0 && x == 0.0 && g.value_or(0.0) == 0.0 && bb.value_or(0.0) == 0.0;
  BusNumber open = 0;
  if (!is_paired) {
    ++unpaired;
    KV_TRY(at, unpaired_boundary_bus(b, e, bus, connected, rec, no_impedance));
    open = at;
  }
  rec.resistance_ohm = r;
  rec.reactance_ohm = x;
  rec.conductance_siemens = g.value_or(0.0);
  rec.susceptance_siemens = bb.value_or(0.0);
  rec.pairing_key = attr_str(a, "pairingKey");
  if (!is_paired && !no_impedance) KV_CHECK(boundary_branch(b, e, bus, open, connected, scratch));
  infos.emplace(e.id(), BoundaryInfo{b.boundary_lines.size(), &e, bus, connected,
                                     b.nominal_v(*e.voltage_level)});
  b.boundary_lines.push_back(std::move(rec));
  return std::nullopt;
}

// A tie line as one calculation branch: the two boundary lines' impedances
// in series, their shunt admittances at their own ends, the flows of their
// terminals, and their limits groups as the branch's two sides. Counts into
// `counted` a tie line whose halves hold an injection or generation, which
// the branch omits.
Status tie_line_branch(Builder& b, const IidmTieLine& t,
                       const core::table::TextHashMap<BoundaryInfo>& infos,
                       LimitScratch& scratch, std::size_t& counted) {
  const BoundaryInfo& i1 = infos.at(t.half_line1);
  const BoundaryInfo& i2 = infos.at(t.half_line2);
  const auto& r1 = b.boundary_lines[i1.record];
  const auto& r2 = b.boundary_lines[i2.record];
  XiidmAttributes view;
  view.set("r", format_number(r1.resistance_ohm + r2.resistance_ohm));
  view.set("x", format_number(r1.reactance_ohm + r2.reactance_ohm));
  view.set("g1", format_number(r1.conductance_siemens));
  view.set("b1", format_number(r1.susceptance_siemens));
  view.set("g2", format_number(r2.conductance_siemens));
  view.set("b2", format_number(r2.susceptance_siemens));
  if (const std::string_view* v = i1.e->attributes.find("p")) view.set("p1", *v);
  if (const std::string_view* v = i1.e->attributes.find("q")) view.set("q1", *v);
  if (const std::string_view* v = i2.e->attributes.find("p")) view.set("p2", *v);
  if (const std::string_view* v = i2.e->attributes.find("q")) view.set("q2", *v);
  KV_TRY(br, line_branch(view, i1.bus, i2.bus, i1.v, i2.v));
  br.uid = t.id;
  br.in_service = i1.connected && i2.connected;
  // The limits: the two boundary lines as the two sides of one element.
  IidmEquipment tv;
  tv.kind = EquipmentKind::line;
  // Named by the tie line's registered identity (its local id is `t.id`).
  tv.identity = b.doc.identity(t.id);
  assert(tv.identity);
  for (int side = 1; side <= 2; ++side) {
    const IidmEquipment& half = *(side == 1 ? i1.e : i2.e);
    for (IidmLimitsGroup g : half.limits_groups) {
      g.side = static_cast<std::uint8_t>(side);
      tv.limits_groups.push_back(std::move(g));
    }
    KV_TRY(sel, selected_limit_group_ids(half, 1));
    if (!sel.empty()) {
      tv.attributes.set("selectedOperationalLimitsGroupIds" + std::to_string(side),
                        write_quoted_list(sel));
    }
  }
  KV_CHECK(apply_branch_limits(tv, br, b.findings, scratch));
  b.branches.push_back(std::move(br));
  auto quiet = [](const network::BoundaryLine& r) {
    return r.active_power_setpoint_mw == 0 && r.reactive_power_setpoint_mvar == 0 &&
           !r.generation;
  };
  if (!(quiet(r1) && quiet(r2))) ++counted;
  KV_TRY(tid, component_id("tie_line", t.id));
  KV_TRY(bid, component_id("branch", t.id));
  b.tie_lines.push_back(
      network::TieLine{std::move(tid), r1.component, r2.component, std::move(bid)});
  return std::nullopt;
}

}  // namespace

// The boundary lines' records and the tie lines pairing them.
Status build_boundary_and_tie_lines(Builder& b,
                                    std::span<const IidmEquipment* const> boundary_lines) {
  KV_TRY(paired, paired_boundary_lines(b, boundary_lines));
  core::table::TextHashMap<BoundaryInfo> infos;
  std::size_t unpaired = 0;
  LimitScratch scratch;
  for (const IidmEquipment* line : boundary_lines)
    KV_CHECK(boundary_line_record(b, *line, paired.contains(line->id()), unpaired, scratch, infos));
  if (unpaired > 0) {
    collect::push_finding(b.findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(unpaired) +
                              " unpaired boundary lines use their p0/q0 and optional generation "
                              "in the balanced calculation view, at a boundary bus of their own "
                              "behind the line impedance");
  }
  std::size_t counted = 0;
  for (const auto& t : b.doc.tie_lines) KV_CHECK(tie_line_branch(b, t, infos, scratch, counted));
  if (counted > 0) {
    collect::push_finding(b.findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(counted) +
                              " tie lines have boundary p0/q0 or generation assignments; the "
                              "balanced calculation branch omits those assignments while detailed "
                              "connectivity retains them");
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::format::iidm
