/*
 * Turns a fixed-width UCTE-DEF text into a balanced network in two phases. Reader::run walks the
 * lines: a ## key line sets the block, which decides the method that reads each record into a
 * list, with indexes by node code or element id to find repeats. A node must be read before the
 * elements that name it. Regulations and special descriptions wait for assemble, as they may
 * precede their transformers. There the node positions become bus numbers, regulation amends the
 * transformer branches, and these are appended to the lines. An error ends the read; a finding is
 * reported and reading goes on.
 */
#include "tx/format/ucte/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <array>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/memory/prefetch.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/table/flat_table.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/ucte/boundary.hpp"
#include "tx/format/ucte/line_errors.hpp"
#include "tx/format/ucte/ucte.hpp"
#include "tx/network/numbered_ids.hpp"

namespace kelvane::tx::format::ucte {

namespace {

namespace codes = core::diagnostic::codes;
namespace net = kelvane::tx::network;
using core::num::plain;
using net::ExtraValue;

// In ohms, so the per-unit floor depends on the voltage level: 0.05 / 1444 = 0.0000346 at 380 kV,
// but 0.05 / 121 = 0.000413 at 110 kV.
constexpr double kReactanceFloor = 0.05;

std::string line_prefix(std::uint64_t line) {
  return "line " + core::num::u64_text(line) + ": ";
}

// Byte offsets into the input, the end exclusive and the line ending left out. Findings use them
// to point at their record.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

// A node record as read, small: its texts are places in its line of the
// input (which outlives the reader), its country the place of its ##Z
// line's in the reader's list, and the numbers it states a run of the
// reader's list of node numbers, in column order (most records state few
// of the thirteen).
struct NodeEntry {
  std::uint32_t first = 0;   // the place of its first stated number
  std::uint16_t stated = 0;  // bit k: number k given
  std::int8_t status = -1;   // -1: none
  std::int8_t type = -1;
  char plant = 0;  // 0: none
  // The code's bytes from the line's start; the name's bytes from the
  // start of its first (both within the first 21 columns).
  std::uint8_t code_bytes = 0;
  std::uint8_t name_at = 0;
  std::uint8_t name_bytes = 0;  // 0: no name
  std::uint32_t country = 0;
  std::uint64_t line = 0;
  Span span;

  // The set bits below bit k count the numbers stored before number k. With stated at binary 10110
  // and k at 4, the lower bits 0110 give 2, so the value is numbers[first + 2]. This holds because
  // node_record appends in column order.
  std::optional<double> value(std::size_t k, const std::vector<double>& numbers) const {
    if ((stated >> k & 1U) == 0) return std::nullopt;
    return numbers[first + count_bits(static_cast<std::uint16_t>(stated & ((1U << k) - 1U)))];
  }
  // Set bits of a 16-bit word, without the library call a build for any
  // x86-64 makes of std::popcount.
  static std::size_t count_bits(std::uint16_t w) {
    // Sums neighbouring bits in pairs, then fours, then bytes, then both bytes. Binary 1011
    // becomes the pair counts 1 and 2, then 3. The last mask has room for the highest count, 16.
    unsigned x = w;
    x -= (x >> 1) & 0x5555U;
    x = (x & 0x3333U) + ((x >> 2) & 0x3333U);
    x = (x + (x >> 4)) & 0x0F0FU;
    return (x + (x >> 8)) & 0x1FU;
  }
  // The code starts at the first byte of the line. The text must be the input the record was read
  // from, since the entry holds offsets and no characters.
  std::string_view code(std::string_view text) const {
    return text.substr(span.start, code_bytes);
  }
  std::string_view name(std::string_view text) const {
    return text.substr(span.start + name_at, name_bytes);
  }
};
// Each value column takes one bit of `stated`, which has 16.
static_assert(node_cols::kValueCount <= 16);

// Holds a transformer apart from the other branches until its regulation has been applied. The
// nominal power then becomes the control's MVA base, and kv2, the second node's level voltage,
// turns a voltage target into per unit.
struct TransformerEntry {
  net::Branch branch;
  std::optional<double> nominal_power;
  double kv2 = 0.0;
  std::uint64_t line = 0;
};

// The values as stated: u is the voltage target in kV, du the step in percent, n the taps to each
// side of neutral and np the position in use. A blank du is NaN and a blank n is 0, which
// apply_regulation takes as incomplete.
struct PhaseRegulation {
  std::optional<double> u;
  double du = std::numeric_limits<double>::quiet_NaN();
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
};

// theta is in degrees and du in percent; p keeps the file's sign until it is applied. A blank type
// and ASYM both leave symmetric false, and type_stated tells them apart so that only the blank one
// gets a finding.
struct AngleRegulation {
  std::optional<double> p;
  double du = std::numeric_limits<double>::quiet_NaN();
  double theta = std::numeric_limits<double>::quiet_NaN();
  std::int64_t n = 0;
  std::optional<std::int64_t> np;
  bool symmetric = false;
  bool type_stated = false;
};

// Kept until the whole text is read. The line and span are stored because by then the reader's
// current line is the last one, and findings on this record would otherwise point there.
struct RegulationEntry {
  std::optional<PhaseRegulation> phase;
  std::optional<AngleRegulation> angle;
  ElementId id;
  std::uint64_t line = 0;
  Span span;
};

// The whole line is kept as text, since its description goes into the transformer's extras
// unparsed.
struct SpecialEntry {
  std::string raw;
  ElementId id;
  std::uint64_t line = 0;
  Span span;
};

// The value of each enumerator is also its bit number in blocks_seen_, so the values must stay
// below the width of an unsigned int.
enum class Block { None, Comment, Nodes, Lines, Transformers, Regulation, Special, Exchanges };

// The position of a key in a table of positions, and whether it was new
// (then `pos`).
template <class Map, class Key>
std::pair<std::size_t, bool> emplaced(Map& map, const Key& key, std::size_t pos) {
  // On a repeat nothing is stored and the earlier position comes back. It is returned as a value,
  // so it stays good when the table grows.
  auto [at, fresh] = map.try_emplace(key, pos);
  return {*at, fresh};
}
template <class Map, class Key>
std::optional<std::size_t> found(const Map& map, const Key& key) {
  if (const std::size_t* at = map.find(key)) return *at;
  return std::nullopt;
}

// The first eight bytes of a code as one integer (fewer padded with 0):
// the packed key of a code of eight bytes.
std::uint64_t head(std::string_view code) {
  // The byte order of the integer differs between machines, which does no harm as the key is only
  // hashed and compared in memory. A short code padded with 0 is good for a prefetch but not as a
  // key, so the lookups test for exactly eight bytes first.
  std::uint64_t k = 0;
  std::memcpy(&k, code.data(), code.size() < 8 ? code.size() : 8);
  return k;
}

// Positions by node code. A code of eight bytes (every code of ASCII
// characters) is packed into one integer; other codes are kept as text.
class NodeIndex {
 public:
  void reserve(std::size_t n) { packed_.reserve(n); }
  // Starts fetching the slot a lookup of the code reads first, so that
  // the lookups of a record wait for memory together, not one by one.
  // Any code gives a slot to fetch (one of another size, a useless one):
  // g++ 12 drops a fetch that is the only work of a branch.
  void prefetch(std::string_view code) const {
    packed_.prefetch(decltype(packed_)::hash_of(head(code)));
  }
  std::optional<std::size_t> find(std::string_view code) const {
    // The same size test as in try_emplace: a code stored in one table would not be found if the
    // two methods chose differently.
    if (code.size() == 8) return found(packed_, head(code));
    return found(other_, code);
  }
  // The position of the code, and whether it was new (then `pos`).
  std::pair<std::size_t, bool> try_emplace(std::string_view code, std::size_t pos) {
    if (code.size() == 8) return emplaced(packed_, head(code), pos);
    return emplaced(other_, std::string(code), pos);
  }

 private:
  core::table::FlatMap<std::uint64_t, std::size_t> packed_;
  core::table::FlatMap<std::string, std::size_t> other_;
};

// Positions by element identifier, packed the same way when both codes
// have eight bytes.
class ElementIndex {
 public:
  void reserve(std::size_t n) { packed_.reserve(n); }
  void prefetch(const ElementId& id) const {
    packed_.prefetch(decltype(packed_)::hash_of(pack(id)));
  }
  // The same for the identifier whose codes are the first eight bytes of
  // `node1` and `node2`.
  void prefetch(std::string_view node1, std::string_view node2, char order) const {
    packed_.prefetch(decltype(packed_)::hash_of(Key{head(node1), head(node2), order}));
  }
  std::optional<std::size_t> find(const ElementId& id) const {
    // Both codes must have eight bytes. If either does not, the whole identifier is kept as text
    // in the other table, for storing and finding alike.
    if (packable(id)) return found(packed_, pack(id));
    return found(other_, element_key(id));
  }
  std::pair<std::size_t, bool> try_emplace(const ElementId& id, std::size_t pos) {
    if (packable(id)) return emplaced(packed_, pack(id), pos);
    return emplaced(other_, element_key(id), pos);
  }

