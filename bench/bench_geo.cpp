// Geographic layers: reading a 200,000-feature GeoJSON and a 200,000-row
// coordinate CSV into layers, writing the canonical text, and placing a
// 200,000-feature layer on a 100,000-bus network.
#include <cstdio>
#include <string>

#include "bench_common.hpp"
#include "tx/geo/layer/geojson.hpp"
#include "tx/geo/layer/placement.hpp"
#include "tx/geo/layer/sidecar.hpp"

using namespace kelvane;
namespace layer = tx::geo::layer;

// Both texts are built in full before the first clock starts, so no figure includes making the
// input. The layer kept from the GeoJSON read is then what gets written and placed, while the CSV
// read is timed and its result dropped.
int main() {
  constexpr int kFeatures = 200'000;
  std::string csv = "bus,x,y\n";
  std::string gj = R"({"type": "FeatureCollection", "features": [)";
  for (int i = 0; i < kFeatures; ++i) {
    // x runs from -10.00 to 9.99 and y from 40.00 to 59.98; as 1000 divides 2000, the pairs repeat
    // every 2000 features, so 100 features share each point (i = 0 and i = 2000 both give -10,
    // 40).
    const double x = -10.0 + (i % 2000) * 0.01, y = 40.0 + (i % 1000) * 0.02;
    csv += std::to_string(i + 1) + "," + std::to_string(x) + "," + std::to_string(y) + "\n";
    if (i) gj += ",";
    gj += R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [)" +
          std::to_string(x) + ", " + std::to_string(y) + R"(]}, "properties": {"id": ")" +
          std::to_string(i + 1) + R"(", "name": "Bus )" + std::to_string(i + 1) + R"("}})";
  }
  gj += "]}";

  layer::GeoReadState state;
  const double t_json =
      bench::seconds_per_run([&] { state = layer::read_geo_sidecar(gj, "layer.geojson").value(); });
  std::printf("read GeoJSON %d features: %.1f ms (%.1f MB/s)\n", kFeatures, t_json * 1e3,
              gj.size() / t_json / 1e6);
  const double t_csv =
      bench::seconds_per_run([&] { (void)layer::read_geo_sidecar(csv, "coords.csv").value(); });
  std::printf("read CSV %d rows: %.1f ms (%.1f MB/s)\n", kFeatures, t_csv * 1e3,
              csv.size() / t_csv / 1e6);
  std::string text;
  const double t_write = bench::seconds_per_run([&] { text = layer::write_geojson(state.layer); });
  std::printf("write canonical GeoJSON: %.1f ms (%zu bytes)\n", t_write * 1e3, text.size());

  const tx::network::BalancedNetwork network = bench::synthetic(100'000);
  const double t_apply = bench::seconds_per_run([&] {
    // Each run places on a fresh copy, so no run meets what an earlier one left behind; the
    // copying is part of the figure.
    tx::network::BalancedNetwork copy = network;
    (void)layer::apply_to_network(copy, state.layer);
  });
  std::printf("place %d features on 100000 buses: %.1f ms (%.2f M features/s)\n", kFeatures,
              t_apply * 1e3, kFeatures / t_apply / 1e6);
  return 0;
}
