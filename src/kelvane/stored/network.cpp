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
  static void write(Writer& w, const T& x) { List<C>::write(w, x.get()); }
  static Tree tree(const T& x) { return List<C>::tree(x.get()); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x.get(), p); }
};

using UidSetT = net::Shared<net::GeneratedUids>;
struct UidSet {
  using T = UidSetT;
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
  static T of(std::vector<typename C::T>&& v) {
    T out;
    for (std::size_t i = 0; i < 3; ++i) out[i] = std::move(v[i]);
    return out;
  }
  static Result<T> read(Reader& r) {
    auto v = json::read_fixed(r, 3, kExpect, [](Reader& x) { return C::read(x); });
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static Result<T> read_buf(Buf& b) {
    auto v = json::fixed_of(b, 3, kExpect, [](Buf& x) { return C::read_buf(x); });
    if (!v.ok()) return std::move(v).error();
    return of(std::move(*v));
  }
  static void write(Writer& w, const T& x) { List<C>::write(w, x); }
  static Tree tree(const T& x) { return List<C>::tree(x); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x, p); }
};

}  // namespace
}  // namespace kelvane::stored

// ---------------------------------------------------------------------------
// Key tables. Position = declaration order = positional order = write order.

namespace kelvane::stored::engine {

namespace net = tx::network;
using M = Mark;
using P = Put;
using stored::Cid;

template <>
struct TableOf<net::Location> {
  using R = net::Location;
  static constexpr Col<R> cols[] = {
      col<&R::x, F64>("x"),
      col<&R::y, F64>("y"),
      col<&R::kind, OptEnum<net::LocationKind>>("kind", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct Location", cols};
};

template <>
struct TableOf<net::LoadZip> {
  using R = net::LoadZip;
  static constexpr Col<R> cols[] = {
      col<&R::p_constant_power, F64>("p_constant_power"),
      col<&R::q_constant_power, F64>("q_constant_power"),
      col<&R::p_constant_current, F64>("p_constant_current"),
      col<&R::q_constant_current, F64>("q_constant_current"),
      col<&R::p_constant_impedance, F64>("p_constant_impedance"),
      col<&R::q_constant_impedance, F64>("q_constant_impedance"),
      col<&R::v_nom, Opt<F64>>("v_nom", M::Defaulted),
      col<&R::load_type, Opt<I32>>("load_type", M::Defaulted),
      col<&R::scaling, Opt<F64>>("scaling", M::Defaulted),
  };
  static constexpr Table<R> table{"struct variant LoadVoltageModel::Zip", cols};
};

template <>
struct TableOf<net::LoadExponential> {
  using R = net::LoadExponential;
  static constexpr Col<R> cols[] = {
      col<&R::p, F64>("p"),
      col<&R::q, F64>("q"),
      col<&R::v_nom, Opt<F64>>("v_nom", M::Defaulted),
      col<&R::gamma_p, F64>("gamma_p"),
      col<&R::gamma_q, F64>("gamma_q"),
  };
  static constexpr Table<R> table{"struct variant LoadVoltageModel::Exponential", cols};
};

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// ---------------------------------------------------------------------------
// The load voltage model: internally tagged by "kind". Its body is captured
// on both roads and the variant read from the capture, so its failures carry
// the position behind the model.

constexpr std::array<std::string_view, 3> kModelTags = {"constant_power", "zip", "exponential"};
constexpr std::string_view kModelExpect = "internally tagged enum LoadVoltageModel";

Result<net::LoadVoltageModel> model_from(std::size_t tag, Buf& rest) {
  switch (tag) {
    case 0:
      if (rest.is_array() && !rest.as_array().empty()) {
        return json::Error(
            json::msg::invalid_length(rest.as_array().size(), json::msg::elements_in_sequence(0)));
      }
      return net::LoadVoltageModel(net::LoadConstantPower{});
    case 1: {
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

constexpr TaggedForm kModelForm{"kind", kModelTags, kModelExpect};

// The written members after the tag, straight from the text.
std::optional<net::LoadVoltageModel> written_model(std::size_t tag, Reader& r) {
  switch (tag) {
    case 0:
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

struct LoadModel {
  using T = core::memory::OptionalBox<net::LoadVoltageModel>;

  static Result<T> read(Reader& r) {
    if (r.peek() == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return T();
    }
    auto m = read_tagged(r, kModelForm, model_from, written_model);
    if (!m.ok()) return std::move(m).error();
    return T(std::move(*m));
  }

  static Result<T> read_buf(Buf& b) {
    if (b.is_null()) return T();
    auto m = tagged_of(b, kModelForm, model_from);
    if (!m.ok()) return std::move(m).error();
    return T(std::move(*m));
  }

  static void write(Writer& w, const T& x) {
    if (!x) {
      w.null();
      return;
    }
    w.begin_object();
    w.key("kind");
    w.string(kModelTags[x->index()]);
    if (const auto* z = std::get_if<net::LoadZip>(&*x)) {
      for (const auto& c : TableOf<net::LoadZip>::table.cols) {
        w.key(c.key);
        c.write(w, *z);
      }
    } else if (const auto* e = std::get_if<net::LoadExponential>(&*x)) {
      for (const auto& c : TableOf<net::LoadExponential>::table.cols) {
        w.key(c.key);
        c.write(w, *e);
      }
    }
    w.end_object();
  }

  static Tree tree(const T& x) {
    if (!x) return Tree();
    Tree t(Tree::Object{});
    if (const auto* z = std::get_if<net::LoadZip>(&*x)) t = Rec<net::LoadZip>::tree(*z);
    if (const auto* e = std::get_if<net::LoadExponential>(&*x))
      t = Rec<net::LoadExponential>::tree(*e);
    t.as_object().insert_or_assign("kind", Tree(kModelTags[x->index()]));
    return t;
  }

  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (!x) return false;
    if (p.front() == "kind") return p.size() == 1;
    if (const auto* z = std::get_if<net::LoadZip>(&*x))
      return resolve_record(TableOf<net::LoadZip>::table, *z, p);
    if (const auto* e = std::get_if<net::LoadExponential>(&*x))
      return resolve_record(TableOf<net::LoadExponential>::table, *e, p);
    return false;
  }
};

// ---------------------------------------------------------------------------
// Generator capabilities: a map of stored floats keyed by the eleven names;
// other names are dropped, a repeated name keeps its later value.

using CapsMember = std::optional<double> net::GeneratorCaps::*;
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

void set_cap(net::GeneratorCaps& caps, std::string_view key, double v) {
  for (const auto& c : kCaps)
    if (c.key == key) caps.*(c.member) = v;
}

struct Caps {
  using T = net::GeneratorCaps;
  static Result<T> read(Reader& r) {
    T caps;
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return caps;
    }
    if (c != '{') return json::refuse_next(r, json::msg::kMap);
    KELVANE_JSON_TRY(r.begin_object());
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) {
        r.leave();
        return std::move(more).error();
      }
      if (!*more) break;
      std::string k(key);
      Status colon = r.expect_colon();
      if (!colon.ok()) {
        r.leave();
        return colon.error();
      }
      auto v = F64::read(r);
      if (!v.ok()) {
        r.leave();
        return std::move(v).error();
      }
      set_cap(caps, k, *v);
    }
    KELVANE_JSON_TRY(r.end_object());
    return caps;
  }
  static Result<T> read_buf(Buf& b) {
    T caps;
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

struct GeoParts {
  std::optional<std::size_t> space;
  std::optional<std::string> crs;
  std::optional<net::Canvas> canvas;
  std::optional<net::LocationKind> kind;
};

net::GeoMeta geo_of(GeoParts&& g) {
  net::GeoMeta m;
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
  m.kind = g.kind;
  return m;
}

constexpr std::array<std::string_view, 4> kGeoKeys = {"space", "crs", "canvas", "kind"};

struct Geo {
  using T = std::optional<net::GeoMeta>;
  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return T();
    }
    if (c != '{') return json::refuse_next(r, "struct GeoMeta");
    KELVANE_JSON_TRY(r.begin_object());
    GeoParts g;
    bool seen[4] = {false, false, false, false};
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) {
        r.leave();
        return std::move(more).error();
      }
      if (!*more) break;
      std::size_t idx = 4;
      for (std::size_t i = 0; i < 4; ++i)
        if (kGeoKeys[i] == key) idx = i;
      if (idx < 4 && seen[idx]) {
        r.peek();
        r.leave();
        return r.placed(json::msg::duplicate_field(kGeoKeys[idx]));
      }
      Status colon = r.expect_colon();
      if (!colon.ok()) {
        r.leave();
        return colon.error();
      }
      Status s;
      switch (idx) {
        case 0: {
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
            auto i = json::read_unit_enum(r, kSpaces, false);
            if (!i.ok())
              s = std::move(i).error();
            else
              g.space = **i;
          }
          break;
        }
        case 1: {
          auto v = Opt<Text>::read(r);
          if (!v.ok())
            s = std::move(v).error();
          else
            g.crs = std::move(*v);
          break;
        }
        case 2: {
          auto v = Opt<Rec<net::Canvas>>::read(r);
          if (!v.ok())
            s = std::move(v).error();
          else
            g.canvas = std::move(*v);
          break;
        }
        case 3: {
          auto v = OptEnum<net::LocationKind>::read(r);
          if (!v.ok())
            s = std::move(v).error();
          else
            g.kind = *v;
          break;
        }
        default:
          s = r.skip_value();
          break;
      }
      if (!s.ok()) {
        r.leave();
        return s.error();
      }
      if (idx < 4) seen[idx] = true;
    }
    KELVANE_JSON_TRY(r.end_object());
    if (!g.space) return r.placed(json::msg::missing_field("space"));
    return T(geo_of(std::move(g)));
  }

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
      if (idx == 4) continue;
      if (seen[idx]) return json::Error(json::msg::duplicate_field(kGeoKeys[idx]));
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

