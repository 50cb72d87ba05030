/*
 * Turns a parsed document into a balanced network plus a separate solution record. opfdata_read
 * runs the stages in a fixed order: parse, check shapes and indices, resolve links, then build
 * buses, generators, loads, shunts and branches. The builders index tables without checks of their
 * own and rely on the earlier stages having passed. Zero-based bus rows become ids from 1, powers
 * are multiplied by the base from the context, and angles go from radians to degrees. Errors stop
 * the read, while losses and assumptions are pushed as findings.
 */
#include "tx/format/opfdata/reader.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/normalize/cost.hpp"

namespace kelvane::tx::format::opfdata {
namespace {

namespace codes = core::diagnostic::codes;
namespace net = network;
using core::num::plain;
using core::num::u64_text;

// Degrees in one radian: an angle of 0.5 in the document becomes about 28.65.
constexpr double kToDegrees = 57.29577951308232;
// Set on every network read here and also printed in the inferred-value finding, so both follow
// this one constant.
constexpr double kBaseFrequency = 60.0;

TxError fail(std::string message) {
  return TxError::format_read(std::string(kFormatLabel), std::move(message));
}

// Takes the two sides in the order they are printed: left with n rows, right with m. Callers
// choose the labels, which may be columns of one table or the same table in grid and solution.
TxError length_mismatch(std::string_view table, std::string_view left, std::size_t n,
                        std::string_view right, std::size_t m) {
  return fail("`" + std::string(table) + "` length mismatch: `" + std::string(left) + "` has " +
              u64_text(n) + " rows but `" + std::string(right) + "` has " + u64_text(m));
}

std::string pair_text(std::uint64_t a, std::uint64_t b) {
  return std::string("(").append(u64_text(a)) + ", " + u64_text(b) + ")";
}

// The objective term of one generator, in the document's units and in this
// exact order of operations.
double objective_term(std::span<const double, 11> gen, double pg) {
  // Columns 8, 9 and 10 hold the quadratic, linear and constant coefficients. With c2 = 2, c1 = 3,
  // c0 = 1 and pg = 0.5 the term is 1.5 + 0.5 + 1 = 3. Regrouping the sum could change its last
  // bits, and so the value printed in a finding.
  const double c2 = gen[8], c1 = gen[9], c0 = gen[10];
  return ((c1 * pg) + (pg * (c2 * pg))) + c0;
}

}  // namespace

// Compares both columns with senders before the loop, which indexes receivers by the length of
// senders. An empty result means the table passed; an empty table passes too.
Check check_edge_table(std::string_view table, const Indices& senders, const Indices& receivers,
                       std::size_t feature_rows, std::size_t bus_count) {
  if (receivers.size() != senders.size()) {
    return length_mismatch(table, "senders", senders.size(), "receivers", receivers.size());
  }
  if (feature_rows != senders.size()) {
    return length_mismatch(table, "senders", senders.size(), "features", feature_rows);
  }
  for (std::size_t i = 0; i < senders.size(); ++i) {
    // Indices count from 0, so with 14 buses the last valid one is 13. The builders add 1 to get a
    // bus id, and this test keeps that id within the bus list.
    if (senders[i] >= bus_count || receivers[i] >= bus_count) {
      return fail("`" + std::string(table) + "` row " + u64_text(i) + " references bus indices " +
                  pair_text(senders[i], receivers[i]) + " but there are " + u64_text(bus_count) +
                  " buses");
    }
  }
  return std::nullopt;
}

// First the solution table must be sound by itself, then it must match the grid row for row. Order
// and direction count: grid (0, 1) against solution (1, 0) is a mismatch. This lets
// opfdata_branches take the solved flows of row i for grid edge i. The grid columns must already
// be of equal length, as only the senders' length is compared here.
Check check_solution_edges(std::string_view table, const Indices& grid_senders,
                           const Indices& grid_receivers, const SolutionBranchEdges& solution,
                           std::size_t bus_count) {
  if (auto e = check_edge_table(table, solution.senders, solution.receivers,
                                solution.features.size(), bus_count)) {
    return e;
  }
  if (solution.senders.size() != grid_senders.size()) {
    return length_mismatch(table, "grid edges", grid_senders.size(), "solution edges",
                           solution.senders.size());
  }
  for (std::size_t i = 0; i < grid_senders.size(); ++i) {
    if (solution.senders[i] != grid_senders[i] || solution.receivers[i] != grid_receivers[i]) {
      return fail("`" + std::string(table) + "` row " + u64_text(i) +
                  " topology differs between grid " +
                  pair_text(grid_senders[i], grid_receivers[i]) + " and solution " +
                  pair_text(solution.senders[i], solution.receivers[i]));
    }
  }
  return std::nullopt;
}

// Gives the bus id for each node row, whatever order the links come in. Senders [1, 0] with
// receivers [4, 2] give [3, 5]: node 0 sits at bus 3 and node 1 at bus 5. There must be as many
// links as node rows, all in range and none repeated, so on success no slot is left empty. With no
// nodes and no links the result is an empty list.
TxResult<std::vector<net::BusNumber>> resolve_links(std::string_view table, const LinkEdges& links,
                                                    std::size_t node_rows, std::size_t bus_count) {
  if (links.receivers.size() != links.senders.size()) {
    return length_mismatch(table, "senders", links.senders.size(), "receivers",
                           links.receivers.size());
  }
  if (links.senders.size() != node_rows) {
    return length_mismatch(table, "links", links.senders.size(), "node rows", node_rows);
  }
  // Bus ids start at 1, so 0 marks an empty slot.
  std::vector<net::BusNumber> slots(node_rows, 0);
  for (std::size_t i = 0; i < links.senders.size(); ++i) {
    const std::uint64_t k = links.senders[i];
    const std::uint64_t j = links.receivers[i];
    if (k >= node_rows) {
      return fail("`" + std::string(table) + "` row " + u64_text(i) + " references node index " +
                  u64_text(k) + " but there are " + u64_text(node_rows) + " node rows");
    }
    if (j >= bus_count) {
      return fail("`" + std::string(table) + "` row " + u64_text(i) + " references bus index " +
                  u64_text(j) + " but there are " + u64_text(bus_count) + " buses");
    }
    // Without this test a second link would silently move the node, and another node would be left
    // at 0, which the generator code would then use as a bus id.
    if (slots[k] != 0) {
      return fail("`" + std::string(table) + "` contains more than one link for node index " +
                  u64_text(k));
    }
    // The added 1 turns the row index into a bus id and also keeps a link to bus row 0 distinct
    // from an empty slot.
    slots[k] = j + 1;
  }
  return slots;
}

// Pushes one finding that names all unknown members of one object, or none if there are none.
// Members a and b under the path grid are listed as grid.a and grid.b; an empty path, used for the
// document itself, leaves out the dot.
void report_unknown_fields(std::string_view path, const Extra& extra,
                           collect::FindingCollector& findings) {
  if (extra.empty()) return;
  std::string list;
  for (const auto& m : extra) {
    if (!list.empty()) list += ", ";
    list += '`';
    if (!path.empty()) {
      list += path;
      list += '.';
    }
    list += m.key;
    list += '`';
  }
  collect::push_finding(findings, codes::READ_OPFDATA_FIELD_DROPPED,
                        "OPFData fields " + list +
                            " are not part of the published schema; they remain in the retained "
                            "source but are not represented in the canonical snapshot");
}

// Hands out one bus per call. An empty optional inside a successful result means the rows are used
// up, while an error means a bad row. The solution table is read at the same index without a
// length check, so both tables must have equal row counts beforehand.
TxResult<std::optional<net::Bus>> BusRows::next_bus() {
  if (position_ >= grid_.size()) return std::optional<net::Bus>();
  // The position moves on before the row is checked, so a refused row is not handed out again by a
  // later call.
  const std::size_t r = position_++;
  const auto g = grid_.row(r);
  const auto s = solution_.row(r);
  const double t = g[1];
  net::Bus bus;
  // The type is stored as a float and compared exactly. A value such as 2.5, or NaN, which equals
  // nothing, reaches the refusal at the end.
  if (t == 1.0) {
    bus.kind = net::BusType::pq;
  } else if (t == 2.0) {
    bus.kind = net::BusType::pv;
  } else if (t == 3.0) {
    bus.kind = net::BusType::ref;
  } else if (t == 4.0) {
    bus.kind = net::BusType::isolated;
  } else {
    return fail("`grid.nodes.bus` row " + u64_text(r) + " has invalid bus type " + plain(t) +
                "; expected 1, 2, 3, or 4");
  }
  // Ids are the row number plus 1. resolve_links and opfdata_branches apply the same shift to
  // their indices, and the generator code goes back from id to row by subtracting 1, so these must
  // change together.
  bus.id = r + 1;
  bus.base_kv = g[0];
  bus.vmin = g[2];
  bus.vmax = g[3];
  // The solution row holds the angle first and the magnitude second. The angle is converted to
  // degrees; the magnitude is stored as it is.
  bus.va = s[0] * kToDegrees;
  bus.vm = s[1];
  bus.area = 1;
  bus.zone = 1;
  return std::optional<net::Bus>(std::move(bus));
}

namespace {

// The system base from `grid.context` (shape [1, 1, 1], positive and
// finite), once the grid and solution tables agree in length and every
// edge names existing buses.
TxResult<double> checked_base(const Grid& grid, const Solution& sol) {
  // Each step stops at the first problem, so the order decides which error a document with several
  // gets. The grid edge tables are checked before the solution ones because check_solution_edges
  // relies on their columns having equal length.
  const auto& ctx = grid.context;
  const std::size_t a = ctx.size();
  // Each length is looked up only if the level above has an element, so an empty context is
  // reported as [0, 0, 0] and not read out of bounds.
  const std::size_t b = a == 0 ? 0 : ctx[0].size();
  const std::size_t c = b == 0 ? 0 : ctx[0][0].size();
  if (a != 1 || b != 1 || c != 1) {
    return fail("`grid.context` must have shape [1, 1, 1], got outer lengths [" + u64_text(a) +
                ", " + u64_text(b) + ", " + u64_text(c) + "]");
  }
  const double base = ctx[0][0][0];
  // Written as a negated comparison so that NaN is refused together with zero and negative values;
  // infinity passes that part and is caught by isfinite. Every power in the network is multiplied
  // by this number.
  if (!(base > 0.0) || !std::isfinite(base)) {
    return fail("`grid.context` baseMVA must be positive and finite, got " + plain(base));
  }

  // 4. Node counts.
  if (grid.nodes.bus.size() != sol.nodes.bus.size()) {
    return length_mismatch("nodes.bus", "grid rows", grid.nodes.bus.size(), "solution rows",
                           sol.nodes.bus.size());
  }
  if (grid.nodes.generator.size() != sol.nodes.generator.size()) {
    return length_mismatch("nodes.generator", "grid rows", grid.nodes.generator.size(),
                           "solution rows", sol.nodes.generator.size());
  }
  const std::size_t nbus = grid.nodes.bus.size();
  // 5, 6. Edge tables.
  const AcLineEdges& lines = grid.edges.ac_line;
  const TransformerEdges& xfmrs = grid.edges.transformer;
  if (auto e = check_edge_table("grid.edges.ac_line", lines.senders, lines.receivers,
                                lines.features.size(), nbus)) {
    return std::move(*e);
  }
  if (auto e = check_edge_table("grid.edges.transformer", xfmrs.senders, xfmrs.receivers,
                                xfmrs.features.size(), nbus)) {
    return std::move(*e);
  }
  if (auto e = check_solution_edges("solution.edges.ac_line", lines.senders, lines.receivers,
                                    sol.edges.ac_line, nbus)) {
    return std::move(*e);
  }
  if (auto e = check_solution_edges("solution.edges.transformer", xfmrs.senders, xfmrs.receivers,
                                    sol.edges.transformer, nbus)) {
    return std::move(*e);
  }
  return base;
}

// Members outside the schema, named where they sit.
void report_unknown_members(const OpfDataDocument& doc, collect::FindingCollector& findings) {
  // Each object that can hold unknown members is named with its full path, and each one with any
  // gets a finding of its own. A new record with an extra field needs a line here, or its unknown
  // members would go unreported.
  const Grid& grid = doc.grid;
  const Solution& sol = doc.solution;
  const AcLineEdges& lines = grid.edges.ac_line;
  const TransformerEdges& xfmrs = grid.edges.transformer;
  report_unknown_fields("", doc.extra, findings);
  report_unknown_fields("grid", grid.extra, findings);
  report_unknown_fields("grid.nodes", grid.nodes.extra, findings);
  report_unknown_fields("grid.edges", grid.edges.extra, findings);
  report_unknown_fields("grid.edges.ac_line", lines.extra, findings);
  report_unknown_fields("grid.edges.transformer", xfmrs.extra, findings);
  report_unknown_fields("grid.edges.generator_link", grid.edges.generator_link.extra, findings);
  report_unknown_fields("grid.edges.load_link", grid.edges.load_link.extra, findings);
  report_unknown_fields("grid.edges.shunt_link", grid.edges.shunt_link.extra, findings);
  report_unknown_fields("solution", sol.extra, findings);
  report_unknown_fields("solution.nodes", sol.nodes.extra, findings);
  report_unknown_fields("solution.edges", sol.edges.extra, findings);
  report_unknown_fields("solution.edges.ac_line", sol.edges.ac_line.extra, findings);
  report_unknown_fields("solution.edges.transformer", sol.edges.transformer.extra, findings);
  report_unknown_fields("metadata", doc.metadata.extra, findings);

}

// The generators: solved pg/qg, limits and costs in MW, the voltage
// setpoint the solved terminal-bus voltage; the grid's initial values go to
// the solution's initial columns.
std::vector<net::Generator> opfdata_generators(const Grid& grid, const Solution& sol,
                                               const std::vector<net::BusNumber>& gen_bus,
                                               const std::vector<net::Bus>& buses, double base,
                                               OpfDataSolution& out) {
  // This length also bounds the solution rows and gen_bus: checked_base compared the two tables
  // and resolve_links returned one bus per generator row.
  const std::size_t ngen = grid.nodes.generator.size();
  std::vector<net::Generator> gens;
  gens.reserve(ngen);
  out.initial_generator_active_power.reserve(ngen);
  out.initial_generator_reactive_power.reserve(ngen);
  out.initial_generator_voltage_setpoint.reserve(ngen);
  for (std::size_t i = 0; i < ngen; ++i) {
    const auto g = grid.nodes.generator.row(i);
    const auto s = sol.nodes.generator.row(i);
    net::Generator gen;
    gen.bus = gen_bus[i];
    // Active and reactive output come from the solution row, the limits from the grid row. With a
    // base of 100, a solved 0.4 becomes 40 MW.
    gen.pg = s[0] * base;
    gen.qg = s[1] * base;
    gen.pmin = g[2] * base;
    gen.pmax = g[3] * base;
    gen.qmin = g[5] * base;
    gen.qmax = g[6] * base;
    // Bus ids run from 1 in list order, so id minus 1 is the position in buses. The list must
    // therefore be complete and unsorted when this runs.
    gen.vg = buses[gen.bus - 1].vm;
    gen.mbase = g[0];
    gen.in_service = true;
    gen.voltage_regulation_on = true;
    gen.energy_source = net::EnergySource::other;
    // Highest power first: quadratic, linear, constant, the same columns objective_term uses. They
    // refer to per-unit output while pg above is in MW, so they are rescaled with the base to go
    // with it.
    const double coeffs[3] = {g[8], g[9], g[10]};
    net::GenCost cost;
    cost.model = 2;
    cost.ncost = 3;
    cost.coeffs = normalize::cost_from_per_unit(coeffs, 2, base);
    gen.cost = std::move(cost);
    gens.push_back(std::move(gen));
    // The grid's starting values are kept in generator order, next to the solved ones. The two
    // powers are scaled by the base; the voltage setpoint is not, just like vg.
    out.initial_generator_active_power.push_back(g[1] * base);
    out.initial_generator_reactive_power.push_back(g[4] * base);
    out.initial_generator_voltage_setpoint.push_back(g[7]);
  }

  return gens;
}

// The loads, in MW and MVAr.
std::vector<net::Load> opfdata_loads(const Grid& grid, const std::vector<net::BusNumber>& load_bus,
                                     double base) {
  std::vector<net::Load> loads;
  loads.reserve(grid.nodes.load.size());
  for (std::size_t i = 0; i < grid.nodes.load.size(); ++i) {
    const auto row = grid.nodes.load.row(i);
    net::Load load;
    load.bus = load_bus[i];
    load.p = row[0] * base;
    load.q = row[1] * base;
    loads.push_back(std::move(load));
  }
  return loads;
}

// The shunts, in MW and MVAr at unit voltage.
std::vector<net::Shunt> opfdata_shunts(const Grid& grid,
                                       const std::vector<net::BusNumber>& shunt_bus, double base) {
  std::vector<net::Shunt> shunts;
  shunts.reserve(grid.nodes.shunt.size());
  for (std::size_t i = 0; i < grid.nodes.shunt.size(); ++i) {
    const auto row = grid.nodes.shunt.row(i);
    net::Shunt shunt;
    shunt.bus = shunt_bus[i];
    // Susceptance comes first in the row and conductance second. With a base of 100, the row
    // [0.19, 0] gives b = 19 and g = 0.
    shunt.b = row[0] * base;
    shunt.g = row[1] * base;
    shunts.push_back(std::move(shunt));
  }

  return shunts;
}

// The AC lines, then the transformers, as branches with their solved flows
// (ratings in MVA, angles in degrees).
std::vector<net::Branch> opfdata_branches(const Grid& grid, const Solution& sol, double base) {
  const AcLineEdges& lines = grid.edges.ac_line;
  const TransformerEdges& xfmrs = grid.edges.transformer;
  std::vector<net::Branch> branches;
  // Lines come first and transformers follow, so transformer row i is branch number of lines + i.
  // The branch flow lists of the solution are filled in this same order.
  branches.reserve(lines.senders.size() + xfmrs.senders.size());
  // The solution row states the to end before the from end: active and reactive at the to end,
  // then the same pair at the from end. With a base of 100, the row [-0.5, 0.1, 0.52, -0.08] gives
  // pt = -50, qt = 10, pf = 52 and qf = -8.
  auto solved = [&](net::Branch& br, std::span<const double, 4> f) {
    br.solution = net::BranchSolution{
        .pf = f[2] * base, .qf = f[3] * base, .pt = f[0] * base, .qt = f[1] * base};
  };
  for (std::size_t i = 0; i < lines.senders.size(); ++i) {
    const auto f = lines.features.row(i);
    net::Branch br;
    br.from = lines.senders[i] + 1;
    br.to = lines.receivers[i] + 1;
    br.angmin = f[0] * kToDegrees;
    br.angmax = f[1] * kToDegrees;
    // The charging of each end is kept apart and br.b holds their sum: ends of 0.02 and 0.03 give
    // b = 0.05. The document has no conductance column for the ends, so those are zero.
    br.charging = net::BranchCharging{.g_fr = 0.0, .b_fr = f[2], .g_to = 0.0, .b_to = f[3]};
    br.b = f[2] + f[3];
    br.r = f[4];
    br.x = f[5];
    br.rate_a = f[6] * base;
    br.rate_b = f[7] * base;
    br.rate_c = f[8] * base;
    // A line row has no ratio or shift column, so both fields are set to zero here; transformers
    // take theirs from the row.
    br.tap = 0.0;
    br.shift = 0.0;
    solved(br, sol.edges.ac_line.features.row(i));
    branches.push_back(std::move(br));
  }
  for (std::size_t i = 0; i < xfmrs.senders.size(); ++i) {
    // The columns are laid out differently from those of a line: resistance, reactance and ratings
    // start two places earlier, ratio and shift follow, and the charging of the two ends comes
    // last.
    const auto f = xfmrs.features.row(i);
    net::Branch br;
    br.from = xfmrs.senders[i] + 1;
    br.to = xfmrs.receivers[i] + 1;
    br.angmin = f[0] * kToDegrees;
    br.angmax = f[1] * kToDegrees;
    br.r = f[2];
    br.x = f[3];
    br.rate_a = f[4] * base;
    br.rate_b = f[5] * base;
    br.rate_c = f[6] * base;
    br.tap = f[7];
    br.shift = f[8] * kToDegrees;
    br.charging = net::BranchCharging{.g_fr = 0.0, .b_fr = f[9], .g_to = 0.0, .b_to = f[10]};
    br.b = f[9] + f[10];
    solved(br, sol.edges.transformer.features.row(i));
    branches.push_back(std::move(br));
  }

  return branches;
}

// What the snapshot leaves out (the generators' initial values) or makes up
// (ids, areas, frequency).
void note_opfdata_snapshot(std::size_t ngen, std::size_t nbus,
                           collect::FindingCollector& findings) {
  // A document without generators has no initial values to speak of, so it gets only the second
  // finding, which is pushed for every document.
  if (ngen > 0) {
    collect::push_finding(
        findings, codes::READ_OPFDATA_RETAINED_SOURCE_ONLY,
        "OPFData generator pg/qg/vg grid features are solver initial values; the canonical "
        "snapshot uses solved pg/qg and terminal-bus voltage, so the initial values are carried "
        "in the parsed solution's initial generator columns instead of the network snapshot");
  }
  collect::push_finding(findings, codes::READ_OPFDATA_VALUE_INFERRED,
                        "OPFData does not carry original bus IDs/names, areas/zones, or base "
                        "frequency; synthesized IDs 1.." +
                            u64_text(nbus) + ", area/zone 1, and " + plain(kBaseFrequency) + " Hz");

}

// The reported objective against the solved dispatch's costs: a
// disagreement beyond 1e-8 (relative) is named.
void check_objective(const OpfDataDocument& doc, collect::FindingCollector& findings) {
  const Grid& grid = doc.grid;
  const Solution& sol = doc.solution;
  const std::size_t ngen = grid.nodes.generator.size();
  // Negative zero is the exact neutral start for a floating-point sum: adding any first term gives
  // that term unchanged, even if it is itself negative zero.
  double evaluated = -0.0;
  for (std::size_t i = 0; i < ngen; ++i) {
    // Both the cost columns and the solved output are taken as the document states them, before
    // any scaling by the base, so the sum is comparable with the reported objective.
    evaluated =
        evaluated + objective_term(grid.nodes.generator.row(i), sol.nodes.generator.row(i)[0]);
  }
  const double o = doc.metadata.objective;
  // The tolerance grows with the larger of the two values but never falls below 1e-8: around 1000
  // it is 1e-5, around 0.5 it stays 1e-8. Non-finite values are tested separately because a
  // comparison with NaN is false and would look like agreement.
  const bool disagree =
      !std::isfinite(o) || !std::isfinite(evaluated) ||
      std::fabs(evaluated - o) > 1e-8 * std::max({std::fabs(o), std::fabs(evaluated), 1.0});
  if (disagree) {
    // A disagreement does not stop the read. The reported objective is still the one stored in the
    // solution; the evaluated sum appears only in this message.
    collect::push_finding(findings, codes::READ_OPFDATA_FIELD_DROPPED,
                          "`metadata.objective` is " + plain(o) +
                              ", but the solved generator dispatch and costs evaluate to " +
                              plain(evaluated));
  }

}

// The solution lists of the buses, branches and generators.
void fill_solution_lists(OpfDataSolution& out, const std::vector<net::Bus>& buses,
                         const std::vector<net::Branch>& branches,
                         const std::vector<net::Generator>& gens) {
  // The values are copied from the finished records, so they carry the network's units and order:
  // degrees for angles, and powers already multiplied by the base.
  const std::size_t nbus = buses.size();
  const std::size_t ngen = gens.size();
  out.bus_voltage_magnitude.reserve(nbus);
  out.bus_voltage_angle.reserve(nbus);
  for (const auto& bus : buses) {
    out.bus_voltage_magnitude.push_back(bus.vm);
    out.bus_voltage_angle.push_back(bus.va);
  }
  const std::size_t nbr = branches.size();
  out.branch_from_active_flow.reserve(nbr);
  out.branch_from_reactive_flow.reserve(nbr);
  out.branch_to_active_flow.reserve(nbr);
  out.branch_to_reactive_flow.reserve(nbr);
  for (const auto& br : branches) {
    // The branch solution is optional and is read here without a test. opfdata_branches sets it on
    // every branch it makes, and a branch from elsewhere would need one too.
    out.branch_from_active_flow.push_back(br.solution->pf);
    out.branch_from_reactive_flow.push_back(br.solution->qf);
    out.branch_to_active_flow.push_back(br.solution->pt);
    out.branch_to_reactive_flow.push_back(br.solution->qt);
  }
  out.generator_active_power.reserve(ngen);
  out.generator_reactive_power.reserve(ngen);
  for (const auto& g : gens) {
    out.generator_active_power.push_back(g.pg);
    out.generator_reactive_power.push_back(g.qg);
  }
}

}  // namespace

// Reads the whole document or returns the first error. Findings go to the caller's collector as
// they arise, so a read that fails on a bus type may already have left findings about unknown
// members there. Failures in the shape and link checks come before any finding is pushed.
TxResult<OpfDataRead> opfdata_read(std::string_view text, std::optional<std::string_view> name,
                                   collect::FindingCollector& findings) {
  // 1. Syntax.
  ParseResult parsed = parse_document(text);
  if (auto* f = std::get_if<ParseFailure>(&parsed)) {
    return fail("invalid OPFData schema: " + f->text);
  }
  // The document stays inside parsed, and the references below point into it, so parsed has to
  // outlive all of the building steps.
  const OpfDataDocument& doc = std::get<OpfDataDocument>(parsed);
  const Grid& grid = doc.grid;
  const Solution& sol = doc.solution;

  // 2 to 6. Context, base, and table shapes.
  auto checked = checked_base(grid, sol);
  if (!checked) return std::move(checked).error();
  const double base = checked.value();
  const std::size_t nbus = grid.nodes.bus.size();

  // 7. Links.
  auto gen_bus = resolve_links("grid.edges.generator_link", grid.edges.generator_link,
                               grid.nodes.generator.size(), nbus);
  if (!gen_bus) return std::move(gen_bus).error();
  auto load_bus =
      resolve_links("grid.edges.load_link", grid.edges.load_link, grid.nodes.load.size(), nbus);
  if (!load_bus) return std::move(load_bus).error();
  auto shunt_bus =
      resolve_links("grid.edges.shunt_link", grid.edges.shunt_link, grid.nodes.shunt.size(), nbus);
  if (!shunt_bus) return std::move(shunt_bus).error();


  // 8. Members outside the schema.
  report_unknown_members(doc, findings);

  // 9. Records.
  std::vector<net::Bus> buses;
  buses.reserve(nbus);
  BusRows rows(grid.nodes.bus, sol.nodes.bus);
  for (;;) {
    // Two levels to tell apart: the outer result fails on an invalid bus type, and the inner
    // optional is empty once all rows are done.
    auto next = rows.next_bus();
    if (!next) return std::move(next).error();
    if (!next.value()) break;
    buses.push_back(std::move(*next.value()));
  }

  OpfDataSolution out;
  const std::size_t ngen = grid.nodes.generator.size();
  // Needs the finished buses, because each generator takes its voltage setpoint from the solved
  // voltage of its bus. It also fills the initial generator columns of out.
  std::vector<net::Generator> gens = opfdata_generators(grid, sol, gen_bus.value(), buses, base, out);
  std::vector<net::Load> loads = opfdata_loads(grid, load_bus.value(), base);
  std::vector<net::Shunt> shunts = opfdata_shunts(grid, shunt_bus.value(), base);
  std::vector<net::Branch> branches = opfdata_branches(grid, sol, base);

  // 10 to 12. What the snapshot leaves out or makes up; the objective.
  note_opfdata_snapshot(ngen, nbus, findings);
  check_objective(doc, findings);

  // 13. The solution lists and the network.
  fill_solution_lists(out, buses, branches, gens);
  // Stored as reported and not scaled, even when check_objective has just found that the costs add
  // up to something else.
  out.objective = doc.metadata.objective;

  // The base that scaled the records is the one given to the network, so the two agree. A missing
  // name falls back to the format's own.
  auto network = net::BalancedNetwork::new_named(name.value_or("opfdata"), base);
  net::NetworkBody& body = network.make_mut();
  body.base_frequency = kBaseFrequency;
  body.source_format = net::SourceFormat::opfdata_json;
  // The records are moved away from here on, so the solution lists, which copy from buses,
  // branches and generators, have to be filled before this.
  body.buses.mut() = std::move(buses);
  body.loads.mut() = std::move(loads);
  body.shunts.mut() = std::move(shunts);
  body.branches.mut() = std::move(branches);
  body.generators.mut() = std::move(gens);
  return OpfDataRead{std::move(network), std::move(out)};
}

// Uses a collector of its own and returns its findings with the solution and the network. On
// failure only the error comes back, and findings gathered up to then are lost.
TxResult<OperatingPointRead> read_for_operating_point(std::string_view text) {
  collect::FindingCollector findings;
  auto read = opfdata_read(text, std::nullopt, findings);
  if (!read) return std::move(read).error();
  return OperatingPointRead{std::move(read.value().solution), std::move(read.value().network),
                            std::move(findings.findings)};
}

// Runs the same full read, with the same checks and findings, and keeps just the network. The
// separate solution record is discarded, though solved voltages, flows and dispatch remain in the
// network's records.
TxResult<net::BalancedNetwork> read_case(std::string_view text,
                                         std::optional<std::string_view> name,
                                         collect::FindingCollector& findings) {
  auto read = opfdata_read(text, name, findings);
  if (!read) return std::move(read).error();
  return std::move(read.value().network);
}

}  // namespace kelvane::tx::format::opfdata
