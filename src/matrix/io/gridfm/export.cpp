/*
 * Turns a batch of network scenarios into a GridFM dataset: Parquet tables for buses, generators,
 * branches and, on request, the bus admittance matrix, plus a JSON manifest, all returned as named
 * byte buffers. export_dataset applies the cost policy and hands over to export_batch, which
 * validates the scenarios, indexes them as snapshots and stops at the first error. The table
 * builders then append rows to the parallel columns of a TableColumns, which parquet_bytes
 * encodes. Rows name buses by their dense position rather than their source id, so the scenarios
 * must list the same elements in the same order. Once the tables are built, collect_findings
 * counts what they could not carry, and the manifest is written last because it lists the files
 * and totals.
 */
#include "matrix/io/gridfm/export.hpp"

#include <cmath>
#include <complex>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/shortest.hpp"
#include "core/parquet/parquet.hpp"
#include "matrix/ybus.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::matrix::io::gridfm {

namespace net = tx::network;
namespace codes = core::diagnostic::codes;
using tx::TxError;

namespace {

constexpr double kDegToRad = 0.017453292519943295;
// Squaring this value gives 2^-1022, the smallest normal double, so the square of a smaller
// impedance magnitude loses precision or becomes zero.
constexpr double kZeroImpedance = 1.4916681462400413e-154;  // 2^-511
constexpr double kEps = 2.220446049250313e-16;

// The comparison is strict, and a NaN in r or x makes it false, so such a branch does not count as
// zero impedance.
bool zero_impedance(const net::Branch& br) {
  return std::hypot(br.r, br.x) < kZeroImpedance;
}

// Explicit terminal charging replaces br.b entirely: b_fr 0.01 and b_to 0.03 give 0.04 whatever
// br.b holds. branch_table writes this sum and check_numbers tests it, so both must keep calling
// the same function.
double total_charging(const net::Branch& br) {
  return br.charging ? br.charging->b_fr + br.charging->b_to : br.b / 2 + br.b / 2;
}

// A table's named columns; the scenario column is shared by `scenario` and
// `load_scenario_idx`.
struct TableColumns {
  // Holds one id per row. The builders push to it themselves, once per row, because it is not part
  // of ints and reserve_all does not reach it.
  std::vector<std::int64_t> scenario;
  // Deques: the builders hold references to columns while adding more.
  std::deque<std::pair<std::string, std::vector<std::int64_t>>> ints;
  std::deque<std::pair<std::string, std::vector<double>>> floats;
  // Column order: (is_int, index into ints / floats).
  std::vector<std::pair<bool, std::size_t>> order;

