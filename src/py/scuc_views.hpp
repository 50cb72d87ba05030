// Read-only views of the unit-commitment inputs and results. Each view owns
// a copy of one record; every attribute read builds new Python objects from
// it: floats, ints, bools, ComponentIds, nested views, and tuples for lists.
// The attribute bodies are made from the record's member pointers, so the
// class table names them as `view_attr<&Record::field>`.
#pragma once

#include "prob/scuc/records.hpp"
#include "py/call.hpp"
#include "py/classes.hpp"
#include "py/convert.hpp"
#include "py/values.hpp"

#include <memory>
#include <type_traits>
#include <vector>

namespace kelvane::py::views {

namespace scuc = prob::scuc;

template <class T>
struct ViewPayload final : Payload {
  explicit ViewPayload(T v) : value(std::move(v)) {}
  T value;
};

// The class that shows a record type.
template <class T>
struct ViewClass;
#define KELVANE_PY_VIEW(Record, Class)       \
  template <>                                \
  struct ViewClass<scuc::Record> {           \
    static constexpr Cls value = Cls::Class; \
  };
KELVANE_PY_VIEW(ScucStartupCostAdjustment, ScucStartupCostAdjustment)
KELVANE_PY_VIEW(ScucStartupLimit, ScucStartupLimit)
KELVANE_PY_VIEW(ScucEnergyRequirement, ScucEnergyRequirement)
KELVANE_PY_VIEW(ScucInitialCommitment, ScucInitialCommitment)
KELVANE_PY_VIEW(ScucRampLimits, ScucRampLimits)
KELVANE_PY_VIEW(ScucReserveLimits, ScucReserveLimits)
KELVANE_PY_VIEW(ScucReactiveCapability, ScucReactiveCapability)
KELVANE_PY_VIEW(ScucEnergyCostBlock, ScucEnergyCostBlock)
KELVANE_PY_VIEW(ScucReserveCosts, ScucReserveCosts)
KELVANE_PY_VIEW(ScucDevicePeriod, ScucDevicePeriod)
KELVANE_PY_VIEW(ScucDevice, ScucDevice)
KELVANE_PY_VIEW(ScucShunt, ScucShunt)
KELVANE_PY_VIEW(ScucBranchSwitchingCost, ScucBranchSwitchingCost)
KELVANE_PY_VIEW(ScucTransformerControl, ScucTransformerControl)
KELVANE_PY_VIEW(ScucActiveReserveZone, ScucActiveReserveZone)
KELVANE_PY_VIEW(ScucReactiveReserveZone, ScucReactiveReserveZone)
KELVANE_PY_VIEW(ScucContingency, ScucContingency)
KELVANE_PY_VIEW(ScucViolationCosts, ScucViolationCosts)
KELVANE_PY_VIEW(ScucInputs, ScucInputs)
KELVANE_PY_VIEW(ScucResiduals, Residuals)
KELVANE_PY_VIEW(ScucNetworkOutputs, ScucNetworkOutputs)
KELVANE_PY_VIEW(ScucDeviceOutputs, ScucDeviceOutputs)
#undef KELVANE_PY_VIEW

// A new instance of `c` owning `payload`.
Ref new_view(Cls c, std::unique_ptr<Payload> payload);

template <class T>
Ref view_of(const T& record) {
  return new_view(ViewClass<T>::value, std::make_unique<ViewPayload<T>>(record));
}

inline Ref to_python(double v) {
  return convert::py_f64(v);
}
inline Ref to_python(bool v) {
  return convert::py_bool(v);
}
// A status byte of an output column.
inline Ref to_python(std::uint8_t v) {
  return convert::py_bool(v != 0);
}
inline Ref to_python(std::uint64_t v) {
  return convert::py_u64(v);
}
inline Ref to_python(std::int64_t v) {
  return convert::py_i64(v);
}
inline Ref to_python(const std::optional<double>& v) {
  return v ? convert::py_f64(*v) : Ref::borrowed(Py_None);
}
inline Ref to_python(const scuc::ComponentId& id) {
  return values::new_component_id(id.component_type(), id.local_id());
}
template <class T>
requires requires {
  ViewClass<T>::value;
}
Ref to_python(const T& record);

template <class T>
Ref to_python(const std::vector<T>& items) {
  Ref tuple = Ref::checked(PyTuple_New(Py_ssize_t(items.size())));
  for (std::size_t i = 0; i < items.size(); ++i)
    check_status(PyTuple_SetItem(tuple.get(), Py_ssize_t(i), to_python(items[i]).release()));
  return tuple;
}
template <class T>
requires requires {
  ViewClass<T>::value;
}
Ref to_python(const T& record) {
  return view_of(record);
}

template <class M>
struct MemberOf;
template <class R, class F>
struct MemberOf<F R::*> {
  using Record = R;
};

// The attribute body of one record field.
template <auto M>
PyObject* view_attr(Call& call) {
  using Record = typename MemberOf<decltype(M)>::Record;
  return to_python(payload_of<ViewPayload<Record>>(call.self).value.*M).release();
}

// Attributes that are not plain fields.
PyObject* device_kind(Call& call);
PyObject* reactive_capability_kind(Call& call);
template <auto M>
PyObject* reactive_capability_value(Call& call) {
  using Form = typename MemberOf<decltype(M)>::Record;
  const auto& v = payload_of<ViewPayload<scuc::ScucReactiveCapability>>(call.self).value;
  if (const Form* f = std::get_if<Form>(&v)) return convert::py_f64(f->*M).release();
  return Ref::borrowed(Py_None).release();
}

}  // namespace kelvane::py::views
