// The conversion rules shared by the two snapshot roads: the typed rows
// (reader.cpp) and the direct read into the records (direct.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/common/bus_type_words.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::egret {

// A bus's `matpower_bustype` words; any other text reads as a load bus.
inline constexpr common::BusTypeWords kBusTypes{"PQ", "PV", "ref", "isolated"};

// The numbers given to buses whose element names are not numeric.
using BusNames = std::map<std::string, network::BusNumber, std::less<>>;

// The value of a text of 1 to `most` (at most 19) ASCII digits, or none.
std::optional<std::uint64_t> plain_digits(std::string_view text, std::size_t most);
// value_to_id() of a text: trimmed digits or an integral decimal, below 2^63.
std::optional<std::int64_t> text_to_id(std::string_view text);

// The id of a bus element name: trimmed, an optional "+" and digits within 64
// unsigned bits; else "bus key is not a numeric id: <name>".
TxResult<network::BusNumber> bus_id_of_name(std::string_view name);
// True for a name written as a number ("12", "+3", "12.0", "-1", "1e3"):
// such a name must be a bus id. Any other name is free text.
bool numeric_name(std::string_view name);
// Numbers for the buses named by free text, given the bus names in natural
// order: in that order, after the largest numeric id, or from 1 when none is
// numeric.
TxResult<BusNames> number_named_buses(std::span<const std::string_view> names);
// The cost of `p_cost`, or none when the dictionary is malformed.
std::optional<network::GenCost> cost_of(const json::Value& p);
// A stepped start-up cost: a list of [lag, cost] pairs of numbers.
bool is_startup_steps(const json::Value& v);

// The network of converted tables (in natural order), validated: named by
// `model_name` when it is a text, else by `name`, else "case". `facts`:
// what the caller has proved of these tables, which the network check then
// need not prove again.
TxResult<network::BalancedNetwork> network_of(const std::optional<json::Value>& model_name,
                                              std::optional<std::string_view> name,
                                              double base_mva,
                                              std::vector<network::Bus>&& buses,
                                              std::vector<network::Load>&& loads,
                                              std::vector<network::Shunt>&& shunts,
                                              std::vector<network::Branch>&& branches,
                                              std::vector<network::Generator>&& generators,
                                              std::vector<network::Hvdc>&& hvdc,
                                              const network::ReadFacts* facts = nullptr);

// The scalar snapshot read straight into the records, with `check` told the
// top-level keys as read_case_keyed() tells them; none when it gives up
// (on any failure too): the typed rows then read the text. When it reads,
// `text_valid_utf8` (if given) tells whether the read found the whole text
// valid UTF-8 on its way: false only says it does not know.
std::optional<TxResult<network::BalancedNetwork>> read_snapshot_direct(
    std::string_view text, std::optional<std::string_view> name, TopKeyCheck* check,
    bool* text_valid_utf8 = nullptr);

}  // namespace kelvane::tx::format::egret
