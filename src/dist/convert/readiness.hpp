// Conversion readiness: a read-only inspection listing what keeps a network
// from numerical use or canonical rewriting. Every finding is blocking except
// READINESS.SOURCE.DEFAULTED.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "dist/collect/findings.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::convert {

using collect::ReadinessFinding;
using ReadinessReport = std::vector<ReadinessFinding>;

// The readiness codes (no registry entries: they travel inside findings and
// the messages of BUILD.DIST.ELECTRICAL_INCOMPLETE).
namespace readiness_code {
inline constexpr std::string_view kFrequencyInvalid = "READINESS.FREQUENCY.INVALID";
inline constexpr std::string_view kGeometryDeferred = "READINESS.DSS.GEOMETRY_DEFERRED";
inline constexpr std::string_view kSourceDefaulted = "READINESS.SOURCE.DEFAULTED";
inline constexpr std::string_view kBusDuplicate = "READINESS.BUS.DUPLICATE";
inline constexpr std::string_view kBusTerminalsEmpty = "READINESS.BUS.TERMINALS_EMPTY";
inline constexpr std::string_view kLinecodeDuplicate = "READINESS.LINECODE.DUPLICATE";
inline constexpr std::string_view kLinecodeConductorCountZero =
    "READINESS.LINECODE.CONDUCTOR_COUNT_ZERO";
inline constexpr std::string_view kMatrixShapeMismatch = "READINESS.MATRIX.SHAPE_MISMATCH";
inline constexpr std::string_view kMatrixNonfinite = "READINESS.MATRIX.NONFINITE";
inline constexpr std::string_view kLineDuplicate = "READINESS.LINE.DUPLICATE";
inline constexpr std::string_view kLineTerminalUnresolved = "READINESS.LINE.TERMINAL_UNRESOLVED";
inline constexpr std::string_view kLineLengthInvalid = "READINESS.LINE.LENGTH_INVALID";
inline constexpr std::string_view kLineBusFromUnresolved = "READINESS.LINE.BUS_FROM_UNRESOLVED";
inline constexpr std::string_view kLineBusToUnresolved = "READINESS.LINE.BUS_TO_UNRESOLVED";
inline constexpr std::string_view kLineLinecodeUnresolved = "READINESS.LINE.LINECODE_UNRESOLVED";
inline constexpr std::string_view kLineTerminalCountMismatch =
    "READINESS.LINE.TERMINAL_COUNT_MISMATCH";
}  // namespace readiness_code

// Every check, in order, on the shared block.
ReadinessReport readiness(const model::MulticonductorNetwork& network);

// The first READINESS.DSS.GEOMETRY_DEFERRED finding `readiness` would list,
// without running the other checks.
std::optional<ReadinessFinding> first_deferred_geometry(
    const model::MulticonductorNetwork& network);

// Appends READINESS.MATRIX.SHAPE_MISMATCH or READINESS.MATRIX.NONFINITE (at
// most one) for a matrix that should be n by n.
void check_square_matrix(std::string_view target, std::string_view field, const model::Matrix& m,
                         std::uint64_t n, ReadinessReport& report);

// BUILD.DIST.ELECTRICAL_INCOMPLETE carrying the first blocking finding
// ("<code> <target>: <message>"), or success.
core::error::Status electrical_incomplete(const model::MulticonductorNetwork& network);

}  // namespace kelvane::dist::convert
