// Raw bytes into the Kelvane IR decoder: a module or one coded error, never
// a crash. A module read is written, read again and written again: the two
// documents are equal.
// Seeds: fuzz/corpus/ir, written by fuzz/make_ir_seeds.py.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/source/source.hpp"
#include "kelvane/stored/document.hpp"

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto source = core::source::Source::from_memory(
      "<memory>.kvn.json", core::source::Bytes::from_string(std::move(bytes)));
  if (!source.ok()) return 0;
  auto module = stored::deserialize_module_request(std::move(*source));
  if (!module.ok()) {
    auto code = module.error().fmt_display();
    if (!code.starts_with("READ.MODULE.INVALID: ") &&
        !code.starts_with("READ.MODULE.UNSUPPORTED: "))
      std::abort();
    return 0;
  }
  auto first = stored::encode_module(*module);
  if (!first.ok()) std::abort();
  auto again = stored::decode_module(*first);
  if (!again.ok()) std::abort();
  auto second = stored::encode_module(*again);
  if (!second.ok() || *second != *first) std::abort();
  return 0;
}
