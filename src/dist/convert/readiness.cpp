#include "dist/convert/readiness.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"

namespace kelvane::dist::convert {

using namespace model;
namespace rc = readiness_code;
using collect::number_text;

namespace {

bool ieq_word(std::string_view a, std::string_view b) {
  return core::text::ascii_ieq(a, b);
}

void push(ReadinessReport& r, std::string_view code, std::string_view target, std::string msg,
          bool advisory = false) {
  r.push_back({std::string(target), std::move(msg), code, advisory});
}

// Source line objects left untyped because they describe their conductors by
// geometry, and typed lines carrying geometry-family extras: neither has
// impedances a writer may assume.
bool untyped_line_geometry(const UntypedObject& u) {
  static constexpr std::string_view kGeometryProps[] = {"wires", "spacing", "geometry", "cncables",
                                                        "tscables"};
  if (!ieq_word(u.class_name, "line")) return false;
  for (const auto& p : u.props) {
    if (!p.name) continue;
    for (auto g : kGeometryProps)
      if (ieq_word(*p.name, g)) return true;
  }
  return false;
}

void push_untyped_geometry(ReadinessReport& r, const UntypedObject& u) {
  push(r, rc::kGeometryDeferred, u.name,
       "source line geometry has no calculated conductor impedances or resolved terminal map");
}

void push_line_geometry(ReadinessReport& r, const DistLine& l) {
  static constexpr std::string_view kGeometryKeys[] = {"geometry", "spacing", "wires", "cncables",
                                                       "tscables"};
  if (l.extras.empty()) return;
  std::vector<std::string> present;
  for (auto k : kGeometryKeys)
    if (l.extras.find(k)) present.emplace_back(k);
  if (!present.empty())
    push(r, rc::kGeometryDeferred, l.name,
         "OpenDSS geometry-family properties " + collect::name_list(present) +
             " are deferred; no geometry-derived impedance may be assumed");
}

}  // namespace

void check_square_matrix(std::string_view target, std::string_view field, const Matrix& m,
                         std::uint64_t n, ReadinessReport& report) {
  bool shape = m.size() == n;
  if (shape)
    for (const auto& row : m)
      if (row.size() != n) {
        shape = false;
        break;
      }
  if (!shape) {
    const std::string ns = core::num::u64_text(n);
    push(report, rc::kMatrixShapeMismatch, target,
         std::string(field) + " must be a " + ns + "x" + ns + " matrix");
    return;
  }
  for (const auto& row : m)
    for (double v : row)
      if (!std::isfinite(v)) {
        push(report, rc::kMatrixNonfinite, target,
             std::string(field) + " contains a non-finite value");
        return;
      }
}

ReadinessReport readiness(const MulticonductorNetwork& network) {
  const auto& t = network.tables();
  ReadinessReport r;
  const bool fold = t.source_format && names_fold_case(*t.source_format);
  // A normalised copy is made only where the convention lower-cases.
  auto key = [fold](const std::string& id) { return fold ? core::text::ascii_lower(id) : id; };

  if (!std::isfinite(t.base_frequency) || !(t.base_frequency > 0)) {
    push(r, rc::kFrequencyInvalid, "network",
         "base frequency must be finite and greater than zero; got " +
             number_text(t.base_frequency));
  }
  for (const auto& u : t.untyped)
    if (untyped_line_geometry(u)) push_untyped_geometry(r, u);
  for (const auto& [target, fields] : t.source_defaults) {
    std::string msg = "source defaults supplied ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i) msg += ", ";
      msg += fields[i];
    }
    push(r, rc::kSourceDefaulted, target, std::move(msg), true);
  }
  std::map<std::string, const DistBus*, std::less<>> buses;
  for (const auto& b : t.buses) {
    auto [it, fresh] = buses.insert_or_assign(key(b.id), &b);
    if (!fresh)
      push(r, rc::kBusDuplicate, b.id,
           "bus identifier is duplicated under the source identifier convention");
    if (b.terminals.empty()) push(r, rc::kBusTerminalsEmpty, b.id, "bus has no terminals");
  }
  std::map<std::string, const DistLineCode*, std::less<>> codes;
  for (const auto& c : t.linecodes) {
    auto [it, fresh] = codes.insert_or_assign(key(c.name), &c);
    if (!fresh)
      push(r, rc::kLinecodeDuplicate, c.name,
           "linecode name is duplicated under the source identifier convention");
    if (c.n_conductors == 0) {
      push(r, rc::kLinecodeConductorCountZero, c.name, "linecode has zero conductors");
      continue;
    }
    check_square_matrix(c.name, "r_series", c.r_series, c.n_conductors, r);
    check_square_matrix(c.name, "x_series", c.x_series, c.n_conductors, r);
    check_square_matrix(c.name, "g_from", c.g_from, c.n_conductors, r);
    check_square_matrix(c.name, "b_from", c.b_from, c.n_conductors, r);
    check_square_matrix(c.name, "g_to", c.g_to, c.n_conductors, r);
    check_square_matrix(c.name, "b_to", c.b_to, c.n_conductors, r);
  }
  std::set<std::string, std::less<>> line_names;
  for (const auto& l : t.lines) {
    if (!line_names.insert(key(l.name)).second)
      push(r, rc::kLineDuplicate, l.name, "line identifier is duplicated");
    auto ends = {std::pair{&l.bus_from, &l.terminal_map_from},
                 std::pair{&l.bus_to, &l.terminal_map_to}};
    for (auto [bus, map] : ends) {
      auto it = buses.find(key(*bus));
      if (it == buses.end()) continue;
      const auto& terms = it->second->terminals;
      for (const auto& label : *map) {
        if (std::find(terms.begin(), terms.end(), label) == terms.end())
          push(r, rc::kLineTerminalUnresolved, l.name,
               "bus " + *bus + " does not declare terminal " + label);
      }
    }
    if (!std::isfinite(l.length) || !(l.length > 0))
      push(r, rc::kLineLengthInvalid, l.name,
           "line length must be finite and greater than zero; got " + number_text(l.length));
    if (!buses.contains(key(l.bus_from)))
      push(r, rc::kLineBusFromUnresolved, l.name, "from-bus " + l.bus_from + " does not exist");
    if (!buses.contains(key(l.bus_to)))
      push(r, rc::kLineBusToUnresolved, l.name, "to-bus " + l.bus_to + " does not exist");
    push_line_geometry(r, l);
    auto c = codes.find(key(l.linecode));
    if (c == codes.end()) {
      push(r, rc::kLineLinecodeUnresolved, l.name, "linecode " + l.linecode + " does not exist");
    } else {
      const std::uint64_t n = c->second->n_conductors;
      if (l.terminal_map_from.size() != n || l.terminal_map_to.size() != n)
        push(r, rc::kLineTerminalCountMismatch, l.name,
             "terminal maps have lengths " + core::num::u64_text(l.terminal_map_from.size()) + "/" +
                 core::num::u64_text(l.terminal_map_to.size()) + " but linecode requires " +
                 core::num::u64_text(n) + " conductors");
    }
  }
  return r;
}

std::optional<ReadinessFinding> first_deferred_geometry(const MulticonductorNetwork& network) {
  const auto& t = network.tables();
  ReadinessReport r;
  for (const auto& u : t.untyped)
    if (untyped_line_geometry(u)) {
      push_untyped_geometry(r, u);
      return std::move(r.front());
    }
  for (const auto& l : t.lines) {
    push_line_geometry(r, l);
    if (!r.empty()) return std::move(r.front());
  }
  return std::nullopt;
}

core::error::Status electrical_incomplete(const MulticonductorNetwork& network) {
  for (const auto& f : readiness(network)) {
    if (f.advisory) continue;
    return core::Error::from_registry(core::diagnostic::codes::BUILD_DIST_ELECTRICAL_INCOMPLETE,
                                      std::string(f.code) + " " + f.target + ": " + f.message);
  }
  return {};
}

}  // namespace kelvane::dist::convert
