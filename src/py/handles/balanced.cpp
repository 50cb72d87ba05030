// `_BalancedNetwork`: the network module with its cached bus index, the
// topology queries over the (star-expanded when needed) network, the scalar
// getters and counts, and the table rows built field by field.
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/convert_rows.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"
#include "py/results.hpp"
#include "py/rows/detailed.hpp"
#include "py/text.hpp"
#include "py/types.hpp"
#include "tx/network/enum_text.hpp"
#include "tx/network/star.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kelvane::py::handles {

Ref new_balanced_network(Module inner) {
  // The module must already hold a balanced network. Any other content is an internal fault, not a
  // user error.
  KELVANE_PY_CHECK(inner.value.get_if<tx::network::BalancedNetwork>() != nullptr);
  // The index is built while `inner` still holds the network, because the next statement moves it
  // into the payload.
  tx::indexed::IndexCore index =
      tx::indexed::build_bus_index(inner.value.get<tx::network::BalancedNetwork>());
  return types::new_instance(Cls::BalancedNetwork, std::make_unique<BalancedNetworkPayload>(
                                                       std::move(inner), std::move(index)));
}

}  // namespace kelvane::py::handles

namespace kelvane::py::handles::bodies {
namespace {

using handles::BalancedNetworkPayload;
using tx::network::BalancedNetwork;
namespace net = tx::network;

// Returns a reference into the handle's payload without copying the network, so it must not be
// kept beyond the call.
const BalancedNetwork& network(const Call& call) {
  return payload(call).network();
}

using handles::AnalysisView;

// Keeps the order of the vector, and an empty vector gives an empty list.
Ref index_list(const std::vector<std::size_t>& v) {
  Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i)
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), convert::py_u64(v[i]).release()));
  return list;
}

// The key strings of one row kind, made once per call.
std::vector<Ref> make_keys(std::initializer_list<std::string_view> names) {
  // With 10 columns and 1000 rows this makes 10 key strings instead of 10000, as all the row dicts
  // share them.
  std::vector<Ref> keys;
  keys.reserve(names.size());
  for (std::string_view n : names) keys.push_back(make_str(n));
  return keys;
}

// One row dict, filled in key order.
class Row {
 public:
  // Only a reference to the keys is held, so the vector must outlive the row. Values are matched
  // to keys purely by position: the first put goes under the first key, and so on.
  explicit Row(const std::vector<Ref>& keys) : keys_(keys), dict_(Ref::checked(PyDict_New())) {}
  void put(Ref value) {
    // Catches a fill that writes more values than there are names before it reads past the end of
    // the keys.
    KELVANE_PY_CHECK(next_ < keys_.size());
    // PyDict_SetItem takes its own references, so `value` still drops its one on return, unlike
    // with the list setters.
    check_status(PyDict_SetItem(dict_.get(), keys_[next_++].get(), value.get()));
  }
  void f64(double v) { put(convert::py_f64(v)); }
  // A missing value is stored as None instead of leaving the key out, so the rows of a table all
  // have the same keys.
  void opt_f64(const std::optional<double>& v) {
    put(v ? convert::py_f64(*v) : Ref::borrowed(Py_None));
  }
  void u64(std::uint64_t v) { put(convert::py_u64(v)); }
  void opt_u64(const std::optional<std::uint64_t>& v) {
    put(v ? convert::py_u64(*v) : Ref::borrowed(Py_None));
  }
  void boolean(bool v) { put(convert::py_bool(v)); }
  void str(std::string_view v) { put(make_str(v)); }
  void opt_str(const std::optional<std::string>& v) {
    put(v ? make_str(*v) : Ref::borrowed(Py_None));
  }
  // Uses up one key, which keeps the values after it under their own names.
  void none() { put(Ref::borrowed(Py_None)); }
  Ref done() {
    // Catches a fill that writes too few values: 10 names and 9 puts fail here. The dict is then
    // moved out, so the row must not be used again.
    KELVANE_PY_CHECK(next_ == keys_.size());
    return std::move(dict_);
  }

 private:
  const std::vector<Ref>& keys_;
  Ref dict_;
  std::size_t next_ = 0;
};

