// The working state of the typed OpenDSS reader and the typing operations
// its passes share: the property view of one object, counts, units, numbers
// with a noted default, terminal maps with the bus registry, phase and
// sequence matrices, extras and untyped objects.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "core/memory/arena.hpp"
#include "core/memory/optional_box.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/collect/findings.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/class_tables.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/raw.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/value.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::dss::read {

using model::Extras;
using model::Floats;
using model::Matrix;
using model::TerminalMap;
using ExtrasMember = Extras::Member;
// A member key from a literal: its length is known where it is written, so
// the text is not measured again each time a record is built.
inline std::string member_key(std::string_view key) {
  return std::string(key.data(), key.size());
}

// A bus of the case: its name as first written, the terminals its elements
// give it and its ground label. Terminals 0 to 63 (the ground and the
// conductors most elements give) are bits; any higher node, such as the
// last conductor of a 64-phase element or a far node a bus spec names, is
// kept in a sorted list on the heap, which most buses never allocate.
struct BusEntry {
  // As first written, in the bus table's own text blocks.
  std::string_view name;
  std::uint64_t low = 0;  // terminal t in 0..63 as bit t
  // The others (64 and up), ascending, each once.
  core::memory::OptionalBox<std::vector<std::int32_t>> high;
  std::int64_t ground = 0;  // the ground terminal (above 3), 0 when none
  // Adds terminal t (t >= 0: a negative node reaches here as the ground).
  void add(std::int32_t t) {
    assert(t >= 0);
    if (t < 64)
      low |= std::uint64_t{1} << t;
    else
      add_high(t);
  }
  // Calls f(t) for each terminal, ascending.
  template <class F>
  void for_each_terminal(F&& f) const {
    for (std::uint64_t m = low; m != 0; m &= m - 1) f(static_cast<std::int32_t>(std::countr_zero(m)));
    if (high)
      for (const std::int32_t t : *high) f(t);
  }
  bool has_ground() const { return (low & 1) != 0; }

 private:
  void add_high(std::int32_t t);
};

// The buses of the case by name (ASCII case ignored), in first-seen order:
// an open-addressed table of positions, so that a lookup builds no key.
class BusTable {
 public:
  // The entry of that name, registered as written when new. An element's
  // first bus is often the bus the element before it ended at; else often
  // the bus entered after that one, as elements of a class mostly follow
  // the order their buses were entered in: both are tried in place, the
  // one after first where there is one (a name has one entry, so the order
  // changes nothing found).
  BusEntry& find_or_add(std::string_view name) {
    if (last_ + 1 < entries_.size() && same_name(entries_[last_ + 1].name, name))
      return entries_[++last_];
    if (last_ < entries_.size() && same_name(entries_[last_].name, name)) return entries_[last_];
    return find_or_add_hashed(name);
  }
  // Whether two names are the same, ASCII case ignored: compared a word of
  // eight bytes at a time (bus names are mostly a few bytes), each word
  // first as it is, then with its capitals folded.
  [[gnu::always_inline]] static bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return same_long_name(a, b);
    const NameWords x = words_of(a), y = words_of(b);
    return same_words(x.a, y.a) && same_words(x.b, y.b);
  }
  // The hash the table files a name under: equal for names equal but for
  // the case of ASCII letters.
  static std::uint64_t hash_name(std::string_view name);
  // ASCII capitals of the eight bytes lower-cased; other bytes, those of a
  // multibyte character included, unchanged.
  static std::uint64_t fold_word(std::uint64_t w) { return emit::fold_word(w); }
  const BusEntry* find(std::string_view name) const;
  void reserve(std::size_t n);
  // In first-seen order, which orders the bus table.
  std::vector<BusEntry>& entries() { return entries_; }
  const std::vector<BusEntry>& entries() const { return entries_; }

 private:
  // A name of at most 16 bytes as two words: its bytes, the first and last
  // eight (or four, or one, first, middle and last) overlapping where the
  // name is shorter; two names of one length are equal as their words are.
  struct NameWords {
    std::uint64_t a = 0, b = 0;
  };
  [[gnu::always_inline]] static std::uint64_t load_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  [[gnu::always_inline]] static std::uint32_t load_half(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  }
  [[gnu::always_inline]] static NameWords words_of(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    if (n >= 8) return {load_word(p), load_word(p + n - 8)};
    if (n >= 4) return {load_half(p) | std::uint64_t{load_half(p + n - 4)} << 32, 0};
    if (n == 0) return {};
    const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0};
  }
  // Whether two words hold the same bytes but for the case of letters: a
  // difference outside the case bit is none, else the words are folded.
  [[gnu::always_inline]] static bool same_words(std::uint64_t u, std::uint64_t v) {
    const std::uint64_t d = u ^ v;
    if (d == 0) return true;
    if (d & ~0x2020202020202020ull) return false;
    return fold_word(u) == fold_word(v);
  }
  static bool same_long_name(std::string_view a, std::string_view b);
  BusEntry& find_or_add_hashed(std::string_view name);
  // Room in the index for `count` entries.
  void grow(std::size_t count);
  std::vector<BusEntry> entries_;
  // The entries' numbers by their names' hashes.
  core::table::RecordIndex index_;
  // The names' bytes, in blocks that never move.
  core::memory::Arena names_{16384, 16384};
  // The entry found or added last.
  std::size_t last_ = static_cast<std::size_t>(-1);
};

