#pragma once
// What PSS/E records leave in the rows they are read into, for the writers
// of other formats that have a place for it (IIDM, CGMES): a two-terminal
// DC line's fields, a three-winding transformer's lone winding status.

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

// The winding (0 to 2) that a STAT of 2, 3 or 4, kept on reading, takes
// alone out of service (winding 2, 3 or 1); -1 for none.
int winding_out_of_service(const network::Transformer3W& t);

}  // namespace kelvane::tx::format::psse
