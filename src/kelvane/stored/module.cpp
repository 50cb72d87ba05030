// Module to document and back: value conversion, header conversion, the
// stored value checks, and the two requests.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/utf8.hpp"
#include "core/validation/validate_module.hpp"
#include "kelvane/stored/contingency_sets.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/geo_layer.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::stored {

namespace codes = core::diagnostic::codes;
namespace json = core::json;
namespace mod = core::module;

// ---------------------------------------------------------------------------
// Values.

bool stored_data_resolves(const StoredValue& value, engine::Ptr p) {
  // Calculations and collections have resolvers of their own. For the other kinds, `kind` selects
  // a member of StoredValue and the pointer is walked by that member's record codec, so a pointer
  // is only ever tried against the member that is in use.
  if (is_calculation_kind(value.kind)) return calculation_resolves(value.calculation, p);
  if (is_collection_kind(value.kind)) return collection_resolves(value.collection, p);
  return with_record_member(
      value.kind, [&]<auto Member>() { return RecordCodec<Member>::resolve(value.*Member, p); });
}

namespace {

// A stored value of `kind` holding `record` in `Member`.
template <auto Member, class R>
StoredValue value_of(std::size_t kind, R&& record) {
  // Only `kind` and the chosen member are set. The other members keep their default state, so code
  // that holds a StoredValue must look at `kind` before it touches a member.
  StoredValue v;
  v.kind = kind;
  v.*Member = std::forward<R>(record);
  return v;
}

// The value as the record of `Member` when the module holds that record's
// type: the sets, the layer and the multiconductor network are stored as
// they are.
template <auto Member>
std::optional<StoredValue> held_as_is(const ModuleValue& value, std::size_t kind) {
  using V = typename engine::member_traits<decltype(Member)>::type;
  // The record is passed on as a const lvalue, so the forwarding in value_of copies it and the
  // module keeps its own. No value means the module holds another type, and the caller tries the
  // next one.
  const auto* held = value.get_if<V>();
  if (!held) return std::nullopt;
  return value_of<Member>(kind, *held);
}

}  // namespace

// Tries the types the module may hold one after another: the five records kept as they are, then
// calculations, collections, the two operating points and last the balanced network. A type that
// matches none of them gives an error with its type name. A new kind needs a branch here and its
// reverse in value_from_stored.
core::Result<StoredValue> value_to_stored(const ModuleValue& value) {
  if (auto v = held_as_is<&StoredValue::contingencies>(value, kContingencySetKind))
    return std::move(*v);
  if (auto v = held_as_is<&StoredValue::subsystems>(value, kSubsystemSetKind)) return std::move(*v);
  if (auto v = held_as_is<&StoredValue::monitored>(value, kMonitoredSetKind)) return std::move(*v);
  if (auto v = held_as_is<&StoredValue::layer>(value, kGeoLayerKind)) return std::move(*v);
  if (auto v = held_as_is<&StoredValue::multiconductor>(value, kMulticonductorKind))
    return std::move(*v);
  // The answer has two layers. An empty optional means the value is no calculation and the search
  // goes on; a filled one holds either the stored record or the error of a calculation that could
  // not be converted.
  if (auto calc = calculation_to_stored(value)) {
    if (!*calc) return std::move(*calc).error();
    // Reading the kind and moving the record in one call is sound: std::move is only a cast, and
    // the record is moved from inside value_of, after both arguments have been evaluated.
    return value_of<&StoredValue::calculation>(calculation_kind(**calc), std::move(**calc));
  }
  // collection_to_stored gives a plain result with no way to say "not a collection", so the type
  // is tested before the call.
  if (value.get_if<prob::collect::DynamicTimeSeries>() ||
      value.get_if<prob::collect::DynamicScenarioSet>()) {
    auto stored = collection_to_stored(value);
    if (!stored.ok()) return std::move(stored).error();
    return value_of<&StoredValue::collection>(collection_kind(*stored), std::move(*stored));
  }
  if (const auto* point = value.get_if<prob::operating::BalancedOperatingPoint>()) {
    auto stored = balanced_point_to_stored(*point);
    if (!stored.ok()) return std::move(stored).error();
    return value_of<&StoredValue::balanced_point>(kBalancedPointKind, std::move(*stored));
  }
  if (const auto* point = value.get_if<prob::operating::MulticonductorOperatingPoint>()) {
    auto stored = multiconductor_point_to_stored(*point);
    if (!stored.ok()) return std::move(stored).error();
    return value_of<&StoredValue::multiconductor_point>(kMulticonductorPointKind,
                                                        std::move(*stored));
  }
  const auto* net = value.get_if<tx::network::BalancedNetwork>();
  if (!net) {
    return core::Error::from_registry(codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                      "a " + std::string(value.type_name()) +
                                          " value cannot be stored as Kelvane IR by this build");
  }
  // The record holds a new reference; filling copies only the tables it
  // changes, so the module keeps its own network as it was.
  tx::network::BalancedNetwork filled = *net;
  fill_missing_component_ids(filled);
  // Kind 0 pairs with the last return of value_from_stored, which reads `network` when no other
  // kind has matched.
  return StoredValue{0, std::move(filled), {}};
}

