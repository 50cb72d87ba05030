// Key tables of the balanced network record and its element records, and
// the few codecs whose forms are their own (the tagged load voltage model,
// the capability map, the coordinate space).
#include "kelvane/stored/network.hpp"

#include <array>
#include <utility>

#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/common_tables.hpp"
#include "kelvane/stored/detailed.hpp"
#include "kelvane/stored/geo_layer.hpp"

namespace kelvane::stored {

namespace net = tx::network;
using namespace engine;
using json::msg::struct_named;

namespace {

constexpr std::string_view kVariantIdentifier = "variant identifier";

// ---------------------------------------------------------------------------
// Tables held by the network body: each read list becomes a new shared
// block.

template <class C>
struct SharedList : ReadAs<List<C>, net::Shared<std::vector<typename C::T>>> {
  using typename SharedList::ReadAs::T;
  // Writing, tree building and pointer lookup go to the plain list codec on the vector inside the
  // shared block. Only reading, taken from the base, has to build a new block.
  static void write(Writer& w, const T& x) { List<C>::write(w, x.get()); }
  static Tree tree(const T& x) { return List<C>::tree(x.get()); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x.get(), p); }
};

using UidSetT = net::Shared<net::GeneratedUids>;
// Stores the set of generated uids as an ordinary array of strings. Both roads read a list of text
// first and build the set from it.
struct UidSet {
  using T = UidSetT;
  // The common end of both readers. The set is built from the whole range at once, because the
  // shared block takes a finished set.
  static T of(std::vector<std::string>&& v) { return T(net::GeneratedUids(v.begin(), v.end())); }
  static Result<T> read(Reader& r) {
    auto v = List<Text>::read(r);
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static Result<T> read_buf(Buf& b) {
    auto v = List<Text>::read_buf(b);
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  // The strings go out in the set's own iteration order, which need not be the order in which they
  // were read if the set arranges its members differently.
  static void write(Writer& w, const T& x) {
    w.begin_array();
    for (std::string_view s : x.get()) w.string(s);
    w.end_array();
  }
  static Tree tree(const T& x) {
    Tree::Array a;
    for (std::string_view s : x.get()) a.push_back(Tree(s));
    return Tree(std::move(a));
  }
  // An element is a plain string with nothing below it. With three uids, "2" resolves, while "3"
  // and "2/x" do not, and neither does a token that is no index.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    auto i = index_token(p.front());
    return i && *i < x.get().size() && p.size() == 1;
  }
};

// Fixed arrays of three ("an array of length 3").
template <class C>
struct Three {
  using T = std::array<typename C::T, 3>;
  static constexpr std::string_view kExpect = "an array of length 3";
  // Needs at least three elements and takes the first three. `from` is its only caller and asks
  // fixed_on for a length of three before it comes here.
  static T of(std::vector<typename C::T>&& v) {
    T out;
    for (std::size_t i = 0; i < 3; ++i) out[i] = std::move(v[i]);
    return out;
  }
  // One body serves both roads: `Src` is the text reader or the buffered value, and read_on picks
  // the matching read function of the element codec.
  template <class Src>
  static Result<T> from(Src& src) {
    auto v = fixed_on(src, 3, kExpect, [](Src& x) { return read_on<C>(x); });
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static Result<T> read(Reader& r) { return from(r); }
  static Result<T> read_buf(Buf& b) { return from(b); }
  // Writing needs no code of its own. The array is handed to the list codec, so the written form
  // is a plain array of three elements.
  static void write(Writer& w, const T& x) { List<C>::write(w, x); }
  static Tree tree(const T& x) { return List<C>::tree(x); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x, p); }
};

}  // namespace
}  // namespace kelvane::stored

// ---------------------------------------------------------------------------
// Key tables. Position = declaration order = positional order = write order.

namespace kelvane::stored::engine {

// Used for the single location of a bus and for each point of a branch route, so a change to these
// columns changes both forms.
KELVANE_TABLE(net::Location, "struct Location", KELVANE_COLS(F64, x, y),
              KELVANE_COLS_WITH((OptEnum<net::LocationKind>, M::Defaulted, P::OmitAbsent), kind));

// Stands ahead of the Model codec, which reads, writes and resolves the variant through this
// table. The tag "kind" is not a column here; Model adds it itself.
KELVANE_TABLE(net::LoadZip, "struct variant LoadVoltageModel::Zip",
              KELVANE_COLS(F64, p_constant_power, q_constant_power, p_constant_current,
                           q_constant_current, p_constant_impedance, q_constant_impedance),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), v_nom),
              KELVANE_COLS_WITH((Opt<I32>, M::Defaulted), load_type),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), scaling));

// v_nom sits between the two pairs. Counted from 0, the positions are p 0, q 1, v_nom 2, gamma_p 3
// and gamma_q 4, and moving v_nom to the end would shift the exponents in the array form.
KELVANE_TABLE(net::LoadExponential, "struct variant LoadVoltageModel::Exponential",
              KELVANE_COLS(F64, p, q), KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), v_nom),
              KELVANE_COLS(F64, gamma_p, gamma_q));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// ---------------------------------------------------------------------------
// The load voltage model: internally tagged by "kind". Its body is captured
// on both roads and the variant read from the capture, so its failures carry
// the position behind the model.

