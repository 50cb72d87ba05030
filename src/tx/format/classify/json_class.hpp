// Classification of JSON documents by their top-level members: which
// transmission or distribution format a document is, whether it is a stored
// module document, whether its markers contradict each other, or that it
// cannot tell. A pure function of the text; it never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::tx::format::classify {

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
  // a distribution index (see format_names.hpp). Otherwise 0.
  std::uint8_t code = 0;

  friend bool operator==(const JsonClassification&, const JsonClassification&) = default;
};

// Classifies a valid UTF-8 text.
JsonClassification classify_json_document(std::string_view text);

// The answer of classify_json_document, found with less work: member values
// that count only by their presence, and the member values of the nested
// fields ("network", "grid", "solution", "metadata"), are passed over by
// their brackets, without checking their grammar, numbers, strings or depth.
// Its answer differs from classify_json_document's only on a text the full
// pass refuses (Unrecognized), and then only in two ways:
// - PowerModels JSON, when the text is invalid in a presence-only member;
//   the nested fields were then all checked. The PowerModels reader checks
//   those members itself and fails on such a text.
// - PSS/E RAWX, when the text is invalid anywhere else the pass looked past.
//   The RAWX reader parses the whole text as a value tree and fails on it.
// A caller that reads the text by content on this answer asks
// classify_json_document again when that read fails. A RAWX answer is the
// full one only once such a read has succeeded: a caller that reads the text
// by a declared format asks classify_json_document before taking it.
JsonClassification classify_json_quick(std::string_view text);

// The top-level keys of a valid UTF-8 text that a reader reads whole as one
// JSON object (checked as the full pass checks it), taken one by one in their
// order as the reader meets them, and whether they classify the document as
// one format. Decided on the keys alone: only when every recognised key is
// one the format admits (never a marker whose value counts or that names a
// format ranked before it), no recognised key repeats, the first key is not
// "version" and the format's markers are present; any other document is
// left to the passes.
class TopKeys {
 public:
  // Takes the next key: false once the keys can no longer classify the
  // document as the format, which no later key changes.
  bool admit(std::string_view key);
  // Whether the keys taken classify the document as the format.
  bool classifies() const;

 protected:
  // One bit per recognised key (see json_probe.hpp): those admitted, and the
  // markers of which all (`all_markers`) or any must be present. A format's
  // keys are defined beside its reader.
  TopKeys(std::uint32_t admitted, std::uint32_t markers, bool all_markers)
      : admitted_(admitted), markers_(markers), all_markers_(all_markers) {}

 private:
  bool refuse() {
    refused_ = true;
    return false;
  }

  std::uint32_t admitted_;
  std::uint32_t markers_;
  bool all_markers_;
  std::uint32_t present_ = 0;
  bool any_ = false;
  bool refused_ = false;
};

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

}  // namespace kelvane::tx::format::classify
