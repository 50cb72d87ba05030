// The two-terminal DC links of the balanced network as a CGMES DC model: a
// monopolar link with ground return, each end a converter unit holding one
// converter (VsConverter or CsConverter) with its AC terminal, a DC node on
// the line and a grounded DC node, and the DCLineSegment between the ends.
// This is the model CGMES tools read back as an HVDC line with its two
// converter stations.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/psse/kept_fields.hpp"
#include "tx/network/dc_links.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

namespace {

// One end of a link as written: where it is, what it regulates and what it
// takes from or gives to the AC grid (load sign).
struct LinkEnd {
  net::BusNumber bus = 0;
  std::string local;  // the converter's own identity text
  bool lcc = false;
  bool rectifier = false;
  bool at_from = false;
  double base_kv = 1.0;
  double p = 0.0;  // MW drawn from the AC grid at the PCC
  double q = 0.0;  // MVAr drawn from the AC grid at the PCC
  double loss_percent = 0.0;
  double pole_loss = 0.0;
  double voltage_kv = 0.0;
  bool voltage_on = false;
  double q_target = 0.0;  // generator sign, as a converter station states it
  double q_min = 0.0, q_max = 0.0;
};

std::string link_text(const net::Hvdc& h, std::size_t index) {
  return h.uid ? *h.uid : two_bus_key(h.from, h.to, index);
}

// The resistance of a link: stated, a PSS/E record's RDC, else from its
// constant loss at its set point.
double link_resistance(const net::Hvdc& h, double kv) {
  if (h.resistance_ohm) return *h.resistance_ohm;
  if (auto rdc = psse::retained_dc_number(h, "psse_dc_rdc")) return *rdc;
  const double i = h.pf / kv;
  return i != 0.0 ? h.loss0 / (i * i) : 0.0;
}

void write_unit(Emission& e, const std::string& id, const std::string& name) {
  open_named_object(e.eq, "DCConverterUnit", id, name);
  resource_property(e.eq, "DCConverterUnit.operationMode", kCimNamespace,
                    "DCConverterOperatingModeKind.monopolarGroundReturn");
  close_object(e.eq, "DCConverterUnit");
}

// A DC node in its unit (EQ) on a DC topological node of its own (TP).
void write_node(Emission& e, const std::string& id, const std::string& name,
                const std::string& unit) {
  const std::string topological = name_based_mrid("hvdc_dc_topological_node", id);
  open_named_object(e.eq, "DCNode", id, name);
  reference_property(e.eq, "DCNode.DCEquipmentContainer", unit);
  close_object(e.eq, "DCNode");
  open_named_object(e.tp, "DCTopologicalNode", topological, name);
  reference_property(e.tp, "DCTopologicalNode.DCEquipmentContainer", unit);
  close_object(e.tp, "DCTopologicalNode");
  write_tp_node(e, "DCNode", id, "DCNode.DCTopologicalNode", topological);
}

// One DC terminal (a converter's when `polarity` is given) in EQ, TP, SSH.
void write_dc_terminal(Emission& e, const std::string& equipment, int number,
                       const std::string& node, const char* polarity, bool connected) {
  const std::string cls = polarity ? "ACDCConverterDCTerminal" : "DCTerminal";
  const std::string id = name_based_mrid("dc_terminal", equipment + ":" + std::to_string(number));
  open_named_object(e.eq, cls, id, "DC terminal " + std::to_string(number));
  reference_property(e.eq, cls + ".DCConductingEquipment", equipment);
  reference_property(e.eq, "DCBaseTerminal.DCNode", node);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", number);
  if (polarity)
    resource_property(e.eq, "ACDCConverterDCTerminal.polarity", kCimNamespace,
                      std::string("DCPolarityKind.") + polarity);
  close_object(e.eq, cls);
  write_tp_node(e, cls, id, "DCBaseTerminal.DCTopologicalNode",
                name_based_mrid("hvdc_dc_topological_node", node));
  write_terminal_connected(e, cls, id, connected);
}

// A converter's reactive limits as a two-point VsCapabilityCurve over its
// active power range. A curve takes two distinct points: a converter of no
// active power range states its (flat) limits over -1 to 1 MW.
std::string write_curve(Emission& e, const std::string& converter, const LinkEnd& end,
                        double max_p) {
  if (!(max_p > 0)) max_p = 1.0;
  const std::string curve = name_based_mrid("vsc_capability_curve", converter);
  open_named_object(e.eq, "VsCapabilityCurve", curve, end.local + " capability curve");
  resource_property(e.eq, "Curve.curveStyle", kCimNamespace, "CurveStyle.straightLineYValues");
  resource_property(e.eq, "Curve.xUnit", kCimNamespace, "UnitSymbol.W");
  resource_property(e.eq, "Curve.y1Unit", kCimNamespace, "UnitSymbol.VAr");
  resource_property(e.eq, "Curve.y2Unit", kCimNamespace, "UnitSymbol.VAr");
  close_object(e.eq, "VsCapabilityCurve");
  const double xs[2] = {-max_p, max_p};
  for (int k = 0; k < 2; ++k) {
    open_object(e.eq, "CurveData",
                name_based_mrid("vsc_capability_point", curve + ":" + std::to_string(k)), false);
    reference_property(e.eq, "CurveData.Curve", curve);
    float_property(e.eq, "CurveData.xvalue", xs[k]);
    float_property(e.eq, "CurveData.y1value", end.q_min);
    float_property(e.eq, "CurveData.y2value", end.q_max);
    close_object(e.eq, "CurveData");
  }
  return curve;
}

// Whether a converter's reactive limits are written: a VSC's finite range;
// an unbounded one is the absence of a curve.
bool curve_written(const LinkEnd& end, double max_p) {
  return !end.lcc && std::isfinite(end.q_min) && std::isfinite(end.q_max) &&
         end.q_min <= end.q_max && std::isfinite(max_p);
}

bool differs(double a, double b) {
  if (std::isinf(a) || std::isinf(b)) return a != b;
  return std::fabs(a - b) > 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// The fields of a link that a reading of the written model gives
// otherwise: the received power from the loss model, each end's reactive
// power, limits and voltage from its converter, the power range from the
// converters' (a floor of 0), and both ends swapped when the link sends
// from `to`.
std::string changed_fields(const net::Hvdc& h, const LinkEnd ends[2], double kv, double r,
                           double lf_sum, double max_p) {
  std::vector<std::string_view> names;
  const double p = std::fabs(ends[0].rectifier ? ends[0].p : ends[1].p);
  if (h.pf < 0)
    names = {"from", "to", "pf", "pt", "qf", "qt", "vf", "vt", "qminf", "qmaxf", "qmint", "qmaxt"};
  const double loss0 = (p / kv) * (p / kv) * r;
  if (h.pf >= 0 && differs(h.pt, p - loss0 - p * lf_sum / 100)) names.push_back("pt");
  if (differs(h.loss0, loss0)) names.push_back("loss0");
  if (differs(h.loss1, lf_sum / 100)) names.push_back("loss1");
  if (differs(h.pmin, 0.0)) names.push_back("pmin");
  if (differs(h.pmax, max_p)) names.push_back("pmax");
  for (int s = 0; s < 2 && h.pf >= 0; ++s) {
    const LinkEnd& end = ends[s];
    const double q = end.lcc ? -end.q : end.q_target;
    double lo = q, hi = q;
    if (!end.lcc) {
      lo = curve_written(end, max_p) ? end.q_min : -std::numeric_limits<double>::infinity();
      hi = curve_written(end, max_p) ? end.q_max : std::numeric_limits<double>::infinity();
    }
    const double v = end.lcc ? 1.0 : end.voltage_kv / end.base_kv;
    const bool f = end.at_from;
    if (differs(f ? h.qf : h.qt, q)) names.push_back(f ? "qf" : "qt");
    if (differs(f ? h.qminf : h.qmint, lo)) names.push_back(f ? "qminf" : "qmint");
    if (differs(f ? h.qmaxf : h.qmaxt, hi)) names.push_back(f ? "qmaxf" : "qmaxt");
    if (differs(f ? h.vf : h.vt, v)) names.push_back(f ? "vf" : "vt");
  }
  std::string out;
  for (auto n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// The converter of one end with its AC terminal, DC terminals, set points
// and pole loss.
void write_converter(Emission& e, const LinkEnd& end, const std::string& id,
                     const std::string& unit, const std::string& line_node,
                     const std::string& ground_node, double kv, double max_p, bool in_service) {
  const char* cls = end.lcc ? "CsConverter" : "VsConverter";
  const std::string subject = std::string(cls) + " `" + end.local + "`";
  const bool limited = curve_written(end, max_p);
  const std::string curve = limited ? write_curve(e, id, end, max_p) : std::string();
  open_named_object(e.eq, cls, id, end.local);
  reference_property(e.eq, "Equipment.EquipmentContainer", unit);
  checked_float(e, e.eq, subject, "ACDCConverter.maxP", max_p);
  checked_float(e, e.eq, subject, "ACDCConverter.minP", -max_p);
  checked_float(e, e.eq, subject, "ACDCConverter.ratedUdc", kv);
  float_property(e.eq, "ACDCConverter.idleLoss", 0.0);
  float_property(e.eq, "ACDCConverter.switchingLoss", 0.0);
  float_property(e.eq, "ACDCConverter.resistiveLoss", 0.0);
  if (limited) reference_property(e.eq, "VsConverter.CapabilityCurve", curve);
  close_object(e.eq, cls);
  // A source terminal record states the flow itself when it has both values.
  const net::Terminal* record =
      e.connectivity ? terminal_record(e, "hvdc_converter", end.local, 1) : nullptr;
  const std::string terminal =
      write_terminal(e, id, "hvdc_converter", end.local, record, 1, end.bus, in_service);
  if (!record || !record->active_power_mw || !record->reactive_power_mvar)
    write_sv_power_flow(e, terminal, end.p, end.q);
  write_dc_terminal(e, id, 2, line_node, "positive", in_service);
  write_dc_terminal(e, id, 3, ground_node, "negative", in_service);

  open_object(e.ssh, cls, id, true);
  checked_float(e, e.ssh, subject, "ACDCConverter.p", end.p);
  checked_float(e, e.ssh, subject, "ACDCConverter.q", end.q);
  checked_float(e, e.ssh, subject, "ACDCConverter.targetPpcc", end.rectifier ? end.p : 0.0);
  checked_float(e, e.ssh, subject, "ACDCConverter.targetUdc", end.rectifier ? 0.0 : kv);
  if (end.lcc) {
    resource_property(e.ssh, "CsConverter.pPccControl", kCimNamespace,
                      end.rectifier ? "CsPpccControlKind.activePower"
                                    : "CsPpccControlKind.dcVoltage");
    resource_property(e.ssh, "CsConverter.operatingMode", kCimNamespace,
                      end.rectifier ? "CsOperatingModeKind.rectifier"
                                    : "CsOperatingModeKind.inverter");
  } else {
    resource_property(e.ssh, "VsConverter.pPccControl", kCimNamespace,
                      end.rectifier ? "VsPpccControlKind.pPcc" : "VsPpccControlKind.udc");
    resource_property(e.ssh, "VsConverter.qPccControl", kCimNamespace,
                      end.voltage_on ? "VsQpccControlKind.voltagePcc"
                                     : "VsQpccControlKind.reactivePcc");
    // CGMES states the reactive target with the load sign.
    checked_float(e, e.ssh, subject, "VsConverter.targetQpcc", -end.q_target);
    checked_float(e, e.ssh, subject, "VsConverter.targetUpcc", end.voltage_kv);
  }
  close_object(e.ssh, cls);
  open_object(e.sv, cls, id, true);
  checked_float(e, e.sv, subject, "ACDCConverter.poleLossP", end.pole_loss);
  close_object(e.sv, cls);
}

// The defaults a row that states no converters, converters mode, nominal
// voltage or resistance is written with, named in one note.
void note_defaults(Emission& e, const net::Hvdc& h, const std::string& line) {
  std::string filled;
  using Stated = std::pair<bool, std::string_view>;
  for (auto [stated, field] : {Stated{h.converter1.has_value(), "converter1"},
                               Stated{h.converter2.has_value(), "converter2"},
                               Stated{net::hvdc_converter_kind(h).has_value(), "converter_kind"},
                               Stated{h.converters_mode.has_value(), "converters_mode"},
                               Stated{h.nominal_voltage_kv.has_value(), "nominal_voltage_kv"},
                               Stated{h.resistance_ohm.has_value(), "resistance_ohm"}})
    if (!stated) filled += (filled.empty() ? "" : ", ") + std::string(field);
  const bool from_psse = psse::kept_two_terminal(h);
  if (!filled.empty())
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "HVDC line `" + line + "` states no " + filled +
               (h.converter_kind != net::HvdcConverterKind::lcc
                    ? ": written with voltage-source converters regulating the end voltages, "
                      "the "
                : from_psse
                    ? ": written with line-commutated converters (power factor the cosine "
                      "of each converter's nominal maximum angle ANMX), the "
                    : ": written with line-commutated converters (power factor 1), the ") +
               "converters mode of its set point direction, " +
               (from_psse && psse::retained_dc_number(h, "psse_dc_vschd").value_or(0.0) > 0
                    ? "its scheduled DC voltage (VSCHD) as nominal voltage"
                    : "the nominal voltage of its from bus") +
               " and " +
               (from_psse && psse::retained_dc_number(h, "psse_dc_rdc")
                    ? "its resistance (RDC)"
                    : "the resistance of its constant loss at the set point"));
}

// Whether side `s` (0 or 1) of a row sits at its from bus: side 1 does
// unless the converters mode names it the inverter of a link sending from
// `from`.
bool side_at_from(const net::Hvdc& h, int s) {
  const bool side1_at_from =
      !h.converters_mode ||
      *h.converters_mode == net::ConvertersMode::side1_rectifier_side2_inverter;
  return (s == 0) == side1_at_from;
}

// The identity text of side `s`'s converter: its station's, else one of
// the line's.
std::string converter_local(const net::Hvdc& h, const std::string& line, int s) {
  const auto& conv = s == 0 ? h.converter1 : h.converter2;
  return conv ? std::string(conv->component.local_id())
              : line + "-converter" + std::to_string(s + 1);
}

// The two ends of a row. Side 1 sits at `from` unless the converters mode
// names it the inverter of a link sending from `from`; the rectifier is the
// end the power enters. Each end draws its `pf` or `-pt` (load sign); a
// VSC draws the opposite of its reactive target, an LCC the reactive power
// of its power factor (none, counted, when that factor is 0 or beyond 1).
void link_ends(const net::Hvdc& h, const std::string& line, const net::Bus& from_bus,
               const net::Bus& to_bus, LinkEnd ends[2], CountedIds& lcc_q,
               CountedIds& lcc_signed) {
  const bool from_rectifier = h.pf >= 0;
  for (int s = 0; s < 2; ++s) {
    const bool at_from = side_at_from(h, s);
    const auto& conv = s == 0 ? h.converter1 : h.converter2;
    LinkEnd& end = ends[s];
    end.bus = at_from ? h.from : h.to;
    end.at_from = at_from;
    end.local = converter_local(h, line, s);
    // Stations of two kinds make no one link (the reader drops a line whose
    // converters differ): both take the link's kind, as the note of its
    // defaults says.
    const bool mixed = h.converter1 && h.converter2 && h.converter1->kind != h.converter2->kind;
    end.lcc = conv && !mixed ? conv->kind == net::HvdcConverterKind::lcc
                             : h.converter_kind == net::HvdcConverterKind::lcc;
    end.rectifier = at_from == from_rectifier;
    end.p = at_from ? h.pf : -h.pt;
    const double base = (at_from ? from_bus : to_bus).base_kv;
    end.base_kv = base;
    end.voltage_on = conv ? conv->voltage_regulator_on.value_or(false) : true;
    end.voltage_kv = conv && conv->voltage_setpoint_kv ? *conv->voltage_setpoint_kv
                                                        : (at_from ? h.vf : h.vt) * base;
    end.q_target = conv && conv->reactive_power_setpoint_mvar
                       ? *conv->reactive_power_setpoint_mvar
                       : (at_from ? h.qf : h.qt);
    end.q_min = at_from ? h.qminf : h.qmint;
    end.q_max = at_from ? h.qmaxf : h.qmaxt;
    end.loss_percent = conv ? conv->loss_factor_percent : (end.rectifier ? h.loss1 * 100 : 0.0);
    end.q = end.lcc ? 0.0 : -end.q_target;
    if (end.lcc) {
      // A PSS/E record's converter states its nominal maximum firing angle.
      const double pf = conv && conv->power_factor ? *conv->power_factor
                        : psse::kept_two_terminal(h) ? psse::lcc_power_factor(h, at_from)
                                                     : 1.0;
      if (pf != 0.0 && std::fabs(pf) <= 1.0) {
        end.q = std::fabs(end.p) * std::sqrt(1.0 - pf * pf) / std::fabs(pf);
        if (pf < 0) lcc_signed.add(end.local);
      } else {
        lcc_q.add(end.local);
      }
    }
  }
}

// The pole losses the loss factors give: the rectifier's on its AC power,
// the inverter's on the DC power the line delivers to it. Returns the sum
// of the loss factors a reading of them gives (%).
double set_pole_losses(LinkEnd ends[2], double kv, double r) {
  LinkEnd& rect = ends[0].rectifier ? ends[0] : ends[1];
  LinkEnd& inv = &rect == &ends[0] ? ends[1] : ends[0];
  const double sent = std::fabs(rect.p);
  rect.pole_loss = rect.loss_percent / 100 * sent;
  const double dc = sent - rect.pole_loss;
  const double current = dc / kv;
  const double delivered = dc - r * current * current;
  inv.pole_loss = inv.loss_percent / 100 * delivered;
  return rect.loss_percent + (delivered != 0 ? inv.pole_loss / delivered * 100 : 0.0);
}

// The mRID of one end's converter. A station named by both ends or by
// another line is one converter per end here: each after the first takes
// an identity of its own. Notes name the identity a reading gives and a
// remote regulating terminal, which a VsConverter has no field for.
std::string converter_identity(Emission& e, const net::Hvdc& h, const std::string& line,
                               const std::string& segment, int s, const LinkEnd& end,
                               core::table::TextHashSet& converters) {
  const std::string side = std::to_string(s + 1);
  std::string converter = row_mrid(e, "hvdc_converter", "hvdc_converter", end.local);
  const auto& conv = s == 0 ? h.converter1 : h.converter2;
  if (!converters.insert(converter).second) {
    converter = name_based_mrid("hvdc_converter", segment + ":" + side);
    converters.insert(converter);
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           "HVDC line `" + line + "` converter" + side + " `" + end.local +
               "` is a converter station another link end names: written as a converter "
               "of its own, `" + converter + "`");
  }
  if (conv && converter != end.local)
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           "HVDC line `" + line + "` converter" + side + " `" + end.local +
               "` reads back under its mRID `" + converter +
               "`, its identity kept as IdentifiedObject.name");
  if (conv && conv->regulating_terminal)
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "HVDC line `" + line + "` converter" + side + " `" + end.local +
               "`: its remote regulating terminal has no CGMES converter field (a "
               "VsConverter regulates at its own terminal) and was not written");
  return converter;
}

