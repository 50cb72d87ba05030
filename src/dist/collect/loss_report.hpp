// What a distribution write loses, counted into the one loss report
// (core/diagnostic/loss_report.hpp) with the registry entry of the
// writer's code, and rendered after the notes the writer always makes: one
// warning per entry in the order entries were first added, with the field,
// count and ids also as details.
#pragma once

#include <string_view>

#include "core/diagnostic/loss_report.hpp"
#include "dist/collect/findings.hpp"

namespace kelvane::dist::collect {

using LossEntry = core::diagnostic::LossEntry<const DiagnosticInfo*>;

class LossReport : public core::diagnostic::BasicLossReport<const DiagnosticInfo*> {
 public:
  // Counts one element `id` of kind `element` that loses `field`; the first
  // call for a (code, element, field, what) fixes the entry's place.
  void add(const DiagnosticInfo& code, std::string_view element, std::string_view field,
           std::string_view what, std::string_view id) {
    BasicLossReport::add(&code, element, field, what, id);
  }

  // One warning per entry, appended to `out` in entry order.
  void render(Findings& out) const;
};

}  // namespace kelvane::dist::collect
