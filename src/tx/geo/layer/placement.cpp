/*
 * Moves coordinates between a network and a GeoLayer. from_network reads them out under placement
 * keys; apply_to_network resolves each feature back to a table position through a PlacementIndex
 * and writes it there. The index holds positions and a pointer to the network, so it is good only
 * while that network object stays in place and its tables keep their order and keys. Placement
 * changes only locations, routes and the geo data, which is why one index serves a whole layer.
 */
#include "tx/geo/layer/placement.hpp"

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::geo::layer {

namespace net = network;
namespace text = core::text;

namespace {

// Writes what positional reads back: prefix "buses:" and position 4 give "buses:4".
std::string positional_key(std::string_view prefix, std::size_t position) {
  std::string out(prefix);
  core::num::append_u64(out, position);
  return out;
}

// The position p when `key` is exactly "<prefix><p>" in canonical decimal.
std::optional<std::size_t> positional(std::string_view key, std::string_view prefix) {
  if (key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = key.substr(prefix.size());
  // Nineteen digits stay below 10^19 and so fit 64 bits, which lets the loop do without an
  // overflow test. A leading zero is refused so that each position has one spelling: "buses:0" is
  // read, "buses:07" is not.
  if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return static_cast<std::size_t>(v);
}

// A key can fit two elements: one whose uid is that text, and one without a uid at that position.
// The later position wins. With "buses:5" as the uid of bus 2 and no uid on bus 5, the answer is
// 5; with that uid on bus 7 instead, it is 7.
template <class Rec>
std::optional<std::size_t> by_key(std::string_view key, std::string_view prefix,
                                  const core::table::TextHashMap<std::size_t>& uids,
                                  const std::vector<Rec>& table) {
  std::optional<std::size_t> found;
  if (auto it = uids.find(std::string(key)); it != uids.end()) found = it->second;
  // An element with a uid is not found by position, as from_network writes its uid instead.
  if (auto p = positional(key, prefix); p && *p < table.size() && !table[*p].uid) {
    if (!found || *p > *found) found = *p;
  }
  return found;
}

bool same_space(const CoordinateSpace& a, const CoordinateSpace& b) {
  // Equal indexes guarantee that the std::get calls on b below cannot throw.
  if (a.index() != b.index()) return false;
  if (auto* g = std::get_if<GeographicSpace>(&a)) return g->crs == std::get<GeographicSpace>(b).crs;
  if (auto* p = std::get_if<ProjectedSpace>(&a)) return p->crs == std::get<ProjectedSpace>(b).crs;
  if (auto* d = std::get_if<DiagramSpace>(&a)) {
    const auto& e = std::get<DiagramSpace>(b);
    // Two missing canvases are equal; one missing and one present are not.
    if (!d->canvas || !e.canvas) return !d->canvas && !e.canvas;
    auto num_eq = [](const std::optional<double>& x, const std::optional<double>& y) {
      return (!x && !y) || (x && y && *x == *y);
    };
    return num_eq(d->canvas->width, e.canvas->width) &&
           num_eq(d->canvas->height, e.canvas->height) && d->canvas->units == e.canvas->units;
  }
  return true;
}

}  // namespace

// Keeps the address of n, which must therefore outlive the index.
PlacementIndex PlacementIndex::of(const net::BalancedNetwork& n) {
  PlacementIndex ix;
  ix.network = &n;
  const auto& buses = *n->buses;
  ix.bus_by_id.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const net::Bus& b = buses[i];
    ix.bus_by_id.insert_or_assign(b.id, i);
    if (b.uid) ix.bus_by_uid.insert_or_assign(*b.uid, i);
  }
  const auto& branches = *n->branches;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const net::Branch& br = branches[i];
    if (br.uid) ix.branch_by_uid.insert_or_assign(*br.uid, i);
  }
  return ix;
}

