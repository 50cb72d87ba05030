/*
 * Reads the header line of a RAW text and tracks which section the records after each terminator
 * line belong to. `initial_section_state` gives the start, and `apply_terminator` then moves the
 * shared `SectionState` on, using the names in the line where it has them and otherwise the
 * section order of the revision. Every lookup compares upper-case names literally, so the order
 * tables, the begin names and `order_name` have to agree in spelling. The `note_` functions turn
 * the state, or a short revision 32 record, into findings and leave the state unchanged.
 */
#include "tx/format/psse/structure.hpp"

#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/psse/numbers.hpp"

namespace kelvane::tx::format::psse {

namespace text = core::text;
namespace codes = core::diagnostic::codes;

namespace {

// The position of a name here is the `order_index` of the section state, so inserting or moving an
// entry changes where a terminator without a name leads. Revision 32 uses this table too.
constexpr std::array<std::string_view, 19> kOrder33{"BUS",
                                                    "LOAD",
                                                    "FIXED SHUNT",
                                                    "GENERATOR",
                                                    "BRANCH",
                                                    "TRANSFORMER",
                                                    "AREA",
                                                    "TWO-TERMINAL DC",
                                                    "VSC DC LINE",
                                                    "IMPEDANCE CORRECTION",
                                                    "MULTI-TERMINAL DC",
                                                    "MULTI-SECTION LINE",
                                                    "ZONE",
                                                    "INTER-AREA TRANSFER",
                                                    "OWNER",
                                                    "FACTS DEVICE",
                                                    "SWITCHED SHUNT",
                                                    "GNE DEVICE",
                                                    "INDUCTION MACHINE"};
// SYSTEM-WIDE in front shifts every later section by one against the revision 33 table: BUS is 1
// here and 0 there.
constexpr std::array<std::string_view, 21> kOrder34{"SYSTEM-WIDE",
                                                    "BUS",
                                                    "LOAD",
                                                    "FIXED SHUNT",
                                                    "GENERATOR",
                                                    "BRANCH",
                                                    "TRANSFORMER",
                                                    "AREA",
                                                    "TWO-TERMINAL DC",
                                                    "VSC DC LINE",
                                                    "IMPEDANCE CORRECTION",
                                                    "MULTI-TERMINAL DC",
                                                    "MULTI-SECTION LINE",
                                                    "ZONE",
                                                    "INTER-AREA TRANSFER",
                                                    "OWNER",
                                                    "FACTS DEVICE",
                                                    "SWITCHED SHUNT",
                                                    "GNE DEVICE",
                                                    "INDUCTION MACHINE",
                                                    "SUBSTATION"};
// SYSTEM SWITCHING DEVICE comes in at 6, between BRANCH at 5 and TRANSFORMER at 7; in the revision
// 34 table TRANSFORMER is at 6.
constexpr std::array<std::string_view, 22> kOrder35{"SYSTEM-WIDE",
                                                    "BUS",
                                                    "LOAD",
                                                    "FIXED SHUNT",
                                                    "GENERATOR",
                                                    "BRANCH",
                                                    "SYSTEM SWITCHING DEVICE",
                                                    "TRANSFORMER",
                                                    "AREA",
                                                    "TWO-TERMINAL DC",
                                                    "VSC DC LINE",
                                                    "IMPEDANCE CORRECTION",
                                                    "MULTI-TERMINAL DC",
                                                    "MULTI-SECTION LINE",
                                                    "ZONE",
                                                    "INTER-AREA TRANSFER",
                                                    "OWNER",
                                                    "FACTS DEVICE",
                                                    "SWITCHED SHUNT",
                                                    "GNE DEVICE",
                                                    "INDUCTION MACHINE",
                                                    "SUBSTATION"};

// Names a terminator may announce after BEGIN, per modelled section.
struct BeginName {
  std::string_view name;
  RawSection section;
};
// Several spellings may map to one section, for example GEN and GENERATOR. A section of the order
// tables that has no entry here, such as ZONE or OWNER, reads as Unrecognized and is carried by
// its name instead.
constexpr std::array<BeginName, 22> kBeginNames{{
    {"BUS", RawSection::Bus},
    {"LOAD", RawSection::Load},
    {"FIXED SHUNT", RawSection::FixedShunt},
    {"GENERATOR", RawSection::Generator},
    {"GEN", RawSection::Generator},
    {"BRANCH", RawSection::Branch},
    {"SYSTEM SWITCHING DEVICE", RawSection::SystemSwitchingDevice},
    {"TRANSFORMER", RawSection::Transformer},
    {"AREA", RawSection::Area},
    {"AREA INTERCHANGE", RawSection::Area},
    {"TWO-TERMINAL DC", RawSection::TwoTerminalDc},
    {"TWO TERMINAL DC", RawSection::TwoTerminalDc},
    {"2-TERMINAL DC", RawSection::TwoTerminalDc},
    {"2 TERMINAL DC", RawSection::TwoTerminalDc},
    {"VSC DC LINE", RawSection::VscDc},
    {"VSC DC", RawSection::VscDc},
    {"VOLTAGE SOURCE CONVERTER", RawSection::VscDc},
    {"VOLTAGE SOURCE CONVERTER DC LINE", RawSection::VscDc},
    {"FACTS DEVICE", RawSection::Facts},
    {"FACTS CONTROL DEVICE", RawSection::Facts},
    {"SWITCHED SHUNT", RawSection::SwitchedShunt},
    {"", RawSection::Unrecognized},
}};

// Expects the name trimmed and in upper case, as `between` delivers it from an upper-case copy;
// the comparison is exact.
RawSection section_of_begin_name(std::string_view name) {
  if (name.empty()) return RawSection::Unrecognized;
  for (const auto& b : kBeginNames)
    if (b.name == name) return b.section;
  return RawSection::Unrecognized;
}

// The section a terminator announces by naming the one it ends.
RawSection successor_of(std::string_view ended, std::uint32_t revision) {
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names)
      if (n == ended) return true;
    return false;
  };
  if (is({"SYSTEM-WIDE"})) return RawSection::Bus;
  if (is({"BUS"})) return RawSection::Load;
  if (is({"LOAD"})) return RawSection::FixedShunt;
  if (is({"FIXED SHUNT", "FIXED BUS SHUNT"})) return RawSection::Generator;
  if (is({"GENERATOR", "GEN"})) return RawSection::Branch;
  // Revision 35 alone has a section between the branches and the transformers, so the same END OF
  // BRANCH line leads to different places depending on the revision.
  if (is({"BRANCH", "NON TRANSFORMER BRANCH", "NON-TRANSFORMER BRANCH"}))
    return revision == 35 ? RawSection::SystemSwitchingDevice : RawSection::Transformer;
  if (is({"SYSTEM SWITCHING DEVICE"})) return RawSection::Transformer;
  if (is({"TRANSFORMER", "TRANSFORMER BRANCH"})) return RawSection::Area;
  if (is({"AREA", "AREA INTERCHANGE"})) return RawSection::TwoTerminalDc;
  // The VSC section has no line of its own below: the order continues with IMPEDANCE CORRECTION,
  // which has no `RawSection` value to return.
  if (is({"TWO-TERMINAL DC", "TWO TERMINAL DC", "2-TERMINAL DC", "2 TERMINAL DC"}))
    return RawSection::VscDc;
  if (is({"FACTS DEVICE", "FACTS CONTROL DEVICE"})) return RawSection::SwitchedShunt;
  // Not an error: the caller then looks the ended name up in the revision's order and takes the
  // entry after it.
  return RawSection::Unrecognized;
}

