// The record engine of the Kelvane IR: every stored record is one table of
// columns (key, position, read mark, write mark, value codec), declared once.
// One reader runs a table over the two roads (the pull reader for tag-first
// documents, captured buffered content for data-first ones); one writer walks
// it into pretty or compact text and into a sorted value tree; the same table
// resolves JSON pointers against a record without building a tree.
//
// A codec C is a struct with
//   using T = ...;                               the value held
//   static Result<T> read(Reader&);              text road
//   static Result<T> read_buf(Buf&);             buffered road (consumes)
//   static void write(Writer&, const T&);        text (style of the writer)
//   static Tree tree(const T&);                  sorted value tree
//   static bool resolve(const T&, Ptr);          does the pointer rest exist
//
// Road differences live in the codecs of the primitive values (the core
// JSON mapping layer) and in the two record readers below: positions,
// surplus-element texts, unit-enumeration forms and integer tags.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/large_table.hpp"
#include "core/memory/optional_box.hpp"
#include "core/text/optional_text.hpp"
#include "core/json/mapping.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/generated_uids.hpp"

namespace kelvane::stored::engine {

namespace json = core::json;
using json::Reader;
using json::Status;
using Buf = json::BufferedValue;
using Tree = json::Value;
using Writer = json::Writer;
template <class T>
using Result = json::Result<T>;

// The unread rest of a JSON pointer, as decoded tokens.
using Ptr = std::span<const std::string>;

// One reading on the two roads: `read_on<C>` is C::read on the text road
// and C::read_buf on the buffered one; `fixed_on` reads exactly `n`
// elements on either.
template <class C>
auto read_on(Reader& r) {
  return C::read(r);
}
template <class C>
auto read_on(Buf& b) {
  return C::read_buf(b);
}
template <class F>
auto fixed_on(Reader& r, std::size_t n, std::string_view expecting, F&& element) {
  return json::read_fixed(r, n, expecting, std::forward<F>(element));
}
template <class F>
auto fixed_on(Buf& b, std::size_t n, std::string_view expecting, F&& element) {
  return json::fixed_of(b, n, expecting, std::forward<F>(element));
}

// What codec `C` reads on either road, into `to`.
template <class C, class Src, class V>
Status read_into(Src& src, V& to) {
  auto v = read_on<C>(src);
  if (!v.ok()) return std::move(v).error();
  to = std::move(*v);
  return {};
}

// How a key is read.
enum class Mark : std::uint8_t {
  Required,   // must be present, in both forms
  Optional,   // may be absent from an object; a positional array must carry it
  Defaulted,  // absent key, or an array that ends before it, gives the default
};

// How a key is written.
enum class Put : std::uint8_t {
  Always,      // always written (null when the codec holds none)
  OmitAbsent,  // left out, key included, when the value is none or empty
};

// The short names the tables use.
using M = Mark;
using P = Put;

template <class R>
struct Col {
  std::string_view key;
  Mark mark = Mark::Required;
  Put put = Put::Always;
  Status (*read)(Reader&, R&) = nullptr;
  Status (*read_buf)(Buf&, R&) = nullptr;
  void (*set_default)(R&) = nullptr;  // Defaulted: else the initial value stays
  bool (*present)(const R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;
  Tree (*tree)(const R&) = nullptr;
  bool (*resolve)(const R&, Ptr) = nullptr;

  bool written(const R& r) const { return put == Put::Always || present(r); }
};

template <class R>
struct Table {
  // "struct Bus", "struct variant LoadVoltageModel::Zip".
  std::string_view expecting;
  std::span<const Col<R>> cols;
  bool positional = true;
  bool refuse_unknown = false;
  // Unknown members are skipped within the nesting allowance (the record
  // rule skips them at any depth).
  bool skip_within_allowance = false;
};

// The table of a record type; specialised where the record is declared.
template <class R>
struct TableOf;

// A blank record to read into (records holding a ComponentId have no
// default constructor of their own).
template <class R>
R blank() {
  if constexpr (requires { TableOf<R>::blank(); })
    return TableOf<R>::blank();
  else
    return R{};
}

// ---------------------------------------------------------------------------
// Presence of a value for the omitted-when-absent rule.

template <class T>
bool is_present(const T&) {
  return true;
}
template <class T>
bool is_present(const std::optional<T>& v) {
  return v.has_value();
}
inline bool is_present(const core::text::OptionalText& v) { return v.has_value(); }
template <class T>
bool is_present(const core::memory::OptionalBox<T>& v) {
  return v.has_value();
}
template <class T>
bool is_present(const std::vector<T>& v) {
  return !v.empty();
}
template <class T, class C>
bool is_present(const std::set<T, C>& v) {
  return !v.empty();
}
inline bool is_present(const tx::network::OptionalComponentId& v) { return v.has_value(); }
inline bool is_present(const tx::network::GeneratedUids& v) {
  return !v.empty();
}
template <class K, class V, class C>
bool is_present(const std::map<K, V, C>& v) {
  return !v.empty();
}
// Copy-on-write holders: the value they hold.
template <class T>
requires requires(const T& t) {
  t.get();
}
bool is_present(const T& v) {
  return is_present(v.get());
}

// ---------------------------------------------------------------------------
// Column construction from a member pointer and a codec.

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
  using record = R;
  using type = T;
};
template <auto M>
using record_of = typename member_traits<decltype(M)>::record;

// How a column reaches its value in the record: `A::record`, `A::get(rec)`
// and `A::set(rec, value)`. A member of the record itself:
template <auto M>
struct MemberAccess {
  using record = record_of<M>;
  static const auto& get(const record& rec) { return rec.*M; }
  template <class V>
  static void set(record& rec, V&& v) {
    rec.*M = std::forward<V>(v);
  }
};

template <class A, class C, class Src>
Status col_read(Src& src, typename A::record& rec) {
  auto v = read_on<C>(src);
  if (!v.ok()) return std::move(v).error();
  A::set(rec, std::move(*v));
  return {};
}
template <class A>
bool col_present(const typename A::record& rec) {
  return is_present(A::get(rec));
}
template <class A, class C>
void col_write(Writer& w, const typename A::record& rec) {
  C::write(w, A::get(rec));
}
template <class A, class C>
Tree col_tree(const typename A::record& rec) {
  return C::tree(A::get(rec));
}
template <class A, class C>
bool col_resolve(const typename A::record& rec, Ptr p) {
  return C::resolve(A::get(rec), p);
}

// The column of codec `C` over the value `A` reaches.
template <class A, class C>
constexpr Col<typename A::record> col_of(std::string_view key, Mark mark, Put put,
                                         void (*set_default)(typename A::record&)) {
  return Col<typename A::record>{key,
                                 mark,
                                 put,
                                 &col_read<A, C, Reader>,
                                 &col_read<A, C, Buf>,
                                 set_default,
                                 &col_present<A>,
                                 &col_write<A, C>,
                                 &col_tree<A, C>,
                                 &col_resolve<A, C>};
}

template <auto M, class C>
constexpr Col<record_of<M>> col(std::string_view key, Mark mark = Mark::Required,
                                Put put = Put::Always,
                                void (*set_default)(record_of<M>&) = nullptr) {
  static_assert(std::is_same_v<typename C::T, typename member_traits<decltype(M)>::type>,
                "codec and member types differ");
  return col_of<MemberAccess<M>, C>(key, mark, put, set_default);
}

// Columns named by their members: `KELVANE_COLS(F64, p_mw, q_mvar)` gives
// `col<&R::p_mw, F64>("p_mw"), col<&R::q_mvar, F64>("q_mvar")`, so a key is
// written once and cannot drift from its member. `KELVANE_COLS_WITH((Opt<F64>,
// Mark::Defaulted, Put::OmitAbsent), v_nom, scaling)` passes the marks on. A
// codec holding a comma takes an alias first. A list takes up to 64 names.
#define KELVANE_COLS(C, ...) KELVANE_COLS_EACH(KELVANE_COLS_ONE, C, __VA_ARGS__)
#define KELVANE_COLS_WITH(spec, ...) KELVANE_COLS_EACH(KELVANE_COLS_MARKED, spec, __VA_ARGS__)
// `KELVANE_COLS_BY(list, a, b)` gives `list<&R::a>("a"), list<&R::b>("b")`
// for a column maker of the table's file.
#define KELVANE_COLS_BY(maker, ...) KELVANE_COLS_EACH(KELVANE_COLS_MADE, maker, __VA_ARGS__)
#define KELVANE_COLS_ONE(C, m) col<&R::m, C>(#m)
#define KELVANE_COLS_MADE(maker, m) maker<&R::m>(#m)
#define KELVANE_COLS_MARKED(spec, m) KELVANE_COLS_SPEC(m, KELVANE_COLS_STRIP spec)
#define KELVANE_COLS_STRIP(...) __VA_ARGS__
#define KELVANE_COLS_SPEC(...) KELVANE_COLS_SPEC_(__VA_ARGS__)
#define KELVANE_COLS_SPEC_(m, C, ...) col<&R::m, C>(#m, __VA_ARGS__)
#define KELVANE_COLS_EACH(f, a, ...) \
  __VA_OPT__(KELVANE_COLS_X4(KELVANE_COLS_STEP(f, a, __VA_ARGS__)))
#define KELVANE_COLS_STEP(f, a, m, ...) \
  f(a, m) __VA_OPT__(, KELVANE_COLS_AGAIN KELVANE_COLS_PARENS(f, a, __VA_ARGS__))
#define KELVANE_COLS_PARENS ()
#define KELVANE_COLS_AGAIN() KELVANE_COLS_STEP
#define KELVANE_COLS_X4(...) \
  KELVANE_COLS_X3(KELVANE_COLS_X3(KELVANE_COLS_X3(KELVANE_COLS_X3(__VA_ARGS__))))
#define KELVANE_COLS_X3(...) \
  KELVANE_COLS_X2(KELVANE_COLS_X2(KELVANE_COLS_X2(KELVANE_COLS_X2(__VA_ARGS__))))
#define KELVANE_COLS_X2(...) \
  KELVANE_COLS_X1(KELVANE_COLS_X1(KELVANE_COLS_X1(KELVANE_COLS_X1(__VA_ARGS__))))
#define KELVANE_COLS_X1(...) __VA_ARGS__

// The table of record `T`: the text a value of another shape is refused
// with ("struct Bus"), then the columns in written order. A strict table
// refuses unknown keys; a plain one skips them. A record without a default
// of its own (it holds an identity) reads into `blank_record` first:
// KELVANE_BLANK_TABLE(T, (R{.id = ...}), ...).
#define KELVANE_TABLE(T, expecting, ...) \
  KELVANE_TABLE_OF((), T, (), (static constexpr Col<R> cols[] = {__VA_ARGS__};), (expecting, cols))
#define KELVANE_BLANK_TABLE(T, blank_record, expecting, ...)           \
  KELVANE_TABLE_OF((), T, (static R blank() { return blank_record; }), \
                   (static constexpr Col<R> cols[] = {__VA_ARGS__};), (expecting, cols))
#define KELVANE_STRICT_TABLE(T, expecting, ...)                                  \
  KELVANE_TABLE_OF((), T, (), (static constexpr Col<R> cols[] = {__VA_ARGS__};), \
                   (expecting, cols, true, true))
// The same, the columns joined from runs that several tables share:
// KELVANE_JOINED_TABLE(T, "struct T", group<R>(), std::array{...}).
#define KELVANE_JOINED_TABLE(T, expecting, ...) \
  KELVANE_TABLE_OF((), T, (), (static constexpr auto cols = join(__VA_ARGS__);), (expecting, cols))
#define KELVANE_BLANK_JOINED_TABLE(T, blank_record, expecting, ...)    \
  KELVANE_TABLE_OF((), T, (static R blank() { return blank_record; }), \
                   (static constexpr auto cols = join(__VA_ARGS__);), (expecting, cols))
#define KELVANE_STRICT_JOINED_TABLE(T, expecting, ...)                           \
  KELVANE_TABLE_OF((), T, (), (static constexpr auto cols = join(__VA_ARGS__);), \
                   (expecting, cols, true, true))
// The specialisation each of them writes, its parts in parentheses: the
// template head, the blank record's maker, the columns, the table's fields.
// clang-format off
#define KELVANE_TABLE_OF(params, T, blank, members, table_args)     \
  template <KELVANE_COLS_STRIP params>                              \
  struct TableOf<T> {                                               \
    using R = T;                                                    \
    KELVANE_COLS_STRIP blank                                        \
    KELVANE_COLS_STRIP members                                      \
    static constexpr Table<R> table{KELVANE_COLS_STRIP table_args}; \
  }
// clang-format on
// The strict table of every record of a family, `template <class P>`:
// KELVANE_STRICT_TEMPLATE_TABLE(N, StoredTimeSeries<N>, "struct ...", ...).
#define KELVANE_STRICT_TEMPLATE_TABLE(P, T, expecting, ...)                             \
  KELVANE_TABLE_OF((class P), T, (), (static constexpr Col<R> cols[] = {__VA_ARGS__};), \
                   (expecting, cols, true, true))

// A run of columns that several tables share (the columns of one kind of
// equipment), joined with each table's own: `join(group<R>(), std::array{...})`.
template <class R, std::size_t... N>
constexpr std::array<Col<R>, (N + ...)> join(const std::array<Col<R>, N>&... parts) {
  std::array<Col<R>, (N + ...)> out{};
  std::size_t i = 0;
  for (std::span<const Col<R>> part : {std::span<const Col<R>>(parts)...})
    for (const auto& c : part) out[i++] = c;
  return out;
}

// ---------------------------------------------------------------------------
// Record readers.

// Index of the column named `key`, or cols.size(). Written documents hold
// the keys in column order, so the column after the previous match is tried
// first.
template <class R>
std::size_t find_col(const Table<R>& t, std::string_view key, std::size_t hint = 0) {
  const std::size_t n = t.cols.size();
  auto same = [&](std::size_t i) {
    const auto& k = t.cols[i].key;
    return k.size() == key.size() && (key.empty() || k[0] == key[0]) && k == key;
  };
  if (hint < n && same(hint)) return hint;
  for (std::size_t i = 0; i < n; ++i)
    if (same(i)) return i;
  return n;
}

template <class R>
std::string unknown_field_text(const Table<R>& t, std::string_view key) {
  std::vector<std::string_view> keys;
  keys.reserve(t.cols.size());
  for (const auto& c : t.cols) keys.push_back(c.key);
  return json::msg::unknown_field(key, keys);
}

// Seen-set for up to any number of columns.
class Seen {
 public:
  explicit Seen(std::size_t n) : n_(n) {
    if (n > 64) big_.assign(n, false);
  }
  bool test(std::size_t i) const { return n_ > 64 ? bool(big_[i]) : ((small_ >> i) & 1u) != 0; }
  void set(std::size_t i) {
    if (n_ > 64)
      big_[i] = true;
    else
      small_ |= std::uint64_t{1} << i;
  }

