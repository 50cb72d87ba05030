// The BMOPF JSON writer: a multiconductor network becomes one BMOPF document
// of schema 0.1.0 or 0.2.0 as a JSON value tree (keys in byte order at every
// level). Writing never fails: what the schema cannot carry is defaulted,
// moved to the document extras or dropped, each with a finding, and the tree
// holds no non-finite number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "core/num/shortest.hpp"
#include "core/sort/head_radix.hpp"
#include "dist/format/bmopf/writer_context.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::bmopf::write {

using Json = core::json::Value;
using JsonObject = core::json::Object;
using JsonArray = core::json::Array;
using Context = BmopfWriteContext;
using core::diagnostic::DetailMap;
using core::diagnostic::DiagnosticInfo;

// The pinned schema documents the writer follows.
inline constexpr std::string_view kSchemaUri010 =
    "https://raw.githubusercontent.com/bmopf/bmopf-schema/main/schema/0.1.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaUri020 =
    "https://raw.githubusercontent.com/bmopf/bmopf-schema/main/schema/0.2.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaId020 = "https://bmopf.org/schema/0.2.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaCommit = "5b0e3c1f9a7d24e86c1b0f3a9d2e7c4b8a6f1e30";
inline constexpr std::string_view kSchemaSha256 =
    "3f1c9a2b7d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708";
inline constexpr std::string_view kSchemaUpstreamUrl =
    "https://github.com/bmopf/bmopf-schema/blob/5b0e3c1f9a7d24e86c1b0f3a9d2e7c4b8a6f1e30/schema/"
    "0.2.0/bmopf.schema.json";
inline constexpr std::string_view kProducer = "kelvane";
inline constexpr std::string_view kProducerVersion = "0.11.5";
// Largest zero matrix written for an empty stated matrix.
inline constexpr std::size_t kMaxMatrixDimension = 64;

// The dispatch entry. With `context.text` set the document is rendered into
// it as it is written (the same text as the tree's two-space rendering) and
// the returned value is null.
Json write_document(Context& context, const model::MulticonductorNetwork& network);

// Findings.
void push_finding(Context& context, const DiagnosticInfo& entry, std::string_view target,
                  std::string_view message, DetailMap details = {});
void push_transformer_finding(Context& context, const DiagnosticInfo& entry,
                              std::string_view transformer, std::string_view message,
                              DetailMap details = {});
Json string_array(model::TextList texts);

// Encoders: non-finite numbers become 0 with a finding, or leave the field
// out with a finding where a 0 would state a false limit.
Json number_or_zero(Context& context, double value, std::string_view what);
Json numbers_or_zero(Context& context, const model::Floats& values, std::string_view what);
std::optional<Json> finite_numbers_or_none(Context& context, const model::Floats& values,
                                           std::string_view what);
void write_flat_matrix(Context& context, JsonObject& target, std::string_view name,
                       const model::Matrix& rows, std::string_view owner);
void write_matrix_or_zero(Context& context, JsonObject& target, std::string_view name,
                          const model::Matrix& rows, std::size_t dimension, std::string_view owner);
void note_dropped_extras(Context& context, const model::Extras& extras, std::string_view label);

// Text written through a cursor: room() gives space for a number of bytes
// after what is kept, commit() keeps the bytes up to the end it is given.
// Fresh space is left uninitialised.
class TextBuffer {
 public:
  TextBuffer() = default;
  // A moved-from buffer is empty.
  TextBuffer(TextBuffer&& other) noexcept { *this = std::move(other); }
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }
  char* room(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(const char* end) noexcept { size_ = static_cast<std::size_t>(end - data_.get()); }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n - size_);
  }
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  const char* data() const noexcept { return data_.get(); }

 private:
  void grow(std::size_t n);
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
};

// The members of one element object, gathered in any order; a repeated key
// keeps the later value. As a tree it becomes a sorted object; as text it is
// rendered on the spot (two-space indentation at the element's depth) and
// sorted by key once the element is complete. Values given as text-ready
// numbers must be finite: the callers' encoders settle non-finite ones first.
class Fields {
 public:
  // `text`: render instead of building values; `depth`: the nesting depth of
  // the element object in the document (2 for an entry of a top-level table).
  explicit Fields(bool text = false, std::size_t depth = 2);
  bool text_mode() const noexcept { return text_; }
  void clear();
  bool empty() const noexcept { return text_ ? slots_.empty() : members_.empty(); }

