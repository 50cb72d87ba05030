// `_KvnModule`: acquisition and reading, emission, copies, the printable
// form and attributes, and the network views.
#include "core/output/output.hpp"
#include "core/source/source.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/transform/instances.hpp"
#include "prob/value/calculation_network.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/diagnostics.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"
#include "py/options.hpp"
#include "py/results.hpp"
#include "py/types.hpp"

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

namespace kelvane::py::handles {

void raise_consumed() {
  raise_text(PyExc_ValueError, "the module handle was consumed");
}

// The reference points into the payload of `self`, so it is good only while that object lives and
// keeps its module. Members that return a new handle copy from it.
const Module& module_of(PyObject* self) {
  const auto& p = payload_of<KvnModulePayload>(self);
  // `raise_consumed` does not return, so the dereference below is reached only with a module
  // present.
  if (!p.module) raise_consumed();
  return *p.module;
}

// The parameter is taken by value: a caller passing a `const Module&`, as `kvn_copy` does, gets a
// copy, while a moved result is handed over without one.
Ref new_kvn_module(Module m) {
  return types::new_instance(Cls::KvnModule, std::make_unique<KvnModulePayload>(std::move(m)));
}

}  // namespace kelvane::py::handles

namespace kelvane::py::handles::bodies {
namespace {

using handles::module_of;
using handles::new_kvn_module;

// Gives up the reference that a source held on the bytes object it read in
// place. The last holder always lets go with the interpreter's lock held: a
// source ends in a call of this module (no call releases the lock, and its
// worker threads are joined before it returns) or with the Python object
// that keeps it, when Python deallocates that object. Bytes held by objects
// still alive when the interpreter finalizes are left as they are (leaked,
// which is harmless at exit).
void release_held_bytes(const void* held) {
  if (!Py_IsInitialized()) return;
  // The shared pointer keeps the object as `const void`, so the constness is cast away to give
  // Py_DECREF the type it needs.
  Py_DECREF(static_cast<PyObject*>(const_cast<void*>(held)));
}

// The bytes of a `bytes` object (or a subclass), read in place: such an
// object never changes, and the source holds a reference to it for as long
// as any part of the buffer is kept (a module's retained source included).
core::source::Bytes bytes_argument(const Call& call, std::size_t i) {
  PyObject* o = call.slot(i);
  // A failed type check or conversion is caught below, so that `fail_processing` can report it
  // against the parameter's name.
  try {
    if (!PyBytes_Check(o)) raise_type_mismatch(o, "bytes");
    char* p = nullptr;
    Py_ssize_t n = 0;
    // Passing a length pointer lets the data contain zero bytes; without one Python would refuse
    // them. The pointer returned is the object's own buffer, not a copy.
    check_status(PyBytes_AsStringAndSize(o, &p, &n));
    // The reference is taken before the shared pointer exists, because that pointer's deleter
    // gives it back. Should the shared pointer's construction throw, the deleter still runs and
    // the count stays balanced.
    Py_INCREF(o);
    std::shared_ptr<const void> owner(o, release_held_bytes);
    return core::source::Bytes::borrowed(p, std::size_t(n), std::move(owner));
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
}

// The format argument as an identifier (the grammar was checked already).
std::optional<core::ident::FormatId> format_id(const std::optional<std::string>& text) {
  // No format text leaves `declared_format` unset in the parse request.
  if (!text) return std::nullopt;
  auto parsed = core::ident::FormatId::parse(*text);
  if (!parsed.ok()) raise_failure(parsed.error());
  return std::move(parsed).value();
}

// Common end of the path and memory parse members, which differ only in how they get the source.
// The source is moved into the parser, so the caller must not use it afterwards.
PyObject* read_source(core::source::Source source, const std::optional<std::string>& format) {
  read::ParseRequest request;
  request.declared_format = format_id(format);
  auto module = read::parse_request(std::move(source), request);
  if (!module.ok()) raise_failure(module.error());
  return new_kvn_module(std::move(module).value()).release();
}

// Common end of the two emit members; the target alone decides whether output goes to memory or to
// a path. It looks the module up itself, so a consumed handle raises here at the latest.
PyObject* emit_to(const Call& call, std::string_view format, core::output::OutputTarget target) {
  const Module& m = module_of(call.self);
  auto out = emit::emit_module_request(m, format, std::move(target));
  if (!out.ok()) raise_failure(out.error());
  return kvn_module::emit_result_to_dict(out.value()).release();
}

// Raises the package's own data error class. The `as_...` views use it, while the operating point
// and calculation views below raise a TypeError for a value of the wrong kind.
[[noreturn]] void raise_data_error(const std::string& message) {
  raise_instance(errors::plain(errors::kelvane_data_error_type(), message));
}

}  // namespace

// The source is acquired before the format text is checked. With a path that cannot be read and an
// unknown format together, the caller sees the path error.
PyObject* kvn_parse_path(Call& call) {
  std::string_view path = call.str(0);
  std::optional<std::string_view> format_text = call.opt_str(1);
  auto source = core::source::Source::from_path(path);
  // This conversion takes the path along with the error; the memory members have no path and use
  // `raise_failure` instead.
  if (!source.ok()) raise_instance(errors::acquisition_failure_to_pyerr(path, source.error()));
  std::optional<std::string> format = options::format_id_argument(format_text);
  return read_source(std::move(source).value(), format);
}

PyObject* kvn_parse_memory(Call& call) {
  // The source reads the Python object's buffer in place, so large input is not duplicated; the
  // name is copied into a string that the source takes over.
  core::source::Bytes data = bytes_argument(call, 0);
  std::string name(call.str(1));
  std::optional<std::string_view> format_text = call.opt_str(2);
  auto source = core::source::Source::from_memory(std::move(name), std::move(data));
  if (!source.ok()) raise_failure(source.error());
  // Checked after the source is made, in the same order as `kvn_parse_path`, so both members
  // report errors in the same sequence.
  std::optional<std::string> format = options::format_id_argument(format_text);
  return read_source(std::move(source).value(), format);
}

// Common end of the two deserialize members. It reads the stored module form, so unlike
// `read_source` it takes no format.
PyObject* restore(core::source::Source source) {
  auto module = stored::deserialize_module_request(std::move(source));
  if (!module.ok()) raise_failure(module.error());
  return new_kvn_module(std::move(module).value()).release();
}

PyObject* kvn_deserialize_path(Call& call) {
  std::string_view path = call.str(0);
  auto source = core::source::Source::from_path(path);
  if (!source.ok()) raise_instance(errors::acquisition_failure_to_pyerr(path, source.error()));
  return restore(std::move(source).value());
}

PyObject* kvn_deserialize_memory(Call& call) {
  // The caller gives only bytes, so the source gets a fixed name.
  auto source = core::source::Source::from_memory("<memory>.kvn.json", bytes_argument(call, 0));
  if (!source.ok()) raise_failure(source.error());
  return restore(std::move(source).value());
}

// Counterpart of `emit_to` for the stored form: same lookup, same result dict, but no format to
// choose.
PyObject* store_to(const Call& call, core::output::OutputTarget target) {
  const Module& m = module_of(call.self);
  auto out = stored::serialize_module_request(m, std::move(target));
  if (!out.ok()) raise_failure(out.error());
  return kvn_module::emit_result_to_dict(out.value()).release();
}

PyObject* kvn_serialize_memory(Call& call) {
  auto target = core::output::check_output_root(std::string(stored::kArtifactName));
  if (!target.ok()) raise_failure(target.error());
  return store_to(call, std::move(target).value());
}

// The module is looked up once here with the result dropped, so a consumed handle raises before a
// target for the path is made. `store_to` then looks it up again for use.
PyObject* kvn_serialize_path(Call& call) {
  std::string_view path = call.str(0);
  (void)module_of(call.self);
  return store_to(call, core::output::OutputTarget::path(std::string(path)));
}

PyObject* kvn_copy(Call& call) {
  return new_kvn_module(module_of(call.self)).release();
}

// `module_of` gives a const module, so the severed one is a separate value and this handle keeps
// its source.
PyObject* kvn_sever_source(Call& call) {
  return new_kvn_module(module_of(call.self).sever_source()).release();
}

PyObject* kvn_type_name(Call& call) {
  return make_str(type_name(module_of(call.self).value)).release();
}

PyObject* kvn_diagnostics(Call& call) {
  return convert::diagnostics_to_list(module_of(call.self).diagnostics).release();
}

// There is no path to name the output, so the target gets the fixed root "case". The target is
// checked before `emit_to` looks up the module.
PyObject* kvn_emit_memory(Call& call) {
  std::string_view format = call.str(0);
  auto target = core::output::check_output_root("case");
  if (!target.ok()) raise_failure(target.error());
  // The result's bytes objects are filled from the blocks a writer keeps.
  return emit_to(call, format, std::move(target).value().taking_parts());
}

// Both arguments are read before the module lookup, so a bad argument is reported ahead of a
// consumed handle, and both ahead of making the target.
PyObject* kvn_emit_path(Call& call) {
  std::string_view format = call.str(0);
  std::string_view path = call.str(1);
  (void)module_of(call.self);
  return emit_to(call, format, core::output::OutputTarget::path(std::string(path)));
}

PyObject* kvn_as_balanced_network(Call& call) {
  const Module& m = module_of(call.self);
  // `get_if` gives null for any other kind of value. The test upholds the precondition of
  // `new_balanced_network`, which builds its index from the network.
  if (m.value.get_if<tx::network::BalancedNetwork>() == nullptr) {
    raise_data_error("the module carries a " + std::string(type_name(m.value)) +
                     " value; as_balanced_network takes a balanced network");
  }
  // The whole module is copied, so diagnostics and records come along; the operating point and
  // calculation views wrap just the network in a new module.
  return handles::new_balanced_network(m).release();
}

PyObject* kvn_as_multiconductor_network(Call& call) {
  const Module& m = module_of(call.self);
  if (value_kind(m.value) != core::module::ValueKind::MulticonductorNetwork) {
    raise_data_error("the module carries a " + std::string(type_name(m.value)) +
                     " value; as_multiconductor_network takes a multiconductor network");
  }
  return handles::new_multiconductor_network(m).release();
}

PyObject* kvn_from_balanced_network(Call& call) {
  PyObject* network = call.slot(0);
  try {
    // The class is checked before `payload_of` reads the object as a `_BalancedNetwork`; without
    // this, another type of object would be read through the wrong payload.
    check(types::extract(Cls::BalancedNetwork, network));
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(0));
  }
  // The argument is a second Python object besides `call.self`, so it gets its own borrow, held
  // until its module has been copied.
  BorrowGuard guard(network, false);
  // Only the module is copied. The bus index stays behind, since a `_KvnModule` has none.
  return new_kvn_module(payload_of<handles::BalancedNetworkPayload>(network).inner).release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {

// Takes no `Call`, so it sets up the exception guard and the borrow itself. It reads the payload
// directly instead of through `module_of`, so that a consumed handle still prints instead of
// raising.
PyObject* kvn_module_repr(PyObject* self) {
  return guard_object([&] {
    BorrowGuard guard(self, false);
    const auto& p = payload_of<handles::KvnModulePayload>(self);
    if (!p.module) return make_str("KvnModule(<consumed>)").release();
    // A module with two diagnostics and one history record prints its type name followed by ",
    // diagnostics=2, history=1)".
    std::string s = "KvnModule(value=" + std::string(type_name(p.module->value));
    s += ", diagnostics=" + std::to_string(p.module->diagnostics.size());
    s += ", history=" + std::to_string(p.module->records.history.size());
    s += ")";
    return make_str(s).release();
  });
}

}  // namespace kelvane::py::handles::slots

namespace kelvane::py::handles::bodies {
namespace {

using core::module::ValueKind;

bool kind_in(ValueKind kind, std::initializer_list<ValueKind> kinds) {
  for (ValueKind k : kinds)
    if (k == kind) return true;
  return false;
}

}  // namespace

// The views into operating points and calculations: the value kinds that do
// not hold such a network are refused here.
PyObject* kvn_operating_point_network(Call& call) {
  const Module& m = handles::module_of(call.self);
  if (value_kind(m.value) != ValueKind::BalancedOperatingPoint) {
    raise_text(PyExc_TypeError,
               "OperatingPoint.network requires kelvane.OperatingPoint<kelvane.BalancedNetwork>; "
               "this value is " +
                   std::string(type_name(m.value)));
  }
  // `get` relies on the kind check above; keep the two in step.
  const auto& point = m.value.get<prob::operating::BalancedOperatingPoint>();
  return handles::new_balanced_network(
             Module::new_module(ModuleValue(transform::operating_point_network(point))))
      .release();
}

// The network an instance states, or the network of the instance a solution
// solved: a table-sharing copy.
template <class Net>
Net calculation_network(const Module& m) {
  // The visitor is compiled for each alternative of the variant, so
  // `prob::value::calculation_network` must accept every one and return something that can be
  // dereferenced, even for kinds the callers refuse.
  return std::visit(
      [](const auto& v) -> Net {
        using Held = std::remove_cvref_t<decltype(*prob::value::calculation_network(v))>;
        // The `if constexpr` drops this return where the held network is of the other type, since
        // it could not convert to `Net`. Where the types match, the network is copied out.
        if constexpr (std::is_same_v<Held, Net>) return *prob::value::calculation_network(v);
        // Both callers check the kind first, so this is reached only if a kind in their lists
        // holds a network of another type.
        throw std::logic_error("value holds no calculation network of this kind");
      },
      m.value.variant());
}

// Takes balanced instances and solutions only; a bare network or an operating point is refused, as
// each has its own view. A new kind must be added to this list too, or it is refused even though
// the visitor could serve it.
PyObject* kvn_balanced_calculation_network(Call& call) {
  const Module& m = handles::module_of(call.self);
  using K = ValueKind;
  if (!kind_in(value_kind(m.value),
               {K::DcPfInstance, K::AcPfInstance, K::DcOpfInstance, K::AcOpfInstance,
                K::AcScucInstance, K::DcPfSolution, K::AcPfSolution, K::DcOpfSolution,
                K::AcOpfSolution, K::SocwrOpfSolution, K::AcScucSolution})) {
    raise_text(PyExc_TypeError,
               std::string(type_name(m.value)) + " does not contain a balanced calculation");
  }
  return handles::new_balanced_network(
             Module::new_module(ModuleValue(calculation_network<tx::network::BalancedNetwork>(m))))
      .release();
}

// Multiconductor counterpart of the member above. The kinds listed must hold the network type
// named in the template argument below, as the compiler does not check that the two agree.
PyObject* kvn_multiconductor_calculation_network(Call& call) {
  const Module& m = handles::module_of(call.self);
  using K = ValueKind;
  if (!kind_in(value_kind(m.value),
               {K::McAcPfInstance, K::McAcOpfInstance, K::LinDist3FlowPfInstance,
                K::LinDist3FlowOpfInstance, K::McAcPfSolution, K::McAcOpfSolution,
                K::LinDist3FlowPfSolution, K::LinDist3FlowOpfSolution})) {
    raise_text(PyExc_TypeError,
               std::string(type_name(m.value)) + " does not contain a multiconductor calculation");
  }
  return handles::new_multiconductor_network(
             Module::new_module(
                 ModuleValue(calculation_network<dist::model::MulticonductorNetwork>(m))))
      .release();
}

}  // namespace kelvane::py::handles::bodies
