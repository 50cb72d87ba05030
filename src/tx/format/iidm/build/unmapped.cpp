// What the network has no field for: the unmapped attributes of the
// equipment, the values equipment mode leaves out, and the counts later
// steps note.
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

// Counts what `EquipmentCounts` holds of `e` into `counts`.
void count_equipment(const IidmEquipment& e, EquipmentCounts& counts) {
  // The address form of `get_if` gives null when the reactive limits hold another alternative, so
  // equipment without a curve skips this block.
  if (const auto* c = std::get_if<IidmCurve>(&e.models().reactive_limits)) {
    for (const auto& p : c->points) {
      // Strict, so a point whose two limits are equal is not inverted.
      if (p.min_q > p.max_q) {
        ++counts.inverted_curves;
        // One bad point is enough: the count is of curves, so a curve with three inverted points
        // still adds 1.
        break;
      }
    }
  }
  // Most equipment holds no tap changer record at all.
  if (!e.tap_changers) return;
  const IidmTapChangers& taps = *e.tap_changers;
  auto visit = [&](const std::optional<IidmTapChanger>& tc) {
    // Only a changer that is present but lacks a position is noted. The identifier goes in once
    // per such changer, so a transformer with two of them appears twice in the list.
    if (tc && !tc->tap_position) counts.unpositioned_taps.push_back(e.id());
  };
  visit(taps.ratio_tap_changer);
  visit(taps.phase_tap_changer);
  for (int leg = 0; leg < 3; ++leg) {
    // A leg may carry a ratio changer, a phase changer, both or neither; the empty ones fall out
    // in `visit`.
    visit(taps.leg_ratio_tap_changers[leg]);
    visit(taps.leg_phase_tap_changers[leg]);
  }
}

}  // namespace

// Notes the IIDM attributes of the equipment that no network field holds
// (one finding per kind of attribute), and counts the equipment into
// `counts` in the same pass over the equipment.
Status note_unmapped_fields(Builder& b, EquipmentCounts& counts) {
  for (const auto& e : b.doc.equipment) {
    // Counting comes before the attribute checks, so equipment whose attributes then fail to parse
    // has already been counted. After an error `counts` covers only the equipment up to that one.
    count_equipment(e, counts);
    const XiidmAttributes& a = e.attributes;
    auto push = [&](std::string message) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED, std::move(message));
    };
    switch (e.kind) {
      case EquipmentKind::load:
        // An explicit `UNDEFINED` says the same as no attribute, so neither is reported. The value
        // is compared as raw text and not parsed, so this case cannot fail.
        if (const std::string_view* t = a.find("loadType"); t && *t != "UNDEFINED") {
          push("XIIDM load " + bq(e.id()) + " has `loadType=" + std::string(*t) +
               "`; the balanced load table does not represent the XIIDM load type and fresh "
               "XIIDM output uses `UNDEFINED`");
        }
        break;
      case EquipmentKind::generator: {
        KV_TRY(cond, attr_bool(a, "isCondenser"));
        // Absent and `false` both pass silently, since leaving the attribute out loses nothing in
        // either case.
        if (cond && *cond) {
          push("XIIDM generator " + bq(e.id()) +
               " has `isCondenser=true`; the balanced generator table does not represent "
               "synchronous condenser mode and fresh XIIDM output omits it");
        }
        KV_TRY(eq, attr_f64(a, "equivalentLocalTargetV"));
        if (eq) {
          push("XIIDM generator " + bq(e.id()) + " has `equivalentLocalTargetV=" + num(*eq) +
               "`; the balanced generator table does not represent the equivalent local voltage "
               "target and fresh XIIDM output omits it");
        }
        break;
      }
      case EquipmentKind::shunt: {
        KV_TRY(s, attr_u32(a, "solvedSectionCount"));
        // Presence alone is reported: a solved count of 0, or one equal to the assigned count,
        // still gives a finding.
        if (s) {
          push("XIIDM shunt " + bq(e.id()) + " has `solvedSectionCount=" + std::to_string(*s) +
               "`; the balanced shunt table does not distinguish solved and assigned section "
               "counts and fresh XIIDM output omits the solved count");
        }
        break;
      }
      case EquipmentKind::two_winding_transformer: {
        KV_TRY(s, attr_f64(a, "ratedS"));
        if (s) {
          push("XIIDM two winding transformer " + bq(e.id()) + " has `ratedS=" + num(*s) +
               "`; the balanced branch table does not represent transformer nameplate apparent "
               "power and fresh XIIDM output omits it");
        }
        break;
      }
      case EquipmentKind::three_winding_transformer:
        // Each winding is checked by itself, so one transformer can give up to three findings.
        for (std::string_view name : {"ratedS1", "ratedS2", "ratedS3"}) {
          KV_TRY(s, attr_f64(a, name));
          if (s) {
            push("XIIDM three winding transformer " + bq(e.id()) + " has `" + std::string(name) +
                 "=" + num(*s) +
                 "`; the balanced three winding transformer table does not represent winding "
                 "nameplate apparent power and fresh XIIDM output omits it");
          }
        }
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

namespace {

// The attributes whose absence is counted for a kind; an empty list leaves the kind out of the
// count. The views point at string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> counted_attributes(EquipmentKind k) {
  switch (k) {
    case EquipmentKind::load:
    case EquipmentKind::boundary_line:
      return {"p0", "q0"};
    case EquipmentKind::generator:
      return {"targetP", "targetQ", "targetV"};
    case EquipmentKind::battery:
      return {"targetP", "targetQ"};
    case EquipmentKind::shunt:
      return {"sectionCount"};
    default:
      return {};
  }
}

}  // namespace

// Tallies absent attributes per component type and attribute name, then reports the large tallies.
// Counts add onto what `b.missing` holds, so a second call on one builder would count the same
// absences again.
void collect_missing_values(Builder& b) {
  if (!b.equipment_mode) return;
  for (const auto& e : b.doc.equipment) {
    for (std::string_view attr : counted_attributes(e.kind)) {
      // Tests presence and not content: an attribute with an empty value is not counted as
      // missing.
      if (e.attributes.contains(attr)) continue;
      // The first absence under a key makes its entry. Loads and boundary lines share attribute
      // names but have different component types, so their tallies stay apart.
      MissingEntry& m = b.missing[{std::string(component_type(e.kind)), std::string(attr)}];
      ++m.count;
      // At most five identifiers are kept as samples, the first ones in document order, while
      // `count` goes on rising.
      if (m.samples.size() < 5) m.samples.push_back(e.id());
    }
  }
  for (const auto& [key, m] : b.missing) {
    // Eight absences give no finding and nine give one. The smaller entries stay in `b.missing`.
    if (m.count <= 8) continue;
    collect::push_finding(
        b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
        std::to_string(m.count) + " XIIDM equipment-mode " + key.first + " records have no " +
            bq(key.second) +
            "; the balanced calculation view uses 0 (sample IDs: " + sample_list(m.samples) + ")");
  }
}

}  // namespace kelvane::tx::format::iidm
