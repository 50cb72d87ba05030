// Contingency sets against a network: subsystem selection, automatic
// expansion and the binding of actions to rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tx/contingency/con.hpp"
#include "tx/contingency/expand.hpp"
#include "tx/contingency/resolve.hpp"
#include "tx/contingency/sub.hpp"

namespace kelvane::tx::contingency {
namespace {

namespace net = tx::network;

// Buses 1-3 in area 1 and 4 in area 2; lines 1-2, 2-3 (circuit "1 ") and
// 3-4 (circuit 2); two machines at 1 (the second out of service), two loads
// and a fixed and a switched shunt at 2, one three-winding transformer
// 1-2-3 rated 345/138/13.8 kV.
net::BalancedNetwork fixture() {
  net::BalancedNetwork n;
  auto& body = n.make_mut();
  const double kv[] = {345, 138, 13.8, 345};
  for (int i = 1; i <= 4; ++i) {
    auto& b = body.buses.mut().emplace_back();
    b.id = i;
    b.area = i == 4 ? 2 : 1;
    b.base_kv = kv[i - 1];
    b.uid = "bus" + std::to_string(i);
  }
  // Row 1 is bus 2. Its isolated kind makes the bus component resolve as out of service in
  // BindsActionsToRows ("bus:1:off:bus2"), while subsystem selection still returns the bus.
  body.buses.mut()[1].kind = net::BusType::isolated;
  auto line = [&](int from, int to, const char* id) {
    auto& br = body.branches.mut().emplace_back();
    br.from = from;
    br.to = to;
    // A null id leaves the key out, and such a branch answers to circuit "1". The "1 " on 2-3
    // keeps its trailing blank in the row, so it matches a request for circuit 1 only if blanks
    // are ignored.
    if (id) br.extras["id"] = core::json::Value(std::string(id));
    br.uid = "br" + std::to_string(from) + std::to_string(to);
  };
  line(1, 2, nullptr);
  line(2, 3, "1 ");
  line(3, 4, "2");
  // No ids are set, so the lookup numbers the machines by their order at the bus: row 0 becomes
  // "1" and row 1, out of service, becomes "2".
  for (bool on : {true, false}) {
    auto& g = body.generators.mut().emplace_back();
    g.bus = 1;
    g.in_service = on;
  }
  for (const char* id : {"1", "2"}) {
    auto& l = body.loads.mut().emplace_back();
    l.bus = 2;
    l.extras["id"] = core::json::Value(std::string(id));
  }
  body.shunts.mut().emplace_back().bus = 2;
  auto& sw = body.shunts.mut().emplace_back();
  sw.bus = 2;
  // Having a control is what makes row 1 a switched shunt; row 0 has none and stays fixed.
  sw.control.emplace();
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[0].nominal_kv = 345;
  t.windings[1].bus = 2;
  t.windings[1].nominal_kv = 138;
  t.windings[2].bus = 3;
  t.windings[2].nominal_kv = 13.8;
  body.transformers_3w.mut().push_back(t);
  return n;
}

// A failed read is recorded without stopping the test, and the caller goes on with an empty set.
SubsystemSet subs(std::string_view text) {
  auto r = read_psse_sub(text);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value().set : SubsystemSet{};
}

TEST(SubsystemSelection, KindsIntersectGroupsUnite) {
  net::BalancedNetwork n = fixture();
  auto& buses = n.make_mut().buses.mut();
  // Owner 3 is stored as an integer, a double and a string. Only the integer counts: Own3 expects
  // bus 1 alone, and buses 2 and 3 fall to owner 1 like bus 4, which has no owner key.
  buses[0].extras["psse_owner"] = core::json::Value(std::uint64_t{3});
  buses[1].extras["psse_owner"] = core::json::Value(3.0);
  buses[2].extras["psse_owner"] = core::json::Value(std::string("3"));
  buses[3].base_kv = std::nan("");
  // Selectors of one kind widen a group, and different kinds narrow it. In Band the two areas
  // admit buses 1 to 4, then the voltage range drops bus 3 at 13.8 kV and bus 4, since NaN lies in
  // no range. In Union the part outside JOIN gives {4} and the JOINs give {2, 3} and {3}; bus 3
  // must appear once in the result.
  const SubsystemSet set = subs(
      "SUBSYSTEM 'Band'\nAREA 1\nAREA 2\nKVRANGE 138 345\nEND\n"
      "SUBSYSTEM Own3\nOWNER 3\nEND\n"
      "SUBSYSTEM Own1\nOWNER 1\nEND\n"
      "SUBSYSTEM Union\nAREA 2\nJOIN\nBUSES 2 3\nEND\nJOIN\nBUS 3\nEND\nEND\n"
      "SUBSYSTEM Empty\nAREAS 10 5\nEND\n"
      "SUBSYSTEM a\nEND\n");
  auto select = [&](std::string_view name) {
    // The lookup ignores letter case and outer blanks, so "  band " finds 'Band'.
    const Subsystem* s = sub::find_subsystem(set, name);
    EXPECT_NE(s, nullptr) << name;
    return s ? expand::subsystem_bus_set(*s, n) : std::vector<BusNumber>{};
  };
  EXPECT_EQ(select("  band "), (std::vector<BusNumber>{1, 2}));  // bus 4: NaN base kV
  EXPECT_EQ(select("OWN3"), (std::vector<BusNumber>{1}));
  EXPECT_EQ(select("own1"), (std::vector<BusNumber>{2, 3, 4}));
  EXPECT_EQ(select("Union"), (std::vector<BusNumber>{2, 3, 4}));
  EXPECT_TRUE(select("Empty").empty());
  EXPECT_EQ(sub::find_subsystem(set, "A"), &set.subsystems[5]);
  EXPECT_EQ(sub::find_subsystem(set, "B\u00c4nd"), nullptr);
}

TEST(ContingencyResolution, BindsActionsToRows) {
  const net::BalancedNetwork n = fixture();
  // Every action in "ok" has a row to bind to, no action in "bad" has one, and "empty" has no
  // actions. A case without actions counts as resolved, which gives two resolved cases and one
  // unresolved.
  auto read = read_psse_con(
      "CONTINGENCY ok\n"
      "OPEN LINE FROM 2 TO 1\n"
      "OPEN LINE FROM 2 TO 3 CKT ' 1 '\n"
      "TRIP THREEWINDING AT 3 TO 1 TO 2\n"
      "REMOVE UNIT 2 FROM 1\n"
      "REMOVE LOAD FROM 2\n"
      "REMOVE SWSHUNT FROM 2\n"
      "SET BUS 2 LOAD TO 5 MW\n"
      "END\n"
      "CONTINGENCY bad\n"
      "OPEN LINE FROM 1 TO 2 CKT 01\n"
      "REMOVE LOAD 3 FROM 2\n"
      "REMOVE SHUNT 9 FROM 2\n"
      "REMOVE SHUNT FROM 4\n"
      "ADD MACHINE 1 TO 4\n"
      "DISCONNECT BUS 99\n"
      "OPEN THREEWINDING AT 1 TO 2 TO 3 CKT 2\n"
      "FOO\n"
      "END\n"
      "CONTINGENCY empty\nEND\n");
  ASSERT_TRUE(read.ok());
  const ResolutionContext ctx = resolve::build_lookup_maps(n);
  EXPECT_EQ(ctx.machine_ids, (std::vector<std::string>{"1", "2"}));
  // The circuits follow branch row order and keep the stored text, so the blank in "1 " survives
  // here even though circuit matching ignores it.
  EXPECT_EQ(ctx.branch_circuits, (std::vector<std::string>{"1", "1 ", "2"}));
  const ContingencyResolution res = resolve::resolve_actions(read.value().set, ctx);
  ASSERT_EQ(res.cases.size(), 3u);
  EXPECT_EQ(res.resolved_cases, 2u);
  EXPECT_EQ(res.unresolved_cases, 1u);
  EXPECT_EQ(res.unrecognized_actions, 1u);

  std::vector<std::string> got;
  // Each component is flattened to type:row, then ":off" when out of service, then its id when it
  // has one. Seven actions give eight components, because REMOVE LOAD without an id takes both
  // loads at bus 2.
  for (const auto& c : res.cases[0].components) {
    got.push_back(std::string(c.component_type) + ":" + std::to_string(c.row) +
                  (c.in_service ? "" : ":off") + (c.id ? ":" + c.id->local_id() : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"branch:0:br12", "branch:1:br23", "transformer_3w:0",
                                           "generator:1:off", "load:0", "load:1", "shunt:1",
                                           "bus:1:off:bus2"}));
  std::vector<std::string> reasons;
  // Circuits compare as text, not as numbers, so "01" does not find circuit "1". FOO is the one
  // action that also raises unrecognized_actions; the other seven parse but find no row.
  for (const auto& u : res.cases[1].unresolved) {
    reasons.push_back(std::string(status_token(u.status)) + " | " + render_action(u.action));
  }
  EXPECT_EQ(
      reasons,
      (std::vector<std::string>{
          "no_such_branch | OPEN LINE FROM BUS      1 TO BUS      2 CIRCUIT 01",
          "no_such_load | REMOVE LOAD 3 FROM BUS      2",
          "no_such_shunt | REMOVE SHUNT 9 FROM BUS      2",
          "no_such_shunt | REMOVE SHUNT FROM BUS      4",
          "no_such_machine | ADD MACHINE 1 TO BUS      4",
          "no_such_bus | DISCONNECT BUS     99",
          "no_such_transformer_3w | OPEN THREEWINDING AT BUS      1 TO BUS      2 TO BUS      "
          "3 CIRCUIT 2",
          "unrecognized | FOO",
      }));
  EXPECT_TRUE(res.cases[2].components.empty());
}

TEST(ContingencyResolution, AmbiguityAndTransformerBranches) {
  net::BalancedNetwork n;
  auto& body = n.make_mut();
  for (int i = 1; i <= 2; ++i) body.buses.mut().emplace_back().id = i;
  // A nonzero tap makes the row a transformer branch and 0.0 makes it a plain line. Rows share
  // circuit "A" on purpose, so that the second call creates an ambiguity.
  auto branch = [&](double tap) {
    auto& b = body.branches.mut().emplace_back();
    b.from = 1;
    b.to = 2;
    b.tap = tap;
    b.extras["id"] = core::json::Value(std::string("A"));
  };
  branch(1.05);
  // The maps are rebuilt on each call because the test adds rows between calls; a context built
  // earlier would not know them. The result is the row of the first component, or the status of
  // the first unresolved action.
  auto one = [](const net::BalancedNetwork& net, std::string_view action) {
    auto read = read_psse_con("CONTINGENCY c\n" + std::string(action) + "\nEND\n");
    auto res = resolve::resolve_actions(read.value().set, resolve::build_lookup_maps(net));
    const auto& c = res.cases[0];
    return c.unresolved.empty() ? "row " + std::to_string(c.components[0].row)
                                : std::string(status_token(c.unresolved[0].status));
  };
  EXPECT_EQ(one(n, "OPEN LINE FROM 1 TO 2 CKT A"), "row 0");  // the transformer branch
  // Unlike subsystem names, circuit ids are case sensitive.
  EXPECT_EQ(one(n, "OPEN LINE FROM 1 TO 2 CKT a"), "no_such_branch");
  branch(0.0);
  // Both rows now match 1-2 circuit A. The plain line wins although it comes second, and the
  // reversed end buses make no difference.
  EXPECT_EQ(one(n, "OPEN LINE FROM 2 TO 1 CKT A"), "row 1");  // lines first
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 2;
  t.windings[2].bus = 3;
  t.extras["id"] = core::json::Value(std::string("T"));
  body.transformers_3w.mut().push_back(t);
  // The first push_back stored a copy, so this swap changes only the second transformer, whose
  // windings run 3-2-1. Bus 3 has no row in this network, yet both units still resolve through
  // their windings.
  std::swap(t.windings[0], t.windings[2]);
  body.transformers_3w.mut().push_back(t);
  // Identities are unique per set of three buses, as the PSS/E writer
  // gives them: the second "T" becomes its count.
  EXPECT_EQ(one(n, "OPEN THREEWINDING AT 2 TO 3 TO 1 CKT T"), "row 0");
  // The three buses are compared as a set, so row 1 counts as the second unit on {1, 2, 3} despite
  // its different winding order.
  EXPECT_EQ(one(n, "OPEN THREEWINDING AT 3 TO 2 TO 1 CKT 2"), "row 1");
}

TEST(ContingencyExpansion, SpecificationsBecomeCases) {
  const net::BalancedNetwork n = fixture();
  const ResolutionContext ctx = resolve::build_lookup_maps(n);
  const SubsystemSet set = subs("SUBSYSTEM A1\nAREA 1\nEND\nSUBSYSTEM Low\nBUS 3\nEND\n");
  // Expands against the fixture and returns the rewritten text with the notes of the expansion;
  // notes from reading are not included.
  auto expand_text = [&](std::string_view con) {
    auto read = read_psse_con(con);
    EXPECT_TRUE(read.ok());
    auto e = expand::expand_automatic(read.value().set, ctx, set);
    std::vector<std::string> notes;
    for (const auto& d : e.notes) notes.push_back(std::string(d.code()) + " " + d.message());
    return std::pair{write_psse_con(e.set), notes};
  };

  // Area 1 holds buses 1 to 3, so 1-2 and 2-3 lie inside it and 3-4 crosses its border as the tie.
  // The three-winding transformer stays out because 3WLOWVOLTAGE is not given.
  auto [single, none] =
      expand_text("SINGLE BRANCH IN SUBSYSTEM a1\nSINGLE TIE FROM SUBSYSTEM A1\n");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(single,
            "CONTINGENCY 'L_1_2_1'\nOPEN LINE FROM BUS      1 TO BUS      2 CIRCUIT 1\nEND\n"
            "CONTINGENCY 'L_2_3_1'\nOPEN LINE FROM BUS      2 TO BUS      3 CIRCUIT 1\nEND\n"
            "CONTINGENCY 'L_3_4_2'\nOPEN LINE FROM BUS      3 TO BUS      4 CIRCUIT 2\nEND\n"
            "END\n");

  auto [dbl, notes] = expand_text(
      "DOUBLE BRANCH IN SUBSYSTEM A1 3WLOWVOLTAGE\nDOUBLE UNIT IN SUBSYSTEM A1\n"
      "SINGLE BRANCH IN SUBSYSTEM Low 3WLOWVOLTAGE\nSKIP\n2 TO 1\nEND\n");
  EXPECT_EQ(dbl,
            "CONTINGENCY 'L_2_3_1+T_1_2_3_1'\n"
            "OPEN LINE FROM BUS      2 TO BUS      3 CIRCUIT 1\n"
            "OPEN THREEWINDING AT BUS      1 TO BUS      2 TO BUS      3 CIRCUIT 1\nEND\n"
            "CONTINGENCY 'T_1_2_3_1'\n"
            "OPEN THREEWINDING AT BUS      1 TO BUS      2 TO BUS      3 CIRCUIT 1\nEND\n"
            "END\n");
  // The second machine is out of service, so one unit remains where a pair is needed. That yields
  // a note and no case.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "BUILD.CON.SPECIFICATION_EMPTY DOUBLE UNIT: subsystem 'A1' holds 1 in "
                       "service element this specification names, and its order needs 2"}));

  // A specification that cannot be expanded is kept along with its SKIP entries, so nothing is
  // lost on writing. It is written ahead of the explicit case, and the skipped pair gains the
  // default circuit 1.
  auto [kept, unknown] =
      expand_text("CONTINGENCY X\nEND\nSINGLE UNIT IN SUBSYSTEM ' Nowhere'\nSKIP\n1 TO 2\nEND\n");
  EXPECT_EQ(kept,
            "SINGLE UNIT IN SUBSYSTEM 'Nowhere'\nSKIP\n     1 TO      2 CIRCUIT 1\nEND\n"
            "CONTINGENCY 'X'\nEND\nEND\n");
  EXPECT_EQ(unknown, (std::vector<std::string>{"BUILD.CON.SUBSYSTEM_UNKNOWN SINGLE UNIT: the "
                                               "subsystem set states no subsystem 'Nowhere'"}));
}

TEST(ContingencyExpansion, LowVoltageWinding) {
  const net::BalancedNetwork n = fixture();
  const ResolutionContext ctx = resolve::build_lookup_maps(n);
  net::Transformer3W t;
  const BusNumber buses[] = {1, 2, 3};
  for (int k = 0; k < 3; ++k) t.windings[k].bus = buses[k];
  // No rated voltages: the buses' base kV (345, 138, 13.8).
  EXPECT_EQ(expand::low_voltage_winding_bus(n, ctx.bus_rows, t), 3u);
  // Ratings take precedence over base kV: bus 3 has the lowest base but now the highest rating.
  // Windings 1 and 2 tie at 10, and the earlier one wins.
  t.windings[0].nominal_kv = 10;
  t.windings[1].nominal_kv = 10;
  t.windings[2].nominal_kv = 20;
  EXPECT_EQ(expand::low_voltage_winding_bus(n, ctx.bus_rows, t), 1u);
  t.windings[1].nominal_kv = 5;
  EXPECT_EQ(expand::low_voltage_winding_bus(n, ctx.bus_rows, t), 2u);
}

}  // namespace
}  // namespace kelvane::tx::contingency