// Takes the value by copy or move so that the one member in use can be moved out of it. The kind
// decides which member that is, and a kind that matches no test is read as the balanced network.
core::Result<ModuleValue> value_from_stored(StoredValue value) {
  if (value.kind == kMulticonductorKind) return ModuleValue(std::move(value.multiconductor));
  if (value.kind == kGeoLayerKind) return ModuleValue(std::move(value.layer));
  if (value.kind == kContingencySetKind) return ModuleValue(std::move(value.contingencies));
  if (value.kind == kSubsystemSetKind) return ModuleValue(std::move(value.subsystems));
  if (value.kind == kMonitoredSetKind) return ModuleValue(std::move(value.monitored));
  if (is_calculation_kind(value.kind)) return calculation_from_stored(std::move(value.calculation));
  if (is_collection_kind(value.kind)) return collection_from_stored(std::move(value.collection));
  if (value.kind == kBalancedPointKind) {
    // The network is moved out while the quantities stay in `value`, which outlives the call that
    // reads them.
    auto& p = value.balanced_point;
    auto point = balanced_operating_point_from_stored(std::move(p.network), p.quantities);
    if (!point.ok()) return std::move(point).error();
    return ModuleValue(std::move(*point));
  }
  if (value.kind == kMulticonductorPointKind) {
    auto& p = value.multiconductor_point;
    auto point = multiconductor_operating_point_from_stored(std::move(p.network), p.quantities);
    if (!point.ok()) return std::move(point).error();
    return ModuleValue(std::move(*point));
  }
  // The same filling step runs in value_to_stored, so a balanced network has been through it
  // whether it was read or is about to be written.
  fill_missing_component_ids(value.network);
  return ModuleValue(std::move(value.network));
}

namespace {

// Every balanced network of the value, collections walked in their order;
// a network sharing the tables of the one validated just before is not
// validated again.
core::Result<void> validate_balanced_networks(const ModuleValue& value,
                                              std::optional<tx::network::BalancedNetwork>& last) {
  // A value has at most one network of its own: the module's network, that of an operating point,
  // or that of a calculation. `net` stays null for values without one, and these pass below
  // without a check.
  const tx::network::BalancedNetwork* net = value.get_if<tx::network::BalancedNetwork>();
  if (const auto* p = value.get_if<prob::operating::BalancedOperatingPoint>()) net = &p->network;
  if (!net) net = calculation_balanced_network(value);
  if (const auto* ts = value.get_if<prob::collect::DynamicTimeSeries>()) {
    // The shorter of the two lengths bounds the loop, so with 5 time points and 3 values the
    // indexes run from 0 to 2.
    const std::size_t n = std::min(ts->time_points.size(), ts->values.size());
    // A step may itself be a collection, hence the recursion. The same `last` travels through all
    // levels, so sharing is noticed across steps and not just within one.
    for (std::size_t i = 0; i < n; ++i)
      if (auto r = validate_balanced_networks(ts->values.at(i), last); !r.ok()) return r;
    return {};
  }
  if (const auto* ss = value.get_if<prob::collect::DynamicScenarioSet>()) {
    for (const auto& s : *ss->scenarios)
      if (auto r = validate_balanced_networks(s.value, last); !r.ok()) return r;
    return {};
  }
  // Only the previous network is remembered. A series of 24 steps over one shared network is
  // validated once, while steps alternating A, B, A are validated three times. The test is on
  // shared tables, not on equal contents.
  if (!net || (last && last->same_body(*net))) return {};
  if (auto fault = tx::network::validate_network(*net, "network")) {
    return core::Error::from_registry(codes::READ_MODULE_INVALID,
                                      "decoded network fails validation: " + fault->display());
  }
  // Reached only after the network has passed, so `last` never holds one that failed. The first
  // fault ends the whole walk.
  last = *net;
  return {};
}

}  // namespace

