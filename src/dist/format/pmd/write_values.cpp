// Values every part of the PMD writer shares: matrices, terminal numbers,
// clamps, dropped extras, status, extras numbers and transformer polarity.
#include <charconv>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "dist/format/pmd/write.hpp"

namespace kelvane::dist::format::pmd::write {

namespace codes = core::diagnostic::codes;
using model::Matrix;

// JSON has no spelling for infinity or NaN, so such a value becomes a default Json(). The matrix,
// list and transformer code goes through here for this reason.
Json number(double v) {
  return std::isfinite(v) ? Json(v) : Json();
}

// A non-finite entry still takes up its slot, so positions in the output match those in the input.
Json float_list(const model::Floats& values, double factor) {
  Json::Array out;
  out.reserve(values.size());
  for (double v : values) out.push_back(number(factor == 1.0 ? v : v * factor));
  return Json(std::move(out));
}

// The outer array holds columns, so [[1,2],[3,4]] becomes [[1,3],[2,4]]. The row count fixes the
// size: a short row is filled with zeros, and entries past that count are left out.
Json matrix_to_columns(const Matrix& m) {
  const std::size_t n = m.size();
  Json::Array cols;
  cols.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    Json::Array col;
    col.reserve(n);
    for (std::size_t i = 0; i < n; ++i) col.push_back(number(j < m[i].size() ? m[i][j] : 0.0));
    cols.emplace_back(std::move(col));
  }
  return Json(std::move(cols));
}

namespace {

// Works on a copy, so the line code in the model keeps its own susceptances.
Matrix scaled(const Matrix& m, double factor) {
  Matrix out = m;
  for (auto& row : out)
    for (double& x : row) x *= factor;
  return out;
}

}  // namespace

void linecode_matrices(JsonObject& out, const model::DistLineCode& lc, double frequency) {
  out.insert_or_assign("rs", matrix_to_columns(lc.r_series));
  out.insert_or_assign("xs", matrix_to_columns(lc.x_series));
  out.insert_or_assign("g_fr", matrix_to_columns(lc.g_from));
  out.insert_or_assign("g_to", matrix_to_columns(lc.g_to));
  // The kept pair is used only when both ends are there; with just one, both are computed afresh
  // so that they share one basis. Kept values are written unscaled.
  const Json* b_fr = lc.extras.find("pmd_b_fr");
  const Json* b_to = lc.extras.find("pmd_b_to");
  if (b_fr && b_to) {
    out.insert_or_assign("b_fr", *b_fr);
    out.insert_or_assign("b_to", *b_to);
    return;
  }
  // Dividing by 2 pi f turns susceptance into capacitance, and 1e-9 expresses it in nano units. At
  // 60 Hz the factor is about 2.65e6, so 3.77e-6 becomes about 10. The frequency must not be zero,
  // or the factor is no longer finite.
  const double factor = 1.0 / (frequency * 6.283185307179586 * 1e-9);
  out.insert_or_assign("b_fr", matrix_to_columns(scaled(lc.b_from, factor)));
  out.insert_or_assign("b_to", matrix_to_columns(scaled(lc.b_to, factor)));
}

Json int_list_to_json(const std::vector<std::int64_t>& values) {
  Json::Array out;
  out.reserve(values.size());
  for (std::int64_t v : values) out.emplace_back(v);
  return Json(std::move(out));
}

