// PowerWorld auxiliary files (.aux): the section syntax, the reader and the
// writer with its loss report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::powerworld::aux {

inline constexpr std::string_view kLabel = "PowerWorld .aux";

struct ScriptSection {
  std::optional<std::string> name;
  std::vector<std::string_view> lines;  // the body exactly as written
};

struct SubdataBlock {
  std::string name;
  std::vector<std::string_view> lines;
};

// A value of a section: its place from the section's base.
struct Value {
  std::uint32_t at;
  std::uint32_t size;
};

struct DataSection {
  std::string object_type;
  std::vector<std::string> fields;
  // The values of the rows, row after row, one per declared field; view()
  // gives their text.
  std::vector<Value> values;
  // Where the values lie: the text the lines view or, for a section with
  // assembled values or lines elsewhere, the document's store (set once the
  // document is read; a copied document's sections still view the first's).
  const char* base = nullptr;
  bool in_store = false;
  // The SUBDATA blocks, each with the index of the row it follows, in order.
  std::vector<std::pair<std::size_t, SubdataBlock>> subdata;
  std::optional<std::string> data_name;
  std::optional<std::string> create_if_not_found;  // YES, NO or PROMPT as written

  std::size_t row_count() const { return fields.empty() ? 0 : values.size() / fields.size(); }
  std::string_view view(Value v) const { return {base + v.at, v.size}; }
  std::vector<std::string_view> row(std::size_t i) const {
    std::vector<std::string_view> out;
    for (std::size_t c = 0; c < fields.size(); ++c)
      out.push_back(view(values[i * fields.size() + c]));
    return out;
  }
};

using AuxSection = std::variant<ScriptSection, DataSection>;

// The sections of one text. Values, script and SUBDATA lines view the text or
// the document's own store of assembled values, so the document lives no
// longer than the text.
struct AuxDocument {
  std::vector<AuxSection> sections;
  std::vector<char> assembled;
};

// The lines of a text: split at LF, one CR before each LF removed; a final LF
// opens no further line.
std::vector<std::string_view> split_lines(std::string_view text);

// The text before the first "//" outside double quotes.
std::string_view strip_comment(std::string_view line);

// Whether the text begins with the keyword (ASCII case ignored) and ends there
// or continues with a character that is neither a letter, a digit nor '_'.
bool starts_with_keyword(std::string_view text, std::string_view keyword);

// Split at commas, pieces trimmed, empty pieces dropped.
std::vector<std::string> split_field_list(std::string_view text);

// Every section from the cursor to the end of the lines, or the first syntax
// error ("line <n>: <message>" labelled "PowerWorld .aux"). `text`, when
// given, is the text the lines view (as split_lines gives them): rows are
// then scanned a block at a time, past the end of a line but never past the
// text.
TxResult<AuxDocument> parse_sections(const std::vector<std::string_view>& lines,
                                     std::size_t cursor = 0, std::string_view text = {});

// Reads the text of an auxiliary file into a network ("powerworld").
TxResult<network::BalancedNetwork> read_aux(std::string_view text,
                                            std::optional<std::string_view> case_name,
                                            collect::FindingCollector& findings);

struct AuxOutput {
  std::string text;
};

// The auxiliary file text of a network; the notes of what it loses go to
// `losses` (EMIT.POWERWORLD.*), then the losses counted element by element.
// Never fails.
AuxOutput write_aux(const network::BalancedNetwork& network, LossReport& losses);
// The same, its losses not kept.
AuxOutput write_aux(const network::BalancedNetwork& network);

// The key's string value, or the decimal text of position + 1.
std::string element_id(const network::Extras& extras, std::string_view key, std::size_t position);

}  // namespace kelvane::tx::format::powerworld::aux

namespace kelvane::tx::format::powerworld {

// Removes each listed identity key whose string value, trimmed, is the
// decimal text of index + 1.
void drop_default_ordinals(network::Extras& extras, std::initializer_list<std::string_view> keys,
                           std::size_t index);

// Every PQ bus hosting an in-service generator becomes PV.
void promote_generator_buses(std::vector<network::Bus>& buses,
                             const std::vector<network::Generator>& generators);

}  // namespace kelvane::tx::format::powerworld
