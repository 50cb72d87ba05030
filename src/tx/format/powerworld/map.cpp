// Object tables keyed by identity fields and the typed field readers.
#include "tx/format/powerworld/map.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/memory/prefetch.hpp"
#include "core/table/hash.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::powerworld::map {

namespace {

// Merges the rows of parsed DATA sections into one record per object, then reads typed fields back
// from those records. merge_section takes a row's identity, finds or creates its record, and
// pushes a Merge entry linking back to the record's earlier row. Values stay in the parsed
// document and the table holds views and indices into it, so the sections must outlive the table
// and its records. Field lookups walk a record's chain from the newest row back. The readers at
// the end turn the text found into numbers, bus ids, service states or errors, trying alternative
// names in the order given.
constexpr std::size_t kNpos = ~std::size_t{0};
// Sections of at least this many rows find a field by its id directly.
constexpr std::size_t kDenseRows = 16;

// The vocabulary id of an exact field name, or none.
std::optional<std::uint8_t> vocabulary_id(std::string_view name) {
  // Built once, on the first call. The keys view the constant kFieldNames, so they stay valid for
  // the whole run. Matching is case-sensitive, and an id fits eight bits because the header
  // asserts fewer than 255 names.
  static const std::unordered_map<std::string_view, std::uint8_t> ids = [] {
    std::unordered_map<std::string_view, std::uint8_t> m;
    for (std::size_t i = 0; i < kFieldCount; ++i)
      m.emplace(kFieldNames[i], static_cast<std::uint8_t>(i));
    return m;
  }();
  auto it = ids.find(name);
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The hash narrows the search and the full key comparison decides, so two identities with equal
// hashes stay separate records.
std::size_t ObjectTable::find_keyed(const Key& key, std::size_t hash) const {
  const std::uint32_t at =
      keyed_.find(hash, [&](std::uint32_t k) { return records_[k].key == key; });
  return at == core::table::RecordIndex::kNone ? kNpos : at;
}

// Growing recomputes hashes from records_, so the key of an indexed record must not change
// afterwards.
void ObjectTable::reserve_keyed(std::size_t count) {
  keyed_.grow_for(count, [&](std::uint32_t k) { return key_hash(records_[k].key); });
}

// The match callback refuses every candidate, so this adds an entry without looking for
// duplicates: the caller must already know the key is absent. When room runs out it asks for twice
// the new count, so that growth is rare; with 99 keyed records, the hundredth asks for 200.
void ObjectTable::insert_keyed(std::size_t record, std::size_t hash) {
  if (!keyed_.holds(keyed_count_ + 1)) reserve_keyed(2 * (keyed_count_ + 1));
  keyed_.enter(hash, static_cast<std::uint32_t>(record), [](std::uint32_t) { return false; });
  ++keyed_count_;
}

// Values lie row after row, so a row starts at row times the field count. Within a group the
// columns are tried in priority order and a blank one is passed over. A group without a value
// stays empty, which still counts in comparisons. Texts are compared, not numbers: "1" and "01"
// are different identities.
ObjectTable::Key ObjectTable::key_of(const aux::DataSection& section, std::size_t row,
                                     const Columns& columns) const {
  const aux::Value* values = section.values.data() + row * section.fields.size();
  const char* const base = section.base;
  Key key{};
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (std::size_t c : columns[g]) {
      std::string_view v = tidy(std::string_view(base + values[c].at, values[c].size));
      if (!v.empty()) {
        key[g] = v;
        break;
      }
    }
  }
  return key;
}

// Each part of the key folded in turn, mixed once.
std::size_t ObjectTable::key_hash(const Key& key) const {
  std::uint64_t hash = 0;
  for (std::size_t g = 0; g < groups_.size(); ++g)
    hash = (hash ^ core::table::fold_text(key[g])) * core::table::kGolden;
  return core::table::mix(hash);
}

// Needs a table without records. Shorter texts sort first, so plain numbers come in numeric order:
// first identities 1, 2, 10, 3 stop at the 3, and 3 is returned as the index of the first row not
// taken. A rising first identity proves a row new without any hash; the caller merges the
// remaining rows by lookup.
std::size_t ObjectTable::append_ordered(const aux::DataSection& section, std::size_t s,
                                        const Columns& columns) {
  // Rows sharing a first identity are compared with each other: at most
  // this many.
  constexpr std::size_t kRun = 16;
  const std::size_t rows = section.row_count();
  std::size_t run = 0;  // the first record sharing the latest first identity
  std::size_t row = 0;
  for (; row < rows; ++row) {
    const Key key = key_of(section, row, columns);
    if (row != 0) {
      const std::string_view a = key[0], b = records_.back().key[0];
      const int order = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
      if (order < 0) break;
      if (order > 0) {
        // The row about to be appended starts a new run. Earlier records have a smaller first
        // identity, so none of them can equal a later row's key.
        run = records_.size();
      } else {
        // A seventeenth row with the same first identity ends the ordered pass, which bounds the
        // comparisons per row. A repeated key ends it too, because that row must update an
        // existing record instead of making one.
        if (records_.size() - run >= kRun) break;
        bool repeated = false;
        for (std::size_t i = run; i < records_.size() && !repeated; ++i)
          repeated = records_[i].key == key;
        if (repeated) break;
      }
    }
    // The record's latest index is the size of merges_ before the push, so the Merge entry must be
    // appended right after it.
    records_.push_back(Record{merges_.size(), key});
    merges_.push_back(Merge{s, row, kNoMerge});
  }
  ordered_begin_ = 0;
  ordered_end_ = records_.size();
  return row;
}

// Hashing waits until a lookup is needed, so a table filled by one fully ordered section never
// pays for it. Clearing the range makes a second call do nothing; otherwise the same records would
// be entered twice.
void ObjectTable::index_ordered() {
  if (ordered_begin_ == ordered_end_) return;
  reserve_keyed(keyed_count_ + (ordered_end_ - ordered_begin_));
  for (std::size_t i = ordered_begin_; i < ordered_end_; ++i)
    insert_keyed(i, key_hash(records_[i].key));
  ordered_begin_ = ordered_end_ = 0;
}

void ObjectTable::merge_section(const aux::DataSection& section, bool create) {
  // A section without rows changes no record.
  const std::size_t rows = section.row_count();
  if (rows == 0) return;
  const auto& fields = section.fields;
  Columns columns;
  bool keyed = false;
  // Identity names match in any letter case, and columns are collected in the group's priority
  // order, not the header's. One matching name in any group is enough to make the section keyed.
  for (std::size_t g = 0; g < groups_.size(); ++g) {
    for (std::string_view name : groups_[g]) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].size() == name.size() && core::text::ascii_ieq(fields[i], name)) {
          columns[g].push_back(i);
          keyed = true;
          break;
        }
      }
    }
  }
  Section entry{&section, {}, {}};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto id = vocabulary_id(fields[i]);
    if (!id) continue;
    bool seen = false;
    // A name repeated in the header keeps one entry, moved to its last column.
    for (auto& [field, at] : entry.columns) {
      if (field == *id) {
        at = static_cast<std::uint32_t>(i);
        seen = true;
      }
    }
    if (!seen) entry.columns.emplace_back(*id, static_cast<std::uint32_t>(i));
  }
  // The dense array costs one slot per vocabulary name, which pays off once many rows share it. It
  // also lets FieldRecord read a single-row record without walking merges.
  if (rows >= kDenseRows) {
    entry.dense.assign(kFieldCount, kNone);
    for (const auto& [field, at] : entry.columns) entry.dense[field] = at;
  }
  const std::size_t s = sections_.size();
  sections_.push_back(std::move(entry));
  merges_.reserve(merges_.size() + rows);
  if (create) records_.reserve(records_.size() + rows);

  // Without identity columns, row n of this section joins row n of earlier such sections. These
  // records have an empty key and are not entered in the hash index, so keyed rows do not find
  // them.
  if (!keyed) {
    for (std::size_t row = 0; row < rows; ++row) {
      std::size_t at = row < positional_.size() ? positional_[row] : kNpos;
      if (at == kNpos) {
        if (!create) continue;
        at = records_.size();
        // kNpos has the same value as kNoMerge, so the new record begins with an empty chain and
        // its first Merge entry ends the walk.
        records_.push_back(Record{kNpos, {}});
        if (positional_.size() <= row) positional_.resize(row + 1, kNpos);
        positional_[row] = at;
      }
      merges_.push_back(Merge{s, row, records_[at].latest});
      records_[at].latest = merges_.size() - 1;
    }
    return;
  }

  // The value fields (not identity fields) this section states, for telling
  // a row that restates an object from one that adds fields to it.
  std::array<bool, kFieldCount> states{};
  // Identity columns are left out because rows of the same object naturally repeat them; counting
  // them would make any two sections about one object look like a restatement.
  for (const auto& [field, at] : sections_[s].columns) {
    bool identity = false;
    for (const auto& group : columns)
      identity = identity || std::find(group.begin(), group.end(), at) != group.end();
    states[field] = !identity;
  }
  // Valid for this call alone, since the answers depend on the states of the current section.
  std::unordered_map<std::size_t, bool> shares;

  // Rows in identity order into a table without records need no lookup.
  const std::size_t first = create && records_.empty() ? append_ordered(section, s, columns) : 0;
  // With all rows taken in order, the hash index stays unbuilt until a later section needs it.
  if (first == rows) return;
  index_ordered();
  // The rows merged in order, the identity of a row some rows ahead taken
  // early and its slot asked for: the table is far larger than the caches.
  // Room for every row first, so that no slot moves meanwhile.
  reserve_keyed(keyed_count_ + (create ? rows - first : 0));
  // The identities and hashes of the rows taken ahead, by row.
  constexpr std::size_t kRing = 2 * core::memory::kFetchAhead;
  // The mask replaces a modulo only for a power of two. A slot is reused after kRing rows, so a
  // row must be merged before the row kRing places later is taken.
  static_assert((kRing & (kRing - 1)) == 0);
  std::array<Key, kRing> ring_keys;
  std::array<std::size_t, kRing> ring_hashes;
  // Only the key and hash are computed early, as they depend on the section alone. The lookup
  // itself waits for merge_row, because a row in between may create the very record this one
  // belongs to.
  auto take = [&](std::size_t k) {
    const std::size_t row = first + k;
    const Key& key = ring_keys[row & (kRing - 1)] =
        key_of(section, row, columns);
    const std::size_t hash = key_hash(key);
    ring_hashes[row & (kRing - 1)] = hash;
    keyed_.prefetch(hash);
  };
  auto merge_row = [&](std::size_t k) {
    const std::size_t row = first + k;
    const Key& key = ring_keys[row & (kRing - 1)];
    const std::size_t hash = ring_hashes[row & (kRing - 1)];
    std::size_t at = find_keyed(key, hash);
    if (at == kNpos) {
      // An updating section adds to known objects and its unknown rows are dropped.
      if (!create) return;
      at = records_.size();
      records_.push_back(Record{kNpos, key});
      insert_keyed(at, hash);
    } else if (create && restates(at, s, states, shares)) {
      // The check runs before this row is linked in; afterwards the row would find its own section
      // in the chain and count as a repeat. A record is sampled once, however often it is
      // repeated, up to kRepeatSamples records.
      ++repeated_rows_;
      if (repeated_records_.size() < kRepeatSamples &&
          std::find(repeated_records_.begin(), repeated_records_.end(), at) ==
              repeated_records_.end())
        repeated_records_.push_back(at);
    }
    merges_.push_back(Merge{s, row, records_[at].latest});
    records_[at].latest = merges_.size() - 1;
  };
  core::memory::for_each_index_ahead(rows - first, take, merge_row);
}

