/*
 * Creates the module's exception types on first use and builds exception instances from
 * diagnostics, I/O failures and JSON writer failures. The type getters share four static cells
 * that `create_into` fills; `class_for_category` picks among the Kelvane types, and `plain` makes
 * the instance for nearly all the builders, which then may add a `code` attribute. I/O failures
 * take another path, from errno to an `IoKind` to a built-in Python class. Apart from
 * `raise_unavailable`, the builders hand the exception back without setting it as pending. All of
 * it needs the interpreter lock.
 */
#include "py/errors.hpp"

#include <cerrno>
#include <cstring>

namespace kelvane::py::errors {
namespace {

// Each cell goes from null to its type once and then owns one reference that is not given up;
// `create_into` is the only writer.
PyObject* g_kelvane_error = nullptr;
PyObject* g_parse_error = nullptr;
PyObject* g_data_error = nullptr;
PyObject* g_panic = nullptr;

// Creates an exception type into a once-cell. The interpreter lock is held
// for the whole creation; a value a racing initialiser left is kept and ours
// released.
PyObject* create_into(PyObject*& cell, const char* qualified_name, const char* doc, PyObject* base,
                      bool fault_on_failure) {
  if (cell != nullptr) return cell;
  if (base == nullptr) return nullptr;
  // `base` comes in borrowed, so an extra reference keeps it alive while the new type is made.
  Py_INCREF(base);
  PyObject* type = PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr);
  Py_DECREF(base);
  if (type == nullptr) {
    // Without `fault_on_failure` the caller gets null and the Python error stays pending;
    // otherwise that error's text is folded into the message of an internal fault.
    if (!fault_on_failure) return nullptr;
    std::string msg = "Failed to initialize new exception type.";
    PyObject *t = nullptr, *v = nullptr, *tb = nullptr;
    // PyErr_Fetch clears the pending error and passes ownership of up to three references, any of
    // which may be null. PyObject_Str below must not run with an error pending.
    PyErr_Fetch(&t, &v, &tb);
    if (v != nullptr) {
      if (PyObject* s = PyObject_Str(v)) {
        if (const char* u = PyUnicode_AsUTF8AndSize(s, nullptr)) {
          msg += ": ";
          // `u` points into `s`, so its text is copied before `s` is released.
          msg += u;
        }
        Py_DECREF(s);
      }
      // Drops an error raised by the conversion to text itself; the message then simply ends
      // without the detail.
      PyErr_Clear();
    }
    Py_XDECREF(t);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    internal_fault(std::move(msg));
  }
  // The cell is looked at again because there must be one type object per exception: `except`
  // matches by identity, and a second type of the same name would not be caught.
  if (cell != nullptr) {
    Py_DECREF(type);
    return cell;
  }
  cell = type;
  return cell;
}

// These texts become the `__doc__` of the types, so Python users see them.
constexpr const char* kKelvaneErrorDoc =
    "Base error raised by the kelvane parser, emitter, or matrix calculations.\n"
    "\n"
    "Subclasses `ValueError`: every failure it covers is a statement about a value the "
    "caller supplied. I/O failures do not reach it; they raise the matching `OSError` "
    "subclass by value. Failures mapped from the native core carry their diagnostic code "
    "string as a `.code` attribute.";

constexpr const char* kParseErrorDoc =
    "A case file is malformed or unparseable (missing/short rows, bad numbers, unbalanced "
    "brackets, format read failures).";

constexpr const char* kDataErrorDoc =
    "A well-formed case cannot satisfy a requested operation (no generators, wrong reference "
    "bus count, an unknown bus reference, zero/non-finite branch impedance, a disconnected or "
    "singular network, a scenario batch shape mismatch, or a dimension/cost mismatch).";

constexpr const char* kPanicDoc =
    "An internal fault inside the native code of kelvane (a broken invariant).\n"
    "\n"
    "It derives from `BaseException`, not `Exception`, so that it propagates through ordinary\n"
    "`except Exception` handlers instead of being mistaken for an expected failure.";

}  // namespace

