// A PyPSA folder with snapshots: a series of networks, or, when every
// applied series is a solved result, operating points over the first
// snapshot's network.
#pragma once

#include <variant>
#include <vector>

#include "core/collect/collection.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "prob/operating/operating_point.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::formats::pypsa {

using NetworkSeries = ::kelvane::core::collect::TimeSeries<tx::network::BalancedNetwork>;
using PointSeries = ::kelvane::core::collect::TimeSeries<operating::BalancedOperatingPoint>;

struct SnapshotRead {
  std::variant<NetworkSeries, PointSeries> series;
  std::vector<core::diagnostic::Diagnostic> findings;
};

core::error::Result<SnapshotRead> read_operating_point_series(const core::source::Source& source);

}  // namespace kelvane::prob::formats::pypsa
