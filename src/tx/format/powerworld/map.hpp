// PowerWorld field names: the object tables that merge the rows of DATA
// sections by identity, and the typed readers of merged records.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "tx/format/powerworld/auxiliary.hpp"

namespace kelvane::tx::format::powerworld::map {

// core::text::trim, at once for the common value whose first and last bytes
// are printable ASCII (no white space can begin or end it).
[[gnu::always_inline]] inline std::string_view tidy(std::string_view v) {
  if (!v.empty()) {
    const auto a = static_cast<unsigned char>(v.front());
    const auto b = static_cast<unsigned char>(v.back());
    if (a > 0x20 && a < 0x80 && b > 0x20 && b < 0x80) return v;
  }
  return core::text::trim(v);
}

// Whether the text is the literal, compared as a block of known length.
template <std::size_t N>
[[gnu::always_inline]] inline bool is_text(std::string_view t, const char (&literal)[N]) {
  return t.size() == N - 1 && std::memcmp(t.data(), literal, N - 1) == 0;
}

// Every field name the reader asks for (exact, as declared in a header).
inline constexpr std::string_view kFieldNames[] = {
    // Bus
    "BusNum", "Number", "BusName", "Name", "Latitude:1", "Longitude:1", "Latitude", "Longitude",
    "SubNum", "SubNumber", "OwnerNum", "OwnerNumber", "BANumber", "BusCat", "BusSlack", "Slack",
    "BusPUVolt", "Vpu", "BusAngle", "Vangle", "BusNomVolt", "NomkV", "BusVoltLimHigh:1",
    "LimitHighA", "BusVMax", "BusVoltLimLow:1", "LimitLowA", "BusVMin", "AreaNum", "AreaNumber",
    "ZoneNum", "ZoneNumber", "BusName_NomVolt",
    // Load
    "LoadMW", "LoadMVR", "LoadSMW", "SMW", "LoadIMW", "IMW", "LoadZMW", "ZMW", "LoadSMVR", "SMvar",
    "LoadIMVR", "IMvar", "LoadZMVR", "ZMvar", "LoadID", "ID", "LoadStatus", "Status",
    // Shunt
    "ShuntID", "SSCMode", "ShuntMode", "ShuntMW", "SSNMW", "MWNom", "ShuntMVR", "SSNMVR", "MvarNom",
    "ShuntStatus", "SSStatus",
    // Gen
    "GenMW", "GenMWSetPoint", "MWSetPoint", "GenMVR", "GenMvrSetPoint", "MvarSetPoint", "GenMWMax",
    "MWMax", "GenMWMin", "MWMin", "GenMVRMax", "MvarMax", "GenMVRMin", "MvarMin", "GenVoltSet",
    "VoltSet", "GenMVABase", "MVABase", "GenStatus", "GenCostModel", "GenFuelCost", "GenIOD",
    "GenIOC", "GenIOB", "GenFixedCost",
    // Branch
    "BranchDeviceType", "BusNumFrom", "BusNum:1", "BusNumTo", "BusName_NomVolt:1", "LineCircuit",
    "Circuit", "LineLength", "LineTap:1", "Tapxfbase", "LineXFRatio", "LineTap", "LinePhase",
    "Phase", "LineR", "LineR:1", "R", "Rxfbase", "LineX", "LineX:1", "X", "Xxfbase", "LineC",
    "LineC:1", "B", "Bxfbase", "LineAMVA", "LimitMVAA", "LineAMVA:1", "LineBMVA", "LimitMVAB",
    "LineAMVA:2", "LineCMVA", "LimitMVAC", "LineStatus"};
inline constexpr std::size_t kFieldCount = std::size(kFieldNames);

// A field name of the vocabulary, found when the program is compiled: a name
// outside the list does not compile.
class FieldName {
 public:
  consteval FieldName(const char* name) : id_(index_of(name)) {}  // NOLINT: implicit
  std::uint8_t id() const { return id_; }
  std::string_view text() const { return kFieldNames[id_]; }

 private:
  static consteval std::uint8_t index_of(std::string_view name) {
    for (std::size_t i = 0; i < kFieldCount; ++i)
      if (kFieldNames[i] == name) return static_cast<std::uint8_t>(i);
    throw "not a PowerWorld field name of the reader";
  }
  std::uint8_t id_;
};
static_assert(kFieldCount < 255);

class ObjectTable;

// A value found in a record, or none (false).
class Found {
 public:
  Found() = default;
  explicit Found(std::string_view v) : v_(v) {}
  explicit operator bool() const { return v_.data() != nullptr; }
  const std::string_view& operator*() const { return v_; }
  const std::string_view* operator->() const { return &v_; }