// The name a modelled section has in the revision order.
std::string_view order_name(RawSection s) {
  // Each text has to match its order table entry letter for letter, or `order_index_of` gives -1
  // and a following terminator without a name can no longer find its place. The aliases of the
  // begin names must not appear here.
  switch (s) {
    case RawSection::Bus:
      return "BUS";
    case RawSection::Load:
      return "LOAD";
    case RawSection::FixedShunt:
      return "FIXED SHUNT";
    case RawSection::Generator:
      return "GENERATOR";
    case RawSection::Branch:
      return "BRANCH";
    case RawSection::SystemSwitchingDevice:
      return "SYSTEM SWITCHING DEVICE";
    case RawSection::Transformer:
      return "TRANSFORMER";
    case RawSection::Area:
      return "AREA";
    case RawSection::TwoTerminalDc:
      return "TWO-TERMINAL DC";
    case RawSection::VscDc:
      return "VSC DC LINE";
    case RawSection::Facts:
      return "FACTS DEVICE";
    case RawSection::SwitchedShunt:
      return "SWITCHED SHUNT";
    case RawSection::SystemWide:
      return "SYSTEM-WIDE";
    case RawSection::Unrecognized:
      return "";
  }
  return "";
}

// Gives -1 for an empty name and for a section the revision lacks, such as SUBSTATION in revision
// 33. Callers treat -1 as "no place in the order".
int order_index_of(std::string_view name, std::uint32_t revision) {
  if (name.empty()) return -1;
  const auto order = section_order(revision);
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == name) return static_cast<int>(i);
  return -1;
}

