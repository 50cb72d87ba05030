// Geographic side data of BMOPF documents: placing the GeoJSON geometries
// of the "geojson" feature collection and of the bus and line records' "geo"
// members on the network being read, reading the drawing canvas of the
// "kelvane_geo" metadata, and the order in which the writer lists features.
//
// The reader builds one GeoSideloadContext per document and calls
// read_geojson_sideload for every feature of the collection (kind and id from
// the feature's properties), then for the "geo" member of every bus record
// (kind "bus") and then of every line record (kind "line"); a later
// assignment to the same element wins. When `assigned` is set afterwards it
// records the coordinate space on the network.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/collect/findings.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::bmopf::geo {

// Exact-text index of buses by id and of lines by name (the first of a
// repeated key stays).
struct SideloadIndex {
  core::table::TextHashMap<std::size_t> buses;
  core::table::TextHashMap<std::size_t> lines;
  static SideloadIndex of(const model::MulticonductorNetwork& network);
};

struct GeoSideloadContext {
  // Set when the coordinate space is geographic: positions must then lie in
  // |x| <= 180, |y| <= 90.
  bool geographic = false;
  SideloadIndex index;
  model::MulticonductorNetwork* network = nullptr;
  // Set when a geometry reached the network.
  bool assigned = false;
  // The reader's findings and current source location.
  collect::Findings* findings = nullptr;
};

// Places one geometry (a GeoJSON geometry object, or any other value) on the
// bus (kind "bus", a Point) or line (kind "line", a LineString of two
// positions or more) named `id`, every location with kind source; anything
// else leaves the network unchanged and adds one READ.BMOPF.RETAINED_SOURCE_ONLY
// finding "<kind> <id>: geometry is invalid or names no matching element;
// retained without assigning coordinates".
void read_geojson_sideload(GeoSideloadContext& ctx, std::string_view kind, std::string_view id,
                           const core::json::Value& geometry);
void read_geojson_sideload(GeoSideloadContext& ctx, std::string_view kind, std::string_view id,
                           const core::json::OrderedValue& geometry);

// The drawing canvas of the "kelvane_geo" metadata, from a buffered value:
// an object of "width", "height" (numbers), "units" (a string), each
// optional, null being absent, other members skipped; or an array of the
// three in that order. Failures are the reading error texts.
core::json::Result<core::geo::Canvas> deserialize_dist_canvas(const core::json::OrderedValue& v);
core::json::Result<core::geo::Canvas> deserialize_dist_canvas(const core::json::Value& v);

// The sort key of a GeoJSON feature: the compact JSON of properties.kind, a
// colon and the compact JSON of properties.id, each "null" when missing.
std::string geojson_feature_key(const core::json::Value& feature);
std::string geojson_feature_key(const core::json::OrderedValue& feature);

// True when `a` sorts before `b` by their keys in bytewise order. The writer
// sorts its features with a stable sort by this test.
bool geojson_feature_less(const core::json::Value& a, const core::json::Value& b);
bool geojson_feature_less(const core::json::OrderedValue& a, const core::json::OrderedValue& b);
// The same order, under the name the writer's feature listing uses.
inline bool compare_features(const core::json::Value& a, const core::json::Value& b) {
  return geojson_feature_less(a, b);
}

}  // namespace kelvane::dist::format::bmopf::geo