constexpr std::array<std::string_view, 3> kModelTags = {"constant_power", "zip", "exponential"};
constexpr std::string_view kModelExpect = "internally tagged enum LoadVoltageModel";

// Builds the variant from the index of its tag in kModelTags and the captured body. The case
// numbers must follow the order of that array: 0 is constant power, 1 is zip, and the default
// stands for 2, exponential.
Result<net::LoadVoltageModel> model_from(std::size_t tag, Buf& rest) {
  switch (tag) {
    case 0:
      // Constant power has no members, so an array body may hold no elements: two leftover
      // elements are reported as length 2 where 0 was expected. An object body is not looked into,
      // so members it may hold are ignored here.
      if (rest.is_array() && !rest.as_array().empty()) {
        return json::Error(
            json::msg::invalid_length(rest.as_array().size(), json::msg::elements_in_sequence(0)));
      }
      return net::LoadVoltageModel(net::LoadConstantPower{});
    case 1: {
      // Reading fills a record that starts from its default state. A failure returns from the
      // macro, so a half-filled record never reaches the variant.
      net::LoadZip z;
      KELVANE_JSON_TRY(read_record(rest, TableOf<net::LoadZip>::table, z));
      return net::LoadVoltageModel(std::move(z));
    }
    default: {
      net::LoadExponential e;
      KELVANE_JSON_TRY(read_record(rest, TableOf<net::LoadExponential>::table, e));
      return net::LoadVoltageModel(std::move(e));
    }
  }
}

// Tag key, tag names and expectation text are bundled once, so both roads look for the same tag
// and report the same type name.
constexpr TaggedForm kModelForm{"kind", kModelTags, kModelExpect};

// The written members after the tag, straight from the text.
std::optional<net::LoadVoltageModel> written_model(std::size_t tag, Reader& r) {
  // An empty result carries no message; it only says that the text did not have the expected
  // written shape. The case numbers follow kModelTags here as well, and must change together with
  // those in model_from.
  switch (tag) {
    case 0:
      // Accepts constant power only if the object closes directly after the tag. A further member
      // gives an empty result here, although model_from would ignore it.
      if (r.peek() != '}' || !r.end_object().ok()) return std::nullopt;
      return net::LoadVoltageModel(net::LoadConstantPower{});
    case 1:
      if (auto z = written_variant<net::LoadZip>(r)) return net::LoadVoltageModel(std::move(*z));
      return std::nullopt;
    default:
      if (auto e = written_variant<net::LoadExponential>(r))
        return net::LoadVoltageModel(std::move(*e));
      return std::nullopt;
  }
}

// The model itself; null is read and written by `Opt`.
struct Model {
  using T = net::LoadVoltageModel;

  // Hands read_tagged both ways to build a variant: model_from for a captured body and
  // written_model for members read directly from the text.
  static Result<T> read(Reader& r) { return read_tagged(r, kModelForm, model_from, written_model); }

  // There is no text to read directly on this road, so model_from alone builds the variant.
  static Result<T> read_buf(Buf& b) { return tagged_of(b, kModelForm, model_from); }

  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("kind");
    // The variant's index selects the tag, so the alternatives of LoadVoltageModel must stay in
    // the order of kModelTags. Swapping two of them would write a body under the wrong tag.
    w.string(kModelTags[x.index()]);
    if (const auto* z = std::get_if<net::LoadZip>(&x)) {
      // The tag goes first and the members follow in table order. Each key is written without a
      // test, so a column that is to be left out when absent would need its own condition here.
      // The same holds for the loop of the exponential model.
      for (const auto& c : TableOf<net::LoadZip>::table.cols) {
        w.key(c.key);
        c.write(w, *z);
      }
    } else if (const auto* e = std::get_if<net::LoadExponential>(&x)) {
      for (const auto& c : TableOf<net::LoadExponential>::table.cols) {
        w.key(c.key);
        c.write(w, *e);
      }
    }
    w.end_object();
  }

  static Tree tree(const T& x) {
    // The empty object already is the tree of constant power before its tag. For the other two
    // models it is replaced by the tree of their record.
    Tree t(Tree::Object{});
    if (const auto* z = std::get_if<net::LoadZip>(&x)) t = Rec<net::LoadZip>::tree(*z);
    if (const auto* e = std::get_if<net::LoadExponential>(&x))
      t = Rec<net::LoadExponential>::tree(*e);
    // Must come after the assignments above, since they replace the whole object and would drop a
    // tag inserted earlier.
    t.as_object().insert_or_assign("kind", Tree(kModelTags[x.index()]));
    return t;
  }

  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    // The tag is no column of the record tables, so it is answered here before they are asked. It
    // has nothing below it: "kind" resolves and "kind/x" does not.
    if (p.front() == "kind") return p.size() == 1;
    if (const auto* z = std::get_if<net::LoadZip>(&x))
      return resolve_record(TableOf<net::LoadZip>::table, *z, p);
    if (const auto* e = std::get_if<net::LoadExponential>(&x))
      return resolve_record(TableOf<net::LoadExponential>::table, *e, p);
    // Reached for constant power, whose only member is the tag handled above.
    return false;
  }
};
using LoadModel = Opt<Model, core::memory::OptionalBox<net::LoadVoltageModel>>;

