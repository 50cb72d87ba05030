// The PowerModels JSON driver.
#include "tx/format/dispatch/key_check.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/top_keys.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::powermodels {
namespace {

NetworkResult read_powermodels_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_json(in.text, in.stem, findings);
}

KeyedRead read_powermodels_keyed(const ReadInput& in, collect::FindingCollector& findings) {
  KeyCheck<PowerModelsKeys> keys;
  NetworkResult read = read_json_keyed(in.text, in.stem, findings, keys);
  return KeyedRead{std::move(read), keys.classifies(), keys.text_valid_utf8()};
}

WriterResult write_powermodels_network(const network::BalancedNetwork& net, const WriterOptions&,
                                       LossReport& losses) {
  PowerModelsText out = write_json_text(net, losses);
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_powermodels_input,
                                     .write = write_powermodels_network,
                                     .read_keyed = read_powermodels_keyed};

}  // namespace kelvane::tx::format::powermodels
