#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace codes = core::diagnostic::codes;

void report_unwritten_values(Context& context, const model::MulticonductorNetworkTables& t) {
  // Read and passed over by every transformer shape: BMOPF states a tap
  // ratio (and a regulator's ratio bounds), not the windings' tap range.
  static constexpr std::string_view kTapRange[] = {"mintap",    "maxtap",    "numtaps",
                                                   "pmd_tm_lb", "pmd_tm_ub", "pmd_tm_step",
                                                   "pmd_tm_fix"};
  for (std::string_view key : kTapRange)
    for (const auto& x : t.transformers)
      if (x.extras.find(key))
        context.losses.add(codes::EMIT_BMOPF_FIELD_DROPPED, "transformer", key,
                           "has no BMOPF transformer field; dropped from the output", x.name);
}

}  // namespace kelvane::dist::format::bmopf::write
