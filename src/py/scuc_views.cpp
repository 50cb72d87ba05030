/*
 * Builds the Python view instances and answers the two attributes whose text is not a plain record
 * field but is chosen from a flag or a variant index.
 */
#include "py/scuc_views.hpp"

#include "py/types.hpp"

namespace kelvane::py::views {

Ref new_view(Cls c, std::unique_ptr<Payload> payload) {
  return types::new_instance(c, std::move(payload));
}

PyObject* device_kind(Call& call) {
  return make_str(payload_of<ViewPayload<scuc::ScucDevice>>(call.self).value.consumer ? "consumer"
                                                                                      : "producer")
      .release();
}

PyObject* reactive_capability_kind(Call& call) {
  // Indexed by the active variant alternative, so these words must stay in the alternatives'
  // order.
  constexpr const char* kinds[] = {"none", "linear", "bounded"};
  return make_str(
             kinds[payload_of<ViewPayload<scuc::ScucReactiveCapability>>(call.self).value.index()])
      .release();
}

}  // namespace kelvane::py::views