 private:
  // The direction counts: A to B and B to A are different keys. Parallel elements between the same
  // two nodes differ in their order code alone.
  struct Key {
    std::uint64_t a = 0, b = 0;
    char order = ' ';
    bool operator==(const Key&) const = default;
  };
  struct KeyTraits {
    using Key = ElementIndex::Key;
    static std::uint64_t hash(const Key& k) noexcept {
      // b is multiplied before the xor, since a plain a ^ b would give A to B and B to A the same
      // hash. A collision costs time only, because equal compares all three fields.
      return core::table::mix(k.a ^ (k.b + static_cast<unsigned char>(k.order)) *
                                        core::table::kGolden);
    }
    static bool equal(const Key& x, const Key& y) noexcept { return x == y; }
  };
  static bool packable(const ElementId& id) { return id.node1.size() == 8 && id.node2.size() == 8; }
  static Key pack(const ElementId& id) { return Key{head(id.node1), head(id.node2), id.order}; }
  core::table::FlatTable<KeyTraits, std::size_t> packed_;
  core::table::FlatMap<std::string, std::size_t> other_;
};

// Area numbers by country letter.
using AreaOfLetter = core::table::FlatMap<char, std::uint64_t>;

// The angle and magnitude of an angle regulation at relative step x.
struct AngleResult {
  double angle = 0.0;  // radians
  double magnitude = 1.0;
};

// x is the signed relative step (tap position times step in percent over 100), theta is in
// radians, and rho is the ratio from the phase regulation, 1 without one. With x at 0 both forms
// give angle 0 and magnitude rho.
AngleResult angle_step(bool symmetric, double x, double theta, double rho) {
  AngleResult r;
  if (symmetric) {
    // The turn is split in two halves whose angles add up. With theta at 90 degrees, x at 0.1 and
    // rho at 1: h is 0.05, k and d are 1, the angle is 2 atan(0.05), about 5.72 degrees, and the
    // magnitude stays 1.
    const double h = x * std::sin(theta) / 2.0;
    const double k = 2.0 / rho - 1.0;
    const double d = x * std::cos(theta) + 1.0;
    r.angle = std::atan2(k * h, d) + std::atan2(h, d);
    r.magnitude = rho * std::sqrt((k * k * h * h + 1.0) / (h * h + 1.0));
  } else {
    // The step is one vector of length x at angle theta added to rho, so the magnitude changes
    // too. With theta at 90 degrees, x at 0.1 and rho at 1, the angle is atan(0.1), about 5.71
    // degrees, and the magnitude sqrt(1.01), about 1.005.
    const double d = x * std::cos(theta) + rho;
    const double s = x * std::sin(theta);
    r.angle = std::atan2(s, d);
    r.magnitude = std::sqrt(s * s + d * d);
  }
  return r;
}

std::uint32_t taps_of(std::int64_t n) {
  // Negated as -(n + 1) + 1, since the lowest 64-bit integer has no positive counterpart and -n
  // would overflow.
  const std::uint64_t m =
      n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  // The count covers both sides and the neutral position, so 16 and -16 both give 33. From
  // 0x7FFFFFFF taps on, the result is held at the largest 32-bit value.
  if (m >= 0x7FFF'FFFFULL) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(2 * m + 1);
}

double abs_taps(std::int64_t n) {
  // Converted before the sign is dropped, so the lowest integer needs no special case.
  return std::fabs(static_cast<double>(n));
}

// A number field's value (`parse_field_number`), written to `out`, where
// the text is one: a plain decimal of at most 15 digits is exact as an
// integer over a power of ten, and one division rounds it correctly; any
// other text takes the general road.
inline bool read_number(std::string_view text, double& out) {
  // The index is the number of fraction digits, which the test below keeps at 15 or less. Each of
  // these powers is exact as a double.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  // The first byte is read without a length check, so the text must not be empty.
  const bool negative = *p == '-';
  // One sign is skipped. A second one ends the digit loop at once, leaves no digits and sends the
  // text to the general parser.
  if (*p == '+' || negative) ++p;
  // The whole digits, then those after a point, each in a loop of its own.
  std::uint64_t mantissa = 0;
  const char* const whole = p;
  // The subtraction is unsigned, so a byte below '0' wraps to a large number and the one
  // comparison with 9 rejects both sides of the range.
  for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
    mantissa = mantissa * 10 + d;
  std::ptrdiff_t digits = p - whole;
  std::ptrdiff_t fraction = 0;
  if (p != end && *p == '.') {
    const char* const after = ++p;
    for (unsigned d; p != end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
      mantissa = mantissa * 10 + d;
    fraction = p - after;
    digits += fraction;
  }
  // For -12.50 the mantissa is 1250 with 4 digits, 2 of them fraction, which gives 1250 / 100 =
  // 12.5 and then -12.5. Fifteen digits stay below 2^53. With more digits the mantissa may have
  // wrapped, and it is thrown away here.
  if (p == end && digits > 0 && digits <= 15) [[likely]] {
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= kPow10[fraction];
    out = negative ? -v : v;
    return true;
  }
  // Exponents, long numbers and a lone point end up here. On failure `out` is left as it was, so
  // callers must test the result before they use it.
  const std::optional<double> v = parse_field_number_general(text);
  if (v) out = *v;
  return v.has_value();
}

// One Reader serves one read: the record methods fill the lists and assemble moves them out or
// clears them. The input text must outlive it, because entries hold offsets and views into the
// text.
class Reader {
 public:
  Reader(std::string_view text, std::optional<std::string_view> source_name,
         collect::FindingCollector& collector)
      : text_(text), source_name_(source_name), collector_(collector) {}

  TxResult<net::BalancedNetwork> run();

 private:
  // Failures and findings.
  TxError fail(std::string_view message) const { return line_error_str(line_no_, message); }
  void finding(const core::diagnostic::DiagnosticInfo& entry, std::string message, Span span) {
    // The collector's location belongs to the caller. Only its span is pointed at the record while
    // the finding is pushed, and the old location is put back afterwards.
    if (collector_.location) {
      const collect::Location saved = *collector_.location;
      collector_.location->start = span.start;
      collector_.location->end = span.end;
      collect::push_finding(collector_, entry, std::move(message));
      *collector_.location = saved;
    } else {
      collect::push_finding(collector_, entry, std::move(message));
    }
  }
  // A finding on the current line, "line <n>: " added.
  void here(const core::diagnostic::DiagnosticInfo& entry, std::string_view message) {
    // Relies on line_no_ and span_, so it suits findings made while the lines are read. Later ones
    // pass the stored line and span of their record to `finding`.
    finding(entry, line_prefix(line_no_) + std::string(message), span_);
  }

  std::optional<TxError> key_line();
  std::optional<TxError> node_record();
  std::optional<TxError> line_record();
  std::optional<TxError> transformer_record();
  std::optional<TxError> regulation_record();
  std::optional<TxError> special_record();
  void exchange_record();

  // Field parsers of the current line.
  std::optional<TxError> digit(const NamedColumns& c, std::optional<int>& out) const;
  [[gnu::always_inline]] std::optional<TxError> number(const NamedColumns& c,
                                                       std::optional<double>& out) const {
    const auto f = line_.field(c.columns());
    if (!f) {
      // A blank field is not an error: it leaves no value, so each caller can choose its own
      // default and tell blank from a stated 0.
      out.reset();
      return std::nullopt;
    }
    double v;
    if (!read_number(*f, v)) [[unlikely]]
      return not_a_number(c, *f);
    out = v;
    return std::nullopt;
  }
  [[gnu::cold, gnu::noinline]] TxError not_a_number(const NamedColumns& c,
                                                    std::string_view text) const {
    return fail(std::string(c.name) + " " + std::string(text) + " is not a number");
  }
  std::optional<TxError> integer(const NamedColumns& c, std::optional<std::int64_t>& out) const;
  template <class Text>
  std::optional<TxError> node_code(const NamedColumns& c, Text& out) const;
  std::optional<TxError> element_id(ElementId& out) const;
  std::optional<TxError> element_status(int& out) const;
  std::optional<TxError> resolve(const std::string& code, std::size_t& bus) const;
  // Fetches what the record of `id` looks up: its two nodes and its place
  // in `index`.
  void prefetch_element(const ElementIndex& index, const ElementId& id) const {
    // Runs before the status and limit fields are parsed, so the memory can arrive while they are
    // read and the lookups then wait less.
    node_index_.prefetch(id.node1);
    node_index_.prefetch(id.node2);
    index.prefetch(id);
  }
  // Fetches what the record of the line at `at` will look up, while the
  // current line is read: its node (a node record) or its two nodes and
  // its place among the lines or transformers. A line too short, or not a
  // record, fetches nothing useful and is harmless.
  [[gnu::always_inline]] void prefetch_record(std::size_t at) const {
    // 19 characters reach through the order code: 8 for a node, a blank, 8 for a node, a blank and
    // 1. `at` may equal the text size but not pass it, or the subtraction would wrap.
    if (text_.size() - at < 19) return;
    const std::string_view next = text_.substr(at, 19);
    node_index_.prefetch(next.substr(0, 8));
    if (block_ == Block::Lines || block_ == Block::Transformers) {
      // Offset 9 is column 10, the second node, and offset 18 is column 19, the order code. A code
      // with characters of several bytes shifts these places, which costs a useless fetch and
      // nothing else.
      node_index_.prefetch(next.substr(9, 8));
      (block_ == Block::Lines ? line_index_ : transformer_index_)
          .prefetch(next.substr(0, 8), next.substr(9, 8), next[18]);
    }
  }
  void impedance_ohm(const ElementId& id, std::optional<double> r, std::optional<double> x,
                     double& r_out, double& x_out);
  double current_limit_rating(const ElementId& id, std::optional<std::int64_t> limit, double kv);
  std::optional<std::string> text_field(const NamedColumns& c) const {
    if (auto f = line_.field(c.columns())) return std::string(*f);
    return std::nullopt;
  }

  // Second phase.
  net::BalancedNetwork assemble();
  void note_missing_closing_blocks();
  void node_to_bus(std::size_t i, std::vector<net::Bus>& buses, std::vector<net::Load>& loads,
                   std::vector<net::Generator>& gens, std::vector<net::Area>& areas,
                   AreaOfLetter& area_of_letter, net::NumberedIds* ids);
  // The findings of one node record, each after "line <n>: node <code> ".
  struct NodeNotes {
    // Holds references and a view, so it lives no longer than the node_to_bus call that makes it.
    Reader& reader;
    const NodeEntry& entry;
    std::string_view code;
    void operator()(const core::diagnostic::DiagnosticInfo& d, std::string_view text) const {
      reader.finding(d, line_prefix(entry.line) + "node " + std::string(code) + " " +
                            std::string(text),
                     entry.span);
    }
  };
  using NodeValues = std::array<std::optional<double>, node_cols::kValueCount>;
  int node_type(const NodeEntry& e, const NodeNotes& note);
  bool node_generation(int type, const NodeValues& v, net::Bus& bus, const NodeNotes& note,
                       bool& regulating);
  void active_limits(double p, double& pmin, double& pmax, const NodeNotes& note);
  void reactive_limits(std::optional<double> q, double& qmin, double& qmax, const NodeNotes& note);
  net::Generator node_generator(const NodeEntry& e, net::BusNumber id, double kv, bool regulating,
                                const NodeValues& v, const NodeNotes& note);
  void apply_regulation(const RegulationEntry& reg);

  // The node entries, country_ and countries_ point into this text.
  std::string_view text_;
  std::optional<std::string_view> source_name_;
  collect::FindingCollector& collector_;

  // Current line.
  std::uint64_t line_no_ = 0;
  Span span_;
  FixedLine line_;

  Block block_ = Block::None;
  // A ##C block returns from key_line before its bit would be set, so the comment block has no bit
  // here.
  unsigned blocks_seen_ = 0;  // a bit per Block opened
  bool revision_ = false;
  bool key_seen_ = false;
  // Set from the first ##Z line after a ##N until the next ##N clears it. A ##Z line without a
  // country sets it to an empty view, which still lets nodes follow.
  std::optional<std::string_view> country_;
  std::vector<std::string_view> countries_;  // of the ##Z lines, in order

  // The position of a node plus 1 is its bus number, which branches and switches already hold, so
  // entries must not be removed or reordered. A repeat goes in the place of the first.
  std::vector<NodeEntry> nodes_;
  // The numbers of a record that a later one replaced stay here unused; the new entry points at
  // its own run.
  std::vector<double> node_numbers_;
  // This and the next are upper bounds for reserving memory, as records that were later replaced
  // are counted too.
  std::size_t load_room_ = 0;  // node records stating a load
  std::size_t gen_room_ = 0;   // node records that may host a generator
  NodeIndex node_index_;
  // The branches of the line records (in record order, each repeat in the
  // place of the first) and the line each was read from; the transformers'
  // branches are appended after them.
  std::vector<net::Branch> line_branches_;
  // Runs in parallel with line_branches_: both grow and are overwritten at the same position.
  std::vector<std::uint64_t> line_of_branch_;
  // The records of lines at an X-node, as stated.
  std::vector<XLineRecord> x_lines_;
  ElementIndex line_index_;
  std::vector<net::Switch> switches_;
  core::table::FlatMap<std::string, std::size_t> switch_index_;
  std::vector<TransformerEntry> transformers_;
  ElementIndex transformer_index_;
  std::vector<RegulationEntry> regulations_;
  ElementIndex regulation_index_;
  std::vector<SpecialEntry> specials_;
  // From the start of the first ##TT record to the end of the last, for the one finding that
  // covers them all.
  std::optional<Span> special_span_;
  std::vector<std::string> exchanges_;
  std::optional<Span> exchange_span_;
};

// Keeps the start of the first span and moves the end. This covers all of them because records
// arrive in file order.
void widen(std::optional<Span>& all, Span s) {
  if (!all) {
    all = s;
  } else {
    all->end = s.end;
  }
}

// A quick pass counts lines to reserve memory, then a second pass reads them. The first error ends
// the read. The check for missing blocks comes before assemble and reports on the current line,
// which is then still the last one of the text.
TxResult<net::BalancedNetwork> Reader::run() {
  // Room for the records of the node, line and transformer blocks, from
  // their lines long enough to hold a record: the tables then grow once.
  std::size_t count[3] = {0, 0, 0};
  // Index into count of the block being counted, or -1 outside the three counted kinds.
  int block = -1;
  for (std::size_t at = 0; at < text_.size();) {
    const char* from = text_.data() + at;
    const void* nl = std::memchr(from, '\n', text_.size() - at);
    const std::size_t len =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - from) : text_.size() - at;
    // Steps over the newline. After a last line without one, `at` ends beyond the text, which also
    // ends the loop.
    at += len + 1;
    if (len >= 2 && from[0] == '#' && from[1] == '#') {
      const char key = len > 2 ? from[2] : '\0';
      // A country line leaves the node block open, so the nodes after it are still counted.
      if (key == 'Z') continue;
      // ##TT has T as its third character too and must not count as a transformer block.
      block = key == 'N' ? 0 : key == 'L' ? 1 : key == 'T' && !(len > 3 && from[3] == 'T') ? 2 : -1;
    } else if (block >= 0 && len >= (block == 0 ? 8 : 21)) {
      ++count[block];
    }
  }
  nodes_.reserve(count[0]);
  // Room for every number of every node record: the room they do not
  // state is never touched.
  node_numbers_.reserve(count[0] * node_cols::kValueCount);
  node_index_.reserve(count[0]);
  // Room for the transformers as well, because assemble appends them to the line branches.
  line_branches_.reserve(count[1] + count[2]);
  line_of_branch_.reserve(count[1]);
  line_index_.reserve(count[1]);
  transformers_.reserve(count[2]);
  std::size_t pos = 0;
  while (pos < text_.size()) {
    const std::size_t nl = text_.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view raw = text_.substr(pos, stop - pos);
    // With CRLF line endings the carriage return would otherwise count as part of the last field.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Blank lines are counted too, so that the numbers in messages match the file.
    ++line_no_;
    span_ = {pos, pos + raw.size()};
    // Moved on before the record is read, because the prefetch below looks at the next line. It
    // ends at the text size at most, as prefetch_record needs.
    pos = nl == std::string_view::npos ? text_.size() : nl + 1;
    if (block_ == Block::Nodes || block_ == Block::Lines || block_ == Block::Transformers)
      prefetch_record(pos);
    if (core::text::is_blank(raw)) continue;
    line_.assign(raw);

    std::optional<TxError> err;
    if (raw.starts_with("##")) {
      err = key_line();
    } else {
      switch (block_) {
        case Block::None:
          err = fail("expected a ## key line before the first record");
          break;
        case Block::Comment:
          break;
        case Block::Nodes:
          err = node_record();
          break;
        case Block::Lines:
          err = line_record();
          break;
        case Block::Transformers:
          err = transformer_record();
          break;
        case Block::Regulation:
          err = regulation_record();
          break;
        case Block::Special:
          err = special_record();
          break;
        case Block::Exchanges:
          exchange_record();
          break;
      }
    }
    if (err) return std::move(*err);
  }
  // A text of nothing but blank lines ends here as well as an empty one, since blank lines are
  // skipped before any key line is looked for.
  if (!key_seen_)
    return TxError::format_read(std::string(kLabel), "empty file: expected a ##C comment block");
  note_missing_closing_blocks();
  return assemble();
}

// A case states its blocks as ##N, ##L, ##T and ##R (blocks may repeat and
// come in any order); a text that ends in one of them, or in its comment,
// before the blocks that follow it were ever opened may be cut short.
void Reader::note_missing_closing_blocks() {
  static constexpr std::array<std::pair<Block, std::string_view>, 5> kCase{{
      {Block::Comment, "##C"},
      {Block::Nodes, "##N"},
      {Block::Lines, "##L"},
      {Block::Transformers, "##T"},
      {Block::Regulation, "##R"},
  }};
  // The list size stands for "not found". A text that ends in a ##TT or ##E block is not judged
  // and returns just below.
  std::size_t at = kCase.size();
  for (std::size_t i = 0; i < kCase.size(); ++i)
    if (kCase[i].first == block_) at = i;
  if (at == kCase.size()) return;
  std::vector<std::string_view> missing;
  // Only the blocks after the last one in this order are looked for. A text that ends in ##L with
  // no ##T or ##R opened gives "before the ##T and ##R blocks"; one that ends in ##R misses none.
  for (std::size_t i = at + 1; i < kCase.size(); ++i)
    if ((blocks_seen_ & (1u << static_cast<unsigned>(kCase[i].first))) == 0)
      missing.push_back(kCase[i].second);
  if (missing.empty()) return;
  std::string m = "the text ends in the ";
  m += kCase[at].second;
  m += " block, before ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i != 0) m += i + 1 == missing.size() ? " and " : ", ";
    m += missing[i];
  }
  m += missing.size() == 1 ? " block" : " blocks";
  m += " that close a case; the case may be cut short: the records before the end are read";
  here(codes::READ_UCTE_SOURCE_MALFORMED, m);
}

std::optional<TxError> Reader::key_line() {
  key_seen_ = true;
  const std::string_view raw = line_.text();
  Block next = Block::None;
  // Has to be tested first, because the third character alone cannot tell ##TT from ##T.
  if (raw.starts_with("##TT")) {
    next = Block::Special;
  } else {
    const char third = raw.size() >= 3 ? raw[2] : '\0';
    switch (third) {
      case 'C':
        next = Block::Comment;
        break;
      case 'N':
        next = Block::Nodes;
        break;
      case 'Z':
        next = Block::Nodes;
        break;
      case 'L':
        next = Block::Lines;
        break;
      case 'T':
        next = Block::Transformers;
        break;
      case 'R':
        next = Block::Regulation;
        break;
      case 'E':
        next = Block::Exchanges;
        break;
      default: {
        const std::string_view key = line_.raw(1, 4);
        return fail("unknown block key " + std::string(key) +
                    "; expected ##C, ##N, ##Z, ##L, ##T, ##R, ##TT, or ##E");
      }
    }
    if (third == 'Z') {
      // A ##Z line leaves block_ as it is, since it only sets the country of the nodes that
      // follow. Before the first block it fails here too.
      if (block_ != Block::Nodes) return fail("a ##Z country line belongs inside the ##N block");
      country_ = line_.field(kCountryCols).value_or(std::string_view());
      countries_.push_back(*country_);
      return std::nullopt;
    }
    if (third == 'C') {
      // The revision is checked on the first ##C alone. Later ##C lines may hold any text and just
      // open a comment block, whose lines run ignores.
      if (!revision_) {
        const std::string_view rev = line_.field(kRevisionCols).value_or(std::string_view());
        if (std::find(kRevisions.begin(), kRevisions.end(), rev) == kRevisions.end()) {
          return fail("revision " + std::string(rev) +
                      " is not supported; expected ##C 2003.09.01 or ##C 2007.05.01");
        }
        revision_ = true;
      }
      block_ = Block::Comment;
      return std::nullopt;
    }
  }
  // block_ leaves None through a ##C line alone, so a text has stated its revision before any
  // record is read.
  if (block_ == Block::None) return fail("the first block must be a ##C comment block");
  block_ = next;
  blocks_seen_ |= 1u << static_cast<unsigned>(next);
  // A new ##N block needs a ##Z line of its own; the country of an earlier node block does not
  // carry over.
  if (next == Block::Nodes) country_.reset();
  return std::nullopt;
}

std::optional<TxError> Reader::digit(const NamedColumns& c, std::optional<int>& out) const {
  out.reset();
  const auto f = line_.field(c.columns());
  if (!f) return std::nullopt;
  // One ASCII digit and nothing else, so a sign or a two digit number is an error and not a
  // missing value.
  if (f->size() != 1 || (*f)[0] < '0' || (*f)[0] > '9') {
    return fail(std::string(c.name) + " " + std::string(*f) + " is not a digit");
  }
  out = (*f)[0] - '0';
  return std::nullopt;
}

std::optional<TxError> Reader::integer(const NamedColumns& c,
                                       std::optional<std::int64_t>& out) const {
  out.reset();
  const auto f = line_.field(c.columns());
  if (!f) return std::nullopt;
  out = core::text::parse_i64(*f);
  if (!out) return fail(std::string(c.name) + " " + std::string(*f) + " is not an integer");
  return std::nullopt;
}

template <class Text>
std::optional<TxError> Reader::node_code(const NamedColumns& c, Text& out) const {
  const std::string_view raw = line_.raw(c.columns());
  if (!is_node_code(raw)) {
    return fail(std::string(c.name) + " " + std::string(raw) +
                " is not a UCTE node code (country letter, five character geographical spot, "
                "voltage level digit, busbar)");
  }
  // Element ids take a string. A node record takes a view, which points into its line and saves a
  // copy.
  out = Text(raw);
  return std::nullopt;
}

std::optional<TxError> Reader::element_id(ElementId& out) const {
  if (auto e = node_code(element_cols::kNode1, out.node1)) return e;
  if (auto e = node_code(element_cols::kNode2, out.node2)) return e;
  // A column past the end of the line yields no character and so does not count as blank.
  auto blank = [&](std::size_t col) {
    const std::string_view c = line_.at(col);
    return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80 &&
           core::text::is_white_space(static_cast<unsigned char>(c[0]));
  };
  bool ok = line_.chars() >= 18 && blank(9) && blank(18);
  if (ok) {
    const std::string_view order = line_.at(19);
    // The order code may be left out: a line that ends at column 18 and one with a blank in column
    // 19 both give ' '. Any other character has to be a listed code.
    if (order.empty() || blank(19)) {
      out.order = ' ';
    } else if (order.size() == 1 && kOrderCodes.find(order[0]) != std::string_view::npos) {
      out.order = order[0];
    } else {
      ok = false;
    }
  }
  if (!ok) {
    return fail(std::string(line_.raw(1, 19)) +
                " is not a UCTE element id (node code, blank, node code, blank, order code)");
  }
  return std::nullopt;
}

std::optional<TxError> Reader::element_status(int& out) const {
  std::optional<int> d;
  if (auto e = digit(element_cols::kStatus, d)) return e;
  if (!d) return fail("element status is blank");
  // The callers read 0 and 1 as in service, 8 and 9 as out of service, 2 as a closed coupler and 7
  // as an open one.
  if (*d != 0 && *d != 1 && *d != 2 && *d != 7 && *d != 8 && *d != 9) {
    return fail("element status " + std::to_string(*d) +
                " is not one of 0, 8 (real), 1, 9 (equivalent), 2, 7 (busbar coupler)");
  }
  out = *d;
  return std::nullopt;
}

std::optional<TxError> Reader::resolve(const std::string& code, std::size_t& bus) const {
  const auto at = node_index_.find(code);
  // Looks at the nodes read so far, so the ##N block has to come before any line or transformer
  // that uses its nodes.
  if (!at) return fail("node " + code + " is not declared in the ##N block");
  // Bus numbers start at 1, and node_to_bus numbers the same positions the same way.
  bus = *at + 1;
  return std::nullopt;
}

void Reader::impedance_ohm(const ElementId& id, std::optional<double> r, std::optional<double> x,
                           double& r_out, double& x_out) {
  auto element = [&id] { return element_display(id); };
  if (!r)
    here(codes::READ_UCTE_VALUE_DEFAULTED,
         "element " + element() + " states no resistance; read as 0 ohm");
  if (!x)
    here(codes::READ_UCTE_VALUE_DEFAULTED,
         "element " + element() + " states no reactance; read as 0 ohm");
  // A blank reactance becomes 0 and then falls under the floor as well, so it gives two findings
  // and ends at 0.05 ohm.
  r_out = r.value_or(0.0);
  x_out = x.value_or(0.0);
  if (std::fabs(x_out) < kReactanceFloor) {
    // The sign is kept: -0.01 becomes -0.05, and 0 becomes 0.05.
    const double floored = x_out >= 0 ? kReactanceFloor : -kReactanceFloor;
    here(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "element " + element() + " reactance " + plain(x_out) + " ohm is below the " +
             plain(kReactanceFloor) + " ohm floor the reference importer applies; read as " +
             plain(floored) + " ohm");
    x_out = floored;
  }
}

double Reader::current_limit_rating(const ElementId& id, std::optional<std::int64_t> limit,
                                    double kv) {
  // 0 stands for unrated. A blank limit is normal and gives no finding, while a stated limit of 0
  // or less does.
  if (!limit) return 0.0;
  // Amperes times kV over 1000 gives MVA for the three phases: 1000 A at 380 kV is 1.732 * 380 *
  // 1000 / 1000, about 658 MVA.
  if (*limit > 0) return std::sqrt(3.0) * kv * static_cast<double>(*limit) / 1000.0;
  here(codes::READ_UCTE_VALUE_SUBSTITUTED, "element " + element_display(id) + " current limit " +
                                               core::num::i64_text(*limit) +
                                               " A is not positive; read as unrated");
  return 0.0;
}

std::optional<TxError> Reader::node_record() {
  // This test also makes sure that countries_ is not empty, which the index e.country = size - 1
  // further down relies on.
  if (!country_) return fail("a node must be defined under a ##Z country line");
  NodeEntry e;
  std::string_view code;
  if (auto err = node_code(node_cols::kCode, code)) return err;
  // Other fields are read before the code is looked up, which gives the fetch time to finish.
  node_index_.prefetch(code);
  e.code_bytes = static_cast<std::uint8_t>(code.size());
  if (line_.chars() >= node_cols::kPlantType.first) {
    if (auto f = line_.field(node_cols::kPlantType.columns())) {
      if (f->size() != 1 || kPlantTypes.find((*f)[0]) == std::string_view::npos) {
        return fail("power plant type " + std::string(*f) +
                    " is not one of H, N, L, C, G, O, W, F");
      }
      e.plant = (*f)[0];
    }
  }
  std::optional<int> status, type;
  if (auto err = digit(node_cols::kStatus, status)) return err;
  if (status && *status > 1) return fail("node status must be 0 (real) or 1 (equivalent)");
  if (auto err = digit(node_cols::kType, type)) return err;
  if (type && *type > 3) {
    return fail("node type code must be 0 (PQ), 1 (QT), 2 (PU), or 3 (UT)");
  }
  // -1 marks a blank field, so a stated 0 stays different from none. node_type reports the blank
  // one.
  e.status = static_cast<std::int8_t>(status.value_or(-1));
  e.type = static_cast<std::int8_t>(type.value_or(-1));
  if (const auto name = line_.field(node_cols::kName.columns())) {
    // A byte offset within the line. The name ends within 21 columns of at most 4 bytes each, 84
    // in all, so 8 bits are enough.
    e.name_at = static_cast<std::uint8_t>(name->data() - line_.text().data());
    e.name_bytes = static_cast<std::uint8_t>(name->size());
  }
  // The numbers go after those of the records before; a record refused
  // here leaves none behind.
  const std::size_t had = node_numbers_.size();
  // `first` has 32 bits. Leaving room for one full record keeps the places of its numbers in range
  // too.
  if (had > std::numeric_limits<std::uint32_t>::max() - node_cols::kValueCount)
    return fail("too many node numbers");
  e.first = static_cast<std::uint32_t>(had);
  for (std::size_t k = 0; k < node_cols::kValueCount; ++k) {
    const auto f = line_.field(node_cols::kValues[k].columns());
    if (!f) continue;
    double v;
    if (!read_number(*f, v)) [[unlikely]] {
      // Takes back the numbers this record already appended before the error is returned.
      node_numbers_.resize(had);
      return not_a_number(node_cols::kValues[k], *f);
    }
    node_numbers_.push_back(v);
    e.stated |= static_cast<std::uint16_t>(1U << k);
  }
  // The latest ##Z line applies. Only its place is stored, which keeps the entry small.
  e.country = static_cast<std::uint32_t>(countries_.size() - 1);
  const auto given = [&](std::size_t k) {
    return e.value(k, node_numbers_).value_or(0.0) != 0.0;
  };
  if (given(node_cols::kActiveLoad) || given(node_cols::kReactiveLoad)) ++load_room_;
  // A generator needs a regulating type or some generation value stated.
  constexpr auto kGeneration = static_cast<std::uint16_t>(
      ((1U << (node_cols::kMaxQ + 1)) - 1U) & ~((1U << node_cols::kActiveGen) - 1U));
  // Type 2 or 3 hosts a generator whatever else it states. For type 0 this is only a first guess
  // for reserving, as node_generation looks at the values themselves.
  if (e.type >= 2 || (e.stated & kGeneration) != 0) ++gen_room_;
  e.line = line_no_;
  e.span = span_;
  auto [at, fresh] = node_index_.try_emplace(code, nodes_.size());
  if (fresh) {
    nodes_.push_back(std::move(e));
  } else {
    NodeEntry& old = nodes_[at];
    here(codes::READ_UCTE_VALUE_SUBSTITUTED, "node " + std::string(code) +
                                                 " repeats the node of line " +
                                                 core::num::u64_text(old.line) +
                                                 "; the later record replaces the earlier one");
    // The entry is replaced in place, so the bus number, and elements already read that hold it,
    // stay valid.
    old = std::move(e);
  }
  return std::nullopt;
}

net::Extras order_extras(char order) {
  net::Extras extras;
  // Stored even when the order code is blank, then as a text of one space.
  extras.emplace("ucte_order_code", ExtraValue(std::string(1, order)));
  return extras;
}

std::optional<TxError> Reader::line_record() {
  ElementId id;
  if (auto e = element_id(id)) return e;
  prefetch_element(line_index_, id);
  int status = 0;
  if (auto e = element_status(status)) return e;
  std::size_t bus1 = 0, bus2 = 0;
  if (auto e = resolve(id.node1, bus1)) return e;
  if (auto e = resolve(id.node2, bus2)) return e;
  std::optional<std::int64_t> limit;
  if (auto e = integer(line_cols::kCurrentLimit, limit)) return e;
  std::optional<std::string> name = text_field(line_cols::kName);
  auto display = [&id] { return element_display(id); };

  // Couplers leave before the voltage level check below, so one may join nodes of different
  // levels. They become switches, not branches, and state no impedance.
  if (status == 2 || status == 7) {
    if (bus1 == bus2) {
      here(codes::READ_UCTE_RECORD_IGNORED,
           "busbar coupler " + display() +
               " names the same node at both ends; PowSybl UcteImporter ignores it");
      return std::nullopt;
    }
    net::Switch sw;
    sw.from = bus1;
    sw.to = bus2;
    // Status 2 is closed and 7 open.
    sw.closed = status == 2;
    // The rating of a switch stays in amperes. A limit of 0 or less is left out here without a
    // finding, unlike on lines.
    if (limit && *limit > 0) sw.current_rating = static_cast<double>(*limit);
    sw.extras = order_extras(id.order);
    if (name) sw.extras.emplace("ucte_element_name", ExtraValue(std::move(*name)));
    // Buses 3 and 7 with order code 1 give the key "3 7 1". The blanks keep 1 and 23 apart from 12
    // and 3, and the same pair named the other way round is another switch.
    std::string key = core::num::u64_text(bus1) + ' ' + core::num::u64_text(bus2) + ' ' + id.order;
    auto [it, fresh] = switch_index_.try_emplace(std::move(key), switches_.size());
    if (fresh) {
      switches_.push_back(std::move(sw));
    } else {
      here(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "busbar coupler " + display() +
               " repeats an earlier record; the later record replaces it");
      switches_[*it] = std::move(sw);
    }
    return std::nullopt;
  }

  const int d1 = level_digit(id.node1);
  const int d2 = level_digit(id.node2);
  // Both ends must share one level because a single base voltage turns the ohms into per unit.
  if (d1 != d2) {
    return fail("line " + display() + " joins two different voltage levels (" +
                plain(kLevelKv[static_cast<std::size_t>(d1)]) + " kV and " +
                plain(kLevelKv[static_cast<std::size_t>(d2)]) +
                " kV); UCTE-DEF states such an element as a transformer");
  }
  const double kv = kLevelKv[static_cast<std::size_t>(d1)];
  // The base impedance on 100 MVA, in ohms: 380 kV gives 380 * 380 / 100 = 1444.
  const double zb = kv * kv / 100.0;
  std::optional<double> r, x, b;
  if (auto e = number(line_cols::kResistance, r)) return e;
  if (auto e = number(line_cols::kReactance, x)) return e;
  if (auto e = number(line_cols::kSusceptance, b)) return e;
  double r_ohm = 0.0, x_ohm = 0.0;
  impedance_ohm(id, r, x, r_ohm, x_ohm);

  net::Branch br;
  br.from = bus1;
  br.to = bus2;
  br.r = r_ohm / zb;
  br.x = x_ohm / zb;
  // The file states microsiemens, hence the 1e-6: 100 at 380 kV is 1444 * 100 * 1e-6 = 0.1444 per
  // unit, half of it at each end below.
  br.b = b ? zb * *b * 1e-6 : 0.0;
  br.charging = net::BranchCharging{0.0, br.b / 2.0, 0.0, br.b / 2.0};
  br.rate_a = current_limit_rating(id, limit, kv);
  br.tap = 0.0;
  br.shift = 0.0;
  br.angmin = -360.0;
  br.angmax = 360.0;
  // 8 and 9 are the same two kinds, real and equivalent, out of service.
  br.in_service = status == 0 || status == 1;
  br.name = std::move(name);
  br.extras = order_extras(id.order);
  if (status == 1 || status == 9) br.extras.emplace("ucte_equivalent", ExtraValue(true));

  auto [at, fresh] = line_index_.try_emplace(id, line_branches_.size());
  // Keeps the ohm values beside the per-unit branch, the reactance after the floor was applied. A
  // repeated line adds another entry with the same position, so the later values come later in the
  // list.
  if (id.node1[0] == 'X' || id.node2[0] == 'X')
    x_lines_.push_back(XLineRecord{at, r_ohm, x_ohm, b.value_or(0.0)});
  if (fresh) {
    line_branches_.push_back(std::move(br));
    line_of_branch_.push_back(line_no_);
  } else {
    here(codes::READ_UCTE_VALUE_SUBSTITUTED, "line " + display() + " repeats the record of line " +
                                                 core::num::u64_text(line_of_branch_[at]) +
                                                 "; the later record replaces it");
    // The branch and its line number are replaced together, so a third record of the same line is
    // reported against the second.
    line_branches_[at] = std::move(br);
    line_of_branch_[at] = line_no_;
  }
  return std::nullopt;
}

std::optional<TxError> Reader::transformer_record() {
  ElementId id;
  if (auto e = element_id(id)) return e;
  prefetch_element(transformer_index_, id);
  int status = 0;
  if (auto e = element_status(status)) return e;
  auto display = [&id] { return element_display(id); };
  // Busbar couplers belong to the line block. Here such a status is an error, not a switch.
  if (status == 2 || status == 7) {
    return fail("transformer " + display() + " carries busbar coupler status " +
                std::to_string(status));
  }
  std::size_t bus1 = 0, bus2 = 0;
  if (auto e = resolve(id.node2, bus2)) return e;
  if (auto e = resolve(id.node1, bus1)) return e;
  const double kv1 = kLevelKv[static_cast<std::size_t>(level_digit(id.node1))];
  const double kv2 = kLevelKv[static_cast<std::size_t>(level_digit(id.node2))];
  // Impedance and admittance are put on the base of the first node's level, not on that of the
  // second.
  const double zb = kv1 * kv1 / 100.0;

  // Reads one rated voltage. A blank, zero or negative one becomes the node's level voltage, which
  // makes that winding's part of the tap ratio 1. Text that is not a number is still an error.
  auto rated = [&](const NamedColumns& c, int winding, double kv, double& out) {
    std::optional<double> v;
    if (auto e = number(c, v)) return e;
    if (v && *v > 0) {
      out = *v;
    } else {
      here(codes::READ_UCTE_VALUE_DEFAULTED,
           "transformer " + display() + " states no positive rated voltage " +
               std::to_string(winding) + "; read as the node voltage level " + plain(kv) + " kV");
      out = kv;
    }
    return std::optional<TxError>();
  };
  double u1 = 0.0, u2 = 0.0;
  if (auto e = rated(transformer_cols::kRatedVoltage1, 1, kv1, u1)) return e;
  if (auto e = rated(transformer_cols::kRatedVoltage2, 2, kv2, u2)) return e;
  std::optional<double> sn, r, x, b, g;
  std::optional<std::int64_t> limit;
  if (auto e = number(transformer_cols::kNominalPower, sn)) return e;
  if (auto e = number(transformer_cols::kResistance, r)) return e;
  if (auto e = number(transformer_cols::kReactance, x)) return e;
  if (auto e = number(transformer_cols::kSusceptance, b)) return e;
  if (auto e = number(transformer_cols::kConductance, g)) return e;
  if (auto e = integer(transformer_cols::kCurrentLimit, limit)) return e;
  double r_ohm = 0.0, x_ohm = 0.0;
  impedance_ohm(id, r, x, r_ohm, x_ohm);
  std::optional<std::string> name = text_field(transformer_cols::kName);

  net::Branch br;
  // The direction is turned round: the second node, whose winding is the regulated one, becomes
  // the from end, where the tap ratio applies.
  br.from = bus2;
  br.to = bus1;
  br.r = r_ohm / zb;
  br.x = x_ohm / zb;
  br.b = b ? zb * *b * 1e-6 : 0.0;
  // The whole admittance sits at the from end, in contrast to a line's even split.
  br.charging = net::BranchCharging{g ? zb * *g * 1e-6 : 0.0, br.b, 0.0, 0.0};
  // The ratio of the rated voltages, each relative to its level. 231 kV on a 220 kV node against
  // 380 kV on a 380 kV node gives 1.05 / 1 = 1.05. Regulation multiplies this later.
  br.tap = (u2 / kv2) / (u1 / kv1);
  br.shift = 0.0;
  br.rate_a = current_limit_rating(id, limit, kv1);
  br.angmin = -360.0;
  br.angmax = 360.0;
  br.in_service = status == 0 || status == 1;
  br.name = std::move(name);
  br.extras = order_extras(id.order);
  // The tap alone does not tell the two rated voltages apart, so the first is kept to recover
  // both.
  br.extras.emplace("ucte_rated_voltage_1", number_extra(u1));
  if (sn) br.extras.emplace("ucte_nominal_power", number_extra(*sn));
  if (status == 1 || status == 9) br.extras.emplace("ucte_equivalent", ExtraValue(true));

  auto [at, fresh] = transformer_index_.try_emplace(id, transformers_.size());
  if (fresh) {
    transformers_.push_back(TransformerEntry{std::move(br), sn, kv2, line_no_});
  } else {
    TransformerEntry& old = transformers_[at];
    here(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "transformer " + display() + " repeats the record of line " +
             core::num::u64_text(old.line) + "; the later record replaces it");
    // kv2 needs no update: an equal id means the same second node and so the same level.
    old.branch = std::move(br);
    old.nominal_power = sn;
  }
  return std::nullopt;
}

std::optional<TxError> Reader::regulation_record() {
  namespace rc = regulation_cols;
  RegulationEntry reg;
  if (auto e = element_id(reg.id)) return e;
  std::optional<double> pdu, pu, adu, theta, ap;
  std::optional<std::int64_t> pn, pnp, an, anp;
  if (auto e = number(rc::kPhaseStep, pdu)) return e;
  if (auto e = integer(rc::kPhaseTaps, pn)) return e;
  if (auto e = integer(rc::kPhasePosition, pnp)) return e;
  if (auto e = number(rc::kPhaseTarget, pu)) return e;
  if (auto e = number(rc::kAngleStep, adu)) return e;
  if (auto e = number(rc::kAngle, theta)) return e;
  if (auto e = integer(rc::kAngleTaps, an)) return e;
  if (auto e = integer(rc::kAnglePosition, anp)) return e;
  if (auto e = number(rc::kAngleTarget, ap)) return e;
  const auto type = line_.field(rc::kAngleType.columns());
  if (type && *type != "SYMM" && *type != "ASYM") {
    return fail("angle regulation type " + std::string(*type) + " is not ASYM or SYMM");
  }
  // NaN marks a blank step or angle. The tests below look at the optional values, before the
  // blanks are turned into NaN or 0.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Any one stated field is enough to make the regulation exist. Whether it is complete is judged
  // in apply_regulation, so that an incomplete one gets a finding and does not vanish.
  if (pdu || pn || pnp || pu) {
    reg.phase = PhaseRegulation{pu, pdu.value_or(nan), pn.value_or(0), pnp};
  }
  if (adu || theta || an || anp || ap || type) {
    AngleRegulation a;
    a.p = ap;
    a.du = adu.value_or(nan);
    a.theta = theta.value_or(nan);
    a.n = an.value_or(0);
    a.np = anp;
    a.type_stated = type.has_value();
    // A blank type leaves this false and so reads as ASYM; any text other than the two names was
    // refused above.
    a.symmetric = type && *type == "SYMM";
    reg.angle = a;
  }
  reg.line = line_no_;
  reg.span = span_;
  // The transformer is not looked up yet, since its block may still follow.
  auto [at, fresh] = regulation_index_.try_emplace(reg.id, regulations_.size());
  if (fresh) {
    regulations_.push_back(std::move(reg));
  } else {
    RegulationEntry& old = regulations_[at];
    here(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "regulation of " + element_display(reg.id) + " repeats the record of line " +
             core::num::u64_text(old.line) + "; the later record replaces it");
    old = std::move(reg);
  }
  return std::nullopt;
}

std::optional<TxError> Reader::special_record() {
  SpecialEntry s;
  // Only the id is checked. The rest of the line is carried along as it stands.
  if (auto e = element_id(s.id)) return e;
  s.raw = std::string(line_.text());
  s.line = line_no_;
  s.span = span_;
  widen(special_span_, span_);
  specials_.push_back(std::move(s));
  return std::nullopt;
}

void Reader::exchange_record() {
  namespace ec = exchange_cols;
  const auto c1 = line_.field(ec::kCountry1.columns());
  const auto c2 = line_.field(ec::kCountry2.columns());
  std::optional<double> power;
  // This block only feeds a finding, so a field that does not parse is no error: the record is
  // then quoted as its whole line.
  if (auto f = line_.field(ec::kPower.columns())) power = parse_field_number(*f);
  if (c1 && c2 && power) {
    exchanges_.push_back(std::string(*c1) + "-" + std::string(*c2) + " " + plain(*power) + " MW");
  } else {
    exchanges_.emplace_back(line_.text());
  }
  widen(exchange_span_, span_);
}

// ---------------------------------------------------------------------------
// Second phase.

// A node's country letter decides its area: one area per country, numbered
// in order of first use and named by its ISO code; X nodes are cross-border.
std::uint64_t node_area(char letter, std::string_view country, std::vector<net::Area>& areas,
                        AreaOfLetter& area_of_letter) {
  // The number is the area's place in the list plus 1. For a letter seen before, the number stored
  // first comes back and the country text is not used.
  auto [number, fresh] = area_of_letter.try_emplace(letter, areas.size() + 1);
  if (fresh) {
    net::Area a;
    a.number = *number;
    a.name = std::string(country);
    a.area_type = letter == 'X' ? "CrossBorder" : "ControlArea";
    areas.push_back(std::move(a));
  }
  return *number;
}

// The bus of a node record: named by its code, at its level's nominal
// voltage with the default band, the voltage reference (kV) per unit, and the
// node columns the balanced model has no field for kept as extras.
net::Bus node_bus(const NodeEntry& e, const std::vector<double>& numbers, std::string_view text,
                  net::BusNumber id, double kv, std::uint64_t area) {
  namespace nc = node_cols;
  net::Bus bus;
  bus.id = id;
  bus.name = std::string(e.code(text));
  bus.kind = net::BusType::pq;
  bus.vm = 1.0;
  bus.va = 0.0;
  bus.base_kv = kv;
  bus.vmax = 1.1;
  bus.vmin = 0.9;
  bus.area = area;
  bus.zone = 1;
  if (e.name_bytes != 0)
    bus.extras.emplace("ucte_geographical_name", ExtraValue(std::string(e.name(text))));
  if (e.status == 1) {
    bus.extras.emplace("ucte_node_status", ExtraValue(static_cast<std::uint64_t>(1)));
  }
  if (e.plant) bus.extras.emplace("ucte_power_plant_type", ExtraValue(std::string(1, e.plant)));
  // Each of these becomes an extra under its own key when stated; a blank one adds no key.
  for (const auto& [key, k] : nc::kKeptValues) {
    if (auto x = e.value(k, numbers)) bus.extras.emplace(std::string(key), number_extra(*x));
  }
  const std::optional<double> u = e.value(nc::kVoltage, numbers);
  // 400 kV on the 380 kV level gives 1.0526 per unit. A blank or non-positive voltage leaves the
  // 1.0 set above.
  if (u && *u > 0) bus.vm = *u / kv;
  return bus;
}

// The node type code: 0 PQ, 2 PV, 3 slack; a missing code and code 1 (Q and
// angle constant, which the balanced model has no bus type for) read as PQ.
int Reader::node_type(const NodeEntry& e, const NodeNotes& note) {
  if (e.type < 0) {
    note(codes::READ_UCTE_VALUE_DEFAULTED, "states no type code; read as PQ");
    return 0;
  }
  if (e.type == 1) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "has type code 1 (Q and angle constant), which the balanced model has no bus type "
         "for; read as PQ");
    return 0;
  }
  // Only 0, 2 and 3 leave this method, and node_generation relies on that when it takes anything
  // but 0 and 2 as slack.
  return e.type;
}

