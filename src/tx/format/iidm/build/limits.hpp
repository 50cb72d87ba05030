// The operational limits of a document's equipment: the groups each side
// selects, their summary as a branch's ratings, and the group records of
// the detailed connectivity.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/memory/prefetch.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

// The duration of a temporary limit that states none.
inline constexpr std::int32_t kNoDuration = 2147483647;

// (duration, value) pairs folded to the smallest value per duration; a
// repeated duration keeps the first value seen where the values do not
// order (as a map's first insertion would).
using DurationValues = std::vector<std::pair<std::int32_t, double>>;

struct LimitSummary {
  double permanent = 0.0;
  DurationValues temporary;  // by rising duration, once folded
  bool kept() const { return permanent > 0 || !temporary.empty(); }
};

// The second and third ratings from temporary limits ordered longest
// duration first: the longest and the second longest. A lone limit of at
// most a minute is the short-time rating, the third (pypowsybl's MATPOWER
// import names it "RateC" at 60 s, as fresh XIIDM output and the CGMES
// reader's limit types do), and a longer lone one is the second.
inline constexpr std::int32_t kShortTimeDuration = 60;
struct TemporaryRatings {
  double rate_b = 0.0;
  double rate_c = 0.0;
};
TemporaryRatings temporary_ratings(const DurationValues& longest_first);

// The summary of `kind` over the groups into `s`, whose list is emptied
// first and keeps its room.
Status reduce_side(const std::vector<const IidmLimitsGroup*>& groups, LimitsKind kind,
                   std::string_view id, LimitSummary& s);

// The selection attributes are "selectedOperationalLimitsGroupId" (one id)
// and "selectedOperationalLimitsGroupIds" (a list), each with the side's
// digit after it, or without a digit for a boundary line's one side: place
// 0, else the side.
constexpr std::size_t kSelectionPlaces = 4;

// The selection attributes of an element by place, found in one pass over
// its attributes.
struct SelectionTexts {
  std::array<const std::string_view*, kSelectionPlaces> list{};
  std::array<const std::string_view*, kSelectionPlaces> single{};
  // Whether any attribute names a selection.
  bool any = false;

  explicit SelectionTexts(const XiidmAttributes& a) {
    constexpr std::string_view kPrefix = "selectedOperationalLimitsGroupId";
    for (const auto& [name, value] : a.entries()) {
      const std::string_view n = name;
      if (n.size() < kPrefix.size() || n[0] != 's' || !n.starts_with(kPrefix)) continue;
      any = true;
      // The rest names the place: "" or a side digit, after an "s" for a list.
      std::string_view rest = n.substr(kPrefix.size());
      auto& slots = !rest.empty() && rest[0] == 's' ? list : single;
      if (&slots == &list) rest.remove_prefix(1);
      if (rest.empty()) {
        slots[0] = &value;
      } else if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '3') {
        slots[static_cast<std::size_t>(rest[0] - '0')] = &value;
      }
    }
  }
};

// The operational limits group ids an element selects on one side, in its
// order, repeats kept: its list attribute, else its single attribute, else
// the ids of its implicit groups on the side. The views point into the
// element or into the selection.
class SelectedIds {
 public:
  SelectedIds() = default;
  // Views may point into the selection itself: it stays put.
  SelectedIds(const SelectedIds&) = delete;
  SelectedIds& operator=(const SelectedIds&) = delete;

  Status read(const IidmEquipment& e, unsigned side) {
    return read(e, side, SelectionTexts(e.attributes));
  }
  // The same with the element's selection attributes found before.
  Status read(const IidmEquipment& e, unsigned side, const SelectionTexts& texts) {
    clear();
    const std::size_t at = e.kind == EquipmentKind::boundary_line && side == 1 ? 0 : side;
    assert(at < kSelectionPlaces);
    if (const std::string_view* list = texts.list[at]) {
      if (list->find('"') == std::string_view::npos) {
        // No quotes: the items are the bytes between the commas, viewed.
        std::size_t from = 0;
        for (std::size_t comma; (comma = list->find(',', from)) != std::string_view::npos;
             from = comma + 1) {
          many_.push_back(list->substr(from, comma - from));
        }
        if (from == 0) {
          one_ = *list;
          single_ = true;
        } else {
          many_.push_back(list->substr(from));
        }
        return std::nullopt;
      }
      auto parsed = parse_selected_limit_groups(*list);
      if (!parsed) return std::move(parsed).error();
      parsed_ = std::move(parsed).value();
      many_.assign(parsed_.begin(), parsed_.end());
    } else if (const std::string_view* one = texts.single[at]) {
      one_ = *one;
      single_ = true;
    } else {
      for (const auto& g : e.limits_groups)
        if (g.implicit && g.side == side) many_.push_back(g.id);
    }
    return std::nullopt;
  }

