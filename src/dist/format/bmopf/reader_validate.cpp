// Semantic validation of a BMOPF document: dangling references, array
// lengths against terminal counts, matrix indices, bounds and profiles, each
// reported as READ.BMOPF.SEMANTIC_INVALID. The document is only read.
#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;

namespace {

// Reads an unsigned decimal index. One leading "+" is dropped, so "+3" gives 3, while "", "+",
// "-1" and "1a" give nullopt. Callers treat nullopt as "not an index".
std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, because unsigned arithmetic would wrap silently. The
    // bound is derived from v * 10 + d <= max, so a v that passes can take the digit d without
    // wrapping.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string allowed_text(std::span<const std::size_t> allowed) {
  std::string s = "[";
  for (std::size_t k = 0; k < allowed.size(); ++k) {
    if (k) s += ", ";
    s += std::to_string(allowed[k]);
  }
  return s + "]";
}

// A bus's terminal names, sorted once per bus for the elements that name it.
using SortedNames = std::vector<std::string_view>;

// Matrix names that may precede "_i_j" in a key. The match in bad_indices is exact, so a matrix
// missing from this list has its indices left unchecked.
constexpr std::string_view kMatrixPrefixes[] = {
    "B", "G", "G_to", "B_to", "G_from", "B_from", "G_shunt", "B_shunt", "R_series", "X_series"};

// State of one validation pass. walk() visits the tree and calls object_checks() on every nonempty
// object, and the check methods look up other records through doc. The caches hold pointers and
// text views into the document, so it must outlive the pass and stay unchanged during it.
// validate_semantics() fills the fields by position, so their order matters.
struct Walk {
  const Value& doc;
  collect::Findings& findings;
  // Decides which terminals count as conductors. It is built once from the document's
  // terminal_conventions and shared by all elements.
  ConductorRoles roles;
  // Keyed by the address of the bus record, so buses from the "bus" and "dc_bus" tables share this
  // map without clashing even when their names are equal.
  std::unordered_map<const Value*, SortedNames> bus_names;
  // Out-of-range keys of a referenced line code, per dimension asked.
  std::map<std::pair<const Value*, std::size_t>, std::vector<std::string_view>> linecode_keys;

  void report(std::string_view target, std::string_view message) {
    report_semantic_invalid(findings, target, message);
  }
  // Shorthand for check_array_length() with a single allowed length. An absent or scalar field
  // passes.
  void length(const Value& e, std::string_view key, std::size_t a, std::string_view path) {
    const std::size_t allowed[] = {a};
    check_array_length(findings, e, key, allowed, path);
  }
  std::size_t count(const std::vector<std::string_view>& names) { return roles.count(names); }
  std::vector<std::string_view> bad_indices(const Value& object, std::size_t n);
  void matrix_indices(const Value& object, std::size_t n, std::string_view path);
  void bus_reference(const Value& e, std::string_view table, std::string_view ref,
                     std::string_view map, std::string_view path);
  void object_checks(const Value& o, const std::string& path);
  void branch_checks(const Value& o, const std::string& path,
                     const std::vector<std::string_view>& tmf);
  void terminal_map_checks(const Value& o, const std::string& path,
                           const std::vector<std::string_view>& tm, std::size_t c);
  void cost_checks(const Value& o, const std::string& path);
  void no_load_shunt_checks(const Value& o, const std::string& path);
  void tap_checks(const Value& o, const std::string& path);
  void dc_checks(const Value& o, const std::string& path,
                 const std::vector<std::string_view>& tmf);
  void time_series_checks(const Value& o, const std::string& path);
  void short_circuit_checks(const Value& o, const std::string& path);
  void walk(const Value& v, std::string& path);
};

void Walk::matrix_indices(const Value& object, std::size_t n, std::string_view path) {
  for (auto key : bad_indices(object, n))
    report(std::string(path) + "." + std::string(key),
           "matrix index exceeds conductor dimension " + std::to_string(n));
}

