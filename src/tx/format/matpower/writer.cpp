#include "tx/format/matpower/writer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <span>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/rows.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/load_model.hpp"
#include "tx/network/star.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::matpower {

namespace net = kelvane::tx::network;

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Coefficient rows longer than this are not padded up to an absurd NCOST;
// such a row keeps its own coefficients and states their count instead.
constexpr std::uint64_t kMaxCostPad = 1024;

// The case text, written through a cursor into room held open at the end of
// the output string; cut to what was written when closed.
class TextOut {
 public:
  TextOut(std::string& out, std::size_t expected) : out_(out) { open(expected); }

  // Room for n more bytes at the cursor.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n) open(n);
    return cur_;
  }
  // Moves the cursor to w, the end of what was written into room().
  void done(char* w) { cur_ = w; }

  TextOut& operator+=(std::string_view t) {
    char* w = room(t.size());
    std::memcpy(w, t.data(), t.size());
    cur_ = w + t.size();
    return *this;
  }
  TextOut& operator+=(char c) {
    *room(1) = c;
    ++cur_;
    return *this;
  }

  // Cuts the output to what was written.
  void close() { out_.resize(used()); }

 private:
  std::size_t used() const { return static_cast<std::size_t>(cur_ - out_.data()); }
  // Holds at least n bytes of room open behind the cursor.
  void open(std::size_t n) {
    const std::size_t at = cur_ ? used() : out_.size();
    out_.resize(std::max(at + n, 2 * at));  // zero-fills the new room
    cur_ = out_.data() + at;
    lim_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
};

// Room one cell may take: its tab and the longest plain number.
constexpr std::size_t kCellRoom = 1 + core::num::kPlainBufferSize;

// Writes a tab and the plain form of `v` (core::num::append_plain); one
// copy of the number writer, called per cell.
[[gnu::noinline]] char* put_float(char* p, double v) {
  *p++ = '\t';
  return p + core::num::write_plain(p, v);
}

[[gnu::noinline]] char* put_whole(char* p, std::uint64_t v) {
  *p++ = '\t';
  return p + core::num::write_u64(p, v);
}

// The cells of one matrix row written in column order at a cursor with room
// for them: the I-th cell written must be the table's column I, which the
// compiler checks, and the row is closed with ";\n" once all N are written.
template <class Col, std::size_t N, std::size_t I = 0>
class RowOut {
 public:
  explicit RowOut(char* p) : p_(p) {}

  template <Col C>
  RowOut<Col, N, I + 1> real(double v) const {
    static_assert(column(C) == I, "cells in column order");
    return RowOut<Col, N, I + 1>(put_float(p_, v));
  }
  template <Col C>
  RowOut<Col, N, I + 1> whole(std::uint64_t v) const {
    static_assert(column(C) == I, "cells in column order");
    return RowOut<Col, N, I + 1>(put_whole(p_, v));
  }
  template <Col C>
  RowOut<Col, N, I + 1> status(bool on) const {
    static_assert(column(C) == I, "cells in column order");
    p_[0] = '\t';
    p_[1] = on ? '1' : '0';
    return RowOut<Col, N, I + 1>(p_ + 2);
  }
  // The cursor behind the cells, for cells beyond the named columns.
  char* cursor() const { return p_; }
  // Closes the row; returns the cursor behind it.
  char* end() const {
    static_assert(I == N, "every column written");
    return end_row(p_);
  }

  static char* end_row(char* p) {
    std::memcpy(p, ";\n", 2);
    return p + 2;
  }

 private:
  char* p_;
};

// A row of N cells at the cursor of `out`, with room for them.
template <class Col, std::size_t N>
RowOut<Col, N> row(TextOut& out) {
  return RowOut<Col, N>(out.room(N * kCellRoom + 2));
}

// The bus table's positions by bus number, and for each row the position
// of the first row of its number (a number listed twice is one bus to
// every lookup by number).
class BusTable {
 public:
  explicit BusTable(const std::vector<net::Bus>& buses) : pos_(buses) {
    first_.reserve(buses.size());
    for (const net::Bus& b : buses) first_.push_back(*pos_.find(b.id));
  }
  std::size_t rows() const { return first_.size(); }
  // The position of bus number `bus`, or rows() for an unlisted one.
  std::size_t find(net::BusNumber bus) const {
    const std::size_t* k = pos_.find(bus);
    return k ? *k : rows();
  }
  // The position the lookups by row k's number give.
  std::size_t first(std::size_t k) const { return first_[k]; }

  // f(i, position) for the bus numbers `bus_of(i)`, i < n, in order (the
  // position rows() for an unlisted bus), what each lookup reads fetched a
  // few numbers ahead, so that the lookups do not wait on memory one after
  // another.
  template <class BusOf, class F>
  void for_each_end(std::size_t n, BusOf&& bus_of, F&& f) const {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < std::min(n, kAhead); ++i) pos_.prefetch(bus_of(i));
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) pos_.prefetch(bus_of(i + kAhead));
      f(i, find(bus_of(i)));
    }
  }
  // f(record, position) for records at one bus each, in order.
  template <class R, class F>
  void for_each_record(const std::vector<R>& records, F&& f) const {
    for_each_end(
        records.size(), [&](std::size_t i) { return records[i].bus; },
        [&](std::size_t i, std::size_t k) { f(records[i], k); });
  }

 private:
  net::BusPositions pos_;
  std::vector<std::size_t> first_;
};

// Per-bus demand and shunt sums over in-service records: by position for
// the listed buses, through the library's record index for the buses that
// records name and the table does not list.
class BusSums {
 public:
  struct Sums {
    double pd = 0, qd = 0, gs = 0, bs = 0;
    std::size_t live_shunts = 0, live_loads = 0;
  };

  explicit BusSums(const BusTable& table) : table_(table), listed_(table.rows()) {}

