// The PSS/E contingency, subsystem and monitored-element set values.
#pragma once

namespace kelvane::tx::contingency {

// The sets read from .con, .sub and .mon files; their records arrive with
// those readers.
struct ContingencySet {
  friend bool operator==(const ContingencySet&, const ContingencySet&) = default;
};
struct SubsystemSet {
  friend bool operator==(const SubsystemSet&, const SubsystemSet&) = default;
};
struct MonitoredSet {
  friend bool operator==(const MonitoredSet&, const MonitoredSet&) = default;
};

}  // namespace kelvane::tx::contingency
