/*
 * Builds immutable byte views, each made of an owner, a data pointer and a size. Slices share the
 * owner, so the memory lives until the last view of it is gone. Storage from allocate carries a
 * deleter that remembers which form of new made it, and adopt passes that deleter on to the shared
 * owner.
 */
#include "core/source/bytes.hpp"

#include "core/memory/large_table.hpp"

#include <cstring>
#include <new>

namespace kelvane::core::source {

Bytes Bytes::from_vector(std::vector<std::uint8_t>&& bytes) {
  Bytes b;
  auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  b.data_ = owner->data();
  b.size_ = owner->size();
  b.owner_ = std::move(owner);
  return b;
}

Bytes Bytes::from_string(std::string&& bytes) {
  Bytes b;
  auto owner = std::make_shared<std::string>(std::move(bytes));
  // Taken after the move: a short string's characters can lie inside the string object, so a
  // pointer into the argument would dangle.
  b.data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
  b.size_ = owner->size();
  b.owner_ = std::move(owner);
  return b;
}

namespace {
using core::memory::kHugePage;
constexpr std::size_t kHugeThreshold = std::size_t{8} << 20;
}  // namespace

void Bytes::BufferDeleter::operator()(std::uint8_t* p) const {
  if (aligned) {
    ::operator delete[](p, std::align_val_t(kHugePage));
  } else {
    delete[] p;
  }
}

Bytes::Buffer Bytes::allocate(std::size_t size) {
  if (size < kHugeThreshold) {
    return Buffer(new (std::nothrow) std::uint8_t[size], BufferDeleter{false});
  }
  void* p = ::operator new[](size, std::align_val_t(kHugePage), std::nothrow);
  if (p == nullptr) return Buffer(nullptr, BufferDeleter{true});
  // A hint only: a refusal leaves ordinary pages.
  core::memory::advise_huge_pages(p, size);
  return Buffer(static_cast<std::uint8_t*>(p), BufferDeleter{true});
}

Bytes Bytes::adopt(Buffer data, std::size_t size) {
  Bytes b;
  b.data_ = data.get();
  b.size_ = size;
  b.owner_ = std::shared_ptr<const std::uint8_t>(data.release(), data.get_deleter());
  return b;
}

Bytes Bytes::copy_of(std::string_view bytes) {
  return from_string(std::string(bytes));
}

Bytes Bytes::borrowed(const void* data, std::size_t size, std::shared_ptr<const void> owner) {
  Bytes b;
  b.owner_ = std::move(owner);
  b.data_ = static_cast<const std::uint8_t*>(data);
  b.size_ = size;
  return b;
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  Bytes b;
  // Requests beyond the end are cut to fit: offset 8 and length 5 on 10 bytes give 2 bytes.
  // Comparing with size_ - offset avoids the overflow that offset + length could have.
  if (offset > size_) offset = size_;
  if (length > size_ - offset) length = size_ - offset;
  b.owner_ = owner_;
  b.data_ = data_ == nullptr ? nullptr : data_ + offset;
  b.size_ = length;
  return b;
}

}  // namespace kelvane::core::source