  void number(std::string_view key, double finite);
  // `count` copies of one finite number.
  void repeated(std::string_view key, double finite, std::size_t count);
  void numbers(std::string_view key, const model::Floats& finite);
  void strings(std::string_view key, model::TextList texts);
  void text(std::string_view key, std::string_view value);
  void boolean(std::string_view key, bool value);

  // The element as a sorted object (tree mode).
  Json take_object();
  // Appends the element object's text (text mode).
  void render(TextBuffer& out);

 private:
  struct Slot {
    std::uint32_t key_at, key_size;
    std::size_t value_at, value_size;
  };
  // The text of a finite number, written at `p` (room for kNumberRoom
  // bytes). Texts of recent numbers are kept by their bits: elements of one
  // table repeat their ratings, limits and nominal values.
  static constexpr std::size_t kNumberRoom = core::num::kLayoutBufferSize;
  char* put_number(char* p, double finite);
  struct NumberText {
    std::uint64_t bits;
    char text[31];
    std::uint8_t size;
  };
  void begin_value(std::string_view key);
  void end_value();
  // The room an array element needs before its value, and the room the
  // array's close needs.
  std::size_t element_room() const noexcept { return 2 + 2 * (depth_ + 2); }
  std::size_t close_room() const noexcept { return 2 + 2 * (depth_ + 1); }
  char* next_element(char* p, bool first) const;
  char* close_array(char* p, bool empty) const;

  bool text_;
  std::size_t depth_;
  std::vector<core::json::Member> members_;
  TextBuffer keys_, values_;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> order_;
  std::unique_ptr<NumberText[]> numbers_;
  // The layout of the last element rendered: its keys (text and sizes), the
  // slots written in key order, and the text before each value (separator,
  // line, indentation and quoted key). Elements of one table mostly share it.
  std::string layout_keys_;
  std::vector<std::uint32_t> layout_sizes_, layout_slots_, layout_heads_at_;
  std::string layout_heads_;
};

// Encoders writing into element fields, with the findings of the Json ones.
double finite_or_zero(Context& context, double value, std::string_view what);
void numbers_or_zero(Context& context, Fields& fields, std::string_view key,
                     const model::Floats& values, std::string_view what);
void finite_numbers_or_none(Context& context, Fields& fields, std::string_view key,
                            const model::Floats& values, std::string_view what);
void write_flat_matrix(Context& context, Fields& target, std::string_view name,
                       const model::Matrix& rows, std::string_view owner);
void write_matrix_or_zero(Context& context, Fields& target, std::string_view name,
                          const model::Matrix& rows, std::size_t dimension, std::string_view owner);

// A top-level table rendered as text: the elements in the order they were
// written, and the spans of the kept ones in name order. Names are the
// network's own, which outlives the writing.
struct StreamedTable {
  struct Entry {
    std::string_view name;
    std::size_t at, size;
  };
  std::string key;
  TextBuffer text;
  std::vector<Entry> entries;
};

// The document while it is written: the tree, and the top-level tables
// already rendered as text when the document is streamed.
struct DocumentParts {
  bool streamed = false;
  JsonObject tree;
  std::vector<StreamedTable> tables;
};

