/*
 * Runs the readiness check for lowering a multiconductor network to a balanced one and compares
 * its findings by code, target, message and order. The table test edits a fresh copy of one
 * wye-delta feeder per case, flattens the report through findings_of and sets the neutral remark
 * aside before comparing. Closed switches get a harness of their own, which adds one switch
 * between b2 and b3 and collects only the messages aimed at switches. The remaining tests call the
 * terminal name helpers directly, pin the JSON text of a report, and show that a balanced network
 * yields an error instead of a report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kelvane/transform/lowering.hpp"
#include "lowering_fixtures.hpp"

namespace {

namespace tr = kelvane::transform;
using namespace lowering_fixtures;

// One finding as owned strings, so a list of them outlives the report it was read from. The target
// is empty where the finding names none.
struct Seen {
  std::string code, target, message;
};

std::vector<Seen> findings_of(const tr::LoweringReadiness& r) {
  std::vector<Seen> out;
  // The common prefix is cut by length and not compared, so this relies on each code starting with
  // it; substr throws on a code shorter than the prefix.
  for (const auto& f : r.findings)
    out.push_back({std::string(f.code()).substr(std::string("TRANSFORM.MULTI_TO_BALANCED.").size()),
                   f.target().value_or(""), f.message()});
  return out;
}

// Each pair is followed by a space, the last one too, so the expected strings of the table must
// end in one. A finding without a target leaves nothing after the sign, and an empty list gives an
// empty string.
std::string codes_and_targets(const std::vector<Seen>& seen) {
  std::string s;
  for (const auto& f : seen) s += f.code + "@" + f.target + " ";
  return s;
}

TEST(LoweringReadiness, TableOfFeeders) {
  using Edit = std::function<void(MulticonductorNetworkTables&)>;
  struct Case {
    const char* name;
    Edit edit;
    const char* want;               // code@target in order
    const char* message = nullptr;  // of the first finding that is not the neutral remark
  };
  const std::string kron = "KRON_REDUCTION_REQUIRED@ ";
  const Case cases[] = {
      {"ready", [](auto&) {}, ""},
      {"nan base", [](auto&) {}, "INVALID_BASE_MVA@ ",
       "base_mva must be positive and finite for multiconductor to balanced lowering; got NaN"},
      {"two active",
       [](auto& t) {
         // Exactly two active terminals get a code of their own; one or five, in the next cases,
         // are an unsupported set instead.
         t.buses[3].terminals = {"1", "2"};
       },
       "AMBIGUOUS_TERMINAL_MAP@/buses/3/terminals ",
       "bus b3 has two active terminals; no unique positive sequence projection is defined"},
      {"one active",
       [](auto& t) {
         // N counts as a neutral by its name alone, without being grounded here, which leaves one
         // active terminal.
         t.buses[3].terminals = {"1", "N"};
       },
       "UNSUPPORTED_CONDUCTOR_SET@/buses/3/terminals ",
       "bus b3 has 1 active terminal; multiconductor to balanced lowering starts with three phase "
       "input"},
      {"five active",
       [](auto& t) {
         // The name 4 is skipped because src grounds it, and a name grounded on one bus is
         // inactive on the others too: 1, 2, 3, 4, 5 would count as four.
         t.buses[3].terminals = {"1", "2", "3", "5", "6"};
       },
       "UNSUPPORTED_CONDUCTOR_SET@/buses/3/terminals ",
       "bus b3 has 5 active terminals; multiconductor to balanced lowering starts with three "
       "phase input"},
      {"phase bounds",
       [](auto& t) {
         t.buses[2].bounds.mut().v_max_phase = Floats{1, 2, 3};
       },
       "UNSUPPORTED_OBJECT@/buses/2 "},
      {"two phase source",
       [](auto& t) {
         // Only 1 and 2 remain as phases, since 4 is grounded at src and 0 is a neutral name. The
         // result is the same as with no source at all, and the finding has no target.
         t.sources[0].terminal_map = {"1", "2", "4", "0"};
       },
       "MISSING_PHASE_REFERENCE@ "},
      {"no source", [](auto& t) { t.sources.clear(); }, "MISSING_PHASE_REFERENCE@ "},
      {"two phase line",
       [](auto& t) {
         // Both ends are cut together, so each end is reported, and then the three conductor
         // linecode no longer fits two terminals: three findings from one edit, in that order.
         t.lines[1].terminal_map_from = t.lines[1].terminal_map_to = {"1", "2"};
       },
       "UNSUPPORTED_CONDUCTOR_SET@/lines/1/terminal_map_from "
       "UNSUPPORTED_CONDUCTOR_SET@/lines/1/terminal_map_to "
       "LINECODE_TERMINAL_MISMATCH@/lines/1/linecode ",
       "line L2 terminal_map_from has 2 active terminal(s); balanced branch lowering requires "
       "three active phase conductors"},
      {"unknown code", [](auto& t) { t.lines[1].linecode = "nope"; },
       "UNKNOWN_LINECODE@/lines/1/linecode ", "line L2 references unknown linecode `nope`"},
      {"ragged code", [](auto& t) { t.linecodes[1].g_to = square(4, 0.0); },
       "INVALID_LINECODE_MATRIX@/lines/1/linecode ",
       "linecode lc3 does not carry square 3 conductor matrices"},
      {"open switch",
       [](auto& t) {
         // The terminal maps stay empty and nothing complains, as an open switch is reported as
         // dropped and its ends are not compared.
         DistSwitch s;
         s.name = "s1";
         s.bus_from = "b2";
         s.bus_to = "b3";
         s.open = true;
         t.switches = {s};
       },
       "DROPPED_OPEN_SWITCH@/switches/0 "},
      {"wye-wye", [](auto& t) { t.transformers[0].windings[1].conn = WindingConnection::Wye; },
       "UNSUPPORTED_TRANSFORMER@/transformers/0 ",
       "transformer T1 states a wye-wye connection; only wye_delta and delta_wye lower, with "
       "their representable thirty degree shift"},
      {"single phase winding",
       [](auto& t) {
         // The 0 is a neutral name, so the two entries count as one active conductor in the
         // message.
         t.transformers[0].windings[1].terminal_map = {"1", "0"};
       },
       "UNSUPPORTED_TRANSFORMER@/transformers/0 ",
       "transformer T1 winding on bus b2 maps 1 active conductors; a full three phase map is "
       "required"},
      {"no reactance", [](auto& t) { t.transformers[0].xsc_pct = {NAN}; },
       "UNSUPPORTED_TRANSFORMER@/transformers/0 ",
       "transformer T1 states no finite short circuit reactance"},
      {"untyped",
       [](auto& t) {
         UntypedObject u;
         u.class_name = "Relay";
         u.name = "r1";
         t.untyped = {u};
       },
       "UNSUPPORTED_OBJECT@/untyped/0 ",
       "Relay r1 is preserved as an untyped object and cannot be lowered"},
  };
  for (const auto& c : cases) {
    // The tables are moved into the network below, so each case needs its own feeder.
    auto t = wye_delta_feeder();
    c.edit(t);
    // The base is an argument of the check and not part of the tables, so an edit cannot reach it;
    // the case is picked by its name.
    const double base = std::string(c.name) == "nan base" ? NAN : 100.0;
    const auto report = tr::check_lowering_readiness(MulticonductorNetwork(std::move(t)), base);
    auto seen = findings_of(report);
    // The source section's neutral always asks for the Kron remark, after
    // the base and bus findings and before the rest.
    std::vector<Seen> rest;
    // The remark is taken out of the list so that a case states only the findings its own edit
    // causes.
    bool kron_seen = false;
    for (auto& f : seen) {
      if (f.code == "KRON_REDUCTION_REQUIRED")
        kron_seen = true;
      else
        rest.push_back(f);
    }
    EXPECT_TRUE(kron_seen) << c.name;
    EXPECT_EQ(codes_and_targets(rest), c.want) << c.name;
    // The guard keeps rest[0] from being read on an empty list; a case that wanted findings has
    // already failed on the line above.
    if (c.message && !rest.empty()) { EXPECT_EQ(rest[0].message, c.message) << c.name; }
    // A dropped open switch is the one finding of the table, besides the remark, that leaves the
    // report ready.
    EXPECT_EQ(report.ready(), rest.empty() || std::string(c.name) == "open switch") << c.name;
  }
}

TEST(LoweringReadiness, ClosedSwitchChecks) {
  // Returns the messages aimed at switches, each ended by a bar, so an extra or repeated finding
  // changes the string. The edit must run before the switch is copied into the tables; a later
  // change to s would not reach them.
  const auto with_switch = [](std::function<void(MulticonductorNetworkTables&, DistSwitch&)> edit) {
    auto t = wye_delta_feeder();
    DistSwitch s;
    s.name = "s1";
    s.bus_from = "b2";
    s.bus_to = "b3";
    s.terminal_map_from = s.terminal_map_to = {"1", "2", "3"};
    edit(t, s);
    t.switches = {s};
    std::string out;
    // The range is a data member of a temporary report, which keeps the whole report alive for the
    // loop.
    for (const auto& f :
         tr::check_lowering_readiness(MulticonductorNetwork(std::move(t)), 100.0).findings)
      if (f.target() && f.target()->starts_with("/switches")) out += f.message() + "|";
    return out;
  };
  EXPECT_EQ(with_switch([](auto&, auto&) {}), "");
  // One finite entry is enough to block the merge, though the switch has three conductors.
  EXPECT_EQ(with_switch([](auto&, auto& s) { s.i_max = Floats{400.0}; }),
            "closed switch s1 carries a finite ampacity; merging its buses would remove the branch "
            "flow the limit constrains|");
  // Infinite and NaN entries state no limit, so nothing is lost by merging.
  EXPECT_EQ(with_switch([](auto&, auto& s) { s.i_max = Floats{INFINITY, NAN}; }), "");
  EXPECT_EQ(with_switch([](auto&, auto& s) { s.bus_to = "b9"; }),
            "switch s1 references unknown bus b9|");
  // Order matters.
  EXPECT_EQ(with_switch([](auto&, auto& s) {
              s.terminal_map_to = {"2", "1", "3"};
            }),
            "closed switch s1 does not map identical conductors on both ends, so its buses are "
            "not electrically identical|");
  EXPECT_EQ(with_switch([](auto& t, auto&) {
              // Buses 2 and 3 are b2 and b3, the two ends. They agree on v_max, so v_min alone is
              // reported.
              t.buses[2].v_min = 0.95;
              t.buses[3].v_min = 0.9;
              t.buses[2].v_max = t.buses[3].v_max = 1.05;
            }),
            "closed switch s1 joins buses stating different v_min bounds (0.95 and 0.9)|");
  EXPECT_EQ(with_switch([](auto& t, auto&) {
              // The source names B2 while the switch names b2; the names match without regard to
              // case, so both ends count as source buses.
              t.sources.push_back(source("v2", "B2", 2400.0));
              t.sources.push_back(source("v3", "b3", 2400.0));
            }),
            "closed switch s1 joins two buses that both carry voltage source references|");
  // One bus under two spellings: no merge conflict to check.
  EXPECT_EQ(with_switch([](auto& t, auto& s) {
              s.bus_to = "B2";
              t.sources.push_back(source("v2", "b2", 2400.0));
            }),
            "");
}

TEST(LoweringReadiness, GroundedNameAnywhereMakesATerminalInactive) {
  auto t = wye_delta_feeder();
  // b1 lists "4" without grounding it; src grounds "4".
  const tr::GroundedNames grounded = tr::grounded_terminal_names(t.buses);
  // Index 3 drops out although b1 itself does not ground 4.
  EXPECT_EQ(tr::active_terminal_indices({"1", "2", "3", "4"}, &t.buses[1], grounded),
            (std::vector<std::size_t>{0, 1, 2}));
  // With no bus and no grounded names, 4 is an ordinary conductor.
  EXPECT_EQ(tr::active_terminal_indices({"1", "2", "3", "4"}, nullptr, {}),
            (std::vector<std::size_t>{0, 1, 2, 3}));
  // N, n and 0 are inactive by name alone, and the indices follow the input order.
  EXPECT_EQ(tr::inactive_terminal_indices({"1", "N", "2", "n", "0", "3"}, nullptr, {}),
            (std::vector<std::size_t>{1, 3, 4}));
  // The same names in another order do not agree, since conductors are compared position by
  // position. Case is ignored, and inactive names are dropped first, so a trailing n does not make
  // four names differ from three.
  EXPECT_FALSE(tr::phase_maps_agree(nullptr, {"a", "b", "c"}, nullptr, {"b", "a", "c"}, {}));
  EXPECT_TRUE(tr::phase_maps_agree(nullptr, {"A", "b", "c", "n"}, nullptr, {"a", "B", "c"}, {}));
}

TEST(LoweringReadiness, JsonFormIsCompactSortedAndNullsNonFiniteBase) {
  const MulticonductorNetwork net(wye_delta_feeder());
  const std::string ready = tr::readiness_json(tr::check_lowering_readiness(net, 100.0));
  // The exact text pins the key order and the missing whitespace. The neutral remark alone still
  // gives ready true.
  EXPECT_EQ(ready,
            "{\"approximations\":[\"Kron reduction of neutral conductor before sequence "
            "transform\"],\"assumptions\":[\"sequence transform convention: "
            "FortescuePowerInvariant\"],\"base_mva\":100.0,\"convention\":\"fortescue_power_"
            "invariant\",\"diagnostics\":[{\"code\":\"TRANSFORM.MULTI_TO_BALANCED.KRON_REDUCTION_"
            "REQUIRED\",\"message\":\"neutral conductors require Kron reduction before the "
            "sequence transform\",\"severity\":\"remark\",\"target\":null}],\"ready\":true}");
  // JSON has no infinity, so the number becomes null while the diagnostic message still says what
  // was passed.
  const std::string bad = tr::readiness_json(tr::check_lowering_readiness(net, INFINITY));
  EXPECT_NE(bad.find("\"base_mva\":null"), std::string::npos);
  EXPECT_NE(bad.find("got inf\""), std::string::npos);
  EXPECT_NE(bad.find("\"ready\":false"), std::string::npos);
}

TEST(LoweringReadiness, WrongValueKindIsRefused) {
  auto r =
      tr::lowering_readiness(kelvane::ModuleValue(kelvane::tx::network::BalancedNetwork()), 100.0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fmt_display(),
            "TRANSFORM.MULTI_TO_BALANCED.WRONG_MODEL_KIND: the module carries a "
            "kelvane.BalancedNetwork value; the balanced lowering takes a multiconductor network");
}

}  // namespace