// The objects of one class in script order, so that a pass visits only its
// own class.
struct ClassObjects {
  std::string_view class_name;
  std::vector<const RawObject*> objects;
};

struct ReadContext {
  explicit ReadContext(const RawScript& r);

  const RawScript& raw;
  // Every class of the script once, in first-seen order, and each object's
  // class by its place in the script.
  std::vector<ClassObjects> classes;
  std::vector<std::uint32_t> class_of;
  collect::Findings findings;
  model::MulticonductorNetworkTables t;
  BusTable buses;
  // Line codes by lower-cased name: (units declared, metres per unit) and
  // the phase count.
  std::map<std::string, std::pair<bool, double>, std::less<>> code_units;
  // The lines' names (ASCII lower case), made when a series reactor first
  // needs them.
  std::set<std::string, std::less<>> line_keys;
  bool line_keys_made = false;
  // Each default base frequency the script sets, with the number of objects
  // made before it, in script order.
  std::vector<std::pair<std::size_t, double>> frequency_settings;
  std::map<std::string, std::uint64_t, std::less<>> code_phases;
  // Lower-cased line code name to its last place in `t.linecodes`, made
  // when a line first needs a code's matrices (the line codes read by
  // then: the lines' own codes come after).
  core::table::TextHashMap<std::size_t> code_places;
  // A line code OpenDSS holds by its sequence values (none of its matrices
  // stated after them): the values per unit of its length (capacitances in
  // nF), its metres per unit, base frequency, earth-return terms and
  // rating, which a line of other phases on it takes its matrices from.
  struct SequenceCode {
    double r1 = 0.058, x1 = 0.1206, r0 = 0.1784, x0 = 0.4047, c1 = 3.4, c0 = 1.6;
    double per_metre = 1.0, base_frequency = 60.0, rg = 0, xg = 0, rho = 100, emergamps = 600;
  };
  // By lower-cased name: the last code of a name, when it is such a code.
  std::map<std::string, SequenceCode, std::less<>> sequence_codes;
  // (lower-cased line code name, phases) to the name of the line code made
  // for lines of those phases on it, which every such line shares.
  std::map<std::pair<std::string, std::uint64_t>, std::string> rephased_codes;
  // XY curves by lower-cased name.
  std::map<std::string, std::pair<Floats, Floats>, std::less<>> curves;
  // Lower-cased resource name to the first of that name in ibrs, built
  // once the PV systems are read, so that a long DER list is no scan of
  // every resource per entry.
  core::table::TextHashMap<std::size_t> ibr_index;
  // Lower-cased transformer names that regulator controls name.
  std::set<std::string, std::less<>> regulated;
  // Defaults noted so far, in the order noted: an object's run of notes
  // shares one entry, and its properties are a run of `pending_properties`.
  // The texts viewed are the raw case's or the reader's own, which outlive
  // the read; `flush_defaults` files them by "class.name" into the tables'
  // `source_defaults` once every pass has run. An entry names its class by
  // its place in `pending_classes` (each class text once), so that a feeder
  // of many defaulted elements notes 24 bytes per element.
  struct PendingDefaults {
    const char* name_data = nullptr;
    std::uint32_t name_size = 0;
    std::uint32_t class_at = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::string_view name() const { return {name_data, name_size}; }
  };
  std::vector<PendingDefaults> pending_defaults;
  std::vector<std::string_view> pending_properties;
  std::vector<std::string_view> pending_classes;
  // Per load (each load pushes one), its bus's place in the bus table, so
  // that the ground pass finds it without a lookup.
  std::vector<std::size_t> load_buses;
  // Whether a line or switch may have a ground conductor ("0" label): off
  // while every one read is a plain line of unnamed nodes, which has none.
  bool series_grounds = false;
  // Elements read through their class table's places where they fit;
  // off, every element is read by names (the reference the slots match).
  bool slot_road = true;
  // Matrix entries built so far, and the most the case may build.
  std::uint64_t matrix_entries = 0;
  std::uint64_t matrix_budget = 0;
  // Objects kept untyped for the budget; only the first has a finding of
  // its own, the rest are counted in one.
  std::uint64_t over_budget = 0;
  // The conductor definitions and the geometry line codes made, when a
  // line first names a geometry (typed_geometry.cpp holds its type).
  std::shared_ptr<void> geometry;

