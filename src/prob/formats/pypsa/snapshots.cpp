/*
 * Reads the snapshots of a PyPSA source and returns them in one of two forms, together with the
 * reader's findings. When set points vary, or there is no series at all, the result is a time
 * series of whole networks. Otherwise bus, generator and load values are flattened into dense
 * columns, and the builder turns them into operating points over the first snapshot's network.
 */
#include "prob/formats/pypsa/snapshots.hpp"

#include "prob/operating/series.hpp"
#include "tx/format/pypsa/reader.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::prob::formats::pypsa {

namespace net = tx::network;

core::error::Result<SnapshotRead> read_operating_point_series(const core::source::Source& source) {
  // Identities are filled once, on the static network every snapshot is
  // made from, so the snapshots share them (and their tables).
  auto read = tx::format::pypsa::read_snapshots(source, true);
  if (!read) return tx::tx_error_to_error(read.error());
  auto& snap = read.value();
  std::vector<net::BalancedNetwork> networks(snap.series.values->begin(),
                                             snap.series.values->end());
  std::vector<::kelvane::core::collect::TimePoint> points(snap.series.time_points->begin(),
                                                          snap.series.time_points->end());
  // The six columns built below hold no set points, so a source with set-point series keeps its
  // networks whole.
  if (snap.has_set_point_series || !snap.has_series) {
    auto series =
        ::kelvane::core::collect::make_time_series(std::move(points), std::move(networks));
    if (!series) return std::move(series).error();
    return SnapshotRead{std::move(*series), std::move(snap.findings)};
  }
  const std::size_t count = networks.size();
  std::vector<double> vm, va, pg, qg, pl, ql;
  // Columns grow snapshot by snapshot and, within one, in table order: two snapshots of three
  // buses give six voltages, the second snapshot starting at index 3.
  for (const auto& n : networks) {
    for (const auto& b : *n->buses) {
      vm.push_back(b.vm);
      // Degrees to radians by the factor pi/180: 90 becomes about 1.5708.
      va.push_back(b.va * 0.017453292519943295);
    }
    for (const auto& g : *n->generators) {
      pg.push_back(g.pg);
      qg.push_back(g.qg);
    }
    for (const auto& l : *n->loads) {
      pl.push_back(l.p);
      ql.push_back(l.q);
    }
  }
  operating::BalancedSeriesInput input;
  input.time_points = std::move(points);
  auto dense = [](const char* name, std::vector<double> values) {
    return operating::QuantityInput{name, operating::DenseInput{std::move(values)}};
  };
  input.quantities.push_back(dense("bus_voltage_magnitude", std::move(vm)));
  input.quantities.push_back(dense("bus_voltage_angle", std::move(va)));
  input.quantities.push_back(dense("generator_active_power", std::move(pg)));
  input.quantities.push_back(dense("generator_reactive_power", std::move(qg)));
  input.quantities.push_back(dense("load_active_power", std::move(pl)));
  input.quantities.push_back(dense("load_reactive_power", std::move(ql)));
  (void)count;
  input.network = networks.front();
  auto built = operating::balanced::build_operating_point_series(std::move(input));
  if (!built) return std::move(built).error();
  return SnapshotRead{std::move(*built), std::move(snap.findings)};
}

}  // namespace kelvane::prob::formats::pypsa
