// The element names of the IIDM model that the element handler acts on,
// and their index, built with the program.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/text/text.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

// Maps an XML element name to its kind and side digit without allocating or building anything at
// run time. The list of names is the single source: the index constructor hashes each one into a
// fixed table, and `find` repeats the same hash and the same probing to get back to it. Two
// compile-time checks tie the list to the table, one on name length and one on how full the table
// gets. The table is constant once built, so lookups share no mutable state and need no set-up
// call.
struct NamedElement {
  std::string_view name;
  ElementKind kind;
  // 0 for a name without a suffix. `ratioTapChanger` and `ratioTapChanger2` share one kind and
  // differ only here, 0 against 2.
  std::uint8_t digit = 0;
};

// The names the reader acts on; a limits group, tap changer or loading limits
// name also reads with the side or leg "1", "2" or "3" appended.
inline constexpr NamedElement kElementNames[] = {
    {"network", ElementKind::network},
    {"substation", ElementKind::substation},
    {"voltageLevel", ElementKind::voltage_level},
    {"busbarSection", ElementKind::busbar_section},
    {"internalConnection", ElementKind::internal_connection},
    {"bus", ElementKind::bus},
    {"switch", ElementKind::switch_element},
    {"area", ElementKind::area},
    {"voltageLevelRef", ElementKind::voltage_level_ref},
    {"areaBoundary", ElementKind::area_boundary},
    {"zipModel", ElementKind::zip_model},
    {"exponentialModel", ElementKind::exponential_model},
    {"shuntLinearModel", ElementKind::shunt_linear_model},
    {"section", ElementKind::section},
    {"minMaxReactiveLimits", ElementKind::min_max_reactive_limits},
    {"reactiveCapabilityCurve", ElementKind::reactive_capability_curve},
    {"point", ElementKind::point},
    {"tieLine", ElementKind::tie_line},
    {"hvdcLine", ElementKind::hvdc_line},
    {"dcNode", ElementKind::dc_node},
    {"dcLine", ElementKind::dc_line},
    {"dcGround", ElementKind::dc_ground},
    {"dcSwitch", ElementKind::dc_switch},
    {"voltageSourceConverter", ElementKind::voltage_source_converter},
    {"lineCommutatedConverter", ElementKind::line_commutated_converter},
    {"droopCurve", ElementKind::droop_curve},
    {"segment", ElementKind::segment},
    {"pccTerminal", ElementKind::pcc_terminal},
    {"extension", ElementKind::extension},
    {"activePowerControl", ElementKind::active_power_control},
    {"step", ElementKind::step},
    {"alias", ElementKind::alias},
    {"property", ElementKind::property},
    {"slackTerminal", ElementKind::slack_terminal},
    {"terminalRef", ElementKind::terminal_ref},
    {"temporaryLimit", ElementKind::temporary_limit},
    {"regulatingTerminal", ElementKind::regulating_terminal},
    {"voltageRegulation", ElementKind::voltage_regulation},
    {"busBreakerTopology", ElementKind::bus_breaker_topology},
    {"nodeBreakerTopology", ElementKind::node_breaker_topology},
    {"shuntNonLinearModel", ElementKind::shunt_non_linear_model},
    {"permanentLimit", ElementKind::permanent_limit},
    {"selectedOperationalLimitsGroup", ElementKind::selected_operational_limits_group},
    {"operationalLimitsGroup", ElementKind::operational_limits_group},
    {"operationalLimitsGroup1", ElementKind::operational_limits_group, 1},
    {"operationalLimitsGroup2", ElementKind::operational_limits_group, 2},
    {"operationalLimitsGroup3", ElementKind::operational_limits_group, 3},
    {"ratioTapChanger", ElementKind::ratio_tap_changer},
    {"ratioTapChanger1", ElementKind::ratio_tap_changer, 1},
    {"ratioTapChanger2", ElementKind::ratio_tap_changer, 2},
    {"ratioTapChanger3", ElementKind::ratio_tap_changer, 3},
    {"phaseTapChanger", ElementKind::phase_tap_changer},
    {"phaseTapChanger1", ElementKind::phase_tap_changer, 1},
    {"phaseTapChanger2", ElementKind::phase_tap_changer, 2},
    {"phaseTapChanger3", ElementKind::phase_tap_changer, 3},
    {"activePowerLimits", ElementKind::active_power_limits},
    {"activePowerLimits1", ElementKind::active_power_limits, 1},
    {"activePowerLimits2", ElementKind::active_power_limits, 2},
    {"activePowerLimits3", ElementKind::active_power_limits, 3},
    {"apparentPowerLimits", ElementKind::apparent_power_limits},
    {"apparentPowerLimits1", ElementKind::apparent_power_limits, 1},
    {"apparentPowerLimits2", ElementKind::apparent_power_limits, 2},
    {"apparentPowerLimits3", ElementKind::apparent_power_limits, 3},
    {"currentLimits", ElementKind::current_limits},
    {"currentLimits1", ElementKind::current_limits, 1},
    {"currentLimits2", ElementKind::current_limits, 2},
    {"currentLimits3", ElementKind::current_limits, 3},
    {"load", ElementKind::load},
    {"generator", ElementKind::generator},
    {"battery", ElementKind::battery},
    {"shunt", ElementKind::shunt},
    {"shuntCompensator", ElementKind::shunt_compensator},
    {"staticVarCompensator", ElementKind::static_var_compensator},
    {"danglingLine", ElementKind::dangling_line},
    {"boundaryLine", ElementKind::boundary_line},
    {"line", ElementKind::line},
    {"twoWindingsTransformer", ElementKind::two_windings_transformer},
    {"threeWindingsTransformer", ElementKind::three_windings_transformer},
    {"vscConverterStation", ElementKind::vsc_converter_station},
    {"lccConverterStation", ElementKind::lcc_converter_station},
};

