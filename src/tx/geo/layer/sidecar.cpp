/*
 * Reads sidecar text into one layer. The name hint, or else the first significant byte, picks CSV
 * or JSON, and a JSON document with a "features" array takes the GeoJSON path instead of the
 * record path. The paths share one GeoReadState, to which features and notes are added as the
 * input is walked. The coordinate space is settled by precedence: the "kelvane_geo" space, then
 * the document's "crs", then a guess from the coordinate range, which has to wait until every
 * feature is in.
 */
#include "tx/geo/layer/sidecar.hpp"

#include <cmath>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/geo/canvas_json.hpp"
#include "core/json/value.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"

namespace kelvane::tx::geo::layer {

namespace json = core::json;
namespace text = core::text;
namespace codes = core::diagnostic::codes;

namespace {

enum class Form { Csv, Json };

// A hint without a dot is taken whole as the extension, so "csv" and "grid.CSV" both give Csv.
// "data.txt" gives nothing, which leaves the choice to sniff.
std::optional<Form> form_from_hint(std::string_view hint) {
  std::size_t dot = hint.rfind('.');
  std::string ext = text::ascii_lower(dot == std::string_view::npos ? hint : hint.substr(dot + 1));
  if (ext == "csv") return Form::Csv;
  if (ext == "json" || ext == "geojson") return Form::Json;
  return std::nullopt;
}

// Looks at the first byte that is neither whitespace nor part of a byte order mark: "  [1" is
// Json, "lon,lat" is Csv. Empty or blank text counts as Csv.
Form sniff(std::string_view t) {
  for (unsigned char c : t) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == 0xEF || c == 0xBB ||
        c == 0xBF)
      continue;
    return (c == '{' || c == '[') ? Form::Json : Form::Csv;
  }
  return Form::Csv;
}

TxError failure(std::string message) {
  return TxError::format_read(std::string(kGeoLayerLabel), std::move(message));
}

// Bypasses the duplicate check and budget of push_note, so each unusable feature leaves its own
// entry. The entries share the list whose length push_note tests, so many of them can crowd out
// later budgeted notes.
void append_direct(GeoReadState& state, std::string_view message) {
  state.notes.push_back(diag::diagnostic_from_entry_str(codes::READ_GEO_SOURCE_MALFORMED, message));
}

// The declarations of "kelvane_geo"; returns whether a space was declared.
bool read_kelvane_geo(const json::Value& meta, GeoReadState& state) {
  if (!meta.is_object() || meta.as_object().empty()) return false;
  // The kind is kept even when no space follows and the result is false, so a layer can take its
  // kind from here and its space from elsewhere.
  if (const json::Value* k = meta.get("kind")) state.layer.kind = location_kind_from_value(*k);
  std::optional<std::string> crs;
  if (const json::Value* c = meta.get("crs"); c && c->is_string()) crs = c->as_string();
  std::optional<Canvas> canvas;
  if (const json::Value* c = meta.get("canvas")) {
    auto read = core::geo::canvas_from_value(*c);
    // An unreadable canvas is dropped without a note; a diagram space is then still declared, only
    // without a canvas.
    if (read.ok()) canvas = std::move(*read);
  }
  const json::Value* space = meta.get("space");
  // Returning false lets the caller try the document's "crs"; the crs read above is then
  // discarded.
  if (!space || !space->is_string()) return false;
  // An unfamiliar word such as "polar" still counts as a declaration: the space becomes
  // UnknownSpace and no inference replaces it.
  const std::string& s = space->as_string();
  if (s == "geographic")
    state.layer.space = GeographicSpace{std::move(crs)};
  else if (s == "projected")
    state.layer.space = ProjectedSpace{std::move(crs)};
  else if (s == "diagram")
    state.layer.space = DiagramSpace{std::move(canvas)};
  else
    state.layer.space = UnknownSpace{};
  return true;
}

// The document's own "crs" member (a name, or the named form).
bool read_document_crs(const json::Value& crs, GeoReadState& state) {
  std::optional<std::string> name;
  if (crs.is_string()) {
    name = crs.as_string();
  } else if (const json::Value* n = json::resolve_pointer(crs, "/properties/name");
             n && n->is_string()) {
    name = n->as_string();
  }
  if (!name) return false;
  // Upper-cased for the comparison only; the layer keeps the name as written. "epsg:4326" becomes
  // a GeographicSpace with that spelling, while a name outside the list is taken as projected.
  const std::string upper = text::ascii_upper(*name);
  if (upper == "WGS84" || upper == "EPSG:4326" || upper == "OGC:CRS84" ||
      upper == "URN:OGC:DEF:CRS:OGC:1.3:CRS84")
    state.layer.space = GeographicSpace{std::move(name)};
  else
    state.layer.space = ProjectedSpace{std::move(name)};
  return true;
}