// Accepts one optional sign followed by digits only: "+3" gives 3 and "-2" gives -2, while "",
// "+", "n" and "+-3" give nothing. A number too large for 64 bits also gives nothing, so callers
// treat it like a name.
std::optional<std::int64_t> numeric_terminal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars takes a leading minus but not a plus, so the plus has to go first.
  if (s[0] == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Returns exactly one number per name, in order, because callers rely on positions as phases and
// neutral.
std::vector<std::int64_t> terminal_numbers(PmdWriter& writer, model::TextList names,
                                           std::string_view label) {
  std::vector<std::int64_t> out;
  out.reserve(names.size());
  for (const auto& name : names) {
    if (auto v = numeric_terminal(name)) {
      out.push_back(*v);
      continue;
    }
    // A name found in the writer's map takes its number there, and an unknown one becomes 0. Both
    // are reported, since the name itself is lost either way.
    auto it = writer.terminal_numbers.find(name);
    const std::int64_t n = it == writer.terminal_numbers.end() ? 0 : it->second;
    writer.findings.push(codes::EMIT_PMD_VALUE_SUBSTITUTED,
                         std::string(label) + ": terminal `" + name +
                             "` is not numeric; emitted as " + core::num::i64_text(n));
    out.push_back(n);
  }
  return out;
}

// The floor is the starting maximum: 3 with the names 1, n and 5 gives 5. Non-numeric names are
// passed over, and an empty list returns the floor.
std::int64_t max_numeric_terminal(std::int64_t floor, model::TextList names) {
  for (const auto& name : names)
    if (auto v = numeric_terminal(name)) floor = std::max(floor, *v);
  return floor;
}

// Pushes a finding on every call above the limit, so calling it twice for one element reports
// twice. A count equal to the limit passes unchanged.
std::uint64_t clamp_conductor_count(PmdWriter& writer, std::uint64_t count,
                                    std::string_view label) {
  if (count <= kMaxConductorCount) return count;
  const std::string max = core::num::u64_text(kMaxConductorCount);
  writer.findings.push(codes::EMIT_PMD_VALUE_CLAMPED,
                       std::string(label) + ": " + core::num::u64_text(count) +
                           " conductors exceed the supported maximum of " + max +
                           "; matrices emitted at " + max);
  return kMaxConductorCount;
}

// The consumed list has to name every key the caller wrote or accounted for; a key left off it is
// reported as lost even if its value is in the output. Keys starting with pmd_ are never reported
// here.
void report_dropped_extras(PmdWriter& writer, const model::Extras& extras,
                           std::initializer_list<std::string_view> consumed,
                           std::string_view label) {
  for (const auto& m : extras) {
    if (m.key.starts_with("pmd_") || m.key == "bmopf_subtype") continue;
    // Carried by the element's status.
    if (m.key == "enabled" && format::dss::dss_enabled(extras)) continue;
    bool used = false;
    for (auto k : consumed)
      if (k == m.key) {
        used = true;
        break;
      }
    if (used) continue;
    writer.findings.push(
        codes::EMIT_PMD_FIELD_DROPPED,
        std::string(label) + ": `" + m.key + "` has no ENGINEERING field; dropped from the output");
  }
}

// A kept pmd_status wins over the enabled extra and is copied as it is. With neither saying
// otherwise, the element counts as enabled.
Json status_value(const model::Extras& extras) {
  if (const Json* s = extras.find("pmd_status")) return *s;
  if (format::dss::dss_enabled(extras) == false) return Json("DISABLED");
  return Json("ENABLED");
}

// An empty result means the key is absent or its value is not a number, so callers can fall back
// with value_or. Strings must match as a whole: "+.5" gives 0.5 and "1e3" gives 1000, but "5 kV"
// and "1e" give nothing.
std::optional<double> extra_number(const model::Extras& extras, std::string_view key) {
  const Json* v = extras.find(key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->number_f64();
  if (!v->is_string()) return std::nullopt;
  std::string_view s = v->as_string();
  bool negative = false;
  // The sign is taken off here and put back at the end, because std::from_chars does not accept a
  // plus.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  const std::string lower = core::text::ascii_lower(s);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return std::nan("");
  // Digits, an optional fraction (or a fraction alone), an optional exponent.
  std::size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Refuses a lone "." and also a second sign, as in "+-5", which std::from_chars would otherwise
  // read as a negative number.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double d = 0.0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // Tested before the error code: an out-of-range number still consumes the whole text and so
  // reaches the branch below.
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow to infinity, underflow to zero, as a decimal reading gives.
    bool big = false;
    const std::size_t e = lower.find('e');
    if (e != std::string::npos) big = lower[e + 1] != '-';
    d = big ? INFINITY : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

// Starts from +1 for all windings, and the first one keeps it. A delta first winding with one wye
// winding of two or more terminals gives [1,-1].
std::vector<std::int64_t> default_polarity(const std::vector<model::DistWinding>& w) {
  const std::size_t n = w.size();
  std::vector<std::int64_t> out(n, 1);
  if (n == 0) return out;
  if (w[0].conn == model::WindingConnection::Delta)
    for (std::size_t j = 1; j < n; ++j)
      if (w[j].conn == model::WindingConnection::Wye && w[j].terminal_map.size() >= 2) out[j] = -1;
  // Three windings whose second ends on the terminal where the third begins, such as {1,4} and
  // {4,2}, form two halves around a shared terminal, so the third is reversed: [1,1,-1]. Two empty
  // maps count the same.
  if (n == 3) {
    const auto& a = w[1].terminal_map;
    const auto& b = w[2].terminal_map;
    if ((a.empty() && b.empty()) || (!a.empty() && !b.empty() && a.back() == b.front()))
      out[2] = -1;
  }
  return out;
}

// The label map remembers the latest holder of a key. With A, B and C under one key, the findings
// say that B replaced A and then that C replaced B.
void ElementTable::put(PmdWriter& writer, std::string key, std::string label, Json value) {
  auto it = labels_.find(key);
  if (it != labels_.end()) {
    writer.findings.push(codes::EMIT_PMD_RECORD_DROPPED,
                         it->second + ": its key `" + key + "` is also the key of " + label +
                             ", which replaces it; dropped from the output");
    // Must follow the finding, which still needs both the old label and the new one.
    it->second = std::move(label);
  } else {
    labels_.emplace(key, std::move(label));
  }
  // The key is moved only here, after the lookup, the message and the label map have used it.
  members_.push_back(JsonObject::Member{std::move(key), std::move(value)});
}

}  // namespace kelvane::dist::format::pmd::write
