// Node-breaker substations of PSS/E revision 35: the tables `sub`,
// `subnode`, `subswd` and `subterm` read into the network's detailed
// connectivity and written back from it, the RAW substation block, the
// system switching devices and the regulated-node pointers of RAWX.
#pragma once

#include <array>
#include <compare>
#include <deque>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/table/hash.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/node_numbers.hpp"
#include "tx/format/psse_rawx/layout.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse_rawx {

using TableObject = core::json::Value::Object;

// The PSS/E name of one piece of equipment: type code (upper case),
// identifier as read and three bus numbers in ascending order.
struct EquipmentKey {
  std::string type;
  std::string id;
  std::array<std::uint64_t, 3> buses{};
  bool operator==(const EquipmentKey&) const = default;
  auto operator<=>(const EquipmentKey&) const = default;
};

// The cells of an equipment key in one table, found once for its rows.
struct KeyColumns {
  std::array<Column, 3> buses{};
  std::array<std::string_view, 3> bus_names{};
  std::size_t bus_count = 0;
  Column id;
  std::string_view id_name;
};
KeyColumns key_columns(const RawxTable& table, const std::vector<std::string_view>& bus_fields,
                       std::string_view id_field_name);
// The key of a row: bus numbers sorted, identifier trimmed ("1" when
// blank), type code in upper case.
TxResult<EquipmentKey> key_at(const RawxTable& table, const Value::Array& row,
                              std::string_view type_code, const KeyColumns& columns);

// A validated component identity, or a read failure with the constructor's
// text.
TxResult<network::ComponentId> component_id(std::string_view type, std::string_view local_id);

// An equipment key as views: the type code and identifier view texts that
// outlive it.
struct EquipmentKeyView {
  std::array<std::uint64_t, 3> buses{};
  std::string_view type;
  std::string_view id;
  // The buses first, then the texts: mostly a byte or two, compared in
  // place rather than through a library call each.
  friend bool operator==(const EquipmentKeyView& a, const EquipmentKeyView& b) noexcept {
    return a.buses == b.buses && same_text(a.type, b.type) && same_text(a.id, b.id);
  }

 private:
  static bool same_text(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.data() == b.data()) return true;
    if (a.size() > 8) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
};
std::string format_equipment_key(const EquipmentKeyView& key);

// Equipment keys numbered in the order they were first added, found by an
// open-addressing table of their positions.
//
// Its own shape, not the library's tables: one word a slot over the keys
// kept in order (the callers read them by position), growing as keys come.
// core::table::RecordIndex is sized once, and a FlatTable slot would hold a
// second copy of the 56-byte key view beside `keys_` (72 bytes a slot, at
// most half full: 144 bytes or more a key against 16 here).
class EquipmentKeyIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  void reserve(std::size_t n);
  // The position of the key equal to `key`, adding it when there is none
  // (`second`: added).
  std::pair<std::size_t, bool> insert(const EquipmentKeyView& key);
  std::size_t find(const EquipmentKeyView& key) const;
  const EquipmentKeyView& operator[](std::size_t i) const { return keys_[i]; }
  std::size_t size() const { return keys_.size(); }

 private:
  // The slot holding `key` (of hash `hash`), or the free slot where it
  // would go.
  std::size_t slot_of(const EquipmentKeyView& key, std::uint64_t hash) const;
  std::vector<EquipmentKeyView> keys_;
  // A position plus one in the low half (0 when free) and the key's hash
  // in the high half, so that probing reads a key only when the hashes
  // match.
  std::vector<std::uint64_t> slots_;
};

// The equipment the element table rows name, by key: the component of each
// key's row as its type and its record's stable identity. The key texts view
// the tables' cells or `owned`.
struct EquipmentIdentities {
  struct Named {
    std::string_view component_type;
    const std::string* local = nullptr;
    // The record's buses in its own order (terminal k + 1 stands at the
    // k-th nonzero one); the key holds them sorted.
    std::array<std::uint64_t, 3> sides{};
  };
  EquipmentKeyIndex keys;
  std::vector<Named> named;  // by key position
  std::deque<std::string> owned;
};
TxResult<EquipmentIdentities> equipment_identities(const Value& tables,
                                                   const network::BalancedNetwork& net);

// Applies the four substation tables of `tables` to the network's detailed
// connectivity. Nothing changes unless the whole call succeeds.
std::optional<TxError> read_substations(const Value& tables, network::BalancedNetwork& net,
                                        collect::FindingCollector& collector);

