// The module-level functions.
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/registry/value_readers.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/text.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/registry/format_names.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace kelvane::py::handles::bodies {
namespace {

// Reads a whole file with ordinary reads (symbolic links followed, no byte
// budget). A failure is returned as the I/O error of the failing call.
std::optional<errors::IoFailure> read_whole_file(const std::string& path, std::string& out) {
  // A directory can be opened read-only on Linux, so its error comes from the first read instead
  // of from here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errors::io_failure_from_errno(errno);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      // The error number is saved first because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return errors::io_failure_from_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace

PyObject* json_classes(Call&) {
  Ref list = Ref::checked(PyList_New(0));
  for (std::string_view name : {"transmission", "distribution", "module", "ambiguous", "unknown"}) {
    Ref s = make_str(name);
    // PyList_Append takes a reference of its own, so `s` still drops its one at the end of each
    // turn.
    check_status(PyList_Append(list.get(), s.get()));
  }
  return list.release();
}

PyObject* versions_json(Call&) {
  // One compact JSON object; the object map orders the members by key.
  core::json::Object ir;
  ir.insert_or_assign("schema", core::json::Value("kvn-ir"));
  ir.insert_or_assign("version", core::json::Value(std::uint64_t{2}));
  core::json::Object root;
  root.insert_or_assign("kelvane_version", core::json::Value("0.11.5"));
  for (const kelvane::registry::SchemaVersion& v : kelvane::registry::written_schema_versions()) {
    root.insert_or_assign(std::string(v.key), core::json::Value(std::string(v.version)));
  }
  // Inserted last, so this object would replace a schema entry that had the same key.
  root.insert_or_assign("kelvane_ir", core::json::Value(std::move(ir)));
  return make_str(core::json::to_compact(core::json::Value(std::move(root)))).release();
}

PyObject* resolve_format(Call& call) {
  std::optional<tx::format::TargetFormatDescriptor> d =
      tx::format::target_format_descriptor(call.str(0));
  // An unknown format name is a normal answer, None, and raises nothing.
  if (!d) return Ref::borrowed(Py_None).release();
  Ref out = Ref::checked(PyTuple_New(4));
  // PyTuple_SetItem takes over the reference even when it fails, hence release(). If a later step
  // throws, `out` frees the tuple with the items stored so far.
  check_status(PyTuple_SetItem(out.get(), 0, make_str(d->token).release()));
  check_status(PyTuple_SetItem(
      out.get(), 1,
      d->extension ? make_str(*d->extension).release() : Ref::borrowed(Py_None).release()));
  check_status(PyTuple_SetItem(out.get(), 2, PyBool_FromLong(d->is_directory)));
  check_status(PyTuple_SetItem(out.get(), 3, PyBool_FromLong(d->can_emit)));
  return out.release();
}

PyObject* classify_json_text(Call& call) {
  const tx::format::classify::JsonClassText c =
      tx::format::classify::classify_json_text(call.str(0));
  // Both cases yield an owned reference, None included, so the tuple can take over either one in
  // the same way.
  auto opt = [](const std::optional<std::string_view>& s) {
    return s ? make_str(*s) : Ref::borrowed(Py_None);
  };
  Ref out = Ref::checked(PyTuple_New(3));
  check_status(PyTuple_SetItem(out.get(), 0, make_str(c.status).release()));
  check_status(PyTuple_SetItem(out.get(), 1, opt(c.domain).release()));
  check_status(PyTuple_SetItem(out.get(), 2, opt(c.format).release()));
  return out.release();
}

PyObject* parse_display(Call& call) {
  std::string path(call.str(0));
  std::optional<std::string_view> from = call.opt_str(1);
  if (from) {
    // The name is checked before the path is touched, so an unsupported format is reported even
    // when the file does not exist.
    if (!tx::format::is_display_format_name(*from)) {
      raise_instance(errors::plain(check(errors::kelvane_error_type()),
                                   "unsupported display format: " + std::string(*from)));
    }
  }
  // open() stops at the first NUL, so a path such as "a\0b" would silently open "a". It is refused
  // as an I/O error instead.
  if (path.find('\0') != std::string::npos) {
    raise_instance(errors::io_error(
        {errors::IoKind::Other, std::nullopt, "file name contained an unexpected NUL byte"}));
  }
  std::string bytes;
  if (auto failure = read_whole_file(path, bytes)) raise_instance(errors::io_error(*failure));
  auto decoded = kelvane::registry::read_display_file(bytes);
  if (!decoded) raise_instance(errors::tx_error_to_pyerr(decoded.error()));
  const auto& display = decoded.value();
  Ref payload = Ref::checked(PyDict_New());
  convert::dict_set_u64(payload.get(), "canvas_width", display.canvas_width);
  convert::dict_set_u64(payload.get(), "canvas_height", display.canvas_height);
  convert::dict_set_u64(payload.get(), "stamp", display.stamp);
  // The list starts with empty slots, so the loop must fill every index before the list reaches
  // Python code. An empty display gives an empty list.
  Ref list = Ref::checked(PyList_New(Py_ssize_t(display.substations.size())));
  for (std::size_t i = 0; i < display.substations.size(); ++i) {
    const auto& s = display.substations[i];
    Ref item = Ref::checked(PyDict_New());
    convert::dict_set_u64(item.get(), "number", s.number);
    convert::dict_set_str(item.get(), "name", s.name);
    convert::dict_set_f64(item.get(), "x", s.x);
    convert::dict_set_f64(item.get(), "y", s.y);
    // The finished dict is handed over to the list. Had a setter above thrown, `item` and `list`
    // would have freed what was built.
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), item.release()));
  }
  convert::dict_set_object(payload.get(), "substations", std::move(list));
  Ref out = Ref::checked(PyTuple_New(2));
  Ref format = make_str(kelvane::registry::display_source_format());
  // The result is the pair (format name, payload dict), and the format is the one the registry
  // names.
  check_status(PyTuple_SetItem(out.get(), 0, format.release()));
  check_status(PyTuple_SetItem(out.get(), 1, payload.release()));
  return out.release();
}

}  // namespace kelvane::py::handles::bodies
