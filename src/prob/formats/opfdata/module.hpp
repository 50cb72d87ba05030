// An OPFData sample read as a module whose value is an AC OPF solution: the
// instance on the sample's network, the solver's initial generator values as
// its initial point, the solved columns, the bus injections and the
// power-balance residuals computed from them, and the reported objective.
#pragma once

#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/module/module.hpp"
#include "core/source/source.hpp"
#include "prob/value/module_value.hpp"
#include "tx/format/opfdata/reader.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::formats::opfdata {

using OpfDataModule = core::module::Module<value::ModuleValue>;

// The source's primary buffer read as one sample. Every source record takes
// the source's declared format, "opfdata-json" when it declares none. On
// failure the error retains the source.
core::Result<OpfDataModule> read_opfdata_module(core::source::Source source);

struct BusColumns {
  std::vector<double> active;
  std::vector<double> reactive;
};

// Net injections per bus (table order): in-service generation less
// in-service load; elements naming no bus are skipped.
BusColumns bus_injections(const tx::network::BalancedNetwork& network);

// The largest |P| and |Q| power-balance mismatch of the solved state (NaN
// entries ignored; 0 without buses).
std::pair<double, double> power_balance_residuals(
    const tx::network::BalancedNetwork& network,
    const tx::format::opfdata::OpfDataSolution& solution);

}  // namespace kelvane::prob::formats::opfdata
