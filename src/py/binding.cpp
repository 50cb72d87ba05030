// Argument binding from a constant descriptor, and the argument conversions
// with their failure note.
#include "py/call.hpp"
#include "py/table.hpp"

#include <cmath>

namespace kelvane::py {
namespace {

// All bits set, so it can't collide with a real slot index, which stays below kMaxParams * 2.
constexpr std::size_t kNoSlot = ~std::size_t{0};

std::string count_text(std::size_t n) {
  return std::to_string(n);
}

[[noreturn]] void binding_error(std::string message) {
  raise_text(PyExc_TypeError, message);
}

}  // namespace

// The separator is written before every name except the first, so an empty list gives an empty
// string.
std::string quoted_name_list(const std::string_view* names, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      if (n == 2) {
        out += " and ";
      } else if (i + 1 == n) {
        out += ", and ";
      } else {
        out += ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Maps a slot index back to its name: with two positional parameters, index 3 is keyword_only[1].
std::string_view Call::param_name(std::size_t i) const {
  KELVANE_PY_CHECK(descriptor != nullptr);
  if (i < descriptor->n_positional) return descriptor->positional[i];
  std::size_t k = i - descriptor->n_positional;
  KELVANE_PY_CHECK(k < descriptor->n_keyword_only);
  return descriptor->keyword_only[k];
}

namespace {

// The positional count check and the positional slots.
void bind_positional(const Descriptor& d, PyObject* const* items, std::size_t n, Call& call) {
  const std::size_t P = d.n_positional;
  // This check comes before any slot is written, so the loop below stays inside the positional
  // slots. With one required parameter out of three and four arguments, the text reads "takes from
  // 1 to 3 positional arguments but 4 were given".
  if (n > P) {
    std::string msg = d.full_name + " takes ";
    if (d.n_required == P) {
      msg += count_text(P);
    } else {
      msg += "from " + count_text(d.n_required) + " to " + count_text(P);
    }
    msg += " positional arguments but " + count_text(n) + (n == 1 ? " was given" : " were given");
    binding_error(std::move(msg));
  }
  // The slots take no references of their own; the caller's arguments must outlive the Call.
  for (std::size_t i = 0; i < n; ++i) call.slots[i] = items[i];
}

// One keyword argument; `n` positional arguments were given.
void bind_keyword(const Descriptor& d, std::size_t n, PyObject* key, PyObject* value, Call& call) {
  const std::size_t P = d.n_positional;
  // Keyword names from call sites are interned: match by identity first.
  std::size_t slot = kNoSlot;
  for (std::size_t i = 0; i < P + d.n_keyword_only; ++i) {
    if (d.interned[i] == key) {
      slot = i;
      break;
    }
  }
  std::string_view name;
  // A key built at run time can equal a parameter name without being the same object, so an
  // identity miss is settled by comparing text.
  if (slot == kNoSlot) {
    name = utf8_of(key);
    for (std::size_t i = 0; i < P + d.n_keyword_only; ++i) {
      if ((i < P ? d.positional[i] : d.keyword_only[i - P]) == name) {
        slot = i;
        break;
      }
    }
  } else {
    name = slot < P ? d.positional[slot] : d.keyword_only[slot - P];
  }
  if (slot == kNoSlot) {
    binding_error(d.full_name + " got an unexpected keyword argument '" + std::string(name) + "'");
  }
  // Positional arguments filled slots 0 to n - 1, so a keyword landing there is a second value:
  // f(1, a=2) with `a` first has n = 1 and slot 0. Keyword-only slots start at P, and n is at most
  // P here, so they never trip this.
  if (slot < n) {
    binding_error(d.full_name + " got multiple values for argument '" + std::string(name) + "'");
  }
  call.slots[slot] = value;
}

// Looks only at the required positional parameters. Any other slot may stay null, and the
// conversions with a default read that as "not given".
void check_required(const Descriptor& d, const Call& call) {
  std::array<std::string_view, kMaxParams> missing{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < d.n_required; ++i)
    if (call.slots[i] == nullptr) missing[k++] = d.positional[i];
  if (k > 0) {
    binding_error(d.full_name + " missing " + count_text(k) + " required positional " +
                  (k == 1 ? "argument" : "arguments") + ": " + quoted_name_list(missing.data(), k));
  }
}

}  // namespace

void bind_arguments(const Descriptor& d, PyObject* args, PyObject* kwargs, Call& call) {
  const Py_ssize_t n = args ? PyTuple_Size(args) : 0;
  if (n < 0) throw PyErrorPending{};
  std::array<PyObject*, kMaxParams + 1> items{};
  // Only the count matters past the parameter list: the check reports it.
  for (Py_ssize_t i = 0; i < n && std::size_t(i) < items.size(); ++i)
    items[std::size_t(i)] = PyTuple_GetItem(args, i);
  // The true count is passed, not the number copied: seven arguments copy only five items, but 7
  // exceeds any parameter count, so the check throws before an item is read.
  bind_positional(d, items.data(), std::size_t(n), call);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value))
      bind_keyword(d, std::size_t(n), key, value, call);
  }
  // Has to run after the keywords are bound, because a required positional parameter may be given
  // by name.
  check_required(d, call);
}