template <class T, class Fill>
Ref rows(const std::vector<T>& table, std::initializer_list<std::string_view> names, Fill fill) {
  // The keys live here for the whole loop because each Row only refers to them.
  std::vector<Ref> keys = make_keys(names);
  Ref list = Ref::checked(PyList_New(Py_ssize_t(table.size())));
  for (std::size_t i = 0; i < table.size(); ++i) {
    Row row(keys);
    // If the fill throws, the unfinished dict and the partly filled list are freed by their Ref
    // owners, and the exception goes on to the call guard.
    fill(row, table[i]);
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), row.done().release()));
  }
  return list;
}

// Branches whose tap and shift are both exactly zero; refused for a
// normalized network, whose taps no longer tell lines from transformers.
std::size_t line_count(const BalancedNetwork& n) {
  // raise_text throws, so no count is returned for a normalized network and the caller sees
  // ValueError.
  if (n->source_format == net::SourceFormat::normalized) {
    raise_text(PyExc_ValueError,
               "line counts require an unnormalized network; normalized taps do not retain "
               "equipment classification");
  }
  std::size_t count = 0;
  // The comparison is exact, so a branch with a tap of 1.0 and no shift is not counted as a line.
  // Branches out of service are counted too.
  for (const net::Branch& b : *n->branches)
    if (b.tap == 0.0 && b.shift == 0.0) ++count;
  return count;
}

std::size_t substation_count(const BalancedNetwork& n) {
  // A network without detailed connectivity reports 0 substations and no error.
  return n->detailed_connectivity ? (*n->detailed_connectivity)->substations.size() : 0;
}

PyObject* count(std::size_t n) {
  return convert::py_u64(n).release();
}

Ref control_dict(const net::TransformerControl& c) {
  std::vector<Ref> keys =
      make_keys({"mode", "enabled", "controlled_bus", "controlled_bus_on_winding_side",
                 "regulating_terminal", "tap_min", "tap_max", "band_min", "band_max",
                 "tap_position_count", "mva_base", "winding_connection_angle"});
  // The calls below must follow the order of the names above. Row checks only how many values
  // there are, not whether each one fits its name.
  Row r(keys);
  r.str(net::enum_text(c.mode));
  r.boolean(c.enabled);
  r.opt_u64(c.controlled_bus);
  r.boolean(c.controlled_bus_on_winding_side);
  r.put(convert::terminal_reference_to_dict(c.regulating_terminal));
  r.f64(c.tap_min);
  r.f64(c.tap_max);
  r.f64(c.band_min);
  r.f64(c.band_max);
  // The model's `ntp` appears to Python as "tap_position_count".
  r.u64(c.ntp);
  r.f64(c.mva_base);
  r.opt_f64(c.winding_connection_angle);
  return r.done();
}

Ref rating_sets_list(const std::vector<net::BranchRatingSet>& sets) {
  Ref list = Ref::checked(PyList_New(Py_ssize_t(sets.size())));
  // Returns before the key strings are made, so a branch without rating sets costs only an empty
  // list.
  if (sets.empty()) return list;
  std::vector<Ref> keys = make_keys({"name", "rate_mva"});
  for (std::size_t i = 0; i < sets.size(); ++i) {
    Row r(keys);
    r.str(sets[i].name);
    r.f64(sets[i].rate_mva);
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), r.done().release()));
  }
  return list;
}

Ref caps_list(const net::GeneratorCaps& c) {
  // Pointers avoid copying the optionals. Their order is the contract of the result, because the
  // list carries no names: pc1 is item 0 and apf is item 10.
  const std::optional<double>* values[] = {&c.pc1,     &c.pc2,    &c.qc1min,   &c.qc1max,
                                           &c.qc2min,  &c.qc2max, &c.ramp_agc, &c.ramp_10,
                                           &c.ramp_30, &c.ramp_q, &c.apf};
  // This size, the loop bound and the array length must change together. A smaller array would be
  // read past its end, and a longer one would lose its last values.
  Ref list = Ref::checked(PyList_New(11));
  for (Py_ssize_t i = 0; i < 11; ++i) {
    const std::optional<double>& v = *values[i];
    // None fills the place of a missing value, so the later ones keep their positions.
    Ref item = v ? convert::py_f64(*v) : Ref::borrowed(Py_None);
    check_status(PyList_SetItem(list.get(), i, item.release()));
  }
  return list;
}

