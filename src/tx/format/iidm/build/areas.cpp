// The areas of an IIDM network and the reference bus of its calculation
// view.
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/iidm/build/builder.hpp"
#include "tx/format/iidm/try.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;
using network::Bus;

std::optional<std::uint64_t> area_candidate(std::string_view id) {
  std::string_view text;
  if (id.starts_with("A")) {
    text = id.substr(1);
  } else {
    if (id.empty()) return std::nullopt;
    for (char c : id)
      if (c < '0' || c > '9') return std::nullopt;
    text = id;
  }
  return core::text::parse_u64(text);
}

}  // namespace

Status build_areas(Builder& b) {
  if (b.doc.areas.empty()) return std::nullopt;
  // The numbers in use, in a flat set (one area per bus makes many).
  core::table::FlatTable<core::table::HashTraits<std::uint64_t>> used(b.doc.areas.size());
  std::uint64_t counter = 1;
  // Every number below `lowest_free` is in use (numbers are never freed).
  std::uint64_t lowest_free = 1;
  // The claims are a voltage level's: its buses are always claimed
  // together. Each is set on the buses once all areas are placed. A claim
  // views its area's type, which the document holds while the areas are
  // built.
  struct Claim {
    std::uint32_t level = 0;
    std::uint64_t number = 0;
    std::string_view area_type;
    std::size_t conflicts = 0;
  };
  std::vector<Claim> claims;
  // Each level's claim, or UINT32_MAX.
  std::vector<std::uint32_t> claim_of(b.doc.voltage_levels.size(), UINT32_MAX);
  b.areas.reserve(b.areas.size() + b.doc.areas.size());
  for (const IidmArea& area : b.doc.areas) {
    std::uint64_t number = 0;
    auto cand = area_candidate(area.id);
    if (cand && *cand != 0 && !used.contains(*cand)) {
      number = *cand;
    } else {
      // The counter stands above every number assigned so far; when it can
      // no longer advance, the smallest number not in use is taken.
      number = counter;
      while (used.contains(number) && number != UINT64_MAX) ++number;
      if (used.contains(number)) {
        while (used.contains(lowest_free)) ++lowest_free;
        number = lowest_free;
      }
    }
    used.insert(number);
    counter = number == UINT64_MAX ? UINT64_MAX : std::max(counter, number + 1);
    // A voltage level listed twice by one area claims nothing new: a few
    // references are told apart by a scan, many by a set.
    const std::vector<std::string>& refs = area.voltage_level_refs;
    constexpr std::size_t kScanned = 16;
    core::table::TextViewSet seen;
    for (std::size_t r = 0; r < refs.size(); ++r) {
      const std::string& ref = refs[r];
      const std::uint32_t level = b.topo.level_index(ref);
      if (level == UINT32_MAX) {
        return read_error("area " + bq(area.id) + " references missing voltage level " + bq(ref));
      }
      if (refs.size() <= kScanned) {
        bool repeated = false;
        for (std::size_t q = 0; q < r && !repeated; ++q) repeated = refs[q] == ref;
        if (repeated) continue;
      } else if (!seen.insert(ref).second) {
        continue;
      }
      const auto& buses = b.level_buses().at(level);
      if (buses.empty()) continue;
      if (level >= claim_of.size()) claim_of.resize(std::size_t{level} + 1, UINT32_MAX);
      const bool fresh = claim_of[level] == UINT32_MAX;
      if (fresh) {
        claim_of[level] = static_cast<std::uint32_t>(claims.size());
        claims.push_back(Claim{level, 0, {}, 0});
      }
      Claim& claim = claims[claim_of[level]];
      bool take = fresh || claim.number == number;
      if (!take) {
        // The buses of a level conflict alike: each is named at the level's
        // first conflict, later ones are counted, so that areas sharing a
        // level cost their number plus its buses, not their product.
        if (claim.conflicts++ == 0 || buses.size() == 1) {
          for (BusNumber bus : buses)
            collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                                  "bus " + std::to_string(bus) + " belongs to both XIIDM " +
                                      bq(claim.area_type) + " and " + bq(area.area_type) +
                                      " areas; the balanced bus table keeps one area number");
        } else {
          collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                                std::to_string(buses.size()) + " buses of voltage level " +
                                    bq(ref) + " belong to both XIIDM " + bq(claim.area_type) +
                                    " and " + bq(area.area_type) +
                                    " areas; the balanced bus table keeps one area number");
        }
        take = area.area_type == "ControlArea" && claim.area_type != "ControlArea";
      }
      if (take) {
        claim.number = number;
        claim.area_type = area.area_type;
      }
    }
    network::Area rec;
    rec.number = number;
    rec.name = area.name;
    rec.area_type = area.area_type;
    rec.net_interchange = area.interchange_target.value_or(0.0);
    rec.tolerance = 0.0;
    rec.uid = area.id;
    b.areas.push_back(std::move(rec));
  }
  // The levels claimed are distinct, and so are their buses.
  for (const Claim& claim : claims)
    for (BusNumber bus : b.level_buses().at(claim.level)) b.topo.buses[bus - 1].area = claim.number;
  return std::nullopt;
}