// A PQ node hosts a generator when it states generation or a limit pair that
// is not zero or empty; a PV or slack node always does, and regulates when it
// states a voltage reference (its bus then takes the node's type).
bool Reader::node_generation(int type, const NodeValues& v, net::Bus& bus, const NodeNotes& note,
                             bool& regulating) {
  namespace nc = node_cols;
  regulating = false;
  if (type == 0) {
    auto nonzero = [](const std::optional<double>& x) { return x && *x != 0.0; };
    auto limits = [](const std::optional<double>& a, const std::optional<double>& b) {
      // Both limits must be stated and differ: 0 and -200 count as a generator, while 0 and 0 or
      // -50 and -50 do not.
      return a && b && !(*a == 0.0 && *b == 0.0) && *a != *b;
    };
    return nonzero(v[nc::kActiveGen]) || nonzero(v[nc::kReactiveGen]) ||
           limits(v[nc::kMinP], v[nc::kMaxP]) || limits(v[nc::kMinQ], v[nc::kMaxQ]);
  }
  const auto& u = v[nc::kVoltage];
  // Below this threshold, which takes in zero and negative values, the voltage counts as not
  // stated. The bus then stays PQ but still hosts a generator.
  if (u && *u >= 0.0001) {
    regulating = true;
    bus.kind = type == 2 ? net::BusType::pv : net::BusType::ref;
  } else {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "regulates voltage but states no voltage reference; read as PQ");
  }
  return true;
}