// One cell of a substation table row as the substation reader takes it: a
// RAWX JSON cell, or a field of a RAW block record typed as the RAWX cell
// for it would be (`token_cell`). `Absent`: the table has no such column;
// `Null`: a null cell.
struct SubstationCell {
  enum class Kind : std::uint8_t { Absent, Null, Json, Int, Float, Text };
  union {
    const Value* json;
    std::int64_t i;
    const char* text_data;  // of a Text or Float cell
  };
  // The size shares a word with the kind: a block's cells are many.
  std::size_t text_size : 56 = 0;
  Kind kind : 8 = Kind::Absent;
  SubstationCell() : json(nullptr) {}
  std::string_view text() const { return {text_data, text_size}; }
  void set_text(std::string_view t) {
    kind = Kind::Text;
    text_data = t.data();
    text_size = t.size();
  }
  // A Float cell keeps its text alone (a finite number), read again when
  // its value is asked for.
  double number() const { return psse::parse_number(text()).value_or(0.0); }
};
static_assert(sizeof(SubstationCell) == 16);

// The cell a RAW field gives under a RAWX field name, as `token_cell` types
// it (a text that is no number fails with its message). The cell views
// `text`.
// `number`, when given, takes a Float cell's value.
TxResult<SubstationCell> typed_cell(std::string_view text, std::string_view field, bool is_string,
                                    double* number = nullptr);
// The cell `typed_cell` gives, typed in place without its failure road: a
// text, a blank, a decimal integer that fits or else a number. False, with
// the cell in no particular state, for a text that is no number (the field
// `typed_cell` refuses).
[[gnu::always_inline]] inline bool typed_cell_in_place(std::string_view text, bool is_string,
                                                      SubstationCell& cell,
                                                      double* number = nullptr);
// The cell of a text that reads as a number: a Float cell keeping the
// text, or Null for a value that is not finite; false for a text that is
// no number. `number`, when given, takes the value.
bool number_cell(std::string_view text, SubstationCell& cell, double* number);
// The cell of a text of more than 18 digits after its sign: an integer
// while it fits, else a number (`number_cell`).
bool long_typed_cell(std::string_view text, SubstationCell& cell, double* number);

// Inline: a RAW block types every field of its records here (in a large
// translation unit the compiler otherwise calls it).
[[gnu::always_inline]] inline bool typed_cell_in_place(std::string_view text, bool is_string,
                                                      SubstationCell& cell, double* number) {
  if (is_string) {
    cell.set_text(text);
    return true;
  }
  cell.kind = SubstationCell::Kind::Null;
  if (text.empty()) return true;
  // A decimal integer of up to 18 digits always fits, and is read here;
  // longer texts are integers while they fit, else numbers.
  std::size_t i = text.front() == '+' || text.front() == '-' ? 1 : 0;
  const std::size_t digits = text.size() - i;
  if (digits > 18) return long_typed_cell(text, cell, number);
  if (digits != 0) {
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
      const unsigned d = static_cast<unsigned char>(text[i]) - '0';
      if (d > 9) break;
      v = v * 10 + static_cast<std::int64_t>(d);
    }
    if (i == text.size()) {
      cell.kind = SubstationCell::Kind::Int;
      cell.i = text.front() == '-' ? -v : v;
      return true;
    }
    // Digits, a point and digits, unsigned or after a minus, of at most 18
    // digits: always a finite number, so only its text is wanted when its
    // value is not.
    const std::size_t int_digits = i - (text.front() == '-' ? 1 : 0);
    if (number == nullptr && text.front() != '+' && int_digits != 0 && text[i] == '.' &&
        i + 1 < text.size()) {
      std::size_t j = i + 1;
      while (j < text.size() && static_cast<unsigned>(static_cast<unsigned char>(text[j]) - '0') <= 9)
        ++j;
      if (j == text.size()) {
        cell.kind = SubstationCell::Kind::Float;
        cell.text_data = text.data();
        cell.text_size = text.size();
        return true;
      }
    }
  }
  return number_cell(text, cell, number);
}

