// Layers and balanced networks: the layer of the coordinates a network
// carries, and the placement of a layer on a network with a report.
//
// Placement keys: a bus is known by its uid, else "buses:<position>"; a
// branch by its uid, else "branches:<position>" (0-based table positions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/geo/geo_layer.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::geo::layer {

struct GeoApplyReport {
  std::vector<std::string> notes;
  std::uint64_t matched_buses = 0;
  std::uint64_t matched_branches = 0;
  std::uint64_t unmatched_features = 0;
  std::uint64_t unlocated_buses = 0;
  std::uint64_t unlocated_branches = 0;
  bool operator==(const GeoApplyReport&) const = default;
};

// The ends of a branch, smaller bus id first.
struct EndsKey {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool operator==(const EndsKey&) const = default;
};
struct EndsKeyHash {
  std::size_t operator()(const EndsKey& k) const noexcept {
    return core::table::HashTraits<std::pair<std::uint64_t, std::uint64_t>>::hash({k.lo, k.hi});
  }
};

// Lookup tables built once per placement.
struct PlacementIndex {
  const network::BalancedNetwork* network = nullptr;
  std::unordered_map<std::uint64_t, std::size_t> bus_by_id;  // later wins
  core::table::TextHashMap<std::size_t> bus_by_uid;   // later wins
  // Built on first use: most layers name buses by number or key only.
  mutable core::table::TextHashMap<std::size_t> bus_by_name;  // lower-cased; first stays
  core::table::TextHashMap<std::size_t> branch_by_uid;        // later wins
  mutable std::unordered_map<EndsKey, std::size_t, EndsKeyHash> branch_by_ends;  // first stays
  mutable bool names_built = false;
  mutable bool ends_built = false;

  static PlacementIndex of(const network::BalancedNetwork& net);
  // The bus or branch whose placement key is `key` (the later element when
  // a uid repeats another element's key).
  std::optional<std::size_t> bus_by_key(std::string_view key) const;
  std::optional<std::size_t> branch_by_key(std::string_view key) const;
  std::optional<std::size_t> bus_by_folded_name(std::string_view text) const;
  std::optional<std::size_t> branch_by_end_ids(std::uint64_t a, std::uint64_t b) const;
};

// One point feature per located bus, then one line feature per routed
// branch; the network's space and kind.
GeoLayer from_network(const network::BalancedNetwork& net);

// Places the layer on `net` (tables copied on their first write when
// shared) and reports what matched. Never fails.
GeoApplyReport apply_to_network(network::BalancedNetwork& net, const GeoLayer& layer);

std::optional<std::size_t> resolve_bus_feature(const PlacementIndex& index,
                                               const GeoFeature& feature);
std::optional<std::size_t> resolve_branch_feature(const PlacementIndex& index,
                                                  const GeoFeature& feature);
void set_branch_route(network::BalancedNetwork& net, std::size_t position,
                      const std::vector<GeoPoint>& points, std::optional<LocationKind> kind);

}  // namespace kelvane::tx::geo::layer
