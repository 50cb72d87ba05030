#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tx/network/switch_merge.hpp"

namespace net = kelvane::tx::network;

namespace {

std::vector<net::Bus> buses_numbered(const std::vector<net::BusNumber>& ids) {
  std::vector<net::Bus> buses(ids.size());
  for (std::size_t k = 0; k < ids.size(); ++k) buses[k].id = ids[k];
  return buses;
}

// The row `rows` holds for a number (the first or last a walk finds).
std::size_t row_of(const std::map<net::BusNumber, std::size_t>& rows, net::BusNumber id) {
  const auto it = rows.find(id);
  return it == rows.end() ? net::kUnlisted : it->second;
}

}  // namespace

// Dense numbers, numbered regions far apart (the paged table), and numbers
// too scattered for either (the hash table) all answer as a walk does:
// the first (or, asked, the last) row of a repeated number, nothing for an
// unlisted one, near or far beyond the largest.
TEST(BusPositions, EveryLayoutAnswersAsAWalk) {
  std::vector<net::BusNumber> dense = {3, 1, 2, 7, 2, 0};
  std::vector<net::BusNumber> regions, scattered = {5, 1ULL << 40, 9, 5, (1ULL << 63) + 11};
  for (net::BusNumber region = 0; region < 40; ++region) {
    for (net::BusNumber local = 0; local < 200; ++local) regions.push_back(10000 * region + local);
    regions.push_back(10000 * region + 3);
    regions.push_back(10000 * region + 511);
  }
  for (const auto& ids : {dense, regions, scattered}) {
    const auto buses = buses_numbered(ids);
    const net::BusPositions pos(buses);
    const net::BusPositions last_pos(buses, net::BusPositions::Repeats::last);
    std::map<net::BusNumber, std::size_t> first, last;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      first.try_emplace(ids[k], k);
      last[ids[k]] = k;
    }
    std::vector<net::BusNumber> asked = ids;
    for (net::BusNumber id : ids)
      for (net::BusNumber near : {id + 1, id + 512, id + 100000, id ^ (net::BusNumber{1} << 62)})
        asked.push_back(near);
    asked.push_back(0);
    asked.push_back(~net::BusNumber{0});
    for (net::BusNumber id : asked) {
      const std::size_t* at = pos.find(id);
      pos.prefetch(id);
      EXPECT_EQ(at ? *at : net::kUnlisted, row_of(first, id)) << id;
      at = last_pos.find(id);
      EXPECT_EQ(at ? *at : net::kUnlisted, row_of(last, id)) << id;
    }
  }
  EXPECT_FALSE(net::BusPositions(buses_numbered({})).contains(0));
}
