/*
 * Converts geographic layers between stored JSON and the tx::geo types: decoding from a streaming
 * reader or a buffered value, encoding to a writer or a tree, and testing whether a path lands
 * inside a value. Small codec structs offer the same static functions, and the column tables near
 * the end combine them field by field into records. A coordinate space is captured into a buffer
 * even when streamed, so both roads end in one decoder. The codecs check shape; whether a feature
 * names an element and has finite coordinates is tested separately, on a finished layer.
 */
#include "kelvane/stored/geo_layer.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace kelvane::stored {

namespace geo = tx::geo;
using namespace engine;
using json::msg::invalid_type;
using json::msg::invalid_value;

namespace {

// The order is part of the contract: writers index this array with the variant's index(), and the
// decoder turns a position back into an alternative, with 0 geographic, 1 projected, 2 diagram and
// 3 unknown. Reordering it or the variant alone would mislabel stored spaces.
constexpr std::string_view kSpaces[] = {"geographic", "projected", "diagram", "unknown"};
// Positions here and in kKinds are cast straight to and from the enum values, so each array must
// list its names in enumerator order, starting at zero.
constexpr std::string_view kTargets[] = {"bus", "branch", "substation"};
constexpr std::string_view kKinds[] = {"source", "synthetic", "manual", "derived"};
constexpr std::string_view kGeometryKeys[] = {"point", "line_string"};

// Unit enumerations on the buffered road: a name, or a one-member map whose
// value is null or empty; never an index.
Result<std::size_t> unit_of(const Buf& b, std::span<const std::string_view> names) {
  // Anything that is neither a string nor an object is turned away here, so a bare number gets a
  // type error instead of being taken as a position.
  if (b.is_string() || b.is_object()) return json::unit_enum_of(b, names);
  return json::Error(invalid_type(json::Found::of(b), json::msg::kStringOrMap));
}

// Codec for an enum stored by name. The array is a template argument, so the name table is fixed
// per enum, and N must equal both its length and the number of enumerators, because write and tree
// index it without a bounds check.
template <class E, const std::string_view* Names, std::size_t N>
struct UnitEnum {
  using T = E;
  static constexpr std::span<const std::string_view> tokens{Names, N};
  static E at(std::size_t i) { return static_cast<E>(i); }
  static Result<E> read(Reader& r) {
    auto i = json::read_unit_enum(r, tokens, false);
    if (!i.ok()) return std::move(i).error();
    return static_cast<E>(**i);
  }
  static Result<E> read_buf(Buf& b) {
    auto i = unit_of(b, std::span(Names, N));
    if (!i.ok()) return std::move(i).error();
    return static_cast<E>(*i);
  }
  static void write(Writer& w, E e) { w.string(Names[static_cast<std::size_t>(e)]); }
  static Tree tree(E e) { return Tree(Names[static_cast<std::size_t>(e)]); }
  // A scalar has no children, so only the empty path resolves.
  static bool resolve(E, Ptr p) { return p.empty(); }
};

using Target = UnitEnum<geo::GeoTargetKind, kTargets, 3>;
using Kind = UnitEnum<geo::LocationKind, kKinds, 4>;

// An optional location kind: null is none.
using OptKind = OptUnitEnum<Kind>;

// A coordinate pair: exactly two stored floats.
struct Pair {
  using T = geo::GeoPoint;
  static constexpr std::string_view kExpect = "an array of length 2";
  static Result<T> read(Reader& r) {
    auto v = json::read_fixed(r, 2, kExpect, [](Reader& x) { return F64::read(x); });
    if (!v.ok()) return std::move(v).error();
    return T{(*v)[0], (*v)[1]};
  }
  static Result<T> read_buf(Buf& b) {
    if (!b.is_array()) return json::Error(invalid_type(json::Found::of(b), kExpect));
    auto& a = b.as_array();
    // Length is checked before either element is decoded, so a wrong count is reported ahead of a
    // bad coordinate. Too few and too many differ in the expectation they state: one element is
    // measured against kExpect, three against a sequence of two.
    if (a.size() < 2) return json::Error(json::msg::invalid_length(a.size(), kExpect));
    if (a.size() > 2)
      return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(2)));
    auto x = F64::read_buf(a[0]);
    if (!x.ok()) return std::move(x).error();
    auto y = F64::read_buf(a[1]);
    if (!y.ok()) return std::move(y).error();
    return T{*x, *y};
  }
  static void write(Writer& w, const T& p) {
    w.begin_array();
    F64::write(w, p.x);
    F64::write(w, p.y);
    w.end_array();
  }
  static Tree tree(const T& p) {
    Tree::Array a;
    a.push_back(F64::tree(p.x));
    a.push_back(F64::tree(p.y));
    return Tree(std::move(a));
  }
  static bool resolve(const T&, Ptr p) {
    // Path parts are compared as text, so "0" and "1" reach a coordinate while "00" or "2" does
    // not, and nothing lies below a coordinate.
    return p.empty() || (p.size() == 1 && (p[0] == "0" || p[0] == "1"));
  }
};

