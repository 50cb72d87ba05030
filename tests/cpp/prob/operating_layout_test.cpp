/*
 * Checks the rule that turns network elements into identity strings, and that a clash between two
 * such strings is refused instead of resolved. The tests take a network, edit it in place, and ask
 * for the layout of a named quantity. The last test reads values through a column whose rows are
 * stored as changes against a base row.
 */
#include <gtest/gtest.h>

#include <string>

#include "../dist/fixtures.hpp"
#include "prob/operating/operating_point.hpp"

namespace kelvane::prob::operating {
namespace {

std::string failure(const core::error::Result<IdentityLayout>& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

tx::network::BalancedNetwork network() {
  tx::network::BalancedNetwork net;
  auto& body = net.make_mut();
  tx::network::Bus b;
  b.id = 18446744073709551615ull;
  // Both buses share this uid, yet the layout succeeds: bus identities come from the numeric id.
  // The first id is the largest 64-bit value, so a signed or floating conversion would show.
  b.uid = "not-used";
  body.buses.mut().push_back(b);
  b.id = 7;
  body.buses.mut().push_back(b);
  tx::network::Load l;
  body.loads.mut() = {l, l, l};
  // The other two loads have no uid and fall back to table name plus index, `loads:1` and
  // `loads:2`.
  body.loads.mut()[0].uid = "L";
  body.generators.mut().resize(13);
  return net;
}

TEST(IdentityLayout, BalancedTexts) {
  auto net = network();
  auto buses = balanced::identity_layout(net, "bus_voltage_angle");
  ASSERT_TRUE(buses.ok());
  EXPECT_EQ(buses->identities, (std::vector<std::string>{"18446744073709551615", "7"}));
  EXPECT_EQ(buses->positions.at("7"), 1u);
  auto loads = balanced::identity_layout(net, "load_reactive_power");
  ASSERT_TRUE(loads.ok());
  EXPECT_EQ(loads->identities, (std::vector<std::string>{"L", "loads:1", "loads:2"}));
  auto gens = balanced::identity_layout(net, "generator_in_service");
  ASSERT_TRUE(gens.ok());
  EXPECT_EQ(gens->identities.back(), "generators:12");
  EXPECT_EQ(*gens, *balanced::identity_layout(net, "generator_active_power"));
  // With no switches the layout is empty but still a success.
  auto none = balanced::identity_layout(net, "switch_closed");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->identities.empty());
}

TEST(IdentityLayout, Duplicates) {
  auto net = network();
  // An explicit uid can collide with a generated one: the load at index 1 already falls back to
  // `loads:1`.
  net.make_mut().loads.mut()[0].uid = "loads:1";
  EXPECT_EQ(failure(balanced::identity_layout(net, "load_active_power")),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN load_active_power: duplicate element "
            "identity `loads:1`");
  net.make_mut().buses.mut()[0].id = 7;
  EXPECT_EQ(failure(balanced::identity_layout(net, "bus_voltage_magnitude")),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN bus_voltage_magnitude: duplicate element "
            "identity `7`");
  // Comparison is case-sensitive, so `A` passes and the second `a` is the repeat.
  EXPECT_EQ(failure(identity_positions("switch", {"a", "A", "a"})),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN switch: duplicate element identity `a`");

  auto feeder = dist_fixtures::four_wire_feeder();
  auto& t = feeder.tables_mut();
  t.buses.push_back(dist_fixtures::bus("Src", {"1"}));
  // Load identities depend on the terminal map; once it is empty, the load layout below has no
  // entries.
  t.loads[0].terminal_map.clear();
  auto terminals = multiconductor::identity_layout(feeder, "terminal_voltage_angle");
  ASSERT_TRUE(terminals.ok());
  EXPECT_EQ(terminals->identities.size(), 9u);
  EXPECT_EQ(terminals->identities.back(), "Src/1");
  EXPECT_TRUE(multiconductor::identity_layout(feeder, "load_active_power")->identities.empty());
  t.buses[1].terminals.push_back("2");
  EXPECT_EQ(failure(multiconductor::identity_layout(feeder, "terminal_voltage_magnitude")),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN terminal_voltage_magnitude: duplicate "
            "element identity `b2/2`");
}

TEST(QuantityColumn, BaseWithChangesLookup) {
  // Change sets hold position and value pairs per row. Row 0 has none and reads the base; row 1
  // replaces positions 0 and 2, so position 1 still gives 2.
  QuantityColumn c{*identity_positions("x", {"a", "b", "c"}),
                   BaseWithChangesStorage{{1, 2, 3}, {{}, {{0, 10.0}, {2, 30.0}}}}};
  EXPECT_EQ(c.value_at(0, 2), 3.0);
  EXPECT_EQ(c.value_at(1, 0), 10.0);
  EXPECT_EQ(c.value_at(1, 1), 2.0);
  EXPECT_EQ(c.value_at(1, 2), 30.0);
}

}  // namespace
}  // namespace kelvane::prob::operating