 private:
  std::size_t n_;
  std::uint64_t small_ = 0;
  std::vector<bool> big_;
};

// Text road: an object of the keys, or (when the table allows) an array of
// the fields in declaration order.
template <class R>
Status read_record(Reader& r, const Table<R>& t, R& out) {
  const std::size_t n = t.cols.size();
  int c = r.peek();
  if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
  if (c == '[' && t.positional) {
    KELVANE_JSON_TRY(r.begin_array());
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      const Col<R>& f = t.cols[i];
      auto more = r.next_element(first);
      if (!more.ok()) {
        r.leave();
        return std::move(more).error();
      }
      if (*more) {
        Status s = f.read(r, out);
        if (!s.ok()) {
          r.leave();
          return s;
        }
        continue;
      }
      // The array ended: defaulted fields take their default, the first
      // other one names the length.
      for (std::size_t j = i; j < n; ++j) {
        const Col<R>& g = t.cols[j];
        if (g.mark == Mark::Defaulted) {
          if (g.set_default) g.set_default(out);
          continue;
        }
        json::Error e(json::msg::invalid_length(j, json::msg::with_elements(t.expecting, n)));
        (void)r.end_array();
        r.place(e);
        return e;
      }
      break;
    }
    return r.end_array();
  }
  if (c != '{') return json::refuse_next(r, t.expecting);
  KELVANE_JSON_TRY(r.begin_object());
  Seen seen(n);
  bool first = true;
  std::string_view key;
  std::size_t hint = 0;
  for (;;) {
    std::size_t idx;
    // Written documents hold the keys in column order: the key of the
    // column after the previous one is taken without decoding.
    if (hint < n && r.take_key(first, t.cols[hint].key)) {
      idx = hint;
    } else {
      auto more = r.next_key(first, key);
      if (!more.ok()) {
        r.leave();
        return std::move(more).error();
      }
      if (!*more) break;
      idx = find_col(t, key, hint);
    }
    hint = idx + 1;
    if (idx < n && seen.test(idx)) {
      r.peek();
      r.leave();
      return r.placed(json::msg::duplicate_field(t.cols[idx].key));
    }
    if (idx == n && t.refuse_unknown) {
      std::string text = unknown_field_text(t, key);
      r.peek();
      r.leave();
      return r.placed(std::move(text));
    }
    Status colon = r.expect_colon();
    if (!colon.ok()) {
      r.leave();
      return colon;
    }
    Status s = idx < n                   ? t.cols[idx].read(r, out)
               : t.skip_within_allowance ? r.skip_value_within_allowance()
                                         : r.skip_value();
    if (!s.ok()) {
      r.leave();
      return s;
    }
    if (idx < n) seen.set(idx);
  }
  KELVANE_JSON_TRY(r.end_object());
  for (std::size_t i = 0; i < n; ++i) {
    if (seen.test(i)) continue;
    const Col<R>& f = t.cols[i];
    if (f.mark == Mark::Required) return r.placed(json::msg::missing_field(f.key));
    if (f.mark == Mark::Defaulted && f.set_default) f.set_default(out);
  }
  return {};
}

