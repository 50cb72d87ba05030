// The OpenDSS writer's shared state and the operations every element
// emitter uses: name and bus checks, node lists, phase counts, kilovolt
// ratings and extras written as properties. Internal to the writer.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/memory/prefetch.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/write.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;

inline constexpr double kSqrt3 = 1.7320508075688772;

// The script being written. Its bytes sit at the front of a buffer whose
// spare room is written in place, so that each of the many small pieces of
// a statement costs a bounds check and a copy rather than a library call.
class ScriptText {
 public:
  // Capacity for `n` bytes: the room within it is made (and zero-filled)
  // a stretch at a time as the text reaches it.
  void reserve(std::size_t n) { buf_.reserve(n); }
  // Room for `k` more bytes, written through the pointer and kept by commit.
  [[gnu::always_inline]] char* room(std::size_t k) {
    if (buf_.size() - n_ < k) [[unlikely]]
      grow(k);
    return buf_.data() + n_;
  }
  void commit(const char* end) { n_ = static_cast<std::size_t>(end - buf_.data()); }
  [[gnu::always_inline]] void append(const char* p, std::size_t k) {
    put(room(k), p, k);
    n_ += k;
  }
  // Copies `k` bytes to `d` (room asked for before); the end.
  [[gnu::always_inline]] static char* put(char* d, const char* p, std::size_t k) {
    // Most pieces are short: copied in at most two overlapping words.
    if (k >= 8 && k <= 16) {
      std::uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + k - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + k - 8, &b, 8);
    } else if (k >= 4 && k < 8) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + k - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + k - 4, &b, 4);
    } else if (k > 0 && k < 4) {
      d[0] = p[0];
      d[k / 2] = p[k / 2];
      d[k - 1] = p[k - 1];
    } else if (k) {
      std::memcpy(d, p, k);
    }
    return d + k;
  }
  [[gnu::always_inline]] static char* put(char* d, std::string_view v) {
    return put(d, v.data(), v.size());
  }
  // A literal's bytes, copied as a fixed few words.
  template <std::size_t N>
  [[gnu::always_inline]] static char* put(char* d, const char (&literal)[N]) {
    std::memcpy(d, literal, N - 1);
    return d + N - 1;
  }
  [[gnu::always_inline]] ScriptText& operator+=(char c) {
    *room(1) = c;
    ++n_;
    return *this;
  }
  [[gnu::always_inline]] ScriptText& operator+=(std::string_view v) {
    append(v.data(), v.size());
    return *this;
  }
  [[gnu::always_inline]] ScriptText& operator+=(const std::string& v) {
    return *this += std::string_view(v);
  }
  [[gnu::always_inline]] ScriptText& operator+=(const char* v) {
    return *this += std::string_view(v);
  }
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::string_view view() const { return {buf_.data(), n_}; }
  // Puts the text of `other` in at byte `at` of the text written.
  void insert(std::size_t at, const ScriptText& other) {
    buf_.insert(at, other.buf_.data(), other.n_);
    n_ += other.n_;
  }
  // The text written, leaving this empty.
  std::string take() {
    buf_.resize(n_);
    n_ = 0;
    return std::move(buf_);
  }

 private:
  [[gnu::noinline]] void grow(std::size_t k) {
    constexpr std::size_t kStretch = std::size_t{1} << 16;
    if (const std::size_t within = std::min(buf_.capacity(), buf_.size() + kStretch);
        within >= n_ + k)
      buf_.resize(within);
    else
      buf_.resize(std::max(2 * buf_.size(), n_ + k) + 64);
  }
  std::string buf_;
  std::size_t n_ = 0;
};

// Asks for the cache lines of row `i + kRowsAhead` of a table walked in
// order: rows are large and the walk reads most of each, so that they are
// fetched before they are reached.
inline constexpr std::size_t kRowsAhead = 4;
template <class T>
[[gnu::always_inline]] inline void fetch_row_ahead(const std::vector<T>& rows, std::size_t i) {
  if (i + kRowsAhead >= rows.size()) return;
  const char* p = reinterpret_cast<const char*>(rows.data() + i + kRowsAhead);
  for (std::size_t b = 0; b < sizeof(T); b += 64) core::memory::prefetch_read(p + b);
}

