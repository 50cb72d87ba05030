// The lowering readiness check and the terminal rules the lowering shares.
#include <cmath>

#include "core/error/error.hpp"
#include "core/json/writer.hpp"
#include "core/table/text_hasher.hpp"
#include "kelvane/transform/findings.hpp"
#include "kelvane/transform/lowering.hpp"

namespace kelvane::transform {

namespace detail {

// Builds the finding from its registry entry and attaches the target only when one is given;
// network-wide findings, such as a bad base or a missing phase reference, carry none. Every check
// below reports through here. A target that check_target rejects ends the process, so new callers
// must keep to short pointers built by the helpers below.
Diagnostic make_finding(const DiagnosticInfo& entry, std::string_view message,
                        std::optional<std::string> target) {
  Diagnostic d = Diagnostic::from_entry(entry, message);
  if (!target) return d;
  // The diagnostic is moved into the check and comes back inside the result, so d must not be read
  // after this line.
  auto targeted = core::diagnostic::check_target(std::move(d), std::move(*target));
  // The pointers made here are short and free of NUL.
  if (!targeted.ok()) std::abort();
  return std::move(targeted).value();
}

// Builds a slash-separated path to a table row from its zero-based position, so pointer("buses",
// 4) gives "/buses/4". Using the position instead of the name keeps rows with equal names apart.
std::string pointer(std::string_view table, std::size_t position) {
  std::string out = "/";
  out += table;
  out += '/';
  out += std::to_string(position);
  return out;
}

// Extends the row path by one field: pointer("lines", 2, "linecode") gives "/lines/2/linecode".
// Nothing is escaped, and the callers here pass literal table and field names that hold no slash.
std::string pointer(std::string_view table, std::size_t position, std::string_view field) {
  std::string out = pointer(table, position);
  out += '/';
  out += field;
  return out;
}

}  // namespace detail

using namespace detail;
namespace dm = dist::model;

// Serves as the key function of the bus and linecode indexes, so both the insert and the lookup
// must go through it. It does not depend on the locale, and the bytes of a UTF-8 sequence stay as
// they are, so accented letters that differ in case remain different names.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

// Compares without building lowered copies. Its folding has to stay the same as that of
// ascii_lower, or two bus names could match here yet resolve differently through BusLookup.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The finiteness test is what rejects positive infinity; NaN would already fail the comparison.
bool finite_positive(double v) {
  return std::isfinite(v) && v > 0.0;
}

}  // namespace

// The union runs over the whole network, not per bus: if one bus grounds "4", then "4" is in the
// set that is applied to terminals of all buses. Duplicates collapse in the set.
GroundedNames grounded_terminal_names(const std::vector<dm::DistBus>& buses) {
  GroundedNames out;
  for (const auto& bus : buses)
    for (const auto& name : bus.grounded) out.insert(name);
  return out;
}

// Tests the literal names first, then the bus's own grounded list, then the network-wide set. A
// null bus skips the middle step, so callers may pass the result of a failed lookup. The
// comparison is exact, unlike that of bus ids, which ignores case.
bool terminal_is_inactive(std::string_view name, const dm::DistBus* bus,
                          const GroundedNames& grounded) {
  if (name == "0" || name == "n" || name == "N") return true;
  if (bus != nullptr)
    for (const auto& g : bus->grounded)
      if (g == name) return true;
  return grounded.find(name) != grounded.end();
}

// Returns positions in the original map, not in the filtered list, so they can index whatever is
// ordered like the map. With {"n", "1", "2", "3"} the result is {1, 2, 3}.
std::vector<std::size_t> active_terminal_indices(const dm::TerminalMap& map, const dm::DistBus* bus,
                                                 const GroundedNames& grounded) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < map.size(); ++i)
    if (!terminal_is_inactive(map[i], bus, grounded)) out.push_back(i);
  return out;
}

// The exact complement of active_terminal_indices for the same arguments: each position lands in
// one of the two lists. With {"n", "1", "2", "3"} the result is {0}.
std::vector<std::size_t> inactive_terminal_indices(const dm::TerminalMap& map,
                                                   const dm::DistBus* bus,
                                                   const GroundedNames& grounded) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < map.size(); ++i)
    if (terminal_is_inactive(map[i], bus, grounded)) out.push_back(i);
  return out;
}

