// Coordinate spaces: where located data lives (geographic, projected, a
// drawing canvas, or unknown). Shared by the transmission and distribution
// network models.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvane::core::geo {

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

}  // namespace kelvane::core::geo