// Returns the keys of the form prefix_i_j whose indices fall outside 1..n. Keys of any other form
// are skipped without a finding, since an object also holds ordinary fields. The views point into
// the object's own keys.
std::vector<std::string_view> Walk::bad_indices(const Value& object, std::size_t n) {
  std::vector<std::string_view> out;
  if (!object.is_object()) return out;
  for (const auto& m : object.as_object()) {
    std::string_view key = m.key;
    if (key.empty() || (key[0] != 'B' && key[0] != 'G' && key[0] != 'R' && key[0] != 'X')) continue;
    const std::size_t b = key.rfind('_');
    // An underscore at position 0 leaves no room for a prefix, and b - 1 below would wrap around.
    if (b == std::string_view::npos || b == 0) continue;
    const std::size_t a = key.rfind('_', b - 1);
    if (a == std::string_view::npos) continue;
    // Splitting at the last two underscores keeps prefixes that contain one themselves: "G_to_1_2"
    // gives "G_to", 1 and 2. A key such as "G_to_2" splits into "G", "to" and "2", and is skipped
    // because "to" is not a number.
    const std::string_view prefix = key.substr(0, a);
    bool known = false;
    for (auto p : kMatrixPrefixes)
      if (prefix == p) known = true;
    if (!known) continue;
    auto i = parse_unsigned(key.substr(a + 1, b - a - 1));
    auto j = parse_unsigned(key.substr(b + 1));
    if (!i || !j) continue;
    // Indices start at 1, so 0 is out of range too. With n = 3, "R_series_3_1" passes and
    // "R_series_4_1" is returned.
    if (*i == 0 || *j == 0 || *i > n || *j > n) out.push_back(m.key);
  }
  return out;
}

// Checks that the record named by e[ref] exists in the given table and that each terminal in
// e[map] is one of its terminal_names. An absent or non-string reference returns quietly, which
// lets callers try every reference field on every object.
void Walk::bus_reference(const Value& e, std::string_view table, std::string_view ref,
                         std::string_view map, std::string_view path) {
  if (!e.is_object()) return;
  const Value* id = e.get(ref);
  if (!id || !id->is_string()) return;
  const Value* t = doc.get(table);
  const Value* record = t ? t->get(id->as_string()) : nullptr;
  if (!record) {
    report(std::string(path) + "." + std::string(ref), "referenced bus does not exist");
    return;
  }
  // The names are collected and sorted on the first reference to a bus and reused afterwards. The
  // sort is required by the binary search below.
  auto [it, fresh] = bus_names.try_emplace(record);
  if (fresh) {
    it->second = string_elements(record->get("terminal_names"));
    std::sort(it->second.begin(), it->second.end());
  }
  const SortedNames& names = it->second;
  std::vector<std::string_view> terms;
  // A map may be a single string or an array of strings. An absent map gives no terms and no
  // finding here.
  if (const Value* mv = e.get(map)) {
    if (mv->is_string())
      terms.push_back(mv->as_string());
    else
      terms = string_elements(mv);
  }
  if (terms.empty()) return;
  for (auto t2 : terms) {
    // "g" is accepted on every bus, whether or not the bus lists it.
    if (t2 == "g" || std::binary_search(names.begin(), names.end(), t2)) continue;
    report(std::string(path) + "." + std::string(map),
           "terminal " + std::string(t2) + " does not exist on bus " + id->as_string());
  }
}

// A line or switch: its to-side map, matrix indices and ratings by its
// conductors, and its line code found with indices in range.
void Walk::branch_checks(const Value& o, const std::string& path,
                         const std::vector<std::string_view>& tmf) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  // The number of from-side terminals sets the dimension for everything below, so a branch without
  // terminal_map_from is not measured at all, and its linecode is not looked up either.
  if (o.get("terminal_map_from") && (starts("line.") || starts("switch."))) {
    const std::size_t n = tmf.size();
    length(o, "terminal_map_to", n, path);
    matrix_indices(o, n, path);
    length(o, "i_max", n, path);
    // s_max has one entry per counted conductor, while i_max has one per terminal. Without
    // conventions, a map of 1, 2, 3, n expects 4 entries in i_max and 3 in s_max.
    length(o, "s_max", count(tmf), path);
    if (const Value* lc = o.get("linecode"); lc && lc->is_string()) {
      const Value* table = doc.get("linecode");
      const Value* record = table ? table->get(lc->as_string()) : nullptr;
      if (record && record->is_object()) {
        // The dimension is part of the cache key because one line code can be named by branches of
        // different sizes: a key "R_series_4_4" is in range for 4 conductors but not for 3. The
        // scan is cached, but the findings are still reported for each branch under its own path.
        auto [it, fresh] = linecode_keys.try_emplace({record, n});
        if (fresh) it->second = bad_indices(*record, n);
        for (auto key : it->second)
          report(path + ".linecode." + std::string(key),
                 "matrix index exceeds conductor dimension " + std::to_string(n));
      } else
        report(path, "referenced linecode does not exist");
    }
  }
}

