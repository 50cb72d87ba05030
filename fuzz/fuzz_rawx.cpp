// Reads arbitrary bytes as a RAWX document: every input reads or fails with
// a coded error, never a crash. The tables read straight from their rows
// must give what the rendered RAW text gives (findings, failure, records):
// the program stops on a difference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/reader.hpp"

namespace {

namespace rx = kelvane::tx::format::psse_rawx;

std::string tables_read(const kelvane::core::json::Value& network, rx::TableRoad road) {
  kelvane::tx::collect::FindingCollector c;
  c.location = kelvane::tx::collect::Location{1, 2, "source", 0};
  auto r = rx::read_tables(network, "case", c, road);
  std::string out;
  for (const auto& d : c.findings) out += d.debug() + "\n";
  if (!r) return out + "error " + r.error().display();
  out += kelvane::tx::format::psse::write_raw(r.value(), 35).bytes;
  if (const auto& detail = r.value()->detailed_connectivity)
    for (const auto& m : (*detail)->component_metadata) {
      out += m.component.text();
      for (const auto& [k, v] : m.properties) out += " " + k + "=" + v;
      out += "\n";
    }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  auto r = rx::read_document(text, std::nullopt, findings);
  (void)r;

  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = kelvane::core::json::parse_document(text);
  if (!parsed) return 0;
  const auto* network = parsed.value().get("network");
  if (!network || !network->is_object()) return 0;
  const std::string rows = tables_read(*network, rx::TableRoad::Rows);
  const std::string rendered = tables_read(*network, rx::TableRoad::Text);
  if (rows != rendered) {
    std::fprintf(stderr, "rows road:\n%s\ntext road:\n%s\n", rows.c_str(), rendered.c_str());
    std::abort();
  }
  return 0;
}
