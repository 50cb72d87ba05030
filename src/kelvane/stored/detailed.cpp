// Key tables of the detailed connectivity record and its element records,
// and the few codecs whose forms are their own: text-to-text properties,
// the two adjacently tagged values (reactive limits, topology endpoints)
// and the required members the model holds as optional.
#include "kelvane/stored/detailed.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/common_tables.hpp"

// Blank records name only their identities; every other member keeps its
// default member initializer.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace kelvane::stored {

namespace net = tx::network;
using namespace engine;

namespace {

// ---------------------------------------------------------------------------
// Properties: an object of texts; names ascending, a repeated name keeps its
// later value; null is refused.

struct Props {
  using T = net::Properties;
  static Result<T> read(Reader& r) {
    if (r.take_empty('{')) return T();
    auto m = json::read_string_map(r);
    if (!m.ok()) return std::move(m).error();
    T out;
    for (auto& [k, v] : *m) out.emplace_hint(out.end(), k, std::move(v));
    return out;
  }
  static Result<T> read_buf(Buf& b) {
    if (!b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kMap));
    T out;
    for (auto& m : b.as_object()) {
      auto v = json::text_of(m.value);
      if (!v.ok()) return std::move(v).error();
      out.insert_or_assign(std::move(m.key), std::move(*v));
    }
    return out;
  }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    for (const auto& e : x) {
      w.key(e.first.view());
      w.string(e.second.view());
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.reserve(x.size());
    for (const auto& e : x)
      m.push_back(Tree::Member{std::string(e.first.view()), Tree(e.second.view())});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    return p.empty() || (p.size() == 1 && x.contains(p.front()));
  }
};

// A list held behind a pointer (none while empty); reads and writes as
// List<C>.
template <class C>
struct BoxList : ReadAs<List<C>, core::memory::VectorBox<typename C::T>> {
  using typename BoxList::ReadAs::T;
  static void write(Writer& w, const T& x) { List<C>::write(w, x); }
  static Tree tree(const T& x) { return List<C>::tree(x); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x, p); }
};

// A record that the stored form requires but the model holds as optional
// (a subnetwork's case metadata, a DC element's terminal): read, it is
// always present; none writes as the empty record.
template <class R>
struct Present : ReadAs<Rec<R>, std::optional<R>> {
  using typename Present::ReadAs::T;
  static void write(Writer& w, const T& x) { Rec<R>::write(w, x ? *x : R{}); }
  static Tree tree(const T& x) { return Rec<R>::tree(x ? *x : R{}); }
  static bool resolve(const T& x, Ptr p) { return Rec<R>::resolve(x ? *x : R{}, p); }
};

// ---------------------------------------------------------------------------
// Adjacently tagged values: an object with the tag under "kind" and the
// content under the value's content key, in either order among other keys
// (content before the tag is held as captured content and read from it),
// or the array [tag, content].
//
// A shape S gives: T; tokens; content_key; expecting; content(tag, Reader&);
// content_buf(tag, Buf&); tag(const T&); write_content; tree_content;
// resolve_content.

constexpr std::string_view kTagKey = "kind";

template <class S>
struct Adjacent {
  using T = typename S::T;

