// The stored forms of the contingency, subsystem and monitored-element sets:
// both reading roads with their refusals, the writer's form, the value
// checks and whole documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/contingency_sets.hpp"
#include "kelvane/stored/document.hpp"

namespace kelvane::stored {
namespace {

namespace json = core::json;
namespace con = tx::contingency;
using Contingencies = engine::Rec<con::ContingencySet>;
using Subsystems = engine::Rec<con::SubsystemSet>;
using Monitored = engine::Rec<con::MonitoredSet>;

// Chooses the set type a table-driven case is read as; both road functions switch on it.
enum class Kind { Con, Sub, Mon };

// Folds three possible results into one string so that a case can state its expectation as text.
// The value check runs only after a successful read, and its message gets the prefix "check: " to
// tell it from a reader refusal.
template <class Set>
std::string outcome(const json::Result<Set>& v) {
  if (!v.ok()) return v.error().text();
  std::optional<std::string> fault;
  // The branch is chosen at compile time because each check function belongs to one set type, and
  // the other calls need not compile for this `Set`.
  if constexpr (std::is_same_v<Set, con::ContingencySet>) fault = check_contingency_set(*v);
  if constexpr (std::is_same_v<Set, con::SubsystemSet>) fault = check_subsystem_set(*v);
  if constexpr (std::is_same_v<Set, con::MonitoredSet>) fault = check_monitored_set(*v);
  return fault ? "check: " + *fault : "ok";
}

// "ok", "check: <message>" or the reader's text, on the tag-first road.
std::string text_road(Kind k, std::string_view data) {
  // The typed reader pulls straight from the text, so it meets array elements one at a time and
  // cannot know a length in advance.
  json::Reader r(data);
  switch (k) {
    case Kind::Con:
      return outcome(Contingencies::read(r));
    case Kind::Sub:
      return outcome(Subsystems::read(r));
    default:
      return outcome(Monitored::read(r));
  }
}
// The same on the data-first road.
std::string buffered_road(Kind k, std::string_view data) {
  json::Reader r(data);
  // The value is first captured whole, without knowing its type, and then read from that buffer.
  // This is why the buffered road can name the full length of an array that is too long.
  auto b = json::capture(r);
  if (!b.ok()) return b.error().text();
  switch (k) {
    case Kind::Con:
      return outcome(Contingencies::read_buf(*b));
    case Kind::Sub:
      return outcome(Subsystems::read_buf(*b));
    default:
      return outcome(Monitored::read_buf(*b));
  }
}

// The fields are filled by position, so a case gives a fourth string only when the two roads
// answer differently.
struct Case {
  Kind kind;
  std::string data;
  std::string text;
  std::string buffered = {};  // empty: as the text road
};

// Runs each case on both roads and prints its input on failure, since the table rows have no names
// of their own. An empty `buffered` can serve as the marker because `outcome` gives at least "ok".
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(text_road(c.kind, c.data), c.text) << c.data;
    EXPECT_EQ(buffered_road(c.kind, c.data), c.buffered.empty() ? c.text : c.buffered) << c.data;
  }
}

// A case body holding one action.
std::string act(const std::string& action) {
  // The action sits inside a valid case, so a refusal comes from the action itself and not from
  // its surroundings.
  return R"({"cases": [{"name": "C", "actions": [)" + action + "]}]}";
}

