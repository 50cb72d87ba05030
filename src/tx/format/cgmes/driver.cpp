// The CGMES driver: a profile set given as a file, a folder or an archive,
// or one profile document of a set.
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::cgmes {
namespace {

Identify identify_profile_set(const SourceView& view) {
  return sniff_profile_file(view.source) ? Identify::Yes : Identify::No;
}

// A profile set source, or one profile document named by the stem.
NetworkResult read_cgmes_input(const ReadInput& in, collect::FindingCollector& findings) {
  if (in.of == ReadOf::Source) return load_profile_set(*in.source, findings);
  if (in.source) {
    if (auto e = check_referenced_bytes(*in.source, in.text.size())) return std::move(*e);
  }
  if (auto e = find_dtd_declaration(in.text)) return std::move(*e);
  std::vector<CgmesDocument> set;
  set.push_back(CgmesDocument{in.stem ? std::string(*in.stem) : std::string("profile.xml"),
                              std::string(in.text)});
  return cgmes_read(std::move(set), std::nullopt, findings);
}

WriterResult write_cgmes_profile_set(const network::BalancedNetwork& net, const WriterOptions&,
                                     LossReport& losses) {
  auto written = write::cgmes_write(net, losses);
  if (!written.ok()) return std::move(written).error();
  WriterOutput set;
  for (auto& a : written.value().artifacts) {
    set.files.push_back({std::move(a.name), std::move(a.content)});
  }
  return set;
}

}  // namespace

constinit const FormatDriver kDriver{
    .identify = identify_profile_set, .read = read_cgmes_input, .write = write_cgmes_profile_set};

}  // namespace kelvane::tx::format::cgmes