// UCTE generation limits, in its sign convention (generation negative, the
// minimum permissible generation the larger number): inverted limits are
// swapped, and a dispatch outside them moves the limit it crosses.
void Reader::active_limits(double p, double& pmin, double& pmax, const NodeNotes& note) {
  // Ordered first, since the two checks below take pmin as the larger number.
  if (pmax > pmin) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED, "active power limits " + plain(pmin) + " and " +
                                                 plain(pmax) + " MW are inverted; swapped");
    std::swap(pmin, pmax);
  }
  // For example p at -300 with pmax at -200: more is generated than the maximum allows, so pmax
  // moves to -300.
  if (pmax > p) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "active power " + plain(p) + " MW exceeds the maximum permissible generation " +
             plain(pmax) + " MW; the limit follows the value");
    pmax = p;
  }
  // For example p at -50 with pmin at -100 moves pmin to -50. A p of 0 is left alone, so a unit
  // that generates nothing keeps its stated minimum.
  if (p != 0.0 && p > pmin) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "active power " + plain(p) + " MW is under the minimum permissible generation " +
             plain(pmin) + " MW; the limit follows the value");
    pmin = p;
  }
}

// The same for reactive generation; equal limits state none and read as
// the +/-9999 MVAr defaults.
void Reader::reactive_limits(std::optional<double> q, double& qmin, double& qmax,
                             const NodeNotes& note) {
  if (qmax > qmin) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED, "reactive power limits " + plain(qmin) + " and " +
                                                 plain(qmax) + " MVAr are inverted; swapped");
    std::swap(qmin, qmax);
  }
  // Without a q, which a regulating node may leave blank, there is no dispatch to compare and both
  // limits stay.
  if (q && qmax > *q) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "reactive power " + plain(*q) + " MVAr exceeds the maximum permissible generation " +
             plain(qmax) + " MVAr; the limit follows the value");
    qmax = *q;
  }
  if (q && qmin < *q) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "reactive power " + plain(*q) + " MVAr is under the minimum permissible generation " +
             plain(qmin) + " MVAr; the limit follows the value");
    qmin = *q;
  }
  // Tested after the widening: limits of 0 and 0 with q at -50 have already become 0 and -50 and
  // are kept, while 0 and 0 with no q become the defaults.
  if (qmin == qmax) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED, "reactive power limits are both " + plain(qmin) +
                                                 " MVAr; read as the +/-9999 MVAr defaults");
    qmin = 9999.0;
    qmax = -9999.0;
  }
}

