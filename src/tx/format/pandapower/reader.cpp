/*
 * Turns the tables of a pandapower JSON document into a validated balanced network. read_json
 * opens the document, takes its base power and frequency, and runs the steps of one JsonRead,
 * which share a bus map, bus positions and the growing record lists. Buses come first because the
 * other tables refer to them, costs come before the generators that look them up, and switches
 * come after the branches they address by position. A step that fails ends the read with its
 * error, while much of what the network cannot hold is counted and reported as a note. At the end
 * assemble moves the records into the network and validates it.
 */
#include "tx/format/pandapower/reader.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/reader_helpers.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::pandapower {

namespace net = tx::network;
namespace codes = core::diagnostic::codes;
namespace text = core::text;

namespace {

// Stands in for a power limit that a row leaves out, so an absent bound reads as unlimited.
constexpr double kInf = std::numeric_limits<double>::infinity();
using BusPositions = std::unordered_map<net::BusNumber, std::size_t>;

// Evaluates the expression once, returns its error from the enclosing function, or else moves its
// value into a new variable. It expands to several statements, so it needs a braced body around it
// and a name not yet used in the scope.
#define PP_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

// Indexed by the numeric value of a CostElement in read_costs, so the order here must follow the
// enumerators.
constexpr std::string_view kCostNames[] = {"Gen", "ExtGrid", "Sgen"};

// The columns each table reader consumes; the others ride as extras.
constexpr std::string_view kLineColumns[] = {"name", "std_type", "from_bus", "to_bus",
    "length_km", "r_ohm_per_km", "x_ohm_per_km", "c_nf_per_km", "g_us_per_km", "max_i_ka", "df",
    "parallel", "type", "in_service", "geo"};
// A column that convert_trafo starts to read belongs here too, or it would be both converted and
// carried as an extra.
constexpr std::string_view kTrafoColumns[] = {"name", "std_type", "hv_bus", "lv_bus", "sn_mva",
    "vn_hv_kv", "vn_lv_kv", "vk_percent", "vkr_percent", "pfe_kw", "i0_percent", "shift_degree",
    "tap_side", "tap_neutral", "tap_step_percent", "tap_step_degree", "tap_pos",
    "tap_changer_type", "tap_phase_shifter", "tap_dependency_table", "parallel", "df",
    "in_service", "leakage_resistance_ratio_hv", "leakage_reactance_ratio_hv"};
constexpr std::string_view kDclineColumns[] = {"from_bus", "to_bus", "p_mw", "loss_mw",
    "loss_percent", "vm_from_pu", "vm_to_pu", "max_p_mw", "min_q_from_mvar", "max_q_from_mvar",
    "min_q_to_mvar", "max_q_to_mvar", "in_service"};
constexpr std::string_view kBusColumns[] = {"name", "vn_kv", "type", "zone", "in_service", "geo",
    "min_vm_pu", "max_vm_pu"};
constexpr std::string_view kLoadColumns[] = {"name", "bus", "p_mw", "q_mvar", "const_z_percent",
    "const_i_percent", "const_z_p_percent", "const_i_p_percent", "const_z_q_percent",
    "const_i_q_percent", "sn_mva", "scaling", "in_service", "type"};
constexpr std::string_view kShuntColumns[] = {"bus", "name", "q_mvar", "p_mw", "vn_kv", "step",
    "max_step", "in_service"};
constexpr std::string_view kSwitchColumns[] = {"bus", "element", "et", "closed"};
constexpr std::string_view kStorageColumns[] = {"bus", "p_mw", "q_mvar", "scaling", "min_e_mwh",
    "max_e_mwh", "soc_percent", "max_p_mw", "min_p_mw", "sn_mva", "min_q_mvar", "max_q_mvar",
    "in_service"};

// The match is exact, including case. An empty result makes the cost readers count the row as
// unsupported rather than fail.
std::optional<CostElement> cost_kind(std::string_view et) {
  if (et == "gen") return CostElement::Gen;
  if (et == "ext_grid") return CostElement::ExtGrid;
  if (et == "sgen") return CostElement::Sgen;
  return std::nullopt;
}

// An element reference: an id, or a number holding a whole one.
std::optional<std::uint64_t> whole_id(const Cell* c) {
  if (!c) return std::nullopt;
  if (auto id = parse_id(*c)) return id;
  if (!c->is_number()) return std::nullopt;
  const double v = c->number_f64();
  // The floor test rejects fractions and NaN, and the range test rejects infinity and keeps the
  // cast defined. So 3.0 gives 3, while 3.5 and -1.0 give nothing.
  if (std::floor(v) == v && v >= 0.0 && v < kTwo63) return static_cast<std::uint64_t>(v);
  return std::nullopt;
}

// The key of a cost row as the document states it; `et` is still text here, so an unsupported kind
// can be skipped after the row has been read.
struct CostRow {
  std::string et;
  std::uint64_t element = 0;
};

// Shared by both cost tables and called before any row is skipped, so even a row of an unsupported
// kind must state `et` and a usable `element`.
TxResult<CostRow> cost_preamble(const PandapowerTable& t, std::size_t row) {
  const std::string head = "`" + t.name + "` row " + row_label(t, row) + ": required column ";
  auto et = text_cell(t, row, "et");
  if (!et) return fail(head + "`et` is missing");
  const auto id = whole_id(cell(t, row, "element"));
  if (!id)
    return fail(head +
                "`element` is missing or not a non-negative integer in the id range 0..2^63");
  return CostRow{std::move(*et), *id};
}

// A second cost for the same element fails the read, since nothing in the table says which of the
// two should count.
TxError duplicate_cost(const PandapowerTable& t, std::size_t row, const CostRow& c) {
  return fail("`" + t.name + "` row " + row_label(t, row) + ": duplicate cost for et `" + c.et +
              "` element " + std::to_string(c.element));
}

TxResult<std::optional<PandapowerTable>> table(NetworkMap& map, std::string_view name) {
  return read_table(map, name);
}

// Gives back a table's rows, keeping its index (the switches name lines and
// transformers by it): its size is then that of the index.
void keep_index_only(PandapowerTable& t) {
  // Swapping with an empty temporary releases the memory, which clear() would keep as capacity.
  // Afterwards only the index may be read, as no row has cells left.
  std::vector<std::vector<Cell>>().swap(t.rows);
}

double base_kv(const std::vector<net::Bus>& list, const BusPositions& pos, net::BusNumber id) {
  return bus_base_kv_by_id(list, pos, id);
}

double rad(double deg) {
  return deg * std::numbers::pi / 180.0;
}
double deg(double r) {
  return r * 180.0 / std::numbers::pi;
}

}  // namespace

// Builds one quadratic curve per row, keyed by element kind and index. An absent table gives an
// empty map, which leaves generators without a polynomial cost.
TxResult<CostMap> read_poly_cost(NetworkMap& map, collect::FindingCollector& findings) {
  PP_TRY(t, table(map, "poly_cost"));
  CostMap out;
  if (!t) return out;
  // Rows are counted and reported once after the loop, so a large table yields one note per kind
  // of loss and not one per row.
  std::size_t reactive = 0, unsupported = 0;
  for (std::size_t i = 0; i < t->size(); ++i) {
    PP_TRY(pre, cost_preamble(*t, i));
    auto kind = cost_kind(pre.et);
    if (!kind) {
      ++unsupported;
      continue;
    }
    for (auto col : {"cq2_eur_per_mvar2", "cq1_eur_per_mvar", "cq0_eur"}) {
      // One nonzero coefficient marks the whole row, and the break keeps a row with several from
      // being counted again. The row's active power cost is still read below.
      if (!(number_or(*t, i, col, 0.0) == 0.0)) {
        ++reactive;
        break;
      }
    }
    net::GenCost cost;
    // Model 2 is the polynomial form, with coefficients from the highest power down. A row with
    // cp2 0.01, cp1 20 and cp0 100 gives {0.01, 20, 100}, that is 0.01 P² + 20 P + 100.
    cost.model = 2;
    cost.ncost = 3;
    cost.coeffs = std::vector<double>{number_or(*t, i, "cp2_eur_per_mw2", 0.0),
                                      number_or(*t, i, "cp1_eur_per_mw", 0.0),
                                      number_or(*t, i, "cp0_eur", 0.0)};
    // emplace refuses a key that is already present, which is how a duplicate is found without a
    // separate lookup.
    if (!out.emplace(std::pair{*kind, pre.element}, std::move(cost)).second)
      return duplicate_cost(*t, i, pre);
  }
  if (reactive)
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`poly_cost`: reactive cost coefficients (cq*) nonzero on " + std::to_string(reactive) +
             " rows; only active power costs are read");
  if (unsupported)
    note(findings, codes::READ_PANDAPOWER_TABLE_UNSUPPORTED,
         "`poly_cost`: " + std::to_string(unsupported) +
             " row(s) skipped; only gen/ext_grid/sgen costs map onto kelvane generators");
  return out;
}

