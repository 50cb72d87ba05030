// Placing layers on balanced and multiconductor networks.
#include <gtest/gtest.h>

#include <cmath>

#include "kelvane/dist_geo/placement.hpp"
#include "tx/geo/layer/placement.hpp"

namespace kelvane::tx::geo::layer {
namespace {

namespace net = tx::network;

// The rows are built to collide: two buses share id 7, two names differ only in case, and one name
// looks like a number while another looks like a negative one. Tests refer to rows by position, so
// adding or reordering rows shifts the expected results.
net::BalancedNetwork sample() {
  net::BalancedNetwork n("t", 100.0);
  auto& body = n.make_mut();
  auto& buses = body.buses.mut();
  auto add_bus = [&](std::uint64_t id, std::optional<std::string> name,
                     std::optional<std::string> uid) {
    net::Bus b;
    b.id = id;
    b.name = std::move(name);
    b.uid = std::move(uid);
    buses.push_back(b);
  };
  add_bus(7, "North", std::nullopt);       // 0
  add_bus(5, "north", std::nullopt);       // 1
  add_bus(3, "12", std::nullopt);          // 2
  add_bus(9, "-7", std::string("U9"));     // 3
  add_bus(7, std::nullopt, std::nullopt);  // 4: a second bus 7
  auto& branches = body.branches.mut();
  auto add_branch = [&](std::uint64_t from, std::uint64_t to, std::optional<std::string> uid) {
    net::Branch b;
    b.from = from;
    b.to = to;
    b.uid = std::move(uid);
    branches.push_back(b);
  };
  // The first two branches join the same buses in opposite directions, which shows both how
  // direction is treated and which of two parallel branches wins.
  add_branch(3, 5, std::nullopt);
  add_branch(5, 3, std::string("BR"));
  add_branch(7, 9, std::nullopt);
  return n;
}

GeoFeature bus_feature(ElementKey key) {
  GeoFeature f;
  f.key = std::move(key);
  f.geometry = GeoPoint{1.0, 2.0};
  return f;
}

// With an empty key and both ends given, the feature can be resolved only through its end buses.
GeoFeature branch_feature(ElementKey key, std::optional<std::string> from = std::nullopt,
                          std::optional<std::string> to = std::nullopt) {
  GeoFeature f;
  f.target = GeoTargetKind::branch;
  f.key = std::move(key);
  f.from = std::move(from);
  f.to = std::move(to);
  f.geometry = GeoLineString{{{0, 0}, {1, 1}}};
  return f;
}

TEST(GeoPlacement, ResolvesBusesAndBranchesByTheirRules) {
  net::BalancedNetwork n = sample();
  PlacementIndex ix = PlacementIndex::of(n);
  struct BusCase {
    ElementKey key;
    std::optional<std::size_t> found;
  };
  // Key fields are listed as uid, id, name, index. A bus without a uid answers to its zero-based
  // row, such as "buses:2"; one with a uid answers to that instead. An id that parses as an
  // unsigned number is looked up only as a bus number, so "+7" and "007" both mean 7 and "12"
  // finds nothing. The row with "12" as both id and name still resolves, because the name is tried
  // after the id fails.
  const BusCase buses[] = {
      {{"buses:2", {}, {}, {}}, 2},
      {{"buses:3", {}, {}, {}}, std::nullopt},  // bus 3 has a uid
      {{"U9", {}, {}, {}}, 3},
      {{{}, "+7", {}, {}}, 4},  // numeric id: the later bus 7
      {{{}, "007", {}, {}}, 4},
      {{{}, "-7", {}, {}}, 3},             // not a number: a folded name
      {{{}, "12", {}, {}}, std::nullopt},  // no bus 12, and the id is not tried as a name
      {{{}, "12", "12", {}}, 2},
      {{{}, {}, "NORTH", {}}, 0},  // the first of two folded names
      {{{}, {}, "nörth", {}}, std::nullopt},
      {{{}, {}, {}, 1}, std::nullopt},  // index is for branches
  };
  for (const BusCase& c : buses)
    EXPECT_EQ(resolve_bus_feature(ix, bus_feature(c.key)), c.found)
        << c.key.uid.value_or("") << c.key.id.value_or("") << c.key.name.value_or("");
  struct BranchCase {
    GeoFeature feature;
    std::optional<std::size_t> found;
  };
  // The index counts from 1, so 1 gives row 0, while 0 and 4 fall outside the three branches. Ends
  // match in either direction and the first row wins: "5" to "3" gives row 0, stored as 3 to 5,
  // although row 1 has exactly that direction. Uids are compared with case, so "br" misses "BR".
  const BranchCase branches[] = {
      {branch_feature({"branches:0", {}, {}, {}}), 0},
      {branch_feature({{}, "BR", {}, {}}), 1},
      {branch_feature({{}, "br", {}, {}}), std::nullopt},  // exact
      {branch_feature({{}, {}, {}, 1}), 0},
      {branch_feature({{}, {}, {}, 0}), std::nullopt},
      {branch_feature({{}, {}, {}, 4}), std::nullopt},
      {branch_feature({}, "5", "3"), 0},
      {branch_feature({}, "+9", "7"), 2},
      {branch_feature({}, "5", "x"), std::nullopt},
  };
  for (const BranchCase& c : branches) EXPECT_EQ(resolve_branch_feature(ix, c.feature), c.found);
}

TEST(GeoPlacement, AppliesOnACopyAndReports) {
  net::BalancedNetwork original = sample();
  // The network starts with a named CRS and the layer has none. Both are geographic, yet the
  // spaces are unequal, which is why a change note appears that names the same space twice.
  original.make_mut().geo = net::GeoMeta{GeographicSpace{std::string("EPSG:4326")}, {}};
  net::BalancedNetwork placed = original;
  GeoLayer layer;
  layer.space = GeographicSpace{};
  layer.kind = LocationKind::manual;
  GeoFeature twice = bus_feature({{}, "5", {}, {}});
  GeoFeature again = twice;
  // Both features resolve to bus 5 and the later one overwrites the earlier, so the final location
  // is 8, 9.
  again.geometry = GeoPoint{8.0, 9.0};
  again.kind = LocationKind::source;
  GeoFeature sub = bus_feature({{}, "5", {}, {}});
  sub.target = GeoTargetKind::substation;
  // This key would resolve to a bus, but a line cannot place a bus. The branch with a point below
  // fails in the same way, and both count as unmatched.
  GeoFeature bus_line = branch_feature({{}, "5", {}, {}});
  bus_line.target = GeoTargetKind::bus;
  GeoFeature branch_point = bus_feature({"BR", {}, {}, {}});
  branch_point.target = GeoTargetKind::branch;
  GeoFeature route = branch_feature({"BR", {}, {}, {}});
  route.kind = LocationKind::derived;
  layer.features = {twice,    again,        sub,   sub,
                    bus_line, branch_point, route, bus_feature({{}, "404", {}, {}})};
  GeoApplyReport r = apply_to_network(placed, layer);
  // Matches are counted per feature, not per bus: both features for bus 5 count, although only one
  // bus gets a location and four of the five stay unlocated.
  EXPECT_EQ(r.matched_buses, 2u);
  EXPECT_EQ(r.matched_branches, 1u);
  // The five are two substations, the bus with a line, the branch with a point, and the unknown
  // bus 404.
  EXPECT_EQ(r.unmatched_features, 5u);
  EXPECT_EQ(r.unlocated_buses, 4u);
  EXPECT_EQ(r.unlocated_branches, 2u);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "2 substation feature(s) not applied; join them with "
                         "apply_substation_points",
                         "the network's coordinate space changed from geographic to geographic"}));
  // The feature's own kind, source, takes precedence over the layer's manual.
  EXPECT_EQ(placed->buses.get()[1].location, (net::Location{8.0, 9.0, LocationKind::source}));
  EXPECT_EQ(placed->branches.get()[1].route[1], (net::Location{1, 1, LocationKind::derived}));
  // The layer's space and kind replace the network's geo record as a whole, so the earlier CRS is
  // not merged in.
  EXPECT_EQ(placed->geo, (net::GeoMeta{GeographicSpace{}, LocationKind::manual}));
  // The source keeps its tables; untouched tables stay shared.
  EXPECT_FALSE(original->buses.get()[1].location);
  EXPECT_EQ(original->geo->space, CoordinateSpace(GeographicSpace{std::string("EPSG:4326")}));
  EXPECT_TRUE(placed->loads.same_storage(original->loads));
}

