// The write options of the distribution targets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::dist::format {

// The write options of the three targets. The defaults are those of a plain
// emission by target name; replay of an unchanged source is considered only
// with them.
struct DistWriteOptions {
  // OpenDSS load voltage band: in force (1), minimum and maximum per unit.
  std::int32_t load_band_in_force = 1;
  double load_vmin_pu = 0.0;
  double load_vmax_pu = 2.0;
  // OpenDSS bus-coordinates file name; none writes no coordinates file.
  std::optional<std::string> buscoords_file = std::string("buscoords.csv");
  // BMOPF schema: 1 writes "0.2.0", 0 writes "0.1.0".
  std::uint8_t bmopf_version = 1;
  // When nonzero, an unchanged BMOPF source is never replayed.
  std::uint8_t never_replay_bmopf = 0;

  bool operator==(const DistWriteOptions&) const = default;
};

}  // namespace kelvane::dist::format
