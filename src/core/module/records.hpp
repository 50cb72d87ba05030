// The record part of a module: producer, source descriptors, source map,
// diagnostics, history and extensions, with the retained source whose bytes
// an unchanged emission replays. Every list is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/ident/format_id.hpp"
#include "core/ident/ident.hpp"
#include "core/source/source.hpp"

namespace kelvane::core::module {

inline constexpr std::size_t kMaxSources = 262144;
inline constexpr std::size_t kMaxSourceMapEntries = 262144;
inline constexpr std::size_t kMaxDiagnostics = 262144;
inline constexpr std::size_t kMaxHistoryEntries = 262144;
inline constexpr std::size_t kMaxSpansPerEntry = 256;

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

struct SourceDescriptor {
  ident::SourceId id;
  std::string name;
  std::uint64_t byte_length = 0;
  std::optional<format::FormatId> format;
  std::optional<std::string> digest;
};

struct SourceMapEntry {
  // An RFC 6901 pointer into the value; empty for the whole value.
  std::string target;
  SourceRelation relation = SourceRelation::Exact;
  std::vector<diagnostic::SourceSpan> spans;
};

struct HistoryEntry {
  std::string id;
  std::string kind;
  std::string description;
};

struct ModuleRecords {
  std::string producer_name{kProducerName};
  std::string producer_version{kProducerVersion};
  std::vector<SourceDescriptor> sources;
  std::vector<SourceMapEntry> source_map;
  std::vector<diagnostic::Diagnostic> diagnostics;
  std::vector<HistoryEntry> history;
  std::map<std::string, std::string, std::less<>> extensions;
  // The source the value was read from, kept to replay it unchanged.
  std::optional<source::Source> retained_source;
  // True when the module's value is the very value read from the retained
  // source. Whatever derives another value from a module (one entry of a
  // collection, an updated copy) clears it, so that a directory source is
  // replayed only for the value it holds.
  bool value_read_from_source = false;
};

// Producer "kelvane" 0.11.5, every list empty, no retained source.
ModuleRecords new_empty_records();

// "the module already holds the maximum <n> <what>" (REQUEST.RECORD.TOO_LARGE).
error::Error record_cap_error(std::size_t max, std::string_view what);

}  // namespace kelvane::core::module