  Sums& operator[](net::BusNumber bus) {
    const std::size_t k = table_.find(bus);
    return k < listed_.size() ? listed_[k] : unlisted(bus);
  }
  // The sums of the bus at position k (the table's rows() for none).
  Sums& at(std::size_t k, net::BusNumber bus) {
    return k < listed_.size() ? listed_[k] : unlisted(bus);
  }
  Sums find(net::BusNumber bus) const {
    const std::size_t k = table_.find(bus);
    if (k < listed_.size()) return listed_[k];
    const std::uint32_t held =
        index_.find(hash(bus), [&](std::uint32_t e) { return entries_[e].bus == bus; });
    return held == core::table::RecordIndex::kNone ? Sums{} : entries_[held].sums;
  }
  // The sums of bus row k.
  const Sums& row(std::size_t k) const { return listed_[table_.first(k)]; }
  template <class F>
  void for_each(F&& f) const {
    for (const Sums& s : listed_) f(s);
    for (const Entry& e : entries_) f(e.sums);
  }

 private:
  struct Entry {
    net::BusNumber bus;
    Sums sums;
  };
  static std::uint64_t hash(net::BusNumber bus) { return core::table::mix(bus); }

  Sums& unlisted(net::BusNumber bus) {
    const auto at = static_cast<std::uint32_t>(entries_.size());
    if (index_.empty()) index_.size_for(16);
    if (!index_.holds(entries_.size() + 1))
      index_.resize_for(2 * entries_.size(), at,
                        [this](std::uint32_t k) { return hash(entries_[k].bus); });
    const std::uint32_t held =
        index_.enter(hash(bus), at, [&](std::uint32_t k) { return entries_[k].bus == bus; });
    if (held != core::table::RecordIndex::kNone) return entries_[held].sums;
    entries_.push_back({bus, {}});
    return entries_.back().sums;
  }

  const BusTable& table_;
  std::vector<Sums> listed_;
  core::table::RecordIndex index_;
  std::vector<Entry> entries_;
};

std::string count(std::size_t n) {
  return core::num::u64_text(n);
}

bool has_any_cap(const net::GeneratorCaps& c) {
  return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
         c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf;
}

bool has_all_caps(const net::GeneratorCaps& c) {
  return c.pc1 && c.pc2 && c.qc1min && c.qc1max && c.qc2min && c.qc2max && c.ramp_agc &&
         c.ramp_10 && c.ramp_30 && c.ramp_q && c.apf;
}

// The coefficient count a cost row states through its model and NCOST.
std::uint64_t required_values(const net::GenCost& c) {
  return cost_value_count(c.model, c.ncost);
}

// NCOST as written: the stored count, unless padding up to it is out of
// bounds, in which case the count the coefficients themselves give.
std::uint64_t written_ncost(const net::GenCost& c) {
  if (required_values(c) <= std::max<std::uint64_t>(c.coeffs.size(), kMaxCostPad)) return c.ncost;
  return c.model == 1 ? c.coeffs.size() / 2 : c.coeffs.size();
}

// Values a cost row needs after the four head columns.
std::uint64_t needed_values(const net::GenCost& c) {
  return std::max<std::uint64_t>(c.coeffs.size(), cost_value_count(c.model, written_ncost(c)));
}

void put_cost_row(TextOut& out, const net::GenCost& c, std::uint64_t width) {
  char* p = row<CostCol, kCostHeadColumns>(out)
                .whole<CostCol::MODEL>(c.model)
                .real<CostCol::STARTUP>(c.startup)
                .real<CostCol::SHUTDOWN>(c.shutdown)
                .whole<CostCol::NCOST>(written_ncost(c))
                .cursor();
  out.done(p);
  for (std::uint64_t i = 0; i < width; ++i) {
    p = out.room(kCellRoom + 2);
    out.done(put_float(p, i < c.coeffs.size() ? c.coeffs[i] : 0.0));
  }
  p = out.room(2);
  out.done(RowOut<CostCol, 0>::end_row(p));
}

// What the bus type column says that the network states otherwise: a bus
// that no in-service branch, DC line, switch or 3-winding transformer reaches
// (MATPOWER's isolated type), and the PV buses whose in-service generators do
// not regulate voltage (a MATPOWER generator regulates whenever its bus is PV).
class BusRoles {
 public:
  BusRoles(const net::NetworkBody& nb, const BusTable& table)
      : table_(table), flags_(table.rows() + 1) {
    const auto& branches = nb.branches.get();
    table.for_each_end(
        2 * branches.size(),
        [&](std::size_t i) { return i % 2 ? branches[i / 2].to : branches[i / 2].from; },
        [&](std::size_t i, std::size_t k) {
          const auto& br = branches[i / 2];
          if (br.in_service && br.from != br.to) flags_[k] |= kReached;
        });
    for (const auto& h : nb.hvdc.get())
      if (h.in_service) mark(h.from, h.to, kReached);
    for (const auto& s : nb.switches.get())
      if (s.closed) mark(s.from, s.to, kReached);
    for (const auto& t : nb.transformers_3w.get())
      if (t.in_service)
        for (const auto& w : t.windings) flags_[table_.find(w.bus)] |= kReached;
    for (const auto& g : nb.generators.get()) {
      if (!g.in_service) continue;
      flags_[table_.find(g.bus)] |= g.voltage_regulation_on ? kRegulated : kUnregulated;
    }
  }

  // The bus type written for bus row k.
  net::BusType written(const net::Bus& b, std::size_t k) const {
    const std::uint8_t f = flags_[table_.first(k)];
    if ((b.kind == net::BusType::pq || b.kind == net::BusType::pv) && !(f & kReached))
      return net::BusType::isolated;
    if (b.kind == net::BusType::pv && (f & kUnregulated) && !(f & kRegulated))
      return net::BusType::pq;
    return b.kind;
  }