// An element of one terminal map: the per-terminal or per-conductor
// arrays of sources, loads (by their configuration) and generators.
void Walk::terminal_map_checks(const Value& o, const std::string& path,
                               const std::vector<std::string_view>& tm, std::size_t c) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  if (o.get("terminal_map")) {
    matrix_indices(o, tm.size(), path);
    if (starts("voltage_source.")) {
      length(o, "v_magnitude", tm.size(), path);
      length(o, "v_angle", tm.size(), path);
      for (auto k : {"p_min", "p_max", "cost", "energy_cost_rate"}) length(o, k, c, path);
    } else if (starts("load.")) {
      // The conductor count c applies when the configuration is absent or not one of the three
      // names below.
      std::size_t d = c;
      if (const Value* cf = o.get("configuration"); cf && cf->is_string()) {
        const std::string& s = cf->as_string();
        const std::size_t n = tm.size();
        // WYE leaves out one terminal, so 4 terminals give 3 entries. DELTA has one entry per pair
        // of terminals, so 3 give 3 and 2 give 1. Both go by the number of terminals, not by their
        // roles. The test for n == 0 keeps the unsigned n - 1 from wrapping.
        if (s == "WYE")
          d = n == 0 ? 0 : n - 1;
        else if (s == "DELTA")
          d = n == 0 ? 0 : n * (n - 1) / 2;
        else if (s == "SINGLE_PHASE")
          d = 1;
      }
      for (auto k : {"p_nom", "q_nom", "v_nom", "alpha_p", "alpha_i", "alpha_z", "beta_p", "beta_i",
                     "beta_z", "gamma_p", "gamma_q"})
        length(o, k, d, path);
    } else if (starts("generator.") || starts("ibr.")) {
      for (auto k : {"p_min", "p_max", "q_min", "q_max", "s_max", "cost", "energy_cost_rate"})
        length(o, k, c, path);
      // i_max may be given with or without the uncounted terminals: for 1, 2, 3, n without
      // conventions, both 3 and 4 entries are accepted.
      const std::size_t allowed[] = {c, tm.size()};
      check_array_length(findings, o, "i_max", allowed, path);
    }
  }
}

// Cost and energy cost rate agree entry by entry.
void Walk::cost_checks(const Value& o, const std::string& path) {
  const Value* cost = o.get("cost");
  const Value* rate = o.get("energy_cost_rate");
  // Only two arrays are compared. A scalar on either side, or a missing field, is not examined.
  if (cost && rate && cost->is_array() && rate->is_array()) {
    const auto& a = cost->as_array();
    const auto& b = rate->as_array();
    // Sizes are compared first, so the loop can index both arrays by k. An entry that is a number
    // on one side only is a disagreement; two entries that are both not numbers pass. Thus [10,
    // 20] and [20, 10] disagree.
    bool agree = a.size() == b.size();
    for (std::size_t k = 0; agree && k < a.size(); ++k) {
      const bool na = a[k].is_number(), nb = b[k].is_number();
      if (na != nb || (na && a[k].number_f64() != b[k].number_f64())) agree = false;
    }
    if (!agree) report(path, "cost and energy_cost_rate must agree in phase order");
  }
}