Ref cost_dict(const std::optional<net::GenCost>& cost) {
  // No cost at all gives None, which differs from a cost whose coefficient list is empty.
  if (!cost) return Ref::borrowed(Py_None);
  std::vector<Ref> keys = make_keys({"model", "startup", "shutdown", "ncost", "coeffs"});
  Row r(keys);
  r.u64(cost->model);
  r.f64(cost->startup);
  r.f64(cost->shutdown);
  r.u64(cost->ncost);
  // The list length follows the stored coefficients and not `ncost`, which is reported separately
  // as it stands.
  Ref coeffs = Ref::checked(PyList_New(Py_ssize_t(cost->coeffs.size())));
  for (std::size_t i = 0; i < cost->coeffs.size(); ++i)
    check_status(
        PyList_SetItem(coeffs.get(), Py_ssize_t(i), convert::py_f64(cost->coeffs[i]).release()));
  r.put(std::move(coeffs));
  return r.done();
}

Ref active_power_control_dict(const std::optional<net::ActivePowerControl>& apc) {
  // None here means that there is no control record. A record with an unset droop gives a dict
  // whose "droop_percent" is None.
  if (!apc) return Ref::borrowed(Py_None);
  std::vector<Ref> keys =
      make_keys({"participate", "droop_percent", "participation_factor",
                 "minimum_target_active_power_mw", "maximum_target_active_power_mw"});
  Row r(keys);
  r.boolean(apc->participate);
  r.opt_f64(apc->droop_percent);
  r.opt_f64(apc->participation_factor);
  r.opt_f64(apc->minimum_target_active_power_mw);
  r.opt_f64(apc->maximum_target_active_power_mw);
  return r.done();
}

// The adjacency pattern of the in-service branches as row storage: one
// entry 1.0 at (i, j) and (j, i) per distinct pair of distinct buses.
Ref adjacency_of(tx::indexed::IndexedView v) {
  std::vector<std::pair<std::size_t, std::size_t>> entries;
  std::size_t in_service = 0;
  for (const net::Branch& b : *v.network->branches) {
    if (!b.in_service) continue;
    // Counts only branches in service, so the element in the error below is not a row of the
    // branch table. If the first branch is off and the third has the unknown bus, the element is
    // 1.
    const std::size_t element = in_service++;
    auto f = v.index.find(b.from);
    auto t = v.index.find(b.to);
    // When both ends are unknown, the error names the from bus.
    if (!f || !t) {
      raise_instance(errors::tx_error_to_pyerr(
          tx::TxError(tx::tx_error::UnknownBus{!f ? b.from : b.to, element})));
    }
    // A branch from a bus to itself adds no diagonal entry. The test comes after the lookups, so
    // such a branch on an unknown bus is still an error.
    if (*f == *t) continue;
    entries.emplace_back(*f, *t);
    entries.emplace_back(*t, *f);
  }
  // Sorting by row and then column puts the copies from parallel branches side by side, which
  // unique needs. Branches 0-1, 1-0 and 1-2 give six entries, reduced to (0,1), (1,0), (1,2),
  // (2,1).
  std::sort(entries.begin(), entries.end());
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  const std::size_t n = v.network->buses->size();
  // Row i will span offsets[i] to offsets[i + 1], hence one slot more than there are buses. A bus
  // without neighbours gets two equal offsets.
  std::vector<std::size_t> offsets(n + 1, 0);
  std::vector<std::size_t> cols;
  cols.reserve(entries.size());
  for (const auto& [i, j] : entries) {
    // Each row's count goes one slot further on, so the sum below turns counts into start
    // positions. The four entries above give [0, 1, 2, 1]. This needs bus positions below n.
    ++offsets[i + 1];
    cols.push_back(j);
  }
  // The running sum must go upwards, since each step uses the one before it: [0, 1, 2, 1] becomes
  // [0, 1, 3, 4].
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
  std::vector<double> values(entries.size(), 1.0);
  convert::SparseView m;
  m.rows = n;
  m.cols = n;
  m.storage = convert::SparseView::Storage::Row;
  m.offsets = offsets;
  m.indices = cols;
  m.values = values;
  return convert::sparse_to_coo_tuple(m);
}

}  // namespace

// Topology queries.
PyObject* bn_adjacency(Call& call) {
  // The matrix size is the bus count of this view, whereas bn_n_buses reads the stored bus table.
  AnalysisView v(payload(call));
  return adjacency_of(v.view()).release();
}

