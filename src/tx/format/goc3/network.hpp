// The network of a GO Challenge 3 problem document, read leniently: a
// missing or mistyped number takes its default; only structure fails. The
// document is parsed once and handed back so the problem decoder works on
// the same tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::goc3 {

namespace json = core::json;

inline constexpr std::string_view kLabel = "GO Challenge 3 JSON";

// A format-read failure with this format's label.
TxError read_error(std::string message);

// One record of a section: its value and, for a section keyed by uid, its key.
struct SectionRecord {
  const json::Value* value = nullptr;
  std::optional<std::string_view> key;
};
// A record with the label the decoders name it by.
struct SectionItem {
  std::optional<std::string> label;
  const json::Value* value = nullptr;
};

using BusUidIndex = core::table::TextHashMap<network::BusNumber>;

// "null", "bool", "number", "string", "array" or "object".
std::string_view json_kind_name(const json::Value& v) noexcept;

// True when `a` sorts before `b` in the natural key order: numeric keys
// (optional "+" and digits fitting 64 bits) first by value, then by bytes.
bool natural_key_less(std::string_view a, std::string_view b) noexcept;

TxResult<json::Value> parse_document(std::string_view text);
TxResult<const json::Value*> network_object(const json::Value& root);
TxResult<const json::Value*> time_series_input_object(const json::Value& root);
const json::Value* reliability_object(const json::Value& root) noexcept;

TxResult<std::vector<SectionRecord>> section_records(const json::Value& object,
                                                     std::string_view name);
TxResult<std::vector<SectionItem>> section_items(const json::Value& object, std::string_view name);
TxResult<std::vector<SectionItem>> network_section_items(const json::Value& root,
                                                         std::string_view name);
TxResult<std::vector<SectionItem>> time_series_section_items(const json::Value& root,
                                                             std::string_view name);

std::optional<std::string> record_label(const json::Value& record,
                                        std::optional<std::string_view> fallback);
TxResult<network::BusNumber> bus_reference(const json::Value& record, std::string_view field,
                                           const BusUidIndex& buses);
bool initially_in_service(const json::Value& record) noexcept;
network::Extras record_extras(const json::Value& record,
                              std::initializer_list<std::string_view> known);
std::optional<double> optional_number(const json::Value& record, std::string_view key) noexcept;

struct NetworkRead {
  std::vector<core::diagnostic::Diagnostic> findings;
  network::BalancedNetwork network;
  std::shared_ptr<const json::Value> document;
};

TxResult<NetworkRead> read_network(std::string_view text);

}  // namespace kelvane::tx::format::goc3
