// `_KvnModule` time series and scenario sets: built from the values of other
// handles, read back entry by entry.
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"
#include "prob/collect/collect.hpp"
#include "prob/value/module_ops.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"
#include "py/results.hpp"
#include "py/text.hpp"
#include "py/types.hpp"

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::py::handles::bodies {
namespace {

using handles::module_of;
using handles::new_kvn_module;
using prob::collect::DynamicScenarioSet;
using prob::collect::DynamicTimeSeries;

[[noreturn]] void raise_value_error(const std::string& message) {
  raise_text(PyExc_ValueError, message);
}

// A module of the wrong kind is reported as a data error, not as a TypeError, since the handle has
// the right Python type and only its content differs. For "TimeSeries" the text reads "the module
// value is not a TimeSeries".
[[noreturn]] void raise_not_a(std::string_view what) {
  raise_instance(errors::plain(errors::kelvane_data_error_type(),
                               "the module value is not a " + std::string(what)));
}

// The time series a module holds, or the plain KelvaneDataError.
const DynamicTimeSeries& time_series_of(const Module& m) {
  if (const auto* ts = m.value.get_if<DynamicTimeSeries>()) return *ts;
  raise_not_a("TimeSeries");
}

// The scenario set a module holds, or the plain KelvaneDataError.
const DynamicScenarioSet& scenario_set_of(const Module& m) {
  if (const auto* set = m.value.get_if<DynamicScenarioSet>()) return *set;
  raise_not_a("ScenarioSet");
}

// A module holding one entry with a copy of the collection module's records
// and its retained source. The entry is not the value read from that source,
// so no replay of the source may stand for it.
Ref collection_entry(const Module& collection, ModuleValue value) {
  auto m = prob::value::assemble_module_a(collection, std::move(value));
  if (!m.ok()) raise_failure(m.error());
  m.value().records.value_read_from_source = false;
  return new_kvn_module(std::move(m).value());
}

// Sequence items of a parameter, a str refused.
std::vector<Ref> sequence_items(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  try {
    // The str test comes first because a str is itself a sequence: "ab" would otherwise be taken
    // as the two items "a" and "b".
    if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_type_mismatch(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    // PySequence_Size returns -1 with a Python error set when it fails, so the sign is turned into
    // a status before n is used as a size.
    check_status(int(n < 0 ? -1 : 0));
    std::vector<Ref> items;
    // The length can come from a Python-defined __len__ and need not match what the sequence
    // delivers, so it passes through trusted_reserve before memory is set aside.
    items.reserve(trusted_reserve(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
      PyObject* item = sequence_item_or_end(o, k);
      // Null without a pending error means the sequence ended early, for example because it
      // shrank, and the items read so far are kept. Null with an error falls through to
      // Ref::checked, which raises it.
      if (item == nullptr && !PyErr_Occurred()) break;
      items.push_back(Ref::checked(item));
    }
    return items;
  } catch (const PyErrorPending&) {
    // Errors raised while reading the items are passed on together with the parameter's name, so
    // the caller learns which argument was at fault.
    fail_processing(call.param_name(i));
  }
}

// The text is copied into a string of its own, so it stays usable after the Python object has been
// released.
std::string str_item(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_type_mismatch(o, "str");
  return std::string(utf8_of(o));
}

double float_item(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  // PyFloat_AsDouble signals failure with -1.0, which is also a legal value. Only a pending Python
  // error tells the two apart, so a real -1.0 is returned.
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorPending{};
  return v;
}

// The values of the listed handles, each copied under a shared borrow.
std::vector<ModuleValue> extract_values(const Call& call, std::size_t i) {
  PyObject* list = call.slot(i);
  std::vector<ModuleValue> values;
  const Py_ssize_t initial = PyList_Size(list);
  // The size is read again in each round because the list belongs to Python code and may change
  // meanwhile. Items appended after the start are ignored, and a shrunken list ends the loop
  // before a bad index is used.
  for (Py_ssize_t k = 0; k < initial && k < PyList_Size(list); ++k) {
    PyObject* item = PyList_GetItem(list, k);
    check(item);
    try {
      // The type is verified before module_of treats the item as a handle.
      check(types::extract(Cls::KvnModule, item));
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(i));
    }
    // The borrow covers the copy alone and ends with the round, so a handle listed twice is
    // borrowed twice in turn and its value is copied each time.
    BorrowGuard guard(item, false);
    values.push_back(module_of(item).value);
  }
  return values;
}

// Must run before extract_values. On an object that is not a list, PyList_Size gives -1 with an
// error set, so the loop there would run zero times and leave that error pending.
void require_list(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  if (PyList_Check(o)) return;
  try {
    raise_type_mismatch(o, "list");
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

core::collect::Duration duration_of(double seconds, std::string_view label) {
  constexpr double kTwo64 = 18446744073709551616.0;
  // The negated comparison also catches NaN, which fails every comparison. The upper bound is
  // 2^64, because converting a larger double to a 64-bit unsigned integer is undefined.
  if (!(seconds >= 0.0) || !std::isfinite(seconds) || seconds >= kTwo64) {
    raise_value_error("time point " + text::quoted(label) +
                      " duration must be finite and nonnegative");
  }
  double whole = std::floor(seconds);
  // The fraction is rounded to whole nanoseconds: 1.25 gives 1 second and 250000000 nanoseconds.
  double nanos = std::nearbyint((seconds - whole) * 1e9);
  core::collect::Duration o{std::uint64_t(whole), 0};
  // Rounding can reach a full second: 0.9999999999 gives 1e9 nanoseconds, which becomes 1 second
  // and 0 nanoseconds. The carry cannot overflow, since doubles near 2^64 have no fractional part.
  if (nanos >= 1e9) {
    o.secs += 1;
  } else {
    o.nanos = std::uint32_t(nanos);
  }
  return o;
}

// Reverses duration_of up to double precision: 1 second and 250000000 nanoseconds give 1.25. A
// missing duration becomes None, which keeps it distinct from an offset of 0.0.
Ref offset_value(const std::optional<core::collect::Duration>& o) {
  if (!o) return Ref::borrowed(Py_None);
  return convert::py_f64(double(o->secs) + double(o->nanos) / 1e9);
}

// A new module around a collection: no diagnostics and new records.
Ref collection_module(ModuleValue value) {
  return new_kvn_module(Module::new_module(std::move(value)));
}

}  // namespace

PyObject* kvn_from_time_series(Call& call) {
  require_list(call, 0);
  std::vector<ModuleValue> values = extract_values(call, 0);
  std::vector<std::pair<std::string, std::optional<double>>> raw;
  {
    // The inner block limits how long the item references are held. What leaves it is plain C++
    // data, so the points are built below without touching Python objects.
    std::vector<Ref> items = sequence_items(call, 1);
    try {
      for (const Ref& item : items) {
        PyObject* t = item.get();
        if (!PyTuple_Check(t)) raise_type_mismatch(t, "tuple");
        if (PyTuple_Size(t) != 2) {
          raise_text(PyExc_TypeError, "a time point must be a (label, offset) pair");
        }
        // PyTuple_GetItem returns borrowed references, which stay valid because the item's Ref
        // keeps the tuple alive.
        std::string label = str_item(PyTuple_GetItem(t, 0));
        PyObject* off = PyTuple_GetItem(t, 1);
        std::optional<double> seconds;
        if (off != Py_None) seconds = float_item(off);
        raw.emplace_back(std::move(label), seconds);
      }
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(1));
    }
  }
  std::vector<core::collect::TimePoint> points;
  points.reserve(raw.size());
  for (auto& [label, seconds] : raw) {
    std::optional<core::collect::Duration> duration;
    // The duration is worked out before the label moves into the time point, because a bad offset
    // is reported with the label's text.
    if (seconds) duration = duration_of(*seconds, label);
    auto point = core::collect::TimePoint::from_label(std::move(label));
    if (!point.ok()) raise_failure(point.error());
    // The offset given by the caller replaces whatever duration from_label left, and a None offset
    // clears it.
    point.value().duration = duration;
    points.push_back(std::move(point).value());
  }
  auto series = prob::collect::time_series_from_values(std::move(points), std::move(values));
  if (!series.ok()) raise_failure(series.error());
  return collection_module(std::move(series).value()).release();
}

PyObject* kvn_from_scenario_set(Call& call) {
  require_list(call, 0);
  std::vector<ModuleValue> values = extract_values(call, 0);
  std::vector<std::string> ids;
  {
    std::vector<Ref> items = sequence_items(call, 1);
    try {
      for (const Ref& item : items) ids.push_back(str_item(item.get()));
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(1));
    }
  }
  // The transparent comparator lets the map be searched with a string view, without building a
  // string for each lookup.
  std::optional<std::map<std::string, double, std::less<>>> probabilities;
  if (PyObject* p = call.given(2)) {
    try {
      if (!PyDict_Check(p)) raise_type_mismatch(p, "dict");
      // The map is created before the entries are read, so an empty dict counts as given. It then
      // fails the name check below unless the set has no scenarios, whereas an omitted argument
      // leaves the scenarios without probabilities.
      probabilities.emplace();
      PyObject* key = nullptr;
      PyObject* value = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(p, &pos, &key, &value))
        (*probabilities)[str_item(key)] = float_item(value);
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(2));
    }
  }
  // The counts must agree before the loop below, which indexes both vectors with the same k.
  if (values.size() != ids.size()) {
    raise_value_error("scenario set has " + std::to_string(values.size()) + " values for " +
                      std::to_string(ids.size()) + " IDs");
  }
  if (probabilities) {
    // Equal sizes alone are not enough: for the IDs "a" and "b", a dict naming "a" and "c" has the
    // right size but fails on "b". A dict naming only "a" already fails on size.
    bool all = probabilities->size() == values.size();
    for (const std::string& id : ids) all = all && probabilities->contains(id);
    if (!all) raise_value_error("scenario probabilities must name every scenario ID exactly once");
  }
  std::vector<core::collect::Scenario<ModuleValue>> scenarios;
  scenarios.reserve(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    auto id = core::module::check_scenario_id(std::move(ids[k]));
    if (!id.ok()) raise_failure(id.error());
    std::optional<double> probability;
    // The result of find is dereferenced without an end test. This relies on the check above and
    // on the validated ID keeping the text that was looked up there. The lookup also has to come
    // before the ID is moved into the scenario.
    if (probabilities) probability = probabilities->find(id.value().view())->second;
    scenarios.push_back(core::collect::Scenario<ModuleValue>{std::move(id).value().into_string(),
                                                             probability, std::move(values[k])});
  }
  auto set = prob::collect::scenario_set_from_values(std::move(scenarios));
  if (!set.ok()) raise_failure(set.error());
  return collection_module(std::move(set).value()).release();
}

