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
#pragma GCC diagnostic push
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
  // The streaming read. read_string_map gathers the whole object first, so a bad value anywhere in
  // it gives back an error and no partly filled map. An empty object takes the short way out and
  // yields an empty map.
  static Result<T> read(Reader& r) {
    if (r.take_empty('{')) return T();
    auto m = json::read_string_map(r);
    if (!m.ok()) return std::move(m).error();
    T out;
    // The entries are appended with a hint at the end, which is cheap as long as the names come in
    // ascending order. emplace_hint does not replace an entry that exists, so a repeated name has
    // to be settled in the gathered map before this loop.
    for (auto& [k, v] : *m) out.emplace_hint(out.end(), k, std::move(v));
    return out;
  }
  // The same value read from captured content. Keys and texts are moved out of the buffer, so the
  // buffer must not be read again afterwards.
  static Result<T> read_buf(Buf& b) {
    if (!b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kMap));
    T out;
    for (auto& m : b.as_object()) {
      auto v = json::text_of(m.value);
      if (!v.ok()) return std::move(v).error();
      // Here the members are taken in the order they are held, and the later value wins by
      // assignment: a="1", b="2", a="3" ends as a="3", b="2". A plain insert would keep a="1" and
      // part from the streaming road.
      out.insert_or_assign(std::move(m.key), std::move(*v));
    }
    return out;
  }
  // Members go out in the container's own order, so equal maps give equal text. An empty map is
  // still written as an object with no members.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    for (const auto& e : x) {
      w.key(e.first.view());
      w.string(e.second.view());
    }
    w.end_object();
  }
  // Builds the same object as write does, but as a tree. assign_unsorted takes the members over
  // whole, so this loop need not care about the order the tree wants.
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.reserve(x.size());
    for (const auto& e : x)
      m.push_back(Tree::Member{std::string(e.first.view()), Tree(e.second.view())});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  // An empty pointer names the map itself and a single step must be a present name. The values are
  // texts with nothing below them, so with {"a":"1"} the path a resolves and the path a, 0 does
  // not.
  static bool resolve(const T& x, Ptr p) {
    return p.empty() || (p.size() == 1 && x.contains(p.front()));
  }
};

// A list held behind a pointer (none while empty); reads and writes as
// List<C>.
template <class C>
struct BoxList : ReadAs<List<C>, core::memory::VectorBox<typename C::T>> {
  using typename BoxList::ReadAs::T;
  // Reading comes from the ReadAs base. The output side is spelled out here because the value held
  // is a VectorBox, and each of the three calls passes it on to List<C> unchanged.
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
  // The conditional yields a temporary record: a copy of the one held, or a default R when there
  // is none. It lives until the call ends, so nothing may keep a reference into it.
  static void write(Writer& w, const T& x) { Rec<R>::write(w, x ? *x : R{}); }
  // An absent record must look the same here, in write and in resolve. Otherwise a pointer could
  // name a member of the written text that the tree lacks.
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

// A tag travels through this template as its index in S::tokens, not as text. The content
// functions return a complete T, so the tag has to be known before the content can be given its
// type; the handling of key order below follows from that.
template <class S>
struct Adjacent {
  using T = typename S::T;

  // The array form's tag: a string only.
  static Result<std::size_t> array_tag(Reader& r) {
    // The end of input is told apart from a wrong kind of value, so a cut-off text is reported as
    // a syntax error and not as a type mismatch.
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c != '"') return json::refuse_next(r, json::msg::kVariantIdentifier);
    auto s = r.read_str();
    if (!s.ok()) return std::move(s).error();
    // The index found is what S::content expects. A string that matches no token falls out of the
    // loop and is reported along with the list of accepted ones.
    for (std::size_t i = 0; i < S::tokens.size(); ++i)
      if (S::tokens[i] == *s) return i;
    return r.placed(json::msg::unknown_variant(*s, S::tokens));
  }

  // Reads [tag, content] straight from the reader. After begin_array succeeds, each way out goes
  // through end_array or leave, and a new return added here must do the same.
  static Result<T> read_array(Reader& r) {
    KELVANE_JSON_TRY(r.begin_array());
    // For an array that ended early, n is the number of elements it had: [] gives 0 and
    // ["min_max"] gives 1. The closing bracket is consumed before the error is placed, so the
    // position reported lies behind it.
    auto short_by = [&](std::size_t n) {
      json::Error e(json::msg::invalid_length(n, S::expecting));
      (void)r.end_array();
      r.place(e);
      return e;
    };
    // For errors met inside the array. The rest of it is not read, so leave takes the place of
    // end_array.
    auto fail = [&](json::Error e) {
      r.leave();
      return e;
    };
    // One flag serves both next_element calls, so that the second call knows an element has gone
    // before it.
    bool first = true;
    auto more = r.next_element(first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!*more) return short_by(0);
    auto tag = array_tag(r);
    if (!tag.ok()) return fail(std::move(tag).error());
    more = r.next_element(first);
    if (!more.ok()) return fail(std::move(more).error());
    if (!*more) return short_by(1);
    // The content is read with no buffering, since the array form has the tag first by definition.
    auto v = S::content(*tag, r);
    if (!v.ok()) return fail(std::move(v).error());
    // No length is counted on this road: whatever stands after the second element is left for
    // end_array to meet. read_buf counts instead and reports the length.
    KELVANE_JSON_TRY(r.end_array());
    return v;
  }

