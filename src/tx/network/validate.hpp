#pragma once
// Structural validation of a balanced network.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::network {

// Nothing on success, else the failure.
using TxCheck = std::optional<TxError>;

// The bus numbers of a network, as the checks look them up: one bit per
// number over the span of the numbers it was sized for when they lie close
// together (as in most networks: a few bits per bus), else, and for numbers
// outside that span, a flat hash set.
// Whether the bus numbers lo..hi of `count` buses are held one bit per
// number: while that takes at most about eight bytes per bus.
inline bool bus_numbers_as_bits(BusNumber lo, BusNumber hi, std::size_t count) {
  return hi - lo < 64 * static_cast<std::uint64_t>(count) + 4096;
}

class KnownBuses {
 public:
  KnownBuses() = default;
  // Sized for the numbers of `buses`; holds none of them yet.
  explicit KnownBuses(const std::vector<Bus>& buses);

  // Adds a number; false when it was there already.
  bool insert(BusNumber bus) {
    const BusNumber o = bus - base_;
    if (o < span_) {
      std::uint64_t& w = bits_[o >> 6];
      const std::uint64_t m = std::uint64_t{1} << (o & 63);
      if ((w & m) != 0) return false;
      w |= m;
      ++dense_;
      return true;
    }
    return others_.insert(bus);
  }
  [[gnu::always_inline]] bool contains(BusNumber bus) const {
    const BusNumber o = bus - base_;
    if (o < span_) [[likely]]
      return ((bits_[o >> 6] >> (o & 63)) & 1) != 0;
    return contains_other(bus);
  }
  std::size_t size() const { return dense_ + others_.size(); }
  // The numbers held as bits: base() .. base() + span() - 1 (none when
  // span() is 0).
  BusNumber base() const { return base_; }
  BusNumber span() const { return span_; }

 private:
  // A number outside the span of the bits.
  [[gnu::noinline]] bool contains_other(BusNumber bus) const { return others_.contains(bus); }

  std::vector<std::uint64_t> bits_;
  BusNumber base_ = 0;
  BusNumber span_ = 0;  // numbers base_ .. base_ + span_ - 1 are held as bits
  std::size_t dense_ = 0;
  validate_tables::BusSet others_;
};

// Checks, in a fixed order, that bus numbers are unique and below 2^63,
// every referenced bus exists, the detailed connectivity refers only to
// what it declares, and the bus numbers leave room for star buses. The
// first violation is a `FormatRead` error labelled `label`. Never changes
// the network.
TxCheck validate_network(const BalancedNetwork& net, std::string_view label);

// A reader's own lookup of the bus numbers it has read.
class BusLookup {
 public:
  virtual bool knows(BusNumber bus) const = 0;

 protected:
  ~BusLookup() = default;
};

// What a reader has proved of the network it built, so that the check need
// not prove it again. A rule no fact covers is checked as ever; the facts
// are used only when together with the network's empty tables they cover
// every rule but the areas' swing buses, which are then looked up in the
// reader's `buses`.
struct ReadFacts {
  // Every bus number is below 2^63 and no two buses share one.
  bool bus_numbers_unique = false;
  // Every bus a branch (both ends), load, shunt, generator, storage unit or
  // HVDC link (both ends) sits at is a bus of the network.
  bool equipment_buses_known = false;
  // No record refers to a bus but those it sits at: no transformer or
  // switched-shunt control, no generator regulating a bus.
  bool no_remote_references = false;
  const BusLookup* buses = nullptr;
};

// `validate_network` for a network a reader has proved `facts` of: the
// same failure, or none, as the full check gives it.
TxCheck validate_network(const BalancedNetwork& net, std::string_view label,
                         const ReadFacts& facts);

// What the checks ask of the component metadata list as a whole, found in
// one pass over it: at scale the list is far larger than the cache.
struct MetadataSummary {
  // Some component names its equipment container.
  bool containers_named = false;
  // Each identity comes after the one before by (type text, local id), so
  // none repeats.
  bool strictly_rising = true;
};
MetadataSummary summarize_metadata(const std::vector<ComponentMetadata>& list);

// Identity uniqueness and cross-references of the AC topology lists.
TxCheck validate_detailed_connectivity(const BalancedNetwork& net, std::string_view label,
                                       const KnownBuses& known, const MetadataSummary& metadata);

// The DC grid and the regulating and PCC terminal references.
TxCheck validate_dc_topology(const BalancedNetwork& net, std::string_view label);

// Pieces of the checks' messages, shared by the check files.
namespace validate_detail {
inline std::string num(std::uint64_t v) {
  return std::to_string(v);
}
inline TxError fail(std::string_view label, std::string message) {
  return TxError::format_read(std::string(label), std::move(message));
}
}  // namespace validate_detail

}  // namespace kelvane::tx::network