  // The array form's tag: a string only.
  static Result<std::size_t> array_tag(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c != '"') return json::refuse_next(r, json::msg::kVariantIdentifier);
    auto s = r.read_str();
    if (!s.ok()) return std::move(s).error();
    for (std::size_t i = 0; i < S::tokens.size(); ++i)
      if (S::tokens[i] == *s) return i;
    return r.placed(json::msg::unknown_variant(*s, S::tokens));
  }

  static Result<T> read_array(Reader& r) {
    KELVANE_JSON_TRY(r.begin_array());
    auto short_by = [&](std::size_t n) {
      json::Error e(json::msg::invalid_length(n, S::expecting));
      (void)r.end_array();
      r.place(e);
      return e;
    };
    auto fail = [&](json::Error e) {
      r.leave();
      return e;
    };
    bool first = true;
    auto more = r.next_element(first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!*more) return short_by(0);
    auto tag = array_tag(r);
    if (!tag.ok()) return fail(std::move(tag).error());
    more = r.next_element(first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!*more) return short_by(1);
    auto v = S::content(*tag, r);
    if (!v.ok()) return fail(std::move(v).error());
    KELVANE_JSON_TRY(r.end_array());
    return v;
  }

  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == '[') return read_array(r);
    if (c != '{') return json::refuse_next(r, S::expecting);
    KELVANE_JSON_TRY(r.begin_object());
    auto fail = [&](json::Error e) {
      r.leave();
      return e;
    };
    std::optional<std::size_t> tag;
    std::optional<Buf> held;
    std::optional<T> out;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) return fail(std::move(more).error());
      if (!*more) break;
      const bool is_tag = key == kTagKey;
      const bool is_content = !is_tag && key == S::content_key;
      if ((is_tag && tag) || (is_content && (out || held))) {
        std::string text = json::msg::duplicate_field(is_tag ? kTagKey : S::content_key);
        r.peek();
        return fail(r.placed(std::move(text)));
      }
      Status colon = r.expect_colon();
      if (!colon.ok()) return fail(colon.error());
      if (is_tag) {
        auto t = json::read_unit_enum(r, S::tokens, false);
        if (!t.ok()) return fail(std::move(t).error());
        tag = **t;
        if (!held) continue;
        // The held content: its failure sits where reading stopped, behind
        // the closing brace when that follows the tag.
        const bool closed = r.peek() == '}';
        if (closed) KELVANE_JSON_TRY(r.end_object());
        auto v = S::content_buf(*tag, *held);
        held.reset();
        if (!v.ok()) {
          json::Error e = std::move(v).error();
          r.place(e);
          if (!closed) r.leave();
          return e;
        }
        if (closed) return std::move(*v);
        out = std::move(*v);
        continue;
      }
      if (is_content) {
        if (tag) {
          auto v = S::content(*tag, r);
          if (!v.ok()) return fail(std::move(v).error());
          out = std::move(*v);
        } else {
          auto v = json::capture(r);
          if (!v.ok()) return fail(std::move(v).error());
          held = std::move(*v);
        }
        continue;
      }
      Status s = r.skip_value();
      if (!s.ok()) return fail(s.error());
    }
    KELVANE_JSON_TRY(r.end_object());
    if (!tag) return r.placed(json::msg::missing_field(kTagKey));
    if (!out) return r.placed(json::msg::missing_field(S::content_key));
    return std::move(*out);
  }

  // The object form's tag from captured content: a token or the one-entry
  // map of the unit-enumeration rule.
  static Result<std::size_t> object_tag(const Buf& b) {
    if (!b.is_string() && !b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    return json::unit_enum_of(b, S::tokens);
  }

  static Result<T> read_buf(Buf& b) {
    if (b.is_object()) {
      std::optional<std::size_t> tag;
      Buf* held = nullptr;
      std::optional<T> out;
      for (auto& m : b.as_object()) {
        if (m.key == kTagKey) {
          if (tag) return json::Error(json::msg::duplicate_field(kTagKey));
          auto t = object_tag(m.value);
          if (!t.ok()) return std::move(t).error();
          tag = *t;
          if (held) {
            auto v = S::content_buf(*tag, *held);
            if (!v.ok()) return std::move(v).error();
            out = std::move(*v);
            held = nullptr;
          }
        } else if (m.key == S::content_key) {
          if (out || held) return json::Error(json::msg::duplicate_field(S::content_key));
          if (!tag) {
            held = &m.value;
            continue;
          }
          auto v = S::content_buf(*tag, m.value);
          if (!v.ok()) return std::move(v).error();
          out = std::move(*v);
        }
      }
      if (!tag) return json::Error(json::msg::missing_field(kTagKey));
      if (!out) return json::Error(json::msg::missing_field(S::content_key));
      return std::move(*out);
    }
    if (b.is_array()) {
      auto& a = b.as_array();
      if (a.empty()) return json::Error(json::msg::invalid_length(0, S::expecting));
      auto tag = json::variant_identifier_of(a[0], S::tokens);
      if (!tag.ok()) return std::move(tag).error();
      if (a.size() < 2) return json::Error(json::msg::invalid_length(1, S::expecting));
      auto v = S::content_buf(*tag, a[1]);
      if (!v.ok()) return std::move(v).error();
      if (a.size() > 2)
        return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(2)));
      return v;
    }
    return json::Error(json::msg::invalid_type(json::Found::of(b), S::expecting));
  }

  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key(kTagKey);
    w.string(S::tokens[S::tag(x)]);
    w.key(S::content_key);
    S::write_content(w, x);
    w.end_object();
  }
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.reserve(2);
    m.push_back(Tree::Member{std::string(S::content_key), S::tree_content(x)});
    m.push_back(Tree::Member{std::string(kTagKey), Tree(S::tokens[S::tag(x)])});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == kTagKey) return p.size() == 1;
    if (p.front() == S::content_key) return S::resolve_content(x, p.subspan(1));
    return false;
  }
};

// The end of a topology switch: a bus-breaker bus or a connectivity node.
struct EndpointShape {
  using T = net::TopologyEndpoint;
  using Kind = Enum<net::TopologyEndpointKind>;
  static constexpr auto& tokens = Kind::tokens;
  static constexpr std::string_view content_key = "component";
  static constexpr std::string_view expecting = "adjacently tagged enum TopologyEndpoint";
  static Result<T> content(std::size_t tag, Reader& r) {
    auto id = Cid::read(r);
    if (!id.ok()) return std::move(id).error();
    return T{Kind::entries[tag].first, std::move(*id)};
  }
  static Result<T> content_buf(std::size_t tag, Buf& b) {
    auto id = Cid::read_buf(b);
    if (!id.ok()) return std::move(id).error();
    return T{Kind::entries[tag].first, std::move(*id)};
  }
  static std::size_t tag(const T& x) { return Kind::index(x.kind); }
  static void write_content(Writer& w, const T& x) { Cid::write(w, x.component); }
  static Tree tree_content(const T& x) { return Cid::tree(x.component); }
  static bool resolve_content(const T& x, Ptr p) { return Cid::resolve(x.component, p); }
};

using Endpoint = Adjacent<EndpointShape>;

}  // namespace
}  // namespace kelvane::stored

// ---------------------------------------------------------------------------
// Key tables. Position = declaration order = positional order = write order.

