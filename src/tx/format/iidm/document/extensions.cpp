// The extension elements of an IIDM document: the extension frame and the
// active power control of a generator or battery in it.
#include <cmath>
#include <optional>
#include <string>

#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/try.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using Attrs = XiidmAttributes;

// Tests each stated target on its own, then the two together, and returns the first error found;
// an absent target passes. With minP 0 and maxP 100, targets 20 and 110 fail because 110 is above
// 100, while 60 and 40 pass both range tests and fail the last one.
Status check_active_power_targets(std::string_view id, std::optional<double> min_t,
                                  std::optional<double> max_t, double min_p, double max_p) {
  auto outside = [&](std::string_view which) {
    return read_error("activePowerControl `" + std::string(which) + "` on " + bq(id) +
                      " is outside equipment minP/maxP [" + format_number(min_p) + ", " +
                      format_number(max_p) + "]");
  };
  // The finite test has to come before the range test. Comparisons with NaN are false, so a NaN
  // target would pass both `<` and `>` below and be stored.
  if (min_t && !std::isfinite(*min_t))
    return read_error("activePowerControl `minTargetP` on " + bq(id) + " is not finite");
  if (min_t && (*min_t < min_p || *min_t > max_p)) return outside("minTargetP");
  if (max_t && !std::isfinite(*max_t))
    return read_error("activePowerControl `maxTargetP` on " + bq(id) + " is not finite");
  if (max_t && (*max_t < min_p || *max_t > max_p)) return outside("maxTargetP");
  if (min_t && max_t && *min_t > *max_t) {
    return read_error("activePowerControl on " + bq(id) +
                      " has minTargetP greater than maxTargetP");
  }
  return std::nullopt;
}

}  // namespace

// The open extension's id names the equipment, which must therefore have been read before its
// extension. The values gather in a local record that is stored in the last step, so an error on
// the way leaves the equipment without a half-filled control.
Status decode_active_power_control(IidmDocument& doc, const Attrs& a, std::uint8_t version) {
  if (!doc.current_extension) return read_error("activePowerControl appears outside an extension");
  const std::string& id = *doc.current_extension;
  const auto index = doc.equipment_index(id);
  if (!index) return read_error("activePowerControl references unknown equipment " + bq(id));
  IidmEquipment& e = doc.equipment[*index];
  if (e.kind != EquipmentKind::generator && e.kind != EquipmentKind::battery) {
    return read_error("activePowerControl target " + bq(id) + " is not a generator or battery");
  }
  if (e.models().active_power_control) {
    return read_error("equipment " + bq(id) + " has more than one activePowerControl extension");
  }
  IidmActivePowerControl apc;
  // Version 0 must state `droop`. Version 1 makes it optional and adds an optional participation
  // factor, and version 2 also reads the two targets. What a version does not read keeps the
  // record's defaults.
  if (version == 0) {
    KV_TRY(droop, required_f64(a, "droop"));
    apc.droop = droop;
  } else {
    KV_TRY(droop, attr_f64(a, "droop"));
    KV_TRY(pf, attr_f64(a, "participationFactor"));
    if (pf && *pf < 0) {
      return read_error("activePowerControl on " + bq(id) + " has a negative participationFactor");
    }
    apc.droop = droop;
    apc.participation_factor = pf;
    if (version == 2) {
      KV_TRY(mn, attr_f64(a, "minTargetP"));
      KV_TRY(mx, attr_f64(a, "maxTargetP"));
      apc.min_target_p = mn;
      apc.max_target_p = mx;
    }
  }
  // The range comes from the equipment's own attributes, not from the extension, and is required
  // in each version, even when no target is stated.
  KV_TRY(min_p, required_f64(e.attributes, "minP"));
  KV_TRY(max_p, required_f64(e.attributes, "maxP"));
  KV_CHECK(check_active_power_targets(id, apc.min_target_p, apc.max_target_p, min_p, max_p));
  KV_TRY(participate, required_bool(a, "participate"));
  apc.participate = participate;
  e.models_mut().active_power_control = apc;
  return std::nullopt;
}

// An extension element: a direct child of a network, not nested.
Status decode_extension(IidmDocument& doc, const Attrs& a) {
  if (doc.element_stack.empty() || doc.element_stack.back().element.kind != ElementKind::network) {
    return read_error("XIIDM extension must be a direct child of a network");
  }
  if (doc.current_extension) return read_error("nested XIIDM extension elements are not supported");
  KV_TRY(id, required_str(a, "id"));
  doc.current_extension = std::string(id);
  return std::nullopt;
}

}  // namespace kelvane::tx::format::iidm