// Turns each row's [start, end, slope] segments into the points of a cumulative cost curve.
// Reactive, unsupported and malformed rows are skipped and counted; a duplicate or a missing key
// column fails the read.
TxResult<CostMap> read_pwl_cost(NetworkMap& map, collect::FindingCollector& findings) {
  PP_TRY(t, table(map, "pwl_cost"));
  CostMap out;
  if (!t) return out;
  std::size_t reactive = 0, unsupported = 0, invalid = 0;
  // Without this column, or with the cell empty in a row, the row counts as an active power cost.
  const bool has_power_type = t->has_column("power_type");
  for (std::size_t i = 0; i < t->size(); ++i) {
    PP_TRY(pre, cost_preamble(*t, i));
    if (has_power_type) {
      if (auto pt = text_cell(*t, i, "power_type"); pt && !(*pt == "p" || *pt == "P")) {
        ++reactive;
        continue;
      }
    }
    auto kind = cost_kind(pre.et);
    if (!kind) {
      ++unsupported;
      continue;
    }
    const Cell* points = cell(*t, i, "points");
    std::vector<std::array<double, 3>> segments;
    // An empty list is invalid as well, and the curve built below relies on that when it takes the
    // first segment without a check.
    bool ok = points && points->is_array() && !points->as_array().empty();
    if (ok) {
      for (const Cell& s : points->as_array()) {
        if (!s.is_array() || s.as_array().size() != 3) {
          ok = false;
          break;
        }
        std::array<double, 3> seg{};
        for (std::size_t k = 0; k < 3; ++k) {
          if (!s.as_array()[k].is_number())
            ok = false;
          else
            seg[k] = s.as_array()[k].number_f64();
        }
        // A row that breaks off here leaves `segments` incomplete, but `ok` is false and the
        // partial list is not used.
        if (!ok) break;
        segments.push_back(seg);
      }
    }
    if (ok) {
      for (std::size_t k = 0; k < segments.size(); ++k) {
        // Negating the comparison makes a NaN end point fail along with a segment of zero or
        // negative length.
        if (!(segments[k][1] > segments[k][0])) ok = false;
        // Neighbouring segments must meet exactly, bit for bit and with no tolerance: an end of 50
        // followed by a start of 50.0001 makes the row invalid, and so does -0.0 followed by 0.0.
        if (k > 0 && std::bit_cast<std::uint64_t>(segments[k][0]) !=
                         std::bit_cast<std::uint64_t>(segments[k - 1][1]))
          ok = false;
      }
    }
    if (!ok) {
      ++invalid;
      continue;
    }
    net::GenCost cost;
    cost.model = 1;
    double y = 0.0;
    // The segments state slopes only, so the curve is anchored at cost 0 at the first start. The
    // segments {0, 50, 10} and {50, 100, 20} give the points (0, 0), (50, 500) and (100, 1500).
    cost.coeffs = std::vector<double>{segments[0][0], 0.0};
    for (const auto& s : segments) {
      y = y + ((s[1] - s[0]) * s[2]);
      cost.coeffs.push_back(s[1]);
      cost.coeffs.push_back(y);
    }
    // Counts points, not segments or coefficients: two segments make three points and six
    // coefficients.
    cost.ncost = segments.size() + 1;
    if (!out.emplace(std::pair{*kind, pre.element}, std::move(cost)).second)
      return duplicate_cost(*t, i, pre);
  }
  if (reactive)
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`pwl_cost`: " + std::to_string(reactive) +
             " reactive power row(s) skipped; only active power costs are read");
  if (unsupported)
    note(findings, codes::READ_PANDAPOWER_TABLE_UNSUPPORTED,
         "`pwl_cost`: " + std::to_string(unsupported) +
             " row(s) skipped; only gen/ext_grid/sgen costs map onto kelvane generators");
  if (invalid)
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`pwl_cost`: " + std::to_string(invalid) +
             " row(s) with missing, noncontiguous, or nonincreasing points skipped");
  return out;
}

// Solved powers by element index, as a pair of active and reactive power. An absent table gives an
// empty map, and callers treat a missing index as no solved value.
TxResult<ResultPowers> read_result_powers(NetworkMap& map, std::string_view name) {
  PP_TRY(t, table(map, name));
  ResultPowers out;
  if (!t) return out;
  for (std::size_t i = 0; i < t->size(); ++i) {
    PP_TRY(id, index_id(*t, i));
    // Plain assignment lets the last row win when an index repeats; unlike a duplicate cost, this
    // does not fail the read.
    out[id] = {number_or(*t, i, "p_mw", 0.0), number_or(*t, i, "q_mvar", 0.0)};
  }
  return out;
}

// Converts ohmic data per kilometre to per unit on the base voltage of the `from` bus. The `to`
// bus supplies only its id, and `f_hz` enters through the capacitance alone.
TxResult<net::Branch> convert_line(const PandapowerTable& t, std::size_t i, const BusMap& buses,
                                   const std::vector<net::Bus>& list, const BusPositions& pos,
                                   double base, double f_hz) {
  PP_TRY(from, bus_reference(t, i, "from_bus", buses));
  PP_TRY(to, bus_reference(t, i, "to_bus", buses));
  const double kv = base_kv(list, pos, from);
  // At 110 kV and a 100 MVA base this is 121 ohm. A bus without a positive voltage gets 1.0, which
  // avoids a division by zero and leaves the impedances in ohm.
  const double zbase = kv > 0.0 ? kv * kv / base : 1.0;
  double par = number_or(t, i, "parallel", 1.0);
  // Covers zero, negative and NaN counts, since the number divides the series impedance below.
  if (!(par > 0.0)) par = 1.0;
  const double max_i = number_or(t, i, "max_i_ka", 0.0);
  const double c = number_or(t, i, "c_nf_per_km", 0.0);
  const double g = number_or(t, i, "g_us_per_km", 0.0);
  const double r = number_or(t, i, "r_ohm_per_km", 0.0);
  const double x = number_or(t, i, "x_ohm_per_km", 0.0);
  const double len = number_or(t, i, "length_km", 1.0);
  // nF/km times km gives the capacitance, times 2πf the susceptance in siemens, times zbase the
  // per unit value. With 10 nF/km, 50 km, 50 Hz and 121 ohm this is about 0.0190 for one circuit.
  const double B = c * len * 1e-9 * 2.0 * std::numbers::pi * f_hz * zbase * par;
  const double G = g * len * 1e-6 * zbase * par;
  net::Branch b;
  b.from = from;
  b.to = to;
  // Parallel circuits divide the series impedance, while B and G above are multiplied by the same
  // count. At 0.06 ohm/km, 50 km and 121 ohm, r is 0.0248 for one circuit and 0.0124 for two.
  b.r = r * len / zbase / par;
  b.x = x * len / zbase / par;
  b.b = B;
  // Half of the shunt admittance sits at each end. read_switches uses these terminal values when a
  // line is open at one end, so they must agree with the total in `b`.
  b.charging = net::BranchCharging{G / 2, B / 2, G / 2, B / 2};
  // Three-phase power at the current limit: 110 kV and 0.5 kA give about 95.3 MVA per circuit. A
  // limit of 99999 or more, like a missing one, gives a rating of 0.
  b.rate_a = max_i < 99999.0 ? par * std::sqrt(3.0) * kv * max_i : 0.0;
  b.tap = 0.0;
  b.shift = 0.0;
  b.angmin = -360.0;
  b.angmax = 360.0;
  b.in_service = flag_or(t, i, "in_service", true);
  b.extras = extra_cells(t, i, kLineColumns);
  return b;
}

