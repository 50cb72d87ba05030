// The XIIDM writer's preparation: what it gathers per record, by position,
// against lookups of the same hierarchy by identity done the plain way.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tx/format/iidm/write/writer_prepared.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;
namespace net = tx::network;
using net::ComponentId;
using core::diagnostic::Diagnostic;

// The checked result is dereferenced without a test, so pass only a type and local id that
// `checked` accepts; the tests build both from fixed, well-formed pieces.
ComponentId cid(std::string_view type, std::string_view local) {
  return *ComponentId::checked(type, local);
}

// What the writer reads of one record, worked out from identities.
struct Expected {
  // Pointers in this struct lead into the hierarchy's own tables and hold only while those vectors
  // stay unchanged. Where several metadata rows name one component, the later row replaces the
  // earlier.
  const net::ComponentMetadata* last_metadata = nullptr;
  bool any_metadata = false;
  // One bit per omitted field, its place given by the enumerator's value: fields 0 and 3 give 1 |
  // 8 = 9. Repeating a field changes nothing.
  std::uint8_t omitted = 0;
  // Indexed by side minus one; a side that no terminal names stays null.
  std::array<const net::Terminal*, 3> at{};
  // Set by a terminal with either power value, even when its side number has no place in `at`.
  bool flows = false;
  std::vector<const net::OperationalLimitGroup*> groups;
  std::array<std::vector<const net::TapChanger*>, 3> taps;
  // The first row wins here, the opposite of the metadata rule.
  const net::EquipmentReactiveLimits* reactive = nullptr;
  bool tie = false;
};

// Walks the tables one at a time and lets `operator[]` make an empty entry at the first mention of
// an identity. Type and local id both belong to the key, so `load/L0` and `generator/L0` gather
// separate answers. An identity that no table names gets no entry, which the caller must read as
// an empty `Expected`.
std::map<ComponentId, Expected> expected_by_identity(const net::DetailedConnectivity& h) {
  std::map<ComponentId, Expected> e;
  for (const auto& m : h.component_metadata) {
    e[m.component].last_metadata = &m;
    e[m.component].any_metadata = true;
  }
  for (const auto& o : h.omitted_fields) {
    e[o.component].omitted |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(o.field));
  }
  for (const auto& t : h.terminals) {
    // Stands before the range check, so a terminal on side 0 or 4 still counts as carrying flows
    // although it fills no slot.
    if (t.active_power_mw || t.reactive_power_mvar) e[t.equipment].flows = true;
    // A second terminal on the same side replaces the first. The check keeps the index within 0 to
    // 2; side 0 would wrap round when 1u is taken from it.
    if (t.terminal >= 1 && t.terminal <= 3) e[t.equipment].at[t.terminal - 1u] = &t;
  }
  for (const auto& g : h.operational_limit_groups) e[g.equipment].groups.push_back(&g);
  for (const auto& tc : h.tap_changers) {
    // Changers of one winding pile up in table order; winding 0, which the random tables also
    // draw, goes into no list.
    if (tc.winding >= 1 && tc.winding <= 3) e[tc.transformer].taps[tc.winding - 1u].push_back(&tc);
  }
  for (const auto& r : h.equipment_reactive_limits) {
    if (!e[r.equipment].reactive) e[r.equipment].reactive = &r;
  }
  for (const auto& t : h.tie_lines) {
    if (t.calculation_branch) e[*t.calculation_branch].tie = true;
  }
  return e;
}

