/*
 * Runs the read from end to end: collect the profile set, merge its documents into one store,
 * build the network from it. Each stage returns its error at once, and findings gather in a sink
 * until cgmes_read hands them on.
 */
#include "tx/format/cgmes/reader.hpp"

#include "tx/format/cgmes/assembly.hpp"

namespace kelvane::tx::format::cgmes {

TxResult<network::BalancedNetwork> cgmes_read_documents(std::vector<CgmesDocument> documents,
                                                        const std::optional<std::string>& case_name,
                                                        CgmesFindingSink& sink) {
  auto merged = merge_documents(std::move(documents), sink);
  if (!merged) return std::move(merged).error();
  // A reference into `merged`, which has to stay alive until the network is built.
  CgmesMergedSet& set = merged.value();
  return cgmes_build_network(set.store, static_cast<std::uint8_t>(set.release), set.calculated,
                             set.network_name, set.case_date, case_name, sink);
}

TxResult<network::BalancedNetwork> cgmes_read(std::vector<CgmesDocument> documents,
                                              std::optional<std::string> case_name,
                                              collect::FindingCollector& collector) {
  CgmesFindingSink sink;
  auto result = cgmes_read_documents(std::move(documents), case_name, sink);
  // Runs before the result is looked at. Each finding's entry is dereferenced, so it must be set
  // by now.
  for (auto& f : sink.findings) collect::push_finding(collector, *f.entry, std::move(f.message));
  return result;
}

TxResult<network::BalancedNetwork> load_profile_set(const core::source::Source& source,
                                                    collect::FindingCollector& collector) {
  auto set = collect_profile_set(source);
  // A failure here returns before cgmes_read, so the collector receives nothing.
  if (!set) return std::move(set).error();
  return cgmes_read(std::move(set.value().documents), std::move(set.value().case_name), collector);
}

}  // namespace kelvane::tx::format::cgmes
