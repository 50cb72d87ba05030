// Which reader a parse request goes to: decided from the declared format, the
// shape of a directory, the source name and its extension, and the content.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::tx::format {

struct ParseTarget {
  enum class Kind : std::uint8_t {
    Transmission,
    Distribution,
    Challenge,  // a calculation document and its solution
    Dataset,    // a dataset of solved cases
    Folder,     // a folder that may hold a time series of networks
    CaseText,
    Geographic,
    AnalysisFile,
    Archive,  // a dataset read from an archive or its folder
  };
  Kind kind = Kind::Transmission;
  // Transmission: the classification already made of the content, if any.
  std::optional<classify::JsonClassification> hint;
  // Distribution: the token index (0 dss, 1 pmd-json, 2 bmopf-json) when
  // the source does not name its format.
  std::optional<std::uint8_t> dist_index;
  // AnalysisFile: which file.
  AnalysisFileKind analysis = AnalysisFileKind::ContingencyFile;
  // A `.json` document not yet classified (resolve_parse_target with
  // `defer_json_content`): classify_json_content decides its road.
  bool content_pending = false;

  friend bool operator==(const ParseTarget&, const ParseTarget&) = default;
};

// Decides the reader of a source. Fails only for a stored module document
// (REQUEST.PARSE.KELVANE_IR) and when the primary buffer cannot be had for
// the JSON classification; failures met while guessing only move the guess
// on.
// With `defer_json_content`, a source that the `.json` extension leaves to its
// content is answered with a pending Transmission target, so that the caller
// may read it before classifying it.
core::Result<ParseTarget> resolve_parse_target(const core::source::Source& source,
                                               bool defer_json_content = false);

// The road of a JSON document by the classification of its content;
// `valid_utf8`, when set, is whether its text (one byte-order mark removed)
// is known to be valid UTF-8.
core::Result<ParseTarget> classify_json_content(const core::source::Source& source,
                                                std::optional<bool> valid_utf8 = std::nullopt);

}  // namespace kelvane::tx::format
