// A hint for readers that make their identities inside an InternScope.
#pragma once

#include <cstdint>

namespace kelvane::tx::network {

// Asks for the memory that the calling thread's open InternScope probes
// first for a local text of hash `h` (core::table::hash_text): a reader that
// hashes an identity's text before making it lets the probe's miss overlap
// its other work. A hint; nothing outside a scope.
void prefetch_interned(std::uint64_t h) noexcept;

}  // namespace kelvane::tx::network
