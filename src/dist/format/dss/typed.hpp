// The typed OpenDSS reader: the raw case turned into a multiconductor
// network, every default noted in `source_defaults`, every loss and
// unresolved reference reported, and everything the model does not type
// kept as untyped objects so that the writer can regenerate it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/source/source.hpp"
#include "dist/collect/findings.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/format/dss/raw.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::dss {

// Matrix entries the reader builds for one case at most (line codes and
// shunt admittances); an object beyond it stays untyped with a finding.
// A script of 64-phase lines of their own impedances would otherwise reach
// a quarter of a megabyte of matrices per three-word line.
inline constexpr std::uint64_t kMaxMatrixEntries = std::uint64_t{1} << 24;

// The network and the findings: the raw findings first, then the reader's.
// `slot_road` off reads every element by its property names (the reference
// the reading through class table places matches).
std::pair<model::MulticonductorNetwork, std::vector<core::diagnostic::Diagnostic>> read_typed(
    const RawScript& raw, std::uint64_t matrix_budget = kMaxMatrixEntries, bool slot_road = true);

// The dispatch entry: the case and its includes loaded from the source and
// read typed; findings appended.
DistResult<model::MulticonductorNetwork> read_dss(const core::source::Source& source,
                                                  collect::Findings& findings);

// Metres per length unit by the text's first two characters, or none.
std::optional<double> length_unit_factor(std::string_view units);

}  // namespace kelvane::dist::format::dss
