// The module's exception types and the mapping of native failures to Python
// exceptions. Each conversion returns a new exception instance; `raise_*`
// helpers set it as the pending exception and throw PyErrorPending.
#pragma once

#include "py/frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvane::py::errors {

// The exception types, created once per process on first use. They return a
// borrowed reference (kept until the process ends) or null with an error set.
PyObject* kelvane_error_type();
PyObject* kelvane_parse_error_type();
PyObject* kelvane_data_error_type();
PyObject* panic_exception_type();

// Error category of a diagnostic registry entry.
enum class Category : std::uint8_t {
  Io = 0,
  Request = 1,
  Parse = 2,
  Data = 3,
  Output = 4,
  None = 255
};

// The Kelvane exception class for a category: parse -> KelvaneParseError;
// data or none -> KelvaneDataError; I/O, request and output -> KelvaneError.
PyObject* class_for_category(Category c);

// An exception of the class of `category` whose single argument is `message`,
// with the attribute `code` set (a failure to set it is dropped).
Ref raise_with_code(Category category, std::string_view code, std::string_view message);

// An exception of `type` with the message as its single argument, no `code`.
Ref plain(PyObject* type, std::string_view message);

// What the failure mapping reads of one diagnostic.
struct DiagnosticView {
  enum class Severity : std::uint8_t { Note = 0, Remark = 1, Warning = 2, Error = 3 };
  Severity severity;
  std::string_view code;
  // The registry entry's category; absent for a diagnostic that carries an
  // external code instead of a registry entry.
  std::optional<Category> category;
  std::string_view message;
};

inline constexpr std::string_view kNoDiagnosticMessage =
    "Kelvane operation failed without a diagnostic";

// A core failure (a list of diagnostics): class and message from the first
// error-severity diagnostic, `code` from the first diagnostic of the list.
// `type`, when given, replaces the class the first error's category names.
Ref diagnostic_failure(std::span<const DiagnosticView> diagnostics, PyObject* type = nullptr);

// Kind of an I/O error.
enum class IoKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  TimedOut,
  Interrupted,
  OutOfMemory,
  Other,
};

struct IoFailure {
  IoKind kind = IoKind::Other;
  std::optional<int> os_errno;  // set when the operating system reported it
  std::string text;             // display text; "<description> (os error <n>)" for OS errors
};

// The failure of an operating-system call that set `errno`.
IoFailure io_failure_from_errno(int err);
IoKind io_kind_from_errno(int err);

// An I/O error: the OSError subclass of its kind with the display text as its
// only argument (so errno, strerror and filename stay unset).
Ref io_error(const IoFailure& failure);

// A path acquisition failure that carries an operating-system error:
// OSError(errno, text, path), which picks the subclass from the number.
Ref os_error_with_path(int os_errno, std::string_view text, std::string_view path);

// A JSON writer failure: KelvaneError, code "EMIT.MODULE.SERIALIZE_FAILED",
// the message followed by " at line L column C" when the line is not 0.
Ref json_error(std::string_view message, std::uint64_t line, std::uint64_t column);

// The failure of a member whose back end is not part of this build.
[[noreturn]] void raise_unavailable(std::string_view full_name);

}  // namespace kelvane::py::errors

// Conversions of the core's failure values.
namespace kelvane::core::error {
class Error;
}
namespace kelvane::core::json {
class Error;
}
namespace kelvane::tx {
class TxError;
}
namespace kelvane::matrix::error {
class MatrixError;
}

namespace kelvane::py::errors {

// A core Error: KelvaneError or a subclass by the category of its first
// error-severity diagnostic; `code` from the list's first diagnostic.
Ref diagnostic_failure_to_pyerr(const core::error::Error& error);

// A path acquisition failure: the first operating-system error along the
// cause chain gives OSError(errno, text, path); otherwise as a core Error.
Ref acquisition_failure_to_pyerr(std::string_view path, const core::error::Error& error);

// A transmission error: by variant, with the variant's registry code; the I/O
// variant as the OSError subclass of its kind.
Ref tx_error_to_pyerr(const tx::TxError& error);

// A matrix error: the transmission variant as a transmission error, the I/O
// variant as the OSError subclass of its kind, every other variant by its
// category with its registry code and display text.
Ref matrix_error_to_pyerr(const matrix::error::MatrixError& error);

// A JSON writer error.
Ref json_error_to_pyerr(const core::json::Error& error);

// The I/O kind of an error code (an operating-system number, or a portable
// condition of another category).
IoKind io_kind_from_code(const std::error_code& code);

}  // namespace kelvane::py::errors
