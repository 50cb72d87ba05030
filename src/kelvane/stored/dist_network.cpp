// Key tables of the multiconductor network record and its element records,
// and the codecs whose forms are their own: terminal maps, the extras map,
// the layout metadata, the load voltage model tagged by "model", untyped
// properties and text pairs.
#include "kelvane/stored/dist_network.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/geo_layer.hpp"

namespace kelvane::stored {

namespace dm = dist::model;
using namespace engine;

namespace {

constexpr std::string_view kVariantIdentifier = "variant identifier";
// Passed to `fixed_on` by both pair codecs below as the expected shape, so text pairs and untyped
// properties share one wording.
constexpr std::string_view kTuple2 = "a tuple of size 2";

// Terminal labels: a list of texts.
struct Terminals : ReadAs<List<Text>, dm::TerminalMap> {
  // Tries a direct loop first and falls back to the general list codec. The loop reports no error
  // itself: whatever stops it, be it a label that is not a string, one that `quick_str` declines
  // or a broken separator, leads to a rewind and a second read, and the error returned is the one
  // from `List<Text>::read`.
  static Result<T> read(Reader& r) {
    // Short plain labels go straight into the map; any other text takes
    // the list road from the start.
    if (r.peek() == '[') {
      // Taken before the bracket is consumed, because the fallback has to see the whole array
      // again from its `[`.
      const auto back = r.checkpoint();
      if (r.begin_array().ok()) {
        // Local to the attempt, so labels gathered before a failure are dropped with it. If `["a",
        // 5]` stops at the 5, the "a" already pushed does not show up a second time in the list
        // read afterwards.
        T out;
        bool first = true;
        for (;;) {
          auto more = r.next_element(first);
          std::string_view label;
          // The error is discarded on purpose here; the list codec meets the same text after the
          // rewind and words the failure.
          if (!more.ok()) break;
          if (!*more) {
            if (r.end_array().ok()) return out;
            break;
          }
          // `label` is a view that `quick_str` fills in, so it is pushed at once, before the
          // reader moves on to the next element.
          if (r.peek() != '"' || !r.quick_str(label)) break;
          out.push_back(label);
        }
      }
      // Reached from every `break` above, and also when `begin_array` fails. Without it the list
      // codec would start in the middle of the array.
      r.rewind(back);
    }
    // Reads a plain list of texts and lets `made` turn the result, value or error, into the
    // terminal map.
    return made(List<Text>::read(r));
  }
  static void write(Writer& w, const T& x) {
    w.begin_array();
    for (const auto& s : x) w.string(s);
    w.end_array();
  }
  static Tree tree(const T& x) {
    Tree::Array a;
    a.reserve(x.size());
    for (const auto& s : x) a.push_back(Tree(s));
    return Tree(std::move(a));
  }
  // The empty path names the list itself. Otherwise one index below the size is needed and nothing
  // may follow it, since a label has no parts: with two labels, "1" resolves, while "2" and "1"
  // followed by "0" do not.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    auto i = index_token(p.front());
    return i && *i < x.size() && p.size() == 1;
  }
};

// Non-finite numbers of a value, at any depth, as their strings.
Tree finite_tree(const Tree& v) {
  // Rebuilds arrays and objects on the way down, so a NaN nested inside an extras value is
  // replaced as well. The argument is left unchanged and the result is a new tree.
  switch (v.kind()) {
    case json::Kind::F64: {
      double x = v.as_f64();
      if (std::isnan(x)) return Tree("NaN");
      // The sign survives in the text: positive infinity becomes "Infinity" and negative infinity
      // "-Infinity".
      if (std::isinf(x)) return Tree(x > 0 ? "Infinity" : "-Infinity");
      return v;
    }
    case json::Kind::Array: {
      Tree::Array a;
      a.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) a.push_back(finite_tree(e));
      return Tree(std::move(a));
    }
    case json::Kind::Object: {
      std::vector<Tree::Member> m;
      // Keys are copied as they stand; the replacement applies to values alone.
      for (const auto& e : v.as_object()) m.push_back(Tree::Member{e.key, finite_tree(e.value)});
      Tree::Object o;
      o.assign_unsorted(std::move(m));
      return Tree(std::move(o));
    }
    // Kinds other than floating point numbers, arrays and objects cannot hold a non-finite number,
    // so they are returned as they are.
    default:
      return v;
  }
}

// The extras map of an element: ascending key order, a repeated key keeps
// its later value.
struct DistExtras {
  using T = dm::Extras;
  static Result<T> read(Reader& r) {
    // An empty object is answered here with an empty map, without a call to the general extras
    // reader.
    if (r.take_empty('{')) return T();
    return json::read_extras(r);
  }
  static Result<T> read_buf(Buf& b) {
    // Anything but an object is an error, null included: an element without extras carries an
    // empty object, not null.
    if (!b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kMap));
    T out;
    // `insert_or_assign` is what makes the later value win: `{"a": 1, "a": 2}` ends with a single
    // "a" holding 2. Keys and values are moved out, so the buffer is spent after this loop.
    for (auto& e : b.as_object()) out.insert_or_assign(std::move(e.key), json::to_value(std::move(e.value)));
    return out;
  }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    for (const auto& e : x) {
      w.key(e.key);
      w.value(e.value);
    }
    w.end_object();
  }
  // Unlike `write`, which hands the stored values straight to the writer, this passes each one
  // through `finite_tree`, so the tree holds the texts "NaN", "Infinity" or "-Infinity" where the
  // map holds such numbers.
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.reserve(x.size());
    for (const auto& e : x) m.push_back(Tree::Member{e.key, finite_tree(e.value)});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  // The first token picks the entry by exact key and the rest of the path is followed inside that
  // entry's value. An unknown key does not resolve.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    for (const auto& e : x)
      if (e.key == p.front()) return resolve_json(e.value, p.subspan(1));
    return false;
  }
};

