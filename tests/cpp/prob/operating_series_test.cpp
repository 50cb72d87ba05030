/*
 * Checks that a list of time points, a set of quantity columns and a network combine into a
 * series, or fail with an exact message. Columns arrive either dense or as a base row with change
 * sets keyed by identity text, and the build turns those keys into positions. On success the
 * points share one quantity table and one network body, and a row number tells them apart.
 */
#include "prob/operating/series.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelvane::prob::operating {
namespace {

using ::kelvane::core::collect::TimePoint;

// Ids run from 1 to 4 in table order, so bus `3` sits at position 2.
tx::network::BalancedNetwork four_buses() {
  tx::network::BalancedNetwork net;
  auto& buses = net.make_mut().buses.mut();
  for (std::uint64_t id : {1, 2, 3, 4}) {
    tx::network::Bus b;
    b.id = id;
    buses.push_back(b);
  }
  return net;
}

std::vector<TimePoint> points(std::size_t n) {
  std::vector<TimePoint> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(*TimePoint::from_label("t" + std::to_string(i)));
  return out;
}

// A template because the tests pass it results with different value types.
template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

TEST(OperatingSeries, Checks) {
  // The `base row first` case has two faults, 3 base values for 4 buses and 3 change sets for 2
  // points; its text fixes which is reported. An empty dense column passes for generators because
  // 3 points by 0 elements needs 0 values.
  struct Case {
    const char* what;
    std::size_t p;
    std::vector<QuantityInput> columns;
    std::string expected;
  } cases[] = {
      {"no time points",
       0,
       {},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH an operating point series "
       "needs at least one time point"},
      {"one point, no columns", 1, {}, "ok"},
      {"no generators", 3, {{"generator_active_power", DenseInput{}}}, "ok"},
      {"dense count",
       2,
       {{"bus_voltage_angle", DenseInput{std::vector<double>(7, 0.0)}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH bus_voltage_angle: 7 values supplied; 2 points by "
       "4 elements needs 8"},
      {"base row first",
       2,
       {{"bus_voltage_magnitude", BaseWithChangesInput{{1, 1, 1}, {{}, {}, {}}}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH bus_voltage_magnitude: base row has 3 values; the "
       "layout has 4 elements"},
      {"change sets",
       2,
       {{"bus_voltage_magnitude", BaseWithChangesInput{{1, 1, 1, 1}, {{}, {}, {}}}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH bus_voltage_magnitude: 3 change sets supplied for 2 "
       "points"},
      {"unknown identity",
       1,
       {{"bus_voltage_magnitude", BaseWithChangesInput{{1, 1, 1, 1}, {{{"9", 1.0}}}}}},
       "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN bus_voltage_magnitude: unknown element identity "
       "`9`"},
      {"twice",
       1,
       {{"bus_voltage_angle", DenseInput{{0, 0, 0, 0}}},
        {"bus_voltage_angle", DenseInput{{0, 0, 0, 0}}}},
       "BUILD.OPERATING_POINT.SHAPE_MISMATCH bus_voltage_angle was supplied twice"},
  };
  // The reference is mutable so the columns can be moved out; the expected text and label stay
  // intact for the assertion.
  for (auto& c : cases) {
    BalancedSeriesInput input{points(c.p), std::move(c.columns), four_buses()};
    EXPECT_EQ(failure(balanced::build_operating_point_series(std::move(input))), c.expected)
        << c.what;
  }
  // The largest size times 2 would wrap to 18446744073709551614. The limit has to be tested before
  // the supplied count is compared, or the message would quote a wrapped size.
  EXPECT_EQ(failure(dense_quantity_values("q", *identity_positions("q", {"a", "b"}),
                                          std::numeric_limits<std::size_t>::max(), {})),
            "BUILD.OPERATING_POINT.SHAPE_MISMATCH q: 18446744073709551615 points by 2 elements "
            "exceeds addressable memory");
}

TEST(OperatingSeries, PointsShareOneTable) {
  // The second point's changes are out of order and name bus `3` twice. The build sorts them by
  // position and keeps the last value, giving position 1 at 0.8 and position 2 at 0.95.
  BalancedSeriesInput input{
      points(2),
      {{"bus_voltage_magnitude",
        BaseWithChangesInput{{1, 1, 1, 1}, {{}, {{"3", 0.9}, {"2", 0.8}, {"3", 0.95}}}}}},
      four_buses()};
  input = balanced::add_switch_closed_column(std::move(input), {});
  auto series = balanced::build_operating_point_series(std::move(input));
  ASSERT_TRUE(series.ok()) << failure(series);
  const auto& pts = *series->values;
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].quantities, pts[1].quantities);
  EXPECT_TRUE(pts[0].network.same_body(pts[1].network));
  EXPECT_EQ(pts[1].row, 1u);
  const auto* vm = pts[1].column("bus_voltage_magnitude");
  const auto& changes = std::get<BaseWithChangesStorage>(vm->storage).overrides[1];
  EXPECT_EQ(changes, (std::vector<Override>{{1, 0.8}, {2, 0.95}}));
  // The first point has no changes, so it reads the base value although the next point overrides
  // the same bus.
  EXPECT_EQ(vm->value_at(0, 2), 1.0);
  EXPECT_EQ(vm->value_at(1, 2), 0.95);

  BalancedSeriesInput twice{points(1), {}, four_buses()};
  // Adding the column twice is accepted here; the repeat surfaces when the series is built.
  twice = balanced::add_switch_closed_column(std::move(twice), {});
  twice = balanced::add_switch_closed_column(std::move(twice), {});
  EXPECT_EQ(failure(balanced::build_operating_point_series(std::move(twice))),
            "BUILD.OPERATING_POINT.SHAPE_MISMATCH switch_closed was supplied twice");
}

}  // namespace
}  // namespace kelvane::prob::operating
