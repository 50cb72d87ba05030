#include "tx/format/matpower/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <unordered_map>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/rows.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/load_model.hpp"

namespace kelvane::tx::format::matpower {

namespace net = kelvane::tx::network;

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;

// Coefficient rows longer than this are not padded up to an absurd NCOST;
// such a row keeps its own coefficients and states their count instead.
constexpr std::uint64_t kMaxCostPad = 1024;

// Room one cell may take in a row buffer; values whose text would not fit
// take the general path straight into the output.
constexpr std::size_t kCellRoom = 96;

// Writes a tab and the plain form of `v` (core::num::append_plain) at `p` and
// returns the end, or nullptr when the positional form would not fit in
// kCellRoom bytes. Whole values below 2^53 are their integer digits: no
// shorter significand reads back to them.
char* put_float_at(char* p, double v) {
  constexpr double kWhole = 9007199254740992.0;  // 2^53
  const double a = std::fabs(v);
  *p++ = '\t';
  if (a < kWhole && v == std::trunc(v)) {
    if (v == 0.0) {
      if (std::signbit(v)) *p++ = '-';
      *p++ = '0';
      return p;
    }
    return std::to_chars(p, p + 24, static_cast<std::int64_t>(v)).ptr;
  }
  const core::num::Shortest s = core::num::shortest(v);
  const int e = s.exp10;
  if (!std::isfinite(v) || e < -40 || e > 40) return nullptr;
  if (s.negative) *p++ = '-';
  // Fixed-size copies and fills: the room of a cell covers the widest reach
  // (a sign, "0.", 40 zeros and 17 digits), and only up to the end counts.
  char d[32];
  std::memcpy(d, s.digits, sizeof s.digits);
  const int n = s.n;
  if (e < 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', 40);
    p += -e - 1;
    std::memcpy(p, d, 17);
    p += n;
  } else if (e + 1 >= n) {
    std::memcpy(p, d, 17);
    std::memset(p + n, '0', 40);
    p += e + 1;
  } else {
    std::memcpy(p, d, 17);
    p += e + 1;
    *p = '.';
    std::memcpy(p + 1, d + e + 1, 16);
    p += n - e;
  }
  return p;
}

void put_float(std::string& out, double v) {
  char buf[kCellRoom];
  if (char* end = put_float_at(buf, v)) {
    out.append(buf, static_cast<std::size_t>(end - buf));
    return;
  }
  out += '\t';
  core::num::append_plain(out, v);
}

void end_row(std::string& out) {
  out += ";\n";
}

// Writes the cells of a row in column order, assembled in a buffer and
// appended in pieces.
void put_cells(std::string& out, std::span<const Cell> cells) {
  char buf[32 * kCellRoom];
  char* p = buf;
  for (const Cell& c : cells) {
    if (static_cast<std::size_t>(buf + sizeof buf - p) < kCellRoom) {
      out.append(buf, static_cast<std::size_t>(p - buf));
      p = buf;
    }
    switch (c.kind) {
      case Cell::Kind::Float:
        if (char* end = put_float_at(p, c.f)) {
          p = end;
        } else {
          out.append(buf, static_cast<std::size_t>(p - buf));
          p = buf;
          out += '\t';
          core::num::append_plain(out, c.f);
        }
        break;
      case Cell::Kind::Unsigned:
        *p++ = '\t';
        p = std::to_chars(p, p + 24, c.u).ptr;
        break;
      case Cell::Kind::Status:
        *p++ = '\t';
        *p++ = c.u != 0 ? '1' : '0';
        break;
    }
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

template <class Col, std::size_t N>
using Row = CellRow<Col, N>;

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

void put_cost_row(std::string& out, const net::GenCost& c, std::uint64_t width) {
  Row<CostCol, kCostHeadColumns> head;
  head[CostCol::MODEL] = Cell::whole(c.model);
  head[CostCol::STARTUP] = Cell::real(c.startup);
  head[CostCol::SHUTDOWN] = Cell::real(c.shutdown);
  head[CostCol::NCOST] = Cell::whole(written_ncost(c));
  put_cells(out, head.cells());
  for (std::uint64_t i = 0; i < width; ++i) put_float(out, i < c.coeffs.size() ? c.coeffs[i] : 0.0);
  end_row(out);
}

template <class T>
void collect_extras(const std::vector<T>& table, std::size_t& elements,
                    std::set<std::string, std::less<>>& keys) {
  for (const auto& e : table) {
    if (e.extras.empty()) continue;
    ++elements;
    for (const auto& kv : e.extras) keys.insert(kv.first);
  }
}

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

std::string quote_bus_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += ' ';  // U+0080..U+009F
      ++i;
    } else if (c == '\'') {
      out += "''";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

MatpowerText write_m_text(const net::BalancedNetwork& network) {
  const net::NetworkBody& nb = network.body();
  const auto& buses = nb.buses.get();
  const auto& loads = nb.loads.get();
  const auto& shunts = nb.shunts.get();
  const auto& branches = nb.branches.get();
  const auto& gens = nb.generators.get();
  const auto& links = nb.hvdc.get();
  const auto& storage = nb.storage.get();
  const auto& areas = nb.areas.get();

  MatpowerText result;
  std::string& out = result.text;
  out.reserve(64 + buses.size() * 120 + branches.size() * 110 + gens.size() * 120);

  // Per-bus demand and shunt sums over in-service records, in table order.
  struct Sums {
    double pd = 0, qd = 0, gs = 0, bs = 0;
    std::size_t live_shunts = 0;
  };
  std::unordered_map<net::BusNumber, Sums> sums;
  sums.reserve(buses.size());
  for (const auto& l : loads) {
    if (!l.in_service) continue;
    auto& s = sums[l.bus];
    s.pd += l.p;
    s.qd += l.q;
  }
  for (const auto& sh : shunts) {
    if (!sh.in_service) continue;
    auto& s = sums[sh.bus];
    s.gs += sh.g;
    s.bs += sh.b;
    ++s.live_shunts;
  }

  out += "function mpc = ";
  out += function_name(nb.name);
  out += "\nmpc.version = '2';\nmpc.baseMVA = ";
  core::num::append_plain(out, nb.base_mva);
  out += ";\nmpc.bus = [\n";
  for (const auto& b : buses) {
    auto it = sums.find(b.id);
    Sums s = it == sums.end() ? Sums{} : it->second;
    Row<BusCol, kBusColumns> r;
    r[BusCol::BUS_I] = Cell::whole(b.id);
    r[BusCol::BUS_TYPE] = Cell::whole(static_cast<std::uint64_t>(b.kind));
    r[BusCol::PD] = Cell::real(s.pd);
    r[BusCol::QD] = Cell::real(s.qd);
    r[BusCol::GS] = Cell::real(s.gs);
    r[BusCol::BS] = Cell::real(s.bs);
    r[BusCol::BUS_AREA] = Cell::whole(b.area);
    r[BusCol::VM] = Cell::real(b.vm);
    r[BusCol::VA] = Cell::real(b.va);
    r[BusCol::BASE_KV] = Cell::real(b.base_kv);
    r[BusCol::ZONE] = Cell::whole(b.zone);
    r[BusCol::VMAX] = Cell::real(b.vmax);
    r[BusCol::VMIN] = Cell::real(b.vmin);
    put_cells(out, r.cells());
    end_row(out);
  }
  out += "];\n";

  if (std::any_of(buses.begin(), buses.end(), [](const net::Bus& b) { return b.name; })) {
    out += "mpc.bus_name = {\n";
    for (const auto& b : buses) {
      out += "\t'";
      if (b.name) out += quote_bus_name(*b.name);
      out += "';\n";
    }
    out += "};\n";
  }

  out += "mpc.branch = [\n";
  for (const auto& br : branches) {
    Row<BranchCol, kBranchColumns> r;
    r[BranchCol::F_BUS] = Cell::whole(br.from);
    r[BranchCol::T_BUS] = Cell::whole(br.to);
    r[BranchCol::BR_R] = Cell::real(br.r);
    r[BranchCol::BR_X] = Cell::real(br.x);
    r[BranchCol::BR_B] = Cell::real(br.charging ? br.charging->b_fr + br.charging->b_to : br.b);
    r[BranchCol::RATE_A] = Cell::real(br.rate_a);
    r[BranchCol::RATE_B] = Cell::real(br.rate_b);
    r[BranchCol::RATE_C] = Cell::real(br.rate_c);
    r[BranchCol::TAP] = Cell::real(br.tap);
    r[BranchCol::SHIFT] = Cell::real(br.shift);
    r[BranchCol::BR_STATUS] = Cell::status(br.in_service);
    r[BranchCol::ANGMIN] = Cell::real(br.angmin);
    r[BranchCol::ANGMAX] = Cell::real(br.angmax);
    put_cells(out, r.cells());
    end_row(out);
  }
  out += "];\n";

  if (!areas.empty()) {
    out += "mpc.areas = [\n";
    for (const auto& a : areas) {
      Row<AreaCol, kAreaColumns> r;
      r[AreaCol::area] = Cell::whole(a.number);
      r[AreaCol::refbus] = Cell::whole(a.slack_bus.value_or(0));
      put_cells(out, r.cells());
      end_row(out);
    }
    out += "];\n";
  }

  const bool wide_gen = std::any_of(gens.begin(), gens.end(),
                                    [](const net::Generator& g) { return has_any_cap(g.caps); });
  std::size_t gens_without_caps = 0;
  std::size_t gens_partial_caps = 0;
  std::size_t gens_with_cost = 0;
  if (!gens.empty()) {
    out += "mpc.gen = [\n";
    for (const auto& g : gens) {
      Row<GenCol, kGenLayout.size()> r;
      r[GenCol::GEN_BUS] = Cell::whole(g.bus);
      r[GenCol::PG] = Cell::real(g.pg);
      r[GenCol::QG] = Cell::real(g.qg);
      r[GenCol::QMAX] = Cell::real(g.qmax);
      r[GenCol::QMIN] = Cell::real(g.qmin);
      r[GenCol::VG] = Cell::real(g.vg);
      r[GenCol::MBASE] = Cell::real(g.mbase);
      r[GenCol::GEN_STATUS] = Cell::status(g.in_service);
      r[GenCol::PMAX] = Cell::real(g.pmax);
      r[GenCol::PMIN] = Cell::real(g.pmin);
      if (wide_gen) {
        const auto& c = g.caps;
        if (!has_any_cap(c))
          ++gens_without_caps;
        else if (!has_all_caps(c))
          ++gens_partial_caps;
        auto cap = [](const std::optional<double>& v) { return Cell::real(v.value_or(0.0)); };
        r[GenCol::PC1] = cap(c.pc1);
        r[GenCol::PC2] = cap(c.pc2);
        r[GenCol::QC1MIN] = cap(c.qc1min);
        r[GenCol::QC1MAX] = cap(c.qc1max);
        r[GenCol::QC2MIN] = cap(c.qc2min);
        r[GenCol::QC2MAX] = cap(c.qc2max);
        r[GenCol::RAMP_AGC] = cap(c.ramp_agc);
        r[GenCol::RAMP_10] = cap(c.ramp_10);
        r[GenCol::RAMP_30] = cap(c.ramp_30);
        r[GenCol::RAMP_Q] = cap(c.ramp_q);
        r[GenCol::APF] = cap(c.apf);
      }
      put_cells(out, wide_gen ? r.cells() : r.first(kGenColumns));
      end_row(out);
      if (g.cost) ++gens_with_cost;
    }
    out += "];\n";
    if (gens_with_cost == gens.size()) {
      std::uint64_t width = 0;
      for (const auto& g : gens) width = std::max(width, needed_values(*g.cost));
      out += "mpc.gencost = [\n";
      for (const auto& g : gens) put_cost_row(out, *g.cost, width);
      out += "];\n";
    }
  }

  if (!links.empty()) {
    out += "mpc.dcline = [\n";
    for (const auto& h : links) {
      Row<DclineCol, kDclineColumns> r;
      r[DclineCol::F_BUS] = Cell::whole(h.from);
      r[DclineCol::T_BUS] = Cell::whole(h.to);
      r[DclineCol::BR_STATUS] = Cell::status(h.in_service);
      r[DclineCol::PF] = Cell::real(h.pf);
      r[DclineCol::PT] = Cell::real(h.pt);
      r[DclineCol::QF] = Cell::real(h.qf);
      r[DclineCol::QT] = Cell::real(h.qt);
      r[DclineCol::VF] = Cell::real(h.vf);
      r[DclineCol::VT] = Cell::real(h.vt);
      r[DclineCol::PMIN] = Cell::real(h.pmin);
      r[DclineCol::PMAX] = Cell::real(h.pmax);
      r[DclineCol::QMINF] = Cell::real(h.qminf);
      r[DclineCol::QMAXF] = Cell::real(h.qmaxf);
      r[DclineCol::QMINT] = Cell::real(h.qmint);
      r[DclineCol::QMAXT] = Cell::real(h.qmaxt);
      r[DclineCol::LOSS0] = Cell::real(h.loss0);
      r[DclineCol::LOSS1] = Cell::real(h.loss1);
      put_cells(out, r.cells());
      end_row(out);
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

  if (!storage.empty()) {
    out += "mpc.storage = [\n";
    for (const auto& s : storage) {
      Row<StorageCol, kStorageColumns> r;
      r[StorageCol::STORAGE_BUS] = Cell::whole(s.bus);
      r[StorageCol::PS] = Cell::real(s.ps);
      r[StorageCol::QS] = Cell::real(s.qs);
      r[StorageCol::ENERGY] = Cell::real(s.energy);
      r[StorageCol::ENERGY_RATING] = Cell::real(s.energy_rating);
      r[StorageCol::CHARGE_RATING] = Cell::real(s.charge_rating);
      r[StorageCol::DISCHARGE_RATING] = Cell::real(s.discharge_rating);
      r[StorageCol::CHARGE_EFFICIENCY] = Cell::real(s.charge_efficiency);
      r[StorageCol::DISCHARGE_EFFICIENCY] = Cell::real(s.discharge_efficiency);
      r[StorageCol::THERMAL_RATING] = Cell::real(s.thermal_rating);
      r[StorageCol::QMIN] = Cell::real(s.qmin);
      r[StorageCol::QMAX] = Cell::real(s.qmax);
      r[StorageCol::R] = Cell::real(s.r);
      r[StorageCol::X] = Cell::real(s.x);
      r[StorageCol::P_LOSS] = Cell::real(s.p_loss);
      r[StorageCol::Q_LOSS] = Cell::real(s.q_loss);
      r[StorageCol::STATUS] = Cell::status(s.in_service);
      put_cells(out, r.cells());
      end_row(out);
    }
    out += "];\n";
  }

  // Notes, in their fixed order.
  auto& notes = result.notes;
  const WriterFamily* family = format_row(CaseFormatName::Matpower).family;
  auto note = [&](WriterNoteKind k, std::string m) { notes.push_back({family, k, std::move(m)}); };

  if (std::size_t n = nb.switches->size())
    note(WriterNoteKind::RecordDropped,
         count(n) + " switch(es) dropped: MATPOWER has no switch table");
  if (std::size_t n = nb.transformers_3w->size())
    note(WriterNoteKind::RecordDropped,
         count(n) +
             " 3-winding transformer(s) dropped: the canonical MATPOWER writer emits no 3-winding "
             "record (star-expand them into branches before writing to keep them)");
  if (std::size_t n = nb.static_var_compensators->size())
    note(WriterNoteKind::RecordDropped,
         count(n) +
             " static var compensator(s) dropped: MATPOWER has no static var compensator record");
  if (std::any_of(buses.begin(), buses.end(), [](const net::Bus& b) { return b.evhi || b.evlo; }))
    note(WriterNoteKind::FieldDropped,
         "emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  {
    std::size_t n = 0;
    for (const auto& br : branches) {
      if (!br.charging) continue;
      const auto& c = *br.charging;
      if (!(std::fabs(c.g_fr) <= kEpsilon) || !(std::fabs(c.g_to) <= kEpsilon) ||
          !(std::fabs(c.b_fr - c.b_to) <= kEpsilon))
        ++n;
    }
    if (n)
      note(WriterNoteKind::ValueCollapsed,
           count(n) +
               " branch terminal admittance record(s) collapsed to total susceptance: MATPOWER "
               "cannot carry conductance or asymmetric terminal charging");
  }
  {
    std::size_t n = std::count_if(branches.begin(), branches.end(),
                                  [](const net::Branch& b) { return b.current_ratings; });
    if (n)
      note(WriterNoteKind::FieldDropped,
           count(n) +
               " branch current rating record(s) dropped: MATPOWER branch rows carry MVA ratings "
               "only");
  }
  if (wide_gen && gens_without_caps)
    note(WriterNoteKind::ValueDefaulted,
         count(gens_without_caps) +
             " generator(s) with no capability or ramp data written with zeros in columns 11-21: "
             "MATPOWER's gen matrix is rectangular, and a zero there reads back as a stated limit "
             "rather than as absent");
  if (wide_gen && gens_partial_caps)
    note(WriterNoteKind::ValueDefaulted,
         count(gens_partial_caps) +
             " generator(s) with partial capability or ramp data written with zeros in their "
             "absent columns of 11-21: a zero there reads back as a stated limit rather than as "
             "absent");
  {
    std::size_t n = 0;
    double p = 0, q = 0;
    for (const auto& l : loads) {
      if (l.in_service) continue;
      ++n;
      p += l.p;
      q += l.q;
    }
    if (n)
      note(WriterNoteKind::RecordDropped,
           count(n) + " out of service load(s) dropped, " + core::num::fixed(p, 4) + " MW and " +
               core::num::fixed(q, 4) +
               " MVAr: a MATPOWER bus row states one demand with no status, so an idle load "
               "would read back as live");
  }
  {
    std::size_t n = std::count_if(shunts.begin(), shunts.end(),
                                  [](const net::Shunt& s) { return !s.in_service; });
    if (n)
      note(WriterNoteKind::RecordDropped,
           count(n) +
               " out of service shunt(s) dropped: a MATPOWER bus row states one shunt "
               "with no status");
  }
  {
    std::size_t c = std::count_if(shunts.begin(), shunts.end(), [](const net::Shunt& s) {
      return s.in_service && (s.control || s.section_count);
    });
    std::size_t k = 0;
    for (const auto& [bus, s] : sums)
      if (s.live_shunts > 1) ++k;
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
  for (auto& m : note_rating_sets_dropped(branches, "MATPOWER .m"))
    note(WriterNoteKind::RatingSetDropped, std::move(m));
  {
    std::size_t n = std::count_if(branches.begin(), branches.end(),
                                  [](const net::Branch& b) { return b.solution; });
    if (n)
      note(WriterNoteKind::FieldDropped,
           count(n) +
               " branch solution value set(s) dropped: MATPOWER branch rows do not carry solved "
               "flow columns");
  }
  {
    std::size_t n = std::count_if(loads.begin(), loads.end(), net::is_voltage_dependent);
    if (n)
      note(WriterNoteKind::FieldDropped,
           count(n) +
               " voltage dependent load model(s) dropped: MATPOWER carries only static "
               "Pd/Qd");
  }
  if (gens_with_cost > 0 && gens_with_cost < gens.size())
    note(WriterNoteKind::FieldDropped,
         "gen cost dropped: " + count(gens_with_cost) + " of " + count(gens.size()) +
             " generators carry cost data, but MATPOWER's `mpc.gencost` block is "
             "all-or-nothing");
  {
    std::size_t elements = 0;
    std::set<std::string, std::less<>> keys;
    collect_extras(buses, elements, keys);
    collect_extras(branches, elements, keys);
    collect_extras(loads, elements, keys);
    collect_extras(shunts, elements, keys);
    collect_extras(nb.switches.get(), elements, keys);
    collect_extras(storage, elements, keys);
    collect_extras(links, elements, keys);
    collect_extras(nb.transformers_3w.get(), elements, keys);
    if (elements) {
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
  }
  {
    std::size_t k = std::count_if(areas.begin(), areas.end(), [](const net::Area& a) {
      return a.name || a.uid || a.area_type || !(a.net_interchange == 0.0) || !(a.tolerance == 0.0);
    });
    if (k)
      note(WriterNoteKind::FieldDropped,
           count(k) + " of " + count(areas.size()) +
               " area record(s) carry a name, source identity, classification, or interchange "
               "data: `mpc.areas` holds only the area number and reference bus");
  }
  return result;
}

MatpowerOutput write_m(const net::BalancedNetwork& network) {
  MatpowerText t = write_m_text(network);
  MatpowerOutput out;
  out.text = std::move(t.text);
  out.diagnostics.reserve(t.notes.size());
  for (const WriterNote& n : t.notes) out.diagnostics.push_back(n.to_diagnostic());
  return out;
}

}  // namespace kelvane::tx::format::matpower
