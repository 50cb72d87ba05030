// The PSS/E contingency (.con), subsystem (.sub) and monitored-element (.mon)
// set values: plain records, copied whole, with the fields in stored order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvane::tx::contingency {

using BusNumber = std::uint64_t;

// A statement kept as its trimmed source text (several lines joined by LF
// for a kept dispatch block); `line` is 1-based.
struct RetainedStatement {
  // Takes part in the comparison, so two sets that differ only in where a kept statement stood are
  // not equal.
  std::uint64_t line = 0;
  std::string text;
  // True for text found after the file's own END. The .sub writer uses it to put such text back
  // behind the closing END.
  bool after_end = false;
  friend bool operator==(const RetainedStatement&, const RetainedStatement&) = default;
};

// ---------------------------------------------------------------- .con

enum class ChangeOp : std::uint8_t { increase, decrease, set };
enum class ChangeUnit : std::uint8_t { mw, percent };

// The default sets 0 MW. Comparison is exact on the double, and a NaN amount makes a Change
// unequal even to itself.
struct Change {
  ChangeOp op = ChangeOp::set;
  double amount = 0.0;
  ChangeUnit unit = ChangeUnit::mw;
  friend bool operator==(const Change&, const Change&) = default;
};

namespace action {
// The direction carries no meaning when the action is resolved: 1 to 2 also finds a branch stored
// as 2 to 1. The circuit is compared without surrounding blanks.
struct OpenBranch {
  BusNumber from = 0, to = 0;
  std::string circuit;
  friend bool operator==(const OpenBranch&, const OpenBranch&) = default;
};
struct OpenThreeWinding {
  // Kept in the order given; resolution sorts a copy, so the order matters for equality but not
  // for the match.
  std::array<BusNumber, 3> buses{};
  std::string circuit;
  friend bool operator==(const OpenThreeWinding&, const OpenThreeWinding&) = default;
};
// The id is required here, unlike for shunts and loads, and selects a single generator row at the
// bus.
struct RemoveMachine {
  BusNumber bus = 0;
  std::string id;
  friend bool operator==(const RemoveMachine&, const RemoveMachine&) = default;
};
struct AddMachine {
  BusNumber bus = 0;
  std::string id;
  friend bool operator==(const AddMachine&, const AddMachine&) = default;
};
struct RemoveShunt {
  BusNumber bus = 0;
  // Absent means every fixed shunt at the bus, which is not the same as an empty string: that is
  // looked up as an id.
  std::optional<std::string> id;
  friend bool operator==(const RemoveShunt&, const RemoveShunt&) = default;
};
// Has no id because it covers all the shunts with control at the bus.
struct RemoveSwitchedShunt {
  BusNumber bus = 0;
  friend bool operator==(const RemoveSwitchedShunt&, const RemoveSwitchedShunt&) = default;
};
struct RemoveLoad {
  BusNumber bus = 0;
  // Absent means every load at the bus.
  std::optional<std::string> id;
  friend bool operator==(const RemoveLoad&, const RemoveLoad&) = default;
};
struct DisconnectBus {
  BusNumber bus = 0;
  friend bool operator==(const DisconnectBus&, const DisconnectBus&) = default;
};
// Resolves to the bus and not to its load rows, so a bus without loads still resolves.
struct ChangeLoad {
  BusNumber bus = 0;
  Change change;
  friend bool operator==(const ChangeLoad&, const ChangeLoad&) = default;
};
// Resolves to the bus in the same way, whether or not a generator is connected there.
struct ChangeGeneration {
  BusNumber bus = 0;
  Change change;
  friend bool operator==(const ChangeGeneration&, const ChangeGeneration&) = default;
};
// Keeps a statement that has no action of its own. It never resolves, so its case counts as
// unresolved.
struct Unrecognized {
  std::string text;
  friend bool operator==(const Unrecognized&, const Unrecognized&) = default;
};
}  // namespace action

// One action of a case; the alternative index is the stored variant index.
using ContingencyAction =
    std::variant<action::OpenBranch, action::OpenThreeWinding, action::RemoveMachine,
                 action::AddMachine, action::RemoveShunt, action::RemoveSwitchedShunt,
                 action::RemoveLoad, action::DisconnectBus, action::ChangeLoad,
                 action::ChangeGeneration, action::Unrecognized>;

// The stored tag names of the actions, in variant order.
inline constexpr std::array<const char*, 11> kActionKinds{
    "open_branch",  "open_three_winding",    "remove_machine", "add_machine",
    "remove_shunt", "remove_switched_shunt", "remove_load",    "disconnect_bus",
    "change_load",  "change_generation",     "unrecognized"};

struct ContingencyCase {
  std::string name;
  // Resolution walks these in order and copies those it cannot bind.
  std::vector<ContingencyAction> actions;
  friend bool operator==(const ContingencyCase&, const ContingencyCase&) = default;
};

// The underscore is needed because `double` is a keyword.
enum class SpecOrder : std::uint8_t { single, double_ };
enum class SpecTarget : std::uint8_t { branch, unit, tie };

// A rule naming a subsystem, not a list of elements; resolve_actions does not expand it.
struct AutomaticSpec {
  SpecOrder order = SpecOrder::single;
  SpecTarget target = SpecTarget::branch;
  std::string subsystem;
  bool low_voltage_3w = false;
  friend bool operator==(const AutomaticSpec&, const AutomaticSpec&) = default;
};

// Stored beside the cases; resolve_actions does not apply it to them.
struct SkipRule {
  BusNumber from = 0, to = 0;
  std::string circuit;
  friend bool operator==(const SkipRule&, const SkipRule&) = default;
};

