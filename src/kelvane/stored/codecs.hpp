// The value codecs of the record engine: stored floats, integers, booleans,
// texts, unit enumerations, optional values, lists, records and JSON maps.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvane/stored/engine.hpp"
#include "tx/network/enum_text.hpp"

namespace kelvane::stored::engine {

// Resolution of a leaf: only the empty rest names it.
template <class T>
bool leaf(const T&, Ptr p) {
  return p.empty();
}

// What the codecs of a scalar share: its write, its tree and the rule that
// only the empty rest names it.
template <class V>
struct Scalar {
  using T = V;
  static void write(Writer& w, V x) {
    if constexpr (std::is_same_v<V, bool>)
      w.boolean(x);
    else if constexpr (std::is_floating_point_v<V>)
      w.f64(x);
    else if constexpr (std::is_signed_v<V>)
      w.i64(x);
    else
      w.u64(x);
  }
  static Tree tree(V x) {
    if constexpr (std::is_same_v<V, bool> || std::is_floating_point_v<V>)
      return Tree(x);
    else if constexpr (std::is_signed_v<V>)
      return Tree(static_cast<std::int64_t>(x));
    else
      return Tree(static_cast<std::uint64_t>(x));
  }
  static bool resolve(V x, Ptr p) { return leaf(x, p); }
};

// Floats by the stored-float rule of `Set`; non-finite values as "NaN",
// "Infinity", "-Infinity" on every output.
template <json::FloatSet Set>
struct StoredFloat : Scalar<double> {
  static Result<double> read(Reader& r) { return json::read_stored_f64(r, Set); }
  static Result<double> read_buf(Buf& b) { return json::stored_f64_of(b, Set); }
  static Tree tree(double x) {
    if (std::isnan(x)) return Tree("NaN");
    if (std::isinf(x)) return Tree(x > 0 ? "Infinity" : "-Infinity");
    return Tree(x);
  }
};

// Numbers of the common shapes read inline, everything else by the float
// rule of `Slow` (its buffered road, texts and tree as they are).
template <class Slow>
struct QuickF64 : Slow {
  static Result<double> read(Reader& r) {
    json::Number n;
    const int c = r.peek();
    if ((c == '-' || (c >= '0' && c <= '9')) && r.quick_number(n)) return n.as_f64();
    return Slow::read(r);
  }
};

using F64 = QuickF64<StoredFloat<json::FloatSet::Network>>;

template <class I, std::uint64_t Max, const std::string_view& Name>
struct UInt : Scalar<I> {
  static Result<I> read(Reader& r) {
    auto v = json::read_uint(r, Max, Name);
    if (!v.ok()) return std::move(v).error();
    return static_cast<I>(*v);
  }
  static Result<I> read_buf(Buf& b) {
    auto v = json::uint_of(b, Max, Name);
    if (!v.ok()) return std::move(v).error();
    return static_cast<I>(*v);
  }
};

inline constexpr std::string_view kU8 = "u8";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI32 = "i32";

using U8 = UInt<std::uint8_t, 0xFF, kU8>;
using U32 = UInt<std::uint32_t, 0xFFFF'FFFF, kU32>;
using U64 = UInt<std::uint64_t, UINT64_MAX, kU64>;
using Usize = UInt<std::uint64_t, UINT64_MAX, kUsize>;

// Signed integers: the text road by `ReadText`, the data-first road within
// the type's range.
template <class I, Result<I> (*ReadText)(Reader&), const std::string_view& Name>
struct SInt : Scalar<I> {
  static Result<I> read(Reader& r) { return ReadText(r); }
  static Result<I> read_buf(Buf& b) {
    auto v = json::sint_of(b, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), Name);
    if (!v.ok()) return std::move(v).error();
    return static_cast<I>(*v);
  }
};

inline constexpr std::string_view kI64 = "i64";
using I32 = SInt<std::int32_t, &json::read_i32, kI32>;
using I64 = SInt<std::int64_t, &json::read_i64, kI64>;