  std::span<const std::string_view> ids() const {
    return single_ ? std::span<const std::string_view>(&one_, 1)
                   : std::span<const std::string_view>(many_);
  }

  bool contains(std::string_view id) const {
    if (single_) return same_text(one_, id);
    if (many_.size() <= kScanned)
      return std::any_of(many_.begin(), many_.end(),
                         [&](std::string_view m) { return same_text(m, id); });
    if (!set_) set_.emplace(many_.begin(), many_.end());
    return set_->contains(id);
  }

  // Empties the selection, keeping the room of its lists, so that one
  // selection serves side after side.
  void clear() {
    parsed_.clear();
    many_.clear();
    one_ = {};
    single_ = false;
    set_.reset();
  }

 private:
  static constexpr std::size_t kScanned = 16;
  std::vector<std::string> parsed_;
  std::vector<std::string_view> many_;
  std::string_view one_;
  bool single_ = false;
  mutable std::optional<core::table::TextViewSet> set_;
};


// The groups of `side` that the element selects, in its group order, once
// each selected id is known to name a group of the side.
Status selected_side_groups(const IidmEquipment& e, unsigned side, const SelectedIds& sel,
                            std::vector<const IidmLimitsGroup*>& out);

// The lists one branch's limits are worked out in, kept from branch to
// branch so that their room is made once.
struct LimitScratch {
  SelectedIds selected;
  std::vector<const IidmLimitsGroup*> groups;
  std::array<LimitSummary, 2> apparent, current;  // by side
  DurationValues merged;
};

// Asks for every line of the limits groups of `e` (a converted case's branch
// has two, each a few cache lines, in a block apart from its record), for
// a loop that reads them some records later.
inline constexpr std::size_t kLimitsFetchAhead = 4;
inline void fetch_limits_groups(const IidmEquipment& e) {
  const char* p = reinterpret_cast<const char*>(e.limits_groups.data());
  const std::size_t bytes = e.limits_groups.size() * sizeof(IidmLimitsGroup);
  for (std::size_t at = 0; at < bytes; at += 64) core::memory::prefetch_read(p + at);
}
// Then, fewer records ahead (its groups asked for before), the temporary
// limits of its groups' apparent power and current limits, each list in a
// block of its own.
inline constexpr std::size_t kTemporaryLimitsFetchAhead = 2;
inline void fetch_temporary_limits(const IidmEquipment& e) {
  for (const IidmLimitsGroup& g : e.limits_groups) {
    for (const auto* l : {&g.apparent_power_limits, &g.current_limits}) {
      if (!*l || (*l)->temporary_limits.empty()) continue;
      const auto& t = (*l)->temporary_limits;
      const char* p = reinterpret_cast<const char*>(t.data());
      core::memory::prefetch_read(p);
      core::memory::prefetch_read(p + t.size() * sizeof(IidmTemporaryLimit) - 1);
    }
  }
}

// Marks each group of the two sides with whether it is selected.
Status apply_branch_limits(IidmEquipment& e, network::Branch& br,
                           collect::FindingCollector& findings, LimitScratch& scratch);

TxResult<std::vector<std::string>> selected_limit_group_ids(const IidmEquipment& e, unsigned side);
TxResult<std::vector<network::OperationalLimitGroup>> operational_limit_group_records(
    const std::deque<IidmEquipment>& equipment);

}  // namespace kelvane::tx::format::iidm