// A transformer's no-load shunt names one of its windings and has a
// nonnegative conductance and a finite susceptance, as the one form stated.
void Walk::no_load_shunt_checks(const Value& o, const std::string& path) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  if (const Value* nls = o.get("no_load_shunt")) {
    // The winding count is the length of the windings array if there is one, otherwise 3 for a
    // center-tap transformer and 2 for the rest.
    std::size_t w = 2;
    if (const Value* ws = o.get("windings"); ws && ws->is_array())
      w = ws->as_array().size();
    else if (starts("transformer.center_tap."))
      w = 3;
    // A shunt that is not an object, or is empty, skips both inner tests and so gets both findings
    // below.
    const bool shaped = nls->is_object() && !nls->as_object().empty();
    bool winding_ok = false;
    if (shaped) {
      const Value* k = nls->get("winding");
      // The kind is tested before as_u64() reads the value. Windings are numbered from 1, so with
      // w = 2 only 1 and 2 are accepted.
      winding_ok = k && k->kind() == core::json::Kind::U64 && k->as_u64() >= 1 && k->as_u64() <= w;
    }
    if (!winding_ok)
      report(path + ".no_load_shunt.winding", "no-load shunt winding does not exist");
    bool admittance_ok = false;
    if (shaped) {
      const Value* g = nls->get("g");
      const Value* b = nls->get("b");
      admittance_ok = g && g->is_number() && !(g->number_f64() < 0.0) && b && b->is_number() &&
                      !o.get("g_no_load") && !o.get("b_no_load");
    }
    if (!admittance_ok)
      report(path + ".no_load_shunt",
             "requires nonnegative g, finite b and no competing g_no_load/b_no_load "
             "representation");
  }
}

// Taps and their bounds: one position (two on an open-delta regulator),
// each tap positive and within its bounds.
void Walk::tap_checks(const Value& o, const std::string& path) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  const std::size_t positions = starts("transformer.open_delta_regulator.") ? 2 : 1;
  // The same rules cover both field names, and the names of the bounds are built from them, such
  // as tap_ratio_min.
  for (std::string_view k : {"tap", "tap_ratio"}) {
    const std::string kmin = std::string(k) + "_min", kmax = std::string(k) + "_max";
    length(o, k, positions, path);
    length(o, kmin, positions, path);
    length(o, kmax, positions, path);
    // Reads the value for one position. A scalar holds for every position, an array gives its own
    // entry, and a missing or non-numeric entry gives nullopt, which drops the comparisons that
    // need it.
    auto at = [&](std::string_view key, std::size_t i) -> std::optional<double> {
      const Value* v = o.get(key);
      if (!v) return std::nullopt;
      if (v->is_number()) return v->number_f64();
      if (v->is_array() && i < v->as_array().size() && v->as_array()[i].is_number())
        return v->as_array()[i].number_f64();
      return std::nullopt;
    };
    for (std::size_t i = 0; i < positions; ++i) {
      auto lo = at(kmin, i), tap = at(k, i), hi = at(kmax, i);
      // The bounds are compared even without a tap. On an open-delta regulator with tap [1.0, 1.2]
      // and tap_max 1.1, the scalar bound serves both positions: the first passes and the second
      // is reported.
      bool bad = lo && hi && *lo > *hi;
      if (tap && (*tap <= 0.0 || (lo && *tap < *lo) || (hi && *tap > *hi))) bad = true;
      if (bad) report(path, "tap must be positive and consistent with its bounds");
    }
  }
}