// Loads and branches whose uids repeat or not, and hierarchy tables that
// name them in table order, out of order, under other types, several times,
// or not at all.
TEST(XiidmWriterPlans, PlansMatchLookupsByIdentity) {
  for (const bool repeat : {false, true}) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
      // `std::mt19937` yields the same sequence for a seed on every platform, and the draws are
      // reduced with `%` instead of a library distribution, so a failing seed can be replayed.
      std::mt19937 rng(seed);
      auto n = net::BalancedNetwork::new_named("plans", 100.0);
      auto& body = n.make_mut();
      net::Bus b1;
      b1.id = 1;
      b1.base_kv = 220;
      net::Bus b2 = b1;
      b2.id = 2;
      body.buses.mut() = {b1, b2};
      std::vector<net::Load> loads;
      std::vector<net::Branch> branches;
      for (int i = 0; i < 40; ++i) {
        net::Load l;
        l.bus = 1;
        // Every fifth load repeats an earlier uid when asked to.
        l.uid = "L" + std::to_string(repeat && i % 5 == 4 ? i - 3 : i);
        // Load 7 has no uid, so `check` skips it, while the tables still name `L7`. With repeats
        // on, load 4 takes `L1` and load 9 takes `L6`, which leaves `L4` and `L9` in the tables
        // without a record.
        if (i == 7) l.uid.reset();
        loads.push_back(l);
        net::Branch br;
        br.from = 1;
        br.to = 2;
        br.x = 0.1;
        // Mixes text lengths: 0 gives `long-branch-identity-0`, 1 gives `B1`, 2 gives `B2`, 3 is
        // long again. Branch uids stay distinct in both settings.
        br.uid = std::string(i % 3 ? "B" : "long-branch-identity-") + std::to_string(i);
        branches.push_back(br);
      }
      // Copied, not moved: `check` walks the local vectors later and uses their positions as the
      // plan's record positions, so both orders must stay the same.
      body.loads.mut() = loads;
      body.branches.mut() = branches;

      net::DetailedConnectivity h;
      h.substations.push_back(net::Substation{cid("substation", "S"), std::nullopt, std::nullopt, {}});
      h.voltage_levels.push_back(net::VoltageLevel{cid("voltage_level", "V"), cid("substation", "S"),
                                                   220, std::nullopt, std::nullopt,
                                                   net::TopologyKind::bus_breaker, {1, 2}});
      // Identities the tables name: the records' own, in table order with
      // a random share moved, plus others of the same types and of other
      // types with the same local ids.
      std::vector<ComponentId> named;
      // Adds 40 loads, 40 branches, 10 generators and 7 transformers. The last two borrow the
      // local id of a load or a branch, so a lookup that compared the text without the type would
      // credit the wrong record.
      for (int i = 0; i < 40; ++i) {
        named.push_back(cid("load", "L" + std::to_string(i)));
        named.push_back(cid("branch", *branches[static_cast<std::size_t>(i)].uid));
        if (i % 4 == 0) named.push_back(cid("generator", "L" + std::to_string(i)));
        if (i % 6 == 0) named.push_back(cid("transformer", *branches[static_cast<std::size_t>(i)].uid));
      }
      named.push_back(cid("load", "not-a-record"));
      for (std::size_t k = 0; k < named.size(); ++k) {
        if (rng() % 4 == 0) std::swap(named[k], named[rng() % named.size()]);
      }
      for (std::size_t k = 0; k < named.size(); ++k) {
        const ComponentId& id = named[k];
        if (rng() % 3 == 0) {
          net::ComponentMetadata m{id, std::nullopt, std::nullopt, {}, {}, {}, false};
          // About half of the rows get no name and carry nothing else either; the comparison below
          // asks `states_anything` whether such a row counts.
          if (rng() % 2) m.name = "n" + std::to_string(k);
          h.component_metadata.push_back(m);
        }
        // Zero to two rows, which may name the same field twice; the values 0 to 4 stay within the
        // eight bits of `Expected::omitted`.
        for (unsigned r = rng() % 3; r > 0; --r) {
          h.omitted_fields.push_back(
              net::OmittedField{id, static_cast<net::OmittedFieldName>(rng() % 5)});
        }
        for (unsigned r = rng() % 4; r > 0; --r) {
          net::Terminal t{std::nullopt, id, static_cast<std::uint8_t>(rng() % 5),
                          cid("voltage_level", "V"), std::nullopt, std::nullopt, std::nullopt,
                          true, std::nullopt, std::nullopt};
          if (rng() % 3 == 0) t.active_power_mw = 1.0;
          h.terminals.push_back(t);
        }
        if (rng() % 3 == 0) {
          net::OperationalLimitGroup g{id, 1, "g" + std::to_string(k), {}, true,
                                       std::nullopt, std::nullopt, std::nullopt};
          // The same group goes in twice: two equal rows at different addresses, and both must be
          // listed.
          h.operational_limit_groups.push_back(g);
          h.operational_limit_groups.push_back(g);
        }
        if (rng() % 4 == 0) {
          net::TapChanger tc{.transformer = id, .winding = static_cast<std::uint8_t>(rng() % 4)};
          h.tap_changers.push_back(tc);
        }
        if (rng() % 4 == 0) {
          h.equipment_reactive_limits.push_back(
              net::EquipmentReactiveLimits{id, net::MinMaxReactiveLimits{-1.0 * k, 1.0 * k}});
        }
        // The calculation branch can be an identity of any type in `named`, so a load may be
        // marked as tied too; the expectation follows the identity alone.
        if (rng() % 5 == 0) {
          h.tie_lines.push_back(
              net::TieLine{cid("tie_line", "T" + std::to_string(k)), cid("boundary_line", "X"),
                           cid("boundary_line", "Y"), id});
        }
      }
      // Within the rule "one metadata record per component" of a checked
      // hierarchy, the writer takes the last one.
      {
        std::map<ComponentId, std::size_t> last;
        // A later place overwrites an earlier one, leaving the last place of each identity; the
        // second loop keeps the rows standing there, in their old order.
        for (std::size_t k = 0; k < h.component_metadata.size(); ++k) {
          last[h.component_metadata[k].component] = k;
        }
        std::vector<net::ComponentMetadata> kept;
        for (std::size_t k = 0; k < h.component_metadata.size(); ++k) {
          if (last[h.component_metadata[k].component] == k) kept.push_back(h.component_metadata[k]);
        }
        h.component_metadata = kept;
      }

      // From here on `h` must stay as it is: plans and expectations are compared as addresses of
      // its rows, so a copied or regrown vector would make equal rows differ.
      auto prepared = iidm::prepare_emission(n, h, true);
      ASSERT_TRUE(prepared.ok()) << prepared.error().display();
      const iidm::Prepared& p = prepared.value();
      const auto expected = expected_by_identity(h);
      auto check = [&](iidm::Table table, std::string_view type, const auto& rows) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (!rows[i].uid) continue;
          const std::string what = std::string(type) + " " + *rows[i].uid + " seed " +
                                   std::to_string(seed) + (repeat ? " repeat" : "");
          const auto& r = p.plan(table, i);
          const auto found = expected.find(cid(type, *rows[i].uid));
          // Stands in for an identity that no table names. Both arms of the choice below are const
          // lvalues, so `e` refers to one of them without a copy, and `none` has to live as long
          // as `e`.
          const Expected none;
          const Expected& e = found == expected.end() ? none : found->second;
          const bool states = e.last_metadata && iidm::states_anything(*e.last_metadata);
          EXPECT_EQ(r.metadata, states ? e.last_metadata : nullptr) << what;
          EXPECT_EQ(r.has(iidm::RecordPlan::kShuntMetadata), false) << what;
          EXPECT_EQ(r.omitted, e.omitted) << what;
          // Null is read as three empty sides, so a record with terminals only on sides 0 and 4
          // passes whether it is given slots or not. Groups and taps are treated alike.
          const auto* slots = p.slots_of(r);
          for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(slots ? slots->at[k] : nullptr, e.at[k]) << what << " side " << k + 1;
          }
          EXPECT_EQ(r.has(iidm::RecordPlan::kWithFlows), e.flows) << what;
          const auto* groups = p.groups_of(r);
          EXPECT_EQ(groups ? *groups : std::vector<const net::OperationalLimitGroup*>{}, e.groups)
              << what;
          const auto* taps = p.taps_of(r);
          for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(taps ? (*taps)[k] : std::vector<const net::TapChanger*>{}, e.taps[k]) << what;
          }
          EXPECT_EQ(r.reactive, e.reactive) << what;
          EXPECT_EQ(r.has(iidm::RecordPlan::kTieLine), e.tie) << what;
          // The lookups by identity that other callers use agree.
          const ComponentId id = cid(type, *rows[i].uid);
          EXPECT_EQ(p.metadata_of(id), r.metadata) << what;
          EXPECT_EQ(p.omitted_bits(id), r.omitted) << what;
          EXPECT_EQ(p.slots_of(id), slots) << what;
        }
      };
      check(iidm::Table::load, "load", loads);
      check(iidm::Table::branch, "branch", branches);
    }
  }
}