// The geometry: an object with one member, "point" or "line_string".
struct Geometry {
  using T = geo::GeoGeometry;

  static json::Error unit_variant() {
    return json::Error(invalid_type(json::Found::other("unit variant"), "newtype variant"));
  }
  static std::optional<std::size_t> variant_of(std::string_view key) {
    for (std::size_t i = 0; i < 2; ++i)
      if (kGeometryKeys[i] == key) return i;
    return std::nullopt;
  }

  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    // A bare string can never be a geometry, but the error depends on its text: "point" is a known
    // name lacking its content and gives the unit variant error, while an unlisted name gives
    // unknown variant.
    if (c == '"') {
      auto s = r.read_string();
      if (!s.ok()) return std::move(s).error();
      json::Error e = variant_of(*s) ? unit_variant()
                                     : json::Error(json::msg::unknown_variant(*s, kGeometryKeys));
      r.place(e);
      return e;
    }
    if (c != '{') return r.fail_here(json::Syntax::ExpectedValue);
    // Once the object is open, each failing return before end_object calls leave() first to
    // balance begin_object. A new early exit in this stretch needs the same call.
    KELVANE_JSON_TRY(r.begin_object());
    bool first = true;
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more.ok()) {
      r.leave();
      return std::move(more).error();
    }
    // An empty object has no variant name to choose by, so it is a syntax error here.
    if (!*more) {
      r.leave();
      return r.fail_here(json::Syntax::ExpectedValue);
    }
    auto variant = variant_of(key);
    if (!variant) {
      json::Error e(json::msg::unknown_variant(key, kGeometryKeys));
      r.place(e);
      r.leave();
      return e;
    }
    Status colon = r.expect_colon();
    if (!colon.ok()) {
      r.leave();
      return colon.error();
    }
    T out;
    if (*variant == 0) {
      auto p = Pair::read(r);
      if (!p.ok()) {
        r.leave();
        return std::move(p).error();
      }
      out = *p;
    } else {
      auto l = List<Pair>::read(r);
      if (!l.ok()) {
        r.leave();
        return std::move(l).error();
      }
      out = geo::GeoLineString{std::move(*l)};
    }
    // Exactly one member is allowed, so anything but the closing brace fails, even a comma:
    // {"point":[1,2],"line_string":[]} is refused right after the pair.
    if (r.peek() != '}') {
      r.leave();
      return r.fail_here(json::Syntax::ExpectedValue);
    }
    KELVANE_JSON_TRY(r.end_object());
    return out;
  }

  static Result<T> read_buf(Buf& b) {
    if (b.is_string()) {
      if (variant_of(b.as_string())) return unit_variant();
      return json::Error(json::msg::unknown_variant(b.as_string(), kGeometryKeys));
    }
    if (!b.is_object())
      return json::Error(invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    auto& o = b.as_object();
    // This rejects both the empty object and one with several members, which is also what makes
    // taking *o.begin() below valid.
    if (o.size() != 1)
      return json::Error(invalid_value(json::Found::map(), json::msg::kSingleKeyMap));
    auto& m = *o.begin();
    auto variant = variant_of(m.key);
    if (!variant) return json::Error(json::msg::unknown_variant(m.key, kGeometryKeys));
    if (*variant == 0) {
      auto p = Pair::read_buf(m.value);
      if (!p.ok()) return std::move(p).error();
      return T(*p);
    }
    auto l = List<Pair>::read_buf(m.value);
    if (!l.ok()) return std::move(l).error();
    return T(geo::GeoLineString{std::move(*l)});
  }

  static void write(Writer& w, const T& g) {
    w.begin_object();
    if (auto* p = std::get_if<geo::GeoPoint>(&g)) {
      w.key("point");
      Pair::write(w, *p);
    } else {
      // The else branch assumes that a geometry which is not a point is a line string; a third
      // alternative would make std::get throw here, and likewise in tree and resolve.
      w.key("line_string");
      List<Pair>::write(w, std::get<geo::GeoLineString>(g).points);
    }
    w.end_object();
  }
  static Tree tree(const T& g) {
    Tree::Object o;
    if (auto* p = std::get_if<geo::GeoPoint>(&g))
      o.insert_or_assign("point", Pair::tree(*p));
    else
      o.insert_or_assign("line_string", List<Pair>::tree(std::get<geo::GeoLineString>(g).points));
    return Tree(std::move(o));
  }
  static bool resolve(const T& g, Ptr p) {
    if (p.empty()) return true;
    // The first part must name the alternative actually held, and the rest goes to its codec. For
    // a point, "point" then "1" resolves to y, while "line_string" does not resolve at all.
    if (auto* pt = std::get_if<geo::GeoPoint>(&g))
      return p[0] == "point" && Pair::resolve(*pt, p.subspan(1));
    return p[0] == "line_string" &&
           List<Pair>::resolve(std::get<geo::GeoLineString>(g).points, p.subspan(1));
  }
};