struct Bool : Scalar<bool> {
  static Result<bool> read(Reader& r) { return json::read_bool_strict(r); }
  static Result<bool> read_buf(Buf& b) { return json::bool_of(b); }
};

struct Text {
  using T = std::string;
  static Result<T> read(Reader& r) {
    std::string_view v;
    if (r.peek() == '"' && r.quick_str(v)) return T(v);
    return json::read_text(r);
  }
  static Result<T> read_buf(Buf& b) { return json::text_of(b); }
  static void write(Writer& w, const T& x) { w.string(x); }
  static Tree tree(const T& x) { return Tree(x); }
  static bool resolve(const T& x, Ptr p) { return leaf(x, p); }
};

// The reading half of a codec whose value `H` is made from what codec `C`
// reads (a list held behind a pointer or in a shared block, an optional text).
template <class C, class H>
struct ReadAs {
  using T = H;
  static Result<T> read(Reader& r) { return made(C::read(r)); }
  static Result<T> read_buf(Buf& b) { return made(C::read_buf(b)); }
  static Result<T> made(Result<typename C::T>&& v) {
    if (!v.ok()) return std::move(v).error();
    return T(std::move(*v));
  }
};

// The writing half of an optional value `H` whose present value is written
// by codec `C`: none writes null.
template <class C, class H>
struct OptOut {
  static void write(Writer& w, const H& x) {
    if (x)
      C::write(w, *x);
    else
      w.null();
  }
  static Tree tree(const H& x) { return x ? C::tree(*x) : Tree(); }
  static bool resolve(const H& x, Ptr p) { return x ? C::resolve(*x, p) : p.empty(); }
};

// Null reads as none; none writes null. `H` is the optional holder of the
// record's member.
template <class C, class H = std::optional<typename C::T>>
struct Opt : OptOut<C, H> {
  using T = H;
  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      return T();
    }
    auto v = C::read(r);
    if (!v.ok()) return std::move(v).error();
    return T(std::move(*v));
  }
  static Result<T> read_buf(Buf& b) {
    if (b.is_null()) return T();
    auto v = C::read_buf(b);
    if (!v.ok()) return std::move(v).error();
    return T(std::move(*v));
  }
};

// The writing half of an array of exactly `N` values of codec `C`.
template <class C, std::size_t N>
struct ArrayOut {
  static void write(Writer& w, const std::array<typename C::T, N>& x) {
    w.begin_array();
    for (const auto& v : x) C::write(w, v);
    w.end_array();
  }
  static Tree tree(const std::array<typename C::T, N>& x) {
    Tree::Array a;
    a.reserve(N);
    for (const auto& v : x) a.push_back(C::tree(v));
    return Tree(std::move(a));
  }
  static bool resolve(const std::array<typename C::T, N>&, Ptr p) {
    if (p.empty()) return true;
    auto i = index_token(p.front());
    return i && *i < N && p.size() == 1;
  }
};

// An optional value held behind a pointer; reads and writes as Opt<C>.
template <class C>
using OptBox = Opt<C, core::memory::OptionalBox<typename C::T>>;

// An optional text held behind a pointer; reads and writes as Opt<Text>.
struct OptBoxedText : ReadAs<Opt<Text>, core::text::OptionalText>,
                      OptOut<Text, core::text::OptionalText> {};

// A token table of enumeration `E`, written as one list:
// KELVANE_ENUM_TEXTS(SeverityTexts, diag::Severity, (Error, "error"), ...)
// declares SeverityTexts::entries, {E::Error, "error"}, ... in that order.
#define KELVANE_ENUM_TEXTS(Name, E, ...)                                           \
  struct Name {                                                                    \
    static constexpr auto entries = std::to_array<std::pair<E, std::string_view>>( \
        {KELVANE_COLS_EACH(KELVANE_ENUM_ENTRY, E, __VA_ARGS__)});                  \
  }