  const Variables* variables() const { return &raw.variables; }
  void push(const core::diagnostic::DiagnosticInfo& entry, std::string_view message) {
    findings.findings.push_back(collect::finding_from_registry(entry, message));
  }
};

// A property of one class: its name and its place in the class table.
struct Prop {
  std::string_view name;
  std::uint8_t slot = 0;
};

// A property's place, looked up in its class table when the reader is
// built: a name the table lacks stops the build.
template <std::size_t N>
consteval Prop place_in(const std::string_view (&table)[N], std::string_view name) {
  std::size_t i = 0;
  while (i < N && table[i] != name) ++i;
  return Prop{name, static_cast<std::uint8_t>(i < N ? i : throw "not in the class table")};
}

// The places of one class table: `Places<kTable>{}("kv")` is the property
// "kv" with its place, looked up when the reader is built.
template <const auto& Table>
struct Places {
  consteval Prop operator()(std::string_view name) const { return place_in(Table, name); }
  static constexpr std::span<const std::string_view> table() { return Table; }
  // The class whose table this is: the one table of the same names (found
  // by its names, as some compilers cannot compare the addresses of two
  // tables at compile time under instrumentation).
  static consteval std::string_view class_name() {
    std::string_view found;
    for (const ClassTable& c : kClasses) {
      if (!std::ranges::equal(c.properties, Table)) continue;
      if (!found.empty()) throw "two class tables of the same names";
      found = c.name;
    }
    if (found.empty()) throw "not a class table";
    return found;
  }
};