// The part before the last dot of the qualified name becomes `__module__`, the rest `__name__`.
PyObject* kelvane_error_type() {
  return create_into(g_kelvane_error, "kelvane.KelvaneError", kKelvaneErrorDoc, PyExc_ValueError,
                     true);
}

PyObject* kelvane_parse_error_type() {
  // Arguments are evaluated before the call, so without this early return each use would look up
  // the base type again even with the cell full.
  if (g_parse_error) return g_parse_error;
  return create_into(g_parse_error, "kelvane.KelvaneParseError", kParseErrorDoc,
                     kelvane_error_type(), true);
}

PyObject* kelvane_data_error_type() {
  if (g_data_error) return g_data_error;
  return create_into(g_data_error, "kelvane.KelvaneDataError", kDataErrorDoc, kelvane_error_type(),
                     true);
}

// Passes false for `fault_on_failure`, so callers have to handle null here.
PyObject* panic_exception_type() {
  return create_into(g_panic, "kelvane_runtime.PanicException", kPanicDoc, PyExc_BaseException,
                     false);
}

PyObject* class_for_category(Category c) {
  switch (c) {
    case Category::Parse:
      return kelvane_parse_error_type();
    case Category::Data:
    case Category::None:
      return kelvane_data_error_type();
    case Category::Io:
    case Category::Request:
    case Category::Output:
      return kelvane_error_type();
  }
  // Categories are also cast from a raw byte, so a number without an enumerator, such as 7, can
  // get here and is treated as data.
  return kelvane_data_error_type();
}

Ref plain(PyObject* type, std::string_view message) {
  KELVANE_PY_CHECK(type != nullptr);
  Ref text = make_str(message);
  return Ref::checked(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
}

// Despite its name this only returns the exception; raising it is up to the caller.
Ref raise_with_code(Category category, std::string_view code, std::string_view message) {
  Ref exc = plain(class_for_category(category), message);
  Ref code_text = make_str(code);
  // The error is cleared because returning a valid object with an exception still pending would
  // break the next Python API call.
  if (PyObject_SetAttrString(exc.get(), "code", code_text.get()) < 0) PyErr_Clear();
  return exc;
}

// Example: a warning "W1" followed by a parse error "E1" with message "bad row" gives
// KelvaneParseError("E1: bad row") whose `code` is "W1". Without any error-severity entry the
// result is KelvaneDataError with the fixed text, yet `code` still comes from the first entry.
Ref diagnostic_failure(std::span<const DiagnosticView> diagnostics, PyObject* type_override) {
  const DiagnosticView* first_error = nullptr;
  for (const DiagnosticView& d : diagnostics) {
    if (d.severity == DiagnosticView::Severity::Error) {
      first_error = &d;
      break;
    }
  }
  PyObject* type = kelvane_data_error_type();
  std::string message(kNoDiagnosticMessage);
  if (first_error != nullptr) {
    // An error without a category keeps the data class chosen above.
    if (first_error->category) type = class_for_category(*first_error->category);
    message.assign(first_error->code);
    message += ": ";
    message += first_error->message;
  }
  Ref exc = plain(type_override != nullptr ? type_override : type, message);
  // An empty list leaves the exception with no `code` attribute at all, so Python code cannot
  // count on it being there.
  if (!diagnostics.empty()) {
    Ref code_text = make_str(diagnostics.front().code);
    if (PyObject_SetAttrString(exc.get(), "code", code_text.get()) < 0) PyErr_Clear();
  }
  return exc;
}

IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT:
      return IoKind::NotFound;
    // Both numbers mean a refusal to Python as well, which maps them to PermissionError.
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    case ECONNREFUSED:
      return IoKind::ConnectionRefused;
    case ECONNRESET:
      return IoKind::ConnectionReset;
    case ECONNABORTED:
      return IoKind::ConnectionAborted;
    case EPIPE:
      return IoKind::BrokenPipe;
    case EEXIST:
      return IoKind::AlreadyExists;
    case EAGAIN:
      return IoKind::WouldBlock;
    case ENOTDIR:
      return IoKind::NotADirectory;
    case EISDIR:
      return IoKind::IsADirectory;
    case ETIMEDOUT:
      return IoKind::TimedOut;
    case EINTR:
      return IoKind::Interrupted;
    case ENOMEM:
      return IoKind::OutOfMemory;
    default:
      return IoKind::Other;
  }
}

