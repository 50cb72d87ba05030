// JSON helpers that several format readers and writers share.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/diagnostic/info.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"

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

// A document written as pretty JSON while it is made, member by member and
// element by element, so that no tree of the whole is held: its text and
// NOT_A_NUMBER note are those write_json_nonfinite_as_null gives for the
// same tree.
// Keys are written in the order given; callers give them ascending, as the
// tree's sorted objects hold them.
class PrettyDocument {
 public:
  PrettyDocument() : writer_(text_, core::json::WriteStyle{.pretty = true}) {}
  PrettyDocument(const PrettyDocument&) = delete;
  PrettyDocument& operator=(const PrettyDocument&) = delete;

  // For the containers: begin_object, key, begin_array and their ends.
  core::json::Writer& writer() { return writer_; }
  // A member of the object open at the writer.
  void member(std::string_view key, const core::json::Value& v);
  // An element of the array open at the writer.
  void element(const core::json::Value& v);
  // The text (its capacity its size); the NOT_A_NUMBER note of the members
  // written as null, when there are any, goes to `notes`.
  std::string finish(NotePlace& notes) &&;

 private:
  std::string text_;
  core::json::Writer writer_;
  std::set<std::string> nulls_;
};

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
