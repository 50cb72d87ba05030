// The OPFData reader and its solution road on arbitrary bytes: a network, a
// module or a coded error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/source/source.hpp"
#include "prob/formats/opfdata/module.hpp"
#include "tx/format/opfdata/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  auto read = kelvane::tx::format::opfdata::opfdata_read(text, std::nullopt, findings);
  if (read &&
      read.value().network->buses->size() != read.value().solution.bus_voltage_magnitude.size())
    __builtin_trap();
  auto source = kelvane::core::source::Source::from_memory(
      "example_0.json", kelvane::core::source::Bytes::copy_of(text));
  if (source) {
    auto module = kelvane::prob::formats::opfdata::read_opfdata_module(std::move(*source));
    if (!module && module.error().code().empty()) __builtin_trap();
  }
  return 0;
}
