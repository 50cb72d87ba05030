// PowerWorld field names: the object tables that merge the rows of DATA
// sections by identity, and the typed readers of merged records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/format/powerworld/auxiliary.hpp"

namespace kelvane::tx::format::powerworld::map {

// The slot of each field name (exact) a table has seen.
using FieldSlots = std::unordered_map<std::string_view, std::size_t>;

// Field name (as declared) to value (as tokenised); a later value of a name
// replaces the earlier one. Both view the parsed document. Values sit in
// the slots of the record's table, so setting and finding a field costs
// one lookup however wide the record is.
class FieldRecord {
 public:
  explicit FieldRecord(const FieldSlots* slots) : slots_(slots) {}
  void set(std::size_t slot, std::string_view value) {
    if (slot >= values_.size()) values_.resize(slot + 1);
    values_[slot] = value;
  }
  const std::string_view* find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }

 private:
  const FieldSlots* slots_;
  std::vector<std::optional<std::string_view>> values_;
};

using Names = std::initializer_list<std::string_view>;

class ObjectTable {
 public:
  // Identity groups: each a list of field names in priority order.
  explicit ObjectTable(std::vector<std::vector<std::string_view>> groups)
      : groups_(std::move(groups)), slots_(std::make_unique<FieldSlots>()) {}
  const std::vector<FieldRecord>& records() const { return records_; }

  // Merges every row of the section; rows without a record are dropped
  // unless `create` is set.
  void merge_section(const aux::DataSection& section, bool create);

 private:
  std::vector<std::vector<std::string_view>> groups_;
  std::vector<FieldRecord> records_;
  std::unordered_map<std::string, std::size_t> index_;
  // Behind a pointer: records keep its address while the table moves.
  std::unique_ptr<FieldSlots> slots_;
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
