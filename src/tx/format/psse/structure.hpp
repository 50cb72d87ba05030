// How a RAW case text is laid out: skipped lines, the header, the titles,
// the sections and their terminators, the end marker, and the findings for
// unmodelled sections and short revision 32 records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse/fields.hpp"

namespace kelvane::tx::format::psse {

enum class RawSection : std::uint8_t {
  Bus,
  Load,
  FixedShunt,
  Generator,
  Branch,
  SystemSwitchingDevice,
  Transformer,
  Area,
  TwoTerminalDc,
  VscDc,
  Facts,
  SwitchedShunt,
  SystemWide,
  Unrecognized,
};

// The sections of a revision's case text, in file order.
std::span<const std::string_view> section_order(std::uint32_t revision);

// A trimmed line that is empty or begins with '@'.
bool is_skipped_line(std::string_view trimmed);

// Where the word SUBSTATION first stands at or after `from`, in any mix of
// letter cases, or npos.
std::size_t find_substation_word(std::string_view text, std::size_t from = 0);

struct RawHeader {
  double sbase = 0.0;
  std::uint32_t revision = 33;
  double basfrq = 60.0;
};

// The revision stated by a header record (33 when absent or empty).
TxResult<std::uint32_t> check_revision(const Fields& header);
// SBASE, then REV, then BASFRQ.
TxResult<RawHeader> read_header(const Fields& header);

// The revision of a RAW text: its header's REV; "empty file" without a
// header line.
TxResult<std::uint32_t> raw_revision(std::string_view text);

// The section named after "BEGIN " or "START OF " and before " DATA", or
// nothing.
std::optional<std::string> next_section_name(std::string_view trimmed_line);

// The section state the reader keeps across lines.
struct SectionState {
  RawSection section = RawSection::Bus;
  bool explicit_bus = false;
  std::optional<std::string> unrecognized_name;
  std::map<std::string, std::uint64_t, std::less<>> tally;
  // Where the current section stands in the revision's order; -1 unknown.
  int order_index = -1;
  // What the last few terminator lines that name a section led to, which
  // the state does not change: a substation block repeats the same few
  // lines for every substation.
  struct NamedTerminator {
    std::string line;
    RawSection next = RawSection::Unrecognized;
    int index = -1;
    std::optional<std::string> name;
  };
  std::array<NamedTerminator, 4> named_terminators;
  std::size_t next_named = 0;
};

SectionState initial_section_state(std::uint32_t revision);

// Applies a terminator line: names the new section from its BEGIN or END OF
// words; a terminator that names no section opens the next section of the
// revision's order (before any bus record of revisions 34 and 35 it ends the
// system-wide data).
void apply_terminator(SectionState& state, std::string_view trimmed_line, std::uint32_t revision,
                      bool bus_read);

// One READ.PSSE.SECTION_UNSUPPORTED finding per counted section, in name
// order; the substation sections of revisions 34 and 35 are left out when
// the node-breaker block reader has read them.
// A text that ends without its Q line inside a section it names (one whose
// terminator has not been read): one READ.PSSE.SOURCE_MALFORMED warning
// naming the section and the text's last line. What was read stays.
void note_text_ends_in_section(const SectionState& state, std::uint32_t revision,
                               std::string_view text, collect::FindingCollector& collector);

void note_unsupported_sections(const SectionState& state, std::uint32_t revision,
                               bool substation_block_read, collect::FindingCollector& collector);

// The revision 32 layout lengths that the short-record check compares with.
enum class Rev32Record : std::uint8_t {
  Bus,
  Load,
  FixedShunt,
  SwitchedShunt,
  Generator,
  Branch,
  TransformerLine1,
  TwoTerminalDcLine1,
  Area,
  ThreeWindingImpedance,
  ThreeWindingWinding,
  TwoWindingImpedance,
  TwoWindingWinding,
  TwoWindingWinding2,
};
void note_revision32_defaults(Rev32Record record, const Fields& fields,
                              collect::FindingCollector& collector);

}  // namespace kelvane::tx::format::psse