using Floats = List<F64>;
using Matrix = List<List<F64>>;

// A pair of texts: exactly two strings.
struct TextPair {
  using T = dm::TextPair;
  // One body serves both the text reader and the buffer: `read_on` and `fixed_on` are given the
  // source by type, so the two roads accept the same shape.
  template <class Src>
  static Result<T> from(Src& src) {
    auto v = fixed_on(src, 2, kTuple2, [](Src& x) { return read_on<Text>(x); });
    if (!v.ok()) return std::move(v).error();
    return T{std::move((*v)[0]), std::move((*v)[1])};
  }
  static Result<T> read(Reader& r) { return from(r); }
  static Result<T> read_buf(Buf& b) { return from(b); }
  static void write(Writer& w, const T& x) {
    w.begin_array();
    w.string(x.first);
    w.string(x.second);
    w.end_array();
  }
  static Tree tree(const T& x) {
    Tree::Array a;
    a.push_back(Tree(x.first));
    a.push_back(Tree(x.second));
    return Tree(std::move(a));
  }
  // The value is not needed: both slots exist in any pair. The tokens are compared as text, so
  // "01" does not name the second slot.
  static bool resolve(const T&, Ptr p) {
    return p.empty() || (p.size() == 1 && (p[0] == "0" || p[0] == "1"));
  }
};

// An untyped property: [name or null, value].
struct Property {
  using T = dm::UntypedProperty;
  // `fixed_on` reads its elements with one function and thus one result type, while the two slots
  // have different rules. Both are therefore carried as optional texts, and a counter tells the
  // slots apart.
  template <class Src>
  static Result<T> from(Src& src) {
    // Counts the calls of the lambda, which captures it by reference. This relies on the elements
    // being read once each and in order, name first.
    std::size_t at = 0;
    auto v = fixed_on(src, 2, kTuple2, [&at](Src& x) -> Result<std::optional<std::string>> {
      // Only the first slot may be null. The post-increment makes the test true on the first call
      // and moves later calls on to the strict text read below.
      if (at++ == 0) return read_on<Opt<Text>>(x);
      auto s = read_on<Text>(x);
      if (!s.ok()) return std::move(s).error();
      return std::optional<std::string>(std::move(*s));
    });
    if (!v.ok()) return std::move(v).error();
    // The second slot was read as a plain text, where a null has already ended in an error, so
    // this optional holds a value whenever the line is reached.
    return T{std::move((*v)[0]), std::move(*(*v)[1])};
  }
  static Result<T> read(Reader& r) { return from(r); }
  static Result<T> read_buf(Buf& b) { return from(b); }
  // A missing name is written as null instead of being left out. The value must stay at index 1,
  // and a list of one element would be refused on reading.
  static void write(Writer& w, const T& x) {
    w.begin_array();
    if (x.name)
      w.string(*x.name);
    else
      w.null();
    w.string(x.value);
    w.end_array();
  }
  static Tree tree(const T& x) {
    Tree::Array a;
    a.push_back(x.name ? Tree(*x.name) : Tree());
    a.push_back(Tree(x.value));
    return Tree(std::move(a));
  }
  // "0" resolves even for a property without a name, because a null stands in that slot of the
  // written form.
  static bool resolve(const T&, Ptr p) {
    return p.empty() || (p.size() == 1 && (p[0] == "0" || p[0] == "1"));
  }
};

// ---------------------------------------------------------------------------
// Enumeration tokens.

KELVANE_ORDERED_TEXTS(ConnTexts, dm::WindingConnection, "wye", "delta");

KELVANE_ORDERED_TEXTS(ConfigTexts, dm::DistConfiguration, "wye", "delta", "single_phase");

KELVANE_ORDERED_TEXTS(TopologyTexts, dm::IbrTopology, "SINGLE_PHASE", "THREE_LEG", "FOUR_LEG");

KELVANE_ORDERED_TEXTS(MoverTexts, dm::IbrPrimeMover, "PV", "BATTERY", "GENERIC", "STATCOM",
                      "DSTATCOM");

KELVANE_ORDERED_TEXTS(AggregationTexts, dm::VoltageAggregation, "PER_PHASE", "AVERAGE");

KELVANE_ORDERED_TEXTS(ReferenceTexts, dm::VoltageReference, "PN_PER_PHASE", "PP_PER_PHASE",
                      "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE");

KELVANE_ORDERED_TEXTS(QUnitTexts, dm::VoltVarReactiveUnit, "VA_FRACTION", "VAR");

KELVANE_ORDERED_TEXTS(QRefTexts, dm::VoltVarReactiveReference, "VAR_MAX", "VAR_AVAILABLE");

KELVANE_ORDERED_TEXTS(PUnitTexts, dm::VoltWattPowerUnit, "VA_FRACTION", "W");

KELVANE_ORDERED_TEXTS(PRefTexts, dm::VoltWattPowerReference, "P_AVAILABLE", "P_MAX", "S_MAX");