// The trimmed text between `after` (first found of the two openers) and the
// next " DATA" in an upper-case copy, or nothing.
std::optional<std::string> between(std::string_view upper,
                                   std::initializer_list<std::string_view> openers) {
  // The openers are tried in list order, not by their position in the line. With "0 / END OF BUS
  // DATA, BEGIN LOAD DATA" and the opener "BEGIN ", the search for " DATA" starts after the
  // opener, so the result is LOAD and not BUS.
  for (std::string_view opener : openers) {
    const std::size_t at = upper.find(opener);
    if (at == std::string_view::npos) continue;
    const std::size_t from = at + opener.size();
    const std::size_t end = upper.find(" DATA", from);
    // An opener without a closing " DATA" ends the search, and the remaining openers are not
    // tried. In `apply_terminator` such a line can still be resolved through its END OF part.
    if (end == std::string_view::npos) return std::nullopt;
    // Returned as a copy because the callers pass a view of a local upper-case string.
    return std::string(text::trim(upper.substr(from, end - from)));
  }
  return std::nullopt;
}

// A missing field is quoted as empty text, so a message can be built even for a record without
// fields.
std::string quoted_field(const Fields& f, std::size_t index) {
  return text::quoted(index < f.size() ? f[index].view() : std::string_view());
}

}  // namespace

// The spans point at constants with static storage and stay valid for the whole run. Anything
// below 34 takes the revision 33 order.
std::span<const std::string_view> section_order(std::uint32_t revision) {
  if (revision >= 35) return kOrder35;
  if (revision == 34) return kOrder34;
  return kOrder33;
}

// Expects text that is already trimmed: a line of blanks counts as empty only after trimming. The
// empty test has to come first, since `front()` on an empty view is undefined.
bool is_skipped_line(std::string_view trimmed) {
  return trimmed.empty() || trimmed.front() == '@';
}

std::size_t find_substation_word(std::string_view text, std::size_t from) {
  // The word is all letters: clearing bit 5 upper-cases a byte exactly when
  // it is that letter in either case.
  constexpr std::string_view kWord = "SUBSTATION";
  constexpr std::size_t npos = std::string_view::npos;
  const auto same = [](char a, char b) { return (static_cast<unsigned char>(a) & 0xDF) == b; };
  // The length is tested first because the subtraction is unsigned and would wrap for a text
  // shorter than the word.
  if (text.size() < kWord.size() || from > text.size() - kWord.size()) return npos;
  const std::size_t last = text.size() - kWord.size();  // the last place the word fits
  const auto word_at = [&](std::size_t i) {
    // Starts at the second letter; both callers have already matched the S.
    std::size_t k = 1;
    while (k < kWord.size() && same(text[i + k], kWord[k])) ++k;
    return k == kWord.size();
  };
  std::size_t i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time for the places of an S or s.
  const __m128i fold = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i letter = _mm_set1_epi8('S');
  // A block needs sixteen readable bytes, which is a stricter limit than the word fitting. In a
  // text of 20 bytes `last` is 10, so one block covers all candidates; in a text of 15 bytes no
  // block runs and the plain loop below does the work.
  for (; i + 16 <= text.size() && i <= last; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, fold), letter)));
    // The lowest set bit is the earliest byte, and `m &= m - 1` clears it, so matches are tested
    // from left to right and the first one is returned.
    for (; m != 0; m &= m - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(m));
      // A block can reach past `last`; the test of `at` keeps `word_at` from reading beyond the
      // text.
      if (at <= last && word_at(at)) return at;
    }
  }
