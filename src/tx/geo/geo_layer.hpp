// The geographic layer value: features that place buses, branches and
// substations in one coordinate space.
//
// A plain value: built, copied as a whole and read field by field. It checks
// nothing; the readers and writers that build or consume it state their own
// rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/geo/space.hpp"
#include "tx/network/enums.hpp"

namespace kelvane::tx::geo {

using core::geo::Canvas;
using core::geo::CoordinateSpace;
using core::geo::DiagramSpace;
using core::geo::GeographicSpace;
using core::geo::ProjectedSpace;
using core::geo::UnknownSpace;
using network::LocationKind;

// Which kind of element a feature places; texts "bus", "branch",
// "substation".
enum class GeoTargetKind : std::uint8_t { bus = 0, branch = 1, substation = 2 };

constexpr std::string_view target_kind_text(GeoTargetKind k) {
  constexpr std::string_view texts[] = {"bus", "branch", "substation"};
  return texts[static_cast<std::size_t>(k)];
}

constexpr std::string_view location_kind_text(LocationKind k) {
  constexpr std::string_view texts[] = {"source", "synthetic", "manual", "derived"};
  return texts[static_cast<std::size_t>(k)];
}

// The exact (case-sensitive) location kind of a text name.
constexpr std::optional<LocationKind> location_kind_from_text(std::string_view t) {
  constexpr std::string_view texts[] = {"source", "synthetic", "manual", "derived"};
  for (std::size_t i = 0; i < 4; ++i)
    if (texts[i] == t) return static_cast<LocationKind>(i);
  return std::nullopt;
}

// The identities by which a feature names its element; any combination,
// none included.
struct ElementKey {
  std::optional<std::string> uid;
  std::optional<std::string> id;
  std::optional<std::string> name;
  // A branch's position in its table counted from 1.
  std::optional<std::uint64_t> index;
  bool operator==(const ElementKey&) const = default;
};

// One coordinate pair: x (longitude, easting, canvas x) then y.
struct GeoPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const GeoPoint&) const = default;
};

// An ordered route; readers build two pairs or more.
struct GeoLineString {
  std::vector<GeoPoint> points;
  bool operator==(const GeoLineString&) const = default;
};

// Variants in their fixed order: "point", "line_string".
using GeoGeometry = std::variant<GeoPoint, GeoLineString>;

struct GeoFeature {
  GeoTargetKind target = GeoTargetKind::bus;
  ElementKey key;
  GeoGeometry geometry = GeoPoint{};
  // The bus identifiers at the two ends of a route, as the source writes them.
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<LocationKind> kind;
  bool operator==(const GeoFeature&) const = default;
};

// A geographic layer; a new one is in the unknown space, with no kind and
// no features. Features keep the order in which they were read or built.
struct GeoLayer {
  CoordinateSpace space = UnknownSpace{};
  std::optional<LocationKind> kind;
  std::vector<GeoFeature> features;
  friend bool operator==(const GeoLayer&, const GeoLayer&) = default;
};

}  // namespace kelvane::tx::geo
