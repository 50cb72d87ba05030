// The PyPSA CSV lexer on any text, and the folder readers on a file set in
// memory: the input is split at NUL bytes into file name, contents, file
// name, contents, ...
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tx/format/pypsa/reader.hpp"
#include "tx/format/pypsa/writer.hpp"

namespace py = kelvane::tx::format::pypsa;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)py::decode_table(input, "fuzz.csv");

  auto files = std::make_shared<std::map<std::string, std::string>>();
  std::size_t pos = 0;
  while (pos < input.size()) {
    auto name_end = input.find('\0', pos);
    if (name_end == std::string_view::npos) break;
    auto body_end = input.find('\0', name_end + 1);
    if (body_end == std::string_view::npos) body_end = input.size();
    (*files)[std::string(input.substr(pos, name_end - pos))] =
        std::string(input.substr(name_end + 1, body_end - name_end - 1));
    pos = body_end + 1;
  }
  py::FolderView folder;
  for (const auto& [name, _] : *files) folder.entries.push_back(name);
  folder.fetch = [files](std::string_view name) -> kelvane::core::Result<std::string> {
    return files->at(std::string(name));
  };
  folder.folder_name = "fuzz";
  (void)py::read_entry(folder);
  kelvane::tx::collect::FindingCollector findings;
  auto net = py::read_folder(folder, findings, {});
  if (net.ok()) (void)py::write_folder(net.value());
  (void)py::read_snapshots(folder);
  return 0;
}