// `nargs` must be the bare count: the vectorcall offset flag has to be stripped beforehand, or the
// count check would see a huge number.
void bind_vector(const Descriptor& d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 Call& call) {
  bind_positional(d, args, std::size_t(nargs), call);
  if (kwnames != nullptr) {
    const Py_ssize_t nk = PyTuple_Size(kwnames);
    if (nk < 0) throw PyErrorPending{};
    // Keyword values follow the positional ones in the same array: with nargs = 1 and two names,
    // they are args[1] and args[2].
    for (Py_ssize_t i = 0; i < nk; ++i)
      bind_keyword(d, std::size_t(nargs), PyTuple_GetItem(kwnames, i), args[nargs + i], call);
  }
  check_required(d, call);
}

void fail_processing(std::string_view name) {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  // Needs a pending exception. Fetching takes ownership of it and clears the indicator, so the
  // Python calls below don't run with an error already set.
  PyErr_Fetch(&type, &value, &tb);
  KELVANE_PY_CHECK(type != nullptr);
  // Before normalization the value may be a bare message or null rather than an exception
  // instance, and add_note needs an instance.
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    std::string note = "while processing '" + std::string(name) + "'";
    PyObject* text = PyUnicode_FromStringAndSize(note.data(), Py_ssize_t(note.size()));
    PyObject* r = text ? PyObject_CallMethod(value, "add_note", "O", text) : nullptr;
    // An interpreter without add_note: the note is skipped.
    if (r == nullptr) PyErr_Clear();
    Py_XDECREF(r);
    Py_XDECREF(text);
    // Fetch hands the traceback over separately, so it is attached to the exception object
    // explicitly.
    if (tb != nullptr) PyException_SetTraceback(value, tb);
  }
  // Restore takes over all three references, which is why none is released here.
  PyErr_Restore(type, value, tb);
  throw PyErrorPending{};
}

std::string type_mismatch_text(PyObject* obj, std::string_view target) {
  std::string msg;
  // None is named by its value; going through the type would print 'NoneType' instead.
  if (obj == Py_None) {
    msg = "'None' is not an instance of '";
  } else {
    std::string type_name = "<failed to extract type name>";
    if (PyObject* q = PyType_GetQualName(Py_TYPE(obj))) {
      Py_ssize_t n = 0;
      if (const char* u = PyUnicode_AsUTF8AndSize(q, &n)) type_name.assign(u, std::size_t(n));
      Py_DECREF(q);
    }
    // Drops an error from a failed name lookup, so the fallback text is used and the mismatch
    // stays the error reported. It clears whatever is pending, so a caller must not have an
    // exception it wants to keep.
    PyErr_Clear();
    msg = "'" + type_name + "' object is not an instance of '";
  }
  msg += target;
  msg += "'";
  return msg;
}

