// The event loop step shared by both input forms.
#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

// Routes each parser event by the state kept in `doc`: starts go to `handle_element`, ends pop the
// element stack and go to `end_element`, and text is added to a pending alias. Foreign elements
// inside an extension are skipped as whole subtrees by a depth count. Events must arrive in
// document order, and `build_network_entry` then checks the final state and builds the network.
Status dispatch_element_event(IidmDocument& doc, XiidmEvent&& event,
                              collect::FindingCollector& findings) {
  switch (event.kind) {
    case XiidmEvent::Kind::start: {
      // Inside a skipped subtree only depth is tracked. In `<a><b/><c></c></a>` the count goes 1
      // at a, stays 1 at b, 2 at c, then back to 1 and 0.
      if (doc.unmapped_depth > 0) {
        if (!event.self_closing) ++doc.unmapped_depth;
        return std::nullopt;
      }
      const std::optional<std::string>& ns = event.namespace_uri();
      if (!doc.current_extension || is_extension_element(event.name, ns) ||
          event.name == "extension") {
        return handle_element(doc, event.name, ns, event.ns_key, std::move(event.attributes),
                              event.self_closing, findings);
      }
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
      // Appends, since the text of one alias may come in several events.
      if (doc.unmapped_depth == 0 && doc.pending_alias) doc.pending_alias->text += event.text;
      return std::nullopt;
    case XiidmEvent::Kind::end:
      break;
  }
  // Skipped elements were never pushed on the stack, so their ends must return before the pop
  // below.
  if (doc.unmapped_depth > 0) {
    --doc.unmapped_depth;
    return std::nullopt;
  }
  const std::string_view name = event.name;
  if (doc.element_stack.empty()) return read_error("unexpected closing element `" + std::string(name) + "`");
  // Moved out and popped first, so `end_element` sees the parent on top of the stack.
  IidmElementFrame frame = std::move(doc.element_stack.back());
  doc.element_stack.pop_back();
  if (!same_text(frame.name, name)) {
    return read_error("closing element `" + std::string(name) + "` does not match `" +
                      std::string(frame.name) + "`");
  }
  return end_element(doc, frame);
}

TxResult<network::BalancedNetwork> build_network_entry(IidmDocument doc,
                                                       collect::FindingCollector& findings) {
  // Checked first, so a document that is both incomplete and has a repeated identifier reports the
  // identifier.
  if (const IidmIdentity* repeat = doc.identifiers.first_repeat())
    return duplicate_identifier(repeat->component.local_id());
  if (!doc.root_seen || !doc.element_stack.empty() || doc.pending_alias) {
    return read_error("incomplete XIIDM document");
  }
  return xiidm_build_network(std::move(doc), findings);
}

}  // namespace kelvane::tx::format::iidm
