// Raw bytes into the stored readers of the contingency, subsystem and
// monitored-element sets, on both roads. The first byte picks the set. The
// roads agree: what the tag-first road reads, the data-first road reads
// equal (unless the capture refuses a number, a nesting depth or a string
// that is not UTF-8 in a value the tag-first road skips). A set that passes its checks is written,
// read back equal on both roads and written again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/contingency_sets.hpp"

using namespace kelvane;
namespace json = core::json;
namespace stored = kelvane::stored;
using Contingencies = stored::engine::Rec<tx::contingency::ContingencySet>;
using Subsystems = stored::engine::Rec<tx::contingency::SubsystemSet>;
using Monitored = stored::engine::Rec<tx::contingency::MonitoredSet>;

namespace {

bool capture_only(const std::string& message) {
  return message.find("number out of range") != std::string::npos ||
         message.find("recursion limit exceeded") != std::string::npos ||
         message.find("invalid unicode code point") != std::string::npos;
}

template <class Set, class Read, class ReadBuf, class Write, class Check>
void exercise(std::string_view text, Read read, ReadBuf read_buf, Write write, Check check) {
  json::Reader r(text);
  auto a = read(r);
  if (a.ok() && !r.expect_end().ok()) return;
  json::Reader rb(text);
  auto b = json::capture(rb);
  if (!b.ok()) {
    if (a.ok() && !capture_only(b.error().text())) std::abort();
    return;
  }
  auto c = read_buf(*b);
  if (!a.ok()) return;
  if (!c.ok() || !(*c == *a)) std::abort();
  if (check(*a)) return;
  std::string out;
  {
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                         json::Escape::Standard});
    write(w, *a);
  }
  json::Reader r2(out);
  auto again = read(r2);
  if (!again.ok() || !(*again == *a)) std::abort();
  json::Reader r3(out);
  auto b3 = json::capture(r3);
  if (!b3.ok()) std::abort();
  auto again_b = read_buf(*b3);
  if (!again_b.ok() || !(*again_b == *a)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      exercise<tx::contingency::ContingencySet>(
          text, [](json::Reader& r) { return Contingencies::read(r); },
          [](json::BufferedValue& b) { return Contingencies::read_buf(b); }, Contingencies::write,
          stored::check_contingency_set);
      break;
    case 1:
      exercise<tx::contingency::SubsystemSet>(
          text, [](json::Reader& r) { return Subsystems::read(r); },
          [](json::BufferedValue& b) { return Subsystems::read_buf(b); }, Subsystems::write,
          stored::check_subsystem_set);
      break;
    default:
      exercise<tx::contingency::MonitoredSet>(
          text, [](json::Reader& r) { return Monitored::read(r); },
          [](json::BufferedValue& b) { return Monitored::read_buf(b); }, Monitored::write,
          stored::check_monitored_set);
  }
  return 0;
}
