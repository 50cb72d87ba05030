// The CGMES reader, as the format's row registers it.
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::cgmes {
namespace {

std::optional<TxError> check_bytes(const core::source::Source& source, std::size_t bytes) {
  return check_referenced_bytes(source, bytes);
}

// Both vectors are consumed: names and bytes are moved from the given documents into the set,
// which then moves into cgmes_read. An error from that call is returned unchanged, and findings
// collects what it reports.
TxResult<network::BalancedNetwork> read_documents(
    std::vector<TransmissionReaders::ProfileDocument> documents,
    collect::FindingCollector& findings) {
  std::vector<CgmesDocument> set;
  set.reserve(documents.size());
  for (auto& d : documents) set.push_back(CgmesDocument{std::move(d.name), std::move(d.bytes)});
  return cgmes_read(std::move(set), std::nullopt, findings);
}

// The entries are given by position, so their order has to match the member order of
// ProfileSetEntries.
constinit const ProfileSetEntries kProfileSet{load_profile_set, sniff_profile_file, check_bytes,
                                              find_dtd_declaration, read_documents};

TxResult<TransmissionWriters::ProfileSet> write_profile_set(const network::BalancedNetwork& net) {
  auto written = write::cgmes_write(net);
  if (!written.ok()) return std::move(written).error();
  TransmissionWriters::ProfileSet set;
  for (auto& a : written.value().artifacts) {
    set.files.push_back({std::move(a.name), std::move(a.content)});
  }
  // Notes of a successful write become findings beside the files. When the write fails, only its
  // error is returned.
  for (const auto& n : written.value().notes) {
    set.findings.push_back(core::diagnostic::Diagnostic::from_entry(*n.kind, n.message));
  }
  return set;
}

}  // namespace

// The row keeps a pointer to kProfileSet, which is valid for the whole run because that table has
// static storage.
constinit const FormatEntries kEntries{.profile_set = &kProfileSet,
                                       .write_profile_set = write_profile_set};

}  // namespace kelvane::tx::format::cgmes
