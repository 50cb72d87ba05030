/*
 * Turns a balanced network into an EGRET JSON document by two roads: document_value builds a
 * json::Value tree, and write_json streams indented text straight from the network tables. Both
 * first run loss_notes, which reports what the document cannot carry. The tree road may add
 * members in any order because its builder sorts them, while the stream must emit each object's
 * members already sorted. A change to a field, a condition or a key therefore has to be made on
 * both roads, and often in loss_notes too. The text road also tallies the nulls it writes and adds
 * one note about them after the document is finished.
 */
#include "tx/format/egret/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/format/common/bus_type_words.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/egret/convert.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/load_model.hpp"

namespace kelvane::tx::format::egret {

namespace net = kelvane::tx::network;
using core::diagnostic::WriterKind;

namespace {

// An absolute tolerance, not scaled by the size of the values compared; charging_collapses is its
// one user.
constexpr double kEps = 2.220446049250313e-16;

// The one reference bus, or none when there are none or several.
const net::Bus* sole_reference_bus(const std::vector<net::Bus>& buses) {
  // The result points into the caller's vector, so it holds only as long as that vector is left
  // unchanged.
  const net::Bus* reference = nullptr;
  for (const net::Bus& b : buses) {
    if (b.kind != net::BusType::ref) continue;
    // A second reference bus makes the choice ambiguous, so the search ends with none rather than
    // favouring the first.
    if (reference) return nullptr;
    reference = &b;
  }
  return reference;
}

// Used for object keys as well as for the numbers in notes, so both show the same plain decimal
// digits.
std::string count(std::size_t n) {
  return core::num::u64_text(n);
}

// An object under construction: members in any order, sorted once.
class ObjectBuilder {
 public:
  // Takes ownership of key and value; nothing is checked for duplicates at this point.
  void put(std::string key, json::Value v) {
    m_.push_back(json::Member{std::move(key), std::move(v)});
  }
  // A float; a non-finite one is written as null.
  void num(std::string_view key, double v) {
    // JSON has no literal for NaN or infinity. The member stays present with a null, and no tally
    // is kept here, unlike DocumentStream::num.
    put(std::string(key), std::isfinite(v) ? json::Value(v) : json::Value(nullptr));
  }
  // Identifiers go out as JSON strings, so bus 12 becomes "12", the same form as its key in the
  // bus table.
  void id(std::string_view key, std::uint64_t v) {
    put(std::string(key), json::Value(core::num::u64_text(v)));
  }
  void flag(std::string_view key, bool v) { put(std::string(key), json::Value(v)); }
  void text(std::string_view key, std::string_view v) {
    put(std::string(key), json::Value(std::string(v)));
  }
  void reserve(std::size_t n) { m_.reserve(n); }
  json::Value done() {
    json::Object o;
    // Sorting is left to this one call, which is why callers need not care about the order of
    // their puts.
    o.assign_unsorted(std::move(m_));
    // A moved-from vector has an unspecified content, so it is cleared to leave the builder empty.
    m_.clear();
    return json::Value(std::move(o));
  }

