// The XIIDM writer's completion of the network where the document needs
// values it lacks, the notes of what the tables state that XIIDM does not
// carry, and the checks that may still refuse the document.
#include "tx/format/iidm/write/xml_writer.hpp"

namespace kelvane::tx::format::iidm::write {

std::optional<TxError> Writer::complete() {
  const auto& b = net_.body();
  bool missing_uid = false;
  auto scan = [&](const auto& table) {
    for (const auto& r : *table) {
      if (!r.uid) missing_uid = true;
    }
  };
  scan(b.buses);
  scan(b.loads);
  scan(b.shunts);
  scan(b.static_var_compensators);
  scan(b.branches);
  scan(b.switches);
  scan(b.generators);
  scan(b.storage);
  scan(b.hvdc);
  scan(b.transformers_3w);
  infinite_limits_ = count_infinite_limits(net_);
  no_base_ = join_sample_names(*b.buses);
  bool hvdc_gap = false;
  for (const auto& h : *b.hvdc) {
    if (!h.resistance_ohm || !h.nominal_voltage_kv || !h.converters_mode || !h.converter1 ||
        !h.converter2 || h.pf < 0) {
      hvdc_gap = true;
    }
  }
  if (!missing_uid && infinite_limits_ == 0 && !no_base_ && !hvdc_gap) {
    use_ = &net_;
    return std::nullopt;
  }
  completed_ = net_;
  if (missing_uid) network::fill_component_ids(completed_);
  // Static var compensators are not among the tables the identity filling
  // covers; give them identities of their own so none is left out.
  if (missing_uid) {
    auto used = network::collect_used_uids(completed_);
    bool any = false;
    for (const auto& s : *completed_->static_var_compensators) any = any || !s.uid;
    if (any) {
      auto& body = completed_.make_mut();
      auto& svcs = body.static_var_compensators.mut();
      std::size_t n = 0;
      for (auto& s : svcs) {
        if (s.uid) continue;
        std::string id;
        do {
          id = "svc-" + std::to_string(++n);
        } while (used.count(id));
        used.insert(id);
        s.uid = id;
      }
    }
  }
  if (no_base_) {
    auto& body = completed_.make_mut();
    for (auto& bus : body.buses.mut()) {
      if (!(std::isfinite(bus.base_kv) && bus.base_kv > 0)) bus.base_kv = 1.0;
    }
  }
  if (infinite_limits_) clamp_infinite_limits(completed_);
  // A completed copy carries its generator and storage setpoints as
  // stated: their omission records no longer hold.
  {
    using F = network::OmittedFieldName;
    completed_.drop_omitted_fields_of_table(
        "generator",
        {F::active_power, F::reactive_power, F::voltage_setpoint, F::rated_apparent_power});
    completed_.drop_omitted_fields_of_table("storage", {F::active_power, F::reactive_power});
  }
  if (hvdc_gap) complete_hvdc();
  use_ = &completed_;
  return std::nullopt;
}
namespace {

// IIDM states a nonnegative set point from the rectifier: a line whose
// sending power is negative runs from its `to` end, which becomes the
// rectifier (each station keeps its side).
void run_from_rectifier(network::Hvdc& h, LossReport& reversed, LossReport& losses) {
  const std::string named = h.uid ? *h.uid : std::to_string(h.from) + "-" + std::to_string(h.to);
  reversed.add(WriterKind::ValueSubstituted, "DC line", "from`, `to`, `pf",
               "written from the other end: IIDM states a nonnegative set point from the "
               "rectifier, so the ends and their values swap",
               named);
  losses.add(WriterKind::ValueSubstituted, "DC line", "pt",
             "written from the other end: the received power is stated at the rectifier's "
             "far end, with the ends swapped",
             named);
  std::swap(h.from, h.to);
  std::swap(h.vf, h.vt);
  std::swap(h.qf, h.qt);
  std::swap(h.qminf, h.qmint);
  std::swap(h.qmaxf, h.qmaxt);
  const double sent = -h.pt, received = -h.pf;
  // A received power of the sign of the sent one (an injection into the
  // line at both ends) leaves the set point only: its size.
  h.pf = sent < 0 ? received : sent;
  h.pt = received;
  if (sent < 0) {
    losses.add(WriterKind::ValueSubstituted, "DC line", "pf",
               "states power into the line at both ends: written with the size of its sending "
               "power as the set point from the other end",
               named);
  }
  if (h.converters_mode) {
    h.converters_mode =
        *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter
            ? network::ConvertersMode::side1_inverter_side2_rectifier
            : network::ConvertersMode::side1_rectifier_side2_inverter;
  }
}

// The fields an XIIDM hvdcLine requires that the line does not state.
std::string unstated_hvdc_fields(const network::Hvdc& h) {
  std::string filled;
  for (auto [stated, name] :
       {std::pair<bool, std::string_view>{h.converter1.has_value(), "converter1"},
        {h.converter2.has_value(), "converter2"},
        {network::hvdc_converter_kind(h).has_value(), "converter_kind"},
        {h.converters_mode.has_value(), "converters_mode"},
        {h.nominal_voltage_kv.has_value(), "nominal_voltage_kv"},
        {h.resistance_ohm.has_value(), "resistance_ohm"}}) {
    if (!stated) comma_append(filled, name);
  }
  return filled;
}

// The note of a line the write completes: the fields it states no value
// of and what each is written as.
std::string completion_note(const network::Hvdc& h, const std::string& line,
                            const std::string& filled, bool lcc, bool rdc, double vschd) {
  std::vector<std::string> with;
  if (!h.converter1 || !h.converter2 || !network::hvdc_converter_kind(h))
    with.emplace_back(lcc ? "LCC converter stations (power factor the cosine of each converter's "
                            "nominal maximum angle ANMX)"
                          : "VSC converter stations");
  if (!h.converters_mode) with.emplace_back("the converters mode of its set point direction");
  if (!h.nominal_voltage_kv)
    with.emplace_back(vschd > 0 ? "its scheduled DC voltage (VSCHD) as nominal voltage"
                                : "the nominal voltage of its from bus");
  if (!h.resistance_ohm)
    with.emplace_back(rdc ? "its resistance (RDC)" : "the resistance of its constant loss");
  std::string text = "DC line " + bq(line) + " states no " + filled +
                     ", which an XIIDM hvdcLine requires" +
                     (filled == "converters_mode" ? " (above the equipment level)" : "") +
                     ": written with ";
  for (std::size_t k = 0; k < with.size(); ++k)
    text.append(k == 0 ? "" : k + 1 == with.size() ? " and " : ", ").append(with[k]);
  return text;
}

// An XIIDM DC line states its loss as resistance times current squared:
// a line without a resistance takes its PSS/E record's RDC, else the
// resistance its constant loss has at the set point. The loss of the line
// at the set point.
double complete_resistance(network::Hvdc& h, double v, std::optional<double> rdc,
                           const std::string& line, LossReport& losses,
                           std::vector<std::string>& notes) {
  double line_loss = h.loss0;
  if (!h.resistance_ohm && rdc) {
    const double i = h.pf / v;
    h.resistance_ohm = *rdc;
    line_loss += *rdc * i * i;
    if (nonzero(*rdc * i * i)) {
      losses.add(WriterKind::ValueSubstituted, "DC line", "loss0",
                 "reads back as the loss of the line resistance (RDC) at the set point: an "
                 "XIIDM DC line states its loss as resistance times current squared",
                 line);
    }
  } else if (!h.resistance_ohm) {
    const double i = h.pf / v;
    double r = 0.0;
    if (nonzero(i) && h.loss0 < 0) {
      // A gain is no resistance: an XIIDM line's resistance is not negative.
      losses.add(WriterKind::ValueSubstituted, "DC line", "loss0",
                 "negative (a gain) and written as resistance 0: an XIIDM DC line states its "
                 "loss as a nonnegative resistance times current squared",
                 line);
    } else if (nonzero(i)) {
      r = h.loss0 / (i * i);
    } else if (nonzero(h.loss0)) {
      notes.push_back("DC line " + bq(line) + " states a constant loss of " +
                      message_number(h.loss0) +
                      " MW at a zero power setpoint; an XIIDM DC line states loss as "
                      "resistance times current squared, which is zero at zero current");
    }
    h.resistance_ohm = r;
  }
  return line_loss;
}

// A converter station's `lossFactor` is a percentage between 0 and 100.
double loss_factor_percent(const network::Hvdc& h, const std::string& line,
                           std::vector<std::string>& notes) {
  double f = h.loss1 * 100;
  if (f < 0 || f > 100) {
    f = std::clamp(f, 0.0, 100.0);
    notes.push_back("DC line " + bq(line) + " states a proportional loss of " +
                    message_number(h.loss1) +
                    "; an XIIDM converter station `lossFactor` is a percentage between 0 "
                    "and 100, so it was written as " +
                    message_number(f));
  }
  return f;
}

}  // namespace

void Writer::complete_hvdc() {
  std::unordered_map<BusNumber, double> base;
  for (const auto& bus : *completed_->buses) base.emplace(bus.id, bus.base_kv);
  auto used = network::collect_used_uids(completed_);
  auto kv = [&](BusNumber id) {
    auto it = base.find(id);
    return it == base.end() ? 1.0 : it->second;
  };
  auto station_id = [&](const std::string& line, int side) {
    std::string id = line + "-converter" + std::to_string(side);
    for (int k = 2; used.count(id); ++k) {
      id = line + "-converter" + std::to_string(side) + "-" + std::to_string(k);
    }
    used.insert(id);
    return id;
  };
  // A line of line-commutated converters (a PSS/E two-terminal DC line)
  // is written with LCC stations, where other lines without stations (a
  // MATPOWER `dcline` with its voltage set points) get VSC stations. A line
  // that states no kind but carries retained PSS/E two-terminal fields is
  // one too.
  auto line_commutated = [&](const network::Hvdc& h) {
    if (auto kind = network::hvdc_converter_kind(h)) return *kind == network::HvdcConverterKind::lcc;
    return psse::kept_two_terminal(h);
  };
  auto& body = completed_.make_mut();
  LossReport reversed;
  for (auto& h : body.hvdc.mut()) {
    const bool swapped = h.pf < 0;
    if (swapped) run_from_rectifier(h, reversed, losses_);
    if (h.resistance_ohm && h.nominal_voltage_kv && h.converters_mode && h.converter1 &&
        h.converter2) {
      continue;
    }
    const std::string line = h.uid ? *h.uid : "hvdc";
    const std::string filled = unstated_hvdc_fields(h);
    // A PSS/E line states its resistance (RDC) and scheduled DC voltage
    // (VSCHD): the XIIDM line takes them.
    const bool lcc = line_commutated(h);
    const auto rdc = lcc ? psse::retained_dc_number(h, "psse_dc_rdc") : std::nullopt;
    // The scheduled DC voltage when it is stated and positive, else 0.
    const double vschd =
        lcc ? std::max(psse::retained_dc_number(h, "psse_dc_vschd").value_or(0.0), 0.0) : 0.0;
    if (!filled.empty()) dc_notes_.push_back(completion_note(h, line, filled, lcc, rdc.has_value(), vschd));
    double v = 1.0;
    if (h.nominal_voltage_kv) {
      v = *h.nominal_voltage_kv;
    } else if (vschd > 0) {
      v = vschd;
    } else if (auto it = base.find(h.from);
               it != base.end() && std::isfinite(it->second) && it->second > 0) {
      v = it->second;
    }
    const double line_loss = complete_resistance(h, v, rdc, line, losses_, dc_notes_);
    const double f = loss_factor_percent(h, line, dc_notes_);
    const double delivered = h.pf - line_loss - h.loss1 * h.pf;
    if (!(std::fabs(h.pt - delivered) <= 1e-9)) {
      losses_.add(WriterKind::ValueSubstituted, "DC line", "pt",
                  "reads back as the power the converter loss factors and the line resistance "
                  "deliver: an XIIDM DC line states no receiving-end power",
                  line);
      dc_notes_.push_back("DC line " + bq(line) + " states a delivered power of " +
                          message_number(h.pt) +
                          " MW that its own loss model does not produce; an XIIDM DC line has "
                          "no field for the receiving end, which PowSybl derives from the "
                          "converter loss factors and the line resistance");
    }
    h.nominal_voltage_kv = v;
    h.converters_mode = h.pf < 0 ? network::ConvertersMode::side1_inverter_side2_rectifier
                                 : network::ConvertersMode::side1_rectifier_side2_inverter;
    auto make = [&](int side, double setpoint,
                    double loss) -> std::optional<network::HvdcConverter> {
      auto id = component_id("hvdc_converter", station_id(line, side));
      if (!id.ok()) return std::nullopt;
      network::HvdcConverter c{std::move(id).value()};
      c.loss_factor_percent = loss;
      if (lcc) {
        c.kind = network::HvdcConverterKind::lcc;
        c.power_factor = psse::lcc_power_factor(h, (side == 1) != swapped);
        return c;
      }
      c.kind = network::HvdcConverterKind::vsc;
      c.voltage_setpoint_kv = setpoint;
      c.voltage_regulator_on = true;
      return c;
    };
    if (!h.converter1) h.converter1 = make(1, kv(h.from) * h.vf, f);
    if (!h.converter2) h.converter2 = make(2, kv(h.to) * h.vt, 0.0);
  }
  for (const auto& e : reversed.entries()) dc_notes_.push_back(LossReport::message(e));
}

// What the tables state that XIIDM does not carry or that was written as a
// default, one note per kind.
void Writer::table_notes() {
  const auto& net = *use_;
  std::unordered_set<BusNumber> generator_buses;
  for (const auto& g : *net->generators) {
    generator_buses.insert(g.bus);
    if (g.caps != network::GeneratorCaps{} && g.uid) table_loss(kLossGeneratorCaps, *g.uid);
  }
  bool reference = false;
  for (const auto& b : *net->buses) {
    const std::string id = b.uid ? *b.uid : std::to_string(b.id);
    const bool generator = generator_buses.count(b.id) > 0;
    using T = network::BusType;
    if ((b.kind == T::ref && reference) || (b.kind == T::pq && generator) ||
        (b.kind == T::pv && !generator) || b.kind == T::isolated) {
      table_loss(kLossBusKind, id);
    }
    reference = reference || b.kind == T::ref;
    if (b.zone != 1) table_loss(kLossBusZone, id);  // reading gives every bus zone 1
    if (b.evhi || b.evlo) table_loss(kLossEmergencyBand, id);
  }
  // Each kind counted: its count, the text, then its samples.
  LossReport named;
  for (const LossEntry& e : table_losses_.entries()) {
    if (!e.count) continue;
    std::string text = std::to_string(e.count) + e.what;
    for (std::size_t i = 0; i < e.samples.size(); ++i) text += (i ? ", " : "") + e.samples[i];
    if (e.count > e.samples.size()) text += ", ...";
    named.add_note(e.code, e.element, e.field, e.count, std::move(text));
  }
  named.render(codes::EMIT_XIIDM_FAMILY, notes_);
}

void Writer::system_notes() {
  const double base = (*use_)->base_mva;
  if (std::fabs(base - 100.0) > 1e-9) {
    note(WriterKind::ValueSubstituted,
         "system base " + message_number(base) +
             " MVA: XIIDM carries no MVA base, so a reparse lands per-unit values on 100 MVA");
  }
  if (infinite_limits_) {
    const auto& units = *net_->storage;
    const bool storage = std::any_of(units.begin(), units.end(), [](const network::Storage& s) {
      return std::isinf(s.qmin) || std::isinf(s.qmax);
    });
    note(WriterKind::ValueSubstituted,
         std::to_string(infinite_limits_) +
             " unbounded reactive limit(s) (generator qmin and qmax" +
             (storage ? ", storage unit qmin and qmax" : "") +
             ", HVDC line qminf, qmaxf, qmint and qmaxt) were written as "
             "+/-1.7976931348623157e308");
  }
  if (no_base_) {
    note(WriterKind::ValueDefaulted,
         std::to_string(no_base_->count) +
             " bus(es) without nominal voltage were written at 1 kV: " + no_base_->sample);
  }
}

void Writer::dc_line_notes() {
  for (auto& m : dc_notes_) note(WriterKind::ValueSubstituted, std::move(m));
}

std::optional<TxError> Writer::check_hvdc() {
  for (const auto& h : *(*use_)->hvdc) {
    const std::string id = h.uid ? *h.uid : "<unnamed>";
    const char* field = nullptr;
    if (!h.resistance_ohm)
      field = "r";
    else if (!h.nominal_voltage_kv)
      field = "nominalV";
    else if (!h.converters_mode)
      field = "convertersMode";
    else if (!h.converter1)
      field = "converterStation1";
    else if (!h.converter2)
      field = "converterStation2";
    if (field)
      return emit_error("cannot emit HVDC line " + bq(id) + ": XIIDM requires `" + field + "`");
  }
  return std::nullopt;
}

std::optional<TxError> Writer::checks() {
  // The reader refuses a network without voltage levels.
  if (hier_->voltage_levels.empty()) return emit_error("network has no voltage levels");
  for (const auto& tc : hier_->tap_changers) {
    if (tc.steps.empty()) continue;
    auto r = tap_step_positions(tc);
    if (!r.ok()) return std::move(r).error();
  }
  auto constant_y = [](const network::ReactiveLimits& l) {
    const auto* c = std::get_if<network::ReactiveCapabilityCurve>(&l);
    return c && c->curve_style == network::CurveStyle::constant_y_value;
  };
  // A curve of constant values between its points is written with the same
  // points, which IIDM interpolates linearly (as the IIDM tools read such a
  // CGMES curve); the change is noted.
  std::vector<std::string> stepped;
  std::size_t n_stepped = 0;
  auto step_curve = [&](const ComponentId& id) {
    if (n_stepped++ < kMaxSamples) stepped.push_back(bq(id.text()));
  };
  for (const auto& r : hier_->equipment_reactive_limits) {
    if (constant_y(r.limits)) step_curve(r.equipment);
  }
  for (const auto& bl : hier_->boundary_lines) {
    if (bl.generation && bl.generation->reactive_limits &&
        constant_y(*bl.generation->reactive_limits)) {
      step_curve(bl.component);
    }
  }
  for (const auto& c : hier_->voltage_source_converters) {
    if (c.reactive_limits && constant_y(*c.reactive_limits)) step_curve(c.component);
  }
  note_count(WriterKind::ValueSubstituted, n_stepped,
             " reactive capability curve(s) of CurveStyle.constantYValue were written as XIIDM "
             "reactiveCapabilityCurve points, which XIIDM interpolates as "
             "CurveStyle.straightLineYValues: ",
             comma_list(stepped));
  // Reactive limits written from the tables must be ordered: IIDM refuses a
  // minimum above the maximum.
  IdSet recorded;
  for (const auto& r : hier_->equipment_reactive_limits) recorded.insert(r.equipment);
  auto inverted = [&](std::string_view type, const std::optional<std::string>& uid, double lo,
                      double hi) -> std::optional<TxError> {
    if (!(lo > hi) || !uid) return std::nullopt;
    auto id = ComponentId::checked(type, *uid);
    if (!id || recorded.count(*id)) return std::nullopt;
    return emit_error("cannot emit " + bq(id->text()) + ": its minimum reactive power " +
                      message_number(lo) + " MVAr is above its maximum " + message_number(hi) +
                      " MVAr, which XIIDM reactive limits refuse");
  };
  for (const auto& g : *(*use_)->generators) {
    if (auto e = inverted("generator", g.uid, g.qmin, g.qmax)) return e;
  }
  for (const auto& st : *(*use_)->storage) {
    if (auto e = inverted("storage", st.uid, st.qmin, st.qmax)) return e;
  }
  for (const auto& h : *(*use_)->hvdc) {
    for (int side = 1; side <= 2; ++side) {
      const auto& conv = side == 1 ? h.converter1 : h.converter2;
      if (!conv || conv->kind != network::HvdcConverterKind::vsc || !h.converters_mode) continue;
      const bool at_from = (side == 1) == (*h.converters_mode ==
                                           network::ConvertersMode::side1_rectifier_side2_inverter);
      const std::optional<std::string> local = conv->component.local_id();
      if (auto e = inverted("hvdc_converter", local, at_from ? h.qminf : h.qmint,
                            at_from ? h.qmaxf : h.qmaxt)) {
        return e;
      }
    }
  }
  return std::nullopt;
}

void Writer::placement_notes() {
  for (const auto& [type, uid] : p_.unplaced) {
    note(WriterKind::RecordDropped, "`" + type + "/" + uid +
                                        "` stands on a bus that no voltage level lists; XIIDM "
                                        "places every equipment in a voltage level");
  }
}

}  // namespace kelvane::tx::format::iidm::write
