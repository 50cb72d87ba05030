// Builds a network from arbitrary bytes through a distribution reader chosen
// by the first byte (BMOPF, PMD or OpenDSS), writes it as BMOPF of both
// schema versions, parses the text and reads it back: a written document
// must always parse and read again, and the text streamed while writing must
// equal the rendering of the document tree, with the same findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/source/source.hpp"
#include "core/text/utf8.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/format/bmopf/writer.hpp"
#include "dist/format/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kd = kelvane::dist;
  if (size < 1) return 0;
  const std::uint8_t which = data[0] % 3;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!kelvane::core::text::is_valid_utf8(text)) return 0;
  const auto& readers = kd::format::dist_readers();
  kd::collect::Findings findings;
  kd::DistResult<kd::model::MulticonductorNetwork> net =
      kd::DistResult<kd::model::MulticonductorNetwork>(kd::model::MulticonductorNetwork());
  using kd::model::DistSourceFormat;
  const auto bmopf = readers.of_text(DistSourceFormat::BmopfJson);
  const auto pmd = readers.of_text(DistSourceFormat::PmdJson);
  const auto dss = readers.of_source(DistSourceFormat::Dss);
  if (which == 0 && bmopf) {
    net = bmopf(text, findings);
  } else if (which == 1 && pmd) {
    net = pmd(text, findings);
  } else if (which == 2 && dss) {
    auto source = kelvane::core::source::Source::from_memory(
        "case.dss", kelvane::core::source::Bytes::copy_of(text));
    if (!source.ok()) return 0;
    net = dss(*source, findings);
  }
  if (!net.ok()) return 0;
  for (std::uint8_t version : {std::uint8_t{0}, std::uint8_t{1}}) {
    kd::emit::DistWriteOptions options;
    options.bmopf_version = version;
    auto out = kd::emit::lower_for_target(*net, kd::model::DistSourceFormat::BmopfJson, options);
    if (!out.ok()) std::abort();
    if (!kelvane::core::json::parse_document(out->payload).ok()) std::abort();
    kd::collect::Findings again;
    if (!kd::format::bmopf::read_document(out->payload, again).ok()) std::abort();
    kd::format::bmopf::BmopfWriteContext tree;
    tree.schema_version = version;
    const std::string reference =
        kelvane::core::json::to_pretty(kd::format::bmopf::write::write_document(tree, *net));
    kd::format::bmopf::BmopfWriteContext streamed;
    streamed.schema_version = version;
    std::string text;
    streamed.text = &text;
    (void)kd::format::bmopf::write::write_document(streamed, *net);
    if (text != reference || out->payload != reference + "\n") std::abort();
    if (!(streamed.findings.findings == tree.findings.findings)) std::abort();
    if (streamed.dropped_extras != tree.dropped_extras) std::abort();
  }
  return 0;
}
