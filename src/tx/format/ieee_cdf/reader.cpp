/*
 * Turns the text of a CDF case into a validated network in one pass over its lines, followed by
 * checks that need the whole text. The first line is the title card and sets the MVA base used by
 * later records. After it, a card opens a section, closes one, or goes to the record method of the
 * open section. Records append to vectors held by the reader, and references to other buses wait
 * in a pending list, since sections may come in varying order. Malformed fields stop the read;
 * lesser oddities become findings, many of them tallied and reported once at the end.
 */
#include "tx/format/ieee_cdf/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/fixed_columns.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::ieee_cdf {

namespace {

namespace codes = core::diagnostic::codes;
namespace net = kelvane::tx::network;
using core::num::i64_text;

constexpr std::string_view kLabel = "IEEE CDF";
// The MVAr limit of a generator whose record states none.
constexpr double kUnlimitedMvar = 9999.0;

// Sections, in the order of their index.
struct SectionInfo {
  std::string_view name;
  // The terminator expected for this section. Another minus-and-digits token closes the section
  // too, with a finding, so this text decides the message and not whether the section ends.
  std::string_view terminator;
  // Compared with the upper-cased first token of a card, so it must be a single upper-case word.
  std::string_view header;
};
// The values index kSections, so the two lists must keep the same order; kSectionCount stays last
// because it sizes the array.
enum Section : std::size_t { kBus, kBranch, kLossZone, kInterchange, kTieLine, kSectionCount };
constexpr std::array<SectionInfo, kSectionCount> kSections{{
    {"bus data", "-999", "BUS"},
    {"branch data", "-999", "BRANCH"},
    {"loss zone", "-99", "LOSS"},
    {"interchange data", "-9", "INTERCHANGE"},
    {"tie line", "-999", "TIE"},
}};

namespace title_cols {
// Column numbers here and below are 1-based and inclusive, and are printed as they stand in
// messages. The date in columns 2-9 therefore begins at the second character of the card.
inline constexpr NamedColumns kDate{"date", 2, 9};
inline constexpr NamedColumns kOriginator{"originator", 11, 30};
inline constexpr NamedColumns kMvaBase{"MVA base", 32, 37};
inline constexpr NamedColumns kYear{"year", 39, 42};
inline constexpr NamedColumns kSeason{"season", 44, 44};
inline constexpr NamedColumns kCaseId{"case identification", 46, 73};
}  // namespace title_cols

namespace bus_cols {
inline constexpr NamedColumns kNumber{"bus number", 1, 4};
inline constexpr NamedColumns kName{"name", 6, 17};
inline constexpr NamedColumns kArea{"area number", 19, 20};
// This field starts right after the area number with no blank between them, so a record cannot be
// split at white space: area 12 and zone 345 stand in the card as `12345`.
inline constexpr NamedColumns kZone{"loss zone number", 21, 23};
inline constexpr NamedColumns kType{"bus type", 25, 26};
inline constexpr NamedColumns kVm{"final voltage", 28, 33};
inline constexpr NamedColumns kVa{"final angle", 34, 40};
inline constexpr NamedColumns kLoadP{"load MW", 41, 49};
inline constexpr NamedColumns kLoadQ{"load MVAr", 50, 58};
inline constexpr NamedColumns kGenP{"generation MW", 59, 67};
inline constexpr NamedColumns kGenQ{"generation MVAr", 68, 75};
inline constexpr NamedColumns kBaseKv{"base kV", 77, 83};
inline constexpr NamedColumns kDesiredV{"desired voltage", 85, 90};
// The two limit fields mean different things by bus type: bus_record takes them as voltage limits
// for type 1 and as MVAr limits for types 2 and 3.
inline constexpr NamedColumns kMax{"maximum limit", 91, 98};
inline constexpr NamedColumns kMin{"minimum limit", 99, 106};
inline constexpr NamedColumns kShuntG{"shunt conductance", 107, 114};
inline constexpr NamedColumns kShuntB{"shunt susceptance", 115, 122};
inline constexpr NamedColumns kRemote{"remote controlled bus", 124, 127};
}  // namespace bus_cols

namespace branch_cols {
inline constexpr NamedColumns kTapBus{"tap bus number", 1, 4};
inline constexpr NamedColumns kZBus{"Z bus number", 6, 9};
// Columns 10 to 16 are passed over. The area and loss zone of a branch are reported as kept in the
// retained source only.
inline constexpr NamedColumns kCircuit{"circuit", 17, 17};
inline constexpr NamedColumns kType{"branch type", 19, 19};
inline constexpr NamedColumns kR{"resistance", 20, 29};
inline constexpr NamedColumns kX{"reactance", 30, 39};
inline constexpr NamedColumns kB{"line charging", 41, 49};
inline constexpr NamedColumns kRate1{"MVA rating 1", 51, 55};
inline constexpr NamedColumns kRate2{"MVA rating 2", 57, 61};
inline constexpr NamedColumns kRate3{"MVA rating 3", 63, 67};
inline constexpr NamedColumns kControlBus{"control bus number", 69, 72};
inline constexpr NamedColumns kSide{"side", 74, 74};
inline constexpr NamedColumns kRatio{"turns ratio", 77, 82};
inline constexpr NamedColumns kShift{"phase shift angle", 84, 90};
inline constexpr NamedColumns kMinTap{"minimum tap", 91, 97};
inline constexpr NamedColumns kMaxTap{"maximum tap", 98, 104};
inline constexpr NamedColumns kStep{"step size", 105, 111};
inline constexpr NamedColumns kMinLimit{"minimum limit", 113, 119};
inline constexpr NamedColumns kMaxLimit{"maximum limit", 120, 126};
// Limits written one column to the left.
inline constexpr NamedColumns kMinLimitLeft{"minimum limit", 113, 118};
inline constexpr NamedColumns kMaxLimitLeft{"maximum limit", 119, 125};
}  // namespace branch_cols

namespace loss_zone_cols {
inline constexpr NamedColumns kNumber{"loss zone number", 1, 3};
inline constexpr NamedColumns kName{"loss zone name", 5, 16};
}  // namespace loss_zone_cols

namespace interchange_cols {
inline constexpr NamedColumns kArea{"area number", 1, 2};
inline constexpr NamedColumns kSlack{"interchange slack bus", 4, 7};
inline constexpr NamedColumns kSwingName{"alternate swing bus name", 9, 20};
inline constexpr NamedColumns kExport{"interchange export", 21, 28};
inline constexpr NamedColumns kTolerance{"interchange tolerance", 29, 35};
inline constexpr NamedColumns kCode{"area code", 38, 43};
inline constexpr NamedColumns kName{"area name", 46, 75};
}  // namespace interchange_cols

namespace tie_cols {
inline constexpr NamedColumns kMetered{"metered bus number", 1, 4};
inline constexpr NamedColumns kOther{"non-metered bus number", 11, 14};
}  // namespace tie_cols

std::string columns_text(const NamedColumns& c) {
  return core::num::u64_text(c.first) + "-" + core::num::u64_text(c.last);
}

// The first token (maximal run of non-white-space characters) of a trimmed
// line.
std::string_view first_token(std::string_view trimmed) {
  // White space is tested by code point, so a non-ASCII space also ends the token. Bytes that do
  // not decode are kept as part of the token and stepped over by the decoder's length.
  std::size_t i = 0;
  while (i < trimmed.size()) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x80) {
      if (core::text::is_white_space(c)) break;
      ++i;
      continue;
    }
    const core::text::Utf8Step step = core::text::decode_utf8(trimmed, i);
    if (step.status == core::text::Utf8Step::Status::Valid &&
        core::text::is_white_space(step.code_point)) {
      break;
    }
    i += step.length;
  }
  return trimmed.substr(0, i);
}

