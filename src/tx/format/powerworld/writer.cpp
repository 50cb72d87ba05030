// Writing a balanced network as a PowerWorld auxiliary file: five DATA
// blocks with legacy headers, then the notes of what the file does not
// carry.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/bus_type_words.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/pair_counts.hpp"

namespace kelvane::tx::format::powerworld::aux {
namespace {

namespace net = network;
using core::diagnostic::WriterKind;
using core::num::u64_text;

using Pair = std::pair<std::uint64_t, std::uint64_t>;

// The returned pointer refers into `extras`, so it lasts as long as the element does. A key that
// is absent and a key holding something other than a string both give null.
const std::string* string_extra(const net::Extras& extras, std::string_view key) {
  if (extras.empty()) return nullptr;
  auto it = extras.find(key);
  return it != extras.end() && it->second.is_string() ? &it->second.as_string() : nullptr;
}

// Model 2 is the polynomial form. loss_report() counts every other model as piecewise.
bool polynomial(const net::Generator& g) {
  return g.cost && g.cost->model == 2;
}

bool nonzero(double v) {
  return v != 0.0;
}  // NaN counts as not zero

// The text with its double quotes and line breaks replaced by spaces, or
// none when it holds neither (most texts: a byte scan decides).
std::optional<std::string> cleaned(std::string_view text) {
  // An empty result lets the caller write the original without a copy, and a filled one tells it
  // to count a substitution.
  for (char c : text) {
    if (c == '"' || c == '\n' || c == '\r')
      return core::text::replace_line_breaks(text, {U'"'}, U' ');
  }
  return std::nullopt;
}

// kTens[j] scales a value to j + 1 decimals.
constexpr double kTens[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6};

// The plain text of a finite value into `out` (room for 24 bytes), as
// core::num::append_plain writes it, for the common values: whole numbers
// below 2^53, and values below 2^31 in magnitude with at most six decimals.
// Below 2^31 a spacing of 10^-6 exceeds the spacing of doubles, so the
// first count of decimals whose rounded digits read back to the value gives
// the only, and so the shortest, such digits. Zero bytes: not handled.
std::size_t short_number(char* out, double v) {
  const double mag = std::fabs(v);
  char* p = out;
  // Below 2^53 the cast to an integer and back is exact, so equality proves the value whole. The
  // sign is taken from the sign bit, so negative zero comes out as "-0".
  if (mag < 9007199254740992.0) {
    const auto whole = static_cast<std::uint64_t>(mag);
    if (static_cast<double>(whole) == mag) {
      if (std::signbit(v)) *p++ = '-';
      return static_cast<std::size_t>(std::to_chars(p, out + 24, whole).ptr - out);
    }
  }
  // The negated comparison also turns away NaN, which compares false with everything.
  if (!(mag < 2147483648.0)) return 0;
  // Whole values have returned already, so the search starts at one decimal. For 0.05, one decimal
  // does not read back, but two give 5, and 5 / 100 equals the value, so the text is built from
  // the digit "5" with two decimals.
  for (int j = 0; j < 6; ++j) {
    const double scaled = std::nearbyint(mag * kTens[j]);
    if (scaled / kTens[j] != mag) continue;
    const int decimals = j + 1;
    if (std::signbit(v)) *p++ = '-';
    // The digits with room for "0." and leading zeros before them, then the
    // point moved in.
    char* const digits = p + decimals + 1;
    // The 24 bytes are just enough for the longest case: a sign, seven bytes of room for six
    // decimals, and the 16 digits of a value such as 2147483647.999999.
    char* const e = std::to_chars(digits, out + 24, static_cast<std::uint64_t>(scaled)).ptr;
    const auto n = static_cast<int>(e - digits);
    // With no more digits than decimals the whole part is zero: "5" with two decimals becomes "0."
    // plus one padding zero plus "5", giving "0.05".
    if (n <= decimals) {
      *p++ = '0';
      *p++ = '.';
      for (int z = n; z < decimals; ++z) *p++ = '0';
    } else {
      // The whole digits move left into the reserved room. For 12.5 the digits "125" start at p +
      // 2; "12" is copied to p, the point follows, and then the "5". Writing never overtakes a
      // digit still to be read, so one buffer is enough.
      for (int k = 0; k < n - decimals; ++k) *p++ = digits[k];
      *p++ = '.';
    }
    for (const char* d = e - std::min(n, decimals); d < e; ++d) *p++ = *d;
    return static_cast<std::size_t>(p - out);
  }
  // More than six decimals are needed. Zero cannot be mistaken for a length, since every handled
  // value writes at least one digit.
  return 0;
}

// Identifiers already written in one scope (a bus, or an ordered bus pair),
// compared as the reader compares them: trimmed.
class UniqueIds {
 public:
  // `stated`: whether any element of the table states its identifier. When
  // none does, every element takes its ordinal, unique in its scope.
  explicit UniqueIds(bool stated) : stated_(stated) {}

