// The JIIDM document (IIDM written as JSON) before its network is read: the
// IIDM namespace its version selects, its extension versions and its
// network member.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::iidm {

struct JiidmDocument {
  std::string iidm_namespace;
  std::map<std::string, std::string, std::less<>> extension_versions;
  // The root object: the network element itself, with its "version" and
  // "extensionVersions" members.
  core::json::OrderedValue network;
};

// Reads the document (every leading U+FEFF skipped); refusals are FormatRead
// "XIIDM XML".
TxResult<JiidmDocument> read_jiidm_document(std::string_view text);

// The minor version of an IIDM version text "<major>_<minor>": only for
// major "1" and a decimal minor (an optional leading '+') below 18.
std::optional<unsigned> jiidm_namespace_version(std::string_view version);

// The namespace a JIIDM version selects ("1.12" and the validation level).
std::string jiidm_namespace(std::string_view version, bool equipment_level);

}  // namespace kelvane::tx::format::iidm
