/*
 * Checks how module values are gathered into time series and scenario sets, and which inputs are
 * refused with which text. Failures are turned into strings by failure(), so a test pins the code
 * and the whole message at once. Collections are built from untyped values or from a typed list,
 * then copied and changed to show that holders share storage until one of them writes. The
 * scenario tests add the rules for IDs and probabilities and the lookup by ID.
 */
#include "prob/collect/collect.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kelvane::prob::collect {
namespace {

using prob::operating::BalancedOperatingPoint;
using prob::operating::MulticonductorOperatingPoint;
using tx::network::BalancedNetwork;

// A success becomes "ok", so a call that should have failed shows up as a text mismatch, and the
// error is read only when there is one.
template <class R>
std::string failure(const R& r) {
  return r.ok() ? "ok" : r.error().fmt_display();
}

// Gives the labels t0, t1 and so on; n = 0 gives an empty list. The result of from_label is
// dereferenced unchecked, which holds because these labels are short and never empty.
std::vector<TimePoint> points(std::size_t n) {
  std::vector<TimePoint> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(*TimePoint::from_label(fmt::format("t{}", i)));
  return out;
}

ModuleValue mc_network() {
  return dist::model::MulticonductorNetwork();
}

TEST(TimeSeriesFromValues, ElementRulesAndShape) {
  // Two time points and no values break the shape rule as well, but the emptiness rule answers
  // first: without a value there is no element type to work with.
  EXPECT_EQ(failure(time_series_from_values(points(2), {})),
            "VALIDATE.COLLECTION.EMPTY: a time series needs at least one value to infer its "
            "element type");
  // The message counts values first and time points second, here 1 against 0.
  EXPECT_EQ(failure(time_series_from_values({}, {BalancedNetwork()})),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 0 time points");
  auto mc = time_series_from_values(
      points(2), {MulticonductorOperatingPoint{}, MulticonductorOperatingPoint{}});
  ASSERT_TRUE(mc.ok());
  // The series type name wraps the element's own full type name, so the network kind stays visible
  // two levels down.
  EXPECT_EQ(ModuleValue(*mc).type_name(),
            "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>");
  // These three types are refused as elements, and the last one shows that a series cannot hold a
  // series. One point and one value agree in count, so only the element type can be the cause.
  for (ModuleValue first : {ModuleValue(tx::geo::GeoLayer{}),
                            ModuleValue(prob::instance::AcPfInstance{}), ModuleValue(*mc)}) {
    std::string name(first.type_name());
    EXPECT_EQ(failure(time_series_from_values(points(1), {first})),
              "VALIDATE.COLLECTION.ELEMENT_TYPE: Kelvane IR does not define a time series of `" +
                  name + "`");
  }
  // Either network type is allowed by itself. The first value fixes the element type, and the
  // message names both that type and the one that differs from it.
  EXPECT_EQ(failure(time_series_from_values(points(2), {BalancedNetwork(), mc_network()})),
            "VALIDATE.COLLECTION.ELEMENT_TYPE: collection starts with `kelvane.BalancedNetwork` "
            "but also contains `kelvane.MulticonductorNetwork`");
}

TEST(TimeSeries, AbsentDurationSurvivesAndListsAreShared) {
  // One point has a duration and one has none; the absent one must stay absent in the copy and not
  // turn into a zero duration.
  TimePoint with{"a", Duration{5, 7}};
  TimePoint without{"b", std::nullopt};
  auto ts = time_series_from_values({with, without}, {BalancedNetwork(), BalancedNetwork()});
  ASSERT_TRUE(ts.ok());
  DynamicTimeSeries copy = *ts;
  EXPECT_TRUE(copy.values.same_storage(ts->values));
  EXPECT_EQ(copy.time_points.get()[0].duration, (Duration{5, 7}));
  EXPECT_FALSE(copy.time_points.get()[1].duration);
  EXPECT_EQ(failure(TimePoint::from_label("")),
            "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded");
  EXPECT_EQ(failure(check_time_series_shape_a(points(2), {BalancedOperatingPoint{}})),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 2 time points");
  // The shape check only compares counts, so 0 against 0 passes. Refusing an empty series is left
  // to the functions that must infer an element type.
  EXPECT_TRUE(check_time_series_shape_b({}, {}).ok());
}

// A series of a typed list keeps the list itself: the same rules and texts
// as a series of module values, entries made on request, and a change
// through one holder leaves the list and its other holders as they were.
TEST(TimeSeriesFromList, SharesTheListUntilChanged) {
  using Networks = SharedList<BalancedNetwork>;
  // The C++ type of the list is known here even when it is empty, yet the empty list is refused
  // just as on the untyped route.
  EXPECT_EQ(failure(time_series_from_list(SharedList<TimePoint>(points(2)), Networks())),
            "VALIDATE.COLLECTION.EMPTY: a time series needs at least one value to infer its "
            "element type");
  EXPECT_EQ(failure(time_series_from_list(SharedList<TimePoint>(points(2)),
                                          SharedList(std::vector<BalancedOperatingPoint>(1)))),
            "VALIDATE.TIME_SERIES.SHAPE: time series has 1 values for 2 time points");
  auto mc = time_series_from_list(SharedList<TimePoint>(points(1)),
                                  SharedList(std::vector<MulticonductorOperatingPoint>(1)));
  ASSERT_TRUE(mc.ok());
  EXPECT_EQ(mc->type_name,
            "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>");

  // Both lists stay in named variables, so that the checks below can compare the series with them
  // and read them again after the series has changed.
  const SharedList<TimePoint> labels(points(2));
  const Networks networks({BalancedNetwork("a", 100.0), BalancedNetwork("b", 100.0)});
  auto ts = time_series_from_list(labels, networks);
  ASSERT_TRUE(ts.ok()) << failure(ts);
  EXPECT_EQ(ModuleValue(*ts).type_name(), "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  EXPECT_EQ(ts->element_type, "kelvane.BalancedNetwork");
  // The series takes over the caller's label list by sharing its storage, not by copying the
  // points.
  EXPECT_TRUE(ts->time_points.same_storage(labels));
  ASSERT_EQ(ts->values.size(), 2u);
  EXPECT_EQ(ts->values.at(1).get<BalancedNetwork>()->name, "b");

  // This second holder must exist before the write below, since it shows what a holder sees when
  // another one changes its entries.
  const DynamicTimeSeries earlier = *ts;
  EXPECT_TRUE(earlier.values.same_storage(ts->values));
  // make_own gives this series a vector of its own that can be edited in place. Replacing entry 0
  // makes it "changed" here and leaves entry 1 as "b", while `earlier` and the typed list still
  // give "a" for entry 0.
  std::vector<ModuleValue>& mine = ts->values.make_own();
  ASSERT_EQ(mine.size(), 2u);
  mine[0] = BalancedNetwork("changed", 100.0);
  EXPECT_FALSE(earlier.values.same_storage(ts->values));
  EXPECT_EQ(ts->values.at(0).get<BalancedNetwork>()->name, "changed");
  EXPECT_EQ(ts->values.at(1).get<BalancedNetwork>()->name, "b");
  EXPECT_EQ(earlier.values.at(0).get<BalancedNetwork>()->name, "a");
  EXPECT_EQ(networks.get()[0]->name, "a");
}

// The value parameter is a ModuleValue, so one helper serves networks, time series and even a
// whole scenario set. Pass nullopt as p for a scenario without a probability.
Scenario<ModuleValue> scenario(std::string id, std::optional<double> p,
                               ModuleValue v = BalancedNetwork()) {
  return Scenario<ModuleValue>{std::move(id), p, std::move(v)};
}

TEST(ScenarioSetFromValues, ElementRules) {
  EXPECT_EQ(failure(scenario_set_from_values({})),
            "VALIDATE.COLLECTION.EMPTY: a scenario set needs at least one value to infer its "
            "element type");
  // A series is a valid element of a scenario set, and the set's type name then nests both levels.
  auto ts = time_series_from_values(points(1), {BalancedNetwork()});
  auto set = scenario_set_from_values({scenario("a", std::nullopt, *ts)});
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->type_name, "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>");
  // Nesting stops at one set: the set made above is refused as an element, and the message spells
  // out its full type name.
  EXPECT_EQ(failure(scenario_set_from_values({scenario("b", std::nullopt, *set)})),
            "VALIDATE.COLLECTION.ELEMENT_TYPE: Kelvane IR does not define a scenario set of "
            "`kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>`");
}

TEST(ScenarioRule, IdentitiesAndProbabilities) {
  using P = std::optional<double>;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A case pairs a list of IDs and probabilities with the text expected for it. The network is the
  // same throughout, since only the IDs and probabilities decide the outcome.
  struct Case {
    std::vector<std::pair<std::string, P>> scenarios;
    std::string expected;
  };
  // IDs are compared exactly, so `A` and `a` differ, and the repeated `x` is reported ahead of its
  // invalid -3.0. Probabilities are given for all scenarios or for none: 0.5, none and 0.5 add up
  // to one and still fail on `b`. Negative zero counts as nonnegative, while -0.1 and 1.1 fail on
  // the sign although they add up to one. An excess of 2e-12 is already too much for the sum rule.
  const Case cases[] = {
      {{{"A", P()}, {"a", P()}, {"b", P()}}, "ok"},
      {{{"x", 0.7}, {"x", -3.0}}, "VALIDATE.SCENARIO.DUPLICATE_ID: duplicate scenario ID `x`"},
      {{{"a", 0.5}, {"b", P()}, {"c", 0.5}},
       "VALIDATE.SCENARIO.MISSING_PROBABILITY: scenario `b` has no probability"},
      {{{"a", 0.1}, {"b", 0.2}, {"c", 0.7}}, "ok"},
      {{{"a", 0.5}, {"b", 0.4}},
       "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found 0.9"},
      {{{"a", -0.0}, {"b", 1.0}}, "ok"},
      {{{"a", -0.1}, {"b", 1.1}},
       "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `a` probability must be finite and "
       "nonnegative; found -0.1"},
      {{{"a", nan}},
       "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `a` probability must be finite and "
       "nonnegative; found NaN"},
      {{{"a", 1.0}}, "ok"},
      {{{"a", 1.0 + 2e-12}},
       "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found "
       "1.000000000002"},
      {{{"a", 2.0}},
       "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found 2"},
  };
  // The input is handed over by move, so a new vector is built for each case.
  for (const Case& c : cases) {
    std::vector<Scenario<BalancedNetwork>> in;
    for (const auto& [id, p] : c.scenarios) in.push_back({id, p, BalancedNetwork()});
    EXPECT_EQ(failure(validate_scenarios_a(std::move(in))), c.expected);
  }
  // Unlike scenario_set_from_values, this check accepts an empty list, as it has no element type
  // to infer. A lookup in the empty set gives null.
  auto empty = validate_scenarios_b({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(find_scenario(*empty, "a"), nullptr);
}

TEST(ScenarioLookup, ByExactIdentityWithCopyOnWrite) {
  auto set = scenario_set_from_values({scenario("north", 0.25, BalancedNetwork("n", 100.0)),
                                       scenario("south", 0.75, BalancedNetwork("s", 100.0))});
  ASSERT_TRUE(set.ok()) << failure(set);
  // This lookup returns a pointer to const for reading; find_scenario_index_b, used further down,
  // returns one that can be written through.
  const ModuleValue* south = find_scenario_index_a(*set, "south");
  ASSERT_NE(south, nullptr);
  EXPECT_EQ((*south->get_if<BalancedNetwork>())->name, "s");
  // An ID that differs only in case is not found, and a missing ID gives null, not an error.
  EXPECT_EQ(find_scenario_index_a(*set, "South"), nullptr);
  EXPECT_EQ(find_scenario_index_a(*set, "east"), nullptr);

  // Holds the scenario list as it is now, so the writable lookup below meets a shared list and has
  // to separate from it.
  const DynamicScenarioSet earlier = *set;
  // Asking for a writable entry ends the sharing, and the pointer leads into the list that `set`
  // now holds. Writing through it therefore changes "north" in `set` and leaves "n" in `earlier`.
  ModuleValue* mine = find_scenario_index_b(*set, "north");
  ASSERT_NE(mine, nullptr);
  *mine = BalancedNetwork("changed", 100.0);
  EXPECT_FALSE(set->scenarios.same_storage(earlier.scenarios));
  EXPECT_EQ((*find_scenario_index_a(earlier, "north")->get_if<BalancedNetwork>())->name, "n");
  EXPECT_EQ((*find_scenario_index_a(*set, "north")->get_if<BalancedNetwork>())->name, "changed");
}

TEST(ModuleValueKinds, TypeNames) {
  EXPECT_EQ(ModuleValue(BalancedOperatingPoint{}).type_name(),
            "kelvane.OperatingPoint<kelvane.BalancedNetwork>");
  EXPECT_EQ(ModuleValue(prob::solution::AcScucSolution{}).kind(),
            prob::value::ModuleValueKind::AcScucSolution);
  EXPECT_EQ(ModuleValue(prob::solution::AcScucSolution{}).type_name(), "kelvane.AcScucSolution");
  EXPECT_EQ(ModuleValue(tx::contingency::MonitoredSet{}).type_name(), "kelvane.MonitoredSet");
  // Here the question is asked by type name, without a value. The answers agree with the series
  // tests, where a geo layer was refused as an element.
  EXPECT_TRUE(is_collection_element_type("kelvane.MulticonductorNetwork"));
  EXPECT_FALSE(is_collection_element_type("kelvane.GeoLayer"));
}

}  // namespace
}  // namespace kelvane::prob::collect
