/*
 * Reads, writes and checks the records of contingency sets, subsystem sets and monitored element
 * sets. Each record has a table that pairs its keys with codecs, and the choices within a record
 * go through a tagged codec that picks a table by the value of "kind". Reading goes from the table
 * of a set down through lists and nested records, and writing and path lookup walk the same
 * tables. The reader tests shape alone: the three check functions at the end take a finished set
 * and return the first failing message, or nothing. Positions in the tag and name arrays tie the
 * text to the C++ enums and variants, so their order is part of the format.
 */
#include "kelvane/stored/contingency_sets.hpp"

#include <array>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/text/text.hpp"
#include "kelvane/stored/codecs.hpp"

namespace kelvane::stored {

namespace con = tx::contingency;
using namespace engine;

namespace {

// ---------------------------------------------------------------------------
// Value codecs of these records.

// Reals: JSON numbers only (no "NaN" strings); the checks keep non-finite
// values from the writer.
struct Real : Scalar<double> {
  static Result<double> read(Reader& r) { return json::read_plain_f64(r); }
  static Result<double> read_buf(Buf& b) { return json::plain_f64_of(b); }
};

// Named values: a name, or an object of one member whose value is null
// (the data-first road also takes an empty object). Never an index.
template <class E, std::size_t N, const std::array<std::string_view, N>& Names>
struct Named {
  using T = E;
  // The position found in Names is cast straight to the enum. With kOps, "set" is found at 2 and
  // becomes the ChangeOp whose value is 2.
  static Result<E> read(Reader& r) {
    auto i = json::read_unit_enum(r, Names, false);
    if (!i.ok()) return std::move(i).error();
    return static_cast<E>(**i);
  }
  static Result<E> read_buf(Buf& b) {
    // Numbers are turned away here, before unit_enum_of sees them, which keeps the rule that a
    // name is never given as an index on this road too.
    if (!b.is_string() && !b.is_object())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    auto i = json::unit_enum_of(b, Names);
    if (!i.ok()) return std::move(i).error();
    return static_cast<E>(*i);
  }
  // The enum value is used as the array position without a range test, so it must be below N.
  static void write(Writer& w, E e) { w.string(Names[static_cast<std::size_t>(e)]); }
  static Tree tree(E e) { return Tree(Names[static_cast<std::size_t>(e)]); }
  static bool resolve(E e, Ptr p) { return leaf(e, p); }
};

// Entry i is the text of the enumerator with value i, for reading and writing alike. Reordering an
// array changes what records already stored mean, and a new enumerator needs its name at the
// matching place.
constexpr std::array<std::string_view, 3> kOps = {"increase", "decrease", "set"};
constexpr std::array<std::string_view, 2> kUnits = {"mw", "percent"};
constexpr std::array<std::string_view, 2> kOrders = {"single", "double"};
constexpr std::array<std::string_view, 3> kTargets = {"branch", "unit", "tie"};

using Op = Named<con::ChangeOp, 3, kOps>;
using Unit = Named<con::ChangeUnit, 2, kUnits>;
using Order = Named<con::SpecOrder, 2, kOrders>;
using Target = Named<con::SpecTarget, 3, kTargets>;

// The three bus numbers of a three-winding transformer.
struct Buses : ArrayOut<U64, 3> {
  using T = std::array<std::uint64_t, 3>;
  static constexpr std::string_view kExpect = "an array of length 3";
  static Result<T> read(Reader& r) {
    auto v = json::read_fixed(r, 3, kExpect, [](Reader& x) { return U64::read(x); });
    if (!v.ok()) return std::move(v).error();
    return T{(*v)[0], (*v)[1], (*v)[2]};
  }
  static Result<T> read_buf(Buf& b) {
    if (!b.is_array()) return json::Error(json::msg::invalid_type(json::Found::of(b), kExpect));
    auto& a = b.as_array();
    // Both length tests come before any element is read, so an array of four with a bad first
    // element is reported for its length. The two messages differ: two elements give length 2
    // against kExpect, four give length 4 against the wording for a sequence of 3 elements.
    if (a.size() < 3) return json::Error(json::msg::invalid_length(a.size(), kExpect));
    if (a.size() > 3)
      return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(3)));
    T out{};
    for (std::size_t i = 0; i < 3; ++i) {
      auto x = U64::read_buf(a[i]);
      if (!x.ok()) return std::move(x).error();
      out[i] = *x;
    }
    return out;
  }
};

