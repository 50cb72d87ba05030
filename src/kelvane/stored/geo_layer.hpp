// The stored form of geographic layers: the "kelvane.GeoLayer" record and
// the coordinate space and canvas codecs that network `geo` members share.
//
// Both roads read the same forms (objects with keys in any order, or arrays
// in declaration order); floats follow the stored rule everywhere, so the
// "Infinity", "-Infinity" and "NaN" the writer produces read back.
#pragma once

#include <optional>
#include <string>

#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/engine.hpp"
#include "tx/geo/geo_layer.hpp"

namespace kelvane::stored::engine {

KELVANE_TABLE(core::geo::Canvas, "struct Canvas",
              KELVANE_COLS_WITH((Opt<F64>, Mark::Defaulted, Put::OmitAbsent), width, height),
              KELVANE_COLS_WITH((Opt<Text>, Mark::Defaulted, Put::OmitAbsent), units));

// The layer record's codec, defined beside its key table.
KELVANE_DECLARED_RECORD(tx::geo::GeoLayer);

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// A coordinate space object (tag "space" anywhere among its members, or an
// array of the tag and the variant's members) from buffered content; the
// text road admits only a string tag, the buffered road also an index.
engine::Result<core::geo::CoordinateSpace> coordinate_space_from_buffered(engine::Buf& b,
                                                                          bool text_road);

// The members of a coordinate space in an object being written: "space",
// then "crs" or "canvas" where the variant holds one. Layer records and
// network `geo` members flatten the space into their own object alike.
void write_space_members(engine::Writer& w, const core::geo::CoordinateSpace& s);
void tree_space_members(engine::Tree::Object& o, const core::geo::CoordinateSpace& s);
// Whether a non-empty pointer into those members resolves; none when its
// first token names no member of a space.
std::optional<bool> space_member_resolves(const core::geo::CoordinateSpace& s, engine::Ptr p);

// The value checks of a stored layer: the first failing message.
std::optional<std::string> check_geo_layer(const tx::geo::GeoLayer& layer);

}  // namespace kelvane::stored