// The properties of one raw object by name (the last assignment of a name
// wins) and the names asked for through get.
// An object of few properties (the usual case) is searched in place, last
// assignment first, with a request flag per property; a larger one through
// a sorted copy of its names.
class PropertyView {
 public:
  explicit PropertyView(const RawObject& o);
  // The property of that name, or null; the name counts as requested.
  const RawProperty* get(std::string_view name);
  // The same without recording a request.
  const RawProperty* peek(std::string_view name) const;
  void mark(std::string_view name) { (void)get(name); }
  const RawProperty* get(Prop p) { return get(p.name); }
  const RawProperty* peek(Prop p) const { return peek(p.name); }
  void mark(Prop p) { mark(p.name); }
  static bool is(const RawProperty& rp, Prop p) { return rp.name && *rp.name == p.name; }
  bool has_any_named() const;
  const RawObject& object() const { return obj_; }
  // A fresh view of the same object: nothing asked for yet.
  PropertyView again() const { return PropertyView(obj_); }
  // One entry per property never asked for: name to its value text.
  Extras unrequested() const;
  // The same entries appended to `out`, in the object's order.
  void unrequested(std::vector<ExtrasMember>& out) const;

 private:
  static constexpr std::size_t kInPlace = 24;
  const RawObject& obj_;
  const bool in_place_;
  // In place: per property, whether its name was asked for (set on the
  // last assignment of the name).
  std::array<bool, kInPlace> requested_{};
  struct Entry {
    std::string_view name;
    const RawProperty* property;
    bool requested;
  };
  std::vector<Entry> map_;  // sorted by name, one entry per name
  std::size_t find(std::string_view name) const;
  // In place: the position of the last property of that name, or the count.
  std::size_t last_of(std::string_view name) const;
  // In place: one bit per name signature (length and end characters) that
  // some property carries, so that most names asked for and not assigned
  // are answered without a scan.
  static std::uint64_t signature(std::string_view name) {
    if (name.empty()) return 1;
    const unsigned h = static_cast<unsigned char>(name.front()) * 7u +
                       static_cast<unsigned char>(name.back()) * 3u +
                       static_cast<unsigned>(name.size());
    return std::uint64_t{1} << (h & 63u);
  }
  std::uint64_t present_ = 0;
};

// The same view through the places of the object's class table: each place
// holds the last assignment to it, so that a property is found without
// comparing names. It serves objects whose every named property has a place
// (`ok`); any other object takes PropertyView, which gives the same answers.
class SlotView {
 public:
  static constexpr std::size_t kMaxPlaces = 64;
  SlotView(const RawObject& o, std::span<const std::string_view> table);
  bool ok() const { return ok_; }
  const RawProperty* get(Prop p) {
    requested_ |= std::uint64_t{1} << p.slot;
    return at(p.slot);
  }
  const RawProperty* peek(Prop p) const { return at(p.slot); }
  void mark(Prop p) { requested_ |= std::uint64_t{1} << p.slot; }
  static bool is(const RawProperty& rp, Prop p) { return rp.slot == p.slot; }
  bool has_any_named() const;
  const RawObject& object() const { return obj_; }
  SlotView again() const { return SlotView(obj_, table_); }
  Extras unrequested() const;
  void unrequested(std::vector<ExtrasMember>& out) const;

 private:
  const RawProperty* at(std::uint8_t s) const {
    return last_[s] ? &obj_.properties[last_[s] - 1] : nullptr;
  }
  const RawObject& obj_;
  std::span<const std::string_view> table_;
  // Per place, the position plus one of its last assignment (0: none).
  std::array<std::uint16_t, kMaxPlaces> last_{};
  std::uint64_t requested_ = 0;
  bool ok_ = true;
};

// Every class table has room for its places and holds each name once.
static_assert([] {
  for (const ClassTable& c : kClasses) {
    if (c.properties.size() > SlotView::kMaxPlaces) return false;
    for (std::size_t i = 0; i < c.properties.size(); ++i)
      for (std::size_t j = i + 1; j < c.properties.size(); ++j)
        if (c.properties[i] == c.properties[j]) return false;
  }
  return true;
}());

// The view an element pass reads `o` through: slots when the object fits
// them and the reader takes that road, else names.
template <const auto& Table, class F>
void with_view(const ReadContext& ctx, const RawObject& o, Places<Table>, F&& f) {
  if (ctx.slot_road) {
    SlotView v(o, Places<Table>::table());
    if (v.ok()) return f(v);
  }
  PropertyView v(o);
  f(v);
}

