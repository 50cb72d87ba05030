// One bound call: the member being called, its instance and the argument
// slots filled by binding, with the argument conversions bodies use.
#pragma once

#include "py/frame.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::py {

struct Member;

inline constexpr std::size_t kMaxParams = 4;

// The argument descriptor of a callable with parameters, parsed once from the
// member's text signature.
struct Descriptor {
  std::array<std::string_view, kMaxParams> positional{};
  std::size_t n_positional = 0;
  std::size_t n_required = 0;
  std::array<std::string_view, kMaxParams> keyword_only{};
  std::size_t n_keyword_only = 0;
  std::string full_name;  // "Class.name()" or "name()"
  // Interned str objects of the parameter names (positional, then
  // keyword-only), compared by identity before by text; null when absent.
  std::array<PyObject*, kMaxParams * 2> interned{};
};

struct Call {
  const Member& member;
  const Descriptor* descriptor;                   // null for members without parameters
  PyObject* self;                                 // the instance; null for static methods
  std::array<PyObject*, kMaxParams * 2> slots{};  // borrowed; null when empty

  PyObject* slot(std::size_t i) const { return slots[i]; }
  // The slot, with None read as empty.
  PyObject* given(std::size_t i) const {
    PyObject* o = slots[i];
    return o == Py_None ? nullptr : o;
  }
  std::string_view param_name(std::size_t i) const;

  // Conversions of the parameters (slot index = parameter order, positional
  // parameters first, then keyword-only). A failure raises the conversion
  // error with the note "while processing '{name}'".
  std::string_view str(std::size_t i) const;
  std::optional<std::string_view> opt_str(std::size_t i) const;
  bool boolean(std::size_t i, bool dflt) const;
  double f64(std::size_t i) const;
  std::optional<double> opt_f64(std::size_t i, std::optional<double> dflt) const;
  // A sequence of numbers (any object passing the sequence check, items
  // through the number protocol); a str is refused.
  std::vector<double> f64_sequence(std::size_t i) const;
};

using Body = PyObject* (*)(Call&);

// Fills `call.slots` from the positional tuple and the keyword dict; raises
// TypeError with the binding messages on a mismatch.
void bind_arguments(const Descriptor& d, PyObject* args, PyObject* kwargs, Call& call);
// The same from the vector calling convention: `nargs` positional items,
// then one value per name of the `kwnames` tuple (null when none).
void bind_vector(const Descriptor& d, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 Call& call);

// Adds the note "while processing '{name}'" to the pending exception, which
// keeps its type and message; then throws PyErrorPending.
[[noreturn]] void fail_processing(std::string_view name);

// The type-mismatch TypeError: "'{type}' object is not an instance of
// '{target}'" (or "'None' is not an instance of '{target}'").
[[noreturn]] void raise_type_mismatch(PyObject* obj, std::string_view target);
std::string type_mismatch_text(PyObject* obj, std::string_view target);

// The items of a sequence of numbers, without the argument note.
std::vector<double> f64_sequence_of(PyObject* obj);

// Room to reserve for a sequence that says it holds `n` items: its __len__
// is the caller's word, so the vector grows past this with what is read.
// Item `k` of a sequence as a new reference, or null where a sequence shorter
// than its __len__ (or one a conversion callback shortened) ends, as
// iteration would end there; any other failure stays pending.
PyObject* sequence_item_or_end(PyObject* seq, Py_ssize_t k);

inline std::size_t trusted_reserve(Py_ssize_t n) {
  constexpr Py_ssize_t kMax = 1 << 16;
  return std::size_t(n < kMax ? n : kMax);
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_name_list(const std::string_view* names, std::size_t n);

}  // namespace kelvane::py
