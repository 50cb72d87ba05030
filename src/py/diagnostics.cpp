/*
 * Wraps copies of the core's diagnostics and source spans in Python objects, and serves the
 * attributes, text forms and comparisons of those objects. Creation runs from a core value through
 * `new_diagnostic` or `new_source_span` into a payload; later reads go from `self` back to that
 * payload and convert what they find there. The payloads are only read here, never changed. The
 * slot functions at the end run their work inside `guard_object`, which the attribute bodies do
 * not call themselves.
 */
#include "py/diagnostics.hpp"

#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/text.hpp"
#include "py/types.hpp"

#include <memory>

namespace kelvane::py::diagnostics {

Ref new_diagnostic(const core::diagnostic::Diagnostic& d) {
  return types::new_instance(Cls::Diagnostic, std::make_unique<DiagnosticPayload>(d));
}

// The object holds its own copy of the span, separate from the payload of the `Diagnostic` it was
// read from.
Ref new_source_span(const core::diagnostic::SourceSpan& s) {
  return types::new_instance(Cls::SourceSpan, std::make_unique<SourceSpanPayload>(s));
}

}  // namespace kelvane::py::diagnostics

namespace kelvane::py::convert {

Ref diagnostics_to_list(std::span<const core::diagnostic::Diagnostic> diagnostics) {
  // PyList_New leaves its slots null, so the list must not reach Python code before the loop has
  // filled them.
  Ref list = Ref::checked(PyList_New(Py_ssize_t(diagnostics.size())));
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    // PyList_SetItem takes over the item's reference even when it fails, hence `release()`: a Ref
    // that still owned the item would drop it a second time.
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i),
                                diagnostics::new_diagnostic(diagnostics[i]).release()));
  }
  return list;
}

void dict_set_diagnostics(PyObject* dict,
                          std::span<const core::diagnostic::Diagnostic> diagnostics) {
  dict_set_object(dict, "diagnostics", diagnostics_to_list(diagnostics));
}

}  // namespace kelvane::py::convert

namespace kelvane::py::handles::bodies {
namespace {

using diagnostics::DiagnosticPayload;
using diagnostics::SourceSpanPayload;

// The reference points into the payload held by `call.self`, so use it only while that object is
// alive.
const core::diagnostic::Diagnostic& diag(const Call& call) {
  return payload_of<DiagnosticPayload>(call.self).diagnostic;
}

// Keeps an absent value apart from an empty one: no value gives None, a present empty string gives
// "". T only has to convert explicitly to std::string_view.
template <class T>
Ref opt_text(const std::optional<T>& v) {
  if (!v) return Ref::borrowed(Py_None);
  return make_str(std::string_view(*v));
}

}  // namespace

PyObject* diagnostic_code(Call& call) {
  return make_str(diag(call).code()).release();
}
PyObject* diagnostic_severity(Call& call) {
  return make_str(core::diagnostic::severity_text(diag(call).severity())).release();
}
PyObject* diagnostic_message(Call& call) {
  return make_str(diag(call).message()).release();
}
PyObject* diagnostic_id(Call& call) {
  return opt_text(diag(call).id()).release();
}
PyObject* diagnostic_target(Call& call) {
  return opt_text(diag(call).target()).release();
}
PyObject* diagnostic_suggested_action(Call& call) {
  return opt_text(diag(call).suggested_action()).release();
}

// Without related entries this is an empty list, not None.
PyObject* diagnostic_related(Call& call) {
  const auto& related = diag(call).related();
  Ref list = Ref::checked(PyList_New(Py_ssize_t(related.size())));
  for (std::size_t i = 0; i < related.size(); ++i)
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), make_str(related[i].view()).release()));
  return list.release();
}

// Each read builds new `SourceSpan` objects, so Python code must compare spans from two reads with
// `==`, not with `is`.
PyObject* diagnostic_spans(Call& call) {
  const auto& spans = diag(call).spans();
  Ref list = Ref::checked(PyList_New(Py_ssize_t(spans.size())));
  for (std::size_t i = 0; i < spans.size(); ++i) {
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i),
                                diagnostics::new_source_span(spans[i]).release()));
  }
  return list.release();
}

