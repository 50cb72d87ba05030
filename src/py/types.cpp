/*
 * Builds the Python type objects and function records from the member and class tables, and
 * carries calls from Python into the member bodies. An entry point chosen by member index goes
 * through invoke_with, which binds the arguments against the member's parsed descriptor, takes the
 * borrow and runs the body under guard_object. The descriptors are parsed together on first use; a
 * type object is made when first asked for and then cached in g_types. Method records and
 * docstrings sit in static storage because the interpreter keeps pointers to them. Creating and
 * recognising instances both go through the cached types.
 */
#include "py/types.hpp"

#include "py/errors.hpp"
#include "tx/network/remade.hpp"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::py::types {
namespace {

// Strips spaces only, not tabs; the result is a view into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// For "($self, a, b=None, *, c=1)" this gives positional a and b, n_required 1 and keyword-only c.
// The text is cut at every comma, so a default value in the table must not contain one. Defaults
// are noted only for positional parameters.
Descriptor parse_descriptor(const Member& m) {
  Descriptor d;
  std::string_view sig = m.sig;
  KELVANE_PY_CHECK(sig.size() >= 2 && sig.front() == '(' && sig.back() == ')');
  sig = sig.substr(1, sig.size() - 2);
  bool keyword_only = false;
  bool seen_default = false;
  while (!sig.empty()) {
    std::size_t comma = sig.find(',');
    std::string_view item = trim(sig.substr(0, comma));
    // Without a further comma the rest becomes empty, which ends the loop after this item.
    sig = comma == std::string_view::npos ? std::string_view{} : sig.substr(comma + 1);
    if (item == "$self") continue;
    if (item == "*") {
      keyword_only = true;
      continue;
    }
    std::size_t eq = item.find('=');
    std::string_view name = trim(item.substr(0, eq));
    bool has_default = eq != std::string_view::npos;
    if (keyword_only) {
      KELVANE_PY_CHECK(d.n_keyword_only < kMaxParams);
      d.keyword_only[d.n_keyword_only++] = name;
    } else {
      KELVANE_PY_CHECK(d.n_positional < kMaxParams);
      d.positional[d.n_positional++] = name;
      if (!has_default) {
        // A required positional may not follow one with a default, so n_required alone says which
        // are required: the first n_required.
        KELVANE_PY_CHECK(!seen_default);
        ++d.n_required;
      } else {
        seen_default = true;
      }
    }
  }
  if (m.cls != Cls::Module) {
    d.full_name = class_spec(m.cls).name;
    d.full_name += '.';
  }
  d.full_name += m.name;
  d.full_name += "()";
  // One index runs over both groups, positional names first: with two positional and one
  // keyword-only parameter, interned[2] is the keyword-only name.
  for (std::size_t i = 0; i < d.n_positional + d.n_keyword_only; ++i) {
    std::string_view name =
        i < d.n_positional ? d.positional[i] : d.keyword_only[i - d.n_positional];
    d.interned[i] = PyUnicode_InternFromString(std::string(name).c_str());  // kept for the process
    // A failed intern leaves a null entry; the error is cleared so that it does not surface in an
    // unrelated call.
    if (d.interned[i] == nullptr) PyErr_Clear();
  }
  return d;
}

// Holds one descriptor per member in table order, so an index into kMembers is valid here too.
// Members without parameters still get an entry, because their full name is used in error texts.
struct DescriptorTable {
  std::vector<Descriptor> all;
  DescriptorTable() {
    all.reserve(kMemberCount);
    for (const Member& m : kMembers) {
      if (m.has_params()) {
        all.push_back(parse_descriptor(m));
      } else {
        Descriptor d;
        if (m.cls != Cls::Module) d.full_name = std::string(class_spec(m.cls).name) + ".";
        d.full_name += m.name;
        d.full_name += "()";
        all.push_back(std::move(d));
      }
    }
  }
};

const DescriptorTable& descriptors() {
  static const DescriptorTable table;
  return table;
}

// What the made bodies of time series points may hold between calls: the
// points made last stay made (a point used again is not made again), older
// ones are given back and made again when next used.
constexpr std::size_t kKeptMadeBytes = std::size_t(32) << 20;

// The calls running (under the GIL). A call holds references into the
// values it works on only while it runs, so once the outermost call has
// returned, nothing refers into a made body and older ones can go back.
class CallDepth {
 public:
  CallDepth() { ++depth_; }
  ~CallDepth() {
    // If a body re-enters the module the depth goes to 2; the inner return brings it to 1 and
    // releases nothing.
    if (--depth_ == 0) tx::network::release_made_bodies(kKeptMadeBytes);
  }
  CallDepth(const CallDepth&) = delete;
  CallDepth& operator=(const CallDepth&) = delete;

