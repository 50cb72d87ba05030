// Reads arbitrary bytes as a PowerWorld binary case and as a display file
// (header, substations, and the whole drawing as a layer). Every input must
// end in a result or a coded error within the readers' work budgets.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/powerworld/display.hpp"
#include "tx/format/powerworld/pwb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pw = kelvane::tx::format::powerworld;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector c;
  (void)pw::pwb::read_pwb(bytes, std::nullopt, c);
  (void)pw::pwd::read_display(bytes);
  (void)pw::pwd::read_geo_layer(bytes);
  return 0;
}