// Asks for the first two cache lines of a list held by a row that was
// fetched before (its terminal labels or values, read as the row is
// written).
inline constexpr std::size_t kListsAhead = kRowsAhead / 2;
template <class T>
[[gnu::always_inline]] inline void fetch_list(const std::vector<T>& v) {
  if (v.empty()) return;
  const char* p = reinterpret_cast<const char*>(v.data());
  core::memory::prefetch_read(p);
  if (v.size() * sizeof(T) > 64) core::memory::prefetch_read(p + 64);
}

// A terminal map of numbers is held inside its row: only a list of texts is
// asked for.
[[gnu::always_inline]] inline void fetch_list(const model::TerminalMap& m) {
  if (const std::string* p = m.empty() ? nullptr : &m[0]; p) core::memory::prefetch_read(p);
}

// Appends the number as `append_number(std::string&, double)` does.
void append_number(ScriptText& out, double v);
// The most a number's text takes: the fixed text of the smallest
// subnormal is its longest.
inline constexpr std::size_t kNumberRoom = 400;
// Writes the number's text, as append_number does, at `out` (room for
// kNumberRoom bytes); its end.
char* put_number_text(char* out, double v);

struct KvRequest {
  std::optional<double> stated;
  std::string_view bus;
  std::string_view name;
  std::string_view cls;
  std::uint64_t phases = 1;
  bool delta = false;
  // The element's conductors, when one phase across two of them that are
  // not grounded is rated across them (as OpenDSS rates one phase).
  const model::TerminalMap* conductors = nullptr;
};

// Appends " phases=<p> conn=<conn> kv=<kv>".
template <class S>
void phases_conn_kv(S& s, std::uint64_t phases, std::string_view conn, double kv) {
  s += std::string_view(" phases=");
  if (phases < 10)
    s += static_cast<char>('0' + phases);
  else
    s += std::to_string(phases);
  s += std::string_view(" conn=");
  s += conn;
  s += std::string_view(" kv=");
  append_number(s, kv);
}

// Whether a line's or a load's texts hold a CR or LF, leaving out those
// the caller knows to hold none: the element's name (`name_clean`), each
// bus id (`*_clean`: one whose entry says it holds nothing a bus id cannot
// carry holds no line break) and its node lists (`nodes_clean`).
bool row_has_break(const model::DistLine& x, bool name_clean, bool from_clean, bool to_clean,
                   bool nodes_clean);
bool row_has_break(const model::DistLoad& x, bool name_clean, bool bus_clean, bool nodes_clean);

// An object a property of an untyped object (of class `cls`, lower-cased)
// names: its lower-cased "class.name", and whether the object cannot go
// without it (a control's or a meter's element, any reference of a
// control); else the property alone is left out when it is not written.
struct ObjectReference {
  std::string target;
  bool essential = false;
};
// The objects one property names: by the property (a shape, curve, code or
// element of a known class, or a list of them), or by a value of the form
// "<class>.<name>" of an OpenDSS element class. Objects OpenDSS defines
// itself are not listed.
std::vector<ObjectReference> untyped_references(std::string_view cls, std::string_view key,
                                                std::string_view value);
// The lower-cased "class.name" of each object a statement of `script` makes
// ("New <class>.<name>" at a line start), with the circuit's own source.
std::set<std::string> objects_made(std::string_view script);

struct Emitter {
  DssWriteContext& c;
  const model::MulticonductorNetworkTables& t;
  ScriptText out;
  // ASCII-lower-cased line code name to the first line code of that name.
  core::table::TextHashMap<const model::DistLineCode*> linecode_index;
  // "class.name", lower-cased, of each untyped definition the script
  // writes before the elements (load shapes, curves, codes, spectra).
  std::set<std::string> written_definitions;
  // Element references to objects the script does not write, dropped: per
  // "class `property`", the count and the first few element names.
  std::map<std::string, std::pair<std::size_t, std::vector<std::string>>> dropped_references;
  // Whether an extra names an object the script does not write (the
  // reference is then noted and left out).
  // Whether loads that state no voltage band get the write options' band:
  // a load read from OpenDSS keeps OpenDSS's own defaults, as its source did.
  bool load_band_applies() const {
    return c.settings.load_band_in_force == 1 &&
           t.source_format != model::DistSourceFormat::Dss;
  }
  bool drops_reference(std::string_view cls, std::string_view name, std::string_view key,
                       const core::json::Value& value);