// The tokens of a line, upper-cased.
std::vector<std::string> upper_tokens(std::string_view line) {
  std::vector<std::string> out;
  std::string_view rest = core::text::trim(line);
  while (!rest.empty()) {
    const std::string_view tok = first_token(rest);
    if (tok.empty()) break;  // never: a trimmed text starts with a token
    out.push_back(core::text::ascii_upper(tok));
    rest = core::text::trim_start(rest.substr(tok.size()));
  }
  return out;
}

// A minus sign followed by digits alone: `-999` and `-9` qualify, `-` and `-9.5` do not. The test
// ignores which section is open, so a record whose first token is a negative integer closes the
// section instead of being read.
bool is_terminator(std::string_view token) {
  if (token.size() < 2 || token[0] != '-') return false;
  for (std::size_t i = 1; i < token.size(); ++i) {
    if (token[i] < '0' || token[i] > '9') return false;
  }
  return true;
}

// The kind tells which vector `index` points into: gens_, branches_ or areas_, in this order.
enum class PendingKind { GeneratorRemote, ControlBus, SlackBus };

// A bus number to be looked up once the whole text is read. It holds an index and not a pointer,
// because the vectors may reallocate as records are added. The line is kept so that a later
// finding still points at the record that made the reference.
struct PendingReference {
  PendingKind kind;
  std::size_t index = 0;
  Line line;
  std::int64_t bus = 0;
};

// Counts of values assumed or left out, gathered while records are read. They let counted_findings
// report one summary for a large case instead of one finding per record.
struct Tallies {
  std::uint64_t default_limits = 0;
  std::uint64_t generators = 0;
  std::uint64_t unlimited_q = 0;
  std::uint64_t negative_generation = 0;
  std::uint64_t zero_ratio = 0;
  std::uint64_t no_tap_limits = 0;
  std::uint64_t no_band = 0;
  std::uint64_t no_step = 0;
  std::uint64_t unregulated_limits = 0;
  std::uint64_t branches = 0;
  std::uint64_t loss_zone_names = 0;
  std::uint64_t areas = 0;
  std::uint64_t tie_lines = 0;
};

// Holds the state of a single read. Calling `run` a second time on the same object is not
// supported by its state: assemble moves the collected vectors out, and the registry and tallies
// are not reset.
class Reader {
 public:
  Reader(std::string_view text, LineContext& ctx) : text_(text), ctx_(ctx) {}
  TxResult<net::BalancedNetwork> run(std::optional<std::string_view> name);

 private:
  using Err = std::optional<TxError>;

  // Field parsers of the current line.
  Err integer_field(const NamedColumns& c, std::optional<std::int64_t>& out);
  Err number_field(const NamedColumns& c, std::optional<double>& out);
  Err required_integer_field(const NamedColumns& c, std::int64_t& out);
  Err integer_field_or(const NamedColumns& c, std::int64_t d, std::int64_t& out);
  Err number_field_or_zero(const NamedColumns& c, double& out);
  Err positive_integer_field(const NamedColumns& c, std::optional<std::int64_t>& out);
  // Reads a blank field as zero without a finding. It serves the branch columns where zero already
  // means that nothing is stated, while text that does not parse still stops the read.
  Err number_or_zero_silent(const NamedColumns& c, double& out) {
    std::optional<double> v;
    if (auto e = number_field(c, v)) return e;
    out = v.value_or(0.0);
    return std::nullopt;
  }
  Err limit_band(double& min, double& max);
  std::optional<std::string_view> text_field(const NamedColumns& c) const {
    return line_.field(c.columns());
  }

  Err title_card(std::string_view title);
  Err bus_record();
  Err branch_record();
  Err loss_zone_record();
  Err interchange_record();
  Err tie_line_record();

  void close_section(const Line& at);
  void count_check();
  void terminator_line(std::string_view token);
  bool section_card(std::string_view raw, std::string_view token);
  Err section_record();
  Err check_branch_ends();
  void resolve_pending();
  void counted_findings();
  TxResult<net::BalancedNetwork> assemble(std::optional<std::string_view> name);

  void finding(const core::diagnostic::DiagnosticInfo& entry, const Line& at, std::string msg) {
    line_finding(ctx_, entry, at, std::move(msg));
  }
  TxError failure(std::string msg) { return fail_at(cur_, std::move(msg)); }
  // The failure at a line; a collector that tracks a location is pointed at
  // the line, so the caller's error carries its span too.
  TxError fail_at(const Line& at, std::string msg) {
    if (ctx_.collector.location) {
      ctx_.collector.location->start = at.start;
      ctx_.collector.location->end = at.end;
    }
    return malformed_error(ctx_, at, std::move(msg));
  }

  std::string_view text_;
  LineContext& ctx_;
  // The line being read, and the place that findings and failures of the record methods point at.
  // It must be set before a card is handed on.
  Line cur_;
  // The card that text_field cuts its columns from. It must be assigned before a record method
  // runs, or fields would come from the previous card.
  FixedLine line_;

  // Replaced by the title card before the first record is read; shunts, machine bases and
  // transformer controls depend on that order.
  double base_mva_ = 100.0;
  std::optional<std::string> case_date_;
  std::optional<std::string> case_id_;

  // The section that record cards belong to, or nothing between sections.
  std::optional<Section> open_;
  // The item count from the section header, when it gave a readable one; without it the count is
  // not checked.
  std::optional<std::uint64_t> declared_;
  Line header_line_;
  std::uint64_t records_ = 0;
  bool end_of_data_ = false;

