#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "tx/network/build_record.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::network {
namespace {

ComponentId cid(const char* t, const char* l) {
  return *ComponentId::checked(t, l);
}

BalancedNetwork sample() {
  BalancedNetwork net("x", 100.0);
  auto& body = net.make_mut();
  for (BusNumber b = 1; b <= 3; ++b) body.buses.mut().emplace_back().id = b;
  Load& load = body.loads.mut().emplace_back();
  load.bus = 2;
  load.p = 10.0;
  load.q = 5.0;
  load.uid = "bus-2";
  Generator& gen = body.generators.mut().emplace_back();
  gen.bus = 1;
  gen.pg = 50.0;
  gen.uid = "bus-1";
  Branch& br = body.branches.mut().emplace_back();
  br.from = 1;
  br.to = 2;
  br.x = 0.1;
  return net;
}

TEST(BalancedNetwork, NewHasEmptyTablesAndDefaults) {
  BalancedNetwork net("x", 100.0);
  EXPECT_EQ(net->name, "x");
  EXPECT_EQ(net->base_mva, 100.0);
  EXPECT_EQ(net->base_frequency, 60.0);
  EXPECT_FALSE(net->detailed_connectivity);
  EXPECT_FALSE(net->geo);
  EXPECT_FALSE(net->case_metadata);
  EXPECT_FALSE(net->solver);
  EXPECT_EQ(net->source_format, SourceFormat::in_memory);
  EXPECT_EQ(enum_text(net->source_format), "in-memory");
  EXPECT_TRUE(net->buses->empty() && net->loads->empty() && net->shunts->empty() &&
              net->static_var_compensators->empty() && net->branches->empty() &&
              net->switches->empty() && net->generators->empty() && net->storage->empty() &&
              net->hvdc->empty() && net->transformers_3w->empty() && net->areas->empty());
  EXPECT_TRUE(net->generated_uids->empty());
  auto named = BalancedNetwork::new_named(std::string_view("y"), 50.0);
  EXPECT_EQ(named->name, "y");
}

TEST(BalancedNetwork, CopyIsAHandleAndChangeTouchesOneTable) {
  BalancedNetwork a = sample();
  BalancedNetwork b = a;
  BalancedNetwork c = a;
  EXPECT_TRUE(a.same_body(b));
  set_load_active_power(b, 0, cid("load", "bus-2"), 99.0);
  EXPECT_FALSE(a.same_body(b));
  EXPECT_EQ((*a->loads)[0].p, 10.0);
  EXPECT_EQ((*b->loads)[0].p, 99.0);
  EXPECT_FALSE(a->loads.same_storage(b->loads));
  EXPECT_TRUE(a->loads.same_storage(c->loads));
  EXPECT_TRUE(a.same_body(c));
  // Every untouched table keeps the very same storage.
  EXPECT_TRUE(a->generators.same_storage(b->generators));
  EXPECT_TRUE(a->buses.same_storage(b->buses));
  EXPECT_TRUE(a->branches.same_storage(b->branches));
  EXPECT_TRUE(a->areas.same_storage(b->areas));
  EXPECT_TRUE(a->generated_uids.same_storage(b->generated_uids));
  // A unique network changes in place.
  const void* before = b->loads.storage();
  set_load_reactive_power(b, 0, cid("load", "bus-2"), 1.0);
  EXPECT_EQ(b->loads.storage(), before);
}

TEST(BalancedNetwork, SetterCopiesDetailOnlyWhenMarkerRemoved) {
  BalancedNetwork a = sample();
  DetailedConnectivity dc;
  dc.omitted_fields.push_back({cid("generator", "bus-1"), OmittedFieldName::active_power});
  dc.omitted_fields.push_back({cid("generator", "bus-1"), OmittedFieldName::reactive_power});
  dc.omitted_fields.push_back({cid("load", "bus-2"), OmittedFieldName::active_power});
  a.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(dc);
  BalancedNetwork b = a;
  set_generator_active_power(b, 0, cid("generator", "bus-1"), 7.0);
  ASSERT_EQ((*b->detailed_connectivity)->omitted_fields.size(), 2u);
  EXPECT_EQ((*b->detailed_connectivity)->omitted_fields[0].field, OmittedFieldName::reactive_power);
  EXPECT_EQ((*a->detailed_connectivity)->omitted_fields.size(), 3u);
  // No marker of that component and kind: the record stays shared.
  BalancedNetwork c = a;
  set_generator_voltage_setpoint(c, 0, cid("generator", "bus-1"), 1.02);
  EXPECT_TRUE(a->detailed_connectivity->same_storage(*c->detailed_connectivity));
  EXPECT_EQ((*c->generators)[0].vg, 1.02);
}

TEST(BalancedNetwork, TableAccessorsDropMarkersOfTheirTableOnly) {
  BalancedNetwork a = sample();
  DetailedConnectivity dc;
  for (auto k : {OmittedFieldName::active_power, OmittedFieldName::reactive_power,
                 OmittedFieldName::voltage_setpoint, OmittedFieldName::rated_apparent_power})
    dc.omitted_fields.push_back({cid("generator", "g"), k});
  dc.omitted_fields.push_back({cid("load", "l"), OmittedFieldName::active_power});
  dc.omitted_fields.push_back({cid("shunt", "s"), OmittedFieldName::shunt_conductance_per_section});
  a.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(dc);

  BalancedNetwork only_gens = a;
  auto& gens = only_gens.generators_mut();
  EXPECT_EQ(gens.size(), 1u);
  const auto& left = (*only_gens->detailed_connectivity)->omitted_fields;
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].component.component_type(), "load");
  EXPECT_EQ(left[1].component.component_type(), "shunt");

  // loads_mut on a network whose markers name only generators keeps the
  // detail record shared.
  BalancedNetwork g = a;
  DetailedConnectivity gen_only;
  gen_only.omitted_fields = {{cid("generator", "g"), OmittedFieldName::active_power}};
  g.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(gen_only);
  BalancedNetwork h = g;
  h.loads_mut();
  EXPECT_TRUE(g->detailed_connectivity->same_storage(*h->detailed_connectivity));
  EXPECT_FALSE(g->loads.same_storage(h->loads));

  BalancedNetwork s = a;
  s.shunts_mut();
  EXPECT_EQ((*s->detailed_connectivity)->omitted_fields.size(), 5u);
  BalancedNetwork cl = a;
  cl.clear_omitted_fields();
  EXPECT_TRUE((*cl->detailed_connectivity)->omitted_fields.empty());
  EXPECT_EQ((*a->detailed_connectivity)->omitted_fields.size(), 6u);
}

