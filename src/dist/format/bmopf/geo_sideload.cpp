/*
 * Places GeoJSON geometries on the buses and lines of a network and builds the keys by which
 * features are ordered. The work is done once in templates over the two JSON tree types, and the
 * public overloads only choose the type. A placement checks the geometry, finds the element
 * through the context's index and then writes to the network's tables; a refused one becomes a
 * finding instead.
 */
#include "dist/format/bmopf/geo_sideload.hpp"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/geo/canvas_json.hpp"
#include "core/json/mapping.hpp"
#include "core/json/writer.hpp"

namespace kelvane::dist::format::bmopf::geo {

namespace json = core::json;
namespace codes = core::diagnostic::codes;
using model::DistLocation;
using model::DistLocationKind;

// The index holds positions, not pointers, and they are used later without a bounds check. Build
// it once the tables are filled, and do not remove or reorder buses or lines while it is in use.
// For bus ids a, b, a it holds a at 0 and b at 1.
SideloadIndex SideloadIndex::of(const model::MulticonductorNetwork& network) {
  SideloadIndex ix;
  const auto& t = network.tables();
  ix.buses.reserve(t.buses.size());
  for (std::size_t i = 0; i < t.buses.size(); ++i) ix.buses.try_emplace(t.buses[i].id, i);
  ix.lines.reserve(t.lines.size());
  for (std::size_t i = 0; i < t.lines.size(); ++i) ix.lines.try_emplace(t.lines[i].name, i);
  return ix;
}

namespace {

// Returns a pointer into the tree, valid as long as the tree is; null stands both for a missing
// key and for a value that is not an object.
template <class V>
const V* member(const V& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (const auto& m : v.as_object())
    if (m.key == key) return &m.value;
  return nullptr;
}

// Last occurrence wins for a document-order object, as in a parsed tree.
const json::OrderedValue* member(const json::OrderedValue& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::OrderedValue* found = nullptr;
  // The scan goes on after a match: with "type" given as Point and then as LineString, the result
  // is LineString.
  for (const auto& m : v.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

// Takes exactly two numbers, so a position with an altitude as third element is refused. The
// geographic limits are inclusive: [180, 90] passes and [180.5, 0] does not.
template <class V>
std::optional<DistLocation> position_of(const V& p, bool geographic) {
  if (!p.is_array()) return std::nullopt;
  const auto& a = p.as_array();
  if (a.size() != 2 || !a[0].is_number() || !a[1].is_number()) return std::nullopt;
  double x = a[0].number_f64();
  double y = a[1].number_f64();
  // Must stay apart from the range test: a NaN compares false with both limits and would pass it,
  // and that test is skipped for coordinates that are not geographic.
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (geographic && (std::fabs(x) > 180.0 || std::fabs(y) > 90.0)) return std::nullopt;
  return DistLocation{x, y, DistLocationKind::Source};
}

// Every check comes before the first write, so a false result leaves both the network and
// `assigned` as they were.
template <class V>
bool place(GeoSideloadContext& ctx, std::string_view kind, std::string_view id, const V& geometry) {
  if (!ctx.network) return false;
  const V* type = member(geometry, "type");
  if (!type || !type->is_string()) return false;
  const std::string& t = type->as_string();
  const V* coords = member(geometry, "coordinates");
  if (kind == "line" && t == "LineString") {
    if (!coords || !coords->is_array() || coords->as_array().size() < 2) return false;
    std::vector<DistLocation> route;
    route.reserve(coords->as_array().size());
    for (const V& p : coords->as_array()) {
      auto loc = position_of(p, ctx.geographic);
      // One bad position refuses the whole line. The route is gathered in a local list, so no
      // shortened route reaches the network.
      if (!loc) return false;
      route.push_back(*loc);
    }
    auto it = ctx.index.lines.find(std::string(id));
    if (it == ctx.index.lines.end()) return false;
    ctx.network->tables_mut().lines[it->second].route = std::move(route);
    ctx.assigned = true;
    return true;
  }
  if (kind == "bus" && t == "Point") {
    if (!coords) return false;
    auto loc = position_of(*coords, ctx.geographic);
    if (!loc) return false;
    auto it = ctx.index.buses.find(std::string(id));
    if (it == ctx.index.buses.end()) return false;
    ctx.network->tables_mut().buses[it->second].location = *loc;
    ctx.assigned = true;
    return true;
  }
  // Reached when kind and geometry type do not pair, such as a line with a Point or a bus with a
  // LineString.
  return false;
}

template <class V>
void sideload(GeoSideloadContext& ctx, std::string_view kind, std::string_view id,
              const V& geometry) {
  if (place(ctx, kind, id, geometry)) return;
  std::string message;
  // The fixed text and the space between kind and id take 91 bytes, so 96 extra bytes hold the
  // whole message without growing it.
  message.reserve(kind.size() + id.size() + 96);
  message.append(kind).append(" ").append(id).append(
      ": geometry is invalid or names no matching element; retained without assigning "
      "coordinates");
  // Without a findings collector the refusal goes unreported.
  if (ctx.findings) ctx.findings->push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY, message);
}

// Compact JSON text of any tree.
void compact(std::string& out, const json::Value& v) {
  out += json::to_compact(v);
}
void compact(std::string& out, const json::OrderedValue& v) {
  json::Writer w(out);
  w.value(v);
}

// Strings keep their JSON quotes, so kind bus with id b1 gives "bus":"b1", and the number 7
// differs from the text "7". A stated null gives the same key as a missing member; a feature
// without properties gives null:null.
template <class V>
std::string feature_key(const V& feature) {
  std::string key;
  const V* props = member(feature, "properties");
  if (props && !props->is_object()) props = nullptr;
  const V* kind = props ? member(*props, "kind") : nullptr;
  const V* id = props ? member(*props, "id") : nullptr;
  if (kind)
    compact(key, *kind);
  else
    key += "null";
  key += ':';
  if (id)
    compact(key, *id);
  else
    key += "null";
  return key;
}

}  // namespace

void read_geojson_sideload(GeoSideloadContext& ctx, std::string_view kind, std::string_view id,
                           const json::Value& geometry) {
  sideload(ctx, kind, id, geometry);
}
void read_geojson_sideload(GeoSideloadContext& ctx, std::string_view kind, std::string_view id,
                           const json::OrderedValue& geometry) {
  sideload(ctx, kind, id, geometry);
}

json::Result<core::geo::Canvas> deserialize_dist_canvas(const json::OrderedValue& v) {
  return core::geo::canvas_from_value(v, {"struct DistCanvas", false});
}
json::Result<core::geo::Canvas> deserialize_dist_canvas(const json::Value& v) {
  return core::geo::canvas_from_value(v, {"struct DistCanvas", false});
}

std::string geojson_feature_key(const json::Value& feature) {
  return feature_key(feature);
}
std::string geojson_feature_key(const json::OrderedValue& feature) {
  return feature_key(feature);
}

// Ids compare as text, not by value: 10 sorts before 9 within one kind. Features with equal keys
// are not less either way, so only a stable sort keeps their order. Both keys are built anew on
// each call.
bool geojson_feature_less(const json::Value& a, const json::Value& b) {
  return feature_key(a) < feature_key(b);
}
bool geojson_feature_less(const json::OrderedValue& a, const json::OrderedValue& b) {
  return feature_key(a) < feature_key(b);
}

}  // namespace kelvane::dist::format::bmopf::geo