  // What the context's bus maps hold for one lower-cased bus id.
  struct BusInfo {
    const model::TerminalMap* grounded = nullptr;
    const model::TerminalMap* terminals = nullptr;
    const double* estimate = nullptr;
    // Whether the id is known to hold nothing a bus id cannot carry (its
    // case aside, it is the key's text).
    bool bare_id = false;
    // The entry's number in `bus_entries`, or kNoEntry.
    std::uint32_t entry = kNoEntry;
  };
  static constexpr std::uint32_t kNoEntry = ~std::uint32_t{0};
  // The context's lower-cased bus ids (the maps own the texts) with what
  // the maps hold for each, and their numbers by hash.
  struct BusEntry {
    std::string_view key;
    // A key of at most eight bytes as one word, so that a lookup compares
    // it without reaching the text.
    std::uint64_t word = 0;
    // Whether the key holds no upper case letter (the maps' keys are
    // lower-cased, but for estimates given by a caller).
    bool lower_key = false;
    BusInfo info;
  };
  std::vector<BusEntry> bus_entries;
  // The context's bus index, whose keys the entries follow one for one;
  // without it, the table below over the maps' keys.
  const DssBusIndex* index = nullptr;
  core::table::RecordIndex bus_table;
  BusEntry& entry_for(std::string_view key);
  const BusEntry* find_entry(std::string_view key) const;
  // The entry of a bus id (ASCII case aside), or null.
  const BusEntry* entry_of(std::string_view id) const;
  // The last ids looked up: an element names its buses several times and
  // neighbouring elements share them.
  struct Recent {
    std::string_view id;
    // The id's word when it has at most eight bytes, as entries keep it.
    std::uint64_t word = 0;
    BusInfo info;
  };
  mutable std::array<Recent, 4> recent{};
  mutable std::size_t recent_next = 0;
  // The entry after the last one a lookup found.
  mutable std::size_t next_entry = 0;
  // The entry after the furthest one a lookup found.
  mutable std::size_t new_entry = 0;
  // With `scan_rows`, the buses', lines' and loads' texts are searched for
  // line breaks as their rows are walked; `rows_break` tells whether one
  // was found.
  bool scan_rows = false;
  bool rows_break = false;

  Emitter(DssWriteContext& ctx, const model::MulticonductorNetworkTables& tables)
      : c(ctx), t(tables) {}

  // Indexes the context's bus maps; call once they are final.
  void index_buses();
  // Asks for the grounded lists of the buses the next elements will name,
  // mostly those after the last one found, a few elements ahead: a list of
  // numbered labels is held in its bus's row.
  [[gnu::always_inline]] void fetch_buses_ahead() const {
    constexpr std::size_t kRow = 8;
    if (next_entry + kRow < bus_entries.size())
      if (const auto* g = bus_entries[next_entry + kRow].info.grounded)
        core::memory::prefetch_read(g);
  }
  // The maps' entries for a bus id (ASCII case ignored); all null when none.
  BusInfo bus(std::string_view id) const;
  // The same for the index's key `k` of an element's bus (all null for
  // kNoKey), found by the index for every line's ends: later lookups
  // guess from it as from one they found.
  [[gnu::always_inline]] BusInfo bus_of_key(std::uint32_t k) const {
    if (k >= bus_entries.size()) return BusInfo{};
    next_entry = std::size_t{k} + 1;
    new_entry = std::max(new_entry, next_entry);
    return bus_entries[k].info;
  }
  // With the index, its keys of each line's two ends; else null.
  const std::pair<std::uint32_t, std::uint32_t>* line_keys = nullptr;

  void push(const core::diagnostic::DiagnosticInfo& e, std::string_view message) {
    c.findings.push(e, message);
  }