// ---------------------------------------------------------------------------
// Internally tagged values: the tag in "kind" among the members (object) or
// first (array); the rest goes, buffered, to the variant's own table. A
// spec S gives
//   using T;                               the value
//   static constexpr std::string_view name;  "ContingencyAction"
//   static constexpr std::array<std::string_view, N> tags;
//   static constexpr bool index_on_text;   integer tags on the text road too
//   static Result<T> body(std::size_t tag, Buf& rest);
//   static std::size_t index(const T&);
//   static void write_body(Writer&, const T&);
//   static void tree_body(std::vector<Tree::Member>&, const T&);
//   static bool resolve_body(const T&, Ptr);

template <class S>
Result<std::size_t> tag_of(const Buf& b, bool text_road) {
  // Integer tags pass on the data-first road, and on the text road just for a spec that sets
  // index_on_text. Elsewhere on the text road a number is an invalid type, and a text outside
  // S::tags an unknown variant.
  if (!text_road || S::index_on_text) return json::variant_identifier_of(b, S::tags);
  if (b.is_string()) {
    for (std::size_t i = 0; i < S::tags.size(); ++i)
      if (S::tags[i] == b.as_string()) return i;
    return json::Error(json::msg::unknown_variant(b.as_string(), S::tags));
  }
  return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kVariantIdentifier));
}

// Splits a buffered value into its tag and the remaining members, then lets S::body build the
// variant from them. The members are moved out of b, so the caller must not read b afterwards.
template <class S>
Result<typename S::T> tagged_from(Buf& b, bool text_road) {
  if (b.is_object()) {
    // The tag may stand anywhere among the members, so the whole object is walked before the body
    // is read. {"bus": 5, "kind": "disconnect_bus"} reads the same as with "kind" first.
    std::optional<std::size_t> tag;
    json::OrderedObj rest;
    for (auto& m : b.as_object().members()) {
      if (m.key == "kind") {
        // A second "kind" is refused before its value is looked at, even if it repeats the first.
        if (tag) return json::Error(json::msg::duplicate_field("kind"));
        auto t = tag_of<S>(m.value, text_road);
        if (!t.ok()) return std::move(t).error();
        tag = *t;
        continue;
      }
      // Other keys are passed on unjudged, in the order they came. Whether one is unknown or
      // missing is for the variant's table to decide, since that depends on the tag.
      rest.push_back(std::move(m.key), std::move(m.value));
    }
    if (!tag) return json::Error(json::msg::missing_field("kind"));
    Buf body(std::move(rest));
    return S::body(*tag, body);
  }
  if (b.is_array()) {
    auto& a = b.as_array();
    if (a.empty()) return json::Error(json::msg::missing_field("kind"));
    auto t = tag_of<S>(a[0], text_road);
    if (!t.ok()) return std::move(t).error();
    // The rest keeps its order, which the variant's table matches to its columns. ["open_branch",
    // 1, 2, "1"] leaves [1, 2, "1"], read as from 1, to 2 and circuit "1".
    json::OrderedArray rest(std::make_move_iterator(a.begin() + 1),
                            std::make_move_iterator(a.end()));
    Buf body(std::move(rest));
    return S::body(*t, body);
  }
  // Static, so the text is built on the first refusal for this S and then stays in place for later
  // ones.
  static const std::string expect = json::msg::internally_tagged(S::name);
  return json::Error(json::msg::invalid_type(json::Found::of(b), expect));
}

