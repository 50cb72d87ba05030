// The readers of the sources that are not a plain transmission case: GO
// Challenge 3 problem and solution files, geographic layers and PSS/E
// analysis files. They find the buffers they need, check that text is text,
// and hand the bytes to the format's reader.
#pragma once

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/module.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::registry {

core::Result<Module> read_goc3_source(core::source::Source source);
core::Result<Module> read_geo_source(core::source::Source source);
core::Result<Module> read_psse_analysis_file(core::source::Source source,
                                             tx::format::AnalysisFileKind kind);

// The refusal of a road whose format reader this build does not have; the
// source goes back with it.
core::Error reader_unavailable(core::source::Source source, std::string_view what);

}  // namespace kelvane::registry
