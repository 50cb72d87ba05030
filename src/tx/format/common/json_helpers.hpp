// JSON helpers that several format readers and writers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/info.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "tx/collect/findings.hpp"

namespace kelvane::tx::format {

struct JsonBytes {
  std::string bytes;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
};

// Writes a document whose non-finite numbers became null as pretty JSON
// (two-space indent, keys in order, no final line feed). When any member is
// null, one NOT_A_NUMBER note of the family names them all; it is appended to
// the collector's findings, which become the result's diagnostics.
JsonBytes write_json_nonfinite_as_null(const core::diagnostic::WriterFamily& family,
                                       const core::json::Value& document,
                                       collect::FindingCollector collector);

// The RAWX document bytes: indented JSON, keys in order, no final line feed.
std::string write_pretty_json(const core::json::Value& document);

// A GeoJSON position [x, y]; a coordinate that is not finite is null.
core::json::Value position_value(double x, double y);

// One number as a 64-bit float ("invalid type: ..., expected f64" for any
// other value).
core::json::Result<double> deserialize_f64(core::json::Reader& reader);

// The `time_keys` of an EGRET `system` member: none when absent or null.
struct ProbedSystem {
  std::optional<core::json::Value> time_keys;
};
core::json::Result<ProbedSystem> deserialize_probed_system(core::json::Reader& reader);

}  // namespace kelvane::tx::format
