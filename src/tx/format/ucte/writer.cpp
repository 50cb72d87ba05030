#include "tx/format/ucte/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/memory/prefetch.hpp"
#include "core/num/format.hpp"
#include "core/table/flat_table.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/fixed_columns.hpp"
#include "tx/format/ucte/tie_lines.hpp"
#include "tx/format/ucte/ucte.hpp"
#include "tx/network/star.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::ucte {

namespace {

namespace net = kelvane::tx::network;
using core::num::plain;
using net::ExtraValue;

constexpr double kEps = 0x1p-52;
constexpr std::string_view kBase36 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kBusbars = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The country letters other than X, in the order of their country codes.
constexpr std::string_view kFallbackLetters = "AOWBV3SCDKEF5GHMI_61270YN9ZPRJ48LQTU";
static_assert(kFallbackLetters.size() == 36);
constexpr std::uint64_t kSpotCount = 36ULL * 36 * 36 * 36 * 36;

bool is_ascii(std::string_view text) {
  // Eight bytes at a time, then the rest.
  std::uint64_t any = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    any |= w;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ULL) == 0;
}

// Whether a number's text has a digit other than 0.
bool has_nonzero_digit(std::string_view text) {
  for (char c : text)
    if (c >= '1' && c <= '9') return true;
  return false;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += char_length_at(text, i)) ++n;
  return n;
}

// Byte offset of the character at 0-based position k (the size when beyond).
std::size_t byte_of_char(std::string_view text, std::size_t k) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < k && i < text.size(); ++n) i += char_length_at(text, i);
  return i;
}