// Works out the tap ratio and phase shift, then the short-circuit impedance, then folds the
// magnetising branch into a pi model. read_trafo3w also calls it, with rows it builds itself, so a
// change to the columns read here affects both tables.
TxResult<TrafoRow> convert_trafo(const PandapowerTable& t, std::size_t i, const BusMap& buses,
                                 const std::vector<net::Bus>& list, const BusPositions& pos,
                                 double base, bool has_tap_changer_type) {
  PP_TRY(hv, bus_reference(t, i, "hv_bus", buses));
  PP_TRY(lv, bus_reference(t, i, "lv_bus", buses));
  // The percent values below refer to this rating, so it must be positive; the network's base
  // power stands in where the row gives none.
  double sn = base;
  if (auto v = finite_number(t, i, "sn_mva"); v && *v > 0.0) sn = *v;
  double par = number_or(t, i, "parallel", 1.0);
  if (!(par > 0.0)) par = 1.0;
  // From kW to MW, so that it can be combined with the no-load power in MVA on the next line.
  const double pfe = number_or(t, i, "pfe_kw", 0.0) * 0.001;
  const double i0 = std::fabs(number_or(t, i, "i0_percent", 0.0)) * sn / 100.0;
  const double kv_hv = base_kv(list, pos, hv);
  const double kv_lv = base_kv(list, pos, lv);
  // Rated voltages fall back to the bus base voltages, which makes the off-nominal ratio below
  // exactly 1.
  double vn_hv = kv_hv, vn_lv = kv_lv;
  if (auto v = finite_number(t, i, "vn_hv_kv"); v && *v > 0.0) vn_hv = *v;
  if (auto v = finite_number(t, i, "vn_lv_kv"); v && *v > 0.0) vn_lv = *v;
  const double neutral = number_or(t, i, "tap_neutral", 0.0);
  // A missing position means the neutral one, so the number of steps is 0 and the tap has no
  // effect.
  const double tap_pos = number_or(t, i, "tap_pos", neutral);
  const double step_pct = number_or(t, i, "tap_step_percent", 0.0);
  const double step_deg = number_or(t, i, "tap_step_degree", 0.0);
  const Cell* side_cell = cell(t, i, "tap_side");
  const bool lv_side =
      side_cell && side_cell->is_string() && text::ascii_ieq(side_cell->as_string(), "lv");
  // The shift is measured from the hv side, so the same tap angle counts with the opposite sign
  // when the changer sits on the lv side.
  const double s = lv_side ? -1.0 : 1.0;
  enum class Kind { None, Ratio, Ideal, Unsupported } kind;
  if (flag_or(t, i, "tap_dependency_table", false)) {
    // No tap arithmetic runs for this kind: the transformer is still converted, at its nominal
    // ratio and stated shift, and the caller counts it for a note.
    kind = Kind::Unsupported;
  } else if (has_tap_changer_type) {
    // With the column present, an empty cell means no tap changer. With the column absent, the
    // tap_phase_shifter flag alone chooses between the ideal and the ratio kind.
    auto k = text_cell(t, i, "tap_changer_type");
    if (!k)
      kind = Kind::None;
    else if (text::ascii_ieq(*k, "ratio") || text::ascii_ieq(*k, "symmetrical"))
      kind = Kind::Ratio;
    else if (text::ascii_ieq(*k, "ideal"))
      kind = Kind::Ideal;
    else
      kind = Kind::Unsupported;
  } else {
    kind = flag_or(t, i, "tap_phase_shifter", false) ? Kind::Ideal : Kind::Ratio;
  }
  double shift = number_or(t, i, "shift_degree", 0.0);
  const double n = tap_pos - neutral;
  double t_hv = 1.0, t_lv = 1.0;
  if (kind == Kind::Ratio) {
    // The tap adds a voltage of relative size du at the angle step_deg. Two steps of 1.5 % give du
    // = 0.03: at 0 degrees the magnitude becomes 1.03 with no shift, at 90 degrees about 1.00045
    // with a shift of 1.72 degrees.
    const double du = n * step_pct / 100.0;
    const double th = rad(step_deg);
    const double m = std::hypot(1.0 + du * std::cos(th), du * std::sin(th));
    shift += deg(std::atan2(s * du * std::sin(th), 1.0 + du * std::cos(th)));
    (lv_side ? t_lv : t_hv) = m;
  } else if (kind == Kind::Ideal) {
    // An ideal shifter turns the angle and leaves the magnitude alone. Without a step in degrees,
    // the percent step is taken as a chord of the unit circle: two steps of 5 % give 2·asin(0.05),
    // about 5.73 degrees.
    if (step_deg != 0.0)
      shift += step_deg * n * s;
    else
      shift += deg(2.0 * s * std::asin(n * step_pct / 200.0));
  }
  // Adds the mismatch between rated and bus voltages to the tap: a 115/20 kV unit between 110 kV
  // and 20 kV buses contributes 115/110, about 1.045. The guard skips this where a voltage is not
  // positive.
  if (vn_hv > 0.0 && kv_lv > 0.0 && kv_hv > 0.0 && vn_lv > 0.0)
    t_hv *= (vn_hv / kv_hv) / (vn_lv / kv_lv);
  // A tap on the lv side works inversely: t_lv = 1.05 alone gives a ratio of about 0.952.
  const double tap = t_hv / t_lv;
  // The short-circuit values refer to the rated lv voltage, and this factor takes them to the lv
  // bus base: 21 kV rated on a 20 kV bus gives 1.1025. The lv tap then scales it further.
  double zs = (vn_lv > 0.0 && kv_lv > 0.0) ? (vn_lv / kv_lv) * (vn_lv / kv_lv) : 1.0;
  zs *= t_lv * t_lv;
  const double vkr = number_or(t, i, "vkr_percent", 0.0);
  const double vk = number_or(t, i, "vk_percent", 0.0);
  // From percent on the transformer's rating to per unit on the network base: 0.5 % at 40 MVA on a
  // 100 MVA base gives 0.0125.
  const double r_k = vkr / 100.0 * base / sn;
  const double z_k = std::fabs(vk) / 100.0 * base / sn;
  // A negative vk_percent stands for a negative reactance, which the star equivalent in
  // read_trafo3w can produce. The magnitude goes into z_k and the sign is put back on the
  // reactance alone.
  const double sigma = vk < 0.0 ? -1.0 : 1.0;
  const double zz = z_k * zs, rr = r_k * zs;
  // The magnetising branch sits at the middle of the leakage impedance
  // (pandapower's default T model; the hv share of the leakage from the
  // row, else one half), in per unit of the lv side at the tap's voltage as
  // the impedance is; the T is taken to the equivalent pi.
  const std::complex<double> y_m =
      std::complex<double>(pfe * par, -std::sqrt(std::max(i0 * i0 - pfe * pfe, 0.0)) * par) /
      (base * zs);
  // The clamp gives a reactance of 0 instead of NaN when the resistance exceeds the impedance, as
  // rounding may cause. Parallel units divide the series part here, whereas the magnetising
  // admittance was multiplied by them.
  const double series_x = sigma * std::sqrt(std::max(zz * zz - rr * rr, 0.0)) / par;
  std::complex<double> z_s(rr / par, series_x), y_fr, y_to;
  // Without no-load data there is no middle branch to convert and 1 / y_m would divide by zero, so
  // the plain series impedance stays and both terminal admittances remain zero.
  if (y_m != 0.0) {
    const double r_hv = number_or(t, i, "leakage_resistance_ratio_hv", 0.5);
    const double x_hv = number_or(t, i, "leakage_reactance_ratio_hv", 0.5);
    const std::complex<double> za(z_s.real() * r_hv, z_s.imag() * x_hv);
    const std::complex<double> zb(z_s.real() * (1.0 - r_hv), z_s.imag() * (1.0 - x_hv));
    const std::complex<double> zc = 1.0 / y_m;
    // Star to delta conversion of the T. With za = zb = j0.05 and y_m = -j0.01, zc is j100 and the
    // sum is -10.0025, so the series part becomes j0.100025 and each end gets about -j0.005, half
    // of y_m.
    const std::complex<double> sum = za * zb + za * zc + zb * zc;
    z_s = sum / zc;
    y_fr = zb / sum;
    y_to = za / sum;
  }
  TrafoRow out;
  net::Branch& b = out.branch;
  b.from = hv;
  b.to = lv;
  b.r = z_s.real();
  b.x = z_s.imag();
  // The single total for users of the plain pi model; the unequal split between the ends is kept
  // in `charging`.
  b.b = y_fr.imag() + y_to.imag();
  b.charging = net::BranchCharging{y_fr.real(), y_fr.imag(), y_to.real(), y_to.imag()};
  b.rate_a = sn * par;
  b.tap = tap;
  b.shift = shift;
  b.angmin = -360.0;
  b.angmax = 360.0;
  b.in_service = flag_or(t, i, "in_service", true);
  b.extras = extra_cells(t, i, kTrafoColumns);
  // Returned as a flag because the two callers report it differently, one per row and one per
  // three-winding transformer.
  out.unsupported_tap = kind == Kind::Unsupported;
  return out;
}

// Takes the scheduled power at the `from` end and derives the `to` end from the losses. Absent
// limits stay unlimited, and voltage setpoints default to 1.0 per unit.
TxResult<net::Hvdc> convert_dcline(const PandapowerTable& t, std::size_t i, const BusMap& buses) {
  PP_TRY(from, bus_reference(t, i, "from_bus", buses));
  PP_TRY(to, bus_reference(t, i, "to_bus", buses));
  net::Hvdc h;
  h.from = from;
  h.to = to;
  const double p = number_or(t, i, "p_mw", 0.0);
  const double loss_mw = number_or(t, i, "loss_mw", 0.0);
  const double loss_pct = number_or(t, i, "loss_percent", 0.0);
  h.in_service = flag_or(t, i, "in_service", true);
  h.vf = number_or(t, i, "vm_from_pu", 1.0);
  h.vt = number_or(t, i, "vm_to_pu", 1.0);
  h.pmax = number_or(t, i, "max_p_mw", kInf);
  h.qminf = number_or(t, i, "min_q_from_mvar", -kInf);
  h.qmaxf = number_or(t, i, "max_q_from_mvar", kInf);
  h.qmint = number_or(t, i, "min_q_to_mvar", -kInf);
  h.qmaxt = number_or(t, i, "max_q_to_mvar", kInf);
  h.extras = extra_cells(t, i, kDclineColumns);
  h.pf = p;
  // Fixed and proportional losses both come off the sending power: 100 MW with 1 MW and 2 %
  // arrives as 97 MW.
  h.pt = p - loss_mw - p * loss_pct / 100.0;
  h.qf = h.qt = 0.0;
  h.pmin = 0.0;
  // The same two losses are kept as a model, the proportional one as a fraction (2 % becomes
  // 0.02), so the received power can be recomputed for another schedule.
  h.loss0 = loss_mw;
  h.loss1 = loss_pct / 100.0;
  return h;
}

namespace {

constexpr std::string_view kTrafo3wColumns[] = {"name", "std_type", "hv_bus", "mv_bus", "lv_bus",
    "sn_hv_mva", "sn_mv_mva", "sn_lv_mva", "vn_hv_kv", "vn_mv_kv", "vn_lv_kv", "vk_hv_percent",
    "vk_mv_percent", "vk_lv_percent", "vkr_hv_percent", "vkr_mv_percent", "vkr_lv_percent",
    "pfe_kw", "i0_percent", "shift_mv_degree", "shift_lv_degree", "tap_side", "tap_neutral",
    "tap_pos", "tap_step_percent", "tap_step_degree", "tap_at_star_point", "tap_changer_type",
    "tap_dependency_table", "tap_phase_shifter", "loss_side", "in_service"};
constexpr std::string_view kImpedanceColumns[] = {"name", "from_bus", "to_bus", "rft_pu", "xft_pu",
    "rtf_pu", "xtf_pu", "gf_pu", "bf_pu", "gt_pu", "bt_pu", "sn_mva", "in_service"};
constexpr std::string_view kWardColumns[] = {"name", "bus", "ps_mw", "qs_mvar", "pz_mw",
    "qz_mvar", "r_ohm", "x_ohm", "vm_pu", "in_service"};
constexpr std::string_view kMotorColumns[] = {"name", "bus", "pn_mech_mw", "efficiency_percent",
    "loading_percent", "scaling", "cos_phi", "in_service"};
constexpr std::string_view kAsymmetricColumns[] = {"name", "bus", "p_a_mw", "p_b_mw", "p_c_mw",
    "q_a_mvar", "q_b_mvar", "q_c_mvar", "sn_mva", "scaling", "in_service", "type"};

// The columns of the two-winding rows a three-winding transformer is
// taken to, in the order the row builder below fills them.
const std::vector<std::string> kStarTrafoColumns = {"hv_bus", "lv_bus", "sn_mva", "vn_hv_kv",
    "vn_lv_kv", "vk_percent", "vkr_percent", "pfe_kw", "i0_percent", "shift_degree", "tap_side",
    "tap_neutral", "tap_pos", "tap_step_percent", "tap_step_degree", "tap_changer_type",
    "tap_dependency_table", "tap_phase_shifter", "in_service"};

// Names at most three rows so that a note stays short: the ids 4, 7, 9 and 12 give "4, 7, 9, ...".
std::string sample_ids(const std::vector<std::uint64_t>& ids) {
  std::string out;
  for (std::size_t k = 0; k < ids.size() && k < 3; ++k)
    out += (k ? ", " : "") + std::to_string(ids[k]);
  if (ids.size() > 3) out += ", ...";
  return out;
}

// Elements pandapower's power flow builds on buses of its own (the star
// point of a three-winding transformer, the internal bus of an extended
// Ward equivalent): those buses get ids above every bus of the table.
struct AuxBuses {
  // These refer to the lists of the JsonRead that owns this object, so an added bus is at once
  // visible to every later lookup.
  std::vector<net::Bus>& buses;
  BusPositions& pos;
  // The initial 1 is only a placeholder: read_three_windings must raise it above the table's ids
  // before the first add, or new buses would collide with existing ones.
  net::BusNumber next = 1;

