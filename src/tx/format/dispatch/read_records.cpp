#include "tx/format/dispatch/read_records.hpp"

#include <new>
#include <set>
#include <string>

#include "core/ident/ident.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/dispatch/source_names.hpp"

namespace kelvane::tx::format {
namespace {

namespace codes = core::diagnostic::codes;
using core::Error;
using core::module::ModuleRecords;

// The descriptor name of a buffer: the last component of its path when that
// is an ordinary UTF-8 component, otherwise the whole path.
std::string descriptor_name(const std::string& path) {
  auto last = last_path_component(path);
  if (last && core::text::is_valid_utf8(*last)) return std::string(*last);
  return path;
}

core::Result<ModuleRecords> build(const core::source::Source& source,
                                  const std::optional<core::format::FormatId>& recorded_format,
                                  std::vector<core::diagnostic::Diagnostic>& findings) {
  ModuleRecords records = core::module::new_empty_records();
  std::set<std::string, std::less<>> seen;
  std::vector<core::diagnostic::SourceSpan> spans;
  const std::vector<core::source::BufferRef> buffers = source.acquired_buffers();
  try {
    records.sources.reserve(std::min(buffers.size(), core::module::kMaxSources));
    spans.reserve(std::min(buffers.size(), core::module::kMaxSources));
  } catch (const std::bad_alloc&) {
    return Error::from_registry(codes::REQUEST_RECORD_ALLOCATION_REFUSED,
                                "cannot reserve the record identity index");
  }
  for (const core::source::BufferRef& buffer : buffers) {
    if (records.sources.size() == core::module::kMaxSources) {
      return core::module::record_cap_error(core::module::kMaxSources, "sources");
    }
    auto name = core::module::check_source_name(descriptor_name(buffer->name()));
    if (!name) return std::move(name).error();
    const std::string_view id = buffer->id().view();
    if (!seen.insert(std::string(id)).second) {
      return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                  "duplicate source ID `" + std::string(id) + "`");
    }
    core::module::SourceDescriptor d{buffer->id(), std::move(*name), buffer->size(),
                                     recorded_format, std::nullopt};
    spans.push_back(core::diagnostic::SourceSpan{buffer->id(), 0, buffer->size()});
    records.sources.push_back(std::move(d));
  }
  if (spans.empty()) {
    return Error::from_registry(codes::REQUEST_RECORD_INVALID_SPAN,
                                "this source relation requires at least one byte span");
  }
  // Whole-value entries of at most 256 spans each.
  for (std::size_t i = 0; i < spans.size(); i += core::module::kMaxSpansPerEntry) {
    if (records.source_map.size() == core::module::kMaxSourceMapEntries) {
      return core::module::record_cap_error(core::module::kMaxSourceMapEntries,
                                            "source map entries");
    }
    std::size_t end = std::min(spans.size(), i + core::module::kMaxSpansPerEntry);
    core::module::SourceMapEntry entry;
    entry.relation = core::module::SourceRelation::Aggregated;
    entry.spans.assign(spans.begin() + static_cast<std::ptrdiff_t>(i),
                       spans.begin() + static_cast<std::ptrdiff_t>(end));
    records.source_map.push_back(std::move(entry));
  }
  if (findings.size() > core::module::kMaxDiagnostics) {
    return core::module::record_cap_error(core::module::kMaxDiagnostics, "diagnostics");
  }
  std::set<std::string, std::less<>> seen_ids;
  for (const core::diagnostic::Diagnostic& d : findings) {
    if (d.id() && !seen_ids.insert(std::string(d.id()->view())).second) {
      return Error::from_registry(codes::REQUEST_RECORD_DUPLICATE_ID,
                                  "duplicate diagnostic ID `" + std::string(d.id()->view()) + "`");
    }
  }
  records.diagnostics = std::move(findings);
  return records;
}

}  // namespace

core::Result<ModuleRecords> build_read_records(
    core::source::Source source, std::optional<core::format::FormatId> recorded_format,
    std::vector<core::diagnostic::Diagnostic> findings) {
  auto records = build(source, recorded_format, findings);
  if (!records) return std::move(records).error().retain_source(std::move(source));
  source.set_declared_format(std::move(recorded_format));
  records->retained_source = std::move(source);
  records->value_read_from_source = true;
  return records;
}

}  // namespace kelvane::tx::format
