// Which allocator serves the global allocation functions of this program.
#pragma once

namespace kelvane::alloc {

// Whether the block at `p` (from operator new) lies in mimalloc's heap.
// False when this program runs on the system allocator.
bool owned_by_mimalloc(const void* p) noexcept;

}  // namespace kelvane::alloc