TEST(GeoPlacement, NothingMatchedLeavesTheNetworkAlone) {
  net::BalancedNetwork n = sample();
  net::BalancedNetwork copy = n;
  GeoLayer layer;
  layer.space = DiagramSpace{};
  layer.features = {bus_feature({{}, "404", {}, {}})};
  // The layer's diagram space must not be recorded when no feature matches, or the network would
  // claim a coordinate space without having any coordinates.
  GeoApplyReport r = apply_to_network(copy, layer);
  EXPECT_EQ(r.unmatched_features, 1u);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_FALSE(copy->geo);
  // Sharing the same body proves that the call never asked for write access; an equal but detached
  // copy would fail here.
  EXPECT_TRUE(copy.same_body(n));
}

TEST(GeoPlacement, FromNetworkRoundTrips) {
  net::BalancedNetwork n = sample();
  auto& body = n.make_mut();
  body.buses.mut()[2].location = net::Location{1, 2, LocationKind::synthetic};
  body.buses.mut()[3].location = net::Location{3, 4, std::nullopt};
  // The two vertices differ in kind, which matters after the round trip below.
  body.branches.mut()[2].route = {{0, 0, LocationKind::manual}, {5, 5, std::nullopt}};
  GeoLayer layer = from_network(n);
  // Only elements with a location or route are exported, buses before branches: two buses and one
  // branch.
  ASSERT_EQ(layer.features.size(), 3u);
  // A bus without a uid is exported with its row key as uid. That stays unambiguous even where bus
  // numbers repeat, but it relies on the receiving network having the same row order.
  EXPECT_EQ(layer.features[0].key, (ElementKey{"buses:2", "3", "12", {}}));
  EXPECT_EQ(layer.features[1].key.uid, "U9");
  EXPECT_EQ(layer.features[2].key, (ElementKey{"branches:2", {}, {}, {}}));
  EXPECT_EQ(layer.features[2].from, "7");
  // The network has no geo record, so its coordinate space is exported as unknown and not guessed
  // from the numbers.
  EXPECT_TRUE(std::holds_alternative<UnknownSpace>(layer.space));
  net::BalancedNetwork bare = sample();
  GeoApplyReport r = apply_to_network(bare, layer);
  EXPECT_EQ(r.matched_buses, 2u);
  EXPECT_EQ(r.matched_branches, 1u);
  EXPECT_EQ(r.unmatched_features, 0u);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(bare->buses.get()[2].location, n->buses.get()[2].location);
  // The first vertex started as manual and returns without a kind. A feature has one kind for its
  // whole line, so differing vertex kinds are not kept, whereas the bus location above keeps its
  // own.
  EXPECT_EQ(bare->branches.get()[2].route[0], (net::Location{0, 0, std::nullopt}));
  EXPECT_EQ(bare->geo, (net::GeoMeta{UnknownSpace{}, std::nullopt}));
}