PyObject* bn_is_radial(Call& call) {
  AnalysisView v(payload(call));
  tx::indexed::BusGraph g = tx::indexed::build_bus_graph(v.view());
  const std::size_t nodes = g.node_count();
  const std::size_t components = g.connected_components();
  // A graph has no cycles exactly when its edges equal nodes minus components. With 5 nodes in 2
  // components, 3 edges are radial and 4 are not. So a network in several parts can be radial, and
  // the comparison keeps the unsigned difference from wrapping.
  const std::size_t forest_edges = nodes > components ? nodes - components : 0;
  return convert::py_bool(g.edge_count() == forest_edges).release();
}

PyObject* bn_n_islands(Call& call) {
  AnalysisView v(payload(call));
  return count(tx::indexed::build_bus_graph(v.view()).connected_components());
}

PyObject* bn_reference_bus_index(Call& call) {
  AnalysisView v(payload(call));
  auto r = tx::indexed::single_reference_bus_index(v.view());
  // The lookup reports failure as a value, so it has to be turned into a Python exception before
  // value() is read.
  if (!r.ok()) raise_instance(errors::tx_error_to_pyerr(r.error()));
  return count(r.value());
}

PyObject* bn_reference_bus_indices(Call& call) {
  AnalysisView v(payload(call));
  // Unlike the single lookup above, this returns whatever list it gets, without raising over the
  // number of entries.
  return index_list(tx::indexed::reference_bus_indices(v.view())).release();
}

PyObject* bn_calc_connectivity_report(Call& call) {
  AnalysisView v(payload(call));
  tx::indexed::ConnectivityReport r = tx::indexed::connectivity_report(v.view());
  Ref d = Ref::checked(PyDict_New());
  convert::dict_set_u64(d.get(), "n_buses", r.n_buses);
  convert::dict_set_u64(d.get(), "n_branches_in_service", r.n_branches_in_service);
  convert::dict_set_u64(d.get(), "n_components", r.n_components);
  // The new list is moved into the helper, so this function keeps no reference to it.
  convert::dict_set_object(d.get(), "isolated_buses", index_list(r.isolated_buses));
  return d.release();
}

// Scalar getters and counts.
PyObject* bn_name(Call& call) {
  return make_str(network(call)->name).release();
}
PyObject* bn_base_mva(Call& call) {
  return convert::py_f64(network(call)->base_mva).release();
}
PyObject* bn_base_frequency(Call& call) {
  return convert::py_f64(network(call)->base_frequency).release();
}
PyObject* bn_source_format(Call& call) {
  return make_str(net::enum_text(network(call)->source_format)).release();
}
PyObject* bn_n_buses(Call& call) {
  // This count and the ones below read the stored tables directly, without the AnalysisView that
  // the topology queries use.
  return count(network(call)->buses->size());
}
PyObject* bn_n_loads(Call& call) {
  return count(network(call)->loads->size());
}
PyObject* bn_n_shunts(Call& call) {
  return count(network(call)->shunts->size());
}
PyObject* bn_n_static_var_compensators(Call& call) {
  return count(network(call)->static_var_compensators->size());
}
PyObject* bn_n_branches(Call& call) {
  return count(network(call)->branches->size());
}
PyObject* bn_n_switches(Call& call) {
  return count(network(call)->switches->size());
}
PyObject* bn_n_generators(Call& call) {
  return count(network(call)->generators->size());
}
PyObject* bn_n_storage(Call& call) {
  return count(network(call)->storage->size());
}
PyObject* bn_n_hvdc(Call& call) {
  return count(network(call)->hvdc->size());
}
PyObject* bn_n_transformers_3w(Call& call) {
  return count(network(call)->transformers_3w->size());
}
PyObject* bn_n_areas(Call& call) {
  return count(network(call)->areas->size());
}
PyObject* bn_n_lines(Call& call) {
  // Raises ValueError for a normalized network, unlike the plain table sizes above.
  return count(line_count(network(call)));
}
PyObject* bn_n_substations(Call& call) {
  return count(substation_count(network(call)));
}

PyObject* bn_component_counts(Call& call) {
  const BalancedNetwork& n = network(call);
  Ref d = Ref::checked(PyDict_New());
  // This throws for a normalized network, so the caller gets the ValueError and no partial dict,
  // even though the other three counts could be made.
  const std::size_t lines = line_count(n);
  convert::dict_set_u64(d.get(), "lines", lines);
  convert::dict_set_u64(d.get(), "generators", n->generators->size());
  convert::dict_set_u64(d.get(), "loads", n->loads->size());
  convert::dict_set_u64(d.get(), "substations", substation_count(n));
  return d.release();
}