// The node's generator, in the network's sign convention (UCTE states
// generation negative): missing powers read as 0, missing limits as the
// +/-9999 defaults, the set point per unit on the level voltage.
net::Generator Reader::node_generator(const NodeEntry& e, net::BusNumber id, double kv,
                                      bool regulating, const NodeValues& v,
                                      const NodeNotes& note) {
  namespace nc = node_cols;
  double p = 0.0;
  if (v[nc::kActiveGen]) {
    p = *v[nc::kActiveGen];
  } else {
    note(codes::READ_UCTE_VALUE_DEFAULTED, "hosts a generator with no active power; read as 0 MW");
  }
  // The defaults are in the file's sign, where the minimum is the larger number. Negated below
  // they become -9999 and 9999.
  double pmin = v[nc::kMinP].value_or(9999.0);
  double pmax = v[nc::kMaxP].value_or(-9999.0);
  active_limits(p, pmin, pmax, note);
  std::optional<double> q;
  // A regulating node without a stated q keeps it empty, so the limits are not moved for it.
  // Otherwise a missing q becomes 0 and takes part in the limit checks.
  if (regulating || v[nc::kReactiveGen]) {
    q = v[nc::kReactiveGen];
  } else {
    q = 0.0;
    note(codes::READ_UCTE_VALUE_DEFAULTED,
         "hosts a generator that does not regulate voltage and states no reactive power; read "
         "as 0 MVAr");
  }
  double qmin = v[nc::kMinQ].value_or(9999.0);
  double qmax = v[nc::kMaxQ].value_or(-9999.0);
  reactive_limits(q, qmin, qmax, note);
  net::Generator g;
  g.bus = id;
  // Each power changes sign on its way out: -300 stated becomes 300 MW generated, and a maximum of
  // -400 becomes 400. All the comparisons above work on the stated signs and have to come first.
  g.pg = -p;
  g.qg = q ? -*q : 0.0;
  g.pmax = -pmax;
  g.pmin = -pmin;
  g.qmax = -qmax;
  g.qmin = -qmin;
  // regulating is set only when a voltage is stated, so the value is there to read.
  g.vg = regulating ? *v[nc::kVoltage] / kv : 1.0;
  g.mbase = 100.0;
  g.in_service = true;
  g.voltage_regulation_on = regulating;
  g.energy_source = e.plant ? energy_source_of_plant(e.plant) : net::EnergySource::other;
  return g;
}

