#pragma once
// Value extractions shared by several format readers.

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

namespace goc3 {
// `given` when present, else the string `general.uid` of the object.
std::optional<std::string> general_uid_lookup(std::optional<std::string_view> given,
                                              const core::json::Value& object);
}  // namespace goc3

namespace powermodels {
// Reads one whole value: a string gives its text, any other value nothing.
core::json::Result<std::optional<std::string>> deserialize_string(core::json::Reader& reader);
}  // namespace powermodels

namespace pslf {
// A JSON array of the texts as JSON strings, in order.
core::json::Value texts_to_json_array(std::span<const std::string> texts);
}  // namespace pslf

namespace egret {

// The value of the name's trailing decimal digits (saturating at the
// largest signed 64-bit value), or that largest value when it has none.
std::int64_t egret_natural_key(std::string_view name);

// Whether the name `name` of natural key `key` goes before the name `than`
// of key `than_key`: the order sort_by_natural_order() sorts by.
inline bool natural_before(std::int64_t key, std::string_view name, std::int64_t than_key,
                           std::string_view than) {
  if (key != than_key) return key < than_key;
  return name < than;
}

// Stable sort by natural key, then by the names' bytes, each entry's key
// given by `key_of` (egret_natural_key() of its name, which a reader may
// have computed while the name was at hand). Each key is taken once and
// every entry moved once; a list already in order is left untouched.
template <class T, class NameOf, class KeyOf>
void sort_by_natural_order(std::vector<T>& entries, NameOf name_of, KeyOf key_of) {
  if (entries.size() < 2) return;
  std::vector<std::pair<std::int64_t, std::size_t>> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed.emplace_back(key_of(entries[i]), i);
  // (The names are looked at only for equal keys.)
  auto before = [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return natural_before(a.first, name_of(entries[a.second]), b.first,
                          name_of(entries[b.second]));
  };
  if (std::is_sorted(keyed.begin(), keyed.end(), before)) return;
  std::stable_sort(keyed.begin(), keyed.end(), before);
  std::vector<T> out;
  out.reserve(entries.size());
  for (const auto& k : keyed) out.push_back(std::move(entries[k.second]));
  entries.swap(out);
}
template <class T, class NameOf>
void sort_by_natural_order(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of,
                        [&](const T& e) { return egret_natural_key(name_of(e)); });
}

// The list sorted by the natural order of its entries' names; an entry is
// a (name, value) pair unless `name_of` says otherwise.
template <class T, class NameOf>
std::vector<T> sorted_names(std::vector<T> entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
  return entries;
}
template <class T>
std::vector<T> sorted_names(std::vector<T> entries) {
  return sorted_names(std::move(entries), [](const T& e) -> std::string_view { return e.first; });
}

// The three element lists of the EGRET network reader, sorted in place or
// returned sorted, each by the same natural order.
template <class T, class NameOf>
void sort_by_natural_order_a(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T, class NameOf>
void sort_by_natural_order_b(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T, class NameOf>
void sort_by_natural_order_c(std::vector<T>& entries, NameOf name_of) {
  sort_by_natural_order(entries, name_of);
}
template <class T>
std::vector<T> sorted_names_a(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}
template <class T>
std::vector<T> sorted_names_b(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}
template <class T>
std::vector<T> sorted_names_c(std::vector<T> entries) {
  return sorted_names(std::move(entries));
}

}  // namespace egret

}  // namespace kelvane::tx::format