// Structs may be written as objects or as arrays in field order. Unknown keys are skipped at any
// depth, and since names are case sensitive, "Header" with the value 5 counts as unknown and is
// not type-checked. A repeated known key is refused, and null does not stand for an empty list.
TEST(StoredContingencySet, ReadsBothRoadsWithTheirTexts) {
  // A short array is accepted when the missing tail has defaults: `["C1"]` reads as a case without
  // actions, but `[]` lacks the name and fails with length 0. In the same way `[12, "x"]` is a
  // full enough retained statement and `[12]` is not. An automatic specification needs its four
  // members.
  const Kind C = Kind::Con;
  // The roads part in a few places. Six elements for five fields end as "trailing characters" from
  // text but as "invalid length 6" from the buffer. `{"double": {}}` is refused from text and
  // accepted from the buffer. Integers are strict on both: 18446744073709551615, the largest
  // 64-bit value, is read, while 7.0, -1 and "7" are refused.
  run({
      {C, "{}", "ok"},
      {C, "[]", "ok"},
      {C, R"([[], [{"name": "C1"}]])", "ok"},
      {C, "[[], [], [], [], [], []]", "trailing characters",
       "invalid length 6, expected 5 elements in sequence"},
      {C, "null", "invalid type: null, expected struct ContingencySet"},
      {C, R"({"header": ["h"], "other": {"deep": [1, {"x": null}]}, "Header": 5})", "ok"},
      {C, R"({"cases": [], "cases": []})", "duplicate field `cases`"},
      {C, R"({"header": null})", "invalid type: null, expected a sequence"},
      // Cases.
      {C, R"({"cases": [["C1"], {"name": "C2", "actions": []}]})", "ok"},
      {C, R"({"cases": [{"actions": []}]})", "missing field `name`"},
      {C, R"({"cases": [{"name": "C", "actions": null}]})",
       "invalid type: null, expected a sequence"},
      {C, R"({"cases": [[]]})",
       "invalid length 0, expected struct ContingencyCase with 2 elements"},
      {C, R"({"cases": [{"name": "C", "name": "C"}]})", "duplicate field `name`"},
      {C, R"({"cases": ["C"]})", "invalid type: string \"C\", expected struct ContingencyCase"},
      {C, R"({"cases": [{"name": " \t"}]})", "check: contingency case 0 has no name"},
      // Automatic specifications and their named values.
      {C, R"({"automatic": [["single", "branch", "x", false]]})", "ok"},
      {C, R"({"automatic": [["single", "branch", "x"]]})",
       "invalid length 3, expected struct AutomaticSpec with 4 elements"},
      {C, R"({"automatic": [["single", "branch", "x", false, 1]]})", "trailing characters",
       "invalid length 5, expected 4 elements in sequence"},
      {C, R"({"automatic": [{"order": "single", "target": "tie", "subsystem": "S"}]})",
       "missing field `low_voltage_3w`"},
      {C, R"({"automatic": [["SINGLE", "branch", "x", false]]})",
       "unknown variant `SINGLE`, expected `single` or `double`"},
      {C, R"({"automatic": [[{"double": null}, "unit", "x", true]]})", "ok"},
      {C, R"({"automatic": [[{"double": {}}, "unit", "x", true]]})",
       "invalid type: map, expected unit", "ok"},
      {C, R"({"automatic": [[0, "unit", "x", true]]})", "expected value",
       "invalid type: integer `0`, expected string or map"},
      {C, R"({"automatic": [["single", "branch", "x", 1]]})",
       "invalid type: integer `1`, expected a boolean"},
      {C, R"({"automatic": [["single", "branch", "  ", false]]})",
       "check: automatic specification 0 names no subsystem"},
      // Skips and their integers.
      {C, R"({"skips": [[18446744073709551615, 0, "1"]]})", "ok"},
      {C, R"({"skips": [[7.0, 0, "1"]]})", "invalid type: floating point `7.0`, expected u64"},
      {C, R"({"skips": [[-1, 0, "1"]]})", "invalid value: integer `-1`, expected u64"},
      {C, R"({"skips": [["7", 0, "1"]]})", "invalid type: string \"7\", expected u64"},
      {C, R"({"skips": [[7, 0, 1]]})", "invalid type: integer `1`, expected a string"},
      // Retained statements.
      {C, R"({"retained": [[12, "x"]]})", "ok"},
      {C, R"({"retained": [[12]]})",
       "invalid length 1, expected struct RetainedStatement with 3 elements"},
      {C, R"({"retained": [{"line": 0, "text": "x"}]})",
       "check: the contingency set states a statement kept as text whose line is 0, and lines are "
       "1 based"},
  });
}

