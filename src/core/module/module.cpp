/*
 * Adds records to a module's lists one at a time, testing each before it is stored. Sources,
 * diagnostics that have an ID and history entries are also entered in a hash index beside their
 * list, so that duplicates and the sources of spans are found without a scan; list and index must
 * change together. copy_records_through_pushes sends another module's records through these same
 * functions, sources first because spans are resolved against them. Refused records come back as
 * an error Status.
 */
#include "core/module/module.hpp"

#include <algorithm>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"

namespace kelvane::core::module {

namespace codes = diagnostic::codes;

namespace {

Error duplicate(std::string_view what, std::string_view id) {
  return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                              fmt::format("duplicate {} ID `{}`", what, id));
}

// Makes room for one more entry; a refusal is reported, not thrown.
template <class Index>
Status reserve_one(Index& index) {
  // Grow geometrically, and only when one more entry would pass the load
  // factor: reserving for exactly one more each time could shrink the table.
  const std::size_t wanted = index.size() + 1;
  if (static_cast<double>(wanted) <=
      static_cast<double>(index.bucket_count()) * static_cast<double>(index.max_load_factor())) {
    return {};
  }
  try {
    // A table of 13 buckets at load factor 1 that holds 13 entries wants 14, which is over, so
    // room for 28 is reserved; below 8 wanted entries the request is 8.
    index.reserve(wanted < 8 ? 8 : wanted * 2);
  } catch (const std::bad_alloc&) {
    return identity_index_allocation_refused(
        fmt::format("memory allocation of an identity index for {} entries failed", wanted));
  } catch (const std::length_error&) {
    return identity_index_allocation_refused("capacity overflow");
  }
  return {};
}

}  // namespace

Status push_source_into(ModuleRecords& records, SourceDescriptor source) {
  if (records.sources.size() >= kMaxSources) return record_limit_error("sources", kMaxSources);
  if (records.source_index.find(source.id.view()) != records.source_index.end()) {
    return duplicate("source", source.id.view());
  }
  // Room is made before either container changes, so a refusal leaves the list and the index
  // entries as they were.
  if (auto r = reserve_one(records.source_index); !r) return r;
  // The size before the push is the position the source will take: with two sources held, the new
  // ID maps to 2. The ID has to be copied out here because the next line moves the descriptor
  // away.
  records.source_index.emplace(source.id.str(), records.sources.size());
  records.sources.push_back(std::move(source));
  return {};
}

Status push_source_map_entry_into(ModuleRecords& records, SourceMapEntry entry) {
  if (records.source_map.size() >= kMaxSourceMapEntries) {
    return record_limit_error("source map entries", kMaxSourceMapEntries);
  }
  // Spans are resolved through source_index, so the sources they name must have been pushed before
  // the entry.
  for (const diagnostic::SourceSpan& span : entry.spans) {
    if (auto r = check_span_against_sources(span, records.sources, records.source_index); !r) {
      return r;
    }
  }
  records.source_map.push_back(std::move(entry));
  return {};
}

Status push_diagnostic_into(ModuleRecords& records, std::vector<Diagnostic>& diagnostics,
                            Diagnostic diagnostic) {
  if (diagnostics.size() >= kMaxDiagnostics) {
    return record_limit_error("diagnostics", kMaxDiagnostics);
  }
  const auto& id = diagnostic.id();
  // A diagnostic without an ID skips the duplicate test and the index but still counts toward the
  // cap.
  if (id && records.diagnostic_index.find(id->view()) != records.diagnostic_index.end()) {
    return duplicate("diagnostic", id->view());
  }
  for (const diagnostic::SourceSpan& span : diagnostic.spans()) {
    if (auto r = check_span_against_sources(span, records.sources, records.source_index); !r) {
      return r;
    }
  }
  if (id) {
    if (auto r = reserve_one(records.diagnostic_index); !r) return r;
    records.diagnostic_index.insert(id->str());
  }
  diagnostics.push_back(std::move(diagnostic));
  return {};
}