  // Reads the object form in one pass and hands the array form to read_array. Any other value is
  // refused with the shape's own expecting text.
  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == '[') return read_array(r);
    if (c != '{') return json::refuse_next(r, S::expecting);
    KELVANE_JSON_TRY(r.begin_object());
    // Used while the object is still open. The paths that have already called end_object must not
    // come through here, or the object would be closed twice.
    auto fail = [&](json::Error e) {
      r.leave();
      return e;
    };
    // The state of the loop: held is filled only while tag is empty, and it is emptied as soon as
    // the tag arrives. So held and out are not both set when a new key is read, and content is
    // present exactly when one of them is.
    std::optional<std::size_t> tag;
    std::optional<Buf> held;
    std::optional<T> out;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) return fail(std::move(more).error());
      if (!*more) break;
      // The key is compared once, right after it is read, and the view is not used again after the
      // reader has moved on.
      const bool is_tag = key == kTagKey;
      const bool is_content = !is_tag && key == S::content_key;
      // The check runs before the colon, so the value of a repeated key is not looked at, even if
      // it equals the first. Content counts as seen whether it was parsed (out) or is still
      // waiting (held).
      if ((is_tag && tag) || (is_content && (out || held))) {
        std::string text = json::msg::duplicate_field(is_tag ? kTagKey : S::content_key);
        r.peek();
        return fail(r.placed(std::move(text)));
      }
      Status colon = r.expect_colon();
      if (!colon.ok()) return fail(colon.error());
      if (is_tag) {
        // The tag in the object form goes through the unit-enumeration rule, which is wider than
        // the plain string that array_tag demands.
        auto t = json::read_unit_enum(r, S::tokens, false);
        if (!t.ok()) return fail(std::move(t).error());
        tag = **t;
        // With nothing held, the content is either still to come or missing, and the loop or the
        // checks after it decide which.
        if (!held) continue;
        // The held content: its failure sits where reading stopped, behind
        // the closing brace when that follows the tag.
        const bool closed = r.peek() == '}';
        // The brace is consumed before the content is converted, so that an error in the content
        // is placed behind it, as described above.
        if (closed) KELVANE_JSON_TRY(r.end_object());
        auto v = S::content_buf(*tag, *held);
        // The buffer is dropped at once, success or not: content_buf takes it by mutable reference
        // and may have moved its parts out.
        held.reset();
        if (!v.ok()) {
          json::Error e = std::move(v).error();
          r.place(e);
          // When closed is set, end_object has already ended the object, so leave is called only
          // for one that is still open.
          if (!closed) r.leave();
          return e;
        }
        // The object is finished at this point. Going round the loop again would ask for another
        // key behind the closing brace.
        if (closed) return std::move(*v);
        out = std::move(*v);
        continue;
      }
      if (is_content) {
        // With the tag known, the content is parsed directly into its type. For
        // {"kind":"min_max","limits":{...}} no buffer is made at all.
        if (tag) {
          auto v = S::content(*tag, r);
          if (!v.ok()) return fail(std::move(v).error());
          out = std::move(*v);
        } else {
          // Here the content came first, as in {"limits":{...},"kind":"min_max"}. Its type is
          // still unknown, so the value is captured whole and converted when the tag turns up.
          auto v = json::capture(r);
          if (!v.ok()) return fail(std::move(v).error());
          held = std::move(*v);
        }
        continue;
      }
      // Unknown keys are passed over with their values, but the value must still be something the
      // reader can skip; a failure there fails the whole read.
      Status s = r.skip_value();
      if (!s.ok()) return fail(s.error());
    }
    KELVANE_JSON_TRY(r.end_object());
    // The tag is checked first, so {} and {"limits":{}} both report the missing "kind". In the
    // second case the held content is dropped without having been checked against a type.
    // {"kind":"min_max"} reports the missing "limits".
    if (!tag) return r.placed(json::msg::missing_field(kTagKey));
    if (!out) return r.placed(json::msg::missing_field(S::content_key));
    return std::move(*out);
  }

  // The object form's tag from captured content: a token or the one-entry
  // map of the unit-enumeration rule.
  static Result<std::size_t> object_tag(const Buf& b) {
    // Other kinds of value are turned away here, so that they get the message naming a string or a
    // map before unit_enum_of looks for a token.
    if (!b.is_string() && !b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    return json::unit_enum_of(b, S::tokens);
  }

  // The counterpart of read for a value that is already captured. There is no reader, so its
  // errors carry no position, and the content is taken out of the buffer as it is converted.
  static Result<T> read_buf(Buf& b) {
    if (b.is_object()) {
      std::optional<std::size_t> tag;
      // Points into the object being walked, so no copy is made. The loop does not add or remove
      // members, which keeps the pointer valid until the tag is found.
      Buf* held = nullptr;
      std::optional<T> out;
      for (auto& m : b.as_object()) {
        if (m.key == kTagKey) {
          if (tag) return json::Error(json::msg::duplicate_field(kTagKey));
          auto t = object_tag(m.value);
          if (!t.ok()) return std::move(t).error();
          tag = *t;
          // Content met before the tag is converted now. Clearing held while filling out keeps the
          // duplicate check below true for a second content key.
          if (held) {
            auto v = S::content_buf(*tag, *held);
            if (!v.ok()) return std::move(v).error();
            out = std::move(*v);
            held = nullptr;
          }
        } else if (m.key == S::content_key) {
          // Both states have to be tested: held covers content still waiting for its tag, out
          // covers content already converted. A key that is neither tag nor content matches no
          // branch and is ignored.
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
      // The tag is checked before the length, so a one-element array with an unknown tag reports
      // the tag, while ["min_max"] reports length 1.
      auto tag = json::variant_identifier_of(a[0], S::tokens);
      if (!tag.ok()) return std::move(tag).error();
      if (a.size() < 2) return json::Error(json::msg::invalid_length(1, S::expecting));
      auto v = S::content_buf(*tag, a[1]);
      if (!v.ok()) return std::move(v).error();
      // Surplus elements are looked for last, so an error in the content is reported ahead of
      // them. An array of three good elements is refused with length 3 against the two expected.
      if (a.size() > 2)
        return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(2)));
      return v;
    }
    return json::Error(json::msg::invalid_type(json::Found::of(b), S::expecting));
  }

  // The tag goes out before the content. A later read of this text therefore takes the direct path
  // and does not have to capture the content.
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
    // The content goes in ahead of the tag. That is ascending for "component" and "kind" but not
    // for "limits" and "kind", which is why the members are handed over as unsorted.
    m.push_back(Tree::Member{std::string(S::content_key), S::tree_content(x)});
    m.push_back(Tree::Member{std::string(kTagKey), Tree(S::tokens[S::tag(x)])});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  // The tag is a text, so nothing resolves below it. For the content key the first step is removed
  // and the rest goes to the shape: limits, points, 0 asks the curve for points, 0. Any other key
  // does not resolve, even one that the reader would skip.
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
  // The tokens are those of the enumeration codec itself, so a tag index is also an index into
  // Kind::entries. The two content functions rely on that match.
  static constexpr auto& tokens = Kind::tokens;
  static constexpr std::string_view content_key = "component";
  static constexpr std::string_view expecting = "adjacently tagged enum TopologyEndpoint";
  // Both kinds of endpoint carry the same content, a component id. The tag does not choose a way
  // to parse here; it is just stored as the kind beside the id.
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
  // The inverse of the entries lookup above: it turns the stored kind back into the index that
  // write and tree use to pick the token.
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

namespace {
// The id that blank records start from. Reading the id column overwrites it, so it serves as a
// filler and not as a value of the network.
const net::ComponentId& pid() { return stored::placeholder_id(); }
}  // namespace

// This table and the two after it stand ahead of LimitsShape, because its reads name TableOf for
// both kinds of limits. Moving them below it would use the tables before they are defined.
KELVANE_TABLE(net::MinMaxReactiveLimits, "struct MinMaxReactiveLimits",
              KELVANE_COLS(F64, minimum_reactive_power_mvar, maximum_reactive_power_mvar),
              KELVANE_COLS_WITH((Props, M::Defaulted), properties));

// A point in array form is [active power, minimum, maximum, properties]. The first three are plain
// numbers, so a swap of columns would still read without an error and exchange their meaning.
KELVANE_TABLE(net::ReactiveCapabilityCurvePoint, "struct ReactiveCapabilityCurvePoint",
              KELVANE_COLS(F64, active_power_mw, minimum_reactive_power_mvar,
                           maximum_reactive_power_mvar),
              KELVANE_COLS_WITH((Props, M::Defaulted), properties));

// The properties stand between the style and the points. Moving them to the end would look tidier
// but would change the meaning of stored arrays, where position decides the column.
KELVANE_TABLE(net::ReactiveCapabilityCurve, "struct ReactiveCapabilityCurve",
              KELVANE_COLS(Enum<net::CurveStyle>, curve_style),
              KELVANE_COLS_WITH((Props, M::Defaulted), properties),
              KELVANE_COLS(List<Rec<net::ReactiveCapabilityCurvePoint>>, points));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// Reactive limits: "min_max" or "capability_curve", content under "limits".
struct LimitsShape {
  using T = net::ReactiveLimits;
  // The order must equal the order of the alternatives in the variant: tag returns the variant's
  // index and write looks up the token with it. content also takes index 0 to be the min_max
  // record.
  static constexpr std::array<std::string_view, 2> tokens = {"min_max", "capability_curve"};
  static constexpr std::string_view content_key = "limits";
  static constexpr std::string_view expecting = "adjacently tagged enum ReactiveLimits";
  // One body for both roads: In is a Reader or a Buf, and V picks the key table. The record is
  // filled in place and moved into the variant once it has been read in full.
  template <class V, class In>
  static Result<T> as(In& in) {
    V v;
    KELVANE_JSON_TRY(read_record(in, TableOf<V>::table, v));
    return T(std::move(v));
  }
  // Any tag other than 0 is read as a curve. That holds while there are two tokens; a third needs
  // its own branch here and in content_buf.
  static Result<T> content(std::size_t tag, Reader& r) {
    return tag == 0 ? as<net::MinMaxReactiveLimits>(r) : as<net::ReactiveCapabilityCurve>(r);
  }
  static Result<T> content_buf(std::size_t tag, Buf& b) {
    return tag == 0 ? as<net::MinMaxReactiveLimits>(b) : as<net::ReactiveCapabilityCurve>(b);
  }
  static std::size_t tag(const T& x) { return x.index(); }
  static void write_content(Writer& w, const T& x) {
    // The visited value arrives as a const reference, and decay_t strips that to give the plain
    // record type that Rec is keyed by.
    std::visit([&](const auto& v) { Rec<std::decay_t<decltype(v)>>::write(w, v); }, x);
  }
  static Tree tree_content(const T& x) {
    return std::visit([](const auto& v) { return Rec<std::decay_t<decltype(v)>>::tree(v); }, x);
  }
  // The pointer comes without its content key and is followed in whichever record is held. So
  // points resolves for a curve and not for a min_max pair.
  static bool resolve_content(const T& x, Ptr p) {
    return std::visit(
        [&](const auto& v) { return Rec<std::decay_t<decltype(v)>>::resolve(v, p); }, x);
  }
};

using Limits = Adjacent<LimitsShape>;

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// ---------------------------------------------------------------------------
// Identities, containers and metadata.

KELVANE_BLANK_TABLE(net::OmittedField, (R{.component = pid()}), "struct OmittedField",
                    KELVANE_COLS(Cid, component), KELVANE_COLS(Enum<net::OmittedFieldName>, field));

// The two flags on alias_type work as a pair. OmitAbsent leaves the key out when there is no
// value, and Defaulted lets the key be missing on read, so none comes back as none. With
// OmitAbsent alone, written records could not be read again.
KELVANE_TABLE(net::ComponentAlias, "struct ComponentAlias", KELVANE_COLS(Text, value),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), alias_type));