// DC buses, branches and groundings: references, dimensions, unique
// terminals and ordered voltage bounds.
void Walk::dc_checks(const Value& o, const std::string& path,
                     const std::vector<std::string_view>& tmf) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  // When dc_terminal_map is present it replaces the other maps for all three DC references.
  // terminal_map is then compared only with the record named by "bus", in object_checks().
  const bool dc_map = o.get("dc_terminal_map") != nullptr;
  bus_reference(o, "dc_bus", "dc_bus", dc_map ? "dc_terminal_map" : "terminal_map", path);
  bus_reference(o, "dc_bus", "dc_bus_from", dc_map ? "dc_terminal_map" : "terminal_map_from",
                path);
  bus_reference(o, "dc_bus", "dc_bus_to", dc_map ? "dc_terminal_map" : "terminal_map_to", path);
  // A grounding names its terminal in the field "terminal". A plain string works because
  // bus_reference() accepts one as well as an array.
  if (starts("dc_grounding.")) bus_reference(o, "dc_bus", "dc_bus", "terminal", path);
  if (starts("dc_branch.") && o.get("dc_bus_from")) {
    const std::size_t l = tmf.size();
    for (auto k : {"terminal_map_to", "r", "i_max"}) length(o, k, l, path);
  }
  if (starts("dc_bus.") && o.get("terminal_names")) {
    const auto names = string_elements(o.get("terminal_names"));
    // The three tests run in turn and stop at the first failure, so a bus gets at most one finding
    // from them. The later ones need the complete set of names, which exists once the uniqueness
    // loop has finished.
    bool ok = true;
    core::table::TextViewSet seen;
    for (auto n : names)
      if (!seen.insert(n).second) ok = false;
    if (ok)
      for (auto g : string_elements(o.get("perfectly_grounded_terminals")))
        if (!seen.count(g)) ok = false;
    if (ok)
      if (const Value* pole = o.get("pole"); pole && pole->is_object())
        for (const auto& m : pole->as_object())
          if (!seen.count(m.key)) ok = false;
    if (!ok)
      report(path,
             "DC terminals must be unique and include every grounded terminal and pole label");
    for (auto k : {"v_dc_nom", "v_dc_min", "v_dc_max"}) length(o, k, names.size(), path);
    const Value* lo = o.get("v_dc_min");
    const Value* hi = o.get("v_dc_max");
    if (lo && hi && lo->is_array() && hi->is_array()) {
      const auto& a = lo->as_array();
      const auto& b = hi->as_array();
      // Stops at the shorter array, because length() above only reports a wrong size and does not
      // end the check. One reversed pair is enough for a finding.
      for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
        if (a[k].is_number() && b[k].is_number() && a[k].number_f64() > b[k].number_f64()) {
          report(path, "minimum DC voltage exceeds maximum");
          break;
        }
    }
  }
}

// Time-series bindings name a stated numeric field and a profile; a
// profile's times strictly increase, one per value.
void Walk::time_series_checks(const Value& o, const std::string& path) {
  auto starts = [&](std::string_view p) { return std::string_view(path).starts_with(p); };
  if (const Value* ts = o.get("time_series"); ts && ts->is_object()) {
    const Value* profiles = doc.get("time_series");
    for (const auto& m : ts->as_object()) {
      const std::string target = path + ".time_series." + m.key;
      // The key of a binding is the name of a field on the same element, and its value is the name
      // of a profile. A binding p_nom: "day" needs a numeric p_nom on this element and a "day"
      // entry in the document's time_series table.
      const Value* field = o.get(m.key);
      if (!field || !is_numeric_value(*field))
        report(target, "profile requires a stated numeric field on the element");
      if (!(m.value.is_string() && profiles && profiles->is_object() &&
            profiles->get(m.value.as_string())))
        report(target, "referenced time profile does not exist");
    }
  }
  if (starts("time_series.")) {
    const Value* values = o.get("values");
    // Missing or non-array values count as zero entries, so a nonempty time array beside them is
    // reported.
    length(o, "time", values && values->is_array() ? values->as_array().size() : 0, path);
    if (const Value* time = o.get("time"); time && time->is_array()) {
      const auto& a = time->as_array();
      for (std::size_t k = 1; k < a.size(); ++k)
        if (a[k - 1].is_number() && a[k].is_number() &&
            !(a[k - 1].number_f64() < a[k].number_f64())) {
          report(path, "profile time must be strictly increasing");
          break;
        }
    }
  }
}

