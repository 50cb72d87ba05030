// The driver table of this build: each case format's driver, as its row
// names it. Every format folder defines its driver in its own `driver.cpp`;
// a revision's row shares its owner's driver, and a row without a driver
// here (GridFM, read and written above this layer) has none.
#include "tx/format/registry/format_driver.hpp"

#include <utility>

namespace kelvane::tx::format {
namespace {

using C = CaseFormatName;

constexpr std::pair<CaseFormatName, const FormatDriver*> kDrivers[] = {
#define KELVANE_CASE_ROW(code, target, source, number, driver_ns, driver, ...) \
  {C::code, &driver_ns::driver},
#define KELVANE_UNTARGETED_ROW(code, source, number, driver_ns, driver, ...) \
  {C::code, &driver_ns::driver},
#include "core/ident/format_row_list.hpp"
};

// A driver is attached once, to a row that owns its driver slot.
constexpr bool drivers_are_attached_once() {
  for (std::size_t i = 0; i < std::size(kDrivers); ++i) {
    const FormatRow& row = format_row(kDrivers[i].first);
    if (has_target(row) && target_row(target_kind(row)).code != row.code) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kDrivers[j].first == kDrivers[i].first) return false;
    }
  }
  return true;
}
static_assert(drivers_are_attached_once(),
              "a driver is attached twice, or to a row that shares another's target");

}  // namespace

const FormatDrivers& format_drivers() {
  static const FormatDrivers drivers = [] {
    FormatDrivers d;
    for (const auto& [code, driver] : kDrivers) d.set(code, driver);
    return d;
  }();
  return drivers;
}

}  // namespace kelvane::tx::format
