#include "dist/collect/loss_report.hpp"

#include <cstdint>
#include <utility>

namespace kelvane::dist::collect {

void LossReport::render(Findings& out) const {
  for (const LossEntry& e : entries()) {
    Diagnostic d = finding_from_registry(*e.code, message(e));
    core::json::Value::Array ids;
    for (const auto& s : e.samples) ids.emplace_back(e.element + " " + s);
    // Three short keys always pass.
    (void)with_detail(d, "field", core::json::Value(e.field));
    (void)with_detail(d, "count", core::json::Value(static_cast<std::uint64_t>(e.count)));
    (void)with_detail(d, "elements", core::json::Value(std::move(ids)));
    out.findings.push_back(attach_span(out.position, std::move(d)));
  }
}

}  // namespace kelvane::dist::collect