// The members of the table in column order, every one present, up to the
// object's closing brace, after the members already taken (`first` false
// when there were any): the written form of a record's body. Any other text
// gives false and leaves the reader somewhere inside; callers take a
// checkpoint first and rewind to it for their general reading.
template <class R>
bool read_written_members(Reader& r, const Table<R>& t, R& out, bool first) {
  for (const Col<R>& c : t.cols) {
    if (!r.take_key(first, c.key) || !r.expect_colon().ok() || !c.read(r, out).ok()) return false;
  }
  return r.peek() == '}' && r.end_object().ok();
}

// Buffered road: the same rules over captured content, without positions;
// surplus elements give "invalid length M, expected N elements in sequence".
template <class R>
Status read_record(Buf& v, const Table<R>& t, R& out) {
  const std::size_t n = t.cols.size();
  if (v.is_array() && t.positional) {
    auto& a = v.as_array();
    for (std::size_t i = 0; i < n; ++i) {
      const Col<R>& f = t.cols[i];
      if (i < a.size()) {
        KELVANE_JSON_TRY(f.read_buf(a[i], out));
        continue;
      }
      if (f.mark == Mark::Defaulted) {
        if (f.set_default) f.set_default(out);
        continue;
      }
      return json::Error(json::msg::invalid_length(i, json::msg::with_elements(t.expecting, n)));
    }
    if (a.size() > n)
      return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(n)));
    return {};
  }
  if (!v.is_object()) return json::Error(json::msg::invalid_type(json::Found::of(v), t.expecting));
  Seen seen(n);
  std::size_t hint = 0;
  for (auto& m : v.as_object()) {
    std::size_t idx = find_col(t, m.key, hint);
    hint = idx + 1;
    if (idx == n) {
      if (t.refuse_unknown) return json::Error(unknown_field_text(t, m.key));
      continue;
    }
    if (seen.test(idx)) return json::Error(json::msg::duplicate_field(t.cols[idx].key));
    KELVANE_JSON_TRY(t.cols[idx].read_buf(m.value, out));
    seen.set(idx);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (seen.test(i)) continue;
    const Col<R>& f = t.cols[i];
    if (f.mark == Mark::Required) return json::Error(json::msg::missing_field(f.key));
    if (f.mark == Mark::Defaulted && f.set_default) f.set_default(out);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Writers.

template <class R>
void write_record(Writer& w, const Table<R>& t, const R& rec) {
  w.begin_object();
  for (const auto& c : t.cols) {
    if (!c.written(rec)) continue;
    w.key(c.key);
    c.write(w, rec);
  }
  w.end_object();
}

template <class R>
Tree tree_record(const Table<R>& t, const R& rec) {
  std::vector<Tree::Member> members;
  members.reserve(t.cols.size());
  for (const auto& c : t.cols) {
    if (!c.written(rec)) continue;
    members.push_back(Tree::Member{std::string(c.key), c.tree(rec)});
  }
  Tree::Object o;
  o.assign_unsorted(std::move(members));
  return Tree(std::move(o));
}

// Does the pointer rest name a place inside the record as written?
template <class R>
bool resolve_record(const Table<R>& t, const R& rec, Ptr p) {
  if (p.empty()) return true;
  std::size_t idx = find_col(t, p.front());
  if (idx == t.cols.size()) return false;
  const auto& c = t.cols[idx];
  if (!c.written(rec)) return false;
  return c.resolve(rec, p.subspan(1));
}

// The codec of a value kept as one record (a network as its body):
// `Record` gives the value's record, and the value is made from a record
// read.
template <class V, class R, const R& (V::*Record)() const>
struct KeptAsRecord {
  using T = V;
  static const Table<R>& table() { return TableOf<R>::table; }
  static void write(Writer& w, const V& v) { write_record(w, table(), (v.*Record)()); }
  static Tree tree(const V& v) { return tree_record(table(), (v.*Record)()); }
  static bool resolve(const V& v, Ptr p) { return resolve_record(table(), (v.*Record)(), p); }
  static Result<V> read(Reader& r) { return made(r); }
  static Result<V> read_buf(Buf& b) { return made(b); }
  template <class Src>
  static Result<V> made(Src& src) {
    R rec;
    KELVANE_JSON_TRY(read_record(src, table(), rec));
    return V(std::move(rec));
  }
};

// The members of the object at the reader, each key handed to
// `member(key)` before its colon is read; a failure, the reader's or the
// member's, leaves the object.
template <class F>
Status read_members(Reader& r, F&& member) {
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
    Status s = member(key);
    if (!s.ok()) {
      r.leave();
      return s;
    }
  }
  return r.end_object();
}

