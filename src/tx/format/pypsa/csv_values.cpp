/*
 * Looks cells up by column name in an already split CSV table and derives from them the nominal
 * powers that scale the generators' per-unit series.
 */
#include "tx/format/pypsa/csv_values.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"


namespace kelvane::tx::format {

namespace pypsa {

// The returned view points into `row`, so it lasts only as long as that row's string.
std::optional<std::string_view> column_index(const CsvTable& table,
                                             const std::vector<std::string>& row,
                                             std::string_view column) {
  // The first of several equal headers wins here, unlike in Table's column map.
  auto it = std::find(table.header.begin(), table.header.end(), column);
  if (it == table.header.end()) return std::nullopt;
  const auto k = static_cast<std::size_t>(it - table.header.begin());
  if (k >= row.size() || row[k].empty()) return std::nullopt;
  return std::string_view(row[k]);
}

std::vector<double> generator_nominal_powers(const CsvTable* generators) {
  std::vector<double> out;
  if (!generators) return out;
  out.reserve(generators->rows.size());
  for (const auto& row : generators->rows) {
    // Stays 0 when neither cell parses, so each row keeps an entry and list positions match
    // generator rows.
    double value = 0.0;
    std::optional<double> p_nom;
    if (auto cell = column_index(*generators, row, "p_nom"))
      p_nom = core::text::parse_std_decimal(*cell);
    if (p_nom) {
      // A stated 0 is kept; without a parsable p_nom, a p_set of -50 gives 50.
      value = *p_nom;
    } else if (auto cell = column_index(*generators, row, "p_set")) {
      if (auto p_set = core::text::parse_std_decimal(*cell)) value = std::fabs(*p_set);
    }
    out.push_back(value);
  }
  return out;
}

}  // namespace pypsa

}  // namespace kelvane::tx::format