template <class S>
struct Tagged {
  using T = typename S::T;
  static Result<T> read(Reader& r) {
    // End of input and values that are neither object nor array are refused straight from the
    // reader, before anything is buffered.
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c != '{' && c != '[') return json::refuse_next(r, json::msg::internally_tagged(S::name));
    // The value is captured whole because "kind" may come last. As a result the fields inside it,
    // such as the op of a change or the scope of a statement, are read by read_buf even when the
    // input is text.
    auto b = json::capture(r);
    if (!b.ok()) return std::move(b).error();
    auto v = tagged_from<S>(*b, true);
    if (!v.ok()) {
      json::Error e = std::move(v).error();
      // tagged_from sees just the buffer and has no reader, so its errors are handed to r.place
      // here. Errors of capture itself are returned as they are.
      r.place(e);
      return e;
    }
    return std::move(*v);
  }
  static Result<T> read_buf(Buf& b) { return tagged_from<S>(b, false); }
  // "kind" is written first, whatever its place in the input was. S::index must therefore give the
  // position of the tag that S::body would read back to the same variant.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("kind");
    w.string(S::tags[S::index(x)]);
    S::write_body(w, x);
    w.end_object();
  }
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.push_back(Tree::Member{"kind", Tree(S::tags[S::index(x)])});
    S::tree_body(m, x);
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  // An empty path means the value itself, and "kind" is a leaf with nothing below it. Other paths
  // go on whole, so resolve_body can count on p having a first part.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == "kind") return p.size() == 1;
    return S::resolve_body(x, p);
  }
};

// The members of a variant through its table (no members: none written,
// object keys skipped, nothing may follow the tag of an array).
template <class A>
void write_members(Writer& w, const A& a) {
  // A column that reports itself as not written leaves out its key as well. A remove_shunt without
  // an id becomes {"kind": "remove_shunt", "bus": 5}.
  for (const auto& c : TableOf<A>::table.cols) {
    if (!c.written(a)) continue;
    w.key(c.key);
    c.write(w, a);
  }
}
template <class A>
void tree_members(std::vector<Tree::Member>& m, const A& a) {
  // Uses the same test as write_members. If the two differed, the tree and the text of one value
  // would hold different keys.
  for (const auto& c : TableOf<A>::table.cols) {
    if (!c.written(a)) continue;
    m.push_back(Tree::Member{std::string(c.key), c.tree(a)});
  }
}

// The parts of S (above) shared by the tagged values held as a
// std::variant; each adds its name and tags.
template <class V, bool IndexOnText = false>
struct VariantBody {
  using T = V;
  static constexpr bool index_on_text = IndexOnText;
  template <std::size_t I>
  static Result<V> alt(Buf& rest) {
    using A = std::variant_alternative_t<I, V>;
    A a{};
    KELVANE_JSON_TRY(read_record(rest, TableOf<A>::table, a));
    return V(std::in_place_index<I>, std::move(a));
  }
  template <std::size_t... I>
  static Result<V> dispatch(std::size_t tag, Buf& rest, std::index_sequence<I...>) {
    using F = Result<V> (*)(Buf&);
    // One function for each alternative, in variant order. The tag is used as a subscript without
    // a test, so it must come from tag_of, and a spec must have exactly as many tags as its
    // variant has alternatives.
    static constexpr F fs[] = {&alt<I>...};
    return fs[tag](rest);
  }
  static Result<V> body(std::size_t tag, Buf& rest) {
    return dispatch(tag, rest, std::make_index_sequence<std::variant_size_v<V>>{});
  }
  static std::size_t index(const V& v) { return v.index(); }
  static void write_body(Writer& w, const V& v) {
    std::visit([&](const auto& a) { write_members(w, a); }, v);
  }
  static void tree_body(std::vector<Tree::Member>& m, const V& v) {
    std::visit([&](const auto& a) { tree_members(m, a); }, v);
  }
  static bool resolve_body(const V& v, Ptr p) {
    return std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          return resolve_record(TableOf<A>::table, a, p);
        },
        v);
  }
};

}  // namespace

}  // namespace kelvane::stored

// ---------------------------------------------------------------------------
// Tables.