namespace {

// Gives the size of active_terminal_indices without building the list. The conductor checks below
// compare it with 3, so a four-wire map {"1", "2", "3", "n"} counts as three phase.
std::size_t active_count(const dm::TerminalMap& map, const dm::DistBus* bus,
                         const GroundedNames& grounded) {
  std::size_t n = 0;
  for (const auto& name : map)
    if (!terminal_is_inactive(name, bus, grounded)) ++n;
  return n;
}

}  // namespace

// Filters each side by its own bus and then compares the remaining names pairwise. {"1", "2", "3",
// "n"} agrees with {"1", "2", "3"} because the neutral drops out, while {"2", "1", "3"} does not,
// since order matters. Two maps with no active names agree.
bool phase_maps_agree(const dm::DistBus* from_bus, const dm::TerminalMap& from,
                      const dm::DistBus* to_bus, const dm::TerminalMap& to,
                      const GroundedNames& grounded) {
  // The views point into the caller's maps, which outlive this call, so no names are copied.
  std::vector<std::string_view> a, b;
  for (const auto& name : from)
    if (!terminal_is_inactive(name, from_bus, grounded)) a.push_back(name);
  for (const auto& name : to)
    if (!terminal_is_inactive(name, to_bus, grounded)) b.push_back(name);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!ascii_iequal(a[i], b[i])) return false;
  return true;
}

// emplace leaves an existing key alone, so of several ids that differ only in case the earliest
// row wins. The object keeps a pointer to the vector, which must outlive it and must not change
// while the lookup is in use, because the stored positions and returned pointers refer to its
// rows.
BusLookup::BusLookup(const std::vector<dm::DistBus>& buses) : buses_(&buses) {
  for (std::size_t i = 0; i < buses.size(); ++i) first_.emplace(ascii_lower(buses[i].id), i);
}

std::optional<std::size_t> BusLookup::position(std::string_view name) const {
  auto it = first_.find(ascii_lower(name));
  if (it == first_.end()) return std::nullopt;
  return it->second;
}

// Returns a pointer into the caller's bus vector, or null for an unknown name.
const dm::DistBus* BusLookup::find(std::string_view name) const {
  auto p = position(name);
  return p ? &(*buses_)[*p] : nullptr;
}

// Returns the first reason found, so a transformer with several problems yields one finding, not
// several. Reasons are worded to follow the transformer's name, as in "transformer T1 has 1
// phases; ...". On success the two pointers refer to the windings inside t, in table order, and
// are valid only as long as t is.
TransformerShape check_transformer_shape(const BusLookup& buses, const dm::DistTransformer& t,
                                         const GroundedNames& grounded) {
  if (t.phases != 3)
    return "has " + std::to_string(t.phases) + " phases; only a three phase transformer lowers";
  // Must come before the windings are indexed below.
  if (t.windings.size() != 2)
    return "has " + std::to_string(t.windings.size()) +
           " windings; only a two winding transformer lowers";
  const dm::DistWinding& w0 = t.windings[0];
  const dm::DistWinding& w1 = t.windings[1];
  // Equal connections are refused, so wye-wye and delta-delta transformers do not lower; the two
  // windings have to differ.
  if (w0.conn == w1.conn)
    return "states a " + std::string(dm::text(w0.conn)) + "-" + std::string(dm::text(w1.conn)) +
           " connection; only wye_delta and delta_wye lower, with their representable thirty "
           "degree shift";
  // Both windings pass the same tests, and the first winding's failure is the one reported. The
  // bus must resolve before its terminals are counted, since its own grounded list takes part in
  // the count. A grounded wye map of four names with one neutral still counts three.
  for (const dm::DistWinding* w : {&w0, &w1}) {
    const dm::DistBus* bus = buses.find(w->bus);
    if (bus == nullptr) return "references unknown bus " + w->bus;
    const std::size_t n = active_count(w->terminal_map, bus, grounded);
    if (n != 3)
      return "winding on bus " + w->bus + " maps " + std::to_string(n) +
             " active conductors; a full three phase map is required";
    if (!finite_positive(w->v_ref))
      return "winding on bus " + w->bus + " has no finite positive voltage rating";
    // Zero resistance is accepted here, whereas voltage rating, tap and power rating must be
    // strictly positive. The negated form also catches NaN.
    if (!(std::isfinite(w->r_pct) && w->r_pct >= 0.0))
      return "winding on bus " + w->bus + " has no finite nonnegative resistance";
    if (!finite_positive(w->tap)) return "winding on bus " + w->bus + " has no finite positive tap";
  }
  if (!finite_positive(w0.s_rating)) return std::string("has no finite positive power rating");
  if (!finite_positive(w1.s_rating))
    return std::string("has no finite positive low winding power rating");
  // Only the first reactance entry is examined, and the empty test has to come first to make
  // reading it valid. Zero is accepted.
  if (t.xsc_pct.empty() || !(std::isfinite(t.xsc_pct[0]) && t.xsc_pct[0] >= 0.0))
    return std::string("states no finite short circuit reactance");
  return std::make_pair(&w0, &w1);
}

