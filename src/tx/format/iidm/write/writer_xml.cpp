// The XIIDM writer: completes a copy of the network when the document needs
// values it lacks, derives a substation, voltage-level and bus hierarchy
// from the buses, and writes every record in the physical units of IIDM.
// This file holds the network body, the extensions, the notes of the
// write and its run.
#include "tx/format/iidm/write/xml_writer.hpp"
#include "core/table/text_hasher.hpp"

namespace kelvane::tx::format::iidm::write {
namespace {

// A stand-in substation for voltage levels that name none.
const network::Substation& fallback_substation() {
  static const network::Substation kFallback{
      *ComponentId::checked("substation", "kelvane-substation"), std::nullopt, std::nullopt, {}};
  return kFallback;
}

}  // namespace

// The substations written, with the stand-in after them when a level
// written names none (noted).
std::vector<const network::Substation*> Writer::written_substations(const Filter& f) {
  const auto& h = *hier_;
  const network::Substation& kFallback = fallback_substation();
  std::vector<const network::Substation*> subs;
  bool fallback_present = false;
  for (const auto& s : h.substations) {
    if (!f(s.component)) continue;
    subs.push_back(&s);
    fallback_present = fallback_present || s.component == kFallback.component;
  }
  if (!fallback_present) {
    for (const auto& vl : h.voltage_levels) {
      if (!vl.substation && f(vl.component)) {
        subs.push_back(&kFallback);
        note(WriterKind::ValueDefaulted,
             "voltage levels without a substation were placed in `kelvane-substation`");
        break;
      }
    }
  }
  return subs;
}

// A substation: country, TSO, geographical tags, then its voltage levels
// and the transformers inside it.
void Writer::write_substation(const network::Substation* s, const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  const network::Substation& kFallback = fallback_substation();
  const auto* m = open_named(2, "iidm:substation", s->component, s->component.local_id());
  if (s->country) attr("country", *s->country);
  if (s->operator_) attr("tso", *s->operator_);
  if (!s->geographical_tags.empty()) {
    std::string tags;
    for (const auto& t : s->geographical_tags) {
      if (!tags.empty()) tags += ',';
      tags += t;
    }
    attr("geographicalTags", tags);
  }
  end_start();
  aliases_and_properties(m, 6);
  const auto number = s == &kFallback ? p_.fallback_substation
                                      : static_cast<std::size_t>(s - h.substations.data());
  for (std::size_t vi : p_.vls_by_substation.at(number)) {
    if (f(h.voltage_levels[vi].component)) voltage_level(vi, f);
  }
  for (std::size_t i : p_.transformers_by_substation.at(number)) {
    const auto& br = (*b.branches)[i];
    if (f("branch", *br.uid)) write_transformer(br, p_.plan(Table::branch, i));
  }
  for (std::size_t i : p_.transformers_3w_by_substation.at(number)) {
    const auto& t = (*b.transformers_3w)[i];
    if (f("transformer_3w", *t.uid)) write_three_winding(t, p_.plan(Table::transformer_3w, i));
  }
  close(2, "iidm:substation");
}

// The lines: every branch that is no tie line, boundary branch or
// transformer inside one substation; a transformer across substations is
// written as a line (noted).
void Writer::write_lines(const Filter& f) {
  const auto& b = use_->body();
  for (std::size_t i = 0; i < b.branches->size(); ++i) {
    const auto& br = (*b.branches)[i];
    if (!br.uid) continue;
    const RecordPlan& plan = p_.plan(Table::branch, i);
    if (plan.has(RecordPlan::kTieLine) || plan.has(RecordPlan::kBoundaryBranch) ||
        !f("branch", *br.uid)) {
      continue;
    }
    if (i < boundary_branch_.size() && boundary_branch_[i]) continue;
    if (is_transformer(br)) {
      if (p_.transformer_in_substation[i]) continue;
      note(WriterKind::ElementRelabeled,
           "transformer " + bq(*br.uid) +
               " is not contained by one substation and was emitted as a line");
    }
    write_line(br, plan);
  }
}

// HVDC lines whose stations are placed, with notes for what an hvdcLine
// cannot state (a floor on the active power, a dispatch cost).
void Writer::write_hvdc_lines(const Filter& f) {
  const auto& b = use_->body();
  for (std::size_t i = 0; i < b.hvdc->size(); ++i) {
    const auto& l = (*b.hvdc)[i];
    if (!l.uid) continue;
    if (p_.hvdc_in_detail[i]) {
      // The link is its converters and DC line segments, written with the
      // detailed DC model; an hvdcLine would state it twice.
      losses_.add(WriterKind::ElementRelabeled, "DC line", "converters",
                  "are converters of the detailed DC model, written instead of an hvdcLine; a "
                  "reading gives those converters and DC line segments, not the line",
                  *l.uid);
      continue;
    }
    const ComponentId id = make_id("hvdc", *l.uid);
    if (!f(id)) continue;
    if (p_.hvdc_unplaced[i]) {
      note(WriterKind::RecordDropped,
           "HVDC line " + bq(*l.uid) + " has a converter station that no voltage level holds");
      continue;
    }
    write_hvdc_line(l, id);
    if (p_.hvdc_from_grid[i]) {
      losses_.add(WriterKind::ElementRelabeled, "DC line", "converters",
                  "written as an hvdcLine with its two converter stations: its DC grid is "
                  "point-to-point, so the grid's DC nodes, grounds, lines and converters are not "
                  "written as the detailed DC model",
                  *l.uid);
    }
    if (!(l.pmax == std::max(std::fabs(l.pmin), std::fabs(l.pmax)))) {
      losses_.add(WriterKind::ValueSubstituted, "DC line", "pmax",
                  "written as the larger of |pmin| and |pmax|: an XIIDM hvdcLine states one "
                  "maxP for both directions",
                  *l.uid);
    }
    if (nonzero(l.pmin)) {
      note(WriterKind::FieldDropped, "HVDC line " + bq(*l.uid) +
                                         " states an active power floor (pmin) of " +
                                         message_number(l.pmin) +
                                         " MW; an XIIDM hvdcLine states `maxP` alone, so the "
                                         "floor reads back as 0");
    }
    if (l.cost) {
      note(WriterKind::FieldDropped,
           "HVDC line " + bq(*l.uid) + " dispatch cost has no XIIDM field");
    }
  }
}

// Areas: the first of one id, with the voltage levels of their buses as
// references (in level order); the swing bus and interchange tolerance have
// no area field.
void Writer::write_areas(const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  // Voltage levels by the areas of their buses, in level order.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> levels_of_area;
  if (!b.areas->empty() && p_.bus_pos.size() != 0) {
    for (std::size_t vi = 0; vi < h.voltage_levels.size(); ++vi) {
      for (BusNumber bus : h.voltage_levels[vi].buses) {
        const auto* at = p_.bus_pos.find(bus);
        if (!at) continue;
        auto& list = levels_of_area[(*b.buses)[*at].area];
        if (list.empty() || list.back() != vi) list.push_back(vi);
      }
    }
  }
  // Two areas of one number (or one id) would give a document whose reader
  // refuses the repeated identifier: the first is written.
  core::table::TextHashSet written_areas;
  for (const auto& a : *b.areas) {
    const std::string aid = a.uid ? *a.uid : "A" + std::to_string(a.number);
    auto id = ComponentId::checked("area", aid);
    if (!id || !f(*id)) continue;
    if (!written_areas.insert(aid).second) {
      note(WriterKind::RecordDropped,
           "area " + bq(aid) + " repeats the identifier of an area already written");
      continue;
    }
    const auto* m = p_.metadata_of(*id);
    open(2, "iidm:area");
    attr("id", aid);
    if (a.name) {
      attr("name", *a.name);
    } else if (m && m->name) {
      attr("name", *m->name);
    }
    if (!a.area_type) table_loss(kLossAreaType, aid);
    attr("areaType", a.area_type ? *a.area_type : std::string("ControlArea"));
    attr_num("interchangeTarget", a.net_interchange, "area");
    if (m && m->fictitious) attr_raw("fictitious", "true");
    end_start();
    aliases_and_properties(m, 6);
    if (auto it = levels_of_area.find(a.number); it != levels_of_area.end()) {
      for (std::size_t vi : it->second) {
        open(4, "iidm:voltageLevelRef");
        attr("id", h.voltage_levels[vi].component.local_id());
        end_empty();
      }
    }
    close(2, "iidm:area");
    if (a.slack_bus) {
      note(WriterKind::FieldDropped, "area " + bq(aid) + " swing bus has no XIIDM area field");
    }
    if (nonzero(a.tolerance)) {
      note(WriterKind::FieldDropped,
           "area " + bq(aid) + " interchange tolerance has no XIIDM area field");
    }
  }
}

// The network's contents: the DC grid, substations, lines, tie lines, the
// three-winding transformers no substation holds (dropped), HVDC lines and
// areas.
void Writer::body(const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  dc_elements(f);
  for (const auto* s : written_substations(f)) write_substation(s, f);
  write_lines(f);
  // A tie line whose halves are two lines of the network (a UCTE X-node
  // between them) reads back as one line.
  std::size_t split = 0;
  std::string first_split;
  for (const auto& t : h.tie_lines) {
    if (!f(t.component)) continue;
    if (!t.calculation_branch && split++ == 0) first_split = t.component.local_id();
    const auto* m = open_named(2, "iidm:tieLine", t.component, t.component.local_id());
    attr("boundaryLineId1", t.boundary_line1.local_id());
    attr("boundaryLineId2", t.boundary_line2.local_id());
    end_simple(m, 2, "iidm:tieLine");
  }
  note_count(WriterKind::ElementRelabeled, split,
             " tie line(s) of two lines at a node no voltage level holds written as XIIDM tie "
             "lines: a reading takes each as one line, its halves' impedances in series and "
             "their ratings and current ratings as its two sides' (first: ",
             bq(first_split) + ")");
  for (std::size_t i = 0; i < b.transformers_3w->size(); ++i) {
    const auto& t = (*b.transformers_3w)[i];
    if (!t.uid) continue;
    if (!f("transformer_3w", *t.uid) || p_.transformer_3w_in_substation[i]) continue;
    note(WriterKind::RecordDropped,
         "three winding transformer " + bq(*t.uid) + " is not contained by one substation");
  }
  write_hvdc_lines(f);
  write_areas(f);
}

std::optional<TxError> Writer::subnetwork(const network::Subnetwork& s) {
  const auto* m = p_.metadata_of(s.component);
  const auto& meta = s.case_metadata;
  open(2, "iidm:network");
  attr("id", s.component.local_id());
  name_attrs(m);
  attr("caseDate", meta && meta->case_date
                       ? case_date_text(*meta->case_date, "subnetwork " + bq(s.component.local_id()))
                       : "1970-01-01T00:00:00.000Z");
  attr_int("forecastDistance", meta && meta->forecast_distance ? *meta->forecast_distance : 0);
  attr("sourceFormat", meta && meta->source_model_format ? *meta->source_model_format : "Kelvane");
  attr("minimumValidationLevel", meta && meta->minimum_validation_level
                                     ? *meta->minimum_validation_level
                                     : "STEADY_STATE_HYPOTHESIS");
  end_start();
  aliases_and_properties(m, 4);
  IdSet members(s.components.begin(), s.components.end());
  const Filter f{Filter::Mode::inside, &members};
  body(f);
  if (auto e = extensions(f, 4)) return e;
  close(2, "iidm:network");
  return std::nullopt;
}
namespace {

std::optional<TxError> check_active_power_control(const std::string& id,
                                                  const network::ActivePowerControl& a, double pmin,
                                                  double pmax) {
  const std::string head = "cannot emit activePowerControl on " + bq(id) + ": ";
  const std::pair<const std::optional<double>*, const char*> finite[] = {
      {&a.droop_percent, "droop"},
      {&a.participation_factor, "participationFactor"},
      {&a.minimum_target_active_power_mw, "minTargetP"},
      {&a.maximum_target_active_power_mw, "maxTargetP"}};
  for (const auto& [v, name] : finite) {
    if (*v && !std::isfinite(**v)) return emit_error(head + "`" + name + "` is not finite");
  }
  if (a.participation_factor && *a.participation_factor < 0) {
    return emit_error(head + "participationFactor is negative");
  }
  auto outside = [&](const std::optional<double>& v, const char* name) -> std::optional<TxError> {
    if (v && (pmin > *v || *v > pmax)) {
      return emit_error(head + "`" + name + "` is outside equipment minP/maxP [" +
                        message_number(pmin) + ", " + message_number(pmax) + "]");
    }
    return std::nullopt;
  };
  if (auto e = outside(a.minimum_target_active_power_mw, "minTargetP")) return e;
  if (auto e = outside(a.maximum_target_active_power_mw, "maxTargetP")) return e;
  if (a.minimum_target_active_power_mw && a.maximum_target_active_power_mw &&
      *a.minimum_target_active_power_mw > *a.maximum_target_active_power_mw) {
    return emit_error(head + "minTargetP is greater than maxTargetP");
  }
  return std::nullopt;
}

}  // namespace

std::optional<TxError> Writer::extensions(const Filter& f, int n) {
  const auto& b = use_->body();
  auto write = [&](const std::string& id, const network::ActivePowerControl& a) {
    open(n, "iidm:extension");
    attr("id", id);
    end_start();
    open(n + 2, "apc:activePowerControl");
    attr_bool("participate", a.participate);
    attr_opt_num("droop", a.droop_percent, "active power control");
    attr_opt_num("participationFactor", a.participation_factor, "active power control");
    attr_opt_num("maxTargetP", a.maximum_target_active_power_mw, "active power control");
    attr_opt_num("minTargetP", a.minimum_target_active_power_mw, "active power control");
    end_empty();
    close(n, "iidm:extension");
  };
  for (const auto& g : *b.generators) {
    if (!g.active_power_control) continue;
    const std::string id = g.uid.value_or("generator");
    if (!f("generator", id)) continue;
    if (auto e = check_active_power_control(id, *g.active_power_control, g.pmin, g.pmax)) return e;
    write(id, *g.active_power_control);
  }
  for (const auto& s : *b.storage) {
    if (!s.active_power_control) continue;
    const std::string id = s.uid.value_or("battery");
    if (!f("storage", id)) continue;
    if (auto e = check_active_power_control(id, *s.active_power_control, -s.charge_rating,
                                            s.discharge_rating)) {
      return e;
    }
    write(id, *s.active_power_control);
  }
  if (slack_ && f(slack_->first)) {
    const int side = slack_side_ ? slack_side_ : 1;
    if (auto vl = p_.level_of_end(slack_->first, side, slack_->second)) {
      open(n, "iidm:extension");
      attr("id", hier_->voltage_levels[*vl].component.local_id());
      end_start();
      open(n + 2, "slt:slackTerminal");
      attr("id", slack_->first.local_id());
      if (slack_side_) attr("side", slack_side_ == 1 ? "ONE" : "TWO");
      end_empty();
      close(n, "iidm:extension");
    }
  }
  return std::nullopt;
}

// A reference bus holding no injection (a load flow's slack at a node of
// lines only): the end of the first line or transformer written there in
// service, as pypowsybl's load flow names it.
void Writer::find_slack_branch() {
  const auto& b = use_->body();
  const network::Bus* ref = nullptr;
  for (const auto& bus : *b.buses) {
    if (bus.kind == network::BusType::ref) {
      ref = &bus;
      break;
    }
  }
  if (!ref) return;
  for (std::size_t i = 0; i < b.branches->size(); ++i) {
    const auto& br = (*b.branches)[i];
    if (!br.uid || !br.in_service || (br.from != ref->id && br.to != ref->id)) continue;
    const RecordPlan& plan = p_.plan(Table::branch, i);
    if (plan.has(RecordPlan::kTieLine) || plan.has(RecordPlan::kBoundaryBranch) ||
        (i < boundary_branch_.size() && boundary_branch_[i])) {
      continue;
    }
    auto id = ComponentId::checked("branch", *br.uid);
    if (!id) return;
    slack_.emplace(*id, ref->id);
    slack_side_ = br.from == ref->id ? 1 : 2;
    return;
  }
}

// A bus that nothing connects to, where a reading gives no bus for it: in
// no voltage level of the detail it is not written, and in a node-breaker
// level XIIDM states a node only through what names it (a terminal, busbar
// section, switch or internal connection), so a reading, as pypowsybl's bus
// view, gives none.
void Writer::lone_node_breaker_buses() {
  if (!hier_) return;
  const auto& net = *use_;
  std::unordered_set<network::BusNumber> reached;
  for (const auto& l : *net->loads) reached.insert(l.bus);
  for (const auto& g : *net->generators) reached.insert(g.bus);
  for (const auto& s : *net->storage) reached.insert(s.bus);
  for (const auto& s : *net->shunts) reached.insert(s.bus);
  for (const auto& s : *net->static_var_compensators) reached.insert(s.bus);
  for (const auto& b : *net->branches) reached.insert({b.from, b.to});
  for (const auto& s : *net->switches) reached.insert({s.from, s.to});
  for (const auto& h : *net->hvdc) reached.insert({h.from, h.to});
  for (const auto& t : *net->transformers_3w)
    for (const auto& w : t.windings) reached.insert(w.bus);
  std::vector<const network::Bus*> lone;
  for (const auto& b : *net->buses) {
    if (reached.count(b.id)) continue;
    const auto* level = p_.vl_of_bus.find(b.id);
    if (!level) {
      losses_.add(WriterKind::RecordDropped, "bus", "count",
                  "not written: nothing connects to it and no voltage level of the detailed "
                  "connectivity holds it, where XIIDM states every bus",
                  b.uid ? *b.uid : std::to_string(b.id));
      continue;
    }
    if (level && *level < hier_->voltage_levels.size() &&
        hier_->voltage_levels[*level].topology_kind == network::TopologyKind::node_breaker)
      lone.push_back(&b);
  }
  if (lone.empty()) return;
  // The nodes something names, and so the buses they stand for.
  std::unordered_set<network::ComponentId, network::ComponentIdHash> named;
  for (const auto& t : hier_->terminals)
    if (t.node) named.insert(*t.node);
  for (const auto& s : hier_->busbar_sections) named.insert(s.node);
  for (const auto& s : hier_->switches)
    for (const auto* end : {&s.endpoint1, &s.endpoint2})
      if (end->kind == network::TopologyEndpointKind::node) named.insert(end->component);
  for (const auto& c : hier_->internal_connections) named.insert({c.node1, c.node2});
  for (const auto& n : hier_->connectivity_nodes)
    if (n.calculated_bus && named.count(n.component)) reached.insert(*n.calculated_bus);
  for (const auto* b : lone) {
    if (reached.count(b->id)) continue;
    losses_.add(WriterKind::RecordDropped, "bus", "count",
                "dropped on reading: nothing connects to it in its node-breaker voltage level, "
                "and XIIDM states a node only through the equipment, busbar section or switch "
                "at it",
                b->uid ? *b->uid : std::to_string(b->id));
  }
}

// What a read of the written document gives back for values that XIIDM
// states another way or not at all, after every other note: per-unit values
// on another system base, winding impedances on their own base, bus areas no
// area record holds, switch flows, and non-finite active power limits.
void Writer::round_trip_losses() {
  const auto& net = *use_;
  if (std::fabs(net->base_mva - 100.0) > 1e-9) {
    for (const auto& br : *net->branches) {
      if (!br.uid) continue;
      losses_.add(WriterKind::ValueSubstituted, "branch", "r, x, b, b_fr, b_to, g_fr, g_to",
                  "per unit on the system base read back on 100 MVA: XIIDM states ohms and "
                  "siemens and carries no MVA base",
                  *br.uid);
    }
  }
  for (const auto& br : *net->branches) report_zero_tap(br, "XIIDM", losses_);
  for (const auto& t : *net->transformers_3w) {
    if (!t.uid) continue;
    const bool other_base = std::any_of(t.z.begin(), t.z.end(), [](const network::Impedance& z) {
      return std::fabs(z.base_mva - 100.0) > 1e-9;
    });
    if (other_base || std::fabs(net->base_mva - 100.0) > 1e-9) {
      losses_.add(WriterKind::ValueSubstituted, "three-winding transformer", "z",
                  "restated on 100 MVA: XIIDM states winding impedances in ohms", *t.uid);
    }
  }
  std::unordered_set<std::uint64_t> area_numbers;
  for (const auto& a : *net->areas) area_numbers.insert(a.number);
  for (const auto& b : *net->buses) {
    if (b.area == 1 || area_numbers.count(b.area)) continue;
    losses_.add_lazy(WriterKind::FieldDropped, "bus", "area",
                     "reads back as 1: XIIDM states a bus's area only as an area record listing "
                     "its voltage level, and no area record has this number",
                     [&] { return b.uid ? *b.uid : std::to_string(b.id); });
  }
  // A read makes a bus the reference when no slack terminal names one: the
  // bus of the first generator in service, else the first bus.
  if (!net->buses->empty() &&
      std::none_of(net->buses->begin(), net->buses->end(),
                   [](const network::Bus& b) { return b.kind == network::BusType::ref; })) {
    const network::Bus* chosen = &net->buses->front();
    for (const auto& g : *net->generators) {
      if (!g.in_service) continue;
      if (const auto* at = p_.bus_pos.find(g.bus)) chosen = &(*net->buses)[*at];
      break;
    }
    losses_.add(WriterKind::ValueSubstituted, "bus", "kind",
                "reads back as the reference: the network has no reference bus, and a read of "
                "XIIDM without a slack terminal makes one",
                chosen->uid ? *chosen->uid : std::to_string(chosen->id));
  }
  lone_node_breaker_buses();
  level_voltage_limits();
  // A closed switch between two buses of a bus-breaker level joins them into
  // one calculation bus when read.
  for (const auto& sw : *net->switches) {
    if (sw.pf || sw.qf || sw.pt || sw.qt)
      losses_.add_lazy(WriterKind::FieldDropped, "switch", "pf, qf, pt, qt",
                       "dropped: an XIIDM switch states no solved flow",
                       [&] { return sw.uid ? *sw.uid : std::to_string(sw.from) + "-" +
                                                           std::to_string(sw.to); });
    if (!sw.closed || sw.from == sw.to) continue;
    losses_.add_lazy(WriterKind::ValueCollapsed, "switch", "closed",
                     "read back as one bus: a closed XIIDM bus-breaker switch joins its two "
                     "buses into one calculation bus",
                     [&] { return sw.uid ? *sw.uid : std::to_string(sw.from) + "-" +
                                                         std::to_string(sw.to); });
    losses_.add_lazy(WriterKind::ValueCollapsed, "bus", "id",
                     "joined with the bus a closed switch connects it to: XIIDM reads the two as "
                     "one calculation bus",
                     [&] { return std::to_string(sw.to); });
  }
  for (const auto& g : *net->generators) {
    for (const auto& [name, value] :
         {std::pair<std::string_view, double>{"pmin", g.pmin}, {"pmax", g.pmax}}) {
      if (std::isfinite(value)) continue;
      losses_.add_lazy(WriterKind::NotANumber, "generator", name,
                       "not finite, written as the largest finite number",
                       [&] { return g.uid ? *g.uid : std::to_string(g.bus); });
    }
  }
}

namespace {

bool limits_differ(double a, double b) {
  return !(std::fabs(a - b) <= (std::max(std::fabs(a), std::fabs(b)) + 1) * 1e-9);
}

}  // namespace

// The voltage limits written for level `vi` (kV): those it states; a side it
// leaves unstated takes the one limit all its buses share, so that a read
// gives them back, where they share one other than a read's default.
std::pair<std::optional<double>, std::optional<double>> Writer::written_voltage_limits(
    std::size_t vi) const {
  const auto& vl = hier_->voltage_levels[vi];
  std::optional<double> lo = vl.low_voltage_limit_kv, hi = vl.high_voltage_limit_kv;
  if ((lo && hi) || !(vl.nominal_kv > 0)) return {lo, hi};
  std::optional<double> shared_lo, shared_hi;
  bool lo_shared = !lo, hi_shared = !hi, any = false;
  const auto& buses = *(*use_)->buses;
  for (BusNumber id : vl.buses) {
    const auto* home = p_.vl_of_bus.find(id);
    const auto* at = p_.bus_pos.find(id);
    if (!home || *home != vi || !at) continue;
    const auto& b = buses[*at];
    any = true;
    auto share = [](bool& shared, std::optional<double>& value, double v) {
      if (!shared) return;
      if (!std::isfinite(v) || (value && limits_differ(*value, v))) shared = false;
      value = v;
    };
    share(lo_shared, shared_lo, b.vmin);
    share(hi_shared, shared_hi, b.vmax);
  }
  if (!any) return {lo, hi};
  if (lo_shared && shared_lo && limits_differ(*shared_lo, 0.9)) lo = *shared_lo * vl.nominal_kv;
  if (hi_shared && shared_hi && limits_differ(*shared_hi, 1.1)) hi = *shared_hi * vl.nominal_kv;
  if (lo && hi && *lo > *hi) return {vl.low_voltage_limit_kv, vl.high_voltage_limit_kv};
  return {lo, hi};
}

// XIIDM states one voltage limit pair per voltage level, and a read gives
// each bus of the level its limits (0.9 and 1.1 per unit where the level
// states none): the buses whose own limits differ from them.
void Writer::level_voltage_limits() {
  const auto& levels = hier_->voltage_levels;
  for (const auto& b : *(*use_)->buses) {
    const auto* at = p_.vl_of_bus.find(b.id);
    if (!at || *at >= levels.size()) continue;
    const auto& vl = levels[*at];
    if (!(vl.nominal_kv > 0)) continue;
    const auto [low_kv, high_kv] = written_voltage_limits(*at);
    const double hi = high_kv ? *high_kv / vl.nominal_kv : 1.1;
    const double lo = low_kv ? *low_kv / vl.nominal_kv : 0.9;
    const bool high = limits_differ(b.vmax, hi), low = limits_differ(b.vmin, lo);
    if (!high && !low) continue;
    losses_.add_lazy(WriterKind::ValueCollapsed, "bus",
                     high && low ? "vmin, vmax" : high ? "vmax" : "vmin",
                     "reads back as the limits of its voltage level (0.9 and 1.1 per unit where "
                     "the level states none): XIIDM states one voltage limit pair per voltage "
                     "level",
                     [&] { return b.uid ? *b.uid : std::to_string(b.id); });
  }
}

std::string Writer::unique_id(const std::string& base) {
  if (taken_ids_.empty()) {
    auto take = [&](const network::ComponentId& id) { taken_ids_.emplace(id.local_id()); };
    for (const auto& s : hier_->substations) take(s.component);
    for (const auto& v : hier_->voltage_levels) take(v.component);
    for (const auto& b : hier_->busbar_sections) take(b.component);
    for (const auto& b : hier_->bus_breaker_buses) take(b.component);
    for (const auto& s : hier_->switches) take(s.component);
    for (const auto& x : hier_->terminals) take(x.equipment);
    for (const auto& [id, written] : renamed_busbars_) taken_ids_.insert(written);
  }
  std::string id = base;
  for (int k = 2; !taken_ids_.insert(id).second; ++k) id = base + "-" + std::to_string(k);
  return id;
}

void Writer::rename_busbars() {
  core::table::TextHashSet taken;
  for (const auto& s : hier_->substations) taken.insert(std::string(s.component.local_id()));
  for (const auto& v : hier_->voltage_levels) taken.insert(std::string(v.component.local_id()));
  std::vector<const network::BusbarSection*> clashing;
  for (const auto& b : hier_->busbar_sections) {
    if (taken.count(std::string(b.component.local_id()))) clashing.push_back(&b);
  }
  if (clashing.empty()) return;
  for (const auto& b : hier_->busbar_sections) taken.insert(std::string(b.component.local_id()));
  std::string list;
  std::size_t shown = 0;
  for (const auto* b : clashing) {
    const std::string id(b->component.local_id());
    std::string fresh = id + "-busbar";
    for (int k = 2; taken.count(fresh); ++k) fresh = id + "-busbar-" + std::to_string(k);
    taken.insert(fresh);
    if (shown++ < 5) comma_append(list, bq(id) + " as " + bq(fresh));
    renamed_busbars_.emplace(id, std::move(fresh));
  }
  if (clashing.size() > 5) list += ", ...";
  note(WriterKind::ElementRelabeled,
       std::to_string(clashing.size()) +
           " busbar section id(s) equal to a substation's or voltage level's id were written "
           "with a suffix, XIIDM identities being unique within the document: " + list);
}

// The notes of what the tables state that XIIDM does not carry, then of
// what was counted while the document was written.
void Writer::written_notes() {
  table_notes();
  note_count(WriterKind::ValueSubstituted, unlimited_permanent_,
             " branch rating(s) without a normal rate (rate_a 0, unlimited) but with rate_b or "
             "rate_c were written with the XIIDM permanentLimit 1.7976931348623157E308, which "
             "reads back as that rate_a");
  note_count(WriterKind::FieldDropped, negative_ratings_,
             " negative rating(s) were left out: XIIDM loading limits are not negative");
  note_tally(WriterKind::ValueSubstituted, unclean_texts_, unclean_samples_,
             " text(s) held bytes an XML document cannot carry (invalid UTF-8 or control "
             "characters); each was written as U+FFFD: ");
  note_tally(WriterKind::NotANumber, non_finite_, non_finite_samples_,
             " non-finite value(s) were written as the largest finite number or 0, or left out: ");
  note_tally(WriterKind::ValueSubstituted, out_at_node_, out_at_node_samples_,
             " terminal(s) of equipment out of service (in_service false) stand at node-breaker "
             "nodes: XIIDM tells a node-breaker terminal's connection by its switches alone, so "
             "each reads back in service where closed switches join its node to a bus: ");
  note_tally(WriterKind::ValueDefaulted, p_.opened_bare, p_.opened_bare_samples,
             " end(s) of equipment out of service that no terminal of its own places (none of "
             "the source, or its DC line's) stand in node breaker voltage levels; XIIDM states a "
             "node breaker disconnection as an "
             "open switch position, so each was written at a node of its own joined to its "
             "bus's node by an open fictitious breaker (`<equipment>_<side>_open`), which a "
             "reading gives back as one more switch each (their `count`): ");
  note_tally(WriterKind::ValueSubstituted, empty_levels_, empty_level_samples_,
             " bus-breaker voltage level(s) hold no bus, which an XIIDM bus-breaker topology "
             "cannot state; each was written as a node-breaker level of no node: ");
  note_tally(WriterKind::ValueDefaulted, lone_busbars_, lone_busbar_samples_,
             " bus(es) of node breaker voltage levels hold equipment in service but no busbar "
             "section with a feeder nor a branch end with another feeder, which an IIDM reading "
             "takes as no bus, its equipment disconnected; each was given a fictitious busbar "
             "section of its own (`<node>_busbar`) at a new node joined to the bus by an "
             "internal connection, which a reading gives back as one more busbar section each "
             "(their `count`): ");
}

TxResult<XiidmOutput> Writer::run() {
  if (auto e = complete()) return *e;
  if (auto e = use_->validated() ? std::nullopt : network::validate_network(*use_, "network")) {
    return emit_error("network validation failed before XIIDM emission: " + e->display());
  }
  system_notes();
  dc_line_notes();
  if (auto e = check_hvdc()) return *e;
  header();
  const auto& detail = (*use_)->detailed_connectivity;
  const bool retained = detail && ((*use_)->buses->empty() || !(*detail)->voltage_levels.empty());
  std::optional<HierarchySurvey> survey;
  // Where the DC fields' notes go, written once the grids reduced to
  // hvdcLines are known.
  std::optional<std::size_t> dc_notes_at;
  if (retained) {
    survey = survey_hierarchy(*use_, **detail);
    if (auto e = summarize_dropped_fields(**detail, *survey, notes_)) return *e;
    dc_notes_at = notes_.size();
    if (auto merged = merge_transformer_substations(*use_, **detail, *survey, notes_)) {
      own_ = std::move(*merged);
      hier_ = &own_;
    } else {
      hier_ = &**detail;
    }
    note_boundary_end_admittance(*use_, *hier_, notes_);
    if (auto opened = boundary_lines_from_open_ends(*use_, *hier_, boundary_branch_, notes_)) {
      own_ = std::move(*opened);
      hier_ = &own_;
      survey = survey_hierarchy(*use_, *hier_);
    }
    note_boundary_buses(*use_, *hier_, notes_);
    if (auto held = levels_for_unheld_buses(*use_, *hier_, boundary_branch_, notes_)) {
      own_ = std::move(*held);
      hier_ = &own_;
      survey = survey_hierarchy(*use_, *hier_);
    }
    note_level_bases(*use_, *hier_, notes_);
  } else {
    note(WriterKind::ValueDefaulted,
         "the network has no complete substation or voltage level hierarchy; XIIDM hierarchy was "
         "derived from buses");
    auto derived = derive_hierarchy(*use_, notes_);
    if (!derived.ok()) return std::move(derived).error();
    own_ = std::move(derived).value();
    if (detail) {
      own_.omitted_fields = (*detail)->omitted_fields;
      own_.component_metadata = (*detail)->component_metadata;
    }
    hier_ = &own_;
  }
  if (auto e = checks()) return *e;
  auto prepared = survey ? prepare_emission(*use_, *hier_, retained, std::move(*survey), boundary_branch_)
                         : prepare_emission(*use_, *hier_, retained, survey_hierarchy(*use_, *hier_), boundary_branch_);
  if (!prepared.ok()) return std::move(prepared).error();
  p_ = std::move(prepared).value();
  if (slack_branch_) find_slack_branch();
  if (dc_notes_at) {
    std::vector<Diagnostic> dc_notes;
    summarize_dc_fields(**detail, p_, use_->body(), dc_notes);
    const std::size_t at = std::min(*dc_notes_at, notes_.size());
    notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(at),
                  std::make_move_iterator(dc_notes.begin()), std::make_move_iterator(dc_notes.end()));
  }
  // The detailed DC model is checked once the point-to-point grids written
  // as hvdcLines are known: their elements are not written.
  if (auto e = check_dc_model()) return *e;
  if (json_) {
    // JSON states each name with its quotes, colon and indentation: half as
    // long again as XML, and the room is reserved only.
    const std::size_t room = text_estimate() / 2 * 3;
    if (room > out_.capacity()) core::memory::reserve_table(out_, room);
  } else {
    xml_.reserve(text_estimate());
  }
  placement_notes();
  rename_busbars();
  if (retained) {
    std::string name = (*use_)->name;
    if (name.empty()) name = std::string(default_network_id());
    const ComponentId self = make_id("balanced_network", name);
    aliases_and_properties(p_.metadata_of(self), 2);
    IdSet members;
    for (const auto& s : hier_->subnetworks) {
      if (!(s.parent == self)) {
        return emit_error("subnetwork " + bq(s.component.local_id()) +
                          " is not contained directly by " + bq(self.text()));
      }
      for (const auto& c : s.components) {
        if (!members.insert(c).second) {
          return emit_error("component " + bq(c.text()) +
                            " belongs to more than one XIIDM subnetwork");
        }
      }
    }
    for (const auto& s : hier_->subnetworks) {
      if (auto e = subnetwork(s)) return *e;
    }
    const Filter f{members.empty() ? Filter::Mode::all : Filter::Mode::outside, &members};
    body(f);
    if (auto e = extensions(f, 2)) return *e;
  } else {
    body(Filter{});
    if (auto e = extensions(Filter{}, 2)) return *e;
  }
  close(0, "iidm:network");
  written_notes();
  round_trip_losses();
  return XiidmOutput{json_ ? std::move(out_) : xml_.take()};
}

}  // namespace kelvane::tx::format::iidm::write

