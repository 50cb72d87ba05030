/*
 * Turns the buffers a source has acquired into records, in an order that the checks depend on:
 * descriptors enter the source index, the spans gathered alongside them are grouped into source
 * map entries, and findings come last because their spans are checked against those same
 * descriptors. The first failure is returned at once, leaving what was already pushed in place.
 */
#include "core/module/read_records.hpp"

#include <algorithm>

namespace kelvane::core::module {

std::string_view source_descriptor_name(std::string_view buffer_name) {
  // Walk the components; remember the last one that counts.
  std::string_view last;
  bool have_last = false;
  bool rooted = !buffer_name.empty() && buffer_name.front() == '/';
  std::size_t pos = 0;
  bool first = true;
  while (pos <= buffer_name.size()) {
    std::size_t next = buffer_name.find('/', pos);
    if (next == std::string_view::npos) next = buffer_name.size();
    std::string_view part = buffer_name.substr(pos, next - pos);
    const bool leading = first && !rooted;
    first = false;
    // In "./a//b/" the parts are ".", "a", "", "b" and "", so last ends as "b"; a trailing slash
    // does not hide the name.
    if (!part.empty() && (part != "." || leading)) {
      last = part;
      have_last = true;
    }
    pos = next + 1;
  }
  // A path such as "a/.." ends in no file name, so the whole text is returned; so is an empty
  // name.
  if (!have_last || last == "." || last == "..") return buffer_name;
  return last;
}

Status fill_read_records(ModuleRecords& records, std::vector<Diagnostic>& diagnostics,
                         source::Source source, std::vector<Diagnostic> findings) {
  const std::vector<source::BufferRef> buffers = source.acquired_buffers();
  std::vector<diagnostic::SourceSpan> spans;
  spans.reserve(std::min(buffers.size(), kMaxSources));
  for (const source::BufferRef& buffer : buffers) {
    auto name = check_source_name(std::string(source_descriptor_name(buffer->name())));
    if (!name) return std::move(name).error();
    SourceDescriptor descriptor{buffer->id(), std::move(*name), buffer->size(),
                                source.declared_format(), std::nullopt};
    if (auto r = push_source_into(records, std::move(descriptor)); !r) return r;
    spans.push_back(diagnostic::SourceSpan{buffer->id(), 0, buffer->size()});
  }
  // With 256 spans to an entry, 600 buffers give entries of 256, 256 and 88 spans; with no buffers
  // the loop adds none.
  for (std::size_t i = 0; i < spans.size(); i += kMaxSpansPerEntry) {
    const std::size_t end = std::min(spans.size(), i + kMaxSpansPerEntry);
    std::vector<diagnostic::SourceSpan> group(spans.begin() + static_cast<std::ptrdiff_t>(i),
                                              spans.begin() + static_cast<std::ptrdiff_t>(end));
    auto entry = make_source_map_entry(std::string(), SourceRelation::Aggregated, std::move(group));
    if (!entry) return std::move(entry).error();
    if (auto r = push_source_map_entry_into(records, std::move(*entry)); !r) return r;
  }
  // The source is moved only here, after the loop above has finished reading its declared format.
  records.retained_source = std::move(source);
  records.value_read_from_source = true;
  diagnostics.reserve(std::min(findings.size(), kMaxDiagnostics));
  for (Diagnostic& d : findings) {
    if (auto r = push_diagnostic_into(records, diagnostics, std::move(d)); !r) return r;
  }
  return {};
}

}  // namespace kelvane::core::module