// A node record becomes a bus, with the generator and the load it states.
void Reader::node_to_bus(std::size_t i, std::vector<net::Bus>& buses, std::vector<net::Load>& loads,
                         std::vector<net::Generator>& gens, std::vector<net::Area>& areas,
                         AreaOfLetter& area_of_letter, net::NumberedIds* ids) {
  namespace nc = node_cols;
  const NodeEntry& e = nodes_[i];
  const std::string_view code = e.code(text_);
  const NodeNotes note{*this, e, code};
  // The same number that `resolve` gave to branches and switches for this node.
  const net::BusNumber id = i + 1;
  const char letter = code[0];
  const std::string_view country =
      country_of_code_char(static_cast<unsigned char>(letter)).value_or("XX");
  const double kv = kLevelKv[static_cast<std::size_t>(level_digit(code))];

  const std::uint64_t area = node_area(letter, country, areas, area_of_letter);
  const std::string_view under = countries_[e.country];
  // The ##Z country is only compared. The area was already chosen by the letter, and case does not
  // matter here.
  if (!core::text::ascii_ieq(under, country)) {
    note(codes::READ_UCTE_VALUE_SUBSTITUTED,
         "sits under ##Z" + std::string(under) + " but its country letter " +
             std::string(1, letter) + " means " + std::string(country) +
             "; the letter decides the area");
  }
  net::Bus bus = node_bus(e, node_numbers_, text_, id, kv, area);
  const int type = node_type(e, note);
  NodeValues v;
  for (std::size_t k = 0; k < nc::kValueCount; ++k) v[k] = e.value(k, node_numbers_);
  bool regulating = false;
  const bool has_gen = node_generation(type, v, bus, note, regulating);
  // Must come before the move into the list, because the id is written into the bus itself.
  if (ids != nullptr) ids->bus(id, bus.uid);
  buses.push_back(std::move(bus));
  if (has_gen) gens.push_back(node_generator(e, id, kv, regulating, v, note));

  // A node's load, when it states a nonzero one.
  const auto& pl = v[nc::kActiveLoad];
  const auto& ql = v[nc::kReactiveLoad];
  // A load of 0 or a blank one adds no record; if only one of the two powers is stated, the other
  // reads as 0.
  if ((pl && *pl != 0.0) || (ql && *ql != 0.0)) {
    net::Load l;
    l.bus = id;
    l.p = pl.value_or(0.0);
    l.q = ql.value_or(0.0);
    l.in_service = true;
    if (ids != nullptr) ids->load(l.uid);
    loads.push_back(std::move(l));
  }
}

