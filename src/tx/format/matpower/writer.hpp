// The MATPOWER case writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/matpower/notes.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::matpower {

struct MatpowerText {
  std::string text;
};

// The function name of a network name: every character that is not an ASCII
// letter or digit becomes "_", and "c" is put in front of a result that is
// empty or does not begin with a letter.
std::string function_name(std::string_view name);

// A bus name as a MATLAB single-quoted text body: control characters become
// spaces and single quotes are doubled.
std::string quote_bus_name(std::string_view name);

// Writes the network as a MATPOWER case; never fails. Its fixed notes go to
// `losses` (EMIT.MATPOWER.*), then the losses counted element by element.
MatpowerText write_m_text(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
MatpowerText write_m_text(const network::BalancedNetwork& net);

// The driver's and callers' name for the same write.
inline MatpowerText write_m(const network::BalancedNetwork& net, LossReport& losses) {
  return write_m_text(net, losses);
}
inline MatpowerText write_m(const network::BalancedNetwork& net) { return write_m_text(net); }

}  // namespace kelvane::tx::format::matpower
