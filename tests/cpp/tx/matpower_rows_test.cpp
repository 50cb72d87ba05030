/*
 * Feeds hand-made rows of numbers to the MATPOWER row converters and checks the records they
 * append and the failures they return. A converter's result is empty on success, so ASSERT_FALSE
 * around a call means the row was accepted. The output vectors last for a whole test and keep
 * growing, so an index such as loads[1] depends on which earlier rows produced a record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tx/format/matpower/rows.hpp"

namespace mp = kelvane::tx::format::matpower;
namespace net = kelvane::tx::network;
using Kind = mp::MatpowerFailure::Kind;

namespace {
// Thirteen columns: the first six are chosen, the rest hold values that pass. A test that needs
// another column to be bad overwrites it, as with index 10 for ZONE.
std::vector<double> bus_values(double id, double type, double pd, double qd, double gs, double bs) {
  return {id, type, pd, qd, gs, bs, 1, 1.0, 0.0, 345, 1, 1.1, 0.9};
}
}  // namespace

TEST(MatpowerRows, BusLoadShuntRecords) {
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  ASSERT_FALSE(mp::bus_row(buses, loads, shunts, bus_values(1, 3, 0, 0, 0, 0), 0));
  EXPECT_EQ(buses.size(), 1u);
  EXPECT_TRUE(loads.empty());
  EXPECT_TRUE(shunts.empty());
  EXPECT_EQ(buses[0].kind, net::BusType::ref);
  // Fractions are cut off, not rounded: 3.7 gives id 3 and 2.9 gives type 2, pv. One nonzero
  // demand is enough for a load, and NaN counts as nonzero, so a shunt is made too.
  ASSERT_FALSE(mp::bus_row(buses, loads, shunts, bus_values(3.7, 2.9, 0, 5, NAN, 0), 1));
  EXPECT_EQ(buses[1].id, 3u);
  EXPECT_EQ(buses[1].kind, net::BusType::pv);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].p, 0.0);
  EXPECT_EQ(loads[0].q, 5.0);
  EXPECT_TRUE(loads[0].in_service);
  EXPECT_EQ(shunts.size(), 1u);
  // Negative zero passes as id 0. Type 4 isolates the bus and puts its load and shunt out of
  // service.
  ASSERT_FALSE(mp::bus_row(buses, loads, shunts, bus_values(-0.0, 4, 1, 0, 1, 0), 2));
  EXPECT_EQ(buses[2].id, 0u);
  EXPECT_EQ(buses[2].kind, net::BusType::isolated);
  EXPECT_FALSE(loads[1].in_service);
  EXPECT_FALSE(shunts[1].in_service);
  // Type codes outside 1 to 4 fall back to pq. Bus 9 goes in five times, so repeated ids are not
  // refused at this level.
  for (double t : {7.0, 0.0, -3.0, double(NAN), 1e300}) {
    ASSERT_FALSE(mp::bus_row(buses, loads, shunts, bus_values(9, t, 0, 0, 0, 0), 3));
    EXPECT_EQ(buses.back().kind, net::BusType::pq) << t;
  }
}

TEST(MatpowerRows, Failures) {
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  auto f = mp::bus_row(buses, loads, shunts, bus_values(-1, 1, 0, 0, 0, 0), 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message(),
            "malformed MATPOWER `bus` row 2: `BUS_I` value -1.0 is outside the id range 0..2^63");
  f = mp::bus_row(buses, loads, shunts, bus_values(9223372036854775808.0, 1, 0, 0, 0, 0), 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Kind::BadId);
  EXPECT_NE(f->message().find("9.223372036854776e18"), std::string::npos) << f->message();
  auto z = bus_values(1, 1, 0, 0, 0, 0);
  z[10] = NAN;
  f = mp::bus_row(buses, loads, shunts, z, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->detail, "`ZONE` value NaN is outside the id range 0..2^63");
  // Even the bad ZONE, a late column, left no bus behind: a record is appended only once its ids
  // have passed.
  EXPECT_TRUE(buses.empty());

  std::vector<net::Generator> gens;
  f = mp::gen_row(gens, std::vector<double>(9, 1.0), 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message(), "malformed MATPOWER `gen` row 0: expected at least 10 columns, got 9");

  std::vector<net::Area> areas;
  f = mp::area_row(areas, std::vector<double>{1, -5}, 0);
  ASSERT_TRUE(f);
  EXPECT_NE(f->detail.find("`refbus`"), std::string::npos);
  // With both values bad, `refbus` is the one reported.
  f = mp::area_row(areas, std::vector<double>{-1, -5}, 0);
  EXPECT_NE(f->detail.find("`refbus`"), std::string::npos);
  // A reference bus of 0 means none, not bus 0.
  ASSERT_FALSE(mp::area_row(areas, std::vector<double>{1, 0}, 0));
  EXPECT_FALSE(areas[0].slack_bus.has_value());
  EXPECT_EQ(areas[0].number, 1u);
}

TEST(MatpowerRows, GeneratorCapabilityColumns) {
  std::vector<net::Generator> gens;
  std::vector<double> row{1, 10, 0, 50, -50, 1.02, 100, 1, 90, 0};
  ASSERT_FALSE(mp::gen_row(gens, row, 0));
  EXPECT_EQ(gens[0].caps, net::GeneratorCaps{});
  EXPECT_TRUE(gens[0].in_service);
  row.resize(15, 7.0);
  // Status 2 is out of service: being nonzero is not enough.
  row[7] = 2;
  ASSERT_FALSE(mp::gen_row(gens, row, 1));
  EXPECT_FALSE(gens[1].in_service);
  EXPECT_EQ(gens[1].caps.pc1, 7.0);
  EXPECT_EQ(gens[1].caps.qc2min, 7.0);  // column 15
  EXPECT_FALSE(gens[1].caps.qc2max.has_value());
  EXPECT_FALSE(gens[1].caps.ramp_agc.has_value());
  // Columns 11 to 15 keep their 7.0; only the ten new ones hold 3.0.
  row.resize(25, 3.0);
  ASSERT_FALSE(mp::gen_row(gens, row, 2));
  EXPECT_EQ(gens[2].caps.apf, 3.0);
}

TEST(MatpowerRows, CostRows) {
  std::vector<net::GenCost> costs;
  ASSERT_FALSE(mp::cost_row(costs, std::vector<double>{2, 0, 0, 3, 0.1, 20, 0}, 0));
  EXPECT_EQ(costs[0].coeffs, (std::vector<double>{0.1, 20, 0}));
  ASSERT_FALSE(mp::cost_row(costs, std::vector<double>{1, 0, 0, 2, 0, 0, 100, 2000}, 1));
  EXPECT_EQ(costs[1].coeffs.size(), 4u);
  EXPECT_EQ(costs[1].ncost, 2u);
  // Model 1 stores a pair for each point, so 3 points need 4 + 2 * 3 = 10 columns.
  auto f = mp::cost_row(costs, std::vector<double>{1, 0, 0, 3, 0, 0, 100, 2000}, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message(),
            "malformed MATPOWER `gencost` row 2: expected at least 10 columns, got 8");
  f = mp::cost_row(costs, std::vector<double>{2, 0, 0}, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->expected, 4u);
  // A huge NCOST saturates instead of wrapping around.
  f = mp::cost_row(costs, std::vector<double>{1, 0, 0, 1e30, 1}, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->expected, SIZE_MAX);
  // Out-of-range codes are clamped: model 300 to 255, and a count of -1 to 0, which needs no
  // coefficients.
  ASSERT_FALSE(mp::cost_row(costs, std::vector<double>{300, 0, 0, -1}, 0));
  EXPECT_EQ(costs.back().model, 255);
  EXPECT_EQ(costs.back().ncost, 0u);
}