PyObject* kvn_time_series_len(Call& call) {
  return convert::py_u64(time_series_of(module_of(call.self)).values.size()).release();
}

PyObject* kvn_time_series_points(Call& call) {
  const DynamicTimeSeries& ts = time_series_of(module_of(call.self));
  const std::vector<core::collect::TimePoint>& points = ts.time_points.get();
  Ref list = Ref::checked(PyList_New(Py_ssize_t(points.size())));
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The pairs have the (label, offset) shape that kvn_from_time_series takes, so the list can be
    // passed back to build another series.
    Ref item = pair(make_str(points[i].label), offset_value(points[i].duration));
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), item.release()));
  }
  return list.release();
}

PyObject* kvn_time_series_get(Call& call) {
  PyObject* o = call.slot(0);
  std::uint64_t index = 0;
  try {
    // Python's bool is a subclass of int, so True passes this test and selects index 1.
    if (!PyLong_Check(o)) raise_type_mismatch(o, "int");
    index = PyLong_AsUnsignedLongLong(o);
    // A negative number or one above 64 bits leaves a Python error pending, so the error state is
    // tested before the index is used. Negative indexes therefore do not count from the end.
    if (PyErr_Occurred()) throw PyErrorPending{};
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(0));
  }
  const Module& m = module_of(call.self);
  const DynamicTimeSeries& ts = time_series_of(m);
  // With 3 entries the valid indexes are 0 to 2; an index of 3 raises ValueError, not IndexError.
  if (index >= ts.values.size()) raise_value_error("time series index out of range");
  return collection_entry(m, ts.values.at(index)).release();
}

