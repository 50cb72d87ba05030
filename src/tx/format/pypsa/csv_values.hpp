#pragma once
// Cells of a PyPSA CSV table.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"


namespace kelvane::tx::format {

namespace pypsa {

// One parsed CSV table: its header and its rows of cells.
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

// The row's cell under `column` when the header has the column, the row
// reaches it and the cell is not empty.
std::optional<std::string_view> column_index(const CsvTable& table,
                                             const std::vector<std::string>& row,
                                             std::string_view column);

// One nominal power per row: "p_nom" when it parses, else |"p_set"|, else 0.
// An absent table gives an empty list.
std::vector<double> generator_nominal_powers(const CsvTable* generators);

}  // namespace pypsa

}  // namespace kelvane::tx::format
