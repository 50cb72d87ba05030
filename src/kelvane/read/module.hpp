// A module as the read and emit roads see it: one owned value with its
// records and retained source.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/module/records.hpp"
#include "core/module/value_kind.hpp"
#include "tx/network/network.hpp"

namespace kelvane {

// A value of a kind whose own types live elsewhere: its kind, its full type
// name (for the collections) and the value itself.
struct OpaqueValue {
  core::module::ValueKind kind = core::module::ValueKind::GeoLayer;
  std::string type_name;
  std::shared_ptr<const void> data;
};

using ModuleValue = std::variant<tx::network::BalancedNetwork, OpaqueValue>;

struct Module {
  ModuleValue value;
  core::module::ModuleRecords records;
};

inline core::module::ValueKind value_kind(const ModuleValue& v) {
  if (const auto* o = std::get_if<OpaqueValue>(&v)) return o->kind;
  return core::module::ValueKind::BalancedNetwork;
}

// The type name that messages use for the value.
inline std::string_view type_name(const ModuleValue& v) {
  if (const auto* o = std::get_if<OpaqueValue>(&v)) {
    if (!o->type_name.empty()) return o->type_name;
    return core::module::static_type_name(o->kind);
  }
  return core::module::static_type_name(core::module::ValueKind::BalancedNetwork);
}

}  // namespace kelvane
