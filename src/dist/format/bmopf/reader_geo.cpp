// Geographic side data of a BMOPF document: the coordinate space from the
// `kelvane_geo` member of extras.geojson or from a reference system, then
// each GeoJSON feature and each bus and line `geo` member handed to the
// geometry side-load of the geographic layers (geo_sideload.hpp).
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/json/mapping.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/geo_sideload.hpp"
#include "dist/format/bmopf/reader.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;
namespace jm = core::json::msg;
using core::json::Found;
using model::DistGeoMeta;
using model::DistLocationKind;

namespace {

constexpr std::string_view kRetained = "; geometry retained without assigning coordinates";

// Either `meta` is set and `error` is empty, or `meta` is empty and `error` tells why. Callers
// test `meta`.
struct GeoMetaRead {
  std::optional<DistGeoMeta> meta;
  std::string error;
};

// Absent, null and wrongly typed values all return nullopt; only the last also fills `error`. The
// caller therefore has to look at `error` before using the result.
std::optional<std::string> optional_text(const Value* v, std::string_view field,
                                         std::string& error) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    error = "field `" + std::string(field) + "`: " + jm::invalid_type(Found::of(*v), jm::kString);
    return std::nullopt;
  }
  return v->as_string();
}

GeoMetaRead read_geo_meta(const Value& v) {
  GeoMetaRead out;
  if (!v.is_object()) {
    out.error = jm::invalid_type(Found::of(v), jm::struct_named("DistGeoMeta"));
    return out;
  }
  DistGeoMeta meta;
  // Optional: a missing or null `kind` leaves the default of DistGeoMeta. Otherwise it takes the
  // forms that enumerations take elsewhere in the reader, "manual" or {"manual": null}.
  if (const Value* k = v.get("kind"); k && !k->is_null()) {
    std::string name;
    const Value* payload = nullptr;
    if (k->is_string()) {
      name = k->as_string();
    } else if (k->is_object() && k->as_object().size() == 1) {
      name = k->as_object().begin()->key;
      payload = &k->as_object().begin()->value;
    } else if (k->is_object()) {
      out.error = "field `kind`: " + jm::invalid_value(Found::map(), jm::kSingleKeyMap);
      return out;
    } else {
      out.error = "field `kind`: " + jm::invalid_type(Found::of(*k), jm::kStringOrMap);
      return out;
    }
    auto kind = model::from_text<DistLocationKind>(name);
    if (!kind) {
      // Used for the message only; from_text decides what is accepted, so the two must be kept in
      // step.
      static constexpr std::string_view kKinds[] = {"source", "synthetic", "manual", "derived"};
      out.error = "field `kind`: " + jm::unknown_variant(name, kKinds);
      return out;
    }
    if (payload && !payload->is_null()) {
      out.error = "field `kind`: " + jm::invalid_type(Found::of(*payload), jm::kUnit);
      return out;
    }
    meta.kind = kind;
  }
  // Unlike `kind`, `space` is required. A null is not treated as absent: it fails the string test
  // and is reported as a wrong type.
  const Value* space = v.get("space");
  if (!space) {
    out.error = jm::missing_field("space");
    return out;
  }
  if (!space->is_string()) {
    out.error = "field `space`: " + jm::invalid_type(Found::of(*space), jm::kString);
    return out;
  }
  const std::string& s = space->as_string();
  // Which further member is read depends on the space: `crs` for geographic and projected,
  // `canvas` for diagram, none for unknown. A `crs` beside "diagram" is not looked at, so it
  // cannot cause an error.
  if (s == "geographic" || s == "projected") {
    auto crs = optional_text(v.get("crs"), "crs", out.error);
    // An empty `crs` can mean absent or invalid; `error` separates the two, and an absent one is
    // accepted.
    if (!out.error.empty()) return out;
    if (s == "geographic")
      meta.space = core::geo::GeographicSpace{crs};
    else
      meta.space = core::geo::ProjectedSpace{crs};
  } else if (s == "diagram") {
    core::geo::DiagramSpace d;
    if (const Value* c = v.get("canvas"); c && !c->is_null()) {
      auto canvas = geo::deserialize_dist_canvas(*c);
      if (!canvas.ok()) {
        out.error = "field `canvas`: " + canvas.error().text();
        return out;
      }
      d.canvas = std::move(*canvas);
    }
    meta.space = d;
  } else if (s == "unknown") {
    meta.space = core::geo::UnknownSpace{};
  } else {
    static constexpr std::string_view kSpaces[] = {"geographic", "projected", "diagram", "unknown"};
    out.error = "field `space`: " + jm::unknown_variant(s, kSpaces);
    return out;
  }
  out.meta = std::move(meta);
  return out;
}

