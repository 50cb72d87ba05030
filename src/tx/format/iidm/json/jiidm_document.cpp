/*
 * Parses a JIIDM text into an ordered JSON tree, checks the members it depends on and derives the
 * IIDM namespace from the version. The reader picks members by key and kind, then passes the
 * version text to the namespace function, which relies on the minor version parser to choose a
 * base. Refusals come back as error values, and on success the whole tree moves into the result.
 */
#include "tx/format/iidm/json/jiidm_document.hpp"

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace json = core::json;

constexpr std::string_view kIidmBase = "http://www.powsybl.org/schema/iidm/";
constexpr std::string_view kIidmEquipmentBase = "http://www.powsybl.org/schema/iidm/equipment/";
constexpr std::string_view kIidmFirstBase = "http://www.itesla_project.eu/schema/iidm/";

TxError refuse(std::string message) {
  return TxError::format_read("XIIDM XML", std::move(message));
}

// The first member of the key whose value is of the kind.
const json::OrderedValue* member_of_kind(const json::OrderedValue& object, std::string_view key,
                                         json::Kind kind) {
  // A member of another kind is passed over, not refused: with "version": 1 followed by "version":
  // "1.12", the second is found. The result points into `object`.
  for (const auto& m : object.as_object().members()) {
    if (m.key == key && m.value.kind() == kind) return &m.value;
  }
  return nullptr;
}

}  // namespace

std::optional<unsigned> jiidm_namespace_version(std::string_view version) {
  std::size_t sep = version.find('_');
  if (sep == std::string_view::npos || version.substr(0, sep) != "1") return std::nullopt;
  std::string_view minor = version.substr(sep + 1);
  if (minor.starts_with('+')) minor.remove_prefix(1);
  if (minor.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : minor) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so `value` is at most 17 * 10 + 9 = 179 here and cannot overflow
    // however long the text is.
    if (value >= 18) return std::nullopt;
  }
  return value;
}

std::string jiidm_namespace(std::string_view version, bool equipment_level) {
  std::string transformed(version);
  // Only the first dot changes: "1.12" becomes "1_12", while "1.2.3" becomes "1_2.3", has no minor
  // version and goes behind the plain base as it stands.
  if (auto dot = transformed.find('.'); dot != std::string::npos) transformed[dot] = '_';
  auto minor = jiidm_namespace_version(transformed);
  if (!minor) return std::string(kIidmBase) + transformed;
  // Rebuilt from the number, so "1.+07" also ends in "1_7".
  const std::string suffix = "1_" + std::to_string(*minor);
  if (equipment_level && *minor >= 7) return std::string(kIidmEquipmentBase) + suffix;
  if (*minor == 0) return std::string(kIidmFirstBase) + suffix;
  return std::string(kIidmBase) + suffix;
}

TxResult<JiidmDocument> read_jiidm_document(std::string_view text) {
  json::Reader reader(core::text::skip_all_feff(text));
  auto root = json::parse_ordered_finite(reader);
  if (!root) return refuse("malformed JIIDM JSON: " + root.error().display());
  if (auto end = reader.expect_end(); !end) {
    return refuse("malformed JIIDM JSON: " + end.error().display());
  }
  if (!root->is_object()) return refuse("JIIDM document is not a JSON object");
  const json::OrderedValue* version = member_of_kind(*root, "version", json::Kind::String);
  if (!version) return refuse("JIIDM document has no string `version`");

  JiidmDocument doc;
  if (const auto* list = member_of_kind(*root, "extensionVersions", json::Kind::Array)) {
    for (const json::OrderedValue& entry : list->as_array()) {
      if (!entry.is_object()) return refuse("JIIDM `extensionVersions` entry is not an object");
      const auto* name = member_of_kind(entry, "extensionName", json::Kind::String);
      if (!name) return refuse("JIIDM extension version has no `extensionName`");
      const auto* v = member_of_kind(entry, "version", json::Kind::String);
      if (!v) return refuse("JIIDM extension version has no `version`");
      // For a repeated extension name the last version wins.
      doc.extension_versions.insert_or_assign(name->as_string(), v->as_string());
    }
  }
  const auto* level = member_of_kind(*root, "minimumValidationLevel", json::Kind::String);
  doc.iidm_namespace =
      jiidm_namespace(version->as_string(), level && level->as_string() == "EQUIPMENT");
  // `version` and `level` point into the tree, so the move comes after their last use.
  doc.network = std::move(*root);
  return doc;
}

}  // namespace kelvane::tx::format::iidm
