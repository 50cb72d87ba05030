// Named columns of the fixed-column formats: each table names its columns
// once, as an enumeration in column order with the format's own column names,
// and both directions use it: the reader indexes a row by column, the writer
// names each column it writes, in column order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelvane::tx::format {

// The position of a column.
template <class Col>
constexpr std::size_t column(Col c) {
  return static_cast<std::size_t>(c);
}

// A table's column names, in column order ("BUS_I", "BUS_TYPE", ...).
template <class Col, std::size_t N>
struct ColumnLayout {
  std::array<std::string_view, N> names;

  static constexpr std::size_t size() { return N; }
  constexpr std::string_view name(Col c) const { return names[column(c)]; }
};

// One row as read, indexed by column. The row must be at least as wide as
// the columns asked for; `optional` asks past the end.
template <class Col, class T = double>
class ColumnRow {
 public:
  explicit constexpr ColumnRow(std::span<const T> cells) : cells_(cells) {}
  constexpr const T& operator[](Col c) const { return cells_[column(c)]; }
  constexpr bool has(Col c) const { return column(c) < cells_.size(); }
  constexpr std::size_t width() const { return cells_.size(); }

 private:
  std::span<const T> cells_;
};

}  // namespace kelvane::tx::format
