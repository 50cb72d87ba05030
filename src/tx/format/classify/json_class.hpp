// Classification of JSON documents by their top-level members: which
// transmission or distribution format a document is, whether it is a stored
// module document, whether its markers contradict each other, or that it
// cannot tell. A pure function of the text; it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::tx::format::probe {

enum class JsonClassStatus : std::uint8_t {
  KnownTransmission = 0,
  KnownDistribution = 1,
  Unrecognized = 2,
  Ambiguous = 3,
  ModuleDocument = 255,
};

struct JsonClassification {
  JsonClassStatus status = JsonClassStatus::Unrecognized;
  // KnownTransmission: a case-format code. KnownDistribution and Ambiguous:
  // a distribution index (1 pmd-json, 2 bmopf-json). Otherwise 0.
  std::uint8_t code = 0;

  friend bool operator==(const JsonClassification&, const JsonClassification&) = default;
};

// Classifies a valid UTF-8 text.
JsonClassification classify_json_document(std::string_view text);

// The answer of classify_json_document for every valid JSON text within the
// nesting allowance, found with less work: member values that count only by
// their presence, and the member values of nested fields, are passed over by
// their brackets, without checking their grammar or depth. On any other text
// it can name PowerModels JSON or PSS/E RAWX where classify_json_document
// says Unrecognized (any other answer is classify_json_document's own). Both
// readers parse the whole text with the same allowance, so a caller that
// reads the text on this answer asks classify_json_document again only when
// that read fails.
JsonClassification classify_json_quick(std::string_view text);

// The answer as shown to Python: status "module", "known", "ambiguous" or
// "unknown", with the domain ("transmission" or "distribution") and the
// format token for a known document.
struct JsonClassText {
  std::string_view status;
  std::optional<std::string_view> domain;
  std::optional<std::string_view> format;

  friend bool operator==(const JsonClassText&, const JsonClassText&) = default;
};

JsonClassText classification_text(JsonClassification c);

// classify_json_text(text) of the Python module: the classification of the
// text, shown as above.
inline JsonClassText classify_json_text(std::string_view text) {
  return classification_text(classify_json_document(text));
}

}  // namespace kelvane::tx::format::probe
