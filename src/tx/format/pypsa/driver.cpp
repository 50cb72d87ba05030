// The PyPSA CSV folder driver.
#include "tx/format/pypsa/reader.hpp"
#include "tx/format/pypsa/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::pypsa {
namespace {

// `source` and `entries` must both be set, as they are dereferenced here.
NetworkResult read_pypsa_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_folder(*in.source, *in.entries, findings);
}

// Lists the source again instead of using `in.entries`; a failed listing comes back as an error,
// not as false.
TxResult<bool> pypsa_has_series(const ReadInput& in) {
  return read_entry(*in.source);
}

WriterResult write_pypsa_files(const network::BalancedNetwork& net, const WriterOptions&,
                               LossReport& losses) {
  FolderText out = write_folder(net, losses);
  WriterOutput set;
  set.files.reserve(out.artifacts.size());
  // Names and texts are moved out, so `out.artifacts` must not be read after this loop; the files
  // keep the artifacts' order.
  for (auto& a : out.artifacts) set.files.push_back({std::move(a.name), std::move(a.text)});
  return set;
}

}  // namespace

constinit const FormatDriver kDriver{
    .read = read_pypsa_input, .write = write_pypsa_files, .has_series = pypsa_has_series};

}  // namespace kelvane::tx::format::pypsa
