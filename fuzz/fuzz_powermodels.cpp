// Feeds arbitrary bytes to the PowerModels JSON reader; a network it accepts
// is written back and read again. Format detection is checked on the same
// bytes: the quick pass answers as the full one, except that it may name
// PowerModels JSON for a text that is no JSON at all, and then the reader
// must refuse the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/format/registry/format_names.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pm = kelvane::tx::format::powermodels;
  namespace probe = kelvane::tx::format::probe;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector col;
  auto r = pm::read_json(text, std::nullopt, col);
  if (kelvane::core::text::is_valid_utf8(text)) {
    const probe::JsonClassification full = probe::classify_json_document(text);
    const probe::JsonClassification quick = probe::classify_json_quick(text);
    const probe::JsonClassification powermodels{
        probe::JsonClassStatus::KnownTransmission,
        static_cast<std::uint8_t>(kelvane::tx::format::CaseFormatName::PowerModelsJson)};
    if (quick != full &&
        (quick != powermodels || full.status != probe::JsonClassStatus::Unrecognized || r.ok()))
      std::abort();
  }
  if (r.ok()) {
    auto out = pm::write_json(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)pm::read_json(out.text, std::nullopt, again);
  }
  return 0;
}
