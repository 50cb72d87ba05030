// The CGMES reader, as the format's row registers it.
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::cgmes {
namespace {

std::optional<TxError> check_bytes(const core::source::Source& source, std::size_t bytes) {
  return check_referenced_bytes(source, bytes);
}

TxResult<network::BalancedNetwork> read_documents(
    std::vector<TransmissionReaders::ProfileDocument> documents,
    collect::FindingCollector& findings) {
  std::vector<CgmesDocument> set;
  set.reserve(documents.size());
  for (auto& d : documents) set.push_back(CgmesDocument{std::move(d.name), std::move(d.bytes)});
  return cgmes_read(std::move(set), std::nullopt, findings);
}

constinit const ProfileSetEntries kProfileSet{load_profile_set, sniff_profile_file, check_bytes,
                                              find_dtd_declaration, read_documents};

}  // namespace

constinit const FormatEntries kEntries{.profile_set = &kProfileSet};

}  // namespace kelvane::tx::format::cgmes
