// Large tables: the room a reader reserves for a table of a large case is
// offered to the kernel for huge pages, so that filling it does not take one
// page fault per 4 KiB. Every reader reserves its record tables, and a
// writer its text, through `reserve_table`; other byte buffers ask the same
// through `advise_huge_pages`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::core::memory {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Asks that the whole huge pages within [data, data + size) be backed by huge
// pages. A hint only: nothing changes when it is refused or unsupported.
void advise_huge_pages(const void* data, std::size_t size) noexcept;

// Reserves room for `n` records and offers the room of a large table for
// huge pages.
template <class T, class A>
void reserve_table(std::vector<T, A>& table, std::size_t n) {
  table.reserve(n);
  advise_huge_pages(table.data(), table.capacity() * sizeof(T));
}

// Reserves room for `n` bytes of text and offers the room of a large text
// for huge pages.
inline void reserve_table(std::string& text, std::size_t n) {
  text.reserve(n);
  advise_huge_pages(text.data(), text.capacity());
}

}  // namespace kelvane::core::memory
