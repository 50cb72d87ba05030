// `_KvnModule` update methods: the batch taken from any iterable of typed
// updates, applied to the held module, which is replaced only on success.
#include "kelvane/update/road.hpp"
#include "py/bodies.hpp"
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/types.hpp"
#include "py/updates.hpp"
#include "py/values.hpp"

namespace kelvane::py::handles {

using kelvane::update::UpdateBatch;

// The batch is a variant: index 0 means that no update has been seen, and 1 to 3 each hold the
// list of one update class. The first item picks the alternative and later ones must match it. An
// empty iterable leaves index 0, which the callers test for.
UpdateBatch extract_updates(PyObject* updates) {
  Ref it(PyObject_GetIter(updates));
  if (!it.get()) {
    // Drops whatever `PyObject_GetIter` raised, including an error from the object's own
    // `__iter__`, in favour of one fixed message.
    PyErr_Clear();
    raise_text(PyExc_TypeError, "updates must be an iterable of typed updates");
  }
  UpdateBatch batch;
  for (;;) {
    Ref item(PyIter_Next(it.get()));
    if (!item.get()) {
      // `PyIter_Next` returns null both at the end and on failure; only the pending error tells
      // them apart. Without this test, an iterator that fails halfway would pass as a shorter
      // batch.
      if (PyErr_Occurred()) throw PyErrorPending{};
      break;
    }
    std::size_t cls = 0;
    if (const auto* op = updates::as_operating_point_update(item.get())) {
      cls = 1;
      if (batch.index() == 0) batch.emplace<1>();
      if (batch.index() == cls) std::get<1>(batch).push_back(*op);
    } else if (const auto* nu = updates::as_network_update(item.get())) {
      cls = 2;
      if (batch.index() == 0) batch.emplace<2>();
      if (batch.index() == cls) std::get<2>(batch).push_back(*nu);
    } else if (const auto* cu = updates::as_calculation_update(item.get())) {
      cls = 3;
      if (batch.index() == 0) batch.emplace<3>();
      if (batch.index() == cls) std::get<3>(batch).push_back(*cu);
    } else {
      raise_text(PyExc_TypeError,
                 "typed updates must be OperatingPointUpdate, NetworkUpdate, or CalculationUpdate "
                 "values");
    }
    // For an operating point update followed by a network update, the batch is at index 1 and
    // `cls` is 2: the second item is not stored and the call raises here. Nothing has been applied
    // by then.
    if (batch.index() != cls)
      raise_text(PyExc_TypeError, "one update batch cannot mix update classes");
  }
  return batch;
}

namespace {

// Installs the outcome's module in the handle and answers its report; raises
// a refusal or an error without touching the handle.
PyObject* finish(PyObject* self, kelvane::update::ApplyResult result) {
  if (auto* refusal = std::get_if<kelvane::update::Refusal>(&result)) {
    raise_text(
        refusal->kind == kelvane::update::Refusal::Kind::value ? PyExc_ValueError : PyExc_TypeError,
        refusal->message);
  }
  if (auto* error = std::get_if<core::error::Error>(&result))
    raise_instance(errors::diagnostic_failure_to_pyerr(*error));
  auto& outcome = std::get<kelvane::update::Outcome>(result);
  // The report object is made before the module is replaced. Creating it can raise, and in this
  // order such an error leaves the handle with its former module; swapped, the caller would see an
  // error although the update had taken effect.
  Ref report = values::new_update_report(std::move(outcome.report));
  payload_of<KvnModulePayload>(self).module = std::move(outcome.module);
  return report.release();
}

// An argument not given yields an empty optional. A bool passes `PyLong_Check`, being a subclass
// of int, so True reads as 1; a negative int or one above 2^64 - 1 makes the conversion raise.
// Errors caught here go through `fail_processing` with the parameter's name.
std::optional<std::uint64_t> u64_argument(const Call& call, std::size_t i) {
  PyObject* o = call.given(i);
  if (o == nullptr) return std::nullopt;
  try {
    if (!PyLong_Check(o)) raise_type_mismatch(o, "int");
    std::uint64_t v = PyLong_AsUnsignedLongLong(o);
    if (PyErr_Occurred()) throw PyErrorPending{};
    return v;
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

}  // namespace

}  // namespace kelvane::py::handles

namespace kelvane::py::handles::bodies {

using handles::extract_updates;
using kelvane::update::UpdateBatch;

PyObject* kvn_apply_updates(Call& call) {
  UpdateBatch batch = extract_updates(call.slot(0));
  // An empty batch answers a default report at once: the module is neither read nor replaced.
  if (batch.index() == 0) return values::new_update_report({}).release();
  const Module& m = handles::module_of(call.self);
  return handles::finish(call.self, kelvane::update::apply_updates_core(m, batch));
}

PyObject* kvn_apply_collection_updates(Call& call) {
  std::optional<std::uint64_t> time_index = handles::u64_argument(call, 1);
  std::optional<std::string> scenario_id;
  if (auto s = call.opt_str(2)) scenario_id.emplace(*s);
  // Tested before the updates are read, so a call with neither selector raises even for an empty
  // batch, and a generator passed as the updates is not consumed.
  if (!time_index && !scenario_id)
    raise_text(PyExc_TypeError, "a collection entry update requires a time index or scenario ID");
  UpdateBatch batch = extract_updates(call.slot(0));
  if (batch.index() == 0) return values::new_update_report({}).release();
  const Module& m = handles::module_of(call.self);
  return handles::finish(call.self, kelvane::update::apply_collection_updates(
                                        m, batch, time_index, std::move(scenario_id)));
}

PyObject* kvn_apply_bus_load_active_power(Call& call) {
  std::optional<std::uint64_t> bus_id;
  PyObject* bus = call.slot(0);
  try {
    if (!PyLong_Check(bus)) raise_type_mismatch(bus, "int");
    std::uint64_t v = PyLong_AsUnsignedLongLong(bus);
    if (PyErr_Occurred()) throw PyErrorPending{};
    bus_id = v;
  } catch (const PyErrorPending&) {
    // `fail_processing` must not return: `bus_id` is dereferenced further down and is set only
    // when the conversion succeeded.
    fail_processing(call.param_name(0));
  }
  const auto& total = values::extract_active_power(call.slot(1), "total");
  prob::update::ActivePower power{
      total.value, total.unit ? prob::update::PowerUnit::mega : prob::update::PowerUnit::base};
  std::string_view allocation_text = "proportional_to_current_active_power";
  if (auto s = call.opt_str(2)) allocation_text = *s;
  const Module& m = handles::module_of(call.self);
  // The text is looked up last, so a bad bus or total is reported before a bad allocation. The
  // default word is looked up like a given one and must stay among the accepted words.
  auto allocation = kelvane::update::allocation_from_text(allocation_text);
  if (!allocation)
    raise_text(PyExc_ValueError,
               "allocation must be 'equal' or 'proportional_to_current_active_power'");
  return handles::finish(
      call.self, kelvane::update::apply_bus_load_active_power(m, *bus_id, power, *allocation));
}

}  // namespace kelvane::py::handles::bodies
