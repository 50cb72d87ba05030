// The BMOPF JSON reader: a document of schema version 0.1.0 or 0.2.0 read
// into a multiconductor network. The text fails only when it is not JSON or
// its top level is not an object; every other problem is a finding (errors
// included) and reading goes on with what can be read.
//
// Order of the findings: number types, schema, terminal conventions, buses,
// table validation, element tables, geographic side data, references.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "dist/collect/findings.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::bmopf {

using core::json::Value;
using JsonObject = core::json::Object;
using model::Floats;
using model::Matrix;

enum class BmopfSchemaVersion : std::uint8_t { V010, V020, Unknown };
std::string_view version_text(BmopfSchemaVersion v);

// ---------------------------------------------------------------------------
// Entry.

// The dispatch entry: parses the text (no byte-order mark) and reads it.
DistResult<model::MulticonductorNetwork> read_document(std::string_view text,
                                                       collect::Findings& findings);

// The version a schema URI names by its markers, tested in order: "/0.1.0/",
// "/0.2.0/", "bmopf-report" (0.1.0), "draft_bmopf_schema" (0.1.0).
BmopfSchemaVersion schema_version_from_uri(std::string_view uri);

// ---------------------------------------------------------------------------
// Reader state handed to every element reader.

struct BmopfReader {
  collect::Findings findings;
  model::MulticonductorNetwork network;
  bool frequency_stated = false;
  // Dense matrix cells this read may still allocate: an indexed key such as
  // R_series_64_64 asks for 4096 cells per matrix, so a document of such keys
  // is held to a budget proportional to its size.
  std::uint64_t matrix_cells_left = 0;

  model::MulticonductorNetworkTables& tables() { return network.tables_mut(); }
  void push(const core::diagnostic::DiagnosticInfo& entry, std::string_view message) {
    findings.push(entry, message);
  }
  // Takes `cells` from the budget; false (nothing taken) when it is short.
  bool take_cells(std::uint64_t cells);
};

// Matrix cells a read of a document of `bytes` bytes may allocate.
std::uint64_t matrix_cell_budget(std::size_t bytes);

// ---------------------------------------------------------------------------
// Value readers.

// A JSON number as a float; anything else (or nothing) NaN.
double number(const Value* v);
// A number, or the first element of a nonempty array; none when absent or an
// empty array; NaN for any other value.
std::optional<double> leading_number(const Value* v);
// An array as floats (non-numbers NaN); none for anything else.
std::optional<Floats> number_list(const Value* v);
// A text copied; anything else the empty text.
std::string text_or_empty(const Value* v);

const Value* get_either(const Value& object, std::string_view key, std::string_view alt);
std::vector<std::string> string_list(const Value* v);
std::optional<double> uniform_number(const Value* v);
std::optional<Floats> per_phase_numbers(const Value* v);
model::DistConfiguration configuration(const Value* v, std::string_view label, BmopfReader& r);
model::Extras retain_unknown_keys(const Value& object, std::span<const std::string_view> known,
                                  std::string_view label, BmopfReader& r,
                                  std::span<const std::string_view> prefixes = {});
std::optional<std::pair<unsigned, unsigned>> parse_indexed_key(std::string_view name,
                                                               std::string_view prefix);
// The largest index of the prefix's keys (0 when none parses).
unsigned indexed_dimension(const Value& object, std::string_view prefix);
std::optional<Matrix> indexed_matrix(const Value& object, std::string_view prefix);
Matrix pad_square_matrix(Matrix m, std::size_t n);

struct BmopfLinecodeMatrices {
  Matrix r_series, x_series, g_from, b_from, g_to, b_to;
  std::size_t dimension = 0;
  bool padded = false;
};
inline constexpr std::string_view kLinecodePrefixes[] = {"R_series", "X_series", "G_from",
                                                         "G_to",     "B_from",   "B_to"};
// The six indexed matrices padded to their common dimension; none when the
// reader's matrix budget cannot hold them (nothing is then allocated).
std::optional<BmopfLinecodeMatrices> linecode_matrices(const Value& object, BmopfReader& r);
// The stated dimension of the six line code matrices, without building them.
unsigned linecode_dimension(const Value& object);

// Bus id to position, and for each bus the first usable voltage of a source
// there (the first positive finite `v_magnitude` entry of the first source
// that has one).
struct BusIndex {
  std::map<std::string, std::size_t, std::less<>> position;
  std::map<std::string, double, std::less<>> source_voltage;
};
BusIndex make_bus_index(const model::MulticonductorNetworkTables& t);
std::optional<double> winding_voltage_estimate(const model::MulticonductorNetworkTables& t,
                                               std::string_view bus,
                                               const std::vector<std::string>& terminals,
                                               const BusIndex& index);

