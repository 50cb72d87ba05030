// A module as the read and emit roads see it: the general module, one owned
// value of any kind with its diagnostics, records and retained source.
#pragma once

#include <string_view>

#include "core/module/module.hpp"
#include "core/module/value_kind.hpp"
#include "prob/value/module_value.hpp"

namespace kelvane {

using ModuleValue = prob::value::ModuleValue;
using Module = core::module::Module<ModuleValue>;

inline core::module::ValueKind value_kind(const ModuleValue& v) {
  return v.kind();
}

// The type name that messages use for the value.
inline std::string_view type_name(const ModuleValue& v) {
  return v.type_name();
}

}  // namespace kelvane