KELVANE_TABLE(net::ExternalIdentifier, "struct ExternalIdentifier", KELVANE_COLS(Text, value),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), authority));

// The optional texts and ids vanish from the output when absent, but the lists, the properties and
// the fictitious flag lack OmitAbsent. They are written even when empty or false, and may still be
// missing on read.
KELVANE_BLANK_TABLE(
    net::ComponentMetadata, (R{.component = pid()}), "struct ComponentMetadata",
    KELVANE_COLS(Cid, component), KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), name),
    KELVANE_COLS_WITH((OptBoxCid, M::Defaulted, P::OmitAbsent), equipment_container),
    KELVANE_COLS_WITH((BoxList<Rec<net::ComponentAlias>>, M::Defaulted), aliases),
    KELVANE_COLS_WITH((BoxList<Rec<net::ExternalIdentifier>>, M::Defaulted), external_identifiers),
    KELVANE_COLS_WITH((Props, M::Defaulted), properties),
    KELVANE_COLS_WITH((Bool, M::Defaulted), fictitious));

// Both ids need a placeholder, as neither has an initializer of its own here. The case metadata
// goes through Present: the key is required, yet a subnetwork built in memory without metadata can
// still be written.
KELVANE_BLANK_TABLE(net::Subnetwork, (R{.component = pid(), .parent = pid()}), "struct Subnetwork",
                    KELVANE_COLS(Cid, component, parent),
                    KELVANE_COLS(Present<net::CaseMetadata>, case_metadata),
                    KELVANE_COLS_WITH((List<Cid>, M::Defaulted), components));

