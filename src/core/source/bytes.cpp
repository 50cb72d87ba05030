#include "core/source/bytes.hpp"

#include <cstring>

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
  b.data_ = reinterpret_cast<const std::uint8_t*>(owner->data());
  b.size_ = owner->size();
  b.owner_ = std::move(owner);
  return b;
}

Bytes Bytes::adopt(std::unique_ptr<std::uint8_t[]> data, std::size_t size) {
  Bytes b;
  b.data_ = data.get();
  b.size_ = size;
  b.owner_ = std::shared_ptr<const std::uint8_t[]>(std::move(data));
  return b;
}

Bytes Bytes::copy_of(std::string_view bytes) { return from_string(std::string(bytes)); }

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  Bytes b;
  if (offset > size_) offset = size_;
  if (length > size_ - offset) length = size_ - offset;
  b.owner_ = owner_;
  b.data_ = data_ == nullptr ? nullptr : data_ + offset;
  b.size_ = length;
  return b;
}

}  // namespace kelvane::core::source
