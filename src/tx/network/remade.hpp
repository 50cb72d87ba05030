#pragma once
// Network bodies that can be made again from what their node keeps.
//
// A series of networks that differ from one network in a few records keeps
// each later network as a node that makes its body (and the tables the
// records change) on first use. Once made, a body holds its own copies of
// those tables: across many networks, those copies are what the series
// costs. A node of this kind is listed when its body is made, and
// `release_made_bodies` gives the oldest made bodies back, leaving their
// nodes to make them again on their next use, so what stays made is
// bounded while every handle stays valid.
//
// Releasing a body ends every reference into it. Only a caller that knows
// no such reference is held anywhere may release: the Python layer does so
// when its outermost call returns, as each of its calls holds references
// only while it runs.

#include <cstddef>
#include <memory>

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

class RemadeBody : public DeferredBody {
 public:
  RemadeBody() = default;
  ~RemadeBody() override;
  struct Entry;  // its place in the list of made bodies (remade.cpp)

 protected:
  // Lists the body just made (by fill()), its own storage about `bytes`.
  // A body that cannot be listed (no memory for its entry) stays made.
  void note_made(std::size_t bytes) noexcept;

 private:
  friend std::size_t release_made_bodies(std::size_t keep_bytes) noexcept;
  Entry* entry_ = nullptr;  // while listed (a node not made holds one word)
};

// Gives back made bodies, oldest first, while the listed bodies hold more
// than `keep_bytes`; the most recently made one always stays. Returns the
// number released. Nothing may hold a reference into a released body or
// use one of their nodes while this runs.
std::size_t release_made_bodies(std::size_t keep_bytes) noexcept;

// What the listed bodies hold, by their own estimate.
std::size_t made_body_bytes() noexcept;

}  // namespace kelvane::tx::network