// ---------------------------------------------------------------------------
// Generator capabilities: a map of stored floats keyed by the eleven names;
// other names are dropped, a repeated name keeps its later value.

using CapsMember = std::optional<double> net::GeneratorCaps::*;
// Pairs a stored name with the member that holds its value. Reading, writing, tree building and
// pointer lookup all walk the same list of these pairs, so a new capability needs only a new pair
// there.
struct CapName {
  std::string_view key;
  CapsMember member;
};
constexpr CapName kCaps[] = {
    {"pc1", &net::GeneratorCaps::pc1},           {"pc2", &net::GeneratorCaps::pc2},
    {"qc1min", &net::GeneratorCaps::qc1min},     {"qc1max", &net::GeneratorCaps::qc1max},
    {"qc2min", &net::GeneratorCaps::qc2min},     {"qc2max", &net::GeneratorCaps::qc2max},
    {"ramp_agc", &net::GeneratorCaps::ramp_agc}, {"ramp_10", &net::GeneratorCaps::ramp_10},
    {"ramp_30", &net::GeneratorCaps::ramp_30},   {"ramp_q", &net::GeneratorCaps::ramp_q},
    {"apf", &net::GeneratorCaps::apf},
};

// A name without a match leaves the record as it was. Its value must still be a stored float,
// because both readers decode the value before they call this: an unknown name with an ordinary
// word as its value is refused, not dropped.
void set_cap(net::GeneratorCaps& caps, std::string_view key, double v) {
  for (const auto& c : kCaps)
    if (c.key == key) caps.*(c.member) = v;
}

// Stores the capabilities as an object that holds only the values present. The record itself is
// not optional, so null and an empty object both read as a record with no capability set.
struct Caps {
  using T = net::GeneratorCaps;
  static Result<T> read(Reader& r) {
    T caps;
    int c = r.peek();
    // A peek of -1 means the input has ended, which is reported as a missing value and not as a
    // wrong type.
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return caps;
    }
    if (c != '{') return json::refuse_next(r, json::msg::kMap);
    Status read = read_members(r, [&](std::string_view key) -> Status {
      // The key is copied before the reader moves on, because set_cap needs it after the value has
      // been read, when the view may no longer hold.
      std::string k(key);
      KELVANE_JSON_TRY(r.expect_colon());
      auto v = F64::read(r);
      if (!v.ok()) return std::move(v).error();
      set_cap(caps, k, *v);
      return {};
    });
    if (!read.ok()) return std::move(read).error();
    return caps;
  }
  static Result<T> read_buf(Buf& b) {
    T caps;
    // Null is accepted as on the text road. A value that is neither null nor an object is refused
    // with the type that was found.
    if (b.is_null()) return caps;
    if (!b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kMap));
    for (auto& m : b.as_object()) {
      auto v = F64::read_buf(m.value);
      if (!v.ok()) return std::move(v).error();
      set_cap(caps, m.key, *v);
    }
    return caps;
  }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    for (const auto& c : kCaps) {
      // Absent capabilities are left out, not written as null. With none set the result is an
      // empty object, which reads back as the same record.
      if (!(x.*(c.member))) continue;
      w.key(c.key);
      w.f64(*(x.*(c.member)));
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    for (const auto& c : kCaps)
      if (x.*(c.member)) o.insert_or_assign(std::string(c.key), F64::tree(*(x.*(c.member))));
    return Tree(std::move(o));
  }
  // A known name resolves only while its value is present. With pc1 alone set, "pc1" resolves, and
  // "pc2" and "pc1/0" do not.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    for (const auto& c : kCaps)
      if (c.key == p.front()) return (x.*(c.member)).has_value() && p.size() == 1;
    return false;
  }
};

// ---------------------------------------------------------------------------
// The coordinate space of the network (object form only): "space" is the
// tag, "crs" belongs to the geographic and projected spaces, "canvas" to the
// diagram space, "kind" to all.

constexpr std::array<std::string_view, 4> kSpaces = {"geographic", "projected", "diagram",
                                                     "unknown"};

// Holds the members while an object is read. The keys come in any order, so a crs or a canvas may
// arrive before the tag that decides whether it is of use.
struct GeoParts {
  std::optional<std::size_t> space;
  std::optional<std::string> crs;
  std::optional<net::Canvas> canvas;
  std::optional<net::LocationKind> kind;
};

// Needs `space` to be set; both readers refuse an object without it before they call this. Members
// that do not belong to the chosen space are dropped: an "unknown" space with a crs loses the crs.
net::GeoMeta geo_of(GeoParts&& g) {
  net::GeoMeta m;
  // The cases are positions in kSpaces: 0 geographic, 1 projected, 2 diagram, and the default for
  // 3, unknown. Since `write` goes back from the variant's index to the name, all three orders
  // must agree.
  switch (*g.space) {
    case 0:
      m.space = net::GeographicSpace{std::move(g.crs)};
      break;
    case 1:
      m.space = net::ProjectedSpace{std::move(g.crs)};
      break;
    case 2:
      m.space = net::DiagramSpace{std::move(g.canvas)};
      break;
    default:
      m.space = net::UnknownSpace{};
      break;
  }
  // The location kind is independent of the space and is kept for all four.
  m.kind = g.kind;
  return m;
}