  // Maps a declared bus number to the line of its first record. It serves the duplicate check, the
  // check of branch ends and the lookup of pending references.
  std::unordered_map<std::int64_t, Line> registry_;
  std::vector<PendingReference> pending_;
  // Runs parallel to branches_, one line per branch at the same index, so that a bad branch end
  // found after the last card can be reported at its own record.
  std::vector<Line> branch_lines_;
  Tallies t_;
  std::vector<net::Bus> buses_;
  std::vector<net::Load> loads_;
  std::vector<net::Shunt> shunts_;
  std::vector<net::Branch> branches_;
  std::vector<net::Generator> gens_;
  std::vector<net::Area> areas_;
};

// A blank field is a success that leaves `out` empty, while text that is not an integer is a
// failure. As with the other field parsers, an empty return value means that reading may go on.
Reader::Err Reader::integer_field(const NamedColumns& c, std::optional<std::int64_t>& out) {
  out.reset();
  const auto f = text_field(c);
  if (!f) return std::nullopt;
  out = parse_cdf_integer(*f);
  if (!out) {
    return failure(std::string(c.name) + " `" + std::string(*f) + "` in columns " +
                   columns_text(c) + " is not an integer");
  }
  return std::nullopt;
}

Reader::Err Reader::number_field(const NamedColumns& c, std::optional<double>& out) {
  out.reset();
  const auto f = text_field(c);
  if (!f) return std::nullopt;
  out = parse_cdf_number(*f);
  if (!out) {
    return failure(std::string(c.name) + " `" + std::string(*f) + "` in columns " +
                   columns_text(c) + " is not a number");
  }
  return std::nullopt;
}

Reader::Err Reader::required_integer_field(const NamedColumns& c, std::int64_t& out) {
  std::optional<std::int64_t> v;
  // Presence is tested first, so that once integer_field succeeds `v` is known to hold a value and
  // may be dereferenced. Zero is accepted; a negative number stops the read before the callers
  // cast it to an unsigned type.
  if (!text_field(c)) {
    return failure("record has no " + std::string(c.name) + " in columns " + columns_text(c));
  }
  if (auto e = integer_field(c, v)) return e;
  if (*v < 0) return failure(std::string(c.name) + " " + i64_text(*v) + " is negative");
  out = *v;
  return std::nullopt;
}

Reader::Err Reader::integer_field_or(const NamedColumns& c, std::int64_t d, std::int64_t& out) {
  std::optional<std::int64_t> v;
  if (auto e = integer_field(c, v)) return e;
  // A missing value is replaced but named in a finding, unlike in number_or_zero_silent. For
  // example, a bus with a blank area is read as area 1.
  if (!v) {
    finding(codes::READ_IEEE_CDF_RECORD_TRUNCATED, cur_,
            "record has no " + std::string(c.name) + " in columns " + columns_text(c) +
                "; read as " + i64_text(d));
  }
  out = v.value_or(d);
  return std::nullopt;
}

Reader::Err Reader::number_field_or_zero(const NamedColumns& c, double& out) {
  std::optional<double> v;
  if (auto e = number_field(c, v)) return e;
  if (!v) {
    finding(codes::READ_IEEE_CDF_RECORD_TRUNCATED, cur_,
            "record has no " + std::string(c.name) + " in columns " + columns_text(c) +
                "; read as zero");
  }
  out = v.value_or(0.0);
  return std::nullopt;
}

Reader::Err Reader::positive_integer_field(const NamedColumns& c,
                                           std::optional<std::int64_t>& out) {
  if (auto e = integer_field(c, out)) return e;
  // Zero and negative numbers mean that no bus is referenced, so they count as blank and raise no
  // finding.
  if (out && *out <= 0) out.reset();
  return std::nullopt;
}

// Chooses between two column layouts for the pair of limits. The text in columns 113-119 decides:
// if it is blank or a number, the standard columns apply; otherwise columns 113-118 and 119-125
// are read. Both fields move together, since mixing the layouts would cut a number in two or count
// one character twice.
Reader::Err Reader::limit_band(double& min, double& max) {
  namespace bc = branch_cols;
  const auto standard = text_field(bc::kMinLimit);
  const bool standard_ok = !standard || parse_cdf_number(*standard).has_value();
  const NamedColumns& lo = standard_ok ? bc::kMinLimit : bc::kMinLimitLeft;
  const NamedColumns& hi = standard_ok ? bc::kMaxLimit : bc::kMaxLimitLeft;
  if (auto e = number_or_zero_silent(lo, min)) return e;
  if (auto e = number_or_zero_silent(hi, max)) return e;
  return std::nullopt;
}