// ---------------------------------------------------------------------------
// The coordinate space of a layer record.

const std::optional<std::string>* crs_of(const geo::CoordinateSpace& s) {
  // The result has two levels: a null pointer means this kind of space has no such member, and a
  // pointer to an empty optional means it has one that is unset. Callers test both. The pointer
  // refers into s and must not outlive it.
  if (auto* g = std::get_if<geo::GeographicSpace>(&s)) return &g->crs;
  if (auto* p = std::get_if<geo::ProjectedSpace>(&s)) return &p->crs;
  return nullptr;
}
const std::optional<geo::Canvas>* canvas_of(const geo::CoordinateSpace& s) {
  if (auto* d = std::get_if<geo::DiagramSpace>(&s)) return &d->canvas;
  return nullptr;
}

// Decodes the tag to a position in kSpaces. Off the text road an unsigned number is accepted too:
// 2 selects diagram and 4 is an invalid value. On the text road the same 2 falls through to the
// type error.
Result<std::size_t> space_tag(const Buf& b, bool text_road) {
  if (b.is_string()) {
    for (std::size_t i = 0; i < 4; ++i)
      if (kSpaces[i] == b.as_string()) return i;
    return json::Error(json::msg::unknown_variant(b.as_string(), kSpaces));
  }
  if (!text_road && b.kind() == json::Kind::U64) {
    if (b.as_u64() < 4) return static_cast<std::size_t>(b.as_u64());
    return json::Error(invalid_value(json::Found::of(b), json::msg::variant_index(4)));
  }
  return json::Error(invalid_type(json::Found::of(b), json::msg::kVariantIdentifier));
}

// The variant's members from the collected ones (object form).
Result<geo::CoordinateSpace> space_members(std::size_t tag,
                                           std::vector<json::OrderedObj::Member*>& ms) {
  // An unknown space carries no data, so whatever other members were collected are ignored without
  // being decoded.
  if (tag == 3) return geo::CoordinateSpace(geo::UnknownSpace{});
  const std::string_view key = tag == 2 ? "canvas" : "crs";
  bool seen = false;
  std::optional<std::string> crs;
  std::optional<geo::Canvas> canvas;
  for (auto* m : ms) {
    // Members that do not belong to the chosen space are skipped, so a canvas beside a geographic
    // tag is neither an error nor kept.
    if (m->key != key) continue;
    // A separate flag is needed because the optional stays empty after a null value; testing it
    // would miss the duplicate in a null crs followed by a second crs.
    if (seen) return json::Error(json::msg::duplicate_field(key));
    seen = true;
    if (tag == 2) {
      auto c = Opt<Rec<geo::Canvas>>::read_buf(m->value);
      if (!c.ok()) return std::move(c).error();
      canvas = std::move(*c);
    } else {
      auto t = Opt<Text>::read_buf(m->value);
      if (!t.ok()) return std::move(t).error();
      crs = std::move(*t);
    }
  }
  if (tag == 0) return geo::CoordinateSpace(geo::GeographicSpace{std::move(crs)});
  if (tag == 1) return geo::CoordinateSpace(geo::ProjectedSpace{std::move(crs)});
  return geo::CoordinateSpace(geo::DiagramSpace{std::move(canvas)});
}