TEST(BalancedNetwork, NoDetailIgnoresMarkerRemovalAndLookups) {
  BalancedNetwork a = sample();
  a.drop_omitted_field(cid("load", "x"), OmittedFieldName::active_power);
  a.drop_omitted_fields_of_table("load", {OmittedFieldName::active_power});
  EXPECT_FALSE(a->detailed_connectivity);
  EXPECT_FALSE(retained_field(a, "load", "x", "psse_eqid"));
}

TEST(BalancedNetwork, RetainedFieldReadsFirstMetadataEntryOnly) {
  BalancedNetwork a = sample();
  DetailedConnectivity dc;
  auto meta = [](ComponentId id, const char* key, const char* value) {
    return ComponentMetadata{id, {}, {}, {}, {}, {{key, value}}, false};
  };
  dc.component_metadata.push_back(meta(cid("generator", "g1"), "other", "x"));
  dc.component_metadata.push_back(meta(cid("generator", "g1"), "psse_eqid", "2"));
  dc.component_metadata.push_back(meta(cid("load", "l1"), "psse_eqid", "L"));
  a.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(dc);
  EXPECT_FALSE(retained_field(a, "generator", "g1", "psse_eqid"));
  EXPECT_EQ(retained_field(a, "generator", "g1", "other"), "x");
  EXPECT_EQ(retained_field(a, "load", "l1", "psse_eqid"), "L");
  EXPECT_FALSE(retained_field(a, "load", std::nullopt, "psse_eqid"));
}

