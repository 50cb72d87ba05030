// Operational limit groups a network retains from its source: one limit set
// per group with its current, active and apparent power limits, and the
// limit types they use.
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "core/xml/escape.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/writer_emission.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

const std::string& SourceLimitTypes::get(bool permanent, std::uint64_t duration,
                                         const std::optional<std::string>& kind) {
  std::string other = kind.value_or(std::string());
  auto [it, fresh] = index.try_emplace({permanent, duration, other}, entries.size());
  if (fresh) {
    const std::string key = (other.empty() ? std::string(permanent ? "patl" : "tatl") : other) +
                            ":" + std::to_string(duration) + ":" + (permanent ? "true" : "false");
    entries.push_back(
        {name_based_mrid("source_limit_type", key), permanent, duration, std::move(other)});
  }
  return entries[it->second].id;
}

// A boundary line is written as the line standing for it in the calculation
// view: an unpaired one as the branch of its own identity (its network end is
// terminal 1), a paired one as its tie line's branch, on its own side. The
// equipment and terminal its limits go on, or none for any other equipment.
std::optional<std::pair<CompId, int>> boundary_line_side(const Emission& e, const CompId& line) {
  if (!e.connectivity || line.component_type() != "boundary_line") return std::nullopt;
  const std::string& id = line.local_id();
  if (e.connectivity->source_identity("branch", id)) {
    if (auto branch = CompId::checked("branch", id)) return std::pair{std::move(*branch), 1};
  }
  for (const auto& t : e.connectivity->detail->tie_lines) {
    if (!t.calculation_branch) continue;
    if (t.boundary_line1 == line) return std::pair{*t.calculation_branch, 1};
    if (t.boundary_line2 == line) return std::pair{*t.calculation_branch, 2};
  }
  return std::nullopt;
}

std::optional<std::pair<CompId, int>> tie_half_side(const Emission& e, const CompId& branch,
                                                    int terminal) {
  const auto& ties = e.state.ties;
  if (ties.ties.empty() || branch.component_type() != "branch" || (terminal != 1 && terminal != 2))
    return std::nullopt;
  const auto at = ties.by_branch.find(std::string(branch.local_id()));
  if (at == ties.by_branch.end()) return std::nullopt;
  const auto& tie = ties.ties[at->second];
  auto half = CompId::checked("branch", terminal == 1 ? tie.half1 : tie.half2);
  if (!half) return std::nullopt;
  return std::pair{std::move(*half), 1};
}

namespace {

bool qualifies(double v) {
  return v > 0 && std::isfinite(v);
}

void write_group_limits(Emission& e, SourceLimitTypes& types, const std::string& set,
                        std::string_view cls, const net::LoadingLimits& limits) {
  CgmesDocument& d = e.limit_sets_eq;
  const std::string value_property = std::string(cls) + ".normalValue";
  if (limits.permanent_limit) {
    const double v = *limits.permanent_limit;
    if (qualifies(v)) {
      const std::string id =
          name_based_mrid("source_limit", set + ":" + std::string(cls) + ":permanent");
      open_named_object(d, cls, id, limits.permanent_limit_name.value_or("PATL"));
      reference_property(d, "OperationalLimit.OperationalLimitSet", set);
      reference_property(d, "OperationalLimit.OperationalLimitType",
                         types.get(true, 0, limits.permanent_limit_kind));
      float_property(d, value_property, v);
      close_object(d, cls);
    } else {
      e.drop("operational limit set `" + set + "` " + std::string(cls) + " permanent limit `" +
             number_text(v) +
             "` was not emitted because a CGMES limit must be positive and finite");
    }
  }
  for (std::size_t i = 0; i < limits.temporary_limits.size(); ++i) {
    const auto& t = limits.temporary_limits[i];
    if (!qualifies(t.value)) {
      e.drop("operational limit set `" + set + "` " + std::string(cls) + " temporary limit `" +
             t.name + "` with value `" + number_text(t.value) + "` and duration " +
             std::to_string(t.acceptable_duration_seconds) +
             " seconds was not emitted because a CGMES limit must be positive and finite");
      continue;
    }
    const std::string id = name_based_mrid(
        "source_limit", set + ":" + std::string(cls) +
                            ":temporary:" + std::to_string(t.acceptable_duration_seconds) + ":" +
                            std::to_string(i));
    open_named_object(d, cls, id, t.name);
    if (t.fictitious) bool_property(d, "IdentifiedObject.isFictitious", true);
    reference_property(d, "OperationalLimit.OperationalLimitSet", set);
    reference_property(d, "OperationalLimit.OperationalLimitType",
                       types.get(false, t.acceptable_duration_seconds, t.kind));
    float_property(d, value_property, t.value);
    close_object(d, cls);
  }
}

// One group: its limit set and limits, or a note on why it was not written.
void write_group(Emission& e, const core::table::TextViewMap<std::size_t>& per_id,
                 const net::OperationalLimitGroup& g) {
  SourceLimitTypes& types = e.source_limit_types;
  auto side = boundary_line_side(e, g.equipment);
  if (!side) side = tie_half_side(e, g.equipment, g.terminal);
  const CompId& target = side ? side->first : g.equipment;
  const int number = side ? side->second : g.terminal;
  const auto equipment = equipment_mrid(e, target);
  if (!equipment) {
    e.drop("operational limit group `" + g.id + "` targets unknown equipment `" +
           text_of(g.equipment) + "` and was not emitted");
    return;
  }
  if (g.terminal == 0) {
    e.drop("operational limit group `" + g.id + "` has terminal 0 and was not emitted");
    return;
  }
  std::string set;
  if (per_id.at(g.id) == 1) {
    set = core::uuid::is_uuid_text(g.id) ? g.id : name_based_mrid("source_limit_set", g.id);
  } else {
    set = name_based_mrid("source_limit_set",
                          text_of(g.equipment) + ":" + std::to_string(g.terminal) + ":" + g.id);
  }
  if (!g.current_limits && !g.active_power_limits && !g.apparent_power_limits) return;
  const net::Terminal* record =
      terminal_record(e, target.component_type(), target.local_id(), number);
  const std::string terminal = record && record->component
                                   ? mrid_by_metadata(e, *record->component)
                                   : terminal_identity_by_number(*equipment, number);
  open_object(e.limit_sets_eq, "OperationalLimitSet", set, false);
  reference_property(e.limit_sets_eq, "OperationalLimitSet.Terminal", terminal);
  close_object(e.limit_sets_eq, "OperationalLimitSet");
  if (g.current_limits) write_group_limits(e, types, set, "CurrentLimit", *g.current_limits);
  if (g.active_power_limits)
    write_group_limits(e, types, set, "ActivePowerLimit", *g.active_power_limits);
  if (g.apparent_power_limits)
    write_group_limits(e, types, set, "ApparentPowerLimit", *g.apparent_power_limits);
  if (g.selected) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "operational limit group `" + g.id +
               "`: CGMES has no selected-group property; all groups were emitted");
  }
}

}  // namespace