// One end of a monopolar link with ground return: its DCConverterUnit, the
// DC node on the line, the grounded DC node with its DCGround (r 0) and
// the converter between them. Returns the line's DC node.
std::string write_end(Emission& e, const std::string& line, const std::string& segment, int s,
                      const LinkEnd& end, const std::string& converter, double kv, double max_p,
                      bool in_service) {
  const std::string side = std::to_string(s + 1);
  const std::string unit = name_based_mrid("hvdc_converter_unit", segment + ":" + side);
  const std::string line_node = name_based_mrid("hvdc_dc_node", segment + ":" + side);
  const std::string ground_node = name_based_mrid("hvdc_dc_node", segment + ":" + side + "G");
  const std::string ground = name_based_mrid("hvdc_dc_ground", segment + ":" + side);
  write_unit(e, unit, line + " " + side);
  write_node(e, line_node, line + " " + side, unit);
  write_node(e, ground_node, line + " " + side + " ground", unit);
  open_named_object(e.eq, "DCGround", ground, line + " " + side + " ground");
  reference_property(e.eq, "Equipment.EquipmentContainer", unit);
  float_property(e.eq, "DCGround.r", 0.0);
  close_object(e.eq, "DCGround");
  write_dc_terminal(e, ground, 1, ground_node, nullptr, true);
  write_converter(e, end, converter, unit, line_node, ground_node, kv, max_p, in_service);
  return line_node;
}

