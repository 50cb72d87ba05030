/*
 * Moves coordinates between a multiconductor network and a geographic layer. One direction turns
 * the buses and lines that carry a location or route into features; the other indexes the network,
 * resolves bus and branch features to table positions and writes their geometry there, counting
 * hits and misses. Both build the positional uid the same way, so a layer taken from a network
 * finds the same rows again while the tables keep their order.
 */
#include "kelvane/dist_geo/placement.hpp"

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "kelvane/dist_geo/conversion.hpp"

namespace kelvane::dist_geo {

namespace model = dist::model;
namespace text = core::text;
using tx::geo::GeoLineString;
using tx::geo::GeoTargetKind;

namespace {

std::string positional_key(std::string_view prefix, std::size_t position) {
  std::string out(prefix);
  core::num::append_u64(out, position);
  return out;
}

std::optional<std::size_t> lookup_exact(const core::table::TextHashMap<std::size_t>& table,
                                        const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto it = table.find(*text);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<model::DistLocationKind> dist_kind(std::optional<tx::geo::LocationKind> k) {
  if (!k) return std::nullopt;
  return to_dist_kind(*k);
}

}  // namespace

// The result points at the network, which must outlive it. Positional keys win over ids: a bus at
// position 0 with the id "buses:2" loses that key once position 2 is indexed.
DistPlacementIndex DistPlacementIndex::of(const model::MulticonductorNetwork& net) {
  DistPlacementIndex ix;
  ix.network = &net;
  const auto& t = net.tables();
  ix.buses.reserve(t.buses.size() * 2);
  for (std::size_t i = 0; i < t.buses.size(); ++i) {
    ix.buses.insert_or_assign(positional_key("buses:", i), i);
    ix.buses.try_emplace(text::ascii_lower(t.buses[i].id), i);
  }
  ix.lines.reserve(t.lines.size() * 2);
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const model::DistLine& l = t.lines[i];
    ix.lines.insert_or_assign(positional_key("lines:", i), i);
    ix.lines.try_emplace(text::ascii_lower(l.name), i);
    // Of parallel lines between the same two buses, the end pair finds only the first.
    ix.line_by_ends.try_emplace(endpoint_pair(l.bus_from, l.bus_to), i);
  }
  return ix;
}

std::optional<std::size_t> lookup_folded(const core::table::TextHashMap<std::size_t>& table,
                                         const std::optional<std::string>& t) {
  if (!t) return std::nullopt;
  auto it = table.find(text::ascii_lower(*t));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Folds before ordering, so direction and case drop out: ("B2", "a1") and ("A1", "b2") both give
// ("a1", "b2").
std::pair<std::string, std::string> endpoint_pair(std::string_view a, std::string_view b) {
  std::string x = text::ascii_lower(a), y = text::ascii_lower(b);
  if (y < x) std::swap(x, y);
  return {std::move(x), std::move(y)};
}

std::optional<std::size_t> resolve_bus_feature(const DistPlacementIndex& ix, const GeoFeature& f) {
  if (auto p = lookup_exact(ix.buses, f.key.uid)) return p;
  if (auto p = lookup_folded(ix.buses, f.key.id)) return p;
  return lookup_folded(ix.buses, f.key.name);
}

std::optional<std::size_t> resolve_line_feature(const DistPlacementIndex& ix, const GeoFeature& f) {
  if (auto p = lookup_exact(ix.lines, f.key.uid)) return p;
  if (auto p = lookup_folded(ix.lines, f.key.id)) return p;
  if (auto p = lookup_folded(ix.lines, f.key.name)) return p;
  const std::size_t n = ix.network->tables().lines.size();
  // The feature index counts from 1, so 3 means position 2. The lower bound excludes 0 before the
  // subtraction, and a value outside the table falls through to the end names.
  if (f.key.index && *f.key.index >= 1 && *f.key.index <= n)
    return static_cast<std::size_t>(*f.key.index - 1);
  if (f.from && f.to) {
    auto it = ix.line_by_ends.find(endpoint_pair(*f.from, *f.to));
    if (it != ix.line_by_ends.end()) return it->second;
  }
  return std::nullopt;
}

// The position must be a valid line row, as it is not checked here. The old route is replaced
// whole, each point gets the one feature kind, and an empty point list still leaves a route
// present.
void set_line_route(model::MulticonductorNetwork& net, std::size_t position,
                    const std::vector<GeoPoint>& points,
                    std::optional<tx::geo::LocationKind> kind) {
  std::vector<model::DistLocation> route;
  route.reserve(points.size());
  for (const GeoPoint& p : points) route.push_back(model::DistLocation{p.x, p.y, dist_kind(kind)});
  net.tables_mut().lines[position].route = std::move(route);
}

GeoLayer from_network(const model::MulticonductorNetwork& net) {
  GeoLayer layer;
  const auto& t = net.tables();
  for (std::size_t i = 0; i < t.buses.size(); ++i) {
    const model::DistBus& b = t.buses[i];
    if (!b.location) continue;
    GeoFeature f;
    f.target = GeoTargetKind::bus;
    f.key.uid = positional_key("buses:", i);
    f.key.id = b.id;
    f.key.name = b.id;
    f.geometry = GeoPoint{b.location->x, b.location->y};
    if (b.location->kind) f.kind = to_layer_kind(*b.location->kind);
    layer.features.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < t.lines.size(); ++i) {
    const model::DistLine& l = t.lines[i];
    if (!l.route) continue;
    GeoFeature f;
    f.target = GeoTargetKind::branch;
    f.key.uid = positional_key("lines:", i);
    f.key.id = l.name;
    f.key.name = l.name;
    GeoLineString line;
    line.points.reserve(l.route->size());
    for (const model::DistLocation& p : *l.route) line.points.push_back(GeoPoint{p.x, p.y});
    f.geometry = std::move(line);
    f.from = l.bus_from;
    f.to = l.bus_to;
    layer.features.push_back(std::move(f));
  }
  if (t.geo) {
    // If the stored metadata does not convert, the layer keeps its default space and kind, and its
    // features are still returned.
    if (auto parts = from_dist_geo(*t.geo)) {
      layer.space = std::move(parts->space);
      layer.kind = parts->kind;
    }
  }
  return layer;
}

GeoApplyReport apply_to_network(model::MulticonductorNetwork& net, const GeoLayer& layer) {
  GeoApplyReport report;
  // One index serves the whole loop because the writes below touch only locations and routes, not
  // ids, names or row order.
  DistPlacementIndex ix = DistPlacementIndex::of(net);
  std::uint64_t substations = 0;
  for (const GeoFeature& f : layer.features) {
    switch (f.target) {
      case GeoTargetKind::bus: {
        auto* point = std::get_if<GeoPoint>(&f.geometry);
        // A geometry other than a point is not looked up and counts as unmatched; p is set only
        // when point is non-null, which the write below relies on. Two features for one bus both
        // count, and the later location stays.
        auto p = point ? resolve_bus_feature(ix, f) : std::nullopt;
        if (!p) {
          ++report.unmatched_features;
          break;
        }
        net.tables_mut().buses[*p].location =
            model::DistLocation{point->x, point->y, dist_kind(f.kind)};
        ++report.matched_buses;
        break;
      }
      case GeoTargetKind::branch: {
        auto* line = std::get_if<GeoLineString>(&f.geometry);
        auto p = line ? resolve_line_feature(ix, f) : std::nullopt;
        if (!p) {
          ++report.unmatched_features;
          break;
        }
        set_line_route(net, *p, line->points, f.kind);
        ++report.matched_branches;
        break;
      }
      case GeoTargetKind::substation:
        ++substations;
        break;
    }
  }
  if (substations > 0) {
    report.unmatched_features += substations;
    std::string note;
    core::num::append_u64(note, substations);
    note += " substation feature(s) not applied: the multiconductor model has no substation join";
    report.notes.push_back(std::move(note));
  }
  // Counted after placement over the whole network, so buses located before this call are not
  // reported.
  for (const model::DistBus& b : net.tables().buses)
    if (!b.location) ++report.unlocated_buses;
  for (const model::DistLine& l : net.tables().lines)
    if (!l.route) ++report.unlocated_branches;
  // Without a match the network keeps its own metadata; with one it takes the layer's, or none if
  // that does not convert.
  if (report.matched_buses + report.matched_branches > 0)
    net.tables_mut().geo = to_dist_geo(layer.space, layer.kind);
  return report;
}

}  // namespace kelvane::dist_geo
