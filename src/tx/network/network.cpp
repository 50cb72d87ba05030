/*
 * Implements copy-on-write for the network handle and the edits built on it. Changes to a network
 * go through make_mut, which clears the handle's three marks and leaves it the only holder of its
 * body; a table's own mut() then separates that table. Edits of a quantity first drop the
 * omitted-field markers that cover it, so no marker survives beside a value that was stored.
 * Lookups and comparisons read through the const body, and a body or table is made unique only
 * once there is something to change.
 */
#include "tx/network/network.hpp"

#include "tx/network/fatal.hpp"

#include <algorithm>
#include <utility>

namespace kelvane::tx::network {

BalancedNetwork::BalancedNetwork(std::string name, double base_mva)
    : body_(std::make_shared<NetworkBody>()) {
  body_->name = std::move(name);
  body_->base_mva = base_mva;
}

BalancedNetwork::BalancedNetwork(NetworkBody body)
    : body_(std::make_shared<NetworkBody>(std::move(body))) {}

// The returned reference is good for this handle's current body only: if the network is copied
// afterwards, both handles share that body, and a write through the old reference would show in
// both.
NetworkBody& BalancedNetwork::make_mut() {
  validated_ = false;
  ids_given_ = false;
  uids_generated_ = false;
  // Must come before the use-count test: while deferred, body_ owns the node but points to no
  // body, so it can't be dereferenced.
  if (deferred_) {
    // (The node may be shared: the body made is copied.)
    body_ = std::make_shared<NetworkBody>(made());
    // The assignment above let go of the node, perhaps its last holder, so the raw pointer must
    // not outlive it.
    deferred_ = nullptr;
    return *body_;
  }
  // With two handles on one body the count is 2: the first to write clones and leaves the other at
  // count 1, which can then write in place.
  if (body_.use_count() != 1) body_ = std::make_shared<NetworkBody>(std::as_const(*body_));
  return *body_;
}

namespace {

// Drops the markers that `matches` accepts; copies the record only when at
// least one marker matches.
template <class Pred>
void drop_markers(BalancedNetwork& net, Pred matches) {
  // Runs even when no marker turns out to match, so the marks are cleared by every call.
  NetworkBody& body = net.make_mut();
  if (!body.detailed_connectivity) return;
  const auto& markers = (*body.detailed_connectivity)->omitted_fields;
  if (std::none_of(markers.begin(), markers.end(), matches)) return;
  // Fetched anew, since mut() may replace a shared record and `markers` would still refer to the
  // old one.
  auto& owned = body.detailed_connectivity->mut().omitted_fields;
  owned.erase(std::remove_if(owned.begin(), owned.end(), matches), owned.end());
}

}  // namespace

void BalancedNetwork::drop_omitted_fields_of_table(std::string_view table,
                                                   std::initializer_list<OmittedFieldName> kinds) {
  // Table and kind must both match: with "load" and active_power alone, a load's reactive_power
  // marker stays.
  drop_markers(*this, [&](const OmittedField& m) {
    return m.component.component_type() == table &&
           std::find(kinds.begin(), kinds.end(), m.field) != kinds.end();
  });
}

void BalancedNetwork::drop_omitted_field(const ComponentId& component, OmittedFieldName kind) {
  drop_markers(*this,
               [&](const OmittedField& m) { return m.field == kind && m.component == component; });
}

// The slot returned may be empty, when the network has no detail record.
std::optional<Shared<DetailedConnectivity>>& BalancedNetwork::clear_omitted_fields() {
  NetworkBody& body = make_mut();
  if (body.detailed_connectivity && !(*body.detailed_connectivity)->omitted_fields.empty())
    body.detailed_connectivity->mut().omitted_fields.clear();
  return body.detailed_connectivity;
}

// The caller may change any row, so the markers of all loads go, including those of rows it leaves
// alone.
std::vector<Load>& BalancedNetwork::loads_mut() {
  drop_omitted_fields_of_table("load",
                               {OmittedFieldName::active_power, OmittedFieldName::reactive_power});
  return make_mut().loads.mut();
}

std::vector<Shunt>& BalancedNetwork::shunts_mut() {
  drop_omitted_fields_of_table("shunt", {OmittedFieldName::shunt_conductance_per_section});
  return make_mut().shunts.mut();
}

std::vector<Storage>& BalancedNetwork::storage_mut() {
  drop_omitted_fields_of_table("storage",
                               {OmittedFieldName::active_power, OmittedFieldName::reactive_power});
  return make_mut().storage.mut();
}

std::vector<Generator>& BalancedNetwork::generators_mut() {
  drop_omitted_fields_of_table(
      "generator", {OmittedFieldName::active_power, OmittedFieldName::reactive_power,
                    OmittedFieldName::voltage_setpoint, OmittedFieldName::rated_apparent_power});
  return make_mut().generators.mut();
}

namespace {

template <class Rec>
Rec& record_at(Table<Rec>& table, std::size_t index) {
  // The table is made unique before the index is tested; an index equal to the row count is
  // already outside.
  auto& rows = table.mut();
  if (index >= rows.size()) detail::fatal("element index outside its table");
  return rows[index];
}

}  // namespace

// `id` selects the marker and `index` the record, and the two are not compared: the caller must
// pass a pair that belongs together. The setters below work the same way.
void set_load_active_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                           double value) {
  net.drop_omitted_field(id, OmittedFieldName::active_power);
  record_at(net.make_mut().loads, index).p = value;
}