 private:
  static constexpr std::uint8_t kReached = 1, kRegulated = 2, kUnregulated = 4;
  void mark(net::BusNumber a, net::BusNumber b, std::uint8_t f) {
    flags_[table_.find(a)] |= f;
    flags_[table_.find(b)] |= f;
  }
  const BusTable& table_;
  // By position; the last entry takes the marks of unlisted buses.
  std::vector<std::uint8_t> flags_;
};

}  // namespace

std::string function_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of a character already written
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '_';
  }
  if (out.empty() || !((out[0] >= 'a' && out[0] <= 'z') || (out[0] >= 'A' && out[0] <= 'Z')))
    out.insert(out.begin(), 'c');
  return out;
}

namespace {

// Writes the quoted text of a bus name at `w`, which has room for twice its
// bytes; returns the end.
char* put_bus_name(char* w, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      *w++ = ' ';
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      *w++ = ' ';  // U+0080..U+009F
      ++i;
    } else if (c == '\'') {
      *w++ = '\'';
      *w++ = '\'';
    } else {
      *w++ = static_cast<char>(c);
    }
  }
  return w;
}

}  // namespace

std::string quote_bus_name(std::string_view name) {
  std::string out(2 * name.size(), '\0');
  out.resize(static_cast<std::size_t>(put_bus_name(out.data(), name) - out.data()));
  return out;
}

namespace {

// What the notes count, gathered while the tables are passed anyway.
struct MTally {
  std::size_t idle_loads = 0, idle_shunts = 0, switched_shunts = 0, dependent_loads = 0;
  double idle_p = 0, idle_q = 0;
  std::size_t extras_elements = 0;
  std::set<std::string, std::less<>> extras_keys;
  bool named_buses = false, emergency_bands = false;
  std::size_t collapsed_charging = 0, current_rated = 0, solved = 0;
  bool rating_sets = false;
  bool wide_gen = false;
  // 3-winding transformers written as stars, and those dropped out of service.
  std::size_t stars = 0, idle_stars = 0;
  // Switches that join nothing (open, or from a bus to itself): not written.
  std::size_t unwritten_switches = 0;
  std::size_t gens_without_caps = 0, gens_partial_caps = 0, gens_with_cost = 0;

  // Fields no MATPOWER record holds: counted by element, named by key.
  template <class R>
  void extras(const R& record) {
    if (record.extras.empty()) return;
    ++extras_elements;
    for (const auto& kv : record.extras) extras_keys.insert(kv.first);
  }
};

// A bus row states one demand and one shunt pair: in-service loads and
// shunts are summed by bus; idle ones are counted for their notes.
void sum_bus_injections(const net::NetworkBody& nb, const BusTable& table, BusSums& sums,
                        MTally& t) {
  table.for_each_record(nb.loads.get(), [&](const net::Load& l, std::size_t k) {
    t.extras(l);
    t.dependent_loads += net::is_voltage_dependent(l);
    if (!l.in_service) {
      ++t.idle_loads;
      t.idle_p += l.p;
      t.idle_q += l.q;
      return;
    }
    auto& s = sums.at(k, l.bus);
    // The first record's value as it is (0 + -0 would lose a negative zero).
    s.pd = s.live_loads == 0 ? l.p : s.pd + l.p;
    s.qd = s.live_loads == 0 ? l.q : s.qd + l.q;
    ++s.live_loads;
  });
  table.for_each_record(nb.shunts.get(), [&](const net::Shunt& sh, std::size_t k) {
    t.extras(sh);
    if (!sh.in_service) {
      ++t.idle_shunts;
      return;
    }
    t.switched_shunts += sh.control || sh.section_count;
    auto& s = sums.at(k, sh.bus);
    s.gs = s.live_shunts == 0 ? sh.g : s.gs + sh.g;
    s.bs = s.live_shunts == 0 ? sh.b : s.bs + sh.b;
    ++s.live_shunts;
  });
}

// The solved voltage magnitude of a bus, looked up by number; filled only
// when a generator regulates a remote bus or a DC line is line-commutated.
class BusVoltages {
 public:
  explicit BusVoltages(const net::NetworkBody& nb) {
    const bool needed =
        std::any_of(nb.generators->begin(), nb.generators->end(),
                    [](const net::Generator& g) {
                      return g.voltage_regulation_on && g.regulated_bus && *g.regulated_bus != g.bus;
                    }) ||
        std::any_of(nb.hvdc->begin(), nb.hvdc->end(), [](const net::Hvdc& h) {
          return (h.converter1 && h.converter1->kind == net::HvdcConverterKind::lcc) ||
                 (h.converter2 && h.converter2->kind == net::HvdcConverterKind::lcc);
        });
    if (!needed) return;
    vm_.reserve(nb.buses->size());
    for (const auto& b : nb.buses.get()) vm_.try_emplace(b.id, b.vm);
  }
  // The bus's voltage magnitude, or `otherwise` when it states none.
  double at(net::BusNumber bus, double otherwise) const {
    const double* vm = vm_.find(bus);
    return !vm || !(*vm > 0.0) ? otherwise : *vm;
  }