// The operator column is spelled out with its key because the word is reserved in C++. The member
// needs the trailing underscore, while the stored key stays "operator".
KELVANE_BLANK_TABLE(net::Substation, (R{.component = pid()}), "struct Substation",
                    KELVANE_COLS(Cid, component),
                    KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), country),
                    col<&R::operator_, Opt<Text>>("operator", M::Defaulted, P::OmitAbsent),
                    KELVANE_COLS_WITH((List<Text>, M::Defaulted), geographical_tags));

// Only the id, the nominal voltage and the topology kind are required. A level without voltage
// limits simply lacks those keys, so an absent limit is not confused with a limit of 0.
KELVANE_BLANK_TABLE(net::VoltageLevel, (R{.component = pid()}), "struct VoltageLevel",
                    KELVANE_COLS(Cid, component),
                    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), substation),
                    KELVANE_COLS(F64, nominal_kv),
                    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), low_voltage_limit_kv,
                                      high_voltage_limit_kv),
                    KELVANE_COLS(Enum<net::TopologyKind>, topology_kind),
                    KELVANE_COLS_WITH((List<Usize>, M::Defaulted), buses));

// ---------------------------------------------------------------------------
// Node-breaker and bus-breaker topology.

KELVANE_BLANK_TABLE(net::BusBreakerBus, (R{.component = pid(), .voltage_level = pid()}),
                    "struct BusBreakerBus", KELVANE_COLS(Cid, component, voltage_level),
                    KELVANE_COLS_WITH((Opt<Usize>, M::Defaulted, P::OmitAbsent), calculated_bus),
                    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_kv,
                                      angle_degrees));

// This record has no component id of its own; it carries its voltage level and the calculated bus
// number. The number is required here, while buses and nodes elsewhere hold it as optional. The
// nodes key must be present, even if its list is empty.
KELVANE_BLANK_TABLE(net::CalculatedBus, (R{.voltage_level = pid()}), "struct CalculatedBus",
                    KELVANE_COLS(Cid, voltage_level), KELVANE_COLS(Usize, calculated_bus),
                    KELVANE_COLS(List<Cid>, nodes),
                    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_kv,
                                      angle_degrees));

// The node number is a signed 32-bit value, unlike the calculated bus beside it, which uses the
// unsigned size codec.
KELVANE_BLANK_TABLE(net::ConnectivityNode, (R{.component = pid(), .voltage_level = pid()}),
                    "struct ConnectivityNode", KELVANE_COLS(Cid, component, voltage_level),
                    KELVANE_COLS_WITH((Opt<I32>, M::Defaulted, P::OmitAbsent), node_number),
                    KELVANE_COLS_WITH((Opt<Usize>, M::Defaulted, P::OmitAbsent), calculated_bus));

// The blank is filled by position, not by name. All three values are the same, so their order does
// not matter, but their number must follow the id members at the head of the struct.
KELVANE_BLANK_TABLE(net::BusbarSection, (R{pid(), pid(), pid()}), "struct BusbarSection",
                    KELVANE_COLS(Cid, component, voltage_level, node));

KELVANE_BLANK_TABLE(net::Junction, (R{pid()}), "struct Junction", KELVANE_COLS(Cid, component));

