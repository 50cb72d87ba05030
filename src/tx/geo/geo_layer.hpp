// The canonical geographic layer value.
#pragma once

namespace kelvane::tx::geo {

// A geographic layer; its features arrive with the geographic readers.
struct GeoLayer {
  friend bool operator==(const GeoLayer&, const GeoLayer&) = default;
};

}  // namespace kelvane::tx::geo
