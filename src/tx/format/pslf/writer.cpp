// Writing a balanced network as a PSLF EPC case, with the notes that report
// what the text cannot carry.
#include "tx/format/pslf/writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::tx::format::pslf {
namespace {

namespace net = network;
using core::diagnostic::WriterKind;
using core::json::Value;

using core::num::u64_text;

// Points into the map instead of copying, so the result is usable only while the network keeps the
// entry. Null means the key is absent; a key that holds some other JSON type still gives a
// pointer, and the two helpers below do the type check.
const Value* extra(const net::Extras& extras, std::string_view key) {
  auto it = extras.find(key);
  return it == extras.end() ? nullptr : &it->second;
}

// Absent, not a number and not finite all give the same empty result, so callers need one fallback
// path only.
std::optional<double> finite_number(const net::Extras& extras, std::string_view key) {
  const Value* v = extra(extras, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->number_f64();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// An empty string still gives a non-null pointer; null is kept for an absent key or a value of
// another type.
const std::string* string_extra(const net::Extras& extras, std::string_view key) {
  const Value* v = extra(extras, key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Circuit and section texts: the characters that would break the record
// become underscores.
std::string record_safe(std::string_view text) {
  // Works byte for byte, so the length never changes: "A 1/2" becomes "A_1_2". Two different texts
  // can end up equal ("a b" and "a:b" both give "a_b"), which is why circuits go through UniqueIds
  // after this step and not before.
  std::string out(text);
  for (char& c : out) {
    if (c == '"' || c == ':' || c == ' ' || c == '\t' || c == '/' || c == '\r' || c == '\n')
      c = '_';
  }
  return out;
}

// Decides which section a branch is written in, and with that its whole record layout. A tap of
// exactly 1.0 makes it a transformer; only 0 for both values makes it a line. Counting, writing
// and loss notes share this test, so each branch lands in exactly one of the two sections.
bool line_branch(const net::Branch& b) {
  return b.tap == 0.0 && b.shift == 0.0;
}

// |s - t| within 1e-9 of the larger magnitude (at least 1); NaN disagrees.
bool agrees(double s, double t) {
  if (std::isnan(s) || std::isnan(t)) return false;
  // The floor of 1 makes the tolerance absolute for small values: 0 and 5e-10 agree. Above it the
  // tolerance is relative: for 1000 it is 1e-6, so 1000 and 1000.0000005 agree while 1000 and
  // 1000.00001 do not.
  const double scale = std::max({1.0, std::fabs(s), std::fabs(t)});
  return std::fabs(s - t) <= 1e-9 * scale;
}

// The identifiers given out per key (a bus or an ordered bus pair): the
// preferred text when the key has not used it, else the first free of "1",
// "2", "3", ... Ordinals up to 64 are bits; other texts live in a set that
// exists only for keys that need one, so a pass costs one hash lookup per
// record and stays linear however many records share a key.
template <class Key>
class UniqueIds {
 public:
  // `dense`: bus number -> 1 + bus position (0: none), or empty. Keys whose
  // (first) bus has a position use plain arrays, in the order records
  // usually come; the hash map takes the rest.
  explicit UniqueIds(const std::vector<std::uint32_t>& dense, std::size_t buses) : dense_(dense) {
    // One inline slot per bus position. An empty `dense` leaves near_ empty too, and then slot()
    // sends every key to the hash map.
    if (!dense.empty()) near_.resize(buses);
  }
  // With the dense array in use the map receives only the keys that miss their inline slot, so
  // room for all of them would mostly be wasted.
  void reserve(std::size_t keys) {
    if (dense_.empty()) used_.reserve(keys);
  }
  // Identifiers are handed out in call order and never held back for later records. If a bus has
  // loads that prefer "1", "1" and "2", the first gets "1", the second falls through to the lowest
  // free ordinal "2", and the third, finding "2" taken, gets "3".
  std::string allocate(const Key& key, std::optional<std::string_view> preferred) {
    Used& u = slot(key);
    if (preferred) {
      // A text such as "01" is not a canonical ordinal, so it goes to the set and does not clash
      // with "1". A taken ordinal leaves this branch without returning and reaches the search
      // below.
      if (const int k = small_ordinal(*preferred); k > 0) {
        const std::uint64_t bit = std::uint64_t{1} << (k - 1);
        if (!(u.small & bit)) {
          u.small |= bit;
          return std::string(*preferred);
        }
      } else if (!u.others || !u.others->contains(*preferred)) {
        others(u).emplace(*preferred);
        return std::string(*preferred);
      }
    }
    // At least one bit is clear here, so countr_one is at most 63 and the shift stays defined;
    // with all 64 bits set it would shift by 64. For example, with ordinals 1, 2 and 4 taken
    // (binary 1011) countr_one gives 2, bit 2 is set and the result is "3".
    if (~u.small != 0) {
      const int k = std::countr_one(u.small);
      u.small |= std::uint64_t{1} << k;
      return std::to_string(k + 1);
    }
    // Every ordinal below next_large is taken, and nothing is ever freed.
    for (;; ++u.next_large) {
      // Preferred texts above 64 share the set with these ordinals. If a record already took "65"
      // by preference, the first search passes over it and gives "66".
      std::string candidate = std::to_string(u.next_large);
      if (!u.others || !u.others->contains(candidate)) {
        // Moves past the ordinal just given, so the next search on this key does not test it
        // again. The insert that follows lets a later preferred text with the same digits be seen
        // as taken.
        ++u.next_large;
        others(u).insert(candidate);
        return candidate;
      }
    }
  }

 private:
  struct Used {
    std::uint64_t small = 0;  // bit k: ordinal k + 1 taken
    // The first ordinal that has no bit in `small`.
    std::uint64_t next_large = 65;
    // Null until a text outside 1 to 64 is given out. The std::less<> comparator allows a lookup
    // by string_view without building a string. Copying a Used would share the set and not
    // duplicate it.
    std::shared_ptr<std::set<std::string, std::less<>>> others;
  };
  static std::set<std::string, std::less<>>& others(Used& u) {
    if (!u.others) u.others = std::make_shared<std::set<std::string, std::less<>>>();
    return *u.others;
  }
  // 1..64 written canonically (no sign, no leading zero), else 0.
  static int small_ordinal(std::string_view t) {
    // Texts of three or more characters are refused before any arithmetic. "64" gives 64 and uses
    // the last bit; "0", "07", "65" and "A" give 0 and are handled as plain texts.
    if (t.empty() || t.size() > 2 || t[0] < '1' || t[0] > '9') return 0;
    int k = t[0] - '0';
    if (t.size() == 2) {
      if (t[1] < '0' || t[1] > '9') return 0;
      k = k * 10 + (t[1] - '0');
    }
    return k <= 64 ? k : 0;
  }
  struct Near {
    // Tells an unused slot from one that holds a key equal to the default Key{}, which comparing
    // keys alone could not do.
    bool full = false;
    Key key{};
    Used used;
  };
  static std::uint64_t bus_of(const std::uint64_t& key) { return key; }
  // Only the first bus picks the inline slot, so the pairs (5, 7) and (5, 9) compete for the same
  // one: whichever comes first keeps it and the other lives in used_.
  static std::uint64_t bus_of(const BusPair& key) { return key.first; }
  // Finds or creates the state of a key. An inline slot is claimed by the first key that reaches
  // it and never changes hands, so a given key resolves to the same Used on every call. If it
  // could move between near_ and used_, its record of taken identifiers would split and duplicates
  // could be given out.
  Used& slot(const Key& key) {
    const std::uint64_t bus = bus_of(key);
    // Bus numbers beyond the array, and numbers no bus has, are valid input here: a record may
    // refer to a bus the network does not list. They go to the hash map.
    if (bus < dense_.size() && dense_[bus] != 0) {
      Near& n = near_[dense_[bus] - 1];
      if (!n.full) {
        n.full = true;
        n.key = key;
      }
      if (n.key == key) return n.used;
    }
    return *used_.try_emplace(key).first;
  }
  // Held by reference: the writer's array must be built before a UniqueIds is constructed and must
  // not change while one is alive.
  const std::vector<std::uint32_t>& dense_;
  std::vector<Near> near_;
  core::table::FlatMap<Key, Used> used_;
};

using BusIds = UniqueIds<net::BusNumber>;
using PairIds = UniqueIds<BusPair>;

// What the other sections repeat about a bus. The name is a view into the network's own string, so
// the network must outlive the entry. The defaults are what a record gets when its bus is unknown:
// empty name, 0 kV, area 1 and zone 1.
struct DirEntry {
  std::string_view name;
  double base_kv = 0.0;
  std::uint64_t area = 1;
  std::uint64_t zone = 1;
};

// The factor that restates a per-unit impedance on `from` MVA on the base
// `to` MVA, 1 when either base is 0, negative or not finite.
bool epc_base_usable(double base) {
  return base > 0.0 && std::isfinite(base);
}
// A per-unit impedance grows with the base it is stated on, hence to / from: 0.1 on 50 MVA
// restated on 100 MVA is 0.1 * 100 / 50 = 0.2. The fallback of 1 leaves the number as it was, and
// report_transformers_3w words its entry by the same test.
double epc_rebase_ratio(double to, double from) {
  return epc_base_usable(to) && epc_base_usable(from) ? to / from : 1.0;
}

// Holds the state of one write. The section methods append to out_ in file order and, as they go,
// set changed_ and non_finite_ and send notes about single records. loss_report then turns those
// totals, and a fresh pass over the network, into the remaining notes. The bus directory and
// setpoints_ must be filled before the first section, and the loss report must come after the last
// one.
class EpcWriter {
 public:
  EpcWriter(const net::BalancedNetwork& net, LossReport& losses)
      : net_(net), losses_(losses), notes_(losses) {}
  EpcOutput write();

 private:
  // Numeric columns that hold doubles pass through here, so that non_finite_ reflects the whole
  // text. The short form refuses non-finite values, which then reach append_plain and come out as
  // its sentinel.
  void num(double v) {
    if (!std::isfinite(v)) non_finite_ = true;
    if (append_short(v)) return;
    core::num::append_plain(out_, v, {.non_finite = core::num::PlainOpts::NonFinite::Sentinel});
  }
  // A finite value below 1e11 with at most four decimals: the fewest
  // decimals whose integer m gives back the value as m / 10^k (one correctly
  // rounded division, as a reader computes it), which is the shortest form.
  bool append_short(double v) {
    static constexpr double kPow10[] = {1, 10, 100, 1000, 10000};
    const double a = std::fabs(v);
    // The negated comparison turns away NaN as well as infinity and large values. Below 1e11 the
    // scaled value stays under 1e15, which is less than 2^53, so the rounded m is an exact integer
    // and also fits the 64-bit cast.
    if (!(a < 1e11)) return false;
    for (int k = 0; k <= 4; ++k) {
      // For 12.5, k = 0 gives 12 and 12 / 1 is not 12.5; k = 1 gives 125 and 125 / 10 is, so the
      // digits are "125" with one decimal. A value such as 1.0 / 3 fails for every k and is left
      // to append_plain.
      const double m = std::nearbyint(a * kPow10[k]);
      if (m / kPow10[k] != a) continue;
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(m));
      const auto n = static_cast<std::size_t>(r.ptr - buf);
      const auto decimals = static_cast<std::size_t>(k);
      // Uses the sign bit and not v < 0, so negative zero is written as "-0" and keeps its sign.
      if (std::signbit(v)) out_.push_back('-');
      if (decimals == 0) {
        out_.append(buf, n);
      } else if (n <= decimals) {
        // Fewer digits than decimals need zeros after the point: 0.05 has m = 5 and k = 2, so one
        // zero is added before the 5, giving "0.05".
        out_ += "0.";
        out_.append(decimals - n, '0');
        out_.append(buf, n);
      } else {
        // The point goes before the last `decimals` digits: "125" with one decimal becomes "12.5".
        out_.append(buf, n - decimals);
        out_.push_back('.');
        out_.append(buf + (n - decimals), decimals);
      }
      return true;
    }
    return false;
  }
  void sp() { out_.push_back(' '); }
  void field(double v) {
    sp();
    num(v);
  }
  void uint(std::uint64_t v) {
    // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its
    // error code needs no check.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  // A token that is exactly ":" splits the record, quoted or not; the reader
  // trims names and ids, so a leading blank keeps it a text.
  void quoted_text(std::string_view text) {
    // Adds the quotes only and does not look for a quote inside the text. Callers pass ordinals,
    // texts cleaned by record_safe or device_id, or the lone colon from bus_name.
    out_.push_back('"');
    out_ += text == ":" ? std::string_view(" :") : text;
    out_.push_back('"');
  }
  // A quoted text with its double quotes and line breaks made blanks (each
  // text changed counts once).
  void bus_name(std::string_view name) {
    if (name == ":") return quoted_text(name);
    out_.push_back('"');
    if (name.find_first_of("\"\r\n") == std::string_view::npos) {
      out_ += name;
    } else {
      // Counts texts as they are written, not distinct names: a bus with a double quote in its
      // name and two loads adds three, once in the bus section and once per load record.
      ++changed_;
      for (char c : name) out_.push_back(c == '"' || c == '\r' || c == '\n' ? ' ' : c);
    }
    out_.push_back('"');
  }
  const DirEntry& dir(std::uint64_t bus) const {
    static const DirEntry kNone{};
    // An empty dense_ means the hash map is in use. The array form is never empty, as
    // build_directory gives it at least one element even for a network without buses.
    if (!dense_.empty()) {
      if (bus >= dense_.size() || dense_[bus] == 0) return kNone;
      return entries_[dense_[bus] - 1];
    }
    const std::uint32_t* d = directory_.find(bus);
    return d ? entries_[*d - 1] : kNone;
  }
  void build_directory();
  // bus, quoted name, base kV
  void bus_ref(std::uint64_t bus) {
    // A bus the network does not list still yields all three columns, with an empty name and 0 kV,
    // so the columns after it keep their places.
    const DirEntry& d = dir(bus);
    uint(bus);
    sp();
    bus_name(d.name);
    field(d.base_kv);
  }
  void note(WriterKind kind, std::string message) { notes_(kind, std::move(message)); }
  // The count is joined directly to the text, so each text begins with a blank. A count of 0 makes
  // no note.
  void counted(std::uint64_t n, WriterKind kind, std::string text) {
    if (n > 0) note(kind, u64_text(n) + text);
  }
  std::string device_id(const net::Extras& extras, std::uint64_t bus, BusIds& ids);

  void buses();
  void loads();
  void shunts();
  void line_branches();
  void transformers();
  void generators();
  void dc();
  void loss_report();
  // Solved flows and controls met while the branches are passed.
  struct BranchLossCounts {
    std::uint64_t solutions = 0, controls = 0;
  };
  void note_hvdc_storage_and_costs();
  void note_branch_losses(LossReport& angles, LossReport& zero_taps, BranchLossCounts& counts);
  void note_other_losses(const BranchLossCounts& counts);
  void report_transformers_3w(LossReport& report);
  void report_generators_and_dc_lines(LossReport& report);

  const net::BalancedNetwork& net_;
  LossReport& losses_;  // what the write loses beyond the counted notes
  NotePlace notes_;     // the counted notes, before those losses
  std::string out_;
  // Bus number -> 1 + position in entries_: a plain array when the numbers
  // are dense enough, else a hash map.
  std::vector<DirEntry> entries_;
  std::vector<std::uint32_t> dense_;
  core::table::FlatMap<std::uint64_t, std::uint32_t> directory_;
  // Bus number to the voltage setpoint of its first generator, in network order, with a positive
  // finite vg. Read by buses() and generators() where a bus has no base kV.
  std::unordered_map<std::uint64_t, double> setpoints_;
  // Quoted texts in which a character was replaced, added up over all sections.
  std::uint64_t changed_ = 0;
  // Set once any number written was NaN or infinite, and never cleared.
  bool non_finite_ = false;
};

// The id stored in the extras is only a preference: it is trimmed, ignored when blank, and has its
// quotes replaced, so A"1 becomes A 1. Blanks inside it may stay because the id is written in
// quotes. If another device of the same section and bus already has that id, allocate gives a
// number instead.
std::string EpcWriter::device_id(const net::Extras& extras, std::uint64_t bus, BusIds& ids) {
  std::optional<std::string> preferred;
  if (const std::string* s = string_extra(extras, "id")) {
    std::string_view t = core::text::trim(*s);
    if (!t.empty()) {
      std::string clean = replace_line_breaks(std::string(t), {U'"'}, U' ');
      if (clean != t) ++changed_;
      preferred = std::move(clean);
    }
  }
  return ids.allocate(bus, preferred ? std::optional<std::string_view>(*preferred) : std::nullopt);
}

void EpcWriter::buses() {
  const auto& buses = *net_->buses;
  // The count in brackets must equal the number of records that follow, which is why sections that
  // write only some of the branches count them first.
  out_ += "bus data [" + u64_text(buses.size()) + "] ty vsched volt angle ar zone vmax vmin\n";
  for (const net::Bus& b : buses) {
    uint(b.id);
    sp();
    bus_name(b.name ? std::string_view(*b.name) : std::string_view());
    field(b.base_kv);
    out_ += " : ";
    // Any kind other than the three named is written as type 1.
    switch (b.kind) {
      case net::BusType::pv:
        out_ += '2';
        break;
      case net::BusType::ref:
        out_ += '0';
        break;
      case net::BusType::isolated:
        out_ += '4';
        break;
      default:
        out_ += '1';
        break;
    }
    double vsched = b.vm;
    // A generator states its setpoint as reg_kv, a product with the base kV, so without a base it
    // has nowhere to put it. The bus's scheduled voltage carries it instead: with base 0, vm 1.0
    // and a first generator at 1.02, the record has vsched 1.02 and volt 1.0. The negated test
    // also covers a NaN base.
    if (!(b.base_kv > 0.0)) {
      if (auto it = setpoints_.find(b.id); it != setpoints_.end()) vsched = it->second;
    }
    field(vsched);
    field(b.vm);
    field(b.va);
    sp();
    uint(b.area);
    sp();
    uint(b.zone);
    field(b.vmax);
    field(b.vmin);
    out_ += '\n';
  }
}

// Splits each load into constant power, current and impedance parts. The split comes from a ZIP
// model if there is one, else from the pslf_ extras unless the model is exponential. It is used
// only if its parts add up to the typed p and q; otherwise the typed values are written as
// constant power, because they are what the network states now.
void EpcWriter::loads() {
  const auto& loads = *net_->loads;
  if (loads.empty()) return;
  out_ += "load data [" + u64_text(loads.size()) +
          "] id long_id st mw mvar mw_i mvar_i mw_z mvar_z ar zone\n";
  // Local to the section, so identifiers are unique per bus among loads only; a shunt on the same
  // bus may also be "1".
  BusIds ids(dense_, entries_.size());
  ids.reserve(loads.size());
  for (const net::Load& l : loads) {
    const std::string bus = u64_text(l.bus);
    // Pairs of MW and Mvar in column order: constant power, then current, then impedance. It
    // starts as all constant power, so a branch that finds no usable split can leave it alone.
    std::array<double, 6> v{l.p, l.q, 0, 0, 0, 0};
    const auto typed = std::array<double, 6>{l.p, l.q, 0, 0, 0, 0};
    if (l.voltage_model && std::holds_alternative<net::LoadZip>(*l.voltage_model)) {
      const auto& z = std::get<net::LoadZip>(*l.voltage_model);
      // With parts 60, 30 and 10 and p = 100 the split is kept. If p is 120 the sum no longer
      // matches, and the record has 120 as constant power and 0 for the rest. P and q must both
      // match, since one stale part discredits the whole model.
      if (agrees(z.p_constant_power + z.p_constant_current + z.p_constant_impedance, l.p) &&
          agrees(z.q_constant_power + z.q_constant_current + z.q_constant_impedance, l.q)) {
        v = {z.p_constant_power,   z.q_constant_power,     z.p_constant_current,
             z.q_constant_current, z.p_constant_impedance, z.q_constant_impedance};
        if (z.v_nom)
          note(WriterKind::FieldDropped,
               "PSLF load at bus " + bus + ": nominal voltage has no load data field; dropped");
        if (z.load_type || z.scaling)
          note(WriterKind::FieldDropped, "PSLF load at bus " + bus +
                                             ": PSS/E load type/scaling has no load data field; "
                                             "dropped");
      } else {
        note(WriterKind::ValueSubstituted,
             "PSLF load at bus " + bus +
                 ": stale voltage model components did not match typed p/q; wrote typed p/q as "
                 "constant power");
      }
    } else if (l.voltage_model && std::holds_alternative<net::LoadExponential>(*l.voltage_model)) {
      note(WriterKind::FieldDropped, "PSLF load at bus " + bus +
                                         ": exponential voltage model has no PSLF load data "
                                         "columns; wrote typed p/q as constant power");
    } else {
      static constexpr std::string_view kKeys[] = {"pslf_mw",     "pslf_mvar", "pslf_mw_i",
                                                   "pslf_mvar_i", "pslf_mw_z", "pslf_mvar_z"};
      bool any = false;
      // Missing or non-finite extras keep the starting value of their column. An extra pslf_mw_i
      // of 20 alone beside p = 100 therefore sums to 120, fails the check below and is discarded,
      // whereas pslf_mw 80 with pslf_mw_i 20 passes.
      for (std::size_t k = 0; k < 6; ++k) {
        any = any || extra(l.extras, kKeys[k]);
        if (auto x = finite_number(l.extras, kKeys[k])) v[k] = *x;
      }
      // The test of `any` keeps a load without such extras from being called stale: a NaN p or q
      // never agrees, not even with itself.
      if (any && !(agrees(v[0] + v[2] + v[4], l.p) && agrees(v[1] + v[3] + v[5], l.q))) {
        note(WriterKind::ValueSubstituted,
             "PSLF load at bus " + bus +
                 ": stale PSLF load extras did not match typed p/q; wrote typed p/q as constant "
                 "power");
        v = typed;
      }
    }
    bus_ref(l.bus);
    sp();
    quoted_text(device_id(l.extras, l.bus, ids));
    out_ += " \"load\" : ";
    out_ += l.in_service ? '1' : '0';
    for (double x : v) field(x);
    // Area and zone are those of the bus, since the load's own record is where a reader expects
    // them repeated.
    const DirEntry& d = dir(l.bus);
    sp();
    uint(d.area);
    sp();
    uint(d.zone);
    out_ += '\n';
  }
}

void EpcWriter::shunts() {
  const auto& shunts = *net_->shunts;
  if (shunts.empty()) return;
  out_ +=
      "shunt data [" + u64_text(shunts.size()) + "] id ck se long_id st ar zone pu_mw pu_mvar\n";
  BusIds ids(dense_, entries_.size());
  ids.reserve(shunts.size());
  const double base = net_->base_mva;
  // Restates a value on the system base: 5 on a base of 100 gives 0.05. A base of 0 or one that is
  // not finite gives 0 instead of a division that could put infinity or NaN in the text.
  auto per_unit = [&](double v) { return (base == 0.0 || !std::isfinite(base)) ? 0.0 : v / base; };
  for (const net::Shunt& s : shunts) {
    bus_ref(s.bus);
    sp();
    quoted_text(device_id(s.extras, s.bus, ids));
    out_ += " : ";
    out_ += s.in_service ? '1' : '0';
    const DirEntry& d = dir(s.bus);
    sp();
    uint(d.area);
    sp();
    uint(d.zone);
    auto pu_mw = finite_number(s.extras, "pslf_pu_mw");
    if (!pu_mw) pu_mw = finite_number(s.extras, "pslf_pu_g");
    auto pu_mvar = finite_number(s.extras, "pslf_pu_mvar");
    if (!pu_mvar) pu_mvar = finite_number(s.extras, "pslf_pu_b");
    field(pu_mw ? *pu_mw : per_unit(s.g));
    field(pu_mvar ? *pu_mvar : per_unit(s.b));
    out_ += '\n';
  }
}

void EpcWriter::line_branches() {
  const auto& branches = *net_->branches;
  std::size_t n = 0;
  // Must use the same test as the writing loop below, because the total becomes the count in the
  // header. With no lines the section is left out altogether.
  for (const auto& b : branches) n += line_branch(b);
  if (n == 0) return;
  out_ +=
      "branch data [" + u64_text(n) + "] ck se long_id st resist react charge rate1 rate2 rate3\n";
  // Keys are ordered pairs: a line from 1 to 2 and a line from 2 to 1 are separate keys and can
  // both be circuit "1".
  PairIds circuits(dense_, entries_.size());
  circuits.reserve(n);
  for (const net::Branch& b : branches) {
    if (!line_branch(b)) continue;
    bus_ref(b.from);
    sp();
    bus_ref(b.to);
    sp();
    std::optional<std::string> preferred;
    if (const std::string* c = string_extra(b.extras, "pslf_circuit")) preferred = record_safe(*c);
    quoted_text(circuits.allocate(
        {b.from, b.to}, preferred ? std::optional<std::string_view>(*preferred) : std::nullopt));
    sp();
    const Value* section = extra(b.extras, "pslf_section_id");
    if (section && section->is_number() && std::isfinite(section->number_f64())) {
      num(section->number_f64());
    } else if (section && section->is_string()) {
      // Written without quotes, so a blank inside would split it into two columns; "a b" goes out
      // as a_b.
      out_ += record_safe(section->as_string());
    } else {
      out_ += '1';
    }
    out_ += " \"line\" : ";
    out_ += b.in_service ? '1' : '0';
    field(b.r);
    field(b.x);
    // The record has one charging column, so the two ends are added: 0.02 and 0.03 give 0.05.
    // note_branch_losses counts the lines where the ends differ or have conductance.
    field(b.charging ? b.charging->b_fr + b.charging->b_to : b.b);
    field(b.rate_a);
    field(b.rate_b);
    field(b.rate_c);
    out_ += '\n';
  }
}

void EpcWriter::transformers() {
  const auto& branches = *net_->branches;
  const auto& t3 = *net_->transformers_3w;
  // Two-winding and three-winding transformers share one section, so the header count covers both.
  std::size_t n = t3.size();
  for (const auto& b : branches) n += !line_branch(b);
  if (n == 0) return;
  out_ += "transformer data [" + u64_text(n) + "]\n";
  // Both transformer kinds draw on this one allocator. A three-winding record is keyed by its
  // first two buses, so it cannot get the circuit of a two-winding transformer between the same
  // buses in the same order.
  PairIds circuits(dense_, entries_.size());
  circuits.reserve(n);
  auto circuit = [&](const net::Extras& extras, std::uint64_t from, std::uint64_t to) {
    std::optional<std::string> preferred;
    if (const std::string* c = string_extra(extras, "pslf_circuit")) preferred = record_safe(*c);
    return circuits.allocate(
        {from, to}, preferred ? std::optional<std::string_view>(*preferred) : std::nullopt);
  };
  // Writes the numeric part of a two-winding record: 21 values, a slash that continues the record,
  // then 17 values on a second line. The array positions, counted from 0, are the column
  // positions, so moving an index moves the value to another column.
  auto values = [&](const std::array<double, 21>& line1, const std::array<double, 17>& line2) {
    out_ += " :";
    for (double v : line1) field(v);
    out_ += " /\n";
    bool first = true;
    for (double v : line2) {
      if (!first) sp();
      first = false;
      num(v);
    }
    out_ += '\n';
  };
  for (const net::Branch& b : branches) {
    if (line_branch(b)) continue;
    bus_ref(b.from);
    sp();
    bus_ref(b.to);
    sp();
    quoted_text(circuit(b.extras, b.from, b.to));
    out_ += " 1 \"xfmr\"";
    // Starts at zero, so each position not set below is written as 0.
    std::array<double, 21> l1{};
    std::array<double, 17> l2{};
    l1[0] = b.in_service ? 1 : 0;
    auto tbase = finite_number(b.extras, "pslf_tbase");
    l1[14] = tbase ? *tbase : net_->base_mva;
    l1[15] = b.r;
    l1[16] = b.x;
    l2[6] = b.rate_a;
    l2[7] = b.rate_b;
    l2[8] = b.rate_c;
    l2[10] = b.shift;
    // A branch gets here with a tap of 0 only when its shift is not 0. Zero means no ratio was
    // stated, so the nominal 1.0 is written.
    l2[16] = b.tap == 0.0 ? 1.0 : b.tap;
    values(l1, l2);
  }
  for (const net::Transformer3W& t : t3) {
    const auto& w = t.windings;
    bus_ref(w[0].bus);
    sp();
    bus_ref(w[1].bus);
    sp();
    quoted_text(circuit(t.extras, w[0].bus, w[1].bus));
    out_ += " 1 ";
    std::string name = t.name ? *t.name : std::string();
    bus_name(name);
    std::array<double, 21> l1{};
    std::array<double, 17> l2{};
    l1[0] = t.in_service ? 1 : 0;
    l1[9] = static_cast<double>(w[2].bus);
    // Every impedance of the record is on the one base of position 14.
    const double base = t.z[0].base_mva;
    // Brings an impedance to the base of z[0]: with z[0] on 100 MVA and this one on 50, r and x
    // are doubled. When either base is unusable they are written as they stand.
    auto on_base = [&](const net::Impedance& z) {
      const double scale = epc_rebase_ratio(base, z.base_mva);
      return std::pair{z.r * scale, z.x * scale};
    };
    l1[14] = base;
    l1[15] = t.z[0].r;
    l1[16] = t.z[0].x;
    // The record takes z[2] before z[1], so the order here is not that of the array.
    std::tie(l1[17], l1[18]) = on_base(t.z[2]);
    std::tie(l1[19], l1[20]) = on_base(t.z[1]);
    l2[6] = w[0].rate_a;
    l2[7] = w[0].rate_b;
    l2[8] = w[0].rate_c;
    l2[10] = w[0].shift;
    l2[16] = w[0].tap;
    // The tertiary bus is an integer column.
    out_ += " :";
    // Writes the same layout as `values`, except that position 9 skips the double: bus numbers are
    // 64-bit, and above 2^53 a double can no longer hold every integer, so the record could name
    // another bus.
    for (std::size_t k = 0; k < 21; ++k) {
      sp();
      if (k == 9)
        uint(w[2].bus);
      else
        num(l1[k]);
    }
    out_ += " /\n";
    for (std::size_t k = 0; k < 17; ++k) {
      if (k) sp();
      num(l2[k]);
    }
    out_ += '\n';
  }
}

void EpcWriter::generators() {
  const auto& gens = *net_->generators;
  if (gens.empty()) return;
  out_ += "generator data [" + u64_text(gens.size()) +
          "] id long_id st no reg_name reg_kv prf qrf ar zone pgen pmax pmin qgen qmax qmin "
          "mbase\n";
  BusIds ids(dense_, entries_.size());
  ids.reserve(gens.size());
  for (const net::Generator& g : gens) {
    const DirEntry& d = dir(g.bus);
    uint(g.bus);
    sp();
    bus_name(d.name);
    sp();
    // No preferred text is passed, so the units of a bus are numbered "1", "2", "3" in network
    // order.
    quoted_text(ids.allocate(g.bus, std::nullopt));
    out_ += " \"gen\" : ";
    out_ += g.in_service ? '1' : '0';
    out_ += " 1 0";
    double reg_kv = 0.0;
    // At 1.02 p.u. on a 230 kV bus reg_kv is 234.6. Without a base kV the column stays 0 and the
    // bus's vsched speaks for the unit. As vsched holds the first setpoint only, units at 1.02 and
    // 1.05 on such a bus lead to a note for the second.
    if (std::isfinite(g.vg) && d.base_kv > 0.0) {
      reg_kv = g.vg * d.base_kv;
    } else if (auto it = setpoints_.find(g.bus); it != setpoints_.end() && std::isfinite(g.vg) &&
                                                 std::fabs(it->second - g.vg) > 1e-9) {
      note(WriterKind::ValueSubstituted,
           "PSLF generator at bus " + u64_text(g.bus) + ": voltage setpoint " +
               core::num::plain(g.vg) +
               " p.u. could not be written because bus base kV is missing and the bus schedules "
               "a different setpoint");
    }
    field(reg_kv);
    out_ += " 1 1 ";
    uint(d.area);
    sp();
    uint(d.zone);
    // The order must match the last seven names in the section header.
    for (double v : {g.pg, g.pmax, g.pmin, g.qg, g.qmax, g.qmin, g.mbase}) field(v);
    out_ += '\n';
  }
}

void EpcWriter::dc() {
  const auto& links = *net_->hvdc;
  if (links.empty()) return;
  out_ += "dc converter data [" + u64_text(2 * links.size()) + "] id name kv dc_bus\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const net::Hvdc& h = links[i];
    for (int side = 0; side < 2; ++side) {
      bus_ref(side == 0 ? h.from : h.to);
      sp();
      // Converters are numbered by link: link i has 2i + 1 at its from end and 2i + 2 at its to
      // end, so link 0 has 1 and 2 and link 1 has 3 and 4. The DC line records below refer to
      // these numbers, so both loops must use the same formula and order.
      uint(2 * i + 1 + static_cast<std::size_t>(side));
      out_ += " : ";
      out_ += h.in_service ? '1' : '0';
      // The slash continues the converter record on a second line, where two zeros come before the
      // end's active and reactive power.
      out_ += " /\n0 0";
      field(side == 0 ? h.pf : h.pt);
      field(side == 0 ? h.qf : h.qt);
      out_ += '\n';
    }
  }
  out_ += "dc line data [" + u64_text(links.size()) + "] from name kv to st rate1\n";
  for (std::size_t i = 0; i < links.size(); ++i) {
    const net::Hvdc& h = links[i];
    uint(2 * i + 1);
    out_ += " \"dc\" 0 ";
    uint(2 * i + 2);
    out_ += " : ";
    out_ += h.in_service ? '1' : '0';
    out_ += " 0 0 0 0 0";
    field(h.pmax);
    out_ += '\n';
  }
}

// The extras keys the sections above look up. It is handed to note_extras_not_replayed, so a key
// that a section starts or stops reading must be added or removed here as well.
constexpr std::string_view kConsumed[] = {
    "id",         "pslf_circuit", "pslf_section_id", "pslf_tbase", "pslf_mw",
    "pslf_mvar",  "pslf_mw_i",    "pslf_mvar_i",     "pslf_mw_z",  "pslf_mvar_z",
    "pslf_pu_mw", "pslf_pu_mvar", "pslf_pu_g",       "pslf_pu_b"};

// HVDC limits, storage, and generator and DC line costs and capability
// data, which the .epc records do not carry.
void EpcWriter::note_hvdc_storage_and_costs() {
  const auto& gens = *net_->generators;
  const auto& hvdc = *net_->hvdc;
  std::uint64_t n = 0;
  // Limits of -100 and 100 add up to 0 and are not counted; 0 and 100 add up to 100 and are.
  for (const auto& h : hvdc) n += std::fabs(h.pmin + h.pmax) > 1e-9;
  counted(n, WriterKind::FieldDropped,
          " HVDC line(s) have asymmetric power limits (pmin != -pmax); the PSLF .epc dc record "
          "carries only rate1 (= pmax), so pmin reads back as -pmax");
  counted(net_->storage->size(), WriterKind::RecordDropped,
          " storage unit(s) dropped: PSLF .epc has no storage record");
  // Costs are tracked as a yes or no, giving one note however many generators have them, while the
  // capability columns are counted.
  bool cost = false;
  n = 0;
  for (const auto& g : gens) {
    cost = cost || g.cost;
    n += g.caps != net::GeneratorCaps{};
  }
  if (cost)
    note(WriterKind::FieldDropped, "generator cost curves dropped: PSLF .epc carries no cost data");
  if (n > 0)
    note(WriterKind::FieldDropped,
         "generator capability/ramp columns dropped for " + u64_text(n) +
             " generator(s): a PSLF .epc generator record states no reactive capability curve "
             "point and no ramp column");
  bool dc_cost = false;
  for (const auto& h : hvdc) dc_cost = dc_cost || h.cost;
  if (dc_cost)
    note(WriterKind::FieldDropped, "DC line cost curves dropped: PSLF .epc carries no cost data");
}

// The branch values the .epc branch and transformer records cannot carry:
// angle limits and zero taps (entries of the loss report, in `angles` and
// `zero_taps`), terminal and transformer charging, current ratings, rating
// sets; solved flows and controls are counted for later notes.
void EpcWriter::note_branch_losses(LossReport& angles, LossReport& zero_taps,
                                   BranchLossCounts& counts) {
  const auto& branches = *net_->branches;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  // NaN counts as a value that is lost, since a plain comparison with it would be false.
  auto exceeds_eps = [&](double v) { return std::isnan(v) || std::fabs(v) > eps; };
  std::uint64_t terminal = 0, charging = 0, current = 0;
  for (const auto& b : branches) {
    if (!(b.angmin == -360.0 && b.angmax == 360.0))
      angles.add(WriterKind::FieldDropped, "branch", "angmin, angmax",
                 "dropped: a PSLF .epc branch record states no angle difference limit, and it "
                 "reads back as -360 to 360",
                 branch_sample(b));
    report_zero_tap(b, kLabel, zero_taps);
    if (line_branch(b)) {
      // The total susceptance of a line is written, so only conductance or a difference between
      // the ends is lost: 0.02 and 0.03 are counted, 0.025 at both ends is not. A transformer
      // record has no charging column, so there any charging is a loss.
      if (b.charging && (exceeds_eps(b.charging->g_fr) || exceeds_eps(b.charging->g_to) ||
                         exceeds_eps(b.charging->b_fr - b.charging->b_to)))
        ++terminal;
    } else {
      // A charging that is not a number is not written either.
      auto stated = [](double v) { return std::isnan(v) || std::fabs(v) > 1e-12; };
      const bool charged = b.charging ? (stated(b.charging->g_fr + b.charging->g_to) ||
                                         stated(b.charging->b_fr + b.charging->b_to))
                                      : stated(b.b);
      charging += charged;
    }
    current += b.current_ratings.has_value();
    // Only counted here, so that one pass over the branches is enough while the notes still appear
    // in their later place in the order.
    counts.solutions += b.solution.has_value();
    counts.controls += b.control.has_value();
  }
  counted(terminal, WriterKind::ValueCollapsed,
          " branch terminal admittance record(s) collapsed to total susceptance: PSLF branch "
          "records written here cannot carry conductance or asymmetric terminal charging");
  counted(charging, WriterKind::FieldDropped,
          " transformer charging admittance record(s) dropped: PSLF transformer records written "
          "here carry series impedance, tap, shift, and ratings only");
  counted(current, WriterKind::FieldDropped,
          " branch current rating record(s) dropped: a PSLF .epc branch record states its "
          "ratings in MVA through rate1, rate2, and rate3");
  for (std::string& m : note_rating_sets_dropped(branches, kLabel))
    note(WriterKind::RatingSetDropped, std::move(m));
}

// The fields, records and values lost elsewhere, in their fixed order.
void EpcWriter::note_other_losses(const BranchLossCounts& counts) {
  if (auto m = note_extras_not_replayed(net_, kConsumed, "PSLF .epc"))
    note(WriterKind::ExtrasDropped, std::move(*m));
  if (auto m = note_area_records_dropped(net_, kLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  counted(counts.solutions, WriterKind::FieldDropped,
          " branch solution value set(s) dropped: a PSLF .epc branch record states impedance, "
          "taps, and ratings and no solved flow");
  std::uint64_t n = 0;
  for (const auto& g : *net_->generators) n += g.regulated_bus.has_value();
  counted(n, WriterKind::FieldDropped,
          " generator(s) lost their remote regulated bus: the PSLF .epc generator record this "
          "writer emits controls the unit's own terminal");
  bool windings = false;
  for (const auto& t : *net_->transformers_3w) {
    // Starts at 1 because winding 0's ratio and ratings are the ones the record carries.
    for (int w = 1; w < 3; ++w) {
      windings = windings || std::fabs(t.windings[w].tap - 1.0) > 1e-9 ||
                 std::fabs(t.windings[w].rate_a) > 1e-9;
    }
  }
  if (windings)
    note(WriterKind::FieldDropped,
         "PSLF 3-winding export carries the primary winding ratio/ratings only; "
         "secondary/tertiary winding ratios/ratings dropped");
  counted(counts.controls, WriterKind::FieldDropped,
          " transformer(s) lost their regulating control (mode/tap limits/regulated bus): the "
          "PSLF .epc transformer record carries no control columns");
  n = 0;
  for (const auto& s : *net_->shunts) n += s.control.has_value();
  counted(n, WriterKind::FieldDropped,
          " switched shunt(s) written as fixed: the PSLF .epc shunt record this writer emits has "
          "no switching-control columns (mode/band/step blocks)");
  // This total and the flag below are complete only once every section has been written, so these
  // notes cannot be made earlier.
  counted(changed_, WriterKind::ValueSubstituted,
          " quoted field(s) contained a double quote that would corrupt an EPC record; replaced "
          "with spaces");
  if (non_finite_)
    note(WriterKind::NotANumber,
         "non-finite values written as \u00b11e10 sentinels (PSLF has no Inf/NaN)");
  counted(net_->switches->size(), WriterKind::RecordDropped,
          " switch(es) dropped: PSLF .epc has no switch record");
  counted(net_->static_var_compensators->size(), WriterKind::RecordDropped,
          " static var compensator(s) dropped: PSLF .epc has no static var compensator record "
          "in this writer");
}

// 3-winding transformers: impedances restated on one base, and the
// magnetising admittance and star bus voltage, which are dropped.
void EpcWriter::report_transformers_3w(LossReport& report) {
  for (const auto& t : *net_->transformers_3w) {
    const std::string id = transformer_3w_sample(t);
    const double base = t.z[0].base_mva;
    // One entry per transformer even when both other impedances are on a different base; the first
    // that differs decides the wording. The wording follows epc_rebase_ratio: two usable bases
    // mean the values were scaled, otherwise they were written unscaled.
    for (int k = 1; k < 3; ++k) {
      if (t.z[k].base_mva == base) continue;
      report.add(WriterKind::ValueSubstituted, "3-winding transformer", "z",
                 epc_base_usable(base) && epc_base_usable(t.z[k].base_mva)
                     ? "restated on the winding 1-2 impedance's base: a PSLF .epc 3-winding "
                       "record states every impedance on one transformer base"
                     : "base dropped: a PSLF .epc 3-winding record states every impedance on "
                       "one transformer base, and a base of 0 or not finite cannot be restated",
                 id);
      break;
    }
    if (!(t.mag_g == 0.0 && t.mag_b == 0.0))
      report.add(WriterKind::FieldDropped, "3-winding transformer", "mag_g, mag_b",
                 "dropped: the PSLF .epc 3-winding record written here states no magnetising "
                 "admittance",
                 id);
    if (std::any_of(t.windings.begin(), t.windings.end(),
                    [](const net::Winding& w) { return !(w.nominal_kv == 0.0); }))
      report.add(WriterKind::FieldDropped, "3-winding transformer", "windings' nominal_kv",
                 "dropped: the PSLF .epc 3-winding record written here states no winding rated "
                 "voltage, and the windings read back with none",
                 id);
    if (!(t.star_vm == 1.0 && t.star_va == 0.0))
      report.add(WriterKind::FieldDropped, "3-winding transformer", "star_vm, star_va",
                 "dropped: the PSLF .epc 3-winding record written here states no star bus "
                 "voltage",
                 id);
  }
}

// Generators' non-finite values, regulated terminals and zero voltage
// setpoints, and DC lines' losses, reactive limits and voltage setpoints.
void EpcWriter::report_generators_and_dc_lines(LossReport& report) {
  const auto& gens = *net_->generators;
  const auto& hvdc = *net_->hvdc;
  // The flag covers the whole text and not just the generators, so it serves here only to skip the
  // pass when nothing non-finite was written.
  if (non_finite_)
    for (const net::Generator& g : gens) report_non_finite(g, "a \u00b11e10 sentinel", report);
  // A regulated terminal beside a regulated bus is named with the bus above.
  for (const net::Generator& g : gens)
    if (g.regulating_terminal && !g.regulated_bus)
      report.add(WriterKind::FieldDropped, "generator", "regulating_terminal",
                 "dropped: the PSLF .epc generator record this writer emits controls the unit's "
                 "own terminal",
                 generator_sample(g));
  for (const net::Generator& g : gens) {
    const double base_kv = dir(g.bus).base_kv;
    // Limited to buses with a base kV: without one reg_kv is 0 whatever vg is, and that case
    // belongs to the note in generators().
    if (base_kv > 0.0 && !(g.vg > 0.0))
      report.add(WriterKind::ValueSubstituted, "generator", "vg",
                 "of 0 or less written as a reg_kv of 0: a PSLF .epc generator without a "
                 "regulated voltage reads back holding its bus voltage magnitude",
                 generator_sample(g));
  }
  for (const net::Hvdc& h : hvdc) {
    const std::string id = hvdc_sample(h);
    if (h.loss0 != 0.0 || h.loss1 != 0.0)
      report.add(WriterKind::FieldDropped, "DC line", "loss0, loss1",
                 "dropped: the PSLF .epc DC converter and line records written here state no "
                 "loss model, and the losses read back as 0",
                 id);
    // Limits that equal the span from 0 to the flow are rebuilt on reading and lose nothing. For
    // qf = -20 that span is -20 to 0, for qf = 30 it is 0 to 30; anything else is reported.
    if (!(h.qminf == std::min(h.qf, 0.0) && h.qmaxf == std::max(h.qf, 0.0) &&
          h.qmint == std::min(h.qt, 0.0) && h.qmaxt == std::max(h.qt, 0.0)))
      report.add(WriterKind::FieldDropped, "DC line", "qminf, qmaxf, qmint, qmaxt",
                 "dropped: the PSLF .epc DC converter records written here state each end's "
                 "reactive flow, and the reactive limits read back as the span from 0 to it",
                 id);
    if (!(h.vf == 1.0 && h.vt == 1.0))
      report.add(WriterKind::FieldDropped, "DC line", "vf, vt",
                 "dropped: the PSLF .epc DC converter records written here state no terminal "
                 "voltage set point, and both read back as 1.0 pu",
                 id);
  }
}

// Runs after the sections and fixes the order of what is reported: the counted notes first, then
// the entries of the report. Angle limits and zero taps are gathered in the same branch pass but
// belong at different places, so they wait in two local reports until their turn.
void EpcWriter::loss_report() {
  note_hvdc_storage_and_costs();
  // The branch entries of the loss report below, counted in this pass.
  LossReport angles, zero_taps;
  BranchLossCounts counts;
  note_branch_losses(angles, zero_taps, counts);
  note_other_losses(counts);
  LossReport& report = losses_;
  report.append(angles);
  report_transformers_3w(report);
  report_unkept_values(net_, {.regulated_bus = true, .regulating_terminal = true,
                              .branch_control = true, .shunt_sections = true, .switches = true,
                              .transformers_3w = true, .static_var_compensators = true},
                       kLabel, report);
  // A switched shunt's sections go with its control (noted above); a fixed
  // one's count of sections in service has no place either.
  for (const auto& sh : *net_->shunts)
    if (sh.section_count && !sh.control)
      report.add(WriterKind::FieldDropped, "shunt", "section_count",
                 "dropped: the PSLF .epc shunt record states the shunt's present admittance "
                 "only, not how many of its sections are in service",
                 sh.uid ? *sh.uid : "bus " + u64_text(sh.bus));
  report.append(zero_taps);
  report_generators_and_dc_lines(report);
  report_emergency_bands(net_, kLabel, report);
}

// When two buses share a number the later one wins.
void EpcWriter::build_directory() {
  // Entries keep the order of the network's buses, so position i here is bus i there. Both lookup
  // forms store i + 1, which leaves 0 free to mean that no bus has the number.
  const auto& buses = *net_->buses;
  entries_.reserve(buses.size());
  std::uint64_t top = 0;
  for (const net::Bus& b : buses) {
    entries_.push_back(DirEntry{b.name ? std::string_view(*b.name) : std::string_view(), b.base_kv,
                                b.area, b.zone});
    top = std::max(top, b.id);
  }
  // The array is chosen only while its size stays in proportion to the network: 100 buses allow a
  // highest number of up to 1423. A few buses with very large numbers would otherwise demand a
  // huge, almost empty array. The first condition keeps i + 1 within 32 bits.
  const bool dense = buses.size() < std::numeric_limits<std::uint32_t>::max() &&
                     top < 4 * static_cast<std::uint64_t>(buses.size()) + 1024;
  if (dense)
    dense_.assign(top + 1, 0);
  else
    directory_.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const auto slot = static_cast<std::uint32_t>(i + 1);
    if (dense)
      dense_[buses[i].id] = slot;
    else
      *directory_.try_emplace(buses[i].id).first = slot;
  }
}

// The order of the steps matters: every section looks buses up in the directory, and buses()
// already needs the setpoints of generators that are written much later. The text is moved out at
// the end, so an object serves for one call.
EpcOutput EpcWriter::write() {
  build_directory();
  // About a record's length per element, so the text rarely moves.
  const std::size_t elements = net_->buses->size() + net_->loads->size() + net_->shunts->size() +
                               net_->branches->size() + net_->generators->size() +
                               2 * net_->transformers_3w->size() + 3 * net_->hvdc->size();
  out_.reserve(256 + 80 * elements);
  for (const net::Generator& g : *net_->generators) {
    // try_emplace keeps the first setpoint of a bus and ignores later ones, the rule that the note
    // in generators() relies on.
    if (g.vg > 0.0 && std::isfinite(g.vg)) setpoints_.try_emplace(g.bus, g.vg);
  }
  out_ += "title\n";
  // A title line that is a lone "!" would end the title block: it is left
  // empty instead, and reported after the other notes.
  std::string title = replace_line_breaks(net_->name, {U'"'}, U' ');
  const bool bang_title = core::text::trim(title) == "!";
  if (!bang_title) out_ += title;
  // The "!" lines close the title, the comments and the solution parameters in turn, so the title
  // has to stay on one line, which the replacement of its line breaks provides.
  out_ += "\n!\ncomments\nkelvane export\n!\nsolution parameters\nsbase ";
  num(net_->base_mva);
  out_ += "\n!\n";
  buses();
  loads();
  shunts();
  line_branches();
  transformers();
  generators();
  dc();
  out_ += "end\n";
  loss_report();
  if (bang_title)
    losses_.add_note(WriterKind::ValueSubstituted, "network", "name", 1,
                     "network name \"!\" would end the PSLF .epc title block; the title line "
                     "was left empty, so the name reads back as the source name");
  return EpcOutput{std::move(out_)};
}

}  // namespace

EpcOutput write_epc(const net::BalancedNetwork& network, LossReport& losses) {
  return EpcWriter(network, losses).write();
}

// For callers that want only the output: the collected losses end with the local report, and the
// text is the same as from the other overload.
EpcOutput write_epc(const net::BalancedNetwork& network) {
  LossReport losses;
  return write_epc(network, losses);
}

}  // namespace kelvane::tx::format::pslf