// Actions carry their kind inside themselves: as the key `kind` anywhere in an object, or as the
// first element of an array. Lengths in the messages count what follows the tag, so
// `["open_branch", 101, 102]` is reported as length 2 out of 3. An array that is too long gives
// the same text on both roads here, unlike the plain structs.
TEST(StoredContingencySet, ReadsActionsBothRoads) {
  // A number may stand for the kind on the buffered road: 3 selects the fourth name,
  // `add_machine`, and 11 is just past the last of the eleven. From text a number is refused
  // whatever its value. The optional `id` of `remove_load` may be absent or null, but
  // `remove_machine` must have one.
  const Kind C = Kind::Con;
  // The operation within a change accepts `{"set": {}}` on both roads, though the similar form in
  // an automatic specification is refused from text. Amounts may be written as integers, since 50
  // reads as a floating value, but the string "NaN" is refused, so a non-finite amount cannot
  // enter this way. Too few buses and too many have different messages.
  run({
      {C, act(R"({"from": 1, "to": 2, "circuit": "1", "kind": "open_branch"})"), "ok"},
      {C, act(R"(["open_branch", 101, 102, "1"])"), "ok"},
      {C, act(R"(["open_branch", 101, 102])"),
       "invalid length 2, expected struct variant ContingencyAction::OpenBranch with 3 elements"},
      {C, act(R"(["open_branch", 101, 102, "1", "x"])"),
       "invalid length 4, expected 3 elements in sequence"},
      {C,
       act(R"({"kind": "open_branch", "kind": "open_branch", "from": 1, "to": 2, "circuit": "1"})"),
       "duplicate field `kind`"},
      {C, act(R"({"from": 1})"), "missing field `kind`"},
      {C, act("[]"), "missing field `kind`"},
      {C, act("5"), "invalid type: integer `5`, expected internally tagged enum ContingencyAction"},
      {C, act(R"({"kind": "open_switch"})"),
       "unknown variant `open_switch`, expected one of `open_branch`, `open_three_winding`, "
       "`remove_machine`, `add_machine`, `remove_shunt`, `remove_switched_shunt`, `remove_load`, "
       "`disconnect_bus`, `change_load`, `change_generation`, `unrecognized`"},
      {C, act(R"({"kind": 3, "bus": 1, "id": "G"})"),
       "invalid type: integer `3`, expected variant identifier", "ok"},
      {C, act(R"({"kind": 11, "bus": 1})"),
       "invalid type: integer `11`, expected variant identifier",
       "invalid value: integer `11`, expected variant index 0 <= i < 11"},
      {C, act(R"({"kind": "remove_load", "bus": 12, "note": [1, [2]]})"), "ok"},
      {C, act(R"(["remove_load", 12, null])"), "ok"},
      {C, act(R"({"kind": "remove_machine", "bus": 1, "id": 1})"),
       "invalid type: integer `1`, expected a string"},
      {C, act(R"({"kind": "remove_machine", "bus": 1})"), "missing field `id`"},
      {C, act(R"({"kind": "disconnect_bus", "bus": 7.0})"),
       "invalid type: floating point `7.0`, expected u64"},
      {C, act(R"({"kind": "disconnect_bus", "bus": -1})"),
       "invalid value: integer `-1`, expected u64"},
      {C, act(R"({"kind": "open_three_winding", "buses": [1, 2], "circuit": "1"})"),
       "invalid length 2, expected an array of length 3"},
      {C, act(R"({"kind": "open_three_winding", "buses": [1, 2, 3, 4], "circuit": "1"})"),
       "invalid length 4, expected 3 elements in sequence"},
      {C, act(R"({"kind": "change_load", "bus": 1, "change": ["set", 50, "percent"]})"), "ok"},
      {C,
       act(R"({"kind": "change_load", "bus": 1, "change": {"op": {"decrease": null}, "amount": -2.5e1, "unit": "mw"}})"),
       "ok"},
      {C,
       act(R"({"kind": "change_load", "bus": 1, "change": {"op": {"set": {}}, "amount": 1, "unit": "mw"}})"),
       "ok"},
      {C, act(R"({"kind": "change_load", "bus": 1, "change": ["set", 50, "MW"]})"),
       "unknown variant `MW`, expected `mw` or `percent`"},
      {C, act(R"({"kind": "change_load", "bus": 1, "change": ["set", "NaN", "mw"]})"),
       "invalid type: string \"NaN\", expected f64"},
      {C, act(R"({"kind": "change_load", "bus": 1, "change": ["set", 5]})"),
       "invalid length 2, expected struct Change with 3 elements"},
      {C, act(R"({"kind": "change_load", "bus": 1, "change": {"op": "set", "amount": 5}})"),
       "missing field `unit`"},
      {C, act(R"(["unrecognized", "SOMETHING ELSE"])"), "ok"},
  });
}