struct FormatTexts {
  // The spellings come from the model's own table, so a format added there needs no second list
  // here.
  static constexpr auto entries = tokens_of<dm::DistSourceFormat>(dm::kDistSourceFormatTexts);
};
struct KindTexts {
  static constexpr std::array<std::string_view, 4> texts{"source", "synthetic", "manual",
                                                         "derived"};
  static constexpr auto entries = tokens_of<dm::DistLocationKind>(texts);
};

// The layout metadata: the members of the coordinate space (tagged by
// "space") and the location kind, in one object. Its body is captured on
// both roads and read from the capture.
using GeoKind = OptEnum<dm::DistLocationKind, KindTexts>;
// Names the expected type in the error raised when the metadata is not an object.
constexpr std::string_view kGeoExpect = "struct DistGeoMeta";

// Splits one flat object between two readers: "kind" is taken out and read here, and what is left
// is handed on as an object of its own to the coordinate space reader. That reader also gets to
// judge members this function does not know.
Result<dm::DistGeoMeta> geo_from(Buf& b, bool text_road) {
  if (!b.is_object())
    return json::Error(json::msg::invalid_type(json::Found::of(b), kGeoExpect));
  dm::DistGeoMeta g;
  // A separate flag, since `g.kind` is itself optional and its being empty would not prove that no
  // "kind" member has come by.
  bool kind_seen = false;
  json::OrderedObj rest;
  for (auto& m : b.as_object()) {
    if (m.key == "kind") {
      // The repeat has to be caught in this loop, because "kind" members are held back from the
      // space reader and would go unnoticed there.
      if (kind_seen) return json::Error(json::msg::duplicate_field("kind"));
      kind_seen = true;
      auto k = GeoKind::read_buf(m.value);
      if (!k.ok()) return std::move(k).error();
      g.kind = *k;
      continue;
    }
    // Keeps the remaining members in their order of arrival, repeated keys included, so the space
    // reader sees them as they were written.
    rest.push_back(std::move(m.key), std::move(m.value));
  }
  // The loop has moved the members out of `b`, so from here on `members` is the one to read.
  Buf members(std::move(rest));
  auto space = coordinate_space_from_buffered(members, text_road);
  if (!space.ok()) return std::move(space).error();
  g.space = std::move(*space);
  return g;
}

// The meta itself; null is read and written by `Opt`.
struct GeoMeta {
  using T = dm::DistGeoMeta;
  static Result<T> read(Reader& r) { return read_captured<T>(r, kGeoExpect, &geo_from, false); }
  static Result<T> read_buf(Buf& b) { return geo_from(b, false); }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    write_space_members(w, x.space);
    // An empty kind leaves no key behind, and `tree` and `resolve` follow the same rule, so the
    // three agree on which members exist.
    if (x.kind) {
      w.key("kind");
      GeoKind::write(w, x.kind);
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    tree_space_members(o, x.space);
    if (x.kind) o.insert_or_assign("kind", GeoKind::tree(x.kind));
    return Tree(std::move(o));
  }
  // "kind" resolves only when it is set, and only as the end of a path. Other names go to the
  // coordinate space with the whole path, first token included; an empty answer from there counts
  // as not resolving.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == "kind") return p.size() == 1 && x.kind;
    return space_member_resolves(x.space, p).value_or(false);
  }
};
using Geo = Opt<GeoMeta>;

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

namespace dm = dist::model;
using stored::ConfigTexts;

// Bus bounds held behind the bus's rare part: read into it (a value that is
// present), written from it.
template <auto F>
struct BoundAccess {
  using record = dm::DistBus;
  // `F` is a pointer to a member of the bounds record, applied to what `bounds.get()` yields, so
  // one accessor type per bound is enough for the column to reach through the bus.
  static const auto& get(const dm::DistBus& b) { return b.bounds.get().*F; }
  template <class V>
  static void set(dm::DistBus& b, V&& v) {
    // An absent value returns without calling `mut()`, so a bus whose bound keys are all null does
    // not ask for a writable rare part and keeps its bounds as they were.
    if (is_present(v)) b.bounds.mut().*F = std::forward<V>(v);
  }
};
// Makes a bus column out of a member of the bounds record, so that the bus table can list such
// bounds beside the bus's own fields. The key is given as text because the field sits one level
// deeper than the columns the macros name.
template <auto F, class C>
constexpr Col<dm::DistBus> bound(std::string_view key, Mark mark, Put put) {
  return col_of<BoundAccess<F>, C>(key, mark, put, nullptr);
}

using BoxFloats = OptBox<stored::Floats>;
using BoxF64 = OptBox<F64>;
using OptFloats = Opt<stored::Floats>;
using Kind = OptEnum<dm::DistLocationKind, stored::KindTexts>;

KELVANE_TABLE(dm::DistLocation, "struct DistLocation", KELVANE_COLS(F64, x, y),
              KELVANE_COLS_WITH((Kind, M::Defaulted, P::OmitAbsent), kind));

