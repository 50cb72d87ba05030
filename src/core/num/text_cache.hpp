// The texts of the numbers a writer wrote last, by a hash of their bits: a
// document repeats few values many times (0 and 1, ratings, limits, nominal
// voltages, shares), and a text found here is copied instead of worked out
// again. One way per slot: a new value takes its slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/table/hash.hpp"

namespace kelvane::core::num {

class NumberTextCache {
 public:
  // The longest text kept; a longer one is written every time.
  static constexpr std::size_t kText = 23;

  // Writes the text of `v` at `p` and returns its end: the kept text (the
  // room at `p` takes kText bytes), else `write(p, v)`, which returns the
  // end of what it wrote and is kept when short. `write` must give one text
  // per value.
  template <class Write>
  char* put(char* p, double v, Write&& write) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    Entry& e = entries_[core::table::golden_slot(bits, kBits)];
    if (e.size != 0 && e.bits == bits) {
      std::memcpy(p, e.text, kText);
      return p + e.size;
    }
    return put_new(p, v, bits, e, write);
  }

 private:
  static constexpr unsigned kBits = 8;
  struct Entry {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty
    char text[kText];
  };
  // Out of the callers' way: most values are found.
  template <class Write>
  [[gnu::noinline]] static char* put_new(char* p, double v, std::uint64_t bits, Entry& e,
                                         Write& write) {
    char* end = write(p, v);
    const auto n = static_cast<std::size_t>(end - p);
    if (n != 0 && n <= kText) {
      e.bits = bits;
      e.size = static_cast<std::uint8_t>(n);
      std::memcpy(e.text, p, n);
    }
    return end;
  }
  std::array<Entry, std::size_t{1} << kBits> entries_{};
};

}  // namespace kelvane::core::num