// Fills the name table on the first call although the method is const, so threads sharing an index
// need a lock. Folding covers ASCII letters only: "North" finds "NORTH".
std::optional<std::size_t> PlacementIndex::bus_by_folded_name(std::string_view t) const {
  if (!names_built) {
    const auto& buses = *(*network)->buses;
    bus_by_name.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i)
      if (buses[i].name) bus_by_name.try_emplace(text::ascii_lower(*buses[i].name), i);
    names_built = true;
  }
  auto it = bus_by_name.find(text::ascii_lower(t));
  if (it == bus_by_name.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> PlacementIndex::branch_by_end_ids(std::uint64_t a,
                                                             std::uint64_t b) const {
  if (!ends_built) {
    const auto& branches = *(*network)->branches;
    branch_by_ends.reserve(branches.size());
    for (std::size_t i = 0; i < branches.size(); ++i) {
      const net::Branch& br = branches[i];
      // The ends are ordered both here and at lookup, so a branch from 7 to 3 is stored as {3, 7}
      // and found from either direction. Of parallel branches, only the first can be found this
      // way.
      branch_by_ends.try_emplace(EndsKey{std::min(br.from, br.to), std::max(br.from, br.to)}, i);
    }
    ends_built = true;
  }
  auto it = branch_by_ends.find(EndsKey{std::min(a, b), std::max(a, b)});
  if (it == branch_by_ends.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> PlacementIndex::bus_by_key(std::string_view key) const {
  return by_key(key, "buses:", bus_by_uid, *(*network)->buses);
}

std::optional<std::size_t> PlacementIndex::branch_by_key(std::string_view key) const {
  return by_key(key, "branches:", branch_by_uid, *(*network)->branches);
}

GeoLayer from_network(const net::BalancedNetwork& n) {
  GeoLayer layer;
  const auto& buses = *n->buses;
  const auto& branches = *n->branches;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const net::Bus& b = buses[i];
    if (!b.location) continue;
    GeoFeature f;
    f.target = GeoTargetKind::bus;
    // The fallback key carries the table position, not the feature count, so it stays right when
    // unlocated buses are skipped.
    f.key.uid = b.uid ? *b.uid : positional_key("buses:", i);
    std::string id;
    core::num::append_u64(id, b.id);
    f.key.id = std::move(id);
    f.key.name = b.name;
    f.geometry = GeoPoint{b.location->x, b.location->y};
    f.kind = b.location->kind;
    layer.features.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const net::Branch& br = branches[i];
    if (br.route.empty()) continue;
    GeoFeature f;
    f.target = GeoTargetKind::branch;
    f.key.uid = br.uid ? *br.uid : positional_key("branches:", i);
    GeoLineString line;
    line.points.reserve(br.route.size());
    for (const net::Location& l : br.route) line.points.push_back(GeoPoint{l.x, l.y});
    f.geometry = std::move(line);
    std::string from, to;
    core::num::append_u64(from, br.from);
    core::num::append_u64(to, br.to);
    f.from = std::move(from);
    f.to = std::move(to);
    layer.features.push_back(std::move(f));
  }
  if (n->geo) {
    layer.space = n->geo->space;
    layer.kind = n->geo->kind;
  }
  return layer;
}

std::optional<std::size_t> resolve_bus_feature(const PlacementIndex& ix, const GeoFeature& f) {
  if (f.key.uid) {
    if (auto p = ix.bus_by_key(*f.key.uid)) return p;
  }
  if (f.key.id) {
    // A numeric id is looked up only as a bus number; if no bus has it, the search goes on to the
    // name. Any other id is tried as a bus name.
    if (auto number = text::parse_u64(*f.key.id)) {
      if (auto it = ix.bus_by_id.find(*number); it != ix.bus_by_id.end()) return it->second;
    } else if (auto p = ix.bus_by_folded_name(*f.key.id)) {
      return p;
    }
  }
  if (f.key.name) {
    if (auto p = ix.bus_by_folded_name(*f.key.name)) return p;
  }
  return std::nullopt;
}

std::optional<std::size_t> resolve_branch_feature(const PlacementIndex& ix, const GeoFeature& f) {
  // Each key text is tried as a placement key first; the index and then the pair of ends count
  // only when none of them matches.
  for (const auto* key : {&f.key.uid, &f.key.id, &f.key.name}) {
    if (*key) {
      if (auto p = ix.branch_by_key(**key)) return p;
    }
  }
  const auto& branches = *(*ix.network)->branches;
  // The index is 1-based: 3 means position 2. Zero or a value past the table falls through to the
  // ends.
  if (f.key.index && *f.key.index >= 1 && *f.key.index <= branches.size())
    return static_cast<std::size_t>(*f.key.index - 1);
  if (f.from && f.to) {
    auto a = text::parse_u64(*f.from);
    auto b = text::parse_u64(*f.to);
    if (!a || !b) return std::nullopt;
    return ix.branch_by_end_ids(*a, *b);
  }
  return std::nullopt;
}

// position must be below the branch count, as it is not checked here. The old route is replaced
// whole, and the new points all get the same kind.
void set_branch_route(net::BalancedNetwork& n, std::size_t position,
                      const std::vector<GeoPoint>& points, std::optional<LocationKind> kind) {
  std::vector<net::Location> route;
  route.reserve(points.size());
  for (const GeoPoint& p : points) route.push_back(net::Location{p.x, p.y, kind});
  n.make_mut().branches.mut()[position].route = std::move(route);
}

// Features are applied in layer order, so when two hit the same element the later one stays, and
// both are counted as matched.
GeoApplyReport apply_to_network(net::BalancedNetwork& n, const GeoLayer& layer) {
  GeoApplyReport report;
  PlacementIndex ix = PlacementIndex::of(n);
  std::vector<net::Bus>* buses = nullptr;
  std::vector<net::Branch>* branches = nullptr;
  std::uint64_t substations = 0;
  for (const GeoFeature& f : layer.features) {
    switch (f.target) {
      case GeoTargetKind::bus: {
        auto* point = std::get_if<GeoPoint>(&f.geometry);
        auto p = point ? resolve_bus_feature(ix, f) : std::nullopt;
        if (!p) {
          ++report.unmatched_features;
          break;
        }
        // Mutable access waits for the first match, so a layer that matches nothing leaves shared
        // tables uncopied. The pointer is then reused for later features.
        if (!buses) buses = &n.make_mut().buses.mut();
        (*buses)[*p].location = net::Location{point->x, point->y, f.kind};
        ++report.matched_buses;
        break;
      }
      case GeoTargetKind::branch: {
        auto* line = std::get_if<GeoLineString>(&f.geometry);
        auto p = line ? resolve_branch_feature(ix, f) : std::nullopt;
        if (!p) {
          ++report.unmatched_features;
          break;
        }
        if (!branches) {
          branches = &n.make_mut().branches.mut();
        }
        std::vector<net::Location> route;
        route.reserve(line->points.size());
        for (const GeoPoint& q : line->points) route.push_back(net::Location{q.x, q.y, f.kind});
        (*branches)[*p].route = std::move(route);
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
    note += " substation feature(s) not applied; join them with apply_substation_points";
    report.notes.push_back(std::move(note));
  }
  // Counted after the writes and over the whole network, so elements that already had coordinates
  // are not reported as unlocated.
  for (const net::Bus& b : *n->buses)
    if (!b.location) ++report.unlocated_buses;
  for (const net::Branch& br : *n->branches)
    if (br.route.empty()) ++report.unlocated_branches;
  if (report.matched_buses + report.matched_branches > 0) {
    // The old space must be compared and named before the assignment below replaces it.
    if (n->geo && !same_space(n->geo->space, layer.space)) {
      report.notes.push_back("the network's coordinate space changed from " +
                             std::string(core::geo::coordinate_space_text(n->geo->space)) + " to " +
                             std::string(core::geo::coordinate_space_text(layer.space)));
    }
    n.make_mut().geo = net::GeoMeta{layer.space, layer.kind};
  }
  return report;
}

}  // namespace kelvane::tx::geo::layer