  // Adds an empty integer column and returns its storage for the builder to fill. The sequence of
  // i() and f() calls fixes the column sequence in the file, since order records each call.
  std::vector<std::int64_t>& i(const char* name) {
    ints.emplace_back(name, std::vector<std::int64_t>{});
    order.emplace_back(true, ints.size() - 1);
    return ints.back().second;
  }
  // Counterpart of i() for doubles. The index recorded in order counts within floats alone: after
  // i("bus") and f("Pd"), order holds (true, 0) and (false, 0).
  std::vector<double>& f(const char* name) {
    floats.emplace_back(name, std::vector<double>{});
    order.emplace_back(false, floats.size() - 1);
    return floats.back().second;
  }
};

// The WriteColumn entries hold pointers into t, not copies, so t must stay alive and unchanged
// until write_table returns. Both scenario columns point at the same vector.
MatrixResult<std::vector<std::uint8_t>> parquet_bytes(const TableColumns& t) {
  std::vector<core::parquet::WriteColumn> cols;
  cols.push_back({"scenario", true, &t.scenario, nullptr});
  cols.push_back({"load_scenario_idx", true, &t.scenario, nullptr});
  for (const auto& [is_int, k] : t.order) {
    if (is_int) {
      cols.push_back({t.ints[k].first, true, &t.ints[k].second, nullptr});
    } else {
      cols.push_back({t.floats[k].first, false, nullptr, &t.floats[k].second});
    }
  }
  std::string err;
  auto bytes = core::parquet::write_table(cols, err);
  // write_table reports failure through err, so the bytes count as valid only while that string is
  // empty.
  if (!err.empty()) return MatrixError(error::variant::Parquet{std::move(err)});
  return bytes;
}

// Reserving every column of a table (vectors are created in the builders).
template <class V>
void reserve_all(V& cols, std::size_t n) {
  for (auto& c : cols) c.second.reserve(n);
}

// Builds one row per bus and snapshot. Some columns are filled in bulk from the index and others
// bus by bus, so the rows line up only because every step follows the order of the network's bus
// list.
MatrixResult<TableColumns> bus_table(const std::vector<GridfmSnapshot>& snaps) {
  TableColumns t;
  auto& bus = t.i("bus");
  auto& pd = t.f("Pd");
  auto& qd = t.f("Qd");
  auto& pg = t.f("Pg");
  auto& qg = t.f("Qg");
  auto& vm = t.f("Vm");
  auto& va = t.f("Va");
  auto& pq = t.i("PQ");
  auto& pv = t.i("PV");
  auto& ref = t.i("REF");
  auto& vn = t.f("vn_kv");
  auto& vmin = t.f("min_vm_pu");
  auto& vmax = t.f("max_vm_pu");
  auto& gs = t.f("GS");
  auto& bs = t.f("BS");
  std::size_t rows = 0;
  for (const auto& s : snaps) rows += s.indexed.network()->buses->size();
  t.scenario.reserve(rows);
  reserve_all(t.ints, rows);
  reserve_all(t.floats, rows);
  for (const auto& s : snaps) {
    const auto& n = s.indexed.network();
    const auto& idx = s.indexed.index();
    const auto& buses = *n->buses;
    // Offset of this snapshot's rows, taken before its zeros are appended. With two snapshots of 3
    // buses, the second gets first = 3, so a generator at dense bus 1 adds to row 4.
    const std::size_t first = pg.size();
    for (std::size_t k = 0; k < buses.size(); ++k) {
      t.scenario.push_back(s.scenario);
      // The dense index restarts at 0 in each snapshot, so a row is identified by scenario and bus
      // together.
      bus.push_back(static_cast<std::int64_t>(k));
      // Pg and Qg start at zero because generators are added afterwards in any bus order, several
      // possibly at one bus. A bus without a generator in service keeps the zero.
      pg.push_back(0.0);
      qg.push_back(0.0);
    }
    // Expects load_p and load_q to hold one total per bus in bus order, which keeps them the same
    // length as the other columns.
    pd.insert(pd.end(), idx.load_p.begin(), idx.load_p.end());
    qd.insert(qd.end(), idx.load_q.begin(), idx.load_q.end());
    for (const auto& g : *n->generators) {
      if (!g.in_service) continue;
      // A generator whose bus is not found is passed over here. In export_batch it does not go
      // unnoticed, because gen_table runs next and returns UnknownBus for it.
      if (auto at = idx.find(g.bus)) {
        pg[first + *at] += g.pg;
        qg[first + *at] += g.qg;
      }
    }
    for (const auto& b : buses) {
      vm.push_back(b.vm);
      va.push_back(b.va);
      vn.push_back(b.base_kv);
      vmin.push_back(b.vmin);
      vmax.push_back(b.vmax);
      // The comparison stores 1 or 0. An isolated bus matches none of the three kinds and gets 0
      // in PQ, PV and REF.
      pq.push_back(b.kind == net::BusType::pq);
      pv.push_back(b.kind == net::BusType::pv);
      ref.push_back(b.kind == net::BusType::ref);
    }
    const double base = n->base_mva;
    // Shunts are written per unit, while Pd, Qd, Pg and Qg stay unscaled: a shunt total of 50 on a
    // base of 100 becomes 0.5. export_batch has already required the base to be positive and
    // finite.
    for (double g : idx.shunt_g) gs.push_back(g / base);
    for (double b : idx.shunt_b) bs.push_back(b / base);
  }
  return t;
}

// Builds one row per generator and snapshot, including those out of service, which keep their
// stated p_mw and q_mvar. Summing p_mw per bus can therefore differ from Pg in the bus table,
// which skips them.
MatrixResult<TableColumns> gen_table(const std::vector<GridfmSnapshot>& snaps) {
  TableColumns t;
  auto& idx_col = t.i("idx");
  auto& bus = t.i("bus");
  auto& p = t.f("p_mw");
  auto& q = t.f("q_mvar");
  auto& pmin = t.f("min_p_mw");
  auto& pmax = t.f("max_p_mw");
  auto& qmin = t.f("min_q_mvar");
  auto& qmax = t.f("max_q_mvar");
  auto& c0 = t.f("cp0_eur");
  auto& c1 = t.f("cp1_eur_per_mw");
  auto& c2 = t.f("cp2_eur_per_mw2");
  auto& status = t.i("in_service");
  auto& slack = t.i("is_slack_gen");
  std::size_t rows = 0;
  for (const auto& s : snaps) rows += s.indexed.network()->generators->size();
  t.scenario.reserve(rows);
  reserve_all(t.ints, rows);
  reserve_all(t.floats, rows);
  for (const auto& s : snaps) {
    const auto& gens = *s.indexed.network()->generators;
    for (std::size_t k = 0; k < gens.size(); ++k) {
      const auto& g = gens[k];
      auto at = s.indexed.index().find(g.bus);
      // The lookup comes before any push for this row, and k reports the generator's zero-based
      // position in its own snapshot.
      if (!at) return TxError(tx::tx_error::UnknownBus{static_cast<std::uint64_t>(g.bus), k});
      t.scenario.push_back(s.scenario);
      idx_col.push_back(static_cast<std::int64_t>(k));
      bus.push_back(static_cast<std::int64_t>(*at));
      // Compares dense indices, so every generator at the reference bus is marked, also several at
      // once and those out of service.
      slack.push_back(*at == s.reference_bus);
      // quadratic_cost returns the constant term first, matching cp0, cp1 and cp2. A missing or
      // unsupported cost arrives as three zeros and is reported by count instead of as an error.
      const auto c = quadratic_cost(g.cost);
      c0.push_back(c[0]);
      c1.push_back(c[1]);
      c2.push_back(c[2]);
      p.push_back(g.pg);
      q.push_back(g.qg);
      pmin.push_back(g.pmin);
      pmax.push_back(g.pmax);
      qmin.push_back(g.qmin);
      qmax.push_back(g.qmax);
      status.push_back(g.in_service);
    }
  }
  return t;
}

// The options say what to include while the flags say what to ignore, hence the negation. Both the
// branch table and the admittance table take their flags from here, so their entries follow the
// same rules.
ybus::YbusFlags admittance_flags(bool include_taps, bool include_shifts) {
  ybus::YbusFlags f;
  f.ignore_taps = !include_taps;
  f.ignore_shifts = !include_shifts;
  // Lets branch_admittance return an empty result for a zero-impedance branch instead of an error;
  // branch_table then writes zeros for it.
  f.skip_zero_impedance = true;
  return f;
}

// Builds one row per branch and snapshot, out-of-service ones included. Power flows come from the
// stated solution if there is one, else from the stored voltages and the admittances, else they
// are zero.
MatrixResult<TableColumns> branch_table(const std::vector<GridfmSnapshot>& snaps, bool include_taps,
                                        bool include_shifts) {
  TableColumns t;
  auto& idx_col = t.i("idx");
  auto& from = t.i("from_bus");
  auto& to = t.i("to_bus");
  auto& pf = t.f("pf");
  auto& qf = t.f("qf");
  auto& pt = t.f("pt");
  auto& qt = t.f("qt");
  auto& r = t.f("r");
  auto& x = t.f("x");
  auto& b = t.f("b");
  // Pointers to the eight admittance columns, real and imaginary parts alternating. They stay
  // valid while later columns are added because appending to a deque does not move its elements.
  std::array<std::vector<double>*, 8> y{};
  static constexpr const char* kY[] = {"Yff_r", "Yff_i", "Yft_r", "Yft_i",
                                       "Ytf_r", "Ytf_i", "Ytt_r", "Ytt_i"};
  // The names in kY must keep the order yff, yft, ytf, ytt used by vals below, as the pairing is
  // by position only.
  for (int k = 0; k < 8; ++k) y[k] = &t.f(kY[k]);
  auto& tap = t.f("tap");
  auto& shift = t.f("shift");
  auto& angmin = t.f("ang_min");
  auto& angmax = t.f("ang_max");
  auto& rate_a = t.f("rate_a");
  auto& status = t.i("br_status");
  std::size_t rows = 0;
  for (const auto& s : snaps) rows += s.indexed.network()->branches->size();
  t.scenario.reserve(rows);
  reserve_all(t.ints, rows);
  reserve_all(t.floats, rows);
  const auto flags = admittance_flags(include_taps, include_shifts);
  std::vector<std::complex<double>> v;
  for (const auto& s : snaps) {
    const auto& n = s.indexed.network();
    const auto& index = s.indexed.index();
    v.clear();
    // Complex bus voltages by dense index, cleared and rebuilt per snapshot. Angles are stored in
    // degrees, so a bus with vm 1 and va 90 becomes about 0 + 1i.
    for (const auto& bus : *n->buses) v.push_back(std::polar(bus.vm, bus.va * kDegToRad));
    const double base = n->base_mva;
    const auto& branches = *n->branches;
    for (std::size_t k = 0; k < branches.size(); ++k) {
      const auto& br = branches[k];
      t.scenario.push_back(s.scenario);
      idx_col.push_back(static_cast<std::int64_t>(k));
      auto f = index.find(br.from);
      // The scenario and idx columns already hold this row at this point, so the columns are
      // uneven here. That does no harm because the whole table is discarded on error.
      if (!f) return TxError(tx::tx_error::UnknownBus{static_cast<std::uint64_t>(br.from), k});
      auto tt = index.find(br.to);
      if (!tt) return TxError(tx::tx_error::UnknownBus{static_cast<std::uint64_t>(br.to), k});
      from.push_back(static_cast<std::int64_t>(*f));
      to.push_back(static_cast<std::int64_t>(*tt));
      // The angle passed along is zero when shifts are excluded, in agreement with ignore_shifts
      // in the flags. The shift column further down still shows the stored value.
      const double theta = include_shifts ? br.shift * kDegToRad : 0.0;
      auto adm = ybus::branch_admittance(br, flags, k, theta);
      if (!adm) return std::move(adm).error();
      const auto& a = adm.value();
      // An empty admittance must still add a value to each of the eight columns, otherwise later
      // rows would slide out of step with the other columns.
      if (a) {
        const std::complex<double> vals[] = {a->yff, a->yft, a->ytf, a->ytt};
        for (int j = 0; j < 4; ++j) {
          // Entry j fills columns 2j and 2j + 1: for j = 1, yft goes to y[2] and y[3], which are
          // Yft_r and Yft_i.
          y[2 * j]->push_back(vals[j].real());
          y[2 * j + 1]->push_back(vals[j].imag());
        }
      } else {
        for (auto* col : y) col->push_back(0.0);
      }
      // A stated solution wins even for a branch that is out of service or has no admittance.
      if (br.solution) {
        // Going through per unit and back keeps the unit but can change the last bit, so the
        // written flow need not be bit-identical to the stated one.
        pf.push_back(br.solution->pf / base * base);
        qf.push_back(br.solution->qf / base * base);
        pt.push_back(br.solution->pt / base * base);
        qt.push_back(br.solution->qt / base * base);
      } else if (a && br.in_service) {
        // The indices into v were resolved by the lookups above, so f and tt are known to hold a
        // value here.
        const auto vf = v[*f], vt = v[*tt];
        // Terminal currents from the branch's two-by-two admittance matrix, in per unit, counted
        // as flowing from the bus into the branch.
        const auto i_f = a->yff * vf + a->yft * vt;
        const auto i_t = a->ytf * vf + a->ytt * vt;
        // Complex power is voltage times the conjugate of current. With a base of 100, a per-unit
        // result of 0.5 + 0.1i is written as pf 50 and qf 10.
        const auto s_f = vf * std::conj(i_f);
        const auto s_t = vt * std::conj(i_t);
        pf.push_back(s_f.real() * base);
        qf.push_back(s_f.imag() * base);
        pt.push_back(s_t.real() * base);
        qt.push_back(s_t.imag() * base);
      } else {
        // Reached without a stated solution when the branch is out of service or has no
        // admittance.
        pf.push_back(0.0);
        qf.push_back(0.0);
        pt.push_back(0.0);
        qt.push_back(0.0);
      }
      r.push_back(br.r);
      x.push_back(br.x);
      b.push_back(total_charging(br));
      // A stored tap of 0 means a ratio of 1 and is written as 1. Count 27 in collect_findings
      // reports the cases where the branch also shifts phase.
      tap.push_back(br.tap == 0.0 ? 1.0 : br.tap);
      // Written in degrees as stored, regardless of include_shifts. When the admittances ignore
      // it, count 26 tells the reader so.
      shift.push_back(br.shift);
      angmin.push_back(br.angmin);
      angmax.push_back(br.angmax);
      rate_a.push_back(br.rate_a);
      status.push_back(br.in_service);
    }
  }
  return t;
}

// Writes one row per nonzero matrix entry and snapshot. The number of rows is not known
// beforehand, so unlike the other builders this one reserves nothing.
MatrixResult<TableColumns> ybus_table(const std::vector<GridfmSnapshot>& snaps, bool include_taps,
                                      bool include_shifts) {
  TableColumns t;
  auto& i1 = t.i("index1");
  auto& i2 = t.i("index2");
  auto& g = t.f("G");
  auto& b = t.f("B");
  const auto flags = admittance_flags(include_taps, include_shifts);
  for (const auto& s : snaps) {
    auto y = ybus::build_ybus(s.indexed.view(), flags);
    if (!y) return std::move(y).error();
    // Merges the separate G and B matrices by position. The map's key order yields rows sorted by
    // index1, then index2, and a position present in just one matrix keeps the 0.0 that the map
    // gives a new entry for the other part.
    std::map<std::pair<std::size_t, std::size_t>, std::pair<double, double>> entries;
    y.value().g.for_each([&](std::size_t i, std::size_t j, double val) {
      entries[{i, j}].first = val;
    });
    y.value().b.for_each([&](std::size_t i, std::size_t j, double val) {
      entries[{i, j}].second = val;
    });
    for (const auto& [ij, gb] : entries) {
      // Both parts must be zero for an entry to be left out: G = 0 with B = -10 stays.
      if (gb.first == 0.0 && gb.second == 0.0) continue;  // NaN compares unequal: kept
      t.scenario.push_back(s.scenario);
      i1.push_back(static_cast<std::int64_t>(ij.first));
      i2.push_back(static_cast<std::int64_t>(ij.second));
      g.push_back(gb.first);
      b.push_back(gb.second);
    }
  }
  return t;
}

// Checks 3.3 of a snapshot: the numbers the tables need.
std::optional<MatrixError> check_numbers(const net::BalancedNetwork& n, std::int64_t scenario) {
  using error::variant::NonFiniteGridfmValue;
  // Holds the first bad value found. The lambdas do nothing once it is set and the loops stop on
  // it, so the reported element is the earliest in check order, not the worst.
  std::optional<MatrixError> out;
  // For values the tables or the flow computation use as quantities: NaN and both infinities are
  // rejected.
  auto finite = [&](const char* element, std::size_t row, const char* field, double v) {
    if (out || std::isfinite(v)) return;
    out.emplace(NonFiniteGridfmValue{scenario, element, row, field, v});
  };
  // For limits and ratings: only NaN is rejected, so an infinite value, such as an unbounded pmax,
  // passes and reaches the table.
  auto number = [&](const char* element, std::size_t row, const char* field, double v) {
    if (out || !std::isnan(v)) return;
    out.emplace(NonFiniteGridfmValue{scenario, element, row, field, v});
  };
  const auto& buses = *n->buses;
  for (std::size_t k = 0; k < buses.size() && !out; ++k) {
    finite("bus", k, "vm", buses[k].vm);
    finite("bus", k, "va", buses[k].va);
    finite("bus", k, "base_kv", buses[k].base_kv);
    number("bus", k, "vmax", buses[k].vmax);
    number("bus", k, "vmin", buses[k].vmin);
  }
  const auto& loads = *n->loads;
  for (std::size_t k = 0; k < loads.size() && !out; ++k) {
    finite("load", k, "p", loads[k].p);
    finite("load", k, "q", loads[k].q);
  }
  const auto& shunts = *n->shunts;
  for (std::size_t k = 0; k < shunts.size() && !out; ++k) {
    finite("shunt", k, "g", shunts[k].g);
    finite("shunt", k, "b", shunts[k].b);
  }
  const auto& branches = *n->branches;
  for (std::size_t k = 0; k < branches.size() && !out; ++k) {
    const auto& br = branches[k];
    finite("branch", k, "r", br.r);
    finite("branch", k, "x", br.x);
    // Tests the sum that is written, so two finite terminal values whose sum overflows are caught
    // as well.
    finite("branch", k, "b", total_charging(br));
    finite("branch", k, "tap", br.tap);
    finite("branch", k, "shift", br.shift);
    number("branch", k, "angmin", br.angmin);
    number("branch", k, "angmax", br.angmax);
    number("branch", k, "rate_a", br.rate_a);
    if (br.solution) {
      finite("branch", k, "pf", br.solution->pf);
      finite("branch", k, "qf", br.solution->qf);
      finite("branch", k, "pt", br.solution->pt);
      finite("branch", k, "qt", br.solution->qt);
    }
  }
  const auto& gens = *n->generators;
  for (std::size_t k = 0; k < gens.size() && !out; ++k) {
    const auto& g = gens[k];
    finite("generator", k, "pg", g.pg);
    finite("generator", k, "qg", g.qg);
    number("generator", k, "pmax", g.pmax);
    number("generator", k, "pmin", g.pmin);
    number("generator", k, "qmax", g.qmax);
    number("generator", k, "qmin", g.qmin);
    // Tests the converted coefficients. A missing or unsupported cost converts to zeros and passes
    // here, whatever its raw coefficients contain.
    const auto c = quadratic_cost(g.cost);
    finite("gencost", k, "cp0", c[0]);
    finite("gencost", k, "cp1", c[1]);
    finite("gencost", k, "cp2", c[2]);
  }
  return out;
}

// The initialisers are positional, so their order must match the fields of Counts: buses,
// branches, gens.
error::alignment::Counts counts_of(const net::BalancedNetwork& n) {
  return {n->buses->size(), n->branches->size(), n->generators->size()};
}

// index is the snapshot's position in the batch, not its scenario id.
MatrixError mismatch(std::size_t index, error::SnapshotAlignmentError reason) {
  return error::variant::ScenarioShapeMismatch{index, std::move(reason)};
}

// Compares a snapshot with the first one so that a given idx or dense bus index means the same
// element in each scenario. Values such as tap, status or limits are not compared and may vary
// between scenarios.
std::optional<MatrixError> check_shape(const net::BalancedNetwork& first,
                                       const net::BalancedNetwork& n, std::size_t index) {
  namespace al = error::alignment;
  const auto a = counts_of(first), b = counts_of(n);
  // Counts must agree before the loops below, which index both networks up to the first one's
  // sizes.
  if (a.buses != b.buses || a.branches != b.branches || a.gens != b.gens) {
    return mismatch(index, {al::ElementCounts{a, b}});
  }
  for (std::size_t k = 0; k < a.buses; ++k) {
    if ((*first->buses)[k].id != (*n->buses)[k].id) return mismatch(index, {al::BusOrder{}});
  }
  for (std::size_t k = 0; k < a.branches; ++k) {
    const auto &x = (*first->branches)[k], &y = (*n->branches)[k];
    // The uid is part of the comparison because parallel branches share the same from and to, and
    // swapping two of them would otherwise go unnoticed.
    if (x.from != y.from || x.to != y.to || x.uid != y.uid)
      return mismatch(index, {al::BranchOrder{}});
  }
  for (std::size_t k = 0; k < a.gens; ++k) {
    const auto &x = (*first->generators)[k], &y = (*n->generators)[k];
    if (x.bus != y.bus || x.uid != y.uid) return mismatch(index, {al::GeneratorOrder{}});
  }
  // An exact comparison without tolerance. The manifest states a single base_mva for the whole
  // batch, taken from the first snapshot.
  if (first->base_mva != n->base_mva) return mismatch(index, {al::BaseMva{}});
  return std::nullopt;
}

// Appends s as a quoted JSON string. Bytes of 0x20 and above other than the quote and backslash
// pass through unchanged, so UTF-8 input stays UTF-8.
void json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // char may be signed; without this cast, bytes from 0x80 up would be negative, pass the c <
    // 0x20 test and index kHex out of range.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void json_float(std::string& out, double v) {
  // JSON has no notation for NaN or infinity, so these become null.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  core::num::append_layout(out, v, core::num::kJsonLayout);
}

}  // namespace