 private:
  std::string_view v_;
};

// One merged record: every row merged into it, the latest value of a name
// replacing earlier ones. Views the table and the parsed document.
class FieldRecord {
 public:
  FieldRecord(const ObjectTable& table, std::size_t index);
  Found find(FieldName name) const;
  bool has(FieldName name) const { return static_cast<bool>(find(name)); }

 private:
  Found find_merged(FieldName name) const;

  const ObjectTable* table_;
  std::size_t index_;
  // A record of one row of a large section: its values and the section's
  // columns by field id; otherwise null, and the merged rows are walked.
  const aux::Value* row_ = nullptr;
  const char* base_ = nullptr;
  const std::uint32_t* dense_ = nullptr;
};

using Names = std::initializer_list<FieldName>;

class ObjectTable {
 public:
  // Identity groups: each a list of field names in priority order.
  explicit ObjectTable(std::vector<std::vector<std::string_view>> groups)
      : groups_(std::move(groups)) {}

  std::size_t size() const { return records_.size(); }
  FieldRecord record(std::size_t i) const { return FieldRecord(*this, i); }

  // Merges every row of the section; rows without a record are dropped
  // unless `create` is set. The section must outlive the table.
  void merge_section(const aux::DataSection& section, bool create);

  // The rows of creating sections whose identity an earlier row of the same
  // section, or of a section stating one of the same value fields, already
  // had: the later row updates the same record, the fields it states
  // replacing the earlier ones. (A later section that only adds fields to
  // an object replaces nothing.)
  std::size_t repeated_rows() const { return repeated_rows_; }
  // The identity texts (one per group, empty when not stated) of the first
  // few records so updated, in the order first met.
  std::vector<std::vector<std::string_view>> repeated_samples() const;

 private:
  friend class FieldRecord;
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  static constexpr std::size_t kNoMerge = ~std::size_t{0};
  static constexpr std::size_t kMaxGroups = 3;
  using Key = std::array<std::string_view, kMaxGroups>;

  struct Section {
    const aux::DataSection* data;
    // (field id, column) of the vocabulary names the section declares, the
    // last column of a repeated name.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> columns;
    // The same by field id (kNone: not declared), for sections of many rows
    // only, so that a file of many small sections stays small in memory.
    std::vector<std::uint32_t> dense;
  };
  // A row merged into a record, linked to the record's earlier row.
  struct Merge {
    std::size_t section;
    std::size_t row;
    std::size_t earlier;  // index in merges_, or npos
  };
  struct Record {
    std::size_t latest;  // index in merges_
    Key key;             // the identity texts (keyed records)
  };

  using Columns = std::array<std::vector<std::size_t>, kMaxGroups>;
  // The identity of a row: per group, the first non-empty value of its
  // columns.
  Key key_of(const aux::DataSection& section, std::size_t row, const Columns& columns) const;
  std::size_t key_hash(const Key& key) const;
  // A record per row from the first, for a table without records, while
  // the rows are distinct by their order alone: the first identity never
  // decreasing (shorter texts first, then bytes) and the few rows sharing
  // it different. The first row not taken.
  std::size_t append_ordered(const aux::DataSection& section, std::size_t s,
                             const Columns& columns);
  // Adds the records append_ordered made to the open addressing.
  void index_ordered();
  std::size_t find_keyed(const Key& key, std::size_t hash) const;
  void insert_keyed(std::size_t record, std::size_t hash);
  // Room for `count` keyed records without growing.
  void reserve_keyed(std::size_t count);
  // Whether a row of `section`, stating the value fields `states`, restates
  // the record: a row of the same section, or of one sharing a value field
  // with it (`shares` caches the answer per earlier section), is merged in.
  bool restates(std::size_t record, std::size_t section,
                const std::array<bool, kFieldCount>& states,
                std::unordered_map<std::size_t, bool>& shares) const;

