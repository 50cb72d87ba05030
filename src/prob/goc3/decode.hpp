// Strict decoding of a GO Challenge 3 problem document into the inputs of
// an AC unit-commitment instance: the section checks, stopping at the first
// violation with one message, then the projection.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "core/table/text_hasher.hpp"
#include "prob/scuc/records.hpp"
#include "tx/format/goc3/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::prob::goc3::decode {

namespace json = core::json;
using json::Value;

// Why a problem document does not decode: a JSON reader error, a
// transmission error, or a plain message.
struct Goc3DecodeError {
  std::variant<json::Error, tx::TxError, std::string> what;
};

// The outcome of one check: nothing, or the message it fails with.
using Check = std::optional<std::string>;

enum class Goc3FieldKind {
  String,
  FiniteNumber,
  Integer,
  Flag,
  Object,
  Array,
  StringArray,
  NumberArray,
  FlagArray
};

bool field_kind_accepts(Goc3FieldKind kind, const Value& v) noexcept;
// Number kinds as the reader keeps them.
bool is_integer(const Value& v) noexcept;
bool is_flag(const Value& v) noexcept;
bool is_finite_number(const Value& v) noexcept;

// "<section>[<uid>]" or "<section>[<position>]".
std::string item_label(std::string_view section, const Value& item, std::size_t position);
// Shortest decimal text without exponent, whole values without a fraction.
std::string number_text(double v);
// ["a", "b"] in the quoted text form.
std::string fmt_uid_list(std::span<const std::string> uids);

Check check_permitted_keys(const Value& object, std::string_view label,
                           std::span<const std::string_view> permitted);
Check require_field(const Value& object, std::string_view label, std::string_view field,
                    Goc3FieldKind kind, const Value** out = nullptr);
Check check_optional_field(const Value& object, std::string_view label, std::string_view field,
                           Goc3FieldKind kind);
Check require_nonnegative(const Value& object, std::string_view label, std::string_view field);
Check require_object(const Value& object, std::string_view label, std::string_view field,
                     const Value** out = nullptr);
Check require_section_array(const Value& object, std::string_view label, std::string_view field);
Check check_number_rows(const Value& value, std::string_view label, std::size_t width,
                        bool last_is_count);
Check check_flag_gated_fields(const Value& object, std::string_view label, std::string_view flag,
                              std::span<const std::string_view> gated);

// The uid index of one section: uids in item order, each with its object.
struct Goc3UidIndex {
  std::string label;
  std::vector<std::string> uids;
  core::table::TextHashMap<const Value*> items;
};
Check build_uid_index(std::span<const tx::format::goc3::SectionItem> items, std::string_view label,
                      Goc3UidIndex& out);
Check lookup_uid(const Goc3UidIndex& index, std::string_view uid, const Value** out);

// The section checks, each given the root object.
Check validate_buses(const Value& root);
Check validate_shunts(const Value& root);
Check validate_devices(const Value& root, std::uint64_t periods);
Check validate_branches(const Value& root, std::string_view section, bool transformer);
Check validate_dc_lines(const Value& root);
Check validate_zonal_reserves(const Value& root, std::uint64_t periods);
Check validate_component_uids(const Value& root);
Check validate_reserve_membership(const Value& root);
Check validate_contingencies(const Value& root);
Check match_time_series_uids(std::span<const tx::format::goc3::SectionItem> network_items,
                             std::span<const tx::format::goc3::SectionItem> series_items,
                             std::string_view network_label, std::string_view series_label);

// What the projection reads: one uid index per section and the copies.
struct DecodedProblem {
  std::vector<double> interval_durations;
  const Value* contingencies = nullptr;   // reliability.contingency (array)
  const Value* violation_cost = nullptr;  // network.violation_cost (object)
  Goc3UidIndex bus, shunt, ac_line, transformer, dc_line, device, device_series, active_zone,
      active_zone_series, reactive_zone, reactive_zone_series;
};

// Decodes the whole document: checks, then the projection.
std::variant<scuc::ScucInputs, Goc3DecodeError> decode_goc3_document(const Value& root);

}  // namespace kelvane::prob::goc3::decode

namespace kelvane::prob::goc3::projection {

using decode::Check;
using decode::DecodedProblem;

Check project_devices(const DecodedProblem& p, std::vector<scuc::ScucDevice>& out);
Check project_inputs(const DecodedProblem& p, scuc::ScucInputs& out);

}  // namespace kelvane::prob::goc3::projection