namespace kelvane::stored::engine {

namespace con = tx::contingency;

// An alternative without members still needs a table, because alt, write_members, tree_members and
// resolve_body look one up for whichever alternative they are given.
#define KELVANE_NO_MEMBERS(R, EXPECT)                  \
  template <>                                          \
  struct TableOf<R> {                                  \
    static constexpr Table<R> table{EXPECT, {}, true}; \
  }

// after_end may be missing on reading. Unlike the optional columns further down it is not marked
// OmitAbsent, so it is not left out on writing.
KELVANE_TABLE(con::RetainedStatement, "struct RetainedStatement", KELVANE_COLS(U64, line),
              KELVANE_COLS(Text, text), KELVANE_COLS_WITH((Bool, M::Defaulted), after_end));

KELVANE_TABLE(con::Change, "struct Change", KELVANE_COLS(stored::Op, op),
              KELVANE_COLS(stored::Real, amount), KELVANE_COLS(stored::Unit, unit));

// Contingency actions.
KELVANE_TABLE(con::action::OpenBranch, "struct variant ContingencyAction::OpenBranch",
              KELVANE_COLS(U64, from, to), KELVANE_COLS(Text, circuit));
KELVANE_TABLE(con::action::OpenThreeWinding, "struct variant ContingencyAction::OpenThreeWinding",
              KELVANE_COLS(stored::Buses, buses), KELVANE_COLS(Text, circuit));
KELVANE_TABLE(con::action::RemoveMachine, "struct variant ContingencyAction::RemoveMachine",
              KELVANE_COLS(U64, bus), KELVANE_COLS(Text, id));
KELVANE_TABLE(con::action::AddMachine, "struct variant ContingencyAction::AddMachine",
              KELVANE_COLS(U64, bus), KELVANE_COLS(Text, id));
KELVANE_TABLE(con::action::RemoveShunt, "struct variant ContingencyAction::RemoveShunt",
              KELVANE_COLS(U64, bus),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), id));
KELVANE_TABLE(con::action::RemoveSwitchedShunt,
              "struct variant ContingencyAction::RemoveSwitchedShunt", KELVANE_COLS(U64, bus));
KELVANE_TABLE(con::action::RemoveLoad, "struct variant ContingencyAction::RemoveLoad",
              KELVANE_COLS(U64, bus),
              KELVANE_COLS_WITH((Opt<Text>, M::Defaulted, P::OmitAbsent), id));
KELVANE_TABLE(con::action::DisconnectBus, "struct variant ContingencyAction::DisconnectBus",
              KELVANE_COLS(U64, bus));
// The change is a record of its own inside the action: {"kind": "change_load", "bus": 5, "change":
// {"op": "increase", "amount": 10, "unit": "percent"}}.
KELVANE_TABLE(con::action::ChangeLoad, "struct variant ContingencyAction::ChangeLoad",
              KELVANE_COLS(U64, bus), KELVANE_COLS(Rec<con::Change>, change));
KELVANE_TABLE(con::action::ChangeGeneration, "struct variant ContingencyAction::ChangeGeneration",
              KELVANE_COLS(U64, bus), KELVANE_COLS(Rec<con::Change>, change));
// This variant is read when the record itself says "unrecognized". A tag that is not in the list
// does not fall back to it but is an error from tag_of.
KELVANE_TABLE(con::action::Unrecognized, "struct variant ContingencyAction::Unrecognized",
              KELVANE_COLS(Text, text));

// Monitor scopes.
KELVANE_NO_MEMBERS(con::scope::AllBuses, "unit variant MonitorScope::AllBuses");
KELVANE_TABLE(con::scope::Subsystem, "struct variant MonitorScope::Subsystem",
              KELVANE_COLS(Text, name));
KELVANE_TABLE(con::scope::Bus, "struct variant MonitorScope::Bus", KELVANE_COLS(U64, bus));
KELVANE_TABLE(con::scope::Area, "struct variant MonitorScope::Area", KELVANE_COLS(U64, area));
KELVANE_TABLE(con::scope::Zone, "struct variant MonitorScope::Zone", KELVANE_COLS(U64, zone));
KELVANE_TABLE(con::scope::Owner, "struct variant MonitorScope::Owner", KELVANE_COLS(U64, owner));
KELVANE_TABLE(con::scope::Kv, "struct variant MonitorScope::Kv", KELVANE_COLS(stored::Real, kv));

KELVANE_TABLE(con::BranchRef, "struct BranchRef", KELVANE_COLS(U64, from, to),
              KELVANE_COLS(Text, circuit));

// Subsystem selectors.
KELVANE_TABLE(con::selector::Area, "struct variant SubsystemSelector::Area",
              KELVANE_COLS(Usize, from, to));
KELVANE_TABLE(con::selector::Zone, "struct variant SubsystemSelector::Zone",
              KELVANE_COLS(Usize, from, to));
