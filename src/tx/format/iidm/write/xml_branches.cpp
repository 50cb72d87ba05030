// The XIIDM writer's branches: lines, two and three winding transformers
// with their tap changers, operational limits groups and HVDC lines.
#include "tx/format/iidm/write/xml_writer.hpp"

namespace kelvane::tx::format::iidm::write {
namespace {

// The text is spliced into the middle of the writer's notes, as in "transformer X voltage control
// data has no XIIDM transformer field", so each phrase has to read on with "data" after it.
std::string_view control_text(network::TransformerControlMode mode) {
  using M = network::TransformerControlMode;
  switch (mode) {
    case M::fixed:
      return "fixed tap control";
    case M::voltage:
      return "voltage control";
    case M::reactive_flow:
      return "reactive power flow control";
    case M::active_flow:
      return "active power flow control";
    case M::dc_line_quantity:
      return "DC line quantity control";
    case M::asymmetric_active_flow:
      return "asymmetric active power flow control";
  }
  // Reached only for a value outside the listed enumerators, so that a mode added to the enum
  // still yields a readable note.
  return "control";
}

// Leaves out `rating_sets`, unlike has_ratings: a branch with nothing but rating sets still gets a
// group built for it, but does not cause unselected retained groups to be listed as selected.
bool ratings_in_force(const network::Branch& br) {
  return nonzero(br.rate_a) || nonzero(br.rate_b) || nonzero(br.rate_c) ||
         br.current_ratings.has_value();
}

bool has_ratings(const network::Branch& br) {
  return nonzero(br.rate_a) || nonzero(br.rate_b) || nonzero(br.rate_c) ||
         br.current_ratings.has_value() || !br.rating_sets.empty();
}

}  // namespace

// Only records what the written element could not carry and emits no XML, so the callers run it
// once the element is closed. `transformer` is false for lines because write_line states the shunt
// admittance of both ends.
void Writer::write_branch_notes(const network::Branch& br, const std::string& id,
                                bool transformer) {
  // Limits of -360 and 360 or wider count as no limit and give no note; an `angmin` of -30 alone
  // is enough for one.
  if (br.angmin > -360.0 || br.angmax < 360.0) {
    note(WriterKind::FieldDropped,
         "branch " + bq(id) + " angle limits (angmin, angmax) have no XIIDM branch attribute");
  }
  if (br.control) {
    note(WriterKind::FieldDropped, "transformer " + bq(id) + " " +
                                       std::string(control_text(br.control->mode)) +
                                       " data has no XIIDM transformer field");
  }
  if (transformer) {
    // The XIIDM transformer holds one shunt admittance, on side 1.
    double gt = 0, bt = br.b / 2;
    // Explicit end charging replaces the even split of `b`. Without it, a `b` of 0.04 leaves 0.02
    // on the to side, which the note below reports; write_transformer writes the from side.
    if (br.charging) {
      gt = br.charging->g_to;
      bt = br.charging->b_to;
    }
    if (nonzero(gt) || nonzero(bt)) {
      note(WriterKind::FieldDropped,
           "`branch/" + id + "` has no XIIDM 1.17 representation for: to-side charging");
    }
  }
}

// The ratings are taken by value, so a negative one can be zeroed here without touching the
// record. It then behaves as an absent rating in the rest of the method.
void Writer::rating_limits(std::string_view element, double a, double b, double c) {
  // XIIDM loading limits are not negative: such a rating is left out.
  for (double* v : {&a, &b, &c}) {
    if (*v < 0) {
      ++negative_ratings_;
      *v = 0;
    }
  }
  // No element is opened when nothing is left to state: ratings of -5, 0 and 0 add one to the
  // negative count and write nothing.
  if (!nonzero(a) && !nonzero(b) && !nonzero(c)) return;
  const std::string e = "iidm:" + std::string(element);
  open(8, e);
  if (nonzero(a)) {
    attr_num("permanentLimit", a, "rating");
  } else {
    // Temporary limits need a permanent one in XIIDM: an unlimited rating
    // is the largest number, as IIDM states no limit.
    attr_raw("permanentLimit", "1.7976931348623157E308");
    ++unlimited_permanent_;
  }
  end_start();
  // rate_b and rate_c as temporary limits of 20 minutes and of one.
  auto temporary = [&](std::string_view name, std::string_view duration, double value) {
    // A zero rating means no limit, so it is skipped rather than written as a temporary limit of
    // 0.
    if (!nonzero(value)) return;
    open(10, "iidm:temporaryLimit");
    attr_raw("name", name);
    attr_raw("acceptableDuration", duration);
    attr_num("value", value, "rating");
    end_empty();
  };
  temporary("rate_b", "1200", b);
  temporary("rate_c", "60", c);
  close(8, e);
}

// `n` is the indentation of the element, and its temporary limits sit two deeper. The limits here
// come from a retained group and are written as they stand, without the sign handling of
// rating_limits.
void Writer::loading_limits(std::string_view element, const network::LoadingLimits& l, int n) {
  const std::string e = "iidm:" + std::string(element);
  open(n, e);
  if (l.permanent_limit_name) attr("permanentLimitName", *l.permanent_limit_name);
  attr_opt_num("permanentLimit", l.permanent_limit, "limit");
  end_start();
  for (const auto& t : l.temporary_limits) {
    open(n + 2, "iidm:temporaryLimit");
    attr("name", t.name);
    // Three cases: a duration below the 32-bit signed maximum is written, one equal to it is left
    // out without a note, and a larger one is left out with a note because xs:int cannot hold it.
    if (t.acceptable_duration_seconds < 2147483647u) {
      attr_int("acceptableDuration", static_cast<std::int64_t>(t.acceptable_duration_seconds));
    } else if (t.acceptable_duration_seconds > 2147483647u) {
      note(WriterKind::FieldDropped,
           "temporary limit " + bq(t.name) + " duration exceeds the XIIDM xs:int range");
    }
    if (t.value != kLargest) attr_num("value", t.value, "limit");
    if (t.fictitious) attr_raw("fictitious", "true");
    end_empty();
  }
  close(n, e);
}

// Shared by the retained groups of two and three winding elements. Each kind of limit is written
// only if the group holds it, so a group may end up with no limits at all.
void Writer::group_limits(const network::OperationalLimitGroup& g, int n) {
  properties(g.properties, n);
  if (g.active_power_limits) loading_limits("activePowerLimits", *g.active_power_limits, n);
  if (g.apparent_power_limits) loading_limits("apparentPowerLimits", *g.apparent_power_limits, n);
  if (g.current_limits) loading_limits("currentLimits", *g.current_limits, n);
}

void Writer::retained_groups(const LimitGroups* groups) {
  // A null list means the record has no retained groups. The element name carries the terminal
  // number, so a group on terminal 2 becomes `operationalLimitsGroup2`, and the groups keep the
  // order of the list.
  if (!groups) return;
  for (const auto* g : *groups) {
    const std::string e = "iidm:operationalLimitsGroup" + std::to_string(g->terminal);
    open(6, e);
    attr("id", g->id);
    end_start();
    group_limits(*g, 8);
    close(6, e);
  }
}

// Retained groups take precedence: when there are any, the branch's own ratings and rating sets
// are not written beside them. An empty but non-null list also ends here.
void Writer::branch_groups(const network::Branch& br, const LimitGroups* groups) {
  if (groups) {
    retained_groups(groups);
    return;
  }
  if (!has_ratings(br)) return;
  for (int side = 1; side <= 2; ++side) {
    const std::string e = "iidm:operationalLimitsGroup" + std::to_string(side);
    open(6, e);
    // This id must stay equal to the one selected_groups writes for built ratings, or the
    // selection attribute would refer to a group that does not exist. The group is opened even
    // when rating_limits writes nothing into it, since has_ratings is also true for rating sets
    // alone.
    attr_raw("id", "kelvane");
    end_start();
    rating_limits("apparentPowerLimits", br.rate_a, br.rate_b, br.rate_c);
    if (br.current_ratings) {
      rating_limits("currentLimits", br.current_ratings->c_rating_a, br.current_ratings->c_rating_b,
                    br.current_ratings->c_rating_c);
    }
    close(6, e);
    // The rating sets are written once, as further groups of side 1; side 2 gets only the group
    // built above.
    if (side != 1) continue;
    for (std::size_t n = 0; n < br.rating_sets.size(); ++n) {
      const auto& set = br.rating_sets[n];
      if (set.rate_mva < 0) {
        ++negative_ratings_;
        continue;
      }
      open(6, "iidm:operationalLimitsGroup1");
      // The number is the set's place in the record, not a count of those written: sets of 100, -1
      // and 80 MVA give `rating-set-1` and `rating-set-3`, so a skipped set does not rename those
      // after it.
      attr_raw("id", "rating-set-" + std::to_string(n + 1));
      end_start();
      open(8, "iidm:apparentPowerLimits");
      attr_num("permanentLimit", set.rate_mva, "rating");
      attr("permanentLimitName", set.name);
      end_empty();
      close(6, "iidm:operationalLimitsGroup1");
    }
  }
}

// `built`: the ratings are written as a group of their own when there are
// no groups; `in_force`: the record's ratings are in force.
void Writer::selected_groups(const LimitGroups* groups, int side, std::string_view suffix,
                             bool built, bool in_force) {
  const SidedName name("selectedOperationalLimitsGroupIds", suffix);
  if (!groups) {
    // Without retained groups the only selectable group is the one built from the ratings, and
    // `built` must be true exactly when the caller goes on to write it.
    if (built) attr_raw(name, "kelvane");
    return;
  }
  std::vector<std::string> ids;
  // An explicit selection on this side wins. Only if no group here is marked selected, and the
  // record's ratings are in force, does the loop below list all groups of the side. With neither,
  // the attribute is omitted.
  for (const auto* g : *groups) {
    if (g->terminal == side && g->selected) ids.push_back(g->id);
  }
  // Groups of a format without selection (CGMES: every limit set is in
  // force) are those the ratings come from: all of them.
  if (ids.empty() && in_force) {
    for (const auto* g : *groups) {
      if (g->terminal == side) ids.push_back(g->id);
    }
  }
  if (!ids.empty()) attr(name, write_quoted_list(ids));
}

// Reports a branch whose rates a, b or c are lost because its retained groups are written in their
// place and hold current limits only. One group with apparent power limits, on either side, is
// enough to suppress the report.
void Writer::note_current_rated(const network::Branch& br, const Prepared::LimitGroups* groups) {
  if (!groups || br.current_ratings || !ratings_in_force(br)) return;
  bool current = false;
  for (const auto* g : *groups) {
    if (g->apparent_power_limits) return;
    current = current || g->current_limits.has_value();
  }
  if (!current) return;
  table_loss(kLossCurrentRated, *br.uid);
}

// Writes attributes only, so it must run between the opening of the element and end_start. It
// returns the retained groups so that the caller can hand the same list to branch_groups among the
// children; selection and groups then agree.
const Prepared::LimitGroups* Writer::branch_ends(const network::Branch& br, const RecordPlan& plan,
                                                std::string_view kind) {
  const auto* slots = p_.slots_of(plan);
  branch_end(slots, 1, br.from, br.in_service);
  branch_end(slots, 2, br.to, br.in_service);
  // The solved flows are left out when the plan carries `kWithFlows`, and otherwise written for
  // both ends.
  if (br.solution && !plan.has(RecordPlan::kWithFlows)) {
    attr_opt_num("p1", br.solution->pf, kind);
    attr_opt_num("q1", br.solution->qf, kind);
    attr_opt_num("p2", br.solution->pt, kind);
    attr_opt_num("q2", br.solution->qt, kind);
  }
  const LimitGroups* const limit_groups = p_.groups_of(plan);
  note_current_rated(br, limit_groups);
  selected_groups(limit_groups, 1, "1", has_ratings(br), ratings_in_force(br));
  selected_groups(limit_groups, 2, "2", has_ratings(br), ratings_in_force(br));
  return limit_groups;
}

// The attributes, including those from branch_ends, must all be out before end_start; aliases,
// properties and limit groups follow as children. Both end voltages go into the conversion to
// ohms, since the two buses may differ in base voltage.
void Writer::write_line(const network::Branch& br, const RecordPlan& plan) {
  const OhmLine o = per_unit_line_in_ohms(br, bus_of(br.from).base_kv, bus_of(br.to).base_kv,
                                          (*use_)->base_mva);
  const auto* m = plan.metadata;
  open(2, "iidm:line");
  attr("id", *br.uid);
  name_attrs(m, br.name);
  attr_num("r", o.r, "line");
  attr_num("x", o.x, "line");
  attr_num("g1", o.g1, "line");
  attr_num("b1", o.b1, "line");
  attr_num("g2", o.g2, "line");
  attr_num("b2", o.b2, "line");
  const LimitGroups* const limit_groups = branch_ends(br, plan, "line");
  end_start();
  aliases_and_properties(m, 6);
  branch_groups(br, limit_groups);
  close(2, "iidm:line");
  write_branch_notes(br, *br.uid, false);
}
namespace {

// An empty result has two meanings: no mode was stated, or the mode does not fit this kind of tap
// changer, such as active power on a ratio tap changer. write_tap_changer tells them apart by
// testing `regulation_mode` itself.
std::string_view regulation_mode_text(const network::TapChanger& tc) {
  using M = network::TapChangerRegulationMode;
  if (!tc.regulation_mode) return {};
  if (tc.kind == network::TapChangerKind::ratio) {
    if (*tc.regulation_mode == M::voltage) return "VOLTAGE";
    if (*tc.regulation_mode == M::reactive_power) return "REACTIVE_POWER";
  } else {
    if (*tc.regulation_mode == M::active_power) return "ACTIVE_POWER_CONTROL";
    if (*tc.regulation_mode == M::current) return "CURRENT_LIMITER";
  }
  return {};
}

// A kept tap changer step's rho as IIDM states it: a CGMES ratio multiplies
// the winding's voltage ratio where an IIDM rho divides it, so the steps a
// CGMES reading kept are written inverted.
double iidm_rho(network::SourceFormat source, double rho) {
  // A CGMES ratio of 1.25 is written as 0.8. Zero and non-finite values pass through unchanged,
  // which avoids a division by zero.
  return source == network::SourceFormat::cgmes && rho != 0 && std::isfinite(rho) ? 1 / rho
                                                                                  : rho;
}

}  // namespace

// `suffix` puts the winding number into the element name, as in `ratioTapChanger2`, for three
// winding transformers; the two winding element uses the bare name.
void Writer::write_tap_changer(const network::TapChanger& tc, bool suffix) {
  const std::string who = "transformer " + bq(tc.transformer.local_id()) + " tap changer";
  if (tc.steps.empty()) {
    note(WriterKind::RecordDropped,
         who + " on winding " + std::to_string(tc.winding) + " has no steps");
    return;
  }
  const bool phase = tc.kind == network::TapChangerKind::phase;
  const std::string base = phase ? "phaseTapChanger" : "ratioTapChanger";
  const std::string element =
      "iidm:" + base + (suffix ? std::to_string(tc.winding) : std::string());
  std::string_view mode = regulation_mode_text(tc);
  if (tc.regulation_mode && mode.empty()) {
    note(WriterKind::FieldDropped, who + " regulation mode is not representable by XIIDM " + base);
  }
  // IIDM requires a phase tap changer's regulation mode.
  if (phase && mode.empty()) {
    // A phase tap changer whose stated mode does not fit gets two notes, one for the dropped mode
    // and one for this default. A ratio tap changer in that case just goes without the attribute.
    mode = "CURRENT_LIMITER";
    note(WriterKind::ValueDefaulted, who + " on winding " + std::to_string(tc.winding) +
                                         " states no regulation mode, which XIIDM " + base +
                                         " requires; emitted `CURRENT_LIMITER`");
  }
  open(6, element);
  if (tc.tap_position) attr_int("tapPosition", *tc.tap_position);
  if (tc.solved_tap_position) attr_int("solvedTapPosition", *tc.solved_tap_position);
  attr_int("lowTapPosition", tc.low_tap_position);
  attr_bool("loadTapChangingCapabilities", tc.load_tap_changing_capabilities);
  attr_bool("regulating", tc.regulating);
  if (!mode.empty()) attr_raw("regulationMode", mode);
  attr_opt_num("regulationValue", tc.regulation_value, "tap changer");
  attr_opt_num("targetDeadband", tc.target_deadband, "tap changer");
  end_start();
  if (tc.regulation_terminal) terminal_ref("terminalRef", *tc.regulation_terminal);
  auto steps = tap_step_positions(tc);
  if (steps.ok()) {
    for (const auto* s : steps.value()) {
      open(8, "iidm:step");
      // The same conversion is used in step_in_force and current_step_factors. They have to agree,
      // because the factor divided out of the transformer's values must be the one a reader finds
      // in this step.
      attr_num("rho", iidm_rho((*use_)->source_format, s->rho), "tap changer");
      if (phase) attr_num("alpha", s->alpha_degrees, "tap changer");
      attr_num("r", s->resistance_deviation_percent, "tap changer");
      attr_num("x", s->reactance_deviation_percent, "tap changer");
      attr_num("g", s->conductance_deviation_percent, "tap changer");
      attr_num("b", s->susceptance_deviation_percent, "tap changer");
      end_empty();
    }
  }
  close(6, element);
}
namespace {

// The factors of the current steps of a winding's tap changers: a reader
// applies them to the impedance written beside the tap changers, so the
// writer divides them out of it.
struct StepFactors {
  // All factors start at 1, so a winding without tap changers, or without a step in force, leaves
  // the written values unchanged.
  double rho = 1, r = 1, x = 1, g = 1, b = 1;
  bool phase = false;  // whether a phase tap changer is among them
};

// The step a reading applies: the one at the tap position; without a
// position (an equipment-level document), the first of rho 1 (and alpha 0
// for a phase tap changer), else the first step.
const network::TapChangerStep* step_in_force(const network::TapChanger& tc,
                                             network::SourceFormat source) {
  // With a position stated, only a step at that very position counts. If there is none the result
  // is null and current_step_factors skips the tap changer, instead of falling back to the neutral
  // step.
  if (tc.tap_position) {
    for (const auto& st : tc.steps) {
      if (st.position == *tc.tap_position) return &st;
    }
    return nullptr;
  }
  // The steps are written in position order.
  const bool phase = tc.kind == network::TapChangerKind::phase;
  // Both searches keep the lowest position and do not rely on the order of the vector. Steps at 1,
  // 0 and -1 with rho 1.02, 1 and 0.98 give the step at 0; if none had rho 1, the step at -1 would
  // be taken.
  const network::TapChangerStep *first = nullptr, *neutral = nullptr;
  for (const auto& st : tc.steps) {
    if (!first || st.position < first->position) first = &st;
    if (iidm_rho(source, st.rho) == 1.0 && (!phase || st.alpha_degrees == 0.0) &&
        (!neutral || st.position < neutral->position)) {
      neutral = &st;
    }
  }
  return neutral ? neutral : first;
}

// The factors of several tap changers on one winding multiply. Deviations are percentages, so a
// resistance deviation of 10 becomes a factor of 1.1.
StepFactors current_step_factors(const std::vector<const network::TapChanger*>& taps,
                                 network::SourceFormat source) {
  StepFactors f;
  for (const auto* tc : taps) {
    // Set before the step is looked up, so a phase tap changer counts even when no step of it is
    // in force.
    f.phase = f.phase || tc->kind == network::TapChangerKind::phase;
    const network::TapChangerStep* st = step_in_force(*tc, source);
    if (!st) continue;
    f.rho *= iidm_rho(source, st->rho);
    f.r *= 1 + st->resistance_deviation_percent / 100;
    f.x *= 1 + st->reactance_deviation_percent / 100;
    f.g *= 1 + st->conductance_deviation_percent / 100;
    f.b *= 1 + st->susceptance_deviation_percent / 100;
  }
  return f;
}

}  // namespace

void Writer::write_transformer(const network::Branch& br, const RecordPlan& plan) {
  const double s = (*use_)->base_mva;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const double u1 = bus_of(br.from).base_kv, u2 = bus_of(br.to).base_kv;
  // Impedances are referred to winding 2: at 110 kV and 100 MVA the base is 121 ohms, so an `r` of
  // 0.01 is written as 1.21. Admittances are divided by the same base.
  const double zb = u2 * u2 / s;
  const network::BranchCharging ends = network::end_charging(br);
  const double gfr = ends.g_fr, bfr = ends.b_fr;
  const std::vector<const network::TapChanger*>* retained = nullptr;
  if (const auto* found = p_.taps_of(plan); found && !(*found)[0].empty()) {
    retained = &(*found)[0];
  }
  if (const auto* found = p_.taps_of(plan); found && !(*found)[1].empty()) {
    note(WriterKind::FieldDropped,
         "transformer " + bq(*br.uid) + " tap changer on winding 2 was not written: an XIIDM "
         "two-winding transformer states its tap changers on side 1; its step in force stands "
         "in ratedU1 and the impedance");
  }
  // The current steps' factors, divided out of the written values.
  const StepFactors f =
      retained ? current_step_factors(*retained, (*use_)->source_format) : StepFactors{};
  const double rho = f.rho, fr = f.r, fx = f.x, fg = f.g, fb = f.b;
  const bool retained_phase = f.phase;
  // A factor of practically 0, as from a deviation of -100 percent, cannot be divided out, so the
  // value is written undivided.
  auto divide = [&](double v, double f) { return std::fabs(f) > eps ? v / f : v; };
  // A tap of 0 stands for the nominal ratio; used as it is, it would make ratedU1 zero.
  const double t = br.tap == 0.0 ? 1.0 : br.tap;
  const auto* m = plan.metadata;
  open(4, "iidm:twoWindingsTransformer");
  attr("id", *br.uid);
  name_attrs(m, br.name);
  attr_num("r", divide(br.r * zb, fr), "transformer");
  attr_num("x", divide(br.x * zb, fx), "transformer");
  attr_num("g", divide(gfr / zb, fg), "transformer");
  attr_num("b", divide(bfr / zb, fb), "transformer");
  // Multiplying by rho cancels the reader's division by it. A tap of 1.05 at 110 kV with a step
  // rho of 0.98 gives 113.19, and 113.19 / 110 / 0.98 is 1.05 again.
  attr_num("ratedU1", t * u1 * rho, "transformer");
  attr_num("ratedU2", u2, "transformer");
  const LimitGroups* const limit_groups = branch_ends(br, plan, "transformer");
  // A shift with no retained phase tap changer to carry it gets a one-step changer of its own. A
  // retained ratio tap changer does not prevent this, so both can be written.
  const bool synth_phase = nonzero(br.shift) && !retained_phase;
  const bool groups = limit_groups || has_ratings(br);
  // This test must cover everything the other branch can write, because end_empty closes the
  // element and leaves no place for children.
  if (!has_children(m) && !retained && !synth_phase && !groups) {
    end_empty();
  } else {
    end_start();
    aliases_and_properties(m, 6);
    if (retained) {
      for (const auto* tc : *retained) write_tap_changer(*tc, false);
    }
    if (synth_phase) {
      open(6, "iidm:phaseTapChanger");
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      attr_raw("regulationMode", "CURRENT_LIMITER");
      attr_raw("regulating", "false");
      end_start();
      open(8, "iidm:step");
      attr_raw("rho", "1");
      // The sign is turned between the record's shift and the step's alpha: a shift of 30 degrees
      // is written as -30.
      attr_num("alpha", -br.shift, "transformer");
      end_empty();
      close(6, "iidm:phaseTapChanger");
    }
    branch_groups(br, limit_groups);
    close(4, "iidm:twoWindingsTransformer");
  }
  write_branch_notes(br, *br.uid, true);
}

void Writer::write_three_winding(const network::Transformer3W& t, const RecordPlan& plan) {
  const double s = (*use_)->base_mva;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double u[3], ur[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = bus_of(t.windings[k].bus).base_kv;
    ur[k] = t.windings[k].nominal_kv > 0 ? t.windings[k].nominal_kv : u[k];
  }
  // The star voltage comes from the `xiidm_rated_u0` extra if that is a positive number, else from
  // winding 1's nominal voltage, else from its bus. All three legs are scaled with it.
  double u0 = t.windings[0].nominal_kv > 0 ? t.windings[0].nominal_kv : u[0];
  if (auto it = t.extras.find("xiidm_rated_u0"); it != t.extras.end()) {
    if (it->second.is_number() && it->second.number_f64() > 0) u0 = it->second.number_f64();
  }
  const double z0 = u0 * u0 / s;
  const auto& z12 = t.z[0];
  const auto& z23 = t.z[1];
  const auto& z31 = t.z[2];
  // Turns the impedances between winding pairs into those of the star's legs. With x12 = 0.10, x23
  // = 0.08 and x31 = 0.12 the legs are 0.07, 0.03 and 0.05, and legs 1 and 2 add up to x12 again.
  const double r[3] = {((z12.r + z31.r) - z23.r) * 0.5, ((z12.r + z23.r) - z31.r) * 0.5,
                       ((z23.r + z31.r) - z12.r) * 0.5};
  const double x[3] = {((z12.x + z31.x) - z23.x) * 0.5, ((z12.x + z23.x) - z31.x) * 0.5,
                       ((z23.x + z31.x) - z12.x) * 0.5};
  // The retained tap changers of each winding, and their current steps'
  // factors, divided out of the winding's written values (the magnetizing
  // admittance is written on winding 1).
  const std::array<std::vector<const network::TapChanger*>, 3>* retained = p_.taps_of(plan);
  StepFactors f[3];
  if (retained) {
    for (int k = 0; k < 3; ++k)
      f[k] = current_step_factors((*retained)[k], (*use_)->source_format);
  }
  auto divide = [&](double v, double by) { return std::fabs(by) > eps ? v / by : v; };
  const auto* m = plan.metadata;
  open(4, "iidm:threeWindingsTransformer");
  attr("id", *t.uid);
  name_attrs(m, t.name);
  attr_num("ratedU0", u0, "three winding transformer");
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k + 1);
    attr_num("r" + n, divide(r[k] * z0, f[k].r), "three winding transformer");
    attr_num("x" + n, divide(x[k] * z0, f[k].x), "three winding transformer");
    if (k == 0) {
      attr_num("g1", divide(t.mag_g / z0, f[0].g), "three winding transformer");
      attr_num("b1", divide(t.mag_b / z0, f[0].b), "three winding transformer");
    } else {
      attr_raw("g" + n, "0");
      attr_raw("b" + n, "0");
    }
    attr_num("ratedU" + n, ur[k], "three winding transformer");
  }
  const auto* slots = p_.slots_of(plan);
  // A PSS/E STAT of 2, 3 or 4, kept on reading, takes winding 2, 3 or 1
  // alone out of service: that leg is written disconnected.
  const int leg_out = psse::winding_out_of_service(t);
  // A transformer that is out of service as a whole has all its legs disconnected anyway, so the
  // loss is recorded only while it is in service.
  if (leg_out >= 0 && t.in_service) table_loss(kLossLegOut, *t.uid);
  for (int k = 0; k < 3; ++k) {
    const BusNumber bus = t.windings[k].bus;
    branch_end(slots, k + 1, bus, t.in_service && k != leg_out);
  }
  // Decides both the selection attribute and, further down, whether the group is built. Using one
  // test for both keeps the attribute from naming a group that is not written.
  auto rated = [&](int k) {
    const auto& w = t.windings[k];
    return nonzero(w.rate_a) || nonzero(w.rate_b) || nonzero(w.rate_c);
  };
  const LimitGroups* const limit_groups = p_.groups_of(plan);
  for (int k = 0; k < 3; ++k) {
    selected_groups(limit_groups, k + 1, std::to_string(k + 1), rated(k), rated(k));
  }
  end_start();
  aliases_and_properties(m, 6);
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    const std::string n = std::to_string(k + 1);
    // Retained tap changers replace the ones derived from `tap` and `shift`, for this winding
    // only; the other windings are still handled on their own.
    if (retained && !(*retained)[k].empty()) {
      for (const auto* tc : (*retained)[k]) write_tap_changer(*tc, true);
      continue;
    }
    // The reader's winding ratio is (ratedU / Vn) / rho: a ratio of 0 has no
    // rho, and the winding is written at its rated ratio.
    const double q = ur[k] / u[k];
    if (w.tap == 0.0) {
      note(WriterKind::ValueSubstituted, "three winding transformer " + bq(*t.uid) + " winding " +
                                             n + " states a ratio of 0, which no XIIDM rho gives; "
                                             "it was written at its rated ratio");
    }
    // With a rated voltage of 120 kV on a 100 kV bus and a tap of 1, rho is 1.2, and the reader's
    // 1.2 / 1.2 gives the tap back.
    const double rho = w.tap == 0.0 ? 1.0 : q / w.tap;
    // A rho of 1 needs no tap changer, and a rho that is not a number, as from 0 / 0 when both
    // voltages are 0, has none that could be written.
    if (!std::isnan(rho) && std::fabs(rho - 1) > eps) {
      open(6, "iidm:ratioTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      end_start();
      open(8, "iidm:step");
      attr_num("rho", rho, "three winding transformer");
      end_empty();
      close(6, "iidm:ratioTapChanger" + n);
    }
    if (nonzero(w.shift)) {
      open(6, "iidm:phaseTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      end_start();
      open(8, "iidm:step");
      attr_raw("rho", "1");
      attr_num("alpha", -w.shift, "three winding transformer");
      end_empty();
      close(6, "iidm:phaseTapChanger" + n);
    }
  }
  if (limit_groups) {
    retained_groups(limit_groups);
  } else {
    for (int k = 0; k < 3; ++k) {
      if (!rated(k)) continue;
      const auto& w = t.windings[k];
      const std::string e = "iidm:operationalLimitsGroup" + std::to_string(k + 1);
      open(6, e);
      attr_raw("id", "kelvane");
      end_start();
      rating_limits("apparentPowerLimits", w.rate_a, w.rate_b, w.rate_c);
      close(6, e);
    }
  }
  close(4, "iidm:threeWindingsTransformer");
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    if (!w.control) continue;
    note(WriterKind::FieldDropped,
         "three winding transformer " + bq(*t.uid) + " winding " + std::to_string(k + 1) + " " +
             std::string(control_text(w.control->mode)) + " data has no XIIDM transformer field");
  }
  // A star voltage of magnitude 1 and angle 0 is taken as carrying no information and gives no
  // note.
  if (std::fabs(t.star_vm - 1) > eps || std::fabs(t.star_va) > eps) {
    note(WriterKind::FieldDropped,
         "three winding transformer " + bq(*t.uid) + " star voltage has no XIIDM equipment field");
  }
}

// The resistance, nominal voltage, converters mode, both converters and the uid are dereferenced
// without a test, so the caller must pass only lines that have them all.
void Writer::write_hvdc_line(const network::Hvdc& h, const ComponentId& id) {
  const auto* m = open_named(2, "iidm:hvdcLine", id, *h.uid);
  attr_num("r", *h.resistance_ohm, "HVDC line");
  attr_num("nominalV", *h.nominal_voltage_kv, "HVDC line");
  attr_raw("convertersMode",
           *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter
               ? "SIDE_1_RECTIFIER_SIDE_2_INVERTER"
               : "SIDE_1_INVERTER_SIDE_2_RECTIFIER");
  attr_setpoint("activePowerSetpoint", h.pf, id, network::OmittedFieldName::active_power,
                "HVDC line");
  // XIIDM takes one limit for both directions, so the larger magnitude is written: -500 and 300
  // give 500.
  attr_num("maxP", std::max(std::fabs(h.pmin), std::fabs(h.pmax)), "HVDC line");
  attr("converterStation1", h.converter1->component.local_id());
  attr("converterStation2", h.converter2->component.local_id());
  end_simple(m, 2, "iidm:hvdcLine");
}

}  // namespace kelvane::tx::format::iidm::write
