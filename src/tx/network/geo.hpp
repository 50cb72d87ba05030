#pragma once
// Coordinate spaces and points carried by a network's buses and branch routes.

#include <optional>
#include <string>
#include <variant>

#include "core/geo/space.hpp"
#include "tx/network/enums.hpp"

namespace kelvane::tx::network {

using core::geo::Canvas;
using core::geo::coordinate_space_text;
using core::geo::CoordinateSpace;
using core::geo::DiagramSpace;
using core::geo::GeographicSpace;
using core::geo::ProjectedSpace;
using core::geo::UnknownSpace;

// Coordinate space and provenance of every location of a network.
struct GeoMeta {
  CoordinateSpace space = UnknownSpace{};
  std::optional<LocationKind> kind;
  bool operator==(const GeoMeta&) const = default;
};

// One point: longitude/latitude, easting/northing or drawing coordinates.
struct Location {
  double x = 0.0;
  double y = 0.0;
  std::optional<LocationKind> kind{};
  bool operator==(const Location&) const = default;
};

}  // namespace kelvane::tx::network
