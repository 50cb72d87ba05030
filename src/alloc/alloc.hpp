// Which allocator serves the global allocation functions of this program.
#pragma once

#include <string>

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

// The room of a large output text, kept between the calls that write one
// (a stored document made again and again) so that the next write finds
// its pages resident instead of faulting and clearing fresh ones. One room
// is kept; release_idle_memory gives it back once it has not been taken
// for five seconds. take_room returns it (empty, its capacity kept), or an
// empty string.
void keep_room(std::string&& text) noexcept;
std::string take_room() noexcept;

}  // namespace kelvane::alloc