// A key's position here is also its position in `seen` and its case in the text reader's switch.
// Position 4 means a key that is not in the list.
constexpr std::array<std::string_view, 4> kGeoKeys = {"space", "crs", "canvas", "kind"};

struct Geo {
  using T = std::optional<net::GeoMeta>;
  // Reads null as no metadata and an object member by member. Nothing is built until the object
  // has ended, because only then is it certain which space was named.
  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return T();
    }
    if (c != '{') return json::refuse_next(r, "struct GeoMeta");
    GeoParts g;
    bool seen[4] = {false, false, false, false};
    Status read = read_members(r, [&](std::string_view key) -> Status {
      // Starts at 4, the mark for an unknown key, and keeps it if the search finds nothing.
      // Unknown keys have no entry in `seen`, so they may repeat.
      std::size_t idx = 4;
      for (std::size_t i = 0; i < 4; ++i)
        if (kGeoKeys[i] == key) idx = i;
      // A repeated known key is refused before its value is read, unlike in the capability map,
      // where the later value wins.
      if (idx < 4 && seen[idx]) {
        r.peek();
        return r.placed(json::msg::duplicate_field(kGeoKeys[idx]));
      }
      KELVANE_JSON_TRY(r.expect_colon());
      Status s;
      switch (idx) {
        case 0: {
          // The tag may be a name or a variant index. The number 2 selects the diagram space just
          // as "diagram" does, and 4 is refused because the indexes run from 0 to 3.
          int t = r.peek();
          if (t >= '0' && t <= '9') {
            auto n = json::read_u64(r);
            if (!n.ok()) {
              s = std::move(n).error();
            } else if (*n >= kSpaces.size()) {
              s = r.placed(json::msg::invalid_value(
                  json::Found::number(json::Number{json::Number::Kind::U64, *n}),
                  json::msg::variant_index(kSpaces.size())));
            } else {
              g.space = static_cast<std::size_t>(*n);
            }
          } else {
            // Two dereferences are needed on success, one for the result and one for the index
            // inside it.
            auto i = json::read_unit_enum(r, kSpaces, false);
            if (!i.ok())
              s = std::move(i).error();
            else
              g.space = **i;
          }
          break;
        }
        case 1:
          s = read_into<Opt<Text>>(r, g.crs);
          break;
        case 2:
          s = read_into<Opt<Rec<net::Canvas>>>(r, g.canvas);
          break;
        case 3:
          s = read_into<OptEnum<net::LocationKind>>(r, g.kind);
          break;
        default:
          // The value of an unknown key has to be consumed even though it is not kept, so that the
          // reader stands at the next member.
          s = r.skip_value();
          break;
      }
      if (!s.ok()) return s;
      // Set once the value has been read, whatever it was. A null crs counts as seen, so a second
      // crs after it is a duplicate.
      if (idx < 4) seen[idx] = true;
      return {};
    });
    if (!read.ok()) return std::move(read).error();
    // The tag may be the last member, so its absence can only be reported once the object has
    // ended.
    if (!g.space) return r.placed(json::msg::missing_field("space"));
    return T(geo_of(std::move(g)));
  }

  // Follows the rules of the text road for null, unknown keys, duplicates and the missing tag, so
  // a rule changed in one reader must be changed in the other. Errors are made without a text
  // position here, as there is no reader to ask.
  static Result<T> read_buf(Buf& b) {
    if (b.is_null()) return T();
    if (!b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), "struct GeoMeta"));
    GeoParts g;
    bool seen[4] = {false, false, false, false};
    for (auto& m : b.as_object()) {
      std::size_t idx = 4;
      for (std::size_t i = 0; i < 4; ++i)
        if (kGeoKeys[i] == m.key) idx = i;
      // Nothing has to be consumed on this road, so an unknown member is simply passed over.
      if (idx == 4) continue;
      if (seen[idx]) return json::Error(json::msg::duplicate_field(kGeoKeys[idx]));
      // Marked before the value is read, unlike on the text road. The outcome is the same, since a
      // failed read leaves the function at once.
      seen[idx] = true;
      if (idx == 0) {
        auto i = json::unit_enum_of(m.value, kSpaces);
        if (!i.ok()) return std::move(i).error();
        g.space = *i;
      } else if (idx == 1) {
        auto v = Opt<Text>::read_buf(m.value);
        if (!v.ok()) return std::move(v).error();
        g.crs = std::move(*v);
      } else if (idx == 2) {
        auto v = Opt<Rec<net::Canvas>>::read_buf(m.value);
        if (!v.ok()) return std::move(v).error();
        g.canvas = std::move(*v);
      } else {
        auto v = OptEnum<net::LocationKind>::read_buf(m.value);
        if (!v.ok()) return std::move(v).error();
        g.kind = *v;
      }
    }
    if (!g.space) return json::Error(json::msg::missing_field("space"));
    return T(geo_of(std::move(g)));
  }

  // The result has two levels of absence. A null pointer means that this space cannot have a crs;
  // a pointer to an empty optional means that it could but has none. Callers test both. The
  // pointer refers into `m` and is valid only as long as that lives.
  static const std::optional<std::string>* crs_of(const net::GeoMeta& m) {
    if (auto* s = std::get_if<net::GeographicSpace>(&m.space)) return &s->crs;
    if (auto* s = std::get_if<net::ProjectedSpace>(&m.space)) return &s->crs;
    return nullptr;
  }
  // Follows the same two-level rule as crs_of, for the one space that can hold a canvas.
  static const std::optional<net::Canvas>* canvas_of(const net::GeoMeta& m) {
    if (auto* s = std::get_if<net::DiagramSpace>(&m.space)) return &s->canvas;
    return nullptr;
  }

  // Writes the members in the order space, crs, canvas, kind. crs and canvas never appear
  // together, because they belong to different spaces. Without metadata the value is null, which
  // both readers accept.
  static void write(Writer& w, const T& x) {
    if (!x) {
      w.null();
      return;
    }
    w.begin_object();
    w.key("space");
    // The name is picked by the variant's index, so the alternatives of the space must keep the
    // order of kSpaces.
    w.string(kSpaces[x->space.index()]);
    if (auto* crs = crs_of(*x); crs && *crs) {
      w.key("crs");
      w.string(**crs);
    }
    if (auto* canvas = canvas_of(*x); canvas && *canvas) {
      w.key("canvas");
      Rec<net::Canvas>::write(w, **canvas);
    }
    if (x->kind) {
      w.key("kind");
      Enum<net::LocationKind>::write(w, *x->kind);
    }
    w.end_object();
  }
  // Uses the same conditions as `write`, so the tree holds the members that the text would. A
  // member added to one belongs in the other and in `resolve` too.
  static Tree tree(const T& x) {
    if (!x) return Tree();
    Tree::Object o;
    o.insert_or_assign("space", Tree(kSpaces[x->space.index()]));
    if (auto* crs = crs_of(*x); crs && *crs) o.insert_or_assign("crs", Tree(**crs));
    if (auto* canvas = canvas_of(*x); canvas && *canvas)
      o.insert_or_assign("canvas", Rec<net::Canvas>::tree(**canvas));
    if (x->kind) o.insert_or_assign("kind", Enum<net::LocationKind>::tree(*x->kind));
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (!x) return false;
    const std::string& k = p.front();
    // The tag is there whenever metadata is, so "space" always resolves, while "kind" needs a
    // value. Neither has anything below it.
    if (k == "space" || k == "kind") return p.size() == 1 && (k == "space" || x->kind);
    if (k == "crs") {
      auto* crs = crs_of(*x);
      return crs && *crs && p.size() == 1;
    }
    if (k == "canvas") {
      auto* canvas = canvas_of(*x);
      // The rest of the pointer goes to the canvas record: "canvas/width" asks it for "width", and
      // "canvas" alone passes an empty rest.
      return canvas && *canvas && Rec<net::Canvas>::resolve(**canvas, p.subspan(1));
    }
    return false;
  }
};