// A transformer's short-circuit table states every winding pair i_j once.
void Walk::short_circuit_checks(const Value& o, const std::string& path) {
  const Value* ws = o.get("windings");
  const Value* xsc = o.get("x_sc");
  if (ws && ws->is_array() && xsc && xsc->is_object()) {
    const std::uint64_t n = ws->as_array().size();
    // With 3 windings the accepted keys are 1_2, 1_3 and 2_3. "2_1" fails because i must be below
    // j, and "1_2_3" fails because the part after the first underscore, "2_3", is not a number.
    for (const auto& m : xsc->as_object()) {
      const std::size_t us = m.key.find('_');
      bool ok = false;
      if (us != std::string::npos) {
        auto i = parse_unsigned(std::string_view(m.key).substr(0, us));
        auto j = parse_unsigned(std::string_view(m.key).substr(us + 1));
        ok = i && j && *i >= 1 && *i < *j && *j <= n;
      }
      if (!ok)
        report(path + ".x_sc." + m.key,
               "expected winding pair i_j with 1 <= i < j <= winding count");
    }
    // Compares the number of keys with n * (n - 1) / 2, which is 3 for 3 windings and 0 for one.
    // Rejected keys are included in the number of keys.
    const std::uint64_t pairs = n == 0 ? 0 : n * (n - 1) / 2;
    if (xsc->as_object().size() != pairs)
      report(path + ".x_sc", "short-circuit table must state every winding pair");
  }
}
// Runs every check on one object, whatever kind it is. There is no dispatch by type: each check
// decides from the fields present, and where needed from the start of the path, whether it
// applies. A new check must therefore return quietly on objects it does not concern. Findings
// appear in the order of these calls.
void Walk::object_checks(const Value& o, const std::string& path) {
  const auto tm = string_elements(o.get("terminal_map"));
  const auto tmf = string_elements(o.get("terminal_map_from"));
  const std::size_t c = count(tm);
  // 1. Bus references.
  bus_reference(o, "bus", "bus", "terminal_map", path);
  bus_reference(o, "bus", "bus_from", "terminal_map_from", path);
  bus_reference(o, "bus", "bus_to", "terminal_map_to", path);
  branch_checks(o, path, tmf);
  terminal_map_checks(o, path, tm, c);
  cost_checks(o, path);
  no_load_shunt_checks(o, path);
  tap_checks(o, path);
  // 7. Record references.
  for (std::string_view k : {"control_profile", "line_geometry", "wire_data"}) {
    // The field and the table it refers to share one name: wire_data: "w1" is looked up as "w1" in
    // the document's wire_data table.
    const Value* v = o.get(k);
    if (!v || !v->is_string()) continue;
    const Value* table = doc.get(k);
    if (!(table && table->is_object() && table->get(v->as_string())))
      report(path + "." + std::string(k), "referenced record does not exist");
  }
  dc_checks(o, path, tmf);
  time_series_checks(o, path);
  short_circuit_checks(o, path);
}

// Visits a value depth first. path is a single buffer shared by the whole recursion: each step
// appends its part and cuts back to base afterwards, so siblings start from the same prefix.
// Without the cut, later findings would carry wrong targets and the prefix tests would misjudge
// elements.
void Walk::walk(const Value& v, std::string& path) {
  const std::size_t base = path.size();
  if (v.is_array()) {
    const auto& a = v.as_array();
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Scalars have nothing to check on their own, so no path is built for them.
      if (!a[i].is_object() && !a[i].is_array()) continue;
      path += '[';
      path += std::to_string(i);
      path += ']';
      walk(a[i], path);
      path.resize(base);
    }
    return;
  }
  if (!v.is_object()) return;
  if (!v.as_object().empty()) object_checks(v, path);
  for (const auto& m : v.as_object()) {
    if (!m.value.is_object() && !m.value.is_array()) continue;
    // These subtrees are skipped at every depth, so nothing inside them is validated.
    if (m.key == "meta" || m.key == "extras" || m.key == "provenance") continue;
    path += '.';
    path += m.key;
    walk(m.value, path);
    path.resize(base);
  }
}

}  // namespace

// Joins target and message as "target: message". Every finding of this pass goes through here and
// carries the same code.
void report_semantic_invalid(collect::Findings& findings, std::string_view target,
                             std::string_view message) {
  std::string text(target);
  text += ": ";
  text += message;
  findings.push(codes::READ_BMOPF_SEMANTIC_INVALID, text);
}

