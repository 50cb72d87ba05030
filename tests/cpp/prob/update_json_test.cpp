/*
 * Checks the JSON text written for updates and for the changes of a report, and how operating
 * point kinds map onto the shared field names. Whole compact strings are compared, so key order,
 * unit names, number format and the handling of absent values are all pinned at once. Both tests
 * of JSON build records in place and pass them through to_compact.
 */
#include "prob/update/update.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/json/writer.hpp"

namespace kelvane::prob::update {
namespace {

// The result is dereferenced without a test, so callers must pass a pair that checked accepts.
ComponentId id(const char* t, const char* l) {
  return *ComponentId::checked(t, l);
}

// The single outer key is the kind's text. Power kinds write an unset terminal as null, while the
// tap ratio and switch forms have no terminal key. A NaN ratio becomes null.
TEST(UpdateJson, OneKeyFormsOfEveryShape) {
  using K = OperatingPointKind;
  struct Case {
    OperatingPointUpdate u;
    const char* json;
  } cases[] = {
      {{K::load_active_power, id("load", "7"), ActivePower{2.0, PowerUnit::mega}, std::nullopt},
       R"({"load_active_power":{"load":{"component_type":"load","local_id":"7"},)"
       R"("p":{"unit":"megawatts","value":2.0},"terminal":null}})"},
      {{K::generator_reactive_power, id("gen", "g"), ReactivePower{-1.0, PowerUnit::base}, "2"},
       R"({"generator_reactive_power":{"generator":{"component_type":"gen","local_id":"g"},)"
       R"("q":{"unit":"vars","value":-1.0},"terminal":"2"}})"},
      {{K::transformer_tap_ratio, id("branch", "3"), std::nan(""), std::nullopt},
       R"({"transformer_tap_ratio":{"tap_ratio":null,)"
       R"("transformer":{"component_type":"branch","local_id":"3"}}})"},
      {{K::switch_closed, id("switch", "s"), true, std::nullopt},
       R"({"switch_closed":{"closed":true,"switch":{"component_type":"switch","local_id":"s"}}})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(core::json::to_compact(to_json_value(c.u)), c.json) << kind_text(c.u.kind);

  // An empty terminal string is still a set terminal, so it prints as "" and not null. The
  // infinite rating prints as null.
  NetworkUpdate n{id("branch", "1"), ApparentPower{INFINITY, PowerUnit::base}, ""};
  EXPECT_EQ(core::json::to_compact(to_json_value(CalculationUpdate{n})),
            R"({"data_role":"network","update":{"branch_thermal_rating":{"branch":)"
            R"({"component_type":"branch","local_id":"1"},"rating":{"unit":"volt_amperes",)"
            R"("value":null},"terminal":""}}})");
}

TEST(UpdateJson, ChangesLeaveOutAnAbsentTerminal) {
  // A change drops the terminal key when unset, unlike the update form above. The quote in the
  // second id checks escaping.
  UpdateReport r{{{id("load", "7"), UpdateField::load_active_power, std::nullopt},
                  {id("branch", "b\""), UpdateField::branch_thermal_rating, "2"}},
                 false};
  EXPECT_EQ(core::json::to_compact(changes_to_json(r)),
            R"([{"component_id":{"component_type":"load","local_id":"7"},)"
            R"("field":"load_active_power"},{"component_id":{"component_type":"branch",)"
            R"("local_id":"b\""},"field":"branch_thermal_rating","terminal":"2"}])");
}

TEST(UpdateJson, FieldOrderPlacesTheNetworkKind) {
  EXPECT_EQ(field_text(field_of(OperatingPointKind::generator_in_service)), "generator_in_service");
  EXPECT_EQ(field_text(UpdateField::branch_thermal_rating), "branch_thermal_rating");
  EXPECT_EQ(field_of(OperatingPointKind::branch_in_service), UpdateField::branch_in_service);
  EXPECT_EQ(field_text(UpdateField::switch_closed), "switch_closed");
}

}  // namespace
}  // namespace kelvane::prob::update