// Substation joining done the plain way: each terminal's transformer found
// by its uid's text, its level by identity; the level -> substation each
// voltage level ends in.
std::vector<std::string> joined_plainly(const net::BalancedNetwork& n,
                                        const net::DetailedConnectivity& h) {
  // Uid texts of both kinds of transformer without their type, since a terminal may name a
  // three-winding record as `branch`, or the reverse. A terminal whose uid only lines hold joins
  // nothing.
  std::set<std::string> transformer_uids;
  for (const auto& br : *n->branches) {
    if (iidm::is_transformer(br) && br.uid) transformer_uids.insert(*br.uid);
  }
  for (const auto& t : *n->transformers_3w) {
    if (t.uid) transformer_uids.insert(*t.uid);
  }
  // Walks to the end without stopping, so of substations sharing an identity the last is taken; an
  // unlisted one gives no value.
  auto substation_at = [&](const ComponentId& id) -> std::optional<std::size_t> {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < h.substations.size(); ++i) {
      if (h.substations[i].component == id) found = i;
    }
    return found;
  };
  // (type, uid) -> the substation of each side.
  std::map<std::pair<std::string, std::string>, std::array<std::optional<std::size_t>, 3>> sides;
  for (const auto& t : h.terminals) {
    const std::string& type = t.equipment.component_type();
    if (t.terminal < 1 || t.terminal > 3) continue;
    if (type != "branch" && type != "transformer" && type != "transformer_3w") continue;
    if (!transformer_uids.count(t.equipment.local_id())) continue;
    const net::VoltageLevel* level = nullptr;
    for (const auto& vl : h.voltage_levels) {
      if (vl.component == t.voltage_level) level = &vl;
    }
    // An unlisted level, or one without a substation, leaves the side as an earlier terminal set
    // it; otherwise the later terminal takes the side over.
    if (!level || !level->substation) continue;
    sides[{type, t.equipment.local_id()}][t.terminal - 1u] = substation_at(*level->substation);
  }
  // A union-find forest over substation positions: each starts as its own root, and two belong to
  // one group when `root` ends at the same place for both.
  std::vector<std::size_t> parent(h.substations.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
  };
  // Gathers the distinct substations of the first `k` sides, where `k` may be 3 at most. Fewer
  // than two leave nothing to join, and false tells the caller to try the next type name. With {2,
  // 5}, the root of 5 is hung under the root of 2.
  auto group = [&](const std::string& type, const std::string& uid, std::size_t k) {
    std::set<std::size_t> found;
    if (auto at = sides.find({type, uid}); at != sides.end()) {
      for (std::size_t s = 0; s < k; ++s) {
        if (at->second[s]) found.insert(*at->second[s]);
      }
    }
    if (found.size() < 2) return false;
    for (std::size_t s : found) parent[root(s)] = root(*found.begin());
    return true;
  };
  for (const auto& br : *n->branches) {
    if (!iidm::is_transformer(br) || !br.uid) continue;
    // Terminals typed `transformer` count only when those typed `branch` join nothing; sides from
    // the two types are not mixed.
    if (!group("branch", *br.uid, 2)) group("transformer", *br.uid, 2);
  }
  for (const auto& t : *n->transformers_3w) {
    if (!t.uid) continue;
    for (const char* type : {"transformer_3w", "branch", "transformer"}) {
      if (group(type, *t.uid, 3)) break;
    }
  }
  // Each group's smallest identity stands for it.
  std::vector<std::string> out;
  for (const auto& vl : h.voltage_levels) {
    if (!vl.substation) {
      out.push_back("-");
      continue;
    }
    const auto at = substation_at(*vl.substation);
    if (!at) {
      out.push_back(vl.substation->local_id());
      continue;
    }
    const ComponentId* best = nullptr;
    std::size_t members = 0;
    for (std::size_t i = 0; i < h.substations.size(); ++i) {
      if (root(i) != root(*at)) continue;
      ++members;
      if (!best || h.substations[i].component < *best) best = &h.substations[i].component;
    }
    out.push_back(members > 1 ? best->local_id() : vl.substation->local_id());
  }
  return out;
}

