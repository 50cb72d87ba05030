// The operational limits of a document's equipment: the selections read,
// the summaries of the selected groups and the group records.
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/build/limits.hpp"
#include "tx/format/iidm/try.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/memory/made_in_slot.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;
using core::memory::emplace_made;
using network::Branch;

void fold_durations(DurationValues& v) {
  if (v.size() < 2) return;
  const auto by_duration = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (v.size() > 16) {
    std::stable_sort(v.begin(), v.end(), by_duration);
  } else {
    // An element's few limits: an insertion sort, stable and without a buffer.
    for (std::size_t i = 1; i < v.size(); ++i)
      for (std::size_t j = i; j > 0 && by_duration(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (out > 0 && v[out - 1].first == v[i].first) {
      v[out - 1].second = std::min(v[out - 1].second, v[i].second);
    } else {
      v[out++] = v[i];
    }
  }
  v.resize(out);
}

// (duration, value) of the kept sides into `merged`: longest first,
// smallest value per duration.
void merge_temporary_limits(std::span<const LimitSummary* const> sides, DurationValues& merged) {
  merged.clear();
  for (const LimitSummary* s : sides)
    merged.insert(merged.end(), s->temporary.begin(), s->temporary.end());
  fold_durations(merged);
  std::reverse(merged.begin(), merged.end());
}

}  // namespace

TemporaryRatings temporary_ratings(const DurationValues& longest_first) {
  if (longest_first.empty()) return {};
  if (longest_first.size() == 1) {
    const auto& [duration, value] = longest_first.front();
    if (duration <= kShortTimeDuration) return {0.0, value};
    return {value, 0.0};
  }
  return {longest_first[0].second, longest_first[1].second};
}

// The summary of `kind` over the groups into `s`, whose list is emptied
// first and keeps its room.
Status reduce_side(const std::vector<const IidmLimitsGroup*>& groups, LimitsKind kind,
                   std::string_view id, LimitSummary& s) {
  s.permanent = 0.0;
  s.temporary.clear();
  bool any = false;
  for (const IidmLimitsGroup* g : groups) {
    const auto& limits = const_cast<IidmLimitsGroup*>(g)->slot(kind);
    if (!limits) continue;
    if (limits->permanent_limit) {
      double p = *limits->permanent_limit;
      if (p < 0)
        return read_error("equipment " + bq(id) + " has a negative permanent loading limit");
      if (!std::isnan(p) && (!any || p < s.permanent)) {
        s.permanent = p;
        any = true;
      }
    }
    for (const auto& t : limits->temporary_limits) {
      if (t.acceptable_duration && *t.acceptable_duration < 0) {
        return read_error("equipment " + bq(id) + " temporary limit " + bq(t.name) +
                          " has a negative acceptableDuration");
      }
      std::int32_t d = t.acceptable_duration.value_or(kNoDuration);
      if (!t.value) continue;
      if (*t.value < 0) {
        return read_error("equipment " + bq(id) + " temporary limit " + bq(t.name) +
                          " has a negative value");
      }
      s.temporary.emplace_back(d, *t.value);
    }
  }
  fold_durations(s.temporary);
  return std::nullopt;
}

// The groups of `side` that the element selects, in its group order, once
// each selected id is known to name a group of the side.
Status selected_side_groups(const IidmEquipment& e, unsigned side, const SelectedIds& sel,
                            std::vector<const IidmLimitsGroup*>& out) {
  out.clear();
  const auto ids = sel.ids();
  std::optional<core::table::TextViewSet> present;
  if (ids.size() > 1 && e.limits_groups.size() > 16) {
    present.emplace();
    for (const auto& g : e.limits_groups)
      if (g.side == side) present->insert(g.id);
  }
  // One selected id (the usual case): its groups are the side's that bear
  // it, and it names a group when there is one.
  if (ids.size() == 1) {
    for (const auto& g : e.limits_groups)
      if (g.side == side && same_text(g.id, ids[0])) out.push_back(&g);
    if (!out.empty()) return std::nullopt;
  }
  for (const std::string_view id : ids) {
    const bool found =
        present ? present->contains(id)
                : std::any_of(e.limits_groups.begin(), e.limits_groups.end(),
                              [&](const IidmLimitsGroup& g) {
                                return g.side == side && same_text(g.id, id);
                              });
    if (!found) {
      return read_error("equipment " + bq(e.id()) + " selects missing operational limits group " +
                        bq(id) + " on side " + std::to_string(side));
    }
  }
  for (const auto& g : e.limits_groups)
    if (g.side == side && sel.contains(g.id)) out.push_back(&g);
  return std::nullopt;
}

// Marks each group of the two sides with whether it is selected.
Status apply_branch_limits(IidmEquipment& e, Branch& br,
                           collect::FindingCollector& findings, LimitScratch& scratch) {
  const SelectionTexts texts(e.attributes);
  // Without groups and selections nothing is kept: the ratings stay zero.
  if (e.limits_groups.empty() && !texts.any) {
    br.rate_a = 0.0;
    br.rate_b = 0.0;
    br.rate_c = 0.0;
    return std::nullopt;
  }
  // The kept summaries, side 1 first.
  std::array<const LimitSummary*, 2> apparent{}, current{};
  std::size_t n_apparent = 0, n_current = 0;
  std::map<std::string, double> rating_sets;
  for (unsigned side = 1; side <= 2; ++side) {
    SelectedIds& selected = scratch.selected;
    KV_CHECK(selected.read(e, side, texts));
    std::vector<const IidmLimitsGroup*>& groups = scratch.groups;
    KV_CHECK(selected_side_groups(e, side, selected, groups));
    LimitSummary& s_app = scratch.apparent[side - 1];
    KV_CHECK(reduce_side(groups, LimitsKind::apparent_power, e.id(), s_app));
    if (s_app.kept()) apparent[n_apparent++] = &s_app;
    LimitSummary& s_cur = scratch.current[side - 1];
    KV_CHECK(reduce_side(groups, LimitsKind::current, e.id(), s_cur));
    if (s_cur.kept()) current[n_current++] = &s_cur;
    for (const auto* g : groups) {
      if (g->active_power_limits) {
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "branch " + bq(e.id()) + " side " + std::to_string(side) +
                                  " active power limits have no source neutral branch field");
        break;
      }
    }
    auto put = [&](std::string name, double value) {
      auto [it, inserted] = rating_sets.emplace(std::move(name), value);
      if (!inserted) it->second = std::min(it->second, value);
    };
    // A group of the side is selected exactly when it is among `groups`.
    for (auto& g : e.limits_groups) {
      if (g.side != side) continue;
      const bool chosen = std::find(groups.begin(), groups.end(), &g) != groups.end();
      g.selection = chosen ? 2 : 1;
      if (chosen || !g.apparent_power_limits) continue;
      const auto& l = *g.apparent_power_limits;
      if (l.permanent_limit) put(l.permanent_limit_name.value_or(g.id), *l.permanent_limit);
      for (const auto& t : l.temporary_limits) {
        if (!t.value) continue;
        put(g.id + " " + t.name + " (" +
                std::to_string(t.acceptable_duration.value_or(kNoDuration)) + " s)",
            *t.value);
      }
    }
  }
  for (auto& [name, value] : rating_sets) br.rating_sets.push_back({name, value});
  auto smallest_positive = [](std::span<const LimitSummary* const> s) {
    double best = 0.0;
    for (const LimitSummary* x : s)
      if (x->permanent > 0 && (best == 0.0 || x->permanent < best)) best = x->permanent;
    return best;
  };
  const std::span<const LimitSummary* const> kept_apparent(apparent.data(), n_apparent);
  br.rate_a = smallest_positive(kept_apparent);
  DurationValues& merged = scratch.merged;
  merge_temporary_limits(kept_apparent, merged);
  const TemporaryRatings apparent_temporary = temporary_ratings(merged);
  br.rate_b = apparent_temporary.rate_b;
  br.rate_c = apparent_temporary.rate_c;
  if (n_current > 0) {
    const std::span<const LimitSummary* const> kept_current(current.data(), n_current);
    merge_temporary_limits(kept_current, merged);
    const TemporaryRatings current_temporary = temporary_ratings(merged);
    br.current_ratings = network::BranchCurrentRatings{
        smallest_positive(kept_current), current_temporary.rate_b, current_temporary.rate_c};
  }
  return std::nullopt;
}