Status choose_reference(Builder& b) {
  std::optional<BusNumber> reference;
  for (const auto& st : b.doc.slack_terminals) {
    KV_TRY(bus, terminal_reference_bus(st.terminal, b.doc, b.topo));
    if (!bus) {
      collect::push_finding(b.findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "slackTerminal on voltage level " + bq(st.extension_id) +
                                " names terminal " + bq(st.terminal.id) +
                                ", which is not a mapped equipment terminal");
    } else if (!reference) {
      b.topo.buses[*bus - 1].kind = network::BusType::ref;
      reference = *bus;
    } else if (*bus != *reference) {
      collect::push_finding(b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                            "slackTerminal on voltage level " + bq(st.extension_id) +
                                " names a second reference bus " + std::to_string(*bus) +
                                "; the balanced calculation view states one reference bus and "
                                "keeps bus " +
                                std::to_string(*reference));
    }
  }
  for (const auto& g : b.generators) {
    Bus& bus = b.topo.buses[g.bus - 1];
    if (bus.kind != network::BusType::ref) bus.kind = network::BusType::pv;
  }
  // Buses are made PQ, and only a slack terminal above makes one the
  // reference.
  if (b.topo.buses.empty() || reference) return std::nullopt;
  // The fallback is never an isolated bus (one that no in-service branch,
  // winding or closed switch reaches) while the network has another: a
  // reference there would leave the rest of the network without one.
  std::vector<bool> reached(b.topo.buses.size() + 1, false);
  auto reach = [&](BusNumber n) {
    if (n >= 1 && n < reached.size()) reached[n] = true;
  };
  for (const auto& br : b.branches) {
    if (!br.in_service) continue;
    reach(br.from);
    reach(br.to);
  }
  for (const auto& t : b.transformers_3w) {
    if (!t.in_service) continue;
    for (const auto& w : t.windings) reach(w.bus);
  }
  for (const auto& sw : b.switches) {
    if (!sw.closed) continue;
    reach(sw.from);
    reach(sw.to);
  }
  const bool any_reached = std::find(reached.begin(), reached.end(), true) != reached.end();
  auto usable = [&](BusNumber n) { return !any_reached || (n < reached.size() && reached[n]); };
  BusNumber candidate = b.topo.buses.front().id;
  bool found = false;
  for (const auto& g : b.generators) {
    if (g.in_service && usable(g.bus)) {
      candidate = g.bus;
      found = true;
      break;
    }
  }
  for (std::size_t i = 0; !found && i < b.topo.buses.size(); ++i) {
    if (usable(b.topo.buses[i].id)) {
      candidate = b.topo.buses[i].id;
      found = true;
    }
  }
  b.topo.buses[candidate - 1].kind = network::BusType::ref;
  collect::push_finding(b.findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                        "XIIDM declares no mapped slack terminal; bus " +
                            std::to_string(candidate) + " is the calculation reference");
  return std::nullopt;
}

}  // namespace kelvane::tx::format::iidm