// Title card date "MM/DD/YY": the case date text, or nothing.
std::optional<std::string> title_date(std::string_view text) {
  std::vector<std::uint32_t> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view part = core::text::trim(
        text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    std::string_view digits = part;
    // One leading plus sign is allowed. A second one is refused below, so the result does not
    // depend on whether the number parser takes a sign itself.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto v = digits.empty() ? std::nullopt : core::text::parse_u32(digits);
    if (!v || digits.starts_with('+')) return std::nullopt;
    parts.push_back(*v);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Exactly three parts are needed. The day is checked against 31 whatever the month, so this is a
  // range test and not a calendar test.
  if (parts.size() != 3 || parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31) {
    return std::nullopt;
  }
  // Two-digit years are split at 70: 69 becomes 2069, 70 becomes 1970 and 99 becomes 1999. A year
  // of 100 or more is taken as written.
  std::uint64_t year = parts[2];
  if (year < 70) {
    year += 2000;
  } else if (year < 100) {
    year += 1900;
  }
  auto padded = [](std::uint64_t v, std::size_t width) {
    std::string s = core::num::u64_text(v);
    if (s.size() < width) s.insert(0, width - s.size(), '0');
    return s;
  };
  return padded(year, 4) + "-" + padded(parts[0], 2) + "-" + padded(parts[1], 2);
}

// The MVA base is the one field the card must have, because per-unit values are scaled by it. The
// rest is optional: a date that cannot be read costs a finding at most, and the case
// identification becomes the fallback name of the network.
Reader::Err Reader::title_card(std::string_view title) {
  namespace tc = title_cols;
  line_.assign(title);
  const auto mva = text_field(tc::kMvaBase);
  if (!mva) return failure("title card has no MVA base in columns 32-37");
  const auto base = parse_cdf_number(*mva);
  // Written as a negated comparison so that a NaN, which compares false with everything, is
  // refused along with zero and negative values.
  if (!base || !(*base > 0)) {
    return failure("title card MVA base `" + std::string(*mva) + "` is not a positive number");
  }
  base_mva_ = *base;
  if (const auto date = text_field(tc::kDate)) {
    case_date_ = title_date(*date);
    // A date field without a nonzero digit, such as `00/00/00`, is taken as unstated and passes
    // without a finding.
    if (!case_date_ && date->find_first_of("123456789") != std::string_view::npos) {
      finding(
          codes::READ_IEEE_CDF_SOURCE_MALFORMED, cur_,
          "title card date `" + std::string(*date) + "` is not MM/DD/YY; no case date recorded");
    }
  }
  std::string items;
  for (const NamedColumns* c : {&tc::kOriginator, &tc::kYear, &tc::kSeason}) {
    if (const auto f = text_field(*c)) {
      if (!items.empty()) items += ", ";
      items += std::string(c->name) + " `" + std::string(*f) + "`";
    }
  }
  if (!items.empty()) {
    finding(codes::READ_IEEE_CDF_RETAINED_SOURCE_ONLY, cur_,
            "title card " + items + " survive in the retained source only");
  }
  if (const auto id = text_field(tc::kCaseId)) case_id_ = std::string(*id);
  return std::nullopt;
}

// One card can yield up to four objects: the bus always, and a load, a shunt and a generator when
// the card gives values for them. The fields are read in full before anything is appended, so a
// failure leaves no half-added bus in the vectors.
Reader::Err Reader::bus_record() {
  namespace bc = bus_cols;
  std::int64_t number = 0;
  if (auto e = required_integer_field(bc::kNumber, number)) return e;
  // The number is registered before the other fields are read. If it is already there, `it` points
  // at the earlier entry, which supplies the line named in the message.
  auto [it, fresh] = registry_.try_emplace(number, cur_);
  if (!fresh) {
    return failure("bus " + i64_text(number) + " is declared twice; the first record is at line " +
                   core::num::u64_text(it->second.number));
  }
  const auto name = text_field(bc::kName);
  std::int64_t area = 1, type = 0;
  std::optional<std::int64_t> zone, remote;
  double vm = 0, va = 0, pl = 0, ql = 0, pg = 0, qg = 0, gs = 0, bs = 0;
  // These stay optional because a blank has its own meaning here: a blank desired voltage falls
  // back to the final voltage, and blank limits count as not stated.
  std::optional<double> base_kv, desired, vmax, vmin;
  if (auto e = integer_field_or(bc::kArea, 1, area)) return e;
  if (auto e = integer_field(bc::kZone, zone)) return e;
  if (auto e = integer_field_or(bc::kType, 0, type)) return e;
  if (type < 0 || type > 3) {
    finding(codes::READ_IEEE_CDF_VALUE_SUBSTITUTED, cur_,
            "bus " + i64_text(number) + " type " + i64_text(type) +
                " is outside 0 through 3; read as type 0 (PQ)");
    type = 0;
  }
  if (auto e = number_field_or_zero(bc::kVm, vm)) return e;
  if (auto e = number_field_or_zero(bc::kVa, va)) return e;
  if (auto e = number_field_or_zero(bc::kLoadP, pl)) return e;
  if (auto e = number_field_or_zero(bc::kLoadQ, ql)) return e;
  if (auto e = number_field_or_zero(bc::kGenP, pg)) return e;
  if (auto e = number_field_or_zero(bc::kGenQ, qg)) return e;
  if (auto e = number_field(bc::kBaseKv, base_kv)) return e;
  if (auto e = number_field(bc::kDesiredV, desired)) return e;
  if (auto e = number_field(bc::kMax, vmax)) return e;
  if (auto e = number_field(bc::kMin, vmin)) return e;
  if (auto e = number_field_or_zero(bc::kShuntG, gs)) return e;
  if (auto e = number_field_or_zero(bc::kShuntB, bs)) return e;
  if (auto e = positive_integer_field(bc::kRemote, remote)) return e;

  net::Bus bus;
  bus.id = static_cast<net::BusNumber>(number);
  if (name) bus.name = std::string(*name);
  bus.kind = type == 2 ? net::BusType::pv : type == 3 ? net::BusType::ref : net::BusType::pq;
  bus.vm = vm;
  bus.va = va;
  bus.base_kv = base_kv.value_or(0.0);
  // Only type 1 states voltage limits, and they are taken only as a proper range. A maximum of
  // 1.05 with a minimum of 0.95 is kept; equal, reversed or blank limits give 1.1 and 0.9, as do
  // the other bus types.
  if (type == 1 && vmax && vmin && *vmax > *vmin) {
    bus.vmax = *vmax;
    bus.vmin = *vmin;
  } else {
    bus.vmax = 1.1;
    bus.vmin = 0.9;
    ++t_.default_limits;
  }
  // Limits on a type 0 bus have no place in the model. They are counted here so that their loss is
  // reported.
  if (type == 0 && (vmax.value_or(0.0) != 0.0 || vmin.value_or(0.0) != 0.0)) {
    ++t_.unregulated_limits;
  }
  bus.area = area > 0 ? static_cast<std::uint64_t>(area) : 0;
  // Blank and zero differ: a blank zone becomes zone 1, while a stated zero or negative zone
  // becomes 0. A blank area has already been turned into 1 by this point.
  bus.zone = zone ? (*zone > 0 ? static_cast<std::uint64_t>(*zone) : 0) : 1;
  buses_.push_back(std::move(bus));

  if (pl != 0.0 || ql != 0.0) {
    net::Load l;
    l.bus = static_cast<net::BusNumber>(number);
    l.p = pl;
    l.q = ql;
    l.in_service = true;
    loads_.push_back(std::move(l));
  }
  if (gs != 0.0 || bs != 0.0) {
    net::Shunt s;
    s.bus = static_cast<net::BusNumber>(number);
    // The card gives shunts in per unit on the system base, so they are multiplied by it: 0.19 on
    // a base of 100 MVA becomes 19.
    s.g = gs * base_mva_;
    s.b = bs * base_mva_;
    s.in_service = true;
    shunts_.push_back(std::move(s));
  }
  // A bus of type 1, 2 or 3 gets a generator even when its output is zero, since it may still hold
  // voltage or reactive power. A type 0 bus gets one only when the card states some generation.
  if (type != 0 || pg != 0.0 || qg != 0.0) {
    net::Generator g;
    g.bus = static_cast<net::BusNumber>(number);
    g.energy_source = net::EnergySource::other;
    g.pg = pg;
    g.qg = qg;
    g.pmax = 9999.0;
    // No stated range: 0 MW, or the dispatch of a unit that absorbs power
    // (a pmin above the output would make the case infeasible).
    g.pmin = pg < 0.0 ? pg : 0.0;
    if (pg < 0.0) ++t_.negative_generation;
    if (type >= 2 && vmax.value_or(0.0) == 0.0 && vmin.value_or(0.0) == 0.0) {
      // Both limits blank or zero state none: the voltage is held whatever
      // the MVAr (the swing bus of the public cases solves outside 0..0).
      g.qmax = kUnlimitedMvar;
      g.qmin = -kUnlimitedMvar;
      ++t_.unlimited_q;
    } else if (type >= 2) {
      // Reached when at least one limit is nonzero. A blank partner then counts as zero, so a
      // maximum of 50 with a blank minimum gives the range 0 to 50.
      g.qmax = vmax.value_or(0.0);
      g.qmin = vmin.value_or(0.0);
    } else {
      // Types 0 and 1 do not hold voltage, so the range collapses to the scheduled output and
      // leaves no reactive freedom.
      g.qmax = g.qmin = qg;
    }
    g.vg = desired && *desired > 0 ? *desired : vm;
    g.mbase = base_mva_;
    g.in_service = true;
    g.voltage_regulation_on = type >= 2;
    ++t_.generators;
    // A unit that names its own bus needs no remote reference. The index is the size of gens_
    // before the append below, which is the position this generator will take.
    if (remote && *remote != number) {
      pending_.push_back({PendingKind::GeneratorRemote, gens_.size(), cur_, *remote});
    }
    gens_.push_back(std::move(g));
  }
  return std::nullopt;
}

// Reads one line or transformer. The bus numbers are not checked against the registry here,
// because the bus section may come later; check_branch_ends does that after the last card.
Reader::Err Reader::branch_record() {
  namespace bc = branch_cols;
  std::int64_t from = 0, to = 0;
  if (auto e = required_integer_field(bc::kTapBus, from)) return e;
  if (auto e = required_integer_field(bc::kZBus, to)) return e;
  const std::string ends = i64_text(from) + "-" + i64_text(to);
  std::optional<std::int64_t> circuit, type_field, side_field, control_bus;
  if (auto e = integer_field(bc::kCircuit, circuit)) return e;
  if (auto e = integer_field(bc::kType, type_field)) return e;
  // A blank type counts as type 0, without a finding.
  std::int64_t type = type_field.value_or(0);
  if (type < 0 || type > 4) {
    finding(codes::READ_IEEE_CDF_VALUE_SUBSTITUTED, cur_,
            "branch " + ends + " type " + i64_text(type) +
                " is outside 0 through 4; read as a line when the turns ratio is zero and as a "
                "fixed tap transformer otherwise");
    type = 0;
  }
  double r = 0, x = 0, b = 0;
  if (auto e = number_field_or_zero(bc::kR, r)) return e;
  if (auto e = number_field_or_zero(bc::kX, x)) return e;
  if (auto e = number_field_or_zero(bc::kB, b)) return e;
  // The branch is kept all the same; this reports the condition and does not stop the read.
  if (r == 0.0 && x == 0.0) {
    finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, cur_,
            "branch " + ends +
                " states zero series impedance, which the format forbids; the matrix builders "
                "reject the branch");
  }
  double rate1 = 0, rate2 = 0, rate3 = 0, ratio = 0, shift = 0, min_tap = 0, max_tap = 0, step = 0,
         min_limit = 0, max_limit = 0;
  if (auto e = number_or_zero_silent(bc::kRate1, rate1)) return e;
  if (auto e = number_or_zero_silent(bc::kRate2, rate2)) return e;
  if (auto e = number_or_zero_silent(bc::kRate3, rate3)) return e;
  if (auto e = positive_integer_field(bc::kControlBus, control_bus)) return e;
  if (auto e = integer_field(bc::kSide, side_field)) return e;
  if (auto e = number_or_zero_silent(bc::kRatio, ratio)) return e;
  if (auto e = number_or_zero_silent(bc::kShift, shift)) return e;
  if (auto e = number_or_zero_silent(bc::kMinTap, min_tap)) return e;
  if (auto e = number_or_zero_silent(bc::kMaxTap, max_tap)) return e;
  if (auto e = number_or_zero_silent(bc::kStep, step)) return e;
  if (auto e = limit_band(min_limit, max_limit)) return e;
  std::int64_t side = side_field.value_or(0);
  if (side < 0 || side > 2) {
    finding(codes::READ_IEEE_CDF_VALUE_SUBSTITUTED, cur_,
            "branch " + ends + " side " + i64_text(side) +
                " is outside 0 through 2; read as 0 (the controlled bus is one of the terminals)");
    side = 0;
  }

  net::Branch br;
  br.from = static_cast<net::BusNumber>(from);
  br.to = static_cast<net::BusNumber>(to);
  br.r = r;
  br.x = x;
  br.b = b;
  br.rate_a = rate1;
  br.rate_b = rate2;
  br.rate_c = rate3;
  br.tap = ratio;
  // Transformers need a ratio, so zero becomes 1.0 for types 1 to 4. For type 0 the zero is left
  // in `tap`, and a nonzero ratio on a type 0 card is kept as well.
  if (type >= 1 && ratio == 0.0) {
    br.tap = 1.0;
    ++t_.zero_ratio;
  }
  br.shift = shift;
  br.angmin = -360.0;
  br.angmax = 360.0;
  br.in_service = true;
  // Circuit 1 and a blank circuit leave no extra, so its absence does not tell the two apart.
  if (circuit && *circuit != 1) br.extras.emplace("ieee_cdf_circuit", net::ExtraValue(*circuit));
  // Types 2 to 4 regulate something and carry a control block; types 0 and 1 do not, and later
  // code must test for its presence.
  if (type >= 2) {
    net::TransformerControl ctl;
    ctl.mode = type == 2   ? net::TransformerControlMode::voltage
               : type == 3 ? net::TransformerControlMode::reactive_flow
                           : net::TransformerControlMode::active_flow;
    ctl.enabled = true;
    // An explicit control bus wins over the side. Without one, side 1 selects the tap bus and side
    // 2 the Z bus; side 0 leaves the controlled bus unset.
    if (control_bus) {
      ctl.controlled_bus = static_cast<net::BusNumber>(*control_bus);
    } else if (side == 1) {
      ctl.controlled_bus = br.from;
    } else if (side == 2) {
      ctl.controlled_bus = br.to;
    }
    ctl.controlled_bus_on_winding_side = false;
    // Defaults come first and are overwritten below where the card gives a usable range, so a card
    // with tap limits but no band keeps the default band.
    ctl.tap_min = 0.9;
    ctl.tap_max = 1.1;
    ctl.band_min = 0.9;
    ctl.band_max = 1.1;
    ctl.ntp = 33;
    ctl.mva_base = base_mva_;
    // A strict comparison treats two blank fields, read as 0 and 0, as no limits. It also turns
    // away a reversed pair.
    if (max_tap > min_tap) {
      ctl.tap_min = min_tap;
      ctl.tap_max = max_tap;
    } else {
      ++t_.no_tap_limits;
      // For type 4 the limits are phase angles and not ratios, so the default is a half turn
      // either way instead of 0.9 to 1.1.
      if (type == 4) {
        ctl.tap_min = -180.0;
        ctl.tap_max = 180.0;
      }
    }
    if (max_limit > min_limit) {
      ctl.band_min = min_limit;
      ctl.band_max = max_limit;
    } else {
      ++t_.no_band;
    }
    if (max_tap > min_tap && step > 0) {
      // The number of positions is one more than the number of steps: 0.9 to 1.1 in steps of
      // 0.0125 is 16 steps, hence 17 positions. A step too large for the range still gives 2.
      const double n = std::round((max_tap - min_tap) / step);
      // A NaN or an out-of-range value must not reach the integer cast, where the result would be
      // undefined. The upper bound is one below the 32-bit maximum so that adding 1 cannot wrap.
      const double clamped = std::isnan(n) ? 0.0 : std::clamp(n, 0.0, 4294967294.0);
      const auto steps = static_cast<std::uint32_t>(clamped);
      ctl.ntp = steps >= 2 ? steps + 1 : 2;
    } else {
      ++t_.no_step;
    }
    br.control = ctl;
  }
  // A control bus at either end is left to check_branch_ends, which stops the read if that end is
  // undeclared. Other buses wait in the pending list under the index this branch is about to take.
  if (control_bus && *control_bus != from && *control_bus != to) {
    pending_.push_back({PendingKind::ControlBus, branches_.size(), cur_, *control_bus});
  }
  branches_.push_back(std::move(br));
  ++t_.branches;
  // Appended together with the branch to keep the two vectors in step.
  branch_lines_.push_back(cur_);
  return std::nullopt;
}

