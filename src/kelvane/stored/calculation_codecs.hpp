// Value codecs of the calculation records: input floats (settings and
// residuals; value floats, bounded lists and the network members are those
// of the operating-point records), columns, winding triples and the tagged
// values (`Termination`, objective terms, bus specifications, constraint
// selections).
//
// Tagged values are captured on the text road and read from the capture by
// the same rules as on the data-first road; `text_road` selects the stricter
// text-road forms (no integer tags, no `{}` for a unit value).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/operating_point.hpp"
#include "prob/instance/instances.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::stored::calc_codecs {

using namespace engine;
namespace msg = json::msg;

inline constexpr std::uint64_t kThreeWindingMax = 65536;
inline constexpr std::string_view kPowersLabel = "three winding transformer terminal powers";
inline constexpr std::string_view kActivePowersLabel =
    "three winding transformer terminal active powers";

// Input floats: what value floats accept, with the input texts; their tree holds
// null for a non-finite value.
struct InputF64 : StoredFloat<json::FloatSet::Network> {
  static Tree tree(double x) { return std::isfinite(x) ? Tree(x) : Tree(); }
};

using Column = BoundedList<ValueF64, kMaxQuantityValues, kValuesLabel>;
using OptColumn = Opt<Column>;

// Three values, one per winding.
struct Triple : ArrayOut<ValueF64, 3> {
  using T = std::array<double, 3>;
  template <class Src>
  static Result<T> from(Src& src) {
    // The three subscripts below are unchecked, so they rely on fixed_on having returned an error
    // for a list that is too short.
    auto v = fixed_on(src, 3, msg::array_of_length(3), [](Src& x) { return read_on<ValueF64>(x); });
    if (!v.ok()) return std::move(v).error();
    return T{(*v)[0], (*v)[1], (*v)[2]};
  }
  static Result<T> read(Reader& r) { return from(r); }
  static Result<T> read_buf(Buf& b) { return from(b); }
};

// ---------------------------------------------------------------------------
// Tags.

// A tag value: a string naming a variant; on the data-first road also its
// index.
inline Result<std::size_t> tag_index(const Buf& v, std::span<const std::string_view> tokens,
                                     bool text_road) {
  // The data-first road hands over to variant_identifier_of, which takes the index as well as the
  // name; from here down a tag has to be a string.
  if (!text_road) return json::variant_identifier_of(v, tokens);
  if (!v.is_string())
    return json::Error(msg::invalid_type(json::Found::of(v), msg::kVariantIdentifier));
  // The position found is the result, and callers cast it straight to their enumeration. The token
  // order must therefore equal the enumerator order: "unbounded" in TerminationSpec gives 3.
  // Matching is exact, with no case folding.
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i] == v.as_string()) return i;
  return json::Error(msg::unknown_variant(v.as_string(), tokens));
}

// Internally tagged values without members: `Termination` ("kind") and
// objective terms ("term"). S gives T, key, name and tokens.
template <class S>
struct UnitTagged {
  using T = typename S::T;
  // Takes two shapes: an object holding the tag under S::key, or an array whose first element is
  // the tag. For TerminationSpec, {"kind":"failed"} and ["failed"] both give index 4. Errors come
  // back as values, and the first one met ends the reading.
  static Result<T> from(Buf& b, bool text_road) {
    if (b.is_object()) {
      std::optional<std::size_t> tag;
      // The loop runs on after the tag is found so that a second S::key is reported as a
      // duplicate. Members with other keys are skipped without an error.
      for (auto& m : b.as_object().members()) {
        if (m.key != S::key) continue;
        if (tag) return json::Error(msg::duplicate_field(S::key));
        auto t = tag_index(m.value, S::tokens, text_road);
        if (!t.ok()) return std::move(t).error();
        tag = *t;
      }
      if (!tag) return json::Error(msg::missing_field(S::key));
      return static_cast<T>(*tag);
    }
    if (b.is_array()) {
      auto& a = b.as_array();
      if (a.empty()) return json::Error(msg::missing_field(S::key));
      auto t = tag_index(a[0], S::tokens, text_road);
      if (!t.ok()) return std::move(t).error();
      // The length is tested after the tag, so an unknown tag is reported ahead of surplus
      // elements. The count leaves out the tag itself: ["failed", 1, 2] reports a length of 2.
      if (a.size() > 1)
        return json::Error(msg::invalid_length(a.size() - 1, msg::elements_in_sequence(0)));
      return static_cast<T>(*t);
    }
    return json::Error(msg::invalid_type(json::Found::of(b), msg::internally_tagged(S::name)));
  }
  // Hands `from` over as a callback, so read_captured supplies the text_road argument; read_buf
  // below passes false itself.
  static Result<T> read(Reader& r) {
    return read_captured<T>(r, msg::internally_tagged(S::name), &from);
  }
  static Result<T> read_buf(Buf& b) { return from(b, false); }
  // The subscript is unchecked: x must be one of the enumerators that tokens covers. Values made
  // by `from` meet this, as tag_index yields positions within tokens.
  static std::string_view token(T x) { return S::tokens[static_cast<std::size_t>(x)]; }
  static void write(Writer& w, T x) {
    w.begin_object();
    w.key(S::key);
    w.string(token(x));
    w.end_object();
  }
  static Tree tree(T x) {
    Tree::Object o;
    o.insert_or_assign(std::string(S::key), Tree(token(x)));
    return Tree(std::move(o));
  }
  // An empty pointer means the value itself. One step may name the tag key, and nothing lies
  // deeper because the tag is written as a plain string.
  static bool resolve(T, Ptr p) { return p.empty() || (p.size() == 1 && p.front() == S::key); }
};