// Transformers named under the three types, by uids that branches repeat,
// that lines and three-winding transformers share, or that no record holds;
// terminals on unlisted levels and on sides out of range.
TEST(XiidmWriterPlans, SubstationJoiningMatchesTextLookups) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto n = net::BalancedNetwork::new_named("join", 100.0);
    auto& body = n.make_mut();
    net::Bus bus;
    bus.id = 1;
    bus.base_kv = 110;
    body.buses.mut() = {bus};
    // Seeds 3 and 9 lack three-winding records, 6 and 12 lack them and repeat uids, the other even
    // seeds repeat uids with them present, and the remaining odd ones have them without repeats.
    const bool three = seed % 3 != 0;  // without three-winding records every third seed
    const bool repeat = seed % 2 == 0;
    auto uid = [&](unsigned k) { return (k % 4 ? "T" : "long-transformer-identity-") + std::to_string(k); };
    std::vector<net::Branch> branches;
    for (unsigned i = 0; i < 30; ++i) {
      net::Branch br;
      br.from = br.to = 1;
      br.x = 0.1;
      br.tap = rng() % 3 ? 1.0 : 0.0;  // a line now and then
      // When repeating, 6 takes the uid of 4, 13 that of 11, 20 that of 18 and 27 that of 25.
      br.uid = uid(repeat && i % 7 == 6 ? i - 2 : i);
      branches.push_back(br);
    }
    body.branches.mut() = branches;
    std::vector<net::Transformer3W> t3;
    if (three) {
      for (unsigned i = 0; i < 6; ++i) {
        net::Transformer3W t;
        // Places 1, 3 and 5 give 26, 28 and 30; places 0, 2 and 4 give 40, 42 and 44. Branch
        // numbers end at 29, so 26 and 28 are the shared ones.
        t.uid = uid(i % 2 ? 25 + i : 40 + i);  // some shared with branches
        t3.push_back(t);
      }
    }
    body.transformers_3w.mut() = t3;
    net::DetailedConnectivity h;
    // Substations run from S7 down to S0, against identity order, so keeping the first of a group
    // instead of the smallest would show. Level V0 belongs to S7, V1 to S6 and so on, but V5
    // states no substation.
    for (unsigned s = 0; s < 8; ++s) {
      h.substations.push_back(
          net::Substation{cid("substation", "S" + std::to_string(7 - s)), std::nullopt, std::nullopt, {}});
      net::VoltageLevel vl{cid("voltage_level", "V" + std::to_string(s))};
      if (s != 5) vl.substation = cid("substation", "S" + std::to_string(7 - s));
      h.voltage_levels.push_back(vl);
    }
    const char* types[] = {"branch", "transformer", "transformer_3w", "load"};
    for (unsigned k = 0; k < 240; ++k) {
      const std::string local = uid(rng() % 50);
      // Level numbers reach 8 while the list ends at V7. Draws inside braces are made left to
      // right, which keeps a seed's terminals the same between compilers.
      net::Terminal t{std::nullopt, cid(types[rng() % 4], local),
                      static_cast<std::uint8_t>(rng() % 5),
                      cid("voltage_level", "V" + std::to_string(rng() % 9))};
      h.terminals.push_back(t);
    }
    std::vector<Diagnostic> notes;
    const auto merged = iidm::merge_transformer_substations(n, h, iidm::survey_hierarchy(n, h), notes);
    // Without a merged hierarchy nothing was joined, and the input itself is compared.
    const auto& out = merged ? *merged : h;
    std::vector<std::string> got;
    for (const auto& vl : out.voltage_levels) got.push_back(vl.substation ? vl.substation->local_id() : "-");
    EXPECT_EQ(got, joined_plainly(n, h)) << "seed " << seed;
  }
}

