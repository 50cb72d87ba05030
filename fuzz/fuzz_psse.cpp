// Feeds arbitrary bytes to the PSS/E RAW reader, and splits every line both
// ways: the quick pass must give the fields of the byte-by-byte road.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/reader.hpp"

namespace ps = kelvane::tx::format::psse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  findings.location = kelvane::tx::collect::Location{0, 0, "fuzz.raw", 0};
  (void)ps::read_raw(text, std::nullopt, findings);

  ps::LineCursor cursor{text, 0};
  ps::Fields quick, general;
  while (auto line = ps::next_line(cursor)) {
    for (const std::size_t limit : {std::size_t{2}, static_cast<std::size_t>(-1)}) {
      ps::split_fields_into(line->text, quick, limit);
      ps::split_fields_general(line->text, general, limit);
      if (quick.size() != general.size()) std::abort();
      for (std::size_t i = 0; i < quick.size(); ++i)
        if (quick[i].view() != general[i].view() || quick[i].is_owned != general[i].is_owned)
          std::abort();
    }
  }
  return 0;
}
