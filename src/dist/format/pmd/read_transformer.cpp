// PMD transformers: parallel per-winding arrays become windings in volts,
// volt-amperes and per cent; lead-connected wye secondaries are reordered
// into the lag convention.
#include <cmath>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/format/pmd/write.hpp"

namespace kelvane::dist::format::pmd::read {

namespace codes = core::diagnostic::codes;
using core::json::Kind;

namespace {

// The parallel arrays may be shorter than the winding list; null then tells the caller to use its
// default. The pointer is into the document, nothing is copied.
const Json* entry(const Json* array, std::size_t i) {
  if (!array || !array->is_array() || i >= array->as_array().size()) return nullptr;
  return &array->as_array()[i];
}

// `otherwise` stands in only for a missing entry. A stated null goes through number_or_bound,
// which gives NaN for the keys used here.
double entry_number(const Json* array, std::size_t i, std::string_view key, double otherwise) {
  const Json* v = entry(array, i);
  return v ? number_or_bound(key, *v) : otherwise;
}

// Everything but a signed or unsigned integer counts as 1. The range check comes before the cast
// because a larger unsigned value would not fit the signed result.
std::int64_t polarity_value(const Json* v) {
  if (!v) return 1;
  if (v->kind() == Kind::U64 &&
      v->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v->as_u64());
  if (v->kind() == Kind::I64) return v->as_i64();
  return 1;
}

// JSON has no infinity or NaN. A finite input can still overflow when it is scaled to per cent,
// and is then stored as null.
Json finite_or_null(double v) {
  return std::isfinite(v) ? Json(v) : Json();
}

std::string int_list_text(const std::vector<std::int64_t>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += core::num::i64_text(v[i]);
  }
  return out + "]";
}

}  // namespace

