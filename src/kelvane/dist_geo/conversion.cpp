/*
 * Converts location metadata, a coordinate space with an optional kind, between the layer's types,
 * the distribution model's types and JSON. geo_meta_object writes the JSON form and
 * geo_meta_from_object reads it back with validation. The two conversions to and from DistGeoMeta
 * run through both in turn, so a value passes only if the reader accepts what the writer produced.
 * A change to the keys or names on one side therefore has to be matched on the other.
 */
#include "kelvane/dist_geo/conversion.hpp"

#include <cmath>

#include "core/geo/canvas_json.hpp"
#include "core/json/mapping.hpp"

namespace kelvane::dist_geo {

namespace json = core::json;
using dist::model::DistLocationKind;

namespace {

// Order matters: the position of a name here is cast directly to LocationKind.
constexpr std::string_view kKinds[] = {"source", "synthetic", "manual", "derived"};
// The position of a name is the variant number that geo_meta_from_object switches on, and also the
// number accepted in place of the name.
constexpr std::string_view kSpaces[] = {"geographic", "projected", "diagram", "unknown"};

// Null reads as no reference system and is not an error; anything else that is not a string is
// refused.
json::Result<std::optional<std::string>> crs_of(const json::Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_string()) return std::optional<std::string>(v.as_string());
  return json::Error(json::msg::invalid_type(json::Found::of(v), json::msg::kString));
}

}  // namespace

LocationKind to_layer_kind(DistLocationKind k) {
  // Converts by number, so the two enums must give matching kinds the same values. Reordering one
  // alone would silently change meanings here and in to_dist_kind.
  return static_cast<LocationKind>(static_cast<std::uint8_t>(k));
}
DistLocationKind to_dist_kind(LocationKind k) {
  return static_cast<DistLocationKind>(static_cast<std::uint8_t>(k));
}

void location_kind_to_json_value(json::Value::Object& object, LocationKind kind) {
  object.insert_or_assign("kind", json::Value(tx::geo::location_kind_text(kind)));
}

void canvas_to_json_value(json::Value::Object& object,
                          const std::optional<core::geo::Canvas>& canvas) {
  // An absent canvas is written as an explicit null. geo_meta_object calls this only when a canvas
  // is present, so there the key is left out instead.
  if (!canvas) {
    object.insert_or_assign("canvas", json::Value());
    return;
  }
  json::Value::Object c;
  // JSON has no notation for NaN or infinity, so such a size becomes null. A size that is not set
  // at all gets no key.
  auto size = [](double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); };
  if (canvas->width) c.insert_or_assign("width", size(*canvas->width));
  if (canvas->height) c.insert_or_assign("height", size(*canvas->height));
  if (canvas->units) c.insert_or_assign("units", json::Value(*canvas->units));
  object.insert_or_assign("canvas", json::Value(std::move(c)));
}

json::Result<LocationKind> location_kind_from_string(const json::Value& v) {
  auto i = json::unit_enum_of_tree(v, kKinds);
  if (!i.ok()) return std::move(i).error();
  return static_cast<LocationKind>(*i);
}

json::Value geo_meta_object(const CoordinateSpace& space, std::optional<LocationKind> kind) {
  json::Value::Object o;
  o.insert_or_assign("space", json::Value(core::geo::coordinate_space_text(space)));
  // Stays null for spaces that have no reference system. The key is written only when the space
  // has that member and the member holds text, hence the double test below.
  const std::optional<std::string>* crs = nullptr;
  if (auto* g = std::get_if<tx::geo::GeographicSpace>(&space)) crs = &g->crs;
  if (auto* p = std::get_if<tx::geo::ProjectedSpace>(&space)) crs = &p->crs;
  if (crs && *crs) o.insert_or_assign("crs", json::Value(**crs));
  if (auto* d = std::get_if<tx::geo::DiagramSpace>(&space); d && d->canvas)
    canvas_to_json_value(o, d->canvas);
  if (kind) location_kind_to_json_value(o, *kind);
  return json::Value(std::move(o));
}

