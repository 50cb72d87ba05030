// Writing a balanced network as a RAWX document: the RAW writer's revision 35
// text turned back into RAWX tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/psse_rawx/layout.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::psse_rawx {

// A RAW text cut into its header fields, first title line and the record
// lines of each named section (upper-case names).
struct RawSections {
  std::vector<std::string> header;
  std::string title;
  // Record lines by section name, as views into the split text.
  std::map<std::string, std::vector<std::string_view>, std::less<>> sections;
};

TxResult<RawSections> split_raw_sections(std::string_view text);
// The section a "0 / END OF ..., BEGIN ... DATA" line opens.
std::optional<std::string> section_marker_name(std::string_view line);
// The cell of one record field: its text for a string field, else its
// number (integers exact), null when blank or not finite.
TxResult<core::json::Value> token_cell(std::string_view text, std::string_view field,
                                       bool is_string);
// One row: a cell per field, from the record's fields in order.
TxResult<core::json::Value> row_from_tokens(const std::vector<std::string>& tokens,
                                            const FieldList& fields,
                                            const FieldList& string_fields);
// True for a number text whose cell the document writes back byte for byte:
// an integer of up to 18 digits without "+", leading zero or "-0"; or a
// decimal [-]I.F with I "0" or without leading zero, F "0" or not ending in
// 0, at most 15 significant digits and the first one at most 6 places behind
// the point.
bool plain_number(std::string_view text);
// The fields of a record line as `psse::split_fields` gives them, as views
// of the line; false (and the line left to that splitter) when the line
// holds a byte above ASCII, a double quote, a slash, or a single-quoted text
// that is not a whole field.
bool split_plain_fields(std::string_view line, std::vector<std::string_view>& out);
// Appends the first n fields of a line, padded with empty texts.
void fit_fields(std::vector<std::string>& target, std::string_view line, std::size_t n);

// Component identities, as views of their two parts, to values: an
// open-addressing table of hashes beside its entries, so that a probe reads
// one dense array and compares texts only where a whole hash matches.
template <class V>
class IdentityTable {
 public:
  explicit IdentityTable(std::size_t expected = 0) {
    std::size_t cap = 16;
    while (cap < 2 * expected) cap *= 2;
    rehash(cap);
  }
  // The value of `key`, inserted with `value` when absent; whether it was.
  std::pair<V*, bool> try_emplace(ComponentIdView key, V value) {
    if (2 * (size_ + 1) > hashes_.size()) rehash(2 * hashes_.size());
    const std::uint64_t h = hash_of(key);
    std::size_t i = h & mask_;
    for (; hashes_[i] != 0; i = (i + 1) & mask_)
      if (hashes_[i] == h && entries_[i].key == key) return {&entries_[i].value, false};
    hashes_[i] = h;
    entries_[i] = Entry{key, std::move(value)};
    ++size_;
    return {&entries_[i].value, true};
  }
  // Sets the value of `key`, the later call winning.
  void insert_or_assign(ComponentIdView key, V value) {
    auto [at, fresh] = try_emplace(key, value);
    if (!fresh) *at = std::move(value);
  }
  const V* find(ComponentIdView key) const {
    const std::uint64_t h = hash_of(key);
    for (std::size_t i = h & mask_; hashes_[i] != 0; i = (i + 1) & mask_)
      if (hashes_[i] == h && entries_[i].key == key) return &entries_[i].value;
    return nullptr;
  }
  bool empty() const { return size_ == 0; }

 private:
  struct Entry {
    ComponentIdView key;
    V value{};
  };
  // Never 0, which marks a free slot.
  static std::uint64_t hash_of(ComponentIdView key) noexcept {
    const std::uint64_t h = ComponentIdViewHash{}(key);
    return h == 0 ? 1 : h;
  }
  void rehash(std::size_t cap) {
    std::vector<std::uint64_t> hashes(cap, 0);
    std::vector<Entry> entries(cap);
    const std::size_t mask = cap - 1;
    for (std::size_t j = 0; j < hashes_.size(); ++j) {
      if (hashes_[j] == 0) continue;
      std::size_t i = hashes_[j] & mask;
      while (hashes[i] != 0) i = (i + 1) & mask;
      hashes[i] = hashes_[j];
      entries[i] = std::move(entries_[j]);
    }
    hashes_ = std::move(hashes);
    entries_ = std::move(entries);
    mask_ = mask;
  }
  std::vector<std::uint64_t> hashes_;
  std::vector<Entry> entries_;
  std::size_t size_ = 0, mask_ = 0;
};

using TableObject = core::json::Value::Object;
class TableSink;
// The tables of the multi-line RAW sections.
std::optional<TxError> emit_transformer_table(TableSink& sink, const RawSections& sections);
std::optional<TxError> emit_two_terminal_dc_table(TableSink& sink, const RawSections& sections);

WriterResult write_json(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::psse_rawx
