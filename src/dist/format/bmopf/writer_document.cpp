/*
 * Builds a BMOPF document from the tables of a network, as a tree or, when the context has a text
 * buffer, as text written into it. write_document drives the work: it settles the spelling of
 * references, fills the frame and the element tables, gathers what has no typed place under
 * extras, and sweeps the tree for non-finite numbers before rendering it. The rest are pieces for
 * that walk: encoders that report numbers they replace or drop, tables that settle repeated names
 * at the end, and the meta and GeoJSON builders. Findings land in the context in call order, so
 * moving a step moves its messages.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/collect/findings.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/bmopf/geo_sideload.hpp"
#include "dist/format/dss/extras.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace codes = core::diagnostic::codes;

// Empty details and an empty target are both allowed and leave the finding without them. `message`
// may be read twice, so its text must stay valid for the whole call.
void push_finding(Context& context, const DiagnosticInfo& entry, std::string_view target,
                  std::string_view message, DetailMap details) {
  core::diagnostic::Diagnostic d = collect::finding_from_registry(entry, message);
  if (!details.empty()) {
    auto with = std::move(d).with_details(std::move(details));
    // The finding was moved into with_details, so when the details are refused it is built again
    // from the same entry and message. It is then reported without details instead of being lost.
    if (with.ok())
      d = std::move(*with);
    else
      d = collect::finding_from_registry(entry, message);
  }
  // Set after the details step, because a rebuilt finding would have lost a target set earlier.
  if (!target.empty()) collect::set_target(d, target);
  context.findings.findings.push_back(collect::attach_span(std::nullopt, std::move(d)));
}

// The name goes in twice: as the target "transformer <name>" and as a detail, where it replaces a
// "transformer" entry that the caller passed in.
void push_transformer_finding(Context& context, const DiagnosticInfo& entry,
                              std::string_view transformer, std::string_view message,
                              DetailMap details) {
  details.insert_or_assign("transformer", Json(std::string(transformer)));
  push_finding(context, entry, "transformer " + std::string(transformer), message,
               std::move(details));
}

Json string_array(model::TextList texts) {
  JsonArray a;
  a.reserve(texts.size());
  for (const auto& t : texts) a.emplace_back(t);
  return Json(std::move(a));
}

// For a value that must keep its place in the document: NaN and both infinities become 0, with one
// finding that names `what`.
Json number_or_zero(Context& context, double value, std::string_view what) {
  if (std::isfinite(value)) return Json(value);
  context.findings.push(codes::EMIT_BMOPF_VALUE_DEFAULTED,
                        std::string(what) + ": nonfinite value emitted as 0");
  return Json(0.0);
}

// Bad entries keep their position and are reported one by one, so the array is as long as the
// input: {1, inf, nan} becomes [1, 0, 0] with two findings.
Json numbers_or_zero(Context& context, const model::Floats& values, std::string_view what) {
  JsonArray a;
  a.reserve(values.size());
  for (double v : values) a.push_back(number_or_zero(context, v, what));
  return Json(std::move(a));
}

namespace {

// True, with the finding, when an entry is non-finite and the field must go.
bool drops_nonfinite(Context& context, const model::Floats& values, std::string_view what) {
  for (double v : values) {
    if (!std::isfinite(v)) {
      context.findings.push(
          codes::EMIT_BMOPF_FIELD_DROPPED,
          std::string(what) +
              ": nonfinite entries (an unbounded phase) have no BMOPF spelling; field dropped");
      // Returning at the first bad entry gives one finding per field, however many of its entries
      // are non-finite.
      return true;
    }
  }
  return false;
}

}  // namespace

// All or nothing: {5, inf} yields no value, since a 0 in place of an unbounded entry would read as
// a bound of zero. An empty list passes and gives an empty array, not nullopt.
std::optional<Json> finite_numbers_or_none(Context& context, const model::Floats& values,
                                           std::string_view what) {
  if (drops_nonfinite(context, values, what)) return std::nullopt;
  JsonArray a;
  a.reserve(values.size());
  for (double v : values) a.emplace_back(v);
  return Json(std::move(a));
}

// The rule of number_or_zero for callers that need the plain double, such as the Fields overload
// of numbers_or_zero.
double finite_or_zero(Context& context, double value, std::string_view what) {
  if (std::isfinite(value)) return value;
  context.findings.push(codes::EMIT_BMOPF_VALUE_DEFAULTED,
                        std::string(what) + ": nonfinite value emitted as 0");
  return 0.0;
}

// The outer scan reports nothing and only decides whether a corrected copy is needed. The first
// bad entry sends the whole list through finite_or_zero, which reports each bad entry once; a list
// of finite numbers is written without a copy.
void numbers_or_zero(Context& context, Fields& fields, std::string_view key,
                     const model::Floats& values, std::string_view what) {
  for (double v : values) {
    if (!std::isfinite(v)) {
      model::Floats settled;
      settled.reserve(values.size());
      for (double x : values) settled.push_back(finite_or_zero(context, x, what));
      fields.numbers(key, settled);
      return;
    }
  }
  fields.numbers(key, values);
}

// On a non-finite entry the key is left out of `fields` altogether, and drops_nonfinite has
// already raised the finding.
void finite_numbers_or_none(Context& context, Fields& fields, std::string_view key,
                            const model::Floats& values, std::string_view what) {
  if (!drops_nonfinite(context, values, what)) fields.numbers(key, values);
}

// Writes one member per entry, named by the matrix and the 1-based row and column: with the name
// "R", entry [0][9] becomes "R_1_10". Rows may differ in length, and an empty matrix writes
// nothing.
void write_flat_matrix(Context& context, Fields& target, std::string_view name,
                       const model::Matrix& rows, std::string_view owner) {
  // Keys of one matrix do not arrive in byte order (R_1_10 sorts before
  // R_1_2); the fields sort them once the element is complete.
  std::string key(name);
  key.push_back('_');
  const std::size_t stem = key.size();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      // Cuts the key back to its stem, such as "R_", so that one buffer serves the whole matrix.
      // Without the cut the indices of the entry before would stay in the name.
      key.resize(stem);
      core::num::append_u64(key, r + 1);
      key.push_back('_');
      core::num::append_u64(key, c + 1);
      double v = rows[r][c];
      if (!std::isfinite(v)) {
        context.findings.push(
            codes::EMIT_BMOPF_VALUE_DEFAULTED,
            std::string(owner) + " " + std::string(name) + ": nonfinite value emitted as 0");
        v = 0.0;
      }
      target.number(key, v);
    }
  }
}

// Zeros stand in only for an empty matrix. A non-empty one is written in the size it has, whatever
// `dimension` says, and an empty one with dimension 0 writes no member.
void write_matrix_or_zero(Context& context, Fields& target, std::string_view name,
                          const model::Matrix& rows, std::size_t dimension,
                          std::string_view owner) {
  if (!rows.empty()) return write_flat_matrix(context, target, name, rows, owner);
  std::size_t n = dimension;
  // The zero matrix takes n * n entries, so the bound also keeps a very large dimension from
  // causing a very large allocation. The message spells out the limit and does not read it from
  // kMaxMatrixDimension.
  if (n > kMaxMatrixDimension) {
    context.findings.push(codes::EMIT_BMOPF_VALUE_CLAMPED,
                          std::string(owner) + ": " + std::string(name) + " dimension " +
                              std::to_string(dimension) +
                              " exceeds the supported maximum of 64; zero matrix clamped");
    n = kMaxMatrixDimension;
  }
  model::Matrix zeros(n, model::Floats(n, 0.0));
  write_flat_matrix(context, target, name, zeros, owner);
}

namespace {

// Moves the members gathered in `fields` into `target`; a key already there
// is replaced.
void merge_fields(Fields& fields, JsonObject& target) {
  if (fields.empty()) return;
  Json added = fields.take_object();
  std::vector<core::json::Member> members;
  members.reserve(target.size() + added.as_object().size());
  // The target's own members go in first and the gathered ones after them; this order tells which
  // of two equal keys is the newer.
  for (auto& m : target) members.push_back(std::move(m));
  for (auto& m : added.as_object()) members.push_back(std::move(m));
  target.assign_unsorted(std::move(members));
}

}  // namespace

// For a target that is already a tree. The members are gathered apart and merged in one step, so
// the target is rebuilt once and not for each entry.
void write_flat_matrix(Context& context, JsonObject& target, std::string_view name,
                       const model::Matrix& rows, std::string_view owner) {
  Fields fields;
  write_flat_matrix(context, fields, name, rows, owner);
  merge_fields(fields, target);
}

void write_matrix_or_zero(Context& context, JsonObject& target, std::string_view name,
                          const model::Matrix& rows, std::size_t dimension,
                          std::string_view owner) {
  Fields fields;
  write_matrix_or_zero(context, fields, name, rows, dimension, owner);
  merge_fields(fields, target);
}

// Files the loss under the extras key and not under the element, which lets lower_with raise one
// diagnostic per key. The label should read "<kind> <name>": the kinds are taken from it, and it
// becomes the target when a single element held the key.
void note_dropped_extras(Context& context, const model::Extras& extras, std::string_view label) {
  for (const auto& m : extras) {
    if (m.key == "conn" || m.key == "bmopf_subtype") continue;
    context.dropped_extras[m.key].emplace_back(label);
  }
}

// Appends without looking for the name among the members, so repeated names stay in the table
// until ElementTable::finish.
void insert_element(Context&, ElementTable& table, std::string_view kind, const std::string& name,
                    Json element) {
  table.kind = kind;
  table.members.push_back(core::json::Member{name, std::move(element)});
}

// The finding is about the earlier record, though its label is equally that of the later one,
// which stays in the table.
void report_replaced(Context& context, std::string_view kind, std::string_view name) {
  std::string label(kind);
  label.append(" ").append(name);
  push_finding(context, codes::EMIT_BMOPF_RECORD_DROPPED, label,
               label + ": a later " + std::string(kind) +
                   " of the same name replaces it in the BMOPF table");
}

// Turns the gathered members into the table's object and leaves this table empty, so it belongs
// after the last insert_element.
Json ElementTable::finish(Context& context) {
  // Members are sorted through their positions and each moved once.
  std::vector<std::size_t> kept =
      kept_positions(context, kind, members.size(),
                     [this](std::size_t i) -> const std::string& { return members[i].key; });
  std::vector<core::json::Member> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(std::move(members[i]));
  // Discards the members that were not kept, together with the moved-from ones.
  members.clear();
  JsonObject o;
  o.assign_unsorted(std::move(out));
  return Json(std::move(o));
}

namespace {

// Made of constants only, with no time or other value that changes between runs. That is what lets
// place_provenance recognise an equal record from an earlier write.
Json provenance_record() {
  JsonObject r;
  r.insert_or_assign("producer", Json(std::string(kProducer)));
  r.insert_or_assign("producer_version", Json(std::string(kProducerVersion)));
  r.insert_or_assign("schema_status", Json("proposal"));
  r.insert_or_assign("schema_version", Json("0.2.0"));
  r.insert_or_assign("schema_commit", Json(std::string(kSchemaCommit)));
  r.insert_or_assign("schema_sha256", Json(std::string(kSchemaSha256)));
  r.insert_or_assign("schema_id", Json(std::string(kSchemaId020)));
  r.insert_or_assign("schema_retrieval_url", Json(std::string(kSchemaUri020)));
  r.insert_or_assign("schema_upstream_url", Json(std::string(kSchemaUpstreamUrl)));
  return Json(std::move(r));
}

void place_provenance(JsonObject& meta) {
  if (!meta.find("provenance")) meta.insert_or_assign("provenance", Json(JsonObject{}));
  Json* slot = meta.find("provenance");
  // A provenance copied from the source may be something other than an object. It is then left as
  // it is and no record is added.
  if (!slot->is_object()) return;
  JsonObject& prov = slot->as_object();
  Json record = provenance_record();
  // Looks for the first free key and never overwrites a record that differs. If "kelvane_bmopf"
  // holds another record, the new one goes to "kelvane_bmopf_1"; if an equal one turns up on the
  // way, nothing is added, so writing a document again does not pile up copies.
  for (std::uint64_t k = 0;; ++k) {
    std::string key = k == 0 ? "kelvane_bmopf" : "kelvane_bmopf_" + std::to_string(k);
    const Json* held = prov.find(key);
    if (!held) {
      prov.insert_or_assign(std::move(key), std::move(record));
      return;
    }
    if (core::json::json_equal(*held, record)) return;
  }
}

// The writer's own members are set first, then the source's meta is merged in under two lists:
// keys the writer owns are skipped without a finding, known descriptive keys are copied, and the
// others are reported as dropped. A "bmopf_meta" that is not an object is ignored.
Json write_meta(Context& context, const model::MulticonductorNetworkTables& t) {
  const bool v020 = context.schema_version != 0;
  JsonObject meta;
  meta.insert_or_assign("$schema", Json(std::string(v020 ? kSchemaUri020 : kSchemaUri010)));
  if (v020) meta.insert_or_assign("schema_version", Json("0.2.0"));
  meta.insert_or_assign("frequency", number_or_zero(context, t.base_frequency, "meta frequency"));
  JsonObject gen;
  gen.insert_or_assign("tool", Json(std::string(kProducer)));
  gen.insert_or_assign("version", Json(std::string(kProducerVersion)));
  meta.insert_or_assign("case_study_generator", Json(std::move(gen)));
  if (const Json* src = t.extras.find("bmopf_meta"); src && src->is_object()) {
    static constexpr std::string_view kOwn[] = {"$schema", "schema_version", "frequency",
                                                "case_study_generator"};
    static constexpr std::string_view kCopied[] = {"title",   "modified",     "description",
                                                   "license", "authors",      "created",
                                                   "version", "data_sources", "provenance"};
    for (const auto& m : src->as_object()) {
      auto is = [&](auto& list) {
        for (auto k : list)
          if (m.key == k) return true;
        return false;
      };
      // Keeps the source from overriding the schema, frequency and generator of the document being
      // written now.
      if (is(kOwn)) continue;
      if (is(kCopied)) {
        meta.insert_or_assign(m.key, m.value);
      } else {
        context.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                              "meta `" + m.key + "` has no slot in the BMOPF schema; dropped");
      }
    }
  }
  // Has to follow the copying above, which would otherwise replace the new record with the
  // source's provenance.
  if (v020) place_provenance(meta);
  return Json(std::move(meta));
}

Json point(double x, double y) {
  JsonArray a;
  a.emplace_back(x);
  a.emplace_back(y);
  return Json(std::move(a));
}

Json feature(JsonObject properties, std::string_view type, Json coordinates) {
  JsonObject geometry;
  geometry.insert_or_assign("type", Json(type));
  geometry.insert_or_assign("coordinates", std::move(coordinates));
  JsonObject f;
  f.insert_or_assign("type", Json("Feature"));
  f.insert_or_assign("properties", Json(std::move(properties)));
  f.insert_or_assign("geometry", Json(std::move(geometry)));
  return Json(std::move(f));
}

// Bus locations and line routes as a GeoJSON FeatureCollection under the
// document extras; nothing when the network has no finite location.
void write_geojson(Context& context, const model::MulticonductorNetworkTables& t,
                   JsonObject& extras) {
  JsonArray features;
  for (const auto& b : t.buses) {
    // A bus without a finite location is passed over without a finding, unlike a route with a bad
    // point below.
    if (!b.location || !std::isfinite(b.location->x) || !std::isfinite(b.location->y)) continue;
    JsonObject p;
    p.insert_or_assign("kind", Json("bus"));
    p.insert_or_assign("id", Json(b.id));
    features.push_back(feature(std::move(p), "Point", point(b.location->x, b.location->y)));
  }
  for (const auto& l : t.lines) {
    // A GeoJSON LineString needs at least two positions, so a shorter route is skipped.
    if (!l.route || l.route->size() < 2) continue;
    bool finite = std::all_of(l.route->begin(), l.route->end(), [](const model::DistLocation& q) {
      return std::isfinite(q.x) && std::isfinite(q.y);
    });
    // One bad point costs the whole route: leaving out just that point would join its neighbours
    // by a segment that the network does not have.
    if (!finite) {
      push_finding(context, codes::EMIT_BMOPF_FIELD_DROPPED, "line " + l.name,
                   "line " + l.name +
                       ": route with a nonfinite point cannot be written to GeoJSON; dropped");
      continue;
    }
    JsonArray coords;
    for (const auto& q : *l.route) coords.push_back(point(q.x, q.y));
    JsonObject p;
    p.insert_or_assign("kind", Json("line"));
    p.insert_or_assign("id", Json(l.name));
    p.insert_or_assign("bus_from", Json(l.bus_from));
    p.insert_or_assign("bus_to", Json(l.bus_to));
    features.push_back(feature(std::move(p), "LineString", Json(std::move(coords))));
  }
  if (features.empty()) return;
  // Features that compare equal keep their table order, which keeps the output the same from run
  // to run.
  std::stable_sort(features.begin(), features.end(),
                   [](const Json& a, const Json& b) { return geo::compare_features(a, b); });
  JsonObject space;
  // The candidate for the collection's top-level "crs"; `space` records the coordinate space
  // separately. It stays empty for diagram and unknown spaces, and for a projected space that
  // names none.
  std::optional<std::string> crs;
  if (!t.geo) {
    space.insert_or_assign("space", Json("unknown"));
  } else {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, core::geo::GeographicSpace>) {
            space.insert_or_assign("space", Json("geographic"));
            if (s.crs) space.insert_or_assign("crs", Json(*s.crs));
            // Without a stated system the default is assumed here only for the test at the end;
            // `space` gets no "crs" member in that case.
            crs = s.crs ? *s.crs : std::string("EPSG:4326");
          } else if constexpr (std::is_same_v<S, core::geo::ProjectedSpace>) {
            space.insert_or_assign("space", Json("projected"));
            if (s.crs) space.insert_or_assign("crs", Json(*s.crs));
            crs = s.crs;
          } else if constexpr (std::is_same_v<S, core::geo::DiagramSpace>) {
            space.insert_or_assign("space", Json("diagram"));
            if (s.canvas) {
              JsonObject canvas;
              // A non-finite canvas size becomes null here, so the later sweep finds no number to
              // replace by 0 or to report.
              auto num = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
              if (s.canvas->width) canvas.insert_or_assign("width", num(*s.canvas->width));
              if (s.canvas->height) canvas.insert_or_assign("height", num(*s.canvas->height));
              if (s.canvas->units) canvas.insert_or_assign("units", Json(*s.canvas->units));
              space.insert_or_assign("canvas", Json(std::move(canvas)));
            }
          } else {
            space.insert_or_assign("space", Json("unknown"));
          }
        },
        t.geo->space);
    if (t.geo->kind) space.insert_or_assign("kind", Json(model::text(*t.geo->kind)));
  }
  JsonObject fc;
  fc.insert_or_assign("type", Json("FeatureCollection"));
  fc.insert_or_assign("features", Json(std::move(features)));
  fc.insert_or_assign("kelvane_geo", Json(std::move(space)));
  // EPSG:4326 counts as the default and is not written at the top level. A projected space with
  // "EPSG:25832" shows it twice, here and within "kelvane_geo".
  if (crs && *crs != "EPSG:4326") fc.insert_or_assign("crs", Json(*crs));
  // Replaces a "geojson" member that came along with the copied extras.
  extras.insert_or_assign("geojson", Json(std::move(fc)));
}

// Values copied verbatim from extras may hold non-finite numbers when a
// network was built in memory; the document never does. The path of a value
// is spelt only when one is found.
struct PathFrame {
  // Frames sit on the stack of replace_non_finite and point to the frame of the enclosing value,
  // so a chain is valid only during the walk. `is_index` tells whether `index` or `key` names the
  // step.
  const PathFrame* parent;
  std::string_view key;
  std::size_t index;
  bool is_index;
};

// Spells the chain from the root down: the keys "extras" and "a", index 2 and key "x" give
// "extras.a[2].x". A null frame is the root and gives an empty text, which is why the first key
// gets no leading dot.
std::string path_text(const PathFrame* f) {
  if (!f) return {};
  std::string head = path_text(f->parent);
  if (f->is_index) return head + "[" + std::to_string(f->index) + "]";
  return head.empty() ? std::string(f->key) : head + "." + std::string(f->key);
}

// Walks the tree depth first and replaces bad numbers in place, with one finding for each. Only
// F64 values are tested, as the other kinds cannot hold NaN or an infinity.
void replace_non_finite(Context& context, Json& v, const PathFrame* at) {
  switch (v.kind()) {
    case core::json::Kind::F64:
      if (!std::isfinite(v.as_f64())) {
        context.findings.push(codes::EMIT_BMOPF_VALUE_DEFAULTED,
                              path_text(at) + ": nonfinite value emitted as 0");
        v = Json(0.0);
      }
      break;
    case core::json::Kind::Array: {
      auto& a = v.as_array();
      for (std::size_t i = 0; i < a.size(); ++i) {
        // Skips entries with nothing to test or descend into before a frame is made for them.
        if (a[i].kind() != core::json::Kind::F64 && !a[i].is_array() && !a[i].is_object()) continue;
        PathFrame f{at, {}, i, true};
        replace_non_finite(context, a[i], &f);
      }
      break;
    }
    case core::json::Kind::Object:
      for (auto& m : v.as_object()) {
        if (m.value.kind() != core::json::Kind::F64 && !m.value.is_array() && !m.value.is_object())
          continue;
        // The frame only views the member's key, which holds because the walk changes values and
        // never keys.
        PathFrame f{at, m.key, 0, false};
        replace_non_finite(context, m.value, &f);
      }
      break;
    default:
      break;
  }
}

}  // namespace

namespace {
// Every bus and line code reference of the tables, with whether it names a
// line code; `next_table()` before each table's references.
template <class Tables, class F, class Next>
void each_keyed_reference(Tables& t, F&& f, Next&& next_table) {
  // A table that refers to buses has to be listed here, or its references keep a spelling that
  // matches no key. `f` gets the stored string itself: const when keyed_references searches,
  // writable when it corrects its copy.
  next_table();
  for (auto& l : t.lines) f(false, l.bus_from), f(false, l.bus_to), f(true, l.linecode);
  next_table();
  for (auto& s : t.switches) f(false, s.bus_from), f(false, s.bus_to);
  next_table();
  for (auto& x : t.transformers)
    for (auto& w : x.windings) f(false, w.bus);
  next_table();
  for (auto& e : t.loads) f(false, e.bus);
  next_table();
  for (auto& e : t.generators) f(false, e.bus);
  next_table();
  for (auto& e : t.ibrs) f(false, e.bus);
  next_table();
  for (auto& e : t.shunts) f(false, e.bus);
  next_table();
  for (auto& e : t.capacitors) f(false, e.bus);
  next_table();
  for (auto& e : t.sources) f(false, e.bus);
}

// The exact keys of a table's rows (`key(row)`: a bus id, a line code's
// name), for references to them. A table's references mostly name the row
// after the one named last, that one, the one before it or the one after
// next (a feeder's elements follow its buses): those are compared first,
// and the keys are entered in an index only when a reference misses them.
template <class Row, class Key>
class ExactKeys {
 public:
  // Keeps a reference to the rows and later an index of their positions, so the rows must outlive
  // this object and keep their order and keys.
  ExactKeys(const std::vector<Row>& rows, Key key) : rows_(rows), key_(key) {}
  // The next references start from the first row again.
  void restart() { last_ = kNone; }
  [[gnu::always_inline]] bool contains(std::string_view ref) {
    // After a match at row 4 this tries rows 5, 4, 3 and 6. After a restart last_ is the largest
    // size_t, so last_ + 1 wraps to row 0 and last_ + 2 to row 1, while the other two fail the
    // bounds test in at(). At row 0, last_ - 1 wraps and fails in the same way.
    return at(last_ + 1, ref) || at(last_, ref) || at(last_ - 1, ref) || at(last_ + 2, ref) ||
           looked_up(ref);
  }

 private:
  [[gnu::always_inline]] bool at(std::size_t row, std::string_view ref) {
    if (row >= rows_.size() || !emit::same_text(key_(rows_[row]), ref)) return false;
    last_ = row;
    return true;
  }
  bool looked_up(std::string_view ref) {
    // The index is built at most once, on the first reference that the nearby rows miss, and it
    // survives restart().
    if (!indexed_) {
      indexed_ = true;
      index_.size_for(rows_.size());
      for (std::uint32_t i = 0; i < rows_.size(); ++i) {
        const std::string_view k = key_(rows_[i]);
        index_.enter(core::table::hash_text(k), i,
                     [&](std::uint32_t r) { return key_(rows_[r]) == k; });
      }
    }
    const std::uint32_t r = index_.find(core::table::hash_text(ref),
                                        [&](std::uint32_t e) { return key_(rows_[e]) == ref; });
    if (r == core::table::RecordIndex::kNone) return false;
    last_ = r;
    return true;
  }
  static constexpr std::size_t kNone = ~std::size_t{0};
  const std::vector<Row>& rows_;
  Key key_;
  // Row of the latest match, or kNone. It is only a hint for where to look first: a poor one costs
  // time but does not change the answer.
  std::size_t last_ = kNone;
  bool indexed_ = false;
  core::table::RecordIndex index_;
};

// OpenDSS names are not case-sensitive, so a feeder may spell one bus or
// line code in several cases; BMOPF's keys are exact. When a reference
// matches no key but one in another case, a copy of the tables with every
// such reference spelled as its key; else nothing (nothing is copied).
std::optional<model::MulticonductorNetworkTables> keyed_references(
    const model::MulticonductorNetworkTables& t) {
  ExactKeys buses(t.buses, [](const model::DistBus& b) { return std::string_view(b.id); });
  ExactKeys codes(t.linecodes,
                  [](const model::DistLineCode& c) { return std::string_view(c.name); });
  // Only the bus position restarts, since line codes are referred to from the line table alone.
  const auto next_table = [&] { buses.restart(); };
  bool off = false;
  each_keyed_reference(
      t,
      [&](bool code, const std::string& ref) {
        // The first miss settles the question, so later references are no longer looked up, though
        // the walk itself runs on.
        if (!off && !(code ? codes.contains(ref) : buses.contains(ref))) off = true;
      },
      next_table);
  if (!off) return std::nullopt;
  // From the lower-case name to the key as spelled. The values are views into `t`, which stays
  // unchanged while the copy is edited.
  core::table::TextHashMap<std::string_view> bus_keys, code_keys;
  for (const auto& b : t.buses) bus_keys.emplace(core::text::ascii_lower(b.id), b.id);
  for (const auto& c : t.linecodes) code_keys.emplace(core::text::ascii_lower(c.name), c.name);
  model::MulticonductorNetworkTables out = t;
  each_keyed_reference(
      out,
      [&](bool code, std::string& ref) {
        // The lookups still run against `t`, whose ids and names equal those of the copy because
        // only references are rewritten. With a bus "Bus1", the reference "BUS1" becomes "Bus1";
        // one that matches no key in any case is left as it is.
        if (code ? codes.contains(ref) : buses.contains(ref)) return;
        const auto& keys = code ? code_keys : bus_keys;
        if (auto it = keys.find(core::text::ascii_lower(ref)); it != keys.end())
          ref = std::string(it->second);
      },
      next_table);
  return out;
}
}  // namespace

Json write_document(Context& context, const model::MulticonductorNetwork& network) {
  // `t` below may refer into this copy, so it has to live until the document is finished.
  const auto keyed = keyed_references(network.tables());
  const auto& t = keyed ? *keyed : network.tables();
  context.transformer_extras.clear();
  // Streamed, the element tables are rendered as they are written; what
  // stays a tree (the frame, transformers, sources, resources, untyped
  // objects and extras) is settled as a whole and rendered around them.
  DocumentParts parts;
  parts.streamed = context.text != nullptr;
  JsonObject& doc = parts.tree;
  if (t.name) doc.insert_or_assign("name", Json(*t.name));
  doc.insert_or_assign("meta", write_meta(context, t));
  write_topology_tables(context, t, parts);
  write_injection_tables(context, t, parts);
  write_capacitors(context, t, parts);
  JsonObject transformers = write_transformers(context, t);
  if (!transformers.empty()) doc.insert_or_assign("transformer", Json(std::move(transformers)));

  JsonObject extras;
  // Assigns the object as a whole, so it must come before the steps below that add members to it.
  if (const Json* e = t.extras.find("bmopf_extras"); e && e->is_object()) extras = e->as_object();
  // Control profiles and IBRs go to the top level of the document under schema 0.2.0 and under
  // extras for 0.1.0.
  JsonObject& typed_target = context.schema_version != 0 ? doc : extras;
  write_control_profiles(context, t, typed_target);
  write_ibrs(context, t, typed_target);
  place_untyped(context, t, doc, extras);
  // Transformer data without a slot moves to extras under "transformer", replacing a member of
  // that name from the copied extras. It is read only here, after the steps that may fill it.
  if (!context.transformer_extras.empty()) {
    JsonObject te;
    for (auto& [k, v] : context.transformer_extras) te.insert_or_assign(k, std::move(v));
    extras.insert_or_assign("transformer", Json(std::move(te)));
    context.transformer_extras.clear();
  }
  // Cost fields live on generators, resources and sources; streamed
  // generators carry theirs as written (nothing to move), the others are
  // still trees here.
  settle_cost_fields(context, doc, extras);
  write_geojson(context, t, extras);
  // The extras join the tree before the sweep, so non-finite numbers copied into them are caught
  // as well.
  if (!extras.empty()) doc.insert_or_assign("extras", Json(std::move(extras)));
  report_unrepresented_classes(context, t);
  report_unwritten_values(context, t);
  for (const std::string& note : format::dss::dss_unapplied_edit_notes(t))
    context.findings.push(codes::EMIT_BMOPF_RECORD_DROPPED, note);
  // Rendered tables were written through the encoders and hold no
  // non-finite number, so sweeping the tree alone finds the same values in
  // the same order.
  Json out(std::move(doc));
  replace_non_finite(context, out, nullptr);
  // Without a text buffer the tree is the whole document and goes back to the caller.
  if (!parts.streamed) return out;
  // Earlier content of the buffer is discarded. The null value returned below goes with the filled
  // text, which lower_with recognises by its not being empty.
  context.text->clear();
  render_document(*context.text, out.as_object(), parts.tables);
  return Json();
}

}  // namespace kelvane::dist::format::bmopf::write
