// Small CGMES object stores for the equipment reader tests: the objects, the
// terminals and the buses an assembly would lend the readers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tx/format/cgmes/equipment.hpp"

namespace kelvane::testing::cgmes {

using namespace kelvane::tx::format::cgmes;

inline CgmesProperty lit(std::string n, std::string v) {
  return CgmesProperty{std::move(n), CgmesPropertyKind::Literal, std::move(v)};
}
inline CgmesProperty ref(std::string n, std::string v) {
  return CgmesProperty{std::move(n), CgmesPropertyKind::Reference, std::move(v)};
}

inline std::string message(const kelvane::tx::TxError& e) {
  return e.get_if<kelvane::tx::tx_error::FormatRead>()->message;
}

struct ObjectSet {
  CgmesObjectStore store;
  CgmesFindingSink sink;
  CgmesAssemblyContext ctx{{}, store, {}, {}, {}, {}, {}, sink, false, {}, {}};
  // Texts the terminal index views, as the store's would be.
  TextArena texts;

  void add(const std::string& cls, const std::string& id, std::vector<CgmesProperty> props = {}) {
    auto e =
        store.merge_fragment(CgmesObjectFragment{cls, id, std::move(props), true}, std::nullopt);
    ASSERT_FALSE(e) << e->display();
  }
  // A bus of base `kv` for the node key `node`.
  void bus(const std::string& node, std::uint64_t number, double kv) {
    ctx.node_bus.set(node, number);
    ctx.bus_nominal_kv[number] = kv;
  }
  // Terminals "<eq>-1", "<eq>-2", ... on the given node keys ("" for none).
  void terminals(const std::string& eq, std::vector<std::string> nodes) {
    auto& list = ctx.terminals.equipment_terminals[texts.keep(eq)];
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const std::string t = eq + "-" + std::to_string(k + 1);
      list.push_back(texts.keep(t));
      if (!nodes[k].empty()) ctx.terminals.terminal_node[texts.keep(t)] = texts.keep(nodes[k]);
      add("Terminal", t,
          {ref("Terminal.ConductingEquipment", eq),
           lit("ACDCTerminal.sequenceNumber", std::to_string(k + 1))});
    }
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& f : sink.findings) out.push_back(f.message);
    return out;
  }
};

}  // namespace kelvane::testing::cgmes
