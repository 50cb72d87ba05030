#include "tx/format/psse/identities.hpp"

#include <algorithm>

#include "core/text/text.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;

std::string sanitize_name(std::optional<std::string_view> candidate, net::BusNumber bus,
                          BusIdRegistry& map, std::size_t& altered) {
  return bus_equipment_id(map, bus, candidate, altered);
}

std::string sanitize_name_owned(std::optional<std::string_view> candidate, net::BusNumber from,
                                net::BusNumber to, PairIdRegistry& allocator,
                                std::size_t& altered) {
  const BusPair key{std::min(from, to), std::max(from, to)};
  return branch_circuit_id(allocator, key, candidate, altered);
}

std::string equipment_ids(const net::BalancedNetwork& network, const net::Transformer3W& t,
                          ThreeWindingIds& map, std::size_t& altered) {
  std::array<net::BusNumber, 3> key{t.windings[0].bus, t.windings[1].bus, t.windings[2].bus};
  std::sort(key.begin(), key.end());
  ThreeWindingIds::Entry& entry = map.by_buses[key];
  entry.count += 1;
  std::string candidate;
  const auto id = t.extras.find("id");
  if (id != t.extras.end() && id->second.is_string()) {
    candidate = id->second.as_string();
  } else if (auto eqid = net::retained_field(network, "transformer", t.uid, "psse_eqid")) {
    candidate = std::move(*eqid);
  } else {
    candidate = std::to_string(entry.count);
  }
  auto replaced = core::text::replace_line_breaks(candidate, {U'\'', U'/'}, U' ');
  if (replaced) {
    ++altered;
    candidate = std::move(*replaced);
  }
  if (entry.written.contains(candidate)) {
    // Taken: the transformer's default number when free (what the text read
    // back gives it again), else the first free number.
    std::string number = std::to_string(entry.count);
    if (!entry.written.contains(number)) {
      candidate = std::move(number);
      entry.written.insert(candidate);
      return candidate;
    }
    for (std::uint64_t n = 1;; ++n) {
      std::string number = std::to_string(n);
      if (!entry.written.contains(number)) {
        candidate = std::move(number);
        break;
      }
    }
  }
  entry.written.insert(candidate);
  return candidate;
}

BusNode note_regulating_terminal_dropped(const net::BalancedNetwork& network,
                                         const std::optional<net::TerminalReference>& terminal,
                                         std::optional<net::BusNumber> regulated_bus,
                                         std::string_view label,
                                         std::vector<core::diagnostic::Diagnostic>& notes) {
  collect::FindingCollector collector;
  BusNode r = regulating_terminal_bus_node(network, terminal, regulated_bus, label, collector);
  for (auto& d : collector.findings) notes.push_back(std::move(d));
  return r;
}

}  // namespace kelvane::tx::format::psse