// "equipment" and "terminal" stand flat in the terminal's object.
KELVANE_BLANK_TABLE(
    net::Terminal, (R{.equipment = pid(), .voltage_level = pid()}), "struct Terminal",
    KELVANE_COLS_WITH((OptBoxCid, M::Defaulted, P::OmitAbsent), component),
    KELVANE_COLS(Cid, equipment), KELVANE_COLS(U8, terminal), KELVANE_COLS(Cid, voltage_level),
    KELVANE_COLS_WITH((OptBoxCid, M::Defaulted, P::OmitAbsent), bus, connectable_bus),
    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), node), KELVANE_COLS(Bool, connected),
    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), active_power_mw,
                      reactive_power_mvar));

// The endpoints are records in their own right, so each needs a placeholder id inside it. The
// "kind" of the switch and the "kind" tag within an endpoint sit at different levels and do not
// clash.
KELVANE_BLANK_TABLE(net::TopologySwitch,
                    (R{.component = pid(),
                       .voltage_level = pid(),
                       .endpoint1 = net::TopologyEndpoint{.component = pid()},
                       .endpoint2 = net::TopologyEndpoint{.component = pid()}}),
                    "struct TopologySwitch", KELVANE_COLS(Cid, component, voltage_level),
                    KELVANE_COLS(Enum<net::TopologySwitchKind>, kind),
                    KELVANE_COLS(Endpoint, endpoint1, endpoint2), KELVANE_COLS(Bool, open),
                    KELVANE_COLS_WITH((Bool, M::Defaulted), retained));

// All three columns hold ids. In array form the voltage level comes first, and a wrong order would
// not be caught by type.
KELVANE_BLANK_TABLE(net::InternalConnection, (R{pid(), pid(), pid()}), "struct InternalConnection",
                    KELVANE_COLS(Cid, voltage_level, node1, node2));

// ---------------------------------------------------------------------------
// Limits, tap changers and reactive limits.

KELVANE_TABLE(net::TemporaryLimit, "struct TemporaryLimit", KELVANE_COLS(Text, name),
              KELVANE_COLS(F64, value), KELVANE_COLS(U64, acceptable_duration_seconds),
              KELVANE_COLS_WITH((Bool, M::Defaulted), fictitious),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), kind));

// No column is required, so {} reads as a set of limits with nothing in it. That differs from an
// absent set, which the limit group below holds as none.
KELVANE_TABLE(net::LoadingLimits, "struct LoadingLimits",
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), permanent_limit),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), permanent_limit_name),
              KELVANE_COLS_WITH((List<Rec<net::TemporaryLimit>>, M::Defaulted), temporary_limits),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), permanent_limit_kind));

// The three limit sets share one codec and are told apart by key alone. A group may carry any mix
// of them, and the missing ones are left out on write.
KELVANE_BLANK_TABLE(net::OperationalLimitGroup, (R{.equipment = pid()}),
                    "struct OperationalLimitGroup", KELVANE_COLS(Cid, equipment),
                    KELVANE_COLS(U8, terminal), KELVANE_COLS(Text, id),
                    KELVANE_COLS_WITH((Props, M::Defaulted), properties),
                    KELVANE_COLS_WITH((Bool, M::Defaulted), selected),
                    KELVANE_COLS_WITH((Opt<Rec<net::LoadingLimits>>, M::Defaulted, P::OmitAbsent),
                                      current_limits, active_power_limits, apparent_power_limits));

// All seven columns are required. The position is signed, so steps below zero are allowed: [-1,
// 1.01, 0, 0, 0, 0, 0] is position -1 with rho 1.01 and no deviations.
KELVANE_TABLE(net::TapChangerStep, "struct TapChangerStep", KELVANE_COLS(I32, position),
              KELVANE_COLS(F64, rho, alpha_degrees, resistance_deviation_percent,
                           reactance_deviation_percent, conductance_deviation_percent,
                           susceptance_deviation_percent));

// The transformer id is required, while the tap changer's own id is optional and still holds the
// first position. The required low position stands between optional ones, so the columns cannot be
// grouped by codec without moving positions in the array form.
KELVANE_BLANK_TABLE(
    net::TapChanger, (R{.transformer = pid()}), "struct TapChanger",
    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), component),
    KELVANE_COLS(Cid, transformer), KELVANE_COLS(U8, winding),
    KELVANE_COLS(Enum<net::TapChangerKind>, kind),
    KELVANE_COLS_WITH((Opt<I32>, M::Defaulted, P::OmitAbsent), tap_position, solved_tap_position),
    KELVANE_COLS(I32, low_tap_position),
    KELVANE_COLS_WITH((Opt<I32>, M::Defaulted, P::OmitAbsent), neutral_tap_position,
                      normal_tap_position),
    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_step_increment_percent),
    KELVANE_COLS(Bool, load_tap_changing_capabilities, regulating),
    KELVANE_COLS_WITH((OptEnum<net::TapChangerRegulationMode>, M::Defaulted, P::OmitAbsent),
                      regulation_mode),
    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), regulation_value, target_deadband),
    KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                      regulation_terminal),
    KELVANE_COLS(List<Rec<net::TapChangerStep>>, steps));

// The column key and the content key of the tagged value are both "limits", so the word appears
// twice: {"equipment":...,"limits":{"kind":"min_max","limits":{...}}}. A pointer to the properties
// likewise runs limits, limits, properties.
KELVANE_BLANK_TABLE(net::EquipmentReactiveLimits, (R{.equipment = pid()}),
                    "struct EquipmentReactiveLimits", KELVANE_COLS(Cid, equipment),
                    KELVANE_COLS(Limits, limits));

// ---------------------------------------------------------------------------
// Boundary lines and tie lines.

