// What later records of a case look up about the buses read before them:
// each bus's area, zone and base voltage (BASKV), by bus number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::format::psse {

class BusFacts {
 public:
  struct Facts {
    std::uint64_t area = 0;
    std::uint64_t zone = 0;
    double base_kv = 0.0;
  };

  BusFacts() = default;
  // Base voltages alone (area and zone 0).
  BusFacts(std::initializer_list<std::pair<network::BusNumber, double>> base_kv) {
    for (const auto& [bus, kv] : base_kv) set(bus, Facts{0, 0, kv});
  }

  // About `more` further buses to come. Bus numbers are mostly dense, so
  // those below a bound that grows with the count are kept by number (a
  // lookup is one index, a bus no allocation of its own; room grows as the
  // numbers come), the others hashed.
  void reserve(std::size_t more) {
    const std::size_t expected = size_ + more;
    // The bound only rises while nothing is hashed: a hashed number is
    // never below it.
    if (sparse_.empty()) dense_limit_ = std::max(dense_limit_, 2 * expected + 1024);
  }

  // The facts of `bus`, entered or replacing those read before.
  void set(network::BusNumber bus, const Facts& facts) {
    if (bus < dense_limit_) {
      if (bus >= dense_.size()) {
        const std::size_t need = static_cast<std::size_t>(bus) + 1;
        if (need > dense_.capacity())
          dense_.reserve(std::min<std::size_t>(dense_limit_, std::max(need, 2 * dense_.capacity())));
        dense_.resize(need);
      }
      Entry& e = dense_[bus];
      size_ += e.read ? 0 : 1;
      e = Entry{facts, true};
      return;
    }
    const auto [held, fresh] = sparse_.try_emplace(bus, facts);
    if (fresh) {
      ++size_;
    } else {
      *held = facts;
    }
  }

  // The facts of `bus`, or null when no bus of that number was read.
  const Facts* find(network::BusNumber bus) const {
    if (bus < dense_.size()) {
      const Entry& e = dense_[bus];
      return e.read ? &e.facts : nullptr;
    }
    if (bus < dense_limit_) return nullptr;
    return sparse_.find(bus);
  }
  // The base voltage of `bus`, 0 when no such bus was read.
  double base_kv(network::BusNumber bus) const {
    const Facts* f = find(bus);
    return f == nullptr ? 0.0 : f->base_kv;
  }
  std::size_t size() const { return size_; }

 private:
  struct Entry {
    Facts facts;
    bool read = false;
  };
  std::vector<Entry> dense_;  // by bus number, below `dense_limit_`
  std::size_t dense_limit_ = 1024;
  core::table::FlatMap<network::BusNumber, Facts> sparse_;
  std::size_t size_ = 0;
};

}  // namespace kelvane::tx::format::psse