// Storage made on first use: made once whichever holder asks first (on
// any thread), shared by every copy as any storage is, and copied by `mut`
// only when others hold it.
TEST(DeferredStorage, MadeOnceAndSharedAsAnyStorage) {
  struct Counted final : Deferred<std::vector<int>> {
    std::atomic<int>* fills;
    void fill() override {
      fills->fetch_add(1);
      value = {1, 2, 3};
    }
  };
  auto make = [](std::atomic<int>& fills) {
    auto node = std::make_shared<Counted>();
    node->fills = &fills;
    return Shared<std::vector<int>>::deferred(std::move(node));
  };

  std::atomic<int> fills{0};
  Shared<std::vector<int>> a = make(fills);
  Shared<std::vector<int>> b = a;
  Shared<std::vector<int>> c;
  c.share_from(a);
  const void* where = a.storage();
  EXPECT_EQ(fills, 0);
  EXPECT_TRUE(a.same_storage(b) && a.same_storage(c));
  EXPECT_EQ(b->size(), 3u);
  EXPECT_EQ((*c)[2], 3);
  EXPECT_EQ(a.get(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(a.storage(), where);
  EXPECT_TRUE(a == Shared<std::vector<int>>(std::vector<int>{1, 2, 3}));

  // A change through one holder leaves the others' value as made.
  b.mut()[0] = 9;
  EXPECT_FALSE(b.same_storage(a));
  EXPECT_EQ((*a)[0], 1);
  EXPECT_EQ((*c)[0], 1);
  EXPECT_EQ(fills, 1);

  // Even the only holder changes a copy (the node may give its value to
  // holders made later), made first; then changes are in place.
  std::atomic<int> alone_fills{0};
  Shared<std::vector<int>> alone = make(alone_fills);
  const void* alone_at = alone.storage();
  alone.mut().push_back(4);
  EXPECT_NE(alone.storage(), alone_at);
  EXPECT_EQ(*alone, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(alone_fills, 1);
  const void* copied_at = alone.storage();
  alone.mut().push_back(5);
  EXPECT_EQ(alone.storage(), copied_at);

  // First uses racing on threads, each through its own copy.
  std::atomic<int> raced{0};
  Shared<std::vector<int>> shared = make(raced);
  std::vector<Shared<std::vector<int>>> copies(8, shared);
  std::vector<std::thread> threads;
  std::atomic<int> sums{0};
  for (auto& copy : copies)
    threads.emplace_back([&copy, &sums] { sums += (*copy)[0] + (*copy)[1] + (*copy)[2]; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(raced, 1);
  EXPECT_EQ(sums, 8 * 6);
}

// Records counting their destructor runs.
struct Tallied {
  static inline int ends = 0;
  int v = 0;
  std::vector<int> list;
  ~Tallied() { ++ends; }
};

TEST(UnwalkedTable, FreedWithoutItsRecordsUntilChanged) {
  using T = Shared<std::vector<Tallied>>;
  auto make = [] {
    std::vector<Tallied> rows(5);
    Tallied::ends = 0;
    return T::unwalked(std::move(rows));
  };
  // The last holder frees the room without a pass over the records.
  {
    T a = make();
    T b = a;
    T c;
    c.share_from(a);
    EXPECT_TRUE(a.unwalked_release() && b.unwalked_release() && c.unwalked_release());
    EXPECT_EQ(b->size(), 5u);
  }
  EXPECT_EQ(Tallied::ends, 0);

  // A change through a holder sharing the storage copies it: the copy is
  // walked, the storage still is not.
  {
    T a = make();
    T b = a;
    b.mut()[0].v = 1;
    EXPECT_FALSE(b.unwalked_release());
    EXPECT_TRUE(a.unwalked_release());
    b = T();
    EXPECT_EQ(Tallied::ends, 5);
  }
  EXPECT_EQ(Tallied::ends, 5);

  // A change by the only holder (or by one whose sharers are gone) makes
  // the storage walked for every holder that shares it later.
  for (bool shared_first : {false, true}) {
    {
      T a = make();
      if (shared_first) {
        T gone = a;
      }
      a.mut()[0].v = 2;
      T b = a;
      EXPECT_FALSE(a.unwalked_release() || b.unwalked_release());
      T moved = std::move(a);
      EXPECT_FALSE(moved.unwalked_release());
    }
    EXPECT_EQ(Tallied::ends, 5) << shared_first;
  }

  // Lists the records own, handed over with the table, are freed with its
  // room; after a change the records free their own (memcheck sees a list
  // freed twice or not at all).
  for (bool changed : {false, true}) {
    {
      std::vector<Tallied> rows(3);
      std::vector<void*> lists;
      for (Tallied& r : rows) {
        r.list.assign(4, 7);
        lists.push_back(r.list.data());
      }
      Tallied::ends = 0;
      T a = T::unwalked(std::move(rows), std::move(lists));
      EXPECT_EQ((*a)[2].list, std::vector<int>(4, 7));
      if (changed) a.mut()[0].list.push_back(1);
    }
    EXPECT_EQ(Tallied::ends, changed ? 3 : 0) << changed;
  }
}

TEST(DeferredBody, MadeOnceSharedByCopiesAndCopiedForChange) {
  struct Counted final : DeferredBody {
    std::atomic<int>* fills;
    void fill() override {
      fills->fetch_add(1);
      value = std::make_unique<NetworkBody>(sample().body());
    }
  };
  auto make = [](std::atomic<int>& fills) {
    auto node = std::make_shared<Counted>();
    node->fills = &fills;
    return BalancedNetwork::deferred(std::move(node));
  };

  std::atomic<int> fills{0};
  BalancedNetwork a = make(fills);
  BalancedNetwork b = a;
  std::atomic<int> other_fills{0};
  BalancedNetwork other = make(other_fills);
  // Which handles share a body is known before any is made.
  EXPECT_TRUE(a.same_body(b));
  EXPECT_FALSE(a.same_body(other));
  EXPECT_FALSE(a.same_body(sample()));
  EXPECT_FALSE(a.validated() || a.ids_given());
  EXPECT_EQ(fills, 0);
  EXPECT_EQ(b->buses->size(), sample()->buses->size());
  EXPECT_EQ(&a.body(), &b.body());
  EXPECT_EQ(fills, 1);
  EXPECT_EQ(other_fills, 0);

  // A change copies the made body; the other holders keep it.
  b.make_mut().name = "changed";
  EXPECT_FALSE(a.same_body(b));
  EXPECT_EQ(b->name, "changed");
  EXPECT_EQ(a->name, sample()->name);
  EXPECT_TRUE(b->buses.same_storage(a->buses));
  EXPECT_EQ(fills, 1);

  // A moved-from handle keeps no pointer into the node it gave away.
  BalancedNetwork moved = std::move(other);
  EXPECT_FALSE(other.same_body(moved));  // NOLINT: the moved-from handle on purpose
  EXPECT_EQ(moved->name, sample()->name);
  EXPECT_EQ(other_fills, 1);

  // First uses racing on threads, each through its own copy.
  std::atomic<int> raced{0};
  std::vector<BalancedNetwork> copies(8, make(raced));
  std::vector<std::thread> threads;
  std::atomic<std::size_t> rows{0};
  for (auto& copy : copies) threads.emplace_back([&copy, &rows] { rows += copy->loads->size(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(raced, 1);
  EXPECT_EQ(rows, 8 * sample()->loads->size());
}

TEST(ShareEqualTables, SharesEqualTablesOnly) {
  BalancedNetwork base = sample();
  // A separate deep copy of every table.
  BalancedNetwork target(NetworkBody(base.body()));
  auto& body = target.make_mut();
  body.buses.mut();
  body.loads.mut()[0].q = 6.0;
  body.generators.mut();
  ASSERT_FALSE(target->buses.same_storage(base->buses));
  share_equal_tables(target, base);
  EXPECT_TRUE(target->buses.same_storage(base->buses));
  EXPECT_TRUE(target->generators.same_storage(base->generators));
  EXPECT_FALSE(target->loads.same_storage(base->loads));
}

TEST(ShareEqualTables, NaNNeverSharesSignedZeroDoes) {
  BalancedNetwork base = sample();
  base.make_mut().buses.mut()[1].vm = std::numeric_limits<double>::quiet_NaN();
  base.make_mut().branches.mut()[0].shift = 0.0;
  BalancedNetwork target = base;
  auto& body = target.make_mut();
  body.buses.mut();  // separate storage, same values (with NaN)
  body.branches.mut()[0].shift = -0.0;
  share_equal_tables(target, base);
  EXPECT_FALSE(target->buses.same_storage(base->buses));
  EXPECT_TRUE(target->branches.same_storage(base->branches));
}

TEST(ShareEqualTables, JsonExtrasCompareByKind) {
  BalancedNetwork base = sample();
  base.make_mut().buses.mut()[0].extras.emplace("k", core::json::Value(std::uint64_t{1}));
  BalancedNetwork target = base;
  target.make_mut().buses.mut()[0].extras["k"] = core::json::Value(1.0);
  share_equal_tables(target, base);
  EXPECT_FALSE(target->buses.same_storage(base->buses));
  target.make_mut().buses.mut()[0].extras["k"] = core::json::Value(1);
  share_equal_tables(target, base);
  EXPECT_TRUE(target->buses.same_storage(base->buses));
}

TEST(Records, EqualityFollowsFieldsAndOptionality) {
  Load a;
  Load b;
  b.voltage_model = LoadConstantPower{};
  EXPECT_NE(a, b);
  Branch z1, z2, one;
  z2.tap = -0.0;
  one.tap = 1.0;
  EXPECT_EQ(z1, z2);
  EXPECT_NE(z1, one);
  EXPECT_NE((Impedance{1, 2, 100}), (Impedance{1, 2, 50}));
  Generator g;
  EXPECT_FALSE(g.caps.pc1.has_value());
  EXPECT_EQ(enum_text(BusType::ref), "REF");
  EXPECT_EQ(enum_from_text<BusType>("REF"), BusType::ref);
  EXPECT_EQ(enum_byte(BusType::ref), 3);
  EXPECT_FALSE(enum_from_byte<BusType>(0));
  EXPECT_EQ(enum_text(DcSwitchKind::switch_), "switch");
  EXPECT_EQ(enum_text(SourceFormat::ieee_cdf), "ieee-cdf");
  EXPECT_EQ(enum_byte(SourceFormat::ieee_cdf), 20);
  EXPECT_EQ(enum_from_text<SourceFormat>("powermodels-json"), SourceFormat::powermodels_json);
  EXPECT_FALSE(enum_from_text<SourceFormat>("bogus"));
}

}  // namespace
}  // namespace kelvane::tx::network

// The property map against std::map: the same entries in the same order
// after any sequence of operations, in array form and once it is a tree.
namespace kelvane::tx::network {
namespace properties_model {

using PropertyModel = std::map<std::string, std::string, std::less<>>;

std::vector<std::pair<std::string, std::string>> property_entries(const Properties& p) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : p) out.emplace_back(k, v);
  return out;
}
std::vector<std::pair<std::string, std::string>> property_entries(const PropertyModel& m) {
  return {m.begin(), m.end()};
}

TEST(Properties, AgreesWithOrderedMap) {
  // Few keys keep the array form; many keys in random order turn it into a
  // tree part way. Names short or long, alike or unlike in their first
  // eight bytes.
  const std::vector<std::vector<std::string>> prefix_sets = {{"k"},
                                                             {"k", "psse_", "psse_bus_"}};
  for (int run = 0; run < 6; ++run) {
    const int keys = std::array{8, 40, 400}[run % 3];
    const std::vector<std::string>& prefixes = prefix_sets[run / 3];
    std::mt19937 rng(static_cast<unsigned>(keys));
    Properties p;
    PropertyModel m;
    const auto key = [&] {
      const std::string& prefix = prefixes[rng() % prefixes.size()];
      return prefix + std::to_string(rng() % keys);
    };
    for (int step = 0; step < 3000; ++step) {
      const std::string k = key(), v = std::to_string(step);
      switch (rng() % 7) {
        case 0: {
          const auto [it, added] = p.emplace(k, v);
          const auto [mit, madded] = m.emplace(k, v);
          ASSERT_EQ(added, madded);
          ASSERT_EQ(it->second, mit->second);
          break;
        }
        case 1: {
          const auto [it, added] = p.insert_or_assign(k, v);
          ASSERT_EQ(added, m.insert_or_assign(k, v).second);
          ASSERT_EQ(it->first, k);
          break;
        }
        case 2:
          p[k] += v;
          m[k] += v;
          break;
        case 3:
          ASSERT_EQ(p.erase(k), m.erase(k));
          break;
        case 4: {
          const auto it = p.lower_bound(k);
          const auto mit = m.lower_bound(k);
          ASSERT_EQ(it == p.end(), mit == m.end());
          if (mit != m.end()) {
            ASSERT_EQ(it->first, mit->first);
          }
          break;
        }
        case 5:
          p.emplace_hint(p.end(), k, v);
          m.emplace_hint(m.end(), k, v);
          break;
        default: {
          const auto it = p.find(k);
          ASSERT_EQ(it == p.end(), !m.contains(k));
          if (it != p.end()) {
            it->second = v;
            m[k] = v;
          }
        }
      }
      ASSERT_EQ(p.size(), m.size());
    }
    ASSERT_EQ(property_entries(p), property_entries(m));
    const Properties copy = p;
    EXPECT_EQ(copy, p);
    std::vector<std::string> backwards;
    for (auto it = p.rbegin(); it != p.rend(); ++it) backwards.push_back(it->first.str());
    EXPECT_TRUE(std::is_sorted(backwards.rbegin(), backwards.rend()));
  }
}

TEST(Properties, DescendingInsertionsAndEqualityAcrossForms) {
  Properties down, up;
  for (int i = 999; i >= 0; --i) down.emplace("p" + std::to_string(1000 + i), std::to_string(i));
  for (int i = 0; i < 1000; ++i) up.emplace("p" + std::to_string(1000 + i), std::to_string(i));
  ASSERT_EQ(down.size(), 1000u);
  EXPECT_EQ(down.begin()->first, "p1000");
  EXPECT_EQ(down, up);
  EXPECT_EQ(up, down);
  down.insert_or_assign("p1500", "x");
  EXPECT_NE(down, up);
  EXPECT_EQ(down.at("p1500"), "x");
  Properties moved = std::move(down);
  EXPECT_EQ(moved.size(), 1000u);
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(Properties, InsertionThatMakesTheTreeMayReadTheMapsOwnEntries) {
  // The first insertion that would move more than the array's limit turns
  // it into a tree; a name and value taken from the map itself survive it.
  Properties p;
  for (int i = 0; i < 100; ++i)
    p.emplace("p" + std::to_string(1000 + i), "value " + std::to_string(i));
  const auto& last = p.at("p1099");
  p.emplace(std::string_view("a"), last);
  ASSERT_EQ(p.size(), 101u);
  EXPECT_EQ(p.at("a"), "value 99");
  EXPECT_EQ(p.at("p1099"), "value 99");
  EXPECT_EQ(p.begin()->first, "a");
}

TEST(Properties, InsertionThatGrowsTheArrayMayReadTheMapsOwnEntries) {
  // Each insertion below finds the array full (sizes 1, 2, 4, 8), at its
  // front, middle and end, with a name or value of the map's own entries.
  Properties p;
  p.emplace("m", std::string(40, 'v'));
  p.emplace(std::string_view("a"), p.at("m"));
  for (int i = 0; i < 2; ++i) p.emplace("q" + std::to_string(i), p.begin()->second);
  p.emplace(std::string_view(p.at("m")), "w");
  for (int i = 0; i < 4; ++i) p.emplace("b" + std::to_string(i), std::prev(p.end())->second);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"a", std::string(40, 'v')}, {"b0", "w"}, {"b1", "w"}, {"b2", "w"}, {"b3", "w"},
      {"m", std::string(40, 'v')}, {"q0", std::string(40, 'v')}, {"q1", std::string(40, 'v')},
      {std::string(40, 'v'), "w"}};
  EXPECT_EQ(property_entries(p), want);
  // Copies and moves keep the entries; a moved-from map is empty and usable.
  Properties copy = p;
  Properties moved = std::move(p);
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(p.begin(), p.end());
  p.emplace("z", "1");
  EXPECT_EQ(property_entries(copy), want);
  EXPECT_EQ(moved, copy);
  copy.erase("m");
  copy.erase(std::string(40, 'v'));
  EXPECT_EQ(copy.size(), want.size() - 2);
  EXPECT_NE(moved, copy);
}

TEST(Properties, AscendingEntriesAreSetAsOneByOne) {
  // Entries set at once agree with setting each in turn: at the end of the
  // array (with room or without), among held names, over a held name and
  // in the tree form.
  const std::pair<std::string_view, std::string_view> batch[] = {
      {"psse_bus_1", "10"}, {"psse_bus_2", "0"}, {"psse_eqid", "A long identifier text"},
      {"psse_type", "L"}};
  const std::vector<std::vector<std::string>> held = {
      {}, {"id"}, {"a", "b"}, {"psse_bus_2"}, {"psse_eqid", "z"}, {"zz"}};
  for (const auto& names : held)
    for (const std::size_t room : {std::size_t{0}, std::size_t{8}})
      for (const bool tree : {false, true}) {
        Properties p;
        PropertyModel m;
        p.reserve(room);
        if (tree)
          for (int i = 0; i < 100; ++i) {
            const std::string k = "t" + std::to_string(199 - i);
            p.emplace(k, "x");
            m.emplace(k, "x");
          }
        for (const std::string& k : names) {
          p.emplace(k, "held");
          m.emplace(k, "held");
        }
        p.assign_ascending(batch);
        for (const auto& [k, v] : batch) m.insert_or_assign(std::string(k), std::string(v));
        EXPECT_EQ(property_entries(p), property_entries(m)) << names.size() << " " << room;
      }
}

TEST(Properties, TextsInPlaceAndOnTheHeapKeepTheirBytes) {
  // 15 bytes fit in place, 16 do not; a text with a NUL byte keeps it.
  // Every size up to 17, of distinct bytes.
  std::vector<std::string> texts = {std::string(300, 'c'), std::string("n\0l", 3)};
  for (std::size_t n = 0; n <= 17; ++n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('A' + i);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    PropertyText a(t);
    EXPECT_EQ(a.view(), t) << t.size();
    PropertyText copy = a;
    PropertyText moved = std::move(copy);
    EXPECT_EQ(moved, a);
    EXPECT_TRUE(copy.empty());
    // Assigned from a view of itself and of a longer or shorter text.
    moved = moved.view().substr(moved.size() / 2);
    EXPECT_EQ(moved.view(), std::string_view(t).substr(t.size() / 2));
    for (const std::string& u : texts) {
      PropertyText b(t);
      b = u;
      EXPECT_EQ(b.view(), u);
      EXPECT_EQ(a < b, t < u);
    }
  }
}

}  // namespace properties_model
}  // namespace kelvane::tx::network

namespace kelvane::tx::network {
namespace {

// append_record() builds records by default-initialization: each record it
// serves must give every member a default, or a member would keep whatever
// the memory held. Built over bytes that are not zero, each equals its
// value-initialized form.
template <class Rec>
void expect_defaults_cover_every_member() {
  alignas(Rec) unsigned char room[sizeof(Rec)];
  std::memset(room, 0xA5, sizeof room);
  Rec* r = ::new (static_cast<void*>(room)) Rec;
  EXPECT_TRUE(*r == Rec{}) << typeid(Rec).name();
  r->~Rec();
  std::vector<Rec> rows;
  EXPECT_TRUE(append_record(rows) == Rec{}) << typeid(Rec).name();
}

TEST(NetworkRecords, AppendedRecordsTakeEveryDefault) {
  expect_defaults_cover_every_member<Bus>();
  expect_defaults_cover_every_member<Load>();
  expect_defaults_cover_every_member<Shunt>();
  expect_defaults_cover_every_member<Generator>();
  expect_defaults_cover_every_member<Branch>();
  expect_defaults_cover_every_member<Hvdc>();
}

}  // namespace
}  // namespace kelvane::tx::network