// A selector group needs no members at all, so `{}` is accepted, while a subsystem needs a name
// that is more than blanks. The missing name is a reader error; the blank one passes the reader
// and is caught by the value check.
TEST(StoredSubsystemSet, ReadsBothRoadsWithTheirTexts) {
  const Kind S = Kind::Sub;
  // Puts the group inside a subsystem named "S", the name that the check messages then quote.
  auto group = [](const std::string& g) {
    return R"({"subsystems": [{"name": "S", "groups": [)" + g + "]}]}";
  };
  run({
      {S, "{}", "ok"},
      {S, "[]", "ok"},
      {S, "[[], [], [], []]", "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
      {S, R"({"subsystems": [["S"]]})", "ok"},
      {S, R"({"subsystems": [[]]})", "invalid length 0, expected struct Subsystem with 3 elements"},
      {S, R"({"subsystems": [{"groups": []}]})", "missing field `name`"},
      {S, R"({"subsystems": [{"name": "   "}]})", "check: subsystem 0 has no name"},
      {S, group("{}"), "ok"},
      {S, group(R"({"join": null, "selectors": [["bus", 101, 205]]})"), "ok"},
      {S, group(R"([null, [["area", 5, 1]], []])"), "ok"},
      {S,
       group(
           R"({"selectors": [{"from": 1, "to": 2, "kind": "zone"}], "join": {"kind": "named", "name": "J"}})"),
       "ok"},
      {S, group(R"({"selectors": [["bus", 101]]})"),
       "invalid length 1, expected struct variant SubsystemSelector::Bus with 2 elements"},
      {S, group(R"({"selectors": [["bus", 101, 102, 103]]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {S, group(R"({"selectors": [{"kind": "bus", "kind": "bus", "from": 1, "to": 2}]})"),
       "duplicate field `kind`"},
      {S, group(R"({"selectors": [[3, 1, 2]]})"),
       "invalid type: integer `3`, expected variant identifier", "ok"},
      {S, group(R"({"selectors": [[5, 1, 2]]})"),
       "invalid type: integer `5`, expected variant identifier",
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {S, group(R"({"selectors": [["bus", -1, 2]]})"),
       "invalid value: integer `-1`, expected usize"},
      {S, group(R"({"selectors": [["bus", "1", 2]]})"),
       "invalid type: string \"1\", expected usize"},
      {S, group(R"({"selectors": [["kv_range", 115, 230.0]]})"), "ok"},
      {S, group(R"({"selectors": [["kv_range", "NaN", 230.0]]})"),
       "invalid type: string \"NaN\", expected f64"},
      {S, group(R"({"selectors": [["kv_range", 230, 230]]})"), "ok"},
      {S, group(R"({"selectors": [["kv_range", 231, 230]]})"),
       "check: subsystem `S` states a base kV band that does not run low to high"},
      {S, group(R"({"join": {"kind": "anonymous", "name": "x"}})"), "ok"},
      {S, group(R"({"join": ["anonymous", "x"]})"),
       "invalid length 1, expected 0 elements in sequence"},
      {S, group(R"({"join": ["named"]})"),
       "invalid length 0, expected struct variant JoinName::Named with 1 element"},
      {S, group(R"({"join": [1, "J"]})"), "invalid type: integer `1`, expected variant identifier",
       "ok"},
      {S, group(R"({"join": [2, "J"]})"), "invalid type: integer `2`, expected variant identifier",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {S, group(R"({"join": "named"})"),
       "invalid type: string \"named\", expected internally tagged enum JoinName"},
      // Retained statements at the three levels: the first in walking order.
      {S,
       R"({"retained": [[1, "x"]], "subsystems": [{"name": "S", "retained": [[1, "y"]], "groups": [{"retained": [[0, "z"]]}]}]})",
       "check: a selector group of subsystem `S` states a statement kept as text whose line is 0, "
       "and lines are 1 based"},
      {S,
       R"({"subsystems": [{"name": "S", "retained": [[0, "y"]], "groups": [{"retained": [[0, "z"]]}]}]})",
       "check: subsystem `S` states a statement kept as text whose line is 0, and lines are 1 "
       "based"},
  });
}

// The reader settles shape and the check settles meaning: a voltage range of 1.05 to 0.95 reads
// well and is then refused, while equal ends of 1 and 1 pass.
TEST(StoredMonitoredSet, ReadsBothRoadsWithTheirTexts) {
  const Kind Mo = Kind::Mon;
  // Takes one statement or several joined by commas; the index in a check message counts from 0,
  // so a fault in the second is reported as statement 1.
  auto st = [](const std::string& s) { return R"({"statements": [)" + s + "]}"; };
  // A number as the statement's own tag works only from the buffer, but a number as the tag of the
  // scope inside it works on both roads: `[2, 7]` reads and `[7, 7]` is out of range for seven
  // scopes. `branches` must be given for a branches statement, yet an interface may leave its
  // branch list and rating out.
  run({
      {Mo, "{}", "ok"},
      {Mo, "[]", "ok"},
      {Mo, "null", "invalid type: null, expected struct MonitoredSet"},
      {Mo, st(R"({"subsystem": "S", "kind": "ties_from_subsystem"})"), "ok"},
      {Mo, st(R"(["ties_from_subsystem", "S"])"), "ok"},
      {Mo, st(R"(["interface"])"),
       "invalid length 0, expected struct variant MonitorStatement::Interface with 4 elements"},
      {Mo, st(R"(["branches_in_subsystem", "S", true, 1])"),
       "invalid length 3, expected 2 elements in sequence"},
      {Mo, st(R"({"kind": "branches_in_subsystem", "subsystem": "S"})"),
       "missing field `low_voltage_3w`"},
      {Mo, st(R"([2, []])"), "invalid type: integer `2`, expected variant identifier", "ok"},
      {Mo, st(R"([6, []])"), "invalid type: integer `6`, expected variant identifier",
       "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {Mo, st(R"({"kind": "branches"})"), "missing field `branches`"},
      {Mo, st(R"({"kind": "branches", "branches": [[1, 2]]})"),
       "invalid length 2, expected struct BranchRef with 3 elements"},
      {Mo, st(R"({"kind": "interface", "name": "I", "rating_mw": null, "junk": {"a": [{}]}})"),
       "ok"},
      {Mo, st(R"({"kind": "interface", "name": "I", "rating_mw": "NaN"})"),
       "invalid type: string \"NaN\", expected f64"},
      {Mo, st(R"({"kind": "interface", "name": " "})"),
       "check: monitor statement 0 names no interface"},
      {Mo, st(R"(["voltage_deviation", ["all_buses"], 0.1])"), "ok"},
      {Mo, st(R"(["voltage_range", [2, 7], 0.9, 1.1])"), "ok"},
      {Mo, st(R"(["voltage_range", [7, 7], 0.9, 1.1])"),
       "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {Mo, st(R"(["voltage_range", {"kind": "all_buses", "bus": 4}, 1, 1])"), "ok"},
      {Mo, st(R"(["voltage_range", ["all_buses", 4], 1, 1])"),
       "invalid length 1, expected 0 elements in sequence"},
      {Mo, st(R"(["voltage_range", ["bus"], 1, 1])"),
       "invalid length 0, expected struct variant MonitorScope::Bus with 1 element"},
      {Mo, st(R"(["voltage_range", {"kind": "bus", "bus": -1}, 1, 1])"),
       "invalid value: integer `-1`, expected u64"},
      {Mo, st(R"(["voltage_range", "all_buses", 1, 1])"),
       "invalid type: string \"all_buses\", expected internally tagged enum MonitorScope"},
      {Mo, st(R"(["voltage_range", ["all_buses"], 1.05, 0.95])"),
       "check: monitor statement 0 states a voltage range that does not run low to high"},
      {Mo, st(R"(["voltage_range", ["subsystem", " "], 0.9, 1.1])"),
       "check: monitor statement 0 states a scope that names no subsystem"},
      {Mo, st(R"(["ties_from_subsystem", "S"], ["branches_in_subsystem", "   ", false])"),
       "check: monitor statement 1 names no subsystem"},
      {Mo, st(R"(["branches", [], [[0, "x"]]])"),
       "check: monitor statement 0 states a statement kept as text whose line is 0, and lines are "
       "1 based"},
  });
}

// ---------------------------------------------------------------------------
// Writer form and round trips.

con::ContingencySet full_contingencies() {
  using namespace con::action;
  // Holds one or more of every action kind, so the round trip covers each writer and reader branch
  // for actions.
  con::ContingencySet s;
  // The quotes inside the header force the writer to escape and the reader to undo it.
  s.header = {"COM header", "second \"line\""};
  con::Change c{con::ChangeOp::decrease, 12.5, con::ChangeUnit::percent};
  // Optional ids appear both absent and present. `RemoveLoad` with an empty string must come back
  // as an empty string and not as absent, "07" must keep its leading zero, and UINT64_MAX would
  // lose digits if it passed through a double.
  s.cases.push_back({"C1",
                     {OpenBranch{1, 2, "1"}, OpenThreeWinding{{1, 2, 3}, "T"},
                      RemoveMachine{4, "G1"}, AddMachine{4, "07"}, RemoveShunt{5, std::nullopt},
                      RemoveShunt{5, "S"}, RemoveSwitchedShunt{6}, RemoveLoad{7, std::nullopt},
                      RemoveLoad{7, ""}, DisconnectBus{UINT64_MAX}, ChangeLoad{8, c},
                      ChangeGeneration{9, {con::ChangeOp::set, 5.0, con::ChangeUnit::mw}},
                      Unrecognized{"MOVE 5 MW"}}});
  // A case without actions is written without the key and must still come back as an equal case.
  s.cases.push_back({"empty", {}});
  s.automatic.push_back({con::SpecOrder::double_, con::SpecTarget::tie, "AREA 1", true});
  s.skips.push_back({3, 1, "A"});
  s.retained.push_back({12, "odd text", true});
  return s;
}

con::SubsystemSet full_subsystems() {
  using namespace con::selector;
  con::SubsystemSet s;
  s.header = {"h"};
  // Retained statements occur at three levels in this set: on the subsystem, on a group and on the
  // set itself. Their line numbers 4, 8 and 30 differ, so one that moves to another level breaks
  // the comparison.
  con::Subsystem a{"North", {}, {{4, "JOIN again", false}}};
  a.groups.push_back({std::nullopt, {Area{1, 1}, Zone{9, 7}}, {}});
  // Together with the group above, this uses all five selector kinds.
  a.groups.push_back({con::JoinName{"J"},
                      {Owner{1, 3}, Bus{0, UINT64_MAX}, KvRange{115, 230.5}},
                      {{8, "x", false}}});
  // A join without a name is not the same as no join: this group has an anonymous join, the first
  // has none. The stored form must keep the two apart.
  a.groups.push_back({con::JoinName{std::nullopt}, {}, {}});
  s.subsystems.push_back(a);
  s.subsystems.push_back({"bare", {}, {}});
  s.retained.push_back({30, "tail", true});
  return s;
}

con::MonitoredSet full_monitored() {
  using namespace con::monitor;
  namespace sc = con::scope;
  // Covers the six statement kinds and the seven scopes, with optional values and lists both
  // filled and empty.
  con::MonitoredSet s;
  s.header = {"h"};
  s.statements.push_back(BranchesInSubsystem{"S", true});
  s.statements.push_back(TiesFromSubsystem{"S"});
  s.statements.push_back(Branches{{}, {}});
  s.statements.push_back(Branches{{{1, 2, "1"}}, {{3, "x", false}}});
  s.statements.push_back(Interface{"I", std::nullopt, {}, {}});
  s.statements.push_back(Interface{"I2", 500.25, {{1, 2, "A"}}, {{9, "y", false}}});
  s.statements.push_back(VoltageRange{sc::AllBuses{}, 0.9, 1.1});
  // Equal ends are the narrowest range that the check accepts.
  s.statements.push_back(VoltageRange{sc::Subsystem{"S"}, 0.1, 0.1});
  s.statements.push_back(VoltageDeviation{sc::Bus{UINT64_MAX}, 0.05, std::nullopt});
  s.statements.push_back(VoltageDeviation{sc::Area{2}, 0.05, 0.1});
  // Ordinary double comparison treats -0.0 and 0.0 as equal, so a lost sign can only show when the
  // text is written again and compared.
  s.statements.push_back(VoltageDeviation{sc::Zone{3}, 1e-300, -0.0});
  // One third has no short decimal form, so it comes back equal only if enough digits are written.
  s.statements.push_back(VoltageDeviation{sc::Owner{4}, 0.3, 1.0 / 3});
  s.statements.push_back(VoltageRange{sc::Kv{345}, -1, 2});
  s.retained.push_back({1, "r", false});
  return s;
}

template <class Set, class Write>
std::string written(const Set& s, Write write) {
  std::string out;
  {
    // Indented output, with whole floats written as 50.0 and not 50. The inner block ends the
    // writer's life before the string is returned, so nothing is still writing to it.
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                         json::Escape::Standard});
    write(w, s);
  }
  return out;
}

// Checks that one written text gives back an equal set on both roads. The functions come in as
// arguments so that the same steps serve the three set types.
template <class Set, class Write, class Read, class ReadBuf>
void round_trip(const Set& s, Write write, Read read, ReadBuf read_buf) {
  const std::string text = written(s, write);
  json::Reader r(text);
  auto a = read(r);
  ASSERT_TRUE(a.ok()) << a.error().text() << "\n" << text;
  EXPECT_EQ(*a, s);
  // The first reader has already consumed the text, so the buffered road starts again with a fresh
  // one.
  json::Reader r2(text);
  auto b = json::capture(r2);
  ASSERT_TRUE(b.ok());
  auto c = read_buf(*b);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(*c, s);
  // Writing the set that was read must give the same bytes, which catches changes that value
  // equality does not see.
  EXPECT_EQ(written(*a, write), text);
}

TEST(StoredSets, RoundTripOnBothRoads) {
  round_trip(
      full_contingencies(), Contingencies::write,
      [](json::Reader& r) { return Contingencies::read(r); },
      [](json::BufferedValue& b) { return Contingencies::read_buf(b); });
  round_trip(
      full_subsystems(), Subsystems::write, [](json::Reader& r) { return Subsystems::read(r); },
      [](json::BufferedValue& b) { return Subsystems::read_buf(b); });
  round_trip(
      full_monitored(), Monitored::write, [](json::Reader& r) { return Monitored::read(r); },
      [](json::BufferedValue& b) { return Monitored::read_buf(b); });
  // The document test below encodes these same sets, and encoding refuses a set that fails its
  // check, so they must pass here.
  EXPECT_EQ(check_contingency_set(full_contingencies()), std::nullopt);
  EXPECT_EQ(check_subsystem_set(full_subsystems()), std::nullopt);
  EXPECT_EQ(check_monitored_set(full_monitored()), std::nullopt);
}

// Leaving out empty members is only sound because the reader fills them in again: `{}` was
// accepted above for each of the three sets.
TEST(StoredSets, WriterLeavesOutEmptyAndAbsentMembers) {
  EXPECT_EQ(written(con::ContingencySet{}, Contingencies::write), "{}");
  EXPECT_EQ(written(con::SubsystemSet{}, Subsystems::write), "{}");
  EXPECT_EQ(written(con::MonitoredSet{}, Monitored::write), "{}");

  con::ContingencySet c;
  // `after_end` is written even when false, so leaving out applies to empty lists and absent
  // optionals and not to default values in general.
  c.retained.push_back({3, "x", false});
  c.cases.push_back({"C", {con::action::RemoveLoad{7, std::nullopt}}});
  c.cases.push_back({"D", {}});
  EXPECT_EQ(
      written(c, Contingencies::write),
      "{\n  \"cases\": [\n    {\n      \"name\": \"C\",\n      \"actions\": [\n        {\n"
      "          \"kind\": \"remove_load\",\n          \"bus\": 7\n        }\n      ]\n"
      "    },\n    {\n      \"name\": \"D\"\n    }\n  ],\n  \"retained\": [\n    {\n"
      "      \"line\": 3,\n      \"text\": \"x\",\n      \"after_end\": false\n    }\n  ]\n}");

  con::ContingencySet ch;
  ch.cases.push_back(
      {"C", {con::action::ChangeLoad{1, {con::ChangeOp::set, 50, con::ChangeUnit::percent}}}});
  // Searches for a fragment, since only the amount matters here: an integer 50 in the source must
  // be written as 50.0. The line break and the twelve spaces are part of the match.
  EXPECT_NE(written(ch, Contingencies::write)
                .find(R"("op": "set",)"
                      "\n"
                      R"(            "amount": 50.0,)"),
            std::string::npos)
      << written(ch, Contingencies::write);

  con::SubsystemSet s;
  // A group with nothing in it is still written as `{}`. Dropping it would change the number of
  // groups when the text is read back.
  s.subsystems.push_back({"S", {{std::nullopt, {}, {}}}, {}});
  EXPECT_EQ(written(s, Subsystems::write),
            "{\n  \"subsystems\": [\n    {\n      \"name\": \"S\",\n      \"groups\": [\n"
            "        {}\n      ]\n    }\n  ]\n}");

  con::MonitoredSet m;
  // The empty `branches` list is written here because the reader reports a missing field without
  // it, while the interface may omit its empty lists and rating.
  m.statements.push_back(con::monitor::Branches{});
  m.statements.push_back(con::monitor::Interface{"I", std::nullopt, {}, {}});
  m.statements.push_back(con::monitor::VoltageRange{con::scope::AllBuses{}, 1, 1});
  EXPECT_EQ(written(m, Monitored::write),
            "{\n  \"statements\": [\n    {\n      \"kind\": \"branches\",\n"
            "      \"branches\": []\n    },\n    {\n      \"kind\": \"interface\",\n"
            "      \"name\": \"I\"\n    },\n    {\n      \"kind\": \"voltage_range\",\n"
            "      \"scope\": {\n        \"kind\": \"all_buses\"\n      },\n"
            "      \"vmin\": 1.0,\n      \"vmax\": 1.0\n    }\n  ]\n}");
}

// The reader refuses "NaN" as a number, so these values are built in memory to reach the checks.
TEST(StoredSets, ChecksRefuseNonFiniteValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  con::ContingencySet c;
  c.cases.push_back({"C", {con::action::ChangeGeneration{1, {con::ChangeOp::set, inf, {}}}}});
  EXPECT_EQ(check_contingency_set(c),
            "contingency case `C` states a change amount that is not finite");

  con::SubsystemSet s;
  // Comparisons with NaN are false, so a band with such an end does not count as running low to
  // high and gets that message.
  s.subsystems.push_back({"S", {{std::nullopt, {con::selector::KvRange{nan, 1}}, {}}}, {}});
  EXPECT_EQ(check_subsystem_set(s),
            "subsystem `S` states a base kV band that does not run low to high");

  using namespace con::monitor;
  // Each entry has a single bad value in an otherwise acceptable statement, so the message shows
  // which check fired. The scope's own number is checked too, not just the limits beside it.
  const std::vector<std::pair<con::MonitorStatement, std::string>> mons = {
      {Interface{"I", inf, {}, {}}, "states an interface rating that is not finite"},
      {VoltageRange{con::scope::AllBuses{}, 0, nan},
       "states a voltage range that does not run "
       "low to high"},
      {VoltageDeviation{con::scope::AllBuses{}, 0.1, -inf},
       "states a voltage deviation that is "
       "not finite"},
      {VoltageDeviation{con::scope::Kv{nan}, 0.1, std::nullopt},
       "states a scope whose base kV "
       "is not finite"},
  };
  for (const auto& [st, text] : mons) {
    // A fresh set per entry keeps the index at 0 and stops an earlier fault from hiding this one.
    con::MonitoredSet m;
    m.statements.push_back(st);
    EXPECT_EQ(check_monitored_set(m), "monitor statement 0 " + text);
  }
}

// ---------------------------------------------------------------------------
// Whole documents.

template <class Set>
Module module_of(Set s) {
  return Module::new_module(ModuleValue(std::move(s)));
}

// The document with the value's "data" moved before its "type".
std::string data_first(const std::string& doc) {
  // The ordered parse keeps the members in the order of the text, which the swap below depends on.
  json::Reader r(doc);
  auto v = json::parse_ordered(r);
  // An ASSERT would return without a value, which a function returning a string cannot do, so this
  // uses EXPECT.
  EXPECT_TRUE(v.ok());
  for (auto& m : v->as_object()) {
    if (m.key != "value") continue;
    auto& ms = m.value.as_object().members();
    // Swaps by position, so it relies on the encoder writing "type" and "data" as the first two
    // members of the value.
    std::swap(ms[0], ms[1]);
  }
  std::string out;
  {
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                         json::Escape::Standard});
    w.value(*v);
  }
  return out;
}

template <class Set>
void document_round_trip(const Set& s) {
  // Encoding runs the value check as well, so a failure here may mean a refused set and not only a
  // writing error.
  auto bytes = encode_module(module_of(s));
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  // With the type first the decoder knows what it is reading; with the data first it has to hold
  // the data until the type arrives. Both orders must give the same set.
  for (const std::string& doc : {*bytes, data_first(*bytes)}) {
    auto m = decode_module(doc);
    ASSERT_TRUE(m.ok()) << m.error().fmt_display();
    // Gives null when the module holds another type, so the next line also checks that the type
    // name led to the right set.
    const Set* back = m->value.template get_if<Set>();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, s);
  }
}

TEST(StoredSets, DocumentsRoundTripAndRefuseBadSets) {
  document_round_trip(full_contingencies());
  document_round_trip(full_subsystems());
  document_round_trip(full_monitored());
  document_round_trip(con::MonitoredSet{});

  // Built in memory, so no reader has seen it: the refusal comes from the encoder, with the same
  // code that decoding uses.
  con::SubsystemSet blank;
  blank.subsystems.push_back({"   ", {}, {}});
  auto bytes = encode_module(module_of(blank));
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().fmt_display(), "READ.MODULE.INVALID: subsystem 0 has no name");

  // Leaves the value and the document open; the strings added below supply the value and the final
  // closing brace.
  const std::string head = R"({"schema":"kvn-ir","version":2,)"
                           R"("producer":{"name":"kelvane","version":"0.11.5"},"value":)";
  // The type comes first here. An empty name is a valid string for the reader, so it is the check
  // after reading that refuses it.
  auto bad =
      decode_module(head + R"({"type":"kelvane.ContingencySet","data":{"cases":[{"name":""}]}}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().fmt_display(), "READ.MODULE.INVALID: contingency case 0 has no name");
  // With the data first, the tag 6 is treated as an index and is one past the last of six kinds.
  // The other order would complain about the type of the tag instead, so this text shows which
  // road was taken.
  auto worse =
      decode_module(head + R"({"data":{"statements":[[6]]},"type":"kelvane.MonitoredSet"}})");
  ASSERT_FALSE(worse.ok());
  EXPECT_NE(worse.error().fmt_display().find("variant index 0 <= i < 6"), std::string::npos)
      << worse.error().fmt_display();
}

// Reads a bare tag, not a whole action, and gives its index in the list of kinds.
TEST(StoredSets, ActionKindOfBufferedValue) {
  auto kind = [](std::string_view text) -> std::string {
    json::Reader r(text);
    auto b = json::capture(r);
    auto k = contingency_action_kind_buffered(*b);
    return k.ok() ? std::to_string(*k) : k.error().text();
  };
  // The last of eleven names has index 10, since counting starts at 0. A number is passed through
  // as the index itself if it is in range, so 11 is the first one refused.
  EXPECT_EQ(kind(R"("unrecognized")"), "10");
  EXPECT_EQ(kind("3"), "3");
  EXPECT_EQ(kind("11"), "invalid value: integer `11`, expected variant index 0 <= i < 11");
  EXPECT_EQ(kind("null"), "invalid type: null, expected variant identifier");
}

}  // namespace
}  // namespace kelvane::stored
