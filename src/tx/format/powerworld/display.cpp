// The starting geographic layer of a decoded display: its canvas and one
// point per substation.
#include "tx/format/powerworld/display.hpp"

#include "core/num/format.hpp"

namespace kelvane::tx::format::powerworld::pwd {

geo::GeoLayer display_geo_layer(const PwdDisplay& display) {
  geo::GeoLayer layer;
  geo::Canvas canvas;
  canvas.width = static_cast<double>(display.canvas_width);
  canvas.height = static_cast<double>(display.canvas_height);
  layer.space = geo::DiagramSpace{std::move(canvas)};
  layer.features.reserve(display.substations.size());
  for (const PwdSubstation& s : display.substations) {
    geo::GeoFeature f;
    f.target = geo::GeoTargetKind::substation;
    f.key.id = core::num::u64_text(s.number);
    if (!s.name.empty()) f.key.name = s.name;
    f.geometry = geo::GeoPoint{s.x, s.y};
    layer.features.push_back(std::move(f));
  }
  return layer;
}

}  // namespace kelvane::tx::format::powerworld::pwd