bool ObjectTable::restates(std::size_t record, std::size_t section,
                           const std::array<bool, kFieldCount>& states,
                           std::unordered_map<std::size_t, bool>& shares) const {
  // Only the latest few rows are looked at (a record updated by many
  // sections would make the walk quadratic); past them it counts as
  // restated.
  constexpr std::size_t kMostWalked = 32;
  std::size_t walked = 0;
  // Example: a first section states LoadMW and a second only LoadMVR for the same load. They share
  // no value field, so the second adds to the record and this returns false; had the second also
  // stated LoadMW, it would return true.
  for (std::size_t m = records_[record].latest; m != kNoMerge; m = merges_[m].earlier) {
    if (++walked > kMostWalked) return true;
    const std::size_t earlier = merges_[m].section;
    if (earlier == section) return true;
    // The field comparison runs once per earlier section and is then reused for the other rows of
    // the current one.
    auto [it, fresh] = shares.try_emplace(earlier, false);
    if (fresh) {
      for (const auto& [field, at] : sections_[earlier].columns)
        it->second = it->second || states[field];
    }
    if (it->second) return true;
  }
  return false;
}

std::vector<std::vector<std::string_view>> ObjectTable::repeated_samples() const {
  std::vector<std::vector<std::string_view>> out;
  for (std::size_t at : repeated_records_) {
    const Key& key = records_[at].key;
    // Keys have room for three groups, so the copy is cut to the groups this table uses.
    out.emplace_back(key.begin(), key.begin() + groups_.size());
  }
  return out;
}

