// The module operations over the concrete value types: the general module,
// the typed network, operating-point and instance modules, with the named
// assembly, rebuild and push members that the handle methods and the update
// appliers call. Each is the generic operation of core/module.
#pragma once

#include <vector>

#include "core/module/assemble.hpp"
#include "core/module/module.hpp"
#include "core/module/read_records.hpp"
#include "prob/value/module_value.hpp"

namespace kelvane::prob::value {

using GeneralModule = core::module::Module<ModuleValue>;
using BalancedNetworkModule = core::module::Module<tx::network::BalancedNetwork>;
using MulticonductorNetworkModule = core::module::Module<dist::model::MulticonductorNetwork>;
using BalancedOperatingPointModule = core::module::Module<prob::operating::BalancedOperatingPoint>;
using MulticonductorOperatingPointModule =
    core::module::Module<prob::operating::MulticonductorOperatingPoint>;
using AcPfInstanceModule = core::module::Module<prob::instance::AcPfInstance>;
using DcPfInstanceModule = core::module::Module<prob::instance::DcPfInstance>;
using AcOpfInstanceModule = core::module::Module<prob::instance::AcOpfInstance>;
using DcOpfInstanceModule = core::module::Module<prob::instance::DcOpfInstance>;
using McAcPfInstanceModule = core::module::Module<prob::instance::McAcPfInstance>;
using McAcOpfInstanceModule = core::module::Module<prob::instance::McAcOpfInstance>;

// The generic operations these members name.
using core::module::assemble_checked;
using core::module::assemble_module;
using core::module::Diagnostic;
using core::module::HistoryEntry;
using core::module::Module;
using core::module::Producer;
using core::module::push_diagnostic;
using core::module::push_history_entry;
using core::module::Result;
using core::module::Status;
using core::module::WorkingCopy;

// Assembly members: the source module's value type, then the new one's.
inline Result<Module<ModuleValue>> assemble_module_a(const Module<ModuleValue>& from,
                                                     ModuleValue v) {
  // The template argument fixes the value type of the new module, and the source type is deduced
  // from the parameter. The source is taken by const reference, while the value is taken by copy
  // or move and passed on.
  return assemble_module<ModuleValue>(from, std::move(v));
}
// Two overloads share this name, one per network family. The type of the source module selects
// between them, and both give a general module.
inline Result<Module<ModuleValue>> assemble_module_h(
    const Module<tx::network::BalancedNetwork>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
inline Result<Module<ModuleValue>> assemble_module_h(
    const Module<dist::model::MulticonductorNetwork>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
// From here to the l member, typed instance modules go back to the general type. Each suffix
// belongs to one instance type, so a call with another module type does not compile.
inline Result<Module<ModuleValue>> assemble_module_i(
    const Module<prob::instance::AcPfInstance>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
inline Result<Module<ModuleValue>> assemble_module_j(
    const Module<prob::instance::DcPfInstance>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
inline Result<Module<ModuleValue>> assemble_module_k(
    const Module<prob::instance::AcOpfInstance>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
inline Result<Module<ModuleValue>> assemble_module_l(
    const Module<prob::instance::DcOpfInstance>& from, ModuleValue v) {
  return assemble_module<ModuleValue>(from, std::move(v));
}
// The direction turns here: the source is a general module and the result is typed. The caller
// must already hold the concrete value, since nothing in these members takes it out of the source
// or compares the two.
inline Result<Module<tx::network::BalancedNetwork>> assemble_module_b(
    const Module<ModuleValue>& from, tx::network::BalancedNetwork v) {
  return assemble_module<tx::network::BalancedNetwork>(from, std::move(v));
}
// The multiconductor counterpart has its own suffix in this direction, whereas the h members share
// one name.
inline Result<Module<dist::model::MulticonductorNetwork>> assemble_module_c(
    const Module<ModuleValue>& from, dist::model::MulticonductorNetwork v) {
  return assemble_module<dist::model::MulticonductorNetwork>(from, std::move(v));
}
// Members d to g mirror i to l in the same order: d pairs with i for AcPfInstance, e with j for
// DcPfInstance, f with k for AcOpfInstance and g with l for DcOpfInstance.
inline Result<Module<prob::instance::AcPfInstance>> assemble_module_d(
    const Module<ModuleValue>& from, prob::instance::AcPfInstance v) {
  return assemble_module<prob::instance::AcPfInstance>(from, std::move(v));
}
inline Result<Module<prob::instance::DcPfInstance>> assemble_module_e(
    const Module<ModuleValue>& from, prob::instance::DcPfInstance v) {
  return assemble_module<prob::instance::DcPfInstance>(from, std::move(v));
}
inline Result<Module<prob::instance::AcOpfInstance>> assemble_module_f(
    const Module<ModuleValue>& from, prob::instance::AcOpfInstance v) {
  return assemble_module<prob::instance::AcOpfInstance>(from, std::move(v));
}
// The DC case closes the typed set. The two multiconductor instance types have no assembly member
// in this group, though they do have rebuild and push members below.
inline Result<Module<prob::instance::DcOpfInstance>> assemble_module_g(
    const Module<ModuleValue>& from, prob::instance::DcOpfInstance v) {
  return assemble_module<prob::instance::DcOpfInstance>(from, std::move(v));
}

// Checked rebuild members, one per value kind that typed updates change.
#define KELVANE_CHECKED_REBUILD(name, type)                                           \
  inline Status name(WorkingCopy<type> work, Producer producer, HistoryEntry entry) { \
    return assemble_checked(std::move(work), std::move(producer), std::move(entry));  \
  }
// Each line defines one inline function. The working copy, producer and history entry are taken by
// value and moved on, so a caller that wants to avoid copies passes them with std::move. Only a
// Status comes back, so the caller learns of success or failure and receives no module from the
// return value. The suffixes a and b occur in both families and stand for different instance
// types: balanced calc_a is AcPfInstance, multiconductor calc_a is McAcPfInstance.
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_operating_point,
                        prob::operating::BalancedOperatingPoint)
KELVANE_CHECKED_REBUILD(assemble_checked_multiconductor_operating_point,
                        prob::operating::MulticonductorOperatingPoint)
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_network, tx::network::BalancedNetwork)
KELVANE_CHECKED_REBUILD(assemble_checked_multiconductor_network, dist::model::MulticonductorNetwork)
KELVANE_CHECKED_REBUILD(assemble_checked_multiconductor_calc_a, prob::instance::McAcPfInstance)
KELVANE_CHECKED_REBUILD(assemble_checked_multiconductor_calc_b, prob::instance::McAcOpfInstance)
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_calc_a, prob::instance::AcPfInstance)
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_calc_b, prob::instance::DcPfInstance)
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_calc_c, prob::instance::AcOpfInstance)
KELVANE_CHECKED_REBUILD(assemble_checked_balanced_calc_d, prob::instance::DcOpfInstance)
#undef KELVANE_CHECKED_REBUILD

// Push members of the typed modules.
inline Status push_diagnostic_b(Module<tx::network::BalancedNetwork>& m, Diagnostic d) {
  // The module is a mutable reference and is changed in place; the returned Status has to be
  // checked, since a push can be refused.
  return push_diagnostic(m, std::move(d));
}
// The type argument must not contain a bare comma, because the preprocessor would split it into
// two arguments. A template type with several parameters would need an alias first.
#define KELVANE_HISTORY_PUSH(name, type)                \
  inline Status name(Module<type>& m, HistoryEntry e) { \
    return push_history_entry(m, std::move(e));         \
  }
// Suffixes a, b and c are each defined twice, for two module types, and are told apart by overload
// resolution; d to g have one definition each. Adding a line with a suffix and type already used
// would be a redefinition.
KELVANE_HISTORY_PUSH(push_history_entry_a, prob::operating::BalancedOperatingPoint)
KELVANE_HISTORY_PUSH(push_history_entry_a, prob::operating::MulticonductorOperatingPoint)
KELVANE_HISTORY_PUSH(push_history_entry_b, tx::network::BalancedNetwork)
KELVANE_HISTORY_PUSH(push_history_entry_b, dist::model::MulticonductorNetwork)
KELVANE_HISTORY_PUSH(push_history_entry_c, prob::instance::McAcPfInstance)
KELVANE_HISTORY_PUSH(push_history_entry_c, prob::instance::McAcOpfInstance)
KELVANE_HISTORY_PUSH(push_history_entry_d, prob::instance::AcPfInstance)
KELVANE_HISTORY_PUSH(push_history_entry_e, prob::instance::DcPfInstance)
KELVANE_HISTORY_PUSH(push_history_entry_f, prob::instance::AcOpfInstance)
KELVANE_HISTORY_PUSH(push_history_entry_g, prob::instance::DcOpfInstance)
#undef KELVANE_HISTORY_PUSH

// The record merge of the emit road for a multiconductor network.
inline Result<Module<dist::model::MulticonductorNetwork>> merge_records_for_write(
    dist::model::MulticonductorNetwork network, const Module<ModuleValue>& emitted) {
  // The same call as assemble_module_c with the parameters swapped: the network comes first here
  // and the module that serves as source second. The network passed in becomes the value of the
  // result, not the one held by emitted, which is only read.
  return assemble_module<dist::model::MulticonductorNetwork>(emitted, std::move(network));
}


// The general module of a read result.
inline core::Result<core::module::Module<ModuleValue>> record_read_sources(
    ModuleValue value, core::source::Source source,
    std::vector<core::diagnostic::Diagnostic> diagnostics) {
  // The qualified name is needed to reach the generic template, as this function has the same name
  // and the using declarations above do not bring the template in. The value type is fixed to
  // ModuleValue, so a read result starts out as a general module and becomes typed through members
  // such as assemble_module_b.
  return core::module::record_read_sources<ModuleValue>(std::move(value), std::move(source),
                                                        std::move(diagnostics));
}

}  // namespace kelvane::prob::value
