// The records of a stored module document as the document reader delivers
// them (texts not yet checked, enumerations already recognised), and the two
// operations that turn a failure into READ.MODULE.INVALID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/json/error.hpp"
#include "core/module/records.hpp"

namespace kelvane::core::validation::stored {

struct Producer {
  std::string name;
  std::string version;
};

struct Digest {
  core::module::DigestAlgorithm algorithm = core::module::DigestAlgorithm::Sha256;
  std::string value;
};

struct SourceDescriptor {
  std::string id;
  std::string name;
  std::uint64_t byte_length = 0;
  std::optional<std::string> format;
  std::optional<Digest> digest;
};

struct SourceSpan {
  std::string source;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;
};

struct SourceMapEntry {
  std::string target;
  core::module::SourceRelation relation = core::module::SourceRelation::Exact;
  std::vector<SourceSpan> spans;
};

struct Diagnostic {
  std::string id;
  core::diagnostic::Severity severity = core::diagnostic::Severity::Error;
  std::string code;
  std::string message;
  std::optional<std::string> target;
  std::vector<SourceSpan> spans;
  std::vector<std::string> related;
  std::optional<std::string> suggested_action;
  core::diagnostic::DetailMap details;
};

struct HistoryEntry {
  std::string id;
  core::module::HistoryKind kind = core::module::HistoryKind::Parse;
  std::string name;
  std::optional<std::string> input_type;
  std::optional<std::string> output_type;
  core::module::JsonMap parameters;
  std::vector<std::string> assumptions;
  std::vector<std::string> losses;
};

// The common records of a stored document.
struct StoredRecords {
  Producer producer;
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<Diagnostic> diagnostics;
  std::vector<HistoryEntry> history;
  core::module::JsonMap extensions;
};

// A stored module document over its stored value type, fields in the
// document's order.
template <class StoredValue>
struct BasicStoredModule {
  std::string schema;
  std::int64_t version = 0;
  Producer producer;
  StoredValue value;
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<Diagnostic> diagnostics;
  std::vector<HistoryEntry> history;
  core::module::JsonMap extensions;
};

// READ.MODULE.INVALID whose message is the wrapped error's text form
// ("{code}: {message}"); the wrapped error is dropped, not kept as cause.
core::Error module_invalid_from_error(core::Error error);

// READ.MODULE.INVALID whose message is the JSON failure's text, with
// " at line {line} column {column}" when it has a position.
core::Error module_invalid_at(core::json::Error failure);

// One stored span as a SourceSpan: the source a bounded text
// (REQUEST.RECORD.INVALID_IDENTIFIER) and start not after end
// (REQUEST.RECORD.INVALID_SPAN), either failure already wrapped as
// READ.MODULE.INVALID. Does not look at the module's sources.
core::Result<core::diagnostic::SourceSpan> check_diagnostic_spans(SourceSpan span);

}  // namespace kelvane::core::validation::stored
