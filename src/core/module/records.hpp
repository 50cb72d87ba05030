// The record part of a module: producer, source descriptors, source map,
// history, extensions and the retained source whose bytes an unchanged
// emission replays, with the identity indexes that keep record IDs unique.
// Every list is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/ident/ident.hpp"
#include "core/json/value.hpp"
#include "core/module/record_checks.hpp"
#include "core/source/source.hpp"

namespace kelvane::core::module {

inline constexpr std::size_t kMaxSources = 262144;
inline constexpr std::size_t kMaxSourceMapEntries = 262144;
inline constexpr std::size_t kMaxDiagnostics = 262144;
inline constexpr std::size_t kMaxHistoryEntries = 65536;
inline constexpr std::size_t kMaxExtensionKeys = 4096;
inline constexpr std::size_t kMaxSpansPerEntry = 256;
inline constexpr std::size_t kMaxHistoryParameters = 256;
inline constexpr std::size_t kMaxHistoryNotes = 256;

inline constexpr std::string_view kProducerName = "kelvane";
inline constexpr std::string_view kProducerVersion = "0.11.5";

enum class SourceRelation : std::uint8_t {
  Exact,
  Defaulted,
  Inferred,
  ConvertedUnits,
  Aggregated,
  Split,
  Synthetic,
  Transformed,
  RetainedExtra,
};

// "exact", "defaulted", ..., "retained_extra".
std::string_view relation_text(SourceRelation relation);
std::optional<SourceRelation> relation_from_text(std::string_view text);
// Whether an entry of this relation may carry no span (defaulted, synthetic,
// transformed).
bool relation_allows_no_spans(SourceRelation relation);

enum class HistoryKind : std::uint8_t { Parse, Transform, Edit, Repair, Solve };

// "parse", "transform", "edit", "repair", "solve".
std::string_view history_kind_text(HistoryKind kind);
std::optional<HistoryKind> history_kind_from_text(std::string_view text);

struct Producer {
  std::string name{kProducerName};
  std::string version{kProducerVersion};
  friend bool operator==(const Producer&, const Producer&) = default;
};

enum class DigestAlgorithm : std::uint8_t { Sha256 };
// "sha256".
std::string_view digest_algorithm_text(DigestAlgorithm algorithm);

struct Digest {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  // 64 lower-case hexadecimal characters.
  std::string value;
  friend bool operator==(const Digest&, const Digest&) = default;
};

// A digest value: exactly 64 characters of 0-9 and a-f.
// REQUEST.RECORD.INVALID_DIGEST otherwise.
error::Result<Digest> check_sha256_digest(std::string value);

struct SourceDescriptor {
  ident::SourceId id;
  std::string name;
  std::uint64_t byte_length = 0;
  std::optional<ident::FormatId> format;
  std::optional<Digest> digest;
  friend bool operator==(const SourceDescriptor&, const SourceDescriptor&) = default;
};

struct SourceMapEntry {
  // An RFC 6901 pointer into the value; empty for the whole value.
  std::string target;
  SourceRelation relation = SourceRelation::Exact;
  std::vector<diagnostic::SourceSpan> spans;
  friend bool operator==(const SourceMapEntry&, const SourceMapEntry&) = default;
};

// Source map entry construction: at most 256 spans (REQUEST.RECORD.TOO_LARGE),
// and at least one unless the relation allows none
// (REQUEST.RECORD.INVALID_SPAN).
error::Result<SourceMapEntry> make_source_map_entry(std::string target, SourceRelation relation,
                                                    std::vector<diagnostic::SourceSpan> spans);
error::Result<void> check_source_map_entry_spans(SourceRelation relation, std::size_t span_count);

// Whether a text is an RFC 6901 pointer: empty, or beginning with "/" with
// every "~" followed by "0" or "1".
bool is_json_pointer(std::string_view text);

using JsonMap = std::map<std::string, json::Value, std::less<>>;

struct HistoryEntry {
  ident::HistoryId id;
  HistoryKind kind = HistoryKind::Parse;
  std::string name{};
  std::optional<std::string> input_type{};
  std::optional<std::string> output_type{};
  JsonMap parameters{};
  std::vector<std::string> assumptions{};
  std::vector<std::string> losses{};

  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;

