// The document-wide check of members the BMOPF schema types as numbers.
#include <algorithm>
#include <array>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "dist/format/bmopf/reader.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;

namespace {

// Sorted by the bytes of the name.
constexpr std::array<std::string_view, 46> kNumberNames{
    "alpha_i",       "alpha_p",    "alpha_z",   "beta_i",
    "beta_p",        "beta_z",     "cost",      "energy_cost_rate",
    "frequency",     "gamma_p",    "gamma_q",   "i_max",
    "i_max_from",    "i_max_to",   "length",    "p_max",
    "p_min",         "p_nom",      "q_max",     "q_min",
    "q_nom",         "q_rated",    "r_series",  "r_series_from",
    "r_series_to",   "s_max",      "s_rating",  "v_angle",
    "v_magnitude",   "v_max",      "v_min",     "v_nom",
    "v_nom_from",    "v_nom_to",   "vn_max",    "vneg_max",
    "vpn_max",       "vpn_min",    "vpos_max",  "vpos_min",
    "vpp_max",       "vpp_min",    "vzero_max", "x_series",
    "x_series_from", "x_series_to"};

// Prefixes of the indexed matrix keys. They are tried one after another through parse_indexed_key,
// so unlike the names above they need no particular order.
constexpr std::array<std::string_view, 8> kNumberPrefixes{"B_from", "B_to", "B",        "G_from",
                                                          "G_to",   "G",    "R_series", "X_series"};

// Binary search gives wrong answers on an unsorted array, so the order is proved at build time and
// a misplaced new name stops the build. The strict comparison also refuses a name listed twice. An
// underscore sorts before the small letters, which is why v_nom_to stands ahead of vn_max.
static_assert([] {
  for (std::size_t k = 1; k < kNumberNames.size(); ++k)
    if (!(kNumberNames[k - 1] < kNumberNames[k])) return false;
  return true;
}());

// Words for the message in report_non_numbers. The array wording presumes that `allowed` has
// already refused the value; numbers fall to the empty default, which that caller does not reach.
std::string_view describe(const Value& v) {
  switch (v.kind()) {
    case core::json::Kind::Null:
      return "null";
    case core::json::Kind::Bool:
      return "a boolean";
    case core::json::Kind::String:
      return "a string";
    case core::json::Kind::Array:
      return "an array holding a value that is not a number";
    case core::json::Kind::Object:
      return "an object";
    default:
      return {};
  }
}

// An empty array passes, as does a flat array of numbers. One level is looked at, so [1, 2] passes
// while [[1, 2]] fails on its inner array.
bool allowed(const Value& v) {
  if (v.is_number()) return true;
  if (!v.is_array()) return false;
  for (const auto& e : v.as_array())
    if (!e.is_number()) return false;
  return true;
}

}  // namespace

bool is_number_typed(std::string_view name) {
  if (std::binary_search(kNumberNames.begin(), kNumberNames.end(), name)) return true;
  for (auto p : kNumberPrefixes)
    if (parse_indexed_key(name, p)) return true;
  return false;
}

// Walks depth first with one shared `path` buffer: each step appends its piece and cuts the buffer
// back afterwards, so the caller gets the path back unchanged. A number-typed member is judged
// whole and not descended into. Array elements are walked when they are objects, which yields
// paths such as /transformer/n_winding/t1/windings/0/v_nom.
void report_non_numbers(const Value& object, std::string& path, collect::Findings& findings) {
  if (!object.is_object()) return;
  for (const auto& m : object.as_object()) {
    // A number is allowed wherever it stands and holds nothing to walk.
    if (m.value.is_number() || m.key == "extras") continue;
    const bool typed = is_number_typed(m.key);
    // A scalar with an untyped name has nothing to check or to descend into, so the path is not
    // built for it.
    if (!typed && !m.value.is_object() && !m.value.is_array()) continue;
    const std::size_t base = path.size();
    path += '/';
    path += m.key;
    if (typed) {
      if (!allowed(m.value)) {
        auto d = collect::finding_from_registry(
            codes::READ_BMOPF_FIELD_NOT_A_NUMBER,
            path + ": the schema types this field as a number and it holds " +
                std::string(describe(m.value)) +
                "; it reads as NaN and anything derived from it is undefined");
        // The path is the document's, at the head of the message; a
        // finding's target names a field of the network read, which the
        // stored module resolves, so the finding carries none.
        d = std::move(d).with_suggested_action("state a number, or omit the field");
        findings.findings.push_back(collect::attach_span(findings.position, std::move(d)));
      }
    } else if (m.value.is_object()) {
      report_non_numbers(m.value, path, findings);
    } else {
      const auto& a = m.value.as_array();
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (!a[k].is_object()) continue;
        const std::size_t at = path.size();
        path += '/';
        path += std::to_string(k);
        report_non_numbers(a[k], path, findings);
        path.resize(at);
      }
    }
    path.resize(base);
  }
}

}  // namespace kelvane::dist::format::bmopf
