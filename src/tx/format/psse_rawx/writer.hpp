// Writing a balanced network as a RAWX document: the RAW writer's revision 35
// text turned back into RAWX tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/psse_rawx/layout.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::psse_rawx {

// A RAW text cut into its header fields, first title line and the record
// lines of each named section (upper-case names).
struct RawSections {
  std::vector<std::string> header;
  std::string title;
  // Record lines by section name, as views into the split text.
  std::map<std::string, std::vector<std::string_view>, std::less<>> sections;
};

TxResult<RawSections> split_raw_sections(std::string_view text);
// The section a "0 / END OF ..., BEGIN ... DATA" line opens.
std::optional<std::string> section_marker_name(std::string_view line);
// The cell of one record field: its text for a string field, else its
// number (integers exact), null when blank or not finite.
TxResult<core::json::Value> token_cell(std::string_view text, std::string_view field,
                                       bool is_string);
// One row: a cell per field, from the record's fields in order.
TxResult<core::json::Value> row_from_tokens(const std::vector<std::string>& tokens,
                                            const FieldList& fields,
                                            const FieldList& string_fields);
// True for a number text whose cell the document writes back byte for byte:
// an integer of up to 18 digits without "+", leading zero or "-0"; or a
// decimal [-]I.F with I "0" or without leading zero, F "0" or not ending in
// 0, at most 15 significant digits and the first one at most 6 places behind
// the point.
bool plain_number(std::string_view text);
// Appends the first n fields of a line, padded with empty texts.
void fit_fields(std::vector<std::string>& target, std::string_view line, std::size_t n);

using TableObject = core::json::Value::Object;
class TableSink;
// The tables of the multi-line RAW sections.
std::optional<TxError> emit_transformer_table(TableSink& sink, const RawSections& sections);
std::optional<TxError> emit_two_terminal_dc_table(TableSink& sink, const RawSections& sections);

// The document; its own notes go to `losses` (EMIT.PSSE.*, and the
// substation tables' notes of other codes), then its losses and the notes
// counted after them.
WriterResult write_json(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
WriterResult write_json(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::psse_rawx
