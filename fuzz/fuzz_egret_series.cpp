// Feeds arbitrary bytes to the EGRET JSON time-series reader and to the
// time-keys probe, whose byte search must never hide a document the full
// probe finds. The one-pass series road must give what the value tree
// gives: the same failure, or the same labels, tables and sharing; a series
// read before the probe is of a valid UTF-8 text; its points given back are
// made again as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/utf8.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/network/remade.hpp"

namespace {

// Admits every key: the read before the probe then stands or falls by the
// document alone.
class AnyKey final : public kelvane::tx::format::TopKeyCheck {
 public:
  bool admit(std::string_view) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace eg = kelvane::tx::format::egret;
  namespace net = kelvane::tx::network;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (eg::read_system(text) && !eg::may_hold_time_keys(text)) std::abort();
  auto fast = eg::read_json(text, std::nullopt);
  auto tree = eg::read_json_by_tree(text, std::nullopt);
  if (bool(fast) != bool(tree)) std::abort();
  // A series read before the probe is one the probe answers true for, with
  // read_json's outcome.
  AnyKey keys;
  if (auto first = eg::read_json_keyed(text, std::nullopt, keys)) {
    // Its callers take such a reading as the text's UTF-8 check.
    if (!kelvane::core::text::is_valid_utf8(text)) std::abort();
    if (!eg::has_time_keys(text) || bool(*first) != bool(fast)) std::abort();
    if (!*first && first->error().display() != fast.error().display()) std::abort();
    if (*first) {
      const auto& got = *first->value().values;
      const auto& want = *fast.value().values;
      if (*first->value().time_points != *fast.value().time_points || got.size() != want.size())
        std::abort();
      for (std::size_t p = 0; p < got.size(); ++p) {
        if (eg::write_json(got[p]).text != eg::write_json(want[p]).text) std::abort();
      }
    }
  }
  if (!fast) {
    if (fast.error().display() != tree.error().display()) std::abort();
    return 0;
  }
  const auto& a = *fast.value().values;
  const auto& b = *tree.value().values;
  if (a.size() != b.size()) std::abort();
  for (std::size_t p = 0; p < a.size(); ++p) {
    if ((*fast.value().time_points)[p].label != (*tree.value().time_points)[p].label)
      std::abort();
    const net::NetworkBody& x = a[p].body();
    const net::NetworkBody& y = b[p].body();
    if (x.name != y.name || !(x.base_mva == y.base_mva || (x.base_mva != x.base_mva)))
      std::abort();
    if (!(x.buses == y.buses && x.loads == y.loads && x.shunts == y.shunts &&
          x.branches == y.branches && x.generators == y.generators && x.hvdc == y.hvdc))
      std::abort();
    const net::NetworkBody& x0 = a[0].body();
    const net::NetworkBody& y0 = b[0].body();
    if (x.buses.same_storage(x0.buses) != y.buses.same_storage(y0.buses) ||
        x.loads.same_storage(x0.loads) != y.loads.same_storage(y0.loads) ||
        x.shunts.same_storage(x0.shunts) != y.shunts.same_storage(y0.shunts) ||
        x.branches.same_storage(x0.branches) != y.branches.same_storage(y0.branches) ||
        x.generators.same_storage(x0.generators) != y.generators.same_storage(y0.generators))
      std::abort();
  }
  // Points whose bodies are given back are made again as they were.
  std::vector<std::string> before;
  for (const auto& n : a) before.push_back(eg::write_json(n).text);
  net::release_made_bodies(0);
  for (std::size_t p = 0; p < a.size(); ++p)
    if (eg::write_json(a[p]).text != before[p]) std::abort();
  return 0;
}
