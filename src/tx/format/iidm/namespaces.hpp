// IIDM namespace URIs: recognition, family and minor version, extension
// elements, and the content test of an IIDM XML document.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::tx::format::iidm {

inline constexpr std::string_view IIDM_NS_BASE = "http://www.powsybl.org/schema/iidm/";
inline constexpr std::string_view IIDM_NS_EQUIPMENT_BASE =
    "http://www.powsybl.org/schema/iidm/equipment/";
inline constexpr std::string_view IIDM_NS_LEGACY_BASE = "http://www.itesla_project.eu/schema/iidm/";
inline constexpr std::string_view IIDM_NS_EXT_BASE = "http://www.powsybl.org/schema/iidm/ext/";
inline constexpr std::string_view IIDM_NS_SLACK_TERMINAL_BASE =
    "http://www.powsybl.org/schema/iidm/ext/slack_terminal/";
inline constexpr std::string_view IIDM_NS_APC_1_0 =
    "http://www.itesla_project.eu/schema/iidm/ext/active_power_control/1_0";
inline constexpr std::string_view IIDM_NS_APC_1_1 =
    "http://www.powsybl.org/schema/iidm/ext/active_power_control/1_1";
inline constexpr std::string_view IIDM_NS_APC_1_2 =
    "http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2";

enum class IidmNamespaceFamily : std::uint8_t { base = 0, equipment = 1, unsupported = 2 };

struct NamespaceClass {
  IidmNamespaceFamily family = IidmNamespaceFamily::unsupported;
  std::uint8_t minor = 0;
};

// The minor version 0 to 17 of a suffix "1_<minor>".
std::optional<std::uint8_t> parse_namespace_version(std::string_view suffix);
// Whether the URI is an IIDM namespace base followed by digits '_' digits.
bool is_iidm_namespace(std::string_view uri);
NamespaceClass classify_namespace(std::string_view uri);
// "1." and the decimal minor.
std::string version_text(unsigned minor);
bool is_extension_element(std::string_view name, const std::optional<std::string>& ns);
// 0, 1 or 2 for the active power control extension 1.0, 1.1, 1.2.
std::optional<std::uint8_t> active_power_control_version(const std::optional<std::string>& ns);
// Whether the first 16384 bytes name an IIDM namespace and a network element.
bool sniff_iidm_xml(std::string_view bytes);

}  // namespace kelvane::tx::format::iidm