  static const std::optional<std::string>* crs_of(const net::GeoMeta& m) {
    if (auto* s = std::get_if<net::GeographicSpace>(&m.space)) return &s->crs;
    if (auto* s = std::get_if<net::ProjectedSpace>(&m.space)) return &s->crs;
    return nullptr;
  }
  static const std::optional<net::Canvas>* canvas_of(const net::GeoMeta& m) {
    if (auto* s = std::get_if<net::DiagramSpace>(&m.space)) return &s->canvas;
    return nullptr;
  }

  static void write(Writer& w, const T& x) {
    if (!x) {
      w.null();
      return;
    }
    w.begin_object();
    w.key("space");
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
    if (k == "space" || k == "kind") return p.size() == 1 && (k == "space" || x->kind);
    if (k == "crs") {
      auto* crs = crs_of(*x);
      return crs && *crs && p.size() == 1;
    }
    if (k == "canvas") {
      auto* canvas = canvas_of(*x);
      return canvas && *canvas && Rec<net::Canvas>::resolve(**canvas, p.subspan(1));
    }
    return false;
  }
};

// The network's case metadata: always written as an object of its present
// members; an empty one reads back as none (the two write the same bytes).
struct Meta {
  using T = std::optional<net::CaseMetadata>;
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

using stored::Caps;
using stored::DetailCodec;
using stored::Geo;
using stored::LoadModel;
using stored::Meta;
using stored::SharedList;
using stored::Three;
using stored::UidSet;

template <>
struct TableOf<net::Bus> {
  using R = net::Bus;
  static constexpr Col<R> cols[] = {
      col<&R::id, Usize>("id"),
      col<&R::kind, Enum<net::BusType>>("kind"),
      col<&R::vm, F64>("vm"),
      col<&R::va, F64>("va"),
      col<&R::base_kv, F64>("base_kv"),
      col<&R::vmax, F64>("vmax"),
      col<&R::vmin, F64>("vmin"),
      col<&R::evhi, Opt<F64>>("evhi", M::Defaulted),
      col<&R::evlo, Opt<F64>>("evlo", M::Defaulted),
      col<&R::area, Usize>("area"),
      col<&R::zone, Usize>("zone"),
      col<&R::name, Opt<Text>>("name", M::Optional),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::location, OptBox<Rec<net::Location>>>("location", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Bus", cols};
};

template <>
struct TableOf<net::Load> {
  using R = net::Load;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::p, F64>("p"),
      col<&R::q, F64>("q"),
      col<&R::voltage_model, LoadModel>("voltage_model", M::Defaulted),
      col<&R::in_service, Bool>("in_service"),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Load", cols};
};

template <>
struct TableOf<net::ShuntBlock> {
  using R = net::ShuntBlock;
  static constexpr Col<R> cols[] = {
      col<&R::steps, U32>("steps"),
      col<&R::g, F64>("g"),
      col<&R::b, F64>("b"),
  };
  static constexpr Table<R> table{"struct ShuntBlock", cols};
};

template <>
struct TableOf<net::SwitchedShuntControl> {
  using R = net::SwitchedShuntControl;
  static constexpr Col<R> cols[] = {
      col<&R::mode, Enum<net::SwitchedShuntMode>>("mode"),
      col<&R::vhigh, F64>("vhigh"),
      col<&R::vlow, F64>("vlow"),
      col<&R::control_bus, Opt<Usize>>("control_bus", M::Optional),
      col<&R::regulating_terminal, Opt<Rec<net::TerminalReference>>>("regulating_terminal",
                                                                     M::Defaulted, P::OmitAbsent),
      col<&R::rmpct, F64>("rmpct"),
      col<&R::blocks, List<Rec<net::ShuntBlock>>>("blocks"),
  };
  static constexpr Table<R> table{"struct SwitchedShuntControl", cols};
};

template <>
struct TableOf<net::Shunt> {
  using R = net::Shunt;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::g, F64>("g"),
      col<&R::b, F64>("b"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::section_count, Opt<U32>>("section_count", M::Defaulted, P::OmitAbsent),
      col<&R::control, OptBox<Rec<net::SwitchedShuntControl>>>("control", M::Defaulted),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Shunt", cols};
};

template <>
struct TableOf<net::StaticVarCompensator> {
  using R = net::StaticVarCompensator;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::b_min_siemens, F64>("b_min_siemens"),
      col<&R::b_max_siemens, F64>("b_max_siemens"),
      col<&R::voltage_setpoint_kv, F64>("voltage_setpoint_kv"),
      col<&R::reactive_power_setpoint_mvar, F64>("reactive_power_setpoint_mvar"),
      col<&R::regulation_mode, Enum<net::SvcRegulationMode>>("regulation_mode"),
      col<&R::regulating, Bool>("regulating"),
      col<&R::regulating_terminal, Opt<Rec<net::TerminalReference>>>("regulating_terminal",
                                                                     M::Defaulted, P::OmitAbsent),
      col<&R::p, F64>("p"),
      col<&R::q, F64>("q"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct StaticVarCompensator", cols};
};

template <>
struct TableOf<net::BranchCharging> {
  using R = net::BranchCharging;
  static constexpr Col<R> cols[] = {
      col<&R::g_fr, F64>("g_fr"),
      col<&R::b_fr, F64>("b_fr"),
      col<&R::g_to, F64>("g_to"),
      col<&R::b_to, F64>("b_to"),
  };
  static constexpr Table<R> table{"struct BranchCharging", cols};
};

template <>
struct TableOf<net::BranchRatingSet> {
  using R = net::BranchRatingSet;
  static constexpr Col<R> cols[] = {
      col<&R::name, Text>("name"),
      col<&R::rate_mva, F64>("rate_mva"),
  };
  static constexpr Table<R> table{"struct BranchRatingSet", cols};
};

template <>
struct TableOf<net::BranchCurrentRatings> {
  using R = net::BranchCurrentRatings;
  static constexpr Col<R> cols[] = {
      col<&R::c_rating_a, F64>("c_rating_a"),
      col<&R::c_rating_b, F64>("c_rating_b"),
      col<&R::c_rating_c, F64>("c_rating_c"),
  };
  static constexpr Table<R> table{"struct BranchCurrentRatings", cols};
};

template <>
struct TableOf<net::BranchSolution> {
  using R = net::BranchSolution;
  static constexpr Col<R> cols[] = {
      col<&R::pf, F64>("pf"),
      col<&R::qf, F64>("qf"),
      col<&R::pt, F64>("pt"),
      col<&R::qt, F64>("qt"),
  };
  static constexpr Table<R> table{"struct BranchSolution", cols};
};

template <>
struct TableOf<net::TransformerControl> {
  using R = net::TransformerControl;
  static constexpr Col<R> cols[] = {
      col<&R::mode, Enum<net::TransformerControlMode>>("mode"),
      col<&R::enabled, Bool>("enabled"),
      col<&R::controlled_bus, Opt<Usize>>("controlled_bus", M::Optional),
      col<&R::controlled_bus_on_winding_side, Bool>("controlled_bus_on_winding_side", M::Defaulted),
      col<&R::regulating_terminal, Opt<Rec<net::TerminalReference>>>("regulating_terminal",
                                                                     M::Defaulted, P::OmitAbsent),
      col<&R::tap_min, F64>("tap_min"),
      col<&R::tap_max, F64>("tap_max"),
      col<&R::band_min, F64>("band_min"),
      col<&R::band_max, F64>("band_max"),
      col<&R::ntp, U32>("ntp"),
      col<&R::mva_base, F64>("mva_base"),
      col<&R::winding_connection_angle, Opt<F64>>("winding_connection_angle", M::Defaulted,
                                                  P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct TransformerControl", cols};
};

template <>
struct TableOf<net::Branch> {
  using R = net::Branch;
  static constexpr Col<R> cols[] = {
      col<&R::name, OptBoxedText>("name", M::Defaulted, P::OmitAbsent),
      col<&R::from, Usize>("from"),
      col<&R::to, Usize>("to"),
      col<&R::r, F64>("r"),
      col<&R::x, F64>("x"),
      col<&R::b, F64>("b"),
      col<&R::charging, OptBox<Rec<net::BranchCharging>>>("charging", M::Defaulted),
      col<&R::rate_a, F64>("rate_a"),
      col<&R::rate_b, F64>("rate_b"),
      col<&R::rate_c, F64>("rate_c"),
      col<&R::rating_sets, List<Rec<net::BranchRatingSet>>>("rating_sets", M::Defaulted),
      col<&R::current_ratings, OptBox<Rec<net::BranchCurrentRatings>>>("current_ratings",
                                                                    M::Defaulted),
      col<&R::tap, F64>("tap"),
      col<&R::shift, F64>("shift"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::angmin, F64>("angmin"),
      col<&R::angmax, F64>("angmax"),
      col<&R::control, OptBox<Rec<net::TransformerControl>>>("control", M::Defaulted),
      col<&R::solution, OptBox<Rec<net::BranchSolution>>>("solution", M::Defaulted),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::route, List<Rec<net::Location>>>("route", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Branch", cols};
};

template <>
struct TableOf<net::Switch> {
  using R = net::Switch;
  static constexpr Col<R> cols[] = {
      col<&R::from, Usize>("from"),
      col<&R::to, Usize>("to"),
      col<&R::closed, Bool>("closed"),
      col<&R::thermal_rating, Opt<F64>>("thermal_rating", M::Defaulted),
      col<&R::current_rating, Opt<F64>>("current_rating", M::Defaulted),
      col<&R::pf, Opt<F64>>("pf", M::Defaulted),
      col<&R::qf, Opt<F64>>("qf", M::Defaulted),
      col<&R::pt, Opt<F64>>("pt", M::Defaulted),
      col<&R::qt, Opt<F64>>("qt", M::Defaulted),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Switch", cols};
};

template <>
struct TableOf<net::GenCost> {
  using R = net::GenCost;
  static constexpr Col<R> cols[] = {
      col<&R::model, U8>("model"),          col<&R::startup, F64>("startup"),
      col<&R::shutdown, F64>("shutdown"),   col<&R::ncost, Usize>("ncost"),
      col<&R::coeffs, List<F64>>("coeffs"),
  };
  static constexpr Table<R> table{"struct GenCost", cols};
};

template <>
struct TableOf<net::ActivePowerControl> {
  using R = net::ActivePowerControl;
  static constexpr Col<R> cols[] = {
      col<&R::participate, Bool>("participate"),
      col<&R::droop_percent, Opt<F64>>("droop_percent", M::Defaulted, P::OmitAbsent),
      col<&R::participation_factor, Opt<F64>>("participation_factor", M::Defaulted, P::OmitAbsent),
      col<&R::minimum_target_active_power_mw, Opt<F64>>("minimum_target_active_power_mw",
                                                        M::Defaulted, P::OmitAbsent),
      col<&R::maximum_target_active_power_mw, Opt<F64>>("maximum_target_active_power_mw",
                                                        M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct ActivePowerControl", cols};
};

template <>
struct TableOf<net::Generator> {
  using R = net::Generator;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::energy_source, Enum<net::EnergySource>>("energy_source", M::Defaulted),
      col<&R::pg, F64>("pg"),
      col<&R::qg, F64>("qg"),
      col<&R::pmax, F64>("pmax"),
      col<&R::pmin, F64>("pmin"),
      col<&R::qmax, F64>("qmax"),
      col<&R::qmin, F64>("qmin"),
      col<&R::vg, F64>("vg"),
      col<&R::mbase, F64>("mbase"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::cost, Opt<Rec<net::GenCost>>>("cost", M::Optional),
      col<&R::caps, Caps>("caps", M::Defaulted),
      col<&R::voltage_regulation_on, Bool>("voltage_regulation_on", M::Defaulted),
      col<&R::regulating_terminal, Opt<Rec<net::TerminalReference>>>("regulating_terminal",
                                                                     M::Defaulted, P::OmitAbsent),
      col<&R::regulated_bus, Opt<Usize>>("regulated_bus", M::Defaulted),
      col<&R::active_power_control, OptBox<Rec<net::ActivePowerControl>>>("active_power_control",
                                                                       M::Defaulted, P::OmitAbsent),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct Generator", cols};
};

template <>
struct TableOf<net::Storage> {
  using R = net::Storage;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::ps, F64>("ps"),
      col<&R::qs, F64>("qs"),
      col<&R::energy, F64>("energy"),
      col<&R::energy_rating, F64>("energy_rating"),
      col<&R::charge_rating, F64>("charge_rating"),
      col<&R::discharge_rating, F64>("discharge_rating"),
      col<&R::charge_efficiency, F64>("charge_efficiency"),
      col<&R::discharge_efficiency, F64>("discharge_efficiency"),
      col<&R::thermal_rating, F64>("thermal_rating"),
      col<&R::current_rating, Opt<F64>>("current_rating", M::Defaulted),
      col<&R::qmin, F64>("qmin"),
      col<&R::qmax, F64>("qmax"),
      col<&R::r, F64>("r"),
      col<&R::x, F64>("x"),
      col<&R::p_loss, F64>("p_loss"),
      col<&R::q_loss, F64>("q_loss"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::active_power_control, Opt<Rec<net::ActivePowerControl>>>("active_power_control",
                                                                       M::Defaulted, P::OmitAbsent),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Storage", cols};
};

template <>
struct TableOf<net::HvdcConverter> {
  using R = net::HvdcConverter;
  static R blank() {
    return R{stored::placeholder_id(), net::HvdcConverterKind::vsc, 0.0, {}, {}, {}, {}, {}};
  }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::kind, Enum<net::HvdcConverterKind>>("kind"),
      col<&R::loss_factor_percent, F64>("loss_factor_percent"),
      col<&R::voltage_regulator_on, Opt<Bool>>("voltage_regulator_on", M::Defaulted, P::OmitAbsent),
      col<&R::voltage_setpoint_kv, Opt<F64>>("voltage_setpoint_kv", M::Defaulted, P::OmitAbsent),
      col<&R::reactive_power_setpoint_mvar, Opt<F64>>("reactive_power_setpoint_mvar", M::Defaulted,
                                                      P::OmitAbsent),
      col<&R::power_factor, Opt<F64>>("power_factor", M::Defaulted, P::OmitAbsent),
      col<&R::regulating_terminal, Opt<Rec<net::TerminalReference>>>("regulating_terminal",
                                                                     M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct HvdcConverter", cols};
};

template <>
struct TableOf<net::Hvdc> {
  using R = net::Hvdc;
  static constexpr Col<R> cols[] = {
      col<&R::from, Usize>("from"),
      col<&R::to, Usize>("to"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::pf, F64>("pf"),
      col<&R::pt, F64>("pt"),
      col<&R::qf, F64>("qf"),
      col<&R::qt, F64>("qt"),
      col<&R::vf, F64>("vf"),
      col<&R::vt, F64>("vt"),
      col<&R::pmin, F64>("pmin"),
      col<&R::pmax, F64>("pmax"),
      col<&R::qminf, F64>("qminf"),
      col<&R::qmaxf, F64>("qmaxf"),
      col<&R::qmint, F64>("qmint"),
      col<&R::qmaxt, F64>("qmaxt"),
      col<&R::loss0, F64>("loss0"),
      col<&R::loss1, F64>("loss1"),
      col<&R::resistance_ohm, Opt<F64>>("resistance_ohm", M::Defaulted, P::OmitAbsent),
      col<&R::nominal_voltage_kv, Opt<F64>>("nominal_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::converters_mode, OptEnum<net::ConvertersMode>>("converters_mode", M::Defaulted,
                                                             P::OmitAbsent),
      col<&R::converter1, Opt<Rec<net::HvdcConverter>>>("converter1", M::Defaulted, P::OmitAbsent),
      col<&R::converter2, Opt<Rec<net::HvdcConverter>>>("converter2", M::Defaulted, P::OmitAbsent),
      col<&R::converter_kind, OptEnum<net::HvdcConverterKind>>("converter_kind", M::Defaulted,
                                                               P::OmitAbsent),
      col<&R::cost, Opt<Rec<net::GenCost>>>("cost", M::Defaulted),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Hvdc", cols};
};

template <>
struct TableOf<net::Winding> {
  using R = net::Winding;
  static constexpr Col<R> cols[] = {
      col<&R::bus, Usize>("bus"),
      col<&R::tap, F64>("tap"),
      col<&R::shift, F64>("shift"),
      col<&R::nominal_kv, F64>("nominal_kv"),
      col<&R::rate_a, F64>("rate_a"),
      col<&R::rate_b, F64>("rate_b"),
      col<&R::rate_c, F64>("rate_c"),
      col<&R::control, Opt<Rec<net::TransformerControl>>>("control", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct Winding", cols};
};

template <>
struct TableOf<net::Impedance> {
  using R = net::Impedance;
  static constexpr Col<R> cols[] = {
      col<&R::r, F64>("r"),
      col<&R::x, F64>("x"),
      col<&R::base_mva, F64>("base_mva"),
  };
  static constexpr Table<R> table{"struct Impedance", cols};
};

template <>
struct TableOf<net::Transformer3W> {
  using R = net::Transformer3W;
  static constexpr Col<R> cols[] = {
      col<&R::windings, Three<Rec<net::Winding>>>("windings"),
      col<&R::z, Three<Rec<net::Impedance>>>("z"),
      col<&R::star_vm, F64>("star_vm"),
      col<&R::star_va, F64>("star_va"),
      col<&R::mag_g, F64>("mag_g"),
      col<&R::mag_b, F64>("mag_b"),
      col<&R::in_service, Bool>("in_service"),
      col<&R::name, Opt<Text>>("name", M::Optional),
      col<&R::uid, Opt<Text>>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::extras, JsonMap>("extras"),
  };
  static constexpr Table<R> table{"struct Transformer3W", cols};
};

template <>
struct TableOf<net::Area> {
  using R = net::Area;
  static constexpr Col<R> cols[] = {
      col<&R::number, Usize>("number"),
      col<&R::slack_bus, Opt<Usize>>("slack_bus", M::Optional),
      col<&R::net_interchange, F64>("net_interchange"),
      col<&R::tolerance, F64>("tolerance"),
      col<&R::name, OptBoxedText>("name", M::Optional),
      col<&R::uid, OptBoxedText>("uid", M::Defaulted, P::OmitAbsent),
      col<&R::area_type, OptBoxedText>("area_type", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct Area", cols};
};

template <>
struct TableOf<net::SolverParams> {
  using R = net::SolverParams;
  static constexpr Col<R> cols[] = {
      col<&R::newton_tolerance, Opt<F64>>("newton_tolerance", M::Optional),
      col<&R::max_iterations, Opt<U32>>("max_iterations", M::Optional),
      col<&R::zero_impedance_threshold, Opt<F64>>("zero_impedance_threshold", M::Optional),
      col<&R::adjust_taps, Opt<Bool>>("adjust_taps", M::Optional),
      col<&R::adjust_area_interchange, Opt<Bool>>("adjust_area_interchange", M::Optional),
      col<&R::adjust_phase_shift, Opt<Bool>>("adjust_phase_shift", M::Optional),
      col<&R::adjust_dc_taps, Opt<Bool>>("adjust_dc_taps", M::Optional),
      col<&R::adjust_switched_shunt, Opt<Bool>>("adjust_switched_shunt", M::Optional),
  };
  static constexpr Table<R> table{"struct SolverParams", cols};
};

template <>
struct TableOf<net::NetworkBody> {
  using R = net::NetworkBody;
  static constexpr Col<R> cols[] = {
      col<&R::name, Text>("name"),
      col<&R::base_mva, F64>("base_mva"),
      col<&R::base_frequency, F64>("base_frequency", M::Defaulted),
      col<&R::geo, Geo>("geo", M::Defaulted, P::OmitAbsent),
      col<&R::case_metadata, Meta>("case_metadata", M::Defaulted),
      col<&R::detailed_connectivity, DetailCodec>("detailed_connectivity", M::Defaulted,
                                                  P::OmitAbsent),
      col<&R::generated_uids, UidSet>("generated_uids", M::Defaulted, P::OmitAbsent),
      col<&R::buses, SharedList<Rec<net::Bus>>>("buses"),
      col<&R::loads, SharedList<Rec<net::Load>>>("loads"),
      col<&R::shunts, SharedList<Rec<net::Shunt>>>("shunts"),
      col<&R::static_var_compensators, SharedList<Rec<net::StaticVarCompensator>>>(
          "static_var_compensators", M::Defaulted),
      col<&R::branches, SharedList<Rec<net::Branch>>>("branches"),
      col<&R::switches, SharedList<Rec<net::Switch>>>("switches", M::Defaulted),
      col<&R::generators, SharedList<Rec<net::Generator>>>("generators"),
      col<&R::storage, SharedList<Rec<net::Storage>>>("storage"),
      col<&R::hvdc, SharedList<Rec<net::Hvdc>>>("hvdc"),
      col<&R::transformers_3w, SharedList<Rec<net::Transformer3W>>>("transformers_3w",
                                                                    M::Defaulted),
      col<&R::areas, SharedList<Rec<net::Area>>>("areas", M::Defaulted),
      col<&R::solver, Opt<Rec<net::SolverParams>>>("solver", M::Defaulted),
      col<&R::source_format, Enum<net::SourceFormat>>("source_format"),
  };
  static constexpr Table<R> table{"struct BalancedNetworkTables", cols};
};

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace {
using NetworkRecord =
    engine::KeptAsRecord<net::BalancedNetwork, net::NetworkBody, &net::BalancedNetwork::body>;
}  // namespace

void write_network(Writer& w, const net::BalancedNetwork& n) {
  NetworkRecord::write(w, n);
}

std::size_t network_size_guess(const net::BalancedNetwork& n) {
  const auto& b = n.body();
  std::size_t size = 4096 + 640 * b.buses->size() + 400 * b.loads->size() +
                     512 * b.shunts->size() + 640 * b.static_var_compensators->size() +
                     1024 * b.branches->size() + 512 * b.switches->size() +
                     1024 * b.generators->size() + 1024 * b.storage->size() +
                     1536 * b.hvdc->size() + 3072 * b.transformers_3w->size() +
                     256 * b.areas->size() + 64 * b.generated_uids->size();
  if (b.detailed_connectivity) size += detailed_size_guess(b.detailed_connectivity->get());
  return size;
}

std::string network_compact(const net::BalancedNetwork& n) {
  return compact_text(n, network_size_guess(n), write_network);
}

json::Value network_to_json_value(const net::BalancedNetwork& n) {
  return NetworkRecord::tree(n);
}

json::Result<net::BalancedNetwork> read_network(Reader& r) {
  return NetworkRecord::read(r);
}

json::Result<net::BalancedNetwork> read_network_buffered(Buf& v) {
  return NetworkRecord::read(v);
}

bool network_resolves(const net::BalancedNetwork& n, Ptr p) {
  return NetworkRecord::resolves(n, p);
}

}  // namespace kelvane::stored