// Table rows.
PyObject* bn_buses(Call& call) {
  // In this table and those below, the names and the calls in the fill must keep the same order.
  // Swapping "vmax" and "vmin" on one side only would pass the count check and mislabel the
  // values.
  return rows(*network(call)->buses,
              {"id", "kind", "vm", "va", "base_kv", "area", "zone", "vmax", "vmin", "uid"},
              [](Row& r, const net::Bus& b) {
                r.u64(b.id);
                r.str(net::enum_text(b.kind));
                r.f64(b.vm);
                r.f64(b.va);
                r.f64(b.base_kv);
                r.u64(b.area);
                r.u64(b.zone);
                r.f64(b.vmax);
                r.f64(b.vmin);
                // A bus without a uid still has the "uid" key, set to None.
                r.opt_str(b.uid);
              })
      .release();
}

PyObject* bn_loads(Call& call) {
  return rows(*network(call)->loads, {"bus", "p", "q", "in_service", "uid"},
              [](Row& r, const net::Load& l) {
                r.u64(l.bus);
                r.f64(l.p);
                r.f64(l.q);
                r.boolean(l.in_service);
                r.opt_str(l.uid);
              })
      .release();
}

PyObject* bn_shunts(Call& call) {
  return rows(*network(call)->shunts, {"bus", "g", "b", "in_service", "section_count", "uid"},
              [](Row& r, const net::Shunt& s) {
                r.u64(s.bus);
                r.f64(s.g);
                r.f64(s.b);
                r.boolean(s.in_service);
                // The count is converted to the 64-bit optional that opt_u64 takes. An unset count
                // stays None and does not become 0.
                r.opt_u64(s.section_count ? std::optional<std::uint64_t>(*s.section_count)
                                          : std::nullopt);
                r.opt_str(s.uid);
              })
      .release();
}

PyObject* bn_branches(Call& call) {
  return rows(*network(call)->branches,
              {"name",   "from_id",     "to_id",      "r",          "x",          "b",
               "g_fr",   "b_fr",        "g_to",       "b_to",       "rate_a",     "rate_b",
               "rate_c", "rating_sets", "c_rating_a", "c_rating_b", "c_rating_c", "tap",
               "shift",  "in_service",  "angmin",     "angmax",     "control",    "pf",
               "qf",     "pt",          "qt",         "uid"},
              [](Row& r, const net::Branch& b) {
                // Without explicit charging, the total `b` is split evenly between the ends with
                // no conductance: 0.04 gives 0.02 at each end.
                net::BranchCharging c =
                    b.charging.value_or(net::BranchCharging{0.0, b.b * 0.5, 0.0, b.b * 0.5});
                r.opt_str(b.name);
                r.u64(b.from);
                r.u64(b.to);
                r.f64(b.r);
                r.f64(b.x);
                // The "b" column is the sum of the two ends, so it agrees with "b_fr" and "b_to".
                // Explicit ends of 0.03 and 0.01 give 0.04, whatever `b.b` holds.
                r.f64(c.b_fr + c.b_to);
                r.f64(c.g_fr);
                r.f64(c.b_fr);
                r.f64(c.g_to);
                r.f64(c.b_to);
                r.f64(b.rate_a);
                r.f64(b.rate_b);
                r.f64(b.rate_c);
                // A branch without rating sets shows an empty list here, not None.
                r.put(rating_sets_list(b.rating_sets));
                if (b.current_ratings) {
                  r.f64(b.current_ratings->c_rating_a);
                  r.f64(b.current_ratings->c_rating_b);
                  r.f64(b.current_ratings->c_rating_c);
                } else {
                  // All three columns must be used up even without ratings, otherwise the tap
                  // would land under "c_rating_a".
                  r.none();
                  r.none();
                  r.none();
                }
                r.f64(b.tap);
                r.f64(b.shift);
                r.boolean(b.in_service);
                r.f64(b.angmin);
                r.f64(b.angmax);
                r.put(b.control ? control_dict(*b.control) : Ref::borrowed(Py_None));
                // The four flows are present or missing together, and the other case must also
                // write exactly four values.
                if (b.solution) {
                  r.f64(b.solution->pf);
                  r.f64(b.solution->qf);
                  r.f64(b.solution->pt);
                  r.f64(b.solution->qt);
                } else {
                  r.none();
                  r.none();
                  r.none();
                  r.none();
                }
                r.opt_str(b.uid);
              })
      .release();
}