PyObject* kvn_scenario_entries(Call& call) {
  const DynamicScenarioSet& set = scenario_set_of(module_of(call.self));
  const auto& scenarios = set.scenarios.get();
  Ref list = Ref::checked(PyList_New(Py_ssize_t(scenarios.size())));
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const auto& s = scenarios[i];
    // An absent probability becomes None, not 0.0, since a scenario of probability zero is a
    // different statement.
    Ref p = s.probability ? convert::py_f64(*s.probability) : Ref::borrowed(Py_None);
    check_status(
        PyList_SetItem(list.get(), Py_ssize_t(i), pair(make_str(s.id), std::move(p)).release()));
  }
  return list.release();
}

PyObject* kvn_scenario_get(Call& call) {
  std::string_view id = call.str(0);
  const Module& m = module_of(call.self);
  const DynamicScenarioSet& set = scenario_set_of(m);
  // The result is a pointer to the value inside the set, or null for an unknown ID. It is copied
  // when passed to collection_entry, so the new module does not depend on this one.
  const ModuleValue* value = prob::collect::find_scenario_index_a(set, id);
  if (value == nullptr) raise_value_error("unknown scenario ID " + text::quoted(id));
  return collection_entry(m, *value).release();
}

}  // namespace kelvane::py::handles::bodies
