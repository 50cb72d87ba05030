// Feeds arbitrary bytes to every format the rows register a reader for,
// through the read road as a source that declares the format (the first
// byte picks the format); a network it accepts is written to every format
// with a reader and a writer, and each text a writer gives must read back:
// a writer refuses what its reader would refuse. A new format is fuzzed as
// soon as its row names its driver.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/dispatch/transmission_read.hpp"
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_rows.hpp"

namespace {

namespace txf = kelvane::tx::format;
using kelvane::core::source::Bytes;
using kelvane::core::source::Source;

const std::vector<const txf::FormatRow*>& readable_rows() {
  static const std::vector<const txf::FormatRow*> rows = [] {
    std::vector<const txf::FormatRow*> out;
    for (const txf::FormatRow& row : txf::kFormatRows) {
      const txf::FormatDriver* driver = txf::format_drivers().of(row);
      if (driver && driver->read && txf::reads_one_text(row)) out.push_back(&row);
    }
    return out;
  }();
  return rows;
}

std::optional<txf::TransmissionRead> read(const txf::FormatRow& row, std::string_view bytes) {
  std::string name = "case.";
  name +=
      row.extensions[0].extension.empty() ? std::string_view("json") : row.extensions[0].extension;
  auto source = Source::from_memory(std::move(name), Bytes::copy_of(bytes));
  if (!source) return std::nullopt;
  source->set_declared_format(*kelvane::core::ident::FormatId::parse(row.token));
  auto r = txf::read_transmission_source(std::move(*source), std::nullopt);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& rows = readable_rows();
  if (rows.empty() || size == 0) return 0;
  const txf::FormatRow& row = *rows[data[0] % rows.size()];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto first = read(row, bytes);
  if (!first) return 0;
  for (const txf::FormatRow* target : readable_rows()) {
    const txf::FormatDriver* driver = txf::format_drivers().of(*target);
    if (!driver->write || !txf::has_target(*target)) continue;
    auto written = txf::emit_by_format(
        first->network, txf::EmitTarget{txf::target_kind(*target), target->psse_revision});
    if (written && !read(*target, written.value().bytes)) __builtin_trap();
  }
  return 0;
}