// Turns a stated regulation into the tap, shift and control of its transformer's branch, which
// must not have moved into the network yet. Phase and angle are checked separately, so one can be
// dropped and the other still applied.
void Reader::apply_regulation(const RegulationEntry& reg) {
  const std::string display = element_display(reg.id);
  const std::string pre = line_prefix(reg.line);
  auto note = [&](const core::diagnostic::DiagnosticInfo& entry, std::string text) {
    finding(entry, pre + std::move(text), reg.span);
  };
  const auto at = transformer_index_.find(reg.id);
  if (!at) {
    note(codes::READ_UCTE_REFERENCE_DROPPED, "##R regulation names transformer " + display +
                                                 ", which the ##T block does not declare; dropped");
    return;
  }
  TransformerEntry& tr = transformers_[*at];

  // A copy the checks below may amend, and whether it is still applied.
  PhaseRegulation phase_copy = reg.phase.value_or(PhaseRegulation{});
  PhaseRegulation* phase = reg.phase ? &phase_copy : nullptr;
  if (phase) {
    // A bad target costs the target alone; the steps can still set the ratio, with the control
    // left at fixed mode.
    if (phase->u && *phase->u <= 0) {
      note(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "phase regulation of " + display + " has voltage target " + plain(*phase->u) +
               " kV, which is not positive; the target is dropped");
      phase->u.reset();
    }
    if (phase->n == 0 || !phase->np || std::isnan(phase->du)) {
      note(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "phase regulation of " + display +
               " is incomplete (needs a nonzero tap count, a tap position, and a voltage step); "
               "dropped");
      phase = nullptr;
    }
  }
  std::optional<AngleRegulation> angle = reg.angle;
  if (angle) {
    if (angle->n == 0 || !angle->np || std::isnan(angle->du) || std::isnan(angle->theta)) {
      note(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "angle regulation of " + display +
               " is incomplete (needs a nonzero tap count, a tap position, a voltage step, and "
               "an angle); dropped");
      angle.reset();
    } else if (!angle->type_stated) {
      note(codes::READ_UCTE_VALUE_DEFAULTED,
           "angle regulation of " + display + " states no type; read as ASYM");
    }
  }
  // With both dropped the branch keeps its rated tap and gets no control.
  if (!phase && !angle) return;

  net::Branch& br = tr.branch;
  // The ratio from the rated voltages. The present tap and the tap range are both multiples of it.
  const double tap0 = br.tap;
  net::TransformerControl ctl;
  // The from end is the record's second node, the regulated winding.
  ctl.controlled_bus = br.from;
  ctl.mva_base = tr.nominal_power.value_or(0.0);
  ctl.controlled_bus_on_winding_side = false;
  ctl.mode = net::TransformerControlMode::fixed;
  ctl.enabled = false;
  // Starting values. The phase path or the angle path below replaces the tap range and ntp; the
  // band stays as it is unless a target is stated.
  ctl.tap_min = 0.9;
  ctl.tap_max = 1.1;
  ctl.band_min = 0.9;
  ctl.band_max = 1.1;
  ctl.ntp = 33;
  double rho = 1.0;
  double ratio = 1.0;

  if (phase) {
    const double np = static_cast<double>(*phase->np);
    // Position 5 with a step of 1.5 percent gives 1 + 5 * 1.5 / 100 = 1.075.
    rho = 1.0 + np * phase->du / 100.0;
    // Written as a negation so that NaN is caught as well. It also keeps rho positive for
    // angle_step, which divides by it.
    if (!(rho > 0)) {
      note(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "phase regulation of " + display + " at tap " + core::num::i64_text(*phase->np) +
               " with step " + plain(phase->du) +
               " % gives a non positive ratio; the ratio is ignored");
      rho = 1.0;
    }
    ctl.ntp = taps_of(phase->n);
    // With 16 taps of 1.5 percent the span is 0.24, so the tap runs from 0.76 to 1.24 times tap0.
    const double span = abs_taps(phase->n) * phase->du / 100.0;
    ctl.tap_min = tap0 * (1.0 - span);
    ctl.tap_max = tap0 * (1.0 + span);
    if (phase->u) {
      ctl.mode = net::TransformerControlMode::voltage;
      ctl.enabled = true;
      // A single target, so both ends of the band are equal, in per unit of the second node's
      // level.
      ctl.band_min = ctl.band_max = *phase->u / tr.kv2;
    }
    // The stated values are kept as they were, since the step and position cannot be told from the
    // resulting tap. A missing target is stored as null.
    core::json::Object o;
    o.insert_or_assign("du", number_extra(phase->du));
    o.insert_or_assign("n", ExtraValue(phase->n));
    o.insert_or_assign("np", ExtraValue(*phase->np));
    o.insert_or_assign("u", phase->u ? number_extra(*phase->u) : ExtraValue(nullptr));
    br.extras.insert_or_assign("ucte_phase_regulation", ExtraValue(std::move(o)));
  }
  ratio = rho;
  if (angle) {
    const double theta = angle->theta * std::numbers::pi / 180.0;
    // Position 4 with a step of 2.5 percent gives 0.1.
    const double x = static_cast<double>(*angle->np) * angle->du / 100.0;
    const AngleResult res = angle_step(angle->symmetric, x, theta, rho);
    // A magnitude of 0 or one that is not finite would make the tap useless, so the shift and the
    // ratio from the phase regulation are then left as they are.
    if (std::isfinite(res.magnitude) && res.magnitude > 0) {
      br.shift = res.angle * 180.0 / std::numbers::pi;
      // Replaces rho and does not multiply it, because angle_step already worked rho into the
      // magnitude.
      ratio = res.magnitude;
    } else {
      note(codes::READ_UCTE_VALUE_SUBSTITUTED,
           "angle regulation of " + display + " at tap " + core::num::i64_text(*angle->np) +
               " gives a degenerate ratio; the regulation is ignored");
    }
    // The branch has one control. With a phase regulation as well, that one keeps it and the angle
    // adds only its shift and ratio.
    if (!phase) {
      ctl.ntp = taps_of(angle->n);
      const double m = abs_taps(angle->n);
      // Here the tap range holds angles in degrees, not ratios: the shift at the lowest and at the
      // highest position. rho is 1 because this path has no phase regulation.
      ctl.tap_min = angle_step(angle->symmetric, -m * angle->du / 100.0, theta, 1.0).angle * 180.0 /
                    std::numbers::pi;
      ctl.tap_max = angle_step(angle->symmetric, m * angle->du / 100.0, theta, 1.0).angle * 180.0 /
                    std::numbers::pi;
      if (angle->p) {
        ctl.mode = net::TransformerControlMode::active_flow;
        // The mode and the target are recorded but the control stays switched off, whereas a phase
        // regulation with a voltage target is enabled.
        ctl.enabled = false;
        // Negated from the sign the file uses, as with generation.
        ctl.band_min = ctl.band_max = -*angle->p;
      }
    }
    core::json::Object o;
    o.insert_or_assign("du", number_extra(angle->du));
    o.insert_or_assign("theta", number_extra(angle->theta));
    o.insert_or_assign("n", ExtraValue(angle->n));
    o.insert_or_assign("np", ExtraValue(*angle->np));
    o.insert_or_assign("p", angle->p ? number_extra(*angle->p) : ExtraValue(nullptr));
    o.insert_or_assign("type", ExtraValue(angle->symmetric ? "SYMM" : "ASYM"));
    br.extras.insert_or_assign("ucte_angle_regulation", ExtraValue(std::move(o)));
  }
  // Both regulations act on the rated ratio: tap0 at 1.05 and a ratio of 1.075 give 1.12875.
  br.tap = tap0 * ratio;
  br.control = ctl;
}

