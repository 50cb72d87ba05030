// Reading EGRET JSON: the scalar snapshot (one pass over the text into typed
// rows, then one network) and the time series (a value tree whose
// time-series dictionaries are taken out, then one network per time key,
// later points sharing the tables they do not change).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/collect/collection.hpp"
#include "core/error/error.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format {
class TopKeyCheck;
}  // namespace kelvane::tx::format

namespace kelvane::tx::format::egret {

inline constexpr std::string_view kFormatLabel = "egret JSON";

using Series = kelvane::core::collect::TimeSeries<network::BalancedNetwork>;

// A failure of the JSON layer as a read failure of the format, with " at line
// L column C" when it carries a position.
TxError json_read_error(const json::Error& e);
// A core failure as a read failure: "<code>: <message>" of its principal
// diagnostic.
TxError core_read_error(const core::Error& e);

// The value rules of the conversion.
// Absent gives the default; a JSON number its value; else "`<key>` is not a
// number: <value>".
TxResult<double> number_or_default(const json::FieldValue* v, std::string_view key, double def);
// Absent gives true; a boolean itself; else "`in_service` is not a boolean:
// <value>".
TxResult<bool> in_service_or_default(const json::FieldValue* v);
// A non-negative identifier below 2^63: an integer, an integral float, or a
// text (trimmed) of digits or of an integral decimal.
std::optional<std::int64_t> value_to_id(const json::Value& v);
std::optional<std::int64_t> value_to_id(const json::FieldValue& f);

// The conversion of a typed document into one validated network.
TxResult<network::BalancedNetwork> read_network(Document document,
                                                std::optional<std::string_view> name);

// The scalar road: the document read in one pass (a document with time keys
// is refused) and converted, straight into the records where it can be.
TxResult<network::BalancedNetwork> read_snapshot(std::string_view text,
                                                 std::optional<std::string_view> name);
// The same through the typed rows alone (read_snapshot reads the usual
// document straight into the records): the reference the direct reading
// must equal.
TxResult<network::BalancedNetwork> read_snapshot_by_rows(std::string_view text,
                                                         std::optional<std::string_view> name);
// Whether the direct reading takes the text (else the rows read it).
bool snapshot_read_directly(std::string_view text);
// The registered text reader (the scalar road).
TxResult<network::BalancedNetwork> read_case(std::string_view text,
                                             std::optional<std::string_view> name,
                                             collect::FindingCollector& findings);

// read_case for a document read before it is classified: each key of its
// top-level object is told to `check`, and the read fails at a key it
// refuses, for the array form, for a text that does not name `elements`
// and for a document the direct reading does not take that may hold time
// keys (may_hold_time_keys), which the probe decides.
TxResult<network::BalancedNetwork> read_case_keyed(std::string_view text,
                                                   std::optional<std::string_view> name,
                                                   collect::FindingCollector& findings,
                                                   TopKeyCheck& check);

// The time-series road: the usual document in one pass, anything else
// through a value tree.
TxResult<Series> read_json(std::string_view text, std::optional<std::string_view> name);
// The series of a document read before it is probed or classified: each key
// of its top-level object is told to `check`. None when the one-pass reading
// gives up (a text that does not name `elements` or cannot hold time keys,
// a key refused, anything the value tree would read otherwise); a reading that does not give up is one
// the probe answers true for, and its result is read_json's. Such a reading
// also checked the text as UTF-8: it skips no byte unchecked (the dispatch
// relies on this).
std::optional<TxResult<Series>> read_json_keyed(std::string_view text,
                                                std::optional<std::string_view> name,
                                                TopKeyCheck& check);
// The same through the value tree alone: the reference the one-pass reading
// must equal.
TxResult<Series> read_json_by_tree(std::string_view text, std::optional<std::string_view> name);
// Whether the one-pass reading takes the text (else the tree reads it).
bool series_in_one_pass(std::string_view text);

}  // namespace kelvane::tx::format::egret
