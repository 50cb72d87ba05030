/*
 * Turns a finished read's source and findings into records, filling an empty set in place and
 * handing the source back on failure.
 */
#include "tx/format/dispatch/read_records.hpp"

#include "core/module/read_records.hpp"

namespace kelvane::tx::format {

core::Result<ReadRecords> build_read_records(core::source::Source source,
                                             std::optional<core::ident::FormatId> recorded_format,
                                             std::vector<core::diagnostic::Diagnostic> findings) {
  source.set_declared_format(std::move(recorded_format));
  ReadRecords out{core::module::new_empty_records(), {}};
  // Copied after the format is set and before the move below, so a failure's retained source
  // declares that format too.
  core::source::Source kept = source;
  auto r = core::module::fill_read_records(out.records, out.diagnostics, std::move(source),
                                           std::move(findings));
  if (!r) return std::move(r).error().retain_source(std::move(kept));
  return out;
}

}  // namespace kelvane::tx::format