#define KELVANE_ENUM_ENTRY(E, entry) KELVANE_ENUM_PAIR(E, KELVANE_COLS_STRIP entry)
#define KELVANE_ENUM_PAIR(...) KELVANE_ENUM_PAIR_(__VA_ARGS__)
#define KELVANE_ENUM_PAIR_(E, value, text) \
  { E::value, text }

// The token table of an enumeration whose values run 0, 1, ... in the order
// of `texts`; KELVANE_ORDERED_TEXTS(Name, E, "wye", "delta") declares it as
// Name::entries.
template <class E, std::size_t N>
constexpr std::array<std::pair<E, std::string_view>, N> tokens_of(
    const std::array<std::string_view, N>& texts) {
  std::array<std::pair<E, std::string_view>, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = {static_cast<E>(i), texts[i]};
  return out;
}
#define KELVANE_ORDERED_TEXTS(Name, E, ...)                                                       \
  struct Name {                                                                                   \
    static constexpr auto entries = tokens_of<E>(std::to_array<std::string_view>({__VA_ARGS__})); \
  }

// The text of `e` in a token table, `fallback` for a value it does not list.
template <class Texts, class E>
constexpr std::string_view enum_token(E e, std::string_view fallback) {
  for (const auto& [v, t] : Texts::entries)
    if (v == e) return t;
  return fallback;
}

// Unit enumerations over the token table of the network model's enums; the
// position of a token in `entries` is the variant index.
template <class E, class Texts = tx::network::EnumTexts<E>>
struct Enum {
  using T = E;
  static constexpr auto& entries = Texts::entries;
  static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(entries)>>;
  static constexpr std::array<std::string_view, N> tokens = [] {
    std::array<std::string_view, N> t{};
    for (std::size_t i = 0; i < N; ++i) t[i] = entries[i].second;
    return t;
  }();
  static std::size_t index(E e) {
    for (std::size_t i = 0; i < N; ++i)
      if (entries[i].first == e) return i;
    return 0;
  }
  static E at(std::size_t i) { return entries[i].first; }
  static Result<E> read(Reader& r) {
    auto i = json::read_unit_enum(r, tokens, false);
    if (!i.ok()) return std::move(i).error();
    return entries[**i].first;
  }
  static Result<E> read_buf(Buf& b) {
    auto i = json::unit_enum_of(b, tokens);
    if (!i.ok()) return std::move(i).error();
    return entries[*i].first;
  }
  static void write(Writer& w, E e) { w.string(tokens[index(e)]); }
  static Tree tree(E e) { return Tree(tokens[index(e)]); }
  static bool resolve(E e, Ptr p) { return leaf(e, p); }
};

// Optional enumerations: null reads as none on the text road through the
// enumeration reader itself. `Base` gives the tokens, the value at a token's
// position (`at`) and the codec of a present value.
template <class Base>
struct OptUnitEnum : OptOut<Base, std::optional<typename Base::T>> {
  using T = std::optional<typename Base::T>;
  static Result<T> read(Reader& r) {
    auto i = json::read_unit_enum(r, Base::tokens, true);
    if (!i.ok()) return std::move(i).error();
    if (!*i) return T();
    return T(Base::at(**i));
  }
  static Result<T> read_buf(Buf& b) {
    if (b.is_null()) return T();
    auto e = Base::read_buf(b);
    if (!e.ok()) return std::move(e).error();
    return T(*e);
  }
};
template <class E, class Texts = tx::network::EnumTexts<E>>
using OptEnum = OptUnitEnum<Enum<E, Texts>>;