// The tokens are looked up by enumerator value when writing and cast back from their position when
// reading. A new or moved enumerator of Termination needs the same change here, or records would
// be read and written under the wrong name.
struct TerminationSpec {
  using T = prob::solution::Termination;
  static constexpr std::string_view key = "kind";
  static constexpr std::string_view name = "Termination";
  static constexpr std::array<std::string_view, 6> tokens = {
      "converged", "iteration_limit", "infeasible", "unbounded", "failed", "not_reported"};
};
using TerminationC = UnitTagged<TerminationSpec>;

// The same order rule as for TerminationSpec holds here: "active_power_dispatch_cost" is read as
// the enumerator with value 1.
struct TermSpec {
  using T = prob::instance::ObjectiveTerm;
  static constexpr std::string_view key = "term";
  static constexpr std::string_view name = "ObjectiveTerm";
  static constexpr std::array<std::string_view, 2> tokens = {"network_generator_cost",
                                                             "active_power_dispatch_cost"};
};
using TermC = UnitTagged<TermSpec>;

// ---------------------------------------------------------------------------
// AC bus specifications: internally tagged by "kind"; members are input
// floats.
struct BusSpecC {
  using T = prob::instance::AcBusSpecification;
  using K = T::Kind;
  // Indexed by the numeric value of the kind, in both directions, so the order must follow K. The
  // capitalised names in `variants` run in the same order and serve just the error text for a
  // short array.
  static constexpr std::array<std::string_view, 4> tokens = {"pq", "pv", "reference", "isolated"};
  static constexpr std::array<std::string_view, 4> variants = {"Pq", "Pv", "Reference",
                                                               "Isolated"};
  // The two member keys of a variant.
  static std::array<std::string_view, 2> keys(K k) {
    // The order of each pair is a contract shared with make and values, since all three are
    // matched by position. Isolated would fall into the default pair, so the callers test for it
    // first and never ask for its keys.
    switch (k) {
      case K::pq:
        return {"p", "q"};
      case K::pv:
        return {"p", "vm"};
      default:
        return {"vm", "va"};
    }
  }
  // Takes a and b in the order given by keys: for pv, a is p and b is vm. Isolated ignores both
  // numbers.
  static T make(K k, double a, double b) {
    switch (k) {
      case K::pq:
        return T::make_pq(a, b);
      case K::pv:
        return T::make_pv(a, b);
      case K::reference:
        return T::make_reference(a, b);
      default:
        return T::make_isolated();
    }
  }
  // The inverse of make: it returns the two members in the order of keys, which lets write and
  // tree pair names[i] with v[i].
  static std::array<double, 2> values(const T& x) {
    switch (x.kind) {
      case K::pq:
        return {x.p, x.q};
      case K::pv:
        return {x.p, x.vm};
      default:
        return {x.vm, x.va};
    }
  }
  static Result<T> from(Buf& b, bool text_road) {
    static const std::string expect = msg::internally_tagged("AcBusSpecification");
    if (b.is_object()) {
      std::optional<std::size_t> tag;
      // A first pass looks for the tag alone, because "kind" may stand after the numbers and
      // decides which names count. {"p":1,"q":2,"kind":"pq"} therefore reads the same as with the
      // tag in front.
      for (auto& m : b.as_object().members()) {
        if (m.key != "kind") continue;
        if (tag) return json::Error(msg::duplicate_field("kind"));
        auto t = tag_index(m.value, tokens, text_road);
        if (!t.ok()) return std::move(t).error();
        tag = *t;
      }
      if (!tag) return json::Error(msg::missing_field("kind"));
      K k = static_cast<K>(*tag);
      // This returns before the number members are looked at, so an isolated object may carry a
      // "p" or "vm", which is dropped unread. The array form below is stricter and refuses extra
      // elements.
      if (k == K::isolated) return T::make_isolated();
      auto names = keys(k);
      // The optionals tell a missing member from one given as 0, and also reveal a name that
      // appears twice.
      std::array<std::optional<double>, 2> got;
      for (auto& m : b.as_object().members()) {
        for (std::size_t i = 0; i < 2; ++i) {
          // Members that the kind does not use are passed over, even known ones: a "vm" beside
          // kind "pq" is neither read nor checked.
          if (m.key != names[i]) continue;
          if (got[i]) return json::Error(msg::duplicate_field(names[i]));
          auto v = InputF64::read_buf(m.value);
          if (!v.ok()) return std::move(v).error();
          got[i] = *v;
        }
      }
      for (std::size_t i = 0; i < 2; ++i)
        if (!got[i]) return json::Error(msg::missing_field(names[i]));
      return make(k, *got[0], *got[1]);
    }
    if (b.is_array()) {
      auto& a = b.as_array();
      if (a.empty()) return json::Error(msg::missing_field("kind"));
      auto t = tag_index(a[0], tokens, text_road);
      if (!t.ok()) return std::move(t).error();
      K k = static_cast<K>(*t);
      const std::size_t rest = a.size() - 1;
      if (k == K::isolated) {
        if (rest > 0) return json::Error(msg::invalid_length(rest, msg::elements_in_sequence(0)));
        return T::make_isolated();
      }
      std::array<double, 2> got{};
      // Reads at most two numbers and stays within the array; a bad number is reported before a
      // wrong length. With ["pv", 1.0], rest is 1, got becomes {1.0, 0.0}, and the test below then
      // refuses the value, so the filler 0.0 never reaches make.
      for (std::size_t i = 0; i < 2 && i < rest; ++i) {
        auto v = InputF64::read_buf(a[i + 1]);
        if (!v.ok()) return std::move(v).error();
        got[i] = *v;
      }
      if (rest < 2)
        return json::Error(msg::invalid_length(
            rest,
            msg::with_elements(msg::struct_variant("AcBusSpecification", variants[*t]), 2)));
      if (rest > 2) return json::Error(msg::invalid_length(rest, msg::elements_in_sequence(2)));
      return make(k, got[0], got[1]);
    }
    return json::Error(msg::invalid_type(json::Found::of(b), expect));
  }
  static Result<T> read(Reader& r) {
    return read_captured<T>(r, msg::internally_tagged("AcBusSpecification"), &from);
  }
  static Result<T> read_buf(Buf& b) { return from(b, false); }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("kind");
    w.string(tokens[static_cast<std::size_t>(x.kind)]);
    // An isolated bus is written as its tag alone. The tree and resolve functions make the same
    // exception, so a pointer resolves to just those members that the written form has.
    if (x.kind != K::isolated) {
      auto names = keys(x.kind);
      auto v = values(x);
      for (std::size_t i = 0; i < 2; ++i) {
        w.key(names[i]);
        w.f64(v[i]);
      }
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    o.insert_or_assign("kind", Tree(tokens[static_cast<std::size_t>(x.kind)]));
    if (x.kind != K::isolated) {
      auto names = keys(x.kind);
      auto v = values(x);
      for (std::size_t i = 0; i < 2; ++i)
        o.insert_or_assign(std::string(names[i]), InputF64::tree(v[i]));
    }
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.size() != 1) return false;
    if (p.front() == "kind") return true;
    // Which keys exist depends on the kind held: "q" resolves for pq but not for pv, and isolated
    // has nothing beside "kind".
    if (x.kind == K::isolated) return false;
    auto names = keys(x.kind);
    return p.front() == names[0] || p.front() == names[1];
  }
};