  // Names and node lists.
  // Reports a name the script cannot carry bare; whether it is one.
  bool check_name(std::string_view cls, std::string_view name);
  // Appends "<bus>.<node>..." to `s` (a std::string or the script).
  template <class S>
  void bus_nodes(S& s, std::string_view bus, const model::TerminalMap& labels) {
    bus_nodes_at(s, bus, labels, labels.empty() ? BusInfo{} : this->bus(bus));
  }
  // The same with what the maps hold for the bus, looked up before.
  template <class S>
  void bus_nodes_at(S& s, std::string_view bus, const model::TerminalMap& labels,
                    const BusInfo& info) {
    bus_nodes_marked(s, bus, labels, info, grounded_marks(info, labels));
  }
  // The same with the labels' grounded marks, worked out before.
  template <class S>
  void bus_nodes_marked(S& s, std::string_view bus, const model::TerminalMap& labels,
                        const BusInfo& info, std::uint64_t marks);
  // Writes ".<node>" at `d` for the labels from the first while each is
  // grounded by its mark ('0') or one digit (itself): the labels written,
  // `d` moved past them.
  [[gnu::always_inline]] static std::size_t put_plain_nodes(char*& d,
                                                           const model::TerminalMap& labels,
                                                           std::uint64_t marks) {
    std::size_t i = 0;
    for (const std::size_t n = std::min<std::size_t>(labels.size(), 64); i < n; ++i) {
      const std::string& label = labels[i];
      if ((marks >> i) & 1) {
        d[1] = '0';
      } else if (label.size() == 1 && label[0] >= '0' && label[0] <= '9') {
        d[1] = label[0];
      } else {
        break;
      }
      d[0] = '.';
      d += 2;
    }
    return i;
  }
  // Bit i set when label i (of the first 64) is grounded on the bus: one
  // pass over the labels for everything an element asks about them.
  // Mostly the bus grounds one label of one byte: that case is inline.
  [[gnu::always_inline]] static std::uint64_t grounded_marks(const BusInfo& info,
                                                             const model::TerminalMap& labels) {
    const model::TerminalMap* g = info.grounded;
    if (!g || g->empty()) return 0;
    if (g->size() != 1 || g->front().size() != 1) return grounded_marks_of(*g, labels);
    const char one = g->front()[0];
    std::uint64_t marks = 0;
    const std::size_t n = std::min<std::size_t>(labels.size(), 64);
    for (std::size_t i = 0; i < n; ++i)
      if (labels[i].size() == 1 && labels[i][0] == one) marks |= std::uint64_t{1} << i;
    return marks;
  }
  // The same for any grounded list `g`.
  static std::uint64_t grounded_marks_of(const model::TerminalMap& g,
                                         const model::TerminalMap& labels);
  // Whether label i is grounded on the bus, by its mark where it has one.
  static bool grounded_at(const BusInfo& info, const model::TerminalMap& labels, std::size_t i,
                          std::uint64_t marks);
  // Appends "New Line.<name> bus1=... bus2=... phases=<n>" of a line or switch.
  template <class S>
  void open_branch(S& s, std::string_view name, std::string_view bus_from,
                   const model::TerminalMap& from, std::string_view bus_to,
                   const model::TerminalMap& to, std::size_t phases) {
    open_statement(s, "Line", name, bus_from, from);
    s += std::string_view(" bus2=");
    bus_nodes(s, bus_to, to);
    s += std::string_view(" phases=");
    if (phases < 10)
      s += static_cast<char>('0' + phases);
    else
      s += std::to_string(phases);
  }
  // Appends "New <cls>.<name> bus1=".
  template <class S>
  static void open_head(S& s, std::string_view cls, std::string_view name) {
    s += std::string_view("New ");
    s += cls;
    s += '.';
    s += name;
    s += std::string_view(" bus1=");
  }
  // Appends "New <cls>.<name> bus1=<bus>.<node>...".
  template <class S>
  void open_statement(S& s, std::string_view cls, std::string_view name,
                      std::string_view bus, const model::TerminalMap& nodes) {
    open_head(s, cls, name);
    bus_nodes(s, bus, nodes);
  }
  std::optional<std::size_t> single_grounded_position(std::string_view bus,
                                                      const model::TerminalMap& labels) const {
    return single_grounded_position_at(this->bus(bus), labels);
  }
  static std::optional<std::size_t> single_grounded_position_at(const BusInfo& info,
                                                                const model::TerminalMap& labels) {
    return single_grounded_position_marked(info, labels, grounded_marks(info, labels));
  }
  static std::optional<std::size_t> single_grounded_position_marked(
      const BusInfo& info, const model::TerminalMap& labels, std::uint64_t marks) {
    if (!info.grounded || info.grounded->empty()) return std::nullopt;
    std::optional<std::size_t> p;
    if (marks) {
      if (marks & (marks - 1)) return std::nullopt;
      p = static_cast<std::size_t>(std::countr_zero(marks));
    }
    return labels.size() > 64 ? wide_grounded_position(info, labels, p) : p;
  }
  // The single position `p` (of the first 64 labels) extended over the
  // labels past them.
  static std::optional<std::size_t> wide_grounded_position(const BusInfo& info,
                                                           const model::TerminalMap& labels,
                                                           std::optional<std::size_t> p);
  model::TerminalMap move_grounded_last(std::string_view cls, std::string_view name,
                                        std::string_view bus, const model::TerminalMap& labels);
  void report_grounded_order(std::string_view cls, std::string_view name, std::string_view bus,
                             std::optional<std::string_view> endpoint,
                             const model::TerminalMap& labels);
  // The same for a known single grounded position.
  void report_grounded_order_at(std::string_view cls, std::string_view name, std::string_view bus,
                                std::optional<std::string_view> endpoint,
                                const model::TerminalMap& labels, std::optional<std::size_t> p);
  // The phases written for an element of n conductors; `powers`, the count
  // of its per-phase powers, tells two phases of a delta on three
  // conductors (OpenDSS's open delta) from three.
  std::uint64_t phase_count(const model::Extras& extras, std::size_t n,
                            model::DistConfiguration conf, std::string_view cls,
                            std::string_view name, std::size_t powers = 0);
  void check_conductor_count(std::string_view cls, std::string_view name, std::uint64_t listed,
                             std::uint64_t addressed);
  std::string_view conn_word(const model::Extras& extras, model::DistConfiguration conf,
                             std::string_view bus, const model::TerminalMap& labels) const {
    if (conf != model::DistConfiguration::SinglePhase)
      return conn_word_marked(extras, conf, {}, labels, 0);
    const BusInfo info = this->bus(bus);
    return conn_word_marked(extras, conf, info, labels, grounded_marks(info, labels));
  }
  static std::string_view conn_word_marked(const model::Extras& extras,
                                           model::DistConfiguration conf, const BusInfo& info,
                                           const model::TerminalMap& labels, std::uint64_t marks);
  // Whether an extras `conn` states delta (d..., or ll).
  static bool conn_extra_delta(const model::Extras& extras);
  // The connection of a generator or inverter: OpenDSS takes a one-phase
  // one stated delta to be on a line voltage (a third of its power base), so
  // one across two ungrounded conductors with its OpenDSS kV (the voltage
  // across them) is wye unless its source said delta.
  std::string_view source_conn_word(const model::Extras& extras, model::DistConfiguration conf,
                                    std::string_view bus, const model::TerminalMap& labels) const {
    const std::string_view w = conn_word(extras, conf, bus, labels);
    if (w == "delta" && conf == model::DistConfiguration::SinglePhase && extras.find("kv") &&
        !conn_extra_delta(extras))
      return "wye";
    return w;
  }

