// The value readers the PMD table readers share: numbers with the PMD
// convention for unbounded limits, kilo lists, terminal names, matrices
// stored as arrays of columns, line code matrices, status and leftovers.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "dist/format/pmd/read.hpp"

namespace kelvane::dist::format::pmd {

namespace codes = core::diagnostic::codes;
using core::json::Kind;
using model::Floats;
using model::Matrix;

std::uint64_t cell_allowance_for(std::size_t bytes) {
  // A document that states its matrices entry by entry needs about one cell
  // per byte even when one stated matrix is padded out to six; a list of
  // empty columns asks for up to a hundred times more. The allowance keeps
  // the matrices within a few times the parsed document's own size.
  constexpr std::uint64_t kBase = std::uint64_t{1} << 22;
  // The base is 4194304 cells, so a text of 1000000 bytes may use 8194304. Small documents thus
  // have room whatever their length.
  return kBase + 4 * static_cast<std::uint64_t>(bytes);
}

// Six matrices of dimension 64 cost (4096 + 256) * 6 = 26112 cells. Callers limit n to
// kMaxConductors first, which keeps the product far from overflow. Dimension 0 costs nothing and
// succeeds.
bool PmdReader::take_cells(std::uint64_t n, std::uint64_t count) {
  // A row costs about as much as a few cells of its own.
  const std::uint64_t cells = (n * n + 4 * n) * count;
  // Compared before subtracting, since the unsigned allowance would wrap to a huge value.
  if (cells > cell_allowance) return false;
  cell_allowance -= cells;
  return true;
}

namespace read {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string u64_text(std::uint64_t v) {
  return core::num::u64_text(v);
}

}  // namespace

// Callers scale the result without a special case, because infinity times 1000 stays infinity and
// NaN stays NaN. The caller passes the key under which the array stands, as the entry itself does
// not show which side it bounds.
double number_or_bound(std::string_view key, const Json& value) {
  if (value.is_number()) return value.number_f64();
  if (value.is_null() && key.size() >= 3) {
    if (ends_with(key, "_ub") || ends_with(key, "max"))
      return std::numeric_limits<double>::infinity();
    if (ends_with(key, "_lb") || ends_with(key, "min"))
      return -std::numeric_limits<double>::infinity();
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double number_or_nan(const Json& value) {
  return value.is_number() ? value.number_f64() : std::numeric_limits<double>::quiet_NaN();
}

// An empty array gives an empty list, not "none", so a limit stated as empty remains distinct from
// one that is missing.
std::optional<Floats> kilo_list(const JsonObject& object, std::string_view key) {
  const Json* v = object.find(key);
  if (!v || !v->is_array()) return std::nullopt;
  Floats out;
  out.reserve(v->as_array().size());
  for (const Json& e : v->as_array()) out.push_back(number_or_bound(key, e) * 1000.0);
  return out;
}

// For setpoints, where missing and empty mean the same to the callers.
Floats kilo_list_or_empty(const JsonObject& object, std::string_view key) {
  auto l = kilo_list(object, key);
  return l ? std::move(*l) : Floats{};
}

TerminalValues kilo_by_terminal(const JsonObject& object, const std::vector<std::size_t>& positions,
                                std::string_view key) {
  const Json* v = object.find(key);
  if (!v || !v->is_array()) return std::monostate{};
  const auto& arr = v->as_array();
  // A stated array with no positions to pick gives an empty list. This also guards `picked[0]`
  // below, which needs at least one value.
  if (positions.empty()) return Floats{};
  Floats picked;
  picked.reserve(positions.size());
  for (std::size_t p : positions) {
    // One position past the end discards the whole result, so no caller gets a list that covers
    // only some of its terminals.
    if (p >= arr.size()) return std::monostate{};
    picked.push_back(number_or_bound(key, arr[p]) * 1000.0);
  }
  // The comparison is by bits, so equal NaN patterns collapse to one value where `==` would keep
  // them apart, and 0.0 and -0.0 count as different. An upper bound of [null, null, null] becomes
  // a single +inf.
  bool uniform = true;
  for (double x : picked)
    if (std::memcmp(&x, &picked[0], sizeof x) != 0) {
      uniform = false;
      break;
    }
  if (uniform) return picked[0];
  return picked;
}

// Every entry yields exactly one name, so positions still match the arrays that run parallel to
// the terminals. That is why an unusable entry becomes the empty text and is not skipped.
std::vector<std::string> terminal_names(const Json* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  out.reserve(value->as_array().size());
  for (const Json& e : value->as_array()) {
    switch (e.kind()) {
      case Kind::U64:
        out.push_back(e.as_u64() <=
                              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                          ? u64_text(e.as_u64())
                          : std::string());
        break;
      case Kind::I64:
        out.push_back(core::num::i64_text(e.as_i64()));
        break;
      case Kind::String:
        out.push_back(e.as_string());
        break;
      default:
        out.emplace_back();
        break;
    }
  }
  return out;
}

namespace {

void over_allowance(PmdReader& reader, std::string_view label, std::size_t n) {
  reader.findings.push(codes::READ_PMD_VALUE_CLAMPED,
                       std::string(label) + ": matrix dimension " + u64_text(n) +
                           " exceeds the memory this document may use for matrices; dropped");
}

// `charge`: whether the matrix takes its cells from the allowance itself.
std::optional<Matrix> matrix_columns(PmdReader& reader, std::string_view label,
                                     std::string_view key, const Json* value, bool charge) {
  // A missing matrix is normal and passes without a finding; a member of the wrong type is
  // reported.
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    reader.findings.push(
        codes::READ_PMD_SOURCE_MALFORMED,
        std::string(label) + ": `" + std::string(key) + "` is not an array of columns; dropped");
    return std::nullopt;
  }
  const auto& cols = value->as_array();
  const std::size_t n = cols.size();
  // This test must stay ahead of take_cells, which squares the dimension.
  if (n > kMaxConductors) {
    reader.findings.push(codes::READ_PMD_VALUE_CLAMPED, std::string(label) + ": matrix dimension " +
                                                            u64_text(n) +
                                                            " exceeds the supported maximum of " +
                                                            u64_text(kMaxConductors) + "; dropped");
    return std::nullopt;
  }
  // The cells are taken before the allocation below. read_linecode_matrices passes false because
  // it has already paid for all six matrices; charging here too would count them twice.
  if (charge && !reader.take_cells(n)) {
    over_allowance(reader, label, n);
    return std::nullopt;
  }
  // Zeros first: a column that is short or not an array leaves its remaining cells at 0. The
  // result is square, with the number of columns as its dimension.
  Matrix m(n, Floats(n, 0.0));
  for (std::size_t j = 0; j < n; ++j) {
    if (!cols[j].is_array()) {
      reader.findings.push(codes::READ_PMD_SOURCE_MALFORMED,
                           std::string(label) + ": `" + std::string(key) + "` column " +
                               u64_text(j) + " is not an array; kept as zeros");
      continue;
    }
    const auto& col = cols[j].as_array();
    // Rows beyond the dimension are ignored.
    const std::size_t rows = std::min(n, col.size());
    // Column j of the document fills column j of the row-wise matrix: [[1, 2], [3, 4]] becomes the
    // rows {1, 3} and {2, 4}.
    for (std::size_t i = 0; i < rows; ++i) m[i][j] = number_or_bound(key, col[i]);
  }
  return m;
}

}  // namespace

std::optional<Matrix> read_matrix(PmdReader& reader, std::string_view label, std::string_view key,
                                  const Json* value) {
  return matrix_columns(reader, label, key, value, true);
}

namespace {

// As kilo_list, but in the stated unit: a null in `cm_ub` or `sm_ub` is +inf, and a missing key
// leaves the limit unset.
std::optional<Floats> plain_list(const JsonObject& object, std::string_view key) {
  const Json* v = object.find(key);
  if (!v || !v->is_array()) return std::nullopt;
  Floats out;
  out.reserve(v->as_array().size());
  for (const Json& e : v->as_array()) out.push_back(number_or_bound(key, e));
  return out;
}

// Grows only, at the right and the bottom: {{5}} padded to 2 becomes {{5, 0}, {0, 0}}. The
// existing rows are widened before new ones are added; an empty matrix becomes all zeros.
void pad(Matrix& m, std::size_t n) {
  if (m.size() >= n) return;
  for (auto& row : m) row.resize(n, 0.0);
  m.resize(n, Floats(n, 0.0));
}

}  // namespace

// Works in a fixed order: charge the memory, read what is stated, find the common dimension, pad
// to it, then convert the capacitances. read_line uses it as well, with the line's own object and
// a synthesized name.
model::DistLineCode read_linecode_matrices(PmdReader& reader, std::string_view id,
                                           const JsonObject& object, double frequency) {
  static constexpr std::string_view kKeys[6] = {"rs", "xs", "g_fr", "g_to", "b_fr", "b_to"};
  const std::string label = "linecode " + std::string(id);
  model::DistLineCode lc;
  lc.name = std::string(id);
  // Every matrix ends at the largest dimension: charge the six of them up
  // front so that short column lists cannot multiply memory.
  std::size_t stated = 0;
  // Columns beyond the maximum are left out of the charge, because matrix_columns drops such a
  // matrix without allocating it.
  for (auto key : kKeys)
    if (const Json* v = object.find(key);
        v && v->is_array() && v->as_array().size() <= kMaxConductors)
      stated = std::max(stated, v->as_array().size());
  std::optional<Matrix> m[6];
  // All or nothing: when the six do not fit, none is read, one finding is given and the line code
  // ends with dimension 0. With no matrix stated the charge is 0 and succeeds.
  if (!reader.take_cells(stated, 6)) {
    over_allowance(reader, label, stated);
  } else {
    for (int k = 0; k < 6; ++k)
      m[k] = matrix_columns(reader, label, kKeys[k], object.find(kKeys[k]), false);
  }
  // The dimension comes from the matrices actually kept, so a dropped oversized one does not
  // enlarge the others.
  std::size_t n = 0;
  for (auto& x : m)
    if (x) n = std::max(n, x->size());
  bool disagree = false;
  // Absent matrices are no disagreement; they are filled with zeros without a finding. One of 2
  // columns beside one of 3 is reported.
  for (auto& x : m)
    if (x && x->size() < n) disagree = true;
  if (disagree)
    reader.findings.push(codes::READ_PMD_VALUE_DEFAULTED,
                         label + ": matrix sizes disagree; smaller ones padded with zeros to " +
                             u64_text(n) + "x" + u64_text(n));
  Matrix* out[6] = {&lc.r_series, &lc.x_series, &lc.g_from, &lc.g_to, &lc.b_from, &lc.b_to};
  for (int k = 0; k < 6; ++k) {
    if (m[k]) *out[k] = std::move(*m[k]);
    // Runs for absent matrices too, so all six end as n by n and can be indexed alike.
    pad(*out[k], n);
  }
  // A capacitance C in units of 1e-9 becomes the susceptance 2 * pi * f * C: at 60 Hz the factor
  // is about 3.77e-7, so 10 becomes about 3.77e-6. The conductances are not scaled.
  const double factor = frequency * 6.283185307179586 * 1e-9;
  for (Matrix* b : {&lc.b_from, &lc.b_to})
    for (auto& row : *b)
      for (double& x : row) x *= factor;
  lc.n_conductors = n;
  lc.i_max = plain_list(object, "cm_ub");
  lc.s_max = plain_list(object, "sm_ub");
  // The raw arrays are kept because the typed values now depend on the frequency. They are copied
  // even when the matrix itself was dropped.
  if (const Json* v = object.find("b_fr")) lc.extras.insert_or_assign("pmd_b_fr", *v);
  if (const Json* v = object.find("b_to")) lc.extras.insert_or_assign("pmd_b_to", *v);
  return lc;
}

// Must run after the caller has assigned the element's extras, since that assignment replaces the
// whole map. A missing status or one that is not a text is passed over, and the comparison is
// case-sensitive, so "enabled" is kept and reported.
void retain_status(PmdReader& reader, const JsonObject& object, model::Extras& extras,
                   std::string_view label) {
  const Json* s = object.find("status");
  if (!s || !s->is_string() || s->as_string() == "ENABLED") return;
  extras.insert_or_assign("pmd_status", *s);
  reader.findings.push(codes::READ_PMD_RETAINED_SOURCE_ONLY,
                       std::string(label) + ": status " + s->as_string() +
                           " kept in extras; other formats emit the element enabled");
}

// Callers list the keys they type, rename or handle elsewhere; whatever is not listed survives in
// the extras. A newly typed key therefore has to join its caller's list, or it would be held
// twice.
model::Extras collect_unknown_keys(const JsonObject& object,
                                   std::initializer_list<std::string_view> known) {
  model::Extras out;
  for (const auto& m : object) {
    if (m.key == "name") continue;
    bool listed = false;
    for (auto k : known)
      if (m.key == k) {
        listed = true;
        break;
      }
    if (!listed) out.insert_or_assign(m.key, m.value);
  }
  return out;
}

}  // namespace read
}  // namespace kelvane::dist::format::pmd
