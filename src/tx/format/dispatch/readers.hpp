// The registration table of the transmission readers and of the sniffers the
// read road consults. A format whose reader has not been registered is
// answered with an UnknownFormat refusal; registering it changes no line of
// the road.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collect/collection.hpp"
#include "core/source/source.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/dispatch/jiidm_document.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

using Stem = std::optional<std::string_view>;
using NetworkResult = TxResult<network::BalancedNetwork>;

// A reader of a case text (one byte-order mark removed, valid UTF-8).
using TextReader = NetworkResult (*)(std::string_view text, Stem stem,
                                     collect::FindingCollector& findings);
// Told each key of a document's top-level object as a reader meets it, in
// order; a key it refuses ends the read, which then fails.
class TopKeyCheck {
 public:
  virtual bool admit(std::string_view key) = 0;

  // Said by a reader whose read passed every byte of the text through
  // checks that only valid UTF-8 passes, so that its caller need not check
  // the text again.
  void mark_text_valid_utf8() { text_valid_utf8_ = true; }
  bool text_valid_utf8() const { return text_valid_utf8_; }

 protected:
  ~TopKeyCheck() = default;

 private:
  bool text_valid_utf8_ = false;
};
// A text reader that tells `check` the keys of the document's top-level
// object; a document that is not an object is refused before it is read.
using KeyedTextReader = NetworkResult (*)(std::string_view text, Stem stem,
                                          collect::FindingCollector& findings,
                                          TopKeyCheck& check);
// A reader of a case text holding a time series of networks.
using SeriesResult = TxResult<kelvane::collect::TimeSeries<network::BalancedNetwork>>;
using SeriesReader = SeriesResult (*)(std::string_view text, Stem stem);
// The same told the keys of the document's top-level object; none when it
// does not read the text as a series.
using KeyedSeriesReader = std::optional<SeriesResult> (*)(std::string_view text, Stem stem,
                                                         TopKeyCheck& check);

struct TransmissionReaders {
  // The text readers of the targets, by EmitTargetKind (JIIDM and CGMES
  // excepted). The EGRET reader reads its document in one pass and refuses
  // unit-commitment cases itself; the RAWX reader assembles the RAW text and
  // completes the network itself.
  std::array<TextReader, kEmitTargetCount> text{};
  // JIIDM: the network of a document whose namespace and extension versions
  // have been read.
  NetworkResult (*jiidm_network)(JiidmDocument document,
                                 collect::FindingCollector& findings) = nullptr;
  // IEEE CDF: the text, the stem, the bytes without byte-order mark.
  NetworkResult (*ieee_cdf)(std::string_view text, Stem stem, std::string_view bytes,
                            collect::FindingCollector& findings) = nullptr;
  bool (*looks_like_ieee_cdf)(std::string_view bytes) = nullptr;
  // PowerWorld binary case: the raw bytes.
  NetworkResult (*pwb)(std::string_view bytes, Stem stem,
                       collect::FindingCollector& findings) = nullptr;
  // IIDM XML: the bytes without byte-order mark (the document declares its
  // own encoding).
  NetworkResult (*xiidm_xml)(std::string_view bytes, collect::FindingCollector& findings) = nullptr;
  bool (*sniff_iidm_xml)(std::string_view bytes) = nullptr;
  // CGMES profile sets (file, folder or archive) and their recognition.
  NetworkResult (*cgmes_profile_set)(const core::source::Source& source,
                                     collect::FindingCollector& findings) = nullptr;
  bool (*sniff_cgmes)(const core::source::Source& source) = nullptr;
  std::optional<TxError> (*cgmes_check_referenced_bytes)(const core::source::Source& source,
                                                         std::size_t bytes) = nullptr;
  std::optional<TxError> (*cgmes_find_dtd)(std::string_view text) = nullptr;
  // A CGMES profile set given as named documents.
  struct ProfileDocument {
    std::string name;
    std::string bytes;
  };
  NetworkResult (*cgmes_documents)(std::vector<ProfileDocument> documents,
                                   collect::FindingCollector& findings) = nullptr;
  // PyPSA CSV folders, and whether a folder holds time-varying data.
  NetworkResult (*pypsa_folder)(const core::source::Source& source,
                                const std::vector<std::string>& entries,
                                collect::FindingCollector& findings) = nullptr;
  TxResult<bool> (*pypsa_has_series)(const core::source::Source& source) = nullptr;
  // Whether a text is an EGRET document whose system section has time keys,
  // and the reader of such a document.
  bool (*egret_has_time_keys)(std::string_view text) = nullptr;
  SeriesReader egret_time_series = nullptr;
  // The PowerModels JSON reader, tried on a `.json` document before it is
  // classified: its read stands when the document's keys classify it as
  // PowerModels JSON (read_json_content_first).
  KeyedTextReader powermodels_first = nullptr;
  // The EGRET JSON reader tried the same way after it, and on a declared
  // EGRET document: its read stands when the keys classify the document as
  // EGRET JSON and it cannot hold time keys.
  KeyedTextReader egret_first = nullptr;
  // The EGRET time series read the same way, before the probe.
  KeyedSeriesReader egret_series_first = nullptr;
};

// The readers of this build.
const TransmissionReaders& transmission_readers();

}  // namespace kelvane::tx::format