// Evaluated at compile time for the length check in the index. The longest name now is
// `selectedOperationalLimitsGroup` with 30 bytes.
inline constexpr std::size_t longest_element_name() {
  std::size_t longest = 0;
  for (const NamedElement& e : kElementNames) longest = std::max(longest, e.name.size());
  return longest;
}

// The names in an open-addressed table of a few times their number, placed
// by their length and three of their bytes: a name is mostly told by the
// first entry it looks at, one word compare of its bytes.
class ElementNameIndex {
 public:
  // Exclusive bound on name length: `find` turns away names of 32 bytes or more before hashing
  // them. A listed name that reached this length could never be found, so the assertion stops the
  // build instead.
  static constexpr std::size_t kLongest = 32;
  static_assert(longest_element_name() < kLongest);
  static constexpr std::size_t kSlots = 256;
  // Keeps more than half of the slots free. The 80 names need 160 < 256; the check holds up to 127
  // names. Free slots keep probe runs short and are also what ends the loops in the constructor
  // and in `find`.
  static_assert(std::size(kElementNames) * 2 < kSlots);
  // Inserts in list order, so when two names hash to the same slot the earlier one keeps it and
  // the later one moves on to the next free slot, wrapping from 255 to 0. Names must be unique: a
  // repeated one would land behind the first and never be returned.
  constexpr ElementNameIndex() {
    for (const NamedElement& e : kElementNames) {
      std::size_t h = place(e.name);
      while (slots_[h].size != 0) h = (h + 1) % kSlots;
      // Stores only a pointer to the name, which stays valid because the names are string
      // literals. The narrowing of the size loses nothing, as lengths are below `kLongest`.
      slots_[h] = Entry{e.name.data(), static_cast<std::uint8_t>(e.name.size()),
                        ElementClass{e.kind, e.digit}};
    }
  }
  // Returns a value-initialised `ElementClass` for a name that is not listed. Matching is exact
  // and case-sensitive, on the name as passed in.
  [[gnu::always_inline]] ElementClass find(std::string_view name) const {
    const std::size_t n = name.size();
    // Must come before `place`, which reads the first and last byte and would index out of range
    // on an empty name.
    if (n == 0 || n >= kLongest) return {};
    for (std::size_t h = place(name);; h = (h + 1) % kSlots) {
      const Entry& e = slots_[h];
      // A free slot proves the name absent: insertion would have used it, and entries are never
      // removed.
      if (e.size == 0) return {};
      // The size is compared first, so the byte comparison only runs on two names of the same
      // length n.
      if (e.size == n && core::text::same_bytes(e.name, name.data(), n)) return e.element;
    }
  }

 private:
  // Needs a non-empty name. For `bus`: 3 * 31 + 98 * 3 + 117 + 115 * 7 = 1309, and 1309 % 256
  // gives slot 29. The weight on the last byte puts names that differ only in their digit 7 slots
  // apart.
  static constexpr std::size_t place(std::string_view name) {
    const std::size_t n = name.size();
    // Going through unsigned char gives 0 to 255 for bytes outside ASCII too, whether or not char
    // is signed.
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(
                                               static_cast<unsigned char>(name[i])); };
    return (n * 31 + byte(0) * 3 + byte(n / 2) + byte(n - 1) * 7) % kSlots;
  }
  struct Entry {
    const char* name = nullptr;
    std::uint8_t size = 0;  // 0: a free slot
    ElementClass element;
  };
  // Value-initialised, so every slot starts with size 0, which the constructor relies on to see it
  // as free.
  std::array<Entry, kSlots> slots_{};
};

// Built with the program: nothing to set up on the first lookup.
inline constexpr ElementNameIndex kElementIndex;

}  // namespace kelvane::tx::format::iidm