 private:
  core::table::FlatMap<net::BusNumber, double> vm_;
};

// A branch's terminal conductance and the asymmetric part of its charging,
// which BR_B (split evenly over the ends, with no conductance) cannot state:
// written as bus shunts at its ends, in MW and MVAr at 1 pu (the from end's
// through the ratio), so the admittance MATPOWER builds is the branch's own. Only for branches in
// service: the shunt of an open branch would be live at its bus.
bool has_terminal_shunt(const net::Branch& br) {
  if (!br.charging) return false;
  const auto& c = *br.charging;
  return !(std::fabs(c.g_fr) <= kEpsilon) || !(std::fabs(c.g_to) <= kEpsilon) ||
         !(std::fabs(c.b_fr - c.b_to) <= kEpsilon);
}

void add_terminal_shunts(const net::NetworkBody& nb, BusSums& sums, LossReport& report) {
  static constexpr LossCounter kMoved(
      WriterKind::ValueCollapsed, "branch", "charging",
      "terminal conductance (g) and asymmetric susceptance (b) written as bus shunts (GS/BS) at "
      "the branch's ends, BR_B their symmetric part: a MATPOWER branch splits BR_B evenly and has "
      "no conductance, the shunts keep its admittance exact");
  LossCounter moved = kMoved;
  for (const auto& br : nb.branches.get()) {
    if (!br.in_service || !has_terminal_shunt(br)) continue;
    const auto& c = *br.charging;
    const double half = (c.b_fr - c.b_to) / 2.0;
    // The from end's admittance sits behind the ratio, as BR_B/2 does.
    const double tap = br.tap == 0.0 ? 1.0 : br.tap;
    const double from_scale = nb.base_mva / (tap * tap);
    auto& f = sums[br.from];
    f.gs += c.g_fr * from_scale;
    f.bs += half * from_scale;
    auto& t = sums[br.to];
    t.gs += c.g_to * nb.base_mva;
    t.bs -= half * nb.base_mva;
    moved.add(report, [&] { return branch_sample(br); });
  }
}

// The case function's head: its name and the system base.
void write_case_head(TextOut& out, const net::NetworkBody& nb) {
  out += "function mpc = ";
  out += function_name(nb.name);
  out += "\nmpc.version = '2';\nmpc.baseMVA = ";
  char* w = out.room(core::num::kPlainBufferSize);
  out.done(w + core::num::write_plain(w, nb.base_mva));
  out += ";\n";
}

// The in-service loads and shunts of a bus isolated in the network itself:
// MATPOWER serves nothing at a bus of type 4, and they read back out of
// service.
void isolated_injections(const net::Bus& b, const BusSums::Sums& s, LossReport& report) {
  if (s.live_loads != 0)
    report.add(WriterKind::ValueSubstituted, "load", "in_service",
               "read back out of service: the load's bus is isolated (type 4), where MATPOWER "
               "serves no demand",
               "bus " + core::num::u64_text(b.id));
  if (s.live_shunts != 0)
    report.add(WriterKind::ValueSubstituted, "shunt", "in_service",
               "read back out of service: the shunt's bus is isolated (type 4), where MATPOWER "
               "connects no shunt",
               "bus " + core::num::u64_text(b.id));
}

// `mpc.bus`: one row per bus, its demand and shunt the sums of its bus,
// its type what MATPOWER can solve (BusRoles), each change named.
void write_bus_matrix(TextOut& out, const net::NetworkBody& nb, const BusTable& table,
                      const BusSums& sums, MTally& t, LossReport& report) {
  out += "mpc.bus = [\n";
  const BusRoles roles(nb, table);
  const auto& buses = nb.buses.get();
  for (std::size_t k = 0; k < buses.size(); ++k) {
    const net::Bus& b = buses[k];
    const BusSums::Sums& s = sums.row(k);
    const net::BusType kind = roles.written(b, k);
    if (kind != b.kind) {
      const bool isolated = kind == net::BusType::isolated;
      report.add(WriterKind::ValueSubstituted, "bus", "kind",
                 !isolated ? "PV written as PQ (type 1): no in-service generator at the bus "
                             "regulates voltage, and MATPOWER holds VG at every PV bus"
                 : b.kind == net::BusType::pq
                     ? "PQ written as isolated (type 4): no in-service branch reaches the "
                       "bus, which MATPOWER's power flow cannot solve as a PQ bus; its loads "
                       "and shunts read back out of service"
                     : "PV written as isolated (type 4): no in-service branch reaches the "
                       "bus, and MATPOWER's power flow cannot solve an island without a "
                       "reference bus; its loads and shunts read back out of service",
                 core::num::u64_text(b.id));
    } else if (kind == net::BusType::isolated) {
      isolated_injections(b, s, report);
    }
    out.done(row<BusCol, kBusColumns>(out)
                 .whole<BusCol::BUS_I>(b.id)
                 .whole<BusCol::BUS_TYPE>(static_cast<std::uint64_t>(kind))
                 .real<BusCol::PD>(s.pd)
                 .real<BusCol::QD>(s.qd)
                 .real<BusCol::GS>(s.gs)
                 .real<BusCol::BS>(s.bs)
                 .whole<BusCol::BUS_AREA>(b.area)
                 .real<BusCol::VM>(b.vm)
                 .real<BusCol::VA>(b.va)
                 .real<BusCol::BASE_KV>(b.base_kv)
                 .whole<BusCol::ZONE>(b.zone)
                 .real<BusCol::VMAX>(b.vmax)
                 .real<BusCol::VMIN>(b.vmin)
                 .end());
    t.named_buses = t.named_buses || b.name;
    t.emergency_bands = t.emergency_bands || b.evhi || b.evlo;
    t.extras(b);
  }
  out += "];\n";
}

// `mpc.bus_name`: a quoted name per bus row, when any bus is named.
void write_bus_names(TextOut& out, const std::vector<net::Bus>& buses) {
  out += "mpc.bus_name = {\n";
  for (const auto& b : buses) {
    const std::string_view name = b.name ? std::string_view(*b.name) : std::string_view();
    char* w = out.room(2 * name.size() + 5);
    std::memcpy(w, "\t'", 2);
    w = put_bus_name(w + 2, name);
    std::memcpy(w, "';\n", 3);
    out.done(w + 3);
  }
  out += "};\n";
}

std::string switch_sample(const net::Switch& s) {
  return s.uid ? *s.uid : core::num::u64_text(s.from) + "-" + core::num::u64_text(s.to);
}

// Closed switches between two buses: MATPOWER has no switch table, and a
// branch of small impedance in its place is no zero impedance on the
// network's own base (x = 0.0001 pu on a 1 MVA base is 1.21 ohm at 110 kV), so
// the buses each joins are written as one (`net::merge_closed_switches`),
// as pandapower's conversion to a MATPOWER case joins them. The merged buses are named;
// each closed switch's rating and flows, which no row keeps, are named.
void report_closed_switches(const std::vector<net::Switch>& switches,
                            const std::vector<net::BusNumber>& merged, LossReport& report) {
  for (const auto& s : switches) {
    if (!s.closed || s.from == s.to) continue;
    const auto id = [&] { return switch_sample(s); };
    report.add_lazy(WriterKind::ValueCollapsed, "switch", "closed",
                    "merged: MATPOWER has no switch table, so the buses a closed switch joins "
                    "are written as one bus, the first of its group in the bus table",
                    id);
    if (s.current_rating)
      report.add_lazy(WriterKind::FieldDropped, "switch", "current_rating",
                      "dropped: a closed switch is written as the bus it joins", id);
    if (s.pf || s.qf || s.pt || s.qt)
      report.add_lazy(WriterKind::FieldDropped, "switch", "pf, qf, pt, qt",
                      "dropped: a closed switch is written as the bus it joins", id);
    if (s.thermal_rating)
      report.add_lazy(WriterKind::FieldDropped, "switch", "thermal_rating",
                      "dropped: a closed switch is written as the bus it joins", id);
  }
  for (const net::BusNumber b : merged)
    report.add(WriterKind::RecordDropped, "bus", "record",
               "merged into the bus a closed switch joins it to: its own name, voltage "
               "magnitude and angle, limits, zone and identity are not written",
               core::num::u64_text(b));
}

// `mpc.branch`: the total charging in BR_B; terminal admittances, current
// ratings and solved flows are counted for their notes; the switches left
// (open ones, once closed ones are merged away) are counted for theirs.
void write_branch_matrix(TextOut& out, const std::vector<net::Branch>& branches,
                         const std::vector<net::Switch>& switches, MTally& t) {
  out += "mpc.branch = [\n";
  for (const auto& br : branches) {
    out.done(row<BranchCol, kBranchColumns>(out)
                 .whole<BranchCol::F_BUS>(br.from)
                 .whole<BranchCol::T_BUS>(br.to)
                 .real<BranchCol::BR_R>(br.r)
                 .real<BranchCol::BR_X>(br.x)
                 .real<BranchCol::BR_B>(br.charging ? br.charging->b_fr + br.charging->b_to : br.b)
                 .real<BranchCol::RATE_A>(br.rate_a)
                 .real<BranchCol::RATE_B>(br.rate_b)
                 .real<BranchCol::RATE_C>(br.rate_c)
                 .real<BranchCol::TAP>(br.tap)
                 .real<BranchCol::SHIFT>(br.shift)
                 .status<BranchCol::BR_STATUS>(br.in_service)
                 .real<BranchCol::ANGMIN>(br.angmin)
                 .real<BranchCol::ANGMAX>(br.angmax)
                 .end());
    t.collapsed_charging += !br.in_service && has_terminal_shunt(br);
    t.current_rated += br.current_ratings.has_value();
    t.solved += br.solution.has_value();
    t.rating_sets = t.rating_sets || !br.rating_sets.empty();
    t.extras(br);
  }
  t.unwritten_switches += switches.size();
  out += "];\n";
}

// `mpc.areas`: the area number and its reference bus, when there are areas.
void write_area_matrix(TextOut& out, const std::vector<net::Area>& areas) {
  if (areas.empty()) return;
  out += "mpc.areas = [\n";
  for (const auto& a : areas) {
    out.done(row<AreaCol, kAreaColumns>(out)
                 .whole<AreaCol::area>(a.number)
                 .whole<AreaCol::refbus>(a.slack_bus.value_or(0))
                 .end());
  }
  out += "];\n";
}

// `mpc.gen`, written also when empty (MATPOWER's loadcase refuses a case
// without it): 21 columns when any generator states capability or ramp data,
// else 10; then `mpc.gencost` when every generator has a cost.
void write_gen_matrices(TextOut& out, const std::vector<net::Generator>& gens,
                        const BusVoltages& voltages, MTally& t, LossReport& report) {
  t.wide_gen = std::any_of(gens.begin(), gens.end(),
                           [](const net::Generator& g) { return has_any_cap(g.caps); });
  out += "mpc.gen = [\n";
  for (const auto& g : gens) {
    double vg = g.vg;
    if (g.voltage_regulation_on && g.regulated_bus && *g.regulated_bus != g.bus) {
      vg = voltages.at(g.bus, g.vg);
      if (!(vg == g.vg))
        report.add_lazy(WriterKind::ValueSubstituted, "generator", "vg",
                        "remote set point written as the solved voltage of the generator's own "
                        "bus: MATPOWER holds VG at the generator's bus",
                        [&] { return generator_sample(g); });
    }
    if (!g.voltage_regulation_on)
      report.add(WriterKind::FieldDropped, "generator", "voltage_regulation_on",
                 "false dropped: a MATPOWER generator regulates whenever its bus is PV (its "
                 "bus is written PQ when no generator there regulates)",
                 generator_sample(g));
    const auto head = row<GenCol, kGenLayout.size()>(out)
                          .whole<GenCol::GEN_BUS>(g.bus)
                          .real<GenCol::PG>(g.pg)
                          .real<GenCol::QG>(g.qg)
                          .real<GenCol::QMAX>(g.qmax)
                          .real<GenCol::QMIN>(g.qmin)
                          .real<GenCol::VG>(vg)
                          .real<GenCol::MBASE>(g.mbase)
                          .status<GenCol::GEN_STATUS>(g.in_service)
                          .real<GenCol::PMAX>(g.pmax)
                          .real<GenCol::PMIN>(g.pmin);
    static_assert(column(GenCol::PMIN) + 1 == kGenColumns);
    if (t.wide_gen) {
      const auto& c = g.caps;
      if (!has_any_cap(c))
        ++t.gens_without_caps;
      else if (!has_all_caps(c))
        ++t.gens_partial_caps;
      out.done(head.real<GenCol::PC1>(c.pc1.value_or(0.0))
                   .real<GenCol::PC2>(c.pc2.value_or(0.0))
                   .real<GenCol::QC1MIN>(c.qc1min.value_or(0.0))
                   .real<GenCol::QC1MAX>(c.qc1max.value_or(0.0))
                   .real<GenCol::QC2MIN>(c.qc2min.value_or(0.0))
                   .real<GenCol::QC2MAX>(c.qc2max.value_or(0.0))
                   .real<GenCol::RAMP_AGC>(c.ramp_agc.value_or(0.0))
                   .real<GenCol::RAMP_10>(c.ramp_10.value_or(0.0))
                   .real<GenCol::RAMP_30>(c.ramp_30.value_or(0.0))
                   .real<GenCol::RAMP_Q>(c.ramp_q.value_or(0.0))
                   .real<GenCol::APF>(c.apf.value_or(0.0))
                   .end());
    } else {
      out.done(RowOut<GenCol, kGenColumns>::end_row(head.cursor()));
    }
    if (g.cost) ++t.gens_with_cost;
  }
  out += "];\n";
  if (!gens.empty() && t.gens_with_cost == gens.size()) {
    std::uint64_t width = 0;
    for (const auto& g : gens) width = std::max(width, needed_values(*g.cost));
    out += "mpc.gencost = [\n";
    for (const auto& g : gens) put_cost_row(out, *g.cost, width);
    out += "];\n";
  }
}

// `mpc.dcline`, and `mpc.dclinecost` when any link has a cost (a link
// without one gets a zero linear cost).
void write_dcline_matrices(TextOut& out, const std::vector<net::Hvdc>& links,
                           const BusVoltages& voltages, MTally& t, LossReport& report) {
  if (links.empty()) return;
  out += "mpc.dcline = [\n";
  for (const auto& h : links) {
    // A line-commutated converter draws reactive power and holds no
    // voltage; MATPOWER's DC line holds VF and VT at its ends (the last
    // generator of a PV bus sets its voltage): its ends are written at
    // their buses' solved voltages.
    double vf = h.vf, vt = h.vt;
    const auto lcc = [](const std::optional<net::HvdcConverter>& c) {
      return c && c->kind == net::HvdcConverterKind::lcc;
    };
    if (lcc(h.converter1) || lcc(h.converter2)) {
      vf = voltages.at(h.from, h.vf);
      vt = voltages.at(h.to, h.vt);
      if (!(vf == h.vf))
        report.add_lazy(WriterKind::ValueSubstituted, "DC line", "vf",
                        "of a line-commutated link written as its from bus's solved voltage: "
                        "MATPOWER holds VF at the bus, which the converter does not regulate",
                        [&] { return hvdc_sample(h); });
      if (!(vt == h.vt))
        report.add_lazy(WriterKind::ValueSubstituted, "DC line", "vt",
                        "of a line-commutated link written as its to bus's solved voltage: "
                        "MATPOWER holds VT at the bus, which the converter does not regulate",
                        [&] { return hvdc_sample(h); });
    }
    out.done(row<DclineCol, kDclineColumns>(out)
                 .whole<DclineCol::F_BUS>(h.from)
                 .whole<DclineCol::T_BUS>(h.to)
                 .status<DclineCol::BR_STATUS>(h.in_service)
                 .real<DclineCol::PF>(h.pf)
                 .real<DclineCol::PT>(h.pt)
                 .real<DclineCol::QF>(h.qf)
                 .real<DclineCol::QT>(h.qt)
                 .real<DclineCol::VF>(vf)
                 .real<DclineCol::VT>(vt)
                 .real<DclineCol::PMIN>(h.pmin)
                 .real<DclineCol::PMAX>(h.pmax)
                 .real<DclineCol::QMINF>(h.qminf)
                 .real<DclineCol::QMAXF>(h.qmaxf)
                 .real<DclineCol::QMINT>(h.qmint)
                 .real<DclineCol::QMAXT>(h.qmaxt)
                 .real<DclineCol::LOSS0>(h.loss0)
                 .real<DclineCol::LOSS1>(h.loss1)
                 .end());
    t.extras(h);
  }
  out += "];\n";
  if (std::any_of(links.begin(), links.end(), [](const net::Hvdc& h) { return h.cost; })) {
    std::uint64_t width = 2;
    for (const auto& h : links)
      if (h.cost) width = std::max(width, needed_values(*h.cost));
    net::GenCost none;
    none.model = 2;
    none.ncost = 2;
    out += "mpc.dclinecost = [\n";
    for (const auto& h : links) put_cost_row(out, h.cost ? *h.cost : none, width);
    out += "];\n";
  }
}

// `mpc.storage`, when there are storage units.
void write_storage_matrix(TextOut& out, const std::vector<net::Storage>& storage, MTally& t) {
  if (storage.empty()) return;
  out += "mpc.storage = [\n";
  for (const auto& s : storage) {
    out.done(row<StorageCol, kStorageColumns>(out)
                 .whole<StorageCol::STORAGE_BUS>(s.bus)
                 .real<StorageCol::PS>(s.ps)
                 .real<StorageCol::QS>(s.qs)
                 .real<StorageCol::ENERGY>(s.energy)
                 .real<StorageCol::ENERGY_RATING>(s.energy_rating)
                 .real<StorageCol::CHARGE_RATING>(s.charge_rating)
                 .real<StorageCol::DISCHARGE_RATING>(s.discharge_rating)
                 .real<StorageCol::CHARGE_EFFICIENCY>(s.charge_efficiency)
                 .real<StorageCol::DISCHARGE_EFFICIENCY>(s.discharge_efficiency)
                 .real<StorageCol::THERMAL_RATING>(s.thermal_rating)
                 .real<StorageCol::QMIN>(s.qmin)
                 .real<StorageCol::QMAX>(s.qmax)
                 .real<StorageCol::R>(s.r)
                 .real<StorageCol::X>(s.x)
                 .real<StorageCol::P_LOSS>(s.p_loss)
                 .real<StorageCol::Q_LOSS>(s.q_loss)
                 .status<StorageCol::STATUS>(s.in_service)
                 .end());
    t.extras(s);
  }
  out += "];\n";
}

using MNote = std::function<void(WriterNoteKind, std::string)>;

// The notes of records MATPOWER has no table for, and of the values the
// written tables cannot carry, in their fixed order.
void note_dropped_records_and_fields(const net::NetworkBody& nb, const MTally& t,
                                     const MNote& note) {
  if (std::size_t n = t.unwritten_switches)
    note(WriterNoteKind::RecordDropped,
         count(n) + " switch(es) dropped: MATPOWER has no switch table");
  if (std::size_t n = t.stars)
    note(WriterNoteKind::ValueCollapsed,
         count(n) +
             " 3-winding transformer(s) written as a star bus and three branches each, with a "
             "bus shunt for the magnetising admittance: MATPOWER has no 3-winding record");
  if (std::size_t n = t.idle_stars)
    note(WriterNoteKind::RecordDropped,
         count(n) + " out of service 3-winding transformer(s) dropped: MATPOWER has no 3-winding "
                    "record");
  if (std::size_t n = nb.static_var_compensators->size())
    note(WriterNoteKind::RecordDropped,
         count(n) +
             " static var compensator(s) dropped: MATPOWER has no static var compensator record");
  if (t.emergency_bands)
    note(WriterNoteKind::FieldDropped,
         "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  if (std::size_t n = t.collapsed_charging)
    note(WriterNoteKind::ValueCollapsed,
         count(n) +
             " out of service branch terminal admittance record(s) collapsed to total "
             "susceptance: MATPOWER cannot carry conductance or asymmetric terminal charging");
  if (std::size_t n = t.current_rated)
    note(WriterNoteKind::FieldDropped,
         count(n) +
             " branch current rating record(s) dropped: MATPOWER branch rows carry MVA ratings "
             "only");
  if (t.wide_gen && t.gens_without_caps)
    note(WriterNoteKind::ValueDefaulted,
         count(t.gens_without_caps) +
             " generator(s) with no capability or ramp data written with zeros in columns 11-21: "
             "MATPOWER's gen matrix is rectangular, and a zero there reads back as a stated limit "
             "rather than as absent");
  if (t.wide_gen && t.gens_partial_caps)
    note(WriterNoteKind::ValueDefaulted,
         count(t.gens_partial_caps) +
             " generator(s) with partial capability or ramp data written with zeros in their "
             "absent columns of 11-21: a zero there reads back as a stated limit rather than as "
             "absent");
  if (std::size_t n = t.idle_loads)
    note(WriterNoteKind::RecordDropped,
         count(n) + " out of service load(s) dropped, " + core::num::fixed(t.idle_p, 4) +
             " MW and " + core::num::fixed(t.idle_q, 4) +
             " MVAr: a MATPOWER bus row states one demand with no status, so an idle load "
             "would read back as live");
  if (std::size_t n = t.idle_shunts)
    note(WriterNoteKind::RecordDropped,
         count(n) +
             " out of service shunt(s) dropped: a MATPOWER bus row states one shunt "
             "with no status");
}

// A bus row holds one aggregate GS/BS pair: switched shunt control and the
// identity of several shunts at one bus are lost.
void note_collapsed_shunts(const BusSums& sums, const MTally& t, const MNote& note) {
  const std::size_t c = t.switched_shunts;
  std::size_t k = 0;
  sums.for_each([&k](const BusSums::Sums& s) { k += s.live_shunts > 1; });
  if (c && k)
    note(WriterNoteKind::ValueCollapsed,
         count(c) + " switched shunt control record(s) dropped and shunt identity on " +
             count(k) +
             " bus(es) collapsed: a MATPOWER bus row carries only one aggregate GS/BS pair");
  else if (k)
    note(WriterNoteKind::ValueCollapsed,
         "shunt identity on " + count(k) +
             " bus(es) collapsed: a MATPOWER bus row carries only one aggregate GS/BS pair");
  else if (c)
    note(WriterNoteKind::ValueCollapsed,
         count(c) +
             " switched shunt control record(s) dropped: a MATPOWER bus row carries only the "
             "current aggregate GS/BS values");
}

// Rating sets, solved flows, load models and partial costs: what the
// branch, bus and gencost rows cannot state.
void note_unwritten_values(const net::NetworkBody& nb, const MTally& t, const MNote& note) {
  if (t.rating_sets) {
    for (auto& m : note_rating_sets_dropped(nb.branches.get(), "MATPOWER .m"))
      note(WriterNoteKind::RatingSetDropped, std::move(m));
  }
  if (std::size_t n = t.solved)
    note(WriterNoteKind::FieldDropped,
         count(n) +
             " branch solution value set(s) dropped: MATPOWER branch rows do not carry solved "
             "flow columns");
  if (std::size_t n = t.dependent_loads)
    note(WriterNoteKind::FieldDropped,
         count(n) +
             " voltage dependent load model(s) dropped: MATPOWER carries only static "
             "Pd/Qd");
  const std::size_t gens = nb.generators->size();
  if (t.gens_with_cost > 0 && t.gens_with_cost < gens)
    note(WriterNoteKind::FieldDropped,
         "gen cost dropped: " + count(t.gens_with_cost) + " of " + count(gens) +
             " generators carry cost data, but MATPOWER's `mpc.gencost` block is "
             "all-or-nothing");
}

// The fields no canonical record holds (switches and 3-winding
// transformers included), the first six keys named; then the area fields
// `mpc.areas` cannot hold.
void note_extras_and_areas(const net::NetworkBody& nb, MTally& t, const MNote& note) {
  for (const auto& s : nb.switches.get()) t.extras(s);
  for (const auto& tr : nb.transformers_3w.get()) t.extras(tr);
  if (const std::size_t elements = t.extras_elements) {
    const auto& keys = t.extras_keys;
    std::string list;
    std::size_t shown = 0;
    for (const auto& k : keys) {
      if (shown == 6) break;
      if (shown) list += "`, `";
      list += k;
      ++shown;
    }
    std::string more = keys.size() > 6 ? " and " + count(keys.size() - 6) + " more" : "";
    note(WriterNoteKind::ExtrasDropped,
         count(elements) + " element(s) state field(s) `" + list + "`" + more +
             " that no canonical MATPOWER .m record holds; dropped");
  }
  const auto& areas = nb.areas.get();
  std::size_t k = std::count_if(areas.begin(), areas.end(), [](const net::Area& a) {
    return a.name || a.uid || a.area_type || !(a.net_interchange == 0.0) || !(a.tolerance == 0.0);
  });
  if (k)
    note(WriterNoteKind::FieldDropped,
         count(k) + " of " + count(areas.size()) +
             " area record(s) carry a name, source identity, classification, or interchange "
             "data: `mpc.areas` holds only the area number and reference bus");
}

// Per-record losses of the bus rows: several loads merged into one demand,
// and loads whose bus sums to no demand (which read back without a load).
void report_merged_demand(const net::NetworkBody& nb, const BusSums& sums, LossReport& report) {
  const auto& buses = nb.buses.get();
  for (std::size_t k = 0; k < buses.size(); ++k) {
    const net::Bus& b = buses[k];
    if (sums.row(k).live_loads > 1)
      report.add(WriterKind::ValueCollapsed, "bus", "loads",
                 "merged into one PD/QD demand: a MATPOWER bus row states one demand",
                 core::num::u64_text(b.id));
  }
  for (const auto& l : nb.loads.get()) {
    if (!l.in_service) continue;
    const BusSums::Sums s = sums.find(l.bus);
    if (s.pd == 0.0 && s.qd == 0.0)
      report.add(WriterKind::RecordDropped, "load", "record",
                 "dropped: the loads of its bus sum to no demand, and a MATPOWER bus row "
                 "without PD or QD reads back without a load",
                 l.uid ? *l.uid : "bus " + core::num::u64_text(l.bus));
  }
}

// The network as MATPOWER states it: every in-service 3-winding
// transformer a star bus and three branches (with a shunt at the star for
// its magnetising admittance), as MATPOWER's own converters model one.
net::BalancedNetwork with_three_winding_stars(const net::BalancedNetwork& given,
                                              std::size_t& written, std::size_t& idle) {
  for (const auto& t : *given.body().transformers_3w) ++(t.in_service ? written : idle);
  return net::expand_three_winding_stars_at_bus_voltage(given);
}

}  // namespace

MatpowerText write_m_text(const net::BalancedNetwork& given, LossReport& report) {
  std::size_t stars = 0, idle_stars = 0;
  const net::BalancedNetwork starred = with_three_winding_stars(given, stars, idle_stars);
  const net::SwitchMerge merge = net::merge_closed_switches(starred);
  const net::NetworkBody& nb = merge.network.body();
  const auto& buses = nb.buses.get();
  MatpowerText result;
  // The notes come before the losses the passes below count.
  NotePlace notes(report);
  TextOut out(result.text, 64 + buses.size() * 80 + nb.branches->size() * 80 +
                               nb.generators->size() * 160);
  MTally tally;
  tally.stars = stars;
  tally.idle_stars = idle_stars;
  // Losses beyond the fixed notes go to the report, in entry order.
  const BusTable table(buses);
  BusSums sums(table);
  sum_bus_injections(nb, table, sums, tally);
  add_terminal_shunts(nb, sums, report);
  write_case_head(out, nb);
  write_bus_matrix(out, nb, table, sums, tally, report);
  if (tally.named_buses) write_bus_names(out, buses);
  report_closed_switches(starred->switches.get(), merge.merged, report);
  write_branch_matrix(out, nb.branches.get(), nb.switches.get(), tally);
  write_area_matrix(out, nb.areas.get());
  const BusVoltages voltages(nb);
  write_gen_matrices(out, nb.generators.get(), voltages, tally, report);
  write_dcline_matrices(out, nb.hvdc.get(), voltages, tally, report);
  write_storage_matrix(out, nb.storage.get(), tally);
  out.close();

  // Notes, in their fixed order.
  const MNote note = [&](WriterNoteKind k, std::string m) { notes(k, std::move(m)); };
  note_dropped_records_and_fields(nb, tally, note);
  note_collapsed_shunts(sums, tally, note);
  note_unwritten_values(nb, tally, note);
  note_extras_and_areas(given.body(), tally, note);
  report_merged_demand(nb, sums, report);
  report_unkept_values(given,
                       {.voltage_regulation_off = true,  // named above, with the bus types
                        .shunt_sections = true,
                        .areas = true,
                        .switches = true,
                        .transformers_3w = true,
                        .static_var_compensators = true},
                       "MATPOWER", report);
  return result;
}

MatpowerText write_m_text(const net::BalancedNetwork& network) {
  LossReport losses;
  return write_m_text(network, losses);
}

}  // namespace kelvane::tx::format::matpower