void set_load_reactive_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                             double value) {
  net.drop_omitted_field(id, OmittedFieldName::reactive_power);
  record_at(net.make_mut().loads, index).q = value;
}

void set_generator_active_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                double value) {
  net.drop_omitted_field(id, OmittedFieldName::active_power);
  record_at(net.make_mut().generators, index).pg = value;
}

void set_generator_reactive_power(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                  double value) {
  net.drop_omitted_field(id, OmittedFieldName::reactive_power);
  record_at(net.make_mut().generators, index).qg = value;
}

void set_generator_voltage_setpoint(BalancedNetwork& net, std::size_t index, const ComponentId& id,
                                    double value) {
  net.drop_omitted_field(id, OmittedFieldName::voltage_setpoint);
  record_at(net.make_mut().generators, index).vg = value;
}

namespace {

template <class Rec>
void share_if_equal(BalancedNetwork& target, const BalancedNetwork& base,
                    Table<Rec> NetworkBody::*table) {
  // Both are read through the const body, so a table that differs costs no clone and leaves the
  // target's marks standing.
  const Table<Rec>& mine = target.body().*table;
  const Table<Rec>& theirs = base.body().*table;
  if (mine.same_storage(theirs)) return;
  // Needed before std::equal, which takes no end for the second range and would read past a
  // shorter one.
  if (mine->size() != theirs->size()) return;
  if (!std::equal(mine->begin(), mine->end(), theirs->begin())) return;
  (target.make_mut().*table).share_from(theirs);
}

}  // namespace

// Only the eleven record tables are compared; the detail record and the generated uids stay as
// they are. Sharing even one table clears the target's marks.
void share_equal_tables(BalancedNetwork& target, const BalancedNetwork& base) {
  share_if_equal(target, base, &NetworkBody::buses);
  share_if_equal(target, base, &NetworkBody::loads);
  share_if_equal(target, base, &NetworkBody::shunts);
  share_if_equal(target, base, &NetworkBody::static_var_compensators);
  share_if_equal(target, base, &NetworkBody::branches);
  share_if_equal(target, base, &NetworkBody::switches);
  share_if_equal(target, base, &NetworkBody::generators);
  share_if_equal(target, base, &NetworkBody::storage);
  share_if_equal(target, base, &NetworkBody::hvdc);
  share_if_equal(target, base, &NetworkBody::transformers_3w);
  share_if_equal(target, base, &NetworkBody::areas);
}

std::optional<std::string> retained_field(const BalancedNetwork& net,
                                          std::string_view component_type,
                                          std::optional<std::string_view> local_id,
                                          std::string_view property) {
  if (!local_id || !net->detailed_connectivity) return std::nullopt;
  for (const auto& entry : (*net->detailed_connectivity)->component_metadata) {
    if (entry.component.component_type() != component_type ||
        entry.component.local_id() != *local_id)
      continue;
    auto it = entry.properties.find(property);
    // The first entry of the component decides: if it lacks the property, a later entry of the
    // same component that has it is not consulted.
    if (it == entry.properties.end()) return std::nullopt;
    return it->second.str();
  }
  return std::nullopt;
}

void BalancedNetwork::release_plain(PlainTables plain) {
  // Saved before make_mut clears them; they can be put back at the end because only the way the
  // rows are stored changes, not their values.
  const bool checked = validated_;
  const bool given = ids_given_;
  const bool generated = uids_generated_;
  NetworkBody& b = make_mut();
  auto unwalked = [](auto& table, std::vector<void*> owned = {}) {
    // mut() first gives this network its own rows, so moving them out takes nothing from another
    // holder of the table.
    table = std::remove_reference_t<decltype(table)>::unwalked(std::move(table.mut()),
                                                               std::move(owned));
  };
  if (plain.buses) unwalked(b.buses);
  if (plain.loads) unwalked(b.loads);
  if (plain.shunts) unwalked(b.shunts);
  if (plain.branches) unwalked(b.branches);
  // The listed blocks are handed over only together with the generator table; without its flag
  // they are not used.
  if (plain.generators) unwalked(b.generators, std::move(plain.generator_blocks));
  if (plain.hvdc) unwalked(b.hvdc);
  validated_ = checked;
  ids_given_ = given;
  uids_generated_ = generated;
}

}  // namespace kelvane::tx::network