// Nothing is added to the network, as buses carry their zone number themselves. The card is still
// parsed, so a number that is not an integer stops the read, and names are counted for the closing
// summary.
Reader::Err Reader::loss_zone_record() {
  std::optional<std::int64_t> number;
  if (auto e = integer_field(loss_zone_cols::kNumber, number)) return e;
  if (!number) {
    finding(codes::READ_IEEE_CDF_RECORD_TRUNCATED, cur_,
            "record has no loss zone number in columns 1-3; read as no zone");
    return std::nullopt;
  }
  if (text_field(loss_zone_cols::kName)) ++t_.loss_zone_names;
  return std::nullopt;
}

Reader::Err Reader::interchange_record() {
  namespace ic = interchange_cols;
  std::int64_t number = 0;
  std::optional<std::int64_t> slack;
  double exported = 0, tolerance = 0;
  if (auto e = required_integer_field(ic::kArea, number)) return e;
  if (auto e = integer_field(ic::kSlack, slack)) return e;
  if (auto e = number_field_or_zero(ic::kExport, exported)) return e;
  if (auto e = number_field_or_zero(ic::kTolerance, tolerance)) return e;
  const auto code = text_field(ic::kCode);
  const auto name = text_field(ic::kName);
  const auto swing = text_field(ic::kSwingName);
  net::Area a;
  a.number = static_cast<std::uint64_t>(number);
  a.net_interchange = exported;
  a.tolerance = tolerance;
  // The area code stands in when the name is blank. With both present the name wins and the code
  // is dropped.
  if (name) {
    a.name = std::string(*name);
  } else if (code) {
    a.name = std::string(*code);
  }
  // The slack bus is set later by resolve_pending, since the bus section may follow this one.
  // Zero, negative and blank all mean that no slack bus is stated.
  if (slack && *slack > 0) {
    pending_.push_back({PendingKind::SlackBus, areas_.size(), cur_, *slack});
  }
  // Counts an area only when something is lost: an alternate swing name, or a code displaced by
  // the name. A code that became the name is not lost.
  if (swing || (name && code)) ++t_.areas;
  areas_.push_back(std::move(a));
  return std::nullopt;
}

