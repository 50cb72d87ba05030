#pragma once
// What a DC line read from a PSS/E two-terminal record keeps of it, read by
// the writers of formats that state a DC line's converters (IIDM, CGMES).

#include <optional>
#include <string_view>

#include "tx/network/network.hpp"

namespace kelvane::tx::format::psse {

// Whether a row keeps fields of a PSS/E two-terminal record (retained
// extras named "psse_dc_...").
bool kept_two_terminal(const network::Hvdc& h);

// A retained number of the record, such as its line resistance RDC
// ("psse_dc_rdc") or scheduled DC voltage VSCHD ("psse_dc_vschd"): the value
// of `key` when it is a finite, nonnegative number.
std::optional<double> retained_dc_number(const network::Hvdc& h, std::string_view key);

// A line-commutated converter draws reactive power with its current: P =
// Vd0 cos(alpha) Id of S = Vd0 Id, so its power factor is about
// cos(alpha), alpha its firing angle (an inverter's extinction angle), the
// commutation overlap neglected. A PSS/E record states the angle's nominal
// maximum ANMX (15 degrees by default), the second field of the
// converter's retained line (the rectifier's at the record's `from`).
double lcc_power_factor(const network::Hvdc& h, bool rectifier);

}  // namespace kelvane::tx::format::psse
