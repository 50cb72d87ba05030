// Members of the handle classes whose argument handling is in place while
// their back end (source acquisition and the read dispatch) is not.
#include "py/bodies.hpp"
#include "py/errors.hpp"
#include "py/options.hpp"

namespace kelvane::py::bodies {
namespace {

// The bytes of a `bytes` object (or a subclass), copied out.
std::string bytes_argument(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  try {
    if (!PyBytes_Check(o)) raise_type_mismatch(o, "bytes");
    char* p = nullptr;
    Py_ssize_t n = 0;
    check_status(PyBytes_AsStringAndSize(o, &p, &n));
    return std::string(p, std::size_t(n));
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

}  // namespace

PyObject* kvn_parse_path(Call& call) {
  std::string_view path = call.str(0);
  std::optional<std::string> format = options::format_id_argument(call.opt_str(1));
  (void)path;
  errors::raise_unavailable(call.descriptor->full_name);
}

PyObject* kvn_parse_memory(Call& call) {
  std::string data = bytes_argument(call, 0);
  std::string_view name = call.str(1);
  std::optional<std::string> format = options::format_id_argument(call.opt_str(2));
  (void)name;
  errors::raise_unavailable(call.descriptor->full_name);
}

PyObject* kvn_deserialize_path(Call& call) {
  (void)call.str(0);
  errors::raise_unavailable(call.descriptor->full_name);
}

PyObject* kvn_deserialize_memory(Call& call) {
  (void)bytes_argument(call, 0);
  errors::raise_unavailable(call.descriptor->full_name);
}

}  // namespace kelvane::py::bodies