// Tie lines are checked and counted but not stored, as the network has no table for them. Both bus
// numbers must be present for a card to count, and neither is looked up in the registry.
Reader::Err Reader::tie_line_record() {
  std::optional<std::int64_t> metered, other;
  if (auto e = integer_field(tie_cols::kMetered, metered)) return e;
  if (auto e = integer_field(tie_cols::kOther, other)) return e;
  if (!metered || !other) {
    finding(codes::READ_IEEE_CDF_RECORD_TRUNCATED, cur_,
            "record has no tie line bus numbers in columns 11-14; read as no tie line");
    return std::nullopt;
  }
  ++t_.tie_lines;
  return std::nullopt;
}

// Uses open_ to name the section, so it must run before open_ is reset. A mismatch is reported at
// the header, where the count was declared, and the records read are kept either way.
void Reader::count_check() {
  if (declared_ && *declared_ != records_) {
    finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, header_line_,
            std::string(kSections[*open_].name) + " header declares " +
                core::num::u64_text(*declared_) + " item(s); " + core::num::u64_text(records_) +
                " record(s) follow");
  }
}

// Ends a section that met another header, the END card or the end of the text before its
// terminator. A section must be open. The finding points at the place where the gap was noticed,
// not at the header.
void Reader::close_section(const Line& at) {
  const SectionInfo& s = kSections[*open_];
  finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, at,
          std::string(s.name) + " section is not closed by `" + std::string(s.terminator) + "`");
  count_check();
  open_.reset();
}

// A section terminator (-999, -99999, -9): it closes the open section,
// named when it is not that section's own; outside a section it is ignored.
void Reader::terminator_line(std::string_view token) {
  if (!open_) {
    source_malformed_finding(
        ctx_, cur_, "terminator `" + std::string(token) + "` outside a section is ignored");
    return;
  }
  const SectionInfo& s = kSections[*open_];
  // A foreign terminator still closes the section. For example, `-99` after bus data gives a
  // finding, and the cards that follow then count as outside a section until the next header.
  if (token != s.terminator) {
    source_malformed_finding(ctx_, cur_,
                             std::string(s.name) + " section ends with `" + std::string(token) +
                                 "` rather than `" + std::string(s.terminator) + "`");
  }
  count_check();
  open_.reset();
}