  net::BusNumber add(net::BusType kind, double kv, double vm,
                     std::optional<std::string> name) {
    net::Bus b;
    b.id = next++;
    b.kind = kind;
    b.base_kv = kv;
    b.vm = vm;
    b.area = 1;
    b.zone = 1;
    b.name = std::move(name);
    // The position is taken before the push, when the list's size still equals the index the new
    // bus will get.
    pos.emplace(b.id, buses.size());
    buses.push_back(std::move(b));
    return buses.back().id;
  }
};

// A three-winding transformer as read: its index, its hv, mv and lv buses
// and the position of its first winding's branch.
struct StarWindings {
  std::uint64_t index = 0;
  std::array<net::BusNumber, 3> bus{};
  // The mv and lv windings follow at the next two positions. read_switches relies on that run of
  // three when it opens a winding.
  std::size_t first_branch = 0;
};

// Three-winding transformers as pandapower's power flow takes them: a star
// bus at the high-voltage bus's base voltage and three two-winding
// transformers, hv bus -> star, star -> mv bus and star -> lv bus. The
// pair short-circuit voltages (each on the smaller rating of its pair) are
// taken to the star, each winding's on its own rating; the no-load losses
// go to the winding of `loss_side` (default hv), the tap to the winding of
// `tap_side`, the phase shifts to the mv and lv windings.

TxResult<std::vector<StarWindings>> read_trafo3w(NetworkMap& map, const BusMap& bus_map,
                                                 AuxBuses& aux, double sn_mva,
                                                 std::vector<net::Branch>& branches,
                                                 collect::FindingCollector& findings) {
  std::vector<StarWindings> out;
  PP_TRY(t3, read_table(map, "trafo3w"));
  if (!t3) return out;
  const auto& t = *t3;
  const bool has_type = t.has_column("tap_changer_type");
  // Index 0, 1 and 2 mean hv, mv and lv in every array of this function, and the branch order
  // follows from it.
  static constexpr const char* kSides[] = {"hv", "mv", "lv"};
  std::size_t unsupported = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    StarWindings w;
    PP_TRY(idx, index_id(t, i));
    w.index = idx;
    for (int k = 0; k < 3; ++k) {
      PP_TRY(b, bus_reference(t, i, std::string(kSides[k]) + "_bus", bus_map));
      w.bus[k] = b;
    }
    const bool in_service = flag_or(t, i, "in_service", true);
    const double kv_hv = base_kv(aux.buses, aux.pos, w.bus[0]);
    // The star lies at the hv base voltage. It is isolated when the transformer is out of service,
    // since none of its three windings would then supply it.
    const net::BusNumber star = aux.add(in_service ? net::BusType::pq : net::BusType::isolated,
                                        kv_hv, 1.0, text_cell(t, i, "name"));
    // The document's row becomes one bus and three branches; its extra columns are attached once,
    // to the star bus just added.
    aux.buses.back().extras = extra_cells(t, i, kTrafo3wColumns);
    double sn[3], vn[3], vk[3], vkr[3];
    for (int k = 0; k < 3; ++k) {
      const std::string side = kSides[k];
      auto s = finite_number(t, i, "sn_" + side + "_mva");
      sn[k] = s && *s > 0.0 ? *s : sn_mva;
      auto v = finite_number(t, i, "vn_" + side + "_kv");
      vn[k] = v && *v > 0.0 ? *v : base_kv(aux.buses, aux.pos, w.bus[k]);
      vk[k] = number_or(t, i, "vk_" + side + "_percent", 0.0);
      vkr[k] = number_or(t, i, "vkr_" + side + "_percent", 0.0);
    }
    // Pair values (hv-mv, mv-lv, hv-lv) on the hv rating, then the star.
    const double pair_sn[3] = {std::min(sn[0], sn[1]), std::min(sn[1], sn[2]),
                               std::min(sn[0], sn[2])};
    double dr[3], di[3];
    for (int k = 0; k < 3; ++k) {
      // The pair voltages are stated on the smaller rating of each pair. With 100 MVA on hv and 60
      // MVA on mv, 10 % becomes 100·10/60, about 16.7 % on the hv rating, so the three pairs can
      // be added and subtracted.
      const double z = sn[0] * vk[k] / pair_sn[k], r = sn[0] * vkr[k] / pair_sn[k];
      dr[k] = r;
      di[k] = std::sqrt(std::max(z * z - r * r, 0.0));
    }
    // Half of the two pairs that contain the winding minus the one that does not, then restated on
    // the winding's own rating. With equal ratings, pairs of 10, 8 and 14 give 8, 2 and 6 for hv,
    // mv and lv, which add up again to 10, 8 and 14.
    auto wye = [&](const double* d, int k) {
      const int a = k, b = (k + 2) % 3, c = (k + 1) % 3;
      return 0.5 * sn[k] / sn[0] * (d[a] + d[b] - d[c]);
    };
    auto side_text = text_cell(t, i, "tap_side");
    const bool at_star = flag_or(t, i, "tap_at_star_point", false);
    const std::string loss = text_cell(t, i, "loss_side").value_or("hv");
    // The windings are written as rows of an ordinary two-winding table, so convert_trafo does the
    // tap, impedance and magnetising work for them as well.
    PandapowerTable two;
    two.name = "trafo3w";
    two.columns = kStarTrafoColumns;
    // The rows refer to buses by these small local keys, 3 being the star, and so cannot clash
    // with the document's own bus indices.
    const BusMap local{{0, w.bus[0]}, {1, w.bus[1]}, {2, w.bus[2]}, {3, star}};
    for (int k = 0; k < 3; ++k) {
      const double r2 = wye(dr, k), x2 = wye(di, k);
      // The percent impedance has no sign of its own, so a negative star reactance is passed on
      // through the sign that convert_trafo reads back.
      const double vk2 = (x2 < 0.0 ? -1.0 : 1.0) * std::hypot(x2, r2);
      std::vector<Cell> row(kStarTrafoColumns.size());
      // Cells are filled by position, so these numbers must change together with
      // kStarTrafoColumns.
      row[0] = std::uint64_t(k == 0 ? 0 : 3);
      row[1] = std::uint64_t(k == 0 ? 3 : k);
      row[2] = sn[k];
      // Every winding uses the hv rated voltage on its first side, because the star is an hv-level
      // bus. For the hv winding both sides are then equal and its untapped ratio is 1.
      row[3] = vn[0];
      row[4] = vn[k];
      row[5] = vk2;
      row[6] = r2;
      // The no-load losses belong to the whole transformer, so at most one winding carries them;
      // writing them on each would count them three times.
      const bool lossy = text::ascii_ieq(loss, kSides[k]);
      row[7] = lossy ? number_or(t, i, "pfe_kw", 0.0) : 0.0;
      row[8] = lossy ? number_or(t, i, "i0_percent", 0.0) : 0.0;
      row[9] = k == 0 ? 0.0 : number_or(t, i, k == 1 ? "shift_mv_degree" : "shift_lv_degree", 0.0);
      // Only the tapped winding gets tap cells. On the others they stay unset, and convert_trafo
      // falls back to zero steps.
      if (side_text && text::ascii_ieq(*side_text, kSides[k])) {
        const double neutral = number_or(t, i, "tap_neutral", 0.0);
        const double pos = number_or(t, i, "tap_pos", neutral);
        double step = number_or(t, i, "tap_step_percent", 0.0);
        double step_deg = number_or(t, i, "tap_step_degree", 0.0);
        // Seen from its own row, the hv winding has its outer bus on the hv side, while the mv and
        // lv windings have theirs on the lv side.
        bool hv_side = k == 0;
        if (at_star) {
          // The tap at the star end of the winding, as pandapower restates it.
          const std::complex<double> s = std::polar(step, rad(step_deg));
          // Restates the step so that the factor at the opposite end is the reciprocal of the tap:
          // with 2 % steps, 5 steps up and no angle, c is 200/110, about 1.818, and 1 - 5·0.01818
          // is 0.909, which equals 1/1.10.
          const std::complex<double> c = 100.0 * s / (100.0 + s * (pos - neutral));
          step = std::abs(c);
          // Subtracting 180 degrees supplies the minus sign in that factor, since convert_trafo
          // adds the step to 1.
          step_deg = deg(std::arg(c)) - 180.0;
          hv_side = !hv_side;
        }
        row[10] = hv_side ? "hv" : "lv";
        row[11] = neutral;
        row[12] = pos;
        row[13] = step;
        row[14] = step_deg;
      }
      if (const Cell* c = cell(t, i, "tap_changer_type")) row[15] = *c;
      if (const Cell* c = cell(t, i, "tap_dependency_table")) row[16] = *c;
      if (const Cell* c = cell(t, i, "tap_phase_shifter")) row[17] = *c;
      row[18] = in_service;
      two.index.push_back(t.index[i]);
      two.rows.push_back(std::move(row));
    }
    w.first_branch = branches.size();
    bool odd_tap = false;
    for (std::size_t k = 0; k < 3; ++k) {
      // The has_type argument comes from the source table. The built one has a tap_changer_type
      // column in any case, and asking it would turn a document without that column into one
      // without tap changers.
      PP_TRY(tr, convert_trafo(two, k, local, aux.buses, aux.pos, sn_mva, has_type));
      odd_tap = odd_tap || tr.unsupported_tap;
      branches.push_back(std::move(tr.branch));
    }
    // Counted once per transformer, although all three windings receive the same tap changer type.
    unsupported += odd_tap ? 1 : 0;
    out.push_back(w);
  }
  if (unsupported)
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`trafo3w`: " + std::to_string(unsupported) +
             " row(s) have a tabular or unrecognized tap changer; those taps were ignored");
  return out;
}