// A report with no findings is ready, and findings of lower severity do not block. The result is
// computed on each call, so it follows later changes to the findings.
bool LoweringReadiness::ready() const {
  for (const auto& f : findings)
    if (f.is_error()) return false;
  return true;
}

namespace {

// Buses: nonuniform phase voltage bounds cannot be balanced, and lowering
// starts with three active phase terminals; neutral conductors ask for Kron
// reduction first.
void check_bus_conductors(const dm::MulticonductorNetworkTables& net, const GroundedNames& grounded,
                          std::vector<std::string>& approximations, std::vector<Diagnostic>& out) {
  // Collected across all buses so that neutrals give one approximation and one finding for the
  // network, not one per bus.
  bool neutral = false;
  for (std::size_t i = 0; i < net.buses.size(); ++i) {
    const dm::DistBus& bus = net.buses[i];
    // Per-phase bounds count as a problem only when the bus has no single bound for the same
    // limit; with v_min present, v_min_phase is not reported. The lower and upper limits are
    // judged separately but share one finding.
    if ((bus.bounds->v_min_phase && !bus.v_min) || (bus.bounds->v_max_phase && !bus.v_max))
      out.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_OBJECT,
          "bus " + bus.id +
              " has nonuniform phase voltage bounds that a balanced bus cannot represent",
          pointer("buses", i)));
    // Three active terminals is the accepted case and falls through the chain below without a
    // finding. A bus with {"1", "2", "3", "n"} gives n = 3 against a size of 4, so it only sets
    // the neutral flag. Two terminals get a code of their own, and other counts share one.
    const std::size_t n = active_count(bus.terminals, &bus, grounded);
    if (n < bus.terminals.size()) neutral = true;
    const std::string target = pointer("buses", i, "terminals");
    if (n <= 1)
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_CONDUCTOR_SET,
                                 "bus " + bus.id + " has " + std::to_string(n) +
                                     " active terminal; multiconductor to balanced lowering "
                                     "starts with three phase input",
                                 target));
    else if (n == 2)
      out.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_AMBIGUOUS_TERMINAL_MAP,
          "bus " + bus.id +
              " has two active terminals; no unique positive sequence projection is defined",
          target));
    else if (n >= 4)
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_CONDUCTOR_SET,
                                 "bus " + bus.id + " has " + std::to_string(n) +
                                     " active terminals; multiconductor to balanced lowering "
                                     "starts with three phase input",
                                 target));
  }
  if (neutral) {
    approximations.push_back(
        "Kron reduction of neutral conductor before sequence transform");
    out.push_back(
        make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_KRON_REDUCTION_REQUIRED,
                     "neutral conductors require Kron reduction before the sequence transform"));
  }

}

// A three phase voltage source is the phase reference.
void check_phase_reference(const dm::MulticonductorNetworkTables& net, const BusLookup& buses, const GroundedNames& grounded,
                           std::vector<Diagnostic>& out) {
  bool reference = false;
  for (const auto& source : net.sources) {
    // One source with exactly three active conductors is enough, so the scan stops there. A source
    // whose bus is unknown can still qualify, because the count accepts a null bus.
    if (active_count(source.terminal_map, buses.find(source.bus), grounded) == 3) {
      reference = true;
      break;
    }
  }
  if (!reference)
    out.push_back(
        make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_MISSING_PHASE_REFERENCE,
                     "multiconductor to balanced lowering requires a three phase voltage source "
                     "reference"));

}