  // The preferred text when no earlier element of the scope holds it,
  // otherwise the first free ordinal. `relabeled` tells which.
  std::string take(std::uint64_t a, std::uint64_t b, std::string preferred, bool& relabeled) {
    relabeled = false;
    // The sets are skipped altogether here, so tables without stated identifiers pay nothing for
    // the check.
    if (!stated_) return preferred;
    Scope& scope = *used_.try_emplace({a, b}).first;
    // The trimmed text is what gets compared, but the preferred text is returned as given: " 1"
    // and "1" collide, and the one that comes first keeps its spelling.
    if (scope.used.insert(std::string(core::text::trim(preferred))).second) return preferred;
    relabeled = true;
    // Every ordinal below the cursor is taken already (nothing is freed).
    for (;; ++scope.free_from) {
      // If a scope holds "1" and "2" and a second "1" arrives, the cursor passes both and returns
      // "3", then rests at 4. The new ordinal enters the set as well, so a later element stating
      // "3" is relabeled in turn.
      std::string t = u64_text(scope.free_from);
      if (scope.used.insert(t).second) {
        ++scope.free_from;
        return t;
      }
    }
  }

 private:
  struct Scope {
    core::table::TextHashSet used;
    // The lowest ordinal not yet known to be taken. It only moves forward, so many duplicates in
    // one scope do not rescan from 1.
    std::uint64_t free_from = 1;
  };
  bool stated_;
  core::table::FlatMap<Pair, Scope> used_;
};

template <class T>
bool any_stated(const std::vector<T>& elements, std::string_view key) {
  // One stated identifier anywhere is enough, because it may equal the ordinal that another
  // element would take by default.
  for (const T& e : elements)
    if (string_extra(e.extras, key)) return true;
  return false;
}

// Writes one network once: the row methods append text and gather tallies as they go, and
// loss_report() turns the tallies into notes. write() moves the text out at the end, so an
// instance is not for reuse.
class AuxWriter {
 public:
  AuxWriter(const net::BalancedNetwork& net, LossReport& losses)
      : net_(net), losses_(losses), notes_(losses) {}
  AuxOutput write();

 private:
  // At least `n` bytes of room at the end of the text.
  char* room(std::size_t n) {
    // Growing at least doubles the buffer, so appending stays cheap on large networks. It may also
    // move the buffer, so a pointer from an earlier call must not be used after another one. The
    // end is not advanced here; each caller does that once it has written.
    if (out_.size() - end_ < n) out_.resize(std::max(2 * out_.size(), end_ + n + 65536));
    return out_.data() + end_;
  }
  void put(char c) { *room(1) = c, ++end_; }
  void put(std::string_view text) {
    char* p = room(text.size());
    for (char c : text) *p++ = c;
    end_ += text.size();
  }
  void num(double v) {
    // The room covers the separating space and the 24 bytes that short_number() may use.
    char* p = room(32);
    *p = ' ';
    if (std::isfinite(v)) {
      if (const std::size_t n = short_number(p + 1, v)) {
        end_ += n + 1;
        return;
      }
    } else {
      // Remembered for loss_report(), which then adds the sentinel note and looks through the
      // generators for the values concerned.
      sentinel_ = true;
    }
    // Nothing written above counts until end_ moves, so the fallback text brings its own leading
    // space.
    std::string text(1, ' ');
    core::num::append_plain(text, v, {.non_finite = core::num::PlainOpts::NonFinite::Sentinel});
    put(text);
  }
  void uint(std::uint64_t v) {
    // A space and the 20 digits of the largest 64-bit number fit in 24 bytes.
    char* p = room(24);
    *p = ' ';
    end_ = static_cast<std::size_t>(std::to_chars(p + 1, p + 24, v).ptr - out_.data());
  }
  // The text goes in unescaped, so any text from the network has to pass through cleaned() or
  // clean_id() first.
  void quoted(std::string_view text) {
    put(" \"");
    put(text);
    put('"');
  }
  void status(bool on) { quoted(on ? "Closed" : "Open"); }
  // A row begins with two spaces and the bus number. The later fields each bring their own leading
  // space, so no separator is written after it.
  void row_start(std::uint64_t bus) {
    char* p = room(24);
    p[0] = p[1] = ' ';
    end_ = static_cast<std::size_t>(std::to_chars(p + 2, p + 24, bus).ptr - out_.data());
  }
  // Opens a block that close() must end. The rows between them have to give their values in
  // exactly the order of `fields`.
  void header(std::string_view object, std::string_view fields) {
    put("DATA (");
    put(object);
    put(", ");
    put(fields);
    put(")\n{\n");
  }
  void close() { put("}\n\n"); }
  // An identifier from extras, cleaned of the characters that would end its
  // quoted value or its line.
  std::string clean_id(const std::string& text) {
    // Each changed text is counted, so call this once per identifier written; a second call for
    // the same element would inflate the note.
    if (auto c = cleaned(text)) {
      ++ids_cleaned_;
      return std::move(*c);
    }
    return text;
  }
  void note(WriterKind kind, std::string message) { notes_(kind, std::move(message)); }
  // A count of zero adds no note, so callers pass their tallies without checking them.
  void counted(std::uint64_t n, WriterKind kind, std::string_view text) {
    if (n > 0) note(kind, u64_text(n) + std::string(text));
  }

