#pragma once
// Component ids given while a reader builds its tables.
//
// When no record carries a uid of its own and the network has no
// three-winding transformers, `fill_component_ids` makes every id from bus
// numbers: a bus its number ("D"), a load, shunt, generator or storage unit
// "bus-D", a branch or link "F-T", and the k-th record asking for a base
// after the first "base-k". A reader of such a network can give each record
// its id as it appends it, while the record is fresh in memory, instead of
// leaving it to a later walk over the finished tables. The ids are the
// filler's own as long as the bus numbers are distinct and every record
// refers to a bus of the network, which the network check makes sure of:
// call `finish` only once the network has passed it.
//
// Records are given in table order within each table; loads and shunts may
// be given between buses, each after the bus it belongs to.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tx/network/network.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::network {

class NumberedIds final : public BusLookup {
 public:
  NumberedIds();
  ~NumberedIds();
  NumberedIds(const NumberedIds&) = delete;
  NumberedIds& operator=(const NumberedIds&) = delete;

  // The tables in the order their ids are given out.
  // (Switches, numbered after the branches, come last here so that a
  // reader that gives none keeps the places of the others.)
  enum TableKind : std::uint8_t {
    kBuses, kLoads, kShunts, kBranches, kGenerators, kStorage, kHvdc, kSwitches, kTableKinds
  };

  // Room for `records` more records of table `t`; a hint only.
  void reserve(TableKind t, std::size_t records);

  // The next bus, numbered `id` (below 2^63).
  void bus(std::uint64_t id, std::optional<std::string>& uid);
  // A load or a shunt of the bus given last.
  void load(std::optional<std::string>& uid) { at_last_bus<kLoads>(uid); }
  void shunt(std::optional<std::string>& uid) { at_last_bus<kShunts>(uid); }
  // Called once every bus is given, before any of the records below.
  void buses_done();
  // A load or a shunt at bus `bus`, given once the buses are done: the id
  // load() or shunt() gives it right after its bus, for a table whose
  // records each come at the bus of the one before or at a later bus (in
  // the buses' order). False, nothing given, for a bus no bus has or one
  // before the last's.
  bool load_at(std::uint64_t bus, std::optional<std::string>& uid) {
    return in_bus_order<kLoads>(bus, uid);
  }
  bool shunt_at(std::uint64_t bus, std::optional<std::string>& uid) {
    return in_bus_order<kShunts>(bus, uid);
  }
  // A generator or storage unit at bus `bus`.
  void generator(std::uint64_t bus, std::optional<std::string>& uid) {
    at_bus<kGenerators>(bus, uid);
  }
  void storage(std::uint64_t bus, std::optional<std::string>& uid) {
    at_bus<kStorage>(bus, uid);
  }
  // A branch or a link from bus `from` to bus `to`.
  void branch(std::uint64_t from, std::uint64_t to, std::optional<std::string>& uid) {
    between<kBranches>(from, to, uid);
  }
  void hvdc(std::uint64_t from, std::uint64_t to, std::optional<std::string>& uid) {
    between<kHvdc>(from, to, uid);
  }
  // A switch from bus `from` to bus `to`. A reader that gives none leaves
  // its switches to `fill_component_ids`.
  void switch_between(std::uint64_t from, std::uint64_t to, std::optional<std::string>& uid) {
    between<kSwitches>(from, to, uid);
  }

  // Whether every bus number was given once and every record given refers
  // to one of them; and whether `bus` is one of them (once the buses are
  // done): the lookup a reader that gave every record hands the network
  // check with those facts (ReadFacts).
  bool sound() const;
  bool knows(std::uint64_t bus) const override;
  // Whether every text given so far fits its string's own room (holds no
  // memory of its own).
  bool texts_in_place() const;

  // Records the ids given as the network's generated uids (their set is
  // made when first looked at). False, with the network unchanged, when a
  // record referred to a number no bus has (the check refuses such a
  // network); the caller then takes the ids given back. When every record
  // of the network was given (one call a record) the network is marked as
  // having its ids.
  bool finish(BalancedNetwork& net);
  // Takes back every uid of the tables ids are given for (after `finish`
  // refused the network).
  static void take_back(BalancedNetwork& net);

  struct State;

 private:
  template <TableKind t>
  void at_last_bus(std::optional<std::string>& uid);
  template <TableKind t>
  void at_bus(std::uint64_t bus, std::optional<std::string>& uid);
  template <TableKind t>
  bool in_bus_order(std::uint64_t bus, std::optional<std::string>& uid);
  template <TableKind t>
  void between(std::uint64_t from, std::uint64_t to, std::optional<std::string>& uid);

  std::unique_ptr<State> s_;
};

}  // namespace kelvane::tx::network
