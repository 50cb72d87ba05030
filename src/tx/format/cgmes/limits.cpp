// Operational limits: the limit groups of terminals and equipment, branch
// ratings, and the voltage limits of voltage levels.
#include <algorithm>
#include <cmath>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/cgmes/equipment.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;

// Unwraps a result into a new variable, or makes the enclosing function return the error at once.
// It expands to several statements and declares both `var` and `var_r`, so it must not be the
// unbraced body of an `if` or loop, and a name can be used only once per scope. A top-level comma
// in `expr` has to sit inside parentheses.
#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

namespace {


std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += ids[i];
  }
  return out;
}

}  // namespace

// Collects the limits of one class from one set. A set may mix classes, so the caller runs this
// once for each class over the same set. A limit that cannot be used is reported to the sink and
// skipped, while a property that fails to read ends the whole call with an error.
TxResult<std::optional<net::LoadingLimits>> read_loading_limits(const CgmesObjectStore& store,
                                                                std::string_view set,
                                                                std::string_view limit_class,
                                                                bool cgmes3,
                                                                CgmesFindingSink& sink) {
  using R = std::optional<net::LoadingLimits>;
  const std::string cls(limit_class);
  const auto* approx = &codes::READ_CGMES_VALUE_APPROXIMATED;
  net::LoadingLimits out;
  bool kept = false;
  for (const auto& limit : reverse_references(store, "OperationalLimit.OperationalLimitSet", set)) {
    if (object_class(store, limit) != limit_class) continue;
    const auto type = property_reference(store, limit, "OperationalLimit.OperationalLimitType");
    if (!type) {
      sink.add(cls + " `" + limit + "` has no OperationalLimitType and was not retained");
      continue;
    }
    // normalValue takes precedence, and value is read only when normalValue is absent.
    KV_TRY(normal, property_f64(store, limit, cls + ".normalValue"));
    std::optional<double> value = normal;
    if (!value) {
      KV_TRY(v, property_f64(store, limit, cls + ".value"));
      value = v;
    }
    // Written as a negated `> 0` so that NaN, for which each comparison is false, is rejected
    // together with zero and negative numbers.
    if (!value || !(*value > 0)) {
      sink.add(cls + " `" + limit +
               "` has a missing, nonfinite, or nonpositive value and was not retained");
      continue;
    }
    const auto kind = limit_type_kind(store, *type, cgmes3);
    KV_TRY(infinite, property_bool(store, *type, "OperationalLimitType.isInfiniteDuration"));
    // An explicit isInfiniteDuration overrides the kind, which decides only when the flag is
    // absent. A type of kind `tatl` with the flag set to true therefore becomes a permanent limit
    // and carries `tatl` along as its other kind.
    const bool permanent = infinite ? *infinite : kind == "patl";
    const auto name = object_name(store, limit);
    // A kind other than the limit's own is kept with it, so that CGMES
    // written from it states that kind again and reads back to the same
    // ratings.
    std::optional<std::string> other_kind;
    if (kind && !core::text::ascii_ieq(*kind, permanent ? "patl" : "tatl")) {
      other_kind = *kind;
      sink.add(cls + " `" + limit + "` uses OperationalLimitType kind `" + *kind +
                   "`; Kelvane retains it as a " + (permanent ? "permanent" : "temporary") +
                   " limit and fresh CGMES emits kind `" + *kind + "`",
               approx);
    }
    if (!permanent) {
      KV_TRY(duration, property_f64(store, *type, "OperationalLimitType.acceptableDuration"));
      // A type without acceptableDuration keeps this 0, and no finding is made for it.
      std::uint64_t seconds = 0;
      if (duration) {
        const double d = *duration;
        const std::string head =
            cls + " `" + limit +
            "` uses OperationalLimitType.acceptableDuration=" + core::num::plain(d) + " seconds";
        // Rounds to the nearest whole second with halves going away from zero: 90.4 gives 90 and
        // 90.5 gives 91. The constant is the largest double below 0.5. Adding 0.5 itself would
        // lift an input of 0.49999999999999994 to 1.0 and round it up to 1.
        const double rounded = std::copysign(std::trunc(std::fabs(d) + 0.49999999999999994), d);
        // The bound is 2^64, the first double too large for a uint64. Converting such a value
        // would be undefined behaviour, so this test has to come before the cast. A small negative
        // such as -0.3 also lands here and is reported, although it would round to zero.
        if ((d < 0 && !(d == 0)) || rounded >= 18446744073709551616.0) {
          sink.add(head +
                       ", which cannot be represented as a nonnegative whole-second duration; "
                       "Kelvane retains the limit with 0 seconds and fresh CGMES emits 0",
                   approx);
        } else {
          seconds = static_cast<std::uint64_t>(rounded);
          // Only a duration that rounding changed is reported; 900 passes silently, 899.6 is
          // reported as 900.
          if (rounded != d)
            sink.add(head + "; Kelvane rounds it to " + std::to_string(seconds) +
                         " whole seconds and fresh CGMES emits the rounded value",
                     approx);
        }
      }
      KV_TRY(fictitious, property_bool(store, limit, "IdentifiedObject.isFictitious"));
      // Temporary limits are all kept, in the order the references are returned, with no merging
      // of equal durations.
      out.temporary_limits.push_back(net::TemporaryLimit{name, *value, seconds,
                                                         fictitious.value_or(false), other_kind});
    } else if (!out.permanent_limit) {
      out.permanent_limit = *value;
      out.permanent_limit_name = name;
      out.permanent_limit_kind = other_kind;
    } else {
      sink.add("OperationalLimitSet `" + std::string(set) + "` contains several permanent " + cls +
                   " values; the smallest is retained",
               approx);
      // Value, name and kind move together so that they keep describing the same limit. With 600
      // followed by 500, the 500 limit replaces all three; on a tie the first one stays.
      if (*value < *out.permanent_limit) {
        out.permanent_limit = *value;
        out.permanent_limit_name = name;
        out.permanent_limit_kind = other_kind;
      }
    }
    kept = true;
  }
  // An empty optional, rather than an empty LoadingLimits, lets the caller tell that this class
  // contributed nothing and drop a set in which all three classes are empty.
  if (!kept) return R{};
  return R{std::move(out)};
}

