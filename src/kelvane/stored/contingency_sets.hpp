// The stored forms of the PSS/E contingency, subsystem and monitored-element
// sets: the "kelvane.ContingencySet", "kelvane.SubsystemSet" and
// "kelvane.MonitoredSet" records.
//
// Every record reads as an object (keys in any order, unknown keys skipped,
// a repeated key refused) or as an array of its fields in declaration order.
// The tagged values (actions, monitor statements and scopes, selectors, JOIN
// names) carry their tag in "kind" anywhere among their members, or as the
// first element of an array. The two roads differ only where the data-first
// road is looser: integer tags (actions, statements, selectors, JOIN names)
// and the {"name": {}} form of the order and target of an automatic
// specification. Scope tags take an index on both roads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kelvane/stored/engine.hpp"
#include "tx/contingency/sets.hpp"

namespace kelvane::stored {

engine::Result<tx::contingency::ContingencySet> read_contingency_set(engine::Reader& r);
engine::Result<tx::contingency::ContingencySet> read_contingency_set_buffered(engine::Buf& b);
void write_contingency_set(engine::Writer& w, const tx::contingency::ContingencySet& set);
engine::Tree contingency_set_to_json_value(const tx::contingency::ContingencySet& set);
bool contingency_set_resolves(const tx::contingency::ContingencySet& set, engine::Ptr p);
std::optional<std::string> check_contingency_set(const tx::contingency::ContingencySet& set);

engine::Result<tx::contingency::SubsystemSet> read_subsystem_set(engine::Reader& r);
engine::Result<tx::contingency::SubsystemSet> read_subsystem_set_buffered(engine::Buf& b);
void write_subsystem_set(engine::Writer& w, const tx::contingency::SubsystemSet& set);
engine::Tree subsystem_set_to_json_value(const tx::contingency::SubsystemSet& set);
bool subsystem_set_resolves(const tx::contingency::SubsystemSet& set, engine::Ptr p);
std::optional<std::string> check_subsystem_set(const tx::contingency::SubsystemSet& set);

engine::Result<tx::contingency::MonitoredSet> read_monitored_set(engine::Reader& r);
engine::Result<tx::contingency::MonitoredSet> read_monitored_set_buffered(engine::Buf& b);
void write_monitored_set(engine::Writer& w, const tx::contingency::MonitoredSet& set);
engine::Tree monitored_set_to_json_value(const tx::contingency::MonitoredSet& set);
bool monitored_set_resolves(const tx::contingency::MonitoredSet& set, engine::Ptr p);
std::optional<std::string> check_monitored_set(const tx::contingency::MonitoredSet& set);

// The tag of a contingency action held in a buffered value: one of the
// eleven names, or (data-first road) its index 0 to 10.
engine::Result<std::size_t> contingency_action_kind_buffered(const engine::Buf& b);

}  // namespace kelvane::stored