// Lists: arrays only, no bound, stored order.
template <class C>
struct List {
  using T = std::vector<typename C::T>;
  static Result<T> read(Reader& r) {
    return json::read_list(r, [](Reader& x) { return C::read(x); });
  }
  static Result<T> read_buf(Buf& b) {
    return json::list_of(b, [](Buf& x) { return C::read_buf(x); });
  }
  // Writing and pointing into serve any indexed sequence of C's values (a
  // list held behind a pointer, a fixed array) as they serve a vector.
  template <class X = T>
  static void write(Writer& w, const X& x) {
    w.begin_array();
    for (const auto& e : x) C::write(w, e);
    w.end_array();
  }
  template <class X = T>
  static Tree tree(const X& x) {
    Tree::Array a;
    a.reserve(x.size());
    for (const auto& e : x) a.push_back(C::tree(e));
    return Tree(std::move(a));
  }
  template <class X = T>
  static bool resolve(const X& x, Ptr p) {
    if (p.empty()) return true;
    auto i = index_token(p.front());
    if (!i || *i >= x.size()) return false;
    return C::resolve(x[*i], p.subspan(1));
  }
};

// A record by its table.
template <class R>
struct ByTable {
  using T = R;
  static Result<R> read(Reader& r) {
    R out = blank<R>();
    KELVANE_JSON_TRY(read_record(r, TableOf<R>::table, out));
    return out;
  }
  static Result<R> read_buf(Buf& b) {
    R out = blank<R>();
    KELVANE_JSON_TRY(read_record(b, TableOf<R>::table, out));
    return out;
  }
  static void write(Writer& w, const R& x) { write_record(w, TableOf<R>::table, x); }
  static Tree tree(const R& x) { return tree_record(TableOf<R>::table, x); }
  static bool resolve(const R& x, Ptr p) { return resolve_record(TableOf<R>::table, x, p); }
};

// The codec of a record: by its table where the table is seen. A record
// whose table only its own file sees is declared in its header with
// KELVANE_DECLARED_RECORD, and that file instantiates `Declared<R>` after
// the table.
template <class R>
struct Rec : ByTable<R> {};

// `Rec<T>` as the codec its table's file instantiates.
#define KELVANE_DECLARED_RECORD(T)  \
  extern template struct Declared<T>; \
  template <>                         \
  struct Rec<T> : Declared<T> {}

template <class R>
struct Declared {
  using T = R;
  static Result<R> read(Reader& r);
  static Result<R> read_buf(Buf& b);
  static void write(Writer& w, const R& x);
  static Tree tree(const R& x);
  static bool resolve(const R& x, Ptr p);
};
template <class R>
Result<R> Declared<R>::read(Reader& r) {
  return ByTable<R>::read(r);
}
template <class R>
Result<R> Declared<R>::read_buf(Buf& b) {
  return ByTable<R>::read_buf(b);
}
template <class R>
void Declared<R>::write(Writer& w, const R& x) {
  ByTable<R>::write(w, x);
}
template <class R>
Tree Declared<R>::tree(const R& x) {
  return ByTable<R>::tree(x);
}
template <class R>
bool Declared<R>::resolve(const R& x, Ptr p) {
  return ByTable<R>::resolve(x, p);
}

// Reads a captured value on the text road: the capture of an object (or of
// an array, where `arrays`), then the buffered rules with `text_road` set; a
// failure is placed behind the value.
template <class T, class F>
Result<T> read_captured(Reader& r, std::string_view expecting, F&& from, bool arrays = true) {
  int c = r.peek();
  if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
  if (c != '{' && (c != '[' || !arrays)) return json::refuse_next(r, expecting);
  auto b = json::capture(r);
  if (!b.ok()) return std::move(b).error();
  auto v = from(*b, true);
  if (!v.ok()) {
    json::Error e = std::move(v).error();
    r.place(e);
    return e;
  }
  return std::move(*v);
}

// ---------------------------------------------------------------------------
// Records held as one variant whose first alternative, std::monostate,
// stands for none: the alternative at `index` read on either road
// (`refused` past the last), and each written, turned to a tree and
// resolved through its codec, none as null.

