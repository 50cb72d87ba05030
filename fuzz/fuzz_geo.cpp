// The geographic readers on any bytes: the sidecar reader in both forms (the
// first byte picks the name hint), the canonical text of what it read read
// back to the same layer, placement of that layer on a small network, the
// stored layer record on both roads, and the BMOPF side data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "dist/format/bmopf/geo_sideload.hpp"
#include "kelvane/stored/geo_layer.hpp"
#include "tx/geo/layer/geojson.hpp"
#include "tx/geo/layer/placement.hpp"
#include "tx/geo/layer/sidecar.hpp"

using namespace kelvane;
namespace json = core::json;
using Layer = stored::engine::Rec<tx::geo::GeoLayer>;
namespace layer = tx::geo::layer;

namespace {

tx::network::BalancedNetwork small_network() {
  tx::network::BalancedNetwork n("f", 100.0);
  auto& body = n.make_mut();
  for (std::uint64_t i = 1; i <= 4; ++i) {
    tx::network::Bus b;
    b.id = i;
    b.name = "B" + std::to_string(i);
    body.buses.mut().push_back(b);
  }
  tx::network::Branch br;
  br.from = 1;
  br.to = 2;
  body.branches.mut().push_back(br);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* kHints[] = {nullptr, "a.csv", "a.json", "a.geojson"};
  const char* hint = kHints[data[0] % 4];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The reader receives text: its callers refuse bytes that are not UTF-8.
  const bool utf8 = core::text::is_valid_utf8(text);
  auto read = layer::read_geo_sidecar(utf8 ? text : std::string_view(),
                                      hint ? std::optional<std::string_view>(hint) : std::nullopt);
  if (read.ok()) {
    const tx::geo::GeoLayer& l = read.value().layer;
    const std::string canonical = layer::write_geojson(l);
    auto back = layer::read_geo_sidecar(canonical, std::nullopt);
    if (!back.ok()) std::abort();
    tx::network::BalancedNetwork n = small_network();
    auto report = layer::apply_to_network(n, l);
    if (report.matched_buses + report.matched_branches + report.unmatched_features !=
        l.features.size())
      std::abort();
  }

  // The stored record on the text road, then on the buffered road.
  {
    json::Reader r(text);
    auto v = Layer::read(r);
    if (v.ok()) {
      std::string out;
      {
        json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings});
        Layer::write(w, *v);
      }
      json::Reader again(out);
      auto w2 = Layer::read(again);
      if (!w2.ok()) std::abort();
      (void)stored::check_geo_layer(*w2);
    }
  }
  {
    json::Reader r(text);
    auto b = json::capture(r);
    if (b.ok()) {
      json::BufferedValue copy = *b;
      (void)Layer::read_buf(*b);
      (void)dist::format::bmopf::geo::deserialize_dist_canvas(copy);
      auto tree = json::to_value(std::move(copy));
      dist::model::MulticonductorNetworkTables t;
      t.buses.push_back(dist::model::DistBus{});
      t.buses.back().id = "B1";
      dist::model::MulticonductorNetwork net(std::move(t));
      dist::collect::Findings findings;
      dist::format::bmopf::geo::GeoSideloadContext ctx{
          (data[0] & 4) != 0, dist::format::bmopf::geo::SideloadIndex::of(net), &net, false,
          &findings};
      dist::format::bmopf::geo::read_geojson_sideload(ctx, (data[0] & 8) ? "bus" : "line", "B1",
                                                      tree);
      (void)dist::format::bmopf::geo::geojson_feature_key(tree);
    }
  }
  return 0;
}
