// FACTS devices: a shunt-only device (no series element, J 0) is a static
// var compensator at its sending bus, and such compensators are written back
// as FACTS device records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tx/format/psse/fields.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::format::psse {

// The fields of one FACTS record that a static var compensator holds.
struct FactsRecord {
  std::string name;
  network::BusNumber i = 0;       // sending bus
  network::BusNumber j = 0;       // terminal bus of the series element; 0: none
  std::int64_t mode = 1;          // 0 out of service
  double qdes = 0.0;              // MVAr
  double vset = 1.0;              // pu
  double shmx = 9999.0;           // MVA at unity voltage
  network::BusNumber remote = 0;  // REMOT (FCREG in revision 35): regulated bus, 0 the sending one
};

// Reads a record; the tokens from MODE on are retained in `extras`
// (`psse_facts_record`, laid out as revision 35 lays them out: a NREG
// field follows FCREG), the name in `psse_facts_name`.
TxResult<FactsRecord> read_facts_record(const Fields& f, std::uint32_t revision,
                                        network::Extras& extras);

// The compensator of a shunt-only record: b limits +/- SHMX over the
// sending bus's base voltage squared, VSET at the regulated bus's base
// voltage (kV, both 1 when unknown), MODE 0 out of service.
network::StaticVarCompensator facts_svc(const FactsRecord& r, double base_kv, double regulated_kv);

// Index of a retained token of `psse_facts_record` (field number - 3).
inline constexpr std::size_t kFactsModeToken = 0;
inline constexpr std::size_t kFactsQdesToken = 2;
inline constexpr std::size_t kFactsVsetToken = 3;
inline constexpr std::size_t kFactsShmxToken = 4;
inline constexpr std::size_t kFactsVsrefToken = 15;
inline constexpr std::size_t kFactsRemoteToken = 16;
inline constexpr std::size_t kFactsNregToken = 17;
// The tokens a record made from a compensator takes after SHMX: TRMX,
// VTMN, VTMX, VSMX, IMX, LINX, RMPCT, OWNER, SET1, SET2 (VSREF, FCREG and
// NREG read 0 when absent, and MNAME blank).
std::vector<std::string> default_facts_tail();

// The FACTS device name each compensator is written under, in table order:
// its retained name, else its id (of at most twelve characters), else
// FACTS<k>; `repeated` where its name was taken by an earlier device and it
// was written as FACTS<k> instead.
struct FactsName {
  std::string name;
  bool repeated = false;
};
std::vector<FactsName> facts_device_names(const std::vector<network::StaticVarCompensator>& svcs);

}  // namespace kelvane::tx::format::psse