// The DCLineSegment (ratedUdc, resistance) between the two ends' line nodes.
void write_segment(Emission& e, const std::string& line, const std::string& segment, double kv,
                   double r, const std::string line_nodes[2], bool in_service) {
  open_named_object(e.eq, "DCLineSegment", segment, line);
  checked_float(e, e.eq, "HVDC line `" + line + "`", "DCConductingEquipment.ratedUdc", kv);
  checked_float(e, e.eq, "HVDC line `" + line + "`", "DCLineSegment.resistance", r);
  close_object(e.eq, "DCLineSegment");
  for (int s = 0; s < 2; ++s)
    write_dc_terminal(e, segment, s + 1, line_nodes[s], nullptr, in_service);
}

// The positions of the links written here: those whose converters the
// detailed DC model does not hold.
std::vector<std::size_t> links_written_here(const Emission& e) {
  const auto& links = *e.network->hvdc;
  std::vector<std::size_t> out;
  if (links.empty()) return out;
  const auto detailed = e.connectivity ? net::detailed_converter_ids(*e.connectivity->detail)
                                       : core::table::TextViewSet{};
  for (std::size_t i = 0; i < links.size(); ++i)
    if (!net::link_in_detail(links[i], detailed)) out.push_back(i);
  return out;
}

}  // namespace