// An absent key takes the default, but a key that is present and not positive and finite is an
// error, so a bad base power does not silently become the default.
TxResult<double> positive_scalar(const NetworkMap& map, std::string_view key, double dflt) {
  const Cell* c = map.find(key);
  if (!c) return dflt;
  auto v = numeric_value(c);
  if (v && *v > 0.0 && std::isfinite(*v)) return *v;
  return fail("`" + std::string(key) + "` is not a positive number (`" + value_text(*c) + "`)");
}


// For steps whose value carries nothing: only the error is passed on, and the result variable ends
// with the statement, so uses can follow one another.
#define PP_STEP(expr)                           \
  if (auto step_r = (expr); !step_r) return std::move(step_r).error()

// One read of a document: the records made so far, table by table, in the
// order pandapower's tables are read (each table is given back once its
// records are made; the line and trafo tables keep their index for the
// switches, which name them).
struct JsonRead {
  NetworkMap& map;
  const double sn_mva, f_hz;
  collect::FindingCollector& findings;
  // Maps a pandapower bus index to the network's bus id. `pos` below maps that id on to the bus's
  // place in `buses`, so a full lookup takes both.
  BusMap bus_map{};
  std::vector<net::Bus> buses{};
  BusPositions pos{};
  std::vector<net::Load> loads{};
  std::vector<net::Shunt> shunts{};
  CostMap costs{};
  std::vector<net::Generator> gens{};
  std::vector<net::Branch> branches{};
  // These outlive read_branches because switches name lines and transformers by their index; an
  // empty optional means the table is absent.
  std::optional<PandapowerTable> line_t{}, trafo_t{};
  // Bound to this object's own `buses` and `pos`. A copied or moved JsonRead would still refer to
  // the lists of the object it came from, so one instance must serve the whole read.
  AuxBuses aux{buses, pos};
  std::vector<StarWindings> stars{};
  std::vector<net::Storage> storage{};
  std::vector<net::Hvdc> links{};
  std::vector<net::Switch> switches{};

  using Step = TxResult<bool>;
  Step read_buses();
  Step read_loads();
  Step read_shunts();
  Step read_costs();
  // Returns a copy, or nothing when the element has no cost. It depends on read_costs having run;
  // called earlier, it would leave every generator without a curve.
  std::optional<net::GenCost> cost_of(CostElement k, std::uint64_t id) const {
    auto it = costs.find({k, id});
    if (it == costs.end()) return std::nullopt;
    return it->second;
  }
  Step read_generators();
  Step read_gens(const ResultPowers& res_gen);
  Step read_ext_grids(const ResultPowers& res_ext);
  Step read_sgens();
  Step read_branches();
  Step read_three_windings();
  Step read_impedances();
  Step read_wards();
  Step read_motors();
  Step read_asymmetric();
  Step read_storage();
  Step read_dclines();
  Step read_switches();
  void note_unmapped_tables();
  TxResult<net::BalancedNetwork> assemble(net::NetworkBody body);
};

// Buses first: every reference resolves against all of them; then the
// solved (or stated) bus voltages, where they are finite.
JsonRead::Step JsonRead::read_buses() {
  PP_TRY(bus_t, table(map, "bus"));
  if (!bus_t) return fail("missing `bus` table");
  buses.reserve(bus_t->size());
  for (std::size_t i = 0; i < bus_t->size(); ++i) {
    PP_TRY(idx, index_id(*bus_t, i));
    // Ids are the index plus one, so pandapower's usual first bus 0 becomes bus 1. A repeated
    // index fails, as references to it would be ambiguous.
    if (!bus_map.emplace(idx, idx + 1).second)
      return fail("`bus` table: duplicate index " + std::to_string(idx));
    const bool in_service = flag_or(*bus_t, i, "in_service", true);
    PP_TRY(vn, required_number(*bus_t, i, "vn_kv"));
    net::Bus b;
    b.id = idx + 1;
    // In-service buses start as PQ. The generator steps later change the type of those that
    // regulate.
    b.kind = in_service ? net::BusType::pq : net::BusType::isolated;
    b.base_kv = vn;
    b.vmax = number_or(*bus_t, i, "max_vm_pu", 1.1);
    b.vmin = number_or(*bus_t, i, "min_vm_pu", 0.9);
    b.zone = zone_id(*bus_t, i);
    b.area = 1;
    b.name = text_cell(*bus_t, i, "name");
    if (auto p = geo_point(cell(*bus_t, i, "geo")))
      b.location = net::Location{p->first, p->second, {}};
    b.extras = extra_cells(*bus_t, i, kBusColumns);
    buses.push_back(std::move(b));
  }
  // Each table is given back once its records are made.
  bus_t.reset();
  // Built once the list is complete. Every base voltage lookup and bus type change in the later
  // steps goes through it.
  pos.reserve(buses.size());
  for (std::size_t k = 0; k < buses.size(); ++k) pos.emplace(buses[k].id, k);
  // The solved (or stated) bus voltages, where they are finite.
  PP_TRY(res_bus, table(map, "res_bus"));
  if (res_bus) {
    for (std::size_t i = 0; i < res_bus->size(); ++i) {
      PP_TRY(idx, index_id(*res_bus, i));
      auto id = bus_map.find(idx);
      // A result row for a bus that is not in the bus table is passed over, since results are
      // optional and describe nothing by themselves.
      if (id == bus_map.end()) continue;
      auto& b = buses[pos.at(id->second)];
      // Magnitude and angle are tested separately, so a missing one keeps its default without
      // discarding the other. An external grid sets its bus's angle again later.
      if (auto vm = finite_number(*res_bus, i, "vm_pu")) b.vm = *vm;
      if (auto va = finite_number(*res_bus, i, "va_degree")) b.va = *va;
    }
  }
  return true;
}

// Loads, their ZIP shares as a voltage model of the scaled power.
JsonRead::Step JsonRead::read_loads() {
  PP_TRY(load_t, table(map, "load"));
  if (load_t) {
    const auto& t = *load_t;
    // The columns every row reads, found once.
    const std::size_t c_scaling = t.column_position("scaling");
    const std::size_t c_p = t.column_position("p_mw"), c_q = t.column_position("q_mvar");
    // The combined shares, then the split ones.
    const std::size_t c_z = t.column_position("const_z_percent");
    const std::size_t c_i = t.column_position("const_i_percent");
    const std::size_t c_zp = t.column_position("const_z_p_percent");
    const std::size_t c_ip = t.column_position("const_i_p_percent");
    const std::size_t c_zq = t.column_position("const_z_q_percent");
    const std::size_t c_iq = t.column_position("const_i_q_percent");
    loads.reserve(load_t->size());
    for (std::size_t i = 0; i < load_t->size(); ++i) {
      const double scaling = number_at_or(t, i, c_scaling, 1.0);
      // The voltage model is attached only if some share is nonzero; otherwise the load is left as
      // plain constant power.
      bool zip = false;
      for (std::size_t col : {c_z, c_i, c_zp, c_ip, c_zq, c_iq}) {
        if (number_at_or(t, i, col, 0.0) != 0.0) {
          zip = true;
          break;
        }
      }
      const double p = number_at_or(t, i, c_p, 0.0) * scaling;
      const double q = number_at_or(t, i, c_q, 0.0) * scaling;
      // A split share, stated for active or reactive power alone, takes precedence over the
      // combined one when the row has that cell; the choice is made for each share separately.
      auto split = [&](std::size_t own, std::size_t combined) {
        return number_at_or(t, i, cell_at(t, i, own) ? own : combined, 0.0);
      };
      const double zp = split(c_zp, c_z);
      const double ip = split(c_ip, c_i);
      const double zq = split(c_zq, c_z);
      const double iq = split(c_iq, c_i);
      net::Load l;
      if (zip) {
        net::LoadZip z;
        z.p_constant_impedance = zp * p / 100.0;
        z.q_constant_impedance = zq * q / 100.0;
        z.p_constant_current = ip * p / 100.0;
        z.q_constant_current = iq * q / 100.0;
        // Taken as the remainder so that the parts add up to the load: 10 MW with 30 % impedance
        // and 20 % current gives 3, 2 and 5 MW.
        z.p_constant_power = p - z.p_constant_impedance - z.p_constant_current;
        z.q_constant_power = q - z.q_constant_impedance - z.q_constant_current;
        z.scaling = scaling;
        l.voltage_model = net::LoadVoltageModel(z);
      }
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      l.bus = bus;
      l.p = p;
      l.q = q;
      l.in_service = flag_or(t, i, "in_service", true);
      l.extras = extra_cells(t, i, kLoadColumns);
      loads.push_back(std::move(l));
    }
    load_t.reset();
  }
  return true;
}

// Shunts: their power at the rated voltage, taken to the bus voltage.
JsonRead::Step JsonRead::read_shunts() {
  PP_TRY(shunt_t, table(map, "shunt"));
  if (shunt_t) {
    for (std::size_t i = 0; i < shunt_t->size(); ++i) {
      const auto& t = *shunt_t;
      const double step = number_or(t, i, "step", 1.0);
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const double kv = base_kv(buses, pos, bus);
      double rated = kv;
      if (auto v = finite_number(t, i, "vn_kv"); v && *v > 0.0) rated = *v;
      // Admittance power grows with the square of the voltage: a shunt rated at 115 kV on a 110 kV
      // bus delivers about 0.915 of its rated power at bus voltage.
      const double f = (kv > 0.0 && rated > 0.0) ? (kv / rated) * (kv / rated) : 1.0;
      net::Shunt s;
      s.bus = bus;
      s.g = number_or(t, i, "p_mw", 0.0) * step * f;
      // pandapower counts consumed reactive power as positive, while the susceptance here is
      // positive when it injects, hence the sign change.
      s.b = -number_or(t, i, "q_mvar", 0.0) * step * f;
      s.in_service = flag_or(t, i, "in_service", true);
      s.extras = extra_cells(t, i, kShuntColumns);
      shunts.push_back(std::move(s));
    }
    shunt_t.reset();
  }
  return true;
}

