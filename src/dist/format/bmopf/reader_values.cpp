// The small value readers shared by the BMOPF element readers.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/reader.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;

namespace {
// Cells any read may allocate whatever its size (about 32 MiB of floats).
constexpr std::uint64_t kMatrixCellFloor = std::uint64_t{1} << 22;
}  // namespace

// A value outside the two named versions gives "unknown" rather than failing.
std::string_view version_text(BmopfSchemaVersion v) {
  switch (v) {
    case BmopfSchemaVersion::V010:
      return "0.1.0";
    case BmopfSchemaVersion::V020:
      return "0.2.0";
    default:
      return "unknown";
  }
}

// Charges a matrix allocation against the reader's remaining budget. The comparison comes before
// the subtraction so the unsigned counter cannot wrap, and a refused request leaves the budget as
// it was.
bool BmopfReader::take_cells(std::uint64_t cells) {
  if (cells > matrix_cells_left) return false;
  matrix_cells_left -= cells;
  return true;
}

// The floor of 4194304 cells applies up to 2097152 bytes; beyond that the size decides, so 3000000
// bytes give 6000000 cells.
std::uint64_t matrix_cell_budget(std::size_t bytes) {
  // Two cells (16 bytes) per document byte: a fully stated matrix costs
  // about twenty document bytes per cell, so no honest document comes near.
  return std::max<std::uint64_t>(kMatrixCellFloor, std::uint64_t{2} * bytes);
}

// A missing value and one of another type both come back as NaN, so callers that must tell them
// apart have to test the pointer themselves.
double number(const Value* v) {
  return v && v->is_number() ? v->number_f64() : kNaN;
}

// Accepts a scalar or a list: 230 and [230, 240] both give 230. Nullopt means nothing was stated
// (missing or an empty list), while NaN means something was stated that is not a number.
std::optional<double> leading_number(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (v->is_array()) {
    if (v->as_array().empty()) return std::nullopt;
    return number(&v->as_array().front());
  }
  return kNaN;
}

// Elements that are not numbers become NaN instead of being skipped, so each position still
// matches its place in the source list.
std::optional<Floats> number_list(const Value* v) {
  if (!v || !v->is_array()) return std::nullopt;
  Floats out;
  out.reserve(v->as_array().size());
  for (const auto& e : v->as_array()) out.push_back(number(&e));
  return out;
}

std::string text_or_empty(const Value* v) {
  return v && v->is_string() ? v->as_string() : std::string();
}

const Value* get_either(const Value& object, std::string_view key, std::string_view alt) {
  if (const Value* v = object.get(key)) return v;
  return object.get(alt);
}

// Elements that are not strings become empty strings to keep positions: ["a", 5, "b"] reads as
// "a", "", "b".
std::vector<std::string> string_list(const Value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  out.reserve(v->as_array().size());
  for (const auto& e : v->as_array()) out.push_back(e.is_string() ? e.as_string() : std::string());
  return out;
}

// Gives the common value when all elements of a non-empty list are the same, as in [5, 5, 5].
std::optional<double> uniform_number(const Value* v) {
  if (!v || !v->is_array() || v->as_array().empty()) return std::nullopt;
  const auto& a = v->as_array();
  const double first = number(&a.front());
  // Comparing bits lets NaN match itself, which == would not, so a list made only of non-numbers
  // counts as uniform and returns NaN. It also keeps 0.0 and -0.0 apart.
  const auto bits = std::bit_cast<std::uint64_t>(first);
  for (const auto& e : a)
    if (std::bit_cast<std::uint64_t>(number(&e)) != bits) return std::nullopt;
  return first;
}

// The counterpart of uniform_number: a list it can reduce to one value gives nullopt here,
// including any one-element list. An empty list is not uniform and comes back as an empty list.
std::optional<Floats> per_phase_numbers(const Value* v) {
  if (uniform_number(v)) return std::nullopt;
  return number_list(v);
}

// Matching ignores ASCII case. A missing or non-string value becomes Wye silently; only
// unrecognised text is reported.
model::DistConfiguration configuration(const Value* v, std::string_view label, BmopfReader& r) {
  using C = model::DistConfiguration;
  if (!v || !v->is_string()) return C::Wye;
  const std::string up = core::text::ascii_upper(v->as_string());
  if (up == "WYE") return C::Wye;
  if (up == "DELTA") return C::Delta;
  if (up == "SINGLE_PHASE") return C::SinglePhase;
  r.push(codes::READ_BMOPF_VALUE_UNSUPPORTED,
         std::string(label) + ": configuration `" + v->as_string() +
             "` is not WYE, DELTA, or SINGLE_PHASE; read as WYE");
  return C::Wye;
}