Found FieldRecord::find_merged(FieldName name) const {
  const ObjectTable& t = *table_;
  const std::uint8_t id = name.id();
  // The newest row whose section declares the field supplies the value, even when that value is
  // blank. A section that does not declare it is passed over, so earlier values remain visible
  // through it.
  for (std::size_t m = t.records_[index_].latest; m != ObjectTable::kNoMerge;
       m = t.merges_[m].earlier) {
    const ObjectTable::Merge& merge = t.merges_[m];
    const ObjectTable::Section& s = t.sections_[merge.section];
    std::uint32_t column = ObjectTable::kNone;
    if (!s.dense.empty()) {
      column = s.dense[id];
    } else {
      for (const auto& [field, at] : s.columns) {
        if (field == id) {
          column = at;
          break;
        }
      }
    }
    if (column != ObjectTable::kNone)
      return Found(s.data->view(s.data->values[merge.row * s.data->fields.size() + column]));
  }
  return Found();
}

using Groups = std::vector<std::vector<std::string_view>>;

ObjectTable bus_table() {
  return ObjectTable(Groups{{"BusNum", "Number"}});
}
// The bus text and the device's own id form the key together, so two loads on bus 5 with ids 1 and
// 2 are separate records.
ObjectTable load_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"LoadID", "ID"}});
}
ObjectTable shunt_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"ShuntID", "ID"}});
}
ObjectTable generator_table() {
  return ObjectTable(Groups{{"BusNum", "BusName_NomVolt"}, {"GenID", "ID"}});
}
// The end order is part of the key: 1 to 2 and 2 to 1 are different records. These three groups
// fill kMaxGroups, so a fourth would need that constant raised.
ObjectTable branch_table() {
  return ObjectTable(Groups{{"BusNum", "BusNumFrom", "BusName_NomVolt"},
                            {"BusNum:1", "BusNumTo", "BusName_NomVolt:1"},
                            {"LineCircuit", "Circuit"}});
}

}  // namespace kelvane::tx::format::powerworld::map