void raise_type_mismatch(PyObject* obj, std::string_view target) {
  raise_text(PyExc_TypeError, type_mismatch_text(obj, target));
}

std::string_view Call::str(std::size_t i) const {
  PyObject* o = slots[i];
  KELVANE_PY_CHECK(o != nullptr);
  try {
    // Thrown inside the try on purpose: the handler below adds the parameter name to this mismatch
    // as well as to a failed text conversion.
    if (!PyUnicode_Check(o)) raise_type_mismatch(o, "str");
    return utf8_of(o);
  } catch (const PyErrorPending&) {
    fail_processing(param_name(i));
  }
}

std::optional<std::string_view> Call::opt_str(std::size_t i) const {
  // An omitted argument and an explicit None both give nullopt.
  if (given(i) == nullptr) return std::nullopt;
  return str(i);
}

bool Call::boolean(std::size_t i, bool dflt) const {
  PyObject* o = slots[i];
  if (o == nullptr) return dflt;
  // Python has exactly one True and one False object, so identity is enough. There is no
  // truthiness test: 1, 0 and None all end in the type mismatch below.
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  try {
    raise_type_mismatch(o, "bool");
  } catch (const PyErrorPending&) {
    fail_processing(param_name(i));
  }
}

double Call::f64(std::size_t i) const {
  PyObject* o = slots[i];
  KELVANE_PY_CHECK(o != nullptr);
  double v = PyFloat_AsDouble(o);
  // -1.0 is both a legal result and the error marker, so only a pending exception tells a failure
  // from a caller who passed -1.0.
  if (v == -1.0 && PyErr_Occurred()) fail_processing(param_name(i));
  return v;
}

// Omitted and None differ here, unlike in opt_str: with a default of 0.5, leaving the argument out
// gives 0.5, while passing None gives nullopt.
std::optional<double> Call::opt_f64(std::size_t i, std::optional<double> dflt) const {
  if (slots[i] == nullptr) return dflt;
  if (slots[i] == Py_None) return std::nullopt;
  return f64(i);
}

std::vector<double> Call::f64_sequence(std::size_t i) const {
  PyObject* o = slots[i];
  KELVANE_PY_CHECK(o != nullptr);
  try {
    return f64_sequence_of(o);
  } catch (const PyErrorPending&) {
    fail_processing(param_name(i));
  }
}

PyObject* sequence_item_or_end(PyObject* seq, Py_ssize_t k) {
  PyObject* item = PySequence_GetItem(seq, k);
  // Only an IndexError counts as the end. Null is returned for other failures too, so the caller
  // must look at PyErr_Occurred to tell them apart.
  if (item == nullptr && PyErr_ExceptionMatches(PyExc_IndexError)) PyErr_Clear();
  return item;
}

std::vector<double> f64_sequence_of(PyObject* o) {
  // A str passes the sequence check, so it has to be refused before that check.
  if (PyUnicode_Check(o))
    raise_text(PyExc_TypeError, "a str cannot be extracted as a list of numbers");
  if (!PySequence_Check(o)) raise_type_mismatch(o, "Sequence");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) throw PyErrorPending{};
  std::vector<double> out;
  // Only a starting capacity: a claimed length of 1,000,000 reserves 65,536 doubles, and push_back
  // grows the rest as items really arrive.
  out.reserve(trusted_reserve(n));
  // The length is read once, so items appended while converting are not picked up.
  for (Py_ssize_t k = 0; k < n; ++k) {
    // A shortened sequence ends early; the caller's length check speaks.
    PyObject* raw = sequence_item_or_end(o, k);
    if (raw == nullptr && !PyErr_Occurred()) break;
    Ref item = Ref::checked(raw);
    // This may run Python code, such as an item's __float__, that changes the sequence; the item
    // is held by its own reference meanwhile.
    double v = PyFloat_AsDouble(item.get());
    if (v == -1.0 && PyErr_Occurred()) throw PyErrorPending{};
    out.push_back(v);
  }
  return out;
}

}  // namespace kelvane::py
