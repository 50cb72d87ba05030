#pragma once
// Small routines shared by the transmission format readers and writers:
// format-labelled read errors, identities of the RAWX node-breaker tables,
// format identifiers, time point labels and line-break replacement.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {

// Replaces every CR, LF and listed character (at most five) by
// `replacement`, one character for one; returns `text` itself when none
// occurs.
std::string replace_line_breaks(std::string text, std::initializer_list<char32_t> listed,
                                char32_t replacement);

// The format identifier check (REQUEST.FORMAT.INVALID_ID).
core::Result<core::format::FormatId> parse_format_id(std::string_view text);

// A time point label: 1 to 65,536 bytes without NUL, held without spare
// capacity (VALIDATE.TIME_POINT.INVALID_LABEL).
core::Result<std::string> time_point_label(std::string label);

// The text as an artifact or member path when it is a bounded portable
// relative path with slash separators (REQUEST.OUTPUT.INVALID_ARTIFACT_PATH).
core::Result<std::string> artifact_path_from_string(std::string path);
core::Result<std::string> artifact_path_from_str(std::string_view path);

namespace ucte {
// "line {n}: {message}" labelled "UCTE-DEF .uct".
TxError line_error(std::uint64_t line, std::string message);
TxError line_error_str(std::uint64_t line, std::string_view message);
}  // namespace ucte

namespace powerworld::aux {
// "line {n}: {message}" labelled "PowerWorld .aux", n the smaller of a and b.
TxError line_error(std::string message, std::uint64_t a, std::uint64_t b);
TxError line_error_str(std::string_view message, std::uint64_t a, std::uint64_t b);
}  // namespace powerworld::aux

namespace pandapower {
TxError read_error(std::string_view message);
}
namespace xiidm {
TxError read_error(std::string_view message);
}
namespace pypsa {
TxError no_snapshots_error();
}

namespace rawx {
TxError substation_error(std::string_view message);
// A component identity, or a read error labelled "PSS/E RAWX 35" whose
// message is the identity error's text form.
TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local_id);
TxResult<network::ComponentId> component_id_from_strings(std::string_view component_type,
                                                         std::string local_id);
}  // namespace rawx

}  // namespace kelvane::tx::format