// Accepts polynomial costs of one to three coefficients. The size test matters to quadratic_cost,
// which reads coeffs up to index ncost - 1; surplus coefficients are allowed and ignored.
bool cost_representable(const net::GenCost& c) {
  return c.model == 2 && c.ncost >= 1 && c.ncost <= 3 && c.coeffs.size() >= c.ncost;
}

// Reverses the stored order, which has the highest power first. With ncost 2 and coeffs {20, 5}
// the result is {5, 20, 0}: constant 5, linear 20, no quadratic term.
std::array<double, 3> quadratic_cost(const std::optional<net::GenCost>& cost) {
  if (!cost || !cost_representable(*cost)) return {0.0, 0.0, 0.0};
  const auto& k = cost->coeffs;
  switch (cost->ncost) {
    case 1:
      return {k[0], 0.0, 0.0};
    case 2:
      return {k[1], k[0], 0.0};
    // Only ncost 3 gets here, because cost_representable has ruled out every other count.
    default:
      return {k[2], k[1], k[0]};
  }
}

// Builds the document by hand so that the key order and two-space layout are fixed. Each value
// appends its own comma and newline except the last, so a new key belongs before kelvane_version.
std::string manifest_json(const GridfmManifest& m) {
  std::string o = "{\n";
  // Keys are appended without escaping, so they must not contain quotes, backslashes or control
  // characters.
  auto key = [&](const char* k) {
    o += "  \"";
    o += k;
    o += "\": ";
  };
  auto uint = [&](const char* k, std::uint64_t v) {
    key(k);
    o += std::to_string(v);
    o += ",\n";
  };
  key("case_name");
  json_string(o, m.case_name);
  o += ",\n";
  key("base_mva");
  json_float(o, m.base_mva);
  o += ",\n";
  key("scenario");
  // Scenario ids are signed and bypass uint(), which would turn -1 into 18446744073709551615.
  o += std::to_string(m.scenario);
  o += ",\n";
  uint("n_scenarios", m.n_scenarios);
  key("schema");
  o += "\"gridfm-datakit\",\n";
  uint("n_buses", m.n_buses);
  uint("n_branches", m.n_branches);
  uint("n_branches_in_service", m.n_branches_in_service);
  uint("n_gens", m.n_gens);
  uint("reference_bus", m.reference_bus);
  uint("dropped_zero_impedance", m.dropped_zero_impedance);
  // The same sum is written under two keys, degenerate_cost_gens and zeroed_cost_gens, so the two
  // agree.
  const std::uint64_t zeroed = m.missing_cost_gens + m.unsupported_cost_gens;
  uint("degenerate_cost_gens", zeroed);
  uint("missing_cost_gens", m.missing_cost_gens);
  uint("unsupported_cost_gens", m.unsupported_cost_gens);
  uint("zeroed_cost_gens", zeroed);
  key("cost_policy");
  using Mode = tx::format::GenCostPolicy::Mode;
  // Each case must close its object and add the comma, since the next key follows directly.
  switch (m.cost_policy.mode) {
    case Mode::Preserve:
      o += "{\n    \"mode\": \"preserve\"\n  },\n";
      break;
    case Mode::Require:
      o += "{\n    \"mode\": \"require\"\n  },\n";
      break;
    case Mode::Fill: {
      o += "{\n    \"mode\": \"fill\"";
      const std::pair<const char*, double> fields[] = {{"c2", m.cost_policy.c2},
                                                       {"c1", m.cost_policy.c1},
                                                       {"c0", m.cost_policy.c0},
                                                       {"startup", m.cost_policy.startup},
                                                       {"shutdown", m.cost_policy.shutdown}};
      for (const auto& [k, v] : fields) {
        // The comma leads each field because "mode" always precedes it; the last field then needs
        // no special treatment.
        o += ",\n    \"";
        o += k;
        o += "\": ";
        json_float(o, v);
      }
      o += "\n  },\n";
      break;
    }
  }
  uint("synthesized_gen_costs", m.synthesized_gen_costs);
  uint("patched_gen_costs", m.patched_gen_costs);
  key("files");
  o += "[";
  for (std::size_t k = 0; k < m.files.size(); ++k) {
    // The separator goes before each name, so none trails: the first gets only a newline and the
    // later ones a comma first. An empty list comes out as [] on one line.
    o += k ? ",\n    " : "\n    ";
    json_string(o, m.files[k]);
  }
  o += m.files.empty() ? "],\n" : "\n  ],\n";
  key("kelvane_version");
  o += "\"0.11.5\"\n}";
  return o;
}

