/*
 * Streams a GeoLayer as JSON text through one json::Writer. write_geojson opens the collection,
 * passes each feature to write_feature in layer order, then writes the space data, the version and
 * the kind. The calls themselves stand in name order, so a new member belongs at its alphabetical
 * place or the text stops being canonical.
 */
#include "tx/geo/layer/geojson.hpp"

#include <cmath>

#include "core/json/writer.hpp"

namespace kelvane::tx::geo::layer {

namespace json = core::json;

namespace {

void write_pair(json::Writer& w, const GeoPoint& p) {
  w.begin_array();
  w.f64(p.x);
  w.f64(p.y);
  w.end_array();
}

// An absent value writes no key at all, while a present NaN or infinity writes the key with null,
// so a reader can tell the two apart.
void write_opt_number(json::Writer& w, std::string_view key, const std::optional<double>& v) {
  if (!v) return;
  w.key(key);
  if (std::isfinite(*v))
    w.f64(*v);
  else
    w.null();
}

void write_opt_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  if (!v) return;
  w.key(key);
  w.string(*v);
}

void write_feature(json::Writer& w, const GeoFeature& f) {
  w.begin_object();
  w.key("geometry");
  w.begin_object();
  w.key("coordinates");
  // A geometry that is not a point must hold a line string, since std::get throws on any other
  // alternative.
  if (auto* p = std::get_if<GeoPoint>(&f.geometry)) {
    write_pair(w, *p);
    w.key("type");
    w.string("Point");
  } else {
    w.begin_array();
    for (const GeoPoint& q : std::get<GeoLineString>(f.geometry).points) write_pair(w, q);
    w.end_array();
    w.key("type");
    w.string("LineString");
  }
  w.end_object();
  w.key("properties");
  w.begin_object();
  write_opt_text(w, "from", f.from);
  write_opt_text(w, "id", f.key.id);
  if (f.kind) {
    w.key("kind");
    w.string(location_kind_text(*f.kind));
  }
  write_opt_text(w, "name", f.key.name);
  w.key("target");
  w.string(target_kind_text(f.target));
  write_opt_text(w, "to", f.to);
  write_opt_text(w, "uid", f.key.uid);
  w.end_object();
  w.key("type");
  w.string("Feature");
  w.end_object();
}

}  // namespace

json::Value location_kind_value(LocationKind kind) {
  return json::Value(location_kind_text(kind));
}

std::string write_geojson(const GeoLayer& layer) {
  std::string out;
  // Only a starting capacity: 10 features reserve 128 + 1600 = 1728 bytes, and longer text still
  // grows the string.
  out.reserve(128 + layer.features.size() * 160);
  {
    // The writer lives in this inner block so that it is destroyed before out is returned.
    json::WriteStyle style;
    style.pretty = true;
    style.floats = json::FloatForm::Generic;
    style.nonfinite = json::NonFinite::Null;
    json::Writer w(out, style);
    w.begin_object();
    w.key("features");
    w.begin_array();
    for (const GeoFeature& f : layer.features) write_feature(w, f);
    w.end_array();
    w.key("kelvane_geo");
    w.begin_object();
    if (auto* d = std::get_if<DiagramSpace>(&layer.space); d && d->canvas) {
      w.key("canvas");
      w.begin_object();
      write_opt_number(w, "height", d->canvas->height);
      write_opt_text(w, "units", d->canvas->units);
      write_opt_number(w, "width", d->canvas->width);
      w.end_object();
    }
    // Stays null for a space without a crs; a pointer to an empty optional means the crs is not
    // set. Both leave the key out.
    const std::optional<std::string>* crs = nullptr;
    if (auto* g = std::get_if<GeographicSpace>(&layer.space)) crs = &g->crs;
    if (auto* p = std::get_if<ProjectedSpace>(&layer.space)) crs = &p->crs;
    if (crs) write_opt_text(w, "crs", *crs);
    w.key("kelvane_version");
    w.string(kKelvaneVersion);
    if (layer.kind) {
      w.key("kind");
      w.string(location_kind_text(*layer.kind));
    }
    w.key("space");
    w.string(core::geo::coordinate_space_text(layer.space));
    w.end_object();
    w.key("type");
    w.string("FeatureCollection");
    w.end_object();
  }
  return out;
}

}  // namespace kelvane::tx::geo::layer
