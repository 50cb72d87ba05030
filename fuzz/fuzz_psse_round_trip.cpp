// Reads arbitrary bytes as a PSS/E RAW case; a case that reads is written in
// its revision (33 at least), and the written text must read again and, once
// read back, write to the same text. Without altered quoted fields the first
// written text is already that fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/format/psse/writer.hpp"

namespace ps = kelvane::tx::format::psse;

namespace {

kelvane::tx::TxResult<kelvane::tx::network::BalancedNetwork> read(std::string_view text) {
  kelvane::tx::collect::FindingCollector findings;
  return ps::read_raw(text, std::nullopt, findings);
}

// The text with the notes of its report, rendered as the emit road renders them.
kelvane::tx::format::WriterOutput write_noted(const kelvane::tx::network::BalancedNetwork& n,
                                              std::uint32_t revision) {
  return kelvane::tx::format::with_losses_rendered(
      kelvane::core::diagnostic::codes::EMIT_PSSE_FAMILY,
      &kelvane::tx::format::WriterOutput::diagnostics,
      [&](kelvane::tx::format::LossReport& r) { return ps::write_raw(n, revision, true, r); });
}

bool altered_quoted_fields(const kelvane::tx::format::WriterOutput& out) {
  for (const auto& d : out.diagnostics)
    if (d.code() == "EMIT.PSSE.VALUE_SUBSTITUTED" &&
        (std::string_view(d.message()).find("quoted PSS/E field(s)") != std::string_view::npos ||
         std::string_view(d.message()).find("quoted PSS/E substation field(s)") !=
             std::string_view::npos))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = read(text);
  if (!first.ok()) return 0;
  const std::uint32_t stated = ps::raw_revision(text).value();
  const std::uint32_t revision = stated < 33 ? 33 : stated;
  const auto w1 = write_noted(first.value(), revision);
  auto second = read(w1.bytes);
  if (!second.ok()) std::abort();
  const auto w2 = ps::write_raw(second.value(), revision);
  // Altered names and identities may leave blanks at their ends, which a
  // read trims: such a text reaches its fixed point one round later.
  const std::string_view name = first.value()->name;
  const bool altered_name = name.find_first_of("\r\n'/") != std::string_view::npos;
  if (!altered_quoted_fields(w1) && !altered_name && w2.bytes != w1.bytes) std::abort();
  auto third = read(w2.bytes);
  if (!third.ok()) std::abort();
  if (ps::write_raw(third.value(), revision).bytes != w2.bytes) std::abort();
  return 0;
}
