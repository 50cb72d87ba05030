// The GridFM dataset export: a batch of balanced network snapshots written
// as the Parquet tables bus_data, gen_data, branch_data and y_bus_data plus
// the manifest gridfm_meta.json, all under "raw/", with every loss of the
// format reported as a finding. Pure: the files come back as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "matrix/error.hpp"
#include "tx/format/emit/cost_policy.hpp"
#include "tx/indexed/index.hpp"

namespace kelvane::matrix::io::gridfm {

using error::MatrixError;
using error::MatrixResult;

struct ScenarioEntry {
  tx::network::BalancedNetwork network;
  std::int64_t scenario = 0;
};

// The snapshots as a batch numbered base, base + 1, ... in order;
// ScenarioIdOverflow when a number passes the signed 64-bit range.
MatrixResult<std::vector<ScenarioEntry>> number_snapshots(
    std::vector<tx::network::BalancedNetwork> networks, std::int64_t base);

struct GridfmExportOptions {
  // The policy carries the cost patch rows.
  tx::format::GenCostPolicy cost_policy;
  bool write_y_bus = true;
  bool include_taps = true;
  bool include_shifts = true;
};

// One prepared snapshot: the star-expanded, indexed network, its scenario id
// and the dense index of its single reference bus.
struct GridfmSnapshot {
  tx::indexed::IndexedNetwork indexed;
  std::int64_t scenario = 0;
  std::size_t reference_bus = 0;
};

struct NamedFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

struct GridfmExport {
  std::vector<NamedFile> artifacts;  // paths under "raw/"
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  std::uint64_t dropped_zero_impedance = 0;
  std::uint64_t zeroed_cost_gens = 0;
  std::uint64_t missing_cost_gens = 0;
  std::uint64_t unsupported_cost_gens = 0;
  std::uint64_t synthesized_gen_costs = 0;
  std::uint64_t patched_gen_costs = 0;
};

// (cp0, cp1, cp2) of a generator cost; zeros when it is not representable.
std::array<double, 3> quadratic_cost(const std::optional<tx::network::GenCost>& cost);
bool cost_representable(const tx::network::GenCost& cost);

MatrixResult<GridfmExport> export_batch(const std::vector<ScenarioEntry>& batch,
                                        const GridfmExportOptions& options,
                                        std::uint64_t synthesized, std::uint64_t patched);
MatrixResult<GridfmExport> export_dataset(const std::vector<ScenarioEntry>& batch,
                                          const GridfmExportOptions& options);

// The manifest document (indented JSON, no final newline).
struct GridfmManifest {
  std::string case_name;
  double base_mva = 100.0;
  std::int64_t scenario = 0;
  std::uint64_t n_scenarios = 0;
  std::uint64_t n_buses = 0, n_branches = 0, n_branches_in_service = 0, n_gens = 0;
  std::uint64_t reference_bus = 0;
  std::uint64_t dropped_zero_impedance = 0;
  std::uint64_t missing_cost_gens = 0, unsupported_cost_gens = 0;
  tx::format::GenCostPolicy cost_policy;
  std::uint64_t synthesized_gen_costs = 0, patched_gen_costs = 0;
  std::vector<std::string> files;
};
std::string manifest_json(const GridfmManifest& m);

// The three-winding transformers of a batch, which GridFM has no table
// for: those in service are written as their star (a star bus and three
// branches), those out of service are dropped; counted over every
// snapshot, with the ids of the first ones.
struct ThreeWindingCounts {
  std::uint64_t stars = 0, dropped = 0;
  std::vector<std::string> star_ids, dropped_ids;
};

std::vector<core::diagnostic::Diagnostic> collect_findings(const std::vector<GridfmSnapshot>& snaps,
                                                           bool include_taps, bool include_shifts,
                                                           std::uint64_t missing_cost_gens,
                                                           std::uint64_t unsupported_cost_gens,
                                                           const ThreeWindingCounts& three_winding = {});

}  // namespace kelvane::matrix::io::gridfm