// Each call starts with an empty `last`, so nothing is remembered from one module to the next.
core::Result<void> validate_decoded_network(const ModuleValue& value) {
  std::optional<tx::network::BalancedNetwork> last;
  return validate_balanced_networks(value, last);
}

// ---------------------------------------------------------------------------
// Header records.

namespace {

// Keeps order and byte ranges and turns each source id into plain text. Whether the id and the
// range fit a stored source is checked later, by check_spans.
std::vector<SourceSpan> spans_to_stored(const std::vector<core::diagnostic::SourceSpan>& spans) {
  std::vector<SourceSpan> out;
  out.reserve(spans.size());
  for (const auto& s : spans) out.push_back(SourceSpan{s.source.str(), s.byte_start, s.byte_end});
  return out;
}

}  // namespace

// Works in two passes, because a diagnostic without an id gets a generated one that must not equal
// an id found later in the list. For the ids none, "d0", none, the first skips the taken "d0" and
// becomes "d1", the second keeps "d0" and the third becomes "d2".
std::vector<Diagnostic> diagnostics_to_stored(const std::vector<core::diagnostic::Diagnostic>& ds) {
  core::table::TextViewSet used;
  for (const auto& d : ds)
    if (d.id()) used.insert(d.id()->view());
  std::uint64_t counter = 0;
  std::vector<Diagnostic> out;
  out.reserve(ds.size());
  for (const auto& d : ds) {
    Diagnostic s;
    if (d.id()) {
      s.id = d.id()->str();
    } else {
      // The counter moves on with every attempt and is never reset, so generated ids differ from
      // one another without being added to `used`. That set only guards against the ids already
      // given.
      do {
        s.id = std::to_string(counter++).insert(0, 1, 'd');
      } while (used.contains(s.id));
    }
    s.severity = d.severity();
    s.code = std::string(d.code());
    s.message = d.message();
    s.target = d.target();
    s.spans = spans_to_stored(d.spans());
    for (const auto& r : d.related()) s.related.push_back(r.str());
    s.suggested_action = d.suggested_action();
    s.details = d.details();
    out.push_back(std::move(s));
  }
  return out;
}

// The members are initialised by position, so this list must stay in the declaration order of the
// stored HistoryEntry.
HistoryEntry history_entry_to_stored(const mod::HistoryEntry& h) {
  return HistoryEntry{h.id.str(),    h.kind,       h.name,        h.input_type,
                      h.output_type, h.parameters, h.assumptions, h.losses};
}

// ---------------------------------------------------------------------------
// Checks.