// Folds the limits of all sets attached to the given identities into the branch's three ratings.
// Ratings already on the branch take part in the comparison, and those updated before a read error
// stay changed when the error is returned.
std::optional<TxError> apply_branch_limits(const CgmesObjectStore& store,
                                           const std::vector<std::string_view>& identities,
                                           net::Branch& branch, bool cgmes3, double base_kv) {
  std::vector<std::string> sets;
  for (const char* property : {"OperationalLimitSet.Terminal", "OperationalLimitSet.Equipment"})
    for (const auto& id : identities)
      for (auto& s : reverse_references(store, property, id)) sets.push_back(std::move(s));
  if (sets.empty()) return std::nullopt;
  // The same set can be reached through more than one identity or property. Sorting comes first
  // because `unique` removes only adjacent duplicates.
  std::sort(sets.begin(), sets.end());
  sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
  for (const auto& set : sets) {
    if (object_class(store, set) != "OperationalLimitSet") continue;
    for (const auto& limit :
         reverse_references(store, "OperationalLimit.OperationalLimitSet", set)) {
      const std::string cls(object_class(store, limit).value_or(""));
      if (cls != "CurrentLimit" && cls != "ActivePowerLimit" && cls != "ApparentPowerLimit")
        continue;
      const auto type = property_reference(store, limit, "OperationalLimit.OperationalLimitType");
      if (!type) continue;
      const auto kind = limit_type_kind(store, *type, cgmes3);
      // Here value is preferred and normalValue is the fallback, the reverse of the order in
      // read_loading_limits.
      auto value = property_f64(store, limit, cls + ".value");
      if (!value) return std::move(value).error();
      double v = 0;
      if (value.value()) {
        v = *value.value();
      } else {
        auto normal = property_f64(store, limit, cls + ".normalValue");
        if (!normal) return std::move(normal).error();
        v = normal.value().value_or(0.0);
      }
      // Turns amperes into three-phase MVA, so that currents compare directly with the power
      // limits, which are used as read. The constant is the square root of 3 and base_kv must be
      // in kilovolts: 1000 A at 110 kV gives about 190.5.
      if (cls == "CurrentLimit") v = v * base_kv * 1.7320508075688772 / 1000.0;
      double* rating = nullptr;
      // The kind alone picks the rating here, and isInfiniteDuration is not consulted. Kinds
      // outside these cases leave the pointer null and change nothing.
      if (kind == "patl") {
        rating = &branch.rate_a;
      } else if (kind == "tatl") {
        auto duration = property_f64(store, *type, "OperationalLimitType.acceptableDuration");
        if (!duration) return std::move(duration).error();
        // A temporary limit of at most 60 seconds feeds rate_c. Longer ones, and those with no
        // stated duration, feed rate_b, so 60 goes to rate_c and 900 to rate_b.
        rating = duration.value() && *duration.value() <= 60 ? &branch.rate_c : &branch.rate_b;
      } else if (kind == "tc" || kind == "tct") {
        rating = &branch.rate_c;
      }
      // A rating of 0 counts as not yet set. After that the smallest value wins, whichever class
      // it came from: 200 followed by 190.5 leaves 190.5.
      if (rating && (*rating == 0 || *rating > v)) *rating = v;
    }
  }
  return std::nullopt;
}