// The network's case metadata: always written as an object of its present
// members; an empty one reads back as none (the two write the same bytes).
struct Meta {
  using T = std::optional<net::CaseMetadata>;
  // Compares with a default-made record. Both readers end here, so an object whose members all
  // have their default values is also turned into none.
  static T of(net::CaseMetadata m) {
    if (m == net::CaseMetadata{}) return T();
    return T(std::move(m));
  }
  static Result<T> read(Reader& r) {
    auto v = Rec<net::CaseMetadata>::read(r);
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static Result<T> read_buf(Buf& b) {
    auto v = Rec<net::CaseMetadata>::read_buf(b);
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static void write(Writer& w, const T& x) {
    Rec<net::CaseMetadata>::write(w, x ? *x : net::CaseMetadata{});
  }
  static Tree tree(const T& x) {
    return Rec<net::CaseMetadata>::tree(x ? *x : net::CaseMetadata{});
  }
  static bool resolve(const T& x, Ptr p) {
    return Rec<net::CaseMetadata>::resolve(x ? *x : net::CaseMetadata{}, p);
  }
};

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// The column order is part of the stored form. A column inserted in the middle would shift those
// behind it, and buses stored as arrays would then be read into the wrong members.
KELVANE_TABLE(net::Bus, "struct Bus", KELVANE_COLS(Usize, id),
              KELVANE_COLS(Enum<net::BusType>, kind),
              KELVANE_COLS(F64, vm, va, base_kv, vmax, vmin),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), evhi, evlo),
              KELVANE_COLS(Usize, area, zone), KELVANE_COLS_WITH((Opt<Text>, M::Optional), name),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS_WITH((OptBox<Rec<net::Location>>, M::Defaulted, P::OmitAbsent),
                                location),
              KELVANE_COLS(JsonMap, extras));

