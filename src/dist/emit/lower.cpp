#include "dist/emit/lower.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numbers>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/sort/head_radix.hpp"
#include "core/text/text.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/registry/dist_drivers.hpp"

namespace kelvane::dist::emit {

using namespace model;
namespace codes = core::diagnostic::codes;
using core::text::ascii_lower;

std::optional<double> extras_number(const Extras& extras, std::string_view key) {
  const core::json::Value* v = extras.find(key);
  if (!v) return std::nullopt;
  double d;
  if (v->is_number()) {
    d = v->number_f64();
  } else if (v->is_string()) {
    const std::string& s = v->as_string();
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::uint64_t> extra_unsigned(const Extras& extras, std::string_view key) {
  const core::json::Value* v = extras.find(key);
  if (!v) return std::nullopt;
  switch (v->kind()) {
    case core::json::Kind::U64:
      return v->as_u64();
    case core::json::Kind::I64:
      return std::nullopt;
    case core::json::Kind::F64: {
      double d = v->as_f64();
      if (!(d >= 0) || std::floor(d) != d) return std::nullopt;
      if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(d);
    }
    case core::json::Kind::String: {
      std::string_view s = v->as_string();
      if (!s.empty() && s[0] == '+') s.remove_prefix(1);
      if (s.empty()) return std::nullopt;
      std::uint64_t out = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
      return out;
    }
    default:
      return std::nullopt;
  }
}

std::uint64_t source_phase_count(const MulticonductorNetworkTables& t, const VoltageSource& s) {
  if (auto p = extra_unsigned(s.extras, "phases")) return std::max<std::uint64_t>(*p, 1);
  std::size_t positive = 0;
  for (double v : s.v_magnitude)
    if (v > 0) ++positive;
  if (positive >= 1 && s.v_magnitude.size() == positive + 1 &&
      s.v_magnitude.size() == s.terminal_map.size() && s.v_magnitude.back() == 0.0)
    return positive;
  if (s.terminal_map.empty()) return 1;
  const DistBus* bus = nullptr;
  for (const auto& b : t.buses)
    if (core::text::ascii_ieq(b.id, s.bus)) {
      bus = &b;
      break;
    }
  std::uint64_t n = 0;
  for (const auto& label : s.terminal_map) {
    if (!bus || std::find(bus->grounded.begin(), bus->grounded.end(), label) == bus->grounded.end())
      ++n;
  }
  return std::max<std::uint64_t>(n, 1);
}

bool winding_grounded_to(std::uint64_t phases, const DistWinding& w, const TerminalMap* g) {
  if (phases >= 2 || !g) return false;
  for (const auto& label : w.terminal_map)
    if (std::find(g->begin(), g->end(), label) != g->end()) return true;
  return false;
}

bool winding_across_two_phases(const DistWinding& w, const TerminalMap* g) {
  if (w.conn != WindingConnection::Wye || w.terminal_map.size() != 2) return false;
  for (const auto& label : w.terminal_map) {
    if (label == "4" || label == "n" || label == "N") return false;
    if (g && std::find(g->begin(), g->end(), label) != g->end()) return false;
  }
  return true;
}

bool winding_grounded_to_bus(std::uint64_t phases, const DistWinding& w,
                             const BusLabels& grounded) {
  return phases < 2 && winding_grounded_to(phases, w, grounded.find(ascii_lower(w.bus)));
}

std::string render_pretty(const core::json::Value& tree) {
  std::string text = core::json::to_pretty(tree);
  text += '\n';
  return text;
}

const DistWriters& dist_writers() {
  static const DistWriters writers = [] {
    format::DistReaders unused;
    DistWriters w;
    format::join_all(unused, w);
    return w;
  }();
  return writers;
}

core::Result<LoweredOutput> lower_for_target(const MulticonductorNetwork& network,
                                             DistSourceFormat target,
                                             const DistWriteOptions& options,
                                             const DistWriters& writers) {
  const auto& t = network.tables();
  LoweredOutput out;
  auto unsupported = [&] {
    return core::Error::from_registry(codes::REQUEST_FORMAT_WRITE_UNSUPPORTED,
                                      std::string(text(target)) + " has no writer in this build");
  };
  const DistLowering lowering = writers.of(target);
  if (!lowering) return unsupported();
  collect::LossReport losses;
  lowering(network, options, out, losses);
  {
    collect::Findings rendered;
    losses.render(rendered);
    for (auto& d : rendered.findings) out.diagnostics.push_back(std::move(d));
  }
  std::uint64_t routes = 0;
  for (const auto& l : t.lines)
    if (l.route) ++routes;
  if (routes > 0) {
    out.diagnostics.push_back(collect::finding_from_registry(
        codes::EMIT_MULTICONDUCTOR_ROUTE_DROPPED,
        core::num::u64_text(routes) + " line route(s) dropped: " + std::string(text(target)) +
            " has no polyline field"));
  }
  return out;
}

}  // namespace kelvane::dist::emit