// A card opening with a letter: END OF DATA, or a section header (which
// closes the open section and may declare its item count); false for
// anything else.
bool Reader::section_card(std::string_view raw, std::string_view token) {
  // The first word alone decides, in whatever letter case; the rest of the card is not looked at.
  if (core::text::ascii_ieq(token, "END")) {
    if (open_) close_section(cur_);
    end_of_data_ = true;
    return true;
  }
  const std::string upper = core::text::ascii_upper(token);
  std::optional<Section> header;
  for (std::size_t k = 0; k < kSectionCount; ++k) {
    if (upper == kSections[k].header) header = static_cast<Section>(k);
  }
  // A card with an unknown first word goes back to the caller, which reads it as a record of the
  // open section or reports it as outside one.
  if (!header) return false;
  if (open_) close_section(cur_);
  open_ = header;
  // The header line, count and declared number are set afresh here, so nothing from the previous
  // section leaks into this one's count check.
  header_line_ = cur_;
  records_ = 0;
  declared_.reset();
  const std::vector<std::string> toks = upper_tokens(raw);
  // The count is the token just before the first one that starts with ITEM: `BUS DATA FOLLOWS 14
  // ITEMS` declares 14. If that token is not a number, no count is declared and the check is
  // skipped.
  for (std::size_t k = 1; k < toks.size(); ++k) {
    if (!toks[k].starts_with("ITEM")) continue;
    std::string_view count = toks[k - 1];
    if (count.starts_with('+')) count.remove_prefix(1);
    if (!count.empty() && count[0] != '+') declared_ = core::text::parse_u64(count);
    break;
  }
  return true;
}

// One record card of the open section.
Reader::Err Reader::section_record() {
  switch (*open_) {
    case kBus:
      return bus_record();
    case kBranch:
      return branch_record();
    case kLossZone:
      return loss_zone_record();
    case kInterchange:
      return interchange_record();
    case kTieLine:
      return tie_line_record();
    default:
      return std::nullopt;
  }
}

// Every branch end must be a declared bus (checked after the last line).
Reader::Err Reader::check_branch_ends() {
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    const net::Branch& b = branches_[i];
    for (const net::BusNumber end : {b.from, b.to}) {
      // An undeclared end stops the read, unlike the references in resolve_pending, because a
      // branch without both buses cannot be kept. The first such branch is the one reported.
      if (!registry_.contains(static_cast<std::int64_t>(end))) {
        return fail_at(branch_lines_[i],
                       "branch " + core::num::u64_text(b.from) + "-" + core::num::u64_text(b.to) +
                           " references undeclared bus " + core::num::u64_text(end));
      }
    }
  }
  return std::nullopt;
}

// References to buses met before their declaration: a remote regulated bus,
// a transformer's control bus, an area's slack bus; an undeclared one is
// named and dropped.
void Reader::resolve_pending() {
  // Runs while the records are still in the reader's vectors, since the stored indexes refer to
  // positions in them.
  for (const PendingReference& p : pending_) {
    const bool declared = registry_.contains(p.bus);
    switch (p.kind) {
      case PendingKind::GeneratorRemote:
        if (declared) {
          gens_[p.index].regulated_bus = static_cast<net::BusNumber>(p.bus);
        } else {
          finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, p.line,
                  "remote controlled bus " + i64_text(p.bus) +
                      " is not declared; the generator at bus " +
                      core::num::u64_text(gens_[p.index].bus) + " regulates its own bus");
        }
        break;
      case PendingKind::ControlBus:
        // branch_record has already stored the control bus, so a declared one needs no work and an
        // undeclared one is taken back. The test on `control` covers types 0 and 1, which have no
        // control block.
        if (!declared) {
          net::Branch& b = branches_[p.index];
          finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, p.line,
                  "control bus " + i64_text(p.bus) + " is not declared; transformer " +
                      core::num::u64_text(b.from) + "-" + core::num::u64_text(b.to) +
                      " regulates its own terminal");
          if (b.control) b.control->controlled_bus.reset();
        }
        break;
      case PendingKind::SlackBus:
        if (declared) {
          areas_[p.index].slack_bus = static_cast<net::BusNumber>(p.bus);
        } else {
          finding(codes::READ_IEEE_CDF_SOURCE_MALFORMED, p.line,
                  "interchange slack bus " + i64_text(p.bus) + " of area " +
                      core::num::u64_text(areas_[p.index].number) +
                      " is not declared; the area has no slack bus");
        }
        break;
    }
  }
}

// The values the format does not state, assumed, and those kept only in the
// retained source: one finding each, with its count.
void Reader::counted_findings() {
  using core::num::u64_text;
  // A zero count yields no finding. These summaries describe the case as a whole, so they are
  // pushed without the line prefix that line_finding adds.
  auto counted = [&](std::uint64_t n, const core::diagnostic::DiagnosticInfo& entry,
                     std::string message) {
    if (n > 0) collect::push_finding(ctx_.collector, entry, std::move(message));
  };
  const auto& defaulted = codes::READ_IEEE_CDF_VALUE_DEFAULTED;
  const auto& retained = codes::READ_IEEE_CDF_RETAINED_SOURCE_ONLY;
  counted(t_.default_limits, defaulted,
          u64_text(t_.default_limits) +
              " bus(es) state no voltage limits; vmax 1.1 and vmin 0.9 p.u. assumed");
  counted(t_.generators, defaulted,
          u64_text(t_.generators) +
              " generator(s): the format states no active power limits or machine base; pmin " +
              core::num::plain(0.0) + " MW, pmax " + core::num::plain(9999.0) +
              " MW, and mbase equal to the " + core::num::plain(base_mva_) +
              " MVA system base assumed");
  counted(t_.negative_generation, defaulted,
          u64_text(t_.negative_generation) +
              " of them generate negative active power; their pmin is that value, not " +
              core::num::plain(0.0) + " MW");
  counted(t_.unlimited_q, defaulted,
          u64_text(t_.unlimited_q) +
              " voltage-holding generator(s) state no MVAr limits (both zero or blank); qmax " +
              core::num::plain(kUnlimitedMvar) + " and qmin " + core::num::plain(-kUnlimitedMvar) +
              " MVAr assumed");
  counted(t_.zero_ratio, defaulted,
          u64_text(t_.zero_ratio) +
              " transformer(s) of type 1 through 4 state no turns ratio; unity ratio assumed");
  counted(t_.no_tap_limits, defaulted,
          u64_text(t_.no_tap_limits) +
              " regulating transformer(s) state no tap limits; the PSS/E default control block "
              "values assumed");
  counted(t_.no_band, defaulted,
          u64_text(t_.no_band) +
              " regulating transformer(s) state no controlled quantity band; the PSS/E default "
              "control block values assumed");
  counted(t_.no_step, defaulted,
          u64_text(t_.no_step) +
              " regulating transformer(s) state no step size; the PSS/E default control block "
              "values assumed");
  counted(t_.unregulated_limits, retained,
          u64_text(t_.unregulated_limits) +
              " unregulated (type 0) bus(es) state MVAr or voltage limits, which survive in the "
              "retained source only");
  counted(t_.branches, retained,
          "branch area, loss zone, and sequence columns of " + u64_text(t_.branches) +
              " branch(es) survive in the retained source only");
  counted(t_.loss_zone_names, retained,
          u64_text(t_.loss_zone_names) +
              " loss zone name(s) survive in the retained source only; each bus keeps its zone "
              "number");
  counted(t_.areas, retained,
          "alternate swing bus names and area codes of " + u64_text(t_.areas) +
              " area(s) survive in the retained source only");
  counted(t_.tie_lines, retained,
          u64_text(t_.tie_lines) +
              " tie line record(s) survive in the retained source only; the balanced model has "
              "no metered tie line table");

}