#endif
  // Finishes the bytes the blocks left over, or scans the whole range where SSE2 is not available.
  for (; i <= last; ++i)
    if (same(text[i], 'S') && word_at(i)) return i;
  return npos;
}

TxResult<std::uint32_t> check_revision(const Fields& header) {
  // A missing or empty REV field is not an error: the header then counts as revision 33.
  if (header.size() < 3 || header[2].view().empty()) return std::uint32_t{33};
  const std::string_view t = header[2].view();
  const std::optional<double> v = parse_number(t);
  if (v) {
    // The comparison is on the exact number, without rounding, so 33.5 is refused rather than read
    // as 33.
    for (std::uint32_t r : {32u, 33u, 34u, 35u})
      if (*v == static_cast<double>(r)) return r;
  }
  return raw_error("header REV " + text::quoted(t) +
                   " is not a supported revision; expected integral 32, 33, 34, or 35");
}

// Checks SBASE, then the revision, then BASFRQ, and returns the first error it meets. SBASE is
// required, while an absent or empty BASFRQ leaves the default of `RawHeader` in place.
TxResult<RawHeader> read_header(const Fields& header) {
  RawHeader h;
  if (header.size() < 2 || header[1].view().empty()) return raw_error("missing SBASE in header");
  const std::optional<double> sbase = parse_number(header[1].view());
  if (!sbase) return raw_error("header SBASE is not a number");
  // Written as a negated comparison so that NaN fails as well; `*sbase <= 0.0` would let it
  // through to the next test.
  if (!(*sbase > 0.0) || !std::isfinite(*sbase))
    return raw_error("header SBASE must be positive and finite, got " +
                     number_text(*sbase, kPlainNumber));
  h.sbase = *sbase;
  auto rev = check_revision(header);
  if (!rev) return std::move(rev).error();
  h.revision = rev.value();
  if (header.size() >= 6 && !header[5].view().empty()) {
    const std::string_view t = header[5].view();
    const std::optional<double> f = parse_number(t);
    if (!f) return raw_error("header BASFRQ " + text::quoted(t) + " is not a number");
    if (!(*f > 0.0) || !std::isfinite(*f))
      return raw_error("header BASFRQ must be positive and finite when present, got " +
                       number_text(*f, kPlainNumber));
    h.basfrq = *f;
  }
  return h;
}

// The first line that is not skipped is taken as the header, and its REV field decides. A text of
// blank and '@' lines gives the same error as an empty one.
TxResult<std::uint32_t> raw_revision(std::string_view t) {
  LineCursor cursor{t, 0};
  while (auto line = next_line(cursor)) {
    const std::string_view trimmed = text::trim(line->text);
    if (is_skipped_line(trimmed)) continue;
    return check_revision(split_fields(trimmed));
  }
  return raw_error("empty file");
}

// Answers only from what the line says comes next. Unlike `apply_terminator` it draws nothing from
// an END OF part or from the section order. The name comes back in upper case.
std::optional<std::string> next_section_name(std::string_view trimmed_line) {
  const std::string upper = text::ascii_upper(trimmed_line);
  return between(upper, {"BEGIN ", "START OF "});
}

SectionState initial_section_state(std::uint32_t revision) {
  SectionState s;
  // The place is BUS even where the order begins with SYSTEM-WIDE: index 0 up to revision 33,
  // index 1 from 34 on. `apply_terminator` corrects for this when the first terminator turns out
  // to close system-wide data.
  s.order_index = order_index_of("BUS", revision);
  return s;
}

namespace {

// The section state after a terminator that led to `next` at `index`, with
// `name` the section it named (or the next of the order).
template <class Name>
void enter_section(SectionState& state, RawSection next, int index, Name&& name) {
  // The name is kept for an unrecognized section alone. The cached call passes a constant name,
  // which is copied, and the final call passes its own, which is moved.
  if (next == RawSection::Unrecognized && name && !name->empty()) {
    state.unrecognized_name = *std::forward<Name>(name);
  } else {
    state.unrecognized_name.reset();
  }
  state.section = next;
  state.order_index = index;
  // From here on a terminator without a name ends the bus section itself, not the system-wide data
  // before it.
  if (next == RawSection::Bus) state.explicit_bus = true;
}

}  // namespace