// Each line end must map three active phase conductors.
void check_line_ends(const dm::MulticonductorNetworkTables& net, const BusLookup& buses, const GroundedNames& grounded, std::vector<Diagnostic>& out) {
  // The two ends are checked independently, so one line can yield two findings. The field name in
  // each pair serves both as message text and as the last part of the target, and therefore has to
  // match the map at the same position in the maps array.
  for (std::size_t i = 0; i < net.lines.size(); ++i) {
    const dm::DistLine& line = net.lines[i];
    const std::pair<std::string_view, const dm::DistBus*> ends[2] = {
        {"terminal_map_from", buses.find(line.bus_from)},
        {"terminal_map_to", buses.find(line.bus_to)}};
    const dm::TerminalMap* maps[2] = {&line.terminal_map_from, &line.terminal_map_to};
    for (int e = 0; e < 2; ++e) {
      const std::size_t n = active_count(*maps[e], ends[e].second, grounded);
      if (n != 3)
        out.push_back(make_finding(
            codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_CONDUCTOR_SET,
            "line " + line.name + " " + std::string(ends[e].first) + " has " + std::to_string(n) +
                " active terminal(s); balanced branch lowering requires three active phase "
                "conductors",
            pointer("lines", i, ends[e].first)));
    }
  }

}

// Each line's linecode must exist, match its terminal maps and carry square
// conductor matrices.
void check_line_codes(const dm::MulticonductorNetworkTables& net, std::vector<Diagnostic>& out) {
  // Indexed by lowered name, like the buses, and the first linecode of a given name is kept.
  core::table::TextHashMap<std::size_t> linecodes;
  for (std::size_t k = 0; k < net.linecodes.size(); ++k)
    linecodes.emplace(ascii_lower(net.linecodes[k].name), k);
  for (std::size_t i = 0; i < net.lines.size(); ++i) {
    const dm::DistLine& line = net.lines[i];
    const std::string target = pointer("lines", i, "linecode");
    auto it = linecodes.find(ascii_lower(line.linecode));
    // The code cannot be examined without a match, so the line's remaining checks are skipped.
    if (it == linecodes.end()) {
      out.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_LINECODE,
          "line " + line.name + " references unknown linecode `" + line.linecode + "`", target));
      continue;
    }
    const dm::DistLineCode& code = net.linecodes[it->second];
    const std::uint64_t n = code.n_conductors;
    // Compares against the full terminal maps, neutrals included, unlike the check of line ends,
    // which counts active conductors. A four-conductor code with {"1", "2", "3", "n"} at both ends
    // passes here with 4 = 4 and there with 3 = 3.
    if (n != line.terminal_map_from.size() || n != line.terminal_map_to.size()) {
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_LINECODE_TERMINAL_MISMATCH,
                                 "line " + line.name + " uses linecode " + code.name + " with " +
                                     std::to_string(n) +
                                     " conductor(s), but its terminal maps have " +
                                     std::to_string(line.terminal_map_from.size()) + " and " +
                                     std::to_string(line.terminal_map_to.size()) + " terminal(s)",
                                 target));
      continue;
    }
    // Requires n rows of n entries each, so an absent (empty) matrix fails for any n above zero.
    // Rows are tested one by one because a matrix is nested rows that may differ in length.
    const auto square = [n](const dm::Matrix& m) {
      if (m.size() != n) return false;
      for (const auto& row : m)
        if (row.size() != n) return false;
      return true;
    };
    // The finding is about the code but targets the line that uses it, so a bad code shared by
    // three lines is reported three times, and a code no line uses is not checked.
    if (!square(code.r_series) || !square(code.x_series) || !square(code.g_from) ||
        !square(code.b_from) || !square(code.g_to) || !square(code.b_to))
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_LINECODE_MATRIX,
                                 "linecode " + code.name + " does not carry square " +
                                     std::to_string(n) + " conductor matrices",
                                 target));
  }

}