// Calls f(begin, end) for each statement of the object: its statement
// ends, and one more statement when properties follow the last end.
template <class F>
void for_each_statement(const RawObject& o, F&& f) {
  const std::size_t n = o.properties.size();
  std::size_t begin = 0, last = 0;
  bool any = false;
  for (std::uint64_t e : o.statement_ends) {
    last = static_cast<std::size_t>(std::min<std::uint64_t>(e, n));
    any = true;
    f(begin, last);
    begin = last;
  }
  if (!any || last != n) f(begin, n);
}

std::optional<double> eval(const ReadContext& ctx, std::string_view value, bool quoted);
std::optional<double> number(const ReadContext& ctx, const RawProperty* p);

// Notes that the object took the property's default. The three texts are
// kept as views until `flush_defaults` files them: they must be the raw
// case's or the reader's own (literals, table entries), never a text the
// caller builds.
void note_default(ReadContext& ctx, std::string_view class_name, std::string_view name,
                  std::string_view property);
void flush_defaults(ReadContext& ctx);
// Rounded half away from zero, negative as 0, above 64 clamped with a finding.
std::optional<std::uint64_t> read_count(ReadContext& ctx, const RawProperty* p);
template <class View>
std::uint64_t count_or_default(ReadContext& ctx, View& v, Prop property, std::uint64_t def) {
  if (auto c = read_count(ctx, v.get(property))) return *c;
  note_default(ctx, v.object().class_name, v.object().name, property.name);
  return def;
}
std::optional<double> read_units(ReadContext& ctx, const RawProperty* p, std::string_view cls,
                                 std::string_view name);
template <class View>
double number_or_default(ReadContext& ctx, View& v, Prop property, double def) {
  if (auto n = number(ctx, v.get(property))) return *n;
  note_default(ctx, v.object().class_name, v.object().name, property.name);
  return def;
}

core::json::Value num_or_null(double v);
core::json::Value property_json_value(const ReadContext& ctx, const RawProperty& p);
// "kv", "phases" and "conn" as the object states them (kv and phases from
// the values read when it does not).
void kv_phases_conn_extras(const ReadContext& ctx, const RawProperty* kv, const RawProperty* ph,
                           const RawProperty* conn, std::vector<ExtrasMember>& out,
                           std::uint64_t phases, double kv_default);
void kv_phases_conn_extras(const ReadContext& ctx, const RawProperty* kv, const RawProperty* ph,
                           const RawProperty* conn, Extras& e, std::uint64_t phases,
                           double kv_default);
template <const auto& Table, class View>
void kv_phases_conn_extras(const ReadContext& ctx, const View& v, Places<Table>, Extras& e,
                           std::uint64_t phases, double kv_default) {
  constexpr Places<Table> k;
  kv_phases_conn_extras(ctx, v.peek(k("kv")), v.peek(k("phases")), v.peek(k("conn")), e, phases,
                        kv_default);
}

// Delta when the lower-cased text begins with 'd' or is "ll".
bool is_delta_text(std::string_view s);
inline bool is_delta(const RawProperty* p) {
  return p && is_delta_text(p->value);
}

// A terminal number as its label (a ground label may be one past the
// largest int32).
inline std::string terminal_label(std::int64_t t) {
  if (t >= 0 && t < 10) return std::string(1, static_cast<char>('0' + t));
  return std::to_string(t);
}
// The map of an element that names no nodes: n conductors, the first
// `live` of them 1 to live, the rest grounds (n at most TerminalMap::kInline).
inline const TerminalMap& plain_map(std::uint64_t n, std::uint64_t live) {
  // By conductor count n and the conductors of them that are phases, at
  // n * (kInline + 1) + live.
  constexpr std::uint64_t k = TerminalMap::kInline;
  static const auto maps = [] {
    std::array<TerminalMap, (k + 1) * (k + 1)> m;
    for (std::uint64_t n = 0; n <= k; ++n)
      for (std::uint64_t live = 0; live <= n; ++live)
        for (std::uint64_t i = 0; i < n; ++i)
          m[n * (k + 1) + live].push_number(i < live ? static_cast<std::int64_t>(i + 1) : 0);
    return m;
  }();
  return maps[n * (k + 1) + live];
}
// The conductors of one element at one bus through the nodes it names.
TerminalMap named_terminal_map(ReadContext& ctx, std::string_view bus,
                               std::span<const std::int32_t> nodes, std::uint64_t p,
                               std::uint64_t c, std::uint64_t u, std::size_t* entry);
