// The PyPSA CSV lexer on any text, and the folder readers on a file set in
// memory: the input is split at NUL bytes into file name, contents, file
// name, contents, ... A series file without quotes or carriage returns is
// read straight from its bytes; the same folder with every field of such
// files quoted goes through the lexer and must read the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tx/format/pypsa/reader.hpp"
#include "tx/format/pypsa/writer.hpp"

namespace py = kelvane::tx::format::pypsa;
namespace net = kelvane::tx::network;

namespace {

py::FolderView view_of(std::shared_ptr<std::map<std::string, std::string>> files) {
  py::FolderView folder;
  for (const auto& [name, _] : *files) folder.entries.push_back(name);
  folder.fetch = [files](std::string_view name) -> kelvane::core::Result<std::string> {
    return files->at(std::string(name));
  };
  folder.folder_name = "fuzz";
  return folder;
}

// The text with every field quoted (a leading byte-order mark kept first).
std::string quoted(std::string_view text) {
  std::string out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    out = "\xEF\xBB\xBF";
    text.remove_prefix(3);
  }
  out += '"';
  for (char c : text) {
    if (c == ',' || c == '\n') {
      out += '"';
      out += c;
      out += '"';
    } else {
      out += c;
    }
  }
  return out + '"';
}

template <class Rec, class... F>
bool same_fields(const std::vector<Rec>& a, const std::vector<Rec>& b, F Rec::*... f) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (((std::memcmp(&(a[i].*f), &(b[i].*f), sizeof(double)) != 0) || ...)) return false;
  return true;
}

std::string outcome_text(const kelvane::tx::TxResult<py::SnapshotSeries>& r) {
  return r.ok() ? std::string() : r.error().fmt_display();
}

}  // namespace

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
  const py::FolderView folder = view_of(files);
  (void)py::read_entry(folder);
  kelvane::tx::collect::FindingCollector findings;
  auto network = py::read_folder(folder, findings, {});
  if (network.ok()) (void)py::write_folder(network.value());
  auto series = py::read_snapshots(folder);

  auto lexed_files = std::make_shared<std::map<std::string, std::string>>(*files);
  bool changed = false;
  for (auto& [name, text] : *lexed_files) {
    const auto dash = name.find('-');
    if (dash == std::string::npos || name.size() < 4 || name.substr(name.size() - 4) != ".csv")
      continue;
    if (!py::classify_series_file(name.substr(0, dash),
                                  name.substr(dash + 1, name.size() - 4 - dash - 1)))
      continue;
    if (text.find('"') != std::string::npos || text.find('\r') != std::string::npos) continue;
    text = quoted(text);
    changed = true;
  }
  if (!changed) return 0;
  // The re-read makes its snapshot tables on two threads, the first read on
  // one: the values must agree either way.
  py::set_snapshot_threads(2);
  auto lexed = py::read_snapshots(view_of(lexed_files));
  py::set_snapshot_threads(0);
  const std::string a = outcome_text(series), b = outcome_text(lexed);
  // A UTF-8 refusal names a byte position, which the quotes move.
  if (a.find("is not valid UTF-8") != std::string::npos) return 0;
  if (series.ok() != lexed.ok() || a != b) __builtin_trap();
  if (!series.ok()) return 0;
  const auto& x = series.value();
  const auto& y = lexed.value();
  if (x.has_series != y.has_series || x.has_set_point_series != y.has_set_point_series ||
      x.findings.size() != y.findings.size() || x.series.values->size() != y.series.values->size())
    __builtin_trap();
  for (std::size_t t = 0; t < x.series.values->size(); ++t) {
    const net::BalancedNetwork& n = x.series.values->at(t);
    const net::BalancedNetwork& m = y.series.values->at(t);
    if (!same_fields(*n->loads, *m->loads, &net::Load::p, &net::Load::q) ||
        !same_fields(*n->generators, *m->generators, &net::Generator::pg, &net::Generator::qg,
                     &net::Generator::pmax, &net::Generator::pmin, &net::Generator::vg) ||
        !same_fields(*n->buses, *m->buses, &net::Bus::vm, &net::Bus::va))
      __builtin_trap();
  }
  return 0;
}