  void buses();
  void loads();
  void shunts();
  void generators();
  void branches();
  void report_read_back_values();
  void loss_report();

  const net::BalancedNetwork& net_;
  LossReport& losses_;  // what the write loses beyond the counted notes
  NotePlace notes_;     // the counted notes, before those losses
  // The text so far is out_[0, end_); the rest is room to write into.
  std::string out_;
  std::size_t end_ = 0;
  bool sentinel_ = false;
  std::uint64_t names_cleaned_ = 0;
  std::uint64_t ids_cleaned_ = 0;
  std::uint64_t ids_relabeled_ = 0;
  std::uint64_t numbers_zeroed_ = 0;
  // Gathered while the rows are written, for the loss report, so that the
  // large tables are walked once.
  bool extras_seen_ = false;
  bool bands_ = false;
  std::uint64_t load_models_ = 0;
  std::uint64_t collapsed_ = 0, current_ratings_ = 0, solutions_ = 0;
  bool angles_ = false;
  bool rating_sets_ = false;
};

// Whether a load states a voltage model the file cannot carry.
bool dropped_model(const net::Load& l) {
  // An exponential model always counts as dropped. A ZIP model counts only when it has a current
  // or impedance part that is not zero, or states a load type, nominal voltage or scaling.
  if (!l.voltage_model) return false;
  if (std::holds_alternative<net::LoadExponential>(*l.voltage_model)) return true;
  if (const auto* z = std::get_if<net::LoadZip>(&*l.voltage_model)) {
    return nonzero(z->p_constant_current) || nonzero(z->q_constant_current) ||
           nonzero(z->p_constant_impedance) || nonzero(z->q_constant_impedance) || z->load_type ||
           z->v_nom || z->scaling;
  }
  return false;
}

void AuxWriter::buses() {
  const auto& buses = *net_->buses;
  // A single bus with a location adds the two coordinate columns to the whole block, since all
  // rows share one header.
  bool located = false;
  for (const auto& b : buses) located = located || b.location.has_value();
  header("Bus", located ? "[BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, "
                          "BusVMax, BusVMin, BusCat, Latitude:1, Longitude:1]"
                        : "[BusNum, BusName, BusNomVolt, BusPUVolt, BusAngle, AreaNum, ZoneNum, "
                          "BusVMax, BusVMin, BusCat]");
  for (const net::Bus& b : buses) {
    bands_ = bands_ || b.evhi || b.evlo;
    extras_seen_ = extras_seen_ || !b.extras.empty();
    row_start(b.id);
    // A bus without a name is written with an empty quoted value, which keeps the later fields in
    // their columns.
    std::string_view name = b.name ? std::string_view(*b.name) : std::string_view();
    if (auto c = cleaned(name)) {
      ++names_cleaned_;
      quoted(*c);
    } else {
      quoted(name);
    }
    num(b.base_kv);
    num(b.vm);
    num(b.va);
    // AreaNum and ZoneNum are read back as 32-bit numbers.
    for (std::uint64_t v : {b.area, b.zone}) {
      // Each number is counted by itself: a bus with area 4294967296 and an equally large zone
      // writes 0 twice and adds two to the tally. The loop works on copies, so the network is
      // unchanged.
      if (v > 4294967295u) {
        ++numbers_zeroed_;
        v = 0;
      }
      uint(v);
    }
    num(b.vmax);
    num(b.vmin);
    quoted(common::bus_type_word(b.kind, {"PQ", "PV", "Slack", "Disconnected"}));
    if (located) {
      if (b.location) {
        // The header names latitude first, so y is written before x.
        num(b.location->y);
        num(b.location->x);
      } else {
        // Empty values keep the field count equal to the header's for a bus without a location.
        put(" \"\" \"\"");
      }
    }
    put('\n');
  }
  close();
}

void AuxWriter::loads() {
  header("Load", "[BusNum, LoadID, LoadMW, LoadMVR, LoadStatus]");
  const auto& loads = *net_->loads;
  UniqueIds ids(any_stated(loads, "LoadID"));
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const net::Load& l = loads[i];
    load_models_ += dropped_model(l);
    extras_seen_ = extras_seen_ || !l.extras.empty();
    const std::string* stated = string_extra(l.extras, "LoadID");
    bool relabeled = false;
    // The scope is the bus alone, with 0 filling the second half of the pair. The default
    // identifier is the position in the whole table, not at the bus: the third load prefers "3"
    // even as the only one at its bus.
    std::string id = ids.take(l.bus, 0, stated ? clean_id(*stated) : u64_text(i + 1), relabeled);
    ids_relabeled_ += relabeled;
    row_start(l.bus);
    quoted(id);
    num(l.p);
    num(l.q);
    status(l.in_service);
    put('\n');
  }
  close();
}

void AuxWriter::shunts() {
  header("Shunt", "[BusNum, ShuntID, ShuntMW, ShuntMVR, ShuntStatus]");
  const auto& shunts = *net_->shunts;
  // The shunts have a set of their own, so a load and a shunt at one bus may both be called "1".
  UniqueIds ids(any_stated(shunts, "ShuntID"));
  for (std::size_t i = 0; i < shunts.size(); ++i) {
    const net::Shunt& s = shunts[i];
    extras_seen_ = extras_seen_ || !s.extras.empty();
    const std::string* stated = string_extra(s.extras, "ShuntID");
    bool relabeled = false;
    std::string id = ids.take(s.bus, 0, stated ? clean_id(*stated) : u64_text(i + 1), relabeled);
    ids_relabeled_ += relabeled;
    row_start(s.bus);
    quoted(id);
    num(s.g);
    num(s.b);
    status(s.in_service);
    put('\n');
  }
  close();
}

void AuxWriter::generators() {
  const auto& gens = *net_->generators;
  // One polynomial cost anywhere adds the cost columns to every row.
  bool costs = false;
  for (const auto& g : gens) costs = costs || polynomial(g);
  header("Gen", costs ? "[BusNum, GenID, GenMW, GenMVR, GenMWMax, GenMWMin, GenMVRMax, "
                        "GenMVRMin, GenVoltSet, GenMVABase, GenStatus, GenCostModel, GenFuelCost, "
                        "GenFixedCost, GenIOB, GenIOC, GenIOD]"
                      : "[BusNum, GenID, GenMW, GenMVR, GenMWMax, GenMWMin, GenMVRMax, "
                        "GenMVRMin, GenVoltSet, GenMVABase, GenStatus]");
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const net::Generator& g = gens[i];
    row_start(g.bus);
    // The identifier is always the position in the table, which is unique, so no duplicate check
    // is needed.
    quoted(u64_text(i + 1));
    // The order of this list must follow the header from GenMW to GenMVABase.
    for (double v : {g.pg, g.qg, g.pmax, g.pmin, g.qmax, g.qmin, g.vg, g.mbase}) num(v);
    status(g.in_service);
    if (costs) {
      quoted("Cubic");
      // A fuel cost of 1 leaves the curve's coefficients unscaled.
      put(" 1");
      double c[4] = {0.0, 0.0, 0.0, 0.0};  // fixed, B, C, D
      if (polynomial(g)) {
        const auto& k = g.cost->coeffs;
        // Coefficients are stored with the highest power first and the file wants the constant
        // first, so they are read from the back. {0.02, 20, 100} gives 100, 20, 0.02 and 0. With
        // five coefficients, the leading one is left out and loss_report() counts the curve as
        // truncated.
        for (std::size_t j = 0; j < 4 && j < k.size(); ++j) c[j] = k[k.size() - 1 - j];
      }
      // A generator without a polynomial cost writes four zeros here, to fill the columns the
      // header promises.
      for (double v : c) num(v);
    }
    put('\n');
  }
  close();
}