// The inline text comparison, at every length around its word sizes.
TEST(XiidmWriterPlans, SameTextAtEveryLength) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The base has 36 characters, so at 34 the text of `n + 1` characters really is longer and not
  // cut short.
  for (std::size_t n = 0; n <= 34; ++n) {
    const std::string a = base.substr(0, n);
    EXPECT_TRUE(iidm::same_text(a, std::string(a))) << n;
    EXPECT_FALSE(iidm::same_text(a, base.substr(0, n + 1))) << n;
    for (std::size_t k = 0; k < n; ++k) {
      std::string b = a;
      // Flipping one bit changes just the byte at `k`, so a difference must be seen in every
      // position, the last bytes of an uneven length included.
      b[k] ^= 0x20;
      EXPECT_FALSE(iidm::same_text(a, b)) << n << " " << k;
    }
  }
}

// Bus positions: flat below the bound, hashed beyond it; first one kept.
TEST(XiidmWriterPlans, BusPositionsFlatAndBeyond) {
  iidm::BusPositions flat, hashed;
  flat.reserve_flat(10);
  // Five new numbers, with 10 on the bound itself, then 3 and 11 again; both maps must answer
  // false for the repeats and stay at five entries.
  const std::vector<net::BusNumber> numbers = {0, 3, 10, 11, 1000000007, 3, 11};
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const bool first = i < 5;
    EXPECT_EQ(flat.try_emplace(numbers[i], i).second, first) << i;
    EXPECT_EQ(hashed.try_emplace(numbers[i], i).second, first) << i;
  }
  EXPECT_EQ(flat.size(), 5u);
  EXPECT_EQ(hashed.size(), 5u);
  for (net::BusNumber b : {0ull, 1ull, 3ull, 9ull, 10ull, 11ull, 12ull, 1000000007ull}) {
    const auto* x = flat.find(b);
    const auto* y = hashed.find(b);
    ASSERT_EQ(x == nullptr, y == nullptr) << b;
    if (x) { EXPECT_EQ(*x, *y) << b; }
  }
}

