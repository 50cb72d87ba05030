// The readers of the sources that are not a plain transmission case: GO
// Challenge 3 problem and solution files, geographic layers and PSS/E
// analysis files. They find the buffers they need, check that text is text,
// and hand the bytes to the format's reader.
#pragma once

#include <span>
#include <string_view>

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/module.hpp"
#include "tx/format/powerworld/display.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::registry {

core::Result<Module> read_goc3_source(core::source::Source source);
core::Result<Module> read_geo_source(core::source::Source source);
core::Result<Module> read_psse_analysis_file(core::source::Source source,
                                             tx::format::AnalysisFileKind kind);

// A display file's bytes decoded: its canvas and its substations.
tx::TxResult<tx::format::powerworld::pwd::PwdDisplay> read_display_file(std::string_view bytes);
// The source format a display file's layer records.
std::string_view display_source_format();

// The schema versions the writers write, as the versions document names
// them ("<format>_schema", the version).
struct SchemaVersion {
  std::string_view key;
  std::string_view version;
};
std::span<const SchemaVersion> written_schema_versions();

// The module attributes that tell which optional formats this build
// writes ("_has_<format>"), each set to True.
std::span<const std::string_view> built_format_flags();

// The refusal of a road whose format reader this build does not have; the
// source goes back with it.
core::Error reader_unavailable(core::source::Source source, std::string_view what);

}  // namespace kelvane::registry
