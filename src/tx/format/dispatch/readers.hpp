// The types the transmission readers share: their results, the key check a
// read before classification is told, and the series a case text may hold.
// A format whose driver has no reader is answered with an UnknownFormat
// refusal; registering one changes no line of the roads.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collect/collection.hpp"
#include "core/source/source.hpp"
#include "tx/collect/findings.hpp"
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
using SeriesResult = TxResult<kelvane::core::collect::TimeSeries<network::BalancedNetwork>>;
using SeriesReader = SeriesResult (*)(std::string_view text, Stem stem);

// The drivers of a build (registry/format_driver.hpp).
struct FormatDrivers;
const FormatDrivers& format_drivers();

}  // namespace kelvane::tx::format