  // Values.
  double element_kv(const model::Extras& extras, const KvRequest& r);
  // The voltage across two ungrounded conductors of a bus per its
  // phase-to-neutral estimate: the two halves of a centre-tapped winding
  // on a split-phase secondary (and the buses its lines and switches
  // reach), else two phases of a three-phase system (sqrt 3).
  double across_factor(std::string_view bus);
  std::optional<core::table::TextHashMap<double>> split_phase_factors;
  template <class S>
  void finite_or(S& s, std::string_view label, double v, double fallback);
  // Appends " <key>=<value>" for each extra that is a property of the class.
  template <class S>
  void write_extras(S& s, std::string_view cls, std::string_view name,
                    const model::Extras& extras);
  std::optional<double> vsource_extra_number(const model::VoltageSource& s, std::string_view key);
  std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>>
  series_impedance_extras(model::Extras& extras, std::string_view rkey, std::string_view xkey,
                          std::string_view label);

  // Sections.
  void write_linecode(const model::DistLineCode& lc, double w);
  // The bracketed lower triangle; with `w`, each entry b becomes b * 2 / w.
  void lower_triangle(ScriptText& s, const model::Matrix& m, const double* w, bool& short_row);
  // The line codes re-ordered for lines whose grounded return is not last,
  // a blank line, then the lines.
  void write_lines_after_codes(double w);
  void write_switches();
  void write_transformers();
  bool across_two_conductors(const model::DistTransformer& x, std::size_t k);
  void winding_kvs(const model::DistTransformer& x, const std::string& who,
                   std::vector<std::optional<double>>& kv,
                   std::vector<std::optional<double>>& derived);
  bool write_reactances(std::string& s, const model::DistTransformer& x, const std::string& who);
  void write_transformer_extras(std::string& s, const model::DistTransformer& x,
                                bool drop_xscarray);
  void write_loads();
  void write_shunts();
  bool write_stepped_capacitor(const model::DistShunt& sh, bool delta, std::uint64_t p);
  void write_grounding_reactor(const model::DistShunt& sh, std::uint64_t p);
  void write_susceptance_shunt(const model::DistShunt& sh, bool delta, std::uint64_t p);
  void write_capacitors();
  void write_generators();
  void write_ibrs();
  void write_ibr(const model::DistIbr& r);
  void write_inverter_control(const model::DistIbr& r);
  double ibr_kv(const model::DistIbr& r);