void apply_terminator(SectionState& state, std::string_view trimmed_line, std::uint32_t revision,
                      bool bus_read) {
  // A line that names its section leads where it led before, whatever the
  // state: the revision is the same throughout a read.
  for (const SectionState::NamedTerminator& seen : state.named_terminators)
    if (!seen.line.empty() && seen.line == trimmed_line) {
      enter_section(state, seen.next, seen.index, seen.name);
      return;
    }
  const std::string upper = text::ascii_upper(trimmed_line);
  std::optional<std::string> name = between(upper, {"BEGIN ", "START OF "});
  RawSection next = RawSection::Unrecognized;
  int index = -1;
  // Tracked apart from `name`, which stays empty when an END OF line leads straight to a modelled
  // section; such a line still belongs in the cache.
  bool named = name.has_value();
  if (name) {
    next = section_of_begin_name(*name);
    // An alias is turned into the order's own spelling first: GEN is looked up as GENERATOR. A
    // name without a section value is looked up as it stands, so ZONE gets index 12 in revision
    // 33.
    index = order_index_of(next != RawSection::Unrecognized ? order_name(next) : *name, revision);
  } else if (std::optional<std::string> ended = between(upper, {"END OF "})) {
    named = true;
    next = successor_of(*ended, revision);
    if (next != RawSection::Unrecognized) {
      index = order_index_of(order_name(next), revision);
    } else if (const int at = order_index_of(*ended, revision); at >= 0) {
      // An ended section of the revision's order without a modelled
      // successor: the next section of the order follows.
      const auto order = section_order(revision);
      // In revision 33, END OF VSC DC LINE DATA is at 8 and leads to 9, IMPEDANCE CORRECTION,
      // unrecognized but named. END OF OWNER DATA leads to FACTS DEVICE, which is modelled. After
      // the last section the index stays -1 and no name is set.
      if (static_cast<std::size_t>(at) + 1 < order.size()) {
        index = at + 1;
        name = std::string(order[static_cast<std::size_t>(index)]);
        next = section_of_begin_name(*name);
      }
    }
  } else {
    // A terminator that names no section: the next one of the order.
    int at = state.order_index;
    // With revision 34, the state starts at index 1. A bare 0 before any bus record closes the
    // system-wide data: `at` becomes 0 and the result is BUS. The next bare 0 starts from 1 and
    // leads to LOAD. If bus records came before the first 0, it leads to LOAD at once.
    if (revision >= 34 && (state.section == RawSection::SystemWide ||
                           (state.section == RawSection::Bus && !state.explicit_bus && !bus_read)))
      at = 0;  // the system-wide data ends
    const auto order = section_order(revision);
    // Once the index is -1, further terminators without a name stay at -1 and unrecognized; it
    // takes a line that names a section to find a place again.
    if (at >= 0 && static_cast<std::size_t>(at) + 1 < order.size()) {
      index = at + 1;
      name = std::string(order[static_cast<std::size_t>(index)]);
      next = section_of_begin_name(*name);
    }
  }
  // Only lines with a name are remembered, since their outcome depends on the text and the
  // revision alone. A bare 0 depends on the current place and has to be worked out each time. When
  // the slots are full, the oldest one is overwritten.
  if (named && !trimmed_line.empty()) {
    SectionState::NamedTerminator& seen =
        state.named_terminators[state.next_named++ % state.named_terminators.size()];
    seen.line.assign(trimmed_line);
    seen.next = next;
    seen.index = index;
    // Has to be a copy made before the call below moves `name` away.
    seen.name = name;
  }
  enter_section(state, next, index, std::move(name));
}

