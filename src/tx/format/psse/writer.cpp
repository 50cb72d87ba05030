#include "core/memory/prefetch.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/psse/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/table/flat_table.hpp"
#include "core/num/text_cache.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/psse/identities.hpp"
#include "tx/format/psse/layout.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/record_text.hpp"
#include "tx/format/psse/records.hpp"
#include "tx/format/psse/transformers.hpp"
#include "tx/format/psse/facts.hpp"
#include "tx/format/psse/vsc.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;
namespace text = core::text;
namespace codes = core::diagnostic::codes;
using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
using core::json::Kind;
using core::json::Value;

namespace {

// The scheduled current (amps) of a current-controlled DC line that reads
// back as the rectifier power `pf` at the scheduled voltage `vschd` (kV):
// the quotient when the reader's i = setvl / 1000 gives `pf` from it
// exactly, else the double nearest it that does (the shortest in text where
// several do), so that a written line reads and writes again unchanged.
double scheduled_current(double pf, double vschd) {
  const double naive = pf * 1000.0 / vschd;
  if (!std::isfinite(naive)) return naive;
  const auto reprices = [&](double s) { return s / 1000.0 * vschd == pf; };
  const auto text_size = [](double v) {
    char buf[32];
    return std::to_chars(buf, buf + sizeof buf, v).ptr - buf;
  };
  if (reprices(naive)) return naive;
  double best = naive;
  bool found = false;
  double down = naive, up = naive;
  for (int step = 1; step <= 4; ++step) {
    down = std::nextafter(down, -HUGE_VAL);
    up = std::nextafter(up, HUGE_VAL);
    for (const double c : {down, up}) {
      if (!reprices(c)) continue;
      if (!found || text_size(c) < text_size(best)) best = c;
      found = true;
    }
  }
  return best;
}

// Whether a text written as a quoted field reads back as the bare field 0:
// the reader trims quoted fields, and the writer turns line breaks,
// apostrophes and slashes into blanks.
bool reads_as_terminator_field(std::string_view s) {
  auto replaced = text::replace_line_breaks(s, {U'\'', U'/'}, U' ');
  return text::trim(replaced ? std::string_view(*replaced) : s) == "0";
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> json_i64(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->kind() == Kind::I64) return v->as_i64();
  if (v->kind() == Kind::U64 && v->as_u64() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v->as_u64());
  return std::nullopt;
}
// A JSON number that is finite, as a double.
std::optional<double> json_finite(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->number_f64();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}
const Value* extra(const net::Extras& e, std::string_view key) {
  auto it = e.find(key);
  return it == e.end() ? nullptr : &it->second;
}
std::optional<std::string_view> extra_text(const net::Extras& e, std::string_view key) {
  const Value* v = extra(e, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The values of `keys` (in byte order) in the map `m` of sorted names,
// found in one walk of its names instead of a search each; null where
// absent.
template <class Map, std::size_t N>
std::array<const typename Map::mapped_type*, N> sorted_values(
    const Map& m, const std::array<std::string_view, N>& keys) {
  std::array<const typename Map::mapped_type*, N> out{};
  std::size_t k = 0;
  for (auto it = m.lower_bound(keys[0]); it != m.end() && k < N;) {
    const int c = std::string_view(it->first).compare(keys[k]);
    if (c < 0) {
      ++it;
    } else {
      if (c == 0) out[k] = &it->second, ++it;
      ++k;
    }
  }
  return out;
}
template <std::size_t N>
std::array<const Value*, N> extras_of(const net::Extras& e,
                                      const std::array<std::string_view, N>& keys) {
  return sorted_values(e, keys);
}
std::optional<std::string_view> text_of(const Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

bool agrees(double a, double b) {
  const double tol = 1e-9 * std::max({std::fabs(a), std::fabs(b), 1.0});
  return std::fabs(a - b) <= tol;
}

bool is_transformer(const net::Branch& b) {
  return !(b.tap == 0.0) || !(b.shift == 0.0);
}

// The fields of each substation table's record line (terminals: by which
// of JBUS and KBUS they carry) and which of them are quoted.
struct SubstationFields {
  std::string_view name;
  std::size_t forms;
  std::array<std::vector<std::string_view>, 4> lines;
  std::vector<std::string_view> strings;
  std::string_view isub_name;
};
const SubstationFields kSubstationFields[] = {
    {"sub", 1, {{{"isub", "name", "lati", "long", "srg"}}}, {"name"}, "sub.isub"},
    {"subnode", 1, {{{"inode", "name", "ibus", "stat", "vm", "va"}}}, {"name"}, "subnode.isub"},
    {"subswd",
     1,
     {{{"inode", "jnode", "swdid", "name", "type", "stat", "nstat", "xpu", "rate1", "rate2",
        "rate3"}}},
     {"swdid", "name"},
     "subswd.isub"},
    {"subterm",
     4,
     {{{"ibus", "inode", "type", "eqid"},
       {"ibus", "inode", "type", "jbus", "eqid"},
       {"ibus", "inode", "type", "kbus", "eqid"},
       {"ibus", "inode", "type", "jbus", "kbus", "eqid"}}},
     {"type", "eqid"},
     "subterm.isub"},
};

// The substation tables of the detailed connectivity written straight as
// the record lines of the RAW substation block: each row's line is made as
// the row comes, beside the number of its substation, and the block is put
// together once every table is made, each substation followed by its nodes,
// switching devices and terminals (grouped once, in table order). A line
// reads as `append_line` renders the row of a table value, and a failure
// is met where the walk over those tables would meet it. Made without
// `text`, the lines keep only what the block's notes and failure read (the
// quoted fields altered, the failures met), for a revision that writes no
// block.
class SubstationLines final : public psse_rawx::TableSink {
 public:
  explicit SubstationLines(bool text) : text_(text) {}
  void begin_table(std::string_view name, const std::vector<std::string_view>& fields) override {
    current_ = kOther;
    for (int k = 0; k < kTables; ++k)
      if (name == kSubstationFields[k].name) current_ = static_cast<TableKind>(k);
    if (current_ == kOther) return;
    Table& t = tables_[current_];
    t = Table{};
    const auto column = [&](std::string_view field) {
      const auto at = std::find(fields.begin(), fields.end(), field);
      return at == fields.end() ? -1 : static_cast<int>(at - fields.begin());
    };
    t.isub = column("isub");
    t.jbus = column("jbus");
    t.kbus = column("kbus");
    const SubstationFields& shape = kSubstationFields[current_];
    for (std::size_t f = 0; f < shape.forms; ++f)
      for (std::string_view field : shape.lines[f])
        t.plans[f].push_back(
            PlanCell{column(field), field,
                     std::find(shape.strings.begin(), shape.strings.end(), field) !=
                         shape.strings.end()});
  }
  void expect_rows(std::size_t rows) override {
    if (current_ == kOther) return;
    tables_[current_].lines.reserve(rows);
    // A switching device's line holds a dozen fields, the others fewer.
    if (text_) tables_[current_].text.reserve(rows * (current_ == kSwitch ? 64 : 48));
  }
  void begin_row() override { count_ = 0; }
  void cell(const psse_rawx::SinkCell& c) override {
    if (count_ == room_) [[unlikely]]
      more_cells();
    cells_[count_++] = c;
  }
  void end_row() override { take(SinkCells{cells_.data(), count_}); }
  void row_cells(std::span<const psse_rawx::SinkCell> cells) override {
    take(SinkCells{cells.data(), cells.size()});
  }
  void row(Value::Array& cells) override { take(ValueCells{cells}); }
  void end_table(bool keep_empty) override {
    if (current_ == kOther) return;
    Table& t = tables_[current_];
    t.present = keep_empty || !t.lines.empty();
    current_ = kOther;
  }

  // Whether the tables hold substations (else there is no block).
  bool has_substations() const { return tables_[kSub].present; }

  // Appends the block to `out`, adding the quoted fields altered and the
  // records numbered 0 (written "00") to the counts; on failure `out` holds
  // a part of it. Without `out` (lines made without text), only the counts
  // of altered fields and the failure.
  std::optional<TxError> assemble(OutText* out, std::size_t& altered,
                                  std::size_t& numbered_zero) const {
    const Table& subs = tables_[kSub];
    // Substations by number, as groups (a number stated twice shares one).
    net::validate_tables::BusMap<std::uint32_t> group_of(subs.lines.size());
    std::vector<std::uint32_t> group(subs.lines.size(), kNoGroup);
    std::uint32_t groups = 0;
    for (std::size_t r = 0; r < subs.lines.size(); ++r) {
      const Line& l = subs.lines[r];
      if (l.error >= 0) break;
      auto [g, fresh] = group_of.try_emplace(static_cast<std::uint64_t>(l.isub), groups);
      groups += fresh ? 1 : 0;
      group[r] = *g;
    }
    // The rows of each child table by group: group g holds
    // order[first[g]] .. order[first[g + 1]] (grouped by counting).
    struct Children {
      std::vector<std::uint32_t> first, order;
    };
    Children children[3];
    std::size_t room = (out != nullptr ? out->size() : 0) + subs.text.size() + 2 * subs.lines.size() + 160 * groups;
    for (int c = 0; c < 3; ++c) {
      const Table& t = tables_[c + 1];
      room += t.text.size() + 2 * t.lines.size();
      std::vector<std::uint32_t> of(t.lines.size(), kNoGroup);
      auto& first = children[c].first;
      first.assign(groups + 1, 0);
      for (std::size_t r = 0; r < t.lines.size(); ++r) {
        if (!t.lines[r].grouped) continue;
        if (const std::uint32_t* g = group_of.find(static_cast<std::uint64_t>(t.lines[r].isub))) {
          of[r] = *g;
          ++first[*g + 1];
        }
      }
      for (std::uint32_t g = 0; g < groups; ++g) first[g + 1] += first[g];
      auto& order = children[c].order;
      order.resize(first[groups]);
      std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
      for (std::size_t r = 0; r < t.lines.size(); ++r)
        if (of[r] != kNoGroup) order[next[of[r]]++] = static_cast<std::uint32_t>(r);
    }
    if (out != nullptr) out->reserve(room);
    std::size_t subs_altered = 0, zero = 0;
    const auto put = [&](const Table& t, std::uint32_t r) -> const TxError* {
      const Line& l = t.lines[r];
      if (l.error >= 0) return &errors_[static_cast<std::size_t>(l.error)];
      subs_altered += l.substitutions;
      if (out == nullptr) return nullptr;
      if (l.zero) {
        *out += '0';
        ++zero;
      }
      char* w = out->room(l.end - l.begin + 1);
      std::memcpy(w, t.text.data() + l.begin, l.end - l.begin);
      w[l.end - l.begin] = '\n';
      out->commit(w + (l.end - l.begin) + 1);
      return nullptr;
    };
    static constexpr std::string_view kEnds[3] = {
        "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n",
        "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL DATA\n",
        "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n"};
    for (std::size_t r = 0; r < subs.lines.size(); ++r) {
      if (const TxError* e = put(subs, static_cast<std::uint32_t>(r))) return *e;
      const std::uint32_t g = group[r];
      for (int c = 0; c < 3; ++c) {
        const auto& first = children[c].first;
        for (std::uint32_t i = first[g]; i < first[g + 1]; ++i)
          if (const TxError* e = put(tables_[c + 1], children[c].order[i])) return *e;
        if (out != nullptr) *out += kEnds[c];
      }
    }
    altered += subs_altered;
    numbered_zero += zero;
    return std::nullopt;
  }

 private:
  enum TableKind { kSub, kNode, kSwitch, kTerminal, kTables, kOther = kTables };
  static constexpr std::uint32_t kNoGroup = std::numeric_limits<std::uint32_t>::max();
  struct PlanCell {
    int column;
    std::string_view field;
    bool is_string;
  };
  struct Line {
    std::size_t begin = 0, end = 0;  // in the table's text
    std::int64_t isub = 0;
    std::uint32_t substitutions = 0;
    bool grouped = false;  // a child row whose isub is an integer
    bool zero = false;     // the line starts with a bare 0
    std::int32_t error = -1;
  };
  struct Table {
    bool present = false;
    int isub = -1, jbus = -1, kbus = -1;
    std::vector<PlanCell> plans[4];
    OutText text;
    std::vector<Line> lines;
  };

  // The cells of a row given cell by cell.
  struct SinkCells {
    const psse_rawx::SinkCell* cells;
    std::size_t count;
    const psse_rawx::SinkCell* at(int column) const {
      if (column < 0 || static_cast<std::size_t>(column) >= count) return nullptr;
      const psse_rawx::SinkCell* c = &cells[static_cast<std::size_t>(column)];
      return c->kind == psse_rawx::SinkCell::Kind::Null ? nullptr : c;
    }
    [[gnu::always_inline]] std::optional<TxError> integer(int column, std::string_view name,
                                                          bool missing_allowed,
                                                          std::int64_t& out) const {
      using K = psse_rawx::SinkCell::Kind;
      constexpr std::int64_t kExact = std::int64_t{1} << 53;
      const psse_rawx::SinkCell* c = at(column);
      if (c == nullptr && missing_allowed) {
        out = 0;
        return std::nullopt;
      }
      if (c != nullptr && c->kind == K::Int && c->i >= -kExact && c->i <= kExact) {
        out = c->i;
        return std::nullopt;
      }
      if (c != nullptr && c->kind == K::UInt && c->u <= std::uint64_t{kExact}) {
        out = static_cast<std::int64_t>(c->u);
        return std::nullopt;
      }
      return value_integer(c, name, missing_allowed, out);
    }
    // `integer` of a cell that is no exact integer, through its value.
    [[gnu::noinline]] static std::optional<TxError> value_integer(const psse_rawx::SinkCell* c,
                                                                  std::string_view name,
                                                                  bool missing_allowed,
                                                                  std::int64_t& out) {
      std::optional<Value> v;
      if (c != nullptr) v = psse_rawx::sink_value(*c);
      return integer_of(v ? &*v : nullptr, name, missing_allowed, out);
    }
    // Writes the line of `plan` straight into `text` when every cell takes
    // the short road (numbers, and texts in quoted fields); false, nothing
    // written, otherwise.
    bool render(OutText& text, const std::vector<PlanCell>& plan,
                std::size_t& substitutions) const {
      using K = psse_rawx::SinkCell::Kind;
      std::size_t bound = 0;
      for (const PlanCell& p : plan) {
        bound += 2;
        const psse_rawx::SinkCell* c = at(p.column);
        if (c == nullptr) continue;
        if (p.is_string != (c->kind == K::Text)) return false;
        const bool copied =
            c->kind == K::Text || c->kind == K::PlainInt || c->kind == K::PlainFloat;
        bound += copied ? c->text.size() + 2 : core::num::kLayoutBufferSize;
      }
      char* w = text.room(bound);
      bool first = true;
      for (const PlanCell& p : plan) {
        if (!first) {
          w[0] = ',';
          w[1] = ' ';
          w += 2;
        }
        first = false;
        const psse_rawx::SinkCell* c = at(p.column);
        if (c == nullptr) continue;
        switch (c->kind) {
          case K::Int: {
            auto u = static_cast<std::uint64_t>(c->i);
            if (c->i < 0) {
              *w++ = '-';
              u = 0 - u;
            }
            w = core::num::digits::put_u64(w, u);
            break;
          }
          case K::UInt:
            w = core::num::digits::put_u64(w, c->u);
            break;
          case K::Float:
            w += core::num::write_layout(w, c->f, core::num::kJsonLayout);
            break;
          case K::PlainInt:
          case K::PlainFloat:
            // The text of a plain number is the text of its value.
            std::memcpy(w, c->text.data(), c->text.size());
            w += c->text.size();
            break;
          case K::Text: {
            *w++ = '\'';
            bool altered = false;
            for (const char ch : c->text) {
              const bool bad = ch == '\'' || ch == '\n' || ch == '\r';
              altered = altered || bad;
              *w++ = bad ? ' ' : ch;
            }
            substitutions += altered ? 1 : 0;
            *w++ = '\'';
            break;
          }
          default:
            break;
        }
      }
      text.commit(w);
      return true;
    }
    // What `render` adds to `substitutions`, without the text: false,
    // nothing counted, where it writes nothing.
    bool count_altered(const std::vector<PlanCell>& plan, std::size_t& substitutions) const {
      using K = psse_rawx::SinkCell::Kind;
      std::size_t altered = 0;
      for (const PlanCell& p : plan) {
        const psse_rawx::SinkCell* c = at(p.column);
        if (c == nullptr) continue;
        if (p.is_string != (c->kind == K::Text)) return false;
        if (c->kind == K::Text && c->text.find_first_of("'\n\r") != std::string_view::npos)
          ++altered;
      }
      substitutions += altered;
      return true;
    }
    std::optional<TxError> append(std::string& out, const PlanCell& p, std::string_view table,
                                  std::size_t& substitutions) const {
      using K = psse_rawx::SinkCell::Kind;
      const psse_rawx::SinkCell* c = at(p.column);
      if (c == nullptr) return std::nullopt;
      if (p.is_string) {
        if (c->kind == K::Text) {
          out += '\'';
          append_sanitized(out, c->text, substitutions);
          out += '\'';
          return std::nullopt;
        }
      } else {
        switch (c->kind) {
          case K::Int:
            core::num::append_i64(out, c->i);
            return std::nullopt;
          case K::UInt:
            core::num::append_u64(out, c->u);
            return std::nullopt;
          case K::Float:
            core::json::append_float(out, c->f, core::json::FloatForm::Generic);
            return std::nullopt;
          case K::PlainInt:
          case K::PlainFloat:
            // The text of a plain number is the text of its value.
            out += c->text;
            return std::nullopt;
          default:
            break;
        }
      }
      const Value v = psse_rawx::sink_value(*c);
      return psse_rawx::append_cell_value(out, &v, p.is_string, table, p.field, substitutions);
    }
  };
  // The cells of a row given at once.
  struct ValueCells {
    const Value::Array& cells;
    const Value* at(int column) const {
      return column < 0 ? nullptr : psse_rawx::cell_at(cells, static_cast<std::size_t>(column));
    }
    std::optional<TxError> integer(int column, std::string_view name, bool missing_allowed,
                                   std::int64_t& out) const {
      return integer_of(at(column), name, missing_allowed, out);
    }
    bool render(OutText&, const std::vector<PlanCell>&, std::size_t&) const { return false; }
    bool count_altered(const std::vector<PlanCell>&, std::size_t&) const { return false; }
    std::optional<TxError> append(std::string& out, const PlanCell& p, std::string_view table,
                                  std::size_t& substitutions) const {
      return psse_rawx::append_cell_value(out, at(p.column), p.is_string, table, p.field,
                                          substitutions);
    }
  };

  // `integer_field` of a cell (named `name` in its failure, 0 when missing
  // is allowed), into `out`.
  static std::optional<TxError> integer_of(const Value* cell, std::string_view name,
                                           bool missing_allowed, std::int64_t& out) {
    auto v = psse_rawx::integer_field(cell, name, missing_allowed, 0);
    if (!v) return std::move(v).error();
    out = v.value();
    return std::nullopt;
  }

  static void append_sanitized(std::string& out, std::string_view text, std::size_t& substitutions) {
    const std::size_t from = out.size();
    out += text;
    if (text.find_first_of("'\n\r") == std::string_view::npos) return;
    for (std::size_t i = from; i < out.size(); ++i)
      if (out[i] == '\'' || out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    ++substitutions;
  }

  template <class Cells>
  void take(const Cells& cells) {
    if (current_ == kOther) return;
    Table& t = tables_[current_];
    const std::string_view table = kSubstationFields[current_].name;
    Line& line = t.lines.emplace_back();
    const auto fail = [&](TxError e) {
      line.error = static_cast<std::int32_t>(errors_.size());
      errors_.push_back(std::move(e));
    };
    if (auto e = cells.integer(t.isub, kSubstationFields[current_].isub_name, false, line.isub)) {
      // A substation fails where it comes; a child row is never written.
      if (current_ == kSub) fail(std::move(*e));
      return;
    }
    line.grouped = true;
    std::size_t form = 0;
    if (current_ == kTerminal) {
      std::int64_t j = 0, k = 0;
      if (auto e = cells.integer(t.jbus, "subterm.jbus", true, j)) return fail(std::move(*e));
      if (auto e = cells.integer(t.kbus, "subterm.kbus", true, k)) return fail(std::move(*e));
      form = (j != 0 ? 1 : 0) + (k != 0 ? 2 : 0);
    }
    line.begin = t.text.size();
    std::size_t substitutions = 0;
    if (text_ ? !cells.render(t.text, t.plans[form], substitutions)
              : !cells.count_altered(t.plans[form], substitutions)) {
      std::string& text = scratch_;
      text.clear();
      bool first = true;
      for (const PlanCell& p : t.plans[form]) {
        if (!first) text += ", ";
        first = false;
        if (auto e = cells.append(text, p, table, substitutions)) return fail(std::move(*e));
      }
      if (text_) t.text += text;
    }
    line.end = t.text.size();
    line.substitutions = static_cast<std::uint32_t>(substitutions);
    // A record numbered 0 (a terminal at bus 0, a node 0) as `leading`
    // writes it.
    line.zero = line.end > line.begin && t.text.data()[line.begin] == '0' &&
                (line.end == line.begin + 1 || t.text.data()[line.begin + 1] == ',');
  }

  bool text_;
  Table tables_[kTables];
  TableKind current_ = kOther;
  // Out of line, so that taking a cell saves no registers.
  [[gnu::noinline]] void more_cells() {
    cells_.resize(std::max<std::size_t>(16, 2 * cells_.size()));
    room_ = cells_.size();
  }

  std::vector<psse_rawx::SinkCell> cells_;
  std::size_t room_ = 0;  // cells_.size()
  std::size_t count_ = 0;
  std::vector<TxError> errors_;
  std::string scratch_;  // a line made cell by cell
};

// The notes of the substation tables alone, for a revision that writes no
// block: the quoted fields altered and whether the tables hold substations,
// as the lines made without text would give them. Where a row would fail
// (or takes a road those lines type apart), the sink says so, and the
// tables are made again as lines, whose walk tells that failure.
class SubstationNotes final : public psse_rawx::TableSink {
  // Whether a quoted text holds a quote or a line break: one pass over its
  // bytes rather than a search of the three per byte.
  static bool needs_substitution(std::string_view text) {
    bool bad = false;
    for (const char ch : text) bad = bad || ch == '\'' || ch == '\n' || ch == '\r';
    return bad;
  }

 public:
  bool notes_only() const override { return true; }
  void begin_table(std::string_view name, const std::vector<std::string_view>& fields) override {
    const SubstationFields* table = nullptr;
    for (const SubstationFields& t : kSubstationFields)
      if (name == t.name) table = &t;
    known_ = table != nullptr;
    sub_ = table == &kSubstationFields[0];
    rows_ = 0;
    columns_.assign(fields.size(), Column::kPlain);
    if (!known_) return;
    const bool terminal = table->name == "subterm";
    for (std::size_t f = 0; f < fields.size(); ++f) {
      const std::string_view field = fields[f];
      if (std::find(table->strings.begin(), table->strings.end(), field) != table->strings.end())
        columns_[f] = Column::kQuoted;
      else if (field == "isub")
        columns_[f] = Column::kNumber;
      else if (terminal && (field == "jbus" || field == "kbus"))
        columns_[f] = Column::kOptionalNumber;
    }
  }
  void row(Value::Array&) override { failed_ = true; }
  void begin_row() override { at_ = 0; }
  void cell(const psse_rawx::SinkCell& c) override {
    using K = psse_rawx::SinkCell::Kind;
    if (!known_) return;
    const Column column = at_ < columns_.size() ? columns_[at_] : Column::kPlain;
    ++at_;
    switch (column) {
      case Column::kQuoted:
        if (c.kind == K::Text)
          altered_ += needs_substitution(c.text) ? 1 : 0;
        else if (c.kind != K::Null)
          failed_ = true;
        return;
      case Column::kNumber:
      case Column::kOptionalNumber: {
        constexpr std::int64_t kExact = std::int64_t{1} << 53;
        const bool exact = (c.kind == K::Int && c.i >= -kExact && c.i <= kExact) ||
                           (c.kind == K::UInt && c.u <= std::uint64_t{kExact}) ||
                           (c.kind == K::Null && column == Column::kOptionalNumber);
        failed_ = failed_ || !exact;
        return;
      }
      case Column::kPlain:
        failed_ = failed_ || c.kind == K::Text;
        return;
    }
  }
  void end_row() override { ++rows_; }
  void row_cells(std::span<const psse_rawx::SinkCell> cells) override {
    begin_row();
    for (const psse_rawx::SinkCell& c : cells) cell(c);
    end_row();
  }
  void end_table(bool keep_empty) override {
    if (sub_) has_substations_ = keep_empty || rows_ != 0;
    known_ = sub_ = false;
  }

  bool failed() const { return failed_; }
  bool has_substations() const { return has_substations_; }
  std::size_t altered() const { return altered_; }

 private:
  enum class Column : std::uint8_t { kPlain, kQuoted, kNumber, kOptionalNumber };
  std::vector<Column> columns_;
  bool known_ = false, sub_ = false;
  std::size_t at_ = 0, rows_ = 0, altered_ = 0;
  bool has_substations_ = false, failed_ = false;
};

// ------------------------------------------------------------ column tables
// Each record line is written from a table of its columns: name, when it
// is written, format, and how its value is formed from the row of values
// prepared for the record. The tables of the sections the reader reads by
// layout are checked against those layouts.

template <class Text>
std::string_view text_or_empty(const Text& t) {
  return t ? std::string_view(*t) : std::string_view();
}
// A JSON integer code in the signed 64-bit range, else the default.
std::int64_t owner_code(const Value* v, std::int64_t fallback) {
  return json_i64(v).value_or(fallback);
}
double extra_real(const net::Extras& e, std::string_view key) {
  return json_finite(extra(e, key)).value_or(0.0);
}
std::int64_t extra_code(const net::Extras& e, std::string_view key) {
  return json_i64(extra(e, key)).value_or(1);
}
// The ownership fields of a branch, transformer or generator: O1..O4 codes,
// F1..F4 fractions.
struct Ownership {
  std::array<std::int64_t, 4> o{1, 0, 0, 0};
  std::array<double, 4> f{1.0, 1.0, 1.0, 1.0};
};
template <class Row>
constexpr std::tuple kOwnershipColumns{
    col::code("o1", [](const Row& r) { return r.own.o[0]; }),
    col::real("f1", [](const Row& r) { return r.own.f[0]; }),
    col::code("o2", [](const Row& r) { return r.own.o[1]; }),
    col::real("f2", [](const Row& r) { return r.own.f[1]; }),
    col::code("o3", [](const Row& r) { return r.own.o[2]; }),
    col::real("f3", [](const Row& r) { return r.own.f[2]; }),
    col::code("o4", [](const Row& r) { return r.own.o[3]; }),
    col::real("f4", [](const Row& r) { return r.own.f[3]; }),
};

struct BusRow {
  const net::Bus& b;
  net::BusType kind;  // the code written
};
constexpr std::tuple kBusColumns{
    col::leading("ibus", [](const BusRow& r) { return r.b.id; }),
    col::padded("name", [](const BusRow& r) { return text_or_empty(r.b.name); }),
    col::real("baskv", [](const BusRow& r) { return r.b.base_kv; }),
    col::code("ide", [](const BusRow& r) { return static_cast<std::int64_t>(r.kind); }),
    col::count("area", [](const BusRow& r) { return r.b.area; }),
    col::count("zone", [](const BusRow& r) { return r.b.zone; }),
    col::code("owner",
              [](const BusRow& r) { return owner_code(extra(r.b.extras, "psse_owner"), 1); }),
    col::real("vm", [](const BusRow& r) { return r.b.vm; }),
    col::real("va", [](const BusRow& r) { return r.b.va; }),
    col::real("nvhi", [](const BusRow& r) { return r.b.vmax; }),
    col::real("nvlo", [](const BusRow& r) { return r.b.vmin; }),
    col::real("evhi", [](const BusRow& r) { return r.b.evhi.value_or(r.b.vmax); }),
    col::real("evlo", [](const BusRow& r) { return r.b.evlo.value_or(r.b.vmin); }),
};
static_assert(follows(kBusColumns, record_conditions(33), kBusLayout, kBusNames));

// The extras a load record reads, by name in byte order; those of the
// load being written are looked up once.
enum LoadKey : std::size_t {
  kLoadId, kLoadArea, kLoadFlagstatus, kLoadIntrpt, kLoadIp, kLoadIq, kLoadLoadtype,
  kLoadOwner, kLoadPdgen, kLoadPl, kLoadQdgen, kLoadQl, kLoadScal, kLoadYp, kLoadYq,
  kLoadZone, kLoadKeys
};
constexpr std::array<std::string_view, kLoadKeys> kLoadKeyNames{
    "id",          "psse_area",  "psse_flagstatus", "psse_intrpt", "psse_ip",
    "psse_iq",     "psse_loadtype", "psse_owner",   "psse_pdgen",  "psse_pl",
    "psse_qdgen",  "psse_ql",    "psse_scal",       "psse_yp",     "psse_yq",
    "psse_zone"};
static_assert(std::is_sorted(kLoadKeyNames.begin(), kLoadKeyNames.end()));
using LoadExtras = std::array<const Value*, kLoadKeys>;

// The constant power, current and admittance parts of a load.
struct LoadParts {
  double pl = 0, ql = 0, ip = 0, iq = 0, yp = 0, yq = 0;
  const net::LoadZip* zip = nullptr;
};

struct LoadRow {
  const net::Load& l;
  const std::string& id;
  std::uint64_t area, zone;
  const LoadParts& parts;
  std::int64_t scal;
  const LoadExtras& x;
  // LOADTYPE: the ZIP model's load type, else the kept one.
  std::string load_type() const {
    if (parts.zip != nullptr && parts.zip->load_type) return std::to_string(*parts.zip->load_type);
    if (auto s = text_of(x[kLoadLoadtype])) return std::string(*s);
    return {};
  }
};
// PL..YQ in the record's order.
constexpr std::array<double LoadParts::*, 6> kLoadPartFields{
    &LoadParts::pl, &LoadParts::ql, &LoadParts::ip, &LoadParts::iq, &LoadParts::yp, &LoadParts::yq};
// The distributed generation fields from revision 34, the load type from 35.
constexpr auto kLoadColumns = joined(
    std::tuple{
        col::leading("ibus", [](const LoadRow& r) { return r.l.bus; }),
        col::identity("loadid", [](const LoadRow& r) { return std::string_view(r.id); }),
        col::flag("stat", [](const LoadRow& r) { return r.l.in_service; }),
        col::count("area", [](const LoadRow& r) { return r.area; }),
        col::count("zone", [](const LoadRow& r) { return r.zone; }),
    },
    col::real(names_from<6>(kLoadNames, static_cast<std::size_t>(LoadCol::pl)),
              [](const LoadRow& r, std::size_t k) { return r.parts.*kLoadPartFields[k]; }),
    std::tuple{
        col::code("owner", [](const LoadRow& r) { return owner_code(r.x[kLoadOwner], 1); }),
        col::code("scale", [](const LoadRow& r) { return r.scal; }),
        col::code("intrpt", [](const LoadRow& r) { return owner_code(r.x[kLoadIntrpt], 0); }),
    },
    col::real(std::array<std::string_view, 2>{"dgenp", "dgenq"},
              [](const LoadRow& r, std::size_t k) {
                return json_finite(r.x[k == 0 ? kLoadPdgen : kLoadQdgen]).value_or(0.0);
              },
              kFrom34),
    std::tuple{
        col::code("dgenm", [](const LoadRow& r) { return owner_code(r.x[kLoadFlagstatus], 0); },
                  kFrom34),
        col::quoted("loadtype", [](const LoadRow& r) { return r.load_type(); }, kFrom35),
    });
static_assert(follows(kLoadColumns, record_conditions(33), kLoadLayout, kLoadNames,
                      kLoadLayout.at(LoadCol::dgenp)));
static_assert(follows(kLoadColumns, record_conditions(34), kLoadLayout, kLoadNames,
                      kLoadLayout.at(LoadCol::loadtype)));
static_assert(follows(kLoadColumns, record_conditions(35), kLoadLayout, kLoadNames));

struct FixedShuntRow {
  const net::Shunt& s;
  const std::string& id;
};
constexpr std::tuple kFixedShuntColumns{
    col::leading("ibus", [](const FixedShuntRow& r) { return r.s.bus; }),
    col::identity("shntid", [](const FixedShuntRow& r) { return std::string_view(r.id); }),
    col::flag("stat", [](const FixedShuntRow& r) { return r.s.in_service; }),
    col::real("gl", [](const FixedShuntRow& r) { return r.s.g; }),
    col::real("bl", [](const FixedShuntRow& r) { return r.s.b; }),
};
static_assert(follows(kFixedShuntColumns, record_conditions(33), kFixedShuntLayout,
                      kFixedShuntNames));

// The values of a generator record that its unit does not hold as they are
// written: retained fields (or their defaults), the regulated bus and node,
// the scheduled voltage.
struct GenRow {
  const net::Generator& g;
  const std::string& id;
  BusNode reg;
  double vs = 0;
  std::array<double, 5> machine{};  // ZR, ZX, RT, XT, GTAP
  double rmpct = 0, wpf = 0;
  std::int64_t baslod = 0, wmod = 0;
  Ownership own{};
};
// NREG and BASLOD from revision 35.
constexpr auto kGenColumns = joined(
    std::tuple{
        col::leading("ibus", [](const GenRow& r) { return r.g.bus; }),
        col::identity("machid", [](const GenRow& r) { return std::string_view(r.id); }),
        col::real("pg", [](const GenRow& r) { return r.g.pg; }),
        col::real("qg", [](const GenRow& r) { return r.g.qg; }),
        col::real("qt", [](const GenRow& r) { return r.g.qmax; }),
        col::real("qb", [](const GenRow& r) { return r.g.qmin; }),
        col::real("vs", [](const GenRow& r) { return r.vs; }),
        col::count("ireg", [](const GenRow& r) { return r.reg.bus; }),
        col::code("nreg", [](const GenRow& r) { return r.reg.node; }, kFrom35),
        col::real("mbase", [](const GenRow& r) { return r.g.mbase; }),
    },
    col::real(names_from<5>(kGenNames, static_cast<std::size_t>(GenCol::zr)),
              [](const GenRow& r, std::size_t k) { return r.machine[k]; }),
    std::tuple{
        col::flag("stat", [](const GenRow& r) { return r.g.in_service; }),
        col::real("rmpct", [](const GenRow& r) { return r.rmpct; }),
        col::real("pt", [](const GenRow& r) { return r.g.pmax; }),
        col::real("pb", [](const GenRow& r) { return r.g.pmin; }),
        col::code("baslod", [](const GenRow& r) { return r.baslod; }, kFrom35),
    },
    kOwnershipColumns<GenRow>,
    std::tuple{
        col::code("wmod", [](const GenRow& r) { return r.wmod; }),
        col::real("wpf", [](const GenRow& r) { return r.wpf; }),
    });
static_assert(follows(kGenColumns, record_conditions(33), kGenLayout33, kGenNames));
static_assert(follows(kGenColumns, record_conditions(35), kGenLayout35, kGenNames));

// The values of a branch record its branch does not hold as they are
// written: the charging split into B and the line shunts, the kept fields,
// RATE4..RATE12.
struct BranchRow {
  const net::Branch& b;
  const std::string& ckt;
  double B = 0;
  std::array<double, 4> shunts{};  // GI, BI, GJ, BJ
  std::int64_t met = 1;
  double len = 0;
  Ownership own{};
  std::array<double, 9> slots{};
};
// NAME and RATE4..RATE12 from revision 34.
constexpr auto kBranchColumns = joined(
    std::tuple{
        col::leading("ibus", [](const BranchRow& r) { return r.b.from; }),
        col::count("jbus", [](const BranchRow& r) { return r.b.to; }),
        col::identity("ckt", [](const BranchRow& r) { return std::string_view(r.ckt); }),
        col::real("rpu", [](const BranchRow& r) { return r.b.r; }),
        col::real("xpu", [](const BranchRow& r) { return r.b.x; }),
        col::real("bpu", [](const BranchRow& r) { return r.B; }),
        col::padded("name", [](const BranchRow& r) { return text_or_empty(r.b.name); },
                    kFrom34),
        col::real("rate1", [](const BranchRow& r) { return r.b.rate_a; }),
        col::real("rate2", [](const BranchRow& r) { return r.b.rate_b; }),
        col::real("rate3", [](const BranchRow& r) { return r.b.rate_c; }),
    },
    col::real(names_from<9>(kBranchNames, static_cast<std::size_t>(BranchCol::rate4)),
              [](const BranchRow& r, std::size_t k) { return r.slots[k]; }, kFrom34),
    col::real(names_from<4>(kBranchNames, static_cast<std::size_t>(BranchCol::gi)),
              [](const BranchRow& r, std::size_t k) { return r.shunts[k]; }),
    std::tuple{
        col::flag("stat", [](const BranchRow& r) { return r.b.in_service; }),
        col::code("met", [](const BranchRow& r) { return r.met; }),
        col::real("len", [](const BranchRow& r) { return r.len; }),
    },
    kOwnershipColumns<BranchRow>);
static_assert(follows(kBranchColumns, record_conditions(33), kBranchLayout33, kBranchNames));
static_assert(follows(kBranchColumns, record_conditions(34), kBranchLayout35, kBranchNames));

struct SwitchRow {
  const net::Switch& s;
  const std::string& ckt;
};
// The extras kept from a switching device record.
constexpr std::array<std::string_view, 11> kSwitchRateKeys{
    "psse_rate2", "psse_rate3", "psse_rate4",  "psse_rate5",  "psse_rate6", "psse_rate7",
    "psse_rate8", "psse_rate9", "psse_rate10", "psse_rate11", "psse_rate12"};
constexpr std::array<std::string_view, 3> kSwitchCodeKeys{"psse_nstat", "psse_met", "psse_stype"};
// Revision 35 alone has the section.
constexpr auto kSwitchColumns = joined(
    std::tuple{
        col::leading("ibus", [](const SwitchRow& r) { return r.s.from; }),
        col::count("jbus", [](const SwitchRow& r) { return r.s.to; }),
        col::identity("ckt", [](const SwitchRow& r) { return std::string_view(r.ckt); }),
        col::real("xpu", [](const SwitchRow& r) { return extra_real(r.s.extras, "psse_xpu"); }),
        col::real("rate1", [](const SwitchRow& r) { return r.s.thermal_rating.value_or(0.0); }),
    },
    col::real(names_from<11>(kSwitchNames, static_cast<std::size_t>(SwitchCol::rate2)),
              [](const SwitchRow& r, std::size_t k) {
                return extra_real(r.s.extras, kSwitchRateKeys[k]);
              }),
    std::tuple{col::flag("stat", [](const SwitchRow& r) { return r.s.closed; })},
    col::code(std::array<std::string_view, 3>{"nstat", "met", "stype"},
              [](const SwitchRow& r, std::size_t k) {
                return extra_code(r.s.extras, kSwitchCodeKeys[k]);
              }),
    std::tuple{
        col::quoted("name", [](const SwitchRow& r) {
          return extra_text(r.s.extras, "psse_name").value_or(std::string_view());
        }),
    });
static_assert(follows(kSwitchColumns, record_conditions(35), kSwitchLayout, kSwitchNames));

constexpr std::tuple kAreaColumns{
    col::leading("iarea", [](const net::Area& a) { return a.number; }),
    col::count("isw", [](const net::Area& a) { return a.slack_bus.value_or(0); }),
    col::real("pdes", [](const net::Area& a) { return a.net_interchange; }),
    col::real("ptol", [](const net::Area& a) { return a.tolerance; }),
    col::padded("arname", [](const net::Area& a) { return text_or_empty(a.name); }),
};
static_assert(follows(kAreaColumns, record_conditions(33), kAreaLayout, kAreaNames));

// The first line of a transformer record, of two windings (KBUS 0) or
// three: the magnetizing admittance at the winding 1 bus.
struct TransformerRow {
  std::uint64_t i = 0, j = 0, k = 0;
  const std::string& ckt;
  std::array<double, 2> mag{};
  std::int64_t nmetr = 2;
  std::string_view name{};
  std::int64_t stat = 1;
  Ownership own{};
  std::string_view vecgrp{};
  std::int64_t zcod = 0;
};
// ZCOD from revision 35.
constexpr auto kTransformerColumns = joined(
    std::tuple{
        col::leading("ibus", [](const TransformerRow& r) { return r.i; }),
        col::count("jbus", [](const TransformerRow& r) { return r.j; }),
        col::count("kbus", [](const TransformerRow& r) { return r.k; }),
        col::identity("ckt", [](const TransformerRow& r) { return std::string_view(r.ckt); }),
    },
    col::raw(std::array<std::string_view, 3>{"cw", "cz", "cm"},
             [](const TransformerRow&, std::size_t) { return std::string_view("1"); }),
    col::real(std::array<std::string_view, 2>{"mag1", "mag2"},
              [](const TransformerRow& r, std::size_t k) { return r.mag[k]; }),
    std::tuple{
        col::code("nmetr", [](const TransformerRow& r) { return r.nmetr; }),
        col::padded("name", [](const TransformerRow& r) { return r.name; }),
        col::code("stat", [](const TransformerRow& r) { return r.stat; }),
    },
    kOwnershipColumns<TransformerRow>,
    std::tuple{
        col::padded("vecgrp", [](const TransformerRow& r) { return r.vecgrp; }),
        col::code("zcod", [](const TransformerRow& r) { return r.zcod; }, kFrom35),
    });

// The second line: the impedances of the winding pairs 1-2 (the only one
// of two windings), 2-3 and 3-1 with their bases, and the star point's
// voltage of three windings.
struct ImpedanceRow {
  std::array<double, 9> z{};  // R, X and SBASE of each pair
  double vmstar = 1.0, anstar = 0.0;
};
constexpr auto kImpedanceColumns = joined(
    col::real(std::array<std::string_view, 3>{"r1_2", "x1_2", "sbase1_2"},
              [](const ImpedanceRow& r, std::size_t k) { return r.z[k]; }),
    col::real(
        std::array<std::string_view, 6>{"r2_3", "x2_3", "sbase2_3", "r3_1", "x3_1", "sbase3_1"},
        [](const ImpedanceRow& r, std::size_t k) { return r.z[3 + k]; }, kThreeWindings),
    std::tuple{
        col::real("vmstar", [](const ImpedanceRow& r) { return r.vmstar; }, kThreeWindings),
        col::real("anstar", [](const ImpedanceRow& r) { return r.anstar; }, kThreeWindings),
    });

// The control columns of a winding line (COD..CNXA).
struct WindingControlFields {
  std::int64_t cod = 0, cont = 0;
  std::int32_t node = 0;
  double rma = 1.1, rmi = 0.9, vma = 1.1, vmi = 0.9;
  std::uint64_t ntp = 33;
  std::int64_t tab = 0;
  double cr = 0.0, cx = 0.0, cnxa = 0.0;
};
// A winding line: its ratio, nominal voltage (written "0" for the first
// winding of two), angle, ratings and control.
struct WindingRow {
  double windv = 1.0;
  KeptReal nomv{};
  double ang = 0.0;
  std::array<double, 12> rates{};
  WindingControlFields c{};
};
// RATE4..RATE12 and NODE from revision 34.
constexpr auto kWindingColumns = joined(
    std::tuple{
        col::real("windv", [](const WindingRow& r) { return r.windv; }),
        col::kept("nomv", [](const WindingRow& r) { return r.nomv; }),
        col::real("ang", [](const WindingRow& r) { return r.ang; }),
    },
    col::real(names_from<3>(kBranchNames, static_cast<std::size_t>(BranchCol::rate1)),
              [](const WindingRow& r, std::size_t k) { return r.rates[k]; }),
    col::real(names_from<9>(kBranchNames, static_cast<std::size_t>(BranchCol::rate4)),
              [](const WindingRow& r, std::size_t k) { return r.rates[3 + k]; }, kFrom34),
    std::tuple{
        col::code("cod", [](const WindingRow& r) { return r.c.cod; }),
        col::code("cont", [](const WindingRow& r) { return r.c.cont; }),
        col::code("node", [](const WindingRow& r) { return r.c.node; }, kFrom34),
        col::real("rma", [](const WindingRow& r) { return r.c.rma; }),
        col::real("rmi", [](const WindingRow& r) { return r.c.rmi; }),
        col::real("vma", [](const WindingRow& r) { return r.c.vma; }),
        col::real("vmi", [](const WindingRow& r) { return r.c.vmi; }),
        col::count("ntp", [](const WindingRow& r) { return r.c.ntp; }),
        col::code("tab", [](const WindingRow& r) { return r.c.tab; }),
        col::real("cr", [](const WindingRow& r) { return r.c.cr; }),
        col::real("cx", [](const WindingRow& r) { return r.c.cx; }),
        col::real("cnxa", [](const WindingRow& r) { return r.c.cnxa; }),
    });

// The first line of a two-terminal DC line, before its control tail.
struct DcLineRow {
  std::string_view name;
  std::int64_t mdc = 0;
  double rdc = 0.0, setvl = 0.0, vschd = 0.0;
};
constexpr std::tuple kDcLineColumns{
    col::quoted("name", [](const DcLineRow& r) { return r.name; }),
    col::code("mdc", [](const DcLineRow& r) { return r.mdc; }),
    col::real("rdc", [](const DcLineRow& r) { return r.rdc; }),
    col::real("setvl", [](const DcLineRow& r) { return r.setvl; }),
    col::real("vschd", [](const DcLineRow& r) { return r.vschd; }),
};

// The first line of a VSC DC line, before its control tail.
constexpr std::tuple kVscLineColumns{
    col::quoted("name", [](const VscRecord& r) { return std::string_view(r.name); }),
    col::code("mdc", [](const VscRecord& r) { return r.mdc; }),
    col::real("rdc", [](const VscRecord& r) { return r.rdc; }),
};
// A VSC converter line made from the link: the fields a link does not hold
// take the format's defaults. NREG from revision 35.
constexpr auto kVscConverterColumns = joined(
    std::tuple{
        col::leading("ibus", [](const VscConverterFields& c) { return c.bus; }),
        col::code("type", [](const VscConverterFields& c) { return c.type; }),
        col::code("mode", [](const VscConverterFields& c) { return c.mode; }),
        col::real("dcset", [](const VscConverterFields& c) { return c.dcset; }),
        col::real("acset", [](const VscConverterFields& c) { return c.acset; }),
        col::real("aloss", [](const VscConverterFields& c) { return c.aloss; }),
    },
    col::raw(std::array<std::string_view, 2>{"bloss", "minloss"},
             [](const VscConverterFields&, std::size_t) { return std::string_view("0.0"); }),
    std::tuple{
        col::real("smax", [](const VscConverterFields& c) { return c.smax; }),
        col::raw("imax", [](const VscConverterFields&) { return std::string_view("0.0"); }),
        col::raw("pwf", [](const VscConverterFields&) { return std::string_view("1.0"); }),
        col::real("maxq", [](const VscConverterFields& c) { return c.maxq; }),
        col::real("minq", [](const VscConverterFields& c) { return c.minq; }),
        col::raw("vsreg", [](const VscConverterFields&) { return std::string_view("0"); }),
        col::raw("nreg", [](const VscConverterFields&) { return std::string_view("0"); },
                 kFrom35),
        col::raw("rmpct", [](const VscConverterFields&) { return std::string_view("100.0"); }),
    });

// A FACTS device's fields before its retained tail: a shunt-only device
// (J 0); a retained value that reads back to the compensator's is written
// as it was read.
struct FactsRow {
  std::string_view name;
  std::uint64_t bus = 0;
  std::string_view mode, pdes;
  KeptReal qdes{}, vset{}, shmx{};
};
constexpr std::tuple kFactsColumns{
    col::quoted("name", [](const FactsRow& r) { return r.name; }),
    col::count("ibus", [](const FactsRow& r) { return r.bus; }),
    col::raw("jbus", [](const FactsRow&) { return std::string_view("0"); }),
    col::raw("mode", [](const FactsRow& r) { return r.mode; }),
    col::raw("pdes", [](const FactsRow& r) { return r.pdes; }),
    col::kept("qdes", [](const FactsRow& r) { return r.qdes; }),
    col::kept("vset", [](const FactsRow& r) { return r.vset; }),
    col::kept("shmx", [](const FactsRow& r) { return r.shmx; }),
};

// A switched shunt's fields before its blocks. The identifier and NREG
// from revision 35.
struct SwitchedShuntRow {
  const net::Shunt& s;
  const net::SwitchedShuntControl& c;
  std::string_view id;
  std::int64_t modsw = 0, adjm = 0;
  BusNode reg{};
};
constexpr std::tuple kSwitchedShuntColumns{
    col::leading("ibus", [](const SwitchedShuntRow& r) { return r.s.bus; }),
    col::identity("shntid", [](const SwitchedShuntRow& r) { return r.id; }, kFrom35),
    col::code("modsw", [](const SwitchedShuntRow& r) { return r.modsw; }),
    col::code("adjm", [](const SwitchedShuntRow& r) { return r.adjm; }),
    col::flag("stat", [](const SwitchedShuntRow& r) { return r.s.in_service; }),
    col::real("vswhi", [](const SwitchedShuntRow& r) { return r.c.vhigh; }),
    col::real("vswlo", [](const SwitchedShuntRow& r) { return r.c.vlow; }),
    col::count("swreg", [](const SwitchedShuntRow& r) { return r.reg.bus; }),
    col::code("nreg", [](const SwitchedShuntRow& r) { return r.reg.node; }, kFrom35),
    col::real("rmpct", [](const SwitchedShuntRow& r) { return r.c.rmpct; }),
    col::quoted("rmidnt", [](const SwitchedShuntRow& r) {
      return extra_text(r.s.extras, "psse_rmidnt").value_or(std::string_view());
    }),
    col::real("binit", [](const SwitchedShuntRow& r) { return r.s.b; }),
};

class RawWriter {
 public:
  // A node's number is the one `numbers` gives it, where given.
  RawWriter(const net::BalancedNetwork& network, std::uint32_t revision, bool emission,
            LossReport& losses, NotePlace& notes, const NodeNumbers* numbers)
      : net_(network),
        numbers_(numbers),
        losses_(losses),
        notes_(notes),
        rev_(revision),
        when_(record_conditions(revision)),
        emission_(emission),
        regulating_(network, numbers),
        retained_(network) {
    if (network->detailed_connectivity) {
      for (const auto& m : (*network->detailed_connectivity)->component_metadata) {
        if (m.component.component_type() == net::kGeneratorType)
          generator_retained_.emplace(std::string(m.component.local_id()), &m.properties);
      }
    }
  }

  WriterOutput run() {
    const auto& n = net_.body();
    out_.reserve(4096 + n.buses->size() * 110 + n.loads->size() * 110 + n.shunts->size() * 40 +
                 n.generators->size() * 260 + n.branches->size() * 260 + n.switches->size() * 160 +
                 n.areas->size() * 50 + substation_room());
    // The element keys the substation tables read, noted as the records
    // are written.
    if (emission_ && net_->detailed_connectivity) {
      keys_.emplace();
      auto& rows = keys_->rows;
      rows[kKeyLoad].reserve(n.loads->size());
      const auto switched = static_cast<std::size_t>(
          std::count_if(n.shunts->begin(), n.shunts->end(),
                        [](const net::Shunt& s) { return s.control.has_value(); }));
      rows[kKeyFixshunt].reserve(n.shunts->size() - switched);
      rows[kKeyGenerator].reserve(n.generators->size());
      const auto windings = static_cast<std::size_t>(std::count_if(
          n.branches->begin(), n.branches->end(), [](const auto& b) { return is_transformer(b); }));
      rows[kKeyAcline].reserve(n.branches->size() - windings + (rev_ < 35 ? n.switches->size() : 0));
      rows[kKeyTransformer].reserve(windings + n.transformers_3w->size());
      rows[kKeySwshunt].reserve(switched);
    }
    header();
    if (rev_ >= 34) system_wide();
    find_held_output_buses();
    buses();
    loads();
    fixed_shunts();
    generators();
    branches();
    switches();
    transformers();
    areas();
    two_terminal_dc();
    vsc_dc();
    close_keys(kKeyVscdc);
    line("0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA");
    line("0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA");
    line("0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA");
    line("0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA");
    line("0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA");
    line("0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA");
    line("0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA");
    facts();
    line("0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA");
    open_keys(kKeySwshunt);
    switched_shunts();
    close_keys(kKeySwshunt);
    line("0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA");
    line("0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA");
    const bool detailed = emission_ && net_->detailed_connectivity;
    if (rev_ >= 34) {
      std::optional<SubstationBlock> block;
      if (detailed) block = substation_block();
      line("0 / END OF INDUCTION MACHINE DATA, BEGIN SUBSTATION DATA");
      if (block) rec_.numbered_zero += write_substation_block(*block, &out_).value_or(0);
      line("0 / END OF SUBSTATION DATA");
    } else {
      // The block's notes alone.
      const bool dropped = detailed && substation_notes();
      line("0 / END OF INDUCTION MACHINE DATA");
      if (dropped)
        note(WriterKind::RecordDropped,
             "detailed substation connectivity dropped: PSS/E revision 33 has no substation data "
             "block");
    }
    if (substations_absent_) note_boundary_lines();
    line("Q");
    summary();
    WriterOutput result;
    result.bytes = out_.take();
    return result;
  }

 private:
  // ------------------------------------------------------------ substations
  // About the room the substation block takes (none where it is not written).
  std::size_t substation_room() const {
    if (!emission_ || rev_ < 34 || !net_->detailed_connectivity) return 0;
    const auto& dc = **net_->detailed_connectivity;
    return dc.substations.size() * 240 + dc.connectivity_nodes.size() * 48 +
           dc.switches.size() * 64 + dc.terminals.size() * 32;
  }

  // The node-breaker tables from the detailed connectivity, named by the
  // element records written above, as record lines ready to be put
  // together. Nothing when the tables cannot be made (the loss is noted)
  // or hold no substation.
  struct SubstationBlock {
    explicit SubstationBlock(bool text) : lines(text) {}
    SubstationLines lines;
    collect::FindingCollector notes;
  };
  // The node-breaker tables given to `sink`, with their notes, or the
  // failure that leaves them unmade.
  std::optional<TxError> substation_tables(psse_rawx::TableSink& sink,
                                           collect::FindingCollector& notes) {
    if (keys_ && noted_keys_read_as_written())
      return psse_rawx::write_substations(sink, keys_->rows, net_, notes, numbers_);
    auto sections = psse_rawx::split_raw_sections(out_.view());
    if (!sections) return sections.error();
    auto lines = psse_rawx::identity_lines_from_raw(sections.value());
    if (!lines) return lines.error();
    // The element records as rows of keys, read straight from their lines;
    // through the tables a RAWX writer makes where a field is not plain.
    if (auto rows = psse_rawx::identity_rows_from_lines(lines.value(), rev_))
      return psse_rawx::write_substations(sink, *rows, net_, notes, numbers_);
    auto made = psse_rawx::identity_tables_from_lines(lines.value(), rev_);
    if (!made) return made.error();
    return psse_rawx::write_substations(sink, made.value(), net_, notes, numbers_);
  }
  // Revision 33 writes no block: its lines are made without text.
  std::optional<SubstationBlock> substation_block() {
    std::optional<SubstationBlock> block(std::in_place, rev_ >= 34);
    if (auto e = substation_tables(block->lines, block->notes)) return substation_failed(*e);
    if (!block->lines.has_substations()) {
      substations_absent_ = true;
      return std::nullopt;
    }
    return block;
  }
  // The notes of the block that revision 33 does not write, from a sink of
  // the notes alone; where the tables or a row of them fail, the block's
  // lines are made (without text) and walked, which names the failure the
  // block meets. True where the tables were made and hold substations.
  bool substation_notes() {
    SubstationNotes sink;
    collect::FindingCollector notes;
    if (substation_tables(sink, notes) || sink.failed()) {
      std::optional<SubstationBlock> block = substation_block();
      return block && write_substation_block(*block, nullptr);
    }
    if (!sink.has_substations()) {
      substations_absent_ = true;
      return false;
    }
    note_substituted(notes, sink.altered());
    note_findings(notes.findings, notes_);
    return true;
  }
  static void note_substituted(collect::FindingCollector& notes, std::size_t altered) {
    if (altered == 0) return;
    std::string message = std::to_string(altered);
    message +=
        " quoted PSS/E substation field(s) (`sub.name`, `subnode.name`, `subswd.swdid`/`name`, "
        "or `subterm.type`/`eqid`) contained a quote or line break; replaced with spaces";
    collect::push_finding(notes, codes::EMIT_PSSE_VALUE_SUBSTITUTED, std::move(message));
  }
  // The boundary lines of a hierarchy that no substation block carries:
  // their pairing keys, which no record states, named (the substation
  // block's own losses name them where it is written).
  void note_boundary_lines() {
    std::size_t n = 0;
    std::string first;
    for (const auto& bl : (*net_->detailed_connectivity)->boundary_lines) {
      if (!bl.pairing_key) continue;
      if (++n <= 5) first += (first.empty() ? "" : ", ") + std::string(bl.component.local_id());
    }
    if (n == 0) return;
    note(WriterKind::FieldDropped,
         std::to_string(n) +
             " boundary line(s): `pairing_key` dropped: a PSS/E .raw has no boundary line, and "
             "each stands as the branch, bus and injection of its boundary point (first: " +
             first + (n > 5 ? ", ...)" : ")"));
  }
  std::nullopt_t substation_failed(const TxError& e) {
    // The tables' own failure, without the framing of a read error.
    std::string why = e.display();
    if (const auto* r = e.get_if<tx_error::FormatRead>()) why = r->message;
    else if (const auto* w = e.get_if<tx_error::Emit>()) why = w->message;
    note(WriterKind::FieldDropped, "detailed connectivity dropped from PSS/E revision " +
                                       std::to_string(rev_) + " output: " + why);
    return std::nullopt;
  }
  // Appends the block to `out`, with its notes, giving the count of its
  // records numbered 0; nothing (and `out` as it was) when a record cannot
  // be written, the loss noted. Without `out`, the notes alone.
  std::optional<std::size_t> write_substation_block(SubstationBlock& block, OutText* out) {
    const std::size_t mark = out != nullptr ? out->size() : 0;
    std::size_t altered = 0, numbered_zero = 0;
    if (auto e = block.lines.assemble(out, altered, numbered_zero)) {
      if (out != nullptr) out->resize(mark);
      substation_failed(*e);
      return std::nullopt;
    }
    note_substituted(block.notes, altered);
    note_findings(block.notes.findings, notes_);
    return numbered_zero;
  }

  // ------------------------------------------------------------ element keys
  // The element records that name equipment, noted as they are written:
  // per table of `equipment_key_fields` a row per record, in text order,
  // as a reading of the text takes them (`identity_rows_from_lines`). The
  // rows stand for that reading where the noted records alone fill their
  // sections (each begins where the one before ended, the last ends the
  // section), every bus number reads as a plain number, every identifier is
  // printable ASCII without quotes or slashes, a record of three windings
  // names a third bus, and no other line of the text would open one of
  // those sections, end the reading, or stand for its header
  // (`noted_keys_read_as_written`); else the text is read again.
  static constexpr std::size_t kKeyTables = 8;
  enum KeyTable : std::size_t {
    kKeyLoad,
    kKeyFixshunt,
    kKeyGenerator,
    kKeyAcline,
    kKeyTransformer,
    kKeySwshunt,
    kKeyTwotermdc,
    kKeyVscdc
  };
  static constexpr std::array<std::string_view, kKeyTables> kKeySections = {
      "LOAD",   "FIXED SHUNT",    "GENERATOR",       "BRANCH",
      "TRANSFORMER", "SWITCHED SHUNT", "TWO-TERMINAL DC", "VSC DC LINE"};
  struct NotedKeys {
    psse_rawx::IdentityRows rows;
    std::array<std::size_t, kKeyTables> begin{}, end{}, at{};
    std::array<bool, kKeyTables> opened{}, closed{};
    bool exact = true;
    // Declared, so that the optional below may be made inside this class
    // (a compiler may not use the member initialisers before it is whole).
    NotedKeys() {}
  };
  // Where the text of section k begins (just written) and ends (about to be
  // ended).
  void open_keys(KeyTable k) {
    if (!keys_) return;
    keys_->begin[k] = keys_->at[k] = out_.size();
    keys_->opened[k] = true;
  }
  void close_keys(KeyTable k) {
    if (!keys_) return;
    keys_->end[k] = out_.size();
    keys_->closed[k] = true;
    keys_->exact = keys_->exact && keys_->at[k] == out_.size();
  }
  // A record of table k, written from `from` to the end of the text, of the
  // given buses and identifier (none: a record without one, read as "1").
  void note_key(KeyTable k, std::size_t from, std::initializer_list<std::uint64_t> buses,
                std::optional<std::string_view> id) {
    if (!keys_) return;
    NotedKeys& n = *keys_;
    n.exact = n.exact && from == n.at[k];
    n.at[k] = out_.size();
    psse_rawx::IdentityRow& row = n.rows[k].emplace_back();
    std::size_t i = 0;
    for (const std::uint64_t b : buses) {
      n.exact = n.exact && b <= kPlainBus;
      row.buses[i++] = b;
    }
    std::sort(row.buses.begin(), row.buses.end());
    std::string_view text;
    if (id) {
      for (const char c : *id) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e || c == '\'' || c == '"' || c == '/') n.exact = false;
      }
      text = core::text::trim(*id);
    }
    row.id = text.empty() ? std::string("1") : std::string(text);
  }
  // The largest bus number a reading takes as a plain number (15 digits).
  static constexpr std::uint64_t kPlainBus = 999'999'999'999'999;
  // Whether the noted rows are those a reading of the text gives: the
  // records fill their sections, and the lines of the text outside them
  // and the bus section are read as the reading reads them.
  bool noted_keys_read_as_written() const {
    const NotedKeys& n = *keys_;
    if (!n.exact) return false;
    for (std::size_t k = 0; k < kKeyTables; ++k)
      if (!n.opened[k] || !n.closed[k]) return false;
    // The text apart from the sections and the buses, in order.
    std::vector<std::pair<std::size_t, std::size_t>> skip;
    for (std::size_t k = 0; k < kKeyTables; ++k) skip.emplace_back(n.begin[k], n.end[k]);
    skip.emplace_back(buses_begin_, buses_end_);
    std::sort(skip.begin(), skip.end());
    const std::string_view text = out_.view();
    std::array<bool, kKeyTables> marked{};
    bool header = false, title = false;
    std::size_t from = 0;
    const auto read = [&](std::size_t a, std::size_t b) {
      while (a < b) {
        const auto lf = text.find('\n', a);
        const std::size_t end = lf == std::string_view::npos || lf >= b ? b : lf;
        std::string_view line = text.substr(a, end - a);
        a = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = psse_rawx::trim(line);
        if (!header) {
          header = !t.empty();
          continue;
        }
        if (!title) {
          title = true;
          continue;
        }
        if (t == "q" || t == "Q") return false;
        if (!t.empty() && (t.front() == '/' || t.front() == '@')) continue;
        const auto name = psse_rawx::section_marker_name(t);
        if (!name) continue;
        for (std::size_t k = 0; k < kKeyTables; ++k) {
          if (*name != kKeySections[k]) continue;
          // Only the line that opens the section's records.
          if (end + 1 != n.begin[k] || marked[k]) return false;
          marked[k] = true;
        }
      }
      return true;
    };
    for (const auto& [a, b] : skip) {
      if (a < from) return false;
      if (!read(from, a)) return false;
      from = b;
    }
    if (!read(from, text.size())) return false;
    return std::all_of(marked.begin(), marked.end(), [](bool m) { return m; });
  }

  // ------------------------------------------------------------ buses by number
  // The first and the last bus of a number (a checked network holds one):
  // a load takes the area and zone of the last, the other lookups read the
  // first. Indexed once, on the first lookup: the last bus of each number in
  // a word a bus, the first apart where a number repeats.
  struct BusAt {
    std::uint32_t first = 0, last = 0;
  };
  // The numbers are matched in a copy of them, not in the bus records,
  // which a lookup per record would otherwise fetch one by one.
  std::optional<BusAt> bus_at(net::BusNumber id) {
    if (!bus_index_made_) {
      const auto& buses = *net_->buses;
      bus_index_made_ = true;
      bus_numbers_.resize(buses.size());
      bus_kinds_.resize(buses.size());
      for (std::size_t i = 0; i < buses.size(); ++i) {
        bus_numbers_[i] = buses[i].id;
        bus_kinds_[i] = buses[i].kind;
      }
      bus_index_.size_for(buses.size());
      for (std::size_t i = 0; i < buses.size(); ++i) {
        const net::BusNumber n = bus_numbers_[i];
        const std::uint32_t before = bus_index_.enter_or_replace(
            core::table::mix(n), static_cast<std::uint32_t>(i),
            [&](std::uint32_t k) { return bus_numbers_[k] == n; });
        if (before != core::table::RecordIndex::kNone) first_of_repeated_.try_emplace(n, before);
      }
    }
    const std::uint32_t last = bus_index_.find(
        core::table::mix(id), [&](std::uint32_t k) { return bus_numbers_[k] == id; });
    if (last == core::table::RecordIndex::kNone) return std::nullopt;
    const std::uint32_t* first = first_of_repeated_.find(id);
    return BusAt{first ? *first : last, last};
  }
  std::optional<net::BusType> bus_kind(net::BusNumber id) {
    const std::optional<BusAt> at = bus_at(id);
    if (!at) return std::nullopt;
    return held_output_.contains(id) ? net::BusType::pq : bus_kinds_[at->first];
  }
  // The code a bus is written with: PQ where its units hold their output.
  net::BusType written_kind(const net::Bus& b) const {
    return held_output_.contains(b.id) ? net::BusType::pq : b.kind;
  }

  // Voltage-controlled buses with a generator that holds its reactive
  // output within a range (QT above QB) and none regulating: a PSS/E unit
  // at a terminal of code 2 reads back as regulating, so such a bus is
  // written with code 1. (A unit whose QT equals QB holds its output at
  // any terminal.)
  void find_held_output_buses() {
    std::unordered_map<net::BusNumber, bool> regulating;  // false: one holds its output
    for (const auto& g : *net_->generators) {
      if (g.voltage_regulation_on)
        regulating.insert_or_assign(g.bus, true);
      else if (!(g.qmax == g.qmin))
        regulating.try_emplace(g.bus, false);
    }
    for (const auto& b : *net_->buses)
      if (b.kind == net::BusType::pv)
        if (const auto it = regulating.find(b.id); it != regulating.end() && !it->second)
          held_output_.insert(b.id);
    if (!held_output_.empty())
      note(WriterKind::ValueSubstituted,
           std::to_string(held_output_.size()) +
               " bus(es) of type PV written with code 1: none of their generators regulates "
               "voltage, and a PSS/E unit at a terminal of code 2 reads back as regulating "
               "(first: bus " +
               std::to_string(*std::min_element(held_output_.begin(), held_output_.end())) + ")");
  }

  // ------------------------------------------------------------ output
  void line(std::string_view s) {
    out_ += s;
    out_ += '\n';
  }
  void note(WriterKind kind, std::string message) { notes_(kind, std::move(message)); }
  void note_entry(const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    notes_(entry, std::move(message));
  }

  // ------------------------------------------------------------ header
  void header() {
    const std::string name =
        text::replace_line_breaks(net_->name, {U'\'', U'/'}, U' ').value_or(net_->name);
    out_ += "0, ";
    out_ += number_text(net_->base_mva, kPlainNumber);
    rec_.sep();
    rec_.count(rev_);
    out_ += ", 0, ";
    out_ += rev_ >= 34 ? '1' : '0';
    rec_.sep();
    rec_.real(net_->base_frequency);
    out_ += "   / kelvane export: ";
    out_ += name;
    out_ += '\n';
    line(name);
    line("");
  }

  void system_wide() {
    if (const auto& s = net_->solver) {
      if (s->zero_impedance_threshold) {
        out_ += "GENERAL, THRSHZ=";
        rec_.real(*s->zero_impedance_threshold);
        out_ += '\n';
      }
      if (s->newton_tolerance || s->max_iterations) {
        out_ += "NEWTON";
        if (s->newton_tolerance) {
          out_ += ", TOLN=";
          rec_.real(*s->newton_tolerance);
        }
        if (s->max_iterations) {
          out_ += ", ITMXN=";
          rec_.count(*s->max_iterations);
        }
        out_ += '\n';
      }
      const std::array<std::pair<std::string_view, std::optional<bool>>, 5> flags{{
          {"ACTAPS", s->adjust_taps},
          {"AREAIN", s->adjust_area_interchange},
          {"PHSHFT", s->adjust_phase_shift},
          {"DCTAPS", s->adjust_dc_taps},
          {"SWSHNT", s->adjust_switched_shunt},
      }};
      bool any = false;
      for (const auto& [key, value] : flags) {
        if (!value) continue;
        out_ += any ? ", " : "SOLVER, ";
        any = true;
        out_ += key;
        out_ += '=';
        out_ += *value ? '1' : '0';
      }
      if (any) out_ += '\n';
    }
    line("0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  }

  // ------------------------------------------------------------ buses
  void buses() {
    buses_begin_ = out_.size();
    for (const auto& b : *net_->buses)
      put_record<kBusColumns>(rec_, BusRow{b, written_kind(b)}, when_);
    buses_end_ = out_.size();
    line("0 / END OF BUS DATA, BEGIN LOAD DATA");
    open_keys(kKeyLoad);
  }

  // ------------------------------------------------------------ loads
  // The extras of the load being written, looked up once.
  LoadExtras lx_{};

  std::string load_label(const net::Load& l, std::string_view id) {
    std::string m = "PSS/E load at bus ";
    m += std::to_string(l.bus);
    m += " id ";
    text::append_quoted(m, id);
    m += ": ";
    return m;
  }

  // PL..YQ: the parts of a ZIP model that sum to the load's p and q, else
  // the PSS/E parts kept as extras when they agree with p and q, else p and
  // q as constant power. A model the record cannot hold is noted.
  LoadParts load_parts(const net::Load& l, const std::string& id) {
    LoadParts parts{l.p, l.q};
    if (l.voltage_model) parts.zip = std::get_if<net::LoadZip>(&*l.voltage_model);
    if (const net::LoadZip* zip = parts.zip) {
      const double P = zip->p_constant_power + zip->p_constant_current + zip->p_constant_impedance;
      const double Q = zip->q_constant_power + zip->q_constant_current + zip->q_constant_impedance;
      if (agrees(P, l.p) && agrees(Q, l.q)) {
        parts = {zip->p_constant_power,     zip->q_constant_power,
                 zip->p_constant_current,   zip->q_constant_current,
                 zip->p_constant_impedance, zip->q_constant_impedance, zip};
        if (zip->v_nom)
          note(WriterKind::FieldDropped,
               load_label(l, id) + "nominal voltage has no load record field; dropped");
      } else {
        note(WriterKind::ValueSubstituted,
             load_label(l, id) +
                 "stale voltage model components did not match typed p/q; wrote typed p/q as "
                 "constant power");
      }
      return parts;
    }
    if (l.voltage_model && std::holds_alternative<net::LoadExponential>(*l.voltage_model)) {
      note(WriterKind::FieldDropped,
           load_label(l, id) +
               "exponential voltage model has no load record fields; wrote typed p/q as "
               "constant power");
      return parts;
    }
    static constexpr std::array<LoadKey, 6> keys{kLoadPl, kLoadQl, kLoadIp,
                                                 kLoadIq, kLoadYp, kLoadYq};
    bool any = false;
    for (auto k : keys) any = any || lx_[k] != nullptr;
    if (!any) return parts;
    parts.pl = json_finite(lx_[kLoadPl]).value_or(l.p);
    parts.ql = json_finite(lx_[kLoadQl]).value_or(l.q);
    parts.ip = json_finite(lx_[kLoadIp]).value_or(0.0);
    parts.iq = json_finite(lx_[kLoadIq]).value_or(0.0);
    parts.yp = json_finite(lx_[kLoadYp]).value_or(0.0);
    parts.yq = json_finite(lx_[kLoadYq]).value_or(0.0);
    if (!agrees(parts.pl + parts.ip + parts.yp, l.p) ||
        !agrees(parts.ql + parts.iq + parts.yq, l.q)) {
      note(WriterKind::ValueSubstituted,
           load_label(l, id) +
               "stale PL/QL/IP/IQ/YP/YQ extras did not match typed p/q; wrote typed p/q as "
               "constant power");
      parts = {l.p, l.q, 0.0, 0.0, 0.0, 0.0, parts.zip};
    }
    return parts;
  }

  // SCAL: the ZIP model's integer scaling, else the kept one, else 1.
  std::int64_t load_scaling(const net::Load& l, const std::string& id, const net::LoadZip* zip) {
    if (zip != nullptr && zip->scaling) {
      const double s = *zip->scaling;
      const double r = std::round(s);
      if (std::isfinite(s) && std::fabs(r) <= 9.223372036854775e18 && std::fabs(s - r) <= 1e-9)
        return static_cast<std::int64_t>(r);
      if (!std::isfinite(s)) {
        note_entry(codes::READ_PSSE_VALUE_SUBSTITUTED,
                   load_label(l, id) +
                       "non-finite typed scaling has no SCAL value; used source/default SCAL");
      } else {
        note_entry(codes::READ_PSSE_VALUE_SUBSTITUTED,
                   load_label(l, id) + "non-integer typed scaling " +
                       number_text(s, kPlainNumber) +
                       " has no SCAL value; used source/default SCAL");
      }
    }
    return owner_code(lx_[kLoadScal], 1);
  }

  // The load section: each load in its bus's area and zone unless it states
  // its own.
  void loads() {
    BusIdRegistry ids;
    ids.reserve(net_->loads->size());
    // Each load's bus is looked up a few loads ahead, and its record fetched.
    const auto& loads = *net_->loads;
    const auto& buses = *net_->buses;
    constexpr std::size_t kAhead = 8;
    std::array<std::optional<BusAt>, kAhead> ahead;
    const auto fetch = [&](std::size_t i) {
      ahead[i % kAhead] = bus_at(loads[i].bus);
      if (ahead[i % kAhead]) core::memory::prefetch_read(&buses[ahead[i % kAhead]->last].area);
    };
    for (std::size_t i = 0; i < std::min(loads.size(), kAhead); ++i) fetch(i);
    for (std::size_t i = 0; i < loads.size(); ++i) {
      const net::Load& l = loads[i];
      const std::optional<BusAt> at = ahead[i % kAhead];
      if (i + kAhead < loads.size()) fetch(i + kAhead);
      std::uint64_t area = 1, zone = 1;
      if (at) {
        const net::Bus& b = buses[at->last];
        area = b.area;
        zone = b.zone;
      }
      lx_ = extras_of(l.extras, kLoadKeyNames);
      if (auto v = json_i64(lx_[kLoadArea]); v && *v >= 0)
        area = static_cast<std::uint64_t>(*v);
      if (auto v = json_i64(lx_[kLoadZone]); v && *v >= 0)
        zone = static_cast<std::uint64_t>(*v);
      const std::string id = sanitize_name(text_of(lx_[kLoadId]), l.bus, ids, rec_.altered);
      const LoadParts parts = load_parts(l, id);
      const std::int64_t scal = load_scaling(l, id, parts.zip);
      if (parts.zip != nullptr && parts.zip->load_type && rev_ < 35)
        note(WriterKind::RecordDropped,
             load_label(l, id) + "load type requires revision 35; dropped");
      const std::size_t from = out_.size();
      put_record<kLoadColumns>(rec_, LoadRow{l, id, area, zone, parts, scal, lx_}, when_);
      note_key(kKeyLoad, from, {l.bus}, id);
    }
    close_keys(kKeyLoad);
    line("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA");
    open_keys(kKeyFixshunt);
  }

  // ------------------------------------------------------------ fixed shunts
  void fixed_shunts() {
    BusIdRegistry ids;
    ids.reserve(static_cast<std::size_t>(std::count_if(
        net_->shunts->begin(), net_->shunts->end(), [](const net::Shunt& s) { return !s.control; })));
    for (const auto& s : *net_->shunts) {
      if (s.control) continue;
      const std::string id = sanitize_name(extra_text(s.extras, "id"), s.bus, ids, rec_.altered);
      const std::size_t from = out_.size();
      put_record<kFixedShuntColumns>(rec_, FixedShuntRow{s, id}, when_);
      note_key(kKeyFixshunt, from, {s.bus}, id);
    }
    close_keys(kKeyFixshunt);
    line("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA");
    open_keys(kKeyGenerator);
  }

  // ------------------------------------------------------------ generators
  const net::Properties* retained_of(const net::Generator& g) const {
    if (!g.uid) return nullptr;
    auto it = generator_retained_.find(*g.uid);
    return it == generator_retained_.end() ? nullptr : it->second;
  }
  // The retained fields a generator record reads, by name in byte order.
  enum GenField : std::size_t {
    kBaslod, kEqid, kF1, kF2, kF3, kF4, kGtap, kO1, kO2, kO3, kO4,
    kRmpct, kRt, kWmod, kWpf, kXt, kZr, kZx, kGenFields
  };
  static constexpr std::array<std::string_view, kGenFields> kGenFieldNames{
      "psse_baslod", "psse_eqid", "psse_f1", "psse_f2",    "psse_f3", "psse_f4",
      "psse_gtap",   "psse_o1",   "psse_o2", "psse_o3",    "psse_o4", "psse_rmpct",
      "psse_rt",     "psse_wmod", "psse_wpf", "psse_xt",   "psse_zr", "psse_zx"};
  static_assert(std::is_sorted(kGenFieldNames.begin(), kGenFieldNames.end()));
  using GenRetained = std::array<std::optional<std::string_view>, kGenFields>;
  // The texts of those fields in `p`, found in one walk of its names (which
  // are sorted as the list is) instead of one search each.
  static GenRetained generator_fields(const net::Properties* p) {
    GenRetained f{};
    if (p == nullptr) return f;
    const auto found = sorted_values(*p, kGenFieldNames);
    for (std::size_t k = 0; k < kGenFields; ++k)
      if (found[k] != nullptr) f[k] = std::string_view(*found[k]);
    return f;
  }
  static std::string field_name(std::string_view key) {
    return text::ascii_upper(key.substr(5));  // without "psse_"
  }
  double generator_retained_real(const net::Generator& g, const GenRetained& f, GenField field,
                                 double fallback) {
    const std::optional<std::string_view>& t = f[field];
    const std::string_view key = kGenFieldNames[field];
    if (!t) return fallback;
    if (auto v = core::text::parse_std_decimal(*t); v && std::isfinite(*v)) return *v;
    note(WriterKind::ValueSubstituted,
         "PSS/E generator at bus " + std::to_string(g.bus) + ": retained " + field_name(key) +
             " value " + text::quoted(*t) + " is not a finite number; emitted default " +
             number_text(fallback, kPlainNumber));
    return fallback;
  }
  std::int64_t generator_retained_code(const net::Generator& g, const GenRetained& f,
                                       GenField field, std::int64_t fallback) {
    const std::optional<std::string_view>& t = f[field];
    const std::string_view key = kGenFieldNames[field];
    if (!t) return fallback;
    if (auto v = core::text::parse_std_decimal(*t);
        v && std::isfinite(*v) && std::fabs(*v) <= 9223372036854775808.0) {
      const double tv = std::trunc(*v);
      if (tv >= 9223372036854775807.0) return INT64_MAX;
      return static_cast<std::int64_t>(tv);
    }
    note(WriterKind::ValueSubstituted,
         "PSS/E generator at bus " + std::to_string(g.bus) + ": retained " + field_name(key) +
             " value " + text::quoted(*t) + " is not a finite integer code; emitted default " +
             std::to_string(fallback));
    return fallback;
  }

  // VS of a generator record: its set point, or for a unit that states
  // none (a set point that is not a positive number, as a unit that does
  // not regulate may carry) its bus's voltage, else 1.0 pu. PSS/E tools
  // refuse a case whose VS is not positive.
  static bool states_set_point(const net::Generator& g) {
    return std::isfinite(g.vg) && g.vg > 0.0;
  }

  double scheduled_voltage(const net::Generator& g) {
    if (states_set_point(g)) return g.vg;
    const std::optional<BusAt> at = bus_at(g.bus);
    const double vm = at ? (*net_->buses)[at->first].vm : 0.0;
    return at && std::isfinite(vm) && vm > 0.0 ? vm : 1.0;
  }

  void generators() {
    BusIdRegistry ids;
    ids.reserve(net_->generators->size());
    for (const auto& g : *net_->generators) {
      const GenRetained p = generator_fields(retained_of(g));
      std::optional<std::string_view> eqid = p[kEqid];
      if (eqid && eqid->empty()) eqid.reset();
      const std::string id = sanitize_name(eqid, g.bus, ids, rec_.altered);
      const std::string at_bus = "generator at bus " + std::to_string(g.bus);
      const BusNode reg = note_regulating_terminal_dropped(regulating_, g.regulating_terminal,
                                                           g.regulated_bus, at_bus, notes_);
      if (rev_ < 35 && reg.node != 0)
        note(WriterKind::FieldDropped,
             "PSS/E " + at_bus + " id " + text::quoted(id) + ": regulating node " +
                 std::to_string(reg.node) +
                 " has no NREG field before revision 35; emitted only IREG");
      // The retained fields in the order their faults are noted.
      GenRow row{g, id, reg, scheduled_voltage(g)};
      static constexpr std::array<std::pair<GenField, double>, 5> kMachine{
          {{kZr, 0.0}, {kZx, 1.0}, {kRt, 0.0}, {kXt, 0.0}, {kGtap, 1.0}}};
      for (std::size_t k = 0; k < 5; ++k)
        row.machine[k] = generator_retained_real(g, p, kMachine[k].first, kMachine[k].second);
      row.rmpct = generator_retained_real(g, p, kRmpct, 100.0);
      row.baslod = generator_retained_code(g, p, kBaslod, 0);
      static constexpr std::array<std::pair<GenField, GenField>, 4> kOwners{
          {{kO1, kF1}, {kO2, kF2}, {kO3, kF3}, {kO4, kF4}}};
      for (std::size_t k = 0; k < 4; ++k) {
        row.own.o[k] = generator_retained_code(g, p, kOwners[k].first, k == 0 ? 1 : 0);
        row.own.f[k] = generator_retained_real(g, p, kOwners[k].second, 1.0);
      }
      row.wmod = generator_retained_code(g, p, kWmod, 0);
      row.wpf = generator_retained_real(g, p, kWpf, 1.0);
      if (rev_ < 35 && row.baslod != 0)
        note(WriterKind::FieldDropped, "PSS/E " + at_bus + " id " + text::quoted(id) + ": BASLOD " +
                                           std::to_string(row.baslod) +
                                           " has no field before revision 35; dropped");
      const std::size_t from = out_.size();
      put_record<kGenColumns>(rec_, row, when_);
      note_key(kKeyGenerator, from, {g.bus}, id);
    }
    close_keys(kKeyGenerator);
    line("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA");
    open_keys(kKeyAcline);
  }

  // ------------------------------------------------------------ branches
  // The ownership fields of a branch or transformer.
  static Ownership ownership_from_extras(const net::Extras& e) {
    Ownership w;
    // F1..F4, then O1..O4: the names in byte order, found in one walk.
    static constexpr std::array<std::string_view, 8> keys{
        "psse_f1", "psse_f2", "psse_f3", "psse_f4", "psse_o1", "psse_o2", "psse_o3", "psse_o4"};
    static_assert(std::is_sorted(keys.begin(), keys.end()));
    const auto found = extras_of(e, keys);
    for (std::size_t k = 0; k < 4; ++k) {
      if (auto v = json_i64(found[4 + k])) w.o[k] = *v;
      if (auto v = json_finite(found[k])) w.f[k] = *v;
    }
    return w;
  }

  // RATE4..RATE12 of one written branch: sets named for a slot land there,
  // the rest fill free slots in order with a note, the rest are dropped.
  std::array<double, 9> branch_rating_slots(const net::Branch& b, std::size_t n) {
    std::array<double, 9> slots{};
    std::array<bool, 9> taken{};
    std::vector<const net::BranchRatingSet*> left;
    for (const auto& set : b.rating_sets) {
      const std::string upper = text::ascii_upper(text::trim(set.name));
      std::string_view rest;
      bool named = false;
      if (upper.size() > 4 && upper.starts_with("RATE")) {
        rest = std::string_view(upper).substr(4);
        named = true;
      } else if (upper.size() > 6 && upper.starts_with("RATING")) {
        rest = std::string_view(upper).substr(6);
        named = true;
      }
      if (named) {
        while (!rest.empty() && (rest.front() == '_' || rest.front() == ' ')) rest.remove_prefix(1);
        if (auto k = text::parse_u64(rest);
            k && *k >= 4 && *k <= 12 && !taken[*k - 4] && (rest.empty() || rest.front() != '-')) {
          slots[*k - 4] = set.rate_mva;
          taken[*k - 4] = true;
          continue;
        }
      }
      left.push_back(&set);
    }
    for (const auto* set : left) {
      std::size_t k = 0;
      while (k < 9 && taken[k]) ++k;
      const std::string head = "branch " + std::to_string(n) + " (" + std::to_string(b.from) +
                               " to " + std::to_string(b.to) + ") rating set " + set->name + "=" +
                               number_text(set->rate_mva, kPlainNumber) + " MVA ";
      if (k == 9) {
        note(WriterKind::RatingSetDropped,
             head +
                 "dropped: PSS/E v34/v35 has no field for branch rating sets beyond rate_a, "
                 "rate_b, and rate_c");
        continue;
      }
      slots[k] = set->rate_mva;
      taken[k] = true;
      note_entry(codes::EMIT_PSSE_RATING_SET_REMAPPED,
                 head + "emitted as RATE" + std::to_string(k + 4) +
                     " in PSS/E v34/v35; rating set names outside RATE4-RATE12 are not preserved");
    }
    return slots;
  }

  void branches() {
    PairIdRegistry ckts;
    ckts.reserve(net_->branches->size());
    expect_circuits(ckts, *net_->branches, [](const net::Branch& b) { return !is_transformer(b); });
    std::size_t n = 0;
    for (const auto& b : *net_->branches) {
      ++n;
      if (!is_transformer(b)) branch_record(b, n, ckts);
    }
    if (rev_ < 35) switch_branches(ckts);
  }

  // Before revision 35 a RAW file has no switching device section: a closed
  // switch between two buses is a branch of r 0 and x 0.0001 pu, which PSS/E
  // takes as a zero impedance line (its THRSHZ default), so the buses it
  // joins stay one node; an open switch joins nothing and is dropped.
  void switch_branches(PairIdRegistry& ckts) {
    if (!emission_) return;
    std::size_t written = 0;
    for (const auto& s : *net_->switches) {
      if (!s.closed || s.from == s.to) continue;
      net::Branch b;
      b.from = s.from;
      b.to = s.to;
      b.r = 0.0;
      b.x = 0.0001;
      b.b = 0.0;
      b.rate_a = s.thermal_rating.value_or(0.0);
      b.in_service = true;
      branch_record(b, 0, ckts);
      ++written;
    }
    if (written)
      note(WriterKind::ElementRelabeled,
           std::to_string(written) +
               " closed switch(es) written as branches of r 0 and x 0.0001 pu (a zero impedance "
               "line): PSS/E revision " + std::to_string(rev_) +
               " has no system switching device section");
  }

  void branch_record(const net::Branch& b, std::size_t n, PairIdRegistry& ckts) {
    const std::string ckt =
        sanitize_name_owned(extra_text(b.extras, "id"), b.from, b.to, ckts, rec_.altered);
    const net::BranchCharging charging = net::end_charging(b);
    const double b_fr = charging.b_fr, b_to = charging.b_to;
    // The split must give the end susceptances back exactly when read
    // (BI + B/2, BJ + B/2); where rounding prevents it, all of the
    // charging is written as line shunts.
    double B = b_fr + b_to, BI = b_fr - B / 2.0, BJ = b_to - B / 2.0;
    if (!(BI + B / 2.0 == b_fr && BJ + B / 2.0 == b_to) && std::isfinite(b_fr) &&
        std::isfinite(b_to)) {
      B = 0.0;
      BI = b_fr;
      BJ = b_to;
    }
    BranchRow row{b, ckt, B, {charging.g_fr, BI, charging.g_to, BJ}};
    row.met = json_i64(extra(b.extras, "psse_met")).value_or(1);
    row.len = json_finite(extra(b.extras, "psse_len")).value_or(0.0);
    row.own = ownership_from_extras(b.extras);
    if (rev_ >= 34) row.slots = branch_rating_slots(b, n);
    const std::size_t from = out_.size();
    put_record<kBranchColumns>(rec_, row, when_);
    note_key(kKeyAcline, from, {b.from, b.to}, ckt);
  }

  // ------------------------------------------------------------ switches
  void switches() {
    close_keys(kKeyAcline);
    if (rev_ < 35) {
      line("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
      open_keys(kKeyTransformer);
      std::size_t open = 0;
      for (const auto& s : *net_->switches) open += !s.closed || s.from == s.to;
      if (emission_ && open)
        note(WriterKind::RecordDropped,
             std::to_string(open) +
                 " system switching device record(s) dropped (open, or from a bus to itself): "
                 "PSS/E revision " +
                 std::to_string(rev_) + " has no system switching device section");
      return;
    }
    line("0 / END OF BRANCH DATA, BEGIN SYSTEM SWITCHING DEVICE DATA");
    if (emission_) {
      PairIdRegistry ckts;
      ckts.reserve(net_->switches->size());
      for (const auto& s : *net_->switches) {
        const std::string ckt =
            sanitize_name_owned(extra_text(s.extras, "psse_ckt"), s.from, s.to, ckts, rec_.altered);
        put_record<kSwitchColumns>(rec_, SwitchRow{s, ckt}, when_);
      }
    }
    line("0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
    open_keys(kKeyTransformer);
  }

  // ------------------------------------------------------------ transformers
  // The COD..CNXA columns of a winding line; TAB, CR and CX from extras.
  WindingControlFields control_columns_of(const std::optional<net::TransformerControl>& control,
                                          const net::Extras& extras, std::string_view suffix,
                                          std::string_view label, bool three_winding,
                                          net::BusNumber bus,
                                          const std::optional<std::string>& uid) {
    WindingControlFields c;
    if (control && three_winding &&
        control->mode == net::TransformerControlMode::dc_line_quantity) {
      note(WriterKind::FieldDropped,
           "PSS/E three winding transformer winding at bus " + std::to_string(bus) +
               ": COD 4 DC line quantity control is valid only for two winding transformers; "
               "emitted fixed control");
    } else if (control) {
      c.cod = static_cast<std::int64_t>(control->mode);
      if (!control->enabled) c.cod = -c.cod;
      const BusNode reg = note_regulating_terminal_dropped(
          regulating_, control->regulating_terminal, control->controlled_bus, label, notes_);
      c.cont = static_cast<std::int64_t>(std::min<std::uint64_t>(reg.bus, INT64_MAX));
      if (control->controlled_bus_on_winding_side) {
        if (!control->controlled_bus || *control->controlled_bus == 0) {
          c.cont = 0;
          note(WriterKind::FieldDropped,
               "PSS/E " + std::string(label) +
                   ": a negative CONT requires a nonzero controlled bus; emitted CONT=0");
        } else {
          c.cont = -c.cont;
        }
      }
      c.node = reg.node;
      if (rev_ < 34 && c.node != 0)
        node_dropped_.add(WriterKind::FieldDropped, "transformer", "regulating_terminal",
                          "node dropped: a PSS/E transformer record before revision 34 has no "
                          "NODE field; written as its controlled bus CONT",
                          uid ? *uid : std::string(label));
      c.rma = control->tap_max;
      c.rmi = control->tap_min;
      c.vma = control->band_max;
      c.vmi = control->band_min;
      c.ntp = control->ntp;
      c.cnxa = control->winding_connection_angle.value_or(0.0);
    }
    const std::string s(suffix);
    c.tab = json_i64(extra(extras, "psse_tab" + s)).value_or(0);
    c.cr = extra_real(extras, "psse_cr" + s);
    c.cx = extra_real(extras, "psse_cx" + s);
    return c;
  }

  // The first line of a transformer record, after its buses and circuit
  // identity, with the ZCOD that revisions before 35 drop noted (`label`
  // names the transformer).
  template <class Record>
  TransformerRow transformer_row(const Record& r, const std::string& ckt,
                                 const std::string& label) {
    TransformerRow row{0, 0, 0, ckt};
    row.nmetr = json_i64(extra(r.extras, "psse_nmetr")).value_or(2);
    row.zcod = json_i64(extra(r.extras, "psse_zcod")).value_or(0);
    if (rev_ < 35 && row.zcod != 0)
      note(WriterKind::FieldDropped, "PSS/E " + label + " ZCOD " + std::to_string(row.zcod) +
                                         " dropped: the field requires revision 35");
    row.name = text_or_empty(r.name);
    row.stat = r.in_service ? 1 : 0;
    // A three winding transformer read with one winding out of service
    // (STAT 2, 3 or 4) states that again while it stays in service.
    if constexpr (std::is_same_v<Record, net::Transformer3W>) {
      const auto kept = json_i64(extra(r.extras, "psse_stat"));
      if (r.in_service && kept && *kept >= 2 && *kept <= 4) row.stat = *kept;
    }
    row.own = ownership_from_extras(r.extras);
    row.vecgrp = extra_text(r.extras, "psse_vecgrp").value_or(std::string_view());
    return row;
  }
  void three_winding(const net::Transformer3W& t, ThreeWindingIds& ids) {
    const std::string ckt = equipment_ids(net_, t, ids, rec_.altered, &retained_);
    const std::string buses = std::to_string(t.windings[0].bus) + "-" +
                              std::to_string(t.windings[1].bus) + "-" +
                              std::to_string(t.windings[2].bus);
    TransformerRow row = transformer_row(t, ckt, "three winding transformer " + buses);
    row.i = t.windings[0].bus;
    row.j = t.windings[1].bus;
    row.k = t.windings[2].bus;
    // The magnetizing admittance at the winding 1 bus, ahead of its ratio.
    const double t1 = t.windings[0].tap;
    const double ahead = t1 == 0.0 || !std::isfinite(t1 * t1) ? 1.0 : t1 * t1;
    row.mag = {t.mag_g / ahead, t.mag_b / ahead};
    const std::uint8_t when = record_conditions(rev_, true);
    const std::size_t from = out_.size();
    put_record<kTransformerColumns>(rec_, row, when);
    // A reading takes a record of a third bus 0 for one of two windings.
    if (keys_ && t.windings[2].bus == 0) keys_->exact = false;
    const ImpedanceRow z{{t.z[0].r, t.z[0].x, t.z[0].base_mva, t.z[1].r, t.z[1].x,
                          t.z[1].base_mva, t.z[2].r, t.z[2].x, t.z[2].base_mva},
                         t.star_vm,
                         t.star_va};
    put_record<kImpedanceColumns>(rec_, z, when);
    for (std::size_t i = 0; i < 3; ++i) {
      const net::Winding& w = t.windings[i];
      WindingRow winding{w.tap, {{}, w.nominal_kv}, w.shift, {w.rate_a, w.rate_b, w.rate_c}};
      for (std::size_t k = 4; k <= 12; ++k) {
        const double v = json_finite(extra(t.extras, winding_rating_key(k, i + 1))).value_or(0.0);
        winding.rates[k - 1] = v;
        if (rev_ < 34 && v != 0.0)
          note(WriterKind::FieldDropped, "PSS/E three winding transformer " + buses + " winding " +
                                             std::to_string(i + 1) + " RATE" + std::to_string(k) +
                                             " " + number_text(v, kPlainNumber) +
                                             " dropped: the field requires revision 34");
      }
      winding.c = control_columns_of(w.control, t.extras, std::to_string(i + 1),
                                  "three winding transformer winding at bus " +
                                      std::to_string(w.bus),
                                  true, w.bus, t.uid);
      put_record<kWindingColumns>(rec_, winding, when);
    }
    note_key(kKeyTransformer, from, {t.windings[0].bus, t.windings[1].bus, t.windings[2].bus}, ckt);
  }

  // A transformer of two windings: its four lines.
  void two_winding(const net::Branch& b, std::size_t n, PairIdRegistry& ckts) {
    std::optional<std::string> candidate;
    if (auto id = extra_text(b.extras, "id")) {
      candidate = std::string(*id);
    } else if (auto eqid = retained_.find(net::kBranchType, b.uid, "psse_eqid")) {
      candidate = std::move(eqid);
    } else if (auto older = retained_.find("transformer", b.uid, "psse_eqid")) {
      // As networks read before their terminals named the branch kept it.
      candidate = std::move(older);
    }
    const std::string ckt = sanitize_name_owned(candidate, b.from, b.to, ckts, rec_.altered);
    const std::string label = "transformer " + std::to_string(b.from) + "-" + std::to_string(b.to);
    TransformerRow row = transformer_row(b, ckt, label);
    row.i = b.from;
    row.j = b.to;
    // The magnetizing admittance at the winding 1 bus: the from-end
    // admittance behind the tap, as the from bus sees it.
    const double behind_tap = b.tap == 0.0 || !std::isfinite(b.tap * b.tap) ? 1.0 : b.tap * b.tap;
    row.mag = {0.0, b.b / 2.0 / behind_tap + b.b / 2.0};
    if (b.charging)
      row.mag = {b.charging->g_fr / behind_tap + b.charging->g_to,
                 b.charging->b_fr / behind_tap + b.charging->b_to};
    WindingRow winding{b.tap == 0.0 ? 1.0 : b.tap, {"0"}, b.shift, {b.rate_a, b.rate_b, b.rate_c}};
    if (rev_ >= 34) {
      const std::array<double, 9> slots = branch_rating_slots(b, n);
      std::copy(slots.begin(), slots.end(), winding.rates.begin() + 3);
    }
    winding.c = control_columns_of(b.control, b.extras, "", label, false, b.from, b.uid);
    const std::size_t from = out_.size();
    put_record<kTransformerColumns>(rec_, row, when_);
    ImpedanceRow z{{b.r, b.x,
                    b.control && b.control->mva_base > 0.0 ? b.control->mva_base : net_->base_mva}};
    put_record<kImpedanceColumns>(rec_, z, when_);
    put_record<kWindingColumns>(rec_, winding, when_);
    line("1.0, 0");
    note_key(kKeyTransformer, from, {b.from, b.to, 0}, ckt);
  }

  void transformers() {
    PairIdRegistry ckts;
    ckts.reserve(net_->branches->size());
    expect_circuits(ckts, *net_->branches, [](const net::Branch& b) { return is_transformer(b); });
    std::size_t n = 0;
    for (const auto& b : *net_->branches)
      if (++n; is_transformer(b)) two_winding(b, n, ckts);
    ThreeWindingIds ids;
    for (const auto& t : *net_->transformers_3w) three_winding(t, ids);
    close_keys(kKeyTransformer);
    line("0 / END OF TRANSFORMER DATA, BEGIN AREA DATA");
  }
  // The tokens of a retained tail: its string elements with characters that
  // would break the record made underscores; nothing when there is no
  // non-empty array.
  std::optional<std::vector<std::string>> retained_tail(const net::Extras& e,
                                                        std::string_view key) {
    const Value* v = extra(e, key);
    if (v == nullptr || !v->is_array() || v->as_array().empty()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& t : v->as_array()) {
      if (!t.is_string()) continue;
      const std::string& text = t.as_string();
      std::string token = text::replace_line_breaks(text, {U'\'', U'"', U'/'}, U'_').value_or(text);
      // A token that holds a separator stays one field only between quotes.
      if (token.find(',') != std::string::npos ||
          std::any_of(token.begin(), token.end(), [](char ch) {
            return ch == ' ' || (ch >= '\t' && ch <= '\r') ||
                   static_cast<unsigned char>(ch) >= 0x80;
          })) {
        token = "'" + token + "'";
      }
      out.push_back(std::move(token));
    }
    return out;
  }

  void two_terminal_dc() {
    std::size_t n = 0;
    LossReport kinds;
    for (const auto& h : *net_->hvdc) {
      if (is_vsc_link(h)) continue;
      ++n;
      if (net::hvdc_converter_kind(h) != net::HvdcConverterKind::lcc)
        kinds.add(WriterKind::ValueSubstituted, "DC line", "converter_kind",
                  "written as a two-terminal DC line, which reads back as line-commutated (LCC): "
                  "a PSS/E VSC DC line needs both converter stations",
                  hvdc_sample(h));
      const net::Extras& e = h.extras;
      std::string name =
          std::string(extra_text(e, "psse_dc_name").value_or("DC" + std::to_string(n)));
      // A name that reads back as the field 0 would end the section in the
      // middle of the record; such a line takes its positional name.
      if (reads_as_terminator_field(name)) {
        note(WriterKind::ValueSubstituted,
             "DC line `" + h.uid.value_or("<unnamed>") +
                 "` is named 0, which reads as a section terminator; written as DC" +
                 std::to_string(n));
        name = "DC" + std::to_string(n);
      }
      std::int64_t mdc = 0;
      if (h.in_service) mdc = json_i64(extra(e, "psse_dc_mdc")).value_or(1);
      const auto [rdc, vschd] = dc_line_resistance_voltage(h);
      double setvl = h.pf;
      if (const Value* v = extra(e, "psse_dc_setvl");
          v != nullptr && v->is_number() && (mdc == 0 || mdc == 2)) {
        setvl = v->number_f64();
      } else if (mdc == 2 && vschd > 0.0) {
        setvl = scheduled_current(h.pf, vschd);
      } else if (mdc == 1 && e.contains("psse_dc_setvl_at_inverter")) {
        setvl = -h.pt;
      }
      put_fields<kDcLineColumns>(rec_, DcLineRow{name, mdc, rdc, setvl, vschd}, when_);
      if (auto tail = retained_tail(e, "psse_dc_control_tail"))
        rec_.tokens(*tail);
      else
        rec_.tokens(kDcControlTail);
      rec_.end();
      converter_line(h, h.from, "psse_dc_rectifier_tail", "rectifier");
      converter_line(h, h.to, "psse_dc_inverter_tail", "inverter");
    }
    for (const auto& e : kinds.entries()) note(e.code, LossReport::message(e));
    close_keys(kKeyTwotermdc);
    line("0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA");
    open_keys(kKeyVscdc);
  }

  // The base voltage of a bus (NaN for none).
  double base_kv_of(net::BusNumber bus) {
    const std::optional<BusAt> at = bus_at(bus);
    return at ? (*net_->buses)[at->first].base_kv : std::nan("");
  }

  // VSC DC lines: the retained record when it reads back to the link, else
  // one made from the link (noted with what it does not give back).
  void vsc_dc() {
    std::size_t k = 0;
    LossReport report;
    core::table::TextHashSet names;
    for (const auto& h : *net_->hvdc) {
      if (!is_vsc_link(h)) continue;
      ++k;
      const bool side1_rect =
          h.converters_mode.value_or(net::ConvertersMode::side1_rectifier_side2_inverter) ==
          net::ConvertersMode::side1_rectifier_side2_inverter;
      const double kv1 = base_kv_of(side1_rect ? h.from : h.to);
      const double kv2 = base_kv_of(side1_rect ? h.to : h.from);
      bool retained = false;
      VscRecord r = vsc_record_of(h, kv1, kv2, k, retained);
      if (!retained) {
        VscRecord named = r;
        const std::string lost = vsc_differences(vsc_link(named, kv1, kv2), h);
        if (!lost.empty()) {
          report.add(WriterKind::ValueSubstituted, "DC line", lost,
                     "restated: a PSS/E VSC DC line record states the DC power at converter 1, "
                     "the DC voltage at converter 2 and each converter's constant loss, AC set "
                     "point and reactive limits",
                     hvdc_sample(h));
        }
      }
      if (reads_as_terminator_field(r.name)) r.name = "VSC" + std::to_string(k);
      // A VSC DC line's name is non-blank and unique: a blank or repeated
      // one (which PSS/E tools read as one line) is written as the name
      // the reading gave the line.
      if (r.name.empty() || !names.insert(r.name).second) {
        report.add(WriterKind::ValueSubstituted, "DC line", "psse_vsc_name",
                   "blank or repeated: written as VSC<k>, its place among the VSC DC lines, as a "
                   "PSS/E VSC DC line's name is non-blank and unique",
                   hvdc_sample(h));
        r.name = "VSC" + std::to_string(k);
        while (!names.insert(r.name).second) r.name += "_";
      }
      put_fields<kVscLineColumns>(rec_, r, when_);
      if (auto tail = retained_tail(h.extras, "psse_vsc_control_tail"))
        rec_.tokens(*tail);
      else
        out_ += ", 1, 1.0, 0, 1.0, 0, 1.0, 0, 1.0";
      rec_.end();
      for (int side = 0; side < 2; ++side) {
        const VscConverterFields& c = r.converter[side];
        const char* key = side == 0 ? "psse_vsc_converter1" : "psse_vsc_converter2";
        auto tokens = retained ? retained_tail(h.extras, key) : std::nullopt;
        if (!tokens) {
          put_record<kVscConverterColumns>(rec_, c, when_);
          continue;
        }
        // NREG follows VSREG in revision 35 only.
        constexpr std::size_t nreg = 13;
        if (rev_ >= 35 && tokens->size() == 14) {
          tokens->insert(tokens->begin() + nreg, "0");
        } else if (rev_ < 35 && tokens->size() == 15) {
          if ((*tokens)[nreg] != "0")
            report.add(WriterKind::FieldDropped, "DC line",
                       "psse_vsc_converter" + std::to_string(side + 1),
                       "NREG dropped: a PSS/E VSC converter line before revision 35 names no "
                       "regulated node",
                       hvdc_sample(h));
          tokens->erase(tokens->begin() + nreg);
        }
        rec_.leading(c.bus);
        rec_.tokens(*tokens);
        rec_.end();
      }
    }
    for (const auto& e : report.entries()) note(e.code, LossReport::message(e));
  }

  // FACTS devices: each static var compensator as a shunt-only device (J
  // 0) holding VSET within +/- SHMX; the fields a compensator does not
  // hold come from its retained record, else the format's defaults.
  void facts() {
    std::size_t k = 0;
    LossReport report;
    const std::vector<FactsName> names = facts_device_names(*net_->static_var_compensators);
    for (const auto& s : *net_->static_var_compensators) {
      const std::string& name = names[k].name;
      ++k;
      const std::string sample = s.uid ? *s.uid : "bus " + std::to_string(s.bus);
      if (s.q != 0.0 || s.p != 0.0)
        report.add(WriterKind::FieldDropped, "static var compensator", "p, q",
                   "dropped: a PSS/E FACTS device states no present output, and it reads back "
                   "as 0 (the bus voltage written holds the solved state)",
                   sample);
      if (names[k - 1].repeated)
        report.add(WriterKind::ValueSubstituted, "static var compensator", "psse_facts_name",
                   "repeated: written as FACTS<k>, its place among the FACTS devices, as a PSS/E "
                   "FACTS device's name is unique",
                   sample);
      std::vector<std::string> tokens;
      if (auto kept = retained_tail(s.extras, "psse_facts_record");
          kept && kept->size() > kFactsShmxToken)
        tokens = std::move(*kept);
      else
        tokens = {"1", "0.0", "0.0", "1.0", "9999.0"};
      const auto tail = default_facts_tail();
      auto pad_to = [&](std::size_t n) {
        while (tokens.size() < n) {
          const std::size_t at = tokens.size() - kFactsShmxToken - 1;
          tokens.push_back(at < tail.size() ? tail[at] : std::string("0"));
        }
      };
      if (tokens.size() == kFactsShmxToken + 1) pad_to(kFactsShmxToken + 1 + tail.size());
      net::BusNumber regulated = 0;
      std::int64_t node = 0;
      if (s.regulating_terminal) {
        const BusNode at = note_regulating_terminal_dropped(
            regulating_, s.regulating_terminal, std::nullopt, "static var compensator " + sample,
            notes_);
        regulated = at.bus == s.bus ? 0 : at.bus;
        node = regulated != 0 ? at.node : 0;
        if (at.bus != 0)  // placed (else noted as dropped)
          report.add(WriterKind::FieldDropped, "static var compensator", "regulating_terminal",
                     "written as its regulated bus: a PSS/E FACTS device names a regulated bus, "
                     "not a terminal of equipment, and reads back regulating that bus",
                     sample);
        pad_to(kFactsNregToken + 1);
        tokens[kFactsRemoteToken] = std::to_string(regulated);
        tokens[kFactsNregToken] = std::to_string(node);
      } else if (tokens.size() > kFactsRemoteToken) {
        if (auto v = parse_number(tokens[kFactsRemoteToken]); v && *v > 0 && *v < 9.2e18)
          regulated = static_cast<net::BusNumber>(*v);
      }
      auto kv = [&](net::BusNumber bus) {
        const double v = base_kv_of(bus);
        return std::isfinite(v) && v > 0.0 ? v : 1.0;
      };
      const double vn = kv(s.bus);
      const double b = std::max(std::fabs(s.b_min_siemens), std::fabs(s.b_max_siemens));
      if (std::fabs(s.b_min_siemens + s.b_max_siemens) > 1e-12 * std::max(b, 1.0))
        report.add(WriterKind::ValueSubstituted, "static var compensator",
                   "b_min_siemens, b_max_siemens",
                   "written as +/- the larger one: a PSS/E FACTS device states one shunt limit "
                   "(SHMX)",
                   sample);
      double vset = s.voltage_setpoint_kv / kv(regulated != 0 ? regulated : s.bus);
      if (s.regulation_mode != net::SvcRegulationMode::voltage || !s.regulating ||
          !std::isfinite(vset) || !(vset > 0.0)) {
        report.add(WriterKind::ValueSubstituted, "static var compensator",
                   "regulation_mode, regulating, voltage_setpoint_kv",
                   "written as voltage regulation (VSET 1.0 where it states no positive set "
                   "point): a shunt-only PSS/E FACTS device regulates its bus voltage",
                   sample);
        if (!std::isfinite(vset) || !(vset > 0.0)) vset = 1.0;
      }
      // Trailing VSREF, FCREG and NREG zeros read as absent: left out, as a
      // reading retains them.
      while (tokens.size() > kFactsVsrefToken && (tokens.back() == "0" || tokens.back().empty()))
        tokens.pop_back();
      std::string mode = "1";
      if (!s.in_service) {
        mode = "0";
      } else if (auto v = parse_number(tokens[kFactsModeToken]); v && *v != 0.0) {
        mode = tokens[kFactsModeToken];
      }
      // A retained value that reads back to the compensator's is written as
      // it was read.
      auto kept = [&](std::size_t at, double written, double model, auto reads_as) {
        if (auto t = parse_number(tokens[at]); t && std::isfinite(*t) && reads_as(*t) == model)
          return KeptReal{tokens[at], written};
        return KeptReal{{}, written};
      };
      const double q = s.reactive_power_setpoint_mvar;
      const double vreg = kv(regulated != 0 ? regulated : s.bus);
      const bool symmetric = s.b_min_siemens == -s.b_max_siemens;
      const FactsRow row{
          name,
          s.bus,
          mode,
          tokens[1].empty() ? std::string_view("0.0") : std::string_view(tokens[1]),
          kept(kFactsQdesToken, q, q, [](double t) { return t; }),
          kept(kFactsVsetToken, vset, s.voltage_setpoint_kv, [&](double t) { return t * vreg; }),
          kept(kFactsShmxToken, b * vn * vn, symmetric ? s.b_max_siemens : std::nan(""),
               [&](double t) { return std::fabs(t) / (vn * vn); })};
      put_fields<kFactsColumns>(rec_, row, when_);
      for (std::size_t t = kFactsShmxToken + 1; t < tokens.size(); ++t) {
        // NREG follows FCREG in revision 35 only.
        if (t == kFactsNregToken && rev_ < 35) {
          if (auto v = parse_number(tokens[t]); v && *v != 0.0)
            report.add(WriterKind::FieldDropped, "static var compensator", "psse_facts_record",
                       "NREG dropped: a PSS/E FACTS device before revision 35 names no regulated "
                       "node",
                       sample);
          continue;
        }
        rec_.sep();
        rec_.raw(tokens[t].empty() ? std::string_view("''") : std::string_view(tokens[t]));
      }
      rec_.end();
    }
    for (const auto& e : report.entries()) note(e.code, LossReport::message(e));
  }

  void converter_line(const net::Hvdc& h, net::BusNumber bus, std::string_view key,
                      std::string_view side) {
    std::vector<std::string> tokens;
    if (auto tail = retained_tail(h.extras, key)) {
      tokens = std::move(*tail);
    } else {
      for (auto t : kDcConverterTail) tokens.emplace_back(t);
    }
    // NDR (NDI) follows ICR: the 14th field of the line, the 13th of the tail.
    constexpr std::size_t ndr = 12;
    if (tokens.size() < 17) {
      if (rev_ >= 34 && tokens.size() == 16) tokens.insert(tokens.begin() + ndr, "0");
    } else if (rev_ < 34 && tokens.size() == 17) {
      // Only the revision 34/35 form loses its NDR: a longer, irregular tail
      // is replayed as it stands, so that writing it again changes nothing.
      const std::string removed = tokens[ndr];
      tokens.erase(tokens.begin() + ndr);
      if (removed != "0")
        note(WriterKind::FieldDropped,
             "DC line `" + h.uid.value_or("<unnamed>") + "` " + std::string(side) + " states " +
                 removed +
                 " bridge(s) in series; a PSS/E revision 33 two-terminal DC record has no "
                 "NDR/NDI column");
    }
    rec_.leading(bus);
    rec_.tokens(tokens);
    rec_.end();
  }

  // Before revision 35 a switched shunt is identified by its bus alone, and
  // pypowsybl refuses a case with two on one bus: the in-service ones of a
  // bus are written as its first one's record, their susceptance and blocks
  // added (the first one's control kept), and the others dropped. The record
  // standing for each shunt's bus, or null for a shunt merged or dropped;
  // the merged records are kept in `merged`.
  std::vector<const net::Shunt*> shunts_by_bus(std::deque<net::Shunt>& merged) {
    const auto& shunts = *net_->shunts;
    std::vector<const net::Shunt*> out(shunts.size(), nullptr);
    std::unordered_map<net::BusNumber, std::size_t> first;
    std::unordered_map<net::BusNumber, net::Shunt*> copies;
    const auto drop = [&](const net::Shunt& s) {
      node_dropped_.add(WriterKind::RecordDropped, "switched shunt", "in_service",
                        "out of service on a bus with another switched shunt: dropped, a PSS/E "
                        "switched shunt record before revision 35 is identified by its bus",
                        s.uid ? *s.uid : "bus " + std::to_string(s.bus));
    };
    for (std::size_t i = 0; i < shunts.size(); ++i) {
      const net::Shunt& s = shunts[i];
      if (!s.control) continue;
      auto [at, fresh] = first.try_emplace(s.bus, i);
      if (fresh) {
        out[i] = &s;
        continue;
      }
      const net::Shunt& kept = *out[at->second];
      if (!s.in_service || !kept.in_service) {
        // An out-of-service record gives way to an in-service one.
        const bool swap = s.in_service;
        drop(swap ? kept : s);
        if (swap) {
          out[at->second] = nullptr;
          at->second = i;
          out[i] = &s;
        }
        continue;
      }
      net::Shunt*& copy = copies[s.bus];
      if (copy == nullptr) out[at->second] = copy = &merged.emplace_back(kept);
      net::Shunt& into = *copy;
      into.b += s.b;
      for (const auto& block : s.control->blocks) into.control->blocks.push_back(block);
      node_dropped_.add(WriterKind::ValueCollapsed, "switched shunt", "blocks",
                        "merged into the record of the first switched shunt on its bus (its "
                        "susceptance and blocks added, the first one's control kept): a PSS/E "
                        "switched shunt record before revision 35 is identified by its bus",
                        s.uid ? *s.uid : "bus " + std::to_string(s.bus));
    }
    // PSS/E switches a record's reactor blocks before its capacitor blocks,
    // of at most eight blocks; equal blocks in a row are one.
    for (net::Shunt& m : merged) {
      auto& blocks = m.control->blocks;
      std::stable_partition(blocks.begin(), blocks.end(), [](const auto& b) { return b.b < 0; });
      std::size_t n = 0;
      for (const auto& b : blocks) {
        if (n != 0 && blocks[n - 1].b == b.b && blocks[n - 1].g == b.g) {
          blocks[n - 1].steps += b.steps;
        } else {
          blocks[n++] = b;
        }
      }
      blocks.resize(n);
      if (n > 8) {
        node_dropped_.add(WriterKind::FieldDropped, "switched shunt", "blocks",
                          "beyond the eighth dropped from a merged record: a PSS/E switched "
                          "shunt record has at most eight blocks",
                          m.uid ? *m.uid : "bus " + std::to_string(m.bus));
        blocks.resize(8);
      }
    }
    return out;
  }

  void switched_shunts() {
    BusIdRegistry ids;
    ids.reserve(static_cast<std::size_t>(
        std::count_if(net_->shunts->begin(), net_->shunts->end(),
                      [](const net::Shunt& s) { return s.control.has_value(); })));
    std::deque<net::Shunt> merged;
    std::vector<const net::Shunt*> by_bus;
    if (rev_ < 35) by_bus = shunts_by_bus(merged);
    for (std::size_t i = 0; i < net_->shunts->size(); ++i) {
      const net::Shunt* record = rev_ < 35 ? by_bus[i] : &(*net_->shunts)[i];
      if (record == nullptr) continue;
      const net::Shunt& s = *record;
      if (!s.control) continue;
      const net::SwitchedShuntControl& c = *s.control;
      std::optional<std::string> id;
      if (rev_ >= 35) id = sanitize_name(extra_text(s.extras, "id"), s.bus, ids, rec_.altered);
      std::int64_t modsw = canonical_modsw(c.mode);
      if (auto v = json_i64(extra(s.extras, "psse_modsw")); v && switched_shunt_mode(*v) == c.mode)
        modsw = *v;
      const BusNode reg = note_regulating_terminal_dropped(
          regulating_, c.regulating_terminal, c.control_bus,
          "switched shunt at bus " + std::to_string(s.bus), notes_);
      if (rev_ < 35 && reg.node != 0)
        node_dropped_.add(WriterKind::FieldDropped, "switched shunt", "regulating_terminal",
                          "node dropped: a PSS/E switched shunt record before revision 35 has no "
                          "NREG field; written as its regulated bus SWREG",
                          s.uid ? *s.uid : "bus " + std::to_string(s.bus));
      const std::size_t from = out_.size();
      put_fields<kSwitchedShuntColumns>(
          rec_,
          SwitchedShuntRow{s, c, id ? std::string_view(*id) : std::string_view(), modsw,
                           json_i64(extra(s.extras, "psse_adjm")).value_or(0), reg},
          when_);
      for (const auto& block : c.blocks) {
        // A block of no steps and no susceptance reads as the end of the
        // list, which would lose the blocks after it; it adds nothing.
        if (block.steps == 0 && block.b == 0.0) continue;
        if (rev_ >= 35) out_ += ", 1";
        rec_.sep();
        rec_.count(block.steps);
        rec_.sep();
        rec_.real(block.b);
      }
      out_ += '\n';
      note_key(kKeySwshunt, from, {s.bus}, id);
    }
  }

  // ------------------------------------------------------------ areas
  void areas() {
    for (const auto& a : *net_->areas) put_record<kAreaColumns>(rec_, a, when_);
    line("0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA");
    open_keys(kKeyTwotermdc);
  }

  // RDC (ohm) and VSCHD (kV) of a two-terminal DC line: the retained PSS/E
  // values, else the line's own resistance and nominal voltage (a line read
  // from another format), else the resistance its constant loss gives at the
  // rectifier bus's base voltage.
  std::pair<double, double> dc_line_resistance_voltage(const net::Hvdc& h) const {
    auto num = [&](std::string_view key) -> std::optional<double> {
      const Value* v = extra(h.extras, key);
      if (v != nullptr && v->is_number()) return v->number_f64();
      return std::nullopt;
    };
    const auto retained_rdc = num("psse_dc_rdc"), retained_vschd = num("psse_dc_vschd");
    if (retained_rdc || retained_vschd || extra(h.extras, "psse_dc_mdc") != nullptr ||
        extra(h.extras, "psse_dc_setvl") != nullptr) {
      return {retained_rdc.value_or(0.0), retained_vschd.value_or(0.0)};
    }
    double vschd = h.nominal_voltage_kv.value_or(0.0);
    if (!(vschd > 0.0)) {
      for (const auto& b : *net_->buses) {
        if (b.id == h.from) {
          vschd = std::isfinite(b.base_kv) && b.base_kv > 0.0 ? b.base_kv : 0.0;
          break;
        }
      }
    }
    double rdc = h.resistance_ohm.value_or(0.0);
    if (!h.resistance_ohm && vschd > 0.0 && h.pf != 0.0 && h.loss0 > 0.0) {
      const double i = h.pf / vschd;
      rdc = h.loss0 / (i * i);
    }
    return {rdc, vschd};
  }

  // ------------------------------------------------------------ summary
  // Whether both end powers read back as written.
  bool dc_line_powers_kept(const net::Hvdc& h) const {
    const auto [rdc, vschd] = dc_line_resistance_voltage(h);
    const bool loss = h.in_service && vschd > 0.0;
    const bool at_inverter = extra(h.extras, "psse_dc_setvl_at_inverter") != nullptr;
    auto within = [](double a, double b, double scale) {
      return std::fabs(a - b) <= 1e-9 * std::max(std::fabs(scale), 1.0);
    };
    bool powers;
    if (at_inverter && loss) {
      powers = within(h.pf, h.pt + rdc * (h.pt / vschd) * (h.pt / vschd), h.pt);
    } else if (!at_inverter && loss) {
      powers = within(h.pt, h.pf - rdc * (h.pf / vschd) * (h.pf / vschd), h.pf);
    } else if (at_inverter && h.in_service) {
      powers = within(h.pt, h.pf, h.pt);
    } else {
      powers = within(h.pt, h.pf, h.pf);
    }
    return powers;
  }

  bool dc_line_plain(const net::Hvdc& h) const {
    if (!dc_line_powers_kept(h)) return false;
    double pmax = std::max(std::fabs(h.pf), std::fabs(h.pt));
    if (std::isnan(pmax)) pmax = std::fabs(h.pf);
    return h.vf == 1.0 && h.vt == 1.0 && h.pmin == 0.0 && h.pmax == pmax && h.qf == 0.0 &&
           h.qt == 0.0 && h.qminf == 0.0 && h.qmaxf == 0.0 && h.qmint == 0.0 && h.qmaxt == 0.0 &&
           h.loss0 == 0.0 && h.loss1 == 0.0;
  }

  // The writer's notes, in their fixed order.
  void summary() {
    summary_dc_storage_cost();
    summary_energy_sources();
    summary_costs_angles_names();
    summary_ratings();
    summary_extras();
    summary_results_admittance_caps();
    summary_texts();
    summary_losses();
  }

  // What no PSS/E record holds of DC lines, storage and generator costs (notes 1-3).
  void summary_dc_storage_cost() {
    const auto& n = net_.body();
    // 1. DC converter detail
    for (const auto& h : *n.hvdc) {
      if (is_vsc_link(h) || dc_line_plain(h)) continue;
      note(WriterKind::ValueDefaulted,
           "DC line converter detail (firing angles, converter transformer taps, reactive output) "
           "defaulted: PSS/E two-terminal DC is written from the power setpoint and line "
           "resistance only");
      break;
    }
    // 2. storage
    if (!n.storage->empty())
      note(WriterKind::RecordDropped, std::to_string(n.storage->size()) +
                                          " storage unit(s) dropped: PSS/E has no storage record");
    // 3. generator cost
    for (const auto& g : *n.generators)
      if (g.cost) {
        note(WriterKind::FieldDropped,
             "generator cost curves dropped: PSS/E .raw has no cost data");
        break;
      }
  }

  // Generator energy sources, which no generator record states (note 4).
  void summary_energy_sources() {
    const auto& n = net_.body();
    // 4. energy source
    {
      std::array<std::size_t, 5> counts{};
      std::size_t total = 0;
      for (const auto& g : *n.generators) {
        const auto k = static_cast<std::size_t>(g.energy_source);
        if (k < 5) ++counts[k], ++total;
      }
      if (total != 0) {
        static constexpr std::array<std::string_view, 5> names{"hydro", "nuclear", "wind",
                                                               "thermal", "solar"};
        std::string list;
        for (std::size_t k = 0; k < 5; ++k) {
          if (counts[k] == 0) continue;
          if (!list.empty()) list += ", ";
          list += names[k];
          list += '=';
          list += std::to_string(counts[k]);
        }
        note(WriterKind::FieldDropped,
             std::to_string(total) + " generator energy source value(s) dropped (" + list +
                 "): PSS/E RAW and RAWX generator records have no energy source field");
      }
    }
  }

  // DC line costs, branch angle limits and, in revision 33, line names (notes 5-7).
  void summary_costs_angles_names() {
    const auto& n = net_.body();
    // 5. DC line cost
    for (const auto& h : *n.hvdc)
      if (h.cost) {
        note(WriterKind::FieldDropped, "DC line cost curves dropped: PSS/E .raw has no cost data");
        break;
      }
    // 6. angle limits
    for (const auto& b : *n.branches)
      if (b.angmin > -360.0 || b.angmax < 360.0) {
        note(WriterKind::FieldDropped,
             "branch angle limits (angmin/angmax) dropped: PSS/E branch records carry none");
        break;
      }
    // 7. line names (revision 33)
    if (rev_ == 33) {
      std::size_t count = 0;
      for (const auto& b : *n.branches)
        if (b.tap == 0.0 && b.shift == 0.0 && b.name && !text::is_blank(*b.name)) ++count;
      if (count != 0)
        note(WriterKind::FieldDropped,
             std::to_string(count) +
                 " non-transformer branch name(s) dropped: PSS/E revision 33 branch records have "
                 "no name field");
    }
  }

  // Current ratings, switch ratings and results (revision 35) and rating sets
  // beyond RATE1-RATE3 (revision 33): PSS/E ratings are MVA ratings (notes 8-10).
  void summary_ratings() {
    const auto& n = net_.body();
    // 8. current ratings
    {
      std::size_t count = 0;
      for (const auto& b : *n.branches) count += b.current_ratings ? 1 : 0;
      if (count != 0)
        note(WriterKind::FieldDropped,
             std::to_string(count) +
                 " branch current rating record(s) dropped: PSS/E branch ratings are MVA ratings");
    }
    // 9. switches (revision 35)
    if (rev_ == 35) {
      std::size_t current = 0, flows = 0, rset = 0;
      for (const auto& s : *n.switches) {
        current += s.current_rating ? 1 : 0;
        flows += (s.pf || s.pt || s.qf || s.qt) ? 1 : 0;
        rset += s.extras.contains("psse_rsetnam") ? 1 : 0;
      }
      if (current != 0)
        note(WriterKind::FieldDropped,
             std::to_string(current) +
                 " switch current rating(s) dropped: PSS/E system switching device records carry "
                 "MVA ratings, not current ratings");
      if (flows != 0)
        note(WriterKind::FieldDropped,
             std::to_string(flows) +
                 " switch power flow result set(s) dropped: PSS/E system switching device records "
                 "carry no power flow result fields");
      if (emission_ && rset != 0)
        note(WriterKind::FieldDropped,
             std::to_string(rset) +
                 " system switching device rating set name(s) dropped: PSS/E RAW revision 35 "
                 "writes explicit RATE1-RATE12 fields");
    }
    // 10. rating sets (revision 33)
    if (rev_ == 33)
      for (auto& m : note_rating_sets_dropped(*n.branches, "PSS/E v33"))
        note(WriterKind::RatingSetDropped, std::move(m));
  }

  // Fields of other formats kept as extras, which no record holds (note 11).
  void summary_extras() {
    const auto& n = net_.body();
    // 11. passthrough fields
    {
      std::size_t elements = 0;
      std::set<std::string, std::less<>> keys;
      auto scan = [&](const net::Extras& e) {
        bool dropped = false;
        for (const auto& [k, v] : e) {
          if (k == "id" || k.starts_with("psse_")) continue;
          dropped = true;
          keys.insert(k);
        }
        elements += dropped ? 1 : 0;
      };
      for (const auto& x : *n.buses) scan(x.extras);
      for (const auto& x : *n.branches) scan(x.extras);
      for (const auto& x : *n.loads) scan(x.extras);
      for (const auto& x : *n.shunts) scan(x.extras);
      for (const auto& x : *n.switches) scan(x.extras);
      for (const auto& x : *n.storage) scan(x.extras);
      for (const auto& x : *n.hvdc) scan(x.extras);
      for (const auto& x : *n.transformers_3w) scan(x.extras);
      if (elements != 0) {
        std::string list;
        std::size_t shown = 0;
        for (const auto& k : keys) {
          if (shown == 6) break;
          if (shown != 0) list += "`, `";
          list += k;
          ++shown;
        }
        std::string more;
        if (keys.size() > 6) more = " and " + std::to_string(keys.size() - 6) + " more";
        note(WriterKind::ExtrasDropped, std::to_string(elements) + " element(s) state field(s) `" +
                                            list + "`" + more +
                                            " that no PSS/E .raw record holds; dropped");
      }
    }
  }

  // Branch results, transformer terminal admittance and generator capability
  // columns (notes 12-14).
  void summary_results_admittance_caps() {
    const auto& n = net_.body();
    // 12. branch solutions
    {
      std::size_t count = 0;
      for (const auto& b : *n.branches) count += b.solution ? 1 : 0;
      if (count != 0)
        note(WriterKind::FieldDropped,
             std::to_string(count) +
                 " branch solution value set(s) dropped: PSS/E RAW power flow result fields are "
                 "not written");
    }
    // 13. transformer terminal admittance
    {
      std::size_t count = 0;
      const double eps = std::ldexp(1.0, -52);
      for (const auto& b : *n.branches)
        if (is_transformer(b) && b.charging &&
            (std::fabs(b.charging->g_to) > eps || std::fabs(b.charging->b_to) > eps))
          ++count;
      if (count != 0)
        note(WriterKind::ValueCollapsed,
             std::to_string(count) +
                 " transformer terminal admittance record(s) collapsed to magnetizing admittance: "
                 "PSS/E transformer records cannot preserve terminal side assignment");
    }
    // 14. generator caps
    for (const auto& g : *n.generators) {
      const auto& c = g.caps;
      if (c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
          c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf) {
        note(WriterKind::FieldDropped,
             "generator ramp/capability columns dropped: PSS/E .raw has no equivalent fields");
        break;
      }
    }
  }

  // Values the records' text cannot hold as they are (notes 15-16).
  void summary_texts() {
    // 15. non-finite values
    if (rec_.non_finite)
      note(WriterKind::NotANumber,
           "non-finite values written as \xC2\xB1"
           "1e10 sentinels (PSS/E has no Inf/NaN)");
    // 16. altered quoted fields
    if (rec_.altered != 0)
      note(WriterKind::ValueSubstituted,
           std::to_string(rec_.altered) +
               " quoted PSS/E field(s) contained a quote or '/' that would corrupt a record; "
               "replaced with spaces");
    if (rec_.numbered_zero != 0)
      note(WriterKind::ValueSubstituted,
           std::to_string(rec_.numbered_zero) +
               " record(s) numbered 0 written with the number 00: a PSS/E record whose first "
               "field is 0 ends its section");
  }

  // The losses counted per element kind and field (notes 17-19), into the
  // write's report.
  void summary_losses() {
    const auto& n = net_.body();
    // 17. losses counted per element
    LossReport& report = losses_;
    {
      for (const auto& g : *n.generators) {
        const std::optional<net::BusType> kind = bus_kind(g.bus);
        if (g.voltage_regulation_on && kind && *kind != net::BusType::pv &&
            *kind != net::BusType::ref)
          report.add(WriterKind::ValueSubstituted, "generator", "voltage_regulation_on",
                     "written as not regulating: a PSS/E unit regulates only at a terminal of "
                     "code 2 or 3",
                     generator_sample(g));
        else if (g.voltage_regulation_on && kind && g.qmax == g.qmin)
          report.add(WriterKind::ValueSubstituted, "generator", "voltage_regulation_on",
                     "written as not regulating: a PSS/E unit whose QT equals QB holds its "
                     "reactive output QG",
                     generator_sample(g));
      }
    }
    // 18. what a two-terminal DC record does not state
    for (const auto& h : *n.hvdc)
      if (!is_vsc_link(h)) dc_line_losses(h, report);
    // 19. the other values the records written here do not carry
    element_losses(report);
    report_unkept_values(net_,
                         {.energy_source = true, .voltage_regulation_off = true,
                          .regulated_bus = true, .regulating_terminal = true,
                          .branch_control = true, .shunt_sections = true, .areas = true,
                          .switches = true, .transformers_3w = true,
                          .static_var_compensators = true, .vsc_links = true},
                         "PSS/E", report);
    report.append(node_dropped_);
    // A RAWX write notes them after its document.
    if (emission_ && rev_ >= 35) report_regulated_nodes(net_, report, numbers_);
  }

  void element_losses(LossReport& report) {
    const auto& n = net_.body();
    for (const auto& g : *n.generators) {
      const std::optional<net::BusType> kind = bus_kind(g.bus);
      if (!g.voltage_regulation_on && kind && !(g.qmax == g.qmin) &&
          (*kind == net::BusType::pv || *kind == net::BusType::ref))
        report.add(WriterKind::FieldDropped, "generator", "voltage_regulation_on",
                   "false dropped: a PSS/E unit at a terminal of code 2 or 3 reads back as "
                   "regulating",
                   generator_sample(g));
    }
    for (const auto& g : *n.generators)
      if (!states_set_point(g))
        report.add(WriterKind::ValueDefaulted, "generator", "vg",
                   "written as its bus voltage (1.0 pu without one): a PSS/E generator record "
                   "needs a positive scheduled voltage VS",
                   generator_sample(g));
    if (rec_.non_finite)
      for (const auto& g : *n.generators)
        report_non_finite(g, "a \xC2\xB1" "1e10 sentinel", report);
    for (const auto& b : *n.branches) {
      report_zero_tap(b, "PSS/E", report);
      // A charging with a record of its own is named by note 13.
      if (is_transformer(b) && !b.charging && !(b.b == 0.0))
        report.add(WriterKind::ValueCollapsed, "branch", "b_fr, b_to",
                   "moved to winding 1: a PSS/E transformer record states its magnetizing "
                   "admittance at winding 1, and a transformer's line charging reads back there "
                   "whole",
                   branch_sample(b));
    }
    for (const auto& s : *n.shunts) {
      const std::string id = s.uid ? *s.uid : "bus " + std::to_string(s.bus);
      if (s.control && !(s.g == 0.0))
        report.add(WriterKind::FieldDropped, "shunt", "g",
                   "dropped: a PSS/E switched shunt record states susceptance only", id);
      if (!s.control && s.section_count)
        report.add(WriterKind::FieldDropped, "shunt", "section_count",
                   "dropped: a PSS/E fixed shunt record states its present admittance only", id);
      else if (s.control && s.section_count)
        report.add(WriterKind::FieldDropped, "shunt", "section_count",
                   "dropped: a PSS/E switched shunt record states its present susceptance BINIT "
                   "and its blocks, not the sections in service",
                   id);
    }
    for (const auto& a : *n.areas)
      if (!(a.area_type && *a.area_type == "ControlArea"))
        report.add(WriterKind::ValueSubstituted, "area", "area_type",
                   "written as ControlArea: a PSS/E area record states no classification, and "
                   "every area reads back as a control area",
                   std::to_string(a.number));
  }

  // The values of a DC line that its record, written from the scheduled
  // power and the line resistance, does not carry, as the reader restates
  // them: both ends' set points 1.0 pu, no reactive flow or limit, no loss
  // terms, limits from 0 to the larger end power.
  void dc_line_losses(const net::Hvdc& h, LossReport& report) const {
    constexpr std::string_view kRecord = "a PSS/E two-terminal DC record states ";
    const std::string id = hvdc_sample(h);
    auto dropped = [&](std::string_view field, std::string_view rest) {
      report.add(WriterKind::FieldDropped, "DC line", field,
                 "dropped: " + std::string(kRecord) + std::string(rest), id);
    };
    if (!(h.vf == 1.0 && h.vt == 1.0))
      dropped("vf, vt", "no terminal voltage set point, and both read back as 1.0 pu");
    if (!(h.qf == 0.0 && h.qt == 0.0))
      dropped("qf, qt", "no reactive flow at its ends, and both read back as 0");
    if (!(h.qminf == 0.0 && h.qmaxf == 0.0 && h.qmint == 0.0 && h.qmaxt == 0.0))
      dropped("qminf, qmaxf, qmint, qmaxt", "no reactive limit, and they read back as 0");
    if (!(h.loss0 == 0.0 && h.loss1 == 0.0))
      dropped("loss0, loss1",
              "its losses through the line resistance, and the loss terms read back as 0");
    const bool powers = dc_line_powers_kept(h);
    if (!powers)
      report.add(WriterKind::ValueSubstituted, "DC line", "pf, pt",
                 "restated: " + std::string(kRecord) +
                     "the scheduled power at one end, and the other end's flow reads back "
                     "through the line resistance",
                 id);
    double pmax = std::max(std::fabs(h.pf), std::fabs(h.pt));
    if (std::isnan(pmax)) pmax = std::fabs(h.pf);
    if (!(h.pmin == 0.0 && h.pmax == pmax && powers))
      dropped("pmin, pmax",
              "no active power limit, and they read back as 0 and the larger end flow");
  }

  const net::BalancedNetwork& net_;
  const NodeNumbers* numbers_;  // the nodes' numbers where not their own
  LossReport& losses_;  // the losses counted per element kind and field
  NotePlace& notes_;    // the write's own notes, before those losses
  std::uint32_t rev_;
  std::uint8_t when_;  // the conditions of the revision's records
  bool emission_;
  bool substations_absent_ = false;
  RegulatingTerminals regulating_;
  RetainedFields retained_;
  // Counted record losses: regulated nodes of the records that have no
  // field for them, switched shunts merged or dropped on a shared bus.
  LossReport node_dropped_;
  core::table::RecordIndex bus_index_;  // made on the first lookup
  std::vector<net::BusNumber> bus_numbers_;  // of the buses, by position
  std::vector<net::BusType> bus_kinds_;
  core::table::FlatMap<net::BusNumber, std::uint32_t> first_of_repeated_;
  bool bus_index_made_ = false;
  RecordText rec_;
  OutText& out_ = rec_.text;
  // The element keys noted as the records are written (where the
  // substation tables are made), and where the bus records lie.
  std::optional<NotedKeys> keys_;
  std::size_t buses_begin_ = 0, buses_end_ = 0;
  std::unordered_set<net::BusNumber> held_output_;
  core::table::TextHashMap<const net::Properties*> generator_retained_;
};

}  // namespace

std::vector<FactsName> facts_device_names(const std::vector<net::StaticVarCompensator>& svcs) {
  std::vector<FactsName> out;
  out.reserve(svcs.size());
  core::table::TextHashSet names;
  std::size_t k = 0;
  for (const auto& s : svcs) {
    ++k;
    std::string name;
    if (auto kept = extra_text(s.extras, "psse_facts_name"); kept && !kept->empty()) {
      name = std::string(*kept);
    } else if (s.uid && !s.uid->empty() && s.uid->size() <= 12) {
      name = *s.uid;  // a FACTS device's name holds at most twelve characters
    } else {
      name = "FACTS" + std::to_string(k);
    }
    if (reads_as_terminator_field(name)) name = "FACTS" + std::to_string(k);
    // A FACTS device's name is unique (PSS/E tools read repeated ones as
    // one device).
    bool repeated = false;
    if (!names.insert(name).second) {
      repeated = true;
      name = "FACTS" + std::to_string(k);
      while (!names.insert(name).second) name += "_";
    }
    out.push_back({std::move(name), repeated});
  }
  return out;
}

void note_findings(const std::vector<Diagnostic>& findings, NotePlace& notes) {
  const auto& family = codes::EMIT_PSSE_FAMILY;
  for (const auto& d : findings) {
    std::size_t kind = 0;
    while (kind < family.entries.size() && family.entries[kind] != d.entry()) ++kind;
    if (kind < family.entries.size())
      notes(static_cast<WriterKind>(kind), std::string(d.message()));
    else if (d.entry() != nullptr)
      notes(*d.entry(), std::string(d.message()));
  }
}

WriterOutput write_raw(const net::BalancedNetwork& network, std::uint32_t revision, bool emission,
                       LossReport& losses, NotePlace& notes, const NodeNumbers* numbers) {
  // The substation block numbers nodes per substation: nodes of none, or
  // repeating another voltage level's number, take free ones (a failure
  // leaves the numbers as they are, and the block notes its own loss).
  if (numbers == nullptr && emission && revision >= 34 && network->detailed_connectivity) {
    std::size_t allocated = 0, renumbered = 0;
    auto given = psse_rawx::node_numbers(network, allocated, renumbered);
    if (given && given.value()) {
      WriterOutput out =
          RawWriter(network, revision, emission, losses, notes, &*given.value()).run();
      psse_rawx::report_node_numbers(losses, allocated, renumbered, "PSS/E RAW");
      return out;
    }
  }
  return RawWriter(network, revision, emission, losses, notes, numbers).run();
}

WriterOutput write_raw(const net::BalancedNetwork& network, std::uint32_t revision, bool emission,
                       LossReport& losses) {
  NotePlace notes(losses);
  return write_raw(network, revision, emission, losses, notes);
}

WriterOutput write_raw(const net::BalancedNetwork& network, std::uint32_t revision, bool emission) {
  LossReport losses;
  return write_raw(network, revision, emission, losses);
}

}  // namespace kelvane::tx::format::psse
