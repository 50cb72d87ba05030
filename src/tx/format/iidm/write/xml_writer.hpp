// The XIIDM writer's state and its writing primitives: the document text
// and its number texts, the attribute and element writers of both forms
// (XML, and IIDM JSON through the JSON stream) and the phases of a write,
// whose steps the writer's files define by concern.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/xml/escape.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/ident/text.hpp"
#include "core/memory/large_table.hpp"
#include "core/num/shortest.hpp"
#include "core/num/text_cache.hpp"
#include "core/table/hash.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/format/iidm/namespaces.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/jiidm_stream.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/psse/kept_fields.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::iidm::write {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
namespace codes = core::diagnostic::codes;
using network::BalancedNetwork;
using network::BusNumber;

inline constexpr double kLargest = std::numeric_limits<double>::max();
inline constexpr std::size_t kMaxSamples = 5;

inline void escape_into(std::string& out, std::string_view text) {
  core::xml::escape_append(out, text, core::xml::EscapeFor::attribute);
}

// Bytes an attribute text or element text can hold as they are: printable
// ASCII other than the five XML specials.
inline constexpr std::array<bool, 256> kVerbatim = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[c] = true;
  for (char c : {'&', '<', '>', '"', '\''}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

inline bool xml_verbatim(std::string_view text) {
  for (char c : text) {
    if (!kVerbatim[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// The XML document text, written through a cursor straight into the string
// that is handed out: the capacity is reserved at once (room never written
// costs no memory, and a large room is offered for huge pages), and the
// string is lengthened a stretch at a time ahead of the cursor, so that the
// text is never copied out at the end.
class TextSink {
 public:
  // Room for `n` bytes in all, made at once.
  void reserve(std::size_t n) {
    if (n > text_.capacity()) make_capacity(n);
  }
  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (text_.size() - used_ < n) [[unlikely]]
      lengthen(n);
    return text_.data() + used_;
  }
  // Moves the cursor to `end`, within the room last asked for.
  void advance(char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  void put(std::string_view text) {
    char* p = room(text.size());
    std::copy_n(text.data(), text.size(), p);
    used_ += text.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }
  void spaces(std::size_t n) {
    std::memset(room(n), ' ', n);
    used_ += n;
  }
  std::string take() {
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
  }

 private:
  static constexpr std::size_t kStretch = std::size_t{1} << 18;
  [[gnu::noinline]] void lengthen(std::size_t n) {
    const std::size_t need = used_ + n;
    if (need > text_.capacity()) make_capacity(std::max(text_.capacity() * 2, need + kStretch));
    text_.resize(std::min(text_.capacity(), std::max(need, text_.size() + kStretch)));
  }
  void make_capacity(std::size_t n) { core::memory::reserve_table(text_, n); }
  std::string text_;
  std::size_t used_ = 0;  // the text written; what follows is room
};

// Appends `b` to `p` and returns the end. Names and most values are short:
// up to 16 bytes are moved as two words that may overlap.
// `n` bytes, at least one word and at most two, as two words that may
// overlap.
template <class Word>
[[gnu::always_inline]] inline char* put_two_words(char* p, const char* s, std::size_t n) {
  Word head, tail;
  std::memcpy(&head, s, sizeof(Word));
  std::memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
  std::memcpy(p, &head, sizeof(Word));
  std::memcpy(p + n - sizeof(Word), &tail, sizeof(Word));
  return p + n;
}

[[gnu::always_inline]] inline char* put_text_at(char* p, std::string_view b) {
  const char* s = b.data();
  const std::size_t n = b.size();
  if (n >= 8 && n <= 16) return put_two_words<std::uint64_t>(p, s, n);
  if (n >= 4 && n < 8) return put_two_words<std::uint32_t>(p, s, n);
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    return p + n;
  }
  std::memcpy(p, s, n);
  return p + n;
}

// The longest number text: the largest finite double, in positional form.
inline constexpr std::size_t kNumberRoom = 330;

// The number text of `format_number` (a finite value) written at `p`.
inline char* put_number_at(char* p, double v) {
  const double mag = std::fabs(v);
  if (mag < 9007199254740992.0) {
    const auto whole = static_cast<std::uint64_t>(mag);
    if (static_cast<double>(whole) == mag) {
      if (whole != 0 && std::signbit(v)) *p++ = '-';
      return std::to_chars(p, p + 24, whole).ptr;
    }
  }
  const core::num::Shortest s = core::num::shortest(v);
  if (s.negative) *p++ = '-';
  const int e = s.exp10;
  const auto n = static_cast<std::size_t>(s.n);
  if (e < 0) {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', static_cast<std::size_t>(-e - 1));
    p += -e - 1;
    std::memcpy(p, s.digits, n);
    return p + n;
  }
  if (e + 1 >= s.n) {
    std::memcpy(p, s.digits, n);
    p += n;
    std::memset(p, '0', static_cast<std::size_t>(e + 1 - s.n));
    return p + (e + 1 - s.n);
  }
  std::memcpy(p, s.digits, static_cast<std::size_t>(e + 1));
  p += e + 1;
  *p++ = '.';
  std::memcpy(p, s.digits + e + 1, n - static_cast<std::size_t>(e) - 1);
  return p + (n - static_cast<std::size_t>(e) - 1);
}

// The texts of the numbers written last (a document repeats few values many
// times: ratings, nominal voltages, step factors), kept by their bits.
class NumberTexts {
 public:
  // The text of `put_number_at` written at `p` (which has room for
  // `kNumberRoom` bytes).
  char* put(char* p, double v) {
    return cache_.put(p, v, [](char* q, double x) { return put_number_at(q, x); });
  }

 private:
  core::num::NumberTextCache cache_;
};
static_assert(kNumberRoom >= core::num::NumberTextCache::kText);

// An attribute name with a side suffix ("bus" and "2"), built in place.
class SidedName {
 public:
  SidedName(std::string_view base, std::string_view suffix) {
    if (base.size() + suffix.size() > sizeof buf_) {
      long_.assign(base).append(suffix);
      view_ = long_;
      return;
    }
    std::copy_n(suffix.data(), suffix.size(), std::copy_n(base.data(), base.size(), buf_));
    view_ = std::string_view(buf_, base.size() + suffix.size());
  }
  SidedName(const SidedName&) = delete;
  SidedName& operator=(const SidedName&) = delete;
  operator std::string_view() const { return view_; }

 private:
  char buf_[48];
  std::string long_;
  std::string_view view_;
};

// The names of one terminal attribute without a side and with the side
// digits 0 to 9 ("bus", "bus0", ... "bus9"), made when the program is
// compiled.
class SideNames {
 public:
  consteval explicit SideNames(std::string_view base) : size_(base.size()) {
    if (base.size() >= kLongest) throw "a side name is longer than the table holds";
    for (std::size_t k = 0; k < 10; ++k) {
      for (std::size_t i = 0; i < size_; ++i) text_[k][i] = base[i];
      text_[k][size_] = static_cast<char>('0' + k);
    }
  }
  // `side` 0 to 9, or -1 for the name without a side.
  std::string_view operator[](int side) const {
    return side < 0 ? std::string_view(text_[0], size_)
                    : std::string_view(text_[static_cast<std::size_t>(side)], size_ + 1);
  }

 private:
  static constexpr std::size_t kLongest = 16;
  std::size_t size_;
  char text_[10][kLongest] = {};
};

inline constexpr SideNames kNodeName("node"), kBusName("bus"),
    kConnectableBusName("connectableBus"), kVoltageLevelIdName("voltageLevelId"), kPName("p"),
    kQName("q");

// Whether a value counts as stated for the "is not 0" tests: NaN does.
inline bool nonzero(double v) {
  return !(v == 0.0);
}

// A record's identity. Present uids are valid identities (the network was
// validated).
inline ComponentId make_id(std::string_view type, const std::string& local) {
  auto id = ComponentId::checked(type, local);
  return id ? std::move(*id) : *ComponentId::checked(type, "?");
}

// Which components belong to the network element being written.
struct Filter {
  enum class Mode { all, outside, inside } mode = Mode::all;
  const IdSet* set = nullptr;
  // Whether a record of a table belongs; its identity is made only when a
  // subnetwork splits the document.
  bool operator()(std::string_view type, const std::string& uid) const {
    return mode == Mode::all || (*this)(make_id(type, uid));
  }
  bool operator()(const ComponentId& id) const {
    switch (mode) {
      case Mode::all:
        return true;
      case Mode::outside:
        return !set->count(id);
      case Mode::inside:
        return set->count(id) > 0;
    }
    return true;
  }
};

inline bool has_children(const network::ComponentMetadata* m) {
  return m && (!m->aliases.empty() || !m->external_identifiers.empty() || !m->properties.empty());
}

// The values of the tables that XIIDM does not carry or that are written as
// a default, each one entry of the loss report (code, element kind, field)
// named in one note: "<count>" + `text` + the first ids.
struct TableLoss {
  WriterKind code;
  std::string_view element, field, text;
};
enum TableLossKind : std::size_t {
  kLossBusKind,
  kLossBusZone,
  kLossGeneratorCaps,
  kLossShuntSections,
  kLossConverterLimits,
  kLossAreaType,
  kLossCurrentRated,
  kLossLegOut,
  kLossEmergencyBand,
  kLossLockedShuntBand,
};
// In the order the notes are made.
inline constexpr TableLoss kTableLosses[] = {
    {WriterKind::ValueDefaulted, "bus", "kind",
     " bus(es) state a bus type (kind) that XIIDM does not carry: reading makes the buses of "
     "generators PV and the slack terminal's bus the reference: "},
    {WriterKind::FieldDropped, "bus", "zone",
     " bus(es) state a zone other than 1; XIIDM has no bus zone: "},
    {WriterKind::FieldDropped, "generator", "caps",
     " generator(s) state capability curve corners or ramp rates (caps: pc1, pc2, qc1min, "
     "qc1max, qc2min, qc2max, ramp_agc, ramp_10, ramp_30, ramp_q, apf) that XIIDM has no "
     "field for: "},
    {WriterKind::ValueDefaulted, "shunt", "section_count",
     " shunt(s) state no section count (section_count), which XIIDM requires: written with "
     "their sections in service (1 for a fixed shunt): "},
    {WriterKind::ValueDefaulted, "voltage source converter", "reactive_limits",
     " voltage source converter(s) state no reactive limits, which XIIDM requires: written "
     "as the unbounded minMaxReactiveLimits +/-1.7976931348623157e308: "},
    {WriterKind::ValueDefaulted, "area", "area_type",
     " area(s) state no classification (area_type), which XIIDM requires: written "
     "ControlArea: "},
    {WriterKind::ValueSubstituted, "branch", "rate_a, rate_b, rate_c",
     " branch(es) rate in MVA (rate_a, rate_b, rate_c) from current limits alone; XIIDM keeps "
     "those currentLimits, which read back as current ratings without the MVA rates: "},
    {WriterKind::ValueSubstituted, "three winding transformer", "in_service",
     " three winding transformer(s) have one winding alone out of service (PSS/E STAT 2, 3 "
     "or 4), written as that leg disconnected; `in_service` reads back as false: "},
    {WriterKind::FieldDropped, "bus", "evhi, evlo",
     " bus(es) state emergency voltage limits (evhi, evlo, PSS/E EVHI/EVLO) that XIIDM has no "
     "field for: a voltage level holds one voltage band: "},
    {WriterKind::FieldDropped, "shunt", "vhigh, vlow",
     " shunt(s) do not regulate (locked) and state a voltage band (vhigh, vlow): XIIDM writes "
     "targetV and targetDeadband only for a regulating shunt: "},
};

class Writer {
 public:
  // `json`: the document is written as IIDM JSON instead of XML.
  Writer(const BalancedNetwork& net, bool json) : net_(net), json_(json) {
    if (json_) out_.reserve(1 << 16);
    // The table losses' entries, made in note order: entry k is kind k.
    for (const TableLoss& t : kTableLosses) table_losses_.slot(t.code, t.element, t.field, t.text);
  }

  // The JSON stream's state after `run` (JSON documents only).
  const JiidmStream& stream() const { return js_; }
  // What the write lost, element by element (after run()).
  const LossReport& losses() const { return losses_; }
  // The notes of the write, in the order raised (after run()).
  const std::vector<Diagnostic>& notes() const { return notes_; }

  TxResult<XiidmOutput> run();

 private:
  // Notes.
  void note(WriterKind kind, std::string message) {
    notes_.push_back(Diagnostic::from_entry(codes::EMIT_XIIDM_FAMILY[kind], message));
  }
  // The note of a count, where it is not 0: "<count>" + `text` + `names`.
  void note_count(WriterKind kind, std::size_t count, std::string_view text,
                  std::string_view names = {}) {
    if (!count) return;
    note(kind, std::to_string(count) + std::string(text) + std::string(names));
  }
  // The note of a tally, where it counted any: "<count>" + `text` + its
  // first names (see tally_samples).
  void note_tally(WriterKind kind, std::size_t count, const std::vector<std::string>& samples,
                  std::string_view text) {
    if (count) note_count(kind, count, text, tally_samples(samples, count));
  }

  // Attributes.
  void attr(std::string_view name, std::string_view text) {
    if (json_) {
      js_.attribute(name, carried(text));
      return;
    }
    // Copied while checked; a text that needs escaping is written again
    // over the same room.
    char* p = xml_.room(name.size() + text.size() + 4);
    *p++ = ' ';
    p = put_text_at(p, name);
    *p++ = '=';
    *p++ = '"';
    bool verbatim = true;
    for (char c : text) {
      verbatim &= kVerbatim[static_cast<unsigned char>(c)];
      *p++ = c;
    }
    if (verbatim) {
      *p++ = '"';
      xml_.advance(p);
      return;
    }
    escaped_.clear();
    escape_into(escaped_, carried(text));
    xml_attr(name, escaped_);
  }
  std::string escaped_;
  NumberTexts numbers_;
  // An XML attribute whose text needs no escaping.
  void xml_attr(std::string_view name, std::string_view text) {
    char* p = xml_.room(name.size() + text.size() + 4);
    *p++ = ' ';
    p = put_text_at(p, name);
    *p++ = '=';
    *p++ = '"';
    p = put_text_at(p, text);
    *p++ = '"';
    xml_.advance(p);
  }
  // The text as a document can carry it: bytes an XML document cannot hold
  // (invalid UTF-8, control characters other than tab, line feed and
  // carriage return) become U+FFFD and are counted. The JSON document
  // carries the same text, so that both forms read back alike.
  std::string_view carried(std::string_view text) {
    bool plain = true;
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || (u < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
        plain = false;
        break;
      }
    }
    if (plain || clean_text(text)) return text;
    fixed_.clear();
    for (char c : core::text::lossy_utf8(text)) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        fixed_ += "\xEF\xBF\xBD";
      } else {
        fixed_ += c;
      }
    }
    ++unclean_texts_;
    if (unclean_samples_.size() < kMaxSamples) unclean_samples_.push_back(bq(fixed_));
    return fixed_;
  }
  std::string fixed_;
  static bool clean_text(std::string_view text) {
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return core::text::is_valid_utf8(text);
  }
  std::size_t unclean_texts_ = 0;
  std::size_t negative_ratings_ = 0, unlimited_permanent_ = 0;
  std::vector<std::string> unclean_samples_;
  // Records whose value has no place in XIIDM or was written as a default:
  // each kind (`kTableLosses`) counted with a few sample ids, named in one
  // note.
  LossReport table_losses_;
  void table_loss(TableLossKind kind, std::string_view id) {
    table_losses_.count(kind, [&] { return bq(id); });
  }
  void table_notes();
  void written_notes();
  // Branches whose MVA ratings come from current limits only.
  void note_current_rated(const network::Branch& br, const Prepared::LimitGroups* groups);
  // A branch's two ends, its solved flows unless its plan writes them
  // elsewhere, and its selected limit groups; the groups it is written with.
  const Prepared::LimitGroups* branch_ends(const network::Branch& br, const RecordPlan& plan,
                                           std::string_view kind);
  // A text needing no escaping: numbers, booleans, fixed words.
  void attr_raw(std::string_view name, std::string_view text) {
    if (json_) {
      if (name.starts_with("xmlns")) {
        js_.namespace_uri(text);
      } else {
        js_.attribute(name, text);
      }
      return;
    }
    xml_attr(name, text);
  }
  void attr_int(std::string_view name, std::int64_t v) {
    char text[24];
    const char* end = std::to_chars(text, text + sizeof text, v).ptr;
    attr_raw(name, std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  void attr_bool(std::string_view name, bool v) { attr_raw(name, v ? "true" : "false"); }
  // A required number: ±infinity becomes the largest finite double, NaN 0;
  // both are counted.
  void attr_num(std::string_view name, double v, std::string_view what) {
    if (!std::isfinite(v)) {
      count_non_finite(what, name);
      if (std::isnan(v)) {
        v = 0.0;
      } else {
        v = v > 0 ? kLargest : -kLargest;
      }
    }
    if (json_) {
      char text[kNumberRoom];
      const char* end = numbers_.put(text, v);
      js_.number(name, std::string_view(text, static_cast<std::size_t>(end - text)));
      return;
    }
    char* p = xml_.room(name.size() + kNumberRoom + 4);
    *p++ = ' ';
    p = put_text_at(p, name);
    *p++ = '=';
    *p++ = '"';
    p = numbers_.put(p, v);
    *p++ = '"';
    xml_.advance(p);
  }
  // An optional number: NaN is left out.
  void attr_opt_num(std::string_view name, double v, std::string_view what) {
    if (std::isnan(v)) {
      count_non_finite(what, name);
      return;
    }
    attr_num(name, v, what);
  }
  void attr_opt_num(std::string_view name, const std::optional<double>& v, std::string_view what) {
    if (v) attr_opt_num(name, *v, what);
  }
  // A setpoint, left out when the source recorded it as omitted.
  void attr_setpoint(std::string_view name, double v, const ComponentId& id,
                     network::OmittedFieldName field, std::string_view what) {
    attr_setpoint(name, v, p_.omitted_bits(id), field, what);
  }
  // The same with the component's omitted field kinds looked up once.
  void attr_setpoint(std::string_view name, double v, std::uint8_t omitted,
                     network::OmittedFieldName field, std::string_view what) {
    if (Prepared::has_bit(omitted, field)) return;
    attr_num(name, v, what);
  }
  void count_non_finite(std::string_view what, std::string_view name) {
    ++non_finite_;
    if (non_finite_samples_.size() < kMaxSamples) {
      non_finite_samples_.push_back(std::string(what) + " " + std::string(name));
    }
  }
  void indent(int n) { xml_.spaces(static_cast<std::size_t>(n)); }
  // Ends a start tag: children follow.
  void end_start() {
    if (json_) {
      js_.end_start();
    } else {
      xml_.put(">\n");
    }
  }
  // Ends an element without children.
  void end_empty() {
    if (json_) {
      js_.end_empty();
    } else {
      xml_.put("/>\n");
    }
  }
  // The same, in the form calculated buses are written.
  void end_empty_spaced() {
    if (json_) {
      js_.end_empty();
    } else {
      xml_.put(" />\n");
    }
  }
  // The element primitives are inlined wherever they are written: the
  // indentation is then mostly a constant run of spaces.
  [[gnu::always_inline]] void open(int n, std::string_view element) {
    if (json_) {
      js_.begin(element);
      return;
    }
    char* p = xml_.room(static_cast<std::size_t>(n) + element.size() + 1);
    std::memset(p, ' ', static_cast<std::size_t>(n));
    p += n;
    *p++ = '<';
    xml_.advance(put_text_at(p, element));
  }
  [[gnu::always_inline]] void close(int n, std::string_view element) {
    if (json_) {
      js_.end();
      return;
    }
    char* p = xml_.room(static_cast<std::size_t>(n) + element.size() + 4);
    std::memset(p, ' ', static_cast<std::size_t>(n));
    p += n;
    *p++ = '<';
    *p++ = '/';
    p = put_text_at(p, element);
    *p++ = '>';
    *p++ = '\n';
    xml_.advance(p);
  }
  // Opens `element` with its id and the name attributes of `component`;
  // returns the component's metadata.
  const network::ComponentMetadata* open_named(int n, std::string_view element,
                                               const ComponentId& component, std::string_view id) {
    return open_plain(n, element, p_.metadata_of(component), id);
  }
  // The same with the metadata already found.
  const network::ComponentMetadata* open_plain(int n, std::string_view element,
                                               const network::ComponentMetadata* m,
                                               std::string_view id) {
    open(n, element);
    attr("id", id);
    name_attrs(m);
    return m;
  }
  void name_attrs(const network::ComponentMetadata* m,
                  const std::optional<std::string>& fallback = std::nullopt) {
    if (m && m->name) {
      attr("name", *m->name);
    } else if (fallback) {
      attr("name", *fallback);
    }
    if (m && m->fictitious) attr_raw("fictitious", "true");
  }
  void aliases_and_properties(const network::ComponentMetadata* m, int n);
  void properties(const network::Properties& props, int n);
  void alias(const std::optional<std::string>& type, std::string_view value, int n);
  // Ends a start tag whose only children are aliases and properties.
  void end_simple(const network::ComponentMetadata* m, int n, std::string_view element) {
    if (!has_children(m)) {
      end_empty();
      return;
    }
    end_start();
    aliases_and_properties(m, 6);
    close(n, element);
  }
  // What `terminal` wrote: whether a terminal record of the source placed
  // the equipment, and whether that record's flows were written.
  struct TerminalUse {
    bool record = false;
    bool flows = false;
  };
  TerminalUse terminal(const ComponentId& id, int side, bool numbered, BusNumber bus,
                       std::optional<std::size_t> vl, bool connected) {
    return terminal_found(p_.terminal_at(id, side), side, numbered, bus, vl, connected);
  }
  TerminalUse terminal_found(const Prepared::End& end, int side, bool numbered, BusNumber bus,
                             std::optional<std::size_t> vl, bool connected);
  // The first terminal of a planned record.
  TerminalUse record_terminal(const RecordPlan& r, BusNumber bus, std::size_t vl, bool connected) {
    return terminal_found(Prepared::terminal_at(p_.slots_of(r), 1), 1, false, bus, vl, connected);
  }
  // A numbered end of a branch or transformer, in the voltage level of
  // `level_of_end`.
  void branch_end(const Prepared::TerminalSlots* slots, int side, BusNumber bus, bool connected) {
    const auto end = Prepared::terminal_at(slots, side);
    terminal_found(end, side, true, bus, p_.level_of_end(end, bus), connected);
  }
  // The record's own p and q after its terminal attributes, unless the
  // terminal wrote flows or, on the retained path, a terminal record stands
  // for the equipment (its flows, stated or not, are the source's).
  void injection_flows(TerminalUse use, double p, double q, std::string_view what) {
    if (use.flows || (use.record && p_.retained)) return;
    attr_opt_num("p", p, what);
    attr_opt_num("q", q, what);
  }
  void terminal_ref(std::string_view element, const network::TerminalReference& r);

  // Phases.
  std::optional<TxError> complete();
  void complete_hvdc();
  std::vector<std::string> dc_notes_;
  void system_notes();
  void dc_line_notes();
  std::optional<TxError> check_hvdc();
  void header();
  std::string case_date_text(const std::string& recorded, const std::string& where);
  std::optional<TxError> checks();
  void placement_notes();
  void level_voltage_limits();
  std::pair<std::optional<double>, std::optional<double>> written_voltage_limits(
      std::size_t vl) const;
  void body(const Filter& f);
  std::vector<const network::Substation*> written_substations(const Filter& f);
  void write_substation(const network::Substation* s, const Filter& f);
  void write_lines(const Filter& f);
  void write_hvdc_lines(const Filter& f);
  void write_areas(const Filter& f);
  std::optional<TxError> subnetwork(const network::Subnetwork& s);
  void voltage_level(std::size_t vl, const Filter& f);
  void node_breaker_topology(std::size_t vl, const VoltageLevelContent& c, const Filter& f);
  void calculated_bus(std::size_t vl, const network::CalculatedBus& cb,
                      std::span<const std::pair<std::int32_t, std::int32_t>> added);
  bool made_buses_hold(const VoltageLevelContent& c, const Filter& f,
                       std::span<const std::pair<std::int32_t, std::int32_t>> added);
  void bus_breaker_topology(const VoltageLevelContent& c, const Filter& f);
  void write_load(const network::Load& l, const RecordPlan& r, std::size_t vl);
  void write_generator(const network::Generator& g, const RecordPlan& r, std::size_t vl);
  void write_battery(const network::Storage& s, const RecordPlan& r, std::size_t vl);
  void write_svc(const network::StaticVarCompensator& s, const RecordPlan& r, std::size_t vl);
  void write_line(const network::Branch& br, const RecordPlan& plan);
  void write_transformer(const network::Branch& br, const RecordPlan& plan);
  void write_tap_changer(const network::TapChanger& tc, bool suffix);
  void write_branch_notes(const network::Branch& br, const std::string& id, bool transformer);
  // Operational limits groups.
  void rating_limits(std::string_view element, double a, double b, double c);
  void loading_limits(std::string_view element, const network::LoadingLimits& l, int n);
  void group_limits(const network::OperationalLimitGroup& g, int n);
  // An equipment's retained limits groups (null: none), looked up once.
  using LimitGroups = Prepared::LimitGroups;
  void retained_groups(const LimitGroups* groups);
  void branch_groups(const network::Branch& br, const LimitGroups* groups);
  void selected_groups(const LimitGroups* groups, int side, std::string_view suffix, bool built,
                       bool in_force);
  void write_three_winding(const network::Transformer3W& t, const RecordPlan& plan);
  void write_hvdc_line(const network::Hvdc& h, const ComponentId& id);
  void write_station(const network::Hvdc& h, int side, std::size_t vl, bool from_grid);
  void write_shunt(const network::Shunt& s, const RecordPlan& r, std::size_t vl);
  void write_boundary_line(const network::BoundaryLine& bl);
  std::optional<TxError> check_dc_model();
  std::optional<TxError> extensions(const Filter& f, int n);
  // The equipment standing at the reference bus, and its bus; for a
  // branch, the side of its end there (0 for an injection).
  std::optional<std::pair<ComponentId, BusNumber>> slack_;
  int slack_side_ = 0;
  // No injection stands at the reference bus, a branch in service ends there.
  bool slack_branch_ = false;
  void find_slack_branch();
  void dc_elements(const Filter& f);
  template <class C>
  void write_converter(const C& c, bool vsc);
  void reactive_limits(const network::ReactiveLimits& l);
  // The recorded limits of an equipment, else its min and max.
  void reactive_limits_or(const ComponentId& id, double qmin, double qmax, std::string_view what);
  void reactive_limits_or(const network::EquipmentReactiveLimits* recorded, double qmin,
                          double qmax, std::string_view what);

  // A generous guess of the document's size, so that its text is seldom
  // moved while it grows (room never written costs no memory).
  std::size_t text_estimate() const {
    const auto& b = use_->body();
    const auto& h = *hier_;
    return 256 * (b.buses->size() + b.loads->size() + b.generators->size() + b.storage->size() +
                  b.shunts->size() + b.static_var_compensators->size() + 2 * b.branches->size() +
                  3 * b.transformers_3w->size() + h.terminals.size() + h.switches.size() +
                  h.busbar_sections.size() + h.bus_breaker_buses.size() +
                  h.calculated_buses.size() + h.operational_limit_groups.size() +
                  h.component_metadata.size()) +
           (std::size_t{1} << 16);
  }

  const BalancedNetwork& net_;
  BalancedNetwork completed_;
  const BalancedNetwork* use_ = nullptr;
  std::string out_;  // the JSON text
  TextSink xml_;     // the XML text
  bool json_ = false;
  JiidmStream js_{out_};
  std::vector<Diagnostic> notes_;
  // What a read of the written document gives back otherwise, counted while
  // the tables are written, the write's losses after every other note.
  LossReport losses_;
  void round_trip_losses();
  void lone_node_breaker_buses();
  std::size_t non_finite_ = 0;
  std::vector<std::string> non_finite_samples_;
  // Out-of-service equipment written at a node-breaker node.
  std::size_t out_at_node_ = 0;
  // Bus-breaker levels of no bus, written as node-breaker levels.
  std::size_t empty_levels_ = 0;
  std::vector<std::string> empty_level_samples_;
  std::vector<std::string> out_at_node_samples_;
  std::string level_;

  // Completion survey.
  std::size_t infinite_limits_ = 0;
  std::optional<SampleNames> no_base_;

  // Hierarchy in use and its indexes.
  network::DetailedConnectivity own_;
  const network::DetailedConnectivity* hier_ = nullptr;
  Prepared p_;
  // Branches written as boundary lines, by position.
  std::vector<bool> boundary_branch_;
  bool fallback_substation_noted_ = false;
  // Busbar sections whose id a substation or voltage level holds, with the
  // id written for them (XIIDM identities are unique in the document).
  core::table::TextHashMap<std::string> renamed_busbars_;
  // An id made for an element the writer adds (the open breaker of a
  // disconnected end, the busbar section of a lone bus), unique among the
  // document's identities (gathered at the first) and the ids made before.
  std::string unique_id(const std::string& base);
  core::table::TextHashSet taken_ids_;
  // The busbar sections written for lone buses: their count and first ids.
  std::size_t lone_busbars_ = 0;
  std::vector<std::string> lone_busbar_samples_;
  // The terminal that stands for a switch's in a terminal reference (made
  // on first use): equipment terminals by node, switch sides' nodes.
  struct SwitchNodeTerminals {
    core::table::TextHashMap<network::TerminalReference> at_node;
    core::table::TextHashMap<std::string> node_of;
  };
  std::optional<SwitchNodeTerminals> switch_node_terminals_;
  const network::TerminalReference* terminal_at_switch(const network::TerminalReference& r);
  void rename_busbars();

  const network::Bus& bus_of(BusNumber id) const {
    const auto* at = p_.bus_pos.find(id);
    if (!at) throw std::out_of_range("bus " + std::to_string(id) + " is not in the bus table");
    return (*(*use_)->buses)[*at];
  }
};

}  // namespace kelvane::tx::format::iidm::write