// The `bus` list sets the number of windings; the other arrays are read by the same index, with
// defaults where they are short. Windings must be complete before the phase count and the polarity
// comparison, which both read them.
void read_transformer(PmdReader& reader, const std::string& id, const JsonObject& e) {
  const std::string label = "transformer " + id;
  model::DistTransformer x;
  x.name = id;
  // 1. Windings by their buses.
  std::vector<std::string> buses = terminal_names(e.find("bus"));
  if (buses.size() > kMaxConductors) {
    reader.findings.push(codes::READ_PMD_RECORD_DROPPED,
                         label + ": winding count " + core::num::u64_text(buses.size()) +
                             " exceeds the supported maximum of " +
                             core::num::u64_text(kMaxConductors) + "; extra windings dropped");
    buses.resize(kMaxConductors);
  }
  const std::size_t nw = buses.size();
  const Json* connections = e.find("connections");
  const Json* configuration = e.find("configuration");
  const Json* polarity = e.find("polarity");
  const Json* rw = e.find("rw");
  const Json* sm_nom = e.find("sm_nom");
  const Json* vm_nom = e.find("vm_nom");
  const Json* tm_set = e.find("tm_set");
  // 2. Short-circuit reactances.
  if (const Json* xsc = e.find("xsc"); xsc && xsc->is_array()) {
    x.xsc_pct.reserve(xsc->as_array().size());
    // Per unit becomes per cent: 0.05 gives 5. A null entry gives NaN and keeps its place in the
    // list.
    for (const Json& v : xsc->as_array()) x.xsc_pct.push_back(number_or_bound("xsc", v) * 100.0);
  }
  // 3. Taps: the first phase of each winding.
  std::vector<double> taps(nw, 1.0);
  bool taps_differ = false;
  // The most taps a winding states: its phase count.
  std::size_t tap_phases = 0;
  if (tm_set && tm_set->is_array()) {
    const auto& rows = tm_set->as_array();
    // Rows beyond the last winding set no tap, but still count for the phase count and the
    // comparison.
    for (std::size_t w = 0; w < rows.size(); ++w) {
      if (!rows[w].is_array() || rows[w].as_array().empty()) continue;
      const auto& phases = rows[w].as_array();
      tap_phases = std::max(tap_phases, phases.size());
      const double first = number_or_nan(phases[0]);
      if (w < nw) taps[w] = first;
      // Written as a negated equality so that NaN counts as different: [1.0, null] reports
      // differing taps.
      for (std::size_t k = 1; k < phases.size(); ++k)
        if (!(number_or_nan(phases[k]) == first)) taps_differ = true;
    }
  }
  if (taps_differ)
    reader.findings.push(codes::READ_PMD_VALUE_COLLAPSED,
                         label +
                             ": per phase taps differ; the winding tap keeps the first phase "
                             "(full arrays in extras)");
  // 4. Windings, with the lead-connected wye windings reordered.
  const Json* conf0 = entry(configuration, 0);
  const bool delta_primary = conf0 && conf0->is_string() && conf0->as_string() == "DELTA";
  bool reordered = false;
  std::vector<std::int64_t> stated(nw, 1);
  for (std::size_t w = 0; w < nw; ++w) {
    model::DistWinding wd;
    // The names are moved out one by one, so `buses` must not be read after this loop.
    wd.bus = std::move(buses[w]);
    if (const Json* c = entry(connections, w)) wd.terminal_map = terminal_names(c);
    const Json* cf = entry(configuration, w);
    wd.conn = cf && cf->is_string() && cf->as_string() == "DELTA" ? model::WindingConnection::Delta
                                                                  : model::WindingConnection::Wye;
    wd.v_ref = entry_number(vm_nom, w, "vm_nom", std::nan("")) * 1000.0;
    wd.s_rating = entry_number(sm_nom, w, "sm_nom", std::nan("")) * 1000.0;
    const Json* r = entry(rw, w);
    // A missing resistance is taken as 0, while a stated null is NaN. Missing voltages and
    // ratings, by contrast, are NaN.
    wd.r_pct = r ? number_or_nan(*r) * 100.0 : 0.0;
    wd.tap = taps[w];
    stated[w] = polarity_value(entry(polarity, w));
    // Only a wye winding behind a delta first winding, stated as -1, is reordered. With two
    // terminals there is nothing to rotate, yet it still counts as reordered, so its stated
    // connections may be kept below.
    if (stated[w] == -1 && wd.conn == model::WindingConnection::Wye && delta_primary &&
        wd.terminal_map.size() >= 2) {
      reordered = true;
      auto& t = wd.terminal_map;
      if (t.size() >= 3) {
        // All terminals but the last move one place to the right and the last of them comes first:
        // [1, 2, 3, 4] becomes [3, 1, 2, 4]. The moved name is copied first because the loop
        // overwrites its place.
        const std::string moved = t[t.size() - 2];
        for (std::size_t k = t.size() - 2; k > 0; --k) t.set(k, std::string(t[k - 1]));
        t.set(0, moved);
      }
    }
    x.windings.push_back(std::move(wd));
  }
  // 5. Phases.
  std::uint64_t phases = 1;
  // The largest count of any winding wins and is at least 1: delta on three terminals gives 3, wye
  // on four gives 3, wye on two gives 1. The test for an empty map keeps the unsigned `k - 1` from
  // wrapping.
  for (const auto& wd : x.windings) {
    const std::uint64_t k = wd.terminal_map.size();
    // A delta winding across two conductors is one phase (between them),
    // unless its taps say two.
    const std::uint64_t p = wd.conn == model::WindingConnection::Delta
                                ? (k == 2 && tap_phases < 2 ? 1 : k)
                                : (k ? k - 1 : 0);
    phases = std::max(phases, p);
  }
  x.phases = phases;
  // 6, 7. Controls and leftovers.
  if (e.find("controls"))
    reader.findings.push(codes::READ_PMD_RETAINED_SOURCE_ONLY,
                         label + ": regulator controls are not typed; kept in extras");
  // `controls` is absent from this list, which is what keeps it in the extras. The tap arrays are
  // listed because they come back below under "pmd_" names.
  x.extras =
      collect_unknown_keys(e, {"bus", "connections", "configuration", "polarity", "rw", "xsc",
                               "sm_nom", "vm_nom", "tm_set", "tm_fix", "tm_lb", "tm_ub", "tm_step",
                               "status", "source_id", "noloadloss", "cmag", "sm_ub"});
  // 8. No-load values and the emergency rating.
  struct Pair {
    std::string_view key, extra;
    double factor;
  };
  for (const Pair& p : {Pair{"noloadloss", "%noloadloss", 100.0}, Pair{"cmag", "%imag", 100.0},
                        Pair{"sm_ub", "emerghkva", 1.0}}) {
    // A `noloadloss` of 0.002 becomes "%noloadloss" 0.2, while `sm_ub` keeps its value. Null,
    // negative and non-number values stay under their own key.
    const Json* v = e.find(p.key);
    if (!v) continue;
    if (v->is_number() && std::isfinite(v->number_f64()) && v->number_f64() >= 0.0) {
      x.extras.insert_or_assign(std::string(p.extra), finite_or_null(v->number_f64() * p.factor));
    } else {
      x.extras.insert_or_assign(std::string(p.key), *v);
      reader.findings.push(codes::READ_PMD_SOURCE_MALFORMED,
                           label + ": " + std::string(p.key) +
                               " requires a finite nonnegative number; retained in extras");
    }
  }
  // 9. Tap arrays as stated.
  for (std::string_view key : {"tm_set", "tm_lb", "tm_ub", "tm_fix", "tm_step"})
    if (const Json* v = e.find(key)) x.extras.insert_or_assign("pmd_" + std::string(key), *v);
  // 10. Polarity against the lag default.
  const std::vector<std::int64_t> lag = write::default_polarity(x.windings);
  // `stated` holds 1 for each winding without an entry, so a missing `polarity` can also differ
  // from the lag default. In that case the filled-in list is stored.
  if (stated != lag) {
    if (polarity) {
      x.extras.insert_or_assign("pmd_polarity", *polarity);
    } else {
      Json::Array arr;
      for (std::int64_t p : stated) arr.emplace_back(p);
      x.extras.insert_or_assign("pmd_polarity", Json(std::move(arr)));
    }
    // The typed terminal order was changed above, so the original order is kept beside the
    // polarity it belongs to.
    if (reordered && connections) x.extras.insert_or_assign("pmd_connections", *connections);
    reader.findings.push(codes::READ_PMD_RETAINED_SOURCE_ONLY,
                         label + ": polarity " + int_list_text(stated) +
                             " is not the lag convention; kept in extras (other formats assume "
                             "lag)");
  }
  // 11. Status.
  retain_status(reader, e, x.extras, label);
  reader.network->transformers.push_back(std::move(x));
}

}  // namespace kelvane::dist::format::pmd::read