// ---------------------------------------------------------------------------
// Document-wide checks.

// FIELD_NOT_A_NUMBER for every number-typed member holding something else.
void report_non_numbers(const Value& object, std::string& path, collect::Findings& findings);
bool is_number_typed(std::string_view name);

// Semantic validation of one top-level member (the path is its key).
void validate_semantics(const Value& document, const Value& value, std::string path,
                        collect::Findings& findings);
void report_semantic_invalid(collect::Findings& findings, std::string_view target,
                             std::string_view message);
void check_array_length(collect::Findings& findings, const Value& element, std::string_view key,
                        std::span<const std::size_t> allowed, std::string_view path);
std::size_t conductor_count(std::span<const std::string_view> names, const Value* conventions);
// The same count with the document's conventions read once: with conventions
// that are a nonempty object, names listed under `neutral` or `earth` are
// not conductors; with no conventions, "n", "N" and the "4" of a 1-to-4 bus
// are not; with any other conventions every name is a conductor (the rule of
// model::bus_terminal_roles).
class ConductorRoles {
 public:
  explicit ConductorRoles(const Value* conventions);
  std::size_t count(std::span<const std::string_view> names) const;

 private:
  enum class Mode : std::uint8_t { Default, Listed, All };
  Mode mode_ = Mode::Default;
  std::set<std::string_view, std::less<>> listed_;
};
bool is_numeric_value(const Value& v);
std::vector<std::string_view> string_elements(const Value* v);

// ---------------------------------------------------------------------------
// Element tables.

void read_element_tables(BmopfReader& r, const Value& document);
void linecode_table(BmopfReader& r, const Value& table);
void bus_table(BmopfReader& r, const Value& table);
void line_table(BmopfReader& r, const Value& table);
void switch_table(BmopfReader& r, const Value& table);
void load_table(BmopfReader& r, const Value& table);
void generator_table(BmopfReader& r, const Value& table);
void shunt_table(BmopfReader& r, const Value& table);
void capacitor_table(BmopfReader& r, const Value& table);
void voltage_source_table(BmopfReader& r, const Value& table);
void transformer_table(BmopfReader& r, const Value& table);
void control_profile_table(BmopfReader& r, const Value& table);
void ibr_table(BmopfReader& r, const Value& table);

// Transformers of the two-winding kinds and the regulating legs.
model::DistTransformer two_winding_transformer(BmopfReader& r, std::string_view kind,
                                               std::string_view name, const Value& object,
                                               const BusIndex& index);
// A regulating leg whose buses state no voltage: settled once the whole
// transformer table is read (see `settle_leg_voltages`).
struct UnsettledLeg {
  std::size_t at;       // in the transformer table
  std::size_t finding;  // where its finding goes among the reader's findings
  double s, rf, rt, xf, xt;
};
// `unsettled`, when given, takes a leg whose buses state no voltage instead
// of the 1 V default and its finding.
model::DistTransformer regulator_leg(BmopfReader& r, std::string_view name, const Value& object,
                                     std::string_view kind, double tap,
                                     std::vector<std::string> from, std::vector<std::string> to,
                                     const BusIndex& index,
                                     std::vector<UnsettledLeg>* unsettled = nullptr);
// Gives each unsettled leg the voltage its buses have from the network's
// voltage sources (and stated bands) through lines, switches and the
// transformers' voltage ratios; a leg no voltage reaches keeps 1 V.
void settle_leg_voltages(BmopfReader& r, const std::vector<UnsettledLeg>& legs,
                         const BusIndex& index);
// Whether two terminals are two different phases of 1 to 3; a terminal map
// of such a pair is a winding or load across phases.
bool phase_pair_of(std::string_view a, std::string_view b);
template <class List>
bool phase_pair(const List& terminals) {
  return terminals.size() == 2 && phase_pair_of(terminals[0], terminals[1]);
}

// Enumeration members: the variant, or none (reported as malformed when the
// member is present but unreadable).
template <class E>
std::optional<E> enum_member(const Value* v, std::string_view path, BmopfReader& r);

using NameSet = std::set<std::string, std::less<>>;
bool reject_repeated_name(BmopfReader& r, std::string_view kind, std::string_view name,
                          const NameSet& set);

// ---------------------------------------------------------------------------
// Geographic side data.

void apply_geo_side_data(const Value& document, model::MulticonductorNetwork& network,
                         collect::Findings& findings);

namespace geo {
struct GeoSideloadContext;
}
// The context of the geometry side-load: the space's geographic flag, the
// bus and line indexes, the network, whether anything was assigned, and the
// findings.
using BmopfGeoContext = geo::GeoSideloadContext;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline constexpr double kSqrt3 = 1.7320508075688772;

}  // namespace kelvane::dist::format::bmopf