// Switches: open ones are dropped; a closed one merges its buses, which must
// exist, map identical conductors, and not join two sources or different
// voltage bounds; its finite ampacity would be lost.
void check_switches(const dm::MulticonductorNetworkTables& net, const BusLookup& buses, const GroundedNames& grounded, std::vector<Diagnostic>& out) {
  // Matches the source's bus name with ASCII case ignored, the same rule BusLookup applies.
  const auto has_source_on = [&](std::string_view bus) {
    for (const auto& s : net.sources)
      if (ascii_iequal(s.bus, bus)) return true;
    return false;
  };
  for (std::size_t i = 0; i < net.switches.size(); ++i) {
    const dm::DistSwitch& sw = net.switches[i];
    const std::string target = pointer("switches", i);
    // An open switch merges nothing, so its buses, maps and ratings are not examined; the finding
    // only records that it is dropped.
    if (sw.open) {
      out.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_DROPPED_OPEN_SWITCH,
          "open switch " + sw.name + " is dropped by multiconductor to balanced lowering", target));
      continue;
    }
    if (sw.i_max) {
      bool finite = false;
      // One finite entry is enough: {inf, inf, 400} counts as rated, while a list of infinities
      // does not. An empty list has no limit to lose.
      for (double v : *sw.i_max) finite = finite || std::isfinite(v);
      if (finite)
        out.push_back(make_finding(
            codes::TRANSFORM_MULTI_TO_BALANCED_RATED_CLOSED_SWITCH,
            "closed switch " + sw.name +
                " carries a finite ampacity; merging its buses would remove the branch flow the "
                "limit constrains",
            target));
    }
    const dm::DistBus* from = buses.find(sw.bus_from);
    const dm::DistBus* to = buses.find(sw.bus_to);
    // When both names are unknown, only the from side is named. The skip is required, as the bound
    // comparisons below dereference both pointers.
    if (from == nullptr || to == nullptr) {
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                                 "switch " + sw.name + " references unknown bus " +
                                     (from == nullptr ? sw.bus_from : sw.bus_to),
                                 target));
      continue;
    }
    // A mismatch does not end the checks, so a source or bound conflict on the same switch is
    // reported as well.
    if (!phase_maps_agree(from, sw.terminal_map_from, to, sw.terminal_map_to, grounded))
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_SWITCH_TERMINAL_MISMATCH,
                                 "closed switch " + sw.name +
                                     " does not map identical conductors on both ends, so its "
                                     "buses are not electrically identical",
                                 target));
    // A switch with both ends on one bus merges nothing, so there is no pair to conflict. Without
    // this skip, one on a source bus would be reported as joining two sources.
    if (ascii_iequal(sw.bus_from, sw.bus_to)) continue;
    if (has_source_on(sw.bus_from) && has_source_on(sw.bus_to))
      out.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_SWITCH_MERGE_CONFLICT,
          "closed switch " + sw.name + " joins two buses that both carry voltage source references",
          target));
    // A bound missing on either side is no conflict. The tolerance is relative for magnitudes
    // above 1 and absolute below it, and covers only rounding noise: 0.95 against 0.94 differs by
    // 0.01, far above the limit of about 2.2e-16, and is reported.
    const auto bound_conflict = [&](const std::optional<double>& a, const std::optional<double>& b,
                                    std::string_view what) {
      if (!a || !b) return;
      const double x = *a, y = *b;
      const double scale = std::max({std::fabs(x), std::fabs(y), 1.0});
      if (std::fabs(x - y) > scale * 2.220446049250313e-16)
        out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_SWITCH_MERGE_CONFLICT,
                                   "closed switch " + sw.name + " joins buses stating different " +
                                       std::string(what) + " bounds (" + num(x) + " and " + num(y) +
                                       ")",
                                   target));
    };
    bound_conflict(from->v_min, to->v_min, "v_min");
    bound_conflict(from->v_max, to->v_max, "v_max");
  }

}

// Transformers of a shape the balanced branch cannot carry, and untyped
// objects, which cannot be lowered.
void check_transformers_and_untyped(const dm::MulticonductorNetworkTables& net, const BusLookup& buses,
                                    const GroundedNames& grounded, std::vector<Diagnostic>& out) {
    for (std::size_t i = 0; i < net.transformers.size(); ++i) {
    const auto shape = check_transformer_shape(buses, net.transformers[i], grounded);
    // The variant holds a string only when the shape was refused; the accepted pair of windings is
    // not needed here.
    if (const auto* reason = std::get_if<std::string>(&shape))
      out.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_TRANSFORMER,
                                 "transformer " + net.transformers[i].name + " " + *reason,
                                 pointer("transformers", i)));
  }

  // Each untyped object is reported, whatever its class, since the lowering has no typed fields to
  // read from it.
  for (std::size_t i = 0; i < net.untyped.size(); ++i) {
    const dm::UntypedObject& u = net.untyped[i];
    out.push_back(make_finding(
        codes::TRANSFORM_MULTI_TO_BALANCED_UNSUPPORTED_OBJECT,
        u.class_name + " " + u.name + " is preserved as an untyped object and cannot be lowered",
        pointer("untyped", i)));
  }
}

}  // namespace