KELVANE_TABLE(con::selector::Owner, "struct variant SubsystemSelector::Owner",
              KELVANE_COLS(Usize, from, to));
KELVANE_TABLE(con::selector::Bus, "struct variant SubsystemSelector::Bus",
              KELVANE_COLS(Usize, from, to));
// Columns spelled out by hand, each joining a member and its codec to a key. Their order also
// serves the array form: ["kv_range", 110, 230] gives lo 110 and hi 230.
template <>
struct TableOf<con::selector::KvRange> {
  using R = con::selector::KvRange;
  static constexpr Col<R> cols[] = {col<&R::lo, stored::Real>("lo"),
                                    col<&R::hi, stored::Real>("hi")};
  static constexpr Table<R> table{"struct variant SubsystemSelector::KvRange", cols};
};

#undef KELVANE_NO_MEMBERS

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// A named JOIN's body, read through a table of its own.
struct NamedJoin {
  // A plain string without a default, so a "named" join that lacks its name is refused and does
  // not turn into an anonymous one.
  std::string name;
};

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {
// A specialization must be declared before the first use that would instantiate it. JoinSpec::body
// below uses this table, which is why the namespaces are closed and reopened here.
KELVANE_TABLE(stored::NamedJoin, "struct variant JoinName::Named", KELVANE_COLS(Text, name));
}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

struct ActionSpec : VariantBody<con::ContingencyAction> {
  static constexpr std::string_view name = "ContingencyAction";
  // Must list the alternatives of con::ContingencyAction in their order: "remove_load" at position
  // 6 is read by alt<6> and written for index 6. A new action needs an alternative, a tag at the
  // same position and a table.
  static constexpr std::array<std::string_view, 11> tags = {
      "open_branch",  "open_three_winding",    "remove_machine", "add_machine",
      "remove_shunt", "remove_switched_shunt", "remove_load",    "disconnect_bus",
      "change_load",  "change_generation",     "unrecognized"};
};
using Action = Tagged<ActionSpec>;

// The true allows integer tags in text as well, so {"kind": 2, "bus": 7} is read as the "bus"
// scope.
struct ScopeSpec : VariantBody<con::MonitorScope, true> {
  static constexpr std::string_view name = "MonitorScope";
  static constexpr std::array<std::string_view, 7> tags = {"all_buses", "subsystem", "bus", "area",
                                                           "zone",      "owner",     "kv"};
};
using Scope = Tagged<ScopeSpec>;

struct SelectorSpec : VariantBody<con::SubsystemSelector> {
  static constexpr std::string_view name = "SubsystemSelector";
  static constexpr std::array<std::string_view, 5> tags = {"area", "zone", "owner", "bus",
                                                           "kv_range"};
};
using Selector = Tagged<SelectorSpec>;

// The tables of these statements may follow, since deriving from VariantBody does not yet
// instantiate the function bodies. They must still come before the MonitoredSet table, whose
// statements column uses this codec.
struct StatementSpec : VariantBody<con::MonitorStatement> {
  static constexpr std::string_view name = "MonitorStatement";
  static constexpr std::array<std::string_view, 6> tags = {
      "branches_in_subsystem", "ties_from_subsystem", "branches", "interface",
      "voltage_range",         "voltage_deviation"};
};
using Statement = Tagged<StatementSpec>;

