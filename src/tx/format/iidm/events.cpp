// The event loop step shared by both input forms.
#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/document.hpp"

namespace kelvane::tx::format::xiidm {

// Applies one start, text or end event to the document state, then builds the network once the
// events are through. Open elements sit on a stack of frames, while the `current_*` and `open_*`
// fields hold the context that later elements attach to. Unknown extension content bypasses the
// stack and is tracked by a depth counter alone. An empty status means carry on.
Status dispatch_element_event(IidmDocument& doc, XiidmEvent&& event,
                              collect::FindingCollector& findings) {
  switch (event.kind) {
    case XiidmEvent::Kind::start: {
      if (doc.unmapped_depth > 0) {
        // A self-closing element adds no level, since no end event is counted for it. Within a
        // skipped `<a><b/><c></c></a>` the depth runs 1, 1, 2, 1, 0.
        if (!event.self_closing) ++doc.unmapped_depth;
        return std::nullopt;
      }
      const std::optional<std::string>& ns = event.namespace_uri();
      if (!doc.current_extension || is_extension_element(event.name, ns) ||
          event.name == "extension") {
        return handle_element(doc, event.name, ns, std::move(event.attributes), event.self_closing,
                              findings);
      }
      // Inside an extension, an element with no namespace or an IIDM one is an error; one from a
      // foreign namespace is reported and skipped with its subtree.
      if (!ns || is_iidm_namespace(*ns)) {
        return read_error("XIIDM model element `" + std::string(event.name) + "` appears inside an extension");
      }
      collect::push_finding(findings, core::diagnostic::codes::READ_XIIDM_ELEMENT_UNMAPPED,
                            "XIIDM extension element `" + std::string(event.name) + "` on `" +
                                *doc.current_extension +
                                "` is retained only by exact same format emission");
      if (!event.self_closing) doc.unmapped_depth = 1;
      return std::nullopt;
    }
    case XiidmEvent::Kind::text:
      if (doc.unmapped_depth == 0 && doc.pending_alias) doc.pending_alias->text += event.text;
      return std::nullopt;
    case XiidmEvent::Kind::end:
      break;
  }
  // Skipped elements never got a frame, so their end must return before the stack is touched, or
  // it would pop the enclosing extension's.
  if (doc.unmapped_depth > 0) {
    --doc.unmapped_depth;
    return std::nullopt;
  }
  const std::string_view name = event.name;
  const ElementKind kind = classify_element(name).kind;
  if (kind == ElementKind::alias) {
    if (auto e = finish_alias(doc)) return e;
  }
  if (kind == ElementKind::ratio_tap_changer || kind == ElementKind::phase_tap_changer)
    doc.open_tap_changer = {};
  if (kind == ElementKind::active_power_limits || kind == ElementKind::apparent_power_limits ||
      kind == ElementKind::current_limits)
    doc.open_loading_limits.reset();
  if (doc.element_stack.empty()) return read_error("unexpected closing element `" + std::string(name) + "`");
  IidmElementFrame frame = std::move(doc.element_stack.back());
  doc.element_stack.pop_back();
  if (frame.name != name) {
    return read_error("closing element `" + std::string(name) + "` does not match `" +
                      std::string(frame.name) + "`");
  }
  switch (kind) {
    case ElementKind::area:
      doc.open_area.reset();
      break;
    case ElementKind::network:
      // Nested networks share the element name with the root, so the frame's component type
      // decides whether a subnetwork ends here.
      if (frame.identity && frame.identity->component.component_type() == "subnetwork") {
        doc.current_subnetwork.reset();
      }
      break;
    case ElementKind::extension:
      doc.current_extension.reset();
      break;
    case ElementKind::substation:
      doc.current_substation.reset();
      break;
    case ElementKind::voltage_level:
      doc.current_voltage_level.reset();
      break;
    default:
      break;
  }
  return std::nullopt;
}

TxResult<network::BalancedNetwork> build_network_entry(IidmDocument doc,
                                                       collect::FindingCollector& findings) {
  // Rejects input that had no root, or stopped with an element or alias still open.
  if (!doc.root_seen || !doc.element_stack.empty() || doc.pending_alias) {
    return read_error("incomplete XIIDM document");
  }
  return xiidm_build_network(std::move(doc), findings);
}

}  // namespace kelvane::tx::format::xiidm
