#pragma once
// Coordinate spaces and points carried by a network's buses and branch routes.

#include <optional>
#include <string>
#include <variant>

#include "tx/network/enums.hpp"

namespace kelvane::tx::network {

// Drawing area of a diagram space.
struct Canvas {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> units;
  bool operator==(const Canvas&) const = default;
};

struct GeographicSpace {
  std::optional<std::string> crs;
  bool operator==(const GeographicSpace&) const = default;
};
struct ProjectedSpace {
  std::optional<std::string> crs;
  bool operator==(const ProjectedSpace&) const = default;
};
struct DiagramSpace {
  std::optional<Canvas> canvas;
  bool operator==(const DiagramSpace&) const = default;
};
struct UnknownSpace {
  bool operator==(const UnknownSpace&) const = default;
};

// The coordinate space of a set of locations; variants in their fixed order
// "geographic", "projected", "diagram", "unknown".
using CoordinateSpace = std::variant<GeographicSpace, ProjectedSpace, DiagramSpace, UnknownSpace>;

// The variant tag text of a coordinate space.
constexpr std::string_view coordinate_space_text(const CoordinateSpace& space) {
  constexpr std::string_view texts[] = {"geographic", "projected", "diagram", "unknown"};
  return texts[space.index()];
}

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
  std::optional<LocationKind> kind;
  bool operator==(const Location&) const = default;
};

}  // namespace kelvane::tx::network