// Does not itself look for the closing Q line or a final terminator, though the message states
// that both are absent; the caller has to have established that.
void note_text_ends_in_section(const SectionState& state, std::uint32_t revision,
                               std::string_view text, collect::FindingCollector& collector) {
  std::string name;
  if (state.section == RawSection::SystemWide) {
    name = "SYSTEM-WIDE";
  } else if (state.section == RawSection::Unrecognized) {
    if (!state.unrecognized_name) return;  // after the last section, or one no terminator named
    name = *state.unrecognized_name;
  } else {
    const auto order = section_order(revision);
    // A section without a place in the revision's order has no name to report, so nothing is
    // noted.
    if (state.order_index < 0 || static_cast<std::size_t>(state.order_index) >= order.size())
      return;
    name = order[static_cast<std::size_t>(state.order_index)];
  }
  // Lines as a reader counts them: a final line feed opens no further line.
  std::size_t lines = 0;
  for (const char c : text) lines += c == '\n';
  // "a\nb" and "a\nb\n" both count as 2 lines, and an empty text as 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  std::string m = "PSS/E text ends at line ";
  m += std::to_string(lines);
  m += " inside the ";
  m += name;
  m += " section, before its terminator record 0 and without the closing Q line; the case "
       "may be cut short: the records before the end are read";
  collect::push_finding(collector, codes::READ_PSSE_SOURCE_MALFORMED, std::move(m));
}

void note_unsupported_sections(const SectionState& state, std::uint32_t revision,
                               bool substation_block_read, collect::FindingCollector& collector) {
  // One finding per entry of the tally, with the number of record lines counted for that name.
  for (const auto& [name, count] : state.tally) {
    // Substation records that were read as a block are not reported as unsupported; the prefix
    // test also covers longer names that begin with the word.
    if (substation_block_read && revision >= 34 && name.starts_with("SUBSTATION")) continue;
    std::string m = "PSS/E ";
    m += name;
    m += " section (";
    m += std::to_string(count);
    m += " record line(s)) is not modeled: ";
    m += revision == 32
             ? "retained only in the module source; fresh output uses revision 33 or later and "
               "drops it"
             : "preserved only in a same-format .raw echo, dropped on any other write";
    collect::push_finding(collector, codes::READ_PSSE_SECTION_UNSUPPORTED, std::move(m));
  }
}

void note_revision32_defaults(Rev32Record record, const Fields& fields,
                              collect::FindingCollector& collector) {
  struct Row {
    std::string_view section;
    std::size_t n;
    std::string_view field;
  };
  // Indexed by the value of `Rev32Record`, so the rows must stay in the order of its enumerators.
  // Two rows are identical on purpose of position: merging them would shift every row after them.
  static constexpr std::array<Row, 14> kRows{{
      {"BUS DATA", 9, "VA"},
      {"LOAD DATA", 13, "SCALE"},
      {"FIXED SHUNT DATA", 5, "BL"},
      {"SWITCHED SHUNT DATA", 10, "BINIT"},
      {"GENERATOR DATA", 18, "PB"},
      {"BRANCH DATA", 14, "ST"},
      {"TRANSFORMER DATA", 12, "STAT"},
      {"TWO-TERMINAL DC DATA", 5, "VSCHD"},
      {"AREA DATA", 4, "PTOL"},
      {"TRANSFORMER DATA impedance line", 11, "ANSTAR"},
      {"TRANSFORMER DATA winding line", 13, "NTP"},
      {"TRANSFORMER DATA impedance line", 3, "SBASE1-2"},
      {"TRANSFORMER DATA winding line", 13, "NTP"},
      {"TRANSFORMER DATA winding 2 line", 2, "NOMV2"},
  }};
  const Row& row = kRows[static_cast<std::size_t>(record)];
  // A record with at least `n` fields is complete and stays silent. A bus record of 8 fields is
  // reported, since 9 are read through VA.
  if (fields.size() >= row.n) return;
  std::string m = "PSS/E revision 32 ";
  m += row.section;
  m += " record beginning ";
  m += quoted_field(fields, 0);
  m += " has ";
  m += std::to_string(fields.size());
  m += " field(s); the revision 32 layout reads ";
  m += std::to_string(row.n);
  m += " fields through ";
  m += row.field;
  m += ", so the missing fields took their defaults";
  collect::push_finding(collector, codes::READ_PSSE_VALUE_DEFAULTED, std::move(m));
}

}  // namespace kelvane::tx::format::psse
