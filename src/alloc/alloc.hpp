// Which allocator serves the global allocation functions of this program.
#pragma once

namespace kelvane::alloc {

// Whether the block at `p` (from operator new) lies in mimalloc's heap.
// False when this program runs on the system allocator.
bool owned_by_mimalloc(const void* p) noexcept;

// Whether the block at `p` (from operator new) is a large block this
// allocator mapped itself.
bool owned_as_large_block(const void* p) noexcept;

// Returns to the system the freed large blocks kept for reuse that have
// not been reused for a second. Cheap when none are kept.
void release_idle_memory() noexcept;

}  // namespace kelvane::alloc