KELVANE_TABLE(net::BoundaryLineGeneration, "struct BoundaryLineGeneration",
              KELVANE_COLS(Bool, voltage_regulation_on),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), minimum_active_power_mw,
                                maximum_active_power_mw, target_active_power_mw,
                                target_reactive_power_mvar, target_voltage_kv),
              KELVANE_COLS_WITH((Opt<Limits>, M::Defaulted, P::OmitAbsent), reactive_limits));

// The six electrical values are required and have no absent state. The generation part is a whole
// optional record: without it the key is missing, which is not the same as a generation with all
// its targets absent.
KELVANE_BLANK_TABLE(
    net::BoundaryLine, (R{.component = pid(), .voltage_level = pid()}), "struct BoundaryLine",
    KELVANE_COLS(Cid, component, voltage_level),
    KELVANE_COLS(F64, active_power_setpoint_mw, reactive_power_setpoint_mvar, resistance_ohm,
                 reactance_ohm, conductance_siemens, susceptance_siemens),
    KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), pairing_key),
    KELVANE_COLS_WITH((Opt<Rec<net::BoundaryLineGeneration>>, M::Defaulted, P::OmitAbsent),
                      generation),
    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), calculation_load,
                      calculation_generator));

// The fourth, empty initializer leaves the calculation branch as none. The three ids before it get
// placeholders by position.
KELVANE_BLANK_TABLE(net::TieLine, (R{pid(), pid(), pid(), {}}), "struct TieLine",
                    KELVANE_COLS(Cid, component, boundary_line1, boundary_line2),
                    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), calculation_branch));

// ---------------------------------------------------------------------------
// The DC grid.

KELVANE_TABLE(net::DcTerminal, "struct DcTerminal",
              KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), component),
              KELVANE_COLS_WITH((Opt<U32>, M::Defaulted, P::OmitAbsent), sequence_number),
              KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), dc_node,
                                dc_topological_node),
              KELVANE_COLS_WITH((OptEnum<net::DcPolarity>, M::Defaulted, P::OmitAbsent), polarity),
              KELVANE_COLS_WITH((Opt<Bool>, M::Defaulted, P::OmitAbsent), connected),
              KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), active_power_mw,
                                current_a));

// The substation may be absent, but the operation mode must be given; there is no default to fall
// back on when its key is missing.
KELVANE_BLANK_TABLE(net::DcConverterUnit, (R{.component = pid()}), "struct DcConverterUnit",
                    KELVANE_COLS(Cid, component),
                    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), substation),
                    KELVANE_COLS(Enum<net::DcOperationMode>, operation_mode));

KELVANE_BLANK_TABLE(net::DcTopologicalNode, (R{.component = pid()}), "struct DcTopologicalNode",
                    KELVANE_COLS(Cid, component),
                    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), dc_converter_unit));

// The two voltages are not neighbours: the ids of the converter unit and the topological node lie
// between them. They use the same codec, so exchanging them would go unnoticed.
KELVANE_BLANK_TABLE(net::DcNode, (R{.component = pid()}), "struct DcNode",
                    KELVANE_COLS(Cid, component),
                    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), nominal_voltage_kv),
                    KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), dc_converter_unit,
                                      dc_topological_node),
                    KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_kv));

using DcTerm = Present<net::DcTerminal>;

// DC equipment at one DC terminal: its id, its container and the terminal.
template <class R>
constexpr std::array<Col<R>, 3> dc_one_terminal_cols() {
  // The length in the return type must equal the number of names: 1 + 1 + 1 = 3. One name too many
  // does not compile.
  return {
      KELVANE_COLS(Cid, component),
      KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), equipment_container),
      KELVANE_COLS(DcTerm, dc_terminal),
  };
}

// DC equipment between two DC terminals.
template <class R>
constexpr std::array<Col<R>, 4> dc_two_terminal_cols() {
  // Four columns from three lines, since the last one names two terminals: 1 + 1 + 2.
  return {
      KELVANE_COLS(Cid, component),
      KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), equipment_container),
      KELVANE_COLS(DcTerm, dc_terminal1, dc_terminal2),
  };
}

// Kept apart as a single column so that records having the rated voltage but not the resistance
// and inductance next to it can reuse it. R must have a member of this name.
template <class R>
constexpr Col<R> rated_dc_voltage_col() {
  return col<&R::rated_dc_voltage_kv, Opt<F64>>("rated_dc_voltage_kv", M::Defaulted,
                                                P::OmitAbsent);
}

// The rated voltage and the series resistance and inductance of DC equipment.
template <class R>
constexpr std::array<Col<R>, 3> dc_rated_rl_cols() {
  // Three columns: the shared voltage column and then two more. The voltage leads in each table
  // that joins this block.
  return {
      rated_dc_voltage_col<R>(),
      KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), resistance_ohm, inductance_h),
  };
}

// The joined blocks follow one another in array form: three terminal columns and three rated ones,
// so position 3, counted from 0, is the rated voltage.
KELVANE_BLANK_JOINED_TABLE(net::DcGround, (R{.component = pid()}), "struct DcGround",
                           dc_one_terminal_cols<R>(), dc_rated_rl_cols<R>());

// The lone column is wrapped in a one-element array because the join works on arrays. The result
// has 3 + 1 = 4 columns.
KELVANE_BLANK_JOINED_TABLE(net::DcBusbar, (R{.component = pid()}), "struct DcBusbar",
                           dc_one_terminal_cols<R>(), std::array{rated_dc_voltage_col<R>()});