// Costs: the polynomial ones, then the piecewise ones of elements without one.
JsonRead::Step JsonRead::read_costs() {
  PP_TRY(poly, read_poly_cost(map, findings));
  costs = std::move(poly);
  {
    PP_TRY(pwl, read_pwl_cost(map, findings));
    // Polynomial costs are already in place, so each piecewise entry is checked against them. An
    // element with both keeps the polynomial one and gets a note.
    for (auto& [key, cost] : pwl) {
      if (costs.contains(key)) {
        note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
             "`pwl_cost`: et `" + std::string(kCostNames[static_cast<int>(key.first)]) +
                 "` element " + std::to_string(key.second) +
                 " also states a poly_cost; the polynomial curve is kept");
        continue;
      }
      costs.emplace(key, std::move(cost));
    }
  }
  return true;
}

// Generators: the result tables first, then gen, ext_grid and sgen rows.
JsonRead::Step JsonRead::read_generators() {
  PP_TRY(res_gen, read_result_powers(map, "res_gen"));
  PP_TRY(res_ext, read_result_powers(map, "res_ext_grid"));

  PP_STEP(read_gens(res_gen));
  PP_STEP(read_ext_grids(res_ext));
  PP_STEP(read_sgens());
  return true;
}

// `gen` rows: voltage-regulating units, their bus PV (a slack one REF).
JsonRead::Step JsonRead::read_gens(const ResultPowers& res_gen) {
  PP_TRY(gen_t, table(map, "gen"));
  if (gen_t) {
    for (std::size_t i = 0; i < gen_t->size(); ++i) {
      const auto& t = *gen_t;
      PP_TRY(idx, index_id(t, i));
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const bool slack = flag_or(t, i, "slack", false);
      set_bus_type_by_id(buses, pos, bus, slack ? net::BusType::ref : net::BusType::pv);
      const double p = number_or(t, i, "p_mw", 0.0);
      const double scaling = number_or(t, i, "scaling", 1.0);
      net::Generator g;
      g.bus = bus;
      auto r = res_gen.find(idx);
      // Only the reactive power comes from the results. The active power is the row's own p_mw
      // times its scaling.
      g.qg = r != res_gen.end() ? r->second.second : 0.0;
      g.pmax = number_or(t, i, "max_p_mw", p);
      g.pmin = number_or(t, i, "min_p_mw", 0.0);
      g.qmax = number_or(t, i, "max_q_mvar", kInf);
      g.qmin = number_or(t, i, "min_q_mvar", -kInf);
      g.vg = number_or(t, i, "vm_pu", 1.0);
      g.mbase = number_or(t, i, "sn_mva", sn_mva);
      g.in_service = flag_or(t, i, "in_service", true);
      g.cost = cost_of(CostElement::Gen, idx);
      g.pg = p * scaling;
      g.voltage_regulation_on = true;
      g.energy_source = net::EnergySource::other;
      gens.push_back(std::move(g));
    }
    gen_t.reset();
  }
  return true;
}

// External grids: the slack, holding its bus's voltage and angle.
JsonRead::Step JsonRead::read_ext_grids(const ResultPowers& res_ext) {
  PP_TRY(ext_t, table(map, "ext_grid"));
  if (ext_t) {
    for (std::size_t i = 0; i < ext_t->size(); ++i) {
      const auto& t = *ext_t;
      PP_TRY(idx, index_id(t, i));
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      // Marks the bus as the angle reference before the angle from this row is written to it.
      set_bus_type_by_id(buses, pos, bus, net::BusType::ref);
      // The external grid holds its bus's angle as well as its magnitude.
      if (auto it = pos.find(bus); it != pos.end())
        buses[it->second].va = number_or(t, i, "va_degree", 0.0);
      net::Generator g;
      g.bus = bus;
      // The row itself states no power, so the dispatch exists only where the results hold this
      // index.
      if (auto r = res_ext.find(idx); r != res_ext.end()) {
        g.pg = r->second.first;
        g.qg = r->second.second;
      }
      g.pmax = number_or(t, i, "max_p_mw", kInf);
      g.pmin = number_or(t, i, "min_p_mw", -kInf);
      g.qmax = number_or(t, i, "max_q_mvar", kInf);
      g.qmin = number_or(t, i, "min_q_mvar", -kInf);
      g.vg = number_or(t, i, "vm_pu", 1.0);
      g.in_service = flag_or(t, i, "in_service", true);
      g.cost = cost_of(CostElement::ExtGrid, idx);
      g.mbase = sn_mva;
      g.voltage_regulation_on = true;
      gens.push_back(std::move(g));
    }
    ext_t.reset();
  }
  return true;
}

// Static generators: fixed injections that do not regulate.
JsonRead::Step JsonRead::read_sgens() {
  PP_TRY(sgen_t, table(map, "sgen"));
  if (sgen_t) {
    for (std::size_t i = 0; i < sgen_t->size(); ++i) {
      const auto& t = *sgen_t;
      PP_TRY(idx, index_id(t, i));
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const double scaling = number_or(t, i, "scaling", 1.0);
      const double p = number_or(t, i, "p_mw", 0.0);
      const double q = number_or(t, i, "q_mvar", 0.0);
      net::Generator g;
      g.bus = bus;
      g.pmax = number_or(t, i, "max_p_mw", p);
      g.pmin = number_or(t, i, "min_p_mw", 0.0);
      g.qmax = number_or(t, i, "max_q_mvar", kInf);
      g.qmin = number_or(t, i, "min_q_mvar", -kInf);
      g.mbase = number_or(t, i, "sn_mva", sn_mva);
      g.in_service = flag_or(t, i, "in_service", true);
      g.cost = cost_of(CostElement::Sgen, idx);
      g.pg = p * scaling;
      g.qg = q * scaling;
      // Nominal placeholder: the unit does not regulate, so its reactive power is the fixed value
      // above.
      g.vg = 1.0;
      g.voltage_regulation_on = false;
      gens.push_back(std::move(g));
    }
    sgen_t.reset();
  }
  return true;
}

// Lines and two-winding transformers.
JsonRead::Step JsonRead::read_branches() {
  PP_TRY(lines_read, table(map, "line"));
  line_t = std::move(lines_read);
  if (line_t) {
    branches.reserve(line_t->size());
    for (std::size_t i = 0; i < line_t->size(); ++i) {
      // Lines are appended first, so line row k is branch k. read_switches depends on this, and
      // nothing may be added to `branches` ahead of them.
      PP_TRY(b, convert_line(*line_t, i, bus_map, buses, pos, sn_mva, f_hz));
      branches.push_back(std::move(b));
    }
    keep_index_only(*line_t);
  }
  PP_TRY(trafos_read, table(map, "trafo"));
  trafo_t = std::move(trafos_read);
  if (trafo_t) {
    const bool has_type = trafo_t->has_column("tap_changer_type");
    std::size_t unsupported = 0;
    for (std::size_t i = 0; i < trafo_t->size(); ++i) {
      // Transformer row k lands at the number of lines plus k, which is the offset the switch
      // lookup uses.
      PP_TRY(tr, convert_trafo(*trafo_t, i, bus_map, buses, pos, sn_mva, has_type));
      unsupported += tr.unsupported_tap ? 1 : 0;
      branches.push_back(std::move(tr.branch));
    }
    // Cells are no longer needed after conversion; the index stays so that switches can still find
    // the rows.
    keep_index_only(*trafo_t);
    if (unsupported)
      note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
           "`trafo`: " + std::to_string(unsupported) +
               " row(s) have a tabular or unrecognized tap changer; those taps were ignored");
  }
  return true;
}

// The elements pandapower's power flow takes to buses, branches, loads,
// shunts and generators of its own, on buses above every bus of the table:
// three-winding transformers first.
JsonRead::Step JsonRead::read_three_windings() {
  // With 57 as the highest id, the first star bus becomes 58. The extended Ward buses later
  // continue from the same counter, so this step has to run before read_wards even when there is
  // no trafo3w table.
  net::BusNumber top = 0;
  for (const auto& b : buses) top = std::max(top, b.id);
  aux.next = top + 1;
  PP_TRY(star_rows, read_trafo3w(map, bus_map, aux, sn_mva, branches, findings));
  stars = std::move(star_rows);
  return true;
}

// Impedance elements: a series impedance with its own terminal admittances.
JsonRead::Step JsonRead::read_impedances() {
  PP_TRY(imp_t, table(map, "impedance"));
  std::vector<std::uint64_t> asymmetric;
  for (std::size_t i = 0; imp_t && i < imp_t->size(); ++i) {
    const auto& t = *imp_t;
    PP_TRY(idx, index_id(t, i));
    PP_TRY(from, bus_reference(t, i, "from_bus", bus_map));
    PP_TRY(to, bus_reference(t, i, "to_bus", bus_map));
    double sn = sn_mva;
    if (auto v = finite_number(t, i, "sn_mva"); v && *v > 0.0) sn = *v;
    const double rft = number_or(t, i, "rft_pu", 0.0), xft = number_or(t, i, "xft_pu", 0.0);
    // A missing to-from value defaults to the from-to one, so only rows that really state a
    // different number are listed.
    if (number_or(t, i, "rtf_pu", rft) != rft || number_or(t, i, "xtf_pu", xft) != xft)
      asymmetric.push_back(idx);
    // Per unit of the element's rating to per unit of the network's.
    const double f = sn_mva / sn;
    net::Branch b;
    b.from = from;
    b.to = to;
    // Impedances scale with the base ratio and admittances against it. For a 50 MVA element on a
    // 100 MVA base f is 2, so 0.1 becomes 0.2, while a terminal admittance of 0.02 becomes 0.01.
    b.r = rft * f;
    b.x = xft * f;
    b.charging = net::BranchCharging{
        number_or(t, i, "gf_pu", 0.0) / f, number_or(t, i, "bf_pu", 0.0) / f,
        number_or(t, i, "gt_pu", 0.0) / f, number_or(t, i, "bt_pu", 0.0) / f};
    b.b = b.charging->b_fr + b.charging->b_to;
    b.rate_a = sn;
    b.in_service = flag_or(t, i, "in_service", true);
    b.extras = extra_cells(t, i, kImpedanceColumns);
    branches.push_back(std::move(b));
  }
  if (!asymmetric.empty())
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`impedance`: " + std::to_string(asymmetric.size()) +
             " row(s) state a to-from impedance (rtf_pu/xtf_pu) other than the from-to one "
             "(rft_pu/xft_pu); a branch holds one series impedance, so the from-to one was "
             "kept (rows " + sample_ids(asymmetric) + ")");
  return true;
}