Status push_history_entry_into(ModuleRecords& records, HistoryEntry entry) {
  if (records.history.size() >= kMaxHistoryEntries) {
    return record_limit_error("history entries", kMaxHistoryEntries);
  }
  if (records.history_index.find(entry.id.view()) != records.history_index.end()) {
    return duplicate("history", entry.id.view());
  }
  if (auto r = reserve_one(records.history_index); !r) return r;
  records.history_index.insert(entry.id.str());
  records.history.push_back(std::move(entry));
  return {};
}

Status insert_extension_into(ModuleRecords& records, std::string key, json::Value value) {
  if (!ident::is_namespaced_key(key)) {
    return Error::from_registry(codes::REQUEST_RECORD_INVALID_EXTENSION,
                                "extension keys must be bounded namespaced strings");
  }
  // Below the cap a new key and a held one can be treated alike; at the cap the lookup below tells
  // them apart, since replacing a value does not add a key.
  if (records.extensions.size() < kMaxExtensionKeys) {
    records.extensions.insert_or_assign(std::move(key), std::move(value));
    return {};
  }
  auto it = records.extensions.find(key);
  if (it == records.extensions.end()) {
    return Error::from_registry(
        codes::REQUEST_RECORD_TOO_LARGE,
        fmt::format("a module carries at most {} extension keys", kMaxExtensionKeys));
  }
  it->second = std::move(value);
  return {};
}

Status copy_records_through_pushes(const ModuleRecords& from,
                                   const std::vector<Diagnostic>& from_diagnostics,
                                   ModuleRecords& to, std::vector<Diagnostic>& to_diagnostics) {
  to.producer = from.producer;
  // Each element is passed by value, so the push owns a copy and `from` is left unchanged.
  for (const SourceDescriptor& s : from.sources) {
    if (auto r = push_source_into(to, s); !r) return r;
  }
  for (const SourceMapEntry& e : from.source_map) {
    if (auto r = push_source_map_entry_into(to, e); !r) return r;
  }
  // The bound keeps an over-long list from reserving more than the pushes will accept.
  to_diagnostics.reserve(std::min(from_diagnostics.size(), kMaxDiagnostics));
  for (const Diagnostic& d : from_diagnostics) {
    if (auto r = push_diagnostic_into(to, to_diagnostics, d); !r) return r;
  }
  for (const HistoryEntry& h : from.history) {
    if (auto r = push_history_entry_into(to, h); !r) return r;
  }
  for (const auto& [key, value] : from.extensions) {
    if (auto r = insert_extension_into(to, key, value); !r) return r;
  }
  // The copy of a Source shares its acquired state and name and copies the
  // declared format.
  to.retained_source = from.retained_source;
  to.value_read_from_source = from.value_read_from_source;
  return {};
}

error::Status check_span_against_sources(const diagnostic::SourceSpan& span,
                                         const std::vector<SourceDescriptor>& sources,
                                         const SourceIdIndex& index) {
  namespace codes = diagnostic::codes;
  auto it = index.empty() ? index.end() : index.find(span.source.view());
  // The index holds a position, not a descriptor, so the position is tested against the list
  // before it is used.
  if (it == index.end() || it->second >= sources.size()) {
    return error::Error::from_registry(
        codes::REQUEST_RECORD_INVALID_SPAN,
        fmt::format("source span refers to unknown source `{}`", span.source.view()));
  }
  const std::uint64_t length = sources[it->second].byte_length;
  // An end equal to the length passes: for a 100-byte source, 100 is accepted and 101 is refused.
  if (span.byte_end > length) {
    return error::Error::from_registry(
        codes::REQUEST_RECORD_INVALID_SPAN,
        fmt::format("source span end {} exceeds source `{}` length {}", span.byte_end,
                    span.source.view(), length));
  }
  return {};
}

}  // namespace kelvane::core::module