 private:
  std::vector<json::Member> m_;
};

std::string_view bus_type_text(net::BusType t) {
  return common::bus_type_word(t, kBusTypes);
}

bool nonzero(double v) {
  // Written as a negated equality, but the effect is that NaN counts as nonzero: a NaN rating is
  // written as null instead of being left out as if unset. Both 0.0 and -0.0 count as zero.
  return !(v == 0.0);
}

// The "p_cost" dictionary of a cost of model 1 or 2 whose values are all
// finite; none otherwise.
std::optional<json::Value> cost_value(const net::GenCost& c) {
  // These tests must accept exactly what cost_expressible accepts, since the notes and the text
  // road decide by that function and the tree road by this one.
  if (c.model != 1 && c.model != 2) return std::nullopt;
  for (double v : c.coeffs) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  ObjectBuilder cost;
  cost.text("data_type", "cost_curve");
  const std::size_t k = c.coeffs.size();
  if (c.model == 1) {
    cost.text("cost_curve_type", "piecewise");
    json::Array points;
    points.reserve(k / 2);
    // Coefficients are taken in pairs, and an unpaired last one is skipped: with k = 5, i takes 0
    // and 2, giving two points and leaving index 4 out. The bound is i + 1 < k, not i < k - 1,
    // because k is unsigned and k - 1 would wrap for an empty list.
    for (std::size_t i = 0; i + 1 < k; i += 2) {
      json::Array p;
      p.emplace_back(c.coeffs[i]);
      p.emplace_back(c.coeffs[i + 1]);
      points.emplace_back(std::move(p));
    }
    cost.put("values", json::Value(std::move(points)));
  } else {
    cost.text("cost_curve_type", "polynomial");
    ObjectBuilder values;
    values.reserve(k);
    // Coefficients are stored highest power first: with k = 3, index 0 gets key "2", index 1 gets
    // "1" and index 2 gets "0".
    for (std::size_t i = 0; i < k; ++i) values.num(count(k - 1 - i), c.coeffs[i]);
    cost.put("values", values.done());
  }
  return cost.done();
}

bool states_caps(const net::GeneratorCaps& c) {
  // The columns are tested for presence, not value, so a stated zero counts as well.
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
         c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf;
}

bool charging_collapses(const net::Branch& b) {
  if (!b.charging) return false;
  const auto& c = *b.charging;
  // The comparisons are negated so that a NaN, which fails every <=, counts as a collapse. Without
  // conductance, b_fr = b_to = 0.02 loses nothing when written as 0.04, whereas 0.04 and 0 give
  // the same total but lose the split.
  return !(std::fabs(c.g_fr) <= kEps) || !(std::fabs(c.g_to) <= kEps) ||
         !(std::fabs(c.b_fr - c.b_to) <= kEps);
}

// Whether the cost is written: models 1 and 2 with every value finite.
bool cost_expressible(const net::GenCost& c) {
  // The text road relies on this check before it writes a cost: cost() there treats every model
  // other than 1 as polynomial and uses power keys that must never be tallied as null.
  if (c.model != 1 && c.model != 2) return false;
  for (double v : c.coeffs) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Negated for lower limits, so one constant serves both directions.
constexpr double kNoBound = std::numeric_limits<double>::infinity();

// The generator's non-finite values, but for a limit that is open (an upper
// one at +inf, a lower one at -inf): null reads back as that bound.
void report_non_finite_but_open_limits(const net::Generator& g, LossReport& report) {
  // With no open limit there is nothing to hide, and the generator is reported without being
  // copied. NaN also passes these tests, and so does an infinity on the wrong side, such as pmax =
  // -inf; both are still reported.
  if (g.pmax != kNoBound && g.qmax != kNoBound && g.pmin != -kNoBound && g.qmin != -kNoBound)
    return report_non_finite(g, "JSON null", report);
  using Limit = std::pair<double net::Generator::*, double>;
  // The open limits are blanked in a copy because the network is const. With pmax = +inf and qmax
  // = NaN, only pmax becomes 0.0, so the report still names qmax.
  net::Generator bounded = g;
  for (const auto& [limit, open] :
       {Limit{&net::Generator::pmax, kNoBound}, Limit{&net::Generator::qmax, kNoBound},
        Limit{&net::Generator::pmin, -kNoBound}, Limit{&net::Generator::qmin, -kNoBound}})
    if (bounded.*limit == open) bounded.*limit = 0.0;
  // Zero serves here only as some finite value the report will pass over; it never reaches the
  // document.
  report_non_finite(bounded, "JSON null", report);
}

// The notes of what the document cannot carry, in the order the document's
// parts are built: generators, then dc lines, then the whole network.
void loss_notes(const net::BalancedNetwork& network, LossReport& report) {
  const net::NetworkBody& nb = network.body();
  NotePlace note(report);
  // Losses counted in the passes below, reported after the fixed notes:
  // non-finite values (generators, then DC lines), then shifters of tap 0.
  LossReport later;
  // Counted over all generators so that the capability columns give one note with a total, while
  // cost losses give a note for each generator.
  std::size_t with_caps = 0;
  for (const net::Generator& g : *nb.generators) {
    report_non_finite_but_open_limits(g, later);
    if (g.cost) {
      if (cost_expressible(*g.cost)) {
        // Matches the pairing loops, which stop before an unpaired value: five values give two
        // points and this note.
        if (g.cost->model == 1 && g.cost->coeffs.size() % 2 != 0)
          note(WriterKind::FieldDropped,
               "generator at bus " + count(g.bus) +
                   " has a piecewise-linear cost with an unpaired last value; value dropped");
      } else {
        // Other models, and costs with a non-finite coefficient or point (a
        // null there would make the document unreadable).
        note(WriterKind::FieldDropped, "generator at bus " + count(g.bus) +
                                           " has a cost model egret's writer can't express; "
                                           "cost dropped");
      }
    }
    if (states_caps(g.caps)) ++with_caps;
  }
  if (with_caps) {
    note(WriterKind::FieldDropped,
         "generator capability/ramp columns dropped for " + count(with_caps) +
             " generator(s): an egret generator dictionary states no reactive capability curve "
             "point and no MATPOWER ramp column");
  }
  for (const net::Hvdc& h : *nb.hvdc) {
    report_non_finite(h, "JSON null", later);
    if (h.cost) {
      note(WriterKind::FieldDropped, "dcline " + count(h.from) + " -> " + count(h.to) +
                                         " cost curve dropped: egret dc_branch records carry no "
                                         "cost");
    }
  }
  // The helper returns an optional text, so a network with nothing to tell about areas adds no
  // note.
  if (auto m = note_area_records_dropped(network, kFormatLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  if (std::size_t n = nb.transformers_3w->size()) {
    note(WriterKind::RecordDropped,
         count(n) +
             " 3-winding transformer(s) dropped: an egret branch dictionary states two buses, so "
             "a three winding record needs the star bus and three branches a projection would "
             "synthesize");
  }
  // One matching bus is enough, and the note gives no count.
  if (std::any_of(nb.buses->begin(), nb.buses->end(),
                  [](const net::Bus& b) { return b.evhi || b.evlo; })) {
    note(WriterKind::FieldDropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: an egret bus dictionary states one "
         "v_min/v_max pair");
  }
  if (std::size_t n = nb.storage->size()) {
    note(WriterKind::RecordDropped,
         count(n) +
             " storage unit(s) dropped: an egret storage dictionary states an energy capacity and "
             "charge and discharge efficiencies, which the balanced storage record does not "
             "state");
  }
  if (std::size_t n =
          std::count_if(nb.loads->begin(), nb.loads->end(), net::is_voltage_dependent)) {
    note(WriterKind::FieldDropped,
         count(n) +
             " voltage dependent load model(s) dropped: egret load records carry static "
             "p_load/q_load only");
  }
  // One pass over the branches counts what their notes name.
  std::size_t collapsed = 0, current = 0, solutions = 0;
  for (const net::Branch& b : *nb.branches) {
    // Each test yields a bool that adds 0 or 1, so one walk over the branches fills the three
    // counters and collects the zero-tap reports for the end.
    collapsed += charging_collapses(b);
    current += b.current_ratings.has_value();
    solutions += b.solution.has_value();
    report_zero_tap(b, kFormatLabel, later);
  }
  if (collapsed) {
    note(WriterKind::ValueCollapsed,
         count(collapsed) +
             " branch terminal admittance record(s) collapsed to total susceptance: egret "
             "branches cannot carry conductance or asymmetric terminal charging");
  }
  if (current) {
    note(WriterKind::FieldDropped,
         count(current) +
             " branch current rating record(s) dropped: an egret branch dictionary states its "
             "rating in MVA");
  }
  for (auto& m : note_rating_sets_dropped(nb.branches.get(), kFormatLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
  if (solutions) {
    note(WriterKind::FieldDropped,
         count(solutions) +
             " branch solution value set(s) dropped: an egret branch dictionary states case "
             "data, and its flow fields belong to a solution the ModelData holds separately");
  }

  // Zero and several references both lead to the note, the same two cases in which
  // sole_reference_bus returns null and the system object omits its reference members.
  std::size_t references = 0;
  for (const net::Bus& b : *nb.buses) references += b.kind == net::BusType::ref;
  if (references != 1) {
    note(WriterKind::ReferenceMissing,
         "no single reference bus (BusType::Ref); system.reference_bus omitted");
  }
  // The losses after the notes above, in their fixed order (the null note
  // of the text comes after them on both roads).
  report_unkept_values(network, {.transformers_3w = true}, kFormatLabel, report);
  // Appending last keeps the order of the report fixed, although these entries were gathered
  // during the generator, dc line and branch passes above.
  report.append(later);
}

// The positions of `keys` in the order of a sorted object: bytewise, the last
// of equal keys kept.
std::vector<std::size_t> sorted_positions(const std::vector<std::string>& keys) {
  // Sorts indices instead of strings, so that a caller can use one position for both its keys and
  // its rows. Keys "1", "2", "10" give positions 0, 2, 1, since "10" sorts before "2" bytewise.
  std::vector<std::size_t> at(keys.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  // Stability is what makes the last of equal keys win: equal keys stay in input order, so the end
  // of each run is the latest. Keys "5", "3", "5" sort to 1, 0, 2 and yield 1, 2.
  std::stable_sort(at.begin(), at.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::size_t> out;
  out.reserve(at.size());
  for (std::size_t i = 0; i < at.size(); ++i)
    if (i + 1 == at.size() || keys[at[i + 1]] != keys[at[i]]) out.push_back(at[i]);
  return out;
}

// The decimal texts of 1..n with a prefix, as keys.
std::vector<std::string> ordinal_keys(std::string_view prefix, std::size_t n) {
  std::vector<std::string> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = prefix;
    // Numbering starts at 1, so row 0 with prefix "load_" gets "load_1".
    core::num::append_u64(keys[i], i + 1);
  }
  return keys;
}

// Writes the document straight from the network, members in the order the
// document tree sorts them, and gathers, by table, the records and fields
// written as null.
class DocumentStream {
 public:
  // Keeps a reference to the caller's string, which must outlive the stream. One stream serves one
  // document, as the null tallies are never reset.
  explicit DocumentStream(std::string& out) : w_(out, json::WriteStyle{.pretty = true}) {}

  // "non-finite numeric values written as JSON null: <table> <n> record(s)
  // in field(s) <names> (first: <keys>); ...", tables in document order
  // (the system's fields without a count), or empty when none is null.
  std::string null_note() const {
    std::string note;
    // The bound is inclusive because kSystemNulls is itself the last table. The tallies are
    // complete only once write has returned.
    for (std::size_t k = 0; k <= kSystemNulls; ++k) {
      const NullTable& t = nulls_[k];
      if (t.records == 0) continue;
      // The introduction is put before the first table reported and a semicolon before each later
      // one, whichever tables happen to hold nulls.
      note += note.empty() ? "non-finite numeric values written as JSON null: " : "; ";
      note += kNullTableNames[k];
      if (k != kSystemNulls) {
        note += ' ';
        core::num::append_u64(note, t.records);
        note += " record(s)";
      }
      note += " in field(s) ";
      bool first = true;
      // The set yields its names sorted and without repeats, so the note does not depend on which
      // record was hit first.
      for (std::string_view name : t.fields) {
        if (!first) note += ", ";
        first = false;
        note += name;
      }
      // The system object has no record key, so its sample list stays empty and the parenthesis is
      // left out.
      if (!t.first.empty()) {
        note += " (first: ";
        for (std::size_t i = 0; i < t.first.size(); ++i) {
          if (i) note += ", ";
          note += t.first[i];
        }
        note += ')';
      }
    }
    return note;
  }

  // The records of every table written with a null.
  std::size_t null_records() const {
    std::size_t n = 0;
    // The system object adds at most one, however many of its fields are null.
    for (const NullTable& t : nulls_) n += t.records;
    return n;
  }

  // The sequence of keys here is the sort order itself: "elements" before "system", and "branch",
  // "bus", "dc_branch", "generator", "load", "shunt" within it. A new table has to go in at its
  // sorted place, with a NullTableIndex entry to match.
  void write(const net::NetworkBody& nb) {
    w_.begin_object();
    w_.key("elements");
    w_.begin_object();
    w_.key("branch");
    table(kBranchNulls, *nb.branches, ordinal_keys("", nb.branches->size()),
          [&](const net::Branch& b) { branch(b); });
    w_.key("bus");
    std::vector<std::string> bus_keys;
    bus_keys.reserve(nb.buses->size());
    // Buses are keyed by their own id rather than by position. If two share an id, table writes
    // only the later one, through sorted_positions.
    for (const net::Bus& b : *nb.buses) bus_keys.push_back(count(b.id));
    table(kBusNulls, *nb.buses, bus_keys, [&](const net::Bus& b) { bus(b); });
    w_.key("dc_branch");
    table(kDcNulls, *nb.hvdc, ordinal_keys("", nb.hvdc->size()), [&](const net::Hvdc& h) { dc(h); });
    w_.key("generator");
    table(kGeneratorNulls, *nb.generators, ordinal_keys("", nb.generators->size()),
          [&](const net::Generator& g) { generator(g); });
    w_.key("load");
    table(kLoadNulls, *nb.loads, ordinal_keys("load_", nb.loads->size()), [&](const net::Load& l) {
      // The members of this record and of the shunt below are in bytewise order too, with "bs"
      // ahead of "bus".
      w_.begin_object();
      id("bus", l.bus);
      flag("in_service", l.in_service);
      num("p_load", l.p);
      num("q_load", l.q);
      w_.end_object();
    });
    w_.key("shunt");
    table(kShuntNulls, *nb.shunts, ordinal_keys("shunt_", nb.shunts->size()), [&](const net::Shunt& s) {
      w_.begin_object();
      num("bs", s.b);
      id("bus", s.bus);
      num("gs", s.g);
      // The reader takes a missing flag as in service, so an out-of-service
      // shunt must say so.
      flag("in_service", s.in_service);
      text("shunt_type", "fixed");
      w_.end_object();
    });
    w_.end_object();
    w_.key("system");
    w_.begin_object();
    // The system object does not go through table, so the tally's state is set by hand before the
    // first num.
    table_ = kSystemNulls;
    key_ = nullptr;
    num("baseMVA", nb.base_mva);
    if (const net::Bus* reference = sole_reference_bus(*nb.buses)) {
      id("reference_bus", reference->id);
      num("reference_bus_angle", reference->va);
    }
    w_.end_object();
    w_.end_object();
    // Ends the writing, so that the caller can take the string afterwards.
    w_.flush();
  }

 private:
  // The tables in document order, as the null note names them.
  enum NullTableIndex : std::size_t {
    // These values index both nulls_ and kNullTableNames, so the three must change together.
    // kSystemNulls has to stay last, since it sets the array size and the loop bound in null_note.
    kBranchNulls,
    kBusNulls,
    kDcNulls,
    kGeneratorNulls,
    kLoadNulls,
    kShuntNulls,
    kSystemNulls,
  };
  static constexpr std::size_t kNullSamples = 3;
  // The records of one table holding a null: how many, in which fields, and
  // the keys of the first few.
  static constexpr std::string_view kNullTableNames[] = {
      "branch", "bus", "dc_branch", "generator", "load", "shunt", "system"};
  struct NullTable {
    std::size_t records = 0;
    // Holds views, so a key whose value can be null must outlive the stream. String literals do;
    // the power keys built in cost do not, but cost_expressible has already shown their values to
    // be finite.
    std::set<std::string_view> fields;
    std::vector<std::string> first;  // copies: the keys end with their table
    // Compared by address and never dereferenced. It points into the key vector of the table being
    // written and loses its meaning when that table ends.
    const std::string* last = nullptr;  // the key of the record counted last
  };

  // Needs one key for each row at the same index. Rows are visited in key order, and key_ is set
  // before the row is written so that a null inside it is charged to the right record.
  template <class T, class F>
  void table(NullTableIndex which, const std::vector<T>& rows,
             const std::vector<std::string>& keys, F&& row) {
    table_ = which;
    w_.begin_object();
    for (std::size_t i : sorted_positions(keys)) {
      key_ = &keys[i];
      w_.key(keys[i]);
      row(rows[i]);
    }
    // The keys may be temporaries of the caller, so no pointer to them is kept as current past the
    // last row.
    key_ = nullptr;
    w_.end_object();
  }
  void num(std::string_view key, double v) {
    // The key is written in either case; a missing value shows as null, not as an absent member.
    w_.key(key);
    if (std::isfinite(v)) {
      w_.f64(v);
    } else {
      w_.null();
      null_written(key);
    }
  }
  // Counts the record being written (the key `key_` of table `table_`)
  // once, and the field `key`.
  [[gnu::cold]] void null_written(std::string_view key) {
    NullTable& t = nulls_[table_];
    t.fields.insert(key);
    // Fields of one record arrive in succession, so comparing with the last key is enough to count
    // it once: a bus with null va and vm adds two fields but one record. The records test is
    // needed for the system object, whose null key_ equals the initial value of last.
    if (t.records != 0 && t.last == key_) return;
    ++t.records;
    t.last = key_;
    // Only the first kNullSamples keys are copied, which bounds the length of the note in a large
    // network.
    if (key_ && t.first.size() < kNullSamples) t.first.push_back(*key_);
  }
  // A generator limit: null, and unnamed when it is the open bound `open`
  // (which null reads back as).
  void limit(std::string_view key, double v, double open) {
    // NaN differs from every bound and an infinity on the wrong side differs from this one, so
    // both go through num and are tallied. Only pmax = +inf or pmin = -inf, and likewise for q, is
    // written as null in silence.
    if (v != open) return num(key, v);
    w_.key(key);
    w_.null();
  }
  void id(std::string_view key, std::uint64_t v) {
    w_.key(key);
    char digits[24];
    // A 64-bit unsigned number has at most 20 decimal digits, so the buffer suffices and the
    // conversion cannot fail.
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    w_.string(std::string_view(digits, static_cast<std::size_t>(end - digits)));
  }
  void flag(std::string_view key, bool v) {
    w_.key(key);
    w_.boolean(v);
  }
  void text(std::string_view key, std::string_view v) {
    w_.key(key);
    w_.string(v);
  }

  void bus(const net::Bus& b) {
    // The order of calls is the order in the text, and nothing sorts it later. Underscore precedes
    // the lower-case letters in ASCII, which puts "v_max" and "v_min" before "va" and "vm".
    w_.begin_object();
    id("area", b.area);
    num("base_kv", b.base_kv);
    text("matpower_bustype", bus_type_text(b.kind));
    if (b.name) text("name", *b.name);
    num("v_max", b.vmax);
    num("v_min", b.vmin);
    num("va", b.va);
    num("vm", b.vm);
    id("zone", b.zone);
    w_.end_object();
  }

  void branch(const net::Branch& b) {
    w_.begin_object();
    // Either value makes the branch a transformer: tap 0 with shift 30 is one, tap 1 with shift 0
    // is one, and only zero for both gives a line.
    const bool transformer = nonzero(b.tap) || nonzero(b.shift);
    num("angle_diff_max", b.angmax);
    num("angle_diff_min", b.angmin);
    text("branch_type", transformer ? "transformer" : "line");
    // Terminal charging takes precedence over the plain field when present: 0.01 and 0.03 are
    // written as 0.04.
    num("charging_susceptance", b.charging ? b.charging->b_fr + b.charging->b_to : b.b);
    id("from_bus", b.from);
    flag("in_service", b.in_service);
    // A zero rating is omitted rather than written. The c, a, b sequence follows the sorted key
    // names: emergency, long_term, short_term.
    if (nonzero(b.rate_c)) num("rating_emergency", b.rate_c);
    if (nonzero(b.rate_a)) num("rating_long_term", b.rate_a);
    if (nonzero(b.rate_b)) num("rating_short_term", b.rate_b);
    num("reactance", b.x);
    num("resistance", b.r);
    id("to_bus", b.to);
    if (transformer) {
      num("transformer_phase_shift", b.shift);
      // A tap of 0 stands for the nominal ratio, so a pure phase shifter is written with ratio 1.
      num("transformer_tap_ratio", b.tap == 0.0 ? 1.0 : b.tap);
    }
    w_.end_object();
  }

  void cost(const net::GenCost& c) {
    // Call only for a cost that cost_expressible accepts; the piecewise branch sends its values to
    // the writer without a check for finiteness.
    w_.begin_object();
    const std::size_t k = c.coeffs.size();
    text("cost_curve_type", c.model == 1 ? "piecewise" : "polynomial");
    text("data_type", "cost_curve");
    w_.key("values");
    if (c.model == 1) {
      w_.begin_array();
      for (std::size_t i = 0; i + 1 < k; i += 2) {
        w_.begin_array();
        w_.f64(c.coeffs[i]);
        w_.f64(c.coeffs[i + 1]);
        w_.end_array();
      }
      w_.end_array();
    } else {
      // Powers as keys: "0" for the last coefficient.
      std::vector<std::string> powers(k);
      // The same mapping as in cost_value, highest power first.
      for (std::size_t i = 0; i < k; ++i) powers[i] = count(k - 1 - i);
      w_.begin_object();
      // Powers sort as text, not as numbers: from eleven coefficients on, "10" falls between "1"
      // and "2".
      for (std::size_t i : sorted_positions(powers)) num(powers[i], c.coeffs[i]);
      w_.end_object();
    }
    w_.end_object();
  }

  void generator(const net::Generator& g) {
    w_.begin_object();
    // Decided once, because startup and shutdown costs depend on it too: when the curve cannot be
    // written, they are left out along with it.
    const bool costed = g.cost && cost_expressible(*g.cost);
    id("bus", g.bus);
    text("generator_type", "thermal");
    flag("in_service", g.in_service);
    num("mbase", g.mbase);
    if (costed) {
      w_.key("p_cost");
      cost(*g.cost);
    }
    // The four limits use limit instead of num so that an unbounded generator does not appear in
    // the null note.
    limit("p_max", g.pmax, kNoBound);
    limit("p_min", g.pmin, -kNoBound);
    num("pg", g.pg);
    limit("q_max", g.qmax, kNoBound);
    limit("q_min", g.qmin, -kNoBound);
    num("qg", g.qg);
    if (costed && nonzero(g.cost->shutdown)) num("shutdown_cost", g.cost->shutdown);
    if (costed && nonzero(g.cost->startup)) num("startup_cost", g.cost->startup);
    num("vg", g.vg);
    w_.end_object();
  }

  void dc(const net::Hvdc& h) {
    // In sorted order a digit precedes the underscore, hence "loss0" before "loss_factor".
    w_.begin_object();
    id("from_bus", h.from);
    flag("in_service", h.in_service);
    num("loss0", h.loss0);
    num("loss_factor", h.loss1);
    num("pf", h.pf);
    num("pmax", h.pmax);
    num("pmin", h.pmin);
    num("pt", h.pt);
    num("qf", h.qf);
    num("qmaxf", h.qmaxf);
    num("qmaxt", h.qmaxt);
    num("qminf", h.qminf);
    num("qmint", h.qmint);
    num("qt", h.qt);
    id("to_bus", h.to);
    num("vf", h.vf);
    num("vt", h.vt);
    w_.end_object();
  }

  json::Writer w_;
  // Together with key_ this tells null_written where to charge a null, so both must be right
  // before any call to num.
  NullTableIndex table_ = kSystemNulls;
  const std::string* key_ = nullptr;  // of the record being written
  NullTable nulls_[kSystemNulls + 1];
};

}  // namespace

// The tree road. Each record is built, closed with done and stored under its key, and the order of
// the puts has no effect on the result.
json::Value document_value(const net::BalancedNetwork& network, LossReport& losses) {
  const net::NetworkBody& nb = network.body();
  loss_notes(network, losses);

  ObjectBuilder buses;
  buses.reserve(nb.buses->size());
  for (const net::Bus& b : *nb.buses) {
    ObjectBuilder d;
    d.num("base_kv", b.base_kv);
    d.text("matpower_bustype", bus_type_text(b.kind));
    d.num("vm", b.vm);
    d.num("va", b.va);
    d.num("v_min", b.vmin);
    d.num("v_max", b.vmax);
    d.id("area", b.area);
    d.id("zone", b.zone);
    if (b.name) d.text("name", *b.name);
    buses.put(count(b.id), d.done());
  }

  ObjectBuilder loads;
  loads.reserve(nb.loads->size());
  for (std::size_t i = 0; i < nb.loads->size(); ++i) {
    const net::Load& l = (*nb.loads)[i];
    ObjectBuilder d;
    d.id("bus", l.bus);
    d.num("p_load", l.p);
    d.num("q_load", l.q);
    d.flag("in_service", l.in_service);
    // Numbered from 1 over the whole table, as ordinal_keys does for the text, so both roads give
    // a load the same key.
    loads.put("load_" + count(i + 1), d.done());
  }

  ObjectBuilder shunts;
  shunts.reserve(nb.shunts->size());
  for (std::size_t i = 0; i < nb.shunts->size(); ++i) {
    const net::Shunt& s = (*nb.shunts)[i];
    ObjectBuilder d;
    d.id("bus", s.bus);
    d.text("shunt_type", "fixed");
    d.num("gs", s.g);
    d.num("bs", s.b);
    // The reader takes a missing flag as in service, so an out-of-service
    // shunt must say so.
    d.flag("in_service", s.in_service);
    shunts.put("shunt_" + count(i + 1), d.done());
  }

  ObjectBuilder branches;
  branches.reserve(nb.branches->size());
  for (std::size_t i = 0; i < nb.branches->size(); ++i) {
    const net::Branch& b = (*nb.branches)[i];
    ObjectBuilder d;
    d.id("from_bus", b.from);
    d.id("to_bus", b.to);
    d.num("resistance", b.r);
    d.num("reactance", b.x);
    // The same choice of charging, transformer test and substitute ratio as in
    // DocumentStream::branch.
    d.num("charging_susceptance", b.charging ? b.charging->b_fr + b.charging->b_to : b.b);
    d.flag("in_service", b.in_service);
    d.num("angle_diff_min", b.angmin);
    d.num("angle_diff_max", b.angmax);
    const bool transformer = nonzero(b.tap) || nonzero(b.shift);
    d.text("branch_type", transformer ? "transformer" : "line");
    if (transformer) {
      d.num("transformer_tap_ratio", b.tap == 0.0 ? 1.0 : b.tap);
      d.num("transformer_phase_shift", b.shift);
    }
    if (nonzero(b.rate_a)) d.num("rating_long_term", b.rate_a);
    if (nonzero(b.rate_b)) d.num("rating_short_term", b.rate_b);
    if (nonzero(b.rate_c)) d.num("rating_emergency", b.rate_c);
    branches.put(count(i + 1), d.done());
  }

  ObjectBuilder gens;
  gens.reserve(nb.generators->size());
  for (std::size_t i = 0; i < nb.generators->size(); ++i) {
    const net::Generator& g = (*nb.generators)[i];
    ObjectBuilder d;
    d.id("bus", g.bus);
    d.text("generator_type", "thermal");
    d.flag("in_service", g.in_service);
    d.num("pg", g.pg);
    d.num("qg", g.qg);
    d.num("vg", g.vg);
    d.num("mbase", g.mbase);
    // An open limit becomes null through num like any other non-finite value; the distinction
    // matters only to the reports.
    d.num("p_min", g.pmin);
    d.num("p_max", g.pmax);
    d.num("q_min", g.qmin);
    d.num("q_max", g.qmax);
    if (g.cost) {
      // Startup and shutdown costs sit inside this test so that they appear only beside a written
      // curve.
      if (auto cost = cost_value(*g.cost)) {
        d.put("p_cost", std::move(*cost));
        if (nonzero(g.cost->startup)) d.num("startup_cost", g.cost->startup);
        if (nonzero(g.cost->shutdown)) d.num("shutdown_cost", g.cost->shutdown);
      }
    }
    gens.put(count(i + 1), d.done());
  }
  ObjectBuilder dc;
  dc.reserve(nb.hvdc->size());
  for (std::size_t i = 0; i < nb.hvdc->size(); ++i) {
    const net::Hvdc& h = (*nb.hvdc)[i];
    ObjectBuilder d;
    d.id("from_bus", h.from);
    d.id("to_bus", h.to);
    d.flag("in_service", h.in_service);
    d.num("pf", h.pf);
    d.num("pt", h.pt);
    d.num("qf", h.qf);
    d.num("qt", h.qt);
    d.num("vf", h.vf);
    d.num("vt", h.vt);
    d.num("pmin", h.pmin);
    d.num("pmax", h.pmax);
    d.num("qminf", h.qminf);
    d.num("qmaxf", h.qmaxf);
    d.num("qmint", h.qmint);
    d.num("qmaxt", h.qmaxt);
    d.num("loss0", h.loss0);
    d.num("loss_factor", h.loss1);
    dc.put(count(i + 1), d.done());
  }

  ObjectBuilder system;
  system.num("baseMVA", nb.base_mva);
  // With no reference or several, both members are absent rather than null, and loss_notes has
  // already said so.
  if (const net::Bus* reference = sole_reference_bus(*nb.buses)) {
    system.id("reference_bus", reference->id);
    system.num("reference_bus_angle", reference->va);
  }

  ObjectBuilder elements;
  elements.put("bus", buses.done());
  elements.put("load", loads.done());
  elements.put("shunt", shunts.done());
  elements.put("branch", branches.done());
  elements.put("generator", gens.done());
  elements.put("dc_branch", dc.done());
  ObjectBuilder doc;
  doc.put("elements", elements.done());
  doc.put("system", system.done());
  return doc.done();
}

EgretText write_json(const net::BalancedNetwork& network, LossReport& report) {
  // Run before the stream so that its notes precede the one about nulls.
  loss_notes(network, report);
  std::string text;
  // A little above the usual size of each record, so the text grows once.
  text.reserve(1024 + 340 * network->buses->size() + 480 * network->branches->size() +
               130 * network->loads->size() + 160 * network->shunts->size() +
               700 * (network->generators->size() + network->hvdc->size()));
  DocumentStream stream(text);
  stream.write(network.body());
  // Must come after write, which fills the tallies; an empty text means no null needs a mention,
  // and no note is added.
  if (std::string note = stream.null_note(); !note.empty())
    report.add_note(WriterKind::NotANumber, "record", "", stream.null_records(), std::move(note));
  // The string is moved out only now, when the stream has nothing more to write to it.
  return EgretText{std::move(text)};
}

// For callers that want only the text: the report is still built, then discarded.
EgretText write_json(const net::BalancedNetwork& network) {
  LossReport losses;
  return write_json(network, losses);
}

}  // namespace kelvane::tx::format::egret
