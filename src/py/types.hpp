// Type objects of the 36 classes, built from the class and member tables on
// first use and kept for the life of the process; instance creation; the
// module-level function records; argument recognition.
#pragma once

#include "py/call.hpp"
#include "py/table.hpp"

#include <memory>

namespace kelvane::py::types {

// The class's type object (borrowed; created on first use). Null with a
// Python error set when creation fails.
PyObject* type_object(Cls c);
// As above, but a creation failure is an internal fault: the creation error
// is printed as unraisable and "failed to create type object for `{name}`"
// is raised as PanicException.
PyObject* type_object_or_fault(Cls c);

// A new instance of `c` owning `payload` (borrow flag zero).
Ref new_instance(Cls c, std::unique_ptr<Payload> payload);

// The argument descriptor of member `index` (parameters parsed from its text
// signature).
const Descriptor& descriptor(std::size_t index);

// A new function object for module function `index`, bound to `module`.
Ref new_module_function(std::size_t index, PyObject* module);

// Accepts an instance of `c` or of a subtype; otherwise the type-mismatch
// TypeError naming the class (no note).
PyObject* extract(Cls c, PyObject* obj);
bool is_instance(Cls c, PyObject* obj);

}  // namespace kelvane::py::types