// The voltage model goes through LoadModel, the optional and boxed form of the tagged Model codec,
// so null stands for a load without one.
KELVANE_TABLE(net::Load, "struct Load", KELVANE_COLS(Usize, bus), KELVANE_COLS(F64, p, q),
              KELVANE_COLS_WITH((LoadModel, M::Defaulted), voltage_model),
              KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

// One entry in the `blocks` list of a switched shunt control, whose table follows.
KELVANE_TABLE(net::ShuntBlock, "struct ShuntBlock", KELVANE_COLS(U32, steps),
              KELVANE_COLS(F64, g, b));

// Hangs below a shunt as its `control`. The bus to control and the regulating terminal are
// separate optional columns, and the table itself sets no rule about giving one, both or neither.
KELVANE_TABLE(net::SwitchedShuntControl, "struct SwitchedShuntControl",
              KELVANE_COLS(Enum<net::SwitchedShuntMode>, mode), KELVANE_COLS(F64, vhigh, vlow),
              KELVANE_COLS_WITH((Opt<Usize>, M::Optional), control_bus),
              KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                                regulating_terminal),
              KELVANE_COLS(F64, rmpct), KELVANE_COLS(List<Rec<net::ShuntBlock>>, blocks));

// `control` is held in a box and may be absent, which tells a fixed shunt record from one that
// carries switching data.
KELVANE_TABLE(net::Shunt, "struct Shunt", KELVANE_COLS(Usize, bus), KELVANE_COLS(F64, g, b),
              KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<U32>, M::Defaulted, P::OmitAbsent), section_count),
              KELVANE_COLS_WITH((OptBox<Rec<net::SwitchedShuntControl>>, M::Defaulted), control),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

KELVANE_TABLE(net::StaticVarCompensator, "struct StaticVarCompensator", KELVANE_COLS(Usize, bus),
              KELVANE_COLS(F64, b_min_siemens, b_max_siemens, voltage_setpoint_kv,
                           reactive_power_setpoint_mvar),
              KELVANE_COLS(Enum<net::SvcRegulationMode>, regulation_mode),
              KELVANE_COLS(Bool, regulating),
              KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                                regulating_terminal),
              KELVANE_COLS(F64, p, q), KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

KELVANE_TABLE(net::BranchCharging, "struct BranchCharging",
              KELVANE_COLS(F64, g_fr, b_fr, g_to, b_to));

KELVANE_TABLE(net::BranchRatingSet, "struct BranchRatingSet", KELVANE_COLS(Text, name),
              KELVANE_COLS(F64, rate_mva));

KELVANE_TABLE(net::BranchCurrentRatings, "struct BranchCurrentRatings",
              KELVANE_COLS(F64, c_rating_a, c_rating_b, c_rating_c));

KELVANE_TABLE(net::BranchSolution, "struct BranchSolution", KELVANE_COLS(F64, pf, qf, pt, qt));

// Shared by Branch, which holds it in a box, and Winding, which holds it directly. A column added
// here appears in the stored form of both.
KELVANE_TABLE(net::TransformerControl, "struct TransformerControl",
              KELVANE_COLS(Enum<net::TransformerControlMode>, mode), KELVANE_COLS(Bool, enabled),
              KELVANE_COLS_WITH((Opt<Usize>, M::Optional), controlled_bus),
              KELVANE_COLS_WITH((Bool, M::Defaulted), controlled_bus_on_winding_side),
              KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                                regulating_terminal),
              KELVANE_COLS(F64, tap_min, tap_max, band_min, band_max), KELVANE_COLS(U32, ntp),
              KELVANE_COLS(F64, mva_base),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), winding_connection_angle));

// The name comes ahead of the two bus numbers. In the array form element 0 is therefore the name,
// element 1 is `from` and element 2 is `to`.
KELVANE_TABLE(net::Branch, "struct Branch",
              KELVANE_COLS_WITH((OptBoxedText, M::Defaulted, P::OmitAbsent), name),
              KELVANE_COLS(Usize, from, to), KELVANE_COLS(F64, r, x, b),
              KELVANE_COLS_WITH((OptBox<Rec<net::BranchCharging>>, M::Defaulted), charging),
              KELVANE_COLS(F64, rate_a, rate_b, rate_c),
              KELVANE_COLS_WITH((List<Rec<net::BranchRatingSet>>, M::Defaulted), rating_sets),
              KELVANE_COLS_WITH((OptBox<Rec<net::BranchCurrentRatings>>, M::Defaulted),
                                current_ratings),
              KELVANE_COLS(F64, tap, shift), KELVANE_COLS(Bool, in_service),
              KELVANE_COLS(F64, angmin, angmax),
              KELVANE_COLS_WITH((OptBox<Rec<net::TransformerControl>>, M::Defaulted), control),
              KELVANE_COLS_WITH((OptBox<Rec<net::BranchSolution>>, M::Defaulted), solution),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS_WITH((List<Rec<net::Location>>, M::Defaulted, P::OmitAbsent), route),
              KELVANE_COLS(JsonMap, extras));

// The six float columns after `closed` share one codec and mark, and each may be absent on its
// own. In the array form they are told apart by position alone.
KELVANE_TABLE(net::Switch, "struct Switch", KELVANE_COLS(Usize, from, to),
              KELVANE_COLS(Bool, closed),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), thermal_rating, current_rating, pf, qf,
                                pt, qt),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

// Both generators and HVDC lines hold this record. ncost is a stored column of its own and is not
// worked out from the length of coeffs.
KELVANE_TABLE(net::GenCost, "struct GenCost", col<&R::model, U8>("model"),
              KELVANE_COLS(F64, startup, shutdown), col<&R::ncost, Usize>("ncost"),
              KELVANE_COLS(List<F64>, coeffs));