namespace {

KELVANE_ENUM_TEXTS(RelationNames, mod::SourceRelation, (Exact, "Exact"), (Defaulted, "Defaulted"),
                   (Inferred, "Inferred"), (ConvertedUnits, "ConvertedUnits"),
                   (Aggregated, "Aggregated"), (Split, "Split"), (Synthetic, "Synthetic"),
                   (Transformed, "Transformed"), (RetainedExtra, "RetainedExtra"));

std::string_view relation_camel(mod::SourceRelation r) {
  return engine::enum_token<RelationNames>(r, "RetainedExtra");
}

// Tests the form only: 64 lowercase hex digits, two for each of the 32 bytes. Uppercase digits are
// refused, and the digest is not compared with the source it describes.
bool is_sha256(std::string_view v) {
  if (v.size() != 64) return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "/data" + pointer, resolved against the stored value's record.
std::optional<std::string> check_pointer(const StoredValue& value, const std::string& pointer) {
  // The syntax check must come first. It guarantees that each '~' is followed by 0 or 1, which is
  // what keeps the look-ahead at pointer[k + 1] below inside the string.
  if (!json::is_json_pointer(pointer)) return "`" + pointer + "` is not an RFC 6901 pointer";
  // The first token stands for the `data` member itself and is dropped again before the resolver
  // runs. An empty pointer therefore hands the resolver an empty list, which means the whole
  // record.
  std::vector<std::string> tokens{"data"};
  // Starts behind the leading slash. For "/buses/0/a~1b" the cuts fall at 6, 8 and 13, the tokens
  // are "buses", "0" and "a/b", and `i` ends at 14, past the size of 13.
  std::size_t i = 1;
  // The comparison includes the size itself so that a trailing slash yields its empty last token:
  // "/a/" gives "a" and then "".
  while (i <= pointer.size() && !pointer.empty()) {
    std::size_t j = pointer.find('/', i);
    if (j == std::string::npos) j = pointer.size();
    std::string t;
    for (std::size_t k = i; k < j; ++k) {
      if (pointer[k] == '~') {
        // Both escapes are decoded in a single pass, and the digit is skipped with its tilde. Thus
        // "~01" becomes "~1" and not "/", as it would if the two replacements ran one after the
        // other.
        t.push_back(pointer[k + 1] == '1' ? '/' : '~');
        ++k;
      } else {
        t.push_back(pointer[k]);
      }
    }
    tokens.push_back(std::move(t));
    i = j + 1;
  }
  bool found = false;
  std::span<const std::string> rest(tokens);
  found = stored_data_resolves(value, rest.subspan(1));
  if (!found) return "`" + pointer + "` does not identify a field in value.data";
  return std::nullopt;
}

using Lengths = core::table::TextViewMap<std::uint64_t>;

// Start and end may be equal, and the end may equal the source length. With a length of 10, the
// spans 4..10 and 10..10 pass, 7..3 is reversed and 4..11 is too long. The start needs no bound of
// its own, since it cannot exceed the end.
std::optional<std::string> check_spans(const std::vector<SourceSpan>& spans,
                                       const Lengths& lengths) {
  for (const auto& s : spans) {
    auto it = lengths.find(s.source);
    if (it == lengths.end()) return "unknown source id `" + s.source + "`";
    if (s.byte_start > s.byte_end)
      return "source span " + std::to_string(s.byte_start) + ".." + std::to_string(s.byte_end) +
             " is reversed";
    if (s.byte_end > it->second)
      return "source span end " + std::to_string(s.byte_end) + " exceeds source length " +
             std::to_string(it->second);
  }
  return std::nullopt;
}

}  // namespace

// Returns the message of the first fault, or nothing. The sources come first because the spans of
// diagnostics and of the source map are looked up in the table of lengths built from them.
std::optional<std::string> check_module_references(const StoredModule& doc) {
  Lengths lengths;
  for (const auto& s : doc.sources) {
    if (s.id.empty()) return "source id cannot be empty";
    // The insertion doubles as the duplicate test: emplace reports false when the id is already in
    // the table.
    if (!lengths.emplace(s.id, s.byte_length).second) return "duplicate source id `" + s.id + "`";
    if (s.name.empty()) return "source name cannot be empty";
    if (s.digest && !is_sha256(s.digest->value)) return "invalid SHA-256 `" + s.digest->value + "`";
  }
  core::table::TextViewSet diagnostic_ids;
  for (const auto& d : doc.diagnostics) {
    if (d.id.empty()) return "diagnostic id cannot be empty";
    if (!diagnostic_ids.insert(d.id).second) return "duplicate diagnostic id `" + d.id + "`";
    if (d.target)
      if (auto f = check_pointer(doc.value, *d.target)) return f;
    if (auto f = check_spans(d.spans, lengths)) return f;
  }
  // A second loop is needed because a diagnostic may refer to one that stands after it, so all ids
  // must be known first.
  for (const auto& d : doc.diagnostics)
    for (const auto& r : d.related)
      if (!diagnostic_ids.contains(r))
        return "diagnostic `" + d.id + "` refers to unknown diagnostic `" + r + "`";
  for (const auto& e : doc.source_map) {
    if (auto f = check_pointer(doc.value, e.target)) return f;
    if (auto f = check_spans(e.spans, lengths)) return f;
    // An entry without spans is accepted only for the relations that relation_allows_no_spans
    // admits.
    if (e.spans.empty() && !mod::relation_allows_no_spans(e.relation))
      return "source map relation `" + std::string(relation_camel(e.relation)) +
             "` requires at least one span";
  }
  core::table::TextViewSet history_ids;
  for (const auto& h : doc.history) {
    if (h.id.empty()) return "history id cannot be empty";
    if (!history_ids.insert(h.id).second) return "duplicate history id `" + h.id + "`";
    if (h.name.empty()) return "history operation name cannot be empty";
  }
  for (const auto& [key, value] : doc.extensions) {
    // A dot must appear somewhere after the first character, and the first character may not be
    // one. So "lab.note" passes, while "note", ".note" and the empty key are refused.
    bool namespaced = !key.empty() && key[0] != '.' && key.find('.', 1) != std::string::npos;
    if (!namespaced) return "extension key `" + key + "` is not namespaced";
  }
  return std::nullopt;
}

namespace {

// The value checks of the record a member holds: a layer's features must
// name an element and have finite geometry; the three sets have their names,
// bands and retained lines checked; the operating points their labels. The
// networks have no rules of their own beyond the record checks.
using Fault = std::optional<std::string>;
Fault record_fault(const tx::geo::GeoLayer& layer) {
  return check_geo_layer(layer);
}
Fault record_fault(const tx::contingency::ContingencySet& set) {
  return check_contingency_set(set);
}
Fault record_fault(const tx::contingency::SubsystemSet& set) {
  return check_subsystem_set(set);
}
Fault record_fault(const tx::contingency::MonitoredSet& set) {
  return check_monitored_set(set);
}
Fault record_fault(const StoredBalancedPoint& p) {
  return check_operating_point_labels(p.quantities);
}
Fault record_fault(const StoredMulticonductorPoint& p) {
  return check_operating_point_labels(p.quantities);
}
// Catches the record types without an overload above. Overload resolution prefers the exact
// non-template functions, so a new record with rules of its own needs an overload here, or it
// passes unchecked without a word from the compiler.
template <class Network>
Fault record_fault(const Network&) {
  return std::nullopt;
}

}  // namespace

// Collections have a check of their own; other kinds go through the record_fault overload for the
// member in use. A fault in the value is reported ahead of one in the references. Both
// decode_module and encode_module rely on this check.
std::optional<std::string> check_stored_value(const StoredModule& doc) {
  const Fault fault =
      is_collection_kind(doc.value.kind)
          ? check_collection(doc.value.collection)
          : with_record_member(
                doc.value.kind, [&]<auto Member>() { return record_fault(doc.value.*Member); });
  if (fault) return fault;
  return check_module_references(doc);
}

// ---------------------------------------------------------------------------
// Decoding and encoding.

core::Result<Module> decode_module(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = read_document(text);
  if (!doc.ok()) return std::move(doc).error();
  // Has to run before the conversion below: targets are resolved against doc->value, and that is
  // moved away in the next statement.
  if (auto fault = check_stored_value(*doc))
    return core::Error::from_registry(codes::READ_MODULE_INVALID, *fault);
  BasicStoredModule<StoredValue> basic{
      std::move(doc->schema),      static_cast<std::int64_t>(doc->version),
      std::move(doc->producer),    std::move(doc->value),
      std::move(doc->sources),     std::move(doc->source_map),
      std::move(doc->diagnostics), std::move(doc->history),
      std::move(doc->extensions)};
  // The validator receives the stored value together with two functions, one that converts it to a
  // module value and one that checks the networks in the result.
  return core::validation::validate_module(
      std::move(basic), [](StoredValue&& v) { return value_from_stored(std::move(v)); },
      [](const ModuleValue& v) { return validate_decoded_network(v); });
}

core::Result<std::string> encode_module(const Module& module) {
  auto value = value_to_stored(module.value);
  if (!value.ok()) return std::move(value).error();
  StoredModule doc;
  doc.schema = std::string(kSchema);
  doc.version = kVersion;
  doc.producer = Producer{module.records.producer.name, module.records.producer.version};
  doc.value = std::move(*value);
  doc.sources.reserve(module.records.sources.size());
  for (const auto& s : module.records.sources) {
    // Format and digest start out absent and are set only where the module's source has them.
    SourceDescriptor d{s.id.str(), s.name, s.byte_length, std::nullopt, std::nullopt};
    if (s.format) d.format = s.format->str();
    if (s.digest) d.digest = Digest{s.digest->algorithm, s.digest->value};
    doc.sources.push_back(std::move(d));
  }
  doc.source_map.reserve(module.records.source_map.size());
  for (const auto& e : module.records.source_map)
    doc.source_map.push_back(SourceMapEntry{e.target, e.relation, spans_to_stored(e.spans)});
  doc.diagnostics = diagnostics_to_stored(module.diagnostics);
  for (const auto& h : module.records.history) doc.history.push_back(history_entry_to_stored(h));
  doc.extensions = module.records.extensions;
  // Applies the same check as reading does, so a document that decode_module would refuse on these
  // grounds is reported here and not written.
  if (auto fault = check_stored_value(doc))
    return core::Error::from_registry(codes::READ_MODULE_INVALID, *fault);
  return write_stored_module(doc);
}

// The source stays with the caller's result on the paths after the buffer is obtained: a decoded
// module keeps it in its records, a failed decode carries it in the error.
core::Result<Module> deserialize_module_request(core::source::Source source) {
  auto buffer = source.primary_buffer();
  if (!buffer.ok()) return std::move(buffer).error();
  std::string_view bytes = (*buffer)->view();
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  // The lambda gathers the encoding fault and the decoding fault into one result, so the source is
  // attached to either at a single place below.
  core::Result<Module> out = [&]() -> core::Result<Module> {
    if (auto fault = core::text::validate_utf8(bytes)) {
      return core::Error::from_registry(codes::READ_MODULE_INVALID,
                                        "Kelvane IR is not valid UTF-8: " + fault->describe())
          .with_source(fault->describe());
    }
    return decode_module(bytes);
  }();
  // The source is moved only now, after decoding, because `bytes` is a view into its buffer. Just
  // one of the two moves runs.
  if (!out.ok()) return std::move(out).error().retain_source(std::move(source));
  out->records.retained_source = std::move(source);
  return out;
}

// Encoding comes first, so a module that cannot be stored returns its error before the target is
// handed to write_output. The result is one file artifact.
core::Result<core::output::ArtifactOutput> serialize_module_request(
    const Module& module, core::output::OutputTarget target) {
  auto bytes = encode_module(module);
  if (!bytes.ok()) return std::move(bytes).error();
  auto artifact = core::output::Artifact::make(std::string(kArtifactName), std::move(*bytes));
  if (!artifact.ok()) return std::move(artifact).error();
  std::vector<core::output::Artifact> artifacts;
  artifacts.push_back(std::move(*artifact));
  return core::output::write_output(std::move(target), core::output::OutputLayout::File,
                                    core::output::Fidelity::Canonical, std::move(artifacts), {});
}

}  // namespace kelvane::stored