// Runs the checks in a fixed order, which is also the order of the findings: base, buses, phase
// reference, line ends, linecodes, switches, transformers, untyped objects. No check stops the
// next, so one call shows all of their findings.
LoweringReadiness check_lowering_readiness(const dm::MulticonductorNetwork& network,
                                           double base_mva) {
  const auto& net = network.tables();
  LoweringReadiness report;
  report.base_mva = base_mva;
  report.assumptions.push_back("sequence transform convention: FortescuePowerInvariant");
  // An alias into the report, so each check appends straight to the result.
  auto& out = report.findings;
  // Computed once and shared by the checks, so that they agree on which terminals are active and
  // how bus names resolve. The lookup points into the network's tables and does not leave this
  // function.
  const GroundedNames grounded = grounded_terminal_names(net.buses);
  const BusLookup buses(net.buses);

  // A bad base is reported, but the later checks still run because none of them uses it. The
  // report keeps the value as given, even NaN.
  if (!finite_positive(base_mva))
    out.push_back(make_finding(
        codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_BASE_MVA,
        "base_mva must be positive and finite for multiconductor to balanced lowering; got " +
            num(base_mva)));

  check_bus_conductors(net, grounded, report.approximations, out);
  check_phase_reference(net, buses, grounded, out);
  check_line_ends(net, buses, grounded, out);
  check_line_codes(net, out);
  check_switches(net, buses, grounded, out);
  check_transformers_and_untyped(net, buses, grounded, out);
  return report;
}

// An error here means only that the value is of the wrong kind. Problems within a multiconductor
// network come back as findings inside a successful result, so callers must also ask ready().
core::error::Result<LoweringReadiness> lowering_readiness(const ModuleValue& value,
                                                          double base_mva) {
  const auto* network = value.get_if<dm::MulticonductorNetwork>();
  if (network == nullptr)
    return core::error::Error::from_registry(
        codes::TRANSFORM_MULTI_TO_BALANCED_WRONG_MODEL_KIND,
        "the module carries a " + std::string(value.type_name()) +
            " value; the balanced lowering takes a multiconductor network");
  return check_lowering_readiness(*network, base_mva);
}

core::json::Value finding_json(const Diagnostic& finding) {
  core::json::Value::Object o;
  o.insert_or_assign("code", core::json::Value(std::string(finding.code())));
  o.insert_or_assign("message", core::json::Value(finding.message()));
  o.insert_or_assign(
      "severity",
      core::json::Value(std::string(core::diagnostic::severity_text(finding.severity()))));
  // The key is written even without a target, with a null value, so readers can rely on all four
  // keys.
  o.insert_or_assign("target",
                     finding.target() ? core::json::Value(*finding.target()) : core::json::Value());
  return core::json::Value(std::move(o));
}

std::string readiness_json(const LoweringReadiness& report) {
  std::string out;
  {
    // The inner block ends the writer's life before the string it writes into is returned.
    core::json::Writer w(out);
    w.begin_object();
    // The keys are sorted by hand, so a new key has to be inserted at its alphabetical place to
    // keep the documented order.
    w.key("approximations");
    w.begin_array();
    for (const auto& a : report.approximations) w.string(a);
    w.end_array();
    w.key("assumptions");
    w.begin_array();
    for (const auto& a : report.assumptions) w.string(a);
    w.end_array();
    w.key("base_mva");
    // JSON has no form for NaN or infinity, so a base that is not finite is written as null; the
    // finding about it still appears under "diagnostics".
    if (std::isfinite(report.base_mva))
      w.f64(report.base_mva);
    else
      w.null();
    w.key("convention");
    w.string(kConventionText);
    w.key("diagnostics");
    w.begin_array();
    for (const auto& f : report.findings) w.value(finding_json(f));
    w.end_array();
    w.key("ready");
    w.boolean(report.ready());
    w.end_object();
  }
  return out;
}

}  // namespace kelvane::transform
