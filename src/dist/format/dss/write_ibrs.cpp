// Inverter-based resources of the OpenDSS writer: a Generator or a PVSystem
// each, then the XYcurves and InvControl of every PVSystem with a control
// profile.
#include <algorithm>
#include <cmath>

#include "core/text/text.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

bool same_entries(const std::optional<Floats>& a, const std::optional<Floats>& b) {
  if (!a || !b || a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i)
    if (!((*a)[i] == (*b)[i])) return false;
  return true;
}

bool generator_kind(const DistIbr& r) {
  return !r.control_profile && same_entries(r.p_min, r.p_max) && same_entries(r.q_min, r.q_max);
}

DistConfiguration configuration_of(IbrTopology t) {
  switch (t) {
    case IbrTopology::SinglePhase:
      return DistConfiguration::SinglePhase;
    case IbrTopology::ThreeLeg:
      return DistConfiguration::Delta;
    case IbrTopology::FourLeg:
      break;
  }
  return DistConfiguration::Wye;
}

// A curve's Y values: point by point when the limits hold one entry per
// breakpoint, else the two-entry (lower, upper) form spread over the curve.
// "New XYcurve.<prefix><name> ..." of a volt-var or volt-watt profile. With
// one limit per breakpoint (more than two) the curve is written point by
// point; otherwise from its first `shape_points` breakpoints with the upper
// limit first, zeros between, and the lower limit last.
void profile_curve(std::string& s, std::string_view prefix, std::string_view name,
                   const Floats& breakpoints, const Floats& limits, std::size_t shape_points,
                   double base) {
  const std::size_t nb = breakpoints.size();
  const bool pointwise = limits.size() == nb && nb > 2;
  const std::size_t npts = pointwise ? nb : shape_points;
  s += "New XYcurve.";
  s += prefix;
  s += name;
  s += " npts=" + std::to_string(npts);
  s += " Xarray=[";
  for (std::size_t k = 0; k < npts; ++k) {
    if (k) s += ' ';
    append_number(s, breakpoints[k] / base);
  }
  s += "] Yarray=[";
  if (pointwise) {
    for (std::size_t k = 0; k < npts; ++k) {
      if (k) s += ' ';
      append_number(s, limits[k]);
    }
  } else {
    append_number(s, limits[1]);
    for (std::size_t k = 2; k < npts; ++k) s += " 0";
    s += ' ';
    append_number(s, limits[0]);
  }
  s += "]\n";
}

}  // namespace

namespace {

const DistControlProfile* ibr_profile(const MulticonductorNetworkTables& t,
                                      const std::string& name) {
  for (const DistControlProfile& p : t.control_profiles)
    if (core::text::ascii_ieq(p.name, name)) return &p;
  return nullptr;
}

// A resource on fewer phases than its topology (OpenDSS's two-phase
// PVSystem) keeps its stated count when its nodes are those phases and the
// neutral; stating none, a four-leg resource on fewer than four nodes has
// one phase per node but its neutral (three written on two phases and a
// neutral would put a phase on the neutral).
std::uint64_t ibr_phases(const DistIbr& r) {
  const std::uint64_t topology = r.topology == IbrTopology::SinglePhase ? 1 : 3;
  const auto stated = dist::emit::extra_unsigned(r.extras, "phases");
  if (stated && *stated >= 1 && *stated < topology && r.terminal_map.size() == *stated + 1)
    return *stated;
  if (!stated && r.topology == IbrTopology::FourLeg && r.terminal_map.size() >= 2 &&
      r.terminal_map.size() <= topology)
    return r.terminal_map.size() - 1;
  return topology;
}

// The PVSystem properties the statement above states itself; `kvar`,
// whose set point would override the power factor it states; and those
// that name other objects (shapes, curves, spectra, models), which may not
// be written, whatever their names look like.
constexpr std::string_view kPvsystemNotWritten[] = {
    "phases",     "bus1",        "conn",         "kv",           "kva",
    "pmpp",       "irradiance",  "%pmpp",        "pctpmpp",      "pf",
    "kvar",       "kvarmax",     "kvarmaxabs",   "wattpriority", "varfollowinverter",
    "%pminnovars", "%pminkvarmax", "daily",      "yearly",       "duty",
    "tdaily",     "tyearly",     "tduty",        "effcurve",     "ptcurve",
    "spectrum",   "like",        "user_model",   "user_data"};

// A numeric extra that names a PVSystem property the statement does not
// state (the cut-in and cut-out powers, the voltage band, ...): written as
// that property.
bool write_pvsystem_extra(std::string& s, std::string_view key, const core::json::Value& value) {
  const std::string k = core::text::ascii_lower(key);
  for (std::string_view w : kPvsystemNotWritten)
    if (w == k) return false;
  const ClassTable* table = find_class_table("pvsystem");
  if (!table || std::find(table->properties.begin(), table->properties.end(), k) ==
                    table->properties.end())
    return false;
  std::optional<double> v;
  if (value.is_number()) v = value.number_f64();
  else if (value.is_string()) v = read_float_text(value.as_string());
  if (!v || !std::isfinite(*v)) return false;
  s += ' ';
  s += k;
  s += '=';
  append_number(s, *v);
  return true;
}

std::string_view ibr_mover_text(IbrPrimeMover m) {
  switch (m) {
    case IbrPrimeMover::Battery:
      return "Battery";
    case IbrPrimeMover::Statcom:
      return "Statcom";
    case IbrPrimeMover::Dstatcom:
      return "Dstatcom";
    default:
      return {};
  }
}

}  // namespace

