// The two-terminal DC links that a network's detailed DC model states
// already: a link whose two converter stations are converters of the
// detail (as a CGMES reading gives them) is written from the detail by the
// writers that write it, not a second time from the link row.
#pragma once

#include <string_view>
#include <unordered_set>

#include "core/table/text_hasher.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::network {

inline core::table::TextViewSet detailed_converter_ids(const DetailedConnectivity& d) {
  core::table::TextViewSet ids;
  for (const auto& c : d.voltage_source_converters) ids.insert(c.component.local_id());
  for (const auto& c : d.line_commutated_converters) ids.insert(c.component.local_id());
  return ids;
}

inline bool link_in_detail(const Hvdc& h, const core::table::TextViewSet& converters) {
  return h.converter1 && h.converter2 && converters.count(h.converter1->component.local_id()) &&
         converters.count(h.converter2->component.local_id());
}

}  // namespace kelvane::tx::network