void AuxWriter::branches() {
  header("Branch",
         "[BusNum, BusNum:1, LineCircuit, LineR, LineX, LineC, LineAMVA, LineBMVA, LineCMVA, "
         "LineXFRatio, LinePhase, LineStatus, BranchDeviceType]");
  const auto& all = *net_->branches;
  PairCounts counters;
  counters.reserve(all.size());
  UniqueIds circuits(any_stated(all, "LineCircuit"));
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Asks early for the counter of a pair 16 rows ahead, so it may be in cache when bump()
    // reaches it. The bound keeps the last rows from reading past the table.
    if (i + kAhead < all.size()) counters.prefetch(all[i + kAhead].from, all[i + kAhead].to);
    const net::Branch& b = all[i];
    extras_seen_ = extras_seen_ || !b.extras.empty();
    rating_sets_ = rating_sets_ || !b.rating_sets.empty();
    constexpr double eps = std::numeric_limits<double>::epsilon();
    auto above = [&](double v) { return std::isnan(v) || std::fabs(v) > eps; };
    // Only the sum of the two susceptances is written, so equal halves lose nothing: 0.02 and 0.02
    // become 0.04 uncounted. 0.03 and 0.01 also become 0.04, but the split is gone and the record
    // is counted. NaN counts as a loss too.
    if (b.charging && (above(b.charging->g_fr) || above(b.charging->g_to) ||
                       above(b.charging->b_fr - b.charging->b_to)))
      ++collapsed_;
    current_ratings_ += b.current_ratings.has_value();
    solutions_ += b.solution.has_value();
    angles_ = angles_ || b.angmin > -360.0 || b.angmax < 360.0;
    std::string device;
    if (const std::string* d = string_extra(b.extras, "BranchDeviceType")) {
      device = clean_id(*d);
    } else {
      // A stated device type wins. Otherwise any tap or shift that is not zero makes a
      // transformer, so a tap of exactly 1 does as well, while a tap of 0 without a shift means a
      // line.
      device = nonzero(b.tap) || nonzero(b.shift) ? "Transformer" : "Line";
    }
    // Every branch is counted, even one that states its circuit, so an unstated second branch of a
    // pair prefers "2" whatever the first is called.
    const std::uint64_t ordinal = counters.bump(b.from, b.to);
    const std::string* stated = string_extra(b.extras, "LineCircuit");
    bool relabeled = false;
    std::string circuit =
        circuits.take(b.from, b.to, stated ? clean_id(*stated) : u64_text(ordinal), relabeled);
    ids_relabeled_ += relabeled;
    row_start(b.from);
    uint(b.to);
    quoted(circuit);
    num(b.r);
    num(b.x);
    num(b.charging ? b.charging->b_fr + b.charging->b_to : b.b);
    num(b.rate_a);
    num(b.rate_b);
    num(b.rate_c);
    // A tap of 0 marks a branch without a ratio, and the file gets the equivalent ratio of 1.
    num(b.tap == 0.0 ? 1.0 : b.tap);
    report_zero_tap(b, kLabel, losses_);
    num(b.shift);
    status(b.in_service);
    quoted(device);
    put('\n');
  }
  close();
}