// The compact text `write` gives for `x`; `pretty_guess` is the guessed size
// of its pretty text, and compact text is well under half of that.
template <class T, class Write>
std::string compact_text(const T& x, std::size_t pretty_guess, Write write) {
  std::string out;
  core::memory::reserve_table(out, pretty_guess / 2);
  {
    Writer w(out, json::WriteStyle{false, json::FloatForm::Ir, json::NonFinite::Strings,
                                   json::Escape::Standard});
    write(w, x);
  }
  return out;
}

// An array index token: no sign, no leading zero ("0" itself allowed).
std::optional<std::size_t> index_token(std::string_view token);

// Does the pointer rest name a place inside a JSON value?
bool resolve_json(const Tree& v, Ptr p);

}  // namespace kelvane::stored::engine

// The codec functions of a family of records held as one variant `V` and
// read by record kind: read_NAME and read_NAME_buffered (the two roads),
// write_NAME, NAME_to_json_value, NAME_resolves, and NAME_size_guess, a
// generous guess of the record's pretty text size.
#define KELVANE_RECORD_FAMILY(NAME, V)                                        \
  engine::Result<V> read_##NAME(std::size_t kind, engine::Reader& r);         \
  engine::Result<V> read_##NAME##_buffered(std::size_t kind, engine::Buf& b); \
  void write_##NAME(engine::Writer& w, const V& record);                      \
  engine::Tree NAME##_to_json_value(const V& record);                         \
  bool NAME##_resolves(const V& record, engine::Ptr p);                       \
  std::size_t NAME##_size_guess(const V& record)
