// Finishing steps shared by the PowerWorld readers: identity values that only
// repeat a record's position are removed, and buses hosting an in-service
// generator become PV.
#include <string>
#include <unordered_set>

#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/powerworld/auxiliary.hpp"

namespace kelvane::tx::format::powerworld {

void drop_default_ordinals(network::Extras& extras, std::initializer_list<std::string_view> keys,
                           std::size_t index) {
  const std::string ordinal = core::num::u64_text(static_cast<std::uint64_t>(index) + 1);
  for (std::string_view key : keys) {
    auto it = extras.find(key);
    if (it == extras.end() || !it->second.is_string()) continue;
    if (core::text::trim(it->second.as_string()) == ordinal) extras.erase(it);
  }
}

void promote_generator_buses(std::vector<network::Bus>& buses,
                             const std::vector<network::Generator>& generators) {
  std::unordered_set<network::BusNumber> hosts;
  for (const auto& g : generators)
    if (g.in_service) hosts.insert(g.bus);
  if (hosts.empty()) return;
  for (auto& b : buses)
    if (b.kind == network::BusType::pq && hosts.contains(b.id)) b.kind = network::BusType::pv;
}

}  // namespace kelvane::tx::format::powerworld