// The network of the records read, validated.
TxResult<net::BalancedNetwork> Reader::assemble(std::optional<std::string_view> name) {
  // The caller's name comes first, then the case identification from the title card, then the
  // default name.
  std::string net_name(name ? *name : case_id_ ? std::string_view(*case_id_) : default_case_name);
  auto network = net::BalancedNetwork::new_named(net_name, base_mva_);
  net::NetworkBody& body = network.make_mut();
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::ieee_cdf;
  if (case_date_) {
    net::CaseMetadata meta;
    meta.case_date = std::move(case_date_);
    body.case_metadata = std::move(meta);
  }
  // From here on the reader's own vectors are emptied into the network, which is why the pending
  // references must be settled beforehand.
  body.buses.mut() = std::move(buses_);
  body.branches.mut() = std::move(branches_);
  body.areas.mut() = std::move(areas_);
  network.loads_mut() = std::move(loads_);
  network.shunts_mut() = std::move(shunts_);
  network.generators_mut() = std::move(gens_);
  // A failed validation returns its error in place of the network; the validated mark is set only
  // once the check has passed.
  if (auto err = net::validate_network(network, kLabel)) return std::move(*err);
  network.mark_validated();
  return network;
}

// Drives the read: splits the text into lines, sorts each into title, terminator, header or
// record, then runs the closing checks. An empty text is refused at once with an error and no
// finding, as there is no line to point at.
TxResult<net::BalancedNetwork> Reader::run(std::optional<std::string_view> name) {
  if (text_.empty()) {
    return TxError::format_read(std::string(kLabel),
                                "the source is empty; a CDF case opens with a title card");
  }
  std::size_t pos = 0;
  std::uint64_t number = 0;
  while (pos < text_.size()) {
    const std::size_t nl = text_.find('\n', pos);
    const std::size_t stop = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view raw = text_.substr(pos, stop - pos);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.remove_suffix(1);
    // The span leaves out the line ending, while `pos` moves past it. In `AB`, CR, LF, `C` the
    // first line spans 0 to 2 and the second starts at 4. Blank lines are numbered too, so
    // reported numbers match the text.
    cur_ = Line{++number, pos, pos + raw.size()};
    pos = nl == std::string_view::npos ? text_.size() : nl + 1;

    // The first line is the title card even when it is blank, in which case the read stops for
    // want of an MVA base.
    if (number == 1) {
      if (auto e = title_card(raw)) return std::move(*e);
      continue;
    }
    const std::string_view trimmed = core::text::trim(raw);
    if (trimmed.empty()) continue;
    // One finding covers everything after the end card, since the loop stops at the first
    // non-blank line there.
    if (end_of_data_) {
      source_malformed_finding(ctx_, cur_, "text after END OF DATA is ignored");
      break;
    }
    const std::string_view token = first_token(trimmed);
    // Must come before the record branch, or the terminator would be parsed as a bus number and
    // fail as negative.
    if (is_terminator(token)) {
      terminator_line(token);
      continue;
    }
    // Looks at the untrimmed line, so a header must start in the first column; an indented word is
    // treated as a record. The line cannot be empty here because its trimmed form is not.
    const char first = raw[0];
    if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) {
      if (section_card(raw, token)) continue;
    }
    if (!open_) {
      source_malformed_finding(ctx_, cur_, "record outside a section is ignored");
      continue;
    }
    line_.assign(raw);
    // Counted before parsing, so a card that its record method then sets aside, such as a loss
    // zone without a number, still counts towards the declared items.
    ++records_;
    if (Err err = section_record()) return std::move(*err);
  }
  // The text ended inside a section. The finding gets an empty span at the very end of the text
  // and the number of the last line.
  if (open_) close_section(Line{std::max<std::uint64_t>(number, 1), text_.size(), text_.size()});
  // The order matters: branch ends can still stop the read, so they are checked before the pending
  // and summary findings are pushed, and assembly comes last because it moves the records away.
  if (Err err = check_branch_ends()) return std::move(*err);
  resolve_pending();
  counted_findings();
  return assemble(name);
}

}  // namespace

std::optional<double> parse_cdf_number(std::string_view text) {
  return parse_field_number(text);
}

// Falls back to the number parser so that an integer written with a decimal point is accepted:
// `2.` or `2.0` gives 2 if the number parser takes it, while 2.5 gives nothing. The bound of 9e15
// lies just below 2 to the 53rd, where doubles still hold each integer exactly; it also refuses
// infinity, and a NaN fails the truncation test.
std::optional<std::int64_t> parse_cdf_integer(std::string_view text) {
  if (auto v = core::text::parse_i64(text)) return v;
  const auto d = parse_cdf_number(text);
  if (!d || std::trunc(*d) != *d || std::fabs(*d) >= 9e15) return std::nullopt;
  return static_cast<std::int64_t>(*d);
}

TxResult<network::BalancedNetwork> read_cdf(std::string_view text,
                                            std::optional<std::string_view> name,
                                            std::optional<std::string> source, std::uint64_t base,
                                            collect::FindingCollector& collector) {
  // The reader keeps a reference to this context, so it must be declared first and live until
  // `run` returns.
  LineContext ctx{collector, std::move(source), base};
  Reader reader(text, ctx);
  return reader.run(name);
}

}  // namespace kelvane::tx::format::ieee_cdf