namespace {

// A count of collect_findings() and the text that follows it.
struct GridfmLossRow {
  // Null in the unused rows, so a row may be looked up for output only when its number belongs to
  // a real count.
  const core::diagnostic::DiagnosticInfo* entry;
  const char* text;
};

// The counts' entries and texts, by count (0 and 22 are unused).
const GridfmLossRow kGridfmLossRows[28] = {
    {nullptr, nullptr},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED, "bus row(s) use source ids that GridFM replaces with dense zero-based bus indices"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED, "isolated bus row(s) have no GridFM bus-type column and read back as PQ"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "bus row(s) carry area, zone, name, uid, location, emergency voltage, or extra fields that "
     "GridFM bus_data does not store"},
    {&codes::EMIT_GRIDFM_VALUE_COLLAPSED, "bus row(s) combine several in-service load records into the Pd and Qd nodal totals"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "load record(s) are out of service or zero-valued and therefore have no distinct GridFM "
     "row"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "load record(s) carry a voltage model, uid, or extra fields that GridFM bus_data does not "
     "store"},
    {&codes::EMIT_GRIDFM_VALUE_COLLAPSED,
     "bus row(s) combine several in-service shunt records into the GS and BS nodal totals"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "shunt record(s) are out of service or zero-valued and therefore have no distinct GridFM "
     "row"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "shunt record(s) carry section, control, uid, or extra fields that GridFM bus_data does not "
     "store"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "branch row(s) carry name, uid, route, control, or extra fields that GridFM branch_data "
     "does not "
     "store"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "branch row(s) carry rate_b, rate_c, named MVA ratings, or current ratings while GridFM "
     "stores "
     "only rate_a"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "branch row(s) have asymmetric or conductive terminal charging that GridFM replaces with "
     "one "
     "total susceptance"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "unity-ratio, zero-shift transformer row(s) are indistinguishable from lines in GridFM "
     "branch_data"},
    {&codes::EMIT_GRIDFM_VALUE_DEFAULTED,
     "branch row(s) have no stated solution, so GridFM pf, qf, pt, and qt are evaluated from the "
     "stored voltages"},
    {&codes::EMIT_GRIDFM_VALUE_DEFAULTED,
     "zero-impedance branch row(s) use zero admittance values because finite Y entries cannot be "
     "derived"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "generator row(s) carry energy source, capability, regulation, active-power control, or uid "
     "fields that GridFM gen_data does not store"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "generator voltage setpoint(s) differ from the connected bus Vm that GridFM uses on read"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED, "generator mbase value(s) differ from the system base_mva that GridFM uses on read"},
    {&codes::EMIT_GRIDFM_VALUE_DEFAULTED,
     "generator row(s) have no cost, so the required GridFM cp0, cp1, and cp2 values are written "
     "as "
     "zero"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "generator cost row(s) are not polynomial curves of degree at most two and are replaced by "
     "zero "
     "GridFM coefficients"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "representable generator cost row(s) lose startup, shutdown, or their original coefficient "
     "count "
     "in GridFM's fixed quadratic columns"},
    {nullptr, nullptr},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "snapshot(s) carry geographic, case, detailed-connectivity, or solver metadata that GridFM "
     "does "
     "not store"},
    {&codes::EMIT_GRIDFM_FIELD_DROPPED,
     "snapshot(s) use a nondefault base frequency while GridFM has no base-frequency field"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "branch row(s) retain tap values but the requested GridFM admittance tables ignore them"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "branch row(s) retain phase shifts but the requested GridFM admittance tables ignore them"},
    {&codes::EMIT_GRIDFM_VALUE_SUBSTITUTED,
     "branch row(s) shift phase with a tap of 0 (a ratio of 1), which the GridFM tap column "
     "states as 1"},
};