namespace kelvane::tx::format::iidm {

using network::BalancedNetwork;
using write::Writer;

namespace {

// A finished write's notes, then its losses, into the report it is handed:
// each note under its kind of the writer's family, which a JIIDM write
// renders under the JIIDM family.
void report_written(const Writer& w, LossReport& losses) {
  NotePlace place(losses);
  const auto& family = write::codes::EMIT_XIIDM_FAMILY;
  for (const core::diagnostic::Diagnostic& d : w.notes()) {
    std::size_t k = 0;
    while (k < core::diagnostic::kWriterKindCount &&
           d.entry() != &family[static_cast<WriterKind>(k)])
      ++k;
    if (k < core::diagnostic::kWriterKindCount)
      place(static_cast<WriterKind>(k), d.message());
    else
      place(*d.entry(), d.message());
  }
  losses.append(w.losses());
}

}  // namespace

TxResult<XiidmOutput> xiidm_write(const BalancedNetwork& net, LossReport& losses) {
  Writer w(net, false);
  auto out = w.run();
  if (out.ok()) report_written(w, losses);
  return out;
}

TxResult<XiidmOutput> xiidm_write(const BalancedNetwork& net) {
  LossReport losses;
  return xiidm_write(net, losses);
}

TxResult<XiidmOutput> jiidm_write_direct(const BalancedNetwork& net, bool& regrouped,
                                         LossReport& losses) {
  Writer w(net, true);
  auto out = w.run();
  regrouped = w.stream().regrouped();
  if (!out.ok()) return out;
  if (w.stream().error()) return *w.stream().error();
  // A regrouped document is written again whole: this write's notes and
  // losses are not its.
  if (!regrouped) report_written(w, losses);
  return out;
}

}  // namespace kelvane::tx::format::iidm