// A key counts as known if it equals a name in `known` or parses as an indexed key of one of
// `prefixes`. An index out of range is not enough: with prefix "R", "R_0_1" is kept in extras.
model::Extras retain_unknown_keys(const Value& object, std::span<const std::string_view> known,
                                  std::string_view label, BmopfReader& r,
                                  std::span<const std::string_view> prefixes) {
  model::Extras out;
  if (!object.is_object()) return out;
  for (const auto& m : object.as_object()) {
    bool skip = false;
    for (auto k : known)
      if (m.key == k) {
        skip = true;
        break;
      }
    if (!skip)
      for (auto p : prefixes)
        if (parse_indexed_key(m.key, p)) {
          skip = true;
          break;
        }
    if (skip) continue;
    r.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
           std::string(label) + ": `" + m.key + "` is outside the schema; kept in extras");
    out.insert_or_assign(m.key, m.value);
  }
  return out;
}

namespace {
// One optional "+" then ASCII digits, within 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests for overflow before it happens: v * 10 + d fits in 64 bits exactly when v is at most
    // (max - d) / 10.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}
}  // namespace

// Splits a matrix key into its one-based row and column: "R_2_3" with prefix "R" gives (2, 3).
// "R_2_3_4" is refused because the second part, "3_4", holds a non-digit.
std::optional<std::pair<unsigned, unsigned>> parse_indexed_key(std::string_view name,
                                                               std::string_view prefix) {
  if (name.empty() || prefix.empty() || name[0] != prefix[0] || name.size() <= prefix.size() ||
      !name.starts_with(prefix) || name[prefix.size()] != '_')
    return std::nullopt;
  const std::string_view rest = name.substr(prefix.size() + 1);
  const std::size_t us = rest.find('_');
  if (us == std::string_view::npos) return std::nullopt;
  auto i = parse_index(rest.substr(0, us));
  auto j = parse_index(rest.substr(us + 1));
  // The limit of 64 also bounds the matrices sized from these indices to 64 by 64, however large
  // the number in a key.
  if (!i || !j || *i < 1 || *i > 64 || *j < 1 || *j > 64) return std::nullopt;
  return std::pair<unsigned, unsigned>{static_cast<unsigned>(*i), static_cast<unsigned>(*j)};
}

unsigned indexed_dimension(const Value& object, std::string_view prefix) {
  unsigned n = 0;
  if (!object.is_object()) return n;
  // Keys of one prefix sit together in byte order, after the prefix itself.
  const auto& members = object.as_object().members();
  // The binary search relies on members being sorted by key; on unsorted members it could miss
  // matching entries.
  auto it =
      std::lower_bound(members.begin(), members.end(), prefix,
                       [](const core::json::Member& m, std::string_view k) { return m.key < k; });
  for (; it != members.end() && std::string_view(it->key).starts_with(prefix); ++it)
    if (auto ij = parse_indexed_key(it->key, prefix)) n = std::max({n, ij->first, ij->second});
  return n;
}

// Builds a square matrix as wide as the largest index seen, so "R_1_1" and "R_3_3" alone give a 3
// by 3 matrix with zeros elsewhere. Nullopt means no key parsed.
std::optional<Matrix> indexed_matrix(const Value& object, std::string_view prefix) {
  if (!object.is_object()) return std::nullopt;
  const auto& members = object.as_object().members();
  auto first =
      std::lower_bound(members.begin(), members.end(), prefix,
                       [](const core::json::Member& m, std::string_view k) { return m.key < k; });
  struct Entry {
    unsigned i, j;
    double v;
  };
  std::vector<Entry> entries;
  unsigned n = 0;
  for (auto it = first; it != members.end() && std::string_view(it->key).starts_with(prefix);
       ++it) {
    if (auto ij = parse_indexed_key(it->key, prefix)) {
      entries.push_back({ij->first, ij->second, number(&it->value)});
      n = std::max({n, ij->first, ij->second});
    }
  }
  if (entries.empty()) return std::nullopt;
  Matrix m(n, Floats(n, 0.0));
  std::vector<std::uint8_t> stated(static_cast<std::size_t>(n) * n, 0);
  for (const auto& e : entries) {
    // Indices allow leading zeros, so "R_01_1" and "R_1_1" name the same cell; the later key in
    // byte order wins.
    m[e.i - 1][e.j - 1] = e.v;
    stated[(e.i - 1) * n + (e.j - 1)] = 1;
  }
  // Completes a matrix given as one triangle. The flags, not the values, decide: a stated zero is
  // never overwritten, and a pair stated on both sides keeps its two values even if they differ.
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j)
      if (stated[i * n + j] && !stated[j * n + i]) m[j][i] = m[i][j];
  return m;
}