// Voltage levels and connectivity nodes found by identity, against a walk of
// the list: a repeated level is found at its last place, a repeated node at
// its first (wherever the search starts), an absent one nowhere, and the
// positions hold for a copy of the list.
TEST(XiidmWriterPlans, LevelAndNodePositionsMatchTheListWalk) {
  std::vector<net::VoltageLevel> levels;
  std::vector<net::ConnectivityNode> nodes;
  for (int i = 0; i < 300; ++i) {
    // Entry 6 repeats V1 and entry 13 repeats V8, so V6 and V13 are in the list nowhere, and a
    // probe can miss below 300 as well.
    const std::string local = "V" + std::to_string(i % 7 == 6 ? i - 5 : i);
    levels.push_back(net::VoltageLevel{cid("voltage_level", local), std::nullopt, 220,
                                       std::nullopt, std::nullopt,
                                       net::TopologyKind::node_breaker, {}});
    nodes.push_back(net::ConnectivityNode{cid("connectivity_node", local + "_N"),
                                          cid("voltage_level", local), i, std::nullopt});
  }
  const iidm::LevelLookup lookup(levels);
  iidm::NodePositions positions;
  // Sized first, then filled from the front, so the first of two equal nodes is already there when
  // the second arrives.
  positions.size_for(nodes.size());
  for (std::uint32_t i = 0; i < nodes.size(); ++i) positions.enter(nodes, i);
  const std::vector<net::ConnectivityNode> copy = nodes;
  std::mt19937 rng(5);
  for (int probe = 0; probe < 400; ++probe) {
    const int i = static_cast<int>(rng() % 320);  // past 300: absent
    const ComponentId vl = cid("voltage_level", "V" + std::to_string(i));
    const ComponentId node = cid("connectivity_node", "V" + std::to_string(i) + "_N");
    std::optional<std::size_t> last, first;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      if (levels[k].component == vl) last = k;
      if (!first && nodes[k].component == node) first = k;
    }
    EXPECT_EQ(lookup.find(vl), last) << i;
    std::size_t hint = rng() % 300;
    const auto at = iidm::node_position(copy, positions, hint, node);
    EXPECT_EQ(at.has_value(), first.has_value()) << i;
    // Near the hint the walk may meet a later copy of a repeated node.
    if (at && first) { EXPECT_EQ(copy[*at].component, node) << i; }
    // Far past the 300 entries, so a walk near the hint cannot answer and the positions have to.
    std::size_t far = 1000;
    const auto from_table = iidm::node_position(copy, positions, far, node);
    EXPECT_EQ(from_table ? std::optional<std::size_t>(*from_table) : std::nullopt, first) << i;
  }
  const std::vector<net::VoltageLevel> none;
  EXPECT_EQ(iidm::LevelLookup(none).find(levels[0].component), std::nullopt);
}

