// Stored time series and scenario sets: the records of kinds 8 to 19
// ("kelvane.TimeSeries<...>", "kelvane.ScenarioSet<...>"), their value
// checks, and the conversions from and to the collection values of modules.
//
// A series or scenario set of operating points stores its base network
// once; each entry carries only its quantities. Lists of time points,
// values and scenarios hold at most 65536 entries ("collection entries").
// Collection records refuse unknown keys.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/collect/collection.hpp"
#include "core/error/error.hpp"
#include "dist/model/network.hpp"
#include "kelvane/stored/engine.hpp"
#include "kelvane/stored/operating_point.hpp"
#include "prob/value/module_value.hpp"
#include "tx/network/network.hpp"

namespace kelvane::stored {

template <class Network>
struct StoredTimeSeries {
  std::vector<core::collect::TimePoint> time_points;
  std::vector<Network> values;
};

struct StoredAssignment {
  StoredQuantities quantities;
};

template <class Network>
struct StoredPointSeries {
  std::optional<Network> network;
  std::vector<core::collect::TimePoint> time_points;
  std::vector<StoredAssignment> values;
};

template <class Value>
struct StoredScenario {
  std::string id;
  std::optional<double> probability;
  Value value;
};

template <class Value>
struct StoredScenarioSet {
  std::vector<StoredScenario<Value>> scenarios;
};

struct StoredPointScenario {
  std::string id;
  std::optional<double> probability;
  StoredQuantities quantities;
};

template <class Network>
struct StoredPointScenarioSet {
  std::optional<Network> network;
  std::vector<StoredPointScenario> scenarios;
};

using BNet = tx::network::BalancedNetwork;
using MNet = dist::model::MulticonductorNetwork;

// The records of kinds 8 to 19, at index kind - 7 (none at 0).
using StoredCollection =
    std::variant<std::monostate, StoredTimeSeries<BNet>, StoredTimeSeries<MNet>,
                 StoredPointSeries<BNet>, StoredPointSeries<MNet>, StoredScenarioSet<BNet>,
                 StoredScenarioSet<MNet>, StoredPointScenarioSet<BNet>,
                 StoredPointScenarioSet<MNet>, StoredScenarioSet<StoredTimeSeries<BNet>>,
                 StoredScenarioSet<StoredTimeSeries<MNet>>,
                 StoredScenarioSet<StoredPointSeries<BNet>>,
                 StoredScenarioSet<StoredPointSeries<MNet>>>;

inline constexpr std::size_t kFirstCollectionKind = 8;
inline constexpr std::size_t kLastCollectionKind = 19;
inline bool is_collection_kind(std::size_t kind) {
  return kind >= kFirstCollectionKind && kind <= kLastCollectionKind;
}
inline std::size_t collection_kind(const StoredCollection& c) {
  return c.index() + kFirstCollectionKind - 1;
}

// The record data of a collection kind on the two roads.
KELVANE_RECORD_FAMILY(collection, StoredCollection);

// The value checks of a stored collection: the first failing message.
std::optional<std::string> check_collection(const StoredCollection& c);

// The record of a time series or scenario set value of a module.
core::Result<StoredCollection> collection_to_stored(const prob::value::ModuleValue& value);
// The module value of a stored collection (after its checks).
core::Result<prob::value::ModuleValue> collection_from_stored(StoredCollection c);

}  // namespace kelvane::stored