using GridfmCounts = std::array<std::uint64_t, 28>;

// Loads and shunts: several in service at one bus merge into its nodal
// totals; idle or zero-valued ones have no row; their other fields are lost.
template <class Stated>
void count_gridfm_injections(const net::BalancedNetwork& n, const Stated& stated_uid,
                             GridfmCounts& c) {
  std::unordered_map<net::BusNumber, std::uint32_t> per_bus;
  for (const auto& l : *n->loads) {
    // A load in service with p = 0 but q not 0 is not idle: it counts towards its bus like any
    // other.
    if (!l.in_service || (l.p == 0.0 && l.q == 0.0)) {
      ++c[5];
    } else {
      ++per_bus[l.bus];
    }
    // Independent of the test above, so one idle load with a uid of its own raises both count 5
    // and count 6.
    if (l.voltage_model || stated_uid(l.uid) || !l.extras.empty()) ++c[6];
  }
  // Counts buses, not records: three loads at one bus add 1, and a bus with a single load adds 0.
  for (const auto& [bus, k] : per_bus) c[4] += k >= 2;
  // The map is reused for shunts, and without clearing it a bus with one load and one shunt would
  // be counted as a merge.
  per_bus.clear();
  for (const auto& sh : *n->shunts) {
    if (!sh.in_service || (sh.g == 0.0 && sh.b == 0.0)) {
      ++c[8];
    } else {
      ++per_bus[sh.bus];
    }
    if (sh.section_count || sh.control || stated_uid(sh.uid) || !sh.extras.empty()) ++c[9];
  }
  for (const auto& [bus, k] : per_bus) c[7] += k >= 2;
}

