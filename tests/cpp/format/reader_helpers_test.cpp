/*
 * Exercises four helpers that readers share, each on small hand-built input: bus lookups by number
 * through an index, the guess of a coordinate space, the refusal of an empty case, and the check
 * that a time series has one value per time point. The tests share no state, but within a test the
 * steps build on each other, since the buses or the network are changed between calls.
 */
#include "tx/format/common/reader_helpers.hpp"

#include <gtest/gtest.h>

namespace kelvane::tx::format {
namespace {

TEST(ReaderHelpers, BusTypeAndBaseKv) {
  std::vector<network::Bus> buses(2);
  buses[0].id = 7;
  buses[0].kind = network::BusType::isolated;
  buses[1].id = 8;
  buses[1].base_kv = 132;
  // The index maps a bus number to its position in buses; 9 and 99 are left out on purpose to
  // stand for unknown numbers.
  BusIndex index{{7, 0}, {8, 1}};
  // An isolated bus keeps its kind: asking for pv on bus 7 changes nothing, while bus 8 does
  // become ref.
  set_bus_type_by_id(buses, index, 7, network::BusType::pv);
  set_bus_type_by_id(buses, index, 8, network::BusType::ref);
  set_bus_type_by_id(buses, index, 99, network::BusType::pv);
  EXPECT_EQ(buses[0].kind, network::BusType::isolated);
  EXPECT_EQ(buses[1].kind, network::BusType::ref);
  EXPECT_EQ(bus_base_kv_by_id(buses, index, 8), 132);
  // An unknown bus number gives a base voltage of 0.0, not an error.
  EXPECT_EQ(bus_base_kv_by_id(buses, index, 9), 0.0);
}

TEST(ReaderHelpers, CoordinateSpace) {
  std::vector<network::Bus> buses(2);
  // Without a single located bus there is nothing to infer, so the result is empty, which differs
  // from an unknown space.
  EXPECT_FALSE(infer_coordinate_space(buses));
  buses[0].location = network::Location{179.9, -89.9, std::nullopt};
  // The limits themselves count as geographic: -180 and 90 lie exactly on the edge of longitude
  // and latitude.
  buses[1].location = network::Location{-180, 90, std::nullopt};
  auto geo = infer_coordinate_space(buses);
  ASSERT_TRUE(geo);
  EXPECT_TRUE(std::holds_alternative<network::GeographicSpace>(geo->space));
  buses.push_back(network::Bus{});
  // An x of 500 cannot be a longitude, and one such bus is enough to turn the answer for the whole
  // case to unknown.
  buses.back().location = network::Location{500, 20, std::nullopt};
  EXPECT_TRUE(std::holds_alternative<network::UnknownSpace>(infer_coordinate_space(buses)->space));
}

TEST(ReaderHelpers, EmptyCase) {
  const network::ComponentId id = *network::ComponentId::checked("VoltageLevel", "v1");
  network::BalancedNetwork net("n", 100);
  auto e = check_case_not_empty(net, "PSLF .epc");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->display(), "PSLF .epc read error: case has no buses or DC equipment");
  network::DetailedConnectivity d;
  network::VoltageLevel level{id, std::nullopt, 0.0, std::nullopt, std::nullopt, {}, {}};
  d.voltage_levels.push_back(level);
  net.make_mut().detailed_connectivity = network::Shared<network::DetailedConnectivity>(d);
  // A voltage level alone does not make a case non-empty; it counts once the source format is
  // jiidm, as the next check shows.
  EXPECT_TRUE(check_case_not_empty(net, "x"));
  net.make_mut().source_format = network::SourceFormat::jiidm;
  EXPECT_FALSE(check_case_not_empty(net, "x"));
  // With the levels gone and the format back to matpower, a single DC node is enough for the case
  // to pass without buses.
  d.voltage_levels.clear();
  network::DcNode node{id, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  d.dc_nodes.push_back(node);
  net.make_mut().detailed_connectivity = network::Shared<network::DetailedConnectivity>(d);
  net.make_mut().source_format = network::SourceFormat::matpower;
  EXPECT_FALSE(check_case_not_empty(net, "x"));
}

TEST(ReaderHelpers, TimeSeriesShape) {
  auto bad = check_time_series_shape(std::vector<int>{1, 2}, std::vector<int>{1, 2, 3});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().fmt_display(),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 3 values for 2 time points");
  EXPECT_TRUE(check_time_series_shape(std::vector<int>{1}, std::vector<int>{1}).ok());
}

}  // namespace
}  // namespace kelvane::tx::format
