// PowerWorld display files (.pwd): the decoded header and substations of a
// drawing, and the geographic layer they start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/geo/geo_layer.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::powerworld::pwd {

inline constexpr std::string_view kLabel = "PowerWorld .pwd";

// One substation position of the drawing.
struct PwdSubstation {
  std::uint32_t number = 0;
  std::string name;  // 1 to 63 printable bytes as decoded; may be empty when built by hand
  double x = 0.0;
  double y = 0.0;
  bool operator==(const PwdSubstation&) const = default;
};

struct PwdDisplay {
  std::uint16_t canvas_width = 1;
  std::uint16_t canvas_height = 1;
  std::uint32_t stamp = 0;
  std::vector<PwdSubstation> substations;
  bool operator==(const PwdDisplay&) const = default;
};

// The layer in diagram space over the display's canvas, with one point
// feature per substation in order. Never fails.
geo::GeoLayer display_geo_layer(const PwdDisplay& display);

// Decodes the header and the substations of a display file.
TxResult<PwdDisplay> read_display(std::string_view bytes);

struct GeoLayerRead {
  geo::GeoLayer layer;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
};

// The whole drawing as a layer: substation points, bus points and branch
// routes, with one warning when drawing objects were passed over.
TxResult<GeoLayerRead> read_geo_layer(std::string_view bytes);

// The terminator position of an object's label: a u32 length 1..64, that
// many printable bytes and FF FF FF FF at one of the offsets from `start`.
std::optional<std::size_t> find_label(std::string_view bytes, std::size_t start,
                                      std::initializer_list<std::size_t> offsets);

}  // namespace kelvane::tx::format::powerworld::pwd