// Buses: source ids and the isolated type are replaced; their other fields
// are lost.
template <class Stated>
void count_gridfm_buses(const net::BalancedNetwork& n, const Stated& stated_uid, GridfmCounts& c) {
  const auto& buses = *n->buses;
  for (std::size_t k = 0; k < buses.size(); ++k) {
    const auto& b = buses[k];
    // Source ids that already run 1, 2, 3 in order are not counted, although the table writes 0,
    // 1, 2. For ids 1, 2, 5 only the third bus counts.
    c[1] += b.id != static_cast<net::BusNumber>(k + 1);
    c[2] += b.kind == net::BusType::isolated;
    c[3] += b.area != 0 || b.zone != 0 || b.name || stated_uid(b.uid) || b.location || b.evhi ||
            b.evlo || !b.extras.empty();
  }
}

// Branches: fields and ratings beyond rate_a, terminal charging, unity
// transformers, missing solutions, zero impedances, and taps or shifts the
// requested tables ignore.
template <class Stated>
void count_gridfm_branches(const net::BalancedNetwork& n, const Stated& stated_uid,
                           bool include_taps, bool include_shifts, GridfmCounts& c) {
  for (const auto& br : *n->branches) {
    c[10] +=
        br.name || stated_uid(br.uid) || !br.route.empty() || br.control || !br.extras.empty();
    c[11] +=
        br.rate_b != 0.0 || br.rate_c != 0.0 || !br.rating_sets.empty() || br.current_ratings;
    if (br.charging) {
      const auto& ch = *br.charging;
      // Written as a negated <= so that a NaN also counts; a plain > would be false for it.
      c[12] += !(std::fabs(ch.g_fr) <= kEps) || !(std::fabs(ch.g_to) <= kEps) ||
               !(std::fabs(ch.b_fr - ch.b_to) <= kEps);
    }
    // Only an explicit tap of 1 counts. A tap of 0 is the stored form of a branch without a stated
    // ratio and is left out.
    c[13] += br.tap == 1.0 && br.shift == 0.0;
    c[14] += !br.solution;
    // Counts only branches in service, whereas dropped_zero_impedance in export_batch counts every
    // zero-impedance branch. The finding and the manifest can thus show different numbers.
    c[15] += br.in_service && zero_impedance(br);
    // Taps of 0 and 1 both mean a ratio of 1, so ignoring them changes nothing and they are not
    // counted.
    if (!include_taps) c[25] += br.tap != 0.0 && br.tap != 1.0;
    if (!include_shifts) c[26] += br.shift != 0.0;
    c[27] += br.tap == 0.0 && br.shift != 0.0;
  }
}

// Generators: fields beyond gen_data, setpoints and bases GridFM takes from
// elsewhere, and cost details its quadratic columns cannot hold.
template <class Stated, class Index>
void count_gridfm_generators(const net::BalancedNetwork& n, const Index& index,
                             const Stated& stated_uid, GridfmCounts& c) {
  const auto& buses = *n->buses;
  for (const auto& g : *n->generators) {
    const auto& caps = g.caps;
    const bool any_cap = caps.pc1 || caps.pc2 || caps.qc1min || caps.qc1max || caps.qc2min ||
                         caps.qc2max || caps.ramp_agc || caps.ramp_10 || caps.ramp_30 ||
                         caps.ramp_q || caps.apf;
    c[16] += g.energy_source != net::EnergySource::other || any_cap || !g.voltage_regulation_on ||
             g.regulating_terminal || g.regulated_bus || g.active_power_control ||
             stated_uid(g.uid);
    // The small tolerance absorbs rounding between setpoint and bus voltage. The lookup skips
    // unknown buses, which gen_table has already turned into an error when called from
    // export_batch.
    if (auto at = index.find(g.bus)) c[17] += std::fabs(g.vg - buses[*at].vm) > 1e-12;
    c[18] += std::fabs(g.mbase - n->base_mva) > 1e-9;
    // Costs that cannot be represented are left to count 20, so a generator is not reported under
    // both.
    if (g.cost && cost_representable(*g.cost)) {
      const auto& k = *g.cost;
      // A linear cost with ncost 2 counts even though its values survive, because it is written as
      // three coefficients and its original count is lost.
      c[21] += k.coeffs.size() != 3 || k.ncost != 3 || k.startup != 0.0 || k.shutdown != 0.0;
    }
  }
}

}  // namespace

namespace {

// The values a snapshot's source leaves unstated that the tables state as
// the read's default (a storage unit's and a DC line's have no table, and a
// unit's voltage set point is its bus's on read).
void unstated_findings(const std::vector<GridfmSnapshot>& snaps,
                       std::vector<core::diagnostic::Diagnostic>& out) {
  // One report gathers the notes of all snapshots before any diagnostic is made from its entries.
  tx::format::LossReport report;
  for (const auto& s : snaps) tx::format::note_unstated_values(s.indexed.network(), report);
  for (const auto& e : report.entries()) {
    if (e.element == "storage unit" || e.element == "DC line" || e.field == "vg") continue;
    out.push_back(
        diag::diagnostic_from_entry(codes::EMIT_GRIDFM_VALUE_DEFAULTED, tx::format::LossReport::message(e)));
  }
}

}  // namespace