// Builds the network from the lists and empties them on the way. Regulations and special
// descriptions are applied while the transformers still have their own list, as they are found by
// position in it.
net::BalancedNetwork Reader::assemble() {
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Generator> gens;
  std::vector<net::Area> areas;
  AreaOfLetter area_of_letter;
  // The record indexes are done with, the node records once their buses
  // are made.
  node_index_ = {};
  // transformer_index_ is not cleared, because the regulations and special descriptions below
  // still look up their transformers in it.
  line_index_ = {};
  buses.reserve(nodes_.size());
  loads.reserve(load_room_);
  gens.reserve(gen_room_);
  // The records' ids are given as they are made, as the id filler would
  // give them afterwards, when no node is an X-node (whose boundary lines
  // are named by their codes).
  bool any_x = false;
  // Looks at the first byte of each node's line, which is where its code starts.
  for (const NodeEntry& e : nodes_) any_x |= e.code_bytes != 0 && text_[e.span.start] == 'X';
  std::optional<net::NumberedIds> numbered;
  if (!any_x && !nodes_.empty() && text_.size() < (std::size_t{1} << 30)) {
    numbered.emplace();
    numbered->reserve(net::NumberedIds::kBuses, nodes_.size());
    numbered->reserve(net::NumberedIds::kLoads, load_room_);
    numbered->reserve(net::NumberedIds::kGenerators, gen_room_);
    numbered->reserve(net::NumberedIds::kBranches, line_branches_.size() + transformers_.size());
    numbered->reserve(net::NumberedIds::kSwitches, switches_.size());
  }
  net::NumberedIds* ids = numbered ? &*numbered : nullptr;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    node_to_bus(i, buses, loads, gens, areas, area_of_letter, ids);
  }
  if (ids != nullptr) ids->buses_done();
  // Assigning an empty vector gives the memory back, which clear() would not do.
  nodes_ = std::vector<NodeEntry>();
  node_numbers_ = std::vector<double>();
  // The index keeps one entry per element id, so no transformer is regulated twice and tap0 is
  // still the rated ratio in each call.
  for (const RegulationEntry& reg : regulations_) apply_regulation(reg);

  if (!specials_.empty()) {
    // Gives each transformer once and in sorted order, while the count in the finding is that of
    // the records, so two records for one transformer name it once.
    std::set<std::string> names;
    for (const SpecialEntry& s : specials_) {
      std::string display = element_display(s.id);
      if (const auto at = transformer_index_.find(s.id)) {
        net::Extras& ex = transformers_[*at].branch.extras;
        // The first record for a transformer makes the array and later ones append to it, in file
        // order.
        auto [slot, fresh] = ex.try_emplace("ucte_special_description", core::json::Array{});
        if (!slot->second.is_array()) slot->second = ExtraValue(core::json::Array{});
        slot->second.as_array().emplace_back(s.raw);
      } else {
        finding(codes::READ_UCTE_REFERENCE_DROPPED,
                line_prefix(s.line) + "##TT special description names transformer " + display +
                    ", which the ##T block does not declare; kept in the retained source only",
                s.span);
      }
      names.insert(std::move(display));
    }
    std::string joined;
    for (const std::string& n : names) {
      if (!joined.empty()) joined += ", ";
      joined += n;
    }
    finding(codes::READ_UCTE_RETAINED_SOURCE_ONLY,
            "##TT block: " + core::num::u64_text(specials_.size()) +
                " special transformer description record(s) for " + joined +
                " have no typed field; they survive in the retained source and in the "
                "transformer extras `ucte_special_description`, which only fresh UCTE output "
                "replays",
            *special_span_);
  }
  if (!exchanges_.empty()) {
    std::string joined;
    for (const std::string& t : exchanges_) {
      if (!joined.empty()) joined += "; ";
      joined += t;
    }
    finding(codes::READ_UCTE_RETAINED_SOURCE_ONLY,
            "##E block: " + core::num::u64_text(exchanges_.size()) +
                " scheduled exchange record(s) (" + joined +
                ") have no typed field; they survive in the retained source only and no other "
                "target carries them",
            *exchange_span_);
  }

  // The base of 100 MVA is the one the per-unit values above were computed on, so the two must
  // agree.
  auto network = net::BalancedNetwork::new_named(source_name_.value_or("ucte"), 100.0);
  net::NetworkBody& body = network.make_mut();
  body.base_frequency = 50.0;
  body.source_format = net::SourceFormat::ucte;
  if (source_name_) {
    // A name that does not start with a date leaves the metadata unset and gives no finding.
    if (auto date = case_date_text(*source_name_)) {
      net::CaseMetadata meta;
      meta.case_date = std::move(*date);
      body.case_metadata = std::move(meta);
    }
  }
  // Taken before the move empties the list. make_boundary_lines needs it to tell lines from the
  // transformers behind them.
  const std::size_t line_count = line_branches_.size();
  std::vector<net::Branch> branches = std::move(line_branches_);
  branches.reserve(branches.size() + transformers_.size());
  for (TransformerEntry& t : transformers_) branches.push_back(std::move(t.branch));
  if (ids != nullptr) {
    // Records are large: the ones a few places ahead are loaded early.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0, n = branches.size(); k < n; ++k) {
      // The bound keeps the address inside the list for the last eight records.
      if (k + kAhead < n) core::memory::prefetch_write(&branches[k + kAhead].uid);
      ids->branch(branches[k].from, branches[k].to, branches[k].uid);
    }
    // Switches and generators get their ids after the branches.
    for (net::Switch& sw : switches_) ids->switch_between(sw.from, sw.to, sw.uid);
    for (net::Generator& g : gens) ids->generator(g.bus, g.uid);
  }
  body.buses.mut() = std::move(buses);
  body.branches.mut() = std::move(branches);
  body.switches.mut() = std::move(switches_);
  body.areas.mut() = std::move(areas);
  network.loads_mut() = std::move(loads);
  network.generators_mut() = std::move(gens);
  // Only an X-node ends a boundary line.
  if (any_x) make_boundary_lines(network, line_count, x_lines_, collector_);
  // If the ids cannot be completed, those already given are withdrawn, and the switches' ids are
  // cleared here one by one.
  if (ids != nullptr && !ids->finish(network)) {
    net::NumberedIds::take_back(network);
    for (net::Switch& sw : network.make_mut().switches.mut()) sw.uid.reset();
  }
  return network;
}

}  // namespace

std::optional<std::string> case_date_text(std::string_view name) {
  // Thirteen characters hold the date, an underscore at the ninth place and the time. Anything
  // after them is ignored.
  if (name.size() < 13 || name[8] != '_') return std::nullopt;
  // Reads n ASCII digits from a fixed place. The length check above keeps each of these places
  // inside the name.
  auto digits = [&](std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
      if (name[i] < '0' || name[i] > '9') return false;
      out = out * 10 + (name[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!digits(0, 4, year) || !digits(4, 2, month) || !digits(6, 2, day) || !digits(9, 2, hour) ||
      !digits(11, 2, minute)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(16);
  // The digits are copied from the name, which keeps their leading zeros: 20240131_0830 becomes
  // 2024-01-31T08:30, the 16 characters reserved.
  out.append(name.substr(0, 4));
  out += '-';
  out.append(name.substr(4, 2));
  out += '-';
  out.append(name.substr(6, 2));
  out += 'T';
  out.append(name.substr(9, 2));
  out += ':';
  out.append(name.substr(11, 2));
  return out;
}

TxResult<network::BalancedNetwork> read_uct(std::string_view text,
                                            std::optional<std::string_view> source_name,
                                            collect::FindingCollector& collector) {
  // A new Reader for each call, so no state passes from one read to the next.
  Reader reader(text, source_name, collector);
  return reader.run();
}

}  // namespace kelvane::tx::format::ucte