// Exact match after folding ASCII case, so "epsg:4326" is recognized. The caller treats a name
// outside this list as a projected system.
bool geographic_crs(std::string_view crs) {
  const std::string up = core::text::ascii_upper(crs);
  return up == "WGS84" || up == "EPSG:4326" || up == "OGC:CRS84" ||
         up == "URN:OGC:DEF:CRS:OGC:1.3:CRS84";
}

}  // namespace

void apply_geo_side_data(const Value& document, model::MulticonductorNetwork& network,
                         collect::Findings& findings) {
  const Value* extras = document.get("extras");
  const Value* g = extras ? extras->get("geojson") : nullptr;
  const Value* m = document.get("meta");

  DistGeoMeta meta;
  // The `kelvane_geo` member takes precedence over any `crs`. If it is present but invalid, the
  // function returns without falling back to `crs`, and no geometry is applied, not even from bus
  // and line members.
  if (const Value* kg = g ? g->get("kelvane_geo") : nullptr) {
    auto read = read_geo_meta(*kg);
    if (!read.meta) {
      findings.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
                    "invalid kelvane_geo metadata: " + read.error + std::string(kRetained));
      return;
    }
    meta = std::move(*read.meta);
  } else {
    // Last resort in the order `meta.crs`, the `crs` of the GeoJSON object, then this default. It
    // is static because `crs` points at it.
    static const Value kDefault("EPSG:4326");
    const Value* crs = m ? m->get("crs") : nullptr;
    if (!crs && g) crs = g->get("crs");
    if (!crs) crs = &kDefault;
    // A `crs` may also be an object that carries its name under properties, such as {"properties":
    // {"name": "EPSG:4326"}}. The lookup can come back null, hence the repeated null test on the
    // next line.
    if (!crs->is_string()) crs = core::json::resolve_pointer(*crs, "/properties/name");
    if (!crs || !crs->is_string() || core::text::trim(crs->as_string()).empty()) {
      findings.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
                    "invalid geometry coordinate reference system" + std::string(kRetained));
      return;
    }
    const std::string& text = crs->as_string();
    if (geographic_crs(text))
      meta.space = core::geo::GeographicSpace{text};
    else
      meta.space = core::geo::ProjectedSpace{text};
    meta.kind = DistLocationKind::Source;
  }

  // An invalid collection is reported but does not end the function: the `geo` members of buses
  // and lines are still handled below.
  bool collection = false;
  if (g && !g->is_null()) {
    const Value* type = g->get("type");
    const Value* features = g->get("features");
    collection = type && type->is_string() && type->as_string() == "FeatureCollection" &&
                 features && features->is_array();
    if (!collection)
      findings.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
                    "invalid GeoJSON feature collection; retained without assigning its "
                    "coordinates");
  }

  BmopfGeoContext ctx;
  ctx.geographic = std::holds_alternative<core::geo::GeographicSpace>(meta.space);
  // Built from the network as it stands now, so the element tables must be complete before this
  // function is called. The context also borrows `network` and `findings` by pointer and must not
  // outlive them.
  ctx.index = geo::SideloadIndex::of(network);
  ctx.network = &network;
  ctx.findings = &findings;

  // Stands in for a missing geometry, since the side-load call takes a reference; the feature is
  // still passed on rather than skipped.
  static const Value kNull;
  if (collection) {
    for (const auto& f : g->get("features")->as_array()) {
      // The placeholders are replaced only when both properties are strings. With kind "bus" and
      // the number 12 as id, both placeholders stay, so kind and id are never mixed.
      std::string kind = "feature", id = "(missing kind or id)";
      const Value* props = f.get("properties");
      const Value* pk = props ? props->get("kind") : nullptr;
      const Value* pi = props ? props->get("id") : nullptr;
      if (pk && pi && pk->is_string() && pi->is_string()) {
        kind = pk->as_string();
        id = pi->as_string();
      }
      const Value* geometry = f.get("geometry");
      geo::read_geojson_sideload(ctx, kind, id, geometry ? *geometry : kNull);
    }
  }
  // Runs after the features, so geometry from the collection reaches the context first. The table
  // name serves as the kind and the member key as the id.
  for (std::string_view table : {"bus", "line"}) {
    const Value* tv = document.get(table);
    if (!tv || !tv->is_object()) continue;
    for (const auto& e : tv->as_object())
      if (const Value* geo = e.value.get("geo"))
        geo::read_geojson_sideload(ctx, table, e.key, *geo);
  }
  // The coordinate space is stored only if the context is marked as having assigned something;
  // otherwise the network's `geo` stays as it was.
  if (ctx.assigned) network.tables_mut().geo = std::move(meta);
}

}  // namespace kelvane::dist::format::bmopf
