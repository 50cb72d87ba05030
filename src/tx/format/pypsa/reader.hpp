// The PyPSA CSV folder readers: the static network of a folder, whether a
// folder holds a time series, and the snapshot series.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/collect/collection.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/pypsa/csv.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::pypsa {

enum class SeriesKind : std::uint8_t {
  LoadP = 0,
  LoadQ = 1,
  GenP = 2,
  GenQ = 3,
  GenPMaxPu = 4,
  GenPMinPu = 5,
  GenVSet = 6,
  BusVm = 7,
  BusVa = 8,
};
enum class SeriesRole : std::uint8_t { Result = 0, SetPoint = 1 };

std::optional<std::pair<SeriesKind, SeriesRole>> classify_series_file(std::string_view component,
                                                                      std::string_view attribute);

using ConsumedNames = std::set<std::string, std::less<>>;

// True when the folder holds a recognised series file or two or more
// snapshots.
TxResult<bool> read_entry(const FolderView& folder);
TxResult<bool> read_entry(const core::source::Source& source);

TxResult<network::BalancedNetwork> read_folder(const FolderView& folder,
                                               collect::FindingCollector& findings,
                                               const ConsumedNames& consumed);
TxResult<network::BalancedNetwork> read_folder(const core::source::Source& source,
                                               const std::vector<std::string>& entries,
                                               collect::FindingCollector& findings);

struct SnapshotSeries {
  std::vector<core::diagnostic::Diagnostic> findings;
  kelvane::core::collect::TimeSeries<network::BalancedNetwork> series;
  bool has_set_point_series = false;
  bool has_series = false;
};

// With `fill_ids`, the static network gets its generated component
// identities before the snapshots are made, so every snapshot shares them.
TxResult<SnapshotSeries> read_snapshots(const FolderView& folder, bool fill_ids = false);
TxResult<SnapshotSeries> read_snapshots(const core::source::Source& source, bool fill_ids = false);

// The number of threads a series read makes its snapshots' tables on; 0,
// the default, chooses by their size and the idle processors. The tables
// are the same whatever the number.
void set_snapshot_threads(std::size_t threads);

}  // namespace kelvane::tx::format::pypsa
