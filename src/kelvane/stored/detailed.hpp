// The detailed connectivity record of a balanced network: its 28 lists of
// equipment-level records (containers, node-breaker and bus-breaker
// topology, limits, tap changers, boundary lines, the DC grid and its
// converters) as one value codec of the record engine.
#pragma once

#include <cstddef>
#include <optional>

#include "kelvane/stored/engine.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/shared.hpp"

namespace kelvane::stored {

// The value of "detailed_connectivity": null reads as none; a read record
// is a new shared block.
struct DetailCodec {
  using T = std::optional<tx::network::Shared<tx::network::DetailedConnectivity>>;
  static engine::Result<T> read(engine::Reader& r);
  static engine::Result<T> read_buf(engine::Buf& b);
  static void write(engine::Writer& w, const T& x);
  static engine::Tree tree(const T& x);
  static bool resolve(const T& x, engine::Ptr p);
};

// A generous guess of the pretty text's size, for reserving the output.
std::size_t detailed_size_guess(const tx::network::DetailedConnectivity& d);

}  // namespace kelvane::stored