// Adds up the counts over all snapshots and emits one diagnostic per nonzero count. The output
// order is fixed: counts 1 to 21, element kinds without a table, three-winding transformers,
// counts 23 to 27, then unstated values.
std::vector<core::diagnostic::Diagnostic> collect_findings(const std::vector<GridfmSnapshot>& snaps,
                                                           bool include_taps, bool include_shifts,
                                                           std::uint64_t missing_cost_gens,
                                                           std::uint64_t unsupported_cost_gens,
                                                           const ThreeWindingCounts& three_winding) {
  GridfmCounts c{};
  std::vector<std::pair<std::string_view, std::uint64_t>> kinds;
  // Sums each kind over the snapshots in the order first met. The list is short, so a linear
  // search does, and kinds that never occur leave no entry and no finding.
  auto add_kind = [&](std::string_view kind, std::size_t n) {
    if (n == 0) return;
    for (auto& [k, v] : kinds) {
      if (k == kind) {
        v += n;
        return;
      }
    }
    kinds.emplace_back(kind, n);
  };
  for (const auto& s : snaps) {
    const auto& n = s.indexed.network();
    const auto& generated = *n->generated_uids;
    // A uid found in generated_uids does not count as source data, so dropping it is not reported
    // as a loss.
    auto stated_uid = [&](const std::optional<std::string>& uid) {
      return uid && !generated.count(*uid);
    };
    // The negated <= is also true for NaN, so the second test is needed to leave an undefined
    // frequency out. A 50 Hz snapshot counts, a 60 Hz one does not.
    if (!(std::fabs(n->base_frequency - 60.0) <= 1e-9) && !std::isnan(n->base_frequency)) ++c[24];
    const bool case_meta =
        n->case_metadata &&
        (n->case_metadata->case_date || n->case_metadata->forecast_distance ||
         n->case_metadata->source_model_format || n->case_metadata->minimum_validation_level);
    if (n->geo || case_meta || n->detailed_connectivity || n->solver) ++c[23];
    add_kind("static VAR compensator", n->static_var_compensators->size());
    add_kind("switch", n->switches->size());
    add_kind("storage", n->storage->size());
    add_kind("HVDC", n->hvdc->size());
    add_kind("area", n->areas->size());
    count_gridfm_injections(n, stated_uid, c);
    count_gridfm_buses(n, stated_uid, c);
    count_gridfm_branches(n, stated_uid, include_taps, include_shifts, c);
    count_gridfm_generators(n, s.indexed.index(), stated_uid, c);
  }
  // These two come from the caller, which also writes them to the manifest, so the findings and
  // the manifest state the same numbers.
  c[19] = missing_cost_gens;
  c[20] = unsupported_cost_gens;
  const auto& kRows = kGridfmLossRows;
  const core::diagnostic::DiagnosticInfo& drop = codes::EMIT_GRIDFM_FIELD_DROPPED;
  std::vector<core::diagnostic::Diagnostic> out;
  // A zero count emits nothing. The two loops that call this skip rows 0 and 22, whose entry is
  // null.
  auto push = [&](int k) {
    if (c[k])
      out.push_back(
          diag::diagnostic_from_entry(*kRows[k].entry, std::to_string(c[k]) + " " + kRows[k].text));
  };
  for (int k = 1; k <= 21; ++k) push(k);
  for (const auto& [kind, n] : kinds) {
    out.push_back(diag::diagnostic_from_entry(
        drop, std::to_string(n) + " " + std::string(kind) + " record(s) have no GridFM table"));
  }
  // GridFM has no three-winding transformer: the star expansion writes
  // those in service as a star bus and three branches and drops the others.
  auto first = [](const std::vector<std::string>& ids, std::uint64_t n) {
    // Builds the sample list: ids a and b with n = 2 give " (first: a, b)", while five ids with n
    // = 7 end in ", ...)" to show that more exist. Without ids the text stays empty.
    std::string s;
    for (std::size_t k = 0; k < ids.size(); ++k) s += (k ? ", " : " (first: ") + ids[k];
    return ids.empty() ? s : s + (n > ids.size() ? ", ...)" : ")");
  };
  if (three_winding.stars)
    out.push_back(diag::diagnostic_from_entry(
        codes::EMIT_GRIDFM_VALUE_COLLAPSED,
        std::to_string(three_winding.stars) + " three-winding transformer(s)" +
            first(three_winding.star_ids, three_winding.stars) +
            " written as their star, a star bus and three two-winding branches each (the "
            "magnetising admittance a shunt at the star bus): GridFM has no three-winding "
            "transformer table, and the star reads back as buses, branches and shunts"));
  if (three_winding.dropped)
    out.push_back(diag::diagnostic_from_entry(
        drop, std::to_string(three_winding.dropped) +
                  " out-of-service three-winding transformer record(s)" +
                  first(three_winding.dropped_ids, three_winding.dropped) +
                  " dropped: GridFM has no three-winding transformer table, and the star of "
                  "one out of service is not written"));
  for (int k = 23; k <= 27; ++k) push(k);
  unstated_findings(snaps, out);
  return out;
}

// How many ids a three-winding transformer finding names.
constexpr std::size_t kThreeWindingSamples = 5;