// Held by generators in a box and by storage units directly; the columns are the same for both.
// Each of the four floats can be absent by itself, while `participate` is a plain flag.
KELVANE_TABLE(net::ActivePowerControl, "struct ActivePowerControl", KELVANE_COLS(Bool, participate),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), droop_percent,
                                participation_factor, minimum_target_active_power_mw,
                                maximum_target_active_power_mw));

// `caps` uses the name-keyed Caps codec, so its members are found by the pairs in kCaps and not by
// a table of positions. `cost` and the regulation columns are optional, and the record ends with
// uid.
KELVANE_TABLE(net::Generator, "struct Generator", KELVANE_COLS(Usize, bus),
              KELVANE_COLS_WITH((Enum<net::EnergySource>, M::Defaulted), energy_source),
              KELVANE_COLS(F64, pg, qg, pmax, pmin, qmax, qmin, vg, mbase),
              KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<Rec<net::GenCost>>, M::Optional), cost),
              KELVANE_COLS_WITH((Caps, M::Defaulted), caps),
              KELVANE_COLS_WITH((Bool, M::Defaulted), voltage_regulation_on),
              KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                                regulating_terminal),
              KELVANE_COLS_WITH((Opt<Usize>, M::Defaulted), regulated_bus),
              KELVANE_COLS_WITH((OptBox<Rec<net::ActivePowerControl>>, M::Defaulted, P::OmitAbsent),
                                active_power_control),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid));

KELVANE_TABLE(net::Storage, "struct Storage", KELVANE_COLS(Usize, bus),
              KELVANE_COLS(F64, ps, qs, energy, energy_rating, charge_rating, discharge_rating,
                           charge_efficiency, discharge_efficiency, thermal_rating),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted), current_rating),
              KELVANE_COLS(F64, qmin, qmax, r, x, p_loss, q_loss), KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<Rec<net::ActivePowerControl>>, M::Defaulted, P::OmitAbsent),
                                active_power_control),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

// The record is given an explicit starting state, with a placeholder in `component` because that
// member is an id. The eight initialisers match the eight columns in order, so a member added to
// the record must be given its place in this list too.
KELVANE_BLANK_TABLE(
    net::HvdcConverter,
    (R{stored::placeholder_id(), net::HvdcConverterKind::vsc, 0.0, {}, {}, {}, {}, {}}),
    "struct HvdcConverter", KELVANE_COLS(Cid, component),
    KELVANE_COLS(Enum<net::HvdcConverterKind>, kind), KELVANE_COLS(F64, loss_factor_percent),
    KELVANE_COLS_WITH((Opt<Bool>, M::Defaulted, P::OmitAbsent), voltage_regulator_on),
    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_setpoint_kv,
                      reactive_power_setpoint_mvar, power_factor),
    KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                      regulating_terminal));

// The fourteen floats from pf to loss1 share one codec, so two swapped names would still compile
// and would change the array form without any error. The two converters are optional independently
// of each other.
KELVANE_TABLE(
    net::Hvdc, "struct Hvdc", KELVANE_COLS(Usize, from, to), KELVANE_COLS(Bool, in_service),
    KELVANE_COLS(F64, pf, pt, qf, qt, vf, vt, pmin, pmax, qminf, qmaxf, qmint, qmaxt, loss0, loss1),
    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), resistance_ohm, nominal_voltage_kv),
    KELVANE_COLS_WITH((OptEnum<net::ConvertersMode>, M::Defaulted, P::OmitAbsent), converters_mode),
    KELVANE_COLS_WITH((Opt<Rec<net::HvdcConverter>>, M::Defaulted, P::OmitAbsent), converter1,
                      converter2),
    KELVANE_COLS_WITH((OptEnum<net::HvdcConverterKind>, M::Defaulted, P::OmitAbsent),
                      converter_kind),
    KELVANE_COLS_WITH((Opt<Rec<net::GenCost>>, M::Defaulted), cost),
    KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
    KELVANE_COLS(JsonMap, extras));

// One of the three windings of a Transformer3W. Its `control` is the same record that a
// two-winding branch uses.
KELVANE_TABLE(net::Winding, "struct Winding", KELVANE_COLS(Usize, bus),
              KELVANE_COLS(F64, tap, shift, nominal_kv, rate_a, rate_b, rate_c),
              KELVANE_COLS_WITH((Opt<Rec<net::TransformerControl>>, M::Defaulted, P::OmitAbsent),
                                control));

KELVANE_TABLE(net::Impedance, "struct Impedance", KELVANE_COLS(F64, r, x, base_mva));

// Windings and impedances go through Three, so a list of two or four entries is refused where an
// ordinary list codec would take it.
KELVANE_TABLE(net::Transformer3W, "struct Transformer3W",
              KELVANE_COLS(Three<Rec<net::Winding>>, windings),
              KELVANE_COLS(Three<Rec<net::Impedance>>, z),
              KELVANE_COLS(F64, star_vm, star_va, mag_g, mag_b), KELVANE_COLS(Bool, in_service),
              KELVANE_COLS_WITH((Opt<Text>, M::Optional), name),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), uid),
              KELVANE_COLS(JsonMap, extras));