// ---------------------------------------------------------------------------
// Constraint selections: adjacently tagged, tag "select", content
// "identities".
struct SelectionC {
  using T = prob::instance::ConstraintSelection;
  using S = T::Select;
  static constexpr std::array<std::string_view, 3> tokens = {"all", "none", "only"};
  static constexpr std::string_view kName = "ConstraintSelection";

  static json::Error expected_value() {
    return json::Error(std::string(json::syntax_text(json::Syntax::ExpectedValue)));
  }
  // The tag value of the object form.
  static Result<std::size_t> object_tag(const Buf& v, bool text_road) {
    // Passing true here makes a string go through the exact name search on both roads. An integer
    // tag falls through to the errors at the end, so the object form refuses it even on the
    // data-first road, unlike the array form in `from`.
    if (v.is_string()) return tag_index(v, tokens, true);
    if (v.is_object()) {
      const auto& members = v.as_object().members();
      // A tag may also be a map with one key naming the variant and a unit value: {"only": null}
      // gives index 2. An empty map or a second key is refused.
      if (members.size() != 1) {
        if (text_road) return expected_value();
        return json::Error(msg::invalid_value(json::Found::map(), msg::kSingleKeyMap));
      }
      const auto& m = members.front();
      std::size_t i = 0;
      while (i < tokens.size() && tokens[i] != m.key) ++i;
      if (i == tokens.size()) return json::Error(msg::unknown_variant(m.key, tokens));
      // The unit value is null on both roads; an empty object counts as unit on the data-first
      // road alone.
      bool empty_map = m.value.is_object() && m.value.as_object().members().empty();
      if (m.value.is_null() || (empty_map && !text_road)) return i;
      return json::Error(msg::invalid_type(json::Found::of(m.value), msg::kUnit));
    }
    if (text_road) return expected_value();
    return json::Error(msg::invalid_type(json::Found::of(v), msg::kStringOrMap));
  }
  // The content of the variant.
  static Result<std::vector<std::string>> content(S s, Buf& v) {
    // The variants without content accept an explicit null and nothing else, not even an empty
    // list. They yield an empty vector.
    if (s != S::only) {
      if (v.is_null()) return std::vector<std::string>{};
      return json::Error(msg::invalid_type(json::Found::of(v),
                                           msg::unit_variant(kName, s == S::all ? "All" : "None")));
    }
    if (!v.is_array()) return json::Error(msg::invalid_type(json::Found::of(v), msg::kSequence));
    std::vector<std::string> out;
    // The cap limits the memory taken up front, not the length of the list: a longer list is still
    // read in full, with the vector growing as it goes.
    out.reserve(std::min<std::size_t>(v.as_array().size(), 43690));
    for (auto& e : v.as_array()) {
      if (!e.is_string()) return json::Error(msg::invalid_type(json::Found::of(e), msg::kString));
      // The text is moved out of the buffer, so v is used up by this call and must not be read a
      // second time.
      out.push_back(std::move(e.as_string()));
    }
    return out;
  }
  static Result<T> from(Buf& b, bool text_road) {
    static const std::string expect = msg::adjacently_tagged(kName);
    if (b.is_object()) {
      std::optional<S> tag;
      // Content met before its tag cannot be judged yet, so its address is kept here. For
      // {"identities":["g1"],"select":"only"} the first member sets held, and the second sets the
      // tag and then runs content on it. The pointer stays valid because the loop does not add or
      // remove members of b.
      Buf* held = nullptr;
      bool have_content = false;
      T out;
      for (auto& m : b.as_object().members()) {
        if (m.key == "select") {
          if (tag) return json::Error(msg::duplicate_field("select"));
          auto t = object_tag(m.value, text_road);
          if (!t.ok()) return std::move(t).error();
          tag = static_cast<S>(*t);
          if (held) {
            auto c = content(*tag, *held);
            if (!c.ok()) return std::move(c).error();
            out.identities = std::move(*c);
            held = nullptr;
          }
        } else if (m.key == "identities") {
          // Duplicates are tracked by have_content and not by held, since held returns to null
          // once the content has been read.
          if (have_content) return json::Error(msg::duplicate_field("identities"));
          have_content = true;
          if (!tag) {
            held = &m.value;
            continue;
          }
          auto c = content(*tag, m.value);
          if (!c.ok()) return std::move(c).error();
          out.identities = std::move(*c);
        }
      }
      if (!tag) return json::Error(msg::missing_field("select"));
      // "only" needs the member to be present, though its list may be empty; "all" and "none" may
      // leave it out.
      if (*tag == S::only && !have_content) return json::Error(msg::missing_field("identities"));
      out.select = *tag;
      return out;
    }
    if (b.is_array()) {
      auto& a = b.as_array();
      if (a.empty()) return json::Error(msg::invalid_length(0, expect));
      auto t = tag_index(a[0], tokens, text_road);
      if (!t.ok()) return std::move(t).error();
      // The array form has no optional content: ["all"] is refused with length 1, while ["all",
      // null] is accepted.
      if (a.size() < 2) return json::Error(msg::invalid_length(1, expect));
      T out;
      out.select = static_cast<S>(*t);
      auto c = content(out.select, a[1]);
      if (!c.ok()) return std::move(c).error();
      out.identities = std::move(*c);
      // Surplus elements are noticed after the content has been read, so a content error comes
      // first. The length reported counts the whole array, tag included: ["all", null, 5] gives 3.
      if (a.size() > 2) {
        if (text_road)
          return json::Error(std::string(json::syntax_text(json::Syntax::TrailingCharacters)));
        return json::Error(msg::invalid_length(a.size(), msg::elements_in_sequence(2)));
      }
      return out;
    }
    return json::Error(msg::invalid_type(json::Found::of(b), expect));
  }
  static Result<T> read(Reader& r) {
    return read_captured<T>(r, msg::adjacently_tagged(kName), &from);
  }
  static Result<T> read_buf(Buf& b) { return from(b, false); }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("select");
    w.string(tokens[static_cast<std::size_t>(x.select)]);
    // The list is left out for "all" and "none", which `from` accepts on reading back. Identities
    // held by such a value are not written.
    if (x.select == S::only) {
      w.key("identities");
      List<Text>::write(w, x.identities);
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    o.insert_or_assign("select", Tree(tokens[static_cast<std::size_t>(x.select)]));
    if (x.select == S::only) o.insert_or_assign("identities", List<Text>::tree(x.identities));
    return Tree(std::move(o));
  }
  // "select" is a leaf, so a longer path below it fails. Below "identities" the rest of the path
  // goes to the list codec, and for "all" and "none" that key does not exist, matching what write
  // emits.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == "select") return p.size() == 1;
    if (p.front() == "identities" && x.select == S::only)
      return List<Text>::resolve(x.identities, p.subspan(1));
    return false;
  }
};