double Emitter::ibr_kv(const DistIbr& r) {
  const bool gen = generator_kind(r);
  return element_kv(r.extras, KvRequest{std::nullopt, r.bus, r.name, gen ? "generator" : "pvsystem",
                                        ibr_phases(r), r.topology == IbrTopology::ThreeLeg,
                                        &r.terminal_map});
}

// A resource of fixed output (its limits equal, no control) is an OpenDSS
// Generator of constant power; any other a PVSystem at full irradiance,
// with its reactive limits and its profile's power factor and thresholds.
void Emitter::write_ibr(const DistIbr& r) {
  check_name("pvsystem", r.name);
  const TerminalMap nodes = move_grounded_last("ibr", r.name, r.bus, r.terminal_map);
  const DistConfiguration conf = configuration_of(r.topology);
  const std::string_view conn = source_conn_word(r.extras, conf, r.bus, r.terminal_map);
  const double kv = ibr_kv(r);
  const std::uint64_t phases = ibr_phases(r);
  // A resource of another conductor count changes on reparse: say so.
  check_conductor_count("ibr", r.name, r.terminal_map.size(),
                        conn == "delta" && phases == 3 ? 3 : phases + 1);
  std::string s;
  if (generator_kind(r)) {
    open_statement(s, "Generator", r.name, r.bus, nodes);
    phases_conn_kv(s, phases, conn, kv);
    s += " kw=";
    append_number(s, sum_k(*r.p_min));
    s += " kvar=";
    append_number(s, sum_k(*r.q_min));
    s += " model=1 vminpu=0 vmaxpu=2 maxkvar=";
    append_number(s, sum_k(*r.q_max));
    s += " minkvar=";
    append_number(s, sum_k(*r.q_min));
  } else {
    open_statement(s, "PVSystem", r.name, r.bus, nodes);
    phases_conn_kv(s, phases, conn, kv);
    s += " kVA=";
    append_number(s, sum_k(r.s_max));
    s += " Pmpp=";
    append_number(s, r.p_avail ? *r.p_avail / 1000 : r.p_max ? sum_k(*r.p_max) : 0.0);
    s += " irradiance=1 %Pmpp=100 WattPriority=No VarFollowInverter=Yes";
    // A resource of another format keeps its power at every voltage, as
    // its source does (OpenDSS's default band 0.9 to 1.1 pu of an estimated
    // kv would turn it into an impedance).
    if (t.source_format != model::DistSourceFormat::Dss) s += " vminpu=0 vmaxpu=2";
    if (r.q_max) {
      s += " kvarMax=";
      append_number(s, sum_k(*r.q_max));
    }
    if (r.q_min) {
      double a = 0;
      for (double v : *r.q_min) a += std::fabs(v);
      s += " kvarMaxAbs=";
      append_number(s, a / 1000);
    }
    if (r.control_profile)
      if (const DistControlProfile* p = ibr_profile(t, *r.control_profile)) {
        if (p->power_factor) {
          s += " pf=";
          append_number(s, p->power_factor->pf);
        }
        if (p->volt_var) {
          if (p->volt_var->p_min_for_q) {
            s += " %PminNoVars=";
            append_number(s, *p->volt_var->p_min_for_q);
          }
          if (p->volt_var->p_min_for_q_max) {
            s += " %PminkvarMax=";
            append_number(s, *p->volt_var->p_min_for_q_max);
          }
        }
      }
  }
  const bool pvsystem = !generator_kind(r);
  for (const auto& m : r.extras) {
    if (m.key == "kv" || m.key == "phases") continue;
    if (pvsystem && write_pvsystem_extra(s, m.key, m.value)) continue;
    push(codes::EMIT_DSS_FIELD_DROPPED,
         "ibr " + r.name + ": `" + m.key + "` has no OpenDSS export mapping; dropped");
  }
  if (r.i_max)
    push(codes::EMIT_DSS_FIELD_DROPPED,
         "ibr " + r.name + ": i_max has no OpenDSS PVSystem current limit field; dropped");
  const std::string_view mover = ibr_mover_text(r.prime_mover);
  if (!mover.empty())
    push(codes::EMIT_DSS_FIELD_DROPPED,
         "ibr " + r.name + ": prime_mover " + std::string(mover) +
             " has no dedicated OpenDSS export path; emitted with the generic inverter mapping");
  s += '\n';
  out += s;
}