struct ContingencySet {
  std::vector<std::string> header;
  std::vector<ContingencyCase> cases;
  std::vector<AutomaticSpec> automatic;
  std::vector<SkipRule> skips;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const ContingencySet&, const ContingencySet&) = default;
};

// ---------------------------------------------------------------- .sub

namespace selector {
// A single number is stored with both ends equal: AREA 5 becomes {5, 5} and is written as AREA 5
// again, while AREAS 1 3 becomes {1, 3}. The selectors below with two whole numbers work alike;
// separate types let the variant tell them apart.
struct Area {
  std::uint64_t from = 0, to = 0;
  friend bool operator==(const Area&, const Area&) = default;
};
struct Zone {
  std::uint64_t from = 0, to = 0;
  friend bool operator==(const Zone&, const Zone&) = default;
};
struct Owner {
  std::uint64_t from = 0, to = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};
struct Bus {
  std::uint64_t from = 0, to = 0;
  friend bool operator==(const Bus&, const Bus&) = default;
};
// The reader accepts only finite limits with hi not below lo; equal limits are allowed.
struct KvRange {
  double lo = 0.0, hi = 0.0;
  friend bool operator==(const KvRange&, const KvRange&) = default;
};
}  // namespace selector

using SubsystemSelector =
    std::variant<selector::Area, selector::Zone, selector::Owner, selector::Bus, selector::KvRange>;

// A JOIN group's name: absent (anonymous) or a trimmed name.
struct JoinName {
  std::optional<std::string> name;  // nothing: anonymous
  friend bool operator==(const JoinName&, const JoinName&) = default;
};

struct SelectorGroup {
  // Two levels of optional: no JoinName means selectors outside any JOIN, while a JoinName without
  // a name means a JOIN written without one.
  std::optional<JoinName> join;  // absent for the direct group
  std::vector<SubsystemSelector> selectors;
  // Filled for JOIN groups only. The reader puts text kept outside a JOIN in the subsystem's own
  // list.
  std::vector<RetainedStatement> retained;
  friend bool operator==(const SelectorGroup&, const SelectorGroup&) = default;
};

struct Subsystem {
  std::string name;
  // The direct group, if it has selectors, comes first; JOIN groups follow in the order they were
  // closed.
  std::vector<SelectorGroup> groups;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const Subsystem&, const Subsystem&) = default;
};

struct SubsystemSet {
  // The comment lines that stand before the first statement.
  std::vector<std::string> header;
  std::vector<Subsystem> subsystems;
  // Statements from outside any subsystem, both before and after the file END; after_end separates
  // them.
  std::vector<RetainedStatement> retained;
  friend bool operator==(const SubsystemSet&, const SubsystemSet&) = default;
};

// ---------------------------------------------------------------- .mon

struct BranchRef {
  BusNumber from = 0, to = 0;
  std::string circuit;
  friend bool operator==(const BranchRef&, const BranchRef&) = default;
};

namespace scope {
struct AllBuses {
  friend bool operator==(const AllBuses&, const AllBuses&) = default;
};
// Only the name of a subsystem, not the Subsystem record with its groups.
struct Subsystem {
  std::string name;
  friend bool operator==(const Subsystem&, const Subsystem&) = default;
};
// One bus number, unlike selector::Bus, which holds a range.
struct Bus {
  BusNumber bus = 0;
  friend bool operator==(const Bus&, const Bus&) = default;
};
struct Area {
  std::uint64_t area = 0;
  friend bool operator==(const Area&, const Area&) = default;
};
struct Zone {
  std::uint64_t zone = 0;
  friend bool operator==(const Zone&, const Zone&) = default;
};
struct Owner {
  std::uint64_t owner = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};
struct Kv {
  double kv = 0.0;
  friend bool operator==(const Kv&, const Kv&) = default;
};
}  // namespace scope

using MonitorScope = std::variant<scope::AllBuses, scope::Subsystem, scope::Bus, scope::Area,
                                  scope::Zone, scope::Owner, scope::Kv>;

namespace monitor {
struct BranchesInSubsystem {
  std::string subsystem;
  bool low_voltage_3w = false;
  friend bool operator==(const BranchesInSubsystem&, const BranchesInSubsystem&) = default;
};
struct TiesFromSubsystem {
  std::string subsystem;
  friend bool operator==(const TiesFromSubsystem&, const TiesFromSubsystem&) = default;
};
struct Branches {
  std::vector<BranchRef> branches;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const Branches&, const Branches&) = default;
};
struct Interface {
  std::string name;
  // Absent is distinct from a rating of 0, also in comparisons.
  std::optional<double> rating_mw;
  std::vector<BranchRef> branches;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const Interface&, const Interface&) = default;
};
struct VoltageRange {
  // A default-constructed scope holds the first alternative, AllBuses, so reordering MonitorScope
  // would change this default.
  MonitorScope scope;
  double vmin = 0.0, vmax = 0.0;
  friend bool operator==(const VoltageRange&, const VoltageRange&) = default;
};
struct VoltageDeviation {
  MonitorScope scope;
  double down = 0.0;
  // Absent is kept apart from 0, so a reader of this value must check it before use.
  std::optional<double> up;
  friend bool operator==(const VoltageDeviation&, const VoltageDeviation&) = default;
};
}  // namespace monitor

using MonitorStatement =
    std::variant<monitor::BranchesInSubsystem, monitor::TiesFromSubsystem, monitor::Branches,
                 monitor::Interface, monitor::VoltageRange, monitor::VoltageDeviation>;

// Statements of all kinds share one list, which keeps their relative order.
struct MonitoredSet {
  std::vector<std::string> header;
  std::vector<MonitorStatement> statements;
  std::vector<RetainedStatement> retained;
  friend bool operator==(const MonitoredSet&, const MonitoredSet&) = default;
};

}  // namespace kelvane::tx::contingency
