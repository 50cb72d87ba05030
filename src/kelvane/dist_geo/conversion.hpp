// Geographic metadata between the layer's types and the distribution
// model's, through their JSON object form ("space", "crs", "canvas",
// "kind"): the same member names as a network's stored `geo` member.
#pragma once

#include <optional>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "dist/model/network.hpp"
#include "tx/geo/geo_layer.hpp"

namespace kelvane::dist_geo {

using tx::geo::CoordinateSpace;
using tx::geo::LocationKind;

// Sets "kind" to the kind's name (replacing an earlier one).
void location_kind_to_json_value(core::json::Value::Object& object, LocationKind kind);
// Sets "canvas": null when absent, else the present fields (a non-finite
// size as null).
void canvas_to_json_value(core::json::Value::Object& object,
                          const std::optional<core::geo::Canvas>& canvas);

// A kind's name, or a one-member object naming it with a null value; exact
// names.
core::json::Result<LocationKind> location_kind_from_string(const core::json::Value& v);

// The metadata object of a space and an optional kind.
core::json::Value geo_meta_object(const CoordinateSpace& space, std::optional<LocationKind> kind);

struct GeoMetaParts {
  CoordinateSpace space;
  std::optional<LocationKind> kind;
};
// Reads the object back: "kind" by location_kind_from_string, every other
// member as the coordinate space (tag "space" by name or index 0 to 3).
core::json::Result<GeoMetaParts> geo_meta_from_object(const core::json::Value& object);

// The two directions; none when the conversion fails.
std::optional<dist::model::DistGeoMeta> to_dist_geo(const CoordinateSpace& space,
                                                    std::optional<LocationKind> kind);
std::optional<GeoMetaParts> from_dist_geo(const dist::model::DistGeoMeta& meta);

LocationKind to_layer_kind(dist::model::DistLocationKind k);
dist::model::DistLocationKind to_dist_kind(LocationKind k);

}  // namespace kelvane::dist_geo
