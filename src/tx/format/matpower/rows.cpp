/*
 * Turns matrix rows, already parsed to doubles, into network records, one row per call. A row
 * passes through three steps: its width is compared with the layout's minimum, its identifier
 * columns are converted to integers, and then the record is appended. A refused row returns a
 * failure with its section and row position and leaves the output tables as they were, because the
 * checks come before the append. Numbers outside the identifier columns are not refused for their
 * value: flags, type codes and cost counts are coerced, the rest is copied as read.
 */
#include "tx/format/matpower/rows.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/memory/made_in_slot.hpp"
#include "core/memory/prefetch.hpp"
#include "core/num/format.hpp"

namespace kelvane::tx::format::matpower {

namespace net = kelvane::tx::network;

namespace {

// 2^63, which a double holds exactly. Used as an exclusive bound, it keeps an accepted identifier
// within a signed 64-bit integer too.
constexpr double kTwo63 = 9223372036854775808.0;

// Keeps the numbers of the failure rather than a finished text; the wording is made later, through
// to_tx_error().
MatpowerFailure short_row(std::string_view section, std::size_t position, std::size_t expected,
                          std::size_t got) {
  MatpowerFailure f;
  f.kind = MatpowerFailure::Kind::ShortRow;
  f.field = std::string(section);
  f.row = position;
  f.expected = expected;
  f.got = got;
  return f;
}

// The failure of an identifier column outside the id range.
[[gnu::cold, gnu::noinline]] RowResult bad_id(double v, std::string_view section,
                                              std::string_view name, std::size_t position) {
  MatpowerFailure f;
  f.kind = MatpowerFailure::Kind::BadId;
  f.field = std::string(section);
  f.row = position;
  std::string& d = f.detail;
  d.reserve(64);
  d += '`';
  d += name;
  d += "` value ";
  // A value of -1 is shown as "-1.0", so the text reads "value -1.0 is outside the id range
  // 0..2^63" after the quoted column name.
  d += id_value_text(v);
  d += " is outside the id range 0..2^63";
  return f;
}

// Converts an identifier column; nothing when accepted, the failure else.
inline RowResult take_id(double v, std::string_view section, std::string_view name,
                         std::size_t position, std::uint64_t& out) {
  // NaN fails both comparisons and is refused, as are negatives and infinities. Fractions are
  // accepted and truncated, so 7.9 becomes 7, and -0.0 becomes 0. The range test must come before
  // the cast, which is undefined for a value that does not fit.
  if (v >= 0.0 && v < kTwo63) [[likely]] {
    out = static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  return bad_id(v, section, name, position);
}

// An identifier column of a row, named by its layout.
template <class Col, std::size_t N>
inline RowResult take_id(const ColumnRow<Col>& row, const ColumnLayout<Col, N>& layout, Col col,
                         std::string_view section, std::size_t position, std::uint64_t& out) {
  return take_id(row[col], section, layout.name(col), position, out);
}

// Appends a record made in its slot from its default member initializers
// (as network::append_record does) and then by `fill`, in one go: the
// stores of defaults that the row's values overwrite are left out.
//
// A table of a large case is larger than the caches, and a record's stores
// would each wait for its lines to be fetched: the slot a few records ahead,
// within the room reserved, is asked for writing first, so its lines are
// there when its row comes.
template <class Rec, class Fill>
[[gnu::always_inline]] inline void append_filled(std::vector<Rec>& rows, const Fill& fill) {
  constexpr std::size_t kAhead = 4;
  // The slot asked for is kAhead places past the end, so more than kAhead free places are needed.
  // With room for 10 records and 5 held, slot 9 is the last one inside; with 6 held, slot 10 would
  // lie outside the allocation.
  if (rows.capacity() - rows.size() > kAhead) {
    const char* at = reinterpret_cast<const char*>(rows.data() + rows.size() + kAhead);
    // A record can span several cache lines, so one request is made per 64 bytes of it.
    for (std::size_t k = 0; k < sizeof(Rec); k += 64) core::memory::prefetch_write(at + k);
  }
  core::memory::emplace_made(rows, [&fill] {
    Rec r;
    fill(r);
    return r;
  });
}

// Exact comparison for the status columns: 0, 2, 0.5 and NaN all count as off.
bool is_one(double v) {
  return v == 1.0;
}

template <class Col>
std::optional<double> opt_col(const ColumnRow<Col>& row, Col c) {
  // Keeps a column that the row lacks apart from one that states 0.0; the writer relies on this
  // difference when it counts generators without capability data.
  if (row.has(c)) return row[c];
  return std::nullopt;
}

}  // namespace

std::string id_value_text(double v) {
  return core::num::repr(v);
}

TxError MatpowerFailure::to_tx_error() const {
  // The row position is passed on for the kinds that concern a single row; the two count
  // mismatches carry just their two counts.
  switch (kind) {
    case Kind::MissingField:
      return tx_error::MissingField{field};
    case Kind::ShortRow:
      return tx_error::ShortRow{field, row, expected, got};
    case Kind::BadFloat:
      return tx_error::BadFloat{field, row, detail};
    case Kind::BadId:
      return tx_error::BadId{field, row, detail};
    case Kind::UnbalancedBrackets:
      return tx_error::UnbalancedBrackets{field};
    case Kind::GenCostCountMismatch:
      return tx_error::GenCostCountMismatch{expected, got};
    case Kind::DcLineCostCountMismatch:
      return tx_error::DcLineCostCountMismatch{expected, got};
  }
  // Reached only if `kind` holds a value outside the enumeration; it gives the function a result
  // on that path as well.
  return tx_error::MissingField{field};
}

std::string MatpowerFailure::message() const {
  return to_tx_error().display();
}

RowResult bus_row(std::vector<net::Bus>& buses, std::vector<net::Load>& loads,
                  std::vector<net::Shunt>& shunts, std::span<const double> row,
                  std::size_t position) {
  // The width is a minimum: 12 values fail with expected 13 and got 12, while values past the 13th
  // are accepted and not read.
  if (row.size() < kBusColumns) return short_row("bus", position, kBusColumns, row.size());
  const ColumnRow<BusCol> c(row);
  std::uint64_t id = 0, area = 0, zone = 0;
  // All three identifiers are converted before anything is appended, so a bad ZONE cannot leave a
  // bus behind without its load or shunt. The first bad column in this order is the one reported.
  if (auto f = take_id(c, kBusLayout, BusCol::BUS_I, "bus", position, id)) return f;
  if (auto f = take_id(c, kBusLayout, BusCol::BUS_AREA, "bus", position, area)) return f;
  if (auto f = take_id(c, kBusLayout, BusCol::ZONE, "bus", position, zone)) return f;
  // BUS_TYPE truncates toward zero to a 32-bit integer, NaN giving 0.
  std::int32_t type = 0;
  double t = c[BusCol::BUS_TYPE];
  // NaN is tested first because it would fail both range comparisons and reach the cast, which is
  // undefined for it. Out-of-range values clamp, so 3e9 gives 2147483647.
  if (std::isnan(t))
    type = 0;
  else if (t >= 2147483647.0)
    type = std::numeric_limits<std::int32_t>::max();
  else if (t <= -2147483648.0)
    type = std::numeric_limits<std::int32_t>::min();
  else
    type = static_cast<std::int32_t>(t);
  // Built in place: a record is large, a temporary and its move cost more
  // than the row's numbers.
  append_filled(buses, [&](net::Bus& bus) {
    bus.id = id;
    bus.area = area;
    bus.zone = zone;
    bus.kind = net::bus_type_of_code(type);
    bus.vm = c[BusCol::VM];
    bus.va = c[BusCol::VA];
    bus.base_kv = c[BusCol::BASE_KV];
    bus.vmax = c[BusCol::VMAX];
    bus.vmin = c[BusCol::VMIN];
  });
  // Type 4 is MATPOWER's isolated bus. Its load and shunt are still recorded, but out of service.
  // The test uses the truncated code, so 4.9 counts as 4.
  const bool live = type != 4;
  // NaN compares not equal to 0, so it makes a record.
  if (!(c[BusCol::PD] == 0.0) || !(c[BusCol::QD] == 0.0)) {
    // One nonzero part is enough: PD 0 with QD 5 makes a load with p = 0. The load refers to its
    // bus by number, not by table position.
    append_filled(loads, [&](net::Load& load) {
      load.bus = id;
      load.p = c[BusCol::PD];
      load.q = c[BusCol::QD];
      load.in_service = live;
    });
  }
  if (!(c[BusCol::GS] == 0.0) || !(c[BusCol::BS] == 0.0)) {
    append_filled(shunts, [&](net::Shunt& shunt) {
      shunt.bus = id;
      shunt.g = c[BusCol::GS];
      shunt.b = c[BusCol::BS];
      shunt.in_service = live;
    });
  }
  return std::nullopt;
}

RowResult gen_row(std::vector<net::Generator>& gens, std::span<const double> row,
                  std::size_t position) {
  // Only the ten columns before PC1 are required; the capability and ramp columns after them are
  // optional.
  if (row.size() < kGenColumns) return short_row("gen", position, kGenColumns, row.size());
  const ColumnRow<GenCol> c(row);
  std::uint64_t bus = 0;
  if (auto f = take_id(c, kGenLayout, GenCol::GEN_BUS, "gen", position, bus)) return f;
  append_filled(gens, [&](net::Generator& g) {
    g.bus = bus;
    g.pg = c[GenCol::PG];
    g.qg = c[GenCol::QG];
    g.qmax = c[GenCol::QMAX];
    g.qmin = c[GenCol::QMIN];
    g.vg = c[GenCol::VG];
    g.mbase = c[GenCol::MBASE];
    g.in_service = is_one(c[GenCol::GEN_STATUS]);
    g.pmax = c[GenCol::PMAX];
    g.pmin = c[GenCol::PMIN];
    // A row of 12 values fills pc1 and pc2 and leaves the other capability fields empty.
    g.caps.pc1 = opt_col(c, GenCol::PC1);
    g.caps.pc2 = opt_col(c, GenCol::PC2);
    g.caps.qc1min = opt_col(c, GenCol::QC1MIN);
    g.caps.qc1max = opt_col(c, GenCol::QC1MAX);
    g.caps.qc2min = opt_col(c, GenCol::QC2MIN);
    g.caps.qc2max = opt_col(c, GenCol::QC2MAX);
    g.caps.ramp_agc = opt_col(c, GenCol::RAMP_AGC);
    g.caps.ramp_10 = opt_col(c, GenCol::RAMP_10);
    g.caps.ramp_30 = opt_col(c, GenCol::RAMP_30);
    g.caps.ramp_q = opt_col(c, GenCol::RAMP_Q);
    g.caps.apf = opt_col(c, GenCol::APF);
    // The gen matrix has no column for the energy source or for a regulation switch, so every
    // generator gets the same two values here.
    g.energy_source = net::EnergySource::other;
    g.voltage_regulation_on = true;
  });
  return std::nullopt;
}

RowResult branch_row(std::vector<net::Branch>& branches, std::span<const double> row,
                     std::size_t position) {
  if (row.size() < kBranchColumns) return short_row("branch", position, kBranchColumns, row.size());
  const ColumnRow<BranchCol> c(row);
  std::uint64_t from = 0, to = 0;
  if (auto f = take_id(c, kBranchLayout, BranchCol::F_BUS, "branch", position, from)) return f;
  if (auto f = take_id(c, kBranchLayout, BranchCol::T_BUS, "branch", position, to)) return f;
  append_filled(branches, [&](net::Branch& br) {
    br.from = from;
    br.to = to;
    br.r = c[BranchCol::BR_R];
    br.x = c[BranchCol::BR_X];
    br.b = c[BranchCol::BR_B];
    br.rate_a = c[BranchCol::RATE_A];
    br.rate_b = c[BranchCol::RATE_B];
    br.rate_c = c[BranchCol::RATE_C];
    // Kept as stated: a TAP of 0, MATPOWER's mark for a nominal ratio, stays 0, and code that
    // divides by the ratio must read it as 1, as the writer does.
    br.tap = c[BranchCol::TAP];
    br.shift = c[BranchCol::SHIFT];
    br.in_service = is_one(c[BranchCol::BR_STATUS]);
    br.angmin = c[BranchCol::ANGMIN];
    br.angmax = c[BranchCol::ANGMAX];
  });
  return std::nullopt;
}

std::uint64_t cost_value_count(std::uint8_t model, std::uint64_t ncost) {
  // Model 1 is piecewise linear and lists points as pairs, so 3 points take 6 values; a model 2
  // polynomial with NCOST 3 takes 3.
  if (model != 1) return ncost;
  // Doubling would wrap for large counts: 2^63 would give 0 and let a short row pass. The
  // saturated maximum makes the width check refuse it instead.
  if (ncost > std::numeric_limits<std::uint64_t>::max() / 2)
    return std::numeric_limits<std::uint64_t>::max();
  return ncost * 2;
}

RowResult cost_row(std::vector<net::GenCost>& costs, std::span<const double> row,
                   std::size_t position) {
  // The four head values must exist before MODEL and NCOST can be read; the full width depends on
  // them and is checked further down.
  if (row.size() < kCostHeadColumns)
    return short_row("gencost", position, kCostHeadColumns, row.size());
  const ColumnRow<CostCol> head(row);
  net::GenCost c;
  double m = head[CostCol::MODEL];
  // Clamps to the range of an 8-bit integer before the cast, which is undefined outside it: NaN
  // and negatives give 0, 300 gives 255 and 2.7 gives 2.
  if (std::isnan(m) || m <= 0.0)
    c.model = 0;
  else if (m >= 255.0)
    c.model = 255;
  else
    c.model = static_cast<std::uint8_t>(m);
  c.startup = head[CostCol::STARTUP];
  c.shutdown = head[CostCol::SHUTDOWN];
  double nc = head[CostCol::NCOST];
  // The upper bound is 2^64, since the largest 64-bit integer has no exact double. A count at or
  // above it saturates.
  if (std::isnan(nc) || nc <= 0.0)
    c.ncost = 0;
  else if (nc >= 18446744073709551616.0)
    c.ncost = std::numeric_limits<std::uint64_t>::max();
  else
    c.ncost = static_cast<std::uint64_t>(nc);
  const std::uint64_t n = cost_value_count(c.model, c.ncost);
  // The addition saturates for the same reason as the doubling. Model 2 with NCOST 3 needs 3 + 4 =
  // 7 values; model 1 with NCOST 3 needs 6 + 4 = 10.
  const std::uint64_t need = n > std::numeric_limits<std::uint64_t>::max() - kCostHeadColumns
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : n + kCostHeadColumns;
  if (row.size() < need) {
    auto f = short_row("gencost", position, 0, row.size());
    // The whole row width is reported, head included: 6 values where 7 are needed gives expected 7
    // and got 6.
    f.expected = static_cast<std::size_t>(need);
    return f;
  }
  // The check above keeps this range inside the row. Values after the first n, such as the zeros
  // that pad a shorter cost to the matrix width, are left out, and a count of 0 gives an empty
  // list.
  c.coeffs.assign(row.begin() + column(CostCol::COST), row.begin() + column(CostCol::COST) + n);
  costs.push_back(std::move(c));
  return std::nullopt;
}

RowResult dcline_row(std::vector<net::Hvdc>& links, std::span<const double> row,
                     std::size_t position) {
  if (row.size() < kDclineColumns) return short_row("dcline", position, kDclineColumns, row.size());
  const ColumnRow<DclineCol> c(row);
  net::Hvdc h;
  // The numbers go straight into the local record, which is discarded if either end is refused.
  if (auto f = take_id(c, kDclineLayout, DclineCol::F_BUS, "dcline", position, h.from)) return f;
  if (auto f = take_id(c, kDclineLayout, DclineCol::T_BUS, "dcline", position, h.to)) return f;
  h.in_service = is_one(c[DclineCol::BR_STATUS]);
  h.pf = c[DclineCol::PF];
  h.pt = c[DclineCol::PT];
  h.qf = c[DclineCol::QF];
  h.qt = c[DclineCol::QT];
  h.vf = c[DclineCol::VF];
  h.vt = c[DclineCol::VT];
  h.pmin = c[DclineCol::PMIN];
  h.pmax = c[DclineCol::PMAX];
  h.qminf = c[DclineCol::QMINF];
  h.qmaxf = c[DclineCol::QMAXF];
  h.qmint = c[DclineCol::QMINT];
  h.qmaxt = c[DclineCol::QMAXT];
  h.loss0 = c[DclineCol::LOSS0];
  h.loss1 = c[DclineCol::LOSS1];
  links.push_back(std::move(h));
  return std::nullopt;
}

RowResult switch_row(std::vector<net::Switch>& switches, std::span<const double> row,
                     std::size_t position) {
  if (row.size() < kSwitchColumns) return short_row("switch", position, kSwitchColumns, row.size());
  const ColumnRow<SwitchCol> c(row);
  net::Switch s;
  if (auto f = take_id(c, kSwitchLayout, SwitchCol::F_BUS, "switch", position, s.from)) return f;
  if (auto f = take_id(c, kSwitchLayout, SwitchCol::T_BUS, "switch", position, s.to)) return f;
  // Two columns fold into one flag, so an open switch and one out of service become the same
  // record.
  s.closed = is_one(c[SwitchCol::STATE]) && is_one(c[SwitchCol::STATUS]);
  s.pf = c[SwitchCol::PSW];
  s.qf = c[SwitchCol::QSW];
  s.thermal_rating = c[SwitchCol::THERMAL_RATING];
  switches.push_back(std::move(s));
  return std::nullopt;
}

RowResult storage_row(std::vector<net::Storage>& storage, std::span<const double> row,
                      std::size_t position) {
  if (row.size() < kStorageColumns)
    return short_row("storage", position, kStorageColumns, row.size());
  const ColumnRow<StorageCol> c(row);
  net::Storage s;
  // The bus is the one identifier of a storage row; the ratings and efficiencies below are taken
  // without a range check.
  if (auto f = take_id(c, kStorageLayout, StorageCol::STORAGE_BUS, "storage", position, s.bus))
    return f;
  s.ps = c[StorageCol::PS];
  s.qs = c[StorageCol::QS];
  s.energy = c[StorageCol::ENERGY];
  s.energy_rating = c[StorageCol::ENERGY_RATING];
  s.charge_rating = c[StorageCol::CHARGE_RATING];
  s.discharge_rating = c[StorageCol::DISCHARGE_RATING];
  s.charge_efficiency = c[StorageCol::CHARGE_EFFICIENCY];
  s.discharge_efficiency = c[StorageCol::DISCHARGE_EFFICIENCY];
  s.thermal_rating = c[StorageCol::THERMAL_RATING];
  s.qmin = c[StorageCol::QMIN];
  s.qmax = c[StorageCol::QMAX];
  s.r = c[StorageCol::R];
  s.x = c[StorageCol::X];
  s.p_loss = c[StorageCol::P_LOSS];
  s.q_loss = c[StorageCol::Q_LOSS];
  s.in_service = is_one(c[StorageCol::STATUS]);
  storage.push_back(std::move(s));
  return std::nullopt;
}

RowResult area_row(std::vector<net::Area>& areas, std::span<const double> row,
                   std::size_t position) {
  if (row.size() < kAreaColumns) return short_row("areas", position, kAreaColumns, row.size());
  const ColumnRow<AreaCol> c(row);
  net::Area a;
  std::uint64_t ref = 0;
  // The reference bus is converted before the area number, so it is the one reported when both are
  // bad.
  if (auto f = take_id(c, kAreaLayout, AreaCol::refbus, "areas", position, ref)) return f;
  if (auto f = take_id(c, kAreaLayout, AreaCol::area, "areas", position, a.number)) return f;
  // A reference bus of 0 means none is stated, and slack_bus is then not set; the writer puts 0
  // back for an empty one.
  if (ref != 0) a.slack_bus = ref;
  // The two-column matrix has no interchange data, and zeros are what the writer treats as nothing
  // to report.
  a.net_interchange = 0.0;
  a.tolerance = 0.0;
  areas.push_back(std::move(a));
  return std::nullopt;
}

}  // namespace kelvane::tx::format::matpower
