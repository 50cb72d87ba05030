/*
 * Turns the bytes of gridfm_meta.json into a case name and a base_mva, each laid over the value
 * the caller passed in. Trouble with the bytes does not stop the caller: base_mva stays as it came
 * and one finding says why.
 */
#include "kelvane/gridfm/manifest.hpp"

#include <cmath>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::gridfm {

core::diagnostic::Diagnostic manifest_defaulted(std::string message) {
  return core::diagnostic::Diagnostic::from_entry(
      core::diagnostic::codes::READ_GRIDFM_VALUE_DEFAULTED, std::move(message));
}

ManifestValues manifest_values(std::string_view bytes, ManifestValues out,
                               std::vector<core::diagnostic::Diagnostic>& findings) {
  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!core::text::is_valid_utf8(text)) {
    findings.push_back(
        manifest_defaulted("gridfm_meta.json is not UTF-8; base_mva defaulted to 100"));
    return out;
  }
  auto doc = core::json::parse_document(text);
  if (!doc) {
    findings.push_back(
        manifest_defaulted("gridfm_meta.json is not valid JSON; base_mva defaulted to 100"));
    return out;
  }
  const auto& v = *doc;
  // A missing or non-string case_name keeps the caller's name without a finding.
  if (const auto* name = v.get("case_name"); name && name->is_string())
    out.case_name = name->as_string();
  const auto* base = v.get("base_mva");
  // A base_mva of 0, -100 or infinity is treated like an absent one, and `out` keeps the value it
  // came with.
  if (base && base->is_number() && std::isfinite(base->number_f64()) && base->number_f64() > 0.0) {
    out.base_mva = base->number_f64();
  } else {
    findings.push_back(manifest_defaulted(
        "gridfm_meta.json has no usable base_mva (absent or not a positive number); "
        "defaulted to 100"));
  }
  return out;
}

}  // namespace kelvane::gridfm
