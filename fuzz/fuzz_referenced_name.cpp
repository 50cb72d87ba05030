// Fuzzes the resolution of referenced names: any byte string either resolves
// to a bounded list of portable components that resolves again to itself, or
// is refused with a coded diagnostic. The same name asked of an in-memory
// source holding one supplied buffer finds it exactly when it resolves to
// that buffer's key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/limits.hpp"
#include "core/source/os.hpp"
#include "core/source/resolve.hpp"
#include "core/source/source.hpp"

using namespace kelvane::core::source;

namespace {

const Source& memory_source() {
  static const Source s = *Source::from_memory_with("fuzz", Bytes::copy_of("main"),
                                                    {{"dir/sub/file.csv", Bytes::copy_of("data")}});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> out;
  NameStatus st = resolve_name_components({}, name, out);

  auto checked = resolve_referenced_name({}, name);
  if (checked.ok() != (st == NameStatus::Ok)) std::abort();
  if (!checked.ok() && checked.error().principal() == nullptr) std::abort();

  auto found = memory_source().referenced_buffer(name);
  bool expect = st == NameStatus::Ok && join_components(out) == "dir/sub/file.csv";
  if (found.ok() != expect) std::abort();

  if (st != NameStatus::Ok) return 0;
  if (out.empty() || out.size() > kMaxNameComponents) std::abort();
  for (const auto& c : out) {
    if (!is_portable_component(c)) std::abort();
  }
  // The text form is a fixed point of resolution.
  std::string key = join_components(out);
  std::vector<std::string> again;
  if (resolve_name_components({}, key, again) != NameStatus::Ok || again != out) std::abort();
  return 0;
}