// The XYcurves and InvControl of a PVSystem's control profile: volt-var
// and volt-watt curves in per unit of the resource's phase voltage, and
// one InvControl of the modes whose curves were written. OpenDSS's
// InvControl measures phase to ground (a phase-to-neutral profile is
// approximated, a phase-to-phase one has no counterpart).
void Emitter::write_inverter_control(const DistIbr& r) {
  const DistControlProfile* p = ibr_profile(t, *r.control_profile);
  if (!p) {
    push(codes::EMIT_DSS_RECORD_DROPPED, "ibr " + r.name + ": control_profile `" +
                                             *r.control_profile +
                                             "` not found; no InvControl emitted");
    return;
  }
  double base = ibr_kv(r) * 1000;
  if (r.topology == IbrTopology::FourLeg) base /= kSqrt3;
  auto reference_allowed = [&](std::optional<VoltageReference> v) {
    if (v == VoltageReference::PpPerPhase || v == VoltageReference::PpAveraged) {
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "ibr " + r.name +
               ": PP voltage control is not representable by OpenDSS InvControl; "
               "skipped");
      return false;
    }
    if (!v || v == VoltageReference::PnPerPhase || v == VoltageReference::PnAveraged)
      push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
           "ibr " + r.name +
               ": PN voltage control is approximated by OpenDSS phase-to-ground InvControl");
    return true;
  };
  bool vv = false, vw = false;
  std::string curves;
  if (const auto& c = p->volt_var; c && reference_allowed(c->voltage_reference)) {
    if (c->q_unit == VoltVarReactiveUnit::Var) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "ibr " + r.name +
               ": volt_var q_unit is absolute VAR; DSS export only maps "
               "VA_FRACTION");
    } else if (c->breakpoints.size() < 4 || !(base > 0) || !std::isfinite(base) ||
               c->q_limits.size() < 2) {
      // A NaN or infinite base would write NaN points: the curve is incomplete.
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "ibr " + r.name + ": volt_var profile is incomplete; no XYcurve emitted");
    } else {
      profile_curve(curves, "vv_", r.name, c->breakpoints, c->q_limits, 4, base);
      vv = true;
    }
  }
  if (const auto& c = p->volt_watt; c && reference_allowed(c->voltage_reference)) {
    if (c->p_unit == VoltWattPowerUnit::W) {
      push(codes::EMIT_DSS_FIELD_DROPPED,
           "ibr " + r.name + ": volt_watt p_unit is absolute W; DSS export only maps VA_FRACTION");
    } else if (c->breakpoints.size() < 2 || !(base > 0) || !std::isfinite(base) ||
               c->p_limits.size() < 2) {
      push(codes::EMIT_DSS_RECORD_DROPPED,
           "ibr " + r.name + ": volt_watt profile is incomplete; no XYcurve emitted");
    } else {
      profile_curve(curves, "vw_", r.name, c->breakpoints, c->p_limits, 2, base);
      vw = true;
    }
  }
  out += curves;
  if (!vv && !vw) return;
  std::optional<VoltageReference> ref =
      p->volt_var ? p->volt_var->voltage_reference
                  : (p->volt_watt ? p->volt_watt->voltage_reference : std::nullopt);
  const bool averaged = ref == VoltageReference::PpAveraged ||
                        ref == VoltageReference::PgAveraged || ref == VoltageReference::PnAveraged;
  if (r.topology != IbrTopology::SinglePhase &&
      r.voltage_aggregation != VoltageAggregation::Average && !averaged)
    push(codes::EMIT_DSS_FIELD_DROPPED,
         "ibr " + r.name + ": per phase InvControl needs split PVSystems; emitted AVG monitor");
  check_name("invcontrol", "ivc_" + r.name);
  const std::string reference =
      p->volt_var && p->volt_var->q_ref == VoltVarReactiveReference::VarAvailable ? "VARAVAL_WATTS"
                                                                                   : "VARMAX";
  std::string axis = "KVARATINGPU";
  if (p->volt_watt && p->volt_watt->p_ref == VoltWattPowerReference::PAvailable)
    axis = "PAVAILABLEPU";
  else if (p->volt_watt && p->volt_watt->p_ref == VoltWattPowerReference::PMax)
    axis = "PMPPPU";
  std::string s = "New InvControl.ivc_" + r.name + " DERList=[PVSystem." + r.name +
                  "] voltage_curvex_ref=rated monVoltageCalc=AVG";
  if (vw && !vv)
    s += " mode=VOLTWATT voltwatt_curve=vw_" + r.name + " VoltwattYAxis=" + axis;
  else if (vv && !vw)
    s += " mode=VOLTVAR vvc_curve1=vv_" + r.name + " RefReactivePower=" + reference;
  else
    s += " CombiMode=VV_VW vvc_curve1=vv_" + r.name + " voltwatt_curve=vw_" + r.name +
         " RefReactivePower=" + reference + " VoltwattYAxis=" + axis;
  s += '\n';
  out += s;
}

void Emitter::write_ibrs() {
  for (const DistIbr& r : t.ibrs) write_ibr(r);
  for (const DistIbr& r : t.ibrs)
    if (!generator_kind(r) && r.control_profile) write_inverter_control(r);
  if (!t.ibrs.empty()) out += '\n';
}

}  // namespace kelvane::dist::format::dss