std::vector<LinkConverterEnd> link_converter_ends(const Emission& e) {
  const auto& links = *e.network->hvdc;
  std::vector<LinkConverterEnd> out;
  for (const std::size_t i : links_written_here(e)) {
    const net::Hvdc& h = links[i];
    const std::string line = link_text(h, i);
    for (int s = 0; s < 2; ++s)
      out.push_back({side_at_from(h, s) ? h.from : h.to, converter_local(h, line, s)});
  }
  return out;
}

// Each two-terminal DC link of the balanced network. A link states its
// sending power `pf` at `from`, its received power `pt` at `to`, and its
// losses as a constant and a proportional part; the written model states
// them as the line resistance and a loss factor per converter, from which
// the received power follows. A link whose converters the detailed DC
// model holds is written by that model.
std::optional<TxError> write_hvdc_links(Emission& e) {
  const auto& links = *e.network->hvdc;
  CountedIds lcc_q, lcc_signed, idle_turned;
  core::table::TextHashSet converters;
  for (const std::size_t i : links_written_here(e)) {
    const net::Hvdc& h = links[i];
    const std::string line = link_text(h, i);
    const auto from_bus = e.buses_by_number.find(h.from);
    const auto to_bus = e.buses_by_number.find(h.to);
    if (from_bus == e.buses_by_number.end() || to_bus == e.buses_by_number.end()) {
      e.drop("HVDC line `" + line + "` ends at a bus the network does not hold and was not "
             "written");
      continue;
    }
    // The nominal voltage is the row's, else a PSS/E record's scheduled DC
    // voltage (VSCHD), else its from bus's.
    const auto vschd = psse::retained_dc_number(h, "psse_dc_vschd");
    double kv = h.nominal_voltage_kv.value_or(vschd && *vschd > 0 ? *vschd
                                                                  : from_bus->second->base_kv);
    if (!(std::isfinite(kv) && kv > 0)) kv = 1.0;
    note_defaults(e, h, line);
    const double r = link_resistance(h, kv);
    LinkEnd ends[2];
    link_ends(h, line, *from_bus->second, *to_bus->second, ends, lcc_q, lcc_signed);
    const double lf_sum = set_pole_losses(ends, kv, r);
    const double sent = std::fabs((ends[0].rectifier ? ends[0] : ends[1]).p);
    // A link carrying nothing states no rectifier: a reader takes side 1's.
    if (sent == 0 && !side_at_from(h, 0)) idle_turned.add(line);
    const std::string segment = row_mrid(e, "hvdc", "hvdc", line);
    const double max_p = std::max({std::fabs(h.pmin), std::fabs(h.pmax), sent});
    if (auto fields = changed_fields(h, ends, kv, r, lf_sum, max_p); !fields.empty())
      e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
             "HVDC line `" + line + "`: " + fields +
                 " read back otherwise: CGMES states a DC line's resistance, its converters' "
                 "pole losses, active power range and reactive power and limits, from which "
                 "the received power and each end's values follow" +
                 (h.pf < 0 ? "; the line sends from its to end, whose converter is the rectifier"
                           : ""));
    std::string line_nodes[2];
    for (int s = 0; s < 2; ++s) {
      const std::string converter = converter_identity(e, h, line, segment, s, ends[s], converters);
      line_nodes[s] = write_end(e, line, segment, s, ends[s], converter, kv, max_p, h.in_service);
    }
    write_segment(e, line, segment, kv, r, line_nodes, h.in_service);
    if (h.cost)
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "HVDC line `" + line + "`: its cost has no CGMES field and was not written");
  }
  push_counted(e, codes::EMIT_CGMES_VALUE_SUBSTITUTED, lcc_q,
               " line-commutated converter(s) state a power factor that is zero or beyond one: "
               "written drawing no reactive power");
  push_counted(e, codes::EMIT_CGMES_VALUE_SUBSTITUTED, lcc_signed,
               " line-commutated converter station(s) state a negative power factor: written "
               "drawing the reactive power its magnitude gives, which reads back as a positive "
               "power factor");
  push_counted(e, codes::EMIT_CGMES_VALUE_SUBSTITUTED, idle_turned,
               " HVDC line(s) carry no power with side 1 the inverter: CGMES states no rectifier "
               "for them, so they read back as the same link with side 1 the rectifier, from and "
               "to swapped and converters_mode side1_rectifier_side2_inverter");
  return std::nullopt;
}

}  // namespace kelvane::tx::format::cgmes::write
