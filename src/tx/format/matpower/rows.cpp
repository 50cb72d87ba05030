#include "tx/format/matpower/rows.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/num/format.hpp"

namespace kelvane::tx::format::matpower {

namespace net = kelvane::tx::network;

namespace {

constexpr double kTwo63 = 9223372036854775808.0;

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
  d += id_value_text(v);
  d += " is outside the id range 0..2^63";
  return f;
}

// Converts an identifier column; nothing when accepted, the failure else.
inline RowResult take_id(double v, std::string_view section, std::string_view name,
                         std::size_t position, std::uint64_t& out) {
  if (v >= 0.0 && v < kTwo63) [[likely]] {
    out = static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  return bad_id(v, section, name, position);
}

bool is_one(double v) {
  return v == 1.0;
}

std::optional<double> opt_col(std::span<const double> row, std::size_t i) {
  if (i < row.size()) return row[i];
  return std::nullopt;
}

}  // namespace

std::string id_value_text(double v) {
  return core::num::repr(v);
}

TxError MatpowerFailure::to_tx_error() const {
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
  return tx_error::MissingField{field};
}

std::string MatpowerFailure::message() const {
  return to_tx_error().display();
}

RowResult bus_row(std::vector<net::Bus>& buses, std::vector<net::Load>& loads,
                  std::vector<net::Shunt>& shunts, std::span<const double> row,
                  std::size_t position) {
  if (row.size() < kBusColumns) return short_row("bus", position, kBusColumns, row.size());
  std::uint64_t id = 0, area = 0, zone = 0;
  if (auto f = take_id(row[0], "bus", "BUS_I", position, id)) return f;
  if (auto f = take_id(row[6], "bus", "BUS_AREA", position, area)) return f;
  if (auto f = take_id(row[10], "bus", "ZONE", position, zone)) return f;
  // BUS_TYPE truncates toward zero to a 32-bit integer, NaN giving 0.
  std::int32_t type = 0;
  double t = row[1];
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
  net::Bus& bus = buses.emplace_back();
  bus.id = id;
  bus.area = area;
  bus.zone = zone;
  switch (type) {
    case 2:
      bus.kind = net::BusType::pv;
      break;
    case 3:
      bus.kind = net::BusType::ref;
      break;
    case 4:
      bus.kind = net::BusType::isolated;
      break;
    default:
      bus.kind = net::BusType::pq;
      break;
  }
  bus.vm = row[7];
  bus.va = row[8];
  bus.base_kv = row[9];
  bus.vmax = row[11];
  bus.vmin = row[12];
  const bool live = type != 4;
  // NaN compares not equal to 0, so it makes a record.
  if (!(row[2] == 0.0) || !(row[3] == 0.0)) {
    net::Load& load = loads.emplace_back();
    load.bus = id;
    load.p = row[2];
    load.q = row[3];
    load.in_service = live;
  }
  if (!(row[4] == 0.0) || !(row[5] == 0.0)) {
    net::Shunt& shunt = shunts.emplace_back();
    shunt.bus = id;
    shunt.g = row[4];
    shunt.b = row[5];
    shunt.in_service = live;
  }
  return std::nullopt;
}

RowResult gen_row(std::vector<net::Generator>& gens, std::span<const double> row,
                  std::size_t position) {
  if (row.size() < kGenColumns) return short_row("gen", position, kGenColumns, row.size());
  std::uint64_t bus = 0;
  if (auto f = take_id(row[0], "gen", "GEN_BUS", position, bus)) return f;
  net::Generator& g = gens.emplace_back();
  g.bus = bus;
  g.pg = row[1];
  g.qg = row[2];
  g.qmax = row[3];
  g.qmin = row[4];
  g.vg = row[5];
  g.mbase = row[6];
  g.in_service = is_one(row[7]);
  g.pmax = row[8];
  g.pmin = row[9];
  g.caps.pc1 = opt_col(row, 10);
  g.caps.pc2 = opt_col(row, 11);
  g.caps.qc1min = opt_col(row, 12);
  g.caps.qc1max = opt_col(row, 13);
  g.caps.qc2min = opt_col(row, 14);
  g.caps.qc2max = opt_col(row, 15);
  g.caps.ramp_agc = opt_col(row, 16);
  g.caps.ramp_10 = opt_col(row, 17);
  g.caps.ramp_30 = opt_col(row, 18);
  g.caps.ramp_q = opt_col(row, 19);
  g.caps.apf = opt_col(row, 20);
  g.energy_source = net::EnergySource::other;
  g.voltage_regulation_on = true;
  return std::nullopt;
}

RowResult branch_row(std::vector<net::Branch>& branches, std::span<const double> row,
                     std::size_t position) {
  if (row.size() < kBranchColumns) return short_row("branch", position, kBranchColumns, row.size());
  std::uint64_t from = 0, to = 0;
  if (auto f = take_id(row[0], "branch", "F_BUS", position, from)) return f;
  if (auto f = take_id(row[1], "branch", "T_BUS", position, to)) return f;
  net::Branch& br = branches.emplace_back();
  br.from = from;
  br.to = to;
  br.r = row[2];
  br.x = row[3];
  br.b = row[4];
  br.rate_a = row[5];
  br.rate_b = row[6];
  br.rate_c = row[7];
  br.tap = row[8];
  br.shift = row[9];
  br.in_service = is_one(row[10]);
  br.angmin = row[11];
  br.angmax = row[12];
  return std::nullopt;
}

std::uint64_t cost_value_count(std::uint8_t model, std::uint64_t ncost) {
  if (model != 1) return ncost;
  if (ncost > std::numeric_limits<std::uint64_t>::max() / 2)
    return std::numeric_limits<std::uint64_t>::max();
  return ncost * 2;
}

RowResult cost_row(std::vector<net::GenCost>& costs, std::span<const double> row,
                   std::size_t position) {
  if (row.size() < kCostHeadColumns)
    return short_row("gencost", position, kCostHeadColumns, row.size());
  net::GenCost c;
  double m = row[0];
  if (std::isnan(m) || m <= 0.0)
    c.model = 0;
  else if (m >= 255.0)
    c.model = 255;
  else
    c.model = static_cast<std::uint8_t>(m);
  c.startup = row[1];
  c.shutdown = row[2];
  double nc = row[3];
  if (std::isnan(nc) || nc <= 0.0)
    c.ncost = 0;
  else if (nc >= 18446744073709551616.0)
    c.ncost = std::numeric_limits<std::uint64_t>::max();
  else
    c.ncost = static_cast<std::uint64_t>(nc);
  const std::uint64_t n = cost_value_count(c.model, c.ncost);
  const std::uint64_t need = n > std::numeric_limits<std::uint64_t>::max() - kCostHeadColumns
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : n + kCostHeadColumns;
  if (row.size() < need) {
    auto f = short_row("gencost", position, 0, row.size());
    f.expected = static_cast<std::size_t>(need);
    return f;
  }
  c.coeffs.assign(row.begin() + kCostHeadColumns, row.begin() + kCostHeadColumns + n);
  costs.push_back(std::move(c));
  return std::nullopt;
}

RowResult dcline_row(std::vector<net::Hvdc>& links, std::span<const double> row,
                     std::size_t position) {
  if (row.size() < kDclineColumns) return short_row("dcline", position, kDclineColumns, row.size());
  net::Hvdc h;
  if (auto f = take_id(row[0], "dcline", "F_BUS", position, h.from)) return f;
  if (auto f = take_id(row[1], "dcline", "T_BUS", position, h.to)) return f;
  h.in_service = is_one(row[2]);
  h.pf = row[3];
  h.pt = row[4];
  h.qf = row[5];
  h.qt = row[6];
  h.vf = row[7];
  h.vt = row[8];
  h.pmin = row[9];
  h.pmax = row[10];
  h.qminf = row[11];
  h.qmaxf = row[12];
  h.qmint = row[13];
  h.qmaxt = row[14];
  h.loss0 = row[15];
  h.loss1 = row[16];
  links.push_back(std::move(h));
  return std::nullopt;
}

RowResult storage_row(std::vector<net::Storage>& storage, std::span<const double> row,
                      std::size_t position) {
  if (row.size() < kStorageColumns)
    return short_row("storage", position, kStorageColumns, row.size());
  net::Storage s;
  if (auto f = take_id(row[0], "storage", "STORAGE_BUS", position, s.bus)) return f;
  s.ps = row[1];
  s.qs = row[2];
  s.energy = row[3];
  s.energy_rating = row[4];
  s.charge_rating = row[5];
  s.discharge_rating = row[6];
  s.charge_efficiency = row[7];
  s.discharge_efficiency = row[8];
  s.thermal_rating = row[9];
  s.qmin = row[10];
  s.qmax = row[11];
  s.r = row[12];
  s.x = row[13];
  s.p_loss = row[14];
  s.q_loss = row[15];
  s.in_service = is_one(row[16]);
  storage.push_back(std::move(s));
  return std::nullopt;
}

RowResult area_row(std::vector<net::Area>& areas, std::span<const double> row,
                   std::size_t position) {
  if (row.size() < kAreaColumns) return short_row("areas", position, kAreaColumns, row.size());
  net::Area a;
  std::uint64_t ref = 0;
  if (auto f = take_id(row[1], "areas", "refbus", position, ref)) return f;
  if (auto f = take_id(row[0], "areas", "area", position, a.number)) return f;
  if (ref != 0) a.slack_bus = ref;
  a.net_interchange = 0.0;
  a.tolerance = 0.0;
  areas.push_back(std::move(a));
  return std::nullopt;
}

}  // namespace kelvane::tx::format::matpower
