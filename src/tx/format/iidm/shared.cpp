/*
 * Turns IIDM texts into names, number texts, limit group lists, load models and identities.
 * write_quoted_list and parse_selected_limit_groups are a pair and must keep the same quoting
 * rule. Failures are returned as read errors, and no state is kept between calls.
 */
#include "tx/format/iidm/shared.hpp"

#include "core/num/format.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::iidm {

TxResult<std::string> utf8_error(std::string_view raw_name) {
  // The whole name is validated before the cut, so a fault in the prefix is reported too.
  if (auto fault = core::text::validate_utf8(raw_name)) return read_error(fault->describe());
  auto colon = raw_name.find(':');
  if (colon != std::string_view::npos) raw_name.remove_prefix(colon + 1);
  return std::string(raw_name);
}

std::string format_number(double value) {
  return core::num::xml_number(value);
}

std::string write_quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    const std::string& n = names[i];
    // The name a"b is written as "a""b", and a plain name stays bare.
    if (n.find_first_of(",\"\n\r") == std::string::npos) {
      out += n;
      continue;
    }
    out += '"';
    for (char c : n) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

TxResult<std::vector<std::string>> parse_selected_limit_groups(std::string_view text) {
  // Quotes are ASCII, so a byte walk sees the same structure as a walk over
  // characters: bytes of multi-byte characters never equal '"' or ','.
  std::vector<std::string> items;
  std::string item;
  bool item_start = true;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"') {
        item += c;
        continue;
      }
      // A doubled quote stands for one; stepping over the second keeps it from closing the quoted
      // part.
      if (i + 1 < text.size() && text[i + 1] == '"') {
        item += '"';
        ++i;
        continue;
      }
      quoted = false;
      continue;
    }
    if (c == ',') {
      items.push_back(std::move(item));
      // A moved-from string has unspecified content, so it is emptied before reuse.
      item.clear();
      item_start = true;
    } else if (c == '"') {
      // item_start is kept apart from item.empty(): after "" the item is still empty, yet a
      // further quoted part is refused.
      if (!item_start)
        return read_error("selected operational limits group list contains an unexpected quote");
      quoted = true;
      item_start = false;
    } else {
      item += c;
      item_start = false;
    }
  }
  if (quoted)
    return read_error("selected operational limits group list contains an unclosed quote");
  // The last name has no comma behind it. An empty text therefore gives one empty name.
  items.push_back(std::move(item));
  return items;
}

// Coefficients 0.5, 0.2 and 0.3 with p0 = 100 give parts of 50, 20 and 30; their sum is not
// checked.
network::LoadVoltageModel load_model_from_iidm(const IidmZipModel& m, double p0, double q0) {
  network::LoadZip z;
  z.p_constant_power = m.c0p * p0;
  z.p_constant_current = m.c1p * p0;
  z.p_constant_impedance = m.c2p * p0;
  z.q_constant_power = m.c0q * q0;
  z.q_constant_current = m.c1q * q0;
  z.q_constant_impedance = m.c2q * q0;
  return z;
}

network::LoadVoltageModel load_model_from_iidm(const IidmExponentialModel& m, double p0,
                                               double q0) {
  network::LoadExponential e;
  e.p = p0;
  e.q = q0;
  e.gamma_p = m.np;
  e.gamma_q = m.nq;
  return e;
}

TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local_id) {
  if (auto id = network::ComponentId::checked(component_type, local_id)) return std::move(*id);
  return component_id_error(component_type, local_id);
}

TxError component_id_error(std::string_view component_type, std::string_view local_id) {
  // The identity is made again through create because its error carries the display text; the
  // fixed text covers a create that succeeds.
  auto refused = network::ComponentId::create(component_type, local_id);
  return read_error(refused ? std::string("invalid component identity")
                            : refused.error().fmt_display());
}

}  // namespace kelvane::tx::format::iidm