IoFailure io_failure_from_errno(int err) {
  char buf[256];
  // This is the GNU form of strerror_r, which may return a static string and leave `buf`
  // untouched; read `desc`, not `buf`. On Linux, ENOENT gives "No such file or directory (os error
  // 2)".
  const char* desc = strerror_r(err, buf, sizeof buf);
  IoFailure f;
  f.kind = io_kind_from_errno(err);
  f.os_errno = err;
  f.text = desc ? desc : "Unknown error";
  f.text += " (os error ";
  f.text += std::to_string(err);
  f.text += ")";
  return f;
}

// The class has to be chosen by hand, since Python derives a subclass from the number only when
// OSError gets errno and text as separate arguments.
Ref io_error(const IoFailure& failure) {
  PyObject* type = PyExc_OSError;
  switch (failure.kind) {
    case IoKind::NotFound:
      type = PyExc_FileNotFoundError;
      break;
    case IoKind::PermissionDenied:
      type = PyExc_PermissionError;
      break;
    case IoKind::ConnectionRefused:
      type = PyExc_ConnectionRefusedError;
      break;
    case IoKind::ConnectionReset:
      type = PyExc_ConnectionResetError;
      break;
    case IoKind::ConnectionAborted:
      type = PyExc_ConnectionAbortedError;
      break;
    case IoKind::BrokenPipe:
      type = PyExc_BrokenPipeError;
      break;
    case IoKind::AlreadyExists:
      type = PyExc_FileExistsError;
      break;
    case IoKind::WouldBlock:
      type = PyExc_BlockingIOError;
      break;
    case IoKind::NotADirectory:
      type = PyExc_NotADirectoryError;
      break;
    case IoKind::IsADirectory:
      type = PyExc_IsADirectoryError;
      break;
    case IoKind::TimedOut:
      type = PyExc_TimeoutError;
      break;
    case IoKind::Interrupted:
      type = PyExc_InterruptedError;
      break;
    case IoKind::OutOfMemory:
      // MemoryError does not derive from OSError, so `except OSError` does not catch this kind.
      type = PyExc_MemoryError;
      break;
    case IoKind::Other:
      break;
  }
  return plain(type, failure.text);
}

Ref os_error_with_path(int os_errno, std::string_view text, std::string_view path) {
  Ref t = make_str(text);
  Ref p = make_str(path);
  Ref n = Ref::checked(PyLong_FromLong(os_errno));
  // The call must go to OSError itself, in this argument order, for Python to choose the subclass:
  // number 2 yields a FileNotFoundError with `filename` set to the path.
  return Ref::checked(
      PyObject_CallFunctionObjArgs(PyExc_OSError, n.get(), t.get(), p.get(), nullptr));
}

Ref json_error(std::string_view message, std::uint64_t line, std::uint64_t column) {
  std::string text(message);
  if (line != 0) {
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
  }
  return raise_with_code(Category::Output, "EMIT.MODULE.SERIALIZE_FAILED", text);
}

void raise_unavailable(std::string_view full_name) {
  std::string msg(full_name);
  msg += " is not available in this build: its back end is not built yet";
  // NotImplementedError is not a KelvaneError, so handlers for the latter let it pass. The
  // function is declared noreturn and relies on `raise_text` to leave by throwing.
  raise_text(PyExc_NotImplementedError, msg);
}

}  // namespace kelvane::py::errors
