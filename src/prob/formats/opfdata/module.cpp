/*
 * Turns the text of one OPFData sample into a module holding a checked AC OPF solution, stopping
 * at the first step that fails and handing the source back inside the error. The reader splits the
 * buffer into a network, solution columns and findings; the initial generator columns become a
 * one-point series whose value is attached to the instance. Bus injections and power-balance
 * residuals are worked out from the network tables plus the solution's voltages and flows, and go
 * into the result. Solution columns are read by table position, so they must line up with the bus
 * and branch tables.
 */
#include "prob/formats/opfdata/module.hpp"

#include <cmath>
#include <memory>
#include <unordered_map>

#include "core/module/read_records.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "prob/instance/instances.hpp"
#include "prob/operating/series.hpp"
#include "prob/solution/solutions.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::prob::formats::opfdata {
namespace {

namespace net = tx::network;
using core::Error;
using core::source::Source;

using BusIndex = std::unordered_map<net::BusNumber, std::size_t>;

BusIndex index_buses(const net::BalancedNetwork& network) {
  BusIndex index;
  index.reserve(network->buses->size());
  for (std::size_t i = 0; i < network->buses->size(); ++i) {
    // emplace keeps the first entry, so when two rows share a bus number, elements naming it are
    // booked on the earlier row.
    index.emplace((*network->buses)[i].id, i);
  }
  return index;
}

// The pointer refers into the index and is usable only while the index lives; null means that no
// bus has this number.
const std::size_t* find_bus(const BusIndex& index, net::BusNumber id) {
  auto it = index.find(id);
  return it == index.end() ? nullptr : &it->second;
}

core::Result<OpfDataModule> fail(Error e, Source source) {
  return std::move(e).retain_source(std::move(source));
}

}  // namespace

BusColumns bus_injections(const net::BalancedNetwork& network) {
  const std::size_t n = network->buses->size();
  BusColumns out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  if (n == 0) return out;
  const BusIndex index = index_buses(network);
  for (const net::Generator& g : *network->generators) {
    if (!g.in_service) continue;
    if (const std::size_t* b = find_bus(index, g.bus)) {
      out.active[*b] += g.pg;
      out.reactive[*b] += g.qg;
    }
  }
  // Load counts negative: a bus with in-service generation of 1.5 and load of 0.4 ends at 1.1.
  for (const net::Load& l : *network->loads) {
    if (!l.in_service) continue;
    if (const std::size_t* b = find_bus(index, l.bus)) {
      out.active[*b] -= l.p;
      out.reactive[*b] -= l.q;
    }
  }
  return out;
}

std::pair<double, double> power_balance_residuals(
    const net::BalancedNetwork& network, const tx::format::opfdata::OpfDataSolution& solution) {
  // Starts from the injections and takes away what shunts and branches draw; what remains at a bus
  // is its mismatch.
  BusColumns pq = bus_injections(network);
  if (pq.active.empty()) return {0.0, 0.0};
  const BusIndex index = index_buses(network);
  for (const net::Shunt& s : *network->shunts) {
    if (!s.in_service) continue;
    if (const std::size_t* b = find_bus(index, s.bus)) {
      const double vm = solution.bus_voltage_magnitude[*b];
      // The draw grows with the square of the solved voltage: s.g of 0.1 at a magnitude of 1.1
      // takes 0.121 from the active balance, while a positive s.b adds to the reactive one.
      pq.active[*b] -= s.g * vm * vm;
      pq.reactive[*b] += s.b * vm * vm;
    }
  }
  const auto& branches = *network->branches;
  // k is the row in the branch table and in the four flow columns alike. The two ends are booked
  // at their own buses, so losses need no separate term.
  for (std::size_t k = 0; k < branches.size(); ++k) {
    if (const std::size_t* b = find_bus(index, branches[k].from)) {
      pq.active[*b] -= solution.branch_from_active_flow[k];
      pq.reactive[*b] -= solution.branch_from_reactive_flow[k];
    }
    if (const std::size_t* b = find_bus(index, branches[k].to)) {
      pq.active[*b] -= solution.branch_to_active_flow[k];
      pq.reactive[*b] -= solution.branch_to_reactive_flow[k];
    }
  }
  double p_max = 0.0, q_max = 0.0;
  for (double p : pq.active) {
    if (std::fabs(p) > p_max) p_max = std::fabs(p);
  }
  for (double q : pq.reactive) {
    if (std::fabs(q) > q_max) q_max = std::fabs(q);
  }
  return {p_max, q_max};
}

core::Result<OpfDataModule> read_opfdata_module(Source source) {
  if (!source.declared_format()) {
    // Set before the first step that can fail, so a source retained by an error carries the format
    // too.
    source.set_declared_format(*core::ident::FormatId::parse("opfdata-json"));
  }
  auto buffer = source.primary_buffer();
  if (!buffer) return fail(std::move(buffer).error(), std::move(source));
  auto text = source_text_utf8(**buffer);
  if (!text) return fail(std::move(text).error(), std::move(source));
  auto read = tx::format::opfdata::read_for_operating_point(*text);
  if (!read) return fail(tx::tx_error_to_error(read.error()), std::move(source));
  tx::format::opfdata::OperatingPointRead parts = std::move(read).value();

  // Runs before the network goes to the series builder and the instance, so both receive it with
  // its ids filled.
  net::fill_component_ids(parts.network);

  operating::BalancedSeriesInput input;
  auto label = kelvane::core::collect::TimePoint::from_label("solver initial");
  if (!label) return fail(std::move(label).error(), std::move(source));
  input.time_points.push_back(std::move(*label));
  auto dense = [](const char* name, std::vector<double> values) {
    return operating::QuantityInput{name, operating::DenseInput{std::move(values)}};
  };
  const auto& sol = parts.solution;
  input.quantities.push_back(dense("generator_active_power", sol.initial_generator_active_power));
  input.quantities.push_back(
      dense("generator_reactive_power", sol.initial_generator_reactive_power));
  input.quantities.push_back(
      dense("generator_voltage_setpoint", sol.initial_generator_voltage_setpoint));
  input.network = parts.network;
  auto series = operating::balanced::build_operating_point_series(std::move(input));
  if (!series) return fail(std::move(series).error(), std::move(source));
  instance::BalancedOperatingPoint point = series->values->front();

  // Both calls take generation and load from the network tables, not from the solution's generator
  // columns.
  const auto [p_mismatch, q_mismatch] = power_balance_residuals(parts.network, sol);
  BusColumns injections = bus_injections(parts.network);

  auto built = instance::new_ac_opf_instance(parts.network);
  if (!built) return fail(std::move(built).error(), std::move(source));
  auto instance = std::make_shared<const instance::AcOpfInstance>(
      instance::ac_opf_with_initial_point(std::move(*built), std::move(point)));

  auto solved = solution::check_ac_opf_values(
      std::move(instance), solution::Termination::not_reported, sol.bus_voltage_magnitude,
      sol.bus_voltage_angle, std::move(injections.active), std::move(injections.reactive),
      sol.branch_from_active_flow, sol.branch_from_reactive_flow, sol.branch_to_active_flow,
      sol.branch_to_reactive_flow, sol.generator_active_power, sol.generator_reactive_power, {},
      sol.objective);
  if (!solved) return fail(std::move(solved).error(), std::move(source));
  solved->residuals.max_active_power_mismatch = p_mismatch;
  solved->residuals.max_reactive_power_mismatch = q_mismatch;

  return core::module::record_read_sources(value::ModuleValue(std::move(*solved)),
                                           std::move(source), std::move(parts.findings));
}

}  // namespace kelvane::prob::formats::opfdata
