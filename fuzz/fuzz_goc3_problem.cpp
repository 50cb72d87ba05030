// Feeds arbitrary bytes to the GO Challenge 3 problem reader (network read,
// checks, projection, instance): a coded error or an instance, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/source/source.hpp"
#include "prob/formats/goc3/problem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace g3 = kelvane::prob::formats::goc3;
  namespace src = kelvane::core::source;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto source = src::Source::from_memory("problem.json", src::Bytes::copy_of(text));
  if (!source) return 0;
  auto buffer = source->primary_buffer();
  if (!buffer) return 0;
  auto read = g3::read_goc3_problem(**buffer);
  (void)read;
  return 0;
}