// The blocks give 4 + 3 + 2 = 9 columns. Capacitance and length are at the end, so the first seven
// positions agree with those of a series device.
KELVANE_BLANK_JOINED_TABLE(net::DcLine, (R{.component = pid()}), "struct DcLine",
                           dc_two_terminal_cols<R>(), dc_rated_rl_cols<R>(),
                           std::array{KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent),
                                                        capacitance_f, length_km)});

KELVANE_BLANK_JOINED_TABLE(net::DcSeriesDevice, (R{.component = pid()}), "struct DcSeriesDevice",
                           dc_two_terminal_cols<R>(), dc_rated_rl_cols<R>());

// The shared block of voltage, resistance and inductance does not fit: a switch has no inductance,
// and its open state stands between voltage and resistance. That state may be absent here, whereas
// a topology switch must give it.
KELVANE_BLANK_JOINED_TABLE(
    net::DcSwitch, (R{.component = pid()}), "struct DcSwitch", dc_two_terminal_cols<R>(),
    std::array{KELVANE_COLS(Enum<net::DcSwitchKind>, kind), rated_dc_voltage_col<R>(),
               KELVANE_COLS_WITH((Opt<Bool>, M::Defaulted, P::OmitAbsent), open),
               KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), resistance_ohm)});

// ---------------------------------------------------------------------------
// Converters.

KELVANE_TABLE(net::DroopCurveSegment, "struct DroopCurveSegment",
              KELVANE_COLS(F64, minimum_voltage_kv, maximum_voltage_kv, k));

// The segments key is required, so {} is refused, while an empty list is accepted by this table.
KELVANE_TABLE(net::DroopCurve, "struct DroopCurve",
              KELVANE_COLS(List<Rec<net::DroopCurveSegment>>, segments));

// The 22 leading columns both converter kinds share, in order.
template <class R>
constexpr std::array<Col<R>, 22> converter_cols() {
  // The 22 add up as 1 + 1 + 2 + 7 + 1 + 3 + 1 + 4 + 1 + 1. A column added here shifts the later
  // positions of both converter kinds. The terminals use Rec and not Present, because a converter
  // holds them as plain records that cannot be absent.
  return {
      KELVANE_COLS(Cid, component),
      KELVANE_COLS_WITH((OptCid, M::Defaulted, P::OmitAbsent), dc_converter_unit),
      KELVANE_COLS(Rec<net::DcTerminal>, dc_terminal1, dc_terminal2),
      KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), base_apparent_power_mva,
                        minimum_active_power_mw, maximum_active_power_mw, minimum_dc_voltage_kv,
                        maximum_dc_voltage_kv, rated_dc_voltage_kv, valve_u0_kv),
      KELVANE_COLS_WITH((Opt<U32>, M::Defaulted, P::OmitAbsent), number_of_valves),
      KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), idle_loss_mw,
                        switching_loss_mw_per_ampere, resistive_loss_ohm),
      KELVANE_COLS_WITH((OptEnum<net::ConverterControlMode>, M::Defaulted, P::OmitAbsent),
                        control_mode),
      KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), active_power_at_pcc_mw,
                        reactive_power_at_pcc_mvar, target_active_power_mw, target_dc_voltage_kv),
      KELVANE_COLS_WITH((Opt<Rec<net::TerminalReference>>, M::Defaulted, P::OmitAbsent),
                        pcc_terminal),
      KELVANE_COLS_WITH((Opt<Rec<net::DroopCurve>>, M::Defaulted, P::OmitAbsent), droop_curve),
  };
}

// 22 shared columns and 16 of its own make 38. The optional reactive limits use the same tagged
// form as those of other equipment, and they stand between the setpoints and the solved values.
KELVANE_BLANK_JOINED_TABLE(
    net::VoltageSourceConverter, (R{.component = pid()}), "struct VoltageSourceConverter",
    converter_cols<R>(),
    std::array{KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), droop, droop_compensation,
                                 q_share, maximum_modulation_index, maximum_valve_current_a),
               KELVANE_COLS_WITH((Opt<Bool>, M::Defaulted, P::OmitAbsent), voltage_regulator_on),
               KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), voltage_setpoint_kv,
                                 reactive_power_setpoint_mvar),
               KELVANE_COLS_WITH((Opt<Limits>, M::Defaulted, P::OmitAbsent), reactive_limits),
               KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), pole_loss_active_power_mw,
                                 dc_current_a, ac_voltage_kv, dc_voltage_kv, delta_degrees, uf_kv,
                                 uv_kv)});

// 22 shared columns and 17 of its own make 39. The pole loss and the DC current appear in both
// converter tables but at different positions, so they cannot simply move into the shared block.
KELVANE_BLANK_JOINED_TABLE(
    net::LineCommutatedConverter, (R{.component = pid()}), "struct LineCommutatedConverter",
    converter_cols<R>(),
    std::array{
        KELVANE_COLS_WITH((OptEnum<net::LccReactiveModel>, M::Defaulted, P::OmitAbsent),
                          reactive_model),
        KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), power_factor),
        KELVANE_COLS_WITH((OptEnum<net::LccOperatingMode>, M::Defaulted, P::OmitAbsent),
                          operating_mode),
        KELVANE_COLS_WITH((Opt<F64>, M::Defaulted, P::OmitAbsent), rated_dc_current_a,
                          minimum_alpha_degrees, maximum_alpha_degrees, minimum_gamma_degrees,
                          maximum_gamma_degrees, target_alpha_degrees, target_gamma_degrees,
                          target_dc_current_a, pole_loss_active_power_mw, dc_current_a,
                          ac_voltage_kv, dc_voltage_kv, alpha_degrees, gamma_degrees)});

