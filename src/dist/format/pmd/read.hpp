// The PowerModelsDistribution ENGINEERING JSON reader: a document becomes a
// multiconductor network in base units (kV, kW and degrees converted,
// matrices read as arrays of columns, the transformer lead/lag polarity
// turned into the lag convention), and what the network cannot type stays in
// `extras` ("pmd_" keys for the values the PMD writer gives back).
//
// Only malformed JSON, a top level that is not an object and a `data_model`
// naming another model fail; everything else is a finding or a fallback.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/collect/findings.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::pmd {

using Json = core::json::Value;
using JsonObject = core::json::Object;

// Largest matrix dimension and winding count of the document.
inline constexpr std::size_t kMaxConductors = 64;

// The state of one read.
struct PmdReader {
  collect::Findings findings;
  model::MulticonductorNetworkTables* network = nullptr;
  bool frequency_stated = false;
  // Matrix cells the read may still allocate. A short column list stands for
  // a full square matrix, so a small document could otherwise ask for far
  // more memory than its own size; the allowance grows with the text.
  std::uint64_t cell_allowance = 0;

  // Takes the cells of `count` square matrices of dimension n from the
  // allowance; false (nothing taken) when they do not fit.
  bool take_cells(std::uint64_t n, std::uint64_t count = 1);
};

// Cells of a read of a text of `bytes` bytes.
std::uint64_t cell_allowance_for(std::size_t bytes);

namespace read {

// The dispatch entry: the document text (UTF-8, no byte-order mark). On
// success the findings, then those of reference resolution, are appended to
// `diagnostics`; on failure nothing is.
DistResult<model::MulticonductorNetwork> read_document(std::string_view text,
                                                       collect::Findings& diagnostics);

// Reads the top-level object into the reader's network.
void read_tables(PmdReader& reader, const JsonObject& root);

// A number as a float; null by the key's suffix: +inf for "_ub"/"max", -inf
// for "_lb"/"min" (keys of at least three characters), else NaN; any other
// value NaN.
double number_or_bound(std::string_view key, const Json& value);
// A number as its value, anything else NaN.
double number_or_nan(const Json& value);

// The array under the key, each entry by number_or_bound times 1000; none
// when missing or not an array.
std::optional<model::Floats> kilo_list(const JsonObject& object, std::string_view key);
model::Floats kilo_list_or_empty(const JsonObject& object, std::string_view key);

// Absent, one value for every picked terminal, or one value per position.
using TerminalValues = std::variant<std::monostate, double, model::Floats>;
TerminalValues kilo_by_terminal(const JsonObject& object, const std::vector<std::size_t>& positions,
                                std::string_view key);

// Terminal names: texts copied, integers in the signed 64-bit range as
// decimal text, everything else the empty text; not an array gives none.
std::vector<std::string> terminal_names(const Json* value);

// A square matrix stored as an array of columns (at most 64).
std::optional<model::Matrix> read_matrix(PmdReader& reader, std::string_view label,
                                         std::string_view key, const Json* value);

// The six matrices, current and power limits of a line code (or of a line
// stating its impedance inline) under the name `id`.
model::DistLineCode read_linecode_matrices(PmdReader& reader, std::string_view id,
                                           const JsonObject& object, double frequency);

// Keeps a `status` text other than "ENABLED" under "pmd_status".
void retain_status(PmdReader& reader, const JsonObject& object, model::Extras& extras,
                   std::string_view label);

// The members outside `known` (and never "name"), copied.
model::Extras collect_unknown_keys(const JsonObject& object,
                                   std::initializer_list<std::string_view> known);

// Element tables.
void read_bus(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_linecode(PmdReader& reader, const std::string& id, const JsonObject& object);
// The names the line pass has taken (lower-cased), with the number each
// line id's synthesized linecode names resume from (all below are taken).
struct InlineNames {
  std::set<std::string, std::less<>> taken;
  core::table::TextHashMap<std::uint64_t> next;
};
void read_line(PmdReader& reader, const std::string& id, const JsonObject& object,
               InlineNames& names);
void read_switch(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_load(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_generator(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_shunt(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_solar(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_voltage_source(PmdReader& reader, const std::string& id, const JsonObject& object);
void read_transformer(PmdReader& reader, const std::string& id, const JsonObject& object);

}  // namespace read
}  // namespace kelvane::dist::format::pmd