PyObject* bn_switches(Call& call) {
  return rows(*network(call)->switches,
              {"from_id", "to_id", "closed", "thermal_rating", "current_rating", "pf", "qf", "pt",
               "qt", "uid"},
              [](Row& r, const net::Switch& s) {
                r.u64(s.from);
                r.u64(s.to);
                r.boolean(s.closed);
                r.opt_f64(s.thermal_rating);
                r.opt_f64(s.current_rating);
                // Each flow of a switch is optional on its own, unlike those of a branch, so some
                // may be None while others are set.
                r.opt_f64(s.pf);
                r.opt_f64(s.qf);
                r.opt_f64(s.pt);
                r.opt_f64(s.qt);
                r.opt_str(s.uid);
              })
      .release();
}

PyObject* bn_generators(Call& call) {
  return rows(*network(call)->generators,
              {"bus", "energy_source", "pg", "qg", "pmax", "pmin", "qmax", "qmin", "vg", "mbase",
               "in_service", "voltage_regulation_on", "regulated_bus", "regulating_terminal",
               "caps", "cost", "active_power_control", "uid"},
              [](Row& r, const net::Generator& g) {
                r.u64(g.bus);
                r.str(net::enum_text(g.energy_source));
                r.f64(g.pg);
                r.f64(g.qg);
                r.f64(g.pmax);
                r.f64(g.pmin);
                r.f64(g.qmax);
                r.f64(g.qmin);
                r.f64(g.vg);
                r.f64(g.mbase);
                r.boolean(g.in_service);
                r.boolean(g.voltage_regulation_on);
                r.opt_u64(g.regulated_bus);
                r.put(convert::terminal_reference_to_dict(g.regulating_terminal));
                // The caps are a list of 11 items even when none is set, whereas a missing cost or
                // active power control is None.
                r.put(caps_list(g.caps));
                r.put(cost_dict(g.cost));
                r.put(active_power_control_dict(g.active_power_control));
                r.opt_str(g.uid);
              })
      .release();
}

namespace {

// The model's own tables, as rows with non-finite floats written as text.
PyObject* balanced_table(Call& call, std::string_view table) {
  std::optional<Ref> rows = convert::balanced_table_to_python(network(call), table);
  // The table names passed in are fixed in this file, so a missing result is an internal fault and
  // not a caller's mistake.
  KELVANE_PY_CHECK(rows.has_value());
  return rows->release();
}

}  // namespace

PyObject* bn_static_var_compensators(Call& call) {
  // The columns of this table and the four after it come from the shared converter, not from a Row
  // fill here. The name must be one that the converter knows, or the check above throws.
  return balanced_table(call, "static_var_compensators");
}
PyObject* bn_storage(Call& call) {
  return balanced_table(call, "storage");
}
PyObject* bn_hvdc(Call& call) {
  return balanced_table(call, "hvdc");
}
PyObject* bn_transformers_3w(Call& call) {
  return balanced_table(call, "transformers_3w");
}
PyObject* bn_areas(Call& call) {
  return balanced_table(call, "areas");
}

PyObject* bn_detailed_connectivity(Call& call) {
  const auto& detail = network(call)->detailed_connectivity;
  // A network without this detail returns None, while bn_n_substations reports 0 for it.
  if (!detail) return Ref::borrowed(Py_None).release();
  // The conversion has two steps: the model becomes a row value under the `null` float policy, and
  // that value then becomes Python objects.
  return convert::row_value_to_python(rows::to_row_value(detail->get(), rows::FloatPolicy::null))
      .release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {

PyObject* balanced_network_repr(PyObject* self) {
  // The body runs inside the guard, so a C++ exception becomes a null result with a Python error
  // set.
  return guard_object([&] {
    // A shared borrow lets several readers run together but raises RuntimeError during an
    // exclusive one. It is declared inside the body so that a refusal reaches the guard and the
    // flag is released before returning.
    BorrowGuard guard(self, false);
    const auto& n = payload_of<handles::BalancedNetworkPayload>(self).network();
    std::string s = "BalancedNetwork(name=" + text::quoted(n->name);
    s += ", n_buses=" + std::to_string(n->buses->size());
    s += ", n_branches=" + std::to_string(n->branches->size());
    s += ", n_generators=" + std::to_string(n->generators->size());
    s += ")";
    return make_str(s).release();
  });
}

}  // namespace kelvane::py::handles::slots