template <>
struct TableOf<dm::DistBus> {
  using R = dm::DistBus;
  using B = dm::DistBusBounds;
  // `v_min` and `v_max` are fields of the bus itself, whereas the limits made with `bound` live in
  // the bounds record; in the text they all sit side by side in one flat object. A new bound needs
  // its field in that record and a column here.
  static constexpr Col<R> cols[] = {
      KELVANE_COLS(Text, id),
      KELVANE_COLS(stored::Terminals, terminals, grounded),
      KELVANE_COLS_WITH((Opt<F64>, M::Optional), v_min, v_max),
      bound<&B::v_min_phase, BoxFloats>("v_min_phase", M::Defaulted, P::OmitAbsent),
      bound<&B::v_max_phase, BoxFloats>("v_max_phase", M::Defaulted, P::OmitAbsent),
      bound<&B::vpn_min, BoxFloats>("vpn_min", M::Optional, P::Always),
      bound<&B::vpn_max, BoxFloats>("vpn_max", M::Optional, P::Always),
      bound<&B::vpp_min, BoxFloats>("vpp_min", M::Optional, P::Always),
      bound<&B::vpp_max, BoxFloats>("vpp_max", M::Optional, P::Always),
      bound<&B::vpos_min, BoxF64>("vpos_min", M::Defaulted, P::OmitAbsent),
      bound<&B::vpos_max, BoxF64>("vpos_max", M::Defaulted, P::OmitAbsent),
      bound<&B::vneg_max, BoxF64>("vneg_max", M::Defaulted, P::OmitAbsent),
      bound<&B::vzero_max, BoxF64>("vzero_max", M::Defaulted, P::OmitAbsent),
      bound<&B::vn_max, BoxF64>("vn_max", M::Defaulted, P::OmitAbsent),
      KELVANE_COLS_WITH((Opt<Rec<dm::DistLocation>>, M::Defaulted, P::OmitAbsent), location),
      KELVANE_COLS(stored::DistExtras, extras),
  };
  static constexpr Table<R> table{"struct DistBus", cols};
};

KELVANE_TABLE(dm::DistLineCode, "struct DistLineCode", KELVANE_COLS(Text, name),
              KELVANE_COLS(Usize, n_conductors),
              KELVANE_COLS(stored::Matrix, r_series, x_series, g_from, b_from, g_to, b_to),
              KELVANE_COLS_WITH((OptFloats, M::Defaulted), i_max, s_max),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), source),
              KELVANE_COLS(stored::DistExtras, extras));

// The line's own `i_max` and `s_max` are marked to be left out when absent, unlike the columns of
// the same names in the line code table. `route` is a list of locations, so the table of
// `DistLocation` has to come before this one.
KELVANE_TABLE(dm::DistLine, "struct DistLine", KELVANE_COLS(Text, name, bus_from, bus_to),
              KELVANE_COLS(stored::Terminals, terminal_map_from, terminal_map_to),
              KELVANE_COLS(Text, linecode), KELVANE_COLS(F64, length),
              KELVANE_COLS_WITH((OptBox<List<Rec<dm::DistLocation>>>, M::Defaulted, P::OmitAbsent),
                                route),
              KELVANE_COLS_WITH((BoxFloats, M::Defaulted, P::OmitAbsent), i_max, s_max),
              KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::DistSwitch, "struct DistSwitch", KELVANE_COLS(Text, name, bus_from, bus_to),
              KELVANE_COLS(stored::Terminals, terminal_map_from, terminal_map_to),
              KELVANE_COLS(Bool, open), KELVANE_COLS_WITH((OptFloats, M::Defaulted), i_max),
              KELVANE_COLS(stored::DistExtras, extras));

// `conn` is spelled with `col` because the preprocessor splits macro arguments at commas outside
// parentheses, and a codec with two template arguments would be torn apart in `KELVANE_COLS`. An
// alias such as `Config`, or the parentheses in `KELVANE_COLS_WITH`, are the other ways round
// this.
KELVANE_TABLE(dm::DistWinding, "struct DistWinding", KELVANE_COLS(Text, bus),
              KELVANE_COLS(stored::Terminals, terminal_map),
              col<&R::conn, Enum<dm::WindingConnection, stored::ConnTexts>>("conn"),
              KELVANE_COLS(F64, v_ref, s_rating, r_pct, tap),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), r_neutral, x_neutral));

KELVANE_TABLE(dm::DistTransformer, "struct DistTransformer", KELVANE_COLS(Text, name),
              KELVANE_COLS(List<Rec<dm::DistWinding>>, windings),
              KELVANE_COLS(stored::Floats, xsc_pct), KELVANE_COLS(Usize, phases),
              KELVANE_COLS(stored::DistExtras, extras));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// ---------------------------------------------------------------------------
// The load voltage model: internally tagged by "model". Its body is captured
// and the variant read from the capture, so its failures carry the position
// behind the model.

struct VNomOnly {
  // Shared by the three constant models, whose bodies hold the same single member and differ only
  // in their tag.
  dm::Floats v_nom;
};
// Flat like the text, where the share lists stand next to `v_nom`. The model itself keeps them
// behind `shares`, so the lists are read into this record first and then moved into the `ZipModel`
// constructor.
struct ZipFlat {
  dm::Floats v_nom, alpha_z, alpha_i, alpha_p, beta_z, beta_i, beta_p;
};
// Plays the same part for the exponential model, whose two gamma lists end up behind `exponents`.
struct ExpFlat {
  dm::Floats v_nom, gamma_p, gamma_q;
};

// The order is binding. A position here is the `tag` that `model_from` and `written_model` switch
// on, and `write` and `tree` index the list with the variant's own `index()`. "zip" is at 3, so
// case 3 must build a `ZipModel` and that must be alternative 3 of the variant; a new model has to
// be added in all these places alike.
constexpr std::array<std::string_view, 5> kModelTags = {
    "constant_power", "constant_current", "constant_impedance", "zip", "exponential"};