// The four node-breaker tables as rows of cells, each row holding its
// table's fields in the order of the table's enumeration; `subs` is always
// present, the others when their table is.
struct SubstationRows {
  enum Sub { kSubIsub, kSubName, kSubLati, kSubLong, kSubSrg, kSubWidth };
  enum Node {
    kNodeIsub, kNodeInode, kNodeName, kNodeIbus, kNodeStat, kNodeVm, kNodeVa, kNodeWidth
  };
  enum Switch {
    kSwIsub, kSwInode, kSwJnode, kSwSwdid, kSwName, kSwType, kSwStat,
    kSwNstat, kSwXpu, kSwRate1, kSwRate2, kSwRate3, kSwRsetnam, kSwWidth
  };
  enum Term {
    kTermIsub, kTermInode, kTermType, kTermEqid, kTermIbus, kTermJbus, kTermKbus, kTermWidth
  };
  bool has_nodes = false, has_switches = false, has_terminals = false;
  std::vector<SubstationCell> subs, nodes, switches, terminals;
};

// Applies typed substation rows to the network's detailed connectivity, as
// `read_substations` does; `identities` gives the equipment identities when
// the terminals need them (its failures come at that point). Each table's
// cells are let go once read. Nothing changes unless the whole call
// succeeds.
using IdentitySource = std::function<TxResult<EquipmentIdentities>()>;
std::optional<TxError> build_substations(SubstationRows rows,
                                         const IdentitySource& identities,
                                         network::BalancedNetwork& net,
                                         collect::FindingCollector& collector);

// Rows of each table to make room for (a hint).
struct SubstationRowCounts {
  std::size_t subs = 0, nodes = 0, switches = 0, terminals = 0;
};