  // The line's return index when it must be re-ordered, with the line code
  // that carries its matrices.
  struct Reorder {
    std::size_t p = 0;
    const model::DistLineCode* code = nullptr;
  };
  std::optional<std::size_t> return_index(std::string_view bus_from, const model::TerminalMap& from,
                                          std::string_view bus_to,
                                          const model::TerminalMap& to) const;
  // The return index of two ends whose single grounded positions are known.
  static std::optional<std::size_t> return_index_of(std::size_t from_size, std::size_t to_size,
                                                    std::optional<std::size_t> gf,
                                                    std::optional<std::size_t> gt);
  // A line's single grounded positions at each end and its reorder.
  struct LinePlan {
    BusInfo bus_from, bus_to;
    // The grounded marks of each end's labels.
    std::uint64_t marks_from = 0, marks_to = 0;
    std::optional<std::size_t> ground_from, ground_to;
    std::optional<Reorder> reorder;
  };
  LinePlan line_plan(const model::DistLine& l) const {
    return line_plan_at(l, bus(l.bus_from), bus(l.bus_to));
  }
  // The same with what the maps hold for its two buses.
  LinePlan line_plan_at(const model::DistLine& l, const BusInfo& from, const BusInfo& to) const;
  // Writes the lines, noting each re-ordered one (its place and reorder).
  void write_lines(std::vector<std::pair<std::size_t, Reorder>>& reordered);
  bool write_line_head(ScriptText& s, const model::DistLine& l, const LinePlan& plan,
                       std::string_view code, const model::TerminalMap& from,
                       const model::TerminalMap& to, bool permuted);
  bool write_line_rating(ScriptText& s, const model::DistLine& l,
                         const std::optional<std::vector<std::size_t>>& perm);
  void write_line_extras(ScriptText& s, const model::DistLine& l, bool drop_emergamps);
  void write_reordered_linecodes(double w,
                                 const std::vector<std::pair<std::size_t, Reorder>>& reordered);
  // The bus entries of each line's two ends, in table order, noted as the
  // lines are written without the index's keys (with them, the keys are
  // the entries).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> line_bus_entries;
  // The bus entry of each load, in table order, noted as the loads are
  // written.
  std::vector<std::uint32_t> load_bus_entries;
  const model::DistLineCode* find_linecode(std::string_view name) const;
};

// "<prefix>" + number as text, for messages.
inline std::string num(double v) {
  return format_number(v);
}

inline double sum_k(const dist::model::Floats& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / 1000;
}

}  // namespace kelvane::dist::format::dss