struct Space {
  using T = geo::CoordinateSpace;
  static Result<T> read(Reader& r) {
    // The tag may come after the members whose meaning it decides, so the whole value is captured
    // before decoding.
    return read_captured<T>(r, json::msg::internally_tagged("CoordinateSpace"),
                            &coordinate_space_from_buffered);
  }
  static Result<T> read_buf(Buf& b) { return coordinate_space_from_buffered(b, false); }
  static void write(Writer& w, const T& s) {
    w.begin_object();
    write_space_members(w, s);
    w.end_object();
  }
  static Tree tree(const T& s) {
    Tree::Object o;
    tree_space_members(o, s);
    return Tree(std::move(o));
  }
  static bool resolve(const T& s, Ptr p) {
    // The empty check must come first, since space_member_resolves reads p[0]. Its "not a space
    // member" answer becomes false because nothing else lives in this object.
    return p.empty() || space_member_resolves(s, p).value_or(false);
  }
};

}  // namespace

// Writes members only, without braces, so the caller must already have an object open. An unset
// crs or canvas is left out instead of written as null. The tree and resolve counterparts follow
// the same presence rule and must change together with this one.
void write_space_members(Writer& w, const geo::CoordinateSpace& s) {
  w.key("space");
  w.string(kSpaces[s.index()]);
  if (auto* crs = crs_of(s); crs && *crs) {
    w.key("crs");
    w.string(**crs);
  }
  if (auto* canvas = canvas_of(s); canvas && *canvas) {
    w.key("canvas");
    Rec<geo::Canvas>::write(w, **canvas);
  }
}

void tree_space_members(Tree::Object& o, const geo::CoordinateSpace& s) {
  o.insert_or_assign("space", Tree(kSpaces[s.index()]));
  if (auto* crs = crs_of(s); crs && *crs) o.insert_or_assign("crs", Tree(**crs));
  if (auto* canvas = canvas_of(s); canvas && *canvas)
    o.insert_or_assign("canvas", Rec<geo::Canvas>::tree(**canvas));
}

// Three answers: true or false when the name belongs to a space, and nullopt when it does not,
// leaving the caller free to look elsewhere. With an unset crs, "crs" gives false, while "kind"
// gives nullopt. The path must not be empty.
std::optional<bool> space_member_resolves(const geo::CoordinateSpace& s, Ptr p) {
  if (p[0] == "space") return p.size() == 1;
  if (p[0] == "crs") {
    auto* crs = crs_of(s);
    return crs && *crs && p.size() == 1;
  }
  if (p[0] == "canvas") {
    auto* canvas = canvas_of(s);
    return canvas && *canvas && Rec<geo::Canvas>::resolve(**canvas, p.subspan(1));
  }
  return std::nullopt;
}

