// The pandapower JSON document as read: the network map reached through the
// top-level `_object`, and the DataFrame tables stored in it as "split"
// payloads, with the cell readers every table reader shares.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/format/common/recent_lookups.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pandapower {

using Cell = core::json::Value;
using NetworkMap = core::json::Value::Object;
// Pandapower bus index to the bus id given to it.
using BusMap = std::unordered_map<std::uint64_t, network::BusNumber>;

inline constexpr std::string_view kLabel = "pandapower JSON";

struct PandapowerTable {
  std::string name;
  std::vector<std::string> columns;
  std::vector<Cell> index;
  std::vector<std::vector<Cell>> rows;

  std::size_t size() const noexcept { return rows.size(); }
  bool has_column(std::string_view column) const;

  // The position of the first column of that name, or npos. Readers ask for
  // the same few names once per row, so the answers for the last names
  // asked are kept, found again by the name's address and checked by text.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t column_position(std::string_view column) const;

 private:
  mutable RecentLookups recent_;

 public:
  // The columns outside the consumed list, worked out once for the list
  // last asked about. The list is a table of static storage the reader
  // declares, so it is known again by its address.
  const std::vector<bool>& unconsumed(std::span<const std::string_view> consumed) const;

 private:
  mutable const std::string_view* consumed_key_ = nullptr;
  mutable std::size_t consumed_size_ = 0;
  mutable std::vector<bool> unconsumed_;
};

// The document parsed down to its network map.
TxResult<Cell> open_document(std::string_view text);

// Absent when the map has no member of that name. The table's text in the
// map is given back once it is parsed (a reader takes each table once).
TxResult<std::optional<PandapowerTable>> read_table(NetworkMap& map, std::string_view name);

const Cell* cell(const PandapowerTable& t, std::size_t row, std::string_view column);
// The same for a column's position (`column_position`, npos for none), for
// a loop that finds its columns once.
const Cell* cell_at(const PandapowerTable& t, std::size_t row, std::size_t pos);
double number_at_or(const PandapowerTable& t, std::size_t row, std::size_t pos, double dflt);
std::optional<double> numeric_value(const Cell* c);
double number_or(const PandapowerTable& t, std::size_t row, std::string_view column, double dflt);
TxResult<double> required_number(const PandapowerTable& t, std::size_t row,
                                 std::string_view column);
std::optional<double> finite_number(const PandapowerTable& t, std::size_t row,
                                    std::string_view column);
bool flag_or(const PandapowerTable& t, std::size_t row, std::string_view column, bool dflt);
std::optional<std::string> text_cell(const PandapowerTable& t, std::size_t row,
                                     std::string_view column);
std::uint64_t zone_id(const PandapowerTable& t, std::size_t row);
// An element id: an unsigned integer or a "+"-digits text below 2^63.
std::optional<std::uint64_t> parse_id(const Cell& c);
TxResult<std::uint64_t> index_id(const PandapowerTable& t, std::size_t row);
std::string row_label(const PandapowerTable& t, std::size_t row);
std::string value_text(const Cell& c);
TxResult<network::BusNumber> bus_reference(const PandapowerTable& t, std::size_t row,
                                           std::string_view column, const BusMap& buses);
// The row's non-null cells outside `consumed` (a list of static storage).
network::Extras extra_cells(const PandapowerTable& t, std::size_t row,
                            std::span<const std::string_view> consumed);
std::optional<std::pair<double, double>> geo_point(const Cell* c);
bool is_dataframe(const Cell& member);

inline constexpr double kTwo63 = 9223372036854775808.0;

inline TxError fail(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

inline void note(collect::FindingCollector& f, const core::diagnostic::DiagnosticInfo& entry,
          std::string message) {
  collect::push_finding(f, entry, std::move(message));
}

}  // namespace kelvane::tx::format::pandapower
