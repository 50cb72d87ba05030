// Layers and multiconductor networks: the layer of the coordinates a network
// carries, and the placement of a layer on a network with a report. Buses
// and lines are known by "buses:<position>" and "lines:<position>" and by
// their id or name with ASCII letters folded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/hash.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/model/network.hpp"
#include "tx/geo/geo_layer.hpp"
#include "tx/geo/layer/placement.hpp"

namespace kelvane::dist_geo {

using tx::geo::GeoFeature;
using tx::geo::GeoLayer;
using tx::geo::GeoPoint;
using tx::geo::layer::GeoApplyReport;

// A line's two end names, hashed by the library's text hash and mixer.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
    return core::table::mix(core::table::fold_text(p.first) * core::table::kGolden ^
                            core::table::fold_text(p.second));
  }
};

struct DistPlacementIndex {
  const dist::model::MulticonductorNetwork* network = nullptr;
  // "buses:<position>" (replacing) and the lower-cased id (first stays).
  core::table::TextHashMap<std::size_t> buses;
  core::table::TextHashMap<std::size_t> lines;
  std::unordered_map<std::pair<std::string, std::string>, std::size_t, PairHash> line_by_ends;

  static DistPlacementIndex of(const dist::model::MulticonductorNetwork& net);
};

GeoLayer from_network(const dist::model::MulticonductorNetwork& net);
GeoApplyReport apply_to_network(dist::model::MulticonductorNetwork& net, const GeoLayer& layer);

std::optional<std::size_t> lookup_folded(const core::table::TextHashMap<std::size_t>& table,
                                         const std::optional<std::string>& text);
std::pair<std::string, std::string> endpoint_pair(std::string_view a, std::string_view b);
std::optional<std::size_t> resolve_bus_feature(const DistPlacementIndex& index,
                                               const GeoFeature& feature);
std::optional<std::size_t> resolve_line_feature(const DistPlacementIndex& index,
                                                const GeoFeature& feature);
void set_line_route(dist::model::MulticonductorNetwork& net, std::size_t position,
                    const std::vector<GeoPoint>& points, std::optional<tx::geo::LocationKind> kind);

}  // namespace kelvane::dist_geo