// The extras keys that the rows above write out. They are passed on when the note about extras is
// made, so this list must change together with the string_extra() calls.
constexpr std::string_view kReplayed[] = {"BranchDeviceType", "LineCircuit", "LoadID", "ShuntID"};

// Runs after all the rows, because it reads the tallies and flags they set.
void AuxWriter::loss_report() {
  const auto& gens = *net_->generators;
  const auto& branches = *net_->branches;
  std::uint64_t piecewise = 0, long_poly = 0, commitment = 0, short_poly = 0;
  for (const auto& g : gens) {
    if (!g.cost) continue;
    const bool poly = g.cost->model == 2;
    piecewise += !poly;
    // Four coefficients fit the row exactly and count as neither long nor short. An empty list
    // counts as short. Startup and shutdown costs are counted for any cost model, so one generator
    // can appear in several notes.
    long_poly += poly && g.cost->coeffs.size() > 4;
    short_poly += poly && g.cost->coeffs.size() < 4;
    commitment += nonzero(g.cost->startup) || nonzero(g.cost->shutdown);
  }
  counted(piecewise, WriterKind::FieldDropped,
          " piecewise generator cost curve(s) dropped: a PowerWorld .aux Gen row states its cost "
          "as a cubic input-output curve and has no breakpoint field");
  counted(long_poly, WriterKind::ValueTruncated,
          " generator cost curve(s) truncated to a cubic: a PowerWorld .aux Gen row states "
          "GenFixedCost, GenIOB, GenIOC, and GenIOD and no higher power of MW");
  counted(commitment, WriterKind::FieldDropped,
          " generator startup and shutdown cost(s) dropped: a PowerWorld .aux Gen row states a "
          "running cost curve and no commitment cost");
  counted(short_poly, WriterKind::ValueDefaulted,
          " generator cost curve(s) read back as four coefficients: a PowerWorld .aux Gen row "
          "states GenFixedCost, GenIOB, GenIOC, and GenIOD and no coefficient count, so a "
          "shorter curve returns padded with leading zeros");
  counted(net_->hvdc->size(), WriterKind::RecordDropped,
          " dcline(s) dropped: a PowerWorld DC line is a separate object family, and no vendored "
          ".aux export states its field names, so writing one would invent a vocabulary");
  counted(net_->transformers_3w->size(), WriterKind::RecordDropped,
          " 3-winding transformer(s) dropped: a PowerWorld .aux Branch row states two terminals, "
          "so a three winding record needs the star bus and three branches a projection would "
          "synthesize");
  if (bands_)
    note(WriterKind::FieldDropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: a PowerWorld .aux Bus row states one "
         "BusVMax/BusVMin pair");
  counted(net_->storage->size(), WriterKind::RecordDropped,
          " storage unit(s) dropped: a PowerWorld energy storage object is a separate object "
          "family, and no vendored .aux export states its field names, so writing one would "
          "invent a vocabulary");
  counted(load_models_, WriterKind::FieldDropped,
          " voltage dependent load model(s) dropped: a PowerWorld .aux Load row states constant "
          "MW/MVR, constant current, and constant impedance components and no exponential model "
          "or model nominal voltage");
  counted(collapsed_, WriterKind::ValueCollapsed,
          " branch terminal admittance record(s) collapsed to total susceptance: a PowerWorld "
          ".aux Branch row states one LineC and no terminal conductance");
  counted(current_ratings_, WriterKind::FieldDropped,
          " branch current rating record(s) dropped: a PowerWorld .aux Branch row states its "
          "ratings in MVA through LineAMVA, LineBMVA, and LineCMVA");
  if (rating_sets_) {
    for (std::string& m : note_rating_sets_dropped(branches, kLabel))
      note(WriterKind::RatingSetDropped, std::move(m));
  }

  // Only elements with extras can state a field no record holds.
  auto any_extras = [](const auto& table) {
    for (const auto& e : table)
      if (!e.extras.empty()) return true;
    return false;
  };
  // Buses, loads, shunts and branches were checked while their rows were written; the tables
  // scanned here have no rows. When none of them has extras, the search for fields to report is
  // skipped.
  if (extras_seen_ || any_extras(*net_->switches) || any_extras(*net_->storage) ||
      any_extras(*net_->hvdc) || any_extras(*net_->transformers_3w)) {
    if (auto m = note_extras_not_replayed(net_, kReplayed, "PowerWorld .aux"))
      note(WriterKind::ExtrasDropped, std::move(*m));
  }
  if (auto m = note_area_records_dropped(net_, kLabel, true))
    note(WriterKind::AreasDropped, std::move(*m));
  counted(solutions_, WriterKind::FieldDropped,
          " branch solution value set(s) dropped: a PowerWorld .aux flow field is a case result, "
          "and no vendored .aux export states its field names, so writing one would invent a "
          "vocabulary");
  if (angles_)
    note(WriterKind::FieldDropped,
         "branch angle limits (angmin/angmax) dropped: a PowerWorld .aux Branch row states no "
         "angle difference limit");
  bool caps = false;
  // Any difference from default capabilities sets the flag, and a single note covers all
  // generators.
  for (const auto& g : gens) caps = caps || g.caps != net::GeneratorCaps{};
  if (caps)
    note(WriterKind::FieldDropped,
         "generator ramp/capability columns dropped: a PowerWorld .aux Gen row states no reactive "
         "capability curve point, and its ramp rate fields are named by no vendored export");
  if (sentinel_) note(WriterKind::NotANumber, "non-finite values written as \u00b11e10 sentinels");
  counted(names_cleaned_, WriterKind::ValueSubstituted,
          " bus name(s) contained a double quote that would corrupt a PowerWorld value; replaced "
          "with spaces");
  counted(ids_cleaned_, WriterKind::ValueSubstituted,
          " load, shunt, circuit or device type identifier(s) contained a double quote or line "
          "break that would corrupt a PowerWorld value; replaced with spaces");
  counted(ids_relabeled_, WriterKind::ValueSubstituted,
          " load, shunt or circuit identifier(s) repeated the identifier of another element at "
          "the same bus or bus pair, which the reader would merge; renumbered with the first "
          "free ordinal");
  counted(numbers_zeroed_, WriterKind::ValueSubstituted,
          " bus area or zone number(s) above 4294967295 written as 0: a PowerWorld .aux AreaNum "
          "or ZoneNum reads back as a 32-bit number");
  counted(net_->switches->size(), WriterKind::RecordDropped,
          " switch(es) dropped: the PowerWorld .aux writer writes no switch record");
  counted(net_->static_var_compensators->size(), WriterKind::RecordDropped,
          " static var compensator(s) dropped: the PowerWorld .aux writer writes no static var "
          "compensator record");
  if (sentinel_)
    for (const auto& g : gens) report_non_finite(g, "a \u00b11e10 sentinel", losses_);
}