// The positions of a table's entries in name order, ties in model order,
// without the entries a later one of the same name replaces; each replaced
// entry is reported. Names are ordered by their first eight bytes as one
// number (a stable radix sort), and only entries sharing those compare their
// whole names.
void report_replaced(Context& context, std::string_view kind, std::string_view name);
struct KeyedName {
  std::uint64_t prefix;
  std::size_t at;
};
// Orders by prefix; equal prefixes keep their given order.
void sort_by_prefix(std::vector<KeyedName>& items);
template <class NameAt>
std::vector<std::size_t> kept_positions(Context& context, std::string_view kind, std::size_t n,
                                        NameAt name_at) {
  std::vector<KeyedName> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = KeyedName{core::sort::text_head(name_at(k)), k};
  sort_by_prefix(order);
  for (std::size_t i = 0; i + 1 < n;) {
    std::size_t j = i + 1;
    while (j < n && order[j].prefix == order[i].prefix) ++j;
    if (j - i > 1)
      std::sort(order.begin() + i, order.begin() + j, [&](const KeyedName& a, const KeyedName& b) {
        const int c = std::string_view(name_at(a.at)).compare(name_at(b.at));
        return c < 0 || (c == 0 && a.at < b.at);
      });
    i = j;
  }
  std::vector<std::size_t> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && order[i + 1].prefix == order[i].prefix &&
        std::string_view(name_at(order[i + 1].at)) == name_at(order[i].at)) {
      report_replaced(context, kind, name_at(order[i].at));
      continue;
    }
    kept.push_back(order[i].at);
  }
  return kept;
}

// Renders the document from its tree and its rendered tables, in key order,
// into `out` sized once for the whole text and one more byte.
void render_document(std::string& out, const JsonObject& tree, std::vector<StreamedTable>& tables);

// An element table gathered in model order and sorted once: a repeated name
// keeps the later element and each replaced one is reported. A streamed table
// renders each element as it is completed and keeps only the text.
struct ElementTable {
  ElementTable() = default;
  explicit ElementTable(bool streamed) : fields(streamed, 2), streamed_(streamed) {}
  std::string_view kind;
  std::vector<core::json::Member> members;
  // Element fields, reused from one element to the next.
  Fields fields;
  Json finish(Context& context);
  // The number of elements to come, to size the text once.
  void expect(std::size_t n) { expected_ = n; }
  // Puts the finished table under `key`: into the tree, or as text.
  void place(Context& context, DocumentParts& document, std::string key);

 private:
  friend void insert_element(Context&, ElementTable&, std::string_view, const std::string&);
  bool streamed_ = false;
  std::size_t expected_ = 0;
  std::vector<StreamedTable::Entry> entries_;
  TextBuffer text_;
};
void insert_element(Context& context, ElementTable& table, std::string_view kind,
                    const std::string& name, Json element);
// Inserts the element held in `table.fields` and clears them; `name` is the
// network's own.
void insert_element(Context& context, ElementTable& table, std::string_view kind,
                    const std::string& name);

// A voltage source as written: a model source, possibly with the sources
// folded into it.
struct WriterVoltageSource {
  model::VoltageSource source;
  std::vector<std::pair<std::string, model::Extras>> merged_members;
};
std::vector<WriterVoltageSource> merge_phase_sources(const model::MulticonductorNetworkTables& t);

// Tables.
void write_topology_tables(Context& context, const model::MulticonductorNetworkTables& t,
                           DocumentParts& document);
void write_injection_tables(Context& context, const model::MulticonductorNetworkTables& t,
                            DocumentParts& document);
void write_capacitors(Context& context, const model::MulticonductorNetworkTables& t,
                      DocumentParts& document);
// Control profiles and inverter-based resources go into the document for
// schema 0.2.0 and into the document extras for 0.1.0; `target` is that object.
void write_control_profiles(Context& context, const model::MulticonductorNetworkTables& t,
                            JsonObject& target);
void write_ibrs(Context& context, const model::MulticonductorNetworkTables& t, JsonObject& target);
// Untyped objects of the tables BMOPF has but the model does not type, the
// cost fields of each schema version, and the report of untyped objects of
// classes BMOPF does not represent.
void place_untyped(Context& context, const model::MulticonductorNetworkTables& t,
                   JsonObject& document, JsonObject& extras);
void settle_cost_fields(Context& context, JsonObject& document, JsonObject& extras);
void report_unrepresented_classes(Context& context, const model::MulticonductorNetworkTables& t);
// The values no BMOPF field holds that the writing above passes over
// without a note, counted into the context's loss report: the tap limits
// and steps of transformers (OpenDSS `mintap`, `maxtap`, `numtaps`; PMD's
// tap bounds, steps and fixed flags).
void report_unwritten_values(Context& context, const model::MulticonductorNetworkTables& t);
JsonObject write_transformers(Context& context, const model::MulticonductorNetworkTables& t);

}  // namespace kelvane::dist::format::bmopf::write
