// The geographic sidecar reader: GeoJSON FeatureCollections (the canonical
// form included), JSON record documents, coordinate CSV with a header and
// headerless bus coordinate CSV, into one layer with notes of what was
// skipped. It fails only on JSON that does not parse and when nothing usable
// is left.
#pragma once

#include <optional>
#include <string_view>

#include "tx/geo/layer/rows.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::geo::layer {

// The format label of the reader's failures ("geo layer read error: ...").
inline constexpr std::string_view kGeoLayerLabel = "geo layer";

// Reads `text` (UTF-8; a leading byte order mark is dropped). The hint's
// extension (after its last ".", ASCII case-insensitive) chooses CSV ("csv")
// or JSON ("json", "geojson") before the text is sniffed.
TxResult<GeoReadState> read_geo_sidecar(std::string_view text,
                                        std::optional<std::string_view> name_hint);

}  // namespace kelvane::tx::geo::layer
