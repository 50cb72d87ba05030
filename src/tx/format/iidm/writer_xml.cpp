// The XIIDM writer: completes a copy of the network when the document needs
// values it lacks, derives a substation, voltage-level and bus hierarchy
// from the buses, and writes every record in the physical units of IIDM.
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

#include "core/xml/escape.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/ident/text.hpp"
#include "core/memory/large_table.hpp"
#include "core/num/shortest.hpp"
#include "core/num/text_cache.hpp"
#include "core/table/hash.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/format/iidm/jiidm_stream.hpp"
#include "tx/format/iidm/namespaces.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/writer.hpp"
#include "tx/format/iidm/writer_prepared.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/psse/kept_fields.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
namespace codes = core::diagnostic::codes;
using network::BalancedNetwork;
using network::BusNumber;

// This value stands in for infinities in required numbers. `loading_limits` also reads it the
// other way round: a temporary limit holding exactly this value is written without its `value`
// attribute.
constexpr double kLargest = std::numeric_limits<double>::max();
// Caps the example names kept for a note, while the counters beside the lists keep running. A
// tally of 7 therefore keeps 5 names and still reports 7.
constexpr std::size_t kMaxSamples = 5;

// The first names of a tally of `count`, joined by ", ", with ", ..." when
// the tally holds more.
std::string tally_samples(const std::vector<std::string>& samples, std::size_t count) {
  // Expects `samples` to hold the first names of the tally and `count` its full size. Two samples
  // with a count of 2 give "a, b"; five samples with a count of 7 give the five names and then ",
  // ...".
  std::string text;
  for (const auto& s : samples) text += (text.empty() ? "" : ", ") + s;
  if (count > samples.size()) text += ", ...";
  return text;
}

// Appends to `out` without clearing it, so callers that reuse one buffer, such as `escaped_`, must
// clear it first or the previous text would come out again.
void escape_into(std::string& out, std::string_view text) {
  core::xml::escape_append(out, text, core::xml::EscapeFor::attribute);
}

// Bytes an attribute text or element text can hold as they are: printable
// ASCII other than the five XML specials.
constexpr std::array<bool, 256> kVerbatim = [] {
  // The table starts all false, so bytes from 0x7f upward and every control character, tab and
  // line feed included, are left to the slower path that checks and escapes them.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7f; ++c) t[c] = true;
  // The cast matters for table lookups by `char`: on platforms where `char` is signed, a byte such
  // as 0xC3 would become a negative index.
  for (char c : {'&', '<', '>', '"', '\''}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// An empty text passes and is then written as nothing. Text in valid UTF-8 beyond ASCII fails here
// although a document can carry it; it then goes through `carried`, which returns it unchanged.
bool xml_verbatim(std::string_view text) {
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
    // Can be called after text has been written: it raises the capacity and leaves `used_` alone.
    // `run` relies on this, because the header is already in the buffer when the size of the
    // document can be estimated.
    if (n > text_.capacity()) make_capacity(n);
  }
  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    // The string's size is the room made so far and `used_` the part of it written. The pointer
    // returned is good until the next call that may lengthen the string, since that can move the
    // buffer, so writers ask once for the largest size a tag or attribute can take and then write
    // through the pointer.
    if (text_.size() - used_ < n) [[unlikely]]
      lengthen(n);
    return text_.data() + used_;
  }
  // Moves the cursor to `end`, within the room last asked for.
  void advance(char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  // The text must not be a view into this sink's own buffer: `room` may move that buffer before
  // the copy is made.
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
    // Cuts off the room that was made but not written. Without this the document would end in the
    // filler bytes that `resize` put behind the cursor.
    text_.resize(used_);
    used_ = 0;
    return std::move(text_);
  }

 private:
  // 262,144 bytes: the least by which the string is lengthened when the capacity allows it, so
  // that short writes do not each cause a `resize`.
  static constexpr std::size_t kStretch = std::size_t{1} << 18;
  [[gnu::noinline]] void lengthen(std::size_t n) {
    const std::size_t need = used_ + n;
    // Doubling keeps the total copying proportional to the final size. The second term covers a
    // single request larger than the doubled buffer and leaves a further stretch free, so the next
    // lengthening need not move the text again.
    if (need > text_.capacity()) make_capacity(std::max(text_.capacity() * 2, need + kStretch));
    // The new size is bounded by the capacity, so this `resize` does not reallocate, and the line
    // before has made sure that the capacity covers `need`. With size 262,144, cursor 262,100 and
    // a request of 100, need is 262,200 and the size becomes 524,288 if the capacity reaches that
    // far.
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
  // Both words are read before either is written. For 11 bytes and 8-byte words the head covers
  // bytes 0 to 7 and the tail bytes 3 to 10; bytes 3 to 7 are written twice with the same values.
  // Fewer bytes than one word would make the tail start before `s`.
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
  // Each branch writes exactly `n` bytes and nothing past `p + n`, so the caller's room needs to
  // cover just the text itself. The 8 to 16 and 4 to 7 ranges are the lengths that two 8-byte or
  // two 4-byte words can cover.
  if (n >= 8 && n <= 16) return put_two_words<std::uint64_t>(p, s, n);
  if (n >= 4 && n < 8) return put_two_words<std::uint32_t>(p, s, n);
  // Also takes the empty text, for which the loop does nothing and `p` comes back unchanged.
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i];
    return p + n;
  }
  std::memcpy(p, s, n);
  return p + n;
}

// The longest number text: the largest finite double, in positional form.
constexpr std::size_t kNumberRoom = 330;

// The number text of `format_number` (a finite value) written at `p`.
char* put_number_at(char* p, double v) {
  // Works in two stages: whole numbers of moderate size are printed as integers, everything else
  // from its shortest decimal digits. Neither stage uses an exponent, so very large and very small
  // values become long runs of zeros.
  const double mag = std::fabs(v);
  // Below 2 to the power 53 the conversion to a 64-bit integer cannot overflow, and comparing the
  // integer with the value tells exactly whether there is a fraction. 1200.0 is written "1200";
  // 1200.5 fails the comparison and goes on to the digit form.
  if (mag < 9007199254740992.0) {
    const auto whole = static_cast<std::uint64_t>(mag);
    if (static_cast<double>(whole) == mag) {
      // The sign is written for nonzero values alone, so negative zero comes out as "0", while
      // -5.0 gives "-5".
      if (whole != 0 && std::signbit(v)) *p++ = '-';
      return std::to_chars(p, p + 24, whole).ptr;
    }
  }
  // `exp10` is the power of ten of the first digit, and the three branches below place the decimal
  // point from it: before the digits, after them, or among them.
  const core::num::Shortest s = core::num::shortest(v);
  if (s.negative) *p++ = '-';
  const int e = s.exp10;
  const auto n = static_cast<std::size_t>(s.n);
  if (e < 0) {
    *p++ = '0';
    *p++ = '.';
    // For 0.00123 the digits are "123" and the exponent -3, so two zeros follow "0." and the
    // result is "0.00123". The smallest positive double, 5e-324, takes 323 zeros and 326
    // characters in all, which `kNumberRoom` still holds.
    std::memset(p, '0', static_cast<std::size_t>(-e - 1));
    p += -e - 1;
    std::memcpy(p, s.digits, n);
    return p + n;
  }
  // The digits end at or before the units place, so no decimal point is needed. 1.5e16 has digits
  // "15" and exponent 16, and 15 zeros are appended to make 17 digits.
  if (e + 1 >= s.n) {
    std::memcpy(p, s.digits, n);
    p += n;
    std::memset(p, '0', static_cast<std::size_t>(e + 1 - s.n));
    return p + (e + 1 - s.n);
  }
  // The point falls inside the digits. 123.45 has digits "12345" and exponent 2: three digits go
  // before the point and the remaining 5 - 2 - 1 = 2 after it.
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
// Callers provide `kNumberRoom` bytes, whether on the stack or in the sink. This stops the build
// if the cache's own text size ever grows past what those callers set aside.
static_assert(kNumberRoom >= core::num::NumberTextCache::kText);

// An attribute name with a side suffix ("bus" and "2"), built in place.
class SidedName {
 public:
  SidedName(std::string_view base, std::string_view suffix) {
    // The buffer is large enough for the longest name used here:
    // "selectedOperationalLimitsGroupIds" has 33 characters and its side digit makes 34. A longer
    // name goes to the heap string instead, and `view_` points to whichever of the two was filled.
    if (base.size() + suffix.size() > sizeof buf_) {
      long_.assign(base).append(suffix);
      view_ = long_;
      return;
    }
    std::copy_n(suffix.data(), suffix.size(), std::copy_n(base.data(), base.size(), buf_));
    view_ = std::string_view(buf_, base.size() + suffix.size());
  }
  // A copy's `view_` would still point into the buffer of the object it was copied from. For the
  // same reason the converted view must not outlive the object; a temporary passed straight to
  // `attr` lives long enough.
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
    // The limit leaves one character for the digit, so a base may have at most 15. As the
    // constructor runs at compile time, reaching this `throw` stops the build instead of raising
    // an exception.
    if (base.size() >= kLongest) throw "a side name is longer than the table holds";
    for (std::size_t k = 0; k < 10; ++k) {
      for (std::size_t i = 0; i < size_; ++i) text_[k][i] = base[i];
      text_[k][size_] = static_cast<char>('0' + k);
    }
  }
  // `side` 0 to 9, or -1 for the name without a side.
  std::string_view operator[](int side) const {
    // The name without a side is the first row seen without its last character: "bus0" viewed at
    // length 3 is "bus". The index is not checked, so a side above 9 must not be passed.
    return side < 0 ? std::string_view(text_[0], size_)
                    : std::string_view(text_[static_cast<std::size_t>(side)], size_ + 1);
  }

 private:
  static constexpr std::size_t kLongest = 16;
  std::size_t size_;
  char text_[10][kLongest] = {};
};

constexpr SideNames kNodeName("node"), kBusName("bus"), kConnectableBusName("connectableBus"),
    kVoltageLevelIdName("voltageLevelId"), kPName("p"), kQName("q");

// Whether a value counts as stated for the "is not 0" tests: NaN does.
bool nonzero(double v) {
  return !(v == 0.0);
}

// A record's identity. Present uids are valid identities (the network was
// validated).
ComponentId make_id(std::string_view type, const std::string& local) {
  // An id that fails the check becomes "?", so callers get an identity they can use without
  // testing it. The `type` has to be a valid one, as the second `checked` is dereferenced
  // directly.
  auto id = ComponentId::checked(type, local);
  return id ? std::move(*id) : *ComponentId::checked(type, "?");
}

