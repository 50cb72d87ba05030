/*
 * Gives a module value's type name: a time series or scenario set supplies its own, the rest use
 * their kind's.
 */
#include "prob/value/module_value.hpp"

namespace kelvane::prob::value {

std::string_view ModuleValue::type_name() const {
  if (auto ts = get_if<prob::collect::DynamicTimeSeries>()) return ts->type_name;
  if (auto ss = get_if<prob::collect::DynamicScenarioSet>()) return ss->type_name;
  // Reached by the other 27 kinds; for the two collections this would yield only a name prefix.
  return kind_type_name(kind());
}

}  // namespace kelvane::prob::value
