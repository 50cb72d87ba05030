// The Kelvane IR document: a whole module (value, sources, source map,
// diagnostics, history, extensions) as one JSON text, schema "kvn-ir",
// version 2. Decoding, encoding, the version gate, the stored value checks
// and the two requests behind the Python methods.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/output.hpp"
#include "core/source/source.hpp"
#include "core/validation/stored.hpp"
#include "dist/model/network.hpp"
#include "kelvane/read/module.hpp"
#include "kelvane/stored/calculation.hpp"
#include "kelvane/stored/collections.hpp"
#include "kelvane/stored/contingency_sets.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/engine.hpp"
#include "kelvane/stored/geo_layer.hpp"
#include "kelvane/stored/network.hpp"
#include "kelvane/stored/operating_point.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/geo/geo_layer.hpp"
#include "tx/network/network.hpp"

namespace kelvane::stored {

// The records of a stored document as its reader delivers them, and the
// checks that turn a failure into READ.MODULE.INVALID (core/validation).
using namespace core::validation::stored;

inline constexpr std::string_view kSchema = "kvn-ir";
inline constexpr std::uint64_t kVersion = 2;
inline constexpr std::string_view kArtifactName = "module.kvn.json";

// The 39 record tags, in record-kind order.
inline constexpr std::size_t kStoredKindCount = 39;
extern const std::array<std::string_view, kStoredKindCount> kStoredTags;

// The document's value: one record of a kind this build stores: the
// balanced network (kind 0), the multiconductor network (kind 1), the
// geographic layer (kind 2), one of the contingency, subsystem and
// monitored-element sets (kinds 3 to 5), an operating point (kinds 6 and
// 7), a time series or scenario set (kinds 8 to 19) or a calculation
// instance or solution (is_calculation_kind); the others are refused when
// met. Only the member of `kind` is meaningful.
inline constexpr std::size_t kMulticonductorKind = 1;
inline constexpr std::size_t kGeoLayerKind = 2;
inline constexpr std::size_t kContingencySetKind = 3;
inline constexpr std::size_t kSubsystemSetKind = 4;
inline constexpr std::size_t kMonitoredSetKind = 5;
inline constexpr std::size_t kBalancedPointKind = 6;
inline constexpr std::size_t kMulticonductorPointKind = 7;
struct StoredValue {
  std::size_t kind = 0;
  tx::network::BalancedNetwork network{};
  dist::model::MulticonductorNetwork multiconductor{};
  tx::geo::GeoLayer layer{};
  tx::contingency::ContingencySet contingencies{};
  tx::contingency::SubsystemSet subsystems{};
  tx::contingency::MonitoredSet monitored{};
  StoredBalancedPoint balanced_point{};
  StoredMulticonductorPoint multiconductor_point{};
  StoredCollection collection{};  // kinds 8 to 19
  CalculationRecord calculation{};  // the instance and solution kinds
};

// The record kinds 0 to 7 (a network, a layer, a set, an operating point):
// `f.template operator()<&StoredValue::member>()` for the member that holds
// the record of `kind`.
inline constexpr std::size_t kRecordKindCount = 8;
// The members in kind order; a kind past them is a network's.
inline constexpr auto kRecordMembers =
    std::make_tuple(&StoredValue::network, &StoredValue::multiconductor, &StoredValue::layer,
                    &StoredValue::contingencies, &StoredValue::subsystems, &StoredValue::monitored,
                    &StoredValue::balanced_point, &StoredValue::multiconductor_point);
template <class F, std::size_t... I>
decltype(auto) record_member_of(std::size_t kind, F& f, std::index_sequence<I...>) {
  using R = decltype(f.template operator()<std::get<0>(kRecordMembers)>());
  using Call = R (*)(F&);
  static constexpr Call calls[] = {
      +[](F& g) -> R { return g.template operator()<std::get<I>(kRecordMembers)>(); }...};
  return calls[kind < sizeof...(I) ? kind : 0](f);
}
template <class F>
decltype(auto) with_record_member(std::size_t kind, F&& f) {
  static_assert(std::tuple_size_v<decltype(kRecordMembers)> == kRecordKindCount);
  return record_member_of(kind, f, std::make_index_sequence<kRecordKindCount>{});
}
// The codec of the record a member of the stored value holds.
template <auto Member>
using RecordCodec = engine::Rec<typename engine::member_traits<decltype(Member)>::type>;

struct StoredModule {
  std::string schema;
  std::uint64_t version = 0;
  Producer producer;
  StoredValue value;
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<Diagnostic> diagnostics;
  std::vector<HistoryEntry> history;
  core::module::JsonMap extensions;
};

// Refusal texts of record kinds and parts that have not landed yet.
inline constexpr std::string_view kUnsupportedKindPrefix = "stored value kind `";

// The strict reading of a document (the pull road; the value's data may
// come before its tag and is then captured). Whole text, trailing
// whitespace only.
core::json::Result<StoredModule> read_stored_module(std::string_view text);
// The pretty document: two-space indent, no final line feed.
std::string write_stored_module(const StoredModule& doc);

// The strict reading with the fault order of the version gate: a document of
// another schema or version is READ.MODULE.UNSUPPORTED even when its body does
// not read, provided its header does.
core::Result<StoredModule> read_document(std::string_view text);

// READ.MODULE.UNSUPPORTED for another schema or version.
core::Error unsupported_version_error(std::string_view schema,
                                      const std::optional<core::json::Value>& version,
                                      const std::optional<std::string>& producer);

// Does the pointer rest name a place inside the value's data as written?
bool stored_data_resolves(const StoredValue& value, engine::Ptr p);

// The cross-record rules of a document; the first finding's message.
std::optional<std::string> check_stored_value(const StoredModule& doc);
std::optional<std::string> check_module_references(const StoredModule& doc);

// Generated diagnostic ids: "d0", "d1", ... skipping ids the module uses.
std::vector<Diagnostic> diagnostics_to_stored(const std::vector<core::diagnostic::Diagnostic>& ds);
HistoryEntry history_entry_to_stored(const core::module::HistoryEntry& h);

core::Result<StoredValue> value_to_stored(const ModuleValue& value);
core::Result<ModuleValue> value_from_stored(StoredValue value);
core::Result<void> validate_decoded_network(const ModuleValue& value);

// The module from a document text (after a byte-order mark, if any).
core::Result<Module> decode_module(std::string_view text);
// The document bytes of a module.
core::Result<std::string> encode_module(const Module& module);

// The Python methods' requests.
core::Result<Module> deserialize_module_request(core::source::Source source);
core::Result<core::output::ArtifactOutput> serialize_module_request(
    const Module& module, core::output::OutputTarget target);

}  // namespace kelvane::stored