  std::vector<std::vector<std::string_view>> groups_;
  std::vector<Section> sections_;
  std::vector<Merge> merges_;
  std::vector<Record> records_;
  // The keyed records by their identity's hash. Record numbers fit its 32
  // bits: every row holds at least one value view, so a table of 2^32
  // records would need 32 GiB of values alone.
  core::table::RecordIndex keyed_;
  std::size_t keyed_count_ = 0;
  // The records append_ordered made and no lookup has needed yet.
  std::size_t ordered_begin_ = 0, ordered_end_ = 0;
  // The record of each row position, for sections without identity fields.
  std::vector<std::size_t> positional_;
  // Rows that repeated an identity, and the first records they updated.
  static constexpr std::size_t kRepeatSamples = 3;
  std::size_t repeated_rows_ = 0;
  std::vector<std::size_t> repeated_records_;
};

[[gnu::always_inline]] inline FieldRecord::FieldRecord(const ObjectTable& table, std::size_t index)
    : table_(&table), index_(index) {
  const std::size_t latest = table.records_[index].latest;
  if (latest == ObjectTable::kNoMerge) return;
  const ObjectTable::Merge& merge = table.merges_[latest];
  const ObjectTable::Section& s = table.sections_[merge.section];
  if (merge.earlier != ObjectTable::kNoMerge || s.dense.empty()) return;
  dense_ = s.dense.data();
  base_ = s.data->base;
  row_ = s.data->values.data() + merge.row * s.data->fields.size();
}

[[gnu::always_inline]] inline Found FieldRecord::find(FieldName name) const {
  if (dense_) {
    const std::uint32_t column = dense_[name.id()];
    return column != ObjectTable::kNone ? Found(std::string_view(base_ + row_[column].at, row_[column].size)) : Found();
  }
  return find_merged(name);
}

// The identity groups of the five tables.
ObjectTable bus_table();
ObjectTable load_table();
ObjectTable shunt_table();
ObjectTable generator_table();
ObjectTable branch_table();

}  // namespace kelvane::tx::format::powerworld::map

namespace kelvane::tx::format::powerworld::aux {

using map::FieldName;
using map::Found;
using map::FieldRecord;
using map::Names;

// The trimmed text of the first declared name, none when it is empty.
[[gnu::always_inline]] inline std::optional<std::string_view> field_text(const FieldRecord& r,
                                                                         Names names) {
  for (FieldName name : names) {
    if (const Found v = r.find(name)) {
      std::string_view t = map::tidy(*v);
      if (t.empty()) return std::nullopt;
      return t;
    }
  }
  return std::nullopt;
}
TxResult<double> field_number(const FieldRecord& r, FieldName name, double fallback);
TxResult<double> first_number(const FieldRecord& r, Names names, double fallback);
TxResult<std::optional<std::uint64_t>> first_whole_number(const FieldRecord& r, Names names);
TxResult<std::uint64_t> parse_bus_id(std::string_view name, std::string_view text);
using LabelMap = core::table::TextHashMap<std::uint64_t>;
TxResult<std::uint64_t> resolve_bus(const FieldRecord& r, Names number_names, FieldName label_name,
                                    const LabelMap& labels);
TxResult<bool> field_in_service(const FieldRecord& r, Names names);
// Stores the text under the field's name.
void put_extra(network::Extras& extras, FieldName name, std::string_view text);
[[gnu::always_inline]] inline void copy_fields_to_extras(const FieldRecord& r, Names names,
                                                         network::Extras& extras) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = map::tidy(*v);
    if (t.empty()) continue;
    put_extra(extras, name, t);
  }
}
bool is_ordinal_text(std::string_view text, std::size_t index);
// Whether the text is the decimal text of index + 1.
[[gnu::always_inline]] inline bool is_ordinal(std::string_view text, std::size_t index) {
  // Most ordinals are one digit.
  if (text.size() == 1) return index < 9 && static_cast<std::size_t>(text[0] - '1') == index;
  return is_ordinal_text(text, index);
}

// A number as the shared decimal reader reads it (words allowed), or false.
bool number_into_slow(std::string_view text, double& out);

