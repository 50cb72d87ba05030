// Feeds arbitrary bytes to the PowerModels JSON reader; a network it accepts
// is written back and read again. Format detection is checked on the same
// bytes: the quick pass answers as the full one, except that it may name
// PowerModels JSON or PSS/E RAWX for a text the full pass refuses, and then
// that format's reader (for RAWX, its parse of the text) must refuse it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.hpp"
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
    const probe::JsonClassification rawx{
        probe::JsonClassStatus::KnownTransmission,
        static_cast<std::uint8_t>(kelvane::tx::format::CaseFormatName::PsseRawx)};
    if (quick != full) {
      const bool refused = (quick == powermodels && !r.ok()) ||
                           (quick == rawx && !kelvane::core::json::parse_document(text));
      if (full.status != probe::JsonClassStatus::Unrecognized || !refused) std::abort();
    }
  }
  if (r.ok()) {
    auto out = pm::write_json(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)pm::read_json(out.text, std::nullopt, again);
  }
  return 0;
}