// The losses of values that read back otherwise or not at all, which come
// before those the branches count as they are written.
void AuxWriter::report_read_back_values() {
  LossReport& report = losses_;
  std::unordered_set<net::BusNumber> hosts;
  for (const auto& g : *net_->generators)
    if (g.in_service) hosts.insert(g.bus);
  for (const auto& b : *net_->buses)
    if (b.kind == net::BusType::pq && hosts.contains(b.id))
      report.add(WriterKind::ValueSubstituted, "bus", "kind",
                 "PQ reads back as PV: a PowerWorld .aux case makes every bus with an "
                 "in-service generator a PV bus",
                 u64_text(b.id));
  report_unkept_values(net_, {.switches = true, .transformers_3w = true,
                              .static_var_compensators = true, .hvdc_detail = true},
                       kLabel, report);
}

AuxOutput AuxWriter::write() {
  // Room for a common row of every element: the text grows when it needs.
  out_.resize(65536 + 64 * (net_->buses->size() + net_->branches->size() + net_->loads->size() +
                            net_->generators->size() + net_->shunts->size()));
  put("// PowerWorld auxiliary file \u2014 kelvane export: ");
  std::string_view name = net_->name;
  // A line break in the name would end the comment line and put the rest into the file as data.
  // This substitution is not counted.
  if (auto c = cleaned(name)) {
    put(*c);
  } else {
    put(name);
  }
  put("\n// baseMVA ");
  std::string base;
  core::num::append_plain(base, net_->base_mva);
  put(base);
  put("\n\n");
  buses();
  loads();
  shunts();
  generators();
  // Has to come before branches(), which adds its own entries to the same report through
  // report_zero_tap(); swapping the two would change the order of the losses.
  report_read_back_values();
  branches();
  loss_report();
  // Cuts off the unused room, which would otherwise follow the text as zero bytes.
  out_.resize(end_);
  return AuxOutput{std::move(out_)};
}

}  // namespace

// `position` counts from zero, so the first element without a stated identifier is "1", the same
// default the load and shunt rows use. The stated text is returned as stored, without cleaning or
// a check for duplicates.
std::string element_id(const network::Extras& extras, std::string_view key, std::size_t position) {
  if (const std::string* s = string_extra(extras, key)) return *s;
  return u64_text(position + 1);
}

// The notes and losses go into the caller's report.
AuxOutput write_aux(const network::BalancedNetwork& network, LossReport& losses) {
  return AuxWriter(network, losses).write();
}

AuxOutput write_aux(const network::BalancedNetwork& network) {
  // The report ends with this call, so use the other overload when the losses matter.
  LossReport losses;
  return write_aux(network, losses);
}

}  // namespace kelvane::tx::format::powerworld::aux