// ---------------------------------------------------------------------------
// The record: 28 lists, none required, every one always written.

// One list of records, empty when absent.
template <auto Member>
constexpr Col<record_of<Member>> list(std::string_view key) {
  using E = typename member_traits<decltype(Member)>::type::value_type;
  // The element type is taken from the member itself, so a list whose record type changes in the
  // model picks up the matching table without an edit here.
  return col<Member, List<Rec<E>>>(key, M::Defaulted);
}

// An empty object reads as a record with 28 empty lists. A list added here must also be added to
// the count in detailed_size_guess, which names the lists again by hand.
KELVANE_TABLE(net::DetailedConnectivity, "struct DetailedConnectivity",
              KELVANE_COLS_BY(list, omitted_fields, component_metadata, subnetworks, substations,
                              voltage_levels, bus_breaker_buses, calculated_buses,
                              connectivity_nodes, busbar_sections, junctions, terminals, switches,
                              internal_connections, operational_limit_groups, tap_changers,
                              equipment_reactive_limits, boundary_lines, tie_lines,
                              dc_converter_units, dc_topological_nodes, dc_nodes, dc_grounds,
                              dc_busbars, dc_lines, dc_series_devices, dc_switches,
                              voltage_source_converters, line_commutated_converters));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace {
using DetailRec = Rec<net::DetailedConnectivity>;
}  // namespace

// An initial n can begin no other JSON value than null, so one character decides, and read_null
// then checks the whole word. Null gives none, while {} gives a record with empty lists; the two
// stay distinct when written back.
Result<DetailCodec::T> DetailCodec::read(Reader& r) {
  if (r.peek() == 'n') {
    KELVANE_JSON_TRY(r.read_null());
    return T();
  }
  auto v = DetailRec::read(r);
  if (!v.ok()) return std::move(v).error();
  // The record is moved into the shared holder only after it has been read without error.
  return T(net::Shared<net::DetailedConnectivity>(std::move(*v)));
}

// The same choice for captured content, where the kind of value is already known and no character
// has to be examined.
Result<DetailCodec::T> DetailCodec::read_buf(Buf& b) {
  if (b.is_null()) return T();
  auto v = DetailRec::read_buf(b);
  if (!v.ok()) return std::move(v).error();
  return T(net::Shared<net::DetailedConnectivity>(std::move(*v)));
}

// Absence is written as an explicit null, which read turns back into none. Whether the key itself
// is written is for the caller to settle.
void DetailCodec::write(Writer& w, const T& x) {
  if (x)
    DetailRec::write(w, x->get());
  else
    w.null();
}

// Must agree with write: the record's tree when there is one, and a default Tree where write puts
// null.
Tree DetailCodec::tree(const T& x) { return x ? DetailRec::tree(x->get()) : Tree(); }

// An absent record can be pointed at as a whole, but nothing below it resolves, not even the name
// of a list that would merely be empty in a present record.
bool DetailCodec::resolve(const T& x, Ptr p) {
  return x ? DetailRec::resolve(x->get(), p) : p.empty();
}

}  // namespace kelvane::stored

namespace kelvane::stored {

// Estimates the written size in bytes from list lengths alone, without visiting the texts. Texts
// can be of any length, so the result is no upper bound and must not be used as one.
std::size_t detailed_size_guess(const net::DetailedConnectivity& d) {
  // About 1.5 KiB per element at the depth the lists are written at (the
  // largest plain elements, calculated buses and switches, take under 1 KiB),
  // plus the nested lists that grow an element without bound.
  std::size_t n = 0;
  // Adds up the sizes of all the lists passed to it in one expression. Each element counts the
  // same, whatever its type.
  auto count = [&n](const auto&... lists) { n += (lists.size() + ...); };
  count(d.omitted_fields, d.component_metadata, d.subnetworks, d.substations, d.voltage_levels,
        d.bus_breaker_buses, d.calculated_buses, d.connectivity_nodes, d.busbar_sections,
        d.junctions, d.terminals, d.switches, d.internal_connections, d.operational_limit_groups,
        d.tap_changers, d.equipment_reactive_limits, d.boundary_lines, d.tie_lines,
        d.dc_converter_units, d.dc_topological_nodes, d.dc_nodes, d.dc_grounds, d.dc_busbars,
        d.dc_lines, d.dc_series_devices, d.dc_switches, d.voltage_source_converters,
        d.line_commutated_converters);
  // Collected separately because an entry of an inner list weighs less than an element of an outer
  // one.
  std::size_t nested = 0;
  for (const auto& t : d.tap_changers) nested += t.steps.size();
  for (const auto& b : d.calculated_buses) nested += b.nodes.size();
  // The three limit sets of a group are optional, so each is tested before use. A set that is
  // present counts 1 for itself plus its temporary limits: a group with just current limits and
  // two temporary ones adds 3.
  for (const auto& g : d.operational_limit_groups)
    for (const auto* l : {&g.current_limits, &g.active_power_limits, &g.apparent_power_limits})
      if (*l) nested += 1 + (*l)->temporary_limits.size();
  // Aliases, external identifiers and properties are counted one for one, though their entries
  // differ in length.
  for (const auto& m : d.component_metadata)
    nested += m.aliases.size() + m.external_identifiers.size() + m.properties.size();
  // The fixed 4096 leaves room for the 28 keys and brackets that are written even when all lists
  // are empty. With 10 elements and 4 nested entries the guess is 4096 + 15360 + 2048 = 21504.
  return 4096 + 1536 * n + 512 * nested;
}

}  // namespace kelvane::stored

#pragma GCC diagnostic pop