// The build of `build_substations` row by row, each row a table row of
// cells as in `SubstationRows`. Each call gives the failure of its row or
// step, after which the builder takes no more rows of that table or of a
// later one. `build_substations` gives the tables in order: substations,
// nodes and `index_nodes`, switching devices, `identities`, terminals. A
// reader whose substations each come with their own rows may give them so
// instead, closing each substation's nodes with `index_substation_nodes`
// before that substation's switching devices and terminals, and before the
// next substation or `finish`. `finish` applies the whole build to the
// network.
class SubstationBuilder {
 public:
  SubstationBuilder(const IdentitySource& identities, network::BalancedNetwork& net,
                    collect::FindingCollector& collector, const SubstationRowCounts& room,
                    bool has_nodes);
  ~SubstationBuilder();
  SubstationBuilder(const SubstationBuilder&) = delete;
  SubstationBuilder& operator=(const SubstationBuilder&) = delete;
  std::optional<TxError> substation(const SubstationCell* row);
  std::optional<TxError> node(const SubstationCell* row);
  // Indexes all nodes read: the first node that repeats a number of its
  // substation fails.
  std::optional<TxError> index_nodes();
  // Indexes the nodes read since the last call, all of the substation after
  // the last indexed one: the first that repeats a number fails.
  std::optional<TxError> index_substation_nodes();
  std::optional<TxError> switching_device(const SubstationCell* row);
  // The equipment identities, asked for once.
  std::optional<TxError> identities();
  std::optional<TxError> terminal(const SubstationCell* row);
  // Asks for the identities if no terminal did, then completes the build
  // and applies it.
  std::optional<TxError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The element tables that name equipment (load, fixshunt, generator,
// acline, transformer, swshunt, twotermdc), holding the fields that name it,
// made from the sections of a RAW text of the given revision.
struct RawSections;
TxResult<TableObject> identity_tables_from_raw(const RawSections& sections, std::uint32_t revision);
// The record lines that name equipment, as a RAW reader met them: whole
// lines of one-line records, the first line of transformers, the three
// lines of two-terminal DC links.
// The lines are views into text that outlives the tables made from them.
struct IdentityLines {
  std::vector<std::string_view> load, fixshunt, generator, branch, transformer, swshunt;
  std::vector<std::array<std::string_view, 3>> dc, vsc;
};
TxResult<TableObject> identity_tables_from_lines(const IdentityLines& lines,
                                                 std::uint32_t revision);
// The lines of the element records that name equipment, taken from the
// sections of a RAW text (views into that text).
TxResult<IdentityLines> identity_lines_from_raw(const RawSections& sections);

// The name an element table row gives its equipment: its bus numbers in
// ascending order and its identifier, trimmed ("1" when blank), as
// `key_at` reads them from the row's cells.
struct IdentityRow {
  std::array<std::uint64_t, 3> buses{};
  std::string id;
};
// Per element table, in the order of `equipment_key_fields`.
using IdentityRows = std::array<std::vector<IdentityRow>, 8>;
// The rows of the tables `identity_tables_from_lines` makes, read straight
// from the lines; nothing when a bus field is not a plain decimal number
// (the tables then give the failure or the value it reads as).
std::optional<IdentityRows> identity_rows_from_lines(const IdentityLines& lines,
                                                     std::uint32_t revision);

// The fields that name equipment in the element records a RAW reader met,
// per table rows of the bus fields (without the sign of a metered end) and
// the identifier: load, fixshunt, generator and swshunt ibus and id (only
// ibus for revision 34 switched shunts), acline ibus, jbus and ckt,
// transformer ibus, jbus, kbus and ckt, twotermdc ipr, ipi and name. The
// texts view the case text or `owned`.
struct IdentityFields {
  enum Table { kLoad, kFixshunt, kGenerator, kAcline, kTransformer, kSwshunt, kTwotermdc, kTables };
  std::array<std::vector<std::string_view>, kTables> rows;
  // Per row of the acline, transformer, fixshunt and swshunt tables, the
  // position of its record in the network's branches (three-winding
  // transformers: their own table) or shunts, as read. Sections may come in
  // any order, so lines and transformers, fixed and switched shunts may
  // interleave there.
  std::array<std::vector<std::uint32_t>, kTables> records;
  std::deque<std::string> owned;
  // Keeps the fields of a one-line record (the first line of a transformer).
  void keep(Table table, const psse::Fields& record, std::uint32_t revision);
  // Keeps a two-terminal DC link's from its three lines.
  void keep_dc(const psse::Fields& line1, std::string_view rectifier, std::string_view inverter);
};

// One element table as cells: per row its bus cells, then its identifier.
struct IdentityCells {
  bool present = false;
  std::vector<SubstationCell> cells;
  // Where given, the position of each row's record (a view of
  // `IdentityFields::records`, which outlives these tables).
  std::span<const std::uint32_t> records;
};
using IdentityTables = std::array<IdentityCells, IdentityFields::kTables>;
// The element tables of a RAW reader's fields as cells, typed table by
// table as the RAWX tables made from them would be.
TxResult<IdentityTables> identity_cells(const IdentityFields& fields, std::uint32_t revision);
// Pairs the element table rows with the network's records: row r with
// record r for loads, fixed shunts, generators and AC lines; transformers by
// kbus among the branches after the lines and the three-winding records;
// switched shunts after the fixed shunts. Rows with record positions are
// paired by them instead.
TxResult<EquipmentIdentities> identities_of(const IdentityTables& tables,
                                            const network::BalancedNetwork& net);

// Reads the substation block of a RAW text into the network; false when
// the text has none. `fields` name the element records the RAW reader took
// from the text; the word SUBSTATION stands nowhere before `word_from`
// (npos: nowhere).
TxResult<bool> read_raw_substation_block(std::string_view text, std::uint32_t revision,
                                         network::BalancedNetwork& net,
                                         collect::FindingCollector& collector,
                                         const IdentityFields& fields,
                                         std::size_t word_from = 0);

// `sysswd` rows appended to the network's switch table.
std::optional<TxError> read_system_switching_devices(const Value& tables,
                                                     network::BalancedNetwork& net,
                                                     collect::FindingCollector& collector);
// One cell of a row given cell by cell. `Plain*`: a number as its text,
// which the document copies (`plain_number` holds) and a value tree reads.
struct SinkCell {
  enum class Kind : std::uint8_t { Null, Int, UInt, Float, Text, PlainInt, PlainFloat };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0.0;
  std::string_view text;
};
// The value a cell stands for.
Value sink_value(const SinkCell& c);

// Where the rows of the tables a writer makes go: kept as value trees, or
// written at once as document text.
class TableSink {
 public:
  virtual ~TableSink() = default;
  // Starts table `name` of the given fields; its rows follow.
  virtual void begin_table(std::string_view name, const std::vector<std::string_view>& fields) = 0;
  // One row, a cell per field; the sink may move from the cells.
  virtual void row(Value::Array& cells) = 0;
  // Ends the table; one without rows is left out unless `keep_empty`.
  virtual void end_table(bool keep_empty) = 0;
  // A hint: about `rows` rows follow in the current table.
  virtual void expect_rows(std::size_t /*rows*/) {}
  // One row cell by cell: `begin_row`, a cell per field, `end_row`; by
  // default the cells become values given to `row`.
  virtual void begin_row() { cells_.clear(); }
  virtual void cell(const SinkCell& c);
  virtual void end_row() { row(cells_); }
  // One row given at once, as `begin_row`, a `cell` each and `end_row`
  // give it; a sink that reads the cells in place takes them so.
  virtual void row_cells(std::span<const SinkCell> cells) {
    begin_row();
    for (const SinkCell& c : cells) cell(c);
    end_row();
  }
  // Whether the sink keeps only what the tables' notes and failures read:
  // the quoted texts, the substation numbers and the terminals' other
  // buses. It is then given no internal connection rows (they quote no
  // text a record states and cannot fail), and the terminal rows in the
  // order of their equipment records rather than by identity; where one of
  // its rows would fail, the caller writes the tables again to a sink that
  // keeps the rows.
  virtual bool notes_only() const { return false; }

 private:
  Value::Array cells_;
};

// The tables as `table_value` trees set into a table object.
class TreeSink final : public TableSink {
 public:
  explicit TreeSink(TableObject& tables) : tables_(tables) {}
  void begin_table(std::string_view name, const std::vector<std::string_view>& fields) override;
  void row(Value::Array& cells) override;
  void end_table(bool keep_empty) override;

 private:
  TableObject& tables_;
  std::string name_;
  std::vector<std::string_view> fields_;
  Value::Array rows_;
};

// The `sysswd` table of the network's switches, its loss counted into
// `losses`.
void emit_system_switching_devices(TableSink& sink, const network::BalancedNetwork& net,
                                   LossReport& losses);

// Regulated-node pointers of the element tables resolved against the
// detailed connectivity.
std::optional<TxError> resolve_regulated_nodes(const Value& tables, network::BalancedNetwork& net,
                                               collect::FindingCollector& collector);

// A component identity as views of its two parts.
struct ComponentIdView {
  std::string_view type, local;
  bool operator==(const ComponentIdView&) const = default;
};
// Identity views as the keys of a flat lookup table.
struct IdViewTraits {
  using Key = ComponentIdView;
  static std::uint64_t hash(Key k) noexcept {
    return core::table::mix(core::table::fold_text(k.local) ^
                            core::table::fold_text(k.type) * core::table::kGolden);
  }
  static bool equal(Key a, Key b) noexcept { return a == b; }
};
template <class V>
using IdentityTable = network::validate_tables::FlatTable<IdViewTraits, V>;

// The fields of an element table that name the equipment of its rows: the
// bus fields and the id field.
struct EquipmentKeyFields {
  std::string_view table;
  std::vector<std::string_view> buses;
  std::string_view id;
};
// Every element table that names equipment, in the order they are walked.
const std::vector<EquipmentKeyFields>& equipment_key_fields();


// Writes `sub`, `subnode`, `subswd` and `subterm` from the detailed
// connectivity, reporting what they cannot carry.
// The element tables that name the terminals' equipment come from
// `element_tables` (read when the terminals are written).
// A node's number is the one `numbers` gives it, where given.
std::optional<TxError> write_substations(TableSink& sink, const TableObject& element_tables,
                                         const network::BalancedNetwork& net,
                                         collect::FindingCollector& collector,
                                         const psse::NodeNumbers* numbers = nullptr);
// The same with the element rows already read.
std::optional<TxError> write_substations(TableSink& sink, const IdentityRows& element_rows,
                                         const network::BalancedNetwork& net,
                                         collect::FindingCollector& collector,
                                         const psse::NodeNumbers* numbers = nullptr);
std::optional<TxError> write_substations(TableObject& tables, const network::BalancedNetwork& net,
                                         collect::FindingCollector& collector);

// The number of every connectivity node, unique in its substation, or
// nothing when none is missing or repeated (the nodes' own numbers stand);
// `allocated` counts the numbers given to nodes of none, `renumbered` those
// given to nodes repeating another voltage level's number.
TxResult<std::optional<psse::NodeNumbers>> node_numbers(const network::BalancedNetwork& net,
                                                        std::size_t& allocated,
                                                        std::size_t& renumbered);
// The same as a copy of the network whose nodes carry those numbers.
TxResult<std::optional<network::BalancedNetwork>> allocate_node_numbers(
    const network::BalancedNetwork& net, std::size_t& allocated, std::size_t& renumbered);

// Counts into `report` the notes of the numbers `allocate_node_numbers`
// gave, for a `target` format ("RAWX", "PSS/E RAW") that numbers nodes per
// substation.
void report_node_numbers(LossReport& report, std::size_t allocated, std::size_t renumbered,
                         std::string_view target);

// A RAWX table value: `fields` and `data`.
Value table_value(const std::vector<std::string_view>& fields, Value::Array rows);

}  // namespace kelvane::tx::format::psse_rawx