Result<geo::CoordinateSpace> coordinate_space_from_buffered(Buf& b, bool text_road) {
  if (b.is_object()) {
    std::optional<std::size_t> tag;
    // Holds pointers into the buffered object, which stays in place until space_members has
    // decoded them. Their values are not looked at before the tag is known, so
    // {"crs":"x","space":"projected"} works in either order.
    std::vector<json::OrderedObj::Member*> members;
    for (auto& m : b.as_object().members()) {
      if (m.key == "space") {
        if (tag) return json::Error(json::msg::duplicate_field("space"));
        auto t = space_tag(m.value, text_road);
        if (!t.ok()) return std::move(t).error();
        tag = *t;
      } else {
        members.push_back(&m);
      }
    }
    if (!tag) return json::Error(json::msg::missing_field("space"));
    return space_members(*tag, members);
  }
  if (b.is_array()) {
    auto& a = b.as_array();
    if (a.empty()) return json::Error(json::msg::missing_field("space"));
    auto t = space_tag(a[0], text_road);
    if (!t.ok()) return std::move(t).error();
    // In the array form the tag comes first, followed by at most one value, or none for an unknown
    // space. The reported length leaves out the tag: three elements under "geographic" give length
    // 2 against 1. Unlike the object form, surplus content is an error here.
    const std::size_t allowed = *t == 3 ? 0 : 1;
    if (a.size() - 1 > allowed) {
      return json::Error(
          json::msg::invalid_length(a.size() - 1, json::msg::elements_in_sequence(allowed)));
    }
    switch (*t) {
      case 0:
      case 1: {
        std::optional<std::string> crs;
        // The value may be left off, so an array holding just the tag yields a space with its
        // member unset.
        if (a.size() > 1) {
          auto c = Opt<Text>::read_buf(a[1]);
          if (!c.ok()) return std::move(c).error();
          crs = std::move(*c);
        }
        if (*t == 0) return geo::CoordinateSpace(geo::GeographicSpace{std::move(crs)});
        return geo::CoordinateSpace(geo::ProjectedSpace{std::move(crs)});
      }
      case 2: {
        std::optional<geo::Canvas> canvas;
        if (a.size() > 1) {
          auto c = Opt<Rec<geo::Canvas>>::read_buf(a[1]);
          if (!c.ok()) return std::move(c).error();
          canvas = std::move(*c);
        }
        return geo::CoordinateSpace(geo::DiagramSpace{std::move(canvas)});
      }
      // Only tag 3 gets here, because space_tag returns nothing above 3.
      default:
        return geo::CoordinateSpace(geo::UnknownSpace{});
    }
  }
  return json::Error(
      invalid_type(json::Found::of(b), json::msg::internally_tagged("CoordinateSpace")));
}

}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// All four columns are optional, so this table accepts a key that identifies nothing;
// check_geo_layer is what demands an identity. The tables run from inner to outer, each later one
// using the record before it.
KELVANE_TABLE(tx::geo::ElementKey, "struct ElementKey",
              KELVANE_COLS_WITH((Opt<Text>, Mark::Defaulted, Put::OmitAbsent), uid, id, name),
              KELVANE_COLS_WITH((Opt<Usize>, Mark::Defaulted, Put::OmitAbsent), index));

// Target, key and geometry lack the Defaulted mark that the remaining columns carry.
KELVANE_TABLE(tx::geo::GeoFeature, "struct GeoFeature", KELVANE_COLS(stored::Target, target),
              KELVANE_COLS(Rec<tx::geo::ElementKey>, key), KELVANE_COLS(stored::Geometry, geometry),
              KELVANE_COLS_WITH((Opt<Text>, Mark::Defaulted, Put::OmitAbsent), from, to),
              KELVANE_COLS_WITH((stored::OptKind, Mark::Defaulted, Put::OmitAbsent), kind));

KELVANE_TABLE(tx::geo::GeoLayer, "struct GeoLayer", KELVANE_COLS(stored::Space, space),
              KELVANE_COLS_WITH((stored::OptKind, Mark::Defaulted, Put::OmitAbsent), kind),
              KELVANE_COLS_WITH((List<Rec<tx::geo::GeoFeature>>, Mark::Defaulted, Put::OmitAbsent),
                                features));

// Explicit instantiation generates the layer's member definitions in this translation unit, after
// the tables they draw on.
template struct Declared<tx::geo::GeoLayer>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// Returns a message for the first failing feature, numbered from zero, or nullopt when all pass. A
// layer without features passes, and the layer's own space and kind are not examined.
std::optional<std::string> check_geo_layer(const geo::GeoLayer& layer) {
  for (std::size_t i = 0; i < layer.features.size(); ++i) {
    const geo::GeoFeature& f = layer.features[i];
    // Presence is what counts, not the value, so an index of 0 names an element. A branch may
    // instead be identified by its two ends, but it needs both; for a bus or substation, from and
    // to do not help.
    const bool named = f.key.uid || f.key.id || f.key.name || f.key.index ||
                       (f.target == geo::GeoTargetKind::branch && f.from && f.to);
    if (!named) return "geo feature " + std::to_string(i) + " names no element";
    bool finite = true;
    if (auto* p = std::get_if<geo::GeoPoint>(&f.geometry)) {
      finite = std::isfinite(p->x) && std::isfinite(p->y);
    } else {
      const auto& pts = std::get<geo::GeoLineString>(f.geometry).points;
      // Starting from "not empty" makes a line without points fail with the same message. A single
      // finite point is enough to pass, and one non-finite coordinate keeps the result false for
      // the rest of the loop.
      finite = !pts.empty();
      for (const geo::GeoPoint& q : pts)
        finite = finite && std::isfinite(q.x) && std::isfinite(q.y);
    }
    if (!finite) return "geo feature " + std::to_string(i) + " has no finite geometry";
  }
  return std::nullopt;
}

}  // namespace kelvane::stored