constexpr std::string_view kModelExpect = "internally tagged enum DistLoadVoltageModel";

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// Three tables with the same column that differ only in the name they carry. A string literal
// cannot be a template argument, so the name is passed by reference to a constant with static
// storage, which is why the names below are variables at namespace scope.
template <const std::string_view& Name>
struct VNomTable {
  using R = stored::VNomOnly;
  static constexpr Col<R> cols[] = {col<&R::v_nom, stored::Floats>("v_nom")};
  static constexpr Table<R> table{Name, cols};
};
inline constexpr std::string_view kPowerVariant =
    "struct variant DistLoadVoltageModel::ConstantPower";
inline constexpr std::string_view kCurrentVariant =
    "struct variant DistLoadVoltageModel::ConstantCurrent";
inline constexpr std::string_view kImpedanceVariant =
    "struct variant DistLoadVoltageModel::ConstantImpedance";

KELVANE_TABLE(stored::ZipFlat, "struct variant DistLoadVoltageModel::Zip",
              KELVANE_COLS(stored::Floats, v_nom, alpha_z, alpha_i, alpha_p, beta_z, beta_i,
                           beta_p));

KELVANE_TABLE(stored::ExpFlat, "struct variant DistLoadVoltageModel::Exponential",
              KELVANE_COLS(stored::Floats, v_nom, gamma_p, gamma_q));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// `V` is the constant model to build and `Name` the variant name its table carries. A failed read
// leaves the function at the macro, before a model is made.
template <const std::string_view& Name, class V>
Result<dm::DistLoadVoltageModel> vnom_model(Buf& rest) {
  VNomOnly v;
  KELVANE_JSON_TRY(read_record(rest, VNomTable<Name>::table, v));
  return dm::DistLoadVoltageModel(V{std::move(v.v_nom)});
}

// Reads the captured members that remain once the tag is known. `tag` must be a position in
// `kModelTags`.
Result<dm::DistLoadVoltageModel> model_from(std::size_t tag, Buf& rest) {
  switch (tag) {
    case 0:
      return vnom_model<kPowerVariant, dm::ConstantPowerModel>(rest);
    case 1:
      return vnom_model<kCurrentVariant, dm::ConstantCurrentModel>(rest);
    case 2:
      return vnom_model<kImpedanceVariant, dm::ConstantImpedanceModel>(rest);
    case 3: {
      ZipFlat z;
      KELVANE_JSON_TRY(read_record(rest, TableOf<ZipFlat>::table, z));
      return dm::DistLoadVoltageModel(dm::ZipModel(std::move(z.v_nom), std::move(z.alpha_z),
                                                   std::move(z.alpha_i), std::move(z.alpha_p),
                                                   std::move(z.beta_z), std::move(z.beta_i),
                                                   std::move(z.beta_p)));
    }
    // Stands for tag 4, "exponential". A sixth tag would land here too unless it is given a case
    // of its own.
    default: {
      ExpFlat e;
      KELVANE_JSON_TRY(read_record(rest, TableOf<ExpFlat>::table, e));
      return dm::DistLoadVoltageModel(
          dm::ExponentialModel(std::move(e.v_nom), std::move(e.gamma_p), std::move(e.gamma_q)));
    }
  }
}

// Ties the tag's key, the allowed tags and the expected type together, so that `read` and
// `read_buf` work from the same description.
constexpr TaggedForm kModelForm{"model", kModelTags, kModelExpect};

// The written members after the tag, straight from the text.
std::optional<dm::DistLoadVoltageModel> written_model(std::size_t tag, Reader& r) {
  // Returns an empty optional, with no reason attached, when the members do not come as expected.
  // Error messages are the business of `model_from`, which `read_tagged` is given alongside this
  // function.
  switch (tag) {
    case 0:
    case 1:
    case 2: {
      // The table of the constant power variant serves all three tags: the columns are the same,
      // and the differing name does not matter where no error is returned. The tag then decides
      // which model receives the list.
      auto v = written_variant(r, VNomTable<kPowerVariant>::table);
      if (!v) return std::nullopt;
      if (tag == 0) return dm::DistLoadVoltageModel(dm::ConstantPowerModel{std::move(v->v_nom)});
      if (tag == 1)
        return dm::DistLoadVoltageModel(dm::ConstantCurrentModel{std::move(v->v_nom)});
      return dm::DistLoadVoltageModel(dm::ConstantImpedanceModel{std::move(v->v_nom)});
    }
    case 3: {
      auto z = written_variant<ZipFlat>(r);
      if (!z) return std::nullopt;
      return dm::DistLoadVoltageModel(dm::ZipModel(std::move(z->v_nom), std::move(z->alpha_z),
                                                   std::move(z->alpha_i), std::move(z->alpha_p),
                                                   std::move(z->beta_z), std::move(z->beta_i),
                                                   std::move(z->beta_p)));
    }
    default: {
      auto e = written_variant<ExpFlat>(r);
      if (!e) return std::nullopt;
      return dm::DistLoadVoltageModel(
          dm::ExponentialModel(std::move(e->v_nom), std::move(e->gamma_p), std::move(e->gamma_q)));
    }
  }
}

struct VoltageModel {
  using T = dm::DistLoadVoltageModel;

  // The text road gets both readers, the direct one and the one working on a capture; a buffer has
  // been read already, so `read_buf` needs only the latter.
  static Result<T> read(Reader& r) { return read_tagged(r, kModelForm, model_from, written_model); }
  static Result<T> read_buf(Buf& b) { return tagged_of(b, kModelForm, model_from); }