// Voltage-level contents keep each level's items in the order added.
TEST(XiidmWriterPlans, LevelGroupsKeepOrder) {
  iidm::ByLevel<std::size_t> g;
  std::vector<std::vector<std::size_t>> plain(5);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < 200; ++i) {
    const std::size_t level = rng() % 4;  // level 4 stays empty
    g.add(level, i);
    plain[level].push_back(i);
  }
  // Grouping follows the additions and precedes the first `at`. Five levels are asked for though
  // only four received items.
  g.group(5);
  for (std::size_t level = 0; level < 5; ++level) {
    const auto span = g.at(level);
    EXPECT_EQ(std::vector<std::size_t>(span.begin(), span.end()), plain[level]) << level;
  }
  iidm::ByLevel<int> empty;
  EXPECT_TRUE(empty.at(0).empty());
  // Grouped from each item's level place, the items being their places; a
  // place past the last level (a level the document lacks) is left out.
  std::vector<std::uint32_t> level_of;
  std::vector<std::vector<std::uint32_t>> expected(5);
  for (std::uint32_t i = 0; i < 200; ++i) {
    // Multiples of 7 get the largest value and other multiples of 11 get 5, one past the last
    // level; 77 is both and takes the first. Neither kind may turn up in a span.
    const std::uint32_t level = i % 7 == 0 ? UINT32_MAX : (i % 11 == 0 ? 5 : rng() % 4);
    level_of.push_back(level);
    if (level < 5) expected[level].push_back(i);
  }
  const iidm::ByLevel<std::uint32_t> placed(5, level_of);
  for (std::size_t level = 0; level < 6; ++level) {
    const auto span = placed.at(level);
    EXPECT_EQ(std::vector<std::uint32_t>(span.begin(), span.end()),
              level < 5 ? expected[level] : std::vector<std::uint32_t>{})
        << level;
  }
}

}  // namespace