// Only enlarges: a matrix with n or more rows is returned unchanged, and new cells are zero.
Matrix pad_square_matrix(Matrix m, std::size_t n) {
  if (m.size() >= n) return m;
  Matrix out(n, Floats(n, 0.0));
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < m[i].size() && j < n; ++j) out[i][j] = m[i][j];
  return out;
}

unsigned linecode_dimension(const Value& object) {
  unsigned n = 0;
  for (auto p : kLinecodePrefixes) n = std::max(n, indexed_dimension(object, p));
  return n;
}

std::optional<BmopfLinecodeMatrices> linecode_matrices(const Value& object, BmopfReader& r) {
  BmopfLinecodeMatrices out;
  const unsigned n = linecode_dimension(object);
  // The charge is made before any matrix is built, for six matrices at the common size: n = 3
  // costs 54 cells. Nullopt therefore means the budget ran out, not that the object states no
  // matrices.
  if (!r.take_cells(std::uint64_t{6} * n * n)) return std::nullopt;
  // The slots must stay in the order of kLinecodePrefixes, since both are indexed by k.
  Matrix* slots[] = {&out.r_series, &out.x_series, &out.g_from, &out.g_to, &out.b_from, &out.b_to};
  for (std::size_t k = 0; k < 6; ++k) {
    auto m = indexed_matrix(object, kLinecodePrefixes[k]);
    // Only a matrix that was stated but is smaller than the others sets the flag; one not stated
    // at all becomes zeros without it.
    if (m && m->size() < n) out.padded = true;
    *slots[k] = pad_square_matrix(m ? std::move(*m) : Matrix{}, n);
  }
  out.dimension = n;
  return out;
}

namespace {
bool counts(double v) {
  return std::isfinite(v) && v > 0.0;
}
}  // namespace

// Positions index t.buses, so the result is valid only with the same tables. With repeated bus ids
// the last position is kept, whereas for sources the first usable magnitude on a bus is kept.
BusIndex make_bus_index(const model::MulticonductorNetworkTables& t) {
  BusIndex index;
  for (std::size_t k = 0; k < t.buses.size(); ++k)
    index.position.insert_or_assign(t.buses[k].id, k);
  for (const auto& s : t.sources) {
    // A source without a finite positive magnitude adds no entry, so a later source on the same
    // bus can still supply one.
    if (index.source_voltage.count(s.bus)) continue;
    for (double v : s.v_magnitude)
      if (counts(v)) {
        index.source_voltage.emplace(s.bus, v);
        break;
      }
  }
  return index;
}

namespace {
std::optional<unsigned> small_phase(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // At most three digits remain here, so the sum below cannot overflow; "001" still reads as 1.
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < 1 || v > 3) return std::nullopt;
  return v;
}
}  // namespace

// True for two different phases among 1 to 3, such as "1" and "2"; "1" with "1" or with "4" is
// false.
bool phase_pair_of(std::string_view a, std::string_view b) {
  auto x = small_phase(a);
  auto y = small_phase(b);
  return x && y && *x != *y;
}

// Prefers the midpoint of the bus's voltage limits, then falls back on a source at that bus.
// Nullopt means the bus is unknown or neither gives a value.
std::optional<double> winding_voltage_estimate(const model::MulticonductorNetworkTables& t,
                                               std::string_view bus,
                                               const std::vector<std::string>& terminals,
                                               const BusIndex& index) {
  auto it = index.position.find(bus);
  if (it == index.position.end()) return std::nullopt;
  const model::DistBus& b = t.buses[it->second];
  const bool pair = phase_pair(terminals);
  const auto& lo = pair ? b.bounds->vpp_min : b.bounds->vpn_min;
  const auto& hi = pair ? b.bounds->vpp_max : b.bounds->vpn_max;
  if (lo && hi && !lo->empty() && !hi->empty()) {
    // Only the first entry of each limit list is used: 216 and 264 give 240.
    const double mid = (lo->front() + hi->front()) / 2.0;
    if (counts(mid)) return mid;
  }
  auto src = index.source_voltage.find(bus);
  if (src == index.source_voltage.end()) return std::nullopt;
  // The source magnitude is scaled by the square root of three for a phase pair, so 7200 becomes
  // about 12471.
  return src->second * (pair ? kSqrt3 : 1.0);
}

}  // namespace kelvane::dist::format::bmopf
