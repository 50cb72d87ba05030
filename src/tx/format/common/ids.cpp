#include "tx/format/common/ids.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format {

namespace {

template <class Key>
std::string allocate(IdRegistry<Key>& registry, const Key& key,
                     std::optional<std::string_view> preferred) {
  auto& taken = registry[key];
  if (preferred && !taken.contains(*preferred)) {
    taken.emplace(*preferred);
    return std::string(*preferred);
  }
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = std::to_string(n);
    if (!taken.contains(candidate)) {
      taken.insert(candidate);
      return candidate;
    }
  }
}

template <class Key>
std::string cleaned_id(IdRegistry<Key>& registry, const Key& key,
                       std::optional<std::string_view> name, std::size_t& altered) {
  if (!name) return allocate(registry, key, std::nullopt);
  auto replaced = core::text::replace_line_breaks(*name, {U'\'', U'/'}, U' ');
  if (replaced) ++altered;
  std::string cleaned = replaced ? std::move(*replaced) : std::string(*name);
  const std::string_view trimmed = core::text::trim(cleaned);
  std::string id = allocate(registry, key, trimmed);
  if (id == trimmed) return cleaned;
  return id;
}

}  // namespace

std::string allocate_unique_id(BusIdRegistry& registry, BusNumber key,
                               std::optional<std::string_view> preferred) {
  return allocate(registry, key, preferred);
}

std::string allocate_unique_pair_id(PairIdRegistry& registry, BusPair key,
                                    std::optional<std::string_view> preferred) {
  return allocate(registry, key, preferred);
}

namespace psse {

std::string bus_equipment_id(BusIdRegistry& registry, BusNumber key,
                             std::optional<std::string_view> name, std::size_t& altered) {
  return cleaned_id(registry, key, name, altered);
}

std::string branch_circuit_id(PairIdRegistry& registry, BusPair key,
                              std::optional<std::string_view> name, std::size_t& altered) {
  return cleaned_id(registry, key, name, altered);
}

BusNode regulating_terminal_bus_node(const network::BalancedNetwork& net,
                                     const std::optional<network::TerminalReference>& terminal,
                                     std::optional<BusNumber> regulated_bus, std::string_view label,
                                     collect::FindingCollector& collector) {
  const BusNode fallback{regulated_bus.value_or(0), 0};
  if (!terminal) return fallback;
  if (net->detailed_connectivity) {
    const auto& dc = **net->detailed_connectivity;
    for (const auto& t : dc.terminals) {
      if (!(t.equipment == terminal->equipment) || t.terminal != terminal->terminal) continue;
      if (t.node) {
        for (const auto& n : dc.connectivity_nodes) {
          if (!(n.component == *t.node)) continue;
          if (n.calculated_bus && n.node_number) return {*n.calculated_bus, *n.node_number};
          break;
        }
      }
      break;
    }
  }
  std::string message = "PSS/E ";
  message += label;
  message +=
      ": the regulating terminal has no PSS/E bus and node mapping; emitted the regulated bus "
      "with node 0";
  collect::push_finding(collector, core::diagnostic::codes::EMIT_PSSE_FIELD_DROPPED,
                        std::move(message));
  return fallback;
}

}  // namespace psse

}  // namespace kelvane::tx::format
