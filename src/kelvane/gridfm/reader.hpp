// The GridFM dataset reader: a directory of bus_data, gen_data and
// branch_data Parquet tables (at the root, under raw/ or under one
// <case>/raw/) with an optional gridfm_meta.json, read as a scenario set of
// balanced networks, one per scenario number of the bus table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/parquet/parquet.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/module.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::gridfm {

// The dataset prefix ("", "raw/" or "<case>/raw/"), or the location refusal.
tx::TxResult<std::string> locate_dataset(const std::vector<std::string>& listing);

struct ManifestValues {
  std::string case_name;
  double base_mva = 100.0;
};
ManifestValues read_manifest(const core::source::Source& source, const std::string& prefix,
                             std::vector<core::diagnostic::Diagnostic>& findings);
// The manifest step on the acquired bytes: the values it states over the
// defaults in `out`, a VALUE_DEFAULTED finding for each one it cannot give.
ManifestValues manifest_values(std::string_view bytes, ManifestValues out,
                               std::vector<core::diagnostic::Diagnostic>& findings);
std::string default_case_name(const std::string& prefix, const core::source::Source& source);

tx::TxResult<core::parquet::Table> read_parquet_file(const core::source::Source& source,
                                                     const std::string& prefix,
                                                     std::string_view file);
tx::TxResult<std::vector<double>> read_f64_column(const core::parquet::Table& t,
                                                  std::string_view name);
tx::TxResult<std::vector<std::int64_t>> read_i64_column(const core::parquet::Table& t,
                                                        std::string_view name);

// The whole read: the module holding "kelvane.ScenarioSet<kelvane.BalancedNetwork>".
core::Result<Module> read_gridfm_dataset(core::source::Source source);

}  // namespace kelvane::gridfm