void write_source_limit_groups(Emission& e) {
  if (!e.connectivity) return;
  const auto& groups = e.connectivity->detail->operational_limit_groups;
  core::table::TextViewMap<std::size_t> per_id;
  for (const auto& g : groups) ++per_id[g.id];
  // The groups as rows: a task's limit sets, notes and limit types in first
  // use are joined in order, so the types below are those writing in order
  // meets first.
  std::vector<Section> sections;
  sections.push_back(rows_of(groups.size(), [&](Emission& w, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) write_group(w, per_id, groups[i]);
  }));
  // They write the limit sets only.
  sections.back().room = {};
  // No failure is possible here.
  (void)write_sections(e, std::move(sections));
  const SourceLimitTypes& types = e.source_limit_types;
  CgmesDocument& d = e.limit_types_eq;
  for (const auto& t : types.entries) {
    // A type of a kind the source named (patlt, tc, tct ...) states it, so
    // that the limits read back to the same ratings; its duration only when
    // the source stated one, as such kinds need none.
    const bool own_kind = t.kind.empty();
    const std::string name =
        own_kind ? std::string(t.permanent ? "PATL" : "TATL") : core::text::ascii_upper(t.kind);
    open_named_object(d, "OperationalLimitType", t.id, name);
    resource_property(d, "OperationalLimitType.direction", kCimNamespace,
                      "OperationalLimitDirectionKind.absoluteValue");
    d.text.append("    <eu:OperationalLimitType.kind rdf:resource=\"")
        .append(kExtensionNamespace)
        .append("LimitKind.")
        .append(own_kind ? std::string(t.permanent ? "patl" : "tatl")
                         : core::xml::escaped(t.kind, core::xml::EscapeFor::attribute))
        .append("\"/>\n");
    bool_property(d, "OperationalLimitType.isInfiniteDuration", t.permanent);
    if (!t.permanent && (own_kind || t.duration > 0))
      float_property(d, "OperationalLimitType.acceptableDuration", static_cast<double>(t.duration));
    close_object(d, "OperationalLimitType");
  }
}

bool has_source_limits(const Emission& e, std::string_view type, std::string_view local,
                       int terminal) {
  if (!e.connectivity) return false;
  // A tie line's half has the limits of its boundary line and of its side
  // of the calculation branch.
  if (type == "branch") {
    if (auto side = e.state.ties.side_of(local, terminal == 0 ? 1 : terminal))
      return has_source_limits(e, "boundary_line", local, 0) ||
             has_source_limits(e, type, side->first, side->second);
  }
  if (terminal == 0) {
    auto c = CompId::checked(type, local);
    return c && e.connectivity->limit_group_equipment_set.count(*c);
  }
  for (const auto& g : e.connectivity->detail->operational_limit_groups) {
    if (g.equipment.component_type() == type && g.equipment.local_id() == local &&
        (terminal == 0 || g.terminal == terminal))
      return true;
  }
  return false;
}

}  // namespace kelvane::tx::format::cgmes::write