// Accepts an array whose length equals the first or second entry of allowed; further entries would
// be printed but not compared. Absent and scalar fields pass, as does an empty allowed list. For
// allowed 3 and 4 and an array of 2, the text is "expected array length [3, 4], found 2".
void check_array_length(collect::Findings& findings, const Value& element, std::string_view key,
                        std::span<const std::size_t> allowed, std::string_view path) {
  const Value* v = element.get(key);
  if (!v || !v->is_array() || allowed.empty()) return;
  const std::size_t l = v->as_array().size();
  if (l == allowed[0] || (allowed.size() > 1 && l == allowed[1])) return;
  report_semantic_invalid(
      findings, std::string(path) + "." + std::string(key),
      "expected array length " + allowed_text(allowed) + ", found " + std::to_string(l));
}

// Absent conventions and empty ones mean different things: a null pointer selects the default
// naming rule, while an empty or non-object value makes every terminal count. Otherwise the names
// listed under "neutral" and "earth" are the ones left out.
ConductorRoles::ConductorRoles(const Value* conventions) {
  if (!conventions) {
    mode_ = Mode::Default;
    return;
  }
  if (!conventions->is_object() || conventions->as_object().empty()) {
    mode_ = Mode::All;
    return;
  }
  mode_ = Mode::Listed;
  for (auto role : {"neutral", "earth"})
    for (auto n : string_elements(conventions->get(role))) listed_.insert(n);
}

// Counts the names that are not neutral or earth. With "n" listed as neutral, the names 1, 2, 3, n
// give 3.
std::size_t ConductorRoles::count(std::span<const std::string_view> names) const {
  switch (mode_) {
    case Mode::All:
      return names.size();
    case Mode::Listed: {
      std::size_t n = 0;
      for (auto t : names) n += listed_.count(t) ? 0 : 1;
      return n;
    }
    case Mode::Default:
      break;
  }
  // Without conventions "n" and "N" are neutrals, and so is "4" on a bus of
  // exactly the terminals 1 to 4.
  bool four = false;
  // The names must be 1 to 4 in any order without repeats, which seen enforces. So 1, 2, 3, 4
  // gives 3, while 1, 2, 4 also gives 3 because "4" counts as an ordinary conductor there.
  if (names.size() == 4) {
    bool seen[4] = {false, false, false, false};
    four = true;
    for (auto l : names) {
      if (l.size() != 1 || l[0] < '1' || l[0] > '4' || seen[l[0] - '1']) {
        four = false;
        break;
      }
      seen[l[0] - '1'] = true;
    }
  }
  std::size_t n = 0;
  for (auto l : names) n += (l == "n" || l == "N" || (four && l == "4")) ? 0 : 1;
  return n;
}

// Builds the roles anew on each call. For many elements under the same conventions, keep one
// ConductorRoles as Walk does.
std::size_t conductor_count(std::span<const std::string_view> names, const Value* conventions) {
  return ConductorRoles(conventions).count(names);
}

// True for a number or for a nonempty array, nested to any depth, whose elements are all numeric.
// [[1, 2], [3]] passes; [] and [1, "a"] do not.
bool is_numeric_value(const Value& v) {
  if (v.is_number()) return true;
  if (!v.is_array() || v.as_array().empty()) return false;
  for (const auto& e : v.as_array())
    if (!is_numeric_value(e)) return false;
  return true;
}

// Collects the strings of an array and drops other elements, so the result can be shorter than the
// array. Null or a non-array gives an empty list, which lets callers pass the result of get()
// directly. The views refer to text held by v.
std::vector<std::string_view> string_elements(const Value* v) {
  std::vector<std::string_view> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array())
    if (e.is_string()) out.push_back(e.as_string());
  return out;
}

// Walks value, while references are resolved in document. The path must begin with the table name,
// as in "line.l1", because several checks test for prefixes such as "line.". Starting from an
// empty path would give ".line.l1", since walk() puts a dot before each key, and those checks
// would not apply.
void validate_semantics(const Value& document, const Value& value, std::string path,
                        collect::Findings& findings) {
  Walk w{document, findings, ConductorRoles(document.get("terminal_conventions")), {}, {}};
  w.walk(value, path);
}

}  // namespace kelvane::dist::format::bmopf
