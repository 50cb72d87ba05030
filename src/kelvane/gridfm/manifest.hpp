// The GridFM manifest step: the values gridfm_meta.json states over their
// defaults, with a READ.GRIDFM.VALUE_DEFAULTED finding for each one it cannot
// give. It needs nothing but the core layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"

namespace kelvane::gridfm {

struct ManifestValues {
  std::string case_name;
  double base_mva = 100.0;
};

// The manifest bytes (one byte-order mark allowed) read over `out`.
ManifestValues manifest_values(std::string_view bytes, ManifestValues out,
                               std::vector<core::diagnostic::Diagnostic>& findings);

// The READ.GRIDFM.VALUE_DEFAULTED finding with the message.
core::diagnostic::Diagnostic manifest_defaulted(std::string message);

}  // namespace kelvane::gridfm
