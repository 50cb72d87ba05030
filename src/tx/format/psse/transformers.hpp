// Transformer records: the code words and winding conversions, the winding
// control columns and retained fields, and the two-winding record reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tx/collect/findings.hpp"
#include "tx/format/psse/bus_facts.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::format::psse {

// BASKV of every bus read so far.
using BaseVoltages = BusFacts;

// "{I}-{J}-{K} id {CKT}" from the first line's texts.
std::string transformer_label(const Fields& line1);
// CW (field 4) and CZ (field 5): 1 when absent, integral finite numbers.
TxResult<std::pair<std::int64_t, std::int64_t>> read_code_words(const Fields& line1);

struct Conversion {
  const BaseVoltages& base_kv;
  std::string_view label;
  collect::FindingCollector& collector;
};

// A stated ratio (WINDV, RMA, RMI) in per unit of the bus base voltage.
double convert_ratio(const Conversion& c, network::BusNumber bus, std::int64_t cw,
                     std::string_view winding, double value, double nomv, std::string_view field);
TxResult<double> read_winding_ratio(const Conversion& c, const Fields& winding_line,
                                    network::BusNumber bus, std::int64_t cw,
                                    std::string_view winding);
// (r, x) per unit on the system base.
std::pair<double, double> convert_pair_impedance(const Conversion& c, std::int64_t cz,
                                                 std::string_view pair, double r, double x,
                                                 double pair_base, double system_base);
// (g, b) per unit on the system base.
std::pair<double, double> convert_magnetizing(const Conversion& c, std::int64_t cm, double mag1,
                                              double mag2, double system_base, double winding_base,
                                              double bus_kv, double nomv1);

struct WindingControl {
  std::optional<network::TransformerControl> control;
  std::int32_t node = 0;
};
TxResult<WindingControl> read_winding_control(const Conversion& c, const Fields& winding_line,
                                              std::uint32_t revision, network::BusNumber bus,
                                              std::int64_t cw, double mva_base,
                                              std::string_view winding);

std::optional<TxError> retain_transformer_fields(network::Extras& extras, const Fields& line1,
                                                 std::uint32_t revision);
std::optional<TxError> retain_winding_fields(network::Extras& extras, const Fields& winding_line,
                                             std::uint32_t revision, std::string_view suffix);

struct TwoWindingRecord {
  network::Branch branch;
  std::int32_t node = 0;
};
TxResult<TwoWindingRecord> read_two_winding_transformer(const Fields& line1, const Fields& line2,
                                                        const Fields& line3, const Fields& line4,
                                                        double system_base, std::uint32_t revision,
                                                        const BaseVoltages& base_kv,
                                                        collect::FindingCollector& collector);

// Positions of the control columns of a winding line.
struct ControlColumns {
  std::size_t cod, cont, node, rma, rmi, vma, vmi, ntp, tab, cr, cx, cnxa;
  bool has_node;
};
ControlColumns control_columns(std::uint32_t revision);

}  // namespace kelvane::tx::format::psse

namespace kelvane::tx::format::psse {

struct ThreeWindingRecord {
  network::Transformer3W transformer;
  std::array<std::int32_t, 3> nodes{};
};
TxResult<ThreeWindingRecord> read_three_winding_transformer(
    const Fields& line1, const Fields& line2, const Fields& winding1, const Fields& winding2,
    const Fields& winding3, double system_base, std::uint32_t revision, const BaseVoltages& base_kv,
    collect::FindingCollector& collector);

// The extras key of RATEk (4 to 12) of winding w (1 to 3) of a three-winding
// transformer: "psse_rate" followed by k and w.
std::string winding_rating_key(std::size_t k, std::size_t w);

}  // namespace kelvane::tx::format::psse
