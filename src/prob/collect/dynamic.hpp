// The time series and scenario sets that modules hold: collections of module
// values of one admitted element type, each naming its own type
// ("kelvane.TimeSeries<{element}>", "kelvane.ScenarioSet<{element}>").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collect/collection.hpp"

namespace kelvane::value {
class ModuleValue;
}  // namespace kelvane::value

namespace kelvane::collect {

struct DynamicTimeSeries {
  // The type name shared by every value.
  std::string element_type;
  // "kelvane.TimeSeries<{element_type}>".
  std::string type_name;
  SharedList<TimePoint> time_points;
  SharedList<value::ModuleValue> values;
};

struct DynamicScenarioSet {
  std::string element_type;
  // "kelvane.ScenarioSet<{element_type}>".
  std::string type_name;
  SharedList<Scenario<value::ModuleValue>> scenarios;
  std::shared_ptr<const ScenarioIndex> index;
};

// True for the four element types a time series admits: balanced and
// multiconductor networks and their operating points. Bytewise.
bool is_collection_element_type(std::string_view type_name);
// True for the eight element types a scenario set admits: the four above and
// the four time series of them.
bool is_scenario_element_type(std::string_view type_name);

}  // namespace kelvane::collect