  // The entry with the map as its parameters: at most 256 keys, each a
  // bounded text. On failure both are released.
  static error::Result<HistoryEntry> with_parameters(HistoryEntry entry, JsonMap parameters);
  // The list with the note appended: at most 256 notes, the note a bounded
  // text; `what` is "assumptions" or "losses".
  static error::Result<std::vector<std::string>> push_note(std::vector<std::string> notes,
                                                           std::string note, std::string_view what);
  static error::Result<HistoryEntry> set_input_type(HistoryEntry entry, std::string_view type);
  static error::Result<HistoryEntry> set_output_type(HistoryEntry entry, std::string_view type);
  static error::Result<HistoryEntry> add_assumption(HistoryEntry entry, std::string note);
  static error::Result<HistoryEntry> add_loss(HistoryEntry entry, std::string note);
};

// A new entry of the kind and operation name (a bounded text, copied): no
// value types, parameters or notes.
error::Result<HistoryEntry> check_history_operation_name(ident::HistoryId id, HistoryKind kind,
                                                         std::string_view name);
// The borrowed form of check_history_id: the text is copied first.
error::Result<ident::HistoryId> check_history_id_str(std::string_view text);

// A keyed hash for the identity indexes. Each index draws its own keys; a
// copy of an index keeps them, so copied tables are not rehashed.
class SeededHash {
 public:
  // Keys drawn for a new index.
  SeededHash();
  // Not noexcept on purpose: the tables then keep each element's hash code,
  // and a table copy never calls the hasher.
  std::size_t operator()(std::string_view text) const;

 private:
  std::uint64_t k0_;
  std::uint64_t k1_;
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

struct TransparentSeededHash : SeededHash {
  using is_transparent = void;
};

using SourceIdIndex = std::unordered_map<std::string, std::uint64_t, TransparentSeededHash, TextEq>;
using IdSet = std::unordered_set<std::string, TransparentSeededHash, TextEq>;

struct ModuleRecords {
  Producer producer;
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<HistoryEntry> history;
  JsonMap extensions;
  // The source the value was read from, kept to replay it unchanged. Copies
  // share its acquired state and name.
  std::optional<source::Source> retained_source;
  // True when the module's value is the very value read from the retained
  // source. Whatever derives another value from a module (one entry of a
  // collection, an updated copy) clears it, so that a directory source is
  // replayed only for the value it holds.
  bool value_read_from_source = false;
  SourceIdIndex source_index;
  IdSet diagnostic_index;
  IdSet history_index;

  // An independent copy: every text, list and index table is copied (the
  // tables as they stand, with their hasher keys); the retained source is
  // shared.
  ModuleRecords clone() const { return *this; }
};

// The record-part copy that handle copies, severed copies, serialization,
// emission and update working copies start from.
inline ModuleRecords clone_module_records(const ModuleRecords& records) {
  return records.clone();
}

// Producer "kelvane" 0.11.5, every list and map empty, no retained source,
// three empty identity indexes with keys drawn for each.
ModuleRecords new_empty_records();

// Record equality: producer, lists, extensions, and whether both retain the
// same source (the same acquired state, name and declared format). The
// indexes follow the lists and are not compared.
bool records_equal(const ModuleRecords& a, const ModuleRecords& b);

// "the module already holds the maximum {limit} {what}" (REQUEST.RECORD.TOO_LARGE).
error::Error record_limit_error(std::string_view what, std::uint64_t limit);
inline error::Error record_cap_error(std::size_t max, std::string_view what) {
  return record_limit_error(what, max);
}
// REQUEST.RECORD.ALLOCATION_REFUSED "cannot reserve the record identity
// index", the reservation failure as cause.
error::Error identity_index_allocation_refused(std::string reservation_failure);
// Whether the history ID index holds the ID.
bool history_id_index_lookup(const IdSet& index, std::string_view id);

}  // namespace kelvane::core::module
