// The table layer of PyPSA CSV folders: finding and decoding one table of a
// folder, and reading its cells by column name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "tx/format/common/recent_lookups.hpp"
#include "tx/format/common/values.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pypsa {

inline constexpr std::string_view kLabel = "PyPSA CSV";

// A folder: its listed entry names (sorted bytewise) and a way to fetch the
// bytes of one of them.
struct FolderView {
  std::vector<std::string> entries;
  std::function<core::Result<std::string>(std::string_view name)> fetch;
  // The folder's own name, for the network name.
  std::string folder_name;

  bool lists(std::string_view name) const;
};

// A view of a directory source.
FolderView folder_view(const core::source::Source& source, std::vector<std::string> entries);

// A decoded table with its column map (a later equal header text wins).
struct Table {
  CsvTable csv;
  std::unordered_map<std::string, std::size_t> columns;

  std::size_t size() const noexcept { return csv.rows.size(); }
  std::optional<std::string_view> cell_text(std::size_t row, std::string_view column) const;
  std::optional<double> number_cell(std::size_t row, std::string_view column) const;
  double number_or(std::size_t row, std::string_view column, double dflt) const {
    return number_cell(row, column).value_or(dflt);
  }
  // Unknown counts as in service.
  bool active(std::size_t row) const;
  std::optional<bool> active_flag(std::size_t row) const;
  double abs_p_set(std::size_t row) const;

  // The position of the column, or npos. Readers ask for the same few
  // column names once per row, so the answers for the last names asked are
  // kept, found again by the name's address and checked by its text.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t column_position(std::string_view column) const;

 private:
  mutable RecentLookups recent_;
};

TxError read_error(std::string message);
TxError error_from_core(const core::Error& error);
TxError no_snapshot_columns();
TxError snapshots_required();

// Splits a text into records of fields; fails on an unclosed quote.
TxResult<std::vector<std::vector<std::string>>> lex(std::string_view text, std::string_view file);
// A table from the bytes of a file (byte-order mark, UTF-8 check, blank
// records dropped).
TxResult<Table> decode_table(std::string_view bytes, std::string_view file);
// No table when the folder does not list the file.
TxResult<std::optional<Table>> read_table(const FolderView& folder, std::string_view file);
TxResult<Table> require_buses(const FolderView& folder);
TxResult<std::unordered_map<std::string, std::size_t>> name_positions(const FolderView& folder,
                                                                      std::string_view file);
std::unordered_map<std::string, std::size_t> name_positions(const Table& table);

std::string quote_field(std::string_view text);

}  // namespace kelvane::tx::format::pypsa