// Produces one group for each pairing of a set with a target terminal. A Terminal reference wins
// over an Equipment reference, and a set with neither is reported and skipped.
TxResult<std::vector<net::OperationalLimitGroup>> read_operational_limit_sets(
    CgmesAssemblyContext& ctx, std::uint8_t release) {
  const bool cgmes3 = release == static_cast<std::uint8_t>(CgmesRelease::Cgmes30);
  const auto& store = ctx.store;
  std::vector<net::OperationalLimitGroup> out;
  for (std::size_t i : objects_of_class(store, "OperationalLimitSet")) {
    const std::string set(object_id_at(store, i));
    std::vector<std::pair<net::ComponentId, std::uint8_t>> targets;
    if (auto terminal = property_reference(store, set, "OperationalLimitSet.Terminal")) {
      KV_TRY(target, terminal_equipment_id(store, *terminal));
      // When the terminal resolves to no equipment, the target list stays empty. The limits below
      // are still read, so their findings appear, but no group is produced.
      if (target) targets.push_back(std::move(*target));
    } else if (auto equipment = property_reference(store, set, "OperationalLimitSet.Equipment")) {
      KV_TRY(id, component_id(component_type_of_class(object_class(store, *equipment).value_or("")),
                              *equipment));
      const auto* terminals = ctx.terminals.terminals_of(*equipment);
      // A set on the equipment applies to each of its terminals: with two terminals it yields
      // groups numbered 1 and 2 that share the set's id. Equipment without known terminals still
      // gets one group, for terminal 1. Numbers are capped at 255 to fit the 8-bit field.
      const std::size_t n = terminals && !terminals->empty() ? terminals->size() : 1;
      for (std::size_t k = 0; k < n; ++k)
        targets.emplace_back(id, static_cast<std::uint8_t>(std::min<std::size_t>(k + 1, 255)));
    } else {
      ctx.sink.add("OperationalLimitSet `" + set + "` has neither a Terminal nor Equipment target");
      continue;
    }
    KV_TRY(current, read_loading_limits(store, set, "CurrentLimit", cgmes3, ctx.sink));
    KV_TRY(active, read_loading_limits(store, set, "ActivePowerLimit", cgmes3, ctx.sink));
    KV_TRY(apparent, read_loading_limits(store, set, "ApparentPowerLimit", cgmes3, ctx.sink));
    if (!current && !active && !apparent) continue;
    for (const auto& [equipment, number] : targets) {
      // The limits are copied, not moved, because the next target needs them as well. Groups start
      // out unselected.
      net::OperationalLimitGroup g{.equipment = equipment,
                                   .terminal = number,
                                   .id = set,
                                   .properties = {},
                                   .selected = false,
                                   .current_limits = current,
                                   .active_power_limits = active,
                                   .apparent_power_limits = apparent};
      out.push_back(std::move(g));
    }
  }
  return out;
}