 private:
  static inline int depth_ = 0;
};

// The body of member `index`, run inside the guard: binding, then the
// borrow, then the body (which converts its arguments in parameter order).
template <class Bind>
PyObject* invoke_with(std::size_t index, PyObject* self, Bind&& bind) {
  // Declared first and so destroyed last: the borrow has ended before made bodies are released.
  const CallDepth depth;
  const Member& m = kMembers[index];
  const Descriptor& d = descriptor(index);
  Call call{m, m.has_params() ? &d : nullptr, self};
  if (call.descriptor != nullptr) bind(d, call);
  const Kind k = m.kind();
  // Static methods, module functions and constructors have no instance to borrow, so they skip the
  // guard.
  const bool instance_member = k == Kind::Method || k == Kind::MethodNoArgs || k == Kind::Getter;
  std::optional<BorrowGuard> guard;
  if (instance_member && m.cls != Cls::Module && class_spec(m.cls).borrow_flag) {
    guard.emplace(self, m.exclusive);
  }
  // Checked after binding and borrowing, so a bad argument is reported ahead of a missing body.
  if (m.body == nullptr) errors::raise_unavailable(d.full_name);
  PyObject* result = m.body(call);
  // A null result must come with a Python error set; the throw then carries that pending error out
  // to the guard.
  if (result == nullptr) {
    if (!PyErr_Occurred()) internal_fault(d.full_name + " returned no result and no error");
    throw PyErrorPending{};
  }
  return result;
}

PyObject* invoke(std::size_t index, PyObject* self, PyObject* args, PyObject* kwargs) {
  return invoke_with(
      index, self, [&](const Descriptor& d, Call& call) { bind_arguments(d, args, kwargs, call); });
}

// The vector calling convention (METH_FASTCALL | METH_KEYWORDS): no argument
// tuple or keyword dict is built for the call.
using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A fastcall function gets no closure, so the member index has to be part of the function itself,
// one instance per member.
template <std::size_t I>
PyObject* fast_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) noexcept {
  return guard_object([&] {
    return invoke_with(I, self, [&](const Descriptor& d, Call& call) {
      bind_vector(d, args, nargs, kwnames, call);
    });
  });
}

template <std::size_t I>
PyObject* noargs_entry(PyObject* self, PyObject*) noexcept {
  return guard_object([&] { return invoke(I, self, nullptr, nullptr); });
}

// The type argument can be dropped: create_type does not set Py_TPFLAGS_BASETYPE, so Python code
// cannot subclass these types.
template <std::size_t I>
PyObject* new_entry(PyTypeObject*, PyObject* args, PyObject* kwargs) noexcept {
  return guard_object([&] { return invoke(I, nullptr, args, kwargs); });
}

// One function serves all getters, as the member index travels in the closure pointer; index 0 is
// simply a null closure.
PyObject* getter_entry(PyObject* self, void* closure) noexcept {
  return guard_object([&] {
    auto index = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
    return invoke(index, self, nullptr, nullptr);
  });
}

struct EntryPoints {
  FastEntry fast[kMemberCount];
  PyCFunction noargs[kMemberCount];
  newfunc ctor[kMemberCount];
};

// For the indices 0, 1 the first array becomes {&fast_entry<0>, &fast_entry<1>}. Each member gets
// all three forms, and its kind later decides which one is used.
template <std::size_t... I>
constexpr EntryPoints make_entries(std::index_sequence<I...>) {
  return EntryPoints{{&fast_entry<I>...}, {&noargs_entry<I>...}, {&new_entry<I>...}};
}

constexpr EntryPoints kEntries = make_entries(std::make_index_sequence<kMemberCount>{});