template <class V, std::size_t I = 1, class Src>
Result<V> read_alternative(std::size_t index, Src& src, const char* refused) {
  if constexpr (I < std::variant_size_v<V>) {
    if (index != I) return read_alternative<V, I + 1>(index, src, refused);
    using R = std::variant_alternative_t<I, V>;
    auto v = read_on<Rec<R>>(src);
    if (!v.ok()) return std::move(v).error();
    return V(std::in_place_index<I>, std::move(*v));
  } else {
    return json::Error(refused);
  }
}

template <class V>
void write_alternative(Writer& w, const V& v) {
  std::visit(
      [&](const auto& x) {
        using R = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<R, std::monostate>)
          w.null();
        else
          Rec<R>::write(w, x);
      },
      v);
}

template <class V>
Tree alternative_tree(const V& v) {
  return std::visit(
      [](const auto& x) {
        using R = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<R, std::monostate>)
          return Tree();
        else
          return Rec<R>::tree(x);
      },
      v);
}

template <class V>
bool alternative_resolves(const V& v, Ptr p) {
  return std::visit(
      [&](const auto& x) {
        using R = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<R, std::monostate>)
          return p.empty();
        else
          return Rec<R>::resolve(x, p);
      },
      v);
}

// ---------------------------------------------------------------------------
// Internally tagged values: an object whose member `key` names the variant
// (anywhere among the variant's members), or an array of the tag and the
// variant's fields. The body is captured and the variant read from the
// capture by `from(tag, rest)`, so its failures carry the position behind
// the value; only the written form, the tag first and the members in their
// order, is read straight from the text by `written(tag, reader)`, which
// gives none for anything else.
struct TaggedForm {
  std::string_view key;                     // "kind", "model"
  std::span<const std::string_view> tags;   // variant index order
  std::string_view expecting;               // "internally tagged enum ..."
};

namespace tagged_detail {
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

inline Result<std::size_t> tag_at(Reader& r, const TaggedForm& f) {
  int c = r.peek();
  if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
  if (c != '"') return json::refuse_next(r, kVariantIdentifier);
  auto s = r.read_str();
  if (!s.ok()) return std::move(s).error();
  for (std::size_t i = 0; i < f.tags.size(); ++i)
    if (f.tags[i] == *s) return i;
  return r.placed(json::msg::unknown_variant(*s, f.tags));
}

// A failure inside the value's object or array: the level is left.
template <class F>
json::Error left(Reader& r, F&& result) {
  r.leave();
  return std::forward<F>(result).error();
}
}  // namespace tagged_detail

template <class From, class Written>
auto read_tagged(Reader& r, const TaggedForm& f, From&& from, Written&& written)
    -> decltype(from(std::size_t{}, std::declval<Buf&>())) {
  using tagged_detail::left;
  int c = r.peek();
  if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
  if (c == '{') {
    const auto back = r.checkpoint();
    bool first = true;
    if (r.begin_object().ok() && r.take_key(first, f.key) && r.expect_colon().ok()) {
      std::string_view s;
      if (r.peek() == '"' && r.quick_str(s)) {
        for (std::size_t i = 0; i < f.tags.size(); ++i) {
          if (f.tags[i] != s) continue;
          if (auto v = written(i, r)) return std::move(*v);
          break;
        }
      }
    }
    r.rewind(back);
  }
  std::optional<std::size_t> tag;
  Buf rest;
  if (c == '{') {
    KELVANE_JSON_TRY(r.begin_object());
    json::OrderedObj members;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more.ok()) return left(r, std::move(more));
      if (!*more) break;
      if (key == f.key) {
        if (tag) {
          r.peek();
          r.leave();
          return r.placed(json::msg::duplicate_field(f.key));
        }
        Status colon = r.expect_colon();
        if (!colon.ok()) return left(r, std::move(colon));
        auto t = tagged_detail::tag_at(r, f);
        if (!t.ok()) return left(r, std::move(t));
        tag = *t;
        continue;
      }
      std::string k(key);
      Status colon = r.expect_colon();
      if (!colon.ok()) return left(r, std::move(colon));
      auto v = json::capture(r);
      if (!v.ok()) return left(r, std::move(v));
      members.push_back(std::move(k), std::move(*v));
    }
    KELVANE_JSON_TRY(r.end_object());
    if (!tag) return r.placed(json::msg::missing_field(f.key));
    rest = Buf(std::move(members));
  } else if (c == '[') {
    KELVANE_JSON_TRY(r.begin_array());
    bool first = true;
    json::OrderedArray elems;
    for (;;) {
      auto more = r.next_element(first);
      if (!more.ok()) return left(r, std::move(more));
      if (!*more) break;
      if (!tag) {
        auto t = tagged_detail::tag_at(r, f);
        if (!t.ok()) return left(r, std::move(t));
        tag = *t;
        continue;
      }
      auto v = json::capture(r);
      if (!v.ok()) return left(r, std::move(v));
      elems.push_back(std::move(*v));
    }
    KELVANE_JSON_TRY(r.end_array());
    if (!tag) return r.placed(json::msg::missing_field(f.key));
    rest = Buf(std::move(elems));
  } else {
    return json::refuse_next(r, f.expecting);
  }
  auto m = from(*tag, rest);
  if (!m.ok()) {
    json::Error e = std::move(m).error();
    r.place(e);
    return e;
  }
  return m;
}