namespace kelvane::tx::format::powerworld::aux {
namespace {

using map::tidy;

TxError read_error(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

std::optional<double> parse_number(std::string_view text) {
  double v = 0;
  if (!number_into(text, v)) return std::nullopt;
  return v;
}

TxError not_a_number(std::string_view name, std::string_view value) {
  return read_error("field " + std::string(name) + " " + core::text::quoted(value) +
                    " is not a number");
}

}  // namespace

// A missing or empty value gives the fallback. Emptiness is tested before trimming, so a value of
// blanks alone goes on to the number parser, unlike in first_number.
TxResult<double> field_number(const FieldRecord& r, FieldName name, double fallback) {
  const Found v = r.find(name);
  if (!v || v->empty()) return fallback;
  if (auto d = parse_number(tidy(*v))) return *d;
  return not_a_number(name.text(), *v);
}

// The first name with a non-blank value decides. With GenMWMax blank and MWMax "50" the result is
// 50, but an unreadable GenMWMax is an error and MWMax is not tried.
TxResult<double> first_number(const FieldRecord& r, Names names, double fallback) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = tidy(*v);
    if (t.empty()) continue;
    if (auto d = parse_number(t)) return *d;
    return not_a_number(name.text(), *v);
  }
  return fallback;
}

TxResult<std::uint64_t> parse_bus_id(std::string_view name, std::string_view text) {
  auto d = parse_number(tidy(text));
  if (!d) return not_a_number(name, text);
  const double v = *d;
  // "12.0" passes as 12, while "1.5", "-1" and "4294967296" are refused. The range must be checked
  // before the cast, since converting an out-of-range double to an integer is undefined; whole
  // numbers in this range are exact in a double.
  if (!std::isfinite(v) || v != std::trunc(v) || v < 0.0 || v > 4294967295.0)
    return read_error("field " + std::string(name) + " " + core::text::quoted(text) +
                      " is not a valid bus id (a whole number in 0..=4294967295)");
  return static_cast<std::uint64_t>(v);
}