// ---------------------------------------------------------------------------

namespace model = dist::model;

// Two ids imitate positional keys of other rows ("buses:5" is row 0, "buses:0" is row 6) and two
// differ only in case, so the order of this list decides the lookups tested below.
model::MulticonductorNetwork dist_sample() {
  model::MulticonductorNetworkTables t;
  for (const char* id : {"buses:5", "SourceBus", "sourcebus", "b3", "b4", "b5", "buses:0"}) {
    model::DistBus b;
    b.id = id;
    t.buses.push_back(b);
  }
  auto line = [&](const char* name, const char* from, const char* to) {
    model::DistLine l;
    l.name = name;
    l.bus_from = from;
    l.bus_to = to;
    t.lines.push_back(l);
  };
  line("L1", "SourceBus", "b3");
  line("l2", "B3", "sourcebus");
  return model::MulticonductorNetwork(std::move(t));
}

TEST(DistGeoPlacement, ResolvesFoldedIdsAndPositionalKeys) {
  model::MulticonductorNetwork n = dist_sample();
  dist_geo::DistPlacementIndex ix = dist_geo::DistPlacementIndex::of(n);
  struct Case {
    ElementKey key;
    std::optional<std::size_t> found;
  };
  // A uid is looked up as written, while ids and names are folded to one case first. Bus ids are
  // stored folded too, so the uid "sourcebus" finds row 1 but "SourceBus" finds nothing, even
  // though row 1 spells its id that way.
  const Case buses[] = {
      {{"buses:5", {}, {}, {}}, 5},  // the positional key replaces the id of bus 0
      {{"buses:0", {}, {}, {}}, 0},  // a later id never replaces a positional key
      {{{}, "BUSES:2", {}, {}}, 2},  // ids are folded before the lookup
      {{"BUSES:2", {}, {}, {}}, std::nullopt},
      {{{}, {}, "SOURCEBUS", {}}, 1},  // the first of two folded ids
      {{"sourcebus", {}, {}, {}}, 1},
      {{"SourceBus", {}, {}, {}}, std::nullopt},
  };
  for (const Case& c : buses) {
    GeoFeature f;
    f.key = c.key;
    EXPECT_EQ(dist_geo::resolve_bus_feature(ix, f), c.found) << c.key.uid.value_or("");
  }
  GeoFeature ends;
  ends.target = GeoTargetKind::branch;
  ends.from = "b3";
  ends.to = "SOURCEBUS";
  // Row 0 runs from SourceBus to b3, so it matches in reverse, and it wins over row 1, which has
  // the requested direction.
  EXPECT_EQ(dist_geo::resolve_line_feature(ix, ends), 0u);
  GeoFeature by_index;
  by_index.key.index = 2;
  // As on the balanced side, the index counts from 1: 2 gives row 1, and 0 matches nothing.
  EXPECT_EQ(dist_geo::resolve_line_feature(ix, by_index), 1u);
  by_index.key.index = 0;
  EXPECT_EQ(dist_geo::resolve_line_feature(ix, by_index), std::nullopt);
}

