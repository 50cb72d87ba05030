// The working state of the typed OpenDSS reader and the typing operations
// its passes share: the property view of one object, counts, units, numbers
// with a noted default, terminal maps with the bus registry, phase and
// sequence matrices, extras and untyped objects.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "dist/collect/findings.hpp"
#include "dist/format/dss/raw.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/value.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::dss::read {

using model::Extras;
using model::Floats;
using model::Matrix;
using model::TerminalMap;

struct BusEntry {
  std::string name;
  std::vector<std::int32_t> terminals;  // ascending, each once
  std::string ground;                   // the ground terminal label, if any
  void add(std::int32_t t);
};

// The buses of the case by name (ASCII case ignored), in first-seen order:
// an open-addressed table of positions, so that a lookup builds no key.
class BusTable {
 public:
  // The entry of that name, registered as written when new.
  BusEntry& find_or_add(std::string_view name);
  const BusEntry* find(std::string_view name) const;
  void reserve(std::size_t n);
  // In first-seen order, which orders the bus table.
  std::vector<BusEntry>& entries() { return entries_; }
  const std::vector<BusEntry>& entries() const { return entries_; }

 private:
  std::size_t slot_of(std::uint64_t hash, std::string_view name) const;
  void grow(std::size_t at_least);
  std::vector<BusEntry> entries_;
  std::vector<std::uint64_t> slots_;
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
  std::map<std::string, std::uint64_t, std::less<>> code_phases;
  // XY curves by lower-cased name.
  std::map<std::string, std::pair<Floats, Floats>, std::less<>> curves;
  // Lower-cased resource name to the first of that name in ibrs, built
  // once the PV systems are read, so that a long DER list is no scan of
  // every resource per entry.
  std::unordered_map<std::string, std::size_t> ibr_index;
  // Lower-cased transformer names that regulator controls name.
  std::set<std::string, std::less<>> regulated;
  // Defaults noted so far, by "class.name", in the order noted (an
  // object's run of notes shares one entry); `flush_defaults` files them
  // into the tables' `source_defaults` once every pass has run.
  std::vector<std::pair<std::string, std::vector<std::string>>> pending_defaults;
  // Matrix entries built so far, and the most the case may build.
  std::uint64_t matrix_entries = 0;
  std::uint64_t matrix_budget = 0;
  // Objects kept untyped for the budget; only the first has a finding of
  // its own, the rest are counted in one.
  std::uint64_t over_budget = 0;

  const Variables* variables() const { return &raw.variables; }
  void push(const core::diagnostic::DiagnosticInfo& entry, std::string_view message) {
    findings.findings.push_back(collect::finding_from_registry(entry, message));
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
  bool has_any_named() const;
  const RawObject& object() const { return obj_; }
  // One entry per property never asked for: name to its value text.
  Extras unrequested() const;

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

std::optional<double> eval(const ReadContext& ctx, std::string_view value, bool quoted);
std::optional<double> number(const ReadContext& ctx, const RawProperty* p);

void note_default(ReadContext& ctx, std::string_view class_name, std::string_view name,
                  std::string_view property);
void flush_defaults(ReadContext& ctx);
// Rounded half away from zero, negative as 0, above 64 clamped with a finding.
std::optional<std::uint64_t> read_count(ReadContext& ctx, const RawProperty* p);
std::uint64_t count_or_default(ReadContext& ctx, PropertyView& v, std::string_view property,
                               std::uint64_t def);
std::optional<double> read_units(ReadContext& ctx, const RawProperty* p, std::string_view cls,
                                 std::string_view name);
double number_or_default(ReadContext& ctx, PropertyView& v, std::string_view property, double def);

core::json::Value num_or_null(double v);
core::json::Value property_json_value(const ReadContext& ctx, const RawProperty& p);
void kv_phases_conn_extras(const ReadContext& ctx, const PropertyView& v, Extras& e,
                           std::uint64_t phases, double kv_default);

// Delta when the lower-cased text begins with 'd' or is "ll".
bool is_delta_text(std::string_view s);
inline bool is_delta(const RawProperty* p) {
  return p && is_delta_text(p->value);
}

// The conductors of one element at one bus; registers the bus and its first
// u terminals.
// A terminal number as its label.
std::string terminal_label(std::int32_t t);
TerminalMap terminal_map(ReadContext& ctx, const BusSpec& spec, std::uint64_t p, std::uint64_t c,
                         std::uint64_t u);
BusSpec bus_of(PropertyView& v, std::string_view property);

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
LineCodeImpedance linecode_impedance(ReadContext& ctx, PropertyView& v, std::size_t n);
Matrix scale_matrix(const Matrix& m, double factor);
Matrix zero_matrix(std::size_t n);

// 0-based conductor pairs: none below two conductors; a ring of n pairs for
// m >= 3 and n > 2; otherwise the first min(n - 1, max(m, 1)) chain pairs.
std::vector<std::pair<std::size_t, std::size_t>> winding_pairs(std::size_t n, std::size_t m);

model::UntypedObject untyped_object(const RawObject& o);
inline void keep_untyped(ReadContext& ctx, const RawObject& o) {
  ctx.t.untyped.push_back(untyped_object(o));
}

// Statement boundaries of an object: its statement ends, and one more
// statement when properties follow the last end.
std::vector<std::size_t> statement_bounds(const RawObject& o);

// The passes, in the reader's order.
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

}  // namespace kelvane::dist::format::dss::read