// The validation order matters: base and numbers are checked before the shape comparison and
// before the index is built, so later steps divide by a usable base and sum finite loads.
// synthesized and patched are only passed on to the result and the manifest.
MatrixResult<GridfmExport> export_batch(const std::vector<ScenarioEntry>& batch,
                                        const GridfmExportOptions& options,
                                        std::uint64_t synthesized, std::uint64_t patched) {
  if (batch.empty()) return MatrixError(error::variant::EmptyScenarioBatch{});
  std::vector<GridfmSnapshot> snaps;
  snaps.reserve(batch.size());
  std::unordered_map<std::int64_t, std::size_t> seen;
  seen.reserve(batch.size());
  const auto& first = batch.front().network;
  ThreeWindingCounts three_winding;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& e = batch[i];
    const auto& n = e.network;
    if (n->source_format == net::SourceFormat::normalized) {
      return MatrixError(error::variant::NormalizedGridfmSnapshot{e.scenario});
    }
    // The negated comparison rejects NaN along with zero and negative values; the second test adds
    // infinity.
    if (!(n->base_mva > 0.0) || !std::isfinite(n->base_mva)) {
      return TxError(tx::tx_error::InvalidBaseMva{n->base_mva});
    }
    if (auto bad = check_numbers(n, e.scenario)) return std::move(*bad);
    // emplace leaves an existing entry alone, so it->second is the earlier position. Ids 7, 8, 7
    // fail at i = 2 and name position 0 as the first use.
    auto [it, fresh] = seen.emplace(e.scenario, i);
    if (!fresh) {
      return mismatch(i, {error::alignment::DuplicateScenarioId{e.scenario, it->second}});
    }
    // The first snapshot is compared with itself, which passes and saves a special case.
    if (auto bad = check_shape(first, n, i)) return std::move(*bad);
    for (const auto& t3 : *n->transformers_3w) {
      auto& ids = t3.in_service ? three_winding.star_ids : three_winding.dropped_ids;
      // Every transformer is counted, in every scenario, but only the first few ids are kept. One
      // transformer in service in ten scenarios therefore counts ten times.
      ++(t3.in_service ? three_winding.stars : three_winding.dropped);
      if (ids.size() < kThreeWindingSamples) ids.push_back(tx::format::transformer_3w_sample(t3));
    }
    tx::indexed::IndexedNetwork indexed(n);
    // The reference bus must be resolved before indexed is moved into the snapshot below. A
    // network for which this lookup fails ends the export.
    auto ref = tx::indexed::single_reference_bus_index(indexed.view());
    if (!ref) return std::move(ref).error();
    snaps.push_back(GridfmSnapshot{std::move(indexed), e.scenario, ref.value()});
  }

  GridfmExport out;
  std::vector<NamedFile> files;
  {
    // The block scope releases the table's columns before the next table is built; only the
    // encoded bytes remain. The three blocks below work the same way.
    auto t = bus_table(snaps);
    if (!t) return std::move(t).error();
    auto bytes = parquet_bytes(t.value());
    if (!bytes) return std::move(bytes).error();
    files.push_back({"bus_data.parquet", std::move(bytes).value()});
  }
  {
    auto t = gen_table(snaps);
    if (!t) return std::move(t).error();
    auto bytes = parquet_bytes(t.value());
    if (!bytes) return std::move(bytes).error();
    files.push_back({"gen_data.parquet", std::move(bytes).value()});
  }
  {
    auto t = branch_table(snaps, options.include_taps, options.include_shifts);
    if (!t) return std::move(t).error();
    auto bytes = parquet_bytes(t.value());
    if (!bytes) return std::move(bytes).error();
    files.push_back({"branch_data.parquet", std::move(bytes).value()});
  }
  if (options.write_y_bus) {
    auto t = ybus_table(snaps, options.include_taps, options.include_shifts);
    if (!t) return std::move(t).error();
    auto bytes = parquet_bytes(t.value());
    if (!bytes) return std::move(bytes).error();
    files.push_back({"y_bus_data.parquet", std::move(bytes).value()});
  }

  // Totals over all snapshots, counted per row: a generator without a cost in three scenarios adds
  // 3.
  for (const auto& s : snaps) {
    const auto& n = s.indexed.network();
    for (const auto& br : *n->branches) out.dropped_zero_impedance += zero_impedance(br);
    for (const auto& g : *n->generators) {
      if (!g.cost) {
        ++out.missing_cost_gens;
      } else if (!cost_representable(*g.cost)) {
        ++out.unsupported_cost_gens;
      }
    }
  }
  out.zeroed_cost_gens = out.missing_cost_gens + out.unsupported_cost_gens;
  out.synthesized_gen_costs = synthesized;
  out.patched_gen_costs = patched;
  out.diagnostics = collect_findings(snaps, options.include_taps, options.include_shifts,
                                     out.missing_cost_gens, out.unsupported_cost_gens,
                                     three_winding);
  // The element counts hold for every scenario because check_shape has compared them.
  // n_branches_in_service and reference_bus describe the first snapshot alone, as neither is
  // compared between scenarios.
  const auto& fn = snaps.front().indexed.network();
  GridfmManifest m;
  m.case_name = fn->name;
  m.base_mva = fn->base_mva;
  m.scenario = snaps.front().scenario;
  m.n_scenarios = snaps.size();
  m.n_buses = fn->buses->size();
  m.n_branches = fn->branches->size();
  for (const auto& br : *fn->branches) m.n_branches_in_service += br.in_service;
  m.n_gens = fn->generators->size();
  m.reference_bus = snaps.front().reference_bus;
  m.dropped_zero_impedance = out.dropped_zero_impedance;
  m.missing_cost_gens = out.missing_cost_gens;
  m.unsupported_cost_gens = out.unsupported_cost_gens;
  m.cost_policy = options.cost_policy;
  m.synthesized_gen_costs = synthesized;
  m.patched_gen_costs = patched;
  // Taken before the manifest is appended and the folder prefix added, so the manifest lists bare
  // table names and not itself.
  for (const auto& f : files) m.files.push_back(f.name);
  const std::string doc = manifest_json(m);
  files.push_back({"gridfm_meta.json", std::vector<std::uint8_t>(doc.begin(), doc.end())});
  for (auto& f : files) {
    // The prefix applies to the manifest file too, which was appended just above.
    f.name = "raw/" + f.name;
    out.artifacts.push_back(std::move(f));
  }
  return out;
}

// Gives the networks consecutive ids in input order: base 10 with three networks yields 10, 11,
// 12. An empty input gives an empty batch, which export_batch would reject.
MatrixResult<std::vector<ScenarioEntry>> number_snapshots(
    std::vector<net::BalancedNetwork> networks, std::int64_t base) {
  std::vector<ScenarioEntry> batch;
  batch.reserve(networks.size());
  for (std::size_t i = 0; i < networks.size(); ++i) {
    std::int64_t id = 0;
    // The first test keeps the cast to a signed type in range, and the builtin detects overflow of
    // the sum without undefined behaviour. With base INT64_MAX - 1, positions 0 and 1 fit and
    // position 2 fails.
    if (i > static_cast<std::uint64_t>(INT64_MAX) ||
        __builtin_add_overflow(base, static_cast<std::int64_t>(i), &id)) {
      return MatrixError(error::variant::ScenarioIdOverflow{base, i});
    }
    batch.push_back({std::move(networks[i]), id});
  }
  return batch;
}

MatrixResult<GridfmExport> export_dataset(const std::vector<ScenarioEntry>& batch,
                                          const GridfmExportOptions& options) {
  // An identity policy changes no cost, so the batch is exported directly and both change counts
  // are 0.
  if (options.cost_policy.is_identity()) return export_batch(batch, options, 0, 0);
  std::vector<ScenarioEntry> changed;
  changed.reserve(batch.size());
  std::uint64_t synthesized = 0, patched = 0;
  for (const auto& e : batch) {
    // The batch is const, so the policy works on a network object of its own. export_batch then
    // sees the adjusted networks and counts missing and unsupported costs after the policy, not
    // before.
    net::BalancedNetwork copy = e.network;
    auto outcome = tx::format::apply_gen_cost_rows(copy, options.cost_policy);
    // One failing scenario ends the whole export; no partial dataset is returned.
    if (!outcome) return std::move(outcome).error();
    synthesized += outcome.value().filled;
    patched += outcome.value().rows_applied;
    changed.push_back({std::move(copy), e.scenario});
  }
  return export_batch(changed, options, synthesized, patched);
}

}  // namespace kelvane::matrix::io::gridfm
