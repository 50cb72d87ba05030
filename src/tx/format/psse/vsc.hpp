// VSC DC lines: a control line and one line per converter, read into an
// HVDC link with two voltage-source converter stations and written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tx/format/psse/fields.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::format::psse {

// The fields of one converter line that the link's values come from.
struct VscConverterFields {
  network::BusNumber bus = 0;
  std::int64_t type = 0;  // 0 out of service, 1 DC voltage control, 2 MW control
  std::int64_t mode = 1;  // 1 AC voltage control, 2 fixed AC power factor
  double dcset = 0.0;     // kV (type 1) or MW (type 2; positive: fed into the AC network)
  double acset = 1.0;     // regulated voltage (pu, mode 1) or power factor (mode 2)
  double aloss = 0.0;     // kW
  double smax = 0.0;      // MVA
  double maxq = 9999.0;
  double minq = -9999.0;
};

// One record: its control fields and its two converters.
struct VscRecord {
  std::string name;
  std::int64_t mdc = 1;
  double rdc = 0.0;
  VscConverterFields converter[2];
};

// The fields of a record's three lines (the converter lines of any
// revision: only their leading thirteen fields are read).
TxResult<VscRecord> read_vsc_record(const Fields& control, const Fields& converter1,
                                    const Fields& converter2);
// The tokens a record retains for writing it back as read: the control
// fields after RDC and each converter line's fields after IBUS.
void retain_vsc_tokens(network::Extras& extras, const Fields& control, const Fields& converter1,
                       const Fields& converter2);

// The link of a record, given its converter buses' base voltages (kV).
// The converter of MW control (the first one) sets the DC power and, by its
// sign, which end is the rectifier (negative: it draws from the AC network
// and rectifies); each converter's loss factor is its constant loss over its
// AC power.
network::Hvdc vsc_link(const VscRecord& r, double base_kv1, double base_kv2);

// Whether a link is a VSC DC line (both stations voltage-source converters).
bool is_vsc_link(const network::Hvdc& h);

// The record that gives `h` back: the retained one when it reads to the
// same link, else one made from the link's values (converter 1 in MW
// control, converter 2 holding the DC voltage). `k` numbers the record
// (1-based) for a name.
VscRecord vsc_record_of(const network::Hvdc& h, double base_kv1, double base_kv2, std::size_t k,
                        bool& retained);

// The fields of `h` that the link of `written` does not give back (names
// of the network model), compared to a relative 1e-9.
std::string vsc_differences(const network::Hvdc& written, const network::Hvdc& h);

}  // namespace kelvane::tx::format::psse