// Docstrings and definition records must outlive the type objects.
std::deque<std::string>& doc_store() {
  // A deque leaves its elements in place when it grows, so c_str() pointers handed out earlier
  // stay valid.
  static std::deque<std::string> store;
  return store;
}

// Puts the name, the signature and a "--" line before the text, the layout from which CPython
// derives __text_signature__. A constructor uses the class name, since for a type the prefix must
// match the type's name.
const char* member_doc(const Member& m) {
  if (m.sig == nullptr) return m.doc;
  std::string doc = m.kind() == Kind::Constructor ? class_spec(m.cls).name : m.name;
  doc += m.sig;
  doc += "\n--\n\n";
  if (m.doc) doc += m.doc;
  return doc_store().emplace_back(std::move(doc)).c_str();
}

PyMethodDef method_def(std::size_t index) {
  const Member& m = kMembers[index];
  PyMethodDef def{m.name, nullptr, 0, member_doc(m)};
  switch (m.kind()) {
    case Kind::ModuleFunctionNoArgs:
      def.ml_meth = kEntries.noargs[index];
      def.ml_flags = METH_NOARGS | METH_STATIC;
      break;
    case Kind::ModuleFunction:
      // The interpreter casts the pointer back according to ml_flags, so the flags must match the
      // signature of fast_entry.
      def.ml_meth =
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(kEntries.fast[index]));
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
      break;
    case Kind::StaticMethod:
      def.ml_meth =
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(kEntries.fast[index]));
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;
      break;
    case Kind::Method:
      def.ml_meth =
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(kEntries.fast[index]));
      def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
      break;
    case Kind::MethodNoArgs:
      def.ml_meth = kEntries.noargs[index];
      def.ml_flags = METH_NOARGS;
      break;
    case Kind::Constructor:
    case Kind::Getter:
      internal_fault("not a method record");
  }
  return def;
}

void instance_dealloc(PyObject* self) {
  Instance* inst = as_instance(self);
  // The pointer is nulled before the delete runs, so code reached from the payload's destructor
  // finds no half-destroyed payload.
  delete std::exchange(inst->payload, nullptr);
  PyTypeObject* tp = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
  if (free_fn == nullptr) free_fn = PyObject_Free;
  free_fn(self);
  // An instance of a heap type holds a reference to its type. It is dropped last, as the type is
  // still needed to find the free function.
  Py_DECREF(tp);
}

// Storage behind one type object. Its method and getter descriptors point into these arrays, which
// therefore must not change once the type exists.
struct TypeRecord {
  PyObject* type = nullptr;
  std::vector<PyMethodDef> methods;
  std::vector<PyGetSetDef> getsets;
  std::vector<PyType_Slot> slots;
  std::string name;
};

TypeRecord g_types[kClassCount];

