// PowerWorld field names: the object tables that merge the rows of DATA
// sections by identity, and the typed readers of merged records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/format/powerworld/auxiliary.hpp"

namespace kelvane::tx::format::powerworld::map {

// Field name (as declared) to value (as tokenised); a later value of a name
// replaces the earlier one. Both view the parsed document.
class FieldRecord {
 public:
  void set(std::string_view name, std::string_view value);
  const std::string_view* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> fields_;
};

using Names = std::initializer_list<std::string_view>;

class ObjectTable {
 public:
  // Identity groups: each a list of field names in priority order.
  explicit ObjectTable(std::vector<std::vector<std::string_view>> groups)
      : groups_(std::move(groups)) {}
  const std::vector<FieldRecord>& records() const { return records_; }

  // Merges every row of the section; rows without a record are dropped
  // unless `create` is set.
  void merge_section(const aux::DataSection& section, bool create);

 private:
  std::vector<std::vector<std::string_view>> groups_;
  std::vector<FieldRecord> records_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The identity groups of the five tables.
ObjectTable bus_table();
ObjectTable load_table();
ObjectTable shunt_table();
ObjectTable generator_table();
ObjectTable branch_table();

}  // namespace kelvane::tx::format::powerworld::map

namespace kelvane::tx::format::powerworld::aux {

using map::FieldRecord;
using map::Names;

std::optional<std::string_view> field_text(const FieldRecord& r, Names names);
TxResult<double> field_number(const FieldRecord& r, std::string_view name, double fallback);
TxResult<double> first_number(const FieldRecord& r, Names names, double fallback);
TxResult<std::optional<std::uint64_t>> first_whole_number(const FieldRecord& r, Names names);
TxResult<std::uint64_t> parse_bus_id(std::string_view name, std::string_view text);
using LabelMap = std::unordered_map<std::string, std::uint64_t>;
TxResult<std::uint64_t> resolve_bus(const FieldRecord& r, Names number_names,
                                    std::string_view label_name, const LabelMap& labels);
TxResult<bool> field_in_service(const FieldRecord& r, Names names);
void copy_fields_to_extras(const FieldRecord& r, Names names, network::Extras& extras);

}  // namespace kelvane::tx::format::powerworld::aux
