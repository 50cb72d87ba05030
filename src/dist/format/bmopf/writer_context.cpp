/*
 * Runs a BMOPF document writer over a network and turns what it leaves in its context into a
 * payload, diagnostics and losses. lower_with makes a new context for each call, lets the writer
 * fill it, and only then turns the extras keys gathered there into one diagnostic per field. The
 * writer hands over the document as text or as a tree, and the text is taken when it is not empty.
 */
#include "dist/format/bmopf/writer_context.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;
using model::MulticonductorNetwork;

namespace {

// The distinct element kinds of labels "<kind> <name>", in first-seen
// order.
core::json::Value::Array element_kinds(const std::vector<std::string>& labels) {
  // The space after the kind is compared too, so "linecode a" never counts as a line, whatever the
  // order of this list. A label of a kind not listed adds nothing.
  static constexpr std::string_view kKinds[] = {"voltage source", "linecode", "line", "switch",
                                                "load", "generator", "shunt", "capacitor", "bus"};
  std::vector<std::string_view> seen;
  for (const auto& label : labels)
    for (std::string_view k : kKinds)
      if (label.starts_with(k) && label.size() > k.size() && label[k.size()] == ' ') {
        if (std::find(seen.begin(), seen.end(), k) == seen.end()) seen.push_back(k);
        break;
      }
  core::json::Value::Array out;
  for (std::string_view k : seen) out.emplace_back(std::string(k));
  return out;
}

void bmopf_dropped_notes(const BmopfWriteContext& o,
                         std::vector<core::diagnostic::Diagnostic>& out) {
  for (const auto& [field, ids] : o.dropped_extras) {
    core::diagnostic::Diagnostic d = collect::finding_from_registry(
        codes::EMIT_BMOPF_FIELD_DROPPED,
        ids.size() == 1
            ? ids[0] + ": `" + field + "` has no place in the BMOPF schema; dropped from the output"
            : "`" + field + "` has no place in the BMOPF schema; dropped from " +
                  core::num::u64_text(ids.size()) + " elements");
    core::diagnostic::DetailMap details;
    details.emplace("field", core::json::Value(field));
    // The count is the full number of elements, while the sample stops at kDroppedFieldSample;
    // elements_truncated appears only when the sample left some out.
    details.emplace("count", core::json::Value(static_cast<std::uint64_t>(ids.size())));
    core::json::Value::Array sample;
    for (std::size_t i = 0; i < ids.size() && i < emit::kDroppedFieldSample; ++i)
      sample.emplace_back(ids[i]);
    details.emplace("elements", core::json::Value(std::move(sample)));
    if (ids.size() > emit::kDroppedFieldSample)
      details.emplace("elements_truncated", core::json::Value(true));
    // The element kinds that lose the field, all of them (the sample above
    // may show one kind only).
    details.emplace("kinds", core::json::Value(element_kinds(ids)));
    auto with = std::move(d).with_details(std::move(details));
    if (!with.ok()) continue;  // five short keys always pass
    d = std::move(*with);
    if (ids.size() == 1) collect::set_target(d, ids[0]);
    out.push_back(std::move(d));
  }
}

}  // namespace

void lower_with(DocumentWriter write, const MulticonductorNetwork& network,
                const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                collect::LossReport& losses) {
  BmopfWriteContext o;
  o.schema_version = options.bmopf_version;
  std::string text;
  o.text = &text;
  core::json::Value tree = write(o, network);
  // The move replaces what `out` held, so the notes on dropped fields have to be appended after
  // it.
  out.diagnostics = std::move(o.findings.findings);
  bmopf_dropped_notes(o, out.diagnostics);
  losses.append(o.losses);
  // An empty buffer means that the writer returned the document as a tree. Otherwise the text is
  // complete but for its final line feed.
  if (text.empty()) {
    out.payload = emit::render_pretty(tree);
  } else {
    text += '\n';
    out.payload = std::move(text);
  }
}

void lower_document(const MulticonductorNetwork& network, const emit::DistWriteOptions& options,
                    emit::LoweredOutput& out, collect::LossReport& losses) {
  lower_with(write::write_document, network, options, out, losses);
}

}  // namespace kelvane::dist::format::bmopf