PyObject* diagnostic_details(Call& call) {
  const auto& details = diag(call).details();
  // Unlike the two lists above, empty details read as None, so Python callers have to test for it
  // before they look up a key.
  if (details.empty()) return Ref::borrowed(Py_None).release();
  Ref dict = Ref::checked(PyDict_New());
  // Keys enter the dict in the order in which `details` iterates, and Python keeps that order.
  for (const auto& [key, value] : details)
    convert::dict_set_object(dict.get(), key, convert::json_value_to_python(value));
  return dict.release();
}

PyObject* source_span_source(Call& call) {
  return make_str(payload_of<SourceSpanPayload>(call.self).span.source.view()).release();
}
PyObject* source_span_byte_start(Call& call) {
  return convert::py_u64(payload_of<SourceSpanPayload>(call.self).span.byte_start).release();
}
PyObject* source_span_byte_end(Call& call) {
  return convert::py_u64(payload_of<SourceSpanPayload>(call.self).span.byte_end).release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {
namespace {

using diagnostics::DiagnosticPayload;
using diagnostics::SourceSpanPayload;

// Shared body of the rich comparison slots: `c` is the class `other` must have, P the payload type
// that goes with it. The two must match, since the check on `c` is what justifies reading `other`
// as a P.
template <class P, class Eq>
PyObject* compare_by_value(Cls c, PyObject* self, PyObject* other, int op, Eq&& eq) {
  return guard_object([&]() -> PyObject* {
    // NotImplemented hands the decision back to Python: `<` between two diagnostics ends in a
    // TypeError, while `==` with an unrelated object ends as False unless that object's type
    // answers otherwise.
    if ((op != Py_EQ && op != Py_NE) || !types::is_instance(c, other)) {
      // A slot returns a new reference, so the shared constant is counted up first.
      Py_INCREF(Py_NotImplemented);
      return Py_NotImplemented;
    }
    bool same = eq(payload_of<P>(self), payload_of<P>(other));
    // `!=` is the negation of the same result, so the two operators cannot disagree.
    return PyBool_FromLong(op == Py_EQ ? same : !same);
  });
}

std::string span_text(const core::diagnostic::SourceSpan& s) {
  return "SourceSpan(source=" + text::quoted(s.source.view()) +
         ", byte_start=" + std::to_string(s.byte_start) +
         ", byte_end=" + std::to_string(s.byte_end) + ")";
}

}  // namespace

// Shows code, severity and message only; diagnostics that differ just in target or spans look
// alike here.
PyObject* diagnostic_repr(PyObject* self) {
  return guard_object([&] {
    const auto& d = payload_of<DiagnosticPayload>(self).diagnostic;
    return make_str("Diagnostic(code=" + text::quoted(d.code()) +
                    ", severity=" + text::quoted(core::diagnostic::severity_text(d.severity())) +
                    ", message=" + text::quoted(d.message()) + ")")
        .release();
  });
}

PyObject* diagnostic_str(PyObject* self) {
  return guard_object([&] {
    const auto& d = payload_of<DiagnosticPayload>(self).diagnostic;
    std::string s(core::diagnostic::severity_text(d.severity()));
    // Upper-cases ASCII letters only, independent of the locale. A severity text "error" with code
    // "A.B" and message "bad row" gives "ERROR A.B: bad row".
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    s += ' ';
    s += d.code();
    s += ": ";
    s += d.message();
    return make_str(s).release();
  });
}

PyObject* diagnostic_richcompare(PyObject* self, PyObject* other, int op) {
  return compare_by_value<DiagnosticPayload>(
      Cls::Diagnostic, self, other, op, [](const DiagnosticPayload& a, const DiagnosticPayload& b) {
        return a.diagnostic == b.diagnostic;
      });
}

PyObject* source_span_repr(PyObject* self) {
  return guard_object(
      [&] { return make_str(span_text(payload_of<SourceSpanPayload>(self).span)).release(); });
}

// Two spans are equal when the core's own `==` says so; object identity plays no part.
PyObject* source_span_richcompare(PyObject* self, PyObject* other, int op) {
  return compare_by_value<SourceSpanPayload>(
      Cls::SourceSpan, self, other, op,
      [](const SourceSpanPayload& a, const SourceSpanPayload& b) { return a.span == b.span; });
}

}  // namespace kelvane::py::handles::slots
