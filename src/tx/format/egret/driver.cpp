// The EGRET JSON driver: a snapshot or a time series of networks.
#include "tx/format/dispatch/key_check.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/format/egret/top_keys.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::egret {
namespace {

// Adapts the EGRET reader and writer to the signatures that the driver table at the end asks for.
// The plain reads hand text and stem straight on and return the reader's result. The keyed reads
// pass a fresh KeyCheck along, so one pass both parses the text and judges its top-level keys.
NetworkResult read_egret_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_case(in.text, in.stem, findings);
}

KeyedRead read_egret_keyed(const ReadInput& in, collect::FindingCollector& findings) {
  KeyCheck<EgretKeys> keys;
  NetworkResult read = read_case_keyed(in.text, in.stem, findings, keys);
  // Ask `keys` only after the read, which feeds it the top-level keys and may mark the text as
  // valid UTF-8.
  return KeyedRead{std::move(read), keys.classifies(), keys.text_valid_utf8()};
}

TxResult<bool> egret_has_series(const ReadInput& in) {
  return has_time_keys(in.text);
}

SeriesResult read_egret_series(const ReadInput& in) {
  return read_json(in.text, in.stem);
}

KeyedSeriesRead read_egret_series_keyed(const ReadInput& in) {
  KeyCheck<EgretKeys> keys;
  auto series = read_json_keyed(in.text, in.stem, keys);
  // `!series` tests only the optional: a reading that gave up ends here, while a failure worded by
  // the reader is still returned if the keys classify.
  if (!series || !keys.classifies()) return std::nullopt;
  return series;
}

WriterResult write_egret_network(const network::BalancedNetwork& net, const WriterOptions&,
                                 LossReport& losses) {
  EgretText out = write_json(net, losses);
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_egret_input,
                                     .write = write_egret_network,
                                     .read_keyed = read_egret_keyed,
                                     .has_series = egret_has_series,
                                     .read_series = read_egret_series,
                                     .read_series_keyed = read_egret_series_keyed};

}  // namespace kelvane::tx::format::egret