template <class From>
auto tagged_of(Buf& b, const TaggedForm& f, From&& from)
    -> decltype(from(std::size_t{}, std::declval<Buf&>())) {
  std::optional<std::size_t> tag;
  Buf rest;
  if (b.is_object()) {
    json::OrderedObj members;
    for (auto& m : b.as_object()) {
      if (m.key == f.key) {
        if (tag) return json::Error(json::msg::duplicate_field(f.key));
        auto t = json::variant_identifier_of(m.value, f.tags);
        if (!t.ok()) return std::move(t).error();
        tag = *t;
        continue;
      }
      members.push_back(std::move(m.key), std::move(m.value));
    }
    if (!tag) return json::Error(json::msg::missing_field(f.key));
    rest = Buf(std::move(members));
  } else if (b.is_array()) {
    auto& a = b.as_array();
    if (a.empty()) return json::Error(json::msg::missing_field(f.key));
    auto t = json::variant_identifier_of(a[0], f.tags);
    if (!t.ok()) return std::move(t).error();
    tag = *t;
    json::OrderedArray elems(std::make_move_iterator(a.begin() + 1),
                             std::make_move_iterator(a.end()));
    rest = Buf(std::move(elems));
  } else {
    return json::Error(json::msg::invalid_type(json::Found::of(b), f.expecting));
  }
  return from(*tag, rest);
}

// The written members of a variant's table after its tag, into a blank
// variant record: none for any other text.
template <class R>
std::optional<R> written_variant(Reader& r, const Table<R>& t = TableOf<R>::table) {
  R out = blank<R>();
  if (!read_written_members(r, t, out, false)) return std::nullopt;
  return out;
}

// A map of text to any JSON value ("extras"): ascending key order, a key
// given twice keeps its later value; values keep their JSON form.
struct JsonMap {
  using T = std::map<std::string, Tree, std::less<>>;
  static Result<T> read(Reader& r);
  static Result<T> read_buf(Buf& b);
  static void write(Writer& w, const T& x) {
    w.begin_object();
    for (const auto& [k, v] : x) {
      w.key(k);
      w.value(v);
    }
    w.end_object();
  }
  static Tree tree(const T& x) {
    std::vector<Tree::Member> m;
    m.reserve(x.size());
    for (const auto& [k, v] : x) m.push_back(Tree::Member{k, v});
    Tree::Object o;
    o.assign_unsorted(std::move(m));
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    auto it = x.find(p.front());
    return it != x.end() && resolve_json(it->second, p.subspan(1));
  }
};

}  // namespace kelvane::stored::engine