// ---------------------------------------------------------------------------
// Unit enumerations of the LinDist3Flow records.

KELVANE_ENUM_TEXTS(LimitKindTexts, prob::solution::LinDist3FlowLimitKind,
                   (line_apparent_power, "line_apparent_power"),
                   (line_current_from, "line_current_from"), (line_current_to, "line_current_to"));

// The texts are set apart from the enumerator names: `automatic` is stored as "auto" and
// `explicit_point` as "explicit", both of them C++ keywords that cannot name an enumerator.
KELVANE_ENUM_TEXTS(ReferencePolicyTexts, prob::instance::lindist3flow::LinDist3FlowReferencePolicy,
                   (automatic, "auto"), (explicit_point, "explicit"),
                   (source_propagated, "source_propagated"));

// The stored texts are lower case while the enumerators are capitalised, so each pair has to be
// spelled out here.
KELVANE_ENUM_TEXTS(UnsupportedPolicyTexts,
                   prob::instance::lindist3flow::LinDist3FlowUnsupportedPolicy, (Reject, "reject"),
                   (Lower, "lower"), (Approximate, "approximate"), (Permissive, "permissive"));

}  // namespace kelvane::stored::calc_codecs

namespace kelvane::stored::engine {

// The residuals of every solution head: two optional input floats.
KELVANE_TABLE(prob::solution::Residuals, "struct Residuals",
              KELVANE_COLS_WITH((Opt<calc_codecs::InputF64>, Mark::Optional),
                                max_active_power_mismatch, max_reactive_power_mismatch));

}  // namespace kelvane::stored::engine
