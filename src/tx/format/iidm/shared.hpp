// Small IIDM operations that the reader and the IIDM writers share: local
// names of element names, number texts, the quoted list form of selected
// limits group ids, the load model of a `Load` and component identities.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/bits.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/iidm/read_error.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::iidm {

// Whether two texts are equal, compared inline (forced: an out-of-line
// copy is a call in every table probe).
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && core::text::same_bytes(a.data(), b.data(), a.size());
}

// Nothing on success, else the read failure.
using Status = std::optional<TxError>;

// The label of every IIDM read failure.
inline constexpr std::string_view kLabel = "XIIDM XML";

// The identity of a network read from a document without root id.
inline constexpr std::string_view default_network_id() {
  return "network";
}

// The local name of a raw qualified element name (the text after the first
// ':'), or the UTF-8 fault of its bytes.
TxResult<std::string> utf8_error(std::string_view raw_name);

// "0" for either zero, otherwise the shortest decimal text that reads back
// to the same value, without exponent.
std::string format_number(double value);

// The names joined by ","; a name holding a comma, a double quote, LF or CR
// is quoted with inner quotes doubled.
std::string write_quoted_list(const std::vector<std::string>& names);

// Reads the quoted list form back into its names.
TxResult<std::vector<std::string>> parse_selected_limit_groups(std::string_view text);

// An IIDM load model: ZIP coefficients or exponents.
struct IidmZipModel {
  double c0p = 0, c1p = 0, c2p = 0, c0q = 0, c1q = 0, c2q = 0;
};
struct IidmExponentialModel {
  double np = 0, nq = 0;
};

// The voltage model of a `Load` with demand p0, q0.
network::LoadVoltageModel load_model_from_iidm(const IidmZipModel& model, double p0, double q0);
network::LoadVoltageModel load_model_from_iidm(const IidmExponentialModel& model, double p0,
                                               double q0);

// A component identity, or a read failure whose message is the display text
// of the refusal.
TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local_id);
// The read failure `component_id` gives for parts that break the rule (the
// hot paths make identities with `ComponentId::checked` and report through
// this one).
TxError component_id_error(std::string_view component_type, std::string_view local_id);

// A text in backquotes, as messages quote names.
inline std::string bq(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

// Union-find root with path compression.
inline std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

}  // namespace kelvane::tx::format::iidm