PyObject* create_type(Cls c) {
  const ClassSpec& spec = class_spec(c);
  TypeRecord& rec = g_types[static_cast<std::size_t>(c)];
  // Clearing lets a call after a failed creation start afresh instead of adding the same members
  // twice.
  rec.methods.clear();
  rec.getsets.clear();
  rec.slots.clear();
  const char* doc = spec.doc;
  for (std::size_t i = 0; i < kMemberCount; ++i) {
    const Member& m = kMembers[i];
    if (m.cls != c) continue;
    switch (m.kind()) {
      case Kind::Getter:
        rec.getsets.push_back(PyGetSetDef{m.name, getter_entry, nullptr, m.doc,
                                          reinterpret_cast<void*>(std::uintptr_t(i))});
        break;
      case Kind::Constructor:
        doc = member_doc(m);
        rec.slots.push_back({Py_tp_new, reinterpret_cast<void*>(kEntries.ctor[i])});
        break;
      default:
        rec.methods.push_back(method_def(i));
        break;
    }
  }
  // The terminators must go in before data() is taken below, since a later push_back could move
  // the storage.
  rec.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  rec.getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  rec.slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(instance_dealloc)});
  if (doc) rec.slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  rec.slots.push_back({Py_tp_methods, rec.methods.data()});
  rec.slots.push_back({Py_tp_getset, rec.getsets.data()});
  const ClassSlots& s = spec.slots;
  if (s.repr) rec.slots.push_back({Py_tp_repr, reinterpret_cast<void*>(s.repr)});
  if (s.str) rec.slots.push_back({Py_tp_str, reinterpret_cast<void*>(s.str)});
  if (s.hash) rec.slots.push_back({Py_tp_hash, reinterpret_cast<void*>(s.hash)});
  if (s.richcompare)
    rec.slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(s.richcompare)});
  if (s.len) rec.slots.push_back({Py_mp_length, reinterpret_cast<void*>(s.len)});
  if (s.nb_bool) rec.slots.push_back({Py_nb_bool, reinterpret_cast<void*>(s.nb_bool)});
  rec.slots.push_back({0, nullptr});

  rec.name = std::string("kelvane._kelvane.") + spec.name;
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  bool has_ctor = false;
  for (const PyType_Slot& sl : rec.slots) has_ctor |= sl.slot == Py_tp_new;
  // Without this flag a class with no constructor would inherit object's, and Python could make
  // instances with a null payload.
  if (!has_ctor) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec tspec{rec.name.c_str(), int(sizeof(Instance)), 0, flags, rec.slots.data()};
  PyObject* type = PyType_FromSpec(&tspec);
  if (type == nullptr) return nullptr;
  // A constructor's docstring holds only its text signature: the class has
  // `__text_signature__` and no `__doc__`.
  if (has_ctor && spec.doc == nullptr) {
    if (PyObject_SetAttrString(type, "__doc__", Py_None) < 0) {
      Py_DECREF(type);
      return nullptr;
    }
  }
  return type;
}

}  // namespace

const Descriptor& descriptor(std::size_t index) {
  return descriptors().all.at(index);
}

PyObject* type_object(Cls c) {
  KELVANE_PY_CHECK(static_cast<std::size_t>(c) < kClassCount);
  TypeRecord& rec = g_types[static_cast<std::size_t>(c)];
  if (rec.type != nullptr) return rec.type;
  PyObject* type = create_type(c);
  if (type == nullptr) return nullptr;
  // The type may have been stored while create_type ran; the stored one wins, so each class keeps
  // a single type object to compare against.
  if (rec.type != nullptr) {
    Py_DECREF(type);
    return rec.type;
  }
  rec.type = type;
  return type;
}

PyObject* type_object_or_fault(Cls c) {
  PyObject* t = type_object(c);
  if (t == nullptr) {
    // Reports and clears the creation error before the fault is raised in its place.
    PyErr_WriteUnraisable(nullptr);
    internal_fault(std::string("failed to create type object for `") + class_spec(c).name + "`");
  }
  return t;
}

Ref new_instance(Cls c, std::unique_ptr<Payload> payload) {
  PyObject* type = type_object_or_fault(c);
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(tp, Py_tp_alloc));
  if (alloc == nullptr) alloc = PyType_GenericAlloc;
  PyObject* obj = alloc(tp, 0);
  if (obj == nullptr) throw PyErrorPending{};  // the payload is released on unwinding
  Instance* inst = as_instance(obj);
  inst->payload = payload.release();
  inst->borrow = 0;
  return Ref(obj);
}

Ref new_module_function(std::size_t index, PyObject* module) {
  // A function object keeps a pointer to its PyMethodDef, so the records live in a static deque,
  // where growth does not move them.
  static std::deque<PyMethodDef> defs;
  PyMethodDef& def = defs.emplace_back(method_def(index));
  Ref name = Ref::checked(PyModule_GetNameObject(module));
  return Ref::checked(PyCMethod_New(&def, module, name.get(), nullptr));
}

// May create the type on first use; a failure there is raised as a fault, not returned as false.
bool is_instance(Cls c, PyObject* obj) {
  PyObject* type = type_object_or_fault(c);
  return PyObject_TypeCheck(obj, reinterpret_cast<PyTypeObject*>(type));
}

// Returns the same pointer without taking a new reference.
PyObject* extract(Cls c, PyObject* obj) {
  if (!is_instance(c, obj)) raise_type_mismatch(obj, class_spec(c).name);
  return obj;
}

}  // namespace kelvane::py::types