// The conductors of one element at one bus; registers the bus and its first
// u terminals. `entry`, when given, takes the bus's place in the bus table.
// Most elements name no nodes: theirs is a copy of a map made once, taken
// here without a call.
inline TerminalMap terminal_map(ReadContext& ctx, std::string_view bus,
                                std::span<const std::int32_t> nodes, std::uint64_t p,
                                std::uint64_t c, std::uint64_t u, std::size_t* entry = nullptr) {
  // Counts reach here clamped to 64 (plus one for a neutral); the cap keeps
  // a caller's slip from sizing a list by an outside number.
  c = std::min<std::uint64_t>(c, 130);
  const std::uint64_t n = std::min<std::uint64_t>(u, c);
  if (!nodes.empty() || n > TerminalMap::kInline)
    return named_terminal_map(ctx, bus, nodes, p, c, u, entry);
  BusEntry& e = ctx.buses.find_or_add(bus);
  if (entry) *entry = static_cast<std::size_t>(&e - ctx.buses.entries().data());
  // Conductors 1 to p, then grounds.
  const std::uint64_t live = std::min(p, n);
  e.low |= ((std::uint64_t{1} << live) - 1) << 1 | std::uint64_t{n > live};
  return plain_map(n, live);
}
// The same for a BusSpec or a BusSpecView.
template <class Spec>
TerminalMap terminal_map(ReadContext& ctx, const Spec& spec, std::uint64_t p, std::uint64_t c,
                         std::uint64_t u, std::size_t* entry = nullptr) {
  return terminal_map(ctx, spec.bus, spec.nodes, p, c, u, entry);
}
// Whether a byte of the text is '.' or below, tested a word at a time (the
// last word overlapping the one before, a short text in two halves that
// overlap): a word holds such a byte when one of its bytes is below 0x2f,
// which the borrow of a subtraction shows.
inline bool has_byte_to_dot(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  const auto below = [](std::uint64_t x) {
    return ((x - 0x2f2f2f2f2f2f2f2full) & ~x & 0x8080808080808080ull) != 0;
  };
  const auto load8 = [](const char* q) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (below(load8(p + i))) return true;
    return below(load8(p + n - 8));
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return below(a | std::uint64_t{b} << 32);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) <= '.') return true;
  return false;
}
// The bus spec of a text, viewing it. A text of no byte up to '.' (so no
// dot and no blank to trim) is a bus that names no nodes, read in place.
inline BusSpecView bus_spec_of(std::string_view text) {
  if (text.empty() || has_byte_to_dot(text)) return parse_bus_spec_view(text);
  return BusSpecView{text, {}};
}
// The bus spec of a property, viewing the raw case's text.
template <class View>
BusSpecView bus_of(View& v, Prop property) {
  const RawProperty* p = v.get(property);
  return bus_spec_of(p ? std::string_view(p->value) : std::string_view());
}

struct RetainedMatrixText {
  std::string property;
  std::string text;
};

struct LineCodeImpedance {
  Matrix resistance, reactance, capacitance;
  std::vector<RetainedMatrixText> retained;
  bool all_defaulted = false;
};

