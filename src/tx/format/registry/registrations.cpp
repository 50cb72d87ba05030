// The driver table of this build, taken from the rows.
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {

const FormatDrivers& format_drivers() {
  static const FormatDrivers drivers = [] {
    FormatDrivers d;
    for (const FormatRow& row : kFormatRows) d.by_code[static_cast<std::size_t>(row.code)] = row.driver;
    return d;
  }();
  return drivers;
}

}  // namespace kelvane::tx::format