// Which components belong to the network element being written.
struct Filter {
  enum class Mode { all, outside, inside } mode = Mode::all;
  // Borrowed from the caller, which must keep the set alive while the filter is in use. It may be
  // null in mode `all`, the default, where it is not read.
  const IdSet* set = nullptr;
  // Whether a record of a table belongs; its identity is made only when a
  // subnetwork splits the document.
  bool operator()(std::string_view type, const std::string& uid) const {
    return mode == Mode::all || (*this)(make_id(type, uid));
  }
  bool operator()(const ComponentId& id) const {
    // `outside` and `inside` are used with complementary sets: each subnetwork writes what is
    // inside its own members, and the enclosing network writes what is outside the union of them.
    // This is what keeps a component from being written at both levels.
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

// Decides between an empty element and one with a start tag, children and an end tag. The name and
// the fictitious mark are attributes, so a record holding just those has no children; a null
// record has none either.
bool has_children(const network::ComponentMetadata* m) {
  return m && (!m->aliases.empty() || !m->external_identifiers.empty() || !m->properties.empty());
}

std::optional<std::pair<ComponentId, BusNumber>> find_slack_terminal(const BalancedNetwork& net);
bool reference_has_branch(const BalancedNetwork& net);

// The values of the tables that XIIDM does not carry or that are written as
// a default, each one entry of the loss report (code, element kind, field)
// named in one note: "<count>" + `text` + the first ids.
struct TableLoss {
  WriterKind code;
  std::string_view element, field, text;
};
// The values are positions in `kTableLosses` and at the same time slot numbers in `table_losses_`,
// because the constructor makes one slot per table entry in order. A new kind needs its entry at
// the same position in that table, or its records would be counted under another note's text.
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
constexpr TableLoss kTableLosses[] = {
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

// Writes one document per object: `run` hands out the text and the notes by moving them away. The
// network given to the constructor is held by reference and must outlive the object. `use_`,
// `hier_`, `p_` and `js_` point or refer to other members or to that network, so the phases must
// run in the order `run` sets and the object must not be copied or moved.
class Writer {
 public:
  // `json`: the document is written as IIDM JSON instead of XML.
  Writer(const BalancedNetwork& net, bool json) : net_(net), json_(json) {
    // 64 KiB to start with: the header is written before the hierarchy is known, and the full
    // estimate that `run` reserves later depends on that hierarchy.
    if (json_) out_.reserve(1 << 16);
    // The table losses' entries, made in note order: entry k is kind k.
    for (const TableLoss& t : kTableLosses) table_losses_.slot(t.code, t.element, t.field, t.text);
  }

  // The JSON stream's state after `run` (JSON documents only).
  const JiidmStream& stream() const { return js_; }
  // What the write lost, element by element (after run()).
  const LossReport& losses() const { return losses_; }

  TxResult<XiidmOutput> run();

 private:
  // Notes.
  void note(WriterKind kind, std::string message) {
    // Notes appear in the order of these calls. `run` later inserts the DC field notes at a
    // remembered position, so the order of earlier calls matters to that position.
    notes_.push_back(Diagnostic::from_entry(codes::EMIT_XIIDM_FAMILY[kind], message));
  }

  // Attributes.
  void attr(std::string_view name, std::string_view text) {
    // In XML the text is copied optimistically and its bytes are checked during the copy. JSON
    // text goes through `carried` at once, as the stream takes the text unescaped.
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
    // When the flag ends up false the cursor has not been advanced, so the half-made attribute
    // counts as unwritten room and `xml_attr` starts again at the same place.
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
    // `carried` runs before the escaping, so that bytes a document cannot hold are replaced and
    // counted once. The escaped text can be longer than the room asked for above, as "&" grows to
    // "&amp;", so `xml_attr` asks for room again.
    escaped_.clear();
    escape_into(escaped_, carried(text));
    xml_attr(name, escaped_);
  }
  std::string escaped_;
  NumberTexts numbers_;
  // An XML attribute whose text needs no escaping.
  void xml_attr(std::string_view name, std::string_view text) {
    // The 4 extra bytes are the leading space, the equals sign and the two quotes. The text goes
    // in unchecked: an unescaped quote or "<" in it would break the document.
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
    // The result is a view of either the input or `fixed_`. The next call that replaces bytes
    // overwrites `fixed_`, so a result has to be written or copied before `carried` is called
    // again.
    bool plain = true;
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x80 || (u < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
        plain = false;
        break;
      }
    }
    // The loop above stops at the first suspicious byte, which includes every byte of a multi-byte
    // character. Valid UTF-8 such as an accented name is therefore cleared here by the full check
    // and returned without a copy.
    if (plain || clean_text(text)) return text;
    fixed_.clear();
    // Two kinds of replacement are combined: the conversion deals with invalid UTF-8, and the loop
    // with control characters, which are valid UTF-8 but not allowed in XML. The three bytes
    // appended are U+FFFD in UTF-8.
    for (char c : core::text::lossy_utf8(text)) {
      const auto u = static_cast<unsigned char>(c);
      if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        fixed_ += "\xEF\xBF\xBD";
      } else {
        fixed_ += c;
      }
    }
    // Counts texts rather than bytes: a name with three bad bytes adds one. The sample shows the
    // name as it was written, after replacement.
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
  // Branches whose MVA ratings come from current limits only.
  void note_current_rated(const network::Branch& br, const Prepared::LimitGroups* groups);
  // A text needing no escaping: numbers, booleans, fixed words.
  void attr_raw(std::string_view name, std::string_view text) {
    // Namespace declarations reach the JSON stream as a bare URI without their prefix; all other
    // names go in as ordinary attributes. Callers guarantee that the text needs neither escaping
    // nor replacement.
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
    // 24 characters are enough for every 64-bit integer: the longest has 19 digits and a minus
    // sign.
    char text[24];
    const char* end = std::to_chars(text, text + sizeof text, v).ptr;
    attr_raw(name, std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  void attr_bool(std::string_view name, bool v) { attr_raw(name, v ? "true" : "false"); }
  // A required number: ±infinity becomes the largest finite double, NaN 0;
  // both are counted.
  void attr_num(std::string_view name, double v, std::string_view what) {
    // A single test catches both NaN and the infinities. Counting comes before the replacement, so
    // the closing note in `run` includes every value altered here, -infinity becoming
    // -1.7976931348623157e308 for example.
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
    // Room is asked for the longest possible number, since its length is known only after it has
    // been written. The cursor then moves by what was used.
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
    // Only NaN means "no value". An infinity goes on to `attr_num` and is written as the largest
    // finite number, so a stated but unbounded value is not lost.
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
    // An omitted field leaves no trace in the document and no note here. `header` has looked at
    // the same omission records and raised the validation level where a steady-state document
    // could not do without the field.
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
  // Leaves the start tag unfinished so that attributes can follow. Each call needs `end_start` or
  // `end_empty` after the attributes, and after `end_start` a `close` with the same depth and
  // element name once the children are written.
  void open(int n, std::string_view element) {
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
  // In JSON the stream keeps track of the nesting itself and the name is not used. In XML the name
  // is written as given, so a mismatch with `open` would give a document that is not well formed.
  void close(int n, std::string_view element) {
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
    // The metadata name takes precedence over the record's own name in `fallback`. With neither,
    // no name is written.
    if (m && m->name) {
      attr("name", *m->name);
    } else if (fallback) {
      attr("name", *fallback);
    }
    // Written just when true. An absent or null record adds nothing.
    if (m && m->fictitious) attr_raw("fictitious", "true");
  }
  void aliases_and_properties(const network::ComponentMetadata* m, int n);
  void properties(const network::Properties& props, int n);
  void alias(const std::optional<std::string>& type, std::string_view value, int n);
  // Ends a start tag whose only children are aliases and properties.
  void end_simple(const network::ComponentMetadata* m, int n, std::string_view element) {
    // Elements with nothing but aliases and properties inside are finished here in one step:
    // without any they become an empty element, so `close` must not be called afterwards.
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
    // Both flags are false when the terminal was made up from the bus number. `injection_flows`
    // reads them to decide whether the equipment's own p and q still have to be written.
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
    // An injection has one terminal, side 1, and its attribute names carry no digit: "bus" and
    // "p", not "bus1" and "p1".
    return terminal_found(Prepared::terminal_at(p_.slots_of(r), 1), 1, false, bus, vl, connected);
  }
  // A numbered end of a branch or transformer, in the voltage level of
  // `level_of_end`.
  void branch_end(const Prepared::TerminalSlots* slots, int side, BusNumber bus, bool connected) {
    // Gets the voltage level from the end itself: the terminal's own level when that level holds
    // the bus, otherwise the first level listing the bus. An end on a bus that no level lists is
    // passed on without a level and then names neither bus nor node.
    const auto end = Prepared::terminal_at(slots, side);
    terminal_found(end, side, true, bus, p_.level_of_end(end, bus), connected);
  }
  // The record's own p and q after its terminal attributes, unless the
  // terminal wrote flows or, on the retained path, a terminal record stands
  // for the equipment (its flows, stated or not, are the source's).
  void injection_flows(TerminalUse use, double p, double q, std::string_view what) {
    // Writing after a terminal that already stated flows would repeat the `p` attribute, which XML
    // does not allow within one tag. A terminal record without flows blocks the record's values on
    // the retained path, but not in a derived hierarchy.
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
    // About 256 bytes per counted record, a branch counting twice and a three-winding transformer
    // three times, plus 64 KiB. A network with 1,000 counted records gives 256,000 + 65,536 =
    // 321,536 bytes. `use_` and `hier_` must be set before the call.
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

  // The network as the caller gave it. It stays needed after completion: `system_notes` looks here
  // for infinite limits that are already clamped in the completed copy.
  const BalancedNetwork& net_;
  BalancedNetwork completed_;
  // Points to `net_` when nothing had to be completed and to `completed_` otherwise. Every phase
  // after `complete` reads the network through this pointer, so values filled in there are seen by
  // all of them.
  const BalancedNetwork* use_ = nullptr;
  std::string out_;  // the JSON text
  TextSink xml_;     // the XML text
  bool json_ = false;
  // Holds a reference to `out_`, which is why `out_` is declared before it. JSON text goes
  // straight into that string.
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
  std::vector<std::string> out_at_node_samples_;
  std::string level_;

  // Completion survey.
  std::size_t infinite_limits_ = 0;
  // Holds the count and sample names of the buses without a usable nominal voltage, and is empty
  // when there are none. `complete` sets it and also uses it to decide whether voltages must be
  // filled in.
  std::optional<SampleNames> no_base_;

  // Hierarchy in use and its indexes.
  network::DetailedConnectivity own_;
  // Points either into the network's own detailed connectivity or to `own_`. `p_` borrows
  // identities and records through it, so `own_` must not be replaced once `prepare_emission` has
  // run.
  const network::DetailedConnectivity* hier_ = nullptr;
  Prepared p_;
  // Branches written as boundary lines, by position.
  std::vector<bool> boundary_branch_;
  bool fallback_substation_noted_ = false;
  // Busbar sections whose id a substation or voltage level holds, with the
  // id written for them (XIIDM identities are unique in the document).
  std::unordered_map<std::string, std::string> renamed_busbars_;
  // An id made for an element the writer adds (the open breaker of a
  // disconnected end, the busbar section of a lone bus), unique among the
  // document's identities (gathered at the first) and the ids made before.
  std::string unique_id(const std::string& base);
  // Empty until `unique_id` is first called, which fills it from the hierarchy. Ids handed out are
  // added too, so two made-up elements cannot get the same id.
  std::unordered_set<std::string> taken_ids_;
  // The busbar sections written for lone buses: their count and first ids.
  std::size_t lone_busbars_ = 0;
  std::vector<std::string> lone_busbar_samples_;
  // The terminal that stands for a switch's in a terminal reference (made
  // on first use): equipment terminals by node, switch sides' nodes.
  struct SwitchNodeTerminals {
    std::unordered_map<std::string, network::TerminalReference> at_node;
    std::unordered_map<std::string, std::string> node_of;
  };
  std::optional<SwitchNodeTerminals> switch_node_terminals_;
  const network::TerminalReference* terminal_at_switch(const network::TerminalReference& r);
  void rename_busbars();

  const network::Bus& bus_of(BusNumber id) const {
    const auto* at = p_.bus_pos.find(id);
    // A bus number missing from the table raises an exception instead of giving a default voltage.
    // Validation runs before any caller of this function, and callers that can do without the bus
    // look in `bus_pos` themselves.
    if (!at) throw std::out_of_range("bus " + std::to_string(id) + " is not in the bus table");
    return (*(*use_)->buses)[*at];
  }
};

// ---------------------------------------------------------------------------
// Completion

std::optional<TxError> Writer::complete() {
  // Surveys the network first and copies it only when something has to be filled in. The steps
  // after the copy build on each other: identities come before the DC lines, whose station ids
  // derive from the line's id, and nominal voltages come before them because DC set points are
  // scaled by the bus voltage.
  const auto& b = net_.body();
  bool missing_uid = false;
  auto scan = [&](const auto& table) {
    for (const auto& r : *table) {
      if (!r.uid) missing_uid = true;
    }
  };
  scan(b.buses);
  scan(b.loads);
  scan(b.shunts);
  scan(b.static_var_compensators);
  scan(b.branches);
  scan(b.switches);
  scan(b.generators);
  scan(b.storage);
  scan(b.hvdc);
  scan(b.transformers_3w);
  infinite_limits_ = count_infinite_limits(net_);
  no_base_ = join_sample_names(*b.buses);
  bool hvdc_gap = false;
  for (const auto& h : *b.hvdc) {
    // A line counts as incomplete when it lacks a required field, and also when its sending power
    // is negative: such a line has to be turned round even if every field is stated.
    if (!h.resistance_ohm || !h.nominal_voltage_kv || !h.converters_mode || !h.converter1 ||
        !h.converter2 || h.pf < 0) {
      hvdc_gap = true;
    }
  }
  // Nothing is missing, so the caller's network is written directly and no copy is made.
  if (!missing_uid && infinite_limits_ == 0 && !no_base_ && !hvdc_gap) {
    use_ = &net_;
    return std::nullopt;
  }
  completed_ = net_;
  if (missing_uid) network::fill_component_ids(completed_);
  // Static var compensators are not among the tables the identity filling
  // covers; give them identities of their own so none is left out.
  if (missing_uid) {
    // Collected after the general filling, so the ids made for compensators avoid those just given
    // to other records as well as the source's own.
    auto used = network::collect_used_uids(completed_);
    bool any = false;
    for (const auto& s : *completed_->static_var_compensators) any = any || !s.uid;
    if (any) {
      auto& body = completed_.make_mut();
      auto& svcs = body.static_var_compensators.mut();
      std::size_t n = 0;
      for (auto& s : svcs) {
        if (s.uid) continue;
        std::string id;
        // The counter runs on across records and skips ids in use: with "svc-1" already taken, two
        // unnamed compensators become "svc-2" and "svc-3".
        do {
          id = "svc-" + std::to_string(++n);
        } while (used.count(id));
        used.insert(id);
        s.uid = id;
      }
    }
  }
  if (no_base_) {
    auto& body = completed_.make_mut();
    for (auto& bus : body.buses.mut()) {
      // The test also catches NaN and infinite voltages. At 1 kV, values scaled by the nominal
      // voltage keep their per-unit number: a set point of 1.02 is written as a `targetV` of 1.02.
      // Zero would make divisions by the base, as in the ohm conversions, meaningless.
      if (!(std::isfinite(bus.base_kv) && bus.base_kv > 0)) bus.base_kv = 1.0;
    }
  }
  if (infinite_limits_) clamp_infinite_limits(completed_);
  // A completed copy carries its generator and storage setpoints as
  // stated: their omission records no longer hold.
  {
    using F = network::OmittedFieldName;
    // Without this, a field still recorded as omitted would be left out by `attr_setpoint`
    // although the copy states it, and `header` might ask for the equipment level because of it.
    completed_.drop_omitted_fields_of_table(
        "generator",
        {F::active_power, F::reactive_power, F::voltage_setpoint, F::rated_apparent_power});
    completed_.drop_omitted_fields_of_table("storage", {F::active_power, F::reactive_power});
  }
  if (hvdc_gap) complete_hvdc();
  use_ = &completed_;
  return std::nullopt;
}

// IIDM states a nonnegative set point from the rectifier: a line whose
// sending power is negative runs from its `to` end, which becomes the
// rectifier (each station keeps its side).
void run_from_rectifier(network::Hvdc& h, LossReport& reversed, LossReport& losses) {
  // Turns the line round in place. With pf = -100 and pt = -102 the `to` end really sends 102 and
  // the `from` end receives 100, so the ends swap and the line becomes pf = 102, pt = 100, with
  // the same 2 MW of loss.
  const std::string named = h.uid ? *h.uid : std::to_string(h.from) + "-" + std::to_string(h.to);
  reversed.add(WriterKind::ValueSubstituted, "DC line", "from`, `to`, `pf",
               "written from the other end: IIDM states a nonnegative set point from the "
               "rectifier, so the ends and their values swap",
               named);
  losses.add(WriterKind::ValueSubstituted, "DC line", "pt",
             "written from the other end: the received power is stated at the rectifier's "
             "far end, with the ends swapped",
             named);
  std::swap(h.from, h.to);
  std::swap(h.vf, h.vt);
  std::swap(h.qf, h.qt);
  std::swap(h.qminf, h.qmint);
  std::swap(h.qmaxf, h.qmaxt);
  // Both new values are worked out before either field is assigned, as each comes from the field
  // the other one overwrites.
  const double sent = -h.pt, received = -h.pf;
  h.pf = sent;
  h.pt = received;
  // The stations stay on their sides while `from` and `to` have swapped. `write_station` finds a
  // station's end through this mode, so it has to flip as well, or each station would be placed on
  // the other one's bus.
  if (h.converters_mode) {
    h.converters_mode =
        *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter
            ? network::ConvertersMode::side1_inverter_side2_rectifier
            : network::ConvertersMode::side1_rectifier_side2_inverter;
  }
}

// The fields an XIIDM hvdcLine requires that the line does not state.
std::string unstated_hvdc_fields(const network::Hvdc& h) {
  // Builds the text for the note. The converter kind is listed here although `complete` does not
  // test for it, so it is mentioned when another gap brings the line here. An empty result means
  // there is nothing to mention.
  std::string filled;
  for (auto [stated, name] :
       {std::pair<bool, std::string_view>{h.converter1.has_value(), "converter1"},
        {h.converter2.has_value(), "converter2"},
        {network::hvdc_converter_kind(h).has_value(), "converter_kind"},
        {h.converters_mode.has_value(), "converters_mode"},
        {h.nominal_voltage_kv.has_value(), "nominal_voltage_kv"},
        {h.resistance_ohm.has_value(), "resistance_ohm"}}) {
    if (!stated) filled += (filled.empty() ? "" : ", ") + std::string(name);
  }
  return filled;
}

// An XIIDM DC line states its loss as resistance times current squared:
// a line without a resistance takes its PSS/E record's RDC, else the
// resistance its constant loss has at the set point. The loss of the line
// at the set point.
double complete_resistance(network::Hvdc& h, double v, std::optional<double> rdc,
                           const std::string& line, LossReport& losses,
                           std::vector<std::string>& notes) {
  // Fills in `resistance_ohm` when it is missing and returns the line's loss in MW for the check
  // of the delivered power. A resistance already stated is kept, and the constant loss alone is
  // then returned.
  double line_loss = h.loss0;
  if (!h.resistance_ohm && rdc) {
    // Power in MW over voltage in kV gives current in kA, and ohms times kA squared gives MW
    // again. At 200 MW, 400 kV and 5 ohms the current is 0.5 kA and the loss 5 x 0.25 = 1.25 MW,
    // added to the constant loss.
    const double i = h.pf / v;
    h.resistance_ohm = *rdc;
    line_loss += *rdc * i * i;
    if (nonzero(*rdc * i * i)) {
      losses.add(WriterKind::ValueSubstituted, "DC line", "loss0",
                 "reads back as the loss of the line resistance (RDC) at the set point: an "
                 "XIIDM DC line states its loss as resistance times current squared",
                 line);
    }
  } else if (!h.resistance_ohm) {
    // Solves the same relation for the resistance: a constant loss of 2 MW at 200 MW and 400 kV
    // gives 2 / 0.25 = 8 ohms. At zero current no resistance can reproduce the loss, so r stays 0
    // and a nonzero loss is noted.
    const double i = h.pf / v;
    double r = 0.0;
    if (nonzero(i)) {
      r = h.loss0 / (i * i);
    } else if (nonzero(h.loss0)) {
      notes.push_back("DC line " + bq(line) + " states a constant loss of " +
                      message_number(h.loss0) +
                      " MW at a zero power setpoint; an XIIDM DC line states loss as "
                      "resistance times current squared, which is zero at zero current");
    }
    h.resistance_ohm = r;
  }
  return line_loss;
}

// A converter station's `lossFactor` is a percentage between 0 and 100.
double loss_factor_percent(const network::Hvdc& h, const std::string& line,
                           std::vector<std::string>& notes) {
  // The stored loss is a fraction: 0.015 is written as 1.5 percent. A fraction of 1.2 would be 120
  // percent and is clamped to 100, with a note giving the original value.
  double f = h.loss1 * 100;
  if (f < 0 || f > 100) {
    f = std::clamp(f, 0.0, 100.0);
    notes.push_back("DC line " + bq(line) + " states a proportional loss of " +
                    message_number(h.loss1) +
                    "; an XIIDM converter station `lossFactor` is a percentage between 0 "
                    "and 100, so it was written as " +
                    message_number(f));
  }
  return f;
}

// Fills in the converter stations and electrical values a DC line lacks, working on `completed_`
// alone. Messages go to `dc_notes_` because this runs before the first note is written;
// `dc_line_notes` adds them after the system notes.
void Writer::complete_hvdc() {
  std::unordered_map<BusNumber, double> base;
  for (const auto& bus : *completed_->buses) base.emplace(bus.id, bus.base_kv);
  auto used = network::collect_used_uids(completed_);
  auto kv = [&](BusNumber id) {
    // A bus not in the table counts as 1 kV, so a set point on it keeps its per-unit number.
    auto it = base.find(id);
    return it == base.end() ? 1.0 : it->second;
  };
  auto station_id = [&](const std::string& line, int side) {
    std::string id = line + "-converter" + std::to_string(side);
    // Tries the plain name first: line "L1" gives "L1-converter1", and if that is taken
    // "L1-converter1-2", then "-3". The chosen id is recorded at once, so that later stations
    // avoid it.
    for (int k = 2; used.count(id); ++k) {
      id = line + "-converter" + std::to_string(side) + "-" + std::to_string(k);
    }
    used.insert(id);
    return id;
  };
  // A line of line-commutated converters (a PSS/E two-terminal DC line)
  // is written with LCC stations, where other lines without stations (a
  // MATPOWER `dcline` with its voltage set points) get VSC stations. A line
  // that states no kind but carries retained PSS/E two-terminal fields is
  // one too.
  auto line_commutated = [&](const network::Hvdc& h) {
    if (auto kind = network::hvdc_converter_kind(h)) return *kind == network::HvdcConverterKind::lcc;
    return psse::kept_two_terminal(h);
  };
  auto& body = completed_.make_mut();
  LossReport reversed;
  for (auto& h : body.hvdc.mut()) {
    // Remembered before the line is turned round, because afterwards `pf` no longer shows it. The
    // power factors below need to know whether the ends were swapped.
    const bool swapped = h.pf < 0;
    if (swapped) run_from_rectifier(h, reversed, losses_);
    // A line that only had to be turned round is finished here; its stated values and stations are
    // left as they are.
    if (h.resistance_ohm && h.nominal_voltage_kv && h.converters_mode && h.converter1 &&
        h.converter2) {
      continue;
    }
    const std::string line = h.uid ? *h.uid : "hvdc";
    const std::string filled = unstated_hvdc_fields(h);
    // A PSS/E line states its resistance (RDC) and scheduled DC voltage
    // (VSCHD): the XIIDM line takes them.
    const bool lcc = line_commutated(h);
    const auto rdc = lcc ? psse::retained_dc_number(h, "psse_dc_rdc") : std::nullopt;
    // The scheduled DC voltage when it is stated and positive, else 0.
    const double vschd =
        lcc ? std::max(psse::retained_dc_number(h, "psse_dc_vschd").value_or(0.0), 0.0) : 0.0;
    if (!filled.empty()) {
      dc_notes_.push_back(
          "DC line " + bq(line) + " states no " + filled +
          ", which an XIIDM hvdcLine requires: written with " +
          (lcc ? "LCC converter stations (power factor the cosine of each converter's "
                 "nominal maximum angle ANMX)"
               : "VSC converter stations") +
          ", the converters mode of its set point direction, " +
          (vschd > 0 ? "its scheduled DC voltage (VSCHD) as nominal voltage"
                     : "the nominal voltage of its from bus") +
          " and " + (rdc ? "its resistance (RDC)" : "the resistance of its constant loss"));
    }
    // The voltage is taken from the first source that gives one: the stated nominal voltage, the
    // scheduled DC voltage, the base of the `from` bus (after a swap, the new one), and at last 1
    // kV. It becomes the line's nominal voltage and the divisor for the current.
    double v = 1.0;
    if (h.nominal_voltage_kv) {
      v = *h.nominal_voltage_kv;
    } else if (vschd > 0) {
      v = vschd;
    } else if (auto it = base.find(h.from);
               it != base.end() && std::isfinite(it->second) && it->second > 0) {
      v = it->second;
    }
    const double line_loss = complete_resistance(h, v, rdc, line, losses_, dc_notes_);
    const double f = loss_factor_percent(h, line, dc_notes_);
    // Power sent, less the line's loss and the proportional loss: 100 MW with a line loss of 2 and
    // a `loss1` of 0.01 delivers 97. The negated comparison below also reports a `pt` that is NaN.
    const double delivered = h.pf - line_loss - h.loss1 * h.pf;
    if (!(std::fabs(h.pt - delivered) <= 1e-9)) {
      losses_.add(WriterKind::ValueSubstituted, "DC line", "pt",
                  "reads back as the power the converter loss factors and the line resistance "
                  "deliver: an XIIDM DC line states no receiving-end power",
                  line);
      dc_notes_.push_back("DC line " + bq(line) + " states a delivered power of " +
                          message_number(h.pt) +
                          " MW that its own loss model does not produce; an XIIDM DC line has "
                          "no field for the receiving end, which PowSybl derives from the "
                          "converter loss factors and the line resistance");
    }
    h.nominal_voltage_kv = v;
    h.converters_mode = h.pf < 0 ? network::ConvertersMode::side1_inverter_side2_rectifier
                                 : network::ConvertersMode::side1_rectifier_side2_inverter;
    auto make = [&](int side, double setpoint,
                    double loss) -> std::optional<network::HvdcConverter> {
      // An id that is not valid leaves the station missing. No error arises here; `check_hvdc`
      // finds the gap and refuses the document with the name of the station attribute.
      auto id = component_id("hvdc_converter", station_id(line, side));
      if (!id.ok()) return std::nullopt;
      network::HvdcConverter c{std::move(id).value()};
      c.loss_factor_percent = loss;
      if (lcc) {
        c.kind = network::HvdcConverterKind::lcc;
        // The retained PSS/E fields still describe the ends as the source had them, since turning
        // the line round does not touch them. After a swap side 1 stands at the source's `to` end,
        // and the flag is therefore inverted.
        c.power_factor = psse::lcc_power_factor(h, (side == 1) != swapped);
        return c;
      }
      c.kind = network::HvdcConverterKind::vsc;
      // The line's per-unit voltage times the bus voltage: 1.02 on a 220 kV bus gives 224.4 kV.
      // The station is made to regulate voltage, so this set point is in force.
      c.voltage_setpoint_kv = setpoint;
      c.voltage_regulator_on = true;
      return c;
    };
    // The proportional loss goes entirely to the station on side 1 and side 2 gets 0. Giving it to
    // both would count the loss twice.
    if (!h.converter1) h.converter1 = make(1, kv(h.from) * h.vf, f);
    if (!h.converter2) h.converter2 = make(2, kv(h.to) * h.vt, 0.0);
  }
  for (const auto& e : reversed.entries()) dc_notes_.push_back(LossReport::message(e));
}

// What the tables state that XIIDM does not carry or that was written as a
// default, one note per kind.
void Writer::table_notes() {
  // Must run after the tables are written, because several kinds are counted while their elements
  // are written. The generator and bus kinds are counted here, and then each kind with a count
  // becomes one note.
  const auto& net = *use_;
  std::unordered_set<BusNumber> generator_buses;
  for (const auto& g : *net->generators) {
    // The generator buses are needed before the bus loop, since whether a bus type survives a
    // reading depends on whether a generator stands there.
    generator_buses.insert(g.bus);
    if (g.caps != network::GeneratorCaps{} && g.uid) table_loss(kLossGeneratorCaps, *g.uid);
  }
  bool reference = false;
  for (const auto& b : *net->buses) {
    const std::string id = b.uid ? *b.uid : std::to_string(b.id);
    const bool generator = generator_buses.count(b.id) > 0;
    using T = network::BusType;
    // A reading gives PV to buses with a generator, PQ to the others and reference to one. The
    // kinds lost are therefore a second reference bus, a PQ bus with a generator, a PV bus without
    // one and an isolated bus. The first reference bus is not counted.
    if ((b.kind == T::ref && reference) || (b.kind == T::pq && generator) ||
        (b.kind == T::pv && !generator) || b.kind == T::isolated) {
      table_loss(kLossBusKind, id);
    }
    reference = reference || b.kind == T::ref;
    if (b.zone != 1) table_loss(kLossBusZone, id);  // reading gives every bus zone 1
    if (b.evhi || b.evlo) table_loss(kLossEmergencyBand, id);
  }
  // Each kind counted: its count, the text, then its samples.
  LossReport named;
  for (const LossEntry& e : table_losses_.entries()) {
    // The constructor made a slot for every kind, so kinds that did not occur show up here with a
    // count of 0.
    if (!e.count) continue;
    std::string text = std::to_string(e.count) + e.what;
    for (std::size_t i = 0; i < e.samples.size(); ++i) text += (i ? ", " : "") + e.samples[i];
    if (e.count > e.samples.size()) text += ", ...";
    named.add_note(e.code, e.element, e.field, e.count, std::move(text));
  }
  named.render(codes::EMIT_XIIDM_FAMILY, notes_);
}

void Writer::system_notes() {
  const double base = (*use_)->base_mva;
  if (std::fabs(base - 100.0) > 1e-9) {
    note(WriterKind::ValueSubstituted,
         "system base " + message_number(base) +
             " MVA: XIIDM carries no MVA base, so a reparse lands per-unit values on 100 MVA");
  }
  if (infinite_limits_) {
    // Reads the caller's network rather than the one in use: in the completed copy the infinite
    // limits are already replaced by finite numbers, and this test would find none.
    const auto& units = *net_->storage;
    const bool storage = std::any_of(units.begin(), units.end(), [](const network::Storage& s) {
      return std::isinf(s.qmin) || std::isinf(s.qmax);
    });
    note(WriterKind::ValueSubstituted,
         std::to_string(infinite_limits_) +
             " unbounded reactive limit(s) (generator qmin and qmax" +
             (storage ? ", storage unit qmin and qmax" : "") +
             ", HVDC line qminf, qmaxf, qmint and qmaxt) were written as "
             "+/-1.7976931348623157e308");
  }
  if (no_base_) {
    note(WriterKind::ValueDefaulted,
         std::to_string(no_base_->count) +
             " bus(es) without nominal voltage were written at 1 kV: " + no_base_->sample);
  }
}

void Writer::dc_line_notes() {
  // Moves the messages out, so they can be added once. `run` calls this right after the system
  // notes.
  for (auto& m : dc_notes_) note(WriterKind::ValueSubstituted, std::move(m));
}

// Fields missing from a DC line have been filled by `complete`, so in practice this catches
// stations whose id could not be made. Passing it is what allows later code to dereference the
// resistance, voltage, mode and both stations of every line without testing.
std::optional<TxError> Writer::check_hvdc() {
  for (const auto& h : *(*use_)->hvdc) {
    const std::string id = h.uid ? *h.uid : "<unnamed>";
    const char* field = nullptr;
    if (!h.resistance_ohm)
      field = "r";
    else if (!h.nominal_voltage_kv)
      field = "nominalV";
    else if (!h.converters_mode)
      field = "convertersMode";
    else if (!h.converter1)
      field = "converterStation1";
    else if (!h.converter2)
      field = "converterStation2";
    if (field)
      return emit_error("cannot emit HVDC line " + bq(id) + ": XIIDM requires `" + field + "`");
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Header

// IIDM's caseDate is an ISO 8601 date-time with its offset. A recorded date
// without a time ("1993-08-19") is taken as midnight and a time without an
// offset as UTC; the completed text is returned with `changed` set. Text that
// is no ISO date at all yields nothing.
std::optional<std::string> iso_case_date(std::string_view d, bool& changed) {
  // Reads the date from left to right, each part checked by position and for the form of its
  // digits, not for their range. `digits` tests the length itself, so asking beyond the end of the
  // text gives false.
  changed = false;
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > d.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (d[i] < '0' || d[i] > '9') return false;
    return true;
  };
  if (!digits(0, 4) || d.size() < 10 || d[4] != '-' || !digits(5, 2) || d[7] != '-' ||
      !digits(8, 2)) {
    return std::nullopt;
  }
  if (d.size() == 10) {
    changed = true;
    return std::string(d) + "T00:00:00.000Z";
  }
  // The fixed layout puts the hour at 11, the minute at 14 and a colon between them at 13. The
  // length test stands before the read of position 13, which keeps that read within the text.
  if ((d[10] != 'T' && d[10] != 't') || !digits(11, 2) || d.size() < 16 || d[13] != ':' ||
      !digits(14, 2)) {
    return std::nullopt;
  }
  std::size_t i = 16;
  // Seconds are optional, and a fraction is allowed only after them. A point or comma without any
  // digit behind it makes the whole text invalid.
  if (i < d.size() && d[i] == ':') {
    if (!digits(i + 1, 2)) return std::nullopt;
    i += 3;
    if (i < d.size() && (d[i] == '.' || d[i] == ',')) {
      ++i;
      const std::size_t start = i;
      while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
      if (i == start) return std::nullopt;
    }
  }
  if (i == d.size()) {
    // "2024-01-05T10:30" becomes "2024-01-05T10:30Z": the missing seconds are not added, just the
    // offset.
    changed = true;
    return std::string(d) + "Z";
  }
  const std::string_view zone = d.substr(i);
  if (zone == "Z" || zone == "z") return std::string(d);
  // An offset must have the six-character form "+02:00". "+0200" or any other ending yields
  // nothing, and the caller then writes its fallback date. The text left over is not empty at this
  // point, so reading its first character is allowed.
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && digits(i + 1, 2) &&
      zone[3] == ':' && digits(i + 4, 2)) {
    return std::string(d);
  }
  return std::nullopt;
}

// The caseDate written for a recorded date, with a note when it changes.
std::string Writer::case_date_text(const std::string& recorded, const std::string& where) {
  bool changed = false;
  // `where` names the network or subnetwork in the note, as both take their dates through here. A
  // date that is already complete is returned without a note.
  if (auto iso = iso_case_date(recorded, changed)) {
    if (changed) {
      note(WriterKind::ValueSubstituted, where + " case date " + bq(recorded) +
                                             " is not an IIDM date-time; emitted `" + *iso + "`");
    }
    return *iso;
  }
  const std::string fallback = "1970-01-01T00:00:00.000Z";
  note(WriterKind::ValueSubstituted, where + " case date " + bq(recorded) +
                                         " is not an ISO date-time; emitted `" + fallback + "`");
  return fallback;
}

// Settles what has to stand on the root element before anything inside is written: the validation
// level, the namespaces and the network id. It runs before the hierarchy is prepared, so it works
// from the tables and the source's detailed data alone.
void Writer::header() {
  const auto& meta = (*use_)->case_metadata;
  std::string date = "1970-01-01T00:00:00.000Z";
  std::int32_t forecast = 0;
  std::string source = "Kelvane";
  std::string level = "STEADY_STATE_HYPOTHESIS";
  if (meta && meta->case_date) {
    date = case_date_text(*meta->case_date, "network");
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `case_date`; emitted `" + date + "`");
  }
  if (meta && meta->forecast_distance) {
    forecast = *meta->forecast_distance;
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `forecast_distance`; emitted `0`");
  }
  if (meta && meta->source_model_format) {
    source = *meta->source_model_format;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `source_model_format`; emitted `" + source + "`");
  }
  if (meta && meta->minimum_validation_level) {
    level = *meta->minimum_validation_level;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `minimum_validation_level`; emitted `" + level + "`");
  }
  // A level other than these two is replaced before the omission test, which may still raise the
  // replacement to the equipment level.
  if (level != "EQUIPMENT" && level != "STEADY_STATE_HYPOTHESIS") {
    note(WriterKind::ValueSubstituted,
         "XIIDM has no validation level " + bq(level) + "; emitted `STEADY_STATE_HYPOTHESIS`");
    level = "STEADY_STATE_HYPOTHESIS";
  }
  // Omission records a steady-state document cannot carry force the
  // equipment level.
  bool not_carried = false;
  bool subnetwork_equipment = false;
  if (const auto& d = (*use_)->detailed_connectivity) {
    const auto& omitted = (*d)->omitted_fields;
    if (!omitted.empty()) {
      // Maps generator ids to records and is built just when there are omissions to look up. The
      // first record of an id is kept.
      std::unordered_map<std::string_view, const network::Generator*> gens;
      for (const auto& g : *(*use_)->generators) {
        if (g.uid) gens.try_emplace(*g.uid, &g);
      }
      for (const auto& o : omitted) {
        using F = network::OmittedFieldName;
        bool carried = false;
        const auto& type = o.component.component_type();
        if (type == "generator") {
          auto it = gens.find(o.component.local_id());
          if (it != gens.end()) {
            const bool reg = it->second->voltage_regulation_on;
            // A regulating generator can do without its reactive set point, and one that does not
            // regulate can do without its voltage set point. Leaving out the rated power is
            // acceptable in both cases, whereas a missing active set point is not.
            carried = (o.field == F::reactive_power && reg) ||
                      (o.field == F::voltage_setpoint && !reg) ||
                      o.field == F::rated_apparent_power;
          }
        } else if (type == "shunt") {
          carried = o.field == F::shunt_conductance_per_section;
        }
        // One omission of this kind decides the level for the document, so the search ends here.
        // Omissions on types not named above count as not carried.
        if (!carried) {
          not_carried = true;
          break;
        }
      }
    }
    // The namespace belongs to the document as a whole, so a single subnetwork at the equipment
    // level raises the enclosing network too.
    for (const auto& s : (*d)->subnetworks) {
      if (s.case_metadata && s.case_metadata->minimum_validation_level &&
          *s.case_metadata->minimum_validation_level == "EQUIPMENT") {
        subnetwork_equipment = true;
      }
    }
  }
  if (not_carried && level != "EQUIPMENT") {
    note(WriterKind::ValueDefaulted,
         "XIIDM fields recorded as omitted require equipment validation; emitted "
         "`minimumValidationLevel=\"EQUIPMENT\"`");
  }
  const bool equipment = level == "EQUIPMENT" || not_carried || subnetwork_equipment;
  if (equipment) level = "EQUIPMENT";
  // Kept for `write_shunt`, which may leave a section count unstated at the equipment level.
  level_ = level;
  std::string name = (*use_)->name;
  if (name.empty()) {
    name = std::string(default_network_id());
    note(WriterKind::ValueDefaulted, "XIIDM requires a network id; emitted `network`");
  } else if (name.size() > core::ident::kMaxBoundedTextBytes / 3) {
    // The longest identity a reading takes, cut at a character's start, of
    // the text as the document carries it: a byte it cannot hold becomes a
    // U+FFFD of three.
    const std::size_t raw = name.size();
    name = std::string(carried(name));
    if (name.size() > core::ident::kMaxBoundedTextBytes) {
      // The cut moves back over UTF-8 continuation bytes, those of the form 10xxxxxx, so that it
      // falls at the start of a character. Cutting inside one would leave invalid text that a
      // reading rejects or replaces.
      std::size_t cut = core::ident::kMaxBoundedTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      note(WriterKind::ValueTruncated,
           "network `name` of " + std::to_string(raw) +
               " bytes written as the XIIDM network id cut to its first " + std::to_string(cut) +
               " bytes, the longest identity a reading takes");
      name.resize(cut);
    }
  }
  if (json_) {
    js_.begin("iidm:network");
  } else {
    xml_.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iidm:network");
  }
  // The namespace differs between the two levels and has to agree with the
  // `minimumValidationLevel` written further down, so both come from the same decision.
  std::string ns(equipment ? IIDM_NS_EQUIPMENT_BASE : IIDM_NS_BASE);
  ns += "1_17";
  attr_raw("xmlns:iidm", ns);
  bool apc = false;
  // The prefix has to be declared on the root before `extensions` uses it on any generator or
  // storage unit.
  for (const auto& g : *(*use_)->generators) apc = apc || g.active_power_control.has_value();
  for (const auto& s : *(*use_)->storage) apc = apc || s.active_power_control.has_value();
  if (apc) attr_raw("xmlns:apc", IIDM_NS_APC_1_2);
  // The slack is looked for this early because its namespace must also stand on the root. With no
  // injection at the reference bus only the existence of a branch is tested here;
  // `find_slack_branch` picks the branch once the plans exist.
  slack_ = find_slack_terminal(*use_);
  slack_branch_ = !slack_ && reference_has_branch(*use_);
  if (slack_ || slack_branch_)
    attr_raw("xmlns:slt", std::string(IIDM_NS_SLACK_TERMINAL_BASE) + "1_5");
  attr("id", name);
  attr("caseDate", date);
  attr_raw("forecastDistance", std::to_string(forecast));
  attr("sourceFormat", source);
  attr("minimumValidationLevel", level);
  end_start();
}

// ---------------------------------------------------------------------------
// Text primitives

void Writer::aliases_and_properties(const network::ComponentMetadata* m, int n) {
  if (!m) return;
  // External identifiers are written as aliases too, after the real ones, with their authority in
  // the place of the type.
  for (const auto& a : m->aliases) alias(a.alias_type, a.value, n);
  for (const auto& a : m->external_identifiers) alias(a.authority, a.value, n);
  properties(m->properties, n);
}

void Writer::alias(const std::optional<std::string>& type, std::string_view value, int n) {
  open(n, "iidm:alias");
  if (type) attr("type", *type);
  if (json_) {
    js_.end_start();
    // The XML reader trims the spaces around an element's text.
    std::string_view text = carried(value);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (!text.empty()) js_.content(text);
    js_.end();
    return;
  }
  // The tag is closed without the line break `end_start` adds, because whatever follows it is part
  // of the alias's text.
  xml_.put('>');
  if (xml_verbatim(value)) {
    xml_.put(value);
  } else {
    escaped_.clear();
    escape_into(escaped_, carried(value));
    xml_.put(escaped_);
  }
  xml_.put("</iidm:alias>\n");
}

void Writer::properties(const network::Properties& props, int n) {
  for (const auto& [k, v] : props) {
    open(n, "iidm:property");
    attr("name", k);
    attr("value", v);
    end_empty();
  }
}

// Writes where one end of an equipment stands. A terminal of the source is used when it lies in
// the voltage level the equipment is written in; otherwise the place is derived from the bus
// number. Without a level nothing is written at all.
Writer::TerminalUse Writer::terminal_found(const Prepared::End& end, int side, bool numbered,
                                           BusNumber bus, std::optional<std::size_t> vl,
                                           bool connected) {
  // Sides are 1 to 3: the name's digit is the side's.
  const int d = numbered ? side : -1;
  const auto& levels = hier_->voltage_levels;
  const network::Terminal* t = end.terminal;
  // A terminal in another voltage level is treated as absent: its node number or bus would name
  // something outside the level being written. The position is compared first, the identity when
  // the positions differ.
  if (t && !(vl && (end.level == *vl || levels[*vl].component == t->voltage_level))) t = nullptr;
  if (t) {
    const std::optional<std::int32_t>& node = end.node;
    if (node) {
      attr_int(kNodeName[d], *node);
      // A node attribute has no way to say "disconnected". Ends for which an open breaker is
      // written are left out of the count, since that switch states the disconnection.
      if (!connected && !p_.opened_terminals.count(t)) {
        ++out_at_node_;
        if (out_at_node_samples_.size() < kMaxSamples)
          out_at_node_samples_.push_back(bq(t->equipment.text()));
      }
    } else {
      // `bus` means connected now and `connectableBus` where the equipment belongs. A disconnected
      // load thus gets `connectableBus` alone, and a connected one whose source names no
      // connectable bus gets the same bus in both.
      if (t->connected && t->bus) attr(kBusName[d], t->bus->local_id());
      if (t->connectable_bus) {
        attr(kConnectableBusName[d], t->connectable_bus->local_id());
      } else if (t->connected && t->bus) {
        attr(kConnectableBusName[d], t->bus->local_id());
      }
    }
    if (numbered) attr(kVoltageLevelIdName[d], t->voltage_level.local_id());
    attr_opt_num(kPName[d], t->active_power_mw, "terminal");
    attr_opt_num(kQName[d], t->reactive_power_mvar, "terminal");
    // The equipment counts as placed by the source even if the record had no flows. Flows count as
    // stated when either of the two was there, NaN included.
    return {true, t->active_power_mw.has_value() || t->reactive_power_mvar.has_value()};
  }
  // No terminal of the source: the bus or node that stands for the bus.
  if (vl) {
    // The bus may be listed by several levels. A bus or node is named just in the first level
    // listing it, because the indexes by bus describe that level.
    const auto* home = p_.vl_of_bus.find(bus);
    const bool at_home = home && *home == *vl;
    if (at_home && levels[*vl].topology_kind == network::TopologyKind::bus_breaker) {
      if (const auto* at = p_.bus_breaker_bus_of.find(bus)) {
        const std::string& b = hier_->bus_breaker_buses[*at].component.local_id();
        if (connected) attr(kBusName[d], b);
        attr(kConnectableBusName[d], b);
      }
    } else if (at_home) {
      // A node set aside for this end takes precedence over the node that stands for the bus in
      // general.
      if (end.bare_node) {
        attr_int(kNodeName[d], *end.bare_node);
      } else if (const auto* at = p_.node_of.find(bus)) {
        attr_int(kNodeName[d], p_.node_number_at[*at]);
      }
    }
    if (numbered) attr(kVoltageLevelIdName[d], levels[*vl].component.local_id());
  }
  return {};
}

void Writer::terminal_ref(std::string_view element, const network::TerminalReference& r) {
  // Converter stations are written only with an HVDC line that holds them:
  // a reference to any other would name nothing in the document.
  if (std::string_view(r.equipment.component_type()) == "hvdc_converter" &&
      !p_.stations_placed.contains(r.equipment.local_id())) {
    note(WriterKind::FieldDropped, std::string(element) + " naming converter station " +
                                       bq(r.equipment.local_id()) +
                                       " left out: no written HVDC line holds the station");
    return;
  }
  if (std::string_view(r.equipment.component_type()) == "switch") {
    // A switch has no terminal in IIDM (pypowsybl refuses the reference):
    // the terminal of equipment at the switch's node stands for it.
    const network::TerminalReference* at = terminal_at_switch(r);
    note(at ? WriterKind::ValueSubstituted : WriterKind::FieldDropped,
         std::string(element) + " at switch " + bq(r.equipment.local_id()) + " side " +
             std::to_string(r.terminal) +
             (at ? " written as the terminal of " + bq(at->equipment.local_id()) +
                       " at the same node: an XIIDM terminal reference names equipment, never a "
                       "switch"
                 : " left out, so the equipment regulates at its own terminal: no equipment "
                   "stands at the switch's node and an XIIDM terminal reference never names a "
                   "switch"));
    // Goes one step deep: `terminal_at_switch` does not return switches or converter stations, so
    // the second call passes both tests above and writes the reference.
    if (at) terminal_ref(element, *at);
    return;
  }
  open(8, std::string("iidm:") + std::string(element));
  // A busbar section may have been written under another id because its own clashed. The reference
  // has to use the id written, or it would name the substation or voltage level that keeps the
  // original one.
  const auto renamed = std::string_view(r.equipment.component_type()) == "busbar_section"
                           ? renamed_busbars_.find(std::string(r.equipment.local_id()))
                           : renamed_busbars_.end();
  attr("id", renamed == renamed_busbars_.end() ? r.equipment.local_id()
                                               : std::string_view(renamed->second));
  // Side 1 is left unstated, sides 2 and 3 are written as words, and any other number is written
  // as it stands.
  if (r.terminal == 2) {
    attr_raw("side", "TWO");
  } else if (r.terminal == 3) {
    attr_raw("side", "THREE");
  } else if (r.terminal != 1) {
    attr_int("side", r.terminal);
  }
  end_empty();
}

const network::TerminalReference* Writer::terminal_at_switch(const network::TerminalReference& r) {
  // Built at the first reference to a switch and kept afterwards. Nothing is added later, so the
  // pointers returned into the map stay valid. The hierarchy must be final by then.
  if (!switch_node_terminals_) {
    // Per connectivity node or bus-breaker bus, the first terminal of
    // equipment other than a switch or a converter station; per switch side,
    // its node.
    auto& made = switch_node_terminals_.emplace();
    for (const auto& t : hier_->terminals) {
      const std::string_view type = t.equipment.component_type();
      if (type == "switch" || type == "hvdc_converter") continue;
      const ComponentId* where = t.node ? &*t.node : (t.bus ? &*t.bus : nullptr);
      if (!where) continue;
      // Keeps the first terminal found at each node, so the choice follows the order of the
      // terminal list and is the same on each run.
      made.at_node.try_emplace(where->text(), network::TerminalReference{t.equipment, t.terminal});
    }
    for (const auto& sw : hier_->switches) {
      // Each switch side has its own key, the switch's identity followed by "#1" or "#2". The
      // lookup below builds the same key from the reference's terminal number, and a number other
      // than 1 or 2 finds nothing.
      made.node_of.try_emplace(sw.component.text() + "#1", sw.endpoint1.component.text());
      made.node_of.try_emplace(sw.component.text() + "#2", sw.endpoint2.component.text());
    }
  }
  const auto& m = *switch_node_terminals_;
  const auto node = m.node_of.find(r.equipment.text() + "#" + std::to_string(r.terminal));
  if (node == m.node_of.end()) return nullptr;
  const auto at = m.at_node.find(node->second);
  return at == m.at_node.end() ? nullptr : &at->second;
}

std::string_view energy_source_text(network::EnergySource s) {
  switch (s) {
    case network::EnergySource::hydro:
      return "HYDRO";
    case network::EnergySource::nuclear:
      return "NUCLEAR";
    case network::EnergySource::wind:
      return "WIND";
    case network::EnergySource::thermal:
      return "THERMAL";
    case network::EnergySource::solar:
      return "SOLAR";
    case network::EnergySource::other:
      break;
  }
  return "OTHER";
}

// ---------------------------------------------------------------------------
// Checks that may still refuse the document

std::optional<TxError> Writer::checks() {
  // The reader refuses a network without voltage levels.
  if (hier_->voltage_levels.empty()) return emit_error("network has no voltage levels");
  for (const auto& tc : hier_->tap_changers) {
    if (tc.steps.empty()) continue;
    // The positions are checked for every tap changer here, so that `write_tap_changer` need not
    // fail in the middle of a document.
    auto r = tap_step_positions(tc);
    if (!r.ok()) return std::move(r).error();
  }
  auto constant_y = [](const network::ReactiveLimits& l) {
    const auto* c = std::get_if<network::ReactiveCapabilityCurve>(&l);
    return c && c->curve_style == network::CurveStyle::constant_y_value;
  };
  // A curve of constant values between its points is written with the same
  // points, which IIDM interpolates linearly (as the IIDM tools read such a
  // CGMES curve); the change is noted.
  std::vector<std::string> stepped;
  std::size_t n_stepped = 0;
  auto step_curve = [&](const ComponentId& id) {
    // The counter rises for every curve while just the first few names are stored, so the number
    // in the note stays exact.
    if (n_stepped++ < kMaxSamples) stepped.push_back(bq(id.text()));
  };
  for (const auto& r : hier_->equipment_reactive_limits) {
    if (constant_y(r.limits)) step_curve(r.equipment);
  }
  for (const auto& bl : hier_->boundary_lines) {
    if (bl.generation && bl.generation->reactive_limits &&
        constant_y(*bl.generation->reactive_limits)) {
      step_curve(bl.component);
    }
  }
  for (const auto& c : hier_->voltage_source_converters) {
    if (c.reactive_limits && constant_y(*c.reactive_limits)) step_curve(c.component);
  }
  if (n_stepped > 0) {
    std::string list;
    for (const auto& sample : stepped) list += (list.empty() ? "" : ", ") + sample;
    note(WriterKind::ValueSubstituted,
         std::to_string(n_stepped) +
             " reactive capability curve(s) of CurveStyle.constantYValue were written as XIIDM "
             "reactiveCapabilityCurve points, which XIIDM interpolates as "
             "CurveStyle.straightLineYValues: " +
             list);
  }
  // Reactive limits written from the tables must be ordered: IIDM refuses a
  // minimum above the maximum.
  IdSet recorded;
  // Limits recorded for an equipment are written in place of the table's qmin and qmax, so an
  // inverted pair in the table does no harm there and is passed over.
  for (const auto& r : hier_->equipment_reactive_limits) recorded.insert(r.equipment);
  auto inverted = [&](std::string_view type, const std::optional<std::string>& uid, double lo,
                      double hi) -> std::optional<TxError> {
    // The negated comparison lets equal limits and NaN through: a range of 0 to 0 is allowed, 10
    // to -10 is refused.
    if (!(lo > hi) || !uid) return std::nullopt;
    auto id = ComponentId::checked(type, *uid);
    if (!id || recorded.count(*id)) return std::nullopt;
    return emit_error("cannot emit " + bq(id->text()) + ": its minimum reactive power " +
                      message_number(lo) + " MVAr is above its maximum " + message_number(hi) +
                      " MVAr, which XIIDM reactive limits refuse");
  };
  for (const auto& g : *(*use_)->generators) {
    if (auto e = inverted("generator", g.uid, g.qmin, g.qmax)) return e;
  }
  for (const auto& st : *(*use_)->storage) {
    if (auto e = inverted("storage", st.uid, st.qmin, st.qmax)) return e;
  }
  for (const auto& h : *(*use_)->hvdc) {
    for (int side = 1; side <= 2; ++side) {
      const auto& conv = side == 1 ? h.converter1 : h.converter2;
      if (!conv || conv->kind != network::HvdcConverterKind::vsc || !h.converters_mode) continue;
      // The same rule as in `write_station`, so the limits tested are those the station will be
      // written with. Stations of kind LCC were skipped above because they carry no reactive
      // limits in the document.
      const bool at_from = (side == 1) == (*h.converters_mode ==
                                           network::ConvertersMode::side1_rectifier_side2_inverter);
      const std::optional<std::string> local = conv->component.local_id();
      if (auto e = inverted("hvdc_converter", local, at_from ? h.qminf : h.qmint,
                            at_from ? h.qmaxf : h.qmaxt)) {
        return e;
      }
    }
  }
  return std::nullopt;
}

void Writer::placement_notes() {
  for (const auto& [type, uid] : p_.unplaced) {
    note(WriterKind::RecordDropped, "`" + type + "/" + uid +
                                        "` stands on a bus that no voltage level lists; XIIDM "
                                        "places every equipment in a voltage level");
  }
}

// ---------------------------------------------------------------------------
// Voltage levels

// A topology switch's kind as IIDM names it.
const char* topology_switch_kind_text(network::TopologySwitchKind k) {
  switch (k) {
    case network::TopologySwitchKind::disconnector:
      return "DISCONNECTOR";
    case network::TopologySwitchKind::load_break_switch:
      return "LOAD_BREAK_SWITCH";
    case network::TopologySwitchKind::breaker:
      break;
  }
  return "BREAKER";
}

// A node-breaker level's topology: busbar sections and switches at
// numbered nodes, internal connections (the hierarchy's, then those joining
// a moved connectable to its node), and the calculated buses as node lists.
void Writer::node_breaker_topology(std::size_t vi, const VoltageLevelContent& c,
                                   const Filter& f) {
  open(6, "iidm:nodeBreakerTopology");
  end_start();
  // Elements whose node has no number are passed over, here and for switches and internal
  // connections below: a topology entry without a node could not be stated.
  for (const auto* s : c.busbars) {
    if (!f(s->component)) continue;
    auto node = p_.node_number_of(s->node);
    if (!node) continue;
    const auto renamed = renamed_busbars_.find(std::string(s->component.local_id()));
    const auto* m = open_named(8, "iidm:busbarSection", s->component,
                               renamed == renamed_busbars_.end() ? s->component.local_id()
                                                                 : std::string_view(renamed->second));
    attr_int("node", *node);
    end_simple(m, 8, "iidm:busbarSection");
  }
  for (const auto& b : p_.added_busbars_at(vi)) {
    // Named after the node it stands for, with "_busbar" behind it and a counter if that is taken.
    // The samples gathered here feed the note that `run` writes after the body.
    std::string id =
        unique_id(std::string(hier_->connectivity_nodes[b.anchor].component.local_id()) +
                  "_busbar");
    open(8, "iidm:busbarSection");
    attr("id", id);
    attr_raw("fictitious", "true");
    attr_int("node", b.node);
    end_empty();
    if (lone_busbars_++ < kMaxSamples) lone_busbar_samples_.push_back(bq(id));
  }
  for (const auto* s : c.switches) {
    // Both ends must be nodes. A switch between buses belongs to the bus-breaker form and has no
    // node numbers to give.
    if (!f(s->component) || s->endpoint1.kind != network::TopologyEndpointKind::node ||
        s->endpoint2.kind != network::TopologyEndpointKind::node) {
      continue;
    }
    auto n1 = p_.node_number_of(s->endpoint1.component);
    auto n2 = p_.node_number_of(s->endpoint2.component);
    if (!n1 || !n2) continue;
    const auto* m = open_named(8, "iidm:switch", s->component, s->component.local_id());
    attr_raw("kind", topology_switch_kind_text(s->kind));
    attr_bool("open", s->open);
    attr_bool("retained", s->retained);
    attr_int("node1", *n1);
    attr_int("node2", *n2);
    end_simple(m, 8, "iidm:switch");
  }
  // A connectable that is out of service at a node gets an open, fictitious breaker between the
  // level's node and a node of its own, which lets the document state the disconnection. Side 2 of
  // "L1" gives the id "L1_2_open".
  for (const auto& o : p_.opened_ends_at(vi)) {
    open(8, "iidm:switch");
    attr("id", unique_id(std::string(o.terminal->equipment.local_id()) + "_" +
                         std::to_string(o.terminal->terminal) + "_open"));
    attr_raw("fictitious", "true");
    attr_raw("kind", "BREAKER");
    attr_bool("open", true);
    attr_bool("retained", false);
    attr_int("node1", o.node);
    attr_int("node2", o.own);
    end_empty();
  }
  for (const auto* ic : c.internal) {
    auto n1 = p_.node_number_of(ic->node1);
    auto n2 = p_.node_number_of(ic->node2);
    if (!n1 || !n2) continue;
    open(8, "iidm:internalConnection");
    attr_int("node1", *n1);
    attr_int("node2", *n2);
    end_empty();
  }
  const auto added = p_.added_internal_at(vi);
  for (const auto& [n1, n2] : added) {
    open(8, "iidm:internalConnection");
    attr_int("node1", n1);
    attr_int("node2", n2);
    end_empty();
  }
  // Calculated buses from the source are written as they are. Those made by the program from the
  // nodes' bus numbers are written only if the switches agree with them, otherwise the voltages
  // are dropped with a note. The size test covers a vector that does not reach this level.
  const bool made = vi < p_.made_calculated_level.size() && p_.made_calculated_level[vi];
  if (!made || made_buses_hold(c, f, added)) {
    for (const auto* cb : c.calculated) calculated_bus(vi, *cb, added);
  } else {
    note(WriterKind::FieldDropped,
         "bus solved voltage (`vm`, `va`) of the buses of node-breaker voltage level " +
             bq(hier_->voltage_levels[vi].component.local_id()) +
             " dropped: its closed switches join nodes of different buses, and XIIDM states a "
             "node-breaker level's voltages by the buses its switches make");
  }
  close(6, "iidm:nodeBreakerTopology");
}

// Whether calculated buses made from the nodes' calculation buses stand as
// the written switches make them: each one's nodes joined by closed
// switches and internal connections, and no two joined (a reading refuses
// two calculated buses of one connected component).
bool Writer::made_buses_hold(const VoltageLevelContent& c, const Filter& f,
                             std::span<const std::pair<std::int32_t, std::int32_t>> added) {
  // Groups the nodes with a union-find: `up` leads each node to another of its group, and a node
  // leading to itself is the group's root. A node seen for the first time is added as its own
  // root, so isolated nodes need no preparation.
  std::unordered_map<std::int32_t, std::int32_t> up;
  auto root = [&](std::int32_t x) {
    for (;;) {
      const auto it = up.try_emplace(x, x).first;
      if (it->second == x) return x;
      x = it->second;
    }
  };
  auto join = [&](std::int32_t a, std::int32_t b) {
    const std::int32_t ra = root(a), rb = root(b);
    if (ra != rb) up[ra] = rb;
  };
  for (const auto* s : c.switches) {
    // Follows what the document will contain: open switches and those belonging to another network
    // element join nothing.
    if (s->open || !f(s->component)) continue;
    const auto n1 = p_.node_number_of(s->endpoint1.component);
    const auto n2 = p_.node_number_of(s->endpoint2.component);
    if (n1 && n2) join(*n1, *n2);
  }
  for (const auto* ic : c.internal) {
    const auto n1 = p_.node_number_of(ic->node1);
    const auto n2 = p_.node_number_of(ic->node2);
    if (n1 && n2) join(*n1, *n2);
  }
  for (const auto& [n1, n2] : added) join(n1, n2);
  std::unordered_map<std::int32_t, const network::CalculatedBus*> owner;
  // Two conditions are tested. With nodes 1 and 2 on bus A and 3 on bus B, a closed switch 1-2
  // passes. If it is open, A's nodes have different roots and the test fails; if 2-3 is closed as
  // well, B reaches a root that A already owns and it fails too.
  for (const auto* cb : c.calculated) {
    std::optional<std::int32_t> first;
    for (const auto& n : cb->nodes) {
      const auto k = p_.node_number_of(n);
      if (!k) continue;
      const std::int32_t r = root(*k);
      if (first && *first != r) return false;
      first = r;
      const auto [it, fresh] = owner.try_emplace(r, cb);
      if (!fresh && it->second != cb) return false;
    }
  }
  return true;
}

// A calculated bus of a node-breaker level: its numbered nodes, ascending,
// with those a connectable moved to from one of them; a bus without any is
// dropped, as an empty node list reads back as no bus at all.
void Writer::calculated_bus(std::size_t vi, const network::CalculatedBus& cb,
                            std::span<const std::pair<std::int32_t, std::int32_t>> added) {
  std::vector<std::int32_t> nodes;
  for (const auto& n : cb.nodes) {
    if (auto k = p_.node_number_of(n)) nodes.push_back(*k);
  }
  if (!added.empty()) {
    // Just the bus's own nodes are searched for a match, so the size is fixed before nodes are
    // added. The iterators are made anew on each pass because `push_back` may move the vector.
    const std::size_t listed = nodes.size();
    for (const auto& [n1, n2] : added) {
      if (std::find(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(listed), n1) !=
          nodes.begin() + static_cast<std::ptrdiff_t>(listed)) {
        // With the bus at node 4 and an added connection from 4 to 9, the list becomes "4,9". The
        // moved connectable stays on its bus this way.
        nodes.push_back(n2);
      }
    }
  }
  if (nodes.empty()) {
    note(WriterKind::RecordDropped,
         "calculated bus " + std::to_string(cb.calculated_bus) + " of voltage level " +
             bq(hier_->voltage_levels[vi].component.local_id()) +
             " has no numbered node; XIIDM cannot state it");
    return;
  }
  // The added nodes went to the end, so sorting comes after both loops.
  std::sort(nodes.begin(), nodes.end());
  std::string list;
  for (std::int32_t k : nodes) {
    if (!list.empty()) list += ',';
    list += std::to_string(k);
  }
  open(8, "iidm:bus");
  attr_raw("nodes", list);
  attr_opt_num("v", cb.voltage_kv, "bus");
  attr_opt_num("angle", cb.angle_degrees, "bus");
  end_empty_spaced();
}

// A bus-breaker level's topology: its buses (named as the calculation bus
// they stand for when the hierarchy was derived) and the switches between
// them.
void Writer::bus_breaker_topology(const VoltageLevelContent& c, const Filter& f) {
  const auto& b = use_->body();
  open(6, "iidm:busBreakerTopology");
  end_start();
  for (const auto* bb : c.buses) {
    if (!f(bb->component)) continue;
    const auto* m = p_.metadata_of(bb->component);
    std::optional<std::string> fallback;
    // In a derived hierarchy the name comes from the bus table, since the bus element was made
    // from that record. A retained hierarchy keeps the names of its metadata and nothing is
    // substituted.
    if (!p_.retained && bb->calculated_bus) {
      if (const auto* at = p_.bus_pos.find(*bb->calculated_bus)) fallback = (*b.buses)[*at].name;
    }
    open(8, "iidm:bus");
    attr("id", bb->component.local_id());
    name_attrs(m, fallback);
    attr_opt_num("v", bb->voltage_kv, "bus");
    attr_opt_num("angle", bb->angle_degrees, "bus");
    end_simple(m, 8, "iidm:bus");
  }
  for (const auto* s : c.switches) {
    if (!f(s->component) || s->endpoint1.kind != network::TopologyEndpointKind::bus ||
        s->endpoint2.kind != network::TopologyEndpointKind::bus) {
      continue;
    }
    const auto* m = open_named(8, "iidm:switch", s->component, s->component.local_id());
    attr_raw("kind", topology_switch_kind_text(s->kind));
    attr_bool("open", s->open);
    attr_bool("retained", s->retained);
    attr("bus1", s->endpoint1.component.local_id());
    attr("bus2", s->endpoint2.component.local_id());
    end_simple(m, 8, "iidm:switch");
  }
  close(6, "iidm:busBreakerTopology");
}

// A load: UNDEFINED type, p0/q0, and its ZIP (as shares of each total) or
// exponential voltage model.
void Writer::write_load(const network::Load& l, const RecordPlan& r, std::size_t vi) {
  using F = network::OmittedFieldName;
  // The caller has made sure that the load has an id. The voltage model and the metadata decide
  // together whether the element has children, so both are looked at before the start tag ends.
  const auto* m = open_plain(6, "iidm:load", r.metadata, *l.uid);
  attr_raw("loadType", "UNDEFINED");
  const std::uint8_t omitted = r.omitted;
  attr_setpoint("p0", l.p, omitted, F::active_power, "load");
  attr_setpoint("q0", l.q, omitted, F::reactive_power, "load");
  record_terminal(r, l.bus, vi, l.in_service);
  // Constant power is what `p0` and `q0` already say, so it gets no model element.
  const bool model =
      l.voltage_model && !std::holds_alternative<network::LoadConstantPower>(*l.voltage_model);
  if (!model && !has_children(m)) {
    end_empty();
    return;
  }
  end_start();
  aliases_and_properties(m, 6);
  if (model) {
    if (const auto* z = std::get_if<network::LoadZip>(&*l.voltage_model)) {
      const double p = z->p_constant_power + z->p_constant_current + z->p_constant_impedance;
      const double q = z->q_constant_power + z->q_constant_current + z->q_constant_impedance;
      // Turns parts into shares: 60, 30 and 10 give 0.6, 0.3 and 0.1. A total of 0 gives 0 instead
      // of a division by zero.
      auto share = [](double part, double total) { return total == 0.0 ? 0.0 : part / total; };
      open(8, "iidm:zipModel");
      // With a total of 0 the whole share goes to constant power, so that the three shares still
      // add up to 1.
      attr_num("c0p", p == 0.0 ? 1.0 : share(z->p_constant_power, p), "load");
      attr_num("c1p", share(z->p_constant_current, p), "load");
      attr_num("c2p", share(z->p_constant_impedance, p), "load");
      attr_num("c0q", q == 0.0 ? 1.0 : share(z->q_constant_power, q), "load");
      attr_num("c1q", share(z->q_constant_current, q), "load");
      attr_num("c2q", share(z->q_constant_impedance, q), "load");
      end_empty();
    } else if (const auto* e = std::get_if<network::LoadExponential>(&*l.voltage_model)) {
      open(8, "iidm:exponentialModel");
      attr_num("np", e->gamma_p, "load");
      attr_num("nq", e->gamma_q, "load");
      end_empty();
    }
  }
  close(6, "iidm:load");
}

// A generator: energy source, active limits, regulation, ratedS (the machine
// base), set points (targetV on the regulated bus's base when a regulating
// terminal names it), its regulating terminal and reactive limits.
void Writer::write_generator(const network::Generator& gen, const RecordPlan& r,
                             std::size_t vi) {
  using F = network::OmittedFieldName;
  const auto& b = use_->body();
  const auto* m = open_plain(6, "iidm:generator", r.metadata, *gen.uid);
  attr_raw("energySource", energy_source_text(gen.energy_source));
  attr_num("minP", gen.pmin, "generator");
  attr_num("maxP", gen.pmax, "generator");
  attr_bool("voltageRegulatorOn", gen.voltage_regulation_on);
  const std::uint8_t omitted = r.omitted;
  const bool rated_omitted = Prepared::has_bit(omitted, F::rated_apparent_power);
  // The negated test also catches a NaN machine base. When the source omitted the field, no note
  // is made, because nothing stated is lost; `attr_setpoint` then leaves it out.
  if (!rated_omitted && !(gen.mbase > 0.0)) {
    note(WriterKind::FieldDropped, "`generator/" + *gen.uid +
                                       "` has no XIIDM 1.17 representation for: machine base " +
                                       message_number(gen.mbase) + " MVA");
  } else {
    attr_setpoint("ratedS", gen.mbase, omitted, F::rated_apparent_power, "generator");
  }
  attr_setpoint("targetP", gen.pg, omitted, F::active_power, "generator");
  attr_setpoint("targetQ", gen.qg, omitted, F::reactive_power, "generator");
  // The set point is per unit on the generator's own bus, unless both a regulated bus and an exact
  // terminal are given: 1.05 on 400 kV gives 420. Without the terminal the document regulates at
  // the generator itself, so its own base has to be used.
  double base = bus_of(gen.bus).base_kv;
  if (gen.regulated_bus && gen.regulating_terminal) {
    if (const auto* at = p_.bus_pos.find(*gen.regulated_bus)) base = (*b.buses)[*at].base_kv;
  }
  attr_setpoint("targetV", gen.vg * base, omitted, F::voltage_setpoint, "generator");
  record_terminal(r, gen.bus, vi, gen.in_service);
  // A generator is not written as an empty element: it has reactive limits inside, from the record
  // or from its own qmin and qmax.
  end_start();
  aliases_and_properties(m, 6);
  if (gen.regulating_terminal) {
    terminal_ref("regulatingTerminal", *gen.regulating_terminal);
  } else if (gen.regulated_bus && *gen.regulated_bus != gen.bus) {
    // This case matches the choice of voltage above: a remote bus without a terminal is reported
    // and the generator regulates where it stands.
    note(WriterKind::FieldDropped,
         "generator " + bq(*gen.uid) + " names remote regulated bus " +
             std::to_string(*gen.regulated_bus) +
             " without an exact regulating terminal; XIIDM output uses the generator terminal");
  }
  reactive_limits_or(r.reactive, gen.qmin, gen.qmax, "generator");
  close(6, "iidm:generator");
  if (gen.cost) {
    note(WriterKind::FieldDropped,
         "generator " + bq(*gen.uid) + " dispatch cost has no XIIDM field");
  }
}

// A storage unit as a battery: set points, charge and discharge ratings as
// minP/maxP, reactive limits; the energy fields have no battery field.
void Writer::write_battery(const network::Storage& s, const RecordPlan& r, std::size_t vi) {
  using F = network::OmittedFieldName;
  const auto* m = open_plain(6, "iidm:battery", r.metadata, *s.uid);
  const std::uint8_t omitted = r.omitted;
  attr_setpoint("targetP", s.ps, omitted, F::active_power, "battery");
  attr_setpoint("targetQ", s.qs, omitted, F::reactive_power, "battery");
  // Charging is negative power: a charge rating of 50 and a discharge rating of 40 become minP -50
  // and maxP 40. `extensions` checks target limits against the same range.
  attr_num("minP", -s.charge_rating, "battery");
  attr_num("maxP", s.discharge_rating, "battery");
  record_terminal(r, s.bus, vi, s.in_service);
  end_start();
  aliases_and_properties(m, 6);
  reactive_limits_or(r.reactive, s.qmin, s.qmax, "battery");
  close(6, "iidm:battery");
  // A NaN counts as a stated value.
  if (s.energy != 0.0 || s.energy_rating != 0.0) {
    note(WriterKind::FieldDropped,
         "storage " + bq(*s.uid) + " energy fields have no XIIDM battery field");
  }
  // The fields a battery does not state, where they differ from what a read
  // gives.
  const network::Storage plain;
  for (const auto& [name, member] :
       {std::pair<std::string_view, double network::Storage::*>{"energy_rating",
                                                                &network::Storage::energy_rating},
        {"charge_efficiency", &network::Storage::charge_efficiency},
        {"discharge_efficiency", &network::Storage::discharge_efficiency},
        {"thermal_rating", &network::Storage::thermal_rating},
        {"r", &network::Storage::r},
        {"x", &network::Storage::x},
        {"p_loss", &network::Storage::p_loss},
        {"q_loss", &network::Storage::q_loss}}) {
    if (!(s.*member == plain.*member)) {
      losses_.add(WriterKind::FieldDropped, "storage unit", name,
                  "has no XIIDM battery field and reads back as the default", *s.uid);
    }
  }
  if (s.current_rating) {
    losses_.add(WriterKind::FieldDropped, "storage unit", "current_rating",
                "has no XIIDM battery field", *s.uid);
  }
}

// A static var compensator: susceptance range, set points, regulation mode
// and its regulating terminal.
void Writer::write_svc(const network::StaticVarCompensator& s, const RecordPlan& r,
                       std::size_t vi) {
  const auto* m = open_plain(6, "iidm:staticVarCompensator", r.metadata, *s.uid);
  attr_num("bMin", s.b_min_siemens, "static var compensator");
  attr_num("bMax", s.b_max_siemens, "static var compensator");
  attr_opt_num("voltageSetpoint", s.voltage_setpoint_kv, "static var compensator");
  attr_opt_num("reactivePowerSetpoint", s.reactive_power_setpoint_mvar, "static var compensator");
  attr_raw("regulationMode", s.regulation_mode == network::SvcRegulationMode::voltage
                                 ? "VOLTAGE"
                                 : "REACTIVE_POWER");
  attr_bool("regulating", s.regulating);
  // Flows come after the terminal attributes and depend on what the terminal wrote, so the
  // terminal is written first, as the argument.
  injection_flows(record_terminal(r, s.bus, vi, s.in_service), s.p, s.q, "static var compensator");
  if (!has_children(m) && !s.regulating_terminal) {
    end_empty();
    return;
  }
  end_start();
  aliases_and_properties(m, 6);
  if (s.regulating_terminal) terminal_ref("regulatingTerminal", *s.regulating_terminal);
  close(6, "iidm:staticVarCompensator");
}

// A voltage level: its attributes, its topology, then its equipment by
// kind (loads, generators, batteries, shunts, static var compensators, HVDC
// stations, AC/DC converters, boundary lines).
void Writer::voltage_level(std::size_t vi, const Filter& f) {
  // `vi` is the position in the hierarchy's list and in `p_.content`, which run in parallel. The
  // contents were sorted into levels beforehand, so nothing is searched for here; each record
  // still has to pass the filter of the network element being written.
  const auto& b = use_->body();
  const auto& vl = hier_->voltage_levels[vi];
  const auto& c = p_.content[vi];
  const bool node_breaker = vl.topology_kind == network::TopologyKind::node_breaker;
  open(4, "iidm:voltageLevel");
  attr("id", vl.component.local_id());
  name_attrs(p_.metadata_of(vl.component));
  attr_num("nominalV", vl.nominal_kv, "voltage level");
  attr_raw("topologyKind", node_breaker ? "NODE_BREAKER" : "BUS_BREAKER");
  attr_opt_num("lowVoltageLimit", vl.low_voltage_limit_kv, "voltage level");
  attr_opt_num("highVoltageLimit", vl.high_voltage_limit_kv, "voltage level");
  end_start();
  aliases_and_properties(p_.metadata_of(vl.component), 6);
  if (node_breaker)
    node_breaker_topology(vi, c, f);
  else
    bus_breaker_topology(c, f);
  for (std::size_t i : c.loads) {
    const auto& l = (*b.loads)[i];
    if (!l.uid) continue;
    const RecordPlan& r = p_.plan(Table::load, i);
    // Loads and generators marked as belonging to a boundary line are skipped, as here the
    // boundary line is written with its own set points and generation. Writing them too would
    // state the power twice.
    if (!f("load", *l.uid) || r.has(RecordPlan::kBoundaryLoad)) continue;
    write_load(l, r, vi);
  }
  for (std::size_t i : c.generators) {
    const auto& gen = (*b.generators)[i];
    if (!gen.uid) continue;
    const RecordPlan& r = p_.plan(Table::generator, i);
    if (!f("generator", *gen.uid) || r.has(RecordPlan::kBoundaryGenerator)) continue;
    write_generator(gen, r, vi);
  }
  for (std::size_t i : c.storage) {
    const auto& s = (*b.storage)[i];
    if (!s.uid || !f("storage", *s.uid)) continue;
    write_battery(s, p_.plan(Table::storage, i), vi);
  }
  for (std::size_t i : c.shunts) {
    const auto& sh = (*b.shunts)[i];
    if (!sh.uid || !f("shunt", *sh.uid)) continue;
    write_shunt(sh, p_.plan(Table::shunt, i), vi);
  }
  for (std::size_t i : c.svcs) {
    const auto& s = (*b.static_var_compensators)[i];
    if (!s.uid || !f("static_var_compensator", *s.uid)) continue;
    write_svc(s, p_.plan(Table::svc, i), vi);
  }
  for (const auto& [hi, side] : c.hvdc_sides) {
    const auto& h = (*b.hvdc)[hi];
    // Both stations can be dereferenced because `check_hvdc` has refused lines that lack one.
    const auto& conv = side == 1 ? *h.converter1 : *h.converter2;
    if (!f("hvdc_converter", conv.component.local_id())) continue;
    write_station(h, side, vi, p_.hvdc_from_grid[hi]);
  }
  for (const auto* cv : c.vscs) {
    if (f(cv->component)) write_converter(*cv, true);
  }
  for (const auto* cv : c.lccs) {
    if (f(cv->component)) write_converter(*cv, false);
  }
  for (const auto* bl : c.boundary_lines) {
    if (f(bl->component)) write_boundary_line(*bl);
  }
  close(4, "iidm:voltageLevel");
}

// Whether two values agree to a relative 1e-9; NaN never does.
bool matches(double x, double y) {
  // The added 1 makes the tolerance absolute near zero: 0 and 5e-10 agree, as do 1000 and
  // 1000.0000005. For large values it is practically relative.
  return std::fabs(x - y) <= (std::max(std::fabs(x), std::fabs(y)) + 1) * 1e-9;
}

// The sections in service that the blocks of a switched shunt give for its
// admittance, or nothing when no count gives it.
std::optional<std::uint64_t> resolve_sections(const network::Shunt& s) {
  // The caller must have checked that the shunt has a control. Blocks are used up in order: a
  // later one counts only once all steps of those before it are in service.
  if (matches(s.g, 0) && matches(s.b, 0)) return 0;
  double g = 0, b = 0;
  std::uint64_t n = 0;
  for (const auto& blk : s.control->blocks) {
    double k = 0;
    // The count is worked out from the larger of the two components, which keeps the divisor away
    // from zero. A block with neither conductance nor susceptance gives a count of 0.
    if (std::fabs(blk.g) > std::fabs(blk.b)) {
      k = (s.g - g) / blk.g;
    } else if (blk.b != 0) {
      k = (s.b - b) / blk.b;
    }
    k = std::round(k);
    // With blocks of 2 x 10 and 3 x 5 and b = 25, the first block gives 2.5, rounded to 3, more
    // than its 2 steps. Its 20 are added, and the second gives (25 - 20) / 5 = 1, so 3 sections
    // are in service. Both components must match, not just the one divided.
    if (k >= 0 && k <= blk.steps && matches(g + blk.g * k, s.g) && matches(b + blk.b * k, s.b)) {
      n += static_cast<std::uint64_t>(k);
      if (n > UINT32_MAX) return std::nullopt;
      return n;
    }
    n += blk.steps;
    if (n > UINT32_MAX) return std::nullopt;
    g += blk.g * blk.steps;
    b += blk.b * blk.steps;
  }
  if (matches(g, s.g) && matches(b, s.b)) return n;
  return std::nullopt;
}

// Sections beyond this are written as one fixed section.
constexpr std::uint64_t kMaxShuntSections = 65536;

void Writer::write_shunt(const network::Shunt& s, const RecordPlan& r, std::size_t vi) {
  const auto& vl = hier_->voltage_levels[vi];
  const auto* m = r.metadata;
  // A shunt read with its metadata and without a section count keeps the
  // count unstated, in an equipment-level document only: a steady-state
  // document requires it.
  const bool has_metadata = r.has(RecordPlan::kShuntMetadata) && level_ == "EQUIPMENT";
  const double vn = vl.nominal_kv;
  // Shunt admittances are held as power at nominal voltage, so dividing by kV squared gives
  // siemens: 50 Mvar at 100 kV is 50 / 10,000 = 0.005 S.
  const double v2 = vn * vn;
  // A conductance the source left out stays out, unless the shunt states
  // one: dropping a stated value would lose it.
  const bool g_omitted =
      Prepared::has_bit(r.omitted, network::OmittedFieldName::shunt_conductance_per_section);
  auto write_g = [&](double g) { return !g_omitted || nonzero(g); };
  std::optional<std::uint64_t> n;
  std::uint64_t total = 0;
  if (s.control) {
    n = resolve_sections(s);
    for (const auto& blk : s.control->blocks) total += blk.steps;
  }
  const bool nonlinear = s.control && s.control->blocks.size() != 1;
  // The limit concerns the non-linear form alone, which writes an element per section. A single
  // block is written as one section and a maximum count, however many steps it has.
  const bool too_many = n && nonlinear && total > kMaxShuntSections;
  // Used for a shunt without control, for one whose admittance its blocks cannot give and for one
  // with too many sections. In the last two the count is written as 1, because a count stated by
  // the source refers to blocks that are no longer written.
  auto fixed = [&](bool always_count) {
    open(6, "iidm:shuntCompensator");
    attr("id", *s.uid);
    name_attrs(m);
    if (always_count) {
      attr_raw("sectionCount", "1");
    } else if (!has_metadata || s.section_count) {
      if (!s.section_count) table_loss(kLossShuntSections, *s.uid);
      attr_int("sectionCount", s.section_count.value_or(1));
    }
    attr_raw("voltageRegulatorOn", "false");
    record_terminal(r, s.bus, vi, s.in_service);
    end_start();
    aliases_and_properties(m, 6);
    open(8, "iidm:shuntLinearModel");
    if (write_g(s.g)) attr_num("gPerSection", s.g / v2, "shunt");
    attr_num("bPerSection", s.b / v2, "shunt");
    attr_raw("maximumSectionCount", "1");
    end_empty();
    close(6, "iidm:shuntCompensator");
  };
  if (!s.control) {
    fixed(false);
    return;
  }
  if (!n) {
    fixed(true);
    note(WriterKind::FieldDropped, "shunt " + bq(*s.uid) +
                                       " initial admittance does not match its section blocks; it "
                                       "was emitted as a fixed shunt");
    return;
  }
  if (too_many) {
    // One element per section would make the document grow without bound.
    fixed(true);
    note(WriterKind::ValueCollapsed, "shunt " + bq(*s.uid) + " has " + std::to_string(total) +
                                         " sections, more than the " +
                                         std::to_string(kMaxShuntSections) +
                                         " written one by one; it was emitted as a fixed shunt");
    return;
  }
  const auto& ctl = *s.control;
  const bool regulating = ctl.mode != network::SwitchedShuntMode::locked;
  open(6, "iidm:shuntCompensator");
  attr("id", *s.uid);
  name_attrs(m);
  if (!has_metadata || s.section_count) {
    if (!s.section_count) table_loss(kLossShuntSections, *s.uid);
    // A stated count wins over the one worked out from the admittance. If they differ, the note
    // further down says so.
    attr_int("sectionCount", s.section_count.value_or(*n));
  }
  attr_bool("voltageRegulatorOn", regulating);
  if (regulating) {
    // The band becomes its middle and its full width: 1.05 and 0.95 at 100 kV give a target of 100
    // kV and a deadband of 10 kV. The absolute value keeps the deadband positive if the two limits
    // are the wrong way round.
    attr_num("targetV", (ctl.vhigh + ctl.vlow) * vn * 0.5, "shunt");
    attr_num("targetDeadband", std::fabs(ctl.vhigh - ctl.vlow) * vn, "shunt");
  } else if (ctl.vhigh != 0.0 || ctl.vlow != 0.0) {
    table_loss(kLossLockedShuntBand, *s.uid);
  }
  record_terminal(r, s.bus, vi, s.in_service);
  end_start();
  aliases_and_properties(m, 6);
  if (s.section_count && *s.section_count != *n) {
    note(
        WriterKind::FieldDropped,
        "shunt " + bq(*s.uid) + " assigned section count does not match its calculated admittance");
  }
  if (!nonlinear) {
    const auto& blk = ctl.blocks.front();
    open(8, "iidm:shuntLinearModel");
    if (write_g(blk.g)) attr_num("gPerSection", blk.g / v2, "shunt");
    attr_num("bPerSection", blk.b / v2, "shunt");
    attr_int("maximumSectionCount", blk.steps);
    end_empty();
  } else {
    // A section states the admittance with it and every section before it.
    open(8, "iidm:shuntNonLinearModel");
    end_start();
    // Sums run on across blocks: 2 steps of 10 and 1 of 5 at 100 kV give sections of 0.001, 0.002
    // and 0.0025 S. Resetting them per block would change the admittance of every later section.
    double sum_g = 0.0, sum_b = 0.0;
    for (const auto& blk : ctl.blocks) {
      for (std::uint32_t k = 0; k < blk.steps; ++k) {
        sum_g += blk.g;
        sum_b += blk.b;
        open(10, "iidm:section");
        if (write_g(sum_g)) attr_num("g", sum_g / v2, "shunt");
        attr_num("b", sum_b / v2, "shunt");
        end_empty();
      }
    }
    close(8, "iidm:shuntNonLinearModel");
  }
  if (ctl.regulating_terminal) {
    terminal_ref("regulatingTerminal", *ctl.regulating_terminal);
  } else if (ctl.control_bus && *ctl.control_bus != s.bus) {
    note(WriterKind::FieldDropped,
         "shunt " + bq(*s.uid) + " remote regulated bus has no equipment terminal reference");
  }
  close(6, "iidm:shuntCompensator");
  if (ctl.mode == network::SwitchedShuntMode::continuous) {
    note(WriterKind::ElementRelabeled,
         "shunt " + bq(*s.uid) + " continuous control was emitted as XIIDM section control");
  }
  if (std::fabs(ctl.rmpct - 100) > std::numeric_limits<double>::epsilon()) {
    note(WriterKind::FieldDropped,
         "shunt " + bq(*s.uid) + " reactive range percentage has no XIIDM field");
  }
}

void Writer::reactive_limits(const network::ReactiveLimits& l) {
  // Handles both forms of limits. The form with properties needs a start and an end tag, the plain
  // one is an empty element. Anything that is not a minimum and maximum is taken as a curve.
  if (const auto* mm = std::get_if<network::MinMaxReactiveLimits>(&l)) {
    open(8, "iidm:minMaxReactiveLimits");
    attr_num("minQ", mm->minimum_reactive_power_mvar, "reactive limits");
    attr_num("maxQ", mm->maximum_reactive_power_mvar, "reactive limits");
    if (mm->properties.empty()) {
      end_empty();
      return;
    }
    end_start();
    properties(mm->properties, 10);
    close(8, "iidm:minMaxReactiveLimits");
    return;
  }
  const auto& c = std::get<network::ReactiveCapabilityCurve>(l);
  open(8, "iidm:reactiveCapabilityCurve");
  end_start();
  properties(c.properties, 10);
  for (const auto& pt : c.points) {
    open(10, "iidm:point");
    attr_num("p", pt.active_power_mw, "reactive capability curve");
    attr_num("minQ", pt.minimum_reactive_power_mvar, "reactive capability curve");
    attr_num("maxQ", pt.maximum_reactive_power_mvar, "reactive capability curve");
    if (pt.properties.empty()) {
      end_empty();
      continue;
    }
    end_start();
    properties(pt.properties, 12);
    close(10, "iidm:point");
  }
  close(8, "iidm:reactiveCapabilityCurve");
}

void Writer::reactive_limits_or(const ComponentId& id, double qmin, double qmax,
                                std::string_view what) {
  reactive_limits_or(p_.reactive_of(id), qmin, qmax, what);
}

void Writer::reactive_limits_or(const network::EquipmentReactiveLimits* recorded, double qmin,
                                double qmax, std::string_view what) {
  // Recorded limits take precedence over the numbers passed in. This is the reason `checks` passes
  // over inverted table values for equipment with a record.
  if (recorded) {
    reactive_limits(recorded->limits);
    return;
  }
  open(8, "iidm:minMaxReactiveLimits");
  attr_num("minQ", qmin, what);
  attr_num("maxQ", qmax, what);
  end_empty();
}

// A boundary line stands as a record of its own inside its voltage level, with impedance, set
// points and an optional generation part. Its limits groups are written only when they belong to
// terminal 1, the end that lies in the network.
void Writer::write_boundary_line(const network::BoundaryLine& bl) {
  using F = network::OmittedFieldName;
  const ComponentId& id = bl.component;
  const auto* m = open_named(6, "iidm:boundaryLine", id, id.local_id());
  attr_setpoint("p0", bl.active_power_setpoint_mw, id, F::active_power, "boundary line");
  attr_setpoint("q0", bl.reactive_power_setpoint_mvar, id, F::reactive_power, "boundary line");
  attr_num("r", bl.resistance_ohm, "boundary line");
  attr_num("x", bl.reactance_ohm, "boundary line");
  attr_num("g", bl.conductance_siemens, "boundary line");
  attr_num("b", bl.susceptance_siemens, "boundary line");
  if (bl.pairing_key && !bl.pairing_key->empty()) attr("pairingKey", *bl.pairing_key);
  if (const auto& g = bl.generation) {
    attr_bool("generationVoltageRegulationOn", g->voltage_regulation_on);
    attr_opt_num("generationMinP", g->minimum_active_power_mw, "boundary line");
    attr_opt_num("generationMaxP", g->maximum_active_power_mw, "boundary line");
    attr_opt_num("generationTargetP", g->target_active_power_mw, "boundary line");
    attr_opt_num("generationTargetQ", g->target_reactive_power_mvar, "boundary line");
    attr_opt_num("generationTargetV", g->target_voltage_kv, "boundary line");
  }
  // The boundary line is its own terminal's equipment.
  const network::Terminal* t = p_.terminal_of(id, 1);
  // The terminal is written when there is one and its voltage level is in the list. Without both
  // the boundary line states no bus or node.
  if (const auto vl = p_.level_index(bl.voltage_level); t && vl) {
    terminal(id, 1, false, 0, vl, t->connected);
  }
  const std::vector<const network::OperationalLimitGroup*>* groups = nullptr;
  groups = p_.groups_of(id);
  if (groups) {
    std::vector<std::string> ids;
    for (const auto* g : *groups) {
      // The same restriction to terminal 1 as in the loop that writes the groups, so each id named
      // as selected is also written below.
      if (g->terminal == 1 && g->selected) ids.push_back(g->id);
    }
    if (!ids.empty()) attr("selectedOperationalLimitsGroupIds", write_quoted_list(ids));
  }
  end_start();
  aliases_and_properties(m, 6);
  if (bl.generation && bl.generation->reactive_limits) {
    reactive_limits(*bl.generation->reactive_limits);
  }
  if (groups) {
    for (const auto* g : *groups) {
      if (g->terminal != 1) continue;
      open(8, "iidm:operationalLimitsGroup");
      attr("id", g->id);
      end_start();
      group_limits(*g, 10);
      close(8, "iidm:operationalLimitsGroup");
    }
  }
  close(6, "iidm:boundaryLine");
}

TxError dc_requirement(const ComponentId& id, std::string_view attribute,
                       std::string_view missing = {}) {
  return emit_error("cannot emit " + bq(id.text()) + ": XIIDM requires `" + std::string(attribute) +
                    "`" + std::string(missing));
}

// Each DC terminal stands on a dcNode written.
std::optional<TxError> check_dc_nodes(const Prepared& p, const ComponentId& id,
                                      std::initializer_list<const network::DcTerminal*> ts) {
  for (const auto* t : ts) {
    // A null entry stands for a terminal the record does not have. It is refused the same way as a
    // terminal without a written node, so once this passes, both the terminal and its node can be
    // dereferenced.
    if (!t || !p.dc_node_of(*t)) return dc_requirement(id, "dcNode");
  }
  return std::nullopt;
}

// Covers what both converter kinds require. `write_converter` dereferences the losses, the control
// mode and the coupling terminal without testing, so each of these must be refused here when
// missing.
template <class C>
std::optional<TxError> check_converter_common(const Prepared& p, const C& c) {
  using M = network::ConverterControlMode;
  if (auto e = check_dc_nodes(p, c.component, {&c.dc_terminal1, &c.dc_terminal2})) return e;
  if (!c.idle_loss_mw) return dc_requirement(c.component, "idleLoss");
  if (!c.switching_loss_mw_per_ampere) return dc_requirement(c.component, "switchingLoss");
  if (!c.resistive_loss_ohm) return dc_requirement(c.component, "resistiveLoss");
  if (!c.control_mode) return dc_requirement(c.component, "controlMode");
  if (!c.pcc_terminal) return dc_requirement(c.component, "pccTerminal");
  switch (*c.control_mode) {
    // These control modes have no counterpart in the document, and writing another one would
    // change how the converter behaves. That is why they stop the write instead of causing a note.
    case M::dc_current:
      return emit_error("cannot emit " + bq(c.component.text()) +
                        ": XIIDM has no DC current converter control mode");
    case M::active_power_at_pcc_and_dc_voltage_droop:
    case M::active_power_at_pcc_and_dc_voltage_droop_with_compensation:
    case M::active_power_at_pcc_and_dc_voltage_droop_pilot:
      return emit_error("cannot emit " + bq(c.component.text()) +
                        ": CGMES scalar droop control is not XIIDM P_PCC_DROOP");
    default:
      break;
  }
  return std::nullopt;
}

std::optional<TxError> Writer::check_dc_model() {
  // Applies to elements that will be written as the detailed DC model. It must run after
  // `prepare_emission`, which decides which grids become hvdcLines, and before `dc_elements`,
  // which depends on the guarantees made here.
  const auto& h = *hier_;
  // DC terminals that state no connection are connected, and DC elements
  // that state no resistance have none: XIIDM requires both, and the note
  // names them.
  std::size_t n_connected = 0, n_resistance = 0, n_factor = 0;
  std::vector<std::string> samples, factor_samples;
  // Takes two separate findings for one element and adds to two counters, but stores its name
  // once.
  auto unstated = [&](const ComponentId& id, bool connected, bool resistance) {
    n_connected += connected ? 1 : 0;
    n_resistance += resistance ? 1 : 0;
    if ((connected || resistance) && samples.size() < kMaxSamples) samples.push_back(bq(id.text()));
  };
  // Elements absorbed into an hvdcLine are exempt from the requirements, as nothing of them is
  // written in the DC model.
  auto written = [&](const ComponentId& id) { return !p_.dc_as_hvdc.count(id); };
  auto opt = [](const std::optional<network::DcTerminal>& t) { return t ? &*t : nullptr; };
  for (const auto& n : h.dc_nodes) {
    if (written(n.component) && !n.nominal_voltage_kv)
      return dc_requirement(n.component, "nominalV");
  }
  for (const auto& n : p_.topological_dc_nodes) {
    if (!n.nominal_voltage_kv) {
      return dc_requirement(*n.component, "nominalV",
                            " of the dcNode written for it, and no DC equipment at it states a "
                            "rated DC voltage");
    }
  }
  for (const auto& g : h.dc_grounds) {
    if (!written(g.component)) continue;
    if (auto e = check_dc_nodes(p_, g.component, {opt(g.dc_terminal)})) return e;
    // The connection is an optional flag: this asks whether it was stated, not whether it is true.
    // A terminal stated as disconnected is not counted, and `dc_elements` writes it as such.
    unstated(g.component, !g.dc_terminal->connected, !g.resistance_ohm);
  }
  for (const auto& l : h.dc_lines) {
    if (!written(l.component)) continue;
    if (auto e = check_dc_nodes(p_, l.component, {opt(l.dc_terminal1), opt(l.dc_terminal2)}))
      return e;
    unstated(l.component, !l.dc_terminal1->connected || !l.dc_terminal2->connected,
             !l.resistance_ohm);
  }
  for (const auto& sw : h.dc_switches) {
    if (!written(sw.component)) continue;
    if (auto e = check_dc_nodes(p_, sw.component, {opt(sw.dc_terminal1), opt(sw.dc_terminal2)}))
      return e;
    if (sw.kind == network::DcSwitchKind::switch_) {
      return emit_error("cannot emit " + bq(sw.component.text()) +
                        ": XIIDM supports only breaker and disconnector DC switch kinds");
    }
    if (!sw.open) return dc_requirement(sw.component, "open");
    unstated(sw.component, false, !sw.resistance_ohm);
  }
  for (const auto& c : h.voltage_source_converters) {
    if (!written(c.component)) continue;
    if (auto e = check_converter_common(p_, c)) return e;
    unstated(c.component, !c.dc_terminal1.connected || !c.dc_terminal2.connected, false);
    if (!c.voltage_regulator_on) return dc_requirement(c.component, "voltageRegulatorOn");
  }
  for (const auto& c : h.line_commutated_converters) {
    if (!written(c.component)) continue;
    if (auto e = check_converter_common(p_, c)) return e;
    unstated(c.component, !c.dc_terminal1.connected || !c.dc_terminal2.connected, false);
    if (!c.reactive_model || !c.power_factor) {
      if (n_factor++ < kMaxSamples) factor_samples.push_back(bq(c.component.text()));
    }
  }
  if (n_factor > 0) {
    std::string list;
    for (const auto& t : factor_samples) list += (list.empty() ? "" : ", ") + t;
    note(WriterKind::ValueDefaulted,
         std::to_string(n_factor) +
             " line commutated converter(s) state no reactive model or power factor; XIIDM "
             "requires both: written FIXED_POWER_FACTOR with the power factor of the converter's "
             "active and reactive power at its PCC (1 when they are not stated): " + list);
  }
  if (n_connected + n_resistance > 0) {
    std::string list;
    for (const auto& t : samples) list += (list.empty() ? "" : ", ") + t;
    note(WriterKind::ValueDefaulted,
         std::to_string(n_connected) +
             " DC element(s) state no terminal connection and were written connected, " +
             std::to_string(n_resistance) +
             " DC element(s) state no resistance and were written with r 0: " + list);
  }
  return std::nullopt;
}

void Writer::dc_elements(const Filter& f) {
  const auto& h = *hier_;
  // Dereferences twice without testing, which `check_dc_model` allows: an element with a missing
  // terminal or node does not get this far.
  auto node = [&](const std::optional<network::DcTerminal>& t) -> const std::string& {
    return *p_.dc_node_of(*t);
  };
  for (const auto& n : h.dc_nodes) {
    if (!f(n.component) || p_.dc_as_hvdc.count(n.component)) continue;
    const auto* m = open_named(2, "iidm:dcNode", n.component, n.component.local_id());
    attr_num("nominalV", *n.nominal_voltage_kv, "DC node");
    attr_opt_num("v", n.voltage_kv, "DC node");
    end_simple(m, 2, "iidm:dcNode");
  }
  // These nodes have no DC node record in the source list; their voltage was worked out while
  // preparing. They must be written with the others before the elements that name them.
  for (const auto& n : p_.topological_dc_nodes) {
    if (!f(*n.component)) continue;
    const auto* m = open_named(2, "iidm:dcNode", *n.component, n.component->local_id());
    attr_num("nominalV", *n.nominal_voltage_kv, "DC node");
    end_simple(m, 2, "iidm:dcNode");
  }
  for (const auto& sw : h.dc_switches) {
    if (!f(sw.component) || p_.dc_as_hvdc.count(sw.component)) continue;
    const auto* m = open_named(2, "iidm:dcSwitch", sw.component, sw.component.local_id());
    attr("dcNode1", node(sw.dc_terminal1));
    attr("dcNode2", node(sw.dc_terminal2));
    // The plain switch kind was refused earlier, so whatever is not a breaker is a disconnector.
    attr_raw("kind", sw.kind == network::DcSwitchKind::breaker ? "BREAKER" : "DISCONNECTOR");
    attr_bool("open", *sw.open);
    attr_num("r", sw.resistance_ohm.value_or(0.0), "DC switch");
    end_simple(m, 2, "iidm:dcSwitch");
  }
  for (const auto& g : h.dc_grounds) {
    if (!f(g.component) || p_.dc_as_hvdc.count(g.component)) continue;
    const auto* m = open_named(2, "iidm:dcGround", g.component, g.component.local_id());
    attr("dcNode", node(g.dc_terminal));
    attr_num("r", g.resistance_ohm.value_or(0.0), "DC ground");
    attr_bool("connected", g.dc_terminal->connected.value_or(true));
    attr_opt_num("dcP", g.dc_terminal->active_power_mw, "DC ground");
    attr_opt_num("dcI", g.dc_terminal->current_a, "DC ground");
    end_simple(m, 2, "iidm:dcGround");
  }
  for (const auto& l : h.dc_lines) {
    if (!f(l.component) || p_.dc_as_hvdc.count(l.component)) continue;
    const auto* m = open_named(2, "iidm:dcLine", l.component, l.component.local_id());
    attr("dcNode1", node(l.dc_terminal1));
    attr("dcNode2", node(l.dc_terminal2));
    attr_num("r", l.resistance_ohm.value_or(0.0), "DC line");
    attr_bool("connected1", l.dc_terminal1->connected.value_or(true));
    attr_bool("connected2", l.dc_terminal2->connected.value_or(true));
    attr_opt_num("dcP1", l.dc_terminal1->active_power_mw, "DC line");
    attr_opt_num("dcI1", l.dc_terminal1->current_a, "DC line");
    attr_opt_num("dcP2", l.dc_terminal2->active_power_mw, "DC line");
    attr_opt_num("dcI2", l.dc_terminal2->current_a, "DC line");
    end_simple(m, 2, "iidm:dcLine");
  }
}

std::string_view control_mode_text(network::ConverterControlMode m) {
  using M = network::ConverterControlMode;
  // Modes that the document cannot express have been refused by `check_converter_common`, so the
  // default covers the remaining ones that hold active power at the coupling point.
  switch (m) {
    case M::dc_voltage:
      return "V_DC";
    case M::active_power_at_pcc_and_dc_voltage_droop_curve:
      return "P_PCC_DROOP";
    default:
      break;
  }
  return "P_PCC";
}

// Serves both converter kinds; `vsc` picks the element name, while the type of `C` decides at
// compile time which fields are read, since each kind has some the other lacks. Limits on active
// power are reported as dropped before the element starts.
template <class C>
void Writer::write_converter(const C& c, bool vsc) {
  const ComponentId& id = c.component;
  if (c.minimum_active_power_mw || c.maximum_active_power_mw) {
    std::string names;
    if (c.minimum_active_power_mw) names = "minimum active power";
    if (c.maximum_active_power_mw) {
      names += names.empty() ? "maximum active power" : " and maximum active power";
    }
    const bool both = c.minimum_active_power_mw && c.maximum_active_power_mw;
    note(WriterKind::FieldDropped, "converter " + bq(id.local_id()) + " " + names +
                                       (both ? " limits have" : " limit has") +
                                       " no XIIDM 1.17 field");
  }
  const auto* m = p_.metadata_of(id);
  const std::string_view element =
      vsc ? "iidm:voltageSourceConverter" : "iidm:lineCommutatedConverter";
  open(6, element);
  attr("id", id.local_id());
  name_attrs(m);
  attr("dcNode1", *p_.dc_node_of(c.dc_terminal1));
  attr_bool("dcConnected1", c.dc_terminal1.connected.value_or(true));
  attr("dcNode2", *p_.dc_node_of(c.dc_terminal2));
  attr_bool("dcConnected2", c.dc_terminal2.connected.value_or(true));
  attr_num("idleLoss", *c.idle_loss_mw, "converter");
  attr_num("switchingLoss", *c.switching_loss_mw_per_ampere, "converter");
  attr_num("resistiveLoss", *c.resistive_loss_ohm, "converter");
  attr_raw("controlMode", control_mode_text(*c.control_mode));
  attr_opt_num("targetP", c.target_active_power_mw, "converter");
  attr_opt_num("targetVdc", c.target_dc_voltage_kv, "converter");
  // AC terminals: node form, else bus form; then flows and DC flows.
  for (int side = 1; side <= 2; ++side) {
    const Prepared::End end = p_.terminal_at(id, side);
    const auto* t = end.terminal;
    if (!t) continue;
    const std::string d = std::to_string(side);
    const std::optional<std::int32_t> nn = end.node;
    if (nn) {
      attr_int(SidedName("node", d), *nn);
    } else {
      // Here the connectable bus falls back to the terminal's bus even when the terminal is
      // disconnected, so the place of the converter is kept while `bus` is left out.
      if (t->connected && t->bus) attr(SidedName("bus", d), t->bus->local_id());
      if (t->connectable_bus) {
        attr(SidedName("connectableBus", d), t->connectable_bus->local_id());
      } else if (t->bus) {
        attr(SidedName("connectableBus", d), t->bus->local_id());
      }
    }
    attr_opt_num(SidedName("p", d), t->active_power_mw, "converter");
    attr_opt_num(SidedName("q", d), t->reactive_power_mvar, "converter");
  }
  attr_opt_num("dcP1", c.dc_terminal1.active_power_mw, "converter");
  attr_opt_num("dcI1", c.dc_terminal1.current_a, "converter");
  attr_opt_num("dcP2", c.dc_terminal2.active_power_mw, "converter");
  attr_opt_num("dcI2", c.dc_terminal2.current_a, "converter");
  if constexpr (std::is_same_v<C, network::VoltageSourceConverter>) {
    attr_bool("voltageRegulatorOn", *c.voltage_regulator_on);
    attr_opt_num("voltageSetpoint", c.voltage_setpoint_kv, "converter");
    attr_opt_num("reactivePowerSetpoint", c.reactive_power_setpoint_mvar, "converter");
  } else {
    using Model = network::LccReactiveModel;
    attr_raw("reactiveModel", c.reactive_model.value_or(Model::fixed_power_factor) ==
                                      Model::fixed_power_factor
                                  ? "FIXED_POWER_FACTOR"
                                  : "CALCULATED_POWER_FACTOR");
    // Without a stated factor it is active over apparent power at the coupling point: 80 MW and 60
    // Mvar give 80 / 100 = 0.8. With no power flowing or nothing stated it stays 1.
    double factor = 1.0;
    if (c.power_factor) {
      factor = *c.power_factor;
    } else if (c.active_power_at_pcc_mw && c.reactive_power_at_pcc_mvar) {
      const double s = std::hypot(*c.active_power_at_pcc_mw, *c.reactive_power_at_pcc_mvar);
      if (s > 0) factor = std::abs(*c.active_power_at_pcc_mw) / s;
    }
    attr_num("powerFactor", factor, "converter");
  }
  end_start();
  aliases_and_properties(m, 6);
  // A converter coupled at its own terminal 1 states no pccTerminal, as
  // IIDM means by its absence (pypowsybl refuses the stated self-reference
  // of a converter regulating voltage).
  if (const auto& r = *c.pcc_terminal; !(r.equipment == id && r.terminal == 1)) {
    open(8, "iidm:pccTerminal");
    attr("id", r.equipment.local_id());
    const char* side = r.terminal == 2 ? "TWO" : r.terminal == 3 ? "THREE" : "ONE";
    // A reference to the converter itself gives a terminal `number`, one to other equipment a
    // `side`. Its own terminal 1 was excluded above, so a self-reference here normally means
    // terminal 2.
    if (r.equipment == id) {
      attr_raw("number", r.terminal == 2 ? "TWO" : "ONE");
    } else {
      attr_raw("side", side);
    }
    end_empty();
  }
  if (c.droop_curve) {
    open(8, "iidm:droopCurve");
    end_start();
    for (const auto& seg : c.droop_curve->segments) {
      open(10, "iidm:segment");
      attr_num("minV", seg.minimum_voltage_kv, "droop curve");
      attr_num("maxV", seg.maximum_voltage_kv, "droop curve");
      attr_num("k", seg.k, "droop curve");
      end_empty();
    }
    close(8, "iidm:droopCurve");
  }
  if constexpr (std::is_same_v<C, network::VoltageSourceConverter>) {
    // A converter without limits is unlimited: XIIDM states so.
    if (c.reactive_limits) {
      reactive_limits(*c.reactive_limits);
    } else {
      constexpr double kMax = std::numeric_limits<double>::max();
      // Written through the ordinary path and counted as a default, so the document states the
      // range explicitly and the notes tell that it was not in the source.
      reactive_limits(network::MinMaxReactiveLimits{-kMax, kMax, {}});
      table_loss(kLossConverterLimits, id.local_id());
    }
  }
  close(6, element);
}

// A converter of a point-to-point DC grid (`from_grid`) that states no
// power factor (a CGMES converter of p = q = 0) takes 0.8, as PowSybl's
// CGMES reading gives it; other stations without one take 1.
void Writer::write_station(const network::Hvdc& h, int side, std::size_t vi, bool from_grid) {
  const auto& conv = side == 1 ? *h.converter1 : *h.converter2;
  // The rectifier stands at the `from` end. Side 1 is at `from` when the mode names it the
  // rectifier, and side 2 when side 1 is the inverter. Bus, voltage, reactive power and limits are
  // all chosen with this flag.
  const bool at_from = (side == 1) == (*h.converters_mode ==
                                       network::ConvertersMode::side1_rectifier_side2_inverter);
  const BusNumber bus = at_from ? h.from : h.to;
  const bool lcc = conv.kind == network::HvdcConverterKind::lcc;
  const ComponentId id = make_id("hvdc_converter", conv.component.local_id());
  const auto* m = p_.metadata_of(id);
  const std::string_view element = lcc ? "iidm:lccConverterStation" : "iidm:vscConverterStation";
  open(6, element);
  attr("id", conv.component.local_id());
  name_attrs(m);
  if (lcc) {
    attr_num("lossFactor", conv.loss_factor_percent, "converter station");
    if (from_grid && !conv.power_factor) {
      losses_.add(WriterKind::ValueDefaulted, "DC line", "power_factor",
                  "line commutated converter station of no power factor (no active or reactive "
                  "power stated) written with powerFactor 0.8",
                  conv.component.local_id());
    }
    attr_num("powerFactor", conv.power_factor.value_or(from_grid ? 0.8 : 1.0),
             "converter station");
    // The line's reactive power and limits at this end have no place on
    // an LCC station, which draws what its power factor says.
    const double q = at_from ? h.qf : h.qt, qmax = at_from ? h.qmaxf : h.qmaxt,
                 qmin = at_from ? h.qminf : h.qmint;
    // Reported for stations from a reduced DC grid alone; here the values would otherwise vanish
    // without a trace, as an LCC station has no field for them.
    if (from_grid && (q != 0.0 || qmax != 0.0 || qmin != 0.0)) {
      losses_.add(WriterKind::FieldDropped, "DC line", at_from ? "qf, qmaxf, qminf" : "qt, qmaxt, qmint",
                  "reactive power and reactive limits of a line commutated converter station not "
                  "written: an IIDM LCC station states its power factor only",
                  conv.component.local_id());
    }
  } else {
    // The set point the station regulates to is always written (from the
    // line's end values when the station states none); the other one only
    // when stated, so that a read back gains no set point.
    const bool voltage_on = conv.voltage_regulator_on.value_or(false);
    attr_bool("voltageRegulatorOn", voltage_on);
    attr_num("lossFactor", conv.loss_factor_percent, "converter station");
    if (voltage_on || conv.voltage_setpoint_kv) {
      attr_num("voltageSetpoint",
               conv.voltage_setpoint_kv.value_or((at_from ? h.vf : h.vt) * bus_of(bus).base_kv),
               "converter station");
    }
    if (!voltage_on || conv.reactive_power_setpoint_mvar) {
      attr_num("reactivePowerSetpoint",
               conv.reactive_power_setpoint_mvar.value_or(at_from ? h.qf : h.qt),
               "converter station");
    }
  }
  // The rectifier end takes the sending power, the inverter end the
  // received power with the load sign.
  injection_flows(terminal(id, 1, false, bus, vi, h.in_service), at_from ? h.pf : -h.pt,
                  at_from ? h.qf : h.qt, "converter station");
  // A VSC station is not written as an empty element, because its reactive limits are children. An
  // LCC station may have none.
  if (lcc && !has_children(m) && !conv.regulating_terminal) {
    end_empty();
    return;
  }
  end_start();
  aliases_and_properties(m, 6);
  // A curve of fewer than two points is no IIDM curve: the row's range then.
  const auto grid = from_grid ? p_.grid_vscs.find(conv.component.local_id()) : p_.grid_vscs.end();
  // Limits of the original converter come first for a station from a DC grid. Where they are
  // missing or unusable, `reactive_limits_or` takes the recorded limits or the line's own range
  // for this end.
  const network::ReactiveLimits* own =
      grid != p_.grid_vscs.end() && grid->second->reactive_limits ? &*grid->second->reactive_limits
                                                                  : nullptr;
  if (const auto* curve = own ? std::get_if<network::ReactiveCapabilityCurve>(own) : nullptr;
      curve && curve->points.size() < 2) {
    own = nullptr;
  }
  if (!lcc && own) {
    reactive_limits(*own);
  } else if (!lcc) {
    reactive_limits_or(id, at_from ? h.qminf : h.qmint, at_from ? h.qmaxf : h.qmaxt,
                       "converter station");
  }
  if (conv.regulating_terminal) terminal_ref("regulatingTerminal", *conv.regulating_terminal);
  close(6, element);
}

// ---------------------------------------------------------------------------
// Branches

std::string_view control_text(network::TransformerControlMode mode) {
  using M = network::TransformerControlMode;
  switch (mode) {
    case M::fixed:
      return "fixed tap control";
    case M::voltage:
      return "voltage control";
    case M::reactive_flow:
      return "reactive power flow control";
    case M::active_flow:
      return "active power flow control";
    case M::dc_line_quantity:
      return "DC line quantity control";
    case M::asymmetric_active_flow:
      return "asymmetric active power flow control";
  }
  return "control";
}

// Tells whether ratings apply now. `has_ratings` also accepts additional rating sets, so a branch
// with just such sets gets groups written although no rating is in force.
bool ratings_in_force(const network::Branch& br) {
  return nonzero(br.rate_a) || nonzero(br.rate_b) || nonzero(br.rate_c) ||
         br.current_ratings.has_value();
}

bool has_ratings(const network::Branch& br) {
  return nonzero(br.rate_a) || nonzero(br.rate_b) || nonzero(br.rate_c) ||
         br.current_ratings.has_value() || !br.rating_sets.empty();
}

void Writer::write_branch_notes(const network::Branch& br, const std::string& id,
                                bool transformer) {
  // The angle range of -360 to 360 means no limit, so a note is made only when one side is
  // tighter.
  if (br.angmin > -360.0 || br.angmax < 360.0) {
    note(WriterKind::FieldDropped,
         "branch " + bq(id) + " angle limits (angmin, angmax) have no XIIDM branch attribute");
  }
  if (br.control) {
    note(WriterKind::FieldDropped, "transformer " + bq(id) + " " +
                                       std::string(control_text(br.control->mode)) +
                                       " data has no XIIDM transformer field");
  }
  if (transformer) {
    // The XIIDM transformer holds one shunt admittance, on side 1.
    double gt = 0, bt = br.b / 2;
    if (br.charging) {
      gt = br.charging->g_to;
      bt = br.charging->b_to;
    }
    if (nonzero(gt) || nonzero(bt)) {
      note(WriterKind::FieldDropped,
           "`branch/" + id + "` has no XIIDM 1.17 representation for: to-side charging");
    }
  }
}

// Maps three ratings to a permanent limit and two temporary ones: 100, 120 and 150 give 100
// permanently, 120 for 20 minutes and 150 for 1 minute. A rating of 0 means unlimited and is left
// out; if all three are 0, no element is written.
void Writer::rating_limits(std::string_view element, double a, double b, double c) {
  // XIIDM loading limits are not negative: such a rating is left out.
  for (double* v : {&a, &b, &c}) {
    if (*v < 0) {
      ++negative_ratings_;
      *v = 0;
    }
  }
  if (!nonzero(a) && !nonzero(b) && !nonzero(c)) return;
  const std::string e = "iidm:" + std::string(element);
  open(8, e);
  if (nonzero(a)) {
    attr_num("permanentLimit", a, "rating");
  } else {
    // Temporary limits need a permanent one in XIIDM: an unlimited rating
    // is the largest number, as IIDM states no limit.
    attr_raw("permanentLimit", "1.7976931348623157E308");
    ++unlimited_permanent_;
  }
  end_start();
  if (nonzero(b)) {
    open(10, "iidm:temporaryLimit");
    attr_raw("name", "rate_b");
    attr_raw("acceptableDuration", "1200");
    attr_num("value", b, "rating");
    end_empty();
  }
  if (nonzero(c)) {
    open(10, "iidm:temporaryLimit");
    attr_raw("name", "rate_c");
    attr_raw("acceptableDuration", "60");
    attr_num("value", c, "rating");
    end_empty();
  }
  close(8, e);
}

void Writer::loading_limits(std::string_view element, const network::LoadingLimits& l, int n) {
  const std::string e = "iidm:" + std::string(element);
  open(n, e);
  if (l.permanent_limit_name) attr("permanentLimitName", *l.permanent_limit_name);
  attr_opt_num("permanentLimit", l.permanent_limit, "limit");
  end_start();
  for (const auto& t : l.temporary_limits) {
    open(n + 2, "iidm:temporaryLimit");
    attr("name", t.name);
    // The largest 32-bit signed number stands for "no duration" and is left out without a note. A
    // larger number is a real duration that the document's integer type cannot hold, and that loss
    // is noted.
    if (t.acceptable_duration_seconds < 2147483647u) {
      attr_int("acceptableDuration", static_cast<std::int64_t>(t.acceptable_duration_seconds));
    } else if (t.acceptable_duration_seconds > 2147483647u) {
      note(WriterKind::FieldDropped,
           "temporary limit " + bq(t.name) + " duration exceeds the XIIDM xs:int range");
    }
    // The largest finite double marks a limit without a value, so the attribute is left out rather
    // than written as a huge number.
    if (t.value != kLargest) attr_num("value", t.value, "limit");
    if (t.fictitious) attr_raw("fictitious", "true");
    end_empty();
  }
  close(n, e);
}

void Writer::group_limits(const network::OperationalLimitGroup& g, int n) {
  properties(g.properties, n);
  if (g.active_power_limits) loading_limits("activePowerLimits", *g.active_power_limits, n);
  if (g.apparent_power_limits) loading_limits("apparentPowerLimits", *g.apparent_power_limits, n);
  if (g.current_limits) loading_limits("currentLimits", *g.current_limits, n);
}

void Writer::retained_groups(const LimitGroups* groups) {
  if (!groups) return;
  for (const auto* g : *groups) {
    const std::string e = "iidm:operationalLimitsGroup" + std::to_string(g->terminal);
    open(6, e);
    attr("id", g->id);
    end_start();
    group_limits(*g, 8);
    close(6, e);
  }
}

void Writer::branch_groups(const network::Branch& br, const LimitGroups* groups) {
  // Groups recorded by the source replace the ratings of the branch table altogether. The two are
  // not mixed, since the table's ratings may have been taken from those same groups.
  if (groups) {
    retained_groups(groups);
    return;
  }
  if (!has_ratings(br)) return;
  for (int side = 1; side <= 2; ++side) {
    const std::string e = "iidm:operationalLimitsGroup" + std::to_string(side);
    open(6, e);
    // `selected_groups` names this id on the branch before the group is written. The two texts
    // must stay the same, and both depend on `has_ratings`, so the selection does not name a
    // missing group.
    attr_raw("id", "kelvane");
    end_start();
    rating_limits("apparentPowerLimits", br.rate_a, br.rate_b, br.rate_c);
    if (br.current_ratings) {
      rating_limits("currentLimits", br.current_ratings->c_rating_a, br.current_ratings->c_rating_b,
                    br.current_ratings->c_rating_c);
    }
    close(6, e);
    // Additional rating sets are written on side 1 alone. The main ratings stand on both sides.
    if (side != 1) continue;
    for (std::size_t n = 0; n < br.rating_sets.size(); ++n) {
      const auto& set = br.rating_sets[n];
      if (set.rate_mva < 0) {
        ++negative_ratings_;
        continue;
      }
      open(6, "iidm:operationalLimitsGroup1");
      // Numbered by position in the list, so a skipped set leaves a gap: with the second of three
      // negative, the ids are "rating-set-1" and "rating-set-3".
      attr_raw("id", "rating-set-" + std::to_string(n + 1));
      end_start();
      open(8, "iidm:apparentPowerLimits");
      attr_num("permanentLimit", set.rate_mva, "rating");
      attr("permanentLimitName", set.name);
      end_empty();
      close(6, "iidm:operationalLimitsGroup1");
    }
  }
}

// `built`: the ratings are written as a group of their own when there are
// no groups; `in_force`: the record's ratings are in force.
void Writer::selected_groups(const LimitGroups* groups, int side, std::string_view suffix,
                             bool built, bool in_force) {
  const SidedName name("selectedOperationalLimitsGroupIds", suffix);
  // Runs while the start tag is still open, before the groups themselves. With no recorded groups
  // it names the one built from the ratings; otherwise it lists the selected groups of this side.
  if (!groups) {
    if (built) attr_raw(name, "kelvane");
    return;
  }
  std::vector<std::string> ids;
  for (const auto* g : *groups) {
    if (g->terminal == side && g->selected) ids.push_back(g->id);
  }
  // Groups of a format without selection (CGMES: every limit set is in
  // force) are those the ratings come from: all of them.
  if (ids.empty() && in_force) {
    for (const auto* g : *groups) {
      if (g->terminal == side) ids.push_back(g->id);
    }
  }
  if (!ids.empty()) attr(name, write_quoted_list(ids));
}

void Writer::note_current_rated(const network::Branch& br, const Prepared::LimitGroups* groups) {
  // Applies when MVA ratings are in force, the groups hold current limits and not one holds
  // apparent power limits. The document keeps the current limits, so the MVA numbers derived from
  // them do not come back.
  if (!groups || br.current_ratings || !ratings_in_force(br)) return;
  bool current = false;
  for (const auto* g : *groups) {
    if (g->apparent_power_limits) return;
    current = current || g->current_limits.has_value();
  }
  if (!current) return;
  table_loss(kLossCurrentRated, *br.uid);
}

void Writer::write_line(const network::Branch& br, const RecordPlan& plan) {
  // The table holds per-unit values; the conversion takes the voltages of both ends and the system
  // base. Charging is written separately for each end, so a line with unequal ends keeps both.
  const OhmLine o = per_unit_line_in_ohms(br, bus_of(br.from).base_kv, bus_of(br.to).base_kv,
                                          (*use_)->base_mva);
  const auto* m = plan.metadata;
  open(2, "iidm:line");
  attr("id", *br.uid);
  name_attrs(m, br.name);
  attr_num("r", o.r, "line");
  attr_num("x", o.x, "line");
  attr_num("g1", o.g1, "line");
  attr_num("b1", o.b1, "line");
  attr_num("g2", o.g2, "line");
  attr_num("b2", o.b2, "line");
  const auto* slots = p_.slots_of(plan);
  branch_end(slots, 1, br.from, br.in_service);
  branch_end(slots, 2, br.to, br.in_service);
  // Solved flows are added only when no terminal record has flows, as the terminals have already
  // written `p1` to `q2` in that case and an attribute may not appear twice.
  if (br.solution && !plan.has(RecordPlan::kWithFlows)) {
    attr_opt_num("p1", br.solution->pf, "line");
    attr_opt_num("q1", br.solution->qf, "line");
    attr_opt_num("p2", br.solution->pt, "line");
    attr_opt_num("q2", br.solution->qt, "line");
  }
  const LimitGroups* const limit_groups = p_.groups_of(plan);
  note_current_rated(br, limit_groups);
  selected_groups(limit_groups, 1, "1", has_ratings(br), ratings_in_force(br));
  selected_groups(limit_groups, 2, "2", has_ratings(br), ratings_in_force(br));
  end_start();
  aliases_and_properties(m, 6);
  branch_groups(br, limit_groups);
  close(2, "iidm:line");
  write_branch_notes(br, *br.uid, false);
}

std::string_view regulation_mode_text(const network::TapChanger& tc) {
  using M = network::TapChangerRegulationMode;
  // An empty result has two meanings: no mode stated, or one that this kind of tap changer does
  // not have, such as active power on a ratio tap changer. The caller tells them apart by looking
  // at the record.
  if (!tc.regulation_mode) return {};
  if (tc.kind == network::TapChangerKind::ratio) {
    if (*tc.regulation_mode == M::voltage) return "VOLTAGE";
    if (*tc.regulation_mode == M::reactive_power) return "REACTIVE_POWER";
  } else {
    if (*tc.regulation_mode == M::active_power) return "ACTIVE_POWER_CONTROL";
    if (*tc.regulation_mode == M::current) return "CURRENT_LIMITER";
  }
  return {};
}

namespace {

// A kept tap changer step's rho as IIDM states it: a CGMES ratio multiplies
// the winding's voltage ratio where an IIDM rho divides it, so the steps a
// CGMES reading kept are written inverted.
double iidm_rho(network::SourceFormat source, double rho) {
  // A CGMES ratio of 1.05 is written as about 0.952. Zero and non-finite ratios are passed
  // through, since they have no usable inverse. `current_step_factors` uses the same function, so
  // the written steps and the values corrected by them agree.
  return source == network::SourceFormat::cgmes && rho != 0 && std::isfinite(rho) ? 1 / rho
                                                                                  : rho;
}

}  // namespace

// `suffix` adds the winding number to the element name, which a three-winding transformer needs
// and a two-winding one must not have. A tap changer without steps is dropped with a note.
void Writer::write_tap_changer(const network::TapChanger& tc, bool suffix) {
  const std::string who = "transformer " + bq(tc.transformer.local_id()) + " tap changer";
  if (tc.steps.empty()) {
    note(WriterKind::RecordDropped,
         who + " on winding " + std::to_string(tc.winding) + " has no steps");
    return;
  }
  const bool phase = tc.kind == network::TapChangerKind::phase;
  const std::string base = phase ? "phaseTapChanger" : "ratioTapChanger";
  const std::string element =
      "iidm:" + base + (suffix ? std::to_string(tc.winding) : std::string());
  std::string_view mode = regulation_mode_text(tc);
  // A stated mode the document has no word for is reported here. For a phase tap changer the
  // default below then takes its place, which gives a second note.
  if (tc.regulation_mode && mode.empty()) {
    note(WriterKind::FieldDropped, who + " regulation mode is not representable by XIIDM " + base);
  }
  // IIDM requires a phase tap changer's regulation mode.
  if (phase && mode.empty()) {
    mode = "CURRENT_LIMITER";
    note(WriterKind::ValueDefaulted, who + " on winding " + std::to_string(tc.winding) +
                                         " states no regulation mode, which XIIDM " + base +
                                         " requires; emitted `CURRENT_LIMITER`");
  }
  open(6, element);
  if (tc.tap_position) attr_int("tapPosition", *tc.tap_position);
  if (tc.solved_tap_position) attr_int("solvedTapPosition", *tc.solved_tap_position);
  attr_int("lowTapPosition", tc.low_tap_position);
  attr_bool("loadTapChangingCapabilities", tc.load_tap_changing_capabilities);
  attr_bool("regulating", tc.regulating);
  if (!mode.empty()) attr_raw("regulationMode", mode);
  attr_opt_num("regulationValue", tc.regulation_value, "tap changer");
  attr_opt_num("targetDeadband", tc.target_deadband, "tap changer");
  end_start();
  if (tc.regulation_terminal) terminal_ref("terminalRef", *tc.regulation_terminal);
  auto steps = tap_step_positions(tc);
  // `checks` has already refused tap changers with bad positions, so the steps are expected to be
  // in order here.
  if (steps.ok()) {
    for (const auto* s : steps.value()) {
      open(8, "iidm:step");
      attr_num("rho", iidm_rho((*use_)->source_format, s->rho), "tap changer");
      if (phase) attr_num("alpha", s->alpha_degrees, "tap changer");
      attr_num("r", s->resistance_deviation_percent, "tap changer");
      attr_num("x", s->reactance_deviation_percent, "tap changer");
      attr_num("g", s->conductance_deviation_percent, "tap changer");
      attr_num("b", s->susceptance_deviation_percent, "tap changer");
      end_empty();
    }
  }
  close(6, element);
}

// The factors of the current steps of a winding's tap changers: a reader
// applies them to the impedance written beside the tap changers, so the
// writer divides them out of it.
struct StepFactors {
  double rho = 1, r = 1, x = 1, g = 1, b = 1;
  bool phase = false;  // whether a phase tap changer is among them
};

StepFactors current_step_factors(const std::vector<const network::TapChanger*>& taps,
                                 network::SourceFormat source) {
  StepFactors f;
  for (const auto* tc : taps) {
    f.phase = f.phase || tc->kind == network::TapChangerKind::phase;
    // A tap changer without a current position adds nothing to the factors, though its kind is
    // still recorded. The position is compared with each step's own, and the first match is used.
    if (!tc->tap_position) continue;
    for (const auto& st : tc->steps) {
      if (st.position != *tc->tap_position) continue;
      f.rho *= iidm_rho(source, st.rho);
      // Deviations are percentages and multiply across tap changers: +10 percent on one and +10
      // percent on another give 1.1 x 1.1 = 1.21.
      f.r *= 1 + st.resistance_deviation_percent / 100;
      f.x *= 1 + st.reactance_deviation_percent / 100;
      f.g *= 1 + st.conductance_deviation_percent / 100;
      f.b *= 1 + st.susceptance_deviation_percent / 100;
      break;
    }
  }
  return f;
}

void Writer::write_transformer(const network::Branch& br, const RecordPlan& plan) {
  const double s = (*use_)->base_mva;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  const double u1 = bus_of(br.from).base_kv, u2 = bus_of(br.to).base_kv;
  // The impedance base lies on side 2, where a transformer's impedance is stated: 100 kV and 100
  // MVA give 100 ohms, so 0.01 per unit becomes 1 ohm. Admittances are divided by the same base.
  const double zb = u2 * u2 / s;
  const network::BranchCharging ends = network::end_charging(br);
  const double gfr = ends.g_fr, bfr = ends.b_fr;
  const std::vector<const network::TapChanger*>* retained = nullptr;
  if (const auto* found = p_.taps_of(plan); found && !(*found)[0].empty()) {
    // Points at the tap changers of winding 1 and stays null when there are none. The result
    // decides whether the step factors apply and whether tap changer elements are written.
    retained = &(*found)[0];
  }
  if (const auto* found = p_.taps_of(plan); found && !(*found)[1].empty()) {
    note(WriterKind::FieldDropped,
         "transformer " + bq(*br.uid) + " tap changer on winding 2 was not written: an XIIDM "
         "two-winding transformer states its tap changers on side 1; its step in force stands "
         "in ratedU1 and the impedance");
  }
  // The current steps' factors, divided out of the written values.
  const StepFactors f =
      retained ? current_step_factors(*retained, (*use_)->source_format) : StepFactors{};
  const double rho = f.rho, fr = f.r, fx = f.x, fg = f.g, fb = f.b;
  const bool retained_phase = f.phase;
  // The reader multiplies by the step's factor, so it is divided out here: 1 ohm with a step of
  // +10 percent is written as 0.909. A factor of practically zero is not divided by, and the value
  // stays as it is.
  auto divide = [&](double v, double f) { return std::fabs(f) > eps ? v / f : v; };
  const double t = br.tap == 0.0 ? 1.0 : br.tap;
  const auto* m = plan.metadata;
  open(4, "iidm:twoWindingsTransformer");
  attr("id", *br.uid);
  name_attrs(m, br.name);
  attr_num("r", divide(br.r * zb, fr), "transformer");
  attr_num("x", divide(br.x * zb, fx), "transformer");
  attr_num("g", divide(gfr / zb, fg), "transformer");
  attr_num("b", divide(bfr / zb, fb), "transformer");
  // The reader divides the ratio by the current rho, so rho is multiplied in. A tap of 1.05 on 400
  // kV gives 420, and with a current rho of 1.05 the value written is 441, from which the reader
  // gets 420 back.
  attr_num("ratedU1", t * u1 * rho, "transformer");
  attr_num("ratedU2", u2, "transformer");
  const auto* slots = p_.slots_of(plan);
  branch_end(slots, 1, br.from, br.in_service);
  branch_end(slots, 2, br.to, br.in_service);
  if (br.solution && !plan.has(RecordPlan::kWithFlows)) {
    attr_opt_num("p1", br.solution->pf, "transformer");
    attr_opt_num("q1", br.solution->qf, "transformer");
    attr_opt_num("p2", br.solution->pt, "transformer");
    attr_opt_num("q2", br.solution->qt, "transformer");
  }
  const LimitGroups* const limit_groups = p_.groups_of(plan);
  note_current_rated(br, limit_groups);
  selected_groups(limit_groups, 1, "1", has_ratings(br), ratings_in_force(br));
  selected_groups(limit_groups, 2, "2", has_ratings(br), ratings_in_force(br));
  // A one-step phase tap changer is made up for a phase shift, unless a retained phase tap changer
  // already expresses it; otherwise the shift would count twice.
  const bool synth_phase = nonzero(br.shift) && !retained_phase;
  const bool groups = limit_groups || has_ratings(br);
  // Has to cover everything that can be written inside. A child left out of this test would be
  // lost, since the empty form writes none of them.
  if (!has_children(m) && !retained && !synth_phase && !groups) {
    end_empty();
  } else {
    end_start();
    aliases_and_properties(m, 6);
    if (retained) {
      for (const auto* tc : *retained) write_tap_changer(*tc, false);
    }
    if (synth_phase) {
      open(6, "iidm:phaseTapChanger");
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      attr_raw("regulationMode", "CURRENT_LIMITER");
      attr_raw("regulating", "false");
      end_start();
      open(8, "iidm:step");
      attr_raw("rho", "1");
      // The sign is reversed because the document's angle runs opposite to the table's shift: a
      // shift of 30 is written as an alpha of -30.
      attr_num("alpha", -br.shift, "transformer");
      end_empty();
      close(6, "iidm:phaseTapChanger");
    }
    branch_groups(br, limit_groups);
    close(4, "iidm:twoWindingsTransformer");
  }
  write_branch_notes(br, *br.uid, true);
}

void Writer::write_three_winding(const network::Transformer3W& t, const RecordPlan& plan) {
  const double s = (*use_)->base_mva;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double u[3], ur[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = bus_of(t.windings[k].bus).base_kv;
    // A winding without a positive rated voltage takes its bus's voltage, which makes its rated
    // ratio 1.
    ur[k] = t.windings[k].nominal_kv > 0 ? t.windings[k].nominal_kv : u[k];
  }
  double u0 = t.windings[0].nominal_kv > 0 ? t.windings[0].nominal_kv : u[0];
  // The star point's voltage from an earlier reading is used when it is a positive number, so that
  // the impedances come back on the base they were stated on. Otherwise winding 1's voltage
  // serves.
  if (auto it = t.extras.find("xiidm_rated_u0"); it != t.extras.end()) {
    if (it->second.is_number() && it->second.number_f64() > 0) u0 = it->second.number_f64();
  }
  const double z0 = u0 * u0 / s;
  const auto& z12 = t.z[0];
  const auto& z23 = t.z[1];
  const auto& z31 = t.z[2];
  // Turns the impedances measured between pairs of windings into one per winding. With 0.10, 0.12
  // and 0.14 for the pairs 1-2, 2-3 and 3-1 the windings get 0.06, 0.04 and 0.08, and windings 1
  // and 2 add up to 0.10 again. A winding may come out negative.
  const double r[3] = {((z12.r + z31.r) - z23.r) * 0.5, ((z12.r + z23.r) - z31.r) * 0.5,
                       ((z23.r + z31.r) - z12.r) * 0.5};
  const double x[3] = {((z12.x + z31.x) - z23.x) * 0.5, ((z12.x + z23.x) - z31.x) * 0.5,
                       ((z23.x + z31.x) - z12.x) * 0.5};
  // The retained tap changers of each winding, and their current steps'
  // factors, divided out of the winding's written values (the magnetizing
  // admittance is written on winding 1).
  const std::array<std::vector<const network::TapChanger*>, 3>* retained = p_.taps_of(plan);
  StepFactors f[3];
  if (retained) {
    for (int k = 0; k < 3; ++k)
      f[k] = current_step_factors((*retained)[k], (*use_)->source_format);
  }
  auto divide = [&](double v, double by) { return std::fabs(by) > eps ? v / by : v; };
  const auto* m = plan.metadata;
  open(4, "iidm:threeWindingsTransformer");
  attr("id", *t.uid);
  name_attrs(m, t.name);
  attr_num("ratedU0", u0, "three winding transformer");
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k + 1);
    attr_num("r" + n, divide(r[k] * z0, f[k].r), "three winding transformer");
    attr_num("x" + n, divide(x[k] * z0, f[k].x), "three winding transformer");
    if (k == 0) {
      attr_num("g1", divide(t.mag_g / z0, f[0].g), "three winding transformer");
      attr_num("b1", divide(t.mag_b / z0, f[0].b), "three winding transformer");
    } else {
      attr_raw("g" + n, "0");
      attr_raw("b" + n, "0");
    }
    attr_num("ratedU" + n, ur[k], "three winding transformer");
  }
  const auto* slots = p_.slots_of(plan);
  // A PSS/E STAT of 2, 3 or 4, kept on reading, takes winding 2, 3 or 1
  // alone out of service: that leg is written disconnected.
  const int leg_out = psse::winding_out_of_service(t);
  if (leg_out >= 0 && t.in_service) table_loss(kLossLegOut, *t.uid);
  for (int k = 0; k < 3; ++k) {
    const BusNumber bus = t.windings[k].bus;
    branch_end(slots, k + 1, bus, t.in_service && k != leg_out);
  }
  auto rated = [&](int k) {
    const auto& w = t.windings[k];
    return nonzero(w.rate_a) || nonzero(w.rate_b) || nonzero(w.rate_c);
  };
  const LimitGroups* const limit_groups = p_.groups_of(plan);
  for (int k = 0; k < 3; ++k) {
    selected_groups(limit_groups, k + 1, std::to_string(k + 1), rated(k), rated(k));
  }
  end_start();
  aliases_and_properties(m, 6);
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    const std::string n = std::to_string(k + 1);
    if (retained && !(*retained)[k].empty()) {
      for (const auto* tc : (*retained)[k]) write_tap_changer(*tc, true);
      // A winding with retained tap changers gets no made-up ones: its ratio and shift are already
      // expressed by their current steps.
      continue;
    }
    // The reader's winding ratio is (ratedU / Vn) / rho: a ratio of 0 has no
    // rho, and the winding is written at its rated ratio.
    const double q = ur[k] / u[k];
    if (w.tap == 0.0) {
      note(WriterKind::ValueSubstituted, "three winding transformer " + bq(*t.uid) + " winding " +
                                             n + " states a ratio of 0, which no XIIDM rho gives; "
                                             "it was written at its rated ratio");
    }
    // Solves the reader's formula for rho. A winding rated 420 kV on a 400 kV bus has a rated
    // ratio of 1.05; for a tap of 1.0 rho must be 1.05. When the tap equals the rated ratio, rho
    // is 1 and no tap changer is needed.
    const double rho = w.tap == 0.0 ? 1.0 : q / w.tap;
    if (!std::isnan(rho) && std::fabs(rho - 1) > eps) {
      open(6, "iidm:ratioTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      end_start();
      open(8, "iidm:step");
      attr_num("rho", rho, "three winding transformer");
      end_empty();
      close(6, "iidm:ratioTapChanger" + n);
    }
    if (nonzero(w.shift)) {
      open(6, "iidm:phaseTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      end_start();
      open(8, "iidm:step");
      attr_raw("rho", "1");
      attr_num("alpha", -w.shift, "three winding transformer");
      end_empty();
      close(6, "iidm:phaseTapChanger" + n);
    }
  }
  // As with branches, recorded groups take the place of the windings' ratings. The id "kelvane"
  // must match the one that `selected_groups` named for a rated winding.
  if (limit_groups) {
    retained_groups(limit_groups);
  } else {
    for (int k = 0; k < 3; ++k) {
      if (!rated(k)) continue;
      const auto& w = t.windings[k];
      const std::string e = "iidm:operationalLimitsGroup" + std::to_string(k + 1);
      open(6, e);
      attr_raw("id", "kelvane");
      end_start();
      rating_limits("apparentPowerLimits", w.rate_a, w.rate_b, w.rate_c);
      close(6, e);
    }
  }
  close(4, "iidm:threeWindingsTransformer");
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    if (!w.control) continue;
    note(WriterKind::FieldDropped,
         "three winding transformer " + bq(*t.uid) + " winding " + std::to_string(k + 1) + " " +
             std::string(control_text(w.control->mode)) + " data has no XIIDM transformer field");
  }
  if (std::fabs(t.star_vm - 1) > eps || std::fabs(t.star_va) > eps) {
    note(WriterKind::FieldDropped,
         "three winding transformer " + bq(*t.uid) + " star voltage has no XIIDM equipment field");
  }
}

void Writer::write_hvdc_line(const network::Hvdc& h, const ComponentId& id) {
  const auto* m = open_named(2, "iidm:hvdcLine", id, *h.uid);
  attr_num("r", *h.resistance_ohm, "HVDC line");
  attr_num("nominalV", *h.nominal_voltage_kv, "HVDC line");
  attr_raw("convertersMode",
           *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter
               ? "SIDE_1_RECTIFIER_SIDE_2_INVERTER"
               : "SIDE_1_INVERTER_SIDE_2_RECTIFIER");
  attr_num("activePowerSetpoint", h.pf, "HVDC line");
  // One maximum covers both directions, so the larger size is taken: a range of -200 to 150 gives
  // 200. `write_hvdc_lines` reports when that differs from the stated `pmax`.
  attr_num("maxP", std::max(std::fabs(h.pmin), std::fabs(h.pmax)), "HVDC line");
  attr("converterStation1", h.converter1->component.local_id());
  attr("converterStation2", h.converter2->component.local_id());
  end_simple(m, 2, "iidm:hvdcLine");
}

// ---------------------------------------------------------------------------
// Network body

// A stand-in substation for voltage levels that name none.
const network::Substation& fallback_substation() {
  static const network::Substation kFallback{
      *ComponentId::checked("substation", "kelvane-substation"), std::nullopt, std::nullopt, {}};
  return kFallback;
}

// The substations written, with the stand-in after them when a level
// written names none (noted).
std::vector<const network::Substation*> Writer::written_substations(const Filter& f) {
  const auto& h = *hier_;
  const network::Substation& kFallback = fallback_substation();
  std::vector<const network::Substation*> subs;
  bool fallback_present = false;
  for (const auto& s : h.substations) {
    if (!f(s.component)) continue;
    subs.push_back(&s);
    fallback_present = fallback_present || s.component == kFallback.component;
  }
  if (!fallback_present) {
    for (const auto& vl : h.voltage_levels) {
      if (!vl.substation && f(vl.component)) {
        subs.push_back(&kFallback);
        note(WriterKind::ValueDefaulted,
             "voltage levels without a substation were placed in `kelvane-substation`");
        break;
      }
    }
  }
  return subs;
}

// A substation: country, TSO, geographical tags, then its voltage levels
// and the transformers inside it.
void Writer::write_substation(const network::Substation* s, const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  const network::Substation& kFallback = fallback_substation();
  const auto* m = open_named(2, "iidm:substation", s->component, s->component.local_id());
  if (s->country) attr("country", *s->country);
  if (s->operator_) attr("tso", *s->operator_);
  if (!s->geographical_tags.empty()) {
    std::string tags;
    for (const auto& t : s->geographical_tags) {
      if (!tags.empty()) tags += ',';
      tags += t;
    }
    attr("geographicalTags", tags);
  }
  end_start();
  aliases_and_properties(m, 6);
  const auto number = s == &kFallback ? p_.fallback_substation
                                      : static_cast<std::size_t>(s - h.substations.data());
  for (std::size_t vi : p_.vls_by_substation.at(number)) {
    if (f(h.voltage_levels[vi].component)) voltage_level(vi, f);
  }
  for (std::size_t i : p_.transformers_by_substation.at(number)) {
    const auto& br = (*b.branches)[i];
    if (f("branch", *br.uid)) write_transformer(br, p_.plan(Table::branch, i));
  }
  for (std::size_t i : p_.transformers_3w_by_substation.at(number)) {
    const auto& t = (*b.transformers_3w)[i];
    if (f("transformer_3w", *t.uid)) write_three_winding(t, p_.plan(Table::transformer_3w, i));
  }
  close(2, "iidm:substation");
}

// The lines: every branch that is no tie line, boundary branch or
// transformer inside one substation; a transformer across substations is
// written as a line (noted).
void Writer::write_lines(const Filter& f) {
  const auto& b = use_->body();
  for (std::size_t i = 0; i < b.branches->size(); ++i) {
    const auto& br = (*b.branches)[i];
    if (!br.uid) continue;
    const RecordPlan& plan = p_.plan(Table::branch, i);
    // Tie lines and boundary branches are written through their own elements. `boundary_branch_`
    // stays empty when no branch was turned into a boundary line, hence the size test below.
    if (plan.has(RecordPlan::kTieLine) || plan.has(RecordPlan::kBoundaryBranch) ||
        !f("branch", *br.uid)) {
      continue;
    }
    if (i < boundary_branch_.size() && boundary_branch_[i]) continue;
    if (is_transformer(br)) {
      // Already written inside its substation. A transformer reaching here spans two of them, and
      // as a line it keeps its impedance but loses its ratio as a separate value, which the note
      // announces.
      if (p_.transformer_in_substation[i]) continue;
      note(WriterKind::ElementRelabeled,
           "transformer " + bq(*br.uid) +
               " is not contained by one substation and was emitted as a line");
    }
    write_line(br, plan);
  }
}

// HVDC lines whose stations are placed, with notes for what an hvdcLine
// cannot state (a floor on the active power, a dispatch cost).
void Writer::write_hvdc_lines(const Filter& f) {
  const auto& b = use_->body();
  for (std::size_t i = 0; i < b.hvdc->size(); ++i) {
    const auto& l = (*b.hvdc)[i];
    if (!l.uid) continue;
    // This comes before the filter and the placement test, so a line covered by the detailed DC
    // model is reported once per call of this method and gets no hvdcLine.
    if (p_.hvdc_in_detail[i]) {
      // The link is its converters and DC line segments, written with the
      // detailed DC model; an hvdcLine would state it twice.
      losses_.add(WriterKind::ElementRelabeled, "DC line", "converters",
                  "are converters of the detailed DC model, written instead of an hvdcLine; a "
                  "reading gives those converters and DC line segments, not the line",
                  *l.uid);
      continue;
    }
    const ComponentId id = make_id("hvdc", *l.uid);
    if (!f(id)) continue;
    if (p_.hvdc_unplaced[i]) {
      note(WriterKind::RecordDropped,
           "HVDC line " + bq(*l.uid) + " has a converter station that no voltage level holds");
      continue;
    }
    write_hvdc_line(l, id);
    if (p_.hvdc_from_grid[i]) {
      losses_.add(WriterKind::ElementRelabeled, "DC line", "converters",
                  "written as an hvdcLine with its two converter stations: its DC grid is "
                  "point-to-point, so the grid's DC nodes, grounds, lines and converters are not "
                  "written as the detailed DC model",
                  *l.uid);
    }
    if (!(l.pmax == std::max(std::fabs(l.pmin), std::fabs(l.pmax)))) {
      losses_.add(WriterKind::ValueSubstituted, "DC line", "pmax",
                  "written as the larger of |pmin| and |pmax|: an XIIDM hvdcLine states one "
                  "maxP for both directions",
                  *l.uid);
    }
    if (nonzero(l.pmin)) {
      note(WriterKind::FieldDropped, "HVDC line " + bq(*l.uid) +
                                         " states an active power floor (pmin) of " +
                                         message_number(l.pmin) +
                                         " MW; an XIIDM hvdcLine states `maxP` alone, so the "
                                         "floor reads back as 0");
    }
    if (l.cost) {
      note(WriterKind::FieldDropped,
           "HVDC line " + bq(*l.uid) + " dispatch cost has no XIIDM field");
    }
  }
}

// Areas: the first of one id, with the voltage levels of their buses as
// references (in level order); the swing bus and interchange tolerance have
// no area field.
void Writer::write_areas(const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  // Voltage levels by the areas of their buses, in level order.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> levels_of_area;
  if (!b.areas->empty() && p_.bus_pos.size() != 0) {
    for (std::size_t vi = 0; vi < h.voltage_levels.size(); ++vi) {
      for (BusNumber bus : h.voltage_levels[vi].buses) {
        const auto* at = p_.bus_pos.find(bus);
        if (!at) continue;
        auto& list = levels_of_area[(*b.buses)[*at].area];
        // A level's buses are handled one after the other, so comparing with the last entry is
        // enough to avoid repeats: buses in areas 1, 2 and 1 add the level once to each area.
        if (list.empty() || list.back() != vi) list.push_back(vi);
      }
    }
  }
  // Two areas of one number (or one id) would give a document whose reader
  // refuses the repeated identifier: the first is written.
  std::unordered_set<std::string> written_areas;
  for (const auto& a : *b.areas) {
    // An area without an id gets one from its number, "A7" for area 7. Two such areas with the
    // same number collide, and the second is dropped below.
    const std::string aid = a.uid ? *a.uid : "A" + std::to_string(a.number);
    auto id = ComponentId::checked("area", aid);
    if (!id || !f(*id)) continue;
    if (!written_areas.insert(aid).second) {
      note(WriterKind::RecordDropped,
           "area " + bq(aid) + " repeats the identifier of an area already written");
      continue;
    }
    const auto* m = p_.metadata_of(*id);
    open(2, "iidm:area");
    attr("id", aid);
    if (a.name) {
      attr("name", *a.name);
    } else if (m && m->name) {
      attr("name", *m->name);
    }
    if (!a.area_type) table_loss(kLossAreaType, aid);
    attr("areaType", a.area_type ? *a.area_type : std::string("ControlArea"));
    attr_num("interchangeTarget", a.net_interchange, "area");
    if (m && m->fictitious) attr_raw("fictitious", "true");
    end_start();
    aliases_and_properties(m, 6);
    // The lookup goes by area number, not by id. An area without buses has no entry and is written
    // without references.
    if (auto it = levels_of_area.find(a.number); it != levels_of_area.end()) {
      for (std::size_t vi : it->second) {
        open(4, "iidm:voltageLevelRef");
        attr("id", h.voltage_levels[vi].component.local_id());
        end_empty();
      }
    }
    close(2, "iidm:area");
    if (a.slack_bus) {
      note(WriterKind::FieldDropped, "area " + bq(aid) + " swing bus has no XIIDM area field");
    }
    if (nonzero(a.tolerance)) {
      note(WriterKind::FieldDropped,
           "area " + bq(aid) + " interchange tolerance has no XIIDM area field");
    }
  }
}

// The network's contents: the DC grid, substations, lines, tie lines, the
// three-winding transformers no substation holds (dropped), HVDC lines and
// areas.
void Writer::body(const Filter& f) {
  const auto& b = use_->body();
  const auto& h = *hier_;
  // Called once per subnetwork and once for the rest, with the filter selecting the records each
  // time. The notes made along the way follow this order.
  dc_elements(f);
  for (const auto* s : written_substations(f)) write_substation(s, f);
  write_lines(f);
  // A tie line whose halves are two lines of the network (a UCTE X-node
  // between them) reads back as one line.
  std::size_t split = 0;
  std::string first_split;
  for (const auto& t : h.tie_lines) {
    if (!f(t.component)) continue;
    // Counts the tie lines without a branch of their own. The id is stored for the first one, when
    // the counter is still 0.
    if (!t.calculation_branch && split++ == 0) first_split = t.component.local_id();
    const auto* m = open_named(2, "iidm:tieLine", t.component, t.component.local_id());
    attr("boundaryLineId1", t.boundary_line1.local_id());
    attr("boundaryLineId2", t.boundary_line2.local_id());
    end_simple(m, 2, "iidm:tieLine");
  }
  if (split > 0) {
    note(WriterKind::ElementRelabeled,
         std::to_string(split) +
             " tie line(s) of two lines at a node no voltage level holds written as XIIDM tie "
             "lines: a reading takes each as one line, its halves' impedances in series and "
             "their ratings and current ratings as its two sides' (first: " + bq(first_split) +
             ")");
  }
  for (std::size_t i = 0; i < b.transformers_3w->size(); ++i) {
    const auto& t = (*b.transformers_3w)[i];
    if (!t.uid) continue;
    // Transformers held by a substation were written there. What remains has no place in the
    // document, so it is reported and dropped.
    if (!f("transformer_3w", *t.uid) || p_.transformer_3w_in_substation[i]) continue;
    note(WriterKind::RecordDropped,
         "three winding transformer " + bq(*t.uid) + " is not contained by one substation");
  }
  write_hvdc_lines(f);
  write_areas(f);
}

std::optional<TxError> Writer::subnetwork(const network::Subnetwork& s) {
  const auto* m = p_.metadata_of(s.component);
  const auto& meta = s.case_metadata;
  open(2, "iidm:network");
  attr("id", s.component.local_id());
  name_attrs(m);
  attr("caseDate", meta && meta->case_date
                       ? case_date_text(*meta->case_date, "subnetwork " + bq(s.component.local_id()))
                       : "1970-01-01T00:00:00.000Z");
  attr_int("forecastDistance", meta && meta->forecast_distance ? *meta->forecast_distance : 0);
  attr("sourceFormat", meta && meta->source_model_format ? *meta->source_model_format : "Kelvane");
  attr("minimumValidationLevel", meta && meta->minimum_validation_level
                                     ? *meta->minimum_validation_level
                                     : "STEADY_STATE_HYPOTHESIS");
  end_start();
  aliases_and_properties(m, 4);
  // The set has to live until both `body` and `extensions` are done, because the filter merely
  // points to it. Extensions are written inside the subnetwork, next to the equipment they refer
  // to.
  IdSet members(s.components.begin(), s.components.end());
  const Filter f{Filter::Mode::inside, &members};
  body(f);
  if (auto e = extensions(f, 4)) return e;
  close(2, "iidm:network");
  return std::nullopt;
}

bool reference_has_branch(const BalancedNetwork& net) {
  for (const auto& b : *net->buses) {
    if (b.kind != network::BusType::ref) continue;
    const auto& branches = *net->branches;
    // Returns from inside the loop, so just the first reference bus is considered, as in the other
    // slack functions. An id is required because the slack reference must name the branch.
    return std::any_of(branches.begin(), branches.end(), [&](const network::Branch& br) {
      return br.uid && br.in_service && (br.from == b.id || br.to == b.id);
    });
  }
  return false;
}

std::optional<std::pair<ComponentId, BusNumber>> find_slack_terminal(const BalancedNetwork& net) {
  const network::Bus* ref = nullptr;
  for (const auto& b : *net->buses) {
    if (b.kind == network::BusType::ref) {
      ref = &b;
      break;
    }
  }
  if (!ref) return std::nullopt;
  std::optional<std::pair<ComponentId, BusNumber>> first;
  std::optional<std::pair<ComponentId, BusNumber>> found;
  bool invalid = false;
  // Goes through the tables in order of preference. Equipment in service ends the search; the
  // first one out of service is kept as a second choice. With a generator out of service and a
  // load in service at the bus, the load is chosen.
  auto scan = [&](std::string_view type, const auto& table) {
    for (const auto& r : table) {
      if (found || invalid) return;
      if (r.bus != ref->id || !r.uid) continue;
      auto id = ComponentId::checked(type, *r.uid);
      // An id that cannot form an identity ends the search without any result, even if a candidate
      // was already kept.
      if (!id) {
        invalid = true;
        return;
      }
      if (r.in_service) {
        found.emplace(*id, r.bus);
      } else if (!first) {
        first.emplace(*id, r.bus);
      }
    }
  };
  scan("generator", *net->generators);
  scan("storage", *net->storage);
  scan("load", *net->loads);
  scan("shunt", *net->shunts);
  if (invalid) return std::nullopt;
  return found ? found : first;
}

// Checks one control record against the active power range of its equipment. Finite values are
// required first, so that the comparisons below are meaningful; the bounds themselves are allowed.
std::optional<TxError> check_active_power_control(const std::string& id,
                                                  const network::ActivePowerControl& a, double pmin,
                                                  double pmax) {
  const std::string head = "cannot emit activePowerControl on " + bq(id) + ": ";
  const std::pair<const std::optional<double>*, const char*> finite[] = {
      {&a.droop_percent, "droop"},
      {&a.participation_factor, "participationFactor"},
      {&a.minimum_target_active_power_mw, "minTargetP"},
      {&a.maximum_target_active_power_mw, "maxTargetP"}};
  for (const auto& [v, name] : finite) {
    if (*v && !std::isfinite(**v)) return emit_error(head + "`" + name + "` is not finite");
  }
  if (a.participation_factor && *a.participation_factor < 0) {
    return emit_error(head + "participationFactor is negative");
  }
  auto outside = [&](const std::optional<double>& v, const char* name) -> std::optional<TxError> {
    if (v && (pmin > *v || *v > pmax)) {
      return emit_error(head + "`" + name + "` is outside equipment minP/maxP [" +
                        message_number(pmin) + ", " + message_number(pmax) + "]");
    }
    return std::nullopt;
  };
  if (auto e = outside(a.minimum_target_active_power_mw, "minTargetP")) return e;
  if (auto e = outside(a.maximum_target_active_power_mw, "maxTargetP")) return e;
  if (a.minimum_target_active_power_mw && a.maximum_target_active_power_mw &&
      *a.minimum_target_active_power_mw > *a.maximum_target_active_power_mw) {
    return emit_error(head + "minTargetP is greater than maxTargetP");
  }
  return std::nullopt;
}

// `n` is the depth: 2 in the network itself and 4 inside a subnetwork. An invalid control record
// stops the whole write, even though part of the text already exists; the caller then discards it.
std::optional<TxError> Writer::extensions(const Filter& f, int n) {
  const auto& b = use_->body();
  auto write = [&](const std::string& id, const network::ActivePowerControl& a) {
    open(n, "iidm:extension");
    attr("id", id);
    end_start();
    open(n + 2, "apc:activePowerControl");
    attr_bool("participate", a.participate);
    attr_opt_num("droop", a.droop_percent, "active power control");
    attr_opt_num("participationFactor", a.participation_factor, "active power control");
    attr_opt_num("maxTargetP", a.maximum_target_active_power_mw, "active power control");
    attr_opt_num("minTargetP", a.minimum_target_active_power_mw, "active power control");
    end_empty();
    close(n, "iidm:extension");
  };
  for (const auto& g : *b.generators) {
    if (!g.active_power_control) continue;
    const std::string id = g.uid.value_or("generator");
    if (!f("generator", id)) continue;
    if (auto e = check_active_power_control(id, *g.active_power_control, g.pmin, g.pmax)) return e;
    write(id, *g.active_power_control);
  }
  for (const auto& s : *b.storage) {
    if (!s.active_power_control) continue;
    const std::string id = s.uid.value_or("battery");
    if (!f("storage", id)) continue;
    if (auto e = check_active_power_control(id, *s.active_power_control, -s.charge_rating,
                                            s.discharge_rating)) {
      return e;
    }
    write(id, *s.active_power_control);
  }
  // The slack extension belongs to a voltage level, not to the equipment, so the level has to be
  // found from the equipment's end. The side is written for a branch alone; `slack_side_` is 0 for
  // an injection, whose single terminal is side 1.
  if (slack_ && f(slack_->first)) {
    const int side = slack_side_ ? slack_side_ : 1;
    if (auto vl = p_.level_of_end(slack_->first, side, slack_->second)) {
      open(n, "iidm:extension");
      attr("id", hier_->voltage_levels[*vl].component.local_id());
      end_start();
      open(n + 2, "slt:slackTerminal");
      attr("id", slack_->first.local_id());
      if (slack_side_) attr("side", slack_side_ == 1 ? "ONE" : "TWO");
      end_empty();
      close(n, "iidm:extension");
    }
  }
  return std::nullopt;
}

// A reference bus holding no injection (a load flow's slack at a node of
// lines only): the end of the first line or transformer written there in
// service, as pypowsybl's load flow names it.
void Writer::find_slack_branch() {
  // Completes what `header` left open and therefore needs the plans made by `prepare_emission`.
  // Branches written as tie lines or boundary lines are passed over, because their ids do not
  // appear as a line or transformer in the document.
  const auto& b = use_->body();
  const network::Bus* ref = nullptr;
  for (const auto& bus : *b.buses) {
    if (bus.kind == network::BusType::ref) {
      ref = &bus;
      break;
    }
  }
  if (!ref) return;
  for (std::size_t i = 0; i < b.branches->size(); ++i) {
    const auto& br = (*b.branches)[i];
    if (!br.uid || !br.in_service || (br.from != ref->id && br.to != ref->id)) continue;
    const RecordPlan& plan = p_.plan(Table::branch, i);
    if (plan.has(RecordPlan::kTieLine) || plan.has(RecordPlan::kBoundaryBranch) ||
        (i < boundary_branch_.size() && boundary_branch_[i])) {
      continue;
    }
    auto id = ComponentId::checked("branch", *br.uid);
    if (!id) return;
    slack_.emplace(*id, ref->id);
    // A branch with both ends at the reference bus is given side 1.
    slack_side_ = br.from == ref->id ? 1 : 2;
    return;
  }
}

// A bus of a node-breaker level that nothing connects to: XIIDM states a
// node only through what names it (a terminal, busbar section, switch or
// internal connection), so a reading, as pypowsybl's bus view, gives no bus
// for it.
void Writer::lone_node_breaker_buses() {
  if (!hier_) return;
  const auto& net = *use_;
  std::unordered_set<network::BusNumber> reached;
  // First gathers the buses that some equipment table names. Whatever stands on these needs no
  // further look, which for most networks ends the function at the test for an empty list.
  for (const auto& l : *net->loads) reached.insert(l.bus);
  for (const auto& g : *net->generators) reached.insert(g.bus);
  for (const auto& s : *net->storage) reached.insert(s.bus);
  for (const auto& s : *net->shunts) reached.insert(s.bus);
  for (const auto& s : *net->static_var_compensators) reached.insert(s.bus);
  for (const auto& b : *net->branches) reached.insert({b.from, b.to});
  for (const auto& s : *net->switches) reached.insert({s.from, s.to});
  for (const auto& h : *net->hvdc) reached.insert({h.from, h.to});
  for (const auto& t : *net->transformers_3w)
    for (const auto& w : t.windings) reached.insert(w.bus);
  std::vector<const network::Bus*> lone;
  for (const auto& b : *net->buses) {
    if (reached.count(b.id)) continue;
    const auto* level = p_.vl_of_bus.find(b.id);
    if (level && *level < hier_->voltage_levels.size() &&
        hier_->voltage_levels[*level].topology_kind == network::TopologyKind::node_breaker)
      lone.push_back(&b);
  }
  if (lone.empty()) return;
  // The nodes something names, and so the buses they stand for.
  std::unordered_set<network::ComponentId, network::ComponentIdHash> named;
  for (const auto& t : hier_->terminals)
    if (t.node) named.insert(*t.node);
  for (const auto& s : hier_->busbar_sections) named.insert(s.node);
  for (const auto& s : hier_->switches)
    for (const auto* end : {&s.endpoint1, &s.endpoint2})
      if (end->kind == network::TopologyEndpointKind::node) named.insert(end->component);
  for (const auto& c : hier_->internal_connections) named.insert({c.node1, c.node2});
  // A node named by a terminal, busbar section, switch or internal connection brings its bus back
  // on reading, so that bus is taken off the list of lone ones.
  for (const auto& n : hier_->connectivity_nodes)
    if (n.calculated_bus && named.count(n.component)) reached.insert(*n.calculated_bus);
  for (const auto* b : lone) {
    if (reached.count(b->id)) continue;
    losses_.add(WriterKind::RecordDropped, "bus", "count",
                "dropped on reading: nothing connects to it in its node-breaker voltage level, "
                "and XIIDM states a node only through the equipment, busbar section or switch "
                "at it",
                b->uid ? *b->uid : std::to_string(b->id));
  }
}

// What a read of the written document gives back for values that XIIDM
// states another way or not at all, after every other note: per-unit values
// on another system base, winding impedances on their own base, bus areas no
// area record holds, and non-finite active power limits.
void Writer::round_trip_losses() {
  // Runs last because it describes the finished document and relies on `p_` and the hierarchy. Its
  // findings go to the loss report, not to the notes.
  const auto& net = *use_;
  if (std::fabs(net->base_mva - 100.0) > 1e-9) {
    for (const auto& br : *net->branches) {
      if (!br.uid) continue;
      losses_.add(WriterKind::ValueSubstituted, "branch", "r, x, b, b_fr, b_to, g_fr, g_to",
                  "per unit on the system base read back on 100 MVA: XIIDM states ohms and "
                  "siemens and carries no MVA base",
                  *br.uid);
    }
  }
  for (const auto& br : *net->branches) report_zero_tap(br, "XIIDM", losses_);
  for (const auto& t : *net->transformers_3w) {
    if (!t.uid) continue;
    const bool other_base = std::any_of(t.z.begin(), t.z.end(), [](const network::Impedance& z) {
      return std::fabs(z.base_mva - 100.0) > 1e-9;
    });
    if (other_base || std::fabs(net->base_mva - 100.0) > 1e-9) {
      losses_.add(WriterKind::ValueSubstituted, "three-winding transformer", "z",
                  "restated on 100 MVA: XIIDM states winding impedances in ohms", *t.uid);
    }
  }
  std::unordered_set<std::uint64_t> area_numbers;
  for (const auto& a : *net->areas) area_numbers.insert(a.number);
  for (const auto& b : *net->buses) {
    // A reading gives area 1 to buses no area covers, so buses already in area 1 lose nothing.
    if (b.area == 1 || area_numbers.count(b.area)) continue;
    losses_.add_lazy(WriterKind::FieldDropped, "bus", "area",
                     "reads back as 1: XIIDM states a bus's area only as an area record listing "
                     "its voltage level, and no area record has this number",
                     [&] { return b.uid ? *b.uid : std::to_string(b.id); });
  }
  // A read makes a bus the reference when no slack terminal names one: the
  // bus of the first generator in service, else the first bus.
  if (!net->buses->empty() &&
      std::none_of(net->buses->begin(), net->buses->end(),
                   [](const network::Bus& b) { return b.kind == network::BusType::ref; })) {
    // Follows the reader's choice: the bus of the first generator in service, or else the first
    // bus of the table. The loop ends at that generator whether or not its bus is found.
    const network::Bus* chosen = &net->buses->front();
    for (const auto& g : *net->generators) {
      if (!g.in_service) continue;
      if (const auto* at = p_.bus_pos.find(g.bus)) chosen = &(*net->buses)[*at];
      break;
    }
    losses_.add(WriterKind::ValueSubstituted, "bus", "kind",
                "reads back as the reference: the network has no reference bus, and a read of "
                "XIIDM without a slack terminal makes one",
                chosen->uid ? *chosen->uid : std::to_string(chosen->id));
  }
  lone_node_breaker_buses();
  // A closed switch between two buses of a bus-breaker level joins them into
  // one calculation bus when read.
  for (const auto& sw : *net->switches) {
    // A switch with both ends on the same bus joins nothing. For the others two losses are
    // recorded: the switch itself, and the bus at its `to` end, which ceases to exist as a
    // separate bus.
    if (!sw.closed || sw.from == sw.to) continue;
    losses_.add_lazy(WriterKind::ValueCollapsed, "switch", "closed",
                     "read back as one bus: a closed XIIDM bus-breaker switch joins its two "
                     "buses into one calculation bus",
                     [&] { return sw.uid ? *sw.uid : std::to_string(sw.from) + "-" +
                                                         std::to_string(sw.to); });
    losses_.add_lazy(WriterKind::ValueCollapsed, "bus", "id",
                     "joined with the bus a closed switch connects it to: XIIDM reads the two as "
                     "one calculation bus",
                     [&] { return std::to_string(sw.to); });
  }
  for (const auto& g : *net->generators) {
    for (const auto& [name, value] :
         {std::pair<std::string_view, double>{"pmin", g.pmin}, {"pmax", g.pmax}}) {
      if (std::isfinite(value)) continue;
      losses_.add_lazy(WriterKind::NotANumber, "generator", name,
                       "not finite, written as the largest finite number",
                       [&] { return g.uid ? *g.uid : std::to_string(g.bus); });
    }
  }
}

std::string Writer::unique_id(const std::string& base) {
  // Gathers the ids at the first call. `rename_busbars` must have run before that, as the ids it
  // handed out are taken from `renamed_busbars_` here.
  if (taken_ids_.empty()) {
    auto take = [&](const network::ComponentId& id) { taken_ids_.emplace(id.local_id()); };
    for (const auto& s : hier_->substations) take(s.component);
    for (const auto& v : hier_->voltage_levels) take(v.component);
    for (const auto& b : hier_->busbar_sections) take(b.component);
    for (const auto& b : hier_->bus_breaker_buses) take(b.component);
    for (const auto& s : hier_->switches) take(s.component);
    for (const auto& x : hier_->terminals) take(x.equipment);
    for (const auto& [id, written] : renamed_busbars_) taken_ids_.insert(written);
  }
  std::string id = base;
  // The insertion itself is the test: it fails for an id in use, and then "-2", "-3" and so on are
  // tried. The id returned is already reserved.
  for (int k = 2; !taken_ids_.insert(id).second; ++k) id = base + "-" + std::to_string(k);
  return id;
}

void Writer::rename_busbars() {
  // Works in two steps: busbar sections are compared with the substation and voltage level ids
  // first, then all busbar ids are added so that a new name avoids those too. A section "S1"
  // clashing with a substation becomes "S1-busbar", or "S1-busbar-2" if that exists.
  std::unordered_set<std::string> taken;
  for (const auto& s : hier_->substations) taken.insert(std::string(s.component.local_id()));
  for (const auto& v : hier_->voltage_levels) taken.insert(std::string(v.component.local_id()));
  std::vector<const network::BusbarSection*> clashing;
  for (const auto& b : hier_->busbar_sections) {
    if (taken.count(std::string(b.component.local_id()))) clashing.push_back(&b);
  }
  if (clashing.empty()) return;
  for (const auto& b : hier_->busbar_sections) taken.insert(std::string(b.component.local_id()));
  std::string list;
  std::size_t shown = 0;
  for (const auto* b : clashing) {
    const std::string id(b->component.local_id());
    std::string fresh = id + "-busbar";
    for (int k = 2; taken.count(fresh); ++k) fresh = id + "-busbar-" + std::to_string(k);
    taken.insert(fresh);
    if (shown++ < 5) list += (list.empty() ? "" : ", ") + bq(id) + " as " + bq(fresh);
    renamed_busbars_.emplace(id, std::move(fresh));
  }
  if (clashing.size() > 5) list += ", ...";
  note(WriterKind::ElementRelabeled,
       std::to_string(clashing.size()) +
           " busbar section id(s) equal to a substation's or voltage level's id were written "
           "with a suffix, XIIDM identities being unique within the document: " + list);
}

TxResult<XiidmOutput> Writer::run() {
  // Completion comes first because everything afterwards reads `use_`. Validation follows on the
  // completed network, so the filled-in values are checked as well.
  if (auto e = complete()) return *e;
  if (auto e = use_->validated() ? std::nullopt : network::validate_network(*use_, "network")) {
    return emit_error("network validation failed before XIIDM emission: " + e->display());
  }
  system_notes();
  dc_line_notes();
  if (auto e = check_hvdc()) return *e;
  header();
  const auto& detail = (*use_)->detailed_connectivity;
  // The source's hierarchy is kept if it has voltage levels or if there are no buses to derive one
  // from. In the second case `checks` refuses the document when there are no levels either.
  const bool retained = detail && ((*use_)->buses->empty() || !(*detail)->voltage_levels.empty());
  std::optional<HierarchySurvey> survey;
  // Where the DC fields' notes go, written once the grids reduced to
  // hvdcLines are known.
  std::optional<std::size_t> dc_notes_at;
  if (retained) {
    survey = survey_hierarchy(*use_, **detail);
    if (auto e = summarize_dropped_fields(**detail, *survey, notes_)) return *e;
    // Remembers the place in the notes. The text of the DC notes depends on which grids become
    // hvdcLines, known only after the preparation, but they belong with the other notes on dropped
    // fields.
    dc_notes_at = notes_.size();
    if (auto merged = merge_transformer_substations(*use_, **detail, *survey, notes_)) {
      own_ = std::move(*merged);
      hier_ = &own_;
    } else {
      hier_ = &**detail;
    }
    note_boundary_end_admittance(*use_, *hier_, notes_);
    if (auto opened = boundary_lines_from_open_ends(*use_, *hier_, boundary_branch_, notes_)) {
      // The function has returned a complete new hierarchy, so replacing `own_` is allowed even
      // when `hier_` pointed to it. The survey describes the records of a hierarchy and is made
      // again for the new one.
      own_ = std::move(*opened);
      hier_ = &own_;
      survey = survey_hierarchy(*use_, *hier_);
    }
    note_boundary_buses(*use_, *hier_, notes_);
    if (auto held = levels_for_unheld_buses(*use_, *hier_, boundary_branch_, notes_)) {
      own_ = std::move(*held);
      hier_ = &own_;
      survey = survey_hierarchy(*use_, *hier_);
    }
  } else {
    note(WriterKind::ValueDefaulted,
         "the network has no complete substation or voltage level hierarchy; XIIDM hierarchy was "
         "derived from buses");
    auto derived = derive_hierarchy(*use_, notes_);
    if (!derived.ok()) return std::move(derived).error();
    own_ = std::move(derived).value();
    if (detail) {
      // The derived hierarchy knows buses and levels alone. The omission and metadata records of
      // the source are carried over so that names, aliases and omitted fields of the equipment
      // still reach the document.
      own_.omitted_fields = (*detail)->omitted_fields;
      own_.component_metadata = (*detail)->component_metadata;
    }
    hier_ = &own_;
  }
  if (auto e = checks()) return *e;
  // A survey exists on the retained path and is handed over; a derived hierarchy is surveyed here.
  // From this point on `p_` borrows from the hierarchy, which must stay unchanged.
  auto prepared = survey ? prepare_emission(*use_, *hier_, retained, std::move(*survey), boundary_branch_)
                         : prepare_emission(*use_, *hier_, retained, survey_hierarchy(*use_, *hier_), boundary_branch_);
  if (!prepared.ok()) return std::move(prepared).error();
  p_ = std::move(prepared).value();
  if (slack_branch_) find_slack_branch();
  if (dc_notes_at) {
    std::vector<Diagnostic> dc_notes;
    summarize_dc_fields(**detail, p_, use_->body(), dc_notes);
    // The position is bounded by the current number of notes, so the insertion point stays within
    // the list.
    const std::size_t at = std::min(*dc_notes_at, notes_.size());
    notes_.insert(notes_.begin() + static_cast<std::ptrdiff_t>(at),
                  std::make_move_iterator(dc_notes.begin()), std::make_move_iterator(dc_notes.end()));
  }
  // The detailed DC model is checked once the point-to-point grids written
  // as hvdcLines are known: their elements are not written.
  if (auto e = check_dc_model()) return *e;
  if (json_) {
    // JSON states each name with its quotes, colon and indentation: half as
    // long again as XML, and the room is reserved only.
    const std::size_t room = text_estimate() / 2 * 3;
    if (room > out_.capacity()) core::memory::reserve_table(out_, room);
  } else {
    xml_.reserve(text_estimate());
  }
  placement_notes();
  // Has to come before the body, which writes the busbar sections and the references to them, and
  // before the first call of `unique_id`.
  rename_busbars();
  if (retained) {
    std::string name = (*use_)->name;
    if (name.empty()) name = std::string(default_network_id());
    const ComponentId self = make_id("balanced_network", name);
    aliases_and_properties(p_.metadata_of(self), 2);
    IdSet members;
    for (const auto& s : hier_->subnetworks) {
      // Subnetworks must hang directly under this network, and a component may belong to one of
      // them at most. Otherwise the filters would write an element twice or at the wrong level, so
      // both cases stop the write.
      if (!(s.parent == self)) {
        return emit_error("subnetwork " + bq(s.component.local_id()) +
                          " is not contained directly by " + bq(self.text()));
      }
      for (const auto& c : s.components) {
        if (!members.insert(c).second) {
          return emit_error("component " + bq(c.text()) +
                            " belongs to more than one XIIDM subnetwork");
        }
      }
    }
    for (const auto& s : hier_->subnetworks) {
      if (auto e = subnetwork(s)) return *e;
    }
    // Without members the filter lets everything pass and skips building identities. Otherwise
    // this call writes what the subnetworks above did not.
    const Filter f{members.empty() ? Filter::Mode::all : Filter::Mode::outside, &members};
    body(f);
    if (auto e = extensions(f, 2)) return *e;
  } else {
    body(Filter{});
    if (auto e = extensions(Filter{}, 2)) return *e;
  }
  close(0, "iidm:network");
  // The counters behind this and the notes below are filled while the elements are written, so
  // none of these notes can be made before the root element is closed.
  table_notes();
  if (unlimited_permanent_) {
    note(WriterKind::ValueSubstituted,
         std::to_string(unlimited_permanent_) +
             " branch rating(s) without a normal rate (rate_a 0, unlimited) but with rate_b or "
             "rate_c were written with the XIIDM permanentLimit 1.7976931348623157E308, which "
             "reads back as that rate_a");
  }
  if (negative_ratings_) {
    note(WriterKind::FieldDropped,
         std::to_string(negative_ratings_) +
             " negative rating(s) were left out: XIIDM loading limits are not negative");
  }
  if (unclean_texts_) {
    const std::string samples = tally_samples(unclean_samples_, unclean_texts_);
    note(WriterKind::ValueSubstituted,
         std::to_string(unclean_texts_) +
             " text(s) held bytes an XML document cannot carry (invalid UTF-8 or control "
             "characters); each was written as U+FFFD: " +
             samples);
  }
  if (non_finite_) {
    const std::string samples = tally_samples(non_finite_samples_, non_finite_);
    note(WriterKind::NotANumber, std::to_string(non_finite_) +
                                     " non-finite value(s) were written as the largest finite "
                                     "number or 0, or left out: " +
                                     samples);
  }
  if (out_at_node_) {
    const std::string samples = tally_samples(out_at_node_samples_, out_at_node_);
    note(WriterKind::ValueSubstituted,
         std::to_string(out_at_node_) +
             " terminal(s) of equipment out of service (in_service false) stand at node-breaker "
             "nodes: XIIDM tells a node-breaker terminal's connection by its switches alone, so "
             "each reads back in service where closed switches join its node to a bus: " +
             samples);
  }
  if (lone_busbars_) {
    const std::string samples = tally_samples(lone_busbar_samples_, lone_busbars_);
    note(WriterKind::ValueDefaulted,
         std::to_string(lone_busbars_) +
             " bus(es) of node breaker voltage levels hold equipment in service but no busbar "
             "section with a feeder nor a branch end with another feeder, which an IIDM reading "
             "takes as no bus, its equipment disconnected; each was given a fictitious busbar "
             "section of its own (`<node>_busbar`) at a new node joined to the bus by an "
             "internal connection, which a reading gives back as one more busbar section each "
             "(their `count`): " +
             samples);
  }
  round_trip_losses();
  // Takes the text and the notes out of the object. `stream` and `losses` can still be read
  // afterwards, which the functions below rely on.
  return XiidmOutput{json_ ? std::move(out_) : xml_.take(), std::move(notes_)};
}

}  // namespace

TxResult<XiidmOutput> xiidm_write(const BalancedNetwork& net, LossReport& losses) {
  Writer w(net, false);
  auto out = w.run();
  // The caller's report is added to only when the write succeeds, so a refused document leaves no
  // losses behind.
  if (out.ok()) losses.append(w.losses());
  return out;
}

TxResult<XiidmOutput> xiidm_write(const BalancedNetwork& net) {
  // For callers without a loss report of their own: the report is made here and its entries are
  // added to the notes of the result.
  return with_losses_rendered(codes::EMIT_XIIDM_FAMILY, &XiidmOutput::notes,
                              [&](LossReport& losses) { return xiidm_write(net, losses); });
}

TxResult<XiidmOutput> jiidm_write_direct(const BalancedNetwork& net, bool& regrouped,
                                         LossReport& losses) {
  Writer w(net, true);
  auto out = w.run();
  // Set before the result is looked at, so the caller gets the stream's state even when the write
  // fails.
  regrouped = w.stream().regrouped();
  if (!out.ok()) return out;
  // The stream keeps its own error, which `run` does not look at. It must be tested here, or an
  // incomplete JSON text would be returned as a success.
  if (w.stream().error()) return *w.stream().error();
  losses.append(w.losses());
  return out;
}

}  // namespace kelvane::tx::format::iidm
