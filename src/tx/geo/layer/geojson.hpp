// The canonical GeoJSON form of a geographic layer: a FeatureCollection with
// a "kelvane_geo" member for the coordinate space, its crs or canvas, the
// layer's location kind and the writing version. Members sorted by name,
// two-space indentation, the shortest round-trip numbers (non-finite ones as
// null), no line break after the final brace: one layer, one text.
#pragma once

#include <string>

#include "core/json/value.hpp"
#include "tx/geo/geo_layer.hpp"

namespace kelvane::tx::geo::layer {

// The version written under "kelvane_geo".
inline constexpr std::string_view kKelvaneVersion = "0.11.5";

std::string write_geojson(const GeoLayer& layer);

// The JSON string of a location kind: "source", "synthetic", "manual",
// "derived".
core::json::Value location_kind_value(LocationKind kind);

}  // namespace kelvane::tx::geo::layer