TxResult<std::vector<std::string>> selected_limit_group_ids(const IidmEquipment& e, unsigned side) {
  SelectedIds selected;
  KV_CHECK(selected.read(e, side));
  const auto ids = selected.ids();
  return std::vector<std::string>(ids.begin(), ids.end());
}

TxResult<std::vector<network::OperationalLimitGroup>> operational_limit_group_records(
    const std::deque<IidmEquipment>& equipment) {
  std::vector<network::OperationalLimitGroup> out;
  // The limits of `l`, made in their place `out`.
  auto loading = [](const IidmLoadingLimits& l, std::optional<network::LoadingLimits>& out)
      -> Status {
    network::LoadingLimits& r = out.emplace();
    r.permanent_limit = l.permanent_limit;
    r.permanent_limit_name = l.permanent_limit_name;
    r.temporary_limits.reserve(l.temporary_limits.size());
    for (const auto& t : l.temporary_limits) {
      if (t.acceptable_duration && *t.acceptable_duration < 0) {
        return read_error("temporary limit " + bq(t.name) + " has a negative acceptableDuration");
      }
      double value = t.value.value_or(std::numeric_limits<double>::max());
      if (value < 0) return read_error("temporary limit " + bq(t.name) + " has a negative value");
      r.temporary_limits.push_back(network::TemporaryLimit{
          t.name, value, static_cast<std::uint64_t>(t.acceptable_duration.value_or(kNoDuration)),
          t.fictitious.value_or(false)});
    }
    return std::nullopt;
  };
  // The elements with groups, found in one pass (most have none), and
  // the room for all their groups.
  std::vector<const IidmEquipment*> with_groups;
  std::size_t count = 0;
  for (const IidmEquipment& e : equipment) {
    if (e.limits_groups.empty()) continue;
    with_groups.push_back(&e);
    count += e.limits_groups.size();
  }
  out.reserve(count);
  // Each side's selection, read once per element where it has a group the
  // branch limits have not marked; the lists keep their room from element
  // to element.
  std::array<SelectedIds, 4> selections;
  std::optional<SelectionTexts> texts;
  for (std::size_t k = 0; k < kLimitsFetchAhead && k < with_groups.size(); ++k)
    fetch_limits_groups(*with_groups[k]);
  for (std::size_t at = 0; at < with_groups.size(); ++at) {
    if (at + kLimitsFetchAhead < with_groups.size())
      fetch_limits_groups(*with_groups[at + kLimitsFetchAhead]);
    if (at + kTemporaryLimitsFetchAhead < with_groups.size())
      fetch_temporary_limits(*with_groups[at + kTemporaryLimitsFetchAhead]);
    const IidmEquipment& e = *with_groups[at];
    const ComponentId& eid = registered_component(e.identity);
    unsigned read = 0;
    texts.reset();
    for (const auto& g : e.limits_groups) {
      bool selected = g.selection == 2;
      if (g.selection == 0) {
        if (!texts) texts.emplace(e.attributes);
        SelectedIds& sel = selections[g.side];
        if ((read & (1u << g.side)) == 0) {
          KV_CHECK(sel.read(e, g.side, *texts));
          read |= 1u << g.side;
        }
        selected = sel.contains(g.id);
      }
      // Made and filled in its place (a failure drops the whole list).
      network::OperationalLimitGroup& rec = emplace_made(out, [&] {
        return network::OperationalLimitGroup{eid, g.side, g.id, g.properties, selected,
                                              {}, {}, {}};
      });
      if (g.current_limits) KV_CHECK(loading(*g.current_limits, rec.current_limits));
      if (g.active_power_limits) KV_CHECK(loading(*g.active_power_limits, rec.active_power_limits));
      if (g.apparent_power_limits)
        KV_CHECK(loading(*g.apparent_power_limits, rec.apparent_power_limits));
    }
  }
  return out;
}

}  // namespace kelvane::tx::format::iidm
