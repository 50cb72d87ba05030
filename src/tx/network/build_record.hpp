#pragma once
// Appending network records in place.

#include <vector>

namespace kelvane::tx::network {

// Appends a record and returns it. Its members take their default member
// initializers only: emplace_back() value-initializes, which first zero-fills
// the whole record (several hundred bytes for a branch) before the readers
// write their fields over it. So every scalar member of `Rec` needs a default
// member initializer, as the network records give each one: a member without
// one would be left indeterminate here.
template <class Rec>
Rec& append_record(std::vector<Rec>& rows) {
  struct Fresh {
    operator Rec() const {
      Rec r;
      return r;
    }
  };
  return rows.emplace_back(Fresh{});
}

}  // namespace kelvane::tx::network
