// `_KvnModule` members that turn the module into another kind: the
// calculation-instance builders, the balanced lowering and its readiness.
#include "kelvane/transform/instances.hpp"
#include "kelvane/transform/lowering.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"

namespace kelvane::py::handles::bodies {
namespace {

using handles::module_of;
using handles::new_kvn_module;

// Common path of the instance builders: `build` reads the held module through a const reference
// and answers a value or an error, and the value goes into a new handle. The handle in `call.self`
// keeps its own module.
template <class Build>
PyObject* build_with(Call& call, Build build) {
  const Module& m = module_of(call.self);
  auto built = build(m);
  // `raise_failure` leaves by exception, so the value below is taken only from a successful
  // result.
  if (!built.ok()) raise_failure(built.error());
  return new_kvn_module(std::move(built).value()).release();
}

// An argument left out shows as a null slot and gives 100.0. Readiness and lowering both read it
// here, so the two work with the same default base.
double base_mva_argument(const Call& call) {
  return call.slot(0) == nullptr ? 100.0 : call.f64(0);
}

// KelvaneDataError carrying every finding: `.code` and the message come
// from the first error finding (the first finding when none is an error),
// `.diagnostics` lists them all in order.
[[noreturn]] void raise_refusal(const transform::LoweringRefusal& refusal) {
  // With findings warning, error A, error B, the lead is A, while `.diagnostics` still gets all
  // three. With a single warning, that warning leads. With no findings, `lead` stays null and the
  // fixed text is used.
  const core::diagnostic::Diagnostic* lead = nullptr;
  for (const auto& f : refusal.findings) {
    if (f.is_error()) {
      lead = &f;
      break;
    }
  }
  if (lead == nullptr && !refusal.findings.empty()) lead = &refusal.findings.front();
  Ref exc = errors::plain(errors::kelvane_data_error_type(),
                          lead != nullptr ? std::string_view(lead->message())
                                          : "multiconductor to balanced transformation failed");
  // Without a lead there is no code to report, so this function sets no `code`; `diagnostics` is
  // set in every case, as an empty list if need be.
  if (lead != nullptr) {
    Ref code = make_str(lead->code());
    check_status(PyObject_SetAttrString(exc.get(), "code", code.get()));
  }
  Ref list(check(PyList_New(0)));
  for (const auto& f : refusal.findings) {
    Ref item = convert::json_value_to_python(transform::finding_json(f));
    check_status(PyList_Append(list.get(), item.get()));
  }
  check_status(PyObject_SetAttrString(exc.get(), "diagnostics", list.get()));
  // Both attributes must be on the exception before this line, because raising gives up the
  // reference and does not return.
  raise_instance(std::move(exc));
}

}  // namespace

// The lambda only selects the transform function; error handling and wrapping are left to
// `build_with`, here and in the seven builders below.
PyObject* kvn_to_dc_pf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_dc_pf_instance(m); });
}
PyObject* kvn_to_ac_pf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_ac_pf_instance(m); });
}
PyObject* kvn_to_dc_opf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_dc_opf_instance(m); });
}
PyObject* kvn_to_ac_opf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_ac_opf_instance(m); });
}
PyObject* kvn_to_mc_ac_pf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_mc_ac_pf_instance(m); });
}
PyObject* kvn_to_mc_ac_opf_instance(Call& call) {
  return build_with(call, [](const Module& m) { return transform::to_mc_ac_opf_instance(m); });
}
PyObject* kvn_to_lindist3flow_pf_instance(Call& call) {
  return build_with(call,
                    [](const Module& m) { return transform::to_lindist3flow_pf_instance(m); });
}
PyObject* kvn_to_lindist3flow_opf_instance(Call& call) {
  return build_with(call,
                    [](const Module& m) { return transform::to_lindist3flow_opf_instance(m); });
}

PyObject* kvn_lowering_readiness_json(Call& call) {
  const double base_mva = base_mva_argument(call);
  const Module& m = module_of(call.self);
  // Only a failure to produce a report raises; whatever the report says is returned as JSON text.
  auto report = transform::lowering_readiness(m.value, base_mva);
  if (!report.ok()) raise_failure(report.error());
  return make_str(transform::readiness_json(report.value())).release();
}

PyObject* kvn_lower_to_balanced(Call& call) {
  const double base_mva = base_mva_argument(call);
  const Module& m = module_of(call.self);
  // For a module of another kind, readiness is asked only for its error, which is raised through
  // `raise_failure` and not as a list of findings. Should it answer without an error, control
  // simply goes on to the lowering, which then decides.
  if (m.value.get_if<dist::model::MulticonductorNetwork>() == nullptr) {
    auto refused = transform::lowering_readiness(m.value, base_mva);
    if (!refused.ok()) raise_failure(refused.error());
  }
  // Only a copy goes on: the handle keeps its module whatever happens.
  auto lowered = transform::lower_module_to_balanced(Module(m), base_mva);
  // `raise_refusal` does not return, so the `std::get` below is not reached with a failure in the
  // variant.
  if (auto* failure = std::get_if<transform::ModuleLoweringFailure>(&lowered))
    raise_refusal(failure->refusal);
  return new_kvn_module(std::move(std::get<Module>(lowered))).release();
}

}  // namespace kelvane::py::handles::bodies