TEST(DistGeoPlacement, AppliesAndRoundTrips) {
  model::MulticonductorNetwork n = dist_sample();
  n.tables_mut().buses[3].location = model::DistLocation{1, 2, model::DistLocationKind::Manual};
  n.tables_mut().lines[1].route =
      std::vector<model::DistLocation>{{0, 0, model::DistLocationKind::Source}, {3, 3, {}}};
  // The infinite width is deliberate: the exported canvas below has no width but keeps its height
  // and units.
  n.tables_mut().geo = model::DistGeoMeta{DiagramSpace{Canvas{HUGE_VAL, 600.0, std::string("px")}},
                                          model::DistLocationKind::Derived};
  GeoLayer layer = dist_geo::from_network(n);
  ASSERT_EQ(layer.features.size(), 2u);
  EXPECT_EQ(layer.features[0].key, (ElementKey{"buses:3", "b3", "b3", {}}));
  // The end bus keeps the spelling used by the line, "B3", and not that of the bus it refers to,
  // "b3".
  EXPECT_EQ(layer.features[1].from, "B3");
  EXPECT_EQ(layer.space,
            CoordinateSpace(DiagramSpace{Canvas{std::nullopt, 600.0, std::string("px")}}));
  EXPECT_EQ(layer.kind, LocationKind::derived);
  GeoFeature sub;
  sub.target = GeoTargetKind::substation;
  layer.features.push_back(sub);
  model::MulticonductorNetwork bare = dist_sample();
  // This second handle is taken before the layer is applied, so the final check can show that the
  // write did not reach it.
  model::MulticonductorNetwork shared = bare;
  GeoApplyReport r = dist_geo::apply_to_network(bare, layer);
  EXPECT_EQ(r.matched_buses, 1u);
  EXPECT_EQ(r.matched_branches, 1u);
  EXPECT_EQ(r.unmatched_features, 1u);
  // Seven buses less one placed leaves 6, and two lines less one routed leaves 1. The substation
  // feature is counted as unmatched and also gets a note.
  EXPECT_EQ(r.unlocated_buses, 6u);
  EXPECT_EQ(r.unlocated_branches, 1u);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "1 substation feature(s) not applied: the multiconductor model has no "
                         "substation join"}));
  EXPECT_EQ(bare.tables().buses[3].location, n.tables().buses[3].location);
  // The vertex kinds differed, source and none, so the route comes back without a kind.
  EXPECT_EQ((*bare.tables().lines[1].route)[0], (model::DistLocation{0, 0, std::nullopt}));
  EXPECT_EQ(bare.tables().geo->space, layer.space);
  EXPECT_FALSE(shared.tables().geo);
}

}  // namespace
}  // namespace kelvane::tx::geo::layer
