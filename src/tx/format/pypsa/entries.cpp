// The PyPSA CSV folder reader and writer, as the format's row registers them.
#include "tx/format/pypsa/reader.hpp"
#include "tx/format/pypsa/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::pypsa {
namespace {

// No consumed names are passed on, so time series files in the folder end up as "ignored"
// findings.
NetworkResult read_static(const core::source::Source& source,
                          const std::vector<std::string>& entries,
                          collect::FindingCollector& findings) {
  return read_folder(source, entries, findings);
}

// A recognised name such as loads-p_set.csv gives true without any file being opened; otherwise
// snapshots.csv is read and must hold at least two rows.
TxResult<bool> has_series(const core::source::Source& source) {
  return read_entry(source);
}

TxResult<TransmissionWriters::ProfileSet> write_files(const network::BalancedNetwork& net) {
  FolderText out = write_folder(net);
  TransmissionWriters::ProfileSet set;
  set.files.reserve(out.artifacts.size());
  for (auto& a : out.artifacts) set.files.push_back({std::move(a.name), std::move(a.text)});
  // The notes travel inside the returned set, as this signature has no loss report to fill.
  set.findings = std::move(out.notes);
  return set;
}

}  // namespace

constinit const FormatEntries kEntries{
    .read_folder = read_static, .folder_has_series = has_series, .write_folder = write_files};

}  // namespace kelvane::tx::format::pypsa