namespace kelvane::stored::engine {

namespace net = tx::network;
using M = Mark;
using P = Put;
using stored::BoxList;
using stored::Cid;
using stored::Endpoint;
using stored::OptBoxCid;
using stored::OptCid;
using stored::Present;
using stored::Props;

namespace {
const net::ComponentId& pid() { return stored::placeholder_id(); }
}  // namespace

template <>
struct TableOf<net::MinMaxReactiveLimits> {
  using R = net::MinMaxReactiveLimits;
  static constexpr Col<R> cols[] = {
      col<&R::minimum_reactive_power_mvar, F64>("minimum_reactive_power_mvar"),
      col<&R::maximum_reactive_power_mvar, F64>("maximum_reactive_power_mvar"),
      col<&R::properties, Props>("properties", M::Defaulted),
  };
  static constexpr Table<R> table{"struct MinMaxReactiveLimits", cols};
};

template <>
struct TableOf<net::ReactiveCapabilityCurvePoint> {
  using R = net::ReactiveCapabilityCurvePoint;
  static constexpr Col<R> cols[] = {
      col<&R::active_power_mw, F64>("active_power_mw"),
      col<&R::minimum_reactive_power_mvar, F64>("minimum_reactive_power_mvar"),
      col<&R::maximum_reactive_power_mvar, F64>("maximum_reactive_power_mvar"),
      col<&R::properties, Props>("properties", M::Defaulted),
  };
  static constexpr Table<R> table{"struct ReactiveCapabilityCurvePoint", cols};
};

template <>
struct TableOf<net::ReactiveCapabilityCurve> {
  using R = net::ReactiveCapabilityCurve;
  static constexpr Col<R> cols[] = {
      col<&R::curve_style, Enum<net::CurveStyle>>("curve_style"),
      col<&R::properties, Props>("properties", M::Defaulted),
      col<&R::points, List<Rec<net::ReactiveCapabilityCurvePoint>>>("points"),
  };
  static constexpr Table<R> table{"struct ReactiveCapabilityCurve", cols};
};

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// Reactive limits: "min_max" or "capability_curve", content under "limits".
struct LimitsShape {
  using T = net::ReactiveLimits;
  static constexpr std::array<std::string_view, 2> tokens = {"min_max", "capability_curve"};
  static constexpr std::string_view content_key = "limits";
  static constexpr std::string_view expecting = "adjacently tagged enum ReactiveLimits";
  template <class V, class In>
  static Result<T> as(In& in) {
    V v;
    KELVANE_JSON_TRY(read_record(in, TableOf<V>::table, v));
    return T(std::move(v));
  }
  static Result<T> content(std::size_t tag, Reader& r) {
    return tag == 0 ? as<net::MinMaxReactiveLimits>(r) : as<net::ReactiveCapabilityCurve>(r);
  }
  static Result<T> content_buf(std::size_t tag, Buf& b) {
    return tag == 0 ? as<net::MinMaxReactiveLimits>(b) : as<net::ReactiveCapabilityCurve>(b);
  }
  static std::size_t tag(const T& x) { return x.index(); }
  static void write_content(Writer& w, const T& x) {
    std::visit([&](const auto& v) { Rec<std::decay_t<decltype(v)>>::write(w, v); }, x);
  }
  static Tree tree_content(const T& x) {
    return std::visit([](const auto& v) { return Rec<std::decay_t<decltype(v)>>::tree(v); }, x);
  }
  static bool resolve_content(const T& x, Ptr p) {
    return std::visit(
        [&](const auto& v) { return Rec<std::decay_t<decltype(v)>>::resolve(v, p); }, x);
  }
};

using Limits = Adjacent<LimitsShape>;

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

using stored::Limits;

// ---------------------------------------------------------------------------
// Identities, containers and metadata.

template <>
struct TableOf<net::OmittedField> {
  using R = net::OmittedField;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::field, Enum<net::OmittedFieldName>>("field"),
  };
  static constexpr Table<R> table{"struct OmittedField", cols};
};