const ExtraValue* extra(const net::Extras& extras, std::string_view key) {
  auto it = extras.find(key);
  return it == extras.end() ? nullptr : &it->second;
}
std::optional<double> extra_number(const net::Extras& extras, std::string_view key) {
  const ExtraValue* v = extra(extras, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->number_f64();
}
const std::string* extra_string(const net::Extras& extras, std::string_view key) {
  const ExtraValue* v = extra(extras, key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}
std::optional<double> member_number(const ExtraValue& o, std::string_view key) {
  const ExtraValue* v = o.get(key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->number_f64();
}
std::optional<std::int64_t> member_integer(const ExtraValue& o, std::string_view key) {
  const ExtraValue* v = o.get(key);
  if (v == nullptr) return std::nullopt;
  if (v->kind() == core::json::Kind::I64) return v->as_i64();
  if (v->kind() == core::json::Kind::U64) {
    const std::uint64_t u = v->as_u64();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// Half away from zero, saturating; NaN gives 0.
std::int64_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Whether a value reads back as 0 from its fixed-width field.
bool written_as_zero(double v, const NamedColumns& c) {
  if (v == 0.0) return true;
  if (!(std::fabs(v) < 1.0)) return false;
  const auto f = core::num::fixed_number_field(v, static_cast<int>(c.last - c.first + 1));
  return !f.non_finite && !f.clamped && !has_nonzero_digit(f.text);
}

struct PhaseOut {
  double du = 0.0;
  std::int64_t n = 0;
  std::int64_t np = 0;
  std::optional<double> u;
};
struct AngleOut {
  double du = 0.0;
  double theta = 0.0;
  std::int64_t n = 0;
  std::int64_t np = 0;
  std::optional<double> p;
  bool symmetric = false;
};

std::optional<PhaseOut> stated_phase(const net::Extras& extras) {
  const ExtraValue* o = extra(extras, "ucte_phase_regulation");
  if (o == nullptr || !o->is_object()) return std::nullopt;
  const auto du = member_number(*o, "du");
  const auto n = member_integer(*o, "n");
  const auto np = member_integer(*o, "np");
  if (!du || !n || !np) return std::nullopt;
  return PhaseOut{*du, *n, *np, member_number(*o, "u")};
}

std::optional<AngleOut> stated_angle(const net::Extras& extras) {
  const ExtraValue* o = extra(extras, "ucte_angle_regulation");
  if (o == nullptr || !o->is_object()) return std::nullopt;
  const auto du = member_number(*o, "du");
  const auto theta = member_number(*o, "theta");
  const auto n = member_integer(*o, "n");
  const auto np = member_integer(*o, "np");
  if (!du || !theta || !n || !np) return std::nullopt;
  const ExtraValue* type = o->get("type");
  const bool symm = type != nullptr && type->is_string() && type->as_string() == "SYMM";
  return AngleOut{*du, *theta, *n, *np, member_number(*o, "p"), symm};
}

class Writer {
 public:
  // `own_buses`: the network's own buses come first, star nodes after.
  // `losses` takes the notes and losses of the write.
  Writer(const net::BalancedNetwork& n, std::size_t own_buses, std::uint64_t stars,
         std::uint64_t idle_stars, LossReport& losses)
      : net_(n), own_buses_(own_buses), losses_(losses), place_(losses) {
    notes_.star_transformers = stars;
    notes_.idle_star_transformers = idle_stars;
  }
  TxResult<UcteOutput> run();

 private:
  std::optional<TxError> assign_codes();
  void level_sample(std::size_t i, int digit);
  // The first free order code of an element from bus position i1 to i2,
  // `preferred` first.
  std::optional<char> allocate(std::size_t i1, std::size_t i2, std::optional<char> preferred);
  static std::uint64_t id_pair(std::size_t i1, std::size_t i2) {
    return static_cast<std::uint64_t>(i1) << 32 | static_cast<std::uint64_t>(i2);
  }
  // The positions of a branch's buses.
  struct Ends {
    std::optional<std::size_t> from, to;
  };
  Ends ends(const net::Branch& b) const { return {bus_index(b.from), bus_index(b.to)}; }
  // Fetches the order codes taken between the buses of `e`, either way, and
  // their codes and levels (inlined: g++ 12 drops a call of no other effect
  // it does not inline).
  [[gnu::always_inline]] void prefetch_ids(const Ends& e) const {
    const std::size_t fi = e.from.value_or(0), ti = e.to.value_or(0);
    used_ids_.prefetch(decltype(used_ids_)::hash_of(id_pair(fi, ti)));
    used_ids_.prefetch(decltype(used_ids_)::hash_of(id_pair(ti, fi)));
    for (std::size_t i : {fi, ti}) {
      core::memory::prefetch_read(&codes_[i]);
      core::memory::prefetch_read(&kv_[i]);
      core::memory::prefetch_read(&digits_[i]);
    }
  }
  void node_record(std::size_t i, RecordLine& line);
  std::optional<TxError> branch(const net::Branch& b, const Ends& at);
  std::optional<std::int64_t> branch_limit(const net::Branch& b, std::size_t fi, std::size_t ti);
  void line_record(const net::Branch& b, const net::BranchCharging& ch, double zbase,
                   std::optional<std::int64_t> limit, RecordLine& line);
  std::optional<PhaseOut> phase_of_control(const net::Branch& b, double t, double kv_from);
  void transformer_record(const net::Branch& b, std::size_t fi, std::size_t ti,
                          const net::BranchCharging& ch, double zbase,
                          std::optional<std::int64_t> limit, RecordLine& line,
                          const std::string& id);
  void regulation_record(const std::string& id, const std::optional<PhaseOut>& phase,
                         const std::optional<AngleOut>& angle);
  void special_records(const net::Branch& b, const std::string& id);
  std::optional<TxError> coupler(const net::Switch& s);
  void node_losses(const net::Bus& bus, double level_kv, std::uint64_t area,
                   const std::vector<const net::Generator*>& gens, std::uint32_t loads);
  void area_losses(const std::vector<char>& letters);
  void collect_injections();
  std::vector<char> node_blocks(std::string& out);
  void node_voltage(std::size_t i, RecordLine& line);
  void node_load(std::size_t i, RecordLine& line);
  void node_generation(std::size_t i, RecordLine& line);
  void node_kept_columns(std::size_t i, RecordLine& line);
  void node_number(RecordLine& line, std::size_t k, double v) {
    write_number_field(line, notes_, node_cols::kValues[k].first, node_cols::kValues[k].last,
                       node_cols::kValues[k].name, v);
  }
  std::optional<std::size_t> bus_index(net::BusNumber id) const {
    if (const std::size_t* at = index_.find(id)) return *at;
    return std::nullopt;
  }
  double level_kv(std::size_t i) const { return kLevelKv[static_cast<std::size_t>(digits_[i])]; }
  std::string identifier(const std::string& n1, const std::string& n2, char order) const {
    return n1 + " " + n2 + " " + order;
  }
  std::int64_t current_limit(std::optional<double> amps, double mva, double kv) const {
    if (amps && *amps > 0) return round_saturating(*amps);
    return round_saturating(mva * 1000.0 / (kv * std::sqrt(3.0)));
  }
  // Starts a record in `line`: blanks up to the widest record's last
  // column, so that a field of ASCII characters is placed by copy alone.
  // The blanks a record ends in are cut when it is finished.
  static void open_record(RecordLine& line) {
    line.text.assign(kRecordRoom, ' ');
    line.ascii = true;
  }
  static constexpr std::size_t kRecordRoom = 128;
  void line_end(const RecordLine& line, std::string& block) {
    // The blanks of the room, eight at a time, then any other White_Space.
    std::string_view t = line.text;
    std::size_t end = t.size();
    for (std::uint64_t w; end >= 8; end -= 8) {
      std::memcpy(&w, t.data() + end - 8, 8);
      if (w != 0x2020'2020'2020'2020ULL) break;
    }
    block += core::text::trim_end(t.substr(0, end));
    block += '\n';
  }

  const net::BalancedNetwork& net_;
  std::size_t own_buses_ = 0;
  // Losses per element kind and field, named after the tallies of `notes_`
  // (their notes go to `place_`) in the order first met.
  LossReport& losses_;
  NotePlace place_;
  UcteEmitNotes notes_;
  // The losses most elements of a large network may have.
  LossCounter base_kv_loss_{WriterKind::ValueSubstituted, "bus", "base_kv",
                            "written as its UCTE level's nominal voltage, on which its values "
                            "read back"};
  LossCounter area_loss_{WriterKind::ValueSubstituted, "bus", "area",
                         "written as its UCTE country, and a reader numbers the countries in "
                         "order"};
  LossCounter zone_loss_{WriterKind::FieldDropped, "bus", "zone",
                         "dropped: a UCTE node states no zone, and it reads back as 1"};
  LossCounter restated_loss_{WriterKind::ValueSubstituted, "branch",
                             "r, x, b, b_fr, b_to, g_fr, g_to, rate_a",
                             "restated per unit on 100 MVA and its buses' UCTE level voltages: "
                             "UCTE-DEF states ohm, microsiemens and amperes, which read back on "
                             "those bases"};
  LossCounter rate_amps_loss_{WriterKind::ValueTruncated, "branch", "rate_a",
                              "rounded to the whole amperes of the UCTE current limit"};
  LossCounter current_amps_loss_{WriterKind::ValueTruncated, "branch", "c_rating_a",
                                 "rounded to the whole amperes of the UCTE current limit"};
  LossCounter tap_loss_{WriterKind::ValueSubstituted, "branch", "tap",
                        "restated: a UCTE transformer states its ratio as rated voltages in kV, "
                        "which read back per unit on its buses' UCTE level voltages (a line "
                        "written as a transformer reads back with that ratio)"};
  LossCounter current_ratings_loss_{WriterKind::FieldDropped, "branch",
                                    "c_rating_a, c_rating_b, c_rating_c",
                                    "dropped: written as the UCTE current limit, which reads "
                                    "back as the MVA rating rate_a on its level voltage"};
  std::vector<std::string> codes_;
  std::vector<double> kv_;
  std::vector<int> digits_;
  net::BusPositions index_;
  // The node codes taken; a code of eight bytes (every code of ASCII
  // characters) is held as one integer.
  class CodeSet {
   public:
    void reserve(std::size_t n) { packed_.reserve(n); }
    // Takes the code; false when it was taken already.
    bool insert(std::string_view code) {
      if (code.size() != 8) return other_.insert(std::string(code));
      std::uint64_t k;
      std::memcpy(&k, code.data(), 8);
      return packed_.insert(k);
    }
    bool empty() const { return packed_.empty() && other_.empty(); }

   private:
    core::table::FlatSet<std::uint64_t> packed_;
    core::table::FlatSet<std::string> other_;
  };
  CodeSet used_codes_;
  // The element ids taken: by the positions of the two buses (whose node
  // codes are distinct), the order codes taken, a bit per ASCII character.
  struct OrderCodes {
    std::uint64_t bits[2] = {0, 0};
    // Takes the code; false when it was taken already.
    bool take(char c) {
      const auto k = static_cast<unsigned char>(c) & 127U;
      const std::uint64_t bit = std::uint64_t{1} << (k & 63U);
      std::uint64_t& word = bits[k >> 6];
      if ((word & bit) != 0) return false;
      word |= bit;
      return true;
    }
  };
  core::table::FlatMap<std::uint64_t, OrderCodes> used_ids_;
  // The in-service loads (summed) and generators of each bus, and each
  // bus's first generator in or out of service.
  std::vector<double> load_p_, load_q_;
  std::vector<std::uint32_t> loads_at_;
  std::vector<std::vector<const net::Generator*>> gens_;
  std::vector<const net::Generator*> first_gen_;
  // The file text: the line and coupler records go straight after the
  // nodes; the other blocks follow them.
  std::string out_;
  std::string transformers_, regulations_, specials_;
  // The room of the branch record being written, kept from branch to
  // branch.
  RecordLine record_;
};

void Writer::level_sample(std::size_t i, int digit) {
  const net::Bus& bus = (*net_->buses)[i];
  const double level = kLevelKv[static_cast<std::size_t>(digit)];
  const auto d = [&] { return std::to_string(digit); };
  if (!(bus.base_kv > 0)) {
    notes_.non_positive_base_kv.add([&] {
      return "bus " + core::num::u64_text(bus.id) + " (level " + d() + " = " + plain(level) +
             " kV)";
    });
  } else if (std::fabs(bus.base_kv - level) > 1e-9) {
    notes_.off_level_base_kv.add([&] {
      return "bus " + core::num::u64_text(bus.id) + " (" + plain(bus.base_kv) +
             " kV under level " + d() + " = " + plain(level) + " kV)";
    });
  }
}

std::optional<TxError> Writer::assign_codes() {
  const auto& buses = *net_->buses;
  const std::size_t n = buses.size();
  codes_.assign(n, std::string());
  kv_.assign(n, 0.0);
  digits_.assign(n, 1);
  used_codes_.reserve(n);
  index_ = net::BusPositions(buses);

  // A bus named by a node code keeps it. A reader takes a node's nominal
  // voltage from the code's level digit, so a code whose digit names
  // another level than the bus's base kV (a CGMES boundary node named by its
  // X-node code, XMO_TE31 at 132 kV) takes the digit of that level: its
  // lines stay lines (a UCTE line joins nodes of one level) on its voltage.
  std::vector<bool> kept(n, false);
  std::vector<std::size_t> relevel;
  auto keep = [&](std::size_t i, const std::string& code) {
    kept[i] = true;
    codes_[i] = code;
    digits_[i] = level_digit(code);
    level_sample(i, digits_[i]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const net::Bus& bus = buses[i];
    // A name with a line break would break the record apart.
    if (!bus.name || !is_node_code(*bus.name) ||
        bus.name->find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    if (bus.base_kv > 0 && level_of_kv(bus.base_kv) != level_digit(*bus.name)) {
      relevel.push_back(i);
      continue;
    }
    if (used_codes_.insert(*bus.name)) keep(i, *bus.name);
  }
  for (std::size_t i : relevel) {
    const std::string& name = *buses[i].name;
    std::string code = name;
    code[6] = static_cast<char>('0' + level_of_kv(buses[i].base_kv));
    if (used_codes_.insert(code)) {
      keep(i, code);
      notes_.relevelled_codes.add(
          [&] { return "bus " + core::num::u64_text(buses[i].id) + " " + name + " -> " + code; });
    } else if (used_codes_.insert(name)) {
      keep(i, name);
    }
  }

  // Area number to country letter, for areas named by a country code.
  core::table::FlatMap<std::uint64_t, char> area_letter;
  for (const net::Area& a : *net_->areas) {
    if (!a.name || a.name->size() != 2) continue;
    const std::string upper = core::text::ascii_upper(*a.name);
    for (char c : std::string_view("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_")) {
      if (country_of_code_char(static_cast<unsigned char>(c)) == std::string_view(upper)) {
        area_letter.try_emplace(a.number, c);
        break;
      }
    }
  }
  // With no code kept, a new code is the first of its spot when no two
  // buses share a number: each bus number names a spot of its own.
  bool spots_shared = !used_codes_.empty();
  for (std::size_t i = 0; i < n && !spots_shared; ++i)
    spots_shared = *index_.find(buses[i].id) != i;
  // A bus that no voltage level of the hierarchy holds is the open end of
  // a boundary line (a CGMES boundary node, an IIDM boundary line's end):
  // an X-node, whose lines a UCTE reader takes as boundary lines. Only a
  // CGMES or IIDM hierarchy holds every other bus: a PSS/E case's holds its
  // node-breaker substations only, and its other buses are plain nodes.
  core::table::FlatSet<net::BusNumber> placed;
  const auto from = net_->source_format;
  if (net_->detailed_connectivity &&
      (from == net::SourceFormat::cgmes || from == net::SourceFormat::xiidm ||
       from == net::SourceFormat::jiidm)) {
    for (const auto& vl : (*net_->detailed_connectivity)->voltage_levels)
      for (net::BusNumber b : vl.buses) placed.insert(b);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (kept[i]) continue;
    const net::Bus& bus = buses[i];
    char letter = 'A';
    if (!placed.empty() && i < own_buses_ && !placed.contains(bus.id)) {
      letter = 'X';
    } else if (const char* stated = area_letter.find(bus.area)) {
      letter = *stated;
    } else {
      letter = kFallbackLetters[bus.area == 0 ? 0 : (bus.area - 1) % 36];
    }
    if (bus.id >= kSpotCount) {
      return TxError::emit(std::string(kLabel),
                           "bus id " + core::num::u64_text(bus.id) +
                               " exceeds the 36^5 ids a five character geographical spot can name");
    }
    std::string code(8, ' ');
    code[0] = letter;
    std::uint64_t id = bus.id;
    for (int k = 5; k >= 1; --k) {
      code[static_cast<std::size_t>(k)] = kBase36[id % 36];
      id /= 36;
    }
    const int digit = level_of_kv(bus.base_kv);
    code[6] = static_cast<char>('0' + digit);
    bool found = false;
    for (char busbar : kBusbars) {
      code[7] = busbar;
      if (!spots_shared || used_codes_.insert(code)) {
        found = true;
        break;
      }
    }
    if (!found) {
      return TxError::emit(std::string(kLabel),
                           "bus " + core::num::u64_text(bus.id) + " has no free UCTE node code");
    }
    codes_[i] = code;
    digits_[i] = digit;
    notes_.new_node_codes.add([&] { return "bus " + core::num::u64_text(bus.id) + " -> " + code; });
    level_sample(i, digit);
  }
  // A node's nominal voltage is its level's: the values are stated on it,
  // so that a reading (which takes the level's kV) finds the per-unit
  // network of the source, whatever base kV a bus has off the ten levels.
  for (std::size_t i = 0; i < n; ++i) kv_[i] = level_kv(i);
  return std::nullopt;
}

std::optional<char> Writer::allocate(std::size_t i1, std::size_t i2,
                                     std::optional<char> preferred) {
  // Node codes are distinct, so the pair of positions names the pair of
  // codes an element id starts with.
  OrderCodes& taken = *used_ids_.try_emplace(id_pair(i1, i2)).first;
  if (preferred && taken.take(*preferred)) return preferred;
  for (char c : kOrderCodes) {
    if (taken.take(c)) return c;
  }
  return std::nullopt;
}

std::optional<char> preferred_order(const net::Extras& extras) {
  const std::string* s = extra_string(extras, "ucte_order_code");
  if (s == nullptr || s->empty()) return std::nullopt;
  const char c = (*s)[0];
  // Only a character the format can hold in the order column.
  if (c == ' ' || kOrderCodes.find(c) != std::string_view::npos) return c;
  return std::nullopt;
}

// Starts the record of bus i in `line`, which is empty.
void Writer::node_record(std::size_t i, RecordLine& line) {
  namespace nc = node_cols;
  const net::Bus& bus = (*net_->buses)[i];
  place_text(line, 1, codes_[i]);
  if (const std::string* g = extra_string(bus.extras, "ucte_geographical_name")) {
    write_name_field(line, notes_, nc::kName.first, *g);
  } else if (bus.name && !(is_node_code(*bus.name) && *bus.name == codes_[i])) {
    write_name_field(line, notes_, nc::kName.first, *bus.name);
  }
  const ExtraValue* status = extra(bus.extras, "ucte_node_status");
  const bool equivalent =
      status != nullptr && ((status->kind() == core::json::Kind::U64 && status->as_u64() == 1));
  place_text(line, nc::kStatus.first, equivalent ? "1" : "0");
  std::string_view type = "0";
  if (bus.kind == net::BusType::pv) type = "2";
  if (bus.kind == net::BusType::ref) type = "3";
  if (bus.kind == net::BusType::isolated) ++notes_.isolated_buses;
  place_text(line, nc::kType.first, type);
}

// The generator whose set point a regulating node states: the first of
// its bus that regulates voltage, or none.
const net::Generator* first_regulating(const std::vector<const net::Generator*>& gens) {
  for (const net::Generator* g : gens)
    if (g->voltage_regulation_on) return g;
  return nullptr;
}

// What a node record does not carry of its bus, generators and loads, or
// states on another base.
void Writer::node_losses(const net::Bus& bus, double level_kv, std::uint64_t area,
                         const std::vector<const net::Generator*>& gens, std::uint32_t loads) {
  auto id = [&] { return "bus " + core::num::u64_text(bus.id); };
  LossReport& r = losses_;
  const bool level = level_kv == bus.base_kv;
  if (!level)
    base_kv_loss_.add(r, id);
  if (bus.area != area)
    area_loss_.add(r, id);
  if (bus.zone != 1)
    zone_loss_.add(r, id);
  if (gens.empty() && (bus.kind == net::BusType::pv || bus.kind == net::BusType::ref))
    r.add_lazy(WriterKind::ElementRelabeled, "bus", "kind",
               "written as a UCTE node that regulates its voltage, which reads back with a "
               "generator of no output (`pg` and `qg` 0) and the default active and reactive "
               "power limits",
               id);
  if (loads > 1)
    r.add_lazy(WriterKind::ValueCollapsed, "load", "p, q",
               "summed with the other loads of its bus into the one load of its UCTE node", id);
  const bool regulates = bus.kind == net::BusType::pv || bus.kind == net::BusType::ref;
  // The node's voltage reference (node_voltage): a regulating generator's
  // set point at a PV or reference bus, else a solved voltage; a node of no
  // reference reads back at 1 pu, and one of type 2 or 3 as PQ.
  const bool solved = bus.vm > 0 && std::isfinite(bus.vm);
  const net::Generator* const setter = regulates ? first_regulating(gens) : nullptr;
  const bool referenced = solved || setter != nullptr;
  if (!referenced)
    r.add_lazy(WriterKind::ValueDefaulted, "bus", "vm",
               "left blank: the bus states no solved voltage and no regulating generator, and a "
               "UCTE node of no voltage reference reads back at 1 pu",
               id);
  // A regulating node states its first regulating unit's set point, which
  // a reading gives the bus as its voltage.
  if (solved && setter != nullptr && !(setter->vg == bus.vm))
    r.add_lazy(WriterKind::ValueSubstituted, "bus", "vm",
               "solved voltage other than its regulating generator's set point, which its UCTE "
               "node of type 2 or 3 states as its voltage reference: it reads back at the set "
               "point",
               id);
  if (!referenced && regulates)
    r.add_lazy(WriterKind::ValueSubstituted, "bus", "kind",
               "PV or reference written on a UCTE node of no voltage reference (no regulating "
               "generator, no solved voltage), which reads back as PQ",
               id);
  for (const net::Generator* g : gens) {
    if (g->voltage_regulation_on && !regulates)
      r.add_lazy(WriterKind::ValueSubstituted, "generator", "voltage_regulation_on",
                 "true at a bus that is not PV or reference: written on a UCTE node of type 0, "
                 "whose generation reads back as not regulating voltage",
                 [g] { return generator_sample(*g); });
    if (!g->voltage_regulation_on && regulates && referenced)
      r.add_lazy(WriterKind::ValueSubstituted, "generator", "voltage_regulation_on",
                 "false at a PV or reference bus: written on a UCTE node of type 2 or 3 with a "
                 "voltage reference, whose generation reads back as regulating voltage",
                 [g] { return generator_sample(*g); });
    if (!regulates && !(g->vg == 1.0))
      r.add_lazy(WriterKind::ValueDefaulted, "generator", "vg",
                 "dropped: a UCTE node of type 0 states no set point, and its generation reads "
                 "back with a set point of 1 pu",
                 [g] { return generator_sample(*g); });
    report_non_finite(*g, "a blank UCTE field, which reads back as its default", r);
    if (!level && regulates)
      r.add_lazy(WriterKind::ValueSubstituted, "generator", "vg",
                 "restated per unit on its bus's UCTE level voltage: a UCTE node states its set "
                 "point in kV",
                 [g] { return generator_sample(*g); });
    if (!(g->mbase == 100.0))
      r.add_lazy(WriterKind::FieldDropped, "generator", "mbase",
                 "dropped: a UCTE node states no machine base, and it reads back as 100 MVA",
                 [g] { return generator_sample(*g); });
  }
}

// A reader makes one area per country, in order of first use, named by its
// ISO code and classified as a control area (X: cross-border).
void Writer::area_losses(const std::vector<char>& letters) {
  const auto& areas = *net_->areas;
  bool same = areas.size() == letters.size();
  for (std::size_t k = 0; same && k < areas.size(); ++k) {
    const net::Area& a = areas[k];
    const auto country = country_of_code_char(static_cast<unsigned char>(letters[k]));
    const std::string_view kind = letters[k] == 'X' ? "CrossBorder" : "ControlArea";
    same = a.number == k + 1 && a.name && country && *a.name == *country && a.area_type &&
           *a.area_type == kind && !a.slack_bus;
  }
  if (same) return;
  if (areas.empty())
    for (char letter : letters)
      losses_.add(WriterKind::ValueCollapsed, "area", "record",
                        "added: a UCTE-DEF file states countries, which read back as one area "
                        "each",
                        country_of_code_char(static_cast<unsigned char>(letter)).value_or("XX"));
  for (const net::Area& a : areas)
    losses_.add(WriterKind::ValueCollapsed, "area", "record",
                      "restated: a UCTE-DEF file states countries, which read back as one area "
                      "each, named by its ISO code, with a classification and no swing bus",
                      core::num::u64_text(a.number));
}

// A UCTE node carries one load and one generation record: the in-service
// loads and generators of each bus, the out-of-service ones counted as
// dropped.
void Writer::collect_injections() {
  const std::size_t n = net_->buses->size();
  load_p_.assign(n, 0.0);
  load_q_.assign(n, 0.0);
  loads_at_.assign(n, 0);
  for (const net::Load& l : *net_->loads) {
    if (!l.in_service) {
      ++notes_.out_of_service_loads;
      continue;
    }
    if (auto i = bus_index(l.bus)) {
      load_p_[*i] += l.p;
      load_q_[*i] += l.q;
      ++loads_at_[*i];
    }
  }
  gens_.assign(n, {});
  first_gen_.assign(n, nullptr);
  for (const net::Generator& g : *net_->generators) {
    const auto i = bus_index(g.bus);
    if (i && first_gen_[*i] == nullptr) first_gen_[*i] = &g;
    if (!g.in_service) {
      ++notes_.out_of_service_generators;
      continue;
    }
    if (i) gens_[*i].push_back(&g);
  }
}

// The voltage reference of a node: a regulating generator's set point at a
// PV or reference bus, else the bus voltage, in kV.
void Writer::node_voltage(std::size_t i, RecordLine& line) {
  namespace nc = node_cols;
  const net::Bus& bus = (*net_->buses)[i];
  std::optional<double> setpoint;
  if (bus.kind == net::BusType::pv || bus.kind == net::BusType::ref)
    if (const net::Generator* g = first_regulating(gens_[i])) setpoint = g->vg;
  if (!setpoint && bus.vm > 0 && std::isfinite(bus.vm)) setpoint = bus.vm;
  if (setpoint) {
    write_number_field(line, notes_, nc::kValues[nc::kVoltage].first,
                       nc::kValues[nc::kVoltage].last, nc::kValues[nc::kVoltage].name,
                       kv_[i] * *setpoint);
  }
}

// The node's load: the sum of its bus's loads; one that rounds to nothing
// in the fields reads back as no load.
void Writer::node_load(std::size_t i, RecordLine& line) {
  namespace nc = node_cols;
  node_number(line, nc::kActiveLoad, load_p_[i]);
  node_number(line, nc::kReactiveLoad, load_q_[i]);
  if (loads_at_[i] > 0 && written_as_zero(load_p_[i], nc::kValues[nc::kActiveLoad]) &&
      written_as_zero(load_q_[i], nc::kValues[nc::kReactiveLoad]))
    losses_.add_lazy(WriterKind::RecordDropped, "load", "record",
                           "dropped: its demand rounds to 0 in the UCTE node fields, and a "
                           "node of no load reads back without one",
                           [&] { return "bus " + core::num::u64_text((*net_->buses)[i].id); });
}

// The node's generation: the sum of its bus's generators in the UCTE sign
// convention (generation negative), its limits widened to hold the
// dispatch, as UCTE consistency rules ask.
void Writer::node_generation(std::size_t i, RecordLine& line) {
  namespace nc = node_cols;
  const net::Bus& bus = (*net_->buses)[i];
  const auto& gl = gens_[i];
  double pg = 0, qg = 0, pmin = 0, pmax = 0, qmin = 0, qmax = 0;
  for (const net::Generator* g : gl) {
    pg += g->pg;
    qg += g->qg;
    pmin += g->pmin;
    pmax += g->pmax;
    qmin += g->qmin;
    qmax += g->qmax;
  }
  if (gl.size() > 1) {
    ++notes_.merged_generators;
    for (const net::Generator* g : gl)
      losses_.add_lazy(WriterKind::ValueCollapsed, "generator",
                             "pg, qg, pmin, pmax, qmin, qmax",
                             "summed with the other generators of its bus into one UCTE "
                             "generation record",
                             [g] { return generator_sample(*g); });
  }
  const double p = gl.empty() ? 0.0 : -pg;
  const double q = gl.empty() ? 0.0 : -qg;
  node_number(line, nc::kActiveGen, p);
  node_number(line, nc::kReactiveGen, q);
  if (gl.empty()) return;
  const double a = -pmin, b = -pmax, c = -qmin, d = -qmax;
  double a2 = a, b2 = b, c2 = c, d2 = d;
  if (pg > pmax) b2 = p;
  if (pg < pmin && pg != 0.0) a2 = p;
  if (qg > qmax) d2 = q;
  if (qg < qmin) c2 = q;
  if (!(a2 == a) || !(b2 == b) || !(c2 == c) || !(d2 == d)) {
    for (const net::Generator* g : gl)
      losses_.add_lazy(WriterKind::ValueSubstituted, "generator", "pmin, pmax, qmin, qmax",
                             "widened to hold the dispatch, as UCTE consistency rules ask",
                             [g] { return generator_sample(*g); });
    notes_.widened_generation_limits.push_back(
        "bus " + core::num::u64_text(bus.id) + " limits P [" + plain(a) + ", " + plain(b) +
        "] and Q [" + plain(c) + ", " + plain(d) + "] became P [" + plain(a2) + ", " + plain(b2) +
        "] and Q [" + plain(c2) + ", " + plain(d2) + "] in the UCTE generation sign convention");
  }
  node_number(line, nc::kMinP, a2);
  node_number(line, nc::kMaxP, b2);
  node_number(line, nc::kMinQ, c2);
  node_number(line, nc::kMaxQ, d2);
  if (c2 == d2)
    for (const net::Generator* g : gl)
      losses_.add_lazy(WriterKind::ValueSubstituted, "generator", "qmin, qmax",
                             "equal: a UCTE node of equal reactive limits reads back with "
                             "the +/-9999 MVAr defaults",
                             [g] { return generator_sample(*g); });
}

// The node columns a UCTE source stated and the network keeps as extras,
// and the power plant type (stated, else of the first generator's energy
// source).
void Writer::node_kept_columns(std::size_t i, RecordLine& line) {
  namespace nc = node_cols;
  const net::Bus& bus = (*net_->buses)[i];
  for (const auto& [key, k] : nc::kKeptValues) {
    if (auto v = extra_number(bus.extras, key)) node_number(line, k, *v);
  }
  char plant = '\0';
  if (const std::string* t = extra_string(bus.extras, "ucte_power_plant_type")) {
    if (!t->empty() && kPlantTypes.find((*t)[0]) != std::string_view::npos) plant = (*t)[0];
  }
  if (plant == '\0' && first_gen_[i] != nullptr) {
    plant = plant_of_energy_source(first_gen_[i]->energy_source);
  }
  if (plant != '\0') place_text(line, nc::kPlantType.first, std::string(1, plant));
}

// `##N`: one `##Z` block per country in order of first use, its nodes in
// bus order; a reader numbers the countries (its areas) in that order. The
// countries, in order, are returned.
std::vector<char> Writer::node_blocks(std::string& out) {
  const auto& buses = *net_->buses;
  const std::size_t n = buses.size();
  std::vector<char> letters;
  std::array<std::vector<std::size_t>, 128> by_letter;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(codes_[i][0]);
    if (by_letter[c].empty()) letters.push_back(static_cast<char>(c));
    by_letter[c].push_back(i);
  }
  std::uint64_t area_number = 0;
  RecordLine line;  // one record's room, kept from node to node
  for (char letter : letters) {
    out += "##Z";
    out += country_of_code_char(static_cast<unsigned char>(letter)).value_or("XX");
    out += '\n';
    ++area_number;
    for (std::size_t i : by_letter[static_cast<unsigned char>(letter)]) {
      notes_.bus = &buses[i];
      node_losses(buses[i], level_kv(i), area_number, gens_[i], loads_at_[i]);
      open_record(line);
      node_record(i, line);
      node_voltage(i, line);
      node_load(i, line);
      node_generation(i, line);
      node_kept_columns(i, line);
      line_end(line, out);
    }
  }
  return letters;
}

// The file: comment, nodes, lines with busbar couplers, transformers and
// their regulations, special descriptions; then the loss notes.
TxResult<UcteOutput> Writer::run() {
  if (auto e = assign_codes()) return std::move(*e);
  collect_injections();
  std::string& out = out_;
  // Room for the nodes and every branch's record as a line (a record runs
  // to some 120-150 bytes), so that the text is not copied as it grows.
  out.reserve(net_->buses->size() * 130 + net_->branches->size() * 160 + 256);
  out += "##C 2007.05.01\n";
  out += "kelvane export: ";
  {
    std::string name = net_->name;
    for (char& c : name) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    out += name;
  }
  out += "\n##N\n";
  const std::vector<char> letters = node_blocks(out);
  area_losses(letters);
  used_ids_.reserve(net_->branches->size() + net_->switches->size());
  transformers_.reserve(net_->branches->size() * 160);
  out += "##L\n";
  // The bus positions of a branch some records ahead are found, and its
  // order codes, node codes and levels fetched, while this one is written;
  // its positions wait in a ring of the branches between.
  const auto& branches = *net_->branches;
  constexpr std::size_t kAhead = 8;
  std::array<Ends, kAhead> ahead{};
  for (std::size_t k = 0; k < kAhead && k < branches.size(); ++k) ahead[k] = ends(branches[k]);
  for (std::size_t k = 0; k < branches.size(); ++k) {
    const Ends at = ahead[k % kAhead];
    if (k + 2 * kAhead < branches.size()) {
      index_.prefetch(branches[k + 2 * kAhead].from);
      index_.prefetch(branches[k + 2 * kAhead].to);
    }
    if (k + kAhead < branches.size()) {
      ahead[k % kAhead] = ends(branches[k + kAhead]);
      prefetch_ids(ahead[k % kAhead]);
    }
    notes_.branch = &branches[k];
    if (auto e = branch(branches[k], at)) return std::move(*e);
  }
  notes_.branch = nullptr;
  for (const net::Switch& s : *net_->switches) {
    if (auto e = coupler(s)) return std::move(*e);
  }
  out.reserve(out.size() + transformers_.size() + regulations_.size() + specials_.size() + 32);
  out += "##T\n";
  out += transformers_;
  out += "##R\n";
  out += regulations_;
  if (!specials_.empty()) {
    out += "##TT\n";
    out += specials_;
  }

  UcteOutput result;
  result.text = std::move(out);
  emit_loss_notes(net_, notes_, place_, losses_);
  return result;
}

// The current limit of a branch, in amperes on the to bus's voltage (its
// current rating, else its MVA rating), and what a UCTE element's one limit
// and its physical units lose of the branch's ratings and per-unit values.
std::optional<std::int64_t> Writer::branch_limit(const net::Branch& b, std::size_t /*fi*/,
                                                 std::size_t ti) {
  const double kv_to = kv_[ti];
  if (!(net_->base_mva == 100.0))
    restated_loss_.add(losses_, [&] { return branch_sample(b); });
  std::optional<std::int64_t> limit;
  if (b.current_ratings && b.current_ratings->c_rating_a > 0) {
    limit = current_limit(b.current_ratings->c_rating_a, 0.0, kv_to);
  } else if (b.rate_a > 0) {
    limit = current_limit(std::nullopt, b.rate_a, kv_to);
  }
  auto own = [&](double r) { return std::fabs(r) > kEps && std::fabs(r - b.rate_a) > kEps; };
  if (own(b.rate_b) || own(b.rate_c)) {
    ++notes_.extra_ratings;
  } else if (!(b.rate_b == 0.0 && b.rate_c == 0.0)) {
    losses_.add_lazy(WriterKind::FieldDropped, "branch", "rate_b, rate_c",
                           "dropped: a UCTE element states one current limit, and they read back "
                           "as 0",
                           [&] { return branch_sample(b); });
  }
  if (limit) {
    const double amps = b.current_ratings && b.current_ratings->c_rating_a > 0
                            ? b.current_ratings->c_rating_a
                            : b.rate_a * 1000.0 / (kv_to * std::sqrt(3.0));
    if (!(std::fabs(static_cast<double>(*limit) - amps) <= 1e-9 * std::fabs(amps)))
      (b.current_ratings ? current_amps_loss_ : rate_amps_loss_)
          .add(losses_, [&] { return branch_sample(b); });
  }
  if (b.current_ratings && !(b.current_ratings->c_rating_b == 0.0 &&
                             b.current_ratings->c_rating_c == 0.0))
    losses_.add_lazy(WriterKind::FieldDropped, "branch", "c_rating_b, c_rating_c",
                           "dropped: a UCTE element states one current limit",
                           [&] { return branch_sample(b); });
  if (b.current_ratings) current_ratings_loss_.add(losses_, [&] { return branch_sample(b); });
  return limit;
}

// A line record: ohm and microsiemens on the to bus's voltage; terminal
// conductance and unequal terminal susceptance have no field.
void Writer::line_record(const net::Branch& b, const net::BranchCharging& ch, double zbase,
                         std::optional<std::int64_t> limit, RecordLine& line) {
  namespace lc = line_cols;
  write_number_field(line, notes_, lc::kResistance.first, lc::kResistance.last,
                     lc::kResistance.name, b.r * zbase);
  write_number_field(line, notes_, lc::kReactance.first, lc::kReactance.last, lc::kReactance.name,
                     b.x * zbase);
  write_number_field(line, notes_, lc::kSusceptance.first, lc::kSusceptance.last,
                     lc::kSusceptance.name, (ch.b_fr + ch.b_to) / zbase * 1e6);
  if (limit) {
    write_integer_field(line, notes_, lc::kCurrentLimit.first, lc::kCurrentLimit.last, *limit,
                        "line current limit (rate_a)");
  }
  if (b.name) write_name_field(line, notes_, lc::kName.first, *b.name);
  if (std::fabs(ch.g_fr) > kEps || std::fabs(ch.g_to) > kEps) ++notes_.line_conductance;
  if (std::fabs(ch.b_fr - ch.b_to) > kEps) ++notes_.unequal_line_susceptance;
  line_end(line, out_);
}

// A voltage control of three or more taps over a rising range becomes a
// phase regulation: its step in percent of the range's middle, the tap
// position nearest the ratio, and the band's middle as the target in kV of
// the regulated (from) winding.
std::optional<PhaseOut> Writer::phase_of_control(const net::Branch& b, double t, double kv_from) {
  if (!(b.control && b.control->mode == net::TransformerControlMode::voltage &&
        b.control->ntp >= 3 && b.control->tap_min < b.control->tap_max))
    return std::nullopt;
  const net::TransformerControl& c = *b.control;
  const double s = (c.tap_max - c.tap_min) / static_cast<double>(c.ntp - 1);
  const double m = c.tap_min / 2.0 + c.tap_max / 2.0;
  if (!(s > 0 && m > 0)) return std::nullopt;
  PhaseOut p;
  p.n = static_cast<std::int64_t>((c.ntp - 1) / 2);
  p.du = s / m * 100.0;
  p.np = round_saturating((t - m) / s);
  // NaN ratios count as off position too.
  if (!(std::fabs(t - (m + static_cast<double>(p.np) * s)) <= 1e-9) || p.np > p.n ||
      p.np < -p.n) {
    ++notes_.off_position_ratios;
    p.np = std::clamp(p.np, -p.n, p.n);
  }
  if (c.enabled) {
    if (!c.controlled_bus || *c.controlled_bus == b.from) {
      p.u = (c.band_min + c.band_max) / 2.0 * kv_from;
    } else {
      ++notes_.remote_regulation_targets;
    }
  }
  return p;
}

// A phase shift with no stated angle regulation becomes a symmetric one of
// one tap at 90 degrees whose step gives the shift at the phase
// regulation's ratio `rho` (Newton's method on the angle).
AngleOut angle_of_shift(double shift, double rho) {
  const double alpha = std::fabs(shift) * std::numbers::pi / 180.0;
  const double c = 2.0 / rho - 1.0;
  double x = std::tan(alpha / 2.0);
  if (c > 0 && std::isfinite(c)) {
    for (int k = 0; k < 8; ++k) {
      const double f = std::atan(c * x) + std::atan(x) - alpha;
      const double df = c / (1.0 + c * c * x * x) + 1.0 / (1.0 + x * x);
      x -= f / df;
    }
  }
  AngleOut a;
  a.du = 200.0 * x;
  a.theta = 90.0;
  a.n = 1;
  a.np = shift > 0 ? 1 : -1;
  a.symmetric = true;
  return a;
}

// The ratio magnitude the phase and angle regulations give together.
double effective_ratio(double rho, const std::optional<AngleOut>& angle) {
  if (!angle) return rho;
  const double d = static_cast<double>(angle->np) * angle->du / 100.0;
  const double th = angle->theta * std::numbers::pi / 180.0;
  if (angle->symmetric) {
    const double h = d * std::sin(th) / 2.0;
    const double c = 2.0 / rho - 1.0;
    return rho * std::sqrt((1.0 + c * c * h * h) / (1.0 + h * h));
  }
  const double s = d * std::sin(th);
  const double co = rho + d * std::cos(th);
  return std::sqrt(s * s + co * co);
}

// A `##R` record of a transformer's phase and angle regulations.
void Writer::regulation_record(const std::string& id, const std::optional<PhaseOut>& phase,
                               const std::optional<AngleOut>& angle) {
  namespace rc = regulation_cols;
  RecordLine reg;
  place_text(reg, 1, id);
  auto num = [&](const NamedColumns& c, double v) {
    write_number_field(reg, notes_, c.first, c.last, c.name, v);
  };
  auto integer = [&](const NamedColumns& c, std::int64_t v) {
    write_integer_field(reg, notes_, c.first, c.last, v, c.name);
  };
  if (phase) {
    num(rc::kPhaseStep, phase->du);
    integer(rc::kPhaseTaps, phase->n);
    integer(rc::kPhasePosition, phase->np);
    if (phase->u) num(rc::kPhaseTarget, *phase->u);
  }
  if (angle) {
    num(rc::kAngleStep, angle->du);
    num(rc::kAngle, angle->theta);
    integer(rc::kAngleTaps, angle->n);
    integer(rc::kAnglePosition, angle->np);
    if (angle->p) num(rc::kAngleTarget, *angle->p);
    place_text(reg, rc::kAngleType.first, angle->symmetric ? "SYMM" : "ASYM");
  }
  line_end(reg, regulations_);
}

// The `##TT` special descriptions a UCTE source stated, under the
// transformer's new identifier; line breaks become spaces.
void Writer::special_records(const net::Branch& b, const std::string& id) {
  const ExtraValue* sd = extra(b.extras, "ucte_special_description");
  if (!(sd && sd->is_array())) return;
  for (const ExtraValue& v : sd->as_array()) {
    if (!v.is_string()) continue;
    std::string text = id;
    const std::string& s = v.as_string();
    const std::size_t from = byte_of_char(s, 19);
    if (from < s.size()) {
      std::string rest = s.substr(from);
      bool changed = false;
      for (char& c : rest) {
        if (c == '\r' || c == '\n') {
          c = ' ';
          changed = true;
        }
      }
      if (changed) ++notes_.line_breaks;
      text += rest;
    }
    specials_ += finish_record_line(text);
    specials_ += '\n';
  }
}

// A transformer record: node 1 is the to bus (the non regulated winding),
// its rated voltage kept or the bus voltage; rated voltage 2 holds the ratio
// less what the regulations give; ohm and microsiemens on node 1's voltage.
void Writer::transformer_record(const net::Branch& b, std::size_t fi, std::size_t ti,
                                const net::BranchCharging& ch, double zbase,
                                std::optional<std::int64_t> limit, RecordLine& line,
                                const std::string& id) {
  namespace tc = transformer_cols;
  const double kv_from = kv_[fi];
  const double kv_to = kv_[ti];
  const double t = b.tap == 0.0 ? 1.0 : b.tap;
  std::optional<PhaseOut> phase = stated_phase(b.extras);
  std::optional<AngleOut> angle = stated_angle(b.extras);
  const bool stated = phase || angle;
  if (!stated) phase = phase_of_control(b, t, kv_from);
  if (b.control && !phase && !angle && !(std::isfinite(b.shift) && b.shift != 0.0))
    losses_.add_lazy(WriterKind::FieldDropped, "branch", "control",
                           "dropped: a UCTE regulation record states a voltage regulation of "
                           "three or more taps or an angle regulation, and the transformer reads "
                           "back with a fixed ratio",
                           [&] { return branch_sample(b); });
  const double rho = phase ? 1.0 + static_cast<double>(phase->np) * phase->du / 100.0 : 1.0;
  if (!stated && std::isfinite(b.shift) && b.shift != 0.0) angle = angle_of_shift(b.shift, rho);
  const double rho_eff = effective_ratio(rho, angle);
  // The ratio reads back per unit on the level voltages.
  const double tap_back = t * (kv_from / level_kv(fi)) / (kv_to / level_kv(ti));
  if (b.tap == 0.0 && b.shift != 0.0 && tap_back == 1.0)
    report_zero_tap(b, "UCTE-DEF", losses_);
  else if (!(std::fabs(tap_back - b.tap) <= 1e-9 * std::fabs(tap_back)))
    tap_loss_.add(losses_, [&] { return branch_sample(b); });
  const auto stated_u1 = extra_number(b.extras, "ucte_rated_voltage_1");
  const double u1 = stated_u1 && *stated_u1 > 0 ? *stated_u1 : kv_to;
  const double u2 = u1 / kv_to * kv_from * t / rho_eff;
  auto num = [&](const NamedColumns& c, double v) {
    write_number_field(line, notes_, c.first, c.last, c.name, v);
  };
  auto positive = [&](const NamedColumns& c, double v) {
    write_positive_number_field(line, notes_, c.first, c.last, c.name, v);
  };
  positive(tc::kRatedVoltage1, u1);
  positive(tc::kRatedVoltage2, u2);
  std::optional<double> sn = extra_number(b.extras, "ucte_nominal_power");
  if (!sn && b.control && b.control->mva_base > 0) sn = b.control->mva_base;
  if (sn) num(tc::kNominalPower, *sn);
  num(tc::kResistance, b.r * zbase);
  num(tc::kReactance, b.x * zbase);
  num(tc::kSusceptance, (ch.b_fr + ch.b_to) / zbase * 1e6);
  num(tc::kConductance, (ch.g_fr + ch.g_to) / zbase * 1e6);
  if (limit) {
    write_integer_field(line, notes_, tc::kCurrentLimit.first, tc::kCurrentLimit.last, *limit,
                        "transformer current limit (rate_a)");
  }
  if (b.name) write_name_field(line, notes_, tc::kName.first, *b.name);
  if (std::fabs(ch.g_to) > kEps || std::fabs(ch.b_to) > kEps) ++notes_.node1_admittance;
  line_end(line, transformers_);
  if (phase || angle) regulation_record(id, phase, angle);
  special_records(b, id);
}

// A branch becomes a line, or a transformer when it has a ratio, a shift, a
// control, or joins two levels or voltages; a self loop is dropped.
std::optional<TxError> Writer::branch(const net::Branch& b, const Ends& at) {
  if (b.from == b.to) {
    ++notes_.self_loop_branches;
    return std::nullopt;
  }
  const auto fi = at.from;
  const auto ti = at.to;
  if (!fi || !ti) return std::nullopt;
  const double kv_from = kv_[*fi];
  const double kv_to = kv_[*ti];
  const bool transformer = b.tap != 0.0 || b.shift != 0.0 || b.control.has_value() ||
                           digits_[*fi] != digits_[*ti] || std::fabs(kv_from - kv_to) > 1e-9 ||
                           extra(b.extras, "ucte_rated_voltage_1") != nullptr;
  if (transformer && b.tap == 0.0 && b.shift == 0.0 && !b.control) ++notes_.relabelled_lines;
  const ExtraValue* eq = extra(b.extras, "ucte_equivalent");
  const bool equivalent = eq != nullptr && eq->is_bool() && eq->as_bool();
  const char* status = equivalent ? (b.in_service ? "1" : "9") : (b.in_service ? "0" : "8");
  const net::BranchCharging ch =
      b.charging ? *b.charging : net::BranchCharging{0.0, b.b / 2.0, 0.0, b.b / 2.0};
  const double zbase = kv_to * kv_to / 100.0;
  const std::optional<std::int64_t> limit = branch_limit(b, *fi, *ti);

  const std::string& code_from = codes_[*fi];
  const std::string& code_to = codes_[*ti];
  const std::string& n1 = transformer ? code_to : code_from;
  const std::string& n2 = transformer ? code_from : code_to;
  const auto order =
      allocate(transformer ? *ti : *fi, transformer ? *fi : *ti, preferred_order(b.extras));
  if (!order) {
    return TxError::emit(std::string(kLabel), std::string("no free order code for a ") +
                                                  (transformer ? "transformer" : "line") +
                                                  " from bus " + core::num::u64_text(b.from) +
                                                  " to bus " + core::num::u64_text(b.to));
  }
  RecordLine& line = record_;
  open_record(line);
  place_text(line, 1, n1);
  place_text(line, 10, n2);
  place_text(line, 19, std::string_view(&*order, 1));
  place_text(line, 21, status);
  if (!transformer) {
    line_record(b, ch, zbase, limit, line);
  } else {
    transformer_record(b, *fi, *ti, ch, zbase, limit, line, identifier(n1, n2, *order));
  }
  return std::nullopt;
}

std::optional<TxError> Writer::coupler(const net::Switch& s) {
  const auto fi = bus_index(s.from);
  const auto ti = bus_index(s.to);
  if (!fi || !ti) return std::nullopt;
  if (s.from == s.to || digits_[*fi] != digits_[*ti]) {
    ++notes_.dropped_switches;
    return std::nullopt;
  }
  const std::string& n1 = codes_[*fi];
  const std::string& n2 = codes_[*ti];
  const auto order = allocate(*fi, *ti, preferred_order(s.extras));
  if (!order) {
    return TxError::emit(std::string(kLabel), "no free order code for a busbar coupler from bus " +
                                                  core::num::u64_text(s.from) + " to bus " +
                                                  core::num::u64_text(s.to));
  }
  namespace lc = line_cols;
  RecordLine line;
  place_text(line, 1, n1);
  place_text(line, 10, n2);
  place_text(line, 19, std::string(1, *order));
  place_text(line, 21, s.closed ? "2" : "7");
  place_text(line, lc::kResistance.first, lc::kCouplerImpedance);
  std::optional<std::int64_t> limit;
  auto id = [&] {
    return s.uid ? *s.uid : core::num::u64_text(s.from) + "-" + core::num::u64_text(s.to);
  };
  LossReport& r = losses_;
  if (s.current_rating && *s.current_rating > 0) {
    limit = round_saturating(*s.current_rating);
    if (s.thermal_rating)
      r.add_lazy(WriterKind::FieldDropped, "switch", "thermal_rating",
                 "dropped: a UCTE coupler states one current limit, written from the switch's "
                 "current rating",
                 id);
  } else if (s.thermal_rating && *s.thermal_rating > 0) {
    limit = current_limit(std::nullopt, *s.thermal_rating, kv_[*ti]);
    r.add_lazy(WriterKind::ValueSubstituted, "switch", "thermal_rating",
               "written as the coupler's current limit at the node's voltage: a UCTE coupler "
               "states a current limit (reads back as a current rating)",
               id);
  }
  if (s.pf || s.qf || s.pt || s.qt)
    r.add_lazy(WriterKind::FieldDropped, "switch", "pf, qf, pt, qt",
               "dropped: a UCTE coupler states no solved flow", id);
  if (limit) {
    write_integer_field(line, notes_, lc::kCurrentLimit.first, lc::kCurrentLimit.last, *limit,
                        "switch current limit (thermal rating)");
  }
  if (const std::string* name = extra_string(s.extras, "ucte_element_name")) {
    write_name_field(line, notes_, lc::kName.first, *name);
  }
  line_end(line, out_);
  return std::nullopt;
}

}  // namespace

void place_text(std::string& line, std::size_t column, std::string_view text) {
  if (column == 0) return;
  if (is_ascii(line) && is_ascii(text)) {
    // Bytes are columns.
    const std::size_t need = column - 1 + text.size();
    if (line.size() < need) line.resize(need, ' ');
    if (!text.empty()) std::memcpy(line.data() + column - 1, text.data(), text.size());
    return;
  }
  const std::size_t n = count_chars(text);
  const std::size_t have = count_chars(line);
  if (have < column - 1 + n) line.append(column - 1 + n - have, ' ');
  const std::size_t from = byte_of_char(line, column - 1);
  const std::size_t to = byte_of_char(line, column - 1 + n);
  line.replace(from, to - from, text);
}

namespace {

// Places a text of ASCII characters (a number's).
void place_ascii(RecordLine& line, std::size_t column, std::string_view text) {
  if (column == 0) return;
  if (!line.ascii) return place_text(line.text, column, text);
  const std::size_t need = column - 1 + text.size();
  if (line.text.size() < need) line.text.resize(need, ' ');
  if (!text.empty()) std::memcpy(line.text.data() + column - 1, text.data(), text.size());
}

}  // namespace

void place_text(RecordLine& line, std::size_t column, std::string_view text) {
  if (is_ascii(text)) return place_ascii(line, column, text);
  if (column == 0) return;
  place_text(line.text, column, text);
  line.ascii = false;
}

std::string finish_record_line(std::string_view line) {
  return std::string(core::text::trim_end(line));
}

namespace {

// The network's element kind and field a UCTE column states.
struct UcteColumnField {
  std::string_view column, element, field, source = {};
};
constexpr UcteColumnField kUcteColumnFields[] = {
    {"voltage reference", "bus", "vm, vg",
     " (a regulating generator's set point, else the bus voltage)"},
    {"active load", "load", "p"},
    {"reactive load", "load", "q"},
    {"active power generation", "generator", "pg"},
    {"reactive power generation", "generator", "qg"},
    {"minimum permissible active power generation", "generator", "pmax, pmin"},
    {"maximum permissible active power generation", "generator", "pmin, pmax"},
    {"minimum permissible reactive power generation", "generator", "qmax, qmin"},
    {"maximum permissible reactive power generation", "generator", "qmin, qmax"},
    {"resistance", "branch", "r"},
    {"reactance", "branch", "x"},
    {"susceptance", "branch", "b, b_fr, b_to"},
    {"conductance", "branch", "g_fr, g_to"},
    {"rated voltage 1", "branch", "tap"},
    {"rated voltage 2", "branch", "tap"},
    {"nominal power", "branch", "control"},
    {"phase regulation voltage step", "branch", "tap, control"},
    {"phase regulation voltage target", "branch", "control"},
    {"angle regulation voltage step", "branch", "shift, control"},
    {"angle regulation angle", "branch", "shift, control"},
    {"angle regulation active power target", "branch", "control"},
};

// The element kind and field of a column; a column of no network field is
// named as the bus's.
UcteColumnField column_field(std::string_view column) {
  for (const UcteColumnField& c : kUcteColumnFields)
    if (c.column == column) return c;
  return {column, "bus", column};
}

void note_value_rounded(UcteEmitNotes& notes, std::string_view column, int width,
                        bool clamped = false) {
  UcteEmitNotes::Rounded* tally = nullptr;
  for (auto& r : notes.rounded) {
    if ((r.column.data() == column.data() || r.column == column) && r.clamped == clamped) {
      tally = &r;
      break;
    }
  }
  if (tally == nullptr)
    tally = &notes.rounded.emplace_back(UcteEmitNotes::Rounded{column, width, clamped, 0, {}});
  ++tally->count;
  if (tally->samples.size() >= LossReport::kSamples) return;
  if (notes.bus == nullptr && notes.branch == nullptr) return;
  const bool on_branch = notes.branch != nullptr && column_field(column).element == "branch";
  tally->samples.push_back(on_branch ? branch_sample(*notes.branch)
                                     : "bus " + core::num::u64_text(notes.bus->id));
}

}  // namespace

void note_rounded_values(const UcteEmitNotes& notes, LossReport& report) {
  for (const UcteEmitNotes::Rounded& r : notes.rounded) {
    if (r.clamped) continue;
    const UcteColumnField c = column_field(r.column);
    report.add(WriterKind::ValueTruncated, c.element, c.field,
               "rounded to the " + std::to_string(r.width) + " characters of the UCTE " +
                   std::string(r.column) + " field" + std::string(c.source),
               r.count, r.samples);
  }
  for (const UcteEmitNotes::Rounded& r : notes.rounded) {
    if (!r.clamped) continue;
    const UcteColumnField c = column_field(r.column);
    report.add(WriterKind::ValueSubstituted, c.element, c.field,
               "clamped to the largest value the " + std::to_string(r.width) +
                   " characters of the UCTE " + std::string(r.column) + " field hold" +
                   std::string(c.source),
               r.count, r.samples);
  }
}

namespace {

// Room for a field's text on the stack; a field wider than any of the
// format's takes a text of its own.
class FieldText {
 public:
  explicit FieldText(int width) : width_(width > 0 ? static_cast<std::size_t>(width) : 0) {
    if (width_ > small_.size()) wide_.resize(width_);
  }
  char* data() { return width_ > small_.size() ? wide_.data() : small_.data(); }
  std::string_view view() {
    return {data(), width_};
  }

 private:
  std::size_t width_;
  std::array<char, 32> small_;  // written before it is read
  std::string wide_;
};

}  // namespace

void write_number_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                        std::size_t last, std::string_view label, double value) {
  const int width = static_cast<int>(last - first + 1);
  // A finite value in an ASCII line that reaches past the field is written
  // in its place; else in a room of its own, then placed.
  const bool in_place = line.ascii && first != 0 && width > 0 && std::isfinite(value) &&
                        line.text.size() >= first - 1 + static_cast<std::size_t>(width);
  FieldText room(in_place ? 0 : width);
  char* const at = in_place ? line.text.data() + first - 1 : room.data();
  const core::num::FieldFlags f = core::num::put_fixed_number_field(at, value, width);
  const std::string_view text(at, width > 0 ? static_cast<std::size_t>(width) : 0);
  if (f.non_finite) {
    ++notes.non_finite_values;
    return;
  }
  if (f.clamped) {
    notes.clamped_values.push_back(core::num::clamp_sample(label, value, *f.clamped));
    note_value_rounded(notes, label, width, true);
  } else if (value != 0.0) {
    // The text states the value to its decimals: exact when the value
    // scaled by them is (within 1e-9) a whole number.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const std::size_t point = text.rfind('.');
    const std::size_t decimals = point == std::string_view::npos ? 0 : text.size() - point - 1;
    const double scaled = value * kPow10[std::min<std::size_t>(decimals, 15)];
    if (!(std::fabs(scaled - std::nearbyint(scaled)) <= 1e-9 * std::fabs(scaled)))
      note_value_rounded(notes, label, width);
  }
  if (!in_place) place_ascii(line, first, text);
}

void write_positive_number_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                                 std::size_t last, std::string_view label, double value) {
  const int width = static_cast<int>(last - first + 1);
  FieldText room(width);
  const core::num::FieldFlags f = core::num::put_fixed_number_field(room.data(), value, width);
  if (value > 0 && !f.non_finite && !f.clamped && !has_nonzero_digit(room.view())) {
    const double least = std::pow(10.0, -(width - 2));
    notes.clamped_values.push_back(core::num::clamp_sample(label, value, least));
    note_value_rounded(notes, label, width, true);
    core::num::put_fixed_number_field(room.data(), least, width);
    place_ascii(line, first, room.view());
    return;
  }
  write_number_field(line, notes, first, last, label, value);
}

void write_integer_field(RecordLine& line, UcteEmitNotes& notes, std::size_t first,
                         std::size_t last, std::int64_t value, std::string_view label) {
  const int width = static_cast<int>(last - first + 1);
  // Most values fit: their digits right-aligned.
  char digits[24];
  const auto n = static_cast<std::size_t>(
      std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (n <= w && line.ascii && first != 0 && line.text.size() >= first - 1 + w) {
    char* at = line.text.data() + first - 1;
    std::memset(at, ' ', w - n);
    std::memcpy(at + w - n, digits, n);
    return;
  }
  FieldText room(width);
  const std::string_view all = room.view();
  if (n <= all.size()) {
    std::memset(room.data(), ' ', all.size() - n);
    std::memcpy(room.data() + all.size() - n, digits, n);
    place_ascii(line, first, all);
    return;
  }
  core::num::IntegerField f = core::num::fixed_integer_field(value, width);
  if (f.clamped) {
    notes.clamped_values.push_back(std::string(label) + " " + core::num::i64_text(value) +
                                   " clamped to " + core::num::i64_text(*f.clamped));
  }
  place_ascii(line, first, f.text);
}

void write_name_field(RecordLine& line, UcteEmitNotes& notes, std::size_t column,
                      std::string_view text) {
  std::string_view name = core::text::trim_end(text);
  // A line break is a byte of its own, whatever surrounds it.
  std::string replaced;
  if (std::any_of(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    if (auto r = core::text::replace_line_breaks(name, {}, U' ')) {
      replaced = std::move(*r);
      name = replaced;
      ++notes.line_breaks;
    }
  }
  // A name of 12 bytes or fewer has 12 characters or fewer.
  if (name.size() > 12 && count_chars(name) > 12) {
    name = name.substr(0, byte_of_char(name, 12));
    ++notes.shortened_names;
  }
  place_text(line, column, name);
}

std::string join_note_samples(const std::vector<std::string>& samples) {
  std::string out;
  for (std::size_t i = 0; i < samples.size() && i < 5; ++i) {
    if (i > 0) out += ", ";
    out += samples[i];
  }
  if (samples.size() > 5) out += ", ...";
  return out;
}

namespace {

// The network as UCTE-DEF states it: every in-service three winding
// transformer a star node (in its first winding's area, on that winding's
// rated voltage, else its bus's) and three two winding transformers, the
// first holding the magnetizing admittance at the star.
net::BalancedNetwork with_stars(const net::BalancedNetwork& given, std::uint64_t& stars,
                                std::uint64_t& idle) {
  const auto& windings = *given->transformers_3w;
  if (windings.empty()) return given;
  std::vector<const net::Transformer3W*> live;
  for (const auto& t : windings) {
    if (t.in_service) {
      live.push_back(&t);
    } else {
      ++idle;
    }
  }
  stars = live.size();
  const std::size_t own_buses = given->buses->size();
  const std::size_t own_branches = given->branches->size();
  const std::size_t own_shunts = given->shunts->size();
  net::BalancedNetwork out = net::expand_three_winding_stars_at_bus_voltage(given);
  auto& body = out.make_mut();
  core::table::FlatMap<net::BusNumber, const net::Bus*> bus_of;
  for (const auto& b : *given->buses) bus_of.try_emplace(b.id, &b);
  auto& buses = body.buses.mut();
  auto& branches = body.branches.mut();
  for (std::size_t k = 0; k < live.size(); ++k) {
    const net::Transformer3W& t = *live[k];
    net::Bus& star = buses[own_buses + k];
    const net::Bus* const* first = bus_of.find(t.windings[0].bus);
    star.area = first ? (*first)->area : 0;
    star.zone = 1;
    star.extras = t.extras;
    net::Branch& w1 = branches[own_branches + 3 * k];
    w1.b = t.mag_b;
    w1.charging = net::BranchCharging{0.0, 0.0, t.mag_g, t.mag_b};
  }
  body.shunts.mut().resize(own_shunts);
  return out;
}

}  // namespace

TxResult<UcteOutput> write_uct(const network::BalancedNetwork& net, LossReport& losses) {
  std::uint64_t stars = 0, idle = 0;
  TieLineSplit split;
  const network::BalancedNetwork halves =
      with_tie_line_halves(with_tie_point_injections(net, split), split);
  const network::BalancedNetwork written = with_stars(halves, stars, idle);
  Writer writer(written, halves->buses->size(), stars, idle, losses);
  auto out = writer.run();
  if (!out) return out;
  // A note of the split: its count, text and first samples.
  auto note = [&](core::diagnostic::WriterKind kind, std::string_view element,
                  std::string_view field, const std::vector<std::string>& listed,
                  std::string_view text) {
    if (listed.empty()) return;
    losses.add_note(kind, element, field, listed.size(),
                    core::num::u64_text(listed.size()) + std::string(text) +
                        join_note_samples(listed));
  };
  note(core::diagnostic::WriterKind::ValueSubstituted, "tie line", "record", split.ties,
       " tie line(s) were written as their two halves, lines meeting at an X-node: a UCTE "
       "reading gives the two half lines, the X-node's bus and its load in place of the "
       "balanced calculation branch (the branch, bus and load `count` one more each per tie "
       "line): ");
  note(core::diagnostic::WriterKind::FieldDropped, "boundary line", "p0, q0",
       split.unwritten_set_points,
       " boundary line(s): `p0, q0` dropped: tie line halves' set points, which a load flow "
       "of their tie line leaves out, differ from their other half's, and were written at an "
       "X-node without an injection (UCTE states one per X-node, which a reading gives both "
       "halves), so they read back as 0: ");
  note(core::diagnostic::WriterKind::FieldDropped, "boundary line", "generation",
       split.unwritten_generation,
       " boundary line(s): `generation` dropped: tie line halves' generation, which a load "
       "flow of their tie line leaves out, differs from their other half's, and was written at "
       "an X-node without one (UCTE states one per X-node, which a reading gives both halves), "
       "so it reads back as none: ");
  note(core::diagnostic::WriterKind::FieldDropped, "boundary line", "generation",
       split.idle_generation,
       " boundary line(s): `generation` dropped: tie line halves' generation of no output "
       "that regulates no voltage (its limits alone), which a UCTE X-node between the halves' "
       "lines has no place for, so it reads back as none: ");
  return out;
}

TxResult<UcteOutput> write_uct(const network::BalancedNetwork& net) {
  LossReport losses;
  return write_uct(net, losses);
}

}  // namespace kelvane::tx::format::ucte