inline constexpr double kTenths[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The common values ("-12.375": a sign, at most 15 digits and a point) in
// one pass, converted as the shared decimal reader converts them: the
// digits as an integer, exact in a double, divided once by an exact power
// of ten. Everything else goes through the shared reader.
[[gnu::always_inline]] inline bool number_into(std::string_view text, double& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  p += negative;
  if (end - p <= 16) {
    std::uint64_t m = 0;
    unsigned d = 0;
    const char* q = p;
    while (q < end && (d = static_cast<unsigned char>(*q) - '0') < 10) {
      m = m * 10 + d;
      ++q;
    }
    std::ptrdiff_t digits = q - p;
    std::ptrdiff_t fraction = 0;
    if (q < end && *q == '.') {
      const char* const first = ++q;
      while (q < end && (d = static_cast<unsigned char>(*q) - '0') < 10) {
        m = m * 10 + d;
        ++q;
      }
      fraction = q - first;
      digits += fraction;
    }
    if (q == end && digits > 0 && digits <= 15) {
      const double whole = static_cast<double>(m);
      const double v = fraction == 0 ? whole : whole / kTenths[fraction];
      out = negative ? -v : v;
      return true;
    }
  }
  return number_into_slow(text, out);
}

// The same readers without building an error: false where the reader
// above fails, which then gives the error. Inline: the names are known
// where they are called.
[[gnu::always_inline]] inline bool try_bus_id(std::string_view text, std::uint64_t& out) {
  // Most ids are plain digits: at most nine always fit.
  if (!text.empty() && text.size() <= 9) {
    std::uint64_t id = 0;
    bool digits = true;
    for (char c : text) {
      const unsigned d = static_cast<unsigned char>(c) - '0';
      digits = digits && d < 10;
      id = id * 10 + d;
    }
    if (digits) {
      out = id;
      return true;
    }
  }
  double v = 0;
  if (!number_into(map::tidy(text), v)) return false;
  if (!std::isfinite(v) || v != std::trunc(v) || v < 0.0 || v > 4294967295.0) return false;
  out = static_cast<std::uint64_t>(v);
  return true;
}

[[gnu::always_inline]] inline bool try_field_number(const FieldRecord& r, FieldName name,
                                                    double fallback, double& out) {
  const Found v = r.find(name);
  if (!v || v->empty()) {
    out = fallback;
    return true;
  }
  return number_into(map::tidy(*v), out);
}

[[gnu::always_inline]] inline bool try_first_number(const FieldRecord& r, Names names,
                                                    double fallback, double& out) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = map::tidy(*v);
    if (t.empty()) continue;
    return number_into(t, out);
  }
  out = fallback;
  return true;
}

[[gnu::always_inline]] inline bool try_first_whole_number(const FieldRecord& r, Names names,
                                                          std::optional<std::uint64_t>& out) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = map::tidy(*v);
    if (t.empty()) continue;
    std::uint64_t id = 0;
    if (!try_bus_id(t, id)) return false;
    out = id;
    return true;
  }
  out.reset();
  return true;
}

// The bus a record's label names, for try_resolve_bus.
bool try_label_bus(const FieldRecord& r, FieldName label_name, const LabelMap& labels,
                   std::uint64_t& out);

[[gnu::always_inline]] inline bool try_resolve_bus(const FieldRecord& r, Names number_names,
                                                   FieldName label_name, const LabelMap& labels,
                                                   std::uint64_t& out) {
  std::optional<std::uint64_t> number;
  if (!try_first_whole_number(r, number_names, number)) return false;
  if (number) {
    out = *number;
    return true;
  }
  return try_label_bus(r, label_name, labels, out);
}

[[gnu::always_inline]] inline bool try_field_in_service(const FieldRecord& r, Names names,
                                                        bool& out) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = map::tidy(*v);
    // The written form first: most files state "Closed" or "Open".
    if (map::is_text(t, "Closed") || t.empty() || map::is_text(t, "1") ||
        core::text::ascii_ieq(t, "closed")) {
      out = true;
      return true;
    }
    if (map::is_text(t, "Open") || map::is_text(t, "0") || core::text::ascii_ieq(t, "open")) {
      out = false;
      return true;
    }
    return false;
  }
  out = true;
  return true;
}
// copy_fields_to_extras, then drop_default_ordinals of the same names, in
// one step: a value that only repeats the position is never stored.
[[gnu::always_inline]] inline void copy_ids_to_extras(const FieldRecord& r, Names names,
                                                      std::size_t index, network::Extras& extras) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = map::tidy(*v);
    if (t.empty() || is_ordinal(t, index)) continue;
    put_extra(extras, name, t);
  }
}

}  // namespace kelvane::tx::format::powerworld::aux