json::Result<GeoMetaParts> geo_meta_from_object(const json::Value& object) {
  if (!object.is_object())
    return json::Error(json::msg::invalid_type(json::Found::of(object), "struct DistGeoMeta"));
  GeoMetaParts parts{tx::geo::UnknownSpace{}, std::nullopt};
  // Members may come in any order, and how crs and canvas are treated depends on the space, so the
  // loop only remembers where they are. The pointers refer into the caller's object.
  const json::Value* tag = nullptr;
  const json::Value* crs = nullptr;
  const json::Value* canvas = nullptr;
  for (const auto& m : object.as_object()) {
    if (m.key == "kind") {
      // A null kind counts as absent. An invalid kind returns from inside the loop, so it is
      // reported ahead of a missing space.
      if (m.value.is_null()) continue;
      auto k = location_kind_from_string(m.value);
      if (!k.ok()) return std::move(k).error();
      parts.kind = *k;
    } else if (m.key == "space") {
      tag = &m.value;
    } else if (m.key == "crs") {
      crs = &m.value;
    } else if (m.key == "canvas") {
      canvas = &m.value;
    }
  }
  if (!tag) return json::Error(json::msg::missing_field("space"));
  std::size_t variant = 0;
  // The space may be given by name or by index: "projected" and 1 both select variant 1.
  if (tag->is_string()) {
    bool found = false;
    for (std::size_t i = 0; i < 4; ++i)
      if (kSpaces[i] == tag->as_string()) variant = i, found = true;
    if (!found) return json::Error(json::msg::unknown_variant(tag->as_string(), kSpaces));
  } else if (tag->kind() == json::Kind::U64) {
    // Without this bound, an index of 4 or more would reach the default branch and be taken for
    // the unknown space.
    if (tag->as_u64() >= 4)
      return json::Error(
          json::msg::invalid_value(json::Found::of(*tag), json::msg::variant_index(4)));
    variant = static_cast<std::size_t>(tag->as_u64());
  } else {
    return json::Error(
        json::msg::invalid_type(json::Found::of(*tag), json::msg::kVariantIdentifier));
  }
  switch (variant) {
    // Only these two variants look at crs. For a diagram or unknown space the member is ignored,
    // even when it has the wrong type.
    case 0:
    case 1: {
      std::optional<std::string> text;
      if (crs) {
        auto c = crs_of(*crs);
        if (!c.ok()) return std::move(c).error();
        text = std::move(*c);
      }
      if (variant == 0)
        parts.space = tx::geo::GeographicSpace{std::move(text)};
      else
        parts.space = tx::geo::ProjectedSpace{std::move(text)};
      break;
    }
    case 2: {
      std::optional<core::geo::Canvas> c;
      // A null canvas and an absent one both give a diagram space without a canvas.
      if (canvas && !canvas->is_null()) {
        auto read = core::geo::canvas_from_value(*canvas, {"struct DistCanvas", false});
        if (!read.ok()) return std::move(read).error();
        c = std::move(*read);
      }
      parts.space = tx::geo::DiagramSpace{std::move(c)};
      break;
    }
    default:
      parts.space = tx::geo::UnknownSpace{};
      break;
  }
  return parts;
}

std::optional<dist::model::DistGeoMeta> to_dist_geo(const CoordinateSpace& space,
                                                    std::optional<LocationKind> kind) {
  // Writing to JSON and reading back applies the reader's checks to values built in memory. A
  // failure becomes an empty result, and the reader's error text is dropped.
  auto parts = geo_meta_from_object(geo_meta_object(space, kind));
  if (!parts.ok()) return std::nullopt;
  dist::model::DistGeoMeta meta;
  meta.space = std::move(parts->space);
  if (parts->kind) meta.kind = to_dist_kind(*parts->kind);
  return meta;
}

std::optional<GeoMetaParts> from_dist_geo(const dist::model::DistGeoMeta& meta) {
  std::optional<LocationKind> kind;
  // The kind is converted before writing because the JSON writer takes the layer's enum; an absent
  // kind stays absent through the round trip.
  if (meta.kind) kind = to_layer_kind(*meta.kind);
  auto parts = geo_meta_from_object(geo_meta_object(meta.space, kind));
  if (!parts.ok()) return std::nullopt;
  return std::move(*parts);
}

}  // namespace kelvane::dist_geo