// JoinName is an optional name and not a std::variant, so VariantBody does not fit and the parts
// of a spec are written out here.
struct JoinSpec {
  using T = con::JoinName;
  static constexpr std::string_view name = "JoinName";
  static constexpr std::array<std::string_view, 2> tags = {"anonymous", "named"};
  static constexpr bool index_on_text = false;
  static Result<T> body(std::size_t tag, Buf& rest) {
    if (tag == 0) {
      // An anonymous join takes nothing after its tag in the array form: ["anonymous", "x"] fails
      // with length 1 against 0. In the object form other keys are skipped, so a "name" beside
      // "anonymous" is dropped.
      if (rest.is_array() && !rest.as_array().empty()) {
        return json::Error(
            json::msg::invalid_length(rest.as_array().size(), json::msg::elements_in_sequence(0)));
      }
      return T{};
    }
    NamedJoin n;
    KELVANE_JSON_TRY(read_record(rest, TableOf<NamedJoin>::table, n));
    return T{std::move(n.name)};
  }
  // The presence of the name decides, not its content: an empty name is still written as "named"
  // and reads back as such.
  static std::size_t index(const T& j) { return j.name ? 1 : 0; }
  static void write_body(Writer& w, const T& j) {
    if (!j.name) return;
    w.key("name");
    w.string(*j.name);
  }
  static void tree_body(std::vector<Tree::Member>& m, const T& j) {
    if (j.name) m.push_back(Tree::Member{"name", Tree(*j.name)});
  }
  static bool resolve_body(const T& j, Ptr p) {
    return j.name && p.front() == "name" && p.size() == 1;
  }
};
using Join = Tagged<JoinSpec>;

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// Monitor statements (their scope codec above).
KELVANE_TABLE(con::monitor::BranchesInSubsystem,
              "struct variant MonitorStatement::BranchesInSubsystem", KELVANE_COLS(Text, subsystem),
              KELVANE_COLS(Bool, low_voltage_3w));
KELVANE_TABLE(con::monitor::TiesFromSubsystem, "struct variant MonitorStatement::TiesFromSubsystem",
              KELVANE_COLS(Text, subsystem));
// The branches key is required here, while in the Interface table below it may be missing.
KELVANE_TABLE(con::monitor::Branches, "struct variant MonitorStatement::Branches",
              KELVANE_COLS(List<Rec<con::BranchRef>>, branches),
              KELVANE_COLS_WITH((List<Rec<con::RetainedStatement>>, M::Defaulted, P::OmitAbsent),
                                retained));
KELVANE_TABLE(con::monitor::Interface, "struct variant MonitorStatement::Interface",
              KELVANE_COLS(Text, name),
              KELVANE_COLS_WITH((Opt<stored::Real>, M::Defaulted, P::OmitAbsent), rating_mw),
              KELVANE_COLS_WITH((List<Rec<con::BranchRef>>, M::Defaulted, P::OmitAbsent), branches),
              KELVANE_COLS_WITH((List<Rec<con::RetainedStatement>>, M::Defaulted, P::OmitAbsent),
                                retained));
// The scope carries a "kind" of its own one level down, so it does not clash with that of the
// statement: {"kind": "voltage_range", "scope": {"kind": "kv", "kv": 230}, "vmin": 0.95, "vmax":
// 1.05}.
KELVANE_TABLE(con::monitor::VoltageRange, "struct variant MonitorStatement::VoltageRange",
              KELVANE_COLS(stored::Scope, scope), KELVANE_COLS(stored::Real, vmin, vmax));
KELVANE_TABLE(con::monitor::VoltageDeviation, "struct variant MonitorStatement::VoltageDeviation",
              KELVANE_COLS(stored::Scope, scope), KELVANE_COLS(stored::Real, down),
              KELVANE_COLS_WITH((Opt<stored::Real>, M::Defaulted, P::OmitAbsent), up));

}  // namespace kelvane::stored::engine