// Ward equivalents: a constant power load and a shunt; the extended one
// also a voltage source behind an impedance, on an internal bus.
JsonRead::Step JsonRead::read_wards() {
  for (const std::string_view name : {"ward", "xward"}) {
    PP_TRY(ward_t, table(map, name));
    const bool extended = name == "xward";
    for (std::size_t i = 0; ward_t && i < ward_t->size(); ++i) {
      const auto& t = *ward_t;
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const bool on = flag_or(t, i, "in_service", true);
      net::Load l;
      l.bus = bus;
      l.p = number_or(t, i, "ps_mw", 0.0);
      l.q = number_or(t, i, "qs_mvar", 0.0);
      l.in_service = on;
      // The extras of the row stay with the load; the shunt, and the internal bus and branch of an
      // extended Ward, are made without them.
      l.extras = extra_cells(t, i, kWardColumns);
      loads.push_back(std::move(l));
      net::Shunt sh;
      sh.bus = bus;
      sh.g = number_or(t, i, "pz_mw", 0.0);
      // Consumed reactive power is positive in the table and negative as a susceptance, as in
      // read_shunts.
      sh.b = -number_or(t, i, "qz_mvar", 0.0);
      sh.in_service = on;
      shunts.push_back(std::move(sh));
      if (!extended) continue;
      const double kv = base_kv(buses, pos, bus);
      // The internal impedance is stated in ohm, unlike the percent values of transformers, so it
      // is divided by the base impedance of the connection bus.
      const double zb = kv > 0.0 ? kv * kv / sn_mva : 1.0;
      const double vm = number_or(t, i, "vm_pu", 1.0);
      auto at = pos.find(bus);
      // The internal bus regulates voltage only if the element is on and its connection bus is in
      // service; otherwise it is isolated, as it would have no live neighbour.
      const bool live = on && at != pos.end() && buses[at->second].kind != net::BusType::isolated;
      // Adding a bus may move the storage behind `buses` and `pos`, so `at` must not be used after
      // this call.
      const net::BusNumber inner =
          aux.add(live ? net::BusType::pv : net::BusType::isolated, kv, vm, text_cell(t, i, "name"));
      net::Branch b;
      b.from = bus;
      b.to = inner;
      b.r = number_or(t, i, "r_ohm", 0.0) / zb;
      b.x = number_or(t, i, "x_ohm", 0.0) / zb;
      b.in_service = on;
      branches.push_back(std::move(b));
      // The source behind the impedance: it holds vm_pu at the internal bus with unlimited
      // reactive power and no scheduled active power.
      net::Generator g;
      g.bus = inner;
      g.qmax = kInf;
      g.qmin = -kInf;
      g.vg = vm;
      g.mbase = sn_mva;
      g.in_service = on;
      g.voltage_regulation_on = true;
      gens.push_back(std::move(g));
    }
  }
  return true;
}

// Motors as pandapower's power flow takes them: a constant power load at
// the electrical power of their loading, with the reactive power of their
// power factor; the machine data ride as extras.
JsonRead::Step JsonRead::read_motors() {
  PP_TRY(motor_t, table(map, "motor"));
  for (std::size_t i = 0; motor_t && i < motor_t->size(); ++i) {
    const auto& t = *motor_t;
    PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
    double eff = number_or(t, i, "efficiency_percent", 100.0);
    if (!(eff > 0.0)) eff = 100.0;
    // Electrical input is the mechanical rating over the efficiency, times the loading: 1.8 MW at
    // 90 % efficiency and 50 % loading draws 1.0 MW.
    const double p = number_or(t, i, "pn_mech_mw", 0.0) / eff * 100.0 *
                     number_or(t, i, "loading_percent", 100.0) / 100.0 *
                     number_or(t, i, "scaling", 1.0);
    const double cos_phi = number_or(t, i, "cos_phi", 1.0);
    // Without a positive power factor the apparent power equals the active power and the reactive
    // part is 0. At 1.0 MW and 0.8 it is 1.25 MVA, which leaves 0.75 MVAr.
    const double s_mva = cos_phi > 0.0 ? p / cos_phi : p;
    net::Load l;
    l.bus = bus;
    l.p = p;
    // The clamp keeps a power factor above 1 from producing the root of a negative number.
    l.q = std::sqrt(std::max(s_mva * s_mva - p * p, 0.0));
    l.in_service = flag_or(t, i, "in_service", true);
    l.extras = extra_cells(t, i, kMotorColumns);
    loads.push_back(std::move(l));
  }
  return true;
}

// Unbalanced loads and static generators as a balanced power flow takes
// them: the total of their three phases.
JsonRead::Step JsonRead::read_asymmetric() {
  for (const std::string_view name : {"asymmetric_load", "asymmetric_sgen"}) {
    PP_TRY(asym_t, table(map, name));
    // An empty table leaves before the note below, which would otherwise report zero rows.
    if (!asym_t || asym_t->size() == 0) continue;
    const auto& t = *asym_t;
    for (std::size_t i = 0; i < t.size(); ++i) {
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const double scaling = number_or(t, i, "scaling", 1.0);
      double p = 0.0, q = 0.0;
      for (const char* ph : {"a", "b", "c"}) {
        // Phases of 1, 2 and 3 MW with a scaling of 0.5 become one 3 MW element. A phase that is
        // missing counts as zero.
        p += number_or(t, i, std::string("p_") + ph + "_mw", 0.0);
        q += number_or(t, i, std::string("q_") + ph + "_mvar", 0.0);
      }
      const bool on = flag_or(t, i, "in_service", true);
      if (name == "asymmetric_load") {
        net::Load l;
        l.bus = bus;
        l.p = p * scaling;
        l.q = q * scaling;
        l.in_service = on;
        l.extras = extra_cells(t, i, kAsymmetricColumns);
        loads.push_back(std::move(l));
        continue;
      }
      // A static generator's phase powers are injections already, so they keep their sign and
      // become a unit that does not regulate.
      net::Generator g;
      g.bus = bus;
      g.pg = p * scaling;
      g.qg = q * scaling;
      g.pmax = p;
      g.qmax = kInf;
      g.qmin = -kInf;
      g.mbase = number_or(t, i, "sn_mva", sn_mva);
      g.in_service = on;
      g.voltage_regulation_on = false;
      gens.push_back(std::move(g));
    }
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`" + std::string(name) + "`: " + std::to_string(t.size()) +
             " row(s) read as the balanced total of their three phases, as pandapower's "
             "balanced power flow takes them; the per-phase powers (p_a_mw .. q_c_mvar) and "
             "the connection type were dropped; pandapower's DC power flow (rundcpp) leaves "
             "these rows out, while a DC flow of the network read counts their active power");
  }
  return true;
}

// Storage units: charge and discharge ratings from the power limits.
// pandapower states a unit's powers as a load does (p_mw > 0 charges it,
// and so its reactive limits); the network holds them as injections.
JsonRead::Step JsonRead::read_storage() {
  PP_TRY(storage_t, table(map, "storage"));
  if (storage_t) {
    for (std::size_t i = 0; i < storage_t->size(); ++i) {
      const auto& t = *storage_t;
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const double scaling = number_or(t, i, "scaling", 1.0);
      const double p = number_or(t, i, "p_mw", 0.0);
      const double q = number_or(t, i, "q_mvar", 0.0);
      const double emin = number_or(t, i, "min_e_mwh", 0.0);
      const double emax = number_or(t, i, "max_e_mwh", 0.0);
      const double ps = p * scaling;
      net::Storage s;
      s.bus = bus;
      s.ps = 0.0 - ps;  // no negative zero for an idle unit
      s.qs = 0.0 - q * scaling;
      auto maxp = finite_number(t, i, "max_p_mw");
      // Where no limit is stated, the magnitude of the scheduled power serves as the rating, so
      // the present schedule remains allowed.
      s.charge_rating = maxp ? *maxp : std::fabs(ps);
      auto minp = finite_number(t, i, "min_p_mw");
      // Discharge is negative in the table: min_p_mw of -4 gives a rating of 4, and a positive
      // minimum gives 0.
      s.discharge_rating = minp ? std::max(-*minp, 0.0) : std::fabs(ps);
      const double soc = number_or(t, i, "soc_percent", 0.0);
      // The state of charge runs between the two energy limits, not from zero: with 2 and 10 MWh,
      // 50 % is 6 MWh.
      s.energy = emin + (emax - emin) * soc / 100.0;
      auto sn = finite_number(t, i, "sn_mva");
      s.thermal_rating = sn ? *sn : std::max(s.charge_rating, s.discharge_rating);
      // Changing the sign also swaps the limits: a table range of -1 to 3 MVAr becomes -3 to 1 as
      // an injection.
      s.qmin = 0.0 - number_or(t, i, "max_q_mvar", kInf);
      s.qmax = 0.0 - number_or(t, i, "min_q_mvar", -kInf);
      s.in_service = flag_or(t, i, "in_service", true);
      s.energy_rating = emax;
      s.extras =
          extra_cells(t, i, kStorageColumns);
      storage.push_back(std::move(s));
    }
  }
  return true;
}

