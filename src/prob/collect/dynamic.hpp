// The time series and scenario sets that modules hold: collections of module
// values of one admitted element type, each naming its own type
// ("kelvane.TimeSeries<{element}>", "kelvane.ScenarioSet<{element}>").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/collect/collection.hpp"
#include "dist/model/network.hpp"
#include "prob/operating/operating_point.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::value {
class ModuleValue;
}  // namespace kelvane::prob::value

namespace kelvane::prob::collect {

// The collections of every layer (core/collect), which these extend with
// module values.
using namespace core::collect;

// The values of a time series: module values, or a list of one element type
// kept as its reader made it (a read series shares the reader's list, and an
// entry becomes a module value only when it is asked for). Copies share the
// list; the first change through make_own gives this holder module values of
// its own.
class SeriesValues {
 public:
  using Lists =
      std::variant<SharedList<prob::value::ModuleValue>, SharedList<tx::network::BalancedNetwork>,
                   SharedList<dist::model::MulticonductorNetwork>,
                   SharedList<prob::operating::BalancedOperatingPoint>,
                   SharedList<prob::operating::MulticonductorOperatingPoint>>;

  // No values.
  SeriesValues();
  explicit SeriesValues(Lists lists) : lists_(std::move(lists)) {}

  std::size_t size() const {
    return std::visit([](const auto& l) { return l.size(); }, lists_);
  }
  // The entry at `i` (below size()) as a module value.
  prob::value::ModuleValue at(std::size_t i) const;
  // The values as module values of this holder's own, for change.
  std::vector<prob::value::ModuleValue>& make_own();
  bool same_storage(const SeriesValues& other) const;

 private:
  Lists lists_;
};

struct DynamicTimeSeries {
  // The type name shared by every value.
  std::string element_type;
  // "kelvane.TimeSeries<{element_type}>".
  std::string type_name;
  SharedList<TimePoint> time_points;
  SeriesValues values;
};

struct DynamicScenarioSet {
  std::string element_type;
  // "kelvane.ScenarioSet<{element_type}>".
  std::string type_name;
  SharedList<Scenario<prob::value::ModuleValue>> scenarios;
  std::shared_ptr<const ScenarioIndex> index;
};

// True for the four element types a time series admits: balanced and
// multiconductor networks and their operating points. Bytewise.
bool is_collection_element_type(std::string_view type_name);
// True for the eight element types a scenario set admits: the four above and
// the four time series of them.
bool is_scenario_element_type(std::string_view type_name);

}  // namespace kelvane::prob::collect
