// The working state of one network build from an IIDM document, and the
// steps of the build that its files define and share.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/build/topology.hpp"
#include "tx/network/domain.hpp"

namespace kelvane::tx::format::iidm {

// The tolerance of the build's comparisons of values: the double epsilon.
inline constexpr double kEps = 2.220446049250313e-16;

// A number as the build's messages state it.
inline std::string num(double v) {
  return format_number(v);
}

// The local id of `e` for its record's uid: the IIDM id names the element,
// and the record keeps it as its uid. Viewed in the element's "id"
// attribute (`id_text`, null where the element has none), which holds the
// same bytes as the identity's text and sits by the numbers the conversion
// has just read.
inline std::string_view record_id(const IidmEquipment& e, const std::string_view* id_text) {
  if (!id_text) return e.id();
  assert(*id_text == e.id());
  return *id_text;
}

// Per (component type, attribute): the elements that lack it in equipment
// mode, with up to five sample ids.
struct MissingEntry {
  std::uint64_t count = 0;
  std::vector<std::string> samples;
};
using MissingValueSummary = std::map<std::pair<std::string, std::string>, MissingEntry>;

struct ConverterStation {
  BusNumber bus = 0;
  bool connected = false;
  const IidmEquipment* element = nullptr;
  bool named = false;  // some HVDC line names it
};

struct Builder {
  IidmDocument doc;
  collect::FindingCollector& findings;
  bool equipment_mode = false;
  bool legacy_svc = false;
  XiidmTopology topo;
  MissingValueSummary missing;

  std::vector<network::Load> loads;
  std::vector<network::Shunt> shunts;
  std::vector<network::StaticVarCompensator> svcs;
  std::vector<network::Generator> generators;
  std::vector<network::Storage> storage;
  std::vector<network::Branch> branches;
  std::vector<network::Transformer3W> transformers_3w;
  std::vector<network::Switch> switches;
  std::vector<network::Hvdc> hvdc;
  std::vector<network::Area> areas;
  std::vector<network::Terminal> terminals;
  core::table::TextHashMap<std::pair<BusNumber, bool>> terminal_bus_index;
  core::table::TextHashMap<ConverterStation> station_index;
  std::vector<network::BoundaryLine> boundary_lines;
  std::vector<network::TieLine> tie_lines;

  Builder(IidmDocument d, collect::FindingCollector& f) : doc(std::move(d)), findings(f) {}

  double nominal_v(std::string_view vl) const { return topo.voltage_level(vl)->nominal_v; }
  TxResult<double> equipment_mode_number(const IidmEquipment& e, std::string_view attribute);

  // The bus numbers of each voltage level place (made once the calculation
  // buses are).
  const ByLevel<BusNumber>& level_buses() {
    if (!level_buses_) level_buses_ = topo.level_bus_numbers();
    return *level_buses_;
  }

 private:
  std::optional<ByLevel<BusNumber>> level_buses_;
};

// The steps of a build, by the file that holds them.

// Branches (branches.cpp).
// The texts of the numbers a line or a two winding transformer converts
// and of its id (null: absent), found in one pass over its attributes
// rather than one lookup each. A set holds each name once, so the entry
// found is the one a lookup finds.
struct BranchTexts {
  enum Field : std::uint8_t {
    r, x, g, b, g1, b1, g2, b2, p1, q1, p2, q2, rated_u1, rated_u2, id
  };
  static constexpr std::size_t kFields = 15;
  std::array<const std::string_view*, kFields> value{};

