// The payloads of the two mutable handle classes, `_KvnModule` and
// `_BalancedNetwork`, and the constructors that wrap a module in a new
// Python object.
#pragma once

#include "kelvane/read/module.hpp"
#include "py/frame.hpp"
#include "tx/indexed/index.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace kelvane::py::handles {

// One module; the payload is only ever empty when a caller moved the module
// out, which no member does, but every member checks for it.
struct KvnModulePayload final : Payload {
  KvnModulePayload() = default;
  explicit KvnModulePayload(Module m) : module(std::move(m)) {}
  std::optional<Module> module;
};

// A network module (its value is a balanced network) and the bus index built
// from that network when the handle was made. Neither changes afterwards.
struct BalancedNetworkPayload final : Payload {
  BalancedNetworkPayload(Module m, tx::indexed::IndexCore i)
      : inner(std::move(m)), index(std::move(i)) {}
  Module inner;
  tx::indexed::IndexCore index;

  const tx::network::BalancedNetwork& network() const {
    return inner.value.get<tx::network::BalancedNetwork>();
  }
};

// A multiconductor network module. The class is frozen: no member changes
// the network, and every member reads it directly.
struct MulticonductorNetworkPayload final : Payload {
  explicit MulticonductorNetworkPayload(Module m) : inner(std::move(m)) {}
  Module inner;

  const dist::model::MulticonductorNetwork& network() const {
    return inner.value.get<dist::model::MulticonductorNetwork>();
  }
};

// The network and index an analysis method works on: the handle's own when
// the network has no three-winding transformers, otherwise a star-expanded
// copy with its own index, owned for the call.
class AnalysisView {
 public:
  explicit AnalysisView(const BalancedNetworkPayload& p) {
    if (!p.network()->transformers_3w->empty()) owned_.emplace(p.network());
    network_ = owned_ ? &owned_->network() : &p.network();
    index_ = owned_ ? &owned_->index() : &p.index;
  }
  tx::indexed::IndexedView view() const { return {*network_, *index_}; }
  const tx::network::BalancedNetwork& network() const { return *network_; }

 private:
  std::optional<tx::indexed::IndexedNetwork> owned_;
  const tx::network::BalancedNetwork* network_ = nullptr;
  const tx::indexed::IndexCore* index_ = nullptr;
};

// A new `_BalancedNetwork` around `network` with fresh module records that
// carry `diagnostics` (each through the bounded push; a refused one is left
// out) and the bus index built from the network.
Ref network_with_diagnostics(tx::network::BalancedNetwork network,
                             const std::vector<core::diagnostic::Diagnostic>& diagnostics);

// "the module handle was consumed" as a plain ValueError.
[[noreturn]] void raise_consumed();

// The module of a `_KvnModule` (the caller holds a borrow); raises the
// consumed error for an empty payload.
const Module& module_of(PyObject* self);

// A new `_KvnModule` holding `m`.
Ref new_kvn_module(Module m);

// A new `_MulticonductorNetwork` holding `inner` (whose value must be a
// multiconductor network); the tables stay shared with the module.
Ref new_multiconductor_network(Module inner);

// A new `_BalancedNetwork` holding `inner` (whose value must be a balanced
// network) and the bus index built from it now.
Ref new_balanced_network(Module inner);

}  // namespace kelvane::py::handles