// Works in two passes: first it gathers the tightest bounds per voltage level, then it merges them
// into the rows. A read error can occur only in the first pass, so on failure the rows are still
// untouched.
std::optional<TxError> read_voltage_limits(const CgmesObjectStore& store, std::uint8_t release,
                                           std::vector<net::VoltageLevel>& levels,
                                           CgmesFindingSink& sink) {
  const bool cgmes3 = release == static_cast<std::uint8_t>(CgmesRelease::Cgmes30);
  const auto* approx = &codes::READ_CGMES_VALUE_APPROXIMATED;
  struct Gathered {
    std::optional<double> low, high;
    std::vector<std::string> ids;
  };
  TextMap<Gathered> gathered;
  for (std::size_t i : objects_of_class(store, "VoltageLimit")) {
    const std::string limit(object_id_at(store, i));
    const auto set = property_reference(store, limit, "OperationalLimit.OperationalLimitSet");
    if (!set) {
      sink.add("VoltageLimit `" + limit + "` has no OperationalLimitSet and was not mapped");
      continue;
    }
    std::optional<std::string> level;
    if (auto terminal = property_reference(store, *set, "OperationalLimitSet.Terminal")) {
      level = terminal_container(store, *terminal);
    } else if (auto equipment = property_reference(store, *set, "OperationalLimitSet.Equipment")) {
      if (auto c = property_reference(store, *equipment, "Equipment.EquipmentContainer")) {
        // Equipment may sit in a bay, so one step up from the Bay to its VoltageLevel is taken
        // before the class check. Any other container leaves `level` empty and the limit is
        // reported below.
        if (object_class(store, *c) == "Bay")
          if (auto vl = property_reference(store, *c, "Bay.VoltageLevel")) c = std::move(vl);
        if (object_class(store, *c) == "VoltageLevel") level = std::move(c);
      }
    }
    if (!level) {
      sink.add("VoltageLimit `" + limit + "` in OperationalLimitSet `" + *set +
               "` does not target equipment or a terminal in one VoltageLevel and was not mapped");
      continue;
    }
    const auto type = property_reference(store, limit, "OperationalLimit.OperationalLimitType");
    if (!type) {
      sink.add("VoltageLimit `" + limit + "` has no OperationalLimitType and was not mapped");
      continue;
    }
    auto normal = property_f64(store, limit, "VoltageLimit.normalValue");
    if (!normal) return std::move(normal).error();
    std::optional<double> value = normal.value();
    if (!value) {
      auto v = property_f64(store, limit, "VoltageLimit.value");
      if (!v) return std::move(v).error();
      value = v.value();
    }
    if (!value || !(*value > 0)) {
      sink.add("VoltageLimit `" + limit +
               "` has no finite positive normalValue or value and was not mapped");
      continue;
    }
    const std::string kind = limit_type_kind(store, *type, cgmes3).value_or("missing");
    if (core::text::ascii_ieq(kind, "highVoltage")) {
      // The entry is created only once the kind is known to be usable, so each entry holds at
      // least one bound and one id. The lowest high limit and the highest low limit are kept:
      // highs of 420 and 415 give 415.
      auto& g = gathered[*level];
      g.high = g.high ? std::min(*g.high, *value) : *value;
      g.ids.push_back(limit);
    } else if (core::text::ascii_ieq(kind, "lowVoltage")) {
      auto& g = gathered[*level];
      g.low = g.low ? std::max(*g.low, *value) : *value;
      g.ids.push_back(limit);
    } else {
      sink.add("VoltageLimit `" + limit + "` has OperationalLimitType kind `" + kind +
               "` instead of lowVoltage or highVoltage and was not mapped");
    }
  }
  using core::num::plain;
  for (auto& row : levels) {
    const std::string& id = row.component.local_id();
    // The row's own inverted pair is cleared before merging, since otherwise it would make the
    // merged range fail as well. A row with low 420 and high 380 loses both, and the gathered
    // limits then apply on their own.
    if (row.low_voltage_limit_kv && row.high_voltage_limit_kv &&
        *row.low_voltage_limit_kv > *row.high_voltage_limit_kv) {
      sink.add("VoltageLevel `" + id + "` declares lowVoltageLimit " +
                   plain(*row.low_voltage_limit_kv) + " kV above highVoltageLimit " +
                   plain(*row.high_voltage_limit_kv) +
                   " kV; both inconsistent VoltageLevel limits were ignored",
               approx);
      row.low_voltage_limit_kv.reset();
      row.high_voltage_limit_kv.reset();
    }
    const auto it = gathered.find(id);
    if (it == gathered.end()) continue;
    const auto& g = it->second;
    const std::string ids = std::string("[").append(joined(g.ids)) + "]";
    // Gathered limits that contradict each other are dropped as a pair, leaving the row's own
    // limits in place.
    if (g.low && g.high && *g.low > *g.high) {
      sink.add("VoltageLimit records " + ids + " for VoltageLevel `" + id +
               "` form an inconsistent pair: low " + plain(g.low.value_or(0)) +
               " kV is above high " + plain(g.high.value_or(0)) + " kV; the pair was not mapped");
      continue;
    }
    // The merge works on copies, so the row changes only after the result passes the check below.
    // A bound missing on one side is taken from the other.
    auto low = row.low_voltage_limit_kv;
    if (g.low) low = low ? std::max(*low, *g.low) : *g.low;
    auto high = row.high_voltage_limit_kv;
    if (g.high) high = high ? std::min(*high, *g.high) : *g.high;
    // For example, a row of 380 to 420 with a gathered high of 370 would merge to 380 to 370, so
    // the row keeps 380 to 420. Equal bounds are accepted.
    if (low && high && *high < *low) {
      sink.add("VoltageLimit records " + ids + " conflict with the valid VoltageLevel `" + id +
               "` range; the VoltageLimit records were not mapped");
      continue;
    }
    row.low_voltage_limit_kv = low;
    row.high_voltage_limit_kv = high;
    // Reported for each row that reaches the merge, even when its own limits were already the
    // tighter ones and did not change.
    sink.add("VoltageLimit records " + ids + " were combined with VoltageLevel `" + id +
                 "` into its most restrictive valid lowVoltageLimit/highVoltageLimit pair; fresh "
                 "CGMES emission writes the resulting VoltageLevel fields rather than the "
                 "individual VoltageLimit records",
             approx);
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::format::cgmes::read