// Whether n x n impedance matrices for `count` matrices fit the case's
// budget; counted when they do.
bool reserve_matrices(ReadContext& ctx, std::uint64_t n, std::uint64_t count);
// The object kept untyped with the budget finding.
void matrices_over_budget(ReadContext& ctx, const RawObject& o, std::size_t n);
// The impedances of a class that states them (line codes and lines).
template <const auto& Table, class View>
LineCodeImpedance linecode_impedance(ReadContext& ctx, View& v, std::size_t n, Places<Table>);
Matrix scale_matrix(const Matrix& m, double factor);
Matrix zero_matrix(std::size_t n);
// The default base frequency in force when an object was made.
double frequency_when_made(const ReadContext& ctx, const RawObject& o);
// An element made before the script set another base frequency keeps the
// one it was made at, unless it states its own.
template <class Members>
void keep_base_frequency(const ReadContext& ctx, const RawObject& o, Members& e) {
  if (ctx.frequency_settings.empty()) return;
  const double fb = frequency_when_made(ctx, o);
  if (fb == ctx.t.base_frequency) return;
  for (const auto& m : e)
    if (m.key == "basefreq") return;
  e.push_back({member_key("basefreq"), core::json::Value(fb)});
}

// 0-based conductor pairs: none below two conductors; a ring of n pairs for
// m >= 3 and n > 2; otherwise the first min(n - 1, max(m, 1)) chain pairs.
std::vector<std::pair<std::size_t, std::size_t>> winding_pairs(std::size_t n, std::size_t m);

model::UntypedObject untyped_object(const RawObject& o);
inline void keep_untyped(ReadContext& ctx, const RawObject& o) {
  ctx.t.untyped.push_back(untyped_object(o));
}

// The passes, in the reader's order.
// What a line states of its conductors' geometry: a LineGeometry, or a
// LineSpacing with its conductors, its earth resistivity and earth model.
struct GeometryStated {
  const RawProperty* geometry = nullptr;
  const RawProperty* spacing = nullptr;
  const RawProperty* wires = nullptr;
  const RawProperty* cncables = nullptr;
  const RawProperty* tscables = nullptr;
  const RawProperty* rho = nullptr;
  const RawProperty* earth_model = nullptr;
};

// The per-metre line code OpenDSS computes for such a line, made on first
// need in `ctx.t.linecodes` and shared by the lines of one geometry: its
// name, conductor count and current rating; or why there is none.
struct GeometryLineCode {
  std::string name;
  std::size_t conductors = 0;
  double emergamps = 600;
};
std::variant<GeometryLineCode, std::string> geometry_line_code(ReadContext& ctx,
                                                               const RawObject& line,
                                                               const GeometryStated& stated);

// Gauss-Jordan inverse of an n x n complex matrix (row-major) in place,
// with partial pivoting; false when singular.
bool invert_complex(std::vector<std::complex<double>>& a, std::size_t n);

void read_linecodes(ReadContext& ctx);
void read_lines(ReadContext& ctx);
void read_transformers(ReadContext& ctx);
void analyse_regulators(ReadContext& ctx);
void read_loads(ReadContext& ctx);
void read_capacitors(ReadContext& ctx);
void read_reactors(ReadContext& ctx);
void read_generators(ReadContext& ctx);
void read_inverters(ReadContext& ctx);

// The objects of a lower-cased class, in script order (none when absent).
std::span<const RawObject* const> objects_of(const ReadContext& ctx, std::string_view cls);

inline std::size_t count_class(const ReadContext& ctx, std::string_view cls) {
  return objects_of(ctx, cls).size();
}

template <class F>
void for_class(const ReadContext& ctx, std::string_view cls, F&& f) {
  for (const RawObject* o : objects_of(ctx, cls)) f(*o);
}

// Calls f(o, view) for each object of the places' class, in script order.
template <const auto& Table, class F>
void for_class(const ReadContext& ctx, Places<Table> places, F&& f) {
  for (const RawObject* o : objects_of(ctx, Places<Table>::class_name()))
    with_view(ctx, *o, places, [&](auto& v) { f(*o, v); });
}

}  // namespace kelvane::dist::format::dss::read