void read_feature(const json::Value& f, GeoReadState& state) {
  if (!f.is_object() || f.as_object().empty()) return;
  const json::Value* geometry = f.get("geometry");
  if (!geometry || !geometry->is_object()) return;
  // Lets absent or null properties go through the same code as an empty row. A LineString can
  // still go on from there, while a Point then has no key and is skipped.
  static const json::Value::Object kNoProperties;
  const json::Value* props = f.get("properties");
  CoordinateRow row =
      row_of_object(props && props->is_object() ? props->as_object() : kNoProperties);
  std::optional<LocationKind> kind;
  // Only the Point branch uses this value; a LineString hands its whole row to read_branch_route.
  if (const json::Value* k = row.find("kind")) kind = location_kind_from_value(*k);
  const json::Value* type = geometry->get("type");
  if (!type || !type->is_string()) return;
  const std::string& t = type->as_string();
  const json::Value* coords = geometry->get("coordinates");
  if (t == "Point") {
    std::optional<double> x, y;
    // Entries after the second are ignored, so [10, 50, 7] places x = 10, y = 50. Both go through
    // cell_number, which also accepts numeric strings.
    if (coords && coords->is_array() && coords->as_array().size() >= 2) {
      x = cell_number(coords->as_array()[0]);
      y = cell_number(coords->as_array()[1]);
    }
    if (!x || !y) {
      append_direct(state, "skipped a Point feature with unusable coordinates");
      return;
    }
    ElementKey key = bus_key_from_row(row);
    if (!key.uid && !key.id && !key.name) {
      // A point that names no bus places nothing (and no stored layer
      // holds a feature without an element).
      push_note(state, "skipped a Point feature with no bus id, uid, or name in its properties");
      return;
    }
    GeoFeature feature;
    std::optional<std::string> target = row_text(row, columns::kTarget);
    // Only "substation", in any letter case, selects a substation; a missing or different target
    // means a bus.
    feature.target = target && text::ascii_ieq(*target, "substation") ? GeoTargetKind::substation
                                                                      : GeoTargetKind::bus;
    feature.key = std::move(key);
    feature.geometry = GeoPoint{*x, *y};
    feature.kind = kind;
    state.layer.features.push_back(std::move(feature));
    return;
  }
  if (t == "LineString") {
    std::vector<GeoPoint> route;
    // parse_path yields nothing if one position is unusable, so a single bad position drops the
    // whole line rather than shortening it.
    if (coords && coords->is_array()) route = parse_path(*coords);
    if (route.size() < 2) {
      append_direct(state, "skipped a LineString feature with fewer than 2 points");
      return;
    }
    read_branch_route(row, std::move(route), state);
    return;
  }
  // The first 32 characters of the type.
  std::size_t cut = 0, chars = 0;
  // Steps by whole characters so that the note never ends inside a UTF-8 sequence: 40 two-byte
  // characters are cut at byte 64. A step of length 0 still advances one byte, which keeps the
  // loop finite.
  while (cut < t.size() && chars < 32) {
    auto step = text::decode_utf8(t, cut);
    cut += step.length ? step.length : 1;
    ++chars;
  }
  push_note(state, "skipped unsupported GeoJSON geometry `" + t.substr(0, cut) + "`");
}

// Requires "features" to be an array, as the caller has checked; it is dereferenced below without
// a test.
void read_geojson(const json::Value& doc, GeoReadState& state, bool& declared) {
  if (const json::Value* meta = doc.get("kelvane_geo")) declared = read_kelvane_geo(*meta, state);
  if (!declared) {
    if (const json::Value* crs = doc.get("crs")) declared = read_document_crs(*crs, state);
  }
  const auto& features = doc.get("features")->as_array();
  state.layer.features.reserve(features.size());
  for (const json::Value& f : features) read_feature(f, state);
}

// The limits are inclusive: (180, -90) passes and (200, 50) does not. A NaN fails the comparison
// and counts as outside.
bool within_degrees(const GeoPoint& p) {
  return std::fabs(p.x) <= 180.0 && std::fabs(p.y) <= 90.0;
}

// One point out of range, route points included, makes the whole layer UnknownSpace. A layer
// without features would come out geographic, but the caller rejects that case first.
CoordinateSpace inferred_space(const GeoLayer& layer) {
  for (const GeoFeature& f : layer.features) {
    if (auto* p = std::get_if<GeoPoint>(&f.geometry)) {
      if (!within_degrees(*p)) return UnknownSpace{};
    } else {
      for (const GeoPoint& q : std::get<GeoLineString>(f.geometry).points)
        if (!within_degrees(q)) return UnknownSpace{};
    }
  }
  return GeographicSpace{};
}

}  // namespace

TxResult<GeoReadState> read_geo_sidecar(std::string_view t,
                                        std::optional<std::string_view> name_hint) {
  if (t.size() >= 3 && t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  std::optional<Form> form;
  // A recognised hint overrides the content: JSON text under a name ending in ".csv" is read as
  // CSV.
  if (name_hint) form = form_from_hint(*name_hint);
  if (!form) form = sniff(t);
  GeoReadState state;
  bool declared = false;
  if (*form == Form::Csv) {
    read_csv(t, state);
  } else {
    // The rows collected below borrow their values from this tree, so they must be read before the
    // block ends.
    auto doc = json::parse_document(t);
    if (!doc.ok()) return failure("invalid JSON: " + doc.error().display());
    const json::Value* features = doc->get("features");
    if (features && features->is_array()) {
      read_geojson(*doc, state, declared);
    } else {
      for (const CoordinateRow& row : collect_json_rows(*doc)) read_row(row, state);
    }
  }
  // Notes gathered so far are lost with this failure, since only the message is returned.
  if (state.layer.features.empty()) return failure("no bus coordinates or branch routes found");
  if (!declared) state.layer.space = inferred_space(state.layer);
  return state;
}

}  // namespace kelvane::tx::geo::layer
