/*
 * Rewrites a network so that an in-service three-winding transformer becomes an extra bus with
 * three branches ending at it. Ids for the extra buses are chosen up front, one per in-service
 * transformer, and used in table order as records are appended to a copy. The second public
 * function runs the first and then sets some base voltages, finding the new buses by their place
 * at the end of the bus table, so it depends on that append order.
 */
#include "tx/network/star.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelvane::tx::network {

namespace {

// The ids of `count` star buses: those after the largest bus id, or, when
// they would pass the largest number, the smallest numbers no bus holds
// (a network has far fewer buses than numbers, so enough are free).
std::vector<BusNumber> star_ids(const std::vector<Bus>& buses, std::size_t count) {
  std::vector<BusNumber> ids;
  ids.reserve(count);
  BusNumber m = 0;
  for (const Bus& b : buses) m = std::max(m, b.id);
  BusNumber last = 0;
  if (buses.empty() || !__builtin_add_overflow(m, BusNumber(count), &last)) {
    const BusNumber first = buses.empty() ? 1 : m + 1;
    for (std::size_t k = 0; k < count; ++k) ids.push_back(first + k);
    return ids;
  }
  std::vector<BusNumber> used;
  used.reserve(buses.size());
  for (const Bus& b : buses) used.push_back(b.id);
  std::sort(used.begin(), used.end());
  BusNumber next = 1;
  // Walks the sorted ids and `next` together: with 1, 2, 4 and the largest number in use and two
  // ids wanted, the result is 3 and 5. The inner loop also steps over repeated ids.
  for (std::size_t u = 0; ids.size() < count;) {
    while (u < used.size() && used[u] < next) ++u;
    if (u < used.size() && used[u] == next) {
      ++next;
      continue;
    }
    ids.push_back(next++);
  }
  return ids;
}

}  // namespace

BalancedNetwork expand_three_winding_stars(const BalancedNetwork& net) {
  if (net->transformers_3w->empty()) return net;

  BalancedNetwork out = net;
  // Multiplies the magnetizing terms below: a `mag_b` of 0.02 with `base_mva` 100 becomes a shunt
  // `b` of 2, but stays 0.02 in a normalized network.
  const double scale = net->source_format == SourceFormat::normalized ? 1.0 : net->base_mva;
  std::size_t live = 0;
  for (const Transformer3W& t : *net->transformers_3w) live += t.in_service ? 1 : 0;
  const std::vector<BusNumber> ids = star_ids(*net->buses, live);

  const auto& transformers = *net->transformers_3w;
  std::uint64_t k = 0;
  for (std::size_t position = 0; position < transformers.size(); ++position) {
    const Transformer3W& t = transformers[position];
    if (!t.in_service) continue;
    // `k` counts in-service rows and `position` counts all rows, so a skipped transformer uses up
    // no id but still moves the number in a later fallback uid.
    const BusNumber star = ids[k++];
    const std::string base = t.uid ? *t.uid : "transformers_3w:" + std::to_string(position);

    NetworkBody& body = out.make_mut();
    Bus& bus = body.buses.mut().emplace_back();
    bus.id = star;
    bus.name = t.name;
    bus.uid = t.uid;
    bus.kind = BusType::pq;
    bus.vm = t.star_vm;
    bus.va = t.star_va;
    bus.base_kv = t.windings[0].nominal_kv;
    bus.vmax = 1.1;
    bus.vmin = 0.9;
    bus.area = 0;
    bus.zone = 0;

    const Impedance& z12 = t.z[0];
    const Impedance& z23 = t.z[1];
    const Impedance& z31 = t.z[2];
    const double r[3] = {0.5 * (z12.r + z31.r - z23.r), 0.5 * (z12.r + z23.r - z31.r),
                         0.5 * (z23.r + z31.r - z12.r)};
    // Each leg is half of the two pairs that contain its winding less the pair that does not. With
    // x of 0.10, 0.08 and 0.14 for 1-2, 2-3 and 3-1, the legs are 0.08, 0.02 and 0.06, and legs 1
    // and 2 add up to 0.10 again. A leg may come out negative.
    const double x[3] = {0.5 * (z12.x + z31.x - z23.x), 0.5 * (z12.x + z23.x - z31.x),
                         0.5 * (z23.x + z31.x - z12.x)};
    auto& branches = body.branches.mut();
    for (int n = 0; n < 3; ++n) {
      const Winding& w = t.windings[n];
      Branch& br = branches.emplace_back();
      br.from = w.bus;
      br.to = star;
      br.r = r[n];
      br.x = x[n];
      br.b = 0.0;
      br.rate_a = w.rate_a;
      br.rate_b = w.rate_b;
      br.rate_c = w.rate_c;
      br.tap = w.tap;
      br.shift = w.shift;
      br.angmin = -360.0;
      br.angmax = 360.0;
      br.in_service = t.in_service;
      br.control = w.control;
      br.uid = base + "/winding:" + std::to_string(n + 1);
    }

    // NaN compares unequal to zero, so it counts as nonzero here.
    if (t.mag_g != 0.0 || t.mag_b != 0.0) {
      Shunt& sh = out.shunts_mut().emplace_back();
      sh.bus = star;
      sh.g = t.mag_g * scale;
      sh.b = t.mag_b * scale;
      sh.in_service = true;
    }
  }
  // Drops the out-of-service transformers too, though they got no star.
  out.make_mut().transformers_3w = Table<Transformer3W>();
  return out;
}

BalancedNetwork expand_three_winding_stars_at_bus_voltage(const BalancedNetwork& net) {
  BalancedNetwork out = expand_three_winding_stars(net);
  if (out.same_body(net)) return out;
  std::vector<const Transformer3W*> live;
  for (const Transformer3W& t : *net->transformers_3w)
    if (t.in_service) live.push_back(&t);
  if (live.empty()) return out;
  std::unordered_map<BusNumber, double> kv;
  for (const Bus& b : *net->buses) kv.emplace(b.id, b.base_kv);
  auto& buses = out.make_mut().buses.mut();
  // Star buses were appended in the order of `live`: with 12 buses now and 2 live transformers,
  // `live[0]` belongs to row 10 and `live[1]` to row 11.
  const std::size_t first = buses.size() - live.size();
  for (std::size_t k = 0; k < live.size(); ++k) {
    const Winding& w = live[k]->windings[0];
    // Written so that a NaN voltage fails the test and is replaced as well.
    if (w.nominal_kv > 0.0) continue;
    const auto it = kv.find(w.bus);
    buses[first + k].base_kv = it == kv.end() ? 0.0 : it->second;
  }
  return out;
}

}  // namespace kelvane::tx::network
