// The rules by which every Vexil record reader takes a text, object, array,
// flag, number or identifier out of a JSON object, with their failure texts.
// Every failure is a read failure labelled "Vexil JSON" whose message names
// the member it is about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "tx/format/common/bus_type_words.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::vexil {

namespace json = kelvane::core::json;

inline constexpr std::string_view kFormatLabel = "Vexil JSON";

// 180/pi and pi/180 as the format converts angles.
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kDegToRad = 0.017453292519943295;

// The words of `bus_type` for the four bus types, as written and read.
inline constexpr common::BusTypeWords kVexilBusTypes{"PQ", "PV", "Slack", "Isolated"};

// The read failure with the message.
TxError fail(std::string message);

// Runs a fallible rule and returns its failure from the enclosing function,
// or stores its value.
#define VEXIL_TRY(lhs, expr)                               \
  do {                                                     \
    auto vexil_try_ = (expr);                              \
    if (!vexil_try_) return std::move(vexil_try_).error(); \
    lhs = std::move(vexil_try_).value();                   \
  } while (0)

// The member's text when it is a string; never fails.
std::optional<std::string_view> optional_str(const json::Object& object, std::string_view key);
// The member's object: "missing object `<key>`", "<key> is not a JSON object".
TxResult<const json::Object*> read_object(const json::Object& object, std::string_view key);
// The member's array (empty when it is missing or null and not required):
// "missing array `<key>`", "`<key>` must be an array".
TxResult<const json::Array*> read_array(const json::Object& object, std::string_view key,
                                        bool required);
// Missing or null: true; a boolean; a number (true unless zero); "1", "true",
// "True", "0", "false", "False"; else "`<key>` is not a bool".
TxResult<bool> read_flag(const json::Object& object, std::string_view key);
// Present and true, a nonzero number, or a nonempty text, array or object.
bool has_value_content(const json::Value& value);
bool has_content(const json::Object& object, std::string_view key);
// The member is a text other than `text`.
bool str_differs(const json::Object& object, std::string_view key, std::string_view text);

// A finite double: a JSON number, or a text holding one decimal number.
TxResult<double> number_value(const json::Value& value, std::string_view label);
// The default when the member is missing or null.
TxResult<double> read_number_or(const json::Object& object, std::string_view key, double def);
// The key's member when present (null gives the default, the alias is then
// not looked at), else the alias's member, else the default.
TxResult<double> read_number_or_alias(const json::Object& object, std::string_view key,
                                      std::string_view alias, double def);
// Element `position` of a list of numbers, labelled "<key>[<position>]".
TxResult<double> number_list_next(const json::Array& list, std::string_view key,
                                  std::size_t position);
// The failure of a cost point that is not an array.
TxError piecewise_point_error();

// An identifier below 2^63: a nonnegative integer, an integral number in
// range, or a text of digits with an optional leading "+".
TxResult<std::uint64_t> id_value(const json::Value& value, std::string_view label);
// "missing integer `<key>`" when missing.
TxResult<std::uint64_t> read_id(const json::Object& object, std::string_view key);
// 1 when missing or null.
TxResult<std::uint64_t> read_id_or_one(const json::Object& object, std::string_view key);
// `reg_bus`: none when missing or null.
TxResult<std::optional<std::uint64_t>> read_reg_bus(const json::Object& object);

// A number the inventory tests compare with: present and accepted by
// `number_value`, else none.
std::optional<double> inventory_number(const json::Object& object, std::string_view key);

}  // namespace kelvane::tx::format::vexil