  explicit BranchTexts(const XiidmAttributes& a) {
    for (const auto& [name, text] : a.entries()) {
      const std::size_t n = name.size();
      if (n != 1 && n != 2 && n != 7) continue;
      const char c = name[0];
      int f = -1;
      if (n == 1) {
        if (c == 'r') f = r;
        else if (c == 'x') f = x;
        else if (c == 'g') f = g;
        else if (c == 'b') f = b;
      } else if (n == 2 && c == 'i' && name[1] == 'd') {
        f = id;
      } else if (const char digit = name[n - 1]; digit == '1' || digit == '2') {
        // The names of side 2 follow those of side 1.
        const int side = digit - '1';
        if (n == 7) {
          if (name.starts_with("ratedU")) f = rated_u1 + side;
        } else if (c == 'g') {
          f = g1 + 2 * side;
        } else if (c == 'b') {
          f = b1 + 2 * side;
        } else if (c == 'p') {
          f = p1 + 2 * side;
        } else if (c == 'q') {
          f = q1 + 2 * side;
        }
      }
      if (f >= 0 && !value[f]) value[f] = &text;
    }
  }
  const std::string_view* operator[](Field f) const { return value[f]; }
};
// The number of attribute `name`, its text found as `text`: absent, the
// error `required_f64` makes.
TxResult<double> required_text_f64(const XiidmAttributes& a, const std::string_view* text,
                                   std::string_view name);
// The same for field `f` of `t`.
TxResult<double> required_text_f64(const XiidmAttributes& a, const BranchTexts& t,
                                   BranchTexts::Field f, std::string_view name);
// The branch of a two winding transformer, made into `br` (a new record)
// from `texts`, those of its attributes.
Status two_winding_transformer_branch(const IidmEquipment& e, const BranchTexts& texts,
                                      BusNumber from, BusNumber to, double v1, double v2,
                                      collect::FindingCollector& findings, network::Branch& br);
TxResult<network::Transformer3W> three_winding_transformer_record(
    const IidmEquipment& e, const std::array<PlacedSide, 3>& placed,
    collect::FindingCollector& findings);
// The branch of a line, made into `br` (a new record) from `texts`, those
// of its attributes `a`.
Status line_branch_into(const XiidmAttributes& a, const BranchTexts& texts, BusNumber from,
                        BusNumber to, double v1, double v2, network::Branch& br);
// A line as a calculation branch between buses `from` and `to` of nominal
// voltages `v1` and `v2`.
TxResult<network::Branch> line_branch(const XiidmAttributes& a, BusNumber from, BusNumber to,
                                      double v1, double v2);

// Injections (injections.cpp).
// The reactive range of `limits` at active power `p`, or the error of a
// curve that gives none.
TxResult<network::ReactiveRange> evaluate_limits(const std::string& label,
                                                 const IidmReactiveLimits& limits, double p);
bool has_limits(const IidmReactiveLimits& l);
Status convert_load(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected);
Status convert_generator(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                         const IidmVoltageLevel& vl);
Status convert_battery(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected);
Status convert_shunt(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected,
                     const IidmVoltageLevel& vl);
Status convert_svc(Builder& b, const IidmEquipment& e, BusNumber bus, bool connected);

// Boundary and tie lines (boundary.cpp).
// The boundary lines' records and the tie lines pairing them.
Status build_boundary_and_tie_lines(Builder& b,
                                    std::span<const IidmEquipment* const> boundary_lines);

// HVDC (hvdc.cpp).
Status hvdc_line_records(Builder& b);
// A converter station that no HVDC line names has no place in the balanced HVDC table (a link
// needs both ends); its terminal stays in the detailed connectivity, and one finding per station
// says so, in document order. The stations are the document's, in its order.
void note_stations_without_line(Builder& b, std::span<const IidmEquipment* const> stations);

// Areas and the reference bus (areas.cpp).

// The areas, each with the buses of its voltage levels.
Status build_areas(Builder& b);
// The reference bus: the slack terminal's bus, else one chosen (noted).
Status choose_reference(Builder& b);

// Unmapped fields and missing values (unmapped.cpp).
// What the pass of `note_unmapped_fields` counts for later steps: the
// reactive capability curves holding a point whose minQ exceeds its maxQ,
// and the elements of the tap changers without a position, one entry per
// tap changer.
struct EquipmentCounts {
  std::size_t inverted_curves = 0;
  std::vector<std::string> unpositioned_taps;
};
// Notes the IIDM attributes of the equipment that no network field holds
// (one finding per kind of attribute), and counts the equipment into
// `counts` in the same pass over the equipment.
Status note_unmapped_fields(Builder& b, EquipmentCounts& counts);
void collect_missing_values(Builder& b);

}  // namespace kelvane::tx::format::iidm