namespace kelvane::stored::engine {

using Retained = List<Rec<con::RetainedStatement>>;
using Header = List<Text>;

KELVANE_TABLE(con::ContingencyCase, "struct ContingencyCase", KELVANE_COLS(Text, name),
              KELVANE_COLS_WITH((List<stored::Action>, M::Defaulted, P::OmitAbsent), actions));
KELVANE_TABLE(con::AutomaticSpec, "struct AutomaticSpec", KELVANE_COLS(stored::Order, order),
              KELVANE_COLS(stored::Target, target), KELVANE_COLS(Text, subsystem),
              KELVANE_COLS(Bool, low_voltage_3w));
KELVANE_TABLE(con::SkipRule, "struct SkipRule", KELVANE_COLS(U64, from, to),
              KELVANE_COLS(Text, circuit));
// Every column has a default, so {} reads as an empty set.
KELVANE_TABLE(con::ContingencySet, "struct ContingencySet",
              KELVANE_COLS_WITH((Header, M::Defaulted, P::OmitAbsent), header),
              KELVANE_COLS_WITH((List<Rec<con::ContingencyCase>>, M::Defaulted, P::OmitAbsent),
                                cases),
              KELVANE_COLS_WITH((List<Rec<con::AutomaticSpec>>, M::Defaulted, P::OmitAbsent),
                                automatic),
              KELVANE_COLS_WITH((List<Rec<con::SkipRule>>, M::Defaulted, P::OmitAbsent), skips),
              KELVANE_COLS_WITH((Retained, M::Defaulted, P::OmitAbsent), retained));

// An absent join and an anonymous one are different values: the first has no "join" key, the
// second is written as {"kind": "anonymous"}.
KELVANE_TABLE(con::SelectorGroup, "struct SelectorGroup",
              KELVANE_COLS_WITH((Opt<stored::Join>, M::Defaulted, P::OmitAbsent), join),
              KELVANE_COLS_WITH((List<stored::Selector>, M::Defaulted, P::OmitAbsent), selectors),
              KELVANE_COLS_WITH((Retained, M::Defaulted, P::OmitAbsent), retained));
KELVANE_TABLE(con::Subsystem, "struct Subsystem", KELVANE_COLS(Text, name),
              KELVANE_COLS_WITH((List<Rec<con::SelectorGroup>>, M::Defaulted, P::OmitAbsent),
                                groups),
              KELVANE_COLS_WITH((Retained, M::Defaulted, P::OmitAbsent), retained));
KELVANE_TABLE(con::SubsystemSet, "struct SubsystemSet",
              KELVANE_COLS_WITH((Header, M::Defaulted, P::OmitAbsent), header),
              KELVANE_COLS_WITH((List<Rec<con::Subsystem>>, M::Defaulted, P::OmitAbsent),
                                subsystems),
              KELVANE_COLS_WITH((Retained, M::Defaulted, P::OmitAbsent), retained));

KELVANE_TABLE(con::MonitoredSet, "struct MonitoredSet",
              KELVANE_COLS_WITH((Header, M::Defaulted, P::OmitAbsent), header),
              KELVANE_COLS_WITH((List<stored::Statement>, M::Defaulted, P::OmitAbsent), statements),
              KELVANE_COLS_WITH((Retained, M::Defaulted, P::OmitAbsent), retained));

// These explicit instantiations define the members of Declared for the three sets. They must stand
// below the tables, and in this file, because the codecs named by the tables are in an unnamed
// namespace.
template struct Declared<con::ContingencySet>;
template struct Declared<con::SubsystemSet>;
template struct Declared<con::MonitoredSet>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// Takes the value of "kind", not the whole action, and gives its position in ActionSpec::tags:
// "open_branch" gives 0. The false selects the data-first road, where integer tags are accepted.
Result<std::size_t> contingency_action_kind_buffered(const Buf& b) {
  return tag_of<ActionSpec>(b, false);
}

// ---------------------------------------------------------------------------
// Value checks: the first failing message, in walking order.

namespace {

// A name made up of nothing but white space counts as missing.
bool blank(std::string_view s) {
  return core::text::trim(s).empty();
}

// The subject begins the message, so callers pass a phrase that reads on into "states a
// statement", such as "monitor statement 3".
std::optional<std::string> check_retained(const std::vector<con::RetainedStatement>& rs,
                                          const std::string& subject) {
  for (const auto& r : rs) {
    if (r.line == 0)
      return subject + " states a statement kept as text whose line is 0, and lines are 1 based";
  }
  return std::nullopt;
}

// Points into the given action, so the result is valid as long as that action is left unchanged;
// null means the action carries no change. A new action with a change must be added here, or its
// amount goes unchecked.
const con::Change* change_of(const con::ContingencyAction& a) {
  if (auto* l = std::get_if<con::action::ChangeLoad>(&a)) return &l->change;
  if (auto* g = std::get_if<con::action::ChangeGeneration>(&a)) return &g->change;
  return nullptr;
}

// Scopes other than a subsystem or a base kV pass without a test.
std::optional<std::string> check_scope(const con::MonitorScope& s, const std::string& at) {
  if (auto* sub = std::get_if<con::scope::Subsystem>(&s); sub && blank(sub->name))
    return at + " states a scope that names no subsystem";
  if (auto* kv = std::get_if<con::scope::Kv>(&s); kv && !std::isfinite(kv->kv))
    return at + " states a scope whose base kV is not finite";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_contingency_set(const con::ContingencySet& set) {
  if (auto f = check_retained(set.retained, "the contingency set")) return f;
  for (std::size_t i = 0; i < set.cases.size(); ++i) {
    const auto& c = set.cases[i];
    // The name is tested before the actions because their messages quote it. An unnamed case is
    // reported by its position, counted from 0.
    if (blank(c.name)) return "contingency case " + std::to_string(i) + " has no name";
    for (const auto& a : c.actions) {
      const con::Change* ch = change_of(a);
      // JSON text cannot state NaN or infinity, but a set built in memory can hold them, and they
      // must not reach the writer.
      if (ch && !std::isfinite(ch->amount))
        return "contingency case `" + c.name + "` states a change amount that is not finite";
    }
  }
  for (std::size_t i = 0; i < set.automatic.size(); ++i) {
    if (blank(set.automatic[i].subsystem))
      return "automatic specification " + std::to_string(i) + " names no subsystem";
  }
  return std::nullopt;
}

std::optional<std::string> check_subsystem_set(const con::SubsystemSet& set) {
  if (auto f = check_retained(set.retained, "the subsystem set")) return f;
  for (std::size_t n = 0; n < set.subsystems.size(); ++n) {
    const auto& s = set.subsystems[n];
    if (blank(s.name)) return "subsystem " + std::to_string(n) + " has no name";
    const std::string named = "subsystem `" + s.name + "`";
    if (auto f = check_retained(s.retained, named)) return f;
    for (const auto& g : s.groups) {
      if (auto f = check_retained(g.retained, "a selector group of " + named)) return f;
      for (const auto& sel : g.selectors) {
        const auto* kv = std::get_if<con::selector::KvRange>(&sel);
        // The finite tests are needed beside the comparison, since a band from minus to plus
        // infinity would pass lo <= hi. Equal ends are accepted: 230 to 230 passes, 230 to 110
        // fails.
        if (kv && !(std::isfinite(kv->lo) && std::isfinite(kv->hi) && kv->lo <= kv->hi))
          return named + " states a base kV band that does not run low to high";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_monitored_set(const con::MonitoredSet& set) {
  if (auto f = check_retained(set.retained, "the monitored element set")) return f;
  for (std::size_t n = 0; n < set.statements.size(); ++n) {
    // Statements have no name that they all share, so messages give the position, counted from 0.
    const std::string at = "monitor statement " + std::to_string(n);
    const auto& st = set.statements[n];
    if (auto* b = std::get_if<con::monitor::Branches>(&st)) {
      if (auto f = check_retained(b->retained, at)) return f;
    } else if (auto* i = std::get_if<con::monitor::Interface>(&st)) {
      if (auto f = check_retained(i->retained, at)) return f;
      if (blank(i->name)) return at + " names no interface";
      // An interface without a rating passes; the test applies to a rating that is stated.
      if (i->rating_mw && !std::isfinite(*i->rating_mw))
        return at + " states an interface rating that is not finite";
    } else if (auto* s = std::get_if<con::monitor::BranchesInSubsystem>(&st)) {
      if (blank(s->subsystem)) return at + " names no subsystem";
    } else if (auto* t = std::get_if<con::monitor::TiesFromSubsystem>(&st)) {
      if (blank(t->subsystem)) return at + " names no subsystem";
    } else if (auto* r = std::get_if<con::monitor::VoltageRange>(&st)) {
      // Equal limits pass, while 1.05 to 0.95 is refused. The range comes before the scope, so if
      // both are wrong the message is about the range.
      if (!(std::isfinite(r->vmin) && std::isfinite(r->vmax) && r->vmin <= r->vmax))
        return at + " states a voltage range that does not run low to high";
      if (auto f = check_scope(r->scope, at)) return f;
    } else if (auto* d = std::get_if<con::monitor::VoltageDeviation>(&st)) {
      // down must be finite in any case, up just when it is stated. Their signs are not tested.
      if (!std::isfinite(d->down) || (d->up && !std::isfinite(*d->up)))
        return at + " states a voltage deviation that is not finite";
      if (auto f = check_scope(d->scope, at)) return f;
    }
  }
  return std::nullopt;
}

}  // namespace kelvane::stored
