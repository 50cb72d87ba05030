// The .con, .sub and .mon readers and writers, and expansion and resolution
// over a small fixed network. The input is a .con text and a .sub text
// separated by the first NUL byte; the .con text is also read as a .mon
// file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/contingency/con.hpp"
#include "tx/contingency/expand.hpp"
#include "tx/contingency/mon.hpp"
#include "tx/contingency/resolve.hpp"
#include "tx/contingency/sub.hpp"

namespace {

namespace c = kelvane::tx::contingency;
namespace net = kelvane::tx::network;

// Builds a ring of six buses: branch i runs from bus i to bus i % 6 + 1, so branch 6 closes back
// to bus 1. Each bus gets one generator, one load and one shunt, and a three-winding transformer
// ties buses 1, 4 and 5.
net::BalancedNetwork small_network() {
  net::BalancedNetwork n;
  auto& body = n.make_mut();
  for (int i = 1; i <= 6; ++i) {
    auto& b = body.buses.mut().emplace_back();
    b.id = static_cast<net::BusNumber>(i);
    // Areas alternate and zones cycle by three, so the two groupings cut across each other: bus 1
    // is in area 2 and zone 2, bus 2 in area 1 and zone 3, bus 3 in area 2 and zone 1.
    b.area = 1 + i % 2;
    b.zone = 1 + i % 3;
    b.base_kv = i <= 3 ? 345 : 13.8;
  }
  for (int i = 1; i <= 6; ++i) {
    auto& br = body.branches.mut().emplace_back();
    br.from = static_cast<net::BusNumber>(i);
    br.to = static_cast<net::BusNumber>(i % 6 + 1);
    br.tap = i == 3 ? 1.05 : 0.0;
    auto& g = body.generators.mut().emplace_back();
    g.bus = static_cast<net::BusNumber>(i);
    body.loads.mut().emplace_back().bus = static_cast<net::BusNumber>(i);
    auto& s = body.shunts.mut().emplace_back();
    s.bus = static_cast<net::BusNumber>(i);
    if (i % 2 == 0) s.control.emplace();
  }
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 4;
  t.windings[2].bus = 5;
  body.transformers_3w.mut().push_back(t);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first call and shared by later inputs, so both stay const. The lookup maps are
  // made from the network, which must therefore be declared first.
  static const net::BalancedNetwork network = small_network();
  static const c::ResolutionContext ctx = c::resolve::build_lookup_maps(network);
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = all.find('\0');
  // Without a NUL, nul is npos and this takes the whole input, leaving the .sub text empty.
  const std::string_view con_text = all.substr(0, nul);
  const std::string_view sub_text = nul == std::string_view::npos ? "" : all.substr(nul + 1);

  auto mon = c::read_psse_mon(con_text);
  if (mon.ok()) (void)c::read_psse_mon(c::write_psse_mon(mon.value().set));
  auto sub = c::read_psse_sub(sub_text);
  if (sub.ok()) {
    (void)c::read_psse_sub(c::write_psse_sub(sub.value().set));
    for (const auto& s : sub.value().set.subsystems) (void)c::expand::subsystem_bus_set(s, network);
  }
  auto con = c::read_psse_con(con_text);
  if (!con.ok()) return 0;
  (void)c::read_psse_con(c::write_psse_con(con.value().set));
  (void)c::resolve::resolve_actions(con.value().set, ctx);
  // The cap on automatic entries bounds the expansion work one input can cause.
  if (sub.ok() && con.value().set.automatic.size() <= 8) {
    auto expanded = c::expand::expand_automatic(con.value().set, ctx, sub.value().set);
    (void)c::write_psse_con(expanded.set);
  }
  return 0;
}
