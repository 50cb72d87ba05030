/*
 * Sorts IIDM namespace URIs by matching a fixed base and reading the version digits behind it.
 * classify_namespace gets its minor version from parse_namespace_version and answers unsupported
 * for a pair of base and minor it does not accept, while is_iidm_namespace tests just the shape of
 * the URI. The extension tests look at an element name or its namespace, and sniff_iidm_xml
 * searches raw bytes without parsing XML. The functions share no state.
 */
#include "tx/format/iidm/namespaces.hpp"

#include "core/text/utf8.hpp"

namespace kelvane::tx::format::iidm {
namespace {

bool all_digits(std::string_view s) {
  // The loop alone would accept an empty text, and a suffix such as "1_" would then pass as a
  // version.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::optional<std::uint8_t> parse_namespace_version(std::string_view s) {
  if (s.size() < 2 || s[0] != '1' || s[1] != '_') return std::nullopt;
  std::string_view minor = s.substr(2);
  // One plus sign is allowed: "1_+7" and "1_007" both give 7, "1_+" gives nothing.
  if (!minor.empty() && minor.front() == '+') minor.remove_prefix(1);
  if (!all_digits(minor)) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : minor) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Leaving here keeps the value below 2^32 before the next multiplication, so a digit string of
    // any length cannot wrap round to a small minor.
    if (value > 4294967295ULL) return std::nullopt;
  }
  if (value > 18) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool is_iidm_namespace(std::string_view uri) {
  std::string_view rest;
  // The equipment base itself begins with IIDM_NS_BASE, so it is tried first; otherwise the rest
  // would be "equipment/1_7" and fail the digit test.
  if (uri.starts_with(IIDM_NS_EQUIPMENT_BASE)) {
    rest = uri.substr(IIDM_NS_EQUIPMENT_BASE.size());
  } else if (uri.starts_with(IIDM_NS_BASE)) {
    rest = uri.substr(IIDM_NS_BASE.size());
  } else if (uri.starts_with(IIDM_NS_LEGACY_BASE)) {
    rest = uri.substr(IIDM_NS_LEGACY_BASE.size());
  } else {
    return false;
  }
  auto sep = rest.find('_');
  if (sep == std::string_view::npos) return false;
  return all_digits(rest.substr(0, sep)) && all_digits(rest.substr(sep + 1));
}

NamespaceClass classify_namespace(std::string_view uri) {
  NamespaceClass unsupported;
  if (uri.starts_with(IIDM_NS_EQUIPMENT_BASE)) {
    auto m = parse_namespace_version(uri.substr(IIDM_NS_EQUIPMENT_BASE.size()));
    if (!m || *m < 7) return unsupported;
    return {IidmNamespaceFamily::equipment, *m};
  }
  if (uri.starts_with(IIDM_NS_LEGACY_BASE)) {
    auto m = parse_namespace_version(uri.substr(IIDM_NS_LEGACY_BASE.size()));
    // Minor 0 belongs to the legacy base alone, and the branch below refuses it.
    if (!m || *m != 0) return unsupported;
    return {IidmNamespaceFamily::base, 0};
  }
  if (uri.starts_with(IIDM_NS_BASE)) {
    auto m = parse_namespace_version(uri.substr(IIDM_NS_BASE.size()));
    if (!m || *m == 0) return unsupported;
    return {IidmNamespaceFamily::base, *m};
  }
  return unsupported;
}

std::string version_text(unsigned minor) {
  return "1." + std::to_string(minor);
}

bool is_extension_element(std::string_view name, const std::optional<std::string>& ns) {
  if (!ns) return false;
  if (name == "activePowerControl") {
    return *ns == IIDM_NS_APC_1_1 || *ns == IIDM_NS_APC_1_2 || *ns == IIDM_NS_APC_1_0;
  }
  if (name == "slackTerminal") {
    std::string_view u = *ns;
    if (!u.starts_with(IIDM_NS_SLACK_TERMINAL_BASE)) return false;
    u.remove_prefix(IIDM_NS_SLACK_TERMINAL_BASE.size());
    // Unlike the exact URIs above, any run of minor digits passes here.
    return u.starts_with("1_") && all_digits(u.substr(2));
  }
  return false;
}

std::optional<std::uint8_t> active_power_control_version(const std::optional<std::string>& ns) {
  if (!ns) return std::nullopt;
  if (*ns == IIDM_NS_APC_1_0) return 0;
  if (*ns == IIDM_NS_APC_1_1) return 1;
  if (*ns == IIDM_NS_APC_1_2) return 2;
  return std::nullopt;
}

bool sniff_iidm_xml(std::string_view bytes) {
  // The cut may split a multi-byte character, which a lossy decoding tolerates.
  std::string head = core::text::lossy_utf8(bytes.substr(0, 16384));
  bool ns = head.find(IIDM_NS_BASE) != std::string::npos ||
            head.find(IIDM_NS_EQUIPMENT_BASE) != std::string::npos ||
            head.find(IIDM_NS_LEGACY_BASE) != std::string::npos;
  return ns &&
         (head.find(":network") != std::string::npos || head.find("<network") != std::string::npos);
}

}  // namespace kelvane::tx::format::iidm
