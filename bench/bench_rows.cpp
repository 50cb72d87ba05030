// The row writers without Python: the storage table of 100,000 units and a
// detailed connectivity record of 10,000 DC lines written into row values,
// and the printable forms (quoted text, float repr, SipHash-1-3) per item.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/hash/siphash.hpp"
#include "core/num/format.hpp"
#include "core/text/utf8.hpp"
#include "py/rows/balanced.hpp"
#include "py/rows/detailed.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace net = kelvane::tx::network;
namespace rows = kelvane::py::rows;

// Calls the body once untimed, then five times under the clock, and prints the mean. The items
// argument only divides the time, so it must equal the number of items one call of the body
// handles.
template <class F>
void run(const char* name, std::size_t items, F&& body) {
  body();  // warm up
  const auto t0 = Clock::now();
  constexpr int kRounds = 5;
  for (int r = 0; r < kRounds; ++r) body();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count() / kRounds;
  // For 100,000 items and a mean round of 2 ms this prints 20.0 ns/item and 2.00 ms.
  std::printf("%-34s %9.1f ns/item  %8.2f ms\n", name, s * 1e9 / double(items), s * 1e3);
}

}  // namespace

int main() {
  net::BalancedNetwork n;
  auto& storage = n.make_mut().storage.mut();
  for (std::size_t i = 0; i < 100000; ++i) {
    net::Storage s;
    s.bus = i % 100 + 1;
    s.ps = double(i) * 0.5;
    s.uid = "bus-" + std::to_string(i);
    storage.push_back(std::move(s));
  }
  // Takes something from every result and is printed at the end, so the compiler can't drop the
  // measured work as unused.
  std::size_t sink = 0;
  run("storage rows (100,000)", storage.size(),
      [&] { sink += rows::network_table(n, "storage")->as_array().size(); });

  net::DetailedConnectivity d;
  for (std::size_t i = 0; i < 10000; ++i) {
    net::DcLine l{*net::ComponentId::checked("dc_line", std::to_string(i)), {}, {}, {}, {}, 0.1,
                  {}, {}, 12.0};
    d.dc_lines.push_back(std::move(l));
  }
  run("detailed connectivity (10,000 lines)", d.dc_lines.size(),
      [&] { sink += rows::to_row_value(d, rows::FloatPolicy::null).as_object().size(); });

  std::vector<std::string> texts;
  // Two double quotes and a newline in each text give the quoting something to escape.
  for (int i = 0; i < 10000; ++i) texts.push_back("generator \"" + std::to_string(i) + "\"\n");
  run("quoted text form", texts.size(), [&] {
    for (const auto& t : texts) sink += kelvane::core::text::quoted(t).size();
  });
  run("float repr form", 10000, [&] {
    for (int i = 0; i < 10000; ++i) sink += kelvane::core::num::repr(i * 1.37e-3).size();
  });
  run("SipHash-1-3 of a component id", texts.size(), [&] {
    for (const auto& t : texts) {
      kelvane::core::hash::SipHash13 h;
      h.write("generator");
      // The byte 0xff never occurs in valid UTF-8, so it marks where each part ends: without it,
      // "ab" then "c" would feed the hash the same bytes as "a" then "bc".
      h.write_byte(0xff);
      h.write(t);
      h.write_byte(0xff);
      sink += h.finish() & 1;
    }
  });
  std::printf("(%zu)\n", sink);
}