// DC lines.
JsonRead::Step JsonRead::read_dclines() {
  PP_TRY(dc_t, table(map, "dcline"));
  if (dc_t) {
    for (std::size_t i = 0; i < dc_t->size(); ++i) {
      PP_TRY(h, convert_dcline(*dc_t, i, bus_map));
      links.push_back(std::move(h));
    }
  }
  return true;
}

// Switches: a bus-bus switch joins two buses and is kept as the network's
// switch; a switch at a line or transformer end is applied to that
// branch: open, it takes the branch out of service.
JsonRead::Step JsonRead::read_switches() {
  PP_TRY(sw_t, table(map, "switch"));
  std::size_t opened = 0, other = 0;
  // Read from the index because the rows have been released. It also separates lines from the
  // other branches in the charging step below.
  const std::size_t lines = line_t ? line_t->index.size() : 0;
  // One entry per branch: 1 for an open `from` end, 2 for an open `to` end, 3 for both. It is
  // sized from the finished branch list, so every step that adds branches must run before this
  // one.
  std::vector<std::uint8_t> open_ends(branches.size(), 0);
  if (sw_t) {
    const auto& t = *sw_t;
    std::unordered_map<std::uint64_t, std::size_t> line_at, trafo_at, star_at;
    for (std::size_t k = 0; line_t && k < lines; ++k)
      if (auto id = index_id(*line_t, k)) line_at.emplace(id.value(), k);
    for (std::size_t k = 0; trafo_t && k < trafo_t->index.size(); ++k)
      if (auto id = index_id(*trafo_t, k)) trafo_at.emplace(id.value(), lines + k);
    for (std::size_t k = 0; k < stars.size(); ++k) star_at.emplace(stars[k].index, k);
    for (std::size_t i = 0; i < t.size(); ++i) {
      PP_TRY(bus, bus_reference(t, i, "bus", bus_map));
      const bool closed = flag_or(t, i, "closed", true);
      // A row without `et` is taken as a bus-bus switch.
      const auto et = text_cell(t, i, "et").value_or("b");
      if (et == "b") {
        PP_TRY(to, bus_reference(t, i, "element", bus_map));
        net::Switch w;
        w.from = bus;
        w.to = to;
        w.closed = closed;
        w.extras = extra_cells(t, i, kSwitchColumns);
        switches.push_back(std::move(w));
        continue;
      }
      if (et == "t3") {
        const auto id = whole_id(cell(t, i, "element"));
        // A reference that is no whole id and an id that is not found end alike, as an ignored row
        // in the count.
        auto it = id ? star_at.find(*id) : star_at.end();
        if (it == star_at.end()) {
          ++other;
          continue;
        }
        const StarWindings& w = stars[it->second];
        for (std::size_t k = 0; k < 3; ++k)
          if (w.bus[k] == bus && !closed) open_ends[w.first_branch + k] |= k == 0 ? 1 : 2;
        continue;
      }
      // Anything other than "l" looks in the transformer map at first; the test of `et` below then
      // rejects kinds that are neither line nor transformer.
      const auto& at = et == "l" ? line_at : trafo_at;
      const auto id = whole_id(cell(t, i, "element"));
      auto it = id ? at.find(*id) : at.end();
      if ((et != "l" && et != "t") || it == at.end()) {
        ++other;
        continue;
      }
      // A closed switch changes nothing, so it does not undo an open one on the same branch.
      if (closed) continue;
      // The end of the branch at the switch's bus.
      const auto& br = branches[it->second];
      // Marks are combined, so open switches at both ends add up to 3. A switch at a bus the
      // branch does not touch also gives 3, which takes the branch out without a remaining shunt.
      open_ends[it->second] |= br.from == bus ? 1 : br.to == bus ? 2 : 3;
    }
  }
  for (std::size_t k = 0; k < branches.size(); ++k) {
    // A branch that was already out of service is neither counted nor given a shunt.
    if (!open_ends[k] || !branches[k].in_service) continue;
    net::Branch& br = branches[k];
    br.in_service = false;
    ++opened;
    // A line open at one end still draws its charging through the other:
    // its pi seen from the energised end, as a shunt there.
    if (k >= lines || open_ends[k] == 3 || !br.charging) continue;
    const std::complex<double> ys = 1.0 / std::complex<double>(br.r, br.x);
    const std::complex<double> y_fr(br.charging->g_fr, br.charging->b_fr);
    const std::complex<double> y_to(br.charging->g_to, br.charging->b_to);
    const bool from_open = open_ends[k] == 1;
    const std::complex<double> near = from_open ? y_to : y_fr, far = from_open ? y_fr : y_to;
    // The closed end's own admittance plus the series path to the far one. With x = 0.1 and j0.01
    // at each end, ys is -j10 and the result is about j0.02001, slightly more than the total
    // charging.
    const std::complex<double> y = near + ys * far / (ys + far);
    // Drops a result that is not finite, as a line with zero impedance can produce, and one that
    // would add an empty shunt.
    if (!(std::isfinite(y.real()) && std::isfinite(y.imag())) || y == 0.0) continue;
    net::Shunt sh;
    sh.bus = from_open ? br.to : br.from;
    // From per unit to power at nominal voltage, the unit the other shunts use: j0.02001 on a 100
    // MVA base is about 2.0 MVAr.
    sh.g = y.real() * sn_mva;
    sh.b = y.imag() * sn_mva;
    shunts.push_back(std::move(sh));
  }
  if (opened)
    note(findings, codes::READ_PANDAPOWER_FIELD_DROPPED,
         "`switch`: " + std::to_string(opened) +
             " open line/transformer switch(es) applied as the branch out of service; a line "
             "open at one end keeps the charging it draws through the other as a shunt there");
  if (other)
    note(findings, codes::READ_PANDAPOWER_TABLE_UNSUPPORTED,
         "`switch`: " + std::to_string(other) +
             " row(s) ignored: switches at unknown elements, or at elements other than buses, "
             "lines and transformers, are not mapped");
  return true;
}

// Every other table of rows is named as not mapped.
void JsonRead::note_unmapped_tables() {
  // Every table that a step reads must be listed; otherwise its rows would be converted and also
  // reported as ignored.
  static constexpr std::string_view kHandled[] = {
      "bus",     "gen",      "load",     "sgen",      "line",      "ward",        "shunt",
      "trafo",   "xward",    "motor",    "dcline",    "switch",    "storage",     "trafo3w",
      "res_gen", "ext_grid", "pwl_cost", "poly_cost", "impedance", "res_ext_grid",
      "asymmetric_load", "asymmetric_sgen", "res_bus"};
  for (const auto& m : map) {
    if (std::find(std::begin(kHandled), std::end(kHandled), m.key) != std::end(kHandled)) continue;
    if (!is_dataframe(m.value)) continue;
    // A table that cannot be read is passed over here, since none of its data is needed and it
    // should not fail the document.
    auto t = read_table(map, m.key);
    if (!t || !t.value() || t.value()->size() == 0) continue;
    note(findings, codes::READ_PANDAPOWER_TABLE_UNSUPPORTED,
         "`" + m.key + "` table ignored (" + std::to_string(t.value()->size()) +
             " rows): not mapped");
  }
}

// The network of the records, validated.
TxResult<net::BalancedNetwork> JsonRead::assemble(net::NetworkBody body) {
  // Has to run before the next line, which moves the buses away. All record lists are spent after
  // this method, so it can be called only once.
  body.geo = infer_coordinate_space(buses);
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.storage = net::Table<net::Storage>(std::move(storage));
  body.hvdc = net::Table<net::Hvdc>(std::move(links));
  body.switches = net::Table<net::Switch>(std::move(switches));
  net::BalancedNetwork network(std::move(body));
  if (auto bad = net::validate_network(network, kLabel)) return std::move(*bad);
  // Set only after validation has passed; a failed check returns its error above and the network
  // is dropped.
  network.mark_validated();
  return network;
}

}  // namespace

TxResult<net::BalancedNetwork> read_json(std::string_view doc,
                                         std::optional<std::string_view> fallback_name,
                                         collect::FindingCollector& findings) {
  PP_TRY(root, open_document(doc));
  // A reference into `root`, which must therefore stay alive until assemble has returned.
  NetworkMap& map = root.as_object();
  PP_TRY(sn_mva, positive_scalar(map, "sn_mva", 1.0));
  PP_TRY(f_hz, positive_scalar(map, "f_hz", 50.0));

  net::NetworkBody body;
  // A non-empty name in the document wins, then the caller's fallback, then "case".
  if (const Cell* n = map.find("name"); n && n->is_string() && !n->as_string().empty())
    body.name = n->as_string();
  else if (fallback_name)
    body.name = std::string(*fallback_name);
  else
    body.name = "case";
  body.base_mva = sn_mva;
  body.base_frequency = f_hz;
  body.source_format = net::SourceFormat::pandapower_json;

  // Only the four inputs are given; the record lists start empty and `aux` binds to the lists of
  // this object.
  JsonRead r{map, sn_mva, f_hz, findings};
  PP_STEP(r.read_buses());
  PP_STEP(r.read_loads());
  PP_STEP(r.read_shunts());
  PP_STEP(r.read_costs());
  PP_STEP(r.read_generators());
  PP_STEP(r.read_branches());
  PP_STEP(r.read_three_windings());
  PP_STEP(r.read_impedances());
  PP_STEP(r.read_wards());
  PP_STEP(r.read_motors());
  PP_STEP(r.read_asymmetric());
  PP_STEP(r.read_storage());
  PP_STEP(r.read_dclines());
  // Last of the table steps, since it needs the final branch list, the star positions and both
  // kept indices, and may still add shunts.
  PP_STEP(r.read_switches());
  r.note_unmapped_tables();
  return r.assemble(std::move(body));
}

}  // namespace kelvane::tx::format::pandapower
