// Feeds arbitrary bytes to the EGRET JSON one-pass reader; a network it
// accepts is written back and must read again, and the written text must be
// the document tree written by the shared pretty writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/writer.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace eg = kelvane::tx::format::egret;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = eg::read_snapshot(text, std::nullopt);
  if (r.ok()) {
    auto out = eg::write_json(r.value());
    if (!eg::read_snapshot(out.text, std::nullopt).ok()) std::abort();
    if (out.text != kelvane::core::json::to_pretty(eg::document_value(r.value()).document))
      std::abort();
  }
  return 0;
}