template <>
struct TableOf<net::ComponentAlias> {
  using R = net::ComponentAlias;
  static constexpr Col<R> cols[] = {
      col<&R::value, Text>("value"),
      col<&R::alias_type, Opt<Text>>("alias_type", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct ComponentAlias", cols};
};

template <>
struct TableOf<net::ExternalIdentifier> {
  using R = net::ExternalIdentifier;
  static constexpr Col<R> cols[] = {
      col<&R::value, Text>("value"),
      col<&R::authority, Opt<Text>>("authority", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct ExternalIdentifier", cols};
};

template <>
struct TableOf<net::ComponentMetadata> {
  using R = net::ComponentMetadata;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::name, Opt<Text>>("name", M::Defaulted, P::OmitAbsent),
      col<&R::equipment_container, OptBoxCid>("equipment_container", M::Defaulted, P::OmitAbsent),
      col<&R::aliases, BoxList<Rec<net::ComponentAlias>>>("aliases", M::Defaulted),
      col<&R::external_identifiers, BoxList<Rec<net::ExternalIdentifier>>>("external_identifiers",
                                                                          M::Defaulted),
      col<&R::properties, Props>("properties", M::Defaulted),
      col<&R::fictitious, Bool>("fictitious", M::Defaulted),
  };
  static constexpr Table<R> table{"struct ComponentMetadata", cols};
};

template <>
struct TableOf<net::Subnetwork> {
  using R = net::Subnetwork;
  static R blank() { return R{.component = pid(), .parent = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::parent, Cid>("parent"),
      col<&R::case_metadata, Present<net::CaseMetadata>>("case_metadata"),
      col<&R::components, List<Cid>>("components", M::Defaulted),
  };
  static constexpr Table<R> table{"struct Subnetwork", cols};
};

template <>
struct TableOf<net::Substation> {
  using R = net::Substation;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::country, Opt<Text>>("country", M::Defaulted, P::OmitAbsent),
      col<&R::operator_, Opt<Text>>("operator", M::Defaulted, P::OmitAbsent),
      col<&R::geographical_tags, List<Text>>("geographical_tags", M::Defaulted),
  };
  static constexpr Table<R> table{"struct Substation", cols};
};

template <>
struct TableOf<net::VoltageLevel> {
  using R = net::VoltageLevel;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::substation, OptCid>("substation", M::Defaulted, P::OmitAbsent),
      col<&R::nominal_kv, F64>("nominal_kv"),
      col<&R::low_voltage_limit_kv, Opt<F64>>("low_voltage_limit_kv", M::Defaulted, P::OmitAbsent),
      col<&R::high_voltage_limit_kv, Opt<F64>>("high_voltage_limit_kv", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::topology_kind, Enum<net::TopologyKind>>("topology_kind"),
      col<&R::buses, List<Usize>>("buses", M::Defaulted),
  };
  static constexpr Table<R> table{"struct VoltageLevel", cols};
};

// ---------------------------------------------------------------------------
// Node-breaker and bus-breaker topology.

template <>
struct TableOf<net::BusBreakerBus> {
  using R = net::BusBreakerBus;
  static R blank() { return R{.component = pid(), .voltage_level = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::calculated_bus, Opt<Usize>>("calculated_bus", M::Defaulted, P::OmitAbsent),
      col<&R::voltage_kv, Opt<F64>>("voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::angle_degrees, Opt<F64>>("angle_degrees", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct BusBreakerBus", cols};
};

template <>
struct TableOf<net::CalculatedBus> {
  using R = net::CalculatedBus;
  static R blank() { return R{.voltage_level = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::calculated_bus, Usize>("calculated_bus"),
      col<&R::nodes, List<Cid>>("nodes"),
      col<&R::voltage_kv, Opt<F64>>("voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::angle_degrees, Opt<F64>>("angle_degrees", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct CalculatedBus", cols};
};

template <>
struct TableOf<net::ConnectivityNode> {
  using R = net::ConnectivityNode;
  static R blank() { return R{.component = pid(), .voltage_level = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::node_number, Opt<I32>>("node_number", M::Defaulted, P::OmitAbsent),
      col<&R::calculated_bus, Opt<Usize>>("calculated_bus", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct ConnectivityNode", cols};
};

template <>
struct TableOf<net::BusbarSection> {
  using R = net::BusbarSection;
  static R blank() { return R{pid(), pid(), pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::node, Cid>("node"),
  };
  static constexpr Table<R> table{"struct BusbarSection", cols};
};

template <>
struct TableOf<net::Junction> {
  using R = net::Junction;
  static R blank() { return R{pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
  };
  static constexpr Table<R> table{"struct Junction", cols};
};

// "equipment" and "terminal" stand flat in the terminal's object.
template <>
struct TableOf<net::Terminal> {
  using R = net::Terminal;
  static R blank() { return R{.equipment = pid(), .voltage_level = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, OptBoxCid>("component", M::Defaulted, P::OmitAbsent),
      col<&R::equipment, Cid>("equipment"),
      col<&R::terminal, U8>("terminal"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::bus, OptBoxCid>("bus", M::Defaulted, P::OmitAbsent),
      col<&R::connectable_bus, OptBoxCid>("connectable_bus", M::Defaulted, P::OmitAbsent),
      col<&R::node, OptCid>("node", M::Defaulted, P::OmitAbsent),
      col<&R::connected, Bool>("connected"),
      col<&R::active_power_mw, Opt<F64>>("active_power_mw", M::Defaulted, P::OmitAbsent),
      col<&R::reactive_power_mvar, Opt<F64>>("reactive_power_mvar", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct Terminal", cols};
};

template <>
struct TableOf<net::TopologySwitch> {
  using R = net::TopologySwitch;
  static R blank() {
    return R{.component = pid(),
             .voltage_level = pid(),
             .endpoint1 = net::TopologyEndpoint{.component = pid()},
             .endpoint2 = net::TopologyEndpoint{.component = pid()}};
  }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::kind, Enum<net::TopologySwitchKind>>("kind"),
      col<&R::endpoint1, Endpoint>("endpoint1"),
      col<&R::endpoint2, Endpoint>("endpoint2"),
      col<&R::open, Bool>("open"),
      col<&R::retained, Bool>("retained", M::Defaulted),
  };
  static constexpr Table<R> table{"struct TopologySwitch", cols};
};

template <>
struct TableOf<net::InternalConnection> {
  using R = net::InternalConnection;
  static R blank() { return R{pid(), pid(), pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::node1, Cid>("node1"),
      col<&R::node2, Cid>("node2"),
  };
  static constexpr Table<R> table{"struct InternalConnection", cols};
};

// ---------------------------------------------------------------------------
// Limits, tap changers and reactive limits.

template <>
struct TableOf<net::TemporaryLimit> {
  using R = net::TemporaryLimit;
  static constexpr Col<R> cols[] = {
      col<&R::name, Text>("name"),
      col<&R::value, F64>("value"),
      col<&R::acceptable_duration_seconds, U64>("acceptable_duration_seconds"),
      col<&R::fictitious, Bool>("fictitious", M::Defaulted),
      col<&R::kind, Opt<Text>>("kind", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct TemporaryLimit", cols};
};

template <>
struct TableOf<net::LoadingLimits> {
  using R = net::LoadingLimits;
  static constexpr Col<R> cols[] = {
      col<&R::permanent_limit, Opt<F64>>("permanent_limit", M::Defaulted, P::OmitAbsent),
      col<&R::permanent_limit_name, Opt<Text>>("permanent_limit_name", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::temporary_limits, List<Rec<net::TemporaryLimit>>>("temporary_limits", M::Defaulted),
      col<&R::permanent_limit_kind, Opt<Text>>("permanent_limit_kind", M::Defaulted,
                                               P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct LoadingLimits", cols};
};

template <>
struct TableOf<net::OperationalLimitGroup> {
  using R = net::OperationalLimitGroup;
  static R blank() { return R{.equipment = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::equipment, Cid>("equipment"),
      col<&R::terminal, U8>("terminal"),
      col<&R::id, Text>("id"),
      col<&R::properties, Props>("properties", M::Defaulted),
      col<&R::selected, Bool>("selected", M::Defaulted),
      col<&R::current_limits, Opt<Rec<net::LoadingLimits>>>("current_limits", M::Defaulted,
                                                            P::OmitAbsent),
      col<&R::active_power_limits, Opt<Rec<net::LoadingLimits>>>("active_power_limits",
                                                                 M::Defaulted, P::OmitAbsent),
      col<&R::apparent_power_limits, Opt<Rec<net::LoadingLimits>>>("apparent_power_limits",
                                                                   M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct OperationalLimitGroup", cols};
};

template <>
struct TableOf<net::TapChangerStep> {
  using R = net::TapChangerStep;
  static constexpr Col<R> cols[] = {
      col<&R::position, I32>("position"),
      col<&R::rho, F64>("rho"),
      col<&R::alpha_degrees, F64>("alpha_degrees"),
      col<&R::resistance_deviation_percent, F64>("resistance_deviation_percent"),
      col<&R::reactance_deviation_percent, F64>("reactance_deviation_percent"),
      col<&R::conductance_deviation_percent, F64>("conductance_deviation_percent"),
      col<&R::susceptance_deviation_percent, F64>("susceptance_deviation_percent"),
  };
  static constexpr Table<R> table{"struct TapChangerStep", cols};
};

template <>
struct TableOf<net::TapChanger> {
  using R = net::TapChanger;
  static R blank() { return R{.transformer = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, OptCid>("component", M::Defaulted, P::OmitAbsent),
      col<&R::transformer, Cid>("transformer"),
      col<&R::winding, U8>("winding"),
      col<&R::kind, Enum<net::TapChangerKind>>("kind"),
      col<&R::tap_position, Opt<I32>>("tap_position", M::Defaulted, P::OmitAbsent),
      col<&R::solved_tap_position, Opt<I32>>("solved_tap_position", M::Defaulted, P::OmitAbsent),
      col<&R::low_tap_position, I32>("low_tap_position"),
      col<&R::neutral_tap_position, Opt<I32>>("neutral_tap_position", M::Defaulted,
                                              P::OmitAbsent),
      col<&R::normal_tap_position, Opt<I32>>("normal_tap_position", M::Defaulted, P::OmitAbsent),
      col<&R::voltage_step_increment_percent, Opt<F64>>("voltage_step_increment_percent",
                                                        M::Defaulted, P::OmitAbsent),
      col<&R::load_tap_changing_capabilities, Bool>("load_tap_changing_capabilities"),
      col<&R::regulating, Bool>("regulating"),
      col<&R::regulation_mode, OptEnum<net::TapChangerRegulationMode>>(
          "regulation_mode", M::Defaulted, P::OmitAbsent),
      col<&R::regulation_value, Opt<F64>>("regulation_value", M::Defaulted, P::OmitAbsent),
      col<&R::target_deadband, Opt<F64>>("target_deadband", M::Defaulted, P::OmitAbsent),
      col<&R::regulation_terminal, Opt<Rec<net::TerminalReference>>>(
          "regulation_terminal", M::Defaulted, P::OmitAbsent),
      col<&R::steps, List<Rec<net::TapChangerStep>>>("steps"),
  };
  static constexpr Table<R> table{"struct TapChanger", cols};
};

template <>
struct TableOf<net::EquipmentReactiveLimits> {
  using R = net::EquipmentReactiveLimits;
  static R blank() { return R{.equipment = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::equipment, Cid>("equipment"),
      col<&R::limits, Limits>("limits"),
  };
  static constexpr Table<R> table{"struct EquipmentReactiveLimits", cols};
};

// ---------------------------------------------------------------------------
// Boundary lines and tie lines.

template <>
struct TableOf<net::BoundaryLineGeneration> {
  using R = net::BoundaryLineGeneration;
  static constexpr Col<R> cols[] = {
      col<&R::voltage_regulation_on, Bool>("voltage_regulation_on"),
      col<&R::minimum_active_power_mw, Opt<F64>>("minimum_active_power_mw", M::Defaulted,
                                                 P::OmitAbsent),
      col<&R::maximum_active_power_mw, Opt<F64>>("maximum_active_power_mw", M::Defaulted,
                                                 P::OmitAbsent),
      col<&R::target_active_power_mw, Opt<F64>>("target_active_power_mw", M::Defaulted,
                                                P::OmitAbsent),
      col<&R::target_reactive_power_mvar, Opt<F64>>("target_reactive_power_mvar", M::Defaulted,
                                                    P::OmitAbsent),
      col<&R::target_voltage_kv, Opt<F64>>("target_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::reactive_limits, Opt<Limits>>("reactive_limits", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct BoundaryLineGeneration", cols};
};

template <>
struct TableOf<net::BoundaryLine> {
  using R = net::BoundaryLine;
  static R blank() { return R{.component = pid(), .voltage_level = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::voltage_level, Cid>("voltage_level"),
      col<&R::active_power_setpoint_mw, F64>("active_power_setpoint_mw"),
      col<&R::reactive_power_setpoint_mvar, F64>("reactive_power_setpoint_mvar"),
      col<&R::resistance_ohm, F64>("resistance_ohm"),
      col<&R::reactance_ohm, F64>("reactance_ohm"),
      col<&R::conductance_siemens, F64>("conductance_siemens"),
      col<&R::susceptance_siemens, F64>("susceptance_siemens"),
      col<&R::pairing_key, Opt<Text>>("pairing_key", M::Defaulted, P::OmitAbsent),
      col<&R::generation, Opt<Rec<net::BoundaryLineGeneration>>>("generation", M::Defaulted,
                                                                 P::OmitAbsent),
      col<&R::calculation_load, OptCid>("calculation_load", M::Defaulted, P::OmitAbsent),
      col<&R::calculation_generator, OptCid>("calculation_generator", M::Defaulted,
                                             P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct BoundaryLine", cols};
};

template <>
struct TableOf<net::TieLine> {
  using R = net::TieLine;
  static R blank() { return R{pid(), pid(), pid(), {}}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::boundary_line1, Cid>("boundary_line1"),
      col<&R::boundary_line2, Cid>("boundary_line2"),
      col<&R::calculation_branch, OptCid>("calculation_branch", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct TieLine", cols};
};

// ---------------------------------------------------------------------------
// The DC grid.

template <>
struct TableOf<net::DcTerminal> {
  using R = net::DcTerminal;
  static constexpr Col<R> cols[] = {
      col<&R::component, OptCid>("component", M::Defaulted, P::OmitAbsent),
      col<&R::sequence_number, Opt<U32>>("sequence_number", M::Defaulted, P::OmitAbsent),
      col<&R::dc_node, OptCid>("dc_node", M::Defaulted, P::OmitAbsent),
      col<&R::dc_topological_node, OptCid>("dc_topological_node", M::Defaulted, P::OmitAbsent),
      col<&R::polarity, OptEnum<net::DcPolarity>>("polarity", M::Defaulted, P::OmitAbsent),
      col<&R::connected, Opt<Bool>>("connected", M::Defaulted, P::OmitAbsent),
      col<&R::active_power_mw, Opt<F64>>("active_power_mw", M::Defaulted, P::OmitAbsent),
      col<&R::current_a, Opt<F64>>("current_a", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct DcTerminal", cols};
};

template <>
struct TableOf<net::DcConverterUnit> {
  using R = net::DcConverterUnit;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::substation, OptCid>("substation", M::Defaulted, P::OmitAbsent),
      col<&R::operation_mode, Enum<net::DcOperationMode>>("operation_mode"),
  };
  static constexpr Table<R> table{"struct DcConverterUnit", cols};
};

template <>
struct TableOf<net::DcTopologicalNode> {
  using R = net::DcTopologicalNode;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::dc_converter_unit, OptCid>("dc_converter_unit", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct DcTopologicalNode", cols};
};

template <>
struct TableOf<net::DcNode> {
  using R = net::DcNode;
  static R blank() { return R{.component = pid()}; }
  static constexpr Col<R> cols[] = {
      col<&R::component, Cid>("component"),
      col<&R::nominal_voltage_kv, Opt<F64>>("nominal_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::dc_converter_unit, OptCid>("dc_converter_unit", M::Defaulted, P::OmitAbsent),
      col<&R::dc_topological_node, OptCid>("dc_topological_node", M::Defaulted, P::OmitAbsent),
      col<&R::voltage_kv, Opt<F64>>("voltage_kv", M::Defaulted, P::OmitAbsent),
  };
  static constexpr Table<R> table{"struct DcNode", cols};
};

using DcTerm = Present<net::DcTerminal>;

// DC equipment at one DC terminal: its id, its container and the terminal.
template <class R>
constexpr std::array<Col<R>, 3> dc_one_terminal_cols() {
  return {
      col<&R::component, Cid>("component"),
      col<&R::equipment_container, OptCid>("equipment_container", M::Defaulted, P::OmitAbsent),
      col<&R::dc_terminal, DcTerm>("dc_terminal"),
  };
}

// DC equipment between two DC terminals.
template <class R>
constexpr std::array<Col<R>, 4> dc_two_terminal_cols() {
  return {
      col<&R::component, Cid>("component"),
      col<&R::equipment_container, OptCid>("equipment_container", M::Defaulted, P::OmitAbsent),
      col<&R::dc_terminal1, DcTerm>("dc_terminal1"),
      col<&R::dc_terminal2, DcTerm>("dc_terminal2"),
  };
}

template <class R>
constexpr Col<R> rated_dc_voltage_col() {
  return col<&R::rated_dc_voltage_kv, Opt<F64>>("rated_dc_voltage_kv", M::Defaulted,
                                                P::OmitAbsent);
}

// The rated voltage and the series resistance and inductance of DC equipment.
template <class R>
constexpr std::array<Col<R>, 3> dc_rated_rl_cols() {
  return {
      rated_dc_voltage_col<R>(),
      col<&R::resistance_ohm, Opt<F64>>("resistance_ohm", M::Defaulted, P::OmitAbsent),
      col<&R::inductance_h, Opt<F64>>("inductance_h", M::Defaulted, P::OmitAbsent),
  };
}

template <>
struct TableOf<net::DcGround> {
  using R = net::DcGround;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(dc_one_terminal_cols<R>(), dc_rated_rl_cols<R>());
  static constexpr Table<R> table{"struct DcGround", cols};
};

template <>
struct TableOf<net::DcBusbar> {
  using R = net::DcBusbar;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols =
      join(dc_one_terminal_cols<R>(), std::array{rated_dc_voltage_col<R>()});
  static constexpr Table<R> table{"struct DcBusbar", cols};
};

template <>
struct TableOf<net::DcLine> {
  using R = net::DcLine;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(
      dc_two_terminal_cols<R>(), dc_rated_rl_cols<R>(),
      std::array{
          col<&R::capacitance_f, Opt<F64>>("capacitance_f", M::Defaulted, P::OmitAbsent),
          col<&R::length_km, Opt<F64>>("length_km", M::Defaulted, P::OmitAbsent),
      });
  static constexpr Table<R> table{"struct DcLine", cols};
};

template <>
struct TableOf<net::DcSeriesDevice> {
  using R = net::DcSeriesDevice;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(dc_two_terminal_cols<R>(), dc_rated_rl_cols<R>());
  static constexpr Table<R> table{"struct DcSeriesDevice", cols};
};

template <>
struct TableOf<net::DcSwitch> {
  using R = net::DcSwitch;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(
      dc_two_terminal_cols<R>(),
      std::array{
          col<&R::kind, Enum<net::DcSwitchKind>>("kind"),
          rated_dc_voltage_col<R>(),
          col<&R::open, Opt<Bool>>("open", M::Defaulted, P::OmitAbsent),
          col<&R::resistance_ohm, Opt<F64>>("resistance_ohm", M::Defaulted, P::OmitAbsent),
      });
  static constexpr Table<R> table{"struct DcSwitch", cols};
};

// ---------------------------------------------------------------------------
// Converters.

template <>
struct TableOf<net::DroopCurveSegment> {
  using R = net::DroopCurveSegment;
  static constexpr Col<R> cols[] = {
      col<&R::minimum_voltage_kv, F64>("minimum_voltage_kv"),
      col<&R::maximum_voltage_kv, F64>("maximum_voltage_kv"),
      col<&R::k, F64>("k"),
  };
  static constexpr Table<R> table{"struct DroopCurveSegment", cols};
};

template <>
struct TableOf<net::DroopCurve> {
  using R = net::DroopCurve;
  static constexpr Col<R> cols[] = {
      col<&R::segments, List<Rec<net::DroopCurveSegment>>>("segments"),
  };
  static constexpr Table<R> table{"struct DroopCurve", cols};
};

// The 22 leading columns both converter kinds share, in order.
template <class R>
constexpr std::array<Col<R>, 22> converter_cols() {
  return {
      col<&R::component, Cid>("component"),
      col<&R::dc_converter_unit, OptCid>("dc_converter_unit", M::Defaulted, P::OmitAbsent),
      col<&R::dc_terminal1, Rec<net::DcTerminal>>("dc_terminal1"),
      col<&R::dc_terminal2, Rec<net::DcTerminal>>("dc_terminal2"),
      col<&R::base_apparent_power_mva, Opt<F64>>("base_apparent_power_mva",
                                                 M::Defaulted, P::OmitAbsent),
      col<&R::minimum_active_power_mw, Opt<F64>>("minimum_active_power_mw",
                                                 M::Defaulted, P::OmitAbsent),
      col<&R::maximum_active_power_mw, Opt<F64>>("maximum_active_power_mw",
                                                 M::Defaulted, P::OmitAbsent),
      col<&R::minimum_dc_voltage_kv, Opt<F64>>("minimum_dc_voltage_kv",
                                               M::Defaulted, P::OmitAbsent),
      col<&R::maximum_dc_voltage_kv, Opt<F64>>("maximum_dc_voltage_kv",
                                               M::Defaulted, P::OmitAbsent),
      col<&R::rated_dc_voltage_kv, Opt<F64>>("rated_dc_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::valve_u0_kv, Opt<F64>>("valve_u0_kv", M::Defaulted, P::OmitAbsent),
      col<&R::number_of_valves, Opt<U32>>("number_of_valves", M::Defaulted, P::OmitAbsent),
      col<&R::idle_loss_mw, Opt<F64>>("idle_loss_mw", M::Defaulted, P::OmitAbsent),
      col<&R::switching_loss_mw_per_ampere, Opt<F64>>("switching_loss_mw_per_ampere",
                                                      M::Defaulted, P::OmitAbsent),
      col<&R::resistive_loss_ohm, Opt<F64>>("resistive_loss_ohm", M::Defaulted, P::OmitAbsent),
      col<&R::control_mode, OptEnum<net::ConverterControlMode>>("control_mode",
                                                                M::Defaulted, P::OmitAbsent),
      col<&R::active_power_at_pcc_mw, Opt<F64>>("active_power_at_pcc_mw",
                                                M::Defaulted, P::OmitAbsent),
      col<&R::reactive_power_at_pcc_mvar, Opt<F64>>("reactive_power_at_pcc_mvar",
                                                    M::Defaulted, P::OmitAbsent),
      col<&R::target_active_power_mw, Opt<F64>>("target_active_power_mw",
                                                M::Defaulted, P::OmitAbsent),
      col<&R::target_dc_voltage_kv, Opt<F64>>("target_dc_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::pcc_terminal, Opt<Rec<net::TerminalReference>>>("pcc_terminal",
                                                              M::Defaulted, P::OmitAbsent),
      col<&R::droop_curve, Opt<Rec<net::DroopCurve>>>("droop_curve", M::Defaulted, P::OmitAbsent),
  };
}

template <>
struct TableOf<net::VoltageSourceConverter> {
  using R = net::VoltageSourceConverter;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(converter_cols<R>(), std::array{
      col<&R::droop, Opt<F64>>("droop", M::Defaulted, P::OmitAbsent),
      col<&R::droop_compensation, Opt<F64>>("droop_compensation", M::Defaulted, P::OmitAbsent),
      col<&R::q_share, Opt<F64>>("q_share", M::Defaulted, P::OmitAbsent),
      col<&R::maximum_modulation_index, Opt<F64>>("maximum_modulation_index", M::Defaulted,
                                                  P::OmitAbsent),
      col<&R::maximum_valve_current_a, Opt<F64>>("maximum_valve_current_a", M::Defaulted,
                                                 P::OmitAbsent),
      col<&R::voltage_regulator_on, Opt<Bool>>("voltage_regulator_on", M::Defaulted, P::OmitAbsent),
      col<&R::voltage_setpoint_kv, Opt<F64>>("voltage_setpoint_kv", M::Defaulted, P::OmitAbsent),
      col<&R::reactive_power_setpoint_mvar, Opt<F64>>("reactive_power_setpoint_mvar", M::Defaulted,
                                                      P::OmitAbsent),
      col<&R::reactive_limits, Opt<Limits>>("reactive_limits", M::Defaulted, P::OmitAbsent),
      col<&R::pole_loss_active_power_mw, Opt<F64>>("pole_loss_active_power_mw", M::Defaulted,
                                                   P::OmitAbsent),
      col<&R::dc_current_a, Opt<F64>>("dc_current_a", M::Defaulted, P::OmitAbsent),
      col<&R::ac_voltage_kv, Opt<F64>>("ac_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::dc_voltage_kv, Opt<F64>>("dc_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::delta_degrees, Opt<F64>>("delta_degrees", M::Defaulted, P::OmitAbsent),
      col<&R::uf_kv, Opt<F64>>("uf_kv", M::Defaulted, P::OmitAbsent),
      col<&R::uv_kv, Opt<F64>>("uv_kv", M::Defaulted, P::OmitAbsent),
  });
  static constexpr Table<R> table{"struct VoltageSourceConverter", cols};
};

template <>
struct TableOf<net::LineCommutatedConverter> {
  using R = net::LineCommutatedConverter;
  static R blank() { return R{.component = pid()}; }
  static constexpr auto cols = join(converter_cols<R>(), std::array{
      col<&R::reactive_model, OptEnum<net::LccReactiveModel>>("reactive_model", M::Defaulted,
                                                              P::OmitAbsent),
      col<&R::power_factor, Opt<F64>>("power_factor", M::Defaulted, P::OmitAbsent),
      col<&R::operating_mode, OptEnum<net::LccOperatingMode>>("operating_mode", M::Defaulted,
                                                              P::OmitAbsent),
      col<&R::rated_dc_current_a, Opt<F64>>("rated_dc_current_a", M::Defaulted, P::OmitAbsent),
      col<&R::minimum_alpha_degrees, Opt<F64>>("minimum_alpha_degrees", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::maximum_alpha_degrees, Opt<F64>>("maximum_alpha_degrees", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::minimum_gamma_degrees, Opt<F64>>("minimum_gamma_degrees", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::maximum_gamma_degrees, Opt<F64>>("maximum_gamma_degrees", M::Defaulted,
                                               P::OmitAbsent),
      col<&R::target_alpha_degrees, Opt<F64>>("target_alpha_degrees", M::Defaulted, P::OmitAbsent),
      col<&R::target_gamma_degrees, Opt<F64>>("target_gamma_degrees", M::Defaulted, P::OmitAbsent),
      col<&R::target_dc_current_a, Opt<F64>>("target_dc_current_a", M::Defaulted, P::OmitAbsent),
      col<&R::pole_loss_active_power_mw, Opt<F64>>("pole_loss_active_power_mw", M::Defaulted,
                                                   P::OmitAbsent),
      col<&R::dc_current_a, Opt<F64>>("dc_current_a", M::Defaulted, P::OmitAbsent),
      col<&R::ac_voltage_kv, Opt<F64>>("ac_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::dc_voltage_kv, Opt<F64>>("dc_voltage_kv", M::Defaulted, P::OmitAbsent),
      col<&R::alpha_degrees, Opt<F64>>("alpha_degrees", M::Defaulted, P::OmitAbsent),
      col<&R::gamma_degrees, Opt<F64>>("gamma_degrees", M::Defaulted, P::OmitAbsent),
  });
  static constexpr Table<R> table{"struct LineCommutatedConverter", cols};
};

// ---------------------------------------------------------------------------
// The record: 28 lists, none required, every one always written.

// One list of records, empty when absent.
template <auto Member>
constexpr Col<record_of<Member>> list(std::string_view key) {
  using E = typename member_traits<decltype(Member)>::type::value_type;
  return col<Member, List<Rec<E>>>(key, M::Defaulted);
}

template <>
struct TableOf<net::DetailedConnectivity> {
  using R = net::DetailedConnectivity;
  static constexpr Col<R> cols[] = {
      list<&R::omitted_fields>("omitted_fields"),
      list<&R::component_metadata>("component_metadata"),
      list<&R::subnetworks>("subnetworks"),
      list<&R::substations>("substations"),
      list<&R::voltage_levels>("voltage_levels"),
      list<&R::bus_breaker_buses>("bus_breaker_buses"),
      list<&R::calculated_buses>("calculated_buses"),
      list<&R::connectivity_nodes>("connectivity_nodes"),
      list<&R::busbar_sections>("busbar_sections"),
      list<&R::junctions>("junctions"),
      list<&R::terminals>("terminals"),
      list<&R::switches>("switches"),
      list<&R::internal_connections>("internal_connections"),
      list<&R::operational_limit_groups>("operational_limit_groups"),
      list<&R::tap_changers>("tap_changers"),
      list<&R::equipment_reactive_limits>("equipment_reactive_limits"),
      list<&R::boundary_lines>("boundary_lines"),
      list<&R::tie_lines>("tie_lines"),
      list<&R::dc_converter_units>("dc_converter_units"),
      list<&R::dc_topological_nodes>("dc_topological_nodes"),
      list<&R::dc_nodes>("dc_nodes"),
      list<&R::dc_grounds>("dc_grounds"),
      list<&R::dc_busbars>("dc_busbars"),
      list<&R::dc_lines>("dc_lines"),
      list<&R::dc_series_devices>("dc_series_devices"),
      list<&R::dc_switches>("dc_switches"),
      list<&R::voltage_source_converters>("voltage_source_converters"),
      list<&R::line_commutated_converters>("line_commutated_converters"),
  };
  static constexpr Table<R> table{"struct DetailedConnectivity", cols};
};

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace {
using DetailRec = Rec<net::DetailedConnectivity>;
}  // namespace

Result<DetailCodec::T> DetailCodec::read(Reader& r) {
  if (r.peek() == 'n') {
    KELVANE_JSON_TRY(r.read_null());
    return T();
  }
  auto v = DetailRec::read(r);
  if (!v.ok()) return std::move(v).error();
  return T(net::Shared<net::DetailedConnectivity>(std::move(*v)));
}

Result<DetailCodec::T> DetailCodec::read_buf(Buf& b) {
  if (b.is_null()) return T();
  auto v = DetailRec::read_buf(b);
  if (!v.ok()) return std::move(v).error();
  return T(net::Shared<net::DetailedConnectivity>(std::move(*v)));
}

void DetailCodec::write(Writer& w, const T& x) {
  if (x)
    DetailRec::write(w, x->get());
  else
    w.null();
}

Tree DetailCodec::tree(const T& x) { return x ? DetailRec::tree(x->get()) : Tree(); }

bool DetailCodec::resolve(const T& x, Ptr p) {
  return x ? DetailRec::resolve(x->get(), p) : p.empty();
}

}  // namespace kelvane::stored

namespace kelvane::stored {

std::size_t detailed_size_guess(const net::DetailedConnectivity& d) {
  // About 1.5 KiB per element at the depth the lists are written at (the
  // largest plain elements, calculated buses and switches, take under 1 KiB),
  // plus the nested lists that grow an element without bound.
  std::size_t n = 0;
  auto count = [&n](const auto&... lists) { n += (lists.size() + ...); };
  count(d.omitted_fields, d.component_metadata, d.subnetworks, d.substations, d.voltage_levels,
        d.bus_breaker_buses, d.calculated_buses, d.connectivity_nodes, d.busbar_sections,
        d.junctions, d.terminals, d.switches, d.internal_connections, d.operational_limit_groups,
        d.tap_changers, d.equipment_reactive_limits, d.boundary_lines, d.tie_lines,
        d.dc_converter_units, d.dc_topological_nodes, d.dc_nodes, d.dc_grounds, d.dc_busbars,
        d.dc_lines, d.dc_series_devices, d.dc_switches, d.voltage_source_converters,
        d.line_commutated_converters);
  std::size_t nested = 0;
  for (const auto& t : d.tap_changers) nested += t.steps.size();
  for (const auto& b : d.calculated_buses) nested += b.nodes.size();
  for (const auto& g : d.operational_limit_groups)
    for (const auto* l : {&g.current_limits, &g.active_power_limits, &g.apparent_power_limits})
      if (*l) nested += 1 + (*l)->temporary_limits.size();
  for (const auto& m : d.component_metadata)
    nested += m.aliases.size() + m.external_identifiers.size() + m.properties.size();
  return 4096 + 1536 * n + 512 * nested;
}

}  // namespace kelvane::stored