  // The members after the tag, in their written order, read in place.
  struct Member {
    std::string_view key;
    // Borrowed from the model, not owned: the entry is usable only while that model lives and
    // stays unchanged.
    const dm::Floats* floats;
  };
  // Fills the front of `m` and returns how many entries count: 7 for zip, 3 for exponential, 1 for
  // the constant models. The callers pass an array that is not initialised, so entries from the
  // returned count on must not be touched. `write`, `tree` and `resolve` all draw on this list,
  // which keeps their member names in step.
  static std::size_t members_of(const T& x, std::array<Member, 7>& m) {
    if (const auto* z = std::get_if<dm::ZipModel>(&x)) {
      const auto& s = z->shares.get();
      m = {Member{"v_nom", &z->v_nom},    Member{"alpha_z", &s.alpha_z},
           Member{"alpha_i", &s.alpha_i}, Member{"alpha_p", &s.alpha_p},
           Member{"beta_z", &s.beta_z},   Member{"beta_i", &s.beta_i},
           Member{"beta_p", &s.beta_p}};
      return 7;
    }
    if (const auto* e = std::get_if<dm::ExponentialModel>(&x)) {
      m[0] = {"v_nom", &e->v_nom};
      m[1] = {"gamma_p", &e->exponents->gamma_p};
      m[2] = {"gamma_q", &e->exponents->gamma_q};
      return 3;
    }
    // What remains are the three constant models; `voltage_model_v_nom` gives the list without a
    // need to tell them apart.
    m[0] = {"v_nom", &dm::voltage_model_v_nom(x)};
    return 1;
  }
  // The tag goes first, since `written_model` reads the members that follow it. A constant current
  // model comes out as "model" with "constant_current", then "v_nom" and its numbers.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("model");
    w.string(kModelTags[x.index()]);
    std::array<Member, 7> m;
    const std::size_t n = members_of(x, m);
    for (std::size_t i = 0; i < n; ++i) {
      w.key(m[i].key);
      Floats::write(w, *m[i].floats);
    }
    w.end_object();
  }

  static Tree tree(const T& x) {
    Tree t(Tree::Object{});
    std::array<Member, 7> m;
    const std::size_t n = members_of(x, m);
    for (std::size_t i = 0; i < n; ++i)
      t.as_object().insert_or_assign(std::string(m[i].key), Floats::tree(*m[i].floats));
    // `index()` is the position in `kModelTags`, the same lookup as in `write`.
    t.as_object().insert_or_assign("model", Tree(kModelTags[x.index()]));
    return t;
  }

  // Only members of the model actually held resolve: "alpha_z" does for zip but not for constant
  // power. Below a member, the rest of the path is an index into its list, so "v_nom" then "0"
  // asks for the first number.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == "model") return p.size() == 1;
    std::array<Member, 7> m;
    const std::size_t n = members_of(x, m);
    for (std::size_t i = 0; i < n; ++i)
      if (m[i].key == p.front()) return Floats::resolve(*m[i].floats, p.subspan(1));
    return false;
  }
};

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

using Config = Enum<dm::DistConfiguration, stored::ConfigTexts>;

