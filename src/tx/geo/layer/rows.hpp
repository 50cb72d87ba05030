// Coordinate rows: the tables inside geographic sidecars (coordinate CSV,
// JSON records, GeoJSON feature properties) as rows of normalised column
// names, the column aliases, and the bus point and branch route each row
// yields. Nothing here fails: unusable rows yield nothing, silently or with
// one budgeted note.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/geo/geo_layer.hpp"

namespace kelvane::tx::geo::layer {

using core::diagnostic::Diagnostic;

// The reader's working state and result.
struct GeoReadState {
  GeoLayer layer;
  std::vector<Diagnostic> notes;
};

// Normalised column name to value; at most one value per name, a later
// value replacing an earlier one. Values are borrowed from a tree or a cell
// store that outlives the row.
class CoordinateRow {
 public:
  void set(std::string name, const core::json::Value* value);
  // The value under the name; nullptr when absent (a cell bound to nullptr
  // is absent too).
  const core::json::Value* find(std::string_view name) const;
  bool empty() const noexcept { return cells_.empty(); }
  std::size_t size() const noexcept { return cells_.size(); }
  // Binds the i-th name (in the order first set) to another value.
  void rebind(std::size_t i, const core::json::Value* value) { cells_[i].second = value; }
  std::string_view find_name(std::size_t i) const { return cells_[i].first; }

 private:
  std::vector<std::pair<std::string, const core::json::Value*>> cells_;
};

using Aliases = std::span<const std::string_view>;

// Column aliases, normalised, in lookup order.
namespace columns {
inline constexpr std::string_view kX[] = {"lon", "lng", "longitude", "x"};
inline constexpr std::string_view kY[] = {"lat", "latitude", "y"};
inline constexpr std::string_view kBusUid[] = {"uid"};
inline constexpr std::string_view kBusId[] = {"busi", "bus", "busid", "busnumber", "number", "id"};
inline constexpr std::string_view kBusName[] = {"name", "busname"};
inline constexpr std::string_view kPath[] = {"path", "geometry", "coordinates"};
inline constexpr std::string_view kX1[] = {"lon1", "lng1", "fromlon", "fromlng"};
inline constexpr std::string_view kY1[] = {"lat1", "fromlat"};
inline constexpr std::string_view kX2[] = {"lon2", "lng2", "tolon", "tolng"};
inline constexpr std::string_view kY2[] = {"lat2", "tolat"};
inline constexpr std::string_view kFrom[] = {"fbus", "from", "frombus", "busfrom"};
inline constexpr std::string_view kTo[] = {"tbus", "to", "tobus", "busto"};
inline constexpr std::string_view kBranchId[] = {"branch", "branchid", "branchnumber", "catsid"};
inline constexpr std::string_view kFallbackId[] = {"id"};
inline constexpr std::string_view kBranchUid[] = {"uid"};
inline constexpr std::string_view kBranchName[] = {"name", "busname"};
inline constexpr std::string_view kKind[] = {"kind"};
inline constexpr std::string_view kBranchType[] = {"kind", "target"};
inline constexpr std::string_view kTarget[] = {"target"};
}  // namespace columns

// Whether a normalised name is one of the 45 alias names (header detection).
bool is_recognised_column(std::string_view normalised);

// Budgeted note under READ.GEO.SOURCE_MALFORMED: dropped once the list holds
// 16 entries or when the same message is already there; the 16th entry is
// followed by READ.GEO.NOTES_TRUNCATED "further reader notes suppressed".
void push_note(GeoReadState& state, std::string_view message);

// Keeps only ASCII letters and digits, letters lower-cased.
std::string normalize_column_name(std::string_view name);

const core::json::Value* row_lookup(const CoordinateRow& row, Aliases aliases);
std::optional<std::string> row_text(const CoordinateRow& row, Aliases aliases);
// A value's text: a trimmed non-empty string, or a number's JSON form.
std::optional<std::string> value_text(const core::json::Value& v);
// A value's finite number: a JSON number, or a string holding a decimal
// float after trimming and stripping surrounding quote characters.
std::optional<double> cell_number(const core::json::Value& v);
// The decimal float grammar of cells, without quote removal; finite only.
std::optional<double> parse_cell_float(std::string_view text);
std::optional<LocationKind> location_kind_from_value(const core::json::Value& v);
ElementKey bus_key_from_row(const CoordinateRow& row);
// The pairs of a JSON array of positions; empty when any position is not
// usable or the array is empty.
std::vector<GeoPoint> parse_path(const core::json::Value& v);
void read_branch_route(const CoordinateRow& row, std::vector<GeoPoint> route, GeoReadState& state);
void read_row(const CoordinateRow& row, GeoReadState& state);
// Rows of a JSON records document, depth first; the values are borrowed
// from `root`.
std::vector<CoordinateRow> collect_json_rows(const core::json::Value& root);
// A row of an object's members, names normalised (the later of names that
// normalise alike, in ascending order of the names as written, wins).
CoordinateRow row_of_object(const core::json::Value::Object& object);

// CSV text to rows, read in record order (header or headerless form).
void read_csv(std::string_view text, GeoReadState& state);

}  // namespace kelvane::tx::geo::layer