KELVANE_TABLE(net::Area, "struct Area", KELVANE_COLS(Usize, number),
              KELVANE_COLS_WITH((Opt<Usize>, M::Optional), slack_bus),
              KELVANE_COLS(F64, net_interchange, tolerance),
              KELVANE_COLS_WITH((OptBoxedText, M::Optional), name),
              KELVANE_COLS_WITH((OptBoxedText, M::Defaulted, P::OmitAbsent), uid, area_type));

// No column here demands a value: each one is optional, so a solver record can be present with
// nothing set in it.
KELVANE_TABLE(net::SolverParams, "struct SolverParams",
              KELVANE_COLS_WITH((Opt<F64>, M::Optional), newton_tolerance),
              KELVANE_COLS_WITH((Opt<U32>, M::Optional), max_iterations),
              KELVANE_COLS_WITH((Opt<F64>, M::Optional), zero_impedance_threshold),
              KELVANE_COLS_WITH((Opt<Bool>, M::Optional), adjust_taps, adjust_area_interchange,
                                adjust_phase_shift, adjust_dc_taps, adjust_switched_shunt));

// Stands last because it draws on the tables and codecs defined above. Each element list becomes
// its own shared block. The lists for static var compensators, switches, three-winding
// transformers and areas carry the Defaulted mark; those for buses, loads, shunts, branches,
// generators, storage and HVDC lines do not.
KELVANE_TABLE(net::NetworkBody, "struct BalancedNetworkTables", KELVANE_COLS(Text, name),
              KELVANE_COLS(F64, base_mva), KELVANE_COLS_WITH((F64, M::Defaulted), base_frequency),
              KELVANE_COLS_WITH((Geo, M::Defaulted, P::OmitAbsent), geo),
              KELVANE_COLS_WITH((Meta, M::Defaulted), case_metadata),
              KELVANE_COLS_WITH((DetailCodec, M::Defaulted, P::OmitAbsent), detailed_connectivity),
              KELVANE_COLS_WITH((UidSet, M::Defaulted, P::OmitAbsent), generated_uids),
              KELVANE_COLS(SharedList<Rec<net::Bus>>, buses),
              KELVANE_COLS(SharedList<Rec<net::Load>>, loads),
              KELVANE_COLS(SharedList<Rec<net::Shunt>>, shunts),
              KELVANE_COLS_WITH((SharedList<Rec<net::StaticVarCompensator>>, M::Defaulted),
                                static_var_compensators),
              KELVANE_COLS(SharedList<Rec<net::Branch>>, branches),
              KELVANE_COLS_WITH((SharedList<Rec<net::Switch>>, M::Defaulted), switches),
              KELVANE_COLS(SharedList<Rec<net::Generator>>, generators),
              KELVANE_COLS(SharedList<Rec<net::Storage>>, storage),
              KELVANE_COLS(SharedList<Rec<net::Hvdc>>, hvdc),
              KELVANE_COLS_WITH((SharedList<Rec<net::Transformer3W>>, M::Defaulted),
                                transformers_3w),
              KELVANE_COLS_WITH((SharedList<Rec<net::Area>>, M::Defaulted), areas),
              KELVANE_COLS_WITH((Opt<Rec<net::SolverParams>>, M::Defaulted), solver),
              KELVANE_COLS(Enum<net::SourceFormat>, source_format));

// The network is kept as its body's record.
template <>
struct ByTable<net::BalancedNetwork>
    : KeptAsRecord<net::BalancedNetwork, net::NetworkBody, &net::BalancedNetwork::body> {};
// The explicit instantiation puts the code of the network's codec into this translation unit,
// which is the one that sees the tables above.
template struct Declared<net::BalancedNetwork>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// Estimates the length of the written text from the table sizes; it is no bound. With 100 buses,
// 100 loads, 150 branches and nothing else, it gives 4096 + 64000 + 40000 + 153600 = 261696.
// Solver settings, metadata and coordinate data have no term of their own and fall under the fixed
// 4096.
std::size_t network_size_guess(const net::BalancedNetwork& n) {
  const auto& b = n.body();
  std::size_t size = 4096 + 640 * b.buses->size() + 400 * b.loads->size() +
                     512 * b.shunts->size() + 640 * b.static_var_compensators->size() +
                     1024 * b.branches->size() + 512 * b.switches->size() +
                     1024 * b.generators->size() + 1024 * b.storage->size() +
                     1536 * b.hvdc->size() + 3072 * b.transformers_3w->size() +
                     256 * b.areas->size() + 64 * b.generated_uids->size();
  // The detailed connectivity is optional, so it is dereferenced and counted only when present.
  if (b.detailed_connectivity) size += detailed_size_guess(b.detailed_connectivity->get());
  return size;
}

// Writes the network through the same record codec that documents use, so a change to the tables
// above changes this text as well. The estimate only accompanies the call and does not decide what
// is written.
std::string network_compact(const net::BalancedNetwork& n) {
  return compact_text(n, network_size_guess(n), engine::Rec<net::BalancedNetwork>::write);
}

}  // namespace kelvane::stored