// An empty optional means no name had a value, which lets resolve_bus fall back to the label; a
// malformed number is an error instead.
TxResult<std::optional<std::uint64_t>> first_whole_number(const FieldRecord& r, Names names) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = tidy(*v);
    if (t.empty()) continue;
    auto id = parse_bus_id(name.text(), t);
    if (!id) return std::move(id).error();
    return std::optional<std::uint64_t>(id.value());
  }
  return std::optional<std::uint64_t>();
}

// A number wins over a label and is returned without checking that such a bus exists. The label is
// consulted only when no number is stated, and must match a LabelMap key exactly after trimming.
TxResult<std::uint64_t> resolve_bus(const FieldRecord& r, Names number_names, FieldName label_name,
                                    const LabelMap& labels) {
  auto number = first_whole_number(r, number_names);
  if (!number) return std::move(number).error();
  if (number.value()) return *number.value();
  if (auto label = field_text(r, {label_name})) {
    auto it = labels.find(std::string(*label));
    if (it != labels.end()) return it->second;
    return read_error("unknown BusName_NomVolt label " + core::text::quoted(*label));
  }
  std::string joined;
  for (FieldName name : number_names) {
    if (!joined.empty()) joined += '/';
    joined += name.text();
  }
  return read_error("row missing a bus key (expected one of " + joined + " or " +
                    std::string(label_name.text()) + ")");
}

// Here the first declared name decides even when blank, and blank means in service, as does
// declaring none of the names. Text other than 1, 0, closed or open is an error.
TxResult<bool> field_in_service(const FieldRecord& r, Names names) {
  for (FieldName name : names) {
    const Found v = r.find(name);
    if (!v) continue;
    std::string_view t = tidy(*v);
    if (t.empty() || t == "1" || core::text::ascii_ieq(t, "closed")) return true;
    if (t == "0" || core::text::ascii_ieq(t, "open")) return false;
    return not_a_number(name.text(), t);
  }
  return true;
}

// False covers both a missing and an unknown label, and leaves out untouched; resolve_bus tells
// the two apart in its error.
bool try_label_bus(const FieldRecord& r, FieldName label_name, const LabelMap& labels,
                   std::uint64_t& out) {
  if (auto label = field_text(r, {label_name})) {
    auto it = labels.find(std::string(*label));
    if (it == labels.end()) return false;
    out = it->second;
    return true;
  }
  return false;
}

bool number_into_slow(std::string_view text, double& out) {
  // A plain decimal too long for the one-pass form ("0.013000000000000001"):
  // the shared reader converts it by from_chars, which is called at once.
  // Forty bytes stay far inside the double range.
  if (text.size() <= 40) {
    // The scan starts after a minus sign, if there is one. "0.013000000000000001" has 19 digits
    // and one point, so it passes here although number_into stops at 15 digits. An exponent or a
    // word ends the scan early and goes to the shared reader.
    std::size_t i = !text.empty() && text[0] == '-';
    std::size_t digits = 0, points = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c >= '0' && c <= '9') {
        ++digits;
      } else if (c == '.') {
        ++points;
      } else {
        break;
      }
    }
    if (i == text.size() && digits != 0 && points <= 1) {
      double v = 0;
      const auto res =
          std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
      if (res.ec == std::errc() && res.ptr == text.data() + text.size()) {
        out = v;
        return true;
      }
    }
  }
  const auto d = core::text::parse_decimal(text, core::text::DecimalGrammar::Std, {.words = true});
  if (!d) return false;
  out = *d;
  return true;
}

// The value is kept as a string, so text such as "007" keeps its zeros, and a second store under
// the same name replaces the first.
void put_extra(network::Extras& extras, FieldName name, std::string_view text) {
  extras.insert_or_assign(std::string(name.text()), core::json::Value(std::string(text)));
}

// Compares text, not value: index 9 matches "10", but index 0 does not match "01". The 24 bytes
// hold the 20 digits of the largest 64-bit number.
bool is_ordinal_text(std::string_view text, std::size_t index) {
  char digits[24];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(index) + 1).ptr;
  return text == std::string_view(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace kelvane::tx::format::powerworld::aux
