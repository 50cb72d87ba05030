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
  // lookup is one index, a bus no allocation of its own), the others in a
  // list found through an index of one word a bus.
  void reserve(std::size_t more) {
    expected_ = size_ + more;
    // The bound only rises while nothing is hashed: a hashed number is
    // never below it.
    if (sparse_.empty()) dense_limit_ = std::max(dense_limit_, 2 * expected_ + 1024);
  }

  // The facts of `bus`, entered or replacing those read before.
  void set(network::BusNumber bus, const Facts& facts) {
    if (bus < dense_limit_) {
      if (bus >= dense_.size()) grow_dense(static_cast<std::size_t>(bus) + 1);
      Entry& e = dense_[bus];
      size_ += e.read ? 0 : 1;
      e = Entry{facts, true};
      return;
    }
    const std::uint64_t h = core::table::mix(bus);
    if (const std::uint32_t at = sparse_index_.find(h, same_bus(bus));
        at != core::table::RecordIndex::kNone) {
      sparse_[at].facts = facts;
      return;
    }
    sparse_index_.grow_for(sparse_.size() + 1, [&](std::uint32_t k) {
      return core::table::mix(sparse_[k].bus);
    });
    sparse_index_.enter_distinct(h, static_cast<std::uint32_t>(sparse_.size()));
    sparse_.push_back(Numbered{bus, facts});
    ++size_;
  }

  // The facts of `bus`, or null when no bus of that number was read.
  const Facts* find(network::BusNumber bus) const {
    if (bus < dense_.size()) {
      const Entry& e = dense_[bus];
      return e.read ? &e.facts : nullptr;
    }
    if (bus < dense_limit_) return nullptr;
    const std::uint32_t at = sparse_index_.find(core::table::mix(bus), same_bus(bus));
    return at == core::table::RecordIndex::kNone ? nullptr : &sparse_[at].facts;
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
  struct Numbered {
    network::BusNumber bus = 0;
    Facts facts;
  };
  struct SameBus {
    const std::vector<Numbered>& list;
    network::BusNumber bus;
    bool operator()(std::uint32_t k) const { return list[k].bus == bus; }
  };
  SameBus same_bus(network::BusNumber bus) const { return SameBus{sparse_, bus}; }
  // Room for numbers below `need`: the expected count's at once, doubling
  // past it, never past the bound.
  void grow_dense(std::size_t need) {
    if (need > dense_.capacity()) {
      const std::size_t room = std::max({need, expected_ + 1, 2 * dense_.capacity()});
      dense_.reserve(std::min(room, dense_limit_));
    }
    dense_.resize(need);
  }

  std::vector<Entry> dense_;  // by bus number, below `dense_limit_`
  std::size_t dense_limit_ = 1024;
  std::size_t expected_ = 0;
  std::vector<Numbered> sparse_;  // the others, in the order read
  core::table::RecordIndex sparse_index_;
  std::size_t size_ = 0;
};

}  // namespace kelvane::tx::format::psse
