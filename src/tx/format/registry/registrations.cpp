// The driver table of this build: each case format's driver, attached to
// its row by code. Every format folder defines its driver in its own
// `driver.cpp`; rows that share an emission target (the PSS/E revisions)
// share the first row's driver, and a row without a driver here (GridFM,
// read and written above this layer) has none.
#include "tx/format/registry/format_driver.hpp"

#include <utility>

namespace kelvane::tx::format {
namespace {

using C = CaseFormatName;

constexpr std::pair<CaseFormatName, const FormatDriver*> kDrivers[] = {
    {C::Matpower, &matpower::kDriver},
    {C::PowerModelsJson, &powermodels::kDriver},
    {C::EgretJson, &egret::kDriver},
    {C::Psse, &psse::kDriver},
    {C::PsseRawx, &psse_rawx::kDriver},
    {C::PowerWorld, &powerworld::kDriver},
    {C::PandapowerJson, &pandapower::kDriver},
    {C::PypsaCsv, &pypsa::kDriver},
    {C::Pslf, &pslf::kDriver},
    {C::Pwb, &powerworld::kPwbDriver},
    {C::Goc3Json, &goc3::kDriver},
    {C::VexilJson, &vexil::kDriver},
    {C::OpfdataJson, &opfdata::kDriver},
    {C::Xiidm, &xiidm::kDriver},
    {C::Jiidm, &xiidm::kJiidmDriver},
    {C::Cgmes, &cgmes::kDriver},
    {C::Ucte, &ucte::kDriver},
    {C::IeeeCdf, &ieee_cdf::kDriver},
};

// A driver is attached once, to a row that owns its driver slot.
constexpr bool drivers_are_attached_once() {
  for (std::size_t i = 0; i < std::size(kDrivers); ++i) {
    const FormatRow& row = format_row(kDrivers[i].first);
    if (has_target(row) && target_row(target_kind(row)).code != row.code) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kDrivers[j].first == kDrivers[i].first) return false;
    }
  }
  return true;
}
static_assert(drivers_are_attached_once(),
              "a driver is attached twice, or to a row that shares another's target");

}  // namespace

const FormatDrivers& format_drivers() {
  static const FormatDrivers drivers = [] {
    FormatDrivers d;
    for (const auto& [code, driver] : kDrivers) d.set(code, driver);
    return d;
  }();
  return drivers;
}

}  // namespace kelvane::tx::format
