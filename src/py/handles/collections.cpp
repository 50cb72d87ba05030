// `_KvnModule` time series and scenario sets: built from the values of other
// handles, read back entry by entry.
#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/results.hpp"
#include "py/text.hpp"
#include "py/types.hpp"

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvane::py::bodies {
namespace {

namespace codes = core::diagnostic::codes;
using core::module::ValueKind;
using handles::module_of;
using handles::new_kvn_module;

struct Offset {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct TimePoint {
  std::string label;
  std::optional<Offset> offset;
};

struct Scenario {
  std::string id;
  std::optional<double> probability;
};

// The entries of a time series (labels and offsets) or of a scenario set
// (IDs and probabilities), with their values in the same order.
struct Collection {
  std::vector<TimePoint> points;
  std::vector<Scenario> scenarios;
  std::vector<ModuleValue> values;
};

// The deleter type marks a shared value as a collection built here.
struct CollectionDeleter {
  void operator()(const Collection* c) const { delete c; }
};

constexpr std::array<std::string_view, 4> kElements{
    "kelvane.BalancedNetwork",
    "kelvane.MulticonductorNetwork",
    "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
    "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
};

bool is_element(std::string_view t) {
  for (std::string_view e : kElements)
    if (e == t) return true;
  return false;
}

bool is_scenario_element(std::string_view t) {
  if (is_element(t)) return true;
  for (std::string_view e : kElements)
    if (t == "kelvane.TimeSeries<" + std::string(e) + ">") return true;
  return false;
}

[[noreturn]] void raise_failure(const core::diagnostic::DiagnosticInfo& code,
                                std::string_view message) {
  raise_instance(errors::diagnostic_failure_to_pyerr(core::Error::from_registry(code, message)));
}

[[noreturn]] void raise_value_error(const std::string& message) {
  raise_text(PyExc_ValueError, message);
}

bool bounded_text(std::string_view s) {
  return !s.empty() && s.size() <= 65536 && s.find('\0') == std::string_view::npos;
}

// The collection a module holds, or the plain KelvaneDataError naming what
// the member needs.
const Collection& collection_of(const Module& m, ValueKind kind, std::string_view what) {
  const auto* o = std::get_if<OpaqueValue>(&m.value);
  if (o != nullptr && o->kind == kind && std::get_deleter<CollectionDeleter>(o->data) != nullptr)
    return *static_cast<const Collection*>(o->data.get());
  raise_instance(errors::plain(errors::kelvane_data_error_type(),
                               "the module value is not a " + std::string(what)));
}

// A module holding one entry with the collection module's records.
Ref collection_entry(const Module& collection, ModuleValue value) {
  Module m{std::move(value), collection.records};
  m.records.value_read_from_source = false;
  return new_kvn_module(std::move(m));
}

// Sequence items of a parameter, a str refused.
std::vector<Ref> sequence_items(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  try {
    if (PyUnicode_Check(o) || !PySequence_Check(o)) raise_type_mismatch(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    check_status(int(n < 0 ? -1 : 0));
    std::vector<Ref> items;
    items.reserve(std::size_t(n));
    for (Py_ssize_t k = 0; k < n; ++k) items.push_back(Ref::checked(PySequence_GetItem(o, k)));
    return items;
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

std::string str_item(PyObject* o) {
  if (!PyUnicode_Check(o)) raise_type_mismatch(o, "str");
  return std::string(utf8_of(o));
}

double float_item(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw PyErrorPending{};
  return v;
}

// The values of the listed handles, each copied under a shared borrow.
std::vector<ModuleValue> extract_values(const Call& call, std::size_t i) {
  PyObject* list = call.slot(i);
  std::vector<ModuleValue> values;
  const Py_ssize_t initial = PyList_Size(list);
  for (Py_ssize_t k = 0; k < initial && k < PyList_Size(list); ++k) {
    PyObject* item = PyList_GetItem(list, k);
    check(item);
    try {
      check(types::extract(Cls::KvnModule, item));
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(i));
    }
    BorrowGuard guard(item, false);
    values.push_back(module_of(item).value);
  }
  return values;
}

void require_list(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  if (PyList_Check(o)) return;
  try {
    raise_type_mismatch(o, "list");
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

Offset offset_of(double seconds, std::string_view label) {
  constexpr double kTwo64 = 18446744073709551616.0;
  if (!(seconds >= 0.0) || !std::isfinite(seconds) || seconds >= kTwo64) {
    raise_value_error("time point " + text::quoted(label) +
                      " duration must be finite and nonnegative");
  }
  double whole = std::floor(seconds);
  double nanos = std::nearbyint((seconds - whole) * 1e9);
  Offset o{std::uint64_t(whole), 0};
  if (nanos >= 1e9) {
    o.seconds += 1;
  } else {
    o.nanos = std::uint32_t(nanos);
  }
  return o;
}

Ref offset_value(const std::optional<Offset>& o) {
  if (!o) return Ref::borrowed(Py_None);
  return convert::py_f64(double(o->seconds) + double(o->nanos) / 1e9);
}

Ref pair(Ref a, Ref b) {
  Ref t = Ref::checked(PyTuple_New(2));
  check_status(PyTuple_SetItem(t.get(), 0, a.release()));
  check_status(PyTuple_SetItem(t.get(), 1, b.release()));
  return t;
}

Ref collection_module(ValueKind kind, std::string type_name, Collection c) {
  std::shared_ptr<const Collection> data(new Collection(std::move(c)), CollectionDeleter{});
  return new_kvn_module(Module{OpaqueValue{kind, std::move(type_name), std::move(data)},
                               core::module::new_empty_records()});
}

}  // namespace

PyObject* kvn_from_time_series(Call& call) {
  require_list(call, 0);
  std::vector<std::pair<std::string, std::optional<double>>> raw;
  {
    std::vector<Ref> items = sequence_items(call, 1);
    try {
      for (const Ref& item : items) {
        PyObject* t = item.get();
        if (!PyTuple_Check(t)) raise_type_mismatch(t, "tuple");
        if (PyTuple_Size(t) != 2) {
          raise_text(PyExc_TypeError, "a time point must be a (label, offset) pair");
        }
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
  Collection c;
  c.values = extract_values(call, 0);
  for (auto& [label, seconds] : raw) {
    TimePoint p;
    if (seconds) p.offset = offset_of(*seconds, label);
    if (!bounded_text(label)) {
      raise_failure(codes::VALIDATE_TIME_POINT_INVALID_LABEL,
                    "a time point label must be nonempty and bounded");
    }
    p.label = std::move(label);
    c.points.push_back(std::move(p));
  }
  if (c.values.empty()) {
    raise_failure(codes::VALIDATE_COLLECTION_EMPTY,
                  "a time series needs at least one value to infer its element type");
  }
  std::string element(type_name(c.values.front()));
  if (!is_element(element)) {
    raise_failure(codes::VALIDATE_COLLECTION_ELEMENT_TYPE,
                  "Kelvane IR does not define a time series of `" + element + "`");
  }
  for (const ModuleValue& v : c.values) {
    if (type_name(v) != element) {
      raise_failure(codes::VALIDATE_COLLECTION_ELEMENT_TYPE, "collection starts with `" + element +
                                                                 "` but also contains `" +
                                                                 std::string(type_name(v)) + "`");
    }
  }
  if (c.values.size() != c.points.size()) {
    raise_failure(codes::VALIDATE_TIME_SERIES_SHAPE,
                  "time series has " + std::to_string(c.values.size()) + " values for " +
                      std::to_string(c.points.size()) + " time points");
  }
  return collection_module(ValueKind::TimeSeries, "kelvane.TimeSeries<" + element + ">",
                           std::move(c))
      .release();
}

PyObject* kvn_from_scenario_set(Call& call) {
  require_list(call, 0);
  std::vector<std::string> ids;
  {
    std::vector<Ref> items = sequence_items(call, 1);
    try {
      for (const Ref& item : items) ids.push_back(str_item(item.get()));
    } catch (const PyErrorPending&) {
      fail_processing(call.param_name(1));
    }
  }
  std::optional<std::map<std::string, double, std::less<>>> probabilities;
  if (PyObject* p = call.given(2)) {
    try {
      if (!PyDict_Check(p)) raise_type_mismatch(p, "dict");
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
  Collection c;
  c.values = extract_values(call, 0);
  if (c.values.size() != ids.size()) {
    raise_value_error("scenario set has " + std::to_string(c.values.size()) + " values for " +
                      std::to_string(ids.size()) + " IDs");
  }
  if (probabilities) {
    bool all = probabilities->size() == c.values.size();
    for (const std::string& id : ids) all = all && probabilities->contains(id);
    if (!all) raise_value_error("scenario probabilities must name every scenario ID exactly once");
  }
  for (std::string& id : ids) {
    if (!bounded_text(id)) {
      raise_failure(codes::VALIDATE_SCENARIO_INVALID_ID,
                    "a scenario ID must be nonempty and bounded");
    }
    std::optional<double> probability;
    if (probabilities) probability = probabilities->find(id)->second;
    c.scenarios.push_back(Scenario{std::move(id), probability});
  }
  if (c.values.empty()) {
    raise_failure(codes::VALIDATE_COLLECTION_EMPTY,
                  "a scenario set needs at least one value to infer its element type");
  }
  std::string element(type_name(c.values.front()));
  if (!is_scenario_element(element)) {
    raise_failure(codes::VALIDATE_COLLECTION_ELEMENT_TYPE,
                  "Kelvane IR does not define a scenario set of `" + element + "`");
  }
  for (const ModuleValue& v : c.values) {
    if (type_name(v) != element) {
      raise_failure(codes::VALIDATE_COLLECTION_ELEMENT_TYPE, "collection starts with `" + element +
                                                                 "` but also contains `" +
                                                                 std::string(type_name(v)) + "`");
    }
  }
  std::set<std::string_view> seen;
  for (const Scenario& s : c.scenarios) {
    if (!seen.insert(s.id).second) {
      raise_failure(codes::VALIDATE_SCENARIO_DUPLICATE_ID, "duplicate scenario ID `" + s.id + "`");
    }
  }
  if (probabilities) {
    double sum = 0.0;
    double compensation = 0.0;
    for (const Scenario& s : c.scenarios) {
      const double p = *s.probability;
      if (!std::isfinite(p) || p < 0.0) {
        raise_failure(codes::VALIDATE_SCENARIO_INVALID_PROBABILITY,
                      "scenario `" + s.id + "` probability must be finite and nonnegative; found " +
                          core::num::plain(p));
      }
      const double y = p - compensation;
      const double t = sum + y;
      compensation = (t - sum) - y;
      sum = t;
    }
    if (!std::isfinite(sum) || std::fabs(sum - 1.0) > 1e-12) {
      raise_failure(codes::VALIDATE_SCENARIO_PROBABILITY_SUM,
                    "scenario probabilities must sum to one; found " + core::num::plain(sum));
    }
  }
  return collection_module(ValueKind::ScenarioSet, "kelvane.ScenarioSet<" + element + ">",
                           std::move(c))
      .release();
}

PyObject* kvn_time_series_len(Call& call) {
  const Collection& c = collection_of(module_of(call.self), ValueKind::TimeSeries, "TimeSeries");
  return convert::py_u64(c.values.size()).release();
}

PyObject* kvn_time_series_points(Call& call) {
  const Collection& c = collection_of(module_of(call.self), ValueKind::TimeSeries, "TimeSeries");
  Ref list = Ref::checked(PyList_New(Py_ssize_t(c.points.size())));
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    Ref item = pair(make_str(c.points[i].label), offset_value(c.points[i].offset));
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), item.release()));
  }
  return list.release();
}

PyObject* kvn_time_series_get(Call& call) {
  PyObject* o = call.slot(0);
  std::uint64_t index = 0;
  try {
    if (!PyLong_Check(o)) raise_type_mismatch(o, "int");
    index = PyLong_AsUnsignedLongLong(o);
    if (PyErr_Occurred()) throw PyErrorPending{};
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(0));
  }
  const Module& m = module_of(call.self);
  const Collection& c = collection_of(m, ValueKind::TimeSeries, "TimeSeries");
  if (index >= c.values.size()) raise_value_error("time series index out of range");
  return collection_entry(m, c.values[index]).release();
}

PyObject* kvn_scenario_entries(Call& call) {
  const Collection& c = collection_of(module_of(call.self), ValueKind::ScenarioSet, "ScenarioSet");
  Ref list = Ref::checked(PyList_New(Py_ssize_t(c.scenarios.size())));
  for (std::size_t i = 0; i < c.scenarios.size(); ++i) {
    const Scenario& s = c.scenarios[i];
    Ref p = s.probability ? convert::py_f64(*s.probability) : Ref::borrowed(Py_None);
    check_status(
        PyList_SetItem(list.get(), Py_ssize_t(i), pair(make_str(s.id), std::move(p)).release()));
  }
  return list.release();
}

PyObject* kvn_scenario_get(Call& call) {
  std::string_view id = call.str(0);
  const Module& m = module_of(call.self);
  const Collection& c = collection_of(m, ValueKind::ScenarioSet, "ScenarioSet");
  for (std::size_t i = 0; i < c.scenarios.size(); ++i)
    if (c.scenarios[i].id == id) return collection_entry(m, c.values[i]).release();
  raise_value_error("unknown scenario ID " + text::quoted(id));
}

}  // namespace kelvane::py::bodies
