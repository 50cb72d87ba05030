#pragma once
// Small routines shared by the transmission format readers and writers:
// labelled read errors, format identifiers, time point labels and
// line-break replacement.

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
core::Result<core::ident::FormatId> parse_format_id(std::string_view text);

// A time point label: 1 to 65,536 bytes without NUL, held without spare
// capacity (VALIDATE.TIME_POINT.INVALID_LABEL).
core::Result<std::string> time_point_label(std::string label);

// The text as an artifact or member path when it is a bounded portable
// relative path with slash separators (REQUEST.OUTPUT.INVALID_ARTIFACT_PATH).
core::Result<std::string> artifact_path_from_string(std::string path);
core::Result<std::string> artifact_path_from_str(std::string_view path);

// A read error labelled `label` whose message is "line {n}: {message}".
TxError line_error(std::string_view label, std::uint64_t line, std::string_view message);

// A read error labelled `label` whose message is the error's text form, or
// the identity itself.
TxResult<network::ComponentId> labelled_id(std::string_view label,
                                           core::Result<network::ComponentId> id);


}  // namespace kelvane::tx::format