// Stands after `VoltageModel` because the column needs that codec to be complete, while a
// specialisation of `TableOf` has to sit in the engine namespace; hence the closing and reopening
// of namespaces above.
KELVANE_TABLE(dm::DistLoad, "struct DistLoad", KELVANE_COLS(Text, name, bus),
              KELVANE_COLS(stored::Terminals, terminal_map), KELVANE_COLS(Config, configuration),
              KELVANE_COLS(stored::Floats, p_nom, q_nom),
              KELVANE_COLS(stored::VoltageModel, voltage_model),
              KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::DistGenerator, "struct DistGenerator", KELVANE_COLS(Text, name, bus),
              KELVANE_COLS(stored::Terminals, terminal_map), KELVANE_COLS(Config, configuration),
              KELVANE_COLS(stored::Floats, p_nom, q_nom),
              KELVANE_COLS_WITH((OptFloats, M::Defaulted), p_min, p_max, q_min, q_max),
              KELVANE_COLS_WITH((OptFloats, M::Optional), cost),
              KELVANE_COLS_WITH((OptFloats, M::Defaulted, P::OmitAbsent), s_max, i_max),
              KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(
    dm::DistIbr, "struct DistIbr", KELVANE_COLS(Text, name, bus),
    KELVANE_COLS(stored::Terminals, terminal_map),
    col<&R::topology, Enum<dm::IbrTopology, stored::TopologyTexts>>("topology"),
    col<&R::prime_mover, Enum<dm::IbrPrimeMover, stored::MoverTexts>>("prime_mover"),
    KELVANE_COLS(stored::Floats, s_max), KELVANE_COLS_WITH((OptFloats, M::Defaulted), i_max),
    KELVANE_COLS_WITH((Opt<F64>, M::Optional), p_avail),
    KELVANE_COLS_WITH((OptFloats, M::Defaulted), p_min, p_max, q_min, q_max),
    KELVANE_COLS_WITH((Opt<Text>, M::Optional), control_profile),
    col<&R::voltage_aggregation, OptEnum<dm::VoltageAggregation, stored::AggregationTexts>>(
        "voltage_aggregation", M::Defaulted),
    KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::PowerFactorControl, "struct PowerFactorControl", KELVANE_COLS(F64, pf));

using Reference = OptEnum<dm::VoltageReference, stored::ReferenceTexts>;
using QUnit = OptEnum<dm::VoltVarReactiveUnit, stored::QUnitTexts>;
using QRef = OptEnum<dm::VoltVarReactiveReference, stored::QRefTexts>;
using PUnit = OptEnum<dm::VoltWattPowerUnit, stored::PUnitTexts>;
using PRef = OptEnum<dm::VoltWattPowerReference, stored::PRefTexts>;

KELVANE_TABLE(dm::VoltVarControl, "struct VoltVarControl",
              KELVANE_COLS_WITH((Reference, M::Optional), voltage_reference),
              KELVANE_COLS(stored::Floats, breakpoints, q_limits),
              KELVANE_COLS_WITH((QUnit, M::Optional), q_unit),
              KELVANE_COLS_WITH((QRef, M::Optional), q_ref),
              KELVANE_COLS_WITH((Opt<F64>, M::Optional), p_min_for_q, p_min_for_q_max));

KELVANE_TABLE(dm::VoltWattControl, "struct VoltWattControl",
              KELVANE_COLS_WITH((Reference, M::Optional), voltage_reference),
              KELVANE_COLS(stored::Floats, breakpoints, p_limits),
              KELVANE_COLS_WITH((PUnit, M::Optional), p_unit),
              KELVANE_COLS_WITH((PRef, M::Optional), p_ref));

// Each control is an optional record of its own, so a profile may carry several of them, or none.
// Their tables come first because a specialisation must be declared before anything uses it.
KELVANE_TABLE(dm::DistControlProfile, "struct DistControlProfile", KELVANE_COLS(Text, name),
              KELVANE_COLS_WITH((Opt<Rec<dm::PowerFactorControl>>, M::Optional), power_factor),
              KELVANE_COLS_WITH((Opt<Rec<dm::VoltVarControl>>, M::Optional), volt_var),
              KELVANE_COLS_WITH((Opt<Rec<dm::VoltWattControl>>, M::Optional), volt_watt),
              KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::DistShunt, "struct DistShunt", KELVANE_COLS(Text, name, bus),
              KELVANE_COLS(stored::Terminals, terminal_map), KELVANE_COLS(stored::Matrix, g, b),
              KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::DistCapacitor, "struct DistCapacitor", KELVANE_COLS(Text, name, bus),
              KELVANE_COLS(stored::Terminals, terminal_map), KELVANE_COLS(Config, configuration),
              KELVANE_COLS(F64, q_rated, v_nom), KELVANE_COLS(stored::DistExtras, extras));

KELVANE_TABLE(dm::VoltageSource, "struct VoltageSource", KELVANE_COLS(Text, name, bus),
              KELVANE_COLS(stored::Terminals, terminal_map),
              KELVANE_COLS(stored::Floats, v_magnitude, v_angle),
              KELVANE_COLS_WITH((OptFloats, M::Defaulted, P::OmitAbsent), energy_cost_rate),
              KELVANE_COLS(stored::DistExtras, extras));

// `class` is a C++ keyword and cannot name a field, so the key is given as text and bound to
// `class_name`.
KELVANE_TABLE(dm::UntypedObject, "struct UntypedObject", col<&R::class_name, Text>("class"),
              KELVANE_COLS(Text, name), KELVANE_COLS(List<stored::Property>, props));

template <>
struct TableOf<dm::MulticonductorNetworkTables> {
  using R = dm::MulticonductorNetworkTables;
  template <class E>
  using L = List<Rec<E>>;
  // Ties the element tables above into the whole record. `commands` and `options` are lists of
  // pairs, not objects, so their order and any repeated first text are kept.
  static constexpr Col<R> cols[] = {
      KELVANE_COLS_WITH((Opt<Text>, M::Optional), name),
      KELVANE_COLS(F64, base_frequency),
      KELVANE_COLS_WITH((stored::Geo, M::Defaulted, P::OmitAbsent), geo),
      KELVANE_COLS(L<dm::DistBus>, buses),
      KELVANE_COLS(L<dm::DistLineCode>, linecodes),
      KELVANE_COLS(L<dm::DistLine>, lines),
      KELVANE_COLS(L<dm::DistSwitch>, switches),
      KELVANE_COLS(L<dm::DistTransformer>, transformers),
      KELVANE_COLS(L<dm::DistLoad>, loads),
      KELVANE_COLS(L<dm::DistGenerator>, generators),
      KELVANE_COLS_WITH((L<dm::DistIbr>, M::Defaulted, P::OmitAbsent), ibrs),
      KELVANE_COLS_WITH((L<dm::DistControlProfile>, M::Defaulted, P::OmitAbsent), control_profiles),
      KELVANE_COLS(L<dm::DistShunt>, shunts),
      KELVANE_COLS_WITH((L<dm::DistCapacitor>, M::Defaulted, P::OmitAbsent), capacitors),
      KELVANE_COLS(L<dm::VoltageSource>, sources),
      KELVANE_COLS(L<dm::UntypedObject>, untyped),
      KELVANE_COLS(List<stored::TextPair>, commands, options),
      col<&R::source_format, OptEnum<dm::DistSourceFormat, stored::FormatTexts>>("source_format",
                                                                                 M::Optional),
      KELVANE_COLS(stored::DistExtras, extras),
  };
  static constexpr Table<R> table{"struct MulticonductorNetworkTables", cols};
};

// The network is kept as its tables' record.
template <>
struct ByTable<dm::MulticonductorNetwork>
    : KeptAsRecord<dm::MulticonductorNetwork, dm::MulticonductorNetworkTables,
                   &dm::MulticonductorNetwork::tables> {};
// Explicit instantiation: the codec's code for the network is generated at this point, so the
// element tables and the `ByTable` specialisation have to be visible above it.
template struct Declared<dm::MulticonductorNetwork>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// Adds up expected lines and extras entries, then turns both into bytes. Text lengths are assumed,
// not measured, so the result suits reserving memory and must not be taken as an upper limit.
std::size_t multiconductor_size_guess(const dm::MulticonductorNetwork& net) {
  // A pretty line takes at most about 40 bytes at the depth of elements:
  // each element is its members' lines plus one per nested number or label.
  const auto& t = net.tables();
  constexpr std::size_t kLine = 40;
  // One line per row plus one per number: a 3 by 3 matrix counts 3 + 9 = 12.
  auto matrix = [](const dm::Matrix& m) {
    std::size_t n = m.size();
    for (const auto& row : m) n += row.size();
    return n;
  };
  // Works for plain optionals and boxed ones alike, and counts an absent list as 0.
  auto opt = [](const auto& o) -> std::size_t { return o ? o->size() : 0; };
  // Kept apart because they are weighted differently at the end: an extras value can be of any
  // shape, so its entry is charged far more than a line.
  std::size_t lines = 0, extras = 0;
  for (const auto& b : t.buses) {
    // A bus with three terminals, one of them grounded, counts 12 + 3 + 1 = 16 lines, or 640
    // bytes.
    lines += 12 + b.terminals.size() + b.grounded.size();
    extras += b.extras.size();
  }
  for (const auto& c : t.linecodes) {
    lines += 16 + matrix(c.r_series) + matrix(c.x_series) + matrix(c.g_from) + matrix(c.b_from) +
             matrix(c.g_to) + matrix(c.b_to) + opt(c.i_max) + opt(c.s_max);
    extras += c.extras.size();
  }
  for (const auto& l : t.lines) {
    // A route point without a kind takes four lines: two braces, `x` and `y`.
    lines += 12 + l.terminal_map_from.size() + l.terminal_map_to.size() + 4 * opt(l.route) +
             opt(l.i_max) + opt(l.s_max);
    extras += l.extras.size();
  }
  for (const auto& x : t.switches) {
    lines += 12 + x.terminal_map_from.size() + x.terminal_map_to.size() + opt(x.i_max);
    extras += x.extras.size();
  }
  for (const auto& x : t.transformers) {
    lines += 10 + x.xsc_pct.size();
    for (const auto& w : x.windings) lines += 12 + w.terminal_map.size();
    extras += x.extras.size();
  }
  for (const auto& x : t.loads) {
    // The factor 7 is the zip model's number of lists, each taken to be as long as `v_nom`. Other
    // models are charged the same, so a constant power load with three phases counts 21 lines
    // where 3 numbers are written.
    lines += 24 + x.terminal_map.size() + x.p_nom.size() + x.q_nom.size() +
             7 * dm::voltage_model_v_nom(x.voltage_model).size();
    extras += x.extras.size();
  }
  for (const auto& x : t.generators) {
    // The table has nine number lists for a generator; ten times the length of `p_nom` covers them
    // when they are equally long, without looking at which are present.
    lines += 24 + x.terminal_map.size() + 10 * x.p_nom.size();
    extras += x.extras.size();
  }
  for (const auto& x : t.ibrs) {
    // The same shortcut as for generators, with the length of `s_max` standing for the six number
    // lists.
    lines += 24 + x.terminal_map.size() + 8 * x.s_max.size();
    extras += x.extras.size();
  }
  for (const auto& x : t.control_profiles) {
    // A flat share for the profile and the scalars of its controls; only the curves, whose length
    // varies, are counted one by one.
    lines += 32;
    if (x.volt_var) lines += x.volt_var->breakpoints.size() + x.volt_var->q_limits.size();
    if (x.volt_watt) lines += x.volt_watt->breakpoints.size() + x.volt_watt->p_limits.size();
    extras += x.extras.size();
  }
  for (const auto& x : t.shunts) {
    lines += 10 + x.terminal_map.size() + matrix(x.g) + matrix(x.b);
    extras += x.extras.size();
  }
  for (const auto& x : t.capacitors) {
    lines += 12 + x.terminal_map.size();
    extras += x.extras.size();
  }
  for (const auto& x : t.sources) {
    lines += 14 + x.terminal_map.size() + x.v_magnitude.size() + x.v_angle.size() +
             opt(x.energy_cost_rate);
    extras += x.extras.size();
  }
  // Four lines per property: two brackets, the name or null, and the value. The command and option
  // pairs below have the same shape and the same factor.
  for (const auto& x : t.untyped) lines += 8 + 4 * x.props.size();
  lines += 4 * (t.commands.size() + t.options.size());
  // The fixed part keeps small networks from starting with a tiny reserve: an empty one gives
  // 4096, and the single bus counted above, without extras, 4096 + 40 * 16 = 4736.
  return 4096 + kLine * lines + 256 * extras;
}

std::string multiconductor_compact(const dm::MulticonductorNetwork& net) {
  // The guess is made for the pretty form. Compact text has no indentation or line breaks, so the
  // same figure is a roomier reserve here.
  return compact_text(net, multiconductor_size_guess(net),
                      engine::Rec<dm::MulticonductorNetwork>::write);
}

}  // namespace kelvane::stored
