// The MATPOWER column layout: one matrix row into network records.
//
// Columns keep MATPOWER's units (MW, MVAr, MVA, per unit, kV, degrees); the
// builders check the row width and the identifier columns and append records.
// The writer writes the same columns in the same positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/matpower/columns.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::matpower {

// A failure of the MATPOWER reader, with the texts the reader reports.
struct MatpowerFailure {
  enum class Kind {
    MissingField,
    ShortRow,
    BadFloat,
    BadId,
    UnbalancedBrackets,
    GenCostCountMismatch,
    DcLineCostCountMismatch,
  };
  Kind kind = Kind::MissingField;
  std::string field;         // section or field name
  std::size_t row = 0;       // row position counted from 0
  std::size_t expected = 0;  // ShortRow: minimum width; count mismatch: n
  std::size_t got = 0;       // ShortRow: width; count mismatch: m
  std::string detail;        // BadFloat: the value text; BadId: the message

  // The failure as the transmission error it is reported as, and its text.
  TxError to_tx_error() const;
  std::string message() const;
};

// Minimum widths of the matrices, from their column layouts.
inline constexpr std::size_t kBusColumns = kBusLayout.size();
inline constexpr std::size_t kBranchColumns = kBranchLayout.size();
inline constexpr std::size_t kGenColumns = column(GenCol::PC1);
inline constexpr std::size_t kGenCapColumns = kGenLayout.size() - kGenColumns;
inline constexpr std::size_t kDclineColumns = kDclineLayout.size();
inline constexpr std::size_t kStorageColumns = kStorageLayout.size();
inline constexpr std::size_t kAreaColumns = kAreaLayout.size();
inline constexpr std::size_t kSwitchColumns = kSwitchLayout.size();
inline constexpr std::size_t kCostHeadColumns = kCostHeadLayout.size();
static_assert(kBusColumns == 13 && kBranchColumns == 13 && kGenColumns == 10 &&
              kGenCapColumns == 11 && kDclineColumns == 17 && kStorageColumns == 17 &&
              kAreaColumns == 2 && kCostHeadColumns == 4 && column(CostCol::COST) == 4);

// The value text of an identifier refusal: shortest round-trip form with at
// least one fractional digit, exponent form at magnitudes of 1e16 and above
// or below 1e-4 ("-1.0", "1e19", "NaN", "inf").
std::string id_value_text(double v);

using RowResult = std::optional<MatpowerFailure>;

RowResult bus_row(std::vector<network::Bus>& buses, std::vector<network::Load>& loads,
                  std::vector<network::Shunt>& shunts, std::span<const double> row,
                  std::size_t position);
RowResult gen_row(std::vector<network::Generator>& gens, std::span<const double> row,
                  std::size_t position);
RowResult branch_row(std::vector<network::Branch>& branches, std::span<const double> row,
                     std::size_t position);
// Serves both gencost and dclinecost; failures name "gencost".
RowResult cost_row(std::vector<network::GenCost>& costs, std::span<const double> row,
                   std::size_t position);
RowResult dcline_row(std::vector<network::Hvdc>& links, std::span<const double> row,
                     std::size_t position);
RowResult storage_row(std::vector<network::Storage>& storage, std::span<const double> row,
                      std::size_t position);
RowResult area_row(std::vector<network::Area>& areas, std::span<const double> row,
                   std::size_t position);
// A row of `mpc.switch`: closed when its state and its status are 1.
RowResult switch_row(std::vector<network::Switch>& switches, std::span<const double> row,
                     std::size_t position);

// Coefficient count of a cost row: 2 * ncost for model 1, else ncost
// (saturating).
std::uint64_t cost_value_count(std::uint8_t model, std::uint64_t ncost);

}  // namespace kelvane::tx::format::matpower
