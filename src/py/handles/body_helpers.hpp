#pragma once
// Small pieces the handle bodies share.

#include "core/error/error.hpp"
#include "py/errors.hpp"
#include "py/frame.hpp"
#include "py/handles/handles.hpp"

namespace kelvane::py::handles::bodies {

// A new 2-tuple holding both references.
inline Ref pair(Ref a, Ref b) {
  Ref t = Ref::checked(PyTuple_New(2));
  check_status(PyTuple_SetItem(t.get(), 0, a.release()));
  check_status(PyTuple_SetItem(t.get(), 1, b.release()));
  return t;
}

// Raises a failure's diagnostics as the matching Python exception.
[[noreturn]] inline void raise_failure(const core::Error& e) {
  raise_instance(errors::diagnostic_failure_to_pyerr(e));
}

// The balanced network payload behind a call's handle.
inline const handles::BalancedNetworkPayload& payload(const Call& call) {
  return payload_of<handles::BalancedNetworkPayload>(call.self);
}

}  // namespace kelvane::py::handles::bodies
